// One TAP at the pins: what Capture-IR loads, what Update-IR selects, what
// Test-Logic-Reset restores, and BYPASS and IDCODE between TDI and TDO.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using sim::Simulator;
using sim::TapState;
using simtest::BoardBuilder;

// The bit pattern is not its own mirror image, so reading the code out in the wrong bit order
// fails the comparison.
constexpr std::uint32_t kIdcode = 0x1234A0B7; // bit 0 set, as IEEE 1149.1 asks

// Lowest bit first, the order in which a register is shifted: Bits(0x5, 4) gives 1, 0, 1, 0. The
// count must not exceed 64, since a wider shift is undefined.
std::vector<bool> Bits(std::uint64_t value, unsigned count) {
  std::vector<bool> bits;
  for (unsigned i = 0; i < count; ++i)
    bits.push_back(((value >> i) & 1) != 0);
  return bits;
}

// The inverse of Bits, starting at `from`: 1, 1, 0, 1 gives 1 + 2 + 8 = 11. The range must lie
// within `bits`, as the index is unchecked.
std::uint64_t Value(const std::vector<bool> &bits, std::size_t from, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (bits[from + i]) value |= std::uint64_t{1} << i;
  return value;
}

// From Run-Test/Idle: into Shift-IR or Shift-DR, the bits (first bit
// first), then Update and back to Run-Test/Idle. Answers what TDO gave.
std::vector<bool> Shift(Simulator &board, bool ir, const std::vector<bool> &in) {
  board.clock(true, false); // Select-DR-Scan
  // The second TMS 1 moves on from Select-DR-Scan to Select-IR-Scan; without it the same clocks
  // run through the DR side.
  if (ir) board.clock(true, false);
  board.clock(false, false); // Capture
  // This clock only enters Shift; its TDO is not kept, so out[0] belongs to the first bit of `in`.
  board.clock(false, false); // Shift
  std::vector<bool> out;
  // The last bit goes in with TMS 1, so that it is shifted by the clock that leaves for Exit1.
  // `in` needs at least one bit: with none, the two clocks after the loop would end in Pause
  // instead of Run-Test/Idle.
  for (std::size_t i = 0; i < in.size(); ++i)
    out.push_back(board.clock(i + 1 == in.size(), in[i]));
  board.clock(true, false);  // Update
  board.clock(false, false); // Run-Test/Idle
  return out;
}

// Shift counts its clocks from Run-Test/Idle, so the board must be brought there before the first
// scan.
void ToIdle(Simulator &board) {
  board.reset();
  board.clock(false, false);
}

// Sized by TAP 0 alone, which fits the boards with a single TAP that use it.
void WriteInstruction(Simulator &board, std::uint64_t instruction) {
  Shift(board, true, Bits(instruction, board.irLength(0)));
}

// The length of the data register now selected (at most 64): 64 ones then
// 64 zeros go in; the first zero comes out after the register and the ones.
std::size_t DataLength(Simulator &board) {
  std::vector<bool> in(128, false);
  std::fill(in.begin(), in.begin() + 64, true);
  const std::vector<bool> out = Shift(board, false, in);
  // A register of n bits gives its n captured bits, then the 64 ones, then a zero at index n + 64.
  // For 9 bits the first zero is at 73, and 73 - 64 = 9. Starting at 64 skips zeros that were
  // captured rather than shifted in.
  for (std::size_t i = 64; i < out.size(); ++i)
    if (!out[i]) return i - 64;
  // No zero came out within the 128 clocks, so the length could not be measured.
  return 0;
}

