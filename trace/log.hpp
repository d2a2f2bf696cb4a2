// The session log: one JSON object per line, written by hand into one
// fixed buffer (nothing is allocated per line), each line handed to the
// file as it ends so that a host that crashes leaves a log that is whole
// up to its last call. A log that cannot be opened or written is given up:
// the calls go on being forwarded, unlogged.
#pragma once

#include "trace/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace trace {

// Opens the log (PYRTESSEL_TRACE_FILE, else a file named for the process in
// the temporary folder). Called once, before the first line.
void OpenSessionLog();
bool LogIsOpen();

// One line. It holds the log's lock from construction to end(), so lines of
// calls from different threads never mix; the caller ends it before it
// forwards anything. While the log is closed every member does nothing.
class Line {
public:
  explicit Line(const char *type);
  // A line of a call that belongs to a handle: type, handle and op first.
  Line(const char *type, std::uint32_t handle, const char *op);
  ~Line();
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  Line &number(const char *key, std::uint64_t value);
  Line &status(const char *key, std::int32_t value);
  Line &flag(const char *key, bool value);
  Line &null(const char *key);
  // A NUL-terminated text, or null; text that is not UTF-8 is written as
  // the hex of its bytes under key + "_hex".
  Line &text(const char *key, const char *value);
  Line &text(const char *key, const char *value, std::size_t length);
  // Bits as "0x" and upper-case hex digits, most significant first, as many
  // digits as the bit count needs; only the bits of the count are written.
  Line &bits(const char *key, const std::uint32_t *words, std::uint32_t bitCount);
  Line &bytesHex(const char *key, const void *bytes, std::size_t size);
  Line &numbers(const char *key, const std::uint32_t *values, std::size_t count);
  // An out cell: its value, or null when the pointer is null.
  Line &cell(const char *key, const std::uint32_t *value);
  Line &cell(const char *key, const std::uint64_t *value);
  Line &cell(const char *key, const std::uint8_t *value);
  // A text element of an array opened with open(key, '[').
  Line &element(const char *value);
  // An object or array written by the caller between open and close.
  Line &open(const char *key, char bracket);
  Line &close(char bracket);
  void end();

private:
  void key(const char *name);
  void put(char c) {
    if (cursor_ == limit_) spill();
    *cursor_++ = c;
  }
  void put(const char *text, std::size_t length) {
    if (static_cast<std::size_t>(limit_ - cursor_) < length) return putLong(text, length);
    std::memcpy(cursor_, text, length);
    cursor_ += length;
  }
  // Hands what the buffer holds to the file and starts it again.
  void spill();
  void putLong(const char *text, std::size_t length);
  void putText(const char *text);
  void putText(const char *text, std::size_t length);
  void putNumber(std::uint64_t value, bool negative);

  bool active_;
  bool first_ = true;
  char *buffer_ = nullptr;
  char *cursor_ = nullptr;
  char *limit_ = nullptr;
  std::unique_lock<std::mutex> lock_;
};

} // namespace trace
