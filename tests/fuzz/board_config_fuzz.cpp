// Fuzz target: the board's configuration. The input becomes the settings
// item and the family, device and subpath items with their properties
// (texts of any byte and length, reported lengths that differ from the
// text, flag and bool bytes outside 0 and 1, keys left out), the device
// entries' family keywords and words, and the subpaths' members. A handle
// is created over it, every route operation runs on every router, and the
// handle is deleted. Every status must be one the component may answer;
// the sanitizers and the leak check do the rest.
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
using kit::Value;

constexpr std::size_t kMaxText = 300; // past the component's 256-character probe texts
constexpr std::size_t kMaxFamilies = 4;
constexpr std::size_t kMaxDevices = 8;
constexpr std::size_t kMaxSubpaths = 8;
constexpr std::size_t kMaxProps = 12;
constexpr std::uint32_t kMaxInstance = 25; // past the 1..23 the component takes
constexpr std::size_t kClockTicks = 8;
constexpr std::uint32_t kTickStep = 100; // ms per tick: a half-second poll ends after a few

const std::vector<std::string> kSettingsKeys = {
    "ROUTER.DOT7_SUPPORT",
    "ROUTER.CONTROL_SCAN",
    "ROUTER.SUBPATH_DEFAULT",
    "ROUTER.SUBPATH_CUSTOM",
    "ROUTER.RGST_SUPPORT",
    "ROUTER.SKIP_POLLING",
    "ROUTER.PRIVATE_INST",
    "ROUTER.ADAPTIVE_TCLK",
    "ORBEX.OKSTALL",
    "ROUTER.RGST_SYS_OPN",
    "ROUTER.RGST_SYS_CLS",
    "ROUTER.RGST_PIN_OPN",
    "ROUTER.RGST_PIN_CLS",
    "ROUTER.IDLE_DELAY",
    "DOT7.DTS_PROGRAM",
    "ORBEX.TCLK_PROGRAM",
    "ORBEX.TDOEDGE",
    "ORBEX.ECOM_DRVR",
    "ORBEX.ECOM_PORT",
    "ORBEX.ECOM_SERIAL",
    "ORBEX.ECOM_PORT_LEGACY",
    "TRAM.POD_DRVR",
    "TRAM.POD_PORT",
    "TRAM.POD_SERIAL",
    "TRAM.POD_SUPPLY",
    "TRAM.POD_VOLTAGE_SELECTION",
    "TRAM.POD_VOLTAGE",
    "ORBEX.UART_BAUD_RATE_THRESHOLD",
    "ORBEX.DUAL_UART_FOR_RADAR",
};
const std::vector<std::string> kFamilyKeys = {"FAMILY.ADAPTIVE"};
const std::vector<std::string> kDeviceKeys = {
    "DEVICE.NAME",   "DEVICE.FAMILY",   "DEVICE.PARENT",  "DEVICE.PARTNER",  "DEVICE.DRBITS",
    "DEVICE.IRBITS", "DEVICE.SUBPATHS", "DEVICE.ADDRESS", "DEVICE.IDENTIFY", "DEVICE.ADAPTIVE",
};
const std::vector<std::string> kSubpathKeys = {
    "SUBPATH.NAME",    "SUBPATH.PARENT", "SUBPATH.TYPE",  "SUBPATH.DEVICES",     "SUBPATH.ADDRESS",
    "SUBPATH.DEFAULT", "SUBPATH.CUSTOM", "SUBPATH.FORCE", "SUBPATH.CANCELRESET", "SUBPATH.PSEUDO",
};
// Words the component matches texts against, and probe names it knows.
const std::vector<std::string> kWords = {
    "",
    "0",
    "1",
    "2",
    "4095",
    "4096",
    "true",
    "false",
    "yes",
    "no",
    "TRUE",
    "ONE",
    "ZERO",
    "legacy",
    "debug",
    "both",
    "dr_only",
    "ir_only",
    "virtual",
    "rise",
    "fall",
    "default",
    "emulator",
    "ts_tclko",
    "adaptive",
    "automatic",
    "specific",
    "superlow",
    "pyrprou.out",
    "jiopyrlite.dll",
    "abc",
    "C:\\drivers\\ecom.dll",
    "1.2.3.4",
    "3.3",
    "0x10",
    "-1",
};
const std::vector<std::string> kFamilies = {
    "linkmux_p",  "linkmux_q", "linkmux_r", "linkmux_r_lite", "linkmux_s", "linkmux_s_lite",
    "linkmux_t",  "warden",    "relay_ni",  "relay_nd",       "relay_fi",  "relay_fd",
    "accport_pc", "accport",   "sysmon",    "cortex",         "LINKMUX_R", "linkmux",
};

// A value as any reader may find it.
Value AnyValue(ByteScript &in) {
  switch (in.below(6)) {
  case 0:
    return Value(in.wordOr(kWords, kMaxText));
  case 1:
    return Value(in.word());
  case 2: {
    std::string bytes = in.bytes(kMaxText);
    return Value::Raw(std::move(bytes), in.chance(128) ? in.byte() : in.word());
  }
  case 3: {
    std::string text = in.wordOr(kWords, kMaxText);
    const std::uint32_t number = in.word();
    const std::uint8_t flag = in.byte();
    return Value::Each(std::move(text), number, flag, in.byte());
  }
  case 4:
    return Value::NullText();
  default:
    return Value(in.chance(128));
  }
}

