// The stand-in's configuration database: each operation calls the host's,
// logs the arguments and every out cell the host wrote, and returns the
// host's status.
#include "trace/handle_record.hpp"
#include "trace/log.hpp"

#include <cstring>

namespace trace {
namespace {

// The context the component passes back is the address of a HandleRecord, so this table works only
// when handed out together with that address. The cast cannot check it: the record has to stay at
// the same place for as long as the component may call through the table.
HandleRecord &RecordOf(std::uintptr_t context) {
  return *reinterpret_cast<HandleRecord *>(context);
}

// The pattern of every operation here: the host runs first, with the caller's pointers passed on
// unchanged, and the cells are logged afterwards, so the log holds what the host left in them and
// not what they held before. The status goes back untouched, whether it means success or failure.
int32_t GetNullItemId(std::uintptr_t context, uint32_t *id) {
  HandleRecord &r = RecordOf(context);
  // The host gets its own context from the record. The `context` argument is this side's record
  // and would mean nothing to the host.
  int32_t status = r.hostDatabase->GetNullItemId(r.hostDatabaseContext, id);
  Line("db", r.id, "GetNullItemId").cell("id", id).status("status", status);
  return status;
}

int32_t GetSettingsItem(std::uintptr_t context, uint32_t *id, uint8_t *present) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->GetSettingsItem(r.hostDatabaseContext, id, present);
  Line("db", r.id, "GetSettingsItem")
      .cell("id", id)
      .cell("present", present)
      .status("status", status);
  return status;
}

// Inputs are logged by value with number and text, out cells through their pointers with cell. The
// two kinds stay in the order of the parameters, with the status last.
int32_t FindItemByName(std::uintptr_t context, uint32_t kind, const char *name, uint32_t *id,
                       uint8_t *found) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->FindItemByName(r.hostDatabaseContext, kind, name, id, found);
  Line("db", r.id, "FindItemByName")
      .number("kind", kind)
      .text("name", name)
      .cell("id", id)
      .cell("found", found)
      .status("status", status);
  return status;
}

// The property found here has the 64-bit type that the Read operations take, and both log it under
// the key "property", so a look-up in the log can be followed to the reads made with it.
int32_t FindProperty(std::uintptr_t context, uint32_t item, const char *key, uint64_t *property,
                     uint8_t *found) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->FindProperty(r.hostDatabaseContext, item, key, property, found);
  Line("db", r.id, "FindProperty")
      .number("item", item)
      .text("key", key)
      .cell("property", property)
      .cell("found", found)
      .status("status", status);
  return status;
}

// The cell's address is the host's and differs from run to run: the log
// says only whether there is one.
int32_t GetItemDataSlot(std::uintptr_t context, uint32_t item, void ***cell, uint8_t *valid) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->GetItemDataSlot(r.hostDatabaseContext, item, cell, valid);
  // A named Line rather than one chained expression, because the entry for the cell depends on a
  // test halfway through.
  Line line("db", r.id, "GetItemDataSlot");
  line.number("item", item);
  // Two different absences are kept apart: a caller that passed no cell is logged as null, while a
  // cell in which the host left a null pointer is logged as a false flag. The test also has to
  // come before `*cell` is read.
  if (cell == nullptr)
    line.null("cell");
  else
    line.flag("cell", *cell != nullptr);
  line.cell("valid", valid).status("status", status);
  return status;
}

int32_t ReadStringValue(std::uintptr_t context, uint64_t property, uint64_t *length,
                        const char **text) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->ReadStringValue(r.hostDatabaseContext, property, length, text);
  Line line("db", r.id, "ReadStringValue");
  line.number("property", property).cell("length", length);
  // `text` is the caller's out cell and `*text` the host's string, so the cell is tested before it
  // is read through. The string is logged, not its address.
  if (text == nullptr)
    line.null("text");
  else
    line.text("text", *text);
  line.status("status", status);
  return status;
}

int32_t ReadFlagValue(std::uintptr_t context, uint64_t property, uint8_t *value) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->ReadFlagValue(r.hostDatabaseContext, property, value);
  Line("db", r.id, "ReadFlagValue")
      .number("property", property)
      .cell("value", value)
      .status("status", status);
  return status;
}

int32_t ReadNumberValue(std::uintptr_t context, uint64_t property, uint32_t *value) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->ReadNumberValue(r.hostDatabaseContext, property, value);
  Line("db", r.id, "ReadNumberValue")
      .number("property", property)
      .cell("value", value)
      .status("status", status);
  return status;
}

// Same signature as ReadFlagValue but a separate slot of the host's table. The operation name in
// the log is what tells the two apart.
int32_t ReadBoolValue(std::uintptr_t context, uint64_t property, uint8_t *value) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->ReadBoolValue(r.hostDatabaseContext, property, value);
  Line("db", r.id, "ReadBoolValue")
      .number("property", property)
      .cell("value", value)
      .status("status", status);
  return status;
}

