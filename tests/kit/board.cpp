// The test kit's board: forwards building to the board and everything the
// component sees to the database over it.
#include "board.hpp"

#include <utility>

namespace kit {

// The in-class initializer builds database_ from board_, so board_ has to stay declared first:
// members are constructed in declaration order and destroyed in reverse, which puts database_
// inside the lifetime of board_.
Board::Board() = default;
Board::~Board() = default;

std::uint32_t Board::settings(Props props) { return board_.settings(std::move(props)); }

std::uint32_t Board::family(std::string name, Props props) {
  return board_.family(std::move(name), std::move(props));
}

std::uint32_t Board::device(std::string name, std::string familyKeyword, Props props) {
  return board_.device(std::move(name), std::move(familyKeyword), std::move(props));
}

// The router and the members are given as item ids, as device() returns them, not as the indexes
// from deviceIndex().
std::uint32_t Board::subpath(std::string name, std::uint32_t router,
                             std::vector<std::uint32_t> devices, Props props) {
  return board_.subpath(std::move(name), router, std::move(devices), std::move(props));
}

void Board::setProperty(std::uint32_t item, std::string key, Value value) {
  board_.setProperty(item, std::move(key), std::move(value));
}

void Board::removeProperty(std::uint32_t item, const std::string &key) {
  board_.removeProperty(item, key);
}

DeviceEntry &Board::entry(std::uint32_t deviceId) { return board_.entry(deviceId); }
std::uint32_t Board::deviceIndex(std::uint32_t deviceId) const {
  return board_.deviceIndex(deviceId);
}
// Unlike entry(), this asks the database rather than the builder.
void **Board::cell(std::uint32_t itemId) { return database_.cell(itemId); }

void Board::setNullItemId(std::uint32_t id) { database_.setNullItemId(id); }
void Board::setSettingsId(std::uint32_t id) { database_.setSettingsId(id); }
void Board::setCellValid(std::uint32_t item, bool valid) { database_.setCellValid(item, valid); }
void Board::setNullCellAddress(std::uint32_t item) { database_.setNullCellAddress(item); }
void Board::setFetchNullEntry(bool on) { database_.setFetchNullEntry(on); }
void Board::overrideCount(DbSlot slot, std::uint32_t count) {
  database_.overrideCount(slot, count);
}
void Board::endlessItems(bool on) { database_.endlessItems(on); }
// With k = 2 the first call of the slot is unaffected and the second returns the status; counting
// starts over at clearLog().
void Board::failCall(DbSlot slot, int k, std::int32_t status) {
  database_.failCall(slot, k, status);
}
void Board::silentCall(DbSlot slot, int k) { database_.silentCall(slot, k); }
void Board::errorByte(DbSlot slot, int k, std::uint8_t error) {
  database_.errorByte(slot, k, error);
}

void Board::record(bool on) { database_.record(on); }
int Board::calls(DbSlot slot) const { return database_.calls(slot); }
int Board::totalCalls() const { return database_.totalCalls(); }
// This overload hands out a reference, so a test that needs the entries after clearLog() must copy
// them first; the overload taking a slot returns a vector of its own.
const std::vector<DbCall> &Board::log() const { return database_.log(); }
std::vector<DbCall> Board::log(DbSlot slot) const { return database_.log(slot); }
void Board::clearLog() { database_.clearLog(); }
void Board::onUnservedSlot(std::function<void(int slot)> handler) {
  database_.onUnservedSlot(std::move(handler));
}

// Host::params() passes this table together with context(); both come from the same database_, so
// keep the pair from one Board, and keep that Board alive while a handle uses them.
const ConfigDatabaseTable *Board::table() const { return database_.table(); }
uintptr_t Board::context() const { return database_.context(); }

} // namespace kit
