/*
 * Formats each log entry as JSON in one static buffer and writes it to a file that OpenSessionLog
 * chooses. A Line checks the open flag, takes the log's mutex and moves a cursor through the
 * shared buffer; put spills the buffer whenever it runs full, and end writes the rest and unlocks.
 * The flag first_ alone decides where commas go, so calls must follow the nesting of the JSON. A
 * failed write clears the open flag, and lines started later do nothing.
 */
#include "trace/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace trace {
namespace {

// The write buffer: a line longer than this goes to the file in pieces.
constexpr std::size_t kWriteBufferSize = 16384;
// The temporary folder may hold a file of this process's name from an
// earlier process of the same id: these many other names are tried.
constexpr int kTemporaryNameTries = 100;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The mutex guards file and buffer; open is atomic because a Line reads it before it takes the
// lock.
struct SessionLog {
  std::mutex lock;
  std::atomic<bool> open{false};
  FileHandle file = kNoFile;
  char buffer[kWriteBufferSize];
};

SessionLog &Log() {
  static SessionLog log;
  return log;
}

// Hands the buffer to the file; a failed write closes the log for good.
void Drain(SessionLog &log, std::size_t used) {
  if (used > 0 && !WriteAll(log.file, log.buffer, used)) log.open = false;
}

// Gives the byte length of the sequence at text, or 0 when it is malformed or cut short; left must
// be at least 1. For E2 82 AC, E2 >> 4 is 0xE, so the length is 3, and both following bytes match
// 10xxxxxx.
std::size_t Utf8SequenceLength(const unsigned char *text, std::size_t left) {
  unsigned char lead = text[0];
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  // Must come before the loop, which would otherwise read past the end of a truncated sequence.
  if (length == 0 || length > left) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((text[i] & 0xC0) != 0x80) return 0;
  if (length == 2 && lead < 0xC2) return 0;                              // overlong
  if (length == 3 && lead == 0xE0 && text[1] < 0xA0) return 0;           // overlong
  if (length == 3 && lead == 0xED && text[1] >= 0xA0) return 0;          // surrogate
  // The shift test above still accepts leads F5 to F7, so they are refused here.
  if (length == 4 && (lead > 0xF4 || (lead == 0xF0 && text[1] < 0x90) || // overlong
                      (lead == 0xF4 && text[1] >= 0x90)))                // past U+10FFFF
    return 0;
  return length;
}

bool IsUtf8(const char *text, std::size_t length) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  for (std::size_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t step = Utf8SequenceLength(bytes + i, length - i);
    if (step == 0) return false;
    i += step;
  }
  return true;
}

bool OpenNamedLog(SessionLog &log, const char *path) {
  bool existed = false;
  log.file = OpenLogFile(path, false, existed);
  return log.file != kNoFile;
}

// Tries the plain name first, then numbered ones, going on only while the failure is that the file
// existed. The name is appended without a separator, so the folder text has to end in one.
bool OpenTemporaryLog(SessionLog &log) {
  PathText folder;
  TemporaryFolder(folder);
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    char name[96];
    if (attempt == 0)
      std::snprintf(name, sizeof name, "pyrtessel-trace-%llu.jsonl",
                    static_cast<unsigned long long>(ProcessId()));
    else
      std::snprintf(name, sizeof name, "pyrtessel-trace-%llu-%d.jsonl",
                    static_cast<unsigned long long>(ProcessId()), attempt);
    PathText path;
    path.append(folder.text);
    path.append(name);
    bool existed = false;
    log.file = OpenLogFile(path.text, true, existed);
    if (log.file != kNoFile) return true;
    if (!existed) return false;
  }
  return false;
}

} // namespace

void OpenSessionLog() {
  SessionLog &log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  PathText named;
  bool opened = ReadEnvironment("PYRTESSEL_TRACE_FILE", named) ? OpenNamedLog(log, named.text)
                                                               : OpenTemporaryLog(log);
  // Set last, so that a Line that sees true finds the file in place. A named file that fails to
  // open is not replaced by a temporary one.
  log.open = opened;
}

bool LogIsOpen() { return Log().open; }

// A thread must not start a second Line while its first is active, since the mutex is not
// recursive.
Line::Line(const char *type) : active_(Log().open) {
  if (!active_) return;
  SessionLog &log = Log();
  lock_ = std::unique_lock<std::mutex>(log.lock);
  buffer_ = cursor_ = log.buffer;
  limit_ = log.buffer + kWriteBufferSize;
  put("{\"type\":\"", 9);
  put(type, std::strlen(type));
  put('"');
  // The type member is already written, so the next key needs a comma.
  first_ = false;
}

Line::Line(const char *type, std::uint32_t handle, const char *op) : Line(type) {
  if (!active_) return;
  put(",\"handle\":", 10);
  putNumber(handle, false);
  put(",\"op\":\"", 7);
  put(op, std::strlen(op));
  put('"');
}

// An unnamed Line ends with its full statement, which is how a call's entry reaches the file
// before the call is forwarded.
Line::~Line() {
  if (active_) end();
}

void Line::end() {
  if (!active_) return;
  put("}\n", 2);
  Drain(Log(), static_cast<std::size_t>(cursor_ - buffer_));
  // Keeps the destructor from ending the line a second time.
  active_ = false;
  lock_.unlock();
}

void Line::spill() {
  Drain(Log(), static_cast<std::size_t>(cursor_ - buffer_));
  cursor_ = buffer_;
}

