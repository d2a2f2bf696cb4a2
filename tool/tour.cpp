#include "tool/tour.hpp"

#include "tool/describe.hpp"

#include <algorithm>
#include <optional>

namespace tool {
namespace {

// Builds the steps of one walk, keeping track of what is linked.
class Walk {
public:
  explicit Walk(const vboard::BoardFile &board) : board_(board), spec_(board.hardware) {}

  std::vector<vboard::ScriptStep> take() { return std::move(steps_); }

  void routerStep(vboard::StepOp op, std::size_t tap) {
    if (op == vboard::StepOp::Open)
      rVariantFlag_ = RVariantFlagAfterOpen(spec_.taps[tap].family).value_or(rVariantFlag_);
    vboard::ScriptStep step;
    step.op = op;
    step.router = spec_.taps[tap].name;
    step.routerIndex = spec_.taps[tap].deviceIndex;
    steps_.push_back(std::move(step));
  }

  void subpathStep(vboard::StepOp op, std::size_t subpath) {
    const sim::SubpathSpec &spec = spec_.subpaths[subpath];
    if (op == vboard::StepOp::Connect) {
      linked_.insert(subpath);
    } else {
      linked_.erase(subpath);
    }
    vboard::ScriptStep step;
    step.op = op;
    step.router = spec_.taps[spec.router].name;
    step.routerIndex = spec_.taps[spec.router].deviceIndex;
    step.subpaths = {spec.name};
    step.subpathIds = {spec.itemId};
    step.pathValue = PathValueFor(board_, linked_, step.pathName);
    steps_.push_back(std::move(step));
  }

  // The subpaths that link `tap` into the chain, outermost first.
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

  void reach(const std::vector<std::size_t> &outer) {
    for (std::size_t subpath : outer) {
      routerStep(vboard::StepOp::Open, spec_.subpaths[subpath].router);
      subpathStep(vboard::StepOp::Connect, subpath);
    }
  }

  void leave(const std::vector<std::size_t> &outer) {
    for (auto it = outer.rbegin(); it != outer.rend(); ++it) {
      if (refusedByTheFlag(*it)) routerStep(vboard::StepOp::Open, spec_.subpaths[*it].router);
      subpathStep(vboard::StepOp::Disconnect, *it);
      routerStep(vboard::StepOp::Close, spec_.subpaths[*it].router);
    }
  }

  std::vector<std::size_t> subpathsOf(std::size_t tap) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < spec_.subpaths.size(); ++i)
      if (spec_.subpaths[i].router == tap) out.push_back(i);
    return out;
  }

private:
  // A router whose port rule follows the handle's R-variant flag refuses to
  // unlink a subpath it linked under the flag of its own open once an open
  // of an inner router has changed the flag (a debug port at 16 to 31 of a
  // linkmux_s behind which a linkmux_r sits). Opening it again restores the
  // flag, so the walk leaves no subpath linked.
  bool refusedByTheFlag(std::size_t subpath) const {
    const sim::SubpathSpec &spec = spec_.subpaths[subpath];
    const std::string &family = spec_.taps[spec.router].family;
    const std::optional<bool> own = RVariantFlagAfterOpen(family);
    if (!PortRuleFollowsFlag(family) || !own || *own == rVariantFlag_) return false;
    const std::string type = SubpathTypeKeyword(spec.type).value_or(spec.type);
    return PortRuleRefusal(family, type, spec.address, rVariantFlag_) &&
           !PortRuleRefusal(family, type, spec.address, *own);
  }

  std::optional<std::size_t> holder(std::size_t tap) const {
    for (std::size_t i = 0; i < spec_.subpaths.size(); ++i) {
      const auto &members = spec_.subpaths[i].members;
      if (std::find(members.begin(), members.end(), tap) != members.end()) return i;
    }
    return std::nullopt;
  }

  const vboard::BoardFile &board_;
  const sim::BoardSpec &spec_;
  std::set<std::size_t> linked_;
  bool rVariantFlag_ = false; // the flag the walk's handle has after its steps so far
  std::vector<vboard::ScriptStep> steps_;
};

} // namespace

std::uint64_t PathValueFor(const vboard::BoardFile &board, const std::set<std::size_t> &linked,
                           std::string &name) {
  if (board.hardware.pathValues == sim::PathValues::OneBitPerSubpath) {
    name.clear();
    return sim::OneBitPathValue(linked);
  }
  for (const sim::PathSpec &path : board.hardware.paths) {
    std::set<std::size_t> subpaths(path.subpaths.begin(), path.subpaths.end());
    if (subpaths == linked) {
      name = path.name;
      return path.value;
    }
  }
  name.clear();
  return 0;
}

std::vector<std::size_t> DrivenRouters(const vboard::BoardFile &board) {
  std::vector<std::size_t> routers;
  for (std::size_t i = 0; i < board.hardware.taps.size(); ++i)
    if (IsDrivenFamily(board.hardware.taps[i].family)) routers.push_back(i);
  std::stable_sort(routers.begin(), routers.end(), [&](std::size_t a, std::size_t b) {
    return board.hardware.taps[a].deviceIndex < board.hardware.taps[b].deviceIndex;
  });
  return routers;
}

std::vector<vboard::ScriptStep> DefaultTour(const vboard::BoardFile &board) {
  Walk walk(board);
  for (std::size_t router : DrivenRouters(board)) {
    std::vector<std::size_t> outer = walk.ancestors(router);
    walk.reach(outer);
    walk.routerStep(vboard::StepOp::Open, router);
    for (std::size_t subpath : walk.subpathsOf(router)) {
      walk.subpathStep(vboard::StepOp::Connect, subpath);
      walk.subpathStep(vboard::StepOp::Disconnect, subpath);
    }
    walk.routerStep(vboard::StepOp::Close, router);
    walk.leave(outer);
  }
  return walk.take();
}

std::vector<vboard::ScriptStep> SubpathRoundTrip(const vboard::BoardFile &board,
                                                 std::size_t subpath) {
  Walk walk(board);
  std::size_t router = board.hardware.subpaths[subpath].router;
  std::vector<std::size_t> outer = walk.ancestors(router);
  walk.reach(outer);
  walk.routerStep(vboard::StepOp::Open, router);
  walk.subpathStep(vboard::StepOp::Connect, subpath);
  walk.subpathStep(vboard::StepOp::Disconnect, subpath);
  walk.routerStep(vboard::StepOp::Close, router);
  walk.leave(outer);
  return walk.take();
}

std::vector<vboard::ScriptStep> RouterRoundTrip(const vboard::BoardFile &board, std::size_t tap) {
  Walk walk(board);
  std::vector<std::size_t> outer = walk.ancestors(tap);
  walk.reach(outer);
  walk.routerStep(vboard::StepOp::Open, tap);
  walk.routerStep(vboard::StepOp::Close, tap);
  walk.leave(outer);
  return walk.take();
}

} // namespace tool
