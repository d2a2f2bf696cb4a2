// What the component's benchmarks and instruction counts run against: an
// array-backed configuration database that answers every call in constant
// time, a scan service that does nothing but answer (and, for data scans
// with a capture, fill the capture with a read-back every driver accepts),
// a recorder of scan-service calls and a replay of recorded calls.
//
// Everything here lives in namespace pyrbench, and nothing here calls the C
// library on the measured paths: the instruction-count script tells the
// component's own cost from the host's by that name alone.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pyrbench {

// Item ids are places in the database's item array. This id and the next hold only because the
// constructor adds the null item first and the settings item second.
inline constexpr std::uint32_t kNullItem = 0;
inline constexpr std::uint32_t kSettingsItem = 1;
inline constexpr std::uint32_t kKindSettings = 1;
inline constexpr std::uint32_t kKindFamily = RCX_ITEM_FAMILY;
inline constexpr std::uint32_t kKindDevice = RCX_ITEM_DEVICE;
inline constexpr std::uint32_t kKindSubpath = RCX_ITEM_SUBPATH;
// Ends a sibling list. It can't be 0, which is the id of the null item.
inline constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
// Subpath addresses wrap at this count: subpath 17 gets address 1.
inline constexpr std::uint32_t kPortsPerBlock = 16;

// The read-back of every data scan with a capture: port status bits 0 and
// 1 and every ready bit set, the force bit (bit 3) clear, so that each
// status test passes and every wait ends at its first try.
inline constexpr std::uint32_t kReadBack = 0xFFFFFFF7u;

// Byte-wise text equality without the C library.
inline bool SameText(const char *a, const char *b) {
  // Both texts must be non-null and terminated. The mismatch test comes first, so a shorter text
  // ends the walk at its own terminator: "ab" against "a" stops at index 1 and nothing beyond is
  // read.
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == '\0') return true;
  }
}

// The three value fields are independent and none is derived from another: each read call returns
// its own field. A setting that may be read both as text and as a number has to be given both, as
// "18" and 0x12 are.
struct Property {
  std::string key;
  std::string text;
  std::uint32_t number = 0;
  std::uint8_t flag = 0;
};

struct Item {
  std::uint32_t kind = 0;
  std::string name;
  std::vector<Property> properties;
  // Lets NextItemOfKind step to the successor directly instead of searching the kind's list for
  // the current item.
  std::uint32_t positionInKind = 0;
  // One link serves two kinds of list. That works because devices are linked only as members and
  // subpaths only as children, so no item is ever in both.
  std::uint32_t nextSibling = kNoId;   // next member of its subpath, or next child of its router
  std::vector<std::uint32_t> members;  // subpath: its devices
  std::vector<std::uint32_t> children; // router device: its subpaths
  // Storage lent out by GetItemDataSlot; the database itself never reads it.
  void *cell = nullptr;
};

// What a board is made of, besides its router.
struct BoardShape {
  std::string family = "linkmux_p";  // the router's family keyword
  std::uint32_t items = 64;          // devices plus subpaths, the router included
  // Limited by the subpaths the board has, half its items: with 4 items the default of 16 routes
  // only two.
  std::uint32_t routedSubpaths = 16; // subpaths behind the router
  std::string subpathType = "legacy";
  bool accounting = false;     // ROUTER.DOT7_SUPPORT: adaptive walks on connect
  bool registerSupport = true; // ROUTER.RGST_SUPPORT: the linkmux_p open and close scan
  // Devices run out before subpaths at the defaults: 64 items give 32 devices, and with the router
  // set aside the other 31 fill subpaths 0 to 30, leaving subpath 31 empty.
  std::uint32_t devicesPerSubpath = 1;
  std::uint32_t port = 1; // ORBEX.ECOM_PORT: handles of different ports share nothing
};

// The constructor builds the whole board and fills the table with static callbacks; afterwards
// only the items' cells can change. Each callback gets the object back from the context value, so
// the object has to stay at its address while a handle uses it. Callbacks return 0 in every case
// and report a missing item or the end of a list through their output arguments.
class ArrayDatabase {
public:
  explicit ArrayDatabase(const BoardShape &shape);

