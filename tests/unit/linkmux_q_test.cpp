// The linkmux_q driver: the connect prelude gated by the router's default
// word, then exactly the linkmux_p sequences.
#include "routers/driver.hpp"

#include "linkmux24_steps.hpp"
#include "router_fixture.hpp"

#include "pyrtessel_build_settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace pyrtessel;
using namespace linkmux24;
using kit::DbSlot;
using kit::ScanOp;

// The code comes from the build settings, so the expected preludes below follow whatever value the
// build was configured with.
constexpr std::uint32_t kConnectCode = PYRTESSEL_LINKMUX_Q_CONNECT_CODE;
constexpr std::uint64_t kPath = 0x51;
// No test here sets an idle delay, so this is the value every expected HandOver must carry by
// default.
constexpr std::uint32_t kDelay = 10;

// Four different values let each register word be traced to its setting: an open must write
// 0xA00001 and 0xB00002 from the two OPN values, a close 0xA00003 and 0xB00004 from the two CLS
// values.
const kit::Props kRgst = {{"ROUTER.RGST_SUPPORT", true},
                          {"ROUTER.RGST_SYS_OPN", 0x1},
                          {"ROUTER.RGST_PIN_OPN", 0x2},
                          {"ROUTER.RGST_SYS_CLS", 0x3},
                          {"ROUTER.RGST_PIN_CLS", 0x4}};

// The fixture calls the driver's own function table and not the route dispatch, so the device
// fetches counted here are the driver's alone, except in the one test that goes through the
// operation table.
class LinkmuxQTest : public routertest::RouterFixture {
protected:
  // The device must exist before its default word is set and its subpaths are added, because both
  // steps use the index that device() returns. The new subpath ids land in the fixture, and
  // Connect and Disconnect pass them on; with no addresses the list stays empty and no port step
  // is expected.
  void CreateRouter(kit::Props options, std::uint32_t defaultWord,
                    std::vector<std::uint32_t> addresses = {}) {
    Settings(std::move(options));
    const std::uint32_t router = host.board.device("router", "linkmux_q");
    host.board.entry(router).defaultWord = defaultWord;
    AddSubpathsAt(router, addresses, &ids);
    Create();
  }
  std::int32_t Open() { return kLinkmuxQDriver.open(handle, 0, 0); }
  std::int32_t Close() { return kLinkmuxQDriver.close(handle, 0, 0); }
  // With mode 0 a connect makes two passes, enable with its wait and then select. With mode 1 the
  // enable pass drops out and only the select write remains.
  std::int32_t Connect(std::uint32_t mode = 0) {
    return DriverConnect(kLinkmuxQDriver, mode, kPath, ids);
  }
  std::int32_t Disconnect(std::uint32_t mode = 0) {
    return DriverDisconnect(kLinkmuxQDriver, mode, kPath, ids);
  }
  std::vector<std::uint32_t> ids;
};

// 0x200 is 2 to the 9th, so 0x1FF is the largest code that compiles.
static_assert(kConnectCode < 0x200, "the connect code has 9 bits");

// --- the prelude rule -------------------------------------------------------

TEST_F(LinkmuxQTest, ZeroDefaultWordPrecedesOpenWithThePrelude) {
  CreateRouter(kRgst, 0);
  EXPECT_EQ(Open(), RCX_OK);
  EXPECT_EQ(host.scan.steps(),
            Flatten({ConnectPrelude(kConnectCode), RouterRegisters(0xA00001, 0xB00002)}));
  ExpectWellFormedScans();
}

TEST_F(LinkmuxQTest, OpenWithoutRegisterSupportIsThePreludeAlone) {
  CreateRouter({}, 0);
  EXPECT_EQ(Open(), RCX_OK);
  EXPECT_EQ(host.scan.steps(), ConnectPrelude(kConnectCode));
}

TEST_F(LinkmuxQTest, DefaultWordOptionOffAlwaysGivesThePrelude) {
  // The word 0x77 alone would suppress the prelude; with the option off the driver disregards it.
  CreateRouter({{"ROUTER.SUBPATH_DEFAULT", false}}, 0x77);
  EXPECT_EQ(Open(), RCX_OK);
  // The connect sends the prelude again, since an earlier open does not count as having sent it.
  EXPECT_EQ(Connect(), RCX_OK);
  EXPECT_EQ(host.scan.steps(), Flatten({ConnectPrelude(kConnectCode), ConnectPrelude(kConnectCode),
                                        SelectRouterWords(), OnesFill(), HandOver(kDelay, kPath)}));
}

