// What the 32-bit linkmux drivers (linkmux_r/linkmux_s, their lite forms
// and linkmux_t) have in common: the connect code, the port control register
// accesses through 32-bit router words, the port status test, the state
// moves between router-word scans and the passes over the subpaths of a
// connect or disconnect.
#pragma once

#include "engine/lookups.hpp"
#include "engine/primitives.hpp"
#include "handle/handle.hpp"
#include "routers/port_rules.hpp"
#include "routers/router_word.hpp"
#include "routers/scan_steps.hpp"

#include "pyrtessel_build_settings.h"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel::linkmux32 {

// The connect code, shifted after the connect instruction: 8 bits on
// linkmux_r, linkmux_s and their lite forms, the same value as 32 bits on
// linkmux_t. The router hardware fixes it; it comes from the build setting
// PYRTESSEL_LINKMUX_CONNECT_CODE (a placeholder unless the integrator sets it).
inline constexpr std::uint32_t kConnectCode = PYRTESSEL_LINKMUX_CONNECT_CODE;
inline constexpr std::uint32_t kConnectCodeBits = 8;
inline constexpr std::uint32_t kWideConnectCodeBits = 32; // linkmux_t
static_assert(kConnectCode <= 0xFFu,
              "PYRTESSEL_LINKMUX_CONNECT_CODE must fit the 8-bit connect scan");

// The instruction register of linkmux_r and linkmux_s, shared by their lite
// forms: 6 bits, the connect instruction and the router-word data register.
inline constexpr std::uint32_t kRInstructionBits = 6;
inline constexpr std::uint32_t kRConnectInstruction = 7;
inline constexpr std::uint32_t kRRouterWordInstruction = 2;

// Port status bits of a port control register: both must read 1 before a
// port is enabled.
inline constexpr std::uint32_t kPortStatusBit0 = 0x1;
inline constexpr std::uint32_t kPortStatusBit1 = 0x2;

// Poll patterns: every bit expected 1, or every bit expected 0.
inline constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;
inline constexpr std::uint32_t kAllZeros = 0;

// A router word for the port control register at port field `port` (BLOCK
// and PORT): a read request, or a write of `data`.
constexpr std::uint32_t PortReadWord(std::uint32_t port) { return port; }
constexpr std::uint32_t PortWriteWord(std::uint32_t port, std::uint32_t data) {
  return kWord32.writeBit() | port | data;
}

// -242 when port status bit 0 reads 0, else -241 when bit 1 reads 0.
constexpr std::int32_t CheckPortStatus(std::uint32_t readBack) {
  if ((readBack & kPortStatusBit0) == 0) return RCX_E_PORT_STATUS0;
  if ((readBack & kPortStatusBit1) == 0) return RCX_E_PORT_STATUS;
  return RCX_OK;
}

// The state move after a router instruction scan and between the
// router-word writes of a pass: on to pause-DR.
inline constexpr std::uint32_t kMoveOnArgument = 2;
inline constexpr std::uint32_t kMoveBackArgument = 1;

inline std::int32_t MoveToPauseDr(RouteControlHandle *h) {
  return ScanMoveState(h, kMoveOnArgument, EndState::PauseDr);
}
// The state move that ends the router-word scans in the middle of a
// disconnect, before the scan service switches paths: back to run-test/idle.
inline std::int32_t ReturnToIdle(RouteControlHandle *h) {
  return ScanMoveState(h, kMoveBackArgument, EndState::RunTestIdle);
}

// The connect sequence of an open: the connect instruction, then the
// connect code as a data scan of `codeBits`.
inline std::int32_t SendConnectCode(RouteControlHandle *h, std::uint32_t instructionBits,
                                    std::uint32_t connectInstruction, std::uint32_t codeBits) {
  std::int32_t status = ScanWrite(h, ScanMode::Held, RegisterKind::Instruction,
                                  EndState::RunTestIdle, instructionBits, connectInstruction);
  if (status != RCX_OK) return status;
  return ScanWrite(h, ScanMode::Held, RegisterKind::Data, EndState::PauseDr, codeBits,
                   kConnectCode);
}

