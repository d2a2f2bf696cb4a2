// The fault-injection runner: the clean run, the map of where every call
// and allocation of it happens, one faulted run per call and allocation,
// and the status each failure must end with.
#include "fault_runner.hpp"

#include "handle/registry.hpp"
#include "platform/heap.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace faults {

namespace {

using kit::DbSlot;
using kit::ScanOp;
using pyrtessel::RegistryEntryCount;
using pyrtessel::platform::AllocationsMade;
using pyrtessel::platform::FailAllocationAfter;
using pyrtessel::platform::LiveAllocations;

// One DbStatus failure is made per call of each slot listed here, so a slot left out is never
// failed. The list names the same 18 slots as ForwardServedSlots and must grow together with it,
// because the stamps taken there place each failure in its step.
constexpr DbSlot kServedSlots[] = {
    DbSlot::GetNullItemId,    DbSlot::GetSettingsItem,   DbSlot::FindItemByName,
    DbSlot::FindProperty,     DbSlot::GetItemDataSlot,   DbSlot::ReadStringValue,
    DbSlot::ReadFlagValue,    DbSlot::ReadNumberValue,   DbSlot::FirstItemOfKind,
    DbSlot::NextItemOfKind,   DbSlot::FirstMemberItem,   DbSlot::NextMemberItem,
    DbSlot::FirstChildItem,   DbSlot::NextChildItem,     DbSlot::ItemOfDeviceNumber,
    DbSlot::GetDeviceSummary, DbSlot::FetchDeviceRecord, DbSlot::ReadBoolValue,
};
// The walk slots whose error byte the database can set.
constexpr DbSlot kErrorByteSlots[] = {DbSlot::FirstMemberItem, DbSlot::NextMemberItem,
                                      DbSlot::FirstChildItem, DbSlot::NextChildItem,
                                      DbSlot::ItemOfDeviceNumber};
// EveryInjection asks the clean run's scan log how often each of these operations was called and
// fails each of those calls once. An operation missing here would go through every scenario
// untested.
constexpr ScanOp kScanOps[] = {ScanOp::SelectPath, ScanOp::IdleDelay,  ScanOp::MoveState,
                               ScanOp::ScanFill,   ScanOp::ScanOut,    ScanOp::ScanInOut,
                               ScanOp::Control,    ScanOp::PodConnect, ScanOp::PodDisconnect};

// The value Arm puts in the error byte. Describe writes it as a literal 1 in its text, so the two
// have to change together.
constexpr std::uint8_t kWalkError = 1;
constexpr std::uint32_t kClockStepMs = 600; // more than a poll's half second per read
constexpr std::size_t kClockReads = 4096;   // far more than any run reads
constexpr std::size_t kMismatchesShown = 25;
// The path values handed over: one per subpath count, apart for connect
// and disconnect.
constexpr std::uint64_t kConnectPathBase = 0x100;
// Connecting three subpaths hands over 0x103 and disconnecting them 0x203. The ranges stay apart
// as long as a count is below 0x100.
constexpr std::uint64_t kDisconnectPathBase = 0x200;

// --- the map of database calls -----------------------------------------------

// Where a database call was made: by which database, in which step, after
// how many of the body's allocations.
struct DbStamp {
  // Compared with each board's context() to tell which host made the call. It is the only link
  // between a stamp and its host.
  uintptr_t context;
  std::size_t step;
  // Counted from the start of the body, like the k of an allocation failure, so the two can be
  // compared directly.
  std::size_t allocations;
};

// Filled during the clean run only; Execute turns it on just before the first step and off after
// the last. The calls made while a world is built or torn down are therefore not stamped.
struct StampLog {
  bool on = false;
  std::size_t step = 0;
  std::size_t allocationBase = 0;
  std::vector<DbStamp> stamps;
};
// A global, because the table holds plain function pointers that receive nothing but the database
// context and the slot's own arguments.
StampLog stampLog;

// The database's own table; every database's slots are the same functions.
const ConfigDatabaseTable *servedTable = nullptr;

// Runs before the call is forwarded, so the stamp holds the allocations made before the call. An
// allocation with a higher number came during or after it.
void NoteCall(uintptr_t context) {
  if (!stampLog.on) return;
  stampLog.stamps.push_back({context, stampLog.step, AllocationsMade() - stampLog.allocationBase});
}

// One wrapper for each table slot. The member pointer gives the argument types, so Call has
// exactly the slot's signature and can be stored in its place; a slot whose first parameter is not
// the context or whose result is not std::int32_t would not compile.
template <auto Slot> struct Forward;
template <typename... Args, std::int32_t (*ConfigDatabaseTable::*Slot)(uintptr_t, Args...)>
struct Forward<Slot> {
  static std::int32_t Call(uintptr_t context, Args... args) {
    NoteCall(context);
    // Goes through the board's own table, not the host's patched copy; through the copy the
    // wrapper would call itself without end.
    return (servedTable->*Slot)(context, args...);
  }
};

// Works on a copy of the board's table, so slots not named here keep the board's function and
// leave no stamp.
void ForwardServedSlots(ConfigDatabaseTable &t) {
  using T = ConfigDatabaseTable;
  t.GetNullItemId = Forward<&T::GetNullItemId>::Call;
  t.GetSettingsItem = Forward<&T::GetSettingsItem>::Call;
  t.FindItemByName = Forward<&T::FindItemByName>::Call;
  t.FindProperty = Forward<&T::FindProperty>::Call;
  t.GetItemDataSlot = Forward<&T::GetItemDataSlot>::Call;
  t.ReadStringValue = Forward<&T::ReadStringValue>::Call;
  t.ReadFlagValue = Forward<&T::ReadFlagValue>::Call;
  t.ReadNumberValue = Forward<&T::ReadNumberValue>::Call;
  t.FirstItemOfKind = Forward<&T::FirstItemOfKind>::Call;
  t.NextItemOfKind = Forward<&T::NextItemOfKind>::Call;
  t.FirstMemberItem = Forward<&T::FirstMemberItem>::Call;
  t.NextMemberItem = Forward<&T::NextMemberItem>::Call;
  t.FirstChildItem = Forward<&T::FirstChildItem>::Call;
  t.NextChildItem = Forward<&T::NextChildItem>::Call;
  t.ItemOfDeviceNumber = Forward<&T::ItemOfDeviceNumber>::Call;
  t.GetDeviceSummary = Forward<&T::GetDeviceSummary>::Call;
  t.FetchDeviceRecord = Forward<&T::FetchDeviceRecord>::Call;
  t.ReadBoolValue = Forward<&T::ReadBoolValue>::Call;
}

// The clock reads 0, 600, 1200 and so on up to 2,457,000 ms, which fits 32 bits. Since each read
// is later than a poll's half second, a poll that never succeeds times out after a few reads and
// without real waiting.
std::vector<std::uint32_t> AdvancingTicks() {
  std::vector<std::uint32_t> ticks(kClockReads);
  for (std::size_t i = 0; i < ticks.size(); ++i)
    ticks[i] = static_cast<std::uint32_t>(i * kClockStepMs);
  return ticks;
}

} // namespace

