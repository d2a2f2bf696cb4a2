// serve: the board on OpenOCD's remote_bitbang protocol, and the OpenOCD
// configuration that points at it.
#include "tool/bitbang.hpp"
#include "tool/commands.hpp"
#include "tool/describe.hpp"
#include "tool/openocd_config.hpp"
#include "tool/preamble.hpp"

#include "board/board_file.hpp"
#include "sim/simulator.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tool {
namespace {

// Throws OpenocdConfigError for a socket path OpenOCD cannot be given.
void PrintOpenocdConfig(const ServeOptions &options, const board::BoardFile &board,
                        const sim::Simulator &simulator, std::ostream &out) {
  const std::string adapterLines = AdapterLines({"", options.unixPath, options.port});
  out << "# OpenOCD: the virtual board " << TclCommentText(board.name)
      << ", served by pyrtessel-host serve\n"
      << adapterLines << "# the primary chain, TDO side first\n";
  for (const TapDeclaration &tap : ChainDeclarations(simulator)) {
    if (!tap.origin.empty()) out << "# " << tap.origin << "\n";
    out << tap.newtap << "\n";
  }
}

// A scan longer than this is printed in pieces of it as it runs, so that
// the trace holds no more than a piece of any shift.
constexpr std::uint32_t kTracePieceBits = 1u << 16;

// The client's traffic as scans: every run of Shift-IR or Shift-DR cycles,
// with the bits in and out; instruction scans also split by TAP.
class ScanTracer final : public sim::PinSink {
public:
  ScanTracer(const sim::Simulator &board, std::ostream &out) : board_(board), out_(out) {}

  void onClock(sim::TapState state, bool tms, bool tdi, bool tdo) override {
    enter(state);
    const bool ir = state == sim::TapState::ShiftIr;
    if (!ir && state != sim::TapState::ShiftDr) return;
    if (pieceBits_ == kTracePieceBits) printPiece(ir);
    push(tdiBits_, tdi);
    push(tdoBits_, tdo);
    ++pieceBits_;
    ++bits_;
    if (tms) finishScan(ir); // the last bit goes with TMS 1, to Exit1
  }
  void onIdleClocks(sim::TapState state, std::uint64_t) override { enter(state); }

  void flush() { out_.flush(); }

private:
  void enter(sim::TapState state) {
    if (state == sim::TapState::TestLogicReset && previous_ != state) out_ << "reset\n";
    if (previous_ == sim::TapState::UpdateDr) reportChainChange();
    previous_ = state;
  }

  void push(std::vector<std::uint32_t> &words, bool bit) {
    if (pieceBits_ % 32 == 0) words.push_back(0);
    if (bit) words.back() |= 1u << (pieceBits_ % 32);
  }

  void finishScan(bool ir) {
    if (bits_ == pieceBits_) {
      out_ << (ir ? "IR " : "DR ") << bits_ << " bits: in " << BitsHex(tdiBits_, bits_) << ", out "
           << BitsHex(tdoBits_, bits_);
      if (ir) splitByTap();
      out_ << "\n";
    } else {
      const std::uint64_t pieces = (bits_ + kTracePieceBits - 1) / kTracePieceBits;
      printPiece(ir);
      out_ << (ir ? "IR " : "DR ") << bits_ << " bits, in the " << pieces << " pieces above\n";
      out_.flush();
    }
    clearPiece();
    bits_ = 0;
  }

  // The bits since the last piece, first bit shifted first in the count.
  void printPiece(bool ir) {
    const std::uint64_t first = bits_ - pieceBits_;
    out_ << (ir ? "IR" : "DR") << " bits " << first << ".." << bits_ - 1 << ": in "
         << BitsHex(tdiBits_, pieceBits_) << ", out " << BitsHex(tdoBits_, pieceBits_) << "\n";
    out_.flush();
    clearPiece();
  }

  void clearPiece() {
    tdiBits_.clear();
    tdoBits_.clear();
    pieceBits_ = 0;
  }

  // The first bits shifted in went furthest: to the TAP nearest TDO.
  void splitByTap() {
    const sim::BoardSpec &spec = board_.spec();
    const std::vector<std::size_t> chain = board_.chainTaps();
    std::uint32_t at = 0;
    std::string parts;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const std::uint32_t length = board_.irLength(*it);
      if (at + length > pieceBits_) return;
      std::vector<std::uint32_t> part(1, 0);
      for (std::uint32_t bit = 0; bit < length && bit < 32; ++bit)
        if ((tdiBits_[(at + bit) / 32] >> ((at + bit) % 32)) & 1u) part[0] |= 1u << bit;
      parts += (parts.empty() ? "" : ", ") + spec.taps[*it].name + " " + BitsHex(part, length);
      at += length;
    }
    if (at == pieceBits_) out_ << " (" << parts << ")";
  }

