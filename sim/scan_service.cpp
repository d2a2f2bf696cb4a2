// The scan service: scan requests become walks of the TAP state machine and
// runs of Shift clocks on the simulated chain. Scans of scan mode 1 wait in
// a queue until a scan of scan mode 2 (or any other call) carries them out.
#include "sim/scan_service.hpp"

#include "sim/chain.hpp"
#include "sim/tap_state.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

using detail::ScanWords;

namespace {

// Request words, by index (words 1 to 10 of a request at indexes 0 to 9).
constexpr int kScanModeWord = 0;
constexpr int kRegisterKindWord = 1;
constexpr int kStateArgumentWord = 2;
constexpr int kEndStateWord = 3;

constexpr std::uint32_t kHeldScanMode = 1;        // the service may hold the scan back
constexpr std::uint32_t kInstructionRegister = 1; // register kind; any other is a data scan
constexpr std::uint32_t kEndIdle = 2;
constexpr std::uint32_t kEndPauseDr = 5;
constexpr std::uint32_t kEndPauseIr = 6;

// Room kept for held-back scans, so that a step allocates nothing.
constexpr std::size_t kHeldCallsReserved = 256;
constexpr std::size_t kHeldWordsReserved = 4096;

// Beside a real board: tries of a poll the model may take beyond the
// board's before its capture is the board's (a port that readied sooner on
// the board than in the file). More than a file's latencies ever ask.
constexpr std::uint32_t kCatchUpTries = 65536;

enum class CallKind : std::uint8_t { ScanFill, ScanOut, ScanInOut, Move };

struct Call {
  CallKind kind = CallKind::Move;
  ScanRequest request{};
  std::uint32_t bitCount = 0;
  bool fill = false;
  const std::uint32_t *bits = nullptr; // the caller's while the call lasts
  std::uint32_t *capture = nullptr;
  std::size_t target = kNowhere;
  std::size_t heldBitsAt = 0; // where a held call's bits lie in the held-bits pool
};

enum class EndState : std::uint8_t { Idle, PauseDr, PauseIr };

// A scan whose real capture differed from the model's: held until the next
// call shows whether it was one try of a poll that goes on.
struct Difference {
  Call call;
  std::vector<std::uint32_t> bits; // the call's bits out, kept past the call
  std::vector<std::uint32_t> real;
  std::vector<std::uint32_t> model;
  std::string registerName;
};

} // namespace

struct ScanService::Impl {
  Impl(Simulator &boardRef, ScanServiceOptions serviceOptions);

  // --- the table's operations ---------------------------------------
  std::int32_t selectPath(std::uint64_t pathValue);
  std::int32_t idleDelay(std::uint32_t delay);
  std::int32_t moveState(const ScanRequest *request);
  std::int32_t scan(CallKind kind, const ScanRequest *request, const ScanData *data);
  std::int32_t control(std::uint32_t code, std::uint64_t argument);
  std::int32_t pod(bool connect, std::uint8_t code, std::uint64_t pathValue,
                   const std::uint32_t *subpathIds, std::uint32_t subpathCount);

  // --- carrying calls out ---------------------------------------------
  bool admit(EventKind kind);
  std::int32_t refuse(EventKind kind);
  void hold(const Call &call);
  void flush();
  void run(const Call &call);
  void runScan(const Call &call);
  void runMove(const Call &call);
  EndState endStateOf(const ScanRequest &request);
  void step(bool tms);
  void leaveToIdle();
  void walkToPause(bool ir);
  void finishScan(bool ir, EndState end);
  void checkLengths(bool ir, std::size_t tap, std::uint32_t bitCount);
  void shiftThroughChain(const Call &call, bool ir, EndState end, std::uint32_t *capture);
  // --- beside a real board ----------------------------------------------
  void compareWithBoard(const Call &call, const char *registerName);
  void settleDifference(const Call *next);
  bool catchUp(Difference &difference);
  std::string differenceText(const Difference &difference) const;
  struct Padding {
    std::uint32_t tdoSide = 0;
    std::uint32_t tdiSide = 0;
  };
  Padding paddingFor(bool ir, std::size_t tap) const;
  const PathSpec *pathFor(std::uint64_t pathValue);
  const PathSpec *oneBitPath(std::uint64_t pathValue);
  std::string unknownPathText(std::uint64_t pathValue) const;
  std::string pathLabel(const PathSpec &path) const;
  bool pathMatches(const PathSpec &path) const;
  std::string linkedNames() const;
  std::string targetLabel(std::size_t tap) const;