// --- hosts and worlds ----------------------------------------------------------

Host::Host() {
  // Must be set before any forwarded call is made, since Forward reads it. Each new host sets it
  // again, which changes nothing for older hosts because all boards share the same functions.
  servedTable = kit.board.table();
  table = *servedTable;
  ForwardServedSlots(table);
  // Recording is off by default, and Execute turns it on for the clean run alone, as only that
  // run's log is read.
  kit.board.record(false);
}

// The parameters point at this host's patched table, so the host must stay alive and in place
// while they are in use.
CreateHandleParams Host::params(std::uint32_t instance) {
  CreateHandleParams p = kit.params(instance);
  p.databaseTable = &table;
  return p;
}

World::World() : clock(AdvancingTicks()) { RCX_CreateInterface(&operations); }

// Handles still open, for instance when a check left early, are deleted before the operations
// interface goes away. Slots already null are skipped.
World::~World() {
  for (RouteControlHandle *&handle : handles)
    if (handle != nullptr) RCX_DeleteHandle(&handle);
  RCX_DeleteInterface(&operations);
}

Host &World::addHost() { return hosts.emplace_back(); }

// The slot is added before the call and stays even if creation fails, so handle numbers follow the
// order of the create calls: after one handle from the set-up, the next create fills handle 1. A
// handle left in the slot by a failed call is still seen by Teardown.
std::int32_t World::create(std::size_t host, std::uint32_t instance) {
  const CreateHandleParams p = hosts.at(host).params(instance);
  RouteControlHandle *&handle = handles.emplace_back(nullptr);
  return RCX_CreateHandle(&handle, &p);
}

std::int32_t World::open(std::size_t handle, std::size_t host) {
  return operations->OpenRouter(handles.at(handle), 0, hosts.at(host).router);
}

