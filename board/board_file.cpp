// The board-file loader: reads a board described in TOML into the board's
// configuration, the simulated hardware and the script, checking every key,
// type, range and name on the way. The first problem found stops the load
// with a message that names the file, the place, the key and what was
// expected. This is the only source that knows TOML.
#include "board/board_file.hpp"
#include "board/checked_settings.hpp"

#include "board/board_text.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <numeric>
#include <span>
#include <sstream>
#include <string_view>

namespace vboard {

namespace {

// --- what the format allows ---------------------------------------------------

constexpr std::int64_t kMaxNumber = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMaxFlagNumber = 255;
constexpr std::int64_t kMaxPathValue = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinPodAnswer = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMaxPodAnswer = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMinIrLength = kMinDeviceIrLength;
constexpr std::int64_t kMaxIrLength = kMaxDeviceIrLength;
constexpr std::uint32_t kPlainDeviceIrLength = 4;
constexpr std::int64_t kMaxReadyLatency = 1000000;
constexpr std::int64_t kMaxReadyAfterMs = 60 * 60 * 1000;
constexpr std::uint32_t kIdcodeMarkerBit = 1u; // bit 0 of every IDCODE reads 1
constexpr std::size_t kMaxFamilyKeyword = sizeof(DeviceEntry::family) - 1;
// A suggestion is offered for one edit per three letters, at most three.
constexpr std::size_t kMaxSuggestionDistance = 3;
constexpr std::size_t kLettersPerEdit = 3;
// A key cut short suggests the key it starts when it keeps this many
// letters after its last dot.
constexpr std::size_t kMinPrefixLength = 3;
constexpr std::string_view kBoardFileSuffix = ".toml";
constexpr std::string_view kDefaultHandle = "main";

const char *const kDeviceIrBitsKey = "DEVICE.IRBITS";
const char *const kSubpathTypeKey = "SUBPATH.TYPE";
const char *const kSubpathAddressKey = "SUBPATH.ADDRESS";

// The router families the simulator models, with their instruction lengths.
constexpr RouterFamily kRouterFamilies[] = {
    {"linkmux_p", 2}, {"warden", 2},         {"linkmux_q", 2}, {"linkmux_r", 6},
    {"linkmux_s", 6}, {"linkmux_r_lite", 6}, {"linkmux_t", 4}, {"linkmux_s_lite", 6},
};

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

constexpr ConfigKey kSettingsKeys[] = {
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
constexpr ConfigKey kFamilyKeys[] = {{"FAMILY.ADAPTIVE", ValueKind::Flag}};
constexpr ConfigKey kDeviceKeys[] = {
    {"DEVICE.NAME", ValueKind::Text},       {"DEVICE.FAMILY", ValueKind::Text},
    {"DEVICE.PARENT", ValueKind::Text},     {"DEVICE.PARTNER", ValueKind::Text},
    {"DEVICE.DRBITS", ValueKind::Number},   {"DEVICE.IRBITS", ValueKind::Number},
    {"DEVICE.SUBPATHS", ValueKind::Number}, {"DEVICE.ADDRESS", ValueKind::Number},
    {"DEVICE.IDENTIFY", ValueKind::Number}, {"DEVICE.ADAPTIVE", ValueKind::Flag},
};
constexpr ConfigKey kSubpathKeys[] = {
    {"SUBPATH.NAME", ValueKind::Text},        {"SUBPATH.PARENT", ValueKind::Text},
    {"SUBPATH.TYPE", ValueKind::Text},        {"SUBPATH.DEVICES", ValueKind::Number},
    {"SUBPATH.ADDRESS", ValueKind::Number},   {"SUBPATH.DEFAULT", ValueKind::Flag},
    {"SUBPATH.CUSTOM", ValueKind::Flag},      {"SUBPATH.FORCE", ValueKind::Flag},
    {"SUBPATH.CANCELRESET", ValueKind::Flag}, {"SUBPATH.PSEUDO", ValueKind::Flag},
};

// The keys each table takes besides configuration keys.
using KeyList = std::span<const std::string_view>;
constexpr std::string_view kTopKeys[] = {"board",   "settings", "family",    "device",
                                         "subpath", "path",     "simulator", "step"};
constexpr std::string_view kBoardKeys[] = {"name", "description", "paths"};
// How [board] paths makes the path values.
struct PathValuesWord {
  std::string_view word;
  sim::PathValues values;
};
constexpr PathValuesWord kPathValuesWords[] = {
    {"declared", sim::PathValues::Declared},
    {"one-bit-per-subpath", sim::PathValues::OneBitPerSubpath},
};
constexpr std::string_view kOneBitPathsText = "paths = \"one-bit-per-subpath\"";
constexpr std::string_view kFamilyPlainKeys[] = {"name"};
constexpr std::string_view kDevicePlainKeys[] = {
    "name", "family", "entry", "ir_length", "idcode", "connect_code", "control_power_up"};
constexpr std::string_view kEntryKeys[] = {"clock_field", "entry_word", "default_word",
                                           "custom_word"};
constexpr std::string_view kSubpathPlainKeys[] = {"name", "router", "devices", "port"};
constexpr std::string_view kPortKeys[] = {"present",     "ready_latency",  "ready_after_ms",
                                          "never_ready", "ready2_latency", "status",
                                          "power_up"};
// The status bits a port reads: bit 0 and bit 1.
constexpr std::int64_t kMaxPortStatus = 3;
constexpr std::string_view kPathKeys[] = {"name", "value", "subpaths"};
constexpr std::string_view kSimulatorKeys[] = {"pod_connect", "pod_disconnect"};
constexpr std::string_view kStepKeys[] = {"op",   "handle",   "instance", "router",
                                          "mode", "subpaths", "path"};

// Which step keys each op takes ("op" itself aside).
struct OpInfo {
  StepOp op;
  const char *name;
  bool takesInstance;
  bool takesRouter; // router and mode
  bool takesLink;   // subpaths and path
};
constexpr OpInfo kOps[] = {
    {StepOp::Create, "create", true, false, false},
    {StepOp::Delete, "delete", false, false, false},
    {StepOp::Open, "open", false, true, false},
    {StepOp::Close, "close", false, true, false},
    {StepOp::Connect, "connect", false, true, true},
    {StepOp::Disconnect, "disconnect", false, true, true},
};
constexpr std::string_view kOpList = "create, delete, open, close, connect or disconnect";

const OpInfo &InfoOf(StepOp op) {
  for (const OpInfo &info : kOps)
    if (info.op == op) return info;
  return kOps[0];
}

bool OpTakes(const OpInfo &info, std::string_view key) {
  if (key == "op" || key == "handle") return true;
  if (key == "instance") return info.takesInstance;
  if (key == "router" || key == "mode") return info.takesRouter;
  if (key == "subpaths" || key == "path") return info.takesLink;
  return false;
}

// "a create step", "an open step".
std::string StepPhrase(const OpInfo &info) {
  const bool vowel = std::string_view("aeiou").find(info.name[0]) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ") + info.name + " step";
}

std::string OpKeysText(const OpInfo &info) {
  std::string text;
  for (std::string_view key : kStepKeys) {
    if (!OpTakes(info, key)) continue;
    if (!text.empty()) text += ", ";
    text += key;
  }
  return text;
}

// --- words ----------------------------------------------------------------------

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Compared byte by byte, without building lower-case copies: the loader asks
// this for every key and family keyword of a board of any size.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool HasLowerCase(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
}

// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The known word nearest to `word`, ignoring case: the closest by edit
// distance when that is small for the word's length, else one that starts
// with the word (a key cut short).
std::optional<std::string> Nearest(std::string_view word, const std::vector<std::string> &known) {
  const std::string lower = Lower(word);
  std::optional<std::string> best;
  std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
  for (const std::string &candidate : known) {
    if (candidate == word) continue;
    const std::size_t allowed = std::clamp<std::size_t>(
        std::min(lower.size(), candidate.size()) / kLettersPerEdit, 1, kMaxSuggestionDistance);
    // The distance is at least the difference in length: a word far longer
    // than every key (a 10 MB key) is not measured at all, which would take
    // time and memory in proportion to its length.
    const std::size_t lengthDifference = lower.size() > candidate.size()
                                             ? lower.size() - candidate.size()
                                             : candidate.size() - lower.size();
    if (lengthDifference > allowed) continue;
    const std::size_t distance = EditDistance(lower, Lower(candidate));
    if (distance <= allowed && distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  const std::size_t dot = lower.rfind('.');
  const std::size_t lastPart = dot == std::string::npos ? lower.size() : lower.size() - dot - 1;
  if (best || lastPart < kMinPrefixLength) return best;
  for (const std::string &candidate : known)
    if (StartsWithNoCase(candidate, lower)) return candidate;
  return std::nullopt;
}

std::string SuggestionText(std::string_view word, const std::vector<std::string> &known) {
  const std::optional<std::string> nearest = Nearest(word, known);
  return nearest ? "; did you mean '" + *nearest + "'?" : "";
}

const char *TypeText(const toml::node &node) {
  switch (node.type()) {
  case toml::node_type::string:
    return "a string";
  case toml::node_type::integer:
    return "an integer";
  case toml::node_type::floating_point:
    return "a floating-point number";
  case toml::node_type::boolean:
    return "a boolean";
  case toml::node_type::date:
    return "a date";
  case toml::node_type::time:
    return "a time";
  case toml::node_type::date_time:
    return "a date-time";
  case toml::node_type::table:
    return "a table";
  case toml::node_type::array:
    return node.as_array()->is_array_of_tables() ? "an array of tables" : "an array";
  case toml::node_type::none:
    break;
  }
  return "nothing";
}

// A table, or an array of [[tables]].
bool IsTable(const toml::node &node) {
  return node.is_table() || (node.is_array() && node.as_array()->is_array_of_tables());
}

// Control characters in a name or key are written as escapes: a message
// goes to a terminal.
std::string Quoted(std::string_view name) { return "'" + PrintableText(name) + "'"; }

std::string BoardNameFromPath(const std::string &path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.size() > kBoardFileSuffix.size() && name.ends_with(kBoardFileSuffix))
    name.resize(name.size() - kBoardFileSuffix.size());
  return name;
}

bool IsRouterFamily(std::string_view keyword, std::uint32_t *irLength) {
  for (const RouterFamily &family : kRouterFamilies) {
    if (!EqualNoCase(keyword, family.keyword)) continue;
    *irLength = family.irLength;
    return true;
  }
  return false;
}

const Property *FindProp(const Board &board, std::uint32_t item, std::string_view key) {
  const std::uint32_t number = board.propertyNumber(item, key);
  return number == 0 ? nullptr : board.property(item, number);
}

// --- places and entries -----------------------------------------------------------

struct Place {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator<(const Place &other) const {
    return line != other.line ? line < other.line : column < other.column;
  }
};

Place PlaceOf(const toml::source_region &region) {
  return Place{region.begin.line, region.begin.column};
}
Place PlaceOf(const toml::node &node) { return PlaceOf(node.source()); }

// One key of a table with its value. Configuration groups are flattened:
// `DEVICE.IRBITS = 4` and `[settings.ROUTER] IDLE_DELAY = 1` give the keys
// "DEVICE.IRBITS" and "ROUTER.IDLE_DELAY".
struct Entry {
  std::string key;
  const toml::node *value = nullptr;
  Place place; // where the key is written
};

// Where a key is written: a table header starts before its key, a plain
// key before its value.
Place EntryPlace(const toml::key &key, const toml::node &value) {
  const Place keyPlace = PlaceOf(key.source());
  const Place valuePlace = PlaceOf(value);
  return valuePlace.line == keyPlace.line && valuePlace < keyPlace ? valuePlace : keyPlace;
}

// What one table accepts: plain keys, and configuration keys of an item.
struct TableKeys {
  KeyList plain;
  std::span<const ConfigKey> config;

  const ConfigKey *configKey(std::string_view key) const {
    for (const ConfigKey &k : config)
      if (k.key == key) return &k;
    return nullptr;
  }
  bool isPlain(std::string_view key) const {
    return std::find(plain.begin(), plain.end(), key) != plain.end();
  }
  // A configuration group such as DEVICE: an upper-case key, or the start
  // of a known key in any case (so that `device.irbits` finds its match).
  bool isGroup(std::string_view flat) const {
    if (config.empty()) return false;
    return !HasLowerCase(flat) || groupKnown(flat);
  }
  // The group of a known key, spelled as the key spells it.
  bool isExactGroup(std::string_view flat) const {
    return std::any_of(config.begin(), config.end(), [&](const ConfigKey &k) {
      return k.key.size() > flat.size() && k.key[flat.size()] == '.' && k.key.starts_with(flat);
    });
  }
  bool groupKnown(std::string_view flat) const {
    return std::any_of(config.begin(), config.end(), [&](const ConfigKey &k) {
      return k.key.size() > flat.size() && k.key[flat.size()] == '.' &&
             StartsWithNoCase(k.key, flat);
    });
  }
  std::vector<std::string> all() const {
    std::vector<std::string> keys(plain.begin(), plain.end());
    for (const ConfigKey &k : config)
      keys.emplace_back(k.key);
    return keys;
  }
  // What an unknown table may have meant: the plain keys and the groups.
  std::vector<std::string> tables() const {
    std::vector<std::string> keys(plain.begin(), plain.end());
    for (const ConfigKey &k : config) {
      const std::string group(k.key.substr(0, k.key.find('.')));
      if (std::find(keys.begin(), keys.end(), group) == keys.end()) keys.push_back(group);
    }
    return keys;
  }
};

// A named item already read, for duplicate and reference checks.
struct Declared {
  std::size_t index = 0;
  std::uint32_t line = 0;
};

// --- the loader -------------------------------------------------------------------

class Loader {
public:
  explicit Loader(std::string path) : path_(std::move(path)) {}

  BoardFile load(const toml::table &root);

private:
  struct Tables {
    const toml::table *board = nullptr;
    const toml::table *settings = nullptr;
    const toml::array *families = nullptr;
    const toml::array *devices = nullptr;
    const toml::array *subpaths = nullptr;
    const toml::array *paths = nullptr;
    const toml::table *simulator = nullptr;
    const toml::array *steps = nullptr;
  };

  [[noreturn]] void fail(Place place, const std::string &where, const std::string &message) const {
    throw BoardFileError(BoardFileProblem{path_, place.line, place.column, where, message});
  }
  [[noreturn]] void failType(const toml::node &node, const std::string &where,
                             std::string_view expected) const {
    fail(PlaceOf(node), where, "expected " + std::string(expected) + ", found " + TypeText(node));
  }
  [[noreturn]] void failUnknown(const Entry &entry, const std::string &where,
                                const TableKeys &keys) const {
    if (IsTable(*entry.value))
      fail(entry.place, where,
           "unknown table " + Quoted(entry.key) + SuggestionText(entry.key, keys.tables()));
    fail(entry.place, where,
         "unknown key " + Quoted(entry.key) + SuggestionText(entry.key, keys.all()));
  }

  std::vector<Entry> entriesOf(const toml::table &table, const TableKeys &keys,
                               const std::string &where) const;
  void flatten(const toml::table &group, const std::string &prefix, Place groupPlace,
               const TableKeys &keys, const std::string &where, std::vector<Entry> &out) const;

  // Value readers: each checks the type (and range) and fails with a message.
  std::string text(const toml::node &node, const std::string &where) const;
  std::string name(const toml::node &node, const std::string &where) const;
  // The name of a device, subpath, path or handle: one that --step can write.
  std::string itemName(const toml::node &node, const std::string &where) const;
  std::int64_t integer(const toml::node &node, const std::string &where, std::int64_t min,
                       std::int64_t max) const;
  bool boolean(const toml::node &node, const std::string &where) const;
  const toml::table &table(const toml::node &node, const std::string &where) const;
  const toml::array &arrayOfTables(const toml::node &node, const std::string &where) const;
  std::vector<std::pair<std::string, Place>> names(const toml::node &node,
                                                   const std::string &where) const;
  Value configValue(const toml::node &node, ValueKind kind, const std::string &where) const;
  void addConfig(Props &props, std::map<std::string, std::uint32_t> &setAt, const Entry &entry,
                 const ConfigKey &key, const std::string &where) const;

  // Labels such as "device 'r0'" (or "device #3" while the name is unknown).
  std::string label(std::string_view kind, std::size_t ordinal, const toml::table &table) const;

  void checkNewName(std::map<std::string, Declared> &declared, std::string_view kind,
                    const std::string &itemName, Place place, const std::string &where,
                    std::size_t index) const;

  Tables readTopLevel(const toml::table &root) const;
  void readBoard(const toml::table &table, BoardFile &file) const;
  sim::PathValues pathValues(const toml::node &node, const std::string &where) const;
  void readSettings(const toml::table &table, Board &board) const;
  void readFamilies(const toml::array &families, Board &board);
  void readDevices(const toml::array &devices, BoardFile &file);
  void readSubpaths(const toml::array &subpaths, BoardFile &file);
  std::uint32_t irLengthOf(const std::string &family, std::optional<std::uint32_t> given,
                           Place givenPlace, const Props &props, const std::string &where) const;
  void checkMember(std::size_t member, Place place, const std::string &where,
                   std::size_t subpathIndex, const std::string &subpathName,
                   std::size_t routerIndex, const sim::BoardSpec &hardware);
  std::size_t nestingSet(std::size_t tap);
  void joinNesting(std::size_t member, std::size_t router);
  void readPort(const toml::table &port, const std::string &where, sim::SubpathSpec &segment) const;
  void checkReadyAfterAlone(Place readyAfter, Place neverReady, const std::string &where) const;
  void readEntry(const toml::table &entry, const std::string &where, DeviceEntry &out) const;
  void readPaths(const toml::array &paths, BoardFile &file);
  void readSimulator(const toml::table &table, sim::BoardSpec &hardware) const;
  void readSteps(const toml::array &steps, BoardFile &file) const;
  ScriptStep readStep(const toml::table &table, const std::string &where,
                      const BoardFile &file) const;

  std::string path_;
  std::map<std::string, Declared> families_;
  std::map<std::string, Declared> devices_;
  std::map<std::string, Declared> subpaths_;
  std::map<std::string, Declared> paths_;
  std::map<std::uint64_t, Declared> pathValues_;
  // By device index: the subpath a device is a member of, and the line that lists it.
  std::vector<std::optional<std::size_t>> memberOf_;
  std::vector<std::uint32_t> memberLine_;
  // Devices nest as a forest: a member's parent is its subpath's router.
  // The trees are kept as a union-find whose sets know their tree's root,
  // so that whether a new member would end up above itself is a look-up
  // however deep the routers nest. By device index.
  std::vector<std::size_t> nestingParent_; // the union-find's links
  std::vector<std::size_t> nestingSize_;   // at a set's representative: its devices
  std::vector<std::size_t> nestingRoot_;   // at a set's representative: its tree's root
};

std::vector<Entry> Loader::entriesOf(const toml::table &table, const TableKeys &keys,
                                     const std::string &where) const {
  std::vector<Entry> entries;
  for (auto &&[key, value] : table) {
    const Place place = EntryPlace(key, value);
    const std::string flat(key.str());
    if (!value.is_table() && keys.isExactGroup(flat))
      failType(value, where + "." + flat, "a table of " + flat + " keys");
    if (value.is_table() && !keys.isPlain(flat) && keys.isGroup(flat))
      flatten(*value.as_table(), flat, place, keys, where, entries);
    else
      entries.push_back(Entry{flat, &value, place});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry &a, const Entry &b) { return a.place < b.place; });
  return entries;
}

void Loader::flatten(const toml::table &group, const std::string &prefix, Place groupPlace,
                     const TableKeys &keys, const std::string &where,
                     std::vector<Entry> &out) const {
  if (group.empty() && !keys.groupKnown(prefix))
    fail(groupPlace, where,
         "unknown table " + Quoted(prefix) + SuggestionText(prefix, keys.tables()));
  for (auto &&[key, value] : group) {
    Place place = EntryPlace(key, value);
    // A dotted key reads from its first part, a key under a [x.GROUP] header from itself.
    if (place.line == groupPlace.line) place = groupPlace;
    const std::string flat = prefix + "." + std::string(key.str());
    if (value.is_table() && keys.configKey(flat) == nullptr)
      flatten(*value.as_table(), flat, place, keys, where, out);
    else
      out.push_back(Entry{flat, &value, place});
  }
}

std::string Loader::text(const toml::node &node, const std::string &where) const {
  const auto *value = node.as_string();
  if (value == nullptr) failType(node, where, "a string");
  return value->get();
}

std::string Loader::name(const toml::node &node, const std::string &where) const {
  std::string value = text(node, where);
  if (value.empty()) fail(PlaceOf(node), where, "expected a name, found an empty string");
  if (value.find('\0') != std::string::npos)
    fail(PlaceOf(node), where, "a name cannot hold a NUL character");
  return value;
}

std::string Loader::itemName(const toml::node &node, const std::string &where) const {
  std::string value = name(node, where);
  if (std::optional<std::string> problem = NameCharacterProblem(value))
    fail(PlaceOf(node), where, *problem);
  return value;
}

std::int64_t Loader::integer(const toml::node &node, const std::string &where, std::int64_t min,
                             std::int64_t max) const {
  const auto *value = node.as_integer();
  if (value == nullptr) failType(node, where, "an integer");
  const std::int64_t n = value->get();
  if (n < min || n > max)
    fail(PlaceOf(node), where,
         "expected " + std::to_string(min) + ".." + std::to_string(max) + ", found " +
             std::to_string(n));
  return n;
}

bool Loader::boolean(const toml::node &node, const std::string &where) const {
  const auto *value = node.as_boolean();
  if (value == nullptr) failType(node, where, "a boolean");
  return value->get();
}

const toml::table &Loader::table(const toml::node &node, const std::string &where) const {
  const auto *value = node.as_table();
  if (value == nullptr) failType(node, where, "a table");
  return *value;
}

const toml::array &Loader::arrayOfTables(const toml::node &node, const std::string &where) const {
  const auto *value = node.as_array();
  if (value == nullptr) failType(node, where, "an array of tables");
  return *value;
}

std::vector<std::pair<std::string, Place>> Loader::names(const toml::node &node,
                                                         const std::string &where) const {
  const auto *array = node.as_array();
  if (array == nullptr) failType(node, where, "an array of names");
  std::vector<std::pair<std::string, Place>> out;
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node &item = *array->get(i);
    out.emplace_back(name(item, where + "[" + std::to_string(i) + "]"), PlaceOf(item));
  }
  return out;
}

Value Loader::configValue(const toml::node &node, ValueKind kind, const std::string &where) const {
  switch (kind) {
  case ValueKind::Flag:
    if (const auto *b = node.as_boolean()) return Value(b->get());
    if (!node.is_integer()) failType(node, where, "a boolean or an integer");
    return Value(static_cast<std::uint32_t>(integer(node, where, 0, kMaxFlagNumber)));
  case ValueKind::Number:
    return Value(static_cast<std::uint32_t>(integer(node, where, 0, kMaxNumber)));
  case ValueKind::Text:
    return Value(text(node, where));
  case ValueKind::ProbeText:
    if (const auto *s = node.as_string()) return Value(s->get());
    if (const auto *b = node.as_boolean()) return Value(b->get());
    if (!node.is_integer()) failType(node, where, "a string, an integer or a boolean");
    return Value(static_cast<std::uint32_t>(integer(node, where, 0, kMaxNumber)));
  }
  failType(node, where, "a value");
}

// Adds a configuration key once: the same key written quoted and dotted is a
// repeat TOML itself does not see.
void Loader::addConfig(Props &props, std::map<std::string, std::uint32_t> &setAt,
                       const Entry &entry, const ConfigKey &key, const std::string &where) const {
  const std::string keyWhere = where + "." + entry.key;
  auto [it, added] = setAt.emplace(entry.key, entry.place.line);
  if (!added)
    fail(entry.place, where,
         "key " + Quoted(entry.key) + " is already set at line " + std::to_string(it->second));
  props.emplace_back(entry.key, configValue(*entry.value, key.kind, keyWhere));
}

std::string Loader::label(std::string_view kind, std::size_t ordinal,
                          const toml::table &table) const {
  const toml::node *nameNode = table.get("name");
  if (nameNode != nullptr) {
    const auto *value = nameNode->as_string();
    if (value != nullptr && !value->get().empty())
      return std::string(kind) + " " + Quoted(value->get());
  }
  return std::string(kind) + " #" + std::to_string(ordinal + 1);
}

void Loader::checkNewName(std::map<std::string, Declared> &declared, std::string_view kind,
                          const std::string &itemName, Place place, const std::string &where,
                          std::size_t index) const {
  auto [it, added] = declared.emplace(itemName, Declared{index, place.line});
  if (!added)
    fail(place, where,
         std::string(kind) + " " + Quoted(itemName) + " is already defined at line " +
             std::to_string(it->second.line));
}

Loader::Tables Loader::readTopLevel(const toml::table &root) const {
  static const TableKeys keys{kTopKeys, {}};
  Tables tables;
  for (const Entry &e : entriesOf(root, keys, "top level")) {
    const toml::node &v = *e.value;
    if (e.key == "board")
      tables.board = &table(v, e.key);
    else if (e.key == "settings")
      tables.settings = &table(v, e.key);
    else if (e.key == "family")
      tables.families = &arrayOfTables(v, e.key);
    else if (e.key == "device")
      tables.devices = &arrayOfTables(v, e.key);
    else if (e.key == "subpath")
      tables.subpaths = &arrayOfTables(v, e.key);
    else if (e.key == "path")
      tables.paths = &arrayOfTables(v, e.key);
    else if (e.key == "simulator")
      tables.simulator = &table(v, e.key);
    else if (e.key == "step")
      tables.steps = &arrayOfTables(v, e.key);
    else
      failUnknown(e, "top level", keys);
  }
  return tables;
}

void Loader::readBoard(const toml::table &t, BoardFile &file) const {
  static const TableKeys keys{kBoardKeys, {}};
  const std::string where = "board";
  for (const Entry &e : entriesOf(t, keys, where)) {
    if (e.key == "name")
      file.name = name(*e.value, where + ".name");
    else if (e.key == "description")
      file.description = text(*e.value, where + ".description");
    else if (e.key == "paths")
      file.hardware.pathValues = pathValues(*e.value, where + ".paths");
    else
      failUnknown(e, where, keys);
  }
}

sim::PathValues Loader::pathValues(const toml::node &node, const std::string &where) const {
  const std::string word = text(node, where);
  for (const PathValuesWord &known : kPathValuesWords)
    if (word == known.word) return known.values;
  fail(PlaceOf(node), where,
       "expected \"declared\" or \"one-bit-per-subpath\", found " + Quoted(word));
}

void Loader::readSettings(const toml::table &t, Board &board) const {
  static const TableKeys keys{{}, kSettingsKeys};
  const std::string where = "settings";
  Props props;
  std::map<std::string, std::uint32_t> setAt;
  for (const Entry &e : entriesOf(t, keys, where)) {
    const ConfigKey *key = keys.configKey(e.key);
    if (key == nullptr) failUnknown(e, where, keys);
    addConfig(props, setAt, e, *key, where);
  }
  board.settings(std::move(props));
}

void Loader::readFamilies(const toml::array &families, Board &board) {
  static const TableKeys keys{kFamilyPlainKeys, kFamilyKeys};
  for (std::size_t i = 0; i < families.size(); ++i) {
    const toml::table &t = table(*families.get(i), "family #" + std::to_string(i + 1));
    const std::string where = label("family", i, t);
    std::optional<std::string> familyName;
    Place namePlace;
    Props props;
    std::map<std::string, std::uint32_t> setAt;
    for (const Entry &e : entriesOf(t, keys, where)) {
      if (e.key == "name") {
        familyName = name(*e.value, where + ".name");
        namePlace = e.place;
      } else if (const ConfigKey *key = keys.configKey(e.key)) {
        addConfig(props, setAt, e, *key, where);
      } else {
        failUnknown(e, where, keys);
      }
    }
    if (!familyName) fail(PlaceOf(t), where, "missing required key 'name'");
    checkNewName(families_, "family", *familyName, namePlace, "family #" + std::to_string(i + 1),
                 i);
    board.family(*familyName, std::move(props));
  }
}

void Loader::readEntry(const toml::table &entry, const std::string &where, DeviceEntry &out) const {
  static const TableKeys keys{kEntryKeys, {}};
  for (const Entry &e : entriesOf(entry, keys, where)) {
    const std::string keyWhere = where + "." + e.key;
    if (e.key == "clock_field")
      out.clockField = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
    else if (e.key == "entry_word")
      out.entryWord = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
    else if (e.key == "default_word")
      out.defaultWord = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
    else if (e.key == "custom_word")
      out.customWord = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
    else
      failUnknown(e, where, keys);
  }
}

void Loader::readDevices(const toml::array &devices, BoardFile &file) {
  static const TableKeys keys{kDevicePlainKeys, kDeviceKeys};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string ordinal = "device #" + std::to_string(i + 1);
    const toml::table &t = table(*devices.get(i), ordinal);
    const std::string where = label("device", i, t);
    std::optional<std::string> deviceName;
    Place namePlace;
    std::string family;
    DeviceEntry entry{};
    std::optional<std::uint32_t> irLength;
    Place irLengthPlace;
    std::optional<std::uint32_t> idcode;
    std::optional<std::uint32_t> connectCode;
    std::uint32_t controlPowerUp = 0;
    Props props;
    std::map<std::string, std::uint32_t> setAt;
    for (const Entry &e : entriesOf(t, keys, where)) {
      const std::string keyWhere = where + "." + e.key;
      if (e.key == "name") {
        deviceName = itemName(*e.value, keyWhere);
        namePlace = e.place;
      } else if (e.key == "family") {
        family = text(*e.value, keyWhere);
        if (family.size() > kMaxFamilyKeyword)
          fail(PlaceOf(*e.value), keyWhere,
               "expected at most " + std::to_string(kMaxFamilyKeyword) + " characters, found " +
                   std::to_string(family.size()));
        if (family.find('\0') != std::string::npos)
          fail(PlaceOf(*e.value), keyWhere, "a family keyword cannot hold a NUL character");
      } else if (e.key == "entry") {
        readEntry(table(*e.value, keyWhere), keyWhere, entry);
      } else if (e.key == "ir_length") {
        irLength =
            static_cast<std::uint32_t>(integer(*e.value, keyWhere, kMinIrLength, kMaxIrLength));
        irLengthPlace = PlaceOf(*e.value);
      } else if (e.key == "idcode") {
        const auto code = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
        if ((code & kIdcodeMarkerBit) == 0) {
          std::ostringstream hex;
          hex << "0x" << std::hex << std::uppercase << code;
          fail(PlaceOf(*e.value), keyWhere,
               "expected an IDCODE with bit 0 set, found " + hex.str());
        }
        idcode = code;
      } else if (e.key == "connect_code") {
        connectCode = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
      } else if (e.key == "control_power_up") {
        controlPowerUp = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
      } else if (const ConfigKey *key = keys.configKey(e.key)) {
        addConfig(props, setAt, e, *key, where);
      } else {
        failUnknown(e, where, keys);
      }
    }
    if (!deviceName) fail(PlaceOf(t), where, "missing required key 'name'");
    checkNewName(devices_, "device", *deviceName, namePlace, ordinal, i);

    sim::TapSpec tap;
    tap.name = *deviceName;
    tap.family = family;
    tap.deviceIndex = static_cast<std::uint32_t>(i);
    tap.idcode = idcode;
    tap.connectCode = connectCode;
    tap.controlPowerUp = controlPowerUp;
    tap.clockField = entry.clockField;
    tap.defaultWord = entry.defaultWord;
    tap.irLength = irLengthOf(family, irLength, irLengthPlace, props, where);

    const std::uint32_t id = file.board->device(*deviceName, family, std::move(props));
    DeviceEntry &stored = file.board->entry(id);
    stored.clockField = entry.clockField;
    stored.entryWord = entry.entryWord;
    stored.defaultWord = entry.defaultWord;
    stored.customWord = entry.customWord;
    file.hardware.taps.push_back(std::move(tap));
  }
}

