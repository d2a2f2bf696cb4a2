// The board-file loader: reads a board described in TOML into the board's
// configuration, the simulated hardware and the script, checking every key,
// type, range and name on the way. The first problem found stops the load
// with a message that names the file, the place, the key and what was
// expected. This is the only source that knows TOML.
//
// Here: the value readers, the top level, the board, settings, families,
// devices and their ports, and the load in order.
#include "board/board_file_loader.hpp"

#include "board/board_text.hpp"
#include "board/checked_settings.hpp"
#include "sim/families.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace board::detail {

// Gives the type with its article, ready to stand in a message. toml++ does not count an empty
// array as an array of tables, so that one reads "an array".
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

// An array made up of tables counts as a table too, which is how [[name]] headers arrive.
bool IsTable(const toml::node &node) {
  return node.is_table() || (node.is_array() && node.as_array()->is_array_of_tables());
}

// Property number 0 means that the item has no such key, so it is turned into null before the
// board is asked for a property.
const Property *FindProp(const Board &board, std::uint32_t item, std::string_view key) {
  const std::uint32_t number = board.propertyNumber(item, key);
  return number == 0 ? nullptr : board.property(item, number);
}
Place PlaceOf(const toml::source_region &region) {
  return Place{region.begin.line, region.begin.column};
}
Place PlaceOf(const toml::node &node) { return PlaceOf(node.source()); }

// --- where ------------------------------------------------------------------------

Where Where::Numbered(std::string_view kind, std::size_t ordinal) {
  // The ordinal counts from 0, as the loops do; text() adds 1 when it prints it.
  Where where(kind);
  where.ordinal_ = ordinal;
  where.item_ = true;
  return where;
}

Where Where::Labelled(std::string_view kind, std::size_t ordinal, const toml::table &table) {
  // Only a pointer to the table is kept, so the table must outlive the Where. The name is looked
  // up in text(), when a message is really made, and costs nothing on a load without errors.
  Where where = Numbered(kind, ordinal);
  where.table_ = &table;
  return where;
}

Where Where::then(Part part) const {
  // The parts sit in a fixed number of slots. Nesting deeper than kMostParts throws instead of
  // writing past the last one.
  if (partCount_ == kMostParts) throw std::logic_error("board::detail::Where: too deep a place");
  // Works on a copy, so one Where can serve as the start for the places of all its keys.
  Where deeper = *this;
  deeper.parts_[deeper.partCount_++] = part;
  return deeper;
}

Where Where::key(std::string_view key) const { return then(Part{key, 0, false}); }
Where Where::index(std::size_t index) const { return then(Part{{}, index, true}); }

// Builds texts such as "subpath 'core'.devices[2]". When the table has no name, or one that is
// empty or not a string, the item's number is used: "subpath #1.devices[2]". Items count from 1,
// array positions from 0.
std::string Where::text() const {
  std::string out(base_);
  if (item_) {
    const toml::node *nameNode = table_ != nullptr ? table_->get("name") : nullptr;
    const auto *name = nameNode != nullptr ? nameNode->as_string() : nullptr;
    if (name != nullptr && !name->get().empty())
      out += " " + Quoted(name->get());
    else
      out += " #" + std::to_string(ordinal_ + 1);
  }
  for (std::size_t i = 0; i < partCount_; ++i) {
    if (parts_[i].isIndex)
      out += "[" + std::to_string(parts_[i].index) + "]";
    else
      out.append(".").append(parts_[i].key);
  }
  return out;
}

// --- entries ------------------------------------------------------------------------

Place EntryPlace(const toml::key &key, const toml::node &value) {
  // A value can start before its key on the same line, as a table does at the bracket of its
  // header. The earlier of the two is then the place; on different lines it is the key's.
  const Place keyPlace = PlaceOf(key.source());
  const Place valuePlace = PlaceOf(value);
  return valuePlace.line == keyPlace.line && valuePlace < keyPlace ? valuePlace : keyPlace;
}

// Entries in the order they are written. toml++ keeps a table's keys in
// key order; most tables of a board have a handful of keys, which are put
// in place one by one without the buffer a merge sort takes.
void SortByPlace(std::vector<Entry> &entries) {
  constexpr std::size_t kMostInsertionSorted = 16;
  const auto before = [](const Entry &a, const Entry &b) { return a.place < b.place; };
  if (entries.size() > kMostInsertionSorted) {
    std::stable_sort(entries.begin(), entries.end(), before);
    return;
  }
  // Swaps only when the later entry is strictly before the earlier one, so entries with the same
  // place keep their order, just as with the stable sort above.
  for (std::size_t i = 1; i < entries.size(); ++i)
    for (std::size_t j = i; j > 0 && before(entries[j], entries[j - 1]); --j)
      std::swap(entries[j], entries[j - 1]);
}

