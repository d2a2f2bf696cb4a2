// A board and a scan service together, as a host hands them to the
// component, plus the test clock.
#pragma once

#include "board.hpp"
#include "scan_recorder.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <vector>

namespace kit {

// Settings that select an ECOM probe "abc" at port 1, so that a handle can
// join its shared state; extra settings follow.
Props ProbeSettings(Props extra = {});

struct Host {
  Board board;
  ScanRecorder scan;
  CreateHandleParams params(std::uint32_t instance = 1);
  // RCX_CreateHandle over this host; the handle's variable is returned
  // through `handle` whatever the status.
  std::int32_t create(RouteControlHandle **handle, std::uint32_t instance = 1);
};

// Records every switch of adaptive clocking (1 on, 0 off) while alive.
class AdaptiveClockLog {
public:
  AdaptiveClockLog();
  ~AdaptiveClockLog();
  AdaptiveClockLog(const AdaptiveClockLog &) = delete;
  AdaptiveClockLog &operator=(const AdaptiveClockLog &) = delete;
  const std::vector<std::uint8_t> &switches() const;
};

// Replaces the platform tick while alive. Each read of the millisecond tick
// answers the next value of `ticks`, then repeats the last one.
class ScriptedClock {
public:
  explicit ScriptedClock(std::vector<std::uint32_t> ticks);
  ~ScriptedClock();
  int reads() const;
};

} // namespace kit
