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

} // namespace pyrtessel
