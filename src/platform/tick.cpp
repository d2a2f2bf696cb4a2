// Millisecond tick since system start; wraps modulo 2^32 like the Windows
// tick counter.
#include "platform/tick.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace pyrtessel::platform {

namespace {

constexpr std::uint64_t kMillisecondsPerSecond = 1000;
constexpr std::uint64_t kNanosecondsPerMillisecond = 1000000;

#if PYRTESSEL_TEST_SEAMS
// Null means the system tick is in use.
TickSource replacedSource = nullptr;
#endif

std::uint32_t SystemTickMilliseconds() {
#ifdef _WIN32
  return static_cast<std::uint32_t>(GetTickCount());
#else
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Both parts are widened to 64 bits before the arithmetic, so the product cannot overflow 32
  // bits: 5 s and 250000000 ns give 5000 + 250 = 5250.
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * kMillisecondsPerSecond +
                           static_cast<std::uint64_t>(now.tv_nsec) / kNanosecondsPerMillisecond;
  // Keeps the low 32 bits, so 4294967296 ms reads as 0, after about 49.7 days. Elapsed time stays
  // right across the wrap when taken as an unsigned 32-bit difference.
  return static_cast<std::uint32_t>(ms);
#endif
}

} // namespace

std::uint32_t TickMilliseconds() {
#if PYRTESSEL_TEST_SEAMS
  if (replacedSource != nullptr) return replacedSource();
#endif
  return SystemTickMilliseconds();
}

#if PYRTESSEL_TEST_SEAMS
void SetTickSource(TickSource source) { replacedSource = source; }
#endif

} // namespace pyrtessel::platform
