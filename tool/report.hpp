// What `run` prints: the steps, every event under each, and a summary, as
// text for people or as one JSON object a line (docs/tool.md, "The trace").
#pragma once

#include "tool/session.hpp"

#include "board/board_file.hpp"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace tool {

enum class StepsSource { Script, CommandLine, DefaultTour };

// The tries the component's ready poll makes before it first reads the
// clock; after them it goes on in batches until its half second is over,
// so how many tries a longer poll makes depends on the host's speed.
inline constexpr std::uint64_t kPollTriesBeforeClock = 256;

struct RunHeader {
  StepsSource source = StepsSource::Script;
  std::size_t steps = 0;
  SessionOptions options;
};

struct RunSummary {
  int steps = 0;
  int failed = 0;
  int warnings = 0;
  bool allowWarnings = false;
  std::int32_t interfaceStatus = 0; // what RCX_DeleteInterface answered
  int exitCode = 0;
  // Over OpenOCD: the commands sent and the times the run waited for
  // answers (each wait one round trip).
  bool overOpenocd = false;
  std::uint64_t openocdCommands = 0;
  std::uint64_t openocdWaits = 0;
};

class Reporter : public SessionObserver {
public:
  virtual void header(const RunHeader &header) = 0;
  virtual void summary(const RunSummary &summary) = 0;
};

// `color`: highlight warnings and failures with terminal colours.
std::unique_ptr<Reporter> MakeTextReporter(std::ostream &out, const board::BoardFile &board,
                                           bool color);
// A select_path line carries the chain and the linked subpaths as the
// scan service gives them: whole, or for a long chain its length and the
// subpaths linked and unlinked since the last one (SessionOptions).
std::unique_ptr<Reporter> MakeJsonlReporter(std::ostream &out, const board::BoardFile &board);

// "connect r0 a0, a1 (path 'both' = 0x3)", as the text trace names a step.
std::string StepText(const board::ScriptStep &step);
// The board-file error for a step that hit the scan limit, naming the limit.
std::string ScanLimitText(std::uint64_t limit);

} // namespace tool
