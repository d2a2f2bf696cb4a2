// Scan-service calls per second over a board of 1,000 devices: a linkmux_r
// router with three plain devices on the primary chain, the other devices
// on its 32 subpaths, three of them linked (a chain of about a hundred
// TAPs). The mix is the one a route operation sends: instruction scans,
// state moves, 32-bit router-word reads as held/now pairs with captures,
// writes, an all-ones fill and the finishing control call. Every call goes
// through the pin-level chain; tracing off (no sink) and on (a sink that
// looks at every event).
#include "bench/scan_driver.hpp"
#include "sim/scan_service.hpp"
#include "sim/simulator.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::size_t kDevices = 1000;
constexpr std::uint32_t kSubpaths = 32;         // linkmux_r "both" addresses 0..31
constexpr std::uint32_t kLinked[] = {0, 1, 17}; // the subpaths linked

constexpr std::uint32_t kIr = 1;
constexpr std::uint32_t kDr = 2;
constexpr std::uint32_t kIdle = 2;
constexpr std::uint32_t kPauseDr = 5;
constexpr std::uint32_t kPauseIr = 6;
constexpr std::uint32_t kHeld = 1;
constexpr std::uint32_t kNow = 2;

constexpr std::uint32_t kRouterIrBits = 6;
constexpr std::uint32_t kRouterWordInstruction = 2;
constexpr std::uint32_t kRouterControlRead = 0x01000000;  // W 0, BLOCK 0, PORT 1
constexpr std::uint32_t kRouterControlWrite = 0x81001000; // W 1, BLOCK 0, PORT 1, clock bit
constexpr std::uint32_t kPortRead = 0x10000000;           // W 0, BLOCK 1, PORT 0
constexpr std::uint32_t kNullRead = 0;

sim::BoardSpec ThousandDeviceBoard() {
  sim::BoardSpec spec;
  spec.name = "bench";
  auto addTap = [&](const std::string &name, const std::string &family) {
    sim::TapSpec tap;
    tap.name = name;
    tap.family = family;
    tap.deviceIndex = static_cast<std::uint32_t>(spec.taps.size());
    spec.taps.push_back(tap);
    return spec.taps.size() - 1;
  };
  spec.primaryChain.push_back(addTap("p0", ""));
  spec.primaryChain.push_back(addTap("p1", ""));
  const std::size_t router = addTap("r0", "linkmux_r");
  spec.primaryChain.push_back(router);
  spec.primaryChain.push_back(addTap("p2", ""));
  const std::size_t remaining = kDevices - spec.taps.size();
  for (std::uint32_t address = 0; address < kSubpaths; ++address) {
    sim::SubpathSpec subpath;
    subpath.name = std::string("s").append(std::to_string(address));
    subpath.itemId = 100 + address;
    subpath.router = router;
    subpath.type = "both";
    subpath.address = address;
    const std::size_t members = remaining / kSubpaths + (address < remaining % kSubpaths ? 1 : 0);
    for (std::size_t member = 0; member < members; ++member)
      subpath.members.push_back(addTap(subpath.name + 'd' + std::to_string(member), ""));
    spec.subpaths.push_back(subpath);
  }
  return spec;
}

using Driver = bench::ScanDriver;
using bench::kWordBits;

// One round of the mix: 13 calls.
constexpr int kCallsPerRound = 13;
std::uint32_t Round(Driver &driver) {
  driver.write(kHeld, kIr, kPauseIr, kRouterIrBits, kRouterWordInstruction); // 1
  driver.move(2, kPauseDr);                                                  // 2
  std::uint32_t seen = driver.read(kPauseDr, kPortRead);                     // 4
  driver.write(kHeld, kDr, kPauseDr, kWordBits, kRouterControlWrite);        // 5
  driver.write(kNow, kDr, kPauseDr, kWordBits, kNullRead);                   // 6
  seen ^= driver.read(kPauseDr, kRouterControlRead);                         // 8
  driver.move(2, kPauseDr);                                                  // 9
  seen ^= driver.read(kIdle, kPortRead);                                     // 11
  driver.ones(kHeld, kRouterIrBits);                                         // 12
  driver.finish();                                                           // 13
  return seen;
}

struct Board {
  Board() : board(ThousandDeviceBoard()) {
    for (std::uint32_t subpath : kLinked)
      board.setLinked(subpath, true);
  }
  sim::Simulator board;
};

class LookingSink : public sim::TraceSink {
public:
  void onEvent(const sim::TraceEvent &event) override {
    ++events;
    bits += event.bitCount + event.capture.size() + event.message.size();
    if (event.captureWord) bits += event.captureWord->dataBits.size();
  }
  std::uint64_t events = 0;
  std::uint64_t bits = 0;
};

void RunMix(benchmark::State &state, sim::ScanServiceOptions options, sim::TraceSink *sink) {
  Board board;
  sim::ScanService service(board.board, options);
  service.setSink(sink);
  service.setTarget(2); // r0
  Driver driver(service);
  state.counters["chain TAPs"] = static_cast<double>(board.board.chain().size());
  for (auto _ : state) {
    service.beginStep();
    benchmark::DoNotOptimize(Round(driver));
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}

void BM_ScanServiceTracingOff(benchmark::State &state) { RunMix(state, {}, nullptr); }

void BM_ScanServiceTracingOn(benchmark::State &state) {
  LookingSink sink;
  RunMix(state, {}, &sink);
  benchmark::DoNotOptimize(sink.bits);
  state.counters["events/call"] =
      static_cast<double>(sink.events) / static_cast<double>(state.iterations() * kCallsPerRound);
}

// For comparison: every bit clocked through the pins one by one.
void BM_ScanServicePinByPin(benchmark::State &state) {
  sim::ScanServiceOptions options;
  options.pinByPin = true;
  RunMix(state, options, nullptr);
}

BENCHMARK(BM_ScanServiceTracingOff);
BENCHMARK(BM_ScanServiceTracingOn);
BENCHMARK(BM_ScanServicePinByPin);

} // namespace

BENCHMARK_MAIN();
