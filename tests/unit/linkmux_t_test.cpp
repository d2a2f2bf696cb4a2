// linkmux_t routers through the route dispatch: the 4-bit instruction
// register, the 32-bit connect code, its own port blocks and ready bit 19,
// the two-pass connect and disconnect, and its adaptive accounting.
#include "linkmux32_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace linkmux32_test;
using kit::DbSlot;
using kit::ScanOp;

// The two control words differ only in bit 31, the write bit, and both have 1 in the address bits
// 30..24. A data value ORed into kControlWrite is therefore aimed at the same register that
// kControlRead names.
constexpr std::uint32_t kControlRead = 0x01000000u;
constexpr std::uint32_t kControlWrite = 0x81000000u;
// Bit 8 is the one data bit connect sets in its second pass. Disconnect writes the same port words
// without it.
constexpr std::uint32_t kSelect = 0x100;

// Loads instruction 12 into the 4-bit register and ends in PIR, then moves on to PDR, so the
// 32-bit port words that follow are scanned under that instruction. It stays in force until
// InstructionOnes replaces it, which is why connect and disconnect put the fill after their last
// port word.
Steps EnterRouterWords() {
  return seq::Flatten({seq::Write(1, IR, PIR, 4, 12), seq::Move(2, PDR)});
}
// All ones is the JTAG BYPASS instruction. Both connect and disconnect finish their router work
// with it, as do open and close.
Steps InstructionOnes() { return seq::Ones(IR, IDLE, 4); }

// --- open and close ---------------------------------------------------------

struct OpenCase {
  const char *name;
  // Router, probe and device settings handed to the Rig. A setting left out takes the driver's
  // default.
  Props settings;
  bool adaptiveDevice;
  // Value captured when the control register is read. Only bits 7..6 of it may show up in the word
  // written back.
  std::uint32_t readBack;
  // Expected data part of the control write, without the write bit and address that kControlWrite
  // adds.
  std::uint32_t controlData;
  // True where the clock choice has to be looked up from the devices behind the router, seen as at
  // least one ItemOfDeviceNumber call.
  bool walksRouter;
};

// The rows fix the order in which settings decide the clock bits. A TCLK program of adaptive or
// inverter, or a DTS program of dts_adaptive or ts_adaptive, clears 0x1000 with no walk. After
// those, DOT7 support makes the walk decide, and ADAPTIVE_TCLK counts only without DOT7. For
// example, the defaults with a read-back of 0xFF keep 0xC0 and add 0x1000, so 0x810010C0 is
// written; with a falling edge and a read-back of 0 the word is 0x81021000.
const OpenCase kOpenCases[] = {
    {"defaults: clock bit, bits 7..6 kept", {}, false, 0xFF, 0x1000 | 0xC0, false},
    {"only bits 7..6 are kept", {}, false, kAllDataBits, 0x1000 | 0xC0, false},
    {"falling edge", {{"ORBEX.TDOEDGE", "fall"}}, false, 0, 0x21000, false},
    {"TCLK adaptive: no clock bits, no walk",
     {{"ORBEX.TCLK_PROGRAM", "adaptive"}},
     false,
     0xFF,
     0xC0,
     false},
    {"TCLK inverter before the DOT7 lookup",
     {{"ORBEX.TCLK_PROGRAM", "inverter"}, {"ROUTER.DOT7_SUPPORT", true}},
     false,
     0xFF,
     0xC0,
     false},
    {"DTS dts_adaptive", {{"DOT7.DTS_PROGRAM", "dts_adaptive"}}, false, 0, 0, false},
    {"DTS ts_adaptive before the DOT7 lookup",
     {{"DOT7.DTS_PROGRAM", "ts_adaptive"}, {"ROUTER.DOT7_SUPPORT", true}},
     false,
     0,
     0,
     false},
    {"no private instruction", {{"ROUTER.PRIVATE_INST", true}}, false, 0, 0x1000, false},
    {"DOT7: the lookup's no overrides ADAPTIVE_TCLK",
     {{"ROUTER.DOT7_SUPPORT", true}, {"ROUTER.ADAPTIVE_TCLK", true}},
     false,
     0,
     0x1000,
     true},
    {"DOT7: adaptive device", {{"ROUTER.DOT7_SUPPORT", true}}, true, 0, 0, true},
    {"no DOT7: ADAPTIVE_TCLK", {{"ROUTER.ADAPTIVE_TCLK", true}}, false, 0, 0, false},
    {"RGST value replaces the clock bits",
     {{"ROUTER.RGST_SUPPORT", true}, {"ROUTER.RGST_SYS_OPN", 0x12}},
     false,
     0xFF,
     0x12 | 0xC0,
     false},
    {"RGST value ORed in unmasked",
     {{"ROUTER.RGST_SUPPORT", true},
      {"ROUTER.RGST_SYS_OPN", 0x0F000000},
      {"ORBEX.TCLK_PROGRAM", "adaptive"}},
     false,
     0,
     0x0F000000,
     false},
};

