// Process heap. Every block comes zeroed. In the test build a seam can make
// one chosen allocation fail, and a counter of live blocks lets tests prove
// that nothing was leaked.
#include "platform/heap.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace pyrtessel::platform {

namespace {

#if PYRTESSEL_TEST_SEAMS
// Allocations left until the armed failure; 0 when disarmed.
std::uint32_t allocationsUntilFailure = 0;
std::size_t liveBlocks = 0;
std::size_t blocksMade = 0;

// True when this allocation is the one the test seam chose to fail.
bool ArmedFailureDue() {
  if (allocationsUntilFailure == 0) return false;
  --allocationsUntilFailure;
  return allocationsUntilFailure == 0;
}

void CountMade(const void *block) {
  if (block == nullptr) return;
  ++liveBlocks;
  ++blocksMade;
}

void CountReleased() { --liveBlocks; }
#else
constexpr bool ArmedFailureDue() { return false; }
void CountMade(const void *) {}
void CountReleased() {}
#endif

void *SystemAllocateZeroed(std::size_t size) {
  // A zero-sized request still yields a distinct block, so that success is
  // never mistaken for failure.
  const std::size_t bytes = size == 0 ? 1 : size;
#ifdef _WIN32
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
#else
  return std::calloc(1, bytes);
#endif
}

void SystemRelease(void *block) {
#ifdef _WIN32
  HeapFree(GetProcessHeap(), 0, block);
#else
  std::free(block);
#endif
}

} // namespace

void *HeapAllocate(std::size_t size) {
  if (ArmedFailureDue()) return nullptr;
  void *block = SystemAllocateZeroed(size);
  CountMade(block);
  return block;
}

void HeapRelease(void *block) {
  if (block == nullptr) return;
  SystemRelease(block);
  CountReleased();
}

#if PYRTESSEL_TEST_SEAMS
void FailAllocationAfter(std::uint32_t n) { allocationsUntilFailure = n; }

std::size_t LiveAllocations() { return liveBlocks; }

std::size_t AllocationsMade() { return blocksMade; }
#endif

} // namespace pyrtessel::platform
