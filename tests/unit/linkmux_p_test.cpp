// The linkmux_p and warden driver: the whole scan sequence of every
// operation against the router's step tables, both sequences by `mode`,
// the ready wait with its clean-up write, and every failure where it occurs.
#include "routers/driver.hpp"

#include "frame/dispatch.hpp"

#include "linkmux24_steps.hpp"
#include "router_fixture.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace {

using namespace pyrtessel;
using namespace linkmux24;
using kit::ScanOp;

// The path has to come back unchanged in the last step of every expected HandOver, so any
// distinctive value serves.
constexpr std::uint64_t kPath = 0xFEED0001;
// The delay expected in HandOver when a test leaves ROUTER.IDLE_DELAY unset.
constexpr std::uint32_t kDefaultIdleDelay = 10;
// Two representatives of the mode argument. The tests below show that 1 and 3 take the plain
// sequence, while 0, 2, 4 and 0xFFFFFFFF take the full one. As 0xFFFFFFFF is odd, the choice
// cannot be a test of bit 0.
constexpr std::uint32_t kFullMode = 0, kPlainMode = 1;

// Calls kLinkmuxPDriver directly instead of going through the route dispatch. The expected
// sequences therefore end with the driver's own last step, without the extra Finish that the
// dispatch adds. A test calls CreateRouter first, scripts the read-backs on host.scan, runs one
// operation and compares the recorded steps with a complete expected list.
class LinkmuxPTest : public routertest::RouterFixture {
protected:
  // Settings, the router (device index 0), and one subpath per address.
  void CreateRouter(kit::Props options, std::vector<std::uint32_t> addresses = {},
                    const char *family = "linkmux_p") {
    Settings(std::move(options));
    const std::uint32_t router = host.board.device("router", family);
    // Fills ids with the subpath ids that Connect and Disconnect later hand to the driver, so both
    // always work on the whole list.
    AddSubpathsAt(router, addresses, &ids);
    Create();
  }

  std::int32_t Open() { return kLinkmuxPDriver.open(handle, 0, 0); }
  std::int32_t Close() { return kLinkmuxPDriver.close(handle, 0, 0); }
  std::int32_t Connect(std::uint32_t mode) {
    return DriverConnect(kLinkmuxPDriver, mode, kPath, ids);
  }
  std::int32_t Disconnect(std::uint32_t mode) {
    return DriverDisconnect(kLinkmuxPDriver, mode, kPath, ids);
  }

  // The order matters: the driver visits the ports in list order, and the scripted read-backs are
  // consumed in that same order.
  std::vector<std::uint32_t> ids;
};

// Open and close get different values so that a mix-up shows. The pin open value is zero on
// purpose: its word must still be written, as 0xB00000.
const kit::Props kRgst = {{"ROUTER.RGST_SUPPORT", true},
                          {"ROUTER.RGST_SYS_OPN", 0x12},
                          {"ROUTER.RGST_PIN_OPN", 0},
                          {"ROUTER.RGST_SYS_CLS", 0x34},
                          {"ROUTER.RGST_PIN_CLS", 0x56}};

// --- open and close -----------------------------------------------------------

TEST_F(LinkmuxPTest, OpenAndCloseWithoutRegisterSupportScanNothing) {
  // A register value is configured but ROUTER.RGST_SUPPORT is not, so the value alone must not
  // cause any scan.
  CreateRouter({{"ROUTER.RGST_SYS_OPN", 0x12}});
  EXPECT_EQ(Open(), RCX_OK);
  EXPECT_EQ(Close(), RCX_OK);
  EXPECT_TRUE(host.scan.log().empty());
}

TEST_F(LinkmuxPTest, OpenWritesTheSystemAndPinWords) {
  CreateRouter(kRgst);
  EXPECT_EQ(Open(), RCX_OK);
  // Each option value is combined with the fixed upper bits of its word: 0xA00000 with 0x12 gives
  // 0xA00012 for the system word, and 0xB00000 with 0 gives 0xB00000 for the pin word.
  EXPECT_EQ(host.scan.steps(), RouterRegisters(0xA00012, 0xB00000));
  ExpectWellFormedScans();
}

TEST_F(LinkmuxPTest, CloseWritesTheCloseValues) {
  CreateRouter(kRgst);
  EXPECT_EQ(Close(), RCX_OK);
  EXPECT_EQ(host.scan.steps(), RouterRegisters(0xA00034, 0xB00056));
}

