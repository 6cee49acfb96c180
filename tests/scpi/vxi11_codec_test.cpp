// The VXI-11 and portmapper decoding: XDR bounds and padding, record
// marking across fragments and reads, and the RPC replies a malformed call gets.
#include "messages.h"
#include "portmapper_table.h"
#include "xdr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace scpi::vxi11;

// Each value becomes four big-endian bytes, so words({7}) is 00 00 00 07. The tests use it both to
// build input and to spell out the bytes they expect.
std::string words(std::initializer_list<std::uint32_t> values)
{
    XdrWriter writer;
    for (const auto value : values) {
        writer.u32(value);
    }
    return writer.take();
}

std::string opaque(std::string_view bytes)
{
    XdrWriter writer;
    writer.opaque(bytes);
    return writer.take();
}

TEST(Xdr, OpaqueItemsArePaddedAndBounded)
{
    // Four bytes of length, then five of data padded with three more to a multiple of four.
    EXPECT_EQ(opaque("abcde").size(), 4u + 8u);
    const std::string bytes = opaque("abcde") + words({7});
    XdrReader reader(bytes);
    EXPECT_EQ(reader.opaque(5), "abcde");
    // The 7 comes out whole only if the read before it also skipped the three padding bytes.
    EXPECT_EQ(reader.u32(), 7u);
    EXPECT_TRUE(reader.done());

    // (bytes, the opaque item's maximum): each leaves the reader failed.
    const std::pair<std::string, std::size_t> failing[] = {
        {opaque("abcde"), 4},                       // longer than its maximum
        {opaque("abcde").substr(0, 9), 8},          // its padding missing
        {words({0x7FFFFFFF}) + "abcd", 0xFFFFFFFF},  // a length that lies
        {words({0xFFFFFFFD}) + "abcd", 0xFFFFFFFF},  // one whose padding would wrap a 32-bit size
        {"ab", 8},                                  // not even its length
    };
    // With 0xFFFFFFFD the three bytes of padding bring the size to 2^32, which is 0 in 32 bits and
    // would pass a check against the bytes left.
    for (const auto& [bytes, max] : failing) {
        XdrReader bad(bytes);
        EXPECT_EQ(bad.opaque(max), "");
        EXPECT_FALSE(bad.good());
        // Failure is sticky: in the first case there are still bytes enough for a word, yet the
        // reader must not hand them out.
        EXPECT_EQ(bad.u32(), 0u) << "reads after a failure give nothing";
    }
}

