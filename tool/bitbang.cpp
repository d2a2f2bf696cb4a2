#include "tool/bitbang.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>
#endif

namespace tool {

bool BitbangBoard::take(const char *bytes, std::size_t count, std::string &answers) {
  for (std::size_t index = 0; index < count; ++index) {
    const char byte = bytes[index];
    if (byte >= kBitbangPinsFirst && byte <= kBitbangPinsLast) {
      const unsigned pins = static_cast<unsigned>(byte - kBitbangPinsFirst);
      const bool tck = (pins & kBitbangTck) != 0;
      // The TAPs sample TMS and TDI at the rising edge of TCK.
      if (tck && !tck_) {
        board_.clock((pins & kBitbangTms) != 0, (pins & kBitbangTdi) != 0);
        ++cycles_;
      }
      tck_ = tck;
    } else if (byte == kBitbangRead) {
      answers.push_back(board_.tdo() ? '1' : '0');
    } else if (byte == kBitbangQuit) {
      return false;
    }
  }
  return true;
}

#ifndef _WIN32
namespace {

// Room for OpenOCD's bursts: it writes without blocking and gives up when
// the socket is full, so the server reads big blocks into big buffers.
constexpr std::size_t kReadBlock = 1 << 16;
constexpr int kSocketBuffer = 4 << 20;

[[noreturn]] void Fail(const std::string &what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void WriteAll(int fd, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return; // the client went: serving it ends at its next read
    done += static_cast<std::size_t>(written);
  }
}

// Waits for the socket or the stop descriptor; true when the socket is ready.
bool WaitFor(int fd, int stopFd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) Fail("poll");
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

} // namespace

BitbangServer BitbangServer::OnUnixSocket(const std::string &path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path)
    throw std::runtime_error("UNIX socket path too long: " + path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A socket left behind by an earlier server is replaced; any other file
  // is not touched.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    Fail("cannot listen on " + path);
  }
  return BitbangServer(fd, path, 0);
}

BitbangServer BitbangServer::OnPort(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    Fail("cannot listen on port " + std::to_string(port));
  }
  return BitbangServer(fd, "", ntohs(address.sin_port));
}

BitbangServer::BitbangServer(BitbangServer &&other) noexcept
    : fd_(other.fd_), unixPath_(std::move(other.unixPath_)), port_(other.port_) {
  other.fd_ = -1;
  other.unixPath_.clear();
}

BitbangServer::~BitbangServer() {
  if (fd_ >= 0) ::close(fd_);
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
}

BitbangServer::Ended BitbangServer::serve(sim::Simulator &board, int stopFd,
                                          const std::function<void(bool)> &onClient) {
  BitbangBoard pins(board);
  std::vector<char> block(kReadBlock);
  std::string answers;
  for (;;) {
    if (!WaitFor(fd_, stopFd)) return Ended::Stopped;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      Fail("accept");
    }
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    const int yes = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes); // fails harmlessly on UNIX
    if (onClient) onClient(true);
    bool open = true;
    bool quit = false;
    while (open && !quit) {
      if (!WaitFor(client, stopFd)) {
        ::close(client);
        return Ended::Stopped;
      }
      const ssize_t got = ::read(client, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        open = false;
        break;
      }
      answers.clear();
      quit = !pins.take(block.data(), static_cast<std::size_t>(got), answers);
      if (!answers.empty()) WriteAll(client, answers);
    }
    ::close(client);
    if (onClient) onClient(false);
    if (quit) return Ended::Quit;
  }
}
#endif

} // namespace tool
