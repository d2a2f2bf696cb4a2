// What the simulated scan service reports: one event per scan-service call
// as it takes effect on the pins, plus protocol warnings. A scan held back
// (scan mode 1) is reported when it is carried out, with its capture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class EventKind {
  Scan,          // ScanFill, ScanOut or ScanInOut
  Move,          // MoveState
  SelectPath,    // SelectPath, with the chain as it stands afterwards
  IdleDelay,     // IdleDelay
  Control,       // Control
  PodConnect,    // PodConnect
  PodDisconnect, // PodDisconnect
  Warning,       // traffic a real board would not accept
  DatabaseCall,  // a call the component made to the board's database during a route step
};

// A chain of at most this many TAPs is shown whole at every SelectPath; a
// longer one by what changed.
inline constexpr std::size_t kWholeChainTaps = 32;

// Protocol warnings, each with a stable name (WarningName) for the trace.
enum class WarningCode {
  NoSuchRegister,      // a router word addresses a register the router does not have
  PortNotEnabled,      // a select of a port that is not enabled
  PortNotReady,        // a select of a port that is not ready
  InstructionLength,   // an instruction scan whose length is not the TAP's instruction length
  UnknownInstruction,  // an instruction the TAP does not have
  UnknownEndState,     // a request whose end-state code is not 2, 5 or 6
  DataLength,          // a data scan whose length is not the selected register's
  TapNotInChain,       // a scan addressed to a TAP that is not in the chain
  PathMismatch,        // SelectPath disagrees with the subpaths the routers have linked
  UnknownPath,         // SelectPath with a value the board does not declare
  ScanLimit,           // the step made more scan-service calls than the limit allows
  UnknownDatabaseSlot, // the component called a database slot the board does not serve
  BoardDiffers,        // a real board captured what its file's model does not
  RequestWord,         // a request word or argument that has one fixed value is not that value
  PortStatus,          // a connect's status disagrees with the status bits of its ports
  RouterRegister, // a router-wide register after an open or close is not what the settings make it
  PortState,      // a port register at the end of a step is not what the step's outcome needs
  StepShape,      // the step's calls are not in the shape every step of its kind has
  AdaptiveLookup, // adaptive-clock lookups missing, extra, or out of their place in the step
};
const char *WarningName(WarningCode code);

// A router word taken apart by the router model that received it.
struct DecodedWord {
  bool write = false;                // W
  std::uint32_t block = 0;           // BLOCK
  std::uint32_t port = 0;            // PORT
  std::uint32_t data = 0;            // DATA
  std::string registerName;          // "port control a0", "router control", ...; empty if none
  std::vector<std::string> dataBits; // names of the DATA bits set, low bit first
};

// One TAP of the chain, TDI side first.
struct ChainTap {
  std::string name;
  bool router = false;
  std::string subpath; // the subpath that links it in; empty on the primary chain
};

struct LinkedSubpath {
  std::string subpath;
  std::string router;
};

struct TraceEvent {
  EventKind kind = EventKind::Scan;

  // Scan and Move: the request as the component sent it.
  std::uint32_t scanMode = 0;         // request word 1
  std::uint32_t registerKind = 0;     // request word 2: 1 instruction, 2 data
  std::uint32_t stateArgument = 0;    // request word 3 (moves)
  std::uint32_t endState = 0;         // request word 4
  std::vector<std::uint32_t> request; // all ten request words, as sent
  // Scans: the data record's segment count and fill byte; moves: the third
  // argument (the second is shown only when it is not null, as a warning).
  std::uint64_t segmentCount = 0;
  std::uint32_t fillByte = 0;
  std::uint32_t moveArgument = 0;
  std::uint32_t bitCount = 0;
  bool fill = false;                      // every bit shifted is a one
  std::vector<std::uint32_t> bitsOut;     // (bitCount + 31) / 32 words; empty for a fill
  bool captured = false;                  // the component asked for the capture
  std::vector<std::uint32_t> capture;     // what the addressed TAP's register held
  std::string tap;                        // the TAP the scan addressed
  std::string registerName;               // "instruction", "router word", "bypass", ...
  std::optional<DecodedWord> word;        // data scans of a router-word register: the word out
  std::optional<DecodedWord> captureWord; // ... and the word captured, when captured
  std::uint64_t tck = 0;                  // test clocks the call took on the pins
  // Scans: whether the bits went through the chain (false when the TAP was
  // not in it), and the padding shifted with them for the other TAPs of the
  // chain as it stood: on the TDO side of the addressed TAP (shifted first)
  // and on its TDI side. Ones in an instruction scan, zeros in a data scan.
  bool shifted = false;
  std::uint32_t paddingTdoSide = 0;
  std::uint32_t paddingTdiSide = 0;

  // SelectPath and the pod operations.
  std::uint64_t pathValue = 0;
  std::string pathName; // the board's name for the value; empty if none
  // SelectPath: the chain afterwards and every subpath linked, by router.
  // A chain of more than kWholeChainTaps TAPs (unless the service is asked
  // for the whole chain) comes as its length and what changed since the
  // last SelectPath instead, so that a trace grows with the changes.
  std::vector<ChainTap> chain;
  std::vector<LinkedSubpath> linked;
  std::size_t chainLength = 0; // TAPs in the chain
  std::size_t linkedCount = 0; // subpaths linked
  bool chainByChanges = false; // chain and linked are empty; the changes below say it
  std::vector<ChainTap> chainJoined, chainLeft;
  std::vector<LinkedSubpath> linkedNow, linkedNoLonger;
  std::vector<std::uint32_t> subpathIds; // pod operations
  std::uint8_t podCode = 0;

  std::uint32_t delay = 0;       // IdleDelay
  std::uint32_t controlCode = 0; // Control
  std::uint64_t controlArgument = 0;

  std::int32_t status = 0; // what the service answered

  // DatabaseCall: the slot, the item (or device number or index) and the
  // key or name it was passed.
  int databaseSlot = 0;
  std::uint32_t databaseItem = 0;
  std::string databaseKey;

  // Warning
  WarningCode warning = WarningCode::NoSuchRegister;
  std::string message; // in the board's own terms
};

// Receives the events in the order they take effect.
class TraceSink {
public:
  virtual ~TraceSink() = default;
  virtual void onEvent(const TraceEvent &event) = 0;
};

} // namespace sim
