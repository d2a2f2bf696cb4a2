// Text routines for configured values. Every number is read by hand here
// so that no locale, no "inf"/"nan" and no platform width of `long` can
// change what a board setting means.
#include "config/text.hpp"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace pyrtessel {

const char *const TrueWords[] = {"POSITIVE", "ASSERT", "TRUTH", "TRUE", "HIGH",
                                 "YES",      "ONE",    "1",     nullptr};
const char *const FalseWords[] = {"NEGATIVE", "NEGATE", "FALSE", "LOW",  "NOT",
                                  "NO",       "ZERO",   "0",     nullptr};

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kUint32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();

constexpr unsigned kDecimalBase = 10;
constexpr unsigned kOctalBase = 8;
constexpr unsigned kHexBase = 16;

// Only ASCII letters are folded; every other byte compares as it is.
unsigned char UpperAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
std::uint64_t DecimalDigit(char c) { return static_cast<std::uint64_t>(c - '0'); }

// The value of `c` as a digit of `base`, or -1 when it is none.
int DigitValue(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return (value >= 0 && static_cast<unsigned>(value) < base) ? value : -1;
}

// Characters of `text` before its NUL, counting no further than `limit`
// (0 = no limit).
std::uint64_t BoundedLength(const char *text, std::uint64_t limit) {
  std::uint64_t count = 0;
  while ((limit == 0 || count < limit) && text[count] != '\0')
    ++count;
  return count;
}

// A run of characters that is not necessarily NUL-terminated.
struct Span {
  const char *text;
  std::uint64_t length;
  bool ended(std::uint64_t at) const { return at >= length; }
};

std::uint64_t SkipSpaces(Span span, std::uint64_t at) {
  while (!span.ended(at) && IsSpace(span.text[at]))
    ++at;
  return at;
}

// Reads an optional sign at `at`; true when it is a minus.
bool ReadSign(Span span, std::uint64_t *at) {
  if (span.ended(*at)) return false;
  const char c = span.text[*at];
  if (c != '+' && c != '-') return false;
  ++*at;
  return c == '-';
}

// Digits of `base` from `at` on, saturating at `ceiling`. Returns the count
// of digits read.
std::uint64_t ReadDigits(Span span, std::uint64_t *at, unsigned base, std::uint64_t ceiling,
                         std::uint64_t *value) {
  std::uint64_t count = 0;
  std::uint64_t result = 0;
  for (; !span.ended(*at); ++*at, ++count) {
    const int digit = DigitValue(span.text[*at], base);
    if (digit < 0) break;
    const auto d = static_cast<std::uint64_t>(digit);
    result = (result > (ceiling - d) / base) ? ceiling : result * base + d;
  }
  *value = result;
  return count;
}

// An unsigned number in automatic base: "0x" then hex digits is
// hexadecimal, a leading 0 octal, anything else decimal. Optional leading
// white space and sign. Returns false when no digit was read; the
// magnitude saturates at the 64-bit limit.
bool ReadAutoBaseNumber(Span span, std::uint64_t *magnitude, bool *negative) {
  std::uint64_t at = SkipSpaces(span, 0);
  *negative = ReadSign(span, &at);
  unsigned base = kDecimalBase;
  if (!span.ended(at) && span.text[at] == '0') {
    base = kOctalBase;
    const bool hexPrefix = !span.ended(at + 2) && UpperAscii(span.text[at + 1]) == 'X' &&
                           DigitValue(span.text[at + 2], kHexBase) >= 0;
    if (hexPrefix) {
      base = kHexBase;
      at += 2;
    }
  }
  return ReadDigits(span, &at, base, kUint64Max, magnitude) > 0;
}

// The first `count` characters of `text` equal `word` as a whole,
// ignoring case.
bool EqualsWord(const char *text, std::uint64_t count, const char *word) {
  for (std::uint64_t i = 0; i < count; ++i) {
    if (word[i] == '\0' || UpperAscii(text[i]) != UpperAscii(word[i])) return false;
  }
  return word[count] == '\0';
}

bool ListHasWord(KeywordList list, const char *text, std::uint64_t count) {
  for (; *list != nullptr; ++list) {
    if (EqualsWord(text, count, *list)) return true;
  }
  return false;
}

