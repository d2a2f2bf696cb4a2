// Shared pieces of the configuration tests (probe options, router options,
// device and subpath records): the database calls a parse made, as text.
#pragma once

#include "board.hpp"

#include <string>
#include <vector>

namespace config_test {

// The database calls as "Slot" or "FindProperty KEY".
inline std::vector<std::string> Trace(const kit::Board &board) {
  std::vector<std::string> trace;
  for (const kit::DbCall &call : board.log()) {
    std::string line = kit::SlotName(call.slot);
    if (call.slot == kit::DbSlot::FindProperty) line += " " + call.key;
    trace.push_back(line);
  }
  return trace;
}

} // namespace config_test
