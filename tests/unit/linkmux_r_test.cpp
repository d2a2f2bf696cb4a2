// linkmux_r and linkmux_s routers through the route dispatch: the whole
// scan traffic of open, close, connect and disconnect, the port rule under
// both R-variant flags, the status tests and waits, the pod driver's
// shortcut, and the adaptive connection count shared by a probe's handles.
#include "linkmux32_test_support.hpp"

#include "routers/driver.hpp"

#include <gtest/gtest.h>

namespace {

using namespace linkmux32_test;
using kit::DbSlot;
using kit::ScanOp;

// A read request is the bare port address; the answer arrives in the capture of the same 32-bit
// scan.
constexpr std::uint32_t kControlRead = 0x01000000u;  // BLOCK 0, PORT 1
// W is 0x80000000, and the DATA bits are ORed in below it.
constexpr std::uint32_t kControlWrite = 0x81000000u; // the same with W

// IR 2 and the move to pause-DR that start every connect and disconnect.
Steps EnterRouterWords() { return seq::Flatten({seq::Write(1, IR, PIR, 6, 2), seq::Move(2, PDR)}); }
Steps InstructionOnes() { return seq::Ones(IR, IDLE, 6); }

// --- open -------------------------------------------------------------------

Steps OpenSequence(std::uint32_t controlData, bool privateInstruction = false) {
  // Expected traffic of a successful open. The control word is read, then written back with the
  // chosen data, then left to settle for the idle delay before the instruction register is filled
  // with ones. The private instruction, when configured, comes between the connect code and the
  // control read; otherwise the empty Steps adds nothing to the flattened list.
  return seq::Flatten({
      seq::Write(1, IR, IDLE, 6, 7),
      seq::Write(1, DR, PDR, 8, kConnectCode),
      privateInstruction
          ? seq::Flatten({seq::Write(1, IR, PIR, 6, 0x1F), seq::Write(1, DR, IDLE, 1, 1)})
          : Steps{},
      seq::Write(1, IR, PIR, 6, 2),
      seq::Read(DR, IDLE, 32, kControlRead),
      seq::Write(1, DR, IDLE, 32, kControlWrite | controlData),
      seq::Finish(),
      seq::Idle(kDefaultIdleDelay),
      InstructionOnes(),
      DispatchFinish(),
  });
}

// One open: the settings and device data go in, the DATA bits of the control write come out. The
// same row also fixes whether the database is walked for an adaptive device, so the order in which
// the conditions are tested is covered as well as their outcome.
struct OpenCase {
  const char *name;
  const char *family;
  Props settings;
  bool adaptiveDevice;      // a subpath behind the router has an adaptive device
  std::uint32_t clockField; // DeviceEntry byte 112
  // What the control read captures; the kept bits are taken from here.
  std::uint32_t readBack;
  std::uint32_t controlData; // DATA bits of the control write
  bool walksRouter;          // RouterHasAdaptiveDevice is asked
};

// Data is the kept part of the read-back plus clock bits. The r mask is 0x40A80 and s adds 0x40,
// so reading 0x40 back gives 0x1000 on r and 0x1040 on s. The clock part is 0x1000, or 0x21000 for
// a falling edge, and vanishes with adaptive clocking or a set clock field. The TCLK and DTS
// programs are tested first; then DOT7 support asks the database, and ADAPTIVE_TCLK decides only
// without it. With register support the configured value takes the place of the clock part,
// unmasked.
const OpenCase kOpenCases[] = {
    {"r keeps 0x40A80, clock bit",
     "linkmux_r",
     {},
     false,
     0,
     kAllDataBits,
     0x40A80 | 0x1000,
     false},
    {"s also keeps bit 6", "linkmux_s", {}, false, 0, kAllDataBits, 0x40AC0 | 0x1000, false},
    {"kept bits come from the read-back", "linkmux_r", {}, false, 0, 0x40, 0x1000, false},
    {"s keeps bit 6 of the read-back", "linkmux_s", {}, false, 0, 0x40, 0x40 | 0x1000, false},
    {"falling edge adds the edge bit",
     "linkmux_r",
     {{"ORBEX.TDOEDGE", "fall"}},
     false,
     0,
     kAllDataBits,
     0x40A80 | 0x21000,
     false},
    {"falling edge on s",
     "linkmux_s",
     {{"ORBEX.TDOEDGE", "fall"}},
     false,
     0,
     kAllDataBits,
     0x40AC0 | 0x21000,
     false},
    {"TCLK adaptive: no clock bits",
     "linkmux_r",
     {{"ORBEX.TCLK_PROGRAM", "adaptive"}},
     false,
     0,
     kAllDataBits,
     0x40A80,
     false},
    {"TCLK inverter: no clock bits",
     "linkmux_r",
     {{"ORBEX.TCLK_PROGRAM", "inverter"}},
     false,
     0,
     kAllDataBits,
     0x40A80,
     false},
    {"TCLK adaptive before the DOT7 lookup",
     "linkmux_r",
     {{"ORBEX.TCLK_PROGRAM", "adaptive"}, {"ROUTER.DOT7_SUPPORT", true}},
     false,
     0,
     kAllDataBits,
     0x40A80,
     false},
    {"DTS ts_adaptive: no clock bits",
     "linkmux_r",
     {{"DOT7.DTS_PROGRAM", "ts_adaptive"}},
     false,
     0,
     kAllDataBits,
     0x40A80,
     false},
    {"DTS dts_adaptive before DOT7 lookup",
     "linkmux_r",
     {{"DOT7.DTS_PROGRAM", "dts_adaptive"}, {"ROUTER.DOT7_SUPPORT", true}},
     false,
     0,
     kAllDataBits,
     0x40A80,
     false},
    {"DOT7: adaptive device behind the router",
     "linkmux_r",
     {{"ROUTER.DOT7_SUPPORT", true}},
     true,
     0,
     kAllDataBits,
     0x40A80,
     true},
    {"DOT7: the lookup's no overrides ADAPTIVE_TCLK",
     "linkmux_r",
     {{"ROUTER.DOT7_SUPPORT", true}, {"ROUTER.ADAPTIVE_TCLK", true}},
     false,
     0,
     kAllDataBits,
     0x40A80 | 0x1000,
     true},
    {"no DOT7: ADAPTIVE_TCLK decides",
     "linkmux_r",
     {{"ROUTER.ADAPTIVE_TCLK", true}},
     true,
     0,
     kAllDataBits,
     0x40A80,
     false},
    {"clock field set: no clock bits",
     "linkmux_r",
     {{"ORBEX.TDOEDGE", "fall"}},
     false,
     1,
     kAllDataBits,
     0x40A80,
     false},
    {"RGST value replaces the clock bits",
     "linkmux_r",
     {{"ROUTER.RGST_SUPPORT", true}, {"ROUTER.RGST_SYS_OPN", 0x2000}},
     false,
     0,
     kAllDataBits,
     0x40A80 | 0x2000,
     false},
    {"RGST value whatever the clocking",
     "linkmux_s",
     {{"ROUTER.RGST_SUPPORT", true},
      {"ROUTER.RGST_SYS_OPN", 0x2000},
      {"ORBEX.TCLK_PROGRAM", "adaptive"}},
     false,
     0,
     kAllDataBits,
     0x40AC0 | 0x2000,
     false},
    {"RGST value is ORed in unmasked",
     "linkmux_r",
     {{"ROUTER.RGST_SUPPORT", true}, {"ROUTER.RGST_SYS_OPN", 0x0F000012}},
     false,
     0,
     0,
     0x0F000012,
     false},
    {"RGST_SYS_OPN without RGST support is not written",
     "linkmux_r",
     {{"ROUTER.RGST_SYS_OPN", 0x2000}},
     false,
     0,
     0,
     0x1000,
     false},
};

TEST(LinkmuxROpen, ControlWordByCase) {
  for (const OpenCase &c : kOpenCases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.family, c.settings);
    // Every row has a subpath, so the walk always has something to examine and only the adaptive
    // flag varies.
    rig.subpath({{"SUBPATH.ADDRESS", 1}}, c.adaptiveDevice);
    rig.host.board.entry(rig.router).clockField = c.clockField;
    ASSERT_TRUE(rig.create());
    // An open makes a single capturing scan, the control read.
    rig.host.scan.queueCapture(c.readBack);

    EXPECT_EQ(rig.open(), RCX_OK);
    EXPECT_EQ(rig.host.scan.steps(), OpenSequence(c.controlData));
    // The ItemOfDeviceNumber calls are the trace that the walk leaves in the database log.
    EXPECT_EQ(rig.host.board.calls(DbSlot::ItemOfDeviceNumber) > 0, c.walksRouter);
    EXPECT_TRUE(rig.wellFormed());
  }
}

