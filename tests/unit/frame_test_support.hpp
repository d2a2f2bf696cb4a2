// Shared pieces of the component-frame tests: a fixture that proves every
// test gives back what the component allocated, and a small board.
#pragma once

#include "handle/registry.hpp"
#include "platform/heap.hpp"

#include "host.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace frame_test {

// Fails the test when the component's heap blocks or registry entries
// differ at the end from what they were at the start.
class LeakCheckedTest : public ::testing::Test {
protected:
  void SetUp() override {
    liveAtStart_ = pyrtessel::platform::LiveAllocations();
    entriesAtStart_ = pyrtessel::RegistryEntryCount();
  }
  void TearDown() override {
    pyrtessel::platform::FailAllocationAfter(0);
    EXPECT_EQ(pyrtessel::platform::LiveAllocations(), liveAtStart_) << "component blocks leaked";
    EXPECT_EQ(pyrtessel::RegistryEntryCount(), entriesAtStart_) << "registry entries left";
  }
  std::size_t liveAtStart() const { return liveAtStart_; }

private:
  std::size_t liveAtStart_ = 0;
  std::uint32_t entriesAtStart_ = 0;
};

// The items of a board built by SmallBoard.
struct SmallBoardItems {
  std::uint32_t router = 0;
  std::vector<std::uint32_t> devices; // the router first
  std::vector<std::uint32_t> subpaths;
};

// Settings selecting probe "abc" at port 1 (plus `settings`), a router
// family and a core family, a router and two cores, and `subpathCount`
// subpaths behind the router.
inline SmallBoardItems SmallBoard(kit::Board &board, int subpathCount = 2,
                                  kit::Props settings = {}) {
  SmallBoardItems items;
  board.settings(kit::ProbeSettings(std::move(settings)));
  board.family("linkmux_r");
  board.family("core");
  items.router = board.device("rtr", "linkmux_r");
  items.devices = {items.router, board.device("cpu0", "core"), board.device("cpu1", "core")};
  for (int i = 0; i < subpathCount; ++i) {
    const std::uint32_t member = items.devices[1 + i % 2];
    items.subpaths.push_back(
        board.subpath("sp" + std::to_string(i), items.router, {member}, {{"SUBPATH.ADDRESS", i}}));
  }
  return items;
}

inline constexpr const char *kAbcPortOneKey = "NDL-be792aa7";

} // namespace frame_test
