// Each protocol warning, raised by deliberately wrong traffic scripted
// through the scan service's table; and traffic done right raises none.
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

// r0 (linkmux_r, device 0), p1 (linkmux_p, device 1) and d2 (plain, IDCODE,
// device 2) on the primary chain; r0 links a0 = [m3] (ready after 3
// captures), path "a0" = 9.
sim::BoardSpec WarningBoard() {
  // Device numbers follow the order in which TAPs are added, so m3 becomes device 3. The traffic
  // below uses these numbers directly; inserting a TAP earlier would shift them.
  BoardBuilder b;
  const std::size_t r0 = b.primary("r0", "linkmux_r");
  b.primary("p1", "linkmux_p");
  b.primary("d2", "", 0x0BADF00Du | 1u);
  const std::size_t m3 = b.tap("m3");
  b.subpath("a0", r0, "both", 0, {m3}, 3);
  b.path("a0", 9, {0});
  // A path that lists no subpath, in contrast to path 9, which asks for a0.
  b.path("none", 10, {});
  return b.spec;
}

// Every TAP in BYPASS, then r0's router-word register, ready for words.
void OpenR0(Host &host) {
  // d2 has to leave its 32-bit IDCODE register first: scans aimed at r0 allow one bit for it, and
  // would otherwise raise DataLength.
  host.target(2);
  host.ones(kIr, kIdle, 4); // d2 leaves IDCODE for BYPASS; the others get ones too
  host.target(0);
  // Instruction 2 selects the 32-bit router word in r0's 6-bit instruction register. The scan
  // stops in Pause-IR, and the instruction takes effect when the move to Pause-DR passes
  // Update-IR.
  host.write(kHeld, kIr, kPauseIr, 6, 2);
  host.move(2, kPauseDr);
}

// A write carried out to its Update-DR.
void WriteR0(Host &host, std::uint32_t word) { host.write(kNow, kDr, kIdle, 32, word); }

// One piece of wrong traffic and the single warning it must cause. `traffic` gets a fresh Host
// with its own board, so no case inherits links or instructions from another.
struct WarningCase {
  std::string name;
  std::function<void(Host &)> traffic;
  WarningCode expected;
};

void PrintTo(const WarningCase &c, std::ostream *out) { *out << c.name; }

class WarningTest : public testing::TestWithParam<WarningCase> {};

