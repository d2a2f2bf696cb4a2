// The in-memory configuration database as the component sees it through
// its table: the walks, property handles and readers, cells, device records
// and the slots it does not serve. (The builder and the seams the unit tests
// lean on are tested with the kit, in tests/unit/kit_test.cpp.)
#include "board/database.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using board::Board;
using board::Database;
using board::DbSlot;
using board::kNoItem;
using board::Value;
using Ids = std::vector<std::uint32_t>;

// Neither 0 nor 1, nor any flag value the tests expect, so a byte the table left alone cannot pass
// for an answer.
constexpr std::uint8_t kUnwritten = 9; // out-cells start with this to show what was written
constexpr std::uint32_t kUnwrittenId = 0x5A5A5A5Au;
// Counts the table as a flat run of function pointers of one size. SlotAt steps through it on the
// same terms, so a table with members of another size would break both.
constexpr std::size_t kSlotCount = sizeof(ConfigDatabaseTable) / sizeof(RcxUnusedSlot);
using UnservedFn = std::int32_t (*)(uintptr_t);
// The lower half is the property's number within its item, counted from 1. The unknown-item case
// below builds such a handle by hand.
constexpr int kHandleItemShift = 32; // a property handle carries its item id in the upper half

// The table's calls on one database, with out-cells made plain results.
struct Calls {
  // Must stay declared before t and ctx, whose initialisers read it. The reference does not keep
  // the database alive, so the Database has to outlive its Calls.
  const Database &db;
  const ConfigDatabaseTable &t = *db.table();
  uintptr_t ctx = db.context();

  // One result type for all six walk calls, though none of them fills every field. A field the
  // call has no out-cell for keeps its marker: error after firstOfKind, for instance, or done
  // after firstMember.
  struct Step {
    std::int32_t status;
    std::uint32_t id = kUnwrittenId;
    std::uint32_t count = kUnwrittenId;
    std::uint8_t done = kUnwritten;
    std::uint8_t error = kUnwritten;
  };

  Step firstOfKind(std::uint32_t kind) const {
    Step s{};
    s.status = t.FirstItemOfKind(ctx, kind, &s.id, &s.count, &s.done);
    return s;
  }
  Step nextOfKind(std::uint32_t kind, std::uint32_t current) const {
    Step s{};
    s.status = t.NextItemOfKind(ctx, kind, current, &s.id, &s.done);
    return s;
  }
  // The start of a member or child walk has no done cell. An empty list shows as kNoItem with a
  // count of 0 and no error.
  Step firstMember(std::uint32_t kind, std::uint32_t subpath) const {
    Step s{};
    s.status = t.FirstMemberItem(ctx, kind, subpath, &s.id, &s.count, &s.error);
    return s;
  }
  Step nextMember(std::uint32_t current) const {
    Step s{};
    s.status = t.NextMemberItem(ctx, current, &s.id, &s.done, &s.error);
    return s;
  }
  Step firstChild(std::uint32_t kind, std::uint32_t router) const {
    Step s{};
    s.status = t.FirstChildItem(ctx, kind, router, &s.id, &s.count, &s.error);
    return s;
  }
  Step nextChild(std::uint32_t current) const {
    Step s{};
    s.status = t.NextChildItem(ctx, current, &s.id, &s.done, &s.error);
    return s;
  }

  // Every item of the kind, walked as the component walks them.
  Ids itemsOfKind(std::uint32_t kind) const {
    Ids ids;
    Step s = firstOfKind(kind);
    // A non-zero status ends the loop as well, so a failing call gives a short list instead of a
    // loop on a marker id. A done byte left unwritten stops it too, as it is not 0.
    while (s.status == 0 && s.done == 0) {
      ids.push_back(s.id);
      s = nextOfKind(kind, s.id);
    }
    return ids;
  }
  // A member or child walk to its end; an error byte ends it too.
  template <typename First, typename Next> Ids walk(First first, Next next) const {
    Ids ids;
    Step s = first();
    // Without a done cell, the id has to tell whether there is a first item. Both an error and an
    // empty list come back as no ids, so tests that care for the difference look at the first Step
    // themselves.
    if (s.error != 0 || s.id == kNoItem) return ids;
    ids.push_back(s.id);
    // Each id returned is handed back as the current one for the next call, so a list of n items
    // takes n calls of next, the last of which answers done.
    for (s = next(s.id); s.done == 0 && s.error == 0; s = next(s.id))
      ids.push_back(s.id);
    return ids;
  }
  Ids members(std::uint32_t subpath) const {
    // The kind passed is that of the parent, not of the items walked: a subpath here, whose
    // members are devices.
    return walk([&] { return firstMember(RCX_ITEM_SUBPATH, subpath); },
                [&](std::uint32_t id) { return nextMember(id); });
  }
  Ids children(std::uint32_t router) const {
    // The parent is a device, the router, and the ids that come back are those of subpaths.
    return walk([&] { return firstChild(RCX_ITEM_DEVICE, router); },
                [&](std::uint32_t id) { return nextChild(id); });
  }

