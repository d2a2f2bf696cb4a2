#include "tool/commands.hpp"
#include "tool/exports.hpp"
#include "tool/library.hpp"
#include "tool/report.hpp"
#include "tool/session.hpp"
#include "tool/status_table.hpp"
#include "tool/tour.hpp"

#include "board/board_file.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <unistd.h>
#endif

namespace tool {
namespace {

struct Plan {
  std::vector<vboard::ScriptStep> steps;
  StepsSource source = StepsSource::Script;
};

// The steps given with --step, else the board's script, else the tour.
Plan PlanSteps(const RunOptions &options, const vboard::BoardFile &board) {
  Plan plan;
  if (!options.steps.empty()) {
    plan.source = StepsSource::CommandLine;
    for (const std::string &text : options.steps)
      plan.steps.push_back(vboard::ParseStep(text, board));
  } else if (!board.script.empty()) {
    plan.source = StepsSource::Script;
    plan.steps = board.script;
  } else {
    plan.source = StepsSource::DefaultTour;
    plan.steps = DefaultTour(board);
  }
  return plan;
}

// The reporter first, then the SVF writer, each sees every step and event.
class FanOut final : public SessionObserver {
public:
  explicit FanOut(std::vector<SessionObserver *> observers) : observers_(std::move(observers)) {}
  void stepBegun(const StepView &view) override {
    for (SessionObserver *observer : observers_)
      observer->stepBegun(view);
  }
  void event(const sim::TraceEvent &event, std::uint64_t repeat) override {
    for (SessionObserver *observer : observers_)
      observer->event(event, repeat);
  }
  void stepEnded(const StepView &view, const StepResult &result) override {
    for (SessionObserver *observer : observers_)
      observer->stepEnded(view, result);
  }

private:
  std::vector<SessionObserver *> observers_;
};

// Hands everything on to an observer made later; nothing before that.
class Forward final : public SessionObserver {
public:
  SessionObserver *target = nullptr;
  void stepBegun(const StepView &view) override {
    if (target) target->stepBegun(view);
  }
  void event(const sim::TraceEvent &event, std::uint64_t repeat) override {
    if (target) target->event(event, repeat);
  }
  void stepEnded(const StepView &view, const StepResult &result) override {
    if (target) target->stepEnded(view, result);
  }
};

// An export file, opened before the run; binary, so that every platform
// writes the same bytes.
std::unique_ptr<std::ofstream> OpenExport(const std::string &path, std::ostream &err) {
  if (path.empty()) return nullptr;
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*file) err << "pyrtessel-host: cannot write " << path << "\n";
  return file;
}

int ExitCode(const Session &session, bool allowWarnings) {
  if (session.stepsFailed() || session.interfaceDeleteStatus() != RCX_OK) return kExitProblem;
  if (session.warnings() && !allowWarnings) return kExitProblem;
  return kExitOk;
}

} // namespace

bool OutputIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0 && std::getenv("NO_COLOR") == nullptr;
#endif
}

