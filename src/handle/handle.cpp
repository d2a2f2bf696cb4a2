// Creation and deletion of route-control handles, the walk over the
// database's items, and the per-item records a handle attaches to the
// items' private-data cells.
#include "handle/handle.hpp"

#include "handle/registry.hpp"
#include "platform/heap.hpp"

#include <bit>

namespace pyrtessel {

namespace {

constexpr std::uint32_t kFirstInstance = 1;
constexpr std::uint32_t kLastInstance = 23;
constexpr std::uint32_t kFirstItemKind = 1;
constexpr std::uint32_t kLastItemKind = 5;
// The most items of one kind a walk yields before it counts as endless: far
// more than any board has. The count the database reports is not read (hosts
// need not fill it), so the bound is fixed.
constexpr std::uint64_t kMaxItemsOfAKind = std::uint64_t{1} << 20; // 1,048,576

// Tells when a walk yields an id it already yielded, with no per-item
// memory. The walk's first id and the current id are checked directly (a
// walk that starts over, or one that stands still, is caught at once);
// any other loop is caught by Brent's method: a saved id is compared with
// every later one and replaced after 1, 2, 4, 8, ... steps, which finds a
// loop within about twice its length plus its lead-in.
class RepeatedIdDetector {
public:
  explicit RepeatedIdDetector(std::uint32_t first)
      : first_(first), current_(first), saved_(first) {}
  bool repeats(std::uint32_t next) {
    if (next == first_ || next == current_ || next == saved_) return true;
    current_ = next;
    if (++stepsSinceSaved_ == windowLength_) {
      saved_ = next;
      stepsSinceSaved_ = 0;
      windowLength_ *= 2;
    }
    return false;
  }

private:
  std::uint32_t first_;
  std::uint32_t current_;
  std::uint32_t saved_;
  std::uint64_t stepsSinceSaved_ = 0;
  std::uint64_t windowLength_ = 1;
};

bool ParametersComplete(const CreateHandleParams *params) {
  return params->instance >= kFirstInstance && params->instance <= kLastInstance &&
         params->scanTable != nullptr && params->scanContext != nullptr &&
         params->databaseTable != nullptr && params->databaseContext != 0;
}

void InitHandle(RouteControlHandle *handle) {
  handle->sharedBlockSize = 0;
  handle->sharedBlock = nullptr;
  handle->shareKeyCopy = nullptr;
  handle->sharedState = nullptr;
  handle->instance = 0;
  handle->databaseContext = 0;
  handle->databaseTable = nullptr;
  handle->scanContext = nullptr;
  handle->scanTable = nullptr;
  InitRouterOptions(&handle->router);
  InitProbeOptions(&handle->probe);
  handle->rVariant = RouterVariant::SVariant;
  handle->attached = nullptr;
  handle->subpathIndex = {nullptr, 0, nullptr, 0};
  handle->familyMemo = {{0, 0}, kNoFamilyFound};
}

// Parses the probe options into a record of their own and takes them over
// only when the whole parse succeeded; then selects the active probe on
// the handle's copy, so that its references point into the handle.
std::int32_t ReadProbeOptions(RouteControlHandle *handle) {
  ProbeOptions *parsed = platform::HeapNew<ProbeOptions>();
  if (parsed == nullptr) return RCX_E_NO_MEMORY;
  InitProbeOptions(parsed);
  std::int32_t status = ParseProbeOptions(handle->databaseContext, handle->databaseTable, parsed);
  if (status == RCX_OK) {
    handle->probe = *parsed;
    status = SelectActiveProbe(&handle->probe);
  }
  platform::HeapRelease(parsed);
  return status;
}

std::int32_t ReadRouterOptions(RouteControlHandle *handle) {
  RouterOptions *parsed = platform::HeapNew<RouterOptions>();
  if (parsed == nullptr) return RCX_E_NO_MEMORY;
  InitRouterOptions(parsed);
  const std::int32_t status =
      ParseRouterOptions(handle->databaseContext, handle->databaseTable, parsed);
  if (status == RCX_OK) handle->router = *parsed;
  platform::HeapRelease(parsed);
  return status;
}

std::int32_t JoinHandleToSharedState(RouteControlHandle *handle) {
  handle->sharedBlockSize = sizeof(SharedRouteState);
  std::uint8_t created = 0;
  const std::int32_t status = JoinSharedState(handle, &created);
  if (status != RCX_OK) return status;
  handle->sharedState = handle->sharedBlock;
  if (created) handle->sharedState->adaptiveConnections = 0;
  return RCX_OK;
}

// Records the attachment in the record's header and on the handle's list,
// and stores the record into the item's cell.
void Attach(RouteControlHandle *handle, AttachedRecord *link, std::uint32_t kind,
            std::uint32_t itemId, void **cell) {
  link->kind = kind;
  link->owner = handle;
  link->itemId = itemId;
  link->cell = cell;
  link->next = handle->attached;
  handle->attached = link;
  *cell = link;
}

// Takes a record out of its cell, clearing the cell only while it still
// holds this record. RCX_E_NO_RECORD when the cell was emptied or refilled
// behind the component's back; the record is released either way (its
// header is its first member, so the header's address is the record's).
std::int32_t ReleaseAttachedRecord(AttachedRecord *link) {
  std::int32_t status = RCX_OK;
  if (*link->cell == link) {
    *link->cell = nullptr;
  } else {
    status = RCX_E_NO_RECORD;
  }
  platform::HeapRelease(link);
  return status;
}

// Frees the records of one kind on the handle's list; the first failure
// is kept, the rest are still freed.
std::int32_t FreeAttachedRecords(RouteControlHandle *handle, std::uint32_t kind) {
  std::int32_t status = RCX_OK;
  AttachedRecord **link = &handle->attached;
  while (*link != nullptr) {
    AttachedRecord *record = *link;
    if (record->kind != kind) {
      link = &record->next;
      continue;
    }
    *link = record->next;
    const std::int32_t freed = ReleaseAttachedRecord(record);
    if (status == RCX_OK) status = freed;
  }
  return status;
}

} // namespace

std::int32_t ForEachItem(RouteControlHandle *handle, std::uint32_t kind, ItemCallback callback) {
  if (handle == nullptr || callback == nullptr) return RCX_E_ARGUMENT;
  if (kind < kFirstItemKind || kind > kLastItemKind) return RCX_E_ARGUMENT;
  const Database db = handle->database();

  std::uint32_t id = kNoItem;
  std::uint32_t count = 0;
  std::uint8_t done = 0;
  std::int32_t status = db.FirstItemOfKind(kind, &id, &count, &done);
  if (status != RCX_OK) return status;
  if (done) return RCX_OK;

  // A walk ends with done. One that does not is cut off with RCX_E_LOOKUP
  // when it yields an id it already yielded, or more than kMaxItemsOfAKind
  // items.
  std::uint64_t visits = 0;
  RepeatedIdDetector repeated(id);
  for (;;) {
    if (++visits > kMaxItemsOfAKind) return RCX_E_LOOKUP;
    void **cell = nullptr;
    std::uint8_t valid = 0;
    status = db.GetItemDataSlot(id, &cell, &valid);
    if (status != RCX_OK) return status;
    if (!valid || cell == nullptr) return RCX_E_NO_CELL;

    status = callback(handle, id, cell);
    if (status != RCX_OK) return status;

    std::uint32_t next = kNoItem;
    done = 0;
    status = db.NextItemOfKind(kind, id, &next, &done);
    if (status != RCX_OK) return status;
    if (done) return RCX_OK;
    if (repeated.repeats(next)) return RCX_E_LOOKUP;
    id = next;
  }
}

namespace {

// Allocates a record, parses the item into it and attaches it to the
// item's cell; a cell already in use is left to whoever filled it.
template <typename Record>
std::int32_t LoadRecord(RouteControlHandle *handle, std::uint32_t itemId, void **cell,
                        std::uint32_t kind, void (*init)(Record *),
                        std::int32_t (*parse)(uintptr_t, const ConfigDatabaseTable *, std::uint32_t,
                                              Record *)) {
  if (handle == nullptr || cell == nullptr) return RCX_E_ARGUMENT;
  if (*cell != nullptr) return RCX_E_NO_CELL;
  Record *record = platform::HeapNew<Record>();
  if (record == nullptr) return RCX_E_NO_MEMORY;
  init(record);
  const std::int32_t status = parse(handle->databaseContext, handle->databaseTable, itemId, record);
  if (status != RCX_OK) {
    platform::HeapRelease(record);
    return status;
  }
  Attach(handle, &record->link, kind, itemId, cell);
  return RCX_OK;
}

} // namespace

std::int32_t LoadDeviceRecord(RouteControlHandle *handle, std::uint32_t itemId, void **cell) {
  return LoadRecord(handle, itemId, cell, kKindDevice, InitDeviceRecord, ParseDeviceRecord);
}

std::int32_t LoadSubpathRecord(RouteControlHandle *handle, std::uint32_t itemId, void **cell) {
  return LoadRecord(handle, itemId, cell, kKindSubpath, InitSubpathRecord, ParseSubpathRecord);
}

namespace {

// At least twice as many slots as records, so that probe runs stay short.
constexpr std::uint32_t kIndexSlotsPerRecord = 2;
constexpr std::uint32_t kSmallestIndex = 8;
constexpr int kIdBits = 32;

// Builds the index over the subpath records attached so far. Without
// memory for it the handle keeps working through its list.
void IndexSubpathRecords(RouteControlHandle *handle) {
  std::uint64_t records = 0;
  for (const AttachedRecord *link = handle->attached; link != nullptr; link = link->next) {
    if (link->kind == kKindSubpath) ++records;
  }
  std::uint64_t slots = kSmallestIndex;
  while (slots < records * kIndexSlotsPerRecord)
    slots *= 2;
  if (slots > UINT32_MAX) return;
  const std::size_t slotBytes = sizeof(AttachedRecord *) + sizeof(SubpathIdSlot);
  auto **table = static_cast<const AttachedRecord **>(
      platform::HeapAllocate(static_cast<std::size_t>(slots) * slotBytes));
  if (table == nullptr) return;
  auto *byId = reinterpret_cast<SubpathIdSlot *>(table + slots);
  const auto mask = static_cast<std::uint32_t>(slots - 1);
  const auto idShift = static_cast<std::uint32_t>(kIdBits - std::countr_zero(slots));
  const SubpathRecordIndex index{table, mask, byId, idShift};
  for (std::uint64_t slot = 0; slot < slots; ++slot)
    byId[slot] = {0, &detail::kNoIndexedRecord};
  for (const AttachedRecord *link = handle->attached; link != nullptr; link = link->next) {
    if (link->kind != kKindSubpath) continue;
    std::uint32_t slot = detail::IndexSlotOf(link, mask);
    while (table[slot] != nullptr)
      slot = (slot + 1) & mask;
    table[slot] = link;
    // Item ids are unique on a board: creation refuses a repeated one.
    slot = detail::IdSlotOf(link->itemId, index);
    while (byId[slot].record != &detail::kNoIndexedRecord)
      slot = (slot + 1) & mask;
    byId[slot] = {link->itemId, link};
  }
  handle->subpathIndex = index;
}

void ReleaseSubpathIndex(RouteControlHandle *handle) {
  platform::HeapRelease(handle->subpathIndex.slots);
  handle->subpathIndex = {nullptr, 0, nullptr, 0};
}

} // namespace

namespace detail {

bool ListHolds(const RouteControlHandle *handle, const void *held) {
  for (const AttachedRecord *link = handle->attached; link != nullptr; link = link->next) {
    if (link == held) return true;
  }
  return false;
}

} // namespace detail

std::int32_t CreateHandle(RouteControlHandle **handle, const CreateHandleParams *params) {
  if (handle == nullptr || params == nullptr) return RCX_E_ARGUMENT;
  *handle = nullptr;
  RouteControlHandle *created = platform::HeapNew<RouteControlHandle>();
  if (created == nullptr) return RCX_E_NO_MEMORY;
  InitHandle(created);
  // From here on the handle stays in the caller's variable, whatever
  // happens: a failed creation is undone by DeleteHandle.
  *handle = created;

  if (!ParametersComplete(params)) return RCX_E_ARGUMENT;
  created->instance = params->instance;
  created->scanTable = params->scanTable;
  created->scanContext = params->scanContext;
  created->databaseTable = params->databaseTable;
  created->databaseContext = params->databaseContext;

  std::int32_t status = ReadProbeOptions(created);
  if (status != RCX_OK) return status;
  status = ReadRouterOptions(created);
  if (status != RCX_OK) return status;
  status = JoinHandleToSharedState(created);
  if (status != RCX_OK) return status;
  status = ForEachItem(created, kKindDevice, LoadDeviceRecord);
  if (status != RCX_OK) return status;
  status = ForEachItem(created, kKindSubpath, LoadSubpathRecord);
  if (status != RCX_OK) return status;
  IndexSubpathRecords(created);
  return RCX_OK;
}

// Frees exactly the records this handle attached (device records first),
// leaves the shared state and releases the handle. Deletion always
// completes; it reports RCX_E_NO_RECORD when a cell this handle filled no
// longer held its record. The database is not called.
std::int32_t DeleteHandle(RouteControlHandle **handle) {
  if (handle == nullptr || *handle == nullptr) return RCX_E_ARGUMENT;
  RouteControlHandle *released = *handle;

  std::int32_t status = FreeAttachedRecords(released, kKindDevice);
  const std::int32_t subpaths = FreeAttachedRecords(released, kKindSubpath);
  if (status == RCX_OK) status = subpaths;

  ReleaseSubpathIndex(released);
  DetachFromSharedState(released);

  *handle = nullptr;
  platform::HeapRelease(released);
  return status;
}

void DetachFromSharedState(RouteControlHandle *handle) {
  LeaveSharedState(handle);
  handle->sharedState = nullptr;
}

} // namespace pyrtessel
