// The exports proven by tools nobody here wrote: OpenOCD plays each
// example's SVF against `serve`, sigrok decodes each example's VCD; and
// `serve` itself, driven by a tiny remote_bitbang client of the test's own.
#include "export_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace exporttest {
namespace {

using hosttest::ExampleBoard;
using hosttest::ExampleBoardNames;
using nlohmann::json;

// GTEST_SKIP returns from the function it is expanded in, so this belongs directly in a test body;
// in a helper it would leave only the helper.
#define SKIP_WITHOUT(program)                                                                      \
  if (!HaveProgram(program))                                                                       \
  GTEST_SKIP() << program << " is not installed (Debian package: " << program << ")"

// --- OpenOCD -----------------------------------------------------------------

class OpenocdTest : public testing::TestWithParam<std::string> {};

TEST_P(OpenocdTest, PlaysTheSvfOfTheRunAgainstServeWithoutErrors) {
  SKIP_WITHOUT("openocd");
  TempFolder folder;
  const Exports exports = RunExports(GetParam(), folder);
  ASSERT_LE(exports.run.exitCode, 1) << exports.run.err;
  const std::string socket = folder.file("board.sock");
  ServeProcess server(ExampleBoard(GetParam()), {"--unix", socket}, folder);
  // The server must be listening before OpenOCD starts, since OpenOCD connects to the socket as it
  // starts up.
  ASSERT_TRUE(server.serving()) << server.output();
  const ShellResult played = PlaySvf(socket, exports.svf);
  EXPECT_EQ(played.exitCode, 0) << played.output;
  EXPECT_CONTAINS(played.output, "with 0 errors");
  // A chain longer than the declared TAPs only warns.
  EXPECT_EQ(played.output.find("AUTO"), std::string::npos) << played.output;
  // OpenOCD says 'Q' when it shuts down: the server ends by itself.
  EXPECT_EQ(server.waitExit(), 0) << server.output();
}

INSTANTIATE_TEST_SUITE_P(Examples, OpenocdTest, testing::ValuesIn(ExampleBoardNames()),
                         ExampleTestName);

// One TDO bit of a checked scan flipped: OpenOCD must fail at that line.
TEST(OpenocdFlippedTdo, FailsAtTheFlippedLine) {
  SKIP_WITHOUT("openocd");
  TempFolder folder;
  const Exports exports = RunExports("linkmux_r.toml", folder);
  ASSERT_EQ(exports.run.exitCode, 0) << exports.run.err;
  std::string svf = ReadText(exports.svf);
  int flippedLine = 0;
  // Takes the first scan that checks bit 0. The mask string has its highest bit first, so back()
  // is bit 0; flipping a bit outside the mask would go unnoticed by OpenOCD.
  for (const SvfScan &scan : ReadSvfScans(svf))
    if (!scan.tdo.empty() && scan.mask.back() == '1') {
      flippedLine = scan.line;
      break;
    }
  ASSERT_GT(flippedLine, 0);
  std::istringstream in(svf);
  std::string line, edited;
  // Lines are counted from 1, as SvfScan::line must count them too. Each line is written back one
  // for one, so the number OpenOCD reports still fits the edited file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (number == flippedLine) {
      const std::size_t at = line.find("TDO (");
      const std::size_t digit = line.find(')', at) - 1; // the digit holding bit 0
      // XOR with 1 changes bit 0 alone: TDO (4A) has A = 10 as its last digit, 10 ^ 1 = 11, and
      // the line becomes TDO (4B).
      const int value = std::stoi(line.substr(digit, 1), nullptr, 16) ^ 1;
      line[digit] = "0123456789ABCDEF"[value];
    }
    edited += line + "\n";
  }
  WriteText(exports.svf, edited);
  const std::string socket = folder.file("board.sock");
  ServeProcess server(ExampleBoard("linkmux_r.toml"), {"--unix", socket}, folder);
  ASSERT_TRUE(server.serving()) << server.output();
  const ShellResult played = PlaySvf(socket, exports.svf);
  EXPECT_NE(played.exitCode, 0) << played.output;
  EXPECT_EQ(played.output.find("with 0 errors"), std::string::npos) << played.output;
  EXPECT_CONTAINS(played.output, "line " + std::to_string(flippedLine));
  // Stopped by a signal, so the test does not depend on how OpenOCD takes its leave after a failed
  // check.
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// --- sigrok ------------------------------------------------------------------

