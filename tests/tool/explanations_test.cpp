// What the tool says about causes the traffic alone does not show: the
// handle's R-variant flag, which the last open wrote and which linkmux_r
// and linkmux_s routers follow, the adaptive-clock count, and a pod that
// links the chain itself.
#include "host_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hosttest {
namespace {

using nlohmann::json;

// A linkmux_r router behind a debug port at address 20 of a linkmux_s
// router: only a handle whose flag is 0 can link or unlink that port, and
// opening the inner router sets the flag to 1.
constexpr const char *kNestedBoard = R"([board]
name = "r behind s"
paths = "one-bit-per-subpath"

[settings]
"ORBEX.ECOM_DRVR" = "C:\\drivers\\ecom.dll"
"ORBEX.ECOM_PORT" = 1

[[device]]
name = "s0"
family = "linkmux_s"

[[device]]
name = "r1"
family = "linkmux_r"

[[device]]
name = "app"
family = "cortex"

[[subpath]]
name = "dbg20"
router = "s0"
devices = ["r1"]
"SUBPATH.TYPE" = "debug"
"SUBPATH.ADDRESS" = 20

[[subpath]]
name = "app1"
router = "r1"
devices = ["app"]
"SUBPATH.TYPE" = "both"
"SUBPATH.ADDRESS" = 1
)";

struct TourStep {
  const char *op;
  const char *router;
};

