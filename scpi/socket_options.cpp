#include "socket_options.h"

#ifdef _WIN32
#include <mstcpip.h>
#elif defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

#include <cstddef>

namespace scpi {

namespace {

// Probing starts after this long without traffic.
constexpr int kKeepAliveIdleSeconds = 60;

#ifdef _WIN32

// Windows sends 10 probes before it gives up (a count it does not let a
// program change): 6 s apart they end the connection after two minutes.
constexpr unsigned long kKeepAliveIntervalMilliseconds = 6000;

void control(asio::ip::tcp::socket& socket, DWORD code, void* input, DWORD size)
{
    DWORD returned = 0;
    WSAIoctl(socket.native_handle(), code, input, size, nullptr, 0, &returned, nullptr, nullptr);
}

#elif defined(__linux__)

// 6 probes 10 s apart: a vanished client is dropped two minutes after it fell silent.
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 6;

// An int-valued socket option that Asio does not name.
template <int Level, int Name>
class IntegerOption {
public:
    explicit IntegerOption(int value) : value_(value) {}
    template <typename Protocol>
    int level(const Protocol&) const
    {
        return Level;
    }
    template <typename Protocol>
    int name(const Protocol&) const
    {
        return Name;
    }
    template <typename Protocol>
    const int* data(const Protocol&) const
    {
        return &value_;
    }
    template <typename Protocol>
    std::size_t size(const Protocol&) const
    {
        return sizeof(value_);
    }

private:
    int value_;
};

#endif

}  // namespace

void tuneConnection(asio::ip::tcp::socket& socket, std::size_t sendBufferBytes)
{
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    // The kernel's queue for a client that does not read stays near the
    // answers the server itself holds back for it, not megabytes more.
    socket.set_option(asio::socket_base::send_buffer_size(int(sendBufferBytes)), ignored);
#ifdef _WIN32
    tcp_keepalive keepAlive{1, kKeepAliveIdleSeconds * 1000UL, kKeepAliveIntervalMilliseconds};
    control(socket, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive);
    // Windows has no quick acknowledgement to set before each read, but acknowledges every segment at once when
    // told so.
    int everySegment = 1;
    control(socket, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment);
#elif defined(__linux__)
    socket.set_option(IntegerOption<IPPROTO_TCP, TCP_KEEPIDLE>(kKeepAliveIdleSeconds), ignored);
    socket.set_option(IntegerOption<IPPROTO_TCP, TCP_KEEPINTVL>(kKeepAliveIntervalSeconds), ignored);
    socket.set_option(IntegerOption<IPPROTO_TCP, TCP_KEEPCNT>(kKeepAliveProbes), ignored);
#endif
}

void acknowledgeAtOnce([[maybe_unused]] asio::ip::tcp::socket& socket)
{
#ifdef __linux__
    std::error_code ignored;
    socket.set_option(IntegerOption<IPPROTO_TCP, TCP_QUICKACK>(1), ignored);
#endif
}

}  // namespace scpi
