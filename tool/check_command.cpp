// check: validates a board file, creates a handle on it, and takes every
// subpath through open, connect, disconnect and close of its router, each
// trip from the board as power-up leaves it; every failure or warning is
// reported in the board's own terms.
#include "tool/commands.hpp"
#include "tool/describe.hpp"
#include "tool/library.hpp"
#include "tool/preamble.hpp"
#include "tool/report.hpp"
#include "tool/session.hpp"
#include "tool/status_table.hpp"
#include "tool/tour.hpp"

#include "board/board_file.hpp"
#include "sim/families.hpp"

#include <pyrtessel/pyrtessel.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>

namespace tool {
namespace {

constexpr std::size_t kLongestProbeText = 256;
constexpr std::chrono::milliseconds kPollTime{500};
// The last line of a check that stopped at its first problem.
constexpr std::string_view kOneProblem = "1 problem\n";

// What went wrong in one session: the first failed step and every warning.
class ProblemCollector final : public SessionObserver {
public:
  struct Failure {
    board::ScriptStep step;
    std::int32_t status = 0;
    RVariantFlag rVariantFlag; // the handle's, as the step began
  };
  struct Warning {
    board::ScriptStep step;
    std::string code;
    std::string message;
  };

  void stepBegun(const StepView &view) override {
    current_ = *view.step;
    currentFlag_ = view.rVariantFlag;
    longestPoll_ = 0;
  }
  void event(const sim::TraceEvent &event, std::uint64_t repeat) override {
    if (event.kind == sim::EventKind::Warning)
      warnings.push_back({current_, sim::WarningName(event.warning), event.message});
    if (event.kind == sim::EventKind::Scan) longestPoll_ = std::max(longestPoll_, repeat);
  }
  void stepEnded(const StepView &, const StepResult &result) override {
    // A poll of this many identical tries has read the clock.
    if (longestPoll_ >= kPollTriesBeforeClock) pollsPastTheClock.push_back(current_);
    if (result.status != RCX_OK && !failure)
      failure = Failure{current_, result.status, currentFlag_};
    if (!result.transportFailure.empty() && transportFailure.empty())
      transportFailure = result.transportFailure;
  }

  void clear() {
    failure.reset();
    warnings.clear();
    transportFailure.clear();
    pollsPastTheClock.clear();
  }

