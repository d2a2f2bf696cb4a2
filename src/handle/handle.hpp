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
//
// Beside it, in the same block and with as many slots, the same records by
// item id: a route operation asks for the record of a known subpath, and
// finds it there without hashing the address the cell holds.
struct SubpathIdSlot {
  std::uint32_t itemId;
  const AttachedRecord *record; // detail::kNoIndexedRecord: an empty slot
};

struct SubpathRecordIndex {
  const AttachedRecord **slots; // by address; null: no index
  std::uint32_t mask;           // slot count minus one, a power of two
  const SubpathIdSlot *byId;    // by item id; null exactly when slots is
  std::uint32_t idShift;        // 32 minus the bits of a slot number
};

// The handle's R-variant flag: how linkmux_r, linkmux_s and their lite
// forms link their ports (routers/port_rules.hpp). Every open of a driven
// family writes it: RVariant after linkmux_r and linkmux_r_lite, SVariant
// after any other.
enum class RouterVariant : std::uint8_t { SVariant = 0, RVariant = 1 };

// The router family a route operation last found, by its place in the
// dispatch's table of families, with the first 16 bytes of the keyword
// field that named it: every family keyword ends within those bytes, so an
// operation whose router's field begins with the same bytes names the same
// family without matching the keyword again.
inline constexpr std::uint8_t kNoFamilyFound = 0xFF;
struct FamilyMemo {
  std::uint64_t field[2];
  std::uint8_t family; // kNoFamilyFound: none yet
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
  pyrtessel::RouterVariant rVariant;   // written by OpenRouter only
  pyrtessel::AttachedRecord *attached; // records this handle put into item cells
  pyrtessel::SubpathRecordIndex subpathIndex;
  pyrtessel::FamilyMemo familyMemo;

  pyrtessel::Database database() const { return {databaseContext, databaseTable}; }
  pyrtessel::ScanService scan() const { return {scanContext, scanTable}; }
};

namespace pyrtessel {

// Callback of ForEachItem: (handle, item id, address of the item's cell).
using ItemCallback = std::int32_t (*)(RouteControlHandle *, std::uint32_t, void **);
std::int32_t ForEachItem(RouteControlHandle *handle, std::uint32_t kind, ItemCallback callback);

std::int32_t LoadDeviceRecord(RouteControlHandle *handle, std::uint32_t itemId, void **cell);
std::int32_t LoadSubpathRecord(RouteControlHandle *handle, std::uint32_t itemId, void **cell);

namespace detail {

inline constexpr std::uint64_t kAddressMixer = 0x9E3779B97F4A7C15ull; // 2^64 / golden ratio
inline constexpr unsigned kAddressMixShift = 32;

// The slot of the index where the search for `record` starts.
inline std::uint32_t IndexSlotOf(const void *record, std::uint32_t mask) {
  const auto mixed =
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record)) * kAddressMixer;
  return static_cast<std::uint32_t>(mixed >> kAddressMixShift) & mask;
}

// Whether `held` is the address of one of the handle's subpath records;
// only addresses are compared, so whatever else a cell holds is never read.
inline bool IndexHolds(const SubpathRecordIndex &index, const void *held) {
  for (std::uint32_t slot = IndexSlotOf(held, index.mask);; slot = (slot + 1) & index.mask) {
    const AttachedRecord *entry = index.slots[slot];
    if (entry == nullptr) return false;
    if (entry == held) return true;
  }
}

inline constexpr std::uint32_t kIdMixer = 0x9E3779B9u; // 2^32 / golden ratio

// The slot of the index by id where the search for `itemId` starts: item
// ids that follow each other land in slots far apart.
inline std::uint32_t IdSlotOf(std::uint32_t itemId, const SubpathRecordIndex &index) {
  return (itemId * kIdMixer) >> index.idShift;
}

// What an empty slot of the index by id holds: a record of no cell, so
// that no cell's content is taken for it.
inline constexpr AttachedRecord kNoIndexedRecord{};

// The record the index by id holds for `itemId`, or kNoIndexedRecord. An
// empty slot holds id 0 with kNoIndexedRecord: a search for id 0 that
// meets one ends there, as a search ends at any empty slot.
inline const AttachedRecord *IndexedRecordOf(const SubpathRecordIndex &index,
                                             std::uint32_t itemId) {
  for (std::uint32_t slot = IdSlotOf(itemId, index);; slot = (slot + 1) & index.mask) {
    const SubpathIdSlot &entry = index.byId[slot];
    if (entry.itemId == itemId) return entry.record;
    if (entry.record == &kNoIndexedRecord) return &kNoIndexedRecord;
  }
}

// The same answer from the handle's list of attached records.
bool ListHolds(const RouteControlHandle *handle, const void *held);

} // namespace detail

// The subpath record this handle attached to `cell`, or null when the cell
// holds anything else. Inline: every route operation asks it for every
// subpath of every pass.
inline const SubpathRecord *OwnSubpathRecord(const RouteControlHandle *handle, void *const *cell) {
  if (handle == nullptr || cell == nullptr) return nullptr;
  const void *held = *cell;
  if (held == nullptr) return nullptr;
  const bool own = handle->subpathIndex.slots != nullptr
                       ? detail::IndexHolds(handle->subpathIndex, held)
                       : detail::ListHolds(handle, held);
  if (!own) return nullptr;
  // One of this handle's records: its header may be read.
  const auto *link = static_cast<const AttachedRecord *>(held);
  if (link->kind != kKindSubpath || link->cell != cell) return nullptr;
  return reinterpret_cast<const SubpathRecord *>(link);
}

// OwnSubpathRecord for the cell the database gave for subpath `itemId`:
// the record this handle attached for that subpath is recognised at once,
// and anything else the cell holds gets OwnSubpathRecord's answer.
inline const SubpathRecord *OwnSubpathRecordOf(const RouteControlHandle *handle,
                                               std::uint32_t itemId, void *const *cell) {
  if (handle != nullptr && cell != nullptr && handle->subpathIndex.byId != nullptr) {
    const AttachedRecord *own = detail::IndexedRecordOf(handle->subpathIndex, itemId);
    if (*cell == own && own->cell == cell) {
      return reinterpret_cast<const SubpathRecord *>(own);
    }
  }
  return OwnSubpathRecord(handle, cell);
}

std::int32_t CreateHandle(RouteControlHandle **handle, const CreateHandleParams *params);
std::int32_t DeleteHandle(RouteControlHandle **handle);

// Gives up the handle's shared state (the block goes with its last holder):
// route operations on it are refused from then on; deletion still
// releases it. What a failed open or close does.
void DetachFromSharedState(RouteControlHandle *handle);

} // namespace pyrtessel
