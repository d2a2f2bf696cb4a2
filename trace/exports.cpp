// The six exports of the stand-in. Each logs its call, forwards it to the
// real library, logs the answer and hands it back unchanged. Handles get
// the stand-in's own database and scan tables (handle_record.hpp), tables
// the stand-in's own route operations, which log and forward in the same
// way; the identity record is the real library's, untouched.
#include "trace/handle_record.hpp"
#include "trace/log.hpp"
#include "trace/real_library.hpp"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#if defined(_WIN32)
#define PYRTESSEL_TRACE_EXPORT extern "C" __declspec(dllexport)
#else
#define PYRTESSEL_TRACE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace trace {
namespace {

// The version of the log's layout: a reader refuses another.
constexpr std::uint32_t kLogFormat = 1;
// What every export answers when there is no real library to forward to.
constexpr std::int32_t kNoRealLibrary = RCX_E_NOT_IMPLEMENTED;
// The handle number of calls that name no handle the stand-in saw created.
constexpr std::uint32_t kUnknownHandle = 0;

struct InterfaceRecord {
  RouteControlInterface ours{};
  RouteControlInterface *real = nullptr;
  InterfaceRecord *next = nullptr;
};

struct Session {
  std::once_flag started;
  RealLibrary real;
  // Handles and tables the host holds now; short lists, searched linearly.
  std::mutex lock;
  HandleRecord *handles = nullptr;
  InterfaceRecord *interfaces = nullptr;
  std::uint32_t lastHandleId = 0;
  // The route operations of the real library's tables: one table serves
  // every handle, so every table of one library holds the same four.
  std::atomic<RouteControlInterface *> realOperations{nullptr};
  RouteControlInterface operations{};
};

Session &TheSession() {
  static Session session;
  return session;
}

void *SelfExport();

void LogIdentity(Line &line, RealLibrary &real) {
  ComponentProperty *property = nullptr;
  if (real.createProperty(&property) != RCX_OK || property == nullptr) {
    line.null("identity");
    return;
  }
  line.open("identity", '{')
      .number("format", property->formatNumber)
      .number("revision", property->formatRevision)
      .open("texts", '[');
  for (const char *text : property->texts)
    line.element(text);
  line.close(']').close('}');
  real.deleteProperty(&property);
}

void LogHeader(RealLibrary &real) {
  FixedText<32> time;
  UtcTimeText(time);
  PathText own;
  OwnModulePath(own);
  Line line("header");
  line.number("log_format", kLogFormat)
      .open("stand_in", '{')
      .text("name", "pyrtessel-trace")
      .text("version", PYRTESSEL_TRACE_VERSION)
      .text("path", own.text)
      .close('}')
      .open("real", '{')
      .text("path", real.path.text)
      .flag("loaded", real.loaded);
  if (real.loaded) LogIdentity(line, real);
  line.close('}')
      .text("time", time.text)
      .number("process", ProcessId())
#ifdef _WIN32
      .text("platform", "windows");
#else
      .text("platform", "linux");
#endif
  line.end();
  if (!real.loaded) Line("error").text("message", real.reason.text);
}

void StartSession(Session &session) {
  try {
    OpenSessionLog();
    LoadRealLibrary(session.real, SelfExport());
    LogHeader(session.real);
  } catch (...) {
    // Only a failed allocation of the standard library can get here: the
    // stand-in then forwards what it has.
  }
}

Session &StartedSession() {
  Session &session = TheSession();
  std::call_once(session.started, [&] { StartSession(session); });
  return session;
}

// --- handles ------------------------------------------------------------------

std::uint32_t HandleIdOf(Session &session, RouteControlHandle *handle) {
  if (handle == nullptr) return kUnknownHandle;
  std::lock_guard<std::mutex> guard(session.lock);
  for (HandleRecord *r = session.handles; r != nullptr; r = r->next)
    if (r->handle == handle) return r->id;
  return kUnknownHandle;
}

HandleRecord *TakeHandleRecord(Session &session, RouteControlHandle *handle) {
  std::lock_guard<std::mutex> guard(session.lock);
  for (HandleRecord **link = &session.handles; *link != nullptr; link = &(*link)->next) {
    if ((*link)->handle == handle) {
      HandleRecord *record = *link;
      *link = record->next;
      return record;
    }
  }
  return nullptr;
}

void KeepHandleRecord(Session &session, HandleRecord *record) {
  std::lock_guard<std::mutex> guard(session.lock);
  record->next = session.handles;
  session.handles = record;
}

HandleRecord *NewHandleRecord(Session &session, const CreateHandleParams &params) {
  HandleRecord *record = new (std::nothrow) HandleRecord;
  if (record == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> guard(session.lock);
    record->id = ++session.lastHandleId;
  }
  record->hostDatabase = params.databaseTable;
  record->hostDatabaseContext = params.databaseContext;
  record->hostScan = params.scanTable;
  record->hostScanContext = params.scanContext;
  if (record->hostDatabase) WrapDatabaseTable(*record);
  if (record->hostScan) WrapScanTable(*record);
  return record;
}

// The parameters the real library gets: the stand-in's tables and the
// record as context, each only where the host gave a value, so that a
// missing one is refused just as it would have been.
CreateHandleParams WrappedParams(const CreateHandleParams &params, HandleRecord &record) {
  CreateHandleParams wrapped = params;
  wrapped.scanTable = params.scanTable ? &record.scan : nullptr;
  wrapped.scanContext = params.scanContext ? &record : nullptr;
  wrapped.databaseTable = params.databaseTable ? &record.database : nullptr;
  wrapped.databaseContext = params.databaseContext ? reinterpret_cast<std::uintptr_t>(&record) : 0;
  return wrapped;
}

void LogParams(Line &line, const CreateHandleParams *params) {
  if (params == nullptr) {
    line.null("params");
    return;
  }
  line.open("params", '{')
      .number("reserved", params->reserved)
      .number("instance", params->instance)
      .flag("scan_table", params->scanTable != nullptr)
      .flag("scan_context", params->scanContext != nullptr)
      .flag("database_table", params->databaseTable != nullptr)
      .flag("database_context", params->databaseContext != 0)
      .close('}');
}

// --- route operations ---------------------------------------------------------

RouteControlInterface &RealOperations(Session &session) { return *session.realOperations.load(); }

int32_t OpenRouter(RouteControlHandle *h, uint32_t mode, uint32_t routerIndex) {
  Session &session = TheSession();
  std::uint32_t id = HandleIdOf(session, h);
  Line("call", id, "OpenRouter").number("mode", mode).number("router", routerIndex);
  int32_t status = RealOperations(session).OpenRouter(h, mode, routerIndex);
  Line("return", id, "OpenRouter").status("status", status);
  return status;
}

int32_t CloseRouter(RouteControlHandle *h, uint32_t mode, uint32_t routerIndex) {
  Session &session = TheSession();
  std::uint32_t id = HandleIdOf(session, h);
  Line("call", id, "CloseRouter").number("mode", mode).number("router", routerIndex);
  int32_t status = RealOperations(session).CloseRouter(h, mode, routerIndex);
  Line("return", id, "CloseRouter").status("status", status);
  return status;
}

void LogSubpathCall(std::uint32_t id, const char *op, uint32_t mode, uint32_t routerIndex,
                    uint64_t pathValue, const uint32_t *subpathIds, uint32_t subpathCount) {
  Line("call", id, op)
      .number("mode", mode)
      .number("router", routerIndex)
      .number("path_value", pathValue)
      .number("subpath_count", subpathCount)
      .numbers("subpath_ids", subpathIds, subpathCount);
}

int32_t ConnectSubpaths(RouteControlHandle *h, uint32_t mode, uint32_t routerIndex,
                        uint64_t pathValue, const uint32_t *subpathIds, uint32_t subpathCount) {
  Session &session = TheSession();
  std::uint32_t id = HandleIdOf(session, h);
  LogSubpathCall(id, "ConnectSubpaths", mode, routerIndex, pathValue, subpathIds, subpathCount);
  int32_t status = RealOperations(session).ConnectSubpaths(h, mode, routerIndex, pathValue,
                                                           subpathIds, subpathCount);
  Line("return", id, "ConnectSubpaths").status("status", status);
  return status;
}

int32_t DisconnectSubpaths(RouteControlHandle *h, uint32_t mode, uint32_t routerIndex,
                           uint64_t pathValue, const uint32_t *subpathIds, uint32_t subpathCount) {
  Session &session = TheSession();
  std::uint32_t id = HandleIdOf(session, h);
  LogSubpathCall(id, "DisconnectSubpaths", mode, routerIndex, pathValue, subpathIds, subpathCount);
  int32_t status = RealOperations(session).DisconnectSubpaths(h, mode, routerIndex, pathValue,
                                                              subpathIds, subpathCount);
  Line("return", id, "DisconnectSubpaths").status("status", status);
  return status;
}

// The stand-in's table beside a real one: a slot the real table leaves
// empty stays empty.
void WrapOperations(Session &session, InterfaceRecord &record) {
  const RouteControlInterface &real = *record.real;
  {
    std::lock_guard<std::mutex> guard(session.lock);
    session.operations = real;
    session.realOperations = &session.operations;
  }
  record.ours.OpenRouter = real.OpenRouter ? &OpenRouter : nullptr;
  record.ours.CloseRouter = real.CloseRouter ? &CloseRouter : nullptr;
  record.ours.ConnectSubpaths = real.ConnectSubpaths ? &ConnectSubpaths : nullptr;
  record.ours.DisconnectSubpaths = real.DisconnectSubpaths ? &DisconnectSubpaths : nullptr;
}

InterfaceRecord *TakeInterfaceRecord(Session &session, RouteControlInterface *ours) {
  std::lock_guard<std::mutex> guard(session.lock);
  for (InterfaceRecord **link = &session.interfaces; *link != nullptr; link = &(*link)->next) {
    if (&(*link)->ours == ours) {
      InterfaceRecord *record = *link;
      *link = record->next;
      return record;
    }
  }
  return nullptr;
}

void KeepInterfaceRecord(Session &session, InterfaceRecord *record) {
  std::lock_guard<std::mutex> guard(session.lock);
  record->next = session.interfaces;
  session.interfaces = record;
}

// No real library: the caller's variable of a create is emptied, as the
// real library would do first, and the call fails.
template <typename T> int32_t Unavailable(const char *op, T **variable, bool create) {
  if (create && variable != nullptr) *variable = nullptr;
  Line("return", kUnknownHandle, op).status("status", kNoRealLibrary);
  return kNoRealLibrary;
}

} // namespace
} // namespace trace

