// The checks of fixed request words and of whole route steps: each raised
// by deliberately wrong traffic scripted through the scan service's table
// (a step framed with beginRoute and endRoute), and none by the same step
// done right.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using sim::WarningCode;

// p0 (linkmux_p, device 0) with a0 at address 2; r1 (linkmux_r, device 1)
// with b0 (legacy, address 3; status bit 0 down); l2 (linkmux_r_lite,
// device 2) with c0; s3 (linkmux_s_lite, device 3) with d0 (debug, address
// 20). Paths: a0 = 1, b0 = 2, d0 = 4, none = 0.
sim::BoardSpec StepBoard() {
  // Creation order fixes the numbers the cases use. The four routers are added first and so get
  // device indices 0 to 3; m0 to m3 follow as 4 to 7 and stay off the primary chain. Inserting a
  // TAP before a router would shift every router number passed to Step and target.
  BoardBuilder b;
  const std::size_t p0 = b.primary("p0", "linkmux_p");
  const std::size_t r1 = b.primary("r1", "linkmux_r");
  const std::size_t l2 = b.primary("l2", "linkmux_r_lite");
  const std::size_t s3 = b.primary("s3", "linkmux_s_lite");
  b.subpath("a0", p0, "", 2, {b.tap("m0")});
  b.subpath("b0", r1, "legacy", 3, {b.tap("m1")});
  b.subpath("c0", l2, "", 1, {b.tap("m2")});
  b.subpath("d0", s3, "debug", 20, {b.tap("m3")});
  // Index 1 is b0. With 0b10 its status bit 0 is down and bit 1 is up, so a case that connects b0
  // successfully has to raise the bits first, as B0UpWithCancelReset does.
  b.spec.subpaths[1].statusBits = 0b10;
  // The last argument lists subpath indices, not item ids: 3 is d0, whose item id is 103.
  b.path("a0", 1, {0});
  b.path("b0", 2, {1});
  b.path("d0", 4, {3});
  b.path("none", 0, {});
  return b.spec;
}

constexpr std::uint32_t kA0 = 100; // item ids: 100 plus the subpath's index
constexpr std::uint32_t kB0 = 101;
constexpr std::uint32_t kD0 = 103;

// Builds the step that beginRoute announces. Every step gets handle 1, so two steps run on one
// Host share whatever the service keeps for that handle; the tests with an open followed by
// another step depend on this. A case that needs no handle has to clear it afterwards.
sim::RouteStep Step(sim::RouteOperation operation, std::uint32_t router,
                    std::vector<std::uint32_t> ids = {}, std::uint64_t path = 0,
                    std::uint32_t mode = 0) {
  sim::RouteStep step;
  step.operation = operation;
  step.routerDevice = router;
  step.subpathIds = std::move(ids);
  step.pathValue = path;
  step.mode = mode;
  step.handle = 1;
  return step;
}

// The end of every connect and disconnect: finish, idle delay, the path.
void HandOver(Host &h, std::uint64_t path, std::uint32_t delay = 10) {
  h.finish();
  h.idle(delay);
  h.selectPath(path);
}

// The plain connect of a0 on p0 (mode 1): the select word only.
void PlainConnect(Host &h, std::uint32_t delay, bool selectPath) {
  h.write(kHeld, kIr, kPauseIr, 2, 2);
  h.move(2, kPauseDr);
  // The read-back is dropped: on this router the select word is built from constants alone, unlike
  // in ConnectB0. The word read is 0x020000, port 2 with the write bit clear.
  h.read(kDr, kPauseDr, 24, ShortWord(false, 0, 2, 0));
  // With the write bit, port 2 and DATA 0x100 this is 0x820100.
  h.write(kHeld, kDr, kPauseDr, 24, ShortWord(true, 0, 2, 0x100));
  h.move(2, kPauseDr);
  h.ones(kIr, kIdle, 2);
  // Both branches finish and idle alike, so leaving out the path selection is the one difference
  // between ConnectWithoutSelectPath and the connect done right.
  if (selectPath) {
    HandOver(h, 1, delay);
  } else {
    h.finish();
    h.idle(delay);
  }
  h.finish();
}

