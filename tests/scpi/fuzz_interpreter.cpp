// Fuzz target: arbitrary bytes cut into lines and run through a client's
// interpreter on a simulated board, as the server does. Every answer must be one line of
// printable text or whole definite-length blocks (FORMat REAL), and every error in the
// queue printable text. Saved states go to the temporary folder (TMPDIR). Sweeps hold their
// first point until they are aborted, so that an input never waits on time.
#include "board.h"
#include "instrument.h"
#include "interpreter.h"
#include "line_framer.h"
#include "sim_usb_library.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace {

class HoldingClock : public vq5320::SweepClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void waitUntil(TimePoint, const std::atomic<bool>* cancel) override
    {
        while (cancel != nullptr && !cancel->load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
};

bool printableLine(std::string_view text)
{
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// An answer line: units joined by ';', each printable text or one whole
// #<n><length><bytes> block, then the newline.
bool wellFormedAnswer(std::string_view answer)
{
    if (answer.empty()) {
        return true;
    }
    if (answer.back() != '\n') {
        return false;
    }
    answer.remove_suffix(1);
    std::size_t at = 0;
    while (at < answer.size()) {
        if (answer[at] == '#' && at + 1 < answer.size() && answer[at + 1] >= '1' && answer[at + 1] <= '9') {
            const std::size_t digits = std::size_t(answer[at + 1] - '0');
            if (at + 2 + digits > answer.size()) {
                return false;
            }
            std::size_t length = 0;
            for (std::size_t i = 0; i < digits; ++i) {
                const char c = answer[at + 2 + i];
                if (c < '0' || c > '9') {
                    return false;
                }
                length = length * 10 + std::size_t(c - '0');
            }
            at += 2 + digits + length;
            if (at > answer.size() || (at < answer.size() && answer[at] != ';')) {
                return false;
            }
            ++at;
            continue;
        }
        const std::size_t end = std::min(answer.find(';', at), answer.size());
        if (!printableLine(answer.substr(at, end - at))) {
            return false;
        }
        at = end + 1;
    }
    return true;
}

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    sim::SimUsbLibrary library;
    library.addBoard();
    vq5320::Vq5320Driver driver(library);
    driver.VQ5320_SetDeviceName("vq5320");
    scpi::Board board(driver, {"QM000001", 1});
    std::string problem;
    require(board.find(problem));
    HoldingClock clock;
    scpi::SweepThread runner(driver, clock);
    // A sweep's end is handled by the abort below; what its thread posts is dropped.
    scpi::Instrument instrument(board, runner, [](std::function<void()>) {});
    instrument.setSavedStatesFolder(std::filesystem::temp_directory_path());
    instrument.reset();
    scpi::SessionStatus status(instrument.conditions());
    scpi::Interpreter interpreter(instrument, status, [&status](const scpi::ScpiError& error) { status.report(error); });

    scpi::LineFramer framer(scpi::kMaxLineBytes);
    framer.append(reinterpret_cast<const char*>(data), size);
    // The last line needs no terminator.
    framer.append("\n", 1);
    while (auto line = framer.next()) {
        if (line->tooLong) {
            continue;
        }
        bool done = interpreter.execute(std::move(line->text));
        while (!done) {
            require(instrument.operationPending());
            instrument.abort();
            done = interpreter.resume();
        }
        const std::string answer = interpreter.takeAnswer();
        require(wellFormedAnswer(answer));
    }
    instrument.shutdown();
    while (status.errorCount() > 0) {
        require(printableLine(status.nextError()));
    }
    return 0;
}
