// The OpenOCD configuration that declares a board: the adapter OpenOCD
// talks through (remote_bitbang on a `serve` socket, or an adapter file of
// the user's), the TAPs by the names OpenOCD knows them, and the settings of
// OpenOCD's Tcl RPC. Every text that goes into Tcl is a plain name, a number
// or a braced word; a text that cannot be braced safely is refused.
#pragma once

#include "board/board_file.hpp"
#include "sim/simulator.hpp"

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tool {

inline constexpr int kLowestTcpPort = 1;
inline constexpr int kHighestTcpPort = 65535;

bool IsTcpPort(int port);

// A text OpenOCD cannot be given safely: a socket path or file name that no
// braced word can carry, or a port out of range. The message says which.
class OpenocdConfigError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

// `{text}`: one Tcl word standing for the text exactly, with no command or
// variable substitution. Nothing when the text holds a brace, a backslash or
// a line break, which change how a braced word ends.
std::optional<std::string> TclBracedWord(const std::string &text);

// A text for a Tcl comment line: line breaks become spaces, and a space
// follows a last backslash, which would carry the comment on to the next
// line.
std::string TclCommentText(std::string text);

// What OpenOCD talks through.
struct OpenocdAdapter {
  std::string sourceFile; // an adapter configuration found on OpenOCD's search path; or
  std::string unixPath;   // remote_bitbang on this UNIX socket of `serve`; or
  int port = -1;          // remote_bitbang on this TCP port of localhost
};

// The adapter's lines: `source [find {FILE}]`, or the remote_bitbang driver,
// its socket and speed. Throws OpenocdConfigError for a path or file name
// that cannot be braced and for a port out of range.
std::string AdapterLines(const OpenocdAdapter &adapter);

// One TAP as OpenOCD declares it.
struct TapDeclaration {
  // `r_0_2 is the board's "r-0"` when OpenOCD's name is not the board's,
  // else empty: a comment that maps the name back. One line.
  std::string origin;
  std::string newtap; // "jtag newtap r0 tap -irlen 6 -expected-id 0x4BA00477"
};

// The TAPs of the chain as it stands, TDO side first. A TAP without IDCODE
// gets -expected-id 0, which OpenOCD takes as any.
std::vector<TapDeclaration> ChainDeclarations(const sim::Simulator &board);

// The configuration for driving the whole board through OpenOCD's Tcl RPC:
// the adapter, every TAP of the board (those behind a router's subpath
// declared disabled, with empty enable and disable handlers), the Tcl port,
// no GDB or telnet server, and `init`. Throws OpenocdConfigError as
// AdapterLines does, and for a Tcl port out of range.
void WriteRpcConfig(const board::BoardFile &file, const sim::Simulator &board,
                    const OpenocdAdapter &adapter, int tclPort, std::ostream &out);

} // namespace tool
