// The four-slot operation table handed to the host.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

std::int32_t CreateInterface(RouteControlInterface **table);
std::int32_t DeleteInterface(RouteControlInterface **table);

} // namespace pyrtessel
