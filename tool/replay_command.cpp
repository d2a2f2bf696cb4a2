// `replay LOG`: the session of a log made again against a library, and
// `replay --decode LOG`: the log printed as a trace, no library needed.
#include "tool/board_from_log.hpp"
#include "tool/commands.hpp"
#include "tool/describe.hpp"
#include "tool/library.hpp"
#include "tool/log_player.hpp"
#include "tool/log_replay.hpp"
#include "tool/preamble.hpp"
#include "tool/session_log.hpp"
#include "tool/status_table.hpp"

#include <memory>

namespace tool {
namespace {

using json = nlohmann::ordered_json;

std::string StatusWords(std::int32_t status) {
  return std::to_string(status) + " " + RCX_StatusText(status);
}

// Puts the handle between the operation and its arguments. DescribeCall's text must begin with the
// operation's name, since that many characters are cut off its front: for `op` "Connect" on handle
// 3, "Connect x" becomes "Connect on handle 3 x". Handle 0 is not shown.
std::string CallText(const LogEvent &call) {
  std::string text = call.op;
  if (call.handle != 0) text += " on handle " + std::to_string(call.handle);
  std::string arguments = DescribeCall(call.fields).substr(call.op.size());
  return text + arguments;
}

// A text of the header, "" when it has none there: the reader checks only
// the header's fields a replay needs.
std::string HeaderField(const json &object, const char *key) {
  if (!object.is_object() || !object.contains(key)) return "";
  const json &value = object.at(key);
  // A value that is no string is written as its JSON, so a process number 4711 reads 4711.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// "real" and its "loaded" must be in the header, as `at` throws without them. "stand_in" may be
// missing: it is then a null value, for which HeaderField answers "".
std::string HeaderText(const SessionLog &log) {
  const json &h = log.header;
  const json standIn = h.contains("stand_in") ? h.at("stand_in") : json();
  const json &real = h.at("real");
  std::string text = "log " + log.name + ": written by " + HeaderField(standIn, "name") + " " +
                     HeaderField(standIn, "version") + " on " + HeaderField(h, "platform") +
                     ", process " + HeaderField(h, "process") + ", " + HeaderField(h, "time") +
                     "\n";
  text += "real library " + HeaderField(real, "path") + ": ";
  if (!real.at("loaded").get<bool>()) return text + "not loaded\n";
  const json identity = real.contains("identity") ? real.at("identity") : json();
  // Indexing a const json array past its end is undefined, so the size is tested first, against
  // RCX_PROP_FILE_NAME. No slot read below may have a higher index than that one.
  if (identity.is_object() && identity.contains("texts") && identity["texts"].is_array() &&
      identity["texts"].size() > RCX_PROP_FILE_NAME) {
    const json &texts = identity["texts"];
    auto slot = [&](int i) { return texts[i].is_string() ? texts[i].get<std::string>() : ""; };
    text += slot(RCX_PROP_PRODUCT) + " " + slot(RCX_PROP_PRODUCT_MAJOR) + "." +
            slot(RCX_PROP_PRODUCT_MINOR) + "." + slot(RCX_PROP_PRODUCT_PATCH) + "." +
            slot(RCX_PROP_PRODUCT_BUILD) + " (file " + slot(RCX_PROP_FILE_NAME) + ")";
  }
  return text + "\n";
}

// The recorded session as a trace: each call of the host, the calls of its
// tables under it (a run of identical ones once, with its count), and what
// it answered.
void Decode(const SessionLog &log, bool jsonl, std::ostream &out) {
  if (!jsonl) out << HeaderText(log);
  std::size_t step = 0;
  std::string pending;
  std::size_t repeat = 0;
  // Writes the held table call with its count and empties the hold. It must run before a line that
  // belongs after the held call, or the trace would be out of order. With nothing held it does
  // nothing.
  auto flush = [&] {
    if (repeat == 0) return;
    out << "    " << pending << (repeat > 1 ? "  \xC3\x97" + std::to_string(repeat) : "") << "\n";
    repeat = 0;
  };
  for (const LogEvent &event : log.events) {
    if (jsonl) {
      // In jsonl each event keeps its own line and runs are not merged. An event carries the
      // number of the host call it follows, 0 before the first call.
      json line = event.fields;
      if (event.kind == EventKind::Call) ++step;
      line["step"] = step;
      line["line"] = event.line;
      out << line.dump() << "\n";
      continue;
    }
    switch (event.kind) {
    case EventKind::Call:
      out << "[" << ++step << "] " << CallText(event) << "\n";
      break;
    case EventKind::Return:
      flush();
      out << "    => " << StatusWords(event.fields.at("status").get<std::int32_t>()) << "\n";
      break;
    case EventKind::Database:
    case EventKind::Scan: {
      std::string text =
          (event.kind == EventKind::Database ? "db " : "scan ") + DescribeCall(event.fields);
      // Only neighbours are merged: the calls A, A, B, A come out as A with a count of 2, then B,
      // then A.
      if (repeat > 0 && text == pending) {
        ++repeat;
        break;
      }
      flush();
      pending = text;
      repeat = 1;
      break;
    }
    case EventKind::Error:
      flush();
      out << "!! " << event.fields.at("message").get<std::string>() << "\n";
      break;
    }
  }
  // A log can end without a Return after its last table calls; their line is still held here.
  flush();
  if (!jsonl) out << "summary: " << step << " calls of the host\n";
}

// The last scan the simulator reported.
class LastScan : public sim::TraceSink {
public:
  void onEvent(const sim::TraceEvent &event) override {
    // Overwritten by each later scan, so the last one stays. The enum is the simulator's, not the
    // EventKind of the log.
    if (event.kind == sim::EventKind::Scan) scan = event;
  }
  std::optional<sim::TraceEvent> scan;
};

// A scan of the difference decoded as `run` decodes it: the simulator of
// the board rebuilt from the log is brought to where the replay stopped by
// the recorded calls before it, then given the scan. Nothing for a call
// that is not a scan, or a board the simulator cannot model.
struct DecodedDifference {
  std::string expected, got;
};

// `before` is the index of the differing event and is not played itself: with 5, events 0 to 4
// are. Each call builds its own player, so the expected and the received scan both start from the
// same state.
std::string DecodedScan(const board::BoardFile &board, const SessionLog &log, std::size_t before,
                        const json &call) {
  const std::string op = call.value("op", "");
  if (op != "ScanOut" && op != "ScanInOut" && op != "ScanFill") return "";
  LogPlayer player(board);
  for (std::size_t i = 0; i < before && i < log.events.size(); ++i)
    player.play(log.events[i].kind, log.events[i].op, log.events[i].fields);
  LastScan last;
  // Set only after the recorded calls, or one of their scans could be taken for the answer. It
  // stays set through flush, so that a scan reported there still arrives, and is then removed
  // because `last` is destroyed before `player`.
  player.setSink(&last);
  player.play(EventKind::Scan, op, call);
  player.flush();
  player.setSink(nullptr);
  // The call was played but no scan was reported; PrintOutcome leaves out an empty text.
  if (!last.scan) return "";
  const sim::TraceEvent &scan = *last.scan;
  std::string text = scan.tap + " " + scan.registerName;
  if (scan.word) text += ": " + WordText(*scan.word, scan.bitCount);
  return text;
}

DecodedDifference Decode(const SessionLog &log, const ReplayDifference &difference) {
  DecodedDifference decoded;
  try {
    LoggedBoard rebuilt = RebuildBoard(log);
    const board::BoardFile board = RebuiltBoardFile(rebuilt, log);
    std::size_t at = 0;
    // Finds the event by its line in the log file, which is not its index. If no event has that
    // line, `at` ends at the size and DecodedScan plays the whole log first.
    while (at < log.events.size() && log.events[at].line != difference.line)
      ++at;
    // Stored before the other is tried, so a throw while decoding `got` does not lose it.
    decoded.expected = DecodedScan(board, log, at, difference.expected);
    decoded.got = DecodedScan(board, log, at, difference.got);
  } catch (const std::exception &) {
    // No board to decode with: the difference stands in the log's terms.
  }
  return decoded;
}

void PrintOutcome(const ReplayOutcome &outcome, const DecodedDifference &decoded,
                  const std::string &libraryPath, bool jsonl, std::ostream &out) {
  if (jsonl) {
    // An ordered_json keeps the order of insertion, so "type" comes first and the keys of a
    // difference follow the counts.
    json line{{"type", outcome.difference ? "difference" : "match"},
              {"library", libraryPath},
              {"steps", outcome.steps},
              {"host_calls", outcome.hostCalls},
              {"extra_polls", outcome.extraPolls},
              {"skipped_polls", outcome.skippedPolls},
              {"log_ends_in_call", outcome.logEndsInCall}};
    if (const auto &d = outcome.difference) {
      line["step"] = d->step;
      line["call"] = d->call;
      line["line"] = d->line;
      line["expected"] = d->expected;
      line["got"] = d->got;
      line["expected_decoded"] = decoded.expected;
      line["got_decoded"] = decoded.got;
    }
    out << line.dump() << "\n";
    return;
  }
  if (const auto &d = outcome.difference) {
    const std::string expectedLabel = "expected (log line " + std::to_string(d->line) + "): ";
    const std::string gotLabel = "got: " + std::string(expectedLabel.size() - 5, ' ');
    out << "replay against " << libraryPath << ": the first difference is in step " << d->step
        << ", " << d->call << "\n"
        << "  " << expectedLabel << DescribeCall(d->expected) << "\n";
    // Two more than the label, for the two spaces that open the labelled lines; the decoded scan
    // then stands right under its call.
    const std::string indent(expectedLabel.size() + 2, ' ');
    if (!decoded.expected.empty()) out << indent << decoded.expected << "\n";
    out << "  " << gotLabel << DescribeCall(d->got) << "\n";
    if (!decoded.got.empty()) out << indent << decoded.got << "\n";
    return;
  }
  out << "replay against " << libraryPath << ": " << outcome.steps << " calls of the host, "
      << outcome.hostCalls << " calls of its tables, every one as recorded";
  // Reached only without a difference: another number of polls is mentioned but leaves the exit
  // code at kExitOk.
  if (outcome.extraPolls > 0 || outcome.skippedPolls > 0)
    out << " (polls against the clock: " << outcome.extraPolls << " tries more, "
        << outcome.skippedPolls << " fewer than recorded)";
  out << "\n";
  if (outcome.logEndsInCall) out << "the log ends within a call: the host stopped there\n";
}

} // namespace

// The log is read first, so an unreadable log is reported before the library is looked for. Both
// failures give kExitUnusable; kExitProblem is kept for a replay that ran and differed.
int ReplayCommand(const ReplayOptions &options, std::ostream &out, std::ostream &err) {
  SessionLog log;
  try {
    log = ReadSessionLog(options.log);
  } catch (const SessionLogError &error) {
    err << "pyrtessel-host: " << error.what() << "\n";
    return kExitUnusable;
  }
  if (options.decode) {
    Decode(log, options.jsonl, out);
    return kExitOk;
  }
  const std::unique_ptr<ComponentLibrary> library = LoadLibrary(options.library, err);
  if (!library) return kExitUnusable;
  ReplayOutcome outcome = ReplayLog(log, *library);
  // The board is rebuilt only for a difference. The empty texts otherwise stand for nothing
  // decoded.
  const DecodedDifference decoded =
      outcome.difference ? Decode(log, *outcome.difference) : DecodedDifference{};
  PrintOutcome(outcome, decoded, library->path(), options.jsonl, out);
  return outcome.difference ? kExitProblem : kExitOk;
}

} // namespace tool
