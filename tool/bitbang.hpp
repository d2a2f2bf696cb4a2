// OpenOCD's remote_bitbang protocol over the simulated board: each byte a
// client sends sets the pins or asks for TDO, and the board is clocked pin
// by pin through sim::Simulator::clock. The byte interpreter is portable;
// the socket server is POSIX only (it compiles away on Windows).
#pragma once

#include "sim/simulator.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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
  sim::Simulator &board_;
  bool tck_ = false;
  std::uint64_t cycles_ = 0;
};

#ifndef _WIN32
// A listening socket: a UNIX socket path, or a TCP port on 127.0.0.1.
class BitbangServer {
public:
  // Throws std::runtime_error with the system's reason.
  static BitbangServer OnUnixSocket(const std::string &path);
  static BitbangServer OnPort(int port); // 0: a free port, see port()
  BitbangServer(BitbangServer &&other) noexcept;
  BitbangServer &operator=(BitbangServer &&) = delete;
  ~BitbangServer();

  int port() const { return port_; }

  enum class Ended { Quit, Stopped };
  // Answers one client at a time until a client sends 'Q', or `stopFd`
  // becomes readable. `onClient` (may be empty) is told of every client's
  // coming (true) and going (false).
  Ended serve(sim::Simulator &board, int stopFd, const std::function<void(bool)> &onClient = {});

private:
  BitbangServer(int fd, std::string unixPath, int port)
      : fd_(fd), unixPath_(std::move(unixPath)), port_(port) {}

  int fd_ = -1;
  std::string unixPath_; // removed again when the server goes
  int port_ = 0;
};
#endif

} // namespace tool
