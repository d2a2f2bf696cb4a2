/*
 * Renders a run of board steps in two forms behind one Reporter interface: indented text for
 * people and one JSON object per line for programs. Both expect header first, then for each step
 * stepBegun, its events and stepEnded, and summary last. The order matters because header stores
 * the scan limit that stepEnded quotes, and the JSON form takes the step number of its event lines
 * from stepBegun. Both hold references to the stream and the board, which must outlive the
 * reporter.
 */
#include "tool/report.hpp"

#include "tool/describe.hpp"
#include "tool/json.hpp"
#include "tool/status_table.hpp"

#include "board/database.hpp"
#include "sim/scan_service.hpp"
#include "sim/simulator.hpp"

#include <pyrtessel/pyrtessel.h>

#include <set>

namespace tool {
namespace {

// The ten request words as the component sent them.
std::string RequestJson(const sim::TraceEvent &event) {
  std::vector<std::string> words;
  for (std::uint32_t word : event.request)
    words.push_back(std::to_string(word));
  return JsonArray(words);
}

// A source that is neither Script nor CommandLine is named as the default tour, so a new one needs
// its own case here.
const char *SourceName(StepsSource source) {
  switch (source) {
  case StepsSource::Script:
    return "script";
  case StepsSource::CommandLine:
    return "command line";
  default:
    return "default tour";
  }
}

bool TakesSubpaths(board::StepOp op) {
  return op == board::StepOp::Connect || op == board::StepOp::Disconnect;
}

// Decided by exclusion: a new StepOp counts as a route step, and has its router and device
// printed, until it is excluded here.
bool IsRouteStep(board::StepOp op) {
  return op != board::StepOp::Create && op != board::StepOp::Delete;
}

// Writes only as many hex digits as the value needs. The words go in with the low half first, and
// the width grows by one digit until nothing is left above it: 0x1A3 leaves 0x1A after 4 bits, 1
// after 8 and 0 after 12, so three digits are written. Zero keeps the first 4 bits, one digit. The
// test of `bits < 64` comes first because a shift by 64 would be undefined.
std::string Hex64(std::uint64_t value) {
  std::vector<std::uint32_t> words{static_cast<std::uint32_t>(value),
                                   static_cast<std::uint32_t>(value >> 32)};
  std::uint32_t bits = 4;
  while (bits < 64 && (value >> bits) != 0)
    bits += 4;
  return BitsHex(words, bits);
}

// A value without a name is shown as bare hex, so no empty quotes appear.
std::string PathText(std::uint64_t value, const std::string &name) {
  std::string hex = Hex64(value);
  return name.empty() ? hex : "'" + name + "' = " + hex;
}

// The board's name for a path value: the event's, else the [[path]] that
// declares the value; empty when the board declares none.
std::string PathName(const board::BoardFile &board, const sim::TraceEvent &event) {
  if (!event.pathName.empty()) return event.pathName;
  // The first match wins when two paths declare the same value.
  for (const sim::PathSpec &path : board.hardware.paths)
    if (path.value == event.pathValue) return path.name;
  return "";
}

// An id the board does not know is still shown, as "#7" for 7, so that a pod call with a wrong id
// can be read.
std::string SubpathName(const board::BoardFile &board, std::uint32_t id) {
  const board::Item *item = board.board->find(id);
  return item ? item->name : "#" + std::to_string(id);
}

// The separator goes before each name but the first, so one name stands alone and an empty list
// gives "".
std::string Joined(const std::vector<std::string> &names, const char *separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i ? separator : "") + names[i];
  return out;
}

// Meant for the two pod kinds only: any other kind would read as "disconnect". Both `pod` methods
// are reached from just those two cases.
const char *PodOperation(const sim::TraceEvent &event) {
  return event.kind == sim::EventKind::PodConnect ? "connect" : "disconnect";
}

// ---------------------------------------------------------------------------

class TextReporter final : public Reporter {
public:
  TextReporter(std::ostream &out, const board::BoardFile &board, bool color)
      : out_(out), board_(board), color_(color) {}