// A router of a modelled family has its family's length; a plain device
// its ir_length, else a DEVICE.IRBITS that a TAP can have, else the default.
std::uint32_t Loader::irLengthOf(const std::string &family, std::optional<std::uint32_t> given,
                                 Place givenPlace, const Props &props,
                                 const std::string &where) const {
  std::uint32_t routerLength = 0;
  if (IsRouterFamily(family, &routerLength)) {
    if (given && *given != routerLength)
      fail(givenPlace, where + ".ir_length",
           "expected " + std::to_string(routerLength) + " (the instruction length of " + family +
               " routers), found " + std::to_string(*given));
    return routerLength;
  }
  if (given) return *given;
  for (const auto &[key, value] : props)
    if (key == kDeviceIrBitsKey && value.number >= kMinIrLength && value.number <= kMaxIrLength)
      return value.number;
  return kPlainDeviceIrLength;
}

void Loader::readPort(const toml::table &port, const std::string &where,
                      sim::SubpathSpec &segment) const {
  static const TableKeys keys{kPortKeys, {}};
  std::optional<Place> readyAfterPlace;
  std::optional<Place> neverReadyPlace; // never_ready = true
  for (const Entry &e : entriesOf(port, keys, where)) {
    const std::string keyWhere = where + "." + e.key;
    if (e.key == "present") {
      segment.portPresent = boolean(*e.value, keyWhere);
    } else if (e.key == "ready_latency") {
      segment.readyLatency =
          static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxReadyLatency));
    } else if (e.key == "ready_after_ms") {
      segment.readyAfter =
          std::chrono::milliseconds(integer(*e.value, keyWhere, 0, kMaxReadyAfterMs));
      readyAfterPlace = e.place;
    } else if (e.key == "never_ready") {
      segment.neverReady = boolean(*e.value, keyWhere);
      if (segment.neverReady) neverReadyPlace = e.place;
    } else if (e.key == "ready2_latency") {
      segment.secondReadyLatency =
          static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxReadyLatency));
    } else if (e.key == "status") {
      segment.statusBits =
          static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxPortStatus));
    } else if (e.key == "power_up") {
      segment.powerUp = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
    } else {
      failUnknown(e, where, keys);
    }
  }
  if (readyAfterPlace && neverReadyPlace)
    checkReadyAfterAlone(*readyAfterPlace, *neverReadyPlace, where);
}

