// What the simulator's model of the router families tells the rest of the
// wings: the board loader and the tool ask here instead of keeping tables
// of their own. Every answer is read from the model's family table and its
// port rules (sim/routers.hpp), so a family added there is known here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The keywords of the modelled router families, in the model's order.
std::vector<std::string_view> RouterFamilyKeywords();

// Whether the component drives routers of this family (ignoring case):
// every family the simulator models.
bool IsDrivenFamily(std::string_view family);

// The family keywords the component passes through: their devices are
// plain TAPs of the chain, never driven.
std::span<const std::string_view> PassedThroughFamilyKeywords();

// A driven family's instruction length; nothing for any other keyword.
std::optional<std::uint32_t> RouterIrLength(std::string_view family);

// The SUBPATH.TYPE keywords, in the order a leading part is matched.
std::span<const std::string_view> SubpathTypeKeywords();

// The SUBPATH.TYPE keyword a configured text selects (ignoring case; a
// leading part selects the first keyword it begins); "legacy" for an empty
// text; nothing when none matches.
std::optional<std::string_view> SubpathTypeKeyword(std::string_view configured);

// The R-variant flag an open of a router of `family` writes on its handle;
// nothing for a family whose open leaves the flag as it was.
std::optional<bool> RVariantFlagAfterOpen(std::string_view family);

// Whether the family places its ports by the handle's R-variant flag (the
// last open on the handle) rather than by its own variant.
bool PortRuleFollowsFlag(std::string_view family);

// Why a router of `family` cannot link a subpath of type `type` (a
// keyword) at `address`, in words: "a linkmux_r router cannot link a debug
// subpath at an address of 16 or more"; nothing when it can, and for a type
// that names no keyword (the handle's creation refuses that). A family
// whose port rule follows the flag uses `rVariantFlag` when given, else the
// flag its own open writes.
std::optional<std::string> PortRuleRefusal(std::string_view family, std::string_view type,
                                           std::uint32_t address,
                                           std::optional<bool> rVariantFlag = std::nullopt);

} // namespace sim
