// Device and subpath records: the settings of one item, parsed while a
// handle is created. Every key is looked up and then read, whether or not
// it is set: for a key that is not set the database answers an empty text
// or 0, which the record keeps beside a found byte of 0.
#include "config/item_records.hpp"

#include "config/text.hpp"
#include "host/database.hpp"

#include <cstring>

namespace pyrtessel {
namespace {

// SUBPATH.TYPE keywords at their positions; the empty entries at both
// ends never match, so a stored type is 1 to 7, or 0 for no key.
constexpr const char *kSubpathTypeKeywords[] = {"",       "both",  "dr_only", "ir_only", "virtual",
                                                "legacy", "debug", "test",    "",        nullptr};

class ItemReader {
public:
  ItemReader(const Database &db, std::uint32_t item) : db_(db), item_(item) {}

  std::int32_t find(const char *key, std::uint64_t *property, std::uint8_t *found) const {
    std::uint8_t answer = 0;
    *property = 0;
    const std::int32_t status = db_.FindProperty(item_, key, property, &answer);
    *found = answer != 0 ? 1 : 0;
    return status;
  }

  std::int32_t text(const char *key, TextField *field) const {
    return findThenRead(key, &field->found, [&](std::uint64_t property) {
      std::uint64_t length = 0;
      const char *text = nullptr;
      const std::int32_t status = db_.ReadStringValue(property, &length, &text);
      field->text = text;
      field->length = length;
      return status;
    });
  }

  std::int32_t number(const char *key, std::uint32_t *value, std::uint8_t *found) const {
    return findThenRead(key, found, [&](std::uint64_t property) {
      std::uint32_t answer = 0;
      const std::int32_t status = db_.ReadNumberValue(property, &answer);
      *value = answer;
      return status;
    });
  }

  std::int32_t flag(const char *key, std::uint8_t *value, std::uint8_t *found) const {
    return findThenRead(key, found, [&](std::uint64_t property) {
      std::uint8_t answer = 0;
      const std::int32_t status = db_.ReadBoolValue(property, &answer);
      *value = answer != 0 ? 1 : 0;
      return status;
    });
  }

  // SUBPATH.TYPE: the text's read status does not count; a text that
  // could not be read is empty and matches no keyword.
  std::int32_t subpathType(const char *key, std::uint32_t *position, std::uint8_t *found) const {
    return findThenRead(key, found, [&](std::uint64_t property) -> std::int32_t {
      std::uint64_t length = 0;
      const char *text = nullptr;
      if (db_.ReadStringValue(property, &length, &text) != RCX_OK) {
        text = nullptr;
        length = 0;
      }
      if (*found == 0) {
        *position = kTypeUnset;
        return RCX_OK;
      }
      std::uint32_t matched = kTypeUnset;
      if (MatchReportedKeyword(text, length, kSubpathTypeKeywords, &matched) == nullptr) {
        return RCX_E_SUBPATH_TYPE;
      }
      *position = matched;
      return RCX_OK;
    });
  }

private:
  // Looks `key` up, then has `readValue` read the value the database
  // holds for it, set or not.
  template <typename ReadValue>
  std::int32_t findThenRead(const char *key, std::uint8_t *found, ReadValue readValue) const {
    std::uint64_t property = 0;
    const std::int32_t status = find(key, &property, found);
    if (status != RCX_OK) return status;
    return readValue(property);
  }

