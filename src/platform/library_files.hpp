// The file names of this library and of the route manager that loads it,
// as the identity record names them and as the share key of a probe is
// built from them. The same on every platform.
#pragma once

namespace pyrtessel::platform {

inline constexpr const char *kComponentFileName = "pyrtessel.dll";
inline constexpr const char *kParentFileName = "pyrroute.dll";

} // namespace pyrtessel::platform
