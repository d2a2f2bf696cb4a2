// In-memory configuration database: items with properties, private-data
// cells, device entries and the walks the component makes over them.
#include "board.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <set>
#include <stdexcept>

namespace kit {

namespace {

constexpr std::uint32_t kNoItem = 0xFFFFFFFFu;
constexpr std::uint32_t kKindSettings = 1;
constexpr std::size_t kFamilyKeywordChars = sizeof(DeviceEntry::family) - 1;

bool IsTrueWord(const std::string &text) {
  std::string lower;
  for (char c : text)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "true" || lower == "yes" || lower == "on";
}

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v < base ? v : -1;
}

// Decimal, or hexadecimal after 0x; leading digits only, 0 when there are none.
std::uint32_t ParseNumber(const std::string &text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  std::uint32_t n = 0;
  for (; i < text.size() && DigitValue(text[i], base) >= 0; ++i)
    n = n * static_cast<std::uint32_t>(base) +
        static_cast<std::uint32_t>(DigitValue(text[i], base));
  return negative ? 0u - n : n;
}

DbCall Call(DbSlot slot) {
  DbCall call{};
  call.slot = slot;
  return call;
}

} // namespace

// --- Value ----------------------------------------------------------------

Value::Value(const char *t) : Value(std::string(t != nullptr ? t : "")) {}

Value::Value(std::string t) : text(std::move(t)) {
  number = ParseNumber(text);
  const std::uint8_t truth = (number != 0 || IsTrueWord(text)) ? 1 : 0;
  flag = truth;
  boolean = truth;
}

Value::Value(int n) : Value(static_cast<std::uint32_t>(n)) { text = std::to_string(n); }

Value::Value(std::uint32_t n)
    : text(std::to_string(n)), number(n), flag(static_cast<std::uint8_t>(n & 0xFFu)),
      boolean(n != 0 ? 1 : 0) {}

Value::Value(bool b) : text(b ? "true" : "false"), number(b), flag(b), boolean(b) {}

Value Value::Each(std::string text, std::uint32_t number, std::uint8_t flag, std::uint8_t boolean) {
  Value v;
  v.text = std::move(text);
  v.number = number;
  v.flag = flag;
  v.boolean = boolean;
  return v;
}

Value Value::Raw(std::string bytes, std::uint64_t reportedLength) {
  Value v(std::move(bytes));
  v.lengthOverridden = true;
  v.reportedLength = reportedLength;
  return v;
}

Value Value::NullText() {
  Value v;
  v.nullText = true;
  return v;
}

const char *SlotName(DbSlot slot) {
  switch (slot) {
  case DbSlot::GetNullItemId:
    return "GetNullItemId";
  case DbSlot::GetSettingsItem:
    return "GetSettingsItem";
  case DbSlot::FindItemByName:
    return "FindItemByName";
  case DbSlot::FindProperty:
    return "FindProperty";
  case DbSlot::GetItemDataSlot:
    return "GetItemDataSlot";
  case DbSlot::ReadStringValue:
    return "ReadStringValue";
  case DbSlot::ReadFlagValue:
    return "ReadFlagValue";
  case DbSlot::ReadNumberValue:
    return "ReadNumberValue";
  case DbSlot::FirstItemOfKind:
    return "FirstItemOfKind";
  case DbSlot::NextItemOfKind:
    return "NextItemOfKind";
  case DbSlot::FirstMemberItem:
    return "FirstMemberItem";
  case DbSlot::NextMemberItem:
    return "NextMemberItem";
  case DbSlot::FirstChildItem:
    return "FirstChildItem";
  case DbSlot::NextChildItem:
    return "NextChildItem";
  case DbSlot::ItemOfDeviceNumber:
    return "ItemOfDeviceNumber";
  case DbSlot::GetDeviceSummary:
    return "GetDeviceSummary";
  case DbSlot::FetchDeviceRecord:
    return "FetchDeviceRecord";
  case DbSlot::ReadBoolValue:
    return "ReadBoolValue";
  }
  return "?";
}

