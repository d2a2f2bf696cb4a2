// The simulator's port rules against the component's: every modelled
// family, every subpath type and the addresses 0 to 33, connected and
// disconnected one subpath at a time by a real run of the built tool and
// library. The simulator's answer is what check and explain say; the
// component answers -496 exactly where the simulator finds a refusal.
#include "host_process.hpp"

#include "sim/families.hpp"

#include <pyrtessel/pyrtessel.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace hosttest {
namespace {

constexpr std::uint32_t kAddressesSwept = 34; // 0 to 33: past every rule's last address

struct SweptSubpath {
  std::string name;
  std::string type;
  std::uint32_t address;
};

std::vector<SweptSubpath> SweptSubpaths() {
  std::vector<SweptSubpath> subpaths;
  for (std::string_view type : sim::SubpathTypeKeywords())
    for (std::uint32_t address = 0; address < kAddressesSwept; ++address)
      subpaths.push_back({std::string(type) + std::to_string(address), std::string(type), address});
  return subpaths;
}

// One router of the family with a subpath, no members, for every type and
// address.
std::string SweepBoard(std::string_view family, const std::vector<SweptSubpath> &subpaths) {
  std::string text = "[board]\nname = \"sweep\"\n\n[settings]\n"
                     "\"ORBEX.ECOM_DRVR\" = \"C:\\\\drivers\\\\ecom.dll\"\n"
                     "\"ORBEX.ECOM_PORT\" = 1\n\n"
                     "[[device]]\nname = \"r0\"\nfamily = \"" +
                     std::string(family) + "\"\n\n";
  for (const SweptSubpath &subpath : subpaths)
    text += "[[subpath]]\nname = \"" + subpath.name +
            "\"\nrouter = \"r0\"\ndevices = []\n\"SUBPATH.TYPE\" = \"" + subpath.type +
            "\"\n\"SUBPATH.ADDRESS\" = " + std::to_string(subpath.address) + "\n\n";
  return text + "[[path]]\nname = \"none\"\nvalue = 0\n";
}

// open r0, then a connect and a disconnect of each subpath.
std::vector<std::string> SweepSteps(const std::vector<SweptSubpath> &subpaths) {
  std::vector<std::string> arguments{"--step", "open r0"};
  for (const SweptSubpath &subpath : subpaths)
    for (const char *op : {"connect", "disconnect"})
      arguments.insert(arguments.end(),
                       {"--step", std::string(op) + " r0 " + subpath.name + " path=none"});
  return arguments;
}

class PortRuleSweep : public testing::TestWithParam<std::string> {};

TEST_P(PortRuleSweep, TheComponentAnswersMinus496ExactlyWhereTheSimulatorRefuses) {
  const std::string &family = GetParam();
  const std::vector<SweptSubpath> subpaths = SweptSubpaths();
  TempBoard board("sweep.toml", SweepBoard(family, subpaths));
  const HostRun run = RunJsonl(board.path(), SweepSteps(subpaths));
  ASSERT_TRUE(run.err.empty()) << run.err;

  std::vector<nlohmann::json> routes;
  for (const nlohmann::json &result : OfType(ParseJsonl(run.out), "result"))
    if (result["op"] == "connect" || result["op"] == "disconnect") routes.push_back(result);
  ASSERT_EQ(routes.size(), 2 * subpaths.size());

  for (std::size_t i = 0; i < routes.size(); ++i) {
    const SweptSubpath &subpath = subpaths[i / 2];
    const auto refusal = sim::PortRuleRefusal(family, subpath.type, subpath.address);
    const std::int32_t status = routes[i]["status"];
    EXPECT_EQ(status == RCX_E_SUBPATH_TYPE, refusal.has_value())
        << routes[i]["op"] << " of a " << subpath.type << " subpath at address " << subpath.address
        << ": status " << status << ", the simulator says " << refusal.value_or("it links");
  }
}

std::vector<std::string> FamilyKeywords() {
  std::vector<std::string> families;
  for (std::string_view family : sim::RouterFamilyKeywords())
    families.emplace_back(family);
  return families;
}

INSTANTIATE_TEST_SUITE_P(Families, PortRuleSweep, testing::ValuesIn(FamilyKeywords()),
                         [](const testing::TestParamInfo<std::string> &info) {
                           return info.param;
                         });

} // namespace
} // namespace hosttest
