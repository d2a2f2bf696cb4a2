// Without a sink the scan service allocates nothing per call once its
// buffers have grown: this program counts every allocation.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> allocations{0};

// The replacements hand memory to and from malloc through this table, so
// that the compiler does not pair the two across inlining.
struct Heap {
  void *(*allocate)(std::size_t);
  void (*release)(void *);
};
volatile Heap heap{std::malloc, std::free};
} // namespace

// Every plain form of new and delete, so that none comes from elsewhere.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  ++allocations;
  return heap.allocate(size == 0 ? 1 : size);
}
void *operator new(std::size_t size) {
  if (void *memory = operator new(size, std::nothrow)) return memory;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void *memory) noexcept { heap.release(memory); }
void operator delete(void *memory, std::size_t) noexcept { heap.release(memory); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { heap.release(memory); }
void operator delete[](void *memory) noexcept { heap.release(memory); }
void operator delete[](void *memory, std::size_t) noexcept { heap.release(memory); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept { heap.release(memory); }

namespace {

using namespace simtest;

constexpr std::uint32_t kR0 = 1;
constexpr std::size_t kM0 = 3; // a member of a0

// One connect-like round on r0 (linkmux_r): instruction, reads, writes, a
// select and a deselect (so the chain changes), the fill, finish, idle, the
// path and the pod. Answers whether the select linked a0.
bool Round(Host &host) {
  host.target(kR0);
  host.write(kHeld, kIr, kPauseIr, 6, 2);
  host.move(2, kPauseDr);
  host.read(kDr, kPauseDr, 32, LongWord(false, 1, 0, 0));
  host.write(kHeld, kDr, kPauseDr, 32, LongWord(true, 1, 0, 0x2000));
  host.write(kNow, kDr, kPauseDr, 32, 0);
  host.read(kDr, kPauseDr, 32, LongWord(false, 1, 0, 0));
  host.write(kHeld, kDr, kPauseDr, 32, LongWord(true, 1, 0, 0x2100));
  host.write(kNow, kDr, kPauseDr, 32, 0);
  const bool linked = host.board.inChain(kM0);
  host.ones(kIr, kIdle, 6);
  host.finish();
  host.idle(5);
  host.selectPath(1);
  host.write(kHeld, kIr, kPauseIr, 6, 2);
  host.move(2, kPauseDr);
  host.write(kNow, kDr, kIdle, 32, LongWord(true, 1, 0, 0x2000));
  host.ones(kIr, kIdle, 6);
  host.finish();
  const std::uint32_t ids[] = {101};
  host.table().PodConnect(host.context(), 0x43, 0, ids, 1);
  host.selectPath(0);
  host.service.beginStep();
  return linked;
}

TEST(AllocationTest, AnUntracedRoundAllocatesNothingOnceWarm) {
  BoardBuilder b;
  b.primary("p0", "", 0x10000001u);
  const std::size_t r0 = b.primary("r0", "linkmux_r");
  b.primary("p1");
  b.subpath("a0", r0, "both", 0, {b.tap("m0"), b.tap("m1")});
  b.subpath("a1", r0, "both", 1, {b.tap("m2")});
  b.path("none", 0, {});
  b.path("a0", 1, {0});
  Host host(b.spec, {}, false);
  ASSERT_TRUE(Round(host));
  const std::size_t before = allocations.load();
  bool linkedEveryRound = true;
  for (int round = 0; round < 20; ++round)
    linkedEveryRound = Round(host) && linkedEveryRound;
  EXPECT_EQ(allocations.load() - before, 0u);
  EXPECT_TRUE(linkedEveryRound);
  EXPECT_FALSE(host.board.inChain(kM0));
  // The count does see allocations: a traced round makes events.
  host.service.setSink(&host.sink);
  Round(host);
  EXPECT_GT(allocations.load() - before, 0u);
}

} // namespace