// A port that never becomes ready has no time at which it does: the
// second of the two keys is refused.
void Loader::checkReadyAfterAlone(Place readyAfter, Place neverReady,
                                  const std::string &where) const {
  const bool readyAfterSecond = neverReady < readyAfter;
  fail(readyAfterSecond ? readyAfter : neverReady,
       where + (readyAfterSecond ? ".ready_after_ms" : ".never_ready"),
       "ready_after_ms and never_ready = true cannot go together: a port that never becomes "
       "ready has no time to become ready after");
}

// A device is a member of one subpath at most, and no router sits behind
// itself: walking up from the subpath's router must not reach the member.
std::size_t Loader::nestingSet(std::size_t tap) {
  while (nestingParent_[tap] != tap) {
    nestingParent_[tap] = nestingParent_[nestingParent_[tap]]; // halve the way up
    tap = nestingParent_[tap];
  }
  return tap;
}

// `member` has just become a member of a subpath of `router`: its tree
// hangs below the router's, whose root is the root of both.
void Loader::joinNesting(std::size_t member, std::size_t router) {
  std::size_t below = nestingSet(member);
  std::size_t above = nestingSet(router);
  if (below == above) return;
  const std::size_t root = nestingRoot_[above];
  if (nestingSize_[below] > nestingSize_[above]) std::swap(below, above);
  nestingParent_[below] = above;
  nestingSize_[above] += nestingSize_[below];
  nestingRoot_[above] = root;
}

