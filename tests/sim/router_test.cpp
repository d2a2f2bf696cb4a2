// Each router model's registers, driven through the scan service's table
// with hand-written requests: reads, writes, status and ready bits, the
// port rules, the select rules and the chain changes they make.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using sim::WarningCode;

// What a family looks like from the scan service, for a "both" subpath at
// address 3.
struct Profile {
  // The model name given to the board. It also names the test instance, so no two profiles in one
  // suite may share it.
  std::string family;
  std::uint32_t irBits;
  std::uint32_t routerWordInstruction;
  // 24 or 32. Word() and DataOf() choose the short or the long router-word layout by it.
  std::uint32_t wordBits;
  std::uint32_t portBlock;  // where the subpath's port control register sits
  // 0x48 is bits 3 and 6 of a short word, and 0x2000 is bit 13 of a long one.
  std::uint32_t enableData; // the DATA bits that enable the port (0: it has no enable)
  // Where the mask has two bits, as 0x24 (bits 2 and 5) has, a port counts as ready when both read
  // 1.
  std::uint32_t readyData;  // the ready bits
  // Bit 0x100 is the select bit in all families; the rest is the enable that goes with it. 0x148
  // is 0x100 with 0x48, 0x2100 is 0x100 with 0x2000, and the lites add bit 3.
  std::uint32_t selectData; // a select write as a driver sends it
  // Must not overlap the enable or select bits: 0x1D808 leaves out both 0x2000 and 0x100, so
  // writing it changes neither the ready state nor the chain.
  std::uint32_t keptData;   // stored bits that neither enable nor select
};

void PrintTo(const Profile &c, std::ostream *out) { *out << c.family; }

const Profile kLinkmuxP{"linkmux_p", 2, 2, 24, 0, 0x48, 0x20, 0x148, 0xC000};
const Profile kWarden{"warden", 2, 2, 24, 0, 0x48, 0x20, 0x148, 0xC000};
const Profile kLinkmuxQ{"linkmux_q", 2, 2, 24, 0, 0x48, 0x20, 0x148, 0xC000};
const Profile kLinkmuxR{"linkmux_r", 6, 2, 32, 1, 0x2000, 0x24, 0x2100, 0x1D808};
const Profile kLinkmuxS{"linkmux_s", 6, 2, 32, 1, 0x2000, 0x24, 0x2100, 0x1D808};
const Profile kLinkmuxRLite{"linkmux_r_lite", 6, 2, 32, 1, 0x2000, 0x24, 0x2108, 0x1D808};
const Profile kLinkmuxSLite{"linkmux_s_lite", 6, 2, 32, 1, 0x2000, 0x24, 0x2108, 0x1D808};
const Profile kLinkmuxT{"linkmux_t", 4, 12, 32, 2, 0, 0x80000, 0x100, 0};

// DATA bits 0 and 1, which a present port reads as 1 whatever was written to it.
constexpr std::uint32_t kStatus = 0x3;
// Small enough that the PORT field equals the address in each profile. From 16 on, the 32-bit
// families move a port to another BLOCK and count PORT from 0 again.
constexpr std::uint32_t kAddress = 3;

std::uint32_t Word(const Profile &p, bool write, std::uint32_t block, std::uint32_t port,
                   std::uint32_t data) {
  return p.wordBits == 24 ? ShortWord(write, block, port, data)
                          : LongWord(write, block, port, data);
}
std::uint32_t DataOf(const Profile &p, std::uint32_t word) {
  return p.wordBits == 24 ? DataOf24(word) : DataOf32(word);
}

// r0 on the primary chain with d0 after it; subpath "a3" of two members.
sim::BoardSpec OnePortBoard(const Profile &p, std::uint32_t readyLatency = 0,
                            bool neverReady = false) {
  // r0 is device 0, so target(0) addresses the router, and a3 is subpath 0. The latency counts
  // captures, not clocks or milliseconds.
  BoardBuilder b;
  const std::size_t r0 = b.primary("r0", p.family);
  b.primary("d0");
  const std::size_t m0 = b.tap("m0");
  const std::size_t m1 = b.tap("m1");
  b.subpath("a3", r0, "both", kAddress, {m0, m1}, readyLatency, neverReady);
  return b.spec;
}

// The router's router-word instruction, as a driver opens its sequence.
void SelectRouterWord(Host &host, const Profile &p) {
  host.target(0);
  host.write(kHeld, kIr, kPauseIr, p.irBits, p.routerWordInstruction);
  host.move(2, kPauseDr);
  host.service.flush();
}

// Answers the addressed port's own word, not what an earlier scan addressed. The scan ends in
// Pause-DR, so any write still parked there is updated on the way in.
std::uint32_t ReadPort(Host &host, const Profile &p) {
  return host.read(kDr, kPauseDr, p.wordBits, Word(p, false, p.portBlock, kAddress, 0));
}
// On return the word is shifted but not yet in force: the TAP is parked in Pause-DR, and Update-DR
// comes with the next scan or move. Callers that check the chain or move the clock must first
// leave Pause-DR.
void WritePort(Host &host, const Profile &p, std::uint32_t data) {
  host.write(kNow, kDr, kPauseDr, p.wordBits, Word(p, true, p.portBlock, kAddress, data));
}

// Polls with the enable word until the ready bits read 1; answers the tries.
int TriesUntilReady(Host &host, const Profile &p, int limit) {
  const std::uint32_t enable = Word(p, true, p.portBlock, kAddress, p.enableData);
  for (int tries = 1; tries <= limit; ++tries) {
    const std::uint32_t capture = host.scanNow(kDr, kPauseDr, p.wordBits, enable);
    if ((DataOf(p, capture) & p.readyData) == p.readyData) return tries;
  }
  return -1;
}

class FamilyTest : public testing::TestWithParam<Profile> {};

