#include "tool/tour.hpp"

#include "tool/describe.hpp"

#include "sim/families.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <set>

namespace tool {
namespace {

constexpr std::size_t kNoHolder = static_cast<std::size_t>(-1);

// Who links whom, indexed once: the subpath that holds each TAP, the
// subpaths of each router in board order, and the [[path]] of each set of
// linked subpaths. Every question of a walk is then a look-up, so a tour
// or a round trip costs what its steps cost.
class Nesting {
public:
  explicit Nesting(const board::BoardFile &board) : board_(board), spec_(board.hardware) {
    const std::size_t taps = spec_.taps.size();
    holder_.assign(taps, kNoHolder);
    subpathsOf_.resize(taps);
    for (std::size_t subpath = 0; subpath < spec_.subpaths.size(); ++subpath) {
      const sim::SubpathSpec &spec = spec_.subpaths[subpath];
      if (spec.router < taps) subpathsOf_[spec.router].push_back(subpath);
      for (std::size_t member : spec.members)
        if (member < taps && holder_[member] == kNoHolder) holder_[member] = subpath;
    }
    for (std::size_t path = 0; path < spec_.paths.size(); ++path) {
      std::vector<std::size_t> subpaths = spec_.paths[path].subpaths;
      std::sort(subpaths.begin(), subpaths.end());
      subpaths.erase(std::unique(subpaths.begin(), subpaths.end()), subpaths.end());
      pathOf_.emplace(std::move(subpaths), path); // the first [[path]] of a set wins
    }
  }

  const board::BoardFile &board() const { return board_; }
  const sim::BoardSpec &spec() const { return spec_; }

  // The subpath that links `tap` into the chain; none on the primary chain.
  std::optional<std::size_t> holder(std::size_t tap) const {
    if (holder_[tap] == kNoHolder) return std::nullopt;
    return holder_[tap];
  }
  const std::vector<std::size_t> &subpathsOf(std::size_t tap) const { return subpathsOf_[tap]; }

  // The subpaths that link `tap` into the chain, outermost first. The
  // loader refuses routers that are their own ancestors; the bound keeps a
  // walk finite all the same.
  std::vector<std::size_t> ancestors(std::size_t tap) const {
    std::vector<std::size_t> chain;
    std::optional<std::size_t> current = holder(tap);
    while (current && chain.size() <= spec_.subpaths.size()) {
      chain.push_back(*current);
      current = holder(spec_.subpaths[*current].router);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
  }

  std::uint64_t pathValue(const std::set<std::size_t> &linked, std::string &name) const {
    if (spec_.pathValues == sim::PathValues::OneBitPerSubpath) {
      name.clear();
      return sim::OneBitPathValue(linked);
    }
    if (pathOf_.empty()) { // a board that declares no path: every value is 0
      name.clear();
      return 0;
    }
    auto found = pathOf_.find(std::vector<std::size_t>(linked.begin(), linked.end()));
    if (found == pathOf_.end()) {
      name.clear();
      return 0;
    }
    const sim::PathSpec &path = spec_.paths[found->second];
    name = path.name;
    return path.value;
  }

private:
  const board::BoardFile &board_;
  const sim::BoardSpec &spec_;
  std::vector<std::size_t> holder_;                  // by TAP
  std::vector<std::vector<std::size_t>> subpathsOf_; // by TAP
  std::map<std::vector<std::size_t>, std::size_t> pathOf_;
};

// Builds the steps of one walk, keeping track of what is linked and of the
// R-variant flag the walk's handle has.
class Walk {
public:
  explicit Walk(const Nesting &nesting) : nesting_(nesting), spec_(nesting.spec()) {}

  std::vector<board::ScriptStep> take() {
    std::vector<board::ScriptStep> steps(std::make_move_iterator(steps_.begin()),
                                         std::make_move_iterator(steps_.end()));
    steps_.clear();
    return steps;
  }
  // The oldest step made and not yet taken; empty when there is none.
  std::optional<board::ScriptStep> pop() {
    if (steps_.empty()) return std::nullopt;
    board::ScriptStep step = std::move(steps_.front());
    steps_.pop_front();
    return step;
  }

