// The scan service's operations: the walks to each end state, idle clocks,
// path selection, the pod, the slots it does not serve, the events it
// reports, and the boards the simulator refuses.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using sim::EventKind;
using sim::TapState;

// r0 (linkmux_r) and d0 (plain) on the primary chain, both in BYPASS after
// reset; r0 links a0 = [m0] and a1 = [m1, m2].
sim::BoardSpec ServiceBoard() {
  // The builder numbers TAPs in the order they are added: r0 is 0, d0 is 1, m0 is 2, m1 is 3 and
  // m2 is 4. Subpaths count apart from these, a0 being 0 and a1 being 1. Tests below use these
  // bare numbers, as in target(2) for m0 or setLinked(1, true) for a1, so another order of calls
  // here would change what they mean.
  BoardBuilder b;
  const std::size_t r0 = b.primary("r0", "linkmux_r");
  b.primary("d0");
  b.subpath("a0", r0, "both", 0, {b.tap("m0")});
  b.subpath("a1", r0, "both", 1, {b.tap("m1"), b.tap("m2")});
  b.path("nothing", 0, {});
  b.path("a0", 1, {0});
  // Lists a1 before a0, against the board's order, so a test that selects this path can tell the
  // path's order from the chain's.
  b.path("both", 3, {1, 0});
  return b.spec;
}

// One request and the state and clock count it must end with. The count covers the last event of
// the call alone, so clocks spent in the setup do not add to it. For IrToIdle it is 3 clocks to
// Capture-IR, 1 into Shift-IR, 10 bits with the last one leaving to Exit1-IR, then Update-IR and
// Idle: 3 + 1 + 10 + 2 = 16.
struct WalkCase {
  std::string name;
  // May be nullptr, which makes an empty function; the test checks for that because calling an
  // empty std::function throws.
  std::function<void(Host &)> before; // from Run-Test/Idle
  std::function<void(Host &)> call;
  TapState end;
  std::uint64_t tck; // of the call
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the raw bytes of the struct. It must stay in the namespace of the type to be found.
void PrintTo(const WalkCase &c, std::ostream *out) { *out << c.name; }

class WalkTest : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, EachRequestEndsInItsStateAfterItsClocks) {
  const WalkCase &c = GetParam();
  Host host(ServiceBoard());
  host.target(0);
  // Brings the board to Run-Test/Idle first; starting in Test-Logic-Reset would put the clock that
  // leaves reset into the counts of the cases without a setup.
  host.move(2, kIdle); // out of Test-Logic-Reset
  if (c.before) c.before(host);
  // Drops the events of the setup, so that the checks on the events and the warnings below speak
  // of the tested call.
  host.sink.clear();
  c.call(host);
  EXPECT_EQ(host.board.state(), c.end);
  // Must be an ASSERT: the next line calls back(), which is undefined on an empty vector.
  ASSERT_FALSE(host.sink.events.empty());
  EXPECT_EQ(host.sink.events.back().tck, c.tck);
  EXPECT_TRUE(host.sink.warnings().empty());
}

