// The session log the tracing stand-in writes (trace/): one JSON object a
// line, a header first, then every call that crossed the boundary in order.
// The reader checks every line against the layout of its event before
// anyone uses it, so that the commands over a log (replay, board-from-log)
// meet only well-formed events; a bad log is refused with its line number.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// The layout version of the log this tool reads.
inline constexpr std::uint64_t kSessionLogFormat = 1;

// "LOG:LINE: what is wrong".
class SessionLogError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class EventKind {
  Call,     // the host called an export or a route operation
  Return,   // ... and this is what it answered
  Database, // the component called the host's configuration database
  Scan,     // the component called the host's scan service
  Error,    // the stand-in could not do its job (no real library)
};

struct LogEvent {
  std::size_t line = 0;
  EventKind kind = EventKind::Call;
  std::string op;
  std::uint32_t handle = 0;      // 0: none the stand-in saw created
  nlohmann::ordered_json fields; // the whole line, its fields in their order
  // Texts of the line, by field name, decoded from their hex form when the
  // stand-in wrote them so; nullopt for a null text.
  std::vector<std::pair<std::string, std::optional<std::string>>> texts;
  // A device entry's bytes (FetchDeviceRecord), when it had one.
  std::vector<std::uint8_t> entryBytes;

  const std::optional<std::string> *text(std::string_view name) const;
};

struct SessionLog {
  std::string name; // the file, for messages
  nlohmann::ordered_json header;
  std::vector<LogEvent> events;
};

// Reads and checks a log; throws SessionLogError.
SessionLog ReadSessionLog(const std::string &path);
// The same from its text; `name` names it in messages.
SessionLog ParseSessionLog(std::string_view text, const std::string &name);

// Whether an operation's name is one of the six exports.
bool IsExport(std::string_view op);

} // namespace tool
