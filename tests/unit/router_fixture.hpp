// A handle over a test board, for the route engine and driver tests: the
// test builds the board, then calls Create(); the handle is deleted at the
// end of the test.
#pragma once

#include "handle/handle.hpp"
#include "host.hpp"
#include "routers/driver.hpp"

#include <pyrtessel/pyrtessel.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace routertest {

// Every operation of `driver` refuses a missing handle with -122.
inline void ExpectMissingHandleRefused(const pyrtessel::RouterDriver &driver) {
  const std::uint32_t id = 1;
  EXPECT_EQ(driver.open(nullptr, 0, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(driver.close(nullptr, 0, 0), RCX_E_ARGUMENT);
  EXPECT_EQ(driver.connect(nullptr, 0, 0, 0, &id, 1), RCX_E_ARGUMENT);
  EXPECT_EQ(driver.disconnect(nullptr, 0, 0, 0, &id, 1), RCX_E_ARGUMENT);
}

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

  // One subpath "s<address>" behind `router` for each address, with its
  // SUBPATH.ADDRESS; the ids are appended to `ids` in that order.
  void AddSubpathsAt(std::uint32_t router, const std::vector<std::uint32_t> &addresses,
                     std::vector<std::uint32_t> *ids) {
    for (std::uint32_t address : addresses) {
      ids->push_back(host.board.subpath("s" + std::to_string(address), router, {},
                                        {{"SUBPATH.ADDRESS", address}}));
    }
  }

  // The driver's connect or disconnect on the handle over the subpaths `ids`.
  std::int32_t DriverConnect(const pyrtessel::RouterDriver &driver, std::uint32_t mode,
                             std::uint64_t path, const std::vector<std::uint32_t> &ids) {
    return driver.connect(handle, mode, 0, path, ids.data(),
                          static_cast<std::uint32_t>(ids.size()));
  }
  std::int32_t DriverDisconnect(const pyrtessel::RouterDriver &driver, std::uint32_t mode,
                                std::uint64_t path, const std::vector<std::uint32_t> &ids) {
    return driver.disconnect(handle, mode, 0, path, ids.data(),
                             static_cast<std::uint32_t>(ids.size()));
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
