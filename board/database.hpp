// The in-memory configuration database: serves a Board to the component
// through a ConfigDatabaseTable, with one private-data cell per item and the
// walks over items, members and children. Every slot the component calls
// is served; every other slot answers kUnservedDatabaseSlotStatus and is reported.
//
// What the served slots answer:
// - Items: ids from 1, kNullItemId the null id; kNoItem in an id out-cell
//   means "no item". GetSettingsItem: present 0 and kNoItem without a
//   settings item. FindItemByName: the first item of the kind with the
//   name; a null or empty name is never found.
// - Walks: FirstItemOfKind/NextItemOfKind go over a kind's items in
//   creation order (done 1 with kNoItem after the last, or for a current id
//   not of the kind). FirstMemberItem (kind RCX_ITEM_SUBPATH, a subpath) and
//   FirstChildItem (kind RCX_ITEM_DEVICE, a router device: its subpaths in
//   creation order) begin a walk; a wrong kind or parent gives error 1,
//   kNoItem and count 0. NextMemberItem/NextChildItem continue the walk
//   begun last by their First slot; after its last item they report done 1
//   with kNoItem, and for an id that is not in that walk also error 1.
//   ItemOfDeviceNumber: device number n (from 1) is device index n - 1;
//   an unknown number gives kNoItem with error 1.
// - Properties: FindProperty answers a handle (0 and found 0 when the key
//   is not set); the readers answer 0, or an empty text of length 0, for a
//   handle that names no property (0 included).
// - GetItemDataSlot: the item's cell, valid 1; for an unknown item a null
//   cell with valid 0. Cells belong to the database: two databases over one
//   board have cells of their own.
// - GetDeviceSummary answers kNoSuchDevice for an item that is not a
//   device; FetchDeviceRecord answers kNoSuchDevice for a device index the
//   board does not have.
// - Any slot that the database does not serve answers kUnservedDatabaseSlotStatus
//   and calls the onUnservedSlot handler with its slot number.
// Every other call answers 0, unless a seam below says otherwise.
//
// Test seams (used by tests/kit): a call log, the k-th call of a slot
// failing, answering silently or setting its error byte, and a few data
// quirks a misbehaving host shows.
#pragma once

#include "board.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace board {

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

// FetchDeviceRecord's status for a device index the board does not have
// (and GetDeviceSummary's for an item that is not a device).
inline constexpr std::int32_t kNoSuchDevice = -900;
// What a slot the database does not serve answers.
inline constexpr std::int32_t kUnservedDatabaseSlotStatus = -901;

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

class Database {
public:
  // The board must outlive the database; changes to it are seen at once.
  explicit Database(const Board &board);
  ~Database();
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  const ConfigDatabaseTable *table() const;
  uintptr_t context() const;
  // The item's private-data cell; throws std::invalid_argument for an
  // unknown item.
  void **cell(std::uint32_t itemId);

  // Called with the slot number whenever a slot the database does not
  // serve is called.
  void onUnservedSlot(std::function<void(int slot)> handler);
  // Called with every call of a served slot, as it is made (its key text
  // included, whether or not the log is kept).
  void onCall(std::function<void(const DbCall &)> observer);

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
  // The log is kept only while recording is on (the default); a long run
  // turns it off. Calls are counted either way (the k-th call seams rely
  // on it).
  void record(bool on);
  int calls(DbSlot slot) const; // calls of the slot since clearLog
  int totalCalls() const;       // calls of served slots since clearLog
  const std::vector<DbCall> &log() const;
  std::vector<DbCall> log(DbSlot slot) const;
  void clearLog(); // also restarts the k-th call counting

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace board
