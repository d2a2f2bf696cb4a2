/*
 * A client for OpenOCD's Tcl port over one TCP connection. The constructor connects within a time
 * limit; send writes a wrapped command and queues it in sent_, and receive takes the oldest queued
 * command and reads its answer. Answers carry no identification and are matched by order alone, so
 * sent_ and the byte stream must stay in step. When they no longer can, fail sets broken_, and
 * later sends and queued receives throw at once.
 */
#include "tool/tcl_client.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tool {
namespace {

// Ends a message in both directions: send appends it to a command and readAnswer cuts the stream
// at it.
constexpr char kTerminator = '\x1a';
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

// Every command runs inside `catch`, so that an error comes back marked:
// OpenOCD's Tcl server answers an error's text exactly as it answers a
// result. '=' starts a result, '!' an error.
constexpr char kResultMark = '=';
constexpr char kErrorMark = '!';

// The value of the last `set` becomes the answer: "halt" is sent as if {[catch {halt} r]} {set r
// "!$r"} else {set r "=$r"}. The command stands inside braces, so its own braces must balance.
std::string Wrapped(const std::string &command) {
  return "if {[catch {" + command + "} r]} {set r \"" + kErrorMark + "$r\"} else {set r \"" +
         kResultMark + "$r\"}";
}

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
std::string LastSocketError() { return "socket error " + std::to_string(WSAGetLastError()); }
void CloseSocket(Socket s) { closesocket(s); }
// Winsock must be started before any other socket call. The static does it once, and a failure is
// remembered, not tried again.
bool SocketsReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}
void SetNonBlocking(Socket s, bool on) {
  u_long mode = on ? 1 : 0;
  ioctlsocket(s, FIONBIO, &mode);
}
bool ConnectInProgress() { return WSAGetLastError() == WSAEWOULDBLOCK; }
// Waits until the socket can be read (or written); false on time-out.
int WaitFor(Socket s, bool write, int milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  // Winsock reports a failed non-blocking connect in this set and not as writable; without it a
  // refused connection would look like a time-out.
  fd_set errors;
  FD_ZERO(&errors);
  FD_SET(s, &errors);
  return select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &limit);
}
bool ConnectionReset() { return WSAGetLastError() == WSAECONNRESET; }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
std::string LastSocketError() { return std::strerror(errno); }
void CloseSocket(Socket s) { ::close(s); }
bool SocketsReady() { return true; }
bool ConnectionReset() { return errno == ECONNRESET; }
void SetNonBlocking(Socket s, bool on) {
  const int flags = ::fcntl(s, F_GETFL, 0);
  ::fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}
bool ConnectInProgress() { return errno == EINPROGRESS; }
// Above 0 when the socket is ready or has an error to report, 0 on time-out, below 0 when the wait
// itself failed.
int WaitFor(Socket s, bool write, int milliseconds) {
  pollfd entry{s, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready;
}
#endif

// The error a non-blocking connect ended with; 0 when it connected.
int ConnectError(Socket s) {
  // -1 stands for an error that could not be read; Connect treats it as a failure like any other
  // value but 0.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0)
    return -1;
  return error;
}

std::string ErrorText(int error) {
#ifdef _WIN32
  // As the C library words them on Linux, so that both tools say the same.
  if (error == WSAECONNREFUSED) return "Connection refused";
  if (error == WSAETIMEDOUT) return "Connection timed out";
  return "socket error " + std::to_string(error);
#else
  return std::strerror(error);
#endif
}

// Tries the first IPv4 address found for the host. Each failure fills `why`, releases what was
// opened and returns kNoSocket, so the caller has nothing to close.
Socket Connect(const OpenocdAddress &address, std::chrono::milliseconds timeout, std::string &why) {
  if (!SocketsReady()) {
    why = "the platform's sockets could not be started";
    return kNoSocket;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  const std::string port = std::to_string(address.port);
  if (::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    why = "unknown host '" + address.host + "'";
    return kNoSocket;
  }
  Socket s = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s == kNoSocket) {
    why = LastSocketError();
    ::freeaddrinfo(found);
    return kNoSocket;
  }
  // A blocking connect would wait as long as the system likes; non-blocking, it returns at once
  // and WaitFor applies the caller's limit.
  SetNonBlocking(s, true);
  int result = ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
  ::freeaddrinfo(found);
  if (result != 0 && !ConnectInProgress()) {
    why = LastSocketError();
    CloseSocket(s);
    return kNoSocket;
  }
  if (result != 0) {
    const int ready = WaitFor(s, true, static_cast<int>(timeout.count()));
    // Being ready only says that the attempt is over; the socket's error tells whether it
    // succeeded.
    const int error = ready > 0 ? ConnectError(s) : -1;
    if (ready <= 0 || error != 0) {
      why = ready <= 0 ? "no answer within " + std::to_string(timeout.count()) + " ms"
                       : ErrorText(error);
      CloseSocket(s);
      return kNoSocket;
    }
  }
  // Blocking again, because send's loop treats a write that would block as a lost connection.
  SetNonBlocking(s, false);
  // Commands are small and each waits for the one before: no Nagle delay.
  int on = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
  return s;
}

} // namespace

