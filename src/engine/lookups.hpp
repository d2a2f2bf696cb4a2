// Read-only board lookups the router drivers share.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

std::int32_t RouterHasAdaptiveDevice(RouteControlHandle *h, std::uint32_t routerIndex,
                                     std::uint8_t *adaptive);
std::int32_t SubpathsHaveAdaptiveDevice(RouteControlHandle *h, const std::uint32_t *subpathIds,
                                        std::uint32_t count, std::uint8_t *adaptive);
std::int32_t ReadRouterDeviceInfo(RouteControlHandle *h, std::uint32_t routerIndex,
                                  std::uint32_t *entryWord, std::uint32_t *defaultWord,
                                  std::uint32_t *customWord);
std::int32_t ReadSubpathSettings(RouteControlHandle *h, std::uint32_t subpathId,
                                 std::uint32_t *type, std::uint32_t *address, std::uint8_t *force,
                                 std::uint8_t *cancelReset);

} // namespace pyrtessel
