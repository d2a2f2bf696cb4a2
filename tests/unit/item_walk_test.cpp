// ForEachItem over a scripted database walk: the order of visits, the
// statuses passed back, and the end of walks that never report done.
#include "handle/handle.hpp"

#include <pyrtessel/pyrtessel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

using pyrtessel::ForEachItem;

// A database that answers only the walk: FirstItemOfKind gives the first
// id of `ids` and `count`; NextItemOfKind the id that `next` maps the
// current one to (done when there is none). Every item has a cell.
struct ScriptedWalk {
  std::vector<std::uint32_t> ids;                  // ids[0] is the first; ids[i] -> ids[i + 1]
  std::map<std::uint32_t, std::uint32_t> loopBack; // extra: id -> next id, making loops
  std::uint32_t count = 0;
  std::map<std::uint32_t, void *> cells;
  std::vector<std::uint32_t> visited;
  ConfigDatabaseTable table{};

  explicit ScriptedWalk(std::vector<std::uint32_t> walk, std::uint32_t reported)
      : ids(std::move(walk)), count(reported) {
    table.FirstItemOfKind = &First;
    table.NextItemOfKind = &Next;
    table.GetItemDataSlot = &Slot;
  }
  static ScriptedWalk &Of(uintptr_t ctx) { return *reinterpret_cast<ScriptedWalk *>(ctx); }

  static std::int32_t First(uintptr_t ctx, std::uint32_t, std::uint32_t *first,
                            std::uint32_t *count, std::uint8_t *done) {
    ScriptedWalk &w = Of(ctx);
    *count = w.count;
    *done = w.ids.empty() ? 1 : 0;
    *first = w.ids.empty() ? pyrtessel::kNoItem : w.ids.front();
    return RCX_OK;
  }
  static std::int32_t Next(uintptr_t ctx, std::uint32_t, std::uint32_t current, std::uint32_t *next,
                           std::uint8_t *done) {
    ScriptedWalk &w = Of(ctx);
    *done = 1;
    if (auto loop = w.loopBack.find(current); loop != w.loopBack.end()) {
      *next = loop->second;
      *done = 0;
      return RCX_OK;
    }
    for (std::size_t i = 0; i + 1 < w.ids.size(); ++i) {
      if (w.ids[i] == current) {
        *next = w.ids[i + 1];
        *done = 0;
      }
    }
    return RCX_OK;
  }
  static std::int32_t Slot(uintptr_t ctx, std::uint32_t item, void ***cell, std::uint8_t *valid) {
    *cell = &Of(ctx).cells[item];
    *valid = 1;
    return RCX_OK;
  }
};

// A handle that only carries the database.
RouteControlHandle HandleOver(ScriptedWalk &walk) {
  RouteControlHandle handle{};
  handle.databaseTable = &walk.table;
  handle.databaseContext = reinterpret_cast<uintptr_t>(&walk);
  return handle;
}

ScriptedWalk *current = nullptr;
std::int32_t RecordVisit(RouteControlHandle *, std::uint32_t id, void **cell) {
  current->visited.push_back(id);
  EXPECT_EQ(cell, &current->cells[id]);
  return RCX_OK;
}

std::int32_t Walk(ScriptedWalk &walk) {
  current = &walk;
  RouteControlHandle handle = HandleOver(walk);
  return ForEachItem(&handle, pyrtessel::kKindDevice, RecordVisit);
}

TEST(ItemWalk, VisitsEveryItemInTheDatabasesOrder) {
  ScriptedWalk walk({7, 3, 9}, 3);
  EXPECT_EQ(Walk(walk), RCX_OK);
  EXPECT_EQ(walk.visited, (std::vector<std::uint32_t>{7, 3, 9}));
}

TEST(ItemWalk, NoItemsMeansNoVisit) {
  ScriptedWalk walk({}, 0);
  EXPECT_EQ(Walk(walk), RCX_OK);
  EXPECT_TRUE(walk.visited.empty());
}

