// Inside the scan service: the calls as it holds them, and the service's
// state. Shared by the files that carry its operations out.
#pragma once

#include "sim/chain.hpp"
#include "sim/scan_service.hpp"
#include "sim/step_check.hpp"
#include "sim/tap_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

using detail::ScanWords;

namespace service_detail {

// Room kept for held-back scans, so that a step allocates nothing.
constexpr std::size_t kHeldCallsReserved = 256;
constexpr std::size_t kHeldWordsReserved = 4096;

// Beside a real board: tries of a poll the model may take beyond the
// board's before its capture is the board's (a port that readied sooner on
// the board than in the file). More than a file's latencies ever ask.
constexpr std::uint32_t kCatchUpTries = 65536;

// Database: a database call made while scans are held, shown in its turn.
enum class CallKind : std::uint8_t { ScanFill, ScanOut, ScanInOut, Move, Database };

struct Call {
  CallKind kind = CallKind::Move;
  ScanRequest request{};
  std::uint32_t bitCount = 0;
  bool fill = false;
  const std::uint32_t *bits = nullptr; // the caller's while the call lasts
  std::uint32_t *capture = nullptr;
  std::size_t target = kNowhere;
  std::size_t heldBitsAt = 0;     // where a held call's bits lie in the held-bits pool
  std::uint64_t segmentCount = 0; // scans: as the data record gave it
  std::uint8_t fillByte = 0;
  std::uint32_t moveArgument = 0; // moves: the third argument
  int databaseSlot = 0;           // database calls
  std::uint32_t databaseItem = 0;
  std::string databaseKey;
};

enum class EndState : std::uint8_t { Idle, PauseDr, PauseIr };

// A scan whose real capture differed from the model's: held until the next
// call shows whether it was one try of a poll that goes on.
struct Difference {
  Call call;
  std::vector<std::uint32_t> bits; // the call's bits out, kept past the call
  std::vector<std::uint32_t> real;
  std::vector<std::uint32_t> model;
  std::string registerName;
};

inline std::vector<std::uint32_t> Words(const std::uint32_t *bits, std::uint32_t bitCount) {
  if (bits == nullptr) return {};
  return std::vector<std::uint32_t>(bits, bits + ScanWords(bitCount));
}

} // namespace service_detail

using namespace service_detail;

struct ScanService::Impl {
  Impl(Simulator &boardRef, ScanServiceOptions serviceOptions);

  // --- the table's operations ---------------------------------------
  std::int32_t selectPath(std::uint64_t pathValue);
  std::int32_t idleDelay(std::uint32_t delay);
  std::int32_t moveState(const ScanRequest *request, const void *second, std::uint32_t third);
  std::int32_t scan(CallKind kind, const ScanRequest *request, const ScanData *data,
                    const void *extraCapture);
  std::int32_t control(std::uint32_t code, std::uint64_t argument);
  std::int32_t pod(bool connect, std::uint8_t code, std::uint64_t pathValue,
                   const std::uint32_t *subpathIds, std::uint32_t subpathCount);

  // --- carrying calls out ---------------------------------------------
  bool admit(EventKind kind);
  std::int32_t refuse(EventKind kind);
  void hold(const Call &call);
  void flush();
  void run(const Call &call);
  void runScan(const Call &call);
  void runMove(const Call &call);
  void showDatabaseCall(const Call &call);
  EndState endStateOf(const ScanRequest &request);
  void step(bool tms);
  void leaveToIdle();
  void walkToPause(bool ir);
  void finishScan(bool ir, EndState end);
  void checkLengths(bool ir, std::size_t tap, std::uint32_t bitCount);
  void shiftThroughChain(const Call &call, bool ir, EndState end, std::uint32_t *capture);
  // --- beside a real board ----------------------------------------------
  void compareWithBoard(const Call &call, const char *registerName);
  void settleDifference(const Call *next);
  bool catchUp(Difference &difference);
  std::string differenceText(const Difference &difference) const;
  struct Padding {
    std::uint32_t tdoSide = 0;
    std::uint32_t tdiSide = 0;
  };
  Padding paddingFor(bool ir, std::size_t tap) const;
  void describeChain(TraceEvent &event);
  const PathSpec *pathFor(std::uint64_t pathValue);
  const PathSpec *oneBitPath(std::uint64_t pathValue);
  std::string unknownPathText(std::uint64_t pathValue) const;
  std::string pathLabel(const PathSpec &path) const;
  bool pathMatches(const PathSpec &path);
  std::string linkedNames() const;
  void indexSubpathsByItem();
  std::string targetLabel(std::size_t tap) const;

  bool tracing() const { return chain.reporter.listening(); }
  void emit(const TraceEvent &event) { chain.reporter.emit(event); }
  TraceEvent callEvent(EventKind kind, std::int32_t status) const;
  TraceEvent scanEvent(const Call &call) const;

  Simulator &board;
  Simulator::Impl &chain;
  ScanServiceOptions options;
  ScanServiceTable table{};
  std::size_t target = kNowhere;
  std::uint32_t targetDevice = 0;
  bool targetSet = false;
  std::uint64_t calls = 0;
  bool limitWarned = false;
  std::uint64_t tck = 0; // clocks of the call being carried out
  std::vector<Call> held;
  std::vector<std::uint32_t> heldBits;
  std::vector<std::uint32_t> modelCapture; // beside a real board: the model's capture
  std::optional<Difference> difference;
  PathSpec bitPath; // the path a value stands for, with one bit per subpath
  // Per subpath, while pathMatches runs: linked, and seen in the path.
  std::vector<std::uint8_t> pathMarks;
  // (item id, subpath) for every subpath, by item id and then subpath;
  // made at the first pod call that lists subpaths.
  std::vector<std::pair<std::uint32_t, std::size_t>> subpathsByItem;
  detail::StepCheck steps; // the route step under way, and its calls
};

} // namespace sim
