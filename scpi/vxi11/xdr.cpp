/*
 * Reads and writes XDR, cuts a TCP stream into RPC records, and builds and parses RPC headers.
 * XdrReader walks over bytes it does not own, and its first failure sticks: good_ goes false,
 * left_ goes to 0, and callers may check once at the end. RecordReader gathers fragments across
 * append() calls until next() can give a whole record. The rpc functions parse such a record or a
 * datagram, and markRecord() adds the mark that a stream needs.
 */
#include "xdr.h"

namespace scpi::vxi11 {

namespace {

// Rounds up to a multiple of 4: 0 stays 0, 5 becomes 8, 8 stays 8.
std::size_t padded(std::size_t size)
{
    return (size + 3) & ~std::size_t(3);
}

// The top bit of a record mark; the other 31 bits are the fragment's length.
constexpr std::uint32_t kLastFragment = 0x80000000u;

}  // namespace

// Checks only; the caller moves data_ and left_ itself.
bool XdrReader::take(std::size_t size)
{
    if (!good_ || size > left_) {
        good_ = false;
        left_ = 0;
        return false;
    }
    return true;
}

std::uint32_t XdrReader::u32()
{
    if (!take(4)) {
        return 0;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(data_);
    // Put together byte by byte, most significant first, so neither the host's byte order nor the
    // alignment of data_ matters.
    const std::uint32_t value = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    data_ += 4;
    left_ -= 4;
    return value;
}

bool XdrReader::boolean()
{
    const std::uint32_t value = u32();
    // XDR knows only 0 and 1 here; any other word fails the reader.
    if (value > 1) {
        good_ = false;
        left_ = 0;
        return false;
    }
    return value == 1;
}

std::string_view XdrReader::opaque(std::size_t max)
{
    const std::uint32_t size = u32();
    // The size compared before it is padded: padded in a 32-bit size_t, a
    // length near 2^32 would wrap to a short one.
    if (!good_ || size > max || size > left_ || !take(padded(size))) {
        good_ = false;
        left_ = 0;
        return {};
    }
    // The view leaves out the padding but the position moves past it: length 5 uses up 8 bytes,
    // and fails with only 7 left. The padding's content is not looked at.
    const std::string_view bytes(data_, size);
    data_ += padded(size);
    left_ -= padded(size);
    return bytes;
}

void XdrWriter::u32(std::uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out_.append(bytes, 4);
}

void XdrWriter::opaque(std::string_view bytes)
{
    u32(std::uint32_t(bytes.size()));
    out_ += bytes;
    // Zero to three NUL bytes: "abc" goes out as 00 00 00 03 61 62 63 00.
    out_.append(padded(bytes.size()) - bytes.size(), '\0');
}

void RecordReader::append(const char* data, std::size_t size)
{
    if (!failed_) {
        pending_.append(data, size);
    }
}

// Gives one record per call, so the caller repeats it until nullopt. That means either that more
// bytes are needed or that the stream failed, which failed() tells apart.
std::optional<std::string> RecordReader::next()
{
    while (!failed_ && pending_.size() >= 4) {
        XdrReader header(pending_.data(), 4);
        const std::uint32_t mark = header.u32();
        const std::size_t length = mark & ~kLastFragment;
        // Checked at the header: a 2 GiB fragment is refused before its bytes come.
        if (length > maxRecord_ - record_.size()) {
            failed_ = true;
            pending_.clear();
            record_.clear();
            return std::nullopt;
        }
        // The header stays in pending_ and is read again when more bytes have come.
        if (pending_.size() - 4 < length) {
            return std::nullopt;
        }
        record_.append(pending_, 4, length);
        pending_.erase(0, 4 + length);
        if ((mark & kLastFragment) != 0) {
            std::string record;
            // Leaves record_ empty for the next record.
            record.swap(record_);
            return record;
        }
    }
    return std::nullopt;
}

// Sends the record as one last fragment: 28 bytes get the mark 80 00 00 1C. The size must stay
// below 2^31, or it would run into the flag bit.
std::string markRecord(std::string_view record)
{
    XdrWriter writer;
    writer.u32(kLastFragment | std::uint32_t(record.size()));
    std::string out = writer.take();
    out += record;
    return out;
}

namespace rpc {

namespace {

constexpr std::uint32_t kRpcVersion = 2;
constexpr std::uint32_t kMessageAccepted = 0;
constexpr std::uint32_t kMessageDenied = 1;
constexpr std::uint32_t kRpcMismatch = 0;

void replyHeader(XdrWriter& writer, std::uint32_t xid)
{
    writer.u32(xid);
    writer.u32(kReply);
}

}  // namespace

// Three outcomes: call is set; refusal holds a reply to send; or neither, when the message is no
// call or too short to tell, and nothing is sent back.
Decoded decodeCall(std::string_view record)
{
    Decoded decoded;
    XdrReader reader(record);
    const std::uint32_t xid = reader.u32();
    const std::uint32_t type = reader.u32();
    if (!reader.good() || type != kCall) {
        return decoded;
    }
    const std::uint32_t version = reader.u32();
    // Checked before the remaining fields are read, since their layout is that of version 2. A
    // record that ends before this word falls through to the garbage reply below.
    if (reader.good() && version != kRpcVersion) {
        XdrWriter writer;
        replyHeader(writer, xid);
        writer.u32(kMessageDenied);
        writer.u32(kRpcMismatch);
        writer.u32(kRpcVersion);
        writer.u32(kRpcVersion);
        decoded.refusal = writer.take();
        return decoded;
    }
    Call call;
    call.xid = xid;
    call.program = reader.u32();
    call.version = reader.u32();
    call.procedure = reader.u32();
    // Credentials and verifier are taken as they come: the server trusts
    // none of them (SCPI has no authentication either), so they are only skipped.
    for (int i = 0; i < 2; ++i) {
        reader.u32();
        reader.opaque(kMaxAuthBytes);
    }
    if (!reader.good()) {
        decoded.refusal = acceptedReply(xid, GarbageArguments);
        return decoded;
    }
    // A view into record, which must outlive the Call.
    call.arguments = reader.rest();
    decoded.call = call;
    return decoded;
}

// The header is six words, 24 bytes. results is appended as it is, so it must already be padded
// XDR.
std::string acceptedReply(std::uint32_t xid, AcceptStat status, std::string_view results)
{
    XdrWriter writer;
    replyHeader(writer, xid);
    writer.u32(kMessageAccepted);
    writer.u32(0);  // AUTH_NONE verifier
    writer.u32(0);
    writer.u32(status);
    std::string out = writer.take();
    out += results;
    return out;
}

std::string programMismatch(std::uint32_t xid, std::uint32_t low, std::uint32_t high)
{
    XdrWriter versions;
    versions.u32(low);
    versions.u32(high);
    return acceptedReply(xid, ProgramMismatch, versions.bytes());
}

std::string encodeCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                       std::string_view arguments)
{
    XdrWriter writer;
    writer.u32(xid);
    writer.u32(kCall);
    writer.u32(kRpcVersion);
    writer.u32(program);
    writer.u32(version);
    writer.u32(procedure);
    // Empty credentials, then an empty verifier: flavor 0 and length 0 each. The header comes to
    // 40 bytes, so a call with a Mapping is 56.
    for (int i = 0; i < 2; ++i) {
        writer.u32(0);
        writer.u32(0);
    }
    std::string out = writer.take();
    out += arguments;
    return out;
}

std::optional<std::string_view> decodeReply(std::string_view record, std::uint32_t xid)
{
    XdrReader reader(record);
    // A mismatch stops the reads early and leaves the later ones out of step; that does no harm,
    // as matches is then false and rejects the reply.
    const bool matches = reader.u32() == xid && reader.u32() == kReply && reader.u32() == kMessageAccepted;
    reader.u32();
    reader.opaque(kMaxAuthBytes);
    const std::uint32_t status = reader.u32();
    if (!matches || !reader.good() || status != Success) {
        return std::nullopt;
    }
    return reader.rest();
}

}  // namespace rpc

}  // namespace scpi::vxi11
