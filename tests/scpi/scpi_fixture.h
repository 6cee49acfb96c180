// An instrument over a simulated board, with clients' interpreters, for the
// command tests. Sweeps run on a clock whose dwell lasts until the test lets
// it go, so that a test sees a sweep in the middle of its points.
#pragma once

#include "instrument.h"
#include "interpreter.h"
#include "sim_usb_library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scpitest {

// Each dwell lasts until the gate opens or the sweep is cancelled; the first
// ones may be let through.
class GateClock : public vq5320::SweepClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void waitUntil(TimePoint, const std::atomic<bool>* cancel) override
    {
        std::unique_lock lock(mutex_);
        const bool through = ++dwells_ <= letThrough_;
        changed_.notify_all();
        // The cancel flag is set without a notification: look at it often.
        while (!through && !open_ && !(cancel != nullptr && cancel->load())) {
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
    void letThrough(int count)
    {
        const std::lock_guard lock(mutex_);
        letThrough_ = count;
    }
    void open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until the sweep has started count dwells.
    bool awaitDwells(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return dwells_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int dwells_ = 0;
    int letThrough_ = 0;
};

// One client: its status and interpreter.
struct Client {
    explicit Client(scpi::Instrument& instrument)
        : status(std::make_shared<scpi::SessionStatus>(instrument.conditions())),
          interpreter(instrument, *status, [weak = std::weak_ptr(status)](const scpi::ScpiError& error) {
              if (auto alive = weak.lock()) {
                  alive->report(error);
              }
          })
    {
    }

    // The answer line of line; "(waits)" while it waits for a sweep.
    std::string send(const std::string& line)
    {
        if (!interpreter.execute(line)) {
            return "(waits)";
        }
        return interpreter.takeAnswer();
    }
    // Every queued error code, oldest first; the queue is left empty.
    std::vector<int> errors()
    {
        std::vector<int> codes;
        while (status->errorCount() > 0) {
            codes.push_back(std::stoi(status->nextError()));
        }
        return codes;
    }

    std::shared_ptr<scpi::SessionStatus> status;
    scpi::Interpreter interpreter;
};

class InstrumentOnSimulator : public ::testing::Test {
protected:
    InstrumentOnSimulator() { library.addBoard("VQ5320_A", "QM000001"); }

    void SetUp() override { start(choice); }

    void start(scpi::BoardChoice choice)
    {
        driver.VQ5320_SetDeviceName("vq5320");
        board = std::make_unique<scpi::Board>(driver, choice);
        std::string problem;
        ASSERT_TRUE(board->find(problem)) << problem;
        runner = std::make_unique<scpi::SweepThread>(driver, clock);
        instrument = std::make_unique<scpi::Instrument>(*board, *runner, [this](std::function<void()> work) {
            post(std::move(work));
        });
        // As the server does: waiting clients go on after the current command.
        instrument->onSweepEnded = [this](bool byReset) {
            post([this, byReset] {
                for (Client* waiting : clients) {
                    if (!instrument->operationPending()) {
                        if (byReset) {
                            waiting->status->disarmOperationComplete();
                        } else {
                            waiting->status->operationsCompleted();
                        }
                        waiting->interpreter.resume();
                    }
                }
            });
        };
        // *SAV's files in this run's own folder.
        instrument->setSavedStatesFolder(std::getenv("TEST_TMPDIR"));
        instrument->reset();
        client = std::make_unique<Client>(*instrument);
        clients.push_back(client.get());
        simBoard().clearHistory();
    }

    void TearDown() override
    {
        if (instrument) {
            instrument->shutdown();
        }
    }

    sim::SimBoard& simBoard() { return library.board(0); }

    void post(std::function<void()> work)
    {
        const std::lock_guard lock(postedMutex);
        posted.push_back(std::move(work));
        postedChanged.notify_all();
    }

    // Runs what the sweep thread posted, waiting for it at most a few seconds.
    void runPosted()
    {
        std::deque<std::function<void()>> work;
        {
            std::unique_lock lock(postedMutex);
            ASSERT_TRUE(postedChanged.wait_for(lock, std::chrono::seconds(10), [&] { return !posted.empty(); }));
            work.swap(posted);
        }
        for (auto& item : work) {
            item();
        }
        // What those posted runs too (the sweep's end posts the clients' resumption).
        std::deque<std::function<void()>> more;
        {
            const std::lock_guard lock(postedMutex);
            more.swap(posted);
        }
        for (auto& item : more) {
            item();
        }
    }

    scpi::BoardChoice choice{"QM000001", 1};
    sim::SimUsbLibrary library;
    vq5320::Vq5320Driver driver{library};
    GateClock clock;
    std::unique_ptr<scpi::Board> board;
    std::unique_ptr<scpi::SweepThread> runner;
    std::unique_ptr<scpi::Instrument> instrument;
    std::unique_ptr<Client> client;
    std::vector<Client*> clients;

    std::mutex postedMutex;
    std::condition_variable postedChanged;
    std::deque<std::function<void()>> posted;
};

}  // namespace scpitest
