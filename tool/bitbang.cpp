#include "tool/bitbang.hpp"

#include <algorithm>

#ifndef _WIN32
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tool {
namespace {

// One idle cycle as OpenOCD clocks it: TCK low, then high, TMS and TDI 0.
constexpr char kIdleLow = kBitbangPinsFirst;
constexpr char kIdleHigh = kBitbangPinsFirst + kBitbangTck;

// The idle cycles that start at `bytes`: how many "04" pairs follow.
std::size_t IdleCyclesAt(const char *bytes, std::size_t count) {
  std::size_t cycles = 0;
  while (2 * cycles + 1 < count && bytes[2 * cycles] == kIdleLow &&
         bytes[2 * cycles + 1] == kIdleHigh)
    ++cycles;
  return cycles;
}

} // namespace

bool BitbangBoard::take(const char *bytes, std::size_t count, std::string &answers) {
  // The pins in locals: the board's calls cannot change them.
  bool tckHigh = tck_;
  std::uint32_t streak = idleStreak_;
  std::uint64_t cycles = cycles_;
  bool open = true;
  for (std::size_t index = 0; index < count && open; ++index) {
    const char byte = bytes[index];
    if (byte >= kBitbangPinsFirst && byte <= kBitbangPinsLast) {
      const unsigned pins = static_cast<unsigned>(byte - kBitbangPinsFirst);
      const bool tck = (pins & kBitbangTck) != 0;
      // The TAPs sample TMS and TDI at the rising edge of TCK.
      if (tck && !tckHigh) {
        const bool tms = (pins & kBitbangTms) != 0;
        const bool tdi = (pins & kBitbangTdi) != 0;
        board_.clock(tms, tdi);
        ++cycles;
        streak = tms || tdi ? 0 : streak + 1;
        if (streak >= kIdleRunCycles)
          index += takeIdleRun(bytes + index + 1, count - index - 1, cycles);
      }
      tckHigh = tck;
    } else if (byte == kBitbangRead) {
      answers.push_back(board_.tdo() ? '1' : '0');
    } else if (byte == kBitbangQuit) {
      open = false;
    }
  }
  tck_ = tckHigh;
  idleStreak_ = streak;
  cycles_ = cycles;
  return open;
}

// An idle delay is millions of idle cycles, which OpenOCD sends without
// waiting for the server: once a run is long, the board takes the rest of
// it at once.
std::size_t BitbangBoard::takeIdleRun(const char *bytes, std::size_t count, std::uint64_t &cycles) {
  const std::size_t idle = IdleCyclesAt(bytes, count);
  board_.idle(idle);
  cycles += idle;
  return 2 * idle;
}

#ifndef _WIN32
namespace {

using Clock = std::chrono::steady_clock;

// OpenOCD writes without blocking and gives up when the socket is full, so
// the server reads whatever has come into a queue of this size before it
// takes the next slice, and the board takes a slice at a time: the socket
// is drained at least once a slice however far behind the board is.
constexpr std::size_t kQueueBytes = 8 << 20;
constexpr std::size_t kSliceBytes = 16 << 10;
// Answers not yet sent: beyond this the board waits for the client to read.
constexpr std::size_t kAnswerBacklog = 64 << 10;
constexpr int kSocketBuffer = 4 << 20;
// Read, write and search for owner, group and others.
constexpr unsigned kPermissionBits = 0777;
// A session busy with its client looks at the stop descriptor once in so
// many turns (each at most a slice), so a signal ends it within moments.
constexpr unsigned kTurnsBetweenStopChecks = 64;
// A read that waits for the client waits at most this long at once, so
// that a stop or an idle timeout is seen within it even when the signal
// came just before the read began.
constexpr auto kLongestReadWait = std::chrono::milliseconds(100);
// A poll waits at most this long at once, so that any idle timeout fits.
constexpr auto kLongestPoll = std::chrono::hours(1);

[[noreturn]] void Fail(const std::string &what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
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

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The client's socket blocks, so that a read can wait for it; every read
// or write that must not wait says MSG_DONTWAIT. A waiting read gives up
// after kLongestReadWait.
void WaitInReads(int client) {
  const int flags = ::fcntl(client, F_GETFL);
  if (flags < 0 || ::fcntl(client, F_SETFL, flags & ~O_NONBLOCK) != 0) Fail("fcntl");
  timeval limit{};
  limit.tv_usec = std::chrono::duration_cast<std::chrono::microseconds>(kLongestReadWait).count();
  if (::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) Fail("setsockopt");
}

// The client's bytes that the board has not taken yet, first in first out.
class ByteQueue {
public:
  // Zeroed at once: no first touch of a page slows a read later.
  explicit ByteQueue(std::size_t capacity)
      : bytes_(std::make_unique<char[]>(capacity)), capacity_(capacity) {}

  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == capacity_; }
  void clear() { head_ = size_ = 0; }

  // The free room after the last byte, in one piece: fill it, then add().
  char *room() { return bytes_.get() + tail(); }
  std::size_t roomSize() const {
    if (full()) return 0;
    return tail() >= head_ ? capacity_ - tail() : head_ - tail();
  }
  void add(std::size_t count) { size_ += count; }

  // The oldest bytes, in one piece: take them, then drop().
  const char *front() const { return bytes_.get() + head_; }
  std::size_t frontSize() const { return std::min(size_, capacity_ - head_); }
  void drop(std::size_t count) {
    size_ -= count;
    head_ = size_ == 0 ? 0 : (head_ + count) % capacity_;
  }

private:
  std::size_t tail() const { return (head_ + size_) % capacity_; }

  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// One client, from its connection to its end. The client's socket is
// non-blocking and read before any wait; every wait is a poll of the
// client and the stop descriptor together: a signal ends the session
// whatever the client does.
class ClientSession {
public:
  enum class Outcome { Gone, Quit, Stopped, Idle };

  ClientSession(int client, int stopFd, BitbangBoard &pins, ByteQueue &input,
                std::chrono::milliseconds idleTimeout)
      : client_(client), stopFd_(stopFd), pins_(pins), input_(input), idleTimeout_(idleTimeout) {
    input_.clear();
  }

  Outcome run() {
    lastProgress_ = Clock::now();
    for (unsigned turn = 1;; ++turn) {
      if (quit_ && answers_.empty()) return Outcome::Quit;
      if (ended_ && input_.empty() && answers_.empty()) return Outcome::Gone;
      // With nothing to do but wait for the client, the server waits in
      // the read itself, as a bare server does: no poll first.
      if (wantsInput() && !haveWork() && answers_.empty()) {
        if (!readWhatCame(Wait::Yes)) {
          if (const std::optional<Outcome> outcome = stoppedOrIdle()) return *outcome;
        }
        continue;
      }
      const bool came = wantsInput() && readWhatCame(Wait::No);
      const bool worked = haveWork();
      if (worked) takeSlice();
      if (!answers_.empty()) sendAnswers();
      const bool busy = came || worked || haveWork();
      // While busy, the stop descriptor is looked at every few turns.
      if (busy && turn % kTurnsBetweenStopChecks != 0) continue;
      // Answers the client does not take yet, or nothing more to read:
      // wait for the client and the stop descriptor together.
      pollfd fds[2] = {{client_, clientEvents(), 0}, {stopFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, busy ? 0 : pollTimeout());
      if (ready < 0 && errno != EINTR) Fail("poll");
      if (ready > 0 && fds[1].revents != 0) return Outcome::Stopped;
      if (!busy && ready == 0 && idleTimedOut())
        return quit_ ? Outcome::Quit : Outcome::Idle; // after 'Q', answers unread
    }
  }

private:
  enum class Wait { No, Yes };

  bool wantsInput() const { return !ended_ && !quit_ && !input_.full(); }
  bool haveWork() const { return !quit_ && !input_.empty() && answers_.size() < kAnswerBacklog; }
  bool idleTimedOut() const {
    return idleTimeout_.count() > 0 && Clock::now() - lastProgress_ >= idleTimeout_;
  }

  // After a read that waited and got nothing (its time ran out, or a
  // signal came): whether to stop, or to close an idle client.
  std::optional<Outcome> stoppedOrIdle() const {
    pollfd stop{stopFd_, POLLIN, 0};
    if (::poll(&stop, 1, 0) > 0 && stop.revents != 0) return Outcome::Stopped;
    if (idleTimedOut()) return Outcome::Idle;
    return std::nullopt;
  }

  short clientEvents() const {
    short events = 0;
    if (wantsInput()) events |= POLLIN;
    if (!answers_.empty()) events |= POLLOUT;
    return events;
  }

  // Until the idle timeout runs out; -1 (for ever) without one.
  int pollTimeout() const {
    if (idleTimeout_.count() <= 0) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        lastProgress_ + idleTimeout_ - Clock::now());
    const auto bounded = std::min<std::chrono::milliseconds>(left, kLongestPoll);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(bounded.count() + 1, 0));
  }

  // Everything the socket holds, as far as the queue has room; true when
  // anything came (the end of the stream too). With Wait::Yes the first
  // read waits for the client, at most kLongestReadWait at once, and
  // returns early on a signal.
  bool readWhatCame(Wait wait) {
    bool came = false;
    int flags = wait == Wait::Yes ? 0 : MSG_DONTWAIT;
    while (!input_.full()) {
      const std::size_t room = input_.roomSize();
      const ssize_t got = ::recv(client_, input_.room(), room, flags);
      if (got < 0 && WouldBlock(errno)) return came; // also a wait's time out or a signal
      if (got <= 0) { // the end of the stream, or the connection reset
        ended_ = true;
        return true;
      }
      input_.add(static_cast<std::size_t>(got));
      lastProgress_ = Clock::now();
      came = true;
      flags = MSG_DONTWAIT;
      if (static_cast<std::size_t>(got) < room) return came; // the socket is empty
    }
    return came;
  }

  void takeSlice() {
    const std::size_t count = std::min(input_.frontSize(), kSliceBytes);
    quit_ = !pins_.take(input_.front(), count, answers_);
    input_.drop(count);
    if (clientLost_) answers_.clear();
  }

  // As much as the client takes now. A client that is gone gets no more
  // answers; the bytes it sent before are still taken.
  void sendAnswers() {
    while (!answers_.empty()) {
      const ssize_t sent =
          ::send(client_, answers_.data(), answers_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && WouldBlock(errno)) return;
      if (sent <= 0) {
        clientLost_ = true;
        answers_.clear();
        return;
      }
      answers_.erase(0, static_cast<std::size_t>(sent));
      lastProgress_ = Clock::now();
    }
  }

  int client_;
  int stopFd_;
  BitbangBoard &pins_;
  ByteQueue &input_;
  std::chrono::milliseconds idleTimeout_;
  std::string answers_;
  Clock::time_point lastProgress_;
  bool ended_ = false;      // the client sends no more
  bool clientLost_ = false; // the client takes no more answers
  bool quit_ = false;       // 'Q' came
};

// Whether a server accepts connections on the UNIX socket at `address`:
// false when the connection is refused (a socket left behind) or nothing
// is there. Throws when that cannot be told.
bool SomeoneListens(const sockaddr_un &address, const std::string &path) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) Fail("socket");
  const int connected =
      ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  const int error = errno;
  ::close(probe);
  if (connected == 0 || error == EAGAIN) return true; // EAGAIN: listening, its queue full
  if (error == ECONNREFUSED || error == ENOENT) return false;
  errno = error;
  Fail("cannot tell whether a server listens on " + path);
}

