// A client of OpenOCD's Tcl server (its `tcl_port`): each command is its
// text and the byte 0x1a, each answer a text and 0x1a. Commands may be sent
// ahead of their answers (pipelined); answers come back in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>

namespace tool {

struct OpenocdAddress {
  std::string host = "127.0.0.1";
  int port = 6666;
  std::string text() const { return host + ":" + std::to_string(port); }
};

// "[HOST:]PORT" (PORT 1 to 65535); nothing for any other text.
std::optional<OpenocdAddress> ParseOpenocdAddress(const std::string &text);

// What went wrong, with the command that met it (empty before any command).
// Beyond connecting, the message is what OpenOCD did ("closed the
// connection"), for a sentence that names OpenOCD first.
class OpenocdError : public std::runtime_error {
public:
  enum class Kind {
    Unreachable, // no connection could be made
    Failed,      // OpenOCD answered the command with an error
    Gone,        // the connection closed, or reading or writing it failed
    Silent,      // no answer within the time allowed
  };
  OpenocdError(Kind kind, std::string command, const std::string &message)
      : std::runtime_error(message), kind(kind), command(std::move(command)) {}
  Kind kind;
  std::string command;
};

class TclClient {
public:
  // Connects within `timeout`; throws OpenocdError (Unreachable).
  TclClient(const OpenocdAddress &address, std::chrono::milliseconds timeout);
  ~TclClient();
  TclClient(const TclClient &) = delete;
  TclClient &operator=(const TclClient &) = delete;

  // Sends a command without waiting for its answer. `allowance` is the time
  // its answer may take beyond the usual (a long idle delay).
  void send(const std::string &command,
            std::chrono::milliseconds allowance = std::chrono::milliseconds(0));
  // The answer of the oldest command sent and not yet answered. Throws
  // OpenocdError naming that command when OpenOCD answered it with an error,
  // when the connection is gone, or when no answer came in time.
  std::string receive();
  // send and receive.
  std::string call(const std::string &command);
  std::size_t unanswered() const { return sent_.size(); }

  const OpenocdAddress &address() const { return address_; }
  // How long an answer may take, beyond a command's own allowance.
  static constexpr std::chrono::milliseconds kAnswerTimeout{5000};

private:
  struct Sent {
    std::string command;
    std::chrono::milliseconds allowance;
  };
  std::string readAnswer(const Sent &sent);
  [[noreturn]] void fail(OpenocdError::Kind kind, const std::string &command,
                         const std::string &message);

  OpenocdAddress address_;
  std::intptr_t socket_ = -1;
  std::deque<Sent> sent_;
  std::string buffer_; // bytes read beyond the last answer
  bool broken_ = false;
};

} // namespace tool