  void routerStep(board::StepOp op, std::size_t tap) {
    if (op == board::StepOp::Open)
      rVariantFlag_ = sim::RVariantFlagAfterOpen(spec_.taps[tap].family).value_or(rVariantFlag_);
    board::ScriptStep step;
    step.op = op;
    step.router = spec_.taps[tap].name;
    step.routerIndex = spec_.taps[tap].deviceIndex;
    steps_.push_back(std::move(step));
  }

  void connect(std::size_t subpath) { subpathStep(board::StepOp::Connect, subpath); }

  // Opens the subpath's router once more first where the walk's flag would
  // make it refuse.
  void disconnect(std::size_t subpath) {
    if (refusedByTheFlag(subpath)) routerStep(board::StepOp::Open, spec_.subpaths[subpath].router);
    subpathStep(board::StepOp::Disconnect, subpath);
  }

  void reach(const std::vector<std::size_t> &outer) {
    for (std::size_t subpath : outer) {
      routerStep(board::StepOp::Open, spec_.subpaths[subpath].router);
      connect(subpath);
    }
  }

  void leave(const std::vector<std::size_t> &outer) {
    for (auto it = outer.rbegin(); it != outer.rend(); ++it) {
      disconnect(*it);
      routerStep(board::StepOp::Close, spec_.subpaths[*it].router);
    }
  }

private:
  void subpathStep(board::StepOp op, std::size_t subpath) {
    const sim::SubpathSpec &spec = spec_.subpaths[subpath];
    if (op == board::StepOp::Connect) {
      linked_.insert(subpath);
    } else {
      linked_.erase(subpath);
    }
    board::ScriptStep step;
    step.op = op;
    step.router = spec_.taps[spec.router].name;
    step.routerIndex = spec_.taps[spec.router].deviceIndex;
    step.subpaths = {spec.name};
    step.subpathIds = {spec.itemId};
    step.pathValue = nesting_.pathValue(linked_, step.pathName);
    steps_.push_back(std::move(step));
  }

  // A router whose port rule follows the handle's R-variant flag refuses to
  // unlink a subpath it linked under the flag of its own open once an open
  // of an inner router has changed the flag (a debug port at 16 to 31 of a
  // linkmux_s behind which a linkmux_r sits). Opening it again restores the
  // flag, so the walk leaves no subpath linked.
  bool refusedByTheFlag(std::size_t subpath) const {
    const sim::SubpathSpec &spec = spec_.subpaths[subpath];
    const std::string &family = spec_.taps[spec.router].family;
    const std::optional<bool> own = sim::RVariantFlagAfterOpen(family);
    if (!sim::PortRuleFollowsFlag(family) || !own || *own == rVariantFlag_) return false;
    const std::string type(sim::SubpathTypeKeyword(spec.type).value_or(spec.type));
    return sim::PortRuleRefusal(family, type, spec.address, rVariantFlag_) &&
           !sim::PortRuleRefusal(family, type, spec.address, *own);
  }

  const Nesting &nesting_;
  const sim::BoardSpec &spec_;
  std::set<std::size_t> linked_;
  bool rVariantFlag_ = false;           // the flag the walk's handle has after its steps so far
  std::deque<board::ScriptStep> steps_; // made and not yet taken
};

// The tour goes down the routers once: a router's subpaths are each
// connected alone, and while one is linked the routers behind it are
// toured; then it is disconnected. Routers that lead to no driven router
// are left alone, and one that leads to some has only those subpaths
// connected. The walk keeps its own stack, so the depth of the nesting
// costs no stack of the tool's.
class TourWalk {
public:
  explicit TourWalk(const Nesting &nesting)
      : nesting_(nesting), walk_(nesting), roots_(RoutersInDeviceOrder()) {
    const sim::BoardSpec &spec = nesting.spec();
    leads_.assign(spec.taps.size(), false);
    for (std::size_t tap : DrivenRouters(nesting.board()))
      for (std::size_t at = tap; !leads_[at];) {
        leads_[at] = true;
        const std::optional<std::size_t> holder = nesting.holder(at);
        if (!holder) break;
        at = spec.subpaths[*holder].router;
      }
  }