  std::optional<Failure> failure;
  std::vector<Warning> warnings;
  std::string transportFailure; // over OpenOCD: what OpenOCD failed
  // The steps with a poll that went on after it first read the clock.
  std::vector<board::ScriptStep> pollsPastTheClock;

private:
  board::ScriptStep current_;
  RVariantFlag currentFlag_;
  std::uint64_t longestPoll_ = 0; // identical scans in a row, in the step so far
};

std::optional<std::string> Setting(const board::BoardFile &board, std::string_view key) {
  const board::Board &config = *board.board;
  if (!config.hasSettings()) return std::nullopt;
  std::uint32_t number = config.propertyNumber(config.settingsId(), key);
  if (number == 0) return std::nullopt;
  const board::Property *property = config.property(config.settingsId(), number);
  if (!property) return std::nullopt;
  return property->value.text;
}

std::string SettingsList(const board::BoardFile &board, std::span<const char *const> keys) {
  std::string out;
  for (const char *key : keys) {
    if (auto value = Setting(board, key)) {
      out += out.empty() ? "" : ", ";
      out += std::string(key) + " = '" + *value + "'";
    }
  }
  return out;
}

const sim::SubpathSpec *SubpathById(const board::BoardFile &board, std::uint32_t id) {
  for (const sim::SubpathSpec &subpath : board.hardware.subpaths)
    if (subpath.itemId == id) return &subpath;
  return nullptr;
}

std::string TypeOf(const sim::SubpathSpec &subpath) {
  if (auto keyword = sim::SubpathTypeKeyword(subpath.type)) return std::string(*keyword);
  return subpath.type;
}

// "3 paths", or how the board makes its path values without [[path]].
std::string PathsText(const sim::BoardSpec &spec) {
  if (spec.pathValues == sim::PathValues::OneBitPerSubpath) return "one path bit per subpath";
  return std::to_string(spec.paths.size()) + " paths";
}

// Why handle creation failed, in the board's terms.
std::string CreationCause(const board::BoardFile &board, std::int32_t status) {
  static constexpr std::array<const char *, 2> kDriverKeys{"ORBEX.ECOM_DRVR", "TRAM.POD_DRVR"};
  static constexpr std::array<const char *, 9> kCheckedTexts{"ORBEX.ECOM_DRVR",
                                                             "ORBEX.ECOM_SERIAL",
                                                             "TRAM.POD_DRVR",
                                                             "TRAM.POD_SERIAL",
                                                             "TRAM.POD_SUPPLY",
                                                             "TRAM.POD_VOLTAGE_SELECTION",
                                                             "TRAM.POD_VOLTAGE",
                                                             "ORBEX.UART_BAUD_RATE_THRESHOLD",
                                                             "ORBEX.DUAL_UART_FOR_RADAR"};
  static constexpr std::array<const char *, 4> kProbeValues{
      "TRAM.POD_SUPPLY", "TRAM.POD_VOLTAGE_SELECTION", "ORBEX.DUAL_UART_FOR_RADAR",
      "ORBEX.UART_BAUD_RATE_THRESHOLD"};
  static constexpr std::array<const char *, 2> kKeywordKeys{"DOT7.DTS_PROGRAM", "ORBEX.TDOEDGE"};
  static constexpr std::array<const char *, 1> kTclkKey{"ORBEX.TCLK_PROGRAM"};
  static constexpr std::array<const char *, 4> kPyrprouKeys{
      "ORBEX.ECOM_DRVR", "ORBEX.ECOM_SERIAL", "ORBEX.ECOM_PORT", "ORBEX.ECOM_PORT_LEGACY"};

  const StatusEntry *entry = FindStatus(status);
  std::string general = entry ? entry->cause : "";
  switch (status) {
  case RCX_E_NO_SHARED_STATE:
    if (!board.board->hasSettings())
      return "the board has no [settings] table, so it selects no probe; set ORBEX.ECOM_DRVR and "
             "ORBEX.ECOM_PORT there";
    if (SettingsList(board, kDriverKeys).empty())
      return "[settings] selects no probe: it sets neither ORBEX.ECOM_DRVR (with ORBEX.ECOM_PORT) "
             "nor TRAM.POD_DRVR";
    return general;
  case RCX_E_SUBPATH_TYPE:
    for (const sim::SubpathSpec &subpath : board.hardware.subpaths)
      if (!sim::SubpathTypeKeyword(subpath.type))
        return "subpath '" + subpath.name + "' has SUBPATH.TYPE '" + subpath.type +
               "', which is none of " + SubpathTypeList() + " (nor a leading part of one)";
    return general;
  case RCX_E_PROBE_TEXT: {
    std::string found;
    for (const char *key : kCheckedTexts) {
      auto value = Setting(board, key);
      if (value && (value->empty() || value->size() > kLongestProbeText))
        found += (found.empty() ? "" : ", ") + std::string(key) + " is " +
                 (value->empty() ? "empty" : std::to_string(value->size()) + " characters long");
    }
    return found.empty() ? general : found + ": a probe text must be 1 to 256 characters";
  }
  case RCX_E_PROBE_VALUE:
  case RCX_E_KEYWORD:
  case RCX_E_TCLK_PROGRAM:
  case RCX_E_BAD_SERIAL:
  case RCX_E_BAD_PORT: {
    std::span<const char *const> keys = kPyrprouKeys;
    if (status == RCX_E_PROBE_VALUE) keys = kProbeValues;
    if (status == RCX_E_KEYWORD) keys = kKeywordKeys;
    if (status == RCX_E_TCLK_PROGRAM) keys = kTclkKey;
    std::string values = SettingsList(board, keys);
    return values.empty() ? general : general + " The board sets " + values + ".";
  }
  default:
    return general;
  }
}

// Why a route step failed, in the board's terms.
std::string RouteCause(const board::BoardFile &board, const board::ScriptStep &step,
                       std::int32_t status, const std::string &family, const RVariantFlag &flag) {
  const StatusEntry *entry = FindStatus(status);
  std::string general = entry ? entry->cause : "";
  const std::vector<const sim::SubpathSpec *> subpaths =
      SubpathsWithIds(board.hardware, step.subpathIds);

  switch (status) {
  case RCX_E_SUBPATH_TYPE:
    return LinkRefusal(family, subpaths, flag).value_or(general);
  case RCX_E_POLL_TIMEOUT:
    for (const sim::SubpathSpec *subpath : subpaths) {
      if (subpath->neverReady)
        return "the port of subpath '" + subpath->name +
               "' never reports ready ([subpath.port] never_ready = true)";
      if (subpath->readyAfter >= kPollTime)
        return "the port of subpath '" + subpath->name + "' reports ready after " +
               std::to_string(subpath->readyAfter.count()) +
               " ms ([subpath.port] ready_after_ms), later than the poll's half second";
      if (subpath->readyLatency)
        return "the port of subpath '" + subpath->name + "' takes " +
               std::to_string(subpath->readyLatency) +
               " data-register scans to report ready ([subpath.port] ready_latency), more than "
               "the poll makes in its half second";
    }
    return general;
  case RCX_E_PORT_STATUS:
  case RCX_E_PORT_STATUS0:
    for (const sim::SubpathSpec *subpath : subpaths)
      if (!subpath->portPresent)
        return "subpath '" + subpath->name +
               "' has no port control register behind it ([subpath.port] present = false)";
    return general;
  case RCX_E_UNKNOWN_FAMILY:
    return "router '" + step.router + "' has the family '" + family +
           "', which is neither driven nor passed through";
  case sim::kScanLimitStatus: {
    std::string okstall = Setting(board, "ORBEX.OKSTALL").value_or("");
    return general + (okstall.empty() ? "" : " The board sets ORBEX.OKSTALL = '" + okstall + "'.");
  }
  default:
    return general;
  }
}

std::string Failed(const std::string &what, std::int32_t status, const std::string &cause) {
  std::string out = what + " gives " + std::to_string(status) + " (" + StatusMeaning(status) + ")";
  return cause.empty() ? out : out + ": " + cause;
}

std::string FamilyOf(const board::BoardFile &board, std::size_t tap) {
  const std::string &family = board.hardware.taps[tap].family;
  return family.empty() ? "(no family)" : family;
}

// Runs `steps` of one round trip, stopping at the first failure; prints
// one line per problem under `subject`. Returns the number of problems.
// On the simulator the trips of routers share a session while they leave
// the board as they found it (runOnTheSimulator). Over OpenOCD the real board cannot start afresh:
// every round trip of a router runs in one session, whose simulator follows the board from one to
// the next, and ends by deleting its handle. A trip of no router is the
// handle's creation and deletion alone, always on the simulator, reported
// in those words.
class Checker {
public:
  Checker(const board::BoardFile &board, const ComponentLibrary &library, std::ostream &out,
          std::optional<OpenocdAddress> openocd)
      : board_(board), library_(library), out_(out), openocd_(std::move(openocd)),
        layout_(board.hardware) {}

