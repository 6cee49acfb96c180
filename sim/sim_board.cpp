// The board's side of the bus: pin bytes in, latched register words and the
// channels' outputs out. It decodes the register bits with its own field
// positions, on purpose, rather than the driver's register map: it is the
// independent check of the driver, and sharing the driver's decoding would
// let a wrong field pass both.
#include "sim_board.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr std::uint8_t kClock = 0x04;
constexpr std::uint8_t kData = 0x08;
constexpr std::uint8_t kRefSelect = 0x40;

// Channels count from 1, while the arrays below are indexed with channel - 1. A number other than
// 1 gives the second line.
constexpr std::uint8_t latchLine(int channel) { return channel == 1 ? 0x01 : 0x02; }

// Both ends are included: bits(word, 23, 14) shifts right by 14 and masks with 0x3FF, ten bits.
// The field must be narrower than 32 bits, since a shift by 32 is undefined.
std::uint32_t bits(std::uint32_t word, int high, int low)
{
    return (word >> low) & ((std::uint32_t(1) << (high - low + 1)) - 1);
}

}  // namespace

SimBoard::SimBoard() = default;

SimBoard::~SimBoard()
{
    for (std::FILE* file : {binCapture_, logCapture_, writesCapture_, linkCapture_}) {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
}

bool SimBoard::startCapture(const std::string& base, std::string* error, bool append)
{
    const auto open = [&](const std::string& path, const char* mode) -> std::FILE* {
        std::FILE* file = std::fopen(path.c_str(), mode);
        // Only the first failure is described, and text already in error stays as it is.
        if (file == nullptr && error->empty()) {
            *error = "cannot write the capture file " + path + ": " + std::strerror(errno);
        }
        return file;
    };
    // Binary mode, because a pin byte such as 0x0A would be altered where text files have their
    // newlines translated.
    std::FILE* bin = open(base + ".bin", append ? "ab" : "wb");
    std::FILE* log = open(base + ".log", append ? "a" : "w");
    std::FILE* writes = open(base + ".writes", append ? "a" : "w");
    std::FILE* link = open(base + ".link", append ? "a" : "w");
    if (bin == nullptr || log == nullptr || writes == nullptr || link == nullptr) {
        for (std::FILE* file : {bin, log, writes, link}) {
            if (file != nullptr) {
                std::fclose(file);
            }
        }
        return false;
    }
    // The members are set only once all four files are open, so a failed start leaves no partial
    // set of captures.
    binCapture_ = bin;
    logCapture_ = log;
    writesCapture_ = writes;
    linkCapture_ = link;
    return true;
}

// Gives 165 characters: two digits for the pins, then for each channel nine fields (the shift
// register and eight registers) of a space and eight characters, then the newline: 2 + 2 * 9 * 9 +
// 1. loadState walks the same layout, so the two must change together.
std::string SimBoard::stateText() const
{
    char field[16];
    std::snprintf(field, sizeof field, "%02X", unsigned(pins_));
    std::string text = field;
    for (int channel = 0; channel < 2; ++channel) {
        std::snprintf(field, sizeof field, " %08X", unsigned(shiftRegister_[std::size_t(channel)]));
        text += field;
        for (const auto& reg : registers_[std::size_t(channel)]) {
            // Dashes keep the width and tell a register never loaded from one that holds zero.
            if (reg) {
                std::snprintf(field, sizeof field, " %08X", unsigned(*reg));
                text += field;
            } else {
                text += " --------";
            }
        }
    }
    return text + '\n';
}

bool SimBoard::loadState(const std::string& text)
{
    if (text.size() != stateText().size() || text.back() != '\n') {
        return false;
    }
    const auto hex = [&](std::size_t at, std::size_t digits, std::uint32_t& value) {
        value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            const char c = text[i];
            const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (digit < 0) {
                return false;
            }
            value = (value << 4) | std::uint32_t(digit);
        }
        return true;
    };
    std::uint32_t pins = 0;
    if (!hex(0, 2, pins)) {
        return false;
    }
    std::array<std::uint32_t, 2> shift{};
    std::array<std::array<std::optional<std::uint32_t>, 8>, 2> registers{};
    // Past the two pin digits and a space; each further field starts 9 characters on.
    std::size_t at = 3;
    for (std::size_t channel = 0; channel < 2; ++channel) {
        if (!hex(at, 8, shift[channel])) {
            return false;
        }
        at += 9;
        for (auto& reg : registers[channel]) {
            std::uint32_t value = 0;
            if (text.compare(at, 8, "--------") != 0) {
                if (!hex(at, 8, value)) {
                    return false;
                }
                reg = value;
            }
            at += 9;
        }
    }
    // Parsed into locals up to here, so a bad digit late in the line changes nothing. The pins are
    // set without take(), so restoring them makes no edge, and the next byte is compared with the
    // restored levels.
    pins_ = std::uint8_t(pins);
    shiftRegister_ = shift;
    registers_ = registers;
    return true;
}

