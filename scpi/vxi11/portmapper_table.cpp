/*
 * Answers one portmapper call from a list of mappings, without touching a socket. The record is
 * decoded first, then program, version and procedure are checked in that order, so that each
 * mismatch gets its own RPC error. Procedures that succeed write their results to one XdrWriter,
 * which the last line wraps in a reply.
 */
#include "portmapper_table.h"

namespace scpi::vxi11 {

PortmapperTable::PortmapperTable(std::uint16_t port)
{
    mappings_.push_back({kPortmapperProgram, kPortmapperVersion, kProtocolTcp, port});
    mappings_.push_back({kPortmapperProgram, kPortmapperVersion, kProtocolUdp, port});
}

std::string PortmapperTable::answer(std::string_view record) const
{
    const rpc::Decoded decoded = rpc::decodeCall(record);
    if (!decoded.call) {
        return decoded.refusal;
    }
    const rpc::Call& call = *decoded.call;
    if (call.program != kPortmapperProgram) {
        return rpc::acceptedReply(call.xid, rpc::ProgramUnavailable);
    }
    if (call.version != kPortmapperVersion) {
        // Lowest and highest supported version, both 2.
        return rpc::programMismatch(call.xid, kPortmapperVersion, kPortmapperVersion);
    }
    XdrWriter results;
    switch (call.procedure) {
    case PmapNull:
        break;
    case PmapSet:
    case PmapUnset:
        // Decoded although the answer is no, so that malformed arguments get the RPC error and not
        // a plain false.
        if (!decodeMapping(call.arguments)) {
            return rpc::acceptedReply(call.xid, rpc::GarbageArguments);
        }
        results.boolean(false);
        break;
    case PmapGetPort: {
        const auto wanted = decodeMapping(call.arguments);
        if (!wanted) {
            return rpc::acceptedReply(call.xid, rpc::GarbageArguments);
        }
        // 0 tells the client that nothing is registered. The loop does not stop at a match, so of
        // two equal entries the one added later wins.
        std::uint32_t port = 0;
        for (const Mapping& mapping : mappings_) {
            if (mapping.program == wanted->program && mapping.version == wanted->version &&
                mapping.protocol == wanted->protocol) {
                port = mapping.port;
            }
        }
        results.u32(port);
        break;
    }
    case PmapDump:
        // An XDR linked list: true before each entry, false at the end. The two initial entries
        // make 2 * 20 + 4 = 44 bytes.
        for (const Mapping& mapping : mappings_) {
            results.boolean(true);
            results.u32(mapping.program);
            results.u32(mapping.version);
            results.u32(mapping.protocol);
            results.u32(mapping.port);
        }
        results.boolean(false);
        break;
    default:
        return rpc::acceptedReply(call.xid, rpc::ProcedureUnavailable);
    }
    return rpc::acceptedReply(call.xid, rpc::Success, results.bytes());
}

}  // namespace scpi::vxi11
