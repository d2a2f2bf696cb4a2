// The 24-bit routers through the public exports only: create the table and
// a handle over a test board, open, connect, disconnect, close, delete, and
// compare the whole scan traffic.
#include "host.hpp"
#include "linkmux24_steps.hpp"

#include <pyrtessel/pyrtessel.h>

#include "pyrtessel_build_settings.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

using namespace linkmux24;

// The value needs 40 bits, so a path cut to 32 bits on its way to the scan would fail both
// HandOver steps.
constexpr std::uint64_t kPath = 0xABCDEF0123ull;
// Goes in as ROUTER.IDLE_DELAY and has to come back in the HandOver step of connect and of
// disconnect.
constexpr std::uint32_t kDelay = 25;

struct FamilyCase {
  const char *family;
  bool prelude; // linkmux_q with a zero default word
};
// gtest finds this by argument-dependent lookup; without it a failing parameter prints as raw
// bytes.
void PrintTo(const FamilyCase &c, std::ostream *os) { *os << c.family; }

class EndToEnd24BitTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(EndToEnd24BitTest, OpenConnectDisconnectCloseThroughTheExports) {
  kit::Host host;
  host.board.settings(kit::ProbeSettings({{"ROUTER.RGST_SUPPORT", true},
                                          {"ROUTER.RGST_SYS_OPN", 0x11},
                                          {"ROUTER.RGST_PIN_OPN", 0x22},
                                          {"ROUTER.RGST_SYS_CLS", 0x33},
                                          {"ROUTER.RGST_PIN_CLS", 0x44},
                                          {"ROUTER.IDLE_DELAY", kDelay}}));
  // Added first because the operations below address the router as device 0.
  const std::uint32_t router = host.board.device("router", GetParam().family);
  const std::uint32_t core = host.board.device("core", "cortex");
  // The order of the ids sets the order within each pass, port 3 before port 12; the addresses
  // reappear in the expected words as 0x83 and 0x8C.
  const std::uint32_t ids[] = {
      host.board.subpath("debug", router, {core}, {{"SUBPATH.ADDRESS", 3}}),
      host.board.subpath("trace", router, {}, {{"SUBPATH.ADDRESS", 12}}),
  };

  RouteControlInterface *table = nullptr;
  ASSERT_EQ(RCX_CreateInterface(&table), RCX_OK);
  RouteControlHandle *handle = nullptr;
  ASSERT_EQ(host.create(&handle), RCX_OK);
  host.scan.clear();

  // Reads take these values in order, so one read too many or too few shifts all later ones. In
  // the enable pass 0xC003 is port 3's value and 0x20 its ready answer; port 12 reads 0x4003, then
  // 0x0 is not ready and 0x20 is, hence its AwaitReady count of 2.
  host.scan.queueCaptures({0xC003, 0x20, 0x4003, 0x0, 0x20, // connect: enable pass
                           0xC003, 0x4003,                  // connect: select pass
                           0xC148, 0x4148,                  // disconnect: deselect pass
                           0xC048, 0x4048});                // disconnect: disable pass
  EXPECT_EQ(table->OpenRouter(handle, 0, 0), RCX_OK);
  EXPECT_EQ(table->ConnectSubpaths(handle, 0, 0, kPath, ids, 2), RCX_OK);
  EXPECT_EQ(table->DisconnectSubpaths(handle, 0, 0, kPath, ids, 2), RCX_OK);
  EXPECT_EQ(table->CloseRouter(handle, 0, 0), RCX_OK);

  // Expected before open and again before connect, but not before disconnect or close.
  const Steps prelude =
      GetParam().prelude ? ConnectPrelude(PYRTESSEL_LINKMUX_Q_CONNECT_CODE) : Steps{};
  // Port 3's low 16 bits go from 0xC003 to 0xC048 (enable), 0xC148 (select), back to 0xC048
  // (deselect) and 0xC000 (disable), so the top bits read from the port survive each rewrite. Both
  // ports finish one pass before the next begins, and disconnect undoes the passes in reverse,
  // with its HandOver between deselect and disable.
  EXPECT_EQ(host.scan.steps(),
            Flatten({// open
                     prelude, RouterRegisters(0xA00011, 0xB00022), Finish(),
                     // connect
                     prelude, SelectRouterWords(), ReadPort(3), Enable(0x83C048),
                     AwaitReady(0x83C048), ReadPort(12), Enable(0x8C4048), AwaitReady(0x8C4048, 2),
                     ReadPort(3), Rewrite(0x83C148), ReadPort(12), Rewrite(0x8C4148), OnesFill(),
                     HandOver(kDelay, kPath), Finish(),
                     // disconnect
                     SelectRouterWords(), ReadPort(3), Rewrite(0x83C048), ReadPort(12),
                     Rewrite(0x8C4048), LeaveDataScans(), HandOver(kDelay, kPath), ReadPort(3),
                     Disable(0x83C000), ReadPort(12), Disable(0x8C4000), OnesFill(), Finish(),
                     // close
                     RouterRegisters(0xA00033, 0xB00044), Finish()}));
  std::string why;
  EXPECT_TRUE(host.scan.wellFormed(&why)) << why;

  EXPECT_EQ(RCX_DeleteHandle(&handle), RCX_OK);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(RCX_DeleteInterface(&table), RCX_OK);
}

INSTANTIATE_TEST_SUITE_P(Families, EndToEnd24BitTest,
                         ::testing::Values(FamilyCase{"linkmux_p", false},
                                           FamilyCase{"warden", false},
                                           FamilyCase{"linkmux_q", true}),
                         [](const auto &info) { return std::string(info.param.family); });

} // namespace
