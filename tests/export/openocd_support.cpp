#include "openocd_support.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char **environ;

namespace exporttest {

int FreeTcpPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(s);
  return port;
}

OpenocdBench::OpenocdBench(const std::string &board, const std::string &served,
                           const TempFolder &folder,
                           const std::function<std::string(std::string)> &editConfig) {
  static int count = 0;
  const std::string name = "openocd-" + std::to_string(++count);
  const std::string socket = folder.file(name + ".sock");
  serve_ =
      std::make_unique<ServeProcess>(served, std::vector<std::string>{"--unix", socket}, folder);
  if (!serve_->serving()) return;
  port_ = FreeTcpPort();
  const hosttest::HostRun config = hosttest::RunHost(
      {"openocd-cfg", board, "--unix", socket, "--tcl-port", std::to_string(port_)});
  if (config.exitCode != 0) return;
  const std::string configFile = folder.file(name + ".cfg");
  WriteText(configFile, editConfig ? editConfig(config.out) : config.out);
  logFile_ = folder.file(name + ".log");

  std::vector<std::string> argv{"timeout", "-k", "5", "60", "openocd", "-f", configFile};
  std::vector<char *> pointers;
  for (std::string &argument : argv)
    pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, "timeout", &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return;
  group_ = pid;
  const std::string listening = "Listening on port " + std::to_string(port_) + " for tcl";
  for (int tries = 0; tries < 500 && !listening_; ++tries) {
    listening_ = log().find(listening) != std::string::npos;
    if (!listening_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

OpenocdBench::~OpenocdBench() {
  killOpenocd();
  if (serve_) serve_->stop(SIGTERM);
}

std::string OpenocdBench::log() const { return logFile_.empty() ? "" : ReadText(logFile_); }

void OpenocdBench::killOpenocd() {
  if (group_ <= 0) return;
  ::kill(-group_, SIGKILL);
  ::waitpid(group_, nullptr, 0);
  group_ = -1;
}

} // namespace exporttest
