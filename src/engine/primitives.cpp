// Scan primitives (the scans themselves are inline, in the header). Every
// request record is copied from a fixed template onto the primitive's own
// stack and only the words that vary are filled in; nothing here
// allocates. A held-back scan (scan mode 1) may be carried out after the
// call returns, so the scan service copies what it needs from these stack
// records before returning.
#include "engine/primitives.hpp"

#include "handle/handle.hpp"
#include "platform/tick.hpp"

namespace pyrtessel {

namespace {

constexpr std::uint32_t kMicrosPerMilli = 1000;

// One poll try: a flushed exchange into the poll's capture area, then the
// masked comparison.
struct PollTry {
  RouteControlHandle *h;
  RegisterKind kind;
  EndState end;
  std::uint32_t bits;
  const std::uint32_t *bitsOut;
  const std::uint32_t *expected;
  const std::uint32_t *mask;
  std::uint32_t *capture;

  std::int32_t run(bool *matched) {
    const std::int32_t status = ScanExchange(h, ScanMode::Flush, kind, end, bits, bitsOut, capture);
    *matched =
        status == RCX_OK && detail::CaptureMatches(capture, expected, mask, detail::WordsOf(bits));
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

namespace detail {

std::int32_t ContinuePoll(RouteControlHandle *h, RegisterKind kind, EndState end,
                          std::uint32_t bits, const std::uint32_t *bitsOut,
                          const std::uint32_t *expected, const std::uint32_t *mask,
                          std::uint32_t *capture) {
  PollTry poll{h, kind, end, bits, bitsOut, expected, mask, capture};
  bool matched = false;
  // The rest of the first batch, made without looking at the clock.
  std::int32_t status = RunPollBatch(poll, &matched, kPollBatch - 1);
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

} // namespace detail

#if PYRTESSEL_TEST_SEAMS
namespace {
AdaptiveClockObserver adaptiveClockObserver = nullptr;
} // namespace

void SetAdaptiveClockObserver(AdaptiveClockObserver observer) { adaptiveClockObserver = observer; }
#endif

std::int32_t ScanSetAdaptiveClock([[maybe_unused]] RouteControlHandle *h,
                                  [[maybe_unused]] std::uint8_t on) {
  // The hook where adaptive clocking would be switched; the scan service
  // has no operation for it, so nothing is issued.
#if PYRTESSEL_TEST_SEAMS
  if (adaptiveClockObserver != nullptr) adaptiveClockObserver(h, on);
#endif
  return RCX_OK;
}

} // namespace pyrtessel
