// The OpenOCD scan service's insides, shared by its two halves:
// openocd_commands.cpp writes the Tcl commands a call becomes and reads
// their answers; openocd_service.cpp batches and sends them, follows the
// chain with a simulator of the board, and carries out the table's
// operations.
#pragma once

#include "tool/openocd_service.hpp"

#include "sim/scan_service.hpp"
#include "sim/simulator.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tool {

inline constexpr std::size_t kNoTap = static_cast<std::size_t>(-1);

// The states the service leaves the TAPs in; Unknown until the first
// command takes them to Run-Test/Idle.
enum class Stable { Unknown, Idle, DrPause, IrPause };

// ChainOnly: a command that only changes OpenOCD's list of enabled TAPs;
// the model has no call for it.
enum class CallKind {
  ScanFill,
  ScanOut,
  ScanInOut,
  Move,
  IdleDelay,
  SelectPath,
  Control,
  ChainOnly,
  DatabaseCall, // a database call of the component, shown to the model in its turn
};

// A call sent to OpenOCD and not yet answered, with what the model needs
// once the answer is in.
struct Pending {
  CallKind kind = CallKind::Move;
  ScanRequest request{};
  std::uint32_t bitCount = 0;
  bool fill = false;
  std::vector<std::uint32_t> bits;
  std::uint32_t *capture = nullptr; // the component's, valid until the next scan of mode 2
  std::uint32_t delay = 0;
  std::uint64_t pathValue = 0;       // SelectPath
  std::uint32_t controlCode = 0;     // Control
  std::uint64_t controlArgument = 0; // Control
  std::string expected;              // the answer its command must give; empty: any
  bool sent = false;                 // its command is in the batch for OpenOCD
  bool captures = false;             // its answer is the captured bits
  bool instruction = false;
  int databaseSlot = 0; // DatabaseCall
  std::uint32_t databaseItem = 0;
  std::string databaseKey;
};

// An instruction of all ones: BYPASS, as OpenOCD reads it.
bool AllOnes(const Pending &call);
// Where a scan request leaves the TAPs.
Stable EndOf(const ScanRequest &request);
// Commands as one Tcl script, the empty ones left out.
std::string JoinedCommands(const std::vector<std::string> &commands);
// The captured bits of a scan as OpenOCD answers them (hex digits);
// false when the answer is not that.
bool ParseCapture(const std::string &answer, std::uint32_t bitCount, std::uint32_t *capture);
// The batch in one Tcl command: each command in turn, its answer marked '='
// or, for the first that fails (the rest are not run), '!' with the error.
std::string BatchScript(const std::vector<std::string> &commands);
// A Tcl list as Jim writes it: words apart by blanks, a word with blanks or
// braces in braces, a backslash before a brace it could not balance.
std::vector<std::string> ParseTclList(const std::string &text);

struct OpenocdScanService::Impl {
  Impl(TclClient &clientRef, const sim::BoardSpec &boardSpec, sim::ScanService &modelRef);

  std::int32_t scan(CallKind kind, const ScanRequest *request, const ScanData *data);
  std::int32_t moveState(const ScanRequest *request);
  std::int32_t idleDelay(std::uint32_t delay);
  std::int32_t selectPath(std::uint64_t pathValue);
  std::int32_t control(std::uint32_t code, std::uint64_t argument);
  std::int32_t pod(bool connect, std::uint8_t code, std::uint64_t pathValue,
                   const std::uint32_t *subpathIds, std::uint32_t subpathCount);

  std::string leaveCommand();
  std::string scanCommand(const Pending &call, bool ir);
  std::string moveCommand(Stable end);
  std::string idleCommand(std::uint32_t delay) const;
  void queue(Pending call, const std::string &command, std::chrono::milliseconds allowance = {});
  std::vector<std::string> exchange();
  std::int32_t drain();
  std::int32_t forward(const Pending &call);
  std::int32_t fail(const OpenocdError &error);
  bool enabledTarget() const { return target != kNoTap && enabled[target]; }
  void predict(CallKind kind, const ScanRequest &request, const ScanData &data);
  std::string followChain();
  std::string chainCheck();
  [[noreturn]] void refuseBypassScan() const;

  TclClient &client;
  const sim::BoardSpec &spec;
  sim::ScanService &model;
  const ScanServiceTable *modelTable;
  void *modelContext;
  ScanServiceTable table{};
  std::vector<std::string> names;    // per TAP: OpenOCD's chip name
  std::vector<std::size_t> declared; // TAPs in OpenOCD's declaration order
  std::vector<bool> enabled;         // per TAP: in OpenOCD's list of enabled TAPs
  // Per TAP: OpenOCD takes its instruction for BYPASS (all ones, as its
  // start leaves every TAP); see refuseBypassScan.
  std::vector<bool> bypassed;
  // TAPs enabled or disabled since OpenOCD last confirmed its list.
  std::vector<std::size_t> unconfirmed;
  // The chain changes with the traffic, between path selections too (a
  // disconnect of two subpaths scans the second with the first already
  // unlinked): a simulator of the board's file, fed every call at once,
  // tells which subpaths are linked when each scan shifts, and OpenOCD's
  // list of enabled TAPs follows it, so that OpenOCD pads every scan for
  // the chain as it stands.
  sim::Simulator predictorBoard;
  sim::ScanService predictor;
  std::vector<std::size_t> predictedLinked;
  std::vector<std::uint32_t> predictorCapture;
  std::size_t target = kNoTap;
  Stable state = Stable::Unknown;
  std::deque<Pending> pending;
  // Commands of the pending calls not yet sent: they go to OpenOCD as one
  // command when an answer is needed, so that a call costs no round trip of
  // its own unless the component waits for it.
  std::vector<std::string> batch;
  std::chrono::milliseconds batchAllowance{0};
  std::string failure;
  std::uint64_t commands = 0;
  std::uint64_t waits = 0;
};

} // namespace tool
