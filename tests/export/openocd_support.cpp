/*
 * Runs OpenOCD as a child under `timeout`, learns by polling its Tcl port when it is ready, and
 * ends it in escalating steps. The process methods share pid_: exited() and waitExit() reap the
 * child and set it to -1, and stop() and kill() check for that before they signal. The bench
 * builds on this in a fixed order: the board server, a port, the configuration that names both,
 * then OpenOCD; it tears down in reverse.
 */
#include "openocd_support.hpp"

#include "tool/tcl_client.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace exporttest {
namespace {

constexpr auto kConnectLimit = std::chrono::milliseconds(500);
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kShutdownLimit = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Whether OpenOCD's Tcl server on the port takes the command and answers it
// (an error is an answer too).
bool TclAnswers(int port, const std::string &command) {
  try {
    tool::TclClient client({"127.0.0.1", port}, kConnectLimit);
    client.call(command);
    return true;
  } catch (const tool::OpenocdError &error) {
    return error.kind == tool::OpenocdError::Kind::Failed;
  }
}

} // namespace

int FreeTcpPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose, and getsockname tells what it chose. The result
  // stays 0 when either call fails.
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(s);
  return port;
}

OpenocdProcess::OpenocdProcess(const OpenocdStart &start, const TempFolder &folder)
    : tclPort_(start.tclPort != 0 ? start.tclPort : FreeTcpPort()) {
  static int count = 0;
  log_ = folder.file("openocd-" + std::to_string(++count) + ".log");
  std::vector<std::string> argv{"timeout", "-k", "5", "60", "openocd"};
  // OpenOCD works through -f and -c in the order given, so the port settings come first. When the
  // file sets the port, start.tclPort must match it, or the polling asks the wrong port.
  if (start.tclPort == 0)
    for (const std::string &line :
         {"tcl_port " + std::to_string(tclPort_), std::string("telnet_port disabled"),
          std::string("gdb_port disabled")})
      argv.insert(argv.end(), {"-c", line});
  if (!start.configFile.empty()) argv.insert(argv.end(), {"-f", start.configFile});
  for (const std::string &line : start.lines)
    argv.insert(argv.end(), {"-c", line});
  pid_ = SpawnWithOutput(argv, log_, start.workingFolder, true);
  if (start.waitForTcl) waitUntilAnswering();
}

bool OpenocdProcess::exited() {
  if (pid_ <= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The pid is dropped because a second waitpid on a reaped child fails, which would read here as
  // still running.
  pid_ = -1;
  return true;
}

bool OpenocdProcess::waitUntilAnswering() {
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  while (!answering_ && !exited() && std::chrono::steady_clock::now() < limit) {
    answering_ = TclAnswers(tclPort_, "version");
    if (!answering_) std::this_thread::sleep_for(kPollInterval);
  }
  return answering_;
}

int OpenocdProcess::waitExit() {
  if (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_)
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
  }
  return exitCode_;
}

void OpenocdProcess::stop() {
  if (exited()) return;
  TclAnswers(tclPort_, "shutdown");
  const auto limit = std::chrono::steady_clock::now() + kShutdownLimit;
  while (!exited() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(kPollInterval);
  // Needed after the loop: once the child is reaped pid_ is -1, and kill(-1, SIGTERM) would go to
  // every process the user may signal.
  if (exited()) return;
  ::kill(pid_, SIGTERM);
  waitExit();
}

void OpenocdProcess::kill() {
  // Past this check pid_ is a live child, and its negation below addresses the whole group.
  // SIGKILL to `timeout` alone could not be passed on and would leave OpenOCD running.
  if (exited()) return;
  ::kill(-pid_, SIGKILL);
  waitExit();
}

OpenocdBench::OpenocdBench(const std::string &board, const std::string &served,
                           const TempFolder &folder,
                           const std::function<std::string(std::string)> &editConfig) {
  static int count = 0;
  const std::string name = "openocd-bench-" + std::to_string(++count);
  const std::string socket = folder.file(name + ".sock");
  serve_ =
      std::make_unique<ServeProcess>(served, std::vector<std::string>{"--unix", socket}, folder);
  // Each early return leaves openocd_ null, so listening() is false.
  if (!serve_->serving()) return;
  port_ = FreeTcpPort();
  const hosttest::HostRun config = hosttest::RunHost(
      {"openocd-cfg", board, "--unix", socket, "--tcl-port", std::to_string(port_)});
  if (config.exitCode != 0) return;
  OpenocdStart start;
  start.configFile = folder.file(name + ".cfg");
  start.tclPort = port_;
  WriteText(start.configFile, editConfig ? editConfig(config.out) : config.out);
  openocd_ = std::make_unique<OpenocdProcess>(start, folder);
}

OpenocdBench::~OpenocdBench() {
  openocd_.reset();
  if (serve_) serve_->stop(SIGTERM);
}

} // namespace exporttest