// Each row gets a fresh Rig, so call counts and recorded steps start from nothing and the totals
// below belong to one open.
TEST(LinkmuxTOpen, ControlWordByCase) {
  for (const OpenCase &c : kOpenCases) {
    SCOPED_TRACE(c.name);
    Rig rig("linkmux_t", c.settings);
    rig.subpath({{"SUBPATH.ADDRESS", 1}}, c.adaptiveDevice);
    // The driver reads no device entry: its clock field changes nothing.
    rig.host.board.entry(rig.router).clockField = 1;
    ASSERT_TRUE(rig.create());
    rig.host.scan.queueCapture(c.readBack);

    EXPECT_EQ(rig.open(), RCX_OK);
    // The connect code goes out under instruction 9, and only then is instruction 12 loaded for
    // the control register. The read has to precede the write because the written word is built
    // from the bits it returns.
    EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({
                                         seq::Write(1, IR, IDLE, 4, 9),
                                         seq::Write(1, DR, PDR, 32, kConnectCode),
                                         seq::Write(1, IR, PIR, 4, 12),
                                         seq::Read(DR, IDLE, 32, kControlRead),
                                         seq::Write(1, DR, IDLE, 32, kControlWrite | c.controlData),
                                         seq::Finish(),
                                         seq::Idle(kDefaultIdleDelay),
                                         InstructionOnes(),
                                         DispatchFinish(),
                                     }));
    // The count is compared as a yes or no, since the number of calls in a walk is not part of the
    // contract.
    EXPECT_EQ(rig.host.board.calls(DbSlot::ItemOfDeviceNumber) > 0, c.walksRouter);
    EXPECT_EQ(rig.host.board.calls(DbSlot::FetchDeviceRecord), 1); // the dispatch's own
    EXPECT_TRUE(rig.wellFormed());
  }
}

// With DOT7 support the clock choice depends on the walk, so open settles it first. The lookup's
// own status comes back unchanged, and not even the connect code has been sent.
TEST(LinkmuxTOpen, AdaptiveLookupFailureComesBeforeAnyScan) {
  Rig rig("linkmux_t", {{"ROUTER.DOT7_SUPPORT", true}});
  rig.subpath({});
  ASSERT_TRUE(rig.create());
  rig.host.board.failCall(DbSlot::FirstChildItem, 1, -81);
  EXPECT_EQ(rig.open(), -81);
  EXPECT_TRUE(rig.host.scan.steps().empty());
}

// Close keeps less than open does: with every data bit read as 1, bit 7 survives and bit 6 is
// dropped. The close value is ORed in only with RGST support, so 0x3 gives 0x80 | 0x3 = 0x83 with
// it and plain 0x80 without it. Close sends no connect code and goes straight to instruction 12.
TEST(LinkmuxTClose, KeepsBitSevenAndWritesTheCloseValue) {
  const struct {
    Props settings;
    std::uint32_t controlData;
  } cases[] = {
      {{}, 0x80},
      {{{"ROUTER.RGST_SUPPORT", true}, {"ROUTER.RGST_SYS_CLS", 0x3}}, 0x83},
      {{{"ROUTER.RGST_SYS_CLS", 0x3}}, 0x80},
  };
  for (const auto &c : cases) {
    Rig rig("linkmux_t", c.settings);
    ASSERT_TRUE(rig.create());
    rig.host.scan.queueCapture(kAllDataBits);
    EXPECT_EQ(rig.close(), RCX_OK);
    EXPECT_EQ(
        rig.host.scan.steps(),
        seq::Flatten({seq::Write(1, IR, PIR, 4, 12), seq::Read(DR, IDLE, 32, kControlRead),
                      seq::Write(1, DR, IDLE, 32, kControlWrite | c.controlData), seq::Finish(),
                      seq::Idle(kDefaultIdleDelay), InstructionOnes(), DispatchFinish()}));
  }
}

