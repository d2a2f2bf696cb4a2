// `board-from-log`: the board rebuilt from each example's log, run with the
// log's steps, makes the same scan-service traffic as the original board;
// its ports are the ones the captures show.
#include "host_process.hpp"
#include "trace_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace hosttest {
namespace {

using nlohmann::json;

// The scan-service calls of a log, a run of identical ones (a poll) once:
// how many tries a poll that runs against the clock makes depends on the
// machine.
std::vector<std::string> Traffic(const std::string &logText) {
  std::vector<std::string> calls;
  for (json line : ParseJsonl(logText)) {
    if (line.at("type") != "scan") continue;
    line.erase("handle");
    std::string call = line.dump();
    if (calls.empty() || calls.back() != call) calls.push_back(call);
  }
  return calls;
}

std::multiset<std::string> PortLines(const std::string &boardText) {
  std::multiset<std::string> ports;
  const std::regex port("port = \\{[^}\n]*\\}");
  for (auto it = std::sregex_iterator(boardText.begin(), boardText.end(), port);
       it != std::sregex_iterator(); ++it)
    ports.insert(it->str());
  return ports;
}

// Ports the log cannot show: their subpath's connect failed before its
// port was ever polled, or the port was ready at its first poll (a
// linkmux_t port counts its latency from power-up, and the open's captures
// have passed it).
const std::map<std::string, std::multiset<std::string>> kPortsNotInTheLog{
    {"fail-debug-address.toml", {"port = { ready_latency = 2 }"}},
    {"linkmux_t-adaptive.toml", {"port = { ready_latency = 3 }"}},
};

// Records a run of the board, rebuilds the board from the log, and checks
// that the rebuilt board makes the same traffic with the same exit code.
// Gives the rebuilt board's text.
std::string ExpectTheRecordedTraffic(const std::string &board) {
  TraceFolder recording;
  HostRun original = RunThrough(recording, board);
  const std::string rebuilt = recording.folder() + "/rebuilt.toml";
  HostRun build = RunHost({"board-from-log", recording.log(), "-o", rebuilt});
  EXPECT_EQ(build.exitCode, 0) << build.err;
  const std::string boardText = ReadText(rebuilt);
  EXPECT_CONTAINS(boardText, "keys it\n# never read are not in this file");
  EXPECT_EQ(boardText.find("# Note: the simulator of this board does not give"), std::string::npos)
      << boardText;

  TraceFolder replaying;
  HostRun again = RunThrough(replaying, rebuilt);
  EXPECT_EQ(again.exitCode, original.exitCode) << again.err;
  EXPECT_EQ(Traffic(ReadText(replaying.log())), Traffic(ReadText(recording.log())));
  return boardText;
}

class RebuiltExample : public testing::TestWithParam<std::string> {};

TEST_P(RebuiltExample, MakesTheRecordedTraffic) {
  const std::string file = GetParam();
  const std::string boardText = ExpectTheRecordedTraffic(ExampleBoard(file));
  std::multiset<std::string> expectedPorts = PortLines(ReadText(ExampleBoard(file)));
  if (auto unseen = kPortsNotInTheLog.find(file); unseen != kPortsNotInTheLog.end())
    for (const std::string &port : unseen->second)
      expectedPorts.erase(expectedPorts.find(port));
  EXPECT_EQ(PortLines(boardText), expectedPorts);
}

// The port of linkmux_p's second core made otherwise: the captures show it.
TEST(BoardFromLog, FitsThePortTheCapturesShow) {
  const std::string example = ReadText(ExampleBoard("linkmux_p.toml"));
  const std::string port = "port = { ready_latency = 3 }";
  ASSERT_NE(example.find(port), std::string::npos);
  for (const char *variant :
       {"port = { present = false }", "port = { ready_latency = 40 }",
        "port = { never_ready = true }", "port = { status = 2 }", "port = { status = 0 }",
        "port = { ready_latency = 3, power_up = 0x8000 }"}) {
    SCOPED_TRACE(variant);
    std::string text = example;
    text.replace(text.find(port), port.size(), variant);
    TempBoard board("variant.toml", text);
    EXPECT_EQ(PortLines(ExpectTheRecordedTraffic(board.path())),
              std::multiset<std::string>{variant});
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, RebuiltExample, testing::ValuesIn(ExampleBoardNames()),
                         [](const testing::TestParamInfo<std::string> &info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(BoardFromLog, RefusesABadLogAndWritesToStdoutWithoutOutput) {
  TraceFolder folder;
  RunThrough(folder, ExampleBoard("relay.toml"));
  HostRun toStdout = RunHost({"board-from-log", folder.log()});
  EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
  EXPECT_CONTAINS(toStdout.out, "[[device]]\nname = \"relay0\"");

  const std::string bad = folder.folder() + "/bad.jsonl";
  WriteText(bad, "{\"type\":\"header\"}\n");
  HostRun refused = RunHost({"board-from-log", bad});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "pyrtessel-host: " + bad + ":1: the field 'log_format' is missing\n");
}

} // namespace
} // namespace hosttest