// --- the board's state ------------------------------------------------------

struct Property {
  std::string key;
  Value value;
  const std::string *stored; // the text as readers answer it, kept for the board's life
};

struct Item {
  std::uint32_t id = 0;
  std::uint32_t kind = 0;
  std::string name;
  std::map<std::uint32_t, Property> properties; // by property number
  std::uint32_t nextProperty = 1;
  void *cell = nullptr;
  bool cellValid = true;
  bool nullCellAddress = false;
  // devices
  int deviceIndex = -1;
  std::unique_ptr<DeviceEntry> entry;
  // subpaths
  std::uint32_t router = 0;
  std::vector<std::uint32_t> members;
};

// One walk over a list of ids (member devices or child subpaths).
struct Walk {
  bool started = false;
  std::vector<std::uint32_t> ids;
  std::size_t position = 0; // index of the id answered last
};

struct Board::Impl {
  ConfigDatabaseTable table{};
  std::vector<std::unique_ptr<Item>> items;
  std::vector<std::uint32_t> devices; // device ids by device index
  std::deque<std::string> texts;      // stable storage of every text handed out
  std::uint32_t nullItemId = kNullItemId;
  bool hasSettings = false;
  std::uint32_t settingsId = 0;
  bool fetchNullEntry = false;
  bool endless = false;
  std::map<DbSlot, std::uint32_t> countOverrides;
  std::map<std::pair<DbSlot, int>, std::int32_t> failures;
  std::set<std::pair<DbSlot, int>> silences;
  std::map<std::pair<DbSlot, int>, std::uint8_t> errorBytes;
  std::vector<DbCall> calls;
  std::map<DbSlot, int> counts;
  Walk members;
  Walk children;

  Item *find(std::uint32_t id) {
    if (id == 0 || id > items.size()) return nullptr;
    return items[id - 1].get();
  }
  Item &require(std::uint32_t id) {
    Item *item = find(id);
    if (item == nullptr) throw std::invalid_argument("kit::Board: no item " + std::to_string(id));
    return *item;
  }
  Item &add(std::uint32_t kind, std::string name) {
    auto item = std::make_unique<Item>();
    item->id = static_cast<std::uint32_t>(items.size() + 1);
    item->kind = kind;
    item->name = std::move(name);
    items.push_back(std::move(item));
    return *items.back();
  }
  std::vector<std::uint32_t> ofKind(std::uint32_t kind) const {
    std::vector<std::uint32_t> ids;
    for (const auto &item : items)
      if (item->kind == kind) ids.push_back(item->id);
    return ids;
  }
  Property *property(std::uint64_t handle) {
    Item *item = find(static_cast<std::uint32_t>(handle >> 32));
    if (item == nullptr) return nullptr;
    auto it = item->properties.find(static_cast<std::uint32_t>(handle));
    return it == item->properties.end() ? nullptr : &it->second;
  }
  void set(Item &item, std::string key, Value value) {
    texts.push_back(value.text);
    const std::string *stored = &texts.back();
    for (auto &[number, p] : item.properties) {
      if (p.key == key) {
        p.value = std::move(value);
        p.stored = stored;
        return;
      }
    }
    item.properties.emplace(item.nextProperty++,
                            Property{std::move(key), std::move(value), stored});
  }
  void setAll(Item &item, Props props) {
    for (auto &[key, value] : props)
      set(item, std::move(key), std::move(value));
  }
  static bool has(const Props &props, const std::string &key) {
    return std::any_of(props.begin(), props.end(), [&](const auto &p) { return p.first == key; });
  }

