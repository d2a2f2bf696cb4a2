// The chain of TAPs: checking the board, linking subpaths in, clocking every
// TAP, and shifting a whole scan at once.
#include "sim/chain.hpp"

#include "sim/tap_state.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace sim {

using detail::BitBuffer;
using detail::LowBits;
using detail::ScanWords;

namespace {

std::string TapLabel(const BoardSpec &spec, std::size_t tap) {
  return "TAP '" + spec.taps[tap].name + "'";
}

[[noreturn]] void Refuse(const std::string &message) { throw std::invalid_argument(message); }

// The low `count` bits (0..64) of a scan buffer.
std::uint64_t ScanValue(const std::uint32_t *bits, std::uint32_t count) {
  if (bits == nullptr) return LowBits(count);
  std::uint64_t value = bits[0];
  if (count > 32) value |= std::uint64_t{bits[1]} << 32;
  return value & LowBits(count);
}

void StoreCapture(std::uint64_t value, std::uint32_t count, std::uint32_t *capture) {
  if (capture == nullptr || count == 0) return;
  capture[0] = static_cast<std::uint32_t>(value);
  if (count > 32) capture[1] = static_cast<std::uint32_t>(value >> 32);
}

// The lowest-numbered TAP whose line of routers (the router of its subpath,
// that router's, and so on) runs into a loop; kNowhere when none does. Each
// TAP is walked up from once: a walk stops at a TAP an earlier walk has
// settled, so the whole check is linear in the TAPs however deep they nest.
std::size_t FirstTapBehindItself(const BoardSpec &spec) {
  const std::size_t tapCount = spec.taps.size();
  std::vector<std::size_t> parent(tapCount, kNowhere);
  for (const SubpathSpec &subpath : spec.subpaths)
    for (std::size_t member : subpath.members)
      parent[member] = subpath.router;
  enum Mark : std::uint8_t { Unseen, OnThisWalk, Settled };
  std::vector<std::uint8_t> mark(tapCount, Unseen);
  std::vector<std::size_t> walk;
  for (std::size_t tap = 0; tap < tapCount; ++tap) {
    walk.clear();
    std::size_t up = tap;
    while (up != kNowhere && mark[up] == Unseen) {
      mark[up] = OnThisWalk;
      walk.push_back(up);
      up = parent[up];
    }
    // Every TAP numbered before `tap` was settled clear of loops, so a walk
    // that meets its own TAPs again is the first to find one, and `tap` the
    // lowest-numbered TAP that runs into it.
    if (up != kNowhere && mark[up] == OnThisWalk) return tap;
    for (std::size_t walked : walk)
      mark[walked] = Settled;
  }
  return kNowhere;
}

// A router's subpaths in chain order: by the address of their port register
// (those without one last), in the order the board lists them within one
// address.
void SortIntoChainOrder(std::vector<std::size_t> &subpaths, const detail::RouterModel &router) {
  std::vector<std::pair<unsigned, std::size_t>> keyed;
  keyed.reserve(subpaths.size());
  for (std::size_t subpath : subpaths)
    keyed.emplace_back(router.chainOrder(subpath), subpath);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    subpaths[i] = keyed[i].second;
}

} // namespace

Simulator::Impl::Impl(BoardSpec boardSpec, Clock boardClock)
    : spec(std::move(boardSpec)),
      readyClock(boardClock ? std::move(boardClock) : Clock(SteadyClockNow)) {
  check();
  buildModels();
  assignRanks();
  chain.reserve(taps.size());
  activeDr.reserve(taps.size());
  linkedOrder.reserve(spec.subpaths.size());
  // Each TAP and each subpath is placed once at most.
  placeStack_.reserve(taps.size() + spec.subpaths.size());
  relink();
  // At power-up every TAP of the board is in Test-Logic-Reset.
  for (detail::TapModel &tap : taps)
    tap.reset();
  refreshActive();
}

