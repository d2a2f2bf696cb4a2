// The in-memory configuration database: the table's slots over a Board, one
// private-data cell per item, the walks over items, members and children,
// and the seams through which tests make the database misbehave.
#include "database.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace board {

namespace {

// The table counts as a run of equally sized slots, so its size divided by one slot gives their
// number. The per-slot call counters are sized by this and indexed by DbSlot value, so a DbSlot
// value must stay below it.
constexpr std::size_t kDatabaseSlots = sizeof(ConfigDatabaseTable) / sizeof(RcxUnusedSlot);
constexpr std::uint8_t kWalkError = 1; // a walk's error byte: no such parent, or not in the walk
constexpr int kHandleItemShift = 32;   // a property handle: item id above, property number below
constexpr int kEveryCall = 0;          // the k of failCall and silentCall meaning every call
const char *const kNullKeyText = "<null>";

// With 8-byte slots, byte offset 88 gives 88 / 8 = 11. It is constexpr because FillUnservedSlots
// passes the result as a template argument.
constexpr int SlotNumber(std::size_t offset) {
  return static_cast<int>(offset / sizeof(RcxUnusedSlot));
}

// Item 3 with property number 2 packs to 0x300000002. The item is widened before the shift because
// shifting a 32-bit value by 32 is undefined.
std::uint64_t PropertyHandle(std::uint32_t item, std::uint32_t number) {
  return (static_cast<std::uint64_t>(item) << kHandleItemShift) | number;
}
std::uint32_t HandleItem(std::uint64_t handle) {
  return static_cast<std::uint32_t>(handle >> kHandleItemShift);
}
// The narrowing cast drops the item half: 0x300000002 gives 2.
std::uint32_t HandleNumber(std::uint64_t handle) { return static_cast<std::uint32_t>(handle); }

// Value-initialising the record makes fields that a slot has no argument for read as zero or empty
// in the log.
DbCall Call(DbSlot slot) {
  DbCall call{};
  call.slot = slot;
  return call;
}

} // namespace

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

// The context a slot receives is the address of this object. A served slot finds its state through
// Of, passes through enter before it writes an output, and then answers from the board. The seams
// are plain data here: the Database setters write them, and the slots and enter read them.
struct Database::Impl {
  // An item's private-data cell, and how GetItemDataSlot reports it.
  struct Cell {
    // The address of this member is what the component receives, so whatever it stores there can
    // be read back through Database::cell.
    void *value = nullptr;
    bool valid = true;
    // Changes the reported address alone; value keeps its content and valid is reported as it
    // stands.
    bool nullAddress = false;
  };

  // One walk over a list of ids (member devices or child subpaths), on the
  // list as it was when the walk began.
  struct Walk {
    // False until a First call has accepted its parent. A Next call on a walk that has not started
    // reports an error.
    bool started = false;
    std::vector<std::uint32_t> ids;
    std::size_t position = 0; // index of the id answered last
  };

  const Board &board;
  ConfigDatabaseTable table{};
  std::function<void(int slot)> onUnserved;
  std::function<void(const DbCall &)> observer; // sees every call of a served slot
  // A deque, because growing it at the end leaves references to existing elements valid. A vector
  // could move its cells and leave the component with dangling cell addresses.
  std::deque<Cell> cells; // by item id - 1, grown as the board grows; never moved

  std::uint32_t nullItemId = kNullItemId;
  // Optional, so that any id, 0 included, can be set as the override and still differ from no
  // override.
  std::optional<std::uint32_t> settingsOverride;
  bool fetchNullEntry = false;
  bool endless = false;
  std::map<DbSlot, std::uint32_t> countOverrides;
  // Keyed by slot and call number, with kEveryCall as the number for a rule that holds for every
  // call. The silences below use the same keys.
  std::map<std::pair<DbSlot, int>, std::int32_t> failures;
  std::set<std::pair<DbSlot, int>> silences;
  std::map<std::pair<DbSlot, int>, std::uint8_t> errorBytes;

  bool recording = true;
  std::vector<DbCall> calls;
  // Indexed by DbSlot value. Failed, silent and unrecorded calls count as well, since the k-th
  // call rules depend on the numbers.
  std::array<int, kDatabaseSlots> counts{};
  int total = 0;
  // Member and child walks have separate state, so a caller can walk the members of each subpath
  // while it is still walking a router's subpaths. A second walk of the same sort replaces the
  // first.
  Walk members;
  Walk children;

