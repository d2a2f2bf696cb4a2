// Creation and deletion of route-control handles over a board.
#include "handle/handle.hpp"

#include "frame_test_support.hpp"

#include <pyrtessel/pyrtessel.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using frame_test::kAbcPortOneKey;
using frame_test::LeakCheckedTest;
using frame_test::SmallBoard;
using frame_test::SmallBoardItems;
using kit::DbSlot;
using pyrtessel::AttachedRecord;
using pyrtessel::OwnSubpathRecord;
using pyrtessel::RegistryEntryCount;
using pyrtessel::RegistryReferenceCount;
using pyrtessel::platform::FailAllocationAfter;
using pyrtessel::platform::LiveAllocations;

constexpr std::int32_t kDatabaseFault = -77; // a host status passed back unchanged

const AttachedRecord *HeaderIn(kit::Board &board, std::uint32_t item) {
  return static_cast<const AttachedRecord *>(*board.cell(item));
}

std::vector<std::uint32_t> AllItems(const SmallBoardItems &items) {
  std::vector<std::uint32_t> all = items.devices;
  all.insert(all.end(), items.subpaths.begin(), items.subpaths.end());
  return all;
}

void ExpectCellsEmpty(kit::Board &board, const std::vector<std::uint32_t> &items) {
  for (std::uint32_t item : items)
    EXPECT_EQ(*board.cell(item), nullptr) << "item " << item;
}

class HandleTest : public LeakCheckedTest {
protected:
  kit::Host host;
  RouteControlHandle *handle = nullptr;
};

TEST_F(HandleTest, CreationAttachesARecordToEveryItemAndDeletionTakesThemBack) {
  const SmallBoardItems items = SmallBoard(host.board);
  ASSERT_EQ(host.create(&handle, 7), RCX_OK);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->instance, 7u);
  EXPECT_EQ(handle->rVariant, pyrtessel::RouterVariant::SVariant);
  EXPECT_NE(handle->sharedState, nullptr);
  EXPECT_EQ(handle->sharedState, handle->sharedBlock);
  EXPECT_EQ(handle->sharedState->adaptiveConnections, 0u);
  EXPECT_STREQ(handle->shareKeyCopy, kAbcPortOneKey);
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 1u);

  for (std::uint32_t device : items.devices) {
    const AttachedRecord *record = HeaderIn(host.board, device);
    ASSERT_NE(record, nullptr) << "device " << device;
    EXPECT_EQ(record->kind, pyrtessel::kKindDevice);
    EXPECT_EQ(record->owner, handle);
    EXPECT_EQ(record->itemId, device);
    EXPECT_EQ(OwnSubpathRecord(handle, host.board.cell(device)), nullptr);
  }
  for (std::uint32_t subpath : items.subpaths) {
    const pyrtessel::SubpathRecord *record = OwnSubpathRecord(handle, host.board.cell(subpath));
    ASSERT_NE(record, nullptr) << "subpath " << subpath;
    EXPECT_EQ(static_cast<const void *>(record), *host.board.cell(subpath));
    EXPECT_EQ(record->link.itemId, subpath);
  }

  // Deletion does not go back to the database.
  host.board.clearLog();
  EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(host.board.totalCalls(), 0);
  ExpectCellsEmpty(host.board, AllItems(items));
  EXPECT_EQ(RegistryEntryCount(), 0u);
}

