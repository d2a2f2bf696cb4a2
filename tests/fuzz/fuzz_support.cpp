/*
 * Turns fuzzer bytes into numbers, texts and choices, and puts a scan service in front of a
 * recorder so that the same kind of bytes can decide how its calls end. A service callback first
 * counts itself against a cap, then forwards to the recorder's own table, and last lets the script
 * replace the status. The script is read strictly in call order, so an extra or dropped read
 * shifts the meaning of all the bytes after it. The functions at the end judge the outcome:
 * whether a status is an expected one and whether the recorded calls are well formed.
 */
#include "fuzz_support.hpp"

#include "board.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// --- the script -------------------------------------------------------------------

std::uint8_t ByteScript::byte() { return at_ < size_ ? data_[at_++] : 0; }

// Lowest byte first; input that ends early fills the rest with zeros, so a last pair 01 02 gives
// 0x00000201.
std::uint32_t ByteScript::word() {
  std::uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8)
    value |= static_cast<std::uint32_t>(byte()) << shift;
  return value;
}

// 128 is true for half the byte values and 0 for none. Exhausted input reads as byte 0, so any
// non-zero chance then comes out true.
bool ByteScript::chance(std::uint8_t outOf256) { return byte() < outOf256; }

// A count of 0 answers 0 without using a byte, which also avoids a division by zero.
std::size_t ByteScript::below(std::size_t count) { return count == 0 ? 0 : byte() % count; }

std::string ByteScript::bytes(std::size_t most) {
  // The length byte comes first and is used up even when `most` cuts it down.
  const std::size_t length = std::min<std::size_t>(byte(), most);
  std::string text;
  // Stops at the end of the input, so a text is cut short there and not padded with zero
  // characters.
  for (std::size_t i = 0; i < length && !empty(); ++i)
    text.push_back(static_cast<char>(byte()));
  return text;
}

std::string ByteScript::wordOr(const std::vector<std::string> &words, std::size_t most) {
  constexpr std::uint8_t kRawOneInEight = 32;
  // An empty list is tested first, so it costs no chance byte. On exhausted input the chance holds
  // and the answer is an empty text.
  if (words.empty() || chance(kRawOneInEight)) return bytes(most);
  return words[below(words.size())];
}

// --- the scripted scan service --------------------------------------------------------

namespace {

constexpr std::uint32_t kScanModeDone = 2; // request word 1 of a scan whose capture is used
constexpr std::uint8_t kFirstFailingByte = 0xF0;
constexpr std::int32_t kPodDone = 0;

// Rounds up: 32 bits need 1 word, 33 need 2, 0 need none.
std::uint32_t WordsFor(std::uint32_t bits) { return (bits + 31) / 32; }

ScriptedService &Self(void *ctx) { return *static_cast<ScriptedService *>(ctx); }

} // namespace

ScriptedService::ScriptedService(kit::ScanRecorder &recorder, ByteScript *script)
    : recorder_(recorder), inner_(*recorder.table()), script_(script) {
  table_.SelectPath = &SelectPath;
  table_.IdleDelay = &IdleDelay;
  table_.MoveState = &MoveState;
  table_.ScanFill = &ScanFill;
  table_.ScanOut = &ScanOut;
  table_.ScanInOut = &ScanInOut;
  table_.Control = &Control;
  table_.PodConnect = &PodConnect;
  table_.PodDisconnect = &PodDisconnect;
}

// Both the call count and the recording belong to one operation; without this reset, later
// operations would use up the cap left by earlier ones.
void ScriptedService::beginOperation() {
  calls_ = 0;
  recorder_.clear();
}

// The count rises before the test, so call number kCallCap still goes through and the next is
// refused, as is every later one until beginOperation.
bool ScriptedService::overCap() { return ++calls_ > kCallCap; }

// Most calls succeed; one byte in sixteen fails the call. A pod call is
// declined, done or failed.
std::int32_t ScriptedService::scriptedStatus(bool pod) {
  if (script_ == nullptr) return 0;
  // One byte is read per call whatever the result. Exhausted input gives 0: an ordinary call is
  // then left alone, while a pod call is declined.
  const std::uint8_t choice = script_->byte();
  if (pod) {
    switch (choice % 4) {
    case 0:
      return RCX_E_POD_NOT_DONE;
    case 1:
      return kPodDone;
    case 2:
      return kScriptedFailure;
    default:
      return 0; // the recorder's answer
    }
  }
  return choice >= kFirstFailingByte ? kScriptedFailure : 0;
}

// Gives a capturing scan fuzzed read-back data. A 40-bit scan takes 2 words, hence 8 script bytes;
// without a script nothing is queued and the recorder's own capture answer stands.
void ScriptedService::queueReadBack(const ScanRequest *request, const ScanData *data) {
  if (script_ == nullptr || request == nullptr || data == nullptr || data->capture == nullptr ||
      request->words[0] != kScanModeDone)
    return;
  std::vector<std::uint32_t> words(WordsFor(data->bitCount));
  for (std::uint32_t &word : words)
    word = script_->word();
  recorder_.queueCapture(std::move(words));
}

std::int32_t ScriptedService::SelectPath(void *ctx, std::uint64_t path) {
  ScriptedService &self = Self(ctx);
  // A call over the cap returns before it reaches the recorder or uses a script byte.
  if (self.overCap()) return kCapStatus;
  // Forwarded before the status is scripted, so a call that is made to fail is still recorded.
  const std::int32_t status = self.inner_.SelectPath(self.recorder_.context(), path);
  const std::int32_t scripted = self.scriptedStatus(false);
  // A scripted 0 means no override: the recorder's own status, failure included, is passed on.
  return scripted != 0 ? scripted : status;
}

