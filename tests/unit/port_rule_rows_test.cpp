// Port rules read row by row. The drivers look the shipped rules up
// through an index built from their rows, by the key a subpath's record
// keeps; any other table of rows is read from the top. The index must
// decide as the rows do, for every flag, type and address, and a table of
// other rows follows the first row that matches.
#include "routers/port_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pyrtessel;

constexpr std::int32_t kRefused = RCX_E_SUBPATH_TYPE;
constexpr std::uint32_t kAnyAddress = 0xFFFFFFFFu;
constexpr std::uint32_t kUntouched = 0xDEADBEEFu;

constexpr std::uint32_t Port(std::uint32_t block, std::uint32_t port) {
  return (block << 28) | (port << 24);
}

// Addresses at every row bound of the shipped rules and well beyond them.
std::vector<std::uint32_t> Addresses() {
  std::vector<std::uint32_t> addresses;
  for (std::uint32_t a = 0; a <= 40; ++a)
    addresses.push_back(a);
  for (std::uint32_t a : {47u, 63u, 64u, 255u, 4096u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu})
    addresses.push_back(a);
  return addresses;
}

struct Answer {
  std::int32_t status;
  PortPlace place;
};

Answer Look(PortRule rule, RouterVariant variant, std::uint32_t type, std::uint32_t address) {
  Answer answer{0, {kUntouched, false}};
  answer.status = FindPortPlace(rule, variant, type, address, &answer.place);
  return answer;
}

Answer LookIndexed(const IndexedPortRule &rule, RouterVariant variant, std::uint32_t type,
                   std::uint32_t address) {
  Answer answer{0, {kUntouched, false}};
  answer.status = FindKeyedPortPlace(rule, variant, PortRuleKey(type, address), &answer.place);
  return answer;
}

struct ShippedRule {
  const char *name;
  const PortRule *rule;
  const IndexedPortRule *indexed;
};

TEST(PortRuleRows, ACopyOfTheRowsDecidesAsTheShippedRule) {
  for (const ShippedRule &shipped :
       {ShippedRule{"linkmux_r", &kLinkmuxRPortRule, &kLinkmuxRIndexedRule},
        ShippedRule{"linkmux_t", &kLinkmuxTPortRule, &kLinkmuxTIndexedRule}}) {
    const std::vector<PortRuleRow> rows(shipped.rule->begin(), shipped.rule->end());
    const PortRule copy{rows};
    for (RouterVariant flag : {RouterVariant::SVariant, RouterVariant::RVariant}) {
      for (std::uint32_t type = 0; type <= kTypeTest + 2; ++type) {
        for (std::uint32_t address : Addresses()) {
          SCOPED_TRACE(std::string(shipped.name) + " flag " +
                       std::to_string(static_cast<int>(flag)) + " type " + std::to_string(type) +
                       " address " + std::to_string(address));
          const Answer indexed = LookIndexed(*shipped.indexed, flag, type, address);
          const Answer walked = Look(copy, flag, type, address);
          ASSERT_EQ(walked.status, indexed.status);
          EXPECT_EQ(walked.place.field, indexed.place.field);
          EXPECT_EQ(walked.place.awaitsReady, indexed.place.awaitsReady);
        }
      }
    }
  }
}

// The leading rows of a shipped rule are a rule of their own: the index of
// the whole rule must not answer for them.
TEST(PortRuleRows, LeadingRowsOfAShippedRuleDecideAsThoseRows) {
  for (const ShippedRule &shipped :
       {ShippedRule{"linkmux_r", &kLinkmuxRPortRule, &kLinkmuxRIndexedRule},
        ShippedRule{"linkmux_t", &kLinkmuxTPortRule, &kLinkmuxTIndexedRule}}) {
    for (std::size_t count = 0; count < shipped.rule->size(); ++count) {
      const PortRule leading = shipped.rule->first(count);
      const std::vector<PortRuleRow> rows(leading.begin(), leading.end());
      for (RouterVariant flag : {RouterVariant::SVariant, RouterVariant::RVariant}) {
        for (std::uint32_t type = 0; type <= kTypeTest; ++type) {
          for (std::uint32_t address : {0u, 15u, 16u, 31u, 32u}) {
            SCOPED_TRACE(std::string(shipped.name) + " rows " + std::to_string(count) + " flag " +
                         std::to_string(static_cast<int>(flag)) + " type " + std::to_string(type) +
                         " address " + std::to_string(address));
            const Answer part = Look(leading, flag, type, address);
            const Answer copy = Look(PortRule{rows}, flag, type, address);
            ASSERT_EQ(part.status, copy.status);
            EXPECT_EQ(part.place.field, copy.place.field);
            EXPECT_EQ(part.place.awaitsReady, copy.place.awaitsReady);
          }
        }
      }
    }
  }
}

// Overlapping rows: the first that matches decides, later ones never do.
const PortRuleRow kOtherRows[] = {
    {kTypeDebug, 0, 7, RowVariants::RVariant, PortPlacement::InBlock, 5, true},
    {kTypeDebug, 0, 7, RowVariants::SVariant, PortPlacement::Refused, 0, false},
    {kTypeDebug, 0, 31, RowVariants::Any, PortPlacement::InBlock, 6, false},
    {kTypeTest, 0, kAnyAddress, RowVariants::Any, PortPlacement::FixedAtZero, 0, true},
    {kTypeTest, 0, kAnyAddress, RowVariants::Any, PortPlacement::Refused, 0, false},
    {kTypeLegacy, 8, 15, RowVariants::Any, PortPlacement::InBlock, 7, false},
};

constexpr RouterVariant kR = RouterVariant::RVariant;
constexpr RouterVariant kS = RouterVariant::SVariant;

struct OtherCase {
  RouterVariant rVariant;
  std::uint32_t type;
  std::uint32_t address;
  std::int32_t status;
  std::uint32_t field; // kUntouched when refused
  bool waits;
};

const OtherCase kOtherCases[] = {
    {kR, kTypeDebug, 3, RCX_OK, Port(5, 3), true},         // first row, R variant
    {kS, kTypeDebug, 3, kRefused, kUntouched, false},      // second row, S variant
    {kR, kTypeDebug, 8, RCX_OK, Port(6, 8), false},        // past the first rows' range
    {kS, kTypeDebug, 31, RCX_OK, Port(6, 15), false},      // PORT is the address modulo 16
    {kS, kTypeDebug, 32, kRefused, kUntouched, false},     // no row matches
    {kR, kTypeTest, 0xFFFFFFFF, RCX_OK, Port(0, 0), true}, // at zero, before the refusal
    {kS, kTypeLegacy, 1, kRefused, kUntouched, false},     // a type no row names
};

TEST(PortRuleRows, TheFirstMatchingRowOfAnotherRuleDecides) {
  const PortRule rule{kOtherRows};
  for (const OtherCase &c : kOtherCases) {
    SCOPED_TRACE("flag " + std::to_string(static_cast<int>(c.rVariant)) + " type " +
                 std::to_string(c.type) + " address " + std::to_string(c.address));
    const Answer answer = Look(rule, c.rVariant, c.type, c.address);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.place.field, c.field);
    EXPECT_EQ(answer.place.awaitsReady, c.waits);
  }
  EXPECT_EQ(FindPortPlace(rule, kR, kTypeDebug, 3, nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(Look(PortRule{}, kR, kTypeDebug, 3).status, kRefused);
}

} // namespace
