// Where the simulator reads the time. A port whose readiness is given in
// milliseconds (SubpathSpec::readyAfter) is ready once that much time has
// passed on this clock since its ready clock started. The simulator reads
// std::chrono::steady_clock unless it is given another clock: tests give
// one they move by hand.
#pragma once

#include <chrono>
#include <functional>

namespace sim {

using ClockTime = std::chrono::steady_clock::time_point;
using Clock = std::function<ClockTime()>;

inline ClockTime SteadyClockNow() { return std::chrono::steady_clock::now(); }

} // namespace sim
