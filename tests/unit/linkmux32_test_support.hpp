// Shared pieces of the 32-bit router tests: a board with one router and its
// subpaths, a handle over it driven through the route dispatch (so that the
// R-variant flag is set as in real use), and the wire steps of 32-bit
// router words as expected sequences are written.
#pragma once

#include "frame/dispatch.hpp"
#include "handle/handle.hpp"
#include "handle/registry.hpp"
#include "platform/heap.hpp"

#include "host.hpp"
#include "scan_recorder.hpp"

#include "pyrtessel_build_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace linkmux32_test {

using kit::Props;
using kit::Steps;
namespace seq = kit::seq;
using seq::DR;
using seq::IDLE;
using seq::IR;
using seq::PDR;
using seq::PIR;

inline constexpr std::uint64_t kPath = 0x0000'00A5'5A00'F00Dull;
inline constexpr std::uint32_t kDefaultIdleDelay = 10;
inline constexpr std::uint32_t kConnectCode = PYRTESSEL_LINKMUX_CONNECT_CODE;
inline constexpr std::uint32_t kAllDataBits = 0xFFFFFFFFu;

// One board, one handle. The router is device index 0; every subpath gets
// a member device of its own, adaptive or not.
class Rig {
public:
  explicit Rig(const std::string &family, Props settings = {}) {
    settings_ = std::move(settings);
    host.board.family("core");
    router = host.board.device("rtr", family);
  }
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;
  ~Rig() {
    if (h != nullptr) RCX_DeleteHandle(&h);
  }

  // A further router, for tests that move between routers of one handle.
  std::uint32_t addRouter(const std::string &name, const std::string &family) {
    return host.board.deviceIndex(host.board.device(name, family));
  }

  // A subpath behind `behind` (default: the first router) with SUBPATH
  // settings `props` and one member device.
  std::uint32_t subpath(Props props, bool adaptive = false, std::uint32_t behind = 0) {
    const std::string n = std::to_string(members_++);
    Props deviceProps;
    if (adaptive) deviceProps.push_back({"DEVICE.ADAPTIVE", 1});
    const std::uint32_t member = host.board.device("cpu" + n, "core", deviceProps);
    const std::uint32_t parent = behind == 0 ? router : behind;
    return host.board.subpath("sp" + n, parent, {member}, std::move(props));
  }

  // Creates the handle; the logs start empty.
  ::testing::AssertionResult create() {
    host.board.settings(kit::ProbeSettings(settings_));
    const std::int32_t status = host.create(&h);
    if (status != RCX_OK) return ::testing::AssertionFailure() << "create: " << status;
    clearLogs();
    return ::testing::AssertionSuccess();
  }
  void clearLogs() {
    host.scan.clear();
    host.board.clearLog();
  }

  std::int32_t open(std::uint32_t index = 0) { return pyrtessel::OpenRouter(h, 0, index); }
  std::int32_t close(std::uint32_t index = 0) { return pyrtessel::CloseRouter(h, 0, index); }
  std::int32_t connect(const std::vector<std::uint32_t> &ids, std::uint32_t index = 0) {
    return pyrtessel::ConnectSubpaths(h, 0, index, kPath, ids.data(),
                                      static_cast<std::uint32_t>(ids.size()));
  }
  std::int32_t disconnect(const std::vector<std::uint32_t> &ids, std::uint32_t index = 0) {
    return pyrtessel::DisconnectSubpaths(h, 0, index, kPath, ids.data(),
                                         static_cast<std::uint32_t>(ids.size()));
  }

  std::uint32_t adaptiveConnections() const { return h->sharedState->adaptiveConnections; }

  ::testing::AssertionResult wellFormed() const {
    std::string why;
    if (host.scan.wellFormed(&why)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
  }

  kit::Host host;
  RouteControlHandle *h = nullptr;
  std::uint32_t router = 0;

private:
  Props settings_;
  int members_ = 0;
};

// --- wire steps of 32-bit router words --------------------------------------

inline constexpr std::uint32_t kWrite = 0x80000000u; // W
// BLOCK and PORT of a port field.
constexpr std::uint32_t Port(std::uint32_t block, std::uint32_t port) {
  return (block << 28) | (port << 24);
}

inline Steps PortRead(std::uint32_t port) { return seq::Read(DR, PDR, 32, port); }
inline Steps PortWrite(std::uint32_t word) { return seq::Write(1, DR, PDR, 32, word); }
inline Steps PortFlush() { return seq::Write(2, DR, PDR, 32, 0); }
inline Steps PortPoll(std::uint32_t word, int tries = 1) {
  return seq::Poll(DR, PDR, 32, word, tries);
}
inline Steps NextPort() { return seq::Move(2, PDR); }
inline Steps EndPorts() { return seq::Move(1, IDLE); }
// ScanFinish, the idle delay, the new path.
inline Steps HandOver(std::uint32_t delay = kDefaultIdleDelay) {
  return seq::Flatten({seq::Finish(), seq::Idle(delay), seq::Path(kPath)});
}
// The ScanFinish the dispatch adds after a driver succeeded.
inline Steps DispatchFinish() { return seq::Finish(); }

// A poll that never matches makes 256 tries before its first clock read
// and 256 more before the second; a clock that moves by half a second in
// between ends it there.
inline constexpr int kTimedOutTries = 512;
inline std::vector<std::uint32_t> HalfSecondLater() { return {0, 500}; }

} // namespace linkmux32_test