  int roundTrip(const std::string &subject, const std::vector<board::ScriptStep> &steps,
                std::optional<std::size_t> ownRouter, std::optional<std::uint32_t> ownSubpath) {
    const bool onTheBoard = openocd_ && ownRouter;
    ProblemCollector fresh;
    ProblemCollector &problems = onTheBoard ? shared_ : ownRouter ? simulated_ : fresh;
    try {
      if (onTheBoard)
        runOnTheBoard(steps);
      else if (ownRouter)
        runOnTheSimulator(steps);
      else
        runInAFreshSession(steps, problems);
    } catch (const SessionError &error) {
      out_ << (ownRouter ? subject + ": " : "") << error.what() << " with " << error.status << " ("
           << StatusMeaning(error.status) << ")\n";
      return 1;
    } catch (const OpenocdError &error) {
      out_ << subject << ": " << error.what() << "\n";
      return 1;
    }
    if (onTheBoard && session_->stopped() && problems.transportFailure.empty()) {
      out_ << subject << ": not checked: OpenOCD failed earlier\n";
      return 1;
    }
    int count = 0;
    if (!problems.transportFailure.empty()) {
      out_ << subject << ": " << problems.transportFailure << "\n";
      problems.transportFailure = "reported"; // once
      ++count;
    }
    for (const ProblemCollector::Warning &warning : problems.warnings) {
      if (const std::string shared = SharedPortText(warning, ownSubpath); !shared.empty()) {
        out_ << subject << ": " << shared << "\n";
        ++count;
        continue;
      }
      out_ << subject << ": warning " << warning.code;
      if (ownRouter)
        out_ << " during " << label(warning.step, ownRouter, ownSubpath) << ": " << warning.message
             << PathHint(warning) << "\n";
      else
        out_ << ": " << warning.message << "\n";
      ++count;
    }
    if (ownSubpath) count += reportHostSpeedPoll(subject, problems, ownRouter, *ownSubpath);
    if (problems.failure) {
      const board::ScriptStep &step = problems.failure->step;
      std::int32_t status = problems.failure->status;
      std::string cause = step.op == board::StepOp::Create || step.op == board::StepOp::Delete
                              ? CreationCause(board_, status)
                              : RouteCause(board_, step, status, routerFamily(step),
                                           problems.failure->rVariantFlag);
      out_ << subject << ": " << Failed(label(step, ownRouter, ownSubpath), status, cause) << "\n";
      ++count;
    }
    if (count == 0) out_ << subject << (ownRouter ? ": ok\n" : ": created and deleted\n");
    return count;
  }

private:
  void runInAFreshSession(const std::vector<board::ScriptStep> &steps, ProblemCollector &problems) {
    Session session(board_, library_, SessionOptions{});
    session.watch(problems);
    for (const board::ScriptStep &step : steps) {
      session.run(step);
      if (problems.failure) break;
    }
    session.finish();
  }

