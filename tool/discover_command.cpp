// discover: asks a running OpenOCD, started with no TAPs declared so that it
// probes the chain itself, which TAPs it found (its `scan_chain` table), and
// writes a skeleton board file of them that the loader accepts as it stands:
// one device per TAP, TDI side first, with the instruction length and the
// IDCODE OpenOCD read, and a router family proposed where the instruction
// length fits exactly one.
#include "tool/commands.hpp"
#include "tool/output_files.hpp"
#include "tool/tcl_client.hpp"

#include "board/board_file.hpp"
#include "sim/families.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tool {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr const char *kScanChainCommand = "scan_chain";
// The first word of the table's heading line.
constexpr std::string_view kHeadingWord = "TapName";
// A row: position, name, enabled (Y or n), IDCODE, expected IDCODE,
// instruction length, capture value, capture mask.
constexpr std::size_t kRowFields = 8;
constexpr int kHexBase = 16;
constexpr int kDecimalBase = 10;

// What the skeleton writes where the TAP itself cannot tell.
constexpr const char *kPlaceholderFamily = "unknown";
constexpr const char *kUnnamedBoard = "discovered";
constexpr const char *kDevicePrefix = "d";

// One TAP as OpenOCD lists it.
struct FoundTap {
  std::string name; // OpenOCD's, e.g. "auto0.tap"
  bool enabled = true;
  std::uint32_t idcode = 0; // 0: no IDCODE, the TAP came up in BYPASS
  std::uint32_t irLength = 0;
};

// Why discover could not do its job; the message names OpenOCD.
class DiscoverError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

std::optional<std::uint32_t> Number(std::string_view text, int base) {
  if (base == kHexBase) {
    if (!text.starts_with("0x")) return std::nullopt;
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The line under the heading, dashes and spaces only.
bool IsRule(std::string_view line) {
  return line.find_first_not_of("- \r") == std::string_view::npos &&
         line.find('-') != std::string_view::npos;
}

// A TAP with more than one expected IDCODE lists the others on lines of
// their own, one value each.
bool IsMoreExpectedIds(const std::vector<std::string_view> &words) {
  return words.size() == 1 && words[0].starts_with("0x");
}

std::optional<FoundTap> ParseRow(const std::vector<std::string_view> &words, std::size_t position) {
  if (words.size() != kRowFields) return std::nullopt;
  const auto index = Number(words[0], kDecimalBase);
  const auto idcode = Number(words[3], kHexBase);
  const auto irLength = Number(words[5], kDecimalBase);
  const bool enabledKnown = words[2] == "Y" || words[2] == "n";
  if (!index || *index != position || !idcode || !irLength || !enabledKnown) return std::nullopt;
  return FoundTap{std::string(words[1]), words[2] == "Y", *idcode, *irLength};
}

DiscoverError NotATable(const OpenocdAddress &address, std::string_view line) {
  return DiscoverError("OpenOCD at " + address.text() + " answered " + kScanChainCommand +
                       " with something that is not its TAP table: '" + std::string(line) + "'");
}

DiscoverError Unreadable(const OpenocdAddress &address, std::string_view line) {
  return DiscoverError("OpenOCD at " + address.text() + " answered " + kScanChainCommand +
                       " with a line that is not a row of its TAP table: '" + std::string(line) +
                       "'");
}

// scan_chain's table, TDO side first as OpenOCD lists it.
std::vector<FoundTap> ParseScanChain(const std::string &answer, const OpenocdAddress &address) {
  std::vector<FoundTap> taps;
  bool headed = false;
  std::istringstream lines(answer);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string_view> words = Words(line);
    if (words.empty() || IsRule(line) || IsMoreExpectedIds(words)) continue;
    if (words[0] == kHeadingWord) {
      headed = true;
      continue;
    }
    if (!headed) throw NotATable(address, line);
    const std::optional<FoundTap> tap = ParseRow(words, taps.size());
    if (!tap) throw Unreadable(address, line);
    taps.push_back(*tap);
  }
  if (!headed) throw NotATable(address, answer);
  return taps;
}

// The TAPs on the chain now, TDI side first, as a board file lists its
// primary chain.
std::vector<FoundTap> PrimaryChain(const std::vector<FoundTap> &listed,
                                   const OpenocdAddress &address) {
  std::vector<FoundTap> chain;
  for (auto tap = listed.rbegin(); tap != listed.rend(); ++tap) {
    if (!tap->enabled) continue;
    if (tap->irLength < board::kMinDeviceIrLength || tap->irLength > board::kMaxDeviceIrLength)
      throw DiscoverError("OpenOCD at " + address.text() + " reports an instruction length of " +
                          std::to_string(tap->irLength) + " bits for " + tap->name +
                          "; a board file takes " + std::to_string(board::kMinDeviceIrLength) +
                          " to " + std::to_string(board::kMaxDeviceIrLength));
    chain.push_back(*tap);
  }
  if (chain.empty())
    throw DiscoverError("OpenOCD at " + address.text() +
                        " found no TAPs on the chain (scan_chain lists none enabled): check that "
                        "the board is powered and the adapter connected, and that OpenOCD ran "
                        "init with no TAPs declared");
  return chain;
}

std::vector<FoundTap> AskOpenocd(const OpenocdAddress &address) {
  std::string answer;
  try {
    TclClient client(address, kConnectTimeout);
    answer = client.call(kScanChainCommand);
  } catch (const OpenocdError &error) {
    if (error.kind == OpenocdError::Kind::Unreachable) throw DiscoverError(error.what());
    throw DiscoverError("OpenOCD at " + address.text() + " " + error.what() +
                        " (command: " + error.command + ")");
  }
  return PrimaryChain(ParseScanChain(answer, address), address);
}

// --- the skeleton ---------------------------------------------------------------

std::string TomlString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// An IDCODE is a value with bit 0 set; anything else is what BYPASS reads.
bool HasIdcode(const FoundTap &tap) { return (tap.idcode & 1u) != 0; }

std::vector<std::string_view> FamiliesOfIrLength(std::uint32_t irLength) {
  std::vector<std::string_view> found;
  for (std::string_view family : sim::RouterFamilyKeywords())
    if (sim::RouterIrLength(family) == irLength) found.push_back(family);
  return found;
}

std::string JoinedList(const std::vector<std::string_view> &words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

// The comment over a device that says where its family comes from; the
// family the skeleton writes.
std::string FamilyAdvice(std::uint32_t irLength, std::ostream &out) {
  const std::vector<std::string_view> families = FamiliesOfIrLength(irLength);
  const std::string bits = std::to_string(irLength) + "-bit instruction register";
  if (families.size() == 1) {
    out << "# Of the router families only " << families[0] << " has a " << bits
        << ": proposed from that alone, check it.\n"
        << "# Add a [[subpath]] table for each port it links.\n";
    return std::string(families[0]);
  }
  if (families.empty())
    out << "# No router family has a " << bits << ": a plain device, it seems.\n"
        << "# Fill in its family.\n";
  else
    out << "# A " << bits << " fits the router families\n# " << JoinedList(families) << ".\n"
        << "# Fill in its family (one of those for a router, else the device's own), and for a\n"
        << "# router add a [[subpath]] table for each port it links.\n";
  return kPlaceholderFamily;
}

void WriteDevice(const FoundTap &tap, std::size_t index, std::size_t count, std::ostream &out) {
  out << "\n# OpenOCD's " << tap.name;
  if (index == 0) out << " (nearest TDI)";
  if (index + 1 == count) out << " (nearest TDO)";
  out << ": "
      << (HasIdcode(tap) ? "IDCODE " + Hex32(tap.idcode) : "no IDCODE (it came up in BYPASS)")
      << "\n";
  const std::string family = FamilyAdvice(tap.irLength, out);
  out << "[[device]]\n"
      << "name = \"" << kDevicePrefix << index << "\"\n"
      << "family = " << TomlString(family) << "\n"
      << "ir_length = " << tap.irLength << "\n";
  if (HasIdcode(tap)) out << "idcode = " << Hex32(tap.idcode) << "\n";
}

std::string TapCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " TAP" : " TAPs");
}