  std::uint64_t handle(std::uint32_t item, const char *key) const {
    // Starts non-zero, so that a call which writes nothing expects a found byte of 1 below and
    // fails on the marker 9.
    std::uint64_t handle = kUnwrittenId;
    std::uint8_t found = kUnwritten;
    EXPECT_EQ(t.FindProperty(ctx, item, key, &handle, &found), 0);
    // The two answers must agree: found is 1 with a non-zero handle and 0 with handle 0. Looking
    // up a missing key is thus no failure of this helper, and tests may use it to get a 0 handle.
    EXPECT_EQ(found, handle != 0 ? 1 : 0) << key;
    return handle;
  }
  std::string text(std::uint64_t handle) const {
    std::uint64_t length = kUnwrittenId;
    const char *text = nullptr;
    EXPECT_EQ(t.ReadStringValue(ctx, handle, &length, &text), 0);
    EXPECT_NE(text, nullptr);
    // Built from the reported length, so a wrong length shows in the comparison. A null text
    // becomes a visible word, which keeps it apart from the empty string expected of a handle
    // without a property.
    return text == nullptr ? "<null>" : std::string(text, length);
  }
  std::uint32_t number(std::uint64_t handle) const {
    std::uint32_t value = kUnwrittenId;
    EXPECT_EQ(t.ReadNumberValue(ctx, handle, &value), 0);
    return value;
  }
  std::uint8_t flag(std::uint64_t handle) const {
    std::uint8_t value = kUnwritten;
    EXPECT_EQ(t.ReadFlagValue(ctx, handle, &value), 0);
    return value;
  }
  std::uint8_t boolean(std::uint64_t handle) const {
    std::uint8_t value = kUnwritten;
    EXPECT_EQ(t.ReadBoolValue(ctx, handle, &value), 0);
    return value;
  }
  void **cell(std::uint32_t item, std::uint8_t *valid) const {
    // The address of this cell marks an unwritten result. A plain null would not do, since null is
    // the answer expected for an unknown item.
    static void *unwritten = nullptr;
    void **cell = &unwritten;
    *valid = kUnwritten;
    EXPECT_EQ(t.GetItemDataSlot(ctx, item, &cell, valid), 0);
    return cell;
  }
};

// Two routers with interleaved subpaths, members in a chosen order, an
// empty subpath and a device on no subpath.
struct TwoRouters {
  // Members are initialised in the order they are declared, and that order is the order of
  // creation the walks are checked against. Ids run on across kinds, from settings 1 and family 2
  // to r0 3 and so on, so moving a line changes ids and expected lists.
  Board board;
  std::uint32_t settings = board.settings({{"ROUTER.IDLE_DELAY", 3}});
  std::uint32_t family = board.family("armish");
  std::uint32_t r0 = board.device("r0", "linkmux_r");
  std::uint32_t r1 = board.device("r1", "linkmux_t");
  std::uint32_t a = board.device("a", "armish");
  std::uint32_t b = board.device("b", "armish");
  std::uint32_t c = board.device("c", "other");
  // b stands before a although a was made first, so a member walk sorted by id or by creation
  // would be caught.
  std::uint32_t s0 = board.subpath("s0", r0, {b, a});
  std::uint32_t t0 = board.subpath("t0", r1, {c});
  // Made after t0, which belongs to r1, so the children of r0 are not neighbours in the board and
  // a child walk has to pick them out.
  std::uint32_t s1 = board.subpath("s1", r0, {});
  std::uint32_t t1 = board.subpath("t1", r1, {r0});
  // The database works on this same board, not on a snapshot: tests add items and edit entries
  // afterwards and see them through the table. As call refers to db in turn, a copy of the fixture
  // would still call the database of the first one.
  Database db{board};
  Calls call{db};
};

TEST(DatabaseItems, KindWalksInCreationOrder) {
  TwoRouters f;
  struct Case {
    const char *name;
    std::uint32_t kind;
    Ids expected;
  } cases[] = {
      {"settings", board::kKindSettings, {f.settings}},
      {"families", RCX_ITEM_FAMILY, {f.family}},
      {"devices", RCX_ITEM_DEVICE, {f.r0, f.r1, f.a, f.b, f.c}},
      {"subpaths", RCX_ITEM_SUBPATH, {f.s0, f.t0, f.s1, f.t1}},
      {"a kind without items", 77, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Calls::Step first = f.call.firstOfKind(c.kind);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.count, c.expected.size());
    // For a kind with items, done is 0 even when there is just one. The call of next after the
    // last item is what reports the end.
    EXPECT_EQ(first.done, c.expected.empty() ? 1 : 0);
    EXPECT_EQ(first.id, c.expected.empty() ? kNoItem : c.expected.front());
    EXPECT_EQ(f.call.itemsOfKind(c.kind), c.expected);
  }
  EXPECT_EQ(f.settings, 1u); // ids start at 1, the null id is 0
}

