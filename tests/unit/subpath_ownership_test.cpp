// Which subpath records a handle reads. A route operation reads a subpath's
// settings only from a record this handle attached to that very subpath's
// cell. The handle finds its records through an index built at creation;
// without memory for the index it keeps working through its list of
// attached records, with the same answers.
#include "linkmux32_test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace linkmux32_test;
using pyrtessel::platform::AllocationsMade;
using pyrtessel::platform::FailAllocationAfter;

// linkmux_r_lite: a connect writes one port word per subpath and reads
// nothing back, so the steps show at once which subpaths were reached.
constexpr std::uint32_t kConnectData = 0x2108; // enable, select, force
Steps EnterRouterWords() { return seq::Write(1, IR, PIR, 6, 2); }

Props Both(std::uint32_t address) {
  return {{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", address}};
}

struct Board {
  std::unique_ptr<Rig> rig = std::make_unique<Rig>("linkmux_r_lite");
  std::uint32_t first = rig->subpath(Both(1));
  std::uint32_t second = rig->subpath(Both(2));
};

// The allocation of a handle's creation whose failure still gives a handle,
// one without an index (the index is allocated last), or 0 when there is
// none. Every board here is alone on its probe while it lives.
std::uint32_t IndexAllocation() {
  const std::size_t before = AllocationsMade();
  {
    Board clean;
    if (!clean.rig->create()) return 0;
  }
  const std::size_t creation = AllocationsMade() - before;
  for (std::size_t k = creation; k >= 1; --k) {
    Board attempt;
    FailAllocationAfter(static_cast<std::uint32_t>(k));
    const bool created = attempt.rig->create();
    FailAllocationAfter(0);
    if (created && attempt.rig->h->subpathIndex.slots == nullptr) {
      return static_cast<std::uint32_t>(k);
    }
  }
  return 0;
}

bool CreateWithoutIndex(Board &board) {
  const std::uint32_t k = IndexAllocation();
  if (k == 0) return false;
  FailAllocationAfter(k);
  const bool created = board.rig->create();
  FailAllocationAfter(0);
  return created && board.rig->h->subpathIndex.slots == nullptr;
}

enum class Lookup { Index, List };

class SubpathOwnership : public ::testing::TestWithParam<Lookup> {
protected:
  void SetUp() override {
    if (GetParam() == Lookup::Index) {
      ASSERT_TRUE(board.rig->create());
      ASSERT_NE(board.rig->h->subpathIndex.slots, nullptr);
    } else {
      ASSERT_TRUE(CreateWithoutIndex(board));
    }
    board.rig->host.scan.defaultCapture(kAllDataBits);
  }
  Board board;
};

TEST_P(SubpathOwnership, OwnRecordsAreReadAndTheRouteIsTheSame) {
  Rig &rig = *board.rig;
  EXPECT_EQ(rig.connect({board.first, board.second}), RCX_OK);
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortWrite(kWrite | Port(1, 1) | kConnectData),
                          PortWrite(kWrite | Port(1, 2) | kConnectData), seq::Ones(IR, IDLE, 6),
                          HandOver(), DispatchFinish()}));
}

// A host that copies another item's cell into a subpath's hands the handle
// a record of its own, but of another subpath or of a device: refused
// before any port of that subpath is written.
TEST_P(SubpathOwnership, ARecordOfAnotherItemInTheCellIsRefused) {
  Rig &rig = *board.rig;
  void **cell = rig.host.board.cell(board.second);
  void *const kept = *cell;
  for (std::uint32_t other : {board.first, rig.router}) {
    SCOPED_TRACE(other == rig.router ? "the router device's record" : "another subpath's record");
    rig.clearLogs();
    *cell = *rig.host.board.cell(other);
    ASSERT_NE(*cell, nullptr);
    EXPECT_EQ(rig.connect({board.first, board.second}), RCX_E_NO_CELL);
    EXPECT_EQ(rig.host.scan.steps(),
              seq::Flatten({EnterRouterWords(), PortWrite(kWrite | Port(1, 1) | kConnectData)}));
  }
  *cell = kept;
}