  bool tracing() const { return chain.reporter.listening(); }
  void emit(const TraceEvent &event) { chain.reporter.emit(event); }
  TraceEvent callEvent(EventKind kind, std::int32_t status) const;
  TraceEvent scanEvent(const Call &call) const;

  Simulator &board;
  Simulator::Impl &chain;
  ScanServiceOptions options;
  ScanServiceTable table{};
  std::size_t target = kNowhere;
  std::uint32_t targetDevice = 0;
  bool targetSet = false;
  std::uint64_t calls = 0;
  bool limitWarned = false;
  std::uint64_t tck = 0; // clocks of the call being carried out
  std::vector<Call> held;
  std::vector<std::uint32_t> heldBits;
  std::vector<std::uint32_t> modelCapture; // beside a real board: the model's capture
  std::optional<Difference> difference;
  PathSpec bitPath; // the path a value stands for, with one bit per subpath
};

namespace {

ScanService::Impl &Service(void *context) { return *static_cast<ScanService::Impl *>(context); }

std::int32_t SelectPathSlot(void *context, std::uint64_t pathValue) {
  return Service(context).selectPath(pathValue);
}
std::int32_t IdleDelaySlot(void *context, std::uint32_t delay) {
  return Service(context).idleDelay(delay);
}
std::int32_t MoveStateSlot(void *context, const ScanRequest *request, const void *, std::uint32_t) {
  return Service(context).moveState(request);
}
std::int32_t ScanFillSlot(void *context, const ScanRequest *request, const ScanData *data) {
  return Service(context).scan(CallKind::ScanFill, request, data);
}
std::int32_t ScanOutSlot(void *context, const ScanRequest *request, const ScanData *data,
                         std::uint32_t *) {
  return Service(context).scan(CallKind::ScanOut, request, data);
}
std::int32_t ScanInOutSlot(void *context, const ScanRequest *request, const ScanData *data) {
  return Service(context).scan(CallKind::ScanInOut, request, data);
}
std::int32_t ControlSlot(void *context, std::uint32_t code, std::uint64_t argument) {
  return Service(context).control(code, argument);
}
std::int32_t PodConnectSlot(void *context, std::uint8_t code, std::uint64_t pathValue,
                            const std::uint32_t *subpathIds, std::uint32_t subpathCount) {
  return Service(context).pod(true, code, pathValue, subpathIds, subpathCount);
}
std::int32_t PodDisconnectSlot(void *context, std::uint8_t code, std::uint64_t pathValue,
                               const std::uint32_t *subpathIds, std::uint32_t subpathCount) {
  return Service(context).pod(false, code, pathValue, subpathIds, subpathCount);
}

// Every slot the service does not serve answers this, whatever it is passed.
std::int32_t UnservedSlot(void *) { return kUnservedScanSlotStatus; }

template <std::size_t N> void FillUnserved(RcxUnusedSlot (&slots)[N]) {
  for (RcxUnusedSlot &slot : slots)
    slot = reinterpret_cast<RcxUnusedSlot>(&UnservedSlot);
}
void FillUnserved(RcxUnusedSlot &slot) { slot = reinterpret_cast<RcxUnusedSlot>(&UnservedSlot); }

std::vector<std::uint32_t> Words(const std::uint32_t *bits, std::uint32_t bitCount) {
  if (bits == nullptr) return {};
  return std::vector<std::uint32_t>(bits, bits + ScanWords(bitCount));
}

// The low bits of a scan as one word, for decoding a router word.
std::uint32_t FirstWord(const std::uint32_t *bits, bool fill, std::uint32_t bitCount) {
  const std::uint32_t mask = static_cast<std::uint32_t>(detail::LowBits(std::min(bitCount, 32u)));
  if (fill) return mask;
  return bits != nullptr && bitCount > 0 ? bits[0] & mask : 0;
}

} // namespace