  const ConfigDatabaseTable *table() const { return &table_; }
  // Of() turns this value back into a non-const reference, and GetItemDataSlot hands out writable
  // cells through it, so the database object itself must not be declared const.
  uintptr_t context() const { return reinterpret_cast<uintptr_t>(this); }
  // The subpaths behind the router, in their order.
  const std::vector<std::uint32_t> &routedSubpaths() const { return items_[router_].children; }

private:
  static ArrayDatabase &Of(uintptr_t ctx) { return *reinterpret_cast<ArrayDatabase *>(ctx); }
  std::uint32_t add(std::uint32_t kind, std::string name);
  void set(std::uint32_t item, const std::string &key, const std::string &text,
           std::uint32_t number = 0, std::uint8_t flag = 0);

  static std::int32_t GetNullItemId(uintptr_t, std::uint32_t *id);
  static std::int32_t GetSettingsItem(uintptr_t, std::uint32_t *id, std::uint8_t *present);
  static std::int32_t FindItemByName(uintptr_t ctx, std::uint32_t kind, const char *name,
                                     std::uint32_t *id, std::uint8_t *found);
  static std::int32_t FindProperty(uintptr_t ctx, std::uint32_t item, const char *key,
                                   std::uint64_t *property, std::uint8_t *found);
  static std::int32_t GetItemDataSlot(uintptr_t ctx, std::uint32_t item, void ***cell,
                                      std::uint8_t *valid);
  static std::int32_t ReadStringValue(uintptr_t ctx, std::uint64_t property, std::uint64_t *length,
                                      const char **text);
  static std::int32_t ReadFlagValue(uintptr_t ctx, std::uint64_t property, std::uint8_t *value);
  static std::int32_t ReadNumberValue(uintptr_t ctx, std::uint64_t property, std::uint32_t *value);
  static std::int32_t ReadBoolValue(uintptr_t ctx, std::uint64_t property, std::uint8_t *value);
  static std::int32_t FirstItemOfKind(uintptr_t ctx, std::uint32_t kind, std::uint32_t *first,
                                      std::uint32_t *count, std::uint8_t *done);
  static std::int32_t NextItemOfKind(uintptr_t ctx, std::uint32_t kind, std::uint32_t current,
                                     std::uint32_t *next, std::uint8_t *done);
  static std::int32_t FirstMemberItem(uintptr_t ctx, std::uint32_t kind, std::uint32_t subpath,
                                      std::uint32_t *first, std::uint32_t *count,
                                      std::uint8_t *error);
  static std::int32_t NextMemberItem(uintptr_t ctx, std::uint32_t current, std::uint32_t *next,
                                     std::uint8_t *done, std::uint8_t *error);
  static std::int32_t FirstChildItem(uintptr_t ctx, std::uint32_t kind, std::uint32_t router,
                                     std::uint32_t *first, std::uint32_t *count,
                                     std::uint8_t *error);
  static std::int32_t NextChildItem(uintptr_t ctx, std::uint32_t current, std::uint32_t *next,
                                    std::uint8_t *done, std::uint8_t *error);
  static std::int32_t ItemOfDeviceNumber(uintptr_t ctx, std::uint32_t number, std::uint32_t *id,
                                         std::uint8_t *error);
  static std::int32_t GetDeviceSummary(uintptr_t ctx, std::uint32_t item, std::uint32_t *,
                                       std::uint32_t *, std::uint32_t *, std::uint32_t *,
                                       std::uint32_t *, const char **family, std::uint32_t *,
                                       std::uint32_t *);
  static std::int32_t FetchDeviceRecord(uintptr_t ctx, std::uint32_t index,
                                        const DeviceEntry **entry);

  const Property *property(std::uint64_t handle) const;

  ConfigDatabaseTable table_{};
  std::vector<Item> items_;
  // Indexed directly by kind, so every kind passed to add() must be at most kKindSubpath. Slot 0
  // holds just the null item.
  std::vector<std::uint32_t> byKind_[kKindSubpath + 1];
  // Runs parallel to the device list in byKind_: the same index names the same device in both.
  std::vector<DeviceEntry> entries_; // by device index
  // The router's item id, not its device index: it is device 0, but its id is 3, after the null,
  // settings and family items.
  std::uint32_t router_ = 0;
};