// Makes room at `path` for a new socket: nothing there, or a socket that
// nobody listens on (removed). Anything else is refused.
void ClaimSocketPath(const sockaddr_un &address, const std::string &path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    Fail("cannot listen on " + path);
  }
  if (!S_ISSOCK(info.st_mode))
    throw std::runtime_error("cannot listen on " + path + ": the file is there and is no socket");
  if (SomeoneListens(address, path))
    throw std::runtime_error("another server is listening on unix socket " + path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("cannot replace " + path);
}

// Binds with the permission bits `mode` from the start: the umask decides
// the bits of a new socket file, so it is set for the bind alone.
int BindPrivately(int fd, const sockaddr_un &address, unsigned mode) {
  const mode_t saved = ::umask(static_cast<mode_t>(~mode & kPermissionBits));
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  const int error = errno;
  ::umask(saved);
  errno = error;
  return bound;
}

} // namespace

BitbangServer BitbangServer::OnUnixSocket(const std::string &path, unsigned mode) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path)
    throw std::runtime_error("UNIX socket path too long: " + path);
  if (mode > kPermissionBits) throw std::runtime_error("socket mode beyond 0777");
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ClaimSocketPath(address, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) Fail("socket");
  if (BindPrivately(fd, address, mode) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    Fail("cannot listen on " + path);
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || ::listen(fd, 1) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = saved;
    Fail("cannot listen on " + path);
  }
  // A default ACL of the folder overrides the umask: set the bits anew.
  if ((info.st_mode & kPermissionBits) != mode) ::chmod(path.c_str(), mode);
  BitbangServer server(fd, path, 0);
  server.boundDevice_ = info.st_dev;
  server.boundInode_ = info.st_ino;
  return server;
}

