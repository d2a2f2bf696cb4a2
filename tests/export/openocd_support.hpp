// A real OpenOCD for the tests: started under `timeout -k 5 60` on a
// configuration file and/or -c lines, its Tcl server on a free port, and
// stopped through that server, by signal, or killed as a crash would. The
// bench puts one in front of a served board: `pyrtessel-host serve` plays
// the real board on a unix socket, and OpenOCD drives it over remote_bitbang
// with the configuration `pyrtessel-host openocd-cfg` prints.
#pragma once

#include "export_support.hpp"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace exporttest {

// A TCP port of 127.0.0.1 that nothing listened on a moment ago: tests may
// run side by side, and OpenOCD fails when its port is taken.
int FreeTcpPort();

// What OpenOCD is started with: -f with the file when one is given, then -c
// with each line.
struct OpenocdStart {
  std::string configFile;
  std::vector<std::string> lines;
  // The Tcl port the file sets. 0: a free port, set ahead of the file and
  // the lines, with the telnet and GDB servers disabled.
  int tclPort = 0;
  std::string workingFolder; // the test's own when empty
  // Whether the constructor waits until the Tcl server answers (or OpenOCD
  // exits); lines that end in `shutdown` need not.
  bool waitForTcl = true;
};

// `timeout -k 5 60 openocd` in a process group of its own, its output in a
// file of the folder. Stopped when it goes out of scope.
class OpenocdProcess {
public:
  OpenocdProcess(const OpenocdStart &start, const TempFolder &folder);
  ~OpenocdProcess() { stop(); }
  OpenocdProcess(const OpenocdProcess &) = delete;
  OpenocdProcess &operator=(const OpenocdProcess &) = delete;

  // Waits until the Tcl server answers, OpenOCD exits or 20 s pass;
  // whether it answers.
  bool waitUntilAnswering();
  bool answering() const { return answering_; }
  int tclPort() const { return tclPort_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(tclPort_); }
  std::string log() const { return ReadText(log_); } // what OpenOCD printed

  // Waits for OpenOCD to end by itself (`timeout` ends it within 65 s): its
  // exit code, or -1 when it did not exit normally or never started.
  int waitExit();
  // `shutdown` through the Tcl server; SIGTERM when it has not ended 5 s
  // later (`timeout` passes it on, and kills OpenOCD 5 s after that).
  void stop();
  void kill(); // SIGKILL to the process group, as a crash would

private:
  bool exited(); // reaps it when it has ended

  int tclPort_;
  std::string log_;
  pid_t pid_ = -1; // `timeout`, the leader of OpenOCD's process group
  int exitCode_ = -1;
  bool answering_ = false;
};

class OpenocdBench {
public:
  // `board`: the file OpenOCD's configuration is written from; `served`:
  // the board the server plays (another file for a board that differs).
  // `editConfig` may change the configuration before OpenOCD reads it.
  OpenocdBench(const std::string &board, const std::string &served, const TempFolder &folder,
               const std::function<std::string(std::string)> &editConfig = {});
  ~OpenocdBench();
  OpenocdBench(const OpenocdBench &) = delete;
  OpenocdBench &operator=(const OpenocdBench &) = delete;

  bool listening() const { return openocd_ && openocd_->answering(); } // its Tcl server answers
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return openocd_ ? openocd_->log() : ""; } // what OpenOCD printed
  void killOpenocd() {                                                // SIGKILL, as a crash would
    if (openocd_) openocd_->kill();
  }

private:
  std::unique_ptr<ServeProcess> serve_;
  std::unique_ptr<OpenocdProcess> openocd_;
  int port_ = 0;
};

} // namespace exporttest
