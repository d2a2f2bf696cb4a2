// `openocd-cfg`: the configuration that declares a board's every TAP to
// OpenOCD, proven by a real OpenOCD starting on it against `serve`; and the
// texts that reach OpenOCD's Tcl (board names, socket paths, file names),
// which must never run as commands there.
#include "openocd_support.hpp"

#include "board/board_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace exporttest {
namespace {

using hosttest::ExampleBoard;
using hosttest::ExampleBoardNames;
using hosttest::HostRun;
using hosttest::RunHost;

#define SKIP_WITHOUT(program)                                                                      \
  if (!HaveProgram(program))                                                                       \
  GTEST_SKIP() << program << " is not installed (Debian package: " << program << ")"

HostRun OpenocdCfg(const std::string &board, const std::vector<std::string> &arguments) {
  std::vector<std::string> command{"openocd-cfg", board};
  command.insert(command.end(), arguments.begin(), arguments.end());
  command.insert(command.end(), {"--tcl-port", std::to_string(FreeTcpPort())});
  return RunHost(command);
}

// OpenOCD started on the configuration in the folder (its working folder,
// where a command smuggled into the configuration would leave its file),
// printing every declared TAP with whether it is enabled, then shut down.
ShellResult StartOpenocd(const std::string &config, const TempFolder &folder) {
  static const std::regex kTclPort(R"((?:^|\n)tcl_port (\d+)\n)");
  std::smatch port;
  OpenocdStart start;
  start.configFile = folder.file("board.cfg");
  start.lines = {"foreach t [jtag names] {echo \"enabled $t [jtag tapisenabled $t]\"}", "shutdown"};
  // The port the configuration gives the Tcl server, should OpenOCD need
  // stopping through it.
  start.tclPort = std::regex_search(config, port, kTclPort) ? std::stoi(port[1]) : 0;
  start.workingFolder = folder.file("");
  start.waitForTcl = false;
  WriteText(start.configFile, config);
  OpenocdProcess openocd(start, folder);
  ShellResult result;
  result.exitCode = openocd.waitExit();
  result.output = openocd.log();
  return result;
}

void ExpectStartedCleanly(const ShellResult &openocd) {
  EXPECT_EQ(openocd.exitCode, 0) << openocd.output;
  // A chain longer than the declared TAPs only warns.
  EXPECT_EQ(openocd.output.find("AUTO"), std::string::npos) << openocd.output;
  EXPECT_EQ(openocd.output.find("Error"), std::string::npos) << openocd.output;
}

// A TAP as the configuration declares it, with the board's name for it
// read back from the comment before it.
struct DeclaredTap {
  std::string name;
  std::string boardName;
  bool disabled = false;
};

std::vector<DeclaredTap> ReadDeclaredTaps(const std::string &config) {
  static const std::regex kOrigin(R"re(^# (\w+) is the board's "(.*)"$)re");
  static const std::regex kNewtap(
      R"(^jtag newtap (\S+) tap -irlen \d+ -expected-id \w+( -disable)?$)");
  std::vector<DeclaredTap> taps;
  std::string originOf, origin;
  std::istringstream in(config);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kOrigin)) {
      originOf = match[1];
      origin = match[2];
    } else if (std::regex_match(line, match, kNewtap)) {
      taps.push_back({match[1], match[1] == originOf ? origin : match[1].str(), match[2].matched});
    }
  }
  return taps;
}

// Every TAP of the board declared once, under a name of its own that OpenOCD
// takes as a word, disabled exactly when it sits behind a subpath; and
// OpenOCD, started on it, knows each by that name, enabled or not.
void ExpectEveryTapDeclared(const std::string &boardPath, const std::string &config,
                            const ShellResult &openocd) {
  const sim::BoardSpec spec = board::LoadBoardFile(boardPath).hardware;
  const std::vector<DeclaredTap> taps = ReadDeclaredTaps(config);
  ASSERT_EQ(taps.size(), spec.taps.size()) << config;
  std::set<std::string> names, boardNames;
  for (const DeclaredTap &tap : taps) {
    EXPECT_TRUE(std::regex_match(tap.name, std::regex("[A-Za-z_][A-Za-z0-9_]*"))) << tap.name;
    names.insert(tap.name);
    boardNames.insert(tap.boardName);
  }
  EXPECT_EQ(names.size(), taps.size()) << config;
  std::set<std::string> primary;
  for (std::size_t index : spec.primaryChain)
    primary.insert(spec.taps[index].name);
  for (const sim::TapSpec &tap : spec.taps)
    EXPECT_EQ(boardNames.count(tap.name), 1u) << "no TAP maps back to \"" << tap.name << "\"";
  for (const DeclaredTap &tap : taps) {
    EXPECT_EQ(tap.disabled, primary.count(tap.boardName) == 0) << tap.boardName;
    EXPECT_CONTAINS(openocd.output,
                    "enabled " + tap.name + ".tap " + (tap.disabled ? "0" : "1") + "\n");
  }
}

