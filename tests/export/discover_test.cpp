// `discover`: a real OpenOCD, started with no TAPs declared, probes the chain
// of a board that `serve` plays, and the skeleton board file written from
// what it found carries that board's primary chain and loads as it stands;
// an OpenOCD that is absent, not initialised or answers something else ends
// the command with exit 2 and a message naming OpenOCD.
#include "openocd_support.hpp"

#include "board/board_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace exporttest {
namespace {

using hosttest::HostRun;
using hosttest::RunHost;

#define SKIP_WITHOUT(program)                                                                      \
  if (!HaveProgram(program))                                                                       \
  GTEST_SKIP() << program << " is not installed (Debian package: " << program << ")"

std::vector<std::string> RemoteBitbang(const std::string &socket) {
  return {"adapter driver remote_bitbang", "remote_bitbang host " + socket, "remote_bitbang port 0",
          "adapter speed 10000"};
}

// OpenOCD on the configuration lines alone, its Tcl server on a free port.
OpenocdStart OnLines(std::vector<std::string> lines) {
  OpenocdStart start;
  start.lines = std::move(lines);
  return start;
}

HostRun Discover(const std::string &address, const std::string &output) {
  return RunHost({"discover", "--openocd", address, "-o", output});
}

HostRun Check(const std::string &board) {
  return RunHost({"check", board, "--lib", PYRTESSEL_LIBRARY});
}

// The primary chain's TAPs, TDI side first.
std::vector<sim::TapSpec> PrimaryChain(const std::string &board) {
  const sim::BoardSpec hardware = board::LoadBoardFile(board).hardware;
  std::vector<sim::TapSpec> chain;
  for (std::size_t index : hardware.primaryChain)
    chain.push_back(hardware.taps[index]);
  return chain;
}

// The skeleton with the given families in place of its own, device by device.
std::string WithFamilies(const std::string &skeleton, const std::vector<sim::TapSpec> &taps) {
  std::istringstream in(skeleton);
  std::string out;
  std::size_t next = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("family = ", 0) == 0 && next < taps.size())
      line = "family = \"" + taps[next++].family + "\"";
    out += line + "\n";
  }
  return out;
}

// --- boards served ------------------------------------------------------------

// Two TAPs on the primary chain: a plain device with an IDCODE on the TDI
// side, and a router whose subpath holds a third TAP that OpenOCD, probing
// after reset, does not see.
const char *const kCpuAndRouter = R"([board]
name = "cpu-and-router"

[settings]
"ORBEX.ECOM_DRVR" = "C:\\drivers\\ecom.dll"
"ORBEX.ECOM_PORT" = 1

[[device]]
name = "cpu"
family = "cortex"
ir_length = 5
idcode = 0x4BA00477

[[device]]
name = "t0"
family = "linkmux_t"

[[device]]
name = "dsp"
family = "dsp"
ir_length = 7
idcode = 0x0B7B302F

[[subpath]]
name = "p1"
router = "t0"
devices = ["dsp"]
"SUBPATH.ADDRESS" = 1
)";

struct ServedBoard {
  const char *label;
  const char *example;               // an example board's file name, or
  const char *text;                  // a board of the test's own
  std::vector<std::string> proposed; // the family the skeleton gives each TAP, TDI side first
};

const ServedBoard kServedBoards[] = {
    // One 6-bit router: four families have that length, none is proposed.
    {"LinkmuxR", "linkmux_r.toml", nullptr, {"unknown"}},
    // One 2-bit router: three families have that length.
    {"LinkmuxP", "linkmux_p.toml", nullptr, {"unknown"}},
    // No router family has 5 bits; only linkmux_t has 4.
    {"CpuAndLinkmuxT", nullptr, kCpuAndRouter, {"unknown", "linkmux_t"}},
};

void PrintTo(const ServedBoard &served, std::ostream *out) { *out << served.label; }

class DiscoverServed : public testing::TestWithParam<ServedBoard> {};