// A chain of two: an instruction scan shifts 6 + 4 bits, a data scan 1 + 1.
INSTANTIATE_TEST_SUITE_P(
    Walks, WalkTest,
    testing::Values(
        // Select-DR, Select-IR, Capture-IR, 10 shifts from Capture, Update-IR, Idle.
        WalkCase{"IrToIdle", nullptr, [](Host &h) { h.write(kNow, kIr, kIdle, 6, 0x3F); },
                 TapState::RunTestIdle, 16},
        WalkCase{"IrToPauseIr", nullptr, [](Host &h) { h.write(kNow, kIr, kPauseIr, 6, 0x3F); },
                 TapState::PauseIr, 15},
        WalkCase{"DrToPauseDr", nullptr, [](Host &h) { h.write(kNow, kDr, kPauseDr, 1, 0); },
                 TapState::PauseDr, 6},
        // The scan's Update, Idle, then Select-DR, Select-IR, Capture-IR, Exit1-IR, Pause-IR.
        WalkCase{"DrToPauseIr", nullptr, [](Host &h) { h.write(kNow, kDr, kPauseIr, 1, 0); },
                 TapState::PauseIr, 12},
        WalkCase{"IrToPauseDr", nullptr, [](Host &h) { h.write(kNow, kIr, kPauseDr, 6, 0x3F); },
                 TapState::PauseDr, 20},
        WalkCase{"MoveToPauseDr", nullptr, [](Host &h) { h.move(2, kPauseDr); }, TapState::PauseDr,
                 4},
        WalkCase{"MoveToPauseIr", nullptr, [](Host &h) { h.move(2, kPauseIr); }, TapState::PauseIr,
                 5},
        WalkCase{"MoveToIdleFromIdle", nullptr, [](Host &h) { h.move(1, kIdle); },
                 TapState::RunTestIdle, 0},
        // Exit2-IR, Update-IR, Idle, Select-DR, Capture-DR, Exit1-DR, Pause-DR.
        WalkCase{"MoveFromPauseIrToPauseDr", [](Host &h) { h.write(kNow, kIr, kPauseIr, 6, 0x3F); },
                 [](Host &h) { h.move(2, kPauseDr); }, TapState::PauseDr, 7},
        // Exit2-DR, Update-DR, Idle, Select-DR, Capture-DR, Exit1-DR, Pause-DR.
        WalkCase{"MoveRepark", [](Host &h) { h.move(2, kPauseDr); },
                 [](Host &h) { h.move(2, kPauseDr); }, TapState::PauseDr, 7},
        WalkCase{"MoveFromPauseDrToIdle", [](Host &h) { h.move(2, kPauseDr); },
                 [](Host &h) { h.move(1, kIdle); }, TapState::RunTestIdle, 3},
        // Exit2-DR, Update-DR, Idle, then the scan to Pause-DR.
        WalkCase{"ScanFromPauseDr", [](Host &h) { h.move(2, kPauseDr); },
                 [](Host &h) { h.write(kNow, kDr, kPauseDr, 1, 0); }, TapState::PauseDr, 9},
        WalkCase{"IdleInPause", [](Host &h) { h.move(2, kPauseDr); }, [](Host &h) { h.idle(1000); },
                 TapState::PauseDr, 1000}),
    [](const testing::TestParamInfo<WalkCase> &info) { return info.param.name; });

// Pausing in Pause-IR leaves the shifted instruction short of Update-IR. The next data scan has to
// pass Exit2-IR and Update-IR on its way, and so makes the instruction current before its own
// Capture-DR. Had the update been lost, r0 would still be in BYPASS and the 32-bit word would meet
// a one-bit register.
TEST(ServiceTest, TheParkedScanIsUpdatedWhenThePauseIsLeft) {
  Host host(ServiceBoard());
  host.target(0);
  host.write(kNow, kIr, kPauseIr, 6, 2);
  // Still parked: r0 has not latched the router-word instruction.
  host.sink.clear();
  host.write(kNow, kDr, kIdle, 32, LongWord(true, 0, 1, 0x1000));
  EXPECT_TRUE(host.sink.warnings().empty()) << "the data scan found the router-word register";
  // Reads the word back as a second check: the request carries 0 as its value, so the 0x1000 in
  // the answer has to come from the write before.
  EXPECT_EQ(host.read(kDr, kIdle, 32, LongWord(false, 0, 1, 0)), LongWord(false, 0, 1, 0x1000));
}

// The step out of Test-Logic-Reset is one of the clocks asked for, not an extra one: a delay of 3
// reports 3 clocks, the first of which enters Run-Test/Idle.
TEST(ServiceTest, IdleDelayFromResetFirstGoesToRunTestIdle) {
  Host host(ServiceBoard());
  EXPECT_EQ(host.idle(3), 0);
  EXPECT_EQ(host.board.state(), TapState::RunTestIdle);
  const sim::TraceEvent event = host.sink.events.back();
  EXPECT_EQ(event.kind, EventKind::IdleDelay);
  EXPECT_EQ(event.delay, 3u);
  EXPECT_EQ(event.tck, 3u);
}

