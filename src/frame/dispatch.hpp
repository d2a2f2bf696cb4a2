// Route dispatch: the bodies of the four route operations.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

std::int32_t OpenRouter(RouteControlHandle *h, std::uint32_t mode, std::uint32_t routerIndex);
std::int32_t CloseRouter(RouteControlHandle *h, std::uint32_t mode, std::uint32_t routerIndex);
std::int32_t ConnectSubpaths(RouteControlHandle *h, std::uint32_t mode, std::uint32_t routerIndex,
                             std::uint64_t pathValue, const std::uint32_t *subpathIds,
                             std::uint32_t subpathCount);
std::int32_t DisconnectSubpaths(RouteControlHandle *h, std::uint32_t mode,
                                std::uint32_t routerIndex, std::uint64_t pathValue,
                                const std::uint32_t *subpathIds, std::uint32_t subpathCount);

// RCX_CreateHandle: creates the handle, then keys its subpath records into
// the drivers' port rules, as far as creation attached them.
std::int32_t CreateRouteHandle(RouteControlHandle **handle, const CreateHandleParams *params);

// The operations in slots 0 and 1 of the operation table: open and close
// a router, and detach the handle from its shared state when that fails.
std::int32_t OpenRouterOrDetach(RouteControlHandle *handle, std::uint32_t mode,
                                std::uint32_t routerIndex);
std::int32_t CloseRouterOrDetach(RouteControlHandle *handle, std::uint32_t mode,
                                 std::uint32_t routerIndex);

} // namespace pyrtessel