// The open of r1 with its connect code and the router control word.
void OpenR1(Host &h, std::uint32_t control) {
  // Instruction 7 followed by the 8-bit word 0xA5 is the connect code; instruction 2 then gives
  // access to the 32-bit router words. These instructions are 6 bits long, where p0 takes 2.
  h.write(kHeld, kIr, kIdle, 6, 7);
  h.write(kHeld, kDr, kPauseDr, 8, 0xA5);
  h.write(kHeld, kIr, kPauseIr, 6, 2);
  h.read(kDr, kIdle, 32, LongWord(false, 0, 1, 0));
  // Writes block 0, port 1, the register just read. A control of 0x1000 makes the word 0x81001000
  // and is accepted; a control of 0 is what OpenWithoutClockBits expects to be reported.
  h.write(kHeld, kDr, kIdle, 32, LongWord(true, 0, 1, control));
  h.finish();
  h.idle(10);
  h.ones(kIr, kIdle, 6);
  h.finish();
}

// The connect of b0 on r1 (port up), with `enable` the DATA bits of its
// enable write.
void ConnectB0(Host &h, std::uint32_t enable) {
  h.write(kHeld, kIr, kPauseIr, 6, 2);
  h.move(2, kPauseDr);
  const std::uint32_t readBack = h.read(kDr, kPauseDr, 32, LongWord(false, 1, 3, 0));
  // Only bits 0xF800 of the read-back survive, so bit 0x8 and bit 0x10000 reach the port only if
  // the caller passes them. With a read-back of 0 and an enable of 0x12008 the word is 0x93012008.
  h.write(kHeld, kDr, kPauseDr, 32, LongWord(true, 1, 3, (readBack & 0xF800) | enable));
  h.write(kNow, kDr, kPauseDr, 32, 0);
  const std::uint32_t again = h.read(kDr, kPauseDr, 32, LongWord(false, 1, 3, 0));
  // The select keeps bit 0x8 as well, because the port must stay enabled while 0x100 is added. If
  // the read-back holds 0x12008, the DATA becomes 0x2108: bit 0x10000 lies outside the mask and is
  // not written again.
  h.write(kHeld, kDr, kPauseDr, 32, LongWord(true, 1, 3, (again & 0xF808) | 0x100));
  h.write(kNow, kDr, kPauseDr, 32, 0);
  h.ones(kIr, kIdle, 6);
  HandOver(h, 2);
  h.finish();
}

// Reports a database lookup to the service without any scan. It has to run inside the step's
// traffic, between beginRoute and endRoute, to count for that step.
void DebugLookup(Host &h) { h.service.noteDatabaseCall(12, 7, "DEVICE.ADAPTIVE"); }

// The setting and the lookup must agree. An open with both or with neither raises nothing; either
// one alone raises AdaptiveLookup.
void Dot7Support(sim::BoardSpec &spec) { spec.settings.dot7Support = true; }
void B0UpWithCancelReset(sim::BoardSpec &spec) {
  // Raises bit 0, which StepBoard leaves down, so that the connect is not held up by the port's
  // status.
  spec.subpaths[1].statusBits = 0b11;
  spec.subpaths[1].cancelReset = true;
  spec.subpaths[1].force = true;
}

// One route step and the exact warnings it should raise. The traffic runs between beginRoute and
// endRoute, and status is the result the step claims, handed to endRoute whether or not the
// traffic bears it out. The expected codes are compared in order and with repeats. Cases are
// filled by position, so a new field belongs at the end with a default.
struct StepCase {
  std::string name;
  sim::RouteStep step;
  std::function<void(Host &)> traffic;
  std::int32_t status;
  std::vector<WarningCode> expected;
  std::function<void(sim::BoardSpec &)> board = {}; // changes to StepBoard
};

// GoogleTest finds this through the argument's namespace, so it must stay beside StepCase. Without
// it a failing case would be shown as raw bytes.
void PrintTo(const StepCase &c, std::ostream *out) { *out << c.name; }

// The parameterized cases register as Steps/StepCheckTest, apart from the plain tests named
// StepCheckTest below; a filter on StepCheckTest.* alone misses them.
class StepCheckTest : public testing::TestWithParam<StepCase> {};

TEST_P(StepCheckTest, TheStepRaisesExactlyItsWarnings) {
  const StepCase &c = GetParam();
  sim::BoardSpec spec = StepBoard();
  // The changes must come before the Host is made, since its simulator is built from the spec. An
  // empty function means the plain board.
  if (c.board) c.board(spec);
  Host host(spec);
  host.target(c.step.routerDevice);
  host.service.beginRoute(c.step);
  c.traffic(host);
  host.service.endRoute(c.status);
  // Read only after endRoute, because faults such as a missing path selection can be judged only
  // once the step is over.
  EXPECT_EQ(host.sink.warnings(), c.expected);
  for (const sim::TraceEvent &event : host.sink.of(sim::EventKind::Warning))
    EXPECT_FALSE(event.message.empty());
}

