// Keyword matching, boolean words, dotted quads, the text hash, file-name
// parts and the locale-free number readers.
#include "config/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace pyrtessel;

// The integer reader clamps to these two limits instead of wrapping around.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// Copies the entries up to the terminating null pointer, so two lists can be compared by content
// and not by address. A list without that null would be read past its end.
std::vector<std::string> Words(KeywordList list) {
  std::vector<std::string> words;
  for (; *list != nullptr; ++list)
    words.emplace_back(*list);
  return words;
}

// The words are stored in upper case, while the text compared with them may have any case, as
// "High" and "Not" show in the ParseBoolText cases.
TEST(BoolWords, ListsInSearchOrder) {
  EXPECT_EQ(Words(TrueWords), (std::vector<std::string>{"POSITIVE", "ASSERT", "TRUTH", "TRUE",
                                                        "HIGH", "YES", "ONE", "1"}));
  EXPECT_EQ(Words(FalseWords), (std::vector<std::string>{"NEGATIVE", "NEGATE", "FALSE", "LOW",
                                                         "NOT", "NO", "ZERO", "0"}));
}

// --- CompareNoCase ----------------------------------------------------------

struct CompareCase {
  const char *a;
  const char *b;
  // Compared exactly: the result is -1, 0 or 1, not just some value with the right sign.
  int expected;
};

// A null on either side gives 1, even when both are null. With nulls the result is therefore not
// an ordering: swapping the arguments does not change the sign, and null does not equal itself.
TEST(CompareNoCase, Cases) {
  const CompareCase cases[] = {
      {"linkmux_A", "LINKMUX_a", 0},
      {"", "", 0},
      {"abc", "abd", -1},
      {"abd", "ABC", 1},
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"_", "a", 1},       // letters fold to upper case: 'A' < '_'
      {"\xE9", "\xC9", 1}, // only ASCII letters fold
      {"\xC9", "\xE9", -1},
      {nullptr, "x", 1},
      {"x", nullptr, 1},
      {nullptr, nullptr, 1},
  };
  for (const CompareCase &c : cases) {
    // Null texts are replaced for the message, because streaming a null character pointer is not
    // allowed.
    EXPECT_EQ(CompareNoCase(c.a, c.b), c.expected)
        << (c.a ? c.a : "<null>") << " vs " << (c.b ? c.b : "<null>");
  }
}

// --- MatchKeyword -----------------------------------------------------------

const char *const kEdge[] = {"default", "rise", "fall", nullptr};
// The index of a word here is the position that MatchKeyword reports. The order also decides
// between words with the same beginning: "automatic" at 5 wins "a" from "adaptive" at 6.
const char *const kTclk[] = {"nothing",   "external", "default",  "reference", "specific",
                             "automatic", "adaptive", "inverter", "superlow",  "minimum",
                             "legacy",    "exchange", "maximum",  nullptr};
// The empty entries at both ends are ordinary list members, because only the null pointer ends a
// list. They keep their positions, so "both" is 1 and a failed search reports 9.
const char *const kType[] = {"",       "both",  "dr_only", "ir_only", "virtual",
                             "legacy", "debug", "test",    "",        nullptr};

struct MatchCase {
  KeywordList list;
  const char *text;
  // A nonzero length limits how many characters count and lets a leading part match. With 0 the
  // text runs to its NUL and must be the whole keyword, so "fa" selects "fall" with length 2 but
  // nothing with length 0.
  std::uint64_t length;
  // Without a match this is the number of entries before the null, for example 3 for kEdge, which
  // is one past the last valid index.
  std::uint32_t position;
  const char *keyword; // null: no match
};

