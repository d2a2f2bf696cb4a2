// Board files at scale and in bad shape: 100,000 items, tables nested
// deeply, a 10 MB string or key, and bytes that are no UTF-8. Each is a
// board or a clear error, within a second and within bounded memory.
#include "board/board_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
#define PYRTESSEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PYRTESSEL_SANITIZED 1
#endif
#endif
// How fast the loader is is printed, not held to a bound: a shared machine
// makes any tight bound flaky (the largest case takes about 0.6 s on an idle
// machine). The bound only catches a loader that stalls, as the unknown
// 10 MB key once did (over 100 s).
constexpr double kSecondsAllowed = 60;
#ifdef PYRTESSEL_SANITIZED
// The sanitizer build (Debug) is there for memory errors and runs the
// parser some twenty times slower: the cases are a tenth of the size.
constexpr std::size_t kShrink = 10;
#else
constexpr std::size_t kShrink = 1;
#endif
constexpr std::size_t kItems = 100'000 / kShrink;
constexpr std::size_t kHugeBytes = (10 << 20) / kShrink;
constexpr std::size_t kDeepNesting = 100'000;

long StatusKb(const char *field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// The peak of resident memory is measured from here on.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Outcome {
  bool loaded = false;
  board::BoardFileProblem problem;
  std::size_t devices = 0;
  double seconds = 0;
  long peakGrowthKb = 0;
};