using Op = sim::RouteOperation;

// No name generator is given, so the cases are numbered and their names appear only through
// PrintTo.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepCheckTest,
    testing::Values(
        StepCase{"PlainConnectDoneRight",
                 Step(Op::Connect, 0, {kA0}, 1, 1),
                 [](Host &h) { PlainConnect(h, 10, true); },
                 RCX_OK,
                 {}},
        StepCase{"ConnectWithoutSelectPath",
                 Step(Op::Connect, 0, {kA0}, 1, 1),
                 [](Host &h) { PlainConnect(h, 10, false); },
                 RCX_OK,
                 {WarningCode::StepShape}},
        StepCase{"IdleDelayNotTheSetting",
                 Step(Op::Connect, 0, {kA0}, 1, 1),
                 [](Host &h) { PlainConnect(h, 11, true); },
                 RCX_OK,
                 {WarningCode::StepShape}},
        StepCase{"SuccessWithoutTheClosingControl",
                 Step(Op::Open, 2),
                 [](Host &h) {
                   // The connect code is sent in full, but finish never follows although the step
                   // claims success. The same two writes closed by finish raise nothing in
                   // AConnectFollowsTheVariantOfTheLastOpen.
                   h.write(kHeld, kIr, kIdle, 6, 7);
                   h.write(kHeld, kDr, kPauseDr, 8, 0xA5);
                 },
                 RCX_OK,
                 {WarningCode::StepShape}},
        StepCase{"FullDisconnectLeavesTheEnablePair",
                 Step(Op::Disconnect, 0, {kA0}, 0),
                 [](Host &h) {
                   h.write(kHeld, kIr, kPauseIr, 2, 2);
                   h.move(2, kPauseDr);
                   h.read(kDr, kPauseDr, 24, ShortWord(false, 0, 2, 0));
                   // DATA 0x48 is what enables a linkmux_p port, so this write (0x820048) leaves
                   // a0 enabled in a step that should take it down. The rest of the step, with
                   // path 0 selected, is in order, which keeps PortState the only warning.
                   h.write(kHeld, kDr, kPauseDr, 24, ShortWord(true, 0, 2, 0x48));
                   h.move(2, kPauseDr);
                   h.move(1, kIdle);
                   HandOver(h, 0);
                   h.ones(kIr, kIdle, 2);
                   h.finish();
                 },
                 RCX_OK,
                 {WarningCode::PortState}},
        StepCase{"StatusCodeOfTheOtherBit",
                 Step(Op::Connect, 1, {kB0}, 0),
                 [](Host &h) {
                   // The traffic stops after reading b0's status, where bit 0 is down and bit 1
                   // up, and the step then fails with the code for the wrong bit. As the step
                   // reports failure, the missing finish adds no StepShape.
                   h.write(kHeld, kIr, kPauseIr, 6, 2);
                   h.move(2, kPauseDr);
                   h.read(kDr, kPauseDr, 32, LongWord(false, 1, 3, 0));
                 },
                 RCX_E_PORT_STATUS,
                 {WarningCode::PortStatus}},
        StepCase{
            "OpenDoneRight", Step(Op::Open, 1), [](Host &h) { OpenR1(h, 0x1000); }, RCX_OK, {}},
        StepCase{"OpenWithoutClockBits",
                 Step(Op::Open, 1),
                 [](Host &h) { OpenR1(h, 0); },
                 RCX_OK,
                 {WarningCode::RouterRegister}},
        StepCase{"OpenWithTheAdaptiveLookup",
                 Step(Op::Open, 1),
                 [](Host &h) {
                   DebugLookup(h);
                   OpenR1(h, 0x1000);
                 },
                 RCX_OK,
                 {},
                 Dot7Support},
        StepCase{"OpenWithoutTheAdaptiveLookup",
                 Step(Op::Open, 1),
                 [](Host &h) { OpenR1(h, 0x1000); },
                 RCX_OK,
                 {WarningCode::AdaptiveLookup},
                 Dot7Support},
        StepCase{"AdaptiveLookupWithoutDot7Support",
                 Step(Op::Open, 1),
                 [](Host &h) {
                   DebugLookup(h);
                   OpenR1(h, 0x1000);
                 },
                 RCX_OK,
                 {WarningCode::AdaptiveLookup}},
        StepCase{"ConnectDoneRight",
                 Step(Op::Connect, 1, {kB0}, 2),
                 [](Host &h) { ConnectB0(h, 0x2000 | 0x8 | 0x10000); },
                 RCX_OK,
                 {},
                 B0UpWithCancelReset},
        StepCase{"EnableWriteWithoutCancelReset",
                 Step(Op::Connect, 1, {kB0}, 2),
                 [](Host &h) { ConnectB0(h, 0x2000 | 0x8); },
                 RCX_OK,
                 {WarningCode::PortState},
                 B0UpWithCancelReset},
        StepCase{"LiteOpenWithoutTheConnectCode",
                 Step(Op::Open, 2),
                 [](Host &h) { h.finish(); },
                 RCX_OK,
                 {WarningCode::RouterRegister}},
        StepCase{"CallsOnAStepWithoutAHandle",
                 [] {
                   // The lambda is called on the spot, because Step always sets handle 1 and this
                   // case needs 0.
                   sim::RouteStep step = Step(Op::Close, 2);
                   step.handle = 0;
                   return step;
                 }(),
                 [](Host &h) {
                   h.ones(kIr, kIdle, 6);
                   h.finish();
                 },
                 RCX_OK,
                 {WarningCode::StepShape, WarningCode::StepShape}}));