// `keyword` matches when `length` characters compared equal (0 = no
// limit), or when text and keyword end at the same place before that.
bool KeywordMatches(const char *text, const char *keyword, std::uint64_t length) {
  for (std::uint64_t i = 0;; ++i) {
    if (length != 0 && i == length) return true;
    const char t = text[i];
    const char k = keyword[i];
    if (t == '\0' || k == '\0') return t == k;
    if (UpperAscii(t) != UpperAscii(k)) return false;
  }
}

constexpr std::uint64_t kQuadMinLength = 7;  // "0.0.0.0"
constexpr std::uint64_t kQuadMaxLength = 15; // "255.255.255.255"
constexpr int kQuadGroups = 4;
constexpr int kQuadDots = 3;
constexpr std::uint64_t kQuadGroupMaxDigits = 3;
constexpr unsigned kByteBits = 8;
constexpr std::uint64_t kByteModulus = 256;

struct QuadGroup {
  std::uint64_t start;
  std::uint64_t digits;
};

// Checks the dotted-quad shape of the first `length` characters and notes
// where each group of digits lies. Stops at the first character out of
// place, so a NUL inside the length ends the scan there.
bool ScanQuadGroups(const char *text, std::uint64_t length, QuadGroup (&groups)[kQuadGroups]) {
  int groupCount = 0;
  int dots = 0;
  char previous = '.';
  for (std::uint64_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '.') {
      if (previous == '.' || ++dots > kQuadDots) return false;
    } else if (IsDecimalDigit(c)) {
      if (!IsDecimalDigit(previous)) {
        if (groupCount == kQuadGroups) return false;
        groups[groupCount++] = {i, 0};
      }
      if (++groups[groupCount - 1].digits > kQuadGroupMaxDigits) return false;
    } else {
      return false;
    }
    previous = c;
  }
  return dots == kQuadDots && groupCount == kQuadGroups;
}

} // namespace

int CompareNoCase(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return 1;
  for (std::size_t i = 0;; ++i) {
    const unsigned char x = UpperAscii(a[i]);
    const unsigned char y = UpperAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') return 0;
  }
}

const char *MatchKeyword(const char *text, KeywordList list, std::uint32_t *position,
                         std::uint64_t length) {
  if (text == nullptr || list == nullptr) return nullptr;
  std::uint32_t index = 0;
  for (; list[index] != nullptr; ++index) {
    const char *keyword = list[index];
    if (keyword[0] == '\0') continue;
    if (KeywordMatches(text, keyword, length)) {
      if (position != nullptr) *position = index;
      return keyword;
    }
  }
  if (position != nullptr) *position = index;
  return nullptr;
}

const char *MatchReportedKeyword(const char *text, std::uint64_t length, KeywordList list,
                                 std::uint32_t *position) {
  static const char kEmpty[] = "";
  const bool empty = text == nullptr || length == 0;
  return MatchKeyword(empty ? kEmpty : text, list, position, empty ? 0 : length);
}

bool ParseBoolText(const char *text, std::uint8_t *flag, std::uint64_t length) {
  if (text == nullptr || flag == nullptr) return false;
  const std::uint64_t count = BoundedLength(text, length);
  if (ListHasWord(TrueWords, text, count)) {
    *flag = 1;
    return true;
  }
  if (ListHasWord(FalseWords, text, count)) {
    *flag = 0;
    return true;
  }
  std::uint64_t magnitude = 0;
  bool negative = false;
  if (!ReadAutoBaseNumber({text, count}, &magnitude, &negative)) return false;
  *flag = magnitude != 0 ? 1 : 0; // a sign never changes whether it is zero
  return true;
}

bool ParseDottedQuad(const char *text, std::uint64_t length, std::uint32_t *value) {
  if (text == nullptr || value == nullptr) return false;
  *value = 0;
  if (length < kQuadMinLength || length > kQuadMaxLength) return false;
  QuadGroup groups[kQuadGroups] = {};
  if (!ScanQuadGroups(text, length, groups)) return false;
  std::uint32_t address = 0;
  for (int g = 0; g < kQuadGroups; ++g) {
    // Each group converts on its own, within its digits, in automatic base.
    std::uint64_t group = 0;
    bool negative = false;
    if (!ReadAutoBaseNumber({text + groups[g].start, groups[g].digits}, &group, &negative)) {
      return false;
    }
    const unsigned shift = kByteBits * static_cast<unsigned>(kQuadGroups - 1 - g);
    address |= static_cast<std::uint32_t>(group % kByteModulus) << shift;
  }
  *value = address;
  return true;
}