TEST_P(WarningTest, WrongTrafficRaisesItsWarning) {
  const WarningCase &c = GetParam();
  sim::ScanServiceOptions options;
  // Low enough for the 60 calls of the ScanLimit case to pass it, and well above what the other
  // cases make.
  options.scanLimit = 50;
  Host host(WarningBoard(), options);
  c.traffic(host);
  host.finish();
  // Compares the whole list, so a repeated warning or a second one that follows from the first
  // fails as well. Each case must therefore be wrong in one respect only.
  EXPECT_EQ(host.sink.warnings(), std::vector<WarningCode>{c.expected});
  for (const sim::TraceEvent &event : host.sink.of(sim::EventKind::Warning))
    EXPECT_FALSE(event.message.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Warnings, WarningTest,
    testing::Values(
        WarningCase{"NoSuchRegisterRead",
                    [](Host &h) {
                      OpenR0(h);
                      // The first argument of LongWord is false for a read and true for a write;
                      // the next two address the register.
                      h.read(kDr, kPauseDr, 32, LongWord(false, 5, 0, 0));
                    },
                    WarningCode::NoSuchRegister},
        WarningCase{"NoSuchRegisterWriteToTheNullRead",
                    [](Host &h) {
                      OpenR0(h);
                      WriteR0(h, LongWord(true, 0, 0, 0x1));
                    },
                    WarningCode::NoSuchRegister},
        WarningCase{"PortNotEnabled",
                    [](Host &h) {
                      OpenR0(h);
                      // Sends 0x100 without the 0x2000 that AConnectDoneRightRaisesNone writes
                      // beforehand.
                      WriteR0(h, LongWord(true, 1, 0, 0x100));
                    },
                    WarningCode::PortNotEnabled},
        WarningCase{"PortNotReady",
                    [](Host &h) {
                      OpenR0(h);
                      WriteR0(h, LongWord(true, 1, 0, 0x2000));
                      // Follows directly on the first word, before a0 has had the three captures
                      // it needs to become ready.
                      WriteR0(h, LongWord(true, 1, 0, 0x2100));
                    },
                    WarningCode::PortNotReady},
        WarningCase{"InstructionLength",
                    [](Host &h) {
                      h.target(0);
                      // r0 has a 6-bit instruction register, so five bits are one short.
                      h.write(kNow, kIr, kIdle, 5, 0x1F);
                    },
                    WarningCode::InstructionLength},
        WarningCase{"UnknownInstruction",
                    [](Host &h) {
                      h.target(0);
                      // The length is right this time; only the value is unknown to linkmux_r.
                      h.write(kNow, kIr, kIdle, 6, 0x05);
                    },
                    WarningCode::UnknownInstruction},
        WarningCase{"UnknownInstructionOnA2BitRouter",
                    [](Host &h) {
                      h.target(1);
                      // The one value left over in two bits: on linkmux_p, 0 is IDCODE, 2 the
                      // router word and 3 BYPASS.
                      h.write(kNow, kIr, kIdle, 2, 1);
                    },
                    WarningCode::UnknownInstruction},
        WarningCase{"UnknownEndStateOfAMove", [](Host &h) { h.move(2, 3); },
                    WarningCode::UnknownEndState},
        WarningCase{"UnknownEndStateOfAScan",
                    [](Host &h) {
                      h.target(2);
                      // Length and instruction both suit d2, which leaves the end state 7 as the
                      // only error.
                      h.write(kNow, kIr, 7, 4, 0xF);
                    },
                    WarningCode::UnknownEndState},
        WarningCase{"DataLengthOfTheTarget",
                    [](Host &h) {
                      OpenR0(h);
                      // 24 bits is the router word of linkmux_p; the one on r0 has 32.
                      h.write(kNow, kDr, kPauseDr, 24, 0);
                    },
                    WarningCode::DataLength},
        WarningCase{"DataLengthOfThePadding",
                    [](Host &h) {
                      // d2 in IDCODE, r0 in BYPASS: one bit of padding for d2 is short.
                      h.target(2);
                      h.write(kNow, kIr, kIdle, 4, 1);
                      h.target(0);
                      // One bit is correct for r0 itself in BYPASS, so the mismatch can come only
                      // from d2's 32-bit IDCODE register.
                      h.write(kNow, kDr, kIdle, 1, 0);
                    },
                    WarningCode::DataLength},
        WarningCase{"TapNotInChain",
                    [](Host &h) {
                      h.target(3); // m3, on an unlinked subpath
                      h.write(kNow, kIr, kIdle, 4, 0xF);
                    },
                    WarningCode::TapNotInChain},
        WarningCase{"TapNotInChainWithoutATarget",
                    [](Host &h) { h.write(kNow, kIr, kIdle, 4, 0xF); }, WarningCode::TapNotInChain},
        WarningCase{"PathMismatch", [](Host &h) { h.selectPath(9); }, WarningCode::PathMismatch},
        WarningCase{"UnknownPath", [](Host &h) { h.selectPath(12345); }, WarningCode::UnknownPath},
        WarningCase{"ScanLimit",
                    [](Host &h) {
                      // Calls 51 to 60 are all over the limit of 50, yet the expected list allows
                      // a single warning.
                      for (int i = 0; i < 60; ++i)
                        h.idle(1);
                    },
                    WarningCode::ScanLimit}),
    [](const testing::TestParamInfo<WarningCase> &info) { return info.param.name; });

// The drivers' own connect, by the rules, raises nothing.
TEST(WarningTest, AConnectDoneRightRaisesNone) {
  Host host(WarningBoard());
  OpenR0(host);
  host.read(kDr, kPauseDr, 32, LongWord(false, 1, 0, 0));
  WriteR0(host, LongWord(true, 1, 0, 0x2000));
  // These scans supply the three captures a0 waits for. They repeat the 0x2000 word, so the
  // register keeps its value until 0x2100 is written.
  for (int i = 0; i < 3; ++i)
    host.scanNow(kDr, kPauseDr, 32, LongWord(true, 1, 0, 0x2000));
  host.read(kDr, kPauseDr, 32, LongWord(false, 1, 0, 0));
  WriteR0(host, LongWord(true, 1, 0, 0x2100));
  host.write(kNow, kDr, kPauseDr, 32, 0);
  host.ones(kIr, kIdle, 6);
  host.finish();
  host.idle(10);
  // The same call raises PathMismatch on a fresh board; here it is silent because a0 has been
  // linked.
  host.selectPath(9);
  EXPECT_TRUE(host.sink.warnings().empty());
  // Shows that the connect took effect, so the empty warning list does not merely mean that
  // nothing happened.
  EXPECT_EQ(host.linkedNames(), std::vector<std::string>{"a0"});
}

TEST(WarningTest, AReadOfAMissingRegisterIsReportedOnceNotAtEveryReread) {
  Host host(WarningBoard());
  OpenR0(host);
  host.read(kDr, kPauseDr, 32, LongWord(false, 7, 7, 0));
  // Further moves to Pause-DR with the same read outstanding; the one-element list below shows
  // that they add no warning.
  for (int i = 0; i < 3; ++i)
    host.move(2, kPauseDr);
  host.finish();
  EXPECT_EQ(host.sink.warnings(), std::vector<WarningCode>{WarningCode::NoSuchRegister});
}

TEST(WarningTest, AMissingRegisterReadsZero) {
  Host host(WarningBoard(), {}, false);
  OpenR0(host);
  // The whole word is compared: the answer keeps the address 6, 2 that was asked for and carries 0
  // as its data.
  EXPECT_EQ(host.read(kDr, kPauseDr, 32, LongWord(false, 6, 2, 0)), LongWord(false, 6, 2, 0));
}

TEST(WarningTest, TheScanLimitAnswersItsStatusUntilTheNextStep) {
  sim::ScanServiceOptions options;
  options.scanLimit = 2;
  Host host(WarningBoard(), options);
  EXPECT_EQ(host.idle(1), 0);
  // finish() counts as a call too, so it uses up the second and last one allowed.
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(host.idle(1), sim::kScanLimitStatus);
  // With no target set, this write would normally raise TapNotInChain. Only ScanLimit is in the
  // sink afterwards, so a refused call does not get as far as that check.
  EXPECT_EQ(host.write(kNow, kIr, kIdle, 4, 0xF), sim::kScanLimitStatus);
  EXPECT_EQ(host.selectPath(10), sim::kScanLimitStatus);
  // Refused calls are counted as well: two answered and three refused make five.
  EXPECT_EQ(host.service.callsThisStep(), 5u);
  EXPECT_EQ(host.sink.warnings(), std::vector<WarningCode>{WarningCode::ScanLimit});
  // A new step starts the count again, so the next idle is call 1 and gets the normal status 0.
  host.service.beginStep();
  EXPECT_EQ(host.idle(1), 0);
  EXPECT_EQ(host.service.callsThisStep(), 1u);
}

TEST(WarningTest, EveryWarningHasItsOwnStableName) {
  std::set<std::string> names;
  // The codes are listed by hand, so a new one has to be added here and to the count below. Two
  // codes sharing a name would leave 12 entries in the set.
  for (WarningCode code :
       {WarningCode::NoSuchRegister, WarningCode::PortNotEnabled, WarningCode::PortNotReady,
        WarningCode::InstructionLength, WarningCode::UnknownInstruction,
        WarningCode::UnknownEndState, WarningCode::DataLength, WarningCode::TapNotInChain,
        WarningCode::PathMismatch, WarningCode::UnknownPath, WarningCode::ScanLimit,
        WarningCode::UnknownDatabaseSlot, WarningCode::BoardDiffers})
    names.insert(sim::WarningName(code));
  EXPECT_EQ(names.size(), 13u);
  // Pins the exact spelling, which the count of distinct names cannot do.
  EXPECT_STREQ(sim::WarningName(WarningCode::PortNotReady), "port-not-ready");
}

} // namespace