  // The round trips of routers on the simulator share one session, with
  // its handle and its board, for as long as each trip leaves the board as
  // the session found it: the next trip then meets what a fresh session
  // would, without a new simulator and a new handle over the whole board
  // each time. A trip that fails, or leaves other subpaths linked, ends
  // the session as a fresh one would end, deleting its handle; the next
  // trip starts another.
  void runOnTheSimulator(const std::vector<board::ScriptStep> &steps) {
    simulated_.clear();
    if (!simulatedSession_) {
      simulatedSession_ = std::make_unique<Session>(board_, library_, SessionOptions{});
      simulatedSession_->watch(simulated_);
      linkedAtStart_ = simulatedSession_->simulator().linkedSubpaths();
    }
    for (const board::ScriptStep &step : steps) {
      simulatedSession_->run(step);
      if (simulated_.failure) break;
    }
    if (simulated_.failure || simulatedSession_->simulator().linkedSubpaths() != linkedAtStart_) {
      simulatedSession_->finish();
      simulatedSession_.reset();
      return;
    }
    // The next trip meets its routers as power-up leaves them: the ready
    // clocks of their ports and the counts the board file's latencies run
    // on start again.
    simulatedSession_->simulator().powerUpRouters(tapsOfRouters(steps));
  }

  // The TAPs of the routers the steps name, each once.
  std::vector<std::size_t> tapsOfRouters(const std::vector<board::ScriptStep> &steps) const {
    std::vector<std::size_t> taps;
    for (const board::ScriptStep &step : steps) {
      const std::optional<std::size_t> tap = layout_.tapOfDevice(step.routerIndex);
      if (tap && std::find(taps.begin(), taps.end(), *tap) == taps.end()) taps.push_back(*tap);
    }
    return taps;
  }

  void runOnTheBoard(const std::vector<board::ScriptStep> &steps) {
    if (!session_) {
      SessionOptions options;
      options.openocd = openocd_;
      options.shadow = true;
      session_ = std::make_unique<Session>(board_, library_, options);
      session_->watch(shared_);
    }
    const bool reported = shared_.transportFailure == "reported";
    shared_.clear();
    if (reported) shared_.transportFailure = "reported";
    if (session_->stopped()) return;
    for (const board::ScriptStep &step : steps) {
      session_->run(step);
      if (shared_.failure || session_->stopped()) break;
    }
    if (session_->stopped()) return;
    board::ScriptStep deletion;
    deletion.op = board::StepOp::Delete;
    deletion.handle = steps.empty() ? "main" : steps.front().handle;
    if (session_->live(deletion.handle)) session_->run(deletion);
  }

  // A poll of the subject's own port that went on after it read the clock,
  // for a port that readies by its count of scans: how many tries fit in
  // the poll's half second, and so whether it readies, is the host's speed.
  int reportHostSpeedPoll(const std::string &subject, const ProblemCollector &problems,
                          std::optional<std::size_t> ownRouter, std::uint32_t ownSubpath) const {
    const sim::SubpathSpec *subpath = SubpathById(board_, ownSubpath);
    if (subpath == nullptr || subpath->readyLatency <= kPollTriesBeforeClock) return 0;
    for (const board::ScriptStep &step : problems.pollsPastTheClock) {
      const std::vector<std::uint32_t> &ids = step.subpathIds;
      if (std::find(ids.begin(), ids.end(), ownSubpath) == ids.end()) continue;
      out_ << subject << ": warning during " << label(step, ownRouter, ownSubpath)
           << ": the port's ready_latency of " << subpath->readyLatency
           << " data-register scans is more than the " << kPollTriesBeforeClock
           << " tries the poll makes before it looks at the clock: whether the port reports "
              "ready within the poll's half second depends on the host's speed; give "
              "[subpath.port] ready_after_ms instead\n";
      return 1;
    }
    return 0;
  }

