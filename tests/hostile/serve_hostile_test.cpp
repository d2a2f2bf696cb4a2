// `serve` against hostile clients: one that drops mid-scan (closing or
// resetting the connection), one that sends 10 MB of garbage, one that sends
// 'R' and never reads the answers, and two that connect at once. After each
// the server still serves the next client, with the board as the last
// client left it (checked against the same bytes run through the
// interpreter in this process), and its resident memory stays bounded.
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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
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
// The server's own memory: a 64 KiB read block and its answers, the board,
// the C++ runtime. Far less than this, however much a client sends.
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
  Reference() : file_(vboard::LoadBoardFile(kBoard)), board_(file_.hardware), pins_(board_) {}
  std::string take(const std::string &bytes) {
    std::string answers;
    pins_.take(bytes.data(), bytes.size(), answers);
    return answers;
  }

private:
  vboard::BoardFile file_;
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
