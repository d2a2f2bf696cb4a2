// The component's heap counted: route operations of every family take no
// memory, and handle creation takes a bounded number of blocks per item.
#include "platform/heap.hpp"

#include "host.hpp"

#include <pyrtessel/pyrtessel.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using pyrtessel::platform::AllocationsMade;
using pyrtessel::platform::LiveAllocations;

// Every driven family, with the adaptive accounting on and a port that
// reports ready, so that the lookups and the waits are all taken.
const char *const kDrivenFamilies[] = {"linkmux_p",      "warden",    "linkmux_q",
                                       "linkmux_r",      "linkmux_s", "linkmux_r_lite",
                                       "linkmux_s_lite", "linkmux_t"};

TEST(AllocationCount, RouteOperationsOfEveryFamilyAllocateNothing) {
  for (const char *family : kDrivenFamilies) {
    SCOPED_TRACE(family);
    kit::Host host;
    host.board.settings(kit::ProbeSettings({{"ROUTER.DOT7_SUPPORT", true}}));
    host.board.family("core");
    const std::uint32_t router = host.board.device("rtr", family);
    const std::uint32_t cpu = host.board.device("cpu", "core", {{"DEVICE.ADAPTIVE", 1}});
    const std::uint32_t ids[] = {host.board.subpath(
        "dbg", router, {cpu}, {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 2}})};
    // Status bits 1 and 0, ready bits 5, 2 and 19, force bit 0.
    host.scan.defaultCapture(0x80027);

    RouteControlInterface *table = nullptr;
    ASSERT_EQ(RCX_CreateInterface(&table), RCX_OK);
    RouteControlHandle *h = nullptr;
    ASSERT_EQ(host.create(&h), RCX_OK);

    const std::size_t before = AllocationsMade();
    for (std::uint32_t mode : {0u, 1u}) {
      EXPECT_EQ(table->OpenRouter(h, mode, 0), RCX_OK);
      EXPECT_EQ(table->ConnectSubpaths(h, mode, 0, 7, ids, 1), RCX_OK);
      EXPECT_EQ(table->DisconnectSubpaths(h, mode, 0, 7, ids, 1), RCX_OK);
      EXPECT_EQ(table->CloseRouter(h, mode, 0), RCX_OK);
    }
    EXPECT_EQ(AllocationsMade(), before);

    EXPECT_EQ(RCX_DeleteHandle(&h), RCX_OK);
    EXPECT_EQ(RCX_DeleteInterface(&table), RCX_OK);
  }
}

// Blocks one creation takes over a board of `cores` devices on as many
// subpaths.
std::size_t BlocksOfCreation(int cores) {
  kit::Host host;
  host.board.settings(kit::ProbeSettings());
  host.board.family("core");
  const std::uint32_t router = host.board.device("rtr", "linkmux_r");
  for (int i = 0; i < cores; ++i) {
    const std::uint32_t core = host.board.device("cpu" + std::to_string(i), "core");
    host.board.subpath("sp" + std::to_string(i), router, {core});
  }
  const std::size_t live = LiveAllocations();
  const std::size_t before = AllocationsMade();
  RouteControlHandle *h = nullptr;
  EXPECT_EQ(host.create(&h), RCX_OK);
  const std::size_t made = AllocationsMade() - before;
  EXPECT_EQ(RCX_DeleteHandle(&h), RCX_OK);
  EXPECT_EQ(LiveAllocations(), live);
  return made;
}

// One record per item, plus a fixed number of blocks per handle (the
// handle, its option records, the share key, the shared block, the
// registry's array and the index of its subpath records).
TEST(AllocationCount, CreationTakesOneBlockPerItemPlusAFixedFew) {
  constexpr std::size_t kBlocksPerHandle = 7;
  for (int cores : {1, 10, 100, 1000}) {
    SCOPED_TRACE(cores);
    const std::size_t items = 1 + 2 * static_cast<std::size_t>(cores); // the router too
    EXPECT_LE(BlocksOfCreation(cores), items + kBlocksPerHandle);
  }
}

} // namespace