// An id that is no device ends the walk just as the last device does: status 0, done 1 and no
// item. This walk has no error byte with which to tell the two apart.
TEST(DatabaseItems, NextItemOfKindAfterTheEndOrOffTheKind) {
  TwoRouters f;
  struct Case {
    const char *name;
    std::uint32_t current;
  } cases[] = {
      {"the last device", f.c},
      {"no item", kNoItem},
      {"the null id", 0},
      {"an unknown id", 999},
      {"a subpath, not a device", f.s0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Calls::Step next = f.call.nextOfKind(RCX_ITEM_DEVICE, c.current);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.done, 1);
    EXPECT_EQ(next.id, kNoItem);
  }
}

// With five devices, numbers 1 to 5 are good: 1 gives r0 and 5 gives c, while 0 and 6 are errors.
// FetchDeviceRecord counts from 0 instead, so there c is index 4.
TEST(DatabaseItems, ItemOfDeviceNumberCountsFromOne) {
  TwoRouters f;
  struct Case {
    std::uint32_t number;
    std::uint32_t id;
    std::uint8_t error;
  } cases[] = {{0, kNoItem, 1}, {1, f.r0, 0}, {5, f.c, 0}, {6, kNoItem, 1}, {kNoItem, kNoItem, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    std::uint32_t id = kUnwrittenId;
    std::uint8_t error = kUnwritten;
    ASSERT_EQ(f.call.t.ItemOfDeviceNumber(f.call.ctx, c.number, &id, &error), 0);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(error, c.error);
  }
}

TEST(DatabaseItems, SettingsItemAndNamesByKind) {
  TwoRouters f;
  std::uint32_t id = kUnwrittenId;
  std::uint8_t present = kUnwritten;
  ASSERT_EQ(f.call.t.GetSettingsItem(f.call.ctx, &id, &present), 0);
  EXPECT_EQ(id, f.settings);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(f.board.require(id).kind, board::kKindSettings);

  // The id and present byte still hold the good answer from above, so this board without settings
  // must overwrite both to pass.
  Board bare;
  Database db(bare);
  ASSERT_EQ(db.table()->GetSettingsItem(db.context(), &id, &present), 0);
  EXPECT_EQ(id, kNoItem);
  EXPECT_EQ(present, 0);

  // A name is looked up within one kind, so the family and the device called "a" do not hide each
  // other. Among devices of the same name the first one made is found, which is why "a" must still
  // give f.a.
  const std::uint32_t twin = f.board.family("a"); // a family named like device "a"
  f.board.device("a", "armish");                  // and a second device "a"
  struct Case {
    std::uint32_t kind;
    const char *name;
    std::uint32_t id;
  } cases[] = {
      {RCX_ITEM_DEVICE, "a", f.a},    {RCX_ITEM_FAMILY, "a", twin},
      {RCX_ITEM_SUBPATH, "t1", f.t1}, {RCX_ITEM_SUBPATH, "a", kNoItem},
      {RCX_ITEM_DEVICE, "", kNoItem}, {RCX_ITEM_DEVICE, "A", kNoItem},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " '" + c.name + "'");
    std::uint8_t found = kUnwritten;
    id = kUnwrittenId;
    ASSERT_EQ(f.call.t.FindItemByName(f.call.ctx, c.kind, c.name, &id, &found), 0);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(found, c.id != kNoItem ? 1 : 0);
  }
}

