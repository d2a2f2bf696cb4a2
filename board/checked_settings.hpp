// What the simulator's step checks need to know of a board's configuration:
// the router settings, and each subpath's force, cancel-reset and adaptive
// marks, read from the board as the database serves them.
#pragma once

#include "board/board.hpp"
#include "sim/board_spec.hpp"

namespace board {

// Fills hardware.settings and each subpath's settings from the board.
void ReadCheckedSettings(const Board &board, sim::BoardSpec &hardware);

} // namespace board
