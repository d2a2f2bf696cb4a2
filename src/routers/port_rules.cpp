#include "routers/port_rules.hpp"

#include "routers/router_word.hpp"

#include <pyrtessel/pyrtessel.h>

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

bool VariantMatches(RouterVariant variant, std::uint8_t rVariant) {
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

bool RowMatches(const PortRuleRow &row, std::uint8_t rVariant, std::uint32_t type,
                std::uint32_t address) {
  return row.type == type && address >= row.firstAddress && address <= row.lastAddress &&
         VariantMatches(row.variant, rVariant);
}

} // namespace

const PortRule kLinkmuxRPortRule{kLinkmuxRRows};
const PortRule kLinkmuxTPortRule{kLinkmuxTRows};

std::int32_t FindPortPlace(PortRule rule, std::uint8_t rVariant, std::uint32_t type,
                           std::uint32_t address, PortPlace *place) {
  if (place == nullptr) return RCX_E_ARGUMENT;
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