  // Logs the call and tells whether it must answer `status` without outputs.
  enum class Fate { Answer, Fail, Silent };
  Fate enter(DbCall call, std::int32_t *status, std::uint8_t *errorByte = nullptr) {
    const DbSlot slot = call.slot;
    calls.push_back(std::move(call));
    const int k = ++counts[slot];
    for (int which : {k, 0}) {
      auto failure = failures.find({slot, which});
      if (failure != failures.end()) {
        *status = failure->second;
        return Fate::Fail;
      }
    }
    *status = 0;
    if (silences.count({slot, k}) != 0 || silences.count({slot, 0}) != 0) return Fate::Silent;
    if (errorByte != nullptr) {
      auto e = errorBytes.find({slot, k});
      *errorByte = e != errorBytes.end() ? e->second : 0;
    }
    return Fate::Answer;
  }

  static Impl &Of(uintptr_t ctx) { return *reinterpret_cast<Impl *>(ctx); }

  // --- the table's operations ---------------------------------------------

  static std::int32_t GetNullItemId(uintptr_t ctx, std::uint32_t *id) {
    Impl &b = Of(ctx);
    std::int32_t status;
    if (b.enter(Call(DbSlot::GetNullItemId), &status) != Fate::Answer) return status;
    *id = b.nullItemId;
    return 0;
  }

  static std::int32_t GetSettingsItem(uintptr_t ctx, std::uint32_t *id, std::uint8_t *present) {
    Impl &b = Of(ctx);
    std::int32_t status;
    if (b.enter(Call(DbSlot::GetSettingsItem), &status) != Fate::Answer) return status;
    *id = b.hasSettings ? b.settingsId : kNoItem;
    *present = b.hasSettings ? 1 : 0;
    return 0;
  }

  static std::int32_t FindItemByName(uintptr_t ctx, std::uint32_t kind, const char *name,
                                     std::uint32_t *id, std::uint8_t *found) {
    Impl &b = Of(ctx);
    DbCall call = Call(DbSlot::FindItemByName);
    call.kind = kind;
    call.key = name != nullptr ? name : "<null>";
    std::int32_t status;
    if (b.enter(call, &status) != Fate::Answer) return status;
    *id = kNoItem;
    *found = 0;
    if (name == nullptr || *name == '\0') return 0;
    for (const auto &item : b.items) {
      if (item->kind == kind && item->name == name) {
        *id = item->id;
        *found = 1;
        break;
      }
    }
    return 0;
  }

  static std::int32_t FindProperty(uintptr_t ctx, std::uint32_t item, const char *key,
                                   std::uint64_t *property, std::uint8_t *found) {
    Impl &b = Of(ctx);
    DbCall call = Call(DbSlot::FindProperty);
    call.item = item;
    call.key = key != nullptr ? key : "<null>";
    std::int32_t status;
    if (b.enter(call, &status) != Fate::Answer) return status;
    *property = 0;
    *found = 0;
    Item *owner = b.find(item);
    if (owner == nullptr || key == nullptr) return 0;
    for (const auto &[number, p] : owner->properties) {
      if (p.key == key) {
        *property = (static_cast<std::uint64_t>(item) << 32) | number;
        *found = 1;
        break;
      }
    }
    return 0;
  }

  static std::int32_t GetItemDataSlot(uintptr_t ctx, std::uint32_t item, void ***cell,
                                      std::uint8_t *valid) {
    Impl &b = Of(ctx);
    DbCall call = Call(DbSlot::GetItemDataSlot);
    call.item = item;
    std::int32_t status;
    if (b.enter(call, &status) != Fate::Answer) return status;
    Item *owner = b.find(item);
    if (owner == nullptr) {
      *cell = nullptr;
      *valid = 0;
      return 0;
    }
    *cell = owner->nullCellAddress ? nullptr : &owner->cell;
    *valid = owner->cellValid ? 1 : 0;
    return 0;
  }

  static DbCall ReaderCall(DbSlot slot, std::uint64_t property) {
    DbCall call = Call(slot);
    call.property = property;
    return call;
  }