// One recorded scan-service call: which operation and what it was given.
struct ScanCall {
  enum class Op : std::uint8_t { SelectPath, IdleDelay, MoveState, Fill, Out, InOut, Control };
  Op op;
  // Copied by value, so the record stays usable after the caller's request is gone.
  ScanRequest request;
  std::uint32_t bits;
  // Only the first output word is kept; the bits past 32 of a longer scan aren't recorded.
  std::uint32_t bitsOut;
  std::uint64_t argument; // path value, delay or control code
};

// The scan service: answers 0 to every call. With `recording` set it
// appends each call to `calls`.
struct NullScanService {
  NullScanService();
  const ScanServiceTable *table() const { return &table_; }
  // Callbacks reach the service through this address, so it must not move while a handle or a
  // replay uses it.
  void *context() { return this; }

  ScanServiceTable table_{};
  // Keep this off while replaying straight from `calls`: every replayed call would be appended to
  // the vector being read, and a reallocation would leave the replay with a dangling pointer.
  bool recording = false;
  std::vector<ScanCall> calls;
  // Counts every call, whether recorded or not, and is reset only by its users.
  std::uint64_t count = 0;
};

// The least code that issues recorded calls: each request is built on the
// stack from the array entry and handed to the same service.
std::int32_t Replay(NullScanService &service, const ScanCall *calls, std::size_t count);

// A created handle over a board, with the component's operation table.
class ComponentRun {
public:
  explicit ComponentRun(const BoardShape &shape);
  ~ComponentRun();
  // A copy would delete the same handle a second time, and the copied handle would still refer to
  // the database and service of the original.
  ComponentRun(const ComponentRun &) = delete;
  ComponentRun &operator=(const ComponentRun &) = delete;

  ArrayDatabase database;
  NullScanService service;
  RouteControlInterface *operations = nullptr;
  RouteControlHandle *handle = nullptr;
  // Starts as an error and then takes the status of RCX_CreateHandle. Check that it is 0 before
  // using the handle.
  std::int32_t created = RCX_E_ARGUMENT;

  CreateHandleParams params() {
    return {0, 1, service.table(), service.context(), database.table(), database.context()};
  }
};

// ----------------------------------------------------------------------------
// The database.

inline std::uint32_t ArrayDatabase::add(std::uint32_t kind, std::string name) {
  // The id is the array size before the push, and positionInKind is likewise the kind's list size
  // before its own push. Taking either one afterwards would be off by one.
  const auto id = static_cast<std::uint32_t>(items_.size());
  Item item;
  item.kind = kind;
  item.name = std::move(name);
  item.positionInKind = static_cast<std::uint32_t>(byKind_[kind].size());
  items_.push_back(std::move(item));
  byKind_[kind].push_back(id);
  return id;
}

inline void ArrayDatabase::set(std::uint32_t item, const std::string &key, const std::string &text,
                               std::uint32_t number, std::uint8_t flag) {
  // Appends without looking for an existing key. FindProperty returns the first match, so setting
  // a key a second time would have no effect on lookups.
  items_[item].properties.push_back({key, text, number, flag});
}

