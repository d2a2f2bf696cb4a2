// In-memory configuration database for tests: a small board builder whose
// table implements every database slot the component calls, logs each call,
// and can fail the k-th call of any slot.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kit {

enum class DbSlot : int {
  GetNullItemId = 8,
  GetSettingsItem = 9,
  FindItemByName = 10,
  FindProperty = 12,
  GetItemDataSlot = 13,
  ReadStringValue = 14,
  ReadFlagValue = 15,
  ReadNumberValue = 16,
  FirstItemOfKind = 18,
  NextItemOfKind = 19,
  FirstMemberItem = 22,
  NextMemberItem = 23,
  FirstChildItem = 27,
  NextChildItem = 28,
  ItemOfDeviceNumber = 31,
  GetDeviceSummary = 34,
  FetchDeviceRecord = 73,
  ReadBoolValue = 81,
};
const char *SlotName(DbSlot slot);
inline void PrintTo(DbSlot slot, std::ostream *os) { *os << SlotName(slot); }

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

// One database call as the component made it.
struct DbCall {
  DbSlot slot;
  std::uint32_t item = 0;     // item id, current id, device number or device index
  std::uint32_t kind = 0;     // kind argument where the slot has one
  std::string key;            // FindProperty key, FindItemByName text ("<null>" for null)
  std::uint64_t property = 0; // readers: the property handle
  // GetDeviceSummary: the 3rd cell's value on entry, and whether the 4th,
  // 7th and 8th cells were one and the same.
  std::uint32_t summaryThirdIn = 0;
  bool summarySharedCell = false;
};

// FetchDeviceRecord's status for a device index the board does not have.
inline constexpr std::int32_t kNoSuchDevice = -900;

inline constexpr std::uint32_t kNullItemId = 0; // ids start at 1

class Board {
public:
  Board();
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // --- building ---------------------------------------------------------
  // The settings item (ROUTER, DOT7, ORBEX, TRAM keys). Without it,
  // GetSettingsItem reports present 0.
  std::uint32_t settings(Props props);
  std::uint32_t family(std::string name, Props props = {});
  // A device; its DeviceEntry carries `familyKeyword` at byte 37 and its
  // DEVICE.FAMILY property is set to the keyword unless `props` sets it.
  // Device indexes count devices in creation order from 0.
  std::uint32_t device(std::string name, std::string familyKeyword, Props props = {});
  // A subpath behind router device `router`, with member devices.
  std::uint32_t subpath(std::string name, std::uint32_t router, std::vector<std::uint32_t> devices,
                        Props props = {});

  void setProperty(std::uint32_t item, std::string key, Value value);
  void removeProperty(std::uint32_t item, const std::string &key);
  DeviceEntry &entry(std::uint32_t deviceId); // the device's entry, editable
  std::uint32_t deviceIndex(std::uint32_t deviceId) const;
  void **cell(std::uint32_t itemId); // the item's private-data cell

  // --- misbehaviour -----------------------------------------------------
  void setNullItemId(std::uint32_t id);              // GetNullItemId answers `id`
  void setSettingsId(std::uint32_t id);              // GetSettingsItem answers `id` (present 1)
  void setCellValid(std::uint32_t item, bool valid); // GetItemDataSlot's valid byte
  void setNullCellAddress(std::uint32_t item);       // valid 1 with a null cell address
  void setFetchNullEntry(bool on);                   // FetchDeviceRecord: status 0, entry null
  // FirstItemOfKind/FirstMemberItem/FirstChildItem report `count` instead of the truth.
  void overrideCount(DbSlot slot, std::uint32_t count);
  // NextItemOfKind never reports done: it starts again at the first item.
  void endlessItems(bool on);
  // The k-th call (1-based; 0 = every call) of `slot` returns `status`
  // without writing its outputs.
  void failCall(DbSlot slot, int k, std::int32_t status);
  // The k-th call (1-based; 0 = every call) of `slot` returns 0 and writes
  // nothing at all to its outputs.
  void silentCall(DbSlot slot, int k);
  // The k-th call (1-based) of a walk slot sets its error byte to `error`.
  void errorByte(DbSlot slot, int k, std::uint8_t error);

  // --- observing --------------------------------------------------------
  int calls(DbSlot slot) const;
  int totalCalls() const;
  const std::vector<DbCall> &log() const;
  std::vector<DbCall> log(DbSlot slot) const;
  void clearLog(); // also restarts the k-th call counting

  // --- handing to the component ----------------------------------------
  const ConfigDatabaseTable *table() const;
  uintptr_t context() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace kit
