// Ports that become ready late: a readiness given in time gives every step
// the same status whatever slows the run (an SVF or a VCD written beside
// it), and check warns where a readiness in scans depends on the host.
#include "host_process.hpp"

#include <pyrtessel/pyrtessel.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace hosttest {
namespace {

using nlohmann::json;

// One router with one core behind subpath "late", whose port is `port`;
// no script, so the run takes the default tour.
std::string LateBoard(const std::string &family, const std::string &type, const std::string &port) {
  return R"([settings]
"ORBEX.ECOM_DRVR" = "C:\\drivers\\ecom.dll"
"ORBEX.ECOM_PORT" = 1

[[device]]
name = "r0"
family = ")" +
         family + R"("

[[device]]
name = "core0"
family = "cortex"

[[subpath]]
name = "late"
router = "r0"
devices = ["core0"]
"SUBPATH.ADDRESS" = 2
"SUBPATH.TYPE" = ")" +
         type + R"("
port = { )" +
         port +
         R"( }

[[path]]
name = "none"
value = 0

[[path]]
name = "late"
value = 0x4
subpaths = ["late"]
)";
}

// Every step of a run: its op and its status.
std::vector<std::string> StepStatuses(const std::vector<json> &lines) {
  std::vector<std::string> statuses;
  for (const json &result : OfType(lines, "result"))
    statuses.push_back(result.at("op").get<std::string>() + " " +
                       std::to_string(result.at("status").get<int>()));
  return statuses;
}

// --- the same statuses plain, with --svf and with --vcd -------------------------

struct LateCase {
  std::string name;
  std::string family;
  std::string type; // a type whose connect polls the port's ready bits
  int readyAfterMs;
  int exitCode;
  int connectStatus;
};

void PrintTo(const LateCase &c, std::ostream *out) { *out << c.name; }

class LateReadyBoard : public testing::TestWithParam<LateCase> {};

TEST_P(LateReadyBoard, EveryStepHasOneStatusPlainWithSvfAndWithVcd) {
  const LateCase &c = GetParam();
  TempBoard board("late.toml", LateBoard(c.family, c.type,
                                         "ready_after_ms = " + std::to_string(c.readyAfterMs)));
  const std::string svf = board.path() + ".svf";
  const std::string vcd = board.path() + ".vcd";
  const std::vector<std::vector<std::string>> extras{{}, {"--svf", svf}, {"--vcd", vcd}};
  std::vector<std::vector<std::string>> statuses;
  for (const std::vector<std::string> &extra : extras) {
    HostRun run = RunJsonl(board.path(), extra);
    const std::string what = extra.empty() ? "plain" : extra.front();
    EXPECT_EQ(run.exitCode, c.exitCode) << what << "\n" << run.err;
    statuses.push_back(StepStatuses(ParseJsonl(run.out)));
  }
  const std::vector<std::string> expected{
      "create 0",     "open 0",  "connect " + std::to_string(c.connectStatus),
      "disconnect 0", "close 0", "delete 0"};
  EXPECT_EQ(statuses[0], expected);
  EXPECT_EQ(statuses[1], statuses[0]) << "with --svf";
  EXPECT_EQ(statuses[2], statuses[0]) << "with --vcd";
}

INSTANTIATE_TEST_SUITE_P(
    Boards, LateReadyBoard,
    testing::Values(
        // 24-bit: the ready clock starts at the enable.
        LateCase{"LinkmuxPWithinTheHalfSecond", "linkmux_p", "legacy", 100, 0, RCX_OK},
        LateCase{"LinkmuxPAfterTheHalfSecond", "linkmux_p", "legacy", 900, 1, RCX_E_POLL_TIMEOUT},
        // linkmux_t: the ready clock starts at power-up.
        LateCase{"LinkmuxTWithinTheHalfSecond", "linkmux_t", "debug", 100, 0, RCX_OK},
        LateCase{"LinkmuxTAfterTheHalfSecond", "linkmux_t", "debug", 900, 1, RCX_E_POLL_TIMEOUT}),
    [](const testing::TestParamInfo<LateCase> &info) { return info.param.name; });

// --- check --------------------------------------------------------------------

TEST(Check, SaysWhereWhetherAPortBecomesReadyDependsOnTheHost) {
  struct Case {
    const char *family;
    const char *type;
    const char *port;
    int exitCode;
    std::string says;
  };
  const std::string subpath = "subpath 'late' (type legacy, address 2) behind ";
  const std::string pastTheClock =
      "warning during connect: the port's ready_latency of 300000 data-register scans is more "
      "than the 256 tries the poll makes before it looks at the clock: whether the port reports "
      "ready within the poll's half second depends on the host's speed; give [subpath.port] "
      "ready_after_ms instead";
  const Case cases[] = {
      {"linkmux_p", "legacy", "ready_latency = 300000", 1,
       subpath + "linkmux_p router 'r0': " + pastTheClock},
      // Ready at the 257th try: the poll has not yet looked at the clock.
      {"linkmux_p", "legacy", "ready_latency = 256", 0, subpath + "linkmux_p router 'r0': ok"},
      // The lites select without polling.
      {"linkmux_r_lite", "legacy", "ready_latency = 300000", 0,
       subpath + "linkmux_r_lite router 'r0': ok"},
      {"linkmux_p", "legacy", "ready_after_ms = 100", 0, subpath + "linkmux_p router 'r0': ok"},
      {"linkmux_p", "legacy", "ready_after_ms = 900", 1,
       subpath + "linkmux_p router 'r0': connect gives -275 (poll for ready or disable bits "
                 "timed out): the port of subpath 'late' reports ready after 900 ms "
                 "([subpath.port] ready_after_ms), later than the poll's half second"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.port);
    TempBoard board("late.toml", LateBoard(c.family, c.type, c.port));
    HostRun check = RunHost({"check", board.path(), "--lib", PYRTESSEL_LIBRARY});
    EXPECT_EQ(check.exitCode, c.exitCode) << check.out << check.err;
    EXPECT_CONTAINS(check.out, c.says);
  }
}

} // namespace
} // namespace hosttest