ScanService::Impl::Impl(Simulator &boardRef, ScanServiceOptions serviceOptions)
    : board(boardRef), chain(*boardRef.impl_), options(serviceOptions) {
  if (options.shadow) options.hold = false;
  FillUnserved(table.unused0);
  FillUnserved(table.unused6);
  FillUnserved(table.unused9);
  FillUnserved(table.unused14);
  FillUnserved(table.unused16);
  FillUnserved(table.unused20);
  FillUnserved(table.unused52);
  table.SelectPath = &SelectPathSlot;
  table.IdleDelay = &IdleDelaySlot;
  table.MoveState = &MoveStateSlot;
  table.ScanFill = &ScanFillSlot;
  table.ScanOut = &ScanOutSlot;
  table.ScanInOut = &ScanInOutSlot;
  table.Control = &ControlSlot;
  table.PodConnect = &PodConnectSlot;
  table.PodDisconnect = &PodDisconnectSlot;
  held.reserve(kHeldCallsReserved);
  heldBits.reserve(kHeldWordsReserved);
  if (chain.spec.pathValues == PathValues::OneBitPerSubpath)
    bitPath.subpaths.reserve(chain.spec.subpaths.size());
}

// --- events -------------------------------------------------------------------

TraceEvent ScanService::Impl::callEvent(EventKind kind, std::int32_t status) const {
  TraceEvent event;
  event.kind = kind;
  event.status = status;
  return event;
}

TraceEvent ScanService::Impl::scanEvent(const Call &call) const {
  TraceEvent event;
  const bool isMove = call.kind == CallKind::Move;
  event.kind = isMove ? EventKind::Move : EventKind::Scan;
  event.scanMode = call.request.words[kScanModeWord];
  event.registerKind = call.request.words[kRegisterKindWord];
  event.stateArgument = call.request.words[kStateArgumentWord];
  event.endState = call.request.words[kEndStateWord];
  if (isMove) return event;
  event.bitCount = call.bitCount;
  event.fill = call.fill;
  if (!call.fill) event.bitsOut = Words(call.bits, call.bitCount);
  event.captured = call.capture != nullptr;
  if (call.target != kNowhere) event.tap = chain.taps[call.target].name();
  return event;
}

std::string ScanService::Impl::targetLabel(std::size_t tap) const {
  if (tap != kNowhere) return "TAP '" + chain.taps[tap].name() + "'";
  if (!targetSet) return "no TAP (no target set)";
  return "device index " + std::to_string(targetDevice) + ", which is no TAP of the board,";
}

// --- the scan limit -----------------------------------------------------------

bool ScanService::Impl::admit(EventKind kind) {
  ++calls;
  if (options.scanLimit == 0 || calls <= options.scanLimit) return true;
  if (!limitWarned) {
    limitWarned = true;
    chain.reporter.warn(WarningCode::ScanLimit, [&] {
      return "the step made more than " + std::to_string(options.scanLimit) +
             " scan-service calls; every further call answers " + std::to_string(kScanLimitStatus);
    });
  }
  if (tracing()) emit(callEvent(kind, kScanLimitStatus));
  return false;
}

// A call without the records it needs does nothing and answers so.
std::int32_t ScanService::Impl::refuse(EventKind kind) {
  if (tracing()) emit(callEvent(kind, RCX_E_ARGUMENT));
  return RCX_E_ARGUMENT;
}

// --- holding back -------------------------------------------------------------

void ScanService::Impl::hold(const Call &call) {
  Call copy = call;
  copy.heldBitsAt = heldBits.size();
  if (call.bits != nullptr)
    heldBits.insert(heldBits.end(), call.bits, call.bits + ScanWords(call.bitCount));
  copy.bits = nullptr;
  held.push_back(copy);
}

void ScanService::Impl::flush() {
  for (Call &call : held) {
    if (call.kind != CallKind::Move && !call.fill) call.bits = heldBits.data() + call.heldBitsAt;
    run(call);
  }
  held.clear();
  heldBits.clear();
}

void ScanService::Impl::run(const Call &call) {
  tck = 0;
  if (call.kind == CallKind::Move)
    runMove(call);
  else
    runScan(call);
}

// --- walking the state machine ------------------------------------------------

void ScanService::Impl::step(bool tms) {
  chain.clock(tms, false);
  ++tck;
}

EndState ScanService::Impl::endStateOf(const ScanRequest &request) {
  switch (request.words[kEndStateWord]) {
  case kEndIdle:
    return EndState::Idle;
  case kEndPauseDr:
    return EndState::PauseDr;
  case kEndPauseIr:
    return EndState::PauseIr;
  default:
    chain.reporter.warn(WarningCode::UnknownEndState, [&] {
      return "end-state code " + std::to_string(request.words[kEndStateWord]) +
             " is none of 2 (Run-Test/Idle), 5 (Pause-DR), 6 (Pause-IR); taken as 2";
    });
    return EndState::Idle;
  }
}