// Lets the readers see configuration keys in one form however they are written. TOML parses
// ROUTER.IDLE_DELAY = 5 as a table ROUTER that holds IDLE_DELAY; here it becomes the single entry
// "ROUTER.IDLE_DELAY", the same as if the whole key had been quoted. The entries point into the
// parsed tree, which must outlive them.
Entries Loader::entriesOf(const toml::table &table, const TableKeys &keys,
                          const Where &where) const {
  Entries entries;
  entries.list.reserve(table.size());
  for (auto &&[key, value] : table) {
    const Place place = EntryPlace(key, value);
    const std::string_view flat = key.str();
    // A group name with a plain value, such as ROUTER = 1, is reported as a wrong type instead of
    // as an unknown key.
    if (!value.is_table() && keys.isExactGroup(flat))
      failType(value, where.key(flat), "a table of " + std::string(flat) + " keys");
    // Only groups of configuration keys are taken apart. A plain key whose value is a table, such
    // as entry or port, stays whole for its own reader.
    if (value.is_table() && !keys.isPlain(flat) && keys.isGroup(flat))
      flatten(*value.as_table(), std::string(flat), place, keys, where, entries);
    else
      entries.list.push_back(Entry{flat, &value, place});
  }
  // Readers stop at the first problem they meet, so the entries must be in file order for that to
  // be the first one in the table as written.
  SortByPlace(entries.list);
  return entries;
}

void Loader::flatten(const toml::table &group, const std::string &prefix, Place groupPlace,
                     const TableKeys &keys, const Where &where, Entries &out) const {
  // An empty table yields no entries, so an unknown one would vanish without a word if it were not
  // refused here. An empty table of a known group is accepted and adds nothing.
  if (group.empty() && !keys.groupKnown(prefix))
    fail(groupPlace, where,
         "unknown table " + Quoted(prefix) + SuggestionText(prefix, keys.tables()));
  for (auto &&[key, value] : group) {
    Place place = EntryPlace(key, value);
    // A dotted key reads from its first part, a key under a [x.GROUP] header from itself.
    if (place.line == groupPlace.line) place = groupPlace;
    // The joined name exists nowhere in the parsed tree, so it is stored with the entries that
    // refer to it.
    const std::string &flat = out.flatKeys.emplace_front(prefix + "." + std::string(key.str()));
    // A table given where a configuration key expects a value is not opened further. It stays an
    // entry under that key, and configValue then reports its type. Any other table is followed
    // down to its values, which gives names of three parts or more.
    if (value.is_table() && keys.configKey(flat) == nullptr)
      flatten(*value.as_table(), flat, place, keys, where, out);
    else
      out.list.push_back(Entry{flat, &value, place});
  }
}

// An empty string is accepted here; name() is the reader that refuses it. Like the other value
// readers, this one counts on failType not returning, since the pointer is used right after it.
std::string Loader::text(const toml::node &node, const Where &where) const {
  const auto *value = node.as_string();
  if (value == nullptr) failType(node, where, "a string");
  return value->get();
}

std::string Loader::name(const toml::node &node, const Where &where) const {
  std::string value = text(node, where);
  if (value.empty()) fail(PlaceOf(node), where, "expected a name, found an empty string");
  if (value.find('\0') != std::string::npos)
    fail(PlaceOf(node), where, "a name cannot hold a NUL character");
  return value;
}

// For device, subpath and path names and step handles. Board and family names, and references to
// other items, go through name() and skip the character check: a reference with a bad character
// simply finds nothing.
std::string Loader::itemName(const toml::node &node, const Where &where) const {
  std::string value = name(node, where);
  if (std::optional<std::string> problem = NameCharacterProblem(value))
    fail(PlaceOf(node), where, *problem);
  return value;
}

