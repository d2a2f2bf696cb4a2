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

// Reads the family keyword at byte 37 of the router's device entry.
std::int32_t LookupRouterFamily(RouteControlHandle *h, std::uint32_t routerIndex,
                                const char **keyword);
std::int32_t ClassifyRouterFamily(const char *keyword, std::uint8_t *flags[8]);
std::int32_t ClassifyPassThroughFamily(const char *keyword, std::uint8_t *flags[7]);

} // namespace pyrtessel
