// What the stand-in keeps for each handle it saw created: the host's two
// tables and contexts, and the stand-in's own tables in their place, whose
// context is the record itself. The real library gets the stand-in's
// tables; each of their operations logs the call with everything the host
// answered and hands the answer back unchanged.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace trace {

struct HandleRecord {
  std::uint32_t id = 0; // 1, 2, ... in the order of RCX_CreateHandle calls
  RouteControlHandle *handle = nullptr;
  const ConfigDatabaseTable *hostDatabase = nullptr;
  std::uintptr_t hostDatabaseContext = 0;
  const ScanServiceTable *hostScan = nullptr;
  void *hostScanContext = nullptr;
  ConfigDatabaseTable database{};
  ScanServiceTable scan{};
  HandleRecord *next = nullptr;
};

// Fills the record's own tables: a slot the host left empty stays empty,
// so the real library meets the same table it would have met.
void WrapDatabaseTable(HandleRecord &record);
void WrapScanTable(HandleRecord &record);

} // namespace trace
