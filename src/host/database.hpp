// The configuration database as the component calls it: a table of host
// operations and the context passed first in every call. A slot the host
// left null answers -122 instead of being called. The table itself is
// never null here: handle creation refuses a null table, and every parse
// that takes one checks it before it builds a Database.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

inline constexpr std::uint32_t kNoItem = 0xFFFFFFFFu;
inline constexpr std::uint32_t kKindFamily = RCX_ITEM_FAMILY;
inline constexpr std::uint32_t kKindDevice = RCX_ITEM_DEVICE;
inline constexpr std::uint32_t kKindSubpath = RCX_ITEM_SUBPATH;

// Every method forwards to one table slot and returns the host's status unchanged. The class owns
// nothing and has no destructor, so context and table must outlive it, and a copy works on the
// same host data.
class Database {
public:
  Database(uintptr_t context, const ConfigDatabaseTable *table) : ctx_(context), t_(table) {}

  // The slot is a pointer to a member of the table, so one template serves operations of different
  // signatures. When the slot is null the function returns before the host runs, so the output
  // cells keep whatever the caller had in them; the status has to be checked before any output is
  // read.
  template <typename Slot, typename... Args> std::int32_t call(Slot slot, Args... args) const {
    const auto operation = t_->*slot;
    if (operation == nullptr) return RCX_E_ARGUMENT;
    return operation(ctx_, args...);
  }

  std::int32_t GetNullItemId(std::uint32_t *id) const {
    return call(&ConfigDatabaseTable::GetNullItemId, id);
  }
  std::int32_t GetSettingsItem(std::uint32_t *id, std::uint8_t *present) const {
    return call(&ConfigDatabaseTable::GetSettingsItem, id, present);
  }
  // The status and `found` are separate answers: the status tells how the call went, `found`
  // whether the name matched an item. `id` has a meaning only when both agree.
  std::int32_t FindItemByName(std::uint32_t kind, const char *name, std::uint32_t *id,
                              std::uint8_t *found) const {
    return call(&ConfigDatabaseTable::FindItemByName, kind, name, id, found);
  }
  // The 64-bit `property` obtained here is what the Read...Value methods take in place of an item
  // and key.
  std::int32_t FindProperty(std::uint32_t item, const char *key, std::uint64_t *property,
                            std::uint8_t *found) const {
    return call(&ConfigDatabaseTable::FindProperty, item, key, property, found);
  }
  // The output is the address of a pointer-sized cell and not the pointer stored in it, so a
  // caller can both read and replace what the cell holds.
  std::int32_t GetItemDataSlot(std::uint32_t item, void ***cell, std::uint8_t *valid) const {
    return call(&ConfigDatabaseTable::GetItemDataSlot, item, cell, valid);
  }
  // No buffer is passed: the host answers with a pointer to the text and its length, and nothing
  // is copied here.
  std::int32_t ReadStringValue(std::uint64_t property, std::uint64_t *length,
                               const char **text) const {
    return call(&ConfigDatabaseTable::ReadStringValue, property, length, text);
  }
  std::int32_t ReadFlagValue(std::uint64_t property, std::uint8_t *value) const {
    return call(&ConfigDatabaseTable::ReadFlagValue, property, value);
  }
  std::int32_t ReadNumberValue(std::uint64_t property, std::uint32_t *value) const {
    return call(&ConfigDatabaseTable::ReadNumberValue, property, value);
  }
  std::int32_t ReadBoolValue(std::uint64_t property, std::uint8_t *value) const {
    return call(&ConfigDatabaseTable::ReadBoolValue, property, value);
  }
  // Starts a walk over the items of one kind; NextItemOfKind continues it from the id last
  // returned and needs the same `kind` again.
  std::int32_t FirstItemOfKind(std::uint32_t kind, std::uint32_t *first, std::uint32_t *count,
                               std::uint8_t *done) const {
    return call(&ConfigDatabaseTable::FirstItemOfKind, kind, first, count, done);
  }
  std::int32_t NextItemOfKind(std::uint32_t kind, std::uint32_t current, std::uint32_t *next,
                              std::uint8_t *done) const {
    return call(&ConfigDatabaseTable::NextItemOfKind, kind, current, next, done);
  }
  // Kind and subpath are given only at this first step; NextMemberItem continues from the current
  // id alone. Both report through an `error` flag as well as the status, so the two must be
  // checked.
  std::int32_t FirstMemberItem(std::uint32_t kind, std::uint32_t subpath, std::uint32_t *first,
                               std::uint32_t *count, std::uint8_t *error) const {
    return call(&ConfigDatabaseTable::FirstMemberItem, kind, subpath, first, count, error);
  }
  std::int32_t NextMemberItem(std::uint32_t current, std::uint32_t *next, std::uint8_t *done,
                              std::uint8_t *error) const {
    return call(&ConfigDatabaseTable::NextMemberItem, current, next, done, error);
  }
  // Same pattern as the member walk, but below a router: the first call reports a count, and
  // `done` comes only from NextChildItem.
  std::int32_t FirstChildItem(std::uint32_t kind, std::uint32_t router, std::uint32_t *first,
                              std::uint32_t *count, std::uint8_t *error) const {
    return call(&ConfigDatabaseTable::FirstChildItem, kind, router, first, count, error);
  }
  std::int32_t NextChildItem(std::uint32_t current, std::uint32_t *next, std::uint8_t *done,
                             std::uint8_t *error) const {
    return call(&ConfigDatabaseTable::NextChildItem, current, next, done, error);
  }
  std::int32_t ItemOfDeviceNumber(std::uint32_t deviceNumber, std::uint32_t *id,
                                  std::uint8_t *error) const {
    return call(&ConfigDatabaseTable::ItemOfDeviceNumber, deviceNumber, id, error);
  }
  // Passes one and the same cell for the 4th, 7th and 8th outputs, the 3rd
  // preset to 9; only the family text is of use to the component.
  std::int32_t GetDeviceSummaryFamily(std::uint32_t item, const char **family) const {
    // These cells only receive outputs nobody reads and vanish on return. `family` is cleared
    // before the call, so a null slot leaves the caller with a null text instead of a stale
    // pointer; `family` itself must not be null.
    std::uint32_t c1 = 0, c2 = 0, c3 = 9, shared = 0, c5 = 0;
    *family = nullptr;
    return call(&ConfigDatabaseTable::GetDeviceSummary, item, &c1, &c2, &c3, &shared, &c5, family,
                &shared, &shared);
  }
  std::int32_t FetchDeviceRecord(std::uint32_t deviceIndex, const DeviceEntry **entry) const {
    return call(&ConfigDatabaseTable::FetchDeviceRecord, deviceIndex, entry);
  }

private:
  // Kept as an integer and handed back to the host as it came; it is not dereferenced here.
  uintptr_t ctx_;
  const ConfigDatabaseTable *t_;
};

} // namespace pyrtessel