TEST_F(HandleTest, MissingAddressOrParametersAreRefusedBeforeAnyAllocation) {
  SmallBoard(host.board);
  const CreateHandleParams params = host.params();
  EXPECT_EQ(RCX_CreateHandle(nullptr, &params), RCX_E_ARGUMENT);
  EXPECT_EQ(RCX_CreateHandle(&handle, nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(LiveAllocations(), liveAtStart());
  EXPECT_EQ(host.board.totalCalls(), 0);
}

TEST_F(HandleTest, DeleteRefusesANullAddressOrANullVariable) {
  EXPECT_EQ(RCX_DeleteHandle(nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_E_ARGUMENT);
}

TEST_F(HandleTest, InstanceMustBeFrom1To23) {
  const struct {
    std::uint32_t instance;
    std::int32_t status;
  } cases[] = {{0, RCX_E_ARGUMENT},
               {1, RCX_OK},
               {23, RCX_OK},
               {24, RCX_E_ARGUMENT},
               {0xFFFFFFFFu, RCX_E_ARGUMENT}};
  for (const auto &c : cases) {
    kit::Host fresh;
    SmallBoard(fresh.board);
    EXPECT_EQ(fresh.create(&handle, c.instance), c.status) << "instance " << c.instance;
    ASSERT_NE(handle, nullptr);
    if (c.status != RCX_OK) {
      EXPECT_EQ(fresh.board.totalCalls(), 0) << "nothing is read";
    }
    EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
  }
}

// Creation that stops at the parameter check leaves the handle in the
// caller's variable; deletion releases it without any database call.
TEST_F(HandleTest, MissingInterfaceValueStopsCreationAndDeletionMakesNoDatabaseCall) {
  const struct {
    const char *name;
    void (*spoil)(CreateHandleParams &);
  } cases[] = {
      {"scan table", [](CreateHandleParams &p) { p.scanTable = nullptr; }},
      {"scan context", [](CreateHandleParams &p) { p.scanContext = nullptr; }},
      {"database table", [](CreateHandleParams &p) { p.databaseTable = nullptr; }},
      {"database context", [](CreateHandleParams &p) { p.databaseContext = 0; }},
  };
  SmallBoard(host.board);
  for (const auto &c : cases) {
    CreateHandleParams params = host.params();
    c.spoil(params);
    EXPECT_EQ(RCX_CreateHandle(&handle, &params), RCX_E_ARGUMENT) << c.name;
    ASSERT_NE(handle, nullptr) << c.name;
    EXPECT_EQ(handle->databaseTable, nullptr) << c.name;
    EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK) << c.name;
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_EQ(host.board.totalCalls(), 0);
}

TEST_F(HandleTest, NoActiveProbeGivesNoSharedStateAndDeletesCleanly) {
  const struct {
    const char *name;
    bool settingsItem;
  } cases[] = {{"settings without a driver", true}, {"no settings item", false}};
  for (const auto &c : cases) {
    kit::Host fresh;
    if (c.settingsItem) fresh.board.settings({{"ROUTER.IDLE_DELAY", 5}});
    const std::uint32_t device = fresh.board.device("cpu0", "core");
    EXPECT_EQ(fresh.create(&handle), RCX_E_NO_SHARED_STATE) << c.name;
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->sharedState, nullptr);
    EXPECT_EQ(handle->shareKeyCopy, nullptr);
    EXPECT_EQ(*fresh.board.cell(device), nullptr) << "no item was walked";
    EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK) << c.name;
  }
}

// Every allocation of a creation, failed in turn: the handle, the two
// option records, the join's key copy, block and registry array, then one
// record per item. Each failure is reported and deletion gives back all.
TEST_F(HandleTest, EveryAllocationFailureIsReportedAndDeletionGivesBackAll) {
  ASSERT_EQ(RegistryEntryCount(), 0u) << "the join then grows the registry";
  const SmallBoardItems items = SmallBoard(host.board, 1);
  const std::int32_t expected[] = {
      RCX_E_NO_MEMORY,       // handle
      RCX_E_NO_MEMORY,       // probe options
      RCX_E_NO_MEMORY,       // router options
      RCX_E_NO_SHARED_STATE, // share key copy
      RCX_E_NO_SHARED_STATE, // shared block
      RCX_E_NO_SHARED_STATE, // registry array
      RCX_E_NO_MEMORY,       // device record 1
      RCX_E_NO_MEMORY,       // device record 2
      RCX_E_NO_MEMORY,       // device record 3
      RCX_E_NO_MEMORY,       // subpath record
      RCX_OK,                // nothing left to fail
  };
  std::uint32_t failing = 0;
  for (std::int32_t status : expected) {
    ++failing;
    RouteControlHandle stale{};
    handle = &stale;
    FailAllocationAfter(failing);
    EXPECT_EQ(host.create(&handle), status) << "allocation " << failing;
    FailAllocationAfter(0);
    if (failing == 1) {
      EXPECT_EQ(handle, nullptr);
    } else {
      ASSERT_NE(handle, nullptr);
      ASSERT_NE(handle, &stale);
      EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK) << "allocation " << failing;
    }
    EXPECT_EQ(LiveAllocations(), liveAtStart()) << "allocation " << failing;
    EXPECT_EQ(RegistryEntryCount(), 0u);
    ExpectCellsEmpty(host.board, AllItems(items));
  }
}

