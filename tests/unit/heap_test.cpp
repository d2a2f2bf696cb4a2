// The component's heap: zeroed blocks of any size, zero included, counted
// while they live; a null release ignored; the armed failure of the n-th
// allocation, which the allocation tests rely on.
#include "platform/heap.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using namespace pyrtessel::platform;

bool AllZero(const void *block, std::size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// A request of 0 bytes still succeeds with a block of its own: a null
// answer always means that no memory was left.
TEST(Heap, BlocksOfEverySizeAreZeroedAndCountedWhileTheyLive) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{4096}}) {
    SCOPED_TRACE(size);
    const std::size_t live = LiveAllocations();
    const std::size_t made = AllocationsMade();
    void *first = HeapAllocate(size);
    void *second = HeapAllocate(size);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(AllZero(first, size));
    EXPECT_EQ(LiveAllocations(), live + 2);
    EXPECT_EQ(AllocationsMade(), made + 2);
    HeapRelease(first);
    HeapRelease(second);
    EXPECT_EQ(LiveAllocations(), live);
    EXPECT_EQ(AllocationsMade(), made + 2);
  }
  const std::size_t live = LiveAllocations();
  HeapRelease(nullptr);
  EXPECT_EQ(LiveAllocations(), live);
}

TEST(Heap, OnlyTheArmedAllocationFails) {
  const std::size_t live = LiveAllocations();
  FailAllocationAfter(2);
  void *first = HeapAllocate(8);
  void *second = HeapAllocate(8);
  void *third = HeapAllocate(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  HeapRelease(first);
  HeapRelease(third);
  EXPECT_EQ(LiveAllocations(), live);

  FailAllocationAfter(1);
  FailAllocationAfter(0); // disarmed before it was due
  void *block = HeapAllocate(8);
  EXPECT_NE(block, nullptr);
  HeapRelease(block);
}

} // namespace
