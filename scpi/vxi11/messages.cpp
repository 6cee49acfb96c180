/*
 * Converts between XDR bytes and the structs of messages.h, keeping no state between calls. A
 * decoder reads the fields in wire order from one XdrReader and hands the struct to finished(),
 * which decides whether it is returned. Single reads need no check, because after a failed read
 * the later ones give zero or empty. An encoder appends its fields to an XdrWriter and returns the
 * body without any RPC header.
 */
#include "messages.h"

#include <limits>

namespace scpi::vxi11 {

namespace {

// Bytes left over are a failure just as missing ones are: an 8-byte body given to decodeLink
// yields nullopt, although its first 4 bytes read well.
template <typename T>
std::optional<T> finished(const XdrReader& reader, const T& value)
{
    if (!reader.done()) {
        return std::nullopt;
    }
    return value;
}

// opaque() reads a 32-bit length, which cannot exceed this, so only the bytes left in the call
// bound the data.
constexpr std::size_t kUnbounded = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::optional<Mapping> decodeMapping(std::string_view arguments)
{
    XdrReader reader(arguments);
    Mapping mapping;
    mapping.program = reader.u32();
    mapping.version = reader.u32();
    mapping.protocol = reader.u32();
    mapping.port = reader.u32();
    return finished(reader, mapping);
}

std::optional<CreateLinkParms> decodeCreateLink(std::string_view arguments)
{
    XdrReader reader(arguments);
    CreateLinkParms parms;
    parms.clientId = reader.i32();
    parms.lockDevice = reader.boolean();
    parms.lockTimeout = reader.u32();
    // A name of 256 bytes passes, one of 257 fails the whole decode. The view points into
    // arguments.
    parms.device = reader.opaque(kMaxDeviceName);
    return finished(reader, parms);
}

std::optional<WriteParms> decodeWrite(std::string_view arguments)
{
    XdrReader reader(arguments);
    WriteParms parms;
    parms.link = reader.i32();
    parms.ioTimeout = reader.u32();
    parms.lockTimeout = reader.u32();
    parms.flags = reader.u32();
    parms.data = reader.opaque(kUnbounded);
    return finished(reader, parms);
}

std::optional<ReadParms> decodeRead(std::string_view arguments)
{
    XdrReader reader(arguments);
    ReadParms parms;
    parms.link = reader.i32();
    parms.requestSize = reader.u32();
    parms.ioTimeout = reader.u32();
    parms.lockTimeout = reader.u32();
    parms.flags = reader.u32();
    // A character fills a whole 32-bit word in XDR; the cast keeps the low byte, so 00 00 00 0A
    // gives a line feed.
    parms.termChar = char(reader.u32());
    return finished(reader, parms);
}

// The lock timeout comes before the I/O timeout here, the reverse of decodeRead and decodeWrite.
// Both are u32, so swapping them would still decode, with wrong values.
std::optional<GenericParms> decodeGeneric(std::string_view arguments)
{
    XdrReader reader(arguments);
    GenericParms parms;
    parms.link = reader.i32();
    parms.flags = reader.u32();
    parms.lockTimeout = reader.u32();
    parms.ioTimeout = reader.u32();
    return finished(reader, parms);
}

// Takes 12 bytes where decodeGeneric takes 16, so neither accepts the other's arguments.
std::optional<GenericParms> decodeLock(std::string_view arguments)
{
    XdrReader reader(arguments);
    GenericParms parms;
    parms.link = reader.i32();
    parms.flags = reader.u32();
    parms.lockTimeout = reader.u32();
    return finished(reader, parms);
}

std::optional<std::int32_t> decodeLink(std::string_view arguments)
{
    XdrReader reader(arguments);
    const std::int32_t link = reader.i32();
    return finished(reader, link);
}

std::optional<EnableSrqParms> decodeEnableSrq(std::string_view arguments)
{
    XdrReader reader(arguments);
    EnableSrqParms parms;
    parms.link = reader.i32();
    parms.enable = reader.boolean();
    parms.handle = reader.opaque(kMaxSrqHandle);
    return finished(reader, parms);
}

std::optional<DocmdParms> decodeDocmd(std::string_view arguments)
{
    XdrReader reader(arguments);
    DocmdParms parms;
    parms.link = reader.i32();
    parms.flags = reader.u32();
    parms.ioTimeout = reader.u32();
    parms.lockTimeout = reader.u32();
    parms.command = reader.i32();
    parms.networkOrder = reader.boolean();
    // Taken as sent, zero and negative included; the caller judges it.
    parms.dataSize = reader.i32();
    parms.dataIn = reader.opaque(kUnbounded);
    return finished(reader, parms);
}

std::optional<IntrChanParms> decodeIntrChan(std::string_view arguments)
{
    XdrReader reader(arguments);
    IntrChanParms parms;
    parms.hostAddress = reader.u32();
    parms.hostPort = reader.u32();
    parms.program = reader.u32();
    parms.version = reader.u32();
    parms.family = reader.u32();
    return finished(reader, parms);
}

std::string encodeError(DeviceError error)
{
    XdrWriter writer;
    writer.i32(error);
    return writer.take();
}

// All four fields are written whatever the error, so the body is 16 bytes on failure too.
std::string encodeCreateLink(DeviceError error, std::int32_t link, std::uint32_t abortPort, std::uint32_t maxRecvSize)
{
    XdrWriter writer;
    writer.i32(error);
    writer.i32(link);
    writer.u32(abortPort);
    writer.u32(maxRecvSize);
    return writer.take();
}

std::string encodeWrite(DeviceError error, std::uint32_t size)
{
    XdrWriter writer;
    writer.i32(error);
    writer.u32(size);
    return writer.take();
}

std::string encodeRead(DeviceError error, std::uint32_t reason, std::string_view data)
{
    XdrWriter writer;
    writer.i32(error);
    writer.u32(reason);
    // Length, bytes and padding: the data "abc" makes the body 4 + 4 + 4 + 3 + 1 = 16 bytes.
    writer.opaque(data);
    return writer.take();
}

std::string encodeReadStb(DeviceError error, std::uint8_t statusByte)
{
    XdrWriter writer;
    writer.i32(error);
    // Widened to a full word: 0x40 goes out as 00 00 00 40.
    writer.u32(statusByte);
    return writer.take();
}

std::string encodeDocmd(DeviceError error, std::string_view dataOut)
{
    XdrWriter writer;
    writer.i32(error);
    writer.opaque(dataOut);
    return writer.take();
}

std::string encodeMapping(const Mapping& mapping)
{
    XdrWriter writer;
    writer.u32(mapping.program);
    writer.u32(mapping.version);
    writer.u32(mapping.protocol);
    writer.u32(mapping.port);
    return writer.take();
}

}  // namespace scpi::vxi11
