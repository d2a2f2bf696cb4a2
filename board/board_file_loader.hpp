// The board-file loader's parts: where a key is written, what a table
// accepts, and the Loader, whose readers are defined in
// board_file_loader.cpp (values, the board, settings, families, devices and
// their ports) and board_file_links.cpp (subpaths and their nesting, paths,
// the simulator's answers, the script).
#pragma once

#include "board/board_file_keys.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <utility>

namespace board::detail {

// "a string", "an array of tables": a value's TOML type for a message.
const char *TypeText(const toml::node &node);
// A table, or an array of [[tables]].
bool IsTable(const toml::node &node);
const Property *FindProp(const Board &board, std::uint32_t item, std::string_view key);

// --- places and entries -----------------------------------------------------------

struct Place {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator<(const Place &other) const {
    return line != other.line ? line < other.line : column < other.column;
  }
};

Place PlaceOf(const toml::source_region &region);
Place PlaceOf(const toml::node &node);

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
Place EntryPlace(const toml::key &key, const toml::node &value);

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

} // namespace board::detail