BitbangServer BitbangServer::OnPort(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    : fd_(other.fd_), unixPath_(std::move(other.unixPath_)), boundDevice_(other.boundDevice_),
      boundInode_(other.boundInode_), port_(other.port_), idleTimeout_(other.idleTimeout_) {
  other.fd_ = -1;
  other.unixPath_.clear();
}

BitbangServer::~BitbangServer() {
  if (fd_ >= 0) ::close(fd_);
  if (unixPath_.empty()) return;
  // Whatever was put at the path since (another server's socket, a file)
  // stays.
  struct stat info {};
  if (::lstat(unixPath_.c_str(), &info) == 0 && info.st_dev == boundDevice_ &&
      info.st_ino == boundInode_)
    ::unlink(unixPath_.c_str());
}

BitbangServer::Ended BitbangServer::serve(sim::Simulator &board, int stopFd,
                                          const std::function<void(ClientEvent)> &onClient) {
  BitbangBoard pins(board);
  ByteQueue input(kQueueBytes);
  for (;;) {
    if (!WaitFor(fd_, stopFd)) return Ended::Stopped;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (WouldBlock(errno) || errno == ECONNABORTED) continue;
      Fail("accept");
    }
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    WaitInReads(client);
    const int yes = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes); // fails harmlessly on UNIX
    if (onClient) onClient(ClientEvent::Connected);
    const ClientSession::Outcome outcome =
        ClientSession(client, stopFd, pins, input, idleTimeout_).run();
    ::close(client);
    if (outcome == ClientSession::Outcome::Stopped) return Ended::Stopped;
    if (onClient)
      onClient(outcome == ClientSession::Outcome::Idle ? ClientEvent::ClosedIdle
                                                       : ClientEvent::Gone);
    if (outcome == ClientSession::Outcome::Quit) return Ended::Quit;
  }
}
#endif

} // namespace tool
