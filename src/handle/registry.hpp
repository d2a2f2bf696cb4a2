// The process-wide registry of shared state blocks, keyed by share key.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

inline constexpr unsigned kShareKeyLength = 12; // "NDL-" and eight hex digits

// Builds the share key of a probe into `key` (kShareKeyLength + 1 bytes).
void BuildShareKey(const char *driverName, std::uint32_t port, char *key);

std::int32_t JoinSharedState(RouteControlHandle *handle, std::uint8_t *created);
std::int32_t LeaveSharedState(RouteControlHandle *handle);

// Load and unload of the library.
void CreateRegistry();
void ReleaseRegistry();

#if PYRTESSEL_TEST_SEAMS
// In the test build only: the number of entries and the reference count of
// a key (0 when absent).
std::uint32_t RegistryEntryCount();
std::uint32_t RegistryReferenceCount(const char *key);
#endif

} // namespace pyrtessel
