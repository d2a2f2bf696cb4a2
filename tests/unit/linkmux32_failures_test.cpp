// Failures of the 32-bit routers (linkmux_r, linkmux_s, their lite forms and
// linkmux_t) through the route dispatch: every scan-service call of every
// operation, on boards that reach the private instruction, the ready waits,
// the pod driver's offer and the adaptive accounting, failed in turn. The
// operation must stop at the failed call with its status, nothing scanned
// after it. Also the adaptive count's failed lookups, and the arguments each
// driver refuses before any scan.
#include "linkmux32_test_support.hpp"

#include "routers/driver.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>

namespace {

using namespace linkmux32_test;
using kit::ScanOp;

constexpr std::int32_t kInjected = -90;

enum class Operation { Open, Close, Connect, Disconnect };

struct SubpathSetup {
  Props props;
  bool adaptive = false;
};

// Port types and addresses that every 32-bit port rule places: a waiting
// debug port with force and cancel-reset, and a legacy port that is not
// waited for.
const SubpathSetup kDebugPort{{{"SUBPATH.TYPE", "debug"},
                               {"SUBPATH.ADDRESS", 2},
                               {"SUBPATH.FORCE", true},
                               {"SUBPATH.CANCELRESET", true}},
                              true};
const SubpathSetup kLegacyPort{{{"SUBPATH.TYPE", "legacy"}, {"SUBPATH.ADDRESS", 3}}};
const SubpathSetup kBothPort{{{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 17}}};

struct FailureCase {
  const char *name;
  const char *family;
  Operation operation;
  Props settings;
  std::vector<SubpathSetup> subpaths;
  // Every read-back: all ones lets every status test and ready wait pass
  // at once; zero ends every wait for a cleared force bit at once.
  std::uint32_t capture;
  // The probe's live adaptive connections before the operation: 1 makes a
  // counted disconnect switch adaptive clocking off.
  std::uint32_t adaptiveConnections;
};

const Props kDot7{{"ROUTER.DOT7_SUPPORT", true}};
const Props kPrivateAndRgst{{"ROUTER.PRIVATE_INST", true},
                            {"ROUTER.RGST_SUPPORT", true},
                            {"ROUTER.RGST_SYS_OPN", 0x2000},
                            {"ROUTER.RGST_SYS_CLS", 0x80}};
const Props kPodOffer{{"TRAM.POD_DRVR", "jiopyrlite.dll"}, {"ROUTER.DOT7_SUPPORT", true}};

const FailureCase kFailureCases[] = {
    {"r open", "linkmux_r", Operation::Open, {}, {}, kAllDataBits, 0},
    {"r open, private instruction and RGST",
     "linkmux_r",
     Operation::Open,
     kPrivateAndRgst,
     {},
     kAllDataBits,
     0},
    {"s open, DOT7 with an adaptive device",
     "linkmux_s",
     Operation::Open,
     kDot7,
     {kDebugPort},
     kAllDataBits,
     0},
    {"r close", "linkmux_r", Operation::Close, {}, {}, kAllDataBits, 0},
    {"r close, private instruction and RGST",
     "linkmux_r",
     Operation::Close,
     kPrivateAndRgst,
     {},
     kAllDataBits,
     0},
    {"r connect of 2, adaptive switch-on",
     "linkmux_r",
     Operation::Connect,
     kDot7,
     {kLegacyPort, kDebugPort},
     kAllDataBits,
     0},
    {"s connect, polling skipped",
     "linkmux_s",
     Operation::Connect,
     {{"ROUTER.SKIP_POLLING", true}},
     {kDebugPort},
     kAllDataBits,
     0},
    {"r connect after the pod declined",
     "linkmux_r",
     Operation::Connect,
     kPodOffer,
     {kDebugPort},
     kAllDataBits,
     0},
    {"r disconnect of 2, adaptive switch-off",
     "linkmux_r",
     Operation::Disconnect,
     kDot7,
     {kLegacyPort, kDebugPort},
     0,
     1},
    {"s disconnect after the pod declined",
     "linkmux_s",
     Operation::Disconnect,
     kPodOffer,
     {kDebugPort},
     0,
     2},
    {"r_lite open", "linkmux_r_lite", Operation::Open, {}, {}, kAllDataBits, 0},
    {"s_lite close", "linkmux_s_lite", Operation::Close, {}, {}, kAllDataBits, 0},
    {"r_lite connect of 2",
     "linkmux_r_lite",
     Operation::Connect,
     {},
     {kLegacyPort, kBothPort},
     kAllDataBits,
     0},
    {"s_lite disconnect of 2",
     "linkmux_s_lite",
     Operation::Disconnect,
     {},
     {kLegacyPort, kBothPort},
     0,
     0},
    {"t open", "linkmux_t", Operation::Open, {}, {}, kAllDataBits, 0},
    {"t open, DOT7 with an adaptive device",
     "linkmux_t",
     Operation::Open,
     kDot7,
     {kDebugPort},
     kAllDataBits,
     0},
    {"t close with RGST", "linkmux_t", Operation::Close, kPrivateAndRgst, {}, kAllDataBits, 0},
    {"t connect of 2, adaptive switch-on",
     "linkmux_t",
     Operation::Connect,
     kDot7,
     {kLegacyPort, kDebugPort},
     kAllDataBits,
     0},
    {"t disconnect of 2, adaptive switch-off",
     "linkmux_t",
     Operation::Disconnect,
     kDot7,
     {kLegacyPort, kDebugPort},
     0,
     1},
};

// A fresh board and handle for one run of the case: opened first (the open
// sets the R-variant flag) unless the case is the open, logs then cleared.
struct CaseRun {
  std::unique_ptr<Rig> rig;
  std::vector<std::uint32_t> ids;
};

CaseRun Prepare(const FailureCase &c) {
  CaseRun run{std::make_unique<Rig>(c.family, c.settings), {}};
  for (const SubpathSetup &setup : c.subpaths)
    run.ids.push_back(run.rig->subpath(setup.props, setup.adaptive));
  EXPECT_TRUE(run.rig->create());
  run.rig->host.scan.defaultCapture(c.capture);
  run.rig->host.scan.podResults(RCX_E_POD_NOT_DONE, RCX_E_POD_NOT_DONE);
  if (c.operation != Operation::Open) {
    EXPECT_EQ(run.rig->open(), RCX_OK);
  }
  run.rig->h->sharedState->adaptiveConnections = c.adaptiveConnections;
  run.rig->clearLogs();
  return run;
}

std::int32_t RunOperation(const FailureCase &c, CaseRun &run) {
  switch (c.operation) {
  case Operation::Open:
    return run.rig->open();
  case Operation::Close:
    return run.rig->close();
  case Operation::Connect:
    return run.rig->connect(run.ids);
  case Operation::Disconnect:
    return run.rig->disconnect(run.ids);
  }
  return RCX_E_ARGUMENT;
}

class Linkmux32Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Linkmux32Failure, EveryScanFailureStopsThereWithItsStatus) {
  const FailureCase &c = GetParam();
  CaseRun clean = Prepare(c);
  ASSERT_EQ(RunOperation(c, clean), RCX_OK);
  const Steps full = clean.rig->host.scan.steps();
  ASSERT_FALSE(full.empty());

