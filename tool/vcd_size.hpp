// How large a run's VCD will be, said before it is written: the run's steps
// are first made on a simulator of their own, with nothing printed, and the
// VCD's size worked out from the test clocks of that pass's idle delays and
// scans.
#pragma once

#include "tool/library.hpp"
#include "tool/session.hpp"
#include "tool/step_source.hpp"

#include "board/board_file.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tool {

struct VcdSize {
  std::uint64_t clocks = 0; // TCK cycles the file will hold
  std::uint64_t bytes = 0;  // about
};

// `idleMax` as VcdWriter takes it. Empty when the pass cannot be made (the
// run itself then says why). Walks the steps and restarts them.
std::optional<VcdSize> EstimateVcdSize(const board::BoardFile &board,
                                       const ComponentLibrary &library,
                                       const SessionOptions &options, StepSource &steps,
                                       std::optional<std::uint64_t> idleMax);

} // namespace tool