std::int32_t ScriptedService::IdleDelay(void *ctx, std::uint32_t delay) {
  ScriptedService &self = Self(ctx);
  if (self.overCap()) return kCapStatus;
  const std::int32_t status = self.inner_.IdleDelay(self.recorder_.context(), delay);
  const std::int32_t scripted = self.scriptedStatus(false);
  return scripted != 0 ? scripted : status;
}

std::int32_t ScriptedService::MoveState(void *ctx, const ScanRequest *r, const void *unused,
                                        std::uint32_t one) {
  ScriptedService &self = Self(ctx);
  if (self.overCap()) return kCapStatus;
  const std::int32_t status = self.inner_.MoveState(self.recorder_.context(), r, unused, one);
  const std::int32_t scripted = self.scriptedStatus(false);
  return scripted != 0 ? scripted : status;
}

std::int32_t ScriptedService::ScanFill(void *ctx, const ScanRequest *r, const ScanData *d) {
  ScriptedService &self = Self(ctx);
  if (self.overCap()) return kCapStatus;
  const std::int32_t status = self.inner_.ScanFill(self.recorder_.context(), r, d);
  const std::int32_t scripted = self.scriptedStatus(false);
  return scripted != 0 ? scripted : status;
}

std::int32_t ScriptedService::ScanOut(void *ctx, const ScanRequest *r, const ScanData *d,
                                      std::uint32_t *capture) {
  ScriptedService &self = Self(ctx);
  if (self.overCap()) return kCapStatus;
  // The capture comes from the recorder alone; only the status is scripted here.
  const std::int32_t status = self.inner_.ScanOut(self.recorder_.context(), r, d, capture);
  const std::int32_t scripted = self.scriptedStatus(false);
  return scripted != 0 ? scripted : status;
}

std::int32_t ScriptedService::ScanInOut(void *ctx, const ScanRequest *r, const ScanData *d) {
  ScriptedService &self = Self(ctx);
  if (self.overCap()) return kCapStatus;
  // Queued ahead of the forwarded call, so that the words are there when the recorder answers this
  // scan. The script thus yields the read-back words first and the status byte after them.
  self.queueReadBack(r, d);
  const std::int32_t status = self.inner_.ScanInOut(self.recorder_.context(), r, d);
  const std::int32_t scripted = self.scriptedStatus(false);
  return scripted != 0 ? scripted : status;
}

std::int32_t ScriptedService::Control(void *ctx, std::uint32_t code, std::uint64_t argument) {
  ScriptedService &self = Self(ctx);
  if (self.overCap()) return kCapStatus;
  const std::int32_t status = self.inner_.Control(self.recorder_.context(), code, argument);
  const std::int32_t scripted = self.scriptedStatus(false);
  return scripted != 0 ? scripted : status;
}

std::int32_t ScriptedService::PodConnect(void *ctx, std::uint8_t code, std::uint64_t path,
                                         const std::uint32_t *ids, std::uint32_t count) {
  ScriptedService &self = Self(ctx);
  if (self.overCap()) return kCapStatus;
  const std::int32_t status =
      self.inner_.PodConnect(self.recorder_.context(), code, path, ids, count);
  // `true` selects the pod choices, where the byte modulo 4 decides.
  const std::int32_t scripted = self.scriptedStatus(true);
  return scripted != 0 ? scripted : status;
}

std::int32_t ScriptedService::PodDisconnect(void *ctx, std::uint8_t code, std::uint64_t path,
                                            const std::uint32_t *ids, std::uint32_t count) {
  ScriptedService &self = Self(ctx);
  if (self.overCap()) return kCapStatus;
  const std::int32_t status =
      self.inner_.PodDisconnect(self.recorder_.context(), code, path, ids, count);
  const std::int32_t scripted = self.scriptedStatus(true);
  return scripted != 0 ? scripted : status;
}

// --- checks ----------------------------------------------------------------------------

bool KnownStatus(std::int32_t status) {
  // A status the component newly returns has to be added here, or the targets that check with this
  // list abort on it. The cap's status is listed because a long operation cut off by the cap is an
  // accepted end.
  static constexpr std::int32_t kKnown[] = {
      RCX_OK,
      RCX_E_POD_NOT_DONE,
      RCX_E_ARGUMENT,
      RCX_E_NO_MEMORY,
      RCX_E_NO_RECORD,
      RCX_E_NO_SHARED_STATE,
      RCX_E_UNKNOWN_FAMILY,
      RCX_E_PORT_STATUS,
      RCX_E_PORT_STATUS0,
      RCX_E_POLL_TIMEOUT,
      RCX_E_BAD_SERIAL,
      RCX_E_BAD_PORT,
      RCX_E_TCLK_PROGRAM,
      RCX_E_NO_CELL,
      RCX_E_LOOKUP,
      RCX_E_MEMBER_WALK,
      RCX_E_PROBE_TEXT,
      RCX_E_PROBE_VALUE,
      RCX_E_KEYWORD,
      RCX_E_SUBPATH_TYPE,
      RCX_E_NOT_IMPLEMENTED,
      // Host statuses: the database's and the scripted scan service's.
      kit::kNoSuchDevice,
      kScriptedFailure,
      kCapStatus,
  };
  return std::find(std::begin(kKnown), std::end(kKnown), status) != std::end(kKnown);
}

// Looks at what the recorder holds now, so it has to run before the next beginOperation clears it.
// It aborts by itself to print the recorder's reason.
void RequireWellFormed(const kit::ScanRecorder &recorder) {
  std::string why;
  if (recorder.wellFormed(&why)) return;
  std::fprintf(stderr, "fuzz check failed: malformed scan-service call: %s\n", why.c_str());
  std::abort();
}

} // namespace fuzz
