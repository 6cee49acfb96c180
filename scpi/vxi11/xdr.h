// XDR (RFC 4506) and ONC RPC (RFC 5531) for the VXI-11 channels and the
// portmapper: every byte a network client sends is read here, within bounds
// stated here, so that a call that lies about a length or ends early is
// refused and never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scpi::vxi11 {

// Reads XDR items from a buffer it does not own. A read past the end, or an
// opaque item longer than its stated maximum, leaves the reader failed: every
// later read gives zero or empty, and good() is false.
class XdrReader {
public:
    XdrReader(const char* data, std::size_t size) : data_(data), left_(size) {}
    explicit XdrReader(std::string_view bytes) : XdrReader(bytes.data(), bytes.size()) {}

    std::uint32_t u32();
    std::int32_t i32() { return std::int32_t(u32()); }
    // Only 0 and 1 are booleans; anything else fails the reader.
    bool boolean();
    // Variable-length opaque data or string, at most max bytes, with its padding.
    std::string_view opaque(std::size_t max);

    bool good() const { return good_; }
    // Everything read, nothing failed.
    bool done() const { return good_ && left_ == 0; }
    std::string_view rest() const { return {data_, left_}; }

private:
    bool take(std::size_t size);

    const char* data_;
    std::size_t left_;
    bool good_ = true;
};

class XdrWriter {
public:
    void u32(std::uint32_t value);
    void i32(std::int32_t value) { u32(std::uint32_t(value)); }
    void boolean(bool value) { u32(value ? 1 : 0); }
    void opaque(std::string_view bytes);
    std::string take() { return std::move(out_); }
    const std::string& bytes() const { return out_; }

private:
    std::string out_;
};

// Record marking on a stream (RFC 5531, 11): fragments of at most 2^31 - 1
// bytes, each behind a four-byte header whose top bit marks the last. Holds
// at most maxRecord bytes of a record: a fragment that would pass it fails the
// stream at its header, before any of its bytes are kept.
class RecordReader {
public:
    explicit RecordReader(std::size_t maxRecord) : maxRecord_(maxRecord) {}

    // Takes what the stream brought. Bytes after a failure are dropped.
    void append(const char* data, std::size_t size);
    // The next whole record, or nothing until more bytes come.
    std::optional<std::string> next();
    bool failed() const { return failed_; }
    // Bytes held, headers included.
    std::size_t buffered() const { return pending_.size() + record_.size(); }

private:
    std::size_t maxRecord_;
    // Bytes not yet cut into fragments.
    std::string pending_;
    std::string record_;
    bool failed_ = false;
};

// One record for the stream: a single last fragment.
std::string markRecord(std::string_view record);

namespace rpc {

inline constexpr std::uint32_t kCall = 0;
inline constexpr std::uint32_t kReply = 1;
// Credentials and verifiers are at most 400 bytes.
inline constexpr std::size_t kMaxAuthBytes = 400;

enum AcceptStat : std::uint32_t {
    Success = 0,
    ProgramUnavailable = 1,
    ProgramMismatch = 2,
    ProcedureUnavailable = 3,
    GarbageArguments = 4,
    SystemError = 5,
};

struct Call {
    std::uint32_t xid = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
    // The arguments, within the record given to decodeCall.
    std::string_view arguments;
};

struct Decoded {
    // A well-formed call, to be dispatched.
    std::optional<Call> call;
    // Else the reply to send (RPC version mismatch, bad credentials), if the
    // message was a call at all; with neither, it is dropped.
    std::string refusal;
};

Decoded decodeCall(std::string_view record);

// An accepted reply with a null verifier: its status, then results (on
// Success) or the supported versions (on ProgramMismatch) written after it.
std::string acceptedReply(std::uint32_t xid, AcceptStat status, std::string_view results = {});
std::string programMismatch(std::uint32_t xid, std::uint32_t low, std::uint32_t high);

// A call with null credentials, for the portmapper registration and the
// interrupt channel, where this server is the client.
std::string encodeCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                       std::string_view arguments);

// The reply to one of this server's own calls: its results when accepted
// with Success and xid matching, else nothing.
std::optional<std::string_view> decodeReply(std::string_view record, std::uint32_t xid);

}  // namespace rpc

}  // namespace scpi::vxi11
