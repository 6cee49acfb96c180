// The board's own thread: every command and every piece of board work runs
// there, one at a time and in the order posted, so that the network thread
// goes on reading and writing while the board's USB calls take their time.
#pragma once

#include <asio.hpp>

#include <functional>
#include <thread>

namespace scpi {

class BoardThread {
public:
    BoardThread();
    // Stops as stop() does.
    ~BoardThread();
    BoardThread(const BoardThread&) = delete;
    BoardThread& operator=(const BoardThread&) = delete;

    asio::io_context::executor_type executor() { return io_.get_executor(); }
    // Runs work after everything posted before it.
    void post(std::function<void()> work);
    // The work being run finishes; nothing posted after it runs. Returns
    // once the thread has ended.
    void stop();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning_;
    std::thread thread_;
};

}  // namespace scpi
