#include "line_framer.h"

#include <algorithm>
#include <utility>

namespace scpi {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What may follow a block in a line: its end, a unit's end, another parameter, white space.
bool mayFollowData(char c) { return c == '\n' || c == '\r' || c == ';' || c == ',' || c == ' ' || c == '\t'; }

}  // namespace

void LineFramer::append(const char* data, std::size_t size)
{
    if (begin_ > 0 && begin_ >= buffer_.size() / 2) {
        buffer_.erase(0, begin_);
        begin_ = 0;
    }
    buffer_.append(data, size);
}

void LineFramer::consume(std::size_t size)
{
    begin_ += size;
    if (begin_ >= buffer_.size()) {
        buffer_.clear();
        begin_ = 0;
    }
}

void LineFramer::startLine()
{
    state_ = State::Text;
    dropping_ = false;
}

bool LineFramer::findEnd()
{
    const std::string_view bytes = pending();
    while (scanned_ < bytes.size()) {
        if (state_ == State::BlockBytes) {
            const std::size_t skip = std::min(blockLeft_, bytes.size() - scanned_);
            scanned_ += skip;
            blockLeft_ -= skip;
            if (blockLeft_ == 0) {
                state_ = State::AfterBlock;
            }
            continue;
        }
        const char c = bytes[scanned_];
        if (state_ == State::AfterBlock) {
            state_ = State::Text;
            if (!mayFollowData(c) && !dropping_) {
                const std::size_t end = bytes.find('\n', blockStart_);
                if (end < scanned_) {
                    scanned_ = end;
                    return true;
                }
            }
        }
        if (c == '\n') {
            return true;
        }
        ++scanned_;
        switch (state_) {
        case State::Text:
            if (c == '"' || c == '\'') {
                state_ = State::Quoted;
                quote_ = c;
            } else if (c == '#') {
                state_ = State::BlockDigits;
            }
            break;
        case State::Quoted:
            // A doubled quote inside a string reads as leaving and entering it again.
            if (c == quote_) {
                state_ = State::Text;
            }
            break;
        case State::BlockDigits:
            // #0 (indefinite) and #H, #B, #Q numbers are no definite block:
            // the parser says what is wrong with them.
            if (isDigit(c) && c != '0') {
                lengthDigits_ = std::size_t(c - '0');
                blockLeft_ = 0;
                state_ = State::BlockLength;
            } else {
                state_ = State::Text;
                --scanned_;
            }
            break;
        case State::BlockLength:
            if (!isDigit(c)) {
                state_ = State::Text;
                --scanned_;
                break;
            }
            blockLeft_ = blockLeft_ * 10 + std::size_t(c - '0');
            if (--lengthDigits_ == 0) {
                if (scanned_ + blockLeft_ > maxLineBytes_) {
                    // No line can hold it: refused now, not after waiting
                    // for bytes that may never come.
                    state_ = State::Skip;
                    if (!dropping_) {
                        refusedBlock_ = blockLeft_;
                        return false;
                    }
                    break;
                }
                blockStart_ = scanned_;
                state_ = blockLeft_ > 0 ? State::BlockBytes : State::Text;
            }
            break;
        case State::BlockBytes:
        case State::AfterBlock:
        case State::Skip:
            break;
        }
    }
    return false;
}

std::optional<LineFramer::Line> LineFramer::next()
{
    while (true) {
        const bool ended = findEnd();
        if (refusedBlock_ != 0) {
            Line refused{{}, false, std::exchange(refusedBlock_, 0)};
            consume(scanned_);
            scanned_ = 0;
            dropping_ = true;
            return refused;
        }
        // One byte more than the limit may still be the CR of a CR LF.
        if (!ended && scanned_ <= maxLineBytes_ + 1) {
            return std::nullopt;
        }
        if (!ended || scanned_ > maxLineBytes_ + 1 || dropping_) {
            // Too long: keep nothing of it but the scanning state.
            const bool reported = dropping_;
            consume(scanned_);
            scanned_ = 0;
            dropping_ = true;
            if (!ended) {
                return reported ? std::nullopt : std::optional<Line>(Line{{}, true});
            }
            consume(1);
            startLine();
            if (!reported) {
                return Line{{}, true};
            }
            continue;
        }
        Line line{std::string(pending().substr(0, scanned_)), false};
        consume(scanned_ + 1);
        scanned_ = 0;
        startLine();
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
        }
        if (line.text.size() > maxLineBytes_) {
            return Line{{}, true};
        }
        return line;
    }
}

}  // namespace scpi
