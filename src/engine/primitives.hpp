// Scan primitives: the only road from the route engine to the scan chain.
// Each builds its request records on its own stack; none allocates.
#pragma once

#include "handle/handle.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

// The request words of the public header, as types.
enum class RegisterKind : std::uint32_t {
  Instruction = RCX_REGISTER_INSTRUCTION,
  Data = RCX_REGISTER_DATA,
};
enum class EndState : std::uint32_t {
  RunTestIdle = RCX_END_RUN_TEST_IDLE,
  PauseDr = RCX_END_PAUSE_DR,
  PauseIr = RCX_END_PAUSE_IR,
};
enum class ScanMode : std::uint32_t { Held = RCX_SCAN_MODE_HELD, Flush = RCX_SCAN_MODE_FLUSH };

inline constexpr std::uint32_t kMaxWriteBits = 32;
inline constexpr std::uint32_t kMaxPollBits = 128;
inline constexpr std::uint32_t kPollBatch = 256;
inline constexpr std::uint32_t kPollTimeoutMicros = 500000;

namespace detail {

// A scan's request: scan mode, kind and end state are filled in per scan;
// the other words are fixed for every scan of that data form (each name
// of the public header stands at the index it gives).
inline constexpr ScanRequest kDataScanTemplate{{0, 0, RCX_SCAN_STATE_ARGUMENT, 0,
                                                RCX_SCAN_FIXED_WORD4, RCX_SCAN_FIXED_WORD5, 0,
                                                RCX_DATA_FORM_BITS, RCX_SCAN_FIXED_WORD8, 0}};
inline constexpr ScanRequest kFillScanTemplate{{0, 0, RCX_SCAN_STATE_ARGUMENT, 0,
                                                RCX_SCAN_FIXED_WORD4, RCX_SCAN_FIXED_WORD5, 0,
                                                RCX_DATA_FORM_FILL, RCX_SCAN_FIXED_WORD8, 0}};
static_assert(RCX_WORD_STATE_ARGUMENT == 2 && RCX_WORD_DATA_FORM == 7);
// A state move: only the state argument and the end state are given.
inline constexpr ScanRequest kMoveTemplate{};

inline constexpr std::uint64_t kOneSegment = 1;
inline constexpr std::uint8_t kFillOnes = 1;

inline constexpr std::uint32_t kBitsPerWord = 32;

constexpr ScanRequest ScanRequestFrom(const ScanRequest &shape, ScanMode mode, RegisterKind kind,
                                      EndState end) {
  ScanRequest request = shape;
  request.words[RCX_WORD_SCAN_MODE] = static_cast<std::uint32_t>(mode);
  request.words[RCX_WORD_REGISTER_KIND] = static_cast<std::uint32_t>(kind);
  request.words[RCX_WORD_END_STATE] = static_cast<std::uint32_t>(end);
  return request;
}

// Every request of a scan shape by scan mode, register kind and end state
// (indexed by their codes), built at compile time: a primitive whose mode,
// kind and end state are constants copies its request from here whole.
inline constexpr std::uint32_t kModeCodes = RCX_SCAN_MODE_FLUSH + 1;
inline constexpr std::uint32_t kKindCodes = RCX_REGISTER_DATA + 1;
inline constexpr std::uint32_t kEndCodes = RCX_END_PAUSE_IR + 1;
static_assert(RCX_SCAN_MODE_HELD < kModeCodes && RCX_REGISTER_INSTRUCTION < kKindCodes);
static_assert(RCX_END_RUN_TEST_IDLE < kEndCodes && RCX_END_PAUSE_DR < kEndCodes);

struct RequestTable {
  ScanRequest shape; // what the table is built from
  ScanRequest request[kModeCodes][kKindCodes][kEndCodes];
};

constexpr RequestTable RequestsOf(const ScanRequest &shape) {
  RequestTable table{};
  table.shape = shape;
  for (std::uint32_t m = 0; m < kModeCodes; ++m) {
    for (std::uint32_t k = 0; k < kKindCodes; ++k) {
      for (std::uint32_t e = 0; e < kEndCodes; ++e) {
        table.request[m][k][e] =
            ScanRequestFrom(shape, static_cast<ScanMode>(m), static_cast<RegisterKind>(k),
                            static_cast<EndState>(e));
      }
    }
  }
  return table;
}

inline constexpr RequestTable kDataScanRequests = RequestsOf(kDataScanTemplate);
inline constexpr RequestTable kFillScanRequests = RequestsOf(kFillScanTemplate);

// The request of the table's shape for this mode, kind and end state: from
// the table when their codes lie in it, else patched into a copy of the shape.
constexpr ScanRequest RequestFor(const RequestTable &table, ScanMode mode, RegisterKind kind,
                                 EndState end) {
  const auto m = static_cast<std::uint32_t>(mode);
  const auto k = static_cast<std::uint32_t>(kind);
  const auto e = static_cast<std::uint32_t>(end);
  if (m < kModeCodes && k < kKindCodes && e < kEndCodes) return table.request[m][k][e];
  return ScanRequestFrom(table.shape, mode, kind, end);
}

// A state move's request: the move template with its state argument and
// end state; the moves the drivers make come whole from a table.
constexpr ScanRequest MoveRequestOf(std::uint32_t stateArgument, EndState end) {
  ScanRequest request = kMoveTemplate;
  request.words[RCX_WORD_STATE_ARGUMENT] = stateArgument;
  request.words[RCX_WORD_END_STATE] = static_cast<std::uint32_t>(end);
  return request;
}

inline constexpr std::uint32_t kMoveArgumentCodes = 3; // 1 and 2

struct MoveRequestTable {
  ScanRequest request[kMoveArgumentCodes][kEndCodes];
};

constexpr MoveRequestTable MoveRequests() {
  MoveRequestTable table{};
  for (std::uint32_t a = 0; a < kMoveArgumentCodes; ++a) {
    for (std::uint32_t e = 0; e < kEndCodes; ++e)
      table.request[a][e] = MoveRequestOf(a, static_cast<EndState>(e));
  }
  return table;
}

inline constexpr MoveRequestTable kMoveRequests = MoveRequests();

constexpr ScanRequest MoveRequestFor(std::uint32_t stateArgument, EndState end) {
  const auto e = static_cast<std::uint32_t>(end);
  if (stateArgument < kMoveArgumentCodes && e < kEndCodes)
    return kMoveRequests.request[stateArgument][e];
  return MoveRequestOf(stateArgument, end);
}

constexpr ScanData DataScan(std::uint32_t bits, const std::uint32_t *bitsOut,
                            std::uint32_t *capture) {
  ScanData data{};
  data.segmentCount = kOneSegment;
  data.bitCount = bits;
  data.bitsOut = bitsOut;
  data.capture = capture;
  return data;
}

constexpr std::uint32_t WordsOf(std::uint32_t bits) {
  return (bits + kBitsPerWord - 1) / kBitsPerWord;
}

inline bool CaptureMatches(const std::uint32_t *captured, const std::uint32_t *expected,
                           const std::uint32_t *mask, std::uint32_t words) {
  for (std::uint32_t j = 0; j < words; ++j) {
    if (((expected[j] ^ captured[j]) & mask[j]) != 0) return false;
  }
  return true;
}

// The tries of a poll after its first one missed: the rest of the first
// batch without the clock, then batches against the time-out. `capture`
// is the poll's capture area, shared by all its tries.
std::int32_t ContinuePoll(RouteControlHandle *h, RegisterKind kind, EndState end,
                          std::uint32_t bits, const std::uint32_t *bitsOut,
                          const std::uint32_t *expected, const std::uint32_t *mask,
                          std::uint32_t *capture);

} // namespace detail

