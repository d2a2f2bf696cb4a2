// Fuzz target: the traffic of the route operations. A board with one router
// of a family the input picks, three subpaths behind it and router options
// the input sets; then a sequence of route operations whose every capture,
// scan-service status and pod answer comes from the input. Polls are
// capped: the scripted clock stops advancing, and past a number of calls
// every scan fails. Every status must be one the component may answer, and
// every call must be of the form the primitives send.
#include "fuzz_support.hpp"
#include "host.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::ByteScript;
using kit::Props;

constexpr const char *kRouterFamilies[] = {
    "linkmux_p",      "linkmux_q", "linkmux_r", "linkmux_r_lite", "linkmux_s",
    "linkmux_s_lite", "linkmux_t", "warden",    "relay_fd",       "accport",
};
// Router options that take a flag, set or not by one bit of the input each.
constexpr const char *kFlagOptions[] = {
    "ROUTER.PRIVATE_INST",  "ROUTER.SKIP_POLLING",    "ORBEX.OKSTALL",
    "ROUTER.ADAPTIVE_TCLK", "ROUTER.SUBPATH_DEFAULT", "ROUTER.SUBPATH_CUSTOM",
    "ROUTER.RGST_SUPPORT",  "ROUTER.CONTROL_SCAN",
};
struct SubpathShape {
  const char *type;
  std::uint32_t address;
};
// Legacy and debug ports below and above address 16.
constexpr SubpathShape kSubpathShapes[] = {
    {"legacy", 1}, {"debug", 2}, {"legacy", 20}, {"debug", 20}, {"both", 3}, {"virtual", 4},
};
constexpr std::size_t kSubpaths = 3;
constexpr std::size_t kMaxOperations = 24;
constexpr std::size_t kClockTicks = 16;
constexpr std::uint32_t kTickStep = 40; // ms per tick: a half-second poll times out in the script
constexpr const char *kPodDriver = "C:\\drivers\\jiopyrlite.dll";

struct Rig {
  kit::Host host;
  std::uint32_t router = 0;
  std::vector<std::uint32_t> subpaths;
};

void Build(ByteScript &in, Rig &rig) {
  kit::Board &board = rig.host.board;
  const std::uint8_t flags = in.byte();
  Props options;
  for (std::size_t bit = 0; bit < std::size(kFlagOptions); ++bit)
    if ((flags >> bit) & 1u) options.emplace_back(kFlagOptions[bit], 1);
  const std::uint8_t more = in.byte();
  if (more & 1u) options.emplace_back("TRAM.POD_DRVR", kPodDriver);
  if (more & 2u) options.emplace_back("ORBEX.TDOEDGE", "fall");
  if (more & 4u) options.emplace_back("ROUTER.IDLE_DELAY", in.byte());
  if (more & 8u) options.emplace_back("ROUTER.RGST_SYS_OPN", in.word());
  if (more & 16u) options.emplace_back("ROUTER.RGST_PIN_OPN", in.word());
  board.settings(kit::ProbeSettings(std::move(options)));
  if (more & 32u) board.family("cortex", {{"FAMILY.ADAPTIVE", 1}});

  const char *family = kRouterFamilies[in.below(std::size(kRouterFamilies))];
  rig.router = board.device("r0", family);
  DeviceEntry &entry = board.entry(rig.router);
  if (more & 64u) entry.clockField = 1;
  if (more & 128u) {
    entry.entryWord = in.word();
    entry.defaultWord = in.word();
    entry.customWord = in.word();
  }
  for (std::size_t i = 0; i < kSubpaths; ++i) {
    const SubpathShape &shape = kSubpathShapes[in.below(std::size(kSubpathShapes))];
    const std::uint8_t subpathFlags = in.byte();
    Props props{{"SUBPATH.TYPE", shape.type}, {"SUBPATH.ADDRESS", shape.address}};
    if (subpathFlags & 1u) props.emplace_back("SUBPATH.DEFAULT", 1);
    if (subpathFlags & 2u) props.emplace_back("SUBPATH.CUSTOM", 1);
    if (subpathFlags & 4u) props.emplace_back("SUBPATH.FORCE", 1);
    if (subpathFlags & 8u) props.emplace_back("SUBPATH.CANCELRESET", 1);
    const std::uint32_t member = board.device("m" + std::to_string(i), "cortex",
                                              {{"DEVICE.ADAPTIVE", (subpathFlags & 16u) ? 1 : 0}});
    rig.subpaths.push_back(
        board.subpath("s" + std::to_string(i), rig.router, {member}, std::move(props)));
  }
}

void Check(std::int32_t status) { fuzz::Require(fuzz::KnownStatus(status), "unknown status"); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  ByteScript in(data, size);
  Rig rig;
  Build(in, rig);
  std::vector<std::uint32_t> ticks;
  for (std::size_t i = 0; i < kClockTicks; ++i)
    ticks.push_back(static_cast<std::uint32_t>(i) * kTickStep);
  kit::ScriptedClock clock(ticks);
  fuzz::ScriptedService service(rig.host.scan, &in);

  CreateHandleParams params = rig.host.params();
  params.scanTable = service.table();
  params.scanContext = service.context();
  RouteControlHandle *handle = nullptr;
  const std::int32_t created = RCX_CreateHandle(&handle, &params);
  Check(created);
  RouteControlInterface *ops = nullptr;
  fuzz::Require(RCX_CreateInterface(&ops) == RCX_OK && ops != nullptr, "no operation table");

  for (std::size_t n = 0; created == RCX_OK && n < kMaxOperations && !in.empty(); ++n) {
    const std::uint8_t what = in.byte();
    const std::uint32_t mode = (what >> 2) & 3u;
    std::vector<std::uint32_t> ids;
    const std::uint8_t chosen = in.byte();
    for (std::size_t i = 0; i < kSubpaths; ++i)
      if ((chosen >> i) & 1u) ids.push_back(rig.subpaths[i]);
    const std::uint64_t path = chosen >> 4;
    const auto count = static_cast<std::uint32_t>(ids.size());
    service.beginOperation();
    switch (what & 3u) {
    case 0:
      Check(ops->OpenRouter(handle, mode, 0));
      break;
    case 1:
      Check(ops->ConnectSubpaths(handle, mode, 0, path, ids.data(), count));
      break;
    case 2:
      Check(ops->DisconnectSubpaths(handle, mode, 0, path, ids.data(), count));
      break;
    default:
      Check(ops->CloseRouter(handle, mode, 0));
      break;
    }
    fuzz::RequireWellFormed(rig.host.scan);
  }
  RCX_DeleteInterface(&ops);
  Check(RCX_DeleteHandle(&handle));
  for (std::uint32_t id = 1; id <= rig.host.board.board().itemCount(); ++id)
    fuzz::Require(*rig.host.board.cell(id) == nullptr, "an item cell still holds a record");
  return 0;
}