TEST_F(LinkmuxQTest, NonzeroDefaultWordRunsExactlyTheLinkmuxPSequences) {
  CreateRouter(kRgst, 0x77, {4});
  // One capture for each step that reads, in order: the enable read-back with both status bits
  // set, the ready bit 0x20 for the wait, the select read-back, then the deselect and disable
  // read-backs of the disconnect.
  host.scan.queueCaptures({0x0003, 0x20, 0x0003, 0x0148, 0x0048});
  EXPECT_EQ(Open(), RCX_OK);
  EXPECT_EQ(Connect(), RCX_OK);
  EXPECT_EQ(Disconnect(), RCX_OK);
  EXPECT_EQ(Close(), RCX_OK);
  // The port data goes 0x48 on enable, 0x148 on select, where 0x100 is added, back to 0x48 on
  // deselect and to 0 on disable. The nonzero default word leaves no prelude before the open or
  // the connect.
  EXPECT_EQ(host.scan.steps(),
            Flatten({RouterRegisters(0xA00001, 0xB00002), SelectRouterWords(), ReadPort(4),
                     Enable(PortWord(4, 0x48)), AwaitReady(PortWord(4, 0x48)), ReadPort(4),
                     Rewrite(PortWord(4, 0x148)), OnesFill(), HandOver(kDelay, kPath),
                     SelectRouterWords(), ReadPort(4), Rewrite(PortWord(4, 0x48)), LeaveDataScans(),
                     HandOver(kDelay, kPath), ReadPort(4), Disable(PortWord(4, 0)), OnesFill(),
                     RouterRegisters(0xA00003, 0xB00004)}));
}

TEST_F(LinkmuxQTest, ConnectPreludeThenTheConnectOfTheList) {
  CreateRouter({}, 0, {4});
  host.scan.queueCaptures({0x0003});
  EXPECT_EQ(Connect(1), RCX_OK);
  EXPECT_EQ(host.scan.steps(),
            Flatten({ConnectPrelude(kConnectCode), SelectRouterWords(), ReadPort(4),
                     Rewrite(PortWord(4, 0x100)), OnesFill(), HandOver(kDelay, kPath)}));
}

// --- close and disconnect -----------------------------------------------------

TEST_F(LinkmuxQTest, CloseReadsTheDeviceEntryButMakesNoPrelude) {
  CreateRouter(kRgst, 0);
  EXPECT_EQ(Close(), RCX_OK);
  EXPECT_EQ(host.scan.steps(), RouterRegisters(0xA00003, 0xB00004));
  // The zero default word would bring a prelude on open or connect; close fetches the entry all
  // the same, so a failing fetch still fails the close.
  EXPECT_EQ(host.board.calls(DbSlot::FetchDeviceRecord), 1);
}

TEST_F(LinkmuxQTest, DisconnectMakesNoDeviceLookup) {
  // The default word is zero on purpose: a disconnect that consulted it would show both a lookup
  // and a prelude.
  CreateRouter({}, 0);
  EXPECT_EQ(Disconnect(), RCX_OK);
  EXPECT_EQ(host.board.totalCalls(), 0);
  EXPECT_EQ(host.scan.steps(),
            Flatten({SelectRouterWords(), LeaveDataScans(), HandOver(kDelay, kPath), OnesFill()}));
}

// The prelude is decided by the device entry of the router asked for: here
// device 0 is a linkmux_q with a zero default word and the router at index
// 1 has a nonzero one.
TEST_F(LinkmuxQTest, PreludeFollowsTheDefaultWordOfTheRouterIndexGiven) {
  // CreateRouter builds a single router, so the two-router board is set up by hand.
  Settings(kRgst);
  host.board.device("other", "linkmux_q");
  const std::uint32_t router = host.board.device("router", "linkmux_q");
  host.board.entry(router).defaultWord = 0x77;
  Create();
  EXPECT_EQ(kLinkmuxQDriver.open(handle, 0, 1), RCX_OK);
  EXPECT_EQ(kLinkmuxQDriver.connect(handle, 0, 1, kPath, nullptr, 0), RCX_OK);
  EXPECT_EQ(kLinkmuxQDriver.close(handle, 0, 1), RCX_OK);
  EXPECT_EQ(host.scan.steps(),
            Flatten({RouterRegisters(0xA00001, 0xB00002), SelectRouterWords(), OnesFill(),
                     HandOver(kDelay, kPath), RouterRegisters(0xA00003, 0xB00004)}));
  // One fetch each for open, connect and close. A fetch of item 0 would find the zero word and put
  // a prelude into the steps above.
  const std::vector<kit::DbCall> fetches = host.board.log(DbSlot::FetchDeviceRecord);
  ASSERT_EQ(fetches.size(), 3u);
  for (const kit::DbCall &fetch : fetches)
    EXPECT_EQ(fetch.item, 1u);
}

