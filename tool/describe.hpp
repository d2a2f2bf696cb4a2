// How the tool names what it prints: end states, register kinds, bit
// values, router words; and what it knows of the router families, to
// explain a refusal in the board's own terms.
#pragma once

#include "sim/trace.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// Codes of a scan request: end states (Pause-DR and Pause-IR by way of
// Run-Test/Idle) and register kinds.
inline constexpr std::uint32_t kEndRunTestIdle = 2;
inline constexpr std::uint32_t kEndPauseDr = 5;
inline constexpr std::uint32_t kEndPauseIr = 6;
inline constexpr std::uint32_t kKindInstruction = 1;
inline constexpr std::uint32_t kKindData = 2;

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

bool IsDrivenFamily(std::string_view family);
bool IsPassThroughFamily(std::string_view family);

// The SUBPATH.TYPE keyword a configured text selects, as the component
// matches it (ignoring case; a leading part selects the first keyword it
// begins); "legacy" for an empty (unset) text; nothing when none matches.
std::optional<std::string> SubpathTypeKeyword(std::string_view configured);
inline constexpr const char *kSubpathTypeKeywords =
    "both, dr_only, ir_only, virtual, legacy, debug or test";

// Why a router of `family` refuses to link a subpath of type `type` (a
// keyword) at `address`, e.g. "a linkmux_r router cannot link a debug
// subpath at an address of 16 or more"; nothing when it links it.
std::optional<std::string> PortRuleRefusal(std::string_view family, std::string_view type,
                                           std::uint32_t address);

} // namespace tool
