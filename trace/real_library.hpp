// The real component behind the stand-in: found once, at the first call of
// an export, under the fixed second name in the stand-in's own folder or at
// the path in PYRTESSEL_TRACE_LIB, and kept loaded for the process's life.
#pragma once

#include "trace/platform.hpp"

#include <pyrtessel/pyrtessel.h>

namespace trace {

struct RealLibrary {
  bool loaded = false;
  PathText path;
  ReasonText reason; // why it is not loaded
  RCX_CreatePropertyFn createProperty = nullptr;
  RCX_DeletePropertyFn deleteProperty = nullptr;
  RCX_CreateInterfaceFn createInterface = nullptr;
  RCX_DeleteInterfaceFn deleteInterface = nullptr;
  RCX_CreateHandleFn createHandle = nullptr;
  RCX_DeleteHandleFn deleteHandle = nullptr;
};

// Loads the real library unless that was done; `self` is an export of the
// stand-in, to refuse a "real" library that is the stand-in itself.
void LoadRealLibrary(RealLibrary &real, void *self);

} // namespace trace
