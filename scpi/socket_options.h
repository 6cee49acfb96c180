// TCP settings of the clients' connections. Each is best effort: a setting
// the system refuses leaves the connection as it was, still usable.
#pragma once

#include <asio.hpp>

#include <cstddef>

namespace scpi {

// On each accepted connection: answers leave at once (no Nagle delay), and
// keep-alive probes after a minute of silence, so that a client that vanished
// without a word (a pulled cable, a laptop gone to sleep) is dropped within
// about two minutes. The kernel's send buffer is set to sendBufferBytes (Linux
// keeps twice that for its bookkeeping), so that a client that does not read
// holds that much there, not megabytes.
void tuneConnection(asio::ip::tcp::socket& socket, std::size_t sendBufferBytes);

// Before each read: what arrives next is acknowledged at once. A script that
// writes a command and then a query has its query held back by its own Nagle
// algorithm until the command is acknowledged; a delayed acknowledgement would
// cost it some 40 ms a pair. Linux falls back to delayed acknowledgements by
// itself once the server answers, hence before each read.
void acknowledgeAtOnce(asio::ip::tcp::socket& socket);

}  // namespace scpi
