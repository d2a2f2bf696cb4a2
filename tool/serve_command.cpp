// serve: the board on OpenOCD's remote_bitbang protocol, and the OpenOCD
// configuration that points at it.
#include "tool/bitbang.hpp"
#include "tool/commands.hpp"
#include "tool/describe.hpp"
#include "tool/openocd_config.hpp"

#include "board/board_file.hpp"
#include "sim/simulator.hpp"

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
void PrintOpenocdConfig(const ServeOptions &options, const vboard::BoardFile &board,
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

// The client's traffic as scans: every run of Shift-IR or Shift-DR cycles,
// with the bits in and out; instruction scans also split by TAP.
class ScanTracer final : public sim::PinSink {
public:
  ScanTracer(const sim::Simulator &board, std::ostream &out) : board_(board), out_(out) {}

  void onClock(sim::TapState state, bool tms, bool tdi, bool tdo) override {
    if (state == sim::TapState::TestLogicReset && previous_ != state) out_ << "reset\n";
    if (previous_ == sim::TapState::UpdateDr) reportChainChange();
    previous_ = state;
    const bool ir = state == sim::TapState::ShiftIr;
    if (!ir && state != sim::TapState::ShiftDr) return;
    push(tdiBits_, tdi);
    push(tdoBits_, tdo);
    ++bits_;
    if (tms) finishScan(ir); // the last bit goes with TMS 1, to Exit1
  }
  void onIdleClocks(sim::TapState, std::uint64_t) override {}

  void flush() { out_.flush(); }

private:
  void push(std::vector<std::uint32_t> &words, bool bit) {
    if (bits_ % 32 == 0) words.push_back(0);
    if (bit) words.back() |= 1u << (bits_ % 32);
  }

  void finishScan(bool ir) {
    out_ << (ir ? "IR " : "DR ") << bits_ << " bits: in " << BitsHex(tdiBits_, bits_) << ", out "
         << BitsHex(tdoBits_, bits_);
    if (ir) splitByTap();
    out_ << "\n";
    tdiBits_.clear();
    tdoBits_.clear();
    bits_ = 0;
  }

  // The first bits shifted in went furthest: to the TAP nearest TDO.
  void splitByTap() {
    const sim::BoardSpec &spec = board_.spec();
    const std::vector<sim::ChainTap> chain = board_.chain();
    std::uint32_t at = 0;
    std::string parts;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      std::size_t index = 0;
      while (index < spec.taps.size() && spec.taps[index].name != it->name)
        ++index;
      const std::uint32_t length = board_.irLength(index);
      if (at + length > bits_) return;
      std::vector<std::uint32_t> part(1, 0);
      for (std::uint32_t bit = 0; bit < length && bit < 32; ++bit)
        if ((tdiBits_[(at + bit) / 32] >> ((at + bit) % 32)) & 1u) part[0] |= 1u << bit;
      parts += (parts.empty() ? "" : ", ") + it->name + " " + BitsHex(part, length);
      at += length;
    }
    if (at == bits_) out_ << " (" << parts << ")";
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
  std::vector<std::uint32_t> tdiBits_, tdoBits_;
  std::uint32_t bits_ = 0;
  std::vector<std::size_t> linked_;
};

#ifndef _WIN32
// SIGINT and SIGTERM write a byte here; the server waits on it beside its
// sockets, so that a signal ends the wait whenever it comes.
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
  std::optional<vboard::BoardFile> board;
  try {
    board.emplace(vboard::LoadBoardFile(options.board));
  } catch (const vboard::BoardFileError &error) {
    err << error.problem().text() << "\n";
    return kExitUnusable;
  }
  std::unique_ptr<sim::Simulator> simulator;
  try {
    simulator = std::make_unique<sim::Simulator>(board->hardware);
  } catch (const std::invalid_argument &error) {
    err << board->path << ": the simulator cannot model this board: " << error.what() << "\n";
    return kExitUnusable;
  }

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
      server.emplace(BitbangServer::OnUnixSocket(options.unixPath));
    else
      server.emplace(BitbangServer::OnPort(options.port));
  } catch (const std::runtime_error &error) {
    err << "pyrtessel-host serve: " << error.what() << "\n";
    return kExitUnusable;
  }
  ScanTracer tracer(*simulator, out);
  if (options.trace) simulator->setPinSink(&tracer);
  out << "serving board " << board->name << " on ";
  if (!options.unixPath.empty())
    out << "unix socket " << options.unixPath << "\n";
  else
    out << "port " << server->port() << "\n";
  out.flush();

  const BitbangServer::Ended ended = server->serve(*simulator, stopFd, [&](bool coming) {
    if (!options.trace) return;
    out << (coming ? "client connected" : "client gone") << "\n";
    out.flush();
  });
  out << (ended == BitbangServer::Ended::Quit ? "quit by the client" : "stopped by a signal")
      << "\n";
  out.flush();
  return kExitOk;
#endif
}

} // namespace tool