  void header(const RunHeader &header) override {
    // Kept for stepEnded, whose view and result are not asked for the limit.
    limit_ = header.options.scanLimit;
    out_ << "board " << TerminalSafe(board_.name);
    if (!board_.description.empty()) out_ << ": " << TerminalSafe(board_.description);
    out_ << "\n";
    out_ << header.steps << (header.steps == 1 ? " step" : " steps") << " from the "
         << SourceName(header.source) << "; scans of scan mode 1 "
         << (header.options.hold ? "held back" : "carried out at once") << "; scan limit ";
    // A limit of 0 means that there is none.
    if (header.options.scanLimit)
      out_ << header.options.scanLimit << " calls per step\n";
    else
      out_ << "none\n";
  }

  void stepBegun(const StepView &view) override {
    const board::ScriptStep &step = *view.step;
    out_ << "\n[" << view.number << "] " << StepText(step);
    // Create and Delete have no router to show, and StepText has already named their handle.
    if (IsRouteStep(step.op)) {
      out_ << " (" << (view.routerFamily.empty() ? "no family" : view.routerFamily) << ", device "
           << step.routerIndex << ") on handle '" << step.handle << "'";
    }
    if (view.implicit) out_ << " [by the tool]";
    if (step.line) out_ << " [line " << step.line << "]";
    out_ << "\n";
  }

  // Only a scan shows `repeat`; the other kinds print one line whatever the count. A kind without
  // a case here prints nothing.
  void event(const sim::TraceEvent &event, std::uint64_t repeat) override {
    switch (event.kind) {
    case sim::EventKind::Scan:
      scan(event, repeat);
      break;
    case sim::EventKind::Move:
      out_ << "    move (" << event.stateArgument << ", end " << EndStateName(event.endState) << ")"
           << StatusSuffix(event.status) << "\n";
      break;
    case sim::EventKind::SelectPath:
      selectPath(event);
      break;
    case sim::EventKind::IdleDelay:
      out_ << "    idle delay " << event.delay << StatusSuffix(event.status) << "\n";
      break;
    case sim::EventKind::Control:
      out_ << "    control " << event.controlCode << " (argument " << event.controlArgument << ")"
           << StatusSuffix(event.status) << "\n";
      break;
    case sim::EventKind::PodConnect:
    case sim::EventKind::PodDisconnect:
      pod(event);
      break;
    case sim::EventKind::DatabaseCall:
      break; // the jsonl shows them; the text keeps to the scan service
    case sim::EventKind::Warning:
      out_ << "    "
           << highlight(kWarningColour,
                        "!! warning " + std::string(sim::WarningName(event.warning)))
           << ": " << event.message << "\n";
      break;
    }
  }

  void stepEnded(const StepView &view, const StepResult &result) override {
    std::string line = "=> " + std::to_string(result.status) + " " + StatusMeaning(result.status);
    // This status comes from the tool's own limit, so the text adds which limit was passed.
    if (result.status == sim::kScanLimitStatus) line += ": " + ScanLimitText(limit_);
    out_ << "    "
         << (result.status == RCX_OK ? line : highlight(kFailureColour, line + "  [failed]"))
         << "\n";
    // The status alone does not say which rule refused the link. LinkRefusal works the reason out
    // from the router's family, the subpaths looked up by id and the R-variant flag; when it finds
    // none, the status line stands alone.
    if (result.status == RCX_E_SUBPATH_TYPE) {
      const auto refusal =
          LinkRefusal(view.routerFamily, SubpathsWithIds(board_.hardware, view.step->subpathIds),
                      view.rVariantFlag);
      if (refusal) out_ << "    why: " << *refusal << "\n";
    }
    // Tests whether a change was recorded, not its value, so a count that went to 0 is still
    // printed. The R-variant flag below works the same way.
    if (result.adaptiveCountChanged)
      out_ << "    adaptive-clock count of the probe's handles: " << *result.adaptiveCountChanged
           << "\n";
    if (result.rVariantFlagChanged)
      out_ << "    R-variant flag of handle '" << view.step->handle
           << "': " << (result.rVariantFlagChanged->value ? 1 : 0) << "\n";
    if (!result.transportFailure.empty())
      out_ << "    " << highlight(kFailureColour, "!! " + result.transportFailure) << "\n"
           << "    (the run stops here; its handles are deleted)\n";
    if (result.withoutHandle)
      out_ << "    (the handle could not be created: the step ran with no handle)\n";
    // The step can have two statuses: its own in the "=>" line, and here the one from deleting
    // what a failed creation left.
    if (result.cleanupStatus)
      out_ << "    (the partly built handle was deleted: " << *result.cleanupStatus << " "
           << StatusMeaning(*result.cleanupStatus) << ")\n";
    if (result.warnings)
      out_ << "    " << result.warnings << (result.warnings == 1 ? " warning" : " warnings")
           << "\n";
  }