  // The step as "connect" when it is the subject's own, else in full; a
  // handle's creation or deletion as "creation" when it is the subject.
  std::string label(const board::ScriptStep &step, std::optional<std::size_t> ownRouter,
                    std::optional<std::uint32_t> ownSubpath) const {
    const bool handleStep = step.op == board::StepOp::Create || step.op == board::StepOp::Delete;
    if (handleStep && !ownRouter) return step.op == board::StepOp::Create ? "creation" : "deletion";
    if (step.op == board::StepOp::Create) return "handle creation";
    if (step.op == board::StepOp::Delete) return "handle deletion";
    if (!ownRouter) return StepText(step);
    bool ownRouterStep = step.routerIndex == board_.hardware.taps[*ownRouter].deviceIndex;
    bool ownSubpathStep = step.subpathIds.empty() || (ownSubpath && step.subpathIds.size() == 1 &&
                                                      step.subpathIds.front() == *ownSubpath);
    if (ownRouterStep && ownSubpathStep) return board::StepOpName(step.op);
    return "reaching its router, " + StepText(step);
  }

  // A path mismatch on the connect of a subpath whose port register other
  // subpaths share is no mistake of the path: the select linked them all.
  std::string SharedPortText(const ProblemCollector::Warning &warning,
                             std::optional<std::uint32_t> ownSubpath) const {
    if (!ownSubpath || warning.code != sim::WarningName(sim::WarningCode::PathMismatch) ||
        warning.step.op != board::StepOp::Connect)
      return "";
    const std::vector<sim::SubpathSpec> &subpaths = board_.hardware.subpaths;
    std::size_t index = 0;
    while (index < subpaths.size() && subpaths[index].itemId != *ownSubpath)
      ++index;
    if (index == subpaths.size()) return "";
    const std::vector<std::size_t> sharing = layout_.subpathsSharingPort(index);
    if (sharing.empty()) return "";
    std::string names;
    for (std::size_t other : sharing)
      names += (names.empty() ? "'" : ", '") + subpaths[other].name + "'";
    return "its port is the same register of router '" +
           board_.hardware.taps[subpaths[index].router].name + "' as the port of subpath " + names +
           ": connecting it links them all, so no path of it alone can hold (declare a " +
           "[[path]] with all of them)";
  }

  // A path warning on a value the tool chose for want of a declared one.
  // (With one bit per subpath the tool derives every value.)
  std::string PathHint(const ProblemCollector::Warning &warning) const {
    bool pathWarning = warning.code == sim::WarningName(sim::WarningCode::PathMismatch) ||
                       warning.code == sim::WarningName(sim::WarningCode::UnknownPath);
    if (board_.hardware.pathValues == sim::PathValues::OneBitPerSubpath) return "";
    if (!pathWarning || !warning.step.pathName.empty()) return "";
    return " (the board declares no [[path]] whose subpaths are exactly those linked then, so "
           "the step selected 0)";
  }

  std::string routerFamily(const board::ScriptStep &step) const {
    const std::optional<std::size_t> tap = layout_.tapOfDevice(step.routerIndex);
    return tap ? board_.hardware.taps[*tap].family : "";
  }

  const board::BoardFile &board_;
  const ComponentLibrary &library_;
  std::ostream &out_;
  std::optional<OpenocdAddress> openocd_;
  sim::Simulator layout_; // asked which subpaths share a port register, and TAPs by device
  ProblemCollector shared_;
  std::unique_ptr<Session> session_;
  ProblemCollector simulated_;
  std::unique_ptr<Session> simulatedSession_; // declared after what it watches
  std::vector<std::size_t> linkedAtStart_;
};

// The round trips check does not make, behind routers nested too deep
// (run's tour takes a few steps a router however deep they nest).
class TooDeep {
public:
  explicit TooDeep(std::size_t deepest) : deepest_(deepest) {}

