// The identity record: its texts, their buffer, and create/delete.
#include "frame/identity.hpp"

#include "frame_test_support.hpp"

#include <pyrtessel/pyrtessel.h>
#include <pyrtessel_build_settings.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using frame_test::LeakCheckedTest;
using pyrtessel::platform::FailAllocationAfter;

// Empty text is refused first, so a caller that has passed this check may look at the first
// character and call std::stoi, which throws on text without digits.
bool AllDigits(const std::string &text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "Mmm d yyyy": an English month abbreviation, the day without padding,
// the four-digit year, single blanks between.
bool IsBuildDate(const std::string &text) {
  static const std::string kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Without a blank, first is npos and first + 1 wraps to 0; the second search then also ends at
  // npos and the text is refused before any substr.
  const std::size_t first = text.find(' ');
  const std::size_t second = text.find(' ', first + 1);
  if (first != 3 || second == std::string::npos) return false;
  const std::string month = text.substr(0, first);
  const std::string day = text.substr(first + 1, second - first - 1);
  // The year takes everything behind the second blank, so trailing text ends up here and fails the
  // digit or length test.
  const std::string year = text.substr(second + 1);
  bool knownMonth = false;
  for (const std::string &m : kMonths)
    knownMonth = knownMonth || m == month;
  // The order of these tests matters: AllDigits guards day[0], and the length limit keeps
  // std::stoi from throwing on a huge number. "Mar  7 2026" has blanks at 3 and 4, so its day is
  // empty and fails AllDigits; "07" fails on its leading zero.
  return knownMonth && AllDigits(day) && day.size() <= 2 && day[0] != '0' && std::stoi(day) <= 31 &&
         AllDigits(year) && year.size() == 4;
}

// "hh:mm:ss", two digits each.
bool IsBuildTime(const std::string &text) {
  // The length comes first, so positions 2 and 5 exist and each substr below yields two
  // characters. "9:05:00" has only seven and stops here.
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  const std::string hours = text.substr(0, 2), minutes = text.substr(3, 2),
                    seconds = text.substr(6, 2);
  // All three fields are known to be digits before std::stoi sees one; "24:00:00" gets that far
  // and fails on the hour limit.
  return AllDigits(hours) && AllDigits(minutes) && AllDigits(seconds) && std::stoi(hours) < 24 &&
         std::stoi(minutes) < 60 && std::stoi(seconds) < 60;
}

TEST(BuildStampFormat, AcceptsOnlyTheFixedForms) {
  EXPECT_TRUE(IsBuildDate("Mar 7 2026"));
  EXPECT_TRUE(IsBuildDate("Dec 31 1999"));
  EXPECT_FALSE(IsBuildDate("Mar  7 2026")); // padding blank
  EXPECT_FALSE(IsBuildDate("Mar 07 2026"));
  EXPECT_FALSE(IsBuildDate("March 7 2026"));
  EXPECT_FALSE(IsBuildDate("Mar 7 26"));
  EXPECT_TRUE(IsBuildTime("09:05:00"));
  EXPECT_FALSE(IsBuildTime("9:05:00"));
  EXPECT_FALSE(IsBuildTime("24:00:00"));
}

// The texts the record must hold, in slot order: the build settings, the
// build stamp, and the fixed texts, the two file names among them.
std::vector<std::string> ExpectedTexts() {
  // The position in this list is the slot number that the tests compare against, so a new slot
  // needs its text at the same place here. The versions are numbers in the settings and become
  // decimal text.
  return {
      PYRTESSEL_LEGAL_NOTICE,
      PYRTESSEL_COMPANY,
      PYRTESSEL_DIVISION,
      PYRTESSEL_PRODUCT,
      std::to_string(PYRTESSEL_PRODUCT_VERSION_MAJOR),
      std::to_string(PYRTESSEL_PRODUCT_VERSION_MINOR),
      std::to_string(PYRTESSEL_PRODUCT_VERSION_PATCH),
      std::to_string(PYRTESSEL_PRODUCT_VERSION_BUILD),
      "ORBEX component file",
      std::to_string(PYRTESSEL_FILE_VERSION_MAJOR),
      std::to_string(PYRTESSEL_FILE_VERSION_MINOR),
      std::to_string(PYRTESSEL_FILE_VERSION_PATCH),
      std::to_string(PYRTESSEL_FILE_VERSION_BUILD),
      PYRTESSEL_BUILD_DATE,
      PYRTESSEL_BUILD_TIME,
      "the route controller library",
      "the ORBEX library for route control",
      "RCX",
      "route control",
      "pyrtessel.dll", // on every platform
      "RTR",
      "route manager",
      "pyrroute.dll",
  };
}

class PropertyTest : public LeakCheckedTest {
protected:
  // The caller owns the record and hands it back to RCX_DeleteProperty. A function that returns a
  // value cannot use ASSERT, so a failed create is only noted here and each test that reads the
  // record asserts on null itself.
  ComponentProperty *Create() {
    ComponentProperty *property = nullptr;
    EXPECT_EQ(RCX_CreateProperty(&property), RCX_OK);
    return property;
  }
};

TEST_F(PropertyTest, BufferHoldsExactlyTheTextsInSlotOrder) {
  ComponentProperty *property = Create();
  ASSERT_NE(property, nullptr);
  EXPECT_EQ(property->formatNumber, 2u);
  EXPECT_EQ(property->formatRevision, 18u);

  const std::vector<std::string> texts = ExpectedTexts();
  ASSERT_EQ(texts.size(), std::size_t{RCX_PROPERTY_TEXT_COUNT});
  std::string expected;
  for (const std::string &text : texts) {
    // Every text brings its own NUL, the last one too: "RCX" adds four bytes to the expected size.
    expected += text;
    expected.push_back('\0');
  }
  // The size must agree before the buffer is read over that length. The comparison passes the
  // length explicitly because the texts are separated by NULs, where a plain C string would end.
  ASSERT_EQ(property->textSize, expected.size());
  EXPECT_EQ(std::string(property->textBuffer, property->textSize), expected);

  // Each slot points at its own text, right behind the previous one's NUL.
  const char *next = property->textBuffer;
  for (int slot = 0; slot < RCX_PROPERTY_TEXT_COUNT; ++slot) {
    // Both sides are character pointers, so this compares addresses and not contents.
    EXPECT_EQ(property->texts[slot], next) << "slot " << slot;
    next += std::strlen(next) + 1;
  }
  // The walk must end exactly at the buffer's end, which rules out spare bytes behind the last
  // NUL.
  EXPECT_EQ(next, property->textBuffer + property->textSize);
  EXPECT_EQ(RCX_DeleteProperty(&property), RCX_OK);
}

TEST_F(PropertyTest, SlotsCarryTheBuildSettingsAndFixedTexts) {
  const std::vector<std::string> texts = ExpectedTexts();
  ComponentProperty *property = Create();
  ASSERT_NE(property, nullptr);
  for (int slot = 0; slot < RCX_PROPERTY_TEXT_COUNT; ++slot)
    EXPECT_EQ(property->texts[slot], texts[slot]) << "slot " << slot;
  EXPECT_EQ(RCX_DeleteProperty(&property), RCX_OK);
}

TEST_F(PropertyTest, BuildDateAndTimeHaveTheirFixedFormats) {
  ComponentProperty *property = Create();
  ASSERT_NE(property, nullptr);
  // ExpectedTexts takes the stamp straight from the build settings, so a match with it says
  // nothing about the stamp's form.
  EXPECT_TRUE(IsBuildDate(property->texts[RCX_PROP_BUILD_DATE]))
      << property->texts[RCX_PROP_BUILD_DATE];
  EXPECT_TRUE(IsBuildTime(property->texts[RCX_PROP_BUILD_TIME]))
      << property->texts[RCX_PROP_BUILD_TIME];
  EXPECT_EQ(RCX_DeleteProperty(&property), RCX_OK);
}

// Start-up filled the two file-name slots before any record was made.
TEST_F(PropertyTest, StartUpFilledTheFileNameSlots) {
  ComponentProperty *property = Create();
  ASSERT_NE(property, nullptr);
  EXPECT_STREQ(property->texts[RCX_PROP_FILE_NAME], "pyrtessel.dll");
  EXPECT_STREQ(property->texts[RCX_PROP_PARENT_FILE_NAME], "pyrroute.dll");
  EXPECT_EQ(RCX_DeleteProperty(&property), RCX_OK);
}

TEST_F(PropertyTest, TwoRecordsHaveSeparateBuffers) {
  ComponentProperty *first = Create();
  ComponentProperty *second = Create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->textBuffer, second->textBuffer);
  // The copy is taken while both records live; a delete that touched the other record's buffer
  // would show in the comparison after it.
  const std::string secondTexts(second->textBuffer, second->textSize);
  EXPECT_EQ(RCX_DeleteProperty(&first), RCX_OK);
  EXPECT_EQ(std::string(second->textBuffer, second->textSize), secondTexts);
  EXPECT_STREQ(second->texts[RCX_PROP_INTERFACE_PREFIX], "RCX");
  EXPECT_EQ(RCX_DeleteProperty(&second), RCX_OK);
}

