/*
 * Plays script steps against the routing component loaded through the library and tells the
 * observers what happened. A step goes through run to create, remove or route, each of which calls
 * the component between begin and end; the scans the component makes meanwhile reach the
 * simulator's scan service, directly or behind the OpenOCD service, and come back as events
 * through the relay. The live handles, each with its own database, carry over from step to step.
 * Observers have to be added with watch before the steps they are to see, and finish deletes what
 * is still live as further steps; without it the destructor does so silently.
 */
#include "tool/session.hpp"
#include "tool/status_table.hpp"

#include "sim/families.hpp"

#include <algorithm>
#include <utility>

namespace tool {

// Receives every event of the scan service (and the database's warnings),
// folds runs of identical scans into one event with a repeat count, and
// hands them on to the session's observers.
class Session::Relay final : public sim::TraceSink {
public:
  // The list is held by reference, so observers added after construction are reached too.
  explicit Relay(const std::vector<SessionObserver *> &observers) : observers_(observers) {}

  // A scan is held back until something different follows, so that its repeat count is known when
  // it is handed on. Three equal scans and then a warning arrive at an observer as the scan with
  // repeat 3, then the warning with repeat 1: the flush before the warning keeps that order.
  void onEvent(const sim::TraceEvent &event) override {
    if (event.kind == sim::EventKind::Warning) ++warnings_;
    if (pending_ && event.kind == sim::EventKind::Scan && SameScan(*pending_, event)) {
      ++repeat_;
      return;
    }
    flush();
    if (event.kind == sim::EventKind::Scan) {
      pending_ = event;
      repeat_ = 1;
    } else {
      handOn(event, 1);
    }
  }

  // Without this call at the end of a step, a held scan would come out under the next step or not
  // at all.
  void flush() {
    if (!pending_) return;
    handOn(*pending_, repeat_);
    pending_.reset();
  }

  int takeWarnings() { return std::exchange(warnings_, 0); }

private:
  void handOn(const sim::TraceEvent &event, std::uint64_t repeat) {
    for (SessionObserver *observer : observers_)
      observer->event(event, repeat);
  }

  // The same request with the same bits out and the same capture: the
  // scans of a poll that waits for a bit.
  static bool SameScan(const sim::TraceEvent &a, const sim::TraceEvent &b) {
    return a.scanMode == b.scanMode && a.registerKind == b.registerKind &&
           a.stateArgument == b.stateArgument && a.endState == b.endState &&
           a.bitCount == b.bitCount && a.fill == b.fill && a.bitsOut == b.bitsOut &&
           a.captured == b.captured && a.capture == b.capture && a.tap == b.tap &&
           a.registerName == b.registerName && a.status == b.status && a.request == b.request &&
           a.segmentCount == b.segmentCount && a.fillByte == b.fillByte;
  }