int32_t FirstItemOfKind(std::uintptr_t context, uint32_t kind, uint32_t *first, uint32_t *count,
                        uint8_t *done) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->FirstItemOfKind(r.hostDatabaseContext, kind, first, count, done);
  Line("db", r.id, "FirstItemOfKind")
      .number("kind", kind)
      .cell("first", first)
      .cell("count", count)
      .cell("done", done)
      .status("status", status);
  return status;
}

// The walk's state is all in the arguments: the caller passes the kind again and the item it
// stands on, and nothing is remembered in the record between calls.
int32_t NextItemOfKind(std::uintptr_t context, uint32_t kind, uint32_t current, uint32_t *next,
                       uint8_t *done) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->NextItemOfKind(r.hostDatabaseContext, kind, current, next, done);
  Line("db", r.id, "NextItemOfKind")
      .number("kind", kind)
      .number("current", current)
      .cell("next", next)
      .cell("done", done)
      .status("status", status);
  return status;
}

// Starting a member walk reports through `error` where FirstItemOfKind reports through `done`; the
// step that follows, NextMemberItem, has both cells. Each is logged under its own name.
int32_t FirstMemberItem(std::uintptr_t context, uint32_t kind, uint32_t subpath, uint32_t *first,
                        uint32_t *count, uint8_t *error) {
  HandleRecord &r = RecordOf(context);
  int32_t status =
      r.hostDatabase->FirstMemberItem(r.hostDatabaseContext, kind, subpath, first, count, error);
  Line("db", r.id, "FirstMemberItem")
      .number("kind", kind)
      .number("subpath", subpath)
      .cell("first", first)
      .cell("count", count)
      .cell("error", error)
      .status("status", status);
  return status;
}

int32_t NextMemberItem(std::uintptr_t context, uint32_t current, uint32_t *next, uint8_t *done,
                       uint8_t *error) {
  HandleRecord &r = RecordOf(context);
  int32_t status =
      r.hostDatabase->NextMemberItem(r.hostDatabaseContext, current, next, done, error);
  Line("db", r.id, "NextMemberItem")
      .number("current", current)
      .cell("next", next)
      .cell("done", done)
      .cell("error", error)
      .status("status", status);
  return status;
}

// The parameter types are exactly those of FirstMemberItem, with a router in place of the subpath,
// so the compiler cannot tell the two functions apart when the table is filled.
int32_t FirstChildItem(std::uintptr_t context, uint32_t kind, uint32_t router, uint32_t *first,
                       uint32_t *count, uint8_t *error) {
  HandleRecord &r = RecordOf(context);
  int32_t status =
      r.hostDatabase->FirstChildItem(r.hostDatabaseContext, kind, router, first, count, error);
  Line("db", r.id, "FirstChildItem")
      .number("kind", kind)
      .number("router", router)
      .cell("first", first)
      .cell("count", count)
      .cell("error", error)
      .status("status", status);
  return status;
}

int32_t NextChildItem(std::uintptr_t context, uint32_t current, uint32_t *next, uint8_t *done,
                      uint8_t *error) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->NextChildItem(r.hostDatabaseContext, current, next, done, error);
  Line("db", r.id, "NextChildItem")
      .number("current", current)
      .cell("next", next)
      .cell("done", done)
      .cell("error", error)
      .status("status", status);
  return status;
}

int32_t ItemOfDeviceNumber(std::uintptr_t context, uint32_t deviceNumber, uint32_t *id,
                           uint8_t *error) {
  HandleRecord &r = RecordOf(context);
  int32_t status =
      r.hostDatabase->ItemOfDeviceNumber(r.hostDatabaseContext, deviceNumber, id, error);
  Line("db", r.id, "ItemOfDeviceNumber")
      .number("device_number", deviceNumber)
      .cell("id", id)
      .cell("error", error)
      .status("status", status);
  return status;
}

// The component hands one cell for c4, c7 and c8: each is read after the
// host has written them all.
int32_t GetDeviceSummary(std::uintptr_t context, uint32_t item, uint32_t *c1, uint32_t *c2,
                         uint32_t *c3, uint32_t *c4, uint32_t *c5, const char **family,
                         uint32_t *c7, uint32_t *c8) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->GetDeviceSummary(r.hostDatabaseContext, item, c1, c2, c3, c4, c5,
                                                    family, c7, c8);
  // With one cell behind c4, c7 and c8, the log shows the last value written three times: if the
  // host stores 3, then 5, then 7 through them, all three entries read 7.
  Line line("db", r.id, "GetDeviceSummary");
  line.number("item", item)
      .cell("c1", c1)
      .cell("c2", c2)
      .cell("c3", c3)
      .cell("c4", c4)
      .cell("c5", c5);
  if (family == nullptr)
    line.null("family");
  else
    line.text("family", *family);
  line.cell("c7", c7).cell("c8", c8).status("status", status);
  return status;
}