  explicit Impl(const Board &b) : board(b) {}

  // Nothing checks the value: ctx must come from context() of a Database that still exists.
  static Impl &Of(uintptr_t ctx) { return *reinterpret_cast<Impl *>(ctx); }

  // Ids start at 1, so id 5 lives in cells[4]. Cells are made on demand for the whole board: with
  // 3 cells and 5 items, asking for id 5 grows the deque to 5. The test uses the constant
  // kNullItemId, so changing the answer of GetNullItemId does not affect which cells exist.
  Cell *cellOf(std::uint32_t id) {
    if (id == kNullItemId || id > board.itemCount()) return nullptr;
    if (cells.size() < id) cells.resize(board.itemCount());
    return &cells[id - 1];
  }
  // The board's check comes first, so cellOf cannot return null when it is dereferenced.
  Cell &requireCell(std::uint32_t id) {
    board.require(id); // throws for an unknown item
    return *cellOf(id);
  }

  const Property *property(std::uint64_t handle) const {
    return board.property(HandleItem(handle), HandleNumber(handle));
  }

  // An override changes the reported number and nothing else. With two items and an override of 9,
  // the caller reads 9 but the walk still ends after the second item.
  std::uint32_t reportedCount(DbSlot slot, std::size_t truth) const {
    auto it = countOverrides.find(slot);
    return it != countOverrides.end() ? it->second : static_cast<std::uint32_t>(truth);
  }

  // Without a handler the call leaves no trace here beyond the status that its stub returns.
  void unserved(int slot) {
    if (onUnserved) onUnserved(slot);
  }

  // Counts and logs the call and tells whether it answers, fails or stays
  // silent; `status` is what the slot returns, `errorByte` the error byte
  // a walk slot reports when it answers.
  enum class Fate { Answer, Fail, Silent };
  // Every served slot comes through here before it touches its outputs. On Fail or Silent the slot
  // returns *status at once, which leaves the caller's cells as they were. A failure is looked up
  // before a silence, so it wins when both are set for one call.
  Fate enter(DbCall call, std::int32_t *status, std::uint8_t *errorByte = nullptr) {
    // Copied out first, because the record may be moved into the log before the slot is needed
    // again.
    const DbSlot slot = call.slot;
    // The observer must run before the move below, or it would see an emptied key.
    if (observer) observer(call);
    if (recording) calls.push_back(std::move(call));
    ++total;
    // Incremented before the lookups, so the first call is number 1. After failCall(slot, 2, -5),
    // call 1 answers, call 2 returns -5 and call 3 answers again.
    const int k = ++counts[static_cast<std::size_t>(slot)];
    // The exact number is tried first, so a status set for call 3 beats one set for every call.
    for (int which : {k, kEveryCall}) {
      auto failure = failures.find({slot, which});
      if (failure != failures.end()) {
        *status = failure->second;
        return Fate::Fail;
      }
    }
    *status = 0;
    if (silences.count({slot, k}) != 0 || silences.count({slot, kEveryCall}) != 0)
      return Fate::Silent;
    // Error bytes are looked up by the exact call number alone; kEveryCall has no meaning here.
    // Slots that pass no errorByte ignore the rule.
    if (errorByte != nullptr) {
      auto e = errorBytes.find({slot, k});
      *errorByte = e != errorBytes.end() ? e->second : 0;
    }
    return Fate::Answer;
  }

  // The text a call logs for a key or name argument.
  std::string keyText(const char *key) const {
    // Skips building a string that neither the log nor the observer would see.
    if (!recording && !observer) return {};
    return key != nullptr ? key : kNullKeyText;
  }

  // --- the table's slots ----------------------------------------------------

  static std::int32_t GetNullItemId(uintptr_t ctx, std::uint32_t *id) {
    Impl &d = Of(ctx);
    std::int32_t status;
    if (d.enter(Call(DbSlot::GetNullItemId), &status) != Fate::Answer) return status;
    *id = d.nullItemId;
    return 0;
  }

