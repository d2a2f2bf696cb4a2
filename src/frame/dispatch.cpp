// Route dispatch: each route operation checks its handle, reads the family
// keyword of the router device and hands the request to the driver of that
// family. Pass-through families succeed without a scan; every other family
// is refused. A driven operation that succeeds ends with one ScanFinish.
// Here too the handle creation the host calls, which lets the drivers key
// the handle's subpath records into their port rules.
#include "frame/dispatch.hpp"

#include "engine/primitives.hpp"
#include "handle/handle.hpp"
#include "platform/compiler.hpp"
#include "routers/driver.hpp"
#include "routers/port_rules.hpp"

#include <cstddef>
#include <cstring>
#include <iterator>

namespace pyrtessel {

struct RouterFamily {
  const char *keyword;
  const RouterDriver *driver; // null: a pass-through family
  RouterVariant rVariant;     // what OpenRouter writes into the handle's R-variant flag
};

namespace {

constexpr RouterVariant kR = RouterVariant::RVariant;
constexpr RouterVariant kS = RouterVariant::SVariant;

// The driven families, then the pass-through families. linkmux_s and
// linkmux_s_lite run the operations of linkmux_r and linkmux_r_lite; only
// the R-variant flag tells them apart.
constexpr RouterFamily kFamilies[] = {
    // keyword          driver                rVariant
    {"linkmux_p", &kLinkmuxPDriver, kS},
    {"linkmux_q", &kLinkmuxQDriver, kS},
    {"linkmux_r", &kLinkmuxRDriver, kR},
    {"linkmux_r_lite", &kLinkmuxRLiteDriver, kR},
    {"linkmux_s", &kLinkmuxRDriver, kS},
    {"linkmux_s_lite", &kLinkmuxRLiteDriver, kS},
    {"linkmux_t", &kLinkmuxTDriver, kS},
    {"warden", &kLinkmuxPDriver, kS},
    {"relay_ni", nullptr, kS},
    {"relay_nd", nullptr, kS},
    {"relay_fi", nullptr, kS},
    {"relay_fd", nullptr, kS},
    {"accport_pc", nullptr, kS},
    {"accport", nullptr, kS},
    {"sysmon", nullptr, kS},
};

// ASCII letters 'A' to 'Z' to lower case, every other byte as it is.
constexpr char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the keyword field of a device entry names `keyword`, ignoring
// ASCII letter case. The comparison ends at the first byte that differs or
// at the keyword's NUL, so it never reads past the field: every family
// keyword is shorter than the field, and a field without a NUL names no
// family.
constexpr bool FieldNames(const char (&field)[sizeof(DeviceEntry::family)], const char *keyword) {
  for (std::size_t i = 0;; ++i) {
    if (LowerAscii(field[i]) != keyword[i]) return false;
    if (keyword[i] == '\0') return true;
  }
}

// The place in kFamilies of the family the router's device entry names, or
// kNoFamilyFound.
std::uint8_t FindFamily(const DeviceEntry &entry) {
  for (std::uint8_t place = 0; place < std::size(kFamilies); ++place) {
    if (FieldNames(entry.family, kFamilies[place].keyword)) return place;
  }
  return kNoFamilyFound;
}

// The bytes of the keyword field a handle's family memo keeps.
constexpr std::size_t kMemoBytes = sizeof(FamilyMemo::field);
static_assert(kMemoBytes < sizeof(DeviceEntry::family));
static_assert(std::size(kFamilies) < kNoFamilyFound);

// Every family keyword is in lower case and ends within the bytes the memo
// keeps, and so within the field.
constexpr bool FamiliesFitTheMemo() {
  for (const RouterFamily &family : kFamilies) {
    std::size_t length = 0;
    for (; family.keyword[length] != '\0'; ++length) {
      if (LowerAscii(family.keyword[length]) != family.keyword[length]) return false;
    }
    if (length >= kMemoBytes) return false;
  }
  return true;
}
static_assert(FamiliesFitTheMemo());

// The family the router's device entry names, or null; matched once for as
// long as the handle's routers name the same one.
const RouterFamily *FamilyOf(RouteControlHandle *h, const DeviceEntry &entry) {
  std::uint64_t field[2];
  std::memcpy(field, entry.family, kMemoBytes);
  FamilyMemo &memo = h->familyMemo;
  if (memo.family != kNoFamilyFound && memo.field[0] == field[0] && memo.field[1] == field[1]) {
    return &kFamilies[memo.family];
  }
  const std::uint8_t place = FindFamily(entry);
  if (place == kNoFamilyFound) return nullptr;
  memo = {{field[0], field[1]}, place};
  return &kFamilies[place];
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

  // The keyword comes from the router's device entry on every operation.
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
// handle detaches from its shared state.
std::int32_t
RunOrDetach(std::int32_t (*operation)(RouteControlHandle *, std::uint32_t, std::uint32_t),
            RouteControlHandle *handle, std::uint32_t mode, std::uint32_t routerIndex) {
  if (handle == nullptr) return RCX_E_ARGUMENT;
  const std::int32_t status = operation(handle, mode, routerIndex);
  if (status != RCX_OK) DetachFromSharedState(handle);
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

std::int32_t CreateRouteHandle(RouteControlHandle **handle, const CreateHandleParams *params) {
  const std::int32_t status = CreateHandle(handle, params);
  // A failed creation may leave a partly built handle: its records are
  // keyed too.
  if (handle != nullptr && *handle != nullptr) KeySubpathRecords(*handle);
  return status;
}

} // namespace pyrtessel