TEST(RVariantFlag, TheTourOpensTheOuterRouterAgainBeforeUnlinkingItsPort) {
  TempBoard board("nested.toml", kNestedBoard);
  HostRun run = RunJsonl(board.path());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::vector<json> lines = ParseJsonl(run.out);

  // Down once: the inner router is toured while the outer port links it.
  const TourStep expected[] = {
      {"create", ""},       {"open", "s0"},       {"connect", "s0"}, {"open", "r1"},
      {"connect", "r1"},    {"disconnect", "r1"}, {"close", "r1"},   {"open", "s0"},
      {"disconnect", "s0"}, {"close", "s0"},      {"delete", ""},
  };
  std::vector<json> steps = OfType(lines, "step");
  ASSERT_EQ(steps.size(), std::size(expected)) << run.out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    EXPECT_EQ(steps[i].at("op"), expected[i].op);
    EXPECT_EQ(steps[i].value("router", ""), expected[i].router);
  }
  for (const json &result : OfType(lines, "result"))
    EXPECT_EQ(result.at("status"), 0) << result.dump();
  // The board is left as it was found: the last path links nothing.
  std::vector<json> selects = OfType(lines, "select_path");
  ASSERT_FALSE(selects.empty());
  EXPECT_TRUE(selects.back().at("linked").empty()) << selects.back().dump();

  HostRun check = RunHost({"check", board.path(), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

const std::vector<std::string> kStrandingSteps = {
    "--step", "open s0", "--step", "connect s0 dbg20",
    "--step", "open r1", "--step", "disconnect s0 dbg20",
    "--step", "open s0", "--step", "disconnect s0 dbg20"};

TEST(RVariantFlag, TheTraceShowsTheFlagWhereItChangesAndExplainsTheRefusalByIt) {
  TempBoard board("nested.toml", kNestedBoard);
  std::vector<std::string> text = {"run", board.path(), "--lib", PYRTESSEL_LIBRARY};
  text.insert(text.end(), kStrandingSteps.begin(), kStrandingSteps.end());
  HostRun run = RunHost(text);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("[4] open r1 (linkmux_r, device 1) on handle 'main'"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("    R-variant flag of handle 'main': 1\n"), std::string::npos);
  EXPECT_NE(run.out.find("    why: subpath 'dbg20' is a debug subpath at address 20, which a "
                         "linkmux_s router links only while the handle's R-variant flag is 0; "
                         "the R-variant flag is 1 since the open of r1 (step 4)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("    R-variant flag of handle 'main': 0\n"), std::string::npos);

  // The jsonl carries the flag on the result of each open that changed it.
  struct Expected {
    const char *op;
    int status;
    int flag; // -1: the result has no r_variant_flag
  };
  const Expected expected[] = {
      {"create", 0, -1},        {"open", 0, -1}, {"connect", 0, -1},    {"open", 0, 1},
      {"disconnect", -496, -1}, {"open", 0, 0},  {"disconnect", 0, -1}, {"delete", 0, -1},
  };
  std::vector<std::string> extra(kStrandingSteps.begin(), kStrandingSteps.end());
  std::vector<json> results = OfType(ParseJsonl(RunJsonl(board.path(), extra).out), "result");
  ASSERT_EQ(results.size(), std::size(expected));
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    EXPECT_EQ(results[i].at("op"), expected[i].op);
    EXPECT_EQ(results[i].at("status"), expected[i].status);
    EXPECT_EQ(results[i].contains("r_variant_flag") ? results[i].at("r_variant_flag").get<int>()
                                                    : -1,
              expected[i].flag);
  }
}

TEST(RVariantFlag, ExplainSaysTheRoutersFollowTheFlagOfTheLastOpen) {
  HostRun explain = RunHost({"explain", "-496"});
  EXPECT_EQ(explain.exitCode, 0);
  EXPECT_NE(explain.out.find("follow the handle's R-variant flag rather than their own family"),
            std::string::npos)
      << explain.out;
}

// The adaptive-clock count the handles over one probe share moves without
// a call the host sees; the trace shows it, as the simulator reads the
// steps, where a connect or disconnect moves it.
TEST(AdaptiveCount, TheTraceShowsTheCountWhereAStepMovesIt) {
  struct Moved {
    int step;
    int count;
  };
  struct Board {
    const char *file;
    std::vector<Moved> moves;
  };
  const Board boards[] = {
      {"two-handles-adaptive.toml", {{4, 1}, {6, 2}, {7, 1}, {8, 0}}},
      {"linkmux_t-adaptive.toml", {{3, 1}, {4, 0}}},
      {"linkmux_r-kept-bits.toml", {{3, 1}, {5, 0}}},
      {"linkmux_r.toml", {}}, // no adaptive device
  };
  for (const Board &board : boards) {
    SCOPED_TRACE(board.file);
    std::vector<Moved> seen;
    for (const json &result : OfType(ParseJsonl(RunJsonl(ExampleBoard(board.file)).out), "result"))
      if (result.contains("adaptive_count"))
        seen.push_back({result.at("step").get<int>(), result.at("adaptive_count").get<int>()});
    ASSERT_EQ(seen.size(), board.moves.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].step, board.moves[i].step);
      EXPECT_EQ(seen[i].count, board.moves[i].count);
    }
  }
  HostRun text =
      RunHost({"run", ExampleBoard("two-handles-adaptive.toml"), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_NE(text.out.find("    adaptive-clock count of the probe's handles: 2\n"),
            std::string::npos)
      << text.out;
}

// A probe whose pod driver does the connect itself: the chain changes with
// no scan, which an SVF cannot hold.
constexpr const char *kPodBoard = R"([board]
name = "pod links"

[settings]
"TRAM.POD_DRVR" = "C:\\pods\\jiopyrlite.dll"
"TRAM.POD_PORT" = 1

[simulator]
pod_connect = 0
pod_disconnect = 0

[[device]]
name = "r0"
family = "linkmux_r"

[[device]]
name = "app"
family = "cortex"

[[subpath]]
name = "app1"
router = "r0"
devices = ["app"]
"SUBPATH.ADDRESS" = 1

[[path]]
name = "none"
value = 0

[[path]]
name = "app"
value = 1
subpaths = ["app1"]
)";

TEST(PodLinks, TheRunAndTheSvfHeaderSayAPlayerCannotFollow) {
  TempBoard board("pod.toml", kPodBoard);
  const std::string svf = board.path() + ".svf";
  HostRun run = RunHost({"run", board.path(), "--lib", PYRTESSEL_LIBRARY, "--svf", svf});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("(the probe linked the subpaths itself, with no scan: an SVF of this "
                         "run cannot do that"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("(the probe unlinked the subpaths itself"), std::string::npos);
  const std::string header = ReadText(svf).substr(0, 1000);
  EXPECT_NE(header.find("! warning: this board's pod links or unlinks subpaths itself"),
            std::string::npos)
      << header;
}

TEST(PodLinks, ABoardWhosePodDeclinesGetsNoWarning) {
  std::string text = kPodBoard;
  text.replace(text.find("pod_connect = 0\npod_disconnect = 0"),
               std::string("pod_connect = 0\npod_disconnect = 0").size(), "");
  TempBoard board("pod.toml", text);
  const std::string svf = board.path() + ".svf";
  HostRun run = RunHost({"run", board.path(), "--lib", PYRTESSEL_LIBRARY, "--svf", svf});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("the probe linked"), std::string::npos);
  EXPECT_EQ(ReadText(svf).find("! warning: this board's pod"), std::string::npos);
}

} // namespace
} // namespace hosttest
