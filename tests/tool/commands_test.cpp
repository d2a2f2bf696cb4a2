// The tool's commands end to end: run with its options, check, explain and
// info, and the ways each reports a problem.
#include "host_process.hpp"

#include <pyrtessel/pyrtessel.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace hosttest {
namespace {

using nlohmann::json;

// Drives the host tool through RunHost and RunJsonl and judges it by its exit code, stdout and
// stderr. A board is an example file or TOML text that TempBoard puts in a file, often kProbe
// joined with kOneCore. A JSONL trace goes through ParseJsonl, then OfType picks out its step,
// result, scan, select_path or warning lines, and the helpers below reduce those to lists that can
// be compared. The exit codes tell the outcomes apart: 0 for success, 1 when a step, a warning or
// a check finding counts against the run, 2 when the arguments, board or library cannot be used.
constexpr const char *kProbe = R"(
[settings]
"ORBEX.ECOM_DRVR" = "C:\\drivers\\ecom.dll"
"ORBEX.ECOM_PORT" = 1
)";

// A linkmux_p router with one core behind it, and no script.
constexpr const char *kOneCore = R"(
[[device]]
name = "r0"
family = "linkmux_p"

[[device]]
name = "core0"
family = "cortex"

[[subpath]]
name = "a0"
router = "r0"
devices = ["core0"]
"SUBPATH.ADDRESS" = 4

[[path]]
name = "none"
value = 0

[[path]]
name = "core0"
value = 0x10
subpaths = ["a0"]
)";

// The operations the script, the command line or the tour asked for, in trace order. Steps marked
// implicit, such as the create and delete the tool adds around a handle, are left out, so an
// expected list holds the routing alone.
std::vector<std::string> RouteOps(const std::vector<json> &lines) {
  std::vector<std::string> ops;
  for (const json &step : OfType(lines, "step"))
    if (!step.at("implicit").get<bool>()) ops.push_back(step.at("op"));
  return ops;
}

// One status for each result line, in trace order. Results of implicit steps are included, so a
// failed create or delete by the tool counts too.
std::vector<int> Statuses(const std::vector<json> &lines) {
  std::vector<int> statuses;
  for (const json &result : OfType(lines, "result"))
    statuses.push_back(result.at("status"));
  return statuses;
}

// True when there is at least one result and all are 0. The test for empty matters: std::all_of is
// true for an empty range, so a run that printed no result would otherwise pass as a success.
bool AllSucceeded(const std::vector<json> &lines) {
  std::vector<int> statuses = Statuses(lines);
  return !statuses.empty() &&
         std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == 0; });
}

// --- run ----------------------------------------------------------------------

TEST(Run, StepsOnTheCommandLineReplaceTheScript) {
  HostRun run = RunJsonl(ExampleBoard("linkmux_p.toml"),
                         {"--step", "open r0", "--step", "connect r0 a1 path=core1", "--step",
                          "disconnect r0 a1 path=none", "--step", "close r0"});
  std::vector<json> lines = ParseJsonl(run.out);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The first line of the trace tells where the steps came from, so it shows that the board's own
  // script was not used.
  EXPECT_EQ(lines.front().at("steps_from"), "command line");
  EXPECT_EQ(RouteOps(lines), (std::vector<std::string>{"open", "connect", "disconnect", "close"}));
  std::vector<json> steps = OfType(lines, "step");
  // Index 0 is the create the tool adds and index 1 the open, so the connect is at 2. The indexes
  // below count the same way, over the unfiltered steps.
  EXPECT_EQ(steps[2].at("subpaths"), json::array({"a1"}));
  EXPECT_EQ(steps[2].at("path"), "core1");
  // The step names the path by name; the trace also gives the value it resolved to.
  EXPECT_EQ(steps[2].at("path_value"), 0x20);
  EXPECT_TRUE(AllSucceeded(lines));
}

