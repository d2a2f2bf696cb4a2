// The six entry points of the library, exported under their plain names.
// Each one only hands over to the component frame.
#include "frame/dispatch.hpp"
#include "frame/identity.hpp"
#include "frame/operation_table.hpp"
#include "handle/handle.hpp"
#include "platform/export.hpp"

PYRTESSEL_EXPORT int32_t RCX_CreateProperty(ComponentProperty **property) {
  return pyrtessel::CreateProperty(property);
}

PYRTESSEL_EXPORT int32_t RCX_DeleteProperty(ComponentProperty **property) {
  return pyrtessel::DeleteProperty(property);
}

PYRTESSEL_EXPORT int32_t RCX_CreateInterface(RouteControlInterface **table) {
  return pyrtessel::CreateInterface(table);
}

PYRTESSEL_EXPORT int32_t RCX_DeleteInterface(RouteControlInterface **table) {
  return pyrtessel::DeleteInterface(table);
}

PYRTESSEL_EXPORT int32_t RCX_CreateHandle(RouteControlHandle **handle,
                                          const CreateHandleParams *params) {
  return pyrtessel::CreateRouteHandle(handle, params);
}

PYRTESSEL_EXPORT int32_t RCX_DeleteHandle(RouteControlHandle **handle) {
  return pyrtessel::DeleteHandle(handle);
}