TEST(ServiceTest, ControlAnswersZero) {
  Host host(ServiceBoard());
  EXPECT_EQ(host.table().Control(host.context(), 12, 0), 0);
  const sim::TraceEvent event = host.sink.events.back();
  EXPECT_EQ(event.kind, EventKind::Control);
  EXPECT_EQ(event.controlCode, 12u);
}

// The event reports the board as linked, not the path as written: path 3 lists a1 first, yet a0
// comes first in event.linked. The chain shows each linked subpath's TAPs inserted after their
// router r0 and before d0.
TEST(ServiceTest, SelectPathReportsTheChainAndTheLinkedSubpaths) {
  Host host(ServiceBoard());
  host.board.setLinked(0, true);
  host.board.setLinked(1, true);
  EXPECT_EQ(host.selectPath(3), 0);
  EXPECT_TRUE(host.sink.warnings().empty());
  const sim::TraceEvent event = host.sink.events.back();
  EXPECT_EQ(event.kind, EventKind::SelectPath);
  EXPECT_EQ(event.pathValue, 3u);
  EXPECT_EQ(event.pathName, "both");
  std::vector<std::string> chain;
  for (const sim::ChainTap &tap : event.chain)
    chain.push_back(tap.name);
  EXPECT_EQ(chain, (std::vector<std::string>{"r0", "m0", "m1", "m2", "d0"}));
  // An ASSERT, since the lines below index both entries.
  ASSERT_EQ(event.linked.size(), 2u);
  EXPECT_EQ(event.linked[0].subpath, "a0");
  EXPECT_EQ(event.linked[0].router, "r0");
  EXPECT_EQ(event.linked[1].subpath, "a1");
}

// Value 1 stands for a0 while a1 is the one linked, so the two sides differ completely and the
// message can be checked for both names.
TEST(ServiceTest, APathMismatchNamesBothSides) {
  Host host(ServiceBoard());
  host.board.setLinked(1, true);
  host.selectPath(1);
  const std::vector<sim::TraceEvent> warnings = host.sink.of(EventKind::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].warning, sim::WarningCode::PathMismatch);
  EXPECT_NE(warnings[0].message.find("stands for a0"), std::string::npos) << warnings[0].message;
  EXPECT_NE(warnings[0].message.find("linked a1"), std::string::npos) << warnings[0].message;
}

// The pod's two configured answers and the subpaths linked after each call. An answer of 0 changes
// the links; RCX_E_POD_NOT_DONE and -7 are passed back to the caller and leave them alone.
struct PodCase {
  std::string name;
  std::int32_t connectAnswer;
  std::int32_t disconnectAnswer;
  std::vector<std::string> linkedAfterConnect;
  std::vector<std::string> linkedAfterDisconnect;
};

void PrintTo(const PodCase &c, std::ostream *out) { *out << c.name; }

class PodTest : public testing::TestWithParam<PodCase> {};

TEST_P(PodTest, ThePodAnswersAndLinksOnlyWhenItDidTheJob) {
  const PodCase &c = GetParam();
  sim::BoardSpec spec = ServiceBoard();
  spec.podConnectAnswer = c.connectAnswer;
  spec.podDisconnectAnswer = c.disconnectAnswer;
  Host host(spec);
  // Items 100 and 101 are a0 and a1. No subpath carries 999, which neither changes the answer nor
  // adds a link, though the event still lists it.
  EXPECT_EQ(host.podConnect({100, 101, 999}, 3), c.connectAnswer);
  EXPECT_EQ(host.linkedNames(), c.linkedAfterConnect);
  const sim::TraceEvent event = host.sink.events.back();
  EXPECT_EQ(event.kind, EventKind::PodConnect);
  EXPECT_EQ(event.podCode, 0x43);
  EXPECT_EQ(event.subpathIds, (std::vector<std::uint32_t>{100, 101, 999}));
  EXPECT_EQ(event.status, c.connectAnswer);
  // Disconnects item 101 alone, so in the Done case a1 goes and a0 must stay linked.
  EXPECT_EQ(host.podDisconnect({101}, 1), c.disconnectAnswer);
  EXPECT_EQ(host.linkedNames(), c.linkedAfterDisconnect);
  EXPECT_EQ(host.sink.events.back().kind, EventKind::PodDisconnect);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PodTest,
    testing::Values(PodCase{"NotDone", RCX_E_POD_NOT_DONE, RCX_E_POD_NOT_DONE, {}, {}},
                    PodCase{"Done", 0, 0, {"a0", "a1"}, {"a0"}}, PodCase{"Failed", -7, 0, {}, {}}),
    [](const testing::TestParamInfo<PodCase> &info) { return info.param.name; });

