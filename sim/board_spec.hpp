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
#include <string_view>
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
  // What the router's device entry tells its driver: the clock field (0:
  // the open of a linkmux_r/s writes clock bits) and the default word (0: a
  // linkmux_q open and connect send the connect code first).
  std::uint32_t clockField = 0;
  std::uint32_t defaultWord = 0;
  // The connect code the router hardware expects; checked after each open
  // when given.
  std::optional<std::uint32_t> connectCode{};
  std::uint32_t controlPowerUp = 0; // the router control register's DATA bits at power-up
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
  // The port's status bits (bit 0 and bit 1) as they read: 3 when the port
  // is up, anything less when it is present but down.
  std::uint32_t statusBits = 3;
  // linkmux_r/s and lites: the latency of ready bit 2, when it differs
  // from that of ready bit 5 (readyLatency).
  std::optional<std::uint32_t> secondReadyLatency{};
  std::uint32_t powerUp = 0; // the port control register's stored DATA bits at power-up
  // The subpath's settings as its driver must honour them.
  bool force = false;       // SUBPATH.FORCE (or SUBPATH.CANCELRESET)
  bool cancelReset = false; // SUBPATH.CANCELRESET
  bool adaptive = false;    // some member device uses adaptive clocking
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

// The board's router settings as the checks of each route step read them.
struct RouterSettings {
  bool rgstSupport = false; // ROUTER.RGST_SUPPORT and the four register values
  std::uint32_t systemOpen = 0;
  std::uint32_t systemClose = 0;
  std::uint32_t pinOpen = 0;
  std::uint32_t pinClose = 0;
  std::uint32_t idleDelay = 10;    // ROUTER.IDLE_DELAY
  bool skipPolling = false;        // ROUTER.SKIP_POLLING
  bool privateInstruction = false; // ROUTER.PRIVATE_INST
  bool adaptiveTclk = false;       // ROUTER.ADAPTIVE_TCLK
  bool dot7Support = false;        // ROUTER.DOT7_SUPPORT
  bool subpathDefault = true;      // ROUTER.SUBPATH_DEFAULT
  bool dtsAdaptive = false;        // DOT7.DTS_PROGRAM names an adaptive program
  bool tclkAdaptive = false;       // ORBEX.TCLK_PROGRAM names an adaptive program
  bool fallingEdge = false;        // ORBEX.TDOEDGE names the falling edge
};

// What a keyword setting selects, matched as the host's keywords are
// (ignoring case; a leading part names the first keyword it begins).
// Nullopt for a text that matches none.
std::optional<bool> DtsProgramIsAdaptive(std::string_view text);
std::optional<bool> TclkProgramIsAdaptive(std::string_view text);
std::optional<bool> TdoEdgeIsFalling(std::string_view text);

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
  RouterSettings settings;
};

} // namespace sim