TEST(LinkmuxROpen, PrivateInstructionIsSwitchedOnAfterTheConnectCode) {
  Rig rig("linkmux_r", {{"ROUTER.PRIVATE_INST", true}});
  ASSERT_TRUE(rig.create());
  // A zero read-back leaves no kept bits, so the control data is the clock bit 0x1000 alone.
  rig.host.scan.queueCapture(0);
  EXPECT_EQ(rig.open(), RCX_OK);
  EXPECT_EQ(rig.host.scan.steps(), OpenSequence(0x1000, true));
}

TEST(LinkmuxROpen, AdaptiveLookupFailureComesBeforeAnyScan) {
  // DOT7 support with no adaptive TCLK or DTS program is the combination that makes the open ask
  // the database.
  Rig rig("linkmux_r", {{"ROUTER.DOT7_SUPPORT", true}});
  rig.subpath({});
  ASSERT_TRUE(rig.create());
  rig.host.board.failCall(DbSlot::ItemOfDeviceNumber, 1, -77);
  EXPECT_EQ(rig.open(), -77);
  // The adaptive question is settled before the connect code goes out, so a failing lookup leaves
  // the router untouched.
  EXPECT_TRUE(rig.host.scan.steps().empty());
}

TEST(LinkmuxROpen, DeviceRecordIsFetchedAfterTheConnectAndPrivateScans) {
  Rig rig("linkmux_r", {{"ROUTER.PRIVATE_INST", true}});
  ASSERT_TRUE(rig.create());
  // The dispatch's own family lookup is the first fetch, the driver's the second.
  rig.host.board.failCall(DbSlot::FetchDeviceRecord, 2, -78);
  EXPECT_EQ(rig.open(), -78);
  // The sequence ends before IR 2: the record is needed for the control word, and the control read
  // has not started when the fetch fails. The private instruction stays switched on, since the
  // open undoes nothing.
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({seq::Write(1, IR, IDLE, 6, 7), seq::Write(1, DR, PDR, 8, kConnectCode),
                          seq::Write(1, IR, PIR, 6, 0x1F), seq::Write(1, DR, IDLE, 1, 1)}));
}

TEST(LinkmuxROpen, MissingDeviceRecordIsALookupFailure) {
  Rig rig("linkmux_r");
  ASSERT_TRUE(rig.create());
  rig.host.board.setFetchNullEntry(true);
  // The driver is called directly, so that its own fetch meets the null entry; through the
  // dispatch the family lookup would come first.
  EXPECT_EQ(pyrtessel::kLinkmuxRDriver.open(rig.h, 0, 0), RCX_E_LOOKUP);
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({seq::Write(1, IR, IDLE, 6, 7), seq::Write(1, DR, PDR, 8, kConnectCode)}));
}

// --- close ------------------------------------------------------------------

struct CloseCase {
  const char *name;
  Props settings;
  std::uint32_t readBack;
  std::uint32_t controlData;
  // Whether the two scans that switch the private instruction off are expected.
  bool privateInstruction;
};