  // Whether the trip to a router (a TAP index) is too deep to make; the
  // first such is remembered by `subject`.
  bool skips(const RoundTrips &trips, std::size_t router, const std::string &subject) {
    const std::size_t depth = trips.depth(router);
    if (depth <= deepest_) return false;
    if (count_++ == 0) {
      first_ = subject;
      firstDepth_ = depth;
    }
    return true;
  }

  // One problem line for them all; the number of problems.
  int report(std::ostream &out) const {
    if (count_ == 0) return 0;
    out << count_ << (count_ == 1 ? " round trip" : " round trips")
        << " not made: their routers sit behind more than " << Routers(deepest_)
        << ", and a trip from power-up opens every router on the way (the first: " << first_
        << ", behind " << Routers(firstDepth_)
        << "); run's tour takes them all, and --max-depth sets the bound\n";
    return 1;
  }

private:
  static std::string Routers(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " router" : " routers");
  }

  std::size_t deepest_;
  std::size_t count_ = 0;
  std::string first_;
  std::size_t firstDepth_ = 0;
};

} // namespace

int CheckCommand(const CheckOptions &options, std::ostream &out, std::ostream &err) {
  const std::string &path = options.board;
  const std::string &openocdAddress = options.openocd;
  std::optional<OpenocdAddress> openocd;
  if (!openocdAddress.empty()) {
    openocd = ParseOpenocdAddress(openocdAddress);
    if (!openocd) {
      err << "pyrtessel-host: --openocd takes [HOST:]PORT with a port from 1 to 65535, not '"
          << openocdAddress << "'\n";
      return kExitUnusable;
    }
  }
  const std::optional<board::BoardFile> board = LoadBoard(path, out, kOneProblem);
  if (!board) return kExitProblem;
  const std::unique_ptr<ComponentLibrary> library = LoadLibrary(options.library, err);
  if (!library) return kExitUnusable;

  const sim::BoardSpec &spec = board->hardware;
  out << "board " << TerminalSafe(board->name) << " (" << path
      << "): the file is valid: " << spec.taps.size() << " devices, " << spec.subpaths.size()
      << " subpaths, " << PathsText(spec) << ", " << board->script.size() << " script steps\n";
  if (const std::optional<std::string> problem = ModelProblem(spec)) {
    out << "the simulator cannot model this board: " << *problem << "\n" << kOneProblem;
    return kExitProblem;
  }

  Checker checker(*board, *library, out, openocd);
  board::ScriptStep creation;
  creation.op = board::StepOp::Create;
  int problems =
      checker.roundTrip("handle 'main' (instance 1)", {creation}, std::nullopt, std::nullopt);
  if (problems == 0) {
    if (openocd)
      out << "each round trip on the real board through OpenOCD at " << openocd->text()
          << ", the simulator beside it\n";
    const RoundTrips trips(*board);
    std::vector<bool> hasSubpaths(spec.taps.size(), false);
    for (const sim::SubpathSpec &subpath : spec.subpaths)
      if (subpath.router < hasSubpaths.size()) hasSubpaths[subpath.router] = true;
    TooDeep tooDeep(options.deepest);
    for (std::size_t i = 0; i < spec.subpaths.size(); ++i) {
      const sim::SubpathSpec &subpath = spec.subpaths[i];
      if (tooDeep.skips(trips, subpath.router, "subpath '" + subpath.name + "'")) continue;
      std::string subject = "subpath '" + subpath.name + "' (type " + TypeOf(subpath) +
                            (subpath.type.empty() ? " by default" : "") + ", address " +
                            std::to_string(subpath.address) + ") behind " +
                            FamilyOf(*board, subpath.router) + " router '" +
                            spec.taps[subpath.router].name + "'";
      problems += checker.roundTrip(subject, trips.subpath(i), subpath.router, subpath.itemId);
    }
    for (std::size_t tap : DrivenRouters(*board)) {
      if (hasSubpaths[tap]) continue;
      if (tooDeep.skips(trips, tap, "router '" + spec.taps[tap].name + "'")) continue;
      std::string subject =
          FamilyOf(*board, tap) + " router '" + spec.taps[tap].name + "' (no subpaths)";
      problems += checker.roundTrip(subject, trips.router(tap), tap, std::nullopt);
    }
    problems += tooDeep.report(out);
  }
  if (problems == 0)
    out << "no problems\n";
  else
    out << problems << (problems == 1 ? " problem\n" : " problems\n");
  return problems ? kExitProblem : kExitOk;
}

} // namespace tool
