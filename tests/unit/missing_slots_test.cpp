// Host tables with an operation missing. A scan-service table whose slot is
// null answers -122 (RCX_E_ARGUMENT) where the slot would be called: the
// route operation stops there with that status. A database table with a
// slot missing never crashes handle creation: the handle is made or
// refused, and nothing is left behind.
#include "linkmux32_test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace linkmux32_test;
using kit::ScanOp;
using pyrtessel::platform::LiveAllocations;

void NullScanSlot(ScanServiceTable *table, ScanOp op) {
  switch (op) {
  case ScanOp::SelectPath:
    table->SelectPath = nullptr;
    return;
  case ScanOp::IdleDelay:
    table->IdleDelay = nullptr;
    return;
  case ScanOp::MoveState:
    table->MoveState = nullptr;
    return;
  case ScanOp::ScanFill:
    table->ScanFill = nullptr;
    return;
  case ScanOp::ScanOut:
    table->ScanOut = nullptr;
    return;
  case ScanOp::ScanInOut:
    table->ScanInOut = nullptr;
    return;
  case ScanOp::Control:
    table->Control = nullptr;
    return;
  case ScanOp::PodConnect:
    table->PodConnect = nullptr;
    return;
  case ScanOp::PodDisconnect:
    table->PodDisconnect = nullptr;
    return;
  }
}

// A linkmux_r connect that is offered to the pod driver first and then
// reaches every other scan operation: the waiting port is polled, the hand-
// over waits and switches the path, the dispatch finishes.
struct ConnectRig {
  explicit ConnectRig(const ScanServiceTable *table) : rig("linkmux_r") {
    sp = rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 2}});
    rig.host.board.settings(kit::ProbeSettings({{"TRAM.POD_DRVR", "jiopyrlite.dll"}}));
    CreateHandleParams params = rig.host.params();
    params.scanTable = table;
    created = RCX_CreateHandle(&rig.h, &params);
    rig.host.scan.defaultCapture(kAllDataBits);
    rig.host.scan.podResults(RCX_E_POD_NOT_DONE, RCX_E_POD_NOT_DONE);
    rig.clearLogs();
  }
  Rig rig;
  std::uint32_t sp = 0;
  std::int32_t created = RCX_OK;
};

TEST(MissingScanSlot, TheOperationStopsWhereTheSlotWouldBeCalled) {
  // Every recorder's table holds the same functions; the context passed
  // with it picks the recorder. The handle calls through a copy.
  const ScanServiceTable full = *kit::ScanRecorder().table();
  Steps clean;
  {
    ConnectRig connect(&full);
    ASSERT_EQ(connect.created, RCX_OK);
    ASSERT_EQ(connect.rig.connect({connect.sp}), RCX_OK);
    clean = connect.rig.host.scan.steps();
  }
  std::set<ScanOp> used;
  for (const kit::Step &step : clean)
    used.insert(step.op);
  ASSERT_EQ(used.size(), 8u); // every operation but PodDisconnect

  for (ScanOp op : used) {
    SCOPED_TRACE(kit::OpName(op));
    ScanServiceTable table = full;
    NullScanSlot(&table, op);
    ConnectRig connect(&table);
    ASSERT_EQ(connect.created, RCX_OK);
    EXPECT_EQ(connect.rig.connect({connect.sp}), RCX_E_ARGUMENT);
    std::size_t first = 0;
    while (clean[first].op != op)
      ++first;
    EXPECT_EQ(connect.rig.host.scan.steps(), Steps(clean.begin(), clean.begin() + first));
  }
}

struct DatabaseSlot {
  const char *name;
  void (*clear)(ConfigDatabaseTable &table);
};

#define PYRTESSEL_SLOT(slot)                                                                       \
  {                                                                                                \
#slot, [](ConfigDatabaseTable & t) { t.slot = nullptr; }                                       \
  }
const DatabaseSlot kDatabaseSlots[] = {
    PYRTESSEL_SLOT(GetNullItemId),      PYRTESSEL_SLOT(GetSettingsItem),
    PYRTESSEL_SLOT(FindItemByName),     PYRTESSEL_SLOT(FindProperty),
    PYRTESSEL_SLOT(GetItemDataSlot),    PYRTESSEL_SLOT(ReadStringValue),
    PYRTESSEL_SLOT(ReadFlagValue),      PYRTESSEL_SLOT(ReadNumberValue),
    PYRTESSEL_SLOT(FirstItemOfKind),    PYRTESSEL_SLOT(NextItemOfKind),
    PYRTESSEL_SLOT(FirstMemberItem),    PYRTESSEL_SLOT(NextMemberItem),
    PYRTESSEL_SLOT(FirstChildItem),     PYRTESSEL_SLOT(NextChildItem),
    PYRTESSEL_SLOT(ItemOfDeviceNumber), PYRTESSEL_SLOT(GetDeviceSummary),
    PYRTESSEL_SLOT(FetchDeviceRecord),  PYRTESSEL_SLOT(ReadBoolValue),
};
#undef PYRTESSEL_SLOT

// Creation on a board with settings, a router and an adaptive subpath
// behind it, then a connect when the handle was made.
TEST(MissingDatabaseSlot, CreationMakesOrRefusesTheHandleAndLeavesNothing) {
  const std::size_t live = LiveAllocations();
  for (const DatabaseSlot &slot : kDatabaseSlots) {
    SCOPED_TRACE(slot.name);
    Rig rig("linkmux_r");
    const std::uint32_t sp = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
    rig.host.board.settings(kit::ProbeSettings({{"ROUTER.DOT7_SUPPORT", true}}));
    ConfigDatabaseTable table = *rig.host.board.table();
    slot.clear(table);
    CreateHandleParams params = rig.host.params();
    params.databaseTable = &table;
    const std::int32_t status = RCX_CreateHandle(&rig.h, &params);
    if (status == RCX_OK) {
      ASSERT_NE(rig.h, nullptr);
      rig.host.scan.defaultCapture(kAllDataBits);
      const std::int32_t connected = rig.connect({sp});
      EXPECT_TRUE(connected == RCX_OK || connected == RCX_E_ARGUMENT) << connected;
      EXPECT_EQ(RCX_DeleteHandle(&rig.h), RCX_OK);
    } else {
      EXPECT_LT(status, 0);
      if (rig.h != nullptr) {
        EXPECT_EQ(RCX_DeleteHandle(&rig.h), RCX_OK);
      }
    }
    EXPECT_EQ(*rig.host.board.cell(sp), nullptr);
    EXPECT_EQ(LiveAllocations(), live);
  }
}

} // namespace