TEST_P(FamilyTest, APresentPortReadsItsStatusBits) {
  const Profile &p = GetParam();
  // A latency of 1000 keeps the ready bits at 0, so the whole word can be compared. This matters
  // for linkmux_t too, whose ready count runs without an enable.
  Host host(OnePortBoard(p, 1000));
  SelectRouterWord(host, p);
  EXPECT_EQ(ReadPort(host, p), Word(p, false, p.portBlock, kAddress, kStatus));
  EXPECT_TRUE(host.sink.warnings().empty());
}

TEST_P(FamilyTest, SelectLinksTheSubpathAndDeselectUnlinksIt) {
  const Profile &p = GetParam();
  Host host(OnePortBoard(p));
  SelectRouterWord(host, p);
  // linkmux_t has no enable, so it goes straight to the polling.
  if (p.enableData != 0) WritePort(host, p, p.enableData);
  ASSERT_GT(TriesUntilReady(host, p, 10), 0);
  WritePort(host, p, p.selectData);
  host.move(2, kPauseDr); // leaving Pause-DR updates the select word
  // The members are inserted directly behind their router, in declared order, ahead of the next
  // device of the primary chain.
  EXPECT_EQ(host.chainNames(), (std::vector<std::string>{"r0", "m0", "m1", "d0"}));
  EXPECT_EQ(host.linkedNames(), std::vector<std::string>{"a3"});
  // The router word still reads back through the longer chain.
  EXPECT_EQ(DataOf(p, ReadPort(host, p)) & 0x100, 0x100u);
  // The enable word lacks bit 0x100, so it deselects while the port stays enabled; for linkmux_t
  // it is 0. The members leave the chain at the Update-DR of the move below.
  WritePort(host, p, p.enableData);
  host.move(2, kPauseDr);
  EXPECT_EQ(host.chainNames(), (std::vector<std::string>{"r0", "d0"}));
  EXPECT_TRUE(host.sink.warnings().empty());
}

// Passing through Pause-DR without shifting puts the captured word back through Update-DR. That is
// harmless because a captured word reads with W 0 and the same address: it repeats the read. Were
// W captured as 1, the status bits would be written back as data.
TEST_P(FamilyTest, TheUpdateOfACapturedWordIsAHarmlessReread) {
  const Profile &p = GetParam();
  Host host(OnePortBoard(p, 1000));
  SelectRouterWord(host, p);
  // Written but still parked; the first of the moves below updates it, and the later ones update
  // captured words.
  WritePort(host, p, p.keptData);
  for (int i = 0; i < 3; ++i)
    host.move(2, kPauseDr); // capture, then update, of the port word
  EXPECT_EQ(DataOf(p, ReadPort(host, p)), p.keptData | kStatus);
  EXPECT_TRUE(host.sink.warnings().empty());
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest,
                         testing::Values(kLinkmuxP, kWarden, kLinkmuxQ, kLinkmuxR, kLinkmuxS,
                                         kLinkmuxRLite, kLinkmuxSLite, kLinkmuxT),
                         [](const testing::TestParamInfo<Profile> &info) {
                           return info.param.family;
                         });

// --- ready latency, for the families whose ports have an enable ------------

struct LatencyCase {
  Profile profile;
  std::uint32_t latency;
};

void PrintTo(const LatencyCase &c, std::ostream *out) {
  *out << c.profile.family << " latency " << c.latency;
}

class ReadyLatencyTest : public testing::TestWithParam<LatencyCase> {};

// With latency 3, captures 1 to 3 after the enable read not ready and the fourth reads ready, so
// the answer is 4. With latency 0 the first try already succeeds.
TEST_P(ReadyLatencyTest, ReadyReadsOneAfterMoreThanLatencyCapturesSinceEnable) {
  const auto &[p, latency] = GetParam();
  Host host(OnePortBoard(p, latency));
  SelectRouterWord(host, p);
  // Before the enable the port is not ready, however many captures pass.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(DataOf(p, ReadPort(host, p)) & p.readyData, 0u);
  // Ends in Run-Test/Idle, so the enable is updated before the first try and that try makes the
  // first capture of the count.
  host.write(kHeld, kDr, kIdle, p.wordBits, Word(p, true, p.portBlock, kAddress, p.enableData));
  EXPECT_EQ(TriesUntilReady(host, p, 100), static_cast<int>(latency) + 1);
}

// The flag outweighs the latency: this port has latency 0 and would otherwise be ready at the
// first try. The latency of the case plays no part here.
TEST_P(ReadyLatencyTest, ANeverReadyPortNeverReadsReady) {
  const Profile &p = GetParam().profile;
  Host host(OnePortBoard(p, 0, true));
  SelectRouterWord(host, p);
  host.write(kHeld, kDr, kIdle, p.wordBits, Word(p, true, p.portBlock, kAddress, p.enableData));
  EXPECT_EQ(TriesUntilReady(host, p, 50), -1);
}

// A disable must clear the ready bits and also discard the captures counted so far, so the second
// enable needs the full latency + 1 tries again.
TEST_P(ReadyLatencyTest, DisablingStopsTheReadyClock) {
  const auto &[p, latency] = GetParam();
  Host host(OnePortBoard(p, latency));
  SelectRouterWord(host, p);
  // Parked in Pause-DR: the first try updates the enable on its way to Capture-DR, so the count
  // comes out the same as when the write ends in Run-Test/Idle.
  WritePort(host, p, p.enableData);
  ASSERT_EQ(TriesUntilReady(host, p, 100), static_cast<int>(latency) + 1);
  WritePort(host, p, 0);
  EXPECT_EQ(DataOf(p, ReadPort(host, p)) & p.readyData, 0u);
  host.write(kHeld, kDr, kIdle, p.wordBits, Word(p, true, p.portBlock, kAddress, p.enableData));
  EXPECT_EQ(TriesUntilReady(host, p, 100), static_cast<int>(latency) + 1);
}