// A failed open takes the handle's shared state: a later step on it makes
// no call and answers -122.
// The open fails on a router (r1) or on a device that is none (index 99).
TEST(StepCheckTest, AStepAfterAFailedOpenMakesNoCall) {
  // Each round takes a fresh Host, so the first failure cannot colour the second. The board has
  // TAPs 0 to 7 only, which makes 99 no device.
  for (std::uint32_t failing : {1u, 99u}) {
    SCOPED_TRACE(failing);
    Host host(StepBoard());
    host.target(failing);
    host.service.beginRoute(Step(Op::Open, failing));
    host.service.endRoute(RCX_E_UNKNOWN_FAMILY);
    EXPECT_TRUE(host.sink.warnings().empty());
    host.target(1);
    // The close names router 1 in both rounds, so after the failed open of 99 it is a different
    // device that is refused: the state belongs to the shared handle, not to the router. The step
    // breaks the rule twice over, by calling finish and by answering RCX_OK.
    host.service.beginRoute(Step(Op::Close, 1));
    host.finish();
    host.service.endRoute(RCX_OK);
    EXPECT_EQ(host.sink.warnings(),
              (std::vector<WarningCode>{WarningCode::StepShape, WarningCode::StepShape}));
  }
}

// A connect places its ports by the variant of the handle's last open: after
// an open of a linkmux_r_lite, a linkmux_s_lite's debug port at address 20
// cannot be placed, and a connect that succeeds with it is wrong.
TEST(StepCheckTest, AConnectFollowsTheVariantOfTheLastOpen) {
  Host host(StepBoard());
  host.target(2);
  host.service.beginRoute(Step(Op::Open, 2));
  host.write(kHeld, kIr, kIdle, 6, 7);
  host.write(kHeld, kDr, kPauseDr, 8, 0xA5);
  host.finish();
  host.service.endRoute(RCX_OK);
  // Shows that the open itself was right, so the warning found at the end comes from the connect.
  EXPECT_TRUE(host.sink.warnings().empty());
  host.target(3);
  host.service.beginRoute(Step(Op::Connect, 3, {kD0}, 4));
  host.write(kHeld, kIr, kPauseIr, 6, 2);
  // Address 20 does not fit the four-bit port field; d0 is written as block 3, port 4, which gives
  // 0xB4002108. DATA 0x2108 combines the enable bits 0x2000 and 0x8 with the select bit 0x100.
  host.write(kHeld, kDr, kPauseDr, 32, LongWord(true, 3, 4, 0x2108));
  host.ones(kIr, kIdle, 6);
  HandOver(host, 4);
  host.finish();
  host.service.endRoute(RCX_OK);
  EXPECT_EQ(host.sink.warnings(), std::vector<WarningCode>{WarningCode::StepShape});
}

// Each fixed word or argument, set wrong once.
struct RequestCase {
  std::string name;
  std::function<void(Host &)> traffic;
};

