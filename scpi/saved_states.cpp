/*
 * Keeps each numbered state as a one-line text file in a folder of its own for the board. The
 * constructor fixes that folder, fileOf() names the file in it, and save() and load() open the
 * file afresh on each call, so no state is held in memory. An empty folder_ means there is no
 * place to store: save() then throws, while load() finds nothing.
 */
#include "saved_states.h"

#include "scpi_error.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace scpi {

namespace {

// A serial number as a folder name: letters, digits, '-' and '_' only.
std::string folderName(const std::string& serial)
{
    std::string name;
    for (const char c : serial) {
        // Separators and dots are replaced too, so the serial stays one path component: "../x"
        // becomes "___x".
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        name += plain ? c : '_';
    }
    return name.empty() ? std::string("_") : name;
}

}  // namespace

// An empty folder is kept empty, since appending to it would give a path relative to the working
// directory.
SavedStates::SavedStates(std::filesystem::path folder, const std::string& serial)
    : folder_(folder.empty() ? folder : folder / "vq5320" / "scpi" / folderName(serial))
{
}

std::filesystem::path SavedStates::userDataFolder()
{
#ifdef _WIN32
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0') {
        return std::filesystem::path(local);
    }
#else
    // Only an absolute path counts; a relative value is passed over and HOME is tried next.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return std::filesystem::path(data);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
#endif
    return {};
}

std::filesystem::path SavedStates::fileOf(int number) const
{
    return folder_ / ("state" + std::to_string(number) + ".scpi");
}

void SavedStates::save(int number, const std::string& line) const
{
    if (folder_.empty()) {
        throw ScpiError(MassStorageError, "no data folder for the saved states (HOME is not set)");
    }
    std::error_code error;
    // The error is not examined: if the folder is missing, opening the file fails and the check
    // below reports it.
    std::filesystem::create_directories(folder_, error);
    std::ofstream file(fileOf(number), std::ios::binary | std::ios::trunc);
    file << line << '\n';
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, is still
    // seen by the check.
    file.close();
    if (!file) {
        throw ScpiError(MassStorageError, "state " + std::to_string(number) + " cannot be written in " +
                                              printable(folder_.string(), 120));
    }
}

std::optional<std::string> SavedStates::load(int number) const
{
    if (folder_.empty()) {
        return std::nullopt;
    }
    std::ifstream file(fileOf(number), std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        throw ScpiError(MassStorageError, "state " + std::to_string(number) + " cannot be read");
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

}  // namespace scpi
