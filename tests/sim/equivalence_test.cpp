// The scan service shifts a whole scan at once; that must be exactly what
// clocking the pins bit by bit gives. Random request sequences go to two
// boards, one each way: their TDO streams, captures, answers, warnings and
// final registers must agree.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace simtest;

// Routers of four families, a nested router, ports with ready latencies,
// plain devices with and without IDCODE and of odd instruction lengths;
// `bypassTaps` more plain devices without IDCODE, which sit in BYPASS,
// half on the primary chain and half behind subpath a0, make a long chain.
sim::BoardSpec RandomBoard(std::size_t bypassTaps = 0) {
  BoardBuilder b;
  b.primary("p0", "", 0x10000001u);
  const std::size_t r0 = b.primary("r0", "linkmux_r");
  b.primary("p1", "", std::nullopt, 5);
  const std::size_t r1 = b.primary("r1", "linkmux_p", 0x20000001u);
  const std::size_t r3 = b.primary("r3", "linkmux_t");
  const std::size_t d0 = b.tap("d0");
  const std::size_t r2 = b.tap("r2", "linkmux_s_lite");
  const std::size_t d1 = b.tap("d1", "", 0x30000001u, 3);
  b.subpath("a0", r0, "both", 0, {d0, r2, d1});
  b.subpath("a1", r0, "both", 17, {b.tap("d2")}, 2);
  b.subpath("a2", r0, "debug", 3, {b.tap("d3", "", 0x40000001u)});
  b.subpath("c0", r2, "both", 5, {b.tap("d4", "", 0x50000001u)});
  b.subpath("b0", r1, "", 1, {b.tap("d5")});
  b.subpath("b1", r1, "", 2, {b.tap("d6", "", std::nullopt, 7)}, 1);
  b.subpath("t0", r3, "test", 3, {b.tap("d7")}, 3);
  for (std::size_t extra = 0; extra < bypassTaps; ++extra) {
    const std::string name = "x" + std::to_string(extra);
    if (extra % 2 == 0)
      b.primary(name, "");
    else
      b.spec.subpaths[0].members.push_back(b.tap(name));
  }
  b.path("none", 0, {});
  b.path("a0", 1, {0});
  b.path("a0c0", 2, {0, 3});
  b.spec.podConnectAnswer = 0;
  b.spec.podDisconnectAnswer = 0;
  return b.spec;
}

using CaptureBuffer = std::array<std::uint32_t, 4>;

// One board driven one way: its TDO stream, and capture buffers that live
// as long as a held scan may write them.
struct Side {
  Side(const sim::BoardSpec &spec, bool pinByPin, bool hold)
      : host(spec, Options(pinByPin, hold)) {}
  sim::ScanServiceOptions Options(bool pinByPin, bool hold) {
    sim::ScanServiceOptions options;
    options.pinByPin = pinByPin;
    options.hold = hold;
    options.tdoLog = &tdo;
    options.scanLimit = 0;
    return options;
  }
  std::vector<std::uint8_t> tdo;
  std::deque<CaptureBuffer> captures;
  Host host;
};

// Router words the random traffic uses, so that ports get enabled,
// selected and deselected and the chain changes under the scans.
std::uint32_t RandomRouterWord(std::mt19937 &engine, bool longForm) {
  auto random = [&] { return static_cast<std::uint32_t>(engine()); };
  static constexpr std::uint32_t kDataPatterns[] = {
      0, 0x100, 0x148, 0x48, 0xC000, 0x2000, 0x2100, 0x2108, 0x1F90B, 0xFFFF, 0x80000, 0x1000,
  };
  const bool write = random() % 3 != 0;
  const std::uint32_t block = random() % (longForm ? 5 : 4);
  const std::uint32_t port = random() % 6;
  const std::uint32_t data = kDataPatterns[random() % std::size(kDataPatterns)];
  return longForm ? LongWord(write, block, port, data) : ShortWord(write, block, port, data);
}

struct Drive {
  std::mt19937 random;
  Side &bulk;
  Side &pin;

  std::uint32_t below(std::uint32_t bound) { return word() % bound; }
  std::uint32_t word() { return static_cast<std::uint32_t>(random()); }

  // The same call on both sides; their answers and captures must agree.
  template <class Call> void both(Call call) {
    const std::int32_t a = call(bulk);
    const std::int32_t b = call(pin);
    EXPECT_EQ(a, b);
  }

