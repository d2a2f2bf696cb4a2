// What the fuzz targets share: a reader that takes the fuzz input apart byte
// by byte (running out of input reads zeros), a scan service in front of the
// kit's recorder whose statuses and read-backs come from that input and
// whose calls are capped, and the check that a status is one the component
// may answer.
#pragma once

#include "fuzz_check.hpp"
#include "scan_recorder.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The input as a script. Every reader answers 0 (or an empty text) once the
// input is used up, so that any input is a whole script.
class ByteScript {
public:
  ByteScript(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte();
  std::uint32_t word();                 // four bytes, low first
  bool chance(std::uint8_t outOf256);   // true when the next byte is below the given value
  std::size_t below(std::size_t count); // 0 .. count - 1 (0 when count is 0)
  std::string bytes(std::size_t most);  // a length byte (at most `most`), then that many bytes
  // One of `words`, or (one time in eight) raw bytes.
  std::string wordOr(const std::vector<std::string> &words, std::size_t most);
  bool empty() const { return at_ >= size_; }

private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Statuses the script may make a scan-service call answer besides 0.
inline constexpr std::int32_t kScriptedFailure = -77;
// What every call answers once the operation has made kCallCap calls: the
// scripted clock repeats its last tick for ever, so a poll or a stall wait
// ends only through this.
inline constexpr std::int32_t kCapStatus = -990;
inline constexpr std::uint32_t kCallCap = 2048;

// A scan service that hands every call on to the recorder (which logs it
// and checks its form), after asking the script for the call's status and,
// for a capture, its read-back words. Without a script every call answers
// what the recorder answers.
class ScriptedService {
public:
  ScriptedService(kit::ScanRecorder &recorder, ByteScript *script);
  const ScanServiceTable *table() const { return &table_; }
  void *context() { return this; }
  // Starts an operation: the cap counts again and the recorder's log is cleared.
  void beginOperation();

private:
  // The status the script gives this call; 0 lets the recorder answer.
  std::int32_t scriptedStatus(bool pod);
  bool overCap();
  void queueReadBack(const ScanRequest *request, const ScanData *data);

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

  kit::ScanRecorder &recorder_;
  const ScanServiceTable &inner_;
  ByteScript *script_;
  std::uint32_t calls_ = 0;
  ScanServiceTable table_{};
};

// A status the component may answer: 0, one of the header's codes, or a
// host status handed back unchanged (the database's and the scripted ones).
bool KnownStatus(std::int32_t status);

// Every traffic the recorder logged since the operation began is of the
// form the primitives send.
void RequireWellFormed(const kit::ScanRecorder &recorder);

} // namespace fuzz
