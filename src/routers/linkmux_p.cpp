// Driver of the linkmux_p and warden routers.
//
// Open and close write the router's system and pin registers from the
// router options. Connect and disconnect rewrite each subpath's port
// control register through 24-bit router words. `mode` 1 and 3 select the
// plain sequence (the enable pair stays 0, no status test, no ready wait);
// every other value the full one (enable, wait for ready, then select; on
// disconnect deselect, switch the path, then disable).
#include "routers/linkmux_p.hpp"
#include "engine/lookups.hpp"
#include "engine/primitives.hpp"
#include "handle/handle.hpp"
#include "platform/compiler.hpp"
#include "routers/driver.hpp"
#include "routers/router_word.hpp"
#include "routers/scan_steps.hpp"

namespace pyrtessel {

namespace {

constexpr RouterWordForm kForm = kWord24;

// Register blocks.
constexpr std::uint32_t kPortControlBlock = 0; // PORT: the subpath address
constexpr std::uint32_t kSystemBlock = 2;      // PORT 0
constexpr std::uint32_t kPinBlock = 3;         // PORT 0
constexpr std::uint32_t kRouterWidePort = 0;

// DATA bits of a port control register.
constexpr std::uint32_t kPortKeptBits = 0xC000;   // copied from the read-back into every write
constexpr std::uint32_t kPortSelect = 0x0100;     // links the subpath into the scan chain
constexpr std::uint32_t kPortEnablePair = 0x0048; // bits 6 and 3, always written together
constexpr std::uint32_t kPortReady = 0x0020;      // reads 1 once an enabled port is ready
constexpr std::uint32_t kPortStatus = 0x0003;     // both must read 1 before the port is enabled

// The ready wait compares the ready bit of the capture with a one.
constexpr std::uint32_t kReadyExpected = 0xFFFFFFFFu;
constexpr std::uint32_t kReadyMask = kPortReady;

// A scan-state move after each router instruction and register write.
constexpr std::uint32_t kMoveAfterScan = 2;
// Ends the data-register scans in the middle of a disconnect.
constexpr std::uint32_t kMoveLeaveDataScans = 1;

constexpr std::uint32_t kWordMask = (1u << kForm.bits) - 1;

constexpr RegisterKind IR = RegisterKind::Instruction;
constexpr RegisterKind DR = RegisterKind::Data;

// The route operation's `mode` values that select the plain sequence.
constexpr std::uint32_t kPlainMode = 1;
constexpr std::uint32_t kPlainModeToo = 3;

bool IsPlainSequence(std::uint32_t mode) { return mode == kPlainMode || mode == kPlainModeToo; }

// A system or pin register word: the option value is combined unmasked,
// so its bits 16 to 23 also reach the word; only the word's 24 bits go out.
constexpr std::uint32_t RouterWideWord(std::uint32_t block, std::uint32_t value) {
  return kForm.writeWord(block, kRouterWidePort, value) & kWordMask;
}
static_assert(RouterWideWord(kSystemBlock, 0x12) == 0xA00012u);
static_assert(RouterWideWord(kPinBlock, 0x01FF0000u) == 0xFF0000u);

constexpr std::uint32_t PortWord(std::uint32_t address, std::uint32_t data) {
  return kForm.writeWord(kPortControlBlock, address, data);
}

std::int32_t WriteRouterRegisters(RouteControlHandle *h, std::uint32_t systemValue,
                                  std::uint32_t pinValue) {
  const ScanStep steps[] = {
      WriteStep(IR, ScanMode::Held, EndState::PauseIr, kLinkmux24InstructionBits,
                kLinkmux24RouterWordInstruction),
      MoveStep(kMoveAfterScan, EndState::PauseDr),
      WriteStep(DR, ScanMode::Held, EndState::PauseDr, kForm.bits,
                RouterWideWord(kSystemBlock, systemValue)),
      MoveStep(kMoveAfterScan, EndState::PauseDr),
      WriteStep(DR, ScanMode::Held, EndState::PauseDr, kForm.bits,
                RouterWideWord(kPinBlock, pinValue)),
      MoveStep(kMoveAfterScan, EndState::PauseDr),
      OnesStep(IR, EndState::RunTestIdle, kLinkmux24InstructionBits),
  };
  return RunScanSteps(h, steps);
}

std::int32_t SelectRouterWords(RouteControlHandle *h) {
  const ScanStep steps[] = {
      WriteStep(IR, ScanMode::Held, EndState::PauseIr, kLinkmux24InstructionBits,
                kLinkmux24RouterWordInstruction),
      MoveStep(kMoveAfterScan, EndState::PauseDr),
  };
  return RunScanSteps(h, steps);
}

// The subpath's address, refused when no port control register has it.
std::int32_t PortAddress(RouteControlHandle *h, std::uint32_t subpathId, std::uint32_t *address) {
  const SubpathRecord *record = nullptr;
  const std::int32_t status = FindSubpathRecord(h, subpathId, &record);
  if (status != RCX_OK) return status;
  *address = record->routedAddress;
  if (*address >= kPortsPerBlock) return RCX_E_SUBPATH_TYPE;
  return RCX_OK;
}

std::int32_t ReadPortControl(RouteControlHandle *h, std::uint32_t address,
                             std::uint32_t *readBack) {
  const std::uint32_t request = kForm.readWord(kPortControlBlock, address);
  std::uint32_t capture = 0;
  const std::int32_t status = ScanRead(h, DR, EndState::PauseDr, kForm.bits, &request, &capture);
  *readBack = capture;
  return status;
}

std::int32_t WritePortControl(RouteControlHandle *h, ScanMode mode, EndState end,
                              std::uint32_t word) {
  return ScanWrite(h, mode, DR, end, kForm.bits, word);
}

// Waits for the ready bit while shifting the enable word. After a time-out
// the port's enable pair is cleared again; that write's own status is not
// reported, the time-out is.
std::int32_t AwaitPortReady(RouteControlHandle *h, std::uint32_t enableWord) {
  const std::int32_t status =
      ScanPoll(h, DR, EndState::RunTestIdle, kForm.bits, &enableWord, &kReadyExpected, &kReadyMask);
  if (status == RCX_E_POLL_TIMEOUT) {
    WritePortControl(h, ScanMode::Flush, EndState::PauseDr, enableWord & ~kPortEnablePair);
  }
  return status;
}

// Full connect, first pass: check the port status, enable, wait for ready.
std::int32_t EnablePort(RouteControlHandle *h, std::uint32_t subpathId) {
  std::uint32_t address = 0, readBack = 0;
  std::int32_t status = PortAddress(h, subpathId, &address);
  if (status == RCX_OK) status = ReadPortControl(h, address, &readBack);
  if (status != RCX_OK) return status;
  if ((readBack & kPortStatus) != kPortStatus) return RCX_E_PORT_STATUS;

  const std::uint32_t enable = PortWord(address, (readBack & kPortKeptBits) | kPortEnablePair);
  status = WritePortControl(h, ScanMode::Held, EndState::RunTestIdle, enable);
  if (status != RCX_OK || h->router.skipPolling) return status;
  return AwaitPortReady(h, enable);
}

// Rewrites a port control register with the kept bits and `data`, then
// moves the scan state on: the select and deselect passes.
std::int32_t RewritePort(RouteControlHandle *h, std::uint32_t subpathId, std::uint32_t data) {
  std::uint32_t address = 0, readBack = 0;
  std::int32_t status = PortAddress(h, subpathId, &address);
  if (status == RCX_OK) status = ReadPortControl(h, address, &readBack);
  if (status == RCX_OK) {
    status = WritePortControl(h, ScanMode::Held, EndState::PauseDr,
                              PortWord(address, (readBack & kPortKeptBits) | data));
  }
  if (status != RCX_OK) return status;
  return ScanMoveState(h, kMoveAfterScan, EndState::PauseDr);
}

// Full disconnect, last pass: enable pair and select bit 0.
std::int32_t DisablePort(RouteControlHandle *h, std::uint32_t subpathId) {
  std::uint32_t address = 0, readBack = 0;
  std::int32_t status = PortAddress(h, subpathId, &address);
  if (status == RCX_OK) status = ReadPortControl(h, address, &readBack);
  if (status != RCX_OK) return status;
  return WritePortControl(h, ScanMode::Held, EndState::RunTestIdle,
                          PortWord(address, readBack & kPortKeptBits));
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxPOpen(RouteControlHandle *h, std::uint32_t, std::uint32_t) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  if (!h->router.rgstSupport) return RCX_OK;
  return WriteRouterRegisters(h, h->router.rgstSysOpen, h->router.rgstPinOpen);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxPClose(RouteControlHandle *h, std::uint32_t, std::uint32_t) {
  if (h == nullptr) return RCX_E_ARGUMENT;
  if (!h->router.rgstSupport) return RCX_OK;
  return WriteRouterRegisters(h, h->router.rgstSysClose, h->router.rgstPinClose);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxPConnect(RouteControlHandle *h, std::uint32_t mode,
                                               std::uint32_t, std::uint64_t pathValue,
                                               const std::uint32_t *subpathIds,
                                               std::uint32_t subpathCount) {
  if (h == nullptr || (subpathIds == nullptr && subpathCount != 0)) return RCX_E_ARGUMENT;
  const bool full = !IsPlainSequence(mode);
  const std::uint32_t selectData = kPortSelect | (full ? kPortEnablePair : 0);

  std::int32_t status = SelectRouterWords(h);
  if (status == RCX_OK && full) {
    status = ForEachSubpath(
        h, subpathIds, subpathCount,
        [](RouteControlHandle *handle, std::uint32_t id) { return EnablePort(handle, id); });
  }
  if (status == RCX_OK) {
    status = ForEachSubpath(h, subpathIds, subpathCount,
                            [selectData](RouteControlHandle *handle, std::uint32_t id) {
                              return RewritePort(handle, id, selectData);
                            });
  }
  if (status == RCX_OK) status = FillInstructionOnes(h, kLinkmux24InstructionBits);
  if (status != RCX_OK) return status;
  return HandOverPath(h, pathValue);
}

PYRTESSEL_FLATTEN std::int32_t LinkmuxPDisconnect(RouteControlHandle *h, std::uint32_t mode,
                                                  std::uint32_t, std::uint64_t pathValue,
                                                  const std::uint32_t *subpathIds,
                                                  std::uint32_t subpathCount) {
  if (h == nullptr || (subpathIds == nullptr && subpathCount != 0)) return RCX_E_ARGUMENT;
  const bool full = !IsPlainSequence(mode);
  // Deselected ports keep their enable pair until the path has switched.
  const std::uint32_t deselectData = full ? kPortEnablePair : 0;

  std::int32_t status = SelectRouterWords(h);
  if (status == RCX_OK) {
    status = ForEachSubpath(h, subpathIds, subpathCount,
                            [deselectData](RouteControlHandle *handle, std::uint32_t id) {
                              return RewritePort(handle, id, deselectData);
                            });
  }
  if (status == RCX_OK) status = ScanMoveState(h, kMoveLeaveDataScans, EndState::RunTestIdle);
  if (status == RCX_OK) status = HandOverPath(h, pathValue);
  if (status == RCX_OK && full) {
    status = ForEachSubpath(
        h, subpathIds, subpathCount,
        [](RouteControlHandle *handle, std::uint32_t id) { return DisablePort(handle, id); });
  }
  if (status != RCX_OK) return status;
  return FillInstructionOnes(h, kLinkmux24InstructionBits);
}

} // namespace

const RouterDriver kLinkmuxPDriver{LinkmuxPOpen, LinkmuxPClose, LinkmuxPConnect,
                                   LinkmuxPDisconnect};

} // namespace pyrtessel