struct Decoded {
  bool ir = false;
  std::string tdi, tdo;
};

// "jtag-1: IR TDI: 000111 (0x7), 6 bits" and its TDO line; 0-bit scans (a
// Capture-to-Update pass without a shift, as a move to a pause makes) are
// not scans of the SVF.
std::vector<Decoded> DecodeVcd(const std::string &vcdPath) {
  const ShellResult decoded =
      Shell("sigrok-cli -l 1 -I vcd:compress=64 -i " + Quote(vcdPath) +
            " -P jtag:tck=tck:tms=tms:tdi=tdi:tdo=tdo -A jtag=bitstring-tdi:bitstring-tdo");
  // The whole line must match, so other output of sigrok-cli is skipped. The groups are the
  // register, the direction, the bits and their count.
  static const std::regex kLine(
      R"(^jtag-1: (IR|DR) (TDI|TDO): ([01]*) \(0x[0-9a-f]+\), (\d+) bits$)");
  std::vector<Decoded> scans;
  std::istringstream in(decoded.output);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine) || match[4] == "0") continue;
    // A TDI line opens a scan and the TDO line after it completes that scan, so the pairing rests
    // on sigrok printing TDI first. A 0-bit scan loses both of its lines above, which keeps its
    // TDO from landing on the scan before.
    if (match[2] == "TDI") {
      scans.push_back({match[1] == "IR", match[3], ""});
    } else if (!scans.empty()) {
      scans.back().tdo = match[3];
    }
  }
  return scans;
}

class SigrokTest : public testing::TestWithParam<std::string> {};

TEST_P(SigrokTest, DecodesTheScansOfTheSvfInOrder) {
  SKIP_WITHOUT("sigrok-cli");
  TempFolder folder;
  const Exports exports = RunExports(GetParam(), folder);
  ASSERT_LE(exports.run.exitCode, 1) << exports.run.err;
  const std::vector<SvfScan> svf = ReadSvfScans(ReadText(exports.svf));
  const std::vector<Decoded> decoded = DecodeVcd(exports.vcd);
  ASSERT_FALSE(svf.empty());
  // The loop pairs the scans by index, so a differing count has to end the test here.
  ASSERT_EQ(decoded.size(), svf.size());
  for (std::size_t index = 0; index < svf.size(); ++index) {
    SCOPED_TRACE("SVF line " + std::to_string(svf[index].line));
    EXPECT_EQ(decoded[index].ir, svf[index].ir);
    // Compared over the full chain, with the header and trailer bits that the SVF sets apart from
    // the scan's own data.
    ASSERT_EQ(decoded[index].tdi, svf[index].chainTdi);
    if (svf[index].tdo.empty()) continue;
    // The scan's own bits sit after the header's, counted from the right.
    const std::string &chainTdo = decoded[index].tdo;
    const std::size_t length = svf[index].tdo.size();
    // With 10 chain bits, a header of 2 and a scan of 6, this starts at 10 - 2 - 6 = 2 and takes 6
    // characters: the trailer's 2 stay out on the left, the header's 2 on the right.
    const std::string own = chainTdo.substr(chainTdo.size() - svf[index].header - length, length);
    for (std::size_t bit = 0; bit < length; ++bit)
      if (svf[index].mask[bit] == '1') {
        // Bits outside the mask are free to differ. The index counts from the left, so bit 0 in
        // the message is the scan's highest bit.
        EXPECT_EQ(own[bit], svf[index].tdo[bit]) << "bit " << bit;
      }
  }
}