// A close keeps far less than an open: only 0x80 of the read-back survives, so 0x7F gives 0. The
// configured close value is ORed in, 0x80 | 0x5 = 0x85, but only with register support.
const CloseCase kCloseCases[] = {
    {"keeps only bit 7", {}, kAllDataBits, 0x80, false},
    {"bit 7 clear in the read-back", {}, 0x7F, 0, false},
    {"RGST close value",
     {{"ROUTER.RGST_SUPPORT", true}, {"ROUTER.RGST_SYS_CLS", 0x5}},
     kAllDataBits,
     0x85,
     false},
    {"no RGST support: no configured bits",
     {{"ROUTER.RGST_SYS_CLS", 0x5}},
     kAllDataBits,
     0x80,
     false},
    {"private instruction switched off after the idle delay",
     {{"ROUTER.PRIVATE_INST", true}},
     kAllDataBits,
     0x80,
     true},
};

TEST(LinkmuxRClose, ControlWordByCase) {
  for (const CloseCase &c : kCloseCases) {
    SCOPED_TRACE(c.name);
    Rig rig("linkmux_s", c.settings);
    // No open comes first; a close works on a handle that has just been created.
    ASSERT_TRUE(rig.create());
    rig.host.scan.queueCapture(c.readBack);
    EXPECT_EQ(rig.close(), RCX_OK);
    // The private instruction is handled at the opposite end from the open: there it is written
    // with 1 before the control read, here with 0 after the control write has had its idle delay.
    EXPECT_EQ(rig.host.scan.steps(),
              seq::Flatten({
                  seq::Write(1, IR, PIR, 6, 2),
                  seq::Read(DR, IDLE, 32, kControlRead),
                  seq::Write(1, DR, IDLE, 32, kControlWrite | c.controlData),
                  seq::Finish(),
                  seq::Idle(kDefaultIdleDelay),
                  c.privateInstruction ? seq::Flatten({seq::Write(1, IR, PIR, 6, 0x1F),
                                                       seq::Write(1, DR, IDLE, 1, 0)})
                                       : Steps{},
                  InstructionOnes(),
                  DispatchFinish(),
              }));
    EXPECT_TRUE(rig.wellFormed());
  }
}

// --- connect ----------------------------------------------------------------

TEST(LinkmuxRConnect, LegacyPortKeepsItsBitsAndIsNotAwaited) {
  // Address 3 is in block 1, whose ports are not polled; a PortFlush follows the enable write
  // instead.
  Rig rig("linkmux_r");
  const std::uint32_t sp = rig.subpath({{"SUBPATH.TYPE", "legacy"}, {"SUBPATH.ADDRESS", 3}});
  ASSERT_TRUE(rig.create());
  ASSERT_EQ(rig.open(), RCX_OK);
  rig.clearLogs();
  // Kept bits 15..11, force and both status bits in both read-backs.
  rig.host.scan.queueCaptures({0xF80F, 0xF80F});

  EXPECT_EQ(rig.connect({sp}), RCX_OK);
  const std::uint32_t p = Port(1, 3);
  // The two passes treat 0xF80F differently. The enable write keeps bits 15 to 11 and drops force,
  // giving 0xF800, because no force was asked for. The select write keeps the force bit as read
  // and adds 0x100, giving 0xF908. The status bits 0x3 are never written back.
  EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({
                                       EnterRouterWords(),
                                       PortRead(p),
                                       PortWrite(kWrite | p | 0xF800),
                                       PortFlush(),
                                       PortRead(p),
                                       PortWrite(kWrite | p | 0xF908),
                                       PortFlush(),
                                       InstructionOnes(),
                                       HandOver(),
                                       DispatchFinish(),
                                   }));
  EXPECT_TRUE(rig.wellFormed());
}

TEST(LinkmuxRConnect, WaitingPortWithForceAndCancelReset) {
  // A delay other than the default, to be found again in HandOver(33).
  Rig rig("linkmux_r", {{"ROUTER.IDLE_DELAY", 33}});
  const std::uint32_t sp = rig.subpath({{"SUBPATH.TYPE", "debug"},
                                        {"SUBPATH.ADDRESS", 2},
                                        {"SUBPATH.FORCE", true},
                                        {"SUBPATH.CANCELRESET", true}});
  ASSERT_TRUE(rig.create());
  // Enable read-back, two poll tries (ready without force, then with it),
  // select read-back.
  rig.host.scan.queueCaptures({0x3, 0x24, 0x2C, kAllDataBits});

  EXPECT_EQ(rig.connect({sp}), RCX_OK);
  const std::uint32_t p = Port(2, 2);
  // The read-back 0x3 contributes no kept bits, so the whole word comes from the settings: 0x10000
  // for the cancelled reset, 0x2000 to enable and 0x8 for force.
  const std::uint32_t enable = kWrite | p | 0x10000 | 0x2000 | 0x8;
  // The first try, 0x24, lacks the force bit 0x8 and the second, 0x2C, has it, hence two polls. In
  // the select write 0xF808 is what remains of the read-back and 0x100 is added; the cancel-reset
  // bit 0x10000 belongs to the enable write only and is not carried over.
  EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({
                                       EnterRouterWords(),
                                       PortRead(p),
                                       PortWrite(enable),
                                       PortPoll(enable, 2),
                                       PortRead(p),
                                       PortWrite(kWrite | p | 0x100 | 0xF808),
                                       PortFlush(),
                                       InstructionOnes(),
                                       HandOver(33),
                                       DispatchFinish(),
                                   }));
  // All four captures are consumed: one enable read, two polls and one select read.
  EXPECT_EQ(rig.host.scan.pendingCaptures(), 0u);
  EXPECT_TRUE(rig.wellFormed());
}

// The captures of one wait. Only the last try in each row may satisfy it, so the number of tries
// is also the number of polls expected.
struct ReadyCase {
  const char *name;
  bool force;
  std::vector<std::uint32_t> tries; // captures of the poll tries
};