// linkmux_t is left out because its count does not start from an enable; its own tests follow
// further down. Six families with four latencies give 24 cases.
std::vector<LatencyCase> LatencyCases() {
  std::vector<LatencyCase> cases;
  for (const Profile &p :
       {kLinkmuxP, kLinkmuxQ, kLinkmuxR, kLinkmuxS, kLinkmuxRLite, kLinkmuxSLite})
    for (std::uint32_t latency : {0u, 1u, 3u, 10u})
      cases.push_back({p, latency});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Families, ReadyLatencyTest, testing::ValuesIn(LatencyCases()),
                         [](const testing::TestParamInfo<LatencyCase> &info) {
                           return info.param.profile.family + "_latency" +
                                  std::to_string(info.param.latency);
                         });

// --- ready after a time: the simulator's clock, moved by hand -------------------

using std::chrono::milliseconds;

// One port that readies `after` ms and `latency` captures from its enable.
sim::BoardSpec TimedPortBoard(const Profile &p, std::uint32_t latency, milliseconds after) {
  sim::BoardSpec spec = OnePortBoard(p, latency);
  // OnePortBoard makes a single subpath, so index 0 is a3. Both conditions then hold together: the
  // time and the captures must have passed.
  spec.subpaths[0].readyAfter = after;
  return spec;
}

// The latency counts captures and is combined with the fixed time kReadyAfter.
struct ReadyTimeCase {
  Profile profile;
  std::uint32_t latency;
};

void PrintTo(const ReadyTimeCase &c, std::ostream *out) {
  *out << c.profile.family << " latency " << c.latency;
}

class ReadyTimeTest : public testing::TestWithParam<ReadyTimeCase> {};

// The enable word, updated at once (ending in Run-Test/Idle, not held back),
// so that the port's ready clock starts before the test moves the time.
void EnableNow(Host &host, const Profile &p) {
  host.write(kHeld, kDr, kIdle, p.wordBits, Word(p, true, p.portBlock, kAddress, p.enableData));
  host.service.flush();
}

// The tests step to 299 ms and then to 300 ms, to catch a boundary that is off by one.
constexpr milliseconds kReadyAfter{300};
constexpr int kManyTries = 50; // more captures than any latency of the cases

TEST_P(ReadyTimeTest, ReadyFromItsTimeAfterTheEnableAndNotBefore) {
  const auto &[p, latency] = GetParam();
  HandClock hand;
  Host host(TimedPortBoard(p, latency, kReadyAfter), {}, true, hand.clock());
  SelectRouterWord(host, p);
  hand.advance(milliseconds(1000)); // before the enable, time counts for nothing
  EnableNow(host, p);
  hand.advance(kReadyAfter - milliseconds(1));
  // These 50 captures also use up the latency, at most 10 here, so only the time is missing and
  // one try is enough once it has passed.
  EXPECT_EQ(TriesUntilReady(host, p, kManyTries), -1) << "ready 1 ms before its time";
  hand.advance(milliseconds(1));
  EXPECT_EQ(TriesUntilReady(host, p, kManyTries), 1) << "not ready at its time";
}

// Shows that neither condition stands in for the other. First the time has passed and the port
// still needs latency + 1 captures; then the captures are made and the port still waits for the
// time.
TEST_P(ReadyTimeTest, WithALatencyTooReadyOnceBothHavePassed) {
  const auto &[p, latency] = GetParam();
  HandClock hand;
  Host host(TimedPortBoard(p, latency, kReadyAfter), {}, true, hand.clock());
  SelectRouterWord(host, p);
  EnableNow(host, p);
  // The time has passed; the captures decide.
  hand.advance(kReadyAfter);
  EXPECT_EQ(TriesUntilReady(host, p, kManyTries), static_cast<int>(latency) + 1);
  // A fresh enable starts both clocks again; now the captures pass first.
  WritePort(host, p, 0);
  // The scan that brings the enable first updates the parked 0, so the port is really disabled
  // before it is enabled again. Without that the ready time would not start afresh.
  EnableNow(host, p);
  // More than latency + 1 tries, so a port that ignored the time would have read ready within
  // them. The hand clock stands still while they run.
  EXPECT_EQ(TriesUntilReady(host, p, static_cast<int>(latency) + 5), -1);
  hand.advance(kReadyAfter);
  EXPECT_EQ(TriesUntilReady(host, p, kManyTries), 1);
}

// Latency 0 leaves the time alone to decide, and latency 10 makes both count. With six families
// that gives 12 cases.
std::vector<ReadyTimeCase> ReadyTimeCases() {
  std::vector<ReadyTimeCase> cases;
  for (const Profile &p :
       {kLinkmuxP, kLinkmuxQ, kLinkmuxR, kLinkmuxS, kLinkmuxRLite, kLinkmuxSLite})
    for (std::uint32_t latency : {0u, 10u})
      cases.push_back({p, latency});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Families, ReadyTimeTest, testing::ValuesIn(ReadyTimeCases()),
                         [](const testing::TestParamInfo<ReadyTimeCase> &info) {
                           return info.param.profile.family + "_latency" +
                                  std::to_string(info.param.latency);
                         });

// linkmux_t has no enable to start its time, so it runs from power-up and again from a deselect.
// The polling writes 0 to a port that is already deselected, and that does not restart the time:
// the try at 300 ms succeeds after 50 polls at 299 ms.
TEST(LinkmuxTTest, ReadyTimeCountsFromPowerUpAndTheLastDeselect) {
  const Profile &p = kLinkmuxT;
  HandClock hand;
  Host host(TimedPortBoard(p, 0, kReadyAfter), {}, true, hand.clock());
  SelectRouterWord(host, p);
  hand.advance(kReadyAfter - milliseconds(1));
  EXPECT_EQ(TriesUntilReady(host, p, kManyTries), -1);
  hand.advance(milliseconds(1));
  EXPECT_EQ(TriesUntilReady(host, p, kManyTries), 1) << "not ready 300 ms after power-up";
  WritePort(host, p, p.selectData);
  host.move(2, kPauseDr);
  ASSERT_EQ(host.linkedNames(), std::vector<std::string>{"a3"});
  // If the time ran on while the port is selected, the port would be ready directly after the
  // deselect and the check at 299 ms would fail.
  hand.advance(milliseconds(1000)); // time while selected counts for nothing
  WritePort(host, p, 0);            // deselect
  // Takes the deselect through Update-DR before the clock moves; the 299 ms are counted from here.
  host.move(2, kPauseDr);
  hand.advance(kReadyAfter - milliseconds(1));
  EXPECT_EQ(TriesUntilReady(host, p, kManyTries), -1);
  hand.advance(milliseconds(1));
  EXPECT_EQ(TriesUntilReady(host, p, kManyTries), 1) << "not ready 300 ms after the deselect";
}

