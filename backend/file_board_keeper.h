// The board keeper every program of the project uses: one lock file per board
// (by serial number) in a folder shared by all programs, and beside it the
// record of what the board holds. The system lets go of a lock when its
// holder ends, however it ends, so no stale file ever keeps a board.
#pragma once

#include "board_keeper.h"
#include "file_lock.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class FileBoardKeeper : public vq5320::BoardKeeper {
public:
    // folder: where the locks and records live (made when missing); program:
    // the name the holder's note gives, with this process's id.
    FileBoardKeeper(std::filesystem::path folder, std::string program);

    bool take(const std::string& serial, vq5320::BoardRecord& record, std::string& refusal) override;
    void changing(const std::string& serial) override;
    void giveBack(const std::string& serial, const vq5320::BoardRecord& record) override;
    void release(const std::string& serial) override;

    const std::filesystem::path& folder() const { return folder_; }

    // The file names a serial number gives: letters, digits, '-' and '_' as
    // they are, any other byte as %XX, so that a serial read from a USB
    // device never names a path of its own choosing.
    static std::string fileStem(const std::string& serial);

private:
    struct Held {
        os::FileLock lock;
        int takes = 0;
        bool changing = false;
        vq5320::BoardRecord record;
    };

    std::filesystem::path lockPath(const std::string& serial) const;
    std::filesystem::path recordPath(const std::string& serial) const;
    bool writeRecord(const std::string& serial, const vq5320::BoardRecord& record, bool changing);

    std::filesystem::path folder_;
    std::string program_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Held>> held_;
};

// The record's text and back: what giveBack writes and take reads. A text
// that is not a whole record reads as Unknown: one cut short by a crash
// while it was rewritten, or anything else a shared folder may hold.
std::string boardRecordText(const std::string& serial, const vq5320::BoardRecord& record, bool changing);
vq5320::BoardRecord parseBoardRecord(const std::string& text);
