#include "tool/commands.hpp"
#include "tool/expected_trace.hpp"
#include "tool/exports.hpp"
#include "tool/library.hpp"
#include "tool/output_files.hpp"
#include "tool/preamble.hpp"
#include "tool/report.hpp"
#include "tool/session.hpp"
#include "tool/status_table.hpp"
#include "tool/tour.hpp"
#include "tool/vcd_size.hpp"

#include "board/board_file.hpp"

#include <cstdlib>
#include <initializer_list>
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
  std::unique_ptr<StepSource> steps;
  StepsSource source = StepsSource::Script;
};

// The steps given with --step, else the board's script, else the tour.
Plan PlanSteps(const RunOptions &options, const board::BoardFile &board) {
  Plan plan;
  if (!options.steps.empty()) {
    plan.source = StepsSource::CommandLine;
    std::vector<board::ScriptStep> steps;
    for (const std::string &text : options.steps)
      steps.push_back(board::ParseStep(text, board));
    plan.steps = std::make_unique<ListedSteps>(std::move(steps));
  } else if (!board.script.empty()) {
    plan.source = StepsSource::Script;
    plan.steps = std::make_unique<ListedSteps>(board.script);
  } else {
    plan.source = StepsSource::DefaultTour;
    plan.steps = std::make_unique<Tour>(board);
  }
  return plan;
}

// A VCD larger than this is announced before it is written.
constexpr std::uint64_t kLargeVcdBytes = 100'000'000;
constexpr std::uint64_t kBytesPerMegabyte = 1'000'000;

using ExportFile = std::unique_ptr<OutputFile>;

bool CannotWrite(const std::string &path, const std::string &why, std::ostream &err) {
  err << "pyrtessel-host: cannot write " << path << ": " << why << "\n";
  return false;
}

// Refuses an export that is the board file or the same file as the other
// export, then opens both (each a temporary file beside its target), so
// that nothing is written or replaced unless every export can be. False,
// with the reason said, when one cannot be written.
bool OpenExports(const RunOptions &options, ExportFile &svf, ExportFile &vcd, std::ostream &err) {
  struct Wanted {
    const std::string &path;
    const std::string &other;
    const char *otherOption;
    ExportFile &file;
  };
  const Wanted wanted[] = {{options.svf, options.vcd, "--vcd", svf},
                           {options.vcd, options.svf, "--svf", vcd}};
  for (const Wanted &each : wanted) {
    if (each.path.empty()) continue;
    const std::vector<NamedFile> others{
        {options.board, "the board file"},
        {each.other, std::string("the same file as ") + each.otherOption}};
    if (const std::optional<std::string> why = SameFileAs(each.path, others))
      return CannotWrite(each.path, *why, err);
  }
  for (const Wanted &each : wanted) {
    if (each.path.empty()) continue;
    each.file = std::make_unique<OutputFile>(each.path);
    if (const std::optional<std::string> why = each.file->open())
      return CannotWrite(each.path, *why, err);
  }
  return true;
}

// Closes the exports and, when every one is complete, puts them in place;
// a failed one leaves every file that was there as it was.
bool FinishExports(std::initializer_list<OutputFile *> files, std::ostream &err) {
  bool complete = true;
  for (OutputFile *file : files) {
    if (file == nullptr) continue;
    if (const std::optional<std::string> why = file->close()) {
      err << "pyrtessel-host: writing " << file->path() << " failed: " << *why << "\n";
      complete = false;
    }
  }
  for (OutputFile *file : files) {
    if (file == nullptr || !complete) continue;
    if (const std::optional<std::string> why = file->commit()) {
      err << "pyrtessel-host: cannot put " << file->path() << " in place: " << *why << "\n";
      complete = false;
    }
  }
  return complete;
}