TEST(DatabaseWalks, MembersAndChildren) {
  TwoRouters f;
  struct Case {
    const char *name;
    bool children; // a child walk of a router, else a member walk of a subpath
    std::uint32_t parent;
    Ids expected;
  } cases[] = {
      {"members in the order given", false, f.s0, {f.b, f.a}},
      {"a router as a member", false, f.t1, {f.r0}},
      {"an empty subpath", false, f.s1, {}},
      {"the subpaths of r0 only", true, f.r0, {f.s0, f.s1}},
      {"the subpaths of r1 only", true, f.r1, {f.t0, f.t1}},
      {"a device without subpaths", true, f.a, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both starts return the same Step, so one set of checks serves member and child walks alike.
    const Calls::Step first = c.children ? f.call.firstChild(RCX_ITEM_DEVICE, c.parent)
                                         : f.call.firstMember(RCX_ITEM_SUBPATH, c.parent);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(first.count, c.expected.size());
    EXPECT_EQ(first.id, c.expected.empty() ? kNoItem : c.expected.front());
    EXPECT_EQ(c.children ? f.call.children(c.parent) : f.call.members(c.parent), c.expected);
  }
}

// A subpath may name a router id the board has yet to make: the router,
// once made, has it among its children.
TEST(DatabaseWalks, ASubpathMadeBeforeItsRouter) {
  Board board;
  const std::uint32_t a = board.device("a", "");
  // Ids are handed out one after the other whatever the kind: the subpath takes a + 1 and the
  // router a + 2. Making another item in between would fail the assertion on the router's id.
  const std::uint32_t routerToBe = a + 2; // after the subpath's own id
  const std::uint32_t early = board.subpath("early", routerToBe, {a});
  EXPECT_EQ(board.children(routerToBe), (Ids{early}));
  const std::uint32_t router = board.device("r", "linkmux_p");
  ASSERT_EQ(router, routerToBe);
  const std::uint32_t late = board.subpath("late", router, {});
  Database db(board);
  Calls call{db};
  EXPECT_EQ(call.children(router), (Ids{early, late}));
  // The device a is a member of the early subpath, not its router, so it has no children.
  EXPECT_EQ(call.children(a), Ids{});
}

TEST(DatabaseWalks, AWrongParentIsAnError) {
  TwoRouters f;
  struct Case {
    const char *name;
    bool children;
    std::uint32_t kind;
    std::uint32_t parent;
  } cases[] = {
      {"members: kind device", false, RCX_ITEM_DEVICE, f.s0},
      {"members: parent a device", false, RCX_ITEM_SUBPATH, f.a},
      {"members: unknown parent", false, RCX_ITEM_SUBPATH, 999},
      {"members: no item", false, RCX_ITEM_SUBPATH, kNoItem},
      {"children: kind subpath", true, RCX_ITEM_SUBPATH, f.r0},
      {"children: parent a subpath", true, RCX_ITEM_DEVICE, f.s0},
      {"children: the null id", true, RCX_ITEM_DEVICE, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Either the kind or the parent is wrong in each case. A member walk wants the subpath kind
    // and a subpath, a child walk the device kind and a device.
    const Calls::Step first =
        c.children ? f.call.firstChild(c.kind, c.parent) : f.call.firstMember(c.kind, c.parent);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.error, 1);
    EXPECT_EQ(first.id, kNoItem);
    EXPECT_EQ(first.count, 0u);
    // A failed start leaves no walk to continue.
    const Calls::Step next = c.children ? f.call.nextChild(f.s0) : f.call.nextMember(f.b);
    // s0 and b would be good places to go on from in a walk of r0 or of s0, but no start in this
    // test succeeds. That a failed start also ends a good walk begun earlier is checked in the
    // next test.
    EXPECT_EQ(next.done, 1);
    EXPECT_EQ(next.error, 1);
  }
}

TEST(DatabaseWalks, NextContinuesOnlyTheWalkBegunLast) {
  TwoRouters f;
  // The count is left out, since the next calls have no cell for it.
  struct Expect {
    std::uint32_t id;
    std::uint8_t done, error;
  };
  // Both are done and carry no item, and the error byte alone tells them apart. Asking after the
  // last item is a normal end, asking after an id outside the walk is an error.
  const Expect pastTheEnd{kNoItem, 1, 0}, notInTheWalk{kNoItem, 1, 1};
  auto check = [](const Calls::Step &s, const Expect &e) {
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.id, e.id);
    EXPECT_EQ(s.done, e.done);
    EXPECT_EQ(s.error, e.error);
  };

  // Before any walk began.
  check(f.call.nextMember(f.a), notInTheWalk);
  check(f.call.nextChild(f.s0), notInTheWalk);

  f.call.firstMember(RCX_ITEM_SUBPATH, f.s0); // b, a
  {
    SCOPED_TRACE("past the end, again and again");
    check(f.call.nextMember(f.b), {f.a, 0, 0});
    // Reaching the end does not close the walk: a is still in its list, so the same question gets
    // the same answer.
    check(f.call.nextMember(f.a), pastTheEnd);
    check(f.call.nextMember(f.a), pastTheEnd);
  }
  {
    SCOPED_TRACE("an earlier member starts over from there");
    // The place in the walk comes from the id passed in, not from a cursor that moves on. After
    // the end, b therefore leads to a once more.
    check(f.call.nextMember(f.b), {f.a, 0, 0});
  }
  {
    SCOPED_TRACE("a member of another subpath");
    check(f.call.nextMember(f.c), notInTheWalk);
    check(f.call.nextMember(kNoItem), notInTheWalk);
  }
  {
    SCOPED_TRACE("a walk of a different parent replaces the first");
    f.call.firstMember(RCX_ITEM_SUBPATH, f.t0); // c
    // b was good a moment ago, but the walk of t0 knows just c.
    check(f.call.nextMember(f.b), notInTheWalk);
    check(f.call.nextMember(f.c), pastTheEnd);
  }
  {
    SCOPED_TRACE("member and child walks do not disturb each other");
    f.call.firstMember(RCX_ITEM_SUBPATH, f.s0);
    f.call.firstChild(RCX_ITEM_DEVICE, f.r1); // t0, t1
    // The member walk of s0 goes on although a child walk began after it, so the database has to
    // keep the two apart.
    check(f.call.nextMember(f.b), {f.a, 0, 0});
    check(f.call.nextChild(f.t0), {f.t1, 0, 0});
    check(f.call.nextChild(f.t1), pastTheEnd);
    check(f.call.nextChild(f.s0), notInTheWalk); // a subpath of r0
  }
  {
    SCOPED_TRACE("a failed start ends the walk begun before");
    f.call.firstChild(RCX_ITEM_DEVICE, f.r0);
    // s0 is a subpath and no router, so this start fails. The next line would be answered with s1
    // if the walk of r0 had lived on.
    f.call.firstChild(RCX_ITEM_DEVICE, f.s0);
    check(f.call.nextChild(f.s0), notInTheWalk);
  }
}

