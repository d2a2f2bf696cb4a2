// Recording scan service: every call is copied into the log at call time,
// since the component's request records live on its stack only for the call.
#include "scan_recorder.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>

namespace kit {

namespace {

// Request word indexes and the values every scan carries in them.
constexpr int kWordMode = 0, kWordKind = 1, kWordState = 2, kWordEnd = 3, kWordForm = 7;
// ScanInOut treats these two modes differently: a held scan gets poison in its capture buffer, a
// done scan gets a scripted read-back.
constexpr std::uint32_t kScanModeHeld = 1, kScanModeDone = 2;
constexpr std::uint32_t kFormData = 4, kFormFill = 1;
constexpr std::uint32_t kFinishCode = 12;
constexpr std::uint8_t kPodCode = 0x43;
// TakeData copies at most this many words of bits out, whatever bit count the call claims.
constexpr std::uint32_t kMaxBitsOutWords = 4;
constexpr std::size_t kFillDataBytes = 16; // a fill scan passes the first three fields only

// Starts a record with only the operation set; every other field keeps its default, so a printed
// or compared record shows zeros for whatever the operation does not carry.
ScanCall Call(ScanOp op) {
  ScanCall call{};
  call.op = op;
  return call;
}

// Rounds up to whole 32-bit words: 32 bits give 63 / 32 = 1, 33 bits give 64 / 32 = 2, and 0 bits
// give 0.
std::uint32_t WordsFor(std::uint32_t bits) { return (bits + 31) / 32; }

// A null request is recorded as hasRequest false with zeroed words, so the call still reaches the
// log and CallFits can report it, rather than the recorder dereferencing null.
ScanCall Begin(ScanOp op, const ScanRequest *r) {
  ScanCall call = Call(op);
  if (r != nullptr) {
    call.hasRequest = true;
    call.request = *r;
  }
  return call;
}

// Reads the whole ScanData, pointers included, so it serves ScanOut and ScanInOut only; ScanFill
// has its own shorter copy. Null data leaves hasData false.
void TakeData(ScanCall &call, const ScanData *d) {
  if (d == nullptr) return;
  call.hasData = true;
  call.segmentCount = d->segmentCount;
  call.bitCount = d->bitCount;
  call.fill = d->fill;
  std::memcpy(call.fillPadding, d->reserved, sizeof(call.fillPadding));
  call.bitsOutNull = d->bitsOut == nullptr;
  if (d->bitsOut != nullptr) {
    // The cap bounds the read from the caller's buffer: 70 bits copy 3 words, while 200 bits would
    // need 7 and copy only 4.
    const std::uint32_t n = std::min(WordsFor(d->bitCount), kMaxBitsOutWords);
    call.bitsOut.assign(d->bitsOut, d->bitsOut + n);
  }
  call.captureBufferGiven = d->capture != nullptr;
}

// Request words 3, 5..10 as every scan sets them; `form` is word 8.
bool ScanWordsFit(const ScanRequest &r, std::uint32_t form, std::string *why) {
  // Pairs of zero-based word index and required value. Indexes 0, 1 and 3 (mode, kind and end) are
  // absent because they vary from scan to scan, and index 7 is compared with `form` below.
  static constexpr struct {
    int index;
    std::uint32_t value;
  } kFixed[] = {{2, 1}, {4, 2}, {5, 4}, {6, 0}, {8, 1}, {9, 0}};
  for (const auto &f : kFixed) {
    if (r.words[f.index] != f.value) {
      *why = "request word index " + std::to_string(f.index) + " is " +
             std::to_string(r.words[f.index]) + ", not " + std::to_string(f.value);
      return false;
    }
  }
  if (r.words[kWordForm] != form) {
    *why = "data form (word index 7) is " + std::to_string(r.words[kWordForm]) + ", not " +
           std::to_string(form);
    return false;
  }
  return true;
}

// Judges one logged call and, on a misfit, puts the reason in `why`, which must not be null here.
// The presence checks come before the switch so that the word checks never judge the zeroed
// request of a call that had none.
bool CallFits(const ScanCall &c, std::string *why) {
  const bool scan =
      c.op == ScanOp::ScanFill || c.op == ScanOp::ScanOut || c.op == ScanOp::ScanInOut;
  if ((scan || c.op == ScanOp::MoveState) && !c.hasRequest) {
    *why = "no request";
    return false;
  }
  if (scan && !c.hasData) {
    *why = "no scan data";
    return false;
  }
  if (scan && c.segmentCount != 1) {
    *why = "segment count " + std::to_string(c.segmentCount);
    return false;
  }
  // The OR is nonzero as soon as one of the three bytes is, so a single test covers them all.
  if (scan && (c.fillPadding[0] | c.fillPadding[1] | c.fillPadding[2]) != 0) {
    *why = "nonzero bytes after the fill byte";
    return false;
  }
  switch (c.op) {
  case ScanOp::ScanFill:
    if (!ScanWordsFit(c.request, kFormFill, why)) return false;
    // ScanWordsFit leaves the mode open, but a fill scan is accepted in held mode only; data scans
    // may carry either mode and are not checked for it.
    if (c.request.words[kWordMode] != kScanModeHeld) {
      *why = "fill scan of scan mode " + std::to_string(c.request.words[kWordMode]);
      return false;
    }
    if (c.fill != 1) {
      *why = "fill scan without fill 1";
      return false;
    }
    return true;
  case ScanOp::ScanOut:
  case ScanOp::ScanInOut:
    if (!ScanWordsFit(c.request, kFormData, why)) return false;
    if (c.fill != 0) {
      *why = "data scan with fill " + std::to_string(c.fill);
      return false;
    }
    // ScanOut can receive a capture buffer in two places, inside ScanData or as its fourth
    // argument, and both must be null.
    if (c.op == ScanOp::ScanOut && (c.captureBufferGiven || c.outCaptureArgument != nullptr)) {
      *why = "ScanOut with a capture buffer";
      return false;
    }
    return true;
  case ScanOp::MoveState:
    // Indexes 2 and 3 are skipped: they hold the target state and the end state, which a move may
    // choose freely and which steps() reports.
    for (int i : {0, 1, 4, 5, 6, 7, 8, 9}) {
      if (c.request.words[i] != 0) {
        *why = "move request word index " + std::to_string(i) + " is " +
               std::to_string(c.request.words[i]);
        return false;
      }
    }
    if (c.moveSecondArgument != nullptr || c.moveThirdArgument != 1) {
      *why = "move arguments are not (null, 1)";
      return false;
    }
    return true;
  case ScanOp::Control:
    if (c.controlCode != kFinishCode || c.controlArgument != 0) {
      *why = "control (" + std::to_string(c.controlCode) + ", " +
             std::to_string(c.controlArgument) + ")";
      return false;
    }
    return true;
  case ScanOp::PodConnect:
  case ScanOp::PodDisconnect:
    // Only the code byte is fixed; the path and the ids are logged for tests to inspect but not
    // judged here.
    if (c.podCode != kPodCode) {
      *why = "pod code " + std::to_string(c.podCode);
      return false;
    }
    return true;
  case ScanOp::SelectPath:
  case ScanOp::IdleDelay:
    // Their single argument may take any value, so there is nothing to compare.
    return true;
  }
  return true;
}

} // namespace

const char *OpName(ScanOp op) {
  switch (op) {
  case ScanOp::SelectPath:
    return "SelectPath";
  case ScanOp::IdleDelay:
    return "IdleDelay";
  case ScanOp::MoveState:
    return "MoveState";
  case ScanOp::ScanFill:
    return "ScanFill";
  case ScanOp::ScanOut:
    return "ScanOut";
  case ScanOp::ScanInOut:
    return "ScanInOut";
  case ScanOp::Control:
    return "Control";
  case ScanOp::PodConnect:
    return "PodConnect";
  case ScanOp::PodDisconnect:
    return "PodDisconnect";
  }
  return "?";
}

// --- printing steps ---------------------------------------------------------

std::ostream &operator<<(std::ostream &os, const Step &s) {
  os << OpName(s.op) << '(';
  std::ostringstream extra; // fields the operation does not carry, shown only when set
  // Prints a field only when it is nonzero, so an unexpected value in a step shows up in a failure
  // message without cluttering the usual ones.
  auto field = [&](const char *name, std::uint64_t v) {
    if (v != 0) extra << ", " << name << ' ' << v;
  };
  switch (s.op) {
  case ScanOp::ScanFill:
  case ScanOp::ScanOut:
  case ScanOp::ScanInOut:
    os << "reg " << s.reg << ", mode " << s.mode << ", end " << s.end << ", bits " << s.bits
       << ", value 0x" << std::hex << s.value << std::dec;
    break;
  case ScanOp::MoveState:
    os << "state " << s.value << ", end " << s.end;
    field("reg", s.reg), field("mode", s.mode), field("bits", s.bits);
    break;
  default:
    switch (s.op) {
    case ScanOp::Control:
      os << "code " << s.value;
      break;
    case ScanOp::IdleDelay:
      os << "delay " << s.value;
      break;
    case ScanOp::SelectPath:
      os << "path 0x" << std::hex << s.value << std::dec;
      break;
    default:
      os << "code 0x" << std::hex << s.value << std::dec;
      break;
    }
    field("reg", s.reg), field("mode", s.mode), field("end", s.end), field("bits", s.bits);
    break;
  }
  return os << extra.str() << ')';
}

// GoogleTest finds this overload by argument-dependent lookup and uses it to print steps in failed
// comparisons.
void PrintTo(const Step &step, std::ostream *os) { *os << step; }

// --- expected sequences -----------------------------------------------------

namespace seq {
Steps Write(std::uint32_t mode, std::uint32_t reg, std::uint32_t end, std::uint32_t bits,
            std::uint32_t value) {
  // The braces follow Step's field order, which puts reg before mode, while the parameters take
  // mode first.
  return {{ScanOp::ScanOut, reg, mode, end, bits, value}};
}
Steps Exchange(std::uint32_t mode, std::uint32_t reg, std::uint32_t end, std::uint32_t bits,
               std::uint32_t value) {
  return {{ScanOp::ScanInOut, reg, mode, end, bits, value}};
}
Steps Read(std::uint32_t reg, std::uint32_t end, std::uint32_t bits, std::uint32_t value) {
  // One read is two exchanges alike except for the mode. Against the recorder the first is
  // answered with poison and the second takes one queued read-back, so a successful read uses up
  // one capture, not two.
  return Flatten({Exchange(kScanModeHeld, reg, end, bits, value),
                  Exchange(kScanModeDone, reg, end, bits, value)});
}
Steps Poll(std::uint32_t reg, std::uint32_t end, std::uint32_t bits, std::uint32_t value,
           int tries) {
  Steps steps;
  // Zero or negative `tries` gives an empty sequence.
  for (int i = 0; i < tries; ++i)
    steps.push_back({ScanOp::ScanInOut, reg, kScanModeDone, end, bits, value});
  return steps;
}
Steps Ones(std::uint32_t reg, std::uint32_t end, std::uint32_t bits) {
  return {{ScanOp::ScanFill, reg, kScanModeHeld, end, bits, 0}};
}
Steps Move(std::uint32_t state, std::uint32_t end) {
  // The state travels in `value`, matching how steps() maps a logged move.
  return {{ScanOp::MoveState, 0, 0, end, 0, state}};
}
Steps Finish() { return {{ScanOp::Control, 0, 0, 0, 0, kFinishCode}}; }
Steps Idle(std::uint32_t delay) { return {{ScanOp::IdleDelay, 0, 0, 0, 0, delay}}; }
Steps Path(std::uint64_t value) { return {{ScanOp::SelectPath, 0, 0, 0, 0, value}}; }
Steps PodConnect() { return {{ScanOp::PodConnect, 0, 0, 0, 0, kPodCode}}; }
Steps PodDisconnect() { return {{ScanOp::PodDisconnect, 0, 0, 0, 0, kPodCode}}; }
Steps Flatten(std::initializer_list<Steps> parts) {
  Steps all;
  for (const Steps &part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}
} // namespace seq

// --- the recorder -----------------------------------------------------------

ScanRecorder::ScanRecorder() {
  // The table holds static functions, which reach their recorder through the ctx argument; callers
  // must therefore pass context() along with table().
  table_.SelectPath = &ScanRecorder::SelectPath;
  table_.IdleDelay = &ScanRecorder::IdleDelay;
  table_.MoveState = &ScanRecorder::MoveState;
  table_.ScanFill = &ScanRecorder::ScanFill;
  table_.ScanOut = &ScanRecorder::ScanOut;
  table_.ScanInOut = &ScanRecorder::ScanInOut;
  table_.Control = &ScanRecorder::Control;
  table_.PodConnect = &ScanRecorder::PodConnect;
  table_.PodDisconnect = &ScanRecorder::PodDisconnect;
}

// The braces make a one-element vector holding `word`, that is, one read-back of a single word.
void ScanRecorder::queueCapture(std::uint32_t word) { captures_.push_back({word}); }
void ScanRecorder::queueCapture(std::vector<std::uint32_t> words) {
  captures_.push_back(std::move(words));
}
void ScanRecorder::queueCaptures(std::initializer_list<std::uint32_t> words) {
  // Each word becomes its own read-back: queueCaptures({1, 2}) answers two scans, whereas a
  // two-word vector given to queueCapture answers one.
  for (std::uint32_t word : words)
    queueCapture(word);
}
void ScanRecorder::defaultCapture(std::uint32_t word) { defaultCapture_ = word; }

void ScanRecorder::podResults(std::int32_t connect, std::int32_t disconnect) {
  podConnect_ = connect;
  podDisconnect_ = disconnect;
}

// A second failCall for the same operation and k replaces the first status.
void ScanRecorder::failCall(ScanOp op, int k, std::int32_t status) { failures_[{op, k}] = status; }

int ScanRecorder::calls(ScanOp op) const {
  // Looks the operation up without inserting it; one that was never called has no entry and counts
  // as 0. Calls made to fail are counted too.
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

// Reduces the log to comparable steps in call order. Failed calls appear like the others, since
// the returned status is not part of a Step.
Steps ScanRecorder::steps() const {
  Steps steps;
  for (const ScanCall &c : log_) {
    Step s{c.op};
    // For a call without a request these words are all zero, so its step shows zeros rather than
    // failing.
    const auto &w = c.request.words;
    switch (c.op) {
    case ScanOp::ScanOut:
    case ScanOp::ScanInOut:
    case ScanOp::ScanFill:
      s.reg = w[kWordKind];
      s.mode = w[kWordMode];
      s.end = w[kWordEnd];
      s.bits = c.bitCount;
      // Only the first word out is compared; later words must be checked through log(). A fill
      // scan, null bits or a zero bit count gives 0, which is also what seq::Ones expects.
      s.value = (c.op != ScanOp::ScanFill && !c.bitsOut.empty()) ? c.bitsOut[0] : 0;
      break;
    case ScanOp::MoveState:
      s.end = w[kWordEnd];
      s.value = w[kWordState];
      break;
    case ScanOp::Control:
      s.value = c.controlCode;
      break;
    case ScanOp::IdleDelay:
      s.value = c.delay;
      break;
    case ScanOp::SelectPath:
      s.value = c.pathValue;
      break;
    case ScanOp::PodConnect:
    case ScanOp::PodDisconnect:
      s.value = c.podCode;
      break;
    }
    steps.push_back(s);
  }
  return steps;
}

// Stops at the first misfit and names it by its zero-based place in the log, unlike failCall,
// which counts from 1 per operation. `why` may be null, and is left untouched when every call
// fits.
bool ScanRecorder::wellFormed(std::string *why) const {
  std::string reason;
  for (std::size_t i = 0; i < log_.size(); ++i) {
    if (!CallFits(log_[i], &reason)) {
      if (why != nullptr)
        *why = "call " + std::to_string(i) + " (" + OpName(log_[i].op) + "): " + reason;
      return false;
    }
  }
  return true;
}

// Queued captures, the default capture and the pod results survive. Because the counters restart,
// a failCall made afterwards counts k from the first call after the clear.
void ScanRecorder::clear() {
  log_.clear();
  counts_.clear();
  failures_.clear();
}

// Logs the call and answers its status: the one it carries in `returned`
// (0, or the scripted pod result) unless a failure is injected for it.
std::int32_t ScanRecorder::record(ScanCall call) {
  // A new counter starts at 0, so the first call of an operation is number 1, leaving 0 free to
  // mean every call.
  const int k = ++counts_[call.op];
  // The exact call number is tried before the catch-all. With failCall(op, 0, -1) and failCall(op,
  // 2, -5), calls 1, 2 and 3 return -1, -5 and -1.
  for (int which : {k, 0}) {
    auto failure = failures_.find({call.op, which});
    if (failure != failures_.end()) {
      call.returned = failure->second;
      break;
    }
  }
  log_.push_back(std::move(call));
  // `call` has been moved from, so the status is read from the logged copy.
  return log_.back().returned;
}

std::int32_t ScanRecorder::SelectPath(void *ctx, std::uint64_t path) {
  ScanCall call = Call(ScanOp::SelectPath);
  call.pathValue = path;
  return static_cast<ScanRecorder *>(ctx)->record(std::move(call));
}

std::int32_t ScanRecorder::IdleDelay(void *ctx, std::uint32_t delay) {
  ScanCall call = Call(ScanOp::IdleDelay);
  call.delay = delay;
  return static_cast<ScanRecorder *>(ctx)->record(std::move(call));
}

std::int32_t ScanRecorder::MoveState(void *ctx, const ScanRequest *r, const void *unused,
                                     std::uint32_t one) {
  ScanCall call = Begin(ScanOp::MoveState, r);
  call.moveSecondArgument = unused;
  call.moveThirdArgument = one;
  return static_cast<ScanRecorder *>(ctx)->record(std::move(call));
}

// Does not use TakeData, which would read the pointers beyond the first 16 bytes. In the log
// bitsOutNull therefore stays true and captureBufferGiven false, whatever the caller's memory
// holds there.
std::int32_t ScanRecorder::ScanFill(void *ctx, const ScanRequest *r, const ScanData *d) {
  ScanCall call = Begin(ScanOp::ScanFill, r);
  if (d != nullptr) {
    // Only the first 16 bytes exist: segment count, bit count, fill and padding.
    unsigned char head[kFillDataBytes];
    std::memcpy(head, d, sizeof(head));
    call.hasData = true;
    std::memcpy(&call.segmentCount, head + offsetof(ScanData, segmentCount),
                sizeof(call.segmentCount));
    std::memcpy(&call.bitCount, head + offsetof(ScanData, bitCount), sizeof(call.bitCount));
    call.fill = head[offsetof(ScanData, fill)];
    std::memcpy(call.fillPadding, head + offsetof(ScanData, reserved), sizeof(call.fillPadding));
  }
  return static_cast<ScanRecorder *>(ctx)->record(std::move(call));
}

// The capture argument is only logged; nothing is written through it.
std::int32_t ScanRecorder::ScanOut(void *ctx, const ScanRequest *r, const ScanData *d,
                                   std::uint32_t *capture) {
  ScanCall call = Begin(ScanOp::ScanOut, r);
  TakeData(call, d);
  call.outCaptureArgument = capture;
  return static_cast<ScanRecorder *>(ctx)->record(std::move(call));
}

std::int32_t ScanRecorder::ScanInOut(void *ctx, const ScanRequest *r, const ScanData *d) {
  auto *self = static_cast<ScanRecorder *>(ctx);
  ScanCall call = Begin(ScanOp::ScanInOut, r);
  TakeData(call, d);
  // Recording comes first because an injected failure decides whether the capture buffer is
  // answered at all.
  const std::int32_t status = self->record(std::move(call));
  // A failed scan leaves the capture buffer untouched and consumes no queued read-back, so a retry
  // receives the one the failed scan would have had.
  if (status != 0 || r == nullptr || d == nullptr || d->capture == nullptr) return status;
  const std::uint32_t words = WordsFor(d->bitCount);
  if (r->words[kWordMode] == kScanModeDone) {
    // The default fills the first word only, and is replaced when a read-back is queued.
    std::vector<std::uint32_t> readBack{self->defaultCapture_};
    if (!self->captures_.empty()) {
      readBack = std::move(self->captures_.front());
      self->captures_.pop_front();
    }
    // The bit count decides how much is written: for 64 bits a one-word read-back {7} gives 7, 0,
    // and a three-word one loses its last word.
    for (std::uint32_t i = 0; i < words; ++i)
      d->capture[i] = i < readBack.size() ? readBack[i] : 0;
  } else if (r->words[kWordMode] == kScanModeHeld) {
    // Overwrites every word the scan covers, so a component that uses a held scan's capture sees a
    // conspicuous value instead of stale data.
    std::fill(d->capture, d->capture + words, kPoison);
  }
  return status;
}

std::int32_t ScanRecorder::Control(void *ctx, std::uint32_t code, std::uint64_t argument) {
  ScanCall call = Call(ScanOp::Control);
  call.controlCode = code;
  call.controlArgument = argument;
  return static_cast<ScanRecorder *>(ctx)->record(std::move(call));
}

namespace {
// Copies the ids because the caller's array may be gone by the time a test looks; the stored
// pointer only shows what was passed. With null ids the list stays empty whatever `count` says.
ScanCall PodCall(ScanOp op, std::uint8_t code, std::uint64_t path, const std::uint32_t *ids,
                 std::uint32_t count) {
  ScanCall call = Call(op);
  call.podCode = code;
  call.pathValue = path;
  call.podIdsPointer = ids;
  if (ids != nullptr) call.podIds.assign(ids, ids + count);
  return call;
}
} // namespace

std::int32_t ScanRecorder::PodConnect(void *ctx, std::uint8_t code, std::uint64_t path,
                                      const std::uint32_t *ids, std::uint32_t count) {
  auto *self = static_cast<ScanRecorder *>(ctx);
  ScanCall call = PodCall(ScanOp::PodConnect, code, path, ids, count);
  // Set before recording, so the scripted result is the default answer and a matching failCall
  // still overrides it.
  call.returned = self->podConnect_;
  return self->record(std::move(call));
}

std::int32_t ScanRecorder::PodDisconnect(void *ctx, std::uint8_t code, std::uint64_t path,
                                         const std::uint32_t *ids, std::uint32_t count) {
  auto *self = static_cast<ScanRecorder *>(ctx);
  ScanCall call = PodCall(ScanOp::PodDisconnect, code, path, ids, count);
  call.returned = self->podDisconnect_;
  return self->record(std::move(call));
}

} // namespace kit
