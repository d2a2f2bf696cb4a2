// Router options: how the drivers treat the JTAG router of a handle.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

// DOT7.DTS_PROGRAM codes.
inline constexpr std::uint32_t kDtsDefault = 1;
inline constexpr std::uint32_t kDtsTsAdaptive = 4;
inline constexpr std::uint32_t kDtsDtsAdaptive = 6;
// ORBEX.TCLK_PROGRAM codes (the keyword's position).
inline constexpr std::uint32_t kTclkAutomatic = 5;
inline constexpr std::uint32_t kTclkAdaptive = 6;
inline constexpr std::uint32_t kTclkInverter = 7;

// A Found byte is set from the key lookup before the value is read, so after a failed parse it can
// be 1 while its value still holds the earlier one.
struct RouterOptions {
  std::uint8_t present;
  std::uint8_t dot7Support, dot7SupportFound;
  std::uint8_t controlScan, subpathDefault, subpathCustom;
  std::uint8_t controlScanFound, subpathDefaultFound, subpathCustomFound;
  std::uint8_t rgstSupport;
  std::uint32_t rgstSysOpen, rgstSysClose, rgstPinOpen, rgstPinClose;
  std::uint8_t rgstSupportFound, rgstSysOpenFound, rgstSysCloseFound, rgstPinOpenFound,
      rgstPinCloseFound;
  std::uint32_t idleDelay;
  std::uint8_t skipPolling, idleDelayFound, skipPollingFound;
  std::uint8_t privateInst, adaptiveTclk, privateInstFound, adaptiveTclkFound;
  std::uint32_t dtsProgram;
  std::uint8_t dtsProgramFound;
  std::uint32_t tclkProgram;
  std::uint8_t tclkProgramFound;
  // An absent key and "rise" both store 0, and only the Found byte tells them apart; the keyword
  // "default" stores 1.
  std::uint8_t fallingEdge, fallingEdgeFound;
  std::uint8_t okStall, okStallFound;
};

void InitRouterOptions(RouterOptions *options);
// Run InitRouterOptions first: a missing bool or number key leaves its field untouched, so
// idleDelay stays 10. The first failure returns at once and keeps what earlier keys stored.
std::int32_t ParseRouterOptions(uintptr_t context, const ConfigDatabaseTable *table,
                                RouterOptions *options);

} // namespace pyrtessel
