// How the tool names what it prints: end states, register kinds, bit
// values, router words; and a refusal in the board's own terms, from what
// the simulator knows of the router families (sim/families.hpp).
#pragma once

#include "sim/board_spec.hpp"
#include "sim/trace.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// A text of the board file (its name, its description) as a terminal may
// show it: control characters (C0, DEL and the C1 ones, U+0080..U+009F)
// become \xNN, so that a text cannot move the cursor or clear the screen,
// and a line break no longer breaks the line.
std::string TerminalSafe(std::string_view text);

// End-state codes of a scan request: 2 Run-Test/Idle, 5 Pause-DR and 6
// Pause-IR; any other as "code N".
std::string EndStateName(std::uint32_t code);
// Register kinds of a scan request: 1 "IR", 2 "DR"; any other as "kind N".
std::string RegisterKindName(std::uint32_t kind);

// A value of `bitCount` bits, most significant digit first, as many hex
// digits as the bits need: 24 bits print as 0x81A5C3.
std::string BitsHex(const std::vector<std::uint32_t> &words, std::uint32_t bitCount);
std::string OnesHex(std::uint32_t bitCount);
// The bits a scan shifted out: its words, or all ones for a fill.
std::string ScanOutHex(const sim::TraceEvent &scan);
// A router word's DATA field: 16 bits in 24-bit words, 24 bits in 32-bit ones.
std::string DataHex(std::uint32_t data, std::uint32_t wordBits);
// "W=1 BLOCK=0 PORT=1 DATA=0x001000 router control: clock"
std::string WordText(const sim::DecodedWord &word, std::uint32_t wordBits);

// The SUBPATH.TYPE keywords as a message lists them: "both, dr_only, ...,
// debug or test".
std::string SubpathTypeList();
// Items as prose: "a, b and c" (or with "or" for `lastJoin` " or ").
std::string ListedText(std::span<const std::string_view> items, const char *lastJoin = " and ");
std::string ListedText(const std::vector<std::string> &items, const char *lastJoin = " and ");

// The R-variant flag of a handle as the tool follows it from the steps: 0
// when the handle is created, then what the last open of a driven family
// wrote.
struct RVariantFlag {
  bool value = false;
  std::string since; // "the open of r1 (line 30)"; empty: since the creation
};

// The subpaths of the board with these item ids, in the ids' order; ids of
// no subpath are left out.
std::vector<const sim::SubpathSpec *> SubpathsWithIds(const sim::BoardSpec &board,
                                                      const std::vector<std::uint32_t> &ids);

// Why a connect or disconnect of `subpaths` on a router of `family` gives
// -496 on a handle whose flag is `flag`, in the board's terms; where the
// flag is not the one the family's own open writes, it says so: "subpath
// 'dbg20' is a debug subpath at address 20, which a linkmux_s router links
// only while the handle's R-variant flag is 0; the R-variant flag is 1
// since the open of r1 (line 30)". Nothing when every subpath can be
// linked.
std::optional<std::string> LinkRefusal(std::string_view family,
                                       const std::vector<const sim::SubpathSpec *> &subpaths,
                                       const RVariantFlag &flag);

} // namespace tool
