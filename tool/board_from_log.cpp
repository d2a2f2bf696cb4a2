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
  std::string recorded, simulated; // the two captures, as the log writes them
};

// A register's DATA bits in a router word: bits 0..23 of a 32-bit word
// (16 of a 24-bit one, whose upper bits are no DATA either way).
constexpr std::uint32_t kDataBits = 0xFFFFFF;
// Port status bits that a present port may read when it is down.
constexpr std::uint32_t kDownStatus[] = {2, 1, 0};

// The bits in which two captures of at most 32 bits differ, within DATA.
std::uint32_t DataDifference(const Mismatch &mismatch) {
  const auto value = [](const std::string &hex) {
    try {
      return static_cast<std::uint32_t>(std::stoull(hex, nullptr, 16));
    } catch (const std::exception &) {
      return 0u; // longer than a router word: no register bits to fit
    }
  };
  return (value(mismatch.recorded) ^ value(mismatch.simulated)) & kDataBits;
}

// Plays the log's calls into the simulator of `board` and finds the first
// recorded capture the simulator does not give.
std::optional<Mismatch> FirstMismatch(const board::BoardFile &board, const SessionLog &log) {
  LogPlayer player(board);
  const LogEvent *call = nullptr;
  for (std::size_t i = 0; i < log.events.size(); ++i) {
    const LogEvent &e = log.events[i];
    if (e.kind == EventKind::Call) call = &e;
    std::optional<std::string> captured = player.play(e.kind, e.op, e.fields);
    if (!captured || !e.fields.contains("capture") || !e.fields.at("capture").is_string() ||
        *captured == e.fields.at("capture").get<std::string>())
      continue;
    Mismatch mismatch{i, call, 0, e.fields.at("capture").get<std::string>(), *captured};
    for (std::size_t j = i; j < log.events.size(); ++j)
      if (log.events[j].kind == EventKind::Return) {
        mismatch.callStatus = log.events[j].fields.at("status").get<std::int32_t>();
        break;
      }
    return mismatch;
  }
  return std::nullopt;
}

board::BoardFile Parse(const LoggedBoard &board, const std::string &source) {
  return board::ParseBoardFile(BoardFileText(board, source), "(board rebuilt from " + source + ")");
}

// The subpaths a mismatch may be about: those of the connect or
// disconnect under way.
std::vector<LoggedSubpath *> Candidates(LoggedBoard &board, const Mismatch &mismatch) {
  std::vector<LoggedSubpath *> candidates;
  if (mismatch.call == nullptr ||
      (mismatch.call->op != "ConnectSubpaths" && mismatch.call->op != "DisconnectSubpaths"))
    return candidates;
  const json &ids = mismatch.call->fields.at("subpath_ids");
  if (!ids.is_array()) return candidates;
  for (const json &id : ids)
    for (LoggedSubpath &s : board.subpaths)
      if (s.id == id.get<std::uint32_t>()) candidates.push_back(&s);
  return candidates;
}

// What a port may be instead, in the order tried: one whose register held
// the differing bits at power-up; one that never readies when its connect
// timed out; one that readies later, or whose ready bit 2 does; one that
// is there but down; one that is absent.
std::vector<LoggedSubpath> PortGuesses(const LoggedSubpath &port, const Mismatch &mismatch) {
  std::vector<LoggedSubpath> guesses;
  auto guess = [&](auto &&change) {
    LoggedSubpath next = port;
    change(next);
    guesses.push_back(std::move(next));
  };
  if (const std::uint32_t bits = DataDifference(mismatch); bits != 0 && port.present)
    guess([&](LoggedSubpath &p) { p.powerUp ^= bits; });
  if (mismatch.callStatus == kPollTimedOut && !port.neverReady)
    guess([](LoggedSubpath &p) { p.neverReady = true; });
  for (std::uint32_t step = 1; step <= kMaxLatencyStep && !port.neverReady; ++step)
    guess([&](LoggedSubpath &p) { p.readyLatency += step; });
  for (std::uint32_t step = 1; step <= kMaxLatencyStep && !port.neverReady; ++step)
    guess([&](LoggedSubpath &p) {
      p.secondReadyLatency = p.secondReadyLatency.value_or(p.readyLatency) + step;
    });
  if (port.statusBits == 3 && port.present)
    for (std::uint32_t status : kDownStatus)
      guess([&](LoggedSubpath &p) { p.statusBits = status; });
  if (port.present)
    guess([](LoggedSubpath &p) {
      p = LoggedSubpath(p);
      p.readyLatency = 0;
      p.neverReady = false;
      p.present = false;
    });
  return guesses;
}

// The router of the route call under way.
LoggedDevice *RouterOf(LoggedBoard &board, const Mismatch &mismatch) {
  if (mismatch.call == nullptr || !mismatch.call->fields.contains("router")) return nullptr;
  const auto index = mismatch.call->fields.at("router").get<std::uint32_t>();
  return index < board.devices.size() ? &board.devices[index] : nullptr;
}

// Whether the board, changed, gives the recorded captures further on than
// before; then `mismatch` is the new first difference.
bool MovesOn(const LoggedBoard &board, const SessionLog &log, std::optional<Mismatch> &mismatch) {
  std::optional<Mismatch> next = FirstMismatch(Parse(board, log.name), log);
  if (next && next->event <= mismatch->event) return false;
  mismatch = next;
  return true;
}

// Adjusts the ports until the simulator gives every recorded capture, or
// until no change of a candidate port moves the first difference on.
void FitPorts(LoggedBoard &board, const SessionLog &log) {
  std::optional<Mismatch> mismatch = FirstMismatch(Parse(board, log.name), log);
  for (int round = 0; mismatch && round < kMaxFittingRounds; ++round) {
    bool moved = false;
    // The router's control register first: its bits at power-up.
    if (LoggedDevice *router = RouterOf(board, *mismatch)) {
      const std::uint32_t kept = router->controlPowerUp;
      if (const std::uint32_t bits = DataDifference(*mismatch); bits != 0) {
        router->controlPowerUp ^= bits;
        moved = MovesOn(board, log, mismatch);
        if (!moved) router->controlPowerUp = kept;
      }
    }
    for (LoggedSubpath *s : Candidates(board, *mismatch)) {
      if (moved) break;
      const LoggedSubpath kept = *s;
      for (const LoggedSubpath &guess : PortGuesses(kept, *mismatch)) {
        *s = guess;
        if ((moved = MovesOn(board, log, mismatch))) break;
      }
      if (!moved) *s = kept;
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

board::BoardFile RebuiltBoardFile(const LoggedBoard &board, const SessionLog &log) {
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
  } catch (const board::BoardFileError &error) {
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