// --- connect ----------------------------------------------------------------

struct PortCase {
  // Must hold at least one property, because the trace message reads the first and the last.
  Props subpath;
  std::int32_t status;
  // Expected address bits of the port, left 0 in rows that are refused because no port word is
  // sent for them.
  std::uint32_t port;
  // True for debug ports, where the first pass polls for ready instead of flushing.
  bool waits;
};

// Both, legacy and debug addresses split into two blocks of 16: 0 to 15 fall in block 2 and 16 to
// 31 in block 3, so address 20 becomes Port(3, 20 - 16) = Port(3, 4), and 32 is refused. A test
// address of 3 falls in block 4, while 16 lands on Port(3, 0), the same port as address 16 of type
// both.
const PortCase kPortCases[] = {
    {{{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 15}}, 0, Port(2, 15), false},
    {{{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 16}}, 0, Port(3, 0), false},
    {{{"SUBPATH.TYPE", "legacy"}, {"SUBPATH.ADDRESS", 7}}, 0, Port(2, 7), false},
    {{{"SUBPATH.ADDRESS", 20}}, 0, Port(3, 4), false}, // no type: legacy
    {{{"SUBPATH.TYPE", "legacy"}, {"SUBPATH.ADDRESS", 32}}, RCX_E_SUBPATH_TYPE, 0, false},
    {{{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 2}}, 0, Port(2, 2), true},
    {{{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 31}}, 0, Port(3, 15), true},
    {{{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 32}}, RCX_E_SUBPATH_TYPE, 0, false},
    {{{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 3}}, 0, Port(4, 3), false},
    {{{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 16}}, 0, Port(3, 0), false},
    {{{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 40}}, RCX_E_SUBPATH_TYPE, 0, false},
    {{{"SUBPATH.TYPE", "dr_only"}, {"SUBPATH.ADDRESS", 1}}, RCX_E_SUBPATH_TYPE, 0, false},
    {{{"SUBPATH.TYPE", "ir_only"}, {"SUBPATH.ADDRESS", 1}}, RCX_E_SUBPATH_TYPE, 0, false},
    {{{"SUBPATH.TYPE", "virtual"}}, RCX_E_SUBPATH_TYPE, 0, false},
};

// Walks one subpath through both connect passes: status check and ready wait first, then the
// select write.
TEST(LinkmuxTConnect, PortBlocksAndTheReadyWait) {
  for (const PortCase &c : kPortCases) {
    // A row with a single property prints the same text twice, since front and back are then one
    // element.
    SCOPED_TRACE(c.subpath.front().second.text + " " + c.subpath.back().second.text);
    Rig rig("linkmux_t");
    const std::uint32_t sp = rig.subpath(c.subpath);
    ASSERT_TRUE(rig.create());
    // Status read-back, ready at the first try, select read-back.
    rig.host.scan.queueCaptures({0x3, 0x80000, kAllDataBits});

    EXPECT_EQ(rig.connect({sp}), c.status);
    if (c.status != RCX_OK) {
      // The type and address are checked after the router words have been entered, so those are
      // the only steps of a refused connect. There is no all-ones fill, hand over or finish on
      // this path.
      EXPECT_EQ(rig.host.scan.steps(), EnterRouterWords());
      continue;
    }
    // The select read-back has every data bit set, yet the word written is only the write bit, the
    // port and 0x100. Nothing of that read-back is carried over, unlike the status read-back,
    // whose 0x3 is repeated in the poll word.
    EXPECT_EQ(rig.host.scan.steps(),
              seq::Flatten({EnterRouterWords(), PortRead(c.port),
                            c.waits ? PortPoll(kWrite | c.port | 0x3) : PortFlush(),
                            PortRead(c.port), PortWrite(kWrite | c.port | kSelect), PortFlush(),
                            InstructionOnes(), HandOver(), DispatchFinish()}));
    EXPECT_TRUE(rig.wellFormed());
  }
}