  const Database &db_;
  std::uint32_t item_;
};

// Accepts the item id unless it is the database's null item id.
std::int32_t AcceptItem(const Database &db, std::uint32_t itemId, std::uint8_t *valid) {
  *valid = 0;
  std::uint32_t nullId = kNoItem;
  const std::int32_t status = db.GetNullItemId(&nullId);
  if (status != RCX_OK) return status;
  if (itemId == nullId) return RCX_E_ARGUMENT;
  *valid = 1;
  return RCX_OK;
}

std::int32_t ReadDeviceKeys(const ItemReader &item, DeviceRecord *r) {
  std::int32_t status = item.text("DEVICE.NAME", &r->name);
  if (status == RCX_OK) status = item.text("DEVICE.FAMILY", &r->family);
  if (status == RCX_OK) status = item.text("DEVICE.PARENT", &r->parent);
  if (status == RCX_OK) status = item.text("DEVICE.PARTNER", &r->partner);
  if (status == RCX_OK) status = item.number("DEVICE.DRBITS", &r->drBits, &r->drBitsFound);
  if (status == RCX_OK) status = item.number("DEVICE.IRBITS", &r->irBits, &r->irBitsFound);
  if (status == RCX_OK) status = item.number("DEVICE.SUBPATHS", &r->subpaths, &r->subpathsFound);
  if (status == RCX_OK) status = item.number("DEVICE.ADDRESS", &r->address, &r->addressFound);
  if (status == RCX_OK) status = item.number("DEVICE.IDENTIFY", &r->identify, &r->identifyFound);
  return status;
}

std::int32_t ReadSubpathKeys(const ItemReader &item, SubpathRecord *r) {
  std::int32_t status = item.text("SUBPATH.NAME", &r->name);
  if (status == RCX_OK) status = item.text("SUBPATH.PARENT", &r->parent);
  if (status == RCX_OK) status = item.number("SUBPATH.DEVICES", &r->devices, &r->devicesFound);
  if (status == RCX_OK) status = item.subpathType("SUBPATH.TYPE", &r->typePosition, &r->typeFound);
  if (status == RCX_OK) status = item.number("SUBPATH.ADDRESS", &r->address, &r->addressFound);
  if (status == RCX_OK) status = item.flag("SUBPATH.DEFAULT", &r->defaultValue, &r->defaultFound);
  if (status == RCX_OK) status = item.flag("SUBPATH.CUSTOM", &r->custom, &r->customFound);
  if (status == RCX_OK) status = item.flag("SUBPATH.FORCE", &r->force, &r->forceFound);
  if (status == RCX_OK) {
    status = item.flag("SUBPATH.CANCELRESET", &r->cancelReset, &r->cancelResetFound);
  }
  if (status != RCX_OK) return status;
  if (r->cancelReset != 0) {
    // A cancelled reset always goes with a forced port.
    r->force = 1;
    r->forceFound = 1;
  }
  return item.flag("SUBPATH.PSEUDO", &r->pseudo, &r->pseudoFound);
}

// Accepts the item, then reads its keys into `record` with `readKeys`.
template <typename Record>
std::int32_t ParseRecord(uintptr_t context, const ConfigDatabaseTable *table, std::uint32_t itemId,
                         Record *record, std::int32_t (*readKeys)(const ItemReader &, Record *)) {
  if (context == 0 || table == nullptr || record == nullptr) return RCX_E_ARGUMENT;
  const Database db(context, table);
  const std::int32_t status = AcceptItem(db, itemId, &record->valid);
  if (status != RCX_OK) return status;
  return readKeys(ItemReader(db, itemId), record);
}

} // namespace

void InitDeviceRecord(DeviceRecord *record) {
  if (record != nullptr) std::memset(record, 0, sizeof *record);
}

std::int32_t ParseDeviceRecord(uintptr_t context, const ConfigDatabaseTable *table,
                               std::uint32_t itemId, DeviceRecord *record) {
  return ParseRecord(context, table, itemId, record, ReadDeviceKeys);
}

namespace {

// The type and address a route operation uses, from what was found.
void SettleRoutedSettings(SubpathRecord *record) {
  record->routedType = record->typeFound != 0 ? record->typePosition : kTypeLegacy;
  record->routedAddress = record->addressFound != 0 ? record->address : 0;
}

} // namespace

void InitSubpathRecord(SubpathRecord *record) {
  if (record != nullptr) std::memset(record, 0, sizeof *record);
}

// The routed settings follow what was read, even when the parse stops
// early, as the found flags do: every record a handle attaches is parsed.
std::int32_t ParseSubpathRecord(uintptr_t context, const ConfigDatabaseTable *table,
                                std::uint32_t itemId, SubpathRecord *record) {
  const std::int32_t status = ParseRecord(context, table, itemId, record, ReadSubpathKeys);
  if (record != nullptr) SettleRoutedSettings(record);
  return status;
}

} // namespace pyrtessel
