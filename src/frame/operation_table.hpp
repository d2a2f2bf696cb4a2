// The four-slot operation table handed to the host.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

std::int32_t CreateInterface(RouteControlInterface **table);
std::int32_t DeleteInterface(RouteControlInterface **table);

// Puts the placeholder operation (it returns RCX_E_NOT_IMPLEMENTED) into
// all four slots: done before the real operations go in, and again just
// before a table is released.
void FillNotImplemented(RouteControlInterface *table);

// The operations in slots 0 and 1: open and close a router, and detach the
// handle from its shared state when that fails. They are defined with the
// route dispatch (engine/dispatch.cpp), so that each is one function.
std::int32_t OpenRouterOrDetach(RouteControlHandle *handle, std::uint32_t mode,
                                std::uint32_t routerIndex);
std::int32_t CloseRouterOrDetach(RouteControlHandle *handle, std::uint32_t mode,
                                 std::uint32_t routerIndex);

// Gives up the handle's shared state after a failed open or close: route
// operations on it are refused from then on; deletion still releases it.
void DetachAfterFailure(RouteControlHandle *handle);

} // namespace pyrtessel