  // The next step of the tour, made when it is asked for; empty at the end.
  std::optional<board::ScriptStep> next() {
    while (true) {
      if (std::optional<board::ScriptStep> step = walk_.pop()) return step;
      if (!advance()) return std::nullopt;
    }
  }

private:
  struct Frame {
    std::size_t router;
    std::size_t nextSubpath = 0;       // into subpathsOf(router)
    std::optional<std::size_t> linked; // the subpath connected now
    std::vector<std::size_t> inner;    // routers behind it still to tour
  };

  // One move of the walk, making a step or two: into the next router, out
  // of a subpath, on to the next subpath, or the next outermost router to
  // tour. False when the tour is over.
  bool advance() {
    if (stack_.empty()) {
      const std::size_t root = nextRoot();
      if (root == kNoHolder) return false;
      enter(stack_, root);
      return true;
    }
    Frame &frame = stack_.back();
    if (frame.linked && !frame.inner.empty()) {
      const std::size_t inner = frame.inner.back();
      frame.inner.pop_back();
      enter(stack_, inner);
      return true;
    }
    if (frame.linked) {
      walk_.disconnect(*frame.linked);
      frame.linked.reset();
    }
    if (!connectNext(frame)) {
      walk_.routerStep(board::StepOp::Close, frame.router);
      stack_.pop_back();
    }
    return true;
  }

  // The next router, in device order, that leads to a driven one and sits
  // on the primary chain; kNoHolder when none is left.
  std::size_t nextRoot() {
    while (nextRoot_ < roots_.size()) {
      const std::size_t tap = roots_[nextRoot_++];
      if (leads_[tap] && !nesting_.holder(tap)) return tap;
    }
    return kNoHolder;
  }

  void enter(std::vector<Frame> &stack, std::size_t router) {
    walk_.routerStep(board::StepOp::Open, router);
    Frame frame;
    frame.router = router;
    stack.push_back(std::move(frame));
  }

  // Connects the router's next subpath worth touring; false when none is left.
  bool connectNext(Frame &frame) {
    const std::vector<std::size_t> &subpaths = nesting_.subpathsOf(frame.router);
    const bool driven = sim::IsDrivenFamily(nesting_.spec().taps[frame.router].family);
    while (frame.nextSubpath < subpaths.size()) {
      const std::size_t subpath = subpaths[frame.nextSubpath++];
      std::vector<std::size_t> inner = innerRouters(subpath);
      if (!driven && inner.empty()) continue;
      walk_.connect(subpath);
      frame.linked = subpath;
      // Taken from the back: the first in device order comes first.
      std::reverse(inner.begin(), inner.end());
      frame.inner = std::move(inner);
      return true;
    }
    return false;
  }

  // The routers behind a subpath that lead to a driven router, in device order.
  std::vector<std::size_t> innerRouters(std::size_t subpath) const {
    std::vector<std::size_t> routers;
    for (std::size_t member : nesting_.spec().subpaths[subpath].members)
      if (leads_[member] && nesting_.holder(member) == subpath) routers.push_back(member);
    std::stable_sort(routers.begin(), routers.end(), [&](std::size_t a, std::size_t b) {
      return nesting_.spec().taps[a].deviceIndex < nesting_.spec().taps[b].deviceIndex;
    });
    return routers;
  }

  std::vector<std::size_t> RoutersInDeviceOrder() const {
    std::vector<std::size_t> taps(nesting_.spec().taps.size());
    for (std::size_t i = 0; i < taps.size(); ++i)
      taps[i] = i;
    std::stable_sort(taps.begin(), taps.end(), [&](std::size_t a, std::size_t b) {
      return nesting_.spec().taps[a].deviceIndex < nesting_.spec().taps[b].deviceIndex;
    });
    return taps;
  }

