// The SVF and VCD rules, read from the files of every example's run: no
// player or decoder needed. The VCD's pins, played on a fresh simulator of
// the board, give the same TDO and the same states: one pin-level truth.
#include "export_support.hpp"

#include "board/board_file.hpp"
#include "sim/simulator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

namespace exporttest {
namespace {

using hosttest::ExampleBoardNames;

class ExportRulesTest : public testing::TestWithParam<std::string> {};

TEST_P(ExportRulesTest, TheSvfFollowsItsRules) {
  TempFolder folder;
  const Exports exports = RunExports(GetParam(), folder);
  ASSERT_LE(exports.run.exitCode, 1) << exports.run.err;
  const std::string svf = ReadText(exports.svf);
  EXPECT_EQ(svf.rfind("! SVF written by pyrtessel-host run", 0), 0u);
  EXPECT_MATCHES(svf, "\n! library .+\n");
  EXPECT_MATCHES(svf, "\n! jtag newtap \\w+ tap -irlen \\d+ -expected-id \\w+\n");
  EXPECT_CONTAINS(svf, "\nSTATE RESET;\n");
  EXPECT_EQ(svf.find(" SEC"), std::string::npos);
  std::istringstream in(svf);
  std::string line;
  std::string state = "RESET";
  std::map<std::string, std::string> end{{"IR", "?"}, {"DR", "?"}};
  static const std::regex kState(R"(^STATE (?:\w+ )*(\w+);$)");
  static const std::regex kEnd(R"(^END(IR|DR) (\w+);$)");
  static const std::regex kScan(R"(^S(IR|DR) \d+.*;$)");
  static const std::regex kRuntest(R"(^RUNTEST (\w+) \d+ TCK ENDSTATE (\w+);$)");
  for (int number = 1; std::getline(in, line); ++number) {
    SCOPED_TRACE("line " + std::to_string(number) + ": " + line);
    std::smatch match;
    if (line.empty() || line[0] == '!') continue;
    if (std::regex_match(line, match, kState)) {
      state = match[1];
    } else if (std::regex_match(line, match, kEnd)) {
      end[match[1]] = match[2];
      EXPECT_TRUE(match[2] == "IDLE" || match[2] == "DRPAUSE" || match[2] == "IRPAUSE");
    } else if (std::regex_match(line, match, kScan)) {
      // Every scan starts from IDLE: a player never resumes a paused shift.
      EXPECT_EQ(state, "IDLE");
      // A check carries its MASK: SVF's MASK carries over otherwise.
      EXPECT_EQ(line.find(" TDO (") == std::string::npos,
                line.find(" MASK (") == std::string::npos);
      state = end[match[1]];
    } else if (std::regex_match(line, match, kRuntest)) {
      EXPECT_EQ(match[1], state);
      EXPECT_EQ(match[2], state);
    } else {
      EXPECT_TRUE(line.rfind("HIR ", 0) == 0 || line.rfind("TIR ", 0) == 0 ||
                  line.rfind("HDR ", 0) == 0 || line.rfind("TDR ", 0) == 0);
    }
  }
}

// The VCD played on the board's own simulator, pin by pin.
TEST_P(ExportRulesTest, TheVcdReplaysOnTheSimulator) {
  TempFolder folder;
  const Exports exports = RunExports(GetParam(), folder);
  ASSERT_LE(exports.run.exitCode, 1) << exports.run.err;
  const std::string vcd = ReadText(exports.vcd);
  EXPECT_CONTAINS(vcd, "$timescale 50 ns $end\n");
  for (const char *wire : {"tck", "tms", "tdi", "tdo"})
    EXPECT_MATCHES(vcd, std::string("\\$var wire 1 \\S ") + wire + " \\$end\n");
  EXPECT_CONTAINS(vcd, "$var string 1 % state $end\n");

  const board::BoardFile board = board::LoadBoardFile(hosttest::ExampleBoard(GetParam()));
  sim::Simulator replay(board.hardware);
  std::map<char, bool> wires{{'!', false}, {'"', false}, {'#', false}, {'$', false}};
  std::string state;
  std::uint64_t time = 0, cycles = 0;
  std::istringstream in(vcd.substr(vcd.find("$enddefinitions")));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      time = std::stoull(line.substr(1));
    } else if (line[0] == 's') {
      state = line.substr(1, line.find(' ') - 1);
      EXPECT_EQ(time % 2, 0u) << "the state changes with the falling edge";
    } else {
      const char id = line[1];
      const bool value = line[0] == '1';
      if (id != '!') {
        ASSERT_EQ(time % 2, 0u) << "TMS, TDI and TDO change with the falling edge: " << line;
      } else if (value) {
        // A rising edge: the board samples TMS and TDI; TDO was driven before it.
        ASSERT_EQ(state, sim::TapStateName(replay.state())) << "cycle " << cycles;
        ASSERT_EQ(wires['$'], replay.tdo()) << "cycle " << cycles;
        replay.clock(wires['"'], wires['#']);
        ++cycles;
      }
      wires[id] = value;
    }
  }
  EXPECT_GT(cycles, 100u);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExportRulesTest, testing::ValuesIn(ExampleBoardNames()),
                         ExampleTestName);

// A poll checks only the bits it waits for; every other check is whole.
TEST(SvfPollTest, OnlyTheAwaitedBitsOfAPollAreChecked) {
  TempFolder folder;
  const Exports exports = RunExports("linkmux_r.toml", folder);
  ASSERT_EQ(exports.run.exitCode, 0) << exports.run.err;
  const std::string svf = ReadText(exports.svf);
  const std::size_t poll = svf.find("! a poll: ");
  ASSERT_NE(poll, std::string::npos);
  std::smatch match;
  const std::string after = svf.substr(poll);
  ASSERT_TRUE(std::regex_search(after, match, std::regex(R"(MASK \(([0-9A-F]+)\))")));
  EXPECT_NE(match[1], std::string(match[1].length(), 'F'));
  EXPECT_NE(match[1], std::string(match[1].length(), '0'));
}

} // namespace
} // namespace exporttest