// Captures are no obstacle with latency 0, so the refusal comes from the time alone: 120 ms have
// passed, 300 are needed. The warning must name both numbers, and the chain must stay as it was.
TEST(LinkmuxTTest, ASelectBeforeItsTimeIsRefusedWithTheTimeThatPassed) {
  const Profile &p = kLinkmuxT;
  HandClock hand;
  Host host(TimedPortBoard(p, 0, kReadyAfter), {}, true, hand.clock());
  SelectRouterWord(host, p);
  hand.advance(milliseconds(120));
  WritePort(host, p, p.selectData);
  host.move(2, kPauseDr);
  EXPECT_TRUE(host.linkedNames().empty());
  ASSERT_EQ(host.sink.warnings(), std::vector<WarningCode>{WarningCode::PortNotReady});
  EXPECT_NE(host.sink.of(sim::EventKind::Warning).front().message.find("120 of 300 ms passed"),
            std::string::npos)
      << host.sink.of(sim::EventKind::Warning).front().message;
}

// --- linkmux_t: no enable; the ready clock runs from the last deselect -------

TEST(LinkmuxTTest, ReadyCountsFromTheLastDeselect) {
  const Profile &p = kLinkmuxT;
  Host host(OnePortBoard(p, 4));
  SelectRouterWord(host, p);
  // Power-up counts as a deselect; the move above made one capture.
  EXPECT_EQ(TriesUntilReady(host, p, 100), 4);
  WritePort(host, p, p.selectData);
  host.move(2, kPauseDr);
  ASSERT_EQ(host.linkedNames(), std::vector<std::string>{"a3"});
  // While the port is selected the count does not matter, so the ready bit must read 1 at once.
  EXPECT_NE(DataOf(p, ReadPort(host, p)) & p.readyData, 0u) << "ready while selected";
  WritePort(host, p, 0); // deselect
  host.move(2, kPauseDr);
  EXPECT_TRUE(host.linkedNames().empty());
  // The move deselected at its Update-DR; its Capture-DR is the first since.
  EXPECT_EQ(TriesUntilReady(host, p, 100), 4);
}

// Writes every DATA bit of 24 but select, 0xFFFEFF, and expects the status bits alone to read
// back. Select is left out so that the write does not ask to link a port that is not ready.
TEST(LinkmuxTTest, PortControlKeepsOnlyTheSelectBit) {
  const Profile &p = kLinkmuxT;
  Host host(OnePortBoard(p, 1000));
  SelectRouterWord(host, p);
  WritePort(host, p, 0xFFFFFF & ~0x100u);
  EXPECT_EQ(DataOf(p, ReadPort(host, p)), kStatus);
}

// --- the select rules --------------------------------------------------------

struct SelectCase {
  std::string name;
  Profile profile;
  std::uint32_t latency;
  // Repeats the orderly sequence of a driver. When false, the select is the first word written to
  // the port.
  bool enableFirst;                   // an enable write, and wait for ready, before the select
  std::uint32_t selectData;           // the select write
  std::optional<WarningCode> warning; // none: the subpath is linked
};

void PrintTo(const SelectCase &c, std::ostream *out) { *out << c.name; }

class SelectRuleTest : public testing::TestWithParam<SelectCase> {};

// A refused select must leave three traces: exactly one warning, an unchanged chain, and a port
// register whose select bit reads 0. An accepted one links a3 without any warning.
TEST_P(SelectRuleTest, ASelectIsAcceptedOrRefused) {
  const SelectCase &c = GetParam();
  const Profile &p = c.profile;
  Host host(OnePortBoard(p, c.latency));
  SelectRouterWord(host, p);
  if (c.enableFirst) {
    WritePort(host, p, p.enableData);
    // Stops the test if the port never gets ready, since the select that follows would then be
    // judged under the wrong condition.
    ASSERT_GT(TriesUntilReady(host, p, 100), 0);
  }
  WritePort(host, p, c.selectData);
  host.move(2, kPauseDr);
  if (c.warning) {
    EXPECT_EQ(host.sink.warnings(), std::vector<WarningCode>{*c.warning});
    EXPECT_TRUE(host.linkedNames().empty());
    EXPECT_EQ(DataOf(p, ReadPort(host, p)) & 0x100, 0u) << "the select bit was not taken";
  } else {
    EXPECT_TRUE(host.sink.warnings().empty());
    EXPECT_EQ(host.linkedNames(), std::vector<std::string>{"a3"});
  }
}

