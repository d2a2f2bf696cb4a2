// The tracing stand-in in front of the built library, driven by the built
// pyrtessel-host: the host sees the same answers as without it, and the log
// holds every call that crossed the boundary, in order.
#include "host_process.hpp"
#include "trace_support.hpp"

#include <gtest/gtest.h>
#include <pyrtessel/pyrtessel.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace hosttest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Boards whose poll runs against the clock make a varying number of tries:
// for them only the steps' statuses are compared.
bool PollsAgainstTheClock(const std::string &file) { return file == "never-ready.toml"; }

// One "op status" string per result line, in order: an open that returned 0 becomes "open 0".
// LoggedStepStatuses builds the same form from the log, so the two lists can be compared directly.
std::vector<std::string> StepStatuses(const std::vector<json> &trace) {
  std::vector<std::string> statuses;
  for (const json &result : OfType(trace, "result"))
    statuses.push_back(result.at("op").get<std::string>() + " " + result.at("status").dump());
  return statuses;
}

// The log keeps the end state as a number where the trace has its name; this table turns the one
// into the other.
const std::map<std::uint64_t, std::string> kEndStates{
    {2, "Run-Test/Idle"}, {5, "Pause-DR"}, {6, "Pause-IR"}};

// A code outside the table, say 7, becomes "code 7", so it shows up readably in a failed
// comparison instead of throwing.
std::string EndName(std::uint64_t code) {
  auto found = kEndStates.find(code);
  return found == kEndStates.end() ? "code " + std::to_string(code) : found->second;
}

// The scan-service calls as the trace shows them, a repeated scan once per
// call, and as the log recorded them: the same words for the same call.
std::vector<std::string> TraceServiceCalls(const std::vector<json> &trace) {
  std::vector<std::string> calls;
  for (const json &line : trace) {
    const std::string type = line.at("type");
    std::string call;
    // The wording here and in LoggedServiceCalls must change together. A 10-bit IR fill in mode 0
    // that ends in Pause-IR with status 0 reads "scan IR 10 mode 0 Pause-IR fill => 0" on both
    // sides.
    if (type == "scan") {
      call = "scan " + line.at("register").get<std::string>() + " " + line.at("bits").dump() +
             " mode " + line.at("mode").dump() + " " + line.at("end").get<std::string>() +
             (line.at("fill").get<bool>() ? " fill" : " out " + line.at("out").get<std::string>());
      // The trace's capture counts in mode 2 alone, while the log side adds any capture it finds.
      // The lists therefore agree only if the log holds no capture for a scan in another mode.
      if (line.at("mode") == 2 && line.contains("capture"))
        call += " capture " + line.at("capture").get<std::string>();
    } else if (type == "move") {
      call = "move " + line.at("state_argument").dump() + " " + line.at("end").get<std::string>();
    } else if (type == "select_path") {
      call = "select " + line.at("path_value").dump();
    } else if (type == "idle_delay") {
      call = "idle " + line.at("delay").dump();
    } else if (type == "control") {
      call = "control " + line.at("code").dump() + " " + line.at("argument").dump();
    } else if (type == "pod") {
      call = "pod " + line.at("operation").get<std::string>() + " " + line.at("path_value").dump();
    } else {
      // Lines of other types, such as "result", are no service calls and are left before a status
      // is appended.
      continue;
    }
    call += " => " + line.at("status").dump();
    // A line without "repeat" stands for one call. A repeat of 3 is written out as three equal
    // strings, to match a log with one entry per call.
    int repeat = line.value("repeat", 1);
    for (int i = 0; i < repeat; ++i)
      calls.push_back(call);
  }
  return calls;
}

