// Scan primitives. Every request record is copied from a fixed template
// onto the primitive's own stack and only the words that vary are filled
// in; nothing here allocates. A held-back scan (scan mode 1) may be carried
// out after the call returns, so the scan service copies what it needs
// from these stack records before returning.
#include "engine/primitives.hpp"

#include "frame/handle.hpp"
#include "platform/tick.hpp"

namespace pyrtessel {

namespace {

// Indexes of the request words that vary from one scan to the next.
constexpr unsigned kWordScanMode = 0;
constexpr unsigned kWordRegisterKind = 1;
constexpr unsigned kWordStateArgument = 2;
constexpr unsigned kWordEndState = 3;

// Data form (word 8) of a request.
constexpr std::uint32_t kDataFormBits = 4; // bits out (and capture) given
constexpr std::uint32_t kDataFormFill = 1; // every bit shifted is a one

// Scan mode, kind and end state are filled in per scan; the other words
// are fixed for every scan of that shape.
constexpr ScanRequest kDataScanTemplate{{0, 0, 1, 0, 2, 4, 0, kDataFormBits, 1, 0}};
constexpr ScanRequest kFillScanTemplate{{0, 0, 1, 0, 2, 4, 0, kDataFormFill, 1, 0}};
// A state move: only the state argument and the end state are given.
constexpr ScanRequest kMoveTemplate{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

constexpr std::uint64_t kOneSegment = 1;
constexpr std::uint8_t kFillOnes = 1;
constexpr std::uint32_t kMoveStateThirdArgument = 1;
constexpr std::uint64_t kControlArgument = 0;

constexpr std::uint32_t kBitsPerWord = 32;
constexpr std::uint32_t kPollCaptureWords = kMaxPollBits / kBitsPerWord;
constexpr std::uint32_t kMicrosPerMilli = 1000;

ScanRequest ScanRequestFrom(const ScanRequest &shape, ScanMode mode, RegisterKind kind,
                            EndState end) {
  ScanRequest request = shape;
  request.words[kWordScanMode] = static_cast<std::uint32_t>(mode);
  request.words[kWordRegisterKind] = static_cast<std::uint32_t>(kind);
  request.words[kWordEndState] = static_cast<std::uint32_t>(end);
  return request;
}

ScanData DataScan(std::uint32_t bits, const std::uint32_t *bitsOut, std::uint32_t *capture) {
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

bool CaptureMatches(const std::uint32_t *captured, const std::uint32_t *expected,
                    const std::uint32_t *mask, std::uint32_t words) {
  for (std::uint32_t j = 0; j < words; ++j) {
    if (((expected[j] ^ captured[j]) & mask[j]) != 0) return false;
  }
  return true;
}

// One poll try: a flushed exchange into the poll's own capture area, then
// the masked comparison.
struct PollTry {
  RouteControlHandle *h;
  RegisterKind kind;
  EndState end;
  std::uint32_t bits;
  const std::uint32_t *bitsOut;
  const std::uint32_t *expected;
  const std::uint32_t *mask;
  std::uint32_t capture[kPollCaptureWords];

  std::int32_t run(bool *matched) {
    const std::int32_t status = ScanExchange(h, ScanMode::Flush, kind, end, bits, bitsOut, capture);
    *matched = status == RCX_OK && CaptureMatches(capture, expected, mask, WordsOf(bits));
    return status;
  }
};

// Up to `tries` tries; stops early on a match or a failure.
std::int32_t RunPollBatch(PollTry &poll, bool *matched, std::uint32_t tries = kPollBatch) {
  for (std::uint32_t i = 0; i < tries; ++i) {
    const std::int32_t status = poll.run(matched);
    if (status != RCX_OK || *matched) return status;
  }
  return RCX_OK;
}

} // namespace

std::uint32_t TickMicroseconds() {
  // Unsigned arithmetic: the product wraps modulo 2^32 on purpose.
  return platform::TickMilliseconds() * kMicrosPerMilli;
}

std::int32_t ScanSetPath(RouteControlHandle *h, std::uint64_t pathValue) {
  return h->scan().call(&ScanServiceTable::SelectPath, pathValue);
}

std::int32_t ScanOnes(RouteControlHandle *h, RegisterKind kind, EndState end, std::uint32_t bits) {
  const ScanRequest request = ScanRequestFrom(kFillScanTemplate, ScanMode::Held, kind, end);
  ScanData data = DataScan(bits, nullptr, nullptr);
  data.fill = kFillOnes;
  return h->scan().call(&ScanServiceTable::ScanFill, &request, &data);
}

std::int32_t ScanWrite(RouteControlHandle *h, ScanMode mode, RegisterKind kind, EndState end,
                       std::uint32_t bits, std::uint32_t value) {
  // The value is one word: a longer scan would read past it.
  if (bits > kMaxWriteBits) return RCX_E_ARGUMENT;
  const std::uint32_t bitsOut = value;
  const ScanRequest request = ScanRequestFrom(kDataScanTemplate, mode, kind, end);
  const ScanData data = DataScan(bits, &bitsOut, nullptr);
  return h->scan().call(&ScanServiceTable::ScanOut, &request, &data,
                        static_cast<std::uint32_t *>(nullptr));
}

std::int32_t ScanExchange(RouteControlHandle *h, ScanMode mode, RegisterKind kind, EndState end,
                          std::uint32_t bits, const std::uint32_t *bitsOut,
                          std::uint32_t *capture) {
  const ScanRequest request = ScanRequestFrom(kDataScanTemplate, mode, kind, end);
  const ScanData data = DataScan(bits, bitsOut, capture);
  return h->scan().call(&ScanServiceTable::ScanInOut, &request, &data);
}

std::int32_t ScanRead(RouteControlHandle *h, RegisterKind kind, EndState end, std::uint32_t bits,
                      const std::uint32_t *bitsOut, std::uint32_t *capture) {
  // The first scan addresses the register, the second shifts its contents
  // out. Both are built once; only the scan mode differs.
  ScanRequest request = ScanRequestFrom(kDataScanTemplate, ScanMode::Held, kind, end);
  const ScanData data = DataScan(bits, bitsOut, capture);
  const ScanService scan = h->scan();
  const std::int32_t status = scan.call(&ScanServiceTable::ScanInOut, &request, &data);
  if (status != RCX_OK) return status;
  // The service may keep the first request's records only until it returns.
  request.words[kWordScanMode] = static_cast<std::uint32_t>(ScanMode::Flush);
  return scan.call(&ScanServiceTable::ScanInOut, &request, &data);
}

std::int32_t ScanPoll(RouteControlHandle *h, RegisterKind kind, EndState end, std::uint32_t bits,
                      const std::uint32_t *bitsOut, const std::uint32_t *expected,
                      const std::uint32_t *mask) {
  // The capture area is four words: a longer scan would write past it.
  if (bits > kMaxPollBits) return RCX_E_ARGUMENT;
  if (bits != 0 && (expected == nullptr || mask == nullptr)) return RCX_E_ARGUMENT;
  PollTry poll{h, kind, end, bits, bitsOut, expected, mask, {}};
  bool matched = false;

  // A ready bit usually comes at the first try, or within the first batch:
  // make them without looking at the clock.
  std::int32_t status = poll.run(&matched);
  if (status != RCX_OK || matched) return status;
  status = RunPollBatch(poll, &matched, kPollBatch - 1);
  if (status != RCX_OK || matched) return status;

  const std::uint32_t start = TickMicroseconds();
  for (;;) {
    status = RunPollBatch(poll, &matched);
    if (status != RCX_OK || matched) return status;
    const std::uint32_t now = TickMicroseconds();
    if (h->router.okStall) continue;
    // Unsigned difference: correct across a wrap of the tick.
    if (now - start >= kPollTimeoutMicros) return RCX_E_POLL_TIMEOUT;
  }
}

std::int32_t ScanMoveState(RouteControlHandle *h, std::uint32_t stateArgument, EndState end) {
  ScanRequest request = kMoveTemplate;
  request.words[kWordStateArgument] = stateArgument;
  request.words[kWordEndState] = static_cast<std::uint32_t>(end);
  return h->scan().call(&ScanServiceTable::MoveState, &request, static_cast<const void *>(nullptr),
                        kMoveStateThirdArgument);
}

std::int32_t ScanFinish(RouteControlHandle *h) {
  return h->scan().call(&ScanServiceTable::Control, kControlFinish, kControlArgument);
}

std::int32_t ScanIdleDelay(RouteControlHandle *h, std::uint32_t delay) {
  return h->scan().call(&ScanServiceTable::IdleDelay, delay);
}

namespace {
AdaptiveClockObserver adaptiveClockObserver = nullptr;
} // namespace

void SetAdaptiveClockObserver(AdaptiveClockObserver observer) { adaptiveClockObserver = observer; }

std::int32_t ScanSetAdaptiveClock(RouteControlHandle *h, std::uint8_t on) {
  // The hook where adaptive clocking would be switched; the scan service
  // has no operation for it, so nothing is issued.
  if (adaptiveClockObserver != nullptr) adaptiveClockObserver(h, on);
  return RCX_OK;
}

} // namespace pyrtessel
