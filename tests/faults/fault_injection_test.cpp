// Every database call, scan-service call and allocation of each scenario
// failed in turn: handle creation and deletion on a rich board, a second
// handle over the same probe, registry growth, the route operations of
// every driven family (ready polls and their time-outs included), the pod
// offer of linkmux_r in both answers, and the adaptive-clock accounting.
#include "fault_runner.hpp"

#include "handle/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using faults::Scenario;
using faults::Step;
using faults::World;
using kit::Props;

// Read-backs: port status bits 1 and 0, ready bits 5 and 2, ready bit 19
// of linkmux_t, the force bit 3 clear. Every connect succeeds, every wait
// ends at its first try.
constexpr std::uint32_t kPortsReady = 0x80027;
// Status bits only: the connect waits for ready bits that never come.
constexpr std::uint32_t kPortsNeverReady = 0x3;
// Ready, with the force bit stuck at 1: the linkmux_r disable wait never ends.
constexpr std::uint32_t kForceStuck = 0x8002F;

// --- boards ----------------------------------------------------------------------

// Every router and probe key set, an ECOM probe through the USB-serial
// driver "pyrprou.out" with its serial (which also runs the access-port
// test), a pod driver beside it.
Props RichSettings() {
  return {{"ROUTER.DOT7_SUPPORT", true},
          {"ROUTER.CONTROL_SCAN", true},
          {"ROUTER.SUBPATH_DEFAULT", true},
          {"ROUTER.SUBPATH_CUSTOM", false},
          {"ROUTER.RGST_SUPPORT", true},
          {"ROUTER.RGST_SYS_OPN", 0x11},
          {"ROUTER.RGST_SYS_CLS", 0x22},
          {"ROUTER.RGST_PIN_OPN", 0x33},
          {"ROUTER.RGST_PIN_CLS", 0x44},
          {"ROUTER.IDLE_DELAY", 25},
          {"ROUTER.SKIP_POLLING", false},
          {"ROUTER.PRIVATE_INST", true},
          {"ROUTER.ADAPTIVE_TCLK", true},
          {"DOT7.DTS_PROGRAM", "ts_tclkr"},
          {"ORBEX.TCLK_PROGRAM", "reference"},
          {"ORBEX.TDOEDGE", "fall"},
          {"ORBEX.OKSTALL", false},
          {"ORBEX.ECOM_DRVR", "D:\\drivers\\pyrprou.out"},
          {"ORBEX.ECOM_PORT", "7"},
          {"ORBEX.ECOM_SERIAL", "PX40-A1B2000000FF"},
          {"ORBEX.ECOM_PORT_LEGACY", "3"},
          {"TRAM.POD_DRVR", "C:\\pods\\jiopyrlite.dll"},
          {"TRAM.POD_PORT", "192.168.0.7"},
          {"TRAM.POD_SERIAL", "POD-0042"},
          {"TRAM.POD_SUPPLY", "yes"},
          {"TRAM.POD_VOLTAGE_SELECTION", "high"},
          {"TRAM.POD_VOLTAGE", "3.3"},
          {"ORBEX.UART_BAUD_RATE_THRESHOLD", "300"},
          {"ORBEX.DUAL_UART_FOR_RADAR", "no"}};
}

Props DeviceKeys(std::uint32_t address, bool adaptive) {
  return {{"DEVICE.PARENT", "board"}, {"DEVICE.PARTNER", "none"},   {"DEVICE.DRBITS", 32},
          {"DEVICE.IRBITS", 4},       {"DEVICE.SUBPATHS", 0},       {"DEVICE.ADDRESS", address},
          {"DEVICE.IDENTIFY", 1},     {"DEVICE.ADAPTIVE", adaptive}};
}

Props SubpathKeys(const char *type, std::uint32_t address) {
  Props keys{{"SUBPATH.PARENT", "r0"},      {"SUBPATH.DEVICES", 1},    {"SUBPATH.ADDRESS", address},
             {"SUBPATH.DEFAULT", true},     {"SUBPATH.CUSTOM", false}, {"SUBPATH.FORCE", false},
             {"SUBPATH.CANCELRESET", true}, {"SUBPATH.PSEUDO", false}};
  if (type != nullptr) keys.emplace_back("SUBPATH.TYPE", type);
  return keys;
}

// The settings less the given keys.
Props Without(Props settings, const std::vector<std::string> &keys) {
  std::erase_if(settings, [&](const auto &setting) {
    return std::find(keys.begin(), keys.end(), setting.first) != keys.end();
  });
  return settings;
}

