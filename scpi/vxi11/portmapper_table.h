// The portmapper's answers (ONC RPC program 100000 version 2: NULL, GETPORT,
// DUMP) from a table of this server's own programs; SET and UNSET from the
// network are refused. Decoding only: the sockets are PortmapperServer's.
#pragma once

#include "messages.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scpi::vxi11 {

inline constexpr std::uint16_t kPortmapperPort = 111;

class PortmapperTable {
public:
    // The portmapper's own entries (TCP and UDP on port) to begin with.
    explicit PortmapperTable(std::uint16_t port);
    void add(const Mapping& mapping) { mappings_.push_back(mapping); }
    // The reply to a call; empty when the message is dropped unanswered.
    std::string answer(std::string_view record) const;

private:
    std::vector<Mapping> mappings_;
};

}  // namespace scpi::vxi11