TEST(DatabaseWalks, AWalkSeesTheListAsItWasWhenItBegan) {
  TwoRouters f;
  f.call.firstChild(RCX_ITEM_DEVICE, f.r0); // s0, s1
  const std::uint32_t late = f.board.subpath("late", f.r0, {});
  // s1 was the last child when the walk began. A walk over the live list would find the late
  // subpath here and not be done.
  const Calls::Step last = f.call.nextChild(f.s1);
  EXPECT_EQ(last.done, 1);
  EXPECT_EQ(f.call.children(f.r0), (Ids{f.s0, f.s1, late})); // a new walk sees it
}

TEST(DatabaseWalks, TheWholeOfABigBoardInLinearTime) {
  // 100,000 devices, each behind a router of its own group: a walk over all
  // devices and over each router's children must not rescan the board.
  constexpr std::uint32_t kDevices = 100000;
  // Every hundredth device, starting with the first, is a router, which makes 1,000 of them. Each
  // has 99 plain devices behind it, so the members router + 1 and router + 2 exist.
  constexpr std::uint32_t kPerRouter = 100;
  Board board;
  Ids routers;
  for (std::uint32_t i = 0; i < kDevices; ++i) {
    const std::uint32_t id = board.device("d" + std::to_string(i), "armish");
    if (i % kPerRouter == 0) routers.push_back(id);
  }
  for (std::uint32_t router : routers)
    board.subpath("s" + std::to_string(router), router, {router + 1, router + 2});
  Database db(board);
  // Keeps over a hundred thousand calls out of the log, while the counters checked at the end go
  // on.
  db.record(false);
  Calls call{db};

  const Ids devices = call.itemsOfKind(RCX_ITEM_DEVICE);
  ASSERT_EQ(devices.size(), kDevices);
  EXPECT_EQ(devices, board.devices());
  EXPECT_EQ(call.itemsOfKind(RCX_ITEM_SUBPATH).size(), routers.size());
  std::size_t children = 0;
  for (std::uint32_t router : routers)
    children += call.children(router).size();
  EXPECT_EQ(children, routers.size());
  // itemsOfKind calls next once for each item, the last included: 100,000 devices and 1,000
  // subpaths make 101,000. The child walks use another slot and do not count here.
  EXPECT_EQ(db.calls(DbSlot::NextItemOfKind), static_cast<int>(kDevices + routers.size()));
  EXPECT_TRUE(db.log().empty()); // counted, not logged
}

// --- properties --------------------------------------------------------------

TEST(DatabaseProperties, HandlesReadWhatIsSet) {
  Board board;
  // The values pull the four readers apart. The text "0x10" reads as the number 16, the number 258
  // reads as flag 2, which is its low byte (0x102), and EACH gives every reader an answer of its
  // own.
  const std::uint32_t item = board.family(
      "f",
      {{"TEXT", "0x10"}, {"NUMBER", 258u}, {"EACH", Value::Each("t", 7, 0, 1)}, {"FALSE", false}});
  Database db(board);
  Calls call{db};
  struct Case {
    const char *key;
    std::string text;
    std::uint32_t number;
    std::uint8_t flag, boolean;
  } cases[] = {
      {"TEXT", "0x10", 16, 1, 1},
      {"NUMBER", "258", 258, 2, 1},
      {"EACH", "t", 7, 0, 1},
      {"FALSE", "false", 0, 0, 0},
  };
  std::set<std::uint64_t> handles;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    const std::uint64_t handle = call.handle(item, c.key);
    ASSERT_NE(handle, 0u);
    handles.insert(handle);
    EXPECT_EQ(call.text(handle), c.text);
    EXPECT_EQ(call.number(handle), c.number);
    EXPECT_EQ(call.flag(handle), c.flag);
    EXPECT_EQ(call.boolean(handle), c.boolean);
  }
  EXPECT_EQ(handles.size(), std::size(cases)); // one handle per property
}

