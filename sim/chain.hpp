// The pin-level chain: the board's TAPs, the order in which the routers
// have linked them between TDI and TDO, and the one TAP state they all share.
// A clock steps every TAP of the chain; a scan's run of Shift clocks can
// also be carried out at once, on all the shift registers as one string of
// bits, with the same result as clocking it bit by bit.
#pragma once

#include "sim/bits.hpp"
#include "sim/prefix_sums.hpp"
#include "sim/reporter.hpp"
#include "sim/simulator.hpp"
#include "sim/tap.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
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
  // Builds the chain from the routers' select bits at power-up.
  void relink();
  // Brings the chain up to the subpaths linked and unlinked since it was
  // last built: each inserts or erases one run of it. TAPs that join it
  // select BYPASS.
  void applyLinkChanges();
  // A TAP of the chain: its place in it, and the instruction bits of the
  // TAPs before it (on its TDI side).
  std::size_t chainPosition(std::size_t tap) const;
  // The first TAP with this device index; kNowhere when none has it.
  std::size_t tapOfDevice(std::uint32_t deviceIndex) const;
  std::size_t irBefore(std::size_t tap) const;

  // What joined and left the chain since the last call, each in chain
  // order; the first call gives the whole chain as joined.
  struct ChainChanges {
    std::vector<std::size_t> joined, left;              // TAPs
    std::vector<std::size_t> linkedNow, linkedNoLonger; // subpaths
  };
  ChainChanges takeChainChanges();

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

  // Every TAP and subpath a router can link has a rank: its place in the
  // chain as it would stand with every subpath linked. The chain as it
  // stands is always that order with the unlinked parts left out, so a
  // subpath's run (itself, its members and what they link) is one range
  // of ranks, [rank, rankEnd), wherever it lies in the chain.
  struct Placing {
    std::size_t index = 0; // into spec.taps, or into spec.subpaths
    bool subpath = false;
  };
  void assignRanks();
  std::size_t rankOf(std::size_t tap) const { return tapRank_[tap]; }
  // Depth first, TDI side first, from `start`: the TAPs and the linked
  // subpaths it places, appended in chain order.
  void place(Placing start, std::vector<std::size_t> &placedTaps,
             std::vector<std::size_t> &placedSubpaths);
  void linkRun(std::size_t subpath);
  void unlinkRun(std::size_t subpath);
  void joinChain(std::size_t tap);
  void leaveChain(std::size_t tap);
  void noteMoved(std::vector<std::size_t> &moved, std::vector<std::uint8_t> &noted,
                 std::size_t index);
  std::vector<Placing> placeStack_;
  std::unordered_map<std::uint32_t, std::size_t> tapOfDevice_;
  std::vector<std::size_t> tapRank_;     // per TAP; kNowhere: never linked into the chain
  std::vector<std::size_t> subpathRank_; // per subpath; kNowhere as for TAPs
  std::vector<std::size_t> subpathRankEnd_;
  std::vector<std::uint8_t> inLinkedOrder_; // per subpath
  detail::PrefixSums tapsBefore_;           // by rank: 1 for each TAP of the chain
  detail::PrefixSums irBitsBefore_;         // by rank: each TAP's instruction bits
  std::vector<std::size_t> joiningTaps_, joiningSubpaths_;
  // What moved since takeChainChanges, each listed once, and whether the
  // last call saw it in the chain.
  std::vector<std::size_t> movedTaps_, movedSubpaths_;
  std::vector<std::uint8_t> tapMoveNoted_, subpathMoveNoted_;
  std::vector<std::uint8_t> shownInChain_, shownLinked_;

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