// --- every example board ----------------------------------------------------

class OpenocdCfgExamples : public testing::TestWithParam<std::string> {};

TEST_P(OpenocdCfgExamples, OpenocdStartsOnItAgainstServeKnowingEveryTap) {
  SKIP_WITHOUT("openocd");
  TempFolder folder;
  const std::string board = ExampleBoard(GetParam());
  const std::string socket = folder.file("board.sock");
  const HostRun config = OpenocdCfg(board, {"--unix", socket});
  ASSERT_EQ(config.exitCode, 0) << config.err;
  ServeProcess server(board, {"--unix", socket}, folder);
  ASSERT_TRUE(server.serving()) << server.output();
  const ShellResult openocd = StartOpenocd(config.out, folder);
  ExpectStartedCleanly(openocd);
  ExpectEveryTapDeclared(board, config.out, openocd);
  // OpenOCD says 'Q' when it shuts down: the server ends by itself.
  EXPECT_EQ(server.waitExit(), 0) << server.output();
}

INSTANTIATE_TEST_SUITE_P(Examples, OpenocdCfgExamples, testing::ValuesIn(ExampleBoardNames()),
                         ExampleTestName);

// --- hostile board names ----------------------------------------------------

// Device names that are no Tcl word, or that collide once made one: a
// router and a TAP behind it among them, so that disabled TAPs get new
// names too. (A name holds no blank, which --step could not write: the
// command substituted in one is [shutdown], which would stop OpenOCD
// before it lists its TAPs.) The board has no settings: a run's steps
// fail, but its SVF header is written all the same.
const char *const kHostileBoard = R"([board]
name = "hostile\ninit\nexec touch board-name-ran"
description = "names OpenOCD cannot take as they stand"

[[device]]
name = "r-0"
family = "linkmux_r"

[[device]]
name = "r_0"
family = "cortex"
idcode = 0x4BA00477

[[device]]
name = "r.0"
family = "dsp"

[[device]]
name = "9lives"
family = "fpga"
ir_length = 6

[[device]]
name = "[shutdown]"
family = "dsp"

[[device]]
name = "brace{"
family = "dsp"

[[device]]
name = "ends\\"
family = "dsp"

[[subpath]]
name = "behind"
router = "r-0"
devices = ["r.0", "9lives"]
"SUBPATH.TYPE" = "legacy"
"SUBPATH.ADDRESS" = 3
)";

TEST(OpenocdCfgHostileNames, GivesDistinctWordsThatOpenocdTakesAndRunsNothing) {
  SKIP_WITHOUT("openocd");
  TempFolder folder;
  hosttest::TempBoard board("hostile.toml", kHostileBoard);
  const std::string socket = folder.file("board.sock");
  const HostRun config = OpenocdCfg(board.path(), {"--unix", socket});
  ASSERT_EQ(config.exitCode, 0) << config.err;
  ServeProcess server(board.path(), {"--unix", socket}, folder);
  ASSERT_TRUE(server.serving()) << server.output();
  const ShellResult openocd = StartOpenocd(config.out, folder);
  ExpectStartedCleanly(openocd);
  ExpectEveryTapDeclared(board.path(), config.out, openocd);
  EXPECT_NE(access(folder.file("board-name-ran").c_str(), F_OK), 0);
}