TEST_P(DiscoverServed, WritesThePrimaryChainAsABoardFileTheLoaderTakes) {
  SKIP_WITHOUT("openocd");
  const ServedBoard &served = GetParam();
  TempFolder folder;
  std::optional<hosttest::TempBoard> own;
  if (served.text) own.emplace("served.toml", served.text);
  const std::string board = own ? own->path() : hosttest::ExampleBoard(served.example);
  const std::string socket = folder.file("board.sock");
  ServeProcess server(board, {"--unix", socket}, folder);
  ASSERT_TRUE(server.serving()) << server.output();
  OpenocdProcess openocd(OnLines(RemoteBitbang(socket)), folder);
  ASSERT_TRUE(openocd.answering()) << openocd.log();

  const std::string found = folder.file("found.toml");
  const HostRun discovered = Discover(openocd.address(), found);
  ASSERT_EQ(discovered.exitCode, 0) << discovered.err << openocd.log();

  const std::vector<sim::TapSpec> expected = PrimaryChain(board);
  const std::vector<sim::TapSpec> chain = PrimaryChain(found);
  ASSERT_EQ(chain.size(), expected.size()) << ReadText(found);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    SCOPED_TRACE("TAP " + std::to_string(i) + " from TDI: " + expected[i].name);
    EXPECT_EQ(chain[i].irLength, expected[i].irLength);
    EXPECT_EQ(chain[i].idcode, expected[i].idcode);
    EXPECT_EQ(chain[i].family, served.proposed[i]);
  }
  const HostRun asItStands = Check(found);
  EXPECT_EQ(asItStands.exitCode, 0) << asItStands.out << asItStands.err;

  const std::string filledIn = folder.file("filled-in.toml");
  WriteText(filledIn, WithFamilies(ReadText(found), expected));
  const HostRun checked = Check(filledIn);
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err << ReadText(filledIn);
}

INSTANTIATE_TEST_SUITE_P(Boards, DiscoverServed, testing::ValuesIn(kServedBoards),
                         [](const testing::TestParamInfo<ServedBoard> &info) {
                           return std::string(info.param.label);
                         });

TEST(DiscoverOutput, AFileThatCannotBeWrittenIsExit2WithTheReason) {
  SKIP_WITHOUT("openocd");
  TempFolder folder;
  hosttest::TempBoard board("served.toml", kCpuAndRouter);
  const std::string socket = folder.file("board.sock");
  ServeProcess server(board.path(), {"--unix", socket}, folder);
  ASSERT_TRUE(server.serving()) << server.output();
  OpenocdProcess openocd(OnLines(RemoteBitbang(socket)), folder);
  ASSERT_TRUE(openocd.answering()) << openocd.log();

  const HostRun refused = Discover(openocd.address(), folder.file("no-such-folder/found.toml"));
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_CONTAINS(refused.err, "cannot write");
  EXPECT_CONTAINS(refused.err, "No such file or directory");
}

// --- OpenOCD that has nothing to tell ---------------------------------------------

TEST(DiscoverRefusals, NothingListeningIsExit2WithinSecondsNamingOpenocd) {
  TempFolder folder;
  const auto started = std::chrono::steady_clock::now();
  const HostRun refused =
      Discover("127.0.0.1:" + std::to_string(FreeTcpPort()), folder.file("found.toml"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_CONTAINS(refused.err, "OpenOCD");
  EXPECT_NE(::access(folder.file("found.toml").c_str(), F_OK), 0);
}

struct SilentOpenocd {
  const char *label;
  bool adapter;                   // remote_bitbang on a socket nobody serves
  std::vector<std::string> lines; // after the adapter's
  const char *message;            // a part of what discover says
};

const SilentOpenocd kSilentOpenocds[] = {
    // Without an adapter OpenOCD has no scan_chain command.
    {"NoAdapter", false, {"noinit"}, "answered an error"},
    // Not initialised: it has probed nothing.
    {"NotInitialised", true, {"noinit"}, "found no TAPs"},
    {"AnswerIsNoTable",
     false,
     {"noinit", "proc scan_chain {} {return {no table here}}"},
     "not its TAP table"},
    {"RowUnreadable",
     false,
     {"noinit", "proc scan_chain {} {return \"   TapName Enabled IdCode\\n 0 auto0.tap Y 0xZZ\"}"},
     "not a row of its TAP table"},
};

void PrintTo(const SilentOpenocd &silent, std::ostream *out) { *out << silent.label; }

class DiscoverSilent : public testing::TestWithParam<SilentOpenocd> {};

TEST_P(DiscoverSilent, IsExit2NamingOpenocdAndWritesNothing) {
  SKIP_WITHOUT("openocd");
  const SilentOpenocd &silent = GetParam();
  TempFolder folder;
  std::vector<std::string> lines =
      silent.adapter ? RemoteBitbang(folder.file("nobody.sock")) : std::vector<std::string>{};
  lines.insert(lines.end(), silent.lines.begin(), silent.lines.end());
  OpenocdProcess openocd(OnLines(lines), folder);
  ASSERT_TRUE(openocd.answering()) << openocd.log();

  const HostRun refused = Discover(openocd.address(), folder.file("found.toml"));
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_CONTAINS(refused.err, "OpenOCD at " + openocd.address());
  EXPECT_CONTAINS(refused.err, silent.message);
  EXPECT_NE(::access(folder.file("found.toml").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoverSilent, testing::ValuesIn(kSilentOpenocds),
                         [](const testing::TestParamInfo<SilentOpenocd> &info) {
                           return std::string(info.param.label);
                         });

} // namespace
} // namespace exporttest