  static std::int32_t ReadStringValue(uintptr_t ctx, std::uint64_t property, std::uint64_t *length,
                                      const char **text) {
    Impl &b = Of(ctx);
    std::int32_t status;
    if (b.enter(ReaderCall(DbSlot::ReadStringValue, property), &status) != Fate::Answer)
      return status;
    const Property *p = b.property(property);
    if (p == nullptr) {
      *text = "";
      *length = 0;
    } else if (p->value.nullText) {
      *text = nullptr;
      *length = 0;
    } else {
      *text = p->stored->c_str();
      *length = p->value.lengthOverridden ? p->value.reportedLength : p->stored->size();
    }
    return 0;
  }

  template <typename T, typename Pick>
  static std::int32_t ReadScalar(uintptr_t ctx, DbSlot slot, std::uint64_t property, T *value,
                                 Pick pick) {
    Impl &b = Of(ctx);
    std::int32_t status;
    if (b.enter(ReaderCall(slot, property), &status) != Fate::Answer) return status;
    const Property *p = b.property(property);
    *value = p == nullptr ? T{0} : static_cast<T>(pick(p->value));
    return 0;
  }

  static std::int32_t ReadFlagValue(uintptr_t ctx, std::uint64_t property, std::uint8_t *value) {
    return ReadScalar(ctx, DbSlot::ReadFlagValue, property, value,
                      [](const Value &v) { return v.flag; });
  }
  static std::int32_t ReadNumberValue(uintptr_t ctx, std::uint64_t property, std::uint32_t *value) {
    return ReadScalar(ctx, DbSlot::ReadNumberValue, property, value,
                      [](const Value &v) { return v.number; });
  }
  static std::int32_t ReadBoolValue(uintptr_t ctx, std::uint64_t property, std::uint8_t *value) {
    return ReadScalar(ctx, DbSlot::ReadBoolValue, property, value,
                      [](const Value &v) { return v.boolean; });
  }

  std::uint32_t reportedCount(DbSlot slot, std::size_t truth) const {
    auto it = countOverrides.find(slot);
    return it != countOverrides.end() ? it->second : static_cast<std::uint32_t>(truth);
  }

  static std::int32_t FirstItemOfKind(uintptr_t ctx, std::uint32_t kind, std::uint32_t *first,
                                      std::uint32_t *count, std::uint8_t *done) {
    Impl &b = Of(ctx);
    DbCall call = Call(DbSlot::FirstItemOfKind);
    call.kind = kind;
    std::int32_t status;
    if (b.enter(call, &status) != Fate::Answer) return status;
    const auto ids = b.ofKind(kind);
    *count = b.reportedCount(DbSlot::FirstItemOfKind, ids.size());
    *first = ids.empty() ? kNoItem : ids.front();
    *done = ids.empty() ? 1 : 0;
    return 0;
  }

  static std::int32_t NextItemOfKind(uintptr_t ctx, std::uint32_t kind, std::uint32_t current,
                                     std::uint32_t *next, std::uint8_t *done) {
    Impl &b = Of(ctx);
    DbCall call = Call(DbSlot::NextItemOfKind);
    call.kind = kind;
    call.item = current;
    std::int32_t status;
    if (b.enter(call, &status) != Fate::Answer) return status;
    const auto ids = b.ofKind(kind);
    auto at = std::find(ids.begin(), ids.end(), current);
    if (at != ids.end() && at + 1 != ids.end()) {
      *next = *(at + 1);
      *done = 0;
    } else if (b.endless && !ids.empty()) {
      *next = ids.front();
      *done = 0;
    } else {
      *next = kNoItem;
      *done = 1;
    }
    return 0;
  }

  std::int32_t firstOfWalk(DbSlot slot, Walk &walk, std::uint32_t kind, std::uint32_t parentKind,
                           std::uint32_t parent, std::uint32_t *first, std::uint32_t *count,
                           std::uint8_t *error) {
    DbCall call = Call(slot);
    call.kind = kind;
    call.item = parent;
    std::int32_t status;
    std::uint8_t injected = 0;
    if (enter(call, &status, &injected) != Fate::Answer) return status;
    walk = Walk{};
    Item *owner = find(parent);
    if (kind != parentKind || owner == nullptr || owner->kind != parentKind) {
      *first = kNoItem;
      *count = 0;
      *error = 1;
      return 0;
    }
    walk.started = true;
    if (slot == DbSlot::FirstMemberItem) {
      walk.ids = owner->members;
    } else {
      for (const auto &item : items)
        if (item->kind == RCX_ITEM_SUBPATH && item->router == parent) walk.ids.push_back(item->id);
    }
    *first = walk.ids.empty() ? kNoItem : walk.ids.front();
    *count = reportedCount(slot, walk.ids.size());
    *error = injected;
    return 0;
  }

