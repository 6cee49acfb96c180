/*
 * Lets one process at a time hold a board, through a lock file per serial number, and hands on
 * what the board holds through a record file beside it. The first take() locks, writes the
 * holder's note and reads the record; changing() marks the record before the board is altered;
 * giveBack() stores the new record and drops one take, while release() only drops one. The map
 * held_, guarded by mutex_, keeps the lock, take count and latest record of each held serial, so
 * nested takes in one process share one lock.
 */
#include "file_board_keeper.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

using vq5320::BoardRecord;

long long processId()
{
#if defined(_WIN32)
    return _getpid();
#else
    return getpid();
#endif
}

std::string localTimeText(std::time_t when)
{
    std::tm parts{};
#if defined(_WIN32)
    localtime_s(&parts, &when);
#else
    localtime_r(&when, &parts);
#endif
    // The format gives 19 characters for a four-digit year, so 32 bytes leave room for the
    // terminating null.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// The holder's note in its lock file: "program pid seconds-since-1970".
std::string holderNote(const std::string& program)
{
    return program + ' ' + std::to_string(processId()) + ' ' + std::to_string(std::time(nullptr)) + '\n';
}

// Splits the note at white space, so the program's name must be a single word: "server 412 1000"
// names server and process 412, with 1000 turned into local time. A note without all three fields
// gives the general sentence.
std::string holderSentence(const std::string& note)
{
    std::istringstream fields(note);
    std::string program;
    long long pid = 0;
    long long since = 0;
    if (!(fields >> program >> pid >> since)) {
        // Taken a moment ago, its holder not yet written down.
        return "another program holds it";
    }
    return program + " (process " + std::to_string(pid) + ") has held it since " +
           localTimeText(std::time_t(since));
}

constexpr const char* kRecordHeading = "VQ5320 board record 1";

}  // namespace

std::string boardRecordText(const std::string& serial, const BoardRecord& record, bool changing)
{
    std::ostringstream text;
    text << kRecordHeading << '\n' << "serial " << serial << '\n' << "state ";
    if (changing) {
        text << "changing";
    } else {
        // Only Known has a word of its own here: a Missing record is also written as "unknown".
        text << (record.state == BoardRecord::State::Known ? "known" : "unknown");
    }
    char line[128];
    // Any nonzero refIsExternal is written as 1, because parseBoardRecord() accepts only 0 or 1.
    std::snprintf(line, sizeof line, "\npins %02X\nreference %d\n", unsigned(record.portByte),
                  int(record.refIsExternal != 0));
    text << line;
    // Channels count from 1, and the channel number is used directly as the index into words.
    for (int channel = 1; channel <= vq5320::kChannels; ++channel) {
        text << "ch" << channel;
        for (const std::uint32_t word : record.words[std::size_t(channel)]) {
            std::snprintf(line, sizeof line, " %08X", unsigned(word));
            text << line;
        }
        text << '\n';
    }
    text << "end\n";
    return text.str();
}

// Reads the fields in the exact order boardRecordText() writes them and returns unknown at the
// first mismatch, so a partly filled record never reaches the caller. The closing "end" is what
// proves the text complete.
BoardRecord parseBoardRecord(const std::string& text)
{
    BoardRecord unknown;
    unknown.state = BoardRecord::State::Unknown;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kRecordHeading) {
        return unknown;
    }
    BoardRecord record;
    std::string word;
    std::string state;
    unsigned pins = 0;
    int reference = 0;
    // getline takes the serial line whole, so a serial with spaces cannot upset the word-by-word
    // reads after it; its value is not compared. std::hex stays set on the stream until std::dec
    // undoes it: "pins 1F" gives 31, and the reference after it is read as decimal again.
    if (!std::getline(lines, line) || line.rfind("serial ", 0) != 0 || !(lines >> word >> state) ||
        word != "state" || !(lines >> word >> std::hex >> pins >> std::dec) || word != "pins" || pins > 0xFF ||
        !(lines >> word >> reference) || word != "reference" || (reference != 0 && reference != 1)) {
        return unknown;
    }
    for (int channel = 1; channel <= vq5320::kChannels; ++channel) {
        if (!(lines >> word) || word != "ch" + std::to_string(channel)) {
            return unknown;
        }
        for (std::uint32_t& value : record.words[std::size_t(channel)]) {
            unsigned long parsed = 0;
            // Where unsigned long has 64 bits, a nine-digit value such as 100000000 parses without
            // error, and the cast would turn it into 0; the range check refuses it first.
            if (!(lines >> std::hex >> parsed >> std::dec) || parsed > 0xFFFFFFFFUL) {
                return unknown;
            }
            value = std::uint32_t(parsed);
        }
    }
    if (!(lines >> word) || word != "end") {
        return unknown;
    }
    // "changing": the program that was changing the board ended before it
    // said what it left there.
    if (state != "known") {
        return unknown;
    }
    record.state = BoardRecord::State::Known;
    record.portByte = std::uint8_t(pins);
    record.refIsExternal = reference;
    return record;
}

FileBoardKeeper::FileBoardKeeper(std::filesystem::path folder, std::string program)
    : folder_(std::move(folder)), program_(std::move(program))
{
}

