// linkmux_r_lite and linkmux_s_lite: the short routers of the linkmux_r
// family. Same instruction register, connect code and port rule as
// linkmux_r, but open only sends the connect code, close only fills the
// instruction register with ones, and connect and disconnect write each
// port control register once: no read-back, no status test, no wait, no
// adaptive accounting, no pod driver.
#include "handle/handle.hpp"
#include "platform/compiler.hpp"
#include "routers/driver.hpp"
#include "routers/linkmux32.hpp"

namespace pyrtessel {
namespace {

using namespace linkmux32;

// DATA bits of a port control register (named as on linkmux_r).
constexpr std::uint32_t kPortEnableBit = 0x2000; // bit 13
constexpr std::uint32_t kPortSelectBit = 0x100;  // bit 8
constexpr std::uint32_t kPortForceBit = 0x8;     // bit 3, written on connect whatever the setting

constexpr std::uint32_t kConnectData = kPortEnableBit | kPortSelectBit | kPortForceBit;
constexpr std::uint32_t kDisconnectData = kPortEnableBit;

std::int32_t EnterRouterWords(RouteControlHandle *h) {
  return SelectRouterWords(h, kRInstructionBits, kRRouterWordInstruction);
}

std::int32_t WritePort(RouteControlHandle *h, std::uint32_t subpathId, std::uint32_t data) {
  Subpath subpath;
  std::int32_t status = LocateSubpath(h, kLinkmuxRIndexedRule, subpathId, &subpath);
  if (status != RCX_OK) return status;
  return WritePortWord(h, PortWriteWord(subpath.place.field, data));
}
std::int32_t WriteConnectData(RouteControlHandle *h, std::uint32_t subpathId) {
  return WritePort(h, subpathId, kConnectData);
}
std::int32_t WriteDisconnectData(RouteControlHandle *h, std::uint32_t subpathId) {
  return WritePort(h, subpathId, kDisconnectData);
}

// Open leaves the instruction register holding the connect instruction.
PYRTESSEL_FLATTEN std::int32_t LinkmuxRLiteOpen(RouteControlHandle *h, std::uint32_t,
                                                std::uint32_t) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  return SendConnectCode(h, kRInstructionBits, kRConnectInstruction, kConnectCodeBits);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxRLiteClose(RouteControlHandle *h, std::uint32_t,
                                                 std::uint32_t) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  return FillInstructionOnes(h, kRInstructionBits);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxRLiteConnect(RouteControlHandle *h, std::uint32_t,
                                                   std::uint32_t, std::uint64_t pathValue,
                                                   const std::uint32_t *subpathIds,
                                                   std::uint32_t subpathCount) {
  if (h == nullptr || (subpathIds == nullptr && subpathCount != 0)) return RCX_E_ARGUMENT;
  std::int32_t status = EnterRouterWords(h);
  if (status != RCX_OK) return status;
  status =
      ForEachSubpath(h, subpathIds, subpathCount, [](RouteControlHandle *handle, std::uint32_t id) {
        return WriteConnectData(handle, id);
      });
  if (status != RCX_OK) return status;
  return FillOnesAndHandOver(h, kRInstructionBits, pathValue);
}

// Disconnect makes no all-ones fill: the router keeps the router-word
// instruction.
PYRTESSEL_FLATTEN std::int32_t LinkmuxRLiteDisconnect(RouteControlHandle *h, std::uint32_t,
                                                      std::uint32_t, std::uint64_t pathValue,
                                                      const std::uint32_t *subpathIds,
                                                      std::uint32_t subpathCount) {
  if (h == nullptr || (subpathIds == nullptr && subpathCount != 0)) return RCX_E_ARGUMENT;
  std::int32_t status = EnterRouterWords(h);
  if (status != RCX_OK) return status;
  status = ForEachSubpathMovingBetween(
      h, subpathIds, subpathCount,
      [](RouteControlHandle *handle, std::uint32_t id) { return WriteDisconnectData(handle, id); });
  if (status != RCX_OK) return status;
  return ReturnAndHandOver(h, pathValue);
}

} // namespace

const RouterDriver kLinkmuxRLiteDriver{LinkmuxRLiteOpen, LinkmuxRLiteClose, LinkmuxRLiteConnect,
                                       LinkmuxRLiteDisconnect};

} // namespace pyrtessel