  std::int32_t nextOfWalk(DbSlot slot, Walk &walk, std::uint32_t current, std::uint32_t *next,
                          std::uint8_t *done, std::uint8_t *error) {
    DbCall call = Call(slot);
    call.item = current;
    std::int32_t status;
    std::uint8_t injected = 0;
    if (enter(call, &status, &injected) != Fate::Answer) return status;
    *next = kNoItem;
    *done = 1;
    *error = injected;
    std::size_t at = walk.position;
    if (!(walk.started && at < walk.ids.size() && walk.ids[at] == current)) {
      auto it = std::find(walk.ids.begin(), walk.ids.end(), current);
      if (!walk.started || it == walk.ids.end()) {
        *error = injected != 0 ? injected : 1; // not an item of the walk begun last
        return 0;
      }
      at = static_cast<std::size_t>(it - walk.ids.begin());
    }
    if (at + 1 < walk.ids.size()) {
      walk.position = at + 1;
      *next = walk.ids[at + 1];
      *done = 0;
    } else {
      walk.position = walk.ids.size();
    }
    return 0;
  }

  static std::int32_t FirstMemberItem(uintptr_t ctx, std::uint32_t kind, std::uint32_t subpath,
                                      std::uint32_t *first, std::uint32_t *count,
                                      std::uint8_t *error) {
    Impl &b = Of(ctx);
    return b.firstOfWalk(DbSlot::FirstMemberItem, b.members, kind, RCX_ITEM_SUBPATH, subpath, first,
                         count, error);
  }
  static std::int32_t NextMemberItem(uintptr_t ctx, std::uint32_t current, std::uint32_t *next,
                                     std::uint8_t *done, std::uint8_t *error) {
    Impl &b = Of(ctx);
    return b.nextOfWalk(DbSlot::NextMemberItem, b.members, current, next, done, error);
  }
  static std::int32_t FirstChildItem(uintptr_t ctx, std::uint32_t kind, std::uint32_t router,
                                     std::uint32_t *first, std::uint32_t *count,
                                     std::uint8_t *error) {
    Impl &b = Of(ctx);
    return b.firstOfWalk(DbSlot::FirstChildItem, b.children, kind, RCX_ITEM_DEVICE, router, first,
                         count, error);
  }
  static std::int32_t NextChildItem(uintptr_t ctx, std::uint32_t current, std::uint32_t *next,
                                    std::uint8_t *done, std::uint8_t *error) {
    Impl &b = Of(ctx);
    return b.nextOfWalk(DbSlot::NextChildItem, b.children, current, next, done, error);
  }

  static std::int32_t ItemOfDeviceNumber(uintptr_t ctx, std::uint32_t deviceNumber,
                                         std::uint32_t *id, std::uint8_t *error) {
    Impl &b = Of(ctx);
    DbCall call = Call(DbSlot::ItemOfDeviceNumber);
    call.item = deviceNumber;
    std::int32_t status;
    std::uint8_t injected = 0;
    if (b.enter(call, &status, &injected) != Fate::Answer) return status;
    const bool known = deviceNumber >= 1 && deviceNumber <= b.devices.size();
    *id = known ? b.devices[deviceNumber - 1] : kNoItem;
    *error = known ? injected : (injected != 0 ? injected : 1);
    return 0;
  }