// Leaving a pause state goes Exit2, Update, Run-Test/Idle: the update of a
// parked scan happens here.
void ScanService::Impl::leaveToIdle() {
  while (chain.state != TapState::RunTestIdle)
    step(detail::TmsToward(chain.state, TapState::RunTestIdle));
}

// From Run-Test/Idle through Capture to Pause. Capture-IR on the way loads
// ...01, which the next Update-IR latches as the instruction.
void ScanService::Impl::walkToPause(bool ir) {
  step(true);         // Select-DR-Scan
  if (ir) step(true); // Select-IR-Scan
  step(false);        // Capture
  step(true);         // Exit1
  step(false);        // Pause
}

// From Exit1 of a scan to its end state.
void ScanService::Impl::finishScan(bool ir, EndState end) {
  if ((ir && end == EndState::PauseIr) || (!ir && end == EndState::PauseDr)) {
    step(false); // Pause: the update waits for the next walk
    return;
  }
  step(true);  // Update
  step(false); // Run-Test/Idle
  if (end != EndState::Idle) walkToPause(end == EndState::PauseIr);
}

void ScanService::Impl::runMove(const Call &call) {
  const EndState end = endStateOf(call.request);
  leaveToIdle();
  if (end != EndState::Idle) walkToPause(end == EndState::PauseIr);
  if (!tracing()) return;
  TraceEvent event = scanEvent(call);
  if (call.target != kNowhere) event.tap = chain.taps[call.target].name();
  event.tck = tck;
  emit(event);
}

// --- scans --------------------------------------------------------------------

void ScanService::Impl::checkLengths(bool ir, std::size_t tap, std::uint32_t bitCount) {
  if (!tracing()) return; // the checks only warn
  const detail::TapModel &model = chain.taps[tap];
  if (ir) {
    if (bitCount != model.irLength())
      chain.reporter.warn(WarningCode::InstructionLength, [&] {
        return "instruction scan of " + std::to_string(bitCount) + " bits to TAP '" + model.name() +
               "', whose instruction register has " + std::to_string(model.irLength()) + " bits";
      });
    return;
  }
  if (bitCount != model.drLength())
    chain.reporter.warn(WarningCode::DataLength, [&] {
      return "data scan of " + std::to_string(bitCount) + " bits to TAP '" + model.name() +
             "', whose selected register (" + detail::DataRegisterName(model.selected()) +
             ") has " + std::to_string(model.drLength()) + " bits";
    });
  for (std::size_t other : chain.chain) {
    const detail::TapModel &padded = chain.taps[other];
    if (other == tap || padded.drLength() == detail::kBypassLength) continue;
    chain.reporter.warn(WarningCode::DataLength, [&] {
      return "one bit of padding for TAP '" + padded.name() + "', whose selected register (" +
             detail::DataRegisterName(padded.selected()) + ") has " +
             std::to_string(padded.drLength()) + " bits";
    });
  }
}

// The padding bits of a scan, from the chain as it stands once the current
// state is left.
ScanService::Impl::Padding ScanService::Impl::paddingFor(bool ir, std::size_t tap) const {
  Padding padding;
  bool tdoSide = false; // the chain runs from TDI: TAPs after the target are on its TDO side
  for (std::size_t other : chain.chain) {
    if (other == tap) {
      tdoSide = true;
      continue;
    }
    const std::uint32_t bits = ir ? chain.taps[other].irLength() : detail::kBypassLength;
    (tdoSide ? padding.tdoSide : padding.tdiSide) += bits;
  }
  return padding;
}

