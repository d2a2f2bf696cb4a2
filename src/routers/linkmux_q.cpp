// Driver of the linkmux_q router: a linkmux_p router with a connect
// prelude. Open and connect first send the connect instruction and the
// router's 9-bit connect code, unless the router's device entry reports a
// nonzero default word; every operation then runs the linkmux_p one with
// its arguments unchanged.
#include "engine/lookups.hpp"
#include "engine/primitives.hpp"
#include "handle/handle.hpp"
#include "platform/compiler.hpp"
#include "routers/driver.hpp"
#include "routers/linkmux_p.hpp"
#include "routers/scan_steps.hpp"

#include "pyrtessel_build_settings.h"

namespace pyrtessel {

namespace {

constexpr std::uint32_t kConnectInstruction = 1;
constexpr std::uint32_t kConnectCodeBits = 9;
// Fixed by the router hardware; set at build time (PYRTESSEL_LINKMUX_Q_CONNECT_CODE).
constexpr std::uint32_t kLinkmuxQConnectCode = PYRTESSEL_LINKMUX_Q_CONNECT_CODE;
static_assert(kLinkmuxQConnectCode < (1u << kConnectCodeBits),
              "the linkmux_q connect code has 9 bits");

constexpr RegisterKind IR = RegisterKind::Instruction;
constexpr RegisterKind DR = RegisterKind::Data;

constexpr ScanStep kConnectPrelude[] = {
    WriteStep(IR, ScanMode::Held, EndState::PauseIr, kLinkmux24InstructionBits,
              kConnectInstruction),
    WriteStep(DR, ScanMode::Held, EndState::PauseDr, kConnectCodeBits, kLinkmuxQConnectCode),
    OnesStep(IR, EndState::RunTestIdle, kLinkmux24InstructionBits),
};

std::int32_t ReadDefaultWord(RouteControlHandle *h, std::uint32_t routerIndex,
                             std::uint32_t *defaultWord) {
  std::uint32_t entryWord = 0, customWord = 0;
  return ReadRouterDeviceInfo(h, routerIndex, &entryWord, defaultWord, &customWord);
}

// A router whose default word is nonzero needs no connect prelude.
std::int32_t ConnectPreludeUnlessDefault(RouteControlHandle *h, std::uint32_t routerIndex) {
  std::uint32_t defaultWord = 0;
  const std::int32_t status = ReadDefaultWord(h, routerIndex, &defaultWord);
  if (status != RCX_OK || defaultWord != 0) return status;
  return RunScanSteps(h, kConnectPrelude);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxQOpen(RouteControlHandle *h, std::uint32_t mode,
                                            std::uint32_t routerIndex) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  const std::int32_t status = ConnectPreludeUnlessDefault(h, routerIndex);
  if (status != RCX_OK) return status;
  return kLinkmuxPDriver.open(h, mode, routerIndex);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxQClose(RouteControlHandle *h, std::uint32_t mode,
                                             std::uint32_t routerIndex) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  // The device entry is read as on open, though close makes no prelude:
  // a router the database cannot give is not closed.
  std::uint32_t defaultWord = 0;
  const std::int32_t status = ReadDefaultWord(h, routerIndex, &defaultWord);
  if (status != RCX_OK) return status;
  return kLinkmuxPDriver.close(h, mode, routerIndex);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxQConnect(RouteControlHandle *h, std::uint32_t mode,
                                               std::uint32_t routerIndex, std::uint64_t pathValue,
                                               const std::uint32_t *subpathIds,
                                               std::uint32_t subpathCount) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  const std::int32_t status = ConnectPreludeUnlessDefault(h, routerIndex);
  if (status != RCX_OK) return status;
  return kLinkmuxPDriver.connect(h, mode, routerIndex, pathValue, subpathIds, subpathCount);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxQDisconnect(RouteControlHandle *h, std::uint32_t mode,
                                                  std::uint32_t routerIndex,
                                                  std::uint64_t pathValue,
                                                  const std::uint32_t *subpathIds,
                                                  std::uint32_t subpathCount) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  return kLinkmuxPDriver.disconnect(h, mode, routerIndex, pathValue, subpathIds, subpathCount);
}

} // namespace

const RouterDriver kLinkmuxQDriver{LinkmuxQOpen, LinkmuxQClose, LinkmuxQConnect,
                                   LinkmuxQDisconnect};

} // namespace pyrtessel
