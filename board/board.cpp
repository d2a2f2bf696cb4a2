// A board's configuration: items with properties, devices with their device
// entries, subpaths with members and a parent router, and the indexes that
// keep every read constant-time however big the board grows.
#include "board.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <unordered_map>

namespace board {

namespace {

// One byte of the family field is held back, so a keyword cut to this length still ends in a NUL
// in the zeroed entry.
constexpr std::size_t kFamilyKeywordChars = sizeof(DeviceEntry::family) - 1;
constexpr std::uint32_t kFlagMask = 0xFFu; // a number's flag reading is its low byte
const char *const kSettingsName = "settings";
const char *const kDeviceNameKey = "DEVICE.NAME";
const char *const kDeviceFamilyKey = "DEVICE.FAMILY";
const char *const kSubpathNameKey = "SUBPATH.NAME";

// Only `text` is lowered, so `lower` has to be given in lower case already. The size test comes
// first because std::equal is handed no end for `lower` and would read past it on a longer text.
bool EqualNoCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char c, char l) {
           // std::tolower is undefined for negative values other than EOF, which a plain char
           // above 0x7F can be, hence the cast.
           return std::tolower(static_cast<unsigned char>(c)) == l;
         });
}

bool IsTrueWord(std::string_view text) {
  return EqualNoCase(text, "true") || EqualNoCase(text, "yes") || EqualNoCase(text, "on");
}

// Gives -1 both for a character that is no digit and for a digit too large for the base: 'a' is
// worth 10, so it ends a decimal number but continues a hexadecimal one.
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
  // Arithmetic wraps modulo 2^32: "-1" reads as 4294967295 and "4294967297" as 1. Parsing stops at
  // the first non-digit, so "12ab" gives 12, while " 5" gives 0 because spaces are not skipped.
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

bool Sets(const Props &props, const std::string &key) {
  return std::any_of(props.begin(), props.end(), [&](const auto &p) { return p.first == key; });
}

// Text-keyed maps that look up by string_view without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
template <typename T> using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

// Returns a reference to one shared empty list for an absent key, so a read never inserts an entry
// into the map.
template <typename Map>
const std::vector<std::uint32_t> &ListOr(const Map &lists, std::uint32_t key) {
  static const std::vector<std::uint32_t> none;
  auto it = lists.find(key);
  return it == lists.end() ? none : it->second;
}

} // namespace

// --- Value ----------------------------------------------------------------

Value::Value(const char *t) : Value(std::string(t != nullptr ? t : "")) {}

// Here the flag is a truth value, not the low byte: the text "256" gives flag 1, whereas the
// number 256 gives flag 0. "yes" parses as number 0 but still sets flag and boolean to 1.
Value::Value(std::string t) : text(std::move(t)) {
  number = ParseNumber(text);
  const std::uint8_t truth = (number != 0 || IsTrueWord(text)) ? 1 : 0;
  flag = truth;
  boolean = truth;
}

// The unsigned constructor fills the number readings, then the text is rewritten to keep the sign:
// -1 has number 4294967295 and flag 255 but text "-1".
Value::Value(int n) : Value(static_cast<std::uint32_t>(n)) { text = std::to_string(n); }

// Flag and boolean can disagree: 256 has a low byte of 0, so its flag is 0 while its boolean is 1.
Value::Value(std::uint32_t n)
    : text(std::to_string(n)), number(n), flag(static_cast<std::uint8_t>(n & kFlagMask)),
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

// The bytes still go through the text constructor, so number, flag and boolean follow from them;
// only the reported length is detached from the real size.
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

// --- the board's state ------------------------------------------------------

struct Board::Impl {
  // An item with what the board keeps to answer reads about it quickly.
  // A key's property number is found by a look over the item's properties
  // while it has at most kFewProperties (every item a board file makes),
  // and by a key map built once it has more.
  static constexpr std::size_t kFewProperties = 16;
  struct Slot {
    Item item;
    std::size_t kindPosition = 0;                    // its place in its kind's id list
    // Stays null until the item has more than kFewProperties properties; from then on set() and
    // remove() must keep it in step with the list.
    std::unique_ptr<TextMap<std::uint32_t>> numbers; // key -> property number, set keys only
    std::vector<std::uint32_t> children;             // a router's subpaths

