// Each 32-bit router family through the public exports only: create a
// handle over a test board, take the operation table, open, connect,
// disconnect, close, delete; nothing left behind.
#include "platform/heap.hpp"

#include "host.hpp"
#include "scan_recorder.hpp"

#include "pyrtessel_build_settings.h"

#include <pyrtessel/pyrtessel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using kit::ScanOp;

// One row per family: the first two scans of open, as instruction length and value and then
// connect code length, plus one word that connect has to write.
struct FamilyCase {
  const char *family;
  std::uint32_t instructionBits;
  std::uint32_t connectInstruction;
  std::uint32_t connectCodeBits;
  std::uint32_t debugPortConnectWord; // the word that links the debug subpath at address 2
};

// The lite rows expect the same debug port word with 0x2008 added: 0xA2000100 becomes 0xA2002108.
// Only linkmux_t has a 4-bit instruction and sends the connect code in 32 bits.
const FamilyCase kFamilies[] = {
    {"linkmux_r", 6, 7, 8, 0xA2000100},      {"linkmux_s", 6, 7, 8, 0xA2000100},
    {"linkmux_r_lite", 6, 7, 8, 0xA2002108}, {"linkmux_s_lite", 6, 7, 8, 0xA2002108},
    {"linkmux_t", 4, 9, 32, 0xA2000100},
};

// True if some ScanOut sent exactly this one word; a longer scan that merely contains it does not
// match, and position and repeats are ignored.
bool Wrote(const kit::ScanRecorder &scan, std::uint32_t word) {
  return std::any_of(scan.log().begin(), scan.log().end(), [word](const kit::ScanCall &c) {
    return c.op == ScanOp::ScanOut && c.bitsOut == std::vector<std::uint32_t>{word};
  });
}

TEST(EndToEnd32Bit, EveryFamilyThroughTheExports) {
  for (const FamilyCase &c : kFamilies) {
    SCOPED_TRACE(c.family);
    // Taken anew for each family and before creation, so a leak is reported under the family that
    // caused it.
    const std::size_t liveAtStart = pyrtessel::platform::LiveAllocations();
    kit::Host host;
    host.board.settings(kit::ProbeSettings({{"ROUTER.DOT7_SUPPORT", true}}));
    host.board.family("core");
    // The first device added is device 0, the index passed to each operation below.
    const std::uint32_t router = host.board.device("rtr", c.family);
    const std::uint32_t cpu = host.board.device("cpu", "core", {{"DEVICE.ADAPTIVE", 1}});
    const std::uint32_t dsp = host.board.device("dsp", "core");
    const std::uint32_t ids[] = {
        host.board.subpath("dbg", router, {cpu},
                           {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 2}}),
        host.board.subpath("sys", router, {dsp},
                           {{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 1}}),
    };
    // Status bits 1 and 0, ready bits 5, 2 (and 19), force bit 0.
    host.scan.defaultCapture(0x80027);

    RouteControlInterface *table = nullptr;
    ASSERT_EQ(RCX_CreateInterface(&table), RCX_OK);
    RouteControlHandle *h = nullptr;
    ASSERT_EQ(host.create(&h), RCX_OK);

    EXPECT_EQ(table->OpenRouter(h, 0, 0), RCX_OK);
    // Ends the test here rather than reading log()[0] from an empty log.
    ASSERT_FALSE(host.scan.log().empty());
    EXPECT_EQ(host.scan.log()[0].request.words[1], 1u); // instruction register
    EXPECT_EQ(host.scan.log()[0].bitCount, c.instructionBits);
    EXPECT_EQ(host.scan.log()[0].bitsOut, std::vector<std::uint32_t>{c.connectInstruction});
    // The second scan carries the connect code, so the instruction has to be sent first; for
    // linkmux_t that is 9 in 4 bits, then the code in 32 bits.
    EXPECT_EQ(host.scan.log()[1].bitCount, c.connectCodeBits);
    EXPECT_EQ(host.scan.log()[1].bitsOut,
              std::vector<std::uint32_t>{PYRTESSEL_LINKMUX_CONNECT_CODE});

    EXPECT_EQ(table->ConnectSubpaths(h, 0, 0, 0x77, ids, 2), RCX_OK);
    // Checked before disconnect runs, so the word can only come from open or connect.
    EXPECT_TRUE(Wrote(host.scan, c.debugPortConnectWord));
    EXPECT_EQ(table->DisconnectSubpaths(h, 0, 0, 0x78, ids, 2), RCX_OK);
    EXPECT_EQ(table->CloseRouter(h, 0, 0), RCX_OK);
    // Counted over all four operations; only connect and disconnect are given a path, 0x77 and
    // 0x78.
    EXPECT_EQ(host.scan.calls(ScanOp::SelectPath), 2);

    std::string why;
    EXPECT_TRUE(host.scan.wellFormed(&why)) << why;
    EXPECT_EQ(RCX_DeleteHandle(&h), RCX_OK);
    EXPECT_EQ(RCX_DeleteInterface(&table), RCX_OK);
    // Meaningful only after both deletions, since the handle and the table have to be given back
    // first.
    EXPECT_EQ(pyrtessel::platform::LiveAllocations(), liveAtStart);
  }
}

} // namespace
