// What the virtual board is made of, as the simulator needs it: the TAPs,
// where each sits (the primary chain or a subpath behind a router), the
// router ports and how fast they become ready, and the path values the host
// selects. Built from a board file by the board-file loader, or by hand in
// tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One TAP: a router or a plain device.
struct TapSpec {
  std::string name;
  // The family keyword as the device entry carries it. A keyword the
  // simulator models as a router (linkmux_*, warden) makes this TAP a
  // router; anything else is a plain device.
  std::string family;
  std::uint32_t deviceIndex = 0; // the device's index in the configuration database
  // Instruction-register length. 0: the router family's own length (plain
  // devices then have 4).
  std::uint32_t irLength = 0;
  std::optional<std::uint32_t> idcode; // loaded at Test-Logic-Reset when given
};

// One subpath: a segment of TAPs that a router port links into the chain.
struct SubpathSpec {
  std::string name;
  std::uint32_t itemId = 0;         // the subpath's item id in the configuration database
  std::size_t router = 0;           // index into BoardSpec::taps
  std::string type;                 // SUBPATH.TYPE as configured; empty when not set ("legacy")
  std::uint32_t address = 0;        // SUBPATH.ADDRESS; 0 when not set
  std::vector<std::size_t> members; // indexes into BoardSpec::taps, TDI side first
  // The port hardware behind this subpath.
  bool portPresent = true;        // false: the port control register does not exist
  std::uint32_t readyLatency = 0; // data-register scans of the router until ready reads 1
  // Time on the simulator's clock from where the latency counts (the
  // enable; linkmux_t: power-up or the last deselect) until ready reads 1;
  // 0: none. With a latency as well, ready once both have passed.
  std::chrono::milliseconds readyAfter{0};
  bool neverReady = false; // ready never reads 1
};

// How the board's path values are made.
enum class PathValues {
  Declared,         // the board lists each value with the subpaths it stands for (paths)
  OneBitPerSubpath, // the OR of 1 << (the subpath's index) over the subpaths linked
};
// With one bit per subpath, a 64-bit path value has room for this many.
inline constexpr std::size_t kMostOneBitSubpaths = 64;

// The path value of the subpaths (indexes into BoardSpec::subpaths, each
// below kMostOneBitSubpaths) with one bit per subpath.
template <typename Subpaths> std::uint64_t OneBitPathValue(const Subpaths &subpaths) {
  std::uint64_t value = 0;
  for (std::size_t subpath : subpaths)
    value |= std::uint64_t{1} << subpath;
  return value;
}

// A path value the host selects, and the subpaths it stands for.
struct PathSpec {
  std::string name;
  std::uint64_t value = 0;
  std::vector<std::size_t> subpaths; // indexes into BoardSpec::subpaths
};

struct BoardSpec {
  std::string name;
  std::vector<TapSpec> taps;
  std::vector<std::size_t> primaryChain; // indexes into taps, TDI side first
  std::vector<SubpathSpec> subpaths;
  std::vector<PathSpec> paths;
  // OneBitPerSubpath: `paths` is empty, and every value stands for the
  // subpaths of its bits.
  PathValues pathValues = PathValues::Declared;
  // What the probe's pod driver answers. -120: it did not do the job.
  // 0: it did, and the simulated pod links or unlinks the listed subpaths.
  std::int32_t podConnectAnswer = -120;
  std::int32_t podDisconnectAnswer = -120;
};

} // namespace sim
