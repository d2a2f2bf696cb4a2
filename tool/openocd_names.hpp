// How the board's TAPs are named and ordered for OpenOCD: one Tcl word per
// TAP, unique whatever the board calls them, and the order in which OpenOCD
// declares them (every subpath linked, TDO side first).
#pragma once

#include "sim/board_spec.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tool {

// One name per TAP of spec.taps, at the same index: letters, digits and '_'
// only, not starting with a digit, and no two alike. A board name that is
// already such a word keeps itself; any other becomes its letters, digits and
// '_' with a number appended until it is unique ("r-0" and "r.0" beside
// "r_0" become "r_0_2" and "r_0_3").
std::vector<std::string> OpenocdTapNames(const sim::BoardSpec &spec);

// OpenOCD's name of a TAP: "r0.tap".
std::string OpenocdDottedName(const std::string &tapName);

// The TAPs (indexes into spec.taps) as OpenOCD declares them: the chain with
// every subpath linked, TDO side first. Throws std::invalid_argument when the
// simulator cannot model the board.
std::vector<std::size_t> OpenocdDeclarationOrder(const sim::BoardSpec &spec);

// By TAP: whether it sits on the primary chain (OpenOCD enables it at start)
// or behind a router's subpath (declared -disable).
std::vector<bool> OnPrimaryChain(const sim::BoardSpec &spec);

} // namespace tool