using namespace trace;

PYRTESSEL_TRACE_EXPORT int32_t RCX_CreateProperty(ComponentProperty **property) {
  Session &session = StartedSession();
  Line("call", kUnknownHandle, "RCX_CreateProperty");
  if (!session.real.loaded) return Unavailable("RCX_CreateProperty", property, true);
  int32_t status = session.real.createProperty(property);
  Line("return", kUnknownHandle, "RCX_CreateProperty").status("status", status);
  return status;
}

PYRTESSEL_TRACE_EXPORT int32_t RCX_DeleteProperty(ComponentProperty **property) {
  Session &session = StartedSession();
  Line("call", kUnknownHandle, "RCX_DeleteProperty");
  if (!session.real.loaded) return Unavailable("RCX_DeleteProperty", property, false);
  int32_t status = session.real.deleteProperty(property);
  Line("return", kUnknownHandle, "RCX_DeleteProperty").status("status", status);
  return status;
}

PYRTESSEL_TRACE_EXPORT int32_t RCX_CreateInterface(RouteControlInterface **table) {
  Session &session = StartedSession();
  Line("call", kUnknownHandle, "RCX_CreateInterface");
  if (!session.real.loaded) return Unavailable("RCX_CreateInterface", table, true);
  InterfaceRecord *record = table ? new (std::nothrow) InterfaceRecord : nullptr;
  int32_t status;
  if (record == nullptr) {
    // A null address is the real library's to refuse; without memory for
    // a record the host gets the real table, and its calls go unlogged.
    status = session.real.createInterface(table);
  } else {
    status = session.real.createInterface(&record->real);
    if (status == RCX_OK && record->real != nullptr) {
      WrapOperations(session, *record);
      KeepInterfaceRecord(session, record);
      *table = &record->ours;
    } else {
      *table = record->real;
      delete record;
    }
  }
  Line("return", kUnknownHandle, "RCX_CreateInterface").status("status", status);
  return status;
}

