// The virtual board at pin level: every TAP of the chain runs the IEEE
// 1149.1 state machine on TCK/TMS/TDI and drives TDO; routers link and
// unlink their subpaths as their port select bits change.
#pragma once

#include "board_spec.hpp"
#include "clock.hpp"
#include "trace.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The sixteen TAP controller states.
enum class TapState {
  TestLogicReset,
  RunTestIdle,
  SelectDrScan,
  CaptureDr,
  ShiftDr,
  Exit1Dr,
  PauseDr,
  Exit2Dr,
  UpdateDr,
  SelectIrScan,
  CaptureIr,
  ShiftIr,
  Exit1Ir,
  PauseIr,
  Exit2Ir,
  UpdateIr,
};
const char *TapStateName(TapState state); // "Run-Test/Idle", "Shift-DR", ...
TapState NextTapState(TapState state, bool tms);

// Sees every TCK cycle of the chain, from whatever drives it: the scan
// service (whole-scan shifts included) or a pin-level client.
class PinSink {
public:
  virtual ~PinSink() = default;
  // One cycle: TMS and TDI as sampled at its rising edge, TDO as driven
  // before the edge, and the state the chain was in during the cycle.
  virtual void onClock(TapState state, bool tms, bool tdi, bool tdo) = 0;
  // `count` cycles with TMS 0, TDI 0 and TDO 0 in Run-Test/Idle or a pause
  // state, where no TAP does anything: the scan service counts idle delays
  // instead of stepping them.
  virtual void onIdleClocks(TapState state, std::uint64_t count) = 0;
};

class Simulator {
public:
  // The board is checked here; a board the simulator cannot model (an index
  // out of range, a TAP placed twice, a router behind its own subpath, an
  // instruction register longer than 64 bits, more than 64 subpaths or any
  // declared path with one path bit per subpath) throws std::invalid_argument
  // with a message in the board's terms. A TAP whose family is not a
  // modelled router is a plain device; subpaths behind it are never linked.
  // Ports that ready after a time read `clock` (empty: the steady clock).
  explicit Simulator(BoardSpec spec, Clock clock = {});
  ~Simulator();
  Simulator(const Simulator &) = delete;
  Simulator &operator=(const Simulator &) = delete;

  const BoardSpec &spec() const;

  // --- pins ------------------------------------------------------------
  // One TCK cycle: TMS and TDI are sampled at the rising edge; the value
  // returned is TDO as driven during the cycle (before the edge), 0 outside
  // Shift-DR and Shift-IR. Capture happens at the rising edge that leaves a
  // Capture state, Update and reset in the cycle that enters their state.
  bool clock(bool tms, bool tdi);
  // `count` cycles with TMS 0 and TDI 0, as many clock(false, false). In
  // Run-Test/Idle or a pause nothing happens in them, so there they are
  // counted rather than stepped (a pin sink sees onIdleClocks); from any
  // other state they are stepped until the chain reaches one.
  void idle(std::uint64_t count);
  // Five TMS=1 clocks: every TAP in Test-Logic-Reset.
  void reset();
  TapState state() const; // the state every TAP of the chain is in
  // TDO as the chain drives it now, before the next rising edge: the bit
  // nearest TDO in Shift-DR or Shift-IR, else 0.
  bool tdo() const;
  // Every cycle from here on goes to the sink (may be null). With a sink
  // the scan service shifts scans bit by bit, so that the sink sees each
  // cycle; without one it keeps its whole-scan shifts.
  void setPinSink(PinSink *sink);

  // --- the board as it stands -----------------------------------------
  std::vector<ChainTap> chain() const;        // TDI side first
  std::vector<std::size_t> chainTaps() const; // the same, as indexes into spec().taps
  ChainTap chainTap(std::size_t tap) const;   // a TAP as chain() names it
  LinkedSubpath linkedSubpath(std::size_t subpath) const;
  // The subpaths linked into the chain (a select bit set on a router that is
  // itself in the chain), in chain order.
  std::vector<LinkedSubpath> linked() const;
  std::vector<std::size_t> linkedSubpaths() const; // indexes into spec().subpaths
  // The other subpaths whose port is the same router register as this
  // subpath's (dr_only, ir_only and virtual on linkmux_r, say): linking one
  // links them all. Indexes into spec().subpaths.
  std::vector<std::size_t> subpathsSharingPort(std::size_t subpath) const;
  bool inChain(std::size_t tap) const;
  // The first TAP of the board with this device index.
  std::optional<std::size_t> tapOfDevice(std::uint32_t deviceIndex) const;
  std::uint32_t irLength(std::size_t tap) const;

  // Puts the routers of these TAPs (indexes into spec().taps) back as
  // power-up left them: their registers, capture counts, ready clocks and
  // latched codes. The chain, the TAP state and the TAPs' own registers stay,
  // so this costs the routers' registers alone. For a tool that takes the
  // board through one round trip after another, each from power-up, where
  // the trips leave the chain as they found it.
  void powerUpRouters(const std::vector<std::size_t> &taps);

  // --- the simulated pod ----------------------------------------------
  // Links or unlinks a subpath as a probe's pod driver would, without scans.
  void setLinked(std::size_t subpath, bool linked);

  // Warnings are reported to the sink (may be null).
  void setSink(TraceSink *sink);

  // Every TAP's registers, every router register and the linked subpaths as
  // text: two boards driven alike give the same text.
  std::string snapshot() const;

  struct Impl;

private:
  friend class ScanService;
  std::unique_ptr<Impl> impl_;
};

} // namespace sim
