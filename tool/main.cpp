// pyrtessel-host: drives the route-control library against a virtual board.
//
//   pyrtessel-host run BOARD [--lib PATH] [--step TEXT]... [--format text|jsonl]
//                            [--no-hold] [--allow-warnings] [--scan-limit N]
//                            [--svf FILE] [--vcd FILE [--vcd-idle-max N]]
//                            [--openocd [HOST:]PORT [--shadow]] [--chain full|changes]
//                            [--expect FILE.jsonl]
//   pyrtessel-host serve BOARD (--unix PATH [--socket-mode OCTAL] | --port N)
//                              [--idle-timeout SECONDS] [--trace] [--openocd-cfg]
//   pyrtessel-host openocd-cfg BOARD (--adapter FILE | --unix PATH | --port N)
//                                    [--tcl-port P]
//   pyrtessel-host check BOARD [--lib PATH] [--max-depth N] [--openocd [HOST:]PORT]
//   pyrtessel-host explain CODE
//   pyrtessel-host info [--lib PATH]
//   pyrtessel-host discover [--openocd [HOST:]PORT] [-o FILE]
//   pyrtessel-host replay LOG [--lib PATH] [--format text|jsonl] [--decode]
//   pyrtessel-host board-from-log LOG [-o FILE]
//   pyrtessel-host --version
//
// The command line is read here and only here (CLI11 is slow to compile).
#include "tool/commands.hpp"
#include "tool/library.hpp"
#include "tool/output_stream.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