  const std::vector<SessionObserver *> &observers_;
  // While this is empty, repeat_ has no meaning; it is set to 1 with each new pending scan.
  std::optional<sim::TraceEvent> pending_;
  std::uint64_t repeat_ = 0;
  int warnings_ = 0;
};

namespace {

constexpr std::chrono::milliseconds kOpenocdConnectTimeout{3000};

sim::ScanServiceOptions ServiceOptions(const SessionOptions &options) {
  sim::ScanServiceOptions out;
  out.hold = options.hold;
  out.scanLimit = options.scanLimit;
  // Beside a real board the simulator takes the board's captures and the
  // order of the calls from the OpenOCD service; there is no pod.
  out.shadow = options.openocd.has_value();
  // The names cross here: the service's shadow follows from having an OpenOCD address, while the
  // option called shadow turns on the comparing.
  out.compare = options.shadow;
  out.podDeclines = options.openocd.has_value();
  out.wholeChain = options.wholeChain;
  return out;
}

// Create and Delete do not come here, as run sends them elsewhere, so the default stands for Open.
// The handle is the serial given at creation, or 0 when the step has no live handle.
sim::RouteStep RouteStepOf(const board::ScriptStep &step, std::uint64_t handle) {
  sim::RouteStep route;
  switch (step.op) {
  case board::StepOp::Close:
    route.operation = sim::RouteOperation::Close;
    break;
  case board::StepOp::Connect:
    route.operation = sim::RouteOperation::Connect;
    break;
  case board::StepOp::Disconnect:
    route.operation = sim::RouteOperation::Disconnect;
    break;
  default:
    route.operation = sim::RouteOperation::Open;
  }
  route.mode = step.mode;
  route.routerDevice = step.routerIndex;
  route.pathValue = step.pathValue;
  route.subpathIds = step.subpathIds;
  route.handle = handle;
  return route;
}

} // namespace

// The transport is set up before the component's interface is asked for, so a failed connection
// throws with no interface to give back. A success status without a table is also a failure and is
// reported as RCX_E_ARGUMENT.
Session::Session(const board::BoardFile &board, const ComponentLibrary &library,
                 SessionOptions options)
    : board_(board), library_(library), options_(options),
      relay_(std::make_unique<Relay>(observers_)), simulator_(board.hardware),
      service_(simulator_, ServiceOptions(options)) {
  service_.setSink(relay_.get());
  if (options_.openocd) {
    openocdClient_ = std::make_unique<TclClient>(*options_.openocd, kOpenocdConnectTimeout);
    openocd_ = std::make_unique<OpenocdScanService>(*openocdClient_, board.hardware, service_);
  }
  std::int32_t status = library_.createInterface(&table_);
  if (status != RCX_OK || !table_)
    throw SessionError("RCX_CreateInterface failed", status != RCX_OK ? status : RCX_E_ARGUMENT);
}

// The observer is not owned and cannot be taken off again here, so it must outlive the session,
// whose destructor may still call the component.
void Session::watch(SessionObserver &observer) { observers_.push_back(&observer); }

Session::~Session() {
  if (!finished_) releaseAll(Release::Silently);
}

void Session::run(const board::ScriptStep &step) {
  switch (step.op) {
  case board::StepOp::Create:
    create(step, false);
    return;
  case board::StepOp::Delete:
    remove(step, false);
    return;
  default:
    route(step);
  }
}

void Session::finish() {
  if (finished_) return;
  releaseAll(Release::AsSteps);
}

bool Session::live(const std::string &handle) const {
  return std::any_of(handles_.begin(), handles_.end(),
                     [&](const LiveHandle &entry) { return entry.name == handle; });
}

// The pointer goes into the handles_ vector: adding or erasing a handle makes it invalid, and it
// has to be looked up again.
Session::LiveHandle *Session::find(const std::string &name) {
  auto it = std::find_if(handles_.begin(), handles_.end(),
                         [&](const LiveHandle &live) { return live.name == name; });
  return it == handles_.end() ? nullptr : &*it;
}

std::unique_ptr<board::Database> Session::newDatabase() {
  auto database = std::make_unique<board::Database>(*board_.board);
  database->record(false);
  database->onCall([this](const board::DbCall &call) {
    if (!routing_) return; // only a route step's calls are shown and checked
    if (openocd_)
      openocd_->noteDatabaseCall(static_cast<int>(call.slot), call.item, call.key);
    else
      service_.noteDatabaseCall(static_cast<int>(call.slot), call.item, call.key);
  });
  // Not held back by routing_, so a create or delete step shows this warning as well.
  database->onUnservedSlot([this](int slot) {
    sim::TraceEvent warning;
    warning.kind = sim::EventKind::Warning;
    warning.warning = sim::WarningCode::UnknownDatabaseSlot;
    warning.status = board::kUnservedDatabaseSlotStatus;
    warning.message = "the component called database slot " + std::to_string(slot) +
                      ", which the board's database does not serve";
    relay_->onEvent(warning);
  });
  return database;
}

// Implicit steps take a number too: when a script starts with a connect on a new handle, the
// implicit create is step 1 and the connect step 2. The view points at the caller's step, which
// must live until end has run.
StepView Session::begin(const board::ScriptStep &step, bool implicit) {
  StepView view;
  view.number = ++stepsRun_;
  view.step = &step;
  view.implicit = implicit;
  if (!step.router.empty()) {
    if (auto id = board_.deviceId(step.router)) {
      const board::Item *item = board_.board->find(*id);
      if (item && item->entry) view.routerFamily = item->entry->family;
    }
  }
  if (const LiveHandle *live = find(step.handle)) view.rVariantFlag = live->rVariantFlag;
  // Discards warnings counted since the last step ended, so that they are not charged to this one.
  relay_->takeWarnings();
  for (SessionObserver *observer : observers_)
    observer->stepBegun(view);
  return view;
}

// The flush comes first, so that a folded run of scans is handed on before stepEnded and under its
// own step.
void Session::end(const StepView &view, StepResult result) {
  relay_->flush();
  result.warnings = relay_->takeWarnings();
  warnings_ += result.warnings;
  if (result.status != RCX_OK) ++stepsFailed_;
  for (SessionObserver *observer : observers_)
    observer->stepEnded(view, result);
}

void Session::create(const board::ScriptStep &step, bool implicit) {
  StepView view = begin(step, implicit);
  StepResult result;
  // A name in use is refused without calling the component, and the existing handle stays as it
  // was.
  if (find(step.handle)) {
    result.status = kHandleAlreadyCreated;
    end(view, result);
    return;
  }
  std::unique_ptr<board::Database> database = newDatabase();
  CreateHandleParams params{};
  params.instance = step.instance;
  params.scanTable = scanTable();
  params.scanContext = scanContext();
  params.databaseTable = database->table();
  params.databaseContext = database->context();
  RouteControlHandle *handle = nullptr;
  result.status = library_.createHandle(&handle, &params);
  if (result.status == RCX_OK && handle) {
    handles_.push_back(
        {step.handle, step.instance, std::move(database), handle, {}, ++handlesMade_});
    failedCreations_.erase(step.handle);
  } else {
    if (result.status == RCX_OK) result.status = RCX_E_ARGUMENT; // no handle handed out
    // A failed creation may leave a partly built handle behind.
    if (handle) result.cleanupStatus = library_.deleteHandle(&handle);
    // A handle that is still not null after the delete may go on using the database's table, so
    // the database is kept; otherwise it is destroyed on return.
    if (handle) retained_.push_back(std::move(database));
    // Remembered so that route does not try the creation again for each later step on this name.
    failedCreations_.insert(step.handle);
  }
  end(view, result);
}

void Session::remove(const board::ScriptStep &step, bool implicit) {
  StepView view = begin(step, implicit);
  StepResult result;
  LiveHandle *live = find(step.handle);
  // A handle that is not live is deleted as the null it is: the component
  // answers that with -122.
  RouteControlHandle *handle = live ? live->handle : nullptr;
  result.status = library_.deleteHandle(&handle);
  if (live) {
    if (handle) {
      live->handle = handle; // not released: the handle stays live
    } else {
      // Erasing the entry destroys its database, which is why it waits until the component has
      // cleared the handle. After this line live must not be used.
      handles_.erase(handles_.begin() + (live - handles_.data()));
      if (handles_.empty()) adaptiveCount_ = 0; // the shared state went with the last handle
    }
  }
  end(view, result);
}

// A step on a name that is not live first creates the handle as an implicit step of its own,
// before this step takes its number. If that creation fails, now or earlier, the component is
// still called, with a null handle, and the result says so. A deleted name is created anew, since
// deleting does not mark it as failed.
void Session::route(const board::ScriptStep &step) {
  LiveHandle *live = find(step.handle);
  if (!live && !failedCreations_.count(step.handle)) {
    board::ScriptStep creation;
    creation.op = board::StepOp::Create;
    creation.handle = step.handle;
    creation.instance = 1;
    create(creation, true);
    // The creation may have moved the vector's entries, and may have failed, so the handle is
    // looked up afresh.
    live = find(step.handle);
  }
  StepView view = begin(step, false);
  StepResult result;
  result.withoutHandle = live == nullptr;
  if (openocd_) {
    openocd_->setTarget(step.routerIndex);
    openocd_->beginStep();
    // The chain as OpenOCD found it is compared once, in the first step.
    if (options_.shadow && !chainCompared_) openocd_->compareChain();
    chainCompared_ = true;
  } else {
    service_.setTarget(step.routerIndex);
    service_.beginStep();
  }
  service_.beginRoute(RouteStepOf(step, live ? live->serial : 0));
  // Set just around the component's call, so that the database calls of creations and deletions
  // are not noted as part of a route.
  routing_ = true;
  result.status = callRoute(step, live ? live->handle : nullptr);
  routing_ = false;
  if (live) result.rVariantFlagChanged = followOpen(view, result.status, *live);
  if (openocd_) {
    // Flushed before failure() is read, so that a failure met while flushing still belongs to this
    // step and stops the run.
    openocd_->flush();
    service_.endRoute(result.status);
    result.transportFailure = openocd_->failure();
    stopped_ = !result.transportFailure.empty();
  } else {
    service_.endRoute(result.status);
  }
  if (const int change = service_.adaptiveCountChange(); change != 0) {
    // A negative change works through unsigned arithmetic: with a count of 2 and a change of -1,
    // adding 4294967295 gives 1.
    adaptiveCount_ += static_cast<std::uint32_t>(change); // wraps below 0, as the count does
    result.adaptiveCountChanged = adaptiveCount_;
  }
  end(view, result);
}

std::int32_t Session::callRoute(const board::ScriptStep &step, RouteControlHandle *handle) {
  // An empty list goes to the component as a null pointer with count 0, since data() of an empty
  // vector need not be null.
  const std::uint32_t *ids = step.subpathIds.empty() ? nullptr : step.subpathIds.data();
  auto count = static_cast<std::uint32_t>(step.subpathIds.size());
  switch (step.op) {
  case board::StepOp::Open:
    return table_->OpenRouter(handle, step.mode, step.routerIndex);
  case board::StepOp::Close:
    return table_->CloseRouter(handle, step.mode, step.routerIndex);
  case board::StepOp::Connect:
    return table_->ConnectSubpaths(handle, step.mode, step.routerIndex, step.pathValue, ids, count);
  case board::StepOp::Disconnect:
    return table_->DisconnectSubpaths(handle, step.mode, step.routerIndex, step.pathValue, ids,
                                      count);
  default:
    return RCX_E_ARGUMENT;
  }
}

// An open of a driven family writes the handle's R-variant flag before its
// driver runs, so a failed open has written it too; only a handle that
// cannot be served at all (-122) is refused before. Answers the flag when
// its value changed.
std::optional<RVariantFlag> Session::followOpen(const StepView &view, std::int32_t status,
                                                LiveHandle &live) {
  if (view.step->op != board::StepOp::Open || status == RCX_E_ARGUMENT) return std::nullopt;
  const std::optional<bool> written = sim::RVariantFlagAfterOpen(view.routerFamily);
  // An open that writes the value already there reports nothing, and since goes on naming the open
  // that last changed it.
  if (!written || *written == live.rVariantFlag.value) return std::nullopt;
  const board::ScriptStep &step = *view.step;
  live.rVariantFlag.value = *written;
  live.rVariantFlag.since =
      "the open of " + step.router + " (" +
      (step.line ? "line " + std::to_string(step.line) : "step " + std::to_string(view.number)) +
      ")";
  return live.rVariantFlag;
}

// Must choose the same service as scanContext, because the component gets the two as a pair when a
// handle is created.
const ScanServiceTable *Session::scanTable() {
  return openocd_ ? openocd_->table() : service_.table();
}

void *Session::scanContext() { return openocd_ ? openocd_->context() : service_.context(); }

void Session::releaseAll(Release how) {
  // Set before any deletion, so that neither finish nor the destructor releases a second time.
  finished_ = true;
  // Deleting a handle takes it out of handles_; walk a copy of the names.
  std::vector<std::string> names;
  for (const LiveHandle &live : handles_)
    names.push_back(live.name);
  for (const std::string &name : names) {
    board::ScriptStep deletion;
    deletion.op = board::StepOp::Delete;
    deletion.handle = name;
    if (how == Release::AsSteps) {
      remove(deletion, true);
    } else if (LiveHandle *live = find(name)) {
      // The component clears the pointer inside the entry itself, which stays in handles_ so that
      // the loop below can tell released handles from kept ones.
      library_.deleteHandle(&live->handle);
    }
  }
  // Whatever the component would not release keeps its database.
  for (LiveHandle &live : handles_)
    if (live.handle) retained_.push_back(std::move(live.database));
  handles_.clear();
  // The interface goes last, after the handles. Its status is kept apart from the step results,
  // and the exit code takes it into account.
  if (table_) interfaceDeleteStatus_ = library_.deleteInterface(&table_);
}

} // namespace tool