  static std::int32_t GetSettingsItem(uintptr_t ctx, std::uint32_t *id, std::uint8_t *present) {
    Impl &d = Of(ctx);
    std::int32_t status;
    if (d.enter(Call(DbSlot::GetSettingsItem), &status) != Fate::Answer) return status;
    // An override counts as present even when the board has no settings item, so tests can hand
    // out an id that leads nowhere.
    const bool has = d.settingsOverride.has_value() || d.board.hasSettings();
    *id = d.settingsOverride.value_or(d.board.settingsId());
    *present = has ? 1 : 0;
    return 0;
  }

  static std::int32_t FindItemByName(uintptr_t ctx, std::uint32_t kind, const char *name,
                                     std::uint32_t *id, std::uint8_t *found) {
    Impl &d = Of(ctx);
    DbCall call = Call(DbSlot::FindItemByName);
    call.kind = kind;
    call.key = d.keyText(name);
    std::int32_t status;
    if (d.enter(std::move(call), &status) != Fate::Answer) return status;
    *id = kNoItem;
    *found = 0;
    // The outputs already say not found, and the call is already logged. The null test has to come
    // before the name is dereferenced.
    if (name == nullptr || *name == '\0') return 0;
    if (const Item *item = d.board.findByName(kind, name)) {
      *id = item->id;
      *found = 1;
    }
    return 0;
  }

  static std::int32_t FindProperty(uintptr_t ctx, std::uint32_t item, const char *key,
                                   std::uint64_t *property, std::uint8_t *found) {
    Impl &d = Of(ctx);
    DbCall call = Call(DbSlot::FindProperty);
    call.item = item;
    call.key = d.keyText(key);
    std::int32_t status;
    if (d.enter(std::move(call), &status) != Fate::Answer) return status;
    *property = 0;
    *found = 0;
    if (key == nullptr) return 0;
    // Number 0 means the item does not have the key. A found property therefore has a non-zero
    // handle, and 0 is free to mean none.
    const std::uint32_t number = d.board.propertyNumber(item, key);
    if (number != 0) {
      *property = PropertyHandle(item, number);
      *found = 1;
    }
    return 0;
  }

  static std::int32_t GetItemDataSlot(uintptr_t ctx, std::uint32_t item, void ***cell,
                                      std::uint8_t *valid) {
    Impl &d = Of(ctx);
    DbCall call = Call(DbSlot::GetItemDataSlot);
    call.item = item;
    std::int32_t status;
    if (d.enter(std::move(call), &status) != Fate::Answer) return status;
    // An unknown item is an answer with status 0 and valid 0, not a failure. For a known item the
    // address and the valid byte are set independently, so a test can pair a null address with
    // valid 1.
    Cell *owned = d.cellOf(item);
    if (owned == nullptr) {
      *cell = nullptr;
      *valid = 0;
      return 0;
    }
    *cell = owned->nullAddress ? nullptr : &owned->value;
    *valid = owned->valid ? 1 : 0;
    return 0;
  }

  static DbCall ReaderCall(DbSlot slot, std::uint64_t property) {
    DbCall call = Call(slot);
    call.property = property;
    return call;
  }