void PrintTo(const RequestCase &c, std::ostream *out) { *out << c.name; }

class RequestWordTest : public testing::TestWithParam<RequestCase> {};

// The traffic runs outside any route step, so only the checks made on single calls can fire, and
// exactly one must.
TEST_P(RequestWordTest, AFixedWordSetWrongIsReported) {
  Host host(StepBoard());
  host.target(0);
  GetParam().traffic(host);
  EXPECT_EQ(host.sink.warnings(), std::vector<WarningCode>{WarningCode::RequestWord});
}

// Sends a 2-bit instruction of ones with the parts under test left to the caller. The capture goes
// in as ScanOut's own last argument, where Host::write passes null; the capture pointer inside the
// data record stays null.
void ScanOutWith(Host &h, ScanRequest request, std::uint64_t segments, std::uint8_t fill,
                 std::uint32_t *capture) {
  std::uint32_t words[1] = {3};
  const ScanData data{segments, 2, fill, {0, 0, 0}, words, nullptr};
  h.table().ScanOut(h.context(), &request, &data, capture);
}

// Each case departs in one place from what Host sends: control code 11 for 12, pod code 0x42 for
// 0x43, and a move that pairs argument 1 with kPauseDr, where the steps above use 1 with kIdle and
// 2 with kPauseDr.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestWordTest,
    testing::Values(
        RequestCase{"FixedWordSix",
                    [](Host &h) {
                      ScanRequest request = DataRequest(kNow, kIr, kIdle);
                      // DataRequest puts 4 here.
                      request.words[5] = 0;
                      ScanOutWith(h, request, 1, 0, nullptr);
                    }},
        RequestCase{"DataFormOfAFill",
                    [](Host &h) {
                      // The request stays that of a data scan, with 4 in words[7] where
                      // FillRequest has 1; only the record's fill byte, which Host::ones sets to
                      // 1, does not belong.
                      ScanRequest request = DataRequest(kNow, kIr, kIdle);
                      ScanOutWith(h, request, 1, 1, nullptr); // a fill byte in a data scan
                    }},
        RequestCase{"SegmentCount",
                    [](Host &h) { ScanOutWith(h, DataRequest(kNow, kIr, kIdle), 2, 0, nullptr); }},
        RequestCase{"CaptureOfAScanOut",
                    [](Host &h) {
                      std::uint32_t capture[1] = {0};
                      ScanOutWith(h, DataRequest(kNow, kIr, kIdle), 1, 0, capture);
                    }},
        RequestCase{"MovePair", [](Host &h) { h.move(1, kPauseDr); }},
        RequestCase{"MoveThirdArgument",
                    [](Host &h) {
                      // The pair itself is a valid one; the fault is the final 0 in the call
                      // below, where Host::move passes 1.
                      const ScanRequest request = MoveRequest(2, kPauseDr);
                      h.table().MoveState(h.context(), &request, nullptr, 0);
                    }},
        RequestCase{"ControlCode", [](Host &h) { h.table().Control(h.context(), 11, 0); }},
        RequestCase{"PodCode",
                    [](Host &h) { h.table().PodConnect(h.context(), 0x42, 0, nullptr, 0); }}));

TEST(StepCheckTest, TheNewWarningsHaveStableNamesOfTheirOwn) {
  std::set<std::string> names;
  // Takes AdaptiveLookup as the last code and the codes as running from 0 without gaps. A code
  // added after it goes unchecked until both bounds are moved.
  for (int code = 0; code <= static_cast<int>(WarningCode::AdaptiveLookup); ++code)
    names.insert(sim::WarningName(static_cast<WarningCode>(code)));
  // Equal names collapse in the set, so two codes sharing one name leave it smaller than the
  // number of codes.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(WarningCode::AdaptiveLookup) + 1);
  EXPECT_STREQ(sim::WarningName(WarningCode::RequestWord), "request-word");
  EXPECT_STREQ(sim::WarningName(WarningCode::PortStatus), "port-status");
  EXPECT_STREQ(sim::WarningName(WarningCode::RouterRegister), "router-register");
  EXPECT_STREQ(sim::WarningName(WarningCode::PortState), "port-state");
  EXPECT_STREQ(sim::WarningName(WarningCode::StepShape), "step-shape");
  EXPECT_STREQ(sim::WarningName(WarningCode::AdaptiveLookup), "adaptive-lookup");
}

} // namespace
