// The tool's four commands. Each returns the process's exit code: 0 when
// all went well, 1 when the board or the component reported a problem, 2
// when the command could not do its job at all (usage, the library, an
// unreadable board file for run).
#pragma once

#include "sim/scan_service.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitProblem = 1;
inline constexpr int kExitUnusable = 2;

struct RunOptions {
  std::string board;
  std::string library; // empty: DefaultLibraryPath()
  std::vector<std::string> steps;
  bool jsonl = false;
  bool hold = true;
  bool allowWarnings = false;
  std::uint64_t scanLimit = sim::kDefaultScanLimit;
};

int RunCommand(const RunOptions &options, std::ostream &out, std::ostream &err);
int CheckCommand(const std::string &board, const std::string &library, std::ostream &out,
                 std::ostream &err);
int ExplainCommand(const std::string &code, std::ostream &out, std::ostream &err);
int InfoCommand(const std::string &library, std::ostream &out, std::ostream &err);

// Whether stdout is a terminal, for colours.
bool OutputIsTerminal();

} // namespace tool
