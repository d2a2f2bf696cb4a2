/*
 * Turns a board and an adapter choice into the Tcl text OpenOCD starts from. WriteRpcConfig checks
 * the Tcl port and builds the adapter lines, then walks the TAPs in declaration order and prints
 * what Declaration makes of each. ChainDeclarations uses the same builder but returns the lines
 * for the chain the simulator holds at that moment. Text that cannot go into Tcl and ports out of
 * range surface as OpenocdConfigError, which OpenocdConfigCommand turns into a message and
 * kExitUnusable.
 */
#include "tool/openocd_config.hpp"
#include "tool/commands.hpp"
#include "tool/openocd_names.hpp"
#include "tool/preamble.hpp"

#include <cstdio>
#include <memory>

namespace tool {
namespace {

// remote_bitbang clocks the simulator as fast as the socket goes; OpenOCD
// only wants a speed declared.
constexpr int kBitbangSpeedKhz = 10000;
// Characters that change where a braced Tcl word ends, or what it holds.
constexpr const char *kUnbraceable = "{}\\\n\r";

// Eight hex digits with leading zeros, so 0x4BA00477 and 0x00000001 come out equally long; "0x",
// the digits and the terminator take 11 of the 16 bytes.
std::string IdcodeText(const std::optional<std::uint32_t> &idcode) {
  if (!idcode) return "0";
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", *idcode);
  return text;
}

// The refused text is quoted through TclCommentText, so a line break in it cannot split the error
// message.
std::string BracedOrRefused(const std::string &text, const std::string &what) {
  if (std::optional<std::string> word = TclBracedWord(text)) return *word;
  throw OpenocdConfigError(what + " \"" + TclCommentText(text) +
                           "\" holds a brace, a backslash or a line break, which OpenOCD's Tcl "
                           "cannot take safely");
}

void RequireTcpPort(int port, const std::string &what) {
  if (!IsTcpPort(port))
    throw OpenocdConfigError(what + " " + std::to_string(port) + " is not a TCP port (" +
                             std::to_string(kLowestTcpPort) + ".." +
                             std::to_string(kHighestTcpPort) + ")");
}

// The finished sentence is flattened, not just the board's name: a name with a line break would
// otherwise end the comment and leave its remainder to run as Tcl.
std::string NameOrigin(const std::string &openocdName, const std::string &boardName) {
  if (openocdName == boardName) return "";
  return TclCommentText(openocdName + " is the board's \"" + boardName + "\"");
}

// `tap` indexes the names, the spec's TAPs and the simulator alike, so `names` must come from
// OpenocdTapNames on this board's spec.
TapDeclaration Declaration(const sim::Simulator &board, const std::vector<std::string> &names,
                           std::size_t tap) {
  const sim::TapSpec &spec = board.spec().taps[tap];
  return {NameOrigin(names[tap], spec.name), "jtag newtap " + names[tap] + " tap -irlen " +
                                                 std::to_string(board.irLength(tap)) +
                                                 " -expected-id " + IdcodeText(spec.idcode)};
}

void WriteOrigin(const TapDeclaration &declaration, std::ostream &out) {
  if (!declaration.origin.empty()) out << "# " << declaration.origin << "\n";
}

// A TAP behind a router's subpath is out of the chain until the router's
// own scans link it; OpenOCD is told of the change by `jtag tapenable`,
// whose handlers have nothing left to do.
void WriteLinkedTap(const TapDeclaration &declaration, const std::string &name, std::ostream &out) {
  const std::string dotted = OpenocdDottedName(name);
  // `newtap` carries no line end, which lets -disable join the same command. The configure lines
  // refer to the TAP by its dotted name, so they must follow its declaration.
  out << declaration.newtap << " -disable\n"
      << "jtag configure " << dotted << " -event tap-enable {}\n"
      << "jtag configure " << dotted << " -event tap-disable {}\n";
}

} // namespace

bool IsTcpPort(int port) { return port >= kLowestTcpPort && port <= kHighestTcpPort; }

std::optional<std::string> TclBracedWord(const std::string &text) {
  if (text.find_first_of(kUnbraceable) != std::string::npos) return std::nullopt;
  return "{" + text + "}";
}

std::string TclCommentText(std::string text) {
  for (char &c : text)
    if (c == '\n' || c == '\r') c = ' ';
  // Runs after the line breaks are replaced: a text ending in a backslash and a newline already
  // ends in a space by now and gets no second one.
  if (!text.empty() && text.back() == '\\') text += ' ';
  return text;
}

std::string AdapterLines(const OpenocdAdapter &adapter) {
  // The first setting present wins: adapter file, then UNIX socket, then port. A sourced file
  // returns here, so neither the remote_bitbang driver nor the speed line is added to it.
  if (!adapter.sourceFile.empty())
    return "source [find " + BracedOrRefused(adapter.sourceFile, "the adapter file") + "]\n";
  std::string lines = "adapter driver remote_bitbang\n";
  if (!adapter.unixPath.empty()) {
    // With port 0, remote_bitbang takes the host as a UNIX socket path.
    lines += "remote_bitbang host " + BracedOrRefused(adapter.unixPath, "the socket path") +
             "\nremote_bitbang port 0\n";
  } else {
    // Also stops the default port of -1 when neither a file nor a socket path was given.
    RequireTcpPort(adapter.port, "port");
    lines +=
        "remote_bitbang host localhost\nremote_bitbang port " + std::to_string(adapter.port) + "\n";
  }
  return lines + "adapter speed " + std::to_string(kBitbangSpeedKhz) + "\n";
}

std::vector<TapDeclaration> ChainDeclarations(const sim::Simulator &board) {
  const std::vector<std::string> names = OpenocdTapNames(board.spec());
  const std::vector<std::size_t> chain = board.chainTaps();
  std::vector<TapDeclaration> declarations;
  declarations.reserve(chain.size());
  // Walked backwards to put the TDO side first: a chain of TAPs 0, 1, 2 is declared as 2, 1, 0.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    declarations.push_back(Declaration(board, names, *it));
  return declarations;
}

void WriteRpcConfig(const board::BoardFile &file, const sim::Simulator &board,
                    const OpenocdAdapter &adapter, int tclPort, std::ostream &out) {
  RequireTcpPort(tclPort, "Tcl port");
  // Built before the first write, like the port check above, so a refused path or port leaves
  // `out` untouched.
  const std::string adapterLines = AdapterLines(adapter);
  const sim::BoardSpec &spec = board.spec();
  const std::vector<std::string> names = OpenocdTapNames(spec);
  out << "# OpenOCD: the board " << TclCommentText(file.name)
      << ", every TAP declared, for OpenOCD's Tcl RPC\n"
      << adapterLines
      << "# every TAP, TDO side first with every subpath linked; those behind one start disabled\n";
  const std::vector<bool> primary = OnPrimaryChain(spec);
  for (std::size_t tap : OpenocdDeclarationOrder(spec)) {
    const TapDeclaration declaration = Declaration(board, names, tap);
    WriteOrigin(declaration, out);
    // The order covers TAPs behind subpaths too; those are not in the chain at start, and
    // declaring them enabled would make OpenOCD count their bits in each scan.
    if (primary[tap])
      out << declaration.newtap << "\n";
    else
      WriteLinkedTap(declaration, names[tap], out);
  }
  // `init` ends the configuration stage, so the TAP declarations and port settings have to stand
  // before it.
  out << "tcl_port " << tclPort << "\n"
      << "gdb_port disabled\n"
      << "telnet_port disabled\n"
      << "init\n";
}

int OpenocdConfigCommand(const OpenocdConfigOptions &options, std::ostream &out,
                         std::ostream &err) {
  const OpenocdAdapter adapter{options.adapterFile, options.unixPath, options.port};
  // Only a negative port counts as not given; port 0 passes here and is refused by AdapterLines if
  // it is the setting used.
  if (adapter.sourceFile.empty() && adapter.unixPath.empty() && adapter.port < 0) {
    err << "pyrtessel-host openocd-cfg: give --adapter FILE, --unix PATH or --port N\n";
    return kExitUnusable;
  }
  const std::optional<board::BoardFile> file = LoadBoard(options.board, err);
  if (!file) return kExitUnusable;
  const std::unique_ptr<sim::Simulator> board = BuildSimulator(*file, err);
  if (!board) return kExitUnusable;
  try {
    WriteRpcConfig(*file, *board, adapter, options.tclPort, out);
  } catch (const OpenocdConfigError &error) {
    err << "pyrtessel-host openocd-cfg: " << error.what() << "\n";
    return kExitUnusable;
  }
  return kExitOk;
}

} // namespace tool