int RunCommand(const RunOptions &options, std::ostream &out, std::ostream &err) {
  std::optional<vboard::BoardFile> board;
  Plan plan;
  try {
    board.emplace(vboard::LoadBoardFile(options.board));
    plan = PlanSteps(options, *board);
  } catch (const vboard::BoardFileError &error) {
    // A --step names no file: say who is speaking.
    err << (error.problem().file.empty() ? "pyrtessel-host: " : "") << error.problem().text()
        << "\n";
    return kExitUnusable;
  }

  std::unique_ptr<ComponentLibrary> library;
  try {
    library = std::make_unique<ComponentLibrary>(options.library.empty() ? DefaultLibraryPath()
                                                                         : options.library);
  } catch (const LibraryError &error) {
    err << "pyrtessel-host: " << error.what() << "\n";
    return kExitUnusable;
  }

  // Colours only where a person reads them; Windows consoles are left plain.
  bool color = false;
#ifndef _WIN32
  color = OutputIsTerminal();
#endif
  std::unique_ptr<Reporter> reporter =
      options.jsonl ? MakeJsonlReporter(out, *board) : MakeTextReporter(out, *board, color);

  std::unique_ptr<std::ofstream> svfFile = OpenExport(options.svf, err);
  std::unique_ptr<std::ofstream> vcdFile = OpenExport(options.vcd, err);
  if ((svfFile && !*svfFile) || (vcdFile && !*vcdFile)) return kExitUnusable;
  std::unique_ptr<SvfWriter> svf;
  std::unique_ptr<VcdWriter> vcd;
  std::vector<SessionObserver *> observers{reporter.get()};
  // The SVF writer needs the board's chain as it starts: it is made once
  // the session's simulator exists, and takes its place then.
  Forward deferredSvf;
  if (svfFile) observers.push_back(&deferredSvf);
  FanOut fanOut(observers);

  SessionOptions sessionOptions;
  sessionOptions.hold = options.hold;
  sessionOptions.scanLimit = options.scanLimit;
  if (!options.openocd.empty()) {
    sessionOptions.openocd = ParseOpenocdAddress(options.openocd);
    if (!sessionOptions.openocd) {
      err << "pyrtessel-host: --openocd takes [HOST:]PORT with a port from 1 to 65535, not '"
          << options.openocd << "'\n";
      return kExitUnusable;
    }
  } else if (options.shadow) {
    err << "pyrtessel-host: --shadow compares a real board with its file: give --openocd too\n";
    return kExitUnusable;
  }
  sessionOptions.shadow = options.shadow;
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(*board, *library, sessionOptions, fanOut);
  } catch (const std::invalid_argument &error) {
    err << board->path << ": the simulator cannot model this board: " << error.what() << "\n";
    return kExitUnusable;
  } catch (const SessionError &error) {
    err << "pyrtessel-host: " << error.what() << ": " << error.status << " "
        << StatusMeaning(error.status) << "\n";
    return kExitProblem;
  } catch (const OpenocdError &error) {
    err << "pyrtessel-host: " << error.what() << "\n";
    return kExitUnusable;
  }

  if (svfFile) {
    svf = std::make_unique<SvfWriter>(*svfFile, *board, session->simulator(),
                                      LibraryIdentity(*library));
    deferredSvf.target = svf.get();
  }
  if (vcdFile) {
    vcd = std::make_unique<VcdWriter>(*vcdFile, *board);
    session->simulator().setPinSink(vcd.get());
    // Five TMS=1 clocks first, as a probe starts: the board is already in
    // Test-Logic-Reset, so they change nothing, and a decoder that assumes
    // Run-Test/Idle at the first sample is in step after them.
    session->simulator().reset();
  }

  RunHeader header;
  header.source = plan.source;
  header.steps = plan.steps.size();
  header.options = sessionOptions;
  reporter->header(header);
  for (const vboard::ScriptStep &step : plan.steps) {
    session->run(step);
    if (session->stopped()) break;
  }
  session->finish();
  if (vcd) {
    session->simulator().setPinSink(nullptr);
    vcd->finish();
  }
  for (std::ofstream *file : {svfFile.get(), vcdFile.get()}) {
    if (file == nullptr) continue;
    file->flush();
    if (!*file) {
      err << "pyrtessel-host: writing " << (file == svfFile.get() ? options.svf : options.vcd)
          << " failed\n";
      return kExitUnusable;
    }
  }

  RunSummary summary;
  summary.steps = session->stepsRun();
  summary.failed = session->stepsFailed();
  summary.warnings = session->warnings();
  summary.allowWarnings = options.allowWarnings;
  summary.interfaceStatus = session->interfaceDeleteStatus();
  summary.exitCode = ExitCode(*session, options.allowWarnings);
  summary.overOpenocd = sessionOptions.openocd.has_value();
  summary.openocdCommands = session->transportCommands();
  summary.openocdWaits = session->transportWaits();
  reporter->summary(summary);
  out.flush();
  return summary.exitCode;
}

} // namespace tool