void ScanService::Impl::runScan(const Call &call) {
  const bool ir = call.request.words[kRegisterKindWord] == kInstructionRegister;
  const EndState end = endStateOf(call.request);
  leaveToIdle();
  const std::size_t tap = call.target;
  if (tap == kNowhere || chain.inChain[tap] == 0) {
    chain.reporter.warn(WarningCode::TapNotInChain, [&] {
      return "scan addressed to " + targetLabel(tap) +
             " not in the chain: nothing shifted, the capture reads all zeros";
    });
    if (call.capture != nullptr && !options.shadow)
      std::fill_n(call.capture, ScanWords(call.bitCount), 0u);
    if (tracing()) {
      TraceEvent event = scanEvent(call);
      if (call.capture != nullptr) event.capture = Words(call.capture, call.bitCount);
      event.tck = tck;
      emit(event);
    }
    return;
  }
  checkLengths(ir, tap, call.bitCount);
  const detail::TapModel &model = chain.taps[tap];
  const bool routerWord = !ir && model.selected() == detail::DataRegister::RouterWord;
  const char *registerName = ir ? "instruction" : detail::DataRegisterName(model.selected());
  const Padding padding = tracing() ? paddingFor(ir, tap) : Padding{};

  const bool compared = options.shadow && call.capture != nullptr;
  std::uint32_t *capture = call.capture;
  if (compared) {
    modelCapture.assign(ScanWords(call.bitCount), 0u);
    capture = modelCapture.data();
  }
  shiftThroughChain(call, ir, end, capture);
  if (compared) compareWithBoard(call, registerName);

  if (!tracing()) return;
  TraceEvent event = scanEvent(call);
  event.registerName = registerName;
  event.shifted = true;
  event.paddingTdoSide = padding.tdoSide;
  event.paddingTdiSide = padding.tdiSide;
  if (call.capture != nullptr) event.capture = Words(call.capture, call.bitCount);
  if (routerWord) {
    const detail::RouterModel &router = *model.router();
    event.word = router.decode(FirstWord(call.bits, call.fill, call.bitCount));
    if (call.capture != nullptr)
      event.captureWord = router.decode(FirstWord(call.capture, false, call.bitCount));
  }
  event.tck = tck;
  emit(event);
}

void ScanService::Impl::shiftThroughChain(const Call &call, bool ir, EndState end,
                                          std::uint32_t *capture) {
  step(true);         // Select-DR-Scan
  if (ir) step(true); // Select-IR-Scan
  step(false);        // Capture
  ChainScan shift;
  shift.ir = ir;
  shift.target = call.target;
  shift.bits = call.fill ? nullptr : call.bits;
  shift.bitCount = call.bitCount;
  shift.capture = capture;
  shift.tdoLog = options.tdoLog;
  shift.pinByPin = options.pinByPin;
  tck += 1 + chain.scanLength(shift);
  chain.scanFromCapture(shift); // to Exit1
  finishScan(ir, end);
}

std::int32_t ScanService::Impl::scan(CallKind kind, const ScanRequest *request,
                                     const ScanData *data) {
  if (!admit(EventKind::Scan)) return kScanLimitStatus;
  if (request == nullptr || data == nullptr) return refuse(EventKind::Scan);
  Call call;
  call.kind = kind;
  call.request = *request;
  call.target = target;
  // A fill passes 16 bytes: only the bit count and the fill byte are read.
  call.bitCount = data->bitCount;
  call.fill = kind == CallKind::ScanFill || data->fill != 0;
  if (!call.fill) {
    call.bits = data->bitsOut;
    if (call.bits == nullptr && call.bitCount > 0) return refuse(EventKind::Scan);
  }
  if (kind == CallKind::ScanInOut) call.capture = data->capture;
  if (options.shadow) settleDifference(&call);
  if (options.hold && call.request.words[kScanModeWord] == kHeldScanMode) {
    hold(call);
    return RCX_OK;
  }
  flush();
  run(call);
  return RCX_OK;
}

std::int32_t ScanService::Impl::moveState(const ScanRequest *request) {
  if (!admit(EventKind::Move)) return kScanLimitStatus;
  if (options.shadow) settleDifference(nullptr);
  if (request == nullptr) return refuse(EventKind::Move);
  Call call;
  call.kind = CallKind::Move;
  call.request = *request;
  call.target = target;
  // A move among held-back scans waits its turn with them.
  if (options.hold && !held.empty())
    hold(call);
  else
    run(call);
  return RCX_OK;
}

// --- beside a real board -------------------------------------------------------

namespace {

// Bits beyond the bit count are not the scan's.
std::vector<std::uint32_t> ScanBits(const std::uint32_t *bits, std::uint32_t bitCount) {
  std::vector<std::uint32_t> words = Words(bits, bitCount);
  if (!words.empty() && bitCount % 32 != 0) words.back() &= (1u << (bitCount % 32)) - 1;
  return words;
}

// "0x1F0A", most significant digit first, as many digits as the bit count needs.
std::string HexBits(const std::vector<std::uint32_t> &words, std::uint32_t bitCount) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  const std::uint32_t digits = bitCount == 0 ? 1 : (bitCount + 3) / 4;
  for (std::uint32_t digit = digits; digit-- > 0;) {
    const std::uint32_t bit = digit * 4;
    const std::uint32_t word = bit / 32 < words.size() ? words[bit / 32] : 0;
    out += kDigits[(word >> (bit % 32)) & 0xF];
  }
  return out;
}

