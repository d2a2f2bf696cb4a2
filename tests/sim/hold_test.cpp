// Scans of scan mode 1 wait: their capture buffers are written, and their
// events reported, only when a scan of scan mode 2 or another call carries
// them out; their requests and bits are copied at call time.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using sim::EventKind;

// A marker no expected capture equals, so a buffer that still holds it has not been written. The
// router reads in these tests answer LongWord(false, 0, 1, 0x80) instead.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;
constexpr std::uint32_t kRouterControlRead = 0x01000000; // W 0, BLOCK 0, PORT 1

// r0 (linkmux_r) and d0 on the primary chain; r0's router control holds 0x80.
struct HoldBoard {
  // Devices count in the order they are added: r0 is device 0, d0 is 1 and m0 is 2. Path value 7
  // stands for subpath a0 linked, and SelectPath is called with it in the flush cases below.
  HoldBoard() {
    const std::size_t r0 = b.primary("r0", "linkmux_r");
    b.primary("d0");
    b.subpath("a0", r0, "both", 0, {b.tap("m0")});
    b.path("a0", 7, {0});
    b.spec.podConnectAnswer = 0;
  }
  BoardBuilder b;
};

// Loads the router-word instruction (2, in r0's 6-bit IR) and writes 0x80 to router control. The
// mode 2 write carries out the held IR scan, so nothing is held on return, and ending in
// Run-Test/Idle takes it through Update-DR, so the register already holds 0x80.
void OpenRouterWord(Host &host) {
  host.target(0);
  host.write(kHeld, kIr, kIdle, 6, 2);
  host.write(kNow, kDr, kIdle, 32, LongWord(true, 0, 1, 0x80));
}

TEST(HoldTest, AHeldCaptureIsWrittenOnlyWhenTheModeTwoScanComes) {
  HoldBoard board;
  Host host(board.b.spec);
  OpenRouterWord(host);
  std::uint32_t out[1] = {kRouterControlRead};
  std::uint32_t first[1] = {kUntouched};
  std::uint32_t second[1] = {kUntouched};
  host.sink.clear();
  host.exchange(kHeld, kDr, kPauseDr, 32, out, first);
  EXPECT_EQ(first[0], kUntouched);
  EXPECT_TRUE(host.sink.events.empty()) << "a held scan is reported when carried out";
  host.exchange(kNow, kDr, kPauseDr, 32, out, second);
  // The first capture read what was addressed before (the write): the second
  // reads the router control register the first addressed.
  EXPECT_EQ(first[0], LongWord(false, 0, 1, 0x80));
  EXPECT_EQ(second[0], LongWord(false, 0, 1, 0x80));
  const std::vector<sim::TraceEvent> scans = host.sink.of(EventKind::Scan);
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].scanMode, kHeld);
  EXPECT_EQ(scans[1].scanMode, kNow);
  // The event reports the capture as the caller's buffer received it, although the scan was
  // reported later than it was called.
  EXPECT_EQ(scans[0].capture, std::vector<std::uint32_t>{first[0]});
}

TEST(HoldTest, WithoutHoldingEveryScanIsCarriedOutAtOnce) {
  HoldBoard board;
  sim::ScanServiceOptions options;
  // With holding off, scan mode 1 no longer delays anything: the kHeld scan below fills its buffer
  // and is reported before the call returns.
  options.hold = false;
  Host host(board.b.spec, options);
  OpenRouterWord(host);
  std::uint32_t out[1] = {kRouterControlRead};
  std::uint32_t capture[1] = {kUntouched};
  host.sink.clear();
  host.exchange(kHeld, kDr, kPauseDr, 32, out, capture);
  EXPECT_NE(capture[0], kUntouched);
  EXPECT_EQ(host.sink.of(EventKind::Scan).size(), 1u);
}