// The device entry as its bytes, so that a replay can serve the same
// record, and its named fields for a reader.
int32_t FetchDeviceRecord(std::uintptr_t context, uint32_t deviceIndex, const DeviceEntry **entry) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostDatabase->FetchDeviceRecord(r.hostDatabaseContext, deviceIndex, entry);
  Line line("db", r.id, "FetchDeviceRecord");
  line.number("device_index", deviceIndex);
  // Both a missing out cell and a null entry from the host are logged as a null entry; unlike in
  // GetItemDataSlot, the log does not tell them apart. The order of the tests matters, as `*entry`
  // may be read only once `entry` is known to be set.
  if (entry == nullptr || *entry == nullptr) {
    line.null("entry");
  } else {
    // A reference into the host's record, which is read in place and not changed; the caller
    // receives the host's own pointer.
    const DeviceEntry &e = **entry;
    // strnlen stops at the size of the field, so a family name that fills the array with no
    // terminating zero is logged whole without running into the next field. The hex dump covers
    // the full sizeof, padding included.
    line.open("entry", '{')
        .text("family", e.family, strnlen(e.family, sizeof e.family))
        .number("clock_field", e.clockField)
        .number("entry_word", e.entryWord)
        .number("default_word", e.defaultWord)
        .number("custom_word", e.customWord)
        .bytesHex("bytes", &e, sizeof e)
        .close('}');
  }
  line.status("status", status);
  return status;
}

// A slot the host leaves null stays null here, so the component sees the same operations missing
// as it would with the host's table. This is also why the wrappers call the host's function
// without testing it. All three arguments must deduce one Slot type, so a wrapper whose signature
// differs from its slot does not compile.
template <typename Slot> void Wrap(Slot &ours, Slot host, Slot wrapper) {
  ours = host ? wrapper : nullptr;
}

} // namespace

// Needs record.hostDatabase to be set already, as it is dereferenced at once. The host's table is
// not copied: the wrappers go through record.hostDatabase on every call, so that table must
// outlive the use of this one. The filled table lives inside the record and shares its lifetime.
void WrapDatabaseTable(HandleRecord &record) {
  const ConfigDatabaseTable &host = *record.hostDatabase;
  ConfigDatabaseTable &ours = record.database;
  // Clears whatever the table held, so that a slot without a Wrap line below reads as null, an
  // operation the host does not offer. A new operation therefore needs both its wrapper and its
  // line here.
  std::memset(&ours, 0, sizeof ours);
  Wrap(ours.GetNullItemId, host.GetNullItemId, &GetNullItemId);
  Wrap(ours.GetSettingsItem, host.GetSettingsItem, &GetSettingsItem);
  Wrap(ours.FindItemByName, host.FindItemByName, &FindItemByName);
  Wrap(ours.FindProperty, host.FindProperty, &FindProperty);
  Wrap(ours.GetItemDataSlot, host.GetItemDataSlot, &GetItemDataSlot);
  Wrap(ours.ReadStringValue, host.ReadStringValue, &ReadStringValue);
  Wrap(ours.ReadFlagValue, host.ReadFlagValue, &ReadFlagValue);
  Wrap(ours.ReadNumberValue, host.ReadNumberValue, &ReadNumberValue);
  Wrap(ours.FirstItemOfKind, host.FirstItemOfKind, &FirstItemOfKind);
  Wrap(ours.NextItemOfKind, host.NextItemOfKind, &NextItemOfKind);
  // The type check in Wrap does not catch a mix-up between the member and child pairs, or between
  // ReadFlagValue and ReadBoolValue, since their signatures match. The three names on each of
  // these lines have to agree by hand.
  Wrap(ours.FirstMemberItem, host.FirstMemberItem, &FirstMemberItem);
  Wrap(ours.NextMemberItem, host.NextMemberItem, &NextMemberItem);
  Wrap(ours.FirstChildItem, host.FirstChildItem, &FirstChildItem);
  Wrap(ours.NextChildItem, host.NextChildItem, &NextChildItem);
  Wrap(ours.ItemOfDeviceNumber, host.ItemOfDeviceNumber, &ItemOfDeviceNumber);
  Wrap(ours.GetDeviceSummary, host.GetDeviceSummary, &GetDeviceSummary);
  Wrap(ours.FetchDeviceRecord, host.FetchDeviceRecord, &FetchDeviceRecord);
  Wrap(ours.ReadBoolValue, host.ReadBoolValue, &ReadBoolValue);
}

} // namespace trace
