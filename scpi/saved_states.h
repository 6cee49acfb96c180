// *SAV and *RCL's store: states 0 to 9 of one board, each the *LRN? line
// that sets it up again, one file each in the user's data folder, so that
// they outlive the server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace scpi {

inline constexpr int kSavedStates = 10;

class SavedStates {
public:
    // States of the board with this serial number in folder/vq5320/scpi/<serial>.
    SavedStates(std::filesystem::path folder, const std::string& serial);

    // The user's data folder: XDG_DATA_HOME, else ~/.local/share; on Windows
    // LOCALAPPDATA. Empty when the environment names none.
    static std::filesystem::path userDataFolder();

    // Throw ScpiError MassStorageError when the file cannot be written or read.
    void save(int number, const std::string& line) const;
    // Nothing when the state was never saved.
    std::optional<std::string> load(int number) const;

private:
    std::filesystem::path fileOf(int number) const;

    std::filesystem::path folder_;
};

}  // namespace scpi