// In the 24-bit families 0x100 alone skips the ready check, while 0x148 brings the enable pair and
// must wait. For linkmux_r a 0x2100 sent first is refused even at latency 0, as no capture has
// followed the enable. 0x100 after an enable clears it in the same word, so a ready port is
// refused as not enabled. linkmux_t with latency 0 is ready from the capture made while the
// sequence was opened.
INSTANTIATE_TEST_SUITE_P(
    Rules, SelectRuleTest,
    testing::Values(
        // 24-bit: the plain sequence selects without the enable pair, at once.
        SelectCase{"PPlainSequence", kLinkmuxP, 1000, false, 0x100, std::nullopt},
        SelectCase{"PEnablePairBeforeReady", kLinkmuxP, 5, false, 0x148, WarningCode::PortNotReady},
        SelectCase{"PEnablePairOnceReady", kLinkmuxP, 5, true, 0x148, std::nullopt},
        SelectCase{"QEnablePairBeforeReady", kLinkmuxQ, 2, false, 0x148, WarningCode::PortNotReady},
        // linkmux_r/s: enabled first, then ready.
        SelectCase{"RWithoutEnable", kLinkmuxR, 0, false, 0x100, WarningCode::PortNotEnabled},
        SelectCase{"REnableAndSelectInOneWord", kLinkmuxR, 0, false, 0x2100,
                   WarningCode::PortNotReady},
        SelectCase{"ROnceReady", kLinkmuxR, 3, true, 0x2100, std::nullopt},
        SelectCase{"SSelectClearingEnable", kLinkmuxS, 0, true, 0x100, WarningCode::PortNotEnabled},
        // Lites: enable and select in one word are taken at once.
        SelectCase{"RLiteOneWord", kLinkmuxRLite, 50, false, 0x2108, std::nullopt},
        SelectCase{"SLiteWithoutEnable", kLinkmuxSLite, 0, false, 0x108,
                   WarningCode::PortNotEnabled},
        // linkmux_t: ready, counted from power-up here.
        SelectCase{"TBeforeReady", kLinkmuxT, 50, false, 0x100, WarningCode::PortNotReady},
        SelectCase{"TOnceReady", kLinkmuxT, 0, false, 0x100, std::nullopt}),
    [](const testing::TestParamInfo<SelectCase> &info) { return info.param.name; });

// --- where the port control registers sit ------------------------------------

struct PortRuleCase {
  std::string family;
  std::string type;
  std::uint32_t address;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> where; // (BLOCK, PORT); none: no register
  // False models a port that is missing although the subpath is declared; no register may then
  // read as present.
  bool portPresent = true;
};

void PrintTo(const PortRuleCase &c, std::ostream *out) {
  *out << c.family << " " << c.type << " " << c.address;
}

class PortRuleTest : public testing::TestWithParam<PortRuleCase> {};

// Finds the register by reading all 8 x 16 addresses instead of asking the expected one, so a
// second copy elsewhere fails the test as well as a wrong place.
TEST_P(PortRuleTest, ThePortControlRegisterSitsWhereTheFamilyPutsIt) {
  const PortRuleCase &c = GetParam();
  // Only the IR length, the instruction and the word length are taken from the profile here, so
  // the other 32-bit families can share that of linkmux_r.
  const Profile &p = c.family == "linkmux_t"                              ? kLinkmuxT
                     : c.family == "linkmux_p" || c.family == "linkmux_q" ? kLinkmuxP
                                                                          : kLinkmuxR;
  BoardBuilder b;
  const std::size_t r0 = b.primary("r0", c.family);
  b.subpath("sp", r0, c.type, c.address, {b.tap("m0")}, 1000, false, c.portPresent);
  Host host(b.spec, {}, false); // reads of absent registers only warn
  host.target(0);
  host.write(kHeld, kIr, kPauseIr, p.irBits, p.routerWordInstruction);
  host.move(2, kPauseDr);
  // Only a port control register reads status bits.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
  for (std::uint32_t block = 0; block < 8; ++block)
    for (std::uint32_t port = 0; port < 16; ++port) {
      const std::uint32_t read =
          host.read(kDr, kPauseDr, p.wordBits, Word(p, false, block, port, 0));
      // Nothing has been written to the router, so no stored data can imitate the two status bits.
      if ((DataOf(p, read) & kStatus) == kStatus) found.emplace_back(block, port);
    }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
  // Without an expected place the list stays empty, and any register found is an error.
  if (c.where) expected.push_back(*c.where);
  EXPECT_EQ(found, expected);
}

