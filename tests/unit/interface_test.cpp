// The operation table, and how a failed open or close detaches a handle.
#include "frame/dispatch.hpp"
#include "frame/operation_table.hpp"
#include "handle/handle.hpp"

#include "frame_test_support.hpp"

#include <pyrtessel/pyrtessel.h>

#include <gtest/gtest.h>

namespace {

using frame_test::kAbcPortOneKey;
using frame_test::LeakCheckedTest;
using pyrtessel::RegistryEntryCount;
using pyrtessel::RegistryReferenceCount;
using pyrtessel::platform::FailAllocationAfter;

// A router index the board does not have: the operation fails whether it
// is dispatched to a driver or not.
constexpr std::uint32_t kMissingRouter = 99;

class InterfaceTest : public LeakCheckedTest {};

TEST_F(InterfaceTest, TableHoldsTheFourOperationsInOrder) {
  RouteControlInterface *table = nullptr;
  ASSERT_EQ(RCX_CreateInterface(&table), RCX_OK);
  ASSERT_NE(table, nullptr);
  // Open and close go in as the wrappers that detach the handle on failure, while connect and
  // disconnect go in directly; the DetachTest cases depend on that difference.
  EXPECT_EQ(table->OpenRouter, &pyrtessel::OpenRouterOrDetach);
  EXPECT_EQ(table->CloseRouter, &pyrtessel::CloseRouterOrDetach);
  EXPECT_EQ(table->ConnectSubpaths, &pyrtessel::ConnectSubpaths);
  EXPECT_EQ(table->DisconnectSubpaths, &pyrtessel::DisconnectSubpaths);
  EXPECT_EQ(RCX_DeleteInterface(&table), RCX_OK);
}

TEST_F(InterfaceTest, TwoTablesAreIndependent) {
  RouteControlInterface *first = nullptr;
  RouteControlInterface *second = nullptr;
  ASSERT_EQ(RCX_CreateInterface(&first), RCX_OK);
  ASSERT_EQ(RCX_CreateInterface(&second), RCX_OK);
  EXPECT_NE(first, second);
  EXPECT_EQ(RCX_DeleteInterface(&first), RCX_OK);
  // RCX_E_ARGUMENT is the real operation's answer to a null handle. An emptied slot would say
  // RCX_E_NOT_IMPLEMENTED, so this also shows that deleting the first table left the second one's
  // slots alone.
  EXPECT_EQ(second->OpenRouter(nullptr, 0, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(second->CloseRouter(nullptr, 0, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(RCX_DeleteInterface(&second), RCX_OK);
}

TEST_F(InterfaceTest, DeleteNullsTheVariableAndRefusesASecondTime) {
  RouteControlInterface *table = nullptr;
  ASSERT_EQ(RCX_CreateInterface(&table), RCX_OK);
  EXPECT_EQ(RCX_DeleteInterface(&table), RCX_OK);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(RCX_DeleteInterface(&table), RCX_E_ARGUMENT);
}

// Every slot of a table that holds no operation answers -601, whatever
// its arguments; the table's own slots get it before the real operations
// go in and again before the table is released.
TEST_F(InterfaceTest, EmptySlotsAnswerNotImplemented) {
  // The table is a local filled by hand, because one from RCX_CreateInterface already holds the
  // real operations.
  RouteControlInterface table{};
  pyrtessel::FillNotImplemented(&table);
  const std::uint32_t ids[] = {1, 2};
  // The null handle is deliberate: a real open would answer RCX_E_ARGUMENT to the same call.
  EXPECT_EQ(table.OpenRouter(nullptr, 0, 0), RCX_E_NOT_IMPLEMENTED);
  EXPECT_EQ(table.CloseRouter(nullptr, 7, 9), RCX_E_NOT_IMPLEMENTED);
  EXPECT_EQ(table.ConnectSubpaths(nullptr, 0, 0, 0x10, ids, 2), RCX_E_NOT_IMPLEMENTED);
  EXPECT_EQ(table.DisconnectSubpaths(nullptr, 1, 2, 0, nullptr, 0), RCX_E_NOT_IMPLEMENTED);
}

TEST_F(InterfaceTest, NullAddressIsRefused) {
  EXPECT_EQ(RCX_CreateInterface(nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(RCX_DeleteInterface(nullptr), RCX_E_ARGUMENT);
}

TEST_F(InterfaceTest, NoMemoryForTheTableLeavesTheVariableNull) {
  // Starting from a non-null pointer shows that the failed create itself clears the variable.
  RouteControlInterface stale{};
  RouteControlInterface *table = &stale;
  FailAllocationAfter(1);
  EXPECT_EQ(RCX_CreateInterface(&table), RCX_E_NO_MEMORY);
  EXPECT_EQ(table, nullptr);
}

// Two handles over two boards that drive the same probe, and a table.
class DetachTest : public LeakCheckedTest {
protected:
  // Both boards must be filled before their handles are created. The final count of 2 is the
  // precondition of the tests below: both handles hold the same registry entry.
  void SetUp() override {
    LeakCheckedTest::SetUp();
    firstItems = frame_test::SmallBoard(first.board);
    frame_test::SmallBoard(second.board);
    ASSERT_EQ(RCX_CreateInterface(&table), RCX_OK);
    ASSERT_EQ(first.create(&a), RCX_OK);
    ASSERT_EQ(second.create(&b), RCX_OK);
    ASSERT_EQ(RegistryReferenceCount(kAbcPortOneKey), 2u);
  }
  // TearDown also runs when an ASSERT in SetUp failed, and a test may have deleted a handle
  // already, which nulls its variable; hence the null checks. Handles and table go before the base
  // class finishes.
  void TearDown() override {
    if (a != nullptr) {
      EXPECT_EQ(RCX_DeleteHandle(&a), RCX_OK);
    }
    if (b != nullptr) {
      EXPECT_EQ(RCX_DeleteHandle(&b), RCX_OK);
    }
    EXPECT_EQ(RCX_DeleteInterface(&table), RCX_OK);
    LeakCheckedTest::TearDown();
  }

  // The hosts are members so that their boards still exist when TearDown deletes the handles made
  // over them.
  kit::Host first, second;
  frame_test::SmallBoardItems firstItems;
  RouteControlInterface *table = nullptr;
  RouteControlHandle *a = nullptr;
  RouteControlHandle *b = nullptr;
};

TEST_F(DetachTest, FailedOpenOrCloseDetachesOnlyThatHandle) {
  using Slot = std::int32_t (*)(RouteControlHandle *, std::uint32_t, std::uint32_t);
  struct Case {
    const char *name;
    Slot slot;
  };
  for (const Case &c :
       {Case{"OpenRouter", table->OpenRouter}, Case{"CloseRouter", table->CloseRouter}}) {
    SCOPED_TRACE(c.name);
    // The first round ends with the handle deleted, so the second creates it anew and brings the
    // reference count back to 2.
    if (a == nullptr) {
      ASSERT_EQ(first.create(&a), RCX_OK);
    }
    EXPECT_NE(c.slot(a, 0, kMissingRouter), RCX_OK);
    // The four fields that tie a handle to the shared block are cleared together; none may be left
    // pointing at a block the handle no longer holds.
    EXPECT_EQ(a->sharedState, nullptr);
    EXPECT_EQ(a->sharedBlock, nullptr);
    EXPECT_EQ(a->shareKeyCopy, nullptr);
    EXPECT_EQ(a->sharedBlockSize, 0u);
    // The other holder keeps the block.
    EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 1u);
    EXPECT_NE(b->sharedState, nullptr);
    // Operations on the detached handle keep failing; it still deletes
    // completely, records included.
    EXPECT_NE(table->OpenRouter(a, 0, kMissingRouter), RCX_OK);
    EXPECT_NE(table->CloseRouter(a, 0, kMissingRouter), RCX_OK);
    EXPECT_EQ(RCX_DeleteHandle(&a), RCX_OK);
    EXPECT_EQ(a, nullptr);
    // Deleting a handle that was already detached still has to empty the board's cell of every
    // device and subpath.
    for (std::uint32_t item : firstItems.devices)
      EXPECT_EQ(*first.board.cell(item), nullptr);
    for (std::uint32_t item : firstItems.subpaths)
      EXPECT_EQ(*first.board.cell(item), nullptr);
    // The detach already gave up this handle's reference. Had the delete given it up again, the
    // count would be 0 and the second handle would lose its block.
    EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 1u);
  }
}

TEST_F(DetachTest, LastHolderDetachingReleasesTheBlock) {
  // The open takes the count from 2 to 1 and the close from 1 to 0, at which point the entry
  // itself leaves the registry.
  EXPECT_NE(table->OpenRouter(a, 0, kMissingRouter), RCX_OK);
  EXPECT_NE(table->CloseRouter(b, 0, kMissingRouter), RCX_OK);
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 0u);
  EXPECT_EQ(RegistryEntryCount(), 0u);
}

TEST_F(DetachTest, FailedConnectOrDisconnectLeavesTheHandleAttached) {
  // The pointer is kept so that the later comparison demands the very same block, which a detach
  // followed by a new attach need not give.
  pyrtessel::SharedRouteState *block = a->sharedState;
  EXPECT_NE(table->ConnectSubpaths(a, 0, kMissingRouter, 0, nullptr, 0), RCX_OK);
  EXPECT_NE(table->DisconnectSubpaths(a, 0, kMissingRouter, 0, nullptr, 0), RCX_OK);
  EXPECT_EQ(a->sharedState, block);
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 2u);
}

TEST_F(DetachTest, WrappersRefuseANullHandle) {
  // A null handle makes the operation fail as well, but there is nothing to detach, so the wrapper
  // must not reach into it.
  EXPECT_EQ(pyrtessel::OpenRouterOrDetach(nullptr, 0, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(pyrtessel::CloseRouterOrDetach(nullptr, 0, 0), RCX_E_ARGUMENT);
}

} // namespace