void Loader::checkMember(std::size_t member, Place place, const std::string &where,
                         std::size_t subpathIndex, const std::string &subpathName,
                         std::size_t routerIndex, const sim::BoardSpec &hardware) {
  const std::string &memberName = hardware.taps[member].name;
  if (memberOf_[member]) {
    const std::size_t other = *memberOf_[member];
    const std::string &otherName =
        other == subpathIndex ? subpathName : hardware.subpaths[other].name;
    fail(place, where,
         "device " + Quoted(memberName) + " is already a member of subpath " + Quoted(otherName) +
             " (line " + std::to_string(memberLine_[member]) + ")");
  }
  // The member has no parent yet, so it is the root of its tree: it sits
  // below itself only if it is the root of the router's tree too.
  if (nestingRoot_[nestingSet(routerIndex)] != member) return;
  // routers[k] holds subpaths[k], which holds routers[k - 1] (the member for k = 0).
  std::vector<std::string> routers{hardware.taps[routerIndex].name};
  std::vector<std::string> subpaths{subpathName};
  std::size_t above = routerIndex;
  while (above != member && memberOf_[above]) {
    const sim::SubpathSpec &parent = hardware.subpaths[*memberOf_[above]];
    subpaths.push_back(parent.name);
    above = parent.router;
    routers.push_back(hardware.taps[above].name);
  }
  if (above != member) return;
  // A long loop is shown by its ends: the first and last hops, and how
  // many lie between.
  constexpr std::size_t kHopsShownAtEachEnd = 8;
  std::string ancestry = memberName;
  for (std::size_t k = subpaths.size(); k-- > 0;) {
    const std::size_t hop = subpaths.size() - 1 - k; // from 0, in the order printed
    if (hop == kHopsShownAtEachEnd && k >= kHopsShownAtEachEnd) {
      ancestry += " -> ... (" + std::to_string(k - kHopsShownAtEachEnd + 1) + " more subpaths)";
      k = kHopsShownAtEachEnd;
      continue;
    }
    ancestry += " -> " + subpaths[k] + " -> " + (k == 0 ? memberName : routers[k - 1]);
  }
  fail(place, where, "router " + Quoted(memberName) + " is its own ancestor (" + ancestry + ")");
}

