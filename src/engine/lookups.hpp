// Read-only board lookups the router drivers share.
#pragma once

#include "handle/handle.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

std::int32_t RouterHasAdaptiveDevice(RouteControlHandle *h, std::uint32_t routerIndex,
                                     std::uint8_t *adaptive);
std::int32_t SubpathsHaveAdaptiveDevice(RouteControlHandle *h, const std::uint32_t *subpathIds,
                                        std::uint32_t count, std::uint8_t *adaptive);
std::int32_t ReadRouterDeviceInfo(RouteControlHandle *h, std::uint32_t routerIndex,
                                  std::uint32_t *entryWord, std::uint32_t *defaultWord,
                                  std::uint32_t *customWord);
// The record this handle attached to a subpath's cell. Inline: every pass
// of a connect or disconnect reads it for every subpath.
inline std::int32_t FindSubpathRecord(RouteControlHandle *h, std::uint32_t subpathId,
                                      const SubpathRecord **found) {
  if (h == nullptr || found == nullptr) return RCX_E_ARGUMENT;
  void **cell = nullptr;
  std::uint8_t valid = 0;
  const std::int32_t status = h->database().GetItemDataSlot(subpathId, &cell, &valid);
  if (status != RCX_OK) return status;
  if (valid == 0 || cell == nullptr) return RCX_E_NO_CELL;
  // Only a subpath record this handle attached is read: an empty cell, a
  // device's record or another handle's record is refused.
  const SubpathRecord *record = OwnSubpathRecordOf(h, subpathId, cell);
  if (record == nullptr) return RCX_E_NO_CELL;
  *found = record;
  return RCX_OK;
}

} // namespace pyrtessel
