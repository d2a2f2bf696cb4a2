// The steps of a run, handed out one at a time: a list (the board's script
// or the command line's), or the default tour, made as it runs so that its
// steps are never all held at once.
#pragma once

#include "board/board_file.hpp"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tool {

class StepSource {
public:
  virtual ~StepSource() = default;
  // The next step; empty after the last.
  virtual std::optional<board::ScriptStep> next() = 0;
  // From the first step again.
  virtual void restart() = 0;
  // How many steps there are (a walk of them all for the tour); restarts.
  virtual std::size_t count() = 0;
};

class ListedSteps final : public StepSource {
public:
  explicit ListedSteps(std::vector<board::ScriptStep> steps) : steps_(std::move(steps)) {}
  std::optional<board::ScriptStep> next() override {
    if (next_ == steps_.size()) return std::nullopt;
    return steps_[next_++];
  }
  void restart() override { next_ = 0; }
  std::size_t count() override {
    next_ = 0;
    return steps_.size();
  }

private:
  std::vector<board::ScriptStep> steps_;
  std::size_t next_ = 0;
};

} // namespace tool