  const Nesting &nesting_;
  Walk walk_;
  std::vector<bool> leads_;        // by TAP: a driven router, or one that holds a way to one
  std::vector<std::size_t> roots_; // every TAP in device order
  std::size_t nextRoot_ = 0;
  std::vector<Frame> stack_; // the routers open on the way down, outermost first
};

} // namespace

std::vector<std::size_t> DrivenRouters(const board::BoardFile &board) {
  std::vector<std::size_t> routers;
  for (std::size_t i = 0; i < board.hardware.taps.size(); ++i)
    if (sim::IsDrivenFamily(board.hardware.taps[i].family)) routers.push_back(i);
  std::stable_sort(routers.begin(), routers.end(), [&](std::size_t a, std::size_t b) {
    return board.hardware.taps[a].deviceIndex < board.hardware.taps[b].deviceIndex;
  });
  return routers;
}

struct Tour::Impl {
  explicit Impl(const board::BoardFile &board)
      : nesting(board), walk(std::make_unique<TourWalk>(nesting)) {}
  Nesting nesting;
  std::unique_ptr<TourWalk> walk;
};

Tour::Tour(const board::BoardFile &board) : impl_(std::make_unique<Impl>(board)) {}
Tour::~Tour() = default;

std::optional<board::ScriptStep> Tour::next() { return impl_->walk->next(); }

void Tour::restart() { impl_->walk = std::make_unique<TourWalk>(impl_->nesting); }

std::size_t Tour::count() {
  restart();
  std::size_t steps = 0;
  while (next())
    ++steps;
  restart();
  return steps;
}

struct RoundTrips::Impl {
  explicit Impl(const board::BoardFile &board) : nesting(board) { measureDepths(); }

  // Each TAP's depth from its holder's router's, every TAP walked up once
  // at most: a walk stops at the first TAP whose depth is known.
  void measureDepths() {
    const sim::BoardSpec &spec = nesting.spec();
    depths.assign(spec.taps.size(), kUnknown);
    std::vector<std::size_t> climb;
    for (std::size_t tap = 0; tap < spec.taps.size(); ++tap) {
      std::size_t at = tap;
      bool top = false; // the walk reached the primary chain
      // The loader refuses routers behind their own subpaths; the bound
      // keeps the walk finite all the same.
      while (depths[at] == kUnknown && climb.size() <= spec.taps.size()) {
        climb.push_back(at);
        const std::optional<std::size_t> holder = nesting.holder(at);
        top = !holder;
        if (top) break;
        at = spec.subpaths[*holder].router;
      }
      std::size_t depth = top || depths[at] == kUnknown ? 0 : depths[at] + 1;
      for (auto it = climb.rbegin(); it != climb.rend(); ++it)
        depths[*it] = depth++;
      climb.clear();
    }
  }

  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  Nesting nesting;
  std::vector<std::size_t> depths; // per TAP: the routers it sits behind
};

std::size_t RoundTrips::depth(std::size_t tap) const { return impl_->depths[tap]; }

RoundTrips::RoundTrips(const board::BoardFile &board) : impl_(std::make_unique<Impl>(board)) {}
RoundTrips::~RoundTrips() = default;

std::vector<board::ScriptStep> RoundTrips::subpath(std::size_t subpath) const {
  const Nesting &nesting = impl_->nesting;
  Walk walk(nesting);
  const std::size_t router = nesting.spec().subpaths[subpath].router;
  const std::vector<std::size_t> outer = nesting.ancestors(router);
  walk.reach(outer);
  walk.routerStep(board::StepOp::Open, router);
  walk.connect(subpath);
  walk.disconnect(subpath);
  walk.routerStep(board::StepOp::Close, router);
  walk.leave(outer);
  return walk.take();
}

std::vector<board::ScriptStep> RoundTrips::router(std::size_t tap) const {
  const Nesting &nesting = impl_->nesting;
  Walk walk(nesting);
  const std::vector<std::size_t> outer = nesting.ancestors(tap);
  walk.reach(outer);
  walk.routerStep(board::StepOp::Open, tap);
  walk.routerStep(board::StepOp::Close, tap);
  walk.leave(outer);
  return walk.take();
}

} // namespace tool