// Turns the command line into options for one of nine commands, calls that command and makes its
// status the process's exit code. Options are bound by reference to locals before parsing, so
// app.parse fills the structs and strings in place; a few raw values are converted only after it
// succeeds. Regular output goes through one stream over stdout, messages to stderr. Both ways out,
// a parse that ends early and a command that ran or threw, pass through FinishOutput, so a failed
// write is noticed in either case.
int main(int argc, char **argv) {
#ifdef _WIN32
  // The same bytes on every platform, on stdout (the jsonl trace) and
  // stderr alike: lines end in LF, no CR before it.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // Every command writes its output through `out`, which keeps the reason
  // of a failed write: the command then ends with exit 2 and that reason.
  const tool::StandardDescriptors descriptors = tool::GuardStandardDescriptors();
  // Declared before `out`, which only borrows the buffer and does not own it: destruction runs in
  // reverse order, so the buffer outlives the stream writing to it. FinishOutput is later given
  // both.
  tool::DescriptorBuffer outBuffer(tool::kStandardOutput);
  // The mark has to be set before anything is written, and even --help and --version write through
  // this buffer.
  if (descriptors.outputClosed) outBuffer.markClosed();
  std::ostream out(&outBuffer);

  CLI::App app{"Drives the pyrtessel route-control library against a virtual board."};
  app.name("pyrtessel-host");
  // Exactly one subcommand: none, or two, is a parse error. The chain of branches after parsing
  // relies on this, as it runs the first command found and looks no further.
  app.require_subcommand(1);
  // CLI11 reports this flag by throwing out of parse with exit code 0, before it checks for a
  // missing subcommand, so --version works on its own.
  app.set_version_flag("--version", std::string("pyrtessel-host ") + PYRTESSEL_HOST_VERSION,
                       "Print the tool's version and exit");

  tool::RunOptions run;
  // Held as text because the option has a choice of words while RunOptions wants a bool; converted
  // to run.jsonl after parsing. The initial value is what applies when --format is absent.
  std::string format = "text";
  bool noHold = false;
  CLI::App *runCommand = app.add_subcommand(
      "run", "Run route steps on a board: those given with --step, else the board's script, else "
             "a tour of every driven router");
  runCommand->add_option("BOARD", run.board, "Board file (TOML)")->required();
  runCommand->add_option("--lib", run.library,
                         "The library file (default: " + std::string(tool::LibraryFileName()) +
                             " beside the tool, else found by the platform's loader)");
  // A step contains spaces, so each one has to reach the tool as a single quoted argument.
  runCommand->add_option("--step", run.steps,
                         "A step such as \"connect r0 a0 path=linked\"; repeat for more; replaces "
                         "the board's script");
  runCommand->add_option("--format", format, "Output: text or jsonl")
      ->check(CLI::IsMember({"text", "jsonl"}));
  // The flag is the negative of the field it controls: giving it sets noHold, and run.hold becomes
  // !noHold once parsing is done.
  runCommand->add_flag("--no-hold", noHold,
                       "Carry out scans of scan mode 1 at once instead of holding them back");
  std::string chain = "changes";
  runCommand
      ->add_option("--chain", chain,
                   "After a path selection, print the whole chain (full), or a chain of more "
                   "than 32 TAPs by what changed (changes, the default)")
      ->check(CLI::IsMember({"full", "changes"}));
  runCommand->add_option(
      "--expect", run.expect,
      "A trace of run --format jsonl recorded before: the run fails at the first "
      "line it prints otherwise (the repeat count of a poll that ran against the "
      "clock aside)");
  runCommand->add_flag("--allow-warnings", run.allowWarnings,
                       "Exit 0 despite protocol warnings when every step succeeds");
  // Handing the struct's own initial value back as the default puts it in the help text without
  // repeating the number here. This has to happen before parsing, while the field still holds that
  // value. Other options below do the same.
  runCommand
      ->add_option("--scan-limit", run.scanLimit,
                   "Scan-service calls a step may make before it is stopped (0: no limit)")
      ->default_val(run.scanLimit);
  runCommand->add_option("--svf", run.svf,
                         "Also write the traffic as SVF to this file, for any JTAG player");
  CLI::Option *vcdOption =
      runCommand->add_option("--vcd", run.vcd,
                             "Also write the pins as a Value Change Dump to this file, for a logic "
                             "viewer (GTKWave, PulseView)");
  // A separate variable, so that run.vcdIdleMax is touched only if the option was given. The 0
  // here cannot be typed by a user, since the range check starts at 1.
  std::uint64_t vcdIdleMax = 0;
  CLI::Option *vcdIdleMaxOption =
      runCommand
          ->add_option("--vcd-idle-max", vcdIdleMax,
                       "Cut every idle stretch of the VCD to this many clocks (1 or more; the "
                       "file says how many were cut)")
          ->check(CLI::Range(std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()))
          ->needs(vcdOption);
  // Three cases: without the option run.openocd keeps its initial value; a bare --openocd stores
  // the default_str address; --openocd 7000 stores "7000". default_str, unlike default_val, does
  // not write to the field up front, so an absent option stays distinct from a bare one.
  runCommand
      ->add_option("--openocd", run.openocd,
                   "Drive the real board through a running OpenOCD's Tcl server at [HOST:]PORT "
                   "(default 127.0.0.1:6666) instead of the simulator")
      ->expected(0, 1)
      ->default_str("127.0.0.1:6666");
  runCommand->add_flag("--shadow", run.shadow,
                       "With --openocd: run the simulator beside the board and warn where the "
                       "board differs from its file");

  tool::ServeOptions serve;
  CLI::App *serveCommand = app.add_subcommand(
      "serve", "Serve the board over OpenOCD's remote_bitbang protocol, pin by pin, one client "
               "at a time (serving is Linux only)");
  serveCommand->add_option("BOARD", serve.board, "Board file (TOML)")->required();
  CLI::Option *unixOption =
      serveCommand->add_option("--unix", serve.unixPath, "Listen on this UNIX socket path");
  CLI::Option *portOption = serveCommand->add_option(
      "--port", serve.port, "Listen on this TCP port of 127.0.0.1 (0: a free one, printed)");
  // Giving both is refused during parsing. Giving neither passes the parser and is caught just
  // before ServeCommand would be called.
  unixOption->excludes(portOption);
  portOption->excludes(unixOption);
  serveCommand->add_flag("--trace", serve.trace, "Print the client's traffic as decoded scans");
  serveCommand->add_flag("--openocd-cfg", serve.openocdConfig,
                         "Print an OpenOCD configuration for this server and exit");
  // The mode only applies to a UNIX socket, so giving it without --unix is a parse error. Setting
  // a default does not count as giving the option, so `serve BOARD --port 5000` still parses.
  serveCommand
      ->add_option("--socket-mode", serve.socketMode,
                   "Permission bits of the UNIX socket, octal (0660: the group may connect too)")
      ->default_val(serve.socketMode)
      ->needs(unixOption);
  serveCommand
      ->add_option("--idle-timeout", serve.idleTimeoutSeconds,
                   "Close a client that sends nothing and reads nothing for this many seconds, "
                   "so that the next one is served (0: never)")
      ->default_val(serve.idleTimeoutSeconds);

  tool::OpenocdConfigOptions openocdConfig;
  CLI::App *openocdConfigCommand = app.add_subcommand(
      "openocd-cfg", "Print the OpenOCD configuration that declares every TAP of the board, for "
                     "driving it through OpenOCD's Tcl RPC");
  openocdConfigCommand->add_option("BOARD", openocdConfig.board, "Board file (TOML)")->required();
  CLI::Option *adapterOption = openocdConfigCommand->add_option(
      "--adapter", openocdConfig.adapterFile,
      "An adapter configuration on OpenOCD's search path, for a real board");
  CLI::Option *cfgUnixOption = openocdConfigCommand->add_option(
      "--unix", openocdConfig.unixPath, "remote_bitbang on this UNIX socket of `serve`");
  CLI::Option *cfgPortOption = openocdConfigCommand->add_option(
      "--port", openocdConfig.port, "remote_bitbang on this TCP port of `serve` on localhost");
  // Each of the three rules out the other two, so at most one source for the adapter is set. The
  // parser does not insist on one: with none given, OpenocdConfigCommand is still called.
  adapterOption->excludes(cfgUnixOption)->excludes(cfgPortOption);
  cfgUnixOption->excludes(adapterOption)->excludes(cfgPortOption);
  cfgPortOption->excludes(adapterOption)->excludes(cfgUnixOption);
  openocdConfigCommand
      ->add_option("--tcl-port", openocdConfig.tclPort, "The port of OpenOCD's Tcl server")
      ->default_val(openocdConfig.tclPort);

  tool::CheckOptions check;
  CLI::App *checkCommand = app.add_subcommand(
      "check", "Check a board: its file, handle creation, and every subpath connected alone");
  checkCommand->add_option("BOARD", check.board, "Board file (TOML)")->required();
  checkCommand->add_option("--lib", check.library, "The library file");
  // With 2, a router behind three others gets no round trip; with 0, only routers with none before
  // them do. The range covers the whole of size_t, so every count that fits is accepted. The
  // default in the help text comes from kDeepestCheckedRouter, while an absent option leaves
  // check.deepest at its initial value.
  checkCommand
      ->add_option("--max-depth", check.deepest,
                   "Make no round trip to a router behind more than this many routers (default " +
                       std::to_string(tool::kDeepestCheckedRouter) +
                       "): a trip from power-up opens every router on its way")
      ->check(CLI::Range(std::size_t{0}, std::numeric_limits<std::size_t>::max()));
  // Absent, bare and with an address are told apart in the same way as for `run`.
  checkCommand
      ->add_option("--openocd", check.openocd,
                   "Take the round trips on the real board through a running OpenOCD's Tcl "
                   "server at [HOST:]PORT (default 127.0.0.1:6666), the simulator beside it "
                   "warning where the board differs from its file")
      ->expected(0, 1)
      ->default_str("127.0.0.1:6666");

  // Kept as typed, sign included: main does not convert it, so reading 275 as -275 is left to
  // ExplainCommand.
  std::string code;
  CLI::App *explainCommand =
      app.add_subcommand("explain", "What a status code means and what usually causes it");
  explainCommand->add_option("CODE", code, "A status such as -275 (275 reads as -275)")->required();

  // Stays empty without --lib and is passed to InfoCommand like that.
  std::string infoLibrary;
  CLI::App *infoCommand = app.add_subcommand("info", "The library's identity record");
  infoCommand->add_option("--lib", infoLibrary, "The library file");

  tool::DiscoverOptions discover;
  CLI::App *discoverCommand = app.add_subcommand(
      "discover", "Ask a running OpenOCD, started with no TAPs declared, which TAPs it found, and "
                  "write a skeleton board file of them");
  discoverCommand->add_option("--openocd", discover.openocd, "OpenOCD's Tcl server at [HOST:]PORT")
      ->default_val(discover.openocd);
  discoverCommand->add_option("-o,--output", discover.output,
                              "Write the board file here (default: stdout)");

  tool::ReplayOptions replay;
  // Separate from the `format` of `run`, so that each subcommand has its own variable and default;
  // converted to replay.jsonl in the same way after parsing.
  std::string replayFormat = "text";
  CLI::App *replayCommand = app.add_subcommand(
      "replay", "Replay a session log of the tracing stand-in against a library, or print it");
  replayCommand->add_option("LOG", replay.log, "The log (JSON lines)")->required();
  replayCommand->add_option("--lib", replay.library, "The library file");
  replayCommand->add_option("--format", replayFormat, "Output: text or jsonl")
      ->check(CLI::IsMember({"text", "jsonl"}));
  replayCommand->add_flag("--decode", replay.decode,
                          "Print the recorded session as a trace; replay nothing");

  // This command has no options struct: the two strings are passed on directly, and fromLogOutput
  // stays empty when -o is absent.
  std::string fromLog;
  std::string fromLogOutput;
  CLI::App *boardFromLogCommand = app.add_subcommand(
      "board-from-log", "Write the board a session log tells of as a board file");
  boardFromLogCommand->add_option("LOG", fromLog, "The log (JSON lines)")->required();
  boardFromLogCommand->add_option("-o,--output", fromLogOutput,
                                  "Write the board file here (default: stdout)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    // Help and version requests arrive here too, with code 0, and their text goes to `out`;
    // messages for real errors go to stderr. CLI11's own nonzero codes, such as 105 for `--format
    // xml`, are replaced by kExitUnusable so that callers see only the tool's codes.
    int status = app.exit(error, out, std::cerr);
    return tool::FinishOutput(out, outBuffer, std::cerr,
                              status == 0 ? tool::kExitOk : tool::kExitUnusable);
  }
  // count() tells a given option from an absent one; without this test an absent option would
  // overwrite the field's initial value with 0.
  if (vcdIdleMaxOption->count() > 0) run.vcdIdleMax = vcdIdleMax;

  int status = tool::kExitUnusable;
  try {
    // An App converts to true if it was named on the command line.
    if (*runCommand) {
      // Comparing with one word is enough, because IsMember has already refused everything but the
      // two allowed words. `--chain changes`, for example, gives wholeChain false.
      run.jsonl = format == "jsonl";
      run.hold = !noHold;
      run.wholeChain = chain == "full";
      status = tool::RunCommand(run, out, std::cerr);
    } else if (*serveCommand) {
      // A negative port counts as not given, since 0 is a valid request for a free port. In this
      // branch status keeps its initial kExitUnusable.
      if (serve.unixPath.empty() && serve.port < 0)
        std::cerr << "pyrtessel-host serve: give --unix PATH or --port N\n";
      else
        status = tool::ServeCommand(serve, out, std::cerr);
    } else if (*openocdConfigCommand) {
      status = tool::OpenocdConfigCommand(openocdConfig, out, std::cerr);
    } else if (*checkCommand) {
      status = tool::CheckCommand(check, out, std::cerr);
    } else if (*explainCommand) {
      status = tool::ExplainCommand(code, out, std::cerr);
    } else if (*infoCommand) {
      status = tool::InfoCommand(infoLibrary, out, std::cerr);
    } else if (*discoverCommand) {
      status = tool::DiscoverCommand(discover, out, std::cerr);
    } else if (*replayCommand) {
      replay.jsonl = replayFormat == "jsonl";
      status = tool::ReplayCommand(replay, out, std::cerr);
    } else if (*boardFromLogCommand) {
      status = tool::BoardFromLogCommand(fromLog, fromLogOutput, out, std::cerr);
    }
  } catch (const std::exception &error) {
    // Sends out what the command had already written before the error message is printed, so that
    // the two appear in the order they happened when both go to the same terminal.
    out.flush();
    std::cerr << "pyrtessel-host: " << error.what() << "\n";
    status = tool::kExitUnusable;
  }
  // Reached after an exception as well, so output written before a failure is finished in the same
  // way as that of a successful command.
  return tool::FinishOutput(out, outBuffer, std::cerr, status);
}
