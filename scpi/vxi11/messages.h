// The VXI-11 core, abort and interrupt channels' and the portmapper's
// arguments and results, as XDR. Each decode gives nothing when the
// arguments are malformed or do not end where the call does, so that the
// caller answers GARBAGE_ARGS.
#pragma once

#include "xdr.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scpi::vxi11 {

// The table both checks incoming calls against this number and lists itself under it.
inline constexpr std::uint32_t kPortmapperProgram = 100000;
inline constexpr std::uint32_t kPortmapperVersion = 2;
inline constexpr std::uint32_t kCoreProgram = 0x0607AF;
inline constexpr std::uint32_t kAbortProgram = 0x0607B0;
inline constexpr std::uint32_t kInterruptProgram = 0x0607B1;
inline constexpr std::uint32_t kVxi11Version = 1;
// IP protocol numbers, as a Mapping's protocol carries them. GETPORT compares them, so a channel
// listed for TCP is not found by a request for UDP.
inline constexpr std::uint32_t kProtocolTcp = 6;
inline constexpr std::uint32_t kProtocolUdp = 17;

// Device names and SRQ handles are short; longer ones are malformed.
inline constexpr std::size_t kMaxDeviceName = 256;
// The limit is inclusive: a 40-byte handle decodes, a 41-byte one does not.
inline constexpr std::size_t kMaxSrqHandle = 40;

// Unscoped with a fixed 32-bit type, so that a procedure number straight from a call can be
// switched on without a cast.
enum PortmapperProcedure : std::uint32_t { PmapNull = 0, PmapSet = 1, PmapUnset = 2, PmapGetPort = 3, PmapDump = 4 };

// Wire numbers, with gaps at 21 and 24, so each value is written out and must not be renumbered.
enum CoreProcedure : std::uint32_t {
    CoreNull = 0,
    CreateLink = 10,
    DeviceWrite = 11,
    DeviceRead = 12,
    DeviceReadStb = 13,
    DeviceTrigger = 14,
    DeviceClear = 15,
    DeviceRemote = 16,
    DeviceLocal = 17,
    DeviceLock = 18,
    DeviceUnlock = 19,
    DeviceEnableSrq = 20,
    DeviceDocmd = 22,
    DestroyLink = 23,
    CreateIntrChan = 25,
    DestroyIntrChan = 26,
};
// A procedure number has meaning only together with its program: 1 is this one on the abort
// program and PmapSet on the portmapper.
inline constexpr std::uint32_t kDeviceAbort = 1;
inline constexpr std::uint32_t kDeviceIntrSrq = 30;

// The codes go out as signed 32-bit words. The enum is unscoped so that the encoders can hand a
// value to XdrWriter::i32 as it is.
enum DeviceError : std::int32_t {
    NoError = 0,
    SyntaxError = 1,
    DeviceNotAccessible = 3,
    InvalidLink = 4,
    ParameterError = 5,
    ChannelNotEstablished = 6,
    OperationNotSupported = 8,
    OutOfResources = 9,
    DeviceLocked = 11,
    NoLockHeld = 12,
    IoTimeout = 15,
    IoError = 17,
    Abort = 23,
    ChannelAlreadyEstablished = 29,
};

// Operation flags.
enum : std::uint32_t { FlagWaitLock = 0x01, FlagEnd = 0x08, FlagTermChar = 0x80 };
// device_read's reasons.
enum : std::uint32_t { ReasonRequestCount = 0x01, ReasonChar = 0x02, ReasonEnd = 0x04 };

// The same four words serve as arguments to SET, UNSET and GETPORT and as an entry of DUMP.
// GETPORT does not look at port, and answers 0 when nothing matches.
struct Mapping {
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t protocol = 0;
    std::uint32_t port = 0;
};

// device borrows from the argument bytes, so the struct must not outlive the record they came in;
// copy the name to keep it with a link.
struct CreateLinkParms {
    std::int32_t clientId = 0;
    bool lockDevice = false;
    std::uint32_t lockTimeout = 0;
    std::string_view device;
};

struct WriteParms {
    std::int32_t link = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::uint32_t flags = 0;
    std::string_view data;
};

struct ReadParms {
    std::int32_t link = 0;
    std::uint32_t requestSize = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::uint32_t flags = 0;
    // Filled from the call whether or not FlagTermChar is set in flags.
    char termChar = 0;
};

// device_generic_parms, and device_lock_parms with ioTimeout 0.
struct GenericParms {
    std::int32_t link = 0;
    std::uint32_t flags = 0;
    std::uint32_t lockTimeout = 0;
    std::uint32_t ioTimeout = 0;
};

struct EnableSrqParms {
    std::int32_t link = 0;
    bool enable = false;
    std::string_view handle;
};

// networkOrder and dataSize tell how the items in dataIn are laid out. dataIn itself holds the
// bytes as they came, with no swapping done by the decoder.
struct DocmdParms {
    std::int32_t link = 0;
    std::uint32_t flags = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t command = 0;
    bool networkOrder = false;
    std::int32_t dataSize = 0;
    std::string_view dataIn;
};

struct IntrChanParms {
    std::uint32_t hostAddress = 0;
    // A full 32-bit word on the wire, not range-checked in decoding: a value above 65535 gets
    // through and must be caught before it is narrowed to a port.
    std::uint32_t hostPort = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t family = 0;
};

std::optional<Mapping> decodeMapping(std::string_view arguments);
std::optional<CreateLinkParms> decodeCreateLink(std::string_view arguments);
// data may be as long as the call holds: the record's bound is the limit.
std::optional<WriteParms> decodeWrite(std::string_view arguments);
std::optional<ReadParms> decodeRead(std::string_view arguments);
std::optional<GenericParms> decodeGeneric(std::string_view arguments);
std::optional<GenericParms> decodeLock(std::string_view arguments);
// device_link alone: destroy_link, device_unlock, device_abort.
std::optional<std::int32_t> decodeLink(std::string_view arguments);
std::optional<EnableSrqParms> decodeEnableSrq(std::string_view arguments);
std::optional<DocmdParms> decodeDocmd(std::string_view arguments);
std::optional<IntrChanParms> decodeIntrChan(std::string_view arguments);

// The encoders copy what they are given, so a view passed as data or dataOut need live only for
// the call.
std::string encodeError(DeviceError error);
std::string encodeCreateLink(DeviceError error, std::int32_t link, std::uint32_t abortPort, std::uint32_t maxRecvSize);
std::string encodeWrite(DeviceError error, std::uint32_t size);
std::string encodeRead(DeviceError error, std::uint32_t reason, std::string_view data);
std::string encodeReadStb(DeviceError error, std::uint8_t statusByte);
std::string encodeDocmd(DeviceError error, std::string_view dataOut);
std::string encodeMapping(const Mapping& mapping);

}  // namespace scpi::vxi11