// Escapes '/', '.' and '%' too: "A/1" becomes "A%2F1". Escaping the percent sign keeps a serial
// that already contains "%2F" apart from one with a real slash.
std::string FileBoardKeeper::fileStem(const std::string& serial)
{
    if (serial.empty()) {
        return "no-serial";
    }
    std::string stem;
    for (const char c : serial) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            stem += c;
        } else {
            char escaped[4];
            // Through unsigned char a byte such as 0xE9 prints as E9; a negative char would widen
            // to FFFFFFE9 and not fit the four bytes.
            std::snprintf(escaped, sizeof escaped, "%%%02X", unsigned(static_cast<unsigned char>(c)));
            stem += escaped;
        }
    }
    return stem;
}

std::filesystem::path FileBoardKeeper::lockPath(const std::string& serial) const
{
    return folder_ / (fileStem(serial) + ".lock");
}

std::filesystem::path FileBoardKeeper::recordPath(const std::string& serial) const
{
    return folder_ / (fileStem(serial) + ".record");
}

bool FileBoardKeeper::take(const std::string& serial, BoardRecord& record, std::string& refusal)
{
    const std::lock_guard guard(mutex_);
    // This process already has the lock, so a nested take only raises the count and returns the
    // record in memory, without touching the files. Every successful take needs its own giveBack()
    // or release().
    if (const auto found = held_.find(serial); found != held_.end()) {
        ++found->second->takes;
        record = found->second->record;
        return true;
    }
    std::error_code error;
    const std::filesystem::file_status folder = std::filesystem::status(folder_, error);
    if (!std::filesystem::is_directory(folder)) {
        std::filesystem::create_directories(folder_, error);
#if !defined(_WIN32)
        // Every user's programs share the folder. Sticky, as /tmp is, so
        // that no user can remove or replace another's lock or record; the
        // records are rewritten in place instead (writeRecord).
        std::filesystem::permissions(folder_, std::filesystem::perms::all | std::filesystem::perms::sticky_bit,
                                     std::filesystem::perm_options::replace, error);
#endif
    }
#if !defined(_WIN32)
    // A folder every user may write that is not sticky (made so by hand, or
    // by someone else first) would let anyone remove the lock another holds.
    else if ((folder.permissions() & std::filesystem::perms::others_write) != std::filesystem::perms::none &&
             (folder.permissions() & std::filesystem::perms::sticky_bit) == std::filesystem::perms::none) {
        refusal = "its lock cannot be taken (" + folder_.string() + ": every user may write there, and it is not sticky)";
        return false;
    }
#endif
    // Stays local until the lock is taken; the refusals below destroy it and leave held_
    // unchanged.
    auto held = std::make_unique<Held>();
    std::string failure;
    switch (held->lock.tryLock(lockPath(serial).string(), &failure)) {
    case os::FileLock::Outcome::Locked:
        break;
    case os::FileLock::Outcome::Busy:
        refusal = holderSentence(os::FileLock::readText(lockPath(serial).string()));
        return false;
    case os::FileLock::Outcome::Failed:
        refusal = "its lock cannot be taken (" + failure + ")";
        return false;
    }
    // Written only once the lock is held, so a refused program never overwrites the holder's note.
    held->lock.replaceText(holderNote(program_));
    const std::string text = os::FileLock::readText(recordPath(serial).string());
    if (!text.empty()) {
        // Read under the lock, so no other keeper is rewriting the record meanwhile. Empty text
        // has two meanings: an existing file with nothing readable makes the board Unknown, while
        // no file leaves the default record.
        held->record = parseBoardRecord(text);
    } else if (std::filesystem::exists(recordPath(serial), error)) {
        held->record.state = BoardRecord::State::Unknown;
    }
    held->takes = 1;
    record = held->record;
    held_[serial] = std::move(held);
    return true;
}

void FileBoardKeeper::changing(const std::string& serial)
{
    const std::lock_guard guard(mutex_);
    const auto found = held_.find(serial);
    // Only the first call after a take or giveBack() writes the mark; later ones return at once,
    // so this can be called before each change at little cost.
    if (found == held_.end() || found->second->changing) {
        return;
    }
    found->second->changing = true;
    writeRecord(serial, found->second->record, true);
}

void FileBoardKeeper::giveBack(const std::string& serial, const BoardRecord& record)
{
    const std::lock_guard guard(mutex_);
    const auto found = held_.find(serial);
    if (found == held_.end()) {
        return;
    }
    Held& held = *found->second;
    held.record = record;
    // A Missing record is written only if changing() has marked the file, to replace that mark;
    // otherwise there is nothing worth storing. The write comes before the count drops, while the
    // lock is still held.
    if (held.changing || record.state != BoardRecord::State::Missing) {
        writeRecord(serial, record, false);
        held.changing = false;
    }
    // With two takes open, the first giveBack() leaves 1 and keeps the lock; the second reaches 0
    // and erases the entry, destroying its lock object.
    if (--held.takes == 0) {
        held_.erase(found);
    }
}

// Drops one take and leaves the record as it is, for holders that have nothing new to say about
// the board.
void FileBoardKeeper::release(const std::string& serial)
{
    const std::lock_guard guard(mutex_);
    const auto found = held_.find(serial);
    if (found != held_.end() && --found->second->takes == 0) {
        held_.erase(found);
    }
}

// Rewritten in place by the lock's holder, the only writer, in every user's
// turn (a sticky folder lets no user replace another's file). A record cut
// short by a crash is no whole record and reads as Unknown.
bool FileBoardKeeper::writeRecord(const std::string& serial, const BoardRecord& record, bool changing)
{
    std::string failure;
    return os::FileLock::writeText(recordPath(serial).string(), boardRecordText(serial, record, changing), &failure);
}
