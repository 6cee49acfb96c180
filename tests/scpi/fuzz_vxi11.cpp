// Fuzz target of the VXI-11 and portmapper decoding: the bytes are a client's
// stream, cut into records as the server cuts it; each record is decoded as
// a call, its arguments as every procedure's, and the portmapper answers it.
// Any read past a buffer shows under AddressSanitizer.
#include "messages.h"
#include "portmapper_table.h"
#include "xdr.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Small enough that the fuzzer reaches the bound.
constexpr std::size_t kFuzzMaxRecord = 2048;

void decodeArguments(std::string_view arguments)
{
    using namespace scpi::vxi11;
    decodeMapping(arguments);
    decodeCreateLink(arguments);
    if (const auto write = decodeWrite(arguments); write && write->data.size() > arguments.size()) {
        std::abort();
    }
    decodeRead(arguments);
    decodeGeneric(arguments);
    decodeLock(arguments);
    decodeLink(arguments);
    if (const auto srq = decodeEnableSrq(arguments); srq && srq->handle.size() > kMaxSrqHandle) {
        std::abort();
    }
    decodeDocmd(arguments);
    decodeIntrChan(arguments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace scpi::vxi11;
    const auto* bytes = reinterpret_cast<const char*>(data);
    static const PortmapperTable table = [] {
        PortmapperTable made(111);
        made.add({kCoreProgram, kVxi11Version, kProtocolTcp, 1024});
        return made;
    }();

    // The whole input as one UDP datagram.
    table.answer(std::string_view(bytes, size));

    // The input as a stream, fed in two pieces, as TCP may bring it.
    RecordReader reader(kFuzzMaxRecord);
    const std::size_t half = size / 2;
    reader.append(bytes, half);
    for (int pass = 0; pass < 2; ++pass) {
        while (auto record = reader.next()) {
            if (record->size() > kFuzzMaxRecord) {
                std::abort();
            }
            const rpc::Decoded decoded = rpc::decodeCall(*record);
            if (decoded.call) {
                decodeArguments(decoded.call->arguments);
            }
            table.answer(*record);
        }
        if (pass == 0) {
            reader.append(bytes + half, size - half);
        }
    }
    if (reader.buffered() > size + kFuzzMaxRecord) {
        std::abort();
    }
    return 0;
}