TEST_F(HandleTest, HandlesOfOneProbeShareOneBlock) {
  kit::Host other, later;
  SmallBoard(host.board);
  SmallBoard(other.board);
  SmallBoard(later.board);
  RouteControlHandle *second = nullptr;
  RouteControlHandle *third = nullptr;

  ASSERT_EQ(host.create(&handle), RCX_OK);
  handle->sharedState->adaptiveConnections = 5; // as a connect through the first handle would
  ASSERT_EQ(other.create(&second), RCX_OK);
  EXPECT_EQ(second->sharedState, handle->sharedState);
  EXPECT_EQ(second->sharedState->adaptiveConnections, 5u) << "joining keeps the counter";
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 2u);

  // The first to go leaves the block to the other.
  EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 1u);
  EXPECT_EQ(second->sharedState->adaptiveConnections, 5u);
  second->sharedState->adaptiveConnections = 7;
  EXPECT_EQ(RCX_DeleteHandle(&second), RCX_OK);
  EXPECT_EQ(RegistryEntryCount(), 0u);

  // The last one gone, the same key gets a fresh block.
  ASSERT_EQ(later.create(&third), RCX_OK);
  EXPECT_EQ(third->sharedState->adaptiveConnections, 0u);
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 1u);
  EXPECT_EQ(RCX_DeleteHandle(&third), RCX_OK);
}

TEST_F(HandleTest, HandlesOfDifferentPortsGetDifferentBlocks) {
  kit::Host other;
  SmallBoard(host.board);
  other.board.settings({{"ORBEX.ECOM_DRVR", "abc"}, {"ORBEX.ECOM_PORT", "2"}});
  RouteControlHandle *second = nullptr;
  ASSERT_EQ(host.create(&handle), RCX_OK);
  ASSERT_EQ(other.create(&second), RCX_OK);
  EXPECT_NE(second->sharedState, handle->sharedState);
  EXPECT_STRNE(second->shareKeyCopy, handle->shareKeyCopy);
  EXPECT_EQ(RegistryEntryCount(), 2u);
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 1u);
  EXPECT_EQ(RCX_DeleteHandle(&second), RCX_OK);
  EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
}

TEST_F(HandleTest, BoardWithoutSubpathsNeedsNoSubpathRecord) {
  const SmallBoardItems items = SmallBoard(host.board, 0);
  ASSERT_EQ(host.create(&handle), RCX_OK);
  for (const kit::DbCall &call : host.board.log(DbSlot::GetItemDataSlot)) {
    EXPECT_EQ(HeaderIn(host.board, call.item)->kind, pyrtessel::kKindDevice);
  }
  EXPECT_EQ(host.board.log(DbSlot::GetItemDataSlot).size(), items.devices.size());
  for (const kit::DbCall &call : host.board.log(DbSlot::NextItemOfKind)) {
    EXPECT_NE(call.kind, pyrtessel::kKindSubpath);
  }
  EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
}

// Creation stops at a device whose parse fails; deletion frees the records
// of the devices before it and nothing else, and reports success.
TEST_F(HandleTest, DeviceParseFailureThenDeleteFreesTheEarlierRecords) {
  const SmallBoardItems items = SmallBoard(host.board);
  host.board.setNullItemId(items.devices[1]); // its parse refuses the null item id
  EXPECT_EQ(host.create(&handle), RCX_E_ARGUMENT);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(*host.board.cell(items.devices[0]), nullptr);
  EXPECT_EQ(*host.board.cell(items.devices[1]), nullptr) << "the failing item's cell is untouched";
  EXPECT_EQ(*host.board.cell(items.devices[2]), nullptr);
  EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
  EXPECT_EQ(handle, nullptr);
  ExpectCellsEmpty(host.board, AllItems(items));
}

