#include "tool/vcd_size.hpp"

#include <algorithm>
#include <exception>

namespace tool {
namespace {

// The five TMS=1 clocks the VCD starts with.
constexpr std::uint64_t kResetClocks = 5;
// The declarations before the first clock.
constexpr std::uint64_t kHeaderBytes = 400;
// Every clock: "#T\n0!\n#T+1\n1!\n", two times of `digits` digits.
constexpr std::uint64_t kClockBytesBesideTimes = 8;
// A clock of a scan or move also changes TMS, TDI, TDO or the state string
// now and then: about this many bytes a clock on the example boards.
constexpr std::uint64_t kActiveClockExtraBytes = 6;
constexpr std::uint64_t kDecimalBase = 10;

std::uint64_t Digits(std::uint64_t value) {
  std::uint64_t digits = 1;
  for (; value >= kDecimalBase; value /= kDecimalBase)
    ++digits;
  return digits;
}

// Counts the clocks of the pass's events as the VCD will hold them.
class ClockCounter final : public SessionObserver {
public:
  explicit ClockCounter(std::optional<std::uint64_t> idleMax) : idleMax_(idleMax) {}

  void stepBegun(const StepView &) override {}
  void stepEnded(const StepView &, const StepResult &) override {}
  void event(const sim::TraceEvent &event, std::uint64_t repeat) override {
    if (event.kind == sim::EventKind::IdleDelay) {
      idle_ += idleMax_ ? std::min<std::uint64_t>(event.tck, *idleMax_) : event.tck;
      return;
    }
    active_ += event.tck * repeat;
  }

  VcdSize size() const {
    VcdSize size;
    size.clocks = kResetClocks + active_ + idle_;
    // Times run to twice the clocks: a clock is two time steps.
    const std::uint64_t perClock = 2 * Digits(2 * size.clocks) + kClockBytesBesideTimes;
    size.bytes =
        kHeaderBytes + size.clocks * perClock + (kResetClocks + active_) * kActiveClockExtraBytes;
    return size;
  }

private:
  std::optional<std::uint64_t> idleMax_;
  std::uint64_t active_ = 0;
  std::uint64_t idle_ = 0;
};

} // namespace

std::optional<VcdSize> EstimateVcdSize(const board::BoardFile &board,
                                       const ComponentLibrary &library,
                                       const SessionOptions &options, StepSource &steps,
                                       std::optional<std::uint64_t> idleMax) {
  ClockCounter counter(idleMax);
  std::optional<VcdSize> size;
  steps.restart();
  try {
    Session pass(board, library, options);
    pass.watch(counter);
    while (const std::optional<board::ScriptStep> step = steps.next())
      pass.run(*step);
    pass.finish();
    size = counter.size();
  } catch (const std::exception &) {
    // The run itself says why.
  }
  steps.restart(); // for the run
  return size;
}

} // namespace tool
