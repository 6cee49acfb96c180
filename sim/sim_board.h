// A simulated VQ5320 board: decodes the pin bytes its bridge chip receives the
// way the board's hardware does, into the register words each synthesizer
// latches, and derives what each channel outputs from them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// What one channel puts out, as the synthesizer's registers and the reference
// select pin say.
struct ChannelOutput {
    long double referenceHz = 0;  // 10 MHz with the select pin high, 50 MHz low
    std::uint32_t R = 0;          // reference divider
    std::uint32_t N = 0;
    std::uint32_t F = 0;
    std::uint32_t M = 0;          // fraction modulus
    std::uint32_t d = 0;          // output division by 2^d
    bool enabled = false;
    std::uint32_t powerStep = 0;
    // Output frequency; empty when the divider or modulus is 0.
    std::optional<long double> hz;
};

// One word loaded by one channel's synthesizer.
struct Latch {
    int channel;
    std::uint32_t word;
    bool operator==(const Latch&) const = default;
};

class SimBoard {
public:
    SimBoard();
    ~SimBoard();
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    // Starts writing <base>.bin (each pin byte), <base>.log (each latched
    // word), <base>.writes (the byte count of each library write) and
    // <base>.link (each open and close of the board's link) as they arrive.
    // When a file cannot be opened, nothing is captured and error names the
    // file and the reason.
    // With append, the files are added to rather than started afresh: a
    // board shared by several programs writes them one program at a time.
    bool startCapture(const std::string& base, std::string* error, bool append = false);

    // What the board's hardware holds (pin levels, shift registers, latched
    // registers) as one line of fixed length, and back: a board shared by
    // several programs passes it from one to the next. A text that is not
    // such a line is refused (false) and changes nothing.
    std::string stateText() const;
    bool loadState(const std::string& text);

    // One pin byte.
    void receive(std::uint8_t pins);
    // The bytes of one library write, in order.
    void receiveWrite(const std::uint8_t* bytes, std::size_t count);
    // The program opened or closed the link to the board's bridge chip.
    void linkOpened();
    void linkClosed();

    // Whether the board keeps every pin byte and latched word, for tests that
    // look back over a run: on from the start. A program's boards turn it
    // off, so that a sweep of any length runs in constant memory; turning it
    // off also lets go of what was kept. Decoding and capture do not depend
    // on it.
    void keepHistory(bool keep);
    bool keepsHistory() const { return keepsHistory_; }

    // Every pin byte received, in order, while the history was kept.
    const std::vector<std::uint8_t>& pinBytes() const { return pinBytes_; }
    // Every word either channel latched, in order, while the history was kept.
    const std::vector<Latch>& latches() const { return latches_; }
    // Every word channel 1 or 2 latched, in order, while the history was kept.
    std::vector<std::uint32_t> latchedWords(int channel) const;
    // The register's current contents, empty until a word was latched into it.
    std::optional<std::uint32_t> registerWord(int channel, int reg) const;
    std::uint8_t pins() const { return pins_; }

    ChannelOutput output(int channel) const;

    void clearHistory();

private:
    void take(std::uint8_t pins);
    void writeLink(const char* event);
    void flushCapture();

    std::uint8_t pins_ = 0x03;  // latch lines idle high, clock low
    std::array<std::uint32_t, 2> shiftRegister_{};
    std::array<std::array<std::optional<std::uint32_t>, 8>, 2> registers_{};
    bool keepsHistory_ = true;
    std::vector<Latch> latches_;
    std::vector<std::uint8_t> pinBytes_;
    std::FILE* binCapture_ = nullptr;
    std::FILE* logCapture_ = nullptr;
    std::FILE* writesCapture_ = nullptr;
    std::FILE* linkCapture_ = nullptr;
};

}  // namespace sim
