// The OpenOCD scan service driven call by call: every move the component
// can ask for, from every state a scan can leave the TAPs in, must be one
// OpenOCD takes (pathmove answers an error otherwise), and the scans after
// it must capture what the simulator beside it captures.
#include "openocd_support.hpp"

#include "tool/openocd_service.hpp"

#include "board/board_file.hpp"
#include "sim/scan_service.hpp"
#include "sim/simulator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace exporttest {
namespace {

constexpr std::uint32_t kInstruction = 1;
constexpr std::uint32_t kData = 2;
constexpr std::uint32_t kEndIdle = 2;
constexpr std::uint32_t kEndPauseDr = 5;
constexpr std::uint32_t kEndPauseIr = 6;
// linkmux_r's router-word instruction, and a router word that reads the
// sys3 port's control register.
constexpr std::uint32_t kRouterWordInstruction = 0x02;
constexpr std::uint32_t kReadSys3 = 0x13000000;

// The board-differs warnings; the moves below may also make the model warn
// of an instruction it latched from Capture-IR, on the board as in the file.
class Warnings final : public sim::TraceSink {
public:
  void onEvent(const sim::TraceEvent &event) override {
    if (event.kind == sim::EventKind::Warning && event.warning == sim::WarningCode::BoardDiffers)
      messages.push_back(event.message);
  }
  std::vector<std::string> messages;
};

struct Service {
  explicit Service(const board::BoardFile &board, const std::string &address)
      : simulator(board.hardware), model(simulator, ModelOptions()),
        client(*tool::ParseOpenocdAddress(address), std::chrono::milliseconds(3000)),
        service(client, board.hardware, model) {
    model.setSink(&warnings);
    service.setTarget(0);
    service.beginStep();
  }
  static sim::ScanServiceOptions ModelOptions() {
    sim::ScanServiceOptions options;
    options.shadow = true;
    options.podDeclines = true;
    return options;
  }
  std::int32_t scan(std::uint32_t kind, std::uint32_t end, std::uint32_t bits, std::uint32_t value,
                    std::uint32_t *capture) {
    ScanRequest request{{2, kind, 1, end, 2, 4, 0, 4, 1, 0}};
    ScanData data{1, bits, 0, {}, &value, capture};
    return service.table()->ScanInOut(service.context(), &request, &data);
  }
  std::int32_t move(std::uint32_t end) {
    ScanRequest request{{0, 0, 2, end, 0, 0, 0, 0, 0, 0}};
    return service.table()->MoveState(service.context(), &request, nullptr, 1);
  }
  std::int32_t idle(std::uint32_t clocks) {
    return service.table()->IdleDelay(service.context(), clocks);
  }

  sim::Simulator simulator;
  sim::ScanService model;
  Warnings warnings;
  tool::TclClient client;
  tool::OpenocdScanService service;
};

TEST(OpenocdServiceTest, EveryMoveFromEveryStateAScanLeaves) {
  if (!HaveProgram("openocd")) GTEST_SKIP() << "openocd is not installed";
  TempFolder folder;
  const std::string path = hosttest::ExampleBoard("linkmux_r.toml");
  const board::BoardFile board = board::LoadBoardFile(path);
  OpenocdBench bench(path, path, folder);
  ASSERT_TRUE(bench.listening()) << bench.log();
  Service host(board, bench.address());

  const std::uint32_t ends[] = {kEndIdle, kEndPauseDr, kEndPauseIr};
  for (std::uint32_t scanKind : {kInstruction, kData})
    for (std::uint32_t scanEnd : ends)
      for (std::uint32_t moveEnd : ends) {
        SCOPED_TRACE("scan of kind " + std::to_string(scanKind) + " ending in " +
                     std::to_string(scanEnd) + ", then a move to " + std::to_string(moveEnd));
        std::uint32_t capture[1] = {};
        if (scanKind == kInstruction)
          ASSERT_EQ(host.scan(kInstruction, scanEnd, 6, kRouterWordInstruction, capture), 0);
        else
          ASSERT_EQ(host.scan(kData, scanEnd, 32, kReadSys3, capture), 0);
        ASSERT_EQ(host.move(moveEnd), 0) << host.service.failure();
        ASSERT_EQ(host.idle(17), 0) << host.service.failure();
        // The router word read next captures what the model does.
        ASSERT_EQ(host.scan(kInstruction, kEndIdle, 6, kRouterWordInstruction, capture), 0);
        ASSERT_EQ(host.scan(kData, kEndIdle, 32, kReadSys3, capture), 0);
        ASSERT_EQ(host.scan(kData, kEndIdle, 32, kReadSys3, capture), 0);
        host.service.flush();
        EXPECT_EQ(host.service.failure(), "");
        EXPECT_EQ(capture[0], 0x13000003u);
        EXPECT_EQ(host.warnings.messages, std::vector<std::string>{});
      }
}

} // namespace
} // namespace exporttest
