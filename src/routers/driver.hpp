// A router driver: the four operations of one router family.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

// A table of plain function pointers without data of its own, so what an operation needs must come
// through the handle and the arguments.
struct RouterDriver {
  std::int32_t (*open)(RouteControlHandle *h, std::uint32_t mode, std::uint32_t routerIndex);
  std::int32_t (*close)(RouteControlHandle *h, std::uint32_t mode, std::uint32_t routerIndex);
  // `subpathIds` points to `subpathCount` ids; disconnect has the same signature.
  std::int32_t (*connect)(RouteControlHandle *h, std::uint32_t mode, std::uint32_t routerIndex,
                          std::uint64_t pathValue, const std::uint32_t *subpathIds,
                          std::uint32_t subpathCount);
  std::int32_t (*disconnect)(RouteControlHandle *h, std::uint32_t mode, std::uint32_t routerIndex,
                             std::uint64_t pathValue, const std::uint32_t *subpathIds,
                             std::uint32_t subpathCount);
};

// A const object at namespace scope has internal linkage by default in C++; the extern
// declarations give these tables external linkage in a defining source that includes this header.
extern const RouterDriver kLinkmuxPDriver;     // linkmux_p, warden
extern const RouterDriver kLinkmuxQDriver;     // linkmux_q
extern const RouterDriver kLinkmuxRDriver;     // linkmux_r, linkmux_s
extern const RouterDriver kLinkmuxRLiteDriver; // linkmux_r_lite, linkmux_s_lite
extern const RouterDriver kLinkmuxTDriver;     // linkmux_t

} // namespace pyrtessel
