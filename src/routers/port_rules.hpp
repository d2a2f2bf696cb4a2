// Port rules of the 32-bit routers: where the port control register of a
// subpath lies (BLOCK and PORT of its router words), derived from the
// subpath's type and address, and whether the driver waits for the port.
//
// A rule is a table read from the top: the first row whose type, address
// range and router variant match decides. A row may place the port in a
// block (PORT = address modulo 16), place it at BLOCK 0, PORT 0 whatever the
// address, or refuse the subpath. A subpath that no row matches is refused.
#pragma once

#include "config/item_records.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <span>

namespace pyrtessel {

// Which value of the handle's R-variant flag a row holds for.
enum class RouterVariant : std::uint8_t {
  Any,      // both flag values
  RVariant, // flag 1: linkmux_r, linkmux_r_lite
  SVariant, // flag 0: linkmux_s, linkmux_s_lite
};

enum class PortPlacement : std::uint8_t {
  InBlock,     // BLOCK of the row, PORT the address modulo 16
  FixedAtZero, // BLOCK 0, PORT 0 whatever the address
  Refused,     // the router cannot link this subpath: -496
};

struct PortRuleRow {
  SubpathType type;
  std::uint32_t firstAddress;
  std::uint32_t lastAddress;
  RouterVariant variant;
  PortPlacement placement;
  std::uint32_t block; // InBlock only
  bool awaitsReady;    // the driver polls this port (unless polling is skipped)
};

using PortRule = std::span<const PortRuleRow>;

// The rule of linkmux_r and linkmux_s, also used by their lite forms.
extern const PortRule kLinkmuxRPortRule;
// The rule of linkmux_t, which has no router variants.
extern const PortRule kLinkmuxTPortRule;

// Where a subpath's port control register lies.
struct PortPlace {
  std::uint32_t field; // BLOCK and PORT as they stand in a 32-bit router word
  bool awaitsReady;
};

// Looks the subpath up in `rule`. Returns 0 and fills `place`, or -496
// (RCX_E_SUBPATH_TYPE) when the rule refuses the subpath.
std::int32_t FindPortPlace(PortRule rule, std::uint8_t rVariant, std::uint32_t type,
                           std::uint32_t address, PortPlace *place);

// A rule read once, at compile time, for every R-variant flag value, type
// and address class, so that a route operation finds what it decides by
// index. Every row's address range starts at 0 or 16 and ends at 15, 31 or
// the largest address, so addresses 0 to 31 each have a class of their own
// and every higher address shares the last one.
inline constexpr std::uint32_t kPortRuleVariants = 2; // the R-variant flag 0 or 1
inline constexpr std::uint32_t kPortRuleTypes = kTypeTest + 1;
inline constexpr std::uint32_t kPortRuleLowAddresses = 32; // addresses with a class of their own
inline constexpr std::uint32_t kPortRuleAddressClasses = kPortRuleLowAddresses + 1;

// What a rule decides for one type, address class and flag value, in one
// eight-byte entry.
struct DirectPortPlace {
  std::uint32_t field;      // BLOCK and PORT, when not refused
  std::uint8_t refused;     // 1: the rule refuses the subpath (RCX_E_SUBPATH_TYPE)
  std::uint8_t awaitsReady; // when not refused
};

static_assert(sizeof(DirectPortPlace) == 8);

// A type and address class in one number, the key a subpath's record
// keeps so that a route operation finds its entry with one load. A type no
// rule knows has the key kNoPortRuleKey, which every rule refuses.
inline constexpr std::uint32_t kPortRuleKeys = kPortRuleTypes * kPortRuleAddressClasses;
inline constexpr std::uint32_t kNoPortRuleKey = kPortRuleKeys;

constexpr std::uint32_t PortRuleKey(std::uint32_t type, std::uint32_t address) {
  if (type >= kPortRuleTypes) return kNoPortRuleKey;
  const std::uint32_t addressClass =
      address < kPortRuleLowAddresses ? address : kPortRuleLowAddresses;
  return type * kPortRuleAddressClasses + addressClass;
}

// Indexed by key, then flag value.
struct DirectPortRule {
  DirectPortPlace entry[kPortRuleKeys][kPortRuleVariants];
};

// kLinkmuxRPortRule and kLinkmuxTPortRule, indexed.
extern const DirectPortRule kLinkmuxRDirectRule;
extern const DirectPortRule kLinkmuxTDirectRule;

// What an indexed rule decides for the subpath of `key`.
inline std::int32_t FindKeyedPortPlace(const DirectPortRule &rule, std::uint8_t rVariant,
                                       std::uint32_t key, PortPlace *place) {
  if (key >= kPortRuleKeys) return RCX_E_SUBPATH_TYPE;
  const DirectPortPlace &entry = rule.entry[key][rVariant != 0 ? 1 : 0];
  if (entry.refused != 0) return RCX_E_SUBPATH_TYPE;
  *place = {entry.field, entry.awaitsReady != 0};
  return RCX_OK;
}

// FindPortPlace over an indexed rule: the same answers.
inline std::int32_t FindDirectPortPlace(const DirectPortRule &rule, std::uint8_t rVariant,
                                        std::uint32_t type, std::uint32_t address,
                                        PortPlace *place) {
  return FindKeyedPortPlace(rule, rVariant, PortRuleKey(type, address), place);
}

} // namespace pyrtessel
