/*
 * Turns scan bits, router words, codes and board names into the text that traces and reports
 * print. Hex output ends in BitsHex, which OnesHex, ScanOutHex and DataHex call and WordText
 * reaches through DataHex, so values share one format. LinkRefusal takes the subpaths
 * SubpathsWithIds finds, asks the simulator's port rules about each and rewords the answer when
 * the handle's flag decides it. The functions keep no state between calls, so their order is free.
 */
#include "tool/describe.hpp"

#include "sim/families.hpp"

#include <cctype>

namespace tool {
namespace {

// Router-word forms: a 24-bit word carries 16 DATA bits, a 32-bit one 24.
constexpr std::uint32_t kShortWordBits = 24;
constexpr std::uint32_t kShortDataBits = 16;
constexpr std::uint32_t kLongDataBits = 24;

std::string Lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, so the byte passes through unsigned char first.
  for (char &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

} // namespace

// Escapes control bytes, newline and tab included, so that a name from a board file cannot steer
// the terminal: ESC comes out as the four characters \x1B. A backslash is not escaped, so the
// result cannot be turned back into the input.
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
    // The lead byte must be tested too: 9B after C2 is a control character, but after C3 it is
    // part of a printable letter.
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

// Bit 0 of word 0 is the lowest bit, and the highest digit is printed first. Ten bits take (10 +
// 3) / 4 = 3 digits; zero bits still print 0x0.
std::string BitsHex(const std::vector<std::uint32_t> &words, std::uint32_t bitCount) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::uint32_t digits = bitCount == 0 ? 1 : (bitCount + 3) / 4;
  std::string out = "0x";
  for (std::uint32_t d = digits; d-- > 0;) {
    std::uint32_t nibble = 0;
    for (std::uint32_t b = 0; b < 4; ++b) {
      std::uint32_t bit = d * 4 + b;
      // The top digit may be partial: of ten bits, digit 2 holds only bits 8 and 9, and anything
      // above them in the word stays out of the text.
      if (bit >= bitCount) break;
      std::size_t word = bit / 32;
      // Bits past the end of the vector read as 0.
      if (word < words.size() && ((words[word] >> (bit % 32)) & 1u)) nibble |= 1u << b;
    }
    out += kDigits[nibble];
  }
  return out;
}

// Whole words of ones suffice, since BitsHex cuts them to the count: 10 bits give 0x3FF.
std::string OnesHex(std::uint32_t bitCount) {
  std::vector<std::uint32_t> ones((bitCount + 31) / 32, 0xFFFFFFFFu);
  return BitsHex(ones, bitCount);
}

// For a fill scan bitsOut is not read; the text comes from the bit count alone.
std::string ScanOutHex(const sim::TraceEvent &scan) {
  return scan.fill ? OnesHex(scan.bitCount) : BitsHex(scan.bitsOut, scan.bitCount);
}

// Any width other than 24 counts as the long form: 24 gives four digits, 32 gives six.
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

// With " or " as the last join, three items read "a, b or c"; a single item gets no join and an
// empty list gives empty text.
std::string ListedText(std::span<const std::string_view> items, const char *lastJoin) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? lastJoin : ", ";
    out += items[i];
  }
  return out;
}

std::string ListedText(const std::vector<std::string> &items, const char *lastJoin) {
  const std::vector<std::string_view> views(items.begin(), items.end());
  return ListedText(views, lastJoin);
}

std::string SubpathTypeList() { return ListedText(sim::SubpathTypeKeywords(), " or "); }

// The result follows the order of the ids, and an id the board lacks adds nothing. The pointers
// lead into board.subpaths, so the board must outlive them.
std::vector<const sim::SubpathSpec *> SubpathsWithIds(const sim::BoardSpec &board,
                                                      const std::vector<std::uint32_t> &ids) {
  std::vector<const sim::SubpathSpec *> found;
  for (std::uint32_t id : ids)
    for (const sim::SubpathSpec &subpath : board.subpaths)
      if (subpath.itemId == id) found.push_back(&subpath);
  return found;
}

// The first subpath refused decides the text; nullopt means the port rules refuse none, and
// RouteCause then falls back on the status's general cause.
std::optional<std::string> LinkRefusal(std::string_view family,
                                       const std::vector<const sim::SubpathSpec *> &subpaths,
                                       const RVariantFlag &flag) {
  for (const sim::SubpathSpec *subpath : subpaths) {
    const std::string type(sim::SubpathTypeKeyword(subpath->type).value_or(subpath->type));
    const auto refusal = sim::PortRuleRefusal(family, type, subpath->address, flag.value);
    if (!refusal) continue;
    // Said only where the flag is not the one the family's own open writes.
    if (!sim::PortRuleFollowsFlag(family) || sim::RVariantFlagAfterOpen(family) == flag.value)
      return refusal;
    // The flag has two values, so the one that would link is the opposite of the current one: at 1
    // the text asks for 0.
    return "subpath '" + subpath->name + "' is a " + type + " subpath at address " +
           std::to_string(subpath->address) + ", which a " + Lower(family) +
           " router links only while the handle's R-variant flag is " + (flag.value ? "0" : "1") +
           "; the R-variant flag is " + (flag.value ? "1" : "0") + " since " +
           (flag.since.empty() ? "the handle was created" : flag.since);
  }
  return std::nullopt;
}

} // namespace tool
