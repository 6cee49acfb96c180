/*
 * Turns the text of a chip list into ChipSettings in two cuts: commas part the items, then colons
 * part each item's fields. The first three fields are type, description and serial; the rest go
 * one by one to the option readers, which write straight into the settings being built. An item is
 * taken whole or not at all: one bad field drops it and adds a line to the error text, while the
 * other items still count.
 */
#include "chip_list.h"

#include <charconv>
#include <sstream>

namespace ftdichip {

namespace {

// An empty piece between two separators is kept, but nothing after a last separator: "a,,b" gives
// three parts, "a,b," two, and an empty text none.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

bool readType(const std::string& name, ChipType* type)
{
    const struct {
        const char* name;
        ChipType type;
    } types[] = {{"FT232R", ChipType::FT232R}, {"FT2232H", ChipType::FT2232H}, {"FT232H", ChipType::FT232H}};
    for (const auto& known : types) {
        if (name == known.name) {
            *type = known.type;
            return true;
        }
    }
    return false;
}

// "name=N" into count when the option is that name.
bool readCount(const std::string& option, const std::string& name, std::optional<std::size_t>* count)
{
    if (option.rfind(name + "=", 0) != 0) {
        return false;
    }
    const char* first = option.data() + name.size() + 1;
    const char* last = option.data() + option.size();
    std::size_t value = 0;
    const auto [end, failure] = std::from_chars(first, last, value);
    // The whole rest must be digits: "12x" stops before the end, a sign or an overflow fails, and
    // count then keeps its old value. 0 is a valid count.
    if (failure != std::errc() || end != last || first == last) {
        return false;
    }
    *count = value;
    return true;
}

bool readOption(const std::string& option, ChipSettings* settings)
{
    if (option == "sio") {
        settings->serialDriverBound = true;
        return true;
    }
    if (option == "left-in-bitbang") {
        settings->leftInBitBang = true;
        return true;
    }
    if (option == "no-access") {
        settings->faults.noAccess = true;
        return true;
    }
    return readCount(option, "unplug-after", &settings->faults.unplugAfter) ||
           readCount(option, "short-write-at", &settings->faults.shortWriteAt);
}

}  // namespace

std::vector<ChipSettings> parseChipList(const std::string& text, std::string* error)
{
    std::vector<ChipSettings> chips;
    for (const std::string& item : split(text, ',')) {
        const std::vector<std::string> fields = split(item, ':');
        ChipSettings settings;
        bool readable = fields.size() >= 3 && readType(fields[0], &settings.type);
        if (readable) {
            settings.description = fields[1];
            settings.serial = fields[2];
            for (std::size_t i = 3; i < fields.size() && readable; ++i) {
                readable = readOption(fields[i], &settings);
            }
        }
        if (readable) {
            chips.push_back(settings);
        } else {
            *error += "emulated FTDI chips: cannot read \"" + item + "\"\n";
        }
    }
    return chips;
}

}  // namespace ftdichip
