// Placeholder until the route engine lands: every route operation reports
// that it is not implemented.
#include "engine/dispatch.hpp"

namespace pyrtessel {

std::int32_t OpenRouter(RouteControlHandle *, std::uint32_t, std::uint32_t) {
  return RCX_E_NOT_IMPLEMENTED;
}
std::int32_t CloseRouter(RouteControlHandle *, std::uint32_t, std::uint32_t) {
  return RCX_E_NOT_IMPLEMENTED;
}
std::int32_t ConnectSubpaths(RouteControlHandle *, std::uint32_t, std::uint32_t, std::uint64_t,
                             const std::uint32_t *, std::uint32_t) {
  return RCX_E_NOT_IMPLEMENTED;
}
std::int32_t DisconnectSubpaths(RouteControlHandle *, std::uint32_t, std::uint32_t, std::uint64_t,
                                const std::uint32_t *, std::uint32_t) {
  return RCX_E_NOT_IMPLEMENTED;
}

} // namespace pyrtessel