  void scan() {
    const std::uint32_t device = below(16); // two are no TAP of the board
    const bool ir = below(3) == 0;
    std::uint32_t bits;
    std::array<std::uint32_t, 4> out{word(), word(), word(), word()};
    if (ir) {
      bits = below(5) == 0 ? 1 + below(12) : (device == 1 ? 6 : device == 3 ? 2 : 4);
      if (below(2) == 0) out[0] = device == 1 ? 2 : device == 4 ? 12 : device == 3 ? 2 : out[0];
    } else {
      static constexpr std::uint32_t kLengths[] = {1, 1, 8, 9, 24, 24, 31, 32, 32, 32, 33, 64, 70};
      bits = kLengths[below(std::size(kLengths))];
      if (bits == 24 || bits == 32) out[0] = RandomRouterWord(random, bits == 32);
    }
    static constexpr std::uint32_t kEnds[] = {kIdle, kIdle, kPauseDr, kPauseDr, kPauseIr, 3};
    const std::uint32_t end = kEnds[below(std::size(kEnds))];
    const std::uint32_t mode = below(2) == 0 ? kHeld : kNow;
    const bool capture = below(2) == 0;
    const bool fill = below(8) == 0;
    both([&](Side &side) {
      side.host.target(device);
      if (fill) return side.host.ones(ir ? kIr : kDr, end, bits);
      std::uint32_t *buffer = nullptr;
      if (capture) buffer = side.captures.emplace_back(CaptureBuffer{}).data();
      return side.host.exchange(mode, ir ? kIr : kDr, end, bits, out.data(), buffer);
    });
  }

  void other() {
    switch (below(8)) {
    case 0: {
      const std::uint32_t argument = below(3);
      const std::uint32_t end = below(4) == 0 ? 1 + below(7) : kPauseDr;
      both([&](Side &s) { return s.host.move(argument, end); });
      break;
    }
    case 1: {
      const std::uint32_t delay = below(6);
      both([&](Side &s) { return s.host.idle(delay); });
      break;
    }
    case 2: {
      const std::uint64_t path = below(4);
      both([&](Side &s) { return s.host.selectPath(path); });
      break;
    }
    case 3:
      both([&](Side &s) { return s.host.finish(); });
      break;
    case 4: {
      std::vector<std::uint32_t> ids{100 + below(8)};
      const bool connect = below(2) == 0;
      both([&](Side &s) { return connect ? s.host.podConnect(ids) : s.host.podDisconnect(ids); });
      break;
    }
    case 5: {
      // Raw pins between scans: the service must walk on from any state.
      const std::uint32_t clocks = 1 + below(6);
      std::vector<std::pair<bool, bool>> pins;
      for (std::uint32_t i = 0; i < clocks; ++i)
        pins.emplace_back(below(2) == 0, below(2) == 0);
      both([&](Side &s) {
        for (auto [tms, tdi] : pins)
          s.host.board.clock(tms, tdi);
        return 0;
      });
      break;
    }
    default:
      both([&](Side &s) {
        s.host.service.flush();
        return 0;
      });
      break;
    }
  }
};

std::string Summary(const sim::TraceEvent &event) {
  std::string text = std::to_string(static_cast<int>(event.kind)) + " " + event.tap + " " +
                     event.registerName + " tck " + std::to_string(event.tck) + " status " +
                     std::to_string(event.status);
  if (event.kind == sim::EventKind::Warning) text += " " + event.message;
  for (std::uint32_t word : event.capture)
    text.append(" ").append(std::to_string(word));
  return text;
}

struct EquivalenceCase {
  unsigned seed;
  bool hold;
  std::size_t bypassTaps = 0; // see RandomBoard
  int steps = 1500;
};

void PrintTo(const EquivalenceCase &c, std::ostream *out) {
  *out << "seed " << c.seed << (c.hold ? " held" : " at once") << ", " << c.bypassTaps
       << " more TAPs in BYPASS";
}

class EquivalenceTest : public testing::TestWithParam<EquivalenceCase> {};