bool HasBit(const DecodedWord &word, std::string_view prefix) {
  for (const std::string &name : word.dataBits)
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// What the file would have to say for the model to capture what the board
// did, where the router word's bits tell.
std::string PortHint(const DecodedWord &real, const DecodedWord &model) {
  const bool realPresent = HasBit(real, "status");
  const bool modelPresent = HasBit(model, "status");
  if (modelPresent && !realPresent)
    return "; the board's port reads as not present: the file would say port = { present = "
           "false }";
  if (realPresent && !modelPresent)
    return "; the board has a port there: the file would not say port = { present = false }";
  const bool realReady = HasBit(real, "ready");
  const bool modelReady = HasBit(model, "ready");
  if (modelReady && !realReady)
    return "; the board's port is not ready where the file's is: the file would say a longer "
           "ready_latency, or never_ready = true";
  if (realReady && !modelReady)
    return "; the board's port reads ready where the file's does not yet: the file would say a "
           "shorter ready_latency, and not never_ready = true";
  return "";
}

} // namespace

void ScanService::Impl::compareWithBoard(const Call &call, const char *registerName) {
  std::vector<std::uint32_t> real = ScanBits(call.capture, call.bitCount);
  std::vector<std::uint32_t> model = ScanBits(modelCapture.data(), call.bitCount);
  if (real == model) return;
  Difference found;
  found.call = call;
  found.call.bits = nullptr;
  found.call.capture = nullptr;
  if (!call.fill && call.bits != nullptr) found.bits = Words(call.bits, call.bitCount);
  found.real = std::move(real);
  found.model = std::move(model);
  found.registerName = registerName;
  difference = std::move(found);
}

// The next call decides: the same scan again is the next try of a poll,
// which is compared in its turn; anything else ends the run, whose last
// capture is its outcome.
void ScanService::Impl::settleDifference(const Call *next) {
  if (!difference) return;
  const Difference &pending = *difference;
  if (next != nullptr && next->kind == pending.call.kind && next->target == pending.call.target &&
      std::equal(std::begin(next->request.words), std::end(next->request.words),
                 std::begin(pending.call.request.words)) &&
      next->bitCount == pending.call.bitCount && next->fill == pending.call.fill &&
      (next->capture != nullptr) && Words(next->bits, next->bitCount) == pending.bits) {
    difference.reset();
    return;
  }
  Difference settled = std::move(*difference);
  difference.reset();
  if (catchUp(settled) || !options.compare) return;
  chain.reporter.warn(WarningCode::BoardDiffers, [&] { return differenceText(settled); });
}

// The same scan on the model alone, quietly, until it captures what the
// board did: a port that readied sooner on the board than in the file is
// not a difference.
bool ScanService::Impl::catchUp(Difference &pending) {
  Call repeat = pending.call;
  if (repeat.target == kNowhere || chain.inChain[repeat.target] == 0) return false;
  repeat.bits = repeat.fill ? nullptr : pending.bits.data();
  const bool ir = repeat.request.words[kRegisterKindWord] == kInstructionRegister;
  TraceSink *sink = chain.reporter.sink();
  chain.reporter.setSink(nullptr);
  const EndState end = endStateOf(repeat.request);
  bool caught = false;
  for (std::uint32_t tries = 0; tries < kCatchUpTries && !caught; ++tries) {
    leaveToIdle();
    modelCapture.assign(ScanWords(repeat.bitCount), 0u);
    shiftThroughChain(repeat, ir, end, modelCapture.data());
    caught = ScanBits(modelCapture.data(), repeat.bitCount) == pending.real;
  }
  chain.reporter.setSink(sink);
  return caught;
}

