// `serve` keeps pace with OpenOCD on long idle delays. OpenOCD writes an
// idle delay's cycles without waiting for the server and gives up once the
// socket is full (a UNIX socket holds about 80 KB of them), so a server
// slower than OpenOCD loses the client in the middle of the delay. A checked
// scan before and after the delay shows the board stayed in step.
#include "export_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace exporttest {
namespace {

// One linkmux_r router, an instruction register of 6 bits.
const std::string kBoard = hosttest::ExampleBoard("linkmux_r.toml");

// BYPASS, 8 bits through it (they come out one clock late, after the
// bypass bit's captured 0), the idle delay, and the same scan again.
std::string IdleDelaySvf(std::uint64_t clocks) {
  return "! jtag newtap r0 tap -irlen 6 -expected-id 0\n"
         "STATE RESET;\n"
         "STATE IDLE;\n"
         "SIR 6 TDI (3F) TDO (01) MASK (03);\n"
         "SDR 8 TDI (A5) TDO (4A) MASK (FF);\n"
         "RUNTEST IDLE " +
         std::to_string(clocks) +
         " TCK ENDSTATE IDLE;\n"
         "SDR 8 TDI (A5) TDO (4A) MASK (FF);\n";
}

constexpr int kPlays = 3;

struct PaceCase {
  const char *transport;
  bool tcp;
  std::uint64_t clocks;
};

const PaceCase kPaceCases[] = {
    {"unix socket", false, 1000000},
    {"unix socket", false, 10000000},
    {"TCP", true, 1000000},
    {"TCP", true, 10000000},
};

TEST(ServePaceTest, OpenocdPlaysLongIdleDelaysOverBothTransports) {
  if (!HaveProgram("openocd")) GTEST_SKIP() << "openocd is not installed (Debian package: openocd)";
  for (const PaceCase &pace : kPaceCases) {
    SCOPED_TRACE(std::string(pace.transport) + ", RUNTEST " + std::to_string(pace.clocks) + " TCK");
    TempFolder folder;
    const std::string svf = folder.file("idle.svf");
    WriteText(svf, IdleDelaySvf(pace.clocks));
    const std::string socket = folder.file("board.sock");
    const std::vector<std::string> listen = pace.tcp ? std::vector<std::string>{"--port", "0"}
                                                     : std::vector<std::string>{"--unix", socket};
    // A UNIX socket buffers under a millisecond of OpenOCD's writes, and
    // this kind of machine now and then stops a process for longer: then
    // OpenOCD gives up with EAGAIN (errno==11) however fast the server is.
    // That alone earns another try, up to kPlays; a server that cannot keep
    // pace fails most plays and so all of them.
    ShellResult played;
    for (int play = 1; play <= kPlays; ++play) {
      ServeProcess server(kBoard, listen, folder);
      ASSERT_TRUE(server.serving()) << server.output();
      played = pace.tcp ? PlaySvfOnPort(server.port(), svf) : PlaySvf(socket, svf);
      const bool stalled =
          played.exitCode != 0 && played.output.find("errno==11") != std::string::npos;
      if (stalled && play < kPlays) continue;
      EXPECT_EQ(played.exitCode, 0) << played.output;
      EXPECT_CONTAINS(played.output, "with 0 errors");
      // OpenOCD says 'Q' when it shuts down: the server ends by itself.
      EXPECT_EQ(server.waitExit(), 0) << server.output();
      break;
    }
  }
}

} // namespace
} // namespace exporttest
