/*
 * Chooses where board locks and records live, builds the keeper that uses that folder, and ties
 * one board's hold to an object's lifetime. An empty folder from boardKeeperFolder() makes
 * makeBoardKeeper() return null, which BoardHold::take() accepts as nothing to lock.
 */
#include "board_keeping.h"

#include "file_board_keeper.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::filesystem::path boardKeeperFolder()
{
    if (const std::string folder = variable("VQ5320_BOARD_LOCKS"); !folder.empty()) {
        return folder;
    }
    if (variable("VQ5320_USB") == "simulator") {
        // An unset VQ5320_SIM_BOARD reads as empty text and so gives the empty path that turns
        // locking off.
        return variable("VQ5320_SIM_BOARD");
    }
    std::error_code error;
#if defined(_WIN32)
    if (const std::string data = variable("ProgramData"); !data.empty()) {
        return std::filesystem::path(data) / "VQ5320" / "boards";
    }
#else
    if (std::filesystem::is_directory("/run/lock", error)) {
        return "/run/lock/vq5320";
    }
#endif
    return std::filesystem::temp_directory_path(error) / "vq5320-boards";
}

BoardHold::~BoardHold()
{
    if (keeper_ != nullptr) {
        keeper_->release(serial_);
    }
}

bool BoardHold::take(vq5320::BoardKeeper* keeper, const std::string& serial, std::string& refusal)
{
    if (keeper == nullptr) {
        return true;
    }
    // The hold needs only the lock, so the record that comes with it is dropped.
    vq5320::BoardRecord record;
    if (!keeper->take(serial, record, refusal)) {
        return false;
    }
    // Set only after a successful take, so the destructor never releases a board this object was
    // refused. The pointer is not owned: the keeper must outlive the hold.
    keeper_ = keeper;
    serial_ = serial;
    return true;
}

std::unique_ptr<vq5320::BoardKeeper> makeBoardKeeper(std::string_view program)
{
    std::filesystem::path folder = boardKeeperFolder();
    if (folder.empty()) {
        return nullptr;
    }
    return std::make_unique<FileBoardKeeper>(std::move(folder), std::string(program));
}