// The option value is combined unmasked: its bits 16 to 23 reach the word,
// and only the word's low 24 bits are shifted.
TEST_F(LinkmuxPTest, RegisterValuesAreNotMaskedBeforeTheyAreCombined) {
  CreateRouter({{"ROUTER.RGST_SUPPORT", true},
                {"ROUTER.RGST_SYS_OPN", 0x01FF0012},
                {"ROUTER.RGST_PIN_OPN", 0x00400001}});
  EXPECT_EQ(Open(), RCX_OK);
  // 0xA00000 | 0x01FF0012 is 0x01FF0012, whose low 24 bits are 0xFF0012. 0xB00000 | 0x00400001 is
  // 0xF00001, so an option with high bits set changes the leading digit of the word as well.
  EXPECT_EQ(host.scan.steps(), RouterRegisters(0xFF0012, 0xF00001));
}

TEST_F(LinkmuxPTest, EveryOpenAndCloseScanFailureStopsThere) {
  CreateRouter(kRgst);
  ExpectEachScanFailureStopsThere([&] { return Open(); });
  ExpectEachScanFailureStopsThere([&] { return Close(); });
}

TEST_F(LinkmuxPTest, MissingHandleIsRefused) {
  routertest::ExpectMissingHandleRefused(kLinkmuxPDriver);
}

// The list is read for as many ids as the count claims.
TEST_F(LinkmuxPTest, MissingSubpathListWithEntriesIsRefusedBeforeAnyScan) {
  CreateRouter({});
  EXPECT_EQ(kLinkmuxPDriver.connect(handle, 0, 0, kPath, nullptr, 1), RCX_E_ARGUMENT);
  EXPECT_EQ(kLinkmuxPDriver.disconnect(handle, 0, 0, kPath, nullptr, 1), RCX_E_ARGUMENT);
  EXPECT_TRUE(host.scan.log().empty());
}

// --- connect ------------------------------------------------------------------

TEST_F(LinkmuxPTest, ConnectWithoutSubpathsShiftsNoRouterWord) {
  // A delay other than the default of 10 shows that the idle step takes its length from the
  // option.
  CreateRouter({{"ROUTER.IDLE_DELAY", 33}});
  for (std::uint32_t mode : {kFullMode, kPlainMode}) {
    host.scan.clear();
    EXPECT_EQ(Connect(mode), RCX_OK);
    EXPECT_EQ(host.scan.steps(), Flatten({SelectRouterWords(), OnesFill(), HandOver(33, kPath)}));
  }
}

TEST_F(LinkmuxPTest, PlainConnectSelectsWithTheEnablePairZero) {
  // The addresses descend so that a driver that sorted them would fail: port 5 has to be handled
  // before port 2.
  CreateRouter({}, {5, 2});
  for (std::uint32_t mode : {1u, 3u}) {
    SCOPED_TRACE(mode);
    host.scan.clear();
    host.scan.queueCaptures({0xC001, 0x4000}); // status bits are not tested
    EXPECT_EQ(Connect(mode), RCX_OK);
    // One read and one write per port. 0xC001 keeps 0xC000 and gains the select bit 0x100, giving
    // 0x85C100; 0x4000 for port 2 gives 0x824100. The 0x48 pair stays zero in both words.
    EXPECT_EQ(host.scan.steps(),
              Flatten({SelectRouterWords(), ReadPort(5), Rewrite(0x85C100), ReadPort(2),
                       Rewrite(0x824100), OnesFill(), HandOver(kDefaultIdleDelay, kPath)}));
    ExpectWellFormedScans();
  }
}