// In linkmux_r, "both" addresses 0 to 15 sit in BLOCK 1 and 16 to 31 in BLOCK 2, so 17 is (2, 1)
// and 32 has no register. "debug" 4 is (2, 4); debug 20 has none there, but is (3, 4) in
// linkmux_s. "DEBUG" and "deb" count as "debug", and "dr_only", "ir_only" and "virtual" read (0,
// 0) at any address tried. In linkmux_t "test" 3 is (4, 3), while 20 falls in BLOCK 3 for "test"
// and "" alike.
INSTANTIATE_TEST_SUITE_P(
    Rules, PortRuleTest,
    testing::Values(PortRuleCase{"linkmux_p", "both", 5, std::pair{0u, 5u}},
                    PortRuleCase{"linkmux_p", "whatever", 15, std::pair{0u, 15u}},
                    PortRuleCase{"linkmux_p", "", 16, std::nullopt},
                    PortRuleCase{"linkmux_q", "debug", 0, std::pair{0u, 0u}},
                    PortRuleCase{"linkmux_p", "both", 5, std::nullopt, false},
                    PortRuleCase{"linkmux_r", "both", 3, std::pair{1u, 3u}},
                    PortRuleCase{"linkmux_r", "both", 17, std::pair{2u, 1u}},
                    PortRuleCase{"linkmux_r", "", 20, std::pair{2u, 4u}},
                    PortRuleCase{"linkmux_r", "legacy", 31, std::pair{2u, 15u}},
                    PortRuleCase{"linkmux_r", "both", 32, std::nullopt},
                    PortRuleCase{"linkmux_r", "debug", 4, std::pair{2u, 4u}},
                    PortRuleCase{"linkmux_r", "debug", 20, std::nullopt},
                    PortRuleCase{"linkmux_r", "test", 3, std::pair{1u, 3u}},
                    PortRuleCase{"linkmux_r", "test", 16, std::nullopt},
                    PortRuleCase{"linkmux_r", "dr_only", 9, std::pair{0u, 0u}},
                    PortRuleCase{"linkmux_r", "ir_only", 40, std::pair{0u, 0u}},
                    PortRuleCase{"linkmux_r", "virtual", 0, std::pair{0u, 0u}},
                    PortRuleCase{"linkmux_r", "DEBUG", 2, std::pair{2u, 2u}},
                    PortRuleCase{"linkmux_r", "deb", 2, std::pair{2u, 2u}},
                    PortRuleCase{"linkmux_r", "bogus", 1, std::nullopt},
                    PortRuleCase{"linkmux_r", "both", 3, std::nullopt, false},
                    PortRuleCase{"linkmux_s", "debug", 20, std::pair{3u, 4u}},
                    PortRuleCase{"linkmux_s", "debug", 32, std::nullopt},
                    PortRuleCase{"linkmux_s", "test", 3, std::pair{1u, 3u}},
                    PortRuleCase{"linkmux_r_lite", "debug", 20, std::nullopt},
                    PortRuleCase{"linkmux_r_lite", "both", 17, std::pair{2u, 1u}},
                    PortRuleCase{"linkmux_s_lite", "debug", 20, std::pair{3u, 4u}},
                    PortRuleCase{"linkmux_s_lite", "virtual", 7, std::pair{0u, 0u}},
                    PortRuleCase{"linkmux_t", "both", 3, std::pair{2u, 3u}},
                    PortRuleCase{"linkmux_t", "", 20, std::pair{3u, 4u}},
                    PortRuleCase{"linkmux_t", "debug", 2, std::pair{2u, 2u}},
                    PortRuleCase{"linkmux_t", "test", 3, std::pair{4u, 3u}},
                    PortRuleCase{"linkmux_t", "test", 20, std::pair{3u, 4u}},
                    PortRuleCase{"linkmux_t", "dr_only", 1, std::nullopt},
                    PortRuleCase{"linkmux_t", "both", 32, std::nullopt}),
    [](const testing::TestParamInfo<PortRuleCase> &info) {
      // An empty type needs a word of its own, and "_absent" keeps apart two cases that differ
      // only in portPresent. Duplicate names would be rejected by the test framework.
      std::string name =
          info.param.family + "_" + (info.param.type.empty() ? "untyped" : info.param.type) + "_" +
          std::to_string(info.param.address) + (info.param.portPresent ? "" : "_absent");
      // Test names may hold only letters, digits and underscores. The cast matters because isalnum
      // is undefined for a negative char.
      for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// --- router-wide registers -----------------------------------------------------

struct RegisterCase {
  std::string name;
  Profile profile;
  std::uint32_t block;
  std::uint32_t port;
  // Written and read back are DATA fields; they differ where the register does not store a bit or
  // the port supplies its own.
  std::uint32_t written;
  std::uint32_t readBack;
  std::string registerName;
};

void PrintTo(const RegisterCase &c, std::ostream *out) { *out << c.name; }

class RouterRegisterTest : public testing::TestWithParam<RegisterCase> {};

// The write is parked in Pause-DR when the trace is cleared and takes effect as the read begins.
// The last scan of the read carries the answer, so its capture word must bear the register's name.
TEST_P(RouterRegisterTest, StoredBitsReadBackAsWritten) {
  const RegisterCase &c = GetParam();
  const Profile &p = c.profile;
  Host host(OnePortBoard(p, 1000));
  SelectRouterWord(host, p);
  host.write(kNow, kDr, kPauseDr, p.wordBits, Word(p, true, c.block, c.port, c.written));
  host.sink.clear();
  EXPECT_EQ(host.read(kDr, kPauseDr, p.wordBits, Word(p, false, c.block, c.port, 0)),
            Word(p, false, c.block, c.port, c.readBack));
  EXPECT_TRUE(host.sink.warnings().empty());
  const std::vector<sim::TraceEvent> scans = host.sink.of(sim::EventKind::Scan);
  ASSERT_FALSE(scans.empty());
  // Guards the dereference below: a scan need not have a decoded capture word.
  ASSERT_TRUE(scans.back().captureWord.has_value());
  EXPECT_EQ(scans.back().captureWord->registerName, c.registerName);
}

// Port writes show what is kept. 0xC027 sent to a short port keeps 0xC000 and reads 0xC003 with
// the status bits. 0x1F8FF sent to a long port keeps 0x1F808, the kept bits and the enable, and
// reads 0x1F80B. Latency 1000 keeps the ready bits out of both.
INSTANTIATE_TEST_SUITE_P(
    Registers, RouterRegisterTest,
    testing::Values(
        RegisterCase{"PSystem", kLinkmuxP, 2, 0, 0xBEEF, 0xBEEF, "system"},
        RegisterCase{"PPin", kLinkmuxP, 3, 0, 0x1234, 0x1234, "pin"},
        RegisterCase{"WardenSystem", kWarden, 2, 0, 0x8001, 0x8001, "system"},
        RegisterCase{"RRouterControl", kLinkmuxR, 0, 1, 0xFFFFFF, 0xFFFFFF, "router control"},
        RegisterCase{"SLiteRouterControl", kLinkmuxSLite, 0, 1, 0x21000, 0x21000, "router control"},
        RegisterCase{"TRouterControl", kLinkmuxT, 0, 1, 0x210C0, 0x210C0, "router control"},
        // Status and ready bits are the port's; a write does not set them.
        RegisterCase{"PPortIgnoresReadOnlyBits", kLinkmuxP, 0, 3, 0xC027, 0xC003,
                     "port control a3"},
        RegisterCase{"RPortStoresItsBits", kLinkmuxR, 1, 3, 0x1F8FF, 0x1F80B, "port control a3"}),
    [](const testing::TestParamInfo<RegisterCase> &info) { return info.param.name; });

// --- what the trace shows of a router word -------------------------------------

TEST(DecodedWordTest, WordsAreTakenApartInTheBoardsTerms) {
  const Profile &p = kLinkmuxR;
  Host host(OnePortBoard(p, 1000));
  SelectRouterWord(host, p);
  host.write(kNow, kDr, kPauseDr, 32, LongWord(true, 1, kAddress, 0x12000));
  // Updates the write and captures the port before the trace is cleared, so the one scan traced
  // below is the read.
  host.move(2, kPauseDr);
  host.sink.clear();
  std::uint32_t out[1] = {LongWord(false, 1, kAddress, 0)};
  std::uint32_t capture[1] = {0};
  host.exchange(kNow, kDr, kPauseDr, 32, out, capture);
  const std::vector<sim::TraceEvent> scans = host.sink.of(sim::EventKind::Scan);
  ASSERT_EQ(scans.size(), 1u);
  const sim::TraceEvent &scan = scans[0];
  EXPECT_EQ(scan.tap, "r0");
  EXPECT_EQ(scan.registerName, "router word");
  // Both words of one scan are decoded separately: `word` is what was shifted in, `captureWord`
  // what came out.
  ASSERT_TRUE(scan.word && scan.captureWord);
  EXPECT_FALSE(scan.word->write);
  EXPECT_EQ(scan.word->block, 1u);
  EXPECT_EQ(scan.word->port, kAddress);
  EXPECT_EQ(scan.word->registerName, "port control a3");
  // The read was sent with DATA 0, and names are given for set bits only.
  EXPECT_TRUE(scan.word->dataBits.empty());
  EXPECT_EQ(scan.captureWord->data, 0x12003u);
  EXPECT_EQ(scan.captureWord->dataBits,
            (std::vector<std::string>{"status0", "status1", "enable", "cancel-reset"}));
}

// Zero means W 0, BLOCK 0, PORT 0, which reads nothing. It must neither warn when updated nor be
// shown as an unknown register.
TEST(DecodedWordTest, TheAllZeroWordIsTheNullReadOnThe32BitRouters) {
  for (const Profile &p : {kLinkmuxR, kLinkmuxSLite, kLinkmuxT}) {
    Host host(OnePortBoard(p));
    SelectRouterWord(host, p);
    host.sink.clear();
    EXPECT_EQ(host.scanNow(kDr, kPauseDr, 32, 0), 0u) << p.family;
    // The word is judged at Update-DR, so the check for warnings has to come after this move.
    host.move(2, kPauseDr);
    EXPECT_TRUE(host.sink.warnings().empty()) << p.family;
    const std::vector<sim::TraceEvent> scans = host.sink.of(sim::EventKind::Scan);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].word->registerName, "null read") << p.family;
  }
}

