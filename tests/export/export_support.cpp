/*
 * Runs the host program and OpenOCD as child processes and turns what they leave behind, exit
 * codes, captured text and SVF files, into values a test can compare. Short commands go through
 * Shell, which blocks until they end; a server goes through SpawnWithOutput, and ServeProcess then
 * follows it by polling its output file and its process state. Those files live in a TempFolder,
 * so the folder has to be declared before the processes that write into it and is destroyed after
 * them.
 */
#include "export_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace exporttest {

TempFolder::TempFolder() {
  // mkdtemp replaces the six X's in place, so this has to be a writable array and not a pointer to
  // a literal.
  char name[] = "/tmp/pyrtessel-export-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

TempFolder::~TempFolder() { Shell("rm -rf " + Quote(path_)); }

Exports RunExports(const std::string &exampleName, const TempFolder &folder,
                   const std::vector<std::string> &extra) {
  Exports exports;
  const std::string stem = exampleName.substr(0, exampleName.rfind('.'));
  exports.svf = folder.file(stem + ".svf");
  exports.vcd = folder.file(stem + ".vcd");
  std::vector<std::string> arguments{"run",   hosttest::ExampleBoard(exampleName),
                                     "--lib", PYRTESSEL_LIBRARY,
                                     "--svf", exports.svf,
                                     "--vcd", exports.vcd};
  if (exampleName == "never-ready.toml")
    arguments.insert(arguments.end(), {"--scan-limit", "2000"});
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  exports.run = hosttest::RunHost(arguments);
  return exports;
}

std::string HexToBits(const std::string &hex, std::uint32_t bitCount) {
  std::string bits;
  for (char digit : hex) {
    const int value = std::stoi(std::string(1, digit), nullptr, 16);
    for (int bit = 3; bit >= 0; --bit)
      bits.push_back((value >> bit) & 1 ? '1' : '0');
  }
  // Each digit gives four bits, so surplus leading ones are cut: "1F" with 5 bits expands to
  // 00011111 and yields 11111. Too few digits are not padded; the result is then shorter than
  // bitCount.
  return bits.size() > bitCount ? bits.substr(bits.size() - bitCount) : bits;
}

std::vector<SvfScan> ReadSvfScans(const std::string &svfText) {
  static const std::regex kCommand(
      R"(^(S|H|T)(IR|DR) (\d+)(?: TDI \(([0-9A-F]+)\))?(?: TDO \(([0-9A-F]+)\) MASK \(([0-9A-F]+)\))?;$)");
  // Header and trailer stay in force for all later scans of the same kind until replaced, hence
  // state kept across lines and separately for IR and DR.
  std::string padding[2][2]; // [ir][header?]
  std::uint32_t headerBits[2] = {0, 0};
  std::vector<SvfScan> scans;
  std::istringstream in(svfText);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::smatch match;
    if (!std::regex_match(line, match, kCommand)) continue;
    const bool ir = match[2] == "IR";
    const auto bits = static_cast<std::uint32_t>(std::stoul(match[3]));
    // A length of 0, as in "HIR 0;", stores an empty string and so ends earlier padding.
    const std::string tdi = bits ? HexToBits(match[4], bits) : "";
    if (match[1] == "H") {
      padding[ir][1] = tdi;
      headerBits[ir] = bits;
    } else if (match[1] == "T") {
      padding[ir][0] = tdi;
    } else {
      SvfScan scan;
      scan.ir = ir;
      scan.line = number;
      scan.tdi = tdi;
      // The leftmost bit is shifted last, so the trailer stands in front: trailer 11, scan 0101
      // and header 1 give 1101011.
      scan.chainTdi = padding[ir][0] + tdi + padding[ir][1];
      scan.header = headerBits[ir];
      if (match[5].matched) {
        scan.tdo = HexToBits(match[5], bits);
        scan.mask = HexToBits(match[6], bits);
      }
      scans.push_back(scan);
    }
  }
  return scans;
}

