// Process heap: every record of the component comes from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pyrtessel::platform {

// Returns zeroed memory of `size` bytes, or null when none is left.
void *HeapAllocate(std::size_t size);
// Releases memory from HeapAllocate; null is ignored.
void HeapRelease(void *block);

template <typename T> T *HeapNew() { return static_cast<T *>(HeapAllocate(sizeof(T))); }

#if PYRTESSEL_TEST_SEAMS
// Test seams, in the test build only (never in the shipped library).
// The n-th allocation from now (1 = the next one) fails; 0 disarms.
void FailAllocationAfter(std::uint32_t n);
// Number of blocks handed out and not yet released.
std::size_t LiveAllocations();
// Number of blocks handed out since the library was loaded, released or not.
std::size_t AllocationsMade();
#endif

} // namespace pyrtessel::platform