// Both bounds are included. Callers cast the result to 32 bits or to unsigned without a further
// test, so the range they pass must fit the type they store it in.
std::int64_t Loader::integer(const toml::node &node, const Where &where, std::int64_t min,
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

bool Loader::boolean(const toml::node &node, const Where &where) const {
  const auto *value = node.as_boolean();
  if (value == nullptr) failType(node, where, "a boolean");
  return value->get();
}

// The reference points into the parsed tree and is valid as long as that is.
const toml::table &Loader::table(const toml::node &node, const Where &where) const {
  const auto *value = node.as_table();
  if (value == nullptr) failType(node, where, "a table");
  return *value;
}

// Checks only that the node is an array. Its elements are checked one by one by table() in the
// readers' loops, so an element that is not a table is reported under its own number.
const toml::array &Loader::arrayOfTables(const toml::node &node, const Where &where) const {
  const auto *value = node.as_array();
  if (value == nullptr) failType(node, where, "an array of tables");
  return *value;
}

// Each name comes with its own place, so that a lookup that fails later can point at the name
// within the array. An empty array gives an empty list.
std::vector<std::pair<std::string, Place>> Loader::names(const toml::node &node,
                                                         const Where &where) const {
  const auto *array = node.as_array();
  if (array == nullptr) failType(node, where, "an array of names");
  std::vector<std::pair<std::string, Place>> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node &item = *array->get(i);
    out.emplace_back(name(item, where.index(i)), PlaceOf(item));
  }
  return out;
}