// Through the operation table: dispatch fetches the entry for the family,
// the driver fetches it again for the default word. A failure of the
// second fetch detaches the handle after an open or a close, not after a
// connect.
TEST_F(LinkmuxQTest, FailedDefaultWordLookupThroughTheTable) {
  RouteControlInterface *table = nullptr;
  ASSERT_EQ(RCX_CreateInterface(&table), RCX_OK);
  struct Case {
    const char *name;
    std::int32_t (*run)(RouteControlInterface *, RouteControlHandle *);
    // Whether the handle must have lost its shared state after the failure.
    bool detaches;
  } cases[] = {
      {"open",
       [](RouteControlInterface *t, RouteControlHandle *h) { return t->OpenRouter(h, 0, 0); },
       true},
      {"close",
       [](RouteControlInterface *t, RouteControlHandle *h) { return t->CloseRouter(h, 0, 0); },
       true},
      {"connect",
       [](RouteControlInterface *t, RouteControlHandle *h) {
         return t->ConnectSubpaths(h, 0, 0, kPath, nullptr, 0);
       },
       false},
  };
  Settings(kRgst);
  host.board.device("router", "linkmux_q");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh handle, because the open and close cases leave the previous one
    // detached.
    Create();
    host.board.failCall(DbSlot::FetchDeviceRecord, 2, -67);
    EXPECT_EQ(c.run(table, handle), -67);
    EXPECT_EQ(host.board.calls(DbSlot::FetchDeviceRecord), 2);
    EXPECT_TRUE(host.scan.log().empty());
    EXPECT_EQ(handle->sharedState == nullptr, c.detaches);
    RCX_DeleteHandle(&handle);
  }
  EXPECT_EQ(RCX_DeleteInterface(&table), RCX_OK);
}

// --- failures -------------------------------------------------------------------

TEST_F(LinkmuxQTest, FailedDeviceFetchIsReturnedBeforeAnyScan) {
  CreateRouter(kRgst, 0);
  // Call number 0 makes every fetch fail, as all three operations below need; a positive number
  // picks out one call, as in the table test.
  host.board.failCall(DbSlot::FetchDeviceRecord, 0, -66);
  EXPECT_EQ(Open(), -66);
  EXPECT_EQ(Close(), -66);
  EXPECT_EQ(Connect(), -66);
  EXPECT_TRUE(host.scan.log().empty());
}

TEST_F(LinkmuxQTest, DeviceFetchWithoutEntryIsALookupFailure) {
  CreateRouter(kRgst, 0);
  // Here the fetch itself succeeds but yields no entry, and the driver has to turn that into an
  // error of its own before it sends the prelude.
  host.board.setFetchNullEntry(true);
  EXPECT_EQ(Open(), RCX_E_LOOKUP);
  EXPECT_TRUE(host.scan.log().empty());
}

TEST_F(LinkmuxQTest, EveryPreludeAndLinkmuxPScanFailureStopsThere) {
  CreateRouter(kRgst, 0, {2});
  // 0x0023 satisfies every read of a connect at once: 0x3 for the status bits and 0x20 for the
  // ready wait. Only the injected failures can then stop the sequence.
  host.scan.defaultCapture(0x0023);
  ExpectEachScanFailureStopsThere([&] { return Open(); });
  ExpectEachScanFailureStopsThere([&] { return Connect(); });
}

TEST_F(LinkmuxQTest, LinkmuxPFailureIsReturnedUnchanged) {
  // Address 16 is refused by the code shared with linkmux_p. The connect reaches that refusal only
  // after its own lookup and prelude have succeeded.
  CreateRouter({}, 0, {16});
  EXPECT_EQ(Connect(), RCX_E_SUBPATH_TYPE);
  EXPECT_EQ(Disconnect(), RCX_E_SUBPATH_TYPE);
}

TEST_F(LinkmuxQTest, MissingHandleIsRefused) {
  routertest::ExpectMissingHandleRefused(kLinkmuxQDriver);
}

} // namespace