void Simulator::Impl::check() const {
  const std::size_t tapCount = spec.taps.size();
  // Where each TAP sits: nowhere yet, the primary chain, or a subpath (its
  // index). The words for a place are made only for a refusal.
  constexpr std::size_t kPrimaryChain = kNowhere - 1;
  const auto placeText = [&](std::size_t place) {
    return place == kPrimaryChain ? std::string("the primary chain")
                                  : "subpath '" + spec.subpaths[place].name + "'";
  };
  std::vector<std::size_t> placedAt(tapCount, kNowhere);
  auto placeOnce = [&](std::size_t tap, std::size_t place) {
    if (tap >= tapCount)
      Refuse(placeText(place) + " lists TAP " + std::to_string(tap) + ", but the board has " +
             std::to_string(tapCount) + " TAPs");
    if (placedAt[tap] != kNowhere)
      Refuse(TapLabel(spec, tap) + " is placed twice: on " + placeText(placedAt[tap]) + " and on " +
             placeText(place));
    placedAt[tap] = place;
  };
  for (std::size_t tap : spec.primaryChain)
    placeOnce(tap, kPrimaryChain);
  for (std::size_t index = 0; index < spec.subpaths.size(); ++index) {
    const SubpathSpec &subpath = spec.subpaths[index];
    if (subpath.router >= tapCount)
      Refuse(placeText(index) + " names router TAP " + std::to_string(subpath.router) +
             ", but the board has " + std::to_string(tapCount) + " TAPs");
    for (std::size_t member : subpath.members)
      placeOnce(member, index);
  }
  if (spec.pathValues == PathValues::OneBitPerSubpath) {
    if (spec.subpaths.size() > kMostOneBitSubpaths)
      Refuse("with one path bit per subpath a board has at most " +
             std::to_string(kMostOneBitSubpaths) + " subpaths, but this one has " +
             std::to_string(spec.subpaths.size()));
    if (!spec.paths.empty())
      Refuse("path '" + spec.paths.front().name +
             "' is declared, but the board's path values are one bit per subpath");
  }
  for (const PathSpec &path : spec.paths)
    for (std::size_t subpath : path.subpaths)
      if (subpath >= spec.subpaths.size())
        Refuse("path '" + path.name + "' lists subpath " + std::to_string(subpath) +
               ", but the board has " + std::to_string(spec.subpaths.size()) + " subpaths");
  for (std::size_t tap = 0; tap < tapCount; ++tap)
    if (spec.taps[tap].irLength > detail::kMaxIrLength)
      Refuse(TapLabel(spec, tap) + " has an instruction register of " +
             std::to_string(spec.taps[tap].irLength) + " bits; at most " +
             std::to_string(detail::kMaxIrLength) + " are modelled");

  if (const std::size_t tap = FirstTapBehindItself(spec); tap != kNowhere)
    Refuse("router " + TapLabel(spec, tap) + " sits behind one of its own subpaths");
}

void Simulator::Impl::buildModels() {
  taps.reserve(spec.taps.size());
  tapOfDevice_.reserve(spec.taps.size());
  for (std::size_t tap = 0; tap < spec.taps.size(); ++tap)
    tapOfDevice_.emplace(spec.taps[tap].deviceIndex, tap);
  for (const TapSpec &tap : spec.taps)
    taps.emplace_back(tap, detail::FindRouterFamily(tap.family), readyClock);
  placedBy.assign(taps.size(), kNowhere);
  routerSubpaths.assign(taps.size(), {});
  inChain.assign(taps.size(), 0);
  links.linked.assign(spec.subpaths.size(), 0);
  for (std::size_t index = 0; index < spec.subpaths.size(); ++index) {
    const SubpathSpec &subpath = spec.subpaths[index];
    for (std::size_t member : subpath.members)
      placedBy[member] = index;
    // Behind a plain device a subpath is never linked.
    if (detail::RouterModel *router = taps[subpath.router].router()) {
      router->addSubpath(index, subpath);
      routerSubpaths[subpath.router].push_back(index);
    }
  }
  for (std::size_t tap = 0; tap < taps.size(); ++tap) {
    detail::RouterModel *router = taps[tap].router();
    if (router == nullptr) continue;
    router->finishLayout(spec.taps[tap].controlPowerUp);
    std::vector<std::size_t> &order = routerSubpaths[tap];
    SortIntoChainOrder(order, *router);
  }
}

