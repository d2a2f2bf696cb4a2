// The host side of a handle: a board and a scan service handed to
// RCX_CreateHandle, and the scripted millisecond tick.
#include "host.hpp"

#include "engine/primitives.hpp"
#include "platform/tick.hpp"

#include <algorithm>

namespace kit {

Props ProbeSettings(Props extra) {
  Props settings{{"ORBEX.ECOM_DRVR", "abc"}, {"ORBEX.ECOM_PORT", "1"}};
  for (auto &setting : extra)
    settings.push_back(std::move(setting));
  return settings;
}

CreateHandleParams Host::params(std::uint32_t instance) {
  CreateHandleParams p{};
  p.instance = instance;
  p.scanTable = scan.table();
  p.scanContext = scan.context();
  p.databaseTable = board.table();
  p.databaseContext = board.context();
  return p;
}

std::int32_t Host::create(RouteControlHandle **handle, std::uint32_t instance) {
  const CreateHandleParams p = params(instance);
  return RCX_CreateHandle(handle, &p);
}

namespace {
// The tick source is a plain function, so the script of the one live clock
// lives here.
struct ClockScript {
  std::vector<std::uint32_t> ticks;
  std::size_t next = 0;
  int reads = 0;
};
ClockScript clockScript;

std::uint32_t ScriptedTick() {
  ClockScript &s = clockScript;
  ++s.reads;
  if (s.ticks.empty()) return 0;
  const std::uint32_t tick = s.ticks[std::min(s.next, s.ticks.size() - 1)];
  if (s.next < s.ticks.size()) ++s.next;
  return tick;
}
} // namespace

ScriptedClock::ScriptedClock(std::vector<std::uint32_t> ticks) {
  clockScript = ClockScript{std::move(ticks)};
  pyrtessel::platform::SetTickSource(&ScriptedTick);
}

ScriptedClock::~ScriptedClock() { pyrtessel::platform::SetTickSource(nullptr); }

int ScriptedClock::reads() const { return clockScript.reads; }

namespace {
std::vector<std::uint8_t> adaptiveSwitches;
void RecordAdaptiveSwitch(RouteControlHandle *, std::uint8_t on) { adaptiveSwitches.push_back(on); }
} // namespace

AdaptiveClockLog::AdaptiveClockLog() {
  adaptiveSwitches.clear();
  pyrtessel::SetAdaptiveClockObserver(RecordAdaptiveSwitch);
}
AdaptiveClockLog::~AdaptiveClockLog() { pyrtessel::SetAdaptiveClockObserver(nullptr); }
const std::vector<std::uint8_t> &AdaptiveClockLog::switches() const { return adaptiveSwitches; }

} // namespace kit