TEST(ItemWalk, RefusesMissingHandleCallbackOrKindOutside1To5) {
  ScriptedWalk walk({1}, 1);
  RouteControlHandle handle = HandleOver(walk);
  current = &walk;
  EXPECT_EQ(ForEachItem(nullptr, pyrtessel::kKindDevice, RecordVisit), RCX_E_ARGUMENT);
  EXPECT_EQ(ForEachItem(&handle, pyrtessel::kKindDevice, nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(ForEachItem(&handle, 0, RecordVisit), RCX_E_ARGUMENT);
  EXPECT_EQ(ForEachItem(&handle, 6, RecordVisit), RCX_E_ARGUMENT);
  for (std::uint32_t kind = 1; kind <= 5; ++kind) {
    EXPECT_EQ(ForEachItem(&handle, kind, RecordVisit), RCX_OK) << "kind " << kind;
  }
}

TEST(ItemWalk, CallbackStatusEndsTheWalk) {
  ScriptedWalk walk({1, 2, 3}, 3);
  current = &walk;
  RouteControlHandle handle = HandleOver(walk);
  constexpr std::int32_t kStop = -55;
  auto stopAtTwo = [](RouteControlHandle *, std::uint32_t id, void **) -> std::int32_t {
    current->visited.push_back(id);
    return id == 2 ? kStop : RCX_OK;
  };
  EXPECT_EQ(ForEachItem(&handle, pyrtessel::kKindDevice, stopAtTwo), kStop);
  EXPECT_EQ(walk.visited, (std::vector<std::uint32_t>{1, 2}));
}

// Walks that would go on for ever. The first id and the current id are
// caught at once; a loop elsewhere within a few rounds of it, or when the
// count the database reported is passed by more than one item.
TEST(ItemWalk, WalkThatDoesNotEndGivesLookupError) {
  const struct {
    const char *name;
    std::vector<std::uint32_t> ids;
    std::map<std::uint32_t, std::uint32_t> loopBack;
    std::uint32_t count;
    std::size_t maxVisits;
  } cases[] = {
      {"back to the first", {1, 2, 3}, {{3, 1}}, 1000, 3},
      {"stands still", {1, 2}, {{2, 2}}, 1000, 2},
      {"loop behind a lead-in", {1, 2, 3, 4, 5, 6, 7, 8}, {{8, 4}}, 1000, 24},
      {"two-item loop", {1, 2, 3}, {{3, 2}}, 1000, 6},
  };
  for (const auto &c : cases) {
    ScriptedWalk walk(c.ids, c.count);
    walk.loopBack = c.loopBack;
    EXPECT_EQ(Walk(walk), RCX_E_LOOKUP) << c.name;
    EXPECT_LE(walk.visited.size(), c.maxVisits) << c.name;
  }
}

constexpr std::uint64_t kMaxItemsOfAKind = std::uint64_t{1} << 20; // the walk's fixed bound

// A database whose walk yields the ids 1 to `items` in order, each with a
// cell, and reports `reported` as the count; counts the visits.
struct CountingWalk {
  std::uint64_t items;
  std::uint32_t reported;
  std::uint64_t visits = 0;
  void *cell = nullptr;
  ConfigDatabaseTable table{};

  CountingWalk(std::uint64_t n, std::uint32_t count) : items(n), reported(count) {
    table.FirstItemOfKind = &First;
    table.NextItemOfKind = &Next;
    table.GetItemDataSlot = &Slot;
  }
  static CountingWalk &Of(uintptr_t ctx) { return *reinterpret_cast<CountingWalk *>(ctx); }
  static std::int32_t First(uintptr_t ctx, std::uint32_t, std::uint32_t *first,
                            std::uint32_t *count, std::uint8_t *done) {
    *count = Of(ctx).reported;
    *first = 1;
    *done = Of(ctx).items == 0 ? 1 : 0;
    return RCX_OK;
  }
  static std::int32_t Next(uintptr_t ctx, std::uint32_t, std::uint32_t current, std::uint32_t *next,
                           std::uint8_t *done) {
    *next = current + 1;
    *done = current >= Of(ctx).items ? 1 : 0;
    return RCX_OK;
  }
  static std::int32_t Slot(uintptr_t ctx, std::uint32_t, void ***cell, std::uint8_t *valid) {
    *cell = &Of(ctx).cell;
    *valid = 1;
    return RCX_OK;
  }
  std::int32_t walk() {
    RouteControlHandle handle{};
    handle.databaseTable = &table;
    handle.databaseContext = reinterpret_cast<uintptr_t>(this);
    current = this;
    return ForEachItem(&handle, pyrtessel::kKindDevice,
                       [](RouteControlHandle *, std::uint32_t, void **) -> std::int32_t {
                         ++current->visits;
                         return RCX_OK;
                       });
  }
  static inline CountingWalk *current = nullptr;
};

// Ever new ids: the walk stops once it has yielded 1,048,576 items of the
// kind, whatever count the database reported; that many still complete, and
// so do more items than a count of 0 could ever allow for.
TEST(ItemWalk, MoreItemsThanTheFixedBoundGiveLookupError) {
  const struct {
    std::uint64_t items;
    std::uint32_t reported;
    std::int32_t status;
    std::uint64_t visits;
  } cases[] = {
      {kMaxItemsOfAKind + 10, 0, RCX_E_LOOKUP, kMaxItemsOfAKind},
      {kMaxItemsOfAKind + 10, 3, RCX_E_LOOKUP, kMaxItemsOfAKind},
      {kMaxItemsOfAKind + 10, 0xFFFFFFFFu, RCX_E_LOOKUP, kMaxItemsOfAKind},
      {kMaxItemsOfAKind, 0, RCX_OK, kMaxItemsOfAKind},
      {5000, 0, RCX_OK, 5000},
  };
  for (const auto &c : cases) {
    CountingWalk walk(c.items, c.reported);
    EXPECT_EQ(walk.walk(), c.status) << c.items << " items, count " << c.reported;
    EXPECT_EQ(walk.visits, c.visits) << c.items << " items, count " << c.reported;
  }
}

// Hosts need not fill the count: it is not read, so a walk longer than the
// count it reported still completes.
TEST(ItemWalk, CountBelowTheTruthIsTolerated) {
  for (std::uint32_t reported : {0u, 1u, 3u}) {
    ScriptedWalk walk({1, 2, 3, 4}, reported);
    EXPECT_EQ(Walk(walk), RCX_OK) << reported;
    EXPECT_EQ(walk.visited.size(), 4u) << reported;
  }
}

} // namespace