    // Numbers are places in the property list plus one, which leaves 0 free to mean "not set".
    // Removed entries are passed over, so a key that was removed and set again is found at its
    // later place.
    std::uint32_t numberOf(std::string_view key) const {
      if (numbers) {
        auto it = numbers->find(key);
        return it == numbers->end() ? 0 : it->second;
      }
      const std::vector<Property> &properties = item.properties;
      for (std::size_t i = 0; i < properties.size(); ++i)
        if (!properties[i].removed && properties[i].key == key)
          return static_cast<std::uint32_t>(i + 1);
      return 0;
    }
    void indexKeys() {
      numbers = std::make_unique<TextMap<std::uint32_t>>();
      numbers->reserve(item.properties.size());
      // Removed entries must be left out: emplace keeps the first entry for a key, so a key
      // removed at number 1 and set again as number 3 would otherwise map to 1.
      for (std::size_t i = 0; i < item.properties.size(); ++i)
        if (!item.properties[i].removed)
          numbers->emplace(item.properties[i].key, static_cast<std::uint32_t>(i + 1));
    }
  };

  std::deque<Slot> slots; // by id - 1; a deque keeps items in place as the board grows
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> kinds; // ids by kind
  // kind -> name -> first id; the names are the items' own, which stay in place.
  std::unordered_map<std::uint32_t, std::unordered_map<std::string_view, std::uint32_t>> names;
  std::vector<std::uint32_t> devices; // device ids by device index
  // Subpaths whose router id is no item yet, handed to the router's slot
  // when it is made.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> childrenAwaiting;
  // Replacing a value adds another text and leaves the old one here, so pointers handed out
  // earlier still read what they did. The list therefore grows with every set().
  std::deque<std::string> texts; // every text handed out, never moved or freed
  std::uint32_t settingsId = kNoItem;

  // Ids run from 1 to slots.size() without gaps, as slots are only ever appended. Both kNullItemId
  // and kNoItem therefore end up as null.
  Slot *find(std::uint32_t id) {
    if (id == kNullItemId || id > slots.size()) return nullptr;
    return &slots[id - 1];
  }
  Slot &require(std::uint32_t id) {
    Slot *slot = find(id);
    if (slot == nullptr) throw std::invalid_argument("board::Board: no item " + std::to_string(id));
    return *slot;
  }
  Slot &requireDevice(std::uint32_t id) {
    Slot &slot = require(id);
    if (slot.item.kind != RCX_ITEM_DEVICE)
      throw std::invalid_argument("board::Board: item " + std::to_string(id) + " is not a device");
    return slot;
  }

  // Appends an item and enters it in the indexes by kind and by name. The returned reference
  // outlasts later additions because the deque never moves its elements.
  Item &add(std::uint32_t kind, std::string name) {
    Slot &slot = slots.emplace_back();
    Item &item = slot.item;
    item.id = static_cast<std::uint32_t>(slots.size());
    item.kind = kind;
    item.name = std::move(name);
    std::vector<std::uint32_t> &ofKind = kinds[kind];
    slot.kindPosition = ofKind.size();
    ofKind.push_back(item.id);
    // The key is a view of item.name, so it has to be taken after the name has reached its final
    // place, and that name must not change afterwards. A duplicate name leaves the earlier entry
    // alone.
    names[kind].try_emplace(item.name, item.id); // FindItemByName answers the first
    if (!childrenAwaiting.empty()) takeAwaitingChildren(slot);
    return item;
  }

  // A subpath may name a router that is not made yet: with three items on the board, one naming
  // router 5 waits under key 5 until the fifth item is added. The id's kind is not checked.
  void addChild(std::uint32_t router, std::uint32_t subpath) {
    if (Slot *parent = find(router))
      parent->children.push_back(subpath);
    else
      childrenAwaiting[router].push_back(subpath);
  }
  void takeAwaitingChildren(Slot &slot) {
    auto awaiting = childrenAwaiting.find(slot.item.id);
    if (awaiting == childrenAwaiting.end()) return;
    slot.children = std::move(awaiting->second);
    childrenAwaiting.erase(awaiting);
  }

