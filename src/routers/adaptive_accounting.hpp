// Adaptive clocking of the 32-bit routers with a full connect sequence
// (linkmux_r, linkmux_s, linkmux_t): whether an opened router runs on an
// adaptive test clock, and the count of live connections that involve
// adaptive-clock devices, kept in the state block shared by every handle of
// the same probe.
#pragma once

#include "config/router_options.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

// Whether the router counts as adaptive when it is opened: the DTS program
// code, else the TCLK program code, else (with ROUTER.DOT7_SUPPORT) the
// devices behind the router, else ROUTER.ADAPTIVE_TCLK decide, in that
// order. Only the third step asks the database.
std::int32_t DecideRouterAdaptive(RouteControlHandle *h, std::uint32_t routerIndex,
                                  std::uint8_t *adaptive);

// Whether connect and disconnect count their subpaths: the TCLK program
// code is neither "adaptive" nor "inverter" and ROUTER.DOT7_SUPPORT is true.
bool AdaptiveAccountingApplies(const RouterOptions &options);

// Connect side, before any scan: when accounting applies and one of the
// subpaths has an adaptive device, switch adaptive clocking on if this is
// the first such connection, then count it. A failed switch-on leaves the
// count unchanged.
std::int32_t CountAdaptiveConnection(RouteControlHandle *h, const std::uint32_t *subpathIds,
                                     std::uint32_t subpathCount);

// Disconnect side, after every scan: when accounting applies and one of the
// subpaths has an adaptive device, switch adaptive clocking off if this is
// the last such connection, then uncount it. The count never goes below
// zero: a disconnect with nothing counted changes nothing and switches
// nothing, so the next connect still switches adaptive clocking on.
std::int32_t ReleaseAdaptiveConnection(RouteControlHandle *h, const std::uint32_t *subpathIds,
                                       std::uint32_t subpathCount);

} // namespace pyrtessel