// A cell this handle filled and the host then emptied or refilled: the
// deletion reports it and still releases everything. A refilled cell keeps
// the host's value.
TEST_F(HandleTest, CellChangedBehindTheHandlesBackGivesNoRecordButDeletionCompletes) {
  int hostsOwn = 0;
  const struct {
    const char *name;
    bool subpath;
    void *hostValue;
  } cases[] = {
      {"device cell emptied", false, nullptr},
      {"subpath cell emptied", true, nullptr},
      {"device cell refilled", false, &hostsOwn},
      {"subpath cell refilled", true, &hostsOwn},
  };
  for (const auto &c : cases) {
    kit::Host fresh;
    const SmallBoardItems items = SmallBoard(fresh.board);
    ASSERT_EQ(fresh.create(&handle), RCX_OK) << c.name;
    const std::uint32_t changed = c.subpath ? items.subpaths[0] : items.devices[1];
    *fresh.board.cell(changed) = c.hostValue;
    EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_E_NO_RECORD) << c.name;
    EXPECT_EQ(handle, nullptr) << c.name;
    EXPECT_EQ(*fresh.board.cell(changed), c.hostValue) << c.name;
    *fresh.board.cell(changed) = nullptr;
    ExpectCellsEmpty(fresh.board, AllItems(items));
    EXPECT_EQ(LiveAllocations(), liveAtStart()) << c.name;
    EXPECT_EQ(RegistryEntryCount(), 0u) << c.name;
  }
}

// A second handle over the same database meets cells that hold the first
// handle's records: it fails and leaves them alone.
TEST_F(HandleTest, SecondHandleOverTheSameCellsFailsAndLeavesTheFirstIntact) {
  const SmallBoardItems items = SmallBoard(host.board);
  ASSERT_EQ(host.create(&handle), RCX_OK);
  std::vector<void *> cellsOfFirst;
  for (std::uint32_t item : AllItems(items))
    cellsOfFirst.push_back(*host.board.cell(item));

  RouteControlHandle *second = nullptr;
  EXPECT_EQ(host.create(&second), RCX_E_NO_CELL);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(RCX_DeleteHandle(&second), RCX_OK);

  std::size_t i = 0;
  for (std::uint32_t item : AllItems(items)) {
    EXPECT_EQ(*host.board.cell(item), cellsOfFirst[i++]) << "item " << item;
  }
  for (std::uint32_t subpath : items.subpaths) {
    EXPECT_NE(OwnSubpathRecord(handle, host.board.cell(subpath)), nullptr);
  }
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 1u);
  EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
  ExpectCellsEmpty(host.board, AllItems(items));
}

TEST_F(HandleTest, CellTheHostFilledIsLeftUnchanged) {
  const SmallBoardItems items = SmallBoard(host.board);
  int hostsOwn = 0;
  *host.board.cell(items.subpaths[1]) = &hostsOwn;
  EXPECT_EQ(host.create(&handle), RCX_E_NO_CELL);
  EXPECT_EQ(*host.board.cell(items.subpaths[1]), &hostsOwn);
  EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
  EXPECT_EQ(*host.board.cell(items.subpaths[1]), &hostsOwn);
  *host.board.cell(items.subpaths[1]) = nullptr;
  ExpectCellsEmpty(host.board, AllItems(items));
}

TEST_F(HandleTest, ItemWithoutUsableCellGivesNoCell) {
  const struct {
    const char *name;
    void (*spoil)(kit::Board &, std::uint32_t);
  } cases[] = {
      {"valid 0", [](kit::Board &b, std::uint32_t item) { b.setCellValid(item, false); }},
      {"null cell address", [](kit::Board &b, std::uint32_t item) { b.setNullCellAddress(item); }},
      {"nothing written",
       [](kit::Board &b, std::uint32_t) { b.silentCall(DbSlot::GetItemDataSlot, 2); }},
  };
  for (const auto &c : cases) {
    kit::Host fresh;
    const SmallBoardItems items = SmallBoard(fresh.board);
    c.spoil(fresh.board, items.devices[1]);
    EXPECT_EQ(fresh.create(&handle), RCX_E_NO_CELL) << c.name;
    EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK) << c.name;
  }
}