std::string Quote(const std::string &text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and reopens: it's becomes 'it'\''s'.
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

ShellResult Shell(const std::string &command) {
  ShellResult result;
  FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[65536];
  std::size_t got;
  // Drains the pipe to its end before pclose waits; a child blocked on a full pipe would otherwise
  // never exit.
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ExampleTestName(const testing::TestParamInfo<std::string> &info) {
  std::string name = info.param.substr(0, info.param.rfind('.'));
  // Turns "never-ready" into "never_ready". The cast matters because isalnum is undefined for
  // negative char values.
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

bool HaveProgram(const std::string &name) {
  return Shell("command -v " + Quote(name)).exitCode == 0;
}

// Takes argv by value because posix_spawnp wants mutable char pointers; they point into this copy,
// which must not change until the spawn returns.
pid_t SpawnWithOutput(std::vector<std::string> argv, const std::string &outputFile,
                      const std::string &workingFolder, bool ownGroup) {
  std::vector<char *> pointers;
  for (std::string &argument : argv)
    pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added: stderr duplicates the already opened stdout, so both
  // share one file offset, and the folder change comes last, so a relative outputFile is resolved
  // against the caller's folder.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own process id.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  const int failed =
      posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return failed == 0 ? pid : -1;
}

ServeProcess::ServeProcess(const std::string &board, const std::vector<std::string> &arguments,
                           const TempFolder &folder) {
  static int count = 0;
  outputFile_ = folder.file("serve-" + std::to_string(++count) + ".out");
  std::vector<std::string> argv{PYRTESSEL_HOST, "serve", board};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_ = SpawnWithOutput(argv, outputFile_);
  if (pid_ <= 0) {
    pid_ = -1;
    return;
  }
  // Until it says so, or exits without serving.
  for (int tries = 0; tries < 200 && !serving_; ++tries) {
    // Sampled before the output is read, so text written just before an exit is still seen. The
    // loop gives up after 200 waits of 10 ms, about two seconds.
    const bool ended = !running();
    serving_ = output().find("serving board") != std::string::npos;
    if (ended) break;
    if (!serving_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0 && !exited_) stop(SIGKILL);
}

int ServeProcess::port() const {
  std::smatch match;
  const std::string text = output();
  static const std::regex kPort(R"(on port (\d+))");
  return std::regex_search(text, match, kPort) ? std::stoi(match[1]) : -1;
}

std::string ServeProcess::output() const { return ReadText(outputFile_); }

bool ServeProcess::running() {
  if (exited_ || pid_ <= 0) return false;
  int status = 0;
  // A successful waitpid reaps the child and can happen only once, so the status is stored here
  // for all later calls.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exited_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

int ServeProcess::waitExit() {
  // 500 waits of 10 ms make about five seconds. The result -1 covers both a timeout and death by a
  // signal; running() tells them apart.
  for (int tries = 0; tries < 500 && running(); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return exited_ ? exitCode_ : -1;
}

long ServeProcess::residentKb() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  // "VmRSS:" is six characters long; stol skips the blanks after it and stops before the unit. An
  // exited but unreaped process has no such line, which gives -1.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int ServeProcess::stop(int signal) {
  // Once reaped, the process id may belong to another process, so no signal is sent and the stored
  // code is returned.
  if (pid_ <= 0 || exited_) return exitCode_;
  ::kill(pid_, signal);
  // Taken before the forced kill, so a process that ignored the signal reports -1.
  const int code = waitExit();
  if (!exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    exited_ = true;
  }
  return code;
}

namespace {

// Port 0: `host` is a UNIX socket path.
ShellResult PlaySvfThrough(const std::string &host, int port, const std::string &svfPath) {
  std::string command = "timeout -k 5 60 openocd -c 'adapter driver remote_bitbang' -c " +
                        Quote("remote_bitbang host " + host) + " -c " +
                        Quote("remote_bitbang port " + std::to_string(port)) +
                        " -c 'adapter speed 10000'";
  std::istringstream in(ReadText(svfPath));
  std::string line;
  // The SVF carries its TAP declarations as comments; dropping the leading "! " leaves the OpenOCD
  // command. They must precede init, after which TAPs can no longer be declared.
  while (std::getline(in, line))
    if (line.rfind("! jtag newtap ", 0) == 0) command += " -c " + Quote(line.substr(2));
  command += " -c init -c " + Quote("svf " + svfPath + " -quiet") + " -c shutdown";
  return Shell(command);
}

} // namespace

ShellResult PlaySvf(const std::string &socketPath, const std::string &svfPath) {
  return PlaySvfThrough(socketPath, 0, svfPath);
}

ShellResult PlaySvfOnPort(int port, const std::string &svfPath) {
  return PlaySvfThrough("localhost", port, svfPath);
}

} // namespace exporttest