// Goes through the table directly, so that the test owns the request data and can change it
// between the call and the scan. The held write must still shift 32 bits of 0x40A80. A service
// that kept the pointer would write 0x1, and one that kept the struct would shift 5 bits.
TEST(HoldTest, TheBitsAreCopiedAtCallTime) {
  HoldBoard board;
  Host host(board.b.spec);
  OpenRouterWord(host);
  std::uint32_t value[1] = {LongWord(true, 0, 1, 0x40A80)};
  const ScanRequest request = DataRequest(kHeld, kDr, kIdle);
  ScanData data{1, 32, 0, {0, 0, 0}, value, nullptr};
  host.table().ScanOut(host.context(), &request, &data, nullptr);
  value[0] = LongWord(true, 0, 1, 0x1); // the caller's stack moves on
  data.bitCount = 5;
  EXPECT_EQ(DataOf32(host.read(kDr, kIdle, 32, kRouterControlRead)), 0x40A80u);
}

// The move is queued between the two held scans. Carried out ahead of them, it would take the pins
// to Pause-DR before the IR scan that comes first, and the events would be out of call order.
TEST(HoldTest, MovesAmongHeldScansKeepTheirPlace) {
  HoldBoard board;
  Host host(board.b.spec);
  host.target(0);
  host.write(kHeld, kIr, kPauseIr, 6, 2);
  host.move(2, kPauseDr);
  host.write(kHeld, kDr, kPauseDr, 32, kRouterControlRead);
  EXPECT_TRUE(host.sink.events.empty());
  EXPECT_EQ(host.board.state(), sim::TapState::TestLogicReset) << "nothing on the pins yet";
  // finish() carries out the queue in call order and then reports its own Control event last.
  host.finish();
  EXPECT_EQ(host.sink.kinds(), (std::vector<EventKind>{EventKind::Scan, EventKind::Move,
                                                       EventKind::Scan, EventKind::Control}));
  EXPECT_EQ(host.board.state(), sim::TapState::PauseDr);
}

TEST(HoldTest, AMoveWithNothingHeldIsCarriedOutAtOnce) {
  HoldBoard board;
  Host host(board.b.spec);
  host.move(2, kPauseDr);
  EXPECT_EQ(host.board.state(), sim::TapState::PauseDr);
  EXPECT_EQ(host.sink.kinds(), std::vector<EventKind>{EventKind::Move});
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct FlushCase {
  std::string name;
  std::function<void(Host &)> call;
};

void PrintTo(const FlushCase &c, std::ostream *out) { *out << c.name; }

class FlushTest : public testing::TestWithParam<FlushCase> {};

TEST_P(FlushTest, EveryOtherCallCarriesOutWhatIsHeld) {
  HoldBoard board;
  Host host(board.b.spec);
  OpenRouterWord(host);
  std::uint32_t out[1] = {kRouterControlRead};
  std::uint32_t capture[1] = {kUntouched};
  host.exchange(kHeld, kDr, kPauseDr, 32, out, capture);
  ASSERT_EQ(capture[0], kUntouched);
  host.sink.clear();
  GetParam().call(host);
  EXPECT_NE(capture[0], kUntouched);
  // Two events at least: the held scan and one that the call itself reports. ASSERT stops here on
  // an empty list, before events[0] is read.
  ASSERT_GE(host.sink.events.size(), 2u);
  EXPECT_EQ(host.sink.events[0].kind, EventKind::Scan) << "the held scan comes first";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FlushTest,
    testing::Values(FlushCase{"SelectPath", [](Host &h) { h.selectPath(7); }},
                    FlushCase{"IdleDelay", [](Host &h) { h.idle(3); }},
                    FlushCase{"Control", [](Host &h) { h.finish(); }},
                    FlushCase{"PodConnect", [](Host &h) { h.podConnect({100}); }},
                    FlushCase{"PodDisconnect", [](Host &h) { h.podDisconnect({100}); }},
                    FlushCase{"ModeTwoFill",
                              [](Host &h) {
                                // A fill is always held (scan mode 1); a mode-2 scan after it.
                                h.ones(kIr, kIdle, 6);
                                h.write(kNow, kIr, kIdle, 6, 0x3F);
                              }},
                    FlushCase{"Flush",
                              [](Host &h) {
                                h.service.flush();
                                // The Control event of finish() is the second event that the size
                                // check asks for.
                                h.finish();
                              }}),
    [](const testing::TestParamInfo<FlushCase> &info) { return info.param.name; });

} // namespace