// Mended: the wait shifts (R AND 0x00FFFFFF) OR P OR W. Bits 30..24 of a
// capture would otherwise land in BLOCK and PORT and aim the poll at
// another port's register.
TEST(LinkmuxTConnect, ReadyWaitKeepsOnlyTheDataBitsOfTheReadBack) {
  Rig rig("linkmux_t");
  const std::uint32_t sp = rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 2}});
  ASSERT_TRUE(rig.create());
  // In order: the status read-back, two polls and the select read-back. 0x7F00F003 has bits 0 and
  // 1 set, so the status check passes, and masking leaves 0xF003 for the poll word. The first poll
  // reads bit 19 as 0; 0x7FF80000 has it set, so the second ends the wait.
  rig.host.scan.queueCaptures({0x7F00F003, 0x0, 0x7FF80000, 0x0});
  EXPECT_EQ(rig.connect({sp}), RCX_OK);
  const std::uint32_t p = Port(2, 2);
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortRead(p), PortPoll(kWrite | p | 0xF003, 2),
                          PortRead(p), PortWrite(kWrite | p | kSelect), PortFlush(),
                          InstructionOnes(), HandOver(), DispatchFinish()}));
}

TEST(LinkmuxTConnect, SkipPollingWritesAZeroWordInsteadOfTheWait) {
  Rig rig("linkmux_t", {{"ROUTER.SKIP_POLLING", true}});
  const std::uint32_t sp = rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 2}});
  ASSERT_TRUE(rig.create());
  // Bits 0 and 1 satisfy the status check, while bit 19 stays 0 in every capture. A connect that
  // still waited for ready could not succeed here.
  rig.host.scan.defaultCapture(0x3);
  EXPECT_EQ(rig.connect({sp}), RCX_OK);
  const std::uint32_t p = Port(2, 2);
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortRead(p), PortFlush(), PortRead(p),
                          PortWrite(kWrite | p | kSelect), PortFlush(), InstructionOnes(),
                          HandOver(), DispatchFinish()}));
}

// Both status bits must read 1: 0x2 lacks bit 0 and 0x1 lacks bit 1, and each has its own error
// code. The good first subpath shows what an error in a later one leaves behind.
TEST(LinkmuxTConnect, StatusFailuresAndRefusalsStopBeforeAnythingIsWrittenForTheSubpath) {
  const struct {
    const char *name;
    Props second;
    std::uint32_t readBack;
    std::int32_t status;
  } cases[] = {
      {"bit 0 reads 0", {{"SUBPATH.ADDRESS", 2}}, 0x2, RCX_E_PORT_STATUS0},
      {"bit 1 reads 0", {{"SUBPATH.ADDRESS", 2}}, 0x1, RCX_E_PORT_STATUS},
      {"dr_only second", {{"SUBPATH.TYPE", "dr_only"}}, 0x3, RCX_E_SUBPATH_TYPE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig("linkmux_t");
    const std::uint32_t first = rig.subpath({{"SUBPATH.ADDRESS", 1}});
    const std::uint32_t second = rig.subpath(c.second);
    ASSERT_TRUE(rig.create());
    rig.host.scan.queueCaptures({0x3, c.readBack});
    EXPECT_EQ(rig.connect({first, second}), c.status);
    // The first subpath has its status read and flush but no select write. Selects belong to the
    // second pass, which begins only once every subpath has got through the first, so a failure
    // here leaves no port selected by this connect.
    const Steps firstSubpath = seq::Flatten({PortRead(Port(2, 1)), PortFlush()});
    // A refused type is found before the port is addressed, so the second port is not read at all.
    // A bad status can only be known from that read, which is therefore the last step.
    EXPECT_EQ(rig.host.scan.steps(),
              c.status == RCX_E_SUBPATH_TYPE
                  ? seq::Flatten({EnterRouterWords(), firstSubpath})
                  : seq::Flatten({EnterRouterWords(), firstSubpath, PortRead(Port(2, 2))}));
  }
}

// The error ends the connect in the middle of the first pass: no select write, all-ones fill, hand
// over or finish follows the last poll. Address 18 is Port(3, 18 - 16) = Port(3, 2).
TEST(LinkmuxTConnect, ReadyTimeOutEndsTheConnect) {
  Rig rig("linkmux_t");
  const std::uint32_t sp = rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 18}});
  ASSERT_TRUE(rig.create());
  rig.host.scan.queueCapture(0x3);
  // The scripted clock must be in place before connect starts, as it is what makes the wait run
  // out after a fixed number of tries. Only the status capture is queued, so no ready bit is
  // scripted.
  kit::ScriptedClock clock(HalfSecondLater());
  EXPECT_EQ(rig.connect({sp}), RCX_E_POLL_TIMEOUT);
  const std::uint32_t p = Port(3, 2);
  EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({EnterRouterWords(), PortRead(p),
                                                 PortPoll(kWrite | p | 0x3, kTimedOutTries)}));
}