  void summary(const RunSummary &summary) override {
    out_ << "\nsummary: " << summary.steps << (summary.steps == 1 ? " step, " : " steps, ")
         << summary.failed << " failed, " << summary.warnings
         << (summary.warnings == 1 ? " warning" : " warnings");
    // Needs both: without a warning there is nothing to allow, and the word would mislead.
    if (summary.warnings && summary.allowWarnings) out_ << " (allowed)";
    // Not tied to a step, so it is shown here, and only when it is not RCX_OK.
    if (summary.interfaceStatus != RCX_OK)
      out_ << "; RCX_DeleteInterface answered " << summary.interfaceStatus << " "
           << StatusMeaning(summary.interfaceStatus);
    out_ << "; exit " << summary.exitCode << "\n";
    if (summary.overOpenocd)
      out_ << "OpenOCD: " << summary.openocdCommands << " commands, " << summary.openocdWaits
           << " round trips\n";
  }

private:
  static constexpr const char *kWarningColour = "\033[1;33m";
  static constexpr const char *kFailureColour = "\033[1;31m";

  // The closing sequence resets the terminal's colour, or the text after it would keep it. Without
  // colour the text comes back unchanged, so a file or pipe gets no escape codes when `color` is
  // false.
  std::string highlight(const char *colour, const std::string &text) const {
    return color_ ? std::string(colour) + text + "\033[0m" : text;
  }

  // Silent on success to keep the common lines short; a status of 5 gives " -> 5".
  static std::string StatusSuffix(std::int32_t status) {
    return status == RCX_OK ? "" : " -> " + std::to_string(status);
  }

  void scan(const sim::TraceEvent &event, std::uint64_t repeat) {
    out_ << "    scan " << RegisterKindName(event.registerKind) << " " << event.tap;
    if (!event.registerName.empty()) out_ << " " << event.registerName;
    out_ << ": " << event.bitCount << (event.bitCount == 1 ? " bit" : " bits") << ", mode "
         << event.scanMode << ", end " << EndStateName(event.endState) << ", "
         << (event.fill ? "fill " : "out ") << ScanOutHex(event);
    // Whether a capture exists is told by `captured` and not by its bits, since a capture of all
    // zeros is a result too.
    if (event.captured) out_ << ", capture " << BitsHex(event.capture, event.bitCount);
    out_ << StatusSuffix(event.status);
    // A count of 1 is left out; a scan reported with 3 ends in "×3".
    if (repeat > 1) out_ << "  \u00D7" << repeat;
    out_ << "\n";
    // The raw hex above is always written; the decoded word follows only when the event has one,
    // and the same goes for the captured word.
    if (event.word) out_ << "        out     " << WordText(*event.word, event.bitCount) << "\n";
    if (event.captureWord)
      out_ << "        capture " << WordText(*event.captureWord, event.bitCount) << "\n";
  }

