// `serve` against hostile clients: one that drops mid-scan (closing or
// resetting the connection), one that sends 10 MB of garbage, one that sends
// 'R' and never reads the answers, and two that connect at once. After each
// the server still serves the next client, with the board as the last
// client left it (checked against the same bytes run through the
// interpreter in this process), and its resident memory stays bounded.
// Then `serve` as a local service: a second server on a live path, a file
// put at the path since, signals while a client reads no answer, the socket
// file's mode, a client idle past --idle-timeout, and a shift longer than a
// line of --trace.
#include "board/board_file.hpp"
#include "export_support.hpp"
#include "host_process.hpp"
#include "sim/simulator.hpp"
#include "tool/bitbang.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kBoard = hosttest::ExampleBoard("linkmux_r.toml");
constexpr std::size_t kGarbageBytes = 10 << 20;
// More than the kernel buffers of both ends hold: a server that stopped
// reading leaves some of it unsent.
constexpr std::size_t kUnreadBytes = 64 << 20;
// The server's own memory: an 8 MiB queue of the client's bytes and 64 KiB
// of answers, the board, the C++ runtime. Less than this, however much a
// client sends.
constexpr long kRssGrowthLimitKb = 32 << 10;
constexpr auto kSocketPatience = std::chrono::seconds(10);
constexpr auto kStuckAfter = std::chrono::milliseconds(300);

// A client socket whose every wait is bounded.
class Client {
public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  explicit Client(const std::string &unixPath) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", unixPath.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Client() { close(); }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  bool connected() const { return connected_; }

  // Sends everything, reading answers meanwhile when `read` is set; gives
  // up when nothing moves for a while. Answers the bytes sent.
  std::size_t send(const std::string &bytes, bool read) {
    std::size_t sent = 0;
    auto lastMove = Clock::now();
    while (sent < bytes.size() &&
           Clock::now() - lastMove < (read ? kSocketPatience : kStuckAfter)) {
      pollfd fds{fd_, static_cast<short>(POLLOUT | (read ? POLLIN : 0)), 0};
      if (::poll(&fds, 1, 50) <= 0) continue;
      if (read && (fds.revents & POLLIN) && drain() > 0) lastMove = Clock::now();
      if (fds.revents & POLLOUT) {
        const ssize_t n =
            ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent += static_cast<std::size_t>(n);
          lastMove = Clock::now();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          break;
        }
      }
    }
    return sent;
  }
  // Waits until `count` answers in all have come (or for a while at most).
  const std::string &answersUpTo(std::size_t count,
                                 std::chrono::milliseconds patience = kSocketPatience) {
    const auto until = Clock::now() + patience;
    while (answers_.size() < count && Clock::now() < until) {
      pollfd fds{fd_, POLLIN, 0};
      if (::poll(&fds, 1, 50) > 0 && drain() == 0) break;
    }
    return answers_;
  }
  const std::string &answers() const { return answers_; }
  // Closes with a reset (RST) instead of an orderly end.
  void reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  // Reads what has come; 0 at the end of the stream.
  std::size_t drain() {
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return n == 0 ? 0 : 1;
    answers_.append(buffer, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string answers_;
};

// remote_bitbang cycles: TCK low with TMS and TDI (and 'R' when read), then TCK high.
std::string Cycles(const std::vector<int> &tms, bool read, std::uint32_t tdiSeed = 0) {
  std::string bytes;
  for (std::size_t i = 0; i < tms.size(); ++i) {
    const int tdi = static_cast<int>((tdiSeed >> (i % 32)) & 1u);
    const char pins = static_cast<char>('0' + (tms[i] ? 2 : 0) + tdi);
    bytes += pins;
    if (read) bytes += tool::kBitbangRead;
    bytes += static_cast<char>(pins + tool::kBitbangTck);
  }
  return bytes;
}

// Reset, an instruction scan of 6 bits and a data scan of 40, every shifted bit read.
std::string Probe() {
  std::string bytes = Cycles({1, 1, 1, 1, 1, 0, 1, 1, 0, 0}, false);
  bytes += Cycles({0, 0, 0, 0, 0, 1}, true, 0x2);
  bytes += Cycles({1, 1, 0, 0}, false);
  std::vector<int> data(40, 0);
  data.back() = 1;
  bytes += Cycles(data, true, 0xA5A5F00Fu);
  return bytes + Cycles({1, 0}, false);
}

// The first half of the probe: reset, then into Shift-DR and 20 bits in.
std::string HalfScan() {
  std::string bytes = Cycles({1, 1, 1, 1, 1, 0, 1, 0, 0}, false);
  return bytes + Cycles(std::vector<int>(20, 0), true, 0x12345678u);
}

std::size_t Reads(const std::string &bytes) {
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), tool::kBitbangRead));
}

