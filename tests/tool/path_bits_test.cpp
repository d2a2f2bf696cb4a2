// A board that says paths = "one-bit-per-subpath" and declares no [[path]]:
// the tour and check derive every step's path value from the subpaths
// linked, and the simulator takes those values without a warning.
#include "host_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hosttest {
namespace {

using nlohmann::json;

// Three subpaths, in file order a0 (bit 0), a1 (bit 1), b0 (bit 2): r0
// links r1 through a0 and core1 through a1; r1 links core2 through b0.
constexpr const char *kBitBoard = R"(
[board]
name = "bits"
paths = "one-bit-per-subpath"

[settings]
"ORBEX.ECOM_DRVR" = "C:\\drivers\\ecom.dll"
"ORBEX.ECOM_PORT" = 1

[[device]]
name = "r0"
family = "linkmux_p"

[[device]]
name = "r1"
family = "linkmux_p"

[[device]]
name = "core1"
family = "cortex"

[[device]]
name = "core2"
family = "cortex"

[[subpath]]
name = "a0"
router = "r0"
devices = ["r1"]
"SUBPATH.ADDRESS" = 0

[[subpath]]
name = "a1"
router = "r0"
devices = ["core1"]
"SUBPATH.ADDRESS" = 1

[[subpath]]
name = "b0"
router = "r1"
devices = ["core2"]
"SUBPATH.ADDRESS" = 0
)";

// One connect or disconnect as the run announces it: pathValue is what the tool derived for the
// state after the step, with one bit set for each subpath then linked.
struct LinkStep {
  std::string op;
  std::vector<std::string> subpaths;
  std::uint64_t pathValue;
};

// Steps without a path_value, such as opening a router, are passed over, so the result lines up
// with the connects and disconnects alone, in the order they ran.
std::vector<LinkStep> LinkSteps(const std::vector<json> &lines) {
  std::vector<LinkStep> steps;
  for (const json &step : OfType(lines, "step"))
    if (step.contains("path_value"))
      steps.push_back({step.at("op"), step.at("subpaths"), step.at("path_value")});
  return steps;
}

TEST(PathBits, TheTourDerivesEveryPathAndRaisesNoWarning) {
  TempBoard board("bits.toml", kBitBoard);
  const HostRun run = RunJsonl(board.path());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<json> lines = ParseJsonl(run.out);
  EXPECT_TRUE(OfType(lines, "warning").empty()) << run.out;
  // Bits follow file order, a0 = 0x1, a1 = 0x2, b0 = 0x4. b0 hangs behind r1, which is reached
  // through a0, so connecting b0 gives 0x1 | 0x4 = 0x5, and disconnecting it falls back to 0x1.
  const std::vector<LinkStep> want = {
      {"connect", {"a0"}, 0x1},    {"connect", {"b0"}, 0x5}, {"disconnect", {"b0"}, 0x1},
      {"disconnect", {"a0"}, 0x0}, {"connect", {"a1"}, 0x2}, {"disconnect", {"a1"}, 0x0},
  };
  const std::vector<LinkStep> steps = LinkSteps(lines);
  // Stops here on a different count, since the loop below indexes steps by want's positions.
  ASSERT_EQ(steps.size(), want.size()) << run.out;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].op, want[i].op);
    EXPECT_EQ(steps[i].subpaths, want[i].subpaths);
    EXPECT_EQ(steps[i].pathValue, want[i].pathValue);
  }
  // The same values must also appear in the select_path lines, one for each link step, disconnects
  // included.
  const std::vector<json> selections = OfType(lines, "select_path");
  ASSERT_EQ(selections.size(), want.size()) << run.out;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(selections[i].at("path_value").get<std::uint64_t>(), want[i].pathValue);
}

TEST(PathBits, CheckTakesEverySubpathWithoutAProblem) {
  TempBoard board("bits.toml", kBitBoard);
  const HostRun check = RunHost({"check", board.path(), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  // The devices are two routers and two cores; the board has no script, hence 0 script steps.
  EXPECT_CONTAINS(check.out, "4 devices, 3 subpaths, one path bit per subpath, 0 script steps");
  EXPECT_CONTAINS(check.out, "no problems\n");
}

TEST(PathBits, AValueThatIsNotTheLinkedSubpathsBitsIsAWarning) {
  TempBoard board("bits.toml", kBitBoard);
  // path=1 is bit 0, which is a0, while the step links a1, whose bit gives 2. The value given by
  // hand is kept and the mismatch reported, and the warning alone makes the exit code 1.
  const HostRun run = RunHost({"run", board.path(), "--lib", PYRTESSEL_LIBRARY, "--step", "open r0",
                               "--step", "connect r0 a1 path=1"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_CONTAINS(run.out, "path value 1 stands for a0, but the routers have linked a1");
}

} // namespace
} // namespace hosttest