Props AnyProps(ByteScript &in, const std::vector<std::string> &keys) {
  Props props;
  const std::size_t count = in.below(kMaxProps + 1);
  for (std::size_t i = 0; i < count; ++i)
    props.emplace_back(in.wordOr(keys, 24), AnyValue(in));
  return props;
}

struct Built {
  std::vector<std::uint32_t> devices;
  std::vector<std::vector<std::uint32_t>> subpathsOf; // by device index
};

Built BuildBoard(ByteScript &in, kit::Board &board) {
  Built built;
  if (!in.chance(16)) {
    Props settings = in.chance(192) ? kit::ProbeSettings() : Props{};
    for (auto &prop : AnyProps(in, kSettingsKeys))
      settings.push_back(std::move(prop));
    board.settings(std::move(settings));
  }
  const std::size_t families = in.below(kMaxFamilies + 1);
  for (std::size_t i = 0; i < families; ++i)
    board.family(in.wordOr(kFamilies, 16), AnyProps(in, kFamilyKeys));
  const std::size_t devices = 1 + in.below(kMaxDevices);
  for (std::size_t i = 0; i < devices; ++i) {
    const std::uint32_t id =
        board.device("d" + std::to_string(i), in.wordOr(kFamilies, 80), AnyProps(in, kDeviceKeys));
    DeviceEntry &entry = board.entry(id);
    if (in.chance(64)) entry.clockField = in.word();
    if (in.chance(64)) entry.entryWord = in.word();
    if (in.chance(64)) entry.defaultWord = in.word();
    if (in.chance(64)) entry.customWord = in.word();
    built.devices.push_back(id);
  }
  built.subpathsOf.resize(devices);
  const std::size_t subpaths = in.below(kMaxSubpaths + 1);
  for (std::size_t i = 0; i < subpaths; ++i) {
    const std::size_t router = in.below(devices);
    std::vector<std::uint32_t> members;
    const std::size_t memberCount = in.below(4);
    for (std::size_t m = 0; m < memberCount; ++m)
      members.push_back(built.devices[in.below(devices)]);
    const std::uint32_t id = board.subpath("s" + std::to_string(i), built.devices[router],
                                           std::move(members), AnyProps(in, kSubpathKeys));
    built.subpathsOf[router].push_back(id);
  }
  return built;
}

void Check(std::int32_t status) { fuzz::Require(fuzz::KnownStatus(status), "unknown status"); }

// Open, connect each subpath and then all, disconnect them, close.
void DriveRouter(ByteScript &in, RouteControlInterface &ops, RouteControlHandle *handle,
                 fuzz::ScriptedService &service, std::uint32_t router,
                 std::vector<std::uint32_t> ids) {
  if (in.chance(32)) ids.push_back(in.word()); // an id the board may not have
  const std::uint32_t mode = in.chance(200) ? 0 : in.byte();
  const std::uint64_t path = in.byte();
  const auto count = static_cast<std::uint32_t>(ids.size());
  service.beginOperation();
  Check(ops.OpenRouter(handle, mode, router));
  for (std::uint32_t i = 0; i < count; ++i) {
    service.beginOperation();
    Check(ops.ConnectSubpaths(handle, mode, router, path, &ids[i], 1));
  }
  service.beginOperation();
  Check(ops.ConnectSubpaths(handle, mode, router, path, ids.data(), count));
  service.beginOperation();
  Check(ops.DisconnectSubpaths(handle, mode, router, 0, ids.data(), count));
  service.beginOperation();
  Check(ops.CloseRouter(handle, mode, router));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  ByteScript in(data, size);
  kit::Board board;
  const Built built = BuildBoard(in, board);
  kit::ScanRecorder recorder;
  recorder.defaultCapture(in.word());
  fuzz::ScriptedService service(recorder, nullptr);
  std::vector<std::uint32_t> ticks;
  for (std::size_t i = 0; i < kClockTicks; ++i)
    ticks.push_back(static_cast<std::uint32_t>(i) * kTickStep);
  kit::ScriptedClock clock(ticks);

  CreateHandleParams params{};
  params.instance = in.chance(224) ? 1 : static_cast<std::uint32_t>(in.below(kMaxInstance + 1));
  params.scanTable = service.table();
  params.scanContext = service.context();
  params.databaseTable = board.table();
  params.databaseContext = board.context();
  RouteControlHandle *handle = nullptr;
  const std::int32_t created = RCX_CreateHandle(&handle, &params);
  Check(created);

  RouteControlInterface *ops = nullptr;
  fuzz::Require(RCX_CreateInterface(&ops) == RCX_OK && ops != nullptr, "no operation table");
  if (created == RCX_OK) {
    for (std::uint32_t router = 0; router <= built.devices.size(); ++router) {
      const std::vector<std::uint32_t> ids = router < built.subpathsOf.size()
                                                 ? built.subpathsOf[router]
                                                 : std::vector<std::uint32_t>{};
      DriveRouter(in, *ops, handle, service, router, ids);
    }
  }
  RCX_DeleteInterface(&ops);
  // A failed creation may leave a partly built handle: it is deleted all the same.
  Check(RCX_DeleteHandle(&handle));
  for (std::uint32_t id = 1; id <= board.board().itemCount(); ++id)
    fuzz::Require(*board.cell(id) == nullptr, "an item cell still holds a record");
  return 0;
}
