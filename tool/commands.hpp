// The tool's commands. Each returns the process's exit code: 0 when
// all went well, 1 when the board or the component reported a problem, 2
// when the command could not do its job at all (usage, the library, an
// unreadable board file for run).
#pragma once

#include "sim/scan_service.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitProblem = 1;
inline constexpr int kExitUnusable = 2;

struct RunOptions {
  std::string board;
  std::string library; // empty: DefaultLibraryPath()
  std::vector<std::string> steps;
  bool jsonl = false;
  bool hold = true;
  bool allowWarnings = false;
  std::uint64_t scanLimit = sim::kDefaultScanLimit;
  std::string svf;     // write the traffic as SVF to this file; empty: none
  std::string vcd;     // write the pins as a VCD to this file; empty: none
  std::string openocd; // "[HOST:]PORT" of a running OpenOCD's Tcl server; empty: the simulator
  bool shadow = false; // over OpenOCD: warn where the board differs from its file
  // The VCD cuts every idle stretch to this many clocks; empty: none cut.
  std::optional<std::uint64_t> vcdIdleMax;
  bool wholeChain = false; // text: the whole chain after every SelectPath, however long
  std::string expect;      // a jsonl trace the run must print again; empty: none
};

struct ServeOptions {
  std::string board;
  std::string unixPath;       // a UNIX socket to listen on, or
  int port = -1;              // a TCP port on 127.0.0.1 (0: any free one, printed)
  bool trace = false;         // print the client's traffic as decoded scans
  bool openocdConfig = false; // print an OpenOCD configuration and exit
  // The UNIX socket's permission bits, octal.
  std::string socketMode = "0600";
  // A client that sends and reads nothing this long is closed; 0: never.
  std::uint32_t idleTimeoutSeconds = 300;
};

inline constexpr int kDefaultTclPort = 6666; // OpenOCD's own default

struct OpenocdConfigOptions {
  std::string board;
  std::string adapterFile; // `source [find FILE]`, or remote_bitbang on:
  std::string unixPath;    // a UNIX socket of `serve`, or
  int port = -1;           // a TCP port of `serve` on localhost
  int tclPort = kDefaultTclPort;
};

struct DiscoverOptions {
  std::string openocd = "127.0.0.1:" + std::to_string(kDefaultTclPort); // its Tcl server
  std::string output; // the board file to write; empty: stdout
};

int RunCommand(const RunOptions &options, std::ostream &out, std::ostream &err);
// A round trip from power-up opens every router on the way to its own, so
// the trips of routers nested n deep take about n * n steps together; by
// default check makes none to routers behind more than this many.
inline constexpr std::size_t kDeepestCheckedRouter = 1000;

struct CheckOptions {
  std::string board;
  std::string library;
  // "[HOST:]PORT" of a running OpenOCD to check the real board through,
  // with the simulator beside it; empty: the simulator alone.
  std::string openocd;
  std::size_t deepest = kDeepestCheckedRouter; // routers a trip may pass on its way
};

int CheckCommand(const CheckOptions &options, std::ostream &out, std::ostream &err);
// Serves the board over OpenOCD's remote_bitbang protocol (Linux only).
int ServeCommand(const ServeOptions &options, std::ostream &out, std::ostream &err);
// Prints the OpenOCD configuration that declares every TAP of the board, for
// driving it through OpenOCD's Tcl RPC.
int OpenocdConfigCommand(const OpenocdConfigOptions &options, std::ostream &out, std::ostream &err);
int ExplainCommand(const std::string &code, std::ostream &out, std::ostream &err);
int InfoCommand(const std::string &library, std::ostream &out, std::ostream &err);
// Asks a running OpenOCD, started with no TAPs declared, which TAPs it found
// on the chain, and writes a skeleton board file of them.
int DiscoverCommand(const DiscoverOptions &options, std::ostream &out, std::ostream &err);

struct ReplayOptions {
  std::string log;
  std::string library; // empty: DefaultLibraryPath()
  bool jsonl = false;
  bool decode = false; // print the recorded session, replay nothing
};

// Replays a session log of the tracing stand-in against a library (exit 1
// at the first call that differs), or prints it as a trace.
int ReplayCommand(const ReplayOptions &options, std::ostream &out, std::ostream &err);

// Writes the board a session log tells of as a board file, to `output`
// (empty: stdout).
int BoardFromLogCommand(const std::string &log, const std::string &output, std::ostream &out,
                        std::ostream &err);

// Whether stdout is a terminal, for colours.
bool OutputIsTerminal();

} // namespace tool
