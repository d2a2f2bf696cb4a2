#include "tool/exports.hpp"
#include "tool/describe.hpp"
#include "tool/openocd_config.hpp"
#include "tool/report.hpp"

#include <algorithm>

namespace tool {
namespace {

// An SVF hex field: the digits of BitsHex without "0x".
std::string Digits(const std::vector<std::uint32_t> &words, std::uint32_t bitCount) {
  return BitsHex(words, bitCount).substr(2);
}
std::string OnesDigits(std::uint32_t bitCount) { return OnesHex(bitCount).substr(2); }
std::string ZeroDigits(std::uint32_t bitCount) { return Digits({}, bitCount); }

std::vector<std::uint32_t> OnesWords(std::uint32_t bitCount) {
  std::vector<std::uint32_t> words((bitCount + 31) / 32, 0xFFFFFFFFu);
  if (bitCount % 32 != 0) words.back() = (1u << (bitCount % 32)) - 1;
  return words;
}

const char *StableName(int state) {
  static constexpr const char *kNames[] = {"RESET", "IDLE", "DRPAUSE", "IRPAUSE"};
  return kNames[state];
}

// A comment line: SVF comments run to the end of the line.
std::string OneLine(std::string text) {
  for (char &c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

} // namespace

std::string LibraryIdentity(const ComponentLibrary &library) {
  ComponentProperty *property = nullptr;
  if (library.createProperty(&property) != RCX_OK || property == nullptr)
    return "(no identity record)";
  auto text = [&](int slot) {
    const char *value = property->texts[slot];
    return std::string(value ? value : "");
  };
  std::string identity = text(RCX_PROP_PRODUCT) + " " + text(RCX_PROP_PRODUCT_MAJOR) + "." +
                         text(RCX_PROP_PRODUCT_MINOR) + "." + text(RCX_PROP_PRODUCT_PATCH) + "." +
                         text(RCX_PROP_PRODUCT_BUILD) + " (file " + text(RCX_PROP_FILE_NAME) + ")";
  library.deleteProperty(&property);
  return identity;
}

// --- SVF --------------------------------------------------------------------

SvfWriter::SvfWriter(std::ostream &out, const board::BoardFile &board,
                     const sim::Simulator &simulator, const std::string &libraryIdentity)
    : out_(out) {
  out_ << "! SVF written by pyrtessel-host run: the traffic of the route steps on the virtual "
          "board\n"
       << "! board " << OneLine(board.name) << ": " << OneLine(board.description) << "\n"
       << "! library " << OneLine(libraryIdentity) << "\n";
  const sim::BoardSpec &hardware = board.hardware;
  if (hardware.podConnectAnswer == RCX_OK || hardware.podDisconnectAnswer == RCX_OK)
    out_ << "! warning: this board's pod links or unlinks subpaths itself when the component "
            "offers it the job ([simulator] pod_connect or pod_disconnect = 0), without a scan; "
            "no SVF player can do that, so after a 'pod ... answered 0' comment below the scans "
            "expect a chain the player has not built\n";
  out_ << "! the chain as the file starts, TDO side first, as OpenOCD declares it:\n";
  for (const TapDeclaration &tap : ChainDeclarations(simulator)) {
    if (!tap.origin.empty()) out_ << "! " << tap.origin << "\n";
    out_ << "! " << tap.newtap << "\n";
  }
  // The board starts as it powers up: every TAP in Test-Logic-Reset.
  out_ << "STATE RESET;\n";
}

void SvfWriter::stepBegun(const StepView &view) {
  flushPoll();
  out_ << "! [" << view.number << "] " << OneLine(StepText(*view.step)) << "\n";
}

void SvfWriter::stepEnded(const StepView &view, const StepResult &result) {
  flushPoll();
  out_ << "! [" << view.number << "] => " << result.status << "\n";
}

void SvfWriter::event(const sim::TraceEvent &event, std::uint64_t repeat) {
  // The database is no part of the scan chain's traffic.
  if (event.kind == sim::EventKind::DatabaseCall) return;
  const bool scan = event.kind == sim::EventKind::Scan;
  if (poll_) {
    const sim::TraceEvent &waiting = *poll_;
    if (scan && event.captured && event.tap == waiting.tap &&
        event.registerKind == waiting.registerKind && event.endState == waiting.endState &&
        event.bitCount == waiting.bitCount && event.fill == waiting.fill &&
        event.bitsOut == waiting.bitsOut && event.status == waiting.status) {
      Words mask(waiting.capture.size());
      for (std::size_t word = 0; word < mask.size() && word < event.capture.size(); ++word)
        mask[word] = waiting.capture[word] ^ event.capture[word];
      bool any = false;
      for (std::uint32_t word : mask)
        any = any || word != 0;
      const Words *awaited = any ? &mask : nullptr;
      out_ << "! a poll: " << pollRepeat_ << " tries, then the awaited change\n";
      writeScan(waiting, pollRepeat_, awaited);
      writeScan(event, repeat, awaited);
      poll_.reset();
      return;
    }
    flushPoll();
  }
  switch (event.kind) {
  case sim::EventKind::Scan:
    if (repeat > 1 && event.captured && event.shifted && event.status == RCX_OK) {
      poll_ = event;
      pollRepeat_ = repeat;
      return;
    }
    writeScan(event, repeat, nullptr);
    return;
  case sim::EventKind::Move:
    writeMove(event);
    return;
  case sim::EventKind::IdleDelay:
    writeIdleDelay(event);
    return;
  case sim::EventKind::SelectPath:
    out_ << "! select path " << event.pathValue << (event.pathName.empty() ? "" : " (")
         << event.pathName << (event.pathName.empty() ? "" : ")") << "\n";
    return;
  case sim::EventKind::PodConnect:
  case sim::EventKind::PodDisconnect:
    // A pod that links or unlinks changes the chain without a scan, which no
    // SVF player can do: say so where it happens.
    out_ << "! pod " << (event.kind == sim::EventKind::PodConnect ? "connect" : "disconnect")
         << " answered " << event.status
         << (event.status == RCX_OK ? ": the chain changed without a scan" : "") << "\n";
    return;
  case sim::EventKind::Warning:
    out_ << "! warning: " << OneLine(event.message) << "\n";
    return;
  case sim::EventKind::Control:
  case sim::EventKind::DatabaseCall:
    return;
  }
}

// A poll that never saw its bit change (it gave up): every bit is checked.
void SvfWriter::flushPoll() {
  if (!poll_) return;
  out_ << "! " << pollRepeat_ << " identical tries\n";
  writeScan(*poll_, pollRepeat_, nullptr);
  poll_.reset();
}

void SvfWriter::moveTo(Stable state) {
  out_ << "STATE " << StableName(static_cast<int>(state)) << ";\n";
  state_ = state;
}

// The simulator leaves every state the shortest way to Run-Test/Idle (from
// a pause: Exit2, Update, Run-Test/Idle) before each scan and move. Writing
// that as its own STATE also keeps a player from resuming a paused shift
// (SVF's path from DRPAUSE to DRSHIFT goes Exit2, Shift: no update, no
// capture), so every scan starts from IDLE, as on the simulated pins.
void SvfWriter::leaveToIdle() {
  if (state_ != Stable::Idle) moveTo(Stable::Idle);
}

void SvfWriter::setPadding(bool ir, std::uint32_t tdoSide, std::uint32_t tdiSide) {
  std::optional<std::uint32_t> &header = ir ? hir_ : hdr_;
  std::optional<std::uint32_t> &trailer = ir ? tir_ : tdr_;
  // Ones into the other TAPs' instruction registers (BYPASS), one 0 into
  // each of their data registers.
  auto field = [&](const char *name, std::uint32_t bits) {
    out_ << name << " " << bits;
    if (bits > 0) out_ << " TDI (" << (ir ? OnesDigits(bits) : ZeroDigits(bits)) << ")";
    out_ << ";\n";
  };
  if (header != tdoSide) field(ir ? "HIR" : "HDR", tdoSide);
  if (trailer != tdiSide) field(ir ? "TIR" : "TDR", tdiSide);
  header = tdoSide;
  trailer = tdiSide;
}

void SvfWriter::setEnd(bool ir, Stable end) {
  std::optional<Stable> &current = ir ? endIr_ : endDr_;
  if (current == end) return;
  out_ << (ir ? "ENDIR " : "ENDDR ") << StableName(static_cast<int>(end)) << ";\n";
  current = end;
}

void SvfWriter::writeScan(const sim::TraceEvent &scan, std::uint64_t repeat, const Words *mask) {
  if (scan.status != RCX_OK) {
    out_ << "! scan not carried out: the service answered " << scan.status << "\n";
    return;
  }
  leaveToIdle();
  if (!scan.shifted) {
    out_ << "! scan to TAP '" << scan.tap << "', which is not in the chain: nothing shifted\n";
    return;
  }
  const bool ir = scan.registerKind == RCX_REGISTER_INSTRUCTION;
  setPadding(ir, scan.paddingTdoSide, scan.paddingTdiSide);
  // End state 5 or 6 of the scan's own register parks it in that pause
  // straight from Exit1, its update waiting for the pause to be left; the
  // other register's pause is reached from IDLE after the update.
  const std::uint32_t code = scan.endState;
  const bool ownPause = (ir && code == RCX_END_PAUSE_IR) || (!ir && code == RCX_END_PAUSE_DR);
  const Stable end = !ownPause ? Stable::Idle : ir ? Stable::IrPause : Stable::DrPause;
  setEnd(ir, end);

  std::string line = std::string(ir ? "SIR " : "SDR ") + std::to_string(scan.bitCount);
  if (scan.bitCount > 0) {
    line += " TDI (" +
            (scan.fill ? OnesDigits(scan.bitCount) : Digits(scan.bitsOut, scan.bitCount)) + ")";
    if (scan.captured)
      line += " TDO (" + Digits(scan.capture, scan.bitCount) + ") MASK (" +
              Digits(mask ? *mask : OnesWords(scan.bitCount), scan.bitCount) + ")";
  }
  line += ";\n";
  const bool otherPause = !ownPause && (code == RCX_END_PAUSE_DR || code == RCX_END_PAUSE_IR);
  for (std::uint64_t index = 0; index < repeat; ++index) {
    if (index > 0) leaveToIdle();
    out_ << line;
    state_ = end;
    if (otherPause) moveTo(code == RCX_END_PAUSE_IR ? Stable::IrPause : Stable::DrPause);
  }
}

// MoveState: to Run-Test/Idle, then on to the pause the end state names,
// as the simulator walks it. A path through IDLE from elsewhere is written
// state by state: SVF players take a STATE path as single TMS steps.
void SvfWriter::writeMove(const sim::TraceEvent &move) {
  if (move.status != RCX_OK) {
    out_ << "! move not carried out: the service answered " << move.status << "\n";
    return;
  }
  const Stable target = move.endState == RCX_END_PAUSE_DR   ? Stable::DrPause
                        : move.endState == RCX_END_PAUSE_IR ? Stable::IrPause
                                                            : Stable::Idle;
  if (target == Stable::Idle || state_ == Stable::Idle) return moveTo(target);
  out_ << "STATE";
  if (state_ == Stable::DrPause) out_ << " DREXIT2 DRUPDATE";
  if (state_ == Stable::IrPause) out_ << " IREXIT2 IRUPDATE";
  out_ << " IDLE DRSELECT";
  if (target == Stable::IrPause)
    out_ << " IRSELECT IRCAPTURE IREXIT1 IRPAUSE;\n";
  else
    out_ << " DRCAPTURE DREXIT1 DRPAUSE;\n";
  state_ = target;
}

// The simulator steps to the nearest state that loops on TMS 0 (from
// Test-Logic-Reset: one clock to Run-Test/Idle), then clocks in place:
// RUNTEST in TCK counts in that state, ending there.
void SvfWriter::writeIdleDelay(const sim::TraceEvent &delay) {
  if (delay.status != RCX_OK) {
    out_ << "! idle delay not carried out: the service answered " << delay.status << "\n";
    return;
  }
  std::uint64_t clocks = delay.delay;
  if (clocks == 0) return;
  if (state_ == Stable::Reset) {
    moveTo(Stable::Idle);
    --clocks;
  }
  if (clocks == 0) return;
  const char *where = StableName(static_cast<int>(state_));
  out_ << "RUNTEST " << where << " " << clocks << " TCK ENDSTATE " << where << ";\n";
}

// --- VCD --------------------------------------------------------------------

namespace {
constexpr char kTckId = '!';
constexpr char kTmsId = '"';
constexpr char kTdiId = '#';
constexpr char kTdoId = '$';
constexpr char kStateId = '%';
} // namespace

// One time unit is half a TCK period: TCK falls at even times, rises at odd.
VcdWriter::VcdWriter(std::ostream &out, const board::BoardFile &board,
                     std::optional<std::uint64_t> idleMax)
    : out_(out), idleMax_(idleMax) {
  out_ << "$comment pyrtessel-host run: the pins of the virtual board " << OneLine(board.name)
       << " $end\n";
  // Comments go among the declarations and after the last change only:
  // sigrok stops reading a VCD at a comment among the changes.
  if (idleMax_)
    out_ << "$comment idle stretches longer than " << *idleMax_ << " clocks are cut to "
         << *idleMax_ << " (--vcd-idle-max); during each the state signal reads "
         << "STATE_(N_idle_clocks_cut) $end\n";
  out_ << "$version pyrtessel-host $end\n"
       << "$timescale 50 ns $end\n"
       << "$scope module jtag $end\n"
       << "$var wire 1 " << kTckId << " tck $end\n"
       << "$var wire 1 " << kTmsId << " tms $end\n"
       << "$var wire 1 " << kTdiId << " tdi $end\n"
       << "$var wire 1 " << kTdoId << " tdo $end\n"
       << "$var string 1 " << kStateId << " state $end\n"
       << "$upscope $end\n"
       << "$enddefinitions $end\n"
       << "#0\n"
       << "$dumpvars\n0" << kTckId << "\n0" << kTmsId << "\n0" << kTdiId << "\n0" << kTdoId
       << "\n$end\n";
}

VcdWriter::~VcdWriter() = default;

void VcdWriter::setWire(char id, bool value, bool &current) {
  if (value == current) return;
  current = value;
  out_ << (value ? '1' : '0') << id << "\n";
}

void VcdWriter::onClock(sim::TapState state, bool tms, bool tdi, bool tdo) {
  clock(state, tms, tdi, tdo, "");
}

// `note`: appended to the state's name in the state signal.
void VcdWriter::clock(sim::TapState state, bool tms, bool tdi, bool tdo, std::string_view note) {
  if (!out_) return;
  // Falling edge: TMS, TDI and TDO take this cycle's values; the state is
  // the one the cycle runs in. Rising edge: TAPs sample TMS and TDI.
  if (time_ > 0) out_ << "#" << time_ << "\n0" << kTckId << "\n";
  setWire(kTmsId, tms, tms_);
  setWire(kTdiId, tdi, tdi_);
  setWire(kTdoId, tdo, tdo_);
  if (state_ != state || shownNote_ != note) {
    state_ = state;
    shownNote_ = note;
    out_ << "s" << sim::TapStateName(state) << note << " " << kStateId << "\n";
  }
  out_ << "#" << time_ + 1 << "\n1" << kTckId << "\n";
  time_ += 2;
}

void VcdWriter::onIdleClocks(sim::TapState state, std::uint64_t count) {
  const std::uint64_t kept = idleMax_ ? std::min(count, *idleMax_) : count;
  const std::uint64_t cut = count - kept;
  // VCD string values hold no spaces.
  const std::string note = cut > 0 ? "_(" + std::to_string(cut) + "_idle_clocks_cut)" : "";
  for (std::uint64_t cycle = 0; cycle < kept && out_; ++cycle)
    clock(state, false, false, false, note);
  if (cut > 0) {
    ++cutStretches_;
    cutClocks_ += cut;
  }
}

void VcdWriter::finish() {
  if (finished_) return;
  finished_ = true;
  if (!out_) return;
  out_ << "#" << time_ << "\n0" << kTckId << "\n";
  if (cutStretches_ > 0)
    out_ << "$comment " << cutClocks_ << " idle clocks cut in all, from " << cutStretches_
         << (cutStretches_ == 1 ? " idle stretch" : " idle stretches") << " $end\n";
  out_.flush();
}

} // namespace tool