// With 10 bytes of room and 25 to write, it copies 10, spills, then copies the other 15.
void Line::putLong(const char *text, std::size_t length) {
  while (length > 0) {
    if (cursor_ == limit_) spill();
    std::size_t chunk = static_cast<std::size_t>(limit_ - cursor_);
    if (chunk > length) chunk = length;
    std::memcpy(cursor_, text, chunk);
    cursor_ += chunk;
    text += chunk;
    length -= chunk;
  }
}

void Line::key(const char *name) {
  if (!first_) put(',');
  first_ = false;
  put('"');
  put(name, std::strlen(name));
  put("\":", 2);
}

void Line::putText(const char *text) { putText(text, std::strlen(text)); }

void Line::putText(const char *text, std::size_t length) {
  put('"');
  const char *run = text;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') [[likely]]
      continue;
    put(run, static_cast<std::size_t>(text + i - run));
    run = text + i + 1;
    char escape[7] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF], '\0'};
    if (c == '"' || c == '\\') {
      escape[1] = static_cast<char>(c);
      put(escape, 2);
    } else {
      put(escape, 6);
    }
  }
  put(run, static_cast<std::size_t>(text + length - run));
  put('"');
}

void Line::putNumber(std::uint64_t value, bool negative) {
  char digits[24];
  std::size_t at = sizeof digits;
  // The body runs at least once, so zero still yields a digit.
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (negative) digits[--at] = '-';
  put(digits + at, sizeof digits - at);
}

Line &Line::number(const char *name, std::uint64_t value) {
  if (!active_) return *this;
  key(name);
  putNumber(value, false);
  return *this;
}

Line &Line::status(const char *name, std::int32_t value) {
  if (!active_) return *this;
  key(name);
  // Widened before negation, because -2147483648 has no positive counterpart in 32 bits.
  std::int64_t wide = value;
  putNumber(static_cast<std::uint64_t>(wide < 0 ? -wide : wide), wide < 0);
  return *this;
}

Line &Line::flag(const char *name, bool value) {
  if (!active_) return *this;
  key(name);
  if (value)
    put("true", 4);
  else
    put("false", 5);
  return *this;
}

Line &Line::null(const char *name) {
  if (!active_) return *this;
  key(name);
  put("null", 4);
  return *this;
}

Line &Line::text(const char *name, const char *value) {
  return text(name, value, value ? std::strlen(value) : 0);
}

Line &Line::text(const char *name, const char *value, std::size_t length) {
  if (!active_) return *this;
  if (value == nullptr) return null(name);
  // A NUL is valid UTF-8, so it needs its own test to send such text to hex.
  if (IsUtf8(value, length) && std::memchr(value, '\0', length) == nullptr) {
    key(name);
    putText(value, length);
    return *this;
  }
  char hexKey[64];
  std::snprintf(hexKey, sizeof hexKey, "%s_hex", name);
  return bytesHex(hexKey, value, length);
}

// Ten bits need (10 + 3) / 4 = 3 digits. The top one, d = 2, has 10 - 8 = 2 valid bits and is
// masked with 3, so a word of 0xFFFF prints as 0x3FF.
Line &Line::bits(const char *name, const std::uint32_t *words, std::uint32_t bitCount) {
  if (!active_) return *this;
  if (words == nullptr) return null(name);
  key(name);
  put("\"0x", 3);
  std::uint32_t digits = bitCount == 0 ? 1 : (bitCount + 3) / 4;
  for (std::uint32_t d = digits; d-- > 0;) {
    std::uint32_t nibble = (words[d / 8] >> ((d % 8) * 4)) & 0xF;
    std::uint32_t bitsInNibble = bitCount - d * 4;
    if (bitCount == 0)
      nibble = 0;
    else if (bitsInNibble < 4)
      nibble &= (1u << bitsInNibble) - 1;
    put(kHexDigits[nibble]);
  }
  put('"');
  return *this;
}

Line &Line::bytesHex(const char *name, const void *bytes, std::size_t size) {
  if (!active_) return *this;
  key(name);
  put('"');
  const auto *data = static_cast<const unsigned char *>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    put(kHexDigits[data[i] >> 4]);
    put(kHexDigits[data[i] & 0xF]);
  }
  put('"');
  return *this;
}

Line &Line::numbers(const char *name, const std::uint32_t *values, std::size_t count) {
  if (!active_) return *this;
  if (values == nullptr) return null(name);
  key(name);
  put('[');
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) put(',');
    putNumber(values[i], false);
  }
  put(']');
  return *this;
}

Line &Line::cell(const char *name, const std::uint32_t *value) {
  return value ? number(name, *value) : null(name);
}
Line &Line::cell(const char *name, const std::uint64_t *value) {
  return value ? number(name, *value) : null(name);
}
// Widens to the 64-bit overload, so the byte is logged as a number, not a character.
Line &Line::cell(const char *name, const std::uint8_t *value) {
  return value ? number(name, *value) : null(name);
}

Line &Line::element(const char *value) {
  if (!active_) return *this;
  if (!first_) put(',');
  first_ = false;
  if (value == nullptr)
    put("null", 4);
  else
    putText(value);
  return *this;
}

Line &Line::open(const char *name, char bracket) {
  if (!active_) return *this;
  key(name);
  put(bracket);
  // The first member inside a bracket takes no comma.
  first_ = true;
  return *this;
}

Line &Line::close(char bracket) {
  if (!active_) return *this;
  put(bracket);
  // The closed value is itself a member of the enclosing level, so whatever follows needs a comma,
  // even after an empty array.
  first_ = false;
  return *this;
}

} // namespace trace