TEST(Run, ABoardWithoutAScriptGetsTheDefaultTour) {
  // kOneCore declares no steps, and none are given on the command line, so the tool has to choose
  // its own.
  TempBoard board("tour.toml", std::string(kProbe) + kOneCore);
  HostRun run = RunJsonl(board.path());
  std::vector<json> lines = ParseJsonl(run.out);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(lines.front().at("steps_from"), "default tour");
  // One router with one subpath makes the smallest tour: four steps, with the close last because
  // the subpath is disconnected first.
  EXPECT_EQ(RouteOps(lines), (std::vector<std::string>{"open", "connect", "disconnect", "close"}));
  std::vector<json> steps = OfType(lines, "step");
  EXPECT_EQ(steps[2].at("path"), "core0"); // the path of exactly that subpath
  EXPECT_EQ(steps[3].at("path"), "none");  // the path of no subpaths
  EXPECT_TRUE(AllSucceeded(lines));
  EXPECT_TRUE(OfType(lines, "warning").empty());
}

TEST(Run, TheTourReachesARouterBehindAnotherRoutersSubpath) {
  // The inner router is itself a device on the outer router's subpath. The path "core" therefore
  // lists both subpaths: while to_core is linked, to_inner has to be linked as well, and a path
  // matches only when its subpaths are exactly those linked.
  TempBoard board("nested.toml", std::string(kProbe) + R"(
[[device]]
name = "outer"
family = "linkmux_p"

[[device]]
name = "inner"
family = "linkmux_t"

[[device]]
name = "core"
family = "cortex"

[[subpath]]
name = "to_inner"
router = "outer"
devices = ["inner"]
"SUBPATH.ADDRESS" = 1

[[subpath]]
name = "to_core"
router = "inner"
devices = ["core"]
"SUBPATH.ADDRESS" = 2

[[path]]
name = "none"
value = 0

[[path]]
name = "inner"
value = 1
subpaths = ["to_inner"]

[[path]]
name = "core"
value = 3
subpaths = ["to_inner", "to_core"]
)");
  HostRun run = RunJsonl(board.path());
  std::vector<json> lines = ParseJsonl(run.out);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(AllSucceeded(lines));
  EXPECT_TRUE(OfType(lines, "warning").empty()) << run.out;
  // The inner router's subpath is connected while the outer one links it in.
  bool sawCore = false;
  // Path "core" is selected only when to_core is connected with to_inner still linked, so one such
  // line proves that the tour got to the bottom. A tour that stopped at the outer router would
  // select just "inner" and "none".
  for (const json &select : OfType(lines, "select_path"))
    sawCore = sawCore || select.at("path") == "core";
  EXPECT_TRUE(sawCore);
  // The same nested board must also pass check, which makes its own round trips to the subpaths.
  HostRun check = RunHost({"check", board.path(), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(check.exitCode, 0) << check.out;
}

TEST(Run, TwoHandlesOverOneProbeShareTheAdaptiveCount) {
  HostRun run = RunJsonl(ExampleBoard("two-handles-adaptive.toml"));
  std::vector<json> lines = ParseJsonl(run.out);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(AllSucceeded(lines));
  EXPECT_TRUE(OfType(lines, "warning").empty());
  // Slot 0 counts the connects of h1 and slot 1 those of any other handle.
  int connectsByHandle[2] = {0, 0};
  for (const json &step : OfType(lines, "step")) {
    // The second handle is created as instance 2, which keeps it apart from h1 on the same probe.
    if (step.at("op") == "create" && step.at("handle") == "h2") {
      EXPECT_EQ(step.at("instance"), 2);
    }
    if (step.at("op") != "connect") continue;
    ++connectsByHandle[step.at("handle") == "h1" ? 0 : 1];
  }
  EXPECT_EQ(connectsByHandle[0], 1);
  EXPECT_EQ(connectsByHandle[1], 1);
  // Both handles were deleted by the script: nothing is left for the tool.
  for (const json &step : OfType(lines, "step"))
    EXPECT_FALSE(step.at("implicit").get<bool>());
}

TEST(Run, APollThatWouldWaitForEverEndsAtTheScanLimit) {
  // The port never becomes ready and ORBEX.OKSTALL is on. The connect below then ends with -990
  // from the scan limit, not with the -275 time-out that the run of never-ready.toml reports.
  TempBoard board("stall.toml", std::string(R"(
[settings]
"ORBEX.ECOM_DRVR" = "C:\\drivers\\ecom.dll"
"ORBEX.ECOM_PORT" = 1
"ORBEX.OKSTALL" = true

[[device]]
name = "r0"
family = "linkmux_p"

[[device]]
name = "core0"
family = "cortex"

[[subpath]]
name = "a0"
router = "r0"
devices = ["core0"]
port = { never_ready = true }

[[path]]
name = "core0"
value = 1
subpaths = ["a0"]
)"));
  HostRun run =
      RunJsonl(board.path(), {"--scan-limit", "3000", "--step", "connect r0 a0 path=core0"});
  std::vector<json> lines = ParseJsonl(run.out);
  EXPECT_EQ(run.exitCode, 1);
  std::vector<json> results = OfType(lines, "result");
  ASSERT_EQ(results.size(), 3u); // implicit create, the connect, implicit delete
  EXPECT_EQ(results[1].at("status"), -990);
  // The message has to name the limit that was given, so the reader knows which number to raise.
  EXPECT_CONTAINS(results[1].at("error").get<std::string>(), "3000");
  // The poll's scans are one line with a repeat count.
  std::uint64_t mostRepeats = 0;
  // Takes the largest repeat count of the trace, which belongs to the longest run of identical
  // scans.
  for (const json &scan : OfType(lines, "scan"))
    mostRepeats = std::max(mostRepeats, scan.at("repeat").get<std::uint64_t>());
  // A single line that stands for more than 1000 of the 3000 scans allowed shows that the poll was
  // folded and not printed try by try.
  EXPECT_GT(mostRepeats, 1000u);

  // No --step is given here and the board has no script, so it is the default tour that runs into
  // the limit. The text trace has to name the limit and its value as well.
  HostRun text = RunHost({"run", board.path(), "--lib", PYRTESSEL_LIBRARY, "--scan-limit", "3000"});
  EXPECT_CONTAINS(text.out, "scan limit");
  EXPECT_CONTAINS(text.out, "3000");
}

TEST(Run, ANeverReadyPortTimesOutWithItsMeaning) {
  HostRun run = RunHost({"run", ExampleBoard("never-ready.toml"), "--lib", PYRTESSEL_LIBRARY});
  // A step that fails gives 1; 2 is kept for problems found before any step.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_CONTAINS(run.out, "-275 poll for ready or disable bits timed out");
}

TEST(Run, ReadyPollsArePrintedOnceWithTheirCount) {
  HostRun jsonl = RunJsonl(ExampleBoard("linkmux_t.toml"));
  std::uint64_t mostRepeats = 0;
  for (const json &scan : OfType(ParseJsonl(jsonl.out), "scan"))
    mostRepeats = std::max(mostRepeats, scan.at("repeat").get<std::uint64_t>());
  // A count above 1 is enough: the number of tries depends on the port's latency, and the test
  // only needs one folded poll.
  EXPECT_GT(mostRepeats, 1u);
  HostRun text = RunHost({"run", ExampleBoard("linkmux_t.toml"), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(text.exitCode, 0);
  // The text trace marks a repeat count with the multiplication sign.
  EXPECT_CONTAINS(text.out, "\u00D7");
}

// The board's own name and description reach a terminal in the text
// trace and in check: a control character in them is shown, not obeyed.
TEST(Run, ControlCharactersOfTheBoardsTextsAreShownEscaped) {
  // The doubled backslashes leave the escapes for the TOML parser, which turns them into real
  // control characters: ESC, U+0085, a line feed and DEL. The name and description thus hold the
  // raw characters when the tool prints them.
  TempBoard board("ctl.toml", "[board]\nname = \"a\\u001b[2Jb\\u0085c\"\n"
                              "description = \"one\\ntwo\\u007f\"\n");
  HostRun run = RunHost({"run", board.path(), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Escaping goes byte by byte: U+0085 is the two bytes C2 85 in UTF-8 and comes out as \xC2\x85.
  // The line feed becomes \x0A, so a description of two lines cannot break the board line in two.
  EXPECT_CONTAINS(run.out, "board a\\x1B[2Jb\\xC2\\x85c: one\\x0Atwo\\x7F\n");
  HostRun check = RunHost({"check", board.path(), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_CONTAINS(check.out, "board a\\x1B[2Jb\\xC2\\x85c (");
  // The escaped form being present does not rule out a raw copy elsewhere, so both outputs are
  // searched for the ESC byte itself.
  for (const std::string &out : {run.out, check.out})
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(Run, TheTraceIsTheSameOnEveryRunAndNamesNoPath) {
  HostRun first = RunJsonl(ExampleBoard("linkmux_r.toml"));
  HostRun second = RunJsonl(ExampleBoard("linkmux_r.toml"));
  // Byte for byte: a time stamp, a pointer or an unordered listing in the trace would break this.
  EXPECT_EQ(first.out, second.out);
  // Neither the examples folder nor the library's path may appear, or the same run would give
  // another trace in another checkout.
  EXPECT_EQ(first.out.find(PYRTESSEL_EXAMPLES), std::string::npos);
  EXPECT_EQ(first.out.find(PYRTESSEL_LIBRARY), std::string::npos);
}

TEST(Run, ScansHeldBackOrNotTheStepsSucceed) {
  HostRun run = RunJsonl(ExampleBoard("linkmux_r.toml"), {"--no-hold"});
  std::vector<json> lines = ParseJsonl(run.out);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The first line records the option, which proves that --no-hold reached the run and that the
  // successes below were made without holding scans back.
  EXPECT_EQ(lines.front().at("hold"), false);
  EXPECT_TRUE(AllSucceeded(lines));
}

TEST(Run, WarningsFailTheRunUnlessAllowed) {
  // The board declares no path 7: selecting it is a protocol warning.
  TempBoard board("undeclared.toml", std::string(kProbe) + kOneCore);
  // The connect gives a bare number as its path, which need not be declared by the board.
  std::vector<std::string> steps{"--step", "open r0", "--step", "connect r0 a0 path=7"};
  HostRun strict = RunJsonl(board.path(), steps);
  std::vector<json> lines = ParseJsonl(strict.out);
  // All statuses are 0, so the exit code of 1 below can only come from the warning.
  EXPECT_TRUE(AllSucceeded(lines));
  ASSERT_FALSE(OfType(lines, "warning").empty());
  EXPECT_EQ(strict.exitCode, 1);
  // The same steps with one more option: the exit code changes to 0 because the warning no longer
  // counts.
  steps.push_back("--allow-warnings");
  EXPECT_EQ(RunJsonl(board.path(), steps).exitCode, 0);
}

TEST(Run, HandlesAreCreatedAtTheirFirstStepAndDeletedAtTheEnd) {
  TempBoard board("handles.toml", std::string(kProbe) + kOneCore);
  // Four steps become seven. Naming x in the open makes the tool create it first, so the trace
  // runs: create x, open, create y, create y again, delete z, then the tool's deletes of x and y.
  HostRun run =
      RunJsonl(board.path(), {"--step", "open r0 handle=x", "--step", "create y instance=3",
                              "--step", "create y", "--step", "delete z"});
  std::vector<json> lines = ParseJsonl(run.out);
  std::vector<json> steps = OfType(lines, "step");
  std::vector<json> results = OfType(lines, "result");
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[0].at("op"), "create"); // x, made by the tool
  EXPECT_TRUE(steps[0].at("implicit").get<bool>());
  // Steps and results have the same indexes: 3 is the second create of y and 4 the delete of z.
  // Neither failure stops the run, since the later steps still appear.
  EXPECT_EQ(results[3].at("status"), -980); // y is already live
  EXPECT_EQ(results[4].at("status"), -122); // z never was
  EXPECT_EQ(steps[5].at("handle"), "x");    // the live handles, in creation order
  EXPECT_EQ(steps[6].at("handle"), "y");
  EXPECT_TRUE(steps[5].at("implicit").get<bool>());
  // The two failed steps decide the exit code, although the clean-up at the end goes through.
  EXPECT_EQ(run.exitCode, 1);
}

TEST(Run, AHandleThatCannotBeCreatedLeavesItsStepsWithoutOne) {
  TempBoard board("noprobe.toml", kOneCore); // no [settings]: no probe
  HostRun run = RunJsonl(board.path(), {"--step", "open r0", "--step", "close r0"});
  std::vector<json> results = OfType(ParseJsonl(run.out), "result");
  // The failed create, the open and the close. There is no implicit delete at the end because no
  // handle ever became live.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].at("status"), -164);
  // Steps for a handle that does not exist are still reported, with -122 and the without_handle
  // mark, and are not dropped from the trace.
  EXPECT_EQ(results[1].at("status"), -122);
  EXPECT_TRUE(results[1].at("without_handle").get<bool>());
  EXPECT_EQ(run.exitCode, 1);

  HostRun check = RunHost({"check", board.path(), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(check.exitCode, 1);
  // check gives the status and also its cause, the missing table, so the reader need not look the
  // code up.
  EXPECT_CONTAINS(check.out, "creation gives -164");
  EXPECT_CONTAINS(check.out, "no [settings] table");
}

// --- problems the tool reports before any step -----------------------------

struct BadBoard {
  // Becomes the end of the test's name, so it must be unique in the list and made of letters,
  // digits or underscores, as GoogleTest requires.
  const char *name;
  // The whole board file, written as bad.toml.
  const char *text;
  const char *message; // part of the loader's message, after FILE:LINE:COLUMN
};

class BadBoardFile : public testing::TestWithParam<BadBoard> {};

// The two commands treat a bad board differently. For run it is a reason not to start: exit code
// 2, the message on stderr. For check it is a finding: exit code 1, the message on stdout with the
// rest of its report.
TEST_P(BadBoardFile, RunExitsTwoAndCheckOneWithTheProblem) {
  TempBoard board("bad.toml", GetParam().text);
  HostRun run = RunJsonl(board.path());
  EXPECT_EQ(run.exitCode, 2);
  // The message opens its position with the file's path and a colon.
  EXPECT_CONTAINS(run.err, board.path() + ":");
  EXPECT_CONTAINS(run.err, GetParam().message);
  // Nothing may reach stdout, so whoever reads the JSONL never gets half a trace from a board that
  // did not load.
  EXPECT_TRUE(run.out.empty()) << run.out;

  HostRun check = RunHost({"check", board.path(), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_CONTAINS(check.out, GetParam().message);
}

// Each entry breaks one thing: a misspelt key, which must bring a suggestion, a number where a
// string belongs, a header with one bracket missing, and a router no device declares. For the
// syntax error only the file and line are expected, so the parser's own wording may change.
INSTANTIATE_TEST_SUITE_P(
    Problems, BadBoardFile,
    testing::Values(BadBoard{"UnknownKey", "[[device]]\nname = \"r0\"\n\"DEVICE.IRBIT\" = 4\n",
                             "did you mean 'DEVICE.IRBITS'?"},
                    BadBoard{"WrongType", "[[device]]\nname = 7\n", "expected a string"},
                    BadBoard{"Syntax", "[[device]\nname = \"r0\"\n", "bad.toml:1"},
                    BadBoard{"MissingRouter", "[[subpath]]\nname = \"a0\"\nrouter = \"r9\"\n",
                             "no device named 'r9'"}),
    [](const testing::TestParamInfo<BadBoard> &info) { return std::string(info.param.name); });

TEST(Run, AMissingBoardFileExitsTwo) {
  HostRun run = RunJsonl("/nonexistent/board.toml");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_CONTAINS(run.err, "/nonexistent/board.toml");
}

TEST(Run, AStepTheBoardCannotResolveExitsTwo) {
  // Steps are resolved against the board's names before the run begins, so an unknown router gives
  // 2 and not a failed step with 1.
  HostRun run = RunJsonl(ExampleBoard("linkmux_p.toml"), {"--step", "open r9"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_CONTAINS(run.err, "no device named 'r9'");
}

TEST(Run, ALibraryThatCannotBeLoadedExitsTwo) {
  HostRun run = RunHost({"run", ExampleBoard("linkmux_p.toml"), "--lib", "/nonexistent/libx.so"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_CONTAINS(run.err, "cannot load /nonexistent/libx.so");
  // info needs no board but has to load the library, so it fails with the same code.
  HostRun info = RunHost({"info", "--lib", "/nonexistent/libx.so"});
  EXPECT_EQ(info.exitCode, 2);
}

// In order: no command, an unknown command, run without a board, an unknown format, a limit that
// is not a number, explain without a code, and a code that is not a number.
TEST(Usage, MistakesOnTheCommandLineExitTwo) {
  for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{
           {},
           {"fly"},
           {"run"},
           {"run", ExampleBoard("linkmux_p.toml"), "--format", "xml"},
           {"run", ExampleBoard("linkmux_p.toml"), "--scan-limit", "many"},
           {"explain"},
           {"explain", "abc"},
       }) {
    HostRun run = RunHost(arguments);
    EXPECT_EQ(run.exitCode, 2) << testing::PrintToString(arguments) << run.out << run.err;
  }
  // Asking for help is not a mistake, with or without a command.
  EXPECT_EQ(RunHost({"--help"}).exitCode, 0);
  EXPECT_EQ(RunHost({"run", "--help"}).exitCode, 0);
}

// --- check ------------------------------------------------------------------

TEST(Check, NamesTheSubpathAndTheRuleItBreaks) {
  HostRun check =
      RunHost({"check", ExampleBoard("fail-debug-address.toml"), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(check.exitCode, 1);
  // Address 20 lies above the limit of 15 for debug subpaths on this family. The line must give
  // the subpath, the status with its meaning, and the rule that was broken.
  EXPECT_CONTAINS(check.out, "subpath 'dbg20' (type debug, address 20) behind linkmux_r "
                             "router 'r0': connect gives -496 (subpath type unknown or not "
                             "linkable at its address): a linkmux_r router cannot link a "
                             "debug subpath at an address of 16 or more");
  // Another subpath of the same router is still judged by itself and passes.
  EXPECT_CONTAINS(check.out, "subpath 'a1' (type legacy, address 1) behind linkmux_r router "
                             "'r0': ok");
  EXPECT_CONTAINS(check.out, "1 problem");
}

TEST(Check, SaysWhenTheBoardDeclaresNoPathForASubpathAlone) {
  std::string board = std::string(kProbe) + kOneCore;
  // Cuts from the path "core0" to the end of the text, so that path has to stay the last table of
  // kOneCore: anything added after it would be lost here. The path "none" remains. Were the text
  // not found, erase would throw.
  board.erase(board.find("[[path]]\nname = \"core0\""));
  TempBoard file("nopath.toml", board);
  HostRun check = RunHost({"check", file.path(), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(check.exitCode, 1);
  // kOneCore gives no SUBPATH.TYPE, which is why the line says "by default".
  EXPECT_CONTAINS(check.out, "subpath 'a0' (type legacy by default, address 4) behind linkmux_p "
                             "router 'r0': warning path-mismatch during connect");
  EXPECT_CONTAINS(check.out, "declares no [[path]] whose subpaths are exactly those linked");
}

// dr_only and virtual subpaths share port 0 of a linkmux_r router: a
// connect of one links both, which is the register's doing, not the path's.
TEST(Check, NamesTheSubpathsThatShareOnePortRegister) {
  // Each path lists a single subpath, yet connecting either one links both. No declared path can
  // match that, so check could easily blame the paths.
  TempBoard file("shared.toml", std::string(kProbe) + R"(
[[device]]
name = "r0"
family = "linkmux_r"

[[device]]
name = "a"
family = "dsp"

[[device]]
name = "b"
family = "dsp"

[[subpath]]
name = "dr0"
router = "r0"
devices = ["a"]
"SUBPATH.TYPE" = "dr_only"

[[subpath]]
name = "virt1"
router = "r0"
devices = ["b"]
"SUBPATH.TYPE" = "virtual"
"SUBPATH.ADDRESS" = 1

[[path]]
name = "dr0"
value = 1
subpaths = ["dr0"]

[[path]]
name = "virt1"
value = 2
subpaths = ["virt1"]
)");
  HostRun check = RunHost({"check", file.path(), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_CONTAINS(check.out, "subpath 'dr0' (type dr_only, address 0) behind linkmux_r router "
                             "'r0': its port is the same register of router 'r0' as the port of "
                             "subpath 'virt1': connecting it links them all");
  // The sharing is reported for both subpaths, each line naming the other one.
  EXPECT_CONTAINS(check.out, "subpath 'virt1' (type virtual, address 1) behind linkmux_r router "
                             "'r0': its port is the same register of router 'r0' as the port of "
                             "subpath 'dr0'");
  // The shared register explains the mismatch, so the warning about the path must not be printed
  // as well.
  EXPECT_EQ(check.out.find("path-mismatch"), std::string::npos) << check.out;
}

TEST(Check, ExplainsATimeOutByThePortThatNeverBecomesReady) {
  HostRun check = RunHost({"check", ExampleBoard("never-ready.toml"), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_CONTAINS(check.out, "subpath 'stuck'");
  // The finding points to the setting in the board that causes the time-out, not just to the
  // status.
  EXPECT_CONTAINS(check.out, "never_ready = true");
}

// --- explain and info -----------------------------------------------------------

TEST(Explain, EveryComponentStatusHasItsHeaderTextAndACause) {
  // The codes are listed by hand, so a new status is covered only once it is added here.
  for (int code : {RCX_OK,
                   RCX_E_POD_NOT_DONE,
                   RCX_E_ARGUMENT,
                   RCX_E_NO_MEMORY,
                   RCX_E_NO_RECORD,
                   RCX_E_NO_SHARED_STATE,
                   RCX_E_UNKNOWN_FAMILY,
                   RCX_E_PORT_STATUS,
                   RCX_E_PORT_STATUS0,
                   RCX_E_POLL_TIMEOUT,
                   RCX_E_BAD_SERIAL,
                   RCX_E_BAD_PORT,
                   RCX_E_TCLK_PROGRAM,
                   RCX_E_NO_CELL,
                   RCX_E_LOOKUP,
                   RCX_E_MEMBER_WALK,
                   RCX_E_PROBE_TEXT,
                   RCX_E_PROBE_VALUE,
                   RCX_E_KEYWORD,
                   RCX_E_SUBPATH_TYPE,
                   RCX_E_NOT_IMPLEMENTED}) {
    HostRun run = RunHost({"explain", std::to_string(code)});
    EXPECT_EQ(run.exitCode, 0) << code;
    // The space after the number keeps a code from matching the start of a longer one.
    EXPECT_CONTAINS(run.out, std::to_string(code) + " ") << code;
    // The expected text comes from the library's own function, called in the test, so the tool's
    // wording cannot drift away from it.
    EXPECT_CONTAINS(run.out, RCX_StatusText(code)) << code;
    EXPECT_CONTAINS(run.out, "Usually: ") << code;
  }
}

TEST(Explain, ReadsACodeWithOrWithoutItsSign) {
  // Both spellings must lead to the same negative status.
  for (const char *text : {"-275", "275"}) {
    HostRun run = RunHost({"explain", text});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_CONTAINS(run.out, "-275 RCX_E_POLL_TIMEOUT: poll for ready or disable bits timed out");
    EXPECT_CONTAINS(run.out, "never_ready");
  }
}

TEST(Explain, KnowsTheToolsOwnCodesAndSaysSoForAnUnknownOne) {
  for (const char *text : {"-900", "-901", "-980", "-990", "-991", "-993"}) {
    HostRun run = RunHost({"explain", text});
    EXPECT_EQ(run.exitCode, 0) << text;
    EXPECT_CONTAINS(run.out, "Usually: ") << text;
    // Named for a reader, not by the tool's source.
    EXPECT_FALSE(std::regex_search(run.out, std::regex(R"(\bk[A-Z][A-Za-z]+\b)"))) << run.out;
  }
  HostRun unknown = RunHost({"explain", "-12345"});
  // A number that no table knows gives 1; text that is not a number at all gives 2, as the usage
  // test shows.
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_CONTAINS(unknown.out, "unknown status");
}

TEST(Info, PrintsTheIdentityRecordWithItsSlotNames) {
  HostRun run = RunHost({"info", "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The record is created and, at the end of the output, deleted again; both calls must report 0.
  EXPECT_CONTAINS(run.out, "RCX_CreateProperty: 0 success");
  // The spaces are matched as a run of one or more, so the width of the name column may change;
  // the slot number, name and value may not.
  EXPECT_MATCHES(run.out, R"(\[19\] file name +pyrtessel\.dll)");
  EXPECT_MATCHES(run.out, R"(\[17\] interface prefix +RCX)");
  EXPECT_CONTAINS(run.out, "RCX_DeleteProperty: 0 success");
}

} // namespace
} // namespace hosttest