// Idle stretches cut to one clock (--vcd-idle-max) leave every scan as it
// was, and sigrok reads the marks and comments of the cut VCD to its end.
TEST_P(SigrokTest, DecodesTheSameScansWithIdleStretchesCut) {
  SKIP_WITHOUT("sigrok-cli");
  if (GetParam() == "never-ready.toml")
    GTEST_SKIP() << "its poll runs against the clock: two runs make different numbers of tries";
  // One folder for each run, so that the second run's files do not replace the first's.
  TempFolder whole, cut;
  const Exports plain = RunExports(GetParam(), whole);
  const Exports shortened = RunExports(GetParam(), cut, {"--vcd-idle-max", "1"});
  ASSERT_EQ(shortened.run.exitCode, plain.run.exitCode) << shortened.run.err;
  const std::vector<Decoded> expected = DecodeVcd(plain.vcd);
  const std::vector<Decoded> decoded = DecodeVcd(shortened.vcd);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(decoded.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE("scan " + std::to_string(index));
    EXPECT_EQ(decoded[index].ir, expected[index].ir);
    EXPECT_EQ(decoded[index].tdi, expected[index].tdi);
    EXPECT_EQ(decoded[index].tdo, expected[index].tdo);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, SigrokTest, testing::ValuesIn(ExampleBoardNames()),
                         ExampleTestName);

// --- serve with a client of the test's own ------------------------------------

// remote_bitbang by hand: each cycle TCK low with TMS/TDI, optionally 'R',
// then TCK high; the answers are read once the block is sent.
class TinyClient {
public:
  explicit TinyClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~TinyClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  // Only queues; exchange() sends. The digit is '0' + 4*TCK + 2*TMS + TDI, so TMS 1 with TDI 0
  // gives "26", or "2R6" with a read. The 'R' stands before the rising edge because that edge may
  // move the TAP on and change TDO.
  void clock(bool tms, bool tdi, bool read = false) {
    const char pins = static_cast<char>('0' + (tms ? 2 : 0) + (tdi ? 1 : 0));
    bytes_ += pins;
    if (read) {
      bytes_ += 'R';
      ++reads_;
    }
    bytes_ += static_cast<char>(pins + 4);
  }
  // Steps the TAP along a list of TMS values with TDI low and no reads, which is all a walk
  // between states needs.
  void clocks(std::initializer_list<int> tms) {
    for (int bit : tms)
      clock(bit != 0, false);
  }
  // Sends what is queued; answers the TDO bits read, in order.
  std::string exchange() {
    ::send(fd_, bytes_.data(), bytes_.size(), 0);
    bytes_.clear();
    std::string answers;
    char buffer[4096];
    // TCP may deliver the answers in pieces, so this reads on until there is one for each queued
    // 'R'. A closed or failing connection ends it early, and the short result then shows up in the
    // caller's comparison.
    while (answers.size() < reads_) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answers.append(buffer, static_cast<std::size_t>(got));
    }
    reads_ = 0;
    return answers;
  }
  // Goes past the queue, so clocks still queued must be sent with exchange() first.
  void send(const std::string &bytes) { ::send(fd_, bytes.data(), bytes.size(), 0); }

private:
  int fd_ = -1;
  bool connected_ = false;
  std::string bytes_;
  // The number of 'R's in bytes_, and so of the answers exchange() waits for.
  std::size_t reads_ = 0;
};

// The first character is bit 0, the order in which TDO bits arrive. Digits are filled up with
// zeros and leading zeros are kept: "10110" has bits 0, 2 and 3 set and gives "0x0D".
std::string BitsToHex(const std::string &lsbFirst) {
  std::string hex = "0x";
  const std::size_t digits = (lsbFirst.size() + 3) / 4;
  for (std::size_t digit = digits; digit-- > 0;) {
    int value = 0;
    for (int bit = 3; bit >= 0; --bit) {
      const std::size_t at = digit * 4 + static_cast<std::size_t>(bit);
      value = value * 2 + (at < lsbFirst.size() && lsbFirst[at] == '1' ? 1 : 0);
    }
    hex += "0123456789ABCDEF"[value];
  }
  return hex;
}

