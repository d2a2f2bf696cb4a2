// A board's configuration as the host stores it: a settings item, family
// items, devices with their device entries, and subpaths with their member
// devices and parent router, each item with named properties. A Board is
// only the description; a Database (database.hpp) serves it to the
// component, and several databases may serve one board.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace board {

inline constexpr std::uint32_t kNoItem = 0xFFFFFFFFu; // "no item" in id out-cells
inline constexpr std::uint32_t kNullItemId = 0;       // the database's null item id; ids start at 1
inline constexpr std::uint32_t kKindSettings = 1;     // the settings item's kind

// A property value as each reader sees it. Built from a text, every reader
// answers from that text (number: decimal or 0x-hex prefix, 0 when none;
// flag and bool: 1 for a nonzero number or a true word such as "true",
// "yes", "on"); built from a number, the text is its decimal form.
struct Value {
  std::string text;
  std::uint32_t number = 0;
  std::uint8_t flag = 0;
  std::uint8_t boolean = 0;

  Value(const char *t);
  Value(std::string t);
  Value(int n);
  Value(std::uint32_t n);
  Value(bool b);
  // Each reader answers its own value.
  static Value Each(std::string text, std::uint32_t number, std::uint8_t flag,
                    std::uint8_t boolean);
  // ReadStringValue answers `bytes` (kept as given, NULs included) but
  // reports `reportedLength` as the length.
  static Value Raw(std::string bytes, std::uint64_t reportedLength);
  // ReadStringValue answers a null text pointer with length 0.
  static Value NullText();

  bool nullText = false;
  bool lengthOverridden = false;
  std::uint64_t reportedLength = 0;

private:
  Value() = default;
};
using Props = std::vector<std::pair<std::string, Value>>;

struct Property {
  std::string key;
  Value value;
  const std::string *stored; // the text as readers answer it, kept for the board's life
  // A removed property keeps its place, so that the numbers of the others
  // (and the handles made of them) stay what they were; readers then find
  // nothing under its number.
  bool removed = false;
};

struct Item {
  std::uint32_t id = 0;
  std::uint32_t kind = 0;
  std::string name;
  std::vector<Property> properties; // in the order first set; property numbers from 1
  // devices
  int deviceIndex = -1;
  std::unique_ptr<DeviceEntry> entry;
  // subpaths
  std::uint32_t router = 0; // the parent router's item id
  std::vector<std::uint32_t> members;
};

class Board {
public:
  Board();
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // --- building ---------------------------------------------------------
  // The settings item (ROUTER, DOT7, ORBEX, TRAM keys). Without it the
  // database reports no settings item.
  std::uint32_t settings(Props props);
  std::uint32_t family(std::string name, Props props = {});
  // A device; its DeviceEntry carries `familyKeyword` at byte 37 and its
  // DEVICE.FAMILY property is set to the keyword unless `props` sets it
  // (DEVICE.NAME likewise to the name). Device indexes count devices in
  // creation order from 0.
  std::uint32_t device(std::string name, std::string familyKeyword, Props props = {});
  // A subpath behind router device `router`, with member devices
  // (SUBPATH.NAME is set to the name unless `props` sets it).
  std::uint32_t subpath(std::string name, std::uint32_t router, std::vector<std::uint32_t> devices,
                        Props props = {});

  // Room for `more` items of the kind, so that a board built item by item
  // does not grow its indexes again and again.
  void reserveItems(std::uint32_t kind, std::size_t more);

  // Setting a key again replaces its value and keeps its number; a key set
  // after its removal gets a new number.
  void setProperty(std::uint32_t item, std::string key, Value value);
  void removeProperty(std::uint32_t item, const std::string &key);
  // The device's entry, editable; throws std::invalid_argument unless a device.
  DeviceEntry &entry(std::uint32_t deviceId);

  // --- reading ----------------------------------------------------------
  const Item *find(std::uint32_t id) const;    // null for an unknown id
  const Item &require(std::uint32_t id) const; // throws std::invalid_argument
  // The first item of the kind with that name, null when there is none.
  const Item *findByName(std::uint32_t kind, std::string_view name) const;
  std::uint32_t deviceIndex(std::uint32_t deviceId) const; // throws unless a device
  bool hasSettings() const;
  std::uint32_t settingsId() const; // kNoItem without a settings item
  std::size_t itemCount() const;
  const std::vector<std::uint32_t> &devices() const;                  // device ids by device index
  const std::vector<std::uint32_t> &ofKind(std::uint32_t kind) const; // ids in creation order
  std::size_t kindPosition(std::uint32_t id) const; // the item's place in ofKind(its kind)
  const std::vector<std::uint32_t> &children(std::uint32_t router) const; // its subpaths
  // Null for an unknown item or number and for a removed property.
  const Property *property(std::uint32_t item, std::uint32_t number) const;
  // The property's number (from 1) on the item, 0 when the key is not set.
  std::uint32_t propertyNumber(std::uint32_t item, std::string_view key) const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace board