// --- linking: in chain_links.cpp -------------------------------------------

std::size_t Simulator::Impl::tapOfDevice(std::uint32_t deviceIndex) const {
  const auto found = tapOfDevice_.find(deviceIndex);
  return found != tapOfDevice_.end() ? found->second : kNowhere;
}

void Simulator::Impl::refreshActive() {
  activeDr.clear();
  irTotal = 0;
  for (std::size_t tap : chain) {
    irTotal += taps[tap].irLength();
    if (taps[tap].selected() != detail::DataRegister::Bypass) activeDr.push_back(tap);
  }
}

void Simulator::Impl::setLinked(std::size_t subpath, bool linked) {
  if (subpath >= spec.subpaths.size())
    throw std::out_of_range("subpath " + std::to_string(subpath) + " is not on the board");
  detail::RouterModel *router = taps[spec.subpaths[subpath].router].router();
  if (router == nullptr) return; // behind a plain device: never linked
  router->setLinked(subpath, linked, links);
  applyLinkChanges();
}

// --- clocking ---------------------------------------------------------------

bool Simulator::Impl::irQuiet(std::size_t tap) const {
  const detail::TapModel &model = taps[tap];
  return model.instruction() == model.irOnes() && model.shiftRegister(true) == model.irOnes();
}

void Simulator::Impl::rebuildIrBusy() {
  irBusy_.clear();
  for (std::size_t tap : chain)
    if (!irQuiet(tap)) irBusy_.push_back(tap);
  irBusyValid_ = true;
}

// Where `tap` stands in activeDr after its instruction may have changed.
void Simulator::Impl::noteSelection(std::size_t tap) {
  const auto before = [&](std::size_t a, std::size_t b) { return rankOf(a) < rankOf(b); };
  const auto at = std::lower_bound(activeDr.begin(), activeDr.end(), tap, before);
  const bool listed = at != activeDr.end() && *at == tap;
  const bool active = taps[tap].selected() != detail::DataRegister::Bypass;
  if (active && !listed) activeDr.insert(at, tap);
  if (!active && listed) activeDr.erase(at);
}

// The Update-IR of a whole instruction scan shifted lazily: the quiet TAPs
// keep BYPASS, so only the busy ones and the target are updated.
void Simulator::Impl::updateIrLazily() {
  const auto before = [&](std::size_t a, std::size_t b) { return rankOf(a) < rankOf(b); };
  const std::size_t target = lazyIrTarget_;
  const auto at = std::lower_bound(irBusy_.begin(), irBusy_.end(), target, before);
  if (at == irBusy_.end() || *at != target) irBusy_.insert(at, target);
  for (std::size_t tap : irBusy_) {
    taps[tap].updateIr(reporter);
    noteSelection(tap);
  }
  irBusy_.erase(
      std::remove_if(irBusy_.begin(), irBusy_.end(), [&](std::size_t tap) { return irQuiet(tap); }),
      irBusy_.end());
}

void Simulator::Impl::captureAll(bool ir) {
  if (ir && lazyIrCapture_) {
    for (std::size_t tap : irBusy_)
      taps[tap].captureIr();
    taps[lazyIrTarget_].captureIr();
  } else if (ir) {
    for (std::size_t tap : chain)
      taps[tap].captureIr();
    irBusyValid_ = false; // every quiet TAP now holds the capture
  } else if (bypassDirty) {
    for (std::size_t tap : chain)
      taps[tap].captureDr(links);
    bypassDirty = false;
  } else {
    for (std::size_t tap : activeDr)
      taps[tap].captureDr(links);
  }
}

void Simulator::Impl::updateAll(bool ir) {
  if (ir && lazyIrUpdate_ && irBusyValid_) {
    lazyIrUpdate_ = false;
    updateIrLazily();
    return;
  }
  if (ir) {
    lazyIrUpdate_ = false;
    for (std::size_t tap : chain)
      taps[tap].updateIr(reporter);
    refreshActive();
    irBusyValid_ = false;
    return;
  }
  for (std::size_t tap : activeDr)
    taps[tap].updateDr(links, reporter);
  // The chain changes at the Update-DR that set or cleared a select bit.
  if (!links.touched.empty()) applyLinkChanges();
}

