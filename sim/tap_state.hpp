// Walking the IEEE 1149.1 state machine: the TMS value that takes a TAP one
// step along a shortest way from one state to another.
#pragma once

#include "sim/simulator.hpp"

namespace sim::detail {

inline constexpr int kTapStateCount = 16;

// TMS for the first step of a shortest walk from `from` to `to` (from != to).
bool TmsToward(TapState from, TapState to);

constexpr bool IsShiftState(TapState state) {
  return state == TapState::ShiftDr || state == TapState::ShiftIr;
}

// States a clock with TMS 0 does not leave, and in which a TAP does
// nothing: Run-Test/Idle and the two pause states.
constexpr bool IsIdleLoopState(TapState state) {
  return state == TapState::RunTestIdle || state == TapState::PauseDr || state == TapState::PauseIr;
}

} // namespace sim::detail