  std::map<ScanOp, int> seen;
  for (std::size_t i = 0; i < full.size(); ++i) {
    SCOPED_TRACE("failing step " + std::to_string(i) + ": " + ::testing::PrintToString(full[i]));
    CaseRun faulted = Prepare(c);
    faulted.rig->host.scan.failCall(full[i].op, ++seen[full[i].op], kInjected);
    EXPECT_EQ(RunOperation(c, faulted), kInjected);
    EXPECT_EQ(faulted.rig->host.scan.steps(), Steps(full.begin(), full.begin() + i + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Routers, Linkmux32Failure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// --- the adaptive count's lookups failing -----------------------------------

// A connect asks whether its subpaths hold an adaptive device before any
// scan; a disconnect asks only once every scan has succeeded. A failed
// lookup is returned and leaves the count as it was.
TEST(Linkmux32AdaptiveLookup, FailureIsReturnedAndLeavesTheCount) {
  constexpr std::int32_t kLookupFailure = -77;
  for (const char *family : {"linkmux_r", "linkmux_s", "linkmux_t"}) {
    for (const bool connecting : {true, false}) {
      SCOPED_TRACE(std::string(family) + (connecting ? " connect" : " disconnect"));
      Rig rig(family, kDot7);
      const std::uint32_t sp = rig.subpath(kDebugPort.props, true);
      ASSERT_TRUE(rig.create());
      rig.h->sharedState->adaptiveConnections = 1;
      rig.host.scan.defaultCapture(connecting ? kAllDataBits : 0);
      rig.host.board.failCall(kit::DbSlot::FirstMemberItem, 1, kLookupFailure);

      EXPECT_EQ(connecting ? rig.connect({sp}) : rig.disconnect({sp}), kLookupFailure);
      EXPECT_EQ(rig.adaptiveConnections(), 1u);
      if (connecting) {
        EXPECT_TRUE(rig.host.scan.steps().empty());
      } else {
        // Every scan of the disconnect was made; the dispatch adds no finish.
        EXPECT_EQ(rig.host.scan.calls(ScanOp::ScanFill), 1);
        EXPECT_EQ(rig.host.scan.steps().back().op, ScanOp::ScanFill);
      }
    }
  }
}

// --- arguments refused by the drivers themselves ----------------------------

struct DriverCase {
  const char *family;
  const pyrtessel::RouterDriver *driver;
};

const DriverCase kDrivers[] = {
    {"linkmux_r", &pyrtessel::kLinkmuxRDriver},
    {"linkmux_r_lite", &pyrtessel::kLinkmuxRLiteDriver},
    {"linkmux_t", &pyrtessel::kLinkmuxTDriver},
};

TEST(Linkmux32Driver, MissingHandleIsRefused) {
  for (const DriverCase &c : kDrivers) {
    SCOPED_TRACE(c.family);
    const std::uint32_t id = 1;
    EXPECT_EQ(c.driver->open(nullptr, 0, 0), RCX_E_ARGUMENT);
    EXPECT_EQ(c.driver->close(nullptr, 0, 0), RCX_E_ARGUMENT);
    EXPECT_EQ(c.driver->connect(nullptr, 0, 0, kPath, &id, 1), RCX_E_ARGUMENT);
    EXPECT_EQ(c.driver->disconnect(nullptr, 0, 0, kPath, &id, 1), RCX_E_ARGUMENT);
  }
}

TEST(Linkmux32Driver, MissingSubpathListWithEntriesIsRefusedBeforeAnyScan) {
  for (const DriverCase &c : kDrivers) {
    SCOPED_TRACE(c.family);
    Rig rig(c.family);
    ASSERT_TRUE(rig.create());
    EXPECT_EQ(c.driver->connect(rig.h, 0, 0, kPath, nullptr, 1), RCX_E_ARGUMENT);
    EXPECT_EQ(c.driver->disconnect(rig.h, 0, 0, kPath, nullptr, 1), RCX_E_ARGUMENT);
    EXPECT_TRUE(rig.host.scan.log().empty());
    // No list and no entries is an empty request.
    EXPECT_EQ(c.driver->connect(rig.h, 0, 0, kPath, nullptr, 0), RCX_OK);
    EXPECT_EQ(c.driver->disconnect(rig.h, 0, 0, kPath, nullptr, 0), RCX_OK);
  }
}

} // namespace
