// What a board file may hold: the limits of its values, the keys of each
// table and the configuration keys of each item, the step ops; and the
// word helpers the loader's messages use (case, edit distance, the nearest
// known word).
#pragma once

#include "board/board.hpp"
#include "board/board_file.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace board::detail {

// --- what the format allows ---------------------------------------------------

inline constexpr std::int64_t kMaxNumber = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::int64_t kMaxFlagNumber = 255;
inline constexpr std::int64_t kMaxPathValue = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMinPodAnswer = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kMaxPodAnswer = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t kMinIrLength = kMinDeviceIrLength;
inline constexpr std::int64_t kMaxIrLength = kMaxDeviceIrLength;
inline constexpr std::uint32_t kPlainDeviceIrLength = 4;
inline constexpr std::int64_t kMaxReadyLatency = 1000000;
inline constexpr std::int64_t kMaxReadyAfterMs = 60 * 60 * 1000;
inline constexpr std::uint32_t kIdcodeMarkerBit = 1u; // bit 0 of every IDCODE reads 1
inline constexpr std::size_t kMaxFamilyKeyword = sizeof(DeviceEntry::family) - 1;
// A suggestion is offered for one edit per three letters, at most three.
inline constexpr std::size_t kMaxSuggestionDistance = 3;
inline constexpr std::size_t kLettersPerEdit = 3;
// A key cut short suggests the key it starts when it keeps this many
// letters after its last dot.
inline constexpr std::size_t kMinPrefixLength = 3;
inline constexpr std::string_view kBoardFileSuffix = ".toml";
inline constexpr std::string_view kDefaultHandle = "main";

inline constexpr const char *kDeviceIrBitsKey = "DEVICE.IRBITS";
inline constexpr const char *kSubpathTypeKey = "SUBPATH.TYPE";
inline constexpr const char *kSubpathAddressKey = "SUBPATH.ADDRESS";

// How a configuration key's TOML value becomes the value the host stores.
enum class ValueKind {
  Flag,      // boolean, or integer 0..255
  Number,    // integer 0..4294967295
  Text,      // string
  ProbeText, // string, integer or boolean
};

struct ConfigKey {
  std::string_view key;
  ValueKind kind;
};

inline constexpr ConfigKey kSettingsKeys[] = {
    {"ROUTER.DOT7_SUPPORT", ValueKind::Flag},
    {"ROUTER.CONTROL_SCAN", ValueKind::Flag},
    {"ROUTER.SUBPATH_DEFAULT", ValueKind::Flag},
    {"ROUTER.SUBPATH_CUSTOM", ValueKind::Flag},
    {"ROUTER.RGST_SUPPORT", ValueKind::Flag},
    {"ROUTER.SKIP_POLLING", ValueKind::Flag},
    {"ROUTER.PRIVATE_INST", ValueKind::Flag},
    {"ROUTER.ADAPTIVE_TCLK", ValueKind::Flag},
    {"ORBEX.OKSTALL", ValueKind::Flag},
    {"ROUTER.RGST_SYS_OPN", ValueKind::Number},
    {"ROUTER.RGST_SYS_CLS", ValueKind::Number},
    {"ROUTER.RGST_PIN_OPN", ValueKind::Number},
    {"ROUTER.RGST_PIN_CLS", ValueKind::Number},
    {"ROUTER.IDLE_DELAY", ValueKind::Number},
    {"DOT7.DTS_PROGRAM", ValueKind::Text},
    {"ORBEX.TCLK_PROGRAM", ValueKind::Text},
    {"ORBEX.TDOEDGE", ValueKind::Text},
    {"ORBEX.ECOM_DRVR", ValueKind::ProbeText},
    {"ORBEX.ECOM_PORT", ValueKind::ProbeText},
    {"ORBEX.ECOM_SERIAL", ValueKind::ProbeText},
    {"ORBEX.ECOM_PORT_LEGACY", ValueKind::ProbeText},
    {"TRAM.POD_DRVR", ValueKind::ProbeText},
    {"TRAM.POD_PORT", ValueKind::ProbeText},
    {"TRAM.POD_SERIAL", ValueKind::ProbeText},
    {"TRAM.POD_SUPPLY", ValueKind::ProbeText},
    {"TRAM.POD_VOLTAGE_SELECTION", ValueKind::ProbeText},
    {"TRAM.POD_VOLTAGE", ValueKind::ProbeText},
    {"ORBEX.UART_BAUD_RATE_THRESHOLD", ValueKind::ProbeText},
    {"ORBEX.DUAL_UART_FOR_RADAR", ValueKind::ProbeText},
};
inline constexpr ConfigKey kFamilyKeys[] = {{"FAMILY.ADAPTIVE", ValueKind::Flag}};
inline constexpr ConfigKey kDeviceKeys[] = {
    {"DEVICE.NAME", ValueKind::Text},       {"DEVICE.FAMILY", ValueKind::Text},
    {"DEVICE.PARENT", ValueKind::Text},     {"DEVICE.PARTNER", ValueKind::Text},
    {"DEVICE.DRBITS", ValueKind::Number},   {"DEVICE.IRBITS", ValueKind::Number},
    {"DEVICE.SUBPATHS", ValueKind::Number}, {"DEVICE.ADDRESS", ValueKind::Number},
    {"DEVICE.IDENTIFY", ValueKind::Number}, {"DEVICE.ADAPTIVE", ValueKind::Flag},
};
inline constexpr ConfigKey kSubpathKeys[] = {
    {"SUBPATH.NAME", ValueKind::Text},        {"SUBPATH.PARENT", ValueKind::Text},
    {"SUBPATH.TYPE", ValueKind::Text},        {"SUBPATH.DEVICES", ValueKind::Number},
    {"SUBPATH.ADDRESS", ValueKind::Number},   {"SUBPATH.DEFAULT", ValueKind::Flag},
    {"SUBPATH.CUSTOM", ValueKind::Flag},      {"SUBPATH.FORCE", ValueKind::Flag},
    {"SUBPATH.CANCELRESET", ValueKind::Flag}, {"SUBPATH.PSEUDO", ValueKind::Flag},
};