std::vector<std::string> LoggedServiceCalls(const std::vector<json> &log) {
  std::vector<std::string> calls;
  for (const json &line : OfType(log, "scan")) {
    const std::string op = line.at("op");
    std::string call;
    if (op == "ScanFill" || op == "ScanOut" || op == "ScanInOut") {
      // Position 0 of the request is the mode, position 1 the register (1 for IR, anything else is
      // read as DR) and position 3 the end state's code. With bits 10, a ScanFill whose positions
      // 0, 1 and 3 hold 0, 1 and 6 gives the IR fill "scan IR 10 mode 0 Pause-IR fill".
      const json &request = line.at("request");
      call = std::string("scan ") + (request[1] == 1 ? "IR" : "DR") + " " + line.at("bits").dump() +
             " mode " + request[0].dump() + " " + EndName(request[3]) +
             (op == "ScanFill" ? " fill" : " out " + line.at("out").get<std::string>());
      if (line.contains("capture")) call += " capture " + line.at("capture").get<std::string>();
    } else if (op == "MoveState") {
      // A move uses the later positions of the same array: 2 for the state argument, 3 for the end
      // state's code.
      call = "move " + line.at("request")[2].dump() + " " + EndName(line.at("request")[3]);
    } else if (op == "SelectPath") {
      call = "select " + line.at("path_value").dump();
    } else if (op == "IdleDelay") {
      call = "idle " + line.at("delay").dump();
    } else if (op == "Control") {
      call = "control " + line.at("code").dump() + " " + line.at("argument").dump();
    } else {
      // Every op not named above lands here, and all but PodConnect read as "disconnect", so a new
      // kind of logged scan call needs its own branch before this one.
      call = std::string("pod ") + (op == "PodConnect" ? "connect" : "disconnect") + " " +
             line.at("path_value").dump();
    }
    calls.push_back(call + " => " + line.at("status").dump());
  }
  return calls;
}

// The route steps the log recorded, in the trace's words.
std::vector<std::string> LoggedStepStatuses(const std::vector<json> &log) {
  static const std::map<std::string, std::string> kStepOfCall{
      {"RCX_CreateHandle", "create"}, {"RCX_DeleteHandle", "delete"},
      {"OpenRouter", "open"},         {"CloseRouter", "close"},
      {"ConnectSubpaths", "connect"}, {"DisconnectSubpaths", "disconnect"}};
  std::vector<std::string> statuses;
  // Only the return entries are read, because the status is known once the call has come back.
  for (const json &line : OfType(log, "return")) {
    auto step = kStepOfCall.find(line.at("op"));
    // Calls that are not in the table, such as RCX_CreateInterface, belong to no route step and
    // are skipped.
    if (step != kStepOfCall.end())
      statuses.push_back(step->second + " " + line.at("status").dump());
  }
  return statuses;
}

// The parameter is the file name of an example board, so each board becomes a test of its own.
class TracedExample : public testing::TestWithParam<std::string> {};

TEST_P(TracedExample, HostSeesTheSameRunAndTheLogHoldsItsTraffic) {
  const std::string file = GetParam();
  TraceFolder folder;
  HostRun direct = RunJsonl(ExampleBoard(file));
  HostRun traced = RunThrough(folder, ExampleBoard(file));
  EXPECT_EQ(traced.exitCode, direct.exitCode) << traced.err;
  // The trace is taken from the traced run, the one that wrote the log. Both sides of the later
  // comparisons thus describe the same run, and they hold even for a board whose number of polls
  // varies.
  std::vector<json> trace = ParseJsonl(traced.out);
  if (PollsAgainstTheClock(file))
    EXPECT_EQ(StepStatuses(trace), StepStatuses(ParseJsonl(direct.out)));
  else
    EXPECT_EQ(traced.out, direct.out);

  std::vector<json> log = ParseJsonl(ReadText(folder.log()));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().at("type"), "header");
  EXPECT_TRUE(log.front().at("real").at("loaded").get<bool>());
  EXPECT_EQ(LoggedServiceCalls(log), TraceServiceCalls(trace));
  // The tool deletes handles outside any step too (a failed creation at
  // once, live handles at the end): deletions are left out here.
  auto withoutDeletions = [](std::vector<std::string> statuses) {
    // The strings start with the step's name, so the prefix removes a deletion whatever its
    // status. Both lists go through the same filter.
    std::erase_if(statuses, [](const std::string &s) { return s.starts_with("delete"); });
    return statuses;
  };
  EXPECT_EQ(withoutDeletions(LoggedStepStatuses(log)), withoutDeletions(StepStatuses(trace)));
}

