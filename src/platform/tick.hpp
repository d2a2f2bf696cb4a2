// Millisecond tick since system start, the time base of the poll time-out.
#pragma once

#include <cstdint>

namespace pyrtessel::platform {

std::uint32_t TickMilliseconds();

#if PYRTESSEL_TEST_SEAMS
// Test seam, in the test build only: replaces the system tick (null
// restores it).
using TickSource = std::uint32_t (*)();
void SetTickSource(TickSource source);
#endif

} // namespace pyrtessel::platform
