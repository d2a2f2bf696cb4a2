// What the export tests share: a temporary folder, the exports of a run,
// the SVF's scans read back, shell commands with their output, programs
// started with their output in a file, and a `serve` process stopped by its
// process id.
#pragma once

#include "host_process.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace exporttest {

class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

using hosttest::ReadText;
using hosttest::WriteText;

// `run BOARD --svf --vcd` into the folder. A poll that runs against the
// clock until it times out (never-ready) makes hundreds of thousands of
// scans: that board runs with a scan limit of 2000 calls per step.
struct Exports {
  hosttest::HostRun run;
  std::string svf;
  std::string vcd;
};
Exports RunExports(const std::string &exampleName, const TempFolder &folder,
                   const std::vector<std::string> &extra = {});

// One SIR or SDR of an SVF, with the padding in force: bit strings, most
// significant first (the last bit shifted on the left), as sigrok prints
// them. `tdo` and `mask` are empty for a scan without a check.
struct SvfScan {
  bool ir = false;
  int line = 0;
  std::string chainTdi; // trailer + scan + header: the whole chain
  std::string tdi, tdo, mask;
  std::uint32_t header = 0; // padding bits on the TDO side
};
std::vector<SvfScan> ReadSvfScans(const std::string &svfText);
std::string HexToBits(const std::string &hex, std::uint32_t bitCount);

struct ShellResult {
  int exitCode = -1;
  std::string output; // stdout and stderr
};
ShellResult Shell(const std::string &command);
std::string Quote(const std::string &text);
bool HaveProgram(const std::string &name);

// A test's name from an example board's file name: "linkmux_r_lite" for
// "linkmux_r_lite.toml", any character gtest refuses made '_'.
std::string ExampleTestName(const testing::TestParamInfo<std::string> &info);

// Starts argv[0] (looked up on PATH unless it names a path) with its stdout
// and stderr in `outputFile`: in `workingFolder` when one is given, and in a
// process group of its own when `ownGroup`, so that one signal reaches it
// and all it starts. Its process id, or -1.
pid_t SpawnWithOutput(std::vector<std::string> argv, const std::string &outputFile,
                      const std::string &workingFolder = "", bool ownGroup = false);

// pyrtessel-host serve BOARD ARGS..., its output in a file; waits until it
// says it is serving.
class ServeProcess {
public:
  ServeProcess(const std::string &board, const std::vector<std::string> &arguments,
               const TempFolder &folder);
  ~ServeProcess();
  ServeProcess(const ServeProcess &) = delete;
  ServeProcess &operator=(const ServeProcess &) = delete;

  bool serving() const { return serving_; }
  int port() const; // from "serving board X on port N"
  std::string output() const;
  // Sends the signal and waits: the exit code, or -1 when it did not exit
  // normally within a few seconds.
  int stop(int signal);
  int waitExit();          // waits (a few seconds at most) for an exit of its own
  bool running();          // not yet exited
  long residentKb() const; // VmRSS in kB, -1 when the process is gone

private:
  pid_t pid_ = -1;
  std::string outputFile_;
  bool serving_ = false;
  bool exited_ = false;
  int exitCode_ = -1;
};

// `openocd` under `timeout -k 5 60`, with remote_bitbang on the socket (or
// on TCP port `port` of localhost), the newtap lines of the SVF's header, and
// the file played with -quiet.
ShellResult PlaySvf(const std::string &socketPath, const std::string &svfPath);
ShellResult PlaySvfOnPort(int port, const std::string &svfPath);

} // namespace exporttest
