// The board's settings item, where the probe and router options are read:
// the step both parsers take before their first key.
#pragma once

#include "host/database.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

// Asks the database for its null item id, then for the settings item.
// `present` is 1 when the board has settings, else 0 (also on a failed
// call); `settingsId` is the item to read when `present` is 1. A settings
// item that is the null item is refused with -122 (RCX_E_ARGUMENT).
inline std::int32_t FindSettingsItem(const Database &db, std::uint32_t *settingsId,
                                     std::uint8_t *present) {
  *present = 0;
  std::uint32_t nullId = kNoItem;
  std::int32_t status = db.GetNullItemId(&nullId);
  if (status != RCX_OK) return status;
  std::uint8_t answer = 0;
  status = db.GetSettingsItem(settingsId, &answer);
  if (status != RCX_OK) return status;
  *present = answer != 0 ? 1 : 0;
  if (*present == 0) return RCX_OK;
  return *settingsId == nullId ? RCX_E_ARGUMENT : 0;
}

} // namespace pyrtessel