std::string ScanService::Impl::differenceText(const Difference &pending) const {
  const std::uint32_t bitCount = pending.call.bitCount;
  std::vector<std::uint32_t> differing(pending.real.size());
  for (std::size_t word = 0; word < differing.size(); ++word)
    differing[word] = pending.real[word] ^ pending.model[word];
  std::string text = "the board differs from its file: " + targetLabel(pending.call.target) + ", " +
                     pending.registerName;
  std::string hint;
  const detail::TapModel *model =
      pending.call.target != kNowhere ? &chain.taps[pending.call.target] : nullptr;
  if (model != nullptr && model->router() != nullptr && pending.registerName == "router word" &&
      !pending.real.empty()) {
    const DecodedWord real = model->router()->decode(pending.real[0]);
    const DecodedWord expected = model->router()->decode(pending.model[0]);
    if (!real.registerName.empty()) text += " (" + real.registerName + ")";
    hint = PortHint(real, expected);
  } else if (pending.registerName == "idcode" && !pending.real.empty()) {
    hint = "; the file would say idcode = " + HexBits(pending.real, 32);
  }
  return text + ": the board captured " + HexBits(pending.real, bitCount) + ", the file's model " +
         HexBits(pending.model, bitCount) + " (bits " + HexBits(differing, bitCount) + " differ)" +
         hint;
}

// --- the other operations -----------------------------------------------------

std::int32_t ScanService::Impl::idleDelay(std::uint32_t delay) {
  if (!admit(EventKind::IdleDelay)) return kScanLimitStatus;
  if (options.shadow) settleDifference(nullptr);
  flush();
  tck = 0;
  std::uint32_t left = delay;
  for (; left > 0 && !detail::IsIdleLoopState(chain.state); --left)
    step(false);
  tck += left; // the rest are clocks in a state where nothing happens
  chain.idleClocks(left);
  if (tracing()) {
    TraceEvent event = callEvent(EventKind::IdleDelay, RCX_OK);
    event.delay = delay;
    event.tck = tck;
    emit(event);
  }
  return RCX_OK;
}

std::int32_t ScanService::Impl::control(std::uint32_t code, std::uint64_t argument) {
  if (!admit(EventKind::Control)) return kScanLimitStatus;
  if (options.shadow) settleDifference(nullptr);
  flush();
  if (tracing()) {
    TraceEvent event = callEvent(EventKind::Control, RCX_OK);
    event.controlCode = code;
    event.controlArgument = argument;
    emit(event);
  }
  return RCX_OK;
}

bool ScanService::Impl::pathMatches(const PathSpec &path) const {
  std::size_t distinct = 0;
  for (std::size_t index = 0; index < path.subpaths.size(); ++index) {
    const std::size_t subpath = path.subpaths[index];
    if (std::find(path.subpaths.begin(), path.subpaths.begin() + index, subpath) !=
        path.subpaths.begin() + index)
      continue;
    ++distinct;
    if (std::find(chain.linkedOrder.begin(), chain.linkedOrder.end(), subpath) ==
        chain.linkedOrder.end())
      return false;
  }
  return distinct == chain.linkedOrder.size();
}

std::string ScanService::Impl::linkedNames() const {
  std::string names;
  for (std::size_t subpath : chain.linkedOrder)
    names += (names.empty() ? "" : ", ") + chain.subpathName(subpath);
  return names.empty() ? "none" : names;
}

// The subpaths a value's bits stand for, when the board has one bit per
// subpath; null for a bit beyond its subpaths. The path is kept in the
// service, whose room for the subpaths is made once.
const PathSpec *ScanService::Impl::oneBitPath(std::uint64_t pathValue) {
  const std::size_t count = chain.spec.subpaths.size();
  if (count < kMostOneBitSubpaths && (pathValue >> count) != 0) return nullptr;
  bitPath.value = pathValue;
  bitPath.subpaths.clear();
  for (std::size_t subpath = 0; subpath < count; ++subpath)
    if (((pathValue >> subpath) & 1) != 0) bitPath.subpaths.push_back(subpath);
  return &bitPath;
}

// The path a value stands for: a declared one, or its bits; null for none.
const PathSpec *ScanService::Impl::pathFor(std::uint64_t pathValue) {
  if (chain.spec.pathValues == PathValues::OneBitPerSubpath) return oneBitPath(pathValue);
  const PathSpec *path = nullptr;
  for (const PathSpec &candidate : chain.spec.paths)
    if (candidate.value == pathValue) path = &candidate;
  return path;
}

// "path 'both' (5)", or "path value 5" for a path without a name.
std::string ScanService::Impl::pathLabel(const PathSpec &path) const {
  if (path.name.empty()) return "path value " + std::to_string(path.value);
  return "path '" + path.name + "' (" + std::to_string(path.value) + ")";
}

