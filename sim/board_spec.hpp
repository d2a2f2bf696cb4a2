// What the virtual board is made of, as the simulator needs it: the TAPs,
// where each sits (the primary chain or a subpath behind a router), the
// router ports and how fast they become ready, and the path values the host
// selects. Built from a board file by the board-file loader, or by hand in
// tests.
#pragma once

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
  bool neverReady = false;        // ready never reads 1
};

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
  // What the probe's pod driver answers. -120: it did not do the job.
  // 0: it did, and the simulated pod links or unlinks the listed subpaths.
  std::int32_t podConnectAnswer = -120;
  std::int32_t podDisconnectAnswer = -120;
};

} // namespace sim