// The walks the scan service makes, from the jsonl of a run: every scan,
// move and idle delay again on serve's pins; the captures must agree.
TEST(ServeTest, ATinyClientGetsTheCapturesOfRun) {
  TempFolder folder;
  const std::string board = ExampleBoard("linkmux_r.toml");
  const hosttest::HostRun run = hosttest::RunJsonl(board, {"--step", "open r0"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ServeProcess server(board, {"--port", "0"}, folder);
  ASSERT_TRUE(server.serving()) << server.output();
  ASSERT_GT(server.port(), 0) << server.output();
  TinyClient client(server.port());
  ASSERT_TRUE(client.connected());

  // Where the client's own clocks have left the TAP. It has to be updated with each walk, as the
  // next one is chosen from it; it starts as Reset, the state a newly served board is taken to be
  // in.
  enum { Reset, Idle, PauseDr, PauseIr } state = Reset;
  // From Reset a single 0 reaches Run-Test/Idle; from a pause 1, 1, 0 goes through Exit2 and
  // Update. In Idle already, nothing is clocked.
  auto leaveToIdle = [&] {
    if (state == Reset) client.clocks({0});
    if (state == PauseDr || state == PauseIr) client.clocks({1, 1, 0});
    state = Idle;
  };
  // Must start in Run-Test/Idle. It passes Capture and goes straight to Exit1 and Pause without a
  // shift; IR needs one more 1 to get past Select-DR-Scan.
  auto walkToPause = [&](bool ir) {
    if (ir)
      client.clocks({1, 1, 0, 1, 0});
    else
      client.clocks({1, 0, 1, 0});
    state = ir ? PauseIr : PauseDr;
  };
  int compared = 0;
  for (const json &line : hosttest::ParseJsonl(run.out)) {
    const std::string type = line.at("type");
    if (type == "move") {
      leaveToIdle();
      const std::string end = line.at("end");
      if (end != "Run-Test/Idle") walkToPause(end == "Pause-IR");
    } else if (type == "idle_delay") {
      int delay = line.at("delay");
      // The clock that leaves Reset counts as the first of the delay: a delay of 5 is 1 clock into
      // Idle and 4 more there.
      if (state == Reset && delay > 0) {
        leaveToIdle();
        --delay;
      }
      for (int clock = 0; clock < delay; ++clock)
        client.clock(false, false);
    } else if (type == "scan") {
      ASSERT_EQ(line.at("repeat"), 1);
      const bool ir = line.at("register") == "IR";
      const std::uint32_t bits = line.at("bits");
      const std::string out = HexToBits(line.at("out").get<std::string>().substr(2), bits);
      leaveToIdle();
      client.clocks({1});
      if (ir) client.clocks({1});
      client.clocks({0, 0}); // Capture, then the capture clock to Shift
      // Shifts bit 0 first, while `out` has its highest bit first, hence the reversed index. The
      // last bit goes with TMS 1, since the clock that leaves Shift still shifts: of 6 bits, bit 5
      // sends out[0] and enters Exit1.
      for (std::uint32_t bit = 0; bit < bits; ++bit)
        client.clock(bit + 1 == bits, out[bits - 1 - bit] == '1', true);
      const std::string tdo = client.exchange();
      const std::string end = line.at("end");
      // From Exit1 a 0 enters the pause of the same register without an Update. Any other end goes
      // through Update to Idle first, and from there to the other register's pause if asked.
      const bool ownPause = end == (ir ? "Pause-IR" : "Pause-DR");
      if (ownPause) {
        client.clocks({0});
        state = ir ? PauseIr : PauseDr;
      } else {
        client.clocks({1, 0});
        state = Idle;
        if (end != "Run-Test/Idle") walkToPause(end == "Pause-IR");
      }
      if (line.contains("capture")) {
        EXPECT_EQ(BitsToHex(tdo), line.at("capture")) << line.dump();
        ++compared;
      }
    }
  }
  // Sends the moves and delays queued after the last scan, which no scan's exchange has carried.
  client.exchange();
  // Keeps the test from passing with nothing compared, as lines without a capture are skipped
  // above.
  EXPECT_GE(compared, 2);
  client.send("Q");
  EXPECT_EQ(server.waitExit(), 0);
  EXPECT_CONTAINS(server.output(), "quit by the client");
}

struct StopCase {
  const char *name;
  int signal;
};

class ServeStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(ServeStopTest, ExitsCleanlyAndRemovesItsSocket) {
  TempFolder folder;
  const std::string socket = folder.file("board.sock");
  ServeProcess server(ExampleBoard("linkmux_p.toml"), {"--unix", socket}, folder);
  ASSERT_TRUE(server.serving()) << server.output();
  // The socket has to exist now for its absence at the end to mean anything.
  EXPECT_EQ(access(socket.c_str(), F_OK), 0);
  EXPECT_EQ(server.stop(GetParam().signal), 0) << server.output();
  EXPECT_CONTAINS(server.output(), "stopped by a signal");
  EXPECT_NE(access(socket.c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServeStopTest,
                         testing::Values(StopCase{"SIGINT", SIGINT}, StopCase{"SIGTERM", SIGTERM}),
                         [](const testing::TestParamInfo<StopCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(ServeTest, TraceReportsTheClientsScansAndTheChain) {
  TempFolder folder;
  ServeProcess server(ExampleBoard("linkmux_p.toml"), {"--port", "0", "--trace"}, folder);
  ASSERT_TRUE(server.serving()) << server.output();
  TinyClient client(server.port());
  ASSERT_TRUE(client.connected());
  client.clocks({1, 1, 1, 1, 1, 0, 1, 1, 0, 0}); // reset, through Capture-IR to Shift-IR
  // Bit 0 goes first, so 0 and then 1 load 0b10; the second clock also leaves Shift-IR. The
  // captured 0x1 follows from JTAG's rule that an instruction register captures 01 in its two
  // lowest bits.
  client.clock(false, false, true);              // r0 takes 0b10
  client.clock(true, true, true);
  client.clocks({1, 0});
  // Waits for both TDO answers, so the server has worked through the scan's shifts before 'Q' is
  // sent.
  client.exchange();
  client.send("Q");
  EXPECT_EQ(server.waitExit(), 0);
  const std::string output = server.output();
  EXPECT_CONTAINS(output, "client connected");
  EXPECT_CONTAINS(output, "reset");
  EXPECT_CONTAINS(output, "IR 2 bits: in 0x2, out 0x1 (r0 0x2)");
}

TEST(ServeTest, PrintsAnOpenocdConfigurationForItsSocket) {
  const std::string board = ExampleBoard("warden.toml");
  const hosttest::HostRun unixConfig =
      hosttest::RunHost({"serve", board, "--unix", "/tmp/w.sock", "--openocd-cfg"});
  EXPECT_EQ(unixConfig.exitCode, 0) << unixConfig.err;
  EXPECT_CONTAINS(unixConfig.out, "adapter driver remote_bitbang\n");
  // For remote_bitbang, port 0 makes OpenOCD take the host as the path of a UNIX socket.
  EXPECT_CONTAINS(unixConfig.out, "remote_bitbang host {/tmp/w.sock}\nremote_bitbang port 0\n");
  EXPECT_MATCHES(unixConfig.out, "(jtag newtap \\w+ tap -irlen \\d+ -expected-id \\w+\n)+");
  const hosttest::HostRun portConfig =
      hosttest::RunHost({"serve", board, "--port", "4321", "--openocd-cfg"});
  EXPECT_CONTAINS(portConfig.out, "remote_bitbang host localhost\nremote_bitbang port 4321\n");
  // A free port chosen at start cannot be written down beforehand.
  const hosttest::HostRun anyPort =
      hosttest::RunHost({"serve", board, "--port", "0", "--openocd-cfg"});
  EXPECT_EQ(anyPort.exitCode, 2);
  const hosttest::HostRun noSocket = hosttest::RunHost({"serve", board});
  EXPECT_EQ(noSocket.exitCode, 2);
  EXPECT_CONTAINS(noSocket.err, "--unix PATH or --port N");
}

} // namespace
} // namespace exporttest
