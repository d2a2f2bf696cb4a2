// Scan primitives against the recording scan service: the request words and
// data records each one sends, the read and poll algorithms, and the poll's
// time-out on a scripted clock.
#include "engine/primitives.hpp"

#include "handle/handle.hpp"
#include "host.hpp"
#include "platform/heap.hpp"
#include "scan_recorder.hpp"

#include <gtest/gtest.h>

#include <string>

#include <ostream>

#include <array>
#include <vector>

namespace {

using namespace pyrtessel;
using kit::ScanOp;
namespace seq = kit::seq;
using seq::DR;
using seq::IDLE;
using seq::IR;
using seq::PDR;
using seq::PIR;

constexpr RegisterKind kIr = RegisterKind::Instruction;
constexpr RegisterKind kDr = RegisterKind::Data;

// A handle with nothing but a scan service: enough for the primitives.
class PrimitivesTest : public ::testing::Test {
protected:
  // The constructor body runs after scan and h have been built, so the handle can take its two
  // service fields from the recorder. Calls made with &h then end up in scan.log(). The rest of
  // the handle keeps the state that h{} gave it.
  PrimitivesTest() {
    h.scanContext = scan.context();
    h.scanTable = scan.table();
  }
  // The recorder's own reason is printed when the check fails, since the bare false would not tell
  // which call was malformed.
  void ExpectWellFormed() {
    std::string why;
    EXPECT_TRUE(scan.wellFormed(&why)) << why;
  }
  // The parentheses of the call keep the commas of a braced list from splitting the arguments of
  // EXPECT_EQ, and the result has the vector type that bitsOut is compared with.
  std::vector<std::uint32_t> Words(std::initializer_list<std::uint32_t> w) { return w; }

