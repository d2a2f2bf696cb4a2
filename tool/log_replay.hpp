// Replay of a session log against a library: the recorded export and route
// calls are made again, the library's database and scan-service calls are
// answered from the log, and each is compared with the one recorded at its
// place. The replay stops at the first difference.
#pragma once

#include "tool/library.hpp"
#include "tool/session_log.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace tool {

// What the library's calls are answered once the replay has stopped (a
// difference, or the log's end), so that the call under way ends quickly.
inline constexpr std::int32_t kReplayStoppedStatus = -990;

struct ReplayDifference {
  std::size_t step = 0;            // the host's call, counted from 1
  std::string call;                // "ConnectSubpaths on handle 1"
  std::size_t line = 0;            // the log line of what was expected
  nlohmann::ordered_json expected; // a log event, or a return
  nlohmann::ordered_json got;      // the same fields, as the library made the call
};

struct ReplayOutcome {
  std::size_t steps = 0;        // host calls replayed
  std::size_t hostCalls = 0;    // database and scan-service calls answered from the log
  std::size_t extraPolls = 0;   // repeated scans the library made beyond the recorded ones
  std::size_t skippedPolls = 0; // recorded repeats the library did not make
  std::optional<ReplayDifference> difference;
  bool logEndsInCall = false; // the log stops within a call (the host stopped there)
};

ReplayOutcome ReplayLog(const SessionLog &log, const ComponentLibrary &library);

// One recorded call (or the one a replay saw) in words: "ScanOut DR 24
// bits, mode 1, end Pause-DR, out 0xA00012" or "FindProperty item=1
// key=\"ROUTER.IDLE_DELAY\" property=7 found=1", with " => STATUS" when
// the fields hold a status.
std::string DescribeCall(const nlohmann::ordered_json &fields);

} // namespace tool
