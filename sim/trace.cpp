// Stable names of the warnings, as the trace prints them.
#include "sim/trace.hpp"

#include "sim/reporter.hpp"

#include <cstdio>

namespace sim {

// Turns warning codes and numbers into text for traces and messages, keeping no state between
// calls. The names are string literals, so callers never free them.
const char *WarningName(WarningCode code) {
  switch (code) {
  case WarningCode::NoSuchRegister:
    return "no-such-register";
  case WarningCode::PortNotEnabled:
    return "port-not-enabled";
  case WarningCode::PortNotReady:
    return "port-not-ready";
  case WarningCode::InstructionLength:
    return "instruction-length";
  case WarningCode::UnknownInstruction:
    return "unknown-instruction";
  case WarningCode::UnknownEndState:
    return "unknown-end-state";
  case WarningCode::DataLength:
    return "data-length";
  case WarningCode::TapNotInChain:
    return "tap-not-in-chain";
  case WarningCode::PathMismatch:
    return "path-mismatch";
  case WarningCode::UnknownPath:
    return "unknown-path";
  case WarningCode::ScanLimit:
    return "scan-limit";
  case WarningCode::UnknownDatabaseSlot:
    return "unknown-database-slot";
  case WarningCode::BoardDiffers:
    return "board-differs";
  case WarningCode::RequestWord:
    return "request-word";
  case WarningCode::PortStatus:
    return "port-status";
  case WarningCode::RouterRegister:
    return "router-register";
  case WarningCode::PortState:
    return "port-state";
  case WarningCode::StepShape:
    return "step-shape";
  case WarningCode::AdaptiveLookup:
    return "adaptive-lookup";
  }
  // Reached only by a value outside the enumerators. With no default case above, compilers can
  // warn when a new code lacks a name.
  return "unknown-warning";
}

namespace detail {

std::string Hex(std::uint64_t value) {
  // The longest result, 0x and 16 digits with the terminator, takes 19 bytes.
  char text[24];
  // The cast matches %llx where uint64_t is unsigned long. Digits are lower case without padding:
  // 10 gives 0xa.
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

} // namespace detail
} // namespace sim
