// Read-only board lookups shared by the router drivers: whether devices
// behind a router or on listed subpaths run on an adaptive test clock, the
// router's own device numbers, and the record of a subpath.
//
// The database reports walk errors through error bytes; which code an
// error byte becomes depends on the call that set it (the first-member and
// next-child calls give -325, the others -324). A walk never goes past the
// number of items the database reported at its start: a further item is
// that walk's error.
#include "engine/lookups.hpp"

#include "handle/handle.hpp"

namespace pyrtessel {

namespace {

constexpr const char *kDeviceAdaptiveKey = "DEVICE.ADAPTIVE";
constexpr const char *kDeviceFamilyKey = "DEVICE.FAMILY";
constexpr const char *kFamilyAdaptiveKey = "FAMILY.ADAPTIVE";

// Only exactly 1 marks a device or family as adaptive.
constexpr std::uint8_t kFlagSet = 1;

// What each call's error byte becomes.
constexpr std::int32_t kItemOfDeviceNumberError = RCX_E_LOOKUP;
constexpr std::int32_t kFirstChildError = RCX_E_LOOKUP;
constexpr std::int32_t kNextChildError = RCX_E_MEMBER_WALK;
constexpr std::int32_t kFirstMemberError = RCX_E_MEMBER_WALK;
constexpr std::int32_t kNextMemberError = RCX_E_LOOKUP;

// A flag property of an item; the found byte is not consulted, the reader
// is asked in every case.
std::int32_t ReadAdaptiveFlag(const Database &db, std::uint32_t item, const char *key,
                              std::uint64_t *property, bool *adaptive) {
  std::uint8_t found = 0;
  std::int32_t status = db.FindProperty(item, key, property, &found);
  if (status != RCX_OK) return status;
  std::uint8_t value = 0;
  status = db.ReadFlagValue(*property, &value);
  if (status != RCX_OK) return status;
  if (value == kFlagSet) *adaptive = true;
  return RCX_OK;
}

// The device's own mark, then the mark of the family it names.
std::int32_t ExamineDevice(const Database &db, std::uint32_t device, std::uint64_t *property,
                           bool *adaptive) {
  std::int32_t status = ReadAdaptiveFlag(db, device, kDeviceAdaptiveKey, property, adaptive);
  if (status != RCX_OK) return status;

  std::uint8_t found = 0;
  status = db.FindProperty(device, kDeviceFamilyKey, property, &found);
  if (status != RCX_OK) return status;
  std::uint64_t length = 0;
  const char *familyName = nullptr;
  status = db.ReadStringValue(*property, &length, &familyName);
  if (status != RCX_OK) return status;

  std::uint32_t family = kNoItem;
  status = db.FindItemByName(kKindFamily, familyName, &family, &found);
  if (status != RCX_OK) return status;
  return ReadAdaptiveFlag(db, family, kFamilyAdaptiveKey, property, adaptive);
}

// Walks every device of one subpath (it does not stop at the first
// adaptive one) and reports whether any of them is adaptive.
std::int32_t ExamineSubpath(const Database &db, std::uint32_t subpath, bool *adaptive) {
  if (subpath == kNoItem) return RCX_E_LOOKUP;
  *adaptive = false;
  std::uint64_t property = 0;

  std::uint32_t device = kNoItem;
  std::uint32_t count = 0;
  std::uint8_t error = 0;
  std::int32_t status = db.FirstMemberItem(kKindSubpath, subpath, &device, &count, &error);
  if (status != RCX_OK) return status;
  if (error != 0) return kFirstMemberError;
  if (count == 0) return RCX_OK;

  for (std::uint32_t visited = 1;; ++visited) {
    status = ExamineDevice(db, device, &property, adaptive);
    if (status != RCX_OK) return status;

    std::uint32_t next = kNoItem;
    std::uint8_t done = 0;
    error = 0;
    status = db.NextMemberItem(device, &next, &done, &error);
    if (status != RCX_OK) return status;
    if (error != 0) return kNextMemberError;
    if (done != 0) return RCX_OK;
    if (visited == count) return kNextMemberError; // more devices than reported
    device = next;
  }
}

} // namespace

std::int32_t RouterHasAdaptiveDevice(RouteControlHandle *h, std::uint32_t routerIndex,
                                     std::uint8_t *adaptive) {
  if (h == nullptr || adaptive == nullptr) return RCX_E_ARGUMENT;
  if (routerIndex == kNoItem) return RCX_E_LOOKUP;
  *adaptive = 0;
  const Database db = h->database();

  // The database numbers devices from 1; no router (0xFFFFFFFF) stays so.
  const std::uint32_t deviceNumber = routerIndex + 1;
  std::uint32_t router = kNoItem;
  std::uint8_t error = 0;
  std::int32_t status = db.ItemOfDeviceNumber(deviceNumber, &router, &error);
  if (status != RCX_OK) return status;
  if (error != 0) return kItemOfDeviceNumberError;

  std::uint32_t subpath = kNoItem;
  std::uint32_t count = 0;
  error = 0;
  status = db.FirstChildItem(kKindDevice, router, &subpath, &count, &error);
  if (status != RCX_OK) return status;
  if (error != 0) return kFirstChildError;
  if (count == 0) return RCX_OK;

  bool subpathAdaptive = false;
  for (std::uint32_t visited = 1;; ++visited) {
    status = ExamineSubpath(db, subpath, &subpathAdaptive);
    if (status != RCX_OK) return status;
    if (subpathAdaptive) break;

    std::uint32_t next = kNoItem;
    std::uint8_t done = 0;
    error = 0;
    status = db.NextChildItem(subpath, &next, &done, &error);
    if (status != RCX_OK) return status;
    if (error != 0) return kNextChildError;
    if (done != 0) break;
    if (visited == count) return kNextChildError; // more subpaths than reported
    subpath = next;
  }
  *adaptive = subpathAdaptive ? 1 : 0;
  return RCX_OK;
}

std::int32_t SubpathsHaveAdaptiveDevice(RouteControlHandle *h, const std::uint32_t *subpathIds,
                                        std::uint32_t count, std::uint8_t *adaptive) {
  if (h == nullptr || adaptive == nullptr) return RCX_E_ARGUMENT;
  *adaptive = 0;
  if (count == 0) return RCX_OK;
  if (subpathIds == nullptr) return RCX_E_ARGUMENT;
  const Database db = h->database();

  bool subpathAdaptive = false;
  for (std::uint32_t i = 0; i < count && !subpathAdaptive; ++i) {
    const std::int32_t status = ExamineSubpath(db, subpathIds[i], &subpathAdaptive);
    if (status != RCX_OK) return status;
  }
  *adaptive = subpathAdaptive ? 1 : 0;
  return RCX_OK;
}

std::int32_t ReadRouterDeviceInfo(RouteControlHandle *h, std::uint32_t routerIndex,
                                  std::uint32_t *entryWord, std::uint32_t *defaultWord,
                                  std::uint32_t *customWord) {
  if (h == nullptr || entryWord == nullptr || defaultWord == nullptr || customWord == nullptr) {
    return RCX_E_ARGUMENT;
  }
  const bool useDefault = h->router.subpathDefault != 0;
  const bool useCustom = h->router.subpathCustom != 0;

  const DeviceEntry *entry = nullptr;
  const std::int32_t status = h->database().FetchDeviceRecord(routerIndex, &entry);
  if (status != RCX_OK) return status;
  if (entry == nullptr) return RCX_E_LOOKUP;

  *entryWord = entry->entryWord;
  *defaultWord = useDefault ? entry->defaultWord : 0;
  *customWord = useCustom ? entry->customWord : 0;
  return RCX_OK;
}

} // namespace pyrtessel