// Says before the run when its VCD will be large. The steps are made once
// more for this on a simulator of their own; over OpenOCD they cannot be.
void AnnounceLargeVcd(const RunOptions &options, const board::BoardFile &board,
                      const ComponentLibrary &library, const SessionOptions &sessionOptions,
                      StepSource &steps, std::ostream &err) {
  if (options.vcd.empty() || sessionOptions.openocd) return;
  const std::optional<VcdSize> size =
      EstimateVcdSize(board, library, sessionOptions, steps, options.vcdIdleMax);
  if (!size || size->bytes <= kLargeVcdBytes) return;
  err << "pyrtessel-host: the VCD " << options.vcd << " will be about "
      << size->bytes / kBytesPerMegabyte << " MB (" << size->clocks << " TCK cycles)";
  if (!options.vcdIdleMax) err << "; --vcd-idle-max N cuts every idle stretch to N clocks";
  err << "\n";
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
  const std::optional<board::BoardFile> board = LoadBoard(options.board, err);
  if (!board) return kExitUnusable;
  Plan plan;
  try {
    plan = PlanSteps(options, *board);
  } catch (const board::BoardFileError &error) {
    // A --step names no file: say who is speaking.
    err << (error.problem().file.empty() ? "pyrtessel-host: " : "") << error.problem().text()
        << "\n";
    return kExitUnusable;
  }

  const std::unique_ptr<ComponentLibrary> library = LoadLibrary(options.library, err);
  if (!library) return kExitUnusable;

  // Colours only where a person reads them; Windows consoles are left plain.
  bool color = false;
#ifndef _WIN32
  color = OutputIsTerminal();
#endif
  std::unique_ptr<Reporter> reporter =
      options.jsonl ? MakeJsonlReporter(out, *board) : MakeTextReporter(out, *board, color);

  std::unique_ptr<ExpectedTrace> expected;
  std::unique_ptr<Reporter> expectedReporter;
  if (!options.expect.empty()) {
    try {
      expected = std::make_unique<ExpectedTrace>(options.expect);
    } catch (const std::runtime_error &error) {
      err << "pyrtessel-host: --expect: " << error.what() << "\n";
      return kExitUnusable;
    }
    expectedReporter = MakeJsonlReporter(expected->stream(), *board);
  }

  ExportFile svfFile, vcdFile;
  if (!OpenExports(options, svfFile, vcdFile, err)) return kExitUnusable;
  std::unique_ptr<SvfWriter> svf;
  std::unique_ptr<VcdWriter> vcd;

  SessionOptions sessionOptions;
  sessionOptions.hold = options.hold;
  sessionOptions.scanLimit = options.scanLimit;
  sessionOptions.wholeChain = options.wholeChain;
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
  AnnounceLargeVcd(options, *board, *library, sessionOptions, *plan.steps, err);
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(*board, *library, sessionOptions);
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

  // The reporters first, then the SVF writer, which needs the board's
  // chain as it starts: the session's simulator.
  session->watch(*reporter);
  if (expectedReporter) session->watch(*expectedReporter);
  if (svfFile) {
    svf = std::make_unique<SvfWriter>(svfFile->stream(), *board, session->simulator(),
                                      LibraryIdentity(*library));
    session->watch(*svf);
  }
  if (vcdFile) {
    vcd = std::make_unique<VcdWriter>(vcdFile->stream(), *board, options.vcdIdleMax);
    session->simulator().setPinSink(vcd.get());
    // Five TMS=1 clocks first, as a probe starts: the board is already in
    // Test-Logic-Reset, so they change nothing, and a decoder that assumes
    // Run-Test/Idle at the first sample is in step after them.
    session->simulator().reset();
  }

  RunHeader header;
  header.source = plan.source;
  header.steps = plan.steps->count();
  header.options = sessionOptions;
  reporter->header(header);
  if (expectedReporter) expectedReporter->header(header);
  while (const std::optional<board::ScriptStep> step = plan.steps->next()) {
    session->run(*step);
    if (session->stopped()) break;
  }
  session->finish();
  if (vcd) {
    session->simulator().setPinSink(nullptr);
    vcd->finish();
  }
  if (!FinishExports({svfFile.get(), vcdFile.get()}, err)) return kExitUnusable;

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
  if (expectedReporter) {
    expectedReporter->summary(summary);
    if (const std::optional<std::string> difference = expected->finish()) {
      err << "pyrtessel-host: the run differs from the expected trace: " << *difference << "\n";
      summary.exitCode = std::max(summary.exitCode, kExitProblem);
    }
  }
  reporter->summary(summary);
  out.flush();
  return summary.exitCode;
}

} // namespace tool