TEST(MatchKeyword, Cases) {
  const MatchCase cases[] = {
      {kEdge, "FALL", 4, 2, "fall"},
      {kEdge, "x", 1, 3, nullptr},
      {kEdge, "f", 1, 2, "fall"},        // a leading part selects the keyword
      {kEdge, "fall", 0, 2, "fall"},     // no limit: the whole text
      {kEdge, "fa", 0, 3, nullptr},      // no limit: a leading part is not the keyword
      {kEdge, "falls", 5, 3, nullptr},   // longer than the keyword
      {kEdge, "fallback", 4, 2, "fall"}, // only the first four characters count
      {kEdge, "", 0, 3, nullptr},        // the empty text matches nothing
      {kEdge, "fa\0l", 4, 3, nullptr},   // the text ends inside the length
      {kTclk, "a", 1, 5, "automatic"},   // list order settles ties
      {kTclk, "ad", 2, 6, "adaptive"},
      {kTclk, "default", 7, 2, "default"},
      {kTclk, "auto-matic", 10, 13, nullptr},
      {kTclk, "e", 1, 1, "external"},
      {kTclk, "exc", 3, 11, "exchange"},
      {kType, "d", 1, 2, "dr_only"}, // not "debug"
      {kType, "de", 2, 6, "debug"},
      {kType, "DR", 2, 2, "dr_only"},
      {kType, "t", 1, 7, "test"},
      {kType, "", 0, 9, nullptr}, // empty entries never match, yet count
  };
  for (const MatchCase &c : cases) {
    // 99 is no position in any of these lists, so a call that fails to write the output is
    // noticed.
    std::uint32_t position = 99;
    const char *matched = MatchKeyword(c.text, c.list, &position, c.length);
    EXPECT_EQ(position, c.position) << c.text << "/" << c.length;
    if (c.keyword == nullptr)
      EXPECT_EQ(matched, nullptr) << c.text;
    else
      EXPECT_STREQ(matched, c.keyword) << c.text;
  }
}

// The caller gets the list's own pointer and not a copy, so there is nothing to free and the
// result lives as long as the list's text.
TEST(MatchKeyword, ResultPointsIntoTheList) {
  EXPECT_EQ(MatchKeyword("rise", kEdge, nullptr, 4), kEdge[1]); // position may be absent
}

// Here the position is left alone, whereas a search that finds nothing writes the entry count. A
// caller that looks only at the position must set it beforehand.
TEST(MatchKeyword, NullTextOrListWritesNoPosition) {
  std::uint32_t position = 99;
  EXPECT_EQ(MatchKeyword(nullptr, kEdge, &position, 0), nullptr);
  EXPECT_EQ(MatchKeyword("fall", nullptr, &position, 4), nullptr);
  EXPECT_EQ(position, 99u);
}

// This variant is for texts that come with a reported length. MatchKeyword takes length 0 as no
// limit and would match "fall" here; this one takes it as an empty text, so the result is null and
// the position is the entry count, 3.
TEST(MatchReportedKeyword, ZeroLengthOrNullTextIsEmpty) {
  std::uint32_t position = 99;
  EXPECT_EQ(MatchReportedKeyword("fall", 0, kEdge, &position), nullptr);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(MatchReportedKeyword(nullptr, 4, kEdge, &position), nullptr);
  EXPECT_STREQ(MatchReportedKeyword("fallXYZ", 4, kEdge, &position), "fall");
  EXPECT_EQ(position, 2u);
}

// --- ParseBoolText ----------------------------------------------------------

struct BoolCase {
  const char *text;
  std::uint64_t length; // 0: up to the NUL
  bool fails;
  // Read only for rows that succeed; for failing rows the loop expects the starting value 7
  // instead.
  std::uint8_t flag;
};