void Loader::readSubpaths(const toml::array &subpaths, BoardFile &file) {
  static const TableKeys keys{kSubpathPlainKeys, kSubpathKeys};
  const std::size_t deviceCount = file.hardware.taps.size();
  memberOf_.assign(deviceCount, std::nullopt);
  memberLine_.assign(deviceCount, 0);
  nestingParent_.resize(deviceCount);
  std::iota(nestingParent_.begin(), nestingParent_.end(), std::size_t{0});
  nestingRoot_ = nestingParent_;
  nestingSize_.assign(deviceCount, 1);
  for (std::size_t i = 0; i < subpaths.size(); ++i) {
    const std::string ordinal = "subpath #" + std::to_string(i + 1);
    const toml::table &t = table(*subpaths.get(i), ordinal);
    const std::string where = label("subpath", i, t);
    if (file.hardware.pathValues == sim::PathValues::OneBitPerSubpath &&
        i == sim::kMostOneBitSubpaths)
      fail(PlaceOf(t), where,
           "with " + std::string(kOneBitPathsText) + " a board has at most " +
               std::to_string(sim::kMostOneBitSubpaths) +
               " subpaths, one bit each of the 64-bit path value; this is subpath " +
               std::to_string(i + 1));
    std::optional<std::string> subpathName;
    Place namePlace;
    std::optional<std::pair<std::string, Place>> router;
    std::vector<std::pair<std::string, Place>> members;
    sim::SubpathSpec segment;
    Props props;
    std::map<std::string, std::uint32_t> setAt;
    for (const Entry &e : entriesOf(t, keys, where)) {
      const std::string keyWhere = where + "." + e.key;
      if (e.key == "name") {
        subpathName = itemName(*e.value, keyWhere);
        namePlace = e.place;
      } else if (e.key == "router") {
        router.emplace(name(*e.value, keyWhere), PlaceOf(*e.value));
      } else if (e.key == "devices") {
        members = names(*e.value, keyWhere);
      } else if (e.key == "port") {
        readPort(table(*e.value, keyWhere), keyWhere, segment);
      } else if (const ConfigKey *key = keys.configKey(e.key)) {
        addConfig(props, setAt, e, *key, where);
      } else {
        failUnknown(e, where, keys);
      }
    }
    if (!subpathName) fail(PlaceOf(t), where, "missing required key 'name'");
    if (!router) fail(PlaceOf(t), where, "missing required key 'router'");
    checkNewName(subpaths_, "subpath", *subpathName, namePlace, ordinal, i);

    auto routerIt = devices_.find(router->first);
    if (routerIt == devices_.end())
      fail(router->second, where + ".router", "no device named " + Quoted(router->first));
    const std::size_t routerIndex = routerIt->second.index;

    std::vector<std::uint32_t> memberIds;
    for (std::size_t m = 0; m < members.size(); ++m) {
      const auto &[memberName, memberPlace] = members[m];
      const std::string memberWhere = where + ".devices[" + std::to_string(m) + "]";
      auto it = devices_.find(memberName);
      if (it == devices_.end())
        fail(memberPlace, memberWhere, "no device named " + Quoted(memberName));
      const std::size_t member = it->second.index;
      checkMember(member, memberPlace, memberWhere, i, *subpathName, routerIndex, file.hardware);
      memberOf_[member] = i;
      memberLine_[member] = memberPlace.line;
      joinNesting(member, routerIndex);
      memberIds.push_back(file.board->devices()[member]);
      segment.members.push_back(member);
    }

    const std::uint32_t routerId = file.board->devices()[routerIndex];
    const std::uint32_t id =
        file.board->subpath(*subpathName, routerId, std::move(memberIds), std::move(props));
    segment.name = *subpathName;
    segment.itemId = id;
    segment.router = routerIndex;
    if (const Property *type = FindProp(*file.board, id, kSubpathTypeKey))
      segment.type = type->value.text;
    if (const Property *address = FindProp(*file.board, id, kSubpathAddressKey))
      segment.address = address->value.number;
    file.hardware.subpaths.push_back(std::move(segment));
  }
  for (std::size_t d = 0; d < deviceCount; ++d)
    if (!memberOf_[d]) file.hardware.primaryChain.push_back(d);
}