inline ArrayDatabase::ArrayDatabase(const BoardShape &shape) {
  // Three more than the board's items, for the null, settings and family items, so the array is
  // never reallocated while the board is built.
  items_.reserve(shape.items + 3);
  add(0, "");                     // the null item, id 0
  add(kKindSettings, "settings"); // id 1
  // The one family item. Its adaptive flag is 0, as is each device's below, so a lookup for an
  // adaptive device finds none.
  const std::uint32_t family = add(kKindFamily, "cpu");
  set(family, "FAMILY.ADAPTIVE", "", 0, 0);
  set(kSettingsItem, "ORBEX.ECOM_DRVR", "abc");
  set(kSettingsItem, "ORBEX.ECOM_PORT", std::to_string(shape.port), shape.port);
  set(kSettingsItem, "ROUTER.IDLE_DELAY", "10", 10);
  // Stored as a flag with number 0, so it reads as set through ReadFlagValue or ReadBoolValue and
  // as 0 through ReadNumberValue.
  if (shape.accounting) set(kSettingsItem, "ROUTER.DOT7_SUPPORT", "1", 0, 1);
  if (shape.registerSupport) {
    set(kSettingsItem, "ROUTER.RGST_SUPPORT", "1", 0, 1);
    set(kSettingsItem, "ROUTER.RGST_SYS_OPN", "18", 0x12);
    set(kSettingsItem, "ROUTER.RGST_PIN_OPN", "1", 1);
  }

  // Half the items are devices, half subpaths; the router is device 0,
  // the others sit devicesPerSubpath to a subpath in order.
  const std::uint32_t subpaths = shape.items / 2;
  // An odd item goes to the devices: 5 items make 2 subpaths and 3 devices.
  const std::uint32_t devices = shape.items - subpaths;
  // Devices come before subpaths because the subpath loop looks its members up in the finished
  // device list.
  for (std::uint32_t d = 0; d < devices; ++d) {
    const std::uint32_t id = add(kKindDevice, "device" + std::to_string(d));
    set(id, "DEVICE.NAME", items_[id].name);
    set(id, "DEVICE.FAMILY", "cpu");
    set(id, "DEVICE.ADAPTIVE", "", 0, 0);
    DeviceEntry entry{};
    // Only this record carries the router's family keyword; its DEVICE.FAMILY property and its
    // summary say "cpu" like any other device's. The conditional yields a temporary string, which
    // the const reference keeps alive to the end of the loop body.
    const std::string &keyword = d == 0 ? shape.family : std::string("cpu");
    // Stops one byte short of the array, so the zeroed entry keeps its terminator and a longer
    // keyword is cut off.
    for (std::size_t i = 0; i < keyword.size() && i + 1 < sizeof entry.family; ++i)
      entry.family[i] = keyword[i];
    entries_.push_back(entry);
  }
  // Needs at least one device, so a shape must have at least one item.
  router_ = byKind_[kKindDevice][0];
  for (std::uint32_t s = 0; s < subpaths; ++s) {
    const std::uint32_t id = add(kKindSubpath, "subpath" + std::to_string(s));
    set(id, "SUBPATH.NAME", items_[id].name);
    set(id, "SUBPATH.TYPE", shape.subpathType);
    set(id, "SUBPATH.ADDRESS", std::to_string(s % kPortsPerBlock), s % kPortsPerBlock);
    for (std::uint32_t m = 0; m < shape.devicesPerSubpath; ++m) {
      // The leading 1 skips the router. With three devices per subpath, subpath 2 gets 1 + 2 * 3 +
      // m, that is devices 7, 8 and 9. Once the devices run out, this subpath is left short and
      // the later ones empty.
      const std::uint32_t d = 1 + s * shape.devicesPerSubpath + m;
      if (d >= devices) break;
      const std::uint32_t device = byKind_[kKindDevice][d];
      std::vector<std::uint32_t> &members = items_[id].members;
      // Links the previous member to this one before the append. The last member keeps kNoId,
      // which is how NextMemberItem sees the end.
      if (!members.empty()) items_[members.back()].nextSibling = device;
      members.push_back(device);
    }
    // The first routedSubpaths subpaths become the router's children. The others still exist as
    // items, with their members, but no router leads to them.
    if (s < shape.routedSubpaths) {
      std::vector<std::uint32_t> &children = items_[router_].children;
      if (!children.empty()) items_[children.back()].nextSibling = id;
      children.push_back(id);
    }
  }

  // Static members convert to the plain function pointers that the table needs. Entries not
  // assigned here stay null from the table's initializer.
  table_.GetNullItemId = GetNullItemId;
  table_.GetSettingsItem = GetSettingsItem;
  table_.FindItemByName = FindItemByName;
  table_.FindProperty = FindProperty;
  table_.GetItemDataSlot = GetItemDataSlot;
  table_.ReadStringValue = ReadStringValue;
  table_.ReadFlagValue = ReadFlagValue;
  table_.ReadNumberValue = ReadNumberValue;
  table_.ReadBoolValue = ReadBoolValue;
  table_.FirstItemOfKind = FirstItemOfKind;
  table_.NextItemOfKind = NextItemOfKind;
  table_.FirstMemberItem = FirstMemberItem;
  table_.NextMemberItem = NextMemberItem;
  table_.FirstChildItem = FirstChildItem;
  table_.NextChildItem = NextChildItem;
  table_.ItemOfDeviceNumber = ItemOfDeviceNumber;
  table_.GetDeviceSummary = GetDeviceSummary;
  table_.FetchDeviceRecord = FetchDeviceRecord;
}

