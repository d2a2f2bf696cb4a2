// linkmux_t: a 4-bit instruction register and 32-bit router words. Open
// sends the 32-bit connect code and writes the router control register with
// its clock bits; connect checks each subpath's port (waiting for a debug
// port to become ready) and then selects it; disconnect deselects the ports
// in two passes around the hand-over of the new path. Connect and
// disconnect keep the adaptive connection count of the probe.
#include "handle/handle.hpp"
#include "platform/compiler.hpp"
#include "routers/adaptive_accounting.hpp"
#include "routers/driver.hpp"
#include "routers/linkmux32.hpp"

namespace pyrtessel {
namespace {

using namespace linkmux32;

// Instruction register.
constexpr std::uint32_t kInstructionBits = 4;
constexpr std::uint32_t kConnectInstruction = 9;
constexpr std::uint32_t kRouterWordInstruction = 12;

// DATA bits of the router control register.
constexpr std::uint32_t kControlKeptOnOpen = 0xC0;        // bits 7..6
constexpr std::uint32_t kControlKeptOnClose = 0x80;       // bit 7
constexpr std::uint32_t kControlClockBit = 0x1000;        // bit 12
constexpr std::uint32_t kControlFallingEdgeBit = 0x20000; // bit 17, with the clock bit

// DATA bits of a port control register.
constexpr std::uint32_t kPortSelectBit = 0x100;  // bit 8
constexpr std::uint32_t kPortReadyBit = 0x80000; // bit 19
constexpr std::uint32_t kNoBitsAwaited = 0;
// The select write and both deselect writes set the port's DATA bits
// without regard to the read-back.
constexpr std::uint32_t kNoBitsKept = 0;

std::int32_t RewriteControl(RouteControlHandle *h, std::uint32_t keptBits, std::uint32_t setBits) {
  return RewriteRouterControl(h, kInstructionBits, kRouterWordInstruction, keptBits, setBits);
}
std::int32_t EnterPortPasses(RouteControlHandle *h) {
  return linkmux32::EnterPortPasses(h, kInstructionBits, kRouterWordInstruction);
}

std::uint32_t OpenControlBits(const RouteControlHandle *h, std::uint8_t adaptive) {
  if (h->router.rgstSupport != 0) return h->router.rgstSysOpen;
  if (adaptive != 0) return 0;
  return h->router.fallingEdge != 0 ? kControlClockBit | kControlFallingEdgeBit : kControlClockBit;
}

// The ready wait shifts the read-back rewritten to the same port: only its
// DATA bits are kept, so that stray BLOCK or PORT bits of a capture cannot
// turn the wait into a write to another port's register.
constexpr std::uint32_t ReadyWaitWord(std::uint32_t port, std::uint32_t readBack) {
  return PortWriteWord(port, readBack & kWord32.dataMask);
}
static_assert(ReadyWaitWord(0x22000000u, 0x3u) == 0xA2000003u);
static_assert(ReadyWaitWord(0x22000000u, 0x7F000003u) == 0xA2000003u);

std::int32_t CheckPort(RouteControlHandle *h, std::uint32_t subpathId) {
  Subpath subpath;
  std::uint32_t readBack = 0;
  std::int32_t status = LocateAndReadPort(h, kLinkmuxTIndexedRule, subpathId, &subpath, &readBack);
  if (status != RCX_OK) return status;
  status = CheckPortStatus(readBack);
  if (status != RCX_OK) return status;
  return AwaitOrFlushPort(h, subpath, ReadyWaitWord(subpath.place.field, readBack), kAllOnes,
                          kPortReadyBit);
}

std::int32_t SelectPort(RouteControlHandle *h, std::uint32_t subpathId) {
  Subpath subpath;
  std::uint32_t word = 0;
  const std::int32_t status =
      RewritePort(h, kLinkmuxTIndexedRule, subpathId, kNoBitsKept, kPortSelectBit, &subpath, &word);
  if (status != RCX_OK) return status;
  return FlushPortWrites(h);
}

// Both deselect passes write the port with every DATA bit 0.
std::int32_t DeselectPort(RouteControlHandle *h, std::uint32_t subpathId, Subpath *subpath,
                          std::uint32_t *word) {
  return RewritePort(h, kLinkmuxTIndexedRule, subpathId, kNoBitsKept, 0, subpath, word);
}

std::int32_t DeselectPortOnce(RouteControlHandle *h, std::uint32_t subpathId) {
  Subpath subpath;
  std::uint32_t word = 0;
  return DeselectPort(h, subpathId, &subpath, &word);
}

std::int32_t DeselectPortAgain(RouteControlHandle *h, std::uint32_t subpathId) {
  Subpath subpath;
  std::uint32_t word = 0;
  const std::int32_t status = DeselectPort(h, subpathId, &subpath, &word);
  if (status != RCX_OK) return status;
  // A debug port closes with one mode-2 scan of the deselect word, made
  // as a poll with an empty mask: the first try always matches, so the
  // scan is carried out and nothing is awaited. No bit of the port is
  // known to report the end of a deselect.
  return AwaitOrFlushPort(h, subpath, word, kAllZeros, kNoBitsAwaited);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxTOpen(RouteControlHandle *h, std::uint32_t,
                                            std::uint32_t routerIndex) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  std::uint8_t adaptive = 0;
  std::int32_t status = DecideRouterAdaptive(h, routerIndex, &adaptive);
  if (status != RCX_OK) return status;
  status = SendConnectCode(h, kInstructionBits, kConnectInstruction, kWideConnectCodeBits);
  if (status != RCX_OK) return status;
  status = RewriteControl(h, kControlKeptOnOpen, OpenControlBits(h, adaptive));
  if (status != RCX_OK) return status;
  return FillInstructionOnes(h, kInstructionBits);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxTClose(RouteControlHandle *h, std::uint32_t, std::uint32_t) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  const std::uint32_t configured = h->router.rgstSupport != 0 ? h->router.rgstSysClose : 0;
  const std::int32_t status = RewriteControl(h, kControlKeptOnClose, configured);
  if (status != RCX_OK) return status;
  return FillInstructionOnes(h, kInstructionBits);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxTConnect(RouteControlHandle *h, std::uint32_t, std::uint32_t,
                                               std::uint64_t pathValue,
                                               const std::uint32_t *subpathIds,
                                               std::uint32_t subpathCount) {
  if (h == nullptr || (subpathIds == nullptr && subpathCount != 0)) return RCX_E_ARGUMENT;
  // Counted before any scan: a connect that fails from here on stays counted.
  std::int32_t status = CountAdaptiveConnection(h, subpathIds, subpathCount);
  if (status != RCX_OK) return status;
  status = EnterPortPasses(h);
  if (status != RCX_OK) return status;
  status =
      ForEachSubpath(h, subpathIds, subpathCount, [](RouteControlHandle *handle, std::uint32_t id) {
        return CheckPort(handle, id);
      });
  if (status != RCX_OK) return status;
  status =
      ForEachSubpath(h, subpathIds, subpathCount, [](RouteControlHandle *handle, std::uint32_t id) {
        return SelectPort(handle, id);
      });
  if (status != RCX_OK) return status;
  return FillOnesAndHandOver(h, kInstructionBits, pathValue);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxTDisconnect(RouteControlHandle *h, std::uint32_t,
                                                  std::uint32_t, std::uint64_t pathValue,
                                                  const std::uint32_t *subpathIds,
                                                  std::uint32_t subpathCount) {
  if (h == nullptr || (subpathIds == nullptr && subpathCount != 0)) return RCX_E_ARGUMENT;
  std::int32_t status = EnterPortPasses(h);
  if (status != RCX_OK) return status;
  status = ForEachSubpathMovingBetween(
      h, subpathIds, subpathCount,
      [](RouteControlHandle *handle, std::uint32_t id) { return DeselectPortOnce(handle, id); });
  if (status != RCX_OK) return status;
  status = ReturnAndHandOver(h, pathValue);
  if (status != RCX_OK) return status;
  status =
      ForEachSubpath(h, subpathIds, subpathCount, [](RouteControlHandle *handle, std::uint32_t id) {
        return DeselectPortAgain(handle, id);
      });
  if (status != RCX_OK) return status;
  status = FillInstructionOnes(h, kInstructionBits);
  if (status != RCX_OK) return status;
  // Released only once every scan has succeeded.
  return ReleaseAdaptiveConnection(h, subpathIds, subpathCount);
}

} // namespace

const RouterDriver kLinkmuxTDriver{LinkmuxTOpen, LinkmuxTClose, LinkmuxTConnect,
                                   LinkmuxTDisconnect};

} // namespace pyrtessel
