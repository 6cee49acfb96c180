// Cuts the bytes a client sends into lines. A line ends at LF (a CR before it
// is dropped), except inside definite-length block data (#<n><length><bytes>),
// whose bytes may be anything, LF included. A line longer than the limit is
// not kept: it is reported once and skipped to its end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace scpi {

// The server's line limit: room for the longest list a line may carry, 10000
// frequencies as text or as block data.
inline constexpr std::size_t kMaxLineBytes = 262144;

class LineFramer {
public:
    explicit LineFramer(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

    void append(const char* data, std::size_t size);

    struct Line {
        std::string text;      // without its terminator; empty when tooLong
        bool tooLong = false;  // the line passed the limit and was dropped
    };
    // The next whole line, or nothing until more bytes arrive.
    std::optional<Line> next();

    // Bytes held: at most the limit plus what one append brought.
    std::size_t buffered() const { return buffer_.size(); }

private:
    enum class State { Text, Quoted, BlockDigits, BlockLength, BlockBytes };

    // Scans on from scanned_; true when it has found the end of a line there.
    bool findEnd();
    void startLine();

    std::size_t maxLineBytes_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    // The current line is too long: it has been reported and is being skipped.
    bool dropping_ = false;
    State state_ = State::Text;
    char quote_ = 0;
    std::size_t lengthDigits_ = 0;
    std::size_t blockLeft_ = 0;
};

}  // namespace scpi