// GoogleTest takes only letters, digits and underscores in these names, and they must be unique.
// "never-ready.toml" is cut at the first dot and becomes "never_ready"; two boards that shorten to
// the same name would clash.
INSTANTIATE_TEST_SUITE_P(Examples, TracedExample, testing::ValuesIn(ExampleBoardNames()),
                         [](const testing::TestParamInfo<std::string> &info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(TraceStandIn, WithoutTheRealLibraryEveryExportFailsAndTheLogSaysWhy) {
  TraceFolder folder(/*withRealLibrary=*/false);
  HostRun run = RunThrough(folder, ExampleBoard("linkmux_p.toml"));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_CONTAINS(run.err, "RCX_CreateInterface failed: -601");

  std::vector<json> log = ParseJsonl(ReadText(folder.log()));
  // The header comes first and the load error second, so both must exist before they are indexed.
  ASSERT_GE(log.size(), 2u);
  EXPECT_FALSE(log[0].at("real").at("loaded").get<bool>());
  EXPECT_EQ(log[1].at("type"), "error");
  EXPECT_CONTAINS(log[1].at("message").get<std::string>(),
                  "cannot load " + folder.folder() + "/libpyrtessel-real.so");
  for (const json &answer : OfType(log, "return"))
    EXPECT_EQ(answer.at("status"), RCX_E_NOT_IMPLEMENTED) << answer.dump();

  // RunThrough restored the variable when it returned, so it is set again for this second, direct
  // run.
  ScopedEnvironment logFile("PYRTESSEL_TRACE_FILE", folder.log());
  HostRun info = RunHost({"info", "--lib", folder.standIn()});
  EXPECT_EQ(info.exitCode, 1);
  EXPECT_CONTAINS(info.out, "RCX_CreateProperty: -601");
}

TEST(TraceStandIn, RefusesItselfAsTheRealLibrary) {
  TraceFolder folder(/*withRealLibrary=*/false);
  ScopedEnvironment realLibrary("PYRTESSEL_TRACE_LIB", folder.standIn());
  HostRun run = RunThrough(folder, ExampleBoard("linkmux_p.toml"));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  std::vector<json> log = ParseJsonl(ReadText(folder.log()));
  ASSERT_GE(log.size(), 2u);
  EXPECT_CONTAINS(log[1].at("message").get<std::string>(), "is the stand-in itself");
}

// The folder holds no copy of the library, so a run that succeeds must have found it through the
// variable.
TEST(TraceStandIn, TakesTheRealLibraryFromTheEnvironment) {
  TraceFolder folder(/*withRealLibrary=*/false);
  ScopedEnvironment realLibrary("PYRTESSEL_TRACE_LIB", PYRTESSEL_LIBRARY);
  HostRun run = RunThrough(folder, ExampleBoard("linkmux_p.toml"));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, RunJsonl(ExampleBoard("linkmux_p.toml")).out);
  std::vector<json> log = ParseJsonl(ReadText(folder.log()));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].at("real").at("path"), PYRTESSEL_LIBRARY);
}