  // Touching kinds and names creates empty entries for a kind without items, which readers see as
  // an empty list or no match.
  void reserve(std::uint32_t kind, std::size_t more) {
    std::vector<std::uint32_t> &ofKind = kinds[kind];
    ofKind.reserve(ofKind.size() + more);
    auto &named = names[kind];
    named.reserve(named.size() + more);
    if (kind == RCX_ITEM_DEVICE) devices.reserve(devices.size() + more);
  }

  void set(std::uint32_t id, std::string key, Value value) {
    set(require(id), std::move(key), std::move(value));
  }

  void set(Slot &slot, std::string key, Value value) {
    // The text is copied before `value` is moved from below; p.stored points at this lasting copy,
    // not at the text inside the property.
    const std::string *stored = &texts.emplace_back(value.text);
    if (const std::uint32_t known = slot.numberOf(key)) {
      Property &p = slot.item.properties[known - 1];
      p.value = std::move(value);
      p.stored = stored;
      return;
    }
    auto &properties = slot.item.properties;
    // Removed entries count too, so a number is never given out twice on one item.
    const auto number = static_cast<std::uint32_t>(properties.size() + 1);
    // The map needs its copy of the key before the next line moves the key away.
    if (slot.numbers) slot.numbers->emplace(key, number);
    properties.push_back(Property{std::move(key), std::move(value), stored});
    // Runs once, when the 17th property arrives, and after the push so that the new key is indexed
    // as well.
    if (!slot.numbers && properties.size() > kFewProperties) slot.indexKeys();
  }

  // The item's properties, with room for `more` set after them.
  void setAll(std::uint32_t id, Props props, std::size_t more = 0) {
    // Properties are set in the given order; if a key occurs twice, the last value wins but keeps
    // the first one's number.
    Slot &slot = require(id);
    slot.item.properties.reserve(slot.item.properties.size() + props.size() + more);
    for (auto &[key, value] : props)
      set(slot, std::move(key), std::move(value));
  }

  // The entry is only marked, so later numbers do not shift. An unset key is ignored, while an
  // unknown item throws.
  void remove(std::uint32_t id, const std::string &key) {
    Slot &slot = require(id);
    const std::uint32_t known = slot.numberOf(key);
    if (known == 0) return;
    slot.item.properties[known - 1].removed = true;
    if (slot.numbers) slot.numbers->erase(key);
  }
};

// --- Board ------------------------------------------------------------------

Board::Board() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Board::~Board() = default;

std::uint32_t Board::settings(Props props) {
  Impl &b = *impl_;
  // Later calls reuse the one settings item and merge their properties into it.
  if (b.settingsId == kNoItem) b.settingsId = b.add(kKindSettings, kSettingsName).id;
  b.setAll(b.settingsId, std::move(props));
  return b.settingsId;
}

std::uint32_t Board::family(std::string name, Props props) {
  const std::uint32_t id = impl_->add(RCX_ITEM_FAMILY, std::move(name)).id;
  impl_->setAll(id, std::move(props));
  return id;
}

std::uint32_t Board::device(std::string name, std::string familyKeyword, Props props) {
  Impl &b = *impl_;
  // Both checks must come before `props` is moved into setAll() below.
  const bool nameGiven = Sets(props, kDeviceNameKey);
  const bool familyGiven = Sets(props, kDeviceFamilyKey);
  Item &item = b.add(RCX_ITEM_DEVICE, name);
  // Taken before the push, so the first device gets index 0 and the index is also its place in
  // `devices`.
  item.deviceIndex = static_cast<int>(b.devices.size());
  b.devices.push_back(item.id);
  item.entry = std::make_unique<DeviceEntry>();
  // Zeroing the whole entry also supplies the NUL behind the family keyword copied next, which is
  // cut if it is too long.
  std::memset(item.entry.get(), 0, sizeof(DeviceEntry));
  std::memcpy(item.entry->family, familyKeyword.data(),
              std::min(familyKeyword.size(), kFamilyKeywordChars));
  const std::uint32_t id = item.id;
  // The defaults are set after the given properties and numbered behind them: with two other keys
  // given, the name becomes property 3 and the family property 4. The extra count reserves their
  // room in advance.
  b.setAll(id, std::move(props), (nameGiven ? 0 : 1) + (familyGiven ? 0 : 1));
  if (!nameGiven) b.set(id, kDeviceNameKey, Value(std::move(name)));
  if (!familyGiven) b.set(id, kDeviceFamilyKey, Value(std::move(familyKeyword)));
  return id;
}

