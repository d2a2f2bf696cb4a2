// A fixed number of scan-service calls on a chain of N TAPs, for counting
// instructions under callgrind (scripts/sim-scale.py runs it at two round
// counts and takes the difference, so start-up cancels out). The chain is
// a linkmux_r router and N - 1 plain devices without IDCODE, which sit in
// BYPASS; the calls are those a route operation sends.
//   sim_count TAPS ROUNDS dr|ir [pins]
//     dr: per round a router-word write, and a read as a held/now pair
//         (3 data-register calls)
//     ir: per round an instruction write and an all-ones fill (2 calls)
//     pins: every bit through the pins, as serve and --vcd do
#include "sim/scan_service.hpp"
#include "sim/simulator.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr std::uint32_t kIr = 1;
constexpr std::uint32_t kDr = 2;
constexpr std::uint32_t kIdle = 2;
constexpr std::uint32_t kPauseDr = 5;
constexpr std::uint32_t kHeld = 1;
constexpr std::uint32_t kNow = 2;
constexpr std::uint32_t kRouterIrBits = 6;
constexpr std::uint32_t kRouterWordInstruction = 2;
constexpr std::uint32_t kWordBits = 32;
constexpr std::uint32_t kRouterControlRead = 0x01000000;
constexpr std::uint32_t kRouterControlWrite = 0x81001000;

sim::BoardSpec ChainOf(std::size_t taps) {
  sim::BoardSpec spec;
  spec.name = "chain";
  for (std::size_t index = 0; index < taps; ++index) {
    sim::TapSpec tap;
    tap.name = "t" + std::to_string(index);
    tap.family = index == 0 ? "linkmux_r" : "";
    tap.deviceIndex = static_cast<std::uint32_t>(index);
    spec.taps.push_back(tap);
    spec.primaryChain.push_back(index);
  }
  return spec;
}

class Driver {
public:
  explicit Driver(sim::ScanService &service)
      : table_(*service.table()), context_(service.context()) {}

  void write(std::uint32_t mode, std::uint32_t kind, std::uint32_t end, std::uint32_t bits,
             std::uint32_t value) {
    const ScanRequest request{{mode, kind, 1, end, 2, 4, 0, 4, 1, 0}};
    word_ = value;
    const ScanData data{1, bits, 0, {0, 0, 0}, &word_, nullptr};
    table_.ScanOut(context_, &request, &data, nullptr);
  }
  void read(std::uint32_t end, std::uint32_t value) {
    word_ = value;
    for (std::uint32_t mode : {kHeld, kNow}) {
      const ScanRequest request{{mode, kDr, 1, end, 2, 4, 0, 4, 1, 0}};
      const ScanData data{1, kWordBits, 0, {0, 0, 0}, &word_, &capture_};
      table_.ScanInOut(context_, &request, &data);
    }
  }
  void ones(std::uint32_t bits) {
    const ScanRequest request{{kNow, kIr, 1, kIdle, 2, 4, 0, 1, 1, 0}};
    const ScanData data{1, bits, 1, {0, 0, 0}, nullptr, nullptr};
    table_.ScanFill(context_, &request, &data);
  }
  std::uint32_t seen() const { return capture_; }

private:
  const ScanServiceTable &table_;
  void *context_;
  std::uint32_t word_ = 0;
  std::uint32_t capture_ = 0;
};

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: sim_count TAPS ROUNDS dr|ir [pins]\n");
    return 2;
  }
  const std::size_t taps = std::strtoul(argv[1], nullptr, 10);
  const long rounds = std::strtol(argv[2], nullptr, 10);
  const std::string kind = argv[3];
  sim::ScanServiceOptions options;
  options.pinByPin = argc > 4 && std::string(argv[4]) == "pins";
  options.hold = false;
  sim::Simulator board(ChainOf(taps));
  sim::ScanService service(board, options);
  service.setTarget(0);
  Driver driver(service);
  // The router's word register selected, every other TAP in BYPASS.
  driver.write(kNow, kIr, kIdle, kRouterIrBits, kRouterWordInstruction);
  std::uint32_t seen = 0;
  for (long round = 0; round < rounds; ++round) {
    if (kind == "dr") {
      driver.write(kNow, kDr, kPauseDr, kWordBits, kRouterControlWrite);
      driver.read(kIdle, kRouterControlRead);
    } else {
      driver.write(kNow, kIr, kIdle, kRouterIrBits, kRouterWordInstruction);
      driver.ones(kRouterIrBits);
    }
    seen ^= driver.seen();
  }
  std::printf("%u\n", seen);
  return 0;
}