// The same board in this process: what a client gets for its bytes after
// every byte the earlier clients sent.
class Reference {
public:
  Reference() : file_(board::LoadBoardFile(kBoard)), board_(file_.hardware), pins_(board_) {}
  std::string take(const std::string &bytes) {
    std::string answers;
    pins_.take(bytes.data(), bytes.size(), answers);
    return answers;
  }

private:
  board::BoardFile file_;
  sim::Simulator board_;
  tool::BitbangBoard pins_;
};

class ServeHostileTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_GT(server.port(), 0) << server.output();
    baselineKb = server.residentKb();
    ASSERT_GT(baselineKb, 0);
  }

  // A well-behaved client after the hostile one: the probe's answers are
  // what the board as left gives, and the server is neither gone nor grown.
  void ExpectServesTheNextClient() {
    Client next(server.port());
    ASSERT_TRUE(next.connected());
    const std::string probe = Probe();
    ASSERT_EQ(next.send(probe, true), probe.size());
    EXPECT_EQ(next.answersUpTo(Reads(probe)), reference.take(probe));
    EXPECT_TRUE(server.running()) << server.output();
    ExpectBoundedMemory();
  }
  void ExpectBoundedMemory() {
    const long now = server.residentKb();
    EXPECT_LT(now - baselineKb, kRssGrowthLimitKb)
        << "resident " << now << " kB, at start " << baselineKb << " kB";
  }

  exporttest::TempFolder folder;
  exporttest::ServeProcess server{kBoard, {"--port", "0"}, folder};
  Reference reference;
  long baselineKb = 0;
};

struct DropCase {
  const char *name;
  bool resetConnection;
};

void PrintTo(const DropCase &c, std::ostream *os) { *os << c.name; }

class ServeDropTest : public ServeHostileTest, public testing::WithParamInterface<DropCase> {};

TEST_P(ServeDropTest, AClientThatDropsMidScanLeavesTheBoardWhereItWas) {
  {
    Client hostile(server.port());
    ASSERT_TRUE(hostile.connected());
    const std::string half = HalfScan();
    ASSERT_EQ(hostile.send(half, true), half.size());
    // Every bit of it taken before the drop, so the board's state is known.
    EXPECT_EQ(hostile.answersUpTo(Reads(half)), reference.take(half));
    if (GetParam().resetConnection)
      hostile.reset();
    else
      hostile.close();
  }
  ExpectServesTheNextClient();
}

INSTANTIATE_TEST_SUITE_P(Drops, ServeDropTest,
                         testing::Values(DropCase{"Close", false}, DropCase{"Reset", true}),
                         [](const testing::TestParamInfo<DropCase> &info) {
                           return std::string(info.param.name);
                         });

// Random bytes but 'Q' (which would end the server, as documented): pins,
// reads and bytes the protocol ignores, 10 MB of them, answers read meanwhile.
TEST_F(ServeHostileTest, TenMegabytesOfGarbageAreAnsweredOrIgnored) {
  std::mt19937 random(11);
  std::string garbage(kGarbageBytes, '\0');
  for (char &byte : garbage) {
    do
      byte = static_cast<char>(random() & 0xFF);
    while (byte == tool::kBitbangQuit);
  }
  const std::string expected = reference.take(garbage);
  Client hostile(server.port());
  ASSERT_TRUE(hostile.connected());
  ASSERT_EQ(hostile.send(garbage, true), garbage.size());
  EXPECT_EQ(hostile.answersUpTo(expected.size()).size(), expected.size());
  EXPECT_TRUE(hostile.answers() == expected) << "the answers differ from the board's";
  ExpectBoundedMemory();
  hostile.close();
  ExpectServesTheNextClient();
}

