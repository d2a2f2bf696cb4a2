// Router and subpath lookups over a test board: the adaptive-clock walks
// with their error codes and walk bounds, the router's device numbers, and
// the subpath settings with the refusal of cells that hold no record of
// this handle.
#include "engine/lookups.hpp"

#include "router_fixture.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace pyrtessel;
using kit::DbSlot;

// Neither 0 nor 1, the two values the lookups store, so a test can tell an output that was never
// written from one that was set to 0.
constexpr std::uint8_t kUntouched = 0xAA;

// Drops the arguments and keeps the order of the calls, so a whole call sequence can be compared
// in one expectation.
std::vector<DbSlot> SlotsOf(const std::vector<kit::DbCall> &calls) {
  std::vector<DbSlot> slots;
  for (const kit::DbCall &c : calls)
    slots.push_back(c.slot);
  return slots;
}

// Items whose adaptive marks were read (FindProperty on DEVICE.ADAPTIVE).
std::vector<std::uint32_t> DevicesExamined(const kit::Board &board) {
  std::vector<std::uint32_t> devices;
  for (const kit::DbCall &c : board.log(DbSlot::FindProperty)) {
    // The filter is needed because a device causes three FindProperty calls: its own mark, its
    // family name and its family's mark. Matching the first alone gives one entry per examined
    // device, in walk order.
    if (c.key == "DEVICE.ADAPTIVE") devices.push_back(c.item);
  }
  return devices;
}

// Holds the board ids and the output byte for both adaptive lookups. A test builds the board,
// creates the handle, then arms a failure or a silent call, so the armed call number refers to the
// lookup's own database calls and not to those made during creation. The call log starts empty
// after Create().
class LookupsTest : public routertest::RouterFixture {
protected:
  // Router (device index 0) with subpaths A (devices a1, a2) and B (b1);
  // `adaptive` lists the devices that carry DEVICE.ADAPTIVE 1.
  void CreateBoard(std::vector<std::string> adaptive = {}) {
    Settings();
    // A device that isn't listed gets no DEVICE.ADAPTIVE property at all, rather than one set to
    // 0. Inside this function `adaptive` is the list parameter, which hides the output byte of the
    // same name.
    auto mark = [&](const std::string &name) {
      kit::Props props;
      if (std::find(adaptive.begin(), adaptive.end(), name) != adaptive.end())
        props.push_back({"DEVICE.ADAPTIVE", 1});
      return props;
    };
    // Added before the other devices, which gives it device index 0, the default index of
    // RouterAdaptive.
    router = host.board.device("router", "linkmux_r");
    a1 = host.board.device("a1", "core", mark("a1"));
    a2 = host.board.device("a2", "core", mark("a2"));
    b1 = host.board.device("b1", "core", mark("b1"));
    // The member order a1, a2 and the subpath order A, B are the walk order that the call-sequence
    // tests expect.
    subA = host.board.subpath("A", router, {a1, a2});
    subB = host.board.subpath("B", router, {b1});
    Create();
  }

  // Resets the output before the call, so a value left by an earlier lookup in the same test can't
  // pass for a fresh result.
  std::int32_t RouterAdaptive(std::uint32_t routerIndex = 0) {
    adaptive = kUntouched;
    return RouterHasAdaptiveDevice(handle, routerIndex, &adaptive);
  }
  // Takes the list by value so a test can pass a braced list; the storage lives until the lookup
  // has returned.
  std::int32_t SubpathsAdaptive(std::vector<std::uint32_t> ids) {
    adaptive = kUntouched;
    return SubpathsHaveAdaptiveDevice(handle, ids.data(), static_cast<std::uint32_t>(ids.size()),
                                      &adaptive);
  }

  // Filled in by CreateBoard. Tests that build their own board assign just the ids they use later.
  std::uint32_t router = 0, a1 = 0, a2 = 0, b1 = 0, subA = 0, subB = 0;
  std::uint8_t adaptive = kUntouched;
};

// --- RouterHasAdaptiveDevice ---------------------------------------------------

TEST_F(LookupsTest, RouterWithoutSubpathsAsksNothingMore) {
  Settings();
  host.board.device("router", "linkmux_r");
  Create();
  EXPECT_EQ(RouterAdaptive(), RCX_OK);
  EXPECT_EQ(adaptive, 0);
  // With no first child there is no subpath to walk, so neither a member call nor a next-child
  // call may follow.
  EXPECT_EQ(SlotsOf(host.board.log()),
            (std::vector<DbSlot>{DbSlot::ItemOfDeviceNumber, DbSlot::FirstChildItem}));
}

