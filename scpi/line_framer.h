// Cuts the bytes a client sends into lines. A line ends at LF (a CR before it
// is dropped), except inside definite-length block data (#<n><length><bytes>),
// whose bytes may be anything, LF included. A line longer than the limit is
// not kept: it is reported once and skipped to its end. A block whose length
// cannot fit the limit is refused as soon as its header is read, and the rest
// of its line skipped as plain text to the next LF. A block whose end is not
// followed by what may follow data (a lying length) ends its line at the
// first LF of its bytes, so that the lines after it are not swallowed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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
        // Not zero: a block of this many bytes that no line can hold was
        // refused, and its line is being dropped.
        std::size_t refusedBlock = 0;
    };
    // The next whole line, or nothing until more bytes arrive.
    std::optional<Line> next();

    // Bytes held: at most the limit plus what one append brought.
    std::size_t buffered() const { return buffer_.size() - begin_; }

private:
    // AfterBlock: the first byte after a block's bytes; Skip: the rest of a
    // refused line, nothing in it read as a string or a block.
    enum class State { Text, Quoted, BlockDigits, BlockLength, BlockBytes, AfterBlock, Skip };

    // Scans on from scanned_; true when it has found the end of a line there.
    bool findEnd();
    void startLine();
    // The bytes not yet taken, which scanned_ and blockStart_ count from.
    std::string_view pending() const { return std::string_view(buffer_).substr(begin_); }
    // Takes size bytes off the front. The buffer moves up only at the next
    // append, and only once half of it is taken, so that many short lines
    // in one buffer cost no copy of the rest each.
    void consume(std::size_t size);

    std::size_t maxLineBytes_;
    std::string buffer_;
    std::size_t begin_ = 0;
    std::size_t scanned_ = 0;
    // The current line is too long: it has been reported and is being skipped.
    bool dropping_ = false;
    State state_ = State::Text;
    char quote_ = 0;
    std::size_t lengthDigits_ = 0;
    std::size_t blockLeft_ = 0;
    // Where the bytes of the last block began.
    std::size_t blockStart_ = 0;
    // A block that cannot fit, not yet reported: its length.
    std::size_t refusedBlock_ = 0;
};

}  // namespace scpi