// The primitives are defined here, inline: the drivers call them with
// constant kinds, end states and lengths, so each request is built from
// constants right where the scan is made.

inline std::int32_t ScanSetPath(RouteControlHandle *h, std::uint64_t pathValue) {
  return h->scan().call(&ScanServiceTable::SelectPath, pathValue);
}

inline std::int32_t ScanOnes(RouteControlHandle *h, RegisterKind kind, EndState end,
                             std::uint32_t bits) {
  const ScanRequest request =
      detail::RequestFor(detail::kFillScanRequests, ScanMode::Held, kind, end);
  ScanData data = detail::DataScan(bits, nullptr, nullptr);
  data.fill = detail::kFillOnes;
  return h->scan().call(&ScanServiceTable::ScanFill, &request, &data);
}

inline std::int32_t ScanWrite(RouteControlHandle *h, ScanMode mode, RegisterKind kind, EndState end,
                              std::uint32_t bits, std::uint32_t value) {
  // The value is one word: a longer scan would read past it.
  if (bits > kMaxWriteBits) return RCX_E_ARGUMENT;
  const std::uint32_t bitsOut = value;
  const ScanRequest request = detail::RequestFor(detail::kDataScanRequests, mode, kind, end);
  const ScanData data = detail::DataScan(bits, &bitsOut, nullptr);
  return h->scan().call(&ScanServiceTable::ScanOut, &request, &data,
                        static_cast<std::uint32_t *>(nullptr));
}