// The TOML type decides what is stored for a key of several types: for a ProbeText key, 0 is
// stored as a number, "0" as text and true as a boolean.
Value Loader::configValue(const toml::node &node, ValueKind kind, const Where &where) const {
  switch (kind) {
  case ValueKind::Flag:
    if (const auto *b = node.as_boolean()) return Value(b->get());
    // Tested ahead of integer(), whose own message would name an integer as the only type allowed.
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
void Loader::addConfig(ConfigRead &read, const Entry &entry, const ConfigKey &key,
                       const Where &where) const {
  // Props and lines grow together, one of each per key, so the same index gives the line where a
  // key was first set.
  for (std::size_t i = 0; i < read.props.size(); ++i)
    if (read.props[i].first == entry.key)
      fail(entry.place, where,
           "key " + Quoted(entry.key) + " is already set at line " + std::to_string(read.lines[i]));
  read.props.emplace_back(entry.key, configValue(*entry.value, key.kind, where.key(entry.key)));
  read.lines.push_back(entry.place.line);
}

// Gives the item's position among those of its kind. Items are added to the board in file order,
// and so are the lines and the taps or subpaths of the hardware, which makes this one number an
// index into all of them.
std::optional<std::size_t> Loader::placeOf(const Board &board, const BoardItemNames &names,
                                           std::string_view name) {
  const Item *item = board.findByName(names.kind, name);
  if (item == nullptr) return std::nullopt;
  return board.kindPosition(item->id);
}

// Call it once per item, just before adding the item to the board. The line appended here belongs
// to the position the new item is about to get; a check without an addition would shift the lines
// of all later items.
void Loader::checkNewItemName(const Board &board, BoardItemNames &names, std::string_view kind,
                              const std::string &itemName, Place place, const Where &where) const {
  if (const std::optional<std::size_t> known = placeOf(board, names, itemName))
    fail(place, where,
         std::string(kind) + " " + Quoted(itemName) + " is already defined at line " +
             std::to_string(names.lines[*known]));
  names.lines.push_back(place.line);
}

// The counterpart for names that have no item on the board, as paths have none. On a repeat,
// emplace keeps the first declaration, whose line goes into the message.
void Loader::checkNewName(NameMap<Declared> &declared, std::string_view kind,
                          const std::string &itemName, Place place, const Where &where,
                          std::size_t index) const {
  auto [it, added] = declared.emplace(itemName, Declared{index, place.line});
  if (!added)
    fail(place, where,
         std::string(kind) + " " + Quoted(itemName) + " is already defined at line " +
             std::to_string(it->second.line));
}

// Only sorts the tables by name and reads nothing in them: they may stand in any order in the
// file, while load needs them in a fixed one. Unknown tables are refused here, before any value is
// read.
Loader::Tables Loader::readTopLevel(const toml::table &root) const {
  static const TableKeys keys{kTopKeys, {}};
  const Where topLevel("top level");
  Tables tables;
  for (const Entry &e : entriesOf(root, keys, topLevel)) {
    const toml::node &v = *e.value;
    const Where where(e.key);
    if (e.key == "board")
      tables.board = &table(v, where);
    else if (e.key == "settings")
      tables.settings = &table(v, where);
    else if (e.key == "family")
      tables.families = &arrayOfTables(v, where);
    else if (e.key == "device")
      tables.devices = &arrayOfTables(v, where);
    else if (e.key == "subpath")
      tables.subpaths = &arrayOfTables(v, where);
    else if (e.key == "path")
      tables.paths = &arrayOfTables(v, where);
    else if (e.key == "simulator")
      tables.simulator = &table(v, where);
    else if (e.key == "step")
      tables.steps = &arrayOfTables(v, where);
    else
      failUnknown(e, topLevel, keys);
  }
  return tables;
}

// A name given here replaces the one load made from the file's path. The paths key has to be known
// before subpaths and paths are read, as both check it.
void Loader::readBoard(const toml::table &t, BoardFile &file) const {
  static const TableKeys keys{kBoardKeys, {}};
  const Where where("board");
  for (const Entry &e : entriesOf(t, keys, where)) {
    if (e.key == "name")
      file.name = name(*e.value, where.key(e.key));
    else if (e.key == "description")
      file.description = text(*e.value, where.key(e.key));
    else if (e.key == "paths")
      file.hardware.pathValues = pathValues(*e.value, where.key(e.key));
    else
      failUnknown(e, where, keys);
  }
}

// The word is matched with case. The function has no return after the loop because fail does not
// come back.
sim::PathValues Loader::pathValues(const toml::node &node, const Where &where) const {
  const std::string word = text(node, where);
  for (const PathValuesWord &known : kPathValuesWords)
    if (word == known.word) return known.values;
  fail(PlaceOf(node), where,
       "expected \"declared\" or \"one-bit-per-subpath\", found " + Quoted(word));
}

// This table has no plain keys, so whatever is not a configuration key is unknown. The board
// receives all settings in one call, after the last of them has been checked.
void Loader::readSettings(const toml::table &t, Board &board) const {
  static const TableKeys keys{{}, kSettingsKeys};
  const Where where("settings");
  ConfigRead config;
  for (const Entry &e : entriesOf(t, keys, where)) {
    const ConfigKey *key = keys.configKey(e.key);
    if (key == nullptr) failUnknown(e, where, keys);
    addConfig(config, e, *key, where);
  }
  board.settings(std::move(config.props));
}

void Loader::readFamilies(const toml::array &families, Board &board) {
  static const TableKeys keys{kFamilyPlainKeys, kFamilyKeys};
  for (std::size_t i = 0; i < families.size(); ++i) {
    const Where ordinal = Where::Numbered("family", i);
    const toml::table &t = table(*families.get(i), ordinal);
    const Where where = Where::Labelled("family", i, t);
    std::optional<std::string> familyName;
    Place namePlace;
    ConfigRead config;
    for (const Entry &e : entriesOf(t, keys, where)) {
      if (e.key == "name") {
        familyName = name(*e.value, where.key(e.key));
        namePlace = e.place;
      } else if (const ConfigKey *key = keys.configKey(e.key)) {
        addConfig(config, e, *key, where);
      } else {
        failUnknown(e, where, keys);
      }
    }
    if (!familyName) fail(PlaceOf(t), where, "missing required key 'name'");
    // Uses the numbered place, as a label made from the name would be the same for both families.
    checkNewItemName(board, families_, "family", *familyName, namePlace, ordinal);
    board.family(*familyName, std::move(config.props));
  }
}

// Words that are left out keep the value out came with, which is 0 from readDevices.
void Loader::readEntry(const toml::table &entry, const Where &where, DeviceEntry &out) const {
  static const TableKeys keys{kEntryKeys, {}};
  for (const Entry &e : entriesOf(entry, keys, where)) {
    const Where keyWhere = where.key(e.key);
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

// Builds two records of each device in step: a tap for the simulated hardware and an item on the
// board. Both get the same position, which the subpaths later use to go from one to the other.
void Loader::readDevices(const toml::array &devices, BoardFile &file) {
  static const TableKeys keys{kDevicePlainKeys, kDeviceKeys};
  file.hardware.taps.reserve(devices.size());
  devices_.lines.reserve(devices.size());
  file.board->reserveItems(RCX_ITEM_DEVICE, devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Where ordinal = Where::Numbered("device", i);
    const toml::table &t = table(*devices.get(i), ordinal);
    const Where where = Where::Labelled("device", i, t);
    std::optional<std::string> deviceName;
    Place namePlace;
    std::string family;
    DeviceEntry entry{};
    std::optional<std::uint32_t> irLength;
    Place irLengthPlace;
    std::optional<std::uint32_t> idcode;
    std::optional<std::uint32_t> connectCode;
    std::uint32_t controlPowerUp = 0;
    ConfigRead config;
    for (const Entry &e : entriesOf(t, keys, where)) {
      const Where keyWhere = where.key(e.key);
      if (e.key == "name") {
        deviceName = itemName(*e.value, keyWhere);
        namePlace = e.place;
      } else if (e.key == "family") {
        family = text(*e.value, keyWhere);
        // The keyword goes into an array of fixed size, and the limit is one less than that size
        // to leave room for the closing NUL. A NUL within the keyword is refused because it would
        // end it early.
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
        // The length can be judged only together with the family, which may be written after it,
        // so its place is kept for irLengthOf.
        irLengthPlace = PlaceOf(*e.value);
      } else if (e.key == "idcode") {
        const auto code = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
        // Even values are refused, 0 among them: 16 gives "found 0x10". A device without the key
        // has no idcode, which is not the same as one of 0.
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
        addConfig(config, e, *key, where);
      } else {
        failUnknown(e, where, keys);
      }
    }
    if (!deviceName) fail(PlaceOf(t), where, "missing required key 'name'");
    // Looks the name up on the board, so it must run before the device is added below.
    checkNewItemName(*file.board, devices_, "device", *deviceName, namePlace, ordinal);

    sim::TapSpec tap;
    tap.name = *deviceName;
    tap.family = family;
    tap.deviceIndex = static_cast<std::uint32_t>(i);
    tap.idcode = idcode;
    tap.connectCode = connectCode;
    tap.controlPowerUp = controlPowerUp;
    tap.clockField = entry.clockField;
    tap.defaultWord = entry.defaultWord;
    // Everything the tap needs is taken before the call to device(), which moves the name, the
    // family and the properties away.
    tap.irLength = irLengthOf(family, irLength, irLengthPlace, config.props, where);

    const std::uint32_t id =
        file.board->device(std::move(*deviceName), std::move(family), std::move(config.props));
    // The four words are copied one at a time because the stored entry also has a family field,
    // which assigning the whole local entry would overwrite with zeros. The entry and custom words
    // go to the board only; the tap has the other two.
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
                                 Place givenPlace, const Props &props, const Where &where) const {
  // A router may repeat its family's length but not contradict it, and its DEVICE.IRBITS is not
  // looked at.
  if (const std::optional<std::uint32_t> routerLength = sim::RouterIrLength(family)) {
    if (given && *given != *routerLength)
      fail(givenPlace, where.key("ir_length"),
           "expected " + std::to_string(*routerLength) + " (the instruction length of " + family +
               " routers), found " + std::to_string(*given));
    return *routerLength;
  }
  if (given) return *given;
  // A DEVICE.IRBITS outside the range is no error. It stays on the board as written, and the
  // simulated device falls back to the default of 4.
  for (const auto &[key, value] : props)
    if (key == kDeviceIrBitsKey && value.number >= kMinIrLength && value.number <= kMaxIrLength)
      return value.number;
  return kPlainDeviceIrLength;
}

// Writes straight into the subpath's record; a key that is left out leaves its field as it was.
void Loader::readPort(const toml::table &port, const Where &where,
                      sim::SubpathSpec &segment) const {
  static const TableKeys keys{kPortKeys, {}};
  // The two keys can come in either order, so their places are noted and compared after the loop.
  // With never_ready = false no place is noted, and ready_after_ms is then allowed beside it.
  std::optional<Place> readyAfterPlace;
  std::optional<Place> neverReadyPlace; // never_ready = true
  for (const Entry &e : entriesOf(port, keys, where)) {
    const Where keyWhere = where.key(e.key);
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
void Loader::checkReadyAfterAlone(Place readyAfter, Place neverReady, const Where &where) const {
  const bool readyAfterSecond = neverReady < readyAfter;
  fail(readyAfterSecond ? readyAfter : neverReady,
       where.key(readyAfterSecond ? "ready_after_ms" : "never_ready"),
       "ready_after_ms and never_ready = true cannot go together: a port that never becomes "
       "ready has no time to become ready after");
}

// The order of the calls is fixed by what each part looks up: subpaths need devices, paths need
// subpaths, and steps need all three. The board table comes first because its paths key governs
// how subpaths and paths are checked. A failure leaves through fail, so a file is returned only
// when everything has been read.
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
  // Called even without subpaths, with an empty array, since this is where the devices are put on
  // the primary chain; skipping it would leave that chain empty.
  readSubpaths(tables.subpaths ? *tables.subpaths : kNoSubpaths, file);
  if (tables.paths) readPaths(*tables.paths, file);
  if (tables.simulator) readSimulator(*tables.simulator, file.hardware);
  if (tables.steps) readSteps(*tables.steps, file);
  // Copied only now, as the board table may have replaced the name taken from the path.
  file.hardware.name = file.name;
  // Runs last, when the settings, the devices and the hardware are all in place.
  ReadCheckedSettings(*file.board, file.hardware);
  return file;
}

} // namespace board::detail