// An empty list is a success, not an error. The router is still entered, filled with ones and
// handed over, and with no device to find adaptive the count stays 0 even under DOT7 support.
TEST(LinkmuxTConnect, NoSubpaths) {
  Rig rig("linkmux_t", {{"ROUTER.DOT7_SUPPORT", true}});
  ASSERT_TRUE(rig.create());
  EXPECT_EQ(rig.connect({}), RCX_OK);
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), InstructionOnes(), HandOver(), DispatchFinish()}));
  EXPECT_EQ(rig.adaptiveConnections(), 0u);
}

// --- disconnect -------------------------------------------------------------

// Both passes write every DATA bit 0; a debug port closes with one mode-2
// scan of that word (nothing is awaited), others with a zero word.
TEST(LinkmuxTDisconnect, TwoDeselectPassesAroundTheHandOver) {
  // The non-default delay shows that the hand over takes its idle count from the setting:
  // HandOver(4) below.
  Rig rig("linkmux_t", {{"ROUTER.IDLE_DELAY", 4}});
  const std::uint32_t plain = rig.subpath({{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 3}});
  const std::uint32_t debug = rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 2}});
  ASSERT_TRUE(rig.create());
  // With every data bit read as 1, any bit carried over from a read-back would show in the written
  // words.
  rig.host.scan.defaultCapture(kAllDataBits);

  EXPECT_EQ(rig.disconnect({plain, debug}), RCX_OK);
  const std::uint32_t p1 = Port(4, 3), p2 = Port(2, 2);
  EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({
                                       EnterRouterWords(),
                                       PortRead(p1),
                                       PortWrite(kWrite | p1),
                                       NextPort(),
                                       PortRead(p2),
                                       PortWrite(kWrite | p2),
                                       EndPorts(),
                                       HandOver(4),
                                       PortRead(p1),
                                       PortWrite(kWrite | p1),
                                       PortFlush(),
                                       PortRead(p2),
                                       PortWrite(kWrite | p2),
                                       seq::Exchange(2, DR, PDR, 32, kWrite | p2),
                                       InstructionOnes(),
                                       DispatchFinish(),
                                   }));
  EXPECT_TRUE(rig.wellFormed());
}

// With polling skipped, the debug port loses its mode-2 scan and gets the same flush as other port
// types.
TEST(LinkmuxTDisconnect, DebugPortWithPollingSkippedClosesWithAZeroWord) {
  Rig rig("linkmux_t", {{"ROUTER.SKIP_POLLING", true}});
  const std::uint32_t debug = rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 2}});
  ASSERT_TRUE(rig.create());
  EXPECT_EQ(rig.disconnect({debug}), RCX_OK);
  const std::uint32_t p = Port(2, 2);
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortRead(p), PortWrite(kWrite | p), EndPorts(),
                          HandOver(), PortRead(p), PortWrite(kWrite | p), PortFlush(),
                          InstructionOnes(), DispatchFinish()}));
}

