// Every status a step can end with, the component's and the tool's own,
// with its meaning and what usually causes it on a board.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tool {

// The tool's own status: a create step for a handle that is already live.
inline constexpr std::int32_t kHandleAlreadyCreated = -980;

struct StatusEntry {
  std::int32_t code;
  const char *name;    // the tool's codes ("scan service: scan limit"); null for the header's
  const char *meaning; // the tool's codes; null for the component's (RCX_StatusText)
  const char *cause;   // what usually causes it on a board, in the board file's terms
};

const StatusEntry *FindStatus(std::int32_t code);
// "RCX_E_POLL_TIMEOUT" (the header's RCX_StatusName) for the component's
// codes, the entry's own name for the tool's.
std::string StatusName(const StatusEntry &entry);
// The meaning of any status: the header's text for the component's codes,
// the tool's for its own, and a generic text for any other.
std::string StatusMeaning(std::int32_t code);
// "-275", "275" (read as -275), "0"; nothing for any other text.
std::optional<std::int32_t> ParseStatusCode(const std::string &text);

} // namespace tool