void Loader::readPaths(const toml::array &paths, BoardFile &file) {
  static const TableKeys keys{kPathKeys, {}};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string ordinal = "path #" + std::to_string(i + 1);
    const toml::table &t = table(*paths.get(i), ordinal);
    const std::string where = label("path", i, t);
    if (file.hardware.pathValues == sim::PathValues::OneBitPerSubpath)
      fail(PlaceOf(t), where,
           "a board with " + std::string(kOneBitPathsText) +
               " declares no [[path]]: each path value is the subpaths' bits");
    std::optional<std::string> pathName;
    Place namePlace;
    std::optional<std::uint64_t> value;
    Place valuePlace;
    std::vector<std::pair<std::string, Place>> linked;
    std::string subpathsWhere;
    for (const Entry &e : entriesOf(t, keys, where)) {
      const std::string keyWhere = where + "." + e.key;
      if (e.key == "name") {
        pathName = itemName(*e.value, keyWhere);
        namePlace = e.place;
      } else if (e.key == "value") {
        value = static_cast<std::uint64_t>(integer(*e.value, keyWhere, 0, kMaxPathValue));
        valuePlace = PlaceOf(*e.value);
      } else if (e.key == "subpaths") {
        linked = names(*e.value, keyWhere);
        subpathsWhere = keyWhere;
      } else {
        failUnknown(e, where, keys);
      }
    }
    if (!pathName) fail(PlaceOf(t), where, "missing required key 'name'");
    if (!value) fail(PlaceOf(t), where, "missing required key 'value'");
    checkNewName(paths_, "path", *pathName, namePlace, ordinal, i);
    auto [used, added] = pathValues_.emplace(*value, Declared{i, valuePlace.line});
    if (!added)
      fail(valuePlace, where + ".value",
           "path value " + std::to_string(*value) + " is already used by path " +
               Quoted(file.hardware.paths[used->second.index].name) + " at line " +
               std::to_string(used->second.line));

    sim::PathSpec selection;
    selection.name = *pathName;
    selection.value = *value;
    for (std::size_t s = 0; s < linked.size(); ++s) {
      const auto &[subpathName, place] = linked[s];
      const std::string itemWhere = subpathsWhere + "[" + std::to_string(s) + "]";
      auto it = subpaths_.find(subpathName);
      if (it == subpaths_.end()) fail(place, itemWhere, "no subpath named " + Quoted(subpathName));
      if (std::find(selection.subpaths.begin(), selection.subpaths.end(), it->second.index) !=
          selection.subpaths.end())
        fail(place, itemWhere, "subpath " + Quoted(subpathName) + " is listed twice");
      selection.subpaths.push_back(it->second.index);
    }
    file.hardware.paths.push_back(std::move(selection));
  }
}