TEST(DatabaseProperties, ReadersAnswerNothingForAHandleOfNoProperty) {
  Board board;
  const std::uint32_t item = board.family("f", {{"A", 5}, {"GONE", "yes"}});
  const std::uint32_t other = board.family("g", {{"OTHER", 6}});
  Database db(board);
  Calls call{db};
  // Taken while the key is still set, so that the removal below leaves a handle whose property is
  // gone.
  const std::uint64_t gone = call.handle(item, "GONE");
  const std::uint64_t ofOther = call.handle(other, "OTHER");
  board.removeProperty(item, "GONE");

  // The handles are of two sorts. The unset key and the key of another item both come back as 0,
  // while the last three are non-zero and lead nowhere: item g has one property, so its next
  // number is free.
  struct Case {
    const char *name;
    std::uint64_t handle;
  } cases[] = {
      {"handle 0", 0},
      {"a key that is not set", call.handle(item, "UNSET")},
      {"a key set on another item", call.handle(item, "OTHER")},
      {"a removed key", gone},
      {"a property number past the item's", ofOther + 1},
      {"an unknown item", (std::uint64_t{999} << kHandleItemShift) | 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The helpers also expect status 0 and a text that is not null, so a reader given a dead
    // handle answers with an empty value and not with a failure.
    EXPECT_EQ(call.text(c.handle), "");
    EXPECT_EQ(call.number(c.handle), 0u);
    EXPECT_EQ(call.flag(c.handle), 0);
    EXPECT_EQ(call.boolean(c.handle), 0);
  }

  std::uint64_t handle = kUnwrittenId;
  std::uint8_t found = kUnwritten;
  // A null key is treated as a key that is not set, and the log writes it as a word instead of
  // reading through the pointer.
  ASSERT_EQ(call.t.FindProperty(call.ctx, item, nullptr, &handle, &found), 0);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(db.log().back().key, "<null>");
}

TEST(DatabaseProperties, HandlesStayWithTheirPropertyAsKeysComeAndGo) {
  Board board;
  const std::uint32_t item = board.family("f", {{"A", "a"}, {"B", "b"}, {"C", "c"}});
  Database db(board);
  Calls call{db};
  const std::uint64_t a = call.handle(item, "A");
  const std::uint64_t b = call.handle(item, "B");
  const std::uint64_t c = call.handle(item, "C");

  board.removeProperty(item, "B");
  EXPECT_EQ(call.handle(item, "B"), 0u);
  EXPECT_EQ(call.text(c), "c"); // the later property keeps its handle
  board.setProperty(item, "A", "again");
  EXPECT_EQ(call.handle(item, "A"), a); // a new value under the same handle
  EXPECT_EQ(call.text(a), "again");
  board.setProperty(item, "B", "back");
  const std::uint64_t back = call.handle(item, "B");
  // Numbers are not reused. A, B and C have 1, 2 and 3, so B comes back as 4, and whoever still
  // holds the old handle reads nothing rather than the new value.
  EXPECT_NE(back, b);
  EXPECT_NE(back, c);
  EXPECT_EQ(call.text(back), "back");
  EXPECT_EQ(call.text(b), ""); // the removed one's handle stays empty
}

// An item with a few keys and one with many answer alike: each key its
// number in the order set, a removed key nothing, a key set again after its
// removal a new number, a replaced one its old number.
TEST(DatabaseProperties, FewOrManyKeysKeepTheirNumbers) {
  for (const std::uint32_t keys : {3u, 17u, 200u}) {
    SCOPED_TRACE(keys);
    Board board;
    board::Props props;
    for (std::uint32_t k = 0; k < keys; ++k)
      props.emplace_back("K" + std::to_string(k), Value(k));
    const std::uint32_t item = board.family("f", std::move(props));
    Database db(board);
    Calls call{db};
    const auto handleOf = [&](std::uint32_t k) {
      return call.handle(item, ("K" + std::to_string(k)).c_str());
    };
    // Drops the item id in the upper half, so the numbers can be compared without knowing the
    // item.
    const auto numberOf = [&](std::uint32_t k) {
      return static_cast<std::uint32_t>(handleOf(k) & 0xFFFFFFFFu);
    };
    for (std::uint32_t k = 0; k < keys; ++k)
      EXPECT_EQ(numberOf(k), k + 1) << k;
    // Every key begins with K, so a lookup that matched on a prefix would find one here.
    EXPECT_EQ(call.handle(item, "K"), 0u);

    board.removeProperty(item, "K1");
    EXPECT_EQ(handleOf(1), 0u);
    // The last key keeps its number though one before it has gone. With 3 keys, K2 stays 3 after
    // K1 is removed, and K1 set again becomes 4.
    EXPECT_EQ(numberOf(keys - 1), keys);
    board.setProperty(item, "K1", "back");
    EXPECT_EQ(numberOf(1), keys + 1);
    EXPECT_EQ(call.text(handleOf(1)), "back");
    board.setProperty(item, "K0", "again");
    EXPECT_EQ(numberOf(0), 1u);
    EXPECT_EQ(call.text(handleOf(0)), "again");
  }
}

// --- cells -------------------------------------------------------------------

TEST(DatabaseCells, OneCellPerItemPerDatabase) {
  TwoRouters f;
  Database second(f.board);
  Calls other{second};
  // Settings, family, router, plain device and subpath are all here, as every kind of item has a
  // cell.
  const Ids items = {f.settings, f.family, f.r0, f.a, f.s0, f.t1};

  std::set<void **> cells;
  for (std::uint32_t item : items) {
    SCOPED_TRACE(item);
    std::uint8_t valid = 0;
    void **cell = f.call.cell(item, &valid);
    EXPECT_EQ(valid, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*cell, nullptr);
    EXPECT_EQ(cell, f.db.cell(item));
    EXPECT_EQ(f.call.cell(item, &valid), cell); // the same cell every time
    cells.insert(cell);
    *cell = &f; // the component keeps a record there

    // Fetched after the first database's cell was filled, so a cell shared by both would show the
    // record instead of null.
    void **theirs = other.cell(item, &valid);
    EXPECT_NE(theirs, cell);
    EXPECT_EQ(*theirs, nullptr); // the other database's cell is untouched
    cells.insert(theirs);
  }
  // Six items in two databases must give twelve different addresses.
  EXPECT_EQ(cells.size(), 2 * items.size());

  // An item added later gets a cell too; the cells handed out stay put.
  const std::uint32_t late = f.board.device("late", "armish");
  std::uint8_t valid = 0;
  void **lateCell = f.call.cell(late, &valid);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(cells.count(lateCell), 0u);
  // The address and the record stored in the loop both survive the new item. The component may
  // hold on to a cell pointer, so cells must not move when the board grows.
  EXPECT_EQ(f.db.cell(f.a), f.call.cell(f.a, &valid));
  EXPECT_EQ(*f.db.cell(f.a), &f);
}

TEST(DatabaseCells, AnUnknownItemHasNoCell) {
  TwoRouters f;
  for (std::uint32_t item : {0u, 999u, kNoItem}) {
    SCOPED_TRACE(item);
    std::uint8_t valid = kUnwritten;
    // Through the table an unknown item is an answer, a null cell with valid 0 and status 0. The
    // test's own accessor below throws instead.
    EXPECT_EQ(f.call.cell(item, &valid), nullptr);
    EXPECT_EQ(valid, 0);
    EXPECT_THROW(f.db.cell(item), std::invalid_argument);
  }
}

TEST(DatabaseCells, SeamsBelongToOneDatabase) {
  TwoRouters f;
  Database second(f.board);
  Calls other{second};
  f.db.setCellValid(f.a, false);
  // With 0 as the call number, the very first call already fails.
  f.db.failCall(DbSlot::FirstItemOfKind, 0, -7);
  std::uint8_t valid = 0;
  f.call.cell(f.a, &valid);
  EXPECT_EQ(valid, 0);
  other.cell(f.a, &valid);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(f.call.firstOfKind(RCX_ITEM_DEVICE).status, -7);
  EXPECT_EQ(other.firstOfKind(RCX_ITEM_DEVICE).status, 0);
  // The cell call made through the first database is not counted here.
  EXPECT_EQ(second.calls(DbSlot::GetItemDataSlot), 1);
}

TEST(DatabaseLog, CountsWhetherRecordingOrNot) {
  TwoRouters f;
  // The call number counts from 1, so the first call passes and the second returns -3.
  f.db.failCall(DbSlot::FirstItemOfKind, 2, -3);
  f.db.record(false);
  EXPECT_EQ(f.call.firstOfKind(RCX_ITEM_DEVICE).status, 0);
  EXPECT_EQ(f.call.firstOfKind(RCX_ITEM_DEVICE).status, -3); // the 2nd call, though unlogged
  f.db.record(true);
  f.call.nextOfKind(RCX_ITEM_DEVICE, f.r0);
  EXPECT_EQ(f.db.calls(DbSlot::FirstItemOfKind), 2);
  // Two unlogged calls and one logged. The call made to fail counts like the others.
  EXPECT_EQ(f.db.totalCalls(), 3);
  ASSERT_EQ(f.db.log().size(), 1u);
  EXPECT_EQ(f.db.log().front().slot, DbSlot::NextItemOfKind);
  EXPECT_EQ(f.db.log().front().item, f.r0);
}

// --- device records ------------------------------------------------------------

TEST(DatabaseDevices, RecordsAndSummaries) {
  TwoRouters f;
  f.board.entry(f.r1).clockField = 4; // edits to the entry are seen at once
  struct Case {
    std::uint32_t device;
    std::uint32_t index;
    const char *family;
  } cases[] = {{f.r0, 0, "linkmux_r"}, {f.r1, 1, "linkmux_t"}, {f.c, 4, "other"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.family);
    const DeviceEntry *entry = nullptr;
    ASSERT_EQ(f.call.t.FetchDeviceRecord(f.call.ctx, c.index, &entry), 0);
    // The record is the board's own entry and not a copy, which is how the edit made above shows
    // through.
    EXPECT_EQ(entry, &f.board.entry(c.device));
    EXPECT_STREQ(entry->family, c.family);

    // The third value is passed by address like the out-cells around it, but it goes in: the log
    // has to show the 3, and the variable must still hold it afterwards.
    std::uint32_t id = kUnwrittenId, index = kUnwrittenId, third = 3, kind = kUnwrittenId;
    std::uint32_t c4 = kUnwrittenId, c7 = kUnwrittenId, c8 = kUnwrittenId;
    const char *family = nullptr;
    ASSERT_EQ(f.call.t.GetDeviceSummary(f.call.ctx, c.device, &id, &index, &third, &c4, &kind,
                                        &family, &c7, &c8),
              0);
    EXPECT_EQ(id, c.device);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(kind, RCX_ITEM_DEVICE);
    EXPECT_EQ(third, 3u); // an input, left alone
    EXPECT_EQ(c4 + c7 + c8, 0u);
    // Compares the pointers, not the letters: the summary hands out the same string as the record.
    EXPECT_EQ(family, entry->family);
    EXPECT_EQ(f.db.log().back().summaryThirdIn, 3u);
    EXPECT_FALSE(f.db.log().back().summarySharedCell);
  }
  const DeviceEntry *entry = nullptr;
  f.call.t.FetchDeviceRecord(f.call.ctx, 1, &entry);
  EXPECT_EQ(entry->clockField, 4u);
}

TEST(DatabaseDevices, NoSuchDevice) {
  TwoRouters f;
  // Five devices have indexes 0 to 4, so 5 is the first one past the end.
  for (std::uint32_t index : {5u, 6u, kNoItem}) {
    SCOPED_TRACE(index);
    // Points at a real entry beforehand, so both a null and another entry written by the failed
    // call would be noticed.
    const DeviceEntry *entry = &f.board.entry(f.a);
    EXPECT_EQ(f.call.t.FetchDeviceRecord(f.call.ctx, index, &entry), board::kNoSuchDevice);
    EXPECT_EQ(entry, &f.board.entry(f.a)); // not written
  }
  // The subpath and the settings do exist, but a summary is given for devices alone.
  for (std::uint32_t item : {f.s0, f.settings, 999u, 0u}) {
    SCOPED_TRACE(item);
    std::uint32_t cells[7] = {};
    const char *family = "unwritten";
    EXPECT_EQ(f.call.t.GetDeviceSummary(f.call.ctx, item, &cells[0], &cells[1], &cells[2],
                                        &cells[3], &cells[4], &family, &cells[5], &cells[6]),
              board::kNoSuchDevice);
    EXPECT_STREQ(family, "unwritten");
  }
}

// --- the slots the database does not serve --------------------------------------

const std::set<int> &ServedSlots() {
  // Built on first use and kept. The list is written by hand: a slot newly served by the database
  // must be added, or the test below calls it with one argument through the wrong function type.
  static const std::set<int> served = [] {
    std::set<int> slots;
    for (DbSlot slot : {DbSlot::GetNullItemId, DbSlot::GetSettingsItem, DbSlot::FindItemByName,
                        DbSlot::FindProperty, DbSlot::GetItemDataSlot, DbSlot::ReadStringValue,
                        DbSlot::ReadFlagValue, DbSlot::ReadNumberValue, DbSlot::FirstItemOfKind,
                        DbSlot::NextItemOfKind, DbSlot::FirstMemberItem, DbSlot::NextMemberItem,
                        DbSlot::FirstChildItem, DbSlot::NextChildItem, DbSlot::ItemOfDeviceNumber,
                        DbSlot::GetDeviceSummary, DbSlot::FetchDeviceRecord, DbSlot::ReadBoolValue})
      slots.insert(static_cast<int>(slot));
    return slots;
  }();
  return served;
}

RcxUnusedSlot SlotAt(const ConfigDatabaseTable &table, std::size_t slot) {
  RcxUnusedSlot fn = nullptr;
  // Copies the bytes of the pointer, which avoids reading the table through a pointer of an
  // unrelated type. The slot is not checked here and must be below kSlotCount.
  std::memcpy(&fn, reinterpret_cast<const unsigned char *>(&table) + slot * sizeof(fn), sizeof(fn));
  return fn;
}

TEST(DatabaseUnservedSlots, AnswerTheirStatusAndReportTheirNumber) {
  TwoRouters f;
  std::vector<int> reported;
  f.db.onUnservedSlot([&](int slot) { reported.push_back(slot); });
  std::vector<int> unserved;
  for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
    SCOPED_TRACE(slot);
    const RcxUnusedSlot fn = SlotAt(f.call.t, slot);
    ASSERT_NE(fn, nullptr);
    // Served slots are skipped before the call, since they take more than the context. They are
    // still checked for null above.
    if (ServedSlots().count(static_cast<int>(slot)) != 0) continue;
    unserved.push_back(static_cast<int>(slot));
    EXPECT_EQ(reinterpret_cast<UnservedFn>(fn)(f.call.ctx), board::kUnservedDatabaseSlotStatus);
  }
  EXPECT_EQ(unserved.size(), kSlotCount - ServedSlots().size());
  // Equal in order as well as in content, so each call was reported once, with its own number.
  EXPECT_EQ(reported, unserved);
  EXPECT_EQ(f.db.totalCalls(), 0); // not a call of a served slot

  // Without a handler they still answer; each database reports to its own.
  Database quiet(f.board);
  // Slot 0 must stay an unserved one for this call to hold, as it goes through the one-argument
  // type without asking ServedSlots.
  EXPECT_EQ(reinterpret_cast<UnservedFn>(SlotAt(*quiet.table(), 0))(quiet.context()),
            board::kUnservedDatabaseSlotStatus);
  // The count has not moved, so the call on the second database did not reach the first one's
  // handler.
  EXPECT_EQ(reported.size(), unserved.size());
}

} // namespace
