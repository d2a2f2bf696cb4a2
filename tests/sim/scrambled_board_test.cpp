// Boards that list their subpaths out of order: interleaved between
// routers, away from the order of their port registers, several on one
// register, item ids out of order. Each subpath still finds its own port
// register, the chain follows the registers, and paths and the pod find
// the subpaths they name.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using sim::WarningCode;

// r0 (linkmux_r) and r1 (linkmux_t) on the primary chain, then d0. Each
// subpath holds one plain device named after it; the comments give the
// (BLOCK, PORT) of its port control register.
sim::BoardSpec ScrambledBoard() {
  BoardBuilder b;
  const std::size_t r0 = b.primary("r0", "linkmux_r");
  const std::size_t r1 = b.primary("r1", "linkmux_t");
  b.primary("d0");
  const auto add = [&](const std::string &name, std::size_t router, const std::string &type,
                       std::uint32_t address) {
    return b.subpath(name, router, type, address, {b.tap("m_" + name)});
  };
  add("t5a", r1, "both", 5);      // (2, 5)
  add("rHigh", r0, "both", 17);   // (2, 1)
  add("t20", r1, "both", 20);     // (3, 4)
  add("rLow", r0, "both", 2);     // (1, 2)
  add("t5b", r1, "both", 5);      // (2, 5), with t5a
  add("rDr", r0, "dr_only", 0);   // (0, 0)
  add("rVirt", r0, "virtual", 0); // (0, 0), with rDr
  add("tNone", r1, "both", 40);   // none: beyond linkmux_t's addresses
  add("t1", r1, "both", 1);       // (2, 1), r1's own
  add("rDbg", r0, "debug", 0);    // (2, 0)
  return b.spec;
}

std::size_t SubpathNamed(const sim::BoardSpec &spec, const std::string &name) {
  const auto it =
      std::find_if(spec.subpaths.begin(), spec.subpaths.end(),
                   [&](const sim::SubpathSpec &subpath) { return subpath.name == name; });
  return static_cast<std::size_t>(it - spec.subpaths.begin());
}

std::vector<std::string> NamesOf(const sim::BoardSpec &spec,
                                 const std::vector<std::size_t> &subpaths) {
  std::vector<std::string> names;
  for (std::size_t subpath : subpaths)
    names.push_back(spec.subpaths[subpath].name);
  return names;
}

struct PortCase {
  std::string subpath;
  std::vector<std::string> sharing; // the other subpaths of its port register
  std::string registerName;         // empty: the port has no register
};

void PrintTo(const PortCase &c, std::ostream *out) { *out << c.subpath; }

class ScrambledPortTest : public testing::TestWithParam<PortCase> {};