void Simulator::Impl::resetAll() {
  for (std::size_t tap : chain)
    taps[tap].reset();
  refreshActive();
  irBusyValid_ = false;
  lazyIrUpdate_ = false;
}

// The chain as the segments of a data shift: each TAP out of BYPASS on
// its own, and each run of BYPASS TAPs as a ring whose bit at `head` is the
// one at the run's TDO end.
void Simulator::Impl::enterDelayLines() {
  segments_.clear();
  delayBits_.clear();
  delayTaps_.clear();
  for (std::size_t tap : chain) {
    if (taps[tap].shiftLength(false) != detail::kBypassLength) {
      ShiftSegment own;
      own.tap = tap;
      segments_.push_back(own);
      continue;
    }
    if (segments_.empty() || segments_.back().tap != kNowhere) {
      ShiftSegment run;
      run.first = delayTaps_.size();
      segments_.push_back(run);
    }
    delayTaps_.push_back(tap);
    ++segments_.back().length;
  }
  delayBits_.resize(delayTaps_.size());
  for (const ShiftSegment &run : segments_) {
    if (run.tap != kNowhere) continue;
    // Ring position j holds the j-th TAP from the run's TDO end.
    for (std::size_t j = 0; j < run.length; ++j)
      delayBits_[run.first + j] = static_cast<std::uint8_t>(
          taps[delayTaps_[run.first + run.length - 1 - j]].shiftRegister(false) & 1);
  }
  delayLines_ = true;
}

void Simulator::Impl::leaveDelayLines() {
  if (!delayLines_) return;
  for (const ShiftSegment &run : segments_) {
    if (run.tap != kNowhere) continue;
    for (std::size_t j = 0; j < run.length; ++j) {
      const std::size_t at = run.head + j < run.length ? run.head + j : run.head + j - run.length;
      taps[delayTaps_[run.first + run.length - 1 - j]].shiftRegister(false) =
          delayBits_[run.first + at];
    }
  }
  delayLines_ = false;
}

bool Simulator::Impl::shiftDataBit(bool tdi) {
  if (!delayLines_) enterDelayLines();
  std::uint64_t carry = tdi ? 1 : 0;
  for (ShiftSegment &segment : segments_) {
    if (segment.tap != kNowhere) {
      detail::TapModel &model = taps[segment.tap];
      std::uint64_t &reg = model.shiftRegister(false);
      const std::uint64_t out = reg & 1;
      reg = (reg >> 1) | (carry << (model.shiftLength(false) - 1));
      carry = out;
      continue;
    }
    std::uint8_t &bit = delayBits_[segment.first + segment.head];
    const std::uint64_t out = bit;
    bit = static_cast<std::uint8_t>(carry);
    segment.head = segment.head + 1 == segment.length ? 0 : segment.head + 1;
    carry = out;
  }
  return carry != 0;
}

bool Simulator::Impl::shiftOneBit(bool ir, bool tdi) {
  if (!ir) {
    bypassDirty = true;
    return shiftDataBit(tdi);
  }
  irBusyValid_ = false; // any instruction register may now hold anything
  lazyIrUpdate_ = false;
  std::uint64_t carry = tdi ? 1 : 0;
  for (std::size_t tap : chain) {
    detail::TapModel &model = taps[tap];
    std::uint64_t &reg = model.shiftRegister(ir);
    const std::uint64_t out = reg & 1;
    reg = (reg >> 1) | (carry << (model.shiftLength(ir) - 1));
    carry = out;
  }
  return carry != 0;
}

bool Simulator::Impl::tdo() const {
  if (!detail::IsShiftState(state) || chain.empty()) return false;
  if (delayLines_ && segments_.back().tap == kNowhere) {
    const ShiftSegment &last = segments_.back();
    return delayBits_[last.first + last.head] != 0;
  }
  return (taps[chain.back()].shiftRegister(state == TapState::ShiftIr) & 1) != 0;
}