  kit::ScanRecorder scan;
  RouteControlHandle h{};
};

using Request = std::array<std::uint32_t, 10>;
// The ten words are copied into a std::array so that EXPECT_EQ compares and prints them one by
// one. Two plain arrays would be compared by address.
Request WordsOf(const ScanRequest &r) {
  Request words{};
  for (int i = 0; i < 10; ++i)
    words[i] = r.words[i];
  return words;
}

// --- request shapes ---------------------------------------------------------

TEST_F(PrimitivesTest, WriteSendsOneValueWordAndNoCapture) {
  ASSERT_EQ(ScanWrite(&h, ScanMode::Held, kDr, EndState::PauseDr, 24, 0xA00012), 0);
  ASSERT_EQ(scan.log().size(), 1u);
  const kit::ScanCall &c = scan.log()[0];
  EXPECT_EQ(c.op, ScanOp::ScanOut);
  // Word 0 is the mode, word 1 the register kind and word 3 the end state, so a held data scan
  // ending in PauseDr gives 1, 2 and 5. The other words are fixed for this kind of request.
  EXPECT_EQ(WordsOf(c.request), (Request{1, 2, 1, 5, 2, 4, 0, 4, 1, 0}));
  EXPECT_EQ(c.segmentCount, 1u);
  EXPECT_EQ(c.bitCount, 24u);
  EXPECT_EQ(c.fill, 0);
  EXPECT_EQ(c.bitsOut, Words({0xA00012}));
  EXPECT_FALSE(c.captureBufferGiven);
  EXPECT_EQ(c.outCaptureArgument, nullptr);
  ExpectWellFormed();
}

TEST_F(PrimitivesTest, WriteCarriesModeKindAndEndState) {
  ASSERT_EQ(ScanWrite(&h, ScanMode::Flush, kIr, EndState::PauseIr, 2, 2), 0);
  // Against the request of the test above, only words 0, 1 and 3 change: flush is 2, the
  // instruction register is 1 and PauseIr is 6.
  EXPECT_EQ(WordsOf(scan.log()[0].request), (Request{2, 1, 1, 6, 2, 4, 0, 4, 1, 0}));
}

TEST_F(PrimitivesTest, OnesIsAHeldFillScan) {
  ASSERT_EQ(ScanOnes(&h, kIr, EndState::RunTestIdle, 6), 0);
  const kit::ScanCall &c = scan.log()[0];
  EXPECT_EQ(c.op, ScanOp::ScanFill);
  // ScanOnes takes no mode, and word 0 is the 1 of a held scan. Word 7 is 1 here, where a scan
  // that carries data has 4.
  EXPECT_EQ(WordsOf(c.request), (Request{1, 1, 1, 2, 2, 4, 0, 1, 1, 0}));
  EXPECT_EQ(c.segmentCount, 1u);
  EXPECT_EQ(c.bitCount, 6u);
  EXPECT_EQ(c.fill, 1);
  ExpectWellFormed();
}

TEST_F(PrimitivesTest, MoveStateSendsOnlyStateAndEndWithNullAndOne) {
  ASSERT_EQ(ScanMoveState(&h, 2, EndState::PauseDr), 0);
  const kit::ScanCall &c = scan.log()[0];
  EXPECT_EQ(c.op, ScanOp::MoveState);
  // The state argument lands in word 2 and the end state in word 3. The mode and kind words stay 0
  // because no register is scanned.
  EXPECT_EQ(WordsOf(c.request), (Request{0, 0, 2, 5, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(c.moveSecondArgument, nullptr);
  EXPECT_EQ(c.moveThirdArgument, 1u);
  ExpectWellFormed();
}

// The requests of the named codes come from tables built at compile
// time, any other code's from the template patched at the call: the words
// are the same either way, for codes inside the tables and beyond them.
TEST_F(PrimitivesTest, RequestWordsFollowTheCodesInsideAndBeyondTheRequestTables) {
  // The ranges take in the named codes used in this file, such as modes 1 and 2 and end states 2,
  // 5 and 6, together with 0 and neighbours on either side. A request table indexed one off would
  // give a wrong word for one of these combinations.
  for (std::uint32_t m = 0; m <= 3; ++m) {
    for (std::uint32_t k = 0; k <= 3; ++k) {
      for (std::uint32_t e = 0; e <= 8; ++e) {
        SCOPED_TRACE("mode " + std::to_string(m) + " kind " + std::to_string(k) + " end " +
                     std::to_string(e));
        const auto mode = static_cast<ScanMode>(m);
        const auto kind = static_cast<RegisterKind>(k);
        const auto end = static_cast<EndState>(e);
        // The log is emptied for each combination so that entries 0, 1 and 2 below are its write,
        // its fill and its move.
        scan.clear();
        ASSERT_EQ(ScanWrite(&h, mode, kind, end, 8, 1), 0);
        ASSERT_EQ(ScanOnes(&h, kind, end, 8), 0);
        // The loop's mode code serves as the state here, which is why m is expected in word 2 of
        // the third request and not in word 0.
        ASSERT_EQ(ScanMoveState(&h, m, end), 0);
        ASSERT_EQ(scan.log().size(), 3u);
        EXPECT_EQ(WordsOf(scan.log()[0].request), (Request{m, k, 1, e, 2, 4, 0, 4, 1, 0}));
        EXPECT_EQ(WordsOf(scan.log()[1].request), (Request{1, k, 1, e, 2, 4, 0, 1, 1, 0}));
        EXPECT_EQ(WordsOf(scan.log()[2].request), (Request{0, 0, m, e, 0, 0, 0, 0, 0, 0}));
      }
    }
  }
}

TEST_F(PrimitivesTest, ExchangePassesBitsOutAndCaptureBuffer) {
  const std::uint32_t out = 0x50000;
  std::uint32_t capture = 0;
  // The capture has to be queued before the exchange, since the recorder hands it out while the
  // call runs.
  scan.queueCapture(0xC003);
  ASSERT_EQ(ScanExchange(&h, ScanMode::Flush, kDr, EndState::PauseDr, 24, &out, &capture), 0);
  const kit::ScanCall &c = scan.log()[0];
  EXPECT_EQ(c.op, ScanOp::ScanInOut);
  EXPECT_EQ(WordsOf(c.request), (Request{2, 2, 1, 5, 2, 4, 0, 4, 1, 0}));
  EXPECT_EQ(c.bitsOut, Words({0x50000}));
  EXPECT_TRUE(c.captureBufferGiven);
  EXPECT_EQ(capture, 0xC003u);
  ExpectWellFormed();
}

TEST_F(PrimitivesTest, FinishIdleDelayAndSetPathCallTheirOperations) {
  ASSERT_EQ(ScanFinish(&h), 0);
  ASSERT_EQ(ScanIdleDelay(&h, 10), 0);
  ASSERT_EQ(ScanSetPath(&h, 0x123456789ABCull), 0);
  EXPECT_EQ(scan.steps(),
            seq::Flatten({seq::Finish(), seq::Idle(10), seq::Path(0x123456789ABCull)}));
  // Finishing is a control call with code 12 and argument 0. The step comparison above covers the
  // order of the three calls, and these two lines pin the raw values.
  EXPECT_EQ(scan.log()[0].controlCode, 12u);
  EXPECT_EQ(scan.log()[0].controlArgument, 0u);
  ExpectWellFormed();
}

TEST_F(PrimitivesTest, SetAdaptiveClockIssuesNothing) {
  // Both settings are answered with 0 and reach no service operation, so a caller cannot tell from
  // the status whether a clock mode took effect.
  EXPECT_EQ(ScanSetAdaptiveClock(&h, 1), 0);
  EXPECT_EQ(ScanSetAdaptiveClock(&h, 0), 0);
  EXPECT_TRUE(scan.log().empty());
}

TEST_F(PrimitivesTest, ServiceStatusIsReturnedUnchanged) {
  // Each row pairs a primitive with the service operation it goes through. The lambdas capture
  // nothing, so they convert to plain function pointers and take the handle as an argument.
  struct Case {
    ScanOp op;
    std::int32_t (*run)(RouteControlHandle *);
  } cases[] = {
      {ScanOp::ScanOut,
       [](RouteControlHandle *h) {
         return ScanWrite(h, ScanMode::Held, kDr, EndState::PauseDr, 8, 1);
       }},
      {ScanOp::ScanFill,
       [](RouteControlHandle *h) { return ScanOnes(h, kIr, EndState::RunTestIdle, 2); }},
      {ScanOp::MoveState,
       [](RouteControlHandle *h) { return ScanMoveState(h, 1, EndState::RunTestIdle); }},
      {ScanOp::Control, [](RouteControlHandle *h) { return ScanFinish(h); }},
      {ScanOp::IdleDelay, [](RouteControlHandle *h) { return ScanIdleDelay(h, 3); }},
      {ScanOp::SelectPath, [](RouteControlHandle *h) { return ScanSetPath(h, 7); }},
  };
  for (const Case &c : cases) {
    scan.clear();
    // The code -77 is made up for the test. Getting it back shows that a primitive hands the
    // service's status on and does not turn it into an error code of its own.
    scan.failCall(c.op, 1, -77);
    EXPECT_EQ(c.run(&h), -77) << kit::OpName(c.op);
  }
}

TEST_F(PrimitivesTest, MissingServiceOperationAnswersArgumentError) {
  // The value-initialised table has null operations. The primitives have to look before they call,
  // or this test would jump through a null pointer.
  ScanServiceTable empty{};
  h.scanTable = &empty;
  EXPECT_EQ(ScanFinish(&h), RCX_E_ARGUMENT);
  EXPECT_EQ(ScanWrite(&h, ScanMode::Held, kDr, EndState::PauseDr, 8, 1), RCX_E_ARGUMENT);
}

// Nothing of the primitives comes from the heap: an allocation failure armed
// before them is still waiting afterwards.
TEST_F(PrimitivesTest, NoPrimitiveAllocates) {
  const std::uint32_t out = 0, expected = 0, mask = 0;
  std::uint32_t capture = 0;
  // The next heap allocation is now set to fail. Each primitive below must leave that failure
  // unused.
  platform::FailAllocationAfter(1);
  EXPECT_EQ(ScanWrite(&h, ScanMode::Held, kDr, EndState::PauseDr, 24, 1), 0);
  EXPECT_EQ(ScanOnes(&h, kIr, EndState::RunTestIdle, 2), 0);
  EXPECT_EQ(ScanRead(&h, kDr, EndState::PauseDr, 24, &out, &capture), 0);
  // With a mask of 0 the first capture matches, so the poll ends after one scan whatever the
  // recorder answers.
  EXPECT_EQ(ScanPoll(&h, kDr, EndState::PauseDr, 24, &out, &expected, &mask), 0);
  EXPECT_EQ(ScanMoveState(&h, 2, EndState::PauseDr), 0);
  EXPECT_EQ(ScanFinish(&h), 0);
  EXPECT_EQ(ScanIdleDelay(&h, 1), 0);
  EXPECT_EQ(ScanSetPath(&h, 1), 0);
  // This should be the first allocation since the failure was armed, so it is the one that gets
  // null. Had a primitive allocated, the failure would be spent and this block would come back
  // non-null.
  void *block = platform::HeapAllocate(8);
  EXPECT_EQ(block, nullptr);
  platform::HeapRelease(block);
  // The count goes back to 0 before the test ends, so that no armed failure is left behind for a
  // later test in the same process.
  platform::FailAllocationAfter(0);
}

// --- ScanRead ---------------------------------------------------------------

TEST_F(PrimitivesTest, ReadAddressesThenShiftsOutAndKeepsTheSecondCapture) {
  const std::uint32_t out = 0x50000;
  std::uint32_t capture = 0;
  scan.queueCapture(0xC003);
  ASSERT_EQ(ScanRead(&h, kDr, EndState::PauseDr, 24, &out, &capture), 0);
  EXPECT_EQ(scan.steps(), seq::Read(DR, PDR, 24, 0x50000));
  EXPECT_EQ(capture, 0xC003u);
  EXPECT_TRUE(scan.log()[0].captureBufferGiven);
  ExpectWellFormed();
}

TEST_F(PrimitivesTest, ReadWhoseFirstScanFailsMakesNoSecond) {
  const std::uint32_t out = 0;
  std::uint32_t capture = 0;
  // A read consists of two ScanInOut calls. When the first fails, its status is returned at once,
  // and the call count of 1 shows that the second was not attempted.
  scan.failCall(ScanOp::ScanInOut, 1, -9);
  EXPECT_EQ(ScanRead(&h, kDr, EndState::PauseDr, 24, &out, &capture), -9);
  EXPECT_EQ(scan.calls(ScanOp::ScanInOut), 1);
}

TEST_F(PrimitivesTest, ReadReturnsTheSecondScansStatus) {
  const std::uint32_t out = 0;
  std::uint32_t capture = 0;
  // The first scan succeeds and only the second fails, so a read that returned the status of its
  // first scan would answer 0 here.
  scan.failCall(ScanOp::ScanInOut, 2, -10);
  EXPECT_EQ(ScanRead(&h, kDr, EndState::PauseDr, 24, &out, &capture), -10);
}

// --- buffer limits ----------------------------------------------------------

TEST_F(PrimitivesTest, WriteAboveThirtyTwoBitsIsRefusedWithoutAScan) {
  // ScanWrite takes its value as a single 32-bit word, so 33 bits would need data it does not
  // have. The length is checked before the service is called, and 32 bits, the last length that
  // fits, still goes through.
  EXPECT_EQ(ScanWrite(&h, ScanMode::Held, kDr, EndState::PauseDr, 33, 1), RCX_E_ARGUMENT);
  EXPECT_TRUE(scan.log().empty());
  EXPECT_EQ(ScanWrite(&h, ScanMode::Held, kDr, EndState::PauseDr, 32, 1), 0);
}

TEST_F(PrimitivesTest, PollAboveOneHundredTwentyEightBitsIsRefusedWithoutAScan) {
  // Five words cover the 129 bits asked for first. The masks are all zero, so the accepted 128-bit
  // poll matches on its first try and makes exactly one scan.
  const std::uint32_t out[5] = {}, expected[5] = {}, mask[5] = {};
  EXPECT_EQ(ScanPoll(&h, kDr, EndState::PauseDr, 129, out, expected, mask), RCX_E_ARGUMENT);
  EXPECT_TRUE(scan.log().empty());
  EXPECT_EQ(ScanPoll(&h, kDr, EndState::PauseDr, 128, out, expected, mask), 0);
  EXPECT_EQ(scan.calls(ScanOp::ScanInOut), 1);
}

// --- ScanPoll ---------------------------------------------------------------

class PollTest : public PrimitivesTest {
protected:
  // The poll waits for bit 5. Expected is all ones, but only the bits set in readyMask count, so a
  // capture of 0x20 matches and 0 does not.
  std::int32_t PollReady(std::uint32_t bits = 24) {
    return ScanPoll(&h, kDr, EndState::RunTestIdle, bits, &out, &allOnes, &readyMask);
  }
  const std::uint32_t out = 0x800048;
  const std::uint32_t allOnes = 0xFFFFFFFFu;
  const std::uint32_t readyMask = 0x20;
};

TEST_F(PollTest, FirstMatchingTryEndsThePollWithoutReadingTheClock) {
  kit::ScriptedClock clock({0});
  scan.queueCapture(0x20);
  EXPECT_EQ(PollReady(), 0);
  EXPECT_EQ(scan.steps(), seq::Poll(DR, IDLE, 24, 0x800048));
  // A match within the first batch costs no clock reading. The start time is taken only once 256
  // tries have failed.
  EXPECT_EQ(clock.reads(), 0);
  ExpectWellFormed();
}

TEST_F(PollTest, ComparesOnlyTheMaskedBits) {
  // The second capture has all bits set except bit 5, so it must fail although 31 bits agree with
  // the expected word. The third has only bit 5 and matches, which makes three tries.
  scan.queueCaptures({0x0, 0xFFFFFFDF, 0x20});
  EXPECT_EQ(PollReady(), 0);
  EXPECT_EQ(scan.steps(), seq::Poll(DR, IDLE, 24, 0x800048, 3));
}

TEST_F(PollTest, ZeroBitsOrZeroMaskMatchesAtOnce) {
  const std::uint32_t zeroMask = 0;
  scan.defaultCapture(0);
  // With no bits to compare, the poll accepts null for expected and mask. It still sends its scan,
  // which is why the two polls here count two calls.
  EXPECT_EQ(ScanPoll(&h, kDr, EndState::PauseDr, 0, &out, nullptr, nullptr), 0);
  EXPECT_EQ(ScanPoll(&h, kDr, EndState::PauseDr, 24, &out, &allOnes, &zeroMask), 0);
  EXPECT_EQ(scan.calls(ScanOp::ScanInOut), 2);
}

TEST_F(PollTest, MissingExpectedOrMaskIsRefusedWithoutAScan) {
  // From one bit upwards both words are needed for the comparison. The check comes before the
  // first scan, so a wrong call does not disturb the scan chain.
  EXPECT_EQ(ScanPoll(&h, kDr, EndState::PauseDr, 24, &out, nullptr, &readyMask), RCX_E_ARGUMENT);
  EXPECT_EQ(ScanPoll(&h, kDr, EndState::PauseDr, 24, &out, &allOnes, nullptr), RCX_E_ARGUMENT);
  EXPECT_TRUE(scan.log().empty());
}

TEST_F(PollTest, MultiWordPollComparesEveryWord) {
  const std::uint32_t out2[2] = {1, 2};
  const std::uint32_t expected[2] = {0x1, 0x80};
  const std::uint32_t mask[2] = {0x1, 0x80};
  // Forty bits take two words. This capture agrees in the first word only and the next one in the
  // second only, so a poll that looked at one word would stop too early. The third capture agrees
  // in both.
  scan.queueCapture(std::vector<std::uint32_t>{0x1, 0x0});
  scan.queueCapture(std::vector<std::uint32_t>{0x0, 0x80});
  scan.queueCapture(std::vector<std::uint32_t>{0x1, 0x80});
  EXPECT_EQ(ScanPoll(&h, kDr, EndState::PauseDr, 40, out2, expected, mask), 0);
  EXPECT_EQ(scan.calls(ScanOp::ScanInOut), 3);
  EXPECT_EQ(scan.log()[0].bitsOut, Words({1, 2}));
}

TEST_F(PollTest, TriesStopAtAServiceFailure) {
  // The failure comes on the third try, after two that did not match. Its status ends the poll at
  // once, without waiting for the batch to finish.
  scan.failCall(ScanOp::ScanInOut, 3, -55);
  EXPECT_EQ(PollReady(), -55);
  EXPECT_EQ(scan.calls(ScanOp::ScanInOut), 3);
}

// The clock is read once after the first 256 tries (the start) and once
// after each further batch of 256.
struct TimeoutCase {
  // The clock answers with ticksMs in order: the first value is the start, the others are read
  // after the later batches. batchesAfterStart counts the batches of 256 tries that must follow
  // the first one before the poll gives up.
  const char *name;
  std::vector<std::uint32_t> ticksMs;
  int batchesAfterStart;
};
// gtest finds this overload by the type's namespace and prints the case's name in place of its raw
// bytes.
void PrintTo(const TimeoutCase &c, std::ostream *os) { *os << c.name; }

class PollTimeoutTest : public PollTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(PollTimeoutTest, TimesOutOnceHalfASecondHasPassed) {
  const TimeoutCase &c = GetParam();
  // In the case {0, 499, 500} the reading of 499 ms is still short of the limit and 500 ms ends
  // the poll, so it takes 768 tries and three readings. Across the wrap, 4295466 ms reads as
  // 498704 us, which is 499000 us after the start in unsigned arithmetic, and the poll goes on for
  // one more batch.
  kit::ScriptedClock clock(c.ticksMs);
  // A capture of 0 has bit 5 clear, so no try matches and only the clock can end the poll.
  scan.defaultCapture(0);
  EXPECT_EQ(PollReady(), RCX_E_POLL_TIMEOUT);
  EXPECT_EQ(scan.calls(ScanOp::ScanInOut), 256 * (1 + c.batchesAfterStart));
  EXPECT_EQ(clock.reads(), 1 + c.batchesAfterStart);
}

// 4294967 ms is 4294967000 us, 296 us short of the wrap of the
// microsecond tick; 4295467 ms then reads 499704 us, 500000 us later.
INSTANTIATE_TEST_SUITE_P(
    Clock, PollTimeoutTest,
    ::testing::Values(TimeoutCase{"AtLeast512Tries", {0, 500}, 1},
                      TimeoutCase{"JustBelowTheLimitGoesOn", {0, 499, 500}, 2},
                      TimeoutCase{"LongAfterTheLimit", {100, 100000}, 1},
                      TimeoutCase{"AcrossTheWrapOfTheTick", {4294967, 4295466, 4295467}, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// The clock is left alone for the first 256 tries; after them it is read
// once for the start and once after every further batch of 256.
struct MatchAtTryCase {
  int matchingTry;
  int clockReads;
};

TEST_F(PollTest, ClockIsReadOncePerBatchAfterTheFirst) {
  // The readings come to (matchingTry - 1) / 256 in whole numbers. A match on try 512 has one full
  // batch behind it and costs one reading, while try 513 has two behind it and costs two.
  const MatchAtTryCase cases[] = {{1, 0}, {256, 0}, {257, 1}, {512, 1}, {513, 2}, {769, 3}};
  for (const MatchAtTryCase &c : cases) {
    SCOPED_TRACE(c.matchingTry);
    scan.clear();
    kit::ScriptedClock clock({0});
    // One capture of 0 is queued for each try before the matching one, so the match comes exactly
    // on try matchingTry.
    for (int i = 1; i < c.matchingTry; ++i)
      scan.queueCapture(0);
    scan.queueCapture(0x20);
    EXPECT_EQ(PollReady(), 0);
    EXPECT_EQ(scan.steps(), seq::Poll(DR, IDLE, 24, 0x800048, c.matchingTry));
    EXPECT_EQ(clock.reads(), c.clockReads);
  }
}

TEST_F(PollTest, OkStallPollsWithoutTimeLimitUntilAMatch) {
  h.router.okStall = 1;
  kit::ScriptedClock clock({0, 1000000, 2000000});
  // 1300 misses are more than five full batches, and the scripted clock jumps by 1000 seconds
  // between readings. With the limit in force the poll would give up after 512 tries. With okStall
  // set it reaches the match on try 1301.
  for (int i = 0; i < 1300; ++i)
    scan.queueCapture(0);
  scan.queueCapture(0x20);
  EXPECT_EQ(PollReady(), 0);
  EXPECT_EQ(scan.calls(ScanOp::ScanInOut), 1301);
}

TEST_F(PollTest, OkStallPollEndsAtAServiceFailure) {
  h.router.okStall = 1;
  kit::ScriptedClock clock({0, 1000000});
  scan.defaultCapture(0);
  // okStall lifts the time limit only. A service failure, here on try 2000, still ends the poll
  // and is returned.
  scan.failCall(ScanOp::ScanInOut, 2000, -31);
  EXPECT_EQ(PollReady(), -31);
  EXPECT_EQ(scan.calls(ScanOp::ScanInOut), 2000);
}

// --- the tick ---------------------------------------------------------------

TEST(TickTest, MicrosecondsAreMillisecondsTimesAThousandModuloTwoToThe32) {
  // The last two values lie on either side of the wrap: 4294968 ms is 4294968000 us, and taking
  // away 4294967296 leaves 704. Code that compares ticks must therefore subtract them unsigned and
  // not compare them directly.
  kit::ScriptedClock clock({0, 1234, 4294967, 4294968});
  EXPECT_EQ(TickMicroseconds(), 0u);
  EXPECT_EQ(TickMicroseconds(), 1234000u);
  EXPECT_EQ(TickMicroseconds(), 4294967000u);
  EXPECT_EQ(TickMicroseconds(), 704u);
}

} // namespace
