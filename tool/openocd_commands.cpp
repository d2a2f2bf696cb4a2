// The Tcl commands the OpenOCD scan service's calls become: scans, moves
// through the pause states, idle clocks; the batch that carries them, and
// the answers read back.
#include "tool/openocd_service_impl.hpp"

#include "tool/openocd_names.hpp"

#include <cctype>

namespace tool {
namespace {

// Clocks in a pause state go to OpenOCD as pathmoves of this many steps
// (pathmove takes the current state and seven more).
constexpr std::uint32_t kPauseClocksPerMove = 7;

std::string HexOf(const std::vector<std::uint32_t> &words, std::uint32_t bitCount) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  const std::uint32_t digits = std::max<std::uint32_t>(1, (bitCount + 3) / 4);
  for (std::uint32_t digit = digits; digit-- > 0;) {
    const std::uint32_t bit = digit * 4;
    const std::uint32_t word = bit / 32 < words.size() ? words[bit / 32] : 0;
    std::uint32_t nibble = (word >> (bit % 32)) & 0xF;
    if (bit + 4 > bitCount) nibble &= (1u << (bitCount - bit)) - 1;
    out += kDigits[nibble];
  }
  return out;
}

std::vector<std::uint32_t> OnesWords(std::uint32_t bitCount) {
  std::vector<std::uint32_t> words((bitCount + 31) / 32, 0xFFFFFFFFu);
  if (bitCount % 32 != 0) words.back() = (1u << (bitCount % 32)) - 1;
  return words;
}

const char *StateName(Stable state) {
  switch (state) {
  case Stable::DrPause:
    return "DRPAUSE";
  case Stable::IrPause:
    return "IRPAUSE";
  default:
    return "IDLE";
  }
}

// From the state the service left the TAPs in to Run-Test/Idle, as the
// simulated service leaves a pause: through Exit2 and Update.
std::vector<std::string> PathToIdle(Stable from) {
  switch (from) {
  case Stable::DrPause:
    return {"DRPAUSE", "DREXIT2", "DRUPDATE", "IDLE"};
  case Stable::IrPause:
    return {"IRPAUSE", "IREXIT2", "IRUPDATE", "IDLE"};
  default:
    return {};
  }
}

// From Run-Test/Idle to a pause, through Capture and Exit1.
std::vector<std::string> PathFromIdle(Stable to) {
  switch (to) {
  case Stable::DrPause:
    return {"IDLE", "DRSELECT", "DRCAPTURE", "DREXIT1", "DRPAUSE"};
  case Stable::IrPause:
    return {"IDLE", "DRSELECT", "IRSELECT", "IRCAPTURE", "IREXIT1", "IRPAUSE"};
  default:
    return {};
  }
}

// OpenOCD's pathmove takes at most this many states, and each must end in
// a stable state: a longer stay in one state goes as several.
constexpr std::size_t kPathmoveStates = 8;

std::string Pathmove(const std::vector<std::string> &states) {
  std::string commands;
  for (std::size_t from = 0; from + 1 < states.size(); from += kPathmoveStates - 1) {
    const std::size_t to = std::min(states.size(), from + kPathmoveStates);
    std::string command = "pathmove";
    for (std::size_t state = from; state < to; ++state)
      command += " " + states[state];
    commands += (commands.empty() ? "" : "; ") + command;
  }
  return commands;
}

} // namespace

bool AllOnes(const Pending &call) {
  if (call.fill) return true;
  for (std::uint32_t bit = 0; bit < call.bitCount; ++bit)
    if (bit / 32 >= call.bits.size() || ((call.bits[bit / 32] >> (bit % 32)) & 1u) == 0)
      return false;
  return true;
}

bool ParseCapture(const std::string &answer, std::uint32_t bitCount, std::uint32_t *capture) {
  const std::size_t words = (bitCount + 31) / 32;
  std::fill_n(capture, words, 0u);
  std::string digits;
  for (char c : answer)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.empty()) return false;
  std::uint32_t bit = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, bit += 4) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*it)));
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (value < 0) return false;
    if (bit < words * 32) capture[bit / 32] |= static_cast<std::uint32_t>(value) << (bit % 32);
  }
  if (bitCount % 32 != 0) capture[words - 1] &= (1u << (bitCount % 32)) - 1;
  return true;
}

// End-state codes the component sends; any other is taken as Run-Test/Idle,
// as the simulator takes it (and warns).
Stable EndOf(const ScanRequest &request) {
  switch (request.words[RCX_WORD_END_STATE]) {
  case RCX_END_PAUSE_DR:
    return Stable::DrPause;
  case RCX_END_PAUSE_IR:
    return Stable::IrPause;
  default:
    return Stable::Idle;
  }
}

