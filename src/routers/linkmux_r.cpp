// linkmux_r and linkmux_s: a 6-bit instruction register and 32-bit router
// words. Open sends the connect code and writes the router control register
// with its clock bits; connect enables each subpath's port, checks and
// waits for it, then selects it; disconnect deselects the ports, hands the
// path over and disables them. The two families differ only by the
// handle's R-variant flag (1 for linkmux_r).
#include "handle/handle.hpp"
#include "platform/compiler.hpp"
#include "routers/adaptive_accounting.hpp"
#include "routers/driver.hpp"
#include "routers/linkmux32.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace pyrtessel {
namespace {

using namespace linkmux32;

// The private instruction, followed by a 1-bit data scan that switches it
// on (open) or off (close).
constexpr std::uint32_t kPrivateInstruction = 0x1F;
constexpr std::uint32_t kPrivateSwitchBits = 1;
constexpr std::uint32_t kPrivateOn = 1;
constexpr std::uint32_t kPrivateOff = 0;

// DATA bits of the router control register.
constexpr std::uint32_t kControlKeptOnOpen = 0x40A80;     // bits 18, 11, 9, 7
constexpr std::uint32_t kControlKeptOnOpenS = 0x40;       // bit 6, kept on linkmux_s only
constexpr std::uint32_t kControlKeptOnClose = 0x80;       // bit 7
constexpr std::uint32_t kControlClockBit = 0x1000;        // bit 12
constexpr std::uint32_t kControlFallingEdgeBit = 0x20000; // bit 17, with the clock bit

// DATA bits of a port control register.
constexpr std::uint32_t kPortCancelResetBit = 0x10000; // bit 16, enable write only
constexpr std::uint32_t kPortKeptBits = 0xF800;        // bits 15..11, kept in every write
constexpr std::uint32_t kPortEnableBit = 0x2000;       // bit 13, among the kept bits
constexpr std::uint32_t kPortSelectBit = 0x100;        // bit 8
constexpr std::uint32_t kPortReadyBits = 0x24;         // bits 5 and 2
constexpr std::uint32_t kPortForceBit = 0x8;           // bit 3

// The pod driver that can do a whole connect or disconnect itself.
constexpr std::string_view kLitePodDriver = "jiopyrlite.dll";

std::int32_t RewriteControl(RouteControlHandle *h, std::uint32_t keptBits, std::uint32_t setBits) {
  return RewriteRouterControl(h, kRInstructionBits, kRRouterWordInstruction, keptBits, setBits);
}
std::int32_t EnterPortPasses(RouteControlHandle *h) {
  return linkmux32::EnterPortPasses(h, kRInstructionBits, kRRouterWordInstruction);
}

std::int32_t SwitchPrivateInstruction(RouteControlHandle *h, std::uint32_t on) {
  std::int32_t status = ScanWrite(h, ScanMode::Held, RegisterKind::Instruction, EndState::PauseIr,
                                  kRInstructionBits, kPrivateInstruction);
  if (status != RCX_OK) return status;
  return ScanWrite(h, ScanMode::Held, RegisterKind::Data, EndState::RunTestIdle, kPrivateSwitchBits,
                   on);
}

// Clock bits of the open: set only when the device entry's clock field is
// 0 and the router is not adaptive.
std::uint32_t OpenClockBits(const RouteControlHandle *h, const DeviceEntry &entry,
                            std::uint8_t adaptive) {
  if (entry.clockField != 0 || adaptive != 0) return 0;
  return h->router.fallingEdge != 0 ? kControlClockBit | kControlFallingEdgeBit : kControlClockBit;
}

std::uint32_t ControlKeptOnOpen(const RouteControlHandle *h) {
  return h->rVariant == RouterVariant::RVariant ? kControlKeptOnOpen
                                                : kControlKeptOnOpen | kControlKeptOnOpenS;
}

std::int32_t FetchRouterEntry(RouteControlHandle *h, std::uint32_t routerIndex,
                              const DeviceEntry **entry) {
  *entry = nullptr;
  std::int32_t status = h->database().FetchDeviceRecord(routerIndex, entry);
  if (status != RCX_OK) return status;
  return *entry != nullptr ? RCX_OK : RCX_E_LOOKUP;
}

// The probe's pod driver is offered every connect and disconnect when the
// pod driver named in the probe options is the one that can do them,
// whichever probe is active.
bool PodDriverTakesJobs(const ProbeOptions &probe) {
  if (probe.podDriverGiven == 0) return false;
  const char *end = std::find(std::begin(probe.podDriver), std::end(probe.podDriver), '\0');
  const std::string_view name(probe.podDriver, static_cast<std::size_t>(end - probe.podDriver));
  return name == kLitePodDriver;
}

using PodSlot = std::int32_t (*ScanServiceTable::*)(void *, std::uint8_t, std::uint64_t,
                                                    const std::uint32_t *, std::uint32_t);

// Offers the job to the pod driver. Sets `done` when the pod driver's
// answer is the result (anything but -120, which means "do it yourself").
std::int32_t OfferToPod(RouteControlHandle *h, PodSlot slot, std::uint64_t pathValue,
                        const std::uint32_t *subpathIds, std::uint32_t subpathCount, bool *done) {
  *done = false;
  if (!PodDriverTakesJobs(h->probe)) return RCX_OK;
  std::int32_t status = h->scan().call(slot, static_cast<std::uint8_t>(RCX_POD_JOB_CODE), pathValue,
                                       subpathIds, subpathCount);
  if (status == RCX_E_POD_NOT_DONE) return RCX_OK;
  *done = true;
  return status;
}

// Enable write: cancel-reset and force as configured, the kept bits from
// the read-back. Force, when set, is awaited with the ready bits.
std::int32_t EnablePort(RouteControlHandle *h, std::uint32_t subpathId) {
  Subpath subpath;
  std::uint32_t readBack = 0;
  std::int32_t status = LocateAndReadPort(h, kLinkmuxRIndexedRule, subpathId, &subpath, &readBack);
  if (status != RCX_OK) return status;
  status = CheckPortStatus(readBack);
  if (status != RCX_OK) return status;

  std::uint32_t enable = kPortEnableBit;
  std::uint32_t ready = kPortReadyBits;
  if (subpath.force != 0) {
    enable |= kPortForceBit;
    ready |= kPortForceBit;
  }
  if (subpath.cancelReset != 0) enable |= kPortCancelResetBit;
  const std::uint32_t word =
      PortWriteWord(subpath.place.field, (readBack & kPortKeptBits) | enable);
  status = WritePortWord(h, word);
  if (status != RCX_OK) return status;
  // A time-out ends the connect as it stands: the port stays enabled.
  return AwaitOrFlushPort(h, subpath, word, kAllOnes, ready);
}

std::int32_t SelectPort(RouteControlHandle *h, std::uint32_t subpathId) {
  Subpath subpath;
  std::uint32_t word = 0;
  const std::int32_t status =
      RewritePort(h, kLinkmuxRIndexedRule, subpathId, kPortKeptBits | kPortForceBit, kPortSelectBit,
                  &subpath, &word);
  if (status != RCX_OK) return status;
  return FlushPortWrites(h);
}

// Deselect write: select 0, the force bit as read back.
std::int32_t DeselectPort(RouteControlHandle *h, std::uint32_t subpathId) {
  Subpath subpath;
  std::uint32_t word = 0;
  return RewritePort(h, kLinkmuxRIndexedRule, subpathId, kPortKeptBits | kPortForceBit, 0, &subpath,
                     &word);
}

// Disable write: force and select 0; a waiting port is awaited until its
// force bit reads 0.
std::int32_t DisablePort(RouteControlHandle *h, std::uint32_t subpathId) {
  Subpath subpath;
  std::uint32_t word = 0;
  const std::int32_t status =
      RewritePort(h, kLinkmuxRIndexedRule, subpathId, kPortKeptBits, 0, &subpath, &word);
  if (status != RCX_OK) return status;
  return AwaitOrFlushPort(h, subpath, word, kAllZeros, kPortForceBit);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxROpen(RouteControlHandle *h, std::uint32_t,
                                            std::uint32_t routerIndex) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  std::uint8_t adaptive = 0;
  std::int32_t status = DecideRouterAdaptive(h, routerIndex, &adaptive);
  if (status != RCX_OK) return status;
  status = SendConnectCode(h, kRInstructionBits, kRConnectInstruction, kConnectCodeBits);
  if (status != RCX_OK) return status;
  if (h->router.privateInst != 0) {
    status = SwitchPrivateInstruction(h, kPrivateOn);
    if (status != RCX_OK) return status;
  }
  const DeviceEntry *entry = nullptr;
  status = FetchRouterEntry(h, routerIndex, &entry);
  if (status != RCX_OK) return status;
  const std::uint32_t configured =
      h->router.rgstSupport != 0 ? h->router.rgstSysOpen : OpenClockBits(h, *entry, adaptive);

  status = RewriteControl(h, ControlKeptOnOpen(h), configured);
  if (status != RCX_OK) return status;
  return FillInstructionOnes(h, kRInstructionBits);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxRClose(RouteControlHandle *h, std::uint32_t, std::uint32_t) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  const std::uint32_t configured = h->router.rgstSupport != 0 ? h->router.rgstSysClose : 0;
  std::int32_t status = RewriteControl(h, kControlKeptOnClose, configured);
  if (status != RCX_OK) return status;
  if (h->router.privateInst != 0) {
    status = SwitchPrivateInstruction(h, kPrivateOff);
    if (status != RCX_OK) return status;
  }
  return FillInstructionOnes(h, kRInstructionBits);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxRConnect(RouteControlHandle *h, std::uint32_t, std::uint32_t,
                                               std::uint64_t pathValue,
                                               const std::uint32_t *subpathIds,
                                               std::uint32_t subpathCount) {
  if (h == nullptr || (subpathIds == nullptr && subpathCount != 0)) return RCX_E_ARGUMENT;
  bool podDone = false;
  std::int32_t status =
      OfferToPod(h, &ScanServiceTable::PodConnect, pathValue, subpathIds, subpathCount, &podDone);
  if (podDone || status != RCX_OK) return status;
  // Counted before any scan: a connect that fails from here on stays counted.
  status = CountAdaptiveConnection(h, subpathIds, subpathCount);
  if (status != RCX_OK) return status;

  status = EnterPortPasses(h);
  if (status != RCX_OK) return status;
  status =
      ForEachSubpath(h, subpathIds, subpathCount, [](RouteControlHandle *handle, std::uint32_t id) {
        return EnablePort(handle, id);
      });
  if (status != RCX_OK) return status;
  status =
      ForEachSubpath(h, subpathIds, subpathCount, [](RouteControlHandle *handle, std::uint32_t id) {
        return SelectPort(handle, id);
      });
  if (status != RCX_OK) return status;
  return FillOnesAndHandOver(h, kRInstructionBits, pathValue);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxRDisconnect(RouteControlHandle *h, std::uint32_t,
                                                  std::uint32_t, std::uint64_t pathValue,
                                                  const std::uint32_t *subpathIds,
                                                  std::uint32_t subpathCount) {
  if (h == nullptr || (subpathIds == nullptr && subpathCount != 0)) return RCX_E_ARGUMENT;
  bool podDone = false;
  std::int32_t status = OfferToPod(h, &ScanServiceTable::PodDisconnect, pathValue, subpathIds,
                                   subpathCount, &podDone);
  if (podDone || status != RCX_OK) return status;

  status = EnterPortPasses(h);
  if (status != RCX_OK) return status;
  status = ForEachSubpathMovingBetween(
      h, subpathIds, subpathCount,
      [](RouteControlHandle *handle, std::uint32_t id) { return DeselectPort(handle, id); });
  if (status != RCX_OK) return status;
  status = ReturnAndHandOver(h, pathValue);
  if (status != RCX_OK) return status;
  status =
      ForEachSubpath(h, subpathIds, subpathCount, [](RouteControlHandle *handle, std::uint32_t id) {
        return DisablePort(handle, id);
      });
  if (status != RCX_OK) return status;
  status = FillInstructionOnes(h, kRInstructionBits);
  if (status != RCX_OK) return status;
  // Released only once every scan has succeeded.
  return ReleaseAdaptiveConnection(h, subpathIds, subpathCount);
}

} // namespace

const RouterDriver kLinkmuxRDriver{LinkmuxROpen, LinkmuxRClose, LinkmuxRConnect,
                                   LinkmuxRDisconnect};

} // namespace pyrtessel