  void reportChainChange() {
    std::vector<std::size_t> linked = board_.linkedSubpaths();
    if (linked == linked_) return;
    linked_ = std::move(linked);
    out_ << "chain: TDI";
    for (const sim::ChainTap &tap : board_.chain())
      out_ << " -> " << tap.name;
    out_ << " -> TDO\n";
  }

  const sim::Simulator &board_;
  std::ostream &out_;
  std::optional<sim::TapState> previous_;
  std::vector<std::uint32_t> tdiBits_, tdoBits_; // the piece being shifted
  std::uint32_t pieceBits_ = 0;
  std::uint64_t bits_ = 0; // of the whole scan
  std::vector<std::size_t> linked_;
};

// The permission bits of --socket-mode: octal digits, at most 0777 (no
// set-id or sticky bits).
std::optional<unsigned> ParseSocketMode(const std::string &text) {
  constexpr unsigned kHighestMode = 0777;
  if (text.empty()) return std::nullopt;
  unsigned mode = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '7') return std::nullopt;
    mode = mode * 8 + static_cast<unsigned>(digit - '0');
    if (mode > kHighestMode) return std::nullopt;
  }
  return mode;
}

#ifndef _WIN32
// SIGINT, SIGTERM and SIGHUP write a byte here; the server waits on it
// beside its sockets, so that a signal ends the wait whenever it comes.
int gStopWrite = -1;

extern "C" void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(gStopWrite, &byte, 1);
}

int StopPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  gStopWrite = fds[1];
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return fds[0];
}
#endif

} // namespace

int ServeCommand(const ServeOptions &options, std::ostream &out, std::ostream &err) {
  if (options.unixPath.empty() && options.port > kHighestTcpPort) {
    err << "pyrtessel-host serve: port " << options.port << " is beyond the last TCP port, "
        << kHighestTcpPort << "\n";
    return kExitUnusable;
  }
  const std::optional<unsigned> socketMode = ParseSocketMode(options.socketMode);
  if (!socketMode) {
    err << "pyrtessel-host serve: --socket-mode " << options.socketMode
        << " is no octal permission mode from 0000 to 0777\n";
    return kExitUnusable;
  }
  const std::optional<board::BoardFile> board = LoadBoard(options.board, err);
  if (!board) return kExitUnusable;
  const std::unique_ptr<sim::Simulator> simulator = BuildSimulator(*board, err);
  if (!simulator) return kExitUnusable;

  if (options.openocdConfig) {
    if (options.unixPath.empty() && options.port == 0) {
      err << "pyrtessel-host serve: --openocd-cfg needs the port the server will listen on, not "
             "0\n";
      return kExitUnusable;
    }
    try {
      PrintOpenocdConfig(options, *board, *simulator, out);
    } catch (const OpenocdConfigError &error) {
      err << "pyrtessel-host serve: " << error.what() << "\n";
      return kExitUnusable;
    }
    return kExitOk;
  }

#ifdef _WIN32
  err << "pyrtessel-host serve: serving is available on Linux only\n";
  return kExitUnusable;
#else
  const int stopFd = StopPipe();
  std::optional<BitbangServer> server;
  try {
    if (!options.unixPath.empty())
      server.emplace(BitbangServer::OnUnixSocket(options.unixPath, *socketMode));
    else
      server.emplace(BitbangServer::OnPort(options.port));
  } catch (const std::runtime_error &error) {
    err << "pyrtessel-host serve: " << error.what() << "\n";
    return kExitUnusable;
  }
  server->setIdleTimeout(std::chrono::seconds(options.idleTimeoutSeconds));
  ScanTracer tracer(*simulator, out);
  if (options.trace) simulator->setPinSink(&tracer);
  out << "serving board " << TerminalSafe(board->name) << " on ";
  if (!options.unixPath.empty())
    out << "unix socket " << options.unixPath << "\n";
  else
    out << "port " << server->port() << "\n";
  out.flush();
  // Nobody would learn where the server is: main says why the write failed.
  if (!out) return kExitUnusable;

  const BitbangServer::Ended ended =
      server->serve(*simulator, stopFd, [&](BitbangServer::ClientEvent event) {
        if (event == BitbangServer::ClientEvent::ClosedIdle)
          out << "client closed after " << options.idleTimeoutSeconds << " s without traffic\n";
        else if (options.trace)
          out << (event == BitbangServer::ClientEvent::Connected ? "client connected"
                                                                 : "client gone")
              << "\n";
        out.flush();
        // Output that can no longer be written ends the server as a signal does.
        if (!out) OnStopSignal(0);
      });
  out << (ended == BitbangServer::Ended::Quit ? "quit by the client" : "stopped by a signal")
      << "\n";
  out.flush();
  return kExitOk;
#endif
}

} // namespace tool
