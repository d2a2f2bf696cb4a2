// The four-slot operation table. One table serves every handle; it holds
// no state of its own.
#include "frame/operation_table.hpp"

#include "frame/dispatch.hpp"
#include "platform/heap.hpp"

namespace pyrtessel {

namespace {

// Fills a slot that holds no operation. One function per slot shape: a
// call through a pointer of another function type would be undefined.
std::int32_t NotImplementedOperation(RouteControlHandle *, std::uint32_t, std::uint32_t) {
  return RCX_E_NOT_IMPLEMENTED;
}
std::int32_t NotImplementedOperation(RouteControlHandle *, std::uint32_t, std::uint32_t,
                                     std::uint64_t, const std::uint32_t *, std::uint32_t) {
  return RCX_E_NOT_IMPLEMENTED;
}

} // namespace

void FillNotImplemented(RouteControlInterface *table) {
  table->OpenRouter = NotImplementedOperation;
  table->CloseRouter = NotImplementedOperation;
  table->ConnectSubpaths = NotImplementedOperation;
  table->DisconnectSubpaths = NotImplementedOperation;
}

std::int32_t CreateInterface(RouteControlInterface **table) {
  if (table == nullptr) return RCX_E_ARGUMENT;
  *table = nullptr;
  RouteControlInterface *created = platform::HeapNew<RouteControlInterface>();
  if (created == nullptr) return RCX_E_NO_MEMORY;
  FillNotImplemented(created);
  created->OpenRouter = OpenRouterOrDetach;
  created->CloseRouter = CloseRouterOrDetach;
  created->ConnectSubpaths = ConnectSubpaths;
  created->DisconnectSubpaths = DisconnectSubpaths;
  *table = created;
  return RCX_OK;
}

std::int32_t DeleteInterface(RouteControlInterface **table) {
  if (table == nullptr || *table == nullptr) return RCX_E_ARGUMENT;
  RouteControlInterface *released = *table;
  *table = nullptr;
  FillNotImplemented(released);
  platform::HeapRelease(released);
  return RCX_OK;
}

} // namespace pyrtessel
