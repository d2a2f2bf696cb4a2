/*
 * Starts a child process, waits for it to end and hands back its output and exit code, with
 * helpers that turn a jsonl trace into JSON values and put board files on disk. RunJsonl adds its
 * options and calls RunHost, which puts the program in front and calls RunProgram, where the
 * process is spawned. The text in HostRun::out then goes through ParseJsonl and OfType to the
 * tests' assertions. Failures to set up or start a child are thrown, while a bad trace line is
 * reported as a failure of the running test.
 */
#include "host_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace hosttest {
namespace {

// Reads until end of file, which a pipe reports only once every write end is closed. A read
// interrupted by a signal is tried again; another error ends the loop with the text so far.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

} // namespace

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

HostRun RunProgram(const std::vector<std::string> &argv, const StdoutTo &stdoutTo) {
  // posix_spawnp takes pointers to mutable characters, so the words are copied. The pointers lead
  // into these strings, which must stay unchanged until the spawn.
  std::vector<std::string> words = argv;
  std::vector<char *> pointers;
  for (std::string &word : words)
    pointers.push_back(word.data());
  pointers.push_back(nullptr);

  // stdout through a pipe, stderr into a file: reading one pipe only
  // cannot block on the other filling up.
  char errName[] = "/tmp/pyrtessel-host-stderr-XXXXXX";
  // mkstemp replaces the X's in errName, so the array holds the real path for the later read and
  // unlink.
  int errFd = mkstemp(errName);
  if (errFd < 0) throw std::runtime_error("mkstemp failed");
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (stdoutTo.kind) {
  case StdoutTo::Kind::Pipe:
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    break;
  case StdoutTo::Kind::File:
    // Without O_CREAT or O_TRUNC the path has to exist, and its content is not cut off.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutTo.path.c_str(), O_WRONLY, 0);
    break;
  case StdoutTo::Kind::Closed:
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    break;
  }
  // The child runs these actions in the order they were added, so the pipe's own descriptors are
  // closed only after stdout has been duplicated from them.
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, words[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before ReadAll, or the read would never meet end of file.
  close(out[1]);
  close(errFd);

  HostRun run;
  if (spawned == 0) {
    // Drained before waitpid: a child that fills the pipe blocks until someone reads, and would
    // never exit if waited for first.
    run.out = ReadAll(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(out[0]);
  run.err = ReadText(errName);
  unlink(errName);
  // Thrown only here, after the descriptors are closed and the stderr file is removed.
  if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);
  return run;
}

HostRun RunHost(const std::vector<std::string> &arguments, const StdoutTo &stdoutTo) {
  std::vector<std::string> argv{PYRTESSEL_HOST};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, stdoutTo);
}

HostRun RunJsonl(const std::string &board, const std::vector<std::string> &extra) {
  std::vector<std::string> arguments{"run", board, "--format", "jsonl", "--lib", PYRTESSEL_LIBRARY};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return RunHost(arguments);
}

std::vector<nlohmann::json> ParseJsonl(const std::string &text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that does not parse becomes a discarded value, which is_object()
    // turns down; an empty line between others fails the same way.
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << "not a JSON object: " << line;
    if (parsed.is_object()) {
      EXPECT_TRUE(parsed.contains("type") && parsed["type"].is_string()) << line;
      lines.push_back(std::move(parsed));
    }
  }
  return lines;
}

// Keeps the order of the trace, so front() and back() of the result are the first and last such
// line of the run.
std::vector<nlohmann::json> OfType(const std::vector<nlohmann::json> &lines,
                                   const std::string &type) {
  std::vector<nlohmann::json> out;
  for (const nlohmann::json &line : lines)
    if (line.value("type", "") == type) out.push_back(line);
  return out;
}

// Each object gets its own folder, so boards with the same file name do not clash, and files a
// test writes beside the board go with it.
TempBoard::TempBoard(const std::string &fileName, const std::string &text) {
  char folder[] = "/tmp/pyrtessel-host-board-XXXXXX";
  if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
  folder_ = folder;
  path_ = folder_ + "/" + fileName;
  std::ofstream(path_, std::ios::binary) << text;
}

TempBoard::~TempBoard() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(folder_, ignored);
}

// EXPECT_PRED_FORMAT2 sets this signature: the source text of both arguments, then their values.
testing::AssertionResult Contains(const char *textExpression, const char *partExpression,
                                  const std::string &text, const std::string &part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << textExpression << " does not contain " << partExpression
                                     << " (\"" << part << "\"); it reads:\n"
                                     << text;
}

testing::AssertionResult Matches(const char *textExpression, const char *patternExpression,
                                 const std::string &text, const std::string &pattern) {
  if (std::regex_search(text, std::regex(pattern))) return testing::AssertionSuccess();
  return testing::AssertionFailure() << textExpression << " has no match for " << patternExpression
                                     << " (" << pattern << "); it reads:\n"
                                     << text;
}

std::string ExampleBoard(const std::string &fileName) {
  return std::string(PYRTESSEL_EXAMPLES) + "/" + fileName;
}

std::vector<std::string> ExampleBoardNames() {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened yields an empty list. The iteration order is unspecified, hence
  // the sort.
  for (const auto &entry : std::filesystem::directory_iterator(PYRTESSEL_EXAMPLES, error))
    if (entry.path().extension() == ".toml") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace hosttest