// A log that cannot be written: the calls are forwarded all the same.
TEST(TraceStandIn, KeepsForwardingWhenTheLogCannotBeWritten) {
  TraceFolder folder;
  const std::string board = ExampleBoard("linkmux_r.toml");
  const std::string expected = RunJsonl(board).out;
  struct Case {
    const char *what;
    const char *variable;
    std::string value;
  };
  // A plain file where a folder is expected: no log can be created beneath it.
  const std::string notAFolder = folder.folder() + "/plain-file";
  WriteText(notAFolder, "");
  const std::vector<Case> cases{
      {"named log in a missing folder", "PYRTESSEL_TRACE_FILE", folder.folder() + "/no/such.jsonl"},
      {"log on a full device", "PYRTESSEL_TRACE_FILE", "/dev/full"},
      {"temporary folder that is a file", "TMPDIR", notAFolder},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The optional lets this setting last to the end of the round in the TMPDIR case alone. The
    // other two cases set the same variable themselves, just below.
    std::optional<ScopedEnvironment> noNamedLog;
    if (std::string(c.variable) == "TMPDIR") noNamedLog.emplace("PYRTESSEL_TRACE_FILE", "");
    ScopedEnvironment variable(c.variable, c.value);
    // RunThrough would point PYRTESSEL_TRACE_FILE at the folder's usual log and hide the case
    // under test, so the host is started directly.
    HostRun run = RunHost({"run", board, "--format", "jsonl", "--lib", folder.standIn()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
}

// A named log that exists is emptied and made the owner's alone; a device
// named as the log keeps its permissions.
TEST(TraceStandIn, MakesANamedLogTheOwnersAloneButLeavesADevice) {
  TraceFolder folder;
  // The file starts with old text and with read permission for everyone, so that both the emptying
  // and the tightening to the owner can be seen.
  WriteText(folder.log(), "an earlier log\n");
  ASSERT_EQ(chmod(folder.log().c_str(), 0644), 0);
  HostRun run = RunThrough(folder, ExampleBoard("linkmux_p.toml"));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  struct stat info {};
  ASSERT_EQ(stat(folder.log().c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadText(folder.log()).find("an earlier log"), std::string::npos);

  struct stat before {
  }, after{};
  ASSERT_EQ(stat("/dev/null", &before), 0);
  // From here to the end of the test the device is the log, so the host is started directly:
  // RunThrough would name the folder's log again.
  ScopedEnvironment toDevice("PYRTESSEL_TRACE_FILE", "/dev/null");
  HostRun toNull = RunHost(
      {"run", ExampleBoard("linkmux_p.toml"), "--format", "jsonl", "--lib", folder.standIn()});
  EXPECT_EQ(toNull.exitCode, 0) << toNull.err;
  ASSERT_EQ(stat("/dev/null", &after), 0);
  // The whole mode is compared, file type included, so a device replaced by a plain file would
  // fail as well.
  EXPECT_EQ(after.st_mode, before.st_mode);
}

TEST(TraceStandIn, LogsToTheTemporaryFolderForTheOwnerAlone) {
  TraceFolder folder;
  // A fresh, empty folder of the test's own: whatever is found in it after the run was put there
  // by that run.
  const std::string temporary = folder.folder() + "/tmp";
  fs::create_directory(temporary);
  ScopedEnvironment noNamedLog("PYRTESSEL_TRACE_FILE", "");
  ScopedEnvironment tmpdir("TMPDIR", temporary);
  HostRun run = RunHost(
      {"run", ExampleBoard("linkmux_p.toml"), "--format", "jsonl", "--lib", folder.standIn()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<fs::path> logs;
  for (const fs::directory_entry &entry : fs::directory_iterator(temporary))
    logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  std::vector<json> log = ParseJsonl(ReadText(logs[0].string()));
  ASSERT_FALSE(log.empty());
  // The name carries the process number from the log's own header: a header with process 4711
  // calls for "pyrtessel-trace-4711.jsonl".
  EXPECT_EQ(logs[0].filename().string(),
            "pyrtessel-trace-" + log[0].at("process").dump() + ".jsonl");
  struct stat info {};
  ASSERT_EQ(stat(logs[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Two handles deleted in the reverse order of their creation: each one's
// deletion is logged under its own number, with its own database calls.
TEST(TraceStandIn, FollowsHandlesDeletedInAnotherOrder) {
  TraceFolder folder;
  const std::string board = ExampleBoard("two-handles-adaptive.toml");
  const std::vector<std::string> steps{"--step", "create a instance=1",
                                       "--step", "create b instance=2",
                                       "--step", "delete b",
                                       "--step", "delete a"};
  std::vector<std::string> direct{"run", board, "--format", "jsonl", "--lib", PYRTESSEL_LIBRARY};
  direct.insert(direct.end(), steps.begin(), steps.end());
  HostRun expected = RunHost(direct);
  HostRun run = RunThrough(folder, board, steps);
  EXPECT_EQ(run.exitCode, expected.exitCode) << run.err;
  EXPECT_EQ(run.out, expected.out);

  std::vector<json> log = ParseJsonl(ReadText(folder.log()));
  std::vector<std::string> handleCalls;
  // The handle whose deletion is under way, or 0 between deletions. 0 is free for this because the
  // created handles are numbered from 1.
  std::uint64_t current = 0;
  for (const json &line : log) {
    if (line.at("type") == "call" && line.at("op") == "RCX_DeleteHandle")
      current = line.at("handle");
    if (line.at("type") == "return" && line.at("op") == "RCX_DeleteHandle") current = 0;
    // The prefix keeps the library's exports and drops calls made through the table, such as
    // OpenRouter.
    if (line.at("type") == "call" && line.at("op").get<std::string>().starts_with("RCX_"))
      handleCalls.push_back(line.at("op").get<std::string>() + " " + line.at("handle").dump());
    // Only database calls between a deletion's call and its return are checked; those made during
    // creation pass unexamined.
    if (line.at("type") == "db" && current != 0) {
      EXPECT_EQ(line.at("handle"), current) << line.dump();
    }
  }
  // Handle a gets number 1 and b number 2, so deleting b first puts 2 before 1. The interface
  // calls concern no handle and carry 0.
  const std::vector<std::string> expectedCalls{"RCX_CreateInterface 0", "RCX_CreateHandle 1",
                                               "RCX_CreateHandle 2",    "RCX_DeleteHandle 2",
                                               "RCX_DeleteHandle 1",    "RCX_DeleteInterface 0"};
  EXPECT_EQ(handleCalls, expectedCalls);
}

} // namespace
} // namespace hosttest
