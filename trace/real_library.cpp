#include "trace/real_library.hpp"

#include <cstring>

namespace trace {
namespace {

template <typename Fn> Fn AsFunction(void *symbol) {
  static_assert(sizeof(Fn) == sizeof(void *));
  Fn fn;
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

// ReadEnvironment empties the path even when it returns false, so the file name is not added to
// old text. If the own path is unknown, the bare file name remains and the system's library search
// decides.
void RealLibraryPath(PathText &path) {
  if (ReadEnvironment("PYRTESSEL_TRACE_LIB", path)) return;
  PathText own;
  if (OwnModulePath(own)) FolderOf(own, path);
  path.append(RealLibraryFileName());
}

// Every export, or the name of the first one missing.
const char *ResolveExports(RealLibrary &real, void *module) {
  struct Export {
    const char *name;
    void **slot;
  };
  void *found[6] = {};
  const Export exports[] = {{"RCX_CreateProperty", &found[0]},  {"RCX_DeleteProperty", &found[1]},
                            {"RCX_CreateInterface", &found[2]}, {"RCX_DeleteInterface", &found[3]},
                            {"RCX_CreateHandle", &found[4]},    {"RCX_DeleteHandle", &found[5]}};
  for (const Export &e : exports) {
    *e.slot = FindExport(module, e.name);
    if (*e.slot == nullptr) return e.name;
  }
  // The slots are filled only after all six lookups succeeded, so a refused library leaves none of
  // its functions in the record.
  real.createProperty = AsFunction<RCX_CreatePropertyFn>(found[0]);
  real.deleteProperty = AsFunction<RCX_DeletePropertyFn>(found[1]);
  real.createInterface = AsFunction<RCX_CreateInterfaceFn>(found[2]);
  real.deleteInterface = AsFunction<RCX_DeleteInterfaceFn>(found[3]);
  real.createHandle = AsFunction<RCX_CreateHandleFn>(found[4]);
  real.deleteHandle = AsFunction<RCX_DeleteHandleFn>(found[5]);
  return nullptr;
}

} // namespace

void LoadRealLibrary(RealLibrary &real, void *self) {
  RealLibraryPath(real.path);
  ReasonText why;
  void *module = LoadLibraryFile(real.path.text, why);
  if (module == nullptr) {
    real.reason.append("cannot load ");
    real.reason.append(real.path.text);
    real.reason.append(": ");
    real.reason.append(why.text);
    return;
  }
  // The module stays loaded even when it is refused: unloading a library
  // whose start-up code has run buys nothing in a host that keeps going.
  if (FindExport(module, "RCX_CreateHandle") == self) {
    real.reason.append(real.path.text);
    real.reason.append(" is the stand-in itself, not the real library");
    return;
  }
  if (const char *missing = ResolveExports(real, module)) {
    real.reason.append(real.path.text);
    real.reason.append(" is not the route-control library: it has no export ");
    real.reason.append(missing);
    return;
  }
  real.loaded = true;
}

} // namespace trace
