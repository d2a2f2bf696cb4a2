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
#include "handle/handle.hpp"
#include "routers/router_word.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <span>

namespace pyrtessel {

// Which values of the handle's R-variant flag a row holds for.
enum class RowVariants : std::uint8_t {
  Any,      // both
  RVariant, // linkmux_r, linkmux_r_lite opened last
  SVariant, // any other driven family opened last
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
  RowVariants variants;
  PortPlacement placement;
  std::uint32_t block; // InBlock only
  bool awaitsReady;    // the driver polls this port (unless polling is skipped)
};

using PortRule = std::span<const PortRuleRow>;

namespace detail {

inline constexpr std::uint32_t kAnyAddress = 0xFFFFFFFFu;
inline constexpr RowVariants kAny = RowVariants::Any;
inline constexpr PortPlacement kInBlock = PortPlacement::InBlock;
inline constexpr PortPlacement kAtZero = PortPlacement::FixedAtZero;
inline constexpr PortPlacement kRefused = PortPlacement::Refused;
inline constexpr bool kWaits = true;
inline constexpr bool kNoWait = false;

// linkmux_r / linkmux_s. Ports behind BLOCK 2 and 3 (high "both"/"legacy"
// addresses and every debug port) are the ones that report ready. Debug
// ports 16 to 31 exist only on linkmux_s.
inline constexpr PortRuleRow kLinkmuxRRows[] = {
    // type        first last         variants               placement block ready
    {kTypeBoth, 0, 15, kAny, kInBlock, 1, kNoWait},
    {kTypeLegacy, 0, 15, kAny, kInBlock, 1, kNoWait},
    {kTypeBoth, 16, 31, kAny, kInBlock, 2, kWaits},
    {kTypeLegacy, 16, 31, kAny, kInBlock, 2, kWaits},
    {kTypeDebug, 0, 15, kAny, kInBlock, 2, kWaits},
    {kTypeDebug, 16, 31, RowVariants::RVariant, kRefused, 0, kNoWait},
    {kTypeDebug, 16, 31, RowVariants::SVariant, kInBlock, 3, kWaits},
    {kTypeTest, 0, 15, kAny, kInBlock, 1, kNoWait},
    {kTypeDrOnly, 0, kAnyAddress, kAny, kAtZero, 0, kNoWait},
    {kTypeIrOnly, 0, kAnyAddress, kAny, kAtZero, 0, kNoWait},
    {kTypeVirtual, 0, kAnyAddress, kAny, kAtZero, 0, kNoWait},
};

// linkmux_t. Only debug ports report ready; test ports 0 to 15 lie in
// BLOCK 4, test ports 16 to 31 share BLOCK 3 with the other high ports.
inline constexpr PortRuleRow kLinkmuxTRows[] = {
    // type        first last         variants placement block ready
    {kTypeBoth, 0, 15, kAny, kInBlock, 2, kNoWait},
    {kTypeBoth, 16, 31, kAny, kInBlock, 3, kNoWait},
    {kTypeLegacy, 0, 15, kAny, kInBlock, 2, kNoWait},
    {kTypeLegacy, 16, 31, kAny, kInBlock, 3, kNoWait},
    {kTypeDebug, 0, 15, kAny, kInBlock, 2, kWaits},
    {kTypeDebug, 16, 31, kAny, kInBlock, 3, kWaits},
    {kTypeTest, 0, 15, kAny, kInBlock, 4, kNoWait},
    {kTypeTest, 16, 31, kAny, kInBlock, 3, kNoWait},
    {kTypeDrOnly, 0, kAnyAddress, kAny, kRefused, 0, kNoWait},
    {kTypeIrOnly, 0, kAnyAddress, kAny, kRefused, 0, kNoWait},
    {kTypeVirtual, 0, kAnyAddress, kAny, kRefused, 0, kNoWait},
};

constexpr bool VariantMatches(RowVariants variants, RouterVariant variant) {
  switch (variants) {
  case RowVariants::Any:
    return true;
  case RowVariants::RVariant:
    return variant == RouterVariant::RVariant;
  case RowVariants::SVariant:
    return variant == RouterVariant::SVariant;
  }
  return false;
}

constexpr bool RowMatches(const PortRuleRow &row, RouterVariant variant, std::uint32_t type,
                          std::uint32_t address) {
  return row.type == type && address >= row.firstAddress && address <= row.lastAddress &&
         VariantMatches(row.variants, variant);
}

} // namespace detail

// The rule of linkmux_r and linkmux_s, also used by their lite forms.
inline constexpr PortRule kLinkmuxRPortRule{detail::kLinkmuxRRows};
// The rule of linkmux_t, which has no router variants.
inline constexpr PortRule kLinkmuxTPortRule{detail::kLinkmuxTRows};

// Where a subpath's port control register lies.
struct PortPlace {
  std::uint32_t field; // BLOCK and PORT as they stand in a 32-bit router word
  bool awaitsReady;
};

// Looks the subpath up in `rule`. Returns 0 and fills `place`, or -496
// (RCX_E_SUBPATH_TYPE) when the rule refuses the subpath; a refusal leaves
// `place` as it was.
constexpr std::int32_t FindPortPlace(PortRule rule, RouterVariant variant, std::uint32_t type,
                                     std::uint32_t address, PortPlace *place) {
  if (place == nullptr) return RCX_E_ARGUMENT;
  for (const PortRuleRow &row : rule) {
    if (!detail::RowMatches(row, variant, type, address)) continue;
    switch (row.placement) {
    case PortPlacement::InBlock:
      *place = {kWord32.address(row.block, address % kPortsPerBlock), row.awaitsReady};
      return RCX_OK;
    case PortPlacement::FixedAtZero:
      *place = {kWord32.address(0, 0), row.awaitsReady};
      return RCX_OK;
    case PortPlacement::Refused:
      return RCX_E_SUBPATH_TYPE;
    }
  }
  return RCX_E_SUBPATH_TYPE;
}

// The rules again, read once at compile time for every R-variant flag
// value, type and address class, so that a route operation finds what
// they decide by index: a subpath's record keeps its type and address
// class in one number, its port-rule key. Every row's address range starts
// at 0 or 16 and ends at 15, 31 or the largest address, so addresses 0 to
// 31 each have a class of their own and every higher address shares the
// last one.
inline constexpr std::uint32_t kPortRuleVariants = 2; // the R-variant flag's values
inline constexpr std::uint32_t kPortRuleTypes = kTypeTest + 1;
inline constexpr std::uint32_t kPortRuleLowAddresses = 32; // addresses with a class of their own
inline constexpr std::uint32_t kPortRuleAddressClasses = kPortRuleLowAddresses + 1;
inline constexpr std::uint32_t kPortRuleKeys = kPortRuleTypes * kPortRuleAddressClasses;
// The key of a type no rule knows: every rule refuses it.
inline constexpr std::uint32_t kNoPortRuleKey = kPortRuleKeys;

constexpr std::uint32_t PortRuleKey(std::uint32_t type, std::uint32_t address) {
  if (type >= kPortRuleTypes) return kNoPortRuleKey;
  const std::uint32_t addressClass =
      address < kPortRuleLowAddresses ? address : kPortRuleLowAddresses;
  return type * kPortRuleAddressClasses + addressClass;
}

// What a rule decides for one key and flag value, in eight bytes.
struct IndexedPortPlace {
  std::uint32_t field;      // BLOCK and PORT, when not refused
  std::uint8_t refused;     // 1: the rule refuses the subpath (RCX_E_SUBPATH_TYPE)
  std::uint8_t awaitsReady; // when not refused
};
static_assert(sizeof(IndexedPortPlace) == 8);

// A rule indexed by key, then flag value.
struct IndexedPortRule {
  IndexedPortPlace entry[kPortRuleKeys][kPortRuleVariants];
};

namespace detail {

// The rows' ranges are the ones the address classes assume, and rows that
// ignore the address place the port the same for every address of the
// last class.
constexpr bool RangesFitClasses(PortRule rule) {
  for (const PortRuleRow &row : rule) {
    const bool firstFits = row.firstAddress == 0 || row.firstAddress == 16;
    const bool lastFits =
        row.lastAddress == 15 || row.lastAddress == 31 || row.lastAddress == kAnyAddress;
    if (!firstFits || !lastFits) return false;
    if (row.lastAddress == kAnyAddress && row.placement == PortPlacement::InBlock) return false;
  }
  return true;
}

constexpr IndexedPortRule IndexRule(PortRule rule) {
  IndexedPortRule indexed{};
  for (std::uint32_t type = 0; type < kPortRuleTypes; ++type) {
    for (std::uint32_t address = 0; address < kPortRuleAddressClasses; ++address) {
      for (std::uint32_t flag = 0; flag < kPortRuleVariants; ++flag) {
        PortPlace place{};
        const std::int32_t status =
            FindPortPlace(rule, static_cast<RouterVariant>(flag), type, address, &place);
        indexed.entry[PortRuleKey(type, address)][flag] =
            status == RCX_OK ? IndexedPortPlace{place.field, 0, place.awaitsReady}
                             : IndexedPortPlace{0, 1, 0};
      }
    }
  }
  return indexed;
}

} // namespace detail

static_assert(detail::RangesFitClasses(kLinkmuxRPortRule) &&
              detail::RangesFitClasses(kLinkmuxTPortRule));

inline constexpr IndexedPortRule kLinkmuxRIndexedRule = detail::IndexRule(kLinkmuxRPortRule);
inline constexpr IndexedPortRule kLinkmuxTIndexedRule = detail::IndexRule(kLinkmuxTPortRule);
// A record not yet keyed holds key 0, a subpath of no type: refused.
static_assert(PortRuleKey(kTypeUnset, 0) == 0);
static_assert(kLinkmuxRIndexedRule.entry[0][0].refused != 0 &&
              kLinkmuxRIndexedRule.entry[0][1].refused != 0 &&
              kLinkmuxTIndexedRule.entry[0][0].refused != 0 &&
              kLinkmuxTIndexedRule.entry[0][1].refused != 0);

// What an indexed rule decides for the subpath of `key`: the answer of
// FindPortPlace over the rule's rows.
constexpr std::int32_t FindKeyedPortPlace(const IndexedPortRule &rule, RouterVariant variant,
                                          std::uint32_t key, PortPlace *place) {
  if (key >= kPortRuleKeys) return RCX_E_SUBPATH_TYPE;
  const IndexedPortPlace &entry = rule.entry[key][variant == RouterVariant::RVariant ? 1 : 0];
  if (entry.refused != 0) return RCX_E_SUBPATH_TYPE;
  *place = {entry.field, entry.awaitsReady != 0};
  return RCX_OK;
}

// Keys every subpath record the handle has attached into the rules. Run
// once a handle's creation has attached its records, whatever its status.
void KeySubpathRecords(RouteControlHandle *handle);

} // namespace pyrtessel
