// Who owns a board, and what it holds, across every program on the machine.
// The synthesizer chips cannot be read back, so a program's register shadow
// is all it knows of them: the keeper lets one program at a time change a
// board (by serial number), and keeps a record of what the last one left
// there, so that the next starts from the board's words instead of guessing.
// The driver takes a board before it opens its link and gives it back after
// closing it; the keeper itself lives above the driver (backend/).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vq5320 {

inline constexpr int kChannels = 2;
inline constexpr int kRegisters = 6;
// Pin levels of a card before anything is sent: both latch lines high.
inline constexpr std::uint8_t kInitialPortByte = 0x03;

// Register words of both channels of one card, indexed [channel][register]
// with channel 1 or 2 (index 0 unused).
using RegisterBank = std::array<std::array<std::uint32_t, kRegisters>, kChannels + 1>;

// What a board holds, as the last program that changed it left it.
struct BoardRecord {
    enum class State {
        Missing,  // no program has recorded this board (since the record folder was made)
        Unknown,  // a program changed it and ended without saying what it left
        Known,    // the words, pins and reference below are what the board holds
    };
    State state = State::Missing;
    std::uint8_t portByte = kInitialPortByte;
    std::int32_t refIsExternal = 0;
    RegisterBank words{};

    bool operator==(const BoardRecord&) const = default;
};

class BoardKeeper {
public:
    virtual ~BoardKeeper() = default;

    // Takes the board with this serial number for this program; a program
    // that holds it already takes it once more (each take has its give-back).
    // On success record is what the board holds, as far as it is known. When
    // another program holds it, refusal says which, its process and since
    // when; when the keeper cannot tell, refusal says why.
    virtual bool take(const std::string& serial, BoardRecord& record, std::string& refusal) = 0;
    // The program is about to change what the board holds: until its last
    // give-back the record says so, and a program that ends before then (a
    // crash, a kill in the middle of a frame) leaves it Unknown.
    virtual void changing(const std::string& serial) = 0;
    // Gives the board back; record is what it holds now.
    virtual void giveBack(const std::string& serial, const BoardRecord& record) = 0;
    // Gives back a take that changed nothing (an open that failed, a program
    // that held the board between its actions): the record stays as the
    // last give-back left it.
    virtual void release(const std::string& serial) = 0;
};

}  // namespace vq5320