TEST(Xdr, RecordsAreJoinedAcrossFragmentsAndReads)
{
    // A fragment header holds the length in its low 31 bits and marks the last fragment with its
    // top bit. So 4 announces "abcd" with more to come, and 0x80000002 ends the record with "ef".
    const std::string stream = words({4}) + "abcd" + words({0x80000002}) + "ef" + markRecord("second");
    RecordReader reader(64);
    // Byte by byte, as a slow client sends.
    std::vector<std::string> records;
    for (const char byte : stream) {
        reader.append(&byte, 1);
        while (auto record = reader.next()) {
            records.push_back(*record);
        }
    }
    EXPECT_EQ(records, (std::vector<std::string>{"abcdef", "second"}));
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(Xdr, AFragmentPastTheBoundFailsAtItsHeader)
{
    // The first header alone claims 0x7FFFFFFF bytes. In the second stream each fragment fits in
    // 64, but 40 + 32 = 72 does not, so the bound applies to the joined record.
    for (const std::string& stream : {words({0xFFFFFFFF}), words({40}) + std::string(40, 'x') + words({0x80000020})}) {
        RecordReader reader(64);
        reader.append(stream.data(), stream.size());
        EXPECT_FALSE(reader.next());
        // An empty next() can also mean that more bytes are needed; failed() tells the two apart.
        EXPECT_TRUE(reader.failed());
        EXPECT_EQ(reader.buffered(), 0u) << "nothing of it is kept";
    }
}

// Builds a call with transaction id 9. The four zeros are the credentials and the verifier, each
// an empty item of flavor 0 and length 0.
std::string callOf(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, std::string arguments,
                   std::uint32_t rpcVersion = 2)
{
    return words({9, rpc::kCall, rpcVersion, program, version, procedure, 0, 0, 0, 0}) + arguments;
}

// The accept status of a reply, or 100 + the reject status of a denied one.
std::uint32_t statusOf(const std::string& reply)
{
    XdrReader reader(reply);
    EXPECT_EQ(reader.u32(), 9u);
    EXPECT_EQ(reader.u32(), rpc::kReply);
    if (reader.u32() == 1) {
        // The offset keeps a reject status of 0 (RPC_MISMATCH) apart from an accept status of 0
        // (success).
        return 100 + reader.u32();
    }
    // An accepted reply carries a verifier, its flavor and then its opaque body, which must be
    // read past to reach the status.
    reader.u32();
    reader.opaque(rpc::kMaxAuthBytes);
    return reader.u32();
}

TEST(Portmapper, AnswersGetportDumpAndRefusesTheRest)
{
    PortmapperTable table(111);
    // Only this entry is added here; the other two that the dump counts come from the table
    // itself.
    table.add({kCoreProgram, kVxi11Version, kProtocolTcp, 4321});
    const std::string getport =
        table.answer(callOf(kPortmapperProgram, 2, PmapGetPort, words({kCoreProgram, 1, kProtocolTcp, 0})));
    EXPECT_EQ(statusOf(getport), rpc::Success);
    EXPECT_EQ(getport.substr(getport.size() - 4), words({4321}));
    const std::string unknown =
        table.answer(callOf(kPortmapperProgram, 2, PmapGetPort, words({kCoreProgram, 1, kProtocolUdp, 0})));
    // A mapping that isn't registered is answered with port 0, not with an RPC error.
    EXPECT_EQ(unknown.substr(unknown.size() - 4), words({0}));
    // Three entries, each behind a 1, and the list's closing 0.
    const std::string dump = table.answer(callOf(kPortmapperProgram, 2, PmapDump, ""));
    // The reply header is six words, 24 bytes; an entry is its leading 1 and four words, 20 bytes.
    EXPECT_EQ(dump.size(), 24u + 3 * 20u + 4u);

    // (call, expected status): unknown program, version, procedure, garbage,
    // a set from the network, RPC version 3 (denied, RPC_MISMATCH).
    const std::pair<std::string, std::uint32_t> cases[] = {
        {callOf(100003, 2, 0, ""), rpc::ProgramUnavailable},
        {callOf(kPortmapperProgram, 3, PmapGetPort, ""), rpc::ProgramMismatch},
        {callOf(kPortmapperProgram, 2, 9, ""), rpc::ProcedureUnavailable},
        {callOf(kPortmapperProgram, 2, PmapGetPort, words({1, 2, 3})), rpc::GarbageArguments},
        {callOf(kPortmapperProgram, 2, PmapSet, words({1, 2, 6, 5})), rpc::Success},
        {callOf(kPortmapperProgram, 2, PmapGetPort, "", 3), 100u},
    };
    for (const auto& [message, status] : cases) {
        EXPECT_EQ(statusOf(table.answer(message)), status);
    }
    // The call itself is accepted with Success, as above; the refusal shows only in the boolean
    // result, the reply's last word.
    const std::string set = table.answer(callOf(kPortmapperProgram, 2, PmapSet, words({1, 2, 6, 5})));
    EXPECT_EQ(set.substr(set.size() - 4), words({0})) << "SET from the network is refused";
    EXPECT_EQ(table.answer(words({9, rpc::kReply, 0})), "") << "a reply is dropped";
}

TEST(Vxi11Messages, ArgumentsMustEndWhereTheCallEnds)
{
    const std::string createLink = words({1, 0, 1000}) + opaque("inst0");
    ASSERT_TRUE(decodeCreateLink(createLink));
    EXPECT_EQ(decodeCreateLink(createLink)->device, "inst0");
    EXPECT_FALSE(decodeCreateLink(createLink + words({0})));
    // The last four bytes are the final "0" of "inst0" and its padding, so the name is cut short
    // of its stated length.
    EXPECT_FALSE(decodeCreateLink(createLink.substr(0, createLink.size() - 4)));
    EXPECT_FALSE(decodeCreateLink(words({1, 2, 1000}) + opaque("inst0"))) << "a boolean of 2";
    EXPECT_FALSE(decodeCreateLink(words({1, 0, 1000}) + opaque(std::string(kMaxDeviceName + 1, 'i'))));
    EXPECT_FALSE(decodeEnableSrq(words({1, 1}) + opaque(std::string(kMaxSrqHandle + 1, 'h'))));
    // The terminator travels as a full word after the flags, though it is a single character.
    const auto read = decodeRead(words({3, 100, 2000, 0, FlagTermChar, '\n'}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->termChar, '\n');
    EXPECT_EQ(encodeRead(NoError, ReasonEnd, "ab"), words({0, ReasonEnd}) + opaque("ab"));
}

}  // namespace
