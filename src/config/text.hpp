// Text routines through which every configured keyword, boolean word,
// address and probe name passes. None allocates or touches the database.
#pragma once

#include <cstdint>

namespace pyrtessel {

// Null-terminated list of keywords; an empty entry never matches.
using KeywordList = const char *const *;

// Words ParseBoolText takes for true and for false, in search order.
extern const char *const TrueWords[];
extern const char *const FalseWords[];

// 0 when equal ignoring ASCII case; else -1/1 by the first differing
// upper-cased byte. A null on either side gives 1.
int CompareNoCase(const char *a, const char *b);

// First keyword of `list` that `text` (limited to `length` characters, 0 =
// no limit) equals or is a leading part of. Writes the position (the count
// of entries when nothing matched) unless `position` is null.
const char *MatchKeyword(const char *text, KeywordList list, std::uint32_t *position,
                         std::uint64_t length);

// MatchKeyword for a text handed out by the database with its reported
// length: at most `length` characters are read, and a null text or a
// length of 0 is the empty text, which matches nothing (0 never means
// "up to the NUL" here).
const char *MatchReportedKeyword(const char *text, std::uint64_t length, KeywordList list,
                                 std::uint32_t *position);

// Boolean words or a number; returns false when the text is neither.
// `length` bounds the text (0 = up to its NUL).
bool ParseBoolText(const char *text, std::uint8_t *flag, std::uint64_t length = 0);

// "a.b.c.d" within `length` characters; returns false when the text is not
// one.
bool ParseDottedQuad(const char *text, std::uint64_t length, std::uint32_t *value);

// Bernstein's hash, XOR form; callers use the seed 5381.
inline constexpr std::uint32_t kHashSeed = 5381;
std::uint32_t HashText(std::uint32_t seed, const char *text);

// The part after the last backslash, else slash, else colon.
const char *FileNamePart(const char *path);

// Locale-free decimal number parsing shared by every numeric text.
// Leading white space and a sign are allowed; reading stops at the first
// non-digit. Returns false when no digit was read. Values are clamped to
// the signed 32-bit range.
bool ParseDecimalInteger(const char *text, std::uint64_t length, std::int32_t *value);
// A decimal fraction ("3.3") as double; 0 when the text does not begin with
// a number.
double ParseDecimalFraction(const char *text, std::uint64_t length);
// Hex digits only, into a 32-bit value; stops at the first non-hex digit.
std::uint32_t ParseHexDigits(const char *text, std::uint64_t length);

} // namespace pyrtessel
