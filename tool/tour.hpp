// Route steps the tool makes up itself: the default tour of a board that has
// no script, and the round trip through one subpath that check makes.
#pragma once

#include "board/board_file.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tool {

// The tour: for each router of a driven family, in device order: open it;
// for each of its subpaths, connect it alone and disconnect it; close it.
// A connect selects the [[path]] whose subpaths are exactly those linked
// after it, a disconnect the one of those still linked (no subpaths at
// all, for a router on the primary chain); 0 when the board declares none.
// With one bit per subpath, the value of those subpaths' bits.
// A router that sits behind subpaths of other routers is reached first:
// those routers are opened and those subpaths connected, outermost first,
// and afterwards disconnected and closed again (opened once more before the
// disconnect where an inner open changed the R-variant flag their port
// rule follows, so that the board is left as it was found).
std::vector<vboard::ScriptStep> DefaultTour(const vboard::BoardFile &board);

// The steps that take one subpath (an index into board.hardware.subpaths)
// through open, connect, disconnect and close of its router, reaching the
// router as the tour does.
std::vector<vboard::ScriptStep> SubpathRoundTrip(const vboard::BoardFile &board,
                                                 std::size_t subpath);

// Open and close of one router (an index into board.hardware.taps).
std::vector<vboard::ScriptStep> RouterRoundTrip(const vboard::BoardFile &board, std::size_t tap);

// The value of the [[path]] whose subpaths (indexes into
// board.hardware.subpaths) are exactly `linked`; 0 when none is. `name`
// gets the path's name, or is cleared. A board with one bit per subpath
// has the value of those subpaths' bits, and no name.
std::uint64_t PathValueFor(const vboard::BoardFile &board, const std::set<std::size_t> &linked,
                           std::string &name);

// The taps (indexes into board.hardware.taps) of the routers of a driven
// family, in device order.
std::vector<std::size_t> DrivenRouters(const vboard::BoardFile &board);

} // namespace tool
