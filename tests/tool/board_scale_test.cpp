// Boards larger than a person writes: the tour stays a few steps per router
// however deep the routers nest, and the text trace prints a long chain by
// what changed. The boards are generated here.
#include "host_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hosttest {
namespace {

using nlohmann::json;

// `depth` linkmux_p routers, each behind the one subpath of the one before,
// and a core behind the last.
std::string NestedBoard(int depth) {
  std::ostringstream board;
  board << "[board]\nname = \"nested\"\npaths = \"one-bit-per-subpath\"\n\n"
        << "[settings]\n\"ORBEX.ECOM_DRVR\" = \"C:\\\\drivers\\\\ecom.dll\"\n"
        << "\"ORBEX.ECOM_PORT\" = 1\n\n";
  for (int i = 0; i < depth; ++i)
    board << "[[device]]\nname = \"r" << i << "\"\nfamily = \"linkmux_p\"\n\n";
  board << "[[device]]\nname = \"core\"\nfamily = \"cortex\"\n\n";
  for (int i = 0; i < depth; ++i) {
    const std::string inner = i + 1 < depth ? "r" + std::to_string(i + 1) : "core";
    board << "[[subpath]]\nname = \"s" << i << "\"\nrouter = \"r" << i << "\"\ndevices = [\""
          << inner << "\"]\n\"SUBPATH.ADDRESS\" = 1\n\n";
  }
  return board.str();
}

constexpr int kDepth = 40; // a chain of 41 TAPs at the bottom

TEST(BoardScale, TheTourOfNestedRoutersOpensEachOnceOnTheWayDownAndClosesItOnTheWayUp) {
  TempBoard board("nested.toml", NestedBoard(kDepth));
  HostRun run = RunJsonl(board.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<json> steps = OfType(ParseJsonl(run.out), "step");
  ASSERT_EQ(steps.size(), static_cast<std::size_t>(4 * kDepth + 2));
  // create; open r0, connect s0, ..., open r39, connect s39; then
  // disconnect s39, close r39, ..., disconnect s0, close r0; delete.
  for (int i = 0; i < kDepth; ++i) {
    SCOPED_TRACE("router r" + std::to_string(i));
    const json &open = steps[1 + 2 * i];
    const json &connect = steps[2 + 2 * i];
    const json &disconnect = steps[steps.size() - 3 - 2 * i];
    const json &close = steps[steps.size() - 2 - 2 * i];
    const std::string router = "r" + std::to_string(i);
    EXPECT_EQ(open.at("op"), "open");
    EXPECT_EQ(open.at("router"), router);
    EXPECT_EQ(connect.at("op"), "connect");
    EXPECT_EQ(connect.at("subpaths"), json::array({"s" + std::to_string(i)}));
    EXPECT_EQ(disconnect.at("op"), "disconnect");
    EXPECT_EQ(disconnect.at("router"), router);
    EXPECT_EQ(close.at("op"), "close");
    EXPECT_EQ(close.at("router"), router);
  }
  HostRun check = RunHost({"check", board.path(), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(check.exitCode, 0) << check.out;
}

TEST(BoardScale, ALongChainIsPrintedByWhatChangedUnlessTheWholeIsAskedFor) {
  TempBoard board("nested.toml", NestedBoard(kDepth));
  HostRun changes = RunHost({"run", board.path(), "--lib", PYRTESSEL_LIBRARY});
  ASSERT_EQ(changes.exitCode, 0) << changes.err;
  // 32 TAPs and fewer whole; the connect of s32 makes 34.
  EXPECT_CONTAINS(changes.out, "        chain: TDI \u2192 r0 \u2192 r1 (s0) \u2192 r2 (s1)");
  EXPECT_CONTAINS(changes.out, "        chain: 34 TAPs, now also r33 (s32)\n"
                               "        linked: 33 subpaths, now also s32 behind r32\n");
  EXPECT_CONTAINS(changes.out, "        chain: 40 TAPs, no longer core (s39)\n"
                               "        linked: 39 subpaths, no longer s39 behind r39\n");
  EXPECT_EQ(changes.out.find("core (s39) \u2192 TDO"), std::string::npos);

  HostRun full = RunHost({"run", board.path(), "--lib", PYRTESSEL_LIBRARY, "--chain", "full"});
  ASSERT_EQ(full.exitCode, 0) << full.err;
  EXPECT_CONTAINS(full.out, "r39 (s38) \u2192 core (s39) \u2192 TDO\n");
  EXPECT_EQ(full.out.find(" TAPs, "), std::string::npos);
}

TEST(BoardScale, TheJsonlGivesALongChainByItsChangesUnlessTheWholeIsAskedFor) {
  TempBoard board("nested.toml", NestedBoard(kDepth));
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "--chain full" : "by default");
    const std::vector<std::string> extra =
        whole ? std::vector<std::string>{"--chain", "full"} : std::vector<std::string>{};
    HostRun run = RunJsonl(board.path(), extra);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The linked subpaths rebuilt from the changes are those of the whole.
    std::set<std::string> linked;
    std::size_t longest = 0;
    for (const json &select : OfType(ParseJsonl(run.out), "select_path")) {
      if (select.contains("chain")) {
        linked.clear();
        for (const json &subpath : select.at("linked"))
          linked.insert(subpath.at("subpath").get<std::string>());
        // The chain is the primary chain's router and a TAP a linked subpath.
        EXPECT_EQ(select.at("chain").size(), linked.size() + 1);
        EXPECT_TRUE(whole || linked.size() + 1 <= 32) << select.dump();
      } else {
        EXPECT_FALSE(whole) << select.dump();
        for (const json &subpath : select.at("linked_now"))
          linked.insert(subpath.at("subpath").get<std::string>());
        for (const json &subpath : select.at("linked_no_longer"))
          linked.erase(subpath.at("subpath").get<std::string>());
        EXPECT_EQ(select.at("linked_subpaths").get<std::size_t>(), linked.size());
        EXPECT_EQ(select.at("chain_taps").get<std::size_t>(), linked.size() + 1);
      }
      longest = std::max(longest, linked.size() + 1);
    }
    EXPECT_EQ(longest, static_cast<std::size_t>(kDepth + 1));
    EXPECT_TRUE(linked.empty()); // the tour leaves the board as it found it
  }
}

TEST(BoardScale, CheckMakesNoRoundTripsBehindMoreRoutersThanItsBoundAndSaysSo) {
  // r0 .. r5, each behind the one before: s<i>'s trip passes i routers.
  TempBoard board("nested.toml", NestedBoard(6));
  struct Case {
    const char *deepest;
    const char *notMade; // the problem line, or nothing
  };
  const Case cases[] = {
      {"5", nullptr},
      {"3", "2 round trips not made: their routers sit behind more than 3 routers, and a trip "
            "from power-up opens every router on the way (the first: subpath 's4', behind 4 "
            "routers); run's tour takes them all, and --max-depth sets the bound\n1 problem\n"},
      {"0", "5 round trips not made: their routers sit behind more than 0 routers, and a trip "
            "from power-up opens every router on the way (the first: subpath 's1', behind 1 "
            "router)"},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(std::string("--max-depth ") + each.deepest);
    HostRun check =
        RunHost({"check", board.path(), "--lib", PYRTESSEL_LIBRARY, "--max-depth", each.deepest});
    EXPECT_EQ(check.exitCode, each.notMade ? 1 : 0) << check.out;
    EXPECT_NE(check.out.find("subpath 's0' (type legacy by default, address 1) behind linkmux_p "
                             "router 'r0': ok"),
              std::string::npos)
        << check.out;
    if (each.notMade) {
      EXPECT_NE(check.out.find(each.notMade), std::string::npos) << check.out;
    }
  }
}

// check's round trips share a session; each must still meet its router
// as power-up leaves it. A linkmux_t port that readies a count of router
// scans after power-up tells: the trip of s0 before it scans the router too.
std::string TwoPortsOfOneLinkmuxT(bool withTheFirst) {
  std::ostringstream board;
  board << "[board]\nname = \"two-ports\"\n\n"
        << "[settings]\n\"ORBEX.ECOM_DRVR\" = \"C:\\\\drivers\\\\ecom.dll\"\n"
        << "\"ORBEX.ECOM_PORT\" = 1\n\n"
        << "[[device]]\nname = \"t0\"\nfamily = \"linkmux_t\"\n\n"
        << "[[device]]\nname = \"a\"\nfamily = \"cortex\"\n\n"
        << "[[device]]\nname = \"b\"\nfamily = \"cortex\"\n\n";
  if (withTheFirst)
    board << "[[subpath]]\nname = \"s0\"\nrouter = \"t0\"\ndevices = [\"a\"]\n"
          << "\"SUBPATH.TYPE\" = \"legacy\"\n\"SUBPATH.ADDRESS\" = 0\n\n";
  board << "[[subpath]]\nname = \"s1\"\nrouter = \"t0\"\ndevices = [\"b\"]\n"
        << "\"SUBPATH.TYPE\" = \"legacy\"\n\"SUBPATH.ADDRESS\" = 1\n"
        << "port = { ready_latency = 300 }\n";
  return board.str();
}

// The lines check prints about subpath s1.
std::vector<std::string> LinesOfS1(const std::string &out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("subpath 's1'", 0) == 0) lines.push_back(line);
  return lines;
}

TEST(BoardScale, ARoundTripOfCheckMeetsItsRouterAsPowerUpLeavesItAfterOtherTrips) {
  TempBoard both("both.toml", TwoPortsOfOneLinkmuxT(true));
  TempBoard alone("alone.toml", TwoPortsOfOneLinkmuxT(false));
  HostRun afterAnother = RunHost({"check", both.path(), "--lib", PYRTESSEL_LIBRARY});
  HostRun first = RunHost({"check", alone.path(), "--lib", PYRTESSEL_LIBRARY});
  const std::vector<std::string> lines = LinesOfS1(first.out);
  ASSERT_FALSE(lines.empty()) << first.out;
  EXPECT_NE(first.out.find("captures seen"), std::string::npos) << first.out;
  EXPECT_EQ(LinesOfS1(afterAnother.out), lines) << afterAnother.out;
}

} // namespace
} // namespace hosttest