  static std::int32_t GetDeviceSummary(uintptr_t ctx, std::uint32_t item, std::uint32_t *c1,
                                       std::uint32_t *c2, std::uint32_t *c3, std::uint32_t *c4,
                                       std::uint32_t *c5, const char **family, std::uint32_t *c7,
                                       std::uint32_t *c8) {
    Impl &b = Of(ctx);
    DbCall call = Call(DbSlot::GetDeviceSummary);
    call.item = item;
    call.summaryThirdIn = c3 != nullptr ? *c3 : 0;
    call.summarySharedCell = c4 == c7 && c7 == c8;
    std::int32_t status;
    if (b.enter(call, &status) != Fate::Answer) return status;
    Item *device = b.find(item);
    if (device == nullptr || device->kind != RCX_ITEM_DEVICE) return kNoSuchDevice;
    *c1 = item;
    *c2 = static_cast<std::uint32_t>(device->deviceIndex);
    *c5 = RCX_ITEM_DEVICE;
    *c4 = 0;
    *c7 = 0;
    *c8 = 0;
    *family = device->entry->family;
    return 0;
  }

  static std::int32_t FetchDeviceRecord(uintptr_t ctx, std::uint32_t deviceIndex,
                                        const DeviceEntry **entry) {
    Impl &b = Of(ctx);
    DbCall call = Call(DbSlot::FetchDeviceRecord);
    call.item = deviceIndex;
    std::int32_t status;
    if (b.enter(call, &status) != Fate::Answer) return status;
    if (b.fetchNullEntry) {
      *entry = nullptr;
      return 0;
    }
    if (deviceIndex >= b.devices.size()) return kNoSuchDevice;
    *entry = b.require(b.devices[deviceIndex]).entry.get();
    return 0;
  }
};

// --- Board ------------------------------------------------------------------

Board::Board() : impl_(std::make_unique<Impl>()) {
  ConfigDatabaseTable &t = impl_->table;
  t.GetNullItemId = &Impl::GetNullItemId;
  t.GetSettingsItem = &Impl::GetSettingsItem;
  t.FindItemByName = &Impl::FindItemByName;
  t.FindProperty = &Impl::FindProperty;
  t.GetItemDataSlot = &Impl::GetItemDataSlot;
  t.ReadStringValue = &Impl::ReadStringValue;
  t.ReadFlagValue = &Impl::ReadFlagValue;
  t.ReadNumberValue = &Impl::ReadNumberValue;
  t.FirstItemOfKind = &Impl::FirstItemOfKind;
  t.NextItemOfKind = &Impl::NextItemOfKind;
  t.FirstMemberItem = &Impl::FirstMemberItem;
  t.NextMemberItem = &Impl::NextMemberItem;
  t.FirstChildItem = &Impl::FirstChildItem;
  t.NextChildItem = &Impl::NextChildItem;
  t.ItemOfDeviceNumber = &Impl::ItemOfDeviceNumber;
  t.GetDeviceSummary = &Impl::GetDeviceSummary;
  t.FetchDeviceRecord = &Impl::FetchDeviceRecord;
  t.ReadBoolValue = &Impl::ReadBoolValue;
}

Board::~Board() = default;

std::uint32_t Board::settings(Props props) {
  Impl &b = *impl_;
  if (!b.hasSettings || b.find(b.settingsId) == nullptr) {
    b.settingsId = b.add(kKindSettings, "settings").id;
    b.hasSettings = true;
  }
  b.setAll(b.require(b.settingsId), std::move(props));
  return b.settingsId;
}

std::uint32_t Board::family(std::string name, Props props) {
  Item &item = impl_->add(RCX_ITEM_FAMILY, std::move(name));
  impl_->setAll(item, std::move(props));
  return item.id;
}

