// Fuzz target: arbitrary bytes cut into lines and run through a client's
// interpreter on a simulated board, as the server does. Every answer must be one line of
// printable text, and so must every error in the queue. Sweeps hold their
// first point until they are aborted, so that an input never waits on time.
#include "board.h"
#include "instrument.h"
#include "interpreter.h"
#include "line_framer.h"
#include "sim_usb_library.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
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
        require(answer.empty() || (answer.back() == '\n' && printableLine(std::string_view(answer).substr(0, answer.size() - 1))));
    }
    instrument.shutdown();
    while (status.errorCount() > 0) {
        require(printableLine(status.nextError()));
    }
    return 0;
}
