// run --expect holds a run to a jsonl trace recorded before: the run passes
// when it prints the recording again, and fails at the first line it prints
// otherwise, naming the line. A poll that ran against the clock may repeat
// another number of times.
#include "host_process.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace hosttest {
namespace {

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    text += line + "\n";
  return text;
}

// The first line that holds `part`, from 0; fails the test when none does.
std::size_t LineWith(const std::vector<std::string> &lines, const std::string &part) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(part) != std::string::npos) return i;
  ADD_FAILURE() << "no line holds " << part;
  return 0;
}

void Replace(std::string &line, const std::string &from, const std::string &to) {
  const std::size_t at = line.find(from);
  ASSERT_NE(at, std::string::npos) << line;
  line.replace(at, from.size(), to);
}

struct ExpectCase {
  const char *name;
  // Makes the recording the run is held to from the run's own trace.
  std::function<void(std::vector<std::string> &)> edit;
  int exitCode;
  const char *says; // on stderr; empty: nothing
};

const std::string kBoard = ExampleBoard("linkmux_r.toml");

class Expect : public testing::TestWithParam<ExpectCase> {};

TEST_P(Expect, HoldsTheRunToTheRecording) {
  const ExpectCase &param = GetParam();
  std::vector<std::string> lines = Lines(RunJsonl(kBoard).out);
  param.edit(lines);
  TempBoard recording("recorded.jsonl", Joined(lines));
  HostRun run = RunHost({"run", kBoard, "--lib", PYRTESSEL_LIBRARY, "--expect", recording.path()});
  EXPECT_EQ(run.exitCode, param.exitCode) << run.err;
  if (*param.says == '\0') {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_CONTAINS(run.err, param.says);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, Expect,
    testing::Values(
        ExpectCase{"TheSameTrace", [](std::vector<std::string> &) {}, 0, ""},
        ExpectCase{"AnotherWordOut",
                   [](std::vector<std::string> &lines) {
                     Replace(lines[LineWith(lines, "\"out\":\"0xA5\"")], "0xA5", "0xA4");
                   },
                   1,
                   "(step 2): expected {\"type\":\"scan\",\"step\":2,\"register\":\"DR\","
                   "\"tap\":\"r0\",\"name\":\"connect code\""},
        ExpectCase{"AnotherStatus",
                   [](std::vector<std::string> &lines) {
                     Replace(lines[LineWith(lines, "\"type\":\"result\",\"step\":3")],
                             "\"status\":0", "\"status\":-275");
                   },
                   1, "(step 3): expected {\"type\":\"result\",\"step\":3"},
        ExpectCase{"AWarningTheRunDoesNotRaise",
                   [](std::vector<std::string> &lines) {
                     const std::size_t at = LineWith(lines, "\"type\":\"result\",\"step\":2");
                     lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                                  "{\"type\":\"warning\",\"step\":2,\"code\":\"data-length\","
                                  "\"message\":\"x\"}");
                   },
                   1, "expected {\"type\":\"warning\""},
        ExpectCase{"ARecordingThatEndsEarly",
                   [](std::vector<std::string> &lines) { lines.resize(10); }, 1,
                   "recorded.jsonl line 11: the recording has ended, and the run printed"},
        ExpectCase{"ARecordingThatGoesOn",
                   [](std::vector<std::string> &lines) { lines.push_back(lines.back()); }, 1,
                   "the run has ended, and the recording goes on with {\"type\":\"summary\""},
        ExpectCase{"ALineThatIsNoJson",
                   [](std::vector<std::string> &lines) { lines[3] = "scan r0"; }, 1,
                   "recorded.jsonl line 4: not a JSON object"}),
    [](const testing::TestParamInfo<ExpectCase> &info) { return std::string(info.param.name); });

TEST(ExpectTest, ARecordingThatCannotBeReadExitsTwo) {
  HostRun run =
      RunHost({"run", kBoard, "--lib", PYRTESSEL_LIBRARY, "--expect", "/nonexistent/x.jsonl"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_CONTAINS(run.err, "--expect: cannot read /nonexistent/x.jsonl");
}

// never-ready.toml's poll runs against the clock until it times out: its
// repeat count is the host's, and any other count past the tries before
// the clock is read holds; a count below them does not.
TEST(ExpectTest, APollThatRanAgainstTheClockMayRepeatOtherwise) {
  const std::string board = ExampleBoard("never-ready.toml");
  std::vector<std::string> lines = Lines(RunJsonl(board).out);
  std::size_t longest = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("\"repeat\":1}") == std::string::npos &&
        lines[i].find("\"repeat\":") != std::string::npos)
      longest = i;
  ASSERT_NE(longest, 0u);
  const std::string original = lines[longest];
  const std::size_t at = original.find("\"repeat\":") + 9;
  const std::string rest = original.substr(original.find('}', at));
  struct Count {
    const char *repeat;
    int exitCode; // never-ready fails its step either way
    bool differs;
  };
  for (const Count &count :
       {Count{"300", 1, false}, Count{"99999999", 1, false}, Count{"12", 1, true}}) {
    SCOPED_TRACE(count.repeat);
    lines[longest] = original.substr(0, at) + count.repeat + rest;
    TempBoard recording("recorded.jsonl", Joined(lines));
    HostRun run = RunHost({"run", board, "--lib", PYRTESSEL_LIBRARY, "--expect", recording.path()});
    EXPECT_EQ(run.exitCode, count.exitCode);
    EXPECT_EQ(run.err.find("differs from the expected trace") != std::string::npos, count.differs)
        << run.err;
  }
}

} // namespace
} // namespace hosttest
