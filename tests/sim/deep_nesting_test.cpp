// Routers nested 20,000 deep, each behind a subpath of the one before: the
// chain is placed with all of them linked on a thread with a small stack
// (the Windows tool runs on 1 MB), and a recursive placement would run out
// of it.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#if defined(__unix__)
#include <pthread.h>
#endif

namespace {

using namespace simtest;

constexpr std::size_t kNestedRouters = 20'000;
constexpr std::size_t kSmallStackBytes = 256 << 10;

// r0 on the primary chain; subpath s<i> of r<i> holds r<i+1>; the last
// router's subpath holds the plain device d.
sim::BoardSpec NestedBoard() {
  BoardBuilder b;
  std::size_t router = b.primary("r0", "linkmux_p");
  for (std::size_t i = 1; i <= kNestedRouters; ++i) {
    const std::size_t inner = b.tap("r" + std::to_string(i), "linkmux_p");
    b.subpath("s" + std::to_string(i - 1), router, "", 0, {inner});
    router = inner;
  }
  b.subpath("s" + std::to_string(kNestedRouters), router, "", 0, {b.tap("d")});
  return b.spec;
}

#if defined(__unix__)
void *RunTask(void *task) {
  (*static_cast<std::function<void()> *>(task))();
  return nullptr;
}

// Runs `task` on a thread of kSmallStackBytes.
void OnSmallStack(std::function<void()> task) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStackBytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, RunTask, &task), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}
#else
void OnSmallStack(std::function<void()> task) { task(); }
#endif

TEST(DeepNesting, RoutersTwentyThousandDeepArePlacedWithoutTheThreadsStack) {
  const sim::BoardSpec spec = NestedBoard();
  std::vector<sim::ChainTap> linkedChain;
  std::size_t linkedCount = 0;
  std::vector<sim::ChainTap> unlinkedChain;
  OnSmallStack([&] {
    sim::Simulator board(spec);
    // Innermost first: the whole nest joins the chain at the last link.
    for (std::size_t subpath = spec.subpaths.size(); subpath-- > 0;)
      board.setLinked(subpath, true);
    linkedChain = board.chain();
    linkedCount = board.linkedSubpaths().size();
    board.setLinked(0, false);
    unlinkedChain = board.chain();
  });
  ASSERT_EQ(linkedChain.size(), kNestedRouters + 2);
  for (std::size_t i = 0; i <= kNestedRouters; ++i)
    ASSERT_EQ(linkedChain[i].name, "r" + std::to_string(i));
  EXPECT_EQ(linkedChain.back().name, "d");
  EXPECT_EQ(linkedChain.back().subpath, "s" + std::to_string(kNestedRouters));
  EXPECT_EQ(linkedCount, kNestedRouters + 1);
  ASSERT_EQ(unlinkedChain.size(), 1u);
  EXPECT_EQ(unlinkedChain[0].name, "r0");
}

} // namespace
