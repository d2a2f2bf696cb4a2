// The IEEE 1149.1 TAP controller: sixteen states, one TMS bit per clock.
#include "sim/tap_state.hpp"

#include <array>
#include <cstdint>

namespace sim {

namespace {

// Steps a TAP controller by table lookup and tells which TMS value leads toward a target state.
// NextTapState reads the transitions directly, while TmsToward reads a table of first steps
// searched out of those same transitions. A caller walks by asking TmsToward for a bit, applying
// it with NextTapState, and repeating until the target is reached.
struct Transition {
  TapState onZero;
  TapState onOne;
};

// Indexed by TapState.
constexpr std::array<Transition, detail::kTapStateCount> kTransitions = {{
    {TapState::RunTestIdle, TapState::TestLogicReset}, // Test-Logic-Reset
    {TapState::RunTestIdle, TapState::SelectDrScan},   // Run-Test/Idle
    {TapState::CaptureDr, TapState::SelectIrScan},     // Select-DR-Scan
    {TapState::ShiftDr, TapState::Exit1Dr},            // Capture-DR
    {TapState::ShiftDr, TapState::Exit1Dr},            // Shift-DR
    {TapState::PauseDr, TapState::UpdateDr},           // Exit1-DR
    {TapState::PauseDr, TapState::Exit2Dr},            // Pause-DR
    {TapState::ShiftDr, TapState::UpdateDr},           // Exit2-DR
    {TapState::RunTestIdle, TapState::SelectDrScan},   // Update-DR
    {TapState::CaptureIr, TapState::TestLogicReset},   // Select-IR-Scan
    {TapState::ShiftIr, TapState::Exit1Ir},            // Capture-IR
    {TapState::ShiftIr, TapState::Exit1Ir},            // Shift-IR
    {TapState::PauseIr, TapState::UpdateIr},           // Exit1-IR
    {TapState::PauseIr, TapState::Exit2Ir},            // Pause-IR
    {TapState::ShiftIr, TapState::UpdateIr},           // Exit2-IR
    {TapState::RunTestIdle, TapState::SelectDrScan},   // Update-IR
}};

// Must keep the order of TapState, as kTransitions does.
constexpr std::array<const char *, detail::kTapStateCount> kStateNames = {
    "Test-Logic-Reset", "Run-Test/Idle",  "Select-DR-Scan", "Capture-DR",
    "Shift-DR",         "Exit1-DR",       "Pause-DR",       "Exit2-DR",
    "Update-DR",        "Select-IR-Scan", "Capture-IR",     "Shift-IR",
    "Exit1-IR",         "Pause-IR",       "Exit2-IR",       "Update-IR",
};

constexpr int Index(TapState state) { return static_cast<int>(state); }

// firstStep[from][to]: TMS of the first step of a shortest walk, found by a
// breadth-first search backwards from every target. Ties go to TMS 0.
struct WalkTable {
  // Entries with from equal to to stay 0 and mean nothing: TMS 0 would leave Test-Logic-Reset, for
  // instance.
  std::array<std::array<std::uint8_t, detail::kTapStateCount>, detail::kTapStateCount> firstStep{};

  WalkTable() {
    for (int to = 0; to < detail::kTapStateCount; ++to) {
      std::array<int, detail::kTapStateCount> distance;
      // -1 marks a state from which no walk to the target is known yet.
      distance.fill(-1);
      distance[to] = 0;
      // A shortest walk visits no state twice, so 15 steps are enough for 16 states.
      for (int reach = 1; reach < detail::kTapStateCount; ++reach) {
        for (int from = 0; from < detail::kTapStateCount; ++from) {
          if (distance[from] >= 0) continue;
          for (int tms = 0; tms < 2; ++tms) {
            const Transition &next = kTransitions[from];
            // Only states settled in the previous round count. Toward Shift-DR, round 1 settles
            // Capture-DR, round 2 Select-DR-Scan with TMS 0, and round 3 Run-Test/Idle with TMS 1.
            if (distance[Index(tms ? next.onOne : next.onZero)] != reach - 1) continue;
            distance[from] = reach;
            firstStep[from][to] = static_cast<std::uint8_t>(tms);
            // Stopping at the first match is what lets TMS 0 win a tie.
            break;
          }
        }
      }
    }
  }
};

} // namespace

const char *TapStateName(TapState state) {
  const int index = Index(state);
  return index >= 0 && index < detail::kTapStateCount ? kStateNames[index] : "?";
}

// The state is not range-checked here, unlike in TapStateName, so it must be one of the sixteen.
TapState NextTapState(TapState state, bool tms) {
  const Transition &next = kTransitions[Index(state)];
  return tms ? next.onOne : next.onZero;
}

namespace detail {

bool TmsToward(TapState from, TapState to) {
  // Built once, on the first call, and only read afterwards; C++ makes this initialization safe
  // across threads.
  static const WalkTable table;
  return table.firstStep[Index(from)][Index(to)] != 0;
}

} // namespace detail
} // namespace sim
