// OpenOCD's remote_bitbang protocol over the simulated board: each byte a
// client sends sets the pins or asks for TDO, and the board is clocked pin
// by pin through sim::Simulator::clock (a run of idle cycles, TMS and TDI
// 0, through sim::Simulator::idle). The byte interpreter is portable; the
// socket server is POSIX only (it compiles away on Windows).
#pragma once

#include "sim/simulator.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace tool {

// The protocol's bytes.
inline constexpr char kBitbangPinsFirst = '0'; // '0'..'7': bit 2 TCK, bit 1 TMS, bit 0 TDI
inline constexpr char kBitbangPinsLast = '7';
inline constexpr unsigned kBitbangTck = 4;
inline constexpr unsigned kBitbangTms = 2;
inline constexpr unsigned kBitbangTdi = 1;
inline constexpr char kBitbangRead = 'R'; // answered '0' or '1'
inline constexpr char kBitbangQuit = 'Q';
// 'r'..'u' (TRST and SRST) and 'B'/'b' (the blink LED) need no answer; the
// board has no reset lines, so they change nothing, like every other byte.

class BitbangBoard {
public:
  explicit BitbangBoard(sim::Simulator &board) : board_(board) {}

  // Takes a block of the client's bytes and appends the answers to 'R'.
  // Answers false once 'Q' came (the bytes after it are not taken).
  bool take(const char *bytes, std::size_t count, std::string &answers);
  std::uint64_t cycles() const { return cycles_; }

private:
  // After this many idle cycles in a row (TMS and TDI 0) the ones that
  // follow go to the board as a run; shorter runs (in scans and moves) are
  // clocked one by one.
  static constexpr std::uint32_t kIdleRunCycles = 64;

  // The idle cycles that start at `bytes`, taken at once and added to
  // `cycles`; answers the bytes used.
  std::size_t takeIdleRun(const char *bytes, std::size_t count, std::uint64_t &cycles);

  sim::Simulator &board_;
  bool tck_ = false;
  std::uint64_t cycles_ = 0;
  std::uint32_t idleStreak_ = 0; // idle cycles in a row so far
};

#ifndef _WIN32
// Permission bits of a UNIX socket file: the owner alone may connect.
inline constexpr unsigned kPrivateSocketMode = 0600;

// A listening socket: a UNIX socket path, or a TCP port on 127.0.0.1.
class BitbangServer {
public:
  // Throws std::runtime_error with the reason. A path where a server
  // accepts connections is refused, as is any file that is no socket; a
  // socket nobody listens on is replaced. The socket file gets the
  // permission bits `mode` and is removed again when the server goes, if
  // it is still the one bound here.
  static BitbangServer OnUnixSocket(const std::string &path, unsigned mode = kPrivateSocketMode);
  static BitbangServer OnPort(int port); // 0: a free port, see port()
  BitbangServer(BitbangServer &&other) noexcept;
  BitbangServer &operator=(BitbangServer &&) = delete;
  ~BitbangServer();

  int port() const { return port_; }
  // A client that neither sends nor takes an answer for this long is
  // closed, so that the next one is served; zero (the default): never.
  void setIdleTimeout(std::chrono::milliseconds timeout) { idleTimeout_ = timeout; }

  enum class Ended { Quit, Stopped };
  enum class ClientEvent { Connected, Gone, ClosedIdle };
  // Answers one client at a time until a client sends 'Q', or `stopFd`
  // becomes readable, whatever the client does meanwhile. `onClient` (may
  // be empty) is told of every client's coming and going.
  Ended serve(sim::Simulator &board, int stopFd,
              const std::function<void(ClientEvent)> &onClient = {});

private:
  BitbangServer(int fd, std::string unixPath, int port)
      : fd_(fd), unixPath_(std::move(unixPath)), port_(port) {}

  int fd_ = -1;
  std::string unixPath_; // removed again when the server goes, if still ours
  dev_t boundDevice_ = 0;
  ino_t boundInode_ = 0;
  int port_ = 0;
  std::chrono::milliseconds idleTimeout_{0};
};
#endif

} // namespace tool
