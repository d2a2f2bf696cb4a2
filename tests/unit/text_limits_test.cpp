// The text routines at their limits: every white-space character a
// hand-written setting may start with, numbers too long for a double, an
// "0x" that no hex digit follows, dotted quads with too few dots, and the
// optional outputs left null.
#include "config/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace pyrtessel;

TEST(TextLimits, EveryWhiteSpaceCharacterIsSkippedBeforeANumber) {
  for (const char *text : {" 12", "\t12", "\n12", "\v12", "\f12", "\r12", " \t\n\v\f\r12"}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::int32_t value = 0;
    EXPECT_TRUE(ParseDecimalInteger(text, 0, &value));
    EXPECT_EQ(value, 12);
    EXPECT_EQ(ParseDecimalFraction(text, 0), 12.0);
    std::uint8_t flag = 7;
    EXPECT_TRUE(ParseBoolText(text, &flag));
    EXPECT_EQ(flag, 1);
  }
  // Other control characters are no white space.
  std::int32_t value = 5;
  EXPECT_FALSE(ParseDecimalInteger("\a12", 0, &value));
  EXPECT_EQ(value, 0);
}

// "0x" followed by no hex digit is an octal 0 that the x ends.
TEST(TextLimits, HexPrefixWithoutAHexDigitIsAZero) {
  for (const char *text : {"0xg", "0X.", "0x-1", "0x 1"}) {
    SCOPED_TRACE(text);
    std::uint8_t flag = 7;
    EXPECT_TRUE(ParseBoolText(text, &flag));
    EXPECT_EQ(flag, 0);
  }
  std::uint8_t flag = 7;
  EXPECT_TRUE(ParseBoolText("0xF", &flag));
  EXPECT_EQ(flag, 1);
}

// Integer digits beyond the kept ones scale the value; past the range of a
// double it is infinite (or 0 for a fraction), never a wrong finite value.
TEST(TextLimits, DecimalFractionsBeyondTheRangeOfADouble) {
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"1" + std::string(450, '0'), HUGE_VAL},
      {"-1" + std::string(450, '0') + ".5", -HUGE_VAL},
      {"0." + std::string(450, '0') + "1", 0.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 12) + "... (" + std::to_string(c.text.size()) + " characters)");
    EXPECT_EQ(ParseDecimalFraction(c.text.c_str(), 0), c.value);
  }
}

TEST(TextLimits, DottedQuadNeedsExactlyThreeDots) {
  for (const char *text : {"123.123.123", "1234567", "12.34.567"}) {
    SCOPED_TRACE(text);
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_FALSE(ParseDottedQuad(text, std::strlen(text), &value));
    EXPECT_EQ(value, 0u);
  }
}

TEST(TextLimits, OptionalOutputsMayBeNull) {
  const char *const list[] = {"fall", "rise", nullptr};
  EXPECT_STREQ(MatchKeyword("RISE", list, nullptr, 0), "rise");
  EXPECT_EQ(MatchKeyword("edge", list, nullptr, 0), nullptr);
  EXPECT_TRUE(ParseDecimalInteger("42", 0, nullptr));
  EXPECT_FALSE(ParseDecimalInteger("x", 0, nullptr));
}

} // namespace