// The ready mask is 0x24, and 0x2C once force is set; every bit of it must be present. Without
// force, 0x20 and 0x04 each have just one of the two bits. With force, 0x24 lacks 0x8 and 0x28
// lacks 0x4.
const ReadyCase kReadyCases[] = {
    {"bits 5 and 2 without force", false, {0x20, 0x04, 0x24}},
    {"force bit is not awaited without force", false, {0x24}},
    {"bits 5, 3 and 2 with force", true, {0x24, 0x28, 0x2C}},
};

TEST(LinkmuxRConnect, ReadyMaskWithAndWithoutForce) {
  for (const ReadyCase &c : kReadyCases) {
    SCOPED_TRACE(c.name);
    Rig rig("linkmux_s");
    const std::uint32_t sp = rig.subpath(
        {{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 17}, {"SUBPATH.FORCE", c.force}});
    ASSERT_TRUE(rig.create());
    // The enable read needs both status bits, otherwise the connect ends before the wait.
    rig.host.scan.queueCapture(0x3);
    for (std::uint32_t t : c.tries)
      rig.host.scan.queueCapture(t);
    // The select read returns 0 and the connect still succeeds, so the status bits are tested in
    // the enable pass only.
    rig.host.scan.queueCapture(0);

    EXPECT_EQ(rig.connect({sp}), RCX_OK);
    const std::uint32_t p = Port(2, 1);
    // Type "both" with address 17 is Port(2, 1), a block that waits. Force enters the word and the
    // ready mask together.
    const std::uint32_t enable = kWrite | p | 0x2000 | (c.force ? 0x8 : 0);
    // The select word is 0x100 alone: the select pass takes everything else from its read-back,
    // which was 0, and does not set the enable bit again.
    EXPECT_EQ(rig.host.scan.steps(),
              seq::Flatten({EnterRouterWords(), PortRead(p), PortWrite(enable),
                            PortPoll(enable, static_cast<int>(c.tries.size())), PortRead(p),
                            PortWrite(kWrite | p | 0x100), PortFlush(), InstructionOnes(),
                            HandOver(), DispatchFinish()}));
  }
}

TEST(LinkmuxRConnect, SkipPollingWritesAZeroWordInsteadOfTheWait) {
  Rig rig("linkmux_r", {{"ROUTER.SKIP_POLLING", true}});
  // Debug address 2 is in block 2, which would normally be polled.
  const std::uint32_t sp = rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 2}});
  ASSERT_TRUE(rig.create());
  // Two captures are enough, one for each pass, as no poll takes one.
  rig.host.scan.queueCaptures({0x3, 0x3});
  EXPECT_EQ(rig.connect({sp}), RCX_OK);
  const std::uint32_t p = Port(2, 2);
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortRead(p), PortWrite(kWrite | p | 0x2000),
                          PortFlush(), PortRead(p), PortWrite(kWrite | p | 0x100), PortFlush(),
                          InstructionOnes(), HandOver(), DispatchFinish()}));
}

// Every row of the port rule as the driver uses it, under both flags.
struct PortCase {
  const char *family;
  Props subpath;
  std::int32_t status;
  std::uint32_t port; // when status is 0
  bool waits;
};

// Addresses up to 15 of type "both" or "legacy" stay in block 1, and 16 to 31 move to block 2 less
// 16, so 16 gives Port(2, 0) and 31 gives Port(2, 15). Debug 4 is Port(2, 4) on both routers;
// debug 20 is Port(3, 4) on linkmux_s and refused on linkmux_r. Ports in blocks 2 and 3 are
// awaited, those in blocks 0 and 1 are not. The virtual, dr_only and ir_only types share Port(0,
// 0), and their address plays no part.
const PortCase kPortCases[] = {
    {"linkmux_r", {{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 15}}, 0, Port(1, 15), false},
    {"linkmux_r", {{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 16}}, 0, Port(2, 0), true},
    {"linkmux_s", {{"SUBPATH.TYPE", "legacy"}, {"SUBPATH.ADDRESS", 31}}, 0, Port(2, 15), true},
    {"linkmux_r", {{"SUBPATH.ADDRESS", 20}}, 0, Port(2, 4), true}, // no type: legacy
    {"linkmux_r",
     {{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 32}},
     RCX_E_SUBPATH_TYPE,
     0,
     false},
    {"linkmux_r", {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 4}}, 0, Port(2, 4), true},
    {"linkmux_s", {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 4}}, 0, Port(2, 4), true},
    {"linkmux_r",
     {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 20}},
     RCX_E_SUBPATH_TYPE,
     0,
     false},
    {"linkmux_s", {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 20}}, 0, Port(3, 4), true},
    {"linkmux_s",
     {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 32}},
     RCX_E_SUBPATH_TYPE,
     0,
     false},
    {"linkmux_r", {{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 3}}, 0, Port(1, 3), false},
    {"linkmux_s",
     {{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 16}},
     RCX_E_SUBPATH_TYPE,
     0,
     false},
    {"linkmux_r",
     {{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 16}},
     RCX_E_SUBPATH_TYPE,
     0,
     false},
    {"linkmux_r", {{"SUBPATH.TYPE", "virtual"}, {"SUBPATH.ADDRESS", 9}}, 0, Port(0, 0), false},
    {"linkmux_s", {{"SUBPATH.TYPE", "dr_only"}, {"SUBPATH.ADDRESS", 40}}, 0, Port(0, 0), false},
    {"linkmux_r", {{"SUBPATH.TYPE", "ir_only"}}, 0, Port(0, 0), false},
};

