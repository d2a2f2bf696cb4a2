// Route dispatch: the family table, the handle checks made before any
// lookup, the R-variant flag, the final ScanFinish, and the detach of a
// handle whose open or close failed (through the operation table).
#include "frame/dispatch.hpp"

#include "router_fixture.hpp"
#include "scan_recorder.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace pyrtessel;
using kit::DbSlot;
using kit::ScanOp;
namespace seq = kit::seq;

constexpr auto kUnset = static_cast<RouterVariant>(7); // an R-variant value no open writes
constexpr RouterVariant kR = RouterVariant::RVariant;
constexpr RouterVariant kS = RouterVariant::SVariant;

enum class Kind { Driven, PassThrough };

struct FamilyCase {
  const char *keyword; // as the device entry spells it
  Kind kind;
  RouterVariant rVariant; // what open writes
  const char *family;     // the family it names, as the table spells it
};
void PrintTo(const FamilyCase &c, std::ostream *os) { *os << c.keyword; }

const FamilyCase kFamilyCases[] = {
    {"LinkMux_P", Kind::Driven, kS, "linkmux_p"},
    {"linkmux_Q", Kind::Driven, kS, "linkmux_q"},
    {"LINKMUX_R", Kind::Driven, kR, "linkmux_r"},
    {"Linkmux_R_Lite", Kind::Driven, kR, "linkmux_r_lite"},
    {"linkmux_S", Kind::Driven, kS, "linkmux_s"},
    {"LINKMUX_S_lite", Kind::Driven, kS, "linkmux_s_lite"},
    {"linkMUX_t", Kind::Driven, kS, "linkmux_t"},
    {"Warden", Kind::Driven, kS, "warden"},
    {"Relay_NI", Kind::PassThrough, kS, "relay_ni"},
    {"relay_nd", Kind::PassThrough, kS, "relay_nd"},
    {"RELAY_FI", Kind::PassThrough, kS, "relay_fi"},
    {"relay_Fd", Kind::PassThrough, kS, "relay_fd"},
    {"AccPort_PC", Kind::PassThrough, kS, "accport_pc"},
    {"ACCPORT", Kind::PassThrough, kS, "accport"},
    {"SysMon", Kind::PassThrough, kS, "sysmon"},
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

// A keyword in any letter case reaches the family it names, and only it:
// a route operation on its router scans exactly as on a router named by the
// family's own keyword.
TEST_P(FamilyDispatchTest, KeywordInAnyCaseDrivesAsTheFamilyItNames) {
  const FamilyCase &c = GetParam();
  const auto stepsOf = [this](const char *keyword) {
    kit::Host fresh;
    fresh.board.settings(kit::ProbeSettings());
    const std::uint32_t router = fresh.board.device("router", keyword);
    const std::uint32_t subpath =
        fresh.board.subpath("s", router, {}, {{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 1}});
    RouteControlHandle *h = nullptr;
    EXPECT_EQ(fresh.create(&h), RCX_OK);
    const std::uint32_t ids[] = {subpath};
    std::vector<std::int32_t> statuses = {
        OpenRouter(h, 1, 0), ConnectSubpaths(h, 1, 0, 0x5, ids, 1),
        DisconnectSubpaths(h, 1, 0, 0x0, ids, 1), CloseRouter(h, 1, 0)};
    const RouterVariant variant = h->rVariant;
    EXPECT_EQ(RCX_DeleteHandle(&h), RCX_OK);
    return std::tuple(statuses, variant, fresh.scan.steps());
  };
  EXPECT_EQ(stepsOf(c.keyword), stepsOf(c.family));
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
  const char *keywords[] = {"",           "cortex_a53", "linkmux", "linkmux_",
                            "linkmux_p2", "warden ",    "sysmo"};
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
  EXPECT_EQ(handle->rVariant, kS);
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
  EXPECT_EQ(handle->rVariant, kS);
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
  EXPECT_EQ(OpenRouter(handle, 0, 0), RCX_E_UNKNOWN_FAMILY);
  entry.family[9] = '\0';
  EXPECT_EQ(OpenRouter(handle, 0, 0), RCX_OK);
}

// A keyword that fills the whole field is read whole: a family's keyword
// at its start does not make it that family.
TEST_F(DispatchTest, KeywordFillingTheWholeFieldIsRead) {
  const std::string longest(sizeof(DeviceEntry::family) - 1, 'k');
  std::string familyThenMore = longest;
  familyThenMore.replace(0, 9, "linkmux_p");
  Settings();
  host.board.device("router", longest);
  host.board.device("longer", familyThenMore);
  Create();
  EXPECT_EQ(OpenRouter(handle, 0, 0), RCX_E_UNKNOWN_FAMILY);
  EXPECT_EQ(OpenRouter(handle, 0, 1), RCX_E_UNKNOWN_FAMILY);
  EXPECT_TRUE(host.scan.log().empty());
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
  EXPECT_EQ(handle->rVariant, kR);
  ASSERT_EQ(CloseRouter(handle, 0, 0), RCX_OK); // linkmux_p: the flag stays
  ASSERT_EQ(ConnectSubpaths(handle, 0, 0, 0, nullptr, 0), RCX_OK);
  EXPECT_EQ(handle->rVariant, kR);
  ASSERT_EQ(OpenRouter(handle, 0, 0), RCX_OK);
  EXPECT_EQ(handle->rVariant, kS);
}

TEST_F(DispatchTest, FailedOpenStillWritesTheRVariantFlagBeforeTheDriverRuns) {
  CreateWithTwoRouters();
  host.scan.failCall(ScanOp::ScanOut, 1, -8);
  EXPECT_EQ(OpenRouter(handle, 0, 1), -8);
  EXPECT_EQ(handle->rVariant, kR);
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
    EXPECT_EQ(handle->rVariant, kS);
    EXPECT_EQ(openSteps(1), rOpen);
    EXPECT_EQ(handle->rVariant, kR);
  }

  DeviceEntry &entry = host.board.entry(pRouter);
  const auto setKeyword = [&entry](const char *keyword, char after) {
    std::memset(entry.family, after, sizeof entry.family);
    std::memcpy(entry.family, keyword, std::strlen(keyword) + 1);
  };
  setKeyword("LINKMUX_R", '\0');
  EXPECT_EQ(openSteps(0), rOpen);
  EXPECT_EQ(handle->rVariant, kR);
  setKeyword("cortex_a53", '\0');
  EXPECT_EQ(OpenRouter(handle, 0, 0), RCX_E_UNKNOWN_FAMILY);
  // Bytes after the keyword's end, within its first 16, name nothing.
  setKeyword("linkmux_p", 'z');
  EXPECT_EQ(openSteps(0), pOpen);
  EXPECT_EQ(handle->rVariant, kS);
  setKeyword("linkmux_p", '\0');
  EXPECT_EQ(openSteps(0), pOpen);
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
