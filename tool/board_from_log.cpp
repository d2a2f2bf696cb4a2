// `board-from-log LOG [-o FILE]`: the board a session log tells of, as a
// board file. The configuration comes from the database answers; the ports
// behind the subpaths are fitted to the captures by playing the recorded
// scans into the simulator of the rebuilt board and adjusting a port where
// the simulator's capture first differs from the recorded one.
#include "tool/board_from_log.hpp"
#include "board/board_file.hpp"
#include "tool/commands.hpp"
#include "tool/log_board.hpp"
#include "tool/log_player.hpp"
#include "tool/session_log.hpp"

#include <fstream>

namespace tool {
namespace {

using json = nlohmann::ordered_json;

constexpr std::int32_t kPollTimedOut = -275;
// Fitting stops after this many adjustments of the ports.
constexpr int kMaxFittingRounds = 4096;
// A port whose ready clock runs since power-up (linkmux_t) has counted the
// captures before its connect too: its latency may have to grow by more
// than one before the first difference moves.
constexpr std::uint32_t kMaxLatencyStep = 64;

struct Mismatch {
  std::size_t event = 0; // index of the recorded scan whose capture differs
  const LogEvent *call = nullptr;
  std::int32_t callStatus = 0;
};

// Plays the log's calls into the simulator of `board` and finds the first
// recorded capture the simulator does not give.
std::optional<Mismatch> FirstMismatch(const vboard::BoardFile &board, const SessionLog &log) {
  LogPlayer player(board);
  const LogEvent *call = nullptr;
  for (std::size_t i = 0; i < log.events.size(); ++i) {
    const LogEvent &e = log.events[i];
    if (e.kind == EventKind::Call) call = &e;
    std::optional<std::string> captured = player.play(e.kind, e.op, e.fields);
    if (!captured || !e.fields.contains("capture") || !e.fields.at("capture").is_string() ||
        *captured == e.fields.at("capture").get<std::string>())
      continue;
    Mismatch mismatch{i, call, 0};
    for (std::size_t j = i; j < log.events.size(); ++j)
      if (log.events[j].kind == EventKind::Return) {
        mismatch.callStatus = log.events[j].fields.at("status").get<std::int32_t>();
        break;
      }
    return mismatch;
  }
  return std::nullopt;
}

vboard::BoardFile Parse(const LoggedBoard &board, const std::string &source) {
  return vboard::ParseBoardFile(BoardFileText(board, source),
                                "(board rebuilt from " + source + ")");
}

// The subpaths a mismatch may be about: those of the connect under way.
std::vector<LoggedSubpath *> Candidates(LoggedBoard &board, const Mismatch &mismatch) {
  std::vector<LoggedSubpath *> candidates;
  if (mismatch.call == nullptr || mismatch.call->op != "ConnectSubpaths") return candidates;
  const json &ids = mismatch.call->fields.at("subpath_ids");
  if (!ids.is_array()) return candidates;
  for (const json &id : ids)
    for (LoggedSubpath &s : board.subpaths)
      if (s.id == id.get<std::uint32_t>()) candidates.push_back(&s);
  return candidates;
}

struct PortGuess {
  std::uint32_t readyLatency = 0;
  bool neverReady = false;
  bool present = true;
};

// What a port may be instead, in the order tried: one that never readies
// when its connect timed out; one that readies later; one that is absent.
std::vector<PortGuess> PortGuesses(const LoggedSubpath &port, bool timedOut) {
  std::vector<PortGuess> guesses;
  if (timedOut && !port.neverReady) guesses.push_back({port.readyLatency, true, port.present});
  for (std::uint32_t step = 1; step <= kMaxLatencyStep && !port.neverReady; ++step)
    guesses.push_back({port.readyLatency + step, false, port.present});
  if (port.present) guesses.push_back({0, false, false});
  return guesses;
}

// Adjusts the ports until the simulator gives every recorded capture, or
// until no change of a candidate port moves the first difference on.
void FitPorts(LoggedBoard &board, const SessionLog &log) {
  std::optional<Mismatch> mismatch = FirstMismatch(Parse(board, log.name), log);
  for (int round = 0; mismatch && round < kMaxFittingRounds; ++round) {
    bool moved = false;
    for (LoggedSubpath *s : Candidates(board, *mismatch)) {
      const LoggedSubpath kept = *s;
      for (const PortGuess &guess : PortGuesses(kept, mismatch->callStatus == kPollTimedOut)) {
        s->readyLatency = guess.readyLatency;
        s->neverReady = guess.neverReady;
        s->present = guess.present;
        std::optional<Mismatch> next = FirstMismatch(Parse(board, log.name), log);
        if (!next || next->event > mismatch->event) {
          mismatch = next;
          moved = true;
          break;
        }
      }
      if (moved) break;
      *s = kept;
    }
    if (!moved) break;
  }
  if (mismatch)
    board.notes.push_back("the simulator of this board does not give the capture recorded at log "
                          "line " +
                          std::to_string(log.events[mismatch->event].line));
}

} // namespace

LoggedBoard RebuildBoard(const SessionLog &log) {
  LoggedBoard board = CollectBoard(log);
  FitPorts(board, log);
  return board;
}

vboard::BoardFile RebuiltBoardFile(const LoggedBoard &board, const SessionLog &log) {
  return Parse(board, log.name);
}

int BoardFromLogCommand(const std::string &logPath, const std::string &output, std::ostream &out,
                        std::ostream &err) {
  SessionLog log;
  try {
    log = ReadSessionLog(logPath);
  } catch (const SessionLogError &error) {
    err << "pyrtessel-host: " << error.what() << "\n";
    return kExitUnusable;
  }
  LoggedBoard board;
  try {
    board = RebuildBoard(log);
  } catch (const vboard::BoardFileError &error) {
    err << "pyrtessel-host: " << logPath
        << ": the board it tells of is not one the loader takes: " << error.what() << "\n";
    return kExitUnusable;
  } catch (const std::invalid_argument &error) {
    err << "pyrtessel-host: " << logPath
        << ": the simulator cannot model the board it tells of: " << error.what() << "\n";
    return kExitUnusable;
  }
  const std::string text = BoardFileText(board, logPath);
  if (output.empty()) {
    out << text;
    return kExitOk;
  }
  std::ofstream file(output, std::ios::binary);
  file << text;
  file.close();
  if (!file) {
    err << "pyrtessel-host: cannot write " << output << "\n";
    return kExitUnusable;
  }
  return kExitOk;
}

} // namespace tool