// A property handle: the item id above bit 8, the property's place plus
// one below it; 0 is no property.
inline constexpr unsigned kPropertyShift = 8;
// Eight bits hold places 1 to 255, so an item can have at most 255 properties. The second property
// of item 5 has the handle (5 << 8) | 2 = 0x502.
inline constexpr std::uint64_t kPropertyPlaceMask = (1u << kPropertyShift) - 1;

inline const Property *ArrayDatabase::property(std::uint64_t handle) const {
  const std::uint64_t item = handle >> kPropertyShift;
  const std::uint64_t place = handle & kPropertyPlaceMask;
  // The item is range-checked but the place is checked only against 0, so a nonzero handle has to
  // come from FindProperty. The result points into the item's own array and is valid as long as
  // the database is.
  if (place == 0 || item >= items_.size()) return nullptr;
  return &items_[item].properties[place - 1];
}

inline std::int32_t ArrayDatabase::GetNullItemId(uintptr_t, std::uint32_t *id) {
  *id = kNullItem;
  return 0;
}
inline std::int32_t ArrayDatabase::GetSettingsItem(uintptr_t, std::uint32_t *id,
                                                   std::uint8_t *present) {
  *id = kSettingsItem;
  *present = 1;
  return 0;
}
inline std::int32_t ArrayDatabase::FindItemByName(uintptr_t ctx, std::uint32_t kind,
                                                  const char *name, std::uint32_t *id,
                                                  std::uint8_t *found) {
  *found = 0;
  // Only families can be found by name. For any other kind `found` stays 0 and `id` is left as the
  // caller had it.
  if (name == nullptr || kind > kKindSubpath) return 0;
  // Families are few: a walk over them is constant in the board's size.
  for (std::uint32_t candidate : Of(ctx).byKind_[kind]) {
    if (kind == kKindFamily && SameText(Of(ctx).items_[candidate].name.c_str(), name)) {
      *id = candidate;
      *found = 1;
      return 0;
    }
  }
  return 0;
}
inline std::int32_t ArrayDatabase::FindProperty(uintptr_t ctx, std::uint32_t item, const char *key,
                                                std::uint64_t *property, std::uint8_t *found) {
  *found = 0;
  *property = 0;
  ArrayDatabase &db = Of(ctx);
  if (item >= db.items_.size()) return 0;
  const std::vector<Property> &properties = db.items_[item].properties;
  // A linear search is enough because the fullest item, the settings, has at most seven
  // properties. The stored place is i + 1 so that even the first property of item 0 would have a
  // nonzero handle.
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (SameText(properties[i].key.c_str(), key)) {
      *property = (static_cast<std::uint64_t>(item) << kPropertyShift) | (i + 1);
      *found = 1;
      return 0;
    }
  }
  return 0;
}
inline std::int32_t ArrayDatabase::GetItemDataSlot(uintptr_t ctx, std::uint32_t item, void ***cell,
                                                   std::uint8_t *valid) {
  ArrayDatabase &db = Of(ctx);
  // An unknown id leaves both outputs untouched, so the caller has to clear `valid` beforehand to
  // notice it.
  if (item >= db.items_.size()) return 0;
  *cell = &db.items_[item].cell;
  *valid = 1;
  return 0;
}
inline std::int32_t ArrayDatabase::ReadStringValue(uintptr_t ctx, std::uint64_t handle,
                                                   std::uint64_t *length, const char **text) {
  // The text is lent from the property, not copied, and the length leaves out the terminator. A
  // handle without a property gives an empty text instead of null.
  const Property *p = Of(ctx).property(handle);
  *text = p != nullptr ? p->text.c_str() : "";
  *length = p != nullptr ? p->text.size() : 0;
  return 0;
}
inline std::int32_t ArrayDatabase::ReadFlagValue(uintptr_t ctx, std::uint64_t handle,
                                                 std::uint8_t *value) {
  const Property *p = Of(ctx).property(handle);
  *value = p != nullptr ? p->flag : 0;
  return 0;
}
inline std::int32_t ArrayDatabase::ReadNumberValue(uintptr_t ctx, std::uint64_t handle,
                                                   std::uint32_t *value) {
  // The number isn't parsed from the text: ORBEX.ECOM_DRVR, set with text alone, reads as 0. A
  // missing property reads as 0 too, so only FindProperty tells the two apart.
  const Property *p = Of(ctx).property(handle);
  *value = p != nullptr ? p->number : 0;
  return 0;
}
inline std::int32_t ArrayDatabase::ReadBoolValue(uintptr_t ctx, std::uint64_t handle,
                                                 std::uint8_t *value) {
  return ReadFlagValue(ctx, handle, value);
}
inline std::int32_t ArrayDatabase::FirstItemOfKind(uintptr_t ctx, std::uint32_t kind,
                                                   std::uint32_t *first, std::uint32_t *count,
                                                   std::uint8_t *done) {
  // A kind outside the table falls back to slot 0, so it yields the null item with a count of 1.
  // For an empty kind `done` is 1 and `first` isn't written.
  const std::vector<std::uint32_t> &ids = Of(ctx).byKind_[kind <= kKindSubpath ? kind : 0];
  *count = static_cast<std::uint32_t>(ids.size());
  *done = ids.empty() ? 1 : 0;
  if (!ids.empty()) *first = ids[0];
  return 0;
}
inline std::int32_t ArrayDatabase::NextItemOfKind(uintptr_t ctx, std::uint32_t kind,
                                                  std::uint32_t current, std::uint32_t *next,
                                                  std::uint8_t *done) {
  ArrayDatabase &db = Of(ctx);
  const std::vector<std::uint32_t> &ids = db.byKind_[kind <= kKindSubpath ? kind : 0];
  // `current` must be a valid id of the same kind, since its own position picks the successor: the
  // item at position 4 leads to ids[5]. After the last item `done` is 1 and `next` keeps its old
  // value.
  const std::uint32_t place = db.items_[current].positionInKind + 1;
  *done = place >= ids.size() ? 1 : 0;
  if (place < ids.size()) *next = ids[place];
  return 0;
}
inline std::int32_t ArrayDatabase::FirstMemberItem(uintptr_t ctx, std::uint32_t,
                                                   std::uint32_t subpath, std::uint32_t *first,
                                                   std::uint32_t *count, std::uint8_t *error) {
  // The kind argument is ignored and the subpath id must be valid. There is no `done` output here:
  // an empty subpath shows only as a count of 0, with `first` unwritten.
  const std::vector<std::uint32_t> &members = Of(ctx).items_[subpath].members;
  *count = static_cast<std::uint32_t>(members.size());
  *error = 0;
  if (!members.empty()) *first = members[0];
  return 0;
}
inline std::int32_t ArrayDatabase::NextMemberItem(uintptr_t ctx, std::uint32_t current,
                                                  std::uint32_t *next, std::uint8_t *done,
                                                  std::uint8_t *error) {
  // Unlike NextItemOfKind, this writes `next` at the end of the list as well, as kNoId.
  const std::uint32_t sibling = Of(ctx).items_[current].nextSibling;
  *next = sibling;
  *done = sibling == kNoId ? 1 : 0;
  *error = 0;
  return 0;
}
inline std::int32_t ArrayDatabase::FirstChildItem(uintptr_t ctx, std::uint32_t,
                                                  std::uint32_t router, std::uint32_t *first,
                                                  std::uint32_t *count, std::uint8_t *error) {
  // Only the router was given children, so any other valid item answers with a count of 0.
  const std::vector<std::uint32_t> &children = Of(ctx).items_[router].children;
  *count = static_cast<std::uint32_t>(children.size());
  *error = 0;
  if (!children.empty()) *first = children[0];
  return 0;
}
inline std::int32_t ArrayDatabase::NextChildItem(uintptr_t ctx, std::uint32_t current,
                                                 std::uint32_t *next, std::uint8_t *done,
                                                 std::uint8_t *error) {
  const std::uint32_t sibling = Of(ctx).items_[current].nextSibling;
  *next = sibling;
  *done = sibling == kNoId ? 1 : 0;
  *error = 0;
  return 0;
}
inline std::int32_t ArrayDatabase::ItemOfDeviceNumber(uintptr_t ctx, std::uint32_t number,
                                                      std::uint32_t *id, std::uint8_t *error) {
  // Device numbers start at 1, while FetchDeviceRecord takes an index from 0: number 1 and index 0
  // are both the router. Number 0 or one past the last device sets `error` and leaves `id` alone.
  const std::vector<std::uint32_t> &devices = Of(ctx).byKind_[kKindDevice];
  *error = number == 0 || number > devices.size() ? 1 : 0;
  if (*error == 0) *id = devices[number - 1];
  return 0;
}
// Fills in the family alone; the unnamed outputs keep whatever the caller put there.
inline std::int32_t ArrayDatabase::GetDeviceSummary(uintptr_t, std::uint32_t, std::uint32_t *,
                                                    std::uint32_t *, std::uint32_t *,
                                                    std::uint32_t *, std::uint32_t *,
                                                    const char **family, std::uint32_t *,
                                                    std::uint32_t *) {
  *family = "cpu";
  return 0;
}
inline std::int32_t ArrayDatabase::FetchDeviceRecord(uintptr_t ctx, std::uint32_t index,
                                                     const DeviceEntry **entry) {
  // An index past the end gives a null entry while the status is still 0, so callers must test the
  // pointer.
  const std::vector<DeviceEntry> &entries = Of(ctx).entries_;
  *entry = index < entries.size() ? &entries[index] : nullptr;
  return 0;
}