TEST(TapTest, CaptureIrLoadsZeroOneIntoEveryInstructionRegister) {
  BoardBuilder b;
  b.primary("d0");              // 4 bits
  b.primary("r0", "linkmux_r"); // 6 bits
  b.primary("r1", "LinkMux_P"); // 2 bits, the keyword in any case
  b.primary("d1", "", std::nullopt, 1);
  Simulator board(b.spec);
  ToIdle(board);
  // 4 + 6 + 2 + 1 = 13 bits read every instruction register exactly once. Each gives a 1 and then
  // zeros, as ...01 leaves lowest bit first; the 1-bit register has room for the 1 only.
  const std::vector<bool> out = Shift(board, true, std::vector<bool>(13, true));
  // The TAP nearest TDO first: d1 (1 bit), r1 (2), r0 (6), d0 (4).
  const std::vector<bool> expected = {1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(out, expected);
}

// Without an `idcode` the test expects the one-bit BYPASS register, so `length` has to agree with
// it. `name` also ends up in the test name and must be unique and alphanumeric.
struct ResetCase {
  std::string name;
  std::string family;
  std::optional<std::uint32_t> idcode;
  std::size_t length; // of the data register after reset
};

void PrintTo(const ResetCase &c, std::ostream *out) { *out << c.name; }

class ResetTest : public testing::TestWithParam<ResetCase> {};

TEST_P(ResetTest, ResetSelectsIdcodeWhereTheTapHasOneElseBypass) {
  const ResetCase &c = GetParam();
  BoardBuilder b;
  b.primary("t", c.family, c.idcode);
  Simulator board(b.spec);
  // No instruction is written after this, so the scan below meets the register that reset itself
  // selected.
  ToIdle(board);
  // Ones go in: the capture comes out first, then the ones.
  std::vector<bool> in(64, true);
  const std::vector<bool> out = Shift(board, false, in);
  if (c.idcode) {
    EXPECT_EQ(Value(out, 0, 32), *c.idcode);
  } else {
    EXPECT_FALSE(out[0]) << "BYPASS captures 0";
  }
  // Past the register's own bits only the ones from TDI may follow: from index 32 with an IDCODE,
  // from index 1 with BYPASS.
  for (std::size_t i = c.length; i < out.size(); ++i)
    EXPECT_TRUE(out[i]) << i;
  EXPECT_EQ(DataLength(board), c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Families, ResetTest,
    testing::Values(ResetCase{"PlainWithIdcode", "", kIdcode, 32},
                    ResetCase{"PlainWithoutIdcode", "cpu", std::nullopt, 1},
                    ResetCase{"LinkmuxPWithIdcode", "linkmux_p", kIdcode, 32},
                    ResetCase{"LinkmuxRWithoutIdcode", "linkmux_r", std::nullopt, 1},
                    ResetCase{"LinkmuxTWithIdcode", "linkmux_t", kIdcode, 32}),
    [](const testing::TestParamInfo<ResetCase> &info) { return info.param.name; });

// The selected register is recognised by its length alone. The 32-bit router-word and connect rows
// therefore carry no IDCODE, which is 32 bits long too.
struct InstructionCase {
  std::string name;
  std::string family;
  std::optional<std::uint32_t> idcode;
  std::uint64_t instruction;
  std::size_t length; // of the data register it selects
};

void PrintTo(const InstructionCase &c, std::ostream *out) { *out << c.name; }

class InstructionTest : public testing::TestWithParam<InstructionCase> {};

TEST_P(InstructionTest, UpdateIrSelectsTheDataRegister) {
  const InstructionCase &c = GetParam();
  BoardBuilder b;
  b.primary("t", c.family, c.idcode);
  Simulator board(b.spec);
  ToIdle(board);
  WriteInstruction(board, c.instruction);
  EXPECT_EQ(DataLength(board), c.length);
}

// The same value means different things by family: 1 selects IDCODE on a plain TAP that has one,
// the 9-bit connect code on linkmux_q, and BYPASS on a linkmux_t without an IDCODE.
INSTANTIATE_TEST_SUITE_P(
    Instructions, InstructionTest,
    testing::Values(
        InstructionCase{"PlainAllOnesIsBypass", "", kIdcode, 0xF, 1},
        InstructionCase{"PlainOneIsIdcode", "", kIdcode, 0x1, 32},
        InstructionCase{"PlainOneWithoutIdcodeIsBypass", "", std::nullopt, 0x1, 1},
        InstructionCase{"PlainOtherIsBypass", "", kIdcode, 0x5, 1},
        InstructionCase{"LinkmuxPZeroIsIdcode", "linkmux_p", kIdcode, 0, 32},
        InstructionCase{"LinkmuxPTwoIsRouterWord", "linkmux_p", std::nullopt, 2, 24},
        InstructionCase{"LinkmuxPAllOnesIsBypass", "linkmux_p", kIdcode, 3, 1},
        InstructionCase{"WardenTwoIsRouterWord", "warden", std::nullopt, 2, 24},
        InstructionCase{"LinkmuxQOneIsConnectCode", "linkmux_q", std::nullopt, 1, 9},
        InstructionCase{"LinkmuxROneIsIdcode", "linkmux_r", kIdcode, 1, 32},
        InstructionCase{"LinkmuxRTwoIsRouterWord", "linkmux_r", std::nullopt, 2, 32},
        InstructionCase{"LinkmuxSSevenIsConnectCode", "linkmux_s", std::nullopt, 7, 8},
        InstructionCase{"LinkmuxRPrivate", "linkmux_r", std::nullopt, 0x1F, 1},
        InstructionCase{"LiteHasNoPrivate", "linkmux_r_lite", std::nullopt, 0x1F, 1},
        InstructionCase{"SLiteSevenIsConnectCode", "linkmux_s_lite", std::nullopt, 7, 8},
        InstructionCase{"LinkmuxTTwelveIsRouterWord", "linkmux_t", std::nullopt, 12, 32},
        InstructionCase{"LinkmuxTNineIsConnectCode", "linkmux_t", std::nullopt, 9, 32},
        InstructionCase{"LinkmuxTOneWithoutIdcodeIsBypass", "linkmux_t", std::nullopt, 1, 1}),
    [](const testing::TestParamInfo<InstructionCase> &info) { return info.param.name; });

TEST(TapTest, TestLogicResetRestoresIdcode) {
  BoardBuilder b;
  b.primary("t", "", kIdcode);
  Simulator board(b.spec);
  ToIdle(board);
  WriteInstruction(board, 0xF);
  // Shows that IDCODE was really deselected; otherwise the 32 at the end would prove nothing about
  // the reset.
  ASSERT_EQ(DataLength(board), 1u);
  ToIdle(board);
  EXPECT_EQ(DataLength(board), 32u);
}

TEST(TapTest, BypassDelaysTdiByOneClockPerTap) {
  BoardBuilder b;
  b.primary("d0");
  b.primary("d1");
  b.primary("d2");
  Simulator board(b.spec);
  ToIdle(board);
  const std::vector<bool> in = {1, 0, 1, 1, 0, 0, 1, 0};
  const std::vector<bool> out = Shift(board, false, in);
  // Three BYPASS bits, each captured as 0, come out first; then the input follows three clocks
  // late as 1, 0, 1, 1, 0. Its last three bits are still in the chain when shifting stops.
  const std::vector<bool> expected = {0, 0, 0, 1, 0, 1, 1, 0};
  EXPECT_EQ(out, expected);
}

// Walking through Capture-IR to Update-IR without shifting latches ...01:
// on linkmux_q that is its connect instruction.
TEST(TapTest, AWalkThroughCaptureIrLatchesZeroOne) {
  BoardBuilder b;
  b.primary("q", "linkmux_q");
  Simulator board(b.spec);
  ToIdle(board);
  // Select-DR-Scan, Select-IR-Scan, Capture-IR, Exit1-IR, Update-IR, Run-Test/Idle: Shift-IR is
  // never entered, so the captured 01 is what Update-IR latches.
  for (bool tms : {true, true, false, true, true, false})
    board.clock(tms, false);
  // DataLength must start from this state.
  ASSERT_EQ(board.state(), TapState::RunTestIdle);
  EXPECT_EQ(DataLength(board), 9u);
}

TEST(TapTest, InstructionLengthsDefaultToTheFamilyOrFourBits) {
  BoardBuilder b;
  b.primary("plain");
  b.primary("wide", "", std::nullopt, 10);
  b.primary("p", "linkmux_p");
  b.primary("q", "linkmux_q");
  b.primary("r", "linkmux_r");
  b.primary("s_lite", "linkmux_s_lite");
  b.primary("t", "linkmux_t");
  Simulator board(b.spec);
  // In the order the TAPs were added. Only "wide" gives its own length, 10, which overrides the
  // default of 4 for a TAP without a family.
  const std::vector<std::uint32_t> expected = {4, 10, 2, 2, 6, 6, 4};
  for (std::size_t tap = 0; tap < expected.size(); ++tap)
    EXPECT_EQ(board.irLength(tap), expected[tap]) << b.spec.taps[tap].name;
}

TEST(TapTest, TdoReadsZeroOutsideTheShiftStates) {
  BoardBuilder b;
  b.primary("d0", "", kIdcode);
  Simulator board(b.spec);
  // Starts from the new board's reset state and clocks through Run-Test/Idle and Select-DR-Scan
  // into Capture-DR. TDI stays 1, so a level passed straight through to TDO would show.
  for (bool tms : {false, true, false})
    EXPECT_FALSE(board.clock(tms, true));
  EXPECT_EQ(board.state(), TapState::CaptureDr);
}

} // namespace