  static std::int32_t ReadStringValue(uintptr_t ctx, std::uint64_t property, std::uint64_t *length,
                                      const char **text) {
    Impl &d = Of(ctx);
    std::int32_t status;
    if (d.enter(ReaderCall(DbSlot::ReadStringValue, property), &status) != Fate::Answer)
      return status;
    // The text pointer refers to the board's stored string and holds as long as that string is
    // unchanged. Null text is tested before the length override, so it reports length 0 even if a
    // length was set. Otherwise an overridden length is reported as given and may differ from the
    // real size.
    const Property *p = d.property(property);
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

  // The shared body of the flag, number and bool readers. The pick function selects the field of
  // the value, and the result is cast to the type of the caller's cell. A handle that names no
  // property reads as zero with status 0.
  template <typename T, typename Pick>
  static std::int32_t ReadScalar(uintptr_t ctx, DbSlot slot, std::uint64_t property, T *value,
                                 Pick pick) {
    Impl &d = Of(ctx);
    std::int32_t status;
    if (d.enter(ReaderCall(slot, property), &status) != Fate::Answer) return status;
    const Property *p = d.property(property);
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

  static std::int32_t FirstItemOfKind(uintptr_t ctx, std::uint32_t kind, std::uint32_t *first,
                                      std::uint32_t *count, std::uint8_t *done) {
    Impl &d = Of(ctx);
    DbCall call = Call(DbSlot::FirstItemOfKind);
    call.kind = kind;
    std::int32_t status;
    if (d.enter(std::move(call), &status) != Fate::Answer) return status;
    // First and done follow the real list even when the count is overridden. For an empty kind
    // with an override of 4, the caller gets count 4, kNoItem and done 1.
    const std::vector<std::uint32_t> &ids = d.board.ofKind(kind);
    *count = d.reportedCount(DbSlot::FirstItemOfKind, ids.size());
    *first = ids.empty() ? kNoItem : ids.front();
    *done = ids.empty() ? 1 : 0;
    return 0;
  }

  // Where the item after `current` stands in the kind's list: past the end
  // when `current` is the last one or no item of the kind.
  std::size_t positionAfter(std::uint32_t kind, std::uint32_t current) const {
    // In a kind list of 2, 3, 7, current id 3 is at position 1, so the result is 2 and the next
    // item is 7. An unknown id or one of another kind gives the list size, which the caller treats
    // as the end.
    const Item *item = board.find(current);
    if (item == nullptr || item->kind != kind) return board.ofKind(kind).size();
    return board.kindPosition(current) + 1;
  }

  static std::int32_t NextItemOfKind(uintptr_t ctx, std::uint32_t kind, std::uint32_t current,
                                     std::uint32_t *next, std::uint8_t *done) {
    Impl &d = Of(ctx);
    DbCall call = Call(DbSlot::NextItemOfKind);
    call.kind = kind;
    call.item = current;
    std::int32_t status;
    if (d.enter(std::move(call), &status) != Fate::Answer) return status;
    // This walk keeps no state: the position is worked out from the current id on each call, so
    // items added to the board meanwhile are seen. In endless mode the end leads back to the first
    // item, but an empty kind still reports done.
    const std::vector<std::uint32_t> &ids = d.board.ofKind(kind);
    const std::size_t at = d.positionAfter(kind, current);
    if (at < ids.size()) {
      *next = ids[at];
      *done = 0;
    } else if (d.endless && !ids.empty()) {
      *next = ids.front();
      *done = 0;
    } else {
      *next = kNoItem;
      *done = 1;
    }
    return 0;
  }

  // The ids a walk goes over: a subpath's members or a router's subpaths.
  const std::vector<std::uint32_t> &walkList(DbSlot slot, const Item &parent) const {
    return slot == DbSlot::FirstMemberItem ? parent.members : board.children(parent.id);
  }

  // Shared by FirstMemberItem and FirstChildItem, which pass their own walk state and the kind
  // that the parent must have.
  std::int32_t firstOfWalk(DbSlot slot, Walk &walk, std::uint32_t kind, std::uint32_t parentKind,
                           std::uint32_t parent, std::uint32_t *first, std::uint32_t *count,
                           std::uint8_t *error) {
    DbCall call = Call(slot);
    call.kind = kind;
    call.item = parent;
    std::int32_t status;
    std::uint8_t injected = 0;
    if (enter(std::move(call), &status, &injected) != Fate::Answer) return status;
    // The old walk is dropped before the parent is checked, so after a rejected parent a Next call
    // finds no walk to continue. A call that failed or stayed silent has returned above and leaves
    // the old walk usable.
    walk.started = false;
    walk.ids.clear();
    walk.position = 0;
    const Item *owner = board.find(parent);
    // Both the kind argument and the parent's real kind must match. The owner is tested for null
    // before its kind is read.
    if (kind != parentKind || owner == nullptr || owner->kind != parentKind) {
      *first = kNoItem;
      *count = 0;
      *error = kWalkError;
      return 0;
    }
    const std::vector<std::uint32_t> &ids = walkList(slot, *owner);
    walk.started = true;
    // The ids are copied so that later changes to the board cannot shift the positions of a
    // running walk.
    walk.ids.assign(ids.begin(), ids.end());
    *first = walk.ids.empty() ? kNoItem : walk.ids.front();
    *count = reportedCount(slot, walk.ids.size());
    *error = injected;
    return 0;
  }

  // Continues the walk from current, normally the id answered last, though any id in the copied
  // list will do.
  std::int32_t nextOfWalk(DbSlot slot, Walk &walk, std::uint32_t current, std::uint32_t *next,
                          std::uint8_t *done, std::uint8_t *error) {
    DbCall call = Call(slot);
    call.item = current;
    std::int32_t status;
    std::uint8_t injected = 0;
    if (enter(std::move(call), &status, &injected) != Fate::Answer) return status;
    *next = kNoItem;
    *done = 1;
    *error = injected;
    // The remembered position is tried first and spares a search in the usual case. Otherwise the
    // list is searched: with ids 4, 6, 9 and position 2, current 9 matches at once, while current
    // 4 is found at index 0 and the answer is 6.
    std::size_t at = walk.position;
    if (!(walk.started && at < walk.ids.size() && walk.ids[at] == current)) {
      auto it = std::find(walk.ids.begin(), walk.ids.end(), current);
      // The outputs already hold kNoItem and done 1, and the position stays put, so a wrong id
      // does not disturb the walk. An injected error byte takes precedence over kWalkError.
      if (!walk.started || it == walk.ids.end()) {
        *error = injected != 0 ? injected : kWalkError; // not an item of the walk begun last
        return 0;
      }
      at = static_cast<std::size_t>(it - walk.ids.begin());
    }
    if (at + 1 < walk.ids.size()) {
      walk.position = at + 1;
      *next = walk.ids[at + 1];
      *done = 0;
    } else {
      // Position now lies past the list, so asking again with the last id goes through the search
      // and reports done once more, without kWalkError.
      walk.position = walk.ids.size();
    }
    return 0;
  }

  static std::int32_t FirstMemberItem(uintptr_t ctx, std::uint32_t kind, std::uint32_t subpath,
                                      std::uint32_t *first, std::uint32_t *count,
                                      std::uint8_t *error) {
    Impl &d = Of(ctx);
    return d.firstOfWalk(DbSlot::FirstMemberItem, d.members, kind, RCX_ITEM_SUBPATH, subpath, first,
                         count, error);
  }
  static std::int32_t NextMemberItem(uintptr_t ctx, std::uint32_t current, std::uint32_t *next,
                                     std::uint8_t *done, std::uint8_t *error) {
    Impl &d = Of(ctx);
    return d.nextOfWalk(DbSlot::NextMemberItem, d.members, current, next, done, error);
  }
  static std::int32_t FirstChildItem(uintptr_t ctx, std::uint32_t kind, std::uint32_t router,
                                     std::uint32_t *first, std::uint32_t *count,
                                     std::uint8_t *error) {
    Impl &d = Of(ctx);
    // The kind argument names the parent's kind, a device, although the ids handed out are
    // subpaths.
    return d.firstOfWalk(DbSlot::FirstChildItem, d.children, kind, RCX_ITEM_DEVICE, router, first,
                         count, error);
  }
  static std::int32_t NextChildItem(uintptr_t ctx, std::uint32_t current, std::uint32_t *next,
                                    std::uint8_t *done, std::uint8_t *error) {
    Impl &d = Of(ctx);
    return d.nextOfWalk(DbSlot::NextChildItem, d.children, current, next, done, error);
  }

  static std::int32_t ItemOfDeviceNumber(uintptr_t ctx, std::uint32_t deviceNumber,
                                         std::uint32_t *id, std::uint8_t *error) {
    Impl &d = Of(ctx);
    DbCall call = Call(DbSlot::ItemOfDeviceNumber);
    call.item = deviceNumber;
    std::int32_t status;
    std::uint8_t injected = 0;
    if (d.enter(std::move(call), &status, &injected) != Fate::Answer) return status;
    // The list is indexed only for a known number, so 0 cannot wrap to a huge index. With devices
    // 2 and 3, number 2 gives id 3, while number 3 gives kNoItem and an error byte.
    const std::vector<std::uint32_t> &devices = d.board.devices();
    // Device numbers count from 1: number n is device index n - 1.
    const bool known = deviceNumber >= 1 && deviceNumber <= devices.size();
    *id = known ? devices[deviceNumber - 1] : kNoItem;
    *error = known ? injected : (injected != 0 ? injected : kWalkError);
    return 0;
  }

  static std::int32_t GetDeviceSummary(uintptr_t ctx, std::uint32_t item, std::uint32_t *c1,
                                       std::uint32_t *c2, std::uint32_t *c3, std::uint32_t *c4,
                                       std::uint32_t *c5, const char **family, std::uint32_t *c7,
                                       std::uint32_t *c8) {
    Impl &d = Of(ctx);
    DbCall call = Call(DbSlot::GetDeviceSummary);
    call.item = item;
    // The third cell is input to the log and is not written by this slot. It is read before the
    // outputs are stored, in case the caller's cells overlap.
    call.summaryThirdIn = c3 != nullptr ? *c3 : 0;
    // Records whether the caller passed one cell for all three arguments. Each of them receives 0
    // below, so sharing a cell does not change the result.
    call.summarySharedCell = c4 == c7 && c7 == c8;
    std::int32_t status;
    if (d.enter(std::move(call), &status) != Fate::Answer) return status;
    const Item *device = d.board.find(item);
    // This status leaves the outputs untouched, like an injected failure.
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
    Impl &d = Of(ctx);
    DbCall call = Call(DbSlot::FetchDeviceRecord);
    call.item = deviceIndex;
    std::int32_t status;
    if (d.enter(std::move(call), &status) != Fate::Answer) return status;
    // Tested before the index, so in this mode even an index beyond the board gets status 0 with a
    // null entry.
    if (d.fetchNullEntry) {
      *entry = nullptr;
      return 0;
    }
    const std::vector<std::uint32_t> &devices = d.board.devices();
    // The index counts from 0 here, unlike the device numbers of ItemOfDeviceNumber. The entry
    // handed out still belongs to the board's item.
    if (deviceIndex >= devices.size()) return kNoSuchDevice;
    *entry = d.board.require(devices[deviceIndex]).entry.get();
    return 0;
  }
};

namespace {

// --- the slots the database does not serve -----------------------------------

// Every slot takes the context first, so each unserved slot is a function
// of the context alone, one per slot number, that reports its number.
template <int Slot> std::int32_t Unserved(uintptr_t ctx) {
  // The call bypasses enter, so it is not counted or logged, and the failure and silence rules do
  // not apply to it.
  Database::Impl::Of(ctx).unserved(Slot);
  return kUnservedDatabaseSlotStatus;
}

// Each slot number gets its own instantiation, which is how a plain function pointer can know
// which slot it stands for.
template <int Slot> RcxUnusedSlot UnservedSlot() {
  return reinterpret_cast<RcxUnusedSlot>(&Unserved<Slot>);
}

// Expands to one assignment per index. For First 20 and two slots, slots[0] gets the stub for 20
// and slots[1] the stub for 21.
template <int First, std::size_t... I>
void FillUnserved(RcxUnusedSlot *slots, std::index_sequence<I...>) {
  ((slots[I] = UnservedSlot<First + static_cast<int>(I)>()), ...);
}

// A run of unserved slots from slot number `First`.
template <int First, std::size_t N> void FillUnserved(RcxUnusedSlot (&slots)[N]) {
  // The run's length is deduced from the array member, so it follows the table's declaration.
  FillUnserved<First>(slots, std::make_index_sequence<N>{});
}

// Slot numbers come from member offsets, so they stay right if a run changes its length. An unused
// member added to the table needs a line here, or it stays null from the table's initialisation.
void FillUnservedSlots(ConfigDatabaseTable &t) {
  using T = ConfigDatabaseTable;
  FillUnserved<SlotNumber(offsetof(T, unused0))>(t.unused0);
  t.unused11 = UnservedSlot<SlotNumber(offsetof(T, unused11))>();
  t.unused17 = UnservedSlot<SlotNumber(offsetof(T, unused17))>();
  FillUnserved<SlotNumber(offsetof(T, unused20))>(t.unused20);
  FillUnserved<SlotNumber(offsetof(T, unused24))>(t.unused24);
  FillUnserved<SlotNumber(offsetof(T, unused29))>(t.unused29);
  FillUnserved<SlotNumber(offsetof(T, unused32))>(t.unused32);
  FillUnserved<SlotNumber(offsetof(T, unused35))>(t.unused35);
  FillUnserved<SlotNumber(offsetof(T, unused74))>(t.unused74);
}

// Each assignment checks the function's signature against the table member. The functions are
// static because the table holds plain function pointers.
void FillServedSlots(ConfigDatabaseTable &t) {
  using I = Database::Impl;
  t.GetNullItemId = &I::GetNullItemId;
  t.GetSettingsItem = &I::GetSettingsItem;
  t.FindItemByName = &I::FindItemByName;
  t.FindProperty = &I::FindProperty;
  t.GetItemDataSlot = &I::GetItemDataSlot;
  t.ReadStringValue = &I::ReadStringValue;
  t.ReadFlagValue = &I::ReadFlagValue;
  t.ReadNumberValue = &I::ReadNumberValue;
  t.FirstItemOfKind = &I::FirstItemOfKind;
  t.NextItemOfKind = &I::NextItemOfKind;
  t.FirstMemberItem = &I::FirstMemberItem;
  t.NextMemberItem = &I::NextMemberItem;
  t.FirstChildItem = &I::FirstChildItem;
  t.NextChildItem = &I::NextChildItem;
  t.ItemOfDeviceNumber = &I::ItemOfDeviceNumber;
  t.GetDeviceSummary = &I::GetDeviceSummary;
  t.FetchDeviceRecord = &I::FetchDeviceRecord;
  t.ReadBoolValue = &I::ReadBoolValue;
}

} // namespace

// --- Database -----------------------------------------------------------------

Database::Database(const Board &board) : impl_(std::make_unique<Impl>(board)) {
  FillServedSlots(impl_->table);
  FillUnservedSlots(impl_->table);
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Database::~Database() = default;

const ConfigDatabaseTable *Database::table() const { return &impl_->table; }
// The unique_ptr keeps Impl at one address for the database's lifetime, so the context stays valid
// as long as the database does.
uintptr_t Database::context() const { return reinterpret_cast<uintptr_t>(impl_.get()); }
// Returns the same address that GetItemDataSlot reports, even after setNullCellAddress.
void **Database::cell(std::uint32_t itemId) { return &impl_->requireCell(itemId).value; }

// Replaces the previous observer; an empty function switches observing off.
void Database::onCall(std::function<void(const DbCall &)> observer) {
  impl_->observer = std::move(observer);
}

void Database::onUnservedSlot(std::function<void(int slot)> handler) {
  impl_->onUnserved = std::move(handler);
}

void Database::setNullItemId(std::uint32_t id) { impl_->nullItemId = id; }
void Database::setSettingsId(std::uint32_t id) { impl_->settingsOverride = id; }
void Database::setCellValid(std::uint32_t item, bool valid) {
  impl_->requireCell(item).valid = valid;
}
// Nothing here undoes this, and the valid byte is left alone.
void Database::setNullCellAddress(std::uint32_t item) {
  impl_->requireCell(item).nullAddress = true;
}
void Database::setFetchNullEntry(bool on) { impl_->fetchNullEntry = on; }
void Database::overrideCount(DbSlot slot, std::uint32_t count) {
  impl_->countOverrides[slot] = count;
}
void Database::endlessItems(bool on) { impl_->endless = on; }
// Setting the same slot and k again replaces the status. The count runs from the last clearLog and
// not from this call, so after three calls of the slot a rule for k = 1 waits for the next
// clearLog.
void Database::failCall(DbSlot slot, int k, std::int32_t status) {
  impl_->failures[{slot, k}] = status;
}
void Database::silentCall(DbSlot slot, int k) { impl_->silences.insert({slot, k}); }
void Database::errorByte(DbSlot slot, int k, std::uint8_t error) {
  impl_->errorBytes[{slot, k}] = error;
}

// Switching recording off keeps the entries already logged.
void Database::record(bool on) { impl_->recording = on; }
int Database::calls(DbSlot slot) const { return impl_->counts[static_cast<std::size_t>(slot)]; }
int Database::totalCalls() const { return impl_->total; }
// This refers to the live log: later calls extend it and clearLog empties it. The overload below
// returns a copy that stays as it was.
const std::vector<DbCall> &Database::log() const { return impl_->calls; }
std::vector<DbCall> Database::log(DbSlot slot) const {
  std::vector<DbCall> picked;
  for (const DbCall &call : impl_->calls)
    if (call.slot == slot) picked.push_back(call);
  return picked;
}
// The seams stay in place. Since counting restarts, a failure set for call 1 applies again to the
// next call of its slot.
void Database::clearLog() {
  impl_->calls.clear();
  impl_->counts.fill(0);
  impl_->total = 0;
}

} // namespace board