  void selectPath(const sim::TraceEvent &event) {
    out_ << "    select path " << PathText(event.pathValue, PathName(board_, event))
         << StatusSuffix(event.status) << "\n";
    // Such an event is read for its totals and for what joined or left, not for the full lists, so
    // `chain` and `linked` must not be used in this branch.
    if (event.chainByChanges) {
      out_ << "        chain: " << event.chainLength << " TAPs"
           << Changes(TapNames(event.chainJoined), TapNames(event.chainLeft)) << "\n";
      out_ << "        linked: " << event.linkedCount
           << (event.linkedCount == 1 ? " subpath" : " subpaths")
           << Changes(LinkedNames(event.linkedNow), LinkedNames(event.linkedNoLonger)) << "\n";
      return;
    }
    // The TAPs are written in the order of the event's list, from TDI towards TDO. An empty chain
    // gives "TDI → TDO".
    out_ << "        chain: TDI";
    for (const std::string &tap : TapNames(event.chain))
      out_ << " \u2192 " << tap;
    out_ << " \u2192 TDO\n";
    const std::vector<std::string> linked = LinkedNames(event.linked);
    out_ << "        linked: " << (linked.empty() ? "none" : Joined(linked, ", ")) << "\n";
  }

  static std::vector<std::string> TapNames(const std::vector<sim::ChainTap> &taps) {
    std::vector<std::string> names;
    // A TAP with no subpath is named alone; one on a subpath gets it in brackets, so TAPs of the
    // same name on two subpaths can be told apart.
    for (const sim::ChainTap &tap : taps)
      names.push_back(tap.subpath.empty() ? tap.name : tap.name + " (" + tap.subpath + ")");
    return names;
  }

  static std::vector<std::string> LinkedNames(const std::vector<sim::LinkedSubpath> &subpaths) {
    std::vector<std::string> names;
    for (const sim::LinkedSubpath &subpath : subpaths)
      names.push_back(subpath.subpath + " behind " + subpath.router);
    return names;
  }

  // ", now also a, b; no longer c", or ", unchanged".
  static std::string Changes(const std::vector<std::string> &added,
                             const std::vector<std::string> &removed) {
    // The result is appended to a count, so each form has to open with its own comma.
    if (added.empty() && removed.empty()) return ", unchanged";
    std::string text;
    if (!added.empty()) text += ", now also " + Joined(added, ", ");
    if (!removed.empty())
      text += std::string(added.empty() ? ", " : "; ") + "no longer " + Joined(removed, ", ");
    return text;
  }

  void pod(const sim::TraceEvent &event) {
    std::vector<std::string> names;
    for (std::uint32_t id : event.subpathIds)
      names.push_back(SubpathName(board_, id));
    // Unlike the other events, a pod call shows its status and meaning even for RCX_OK, so
    // StatusSuffix is not used.
    out_ << "    pod " << PodOperation(event) << " (code " << Hex64(event.podCode) << ", path "
         << PathText(event.pathValue, PathName(board_, event)) << ", subpaths "
         << (names.empty() ? "none" : Joined(names, ", ")) << ") -> " << event.status << " "
         << StatusMeaning(event.status) << "\n";
    if (event.status == RCX_OK)
      out_ << "        (the probe "
           << (event.kind == sim::EventKind::PodConnect ? "linked" : "unlinked")
           << " the subpaths itself, with no scan: an SVF of this run cannot do that, and a "
              "player of it goes wrong from here)\n";
  }

  std::ostream &out_;
  const board::BoardFile &board_;
  bool color_;
  // Holds the default until header replaces it with the run's own limit.
  std::uint64_t limit_ = sim::kDefaultScanLimit;
};

// ---------------------------------------------------------------------------

class JsonlReporter final : public Reporter {
public:
  JsonlReporter(std::ostream &out, const board::BoardFile &board) : out_(out), board_(board) {}

