// The board-file loader's parts: where a key is written, what a table
// accepts, and the Loader, whose readers are defined in
// board_file_loader.cpp (values, the board, settings, families, devices and
// their ports) and board_file_links.cpp (subpaths and their nesting, paths,
// the simulator's answers, the script).
#pragma once

#include "board/board_file_keys.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <forward_list>
#include <functional>
#include <unordered_map>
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

// Where a key or item stands, for a message: "settings", "device #3",
// "device 'r0'.entry.clock_field", "subpath 's0'.devices[2]". Only the parts
// are kept (views of names and keys that outlive it); the text is built when
// a problem is reported, so that reading a good board builds none.
class Where {
public:
  // A fixed place: "top level", "settings", a top-level key.
  explicit Where(std::string_view place) : base_(place) {}
  // An item by its ordinal (from 0): "device #3".
  static Where Numbered(std::string_view kind, std::size_t ordinal);
  // An item by the name its table gives ("device 'r0'"), by its ordinal
  // while the name is missing, empty or no string ("device #3").
  static Where Labelled(std::string_view kind, std::size_t ordinal, const toml::table &table);

  Where key(std::string_view key) const; // ".key" after this
  Where index(std::size_t index) const;  // "[index]" after this
  std::string text() const;

private:
  struct Part {
    std::string_view key;
    std::size_t index = 0;
    bool isIndex = false;
  };
  // The deepest place a board file has is an item, a key and a key or
  // index within it ("subpath 's0'.port.status", "path 'p'.subpaths[1]");
  // one part more is room for a flattened group's key within those.
  static constexpr std::size_t kMostParts = 3;
  Where then(Part part) const;

  std::string_view base_;   // a fixed place, or the kind of an item
  std::size_t ordinal_ = 0; // an item's, from 0
  bool item_ = false;
  const toml::table *table_ = nullptr; // an item labelled by its name
  std::array<Part, kMostParts> parts_{};
  std::size_t partCount_ = 0;
};

// Names declared so far, looked up without building a string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};
template <typename T> using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

// One key of a table with its value. Configuration groups are flattened:
// `DEVICE.IRBITS = 4` and `[settings.ROUTER] IDLE_DELAY = 1` give the keys
// "DEVICE.IRBITS" and "ROUTER.IDLE_DELAY".
struct Entry {
  std::string_view key; // the table's own key, or a flattened one its Entries keep
  const toml::node *value = nullptr;
  Place place; // where the key is written
};

// A table's entries in the order they are written, and the flattened keys
// they name.
struct Entries {
  std::vector<Entry> list;
  std::forward_list<std::string> flatKeys; // nodes stay in place as keys are added

