// A handle over a test board, for the route engine and driver tests: the
// test builds the board, then calls Create(); the handle is deleted at the
// end of the test.
#pragma once

#include "frame/handle.hpp"
#include "host.hpp"

#include <pyrtessel/pyrtessel.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>

namespace routertest {

class RouterFixture : public ::testing::Test {
protected:
  ~RouterFixture() override {
    if (handle != nullptr) RCX_DeleteHandle(&handle);
  }

  // The settings item: the probe that lets the handle join a shared state,
  // plus the router options of the test.
  void Settings(kit::Props routerOptions = {}) {
    host.board.settings(kit::ProbeSettings(std::move(routerOptions)));
  }

  // Creates the handle over the board as built so far and clears both logs,
  // so that the test sees only what its own operations do.
  void Create() {
    ASSERT_EQ(host.create(&handle), RCX_OK);
    ASSERT_NE(handle, nullptr);
    host.board.clearLog();
    host.scan.clear();
  }

  void ExpectWellFormedScans() {
    std::string why;
    EXPECT_TRUE(host.scan.wellFormed(&why)) << why;
  }

  // Runs `run` once to learn its whole sequence, then once for every scan
  // of it with that scan failing: the operation must stop right there with
  // the scan's status, nothing scanned after it. Read-backs must come from
  // the default capture (the queue is not refilled between runs).
  template <typename Run> void ExpectEachScanFailureStopsThere(Run run) {
    constexpr std::int32_t kInjected = -90;
    host.scan.clear();
    ASSERT_EQ(run(), RCX_OK);
    const kit::Steps full = host.scan.steps();
    std::map<kit::ScanOp, int> seen;
    for (std::size_t i = 0; i < full.size(); ++i) {
      SCOPED_TRACE("failing step " + std::to_string(i) + ": " + ::testing::PrintToString(full[i]));
      host.scan.clear();
      host.scan.failCall(full[i].op, ++seen[full[i].op], kInjected);
      EXPECT_EQ(run(), kInjected);
      EXPECT_EQ(host.scan.steps(), kit::Steps(full.begin(), full.begin() + i + 1));
    }
    host.scan.clear();
  }

  kit::Host host;
  RouteControlHandle *handle = nullptr;
};

} // namespace routertest