void Simulator::Impl::idleClocks(std::uint64_t count) {
  if (pinSink != nullptr && count > 0) pinSink->onIdleClocks(state, count);
}

bool Simulator::Impl::clock(bool tms, bool tdi) {
  bool tdo = false;
  const TapState during = state;
  switch (state) {
  case TapState::CaptureDr:
    captureAll(false);
    break;
  case TapState::CaptureIr:
    captureAll(true);
    break;
  case TapState::ShiftDr:
    tdo = shiftOneBit(false, tdi);
    break;
  case TapState::ShiftIr:
    tdo = shiftOneBit(true, tdi);
    break;
  default:
    break;
  }
  if (pinSink != nullptr) pinSink->onClock(during, tms, tdi, tdo);
  state = NextTapState(state, tms);
  if (state != TapState::ShiftDr) leaveDelayLines();
  switch (state) {
  case TapState::UpdateDr:
    updateAll(false);
    break;
  case TapState::UpdateIr:
    updateAll(true);
    break;
  case TapState::TestLogicReset:
    resetAll();
    break;
  default:
    break;
  }
  return tdo;
}

// --- whole scans ------------------------------------------------------------

std::size_t Simulator::Impl::scanLength(const ChainScan &scan) const {
  const std::size_t padding =
      scan.ir ? irTotal - taps[scan.target].irLength() : (chain.size() - 1) * detail::kBypassLength;
  return padding + scan.bitCount;
}

void Simulator::Impl::scanFromCapture(const ChainScan &scan) {
  const bool toExit1 = scanLength(scan) == 0;
  const bool whole = !scan.pinByPin && pinSink == nullptr;
  // An instruction scan shifted whole, with every register the length of
  // its part and no one reading TDO bit by bit, touches the busy TAPs only.
  lazyIrCapture_ =
      scan.ir && !toExit1 && whole && scan.tdoLog == nullptr && !bypassDirty && layoutMatches(scan);
  if (lazyIrCapture_) {
    if (!irBusyValid_) rebuildIrBusy();
    lazyIrTarget_ = scan.target;
  }
  clock(toExit1, false); // Capture: every TAP loads its register
  if (toExit1) return;
  // A pin sink sees every cycle, so the scan goes through clock() bit by
  // bit; the tests hold the two ways to the same result.
  if (scan.pinByPin || pinSink != nullptr) return shiftPinByPin(scan);
  if (layoutMatches(scan))
    shiftInPlace(scan);
  else
    shiftThroughBuffer(scan);
  state = NextTapState(state, true); // the last bit goes with TMS 1
}

// Every TAP's register as long as the part of the stream meant for it: then
// each TAP gives out exactly what it holds and keeps exactly its part.
bool Simulator::Impl::layoutMatches(const ChainScan &scan) const {
  if (taps[scan.target].shiftLength(scan.ir) != scan.bitCount) return false;
  if (scan.ir) return true; // the padding is each TAP's own length
  for (std::size_t tap : activeDr)
    if (tap != scan.target && taps[tap].drLength() != detail::kBypassLength) return false;
  return true;
}

void Simulator::Impl::shiftInPlace(const ChainScan &scan) {
  if (scan.tdoLog != nullptr) {
    // What TDO gives is the registers as they are, the TAP nearest TDO first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const detail::TapModel &model = taps[*it];
      const std::uint64_t reg = model.shiftRegister(scan.ir);
      for (unsigned bit = 0; bit < model.shiftLength(scan.ir); ++bit)
        scan.tdoLog->push_back(static_cast<std::uint8_t>((reg >> bit) & 1));
    }
  }
  detail::TapModel &target = taps[scan.target];
  std::uint64_t &targetReg = target.shiftRegister(scan.ir);
  StoreCapture(targetReg, scan.bitCount, scan.capture);
  const std::uint64_t bits = ScanValue(scan.bits, scan.bitCount);
  if (scan.ir && lazyIrCapture_) {
    // The quiet TAPs hold all ones already, their padding.
    for (std::size_t tap : irBusy_)
      taps[tap].shiftRegister(true) = taps[tap].irOnes();
    lazyIrCapture_ = false;
    lazyIrUpdate_ = true;
  } else if (scan.ir) {
    for (std::size_t tap : chain)
      taps[tap].shiftRegister(true) = taps[tap].irOnes();
  } else {
    // BYPASS TAPs hold the 0 they captured, which is their padding bit too.
    for (std::size_t tap : activeDr)
      taps[tap].shiftRegister(false) = 0;
  }
  targetReg = bits;
  if (!scan.ir && target.selected() == detail::DataRegister::Bypass && bits != 0)
    bypassDirty = true;
}

