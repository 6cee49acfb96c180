// The board keeper of a program run, as the back end and the environment
// choose it.
#pragma once

#include "board_keeper.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// Where the boards' locks and records live: VQ5320_BOARD_LOCKS when set;
// with the simulator, the shared board's folder (VQ5320_SIM_BOARD); else
// /run/lock/vq5320 on Linux (the temporary folder's vq5320-boards where
// /run/lock is missing) and %ProgramData%\VQ5320\boards on Windows. Empty for
// the simulator without a shared board: each run then has a board of its own,
// which no other program can reach.
std::filesystem::path boardKeeperFolder();

// A program's hold on one board beyond its single actions, for as long as
// the object lives: the server holds its board for as long as it serves it.
class BoardHold {
public:
    BoardHold() = default;
    ~BoardHold();
    BoardHold(const BoardHold&) = delete;
    BoardHold& operator=(const BoardHold&) = delete;

    // True when the board is held (always, without a keeper); otherwise
    // refusal says who holds it, or why it cannot be taken.
    bool take(vq5320::BoardKeeper* keeper, const std::string& serial, std::string& refusal);

private:
    vq5320::BoardKeeper* keeper_ = nullptr;
    std::string serial_;
};

// The keeper for program (its name goes into the holder's note), or none
// when boardKeeperFolder() is empty.
std::unique_ptr<vq5320::BoardKeeper> makeBoardKeeper(std::string_view program);