TEST_F(LinkmuxPTest, FullConnectEnablesAwaitsReadyThenSelects) {
  CreateRouter({}, {5});
  for (std::uint32_t mode : {0u, 2u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(mode);
    host.scan.clear();
    // The three captures answer, in order, the status read, the ready poll and the second read
    // before the select write. 0xC003 has both low status bits set and keeps 0xC000; 0x20 ends the
    // poll at its first try.
    host.scan.queueCaptures({0xC003, 0x20, 0xC003});
    EXPECT_EQ(Connect(mode), RCX_OK);
    // The select word 0x85C148 repeats the enable pair 0x48 beside the select bit 0x100. Writing
    // 0x85C100 here would disable the port again.
    EXPECT_EQ(host.scan.steps(), Flatten({SelectRouterWords(), ReadPort(5), Enable(0x85C048),
                                          AwaitReady(0x85C048), ReadPort(5), Rewrite(0x85C148),
                                          OnesFill(), HandOver(kDefaultIdleDelay, kPath)}));
    ExpectWellFormedScans();
  }
}

TEST_F(LinkmuxPTest, FullConnectOfSeveralSubpathsRunsTwoPasses) {
  CreateRouter({}, {1, 7, 15});
  // The first pass enables every port and waits for it before going on to the next; the second
  // pass reads each port again and selects it. Port 7 shows which bit means ready: 0x1F does not
  // end the wait and 0x20 does. Port 15 shows that other bits set beside it do no harm.
  host.scan.queueCaptures({0x0003, 0x20,             // port 1: ready at once
                           0x8003, 0x0, 0x1F, 0x20,  // port 7: ready on the third try
                           0x4007, 0xFFFF,           // port 15
                           0x0003, 0x8003, 0x4007}); // select pass read-backs
  EXPECT_EQ(Connect(kFullMode), RCX_OK);
  EXPECT_EQ(
      host.scan.steps(),
      Flatten({SelectRouterWords(), ReadPort(1), Enable(PortWord(1, 0x48)),
               AwaitReady(PortWord(1, 0x48)), ReadPort(7), Enable(PortWord(7, 0x8048)),
               AwaitReady(PortWord(7, 0x8048), 3), ReadPort(15), Enable(PortWord(15, 0x4048)),
               AwaitReady(PortWord(15, 0x4048)), ReadPort(1), Rewrite(PortWord(1, 0x148)),
               ReadPort(7), Rewrite(PortWord(7, 0x8148)), ReadPort(15),
               Rewrite(PortWord(15, 0x4148)), OnesFill(), HandOver(kDefaultIdleDelay, kPath)}));
  // All eleven captures must be used up; one left over would mean that a read or a poll try was
  // missing.
  EXPECT_EQ(host.scan.pendingCaptures(), 0u);
}

TEST_F(LinkmuxPTest, SkipPollingGoesFromTheEnableWriteToTheNextRead) {
  CreateRouter({{"ROUTER.SKIP_POLLING", true}}, {3, 4});
  // Four captures for four reads, with none for a poll. A driver that still polled would take the
  // next port's read-back as its ready value.
  host.scan.queueCaptures({0xC003, 0x0003, 0xC003, 0x0003});
  EXPECT_EQ(Connect(kFullMode), RCX_OK);
  EXPECT_EQ(
      host.scan.steps(),
      Flatten({SelectRouterWords(), ReadPort(3), Enable(PortWord(3, 0xC048)), ReadPort(4),
               Enable(PortWord(4, 0x0048)), ReadPort(3), Rewrite(PortWord(3, 0xC148)), ReadPort(4),
               Rewrite(PortWord(4, 0x0148)), OnesFill(), HandOver(kDefaultIdleDelay, kPath)}));
}

TEST_F(LinkmuxPTest, PortStatusBitsMustBothReadOne) {
  CreateRouter({}, {1, 2});
  // Each status bit alone, neither of them, and 0xFFFC, where all the other bits of the low half
  // are one. None of these may pass, and the connect ends without an all-ones fill or a path
  // switch.
  for (std::uint32_t readBack : {0x0001u, 0x0002u, 0x0000u, 0xFFFCu}) {
    SCOPED_TRACE(readBack);
    host.scan.clear();
    host.scan.queueCaptures({0x0003, 0x20, readBack});
    EXPECT_EQ(Connect(kFullMode), RCX_E_PORT_STATUS);
    // Nothing is written for the second port.
    EXPECT_EQ(host.scan.steps(),
              Flatten({SelectRouterWords(), ReadPort(1), Enable(PortWord(1, 0x48)),
                       AwaitReady(PortWord(1, 0x48)), ReadPort(2)}));
  }
}

// A time-out on the second of three ports: the first stays enabled, the
// second gets its enable pair cleared, the third is not touched.
TEST_F(LinkmuxPTest, ReadyTimeOutClearsTheEnablePairOfThatPortOnly) {
  CreateRouter({}, {1, 2, 3});
  // The poll reads the clock only after each 256 tries. The script moves it from 0 to 500 between
  // two readings, so the wait ends after exactly 512 tries without real time passing.
  kit::ScriptedClock clock({0, 500});
  host.scan.queueCaptures({0x0003, 0x20, 0xC003});
  host.scan.defaultCapture(0); // the second port never gets ready
  EXPECT_EQ(Connect(kFullMode), RCX_E_POLL_TIMEOUT);
  EXPECT_EQ(host.scan.steps(),
            Flatten({SelectRouterWords(), ReadPort(1), Enable(PortWord(1, 0x48)),
                     AwaitReady(PortWord(1, 0x48)), ReadPort(2), Enable(PortWord(2, 0xC048)),
                     AwaitReady(PortWord(2, 0xC048), 512), CleanUp(PortWord(2, 0xC048))}));
  // Written as a number so that the check does not rest on the CleanUp helper alone: 0x82C048
  // without the pair 0x48 is 0x82C000, and the kept bits 0xC000 stay.
  EXPECT_EQ(host.scan.steps().back().value, 0x82C000u);
  ExpectWellFormedScans();
}

TEST_F(LinkmuxPTest, FailedCleanUpWriteStillReportsTheTimeOut) {
  // The clean-up write fails with -12, but that later status must not replace the time-out that
  // led to it.
  CreateRouter({}, {1});
  kit::ScriptedClock clock({0, 500});
  host.scan.queueCapture(0x0003);
  host.scan.defaultCapture(0);
  host.scan.failCall(ScanOp::ScanOut, 3, -12); // after the instruction and the enable write
  EXPECT_EQ(Connect(kFullMode), RCX_E_POLL_TIMEOUT);
  // The recorder logs a failed call too, so the clean-up write is the last step although it did
  // not succeed.
  EXPECT_EQ(host.scan.steps().back(), CleanUp(PortWord(1, 0x48)).front());
}

// Only a time-out is followed by the clean-up write.
TEST_F(LinkmuxPTest, OtherPollFailureIsReturnedWithoutCleanUp) {
  CreateRouter({}, {1});
  host.scan.queueCapture(0x0003);
  // Zero never matches, so the poll keeps trying until the injected failure at its third try,
  // which is why three tries are expected.
  host.scan.defaultCapture(0);
  host.scan.failCall(ScanOp::ScanInOut, 5, -13); // reads are 1 and 2, tries from 3
  EXPECT_EQ(Connect(kFullMode), -13);
  EXPECT_EQ(host.scan.steps(), Flatten({SelectRouterWords(), ReadPort(1), Enable(PortWord(1, 0x48)),
                                        AwaitReady(PortWord(1, 0x48), 3)}));
}

TEST_F(LinkmuxPTest, AddressOfSixteenIsRefusedOnItsTurn) {
  // The port field has room for 0 to 15. In PortWord an address of 16 would spill into the bits
  // above it and give 0x900000. The refusal comes before any read of that port, and port 1 stays
  // as it was written.
  CreateRouter({}, {1, 16});
  host.scan.queueCaptures({0x0003, 0x20});
  EXPECT_EQ(Connect(kFullMode), RCX_E_SUBPATH_TYPE);
  EXPECT_EQ(host.scan.steps(), Flatten({SelectRouterWords(), ReadPort(1), Enable(PortWord(1, 0x48)),
                                        AwaitReady(PortWord(1, 0x48))}));

  host.scan.clear();
  host.scan.queueCapture(0x0003);
  EXPECT_EQ(Connect(kPlainMode), RCX_E_SUBPATH_TYPE);
  EXPECT_EQ(host.scan.steps(),
            Flatten({SelectRouterWords(), ReadPort(1), Rewrite(PortWord(1, 0x100))}));
}

TEST_F(LinkmuxPTest, SubpathWithoutRecordIsReturnedOnItsTurn) {
  CreateRouter({}, {1, 2});
  // The second subpath loses its record, yet the first is still read and written: records are
  // looked up one at a time during the pass, not checked up front.
  host.board.setCellValid(ids[1], false);
  host.scan.queueCapture(0x0003);
  EXPECT_EQ(Connect(kPlainMode), RCX_E_NO_CELL);
  EXPECT_EQ(host.scan.steps(),
            Flatten({SelectRouterWords(), ReadPort(1), Rewrite(PortWord(1, 0x100))}));
  host.board.setCellValid(ids[1], true);
}

TEST_F(LinkmuxPTest, EveryConnectScanFailureStopsThere) {
  CreateRouter({}, {1, 2});
  // A default capture suits this test better than a queue, because the number of reads used
  // changes with the call that fails.
  host.scan.defaultCapture(0xC023); // status 3, ready: every poll matches at once
  ExpectEachScanFailureStopsThere([&] { return Connect(kFullMode); });
  ExpectEachScanFailureStopsThere([&] { return Connect(kPlainMode); });
}

// --- disconnect ---------------------------------------------------------------

TEST_F(LinkmuxPTest, DisconnectWithoutSubpathsSwitchesThePathOnly) {
  CreateRouter({});
  for (std::uint32_t mode : {kFullMode, kPlainMode}) {
    host.scan.clear();
    EXPECT_EQ(Disconnect(mode), RCX_OK);
    // With no ports the second pass is empty. The order differs from connect: here the path is
    // switched before the all-ones fill, there after it.
    EXPECT_EQ(host.scan.steps(), Flatten({SelectRouterWords(), LeaveDataScans(),
                                          HandOver(kDefaultIdleDelay, kPath), OnesFill()}));
  }
}

// Deselected with the enable pair kept before the path switch, disabled
// after it.
TEST_F(LinkmuxPTest, FullDisconnectDeselectsSwitchesThenDisables) {
  CreateRouter({}, {5, 9});
  for (std::uint32_t mode : {0u, 2u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(mode);
    host.scan.clear();
    // None of these read-backs has the two low status bits set, and the disconnect still succeeds,
    // so it does not apply connect's status test.
    host.scan.queueCaptures({0xC148, 0x4148, 0xC048, 0x4048});
    EXPECT_EQ(Disconnect(mode), RCX_OK);
    // For port 5, 0xC148 loses the select bit and becomes 0x85C048 before the path switch; 0xC048
    // then loses the pair and becomes 0x85C000 after it. Each port is read again in the second
    // pass, so four captures are needed.
    EXPECT_EQ(
        host.scan.steps(),
        Flatten({SelectRouterWords(), ReadPort(5), Rewrite(0x85C048), ReadPort(9),
                 Rewrite(0x894048), LeaveDataScans(), HandOver(kDefaultIdleDelay, kPath),
                 ReadPort(5), Disable(0x85C000), ReadPort(9), Disable(0x894000), OnesFill()}));
    ExpectWellFormedScans();
  }
}

TEST_F(LinkmuxPTest, PlainDisconnectOnlyDeselects) {
  CreateRouter({}, {5, 9});
  for (std::uint32_t mode : {1u, 3u}) {
    SCOPED_TRACE(mode);
    host.scan.clear();
    host.scan.queueCaptures({0xC148, 0x4148});
    EXPECT_EQ(Disconnect(mode), RCX_OK);
    // A single write clears the select bit and the enable pair together, so no port is visited
    // after the path switch.
    EXPECT_EQ(host.scan.steps(), Flatten({SelectRouterWords(), ReadPort(5), Rewrite(0x85C000),
                                          ReadPort(9), Rewrite(0x894000), LeaveDataScans(),
                                          HandOver(kDefaultIdleDelay, kPath), OnesFill()}));
  }
}

// The deselecting pass refuses the address on its turn, after the earlier
// subpaths of the pass were written; the path is not switched.
TEST_F(LinkmuxPTest, DisconnectRefusesAnAddressOfSixteenOnItsTurn) {
  CreateRouter({}, {1, 16});
  host.scan.defaultCapture(0xC148);
  EXPECT_EQ(Disconnect(kFullMode), RCX_E_SUBPATH_TYPE);
  // Port 1 is left deselected but still enabled: the word 0x81C048 carries the pair, and the pass
  // that would clear it is never reached.
  EXPECT_EQ(host.scan.steps(),
            Flatten({SelectRouterWords(), ReadPort(1), Rewrite(PortWord(1, 0xC048))}));
  host.scan.clear();
  EXPECT_EQ(Disconnect(kPlainMode), RCX_E_SUBPATH_TYPE);
  EXPECT_EQ(host.scan.steps(),
            Flatten({SelectRouterWords(), ReadPort(1), Rewrite(PortWord(1, 0xC000))}));
}

// Only bits 15..14 of a read-back reach the words written: a read-back of
// all ones or one without the kept bits, in both sequences of connect and
// disconnect.
struct KeptBitsCase {
  // Also serves as the googletest parameter name, so it must be unique in the suite and hold only
  // letters, digits and underscores.
  const char *name;
  // Answers every read and every poll try of the run. For a full connect it therefore needs the
  // two low status bits and the ready bit 0x20, which 0x3FFF has while its bits 15 and 14 are
  // zero.
  std::uint32_t readBack;
  // Chooses the operation and also the expected ending: a connect hands over after the fill,
  // whereas a disconnect has its hand-over inside ports.
  bool connect;
  std::uint32_t mode;
  kit::Steps ports; // the steps between the instruction and the all-ones fill
};
// googletest finds this overload by argument lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const KeptBitsCase &c, std::ostream *os) { *os << c.name; }

class LinkmuxPKeptBitsTest : public LinkmuxPTest,
                             public ::testing::WithParamInterface<KeptBitsCase> {};

TEST_P(LinkmuxPKeptBitsTest, OnlyTheKeptBitsOfTheReadBackAreWritten) {
  const KeptBitsCase &c = GetParam();
  CreateRouter({}, {5});
  host.scan.defaultCapture(c.readBack);
  EXPECT_EQ(c.connect ? Connect(c.mode) : Disconnect(c.mode), RCX_OK);
  const kit::Steps expected =
      c.connect
          ? Flatten({SelectRouterWords(), c.ports, OnesFill(), HandOver(kDefaultIdleDelay, kPath)})
          : Flatten({SelectRouterWords(), c.ports, OnesFill()});
  EXPECT_EQ(host.scan.steps(), expected);
}

// What follows the deselecting pass of either disconnect sequence. Only the full one has port
// steps after it.
const kit::Steps kAfterDeselect = Flatten({LeaveDataScans(), HandOver(kDefaultIdleDelay, kPath)});

// With all ones read back, a word built from the whole value would carry stray bits; expected is
// 0xC000 plus the bits the step sets itself. With 0x3FFF the kept part is zero, so the full
// connect writes 0x850048 and then 0x850148.
INSTANTIATE_TEST_SUITE_P(
    ReadBacks, LinkmuxPKeptBitsTest,
    ::testing::Values(KeptBitsCase{"FullConnectAllOnes", 0xFFFFFFFFu, true, kFullMode,
                                   Flatten({ReadPort(5), Enable(0x85C048), AwaitReady(0x85C048),
                                            ReadPort(5), Rewrite(0x85C148)})},
                      KeptBitsCase{"FullConnectNoKeptBits", 0x3FFFu, true, kFullMode,
                                   Flatten({ReadPort(5), Enable(0x850048), AwaitReady(0x850048),
                                            ReadPort(5), Rewrite(0x850148)})},
                      KeptBitsCase{"PlainConnectAllOnes", 0xFFFFFFFFu, true, kPlainMode,
                                   Flatten({ReadPort(5), Rewrite(0x85C100)})},
                      KeptBitsCase{"FullDisconnectAllOnes", 0xFFFFFFFFu, false, kFullMode,
                                   Flatten({ReadPort(5), Rewrite(0x85C048), kAfterDeselect,
                                            ReadPort(5), Disable(0x85C000)})},
                      KeptBitsCase{"FullDisconnectNoKeptBits", 0x3FFFu, false, kFullMode,
                                   Flatten({ReadPort(5), Rewrite(0x850048), kAfterDeselect,
                                            ReadPort(5), Disable(0x850000)})},
                      KeptBitsCase{"PlainDisconnectAllOnes", 0xFFFFFFFFu, false, kPlainMode,
                                   Flatten({ReadPort(5), Rewrite(0x85C000), kAfterDeselect})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LinkmuxPTest, EveryDisconnectScanFailureStopsThere) {
  CreateRouter({}, {1, 2});
  // The same value also answers the second pass, where the select bit would normally be gone. This
  // does no harm, as only bits 15 and 14 are carried over.
  host.scan.defaultCapture(0xC148);
  ExpectEachScanFailureStopsThere([&] { return Disconnect(kFullMode); });
  ExpectEachScanFailureStopsThere([&] { return Disconnect(kPlainMode); });
}

// --- warden -------------------------------------------------------------------

TEST_F(LinkmuxPTest, WardenRunsTheSameSequencesThroughDispatch) {
  CreateRouter({}, {5}, "warden");
  host.scan.queueCaptures({0xC003, 0x20, 0xC003});
  // Goes through ConnectSubpaths so that the family name picks the driver. The sequence equals the
  // full connect of linkmux_p, followed by the one Finish that the dispatch adds after success.
  EXPECT_EQ(ConnectSubpaths(handle, kFullMode, 0, kPath, ids.data(), 1), RCX_OK);
  EXPECT_EQ(host.scan.steps(), Flatten({SelectRouterWords(), ReadPort(5), Enable(0x85C048),
                                        AwaitReady(0x85C048), ReadPort(5), Rewrite(0x85C148),
                                        OnesFill(), HandOver(kDefaultIdleDelay, kPath), Finish()}));
}

} // namespace