  void header(const RunHeader &header) override {
    // The same value also goes out as "scan_limit", where no limit is the number 0 and not a word
    // as in the text form.
    limit_ = header.options.scanLimit;
    JsonObject line;
    line.field("type", "board")
        .field("name", board_.name)
        .field("description", board_.description)
        .field("steps_from", SourceName(header.source))
        .field("steps", header.steps)
        .field("hold", header.options.hold)
        .field("scan_limit", header.options.scanLimit);
    emit(line);
  }

  void stepBegun(const StepView &view) override {
    const board::ScriptStep &step = *view.step;
    // Events do not bring their step's number, so it is remembered here for the lines that `event`
    // writes until the next step.
    step_ = view.number;
    JsonObject line;
    line.field("type", "step")
        .field("step", view.number)
        .field("op", board::StepOpName(step.op))
        .field("handle", step.handle)
        .field("implicit", view.implicit)
        .field("line", step.line);
    // The keys depend on the operation: "instance" only for Create, the router's keys for route
    // steps, the subpaths and path for Connect and Disconnect. A program reading the lines should
    // look at "op" before it expects them.
    if (step.op == board::StepOp::Create) line.field("instance", step.instance);
    if (IsRouteStep(step.op)) {
      line.field("router", step.router)
          .field("router_index", step.routerIndex)
          .field("family", view.routerFamily)
          .field("mode", step.mode);
    }
    if (TakesSubpaths(step.op)) {
      std::vector<std::string> ids;
      for (std::uint32_t id : step.subpathIds)
        ids.push_back(std::to_string(id));
      // `raw` is for text that is already JSON, such as an array; `field` would write that text as
      // one quoted string.
      line.raw("subpaths", JsonStringArray(step.subpaths))
          .raw("subpath_ids", JsonArray(ids))
          .field("path_value", step.pathValue);
      pathName(line, step.pathName);
    }
    emit(line);
  }

  // Each case fills the same object, which is written once after the switch. A kind without a case
  // would still be emitted, as an object without a "type", so a new kind needs a case here.
  void event(const sim::TraceEvent &event, std::uint64_t repeat) override {
    JsonObject line;
    switch (event.kind) {
    case sim::EventKind::Scan:
      scan(line, event, repeat);
      break;
    case sim::EventKind::Move:
      line.field("type", "move")
          .field("step", step_)
          .field("state_argument", event.stateArgument)
          .field("end", EndStateName(event.endState))
          .raw("request", RequestJson(event))
          .field("third_argument", event.moveArgument)
          .field("status", event.status);
      break;
    case sim::EventKind::SelectPath:
      selectPath(line, event);
      break;
    case sim::EventKind::IdleDelay:
      line.field("type", "idle_delay")
          .field("step", step_)
          .field("delay", event.delay)
          .field("status", event.status);
      break;
    case sim::EventKind::Control:
      line.field("type", "control")
          .field("step", step_)
          .field("code", event.controlCode)
          .field("argument", event.controlArgument)
          .field("status", event.status);
      break;
    case sim::EventKind::PodConnect:
    case sim::EventKind::PodDisconnect:
      pod(line, event);
      break;
    case sim::EventKind::DatabaseCall:
      // Database calls are shown in this form only. The slot goes out both as its number and as
      // the name that SlotName gives it.
      line.field("type", "database")
          .field("step", step_)
          .field("slot", event.databaseSlot)
          .field("operation", board::SlotName(static_cast<board::DbSlot>(event.databaseSlot)))
          .field("item", event.databaseItem)
          .field("key", event.databaseKey);
      break;
    case sim::EventKind::Warning:
      line.field("type", "warning")
          .field("step", step_)
          .field("code", sim::WarningName(event.warning))
          .field("message", event.message);
      break;
    }
    emit(line);
  }