// An access port first, a linkmux_r router with a linkmux_t router behind
// one of its subpaths, cores of several families, and subpaths of every
// kind of setting (one without SUBPATH.TYPE).
void BuildRichBoard(kit::Board &board, Props settings = RichSettings()) {
  board.settings(std::move(settings));
  board.family("accport_pc");
  board.family("linkmux_r");
  board.family("linkmux_t");
  board.family("core", {{"FAMILY.ADAPTIVE", 1}});
  board.family("dsp");
  board.device("dap", "accport_pc", DeviceKeys(0, false));
  const std::uint32_t r0 = board.device("r0", "linkmux_r", DeviceKeys(1, false));
  const std::uint32_t t0 = board.device("t0", "linkmux_t", DeviceKeys(2, false));
  const std::uint32_t cpu0 = board.device("cpu0", "core", DeviceKeys(3, true));
  const std::uint32_t cpu1 = board.device("cpu1", "core", DeviceKeys(4, false));
  const std::uint32_t dsp0 = board.device("dsp0", "dsp", DeviceKeys(5, false));
  board.subpath("dbg", r0, {cpu0}, SubpathKeys("debug", 2));
  board.subpath("sys", r0, {t0}, SubpathKeys("both", 1));
  board.subpath("trc", r0, {}, SubpathKeys("legacy", 5));
  board.subpath("tdbg", t0, {cpu1}, SubpathKeys("debug", 3));
  board.subpath("aux", t0, {dsp0}, SubpathKeys(nullptr, 4));
}

bool Is24Bit(const std::string &family) {
  return family == "linkmux_p" || family == "warden" || family == "linkmux_q";
}

