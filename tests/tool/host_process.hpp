// Runs the built pyrtessel-host as a child process and collects what it
// prints, and reads its jsonl trace.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace hosttest {

struct HostRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Where a child's stdout goes: into a pipe, read back as HostRun::out; into
// a file opened for writing as it is (such as /dev/full); or nowhere, the
// descriptor closed.
struct StdoutTo {
  enum class Kind { Pipe, File, Closed };
  Kind kind = Kind::Pipe;
  std::string path; // Kind::File
};

// Runs argv[0] (looked up on PATH unless it names a path) with the rest as
// its arguments, no shell in between.
HostRun RunProgram(const std::vector<std::string> &argv, const StdoutTo &stdoutTo = {});

// A file's bytes (empty when it cannot be read), and a file written whole.
std::string ReadText(const std::string &path);
void WriteText(const std::string &path, const std::string &text);

// Runs PYRTESSEL_HOST with the arguments (no shell in between).
HostRun RunHost(const std::vector<std::string> &arguments, const StdoutTo &stdoutTo = {});

// `run BOARD --format jsonl --lib PYRTESSEL_LIBRARY` plus `extra`.
HostRun RunJsonl(const std::string &board, const std::vector<std::string> &extra = {});

// Every line of a jsonl trace; a line that is not a JSON object fails the
// calling test.
std::vector<nlohmann::json> ParseJsonl(const std::string &text);

// The lines of one "type".
std::vector<nlohmann::json> OfType(const std::vector<nlohmann::json> &lines,
                                   const std::string &type);

// A board file written to a fresh temporary folder, removed with the object.
class TempBoard {
public:
  TempBoard(const std::string &fileName, const std::string &text);
  ~TempBoard();
  TempBoard(const TempBoard &) = delete;
  TempBoard &operator=(const TempBoard &) = delete;
  const std::string &path() const { return path_; }

private:
  std::string folder_;
  std::string path_;
};

std::string ExampleBoard(const std::string &fileName); // PYRTESSEL_EXAMPLES/fileName
std::vector<std::string> ExampleBoardNames();          // file names, sorted

// EXPECT_CONTAINS(text, part): the text holds the part; EXPECT_MATCHES(text,
// pattern): some part of the text matches the regular expression.
testing::AssertionResult Contains(const char *textExpression, const char *partExpression,
                                  const std::string &text, const std::string &part);
testing::AssertionResult Matches(const char *textExpression, const char *patternExpression,
                                 const std::string &text, const std::string &pattern);
#define EXPECT_CONTAINS(text, part) EXPECT_PRED_FORMAT2(::hosttest::Contains, text, part)
#define EXPECT_MATCHES(text, pattern) EXPECT_PRED_FORMAT2(::hosttest::Matches, text, pattern)

} // namespace hosttest