// ----------------------------------------------------------------------------
// The scan service.

namespace scan {

inline NullScanService &Of(void *ctx) { return *static_cast<NullScanService *>(ctx); }

inline void Note(void *ctx, ScanCall::Op op, const ScanRequest *request, const ScanData *data,
                 std::uint64_t argument) {
  NullScanService &service = Of(ctx);
  // Counting comes before the recording test, so unrecorded calls, replayed ones included, raise
  // the count too.
  ++service.count;
  if (!service.recording) return;
  ScanCall call{op, {}, 0, 0, argument};
  if (request != nullptr) call.request = *request;
  if (data != nullptr) {
    call.bits = data->bitCount;
    // A fill's output pointer is never looked at, and for the other scans a null pointer leaves
    // the recorded word at 0.
    if (op != ScanCall::Op::Fill && data->bitsOut != nullptr) call.bitsOut = data->bitsOut[0];
  }
  service.calls.push_back(call);
}

inline std::int32_t SelectPath(void *ctx, std::uint64_t path) {
  Note(ctx, ScanCall::Op::SelectPath, nullptr, nullptr, path);
  return 0;
}
inline std::int32_t IdleDelay(void *ctx, std::uint32_t delay) {
  Note(ctx, ScanCall::Op::IdleDelay, nullptr, nullptr, delay);
  return 0;
}
// The last two arguments aren't recorded; the replay passes a null pointer and 1 in their place.
inline std::int32_t MoveState(void *ctx, const ScanRequest *request, const void *, std::uint32_t) {
  Note(ctx, ScanCall::Op::MoveState, request, nullptr, 0);
  return 0;
}
inline std::int32_t Fill(void *ctx, const ScanRequest *request, const ScanData *data) {
  Note(ctx, ScanCall::Op::Fill, request, data, 0);
  return 0;
}
inline std::int32_t Out(void *ctx, const ScanRequest *request, const ScanData *data,
                        std::uint32_t *) {
  Note(ctx, ScanCall::Op::Out, request, data, 0);
  return 0;
}
inline std::int32_t InOut(void *ctx, const ScanRequest *request, const ScanData *data) {
  Note(ctx, ScanCall::Op::InOut, request, data, 0);
  if (data->capture != nullptr) {
    // Writes one word for every 32 bits begun: 32 bits fill one word, 33 bits fill two and 0 bits
    // none. The caller's buffer must have room for the rounded-up count.
    for (std::uint32_t w = 0; w * 32 < data->bitCount; ++w)
      data->capture[w] = kReadBack;
  }
  return 0;
}
inline std::int32_t Control(void *ctx, std::uint32_t code, std::uint64_t) {
  Note(ctx, ScanCall::Op::Control, nullptr, nullptr, code);
  return 0;
}

} // namespace scan