TEST(LinkmuxRConnect, PortRuleUnderTheRouterVariant) {
  for (const PortCase &c : kPortCases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.subpath.back().second.text);
    Rig rig(c.family);
    const std::uint32_t sp = rig.subpath(c.subpath);
    ASSERT_TRUE(rig.create());
    // The open has to come first, since it writes the variant flag that the port rule reads during
    // the connect.
    ASSERT_EQ(rig.open(), RCX_OK);
    rig.clearLogs();
    // With all data bits set each read passes at once: both status bits are there for the enable,
    // and the first poll finds the port ready.
    rig.host.scan.defaultCapture(kAllDataBits);

    EXPECT_EQ(rig.connect({sp}), c.status);
    if (c.status != RCX_OK) {
      // The refusal comes before the port read, so nothing but the router words has been scanned.
      EXPECT_EQ(rig.host.scan.steps(), EnterRouterWords());
      continue;
    }
    // 0x2000 already lies inside the kept bits 0xF800. The force bit of the read-back is dropped,
    // as no row asks for force.
    const std::uint32_t enable = kWrite | c.port | 0xF800 | 0x2000;
    // Only the step after the enable write depends on the row; the select pass ends with a flush
    // in either case.
    EXPECT_EQ(rig.host.scan.steps(),
              seq::Flatten({EnterRouterWords(), PortRead(c.port), PortWrite(enable),
                            c.waits ? PortPoll(enable) : PortFlush(), PortRead(c.port),
                            PortWrite(kWrite | c.port | 0xF908), PortFlush(), InstructionOnes(),
                            HandOver(), DispatchFinish()}));
  }
}

TEST(LinkmuxRConnect, RefusedSubpathEndsTheEnablePassWhereItStands) {
  Rig rig("linkmux_r");
  const std::uint32_t first = rig.subpath({{"SUBPATH.TYPE", "legacy"}, {"SUBPATH.ADDRESS", 3}});
  const std::uint32_t refused = rig.subpath({{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 16}});
  const std::uint32_t third = rig.subpath({{"SUBPATH.TYPE", "legacy"}, {"SUBPATH.ADDRESS", 4}});
  ASSERT_TRUE(rig.create());
  // 0x3 sets both status bits, so the first port passes its test and only the type rule can stop
  // the connect.
  rig.host.scan.defaultCapture(0x3);
  EXPECT_EQ(rig.connect({first, refused, third}), RCX_E_SUBPATH_TYPE);
  const std::uint32_t p = Port(1, 3);
  // The enable pass runs over the whole list before any port is selected. A refusal within it
  // leaves the first port enabled but not selected, with the third untouched and no all-ones fill
  // or hand-over.
  EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({EnterRouterWords(), PortRead(p),
                                                 PortWrite(kWrite | p | 0x2000), PortFlush()}));
}

// A read-back of the enable pass and the error it must lead to.
struct StatusCase {
  std::uint32_t readBack;
  std::int32_t status;
};

TEST(LinkmuxRConnect, PortStatusBitsAreTestedBeforeTheEnableWrite) {
  // Bit 0 is tested first, then bit 1. So 0x2 and 0x0 both give RCX_E_PORT_STATUS0, and
  // RCX_E_PORT_STATUS needs bit 0 set with bit 1 clear, as in 0x1. The last case sets every bit
  // but these two, to show that no other bit can make up for them.
  const StatusCase cases[] = {{0x2, RCX_E_PORT_STATUS0},
                              {0x0, RCX_E_PORT_STATUS0},
                              {0x1, RCX_E_PORT_STATUS},
                              {0xFFFFFFFC, RCX_E_PORT_STATUS0}};
  for (const StatusCase &c : cases) {
    SCOPED_TRACE(c.readBack);
    Rig rig("linkmux_r");
    const std::uint32_t first = rig.subpath({{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 1}});
    const std::uint32_t second = rig.subpath({{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 2}});
    ASSERT_TRUE(rig.create());
    // The first port gets a good 0x3, so the tested value reaches the second port with the first
    // one already enabled.
    rig.host.scan.queueCaptures({0x3, c.readBack});
    EXPECT_EQ(rig.connect({first, second}), c.status);
    // The second port ends with its read: a failed status test prevents the write, and the first
    // port is not disabled again.
    EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({EnterRouterWords(), PortRead(Port(1, 1)),
                                                   PortWrite(kWrite | Port(1, 1) | 0x2000),
                                                   PortFlush(), PortRead(Port(1, 2))}));
  }
}

TEST(LinkmuxRConnect, ReadyTimeOutEndsTheConnectWithoutCleanUp) {
  Rig rig("linkmux_s");
  // No open has run on this handle, yet debug address 20 is accepted: until an open sets the flag,
  // the linkmux_s port rule holds.
  const std::uint32_t sp = rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 20}});
  ASSERT_TRUE(rig.create());
  rig.host.scan.queueCapture(0x3); // then never ready
  // The scripted clock has to be alive while the connect polls; it moves the time on by itself, so
  // the time-out takes no real waiting.
  kit::ScriptedClock clock(HalfSecondLater());
  EXPECT_EQ(rig.connect({sp}), RCX_E_POLL_TIMEOUT);
  const std::uint32_t p = Port(3, 4);
  // The last scans are the polls. The enable word is not taken back, and neither the select pass
  // nor the hand-over follows.
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortRead(p), PortWrite(kWrite | p | 0x2000),
                          PortPoll(kWrite | p | 0x2000, kTimedOutTries)}));
}

TEST(LinkmuxRConnect, NoSubpaths) {
  Rig rig("linkmux_r");
  ASSERT_TRUE(rig.create());
  EXPECT_EQ(rig.connect({}), RCX_OK);
  // Both passes are empty, but the steps around them remain, including the hand-over that selects
  // the path.
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), InstructionOnes(), HandOver(), DispatchFinish()}));
}

// The flag is the handle's: it is the one the last open wrote.
TEST(LinkmuxRConnect, RouterVariantFlagCarriesOverFromTheLastOpen) {
  Rig rig("linkmux_r");
  const std::uint32_t sIndex = rig.addRouter("rtr_s", "linkmux_s");
  const std::uint32_t debug20 =
      rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 20}}, false, 0);
  ASSERT_TRUE(rig.create());
  // Set before the two opens, so their control reads and the later port reads are all answered.
  rig.host.scan.defaultCapture(kAllDataBits);

  ASSERT_EQ(rig.open(0), RCX_OK); // linkmux_r: flag 1
  // The router named in the connect is the linkmux_s, whose own rule would accept debug address
  // 20; the flag left by the linkmux_r open refuses it.
  EXPECT_EQ(rig.connect({debug20}, sIndex), RCX_E_SUBPATH_TYPE);

  ASSERT_EQ(rig.open(sIndex), RCX_OK); // linkmux_s: flag 0
  rig.clearLogs();
  // The same the other way round: the linkmux_r at index 0 is named, but the last open was that of
  // the linkmux_s.
  EXPECT_EQ(rig.connect({debug20}, 0), RCX_OK);
  // Entries 0 and 1 are the two steps of EnterRouterWords, so entry 2 is the first port read. Its
  // output word is the bare port, without the write bit.
  EXPECT_EQ(rig.host.scan.log()[2].bitsOut, std::vector<std::uint32_t>{Port(3, 4)});
}