TEST_P(ScrambledPortTest, EachSubpathFindsItsOwnPortRegister) {
  const PortCase &c = GetParam();
  const sim::BoardSpec spec = ScrambledBoard();
  const sim::Simulator board(spec);
  EXPECT_EQ(NamesOf(spec, board.subpathsSharingPort(SubpathNamed(spec, c.subpath))), c.sharing);
  if (!c.registerName.empty()) {
    EXPECT_NE(board.snapshot().find("; " + c.registerName + " = "), std::string::npos)
        << board.snapshot();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Subpaths, ScrambledPortTest,
    testing::Values(PortCase{"t5a", {"t5b"}, "port control t5a/t5b"},
                    PortCase{"t5b", {"t5a"}, "port control t5a/t5b"},
                    PortCase{"rHigh", {}, "port control rHigh"},
                    PortCase{"t1", {}, "port control t1"}, PortCase{"t20", {}, "port control t20"},
                    PortCase{"rDr", {"rVirt"}, "port control rDr/rVirt"},
                    PortCase{"rVirt", {"rDr"}, "port control rDr/rVirt"}, PortCase{"tNone", {}, ""},
                    PortCase{"rDbg", {}, "port control rDbg"}),
    [](const testing::TestParamInfo<PortCase> &info) { return info.param.subpath; });

TEST(ScrambledBoardTest, LinkedSubpathsFollowTheirRoutersPortRegisters) {
  const sim::BoardSpec spec = ScrambledBoard();
  Host host(spec);
  for (std::size_t subpath = spec.subpaths.size(); subpath-- > 0;)
    host.board.setLinked(subpath, true);
  // By register within each router, in the board's order on one register;
  // a subpath without a register after its router's others.
  EXPECT_EQ(host.linkedNames(), (std::vector<std::string>{"rDr", "rVirt", "rLow", "rDbg", "rHigh",
                                                          "t1", "t5a", "t5b", "t20", "tNone"}));
  EXPECT_EQ(host.chainNames(),
            (std::vector<std::string>{"r0", "m_rDr", "m_rVirt", "m_rLow", "m_rDbg", "m_rHigh", "r1",
                                      "m_t1", "m_t5a", "m_t5b", "m_t20", "m_tNone", "d0"}));
}

struct PathCase {
  const char *name;
  std::vector<std::string> linked;
  std::vector<std::string> path; // the declared path's subpaths, as listed
  bool matches;
};

void PrintTo(const PathCase &c, std::ostream *out) { *out << c.name; }

const PathCase kPathCases[] = {
    {"TheLinkedSubpathsOutOfOrder", {"t5a", "t5b", "rLow"}, {"t5b", "rLow", "t5a"}, true},
    {"ASubpathListedTwice", {"rLow", "t20"}, {"t20", "rLow", "t20"}, true},
    {"NothingLinkedAndAnEmptyPath", {}, {}, true},
    {"ALinkedSubpathLeftOut", {"rLow", "t20"}, {"t20"}, false},
    {"AnUnlinkedSubpathListed", {"rLow"}, {"rLow", "rHigh"}, false},
    {"OneListedTwiceForTwoLinked", {"rLow", "t20"}, {"t20", "t20"}, false},
};

class ScrambledPathTest : public testing::TestWithParam<PathCase> {};

// A selection with every subpath linked comes first: the one that counts
// must read the links as they are now.
TEST_P(ScrambledPathTest, APathMatchesWhenItListsExactlyTheLinkedSubpaths) {
  const PathCase &c = GetParam();
  sim::BoardSpec spec = ScrambledBoard();
  std::vector<std::size_t> members;
  for (const std::string &name : c.path)
    members.push_back(SubpathNamed(spec, name));
  spec.paths.push_back({"p", 7, members});
  Host host(spec);
  for (std::size_t subpath = 0; subpath < spec.subpaths.size(); ++subpath)
    host.board.setLinked(subpath, true);
  host.selectPath(7);
  for (std::size_t subpath = 0; subpath < spec.subpaths.size(); ++subpath)
    host.board.setLinked(subpath, false);
  for (const std::string &name : c.linked)
    host.board.setLinked(SubpathNamed(spec, name), true);
  host.sink.clear();
  EXPECT_EQ(host.selectPath(7), RCX_OK);
  EXPECT_EQ(host.sink.warnings(), c.matches ? std::vector<WarningCode>{}
                                            : std::vector<WarningCode>{WarningCode::PathMismatch});
}

INSTANTIATE_TEST_SUITE_P(Paths, ScrambledPathTest, testing::ValuesIn(kPathCases),
                         [](const testing::TestParamInfo<PathCase> &info) {
                           return std::string(info.param.name);
                         });

struct PodItemCase {
  const char *name;
  std::vector<std::uint32_t> ids;
  std::vector<std::string> linked; // in chain order
};

void PrintTo(const PodItemCase &c, std::ostream *out) { *out << c.name; }

const PodItemCase kPodItemCases[] = {
    {"OneId", {300}, {"rHigh"}},
    {"IdsOutOfOrder", {700, 100, 300}, {"rHigh", "t5a", "t5b"}},
    {"AnIdTwoSubpathsCarry", {500}, {"rLow", "rDbg"}},
    {"AnIdNoSubpathCarries", {999, 100}, {"t5a"}},
};

class ScrambledPodTest : public testing::TestWithParam<PodItemCase> {};

TEST_P(ScrambledPodTest, ThePodLinksEverySubpathOfTheIdsItIsGiven) {
  const PodItemCase &c = GetParam();
  sim::BoardSpec spec = ScrambledBoard();
  // Item ids in no order; rLow and rDbg carry the same one.
  const std::uint32_t ids[] = {100, 300, 200, 500, 700, 400, 800, 900, 600, 500};
  for (std::size_t subpath = 0; subpath < spec.subpaths.size(); ++subpath)
    spec.subpaths[subpath].itemId = ids[subpath];
  spec.podConnectAnswer = 0;
  spec.podDisconnectAnswer = 0;
  Host host(spec);
  EXPECT_EQ(host.podConnect(c.ids), 0);
  EXPECT_EQ(host.linkedNames(), c.linked);
  EXPECT_EQ(host.podDisconnect(c.ids), 0);
  EXPECT_TRUE(host.linkedNames().empty());
}

INSTANTIATE_TEST_SUITE_P(Ids, ScrambledPodTest, testing::ValuesIn(kPodItemCases),
                         [](const testing::TestParamInfo<PodItemCase> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
