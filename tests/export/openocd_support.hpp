// A real OpenOCD in front of a served board: `pyrtessel-host serve` plays the
// real board on a unix socket, OpenOCD drives it over remote_bitbang with the
// configuration `pyrtessel-host openocd-cfg` prints, and listens on a free
// Tcl port for the tool to drive it.
#pragma once

#include "export_support.hpp"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace exporttest {

// A TCP port of 127.0.0.1 that nothing listened on a moment ago.
int FreeTcpPort();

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

  bool listening() const { return listening_; } // OpenOCD's Tcl port is open
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const; // what OpenOCD printed
  void killOpenocd();      // SIGKILL, as a crash would

private:
  std::unique_ptr<ServeProcess> serve_;
  std::string logFile_;
  pid_t group_ = -1; // timeout and OpenOCD under it
  int port_ = 0;
  bool listening_ = false;
};

} // namespace exporttest