TEST_F(HandleTest, DatabaseStatusOfAWalkIsPassedBack) {
  const struct {
    DbSlot slot;
    int call;
  } cases[] = {
      {DbSlot::FirstItemOfKind, 1}, // device walk
      {DbSlot::FirstItemOfKind, 2}, // subpath walk
      {DbSlot::NextItemOfKind, 2},
      {DbSlot::GetItemDataSlot, 4}, // the first subpath
  };
  for (const auto &c : cases) {
    kit::Host fresh;
    const SmallBoardItems items = SmallBoard(fresh.board);
    fresh.board.failCall(c.slot, c.call, kDatabaseFault);
    EXPECT_EQ(fresh.create(&handle), kDatabaseFault) << kit::SlotName(c.slot) << " " << c.call;
    EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
    ExpectCellsEmpty(fresh.board, AllItems(items));
  }
}

// Out-cells are preset: a walk slot that writes nothing yields the no-item
// id (which has no valid cell), never a stale value.
TEST_F(HandleTest, WalkSlotThatWritesNothingYieldsTheNoItemId) {
  for (DbSlot slot : {DbSlot::FirstItemOfKind, DbSlot::NextItemOfKind}) {
    kit::Host fresh;
    SmallBoard(fresh.board);
    fresh.board.silentCall(slot, 1);
    EXPECT_EQ(fresh.create(&handle), RCX_E_NO_CELL) << kit::SlotName(slot);
    const std::vector<kit::DbCall> cellCalls = fresh.board.log(DbSlot::GetItemDataSlot);
    ASSERT_FALSE(cellCalls.empty());
    EXPECT_EQ(cellCalls.back().item, pyrtessel::kNoItem) << kit::SlotName(slot);
    EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
  }
}

// A walk that never reports done ends with a lookup error at a repeated
// id; the count the database reports is only an upper hint, so a count
// that is too small (or not filled at all) does not cut a real walk short.
TEST_F(HandleTest, WalkThatDoesNotEndIsCutOff) {
  const struct {
    const char *name;
    bool endless;
    int reportedCount; // -1: the truth
    std::int32_t status;
  } cases[] = {
      {"starts over", true, -1, RCX_E_LOOKUP},
      {"starts over, count 0", true, 0, RCX_E_LOOKUP},
      {"count 0 of 3 (not filled)", false, 0, RCX_OK},
      {"count 1 of 3", false, 1, RCX_OK},
      {"count 3 of 3", false, 3, RCX_OK},
  };
  for (const auto &c : cases) {
    kit::Host fresh;
    SmallBoard(fresh.board, 1);
    fresh.board.endlessItems(c.endless);
    if (c.reportedCount >= 0) {
      fresh.board.overrideCount(DbSlot::FirstItemOfKind,
                                static_cast<std::uint32_t>(c.reportedCount));
    }
    EXPECT_EQ(fresh.create(&handle), c.status) << c.name;
    EXPECT_LE(fresh.board.calls(DbSlot::GetItemDataSlot), 4) << c.name;
    EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK) << c.name;
  }
}

// A host that leaves the walk's count at 0 still gets a handle on a board
// of 10,000 devices: the count is not read.
TEST_F(HandleTest, TenThousandDevicesWithTheCountLeftAtZero) {
  constexpr int kDevices = 10000;
  host.board.settings(kit::ProbeSettings());
  for (int i = 0; i < kDevices; ++i)
    host.board.device("core" + std::to_string(i), "cortex_m");
  host.board.overrideCount(DbSlot::FirstItemOfKind, 0);
  host.board.record(false);
  ASSERT_EQ(host.create(&handle), RCX_OK);
  int attached = 0;
  for (const AttachedRecord *link = handle->attached; link != nullptr; link = link->next)
    ++attached;
  EXPECT_EQ(attached, kDevices);
  EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
}