Outcome Load(const std::string &text) {
  Outcome outcome;
  const long before = StatusKb("VmRSS:");
  ResetPeakMemory();
  const auto start = Clock::now();
  try {
    const board::BoardFile file = board::ParseBoardFile(text, "big.toml");
    outcome.loaded = true;
    outcome.devices = file.hardware.taps.size();
  } catch (const board::BoardFileError &error) {
    outcome.problem = error.problem();
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.peakGrowthKb = StatusKb("VmHWM:") - before;
  return outcome;
}

std::string Repeat(const std::string &part, std::size_t count) {
  std::string text;
  text.reserve(part.size() * count);
  for (std::size_t i = 0; i < count; ++i)
    text += part;
  return text;
}

// Nesting that builds up over lines, each line within any limit of its own:
// a multi-line array whose lines each open an inline table with a dotted
// key of `dots` dots and an array in it (toml++ counts only the arrays and
// inline tables); table headers and nested arrays alike.
std::string NestedOverLines(std::size_t lines, std::size_t dots) {
  std::string text = "a = [\n";
  for (std::size_t i = 0; i < lines; ++i)
    text += "{" + Repeat("b.", dots) + "c = [\n";
  return text;
}

constexpr const char *kTooDeep = "nested more than 128 levels deep";

std::string ManyDevices() {
  std::string text = "[settings]\n\"ORBEX.ECOM_DRVR\" = \"e.dll\"\n\"ORBEX.ECOM_PORT\" = 1\n";
  text.reserve(kItems * 40);
  for (std::size_t i = 0; i < kItems; ++i)
    text += "[[device]]\nname = \"d" + std::to_string(i) + "\"\nfamily = \"cortex\"\n";
  return text;
}

// Half devices, half subpaths: a router each with one member.
std::string ManyRoutersAndSubpaths() {
  std::string text;
  text.reserve(kItems * 80);
  for (std::size_t i = 0; i < kItems / 4; ++i)
    text += "[[device]]\nname = \"r" + std::to_string(i) + "\"\nfamily = \"linkmux_p\"\n" +
            "[[device]]\nname = \"m" + std::to_string(i) + "\"\n";
  for (std::size_t i = 0; i < kItems / 2; ++i)
    text += "[[subpath]]\nname = \"s" + std::to_string(i) + "\"\nrouter = \"r" +
            std::to_string(i / 2) + "\"\n" +
            (i % 2 == 0 ? "devices = [\"m" + std::to_string(i / 2) + "\"]\n" : "");
  return text;
}

struct ScaleCase {
  const char *name;
  std::function<std::string()> text;
  bool loads;
  std::size_t devices; // when it loads
  const char *message; // part of the message when it does not
  std::uint32_t line;  // of the problem; 0: any
  long memoryLimitKb;  // peak growth allowed
};

const ScaleCase kScaleCases[] = {
    {"HundredThousandDevices", ManyDevices, true, kItems, "", 0, 768 << 10},
    {"HundredThousandRoutersAndSubpaths", ManyRoutersAndSubpaths, true, kItems / 2, "", 0,
     768 << 10},
    {"TenMegabyteDescription",
     [] { return "[board]\ndescription = \"" + std::string(kHugeBytes, 'x') + "\"\n"; }, true, 0,
     "", 0, 128 << 10},
    {"TenMegabyteDeviceName",
     [] { return "[[device]]\nname = \"" + std::string(kHugeBytes, 'd') + "\"\n"; }, true, 1, "", 0,
     128 << 10},
    {"TenMegabyteUnknownKey",
     [] { return "[settings]\n\"ROUTER." + std::string(kHugeBytes, 'K') + "\" = 1\n"; }, false, 0,
     "unknown key", 2, 128 << 10},
    {"TenMegabyteBareKey", [] { return std::string(kHugeBytes, 'k') + " = 1\n"; }, false, 0,
     "unknown key", 1, 128 << 10},
    {"TenMegabyteUnterminatedString",
     [] { return "[board]\nname = \"" + std::string(kHugeBytes, 'n'); }, false, 0, "", 2,
     128 << 10},
    {"DeepTableHeader", [] { return "[settings" + Repeat(".ROUTER", kDeepNesting) + "]\nA = 1\n"; },
     false, 0, "", 1, 256 << 10},
    {"DeepInlineTables",
     [] { return "a = " + Repeat("{b = ", kDeepNesting) + "1" + Repeat("}", kDeepNesting) + "\n"; },
     false, 0, "", 1, 128 << 10},
    {"DeepArrays",
     [] { return "a = " + Repeat("[", kDeepNesting) + Repeat("]", kDeepNesting) + "\n"; }, false, 0,
     "", 1, 128 << 10},
    {"DeepDottedKey", [] { return "[settings]\nROUTER" + Repeat(".X", kDeepNesting) + " = 1\n"; },
     false, 0, "", 2, 256 << 10},
    // 127 lines of 255 dots: some 32,500 tables, all within the old limit of
    // 256 dots a line. The first line goes past the bound at its 126th dot.
    {"DeepAcrossLinesInOneArray", [] { return NestedOverLines(127, 255); }, false, 0, kTooDeep, 2,
     128 << 10},
    // 12 levels a line: the bound is passed on the 12th line.
    {"DeepAcrossLinesOfShortKeys", [] { return NestedOverLines(200, 10); }, false, 0, kTooDeep, 12,
     128 << 10},
    {"DeepArraysOneALine", [] { return "a = " + Repeat("[\n", 200) + Repeat("]\n", 200); }, false,
     0, kTooDeep, 129, 128 << 10},
    // A table header of 100 parts, then a key of 40 under it.
    {"DeepHeaderThenDottedKey",
     [] { return "[t" + Repeat(".t", 99) + "]\nk" + Repeat(".k", 39) + " = 1\n"; }, false, 0,
     kTooDeep, 2, 128 << 10},
    {"DeepArrayOfTablesThenInlineTables",
     [] {
       return "[[t" + Repeat(".t", 99) + "]]\nk = " + Repeat("{k = ", 40) + "1" + Repeat("}", 40) +
              "\n";
     },
     false, 0, kTooDeep, 2, 128 << 10},
};

void PrintTo(const ScaleCase &c, std::ostream *os) { *os << c.name; }

class BoardFileScaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(BoardFileScaleTest, LoadsOrSaysWhyInBoundedTimeAndMemory) {
  const ScaleCase &c = GetParam();
  const std::string text = c.text();
  const Outcome outcome = Load(text);
  EXPECT_EQ(outcome.loaded, c.loads) << outcome.problem.text().substr(0, 300);
  if (c.loads) {
    EXPECT_EQ(outcome.devices, c.devices);
  } else {
    EXPECT_EQ(outcome.problem.file, "big.toml");
    EXPECT_FALSE(outcome.problem.message.empty());
    EXPECT_NE(outcome.problem.message.find(c.message), std::string::npos)
        << outcome.problem.text().substr(0, 300);
    if (c.line != 0) {
      EXPECT_EQ(outcome.problem.line, c.line);
    }
  }
  EXPECT_LT(outcome.seconds, kSecondsAllowed);
  EXPECT_LT(outcome.peakGrowthKb, c.memoryLimitKb);
  std::printf("%s: %zu bytes, %.3f s, peak +%ld kB\n", c.name, text.size(), outcome.seconds,
              outcome.peakGrowthKb);
}

INSTANTIATE_TEST_SUITE_P(Bad, BoardFileScaleTest, testing::ValuesIn(kScaleCases),
                         [](const testing::TestParamInfo<ScaleCase> &info) {
                           return std::string(info.param.name);
                         });

// Bytes that are no UTF-8, and characters where TOML takes none: each a
// syntax error at its place. toml++ 3.3 reaches code it marks unreachable
// for a non-ASCII character outside strings and comments (found by the
// board-file fuzz target); the loader stops such a character first.
struct Utf8Case {
  const char *name;
  std::string text;
  std::uint32_t line, column;
};

const Utf8Case kUtf8Cases[] = {
    {"InvalidByteInString",
     "[board]\nname = \"a\xFF"
     "b\"\n",
     2, 0},
    {"OverlongInString", "[board]\nname = \"\xC0\xAF\"\n", 2, 0},
    {"SurrogateInString", "[board]\nname = \"\xED\xA0\x80\"\n", 2, 0},
    {"TruncatedInComment", "# \xE2\x82\n[board]\n", 1, 0},
    {"InvalidByteInKey", "[board]\nna\xFFme = \"x\"\n", 2, 3},
    {"LatinLetterAfterValue", "a = 1\xC2\xA1\n", 1, 6},
    {"NoBreakSpaceBeforeKey",
     "\xC2\xA0"
     "a = 1\n",
     1, 1},
    {"CjkInTableHeader", "[\xE6\x9D\xBF]\n", 1, 2},
    {"HalfwidthFormAfterKey", "[board]\nname\xEF\xB9\xB0= \"x\"\n", 2, 5},
    // toml++ reads on past a bad token, through the quote after it.
    {"StringAfterBadToken", "[board]\nname = 4t\"\xEF\xB3\xBF\"\n", 2, 11},
    {"StringAfterBadValueDot", "a = 1s.\"\xEF\xB8\xBF\"\n", 1, 9},
    {"StringAfterBadValueEquals", "a = 4==\"\xC3\xA9\"\n", 1, 9},
};

void PrintTo(const Utf8Case &c, std::ostream *os) { *os << c.name; }

class BoardFileUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(BoardFileUtf8Test, IsASyntaxErrorAtItsPlace) {
  const Utf8Case &c = GetParam();
  try {
    board::ParseBoardFile(c.text, "bad.toml");
    FAIL() << "loaded";
  } catch (const board::BoardFileError &error) {
    EXPECT_EQ(error.problem().where, "syntax error") << error.what();
    EXPECT_EQ(error.problem().line, c.line) << error.what();
    if (c.column != 0) {
      EXPECT_EQ(error.problem().column, c.column) << error.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, BoardFileUtf8Test, testing::ValuesIn(kUtf8Cases),
                         [](const testing::TestParamInfo<Utf8Case> &info) {
                           return std::string(info.param.name);
                         });

// Non-ASCII text where TOML takes it: in strings and comments.
TEST(BoardFileUtf8Test, LoadsNonAsciiTextInStringsAndComments) {
  const board::BoardFile file = board::ParseBoardFile(
      "# Platine f\xC3\xBCr Tests \xE2\x80\x94 \xE6\x9D\xBF\n[board]\nname = \"caf\xC3\xA9\"\n"
      "description = '''\nZeile \"\"\" \xE2\x86\x92\n'''\n[[device]]\n\"name\" = 'd\xC3\xA9v' # "
      "\xC2\xA0\n",
      "ok.toml");
  EXPECT_EQ(file.name, "caf\xC3\xA9");
  const board::BoardFile compact = board::ParseBoardFile(
      "[[device]]\nname=\"r\xC3\xA9\"\nfamily='linkmux_p'\n[[device]]\nname = \"m\"\n"
      "[[subpath]]\nname=\"s\"\nrouter=\"r\xC3\xA9\"\ndevices=[\n\"m\",\n]\nport={present=true}\n",
      "compact.toml");
  EXPECT_EQ(compact.hardware.subpaths.size(), 1u);
  // A line-ending backslash skips the blanks after it; toml++ 3.3 asked its
  // broken blank test about the character that ends them (repaired in the build).
  const board::BoardFile trimmed = board::ParseBoardFile(
      "[board]\ndescription = \"\"\"x \\\n  \xC3\xA9\xC2\xA1\"\"\"\n", "trimmed.toml");
  EXPECT_EQ(trimmed.description, "x \xC3\xA9\xC2\xA1");
  ASSERT_EQ(file.hardware.taps.size(), 1u);
  EXPECT_EQ(file.hardware.taps[0].name, "d\xC3\xA9v");
}

} // namespace
