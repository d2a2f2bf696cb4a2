/*
 * Compares a run's jsonl with a recording while the run is still printing. Text written to the
 * stream goes into a LineBuffer, which gathers it up to a newline and hands the whole line to
 * compare(), which reads one recorded line against it. The first mismatch stays in difference_ and
 * ends the comparing; finish() returns it or looks for recorded lines left over, so it belongs
 * after the last write.
 */
#include "tool/expected_trace.hpp"

#include "tool/report.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>

namespace tool {
namespace {

using nlohmann::json;

// A scan line's repeat count, 1 when it has none.
std::uint64_t Repeat(const json &line) {
  const auto found = line.find("repeat");
  return found != line.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 1;
}

// The same line but for what may differ from one machine to the next.
bool SameLine(json recorded, json run) {
  const bool scans = recorded.value("type", "") == "scan" && run.value("type", "") == "scan";
  // Both counts must reach the threshold; if either is below it, the counts are compared exactly.
  // The parameters are copies, so the erasing leaves the caller's objects whole.
  if (scans && Repeat(recorded) >= kPollTriesBeforeClock && Repeat(run) >= kPollTriesBeforeClock) {
    recorded.erase("repeat");
    run.erase("repeat");
  }
  return recorded == run;
}

std::string StepOf(const json &line) {
  const auto step = line.find("step");
  if (line.value("type", "") == "board" || step == line.end() || !step->is_number()) return "";
  return " (step " + std::to_string(step->get<long long>()) + ")";
}

} // namespace

// Hands each complete line written to it to a callback.
class ExpectedTrace::LineBuffer final : public std::streambuf {
public:
  explicit LineBuffer(std::function<void(const std::string &)> onLine)
      : onLine_(std::move(onLine)) {}

protected:
  int_type overflow(int_type c) override {
    // An end-of-file argument carries no character: not_eof reports success without adding one to
    // the line.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    take(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char *bytes, std::streamsize count) override {
    for (std::streamsize i = 0; i < count; ++i)
      take(bytes[i]);
    return count;
  }

private:
  void take(char c) {
    if (c != '\n') {
      line_.push_back(c);
      return;
    }
    onLine_(line_);
    line_.clear();
  }

  std::function<void(const std::string &)> onLine_;
  std::string line_;
};

ExpectedTrace::ExpectedTrace(std::string path)
    : path_(std::move(path)), recorded_(path_, std::ios::binary),
      buffer_(std::make_unique<LineBuffer>([this](const std::string &line) { compare(line); })) {
  if (!recorded_) throw std::runtime_error("cannot read " + path_);
  // The stream was built on a null buffer and so starts in a bad state; rdbuf() also clears that,
  // without which every write would be dropped.
  stream_.rdbuf(buffer_.get());
}

ExpectedTrace::~ExpectedTrace() { stream_.rdbuf(nullptr); }

void ExpectedTrace::compare(const std::string &line) {
  if (difference_) return;
  ++line_;
  const std::string where = path_ + " line " + std::to_string(line_);
  std::string recordedText;
  if (!std::getline(recorded_, recordedText)) {
    difference_ = where + ": the recording has ended, and the run printed " + line;
    return;
  }
  // With exceptions off, malformed text gives a discarded value, which is no object either, so one
  // test catches both.
  const json recorded = json::parse(recordedText, nullptr, false);
  if (!recorded.is_object()) {
    difference_ = where + ": not a JSON object, so not a trace of run --format jsonl";
    return;
  }
  const json run = json::parse(line);
  if (!SameLine(recorded, run))
    difference_ = where + StepOf(recorded) + ": expected " + recordedText + ", got " + line;
}

std::optional<std::string> ExpectedTrace::finish() {
  stream_.flush();
  if (difference_) return difference_;
  std::string left;
  if (std::getline(recorded_, left))
    return path_ + " line " + std::to_string(line_ + 1) +
           ": the run has ended, and the recording goes on with " + left;
  return std::nullopt;
}

} // namespace tool
