// Probe and communication options: which debug probe the scans reach the
// board through.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstddef>
#include <cstdint>

namespace pyrtessel {

inline constexpr std::size_t kProbeTextMax = 256; // characters, without the NUL

enum ProbeKind : std::uint32_t { kProbeNone = 0, kProbePod = 1, kProbeEcom = 2 };

struct ProbeOptions {
  std::uint8_t present;
  char ecomDriver[kProbeTextMax + 1];
  std::uint8_t ecomDriverGiven;
  std::uint32_t ecomPort;
  std::uint8_t ecomPortGiven;
  char ecomSerial[kProbeTextMax + 1];
  std::uint8_t ecomSerialGiven;
  std::uint32_t legacyEcomPort;
  std::uint8_t legacyEcomPortGiven;
  char podDriver[kProbeTextMax + 1];
  std::uint8_t podDriverGiven;
  std::uint32_t podPort;
  std::uint8_t podPortGiven;
  char podSerial[kProbeTextMax + 1];
  std::uint8_t podSerialGiven;
  std::uint32_t activeKind;
  const char *activeDriver;        // into ecomDriver or podDriver of this record
  const std::uint32_t *activePort; // into ecomPort, legacyEcomPort or podPort of this record
  std::uint8_t podSupplyGiven, podSupply;
  std::uint8_t voltageSelectionGiven, voltageSelection;
  std::uint8_t podVoltageGiven;
  std::int32_t podVoltageMillivolts;
  std::uint8_t firstDeviceIsAccessPort;
  std::uint8_t uartThresholdGiven;
  std::int32_t uartThreshold;
  std::uint8_t dualUartGiven, dualUart;
};

void InitProbeOptions(ProbeOptions *options);
std::int32_t ParseProbeOptions(uintptr_t context, const ConfigDatabaseTable *table,
                               ProbeOptions *options);
std::int32_t SelectActiveProbe(ProbeOptions *options);

} // namespace pyrtessel