TEST(ServiceTest, SlotsTheServiceDoesNotServeAnswerTheirStatus) {
  Host host(ServiceBoard());
  using Slot = std::int32_t (*)(void *);
  // Views the service table as a plain array of slots, so the numbers below are positions counted
  // from the start of the table. Adding or removing an entry in the table shifts the later
  // positions, and this list has to follow.
  const auto *slots = reinterpret_cast<const RcxUnusedSlot *>(&host.table());
  for (std::size_t index : {0u, 4u, 6u, 7u, 9u, 11u, 14u, 16u, 18u, 20u, 35u, 50u, 52u, 53u})
    EXPECT_EQ(reinterpret_cast<Slot>(slots[index])(host.context()), sim::kUnservedScanSlotStatus)
        << "slot " << index;
  // Unserved slots leave no trace, unlike refused calls to served ones, which still make an event.
  EXPECT_TRUE(host.sink.events.empty());
}

TEST(ServiceTest, MissingRecordsAreRefused) {
  Host host(ServiceBoard());
  const ScanRequest request = DataRequest(kNow, kIr, kIdle);
  // Both pointers are null, so the third call below has its two records but no bits to send.
  const ScanData noBits{1, 6, 0, {0, 0, 0}, nullptr, nullptr};
  EXPECT_EQ(host.table().ScanOut(host.context(), nullptr, &noBits, nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(host.table().ScanOut(host.context(), &request, nullptr, nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(host.table().ScanOut(host.context(), &request, &noBits, nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(host.table().MoveState(host.context(), nullptr, nullptr, 1), RCX_E_ARGUMENT);
  ASSERT_EQ(host.sink.events.size(), 4u) << "each call still makes its event";
  for (const sim::TraceEvent &event : host.sink.events)
    EXPECT_EQ(event.status, RCX_E_ARGUMENT);
  // The host is fresh and still in Test-Logic-Reset, so a single clock towards Run-Test/Idle by
  // any of the four calls would show here.
  EXPECT_EQ(host.board.state(), TapState::TestLogicReset) << "nothing on the pins";
}

TEST(ServiceTest, AScanEventCarriesTheRequestAndWhatItDid) {
  Host host(ServiceBoard());
  host.target(0);
  std::uint32_t out[1] = {0x2A};
  std::uint32_t capture[1] = {0};
  host.exchange(kNow, kIr, kPauseIr, 6, out, capture);
  // Taken as a copy, because the calls further down add events to the sink.
  const sim::TraceEvent event = host.sink.events.back();
  EXPECT_EQ(event.kind, EventKind::Scan);
  EXPECT_EQ(event.scanMode, kNow);
  EXPECT_EQ(event.registerKind, kIr);
  EXPECT_EQ(event.stateArgument, 1u);
  EXPECT_EQ(event.endState, kPauseIr);
  EXPECT_EQ(event.bitCount, 6u);
  EXPECT_FALSE(event.fill);
  EXPECT_EQ(event.bitsOut, std::vector<std::uint32_t>{0x2A});
  EXPECT_TRUE(event.captured);
  EXPECT_EQ(event.capture, std::vector<std::uint32_t>{0x01}) << "Capture-IR loads ...01";
  EXPECT_EQ(event.tap, "r0");
  EXPECT_EQ(event.registerName, "instruction");
  EXPECT_EQ(event.status, 0);
  host.ones(kIr, kIdle, 6);
  host.finish();
  // Picks the last scan event by kind, so other events that follow it do not matter. A fill scan
  // has no caller's bits to report, hence the empty bitsOut.
  const sim::TraceEvent fill = host.sink.of(EventKind::Scan).back();
  EXPECT_TRUE(fill.fill);
  EXPECT_TRUE(fill.bitsOut.empty());
  EXPECT_FALSE(fill.captured);
}

TEST(ServiceTest, ACaptureFillsExactlyTheWordsOfItsBits) {
  Host host(ServiceBoard());
  host.target(0);
  host.write(kNow, kIr, kIdle, 6, 0x3F); // BYPASS
  // 40 bits take two words: 32 in the first and the low 8 of the second, which is why the second
  // is 0xFF.
  std::uint32_t out[2] = {0xFFFFFFFF, 0xFF};
  // One word longer than the scan needs, as a guard. The non-zero pattern shows both mistakes: a
  // write into the third word, and upper bits of the second word left as they were.
  std::uint32_t capture[3] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
  host.exchange(kNow, kDr, kIdle, 40, out, capture);
  EXPECT_EQ(capture[2], 0xAAAAAAAAu) << "nothing past the scan's words";
  EXPECT_EQ(capture[1] & ~0xFFu, 0u) << "the bits above the scan read 0";
}

TEST(ServiceTest, TheTargetIsNamedByDeviceIndex) {
  BoardBuilder b;
  b.primary("a", "", 0x11111111u);
  b.primary("z", "", 0x22222223u);
  // The device indices differ from the positions in the chain and run against them: z is second
  // but has the lower index. A lookup by position would fail for 7 and 40, since the board has two
  // TAPs.
  b.spec.taps[0].deviceIndex = 40;
  b.spec.taps[1].deviceIndex = 7;
  Host host(b.spec);
  // IDCODE to the target, BYPASS to the other: its padding is one bit.
  host.target(7);
  host.write(kNow, kIr, kIdle, 4, 1);
  // The full IDCODE comes back only if the other TAP's bypass bit is accounted for; off by one
  // bit, the value would be shifted. The two codes differ, so the wrong device would show too.
  EXPECT_EQ(host.scanNow(kDr, kIdle, 32, 0), 0x22222223u);
  host.target(40);
  host.write(kNow, kIr, kIdle, 4, 1);
  EXPECT_EQ(host.scanNow(kDr, kIdle, 32, 0), 0x11111111u);
  EXPECT_TRUE(host.sink.warnings().empty());
}

TEST(ServiceTest, ATapNotInTheChainCapturesZerosAndShiftsNothing) {
  Host host(ServiceBoard());
  host.target(2); // m0
  std::uint32_t out[1] = {0xF};
  // Preset to ones, so the zeros checked below must have been written by the call and are not what
  // was there before.
  std::uint32_t capture[1] = {0xFFFFFFFF};
  host.exchange(kNow, kIr, kPauseIr, 4, out, capture);
  EXPECT_EQ(capture[0], 0u);
  // The request named Pause-IR, but with m0's subpath unlinked the walk to it is not made, and the
  // board rests in Run-Test/Idle.
  EXPECT_EQ(host.board.state(), TapState::RunTestIdle);
  EXPECT_EQ(host.sink.events.back().kind, EventKind::Scan);
  EXPECT_EQ(host.sink.events.back().tap, "m0");
}

TEST(ServiceTest, WithoutASinkNoEventIsBuiltAndTheBoardMovesAlike) {
  Host traced(ServiceBoard());
  Host quiet(ServiceBoard(), {}, false);
  // Runs the same calls on both hosts, mixing held and immediate scans, a move between pauses and
  // a read, so that the snapshots can be compared at the end.
  for (Host *host : {&traced, &quiet}) {
    host->target(0);
    host->write(kHeld, kIr, kPauseIr, 6, 2);
    host->move(2, kPauseDr);
    host->write(kNow, kDr, kIdle, 32, LongWord(true, 1, 0, 0x2000));
    host->read(kDr, kPauseDr, 32, LongWord(false, 1, 0, 0));
  }
  EXPECT_TRUE(quiet.sink.events.empty());
  // Shows that these calls do make events when a sink is there; without this check, the empty list
  // of the quiet host would prove little.
  EXPECT_FALSE(traced.sink.events.empty());
  EXPECT_EQ(traced.board.snapshot(), quiet.board.snapshot());
}

// Each case takes the valid ServiceBoard and spoils one thing in it; says is a piece of the
// exception's text, so a board refused for another reason fails the test. The index cases rely on
// the board's size: five TAPs, 0 to 4, and two subpaths, 0 and 1.
struct RefusedBoardCase {
  std::string name;
  std::function<void(sim::BoardSpec &)> spoil;
  std::string says;
};

void PrintTo(const RefusedBoardCase &c, std::ostream *out) { *out << c.name; }

class RefusedBoardTest : public testing::TestWithParam<RefusedBoardCase> {};

TEST_P(RefusedBoardTest, ABoardTheSimulatorCannotModelIsRefused) {
  sim::BoardSpec spec = ServiceBoard();
  GetParam().spoil(spec);
  try {
    sim::Simulator board(spec);
    // Reached when the constructor does not throw. An exception of another type passes the catch
    // below and fails the test as well.
    FAIL() << "accepted";
  } catch (const std::invalid_argument &error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().says), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, RefusedBoardTest,
    testing::Values(
        RefusedBoardCase{"PrimaryIndexOutOfRange",
                         [](sim::BoardSpec &s) { s.primaryChain.push_back(40); }, "TAP 40"},
        RefusedBoardCase{"RouterOutOfRange", [](sim::BoardSpec &s) { s.subpaths[0].router = 9; },
                         "router TAP 9"},
        RefusedBoardCase{"PlacedTwice",
                         [](sim::BoardSpec &s) { s.subpaths[1].members.push_back(2); },
                         "TAP 'm0' is placed twice"},
        RefusedBoardCase{"OnPrimaryAndSubpath",
                         [](sim::BoardSpec &s) { s.primaryChain.push_back(2); }, "placed twice"},
        RefusedBoardCase{"OwnAncestor",
                         [](sim::BoardSpec &s) {
                           // m0 becomes a router whose subpath holds r0's subpath's router.
                           s.taps[2].family = "linkmux_p";
                           // Takes r0 off the primary chain, since the new subpath holds it and a
                           // TAP may be placed once. The circle is then r0, a0, m0, loop and back
                           // to r0.
                           s.primaryChain = {1};
                           s.subpaths.push_back({"loop", 200, 2, "", 0, {0}});
                         },
                         "sits behind one of its own subpaths"},
        RefusedBoardCase{"LoopApartFromTheChain",
                         [](sim::BoardSpec &s) {
                           // x and y each hold the other, after TAPs that share r0.
                           for (const char *name : {"x", "y"}) {
                             sim::TapSpec router;
                             router.name = name;
                             router.family = "linkmux_p";
                             s.taps.push_back(router);
                           }
                           // The board already has TAPs 0 to 4, so x is 5 and y is 6. Subpath xs
                           // sits on x and holds y, ys sits on y and holds x. Neither hangs from
                           // the primary chain, so a search that starts there would not meet this
                           // loop.
                           s.subpaths.push_back({"xs", 201, 5, "", 0, {6}});
                           s.subpaths.push_back({"ys", 202, 6, "", 0, {5}});
                         },
                         "router TAP 'x' sits behind one of its own subpaths"},
        RefusedBoardCase{"PathOutOfRange",
                         [](sim::BoardSpec &s) { s.paths[0].subpaths.push_back(5); },
                         "path 'nothing' lists subpath 5"},
        RefusedBoardCase{"IrTooLong", [](sim::BoardSpec &s) { s.taps[1].irLength = 65; },
                         "65 bits"}),
    [](const testing::TestParamInfo<RefusedBoardCase> &info) { return info.param.name; });

} // namespace