// The keys each table takes besides configuration keys.
using KeyList = std::span<const std::string_view>;
inline constexpr std::string_view kTopKeys[] = {"board",   "settings", "family",    "device",
                                                "subpath", "path",     "simulator", "step"};
inline constexpr std::string_view kBoardKeys[] = {"name", "description", "paths"};
// How [board] paths makes the path values.
struct PathValuesWord {
  std::string_view word;
  sim::PathValues values;
};
inline constexpr PathValuesWord kPathValuesWords[] = {
    {"declared", sim::PathValues::Declared},
    {"one-bit-per-subpath", sim::PathValues::OneBitPerSubpath},
};
inline constexpr std::string_view kOneBitPathsText = "paths = \"one-bit-per-subpath\"";
inline constexpr std::string_view kFamilyPlainKeys[] = {"name"};
inline constexpr std::string_view kDevicePlainKeys[] = {
    "name", "family", "entry", "ir_length", "idcode", "connect_code", "control_power_up"};
inline constexpr std::string_view kEntryKeys[] = {"clock_field", "entry_word", "default_word",
                                                  "custom_word"};
inline constexpr std::string_view kSubpathPlainKeys[] = {"name", "router", "devices", "port"};
inline constexpr std::string_view kPortKeys[] = {"present",     "ready_latency",  "ready_after_ms",
                                                 "never_ready", "ready2_latency", "status",
                                                 "power_up"};
// The status bits a port reads: bit 0 and bit 1.
inline constexpr std::int64_t kMaxPortStatus = 3;
inline constexpr std::string_view kPathKeys[] = {"name", "value", "subpaths"};
inline constexpr std::string_view kSimulatorKeys[] = {"pod_connect", "pod_disconnect"};
inline constexpr std::string_view kStepKeys[] = {"op",   "handle",   "instance", "router",
                                                 "mode", "subpaths", "path"};

// Which step keys each op takes ("op" itself aside).
struct OpInfo {
  StepOp op;
  const char *name;
  bool takesInstance;
  bool takesRouter; // router and mode
  bool takesLink;   // subpaths and path
};
inline constexpr OpInfo kOps[] = {
    {StepOp::Create, "create", true, false, false},
    {StepOp::Delete, "delete", false, false, false},
    {StepOp::Open, "open", false, true, false},
    {StepOp::Close, "close", false, true, false},
    {StepOp::Connect, "connect", false, true, true},
    {StepOp::Disconnect, "disconnect", false, true, true},
};
inline constexpr std::string_view kOpList = "create, delete, open, close, connect or disconnect";

const OpInfo &InfoOf(StepOp op);
bool OpTakes(const OpInfo &info, std::string_view key);
// "a create step", "an open step".
std::string StepPhrase(const OpInfo &info);
// The keys a step of this op takes: "op, handle, router, mode".
std::string OpKeysText(const OpInfo &info);
std::optional<StepOp> OpNamed(std::string_view word);
// "unknown op 'conect'; did you mean 'connect'?"
std::string UnknownOpText(std::string_view word);

std::string Lower(std::string_view text);
bool EqualNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool HasLowerCase(std::string_view text);
// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b);
// The known word nearest to `word`, ignoring case: the closest by edit
// distance when that is small for the word's length, else one that starts
// with the word (a key cut short).
std::optional<std::string> Nearest(std::string_view word, const std::vector<std::string> &known);
// "; did you mean 'X'?", or nothing when no known word is near.
std::string SuggestionText(std::string_view word, const std::vector<std::string> &known);
// Control characters in a name or key are written as escapes: a message
// goes to a terminal.
std::string Quoted(std::string_view name);
// "boards/r0.toml" names the board "r0".
std::string BoardNameFromPath(const std::string &path);

} // namespace board::detail
