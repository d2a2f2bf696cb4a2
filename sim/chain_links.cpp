// The chain as the routers link it: which TAPs stand between TDI and TDO,
// in what order, and where each one stands. A path selection links or
// unlinks a few subpaths of a board that may have a hundred thousand TAPs,
// so the chain is not rebuilt: every TAP and subpath has a fixed rank, the
// place it would take with every subpath linked, and a subpath's run is
// inserted into or erased from the chain as one range of ranks.
#include "sim/chain.hpp"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// The first element of `sorted` (ordered by `rank`) whose rank is at
// least `from`.
template <typename Rank>
std::vector<std::size_t>::iterator FirstFrom(std::vector<std::size_t> &sorted, std::size_t from,
                                             Rank rank) {
  return std::partition_point(sorted.begin(), sorted.end(),
                              [&](std::size_t index) { return rank(index) < from; });
}

// The elements of `sorted` whose rank is in [from, to), as a range of it.
template <typename Rank>
std::pair<std::vector<std::size_t>::iterator, std::vector<std::size_t>::iterator>
RankRange(std::vector<std::size_t> &sorted, std::size_t from, std::size_t to, Rank rank) {
  const auto first = FirstFrom(sorted, from, rank);
  return {first, std::partition_point(first, sorted.end(),
                                      [&](std::size_t index) { return rank(index) < to; })};
}

template <typename Rank>
void EraseRanks(std::vector<std::size_t> &sorted, std::size_t from, std::size_t to, Rank rank) {
  const auto [first, last] = RankRange(sorted, from, to, rank);
  sorted.erase(first, last);
}

} // namespace

// Depth first over every subpath a router has, linked or not, in the order
// place() walks the linked ones.
void Simulator::Impl::assignRanks() {
  tapRank_.assign(taps.size(), kNowhere);
  subpathRank_.assign(spec.subpaths.size(), kNowhere);
  subpathRankEnd_.assign(spec.subpaths.size(), kNowhere);
  std::size_t next = 0;
  // A subpath's end is known once everything pushed after it is ranked:
  // its closing entry sits beneath its members on the stack.
  struct Ranking {
    Placing node;
    bool closing = false;
  };
  std::vector<Ranking> stack;
  for (auto it = spec.primaryChain.rbegin(); it != spec.primaryChain.rend(); ++it)
    stack.push_back({{*it, false}, false});
  while (!stack.empty()) {
    const Ranking top = stack.back();
    stack.pop_back();
    if (top.closing) {
      subpathRankEnd_[top.node.index] = next;
      continue;
    }
    if (top.node.subpath) {
      subpathRank_[top.node.index] = next++;
      stack.push_back({top.node, true});
      const std::vector<std::size_t> &members = spec.subpaths[top.node.index].members;
      for (auto it = members.rbegin(); it != members.rend(); ++it)
        stack.push_back({{*it, false}, false});
      continue;
    }
    tapRank_[top.node.index] = next++;
    const std::vector<std::size_t> &subpaths = routerSubpaths[top.node.index];
    for (auto it = subpaths.rbegin(); it != subpaths.rend(); ++it)
      stack.push_back({{*it, true}, false});
  }
  tapsBefore_.assign(next);
  irBitsBefore_.assign(next);
  inLinkedOrder_.assign(spec.subpaths.size(), 0);
  tapMoveNoted_.assign(taps.size(), 0);
  subpathMoveNoted_.assign(spec.subpaths.size(), 0);
  shownInChain_.assign(taps.size(), 0);
  shownLinked_.assign(spec.subpaths.size(), 0);
}

// The walk keeps its own stack, so that routers nested thousands deep need
// no more of the thread's stack than a flat chain.
void Simulator::Impl::place(Placing start, std::vector<std::size_t> &placedTaps,
                            std::vector<std::size_t> &placedSubpaths) {
  placeStack_.clear();
  placeStack_.push_back(start);
  while (!placeStack_.empty()) {
    const Placing next = placeStack_.back();
    placeStack_.pop_back();
    if (next.subpath) {
      placedSubpaths.push_back(next.index);
      const std::vector<std::size_t> &members = spec.subpaths[next.index].members;
      for (auto it = members.rbegin(); it != members.rend(); ++it)
        placeStack_.push_back({*it, false});
      continue;
    }
    placedTaps.push_back(next.index);
    const std::vector<std::size_t> &subpaths = routerSubpaths[next.index];
    for (auto it = subpaths.rbegin(); it != subpaths.rend(); ++it)
      if (links.linked[*it] != 0) placeStack_.push_back({*it, true});
  }
}

// A TAP that joins the chain selects BYPASS.
void Simulator::Impl::joinChain(std::size_t tap) {
  taps[tap].joinWithBypass();
  inChain[tap] = 1;
  tapsBefore_.add(rankOf(tap), 1);
  irBitsBefore_.add(rankOf(tap), taps[tap].irLength());
  irTotal += taps[tap].irLength();
  noteMoved(movedTaps_, tapMoveNoted_, tap);
}

void Simulator::Impl::leaveChain(std::size_t tap) {
  inChain[tap] = 0;
  tapsBefore_.add(rankOf(tap), -1);
  irBitsBefore_.add(rankOf(tap), -static_cast<std::int64_t>(taps[tap].irLength()));
  irTotal -= taps[tap].irLength();
  noteMoved(movedTaps_, tapMoveNoted_, tap);
}

