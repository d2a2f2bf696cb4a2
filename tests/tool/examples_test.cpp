// Every example board under examples/boards, run and checked by the built
// tool against the built library. The boards are found at run time: a new
// example is tested as soon as it is added (and fails until its expected
// final chain is written down below).
#include "host_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hosttest {
namespace {

using nlohmann::json;

// The statuses of the steps that fail on a board meant to fail, in the
// order they run; every other step succeeds. Boards whose name says
// neither "fail" nor "never-ready" succeed in every step.
const std::map<std::string, std::vector<int>> kFailingStatuses{
    {"fail-debug-address.toml", {-496}},
    {"never-ready.toml", {-275}},
    {"fail-ports-down.toml", {-241, -242, -241}},
    {"fail-open.toml", {-240, -122, -496, -496}},
};

// The chain after the last SelectPath of each board's run, TDI side first:
// a TAP on the primary chain by its name, one linked in as "tap (subpath)".
// Boards whose run never selects a path have no entry in the trace and
// list nothing here either.
const std::map<std::string, std::vector<std::string>> kFinalChain{
    {"fail-debug-address.toml", {"r0"}},
    {"fail-ports-down.toml", {"r0", "p1"}},
    {"fail-open.toml", {"x0", "rl1", "sl2"}},
    {"linkmux_r-kept-bits.toml", {"r0"}},
    {"linkmux_s-settings.toml", {"s0"}},
    {"linkmux_t-adaptive.toml", {"t0"}},
    {"linkmux_p-plain.toml", {"r0"}},
    {"linkmux_p.toml", {"r0"}},
    {"linkmux_q.toml", {"q0"}},
    {"linkmux_r.toml", {"r0"}},
    {"linkmux_r_lite.toml", {"rl0"}},
    {"linkmux_s.toml", {"s0"}},
    {"linkmux_s_lite.toml", {"sl0"}},
    {"linkmux_t.toml", {"t0", "bist (test18)"}},
    {"never-ready.toml", {"r0"}},
    {"relay.toml", {"relay0", "r0"}},
    {"two-handles-adaptive.toml", {"r0"}},
    {"warden.toml", {"boundary", "w0", "pmic"}},
};

bool MeantToFail(const std::string &file) {
  return file.find("fail") != std::string::npos || file.find("never-ready") != std::string::npos;
}

std::vector<std::string> ChainOf(const json &selectPath) {
  std::vector<std::string> chain;
  for (const json &tap : selectPath.at("chain")) {
    std::string entry = tap.at("tap").get<std::string>();
    if (!tap.at("subpath").is_null()) entry += " (" + tap.at("subpath").get<std::string>() + ")";
    chain.push_back(entry);
  }
  return chain;
}

class ExampleBoard : public testing::TestWithParam<std::string> {};

TEST_P(ExampleBoard, RunsWithTheExpectedStatusInEveryStep) {
  const std::string file = GetParam();
  HostRun run = RunJsonl(hosttest::ExampleBoard(file));
  std::vector<json> lines = ParseJsonl(run.out);
  ASSERT_GE(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines.front().at("type"), "board");
  EXPECT_EQ(lines.back().at("type"), "summary");
  EXPECT_EQ(lines.front().at("steps_from"), "script") << "every example carries a script";
  EXPECT_FALSE(lines.front().at("description").get<std::string>().empty());

  std::vector<json> results = OfType(lines, "result");
  ASSERT_FALSE(results.empty());
  if (!MeantToFail(file)) {
    for (const json &result : results)
      EXPECT_EQ(result.at("status"), 0) << result.dump();
    EXPECT_TRUE(OfType(lines, "warning").empty()) << OfType(lines, "warning").front().dump();
    EXPECT_EQ(run.exitCode, 0) << run.err;
  } else {
    auto expected = kFailingStatuses.find(file);
    ASSERT_NE(expected, kFailingStatuses.end()) << "write down the failing statuses of " << file;
    std::vector<int> failures;
    for (const json &result : results)
      if (result.at("status") != 0) failures.push_back(result.at("status").get<int>());
    EXPECT_EQ(failures, expected->second);
    EXPECT_TRUE(OfType(lines, "warning").empty()) << OfType(lines, "warning").front().dump();
    EXPECT_EQ(run.exitCode, 1);
  }
  EXPECT_EQ(lines.back().at("exit"), run.exitCode);
}

TEST_P(ExampleBoard, EndsWithTheExpectedChain) {
  const std::string file = GetParam();
  auto expected = kFinalChain.find(file);
  ASSERT_NE(expected, kFinalChain.end()) << "write down the final chain of " << file;
  std::vector<json> selects =
      OfType(ParseJsonl(RunJsonl(hosttest::ExampleBoard(file)).out), "select_path");
  ASSERT_FALSE(selects.empty());
  EXPECT_EQ(ChainOf(selects.back()), expected->second);
  // What is linked agrees with the chain.
  for (const json &linked : selects.back().at("linked")) {
    std::string subpath = linked.at("subpath");
    bool inChain = false;
    for (const std::string &tap : expected->second)
      inChain = inChain || tap.find("(" + subpath + ")") != std::string::npos;
    EXPECT_TRUE(inChain) << subpath;
  }
}

TEST_P(ExampleBoard, CheckAgreesWithTheRun) {
  const std::string file = GetParam();
  HostRun check = RunHost({"check", hosttest::ExampleBoard(file), "--lib", PYRTESSEL_LIBRARY});
  if (MeantToFail(file)) {
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    // check sees the last failure of the run: the earlier ones of a script
    // (an open of a router no subpath sits behind) it may not meet.
    EXPECT_NE(check.out.find(std::to_string(kFailingStatuses.at(file).back())), std::string::npos)
        << check.out;
  } else {
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("no problems"), std::string::npos) << check.out;
  }
}

std::string BoardTestName(const testing::TestParamInfo<std::string> &info) {
  std::string name;
  for (char c : info.param.substr(0, info.param.size() - 5)) // without ".toml"
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleBoard, testing::ValuesIn(ExampleBoardNames()),
                         BoardTestName);

TEST(ExampleBoards, CoverEveryDrivenFamilyAndTheSpecialCases) {
  std::vector<std::string> names = ExampleBoardNames();
  for (const char *wanted :
       {"linkmux_p.toml", "warden.toml", "linkmux_q.toml", "linkmux_r.toml", "linkmux_s.toml",
        "linkmux_r_lite.toml", "linkmux_s_lite.toml", "linkmux_t.toml", "relay.toml",
        "two-handles-adaptive.toml", "never-ready.toml", "fail-debug-address.toml",
        "fail-ports-down.toml", "fail-open.toml", "linkmux_r-kept-bits.toml",
        "linkmux_s-settings.toml", "linkmux_t-adaptive.toml", "linkmux_p-plain.toml"})
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
}

} // namespace
} // namespace hosttest
