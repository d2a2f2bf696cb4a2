// The scan service as the component calls it: a table of host operations
// and the context passed first in every call. Only the scan primitives and
// the pod shortcut go through here. A null slot answers -122. The table
// itself is never null here: handle creation refuses a null table, and
// route dispatch refuses a handle without one.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

class ScanService {
public:
  ScanService(void *context, const ScanServiceTable *table) : ctx_(context), t_(table) {}

  template <typename Slot, typename... Args> std::int32_t call(Slot slot, Args... args) const {
    const auto operation = t_->*slot;
    if (operation == nullptr) return RCX_E_ARGUMENT;
    return operation(ctx_, args...);
  }

private:
  void *ctx_;
  const ScanServiceTable *t_;
};

} // namespace pyrtessel