// Puts the router-word instruction into the instruction register, ending
// in pause-IR, ready for router words.
inline std::int32_t SelectRouterWords(RouteControlHandle *h, std::uint32_t instructionBits,
                                      std::uint32_t routerWordInstruction) {
  return ScanWrite(h, ScanMode::Held, RegisterKind::Instruction, EndState::PauseIr, instructionBits,
                   routerWordInstruction);
}

// The router control register, BLOCK 0 PORT 1, read and written in
// run-test/idle by open and close.
inline constexpr std::uint32_t kControlBlock = 0;
inline constexpr std::uint32_t kControlPort = 1;

inline std::int32_t ReadRouterControl(RouteControlHandle *h, std::uint32_t *readBack) {
  const std::uint32_t word = kWord32.readWord(kControlBlock, kControlPort);
  return ScanRead(h, RegisterKind::Data, EndState::RunTestIdle, kWord32.bits, &word, readBack);
}
inline std::int32_t WriteRouterControl(RouteControlHandle *h, std::uint32_t data) {
  return ScanWrite(h, ScanMode::Held, RegisterKind::Data, EndState::RunTestIdle, kWord32.bits,
                   kWord32.writeWord(kControlBlock, kControlPort, data));
}

// The router control access of open and close: the router-word
// instruction, a read of the register, a write of the read-back bits of
// `keptBits` plus `setBits`, then finish and the idle delay.
inline std::int32_t RewriteRouterControl(RouteControlHandle *h, std::uint32_t instructionBits,
                                         std::uint32_t routerWordInstruction,
                                         std::uint32_t keptBits, std::uint32_t setBits) {
  std::int32_t status = SelectRouterWords(h, instructionBits, routerWordInstruction);
  if (status != RCX_OK) return status;
  std::uint32_t readBack = 0;
  status = ReadRouterControl(h, &readBack);
  if (status != RCX_OK) return status;
  status = WriteRouterControl(h, (readBack & keptBits) | setBits);
  if (status != RCX_OK) return status;
  return FinishAndIdle(h);
}

// Where the passes over the ports of a connect or disconnect start: the
// router-word instruction, then on to pause-DR.
inline std::int32_t EnterPortPasses(RouteControlHandle *h, std::uint32_t instructionBits,
                                    std::uint32_t routerWordInstruction) {
  const std::int32_t status = SelectRouterWords(h, instructionBits, routerWordInstruction);
  if (status != RCX_OK) return status;
  return MoveToPauseDr(h);
}

// The end of a connect: the all-ones instruction, then the hand-over.
inline std::int32_t FillOnesAndHandOver(RouteControlHandle *h, std::uint32_t instructionBits,
                                        std::uint64_t pathValue) {
  const std::int32_t status = FillInstructionOnes(h, instructionBits);
  if (status != RCX_OK) return status;
  return HandOverPath(h, pathValue);
}

// The middle of a disconnect, once the ports are deselected: back to
// run-test/idle, then the hand-over.
inline std::int32_t ReturnAndHandOver(RouteControlHandle *h, std::uint64_t pathValue) {
  const std::int32_t status = ReturnToIdle(h);
  if (status != RCX_OK) return status;
  return HandOverPath(h, pathValue);
}

// Reads the port control register at `port`; the capture is the read-back.
inline std::int32_t ReadPort(RouteControlHandle *h, std::uint32_t port, std::uint32_t *readBack) {
  const std::uint32_t word = PortReadWord(port);
  return ScanRead(h, RegisterKind::Data, EndState::PauseDr, kWord32.bits, &word, readBack);
}
// A router word that may be held back by the scan service.
inline std::int32_t WritePortWord(RouteControlHandle *h, std::uint32_t word) {
  return ScanWrite(h, ScanMode::Held, RegisterKind::Data, EndState::PauseDr, kWord32.bits, word);
}
// A zero word of scan mode 2: carries out every held-back write of this
// port before the next one starts.
inline std::int32_t FlushPortWrites(RouteControlHandle *h) {
  return ScanWrite(h, ScanMode::Flush, RegisterKind::Data, EndState::PauseDr, kWord32.bits, 0);
}
// Shifts `word` until the bits of `mask` read back as in `expected`.
inline std::int32_t PollPort(RouteControlHandle *h, std::uint32_t word, std::uint32_t expected,
                             std::uint32_t mask) {
  return ScanPoll(h, RegisterKind::Data, EndState::PauseDr, kWord32.bits, &word, &expected, &mask);
}