// --- disconnect -------------------------------------------------------------

// The disable word clears force and the disable wait uses mask 0x8 with
// expected bits 0, whatever the subpath's force setting.
TEST(LinkmuxRDisconnect, DeselectHandOverThenDisable) {
  // Both rounds expect identical traffic, which is how the force setting is shown to have no
  // influence.
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "force" : "no force");
    Rig rig("linkmux_r");
    // One port from block 1 and one from block 2, so that the flush and the poll after a disable
    // write both occur.
    const std::uint32_t plain = rig.subpath({{"SUBPATH.TYPE", "legacy"}, {"SUBPATH.ADDRESS", 3}});
    const std::uint32_t debug =
        rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 2}, {"SUBPATH.FORCE", force}});
    ASSERT_TRUE(rig.create());
    // Deselect read-backs, disable read-backs, then the disable wait: force
    // still 1, then 0 (other bits do not count).
    rig.host.scan.queueCaptures({0xF90F, 0xF90F, 0xF90F, 0xF90F, 0x8, 0x24});

    EXPECT_EQ(rig.disconnect({plain, debug}), RCX_OK);
    const std::uint32_t p1 = Port(1, 3), p2 = Port(2, 2);
    // Deselect runs over all ports, then the path is handed over, and only then are the ports
    // disabled. From 0xF90F the deselect write drops the select bit 0x100 and the status bits,
    // giving 0xF808; the disable write drops force as well, giving 0xF800. The wait on the second
    // port needs two tries: 0x8 still shows force, while 0x24 has it clear.
    EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({
                                         EnterRouterWords(),
                                         PortRead(p1),
                                         PortWrite(kWrite | p1 | 0xF808),
                                         NextPort(),
                                         PortRead(p2),
                                         PortWrite(kWrite | p2 | 0xF808),
                                         EndPorts(),
                                         HandOver(),
                                         PortRead(p1),
                                         PortWrite(kWrite | p1 | 0xF800),
                                         PortFlush(),
                                         PortRead(p2),
                                         PortWrite(kWrite | p2 | 0xF800),
                                         PortPoll(kWrite | p2 | 0xF800, 2),
                                         InstructionOnes(),
                                         DispatchFinish(),
                                     }));
    // Six captures are used: two for deselect, two for disable and two for the wait.
    EXPECT_EQ(rig.host.scan.pendingCaptures(), 0u);
    EXPECT_TRUE(rig.wellFormed());
  }
}

TEST(LinkmuxRDisconnect, NoSubpaths) {
  Rig rig("linkmux_s");
  ASSERT_TRUE(rig.create());
  EXPECT_EQ(rig.disconnect({}), RCX_OK);
  // Unlike a connect, the hand-over comes before the all-ones fill, because the disable pass lies
  // between them.
  EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({EnterRouterWords(), EndPorts(), HandOver(),
                                                 InstructionOnes(), DispatchFinish()}));
}

TEST(LinkmuxRDisconnect, DisableTimeOutEndsTheDisconnect) {
  Rig rig("linkmux_r");
  const std::uint32_t sp = rig.subpath({{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 18}});
  ASSERT_TRUE(rig.create());
  // This value also lacks both status bits, and the disconnect still reaches its wait, so those
  // bits are not tested on this way.
  rig.host.scan.defaultCapture(0x8); // force never clears
  kit::ScriptedClock clock(HalfSecondLater());
  EXPECT_EQ(rig.disconnect({sp}), RCX_E_POLL_TIMEOUT);
  const std::uint32_t p = Port(2, 2);
  // The deselect write keeps the force bit 0x8 that was read and the disable write clears it.
  // After the time-out neither the all-ones fill nor the dispatch's finish follows.
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortRead(p), PortWrite(kWrite | p | 0x8), EndPorts(),
                          HandOver(), PortRead(p), PortWrite(kWrite | p),
                          PortPoll(kWrite | p, kTimedOutTries)}));
}

TEST(LinkmuxRDisconnect, RefusedSubpathStopsTheDeselectPass) {
  Rig rig("linkmux_r");
  const std::uint32_t first = rig.subpath({{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 1}});
  // Address 32 is the first one beyond the range of type "both".
  const std::uint32_t refused = rig.subpath({{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 32}});
  ASSERT_TRUE(rig.create());
  EXPECT_EQ(rig.disconnect({first, refused}), RCX_E_SUBPATH_TYPE);
  // The first port is already deselected when the second is refused. The hand-over and the whole
  // disable pass are then left out.
  EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({EnterRouterWords(), PortRead(Port(1, 1)),
                                                 PortWrite(kWrite | Port(1, 1)), NextPort()}));
}

// --- the pod driver ---------------------------------------------------------

struct PodCase {
  const char *name;
  const char *podDriver;
  std::int32_t podResult;
  bool offered;
  std::int32_t status;
};

// Only a file name of exactly "jiopyrlite.dll" gets the job: a directory in front does not matter,
// a different letter case does. RCX_E_POD_NOT_DONE sends the work back to the scanning driver,
// while another error such as -55 goes to the caller as it is.
const PodCase kPodCases[] = {
    {"pod did the job", "jiopyrlite.dll", 0, true, RCX_OK},
    {"pod declined: the driver scans", "jiopyrlite.dll", RCX_E_POD_NOT_DONE, true, RCX_OK},
    {"pod failure is the result", "jiopyrlite.dll", -55, true, -55},
    {"the file-name part counts", "C:\\pods\\jiopyrlite.dll", 0, true, RCX_OK},
    {"letter case counts", "JioPyrLite.dll", 0, false, RCX_OK},
    {"another pod driver", "jiopyr.dll", 0, false, RCX_OK},
};