// A router of `family` first on the chain, with three subpaths: a debug
// subpath holding an adaptive core (the one the 32-bit routers wait for),
// a "both" subpath with a plain core, and an empty legacy one. Probe "abc"
// at port 1.
faults::Host &AddRouterHost(World &w, const std::string &family, Props settings = {}) {
  faults::Host &host = w.addHost();
  kit::Board &board = host.kit.board;
  Props all{{"ORBEX.ECOM_DRVR", "abc"},    {"ORBEX.ECOM_PORT", "1"},
            {"ROUTER.DOT7_SUPPORT", true}, {"ROUTER.RGST_SUPPORT", true},
            {"ROUTER.RGST_SYS_OPN", 0x12}, {"ROUTER.RGST_PIN_OPN", 0x34},
            {"ROUTER.IDLE_DELAY", 9}};
  for (auto &setting : settings)
    all.push_back(std::move(setting));
  board.settings(std::move(all));
  board.family("core", {{"FAMILY.ADAPTIVE", 0}});
  const std::uint32_t router = board.device("rtr", family);
  const std::uint32_t cpu0 = board.device("cpu0", "core", {{"DEVICE.ADAPTIVE", 1}});
  const std::uint32_t cpu1 = board.device("cpu1", "core");
  const bool narrow = Is24Bit(family);
  host.router = 0;
  host.subpaths = {
      board.subpath("dbg", router, {cpu0},
                    {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", narrow ? 3 : 2}}),
      board.subpath("sys", router, {cpu1},
                    {{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", narrow ? 5 : 1}}),
      board.subpath("trc", router, {}, {{"SUBPATH.TYPE", "legacy"}, {"SUBPATH.ADDRESS", 12}}),
  };
  host.kit.scan.defaultCapture(kPortsReady);
  return host;
}

// --- steps -----------------------------------------------------------------------

Step Create(std::size_t host, std::uint32_t instance = 1) {
  return {"create handle " + std::to_string(host), true,
          [=](World &w) { return w.create(host, instance); }};
}
Step Delete(std::size_t handle) {
  return {"delete handle " + std::to_string(handle), false,
          [=](World &w) { return w.remove(handle); }};
}
Step Open(std::size_t handle = 0, std::size_t host = 0) {
  return {"open", false, [=](World &w) { return w.open(handle, host); }};
}
Step Close(std::size_t handle = 0, std::size_t host = 0) {
  return {"close", false, [=](World &w) { return w.close(handle, host); }};
}
Step Connect(std::size_t count, std::size_t handle = 0, std::size_t host = 0) {
  return {"connect " + std::to_string(count), false,
          [=](World &w) { return w.connect(handle, host, count); }};
}
Step Disconnect(std::size_t count, std::size_t handle = 0, std::size_t host = 0) {
  return {"disconnect " + std::to_string(count), false,
          [=](World &w) { return w.disconnect(handle, host, count); }};
}

// Creates the handles the body starts from.
void CreateHandles(World &w, std::size_t count) {
  for (std::size_t host = 0; host < count; ++host)
    EXPECT_EQ(w.create(host), RCX_OK) << "setting up host " << host;
}

// The plain sequence of the 24-bit routers (no status test, no wait);
// the other families ignore the mode.
constexpr std::uint32_t kPlainMode = 1;

Step PlainConnect(std::size_t count) {
  return {"plain connect " + std::to_string(count), false,
          [=](World &w) { return w.connect(0, 0, count, kPlainMode); }};
}
Step PlainDisconnect(std::size_t count) {
  return {"plain disconnect " + std::to_string(count), false,
          [=](World &w) { return w.disconnect(0, 0, count, kPlainMode); }};
}

std::vector<Step> RouteTour() {
  return {Open(),        Connect(1),      Disconnect(1),      Connect(3),
          Disconnect(3), PlainConnect(3), PlainDisconnect(3), Close()};
}

// --- scenarios -------------------------------------------------------------------

Scenario RichCreation() {
  return {"rich board: create and delete",
          [](World &w) { BuildRichBoard(w.addHost().kit.board); },
          {Create(0), Delete(0)},
          RCX_OK,
          {}};
}

// The pod probe selected (no ECOM driver): its serial replaces its port,
// and its driver "jiopyrlite.dll" runs the access-port test.
Scenario PodProbeCreation() {
  return {"rich board over a pod probe: create and delete",
          [](World &w) {
            BuildRichBoard(
                w.addHost().kit.board,
                Without(RichSettings(), {"ORBEX.ECOM_DRVR", "ORBEX.ECOM_PORT", "ORBEX.ECOM_SERIAL",
                                         "ORBEX.ECOM_PORT_LEGACY"}));
          },
          {Create(0), Delete(0)},
          RCX_OK,
          {}};
}

// "pyrprou.out" without serial and without port: the legacy port is used.
Scenario LegacyPortCreation() {
  return {"rich board, pyrprou.out on its legacy port: create and delete",
          [](World &w) {
            BuildRichBoard(w.addHost().kit.board,
                           Without(RichSettings(), {"ORBEX.ECOM_PORT", "ORBEX.ECOM_SERIAL"}));
          },
          {Create(0), Delete(0)},
          RCX_OK,
          {}};
}

Scenario SecondHandle() {
  return {"rich board: a second handle over the same probe",
          [](World &w) {
            BuildRichBoard(w.addHost().kit.board);
            BuildRichBoard(w.addHost().kit.board);
            CreateHandles(w, 1);
          },
          {Create(1, 2), Delete(1)},
          RCX_OK,
          {}};
}

constexpr std::size_t kProbes = 9; // the registry grows at its 1st, 5th and 9th entry

// A small board of its own for each probe: "abc" at port `port`, a router
// and one subpath.
void AddProbeHost(World &w, std::uint32_t port) {
  kit::Board &board = w.addHost().kit.board;
  board.settings({{"ORBEX.ECOM_DRVR", "abc"}, {"ORBEX.ECOM_PORT", std::to_string(port)}});
  const std::uint32_t router = board.device("rtr", "linkmux_r");
  board.subpath("dbg", router, {}, {{"SUBPATH.TYPE", "debug"}});
}

Scenario RegistryGrowth() {
  std::vector<Step> steps;
  for (std::size_t host = 0; host < kProbes; ++host)
    steps.push_back(Create(host));
  for (std::size_t handle : {4u, 0u, 8u})
    steps.push_back(Delete(handle));
  return {"registry growth: " + std::to_string(kProbes) + " probes",
          [](World &w) {
            for (std::size_t port = 1; port <= kProbes; ++port)
              AddProbeHost(w, static_cast<std::uint32_t>(port));
          },
          steps, RCX_OK,
          [](World &) {
            return pyrtessel::RegistryEntryCount() == kProbes - 3
                       ? std::string()
                       : "the registry does not hold one entry per live probe";
          }};
}

const char *const kDrivenFamilies[] = {"linkmux_p",      "warden",    "linkmux_q",
                                       "linkmux_r",      "linkmux_s", "linkmux_r_lite",
                                       "linkmux_s_lite", "linkmux_t"};
const char *const kPollingFamilies[] = {"linkmux_p", "warden",    "linkmux_q",
                                        "linkmux_r", "linkmux_s", "linkmux_t"};

// At least one scan of scan mode 2 with a capture: the waits are reached.
std::string ReachesReadBacks(World &w) {
  for (const kit::ScanCall &call : w.hosts[0].kit.scan.log())
    if (call.op == kit::ScanOp::ScanInOut && call.request.words[0] == 2) return {};
  return "no read-back was made";
}

// `readsBack`: the family's connect reads the port registers back.
Scenario FamilyTour(const std::string &family, bool readsBack) {
  return {family + ": open, connect and disconnect 1 and 3 (full and plain), close",
          [family](World &w) {
            AddRouterHost(w, family);
            CreateHandles(w, 1);
          },
          RouteTour(), RCX_OK, readsBack ? ReachesReadBacks : nullptr};
}

Scenario ConnectTimeOut(const std::string &family) {
  return {family + ": ready poll times out",
          [family](World &w) {
            AddRouterHost(w, family).kit.scan.defaultCapture(kPortsNeverReady);
            CreateHandles(w, 1);
          },
          {Open(), Connect(1)},
          RCX_E_POLL_TIMEOUT,
          {}};
}

Scenario DisconnectTimeOut(const std::string &family) {
  return {family + ": disable poll times out",
          [family](World &w) {
            AddRouterHost(w, family).kit.scan.defaultCapture(kForceStuck);
            CreateHandles(w, 1);
          },
          {Open(), Connect(1), Disconnect(1)},
          RCX_E_POLL_TIMEOUT,
          {}};
}

Scenario PodOffer(std::int32_t answer) {
  return {"linkmux_r: pod offer answered " + std::to_string(answer),
          [answer](World &w) {
            AddRouterHost(w, "linkmux_r", {{"TRAM.POD_DRVR", "C:\\pods\\jiopyrlite.dll"}})
                .kit.scan.podResults(answer, answer);
            CreateHandles(w, 1);
          },
          RouteTour(), RCX_OK,
          [](World &w) {
            return w.hosts[0].kit.scan.calls(kit::ScanOp::PodConnect) == 3
                       ? std::string()
                       : "the pod driver was not offered every connect";
          }};
}

// Two handles over one probe, each with a router whose debug subpath holds
// an adaptive core: the first connect switches adaptive clocking on, the
// last disconnect off.
Scenario AdaptiveAccounting() {
  return {"adaptive-clock accounting: two handles, linkmux_r and linkmux_t",
          [](World &w) {
            AddRouterHost(w, "linkmux_r");
            AddRouterHost(w, "linkmux_t");
            CreateHandles(w, 2);
          },
          {Open(0, 0), Connect(1, 0, 0), Open(1, 1), Connect(1, 1, 1), Disconnect(1, 0, 0),
           Disconnect(1, 1, 1), Close(0, 0), Close(1, 1)},
          RCX_OK,
          [](World &w) {
            return w.adaptiveLog.switches() == std::vector<std::uint8_t>{1, 0}
                       ? std::string()
                       : "adaptive clocking was not switched on once and off once";
          }};
}

std::vector<Scenario> AllScenarios() {
  std::vector<Scenario> all{RichCreation(), PodProbeCreation(), LegacyPortCreation(),
                            SecondHandle(), RegistryGrowth()};
  for (const char *family : kDrivenFamilies)
    all.push_back(FamilyTour(family, std::string(family).find("lite") == std::string::npos));
  all.push_back(FamilyTour("relay_fd", false)); // a pass-through family
  for (const char *family : kPollingFamilies)
    all.push_back(ConnectTimeOut(family));
  all.push_back(DisconnectTimeOut("linkmux_r"));
  all.push_back(DisconnectTimeOut("linkmux_s"));
  all.push_back(PodOffer(RCX_E_POD_NOT_DONE));
  all.push_back(PodOffer(RCX_OK));
  all.push_back(AdaptiveAccounting());
  return all;
}

class FaultInjection : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultInjection, EveryFailureGivesItsStatusAndLeavesNothingBehind) {
  const Scenario scenario = AllScenarios().at(GetParam());
  const faults::Figures f = faults::RunScenario(scenario);
  std::printf("faults: %s: clean %d database calls (%d error bytes), %d scan calls, %d "
              "allocations; %d faulted runs (%d under the exception table), %d mismatches\n",
              scenario.name.c_str(), f.databaseCalls, f.errorBytes, f.scanCalls, f.allocations,
              f.faultedRuns, f.exceptionRuns, f.mismatchCount);
  for (const std::string &mismatch : f.mismatches)
    ADD_FAILURE() << scenario.name << ": " << mismatch;
  EXPECT_EQ(f.mismatchCount, 0);
}

std::string ScenarioName(const ::testing::TestParamInfo<std::size_t> &info) {
  const std::string scenario = AllScenarios().at(info.param).name;
  std::string name;
  for (char c : scenario)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return std::to_string(info.param) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultInjection,
                         ::testing::Range<std::size_t>(0, AllScenarios().size()), ScenarioName);

} // namespace