  void stepEnded(const StepView &view, const StepResult &result) override {
    JsonObject line;
    line.field("type", "result")
        .field("step", view.number)
        .field("op", board::StepOpName(view.step->op))
        .field("handle", view.step->handle)
        .field("status", result.status)
        .field("meaning", StatusMeaning(result.status))
        .field("warnings", result.warnings);
    // Written only when true: a missing key means that the step had its handle. The optional keys
    // below are likewise left out when there is nothing to tell.
    if (result.withoutHandle) line.field("without_handle", true);
    if (result.cleanupStatus) line.field("cleanup_status", *result.cleanupStatus);
    // Written as 1 or 0 and not as a JSON boolean, to agree with the text form.
    if (result.rVariantFlagChanged)
      line.field("r_variant_flag", result.rVariantFlagChanged->value ? 1 : 0);
    if (result.adaptiveCountChanged) line.field("adaptive_count", *result.adaptiveCountChanged);
    if (result.status == sim::kScanLimitStatus) line.field("error", ScanLimitText(limit_));
    if (!result.transportFailure.empty()) line.field("error", result.transportFailure);
    emit(line);
  }

  void summary(const RunSummary &summary) override {
    JsonObject line;
    line.field("type", "summary")
        .field("steps", summary.steps)
        .field("failed", summary.failed)
        .field("warnings", summary.warnings)
        .field("allow_warnings", summary.allowWarnings)
        .field("interface_status", summary.interfaceStatus)
        .field("exit", summary.exitCode);
    // The OpenOCD counts have no meaning for a run without it, so their keys are left out instead
    // of being 0.
    if (summary.overOpenocd)
      line.field("openocd_commands", summary.openocdCommands)
          .field("openocd_round_trips", summary.openocdWaits);
    emit(line);
  }

private:
  // The newline ends the record, which is what lets a reader split the output by lines. It does
  // not flush the stream, so when the bytes leave is up to the stream's buffer.
  void emit(const JsonObject &line) { out_ << line.str() << '\n'; }

  // A path without a name gets an explicit null, so the key "path" is there wherever this is
  // called and an unnamed path is not taken for one named "".
  static void pathName(JsonObject &line, const std::string &name) {
    if (name.empty())
      line.null("path");
    else
      line.field("path", name);
  }

  // `wordBits` is the length of the whole scan, which both callers pass from `bitCount`, and not
  // the width of the data part; DataHex is given it as such.
  static std::string WordJson(const sim::DecodedWord &word, std::uint32_t wordBits) {
    JsonObject object;
    object.field("w", word.write ? 1 : 0)
        .field("block", word.block)
        .field("port", word.port)
        .field("data", DataHex(word.data, wordBits))
        .field("register", word.registerName)
        .raw("bits", JsonStringArray(word.dataBits));
    return object.str();
  }

  void scan(JsonObject &line, const sim::TraceEvent &event, std::uint64_t repeat) {
    line.field("type", "scan")
        .field("step", step_)
        .field("register", RegisterKindName(event.registerKind))
        .field("tap", event.tap)
        .field("name", event.registerName)
        .field("bits", event.bitCount)
        .field("mode", event.scanMode)
        .field("end", EndStateName(event.endState))
        .field("fill", event.fill)
        .field("out", ScanOutHex(event))
        .raw("request", RequestJson(event))
        .field("segments", event.segmentCount)
        .field("fill_byte", event.fillByte);
    if (event.word) line.raw("word", WordJson(*event.word, event.bitCount));
    // No "capture" key means that nothing was captured; an all-zero capture still has the key.
    if (event.captured) line.field("capture", BitsHex(event.capture, event.bitCount));
    if (event.captureWord) line.raw("capture_word", WordJson(*event.captureWord, event.bitCount));
    // Written even when it is 1, so a program can add up the counts without a special case.
    line.field("status", event.status).field("repeat", repeat);
  }

  // Used for the full list and for both lists of changes, so the entries have the same shape in
  // all of them.
  static std::string LinkedJson(const std::vector<sim::LinkedSubpath> &subpaths) {
    std::vector<std::string> entries;
    for (const sim::LinkedSubpath &subpath : subpaths) {
      JsonObject entry;
      entry.field("subpath", subpath.subpath).field("router", subpath.router);
      entries.push_back(entry.str());
    }
    return JsonArray(entries);
  }