// At power-up, before any TAP stands in the chain.
void Simulator::Impl::relink() {
  for (std::size_t tap : spec.primaryChain)
    place({tap, false}, chain, linkedOrder);
  for (std::size_t tap : chain)
    joinChain(tap);
  for (std::size_t subpath : linkedOrder) {
    inLinkedOrder_[subpath] = 1;
    noteMoved(movedSubpaths_, subpathMoveNoted_, subpath);
  }
  links.touched.clear();
  refreshActive();
  irBusyValid_ = false;
  lazyIrUpdate_ = false;
}

// A subpath whose router stands in the chain joins it with its members and
// whatever they link, as one run at its rank.
void Simulator::Impl::linkRun(std::size_t subpath) {
  joiningTaps_.clear();
  joiningSubpaths_.clear();
  place({subpath, true}, joiningTaps_, joiningSubpaths_);
  const auto tapRank = [&](std::size_t tap) { return rankOf(tap); };
  const auto subpathRank = [&](std::size_t index) { return subpathRank_[index]; };
  chain.insert(FirstFrom(chain, subpathRank_[subpath], tapRank), joiningTaps_.begin(),
               joiningTaps_.end());
  linkedOrder.insert(FirstFrom(linkedOrder, subpathRank_[subpath], subpathRank),
                     joiningSubpaths_.begin(), joiningSubpaths_.end());
  for (std::size_t tap : joiningTaps_) {
    joinChain(tap);
    // Joining selects BYPASS; the instruction shift register keeps its bits.
    if (irBusyValid_ && !irQuiet(tap))
      irBusy_.insert(FirstFrom(irBusy_, rankOf(tap), tapRank), tap);
  }
  for (std::size_t index : joiningSubpaths_) {
    inLinkedOrder_[index] = 1;
    noteMoved(movedSubpaths_, subpathMoveNoted_, index);
  }
}

// The subpath's run leaves the chain whole: everything of its range of ranks.
void Simulator::Impl::unlinkRun(std::size_t subpath) {
  const std::size_t from = subpathRank_[subpath];
  const std::size_t to = subpathRankEnd_[subpath];
  const auto tapRank = [&](std::size_t tap) { return rankOf(tap); };
  const auto subpathRank = [&](std::size_t index) { return subpathRank_[index]; };
  const auto [firstTap, lastTap] = RankRange(chain, from, to, tapRank);
  for (auto it = firstTap; it != lastTap; ++it)
    leaveChain(*it);
  chain.erase(firstTap, lastTap);
  const auto [firstSubpath, lastSubpath] = RankRange(linkedOrder, from, to, subpathRank);
  for (auto it = firstSubpath; it != lastSubpath; ++it) {
    inLinkedOrder_[*it] = 0;
    noteMoved(movedSubpaths_, subpathMoveNoted_, *it);
  }
  linkedOrder.erase(firstSubpath, lastSubpath);
  EraseRanks(activeDr, from, to, tapRank);
  if (irBusyValid_) EraseRanks(irBusy_, from, to, tapRank);
}

// Each subpath written since the chain was last brought up to date stands
// in it exactly when it is linked and its router stands in it. Taken one by
// one in any order this comes out the same: a run that joins takes along
// what its members link, and one that leaves takes all of it away.
void Simulator::Impl::applyLinkChanges() {
  for (std::size_t subpath : links.touched) {
    if (subpathRank_[subpath] == kNowhere) continue; // behind a plain device
    const bool wanted = links.linked[subpath] != 0 && inChain[spec.subpaths[subpath].router] != 0;
    const bool standing = inLinkedOrder_[subpath] != 0;
    if (wanted && !standing) linkRun(subpath);
    if (!wanted && standing) unlinkRun(subpath);
  }
  links.touched.clear();
  lazyIrUpdate_ = false;
}

std::size_t Simulator::Impl::chainPosition(std::size_t tap) const {
  return static_cast<std::size_t>(tapsBefore_.before(rankOf(tap)));
}

std::size_t Simulator::Impl::irBefore(std::size_t tap) const {
  return static_cast<std::size_t>(irBitsBefore_.before(rankOf(tap)));
}

void Simulator::Impl::noteMoved(std::vector<std::size_t> &moved, std::vector<std::uint8_t> &noted,
                                std::size_t index) {
  if (noted[index] != 0) return;
  noted[index] = 1;
  moved.push_back(index);
}

Simulator::Impl::ChainChanges Simulator::Impl::takeChainChanges() {
  ChainChanges changes;
  const auto tapRank = [&](std::size_t a, std::size_t b) { return rankOf(a) < rankOf(b); };
  const auto subpathRank = [&](std::size_t a, std::size_t b) {
    return subpathRank_[a] < subpathRank_[b];
  };
  std::sort(movedTaps_.begin(), movedTaps_.end(), tapRank);
  std::sort(movedSubpaths_.begin(), movedSubpaths_.end(), subpathRank);
  for (std::size_t tap : movedTaps_) {
    tapMoveNoted_[tap] = 0;
    if (shownInChain_[tap] == inChain[tap]) continue;
    (inChain[tap] != 0 ? changes.joined : changes.left).push_back(tap);
    shownInChain_[tap] = inChain[tap];
  }
  for (std::size_t subpath : movedSubpaths_) {
    subpathMoveNoted_[subpath] = 0;
    if (shownLinked_[subpath] == inLinkedOrder_[subpath]) continue;
    (inLinkedOrder_[subpath] != 0 ? changes.linkedNow : changes.linkedNoLonger).push_back(subpath);
    shownLinked_[subpath] = inLinkedOrder_[subpath];
  }
  movedTaps_.clear();
  movedSubpaths_.clear();
  return changes;
}

} // namespace sim
