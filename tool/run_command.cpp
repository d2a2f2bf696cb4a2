#include "tool/commands.hpp"
#include "tool/library.hpp"
#include "tool/report.hpp"
#include "tool/session.hpp"
#include "tool/status_table.hpp"
#include "tool/tour.hpp"

#include "board/board_file.hpp"

#include <cstdlib>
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

  SessionOptions sessionOptions;
  sessionOptions.hold = options.hold;
  sessionOptions.scanLimit = options.scanLimit;
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(*board, *library, sessionOptions, *reporter);
  } catch (const std::invalid_argument &error) {
    err << board->path << ": the simulator cannot model this board: " << error.what() << "\n";
    return kExitUnusable;
  } catch (const SessionError &error) {
    err << "pyrtessel-host: " << error.what() << ": " << error.status << " "
        << StatusMeaning(error.status) << "\n";
    return kExitProblem;
  }

  RunHeader header;
  header.source = plan.source;
  header.steps = plan.steps.size();
  header.options = sessionOptions;
  reporter->header(header);
  for (const vboard::ScriptStep &step : plan.steps)
    session->run(step);
  session->finish();

  RunSummary summary;
  summary.steps = session->stepsRun();
  summary.failed = session->stepsFailed();
  summary.warnings = session->warnings();
  summary.allowWarnings = options.allowWarnings;
  summary.interfaceStatus = session->interfaceDeleteStatus();
  summary.exitCode = ExitCode(*session, options.allowWarnings);
  reporter->summary(summary);
  out.flush();
  return summary.exitCode;
}

} // namespace tool
