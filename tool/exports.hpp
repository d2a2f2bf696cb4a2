// The run's traffic for tools that know nothing of the component: Serial
// Vector Format for any JTAG player (its header declares the chain to
// OpenOCD, see openocd_config.hpp) and a Value Change Dump for any logic
// viewer. Both come from the run's one simulator: the SVF from the scan
// service's events (with the padding of the chain as it stood at each scan),
// the VCD from every TCK cycle on the pins.
#pragma once

#include "tool/library.hpp"
#include "tool/session.hpp"

#include "board/board_file.hpp"
#include "sim/simulator.hpp"
#include "sim/trace.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// "product 1.2.3.4 (file pyrtessel.dll)", from the library's identity record.
std::string LibraryIdentity(const ComponentLibrary &library);

// Writes the traffic as SVF while the run goes (see docs/tool.md, "Exports: SVF, VCD and serve").
class SvfWriter final : public SessionObserver {
public:
  SvfWriter(std::ostream &out, const board::BoardFile &board, const sim::Simulator &simulator,
            const std::string &libraryIdentity);

  void stepBegun(const StepView &view) override;
  void event(const sim::TraceEvent &event, std::uint64_t repeat) override;
  void stepEnded(const StepView &view, const StepResult &result) override;

private:
  enum class Stable { Reset, Idle, DrPause, IrPause };
  using Words = std::vector<std::uint32_t>;

  void flushPoll();
  void writeScan(const sim::TraceEvent &scan, std::uint64_t repeat, const Words *mask);
  void writeMove(const sim::TraceEvent &move);
  void writeIdleDelay(const sim::TraceEvent &delay);
  void leaveToIdle();
  void setPadding(bool ir, std::uint32_t tdoSide, std::uint32_t tdiSide);
  void setEnd(bool ir, Stable end);
  void moveTo(Stable state);

  std::ostream &out_;
  Stable state_ = Stable::Reset;
  std::optional<Stable> endIr_, endDr_;
  std::optional<std::uint32_t> hir_, tir_, hdr_, tdr_;
  // A scan that repeated unchanged (a poll) waits for the next event: when
  // that is the same scan with another capture, the bits that changed are
  // the awaited ones, and only they are checked.
  std::optional<sim::TraceEvent> poll_;
  std::uint64_t pollRepeat_ = 0;
};

// Writes every TCK cycle as a Value Change Dump (see docs/tool.md, "Exports: SVF, VCD and serve").
// It writes nothing more once a write to `out` failed: a full disk ends
// the file at once, not after every clock of a long idle delay.
class VcdWriter final : public sim::PinSink {
public:
  // `idleMax` (1 or more): every idle stretch longer than this many clocks
  // is cut to it; the state signal says in each how many clocks were cut,
  // and comments in the file say so too.
  VcdWriter(std::ostream &out, const board::BoardFile &board,
            std::optional<std::uint64_t> idleMax = std::nullopt);
  ~VcdWriter() override;

  void onClock(sim::TapState state, bool tms, bool tdi, bool tdo) override;
  void onIdleClocks(sim::TapState state, std::uint64_t count) override;
  // The last falling edge, which ends the last cycle.
  void finish();

private:
  void clock(sim::TapState state, bool tms, bool tdi, bool tdo, std::string_view note);
  void setWire(char id, bool value, bool &current);

  std::ostream &out_;
  std::optional<std::uint64_t> idleMax_;
  std::uint64_t time_ = 0;
  bool tms_ = false, tdi_ = false, tdo_ = false;
  std::optional<sim::TapState> state_;
  std::string shownNote_; // what the state signal shows after the state's name
  std::uint64_t cutStretches_ = 0;
  std::uint64_t cutClocks_ = 0;
  bool finished_ = false;
};

} // namespace tool