void SimBoard::receive(std::uint8_t pins)
{
    receiveWrite(&pins, 1);
}

void SimBoard::receiveWrite(const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        take(bytes[i]);
    }
    if (writesCapture_ != nullptr) {
        std::fprintf(writesCapture_, "%lu\n", static_cast<unsigned long>(count));
    }
    flushCapture();
}

void SimBoard::linkOpened()
{
    writeLink("open");
}

void SimBoard::linkClosed()
{
    writeLink("close");
}

// Flushed at once, like the other files: a program that ends without closing
// its link leaves "open" as the last line.
void SimBoard::writeLink(const char* event)
{
    if (linkCapture_ != nullptr) {
        std::fprintf(linkCapture_, "%s\n", event);
        std::fflush(linkCapture_);
    }
}

// The capture files are flushed after each write, so that a program that is
// ended from outside leaves every byte it sent in them.
void SimBoard::flushCapture()
{
    for (std::FILE* file : {binCapture_, logCapture_, writesCapture_}) {
        if (file != nullptr) {
            std::fflush(file);
        }
    }
}

void SimBoard::keepHistory(bool keep)
{
    keepsHistory_ = keep;
    if (!keep) {
        // Replaced by new empty vectors: clear() would keep their memory.
        pinBytes_ = std::vector<std::uint8_t>();
        latches_ = std::vector<Latch>();
    }
}

// Each byte is compared with the one before it, so a clock or latch edge counts once, however many
// bytes then hold the line.
void SimBoard::take(std::uint8_t pins)
{
    const std::uint8_t previous = pins_;
    pins_ = pins;
    if (keepsHistory_) {
        pinBytes_.push_back(pins);
    }
    if (binCapture_ != nullptr) {
        std::fputc(pins, binCapture_);
    }
    const bool clockRises = !(previous & kClock) && (pins & kClock);
    for (int channel = 1; channel <= 2; ++channel) {
        const std::uint8_t latch = latchLine(channel);
        auto& shift = shiftRegister_[channel - 1];
        // Data is read from the byte that raises the clock, highest bit of the word first. A
        // channel shifts only while its latch line is low; after 32 clocks its earlier contents
        // are pushed out.
        if (clockRises && !(pins & latch)) {
            shift = (shift << 1) | ((pins & kData) ? 1U : 0U);
        }
        // The rising latch line loads the word, whose low three bits pick the register: 0x00800025
        // ends in 101 and goes to register 5. A byte that raises clock and latch together shifts
        // nothing, as the latch is already high in it.
        if (!(previous & latch) && (pins & latch)) {
            registers_[channel - 1][shift & 0x7] = shift;
            if (keepsHistory_) {
                latches_.push_back({channel, shift});
            }
            if (logCapture_ != nullptr) {
                std::fprintf(logCapture_, "CH%d R%u 0x%08X\n", channel, unsigned(shift & 0x7), unsigned(shift));
            }
        }
    }
}

std::vector<std::uint32_t> SimBoard::latchedWords(int channel) const
{
    std::vector<std::uint32_t> words;
    for (const Latch& latch : latches_) {
        if (latch.channel == channel) {
            words.push_back(latch.word);
        }
    }
    return words;
}

std::optional<std::uint32_t> SimBoard::registerWord(int channel, int reg) const
{
    // Neither index is checked: channel must be 1 or 2, and reg 0 to 7.
    return registers_[channel - 1][reg];
}

ChannelOutput SimBoard::output(int channel) const
{
    // Registers not yet latched read as 0, so a fresh board has R and M at 0 and no frequency.
    const auto reg = [&](int r) { return registers_[channel - 1][r].value_or(0); };
    ChannelOutput out;
    out.referenceHz = (pins_ & kRefSelect) ? 10.0e6L : 50.0e6L;
    out.R = bits(reg(2), 23, 14);
    out.N = bits(reg(0), 30, 15);
    out.F = bits(reg(0), 14, 3);
    out.M = bits(reg(1), 14, 3);
    out.d = bits(reg(4), 22, 20);
    out.enabled = bits(reg(4), 5, 5) != 0;
    out.powerStep = bits(reg(4), 4, 3);
    if (out.R != 0 && out.M != 0) {
        const long double compare = out.referenceHz / out.R;
        // With a 50 MHz reference, R = 5, N = 200, F = 1, M = 4 and d = 2, this is 10 MHz * 200.25
        // / 4 = 500.625 MHz. It is worked out whether or not the channel is enabled.
        out.hz = compare * (out.N + static_cast<long double>(out.F) / out.M) / static_cast<long double>(1U << out.d);
    }
    return out;
}

void SimBoard::clearHistory()
{
    // Only the kept lists go; pin levels, registers and open captures carry on.
    pinBytes_.clear();
    latches_.clear();
}

}  // namespace sim
