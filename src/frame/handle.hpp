// The route-control handle: one instance driving the routers of one board
// through one debug probe.
#pragma once

#include "config/item_records.hpp"
#include "config/probe_options.hpp"
#include "config/router_options.hpp"
#include "host/database.hpp"
#include "host/scan_service.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

// The addresses of a handle's subpath records in an open-addressed table,
// so that a route operation tells in constant time whether a cell holds
// one of them. Built once creation has attached every record; without it
// (creation stopped early, or no memory for the table) the handle's list
// of records is walked instead, with the same answers.
struct SubpathRecordIndex {
  const AttachedRecord **slots; // null: no index
  std::uint32_t mask;           // slot count minus one, a power of two
};

// The block shared by every handle that drives the same probe.
struct SharedRouteState {
  std::uint32_t adaptiveConnections;
};

} // namespace pyrtessel

struct RouteControlHandle {
  std::uint32_t sharedBlockSize;
  pyrtessel::SharedRouteState *sharedBlock;
  char *shareKeyCopy;
  pyrtessel::SharedRouteState *sharedState; // what route operations use; null when detached
  std::uint32_t instance;
  uintptr_t databaseContext;
  const ConfigDatabaseTable *databaseTable;
  void *scanContext;
  const ScanServiceTable *scanTable;
  pyrtessel::RouterOptions router;
  pyrtessel::ProbeOptions probe;
  std::uint8_t rVariant;               // written by OpenRouter only
  pyrtessel::AttachedRecord *attached; // records this handle put into item cells
  pyrtessel::SubpathRecordIndex subpathIndex;

  pyrtessel::Database database() const { return {databaseContext, databaseTable}; }
  pyrtessel::ScanService scan() const { return {scanContext, scanTable}; }
};

namespace pyrtessel {

// Callback of ForEachItem: (handle, item id, address of the item's cell).
using ItemCallback = std::int32_t (*)(RouteControlHandle *, std::uint32_t, void **);
std::int32_t ForEachItem(RouteControlHandle *handle, std::uint32_t kind, ItemCallback callback);

std::int32_t LoadDeviceRecord(RouteControlHandle *handle, std::uint32_t itemId, void **cell);
std::int32_t LoadSubpathRecord(RouteControlHandle *handle, std::uint32_t itemId, void **cell);

// The subpath record this handle attached to `cell`, or null when the cell
// holds anything else.
const SubpathRecord *OwnSubpathRecord(const RouteControlHandle *handle, void *const *cell);

std::int32_t CreateHandle(RouteControlHandle **handle, const CreateHandleParams *params);
std::int32_t DeleteHandle(RouteControlHandle **handle);

} // namespace pyrtessel