TEST_F(HandleTest, OwnSubpathRecordRefusesEveryOtherCell) {
  kit::Host other;
  const SmallBoardItems items = SmallBoard(host.board);
  const SmallBoardItems otherItems = SmallBoard(other.board);
  RouteControlHandle *second = nullptr;
  ASSERT_EQ(host.create(&handle), RCX_OK);
  ASSERT_EQ(other.create(&second), RCX_OK);

  void **ownCell = host.board.cell(items.subpaths[0]);
  EXPECT_NE(OwnSubpathRecord(handle, ownCell), nullptr);
  EXPECT_EQ(OwnSubpathRecord(nullptr, ownCell), nullptr);
  EXPECT_EQ(OwnSubpathRecord(handle, nullptr), nullptr);
  EXPECT_EQ(OwnSubpathRecord(handle, host.board.cell(items.devices[0])), nullptr) << "a device";
  EXPECT_EQ(OwnSubpathRecord(handle, other.board.cell(otherItems.subpaths[0])), nullptr)
      << "another handle's record";
  void *copied = *ownCell; // the record, found in a cell it was not attached to
  EXPECT_EQ(OwnSubpathRecord(handle, &copied), nullptr);
  // An arbitrary value is compared, never followed.
  void *unknown = reinterpret_cast<void *>(static_cast<std::uintptr_t>(0x10));
  EXPECT_EQ(OwnSubpathRecord(handle, &unknown), nullptr);

  EXPECT_EQ(RCX_DeleteHandle(&second), RCX_OK);
  EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
}

// The index by id, built by hand with ids that share a first slot: a
// search walks on past other ids to its own, and one for an id the index
// does not hold ends at the first empty slot, with the empty-slot marker.
TEST(SubpathIdIndexTest, SearchesWalkPastOtherIdsAndEndAtAnEmptySlot) {
  using pyrtessel::SubpathIdSlot;
  using pyrtessel::SubpathRecordIndex;
  using pyrtessel::detail::IdSlotOf;
  using pyrtessel::detail::IndexedRecordOf;
  using pyrtessel::detail::kNoIndexedRecord;
  constexpr std::uint32_t kSlots = 8;
  SubpathIdSlot slots[kSlots];
  const AttachedRecord *addresses[kSlots] = {};
  for (SubpathIdSlot &slot : slots)
    slot = {0, &kNoIndexedRecord};
  const SubpathRecordIndex index{addresses, kSlots - 1, slots, 32 - 3};

  // Four ids of one first slot, and two whose first slot is the last: the
  // second of those two lies past the end, in the first slot.
  std::vector<std::uint32_t> sharing, last;
  for (std::uint32_t id = 1; sharing.size() < 4 || last.size() < 2; ++id) {
    const std::uint32_t first = IdSlotOf(id, index);
    if (first == 2 && sharing.size() < 4) sharing.push_back(id);
    if (first == kSlots - 1 && last.size() < 2) last.push_back(id);
  }
  AttachedRecord records[5]{};
  slots[2] = {sharing[0], &records[0]};
  slots[3] = {sharing[1], &records[1]};
  slots[4] = {sharing[2], &records[2]};
  slots[kSlots - 1] = {last[0], &records[3]};
  slots[0] = {last[1], &records[4]};

  EXPECT_EQ(IndexedRecordOf(index, sharing[0]), &records[0]);
  EXPECT_EQ(IndexedRecordOf(index, sharing[2]), &records[2]) << "two slots on";
  EXPECT_EQ(IndexedRecordOf(index, last[0]), &records[3]);
  EXPECT_EQ(IndexedRecordOf(index, last[1]), &records[4]) << "past the end";
  EXPECT_EQ(IndexedRecordOf(index, sharing[3]), &kNoIndexedRecord) << "not held";
  EXPECT_EQ(IndexedRecordOf(index, 0), &kNoIndexedRecord) << "the id of empty slots";
}

TEST_F(HandleTest, LoadRefusesMissingHandleOrCell) {
  void *cell = nullptr;
  RouteControlHandle bare{};
  EXPECT_EQ(pyrtessel::LoadDeviceRecord(nullptr, 1, &cell), RCX_E_ARGUMENT);
  EXPECT_EQ(pyrtessel::LoadDeviceRecord(&bare, 1, nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(pyrtessel::LoadSubpathRecord(nullptr, 1, &cell), RCX_E_ARGUMENT);
  EXPECT_EQ(pyrtessel::LoadSubpathRecord(&bare, 1, nullptr), RCX_E_ARGUMENT);
}

} // namespace