// linkmux_t does its own work even when the probe names the pod driver
// that takes jobs from linkmux_r.
TEST(LinkmuxTConnect, NothingIsOfferedToThePodDriver) {
  Rig rig("linkmux_t", {{"TRAM.POD_DRVR", "jiopyrlite.dll"}});
  const std::uint32_t sp = rig.subpath({{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 1}});
  ASSERT_TRUE(rig.create());
  // Both pod results are scripted as success, so a driver that did offer the jobs would still
  // return RCX_OK. The call counts, not the statuses, tell the two apart.
  rig.host.scan.podResults(0, 0);
  rig.host.scan.defaultCapture(0x3);
  EXPECT_EQ(rig.connect({sp}), RCX_OK);
  EXPECT_EQ(rig.disconnect({sp}), RCX_OK);
  EXPECT_EQ(rig.host.scan.calls(ScanOp::PodConnect), 0);
  EXPECT_EQ(rig.host.scan.calls(ScanOp::PodDisconnect), 0);
  // One path selection for the connect and one for the disconnect.
  EXPECT_EQ(rig.host.scan.calls(ScanOp::SelectPath), 2);
}

// EndPorts and the hand over do not depend on having ports. The second pass adds nothing, so the
// fill follows the hand over directly.
TEST(LinkmuxTDisconnect, NoSubpaths) {
  Rig rig("linkmux_t");
  ASSERT_TRUE(rig.create());
  EXPECT_EQ(rig.disconnect({}), RCX_OK);
  EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({EnterRouterWords(), EndPorts(), HandOver(),
                                                 InstructionOnes(), DispatchFinish()}));
}

// --- adaptive accounting ----------------------------------------------------

Props Dot7() { return {{"ROUTER.DOT7_SUPPORT", true}}; }

// The count runs 0, 1, 2, 1, 0, and the clock is switched only at its edges: on at 0 to 1 and off
// at 1 to 0. The second connect and the first disconnect change the count alone, so one user
// leaving does not take the adaptive clock from another.
TEST(LinkmuxTAdaptive, TwoConnectsThenTwoDisconnects) {
  Rig rig("linkmux_t", Dot7());
  const std::uint32_t sp = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  ASSERT_TRUE(rig.create());
  rig.host.scan.defaultCapture(0x3);
  // The log has to exist before the first connect, or the switch to 1 would be missed.
  kit::AdaptiveClockLog clock;
  EXPECT_EQ(rig.connect({sp}), RCX_OK);
  EXPECT_EQ(rig.connect({sp}), RCX_OK);
  EXPECT_EQ(rig.adaptiveConnections(), 2u);
  EXPECT_EQ(clock.switches(), std::vector<std::uint8_t>({1}));
  EXPECT_EQ(rig.disconnect({sp}), RCX_OK);
  EXPECT_EQ(rig.adaptiveConnections(), 1u);
  EXPECT_EQ(rig.disconnect({sp}), RCX_OK);
  EXPECT_EQ(rig.adaptiveConnections(), 0u);
  EXPECT_EQ(clock.switches(), std::vector<std::uint8_t>({1, 0}));
  // Mended: one more leaves the count at 0 rather than wrapping it, and
  // switches nothing.
  EXPECT_EQ(rig.disconnect({sp}), RCX_OK);
  EXPECT_EQ(rig.adaptiveConnections(), 0u);
  EXPECT_EQ(clock.switches(), std::vector<std::uint8_t>({1, 0}));
}

