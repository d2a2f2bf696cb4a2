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
#include "bench/scan_driver.hpp"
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
constexpr std::uint32_t kNow = 2;
constexpr std::uint32_t kRouterIrBits = 6;
constexpr std::uint32_t kRouterWordInstruction = 2;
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

using Driver = bench::ScanDriver;
using bench::kWordBits;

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
      driver.ones(kNow, kRouterIrBits);
    }
    seen ^= driver.seen();
  }
  std::printf("%u\n", seen);
  return 0;
}