// A text passes if it is a whole word from one of the two lists or starts, after white space and a
// sign, with a number; any nonzero number gives 1. The base follows the C prefixes: "010" is octal
// 8 and gives 1, and "0x10" is 16 but becomes "0" when the length is 1. A text with neither a word
// nor a digit fails.
TEST(ParseBoolText, Cases) {
  const BoolCase cases[] = {
      {"yes", 0, false, 1},
      {"High", 0, false, 1},
      {"POSITIVE", 0, false, 1},
      {"truth", 0, false, 1},
      {"1", 0, false, 1},
      {"no", 0, false, 0},
      {"Not", 0, false, 0},
      {"zero", 0, false, 0},
      {"negate", 0, false, 0},
      {"0", 0, false, 0},
      {"0x10", 0, false, 1}, // hexadecimal
      {"00", 0, false, 0},   // octal zero
      {"08", 0, false, 0},   // octal stops at 8
      {"010", 0, false, 1},
      {"0x", 0, false, 0},   // the 0 is read, the x ends it
      {"12ab", 0, false, 1}, // trailing characters are ignored
      {" \t+7", 0, false, 1},
      {"-0", 0, false, 0},
      {"-3", 0, false, 1},
      {"99999999999999999999999", 0, false, 1}, // beyond 64 bits still nonzero
      {"yesno", 3, false, 1},                   // the length bounds the text
      {"nothing", 3, false, 0},                 // "not"
      {"0x10", 1, false, 0},                    // "0"
      {"maybe", 0, true, 0},
      {"", 0, true, 0},
      {" ", 0, true, 0},
      {"-", 0, true, 0},
      {"ye", 0, true, 0}, // words are whole, never leading parts
      {"yess", 0, true, 0},
      {"on", 0, true, 0},
      {"inf", 0, true, 0},
      {"nan", 0, true, 0},
      {"yesno", 5, true, 0},
  };
  for (const BoolCase &c : cases) {
    // 7 is neither of the two flag values, so it shows whether the call wrote anything.
    std::uint8_t flag = 7;
    EXPECT_EQ(!ParseBoolText(c.text, &flag, c.length), c.fails) << c.text << "/" << c.length;
    EXPECT_EQ(flag, c.fails ? 7 : c.flag) << c.text << "/" << c.length; // untouched on failure
  }
}

TEST(ParseBoolText, NullArgumentsFail) {
  std::uint8_t flag = 7;
  EXPECT_FALSE(ParseBoolText(nullptr, &flag));
  EXPECT_FALSE(ParseBoolText("yes", nullptr));
  EXPECT_EQ(flag, 7);
}

TEST(ParseBoolText, ReadsNothingBeyondTheLength) {
  // No NUL anywhere: the length alone bounds the read.
  const char bytes[3] = {'o', 'n', 'e'};
  // A reader that looked for a NUL first would run past the three bytes of the array.
  std::uint8_t flag = 7;
  EXPECT_TRUE(ParseBoolText(bytes, &flag, sizeof bytes));
  EXPECT_EQ(flag, 1);
}

// --- ParseDottedQuad --------------------------------------------------------

struct QuadCase {
  const char *text;
  std::uint64_t length; // 0: strlen
  bool fails;
  std::uint32_t value;
};

TEST(ParseDottedQuad, Cases) {
  const QuadCase cases[] = {
      {"10.0.0.1", 0, false, 0x0A000001},
      {"192.168.0.7", 0, false, 0xC0A80007},
      {"255.255.255.255", 0, false, 0xFFFFFFFF},
      {"300.1.1.1", 0, false, 0x2C010101}, // each group modulo 256
      {"010.0.0.1", 0, false, 0x08000001}, // a leading 0 makes the group octal
      {"077.0.0.0", 0, false, 0x3F000000},
      {"09.1.1.1", 0, false, 0x00010101},   // octal stops at the 9
      {"1.2.3.4567", 7, false, 0x01020304}, // converts only within the length
      {"1.2.3.456", 9, false, 0x010203C8},
      {"1.2.3", 0, true, 0},            // too short
      {"1.2.3.4", 6, true, 0},          // too short by length
      {"100.100.100.1000", 0, true, 0}, // too long
      {"1..2.3.4", 0, true, 0},
      {".1.2.3.4", 0, true, 0},
      {"1.2.3.4.", 0, true, 0}, // the fourth dot
      {"1.2.3.4.5", 0, true, 0},
      {"1234.1.1.1", 0, true, 0}, // a group of four digits
      {"1.2.3.4567", 10, true, 0},
      {"1.2.3.a", 0, true, 0},
      {"1.2.3.4 ", 0, true, 0},
      {" 1.2.3.4", 0, true, 0},
      {"+1.2.3.4", 0, true, 0},
      {"11.22.33.", 0, true, 0},   // three groups
      {"1.2.3.4\0\0", 9, true, 0}, // a NUL inside the length ends the text
  };
  for (const QuadCase &c : cases) {
    // The 0 in the table is only shorthand and is resolved here; the function itself is given the
    // real length.
    const std::uint64_t length = c.length != 0 ? c.length : std::strlen(c.text);
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(!ParseDottedQuad(c.text, length, &value), c.fails) << c.text << "/" << length;
    EXPECT_EQ(value, c.value) << c.text << "/" << length; // 0 after any failure
  }
}

