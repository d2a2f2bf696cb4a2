// Recording scan service for tests: logs every call with all its arguments
// and the bits out copied at call time, answers captures from a scripted
// queue, scripts pod results, and can fail the k-th call of any operation.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace kit {

enum class ScanOp {
  SelectPath,
  IdleDelay,
  MoveState,
  ScanFill,
  ScanOut,
  ScanInOut,
  Control,
  PodConnect,
  PodDisconnect,
};
const char *OpName(ScanOp op);

// One scan-service call with everything it carried.
struct ScanCall {
  ScanOp op;
  bool hasRequest = false;
  ScanRequest request{};
  bool hasData = false;
  std::uint64_t segmentCount = 0;
  std::uint32_t bitCount = 0;
  std::uint8_t fill = 0;
  std::uint8_t fillPadding[3] = {0, 0, 0};
  std::vector<std::uint32_t> bitsOut; // (bitCount + 31) / 32 words, copied at call time
  bool bitsOutNull = true;
  bool captureBufferGiven = false;          // ScanData capture pointer non-null
  const void *outCaptureArgument = nullptr; // ScanOut's fourth argument
  const void *moveSecondArgument = nullptr; // MoveState's second argument
  std::uint32_t moveThirdArgument = 0;      // MoveState's third argument
  std::uint32_t controlCode = 0;
  std::uint64_t controlArgument = 0;
  std::uint64_t pathValue = 0; // SelectPath, PodConnect, PodDisconnect
  std::uint32_t delay = 0;     // IdleDelay
  std::uint8_t podCode = 0;
  const std::uint32_t *podIdsPointer = nullptr;
  std::vector<std::uint32_t> podIds;
  std::int32_t returned = 0; // the status answered
};

// The comparable shape of a call, as driver sequence tables are written:
// operation, register kind, scan mode, end-state code, bit count, value.
//   ScanOut/ScanInOut: the request's kind, mode and end; value = first word out.
//   ScanFill: kind, mode, end, bits; value 0.
//   MoveState: end = word 4; value = word 3 (the state argument).
//   Control: value = code; IdleDelay: value = delay; SelectPath: value = path;
//   PodConnect/PodDisconnect: value = code byte.
struct Step {
  ScanOp op;
  std::uint32_t reg = 0;
  std::uint32_t mode = 0;
  std::uint32_t end = 0;
  std::uint32_t bits = 0;
  std::uint64_t value = 0;
  bool operator==(const Step &) const = default;
};
void PrintTo(const Step &step, std::ostream *os);
std::ostream &operator<<(std::ostream &os, const Step &step);
using Steps = std::vector<Step>;

// Builders for expected sequences; each returns the steps of one primitive.
namespace seq {
// Short names of the header's register kinds and end states, for tables.
inline constexpr std::uint32_t IR = RCX_REGISTER_INSTRUCTION, DR = RCX_REGISTER_DATA;
inline constexpr std::uint32_t IDLE = RCX_END_RUN_TEST_IDLE, PDR = RCX_END_PAUSE_DR,
                               PIR = RCX_END_PAUSE_IR;
Steps Write(std::uint32_t mode, std::uint32_t reg, std::uint32_t end, std::uint32_t bits,
            std::uint32_t value); // ScanWrite
Steps Exchange(std::uint32_t mode, std::uint32_t reg, std::uint32_t end, std::uint32_t bits,
               std::uint32_t value); // ScanExchange
Steps Read(std::uint32_t reg, std::uint32_t end, std::uint32_t bits,
           std::uint32_t value); // ScanRead: mode 1, then 2
Steps Poll(std::uint32_t reg, std::uint32_t end, std::uint32_t bits, std::uint32_t value,
           int tries = 1); // ScanPoll tries (mode 2 exchanges)
Steps Ones(std::uint32_t reg, std::uint32_t end, std::uint32_t bits); // ScanOnes
Steps Move(std::uint32_t state, std::uint32_t end);                   // ScanMoveState
Steps Finish();                                                       // ScanFinish
Steps Idle(std::uint32_t delay);                                      // ScanIdleDelay
Steps Path(std::uint64_t value);                                      // ScanSetPath
Steps PodConnect();
Steps PodDisconnect();
Steps Flatten(std::initializer_list<Steps> parts);
} // namespace seq

class ScanRecorder {
public:
  ScanRecorder();
  ScanRecorder(const ScanRecorder &) = delete;
  ScanRecorder &operator=(const ScanRecorder &) = delete;

  const ScanServiceTable *table() const { return &table_; }
  void *context() { return this; }

  // Captures: every ScanInOut of scan mode 2 with a capture buffer takes the
  // next queued read-back (or the default when the queue is empty); scans of
  // scan mode 1 fill their capture buffer with kPoison, which the component
  // must never use.
  static constexpr std::uint32_t kPoison = 0xDEADBEEFu;
  void queueCapture(std::uint32_t word);
  void queueCapture(std::vector<std::uint32_t> words);            // a multi-word capture
  void queueCaptures(std::initializer_list<std::uint32_t> words); // one read-back each
  void defaultCapture(std::uint32_t word);
  std::size_t pendingCaptures() const { return captures_.size(); }

  // What PodConnect and PodDisconnect answer (default -120).
  void podResults(std::int32_t connect, std::int32_t disconnect);

  // The k-th call (1-based; 0 = every call) of `op` returns `status`.
  void failCall(ScanOp op, int k, std::int32_t status);

  int calls(ScanOp op) const;
  const std::vector<ScanCall> &log() const { return log_; }
  Steps steps() const;
  // Checks the fixed request words and data fields of every logged call
  // against the primitives' templates; describes the first misfit.
  bool wellFormed(std::string *why) const;
  void clear(); // log, counters and injected failures

private:
  static std::int32_t SelectPath(void *ctx, std::uint64_t path);
  static std::int32_t IdleDelay(void *ctx, std::uint32_t delay);
  static std::int32_t MoveState(void *ctx, const ScanRequest *r, const void *unused,
                                std::uint32_t one);
  static std::int32_t ScanFill(void *ctx, const ScanRequest *r, const ScanData *d);
  static std::int32_t ScanOut(void *ctx, const ScanRequest *r, const ScanData *d,
                              std::uint32_t *capture);
  static std::int32_t ScanInOut(void *ctx, const ScanRequest *r, const ScanData *d);
  static std::int32_t Control(void *ctx, std::uint32_t code, std::uint64_t argument);
  static std::int32_t PodConnect(void *ctx, std::uint8_t code, std::uint64_t path,
                                 const std::uint32_t *ids, std::uint32_t count);
  static std::int32_t PodDisconnect(void *ctx, std::uint8_t code, std::uint64_t path,
                                    const std::uint32_t *ids, std::uint32_t count);

  std::int32_t record(ScanCall call);

  ScanServiceTable table_{};
  std::vector<ScanCall> log_;
  std::map<ScanOp, int> counts_;
  std::map<std::pair<ScanOp, int>, std::int32_t> failures_;
  std::deque<std::vector<std::uint32_t>> captures_;
  std::uint32_t defaultCapture_ = 0;
  std::int32_t podConnect_ = -120;
  std::int32_t podDisconnect_ = -120;
};

} // namespace kit