// The server blocks on its answers once the client's socket is full; it
// neither buffers them without bound nor stays stuck once the client goes.
TEST_F(ServeHostileTest, AClientThatNeverReadsItsAnswersIsLetGo) {
  {
    Client hostile(server.port());
    ASSERT_TRUE(hostile.connected());
    const std::string reads(kUnreadBytes, tool::kBitbangRead);
    const std::size_t sent = hostile.send(reads, false);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, reads.size()) << "the server took every byte with no answer read";
    ExpectBoundedMemory();
    hostile.close();
  }
  ExpectServesTheNextClient();
}

// One client at a time: the second waits, unanswered, until the first goes,
// then is served on the board as the first left it.
TEST_F(ServeHostileTest, TwoClientsAtOnceAreServedOneAfterTheOther) {
  Client first(server.port());
  Client second(server.port());
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(second.connected());
  const std::string probe = Probe();
  ASSERT_EQ(second.send(probe, false), probe.size());
  ASSERT_EQ(first.send(probe, true), probe.size());
  EXPECT_EQ(first.answersUpTo(Reads(probe)), reference.take(probe));
  EXPECT_EQ(second.answersUpTo(1, std::chrono::milliseconds(200)), "")
      << "the second client was answered while the first was served";
  first.close();
  EXPECT_EQ(second.answersUpTo(Reads(probe)), reference.take(probe));
  const std::string quit(1, tool::kBitbangQuit);
  ASSERT_EQ(second.send(quit, false), 1u);
  EXPECT_EQ(server.waitExit(), 0) << server.output();
  EXPECT_NE(server.output().find("quit by the client"), std::string::npos) << server.output();
}

} // namespace

// --- serve as a local service: its socket file, signals, modes, its one slot -----

constexpr mode_t kPermissionBits = 0777;
// A umask that leaves a new file open to every local user.
constexpr mode_t kOpenUmask = 022;
constexpr auto kTracePatience = std::chrono::seconds(10);

// Sends the probe on `client`; its answers must be what the board as left gives.
void ExpectProbeAnswered(Client &client, Reference &reference) {
  const std::string probe = Probe();
  ASSERT_EQ(client.send(probe, true), probe.size());
  EXPECT_EQ(client.answersUpTo(Reads(probe)), reference.take(probe));
}

// Fills the server with reads whose answers are never read, until it stops taking more.
void FloodWithUnreadReads(Client &client) {
  const std::string reads(kUnreadBytes, tool::kBitbangRead);
  EXPECT_LT(client.send(reads, false), reads.size())
      << "the server took every byte with no answer read";
}

TEST(ServeUnixPathTest, ASecondServerOnALivePathIsRefusedAndTheFirstServesOn) {
  exporttest::TempFolder folder;
  const std::string socket = folder.file("board.sock");
  exporttest::ServeProcess first(kBoard, {"--unix", socket}, folder);
  ASSERT_TRUE(first.serving()) << first.output();
  exporttest::ServeProcess second(kBoard, {"--unix", socket}, folder);
  EXPECT_EQ(second.waitExit(), 2) << second.output();
  EXPECT_CONTAINS(second.output(), "another server is listening on unix socket " + socket);
  Reference reference;
  Client client(socket);
  ASSERT_TRUE(client.connected()) << "the first server lost its path";
  ExpectProbeAnswered(client, reference);
  EXPECT_TRUE(first.running()) << first.output();
}

struct ReplacementCase {
  const char *name;
  bool socket; // a socket of someone else's, else a regular file
};

void PrintTo(const ReplacementCase &c, std::ostream *os) { *os << c.name; }

class ServeReplacedPathTest : public testing::TestWithParam<ReplacementCase> {};

// The server's socket file removed and something else put there: the server
// leaves it when it ends.
TEST_P(ServeReplacedPathTest, WhatWasPutAtThePathSinceStaysWhenTheServerEnds) {
  exporttest::TempFolder folder;
  const std::string path = folder.file("board.sock");
  exporttest::ServeProcess server(kBoard, {"--unix", path}, folder);
  ASSERT_TRUE(server.serving()) << server.output();
  ASSERT_EQ(::unlink(path.c_str()), 0);
  const std::string text = "not the server's\n";
  const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (GetParam().socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  } else {
    exporttest::WriteText(path, text);
  }
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.output();
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0) << "the server removed what was put at its path";
  if (GetParam().socket)
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
  else
    EXPECT_EQ(exporttest::ReadText(path), text);
  ::close(other);
}