// The ECOM probe stays the active one: the pod driver is offered the job
// whichever probe is active.
TEST(LinkmuxRPod, ConnectAndDisconnectAreOfferedToThePodDriver) {
  for (const PodCase &c : kPodCases) {
    for (bool connecting : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (connecting ? " (connect)" : " (disconnect)"));
      // DOT7 support and an adaptive subpath ensure that the accounting would run, so an unchanged
      // count really means that it was skipped.
      Rig rig("linkmux_r", {{"TRAM.POD_DRVR", c.podDriver}, {"ROUTER.DOT7_SUPPORT", true}});
      const std::uint32_t sp = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
      ASSERT_TRUE(rig.create());
      ASSERT_EQ(rig.h->probe.activeKind, pyrtessel::kProbeEcom);
      // Starting from 1 keeps the three outcomes apart: 2 after a counted connect, 0 after a
      // counted disconnect, 1 when the pod settled the job.
      rig.h->sharedState->adaptiveConnections = 1;
      rig.host.scan.podResults(c.podResult, c.podResult);
      // Address 1 is in block 1 and is not polled, so the two status bits are all that a scanned
      // connect needs.
      rig.host.scan.defaultCapture(0x3);

      const std::int32_t status = connecting ? rig.connect({sp}) : rig.disconnect({sp});
      EXPECT_EQ(status, c.status);
      const Steps steps = rig.host.scan.steps();
      const ScanOp podOp = connecting ? ScanOp::PodConnect : ScanOp::PodDisconnect;
      // An assertion and not an expectation, because log().front() below requires an entry.
      ASSERT_EQ(rig.host.scan.calls(podOp), c.offered ? 1 : 0);
      // The driver scans when the pod was not asked or when it declined.
      const bool scanned = !c.offered || c.podResult == RCX_E_POD_NOT_DONE;
      if (c.offered) {
        // The offer has to be the first thing in the log, ahead of any scan.
        const kit::ScanCall &pod = rig.host.scan.log().front();
        EXPECT_EQ(pod.op, podOp);
        EXPECT_EQ(pod.podCode, 0x43);
        EXPECT_EQ(pod.pathValue, kPath);
        EXPECT_EQ(pod.podIds, std::vector<std::uint32_t>{sp});
      }
      if (!scanned) {
        // The pod's answer is the result: no scan and no accounting (the
        // dispatch still finishes a success).
        EXPECT_EQ(steps, c.status == RCX_OK
                             ? seq::Flatten({connecting ? seq::PodConnect() : seq::PodDisconnect(),
                                             DispatchFinish()})
                             : (connecting ? seq::PodConnect() : seq::PodDisconnect()));
        EXPECT_EQ(rig.adaptiveConnections(), 1u);
      } else {
        // Connect and disconnect each make exactly one all-ones fill, so a count of 1 shows that
        // the driver ran its sequence once.
        EXPECT_EQ(rig.host.scan.calls(ScanOp::ScanFill), 1);
        EXPECT_EQ(rig.adaptiveConnections(), connecting ? 2u : 0u);
      }
    }
  }
}

// --- adaptive accounting ----------------------------------------------------

Props Dot7() { return {{"ROUTER.DOT7_SUPPORT", true}}; }

TEST(LinkmuxRAdaptive, ConnectionsAreCountedUpAndDown) {
  Rig rig("linkmux_r", Dot7());
  const std::uint32_t adaptive = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  const std::uint32_t plain = rig.subpath({{"SUBPATH.ADDRESS", 2}});
  ASSERT_TRUE(rig.create());
  // 0x3 passes the status test, and both addresses are in block 1, so no wait is involved.
  rig.host.scan.defaultCapture(0x3);

  // A list without an adaptive device leaves the count alone, even with DOT7 support on.
  EXPECT_EQ(rig.connect({plain}), RCX_OK);
  EXPECT_EQ(rig.adaptiveConnections(), 0u);
  EXPECT_EQ(rig.connect({plain, adaptive}), RCX_OK);
  EXPECT_EQ(rig.adaptiveConnections(), 1u);
  // A second connect of the same subpath counts again, so as many disconnects are needed to return
  // to 0.
  EXPECT_EQ(rig.connect({adaptive}), RCX_OK);
  EXPECT_EQ(rig.adaptiveConnections(), 2u);
  EXPECT_EQ(rig.disconnect({adaptive}), RCX_OK);
  EXPECT_EQ(rig.adaptiveConnections(), 1u);
  EXPECT_EQ(rig.disconnect({adaptive}), RCX_OK);
  EXPECT_EQ(rig.adaptiveConnections(), 0u);
}