// Takes "PORT" or "HOST:PORT", split at the last colon. "6666" leaves the host as OpenocdAddress
// sets it, and ":6666" is refused.
std::optional<OpenocdAddress> ParseOpenocdAddress(const std::string &text) {
  OpenocdAddress address;
  std::string port = text;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    address.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (address.host.empty()) return std::nullopt;
  }
  // Five digits at most keep std::stoi from overflowing; 99999 still gets through here and fails
  // the range test.
  if (port.empty() || port.size() > 5) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  address.port = std::stoi(port);
  if (address.port < kLowestPort || address.port > kHighestPort) return std::nullopt;
  return address;
}

TclClient::TclClient(const OpenocdAddress &address, std::chrono::milliseconds timeout)
    : address_(address) {
  std::string why;
  const Socket s = Connect(address, timeout, why);
  if (s == kNoSocket)
    throw OpenocdError(OpenocdError::Kind::Unreachable, "",
                       "cannot connect to OpenOCD's Tcl port at " + address.text() + ": " + why);
  socket_ = static_cast<std::intptr_t>(s);
}

TclClient::~TclClient() {
  if (socket_ != -1) CloseSocket(static_cast<Socket>(socket_));
}

// Always throws. An error answer (Failed) was read whole, so the connection stays usable. After
// the other kinds it does not: an answer that came late, for one, would be taken for the next
// command's.
void TclClient::fail(OpenocdError::Kind kind, const std::string &command,
                     const std::string &message) {
  if (kind != OpenocdError::Kind::Failed) broken_ = true;
  throw OpenocdError(kind, command, message);
}

void TclClient::send(const std::string &command, std::chrono::milliseconds allowance) {
  if (broken_) fail(OpenocdError::Kind::Gone, command, "found its connection gone");
  const std::string bytes = Wrapped(command) + kTerminator;
  const Socket s = static_cast<Socket>(socket_);
  std::size_t done = 0;
  // The system may take only part of the bytes, so the rest is offered again.
  while (done < bytes.size()) {
#ifdef _WIN32
    const int wrote = ::send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
#else
    // MSG_NOSIGNAL makes a write to a closed connection return an error; otherwise SIGPIPE would
    // end the process.
    const ssize_t wrote = ::send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
#endif
    if (wrote <= 0)
      fail(OpenocdError::Kind::Gone, command, "could not be written to: " + LastSocketError());
    done += static_cast<std::size_t>(wrote);
  }
  // Queued only after the last byte is written, so a command that failed halfway is never waited
  // for.
  sent_.push_back({command, allowance});
}

std::string TclClient::readAnswer(const Sent &sent) {
  const Socket s = static_cast<Socket>(socket_);
  // Set once for the whole answer, so bytes that trickle in do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout + sent.allowance;
  for (;;) {
    // Looks in the buffer before waiting, since one read can bring several answers; what follows
    // the terminator stays for the next call.
    const std::size_t end = buffer_.find(kTerminator);
    if (end != std::string::npos) {
      std::string answer = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return answer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // With no time left this counts as a time-out without waiting; a negative time would make poll
    // wait for ever.
    const int ready = left.count() > 0 ? WaitFor(s, false, static_cast<int>(left.count())) : 0;
    if (ready < 0)
      fail(OpenocdError::Kind::Gone, sent.command, "could not be waited for: " + LastSocketError());
    if (ready == 0)
      fail(OpenocdError::Kind::Silent, sent.command,
           "gave no answer within " + std::to_string((kAnswerTimeout + sent.allowance).count()) +
               " ms");
    char chunk[4096];
#ifdef _WIN32
    const int got = ::recv(s, chunk, sizeof chunk, 0);
#else
    const ssize_t got = ::recv(s, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
#endif
    // A reset is a process that went away as surely as a close.
    if (got == 0 || (got < 0 && ConnectionReset()))
      fail(OpenocdError::Kind::Gone, sent.command, "closed the connection");
    if (got < 0)
      fail(OpenocdError::Kind::Gone, sent.command, "could not be read from: " + LastSocketError());
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string TclClient::receive() {
  if (sent_.empty()) return "";
  const Sent sent = sent_.front();
  // Removed before its answer is read, so a command whose answer throws is not waited for twice.
  sent_.pop_front();
  if (broken_) fail(OpenocdError::Kind::Gone, sent.command, "found its connection gone");
  std::string answer = readAnswer(sent);
  if (!answer.empty() && answer.front() == kResultMark) return answer.substr(1);
  if (!answer.empty() && answer.front() == kErrorMark) {
    // Later answers still come; this command alone failed.
    std::string text = answer.substr(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    fail(OpenocdError::Kind::Failed, sent.command, "answered an error: " + text);
  }
  fail(OpenocdError::Kind::Gone, sent.command,
       "answered with something that is not a Tcl server's answer");
}

// Reads and drops the answers still owed to earlier commands. If one of those is an error, it is
// thrown from here under that earlier command's name.
std::string TclClient::call(const std::string &command) {
  send(command);
  // Answers come in order: everything sent before comes first.
  while (unanswered() > 1)
    receive();
  return receive();
}

} // namespace tool
