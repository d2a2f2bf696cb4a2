// The simulator beside a real board: each scan's capture buffer holds what
// the board captured, the model's own capture is compared with it, and a
// poll is judged by its outcome, not by its number of tries.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace simtest {
namespace {

using sim::WarningCode;

// linkmux_p: 2-bit instruction, router words of 24 bits, its port at
// address 3 enabled by DATA 0x48, ready in DATA bit 5, status in bits 0, 1.
constexpr std::uint32_t kRouterWordInstruction = 2;
constexpr std::uint32_t kPort = 3;
constexpr std::uint32_t kStatus = 0x3;
constexpr std::uint32_t kEnable = 0x48;
constexpr std::uint32_t kReady = 0x20;

sim::ScanServiceOptions Beside(bool compare = true) {
  sim::ScanServiceOptions options;
  options.shadow = true;
  options.compare = compare;
  return options;
}

sim::BoardSpec PortBoard(std::uint32_t readyLatency, bool neverReady = false) {
  BoardBuilder b;
  const std::size_t r0 = b.primary("r0", "linkmux_p");
  const std::size_t m0 = b.tap("m0");
  b.subpath("a3", r0, "both", kPort, {m0}, readyLatency, neverReady);
  return b.spec;
}

// One scan of scan mode 2 whose capture the board gave; what the buffer
// holds afterwards.
std::uint32_t ScanWithCapture(Host &host, std::uint32_t kind, std::uint32_t bits, std::uint32_t out,
                              std::uint32_t real) {
  std::uint32_t words[2] = {out, 0};
  std::uint32_t capture[2] = {real, 0};
  host.exchange(kNow, kind, kPauseDr, bits, words, capture);
  return capture[0];
}

// The port enabled, then polled with the enable word: the board's port
// reads ready from try `boardReadyAt` (0: never) over `tries` tries.
void PollThePort(Host &host, int tries, int boardReadyAt) {
  host.target(0);
  host.write(kNow, kIr, kPauseIr, 2, kRouterWordInstruction);
  host.move(2, kPauseDr);
  const std::uint32_t enable = ShortWord(true, 0, kPort, kEnable);
  host.write(kNow, kDr, kPauseDr, 24, enable);
  for (int tryNumber = 1; tryNumber <= tries; ++tryNumber) {
    const bool ready = boardReadyAt > 0 && tryNumber >= boardReadyAt;
    ScanWithCapture(host, kDr, 24, enable,
                    ShortWord(false, 0, kPort, kStatus | kEnable | (ready ? kReady : 0)));
  }
  host.finish();
}

std::vector<std::string> Messages(const Host &host) {
  std::vector<std::string> messages;
  for (const sim::TraceEvent &event : host.sink.of(sim::EventKind::Warning))
    messages.push_back(event.message);
  return messages;
}

struct PollCase {
  const char *name;
  std::uint32_t fileLatency;
  bool fileNeverReady;
  int tries;
  int boardReadyAt; // 0: the board's port never reads ready
  const char *hint; // empty: no warning
};

void PrintTo(const PollCase &c, std::ostream *out) { *out << c.name; }

class ShadowPollTest : public testing::TestWithParam<PollCase> {};

TEST_P(ShadowPollTest, IsJudgedByItsOutcome) {
  const PollCase &c = GetParam();
  Host host(PortBoard(c.fileLatency, c.fileNeverReady), Beside());
  PollThePort(host, c.tries, c.boardReadyAt);
  const std::vector<std::string> messages = Messages(host);
  if (std::string(c.hint).empty()) {
    EXPECT_EQ(messages, std::vector<std::string>{});
    return;
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(host.sink.warnings(), std::vector<WarningCode>{WarningCode::BoardDiffers});
  EXPECT_NE(messages[0].find("the board differs from its file: TAP 'r0', router word (port "
                             "control a3)"),
            std::string::npos)
      << messages[0];
  EXPECT_NE(messages[0].find(c.hint), std::string::npos) << messages[0];
}

INSTANTIATE_TEST_SUITE_P(
    Polls, ShadowPollTest,
    testing::Values(PollCase{"BoardReadiesAfterMoreTries", 1, false, 6, 6, ""},
                    PollCase{"BoardReadiesAtTheFirstTry", 5, false, 1, 1, ""},
                    PollCase{"BoardNeverReadies", 1, false, 8, 0,
                             "the board's port is not ready where the file's is"},
                    PollCase{"FileNeverReadies", 0, true, 3, 2,
                             "the board's port reads ready where the file's does not yet"}),
    [](const testing::TestParamInfo<PollCase> &info) { return std::string(info.param.name); });

TEST(ShadowTest, ADifferentIdcodeIsNamedWithWhatTheFileWouldSay) {
  BoardBuilder b;
  b.primary("cpu", "", 0x4BA00477u);
  Host host(b.spec, Beside());
  host.target(0);
  // The board's capture stays in the buffer; the model's goes only into
  // the comparison.
  EXPECT_EQ(ScanWithCapture(host, kDr, 32, 0, 0x5BA00477u), 0x5BA00477u);
  EXPECT_EQ(Messages(host), std::vector<std::string>{}) << "judged at the next call";
  host.finish();
  EXPECT_EQ(Messages(host),
            std::vector<std::string>{
                "the board differs from its file: TAP 'cpu', idcode: the board captured "
                "0x5BA00477, the file's model 0x4BA00477 (bits 0x10000000 differ); the file "
                "would say idcode = 0x5BA00477"});
  const std::vector<sim::TraceEvent> scans = host.sink.of(sim::EventKind::Scan);
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].capture, std::vector<std::uint32_t>{0x5BA00477u}) << "the board's capture";
}

TEST(ShadowTest, WithoutComparingTheModelStillFollowsTheBoardsPolls) {
  // The board's port readies at the first try, the file's after five: the
  // model catches up silently, so the select that follows finds it ready.
  Host host(PortBoard(5), Beside(false));
  PollThePort(host, 1, 1);
  host.write(kNow, kDr, kPauseDr, 24, ShortWord(true, 0, kPort, kEnable | 0x100));
  host.move(2, kPauseDr);
  EXPECT_EQ(host.sink.warnings(), std::vector<WarningCode>{});
  EXPECT_EQ(host.linkedNames(), std::vector<std::string>{"a3"});
}

TEST(ShadowTest, ThePodDeclinesWhenTheProbeHasNone) {
  sim::BoardSpec spec = PortBoard(0);
  spec.podConnectAnswer = 0;
  sim::ScanServiceOptions options = Beside();
  options.podDeclines = true;
  Host host(spec, options);
  EXPECT_EQ(host.podConnect({100}), RCX_E_POD_NOT_DONE);
  EXPECT_EQ(host.linkedNames(), std::vector<std::string>{});
}

} // namespace
} // namespace simtest