TEST_P(EquivalenceTest, BulkShiftsAndPinClocksAgree) {
  const sim::BoardSpec spec = RandomBoard(GetParam().bypassTaps);
  Side bulk(spec, false, GetParam().hold);
  Side pin(spec, true, GetParam().hold);
  Drive drive{std::mt19937(GetParam().seed), bulk, pin};
  for (int step = 0; step < GetParam().steps; ++step) {
    if (drive.below(3) == 0)
      drive.other();
    else
      drive.scan();
    ASSERT_EQ(bulk.tdo, pin.tdo) << "step " << step;
    ASSERT_EQ(bulk.captures, pin.captures) << "step " << step;
    if (step % 50 == 0) {
      ASSERT_EQ(bulk.host.board.snapshot(), pin.host.board.snapshot()) << "step " << step;
    }
  }
  bulk.host.service.flush();
  pin.host.service.flush();
  EXPECT_EQ(bulk.tdo, pin.tdo);
  EXPECT_EQ(bulk.captures, pin.captures);
  EXPECT_EQ(bulk.host.board.snapshot(), pin.host.board.snapshot());
  ASSERT_EQ(bulk.host.sink.events.size(), pin.host.sink.events.size());
  for (std::size_t i = 0; i < bulk.host.sink.events.size(); ++i)
    ASSERT_EQ(Summary(bulk.host.sink.events[i]), Summary(pin.host.sink.events[i])) << i;
  // The traffic did what it is for: the chain changed under the scans.
  std::size_t selects = 0;
  for (const sim::TraceEvent &event : bulk.host.sink.of(sim::EventKind::SelectPath))
    selects += event.linked.size() + event.linkedNow.size(); // a long chain comes as changes
  EXPECT_GT(selects, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, EquivalenceTest,
    testing::Values(EquivalenceCase{1, true}, EquivalenceCase{2, true}, EquivalenceCase{3, true},
                    EquivalenceCase{4, false}, EquivalenceCase{5, false}, EquivalenceCase{6, true},
                    EquivalenceCase{7, true, 1000, 300}, EquivalenceCase{11, false, 10000, 100}),
    [](const testing::TestParamInfo<EquivalenceCase> &info) {
      return "seed" + std::to_string(info.param.seed) + (info.param.hold ? "_held" : "_at_once") +
             (info.param.bypassTaps == 0 ? ""
                                         : "_" + std::to_string(info.param.bypassTaps) + "_bypass");
    });

} // namespace

// Every cycle a pin sink sees, for replaying them on a board of its own.
struct PinRecorder final : sim::PinSink {
  struct Cycle {
    sim::TapState state;
    bool tms, tdi, tdo;
  };
  void onClock(sim::TapState state, bool tms, bool tdi, bool tdo) override {
    cycles.push_back({state, tms, tdi, tdo});
  }
  void onIdleClocks(sim::TapState state, std::uint64_t count) override {
    for (std::uint64_t i = 0; i < count; ++i)
      cycles.push_back({state, false, false, false});
  }
  std::vector<Cycle> cycles;
};

// A pin sink makes the service shift bit by bit: the result must be the
// bulk shift's, and the cycles the sink saw, played on a fresh board, must
// give the same TDO and leave the same registers. The pod links nothing
// here: a pod changes the chain without pins, which no replay can see.
TEST_P(EquivalenceTest, APinSinkSeesCyclesThatReplayTheRun) {
  sim::BoardSpec spec = RandomBoard(GetParam().bypassTaps);
  spec.podConnectAnswer = -120;
  spec.podDisconnectAnswer = -120;
  Side bulk(spec, false, GetParam().hold);
  Side watched(spec, false, GetParam().hold);
  PinRecorder recorder;
  watched.host.board.setPinSink(&recorder);
  Drive drive{std::mt19937(GetParam().seed), bulk, watched};
  for (int step = 0; step < std::min(600, GetParam().steps); ++step) {
    if (drive.below(3) == 0)
      drive.other();
    else
      drive.scan();
  }
  bulk.host.service.flush();
  watched.host.service.flush();
  EXPECT_EQ(bulk.tdo, watched.tdo);
  EXPECT_EQ(bulk.captures, watched.captures);
  EXPECT_EQ(bulk.host.board.snapshot(), watched.host.board.snapshot());

  sim::Simulator replay(spec);
  for (std::size_t index = 0; index < recorder.cycles.size(); ++index) {
    const PinRecorder::Cycle &cycle = recorder.cycles[index];
    ASSERT_EQ(replay.state(), cycle.state) << "cycle " << index;
    ASSERT_EQ(replay.tdo(), cycle.tdo) << "cycle " << index;
    ASSERT_EQ(replay.clock(cycle.tms, cycle.tdi), cycle.tdo) << "cycle " << index;
  }
  EXPECT_EQ(replay.snapshot(), watched.host.board.snapshot());
}
