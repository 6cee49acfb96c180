/*
 * Runs posted work in turn on one thread, which idles between pieces; stopping drops whatever has
 * not begun.
 */
#include "board_thread.h"

namespace scpi {

BoardThread::BoardThread() : keepRunning_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

BoardThread::~BoardThread() { stop(); }

void BoardThread::post(std::function<void()> work) { asio::post(io_, std::move(work)); }

void BoardThread::stop()
{
    io_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace scpi