std::int32_t World::close(std::size_t handle, std::size_t host) {
  return operations->CloseRouter(handles.at(handle), 0, hosts.at(host).router);
}

// Hands over the first `count` subpaths of the host, so `count` must not exceed the number the
// host has; nothing here checks it. The path value depends on the count alone, which keeps it
// equal between the clean and the faulted run.
std::int32_t World::connect(std::size_t handle, std::size_t host, std::size_t count,
                            std::uint32_t mode) {
  const Host &h = hosts.at(host);
  return operations->ConnectSubpaths(handles.at(handle), mode, h.router, kConnectPathBase + count,
                                     h.subpaths.data(), static_cast<std::uint32_t>(count));
}

std::int32_t World::disconnect(std::size_t handle, std::size_t host, std::size_t count,
                               std::uint32_t mode) {
  const Host &h = hosts.at(host);
  return operations->DisconnectSubpaths(handles.at(handle), mode, h.router,
                                        kDisconnectPathBase + count, h.subpaths.data(),
                                        static_cast<std::uint32_t>(count));
}

// Passes the slot itself, not a copy of the pointer, so that Teardown can check that deletion set
// it to null.
std::int32_t World::remove(std::size_t handle) { return RCX_DeleteHandle(&handles.at(handle)); }

namespace {

// --- injections ------------------------------------------------------------------

enum class Fault { None, DbStatus, DbErrorByte, Scan, Allocation };

// One failure to provoke. Only the fields its fault needs are read: host and slot for the
// database, host and op for a scan, and k alone for an allocation, whose count is not kept per
// host. k counts from 1.
struct Injection {
  Fault fault = Fault::None;
  std::size_t host = 0;
  DbSlot slot = DbSlot::GetNullItemId;
  ScanOp op = ScanOp::SelectPath;
  int k = 0;
};

// Gives the failure in the form of the call that arms it, so that a reported mismatch can be
// repeated by hand.
std::string Describe(const Injection &i) {
  const std::string host = "host " + std::to_string(i.host);
  const std::string k = std::to_string(i.k);
  const std::string status = std::to_string(kInjectedStatus);
  switch (i.fault) {
  case Fault::DbStatus:
    return host + " database failCall(" + kit::SlotName(i.slot) + ", " + k + ", " + status + ")";
  case Fault::DbErrorByte:
    return host + " database errorByte(" + kit::SlotName(i.slot) + ", " + k + ", 1)";
  case Fault::Scan:
    return host + " scan failCall(" + kit::OpName(i.op) + ", " + k + ", " + status + ")";
  case Fault::Allocation:
    return "FailAllocationAfter(" + k + ")";
  case Fault::None:
    break;
  }
  return "clean";
}

void Arm(const Injection &i, World &w) {
  switch (i.fault) {
  case Fault::DbStatus:
    w.hosts.at(i.host).kit.board.failCall(i.slot, i.k, kInjectedStatus);
    break;
  case Fault::DbErrorByte:
    w.hosts.at(i.host).kit.board.errorByte(i.slot, i.k, kWalkError);
    break;
  case Fault::Scan:
    w.hosts.at(i.host).kit.scan.failCall(i.op, i.k, kInjectedStatus);
    break;
  case Fault::Allocation: // armed last, right before the body
  case Fault::None:
    break;
  }
}

// --- what the clean run tells --------------------------------------------------

struct CleanMap {
  std::vector<DbStamp> stamps;                    // every database call, in order
  std::vector<std::vector<kit::DbCall>> logs;     // per host
  std::vector<std::vector<ScanOp>> scanOps;       // per host
  std::vector<std::vector<std::size_t>> scanEnds; // per host: scans made by the end of each step
  // Running totals, not counts per step: ends of 12, 12 and 30 mean that the second step allocated
  // nothing.
  std::vector<std::size_t> allocationEnds;        // allocations made by the end of each step
  std::vector<std::int32_t> stepStatus;
  std::vector<uintptr_t> contexts;             // per host
  // Points into `logs`, so the logs must not change once these pointers are taken. An entry is
  // null when the host's log has no call to match the stamp.
  std::vector<const kit::DbCall *> stampCalls; // the log entry of each stamp
  std::vector<kit::Steps> traffic;             // per host: every scan-service call
  std::vector<std::uint8_t> adaptiveSwitches;
};

// Where a failure lands, as the exception table and the mapping rules see it.
struct Site {
  Fault fault = Fault::None;
  DbSlot slot = DbSlot::GetNullItemId;
  ScanOp op = ScanOp::SelectPath;
  std::size_t step = 0;
  bool creation = false;
  // Also points into the clean map's logs, so a Site must not outlive the map.
  const kit::DbCall *previous = nullptr; // the database call before it, same database
  bool previousKeySet = false;           // previous is a FindProperty of a key the item has
  std::size_t scanIndex = 0; // a failed scan call: its place in the host's clean traffic
  bool lastScanOfStep = false;
  std::int32_t stepStatus = 0;
  bool inJoin = false;          // an allocation of the shared-state join
  bool afterLastDbCall = false; // an allocation after the step's last database call
};

// --- the exception table ---------------------------------------------------------

// The failures that do not end with the injected status (or the code the
// lookups map an error byte to, or -131/-164 for an allocation): each is
// documented as ignored or reported otherwise.
struct Exception {
  // `applies` decides from the Site whether the entry covers a failure, and `expected` then gives
  // the status the whole run must end with.
  const char *failure;
  const char *result;
  const char *reason;
  bool (*applies)(const Site &);
  std::int32_t (*expected)(const Site &);
};

bool IsCreationCall(const Site &s, Fault fault, DbSlot slot) {
  return s.fault == fault && s.slot == slot && s.creation;
}

// The first entry that applies wins, so an entry with a wide condition must not stand before a
// narrower one that gives another status.
const Exception kExceptions[] = {
    {"ReadStringValue of SUBPATH.TYPE at handle creation", "-496, or 0 when the key is not set",
     "the type text's read status is ignored; an unread text matches no keyword",
     [](const Site &s) {
       // What was being read is known only from the call before it in the same database: a
       // FindProperty that looked up SUBPATH.TYPE. The rich board has both cases, as its subpath
       // "aux" has no type and must give 0, while the others must give -496.
       return IsCreationCall(s, Fault::DbStatus, DbSlot::ReadStringValue) && s.previous &&
              s.previous->slot == DbSlot::FindProperty && s.previous->key == "SUBPATH.TYPE";
     },
     [](const Site &s) -> std::int32_t { return s.previousKeySet ? RCX_E_SUBPATH_TYPE : RCX_OK; }},
    {"ItemOfDeviceNumber status at handle creation (access-port test)", "0",
     "its status is ignored; the error byte, preset to 1 and unwritten, ends the test: no "
     "access port",
     [](const Site &s) { return IsCreationCall(s, Fault::DbStatus, DbSlot::ItemOfDeviceNumber); },
     [](const Site &) -> std::int32_t { return RCX_OK; }},
    {"ItemOfDeviceNumber error byte at handle creation (access-port test)", "0",
     "no first device means no access port, not a failure",
     [](const Site &s) {
       return IsCreationCall(s, Fault::DbErrorByte, DbSlot::ItemOfDeviceNumber);
     },
     [](const Site &) -> std::int32_t { return RCX_OK; }},
    {"GetDeviceSummary status at handle creation (access-port test)", "0",
     "a failed summary ends the access-port test with success",
     [](const Site &s) { return IsCreationCall(s, Fault::DbStatus, DbSlot::GetDeviceSummary); },
     [](const Site &) -> std::int32_t { return RCX_OK; }},
    {"ScanOut of the clean-up write after a 24-bit ready poll timed out", "-275",
     "the clean-up write's status is not reported; the time-out is",
     [](const Site &s) {
       // The step already timed out in the clean run, so its last scan, when that is a ScanOut, is
       // the clean-up write. An earlier ScanOut of the step does not match and must still pass
       // back the injected status.
       return s.fault == Fault::Scan && s.op == ScanOp::ScanOut && s.lastScanOfStep &&
              s.stepStatus == RCX_E_POLL_TIMEOUT;
     },
     [](const Site &) -> std::int32_t { return RCX_E_POLL_TIMEOUT; }},
    {"allocation after the last database call of a handle creation (the index of its subpath "
     "records)",
     "0", "without memory for the index the handle finds its records through its list",
     [](const Site &s) { return s.fault == Fault::Allocation && s.creation && s.afterLastDbCall; },
     [](const Site &) -> std::int32_t { return RCX_OK; }},
};

// The code an error byte of `slot` maps to.
std::int32_t ErrorByteCode(DbSlot slot) {
  // The codes do not follow the first/next pairs: FirstMemberItem and NextChildItem give one code,
  // while NextMemberItem, FirstChildItem and ItemOfDeviceNumber give the other.
  return slot == DbSlot::FirstMemberItem || slot == DbSlot::NextChildItem ? RCX_E_MEMBER_WALK
                                                                          : RCX_E_LOOKUP;
}

struct Expectation {
  std::int32_t status;
  std::string rule;
  bool exception = false;
};

// Exceptions come before the general rules. When one expects RCX_OK, the failure must be absorbed
// and every later step of the scenario must succeed too, since the status compared is that of the
// last step run.
Expectation Expect(const Site &s) {
  for (const Exception &e : kExceptions)
    if (e.applies(s)) return {e.expected(s), std::string("exception: ") + e.failure, true};
  switch (s.fault) {
  case Fault::DbErrorByte:
    return {ErrorByteCode(s.slot), "error byte mapped by the lookups"};
  case Fault::Allocation:
    return s.inJoin ? Expectation{RCX_E_NO_SHARED_STATE, "allocation of the shared-state join"}
                    : Expectation{RCX_E_NO_MEMORY, "allocation of a record"};
  case Fault::DbStatus:
  case Fault::Scan:
  case Fault::None:
    break;
  }
  return {kInjectedStatus, "host status passed back unchanged"};
}

// Index of the k-th element equal to `value` (k from 1); npos when none.
template <typename T, typename Eq>
std::size_t KthIndex(const std::vector<T> &items, int k, Eq equal) {
  // The count is 1 at the first match, so a k of 0 never matches and gives npos. LocateDbCall
  // relies on this when its own first search finds nothing.
  int seen = 0;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (equal(items[i]) && ++seen == k) return i;
  return std::string::npos;
}

// Finds the first step whose running total reaches the count. With ends of 12, 12 and 30, call 12
// belongs to step 0 and call 13 to step 2, so a step without calls is never chosen. A count beyond
// the last end falls to the last step.
std::size_t StepOfEnd(const std::vector<std::size_t> &ends, std::size_t count) {
  for (std::size_t step = 0; step < ends.size(); ++step)
    if (count <= ends[step]) return step;
  return ends.empty() ? 0 : ends.size() - 1;
}

// Works in two stages. The k-th call of the slot gives a position in the host's log, and the stamp
// at that position among the host's own stamps gives the step. This holds because both lists keep
// the order of the calls.
void LocateDbCall(const CleanMap &map, World &clean, const Injection &i, Site &s) {
  const std::vector<kit::DbCall> &log = map.logs.at(i.host);
  const std::size_t at = KthIndex(log, i.k, [&](const kit::DbCall &c) { return c.slot == i.slot; });
  // If the first search gave npos, adding 1 wraps to 0, which KthIndex never finds, and the step
  // stays 0.
  const std::size_t stamp = KthIndex(map.stamps, static_cast<int>(at + 1), [&](const DbStamp &d) {
    return d.context == map.contexts.at(i.host);
  });
  if (stamp != std::string::npos) s.step = map.stamps[stamp].step;
  if (at != std::string::npos && at > 0) {
    s.previous = &log[at - 1];
    if (s.previous->slot == DbSlot::FindProperty) {
      // Asks the clean world's board, which therefore has to be alive while failures are located.
      // A property number of 0 is taken to mean that the item lacks the key.
      s.previousKeySet = clean.hosts.at(i.host).kit.board.board().propertyNumber(
                             s.previous->item, s.previous->key) != 0;
    }
  }
}

void LocateScan(const CleanMap &map, const Injection &i, Site &s) {
  const std::vector<ScanOp> &ops = map.scanOps.at(i.host);
  const std::size_t at = KthIndex(ops, i.k, [&](ScanOp op) { return op == i.op; });
  const std::vector<std::size_t> &ends = map.scanEnds.at(i.host);
  // `at` counts from 0 and the step ends are totals, hence the 1. With ends of 0, 8 and 15, the
  // scan at index 7 is the eighth, so it falls in step 1 and is its last.
  s.step = StepOfEnd(ends, at + 1);
  s.scanIndex = at;
  s.lastScanOfStep = at + 1 == ends.at(s.step);
}

void LocateAllocation(const CleanMap &map, const Injection &i, Site &s) {
  const auto k = static_cast<std::size_t>(i.k);
  s.step = StepOfEnd(map.allocationEnds, k);
  std::optional<std::size_t> previous;
  for (std::size_t j = 0; j < map.stamps.size(); ++j) {
    const DbStamp &stamp = map.stamps[j];
    if (stamp.step != s.step) continue;
    // Overwritten at each stamp of the step, so the step's last database call decides. A step
    // without database calls leaves it false.
    s.afterLastDbCall = k > stamp.allocations;
    const kit::DbCall *call = map.stampCalls[j];
    const bool deviceWalk =
        call != nullptr && call->slot == DbSlot::FirstItemOfKind && call->kind == RCX_ITEM_DEVICE;
    if (deviceWalk && previous) {
      // The join lies between the database call before the device walk and the walk itself. If
      // those stamps hold 6 and 8 allocations, allocations 7 and 8 belong to the join.
      s.inJoin = k > map.stamps[*previous].allocations && k <= stamp.allocations;
    }
    previous = j;
  }
}

Site Locate(const Scenario &scenario, const CleanMap &map, World &clean, const Injection &i) {
  Site s;
  s.fault = i.fault;
  s.slot = i.slot;
  s.op = i.op;
  if (i.fault == Fault::DbStatus || i.fault == Fault::DbErrorByte) LocateDbCall(map, clean, i, s);
  if (i.fault == Fault::Scan) LocateScan(map, i, s);
  if (i.fault == Fault::Allocation) LocateAllocation(map, i, s);
  // Must come after the Locate functions, which set the step.
  s.creation = scenario.steps.at(s.step).createsHandle;
  s.stepStatus = map.stepStatus.at(s.step);
  return s;
}

// --- one run ---------------------------------------------------------------------

struct Outcome {
  std::int32_t status = 0;
  std::size_t lastStep = 0;
  std::vector<std::string> problems;
};

// Deletes every handle and checks that nothing is left of them.
void Teardown(World &w, std::vector<std::string> &problems) {
  // Handles made by the scenario's set-up are deleted here as well, and so is anything a failed
  // creation left in its slot.
  for (std::size_t slot = 0; slot < w.handles.size(); ++slot) {
    if (w.handles[slot] == nullptr) continue;
    const std::int32_t status = w.remove(slot);
    if (status != RCX_OK || w.handles[slot] != nullptr) {
      problems.push_back("RCX_DeleteHandle of handle " + std::to_string(slot) + " gave " +
                         std::to_string(status));
    }
  }
  for (std::size_t host = 0; host < w.hosts.size(); ++host) {
    kit::Board &board = w.hosts[host].kit.board;
    const std::size_t items = board.board().itemCount();
    // Item ids start at 1. Each item of each board is checked, including boards whose handle was
    // never created, since a failed creation may also have written to a cell.
    for (std::uint32_t id = 1; id <= items; ++id) {
      if (*board.cell(id) != nullptr) {
        problems.push_back("host " + std::to_string(host) + " item " + std::to_string(id) +
                           ": cell not empty after deletion");
      }
    }
  }
}

// Called before Execute looks at the status, so a step that ends the clean run with an expected
// time-out has its entries too.
void RecordStepEnd(World &w, CleanMap &map, std::int32_t status) {
  map.stepStatus.push_back(status);
  map.allocationEnds.push_back(AllocationsMade() - stampLog.allocationBase);
  // Creates one list per host at the first step and does nothing later, since the hosts are added
  // while the scenario is built.
  map.scanEnds.resize(w.hosts.size());
  for (std::size_t host = 0; host < w.hosts.size(); ++host)
    map.scanEnds[host].push_back(w.hosts[host].kit.scan.log().size());
}

// Has to run before Teardown, so that the logs hold the calls of the scenario's steps and not
// those of the final deletions.
void TakeLogs(World &w, CleanMap &map) {
  map.stamps = stampLog.stamps;
  for (Host &host : w.hosts) {
    map.logs.push_back(host.kit.board.log());
    map.contexts.push_back(host.kit.board.context());
    std::vector<ScanOp> ops;
    for (const kit::ScanCall &call : host.kit.scan.log())
      ops.push_back(call.op);
    map.scanOps.push_back(std::move(ops));
    map.traffic.push_back(host.kit.scan.steps());
  }
  map.adaptiveSwitches = w.adaptiveLog.switches();
  // Each database logs its calls in the order the stamps of its context came.
  std::vector<std::size_t> rank(map.contexts.size(), 0);
  // Pairs each stamp with its log entry by counting per host. Stamps from hosts A, B, A get A's
  // first entry, B's first and A's second. All logs are in place by now, so the pointers into them
  // stay valid.
  for (const DbStamp &stamp : map.stamps) {
    const kit::DbCall *call = nullptr;
    for (std::size_t host = 0; host < map.contexts.size(); ++host) {
      if (map.contexts[host] != stamp.context) continue;
      if (rank[host] < map.logs[host].size()) call = &map.logs[host][rank[host]];
      ++rank[host];
    }
    map.stampCalls.push_back(call);
  }
}

// The clean run and the faulted runs share this path so that their calls and allocations number
// alike; a non-null `map` marks the clean run. The order matters: build, clear the logs, arm, run
// the steps, disarm, read the logs, tear down, and compare with the starting counts.
Outcome Execute(const Scenario &scenario, const Injection &injection, World &w, CleanMap *map) {
  Outcome outcome;
  // Taken before the scenario is built, so blocks of handles made in the set-up count as leaks
  // unless Teardown frees them. The world's own interface exists already and is not counted.
  const std::size_t liveAtStart = LiveAllocations();
  const std::uint32_t entriesAtStart = RegistryEntryCount();
  scenario.build(w);
  for (Host &host : w.hosts) {
    // Forgets the set-up's calls, so that only those of the steps are seen by the clean run.
    host.kit.board.clearLog();
    host.kit.board.record(map != nullptr);
    host.kit.scan.clear();
  }
  Arm(injection, w);
  stampLog.on = map != nullptr;
  stampLog.stamps.clear();
  // Read after the build and right before the steps, at the same point where an allocation failure
  // is armed. Allocation k of the map is thus the one that fails in the faulted run.
  stampLog.allocationBase = AllocationsMade();
  if (injection.fault == Fault::Allocation)
    FailAllocationAfter(static_cast<std::uint32_t>(injection.k));
  for (std::size_t step = 0; step < scenario.steps.size(); ++step) {
    stampLog.step = step;
    outcome.lastStep = step;
    outcome.status = scenario.steps[step].run(w);
    if (map != nullptr) RecordStepEnd(w, *map, outcome.status);
    if (outcome.status != RCX_OK) break;
  }
  // Disarms a failure that has not struck, so that it cannot hit the teardown.
  FailAllocationAfter(0);
  stampLog.on = false;
  if (map != nullptr) {
    TakeLogs(w, *map);
    if (scenario.cleanCheck) {
      // Asked while the handles are still there: the registry growth scenario, for example,
      // expects six entries, which Teardown would remove.
      const std::string why = scenario.cleanCheck(w);
      if (!why.empty()) outcome.problems.push_back(why);
    }
  }
  Teardown(w, outcome.problems);
  if (LiveAllocations() != liveAtStart) {
    outcome.problems.push_back(std::to_string(LiveAllocations() - liveAtStart) +
                               " component blocks leaked");
  }
  if (RegistryEntryCount() != entriesAtStart) {
    outcome.problems.push_back("registry holds " + std::to_string(RegistryEntryCount()) +
                               " entries, not " + std::to_string(entriesAtStart));
  }
  return outcome;
}

// Makes one failure for each call the clean run counted: three calls of a slot give k of 1, 2 and
// 3. A walk slot that has an error byte gets a second set, as its status and its error byte fail
// separately.
std::vector<Injection> EveryInjection(const World &clean, std::size_t allocations) {
  std::vector<Injection> all;
  for (std::size_t host = 0; host < clean.hosts.size(); ++host) {
    const Host &h = clean.hosts[host];
    for (DbSlot slot : kServedSlots)
      for (int k = 1; k <= h.kit.board.calls(slot); ++k)
        all.push_back({Fault::DbStatus, host, slot, ScanOp::SelectPath, k});
    for (DbSlot slot : kErrorByteSlots)
      for (int k = 1; k <= h.kit.board.calls(slot); ++k)
        all.push_back({Fault::DbErrorByte, host, slot, ScanOp::SelectPath, k});
    for (ScanOp op : kScanOps)
      for (int k = 1; k <= h.kit.scan.calls(op); ++k)
        all.push_back({Fault::Scan, host, DbSlot::GetNullItemId, op, k});
  }
  for (std::size_t k = 1; k <= allocations; ++k)
    all.push_back(
        {Fault::Allocation, 0, DbSlot::GetNullItemId, ScanOp::SelectPath, static_cast<int>(k)});
  return all;
}

void CountFigures(const World &clean, std::size_t allocations, Figures &f) {
  for (const Host &h : clean.hosts) {
    f.databaseCalls += h.kit.board.totalCalls();
    // These calls are also part of databaseCalls; the figure tells how many of them are failed a
    // second time through the error byte.
    for (DbSlot slot : kErrorByteSlots)
      f.errorBytes += h.kit.board.calls(slot);
    f.scanCalls += static_cast<int>(h.kit.scan.log().size());
  }
  f.allocations = static_cast<int>(allocations);
}

std::string StatusText(std::int32_t status) {
  return std::to_string(status) + " (" + RCX_StatusText(status) + ")";
}

// Keeps the first 25 texts but counts all mismatches, so the test still fails with the full number
// when many runs go wrong.
void Mismatch(Figures &f, std::string text) {
  ++f.mismatchCount;
  if (f.mismatches.size() < kMismatchesShown) f.mismatches.push_back(std::move(text));
}

template <typename T> bool IsPrefix(const std::vector<T> &part, const std::vector<T> &whole) {
  // The size test must come first, because this form of std::equal would read past the end of a
  // shorter `whole`. An empty `part` is a prefix of anything.
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A failure ends the operation at once and nothing is undone: each host's
// scans are the clean run's up to the failure (the failed scan the last),
// and adaptive clocking was switched as in the clean run so far.
void CheckTraffic(World &w, const CleanMap &map, const Injection &i, const Site &site,
                  std::vector<std::string> &problems) {
  for (std::size_t host = 0; host < w.hosts.size(); ++host) {
    const kit::Steps traffic = w.hosts[host].kit.scan.steps();
    const std::string name = "host " + std::to_string(host) + " scan traffic";
    if (!IsPrefix(traffic, map.traffic.at(host))) {
      problems.push_back(
          name + " departs from the clean run's at call " +
          std::to_string(std::mismatch(traffic.begin(), traffic.end(), map.traffic.at(host).begin(),
                                       map.traffic.at(host).end())
                             .first -
                         traffic.begin() + 1));
    } else if (i.fault == Fault::Scan && i.host == host && traffic.size() != site.scanIndex + 1) {
      // Only the host whose scan failed has to stop there: a failure at index 7 must leave eight
      // scans. Other failures need only a prefix, since some are absorbed and the run goes on.
      problems.push_back(name + " goes on for " +
                         std::to_string(traffic.size() - site.scanIndex - 1) +
                         " calls after the failed one");
    }
  }
  if (!IsPrefix(w.adaptiveLog.switches(), map.adaptiveSwitches))
    problems.push_back("adaptive clocking switched otherwise than in the clean run");
}

} // namespace

Figures RunScenario(const Scenario &scenario) {
  Figures figures;
  CleanMap map;
  // Kept alive until the end, because the call counts and the boards' properties are read from it
  // while the faulted runs are planned.
  auto clean = std::make_unique<World>();
  const Outcome first = Execute(scenario, Injection{}, *clean, &map);
  if (first.status != scenario.cleanStatus) {
    Mismatch(figures, "clean run: step '" + scenario.steps.at(first.lastStep).name + "' returned " +
                          StatusText(first.status) + ", expected " +
                          StatusText(scenario.cleanStatus));
  }
  for (const std::string &problem : first.problems)
    Mismatch(figures, "clean run: " + problem);
  const std::size_t allocations = map.allocationEnds.empty() ? 0 : map.allocationEnds.back();
  CountFigures(*clean, allocations, figures);
  // Without a clean run that ends as expected, the map would give wrong steps and statuses for
  // every failure, so none is tried.
  if (figures.mismatchCount != 0) return figures;

  for (const Injection &injection : EveryInjection(*clean, allocations)) {
    const Site site = Locate(scenario, map, *clean, injection);
    const Expectation expected = Expect(site);
    // A new world for each failure, so that no handle, log or armed failure carries over. It must
    // do the same as the clean one up to the failure, or k would strike another call.
    World world;
    Outcome run = Execute(scenario, injection, world, nullptr);
    CheckTraffic(world, map, injection, site, run.problems);
    ++figures.faultedRuns;
    if (expected.exception) ++figures.exceptionRuns;
    const std::string where =
        Describe(injection) + " in step '" + scenario.steps.at(site.step).name + "'";
    // Compares the status alone. The step where the run really stopped appears in the text beside
    // the step where the failure was placed, which helps to find a failure that was reported late.
    if (run.status != expected.status) {
      Mismatch(figures, where + ": returned " + StatusText(run.status) + " at step '" +
                            scenario.steps.at(run.lastStep).name + "', expected " +
                            StatusText(expected.status) + " (" + expected.rule + ")");
    }
    for (const std::string &problem : run.problems)
      Mismatch(figures, where + ": " + problem);
  }
  return figures;
}

} // namespace faults
