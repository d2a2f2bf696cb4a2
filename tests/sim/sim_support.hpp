// What the simulator's tests share: boards built by hand, scan requests as
// the public interface lays them out, a host that drives the scan service
// through its table, and a sink that records every event.
#pragma once

#include "sim/board_spec.hpp"
#include "sim/scan_service.hpp"
#include "sim/simulator.hpp"
#include "sim/trace.hpp"

#include <pyrtessel/pyrtessel.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simtest {

// Register kinds and end-state codes of a scan request.
inline constexpr std::uint32_t kIr = RCX_REGISTER_INSTRUCTION;
inline constexpr std::uint32_t kDr = RCX_REGISTER_DATA;
inline constexpr std::uint32_t kIdle = RCX_END_RUN_TEST_IDLE;
inline constexpr std::uint32_t kPauseDr = RCX_END_PAUSE_DR;
inline constexpr std::uint32_t kPauseIr = RCX_END_PAUSE_IR;
// Scan modes.
inline constexpr std::uint32_t kHeld = RCX_SCAN_MODE_HELD;
inline constexpr std::uint32_t kNow = RCX_SCAN_MODE_FLUSH;

// The ten request words of a data scan, a fill and a state move.
inline ScanRequest DataRequest(std::uint32_t mode, std::uint32_t kind, std::uint32_t end) {
  return ScanRequest{{mode, kind, 1, end, 2, 4, 0, 4, 1, 0}};
}
inline ScanRequest FillRequest(std::uint32_t kind, std::uint32_t end) {
  return ScanRequest{{1, kind, 1, end, 2, 4, 0, 1, 1, 0}};
}
inline ScanRequest MoveRequest(std::uint32_t argument, std::uint32_t end) {
  return ScanRequest{{0, 0, argument, end, 0, 0, 0, 0, 0, 0}};
}

// Router words.
inline std::uint32_t ShortWord(bool write, std::uint32_t block, std::uint32_t port,
                               std::uint32_t data) {
  return (write ? 1u << 23 : 0u) | (block << 20) | (port << 16) | (data & 0xFFFF);
}
inline std::uint32_t LongWord(bool write, std::uint32_t block, std::uint32_t port,
                              std::uint32_t data) {
  return (write ? 1u << 31 : 0u) | (block << 28) | (port << 24) | (data & 0xFFFFFF);
}
inline std::uint32_t DataOf24(std::uint32_t word) { return word & 0xFFFF; }
inline std::uint32_t DataOf32(std::uint32_t word) { return word & 0xFFFFFF; }

class RecordingSink : public sim::TraceSink {
public:
  void onEvent(const sim::TraceEvent &event) override { events.push_back(event); }
  std::vector<sim::WarningCode> warnings() const {
    std::vector<sim::WarningCode> codes;
    for (const sim::TraceEvent &event : events)
      if (event.kind == sim::EventKind::Warning) codes.push_back(event.warning);
    return codes;
  }
  std::vector<sim::TraceEvent> of(sim::EventKind kind) const {
    std::vector<sim::TraceEvent> found;
    for (const sim::TraceEvent &event : events)
      if (event.kind == kind) found.push_back(event);
    return found;
  }
  std::vector<sim::EventKind> kinds() const {
    std::vector<sim::EventKind> found;
    for (const sim::TraceEvent &event : events)
      found.push_back(event.kind);
    return found;
  }
  void clear() { events.clear(); }

  std::vector<sim::TraceEvent> events;
};

// A board built by hand. Every TAP's device index is its index.
struct BoardBuilder {
  std::size_t tap(const std::string &name, const std::string &family = "",
                  std::optional<std::uint32_t> idcode = std::nullopt, std::uint32_t irLength = 0) {
    sim::TapSpec tap;
    tap.name = name;
    tap.family = family;
    tap.deviceIndex = static_cast<std::uint32_t>(spec.taps.size());
    tap.irLength = irLength;
    tap.idcode = idcode;
    spec.taps.push_back(tap);
    return spec.taps.size() - 1;
  }
  // A TAP on the primary chain, TDI side first.
  std::size_t primary(const std::string &name, const std::string &family = "",
                      std::optional<std::uint32_t> idcode = std::nullopt,
                      std::uint32_t irLength = 0) {
    const std::size_t index = tap(name, family, idcode, irLength);
    spec.primaryChain.push_back(index);
    return index;
  }
  // A subpath; item id 100 plus its index.
  std::size_t subpath(const std::string &name, std::size_t router, const std::string &type,
                      std::uint32_t address, std::vector<std::size_t> members,
                      std::uint32_t readyLatency = 0, bool neverReady = false,
                      bool portPresent = true) {
    sim::SubpathSpec subpath;
    subpath.name = name;
    subpath.itemId = static_cast<std::uint32_t>(100 + spec.subpaths.size());
    subpath.router = router;
    subpath.type = type;
    subpath.address = address;
    subpath.members = std::move(members);
    subpath.readyLatency = readyLatency;
    subpath.neverReady = neverReady;
    subpath.portPresent = portPresent;
    spec.subpaths.push_back(subpath);
    return spec.subpaths.size() - 1;
  }
  void path(const std::string &name, std::uint64_t value, std::vector<std::size_t> subpaths) {
    spec.paths.push_back({name, value, std::move(subpaths)});
  }