// The DTS program code plays no part in the accounting, unlike in the open.
TEST(LinkmuxRAdaptive, AccountingNeedsDot7AndANonAdaptiveTclkProgram) {
  // The same adaptive subpath under different settings; only the settings decide whether it
  // counts.
  const struct {
    const char *name;
    Props settings;
    bool counted;
  } cases[] = {
      {"no DOT7 support", {}, false},
      {"TCLK adaptive", {{"ROUTER.DOT7_SUPPORT", true}, {"ORBEX.TCLK_PROGRAM", "adaptive"}}, false},
      {"TCLK inverter", {{"ROUTER.DOT7_SUPPORT", true}, {"ORBEX.TCLK_PROGRAM", "inverter"}}, false},
      {"TCLK reference",
       {{"ROUTER.DOT7_SUPPORT", true}, {"ORBEX.TCLK_PROGRAM", "reference"}},
       true},
      {"DTS dts_adaptive counts all the same",
       {{"ROUTER.DOT7_SUPPORT", true}, {"DOT7.DTS_PROGRAM", "dts_adaptive"}},
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig("linkmux_r", c.settings);
    const std::uint32_t adaptive = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
    ASSERT_TRUE(rig.create());
    rig.host.scan.defaultCapture(0x3);
    EXPECT_EQ(rig.connect({adaptive}), RCX_OK);
    EXPECT_EQ(rig.adaptiveConnections(), c.counted ? 1u : 0u);
    // The settings are tested before the database, so no member lookup is made when the connection
    // is not to be counted.
    EXPECT_EQ(rig.host.board.calls(DbSlot::FirstMemberItem) > 0, c.counted);
  }
}

// Two handles over boards with the same probe share one state block.
TEST(LinkmuxRAdaptive, HandlesOfOneProbeShareTheCount) {
  Rig first("linkmux_r", Dot7());
  Rig second("linkmux_s", Dot7());
  const std::uint32_t a = first.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  const std::uint32_t b = second.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  ASSERT_TRUE(first.create());
  ASSERT_TRUE(second.create());
  // The same pointer, not merely equal contents: whatever one handle counts, the other one sees.
  ASSERT_EQ(first.h->sharedState, second.h->sharedState);
  first.host.scan.defaultCapture(0x3);
  second.host.scan.defaultCapture(0x3);
  // The log must exist before the first connect, or the switch-on would go unrecorded.
  kit::AdaptiveClockLog clock;

  EXPECT_EQ(first.connect({a}), RCX_OK);
  EXPECT_EQ(second.connect({b}), RCX_OK);
  // Read through the second handle, the count includes the connect made through the first.
  EXPECT_EQ(second.adaptiveConnections(), 2u);
  EXPECT_EQ(clock.switches(), std::vector<std::uint8_t>({1})); // on once, by the first
  EXPECT_EQ(first.disconnect({a}), RCX_OK);
  EXPECT_EQ(second.adaptiveConnections(), 1u);
  // Going from 2 to 1 switches nothing, as one connection still needs the adaptive clock.
  EXPECT_EQ(clock.switches(), std::vector<std::uint8_t>({1}));
  EXPECT_EQ(second.disconnect({b}), RCX_OK);
  EXPECT_EQ(first.adaptiveConnections(), 0u);
  EXPECT_EQ(clock.switches(), std::vector<std::uint8_t>({1, 0})); // off by the last
}

TEST(LinkmuxRAdaptive, FailedConnectKeepsItsIncrementFailedDisconnectMakesNoDecrement) {
  Rig rig("linkmux_r", Dot7());
  const std::uint32_t sp = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  ASSERT_TRUE(rig.create());
  rig.host.scan.defaultCapture(0x3);

  // The first scan of the connect fails, which is already after the increment.
  rig.host.scan.failCall(ScanOp::ScanOut, 1, -66);
  EXPECT_EQ(rig.connect({sp}), -66);
  EXPECT_EQ(rig.adaptiveConnections(), 1u);

  rig.clearLogs();
  rig.host.scan.failCall(ScanOp::ScanFill, 1, -67); // the closing all-ones fill
  // The count still stands at 1 from the failed connect. The decrement comes after the closing
  // fill, so a failure of that fill leaves it there.
  EXPECT_EQ(rig.disconnect({sp}), -67);
  EXPECT_EQ(rig.adaptiveConnections(), 1u);
}

TEST(LinkmuxRAdaptive, LookupFailureOnConnectComesBeforeAnyScan) {
  Rig rig("linkmux_r", Dot7());
  const std::uint32_t sp = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  ASSERT_TRUE(rig.create());
  rig.host.board.failCall(DbSlot::FirstMemberItem, 1, -77);
  // The lookup comes ahead of both the increment and the scans, so this failure, unlike a failed
  // scan, changes nothing.
  EXPECT_EQ(rig.connect({sp}), -77);
  EXPECT_TRUE(rig.host.scan.steps().empty());
  EXPECT_EQ(rig.adaptiveConnections(), 0u);
}

TEST(LinkmuxRAdaptive, ReleaseComesAfterTheAllOnesFill) {
  Rig rig("linkmux_r", Dot7());
  const std::uint32_t sp = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  ASSERT_TRUE(rig.create());
  // Set by hand, so that a decrement would show without a connect first, which would use up the
  // lookup that is to fail.
  rig.h->sharedState->adaptiveConnections = 1;
  rig.host.board.failCall(DbSlot::FirstMemberItem, 1, -77);
  EXPECT_EQ(rig.disconnect({sp}), -77);
  const Steps steps = rig.host.scan.steps();
  // Without this, back() on an empty list would be undefined behaviour.
  ASSERT_FALSE(steps.empty());
  // The member lookup of a disconnect follows its last scan. The ports are already released when
  // it fails, but the error is still returned, and the finish of the dispatch is not reached.
  EXPECT_EQ(steps.back(), InstructionOnes().front());
  EXPECT_EQ(rig.adaptiveConnections(), 1u);
}

// Mended: a disconnect with nothing counted leaves the count at 0 instead
// of wrapping it round, so the next connect still counts from 0.
TEST(LinkmuxRAdaptive, CountNeverGoesBelowZero) {
  Rig rig("linkmux_r", Dot7());
  const std::uint32_t sp = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  ASSERT_TRUE(rig.create());
  rig.host.scan.defaultCapture(0x3);
  kit::AdaptiveClockLog clock;
  EXPECT_EQ(rig.disconnect({sp}), RCX_OK);
  EXPECT_EQ(rig.adaptiveConnections(), 0u);
  // The clock was never switched on, so there is nothing to switch off either.
  EXPECT_TRUE(clock.switches().empty());
  EXPECT_EQ(rig.connect({sp}), RCX_OK);
  EXPECT_EQ(rig.adaptiveConnections(), 1u);
  // The connect takes the count from 0 to 1 and so switches the clock on, as after any regular
  // start.
  EXPECT_EQ(clock.switches(), std::vector<std::uint8_t>({1}));
}

} // namespace