// What a line says after its comment mark: the SVF's header and serve's
// configuration declare the chain as it starts in the same words.
std::vector<std::string> DeclarationLines(const std::string &text, const std::string &mark) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(mark, 0) == 0) line = line.substr(mark.size());
    if (line.rfind("jtag newtap ", 0) == 0 || line.find(" is the board's ") != std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

TEST(OpenocdCfgHostileNames, TheSvfHeaderAndServeUseTheSameNames) {
  TempFolder folder;
  hosttest::TempBoard board("hostile.toml", kHostileBoard);
  const std::string svf = folder.file("hostile.svf");
  const HostRun run = RunHost({"run", board.path(), "--lib", PYRTESSEL_LIBRARY, "--svf", svf});
  ASSERT_LE(run.exitCode, 1) << run.err;
  const HostRun served =
      RunHost({"serve", board.path(), "--unix", folder.file("board.sock"), "--openocd-cfg"});
  ASSERT_EQ(served.exitCode, 0) << served.err;
  const std::vector<std::string> fromServe = DeclarationLines(served.out, "# ");
  EXPECT_EQ(DeclarationLines(ReadText(svf), "! "), fromServe);
  // The primary chain as it starts: the TAPs the whole-board configuration
  // leaves enabled, under the same names.
  const HostRun whole = OpenocdCfg(board.path(), {"--unix", folder.file("board.sock")});
  for (const std::string &line : fromServe)
    EXPECT_CONTAINS(whole.out, line + "\n");
}

// --- socket paths and adapter files -----------------------------------------

struct PathCase {
  const char *label;
  const char *option; // "--unix" or "--adapter"
  const char *leaf;   // the file's name in the test's folder
  bool accepted;
};

const PathCase kPathCases[] = {
    {"CommandInSocketPath", "--unix", "s[exec touch path-ran].sock", true},
    {"VariableAndSemicolonInSocketPath", "--unix", "s;$x \"q\".sock", true},
    {"OpeningBraceInSocketPath", "--unix", "s{.sock", false},
    {"ClosingBraceInSocketPath", "--unix", "s}.sock", false},
    {"BackslashInSocketPath", "--unix", "s\\.sock", false},
    {"NewlineInSocketPath", "--unix", "s\nexec touch path-ran\n.sock", false},
    {"CommandInAdapterFile", "--adapter", "bitbang[exec touch path-ran].cfg", true},
    {"BraceInAdapterFile", "--adapter", "bitbang{.cfg", false},
};

void PrintTo(const PathCase &path, std::ostream *out) { *out << path.label; }

class OpenocdCfgPaths : public testing::TestWithParam<PathCase> {};

// An adapter file of the user's that points remote_bitbang at the socket.
void WriteAdapterFile(const std::string &path, const std::string &socket) {
  WriteText(path, "adapter driver remote_bitbang\nremote_bitbang host {" + socket +
                      "}\nremote_bitbang port 0\nadapter speed 10000\n");
}

TEST_P(OpenocdCfgPaths, AreBracedForOpenocdOrRefused) {
  const PathCase &path = GetParam();
  const bool onSocket = std::string(path.option) == "--unix";
  TempFolder folder;
  const std::string board = ExampleBoard("linkmux_p.toml");
  const std::string file = folder.file(path.leaf);
  const std::string socket = onSocket ? file : folder.file("board.sock");
  const HostRun config = OpenocdCfg(board, {path.option, file});
  const HostRun served =
      onSocket ? RunHost({"serve", board, "--unix", file, "--openocd-cfg"}) : HostRun{0, "", ""};
  if (!path.accepted) {
    for (const HostRun *refused : {&config, &served}) {
      if (!onSocket && refused == &served) continue;
      EXPECT_EQ(refused->exitCode, 2) << refused->out;
      EXPECT_EQ(refused->out, "");
      EXPECT_CONTAINS(refused->err, "a brace, a backslash or a line break");
    }
    return;
  }
  ASSERT_EQ(config.exitCode, 0) << config.err;
  ASSERT_EQ(served.exitCode, 0) << served.err;
  SKIP_WITHOUT("openocd");
  if (!onSocket) WriteAdapterFile(file, socket);
  ServeProcess server(board, {"--unix", socket}, folder);
  ASSERT_TRUE(server.serving()) << server.output();
  ExpectStartedCleanly(StartOpenocd(config.out, folder));
  EXPECT_NE(access(folder.file("path-ran").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenocdCfgPaths, testing::ValuesIn(kPathCases),
                         [](const testing::TestParamInfo<PathCase> &info) {
                           return std::string(info.param.label);
                         });

// --- what the command refuses -----------------------------------------------

struct RefusalCase {
  const char *label;
  std::vector<std::string> arguments; // after the command's name and the board
  const char *message;                // a part of what it prints on stderr
};

const RefusalCase kRefusals[] = {
    {"NoAdapter", {"openocd-cfg"}, "give --adapter FILE, --unix PATH or --port N"},
    {"PortBeyondTcp", {"openocd-cfg", "--port", "70000"}, "port 70000 is not a TCP port"},
    {"PortZero", {"openocd-cfg", "--port", "0"}, "port 0 is not a TCP port"},
    {"TclPortBeyondTcp",
     {"openocd-cfg", "--unix", "/tmp/b.sock", "--tcl-port", "70000"},
     "Tcl port 70000 is not a TCP port"},
    {"AdapterAndSocket",
     {"openocd-cfg", "--adapter", "a.cfg", "--unix", "/tmp/b.sock"},
     "excludes"},
    {"ServePortBeyondTcp", {"serve", "--port", "70000", "--openocd-cfg"}, "port 70000"},
    {"ServeServingBeyondTcp", {"serve", "--port", "70000"}, "port 70000"},
};

void PrintTo(const RefusalCase &refusal, std::ostream *out) { *out << refusal.label; }

class OpenocdCfgRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(OpenocdCfgRefusals, ExitWithUsage) {
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.insert(arguments.begin() + 1, ExampleBoard("warden.toml"));
  const HostRun refused = RunHost(arguments);
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_EQ(refused.out, "");
  EXPECT_CONTAINS(refused.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenocdCfgRefusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase> &info) {
                           return std::string(info.param.label);
                         });

} // namespace
} // namespace exporttest