// A null text leaves the output as it was, while a malformed text sets it to 0.
TEST(ParseDottedQuad, NullArgumentsFailWithoutWriting) {
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_FALSE(ParseDottedQuad(nullptr, 7, &value));
  EXPECT_EQ(value, 0xDEADBEEFu);
  EXPECT_FALSE(ParseDottedQuad("1.2.3.4", 7, nullptr));
}

// --- HashText and FileNamePart ---------------------------------------------

TEST(HashText, Cases) {
  EXPECT_EQ(HashText(kHashSeed, "abc"), 193409669u);
  // An empty or null text runs no hashing step, so the seed comes back as it went in.
  EXPECT_EQ(HashText(kHashSeed, ""), kHashSeed);
  EXPECT_EQ(HashText(kHashSeed, nullptr), kHashSeed);
  // One step multiplies the hash by 33 and then XORs the character: 33 XOR 97 is 64.
  EXPECT_EQ(HashText(1, "a"), (1u * 33u) ^ 'a');
  EXPECT_EQ(HashText(0, "\xFF"), 0xFFFFFFFFu); // bytes are signed, widened
  // Spelled out character by character because in a string literal the a after \x80 would be taken
  // as another hex digit. The widened 0x80 sets the upper 24 bits before the XOR, and the next
  // step multiplies them along, which is why signedness changes the whole result.
  const char highByteThenA[] = {'\x80', 'a', '\0'};
  EXPECT_EQ(HashText(kHashSeed, highByteThenA), 0xFFA68EA4u); // unsigned bytes: 0x005959A4
}

// The separators are tried by kind, not by position: the last backslash if there is one, else the
// last slash, else the last colon. Without any of them the whole path is the name.
TEST(FileNamePart, Cases) {
  const struct {
    const char *path;
    const char *name;
  } cases[] = {
      {"D:\\drv\\probe.dll", "probe.dll"},
      {"d:probe.dll", "probe.dll"},
      {"probe.dll", "probe.dll"},
      {"/usr/lib/probe.so", "probe.so"},
      {"a/b\\c", "c"},
      {"a\\b/c", "b/c"}, // a backslash wins over a later slash
      {"x:/a:b", "a:b"}, // a slash wins over a later colon
      {"dir\\", ""},
  };
  for (const auto &c : cases) {
    const char *name = FileNamePart(c.path);
    EXPECT_STREQ(name, c.name) << c.path;
    // The result must be the tail of the path itself, not a copy. For "d:probe.dll" that is 11 -
    // 9, so two characters in. The name is therefore valid only as long as the path is.
    EXPECT_EQ(name, c.path + std::strlen(c.path) - std::strlen(c.name)) << "inside the path";
  }
  EXPECT_EQ(FileNamePart(nullptr), nullptr);
}

// --- number readers ---------------------------------------------------------

struct IntegerCase {
  const char *text;
  std::uint64_t length;
  // The return value tells only whether a digit was read. A number out of range still returns
  // true, with the clamped value.
  bool digits;
  std::int32_t value;
};

