// `run --openocd`: the component drives a board through a real OpenOCD
// (remote_bitbang to `serve`, which plays the real board), with the
// simulator beside it. The traffic must be the simulator's own, the shadow
// must stay silent on the board its file describes and name each
// difference of a board that is not, and every failure of OpenOCD must end
// the run with a message that names it, never a hang.
#include "openocd_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace exporttest {
namespace {

using hosttest::ExampleBoard;
using hosttest::ExampleBoardNames;
using hosttest::HostRun;
using nlohmann::json;

#define SKIP_WITHOUT_OPENOCD()                                                                     \
  if (!HaveProgram("openocd"))                                                                     \
  GTEST_SKIP() << "openocd is not installed (Debian package: "                                     \
                  "openocd)"

HostRun RunOver(const OpenocdBench &bench, const std::string &board,
                const std::vector<std::string> &extra = {}) {
  std::vector<std::string> arguments{"run",       board,           "--lib",    PYRTESSEL_LIBRARY,
                                     "--openocd", bench.address(), "--format", "jsonl"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return hosttest::RunHost(arguments);
}

// The trace without what may differ between a real board and the
// simulator: the tries of a poll and the clocks a call took.
std::vector<json> Comparable(const std::string &jsonl) {
  std::vector<json> lines = hosttest::ParseJsonl(jsonl);
  for (json &line : lines) {
    line.erase("repeat");
    line.erase("tck");
    line.erase("openocd_commands");
    line.erase("openocd_round_trips");
  }
  return lines;
}

std::vector<std::string> WarningMessages(const std::string &jsonl) {
  std::vector<std::string> messages;
  for (const json &line : hosttest::OfType(hosttest::ParseJsonl(jsonl), "warning"))
    messages.push_back(line.value("code", "") + ": " + line.value("message", ""));
  return messages;
}

// --- every example board: the same traffic as the simulator's ---------------

class OpenocdRunTest : public testing::TestWithParam<std::string> {};

TEST_P(OpenocdRunTest, GivesTheSimulatorsTrafficWithTheShadowSilent) {
  SKIP_WITHOUT_OPENOCD();
  TempFolder folder;
  const std::string board = ExampleBoard(GetParam());
  OpenocdBench bench(board, board, folder);
  ASSERT_TRUE(bench.listening()) << bench.log();
  const HostRun real = RunOver(bench, board, {"--shadow"});
  const HostRun simulated = hosttest::RunJsonl(board);
  EXPECT_EQ(real.exitCode, simulated.exitCode) << real.err;
  EXPECT_EQ(Comparable(real.out), Comparable(simulated.out));
  EXPECT_EQ(WarningMessages(real.out), WarningMessages(simulated.out));
}

INSTANTIATE_TEST_SUITE_P(Examples, OpenocdRunTest, testing::ValuesIn(ExampleBoardNames()),
                         ExampleTestName);

// --- the shadow on a board that differs from its file ------------------------

// A router and a core with an IDCODE on the primary chain, and the core0
// subpath of linkmux_r's example, for the differences the primary chain shows.
const char *const kPrimaryIdcodeBoard = R"([board]
name = "primary"
[settings]
"ORBEX.ECOM_DRVR" = "C:\\drivers\\ecom.dll"
"ORBEX.ECOM_PORT" = 1
[[device]]
name = "r0"
family = "linkmux_r"
[[device]]
name = "cpu"
family = "cortex"
idcode = IDCODE
ir_length = 5
)";

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct Difference {
  const char *name;
  std::string file;    // the board file the run is given
  std::string served;  // the board the server plays
  const char *message; // a part of the board-differs warning
};

std::vector<Difference> Differences() {
  const std::string linkmuxR = ReadText(ExampleBoard("linkmux_r.toml"));
  const std::string dbg2Port = "port = { ready_latency = 4 }";
  return {
      {"AbsentPort", linkmuxR, Replaced(linkmuxR, dbg2Port, "port = { present = false }"),
       "TAP 'r0', router word (port control dbg2): the board captured 0x22000000, the file's "
       "model 0x22000003 (bits 0x00000003 differ); the board's port reads as not present: the "
       "file would say port = { present = false }"},
      {"PortThatNeverReadies", linkmuxR,
       Replaced(linkmuxR, dbg2Port, "port = { never_ready = true }"),
       "(port control dbg2): the board captured 0x22002003, the file's model 0x22002027 (bits "
       "0x00000024 differ); the board's port is not ready where the file's is: the file would "
       "say a longer ready_latency, or never_ready = true"},
      {"AnotherIdcode", Replaced(kPrimaryIdcodeBoard, "IDCODE", "0x4BA00477"),
       Replaced(kPrimaryIdcodeBoard, "IDCODE", "0x5BA00477"),
       "TAP 'cpu' has IDCODE 0x5BA00477 on the board, 0x4BA00477 in the file: the file would "
       "say idcode = 0x5BA00477"},
  };
}

class ShadowTest : public testing::TestWithParam<Difference> {};

TEST_P(ShadowTest, NamesTheDifferenceAndFails) {
  SKIP_WITHOUT_OPENOCD();
  TempFolder folder;
  const std::string file = folder.file("file.toml");
  const std::string served = folder.file("served.toml");
  WriteText(file, GetParam().file);
  WriteText(served, GetParam().served);
  OpenocdBench bench(file, served, folder);
  ASSERT_TRUE(bench.listening()) << bench.log();
  const HostRun run = RunOver(bench, file, {"--shadow"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::vector<std::string> warnings = WarningMessages(run.out);
  ASSERT_FALSE(warnings.empty()) << run.out;
  EXPECT_CONTAINS(warnings.front(), "board-differs: the board differs from its file: ");
  EXPECT_CONTAINS(warnings.front(), GetParam().message);
  // Without --shadow the same run says nothing of the board's file.
  const HostRun unchecked = RunOver(bench, file);
  EXPECT_EQ(unchecked.out.find("board-differs"), std::string::npos) << unchecked.out;
}

INSTANTIATE_TEST_SUITE_P(Boards, ShadowTest, testing::ValuesIn(Differences()),
                         [](const testing::TestParamInfo<Difference> &info) {
                           return std::string(info.param.name);
                         });

// `check --openocd` takes every round trip on the board, in one session
// whose simulator follows the board from one round trip to the next.
TEST(OpenocdCheckTest, ChecksEverySubpathOnTheBoardAndNamesTheOneThatDiffers) {
  SKIP_WITHOUT_OPENOCD();
  TempFolder folder;
  const std::string board = ExampleBoard("linkmux_r.toml");
  {
    OpenocdBench bench(board, board, folder);
    ASSERT_TRUE(bench.listening()) << bench.log();
    const HostRun check = hosttest::RunHost(
        {"check", board, "--lib", PYRTESSEL_LIBRARY, "--openocd", bench.address()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_CONTAINS(check.out, "subpath 'dbg2' (type debug, address 2) behind linkmux_r router "
                               "'r0': ok\n");
    EXPECT_CONTAINS(check.out, "no problems\n");
  }
  const std::string served = folder.file("served.toml");
  WriteText(served, Replaced(ReadText(board), "port = { ready_latency = 4 }",
                             "port = { present = false }"));
  OpenocdBench bench(board, served, folder);
  ASSERT_TRUE(bench.listening()) << bench.log();
  const HostRun check =
      hosttest::RunHost({"check", board, "--lib", PYRTESSEL_LIBRARY, "--openocd", bench.address()});
  EXPECT_EQ(check.exitCode, 1) << check.out;
  EXPECT_CONTAINS(check.out, "subpath 'sys3' (type legacy, address 3) behind linkmux_r router "
                             "'r0': ok\n");
  EXPECT_MATCHES(check.out, "subpath 'dbg2' [^\n]*: warning board-differs during connect: the "
                            "board differs from its file: [^\n]*the file would say port = \\{ "
                            "present = false \\}");
}

// --- OpenOCD that fails ---------------------------------------------------------

TEST(OpenocdFailureTest, NothingListeningEndsTheCommandAtOnceWithExit2) {
  const HostRun run =
      hosttest::RunHost({"run", ExampleBoard("linkmux_r.toml"), "--lib", PYRTESSEL_LIBRARY,
                         "--openocd", "127.0.0.1:" + std::to_string(FreeTcpPort())});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_MATCHES(run.err, "cannot connect to OpenOCD's Tcl port at 127\\.0\\.0\\.1:[0-9]+: ");
  EXPECT_EQ(run.out, "");
}

TEST(OpenocdFailureTest, BadAddressesAreRefused) {
  for (const char *address : {"70000", "0", "host:", ":6666", "12x"}) {
    const HostRun run = hosttest::RunHost(
        {"run", ExampleBoard("linkmux_r.toml"), "--lib", PYRTESSEL_LIBRARY, "--openocd", address});
    EXPECT_EQ(run.exitCode, 2) << address;
    EXPECT_CONTAINS(run.err, "--openocd takes [HOST:]PORT");
  }
  const HostRun shadowAlone = hosttest::RunHost(
      {"run", ExampleBoard("linkmux_r.toml"), "--lib", PYRTESSEL_LIBRARY, "--shadow"});
  EXPECT_EQ(shadowAlone.exitCode, 2);
  EXPECT_CONTAINS(shadowAlone.err, "give --openocd too");
}

// The step that meets the failure answers the tool's OpenOCD status with a
// message naming OpenOCD and the command; the run goes no further and
// deletes its handle.
void ExpectStoppedAt(const HostRun &run, const std::string &message) {
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::vector<json> lines = hosttest::ParseJsonl(run.out);
  const std::vector<json> results = hosttest::OfType(lines, "result");
  ASSERT_GE(results.size(), 2u) << run.out;
  const json &failed = results[results.size() - 2];
  EXPECT_EQ(failed["status"], -993);
  EXPECT_MATCHES(failed.value("error", ""),
                 "^OpenOCD at 127\\.0\\.0\\.1:[0-9]+ " + message + " \\(command: .+\\)$");
  EXPECT_EQ(results.back()["op"], "delete");
  EXPECT_EQ(results.back()["status"], 0);
}

TEST(OpenocdFailureTest, AnErrorAnswerStopsTheRun) {
  SKIP_WITHOUT_OPENOCD();
  TempFolder folder;
  const std::string board = ExampleBoard("linkmux_r.toml");
  // OpenOCD knows the router under another name: every scan of it fails.
  OpenocdBench bench(board, board, folder, [](std::string config) {
    return Replaced(config, "jtag newtap r0 ", "jtag newtap x0 ");
  });
  ASSERT_TRUE(bench.listening()) << bench.log();
  const HostRun run = RunOver(bench, board);
  ExpectStoppedAt(run, "answered an error: Tap: r0\\.tap unknown");
  EXPECT_EQ(hosttest::OfType(hosttest::ParseJsonl(run.out), "step").size(), 3u)
      << "create, the open that failed, delete";
}

TEST(OpenocdFailureTest, OpenocdKilledMidPollStopsTheRunWithinSeconds) {
  SKIP_WITHOUT_OPENOCD();
  TempFolder folder;
  // A poll that never ends: a port that never readies, with OKSTALL.
  const std::string board = folder.file("stall.toml");
  WriteText(board, Replaced(ReadText(ExampleBoard("never-ready.toml")), "[settings]\n",
                            "[settings]\n\"ORBEX.OKSTALL\" = true\n"));
  OpenocdBench bench(board, board, folder);
  ASSERT_TRUE(bench.listening()) << bench.log();
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bench.killOpenocd();
  });
  const auto start = std::chrono::steady_clock::now();
  // The scan limit bounds the poll should the kill not stop it.
  const HostRun run = RunOver(bench, board, {"--scan-limit", "100000"});
  const auto took = std::chrono::steady_clock::now() - start;
  killer.join();
  ExpectStoppedAt(run, "closed the connection");
  EXPECT_LT(took, std::chrono::seconds(10));
}

} // namespace
} // namespace exporttest