  sim::BoardSpec spec;
};

// A clock that moves only when the test moves it.
struct HandClock {
  sim::ClockTime now{};
  sim::Clock clock() {
    return [this] { return now; };
  }
  void advance(std::chrono::milliseconds by) { now += by; }
};

// The scan service driven through its table, the way the component's scan
// primitives drive it.
class Host {
public:
  // `clock`: what ports that ready after a time read (empty: the steady clock).
  explicit Host(const sim::BoardSpec &spec, sim::ScanServiceOptions options = {},
                bool tracing = true, sim::Clock clock = {})
      : board(spec, std::move(clock)), service(board, options) {
    if (tracing) service.setSink(&sink);
  }

  const ScanServiceTable &table() const { return *service.table(); }
  void *context() { return service.context(); }
  void target(std::uint32_t deviceIndex) { service.setTarget(deviceIndex); }

  std::int32_t write(std::uint32_t mode, std::uint32_t kind, std::uint32_t end, std::uint32_t bits,
                     std::uint32_t value) {
    const ScanRequest request = DataRequest(mode, kind, end);
    std::uint32_t words[2] = {value, 0};
    const ScanData data{1, bits, 0, {0, 0, 0}, words, nullptr};
    return table().ScanOut(context(), &request, &data, nullptr);
  }
  std::int32_t exchange(std::uint32_t mode, std::uint32_t kind, std::uint32_t end,
                        std::uint32_t bits, const std::uint32_t *out, std::uint32_t *capture) {
    const ScanRequest request = DataRequest(mode, kind, end);
    const ScanData data{1, bits, 0, {0, 0, 0}, out, capture};
    return table().ScanInOut(context(), &request, &data);
  }
  // A register read as the drivers make it: the word twice, held then now;
  // the second capture is the read-back.
  std::uint32_t read(std::uint32_t kind, std::uint32_t end, std::uint32_t bits,
                     std::uint32_t value) {
    std::uint32_t out[2] = {value, 0};
    std::uint32_t capture[2] = {0, 0};
    exchange(kHeld, kind, end, bits, out, capture);
    exchange(kNow, kind, end, bits, out, capture);
    return capture[0];
  }
  // One scan of scan mode 2 with a capture.
  std::uint32_t scanNow(std::uint32_t kind, std::uint32_t end, std::uint32_t bits,
                        std::uint32_t value) {
    std::uint32_t out[2] = {value, 0};
    std::uint32_t capture[2] = {0, 0};
    exchange(kNow, kind, end, bits, out, capture);
    return capture[0];
  }
  std::int32_t ones(std::uint32_t kind, std::uint32_t end, std::uint32_t bits) {
    const ScanRequest request = FillRequest(kind, end);
    // A fill passes only the first 16 bytes of its data record.
    struct {
      std::uint64_t segmentCount;
      std::uint32_t bitCount;
      std::uint8_t fill;
      std::uint8_t reserved[3];
    } head{1, bits, 1, {0, 0, 0}};
    return table().ScanFill(context(), &request, reinterpret_cast<const ScanData *>(&head));
  }
  std::int32_t move(std::uint32_t argument, std::uint32_t end) {
    const ScanRequest request = MoveRequest(argument, end);
    return table().MoveState(context(), &request, nullptr, 1);
  }
  std::int32_t finish() { return table().Control(context(), 12, 0); }
  std::int32_t idle(std::uint32_t delay) { return table().IdleDelay(context(), delay); }
  std::int32_t selectPath(std::uint64_t value) { return table().SelectPath(context(), value); }
  std::int32_t podConnect(std::vector<std::uint32_t> ids, std::uint64_t value = 0) {
    return table().PodConnect(context(), 0x43, value, ids.data(),
                              static_cast<std::uint32_t>(ids.size()));
  }
  std::int32_t podDisconnect(std::vector<std::uint32_t> ids, std::uint64_t value = 0) {
    return table().PodDisconnect(context(), 0x43, value, ids.data(),
                                 static_cast<std::uint32_t>(ids.size()));
  }

  // The names of the TAPs of the chain, TDI side first.
  std::vector<std::string> chainNames() const {
    std::vector<std::string> names;
    for (const sim::ChainTap &tap : board.chain())
      names.push_back(tap.name);
    return names;
  }
  std::vector<std::string> linkedNames() const {
    std::vector<std::string> names;
    for (const sim::LinkedSubpath &subpath : board.linked())
      names.push_back(subpath.subpath);
    return names;
  }

  sim::Simulator board;
  sim::ScanService service;
  RecordingSink sink;
};

} // namespace simtest
