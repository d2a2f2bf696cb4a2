// One run of route steps against a board: one simulator and one scan
// service for the whole run, the component's operation table, and the
// handles the steps name, each over a database of its own.
#pragma once

#include "tool/describe.hpp"
#include "tool/library.hpp"
#include "tool/openocd_service.hpp"
#include "tool/tcl_client.hpp"

#include "board/board_file.hpp"
#include "board/database.hpp"
#include "sim/scan_service.hpp"
#include "sim/simulator.hpp"
#include "sim/trace.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tool {

// One step as the observers see it.
struct StepView {
  int number = 0; // from 1, in the order the steps ran
  const board::ScriptStep *step = nullptr;
  // Created or deleted by the tool rather than asked for: the creation of
  // a handle at the first step that names it, and the deletion of the
  // handles still alive at the end.
  bool implicit = false;
  std::string routerFamily; // route steps: the router device's family keyword
  // Route steps on a live handle: its R-variant flag as the step begins.
  RVariantFlag rVariantFlag;
};

struct StepResult {
  std::int32_t status = 0;
  int warnings = 0; // protocol warnings raised during the step
  // A failed creation: what deleting the partly built handle answered.
  std::optional<std::int32_t> cleanupStatus;
  // A route step on a handle that could not be created runs without one.
  bool withoutHandle = false;
  // Over OpenOCD: what OpenOCD failed, naming the command; the run stops.
  std::string transportFailure;
  // An open that changed its handle's R-variant flag: the flag now.
  std::optional<RVariantFlag> rVariantFlagChanged;
  // A connect or disconnect that moved the adaptive-clock count the
  // handles over the probe share: the count now.
  std::optional<std::uint32_t> adaptiveCountChanged;
};

class SessionObserver {
public:
  virtual ~SessionObserver() = default;
  virtual void stepBegun(const StepView &view) = 0;
  // `repeat` counts identical consecutive scans (a ready poll); 1 otherwise.
  virtual void event(const sim::TraceEvent &event, std::uint64_t repeat) = 0;
  virtual void stepEnded(const StepView &view, const StepResult &result) = 0;
};

struct SessionOptions {
  bool hold = true; // the scan service holds back scans of scan mode 1
  std::uint64_t scanLimit = sim::kDefaultScanLimit;
  // Drive a real board through a running OpenOCD's Tcl server instead of
  // the simulator; the simulator runs beside it on the same traffic.
  std::optional<OpenocdAddress> openocd;
  bool shadow = false; // over OpenOCD: warn where the board differs from its file
  // Every path selection shows the whole chain, however long.
  bool wholeChain = false;
};

// The component refused to hand out its operation table.
class SessionError : public std::runtime_error {
public:
  SessionError(const std::string &message, std::int32_t status)
      : std::runtime_error(message), status(status) {}
  std::int32_t status;
};

class Session {
public:
  // Throws std::invalid_argument when the simulator cannot model the
  // board, SessionError when RCX_CreateInterface fails, OpenocdError when
  // OpenOCD cannot be reached. The board file and the library must
  // outlive the session.
  Session(const board::BoardFile &board, const ComponentLibrary &library, SessionOptions options);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Hands every step from the next one on to the observer, after the
  // observers watching already; it must outlive the session. A watcher
  // that needs the session's simulator is made after the session.
  void watch(SessionObserver &observer);

  // Runs one step, creating its handle first when the step is the first
  // to name it.
  void run(const board::ScriptStep &step);
  // Deletes the handles still alive, in the order they were created, then
  // the operation table. Runs once; the destructor runs it silently.
  void finish();

  // The run's one board, for what watches its pins.
  sim::Simulator &simulator() { return simulator_; }

  // Whether the handle of that name is created and not yet deleted.
  bool live(const std::string &handle) const;

  // Over OpenOCD: a step met a failure of OpenOCD; the run goes no further.
  bool stopped() const { return stopped_; }
  // Over OpenOCD: commands sent and waits for their answers; 0 otherwise.
  std::uint64_t transportCommands() const { return openocd_ ? openocd_->commands() : 0; }
  std::uint64_t transportWaits() const { return openocd_ ? openocd_->waits() : 0; }

  int stepsRun() const { return stepsRun_; }
  int stepsFailed() const { return stepsFailed_; }
  int warnings() const { return warnings_; }
  std::int32_t interfaceDeleteStatus() const { return interfaceDeleteStatus_; }

  class Relay; // coalesces the trace and counts its warnings

private:
  struct LiveHandle {
    std::string name;
    std::uint32_t instance = 1;
    std::unique_ptr<board::Database> database;
    RouteControlHandle *handle = nullptr;
    RVariantFlag rVariantFlag;
    std::uint64_t serial = 0; // tells the simulator which steps share a handle
  };

  LiveHandle *find(const std::string &name);
  void create(const board::ScriptStep &step, bool implicit);
  void remove(const board::ScriptStep &step, bool implicit);
  void route(const board::ScriptStep &step);
  std::int32_t callRoute(const board::ScriptStep &step, RouteControlHandle *handle);
  std::optional<RVariantFlag> followOpen(const StepView &view, std::int32_t status,
                                         LiveHandle &live);
  std::unique_ptr<board::Database> newDatabase();
  StepView begin(const board::ScriptStep &step, bool implicit);
  void end(const StepView &view, StepResult result);
  // Deletes the handles still alive, in the order they were created, then
  // the operation table: as steps the observers see, or silently (when the
  // session goes without finish()).
  enum class Release { AsSteps, Silently };
  void releaseAll(Release how);
  const ScanServiceTable *scanTable();
  void *scanContext();

  const board::BoardFile &board_;
  const ComponentLibrary &library_;
  SessionOptions options_;
  std::vector<SessionObserver *> observers_; // in the order they watch
  std::unique_ptr<Relay> relay_;
  sim::Simulator simulator_;
  sim::ScanService service_;
  std::unique_ptr<TclClient> openocdClient_;
  std::unique_ptr<OpenocdScanService> openocd_;
  bool chainCompared_ = false;
  std::uint64_t handlesMade_ = 0;
  bool routing_ = false; // a route operation is under way
  bool stopped_ = false;
  RouteControlInterface *table_ = nullptr;
  std::vector<LiveHandle> handles_; // in creation order
  std::set<std::string> failedCreations_;
  // Databases whose handle the component would not release: kept as long
  // as the session, since the handle still points into them.
  std::vector<std::unique_ptr<board::Database>> retained_;
  bool finished_ = false;
  // The adaptive-clock count of the handles' shared state, as the
  // simulator reads the steps; it goes with the last handle.
  std::uint32_t adaptiveCount_ = 0;
  int stepsRun_ = 0;
  int stepsFailed_ = 0;
  int warnings_ = 0;
  std::int32_t interfaceDeleteStatus_ = 0;
};

} // namespace tool
