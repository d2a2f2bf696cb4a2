// The checks of whole route steps: what the calls of one step must add up
// to, given the step (open, close, connect or disconnect, its mode, router,
// path value and subpaths), the board's router settings, and the registers
// of the router as the step leaves them. Also the fixed words of every
// request, checked as each call comes in.
#pragma once

#include "sim/board_spec.hpp"
#include "sim/reporter.hpp"
#include "sim/routers.hpp"
#include "sim/scan_service.hpp"
#include "sim/simulator.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

namespace detail {

// The key whose lookups are the adaptive-clock walks of a step.
inline constexpr const char *kAdaptiveDeviceKey = "DEVICE.ADAPTIVE";

// One scan-service call of a step, as the component made it.
struct StepCall {
  enum class Kind : std::uint8_t { Scan, Move, Control, IdleDelay, SelectPath, Pod, Database };
  Kind kind = Kind::Scan;
  std::uint32_t scanMode = 0;
  std::uint32_t registerKind = 0;
  std::uint32_t endState = 0; // moves
  std::uint32_t bitCount = 0;
  bool fill = false;
  bool captured = false;    // a ScanInOut
  std::uint32_t word = 0;   // the scan's first 32 bits out
  std::uint64_t value = 0;  // the delay, the path value, the control code, the move's argument
  std::int32_t answer = 0;  // the pod's answer
  bool adaptiveKey = false; // a database call asking DEVICE.ADAPTIVE
};

// The fixed words and arguments of each kind of request. Each check
// reports a RequestWord warning naming the word, its value and the value
// it must have.
void CheckScanRequest(const ScanRequest &request, const ScanData &data, bool fillCall, bool inOut,
                      const void *extraCapture, Reporter &reporter);
void CheckMoveRequest(const ScanRequest &request, const void *second, std::uint32_t third,
                      Reporter &reporter);
void CheckControl(std::uint32_t code, std::uint64_t argument, Reporter &reporter);
void CheckPodCode(std::uint8_t code, Reporter &reporter);

inline bool SameTry(const StepCall &a, const StepCall &b) {
  return a.kind == StepCall::Kind::Scan && b.kind == StepCall::Kind::Scan && a.captured &&
         b.captured && a.scanMode == 2 && b.scanMode == 2 && a.registerKind == b.registerKind &&
         a.bitCount == b.bitCount && a.fill == b.fill && a.word == b.word;
}

// The router's registers and latches as a step found them.
struct StepSnapshot {
  std::vector<std::optional<std::uint32_t>> stored; // by register key
  std::uint64_t connectCodeLatches = 0;
  std::uint64_t privateLatches = 0;
  std::uint32_t at(RegisterAddress address) const { return stored[address.key()].value_or(0); }
};

class StepCheck {
public:
  // Starts a step on the chain as it stands.
  void begin(const RouteStep &step, const Simulator::Impl &chain);
  bool active() const { return active_; }
  // The tries of a wait (the same capturing scan again) are kept once:
  // a step that waits long keeps its list short.
  void note(const StepCall &call) {
    if (!active_) return;
    if (!calls_.empty() && SameTry(calls_.back(), call)) return;
    calls_.push_back(call);
  }
  // Ends the step with the status the component answered.
  void end(std::int32_t status, const Simulator::Impl &chain, Reporter &reporter);
  // How the step just ended moved the adaptive-clock count that the
  // handles over one probe share: +1, -1 or 0.
  int adaptiveDelta() const { return adaptiveDelta_; }

private:
  StepSnapshot snapshot(const Simulator::Impl &chain) const;
  void checkDriven(std::int32_t status, const Simulator::Impl &chain, Reporter &reporter);
  void checkVariant(std::int32_t status, const Simulator::Impl &chain, Reporter &reporter);

  bool active_ = false;
  RouteStep step_;
  std::size_t tap_ = 0;
  bool tapFound_ = false;
  std::vector<std::size_t> subpaths_; // the step's subpaths, indexes into the board's
  std::vector<StepCall> calls_;
  StepSnapshot before_;
  std::map<std::uint64_t, bool> detached_; // handles whose open or close failed
  // Per handle: the last open was of a linkmux_r or linkmux_r_lite (its
  // connects place ports as the R variant does, whatever their router).
  std::map<std::uint64_t, bool> rVariant_;
  int adaptiveDelta_ = 0;
  // The board's subpaths by item id, built at the first step: a step finds
  // its subpaths in constant time (and its router by the chain's index).
  std::unordered_map<std::uint32_t, std::size_t> subpathOfItem_;
};

} // namespace detail
} // namespace sim