  void selectPath(JsonObject &line, const sim::TraceEvent &event) {
    line.field("type", "select_path").field("step", step_).field("path_value", event.pathValue);
    pathName(line, PathName(board_, event));
    line.field("status", event.status);
    // The two forms use different keys, so a reader can tell a list of changes from a full state.
    // To know the links after a line with changes, it has to apply "linked_now" and
    // "linked_no_longer" to the state it had before.
    if (event.chainByChanges) {
      line.field("chain_taps", static_cast<std::uint64_t>(event.chainLength))
          .field("linked_subpaths", static_cast<std::uint64_t>(event.linkedCount))
          .raw("linked_now", LinkedJson(event.linkedNow))
          .raw("linked_no_longer", LinkedJson(event.linkedNoLonger));
      return;
    }
    std::vector<std::string> chain;
    for (const sim::ChainTap &tap : event.chain) {
      JsonObject entry;
      entry.field("tap", tap.name).field("router", tap.router);
      // Null marks a TAP that is on no subpath, which the text form shows as a name without
      // brackets.
      if (tap.subpath.empty())
        entry.null("subpath");
      else
        entry.field("subpath", tap.subpath);
      chain.push_back(entry.str());
    }
    line.raw("chain", JsonArray(chain)).raw("linked", LinkedJson(event.linked));
  }

  void pod(JsonObject &line, const sim::TraceEvent &event) {
    // Only names go out, not ids: an id the board does not know appears as "#7" among them.
    std::vector<std::string> names;
    for (std::uint32_t id : event.subpathIds)
      names.push_back(SubpathName(board_, id));
    line.field("type", "pod")
        .field("step", step_)
        .field("operation", PodOperation(event))
        .field("code", event.podCode)
        .field("path_value", event.pathValue);
    pathName(line, PathName(board_, event));
    line.raw("subpaths", JsonStringArray(names)).field("status", event.status);
  }

  std::ostream &out_;
  const board::BoardFile &board_;
  // Stays 0 until the first stepBegun, so an event before that would be written with step 0.
  int step_ = 0;
  std::uint64_t limit_ = sim::kDefaultScanLimit;
};

} // namespace

// Create and Delete return early because they have no router; the rest share one layout of
// operation, router, then subpaths and path where the operation takes them. For router R with
// subpaths a and b and a path named p, the operation is followed by " R a, b, path 'p' = " and the
// hex value.
std::string StepText(const board::ScriptStep &step) {
  std::string text = board::StepOpName(step.op);
  switch (step.op) {
  case board::StepOp::Create:
    return text + " handle '" + step.handle + "', instance " + std::to_string(step.instance);
  case board::StepOp::Delete:
    return text + " handle '" + step.handle + "'";
  default:
    break;
  }
  text += " " + step.router;
  if (TakesSubpaths(step.op)) {
    text +=
        " " + (step.subpaths.empty() ? std::string("(no subpaths)") : Joined(step.subpaths, ", "));
    text += ", path " + PathText(step.pathValue, step.pathName);
  }
  // Mode 0 is not mentioned, so a text without a mode means 0.
  if (step.mode) text += ", mode " + std::to_string(step.mode);
  return text;
}

// Both reporters take the sentence from here, so the text line and the JSON "error" agree. It
// expects a real limit: with 0, which means none, it would make no sense.
std::string ScanLimitText(std::uint64_t limit) {
  return "the step made more than " + std::to_string(limit) +
         " scan-service calls, the scan limit (--scan-limit): it would have waited for ever";
}

std::unique_ptr<Reporter> MakeTextReporter(std::ostream &out, const board::BoardFile &board,
                                           bool color) {
  return std::make_unique<TextReporter>(out, board, color);
}

std::unique_ptr<Reporter> MakeJsonlReporter(std::ostream &out, const board::BoardFile &board) {
  return std::make_unique<JsonlReporter>(out, board);
}

} // namespace tool