void WriteSkeleton(const std::vector<FoundTap> &chain, const std::string &boardName,
                   const OpenocdAddress &address, std::ostream &out) {
  out << "# A skeleton board file: the TAPs OpenOCD found on the primary chain, TDI side first.\n"
      << "# Fill in the families, add a [[subpath]] table for each port of a router and a\n"
      << "# [[path]] for each path value the host selects.\n"
      << "[board]\n"
      << "name = " << TomlString(boardName) << "\n"
      << "description = "
      << TomlString("Discovered through OpenOCD at " + address.text() + ": " +
                    TapCount(chain.size()) + " on the primary chain.")
      << "\n\n"
      << "# Placeholders: the probe the host reaches the board through.\n"
      << "[settings]\n"
      << "\"ORBEX.ECOM_DRVR\" = \"C:\\\\drivers\\\\ecom.dll\" # placeholder: the probe's driver\n"
      << "\"ORBEX.ECOM_PORT\" = 1 # placeholder: the probe's port\n";
  for (std::size_t i = 0; i < chain.size(); ++i)
    WriteDevice(chain[i], i, chain.size(), out);
  out << "\n# The path value with nothing linked.\n"
      << "[[path]]\n"
      << "name = \"none\"\n"
      << "value = 0\n";
}

std::string BoardName(const std::string &output) {
  if (output.empty()) return kUnnamedBoard;
  const std::string stem = std::filesystem::path(output).stem().string();
  return stem.empty() ? kUnnamedBoard : stem;
}

// Writes the text beside the file and renames it into place, so that a
// failed write leaves any old file as it was. The reason when it fails.
std::optional<std::string> WriteInPlace(const std::string &path, const std::string &text) {
  OutputFile file(path);
  if (std::optional<std::string> why = file.open()) return why;
  file.stream() << text;
  if (std::optional<std::string> why = file.close()) return why;
  return file.commit();
}

} // namespace

int DiscoverCommand(const DiscoverOptions &options, std::ostream &out, std::ostream &err) {
  const std::optional<OpenocdAddress> address = ParseOpenocdAddress(options.openocd);
  if (!address) {
    err << "pyrtessel-host discover: --openocd takes [HOST:]PORT with a port from 1 to 65535, not '"
        << options.openocd << "'\n";
    return kExitUnusable;
  }
  std::vector<FoundTap> chain;
  try {
    chain = AskOpenocd(*address);
  } catch (const DiscoverError &error) {
    err << "pyrtessel-host discover: " << error.what() << "\n";
    return kExitUnusable;
  }
  std::ostringstream skeleton;
  WriteSkeleton(chain, BoardName(options.output), *address, skeleton);
  if (options.output.empty()) {
    out << skeleton.str();
    return kExitOk;
  }
  if (const std::optional<std::string> why = WriteInPlace(options.output, skeleton.str())) {
    err << "pyrtessel-host discover: cannot write " << options.output << ": " << *why << "\n";
    return kExitUnusable;
  }
  out << "wrote " << options.output << ": " << TapCount(chain.size()) << " found by OpenOCD at "
      << address->text() << "\n";
  return kExitOk;
}

} // namespace tool