// 0xC148 is bits 3, 6, 8, 14 and 15, in the order of the names. The word is decoded as shifted:
// the test stops in Pause-DR, so whether this port would accept the select does not matter.
TEST(DecodedWordTest, ShortPortBitsHaveTheirNames) {
  const Profile &p = kLinkmuxP;
  Host host(OnePortBoard(p, 1000));
  SelectRouterWord(host, p);
  host.sink.clear();
  host.write(kNow, kDr, kPauseDr, 24, ShortWord(true, 0, kAddress, 0xC148));
  const std::vector<sim::TraceEvent> scans = host.sink.of(sim::EventKind::Scan);
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].word->dataBits,
            (std::vector<std::string>{"enable3", "enable6", "select", "kept14", "kept15"}));
}

// --- connect codes and the private register ------------------------------------

struct SideRegisterCase {
  std::string name;
  Profile profile;
  std::uint32_t instruction;
  std::uint32_t bits;
  std::string registerName;
};

void PrintTo(const SideRegisterCase &c, std::ostream *out) { *out << c.name; }

class SideRegisterTest : public testing::TestWithParam<SideRegisterCase> {};

TEST_P(SideRegisterTest, AnyCodeIsAcceptedAndShown) {
  const SideRegisterCase &c = GetParam();
  Host host(OnePortBoard(c.profile));
  host.target(0);
  host.write(kHeld, kIr, kIdle, c.profile.irBits, c.instruction);
  host.write(kNow, kDr, kPauseDr, c.bits, 0xA5);
  // Takes the code through Update-DR, where a register that checked it would warn.
  host.move(2, kIdle);
  EXPECT_TRUE(host.sink.warnings().empty());
  const std::vector<sim::TraceEvent> scans = host.sink.of(sim::EventKind::Scan);
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[1].registerName, c.registerName);
  // The trace shows the word as the caller gave it: 0xA5 stays whole even for the private
  // register, where a single bit is shifted.
  EXPECT_EQ(scans[1].bitsOut, std::vector<std::uint32_t>{0xA5});
}

INSTANTIATE_TEST_SUITE_P(
    Registers, SideRegisterTest,
    testing::Values(SideRegisterCase{"QConnectCode", kLinkmuxQ, 1, 9, "connect code"},
                    SideRegisterCase{"RConnectCode", kLinkmuxR, 7, 8, "connect code"},
                    SideRegisterCase{"SLiteConnectCode", kLinkmuxSLite, 7, 8, "connect code"},
                    SideRegisterCase{"TConnectCode", kLinkmuxT, 9, 32, "connect code"},
                    SideRegisterCase{"SPrivate", kLinkmuxS, 0x1F, 1, "private"}),
    [](const testing::TestParamInfo<SideRegisterCase> &info) { return info.param.name; });

// A scan reads the old bit while it shifts in the new one. The first read answers the 1 written
// before and leaves 0 behind, which the second read answers.
TEST(PrivateRegisterTest, ThePrivateBitReadsBackAsWritten) {
  Host host(OnePortBoard(kLinkmuxR));
  host.target(0);
  host.write(kHeld, kIr, kPauseIr, 6, 0x1F);
  host.write(kHeld, kDr, kIdle, 1, 1);
  EXPECT_EQ(host.scanNow(kDr, kIdle, 1, 0), 1u);
  EXPECT_EQ(host.scanNow(kDr, kIdle, 1, 0), 0u);
}

// --- the chain ------------------------------------------------------------------