INSTANTIATE_TEST_SUITE_P(Replacements, ServeReplacedPathTest,
                         testing::Values(ReplacementCase{"RegularFile", false},
                                         ReplacementCase{"OtherSocket", true}),
                         [](const testing::TestParamInfo<ReplacementCase> &info) {
                           return std::string(info.param.name);
                         });

struct SignalCase {
  const char *name;
  int signal;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class ServeSignalTest : public testing::TestWithParam<SignalCase> {};

// The server blocked on answers its client does not read still ends on the
// signal, within the few seconds ServeProcess::stop waits, and removes its socket.
TEST_P(ServeSignalTest, EndsWhileItsClientReadsNoAnswer) {
  exporttest::TempFolder folder;
  const std::string socket = folder.file("board.sock");
  exporttest::ServeProcess server(kBoard, {"--unix", socket}, folder);
  ASSERT_TRUE(server.serving()) << server.output();
  Client hostile(socket);
  ASSERT_TRUE(hostile.connected());
  FloodWithUnreadReads(hostile);
  EXPECT_EQ(server.stop(GetParam().signal), 0) << server.output();
  EXPECT_NE(server.output().find("stopped by a signal"), std::string::npos) << server.output();
  EXPECT_NE(::access(socket.c_str(), F_OK), 0) << "the socket file stayed";
}

INSTANTIATE_TEST_SUITE_P(Signals, ServeSignalTest,
                         testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                         SignalCase{"SIGINT", SIGINT},
                                         SignalCase{"SIGHUP", SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase> &info) {
                           return std::string(info.param.name);
                         });

struct ModeCase {
  const char *name;
  std::vector<std::string> arguments;
  mode_t mode;
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class ServeSocketModeTest : public testing::TestWithParam<ModeCase> {};

// Whatever the umask, the socket file lets in whom the mode says: the owner
// alone unless widened.
TEST_P(ServeSocketModeTest, TheSocketFileHasTheModeAsked) {
  exporttest::TempFolder folder;
  const std::string socket = folder.file("board.sock");
  std::vector<std::string> arguments{"--unix", socket};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const mode_t saved = ::umask(kOpenUmask);
  exporttest::ServeProcess server(kBoard, arguments, folder);
  ::umask(saved);
  ASSERT_TRUE(server.serving()) << server.output();
  struct stat info {};
  ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & kPermissionBits, GetParam().mode)
      << std::oct << "mode 0" << (info.st_mode & kPermissionBits);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ServeSocketModeTest,
    testing::Values(ModeCase{"OwnerAloneByDefault", {}, 0600},
                    ModeCase{"GroupWhenAsked", {"--socket-mode", "0660"}, 0660}),
    [](const testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

class ServeSocketModeRefusedTest : public testing::TestWithParam<std::string> {};

TEST_P(ServeSocketModeRefusedTest, AModeThatIsNoPermissionModeIsRefused) {
  exporttest::TempFolder folder;
  const hosttest::HostRun run = hosttest::RunHost(
      {"serve", kBoard, "--unix", folder.file("board.sock"), "--socket-mode", GetParam()});
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_NE(run.err.find("--socket-mode " + GetParam() + " is no octal permission mode"),
            std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, ServeSocketModeRefusedTest,
                         testing::Values("0999", "1777", "rw-------", ""),
                         [](const testing::TestParamInfo<std::string> &info) {
                           std::string name = "Mode_" + info.param;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

struct IdleCase {
  const char *name;
  bool floods; // sends reads and never reads the answers, else sends nothing
};

void PrintTo(const IdleCase &c, std::ostream *os) { *os << c.name; }

class ServeIdleTest : public testing::TestWithParam<IdleCase> {};

// The one slot: a client that stops sending or reading is closed after the
// idle timeout, and the client waiting behind it is served.
TEST_P(ServeIdleTest, AnIdleClientIsClosedAndTheNextOneServed) {
  exporttest::TempFolder folder;
  exporttest::ServeProcess server(kBoard, {"--port", "0", "--idle-timeout", "1"}, folder);
  ASSERT_GT(server.port(), 0) << server.output();
  Client idle(server.port());
  ASSERT_TRUE(idle.connected());
  if (GetParam().floods) FloodWithUnreadReads(idle);
  Reference reference;
  Client next(server.port());
  ASSERT_TRUE(next.connected());
  ExpectProbeAnswered(next, reference);
  EXPECT_NE(server.output().find("client closed after 1 s without traffic"), std::string::npos)
      << server.output();
}

INSTANTIATE_TEST_SUITE_P(Clients, ServeIdleTest,
                         testing::Values(IdleCase{"SendsNothing", false},
                                         IdleCase{"ReadsNoAnswer", true}),
                         [](const testing::TestParamInfo<IdleCase> &info) {
                           return std::string(info.param.name);
                         });

// --- --trace of a shift far longer than a line --------------------------------

constexpr std::size_t kTracePieceBits = 1 << 16;

// Bits, first shifted first, as the trace prints them: hex, most significant first.
std::string HexOf(const std::string &bits) {
  std::string hex = "0x";
  for (std::size_t digit = (bits.size() + 3) / 4; digit-- > 0;) {
    int value = 0;
    for (std::size_t bit = 4; bit-- > 0;) {
      const std::size_t at = digit * 4 + bit;
      value = value * 2 + (at < bits.size() && bits[at] == '1' ? 1 : 0);
    }
    hex += "0123456789ABCDEF"[value];
  }
  return hex;
}

// Shift-DR cycles with these TDI bits, the last with TMS 1 when `last`.
std::string ShiftCycles(const std::string &bits, bool last) {
  std::string bytes;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    const bool tms = last && i + 1 == bits.size();
    const char pins = static_cast<char>('0' + (tms ? 2 : 0) + (bits[i] == '1' ? 1 : 0));
    bytes += pins;
    bytes += static_cast<char>(pins + tool::kBitbangTck);
  }
  return bytes;
}

// The trace holds a piece of a shift, not the shift: the pieces show while
// the shift still runs, each in a line of its own, and say every bit in.
TEST(ServeTraceTest, ALongShiftIsPrintedInPiecesWhileItRuns) {
  constexpr std::size_t kPieces = 4;
  constexpr std::size_t kShiftBits = (kPieces - 1) * kTracePieceBits + 100;
  exporttest::TempFolder folder;
  exporttest::ServeProcess server(kBoard, {"--port", "0", "--trace"}, folder);
  ASSERT_GT(server.port(), 0) << server.output();
  Client client(server.port());
  ASSERT_TRUE(client.connected());
  std::mt19937 random(17);
  std::string bits(kShiftBits, '0');
  for (char &bit : bits)
    bit = random() & 1 ? '1' : '0';

  const std::string toShift = Cycles({1, 1, 1, 1, 1, 0, 1, 0, 0}, false);
  const std::string allButLast = toShift + ShiftCycles(bits.substr(0, kShiftBits - 1), false);
  ASSERT_EQ(client.send(allButLast, true), allButLast.size());
  auto piece = [](std::size_t index) {
    const std::size_t first = index * kTracePieceBits;
    return "DR bits " + std::to_string(first) + ".." + std::to_string(first + kTracePieceBits - 1) +
           ": in ";
  };
  const auto until = Clock::now() + kTracePatience;
  while (server.output().find(piece(kPieces - 2)) == std::string::npos && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(server.output().find(piece(kPieces - 2)), std::string::npos)
      << "no piece printed while the shift runs";

  const std::string end = ShiftCycles(bits.substr(kShiftBits - 1), true) + Cycles({1, 0}, false) +
                          std::string(1, tool::kBitbangRead);
  ASSERT_EQ(client.send(end, true), end.size());
  ASSERT_EQ(client.answersUpTo(1).size(), 1u);
  const std::string output = server.output();
  for (std::size_t index = 0; index < kPieces; ++index) {
    const std::size_t first = index * kTracePieceBits;
    const std::string part = bits.substr(first, kTracePieceBits);
    const std::string line = "DR bits " + std::to_string(first) + ".." +
                             std::to_string(first + part.size() - 1) + ": in " + HexOf(part) +
                             ", out 0x";
    EXPECT_NE(output.find(line), std::string::npos) << "piece " << index;
  }
  EXPECT_NE(output.find("DR " + std::to_string(kShiftBits) + " bits, in the " +
                        std::to_string(kPieces) + " pieces above\n"),
            std::string::npos);
  std::istringstream lines(output);
  std::size_t longest = 0;
  for (std::string line; std::getline(lines, line);)
    longest = std::max(longest, line.size());
  // A piece's line: a hex digit for every four bits in and out, and the words around them.
  EXPECT_LE(longest, kTracePieceBits / 2 + 100);
}