inline NullScanService::NullScanService() {
  table_.SelectPath = scan::SelectPath;
  table_.IdleDelay = scan::IdleDelay;
  table_.MoveState = scan::MoveState;
  table_.ScanFill = scan::Fill;
  table_.ScanOut = scan::Out;
  table_.ScanInOut = scan::InOut;
  table_.Control = scan::Control;
}

// The replay keeps the request template of each call in the array and
// builds the request and data records on its own stack, as a hand-written
// driver with no checks and no lookups would.
[[gnu::noinline]] inline std::int32_t Replay(NullScanService &service, const ScanCall *calls,
                                             std::size_t count) {
  const ScanServiceTable *t = service.table();
  void *ctx = service.context();
  // Room for 128 bits, shared by all replayed calls. A recorded InOut of more bits would need a
  // larger array, because the service fills it according to the bit count.
  std::uint32_t capture[4];
  for (std::size_t i = 0; i < count; ++i) {
    const ScanCall &c = calls[i];
    const ScanRequest request = c.request;
    // Built for each call, even those that don't use it. It points at the output word inside the
    // array entry, so `calls` must stay in place during the replay, and an InOut gets a capture
    // buffer whether or not the recorded call had one.
    const ScanData data{1,         c.bits,     0,
                        {0, 0, 0}, &c.bitsOut, c.op == ScanCall::Op::InOut ? capture : nullptr};
    std::int32_t status = 0;
    switch (c.op) {
    case ScanCall::Op::SelectPath:
      status = t->SelectPath(ctx, c.argument);
      break;
    case ScanCall::Op::IdleDelay:
      // The delay was widened from 32 bits when it was recorded, so the cast loses nothing; the
      // same goes for the control code below.
      status = t->IdleDelay(ctx, static_cast<std::uint32_t>(c.argument));
      break;
    case ScanCall::Op::MoveState:
      status = t->MoveState(ctx, &request, nullptr, 1);
      break;
    case ScanCall::Op::Fill: {
      // A fill needs its own record: its third field is 1 where `data` has 0, and it carries
      // neither output nor capture.
      const ScanData fill{1, c.bits, 1, {0, 0, 0}, nullptr, nullptr};
      status = t->ScanFill(ctx, &request, &fill);
      break;
    }
    case ScanCall::Op::Out:
      status = t->ScanOut(ctx, &request, &data, nullptr);
      break;
    case ScanCall::Op::InOut:
      status = t->ScanInOut(ctx, &request, &data);
      break;
    case ScanCall::Op::Control:
      status = t->Control(ctx, static_cast<std::uint32_t>(c.argument), 0);
      break;
    }
    // Stops at the first nonzero status and passes it on, leaving the remaining calls unissued.
    if (status != 0) return status;
  }
  return 0;
}

// ----------------------------------------------------------------------------
// A created handle.

inline ComponentRun::ComponentRun(const BoardShape &shape) : database(shape) {
  // The database and the service are already built here, as members declared earlier, so the
  // parameters can point at them.
  RCX_CreateInterface(&operations);
  const CreateHandleParams p = params();
  created = RCX_CreateHandle(&handle, &p);
}

inline ComponentRun::~ComponentRun() {
  // This body runs before the members are destroyed, so the handle is deleted while the database
  // and service it was created with still exist.
  if (handle != nullptr) RCX_DeleteHandle(&handle);
  if (operations != nullptr) RCX_DeleteInterface(&operations);
}

} // namespace pyrbench