TEST(ChainTest, TheChainChangesAtTheUpdateOfTheSelectWord) {
  const Profile &p = kLinkmuxRLite;
  Host host(OnePortBoard(p));
  SelectRouterWord(host, p);
  host.write(kNow, kDr, kPauseDr, 32, LongWord(true, 1, kAddress, 0x2108));
  EXPECT_EQ(host.chainNames(), (std::vector<std::string>{"r0", "d0"})) << "parked in Pause-DR";
  host.move(2, kPauseDr);
  EXPECT_EQ(host.chainNames(), (std::vector<std::string>{"r0", "m0", "m1", "d0"}));
}

// The order is by (BLOCK, PORT), so it follows neither the declaration nor the order of linking:
// low (1, 2), dbg (2, 0), high (2, 1).
TEST(ChainTest, LinkedSubpathsFollowTheirPortRegistersInOrder) {
  BoardBuilder b;
  const std::size_t r0 = b.primary("r0", "linkmux_r");
  b.primary("d0");
  b.subpath("high", r0, "both", 17, {b.tap("h0")}); // (2, 1)
  b.subpath("low", r0, "both", 2, {b.tap("l0")});   // (1, 2)
  b.subpath("dbg", r0, "debug", 0, {b.tap("g0")});  // (2, 0)
  Host host(b.spec);
  for (std::size_t subpath = 0; subpath < 3; ++subpath)
    host.board.setLinked(subpath, true);
  EXPECT_EQ(host.chainNames(), (std::vector<std::string>{"r0", "l0", "g0", "h0", "d0"}));
  EXPECT_EQ(host.linkedNames(), (std::vector<std::string>{"low", "dbg", "high"}));
  const std::vector<sim::ChainTap> chain = host.board.chain();
  EXPECT_TRUE(chain[0].router);
  EXPECT_EQ(chain[1].subpath, "low");
  // d0 belongs to the primary chain, so no subpath is named for it.
  EXPECT_EQ(chain[4].subpath, "");
}

// r0 (linkmux_r) links "outer" = [r1 (linkmux_p), d1]; r1 links "inner" = [d2].
struct NestedBoard {
  NestedBoard() {
    const std::size_t r0 = b.primary("r0", "linkmux_r");
    const std::size_t r1 = b.tap("r1", "linkmux_p");
    const std::size_t d1 = b.tap("d1", "", 0x0000ABCDu | 1u);
    const std::size_t d2 = b.tap("d2", "", 0x00001235u);
    b.subpath("outer", r0, "both", 0, {r1, d1});
    b.subpath("inner", r1, "", 3, {d2});
  }
  BoardBuilder b;
};

TEST(ChainTest, ANestedRouterLinksItsSubpathBetweenItAndItsNextTap) {
  NestedBoard nested;
  Host host(nested.b.spec);
  host.board.setLinked(0, true);
  ASSERT_EQ(host.chainNames(), (std::vector<std::string>{"r0", "r1", "d1"}));
  // r1 and d1 joined with BYPASS selected: one bit each.
  host.target(1);
  host.write(kHeld, kIr, kPauseIr, 2, 2);
  host.move(2, kPauseDr);
  // On a linkmux_p 0x100 alone selects without an enable, so no polling is needed for the nested
  // port.
  host.write(kNow, kDr, kPauseDr, 24, ShortWord(true, 0, 3, 0x100));
  host.move(2, kPauseDr);
  EXPECT_EQ(host.chainNames(), (std::vector<std::string>{"r0", "r1", "d2", "d1"}));
  EXPECT_EQ(host.linkedNames(), (std::vector<std::string>{"outer", "inner"}));
  // 0x103 is the select bit with both status bits. The ready bit stays 0 because the port was
  // never enabled.
  EXPECT_EQ(ShortWord(false, 0, 3, 0x103), host.read(kDr, kPauseDr, 24, ShortWord(false, 0, 3, 0)));
  EXPECT_TRUE(host.sink.warnings().empty());
}

TEST(ChainTest, UnlinkedMembersKeepTheirStateAndRejoinWithBypass) {
  NestedBoard nested;
  Host host(nested.b.spec);
  host.board.setLinked(0, true);
  host.target(1);
  host.write(kHeld, kIr, kPauseIr, 2, 2);
  host.move(2, kPauseDr);
  host.write(kNow, kDr, kPauseDr, 24, ShortWord(true, 0, 3, 0x100));
  host.move(2, kIdle);
  // r1 leaves the chain with its select bit still set, so d2 goes with it although "inner" itself
  // was not deselected.
  host.board.setLinked(0, false);
  EXPECT_EQ(host.chainNames(), std::vector<std::string>{"r0"});
  EXPECT_TRUE(host.linkedNames().empty()) << "inner is not in the chain without outer";
  EXPECT_FALSE(host.board.inChain(1));
  // A reset reaches only the chain; r1 keeps its select bit.
  host.board.reset();
  host.board.setLinked(0, true);
  // Linking outer alone brings d2 back, which proves that r1 kept its select bit through the
  // reset.
  EXPECT_EQ(host.chainNames(), (std::vector<std::string>{"r0", "r1", "d2", "d1"}));
  // Every rejoined TAP is in BYPASS: a data scan of one bit to each fits.
  host.sink.clear();
  for (std::uint32_t tap : {1u, 2u, 3u}) {
    host.target(tap);
    // BYPASS captures 0, so the answer is 0 although a 1 is shifted in. Had d1 or d2 rejoined with
    // IDCODE selected, its lowest bit would read 1.
    EXPECT_EQ(host.scanNow(kDr, kIdle, 1, 1), 0u);
  }
  EXPECT_TRUE(host.sink.warnings().empty());
}

// relay_ni takes part in the chain as a plain device, with no ports to link through, so even
// setLinked leaves m0 outside.
TEST(ChainTest, SubpathsBehindAPlainDeviceAreNeverLinked) {
  BoardBuilder b;
  const std::size_t relay = b.primary("relay", "relay_ni");
  b.subpath("behind", relay, "both", 0, {b.tap("m0")});
  Host host(b.spec);
  host.board.setLinked(0, true);
  EXPECT_EQ(host.chainNames(), std::vector<std::string>{"relay"});
}

} // namespace