// Index 0 asks for device number 1. Index 0xFFFFFFFE asks for 0xFFFFFFFF, the largest index for
// which adding one doesn't wrap; the sum is still sent to the database, which then has no item for
// it.
TEST_F(LookupsTest, DeviceNumberIsTheRouterIndexPlusOne) {
  CreateBoard();
  EXPECT_EQ(RouterAdaptive(0), RCX_OK);
  EXPECT_EQ(host.board.log(DbSlot::ItemOfDeviceNumber).at(0).item, 1u);
  // Empties the log so that at(0) below is the second lookup's call and not the first one's.
  host.board.clearLog();
  EXPECT_EQ(RouterAdaptive(0xFFFFFFFEu), RCX_E_LOOKUP); // the board knows no such device
  EXPECT_EQ(host.board.log(DbSlot::ItemOfDeviceNumber).at(0).item, 0xFFFFFFFFu);
}

// Adding one to 0xFFFFFFFF would wrap to 0, so this index has to be refused before the number is
// formed and sent.
TEST_F(LookupsTest, NoRouterIndexIsRefusedWithoutADatabaseCall) {
  CreateBoard();
  EXPECT_EQ(RouterAdaptive(0xFFFFFFFFu), RCX_E_LOOKUP);
  // The refusal comes before the output is cleared. A walk that fails later leaves 0 here instead.
  EXPECT_EQ(adaptive, kUntouched);
  EXPECT_EQ(host.board.totalCalls(), 0);
  EXPECT_EQ(RouterHasAdaptiveDevice(handle, 0, nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(RouterHasAdaptiveDevice(nullptr, 0, &adaptive), RCX_E_ARGUMENT);
}

// Pins the full sequence for a board without any adaptive device, the case in which nothing ends
// the walk early: 3 opening calls, 8 for each of a1 and a2, 2 to move on to B, 8 for b1 and a
// closing NextChildItem, 30 in all.
TEST_F(LookupsTest, WalkReadsEveryMarkOfEveryDeviceInOrder) {
  CreateBoard();
  EXPECT_EQ(RouterAdaptive(), RCX_OK);
  EXPECT_EQ(adaptive, 0);
  EXPECT_EQ(DevicesExamined(host.board), (std::vector<std::uint32_t>{a1, a2, b1}));
  // Per device: own mark, family name, family item, family mark, next member.
  const std::vector<DbSlot> perDevice = {
      DbSlot::FindProperty,   DbSlot::ReadFlagValue, DbSlot::FindProperty,  DbSlot::ReadStringValue,
      DbSlot::FindItemByName, DbSlot::FindProperty,  DbSlot::ReadFlagValue, DbSlot::NextMemberItem};
  std::vector<DbSlot> expected = {DbSlot::ItemOfDeviceNumber, DbSlot::FirstChildItem,
                                  DbSlot::FirstMemberItem};
  expected.insert(expected.end(), perDevice.begin(), perDevice.end());
  expected.insert(expected.end(), perDevice.begin(), perDevice.end());
  // The NextMemberItem that closes a2's block has reported the end of A, so the walk moves to the
  // next subpath here.
  expected.push_back(DbSlot::NextChildItem);
  expected.push_back(DbSlot::FirstMemberItem);
  expected.insert(expected.end(), perDevice.begin(), perDevice.end());
  // This last call finds no further subpath, which ends the walk normally.
  expected.push_back(DbSlot::NextChildItem);
  EXPECT_EQ(SlotsOf(host.board.log()), expected);
  EXPECT_EQ(host.board.log(DbSlot::FindItemByName).at(0).kind, RCX_ITEM_FAMILY);
  // The devices set no DEVICE.FAMILY, so the second argument given to device() serves as the
  // family name.
  EXPECT_EQ(host.board.log(DbSlot::FindItemByName).at(0).key, "core");
}

// The result is tested between subpaths, not between devices: a1 already settles the answer, yet
// a2 is still examined. The walk then stops before it asks for subpath B, so b1 is never read.
TEST_F(LookupsTest, AdaptiveDeviceEndsTheWalkAfterItsSubpath) {
  CreateBoard({"a1"});
  EXPECT_EQ(RouterAdaptive(), RCX_OK);
  EXPECT_EQ(adaptive, 1);
  EXPECT_EQ(DevicesExamined(host.board), (std::vector<std::uint32_t>{a1, a2}));
  EXPECT_EQ(host.board.calls(DbSlot::NextChildItem), 0);
}

// A non-adaptive subpath A must not settle the answer; the walk has to go on to B.
TEST_F(LookupsTest, AdaptiveDeviceOnALaterSubpathCounts) {
  CreateBoard({"b1"});
  EXPECT_EQ(RouterAdaptive(), RCX_OK);
  EXPECT_EQ(adaptive, 1);
}

TEST_F(LookupsTest, SubpathWithoutDevicesIsSkipped) {
  Settings();
  router = host.board.device("router", "linkmux_r");
  b1 = host.board.device("b1", "core", {{"DEVICE.ADAPTIVE", 1}});
  subA = host.board.subpath("empty", router, {});
  subB = host.board.subpath("B", router, {b1});
  Create();
  EXPECT_EQ(RouterAdaptive(), RCX_OK);
  EXPECT_EQ(adaptive, 1);
  // One call for the empty subpath and one for B: having no members is neither an error nor the
  // end of the subpath walk.
  EXPECT_EQ(host.board.calls(DbSlot::FirstMemberItem), 2);
}

// The device carries no mark of its own, so the result can come from nothing but the family named
// in DEVICE.FAMILY, which takes the place of "core".
TEST_F(LookupsTest, AdaptiveFamilyMakesItsDevicesAdaptive) {
  Settings();
  host.board.family("fast_core", {{"FAMILY.ADAPTIVE", 1}});
  router = host.board.device("router", "linkmux_r");
  a1 = host.board.device("a1", "core", {{"DEVICE.FAMILY", "fast_core"}});
  host.board.subpath("A", router, {a1});
  Create();
  EXPECT_EQ(RouterAdaptive(), RCX_OK);
  EXPECT_EQ(adaptive, 1);
}

// Both the device's own mark and its family's mark are 2. A test for nonzero would report 1 here;
// the lookup treats other values as not adaptive and still succeeds.
TEST_F(LookupsTest, OnlyAFlagOfExactlyOneCounts) {
  Settings();
  host.board.family("odd_core", {{"FAMILY.ADAPTIVE", 2}});
  router = host.board.device("router", "linkmux_r");
  a1 = host.board.device("a1", "core", {{"DEVICE.ADAPTIVE", 2}, {"DEVICE.FAMILY", "odd_core"}});
  host.board.subpath("A", router, {a1});
  Create();
  EXPECT_EQ(RouterAdaptive(), RCX_OK);
  EXPECT_EQ(adaptive, 0);
}

// Error bytes map crosswise: the device-number, first-child and
// next-member calls give -324, the first-member and next-child calls -325.
struct ErrorByteCase {
  DbSlot slot;
  std::int32_t status;
};
// GoogleTest finds this by argument-dependent lookup and prints the slot's name for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const ErrorByteCase &c, std::ostream *os) { *os << kit::SlotName(c.slot); }
class LookupErrorByteTest : public LookupsTest,
                            public ::testing::WithParamInterface<ErrorByteCase> {};

TEST_P(LookupErrorByteTest, RouterWalkMapsTheErrorByte) {
  // No device is marked adaptive, because an adaptive a1 would end the walk before NextChildItem
  // and the case for that slot would never see its error.
  CreateBoard();
  host.board.errorByte(GetParam().slot, 1, 1);
  EXPECT_EQ(RouterAdaptive(), GetParam().status);
  // Zero rather than the untouched value: the output is cleared before the first database call, so
  // a failed walk reads as not adaptive.
  EXPECT_EQ(adaptive, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, LookupErrorByteTest,
    ::testing::Values(ErrorByteCase{DbSlot::ItemOfDeviceNumber, RCX_E_LOOKUP},
                      ErrorByteCase{DbSlot::FirstChildItem, RCX_E_LOOKUP},
                      ErrorByteCase{DbSlot::NextMemberItem, RCX_E_LOOKUP},
                      ErrorByteCase{DbSlot::FirstMemberItem, RCX_E_MEMBER_WALK},
                      ErrorByteCase{DbSlot::NextChildItem, RCX_E_MEMBER_WALK}),
    [](const auto &info) { return std::string(kit::SlotName(info.param.slot)); });

// Unlike the error bytes, a failing status is tested for the property and family reads too. The
// nine slots are the ones that the walk over CreateBoard's default board calls.
class LookupDatabaseFailureTest : public LookupsTest,
                                  public ::testing::WithParamInterface<DbSlot> {};

TEST_P(LookupDatabaseFailureTest, StatusOfAnyWalkCallIsReturnedUnchanged) {
  CreateBoard();
  // -70 differs from the lookup's own -324 and -325, so getting it back shows that the database
  // status wasn't mapped.
  host.board.failCall(GetParam(), 1, -70);
  EXPECT_EQ(RouterAdaptive(), -70);
  EXPECT_EQ(adaptive, 0);
}

INSTANTIATE_TEST_SUITE_P(Slots, LookupDatabaseFailureTest,
                         ::testing::Values(DbSlot::ItemOfDeviceNumber, DbSlot::FirstChildItem,
                                           DbSlot::NextChildItem, DbSlot::FirstMemberItem,
                                           DbSlot::NextMemberItem, DbSlot::FindProperty,
                                           DbSlot::ReadFlagValue, DbSlot::ReadStringValue,
                                           DbSlot::FindItemByName),
                         [](const auto &info) { return std::string(kit::SlotName(info.param)); });

// The walks go no further than the number of items the database reported
// at their start: a further item is the walk's error.
TEST_F(LookupsTest, DeviceWalkStopsAtTheReportedCount) {
  CreateBoard();
  // The reported count is 1, so a1 is examined and the a2 that NextMemberItem then returns is over
  // the bound. The walk fails without reading a2's mark.
  host.board.overrideCount(DbSlot::FirstMemberItem, 1); // subpath A has two devices
  EXPECT_EQ(RouterAdaptive(), RCX_E_LOOKUP);
  EXPECT_EQ(DevicesExamined(host.board), (std::vector<std::uint32_t>{a1}));
  host.board.clearLog();
  // The override still holds, so the list lookup runs into the same bound through its own entry
  // point.
  EXPECT_EQ(SubpathsAdaptive({subA}), RCX_E_LOOKUP);
  EXPECT_EQ(adaptive, 0);
}

TEST_F(LookupsTest, SubpathWalkStopsAtTheReportedCount) {
  CreateBoard();
  // Subpath A is walked in full, then NextChildItem returns B, one more than reported. The status
  // differs from that of the device walk, and B's members are never asked for.
  host.board.overrideCount(DbSlot::FirstChildItem, 1); // the router has two subpaths
  EXPECT_EQ(RouterAdaptive(), RCX_E_MEMBER_WALK);
  EXPECT_EQ(host.board.calls(DbSlot::FirstMemberItem), 1);
}

// The count is an upper bound, not a promise: two subpaths with two devices and one device end
// well before 5, and the adaptive b1 is still found.
TEST_F(LookupsTest, WalkEndingBeforeTheReportedCountIsFine) {
  CreateBoard({"b1"});
  host.board.overrideCount(DbSlot::FirstChildItem, 5);
  host.board.overrideCount(DbSlot::FirstMemberItem, 5);
  EXPECT_EQ(RouterAdaptive(), RCX_OK);
  EXPECT_EQ(adaptive, 1);
}

TEST_F(LookupsTest, WalkMeetingNoSubpathIdFails) {
  CreateBoard();
  // The reported count of two still allows a second step, so the failure comes from the check of
  // the subpath id and not from the walk bound. FirstMemberItem isn't called with the missing id.
  host.board.silentCall(DbSlot::NextChildItem, 1); // the next id stays at its preset
  EXPECT_EQ(RouterAdaptive(), RCX_E_LOOKUP);
  EXPECT_EQ(host.board.calls(DbSlot::FirstMemberItem), 1);
}

// Neither call writes its outputs. The item id stays at 0xFFFFFFFF and is passed on as such, and
// the child count stays 0, so the lookup succeeds with no subpaths instead of using leftover
// memory.
TEST_F(LookupsTest, OutputCellsArePreset) {
  CreateBoard();
  host.board.silentCall(DbSlot::ItemOfDeviceNumber, 1);
  host.board.silentCall(DbSlot::FirstChildItem, 1);
  EXPECT_EQ(RouterAdaptive(), RCX_OK); // no count: no subpaths
  EXPECT_EQ(adaptive, 0);
  EXPECT_EQ(host.board.log(DbSlot::FirstChildItem).at(0).item, 0xFFFFFFFFu);
  EXPECT_EQ(host.board.log(DbSlot::FirstChildItem).at(0).kind, RCX_ITEM_DEVICE);
}

// The cells a call leaves unwritten keep their preset: the family text and
// family item are preset for every device, the property handle once per
// subpath (so a device may see the handle the previous device's family
// mark left in it). Family "core" exists here, so every handle found is
// nonzero.
struct PresetCase {
  const char *name;
  DbSlot silenced;
  // Counted from 1, whereas the checks index the log from 0.
  int k; // the silenced call
  // Runs after the lookup and reads the call log, since the status and output are the same in each
  // of these cases.
  std::function<void(const kit::Board &)> check;
};
void PrintTo(const PresetCase &c, std::ostream *os) { *os << c.name; }

class LookupPresetTest : public LookupsTest, public ::testing::WithParamInterface<PresetCase> {};

// Call numbers follow from the walk a1, a2, b1. Each device makes three FindProperty calls, so its
// own mark is call 1, 4 or 7, and two ReadFlagValue calls, so its own mark is read at log index 0,
// 2 or 4 and its family mark at 1, 3 or 5.
TEST_P(LookupPresetTest, UnwrittenCellsKeepTheirPreset) {
  Settings();
  // The family mark has to exist to yield a nonzero handle, but its value 0 keeps the result at
  // not adaptive, so the walk reaches b1.
  host.board.family("core", {{"FAMILY.ADAPTIVE", 0}});
  router = host.board.device("router", "linkmux_r");
  a1 = host.board.device("a1", "core");
  a2 = host.board.device("a2", "core");
  b1 = host.board.device("b1", "core");
  host.board.subpath("A", router, {a1, a2});
  host.board.subpath("B", router, {b1});
  Create();
  host.board.silentCall(GetParam().silenced, GetParam().k);
  EXPECT_EQ(RouterAdaptive(), RCX_OK);
  EXPECT_EQ(adaptive, 0);
  GetParam().check(host.board);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, LookupPresetTest,
    ::testing::Values(
        // a2's family name: no text, not a1's "core".
        PresetCase{"FamilyTextPerDevice", DbSlot::ReadStringValue, 2,
                   [](const kit::Board &b) {
                     EXPECT_EQ(b.log(DbSlot::FindItemByName).at(0).key, "core");
                     // Had a1's text survived, a2 would be looked up under "core" again and a
                     // family mark could be credited to the wrong device.
                     EXPECT_EQ(b.log(DbSlot::FindItemByName).at(1).key, "<null>");
                   }},
        // a2's family item: no item, not a1's family.
        PresetCase{"FamilyItemPerDevice", DbSlot::FindItemByName, 2,
                   [](const kit::Board &b) {
                     const std::vector<kit::DbCall> finds = b.log(DbSlot::FindProperty);
                     // Index 2 is a1's family mark, looked up on a real item; index 5 is the same
                     // step for a2, whose family lookup was silenced.
                     EXPECT_NE(finds.at(2).item, 0xFFFFFFFFu);
                     EXPECT_EQ(finds.at(5).key, "FAMILY.ADAPTIVE");
                     EXPECT_EQ(finds.at(5).item, 0xFFFFFFFFu);
                   }},
        // a2's own mark is read through the handle a1's family mark left.
        PresetCase{"PropertyHandleKeptWithinASubpath", DbSlot::FindProperty, 4,
                   [](const kit::Board &b) {
                     // The silenced call 4 is a2's search for its own mark. Index 1 is a1's family
                     // read and index 2 is a2's own read, which therefore reuses the same handle.
                     const std::vector<kit::DbCall> reads = b.log(DbSlot::ReadFlagValue);
                     EXPECT_NE(reads.at(1).property, 0u);
                     EXPECT_EQ(reads.at(2).property, reads.at(1).property);
                   }},
        // b1's own mark on subpath B: the handle was preset to 0 again.
        PresetCase{"PropertyHandlePresetPerSubpath", DbSlot::FindProperty, 7,
                   [](const kit::Board &b) {
                     // The silenced call 7 is b1's search for its own mark. Index 3 is a2's family
                     // read, the last on subpath A, and index 4 is b1's own read, which must not
                     // inherit that handle.
                     const std::vector<kit::DbCall> reads = b.log(DbSlot::ReadFlagValue);
                     EXPECT_NE(reads.at(3).property, 0u);
                     EXPECT_EQ(reads.at(4).property, 0u);
                   }}),
    [](const auto &info) { return std::string(info.param.name); });

// --- SubpathsHaveAdaptiveDevice -------------------------------------------------

TEST_F(LookupsTest, EmptyListIsNotAdaptiveEvenWithoutAList) {
  // An adaptive device exists on the board but isn't listed, so it must not count.
  CreateBoard({"a1"});
  adaptive = kUntouched;
  // A null list is accepted because the count is 0; with a count of 1 it is refused as a bad
  // argument.
  EXPECT_EQ(SubpathsHaveAdaptiveDevice(handle, nullptr, 0, &adaptive), RCX_OK);
  EXPECT_EQ(adaptive, 0);
  EXPECT_EQ(host.board.totalCalls(), 0);
}

TEST_F(LookupsTest, ListedSubpathsAreWalkedUntilTheFirstAdaptiveOne) {
  CreateBoard({"a2"});
  EXPECT_EQ(SubpathsAdaptive({subB, subA}), RCX_OK);
  EXPECT_EQ(adaptive, 1);
  EXPECT_EQ(SubpathsAdaptive({subA, subB}), RCX_OK);
  EXPECT_EQ(adaptive, 1);
  // The log now holds walks of B, A and A. Had the second lookup gone on past the adaptive A, the
  // last entry would be B.
  EXPECT_EQ(host.board.log(DbSlot::FirstMemberItem).back().item, subA);
  EXPECT_EQ(host.board.log(DbSlot::FirstMemberItem).back().kind, RCX_ITEM_SUBPATH);
  EXPECT_EQ(SubpathsAdaptive({subB}), RCX_OK);
  EXPECT_EQ(adaptive, 0);
}

// List ids are checked when the walk reaches them, not up front. After adaptive A the missing id
// goes unnoticed; after B, which isn't adaptive, it fails the lookup and the output stays 0.
TEST_F(LookupsTest, NoSubpathIdAfterAnAdaptiveOneIsNeverReached) {
  CreateBoard({"a1"});
  EXPECT_EQ(SubpathsAdaptive({subA, 0xFFFFFFFFu}), RCX_OK);
  EXPECT_EQ(adaptive, 1);
  EXPECT_EQ(SubpathsAdaptive({subB, 0xFFFFFFFFu}), RCX_E_LOOKUP);
  EXPECT_EQ(adaptive, 0);
}

TEST_F(LookupsTest, SubpathListErrorsAndArguments) {
  CreateBoard();
  host.board.errorByte(DbSlot::FirstMemberItem, 1, 1);
  EXPECT_EQ(SubpathsAdaptive({subA}), RCX_E_MEMBER_WALK);
  // The lookup above failed at FirstMemberItem, so no NextMemberItem call has been made yet and
  // the first one is still to come.
  host.board.errorByte(DbSlot::NextMemberItem, 1, 1);
  EXPECT_EQ(SubpathsAdaptive({subA}), RCX_E_LOOKUP);
  EXPECT_EQ(SubpathsHaveAdaptiveDevice(handle, nullptr, 1, &adaptive), RCX_E_ARGUMENT);
  const std::uint32_t ids[] = {subA};
  EXPECT_EQ(SubpathsHaveAdaptiveDevice(handle, ids, 1, nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(SubpathsHaveAdaptiveDevice(nullptr, ids, 1, &adaptive), RCX_E_ARGUMENT);
}

// --- ReadRouterDeviceInfo -------------------------------------------------------

class RouterDeviceInfoTest : public routertest::RouterFixture {
protected:
  void CreateWith(kit::Props options) {
    Settings(std::move(options));
    const std::uint32_t router = host.board.device("router", "linkmux_q");
    // The words are set before Create(), and all three differ, so outputs written in the wrong
    // order would show.
    DeviceEntry &entry = host.board.entry(router);
    entry.entryWord = 0x120;
    entry.defaultWord = 0x124;
    entry.customWord = 0x128;
    Create();
  }
  std::int32_t Read(std::uint32_t routerIndex = 0) {
    return ReadRouterDeviceInfo(handle, routerIndex, &words[0], &words[1], &words[2]);
  }
  // Nonzero and distinct, so a test can tell an output that was set to 0 from one that wasn't
  // written.
  std::uint32_t words[3] = {1, 2, 3};
};

TEST_F(RouterDeviceInfoTest, OptionsOnGiveAllThreeFields) {
  CreateWith({});
  EXPECT_EQ(Read(), RCX_OK);
  EXPECT_EQ(words[0], 0x120u);
  EXPECT_EQ(words[1], 0x124u);
  EXPECT_EQ(words[2], 0x128u);
  // The record is fetched by the router index itself, without the plus one that the device-number
  // call uses.
  EXPECT_EQ(host.board.log(DbSlot::FetchDeviceRecord).at(0).item, 0u);
}

// With both options off, the default and custom words are written as 0 although the device entry
// holds 0x124 and 0x128.
TEST_F(RouterDeviceInfoTest, OptionsOffGiveTheEntryWordAndZeros) {
  CreateWith({{"ROUTER.SUBPATH_DEFAULT", false}, {"ROUTER.SUBPATH_CUSTOM", false}});
  EXPECT_EQ(Read(), RCX_OK);
  EXPECT_EQ(words[0], 0x120u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], 0u);
}

TEST_F(RouterDeviceInfoTest, FailuresLeaveTheOutputsUntouched) {
  CreateWith({});
  // The board has one device, at index 0, so index 4 makes the database refuse; its status is
  // passed on unchanged.
  EXPECT_EQ(Read(4), kit::kNoSuchDevice);
  // Here the fetch itself succeeds but hands back no entry, which the reader has to turn into its
  // own error before touching the outputs.
  host.board.setFetchNullEntry(true);
  EXPECT_EQ(Read(), RCX_E_LOOKUP);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[2], 3u);
  EXPECT_EQ(ReadRouterDeviceInfo(handle, 0, &words[0], nullptr, &words[2]), RCX_E_ARGUMENT);
}

// --- a subpath's routing settings, from its record ------------------------------

class SubpathSettingsTest : public routertest::RouterFixture {
protected:
  void CreateBoard() {
    Settings();
    router = host.board.device("router", "linkmux_p");
    plain = host.board.subpath("plain", router, {});
    // Force isn't set here, so a force of 1 in the record must come from the cancel-reset setting.
    debug = host.board.subpath(
        "debug", router, {},
        {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 12}, {"SUBPATH.CANCELRESET", true}});
    Create();
  }
  // What the drivers read of a subpath: its record, found through the
  // database's cell, then the record's routing settings.
  std::int32_t Read(std::uint32_t id) {
    const SubpathRecord *record = nullptr;
    const std::int32_t status = FindSubpathRecord(handle, id, &record);
    // Returning before the copies keeps the members at 99 after a refusal, which
    // ExpectOutputsUntouched relies on, and avoids reading through a null record.
    if (status != RCX_OK) return status;
    type = record->routedType;
    address = record->routedAddress;
    force = record->force;
    cancelReset = record->cancelReset;
    return RCX_OK;
  }
  void ExpectOutputsUntouched() {
    EXPECT_EQ(type, 99u);
    EXPECT_EQ(address, 99u);
    EXPECT_EQ(force, 99);
    EXPECT_EQ(cancelReset, 99);
  }
  std::uint32_t router = 0, plain = 0, debug = 0;
  std::uint32_t type = 99, address = 99;
  std::uint8_t force = 99, cancelReset = 99;
};

// A subpath without type or address properties still gets a usable record: type 5 and address 0,
// not an error.
TEST_F(SubpathSettingsTest, UnsetTypeAndAddressReadAsLegacyAtZero) {
  CreateBoard();
  EXPECT_EQ(Read(plain), RCX_OK);
  EXPECT_EQ(type, 5u);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(force, 0);
  EXPECT_EQ(cancelReset, 0);
}

TEST_F(SubpathSettingsTest, GivenSettingsAreRead) {
  CreateBoard();
  EXPECT_EQ(Read(debug), RCX_OK);
  EXPECT_EQ(type, 6u);
  EXPECT_EQ(address, 12u);
  EXPECT_EQ(force, 1); // cancel-reset implies force
  EXPECT_EQ(cancelReset, 1);
}

TEST_F(SubpathSettingsTest, DatabaseFailureIsReturnedAndOutputsUntouched) {
  CreateBoard();
  host.board.failCall(DbSlot::GetItemDataSlot, 1, -81);
  EXPECT_EQ(Read(plain), -81);
  ExpectOutputsUntouched();
}

TEST_F(SubpathSettingsTest, MissingPointerIsRefused) {
  CreateBoard();
  const SubpathRecord *record = nullptr;
  EXPECT_EQ(FindSubpathRecord(nullptr, plain, &record), RCX_E_ARGUMENT);
  EXPECT_EQ(FindSubpathRecord(handle, plain, nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(record, nullptr);
  // The pointers are checked before the database is asked for the cell.
  EXPECT_EQ(host.board.totalCalls(), 0);
}

TEST_F(SubpathSettingsTest, InvalidCellIsRefused) {
  CreateBoard();
  // The cell still holds the record's pointer; only the validity report changes. The lookup must
  // heed that report and not just the pointer. The cell is made valid again so that what follows
  // finds it as creation left it.
  host.board.setCellValid(plain, false);
  EXPECT_EQ(Read(plain), RCX_E_NO_CELL);
  ExpectOutputsUntouched();
  host.board.setCellValid(plain, true);
}

// A cell that holds no record of this handle is never read through. The
// board cannot take a null cell address back, so this case runs on a
// handle built by hand over the database alone: the lookup must stop
// before it looks for a record.
TEST(SubpathCellTest, NullCellAddressReportedValidIsRefused) {
  kit::Board board;
  const std::uint32_t router = board.device("router", "linkmux_p");
  const std::uint32_t subpath = board.subpath("s", router, {});
  board.setNullCellAddress(subpath);
  // Value-initialised, so it owns no records; the database context and table are all the lookup
  // gets to work with.
  RouteControlHandle h{};
  h.databaseContext = board.context();
  h.databaseTable = board.table();
  // The output starts at a real address rather than null, so a lookup that clears it on refusal
  // would be caught as well.
  const SubpathRecord untouched{};
  const SubpathRecord *record = &untouched;
  EXPECT_EQ(FindSubpathRecord(&h, subpath, &record), RCX_E_NO_CELL);
  EXPECT_EQ(record, &untouched);
}

TEST_F(SubpathSettingsTest, EmptyCellIsRefused) {
  CreateBoard();
  // Saved and put back at the end, so the handle's record is reachable through its cell again
  // after the test.
  void *record = *host.board.cell(plain);
  *host.board.cell(plain) = nullptr;
  EXPECT_EQ(Read(plain), RCX_E_NO_CELL);
  ExpectOutputsUntouched();
  *host.board.cell(plain) = record;
}

TEST_F(SubpathSettingsTest, DeviceIdPassedAsSubpathIsRefused) {
  CreateBoard();
  // Makes sure this differs from the empty-cell case: the cell is valid and filled, but with a
  // device record, which would be misread if it were taken for a subpath record.
  ASSERT_NE(*host.board.cell(router), nullptr); // holds the router's device record
  EXPECT_EQ(Read(router), RCX_E_NO_CELL);
  ExpectOutputsUntouched();
}

// The hardest case to tell apart: the cell holds a genuine subpath record, but one made by a
// second handle over its own board. Its type is right, so the lookup has to establish that the
// record belongs to the handle it was given.
TEST_F(SubpathSettingsTest, AnotherHandlesRecordIsRefused) {
  CreateBoard();
  kit::Host otherHost;
  otherHost.board.settings(kit::ProbeSettings());
  const std::uint32_t otherRouter = otherHost.board.device("router", "linkmux_p");
  const std::uint32_t otherSubpath = otherHost.board.subpath("s", otherRouter, {});
  RouteControlHandle *otherHandle = nullptr;
  ASSERT_EQ(otherHost.create(&otherHandle), RCX_OK);

  void *own = *host.board.cell(plain);
  *host.board.cell(plain) = *otherHost.board.cell(otherSubpath);
  EXPECT_EQ(Read(plain), RCX_E_NO_CELL);
  ExpectOutputsUntouched();
  *host.board.cell(plain) = own;
  // Deleted after plain's own pointer is back in place, so that cell never refers to a record of a
  // deleted handle.
  EXPECT_EQ(RCX_DeleteHandle(&otherHandle), RCX_OK);
}

} // namespace
