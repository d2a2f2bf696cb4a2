// Route dispatch: each route operation checks its handle, reads the family
// keyword of the router device and hands the request to the driver of that
// family. Pass-through families succeed without a scan; every other family
// is refused. A driven operation that succeeds ends with one ScanFinish.
#include "engine/dispatch.hpp"

#include "config/text.hpp"
#include "engine/primitives.hpp"
#include "frame/handle.hpp"
#include "frame/operation_table.hpp"
#include "platform/compiler.hpp"
#include "routers/driver.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

namespace pyrtessel {

struct RouterFamily {
  const char *keyword;
  const RouterDriver *driver; // null: a pass-through family
  std::uint8_t rVariant;      // what OpenRouter writes into the handle's R-variant flag
};

namespace {

constexpr std::size_t kDrivenFamilyCount = 8;
constexpr std::size_t kPassThroughFamilyCount = 7;

// The driven families first, in the order of ClassifyRouterFamily's flags,
// then the pass-through families in the order of ClassifyPassThroughFamily's.
// linkmux_s and linkmux_s_lite run the operations of linkmux_r and
// linkmux_r_lite; only the R-variant flag tells them apart.
constexpr RouterFamily kFamilies[] = {
    // keyword          driver                rVariant
    {"linkmux_p", &kLinkmuxPDriver, 0},
    {"linkmux_q", &kLinkmuxQDriver, 0},
    {"linkmux_r", &kLinkmuxRDriver, 1},
    {"linkmux_r_lite", &kLinkmuxRLiteDriver, 1},
    {"linkmux_s", &kLinkmuxRDriver, 0},
    {"linkmux_s_lite", &kLinkmuxRLiteDriver, 0},
    {"linkmux_t", &kLinkmuxTDriver, 0},
    {"warden", &kLinkmuxPDriver, 0},
    {"relay_ni", nullptr, 0},
    {"relay_nd", nullptr, 0},
    {"relay_fi", nullptr, 0},
    {"relay_fd", nullptr, 0},
    {"accport_pc", nullptr, 0},
    {"accport", nullptr, 0},
    {"sysmon", nullptr, 0},
};
static_assert(std::size(kFamilies) == kDrivenFamilyCount + kPassThroughFamilyCount);

constexpr const RouterFamily *kDrivenFamilies = kFamilies;
constexpr const RouterFamily *kPassThroughFamilies = kFamilies + kDrivenFamilyCount;

// A null keyword (one the device entry did not terminate) names no family.
bool KeywordNames(const char *keyword, const RouterFamily &family) {
  return keyword != nullptr && CompareNoCase(keyword, family.keyword) == 0;
}

// A family keyword folded to lower case and packed into two words, so that
// a keyword is compared with each family in two word comparisons. Every
// family keyword is shorter than the 16 bytes of the words; a text that
// does not end within them names no family.
constexpr std::size_t kFoldedBytes = 16;
constexpr unsigned kBitsPerByte = 8;

struct FoldedKeyword {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  constexpr bool operator==(const FoldedKeyword &) const = default;
};

// Only ASCII letters are folded, as CompareNoCase does.
constexpr std::uint64_t FoldedByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') ? byte - 'A' + 'a' : byte;
}

// False when the text does not end within the words.
constexpr bool FoldKeyword(const char *text, FoldedKeyword *folded) {
  std::uint64_t words[2] = {0, 0};
  for (std::size_t i = 0; i < kFoldedBytes; ++i) {
    if (text[i] == '\0') {
      *folded = {words[0], words[1]};
      return true;
    }
    words[i / 8] |= FoldedByte(text[i]) << (kBitsPerByte * (i % 8));
  }
  return false;
}

constexpr FoldedKeyword FoldedFamily(const char *keyword) {
  FoldedKeyword folded;
  FoldKeyword(keyword, &folded);
  return folded;
}

template <std::size_t... I> constexpr auto FoldFamilies(std::index_sequence<I...>) {
  return std::array<FoldedKeyword, sizeof...(I)>{FoldedFamily(kFamilies[I].keyword)...};
}
constexpr auto kFoldedFamilies = FoldFamilies(std::make_index_sequence<std::size(kFamilies)>{});

// Every family keyword fits the words and is in lower case already.
constexpr bool FamiliesFold() {
  for (const RouterFamily &family : kFamilies) {
    FoldedKeyword folded;
    if (!FoldKeyword(family.keyword, &folded)) return false;
  }
  return true;
}
static_assert(FamiliesFold());

// The device entry's keyword field, folded: its first 16 bytes are read
// as two words at once, cut at the first NUL and folded to lower case, a
// byte lane at a time in each word. A field without a NUL in those bytes
// names no family: every family keyword is shorter.
constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kLowSevenBits = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kLargestAscii = 0x7F;
constexpr std::uint64_t kHighBit = 0x80;
constexpr unsigned kHighToCaseBit = 2; // bit 7 of a byte moved to bit 5, 'a' - 'A'
constexpr unsigned kCaseBitShift = 5;  // 'a' - 'A' is bit 5

// The high bit of the first NUL byte of `word` (and perhaps of bytes after
// it), or 0 when it holds none.
constexpr std::uint64_t NulBytes(std::uint64_t word) {
  return (word - kEveryByte) & ~word & kHighBits;
}

// The bytes of `word` before the byte whose high bit `nul` has lowest.
constexpr std::uint64_t BytesBefore(std::uint64_t word, std::uint64_t nul) {
  const std::uint64_t lowest = nul & (~nul + 1);
  return word & ((lowest >> (kBitsPerByte - 1)) - 1);
}

// ASCII letters 'A' to 'Z' to lower case, every other byte as it is.
constexpr std::uint64_t FoldWord(std::uint64_t word) {
  const std::uint64_t seven = word & kLowSevenBits;
  const std::uint64_t overZ = seven + kEveryByte * (kLargestAscii - 'Z'); // high bit: above 'Z'
  const std::uint64_t fromA = seven + kEveryByte * (kHighBit - 'A');      // high bit: 'A' or above
  const std::uint64_t upper = (fromA ^ overZ) & ~word & kHighBits;        // ASCII 'A' to 'Z'
  return word | (upper >> kHighToCaseBit);
}

static_assert(std::endian::native == std::endian::little, "keyword words are read little-endian");
static_assert(FoldWord(0x5A41'7A61'5B40'3031ull) == 0x7A61'7A61'5B40'3031ull); // "10@[azAZ"
static_assert(FoldWord(0xC1DA'0000'0000'0000ull) == 0xC1DA'0000'0000'0000ull); // not ASCII

// The keyword field cut at its first NUL, not yet folded; false when the
// first 16 bytes hold no NUL.
bool CutKeywordField(const char (&field)[sizeof(DeviceEntry::family)], FoldedKeyword *cut) {
  static_assert(sizeof field >= kFoldedBytes);
  std::uint64_t words[2];
  std::memcpy(words, field, sizeof words);
  const std::uint64_t nulLow = NulBytes(words[0]);
  if (nulLow != 0) {
    *cut = {BytesBefore(words[0], nulLow), 0};
    return true;
  }
  const std::uint64_t nulHigh = NulBytes(words[1]);
  if (nulHigh == 0) return false;
  *cut = {words[0], BytesBefore(words[1], nulHigh)};
  return true;
}

constexpr FoldedKeyword Folded(const FoldedKeyword &cut) {
  return {FoldWord(cut.low), FoldWord(cut.high)};
}

// The families by a perfect hash of their folded keywords: a multiplier,
// found at compile time, that sends every family to a slot of its own.
constexpr unsigned kFamilySlotBits = 5;
constexpr std::size_t kFamilySlots = std::size_t{1} << kFamilySlotBits;
constexpr std::uint64_t kHighWordMixer = 0x9E3779B97F4A7C15ull; // 2^64 / golden ratio
constexpr std::uint8_t kNoFamily = 0xFF;

// The case bit set in every byte: the same words for a keyword whatever
// the case of its letters, so that the slot is found before any folding.
constexpr std::uint64_t kCaseBits = kEveryByte << kCaseBitShift;

constexpr std::size_t FamilySlot(const FoldedKeyword &keyword, std::uint64_t multiplier) {
  const std::uint64_t low = keyword.low | kCaseBits;
  const std::uint64_t high = keyword.high | kCaseBits;
  const std::uint64_t key = low ^ (high * kHighWordMixer);
  return static_cast<std::size_t>((key * multiplier) >> (64 - kFamilySlotBits));
}

constexpr bool SeparatesFamilies(std::uint64_t multiplier) {
  for (std::size_t i = 0; i < kFoldedFamilies.size(); ++i) {
    for (std::size_t j = i + 1; j < kFoldedFamilies.size(); ++j) {
      if (FamilySlot(kFoldedFamilies[i], multiplier) == FamilySlot(kFoldedFamilies[j], multiplier))
        return false;
    }
  }
  return true;
}

constexpr std::uint64_t FamilyMultiplier() {
  std::uint64_t multiplier = kHighWordMixer;
  while (!SeparatesFamilies(multiplier))
    multiplier += 2;
  return multiplier;
}
constexpr std::uint64_t kFamilyMultiplier = FamilyMultiplier();

constexpr std::array<std::uint8_t, kFamilySlots> FamilySlots() {
  std::array<std::uint8_t, kFamilySlots> slots{};
  for (std::uint8_t &slot : slots)
    slot = kNoFamily;
  for (std::size_t i = 0; i < kFoldedFamilies.size(); ++i)
    slots[FamilySlot(kFoldedFamilies[i], kFamilyMultiplier)] = static_cast<std::uint8_t>(i);
  return slots;
}
constexpr auto kFamilySlotTable = FamilySlots();

// The family the router's device entry names, or null: one slot, then one
// comparison, or two when the keyword is not in lower case already.
const RouterFamily *FindFamily(const DeviceEntry &entry) {
  FoldedKeyword cut;
  if (!CutKeywordField(entry.family, &cut)) return nullptr;
  const std::uint8_t place = kFamilySlotTable[FamilySlot(cut, kFamilyMultiplier)];
  if (place == kNoFamily) return nullptr;
  const FoldedKeyword &family = kFoldedFamilies[place];
  if (family == cut || family == Folded(cut)) return &kFamilies[place];
  return nullptr;
}

// The family of the router's keyword field, matched once for as long as
// the handle's routers name the same one.
const RouterFamily *FamilyOf(RouteControlHandle *h, const DeviceEntry &entry) {
  std::uint64_t low = 0, high = 0;
  std::memcpy(&low, entry.family, sizeof low);
  std::memcpy(&high, entry.family + sizeof low, sizeof high);
  FamilyMemo &memo = h->familyMemo;
  if (memo.family != nullptr && memo.field[0] == low && memo.field[1] == high) return memo.family;
  const RouterFamily *family = FindFamily(entry);
  if (family != nullptr) memo = {{low, high}, family};
  return family;
}

std::int32_t ClassifyAgainst(const char *keyword, const RouterFamily *families, std::size_t count,
                             std::uint8_t *const *flags) {
  for (std::size_t i = 0; i < count; ++i) {
    if (flags[i] == nullptr) return RCX_E_ARGUMENT;
  }
  for (std::size_t i = 0; i < count; ++i)
    *flags[i] = KeywordNames(keyword, families[i]) ? 1 : 0;
  return RCX_OK;
}

enum class RouteOperation { Open, Close, Connect, Disconnect };

struct RouteRequest {
  RouteOperation operation;
  std::uint32_t mode;
  std::uint32_t routerIndex;
  std::uint64_t pathValue;
  const std::uint32_t *subpathIds;
  std::uint32_t subpathCount;
};

std::int32_t RunDriver(RouteControlHandle *h, const RouterDriver &driver, const RouteRequest &r) {
  switch (r.operation) {
  case RouteOperation::Open:
    return driver.open(h, r.mode, r.routerIndex);
  case RouteOperation::Close:
    return driver.close(h, r.mode, r.routerIndex);
  case RouteOperation::Connect:
    return driver.connect(h, r.mode, r.routerIndex, r.pathValue, r.subpathIds, r.subpathCount);
  case RouteOperation::Disconnect:
    return driver.disconnect(h, r.mode, r.routerIndex, r.pathValue, r.subpathIds, r.subpathCount);
  }
  return RCX_E_ARGUMENT;
}

std::int32_t Dispatch(RouteControlHandle *h, const RouteRequest &r) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  // A handle holds shared state only once its creation has taken both
  // host tables; the primitives and lookups rely on them.
  if (h->sharedState == nullptr) return RCX_E_ARGUMENT;
  // The drivers read subpathCount ids from the list.
  if (r.subpathIds == nullptr && r.subpathCount != 0) return RCX_E_ARGUMENT;

  // The keyword comes from the router's device entry on every operation,
  // as LookupRouterFamily reads it; a keyword that does not end within the
  // first 16 bytes of its field names no family either way.
  const DeviceEntry *entry = nullptr;
  const std::int32_t status = h->database().FetchDeviceRecord(r.routerIndex, &entry);
  if (status != RCX_OK) return status;
  if (entry == nullptr) return RCX_E_LOOKUP;

  const RouterFamily *family = FamilyOf(h, *entry);
  if (family == nullptr) return RCX_E_UNKNOWN_FAMILY;
  if (family->driver == nullptr) return RCX_OK; // pass-through: no scan, no ScanFinish

  if (r.operation == RouteOperation::Open) h->rVariant = family->rVariant;
  const std::int32_t driven = RunDriver(h, *family->driver, r);
  if (driven != RCX_OK) return driven;
  return ScanFinish(h);
}

} // namespace

PYRTESSEL_FLATTEN std::int32_t OpenRouter(RouteControlHandle *h, std::uint32_t mode,
                                          std::uint32_t routerIndex) {
  return Dispatch(h, {RouteOperation::Open, mode, routerIndex, 0, nullptr, 0});
}

PYRTESSEL_FLATTEN std::int32_t CloseRouter(RouteControlHandle *h, std::uint32_t mode,
                                           std::uint32_t routerIndex) {
  return Dispatch(h, {RouteOperation::Close, mode, routerIndex, 0, nullptr, 0});
}

namespace {

// Open and close as the operation table offers them: after a failure the
// handle detaches from its shared state (frame/operation_table.hpp). Here,
// so that the route operation is in line.
std::int32_t
RunOrDetach(std::int32_t (*operation)(RouteControlHandle *, std::uint32_t, std::uint32_t),
            RouteControlHandle *handle, std::uint32_t mode, std::uint32_t routerIndex) {
  if (handle == nullptr) return RCX_E_ARGUMENT;
  const std::int32_t status = operation(handle, mode, routerIndex);
  if (status != RCX_OK) DetachAfterFailure(handle);
  return status;
}

} // namespace

PYRTESSEL_FLATTEN std::int32_t OpenRouterOrDetach(RouteControlHandle *handle, std::uint32_t mode,
                                                  std::uint32_t routerIndex) {
  return RunOrDetach(OpenRouter, handle, mode, routerIndex);
}

PYRTESSEL_FLATTEN std::int32_t CloseRouterOrDetach(RouteControlHandle *handle, std::uint32_t mode,
                                                   std::uint32_t routerIndex) {
  return RunOrDetach(CloseRouter, handle, mode, routerIndex);
}

PYRTESSEL_FLATTEN std::int32_t ConnectSubpaths(RouteControlHandle *h, std::uint32_t mode,
                                               std::uint32_t routerIndex, std::uint64_t pathValue,
                                               const std::uint32_t *subpathIds,
                                               std::uint32_t subpathCount) {
  return Dispatch(
      h, {RouteOperation::Connect, mode, routerIndex, pathValue, subpathIds, subpathCount});
}

PYRTESSEL_FLATTEN std::int32_t DisconnectSubpaths(RouteControlHandle *h, std::uint32_t mode,
                                                  std::uint32_t routerIndex,
                                                  std::uint64_t pathValue,
                                                  const std::uint32_t *subpathIds,
                                                  std::uint32_t subpathCount) {
  return Dispatch(
      h, {RouteOperation::Disconnect, mode, routerIndex, pathValue, subpathIds, subpathCount});
}

std::int32_t LookupRouterFamily(RouteControlHandle *h, std::uint32_t routerIndex,
                                const char **keyword) {
  if (h == nullptr || keyword == nullptr) return RCX_E_ARGUMENT;
  *keyword = nullptr;
  const DeviceEntry *entry = nullptr;
  const std::int32_t status = h->database().FetchDeviceRecord(routerIndex, &entry);
  if (status != RCX_OK) return status;
  if (entry == nullptr) return RCX_E_LOOKUP;
  // The keyword must end within its field; an unterminated one is left
  // null and names no family.
  if (std::memchr(entry->family, '\0', sizeof entry->family) != nullptr) {
    *keyword = entry->family;
  }
  return RCX_OK;
}

std::int32_t ClassifyRouterFamily(const char *keyword, std::uint8_t *flags[8]) {
  if (flags == nullptr) return RCX_E_ARGUMENT;
  return ClassifyAgainst(keyword, kDrivenFamilies, kDrivenFamilyCount, flags);
}

std::int32_t ClassifyPassThroughFamily(const char *keyword, std::uint8_t *flags[7]) {
  if (flags == nullptr) return RCX_E_ARGUMENT;
  return ClassifyAgainst(keyword, kPassThroughFamilies, kPassThroughFamilyCount, flags);
}

} // namespace pyrtessel
