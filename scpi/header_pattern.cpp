/*
 * Parses a written header pattern into a list of nodes once, then walks received headers against
 * that list by recursion. The constructor splits the text at colons and brackets, giving each node
 * its accepted names and whether it may be left out. match() starts the walk at the first node
 * with channel 1, and matchFrom() tries a node's names before trying to skip the node. All
 * branches share one result, and a clean match in it stops those still to come.
 */
#include "header_pattern.h"

#include <algorithm>

namespace scpi {

namespace {

constexpr int kChannels = 2;

bool isShortFormChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

HeaderPattern::HeaderPattern(std::string_view pattern) : text_(pattern)
{
    const auto makeName = [](std::string_view word) {
        Name name;
        if (!word.empty() && word.back() == '#') {
            name.channelSuffix = true;
            word.remove_suffix(1);
        }
        // The leading capitals and digits are the short form: "FREQuency" gives FREQ and
        // FREQUENCY, while "CW" gives CW for both.
        const auto end = std::find_if_not(word.begin(), word.end(), isShortFormChar);
        name.shortForm = std::string(word.begin(), end);
        name.longForm = upperCase(word);
        return name;
    };
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == ':') {
            ++i;
            continue;
        }
        Node node;
        if (pattern[i] == '[') {
            const std::size_t close = pattern.find(']', i);
            std::string_view content = pattern.substr(i + 1, close - i - 1);
            node.optional = true;
            while (!content.empty()) {
                // The last word has no bar after it, so min() turns npos into the rest of the
                // content. "[:CW|:FIXed]" yields two alternatives, CW and FIXed, with their colons
                // dropped.
                const std::size_t bar = std::min(content.find('|'), content.size());
                std::string word;
                for (const char c : content.substr(0, bar)) {
                    if (c != ':') {
                        word += c;
                    }
                }
                node.alternatives.push_back(makeName(word));
                content.remove_prefix(std::min(bar + 1, content.size()));
            }
            i = close + 1;
        } else {
            const std::size_t end = std::min(pattern.find_first_of(":[", i), pattern.size());
            node.alternatives.push_back(makeName(pattern.substr(i, end - i)));
            i = end;
        }
        nodes_.push_back(std::move(node));
    }
}

HeaderMatch HeaderPattern::match(const std::vector<Mnemonic>& path) const
{
    HeaderMatch best;
    matchFrom(path, 0, 0, 1, false, best);
    return best;
}

void HeaderPattern::matchFrom(const std::vector<Mnemonic>& path, std::size_t mnemonic, std::size_t node,
                              int channel, bool badSuffix, HeaderMatch& best) const
{
    if (best.matched()) {
        return;
    }
    if (node == nodes_.size()) {
        if (mnemonic == path.size()) {
            // A bad suffix leaves best unmatched, so the search goes on and a later clean match
            // can replace this error.
            best.error = badSuffix ? int(HeaderSuffixOutOfRange) : 0;
            best.channel = channel;
        }
        return;
    }
    if (mnemonic < path.size()) {
        const Mnemonic& given = path[mnemonic];
        const std::string name = upperCase(given.name);
        for (const Name& candidate : nodes_[node].alternatives) {
            if (name != candidate.shortForm && name != candidate.longForm) {
                continue;
            }
            // Only the channel node takes a suffix, and only 1 or 2.
            bool suffixOk = !given.suffix.has_value();
            int nextChannel = channel;
            if (candidate.channelSuffix) {
                nextChannel = given.suffix.value_or(1);
                // A missing suffix counts as 1. A suffix of 3 is remembered rather than rejected
                // here, so a header that otherwise fits reports its suffix, not an undefined
                // header.
                suffixOk = nextChannel >= 1 && nextChannel <= kChannels;
            }
            matchFrom(path, mnemonic + 1, node + 1, nextChannel, badSuffix || !suffixOk, best);
        }
    }
    if (nodes_[node].optional) {
        // Leaving the node out uses up no mnemonic and keeps the channel. FREQ alone thus fits
        // "[SOURce#:]FREQuency[:CW|:FIXed]" on channel 1 by skipping the first and last nodes.
        matchFrom(path, mnemonic, node + 1, channel, badSuffix, best);
    }
}

}  // namespace scpi
