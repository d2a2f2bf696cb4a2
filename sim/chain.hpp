// The pin-level chain: the board's TAPs, the order in which the routers
// have linked them between TDI and TDO, and the one TAP state they all share.
// A clock steps every TAP of the chain; a scan's run of Shift clocks can
// also be carried out at once, on all the shift registers as one string of
// bits, with the same result as clocking it bit by bit.
#pragma once

#include "sim/bits.hpp"
#include "sim/reporter.hpp"
#include "sim/simulator.hpp"
#include "sim/tap.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace sim {

inline constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();

// One scan's run through Capture and Shift, as the scan service hands it to
// the chain: the bits for the addressed TAP; every other TAP of the chain
// gets padding (ones in its instruction register, one bit in a data scan).
struct ChainScan {
  bool ir = false;
  std::size_t target = 0;              // index into the board's TAPs; in the chain
  const std::uint32_t *bits = nullptr; // null: every bit a one
  std::uint32_t bitCount = 0;
  std::uint32_t *capture = nullptr;            // ScanWords(bitCount) words; may be null
  std::vector<std::uint8_t> *tdoLog = nullptr; // every bit TDO gives, when set
  bool pinByPin = false;                       // clock every bit through clock()
};

struct Simulator::Impl {
  // An empty clock: the steady clock.
  Impl(BoardSpec boardSpec, Clock boardClock);

  // --- pins ----------------------------------------------------------
  bool clock(bool tms, bool tdi);
  bool tdo() const;
  // Clocks with TMS 0 in Run-Test/Idle or a pause, which change nothing:
  // counted, and shown to the pin sink.
  void idleClocks(std::uint64_t count);

  // From Capture-IR or Capture-DR: the capture clock, the scan's Shift
  // clocks (the last with TMS 1) and so to Exit1.
  void scanFromCapture(const ChainScan &scan);
  // Bits the scan shifts in all: its own and the padding.
  std::size_t scanLength(const ChainScan &scan) const;

  // --- linking -------------------------------------------------------
  void setLinked(std::size_t subpath, bool linked);
  // Rebuilds the chain from the routers' select bits; TAPs that join it
  // select BYPASS.
  void relink();

  std::string snapshot() const;
  std::string subpathName(std::size_t subpath) const { return spec.subpaths[subpath].name; }

  BoardSpec spec;
  Clock readyClock; // what the routers' ready clocks read
  std::vector<detail::TapModel> taps;
  std::vector<std::size_t> placedBy;                    // per TAP: its subpath, or kNowhere
  std::vector<std::vector<std::size_t>> routerSubpaths; // per TAP: its subpaths, chain order
  detail::Links links;
  std::vector<std::size_t> chain;       // TAP indexes, TDI side first
  std::vector<std::size_t> linkedOrder; // subpaths linked into the chain, in chain order
  std::vector<std::uint8_t> inChain;    // per TAP
  // Per TAP of the chain: its place in it, and the instruction bits of the
  // TAPs before it (on its TDI side); set when the chain is rebuilt.
  std::vector<std::size_t> chainPosition;
  std::vector<std::size_t> irBefore;
  // The TAPs of the chain whose data register is not BYPASS, chain order.
  // BYPASS TAPs capture 0 and latch nothing; while no shift has left a 1
  // in one of them (bypassDirty), captures and updates need only these.
  std::vector<std::size_t> activeDr;
  bool bypassDirty = false;
  std::size_t irTotal = 0; // the instruction bits of the whole chain
  TapState state = TapState::TestLogicReset;
  detail::Reporter reporter;
  PinSink *pinSink = nullptr;

private:
  void check() const;
  void buildModels();
  void place(std::size_t tap);
  bool shiftOneBit(bool ir, bool tdi);
  void captureAll(bool ir);
  void updateAll(bool ir);
  void resetAll();
  void refreshActive();
  bool layoutMatches(const ChainScan &scan) const;
  void shiftInPlace(const ChainScan &scan);
  std::size_t appendStream(const ChainScan &scan, detail::BitBuffer &stream) const;
  void shiftThroughBuffer(const ChainScan &scan);
  void shiftPinByPin(const ChainScan &scan);

  // What place() has still to place: a TAP, or a linked subpath.
  struct Placing {
    std::size_t index = 0; // into spec.taps, or into spec.subpaths
    bool subpath = false;
  };
  std::vector<Placing> placeStack_;

  // Clocked pin by pin in Shift-DR, a run of TAPs in BYPASS is one delay
  // line, a ring of bits, so that a clock costs work for the other TAPs
  // alone. The rings hold those TAPs' bits from the first Shift-DR clock
  // until the state leaves Shift-DR, when they go back into the TAPs'
  // registers; nothing else reads a data register in between.
  struct ShiftSegment {
    std::size_t tap = kNowhere; // a TAP of its own; kNowhere: a run of BYPASS TAPs
    std::size_t first = 0;      // the run: its bits in delayBits_, its TAPs in delayTaps_
    std::size_t length = 0;
    std::size_t head = 0; // the run: the bit that leaves next, at its TDO end
  };
  // Instruction scans shifted whole: a TAP whose instruction and
  // instruction shift register both hold all ones (BYPASS, and BYPASS shifted
  // in again) changes nothing at such a scan, so the scan touches only the
  // other TAPs of the chain (irBusy_, chain order) and its target. The list
  // is rebuilt when the chain, a reset or a scan clocked pin by pin may have
  // changed it.
  bool irQuiet(std::size_t tap) const;
  void rebuildIrBusy();
  void updateIrLazily();
  void noteSelection(std::size_t tap);
  std::vector<std::size_t> irBusy_;
  bool irBusyValid_ = false;
  bool lazyIrCapture_ = false; // the capture of a whole instruction scan under way
  bool lazyIrUpdate_ = false;  // a whole instruction scan shifted lazily, not yet updated
  std::size_t lazyIrTarget_ = kNowhere;

  void enterDelayLines();
  void leaveDelayLines();
  bool shiftDataBit(bool tdi);
  bool delayLines_ = false;
  std::vector<ShiftSegment> segments_;  // TDI side first
  std::vector<std::uint8_t> delayBits_; // the runs' rings
  std::vector<std::size_t> delayTaps_;  // the runs' TAPs, TDI side first
  detail::BitBuffer shiftBuffer_;       // the registers, then the bits shifted in
  detail::BitBuffer pinStream_;
  detail::BitBuffer pinOut_;
};

} // namespace sim
