#include "tool/describe.hpp"

#include <array>
#include <cctype>

namespace tool {
namespace {

// Router-word forms: a 24-bit word carries 16 DATA bits, a 32-bit one 24.
constexpr std::uint32_t kShortWordBits = 24;
constexpr std::uint32_t kShortDataBits = 16;
constexpr std::uint32_t kLongDataBits = 24;

// The highest address a port field reaches in each router family's rule.
constexpr std::uint32_t kLowAddresses = 16;  // addresses 0 to 15
constexpr std::uint32_t kHighAddresses = 32; // addresses 0 to 31

constexpr std::array kDrivenFamilies{"linkmux_p", "linkmux_q",      "linkmux_r", "linkmux_r_lite",
                                     "linkmux_s", "linkmux_s_lite", "linkmux_t", "warden"};
// In the component's list order: a leading part selects the first match.
constexpr std::array kSubpathTypes{"both",   "dr_only", "ir_only", "virtual",
                                   "legacy", "debug",   "test"};

char Fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

template <std::size_t N>
bool InList(const std::array<const char *, N> &list, std::string_view family) {
  for (const char *entry : list)
    if (SameIgnoringCase(entry, family)) return true;
  return false;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Refusal(std::string_view family, std::string_view type, std::uint32_t from) {
  return "a " + std::string(family) + " router cannot link a " + std::string(type) +
         " subpath at an address of " + std::to_string(from) + " or more";
}

} // namespace

std::string TerminalSafe(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // U+0080..U+009F are C2 80..C2 9F in UTF-8.
  constexpr unsigned char kC1Lead = 0xC2, kC1First = 0x80, kC1Last = 0x9F;
  constexpr unsigned char kFirstPrintable = 0x20, kDelete = 0x7F;
  std::string out;
  auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == kC1Lead && next >= kC1First && next <= kC1Last) {
      escape(byte);
      escape(next);
      ++i;
    } else if (byte < kFirstPrintable || byte == kDelete) {
      escape(byte);
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string EndStateName(std::uint32_t code) {
  switch (code) {
  case RCX_END_RUN_TEST_IDLE:
    return "Run-Test/Idle";
  case RCX_END_PAUSE_DR:
    return "Pause-DR";
  case RCX_END_PAUSE_IR:
    return "Pause-IR";
  default:
    return "code " + std::to_string(code);
  }
}

std::string RegisterKindName(std::uint32_t kind) {
  if (kind == RCX_REGISTER_INSTRUCTION) return "IR";
  if (kind == RCX_REGISTER_DATA) return "DR";
  return "kind " + std::to_string(kind);
}

std::string BitsHex(const std::vector<std::uint32_t> &words, std::uint32_t bitCount) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::uint32_t digits = bitCount == 0 ? 1 : (bitCount + 3) / 4;
  std::string out = "0x";
  for (std::uint32_t d = digits; d-- > 0;) {
    std::uint32_t nibble = 0;
    for (std::uint32_t b = 0; b < 4; ++b) {
      std::uint32_t bit = d * 4 + b;
      if (bit >= bitCount) break;
      std::size_t word = bit / 32;
      if (word < words.size() && ((words[word] >> (bit % 32)) & 1u)) nibble |= 1u << b;
    }
    out += kDigits[nibble];
  }
  return out;
}

std::string OnesHex(std::uint32_t bitCount) {
  std::vector<std::uint32_t> ones((bitCount + 31) / 32, 0xFFFFFFFFu);
  return BitsHex(ones, bitCount);
}

std::string ScanOutHex(const sim::TraceEvent &scan) {
  return scan.fill ? OnesHex(scan.bitCount) : BitsHex(scan.bitsOut, scan.bitCount);
}

std::string DataHex(std::uint32_t data, std::uint32_t wordBits) {
  std::uint32_t bits = wordBits == kShortWordBits ? kShortDataBits : kLongDataBits;
  return BitsHex({data}, bits);
}

std::string WordText(const sim::DecodedWord &word, std::uint32_t wordBits) {
  std::string out = "W=" + std::to_string(word.write ? 1 : 0) +
                    " BLOCK=" + std::to_string(word.block) + " PORT=" + std::to_string(word.port) +
                    " DATA=" + DataHex(word.data, wordBits);
  if (!word.registerName.empty()) out += " " + word.registerName;
  for (std::size_t i = 0; i < word.dataBits.size(); ++i)
    out += (i == 0 ? ": " : ", ") + word.dataBits[i];
  return out;
}

bool IsDrivenFamily(std::string_view family) { return InList(kDrivenFamilies, family); }

std::optional<std::string> SubpathTypeKeyword(std::string_view configured) {
  if (configured.empty()) return "legacy";
  for (const char *keyword : kSubpathTypes) {
    std::string_view candidate(keyword);
    if (configured.size() <= candidate.size() &&
        SameIgnoringCase(configured, candidate.substr(0, configured.size())))
      return std::string(candidate);
  }
  return std::nullopt;
}

namespace {
bool IsRFamily(std::string_view family) {
  return family == "linkmux_r" || family == "linkmux_r_lite";
}
bool IsSFamily(std::string_view family) {
  return family == "linkmux_s" || family == "linkmux_s_lite";
}
} // namespace

std::optional<bool> RVariantFlagAfterOpen(std::string_view familyText) {
  std::string family = Lower(familyText);
  if (!IsDrivenFamily(family)) return std::nullopt;
  return IsRFamily(family);
}

bool PortRuleFollowsFlag(std::string_view familyText) {
  std::string family = Lower(familyText);
  return IsRFamily(family) || IsSFamily(family);
}

std::optional<std::string> PortRuleRefusal(std::string_view familyText, std::string_view type,
                                           std::uint32_t address,
                                           std::optional<bool> rVariantFlag) {
  std::string family = Lower(familyText);
  bool shortWords = family == "linkmux_p" || family == "warden" || family == "linkmux_q";
  if (shortWords) {
    if (address >= kLowAddresses)
      return "a " + family + " router cannot link a subpath at an address of 16 or more";
    return std::nullopt;
  }
  bool plain = type == "both" || type == "legacy";
  bool addressless = type == "dr_only" || type == "ir_only" || type == "virtual";
  if (family == "linkmux_t") {
    if (addressless) return "a linkmux_t router cannot link a " + std::string(type) + " subpath";
    if (address >= kHighAddresses) return Refusal(family, type, kHighAddresses);
    return std::nullopt;
  }
  if (!PortRuleFollowsFlag(family)) return std::nullopt;
  if (addressless) return std::nullopt;
  if (plain && address >= kHighAddresses) return Refusal(family, type, kHighAddresses);
  if (type == "test" && address >= kLowAddresses) return Refusal(family, type, kLowAddresses);
  if (type == "debug") {
    const bool flag = rVariantFlag.value_or(IsRFamily(family));
    std::uint32_t limit = flag ? kLowAddresses : kHighAddresses;
    if (address < limit) return std::nullopt;
    if (flag == IsRFamily(family)) return Refusal(family, type, limit);
    return "a " + family + " router links debug subpaths at 16 to 31 only while the handle's " +
           "R-variant flag is 0";
  }
  return std::nullopt;
}

std::vector<const sim::SubpathSpec *> SubpathsWithIds(const sim::BoardSpec &board,
                                                      const std::vector<std::uint32_t> &ids) {
  std::vector<const sim::SubpathSpec *> found;
  for (std::uint32_t id : ids)
    for (const sim::SubpathSpec &subpath : board.subpaths)
      if (subpath.itemId == id) found.push_back(&subpath);
  return found;
}

std::optional<std::string> LinkRefusal(std::string_view family,
                                       const std::vector<const sim::SubpathSpec *> &subpaths,
                                       const RVariantFlag &flag) {
  for (const sim::SubpathSpec *subpath : subpaths) {
    const std::string type = SubpathTypeKeyword(subpath->type).value_or(subpath->type);
    const auto refusal = PortRuleRefusal(family, type, subpath->address, flag.value);
    if (!refusal) continue;
    // Said only where the flag is not the one the family's own open writes.
    if (!PortRuleFollowsFlag(family) || RVariantFlagAfterOpen(family) == flag.value) return refusal;
    return "subpath '" + subpath->name + "' is a " + type + " subpath at address " +
           std::to_string(subpath->address) + ", which a " + Lower(family) +
           " router links only while the handle's R-variant flag is " + (flag.value ? "0" : "1") +
           "; the R-variant flag is " + (flag.value ? "1" : "0") + " since " +
           (flag.since.empty() ? "the handle was created" : flag.since);
  }
  return std::nullopt;
}

} // namespace tool
