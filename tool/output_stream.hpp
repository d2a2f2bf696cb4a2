// Output that cannot fail unnoticed: a stream buffer over a file descriptor
// that keeps the system's reason for the first write that failed, so that a
// command can end with exit 2 and that reason instead of exit 0 with its
// output lost (a full disk, /dev/full, a closed stdout).
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace tool {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

class DescriptorBuffer final : public std::streambuf {
public:
  // Writes to `fd`, which the buffer does not own. On a terminal every line
  // is written as it ends; elsewhere in blocks.
  explicit DescriptorBuffer(int fd);
  ~DescriptorBuffer() override;
  DescriptorBuffer(const DescriptorBuffer &) = delete;
  DescriptorBuffer &operator=(const DescriptorBuffer &) = delete;

  // The errno of the first write that failed; 0 while every write went
  // through. After a failure the buffer takes no more bytes.
  int error() const { return error_; }
  // The descriptor was closed when the process started: the first write
  // fails with EBADF, as it would have.
  void markClosed() { closed_ = true; }

protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char *bytes, std::streamsize count) override;
  int sync() override;

private:
  bool drain();
  bool writeAll(const char *bytes, std::size_t count);

  int fd_;
  bool lineBuffered_;
  bool closed_ = false;
  int error_ = 0;
  std::string pending_;
};

// Which of stdin, stdout and stderr were closed when the process started.
// Each closed one is opened on the null device, so that no file the command
// opens later takes its number and receives what was meant for it.
struct StandardDescriptors {
  bool outputClosed = false;
};
StandardDescriptors GuardStandardDescriptors();

// Flushes `out` and, when a write through `buffer` failed, says so on `err`
// with the system's reason and answers exit 2; else `status`.
int FinishOutput(std::ostream &out, const DescriptorBuffer &buffer, std::ostream &err, int status);

} // namespace tool
