// A command header as SCPI documents write it, "[SOURce#:]FREQuency[:CW|:FIXed]",
// and the matching of a received header against it: the short form (the
// capitals) or the long form, in any letter case; bracketed nodes may be left
// out; '#' marks the node whose numeric suffix picks the channel, 1 or 2.
#pragma once

#include "message_parser.h"
#include "scpi_error.h"

#include <string>
#include <string_view>
#include <vector>

namespace scpi {

struct HeaderMatch {
    // 0 on a match, else UndefinedHeader or HeaderSuffixOutOfRange.
    int error = UndefinedHeader;
    int channel = 1;

    bool matched() const { return error == 0; }
};

class HeaderPattern {
public:
    explicit HeaderPattern(std::string_view pattern);

    // Matches path (mnemonics only; query and root marks are the caller's).
    HeaderMatch match(const std::vector<Mnemonic>& path) const;

    const std::string& text() const { return text_; }

private:
    struct Name {
        std::string shortForm;  // upper case
        std::string longForm;   // upper case
        bool channelSuffix = false;
    };
    struct Node {
        std::vector<Name> alternatives;
        bool optional = false;
    };

    void matchFrom(const std::vector<Mnemonic>& path, std::size_t mnemonic, std::size_t node, int channel,
                   bool badSuffix, HeaderMatch& best) const;

    std::string text_;
    std::vector<Node> nodes_;
};

}  // namespace scpi
