// Scan primitives: the only road from the route engine to the scan chain.
// Each builds its request records on its own stack; none allocates.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

enum class RegisterKind : std::uint32_t { Instruction = 1, Data = 2 };
enum class EndState : std::uint32_t { RunTestIdle = 2, PauseDr = 5, PauseIr = 6 };
enum class ScanMode : std::uint32_t { Held = 1, Flush = 2 };

inline constexpr std::uint32_t kMaxWriteBits = 32;
inline constexpr std::uint32_t kMaxPollBits = 128;
inline constexpr std::uint32_t kPollBatch = 256;
inline constexpr std::uint32_t kPollTimeoutMicros = 500000;

std::int32_t ScanSetPath(RouteControlHandle *h, std::uint64_t pathValue);
std::int32_t ScanOnes(RouteControlHandle *h, RegisterKind kind, EndState end, std::uint32_t bits);
std::int32_t ScanWrite(RouteControlHandle *h, ScanMode mode, RegisterKind kind, EndState end,
                       std::uint32_t bits, std::uint32_t value);
std::int32_t ScanExchange(RouteControlHandle *h, ScanMode mode, RegisterKind kind, EndState end,
                          std::uint32_t bits, const std::uint32_t *bitsOut, std::uint32_t *capture);
std::int32_t ScanRead(RouteControlHandle *h, RegisterKind kind, EndState end, std::uint32_t bits,
                      const std::uint32_t *bitsOut, std::uint32_t *capture);
std::int32_t ScanPoll(RouteControlHandle *h, RegisterKind kind, EndState end, std::uint32_t bits,
                      const std::uint32_t *bitsOut, const std::uint32_t *expected,
                      const std::uint32_t *mask);
std::int32_t ScanMoveState(RouteControlHandle *h, std::uint32_t stateArgument, EndState end);
std::int32_t ScanFinish(RouteControlHandle *h);
std::int32_t ScanIdleDelay(RouteControlHandle *h, std::uint32_t delay);
std::int32_t ScanSetAdaptiveClock(RouteControlHandle *h, std::uint8_t on);

// Test seam: called with (handle, on) by every ScanSetAdaptiveClock, which
// otherwise issues nothing. Null (the default) observes nothing.
using AdaptiveClockObserver = void (*)(RouteControlHandle *h, std::uint8_t on);
void SetAdaptiveClockObserver(AdaptiveClockObserver observer);

// The microsecond tick: the millisecond tick times 1000, modulo 2^32.
std::uint32_t TickMicroseconds();

} // namespace pyrtessel