void Loader::readSimulator(const toml::table &t, sim::BoardSpec &hardware) const {
  static const TableKeys keys{kSimulatorKeys, {}};
  const std::string where = "simulator";
  for (const Entry &e : entriesOf(t, keys, where)) {
    const std::string keyWhere = where + "." + e.key;
    if (e.key == "pod_connect")
      hardware.podConnectAnswer =
          static_cast<std::int32_t>(integer(*e.value, keyWhere, kMinPodAnswer, kMaxPodAnswer));
    else if (e.key == "pod_disconnect")
      hardware.podDisconnectAnswer =
          static_cast<std::int32_t>(integer(*e.value, keyWhere, kMinPodAnswer, kMaxPodAnswer));
    else
      failUnknown(e, where, keys);
  }
}

std::optional<StepOp> OpNamed(std::string_view word) {
  for (const OpInfo &info : kOps)
    if (word == info.name) return info.op;
  return std::nullopt;
}

std::string UnknownOpText(std::string_view word) {
  std::vector<std::string> known;
  for (const OpInfo &info : kOps)
    known.emplace_back(info.name);
  const std::optional<std::string> nearest = Nearest(word, known);
  if (nearest) return "unknown op " + Quoted(word) + "; did you mean '" + *nearest + "'?";
  return "unknown op " + Quoted(word) + "; expected " + std::string(kOpList);
}

ScriptStep Loader::readStep(const toml::table &t, const std::string &where,
                            const BoardFile &file) const {
  static const TableKeys keys{kStepKeys, {}};
  ScriptStep step;
  step.line = PlaceOf(t).line;
  const toml::node *opNode = t.get("op");
  if (opNode == nullptr) fail(PlaceOf(t), where, "missing required key 'op'");
  const std::string opWord = text(*opNode, where + ".op");
  const std::optional<StepOp> op = OpNamed(opWord);
  if (!op) fail(PlaceOf(*opNode), where + ".op", UnknownOpText(opWord));
  step.op = *op;
  const OpInfo &info = InfoOf(*op);

  bool routerGiven = false;
  for (const Entry &e : entriesOf(t, keys, where)) {
    const std::string keyWhere = where + "." + e.key;
    if (!keys.isPlain(e.key)) failUnknown(e, where, keys);
    if (!OpTakes(info, e.key))
      fail(e.place, where,
           "key " + Quoted(e.key) + " does not apply to " + StepPhrase(info) + " (it takes " +
               OpKeysText(info) + ")");
    if (e.key == "handle") {
      step.handle = itemName(*e.value, keyWhere);
    } else if (e.key == "instance") {
      step.instance = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
    } else if (e.key == "mode") {
      step.mode = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
    } else if (e.key == "router") {
      step.router = name(*e.value, keyWhere);
      const std::optional<std::uint32_t> id = file.deviceId(step.router);
      if (!id) fail(PlaceOf(*e.value), keyWhere, "no device named " + Quoted(step.router));
      step.routerIndex = file.board->deviceIndex(*id);
      routerGiven = true;
    } else if (e.key == "subpaths") {
      const auto listed = names(*e.value, keyWhere);
      for (std::size_t s = 0; s < listed.size(); ++s) {
        const auto &[subpathName, place] = listed[s];
        const std::optional<std::uint32_t> id = file.subpathId(subpathName);
        if (!id)
          fail(place, keyWhere + "[" + std::to_string(s) + "]",
               "no subpath named " + Quoted(subpathName));
        step.subpaths.push_back(subpathName);
        step.subpathIds.push_back(*id);
      }
    } else if (e.key == "path") {
      if (const auto *pathName = e.value->as_string()) {
        const std::optional<std::size_t> index = file.pathIndex(pathName->get());
        if (!index) fail(PlaceOf(*e.value), keyWhere, "no path named " + Quoted(pathName->get()));
        step.pathName = pathName->get();
        step.pathValue = file.hardware.paths[*index].value;
      } else if (e.value->is_integer()) {
        step.pathValue = static_cast<std::uint64_t>(integer(*e.value, keyWhere, 0, kMaxPathValue));
      } else {
        failType(*e.value, keyWhere, "a path name or an integer");
      }
    }
  }
  if (info.takesRouter && !routerGiven) fail(PlaceOf(t), where, "missing required key 'router'");
  return step;
}

void Loader::readSteps(const toml::array &steps, BoardFile &file) const {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string where = "step #" + std::to_string(i + 1);
    file.script.push_back(readStep(table(*steps.get(i), where), where, file));
  }
}

BoardFile Loader::load(const toml::table &root) {
  BoardFile file;
  file.path = path_;
  file.name = BoardNameFromPath(path_);
  file.board = std::make_unique<Board>();
  const Tables tables = readTopLevel(root);
  if (tables.board) readBoard(*tables.board, file);
  if (tables.settings) readSettings(*tables.settings, *file.board);
  if (tables.families) readFamilies(*tables.families, *file.board);
  if (tables.devices) readDevices(*tables.devices, file);
  static const toml::array kNoSubpaths;
  readSubpaths(tables.subpaths ? *tables.subpaths : kNoSubpaths, file);
  if (tables.paths) readPaths(*tables.paths, file);
  if (tables.simulator) readSimulator(*tables.simulator, file.hardware);
  if (tables.steps) readSteps(*tables.steps, file);
  file.hardware.name = file.name;
  ReadCheckedSettings(*file.board, file.hardware);
  return file;
}

// --- steps from the command line ----------------------------------------------------

constexpr std::string_view kStepUsage = "OP [ROUTER] [SUBPATH,SUBPATH...] [key=value ...]";
constexpr std::string_view kCommandLineKeys[] = {"path", "mode", "handle", "instance"};

class StepParser {
public:
  StepParser(const std::string &text, const BoardFile &board)
      : text_(text), board_(board), where_("step " + Quoted(text)) {}

  ScriptStep parse();

private:
  [[noreturn]] void fail(const std::string &message) const {
    throw BoardFileError(BoardFileProblem{"", 0, 0, where_, message});
  }
  std::uint32_t number(std::string_view key, std::string_view value) const;
  void setRouter(ScriptStep &step, const std::string &word) const;
  void setSubpaths(ScriptStep &step, const std::string &word) const;
  void setPath(ScriptStep &step, const std::string &value) const;

