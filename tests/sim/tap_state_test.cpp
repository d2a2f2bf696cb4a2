// The IEEE 1149.1 state machine: every one of its 32 transitions, and the
// pins driving every TAP of a chain through it.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <set>
#include <string>

namespace {

using sim::TapState;
using simtest::BoardBuilder;

// One edge of the state diagram: the TMS level sampled in `from` must lead to `to`. The rows feed
// the table check, the pin walk and both completeness checks, so a changed row affects them all.
struct TransitionCase {
  TapState from;
  bool tms;
  TapState to;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TransitionCase; without it a failing parameter prints as raw bytes.
void PrintTo(const TransitionCase &c, std::ostream *out) {
  *out << sim::TapStateName(c.from) << " with TMS " << c.tms;
}

// Each state appears as `from` twice, with TMS 0 and then TMS 1. Row order carries no meaning,
// because the pin walk resets the board before every row.
constexpr TransitionCase kTransitions[] = {
    {TapState::TestLogicReset, false, TapState::RunTestIdle},
    {TapState::TestLogicReset, true, TapState::TestLogicReset},
    {TapState::RunTestIdle, false, TapState::RunTestIdle},
    {TapState::RunTestIdle, true, TapState::SelectDrScan},
    {TapState::SelectDrScan, false, TapState::CaptureDr},
    {TapState::SelectDrScan, true, TapState::SelectIrScan},
    {TapState::CaptureDr, false, TapState::ShiftDr},
    {TapState::CaptureDr, true, TapState::Exit1Dr},
    {TapState::ShiftDr, false, TapState::ShiftDr},
    {TapState::ShiftDr, true, TapState::Exit1Dr},
    {TapState::Exit1Dr, false, TapState::PauseDr},
    {TapState::Exit1Dr, true, TapState::UpdateDr},
    {TapState::PauseDr, false, TapState::PauseDr},
    {TapState::PauseDr, true, TapState::Exit2Dr},
    {TapState::Exit2Dr, false, TapState::ShiftDr},
    {TapState::Exit2Dr, true, TapState::UpdateDr},
    {TapState::UpdateDr, false, TapState::RunTestIdle},
    {TapState::UpdateDr, true, TapState::SelectDrScan},
    {TapState::SelectIrScan, false, TapState::CaptureIr},
    {TapState::SelectIrScan, true, TapState::TestLogicReset},
    {TapState::CaptureIr, false, TapState::ShiftIr},
    {TapState::CaptureIr, true, TapState::Exit1Ir},
    {TapState::ShiftIr, false, TapState::ShiftIr},
    {TapState::ShiftIr, true, TapState::Exit1Ir},
    {TapState::Exit1Ir, false, TapState::PauseIr},
    {TapState::Exit1Ir, true, TapState::UpdateIr},
    {TapState::PauseIr, false, TapState::PauseIr},
    {TapState::PauseIr, true, TapState::Exit2Ir},
    {TapState::Exit2Ir, false, TapState::ShiftIr},
    {TapState::Exit2Ir, true, TapState::UpdateIr},
    {TapState::UpdateIr, false, TapState::RunTestIdle},
    {TapState::UpdateIr, true, TapState::SelectDrScan},
};

class TransitionTest : public testing::TestWithParam<TransitionCase> {};

// Checks the next-state function by itself, with no board; ClockWalksTheChainThroughTheTable takes
// the same rows through the pins.
TEST_P(TransitionTest, NextStateFollowsTheStandard) {
  const TransitionCase &c = GetParam();
  EXPECT_EQ(sim::NextTapState(c.from, c.tms), c.to)
      << sim::TapStateName(c.from) << " with TMS " << c.tms;
}

INSTANTIATE_TEST_SUITE_P(AllTransitions, TransitionTest, testing::ValuesIn(kTransitions),
                         [](const testing::TestParamInfo<TransitionCase> &info) {
                           // GoogleTest accepts only letters, digits and underscores here, so the
                           // dashes and slash are dropped: "Run-Test/Idle" with TMS 0 becomes
                           // RunTestIdle_Tms0.
                           std::string name = sim::TapStateName(info.param.from);
                           std::string clean;
                           // The cast matters because isalnum is undefined for negative char
                           // values.
                           for (char c : name)
                             if (std::isalnum(static_cast<unsigned char>(c))) clean += c;
                           // The suffix keeps the two rows of one state apart, since test names in
                           // a suite must be unique.
                           return clean + (info.param.tms ? "_Tms1" : "_Tms0");
                         });

TEST(TapStateTest, TheTableCoversEveryStateWithBothTmsValues) {
  // A set swallows duplicates, so a row entered twice in place of another leaves fewer than 16 * 2
  // = 32 pairs.
  std::set<std::pair<int, bool>> seen;
  for (const TransitionCase &c : kTransitions)
    seen.insert({static_cast<int>(c.from), c.tms});
  EXPECT_EQ(seen.size(), 32u);
}

TEST(TapStateTest, EveryStateHasItsOwnName) {
  // Every name is inserted twice, once per TMS row, and collapses to one entry. Two states sharing
  // a name would leave 15.
  std::set<std::string> names;
  for (const TransitionCase &c : kTransitions)
    names.insert(sim::TapStateName(c.from));
  EXPECT_EQ(names.size(), 16u);
  EXPECT_STREQ(sim::TapStateName(TapState::RunTestIdle), "Run-Test/Idle");
  EXPECT_STREQ(sim::TapStateName(TapState::ShiftDr), "Shift-DR");
  EXPECT_STREQ(sim::TapStateName(TapState::UpdateIr), "Update-IR");
}

// TMS values that take a TAP from Test-Logic-Reset to each state.
const std::vector<bool> &WalkFromReset(TapState state) {
  // Rows are found by the enumerator's numeric value, so their order must match the numbering of
  // TapState. Being static, the table outlives the call and the returned reference stays valid.
  static const std::vector<std::vector<bool>> walks = {
      {},                    // Test-Logic-Reset
      {0},                   // Run-Test/Idle
      {0, 1},                // Select-DR-Scan
      {0, 1, 0},             // Capture-DR
      {0, 1, 0, 0},          // Shift-DR
      {0, 1, 0, 1},          // Exit1-DR
      {0, 1, 0, 1, 0},       // Pause-DR
      {0, 1, 0, 1, 0, 1},    // Exit2-DR
      {0, 1, 0, 1, 1},       // Update-DR
      {0, 1, 1},             // Select-IR-Scan
      {0, 1, 1, 0},          // Capture-IR
      {0, 1, 1, 0, 0},       // Shift-IR
      {0, 1, 1, 0, 1},       // Exit1-IR
      {0, 1, 1, 0, 1, 0},    // Pause-IR
      {0, 1, 1, 0, 1, 0, 1}, // Exit2-IR
      {0, 1, 1, 0, 1, 1},    // Update-IR
  };
  // The index is unchecked: the state's value must lie from 0 to 15.
  return walks[static_cast<int>(state)];
}

// The pins walk the whole chain through the same transitions.
TEST(TapStateTest, ClockWalksTheChainThroughTheTable) {
  BoardBuilder b;
  b.primary("d0");
  b.primary("d1");
  sim::Simulator board(b.spec);
  // A new board must already be in reset, before any reset() or clock.
  EXPECT_EQ(board.state(), TapState::TestLogicReset);
  for (const TransitionCase &c : kTransitions) {
    // Reach `from` by a reset and a known walk, then take the transition.
    board.reset();
    for (bool tms : WalkFromReset(c.from))
      board.clock(tms, false);
    // Stops the test if the walk itself went astray, so that a wrong walk is not reported as a
    // wrong transition.
    ASSERT_EQ(board.state(), c.from);
    board.clock(c.tms, false);
    EXPECT_EQ(board.state(), c.to) << sim::TapStateName(c.from) << " with TMS " << c.tms;
  }
}

TEST(TapStateTest, FiveClocksWithTmsOneResetFromAnyState) {
  BoardBuilder b;
  b.primary("d0");
  sim::Simulator board(b.spec);
  // Goes down the IR side: Shift-IR after five values, Pause-IR after eight, and Exit2-IR at the
  // end.
  const std::vector<bool> walk = {0, 1, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1};
  // Each prefix, from the empty one to the whole walk, gives another starting state, hence the
  // inclusive bound.
  for (std::size_t length = 0; length <= walk.size(); ++length) {
    board.reset();
    for (std::size_t i = 0; i < length; ++i)
      board.clock(walk[i], false);
    // Five is the longest way home: Shift-IR goes through Exit1-IR, Update-IR, Select-DR-Scan and
    // Select-IR-Scan to Test-Logic-Reset. Shorter ways arrive early and stay, because TMS 1 holds
    // that state.
    for (int i = 0; i < 5; ++i)
      board.clock(true, false);
    EXPECT_EQ(board.state(), TapState::TestLogicReset) << "after " << length << " steps";
  }
}

} // namespace
