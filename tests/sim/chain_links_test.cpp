// The chain as links and unlinks leave it: a subpath's run is inserted or
// erased in place rather than the chain rebuilt, so after every change of a
// long random sequence on random nested boards the chain must be what a
// walk from the primary chain over the linked subpaths gives, whatever the
// order in which the links were made.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace simtest;

constexpr std::size_t kMostTaps = 90;
constexpr std::uint32_t kMostSubpathsPerRouter = 3;
constexpr int kChanges = 600;

// Routers nested at random: each router has up to three subpaths (port
// addresses rising in the order declared, which is their chain order), and
// each subpath one or two members, routers or plain devices.
sim::BoardSpec RandomNestedBoard(std::mt19937 &random) {
  BoardBuilder b;
  std::vector<std::size_t> routers;
  for (int i = 0; i < 3; ++i)
    routers.push_back(b.primary("p" + std::to_string(i), "linkmux_p"));
  b.primary("plain");
  for (std::size_t next = 0; next < routers.size(); ++next) {
    const std::uint32_t count = random() % (kMostSubpathsPerRouter + 1);
    for (std::uint32_t address = 1; address <= count; ++address) {
      std::vector<std::size_t> members;
      const std::size_t memberCount = 1 + random() % 2;
      for (std::size_t m = 0; m < memberCount && b.spec.taps.size() < kMostTaps; ++m) {
        const bool router = random() % 2 == 0;
        const std::string name = "t" + std::to_string(b.spec.taps.size());
        members.push_back(b.tap(name, router ? "linkmux_p" : ""));
        if (router) routers.push_back(members.back());
      }
      b.subpath("s" + std::to_string(b.spec.subpaths.size()), routers[next], "", address, members);
    }
  }
  return b.spec;
}

// The chain by a plain recursive walk: a TAP, then each linked subpath of
// it in declared order with its members.
void Walk(const sim::BoardSpec &spec, const std::vector<bool> &linked, std::size_t tap,
          std::vector<std::size_t> &taps, std::vector<std::size_t> &subpaths) {
  taps.push_back(tap);
  for (std::size_t s = 0; s < spec.subpaths.size(); ++s) {
    if (spec.subpaths[s].router != tap || !linked[s]) continue;
    subpaths.push_back(s);
    for (std::size_t member : spec.subpaths[s].members)
      Walk(spec, linked, member, taps, subpaths);
  }
}

struct Expected {
  std::vector<std::size_t> taps, subpaths;
};

Expected ExpectedChain(const sim::BoardSpec &spec, const std::vector<bool> &linked) {
  Expected expected;
  for (std::size_t tap : spec.primaryChain)
    Walk(spec, linked, tap, expected.taps, expected.subpaths);
  return expected;
}

TEST(ChainLinks, EveryLinkAndUnlinkLeavesTheChainAWalkOverTheLinkedSubpathsGives) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const sim::BoardSpec spec = RandomNestedBoard(random);
    if (spec.subpaths.empty()) continue;
    sim::Simulator board(spec);
    std::vector<bool> linked(spec.subpaths.size(), false);
    for (int change = 0; change < kChanges; ++change) {
      const std::size_t subpath = random() % spec.subpaths.size();
      linked[subpath] = random() % 3 != 0; // links outnumber unlinks: the nests grow deep
      board.setLinked(subpath, linked[subpath]);
      const Expected expected = ExpectedChain(spec, linked);
      ASSERT_EQ(board.chainTaps(), expected.taps) << "after change " << change;
      ASSERT_EQ(board.linkedSubpaths(), expected.subpaths) << "after change " << change;
      for (std::size_t tap = 0; tap < spec.taps.size(); ++tap)
        ASSERT_EQ(board.inChain(tap),
                  std::find(expected.taps.begin(), expected.taps.end(), tap) != expected.taps.end())
            << spec.taps[tap].name << " after change " << change;
    }
  }
}

} // namespace