// The settings of a subpath a driver writes into its port control
// register, and the place of that register.
struct Subpath {
  std::uint8_t force = 0;
  std::uint8_t cancelReset = 0;
  PortPlace place{};
};

inline std::int32_t LocateSubpath(RouteControlHandle *h, const IndexedPortRule &rule,
                                  std::uint32_t subpathId, Subpath *subpath) {
  const SubpathRecord *record = nullptr;
  const std::int32_t status = FindSubpathRecord(h, subpathId, &record);
  if (status != RCX_OK) return status;
  subpath->force = record->force;
  subpath->cancelReset = record->cancelReset;
  return FindKeyedPortPlace(rule, h->rVariant, record->portRuleKey, &subpath->place);
}

// The first step of every port write: locates the subpath's port control
// register, then reads it.
inline std::int32_t LocateAndReadPort(RouteControlHandle *h, const IndexedPortRule &rule,
                                      std::uint32_t subpathId, Subpath *subpath,
                                      std::uint32_t *readBack) {
  std::int32_t status = LocateSubpath(h, rule, subpathId, subpath);
  if (status != RCX_OK) return status;
  return ReadPort(h, subpath->place.field, readBack);
}

// Whether the driver waits for this port: it reports ready and polling is
// not skipped (ROUTER.SKIP_POLLING).
inline bool PollsPort(const RouteControlHandle *h, const Subpath &subpath) {
  return subpath.place.awaitsReady && h->router.skipPolling == 0;
}

// Ends a port's scans: a port that is waited for is polled with `word`
// until the bits of `mask` read as in `expected`; any other port has its
// held-back writes carried out.
inline std::int32_t AwaitOrFlushPort(RouteControlHandle *h, const Subpath &subpath,
                                     std::uint32_t word, std::uint32_t expected,
                                     std::uint32_t mask) {
  if (PollsPort(h, subpath)) return PollPort(h, word, expected, mask);
  return FlushPortWrites(h);
}

// Reads the subpath's port control register and writes it back: the
// read-back bits of `keptBits`, plus `setBits`. `word` is the router word
// written, for a poll that follows.
inline std::int32_t RewritePort(RouteControlHandle *h, const IndexedPortRule &rule,
                                std::uint32_t subpathId, std::uint32_t keptBits,
                                std::uint32_t setBits, Subpath *subpath, std::uint32_t *word) {
  std::uint32_t readBack = 0;
  const std::int32_t status = LocateAndReadPort(h, rule, subpathId, subpath, &readBack);
  if (status != RCX_OK) return status;
  *word = PortWriteWord(subpath->place.field, (readBack & keptBits) | setBits);
  return WritePortWord(h, *word);
}

// A pass over the subpaths as ForEachSubpath makes it, with a move on to
// pause-DR between two subpaths (none after the last).
template <typename Step>
std::int32_t ForEachSubpathMovingBetween(RouteControlHandle *h, const std::uint32_t *subpathIds,
                                         std::uint32_t subpathCount, Step step) {
  for (std::uint32_t i = 0; i < subpathCount; ++i) {
    std::int32_t status = step(h, subpathIds[i]);
    if (status != RCX_OK) return status;
    if (i + 1 < subpathCount) {
      status = MoveToPauseDr(h);
      if (status != RCX_OK) return status;
    }
  }
  return RCX_OK;
}

} // namespace pyrtessel::linkmux32
