// The scan service: scan requests become walks of the TAP state machine and
// runs of Shift clocks on the simulated chain. Scans of scan mode 1 wait in
// a queue until a scan of scan mode 2 (or any other call) carries them out.
#include "sim/scan_service.hpp"

#include "sim/scan_service_impl.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

namespace {

// Every slot of the table receives the context as an untyped pointer and turns it back into the
// Impl here. It must be the pointer that ScanService::context() hands out: static_cast from void*
// checks nothing, so the address of the ScanService itself would compile and then read the wrong
// memory.
ScanService::Impl &Service(void *context) { return *static_cast<ScanService::Impl *>(context); }

std::int32_t SelectPathSlot(void *context, std::uint64_t pathValue) {
  return Service(context).selectPath(pathValue);
}
std::int32_t IdleDelaySlot(void *context, std::uint32_t delay) {
  return Service(context).idleDelay(delay);
}
std::int32_t MoveStateSlot(void *context, const ScanRequest *request, const void *second,
                           std::uint32_t third) {
  return Service(context).moveState(request, second, third);
}
std::int32_t ScanFillSlot(void *context, const ScanRequest *request, const ScanData *data) {
  return Service(context).scan(CallKind::ScanFill, request, data, nullptr);
}
// The capture pointer goes no further than the request check. scan() sets a call's capture for
// ScanInOut alone, from data->capture, so nothing is written through this argument here.
std::int32_t ScanOutSlot(void *context, const ScanRequest *request, const ScanData *data,
                         std::uint32_t *capture) {
  return Service(context).scan(CallKind::ScanOut, request, data, capture);
}
std::int32_t ScanInOutSlot(void *context, const ScanRequest *request, const ScanData *data) {
  return Service(context).scan(CallKind::ScanInOut, request, data, nullptr);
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

// N is deduced from the table's array, so a change in the number of unused slots needs no change
// here. The overload below takes a group of one slot, which lets the constructor treat both alike.
template <std::size_t N> void FillUnserved(RcxUnusedSlot (&slots)[N]) {
  for (RcxUnusedSlot &slot : slots)
    slot = reinterpret_cast<RcxUnusedSlot>(&UnservedSlot);
}
void FillUnserved(RcxUnusedSlot &slot) { slot = reinterpret_cast<RcxUnusedSlot>(&UnservedSlot); }

// The low bits of a scan as one word, for decoding a router word.
std::uint32_t FirstWord(const std::uint32_t *bits, bool fill, std::uint32_t bitCount) {
  // Capped at 32 because one word is all that is returned: a scan of 40 bits yields its first 32.
  // With 5 bits and a first word of 0xE3 the mask is 0x1F and the result 0x03.
  const std::uint32_t mask = static_cast<std::uint32_t>(detail::LowBits(std::min(bitCount, 32u)));
  // A fill has no bit array to read, so it counts as all ones within the mask.
  if (fill) return mask;
  return bits != nullptr && bitCount > 0 ? bits[0] & mask : 0;
}

} // namespace

ScanService::Impl::Impl(Simulator &boardRef, ScanServiceOptions serviceOptions)
    : board(boardRef), chain(*boardRef.impl_), options(serviceOptions) {
  // Shadow mode wins over holding back: with hold off nothing enters the queue, and a scan has run
  // by the time scan() returns.
  if (options.shadow) options.hold = false;
  // A caller that reaches for an unused slot finds a function that answers
  // kUnservedScanSlotStatus, not an unset pointer.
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
  // Starting room, not a limit: both containers grow past it. That growth can move heldBits, which
  // is why held calls remember an offset into it and not an address.
  held.reserve(kHeldCallsReserved);
  heldBits.reserve(kHeldWordsReserved);
  if (chain.spec.pathValues == PathValues::OneBitPerSubpath)
    bitPath.subpaths.reserve(chain.spec.subpaths.size());
  // One mark per subpath, where 0 means not linked. pathMatches() expects to find all of them at 0
  // and puts them back before it returns.
  pathMarks.assign(chain.spec.subpaths.size(), 0);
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
  // Fills in what is known from the call alone. The clock count and the captured bits exist only
  // after the run, so the callers add them.
  const bool isMove = call.kind == CallKind::Move;
  event.kind = isMove ? EventKind::Move : EventKind::Scan;
  event.scanMode = call.request.words[RCX_WORD_SCAN_MODE];
  event.registerKind = call.request.words[RCX_WORD_REGISTER_KIND];
  event.stateArgument = call.request.words[RCX_WORD_STATE_ARGUMENT];
  event.endState = call.request.words[RCX_WORD_END_STATE];
  event.request.assign(std::begin(call.request.words), std::end(call.request.words));
  event.moveArgument = call.moveArgument;
  event.segmentCount = call.segmentCount;
  event.fillByte = call.fillByte;
  // A move shifts nothing, so the bit fields keep their defaults. The TAP name is skipped as well,
  // and runMove() sets it.
  if (isMove) return event;
  event.bitCount = call.bitCount;
  event.fill = call.fill;
  if (!call.fill) event.bitsOut = Words(call.bits, call.bitCount);
  event.captured = call.capture != nullptr;
  if (call.target != kNowhere) event.tap = chain.taps[call.target].name();
  return event;
}

std::string ScanService::Impl::targetLabel(std::size_t tap) const {
  // The target is kNowhere in two cases, never set or set to a device that is no TAP; targetSet
  // tells them apart.
  if (tap != kNowhere) return "TAP '" + chain.taps[tap].name() + "'";
  if (!targetSet) return "no TAP (no target set)";
  return "device index " + std::to_string(targetDevice) + ", which is no TAP of the board,";
}

// --- the scan limit -----------------------------------------------------------

bool ScanService::Impl::admit(EventKind kind) {
  // Counted before the test, so refused calls count too. With a limit of 3, calls 1 to 3 pass,
  // call 4 warns and is refused, and call 5 is refused without a second warning. A limit of 0
  // means none. beginStep() starts the count again.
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
  // Reached before any flush or run, so held calls stay queued and the chain does not move. The
  // call has still been counted by admit().
  if (tracing()) emit(callEvent(kind, RCX_E_ARGUMENT));
  return RCX_E_ARGUMENT;
}

// --- holding back -------------------------------------------------------------

void ScanService::Impl::hold(const Call &call) {
  // The outgoing bits are copied because the caller may reuse its buffer once the call returns.
  // Each call notes where its words start: if the first scan takes two words at offset 0, the next
  // starts at offset 2. The capture pointer is not copied in this way: it still points to the
  // caller's memory, which must last until the queue runs.
  Call copy = call;
  copy.heldBitsAt = heldBits.size();
  if (call.bits != nullptr)
    heldBits.insert(heldBits.end(), call.bits, call.bits + ScanWords(call.bitCount));
  // The caller's address must not outlive the call; flush() sets a new one from heldBitsAt.
  copy.bits = nullptr;
  held.push_back(copy);
}

void ScanService::Impl::flush() {
  // Runs the calls in the order they were made. Addresses into heldBits can be formed now because
  // nothing is added while the loop runs; a run() that held further calls would break both this
  // and the iteration. With an empty queue it does nothing, so callers need not test first.
  for (Call &call : held) {
    // Moves and database calls carry no bits, and a fill keeps its null pointer.
    const bool scan = call.kind != CallKind::Move && call.kind != CallKind::Database;
    if (scan && !call.fill) call.bits = heldBits.data() + call.heldBitsAt;
    run(call);
  }
  held.clear();
  heldBits.clear();
}

void ScanService::Impl::run(const Call &call) {
  // Counts for one call at a time, so the clocks in an event include those that leave the state
  // the previous call parked in.
  tck = 0;
  if (call.kind == CallKind::Move)
    runMove(call);
  else if (call.kind == CallKind::Database)
    showDatabaseCall(call);
  else
    runScan(call);
}

void ScanService::Impl::showDatabaseCall(const Call &call) {
  // Only shows the call and does not ask whether tracing is on: noteDatabaseCall() has checked
  // that before it shows or queues one.
  TraceEvent event = callEvent(EventKind::DatabaseCall, RCX_OK);
  event.databaseSlot = call.databaseSlot;
  event.databaseItem = call.databaseItem;
  event.databaseKey = call.databaseKey;
  emit(event);
}

// --- walking the state machine ------------------------------------------------

void ScanService::Impl::step(bool tms) {
  chain.clock(tms, false);
  ++tck;
}

EndState ScanService::Impl::endStateOf(const ScanRequest &request) {
  switch (request.words[RCX_WORD_END_STATE]) {
  case RCX_END_RUN_TEST_IDLE:
    return EndState::Idle;
  case RCX_END_PAUSE_DR:
    return EndState::PauseDr;
  case RCX_END_PAUSE_IR:
    return EndState::PauseIr;
  default:
    chain.reporter.warn(WarningCode::UnknownEndState, [&] {
      return "end-state code " + std::to_string(request.words[RCX_WORD_END_STATE]) +
             " is none of 2 (Run-Test/Idle), 5 (Pause-DR), 6 (Pause-IR); taken as 2";
    });
    return EndState::Idle;
  }
}

// Leaving a pause state goes Exit2, Update, Run-Test/Idle: the update of a
// parked scan happens here.
void ScanService::Impl::leaveToIdle() {
  // TMS is chosen anew from the state reached. Pause-DR takes three clocks, TMS 1, 1, 0;
  // Run-Test/Idle takes none.
  while (chain.state != TapState::RunTestIdle)
    step(detail::TmsToward(chain.state, TapState::RunTestIdle));
}

// From Run-Test/Idle through Capture to Pause. Capture-IR on the way loads
// ...01, which the next Update-IR latches as the instruction.
void ScanService::Impl::walkToPause(bool ir) {
  // The TMS values are fixed, so the walk is right only from Run-Test/Idle. It takes four clocks
  // to Pause-DR and five to Pause-IR, and goes from Capture straight to Exit1, so no bit is
  // shifted.
  step(true);         // Select-DR-Scan
  if (ir) step(true); // Select-IR-Scan
  step(false);        // Capture
  step(true);         // Exit1
  step(false);        // Pause
}

// From Exit1 of a scan to its end state.
void ScanService::Impl::finishScan(bool ir, EndState end) {
  // The scan can park only in the pause state of its own register column. A data scan that is to
  // end in Pause-IR first goes through Update-DR and Run-Test/Idle and then walks over: two clocks
  // and five more.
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
  // The way always leads through Run-Test/Idle, even when the chain already rests in the wanted
  // state. From Pause-DR to Pause-DR takes 3 + 4 = 7 clocks, and the update of a parked scan
  // happens on the way.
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
  // The target alone is checked for an instruction scan, since the padding covers the other
  // instruction registers at their full length. A data scan pads with one bit per TAP, so there
  // the other TAPs matter too.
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
  // A TAP in BYPASS takes its one bit of padding: only the others can warn.
  for (std::size_t other : chain.activeDr) {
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
// state is left: every other TAP's instruction register, or one BYPASS bit
// each, on either side of the target.
ScanService::Impl::Padding ScanService::Impl::paddingFor(bool ir, std::size_t tap) const {
  // Needs a TAP that is in the chain, which runScan() has made sure of; the chain then has at
  // least one member and the subtractions stay at zero or above. With instruction lengths 4, 6 and
  // 5 and the middle one as target, 4 bits lie on the TDI side and 15 - 4 - 6 = 5 on the TDO side.
  // For data, position 0 of three gives 0 and 2.
  Padding padding;
  if (ir) {
    const std::size_t before = chain.irBefore(tap);
    padding.tdiSide = static_cast<std::uint32_t>(before);
    padding.tdoSide =
        static_cast<std::uint32_t>(chain.irTotal - before - chain.taps[tap].irLength());
  } else {
    const std::size_t position = chain.chainPosition(tap);
    padding.tdiSide = static_cast<std::uint32_t>(position * detail::kBypassLength);
    padding.tdoSide =
        static_cast<std::uint32_t>((chain.chain.size() - 1 - position) * detail::kBypassLength);
  }
  return padding;
}

void ScanService::Impl::runScan(const Call &call) {
  const bool ir = call.request.words[RCX_WORD_REGISTER_KIND] == RCX_REGISTER_INSTRUCTION;
  const EndState end = endStateOf(call.request);
  // Must come before the target is looked up: the update of a parked scan happens here and can
  // change the selected registers and which TAPs are in the chain.
  leaveToIdle();
  const std::size_t tap = call.target;
  // kNowhere is tested first because it is no valid index into inChain.
  if (tap == kNowhere || chain.inChain[tap] == 0) {
    chain.reporter.warn(WarningCode::TapNotInChain, [&] {
      return "scan addressed to " + targetLabel(tap) +
             " not in the chain: nothing shifted, the capture reads all zeros";
    });
    // In shadow mode the caller's buffer is never written by the model, here or after a real
    // shift.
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
  // The register, its name and the padding are noted before the shift. The model is a reference,
  // and the Update that ends the scan may select another register or change the chain, so reading
  // them afterwards could describe the next scan.
  const bool routerWord = !ir && model.selected() == detail::DataRegister::RouterWord;
  const char *registerName = ir ? "instruction" : detail::DataRegisterName(model.selected());
  // Only the trace event uses this.
  const Padding padding = tracing() ? paddingFor(ir, tap) : Padding{};

  const bool compared = options.shadow && call.capture != nullptr;
  std::uint32_t *capture = call.capture;
  // The model shifts into a buffer of its own, which leaves the caller's contents in place for the
  // comparison that follows.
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
  // This is the caller's buffer. In shadow mode the model's own result is therefore not what the
  // event shows.
  if (call.capture != nullptr) event.capture = Words(call.capture, call.bitCount);
  if (routerWord) {
    // Dereferenced without a test: a TAP that has RouterWord selected is taken to have a router
    // model.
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
  // The shift starts in Capture and ends in Exit1, the state finishScan() expects. A null bits
  // pointer marks a fill.
  ChainScan shift;
  shift.ir = ir;
  shift.target = call.target;
  shift.bits = call.fill ? nullptr : call.bits;
  shift.bitCount = call.bitCount;
  shift.capture = capture;
  shift.tdoLog = options.tdoLog;
  shift.pinByPin = options.pinByPin;
  // These clocks do not pass through step(), so they are added here: one from Capture to Shift,
  // then one per bit of the whole scan, the last of which reaches Exit1. A data scan with a
  // scanLength of 10, from Run-Test/Idle and back, makes 2 + 11 + 2 = 15 clocks.
  tck += 1 + chain.scanLength(shift);
  chain.scanFromCapture(shift); // to Exit1
  finishScan(ir, end);
}

std::int32_t ScanService::Impl::scan(CallKind kind, const ScanRequest *request,
                                     const ScanData *data, const void *extraCapture) {
  // The order counts: the limit comes first, then the null tests, and only a complete request is
  // checked, noted and then held or run.
  if (!admit(EventKind::Scan)) return kScanLimitStatus;
  if (request == nullptr || data == nullptr) return refuse(EventKind::Scan);
  Call call;
  call.kind = kind;
  call.request = *request;
  // Fixed at the time of the call, so a held scan keeps its TAP when setTarget() names another one
  // before the queue runs.
  call.target = target;
  // A fill passes 16 bytes: only the bit count and the fill byte are read.
  call.bitCount = data->bitCount;
  // A nonzero fill byte turns the other two kinds of scan into fills as well, and their bitsOut is
  // then not looked at.
  call.fill = kind == CallKind::ScanFill || data->fill != 0;
  if (!call.fill) {
    call.bits = data->bitsOut;
    // A null pointer is accepted for a scan of no bits.
    if (call.bits == nullptr && call.bitCount > 0) return refuse(EventKind::Scan);
  }
  // May be null, in which case the scan runs without a capture.
  if (kind == CallKind::ScanInOut) call.capture = data->capture;
  call.segmentCount = data->segmentCount;
  call.fillByte = data->fill;
  // What the check finds goes to the reporter; it does not change the answer or stop the scan.
  detail::CheckScanRequest(*request, *data, kind == CallKind::ScanFill, kind == CallKind::ScanInOut,
                           extraCapture, chain.reporter);
  detail::StepCall noted;
  noted.scanMode = request->words[RCX_WORD_SCAN_MODE];
  noted.registerKind = request->words[RCX_WORD_REGISTER_KIND];
  noted.bitCount = call.bitCount;
  noted.fill = call.fill;
  noted.captured = call.capture != nullptr;
  noted.word = FirstWord(call.bits, call.fill, call.bitCount);
  // Noted when the call arrives, not when it runs, so the step's record follows call order
  // whatever is held back.
  steps.note(noted);
  if (options.shadow) settleDifference(&call);
  // The caller gets RCX_OK before a single clock has been made for this scan.
  if (options.hold && call.request.words[RCX_WORD_SCAN_MODE] == RCX_SCAN_MODE_HELD) {
    hold(call);
    return RCX_OK;
  }
  // Earlier held calls must reach the chain first. If scans A and B are held and C is not, the
  // call for C runs A, B and C in that order.
  flush();
  run(call);
  return RCX_OK;
}

std::int32_t ScanService::Impl::moveState(const ScanRequest *request, const void *second,
                                          std::uint32_t third) {
  if (!admit(EventKind::Move)) return kScanLimitStatus;
  if (options.shadow) settleDifference(nullptr);
  if (request == nullptr) return refuse(EventKind::Move);
  detail::CheckMoveRequest(*request, second, third, chain.reporter);
  detail::StepCall noted;
  noted.kind = detail::StepCall::Kind::Move;
  noted.value = request->words[RCX_WORD_STATE_ARGUMENT];
  noted.endState = request->words[RCX_WORD_END_STATE];
  steps.note(noted);
  // No flush is needed before a move runs at once. That happens only when the queue is empty, as
  // it always is with hold off.
  Call call;
  call.kind = CallKind::Move;
  call.moveArgument = third;
  call.request = *request;
  call.target = target;
  // A move among held-back scans waits its turn with them.
  if (options.hold && !held.empty())
    hold(call);
  else
    run(call);
  return RCX_OK;
}

// --- the other operations -----------------------------------------------------

std::int32_t ScanService::Impl::idleDelay(std::uint32_t delay) {
  if (!admit(EventKind::IdleDelay)) return kScanLimitStatus;
  if (options.shadow) settleDifference(nullptr);
  {
    detail::StepCall noted;
    noted.kind = detail::StepCall::Kind::IdleDelay;
    noted.value = delay;
    steps.note(noted);
  }
  // The delay belongs after the held scans, in the state where they leave the chain.
  flush();
  tck = 0;
  std::uint32_t left = delay;
  // Single steps are made only until the chain reaches a state that TMS 0 does not leave; the rest
  // is counted in one go, so a long delay costs little. From Test-Logic-Reset, a delay of 100 is
  // one step to Run-Test/Idle and 99 clocks in bulk.
  for (; left > 0 && !detail::IsIdleLoopState(chain.state); --left)
    step(false);
  // With the steps already counted, tck now equals the delay asked for.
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
  // The code is checked, noted and traced, and has no effect on the chain. Every code is answered
  // with RCX_OK.
  detail::CheckControl(code, argument, chain.reporter);
  {
    detail::StepCall noted;
    noted.kind = detail::StepCall::Kind::Control;
    noted.value = code;
    steps.note(noted);
  }
  // Although the call does nothing to the chain itself, it still makes the held scans run.
  flush();
  if (tracing()) {
    TraceEvent event = callEvent(EventKind::Control, RCX_OK);
    event.controlCode = code;
    event.controlArgument = argument;
    emit(event);
  }
  return RCX_OK;
}

// The path's subpaths, each counted once, are exactly those linked. Marks
// kept per subpath make it one pass over each list, however long.
bool ScanService::Impl::pathMatches(const PathSpec &path) {
  // With subpaths 0 and 2 linked, a path listing 2, 0, 2 counts two distinct ones and matches,
  // since the second 2 is already marked as seen. A path listing only 0 counts one against two and
  // does not. An empty path matches when nothing is linked.
  enum Mark : std::uint8_t { NotLinked, Linked, LinkedAndSeen };
  for (std::size_t subpath : chain.linkedOrder)
    pathMarks[subpath] = Linked;
  std::size_t distinct = 0;
  bool allLinked = true;
  for (std::size_t subpath : path.subpaths) {
    if (pathMarks[subpath] == NotLinked) {
      allLinked = false;
      // Leaves the loop, not the method: the marks still have to be cleared below, or the next
      // call would start with stale ones.
      break;
    }
    if (pathMarks[subpath] == Linked) ++distinct;
    pathMarks[subpath] = LinkedAndSeen;
  }
  // Only linked subpaths were ever marked, so clearing these clears everything.
  for (std::size_t subpath : chain.linkedOrder)
    pathMarks[subpath] = NotLinked;
  return allLinked && distinct == chain.linkedOrder.size();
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
  // The count is tested first because shifting a 64-bit value by its full width is undefined. With
  // three subpaths, value 5 stands for subpaths 0 and 2, while value 8 leaves 1 after the shift
  // and is refused.
  if (count < kMostOneBitSubpaths && (pathValue >> count) != 0) return nullptr;
  bitPath.value = pathValue;
  bitPath.subpaths.clear();
  for (std::size_t subpath = 0; subpath < count; ++subpath)
    if (((pathValue >> subpath) & 1) != 0) bitPath.subpaths.push_back(subpath);
  // Points to the service's single buffer, so the result holds only until the next call.
  return &bitPath;
}

// The path a value stands for: a declared one, or its bits; null for none.
const PathSpec *ScanService::Impl::pathFor(std::uint64_t pathValue) {
  if (chain.spec.pathValues == PathValues::OneBitPerSubpath) return oneBitPath(pathValue);
  // The search does not stop at a match: if two declared paths share a value, the later one is
  // used.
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
  {
    detail::StepCall noted;
    noted.kind = detail::StepCall::Kind::SelectPath;
    noted.value = pathValue;
    steps.note(noted);
  }
  // Held scans may change which subpaths the routers link, so they must run before the path is
  // compared.
  flush();
  // Selecting a path links nothing. The value is only compared with what is linked by now, and an
  // unknown or mismatched path brings a warning while the answer stays RCX_OK.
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
    describeChain(event);
    emit(event);
  }
  return RCX_OK;
}

// The chain in full when it is short or asked for, else what joined and
// left it since the last selection showed it.
void ScanService::Impl::describeChain(TraceEvent &event) {
  // Taken even when the whole chain is shown, so that the next selection lists only what changed
  // after this one.
  const Simulator::Impl::ChainChanges changes = chain.takeChainChanges();
  event.chainLength = chain.chain.size();
  event.linkedCount = chain.linkedOrder.size();
  if (options.wholeChain || chain.chain.size() <= kWholeChainTaps) {
    event.chain = board.chain();
    event.linked = board.linked();
    return;
  }
  event.chainByChanges = true;
  for (std::size_t tap : changes.joined)
    event.chainJoined.push_back(board.chainTap(tap));
  for (std::size_t tap : changes.left)
    event.chainLeft.push_back(board.chainTap(tap));
  for (std::size_t subpath : changes.linkedNow)
    event.linkedNow.push_back(board.linkedSubpath(subpath));
  for (std::size_t subpath : changes.linkedNoLonger)
    event.linkedNoLonger.push_back(board.linkedSubpath(subpath));
}

namespace {

// Compares item ids alone. That makes equal_range find every subpath with the same id, and the
// sort and the search must both use it.
bool ByItem(const std::pair<std::uint32_t, std::size_t> &a,
            const std::pair<std::uint32_t, std::size_t> &b) {
  return a.first < b.first;
}

} // namespace

// Several subpaths may carry one item id: the pod links each of them, in
// the board's order.
void ScanService::Impl::indexSubpathsByItem() {
  // Item ids 7, 3, 7 for subpaths 0, 1, 2 become (3,1), (7,0), (7,2): the stable sort keeps 0
  // ahead of 2.
  subpathsByItem.reserve(chain.spec.subpaths.size());
  for (std::size_t subpath = 0; subpath < chain.spec.subpaths.size(); ++subpath)
    subpathsByItem.emplace_back(chain.spec.subpaths[subpath].itemId, subpath);
  std::stable_sort(subpathsByItem.begin(), subpathsByItem.end(), ByItem);
}

std::int32_t ScanService::Impl::pod(bool connect, std::uint8_t code, std::uint64_t pathValue,
                                    const std::uint32_t *subpathIds, std::uint32_t subpathCount) {
  if (!admit(connect ? EventKind::PodConnect : EventKind::PodDisconnect)) return kScanLimitStatus;
  if (options.shadow) settleDifference(nullptr);
  // Held scans were made under the old links, so they run before the pod changes them.
  flush();
  // The option to decline overrides whatever answer the board declares.
  const std::int32_t answer = options.podDeclines ? RCX_E_POD_NOT_DONE
                              : connect           ? chain.spec.podConnectAnswer
                                                  : chain.spec.podDisconnectAnswer;
  detail::CheckPodCode(code, chain.reporter);
  {
    detail::StepCall noted;
    noted.kind = detail::StepCall::Kind::Pod;
    noted.answer = answer;
    steps.note(noted);
  }
  // Links change only when the answer is RCX_OK; a pod that declines leaves the chain as it was.
  if (answer == RCX_OK && subpathIds != nullptr) {
    // Built on first use and not refreshed afterwards, so it relies on the board's subpaths and
    // item ids staying the same.
    if (subpathsByItem.empty()) indexSubpathsByItem();
    for (std::uint32_t index = 0; index < subpathCount; ++index) {
      // An id that no subpath carries gives an empty range and is passed over without a warning.
      const auto [first, last] =
          std::equal_range(subpathsByItem.begin(), subpathsByItem.end(),
                           std::pair<std::uint32_t, std::size_t>{subpathIds[index], 0}, ByItem);
      for (auto it = first; it != last; ++it)
        chain.setLinked(it->second, connect);
    }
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
// Defined here, where Impl is a complete type, because deleting it through the unique_ptr requires
// that.
ScanService::~ScanService() = default;

// This table and the context below belong together: each served slot needs that context as its
// first argument. Both point into impl_ and end with the service.
const ScanServiceTable *ScanService::table() const { return &impl_->table; }
void *ScanService::context() { return impl_.get(); }

void ScanService::setTarget(std::uint32_t deviceIndex) {
  impl_->targetSet = true;
  impl_->targetDevice = deviceIndex;
  // Applies to later calls; those already held carry the target they were made with.
  impl_->target = impl_->chain.tapOfDevice(deviceIndex);
}

void ScanService::beginStep() {
  // Only the call count starts again. Held scans are not run and carry over into the new step.
  impl_->calls = 0;
  impl_->limitWarned = false;
}

void ScanService::beginRoute(const RouteStep &step) { impl_->steps.begin(step, impl_->chain); }

void ScanService::endRoute(std::int32_t status) {
  // The held scans must have reached the chain before the step's end is judged against it.
  impl_->flush();
  impl_->steps.end(status, impl_->chain, impl_->chain.reporter);
}

int ScanService::adaptiveCountChange() const { return impl_->steps.adaptiveDelta(); }

void ScanService::noteDatabaseCall(int slot, std::uint32_t item, const std::string &key) {
  Impl &impl = *impl_;
  // Outside a route the call leaves no trace at all. Inside one it neither counts towards the scan
  // limit nor makes held scans run.
  if (!impl.steps.active()) return;
  detail::StepCall noted;
  noted.kind = detail::StepCall::Kind::Database;
  noted.adaptiveKey = key == detail::kAdaptiveDeviceKey;
  impl.steps.note(noted);
  if (!impl.tracing()) return;
  // Shown in call order: after the scans held back before it.
  Call call;
  call.kind = CallKind::Database;
  call.databaseSlot = slot;
  call.databaseItem = item;
  call.databaseKey = key;
  // With nothing held, showing it at once already keeps the order.
  if (impl.options.hold && !impl.held.empty())
    impl.held.push_back(std::move(call));
  else
    impl.showDatabaseCall(call);
}

void ScanService::flush() {
  impl_->flush();
  // Shadow mode holds nothing back, so there the flush finds an empty queue and this is the part
  // that does the work.
  if (impl_->options.shadow) impl_->settleDifference(nullptr);
}

void ScanService::reportBoardDifference(const std::string &message) {
  impl_->chain.reporter.warn(WarningCode::BoardDiffers,
                             [&] { return "the board differs from its file: " + message; });
}
std::uint64_t ScanService::callsThisStep() const { return impl_->calls; }
void ScanService::setSink(TraceSink *sink) { impl_->chain.reporter.setSink(sink); }

} // namespace sim
