#include "stoppable_input.h"

#include <cerrno>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <thread>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace cli {

namespace {
constexpr std::size_t kChunk = 4096;
}  // namespace

#if defined(_WIN32)

// A console or a pipe cannot be waited on together with an event, so a
// thread of its own reads it, a chunk when asked, and the reader waits for
// that chunk or the stop. A disk file never blocks and is read directly. The
// thread shares this state: after a stop it may stay blocked in its read
// until the program ends.
struct StoppableInput::Source {
    Source(HANDLE input, bool own, StopWake stop)
        : handle(input), owned(own), direct(GetFileType(input) == FILE_TYPE_DISK || !stop.valid()), wake(stop)
    {
    }

    HANDLE handle;
    bool owned;
    bool direct;
    StopWake wake;
    HANDLE wanted = nullptr;
    HANDLE ready = nullptr;
    std::array<char, kChunk> buffer{};
    DWORD got = 0;
    bool ended = false;
    bool pumping = false;

    ~Source()
    {
        if (owned && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        for (HANDLE event : {wanted, ready}) {
            if (event != nullptr) {
                CloseHandle(event);
            }
        }
    }

    // One chunk into buffer: got 0 at the end of the input.
    void readChunk()
    {
        for (;;) {
            got = 0;
            SetLastError(ERROR_SUCCESS);
            const BOOL ok = ReadFile(handle, buffer.data(), DWORD(buffer.size()), &got, nullptr);
            // Ctrl-C at the console breaks the read off: the handler's
            // stop follows on its own thread; read on until it comes.
            if (got == 0 && GetLastError() == ERROR_OPERATION_ABORTED) {
                continue;
            }
            if (!ok) {
                got = 0;
            }
            return;
        }
    }
};

std::unique_ptr<StoppableInput> StoppableInput::standardInput(StopWake wake)
{
    return std::unique_ptr<StoppableInput>(
        new StoppableInput(std::make_shared<Source>(GetStdHandle(STD_INPUT_HANDLE), false, wake)));
}

std::unique_ptr<StoppableInput> StoppableInput::open(const std::string& path, StopWake wake)
{
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return nullptr;
    }
    HANDLE duplicate = INVALID_HANDLE_VALUE;
    const HANDLE process = GetCurrentProcess();
    DuplicateHandle(process, HANDLE(_get_osfhandle(fd)), process, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS);
    _close(fd);
    if (duplicate == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return nullptr;
    }
    return std::unique_ptr<StoppableInput>(new StoppableInput(std::make_shared<Source>(duplicate, true, wake)));
}

StoppableInput::StoppableInput(std::shared_ptr<Source> source) : source_(std::move(source)) {}

StoppableInput::~StoppableInput() = default;

StoppableInput::int_type StoppableInput::underflow()
{
    Source& source = *source_;
    if (source.ended) {
        return traits_type::eof();
    }
    if (source.direct) {
        source.readChunk();
    } else {
        if (!source.pumping) {
            source.wanted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            source.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            std::thread([shared = source_] {
                for (;;) {
                    WaitForSingleObject(shared->wanted, INFINITE);
                    shared->readChunk();
                    SetEvent(shared->ready);
                    if (shared->got == 0) {
                        return;
                    }
                }
            }).detach();
            source.pumping = true;
        }
        SetEvent(source.wanted);
        const HANDLE waits[] = {source.ready, HANDLE(source.wake.event)};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            // The stop: the reader thread is left to its read.
            source.ended = true;
            return traits_type::eof();
        }
    }
    if (source.got == 0) {
        source.ended = true;
        return traits_type::eof();
    }
    setg(source.buffer.data(), source.buffer.data(), source.buffer.data() + source.got);
    return traits_type::to_int_type(source.buffer[0]);
}

#else

struct StoppableInput::Source {
    Source(int input, bool own, StopWake stop) : fd(input), owned(own), wake(stop) {}

    int fd;
    bool owned;
    StopWake wake;
    std::array<char, kChunk> buffer{};
    bool ended = false;

    ~Source()
    {
        if (owned && fd >= 0) {
            close(fd);
        }
    }
};

std::unique_ptr<StoppableInput> StoppableInput::standardInput(StopWake wake)
{
    return std::unique_ptr<StoppableInput>(new StoppableInput(std::make_shared<Source>(STDIN_FILENO, false, wake)));
}

std::unique_ptr<StoppableInput> StoppableInput::open(const std::string& path, StopWake wake)
{
    // Without O_NONBLOCK, opening a FIFO waits for its writer, and no stop
    // could end that wait. Our reads wait in poll, which on a FIFO that has
    // had no writer yet waits for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return std::unique_ptr<StoppableInput>(new StoppableInput(std::make_shared<Source>(fd, true, wake)));
}

StoppableInput::StoppableInput(std::shared_ptr<Source> source) : source_(std::move(source)) {}

StoppableInput::~StoppableInput() = default;

StoppableInput::int_type StoppableInput::underflow()
{
    Source& source = *source_;
    while (!source.ended) {
        pollfd waits[2] = {{source.fd, POLLIN, 0}, {source.wake.fd, POLLIN, 0}};
        const nfds_t count = source.wake.valid() ? 2 : 1;
        if (poll(waits, count, -1) < 0) {
            // EINTR: a signal's handler has written to the wake by now.
            if (errno != EINTR) {
                source.ended = true;
            }
            continue;
        }
        if (count == 2 && waits[1].revents != 0) {
            source.ended = true;
            break;
        }
        if (waits[0].revents == 0) {
            continue;
        }
        const ssize_t got = read(source.fd, source.buffer.data(), source.buffer.size());
        if (got > 0) {
            setg(source.buffer.data(), source.buffer.data(), source.buffer.data() + got);
            return traits_type::to_int_type(source.buffer[0]);
        }
        // 0 is the end; a read error ends the input as the end does.
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            source.ended = true;
        }
    }
    return traits_type::eof();
}

#endif

}  // namespace cli
