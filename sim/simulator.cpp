// The board at pin level: the public face of the chain.
#include "sim/simulator.hpp"

#include "sim/chain.hpp"
#include "sim/tap_state.hpp"

namespace sim {

namespace {
// Five is the longest way to Test-Logic-Reset with TMS held at 1: from Shift-DR the clocks pass
// Exit1-DR, Update-DR, Select-DR-Scan and Select-IR-Scan, and the fifth arrives.
constexpr int kResetClocks = 5;
}

Simulator::Simulator(BoardSpec spec, Clock clock)
    : impl_(std::make_unique<Impl>(std::move(spec), std::move(clock))) {}
Simulator::~Simulator() = default;

const BoardSpec &Simulator::spec() const { return impl_->spec; }

bool Simulator::clock(bool tms, bool tdi) { return impl_->clock(tms, tdi); }

void Simulator::idle(std::uint64_t count) {
  // Each stepped clock comes off count, so idleClocks takes just the remainder. idle(10) in
  // Test-Logic-Reset steps one clock into Run-Test/Idle and counts the other nine. A shift state
  // is never left with TMS 0, so there the loop steps every clock and idleClocks gets 0.
  for (; count > 0 && !detail::IsIdleLoopState(impl_->state); --count)
    impl_->clock(false, false);
  impl_->idleClocks(count);
}

void Simulator::reset() {
  for (int clock = 0; clock < kResetClocks; ++clock)
    impl_->clock(true, false);
}

TapState Simulator::state() const { return impl_->state; }

bool Simulator::tdo() const { return impl_->tdo(); }

void Simulator::setPinSink(PinSink *sink) { impl_->pinSink = sink; }

// There is no range check: tap must be a valid index into spec().taps. A TAP that no subpath
// placed keeps the entry's default subpath.
ChainTap Simulator::chainTap(std::size_t tap) const {
  ChainTap entry;
  entry.name = impl_->taps[tap].name();
  entry.router = impl_->taps[tap].isRouter();
  if (impl_->placedBy[tap] != kNowhere) entry.subpath = impl_->subpathName(impl_->placedBy[tap]);
  return entry;
}

LinkedSubpath Simulator::linkedSubpath(std::size_t subpath) const {
  return {impl_->subpathName(subpath), impl_->taps[impl_->spec.subpaths[subpath].router].name()};
}

std::vector<ChainTap> Simulator::chain() const {
  std::vector<ChainTap> taps;
  taps.reserve(impl_->chain.size());
  for (std::size_t tap : impl_->chain)
    taps.push_back(chainTap(tap));
  return taps;
}

std::vector<std::size_t> Simulator::chainTaps() const { return impl_->chain; }

std::vector<LinkedSubpath> Simulator::linked() const {
  std::vector<LinkedSubpath> subpaths;
  subpaths.reserve(impl_->linkedOrder.size());
  for (std::size_t subpath : impl_->linkedOrder)
    subpaths.push_back(linkedSubpath(subpath));
  return subpaths;
}

std::vector<std::size_t> Simulator::linkedSubpaths() const { return impl_->linkedOrder; }

std::vector<std::size_t> Simulator::subpathsSharingPort(std::size_t subpath) const {
  // An index out of range gives an empty list, and so does a subpath whose TAP has no router
  // model.
  if (subpath >= impl_->spec.subpaths.size()) return {};
  const detail::RouterModel *router = impl_->taps[impl_->spec.subpaths[subpath].router].router();
  return router != nullptr ? router->sharingPort(subpath) : std::vector<std::size_t>{};
}

std::optional<std::size_t> Simulator::tapOfDevice(std::uint32_t deviceIndex) const {
  // The chain marks a missing device with kNowhere; it becomes nullopt here so that no caller
  // takes the marker for an index.
  const std::size_t tap = impl_->tapOfDevice(deviceIndex);
  if (tap == kNowhere) return std::nullopt;
  return tap;
}

// The range test comes first, so an index beyond the board answers false instead of reading past
// the flags.
bool Simulator::inChain(std::size_t tap) const {
  return tap < impl_->inChain.size() && impl_->inChain[tap] != 0;
}

std::uint32_t Simulator::irLength(std::size_t tap) const {
  return tap < impl_->taps.size() ? impl_->taps[tap].irLength() : 0;
}

void Simulator::setLinked(std::size_t subpath, bool linked) { impl_->setLinked(subpath, linked); }

// Indexes beyond the board are passed over without a word.
void Simulator::powerUpRouters(const std::vector<std::size_t> &taps) {
  for (std::size_t tap : taps)
    if (tap < impl_->taps.size()) impl_->taps[tap].powerUpRouter();
}

void Simulator::setSink(TraceSink *sink) { impl_->reporter.setSink(sink); }

std::string Simulator::snapshot() const { return impl_->snapshot(); }

} // namespace sim
