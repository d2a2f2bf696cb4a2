// The board a session log tells of, its ports fitted to the captures.
#pragma once

#include "board/board_file.hpp"
#include "tool/log_board.hpp"
#include "tool/session_log.hpp"

namespace tool {

// CollectBoard, then the ports adjusted until the simulator of the board
// gives the recorded captures (or no adjustment gets further: the board
// then says so in a note). Throws board::BoardFileError when the loader
// refuses the board, std::invalid_argument when the simulator cannot model
// it.
LoggedBoard RebuildBoard(const SessionLog &log);

// The rebuilt board as the loader reads it.
board::BoardFile RebuiltBoardFile(const LoggedBoard &board, const SessionLog &log);

} // namespace tool
