// The host's scan service over the virtual board: a ScanServiceTable whose
// every scan becomes TMS/TDI on the simulator's pins, as a probe would
// drive them, with padding for the TAPs the scan does not address.
#pragma once

#include "simulator.hpp"
#include "trace.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Status the service answers once a step has made more calls than the limit.
inline constexpr std::int32_t kScanLimitStatus = -990;
inline constexpr std::uint64_t kDefaultScanLimit = 5'000'000;
// Status of every slot of the table that the service does not serve.
inline constexpr std::int32_t kUnservedScanSlotStatus = -991;

enum class RouteOperation : std::uint8_t { Open, Close, Connect, Disconnect };

// The route step the component is asked to make.
struct RouteStep {
  RouteOperation operation = RouteOperation::Open;
  std::uint32_t mode = 0;
  std::uint32_t routerDevice = 0; // the router's device index
  std::uint64_t pathValue = 0;
  std::vector<std::uint32_t> subpathIds;
  // The handle the step runs on: the same number for every step of one
  // handle, from its creation to its deletion; 0 for no handle.
  std::uint64_t handle = 0;
};

struct ScanServiceOptions {
  // Scans of scan mode 1 (and the moves among them) are held back and
  // carried out at the next scan of scan mode 2, or before any other call.
  bool hold = true;
  std::uint64_t scanLimit = kDefaultScanLimit; // calls per step; 0: no limit
  // Shift every bit through Simulator::clock instead of the whole scan at
  // once. Slow; the two give the same result, which the tests check.
  bool pinByPin = false;
  // When set, every bit TDO gives during a Shift state is appended (0 or 1).
  std::vector<std::uint8_t> *tdoLog = nullptr;
  // The model beside a real board: the capture buffer of every scan already
  // holds what the real board captured. The model's own capture is compared
  // with it (a difference is a board-differs warning) and the buffer is left
  // as it is; the events show the real capture. Scans are carried out at
  // once (hold is off): the caller keeps the order. A run of identical scans
  // (a poll) is compared by its outcome only: its last capture, which the
  // model may reach a few tries later than the board.
  bool shadow = false;
  // Beside a real board: report where the board's captures differ from the
  // model's. Off, the model still follows the board's polls (a port that
  // readied sooner on the board is made ready in the model too) but says
  // nothing of the differences.
  bool compare = true;
  // The probe has no pod driver: PodConnect and PodDisconnect answer -120
  // whatever the board says its pod does.
  bool podDeclines = false;
  // SelectPath events carry the whole chain however long it is.
  bool wholeChain = false;
};

// What the table's operations answer: 0 for every scan, move, idle delay,
// control and path selection (a mistake in the traffic is a warning, not a
// status); the board's pod answers for PodConnect and PodDisconnect;
// RCX_E_ARGUMENT for a call without the request or data record it needs, or
// with data bits missing; kScanLimitStatus once the step is over its limit;
// kUnservedScanSlotStatus from every other slot.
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
  // A route step begins: its calls are gathered from here on, and when it
  // ends (after its last call, with the status the component answered)
  // they and the router's registers are checked against what such a step
  // must do on this board (StepShape, PortStatus, PortState,
  // RouterRegister warnings). Without beginRoute no step is checked.
  void beginRoute(const RouteStep &step);
  void endRoute(std::int32_t status);
  // How the route step just ended moved the adaptive-clock count that the
  // handles over one probe share (+1, -1 or 0), as this board's settings
  // and adaptive devices decide. The component switches adaptive clocking
  // without a call, so only this reading shows the count.
  int adaptiveCountChange() const;
  // A call the component made to the board's database (slot number, item,
  // key or name): during a route step it is an event of the step and
  // counts for its adaptive-clock lookups.
  void noteDatabaseCall(int slot, std::uint32_t item, const std::string &key);
  // Carries out whatever is held back.
  void flush();
  std::uint64_t callsThisStep() const;

  // A board-differs warning found outside the traffic (the chain's IDCODEs
  // as the real probe read them), in the board's terms.
  void reportBoardDifference(const std::string &message);

  // Every event; may be null. The board's warnings go to the same sink (this
  // sets the board's sink too). Without a sink no event is built.
  void setSink(TraceSink *sink);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace sim
