// Systematic fault injection: a scenario is run once clean to count its
// database calls (and the error bytes its walks can report), its
// scan-service calls and its allocations; then once for every k, with the
// k-th of one of them failing. Every faulted run must end with the status
// the failure maps to, stop its scans right there (its traffic is the
// clean run's up to the failure), leave every handle deletable, every item
// cell empty and nothing allocated, and must not hang (the scripted clock
// times the polls out).
#pragma once

#include "host.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace faults {

// The status every injected host failure answers: one the component never
// makes itself, so that a passed-back status is told from a mapped one.
inline constexpr std::int32_t kInjectedStatus = -77;

// One host of a scenario: a board with its database and a scan service.
// The component sees the database through a table whose every slot notes
// the call (for the clean run's map of where allocations happen) and
// forwards it to the database.
struct Host {
  Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  CreateHandleParams params(std::uint32_t instance = 1);

  kit::Host kit;
  ConfigDatabaseTable table{};
  std::uint32_t router = 0;            // the router's device index
  std::vector<std::uint32_t> subpaths; // subpath ids, as the steps list them
};

// Everything one run of a scenario owns; built fresh for every run.
struct World {
  World();
  ~World();
  World(const World &) = delete;
  World &operator=(const World &) = delete;

  Host &addHost();
  // Creates a handle over host `host` into a new handle slot; returns the
  // creation's status (the slot keeps whatever the component left in it).
  std::int32_t create(std::size_t host, std::uint32_t instance = 1);
  std::int32_t open(std::size_t handle, std::size_t host);
  std::int32_t close(std::size_t handle, std::size_t host);
  // Connect or disconnect of the host's first `count` subpaths.
  std::int32_t connect(std::size_t handle, std::size_t host, std::size_t count,
                       std::uint32_t mode = 0);
  std::int32_t disconnect(std::size_t handle, std::size_t host, std::size_t count,
                          std::uint32_t mode = 0);
  std::int32_t remove(std::size_t handle); // RCX_DeleteHandle of the slot

  std::deque<Host> hosts;
  std::vector<RouteControlHandle *> handles;
  RouteControlInterface *operations = nullptr;
  kit::ScriptedClock clock;
  kit::AdaptiveClockLog adaptiveLog;
};

// One step of a scenario's body; the body stops at the first step that
// does not return 0.
struct Step {
  std::string name;
  bool createsHandle = false; // an RCX_CreateHandle: its allocations are classified
  std::function<std::int32_t(World &)> run;
};

struct Scenario {
  std::string name;
  // Builds the boards and makes the calls the body starts from (not faulted).
  std::function<void(World &)> build;
  std::vector<Step> steps;
  std::int32_t cleanStatus = 0; // what the clean body ends with
  // Checks on the clean run (the scenario reaches what it is meant to);
  // answers an empty text when they hold.
  std::function<std::string(World &)> cleanCheck;
};

struct Figures {
  int databaseCalls = 0; // of the clean body, every host
  int errorBytes = 0;    // walk calls whose error byte can be set
  int scanCalls = 0;
  int allocations = 0;
  int faultedRuns = 0;
  int exceptionRuns = 0; // faulted runs whose status the exception table gives
  int mismatchCount = 0;
  std::vector<std::string> mismatches; // the first few, each with its reproduction
};

Figures RunScenario(const Scenario &scenario);

} // namespace faults