  std::vector<Entry>::const_iterator begin() const { return list.begin(); }
  std::vector<Entry>::const_iterator end() const { return list.end(); }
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
  // The group of a known key, spelled as the key spells it. Asked of every
  // key that is no table; the first letters part most keys from the groups.
  bool isExactGroup(std::string_view flat) const {
    return std::any_of(config.begin(), config.end(), [&](const ConfigKey &k) {
      return k.key.size() > flat.size() && k.key[flat.size()] == '.' &&
             k.key.front() == flat.front() && k.key.starts_with(flat);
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

// The configuration keys of one item as read, with the line each is set
// at. Every key is one its table knows and none is set twice, so an item
// has few, and a repeat is found by a look over them.
struct ConfigRead {
  Props props;
  std::vector<std::uint32_t> lines; // by the place in props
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

  [[noreturn]] void fail(Place place, const Where &where, const std::string &message) const {
    throw BoardFileError(BoardFileProblem{path_, place.line, place.column, where.text(), message});
  }
  [[noreturn]] void failType(const toml::node &node, const Where &where,
                             std::string_view expected) const {
    fail(PlaceOf(node), where, "expected " + std::string(expected) + ", found " + TypeText(node));
  }
  [[noreturn]] void failUnknown(const Entry &entry, const Where &where,
                                const TableKeys &keys) const {
    if (IsTable(*entry.value))
      fail(entry.place, where,
           "unknown table " + Quoted(entry.key) + SuggestionText(entry.key, keys.tables()));
    fail(entry.place, where,
         "unknown key " + Quoted(entry.key) + SuggestionText(entry.key, keys.all()));
  }

  Entries entriesOf(const toml::table &table, const TableKeys &keys, const Where &where) const;
  void flatten(const toml::table &group, const std::string &prefix, Place groupPlace,
               const TableKeys &keys, const Where &where, Entries &out) const;

  // Value readers: each checks the type (and range) and fails with a message.
  std::string text(const toml::node &node, const Where &where) const;
  std::string name(const toml::node &node, const Where &where) const;
  // The name of a device, subpath, path or handle: one that --step can write.
  std::string itemName(const toml::node &node, const Where &where) const;
  std::int64_t integer(const toml::node &node, const Where &where, std::int64_t min,
                       std::int64_t max) const;
  bool boolean(const toml::node &node, const Where &where) const;
  const toml::table &table(const toml::node &node, const Where &where) const;
  const toml::array &arrayOfTables(const toml::node &node, const Where &where) const;
  std::vector<std::pair<std::string, Place>> names(const toml::node &node,
                                                   const Where &where) const;
  Value configValue(const toml::node &node, ValueKind kind, const Where &where) const;
  void addConfig(ConfigRead &read, const Entry &entry, const ConfigKey &key,
                 const Where &where) const;

  // The items of a kind the board keeps (families, devices, subpaths),
  // named so far: the board indexes their names, the loader keeps the line
  // each is declared at, by the item's place among those of its kind.
  struct BoardItemNames {
    std::uint32_t kind;
    std::vector<std::uint32_t> lines;
  };
  // The place among its kind of the item with that name, if there is one.
  static std::optional<std::size_t> placeOf(const Board &board, const BoardItemNames &names,
                                            std::string_view name);
  // Fails if the board has an item of the kind with that name, else keeps
  // the line of the item about to be added.
  void checkNewItemName(const Board &board, BoardItemNames &names, std::string_view kind,
                        const std::string &itemName, Place place, const Where &where) const;
  void checkNewName(NameMap<Declared> &declared, std::string_view kind, const std::string &itemName,
                    Place place, const Where &where, std::size_t index) const;

  Tables readTopLevel(const toml::table &root) const;
  void readBoard(const toml::table &table, BoardFile &file) const;
  sim::PathValues pathValues(const toml::node &node, const Where &where) const;
  void readSettings(const toml::table &table, Board &board) const;
  void readFamilies(const toml::array &families, Board &board);
  void readDevices(const toml::array &devices, BoardFile &file);
  void readSubpaths(const toml::array &subpaths, BoardFile &file);
  std::uint32_t irLengthOf(const std::string &family, std::optional<std::uint32_t> given,
                           Place givenPlace, const Props &props, const Where &where) const;
  void checkMember(std::size_t member, Place place, const Where &where, std::size_t subpathIndex,
                   const std::string &subpathName, std::size_t routerIndex,
                   const sim::BoardSpec &hardware);
  std::size_t nestingSet(std::size_t tap);
  void joinNesting(std::size_t member, std::size_t router);
  void readPort(const toml::table &port, const Where &where, sim::SubpathSpec &segment) const;
  void checkReadyAfterAlone(Place readyAfter, Place neverReady, const Where &where) const;
  void readEntry(const toml::table &entry, const Where &where, DeviceEntry &out) const;
  void readPaths(const toml::array &paths, BoardFile &file);
  void readSimulator(const toml::table &table, sim::BoardSpec &hardware) const;
  void readSteps(const toml::array &steps, BoardFile &file) const;
  ScriptStep readStep(const toml::table &table, const Where &where, const BoardFile &file) const;

  std::string path_;
  BoardItemNames families_{RCX_ITEM_FAMILY, {}};
  BoardItemNames devices_{RCX_ITEM_DEVICE, {}};
  BoardItemNames subpaths_{RCX_ITEM_SUBPATH, {}};
  NameMap<Declared> paths_;
  std::unordered_map<std::uint64_t, Declared> pathValues_;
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
