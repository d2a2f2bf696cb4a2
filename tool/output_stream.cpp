#include "tool/output_stream.hpp"
#include "tool/commands.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tool {
namespace {

// Bytes gathered before they are written in one call.
constexpr std::size_t kBlockSize = 64 * 1024;

bool IsTerminal(int fd) {
#ifdef _WIN32
  return _isatty(fd) != 0;
#else
  return isatty(fd) != 0;
#endif
}

// One write call: the bytes taken, or -1 with errno set.
long WriteSome(int fd, const char *bytes, std::size_t count) {
#ifdef _WIN32
  constexpr std::size_t kLargestWrite = 1u << 30;
  return _write(fd, bytes, static_cast<unsigned>(count < kLargestWrite ? count : kLargestWrite));
#else
  return static_cast<long>(::write(fd, bytes, count));
#endif
}

#ifndef _WIN32
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Puts the null device at `fd`. Failing that, the descriptor stays closed:
// the process then runs as it was started.
void OpenNullAt(int fd) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || null == fd) return;
  ::dup2(null, fd);
  ::close(null);
}
#endif

} // namespace

DescriptorBuffer::DescriptorBuffer(int fd) : fd_(fd), lineBuffered_(IsTerminal(fd)) {
  pending_.reserve(kBlockSize);
}

DescriptorBuffer::~DescriptorBuffer() { drain(); }

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize DescriptorBuffer::xsputn(const char *bytes, std::streamsize count) {
  if (error_ != 0) return 0;
  const auto size = static_cast<std::size_t>(count);
  // A piece as large as a block goes out as it is, after what waits.
  if (pending_.size() + size > kBlockSize) {
    if (!drain()) return 0;
    if (size >= kBlockSize) return writeAll(bytes, size) ? count : 0;
  }
  pending_.append(bytes, size);
  const bool lineEnded = lineBuffered_ && std::memchr(bytes, '\n', size) != nullptr;
  if ((lineEnded || pending_.size() == kBlockSize) && !drain()) return 0;
  return count;
}

int DescriptorBuffer::sync() { return drain() ? 0 : -1; }

bool DescriptorBuffer::drain() {
  if (error_ != 0) return false;
  const bool written = writeAll(pending_.data(), pending_.size());
  pending_.clear();
  return written;
}

bool DescriptorBuffer::writeAll(const char *bytes, std::size_t count) {
  if (count == 0) return true;
  if (closed_) {
    error_ = EBADF;
    return false;
  }
  while (count > 0) {
    const long written = WriteSome(fd_, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes nothing and reports nothing would repeat for ever.
      error_ = written < 0 && errno != 0 ? errno : EIO;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

StandardDescriptors GuardStandardDescriptors() {
  StandardDescriptors found;
#ifndef _WIN32
  // In order, so that each null device opened takes the number it fills.
  for (int fd : {kStandardInput, kStandardOutput, kStandardError}) {
    if (IsOpen(fd)) continue;
    if (fd == kStandardOutput) found.outputClosed = true;
    OpenNullAt(fd);
  }
#endif
  // On Windows the C runtime keeps descriptors 0 to 2 for the standard
  // handles: with one missing, a write to it fails with EBADF, and no file
  // opened later takes its number.
  return found;
}

int FinishOutput(std::ostream &out, const DescriptorBuffer &buffer, std::ostream &err, int status) {
  out.flush();
  if (buffer.error() == 0) return status;
  err << "pyrtessel-host: writing the output failed: " << std::strerror(buffer.error()) << "\n";
  return kExitUnusable;
}

} // namespace tool