std::uint32_t Board::device(std::string name, std::string familyKeyword, Props props) {
  Impl &b = *impl_;
  const bool nameGiven = Impl::has(props, "DEVICE.NAME");
  const bool familyGiven = Impl::has(props, "DEVICE.FAMILY");
  Item &item = b.add(RCX_ITEM_DEVICE, name);
  item.deviceIndex = static_cast<int>(b.devices.size());
  b.devices.push_back(item.id);
  item.entry = std::make_unique<DeviceEntry>();
  std::memset(item.entry.get(), 0, sizeof(DeviceEntry));
  std::memcpy(item.entry->family, familyKeyword.data(),
              std::min(familyKeyword.size(), kFamilyKeywordChars));
  b.setAll(item, std::move(props));
  if (!nameGiven) b.set(item, "DEVICE.NAME", Value(std::move(name)));
  if (!familyGiven) b.set(item, "DEVICE.FAMILY", Value(std::move(familyKeyword)));
  return item.id;
}

std::uint32_t Board::subpath(std::string name, std::uint32_t router,
                             std::vector<std::uint32_t> devices, Props props) {
  Impl &b = *impl_;
  const bool nameGiven = Impl::has(props, "SUBPATH.NAME");
  Item &item = b.add(RCX_ITEM_SUBPATH, name);
  item.router = router;
  item.members = std::move(devices);
  b.setAll(item, std::move(props));
  if (!nameGiven) b.set(item, "SUBPATH.NAME", Value(std::move(name)));
  return item.id;
}

void Board::setProperty(std::uint32_t item, std::string key, Value value) {
  impl_->set(impl_->require(item), std::move(key), std::move(value));
}

void Board::removeProperty(std::uint32_t item, const std::string &key) {
  auto &properties = impl_->require(item).properties;
  std::erase_if(properties, [&](const auto &entry) { return entry.second.key == key; });
}

DeviceEntry &Board::entry(std::uint32_t deviceId) {
  Item &item = impl_->require(deviceId);
  if (!item.entry) throw std::invalid_argument("kit::Board: item is not a device");
  return *item.entry;
}

std::uint32_t Board::deviceIndex(std::uint32_t deviceId) const {
  Item &item = impl_->require(deviceId);
  if (item.deviceIndex < 0) throw std::invalid_argument("kit::Board: item is not a device");
  return static_cast<std::uint32_t>(item.deviceIndex);
}

void **Board::cell(std::uint32_t itemId) { return &impl_->require(itemId).cell; }

void Board::setNullItemId(std::uint32_t id) { impl_->nullItemId = id; }
void Board::setSettingsId(std::uint32_t id) {
  impl_->settingsId = id;
  impl_->hasSettings = true;
}
void Board::setCellValid(std::uint32_t item, bool valid) { impl_->require(item).cellValid = valid; }
void Board::setNullCellAddress(std::uint32_t item) { impl_->require(item).nullCellAddress = true; }
void Board::setFetchNullEntry(bool on) { impl_->fetchNullEntry = on; }
void Board::overrideCount(DbSlot slot, std::uint32_t count) { impl_->countOverrides[slot] = count; }
void Board::endlessItems(bool on) { impl_->endless = on; }
void Board::failCall(DbSlot slot, int k, std::int32_t status) {
  impl_->failures[{slot, k}] = status;
}
void Board::silentCall(DbSlot slot, int k) { impl_->silences.insert({slot, k}); }
void Board::errorByte(DbSlot slot, int k, std::uint8_t error) {
  impl_->errorBytes[{slot, k}] = error;
}

int Board::calls(DbSlot slot) const {
  auto it = impl_->counts.find(slot);
  return it == impl_->counts.end() ? 0 : it->second;
}
int Board::totalCalls() const { return static_cast<int>(impl_->calls.size()); }
const std::vector<DbCall> &Board::log() const { return impl_->calls; }
std::vector<DbCall> Board::log(DbSlot slot) const {
  std::vector<DbCall> picked;
  for (const DbCall &call : impl_->calls)
    if (call.slot == slot) picked.push_back(call);
  return picked;
}
void Board::clearLog() {
  impl_->calls.clear();
  impl_->counts.clear();
}

const ConfigDatabaseTable *Board::table() const { return &impl_->table; }
uintptr_t Board::context() const { return reinterpret_cast<uintptr_t>(impl_.get()); }

} // namespace kit