// Leading white space and one sign are accepted, but the sign must touch the first digit, so "- 5"
// has no number. Reading stops at the first character that is not a decimal digit, which makes
// "0x10" 0 and "1e3" 1.
TEST(ParseDecimalInteger, Cases) {
  const IntegerCase cases[] = {
      {"300", 0, true, 300},
      {" 300baud", 0, true, 300},
      {"\t\n-42", 0, true, -42},
      {"+7", 0, true, 7},
      {"0x10", 0, true, 0}, // decimal only
      {"1e3", 0, true, 1},
      {"2147483647", 0, true, kInt32Max},
      {"2147483648", 0, true, kInt32Max},
      {"99999999999999999999", 0, true, kInt32Max},
      {"-2147483648", 0, true, kInt32Min},
      {"-99999999999", 0, true, kInt32Min},
      {"12345", 2, true, 12},
      {"fast", 0, false, 0},
      {"", 0, false, 0},
      {"- 5", 0, false, 0},
      {"inf", 0, false, 0},
  };
  for (const IntegerCase &c : cases) {
    std::int32_t value = 99;
    EXPECT_EQ(ParseDecimalInteger(c.text, c.length, &value), c.digits) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  std::int32_t value = 99;
  EXPECT_FALSE(ParseDecimalInteger(nullptr, 0, &value));
  // A null text still writes 0 here, whereas ParseBoolText and ParseDottedQuad leave their output
  // alone.
  EXPECT_EQ(value, 0);
}

// There is no success flag, so "abc" and a real zero both come back as 0.0. Values are compared
// exactly: "3.3" must give the same double as the literal 3.3. Exponents, hex notation and the
// words inf and nan are not understood; reading just stops there.
TEST(ParseDecimalFraction, Cases) {
  const struct {
    const char *text;
    std::uint64_t length;
    double value;
  } cases[] = {
      {"3.3", 0, 3.3}, {"1.001", 0, 1.001}, {" 3.3V", 0, 3.3},     {"-2.5", 0, -2.5},
      {"+.5", 0, 0.5}, {"5.", 0, 5.0},      {"3.35", 3, 3.3},      {"1e3", 0, 1.0},
      {"abc", 0, 0.0}, {"", 0, 0.0},        {".", 0, 0.0},         {"inf", 0, 0.0},
      {"nan", 0, 0.0}, {"0x1p3", 0, 0.0},   {"0.0001", 0, 0.0001},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ParseDecimalFraction(c.text, c.length), c.value) << c.text;
  }
  // With 24 integer digits, more than a double can hold, the value is only required to be within a
  // few units in the last place.
  EXPECT_DOUBLE_EQ(ParseDecimalFraction("123456789012345678901234.5", 0), 1.2345678901234568e23);
  EXPECT_EQ(ParseDecimalFraction(nullptr, 0), 0.0);
}

// This reader skips no white space and takes no sign or prefix, so " 1" and "-1" give 0, and
// "0x10" stops after its first 0. A 0 may thus mean either a zero or no digits at all. Nine digits
// such as "1FFFFFFFF" give the largest 32-bit value rather than dropping the top digit.
TEST(ParseHexDigits, Cases) {
  const struct {
    const char *text;
    std::uint64_t length;
    std::uint32_t value;
  } cases[] = {
      {"000000FF", 0, 0xFF},
      {"ff", 0, 0xFF},
      {"FFFFFFFF", 0, 0xFFFFFFFF},
      {"1FFFFFFFF", 0, 0xFFFFFFFF}, // saturates at 32 bits
      {"0x10", 0, 0},               // digits only, no prefix
      {" 1", 0, 0},
      {"-1", 0, 0},
      {"12G4", 0, 0x12},
      {"ABCD", 2, 0xAB},
      {"", 0, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ParseHexDigits(c.text, c.length), c.value) << c.text;
  // A null text gives 0 even with a nonzero length, so the length is not taken as proof that there
  // are characters to read.
  EXPECT_EQ(ParseHexDigits(nullptr, 4), 0u);
}

} // namespace
