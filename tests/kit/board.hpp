// The test kit's board: a board builder and the in-memory configuration
// database over it (board/board.hpp, board/database.hpp) in one object, as
// the tests use them. Every call forwards to the two.
#pragma once

#include "board/board.hpp"
#include "board/database.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kit {

using DbSlot = board::DbSlot;
using DbCall = board::DbCall;
using Value = board::Value;
using Props = board::Props;
using board::SlotName;
inline constexpr std::int32_t kNoSuchDevice = board::kNoSuchDevice;
inline constexpr std::uint32_t kNullItemId = board::kNullItemId;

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
  void record(bool on); // the log is kept only while on (the default)
  int calls(DbSlot slot) const;
  int totalCalls() const;
  const std::vector<DbCall> &log() const;
  std::vector<DbCall> log(DbSlot slot) const;
  void clearLog(); // also restarts the k-th call counting
  // Called with the slot number of each call of a slot the database does not serve.
  void onUnservedSlot(std::function<void(int slot)> handler);

  // --- handing to the component ----------------------------------------
  const ConfigDatabaseTable *table() const;
  uintptr_t context() const;

  // --- the two underneath -----------------------------------------------
  board::Board &board() { return board_; }
  board::Database &database() { return database_; }

private:
  board::Board board_;
  board::Database database_{board_};
};

} // namespace kit
