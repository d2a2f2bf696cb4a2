// run --expect: holds a run to a jsonl trace recorded before, line by line,
// so that a new library can be held to the traffic of the old one.
#pragma once

#include <cstddef>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

namespace tool {

class ExpectedTrace {
public:
  // Opens the recorded trace; throws std::runtime_error with the reason
  // when it cannot be read.
  explicit ExpectedTrace(std::string path);
  ~ExpectedTrace();
  ExpectedTrace(const ExpectedTrace &) = delete;
  ExpectedTrace &operator=(const ExpectedTrace &) = delete;

  // Where the run's jsonl goes to be compared: each line as it is complete.
  std::ostream &stream() { return stream_; }

  // After the run: the first difference ("line 12 (step 3): expected ...,
  // got ..."), a recorded line the run did not print, or a recorded line
  // that is not a JSON object; nothing when the run printed the recorded
  // trace. Two lines are the same JSON object, except that the repeat
  // count of a poll that ran against the clock in both (as many tries as
  // the host's speed fits in the poll's time) may differ.
  std::optional<std::string> finish();

private:
  class LineBuffer;
  void compare(const std::string &line);

  std::string path_;
  std::ifstream recorded_;
  std::size_t line_ = 0;
  std::optional<std::string> difference_;
  std::unique_ptr<LineBuffer> buffer_;
  std::ostream stream_{nullptr};
};

} // namespace tool