  const std::string &text_;
  const BoardFile &board_;
  std::string where_;
};

std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// Decimal, or hexadecimal after 0x; nullopt for anything else or above `max`.
std::optional<std::uint64_t> ReadUnsigned(std::string_view text, std::uint64_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(digit);
    if (n > (max - d) / static_cast<std::uint64_t>(base)) return std::nullopt;
    n = n * static_cast<std::uint64_t>(base) + d;
  }
  return n;
}

std::uint32_t StepParser::number(std::string_view key, std::string_view value) const {
  const std::optional<std::uint64_t> n =
      ReadUnsigned(value, static_cast<std::uint64_t>(kMaxNumber));
  if (!n)
    fail("expected " + std::string(key) + "=0.." + std::to_string(kMaxNumber) + ", found " +
         Quoted(value));
  return static_cast<std::uint32_t>(*n);
}

void StepParser::setRouter(ScriptStep &step, const std::string &word) const {
  const std::optional<std::uint32_t> id = board_.deviceId(word);
  if (!id) fail("no device named " + Quoted(word));
  step.router = word;
  step.routerIndex = board_.board->deviceIndex(*id);
}

void StepParser::setSubpaths(ScriptStep &step, const std::string &word) const {
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = word.find(',', start);
    const std::string name = word.substr(start, comma == std::string::npos ? comma : comma - start);
    if (name.empty()) fail("expected subpath names separated by commas, found " + Quoted(word));
    const std::optional<std::uint32_t> id = board_.subpathId(name);
    if (!id) fail("no subpath named " + Quoted(name));
    step.subpaths.push_back(name);
    step.subpathIds.push_back(*id);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// A path's name, else a path value.
void StepParser::setPath(ScriptStep &step, const std::string &value) const {
  if (const std::optional<std::size_t> index = board_.pathIndex(value)) {
    step.pathName = value;
    step.pathValue = board_.hardware.paths[*index].value;
    return;
  }
  // With one bit per subpath the 64th subpath is the value's top bit.
  const std::uint64_t most = board_.hardware.pathValues == sim::PathValues::OneBitPerSubpath
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : static_cast<std::uint64_t>(kMaxPathValue);
  const std::optional<std::uint64_t> n = ReadUnsigned(value, most);
  if (!n)
    fail("no path named " + Quoted(value) + ", and it is no path value 0.." + std::to_string(most));
  step.pathValue = *n;
}

ScriptStep StepParser::parse() {
  const std::vector<std::string> words = Words(text_);
  if (words.empty()) fail("empty step; expected " + std::string(kStepUsage));
  const std::optional<StepOp> op = OpNamed(words[0]);
  if (!op) fail(UnknownOpText(words[0]));
  const OpInfo &info = InfoOf(*op);
  ScriptStep step;
  step.op = *op;
  step.handle = kDefaultHandle;
  std::vector<std::string> positional;
  std::vector<std::string> given;
  bool handleGiven = false;
  for (std::size_t w = 1; w < words.size(); ++w) {
    const std::string &word = words[w];
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
      positional.push_back(word);
      continue;
    }
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    const bool known = std::find(std::begin(kCommandLineKeys), std::end(kCommandLineKeys), key) !=
                       std::end(kCommandLineKeys);
    if (!known) {
      const std::vector<std::string> keys(std::begin(kCommandLineKeys), std::end(kCommandLineKeys));
      fail("unknown key " + Quoted(key) + SuggestionText(key, keys));
    }
    if (!OpTakes(info, key)) fail("key " + Quoted(key) + " does not apply to " + StepPhrase(info));
    if (std::find(given.begin(), given.end(), key) != given.end())
      fail("key " + Quoted(key) + " is given twice");
    given.push_back(key);
    if (key == "handle") {
      if (value.empty()) fail("expected a handle name after 'handle='");
      step.handle = value;
      handleGiven = true;
    } else if (key == "mode") {
      step.mode = number(key, value);
    } else if (key == "instance") {
      step.instance = number(key, value);
    } else {
      setPath(step, value);
    }
  }

  if (!info.takesRouter) {
    if (positional.size() > 1) fail("unexpected word " + Quoted(positional[1]));
    if (!positional.empty()) {
      if (handleGiven) fail("the handle is given twice");
      step.handle = positional[0];
    }
    return step;
  }
  if (positional.empty())
    fail("missing the router; expected " + std::string(info.name) + " ROUTER" +
         (info.takesLink ? " [SUBPATH,SUBPATH...]" : ""));
  const std::size_t allowed = info.takesLink ? 2 : 1;
  if (positional.size() > allowed) fail("unexpected word " + Quoted(positional[allowed]));
  setRouter(step, positional[0]);
  if (positional.size() > 1) setSubpaths(step, positional[1]);
  return step;
}

} // namespace

// --- public --------------------------------------------------------------------------

std::string BoardFileProblem::text() const {
  std::string out;
  if (!file.empty()) {
    out += file;
    if (line != 0) {
      out += ":" + std::to_string(line);
      if (column != 0) out += ":" + std::to_string(column);
    }
    out += ": ";
  }
  if (!where.empty()) out += where + ": ";
  return out + message;
}

BoardFileError::BoardFileError(BoardFileProblem problem)
    : std::runtime_error(problem.text()), problem_(std::move(problem)) {}

const char *StepOpName(StepOp op) { return InfoOf(op).name; }

std::span<const RouterFamily> RouterFamilies() { return kRouterFamilies; }

std::optional<std::uint32_t> BoardFile::deviceId(const std::string &name) const {
  const Item *item = board ? board->findByName(RCX_ITEM_DEVICE, name) : nullptr;
  return item ? std::optional<std::uint32_t>(item->id) : std::nullopt;
}

std::optional<std::uint32_t> BoardFile::subpathId(const std::string &name) const {
  const Item *item = board ? board->findByName(RCX_ITEM_SUBPATH, name) : nullptr;
  return item ? std::optional<std::uint32_t>(item->id) : std::nullopt;
}

std::optional<std::size_t> BoardFile::pathIndex(const std::string &name) const {
  for (std::size_t i = 0; i < hardware.paths.size(); ++i)
    if (hardware.paths[i].name == name) return i;
  return std::nullopt;
}

BoardFile ParseBoardFile(const std::string &text, const std::string &path) {
  const std::string_view body = WithoutByteOrderMark(text);
  if (std::optional<TextProblem> problem = PreParseProblem(body))
    throw BoardFileError(BoardFileProblem{path, problem->line, problem->column, "syntax error",
                                          std::move(problem->message)});
  toml::table root;
  try {
    root = toml::parse(body, std::string_view(path));
  } catch (const toml::parse_error &error) {
    throw BoardFileError(BoardFileProblem{path, error.source().begin.line,
                                          error.source().begin.column, "syntax error",
                                          std::string(error.description())});
  }
  return Loader(path).load(root);
}

BoardFile LoadBoardFile(const std::string &path) {
  BoardText read = ReadBoardText(path);
  if (!read.problem.empty())
    throw BoardFileError(BoardFileProblem{path, 0, 0, "", std::move(read.problem)});
  return ParseBoardFile(read.text, path);
}

ScriptStep ParseStep(const std::string &text, const BoardFile &board) {
  return StepParser(text, board).parse();
}

} // namespace vboard
