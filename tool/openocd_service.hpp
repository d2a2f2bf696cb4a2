// The host's scan service over a real board: every scan-service call the
// component makes becomes a command of a running OpenOCD's Tcl server, and
// then goes, with what the board answered, to the run's simulator beside
// it, which decodes it for the trace and (when asked) says where the board
// differs from its file.
#pragma once

#include "tool/tcl_client.hpp"

#include "sim/board_spec.hpp"
#include "sim/scan_service.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tool {

// What every call answers once OpenOCD has failed a command or gone away.
inline constexpr std::int32_t kOpenocdFailedStatus = -993;

class OpenocdScanService {
public:
  // `model`: the run's simulated scan service, made with shadow on. The
  // client, the board and the model must outlive the service.
  OpenocdScanService(TclClient &client, const sim::BoardSpec &spec, sim::ScanService &model);
  ~OpenocdScanService();
  OpenocdScanService(const OpenocdScanService &) = delete;
  OpenocdScanService &operator=(const OpenocdScanService &) = delete;

  const ScanServiceTable *table() const;
  void *context();

  // As the simulated service's: the TAP the next scans address, a new step,
  // and carrying out whatever is held back.
  void setTarget(std::uint32_t deviceIndex);
  void beginStep();
  void flush();
  // A database call of the component: the model sees it after the calls
  // queued before it.
  void noteDatabaseCall(int slot, std::uint32_t item, const std::string &key);

  // Compares the chain as OpenOCD found it at its start (the IDCODEs it
  // read, TAPs it found beyond the declared ones) with the file; differences
  // go to the model's sink as board-differs warnings.
  void compareChain();

  // The first failure: OpenOCD, what went wrong and the command; empty
  // while every command succeeded. Once set, every call answers
  // kOpenocdFailedStatus without reaching OpenOCD.
  const std::string &failure() const;
  std::uint64_t commands() const; // commands sent to OpenOCD
  std::uint64_t waits() const;    // times the service waited for answers

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace tool
