#include "routers/port_rules.hpp"

#include "routers/router_word.hpp"

#include <pyrtessel/pyrtessel.h>

#include <iterator>

namespace pyrtessel {
namespace {

constexpr std::uint32_t kAnyAddress = 0xFFFFFFFFu;
constexpr RouterVariant kAny = RouterVariant::Any;
constexpr PortPlacement kInBlock = PortPlacement::InBlock;
constexpr PortPlacement kAtZero = PortPlacement::FixedAtZero;
constexpr PortPlacement kRefused = PortPlacement::Refused;
constexpr bool kWaits = true;
constexpr bool kNoWait = false;

// linkmux_r / linkmux_s. Ports behind BLOCK 2 and 3 (high "both"/"legacy"
// addresses and every debug port) are the ones that report ready. Debug
// ports 16 to 31 exist only on linkmux_s.
constexpr PortRuleRow kLinkmuxRRows[] = {
    // type        first last         variant                  placement block ready
    {kTypeBoth, 0, 15, kAny, kInBlock, 1, kNoWait},
    {kTypeLegacy, 0, 15, kAny, kInBlock, 1, kNoWait},
    {kTypeBoth, 16, 31, kAny, kInBlock, 2, kWaits},
    {kTypeLegacy, 16, 31, kAny, kInBlock, 2, kWaits},
    {kTypeDebug, 0, 15, kAny, kInBlock, 2, kWaits},
    {kTypeDebug, 16, 31, RouterVariant::RVariant, kRefused, 0, kNoWait},
    {kTypeDebug, 16, 31, RouterVariant::SVariant, kInBlock, 3, kWaits},
    {kTypeTest, 0, 15, kAny, kInBlock, 1, kNoWait},
    {kTypeDrOnly, 0, kAnyAddress, kAny, kAtZero, 0, kNoWait},
    {kTypeIrOnly, 0, kAnyAddress, kAny, kAtZero, 0, kNoWait},
    {kTypeVirtual, 0, kAnyAddress, kAny, kAtZero, 0, kNoWait},
};

// linkmux_t. Only debug ports report ready; test ports 0 to 15 lie in
// BLOCK 4, test ports 16 to 31 share BLOCK 3 with the other high ports.
constexpr PortRuleRow kLinkmuxTRows[] = {
    // type        first last         variant placement block ready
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

constexpr bool VariantMatches(RouterVariant variant, std::uint8_t rVariant) {
  switch (variant) {
  case RouterVariant::Any:
    return true;
  case RouterVariant::RVariant:
    return rVariant != 0;
  case RouterVariant::SVariant:
    return rVariant == 0;
  }
  return false;
}

constexpr bool RowMatches(const PortRuleRow &row, std::uint8_t rVariant, std::uint32_t type,
                          std::uint32_t address) {
  return row.type == type && address >= row.firstAddress && address <= row.lastAddress &&
         VariantMatches(row.variant, rVariant);
}

// The first row of `rows` that decides for the subpath, or null.
template <typename Rows>
constexpr const PortRuleRow *DecidingRow(const Rows &rows, std::uint8_t rVariant,
                                         std::uint32_t type, std::uint32_t address) {
  for (const PortRuleRow &row : rows) {
    if (RowMatches(row, rVariant, type, address)) return &row;
  }
  return nullptr;
}

constexpr std::uint32_t kTypeCount = kPortRuleTypes;
constexpr std::uint32_t kVariantCount = kPortRuleVariants;
constexpr std::uint32_t kAddressClassCount = kPortRuleAddressClasses;
using DirectPlace = DirectPortPlace;
using DirectRule = DirectPortRule;

constexpr DirectPlace kRefusedPlace{0, 1, 0};

constexpr DirectPlace PlaceByRow(const PortRuleRow *row, std::uint32_t address) {
  if (row == nullptr) return kRefusedPlace;
  switch (row->placement) {
  case PortPlacement::InBlock:
    return {kWord32.address(row->block, address % kPortsPerBlock), 0, row->awaitsReady};
  case PortPlacement::FixedAtZero:
    return {kWord32.address(0, 0), 0, row->awaitsReady};
  case PortPlacement::Refused:
    return kRefusedPlace;
  }
  return kRefusedPlace;
}

template <typename Rows> constexpr DirectRule IndexRule(const Rows &rows) {
  DirectRule direct{};
  for (std::uint32_t type = 0; type < kTypeCount; ++type) {
    for (std::uint32_t address = 0; address < kAddressClassCount; ++address) {
      for (std::uint32_t variant = 0; variant < kVariantCount; ++variant) {
        direct.entry[PortRuleKey(type, address)][variant] = PlaceByRow(
            DecidingRow(rows, static_cast<std::uint8_t>(variant), type, address), address);
      }
    }
  }
  return direct;
}

// Rows that ignore the address decide the same for every address of the
// last class: their place does not depend on it.
template <typename Rows> constexpr bool HighClassIgnoresAddress(const Rows &rows) {
  for (const PortRuleRow &row : rows) {
    if (row.lastAddress == kAnyAddress && row.placement == PortPlacement::InBlock) return false;
  }
  return true;
}
static_assert(HighClassIgnoresAddress(kLinkmuxRRows) && HighClassIgnoresAddress(kLinkmuxTRows));

// The rows' ranges are the ones the address classes assume.
template <typename Rows> constexpr bool RangesFitClasses(const Rows &rows) {
  for (const PortRuleRow &row : rows) {
    const bool firstFits = row.firstAddress == 0 || row.firstAddress == 16;
    const bool lastFits =
        row.lastAddress == 15 || row.lastAddress == 31 || row.lastAddress == kAnyAddress;
    if (!firstFits || !lastFits) return false;
  }
  return true;
}
static_assert(RangesFitClasses(kLinkmuxRRows) && RangesFitClasses(kLinkmuxTRows));

constexpr DirectRule kLinkmuxRDirect = IndexRule(kLinkmuxRRows);
constexpr DirectRule kLinkmuxTDirect = IndexRule(kLinkmuxTRows);

} // namespace

const DirectPortRule kLinkmuxRDirectRule = kLinkmuxRDirect;
const DirectPortRule kLinkmuxTDirectRule = kLinkmuxTDirect;

namespace {

// The index of a rule of this file, or null for any other rule.
const DirectRule *DirectRuleOf(PortRule rule) {
  if (rule.data() == kLinkmuxRRows && rule.size() == std::size(kLinkmuxRRows))
    return &kLinkmuxRDirect;
  if (rule.data() == kLinkmuxTRows && rule.size() == std::size(kLinkmuxTRows))
    return &kLinkmuxTDirect;
  return nullptr;
}

} // namespace

const PortRule kLinkmuxRPortRule{kLinkmuxRRows};
const PortRule kLinkmuxTPortRule{kLinkmuxTRows};

std::int32_t FindPortPlace(PortRule rule, std::uint8_t rVariant, std::uint32_t type,
                           std::uint32_t address, PortPlace *place) {
  if (place == nullptr) return RCX_E_ARGUMENT;
  if (const DirectRule *direct = DirectRuleOf(rule)) {
    return FindDirectPortPlace(*direct, rVariant, type, address, place);
  }
  for (const PortRuleRow &row : rule) {
    if (!RowMatches(row, rVariant, type, address)) continue;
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

} // namespace pyrtessel