inline std::int32_t ScanExchange(RouteControlHandle *h, ScanMode mode, RegisterKind kind,
                                 EndState end, std::uint32_t bits, const std::uint32_t *bitsOut,
                                 std::uint32_t *capture) {
  const ScanRequest request = detail::RequestFor(detail::kDataScanRequests, mode, kind, end);
  const ScanData data = detail::DataScan(bits, bitsOut, capture);
  return h->scan().call(&ScanServiceTable::ScanInOut, &request, &data);
}

inline std::int32_t ScanRead(RouteControlHandle *h, RegisterKind kind, EndState end,
                             std::uint32_t bits, const std::uint32_t *bitsOut,
                             std::uint32_t *capture) {
  // The first scan addresses the register, the second shifts its contents
  // out. Both are built once; only the scan mode differs.
  ScanRequest request = detail::RequestFor(detail::kDataScanRequests, ScanMode::Held, kind, end);
  const ScanData data = detail::DataScan(bits, bitsOut, capture);
  const ScanService scan = h->scan();
  const std::int32_t status = scan.call(&ScanServiceTable::ScanInOut, &request, &data);
  if (status != RCX_OK) return status;
  // The service may keep the first request's records only until it returns.
  request.words[RCX_WORD_SCAN_MODE] = static_cast<std::uint32_t>(ScanMode::Flush);
  return scan.call(&ScanServiceTable::ScanInOut, &request, &data);
}

inline std::int32_t ScanPoll(RouteControlHandle *h, RegisterKind kind, EndState end,
                             std::uint32_t bits, const std::uint32_t *bitsOut,
                             const std::uint32_t *expected, const std::uint32_t *mask) {
  // The capture area is four words: a longer scan would write past it.
  if (bits > kMaxPollBits) return RCX_E_ARGUMENT;
  if (bits != 0 && (expected == nullptr || mask == nullptr)) return RCX_E_ARGUMENT;
  // A ready bit usually comes at the first try: it is made here, the
  // others out of line.
  std::uint32_t capture[kMaxPollBits / detail::kBitsPerWord] = {};
  const std::int32_t status = ScanExchange(h, ScanMode::Flush, kind, end, bits, bitsOut, capture);
  if (status != RCX_OK) return status;
  if (detail::CaptureMatches(capture, expected, mask, detail::WordsOf(bits))) return RCX_OK;
  return detail::ContinuePoll(h, kind, end, bits, bitsOut, expected, mask, capture);
}

inline std::int32_t ScanMoveState(RouteControlHandle *h, std::uint32_t stateArgument,
                                  EndState end) {
  const ScanRequest request = detail::MoveRequestFor(stateArgument, end);
  return h->scan().call(&ScanServiceTable::MoveState, &request, static_cast<const void *>(nullptr),
                        std::uint32_t{RCX_MOVE_STATE_LAST_ARGUMENT});
}

inline std::int32_t ScanFinish(RouteControlHandle *h) {
  return h->scan().call(&ScanServiceTable::Control, std::uint32_t{RCX_CONTROL_FINISH},
                        std::uint64_t{RCX_CONTROL_FINISH_ARGUMENT});
}

inline std::int32_t ScanIdleDelay(RouteControlHandle *h, std::uint32_t delay) {
  return h->scan().call(&ScanServiceTable::IdleDelay, delay);
}

std::int32_t ScanSetAdaptiveClock(RouteControlHandle *h, std::uint8_t on);

#if PYRTESSEL_TEST_SEAMS
// Test seam, in the test build only: called with (handle, on) by every
// ScanSetAdaptiveClock, which otherwise issues nothing. Null (the default)
// observes nothing.
using AdaptiveClockObserver = void (*)(RouteControlHandle *h, std::uint8_t on);
void SetAdaptiveClockObserver(AdaptiveClockObserver observer);
#endif

// The microsecond tick: the millisecond tick times 1000, modulo 2^32.
std::uint32_t TickMicroseconds();

} // namespace pyrtessel