// Counted only with DOT7 support and a TCLK program other than "adaptive"
// or "inverter"; the DTS program code plays no part.
TEST(LinkmuxTAdaptive, AccountingConditions) {
  const struct {
    const char *name;
    Props settings;
    bool counted;
  } cases[] = {
      {"no DOT7 support", {{"ROUTER.ADAPTIVE_TCLK", true}}, false},
      {"DOT7 support", Dot7(), true},
      {"TCLK adaptive", {{"ROUTER.DOT7_SUPPORT", true}, {"ORBEX.TCLK_PROGRAM", "adaptive"}}, false},
      {"TCLK inverter", {{"ROUTER.DOT7_SUPPORT", true}, {"ORBEX.TCLK_PROGRAM", "inverter"}}, false},
      {"DTS ts_adaptive counts all the same",
       {{"ROUTER.DOT7_SUPPORT", true}, {"DOT7.DTS_PROGRAM", "ts_adaptive"}},
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig("linkmux_t", c.settings);
    const std::uint32_t sp = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
    ASSERT_TRUE(rig.create());
    rig.host.scan.defaultCapture(0x3);
    kit::AdaptiveClockLog clock;
    EXPECT_EQ(rig.connect({sp}), RCX_OK);
    EXPECT_EQ(rig.adaptiveConnections(), c.counted ? 1u : 0u);
    // The device lookup itself is skipped where nothing is counted, so an uncounted connect does
    // not depend on the board data for it.
    EXPECT_EQ(rig.host.board.calls(DbSlot::FirstMemberItem) > 0, c.counted);
    EXPECT_EQ(rig.disconnect({sp}), RCX_OK);
    EXPECT_EQ(rig.adaptiveConnections(), 0u);
    EXPECT_EQ(clock.switches(),
              c.counted ? std::vector<std::uint8_t>({1, 0}) : std::vector<std::uint8_t>{});
  }
}

// The count belongs to state shared by the two handles, not to a driver type. One connect on each
// gives 2 when read through the linkmux_t handle, and the two disconnects bring it back to 0 when
// read through the other.
TEST(LinkmuxTAdaptive, SharedWithALinkmuxRHandleOfTheSameProbe) {
  Rig t("linkmux_t", Dot7());
  Rig r("linkmux_r", Dot7());
  const std::uint32_t a = t.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  const std::uint32_t b = r.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  ASSERT_TRUE(t.create());
  ASSERT_TRUE(r.create());
  // Each Rig has its own scan host, so captures must be set on both; only the adaptive state is
  // common.
  t.host.scan.defaultCapture(0x3);
  r.host.scan.defaultCapture(0x3);
  EXPECT_EQ(t.connect({a}), RCX_OK);
  EXPECT_EQ(r.connect({b}), RCX_OK);
  EXPECT_EQ(t.adaptiveConnections(), 2u);
  EXPECT_EQ(t.disconnect({a}), RCX_OK);
  EXPECT_EQ(r.disconnect({b}), RCX_OK);
  EXPECT_EQ(r.adaptiveConnections(), 0u);
}

// The device is counted before the port status is checked, and the error path does not take the
// increment back. Here 0x1 lacks bit 1, so connect fails with the count already at 1.
TEST(LinkmuxTAdaptive, FailedConnectKeepsItsIncrement) {
  Rig rig("linkmux_t", Dot7());
  const std::uint32_t sp = rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 1}}, true);
  ASSERT_TRUE(rig.create());
  rig.host.scan.queueCapture(0x1); // -241
  EXPECT_EQ(rig.connect({sp}), RCX_E_PORT_STATUS);
  EXPECT_EQ(rig.adaptiveConnections(), 1u);
}

// The release comes after the all-ones fill; a failure there makes no
// decrement.
TEST(LinkmuxTAdaptive, ReleaseFailureAfterTheAllOnesFillMakesNoDecrement) {
  Rig rig("linkmux_t", Dot7());
  const std::uint32_t sp = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  ASSERT_TRUE(rig.create());
  // The count is set by hand because a connect under DOT7 support would make FirstMemberItem calls
  // of its own, and the scripted failure is meant for the disconnect.
  rig.h->sharedState->adaptiveConnections = 1;
  rig.host.board.failCall(DbSlot::FirstMemberItem, 1, -79);
  EXPECT_EQ(rig.disconnect({sp}), -79);
  // The whole disconnect sequence has run by then, so the ports are already deselected when -79 is
  // returned. Only the dispatch's finish is absent.
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortRead(Port(2, 1)), PortWrite(kWrite | Port(2, 1)),
                          EndPorts(), HandOver(), PortRead(Port(2, 1)),
                          PortWrite(kWrite | Port(2, 1)), PortFlush(), InstructionOnes()}));
  EXPECT_EQ(rig.adaptiveConnections(), 1u);
}

} // namespace
