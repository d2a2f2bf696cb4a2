// Board files of a few shapes at any size, as TOML text, for the
// benchmarks that measure the board-file loader (the same shapes as
// scripts/board-scale.py generates):
//   routers   N/2 linkmux_p routers on the primary chain, one subpath each
//             with one cortex core behind it (N devices)
//   nested    N linkmux_p routers, each behind the one subpath of the one
//             before, and a core behind the last (N + 1 devices)
//   subpaths  one linkmux_t router with N subpaths, a core behind each,
//             SUBPATH.TYPE "both" at SUBPATH.ADDRESS i % 32 (N + 1 devices)
//   chain     one linkmux_p router and N - 1 cores on the primary chain, the
//             router with one subpath and a core behind it (N + 1 devices)
//   wide      one linkmux_t router with 32 subpaths, the N cores shared out
//             behind them (N + 1 devices)
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

// The addresses a linkmux_t router's "both" subpaths take: 0..31.
inline constexpr std::size_t kBothSubpathAddresses = 32;

namespace board_shapes_detail {

inline constexpr std::string_view kProbeSettings =
    "[settings]\n"
    "\"ORBEX.ECOM_DRVR\" = \"C:\\\\drivers\\\\ecom.dll\"\n"
    "\"ORBEX.ECOM_PORT\" = 1\n\n";

inline std::string Header(std::string_view boardName) {
  std::string out = "[board]\nname = \"";
  out.append(boardName).append("\"\n\n").append(kProbeSettings);
  return out;
}

inline void AddDevice(std::string &out, std::string_view name, std::string_view family) {
  out.append("[[device]]\nname = \"").append(name).append("\"\nfamily = \"");
  out.append(family).append("\"\n\n");
}

// A subpath of `router` with one member device; `type` is left out when empty.
inline void AddSubpath(std::string &out, std::string_view name, std::string_view router,
                       std::string_view member, std::string_view type, std::size_t address) {
  out.append("[[subpath]]\nname = \"").append(name).append("\"\nrouter = \"").append(router);
  out.append("\"\ndevices = [\"").append(member).append("\"]\n");
  if (!type.empty()) out.append("\"SUBPATH.TYPE\" = \"").append(type).append("\"\n");
  out.append("\"SUBPATH.ADDRESS\" = ").append(std::to_string(address)).append("\n\n");
}

inline std::string Numbered(char prefix, std::size_t i) {
  return std::string(1, prefix) + std::to_string(i);
}

} // namespace board_shapes_detail

// N/2 routers (at least one) on the primary chain, a core behind each.
inline std::string RoutersBoard(std::size_t devices) {
  namespace d = board_shapes_detail;
  const std::size_t routers = std::max<std::size_t>(devices / 2, 1);
  std::string out = d::Header("routers");
  for (std::size_t i = 0; i < routers; ++i) {
    d::AddDevice(out, d::Numbered('r', i), "linkmux_p");
    d::AddDevice(out, d::Numbered('c', i), "cortex");
  }
  for (std::size_t i = 0; i < routers; ++i)
    d::AddSubpath(out, d::Numbered('s', i), d::Numbered('r', i), d::Numbered('c', i), "", 1);
  return out;
}

// N routers, each behind the one subpath of the one before; a core behind the last.
inline std::string NestedBoard(std::size_t devices) {
  namespace d = board_shapes_detail;
  std::string out = d::Header("nested");
  for (std::size_t i = 0; i < devices; ++i)
    d::AddDevice(out, d::Numbered('r', i), "linkmux_p");
  d::AddDevice(out, "core", "cortex");
  for (std::size_t i = 0; i < devices; ++i) {
    const std::string inner = i + 1 < devices ? d::Numbered('r', i + 1) : "core";
    d::AddSubpath(out, d::Numbered('s', i), d::Numbered('r', i), inner, "", 1);
  }
  return out;
}

namespace board_shapes_detail {

// The board's header, linkmux_t router t0 and `cores` cores c0, c1, ...
inline std::string LinkmuxTAndCores(std::string_view boardName, std::size_t cores) {
  std::string out = Header(boardName);
  AddDevice(out, "t0", "linkmux_t");
  for (std::size_t i = 0; i < cores; ++i)
    AddDevice(out, Numbered('c', i), "cortex");
  return out;
}

} // namespace board_shapes_detail

// One linkmux_t router with N subpaths of type "both", a core behind each.
inline std::string SubpathsBoard(std::size_t devices) {
  namespace d = board_shapes_detail;
  std::string out = d::LinkmuxTAndCores("subpaths", devices);
  for (std::size_t i = 0; i < devices; ++i)
    d::AddSubpath(out, d::Numbered('s', i), "t0", d::Numbered('c', i), "both",
                  i % kBothSubpathAddresses);
  return out;
}

// One router and N - 1 cores on the primary chain; a core behind the router.
inline std::string ChainBoard(std::size_t devices) {
  namespace d = board_shapes_detail;
  std::string out = d::Header("chain");
  d::AddDevice(out, "r0", "linkmux_p");
  const std::size_t cores = std::max<std::size_t>(devices, 2) - 1;
  for (std::size_t i = 0; i < cores; ++i)
    d::AddDevice(out, d::Numbered('c', i), "cortex");
  d::AddDevice(out, "inner", "cortex");
  d::AddSubpath(out, "s0", "r0", "inner", "", 1);
  return out;
}

// One linkmux_t router with 32 subpaths of type "both", core i behind
// subpath i % 32.
inline std::string WideBoard(std::size_t devices) {
  namespace d = board_shapes_detail;
  std::string out = d::LinkmuxTAndCores("wide", devices);
  for (std::size_t s = 0; s < kBothSubpathAddresses; ++s) {
    out.append("[[subpath]]\nname = \"").append(d::Numbered('s', s));
    out.append("\"\nrouter = \"t0\"\ndevices = [");
    for (std::size_t i = s; i < devices; i += kBothSubpathAddresses)
      out.append(i == s ? "\"" : ", \"").append(d::Numbered('c', i)).append("\"");
    out.append("]\n\"SUBPATH.TYPE\" = \"both\"\n\"SUBPATH.ADDRESS\" = ");
    out.append(std::to_string(s)).append("\n\n");
  }
  return out;
}

// The shapes by name, for benchmarks and counting programs that take one.
struct BoardShape {
  std::string_view name;
  std::string (*text)(std::size_t devices);
};
inline constexpr BoardShape kBoardShapes[] = {
    {"routers", &RoutersBoard}, {"nested", &NestedBoard}, {"subpaths", &SubpathsBoard},
    {"chain", &ChainBoard},     {"wide", &WideBoard},
};

} // namespace bench
