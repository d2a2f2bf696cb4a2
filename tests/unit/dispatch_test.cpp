// Route dispatch: the family table, the handle checks made before any
// lookup, the R-variant flag, the final ScanFinish, and the detach of a
// handle whose open or close failed (through the operation table).
#include "engine/dispatch.hpp"

#include "router_fixture.hpp"
#include "scan_recorder.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <iterator>
#include <string>

namespace {

using namespace pyrtessel;
using kit::DbSlot;
using kit::ScanOp;
namespace seq = kit::seq;

constexpr std::uint32_t kUnset = 7; // an R-variant value no open writes

enum class Kind { Driven, PassThrough };

struct FamilyCase {
  const char *keyword; // as the device entry spells it
  Kind kind;
  std::uint8_t rVariant; // what open writes
};
void PrintTo(const FamilyCase &c, std::ostream *os) { *os << c.keyword; }

const FamilyCase kFamilyCases[] = {
    {"LinkMux_P", Kind::Driven, 0},       {"linkmux_Q", Kind::Driven, 0},
    {"LINKMUX_R", Kind::Driven, 1},       {"Linkmux_R_Lite", Kind::Driven, 1},
    {"linkmux_s", Kind::Driven, 0},       {"LINKMUX_S_lite", Kind::Driven, 0},
    {"linkMUX_t", Kind::Driven, 0},       {"Warden", Kind::Driven, 0},
    {"Relay_NI", Kind::PassThrough, 0},   {"relay_nd", Kind::PassThrough, 0},
    {"RELAY_FI", Kind::PassThrough, 0},   {"relay_Fd", Kind::PassThrough, 0},
    {"AccPort_PC", Kind::PassThrough, 0}, {"ACCPORT", Kind::PassThrough, 0},
    {"SysMon", Kind::PassThrough, 0},
};

class FamilyDispatchTest : public routertest::RouterFixture,
                           public ::testing::WithParamInterface<FamilyCase> {};

// Every operation on every family with an empty subpath list: driven
// families end with ScanFinish, pass-through families issue nothing; only
// open writes the R-variant flag.
TEST_P(FamilyDispatchTest, EachOperationReachesItsFamily) {
  const FamilyCase &c = GetParam();
  Settings();
  host.board.device("router", c.keyword);
  Create();

  struct Operation {
    const char *name;
    bool writesFlag;
    std::int32_t (*run)(RouteControlHandle *);
  } operations[] = {
      {"open", true, [](RouteControlHandle *h) { return OpenRouter(h, 0, 0); }},
      {"close", false, [](RouteControlHandle *h) { return CloseRouter(h, 0, 0); }},
      {"connect", false,
       [](RouteControlHandle *h) { return ConnectSubpaths(h, 0, 0, 0x77, nullptr, 0); }},
      {"disconnect", false,
       [](RouteControlHandle *h) { return DisconnectSubpaths(h, 0, 0, 0x77, nullptr, 0); }},
  };
  for (const Operation &op : operations) {
    SCOPED_TRACE(op.name);
    host.scan.clear();
    handle->rVariant = kUnset;
    EXPECT_EQ(op.run(handle), RCX_OK);
    EXPECT_EQ(handle->rVariant, op.writesFlag && c.kind == Kind::Driven ? c.rVariant : kUnset);
    const kit::Steps steps = host.scan.steps();
    if (c.kind == Kind::PassThrough) {
      EXPECT_TRUE(steps.empty());
    } else {
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps.back(), seq::Finish().front());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Keywords, FamilyDispatchTest, ::testing::ValuesIn(kFamilyCases),
                         [](const auto &info) { return std::string(info.param.keyword); });

class DispatchTest : public routertest::RouterFixture {
protected:
  // Router device 0 is a linkmux_p, device 1 a linkmux_r.
  void CreateWithTwoRouters(kit::Props options = {}) {
    Settings(std::move(options));
    pRouter = host.board.device("p", "linkmux_p");
    rRouter = host.board.device("r", "linkmux_r");
    Create();
  }
  std::uint32_t pRouter = 0, rRouter = 0;
  void ExpectNothingAskedOrScanned() {
    EXPECT_EQ(host.board.totalCalls(), 0);
    EXPECT_TRUE(host.scan.log().empty());
  }
};

TEST_F(DispatchTest, EmptyOrUnknownKeywordIsRefusedWithoutAScan) {
  const char *keywords[] = {"", "cortex_a53", "linkmux", "linkmux_p2", "warden ", "sysmo"};
  Settings();
  for (const char *keyword : keywords)
    host.board.device(keyword, keyword);
  Create();
  for (std::uint32_t i = 0; i < std::size(keywords); ++i) {
    SCOPED_TRACE(keywords[i]);
    EXPECT_EQ(OpenRouter(handle, 0, i), RCX_E_UNKNOWN_FAMILY);
    EXPECT_EQ(CloseRouter(handle, 0, i), RCX_E_UNKNOWN_FAMILY);
    EXPECT_EQ(ConnectSubpaths(handle, 0, i, 0, nullptr, 0), RCX_E_UNKNOWN_FAMILY);
    EXPECT_EQ(DisconnectSubpaths(handle, 0, i, 0, nullptr, 0), RCX_E_UNKNOWN_FAMILY);
  }
  EXPECT_TRUE(host.scan.log().empty());
  EXPECT_EQ(handle->rVariant, 0);
}

TEST_F(DispatchTest, MissingHandleIsRefused) {
  const std::uint32_t ids[] = {1};
  EXPECT_EQ(OpenRouter(nullptr, 0, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(CloseRouter(nullptr, 0, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(ConnectSubpaths(nullptr, 0, 0, 0, ids, 1), RCX_E_ARGUMENT);
  EXPECT_EQ(DisconnectSubpaths(nullptr, 0, 0, 0, ids, 1), RCX_E_ARGUMENT);
}

TEST_F(DispatchTest, HandleWithoutSharedStateIsRefusedBeforeAnyLookup) {
  CreateWithTwoRouters();
  SharedRouteState *shared = handle->sharedState;
  handle->sharedState = nullptr;
  const std::uint32_t ids[] = {1};
  EXPECT_EQ(OpenRouter(handle, 0, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(CloseRouter(handle, 0, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(ConnectSubpaths(handle, 0, 0, 0, ids, 1), RCX_E_ARGUMENT);
  EXPECT_EQ(DisconnectSubpaths(handle, 0, 0, 0, ids, 1), RCX_E_ARGUMENT);
  ExpectNothingAskedOrScanned();
  handle->sharedState = shared;
}

// A missing subpath list that claims entries would be read by the driver.
TEST_F(DispatchTest, MissingSubpathListWithEntriesIsRefusedBeforeAnyLookup) {
  CreateWithTwoRouters();
  EXPECT_EQ(ConnectSubpaths(handle, 0, 0, 0, nullptr, 1), RCX_E_ARGUMENT);
  EXPECT_EQ(DisconnectSubpaths(handle, 0, 0, 0, nullptr, 2), RCX_E_ARGUMENT);
  ExpectNothingAskedOrScanned();
}

TEST_F(DispatchTest, EmptySubpathListMayBeMissing) {
  CreateWithTwoRouters();
  EXPECT_EQ(ConnectSubpaths(handle, 0, 0, 5, nullptr, 0), RCX_OK);
  EXPECT_EQ(host.scan.steps().back(), seq::Finish().front());
}

TEST_F(DispatchTest, FailedDeviceFetchIsReturnedWithoutAScan) {
  CreateWithTwoRouters();
  EXPECT_EQ(OpenRouter(handle, 0, 9), kit::kNoSuchDevice);
  host.board.failCall(DbSlot::FetchDeviceRecord, 0, -61);
  EXPECT_EQ(ConnectSubpaths(handle, 0, 0, 0, nullptr, 0), -61);
  EXPECT_TRUE(host.scan.log().empty());
  EXPECT_EQ(handle->rVariant, 0);
}

// FetchDeviceRecord answering success without an entry is a lookup
// failure, never a read through the missing entry.
TEST_F(DispatchTest, DeviceFetchWithoutEntryIsALookupFailure) {
  CreateWithTwoRouters();
  host.board.setFetchNullEntry(true);
  EXPECT_EQ(OpenRouter(handle, 0, 0), RCX_E_LOOKUP);
  EXPECT_EQ(DisconnectSubpaths(handle, 0, 0, 0, nullptr, 0), RCX_E_LOOKUP);
  EXPECT_TRUE(host.scan.log().empty());
}

// The family keyword must end within bytes 37 to 111 of the device entry.
TEST_F(DispatchTest, UnterminatedKeywordNamesNoFamily) {
  CreateWithTwoRouters();
  DeviceEntry &entry = host.board.entry(pRouter);
  std::memset(entry.family, 'x', sizeof entry.family);
  std::memcpy(entry.family, "linkmux_p", 9);
  const char *keyword = "untouched";
  EXPECT_EQ(LookupRouterFamily(handle, 0, &keyword), RCX_OK);
  EXPECT_EQ(keyword, nullptr);
  EXPECT_EQ(OpenRouter(handle, 0, 0), RCX_E_UNKNOWN_FAMILY);
  EXPECT_TRUE(host.scan.log().empty());
}

TEST_F(DispatchTest, KeywordFillingTheWholeFieldIsRead) {
  const std::string longest(sizeof(DeviceEntry::family) - 1, 'k');
  Settings();
  host.board.device("router", longest);
  Create();
  const char *keyword = nullptr;
  EXPECT_EQ(LookupRouterFamily(handle, 0, &keyword), RCX_OK);
  ASSERT_NE(keyword, nullptr);
  EXPECT_EQ(std::string(keyword), longest);
  EXPECT_EQ(LookupRouterFamily(handle, 0, nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(LookupRouterFamily(nullptr, 0, &keyword), RCX_E_ARGUMENT);
}

TEST_F(DispatchTest, DriverFailureIsReturnedWithoutScanFinish) {
  CreateWithTwoRouters();
  host.scan.failCall(ScanOp::ScanOut, 1, -5);
  EXPECT_EQ(ConnectSubpaths(handle, 0, 0, 0, nullptr, 0), -5);
  EXPECT_EQ(host.scan.calls(ScanOp::Control), 0);
}

TEST_F(DispatchTest, ScanFinishFollowsADriverThatScannedNothing) {
  CreateWithTwoRouters(); // no RGST support: the linkmux_p open scans nothing
  EXPECT_EQ(OpenRouter(handle, 0, 0), RCX_OK);
  EXPECT_EQ(host.scan.steps(), seq::Finish());
  host.scan.clear();
  host.scan.failCall(ScanOp::Control, 1, -6);
  EXPECT_EQ(CloseRouter(handle, 0, 0), -6);
}

TEST_F(DispatchTest, OnlyOpenWritesTheRVariantFlag) {
  CreateWithTwoRouters();
  ASSERT_EQ(OpenRouter(handle, 0, 1), RCX_OK); // linkmux_r
  EXPECT_EQ(handle->rVariant, 1);
  ASSERT_EQ(CloseRouter(handle, 0, 0), RCX_OK); // linkmux_p: the flag stays
  ASSERT_EQ(ConnectSubpaths(handle, 0, 0, 0, nullptr, 0), RCX_OK);
  EXPECT_EQ(handle->rVariant, 1);
  ASSERT_EQ(OpenRouter(handle, 0, 0), RCX_OK);
  EXPECT_EQ(handle->rVariant, 0);
}

TEST_F(DispatchTest, FailedOpenStillWritesTheRVariantFlagBeforeTheDriverRuns) {
  CreateWithTwoRouters();
  host.scan.failCall(ScanOp::ScanOut, 1, -8);
  EXPECT_EQ(OpenRouter(handle, 0, 1), -8);
  EXPECT_EQ(handle->rVariant, 1);
}

// The family comes from the device entry on every operation: a handle
// whose routers alternate, or whose router's keyword field changes between
// two operations, drives each operation as its entry names it then.
TEST_F(DispatchTest, FamilyFollowsTheDeviceEntryOfEachOperation) {
  CreateWithTwoRouters();
  const auto openSteps = [this](std::uint32_t router) {
    host.scan.clear();
    EXPECT_EQ(OpenRouter(handle, 0, router), RCX_OK);
    return host.scan.steps();
  };
  const kit::Steps pOpen = openSteps(0);
  const kit::Steps rOpen = openSteps(1);
  ASSERT_NE(pOpen, rOpen);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(openSteps(0), pOpen);
    EXPECT_EQ(handle->rVariant, 0);
    EXPECT_EQ(openSteps(1), rOpen);
    EXPECT_EQ(handle->rVariant, 1);
  }

  DeviceEntry &entry = host.board.entry(pRouter);
  const auto setKeyword = [&entry](const char *keyword, char after) {
    std::memset(entry.family, after, sizeof entry.family);
    std::memcpy(entry.family, keyword, std::strlen(keyword) + 1);
  };
  setKeyword("LINKMUX_R", '\0');
  EXPECT_EQ(openSteps(0), rOpen);
  EXPECT_EQ(handle->rVariant, 1);
  setKeyword("cortex_a53", '\0');
  EXPECT_EQ(OpenRouter(handle, 0, 0), RCX_E_UNKNOWN_FAMILY);
  // Bytes after the keyword's end, within its first 16, name nothing.
  setKeyword("linkmux_p", 'z');
  EXPECT_EQ(openSteps(0), pOpen);
  EXPECT_EQ(handle->rVariant, 0);
  setKeyword("linkmux_p", '\0');
  EXPECT_EQ(openSteps(0), pOpen);
}

// --- classification ---------------------------------------------------------

TEST(ClassifyTest, RouterFamilyFlagsFollowTheirOrder) {
  const char *keywords[] = {"linkmux_p", "LINKMUX_Q",      "linkmux_r", "linkmux_r_lite",
                            "linkmux_S", "linkmux_s_lite", "linkmux_t", "Warden"};
  for (int which = 0; which < 8; ++which) {
    std::uint8_t values[8];
    std::memset(values, 0xEE, sizeof values);
    std::uint8_t *flags[8];
    for (int i = 0; i < 8; ++i)
      flags[i] = &values[i];
    ASSERT_EQ(ClassifyRouterFamily(keywords[which], flags), RCX_OK);
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(values[i], i == which ? 1 : 0) << keywords[which];
  }
}

TEST(ClassifyTest, PassThroughFamilyFlagsFollowTheirOrder) {
  const char *keywords[] = {"relay_ni",   "relay_nd", "relay_fi", "RELAY_FD",
                            "accport_pc", "accport",  "sysmon"};
  for (int which = 0; which < 7; ++which) {
    std::uint8_t values[7];
    std::memset(values, 0xEE, sizeof values);
    std::uint8_t *flags[7];
    for (int i = 0; i < 7; ++i)
      flags[i] = &values[i];
    ASSERT_EQ(ClassifyPassThroughFamily(keywords[which], flags), RCX_OK);
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(values[i], i == which ? 1 : 0) << keywords[which];
  }
}

TEST(ClassifyTest, KeywordOfNoFamilyClearsEveryFlag) {
  std::uint8_t values[8];
  std::memset(values, 0xEE, sizeof values);
  std::uint8_t *flags[8];
  for (int i = 0; i < 8; ++i)
    flags[i] = &values[i];
  for (const char *keyword : {"", "sysmon", "linkmux_", static_cast<const char *>(nullptr)}) {
    ASSERT_EQ(ClassifyRouterFamily(keyword, flags), RCX_OK);
    for (std::uint8_t v : values)
      EXPECT_EQ(v, 0);
  }
}

TEST(ClassifyTest, MissingOutPointerIsRefusedAndNothingIsWritten) {
  std::uint8_t values[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  std::uint8_t *flags[8];
  for (int i = 0; i < 8; ++i)
    flags[i] = &values[i];
  flags[5] = nullptr;
  EXPECT_EQ(ClassifyRouterFamily("linkmux_p", flags), RCX_E_ARGUMENT);
  EXPECT_EQ(values[0], 9);
  EXPECT_EQ(ClassifyPassThroughFamily("sysmon", flags), RCX_E_ARGUMENT);
  EXPECT_EQ(ClassifyRouterFamily("linkmux_p", nullptr), RCX_E_ARGUMENT);
}

// --- the operation table's wrapper --------------------------------------------

class OperationTableTest : public DispatchTest {
protected:
  ~OperationTableTest() override { RCX_DeleteInterface(&table); }
  void SetUp() override { ASSERT_EQ(RCX_CreateInterface(&table), RCX_OK); }
  RouteControlInterface *table = nullptr;
};

TEST_F(OperationTableTest, FailedOpenDetachesTheHandle) {
  CreateWithTwoRouters();
  host.scan.failCall(ScanOp::Control, 1, -44);
  EXPECT_EQ(table->OpenRouter(handle, 0, 0), -44);
  EXPECT_EQ(handle->sharedState, nullptr);
  host.scan.clear();
  host.board.clearLog();
  EXPECT_EQ(table->OpenRouter(handle, 0, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(table->CloseRouter(handle, 0, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(table->ConnectSubpaths(handle, 0, 0, 0, nullptr, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(table->DisconnectSubpaths(handle, 0, 0, 0, nullptr, 0), RCX_E_ARGUMENT);
  ExpectNothingAskedOrScanned();
}

TEST_F(OperationTableTest, FailedCloseDetachesTheHandle) {
  Settings();
  host.board.device("router", "no_such_family");
  Create();
  EXPECT_EQ(table->CloseRouter(handle, 0, 0), RCX_E_UNKNOWN_FAMILY);
  EXPECT_EQ(table->OpenRouter(handle, 0, 0), RCX_E_ARGUMENT);
}

TEST_F(OperationTableTest, FailedConnectOrDisconnectLeavesTheHandleAttached) {
  CreateWithTwoRouters();
  host.scan.failCall(ScanOp::ScanOut, 1, -5);
  EXPECT_EQ(table->ConnectSubpaths(handle, 0, 0, 0, nullptr, 0), -5);
  host.scan.clear();
  host.scan.failCall(ScanOp::ScanOut, 1, -6);
  EXPECT_EQ(table->DisconnectSubpaths(handle, 0, 0, 0, nullptr, 0), -6);
  EXPECT_NE(handle->sharedState, nullptr);
  host.scan.clear();
  EXPECT_EQ(table->OpenRouter(handle, 0, 0), RCX_OK);
  EXPECT_EQ(host.scan.steps(), seq::Finish());
}

} // namespace