std::string JoinedCommands(const std::vector<std::string> &commands) {
  std::string out;
  for (const std::string &command : commands)
    if (!command.empty()) out += (out.empty() ? "" : "; ") + command;
  return out;
}

// --- commands -----------------------------------------------------------------

// What takes the TAPs to Run-Test/Idle before a scan or a move, as the
// simulated service does; runtest moves there from wherever OpenOCD is.
std::string OpenocdScanService::Impl::leaveCommand() {
  if (state == Stable::Unknown) return "runtest 0";
  const std::vector<std::string> path = PathToIdle(state);
  return path.empty() ? "" : Pathmove(path);
}

std::string OpenocdScanService::Impl::scanCommand(const Pending &call, bool ir) {
  const Stable end = EndOf(call.request);
  const std::string tap = OpenocdDottedName(names[target]);
  const std::string value = HexOf(call.fill ? OnesWords(call.bitCount) : call.bits, call.bitCount);
  // OpenOCD ends a scan in its own register's pause directly; a pause of
  // the other register is reached through Run-Test/Idle, as the simulated
  // service reaches it.
  const bool ownPause = (ir && end == Stable::IrPause) || (!ir && end == Stable::DrPause);
  const Stable scanEnd = ownPause ? end : Stable::Idle;
  std::string scan = ir ? "irscan " + tap + " " + value
                        : "drscan " + tap + " " + std::to_string(call.bitCount) + " " + value;
  scan += std::string(" -endstate ") + StateName(scanEnd);
  const std::string walk = ownPause || end == Stable::Idle ? "" : Pathmove(PathFromIdle(end));
  const std::string command =
      JoinedCommands({leaveCommand(), "set bits [" + scan + "]", walk, "set bits"});
  state = end;
  return command;
}

// Each pathmove ends in a stable state, as OpenOCD requires: one to
// Run-Test/Idle, one on to the pause.
std::string OpenocdScanService::Impl::moveCommand(Stable end) {
  const std::string leave = leaveCommand();
  state = end;
  const std::vector<std::string> walk = PathFromIdle(end);
  return JoinedCommands({leave, walk.empty() ? "" : Pathmove(walk)});
}

// Clocks in the current state: runtest in Run-Test/Idle (and from an
// unknown state, which it leaves for Run-Test/Idle), pathmoves that stay
// put in a pause.
std::string OpenocdScanService::Impl::idleCommand(std::uint32_t delay) const {
  if (state == Stable::Idle || state == Stable::Unknown) return "runtest " + std::to_string(delay);
  const std::string name = StateName(state);
  auto stay = [&](std::uint32_t clocks) {
    return Pathmove(std::vector<std::string>(clocks + 1, name));
  };
  const std::uint32_t moves = delay / kPauseClocksPerMove;
  const std::uint32_t rest = delay % kPauseClocksPerMove;
  std::string command;
  if (moves > 0)
    command = "for {set i 0} {$i < " + std::to_string(moves) + "} {incr i} {" +
              stay(kPauseClocksPerMove) + "}";
  return JoinedCommands({command, rest > 0 ? stay(rest) : ""});
}

void OpenocdScanService::Impl::queue(Pending call, const std::string &command,
                                     std::chrono::milliseconds allowance) {
  if (!command.empty()) {
    batch.push_back(command);
    batchAllowance += allowance;
    ++commands;
    call.sent = true;
  }
  pending.push_back(std::move(call));
}

std::string BatchScript(const std::vector<std::string> &commands) {
  std::string list;
  for (const std::string &command : commands)
    list += (list.empty() ? "{" : " {") + command + "}";
  return "set answers {}; foreach each {" + list +
         "} {if {[catch $each answer]} {lappend answers \"!$answer\"; break}; lappend answers "
         "\"=$answer\"}; set answers";
}

std::vector<std::string> ParseTclList(const std::string &text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
      ++at;
    if (at == text.size()) break;
    std::string word;
    if (text[at] == '{') {
      int depth = 1;
      for (++at; at < text.size() && depth > 0; ++at) {
        if (text[at] == '{') ++depth;
        if (text[at] == '}' && --depth == 0) break;
        word += text[at];
      }
      ++at;
    } else {
      for (; at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])); ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        word += text[at];
      }
    }
    words.push_back(word);
  }
  return words;
}

} // namespace tool