std::uint32_t HashText(std::uint32_t seed, const char *text) {
  constexpr std::uint32_t kMultiplier = 33;
  std::uint32_t hash = seed;
  if (text == nullptr) return hash;
  for (; *text != '\0'; ++text) {
    // The byte is taken as signed and widened, as the share key requires.
    const auto widened = static_cast<std::int32_t>(static_cast<std::int8_t>(*text));
    hash = (hash * kMultiplier) ^ static_cast<std::uint32_t>(widened);
  }
  return hash;
}

const char *FileNamePart(const char *path) {
  if (path == nullptr) return nullptr;
  for (const char separator : {'\\', '/', ':'}) {
    const char *last = std::strrchr(path, separator);
    if (last != nullptr) return last + 1;
  }
  return path;
}

bool ParseDecimalInteger(const char *text, std::uint64_t length, std::int32_t *value) {
  std::int32_t result = 0;
  bool digitsRead = false;
  if (text != nullptr) {
    const Span span{text, BoundedLength(text, length)};
    std::uint64_t at = SkipSpaces(span, 0);
    const bool negative = ReadSign(span, &at);
    // One past the positive limit, so that the negative limit is reachable.
    constexpr auto kCeiling = static_cast<std::uint64_t>(kInt32Max) + 1;
    std::uint64_t magnitude = 0;
    digitsRead = ReadDigits(span, &at, kDecimalBase, kCeiling, &magnitude) > 0;
    const std::int64_t signedValue =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    result = static_cast<std::int32_t>(signedValue > kInt32Max   ? kInt32Max
                                       : signedValue < kInt32Min ? kInt32Min
                                                                 : signedValue);
  }
  if (value != nullptr) *value = result;
  return digitsRead;
}

double ParseDecimalFraction(const char *text, std::uint64_t length) {
  if (text == nullptr) return 0.0;
  const Span span{text, BoundedLength(text, length)};
  std::uint64_t at = SkipSpaces(span, 0);
  const bool negative = ReadSign(span, &at);

  // Up to 18 significant digits are kept exactly; integer digits beyond
  // them scale the value, fraction digits beyond them are dropped.
  constexpr std::uint64_t kKeepLimit = 100000000000000000ULL; // 10^17
  std::uint64_t mantissa = 0;
  std::int64_t scale = 0;
  bool digitsRead = false;
  for (; !span.ended(at) && IsDecimalDigit(span.text[at]); ++at) {
    digitsRead = true;
    if (mantissa < kKeepLimit)
      mantissa = mantissa * kDecimalBase + DecimalDigit(span.text[at]);
    else
      ++scale;
  }
  if (!span.ended(at) && span.text[at] == '.') {
    for (++at; !span.ended(at) && IsDecimalDigit(span.text[at]); ++at) {
      digitsRead = true;
      if (mantissa < kKeepLimit) {
        mantissa = mantissa * kDecimalBase + DecimalDigit(span.text[at]);
        --scale;
      }
    }
  }
  if (!digitsRead) return 0.0;

  // Powers of ten up to 10^22 are exact doubles, so for ordinary values a
  // single multiplication or division rounds correctly. Beyond the range
  // of a double the value is 0 or infinite whatever the exact power.
  constexpr std::int64_t kPowerCap = 400;
  const std::int64_t steps = scale < 0 ? -scale : scale;
  double power = 1.0;
  for (std::int64_t i = 0; i < steps && i < kPowerCap; ++i)
    power *= kDecimalBase;
  double result = static_cast<double>(mantissa);
  result = scale < 0 ? result / power : result * power;
  return negative ? -result : result;
}

std::uint32_t ParseHexDigits(const char *text, std::uint64_t length) {
  if (text == nullptr) return 0;
  const Span span{text, BoundedLength(text, length)};
  std::uint64_t at = 0;
  std::uint64_t value = 0;
  ReadDigits(span, &at, kHexBase, kUint32Max, &value);
  return static_cast<std::uint32_t>(value);
}

} // namespace pyrtessel
