// Fuzz target: the session-log reader on any bytes. The answer is a log
// whose every event can be described, or a SessionLogError that names the
// log and a line, never a crash.
#include "fuzz_check.hpp"
#include "tool/log_replay.hpp"
#include "tool/session_log.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  try {
    const tool::SessionLog log = tool::ParseSessionLog(text, "fuzz.jsonl");
    for (const tool::LogEvent &event : log.events) {
      fuzz::Require(event.line >= 2, "an event before the header line");
      fuzz::Require(!tool::DescribeCall(event.fields).empty() || event.op.empty(),
                    "an event described as nothing");
    }
  } catch (const tool::SessionLogError &error) {
    const std::string message = error.what();
    fuzz::Require(message.rfind("fuzz.jsonl:", 0) == 0, "a log error without the log's name");
  }
  return 0;
}
