// TCK cycles per second through pyrtessel-host's remote_bitbang server: a
// server thread over a UNIX socket or TCP on loopback, and a local client
// sending what OpenOCD sends for data scans: per cycle TCK low with TMS and
// TDI, then TCK high; with 'R' before every rising edge (checked scans) or
// without (write-only stretches such as RUNTEST). The client sends a block,
// then reads its answers, as OpenOCD's buffered remote_bitbang does.
#include "tool/bitbang.hpp"

#include "sim/simulator.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr std::uint32_t kScanBits = 64; // a data scan through the chain
constexpr int kScansPerBlock = 64;      // about 4,400 cycles a block

// A linkmux_r router between two plain devices with IDCODE.
sim::BoardSpec SmallBoard() {
  sim::BoardSpec spec;
  spec.name = "bench";
  const char *families[] = {"", "linkmux_r", ""};
  for (std::uint32_t index = 0; index < 3; ++index) {
    sim::TapSpec tap;
    tap.name = "t" + std::to_string(index);
    tap.family = families[index];
    tap.deviceIndex = index;
    if (index != 1) tap.idcode = 0x10000001u + index;
    spec.taps.push_back(tap);
    spec.primaryChain.push_back(index);
  }
  return spec;
}

// One block of data scans from Run-Test/Idle and back; `read`: 'R' on
// every shifted bit, else one at the end. Answers the cycles in the block.
std::uint64_t ScanBlock(bool read, std::string &bytes, std::size_t &reads) {
  std::uint64_t cycles = 0;
  auto clock = [&](bool tms, bool tdi, bool sample) {
    const char pins = static_cast<char>(tool::kBitbangPinsFirst + (tms ? tool::kBitbangTms : 0) +
                                        (tdi ? tool::kBitbangTdi : 0));
    bytes += pins;
    if (sample) {
      bytes += tool::kBitbangRead;
      ++reads;
    }
    bytes += static_cast<char>(pins + tool::kBitbangTck);
    ++cycles;
  };
  for (int scan = 0; scan < kScansPerBlock; ++scan) {
    clock(true, false, false);  // Select-DR-Scan
    clock(false, false, false); // Capture-DR
    clock(false, false, false); // to Shift-DR
    for (std::uint32_t bit = 0; bit < kScanBits; ++bit)
      clock(bit + 1 == kScanBits, (bit * 7 + scan) % 3 == 0, read);
    clock(true, false, false);  // Update-DR
    clock(false, false, false); // Run-Test/Idle
  }
  // A write-only block still ends with one 'R', so that each block is
  // timed until the server has taken all of it.
  if (!read) {
    bytes += tool::kBitbangRead;
    ++reads;
  }
  return cycles;
}

int Connect(bool tcp, const std::string &path, int port) {
  if (tcp) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) std::abort();
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) std::abort();
  return fd;
}

void ServeThroughput(benchmark::State &state) {
  const bool tcp = state.range(0) != 0;
  const bool read = state.range(1) != 0;
  char folder[] = "/tmp/pyrtessel-serve-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) std::abort();
  const std::string path = std::string(folder) + "/board.sock";

  sim::Simulator board(SmallBoard());
  std::optional<tool::BitbangServer> server;
  if (tcp)
    server.emplace(tool::BitbangServer::OnPort(0));
  else
    server.emplace(tool::BitbangServer::OnUnixSocket(path));
  int stop[2];
  if (::pipe(stop) != 0) std::abort();
  std::thread serving([&] { server->serve(board, stop[0]); });
  const int client = Connect(tcp, path, server->port());

  std::string bytes;
  std::size_t reads = 0;
  const std::uint64_t cyclesPerBlock = ScanBlock(read, bytes, reads);
  std::string answers(reads, '\0');
  std::uint64_t cycles = 0;
  for (auto _ : state) {
    if (::send(client, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      std::abort();
    std::size_t got = 0;
    while (got < reads) {
      const ssize_t n = ::recv(client, answers.data() + got, answers.size() - got, 0);
      if (n <= 0) std::abort();
      got += static_cast<std::size_t>(n);
    }
    cycles += cyclesPerBlock;
  }
  // Every block sent has been taken once a final 'R' is answered.
  const char last[] = {tool::kBitbangRead};
  ::send(client, last, 1, 0);
  char answer;
  ::recv(client, &answer, 1, 0);
  state.counters["TCK/s"] =
      benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  const char quit = tool::kBitbangQuit;
  ::send(client, &quit, 1, 0);
  serving.join();
  ::close(client);
  ::close(stop[0]);
  ::close(stop[1]);
  server.reset();
  ::rmdir(folder);
}

BENCHMARK(ServeThroughput)
    ->ArgNames({"tcp", "read"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