TEST_F(PropertyTest, DeleteNullsTheVariableAndRefusesASecondTime) {
  ComponentProperty *property = Create();
  EXPECT_EQ(RCX_DeleteProperty(&property), RCX_OK);
  EXPECT_EQ(property, nullptr);
  // The first delete left the variable null, so the repeated call is refused and nothing is
  // released twice.
  EXPECT_EQ(RCX_DeleteProperty(&property), RCX_E_ARGUMENT);
}

TEST_F(PropertyTest, NullAddressIsRefused) {
  EXPECT_EQ(RCX_CreateProperty(nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(RCX_DeleteProperty(nullptr), RCX_E_ARGUMENT);
}

TEST_F(PropertyTest, NoMemoryForRecordOrBufferLeavesNothing) {
  for (std::uint32_t failing : {1u /* the record */, 2u /* its text buffer */}) {
    // The variable starts out non-null, so finding null afterwards proves that the failed create
    // wrote it.
    ComponentProperty stale{};
    ComponentProperty *property = &stale;
    // With 1 the record itself is refused; with 2 the record exists when its buffer fails, and
    // create has to release it again for the live count to return to its start.
    FailAllocationAfter(failing);
    EXPECT_EQ(RCX_CreateProperty(&property), RCX_E_NO_MEMORY) << "allocation " << failing;
    EXPECT_EQ(property, nullptr);
    EXPECT_EQ(pyrtessel::platform::LiveAllocations(), liveAtStart());
  }
}

} // namespace