TEST_P(SubpathOwnership, AnEmptyCellOrAForeignPointerIsRefused) {
  Rig &rig = *board.rig;
  void **cell = rig.host.board.cell(board.second);
  void *const kept = *cell;
  int foreign = 0;
  // What the index marks its empty slots with is no record either.
  auto *marker = const_cast<pyrtessel::AttachedRecord *>(&pyrtessel::detail::kNoIndexedRecord);
  const struct {
    const char *what;
    void *held;
  } cases[] = {{"empty cell", nullptr}, {"foreign pointer", &foreign}, {"index marker", marker}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    rig.clearLogs();
    *cell = c.held;
    EXPECT_EQ(rig.connect({board.second}), RCX_E_NO_CELL);
  }
  *cell = kept;
}

// A database that answers one subpath's id with another subpath's cell
// hands the handle a record it attached there: it is read, as the cell's
// own subpath, whether or not the index by id knows the id asked for.
class CellOfAnotherSubpath {
public:
  CellOfAnotherSubpath(RouteControlHandle *h, std::uint32_t asked, std::uint32_t given)
      : h_(h), table_(h->databaseTable), asked_(asked), given_(given) {
    active_ = this;
    redirected_ = *table_;
    redirected_.GetItemDataSlot = Slot;
    h_->databaseTable = &redirected_;
  }
  ~CellOfAnotherSubpath() {
    h_->databaseTable = table_;
    active_ = nullptr;
  }
  CellOfAnotherSubpath(const CellOfAnotherSubpath &) = delete;
  CellOfAnotherSubpath &operator=(const CellOfAnotherSubpath &) = delete;

private:
  static std::int32_t Slot(uintptr_t ctx, std::uint32_t item, void ***cell, std::uint8_t *valid) {
    const CellOfAnotherSubpath &self = *active_;
    const std::uint32_t answered = item == self.asked_ ? self.given_ : item;
    return self.table_->GetItemDataSlot(ctx, answered, cell, valid);
  }
  RouteControlHandle *h_;
  const ConfigDatabaseTable *table_;
  std::uint32_t asked_, given_;
  ConfigDatabaseTable redirected_{};
  static inline CellOfAnotherSubpath *active_ = nullptr;
};

TEST_P(SubpathOwnership, TheCellGivenIsTheOneRead) {
  Rig &rig = *board.rig;
  const CellOfAnotherSubpath redirect(rig.h, board.second, board.first);
  EXPECT_EQ(rig.connect({board.second}), RCX_OK);
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortWrite(kWrite | Port(1, 1) | kConnectData),
                          seq::Ones(IR, IDLE, 6), HandOver(), DispatchFinish()}));
}

// A record copied into another subpath's cell is refused even when the
// database gives that cell for the record's own subpath: a record is read
// only from the cell it was attached to.
TEST_P(SubpathOwnership, ItsOwnRecordInAnotherCellIsRefused) {
  Rig &rig = *board.rig;
  void **secondCell = rig.host.board.cell(board.second);
  void *const kept = *secondCell;
  *secondCell = *rig.host.board.cell(board.first);
  {
    const CellOfAnotherSubpath redirect(rig.h, board.first, board.second);
    EXPECT_EQ(rig.connect({board.first}), RCX_E_NO_CELL);
    EXPECT_EQ(rig.host.scan.steps(), EnterRouterWords());
  }
  *secondCell = kept;
}

INSTANTIATE_TEST_SUITE_P(Handles, SubpathOwnership, ::testing::Values(Lookup::Index, Lookup::List),
                         [](const ::testing::TestParamInfo<Lookup> &info) {
                           return std::string(info.param == Lookup::Index ? "ThroughTheIndex"
                                                                          : "ThroughTheList");
                         });

} // namespace