std::string ScanService::Impl::unknownPathText(std::uint64_t pathValue) const {
  if (chain.spec.pathValues != PathValues::OneBitPerSubpath)
    return "path value " + std::to_string(pathValue) + " is not one the board declares";
  return "path value " + std::to_string(pathValue) + " sets a bit beyond the board's " +
         std::to_string(chain.spec.subpaths.size()) + " subpaths (one bit per subpath)";
}

std::int32_t ScanService::Impl::selectPath(std::uint64_t pathValue) {
  if (!admit(EventKind::SelectPath)) return kScanLimitStatus;
  if (options.shadow) settleDifference(nullptr);
  flush();
  const PathSpec *path = pathFor(pathValue);
  if (path == nullptr) {
    chain.reporter.warn(WarningCode::UnknownPath, [&] { return unknownPathText(pathValue); });
  } else if (!pathMatches(*path)) {
    chain.reporter.warn(WarningCode::PathMismatch, [&] {
      std::string wanted;
      for (std::size_t subpath : path->subpaths)
        wanted += (wanted.empty() ? "" : ", ") + chain.subpathName(subpath);
      return pathLabel(*path) + " stands for " + (wanted.empty() ? "none" : wanted) +
             ", but the routers have linked " + linkedNames();
    });
  }
  if (tracing()) {
    TraceEvent event = callEvent(EventKind::SelectPath, RCX_OK);
    event.pathValue = pathValue;
    if (path != nullptr) event.pathName = path->name;
    event.chain = board.chain();
    event.linked = board.linked();
    emit(event);
  }
  return RCX_OK;
}

std::int32_t ScanService::Impl::pod(bool connect, std::uint8_t code, std::uint64_t pathValue,
                                    const std::uint32_t *subpathIds, std::uint32_t subpathCount) {
  if (!admit(connect ? EventKind::PodConnect : EventKind::PodDisconnect)) return kScanLimitStatus;
  if (options.shadow) settleDifference(nullptr);
  flush();
  const std::int32_t answer = options.podDeclines ? RCX_E_POD_NOT_DONE
                              : connect           ? chain.spec.podConnectAnswer
                                                  : chain.spec.podDisconnectAnswer;
  if (answer == RCX_OK && subpathIds != nullptr) {
    for (std::uint32_t index = 0; index < subpathCount; ++index)
      for (std::size_t subpath = 0; subpath < chain.spec.subpaths.size(); ++subpath)
        if (chain.spec.subpaths[subpath].itemId == subpathIds[index])
          chain.setLinked(subpath, connect);
  }
  if (tracing()) {
    TraceEvent event =
        callEvent(connect ? EventKind::PodConnect : EventKind::PodDisconnect, answer);
    event.podCode = code;
    event.pathValue = pathValue;
    if (subpathIds != nullptr) event.subpathIds.assign(subpathIds, subpathIds + subpathCount);
    emit(event);
  }
  return answer;
}

// --- ScanService ----------------------------------------------------------------

ScanService::ScanService(Simulator &board, ScanServiceOptions options)
    : impl_(std::make_unique<Impl>(board, options)) {}
ScanService::~ScanService() = default;

const ScanServiceTable *ScanService::table() const { return &impl_->table; }
void *ScanService::context() { return impl_.get(); }

void ScanService::setTarget(std::uint32_t deviceIndex) {
  impl_->targetSet = true;
  impl_->targetDevice = deviceIndex;
  impl_->target = kNowhere;
  const std::vector<TapSpec> &taps = impl_->chain.spec.taps;
  for (std::size_t tap = 0; tap < taps.size(); ++tap)
    if (taps[tap].deviceIndex == deviceIndex) {
      impl_->target = tap;
      break;
    }
}

void ScanService::beginStep() {
  impl_->calls = 0;
  impl_->limitWarned = false;
}

void ScanService::flush() {
  impl_->flush();
  if (impl_->options.shadow) impl_->settleDifference(nullptr);
}

void ScanService::reportBoardDifference(const std::string &message) {
  impl_->chain.reporter.warn(WarningCode::BoardDiffers,
                             [&] { return "the board differs from its file: " + message; });
}
std::uint64_t ScanService::callsThisStep() const { return impl_->calls; }
void ScanService::setSink(TraceSink *sink) { impl_->chain.reporter.setSink(sink); }

} // namespace sim