PYRTESSEL_TRACE_EXPORT int32_t RCX_DeleteInterface(RouteControlInterface **table) {
  Session &session = StartedSession();
  Line("call", kUnknownHandle, "RCX_DeleteInterface");
  if (!session.real.loaded) return Unavailable("RCX_DeleteInterface", table, false);
  InterfaceRecord *record = table && *table ? TakeInterfaceRecord(session, *table) : nullptr;
  int32_t status;
  if (record == nullptr) {
    status = session.real.deleteInterface(table);
  } else {
    status = session.real.deleteInterface(&record->real);
    if (record->real == nullptr) {
      *table = nullptr;
      delete record;
    } else {
      KeepInterfaceRecord(session, record);
    }
  }
  Line("return", kUnknownHandle, "RCX_DeleteInterface").status("status", status);
  return status;
}

PYRTESSEL_TRACE_EXPORT int32_t RCX_CreateHandle(RouteControlHandle **handle,
                                                const CreateHandleParams *params) {
  Session &session = StartedSession();
  HandleRecord *record =
      handle && params && session.real.loaded ? NewHandleRecord(session, *params) : nullptr;
  std::uint32_t id = record ? record->id : kUnknownHandle;
  {
    Line line("call", id, "RCX_CreateHandle");
    LogParams(line, params);
  }
  if (!session.real.loaded) return Unavailable("RCX_CreateHandle", handle, true);
  int32_t status;
  if (record == nullptr) {
    status = session.real.createHandle(handle, params);
  } else {
    CreateHandleParams wrapped = WrappedParams(*params, *record);
    status = session.real.createHandle(handle, &wrapped);
    // A failed creation may leave a partly built handle, which the host
    // deletes later: the record lives as long as the handle does.
    record->handle = *handle;
    if (record->handle != nullptr)
      KeepHandleRecord(session, record);
    else
      delete record;
  }
  Line("return", id, "RCX_CreateHandle")
      .status("status", status)
      .flag("handle_stored", handle != nullptr && *handle != nullptr);
  return status;
}

PYRTESSEL_TRACE_EXPORT int32_t RCX_DeleteHandle(RouteControlHandle **handle) {
  Session &session = StartedSession();
  RouteControlHandle *target = handle ? *handle : nullptr;
  std::uint32_t id = HandleIdOf(session, target);
  Line("call", id, "RCX_DeleteHandle");
  if (!session.real.loaded) return Unavailable("RCX_DeleteHandle", handle, false);
  int32_t status = session.real.deleteHandle(handle);
  // A deletion that failed leaves the handle with the host, still in use.
  if (target != nullptr && *handle == nullptr) delete TakeHandleRecord(session, target);
  Line("return", id, "RCX_DeleteHandle").status("status", status);
  return status;
}

namespace trace {
namespace {
void *SelfExport() {
  void *self;
  auto fn = &RCX_CreateHandle;
  static_assert(sizeof self == sizeof fn);
  std::memcpy(&self, &fn, sizeof self);
  return self;
}
} // namespace
} // namespace trace
