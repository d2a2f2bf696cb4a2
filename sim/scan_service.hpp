// The host's scan service over the virtual board: a ScanServiceTable whose
// every scan becomes TMS/TDI on the simulator's pins, as a probe would
// drive them, with padding for the TAPs the scan does not address.
#pragma once

#include "simulator.hpp"
#include "trace.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <memory>

namespace sim {

// Status the service answers once a step has made more calls than the limit.
inline constexpr std::int32_t kScanLimitStatus = -990;
inline constexpr std::uint64_t kDefaultScanLimit = 5'000'000;

struct ScanServiceOptions {
  // Scans of scan mode 1 (and the moves among them) are held back and
  // carried out at the next scan of scan mode 2, or before any other call.
  bool hold = true;
  std::uint64_t scanLimit = kDefaultScanLimit; // calls per step; 0: no limit
};

class ScanService {
public:
  ScanService(Simulator &board, ScanServiceOptions options = {});
  ~ScanService();
  ScanService(const ScanService &) = delete;
  ScanService &operator=(const ScanService &) = delete;

  const ScanServiceTable *table() const;
  void *context();

  // The TAP the following scans address: the router (by device index) that
  // the route operation names.
  void setTarget(std::uint32_t deviceIndex);
  // Starts a new step: the call count for the scan limit begins again.
  void beginStep();
  // Carries out whatever is held back.
  void flush();
  std::uint64_t callsThisStep() const;

  void setSink(TraceSink *sink); // every event; may be null

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace sim