// Neither the router id nor the member ids are checked against the board; they are stored as
// given.
std::uint32_t Board::subpath(std::string name, std::uint32_t router,
                             std::vector<std::uint32_t> devices, Props props) {
  Impl &b = *impl_;
  const bool nameGiven = Sets(props, kSubpathNameKey);
  Item &item = b.add(RCX_ITEM_SUBPATH, name);
  item.router = router;
  item.members = std::move(devices);
  const std::uint32_t id = item.id;
  b.addChild(router, id);
  b.setAll(id, std::move(props), nameGiven ? 0 : 1);
  if (!nameGiven) b.set(id, kSubpathNameKey, Value(std::move(name)));
  return id;
}

void Board::setProperty(std::uint32_t item, std::string key, Value value) {
  impl_->set(item, std::move(key), std::move(value));
}

void Board::removeProperty(std::uint32_t item, const std::string &key) { impl_->remove(item, key); }

DeviceEntry &Board::entry(std::uint32_t deviceId) {
  // Items of device kind are made only by device(), which always gives them an entry, so the
  // pointer is set once requireDevice() has passed.
  return *impl_->requireDevice(deviceId).item.entry;
}

const Item *Board::find(std::uint32_t id) const {
  const Impl::Slot *slot = impl_->find(id);
  return slot == nullptr ? nullptr : &slot->item;
}

const Item &Board::require(std::uint32_t id) const { return impl_->require(id).item; }

const Item *Board::findByName(std::uint32_t kind, std::string_view name) const {
  auto ofKind = impl_->names.find(kind);
  if (ofKind == impl_->names.end()) return nullptr;
  auto it = ofKind->second.find(name);
  return it == ofKind->second.end() ? nullptr : find(it->second);
}

std::uint32_t Board::deviceIndex(std::uint32_t deviceId) const {
  // Other items hold -1 here; requireDevice() throws before that could turn into a huge unsigned
  // index.
  return static_cast<std::uint32_t>(impl_->requireDevice(deviceId).item.deviceIndex);
}

bool Board::hasSettings() const { return impl_->settingsId != kNoItem; }
std::uint32_t Board::settingsId() const { return impl_->settingsId; }
std::size_t Board::itemCount() const { return impl_->slots.size(); }
const std::vector<std::uint32_t> &Board::devices() const { return impl_->devices; }

const std::vector<std::uint32_t> &Board::ofKind(std::uint32_t kind) const {
  return ListOr(impl_->kinds, kind);
}

std::size_t Board::kindPosition(std::uint32_t id) const { return impl_->require(id).kindPosition; }

// Before the router exists, this answers from the waiting lists. Such a reference must not be kept
// while building, since making the router's item erases the waiting entry.
const std::vector<std::uint32_t> &Board::children(std::uint32_t router) const {
  const Impl::Slot *slot = impl_->find(router);
  return slot == nullptr ? ListOr(impl_->childrenAwaiting, router) : slot->children;
}

void Board::reserveItems(std::uint32_t kind, std::size_t more) { impl_->reserve(kind, more); }

// The pointer leads into a vector, so adding properties to the item can invalidate it; the text
// behind `stored` stays put.
const Property *Board::property(std::uint32_t item, std::uint32_t number) const {
  const Impl::Slot *slot = impl_->find(item);
  if (slot == nullptr || number == 0 || number > slot->item.properties.size()) return nullptr;
  const Property &p = slot->item.properties[number - 1];
  return p.removed ? nullptr : &p;
}

std::uint32_t Board::propertyNumber(std::uint32_t item, std::string_view key) const {
  const Impl::Slot *slot = impl_->find(item);
  return slot == nullptr ? 0 : slot->numberOf(key);
}

} // namespace board