// The stream shifted in, first bit first: the part for the TAP nearest TDO
// comes first. Answers where the target's part begins.
std::size_t Simulator::Impl::appendStream(const ChainScan &scan, BitBuffer &stream) const {
  const std::size_t start = stream.size();
  std::size_t targetAt = 0;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::size_t tap = *it;
    if (tap == scan.target) {
      targetAt = stream.size() - start;
      if (scan.bits == nullptr)
        stream.appendOnes(scan.bitCount);
      else
        stream.appendScanBits(scan.bits, scan.bitCount);
    } else if (scan.ir) {
      stream.appendOnes(taps[tap].irLength());
    } else {
      stream.append(0, detail::kBypassLength);
    }
  }
  return targetAt;
}

// The chain's registers, TDO end first, followed by the stream: after N
// shifts TDO has given the first N bits and the registers hold the next ones.
void Simulator::Impl::shiftThroughBuffer(const ChainScan &scan) {
  if (!scan.ir) bypassDirty = true;
  BitBuffer &bits = shiftBuffer_;
  bits.clear();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const detail::TapModel &model = taps[*it];
    bits.append(model.shiftRegister(scan.ir), model.shiftLength(scan.ir));
  }
  const std::size_t registerBits = bits.size();
  const std::size_t targetAt = appendStream(scan, bits);
  const std::size_t shifted = bits.size() - registerBits;
  std::size_t at = shifted;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    detail::TapModel &model = taps[*it];
    const unsigned length = model.shiftLength(scan.ir);
    model.shiftRegister(scan.ir) = bits.read(at, length);
    at += length;
  }
  if (scan.capture != nullptr) bits.copyToScan(targetAt, scan.bitCount, scan.capture);
  if (scan.tdoLog != nullptr)
    for (std::size_t index = 0; index < shifted; ++index)
      scan.tdoLog->push_back(bits.bit(index) ? 1 : 0);
}

void Simulator::Impl::shiftPinByPin(const ChainScan &scan) {
  pinStream_.clear();
  pinOut_.clear();
  const std::size_t targetAt = appendStream(scan, pinStream_);
  const std::size_t shifted = pinStream_.size();
  for (std::size_t index = 0; index < shifted; ++index) {
    const bool tdo = clock(index + 1 == shifted, pinStream_.bit(index));
    pinOut_.append(tdo ? 1 : 0, 1);
    if (scan.tdoLog != nullptr) scan.tdoLog->push_back(tdo ? 1 : 0);
  }
  if (scan.capture != nullptr) pinOut_.copyToScan(targetAt, scan.bitCount, scan.capture);
}

std::string Simulator::Impl::snapshot() const {
  // In the middle of a data shift the BYPASS TAPs' bits are in the delay
  // lines: put back, they read as the registers they are.
  if (delayLines_) const_cast<Impl *>(this)->leaveDelayLines();
  std::string text = "state ";
  text += TapStateName(state);
  text += "\nchain";
  for (std::size_t tap : chain)
    text.append(" ").append(taps[tap].name());
  text += "\nlinked";
  for (std::size_t subpath = 0; subpath < links.linked.size(); ++subpath)
    if (links.linked[subpath] != 0) text.append(" ").append(spec.subpaths[subpath].name);
  for (const detail::TapModel &tap : taps)
    text.append("\n").append(tap.describe(links));
  return text.append("\n");
}

} // namespace sim
