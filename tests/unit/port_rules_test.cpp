// The port rules of the 32-bit routers as tables: every row at its address
// bounds, both router variants of the linkmux_r rule, and the refusals.
#include "routers/port_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace pyrtessel;

constexpr RouterVariant kR = RouterVariant::RVariant; // linkmux_r and linkmux_r_lite
constexpr RouterVariant kS = RouterVariant::SVariant; // linkmux_s and linkmux_s_lite
// Both case tables expect a refusal for this code at address 1.
constexpr std::uint32_t kUnknownType = 8;
constexpr bool kWaits = true;
constexpr bool kNoWait = false;

// The block goes into bits 28 and up and the port into bits 24 to 27, so Port(2, 15) is
// 0x2F000000. A port above 15 would spill into the block's bits.
constexpr std::uint32_t Port(std::uint32_t block, std::uint32_t port) {
  return (block << 28) | (port << 24);
}

// For a refused case only the status is compared, so the 0 and kNoWait in those rows are fillers
// and say nothing about the rule.
struct RuleCase {
  RouterVariant rVariant;
  std::uint32_t type;
  std::uint32_t address;
  std::int32_t status;
  std::uint32_t field;
  bool waits;
};

std::string Describe(const RuleCase &c) {
  return "flag " + std::to_string(static_cast<int>(c.rVariant)) + " type " +
         std::to_string(c.type) + " address " + std::to_string(c.address);
}

// The rule as the drivers read it, by the key a subpath's record keeps,
// and read row by row: both give the case's answer.
void CheckRule(const IndexedPortRule &indexed, PortRule rows, const RuleCase &c) {
  // Both table tests send their cases through these same checks, so a failing line alone does not
  // tell which row was wrong. The trace adds the flag, type and address.
  SCOPED_TRACE(Describe(c));
  // The start value cannot be mistaken for an answer, because the fields built by Port have their
  // low 24 bits clear. A lookup that reports success without writing the field therefore fails the
  // comparison.
  PortPlace place{0xDEADBEEF, false};
  EXPECT_EQ(FindKeyedPortPlace(indexed, c.rVariant, PortRuleKey(c.type, c.address), &place),
            c.status);
  if (c.status == RCX_OK) {
    EXPECT_EQ(place.field, c.field);
    EXPECT_EQ(place.awaitsReady, c.waits);
  }
  // The walk gets a place of its own. With the first one reused, the indexed answer could pass for
  // the walked one.
  PortPlace walked{0xDEADBEEF, false};
  EXPECT_EQ(FindPortPlace(rows, c.rVariant, c.type, c.address, &walked), c.status);
  if (c.status != RCX_OK) return;
  EXPECT_EQ(walked.field, c.field);
  EXPECT_EQ(walked.awaitsReady, c.waits);
}

constexpr std::int32_t kRefused = RCX_E_SUBPATH_TYPE;

// The variants part at kTypeDebug from address 16: kR is refused there, while kS moves on to block
// 3, so address 31 gives Port(3, 15). Legacy and both-type subpaths do not depend on the flag and
// change from block 1 to block 2 at address 16, where waiting also begins.
const RuleCase kLinkmuxRCases[] = {
    {kR, kTypeBoth, 0, 0, Port(1, 0), kNoWait},
    {kS, kTypeBoth, 15, 0, Port(1, 15), kNoWait},
    {kR, kTypeLegacy, 7, 0, Port(1, 7), kNoWait},
    {kR, kTypeBoth, 16, 0, Port(2, 0), kWaits},
    {kS, kTypeLegacy, 31, 0, Port(2, 15), kWaits},
    {kR, kTypeBoth, 32, kRefused, 0, kNoWait},
    {kS, kTypeLegacy, 32, kRefused, 0, kNoWait},
    {kR, kTypeDebug, 0, 0, Port(2, 0), kWaits},
    {kS, kTypeDebug, 15, 0, Port(2, 15), kWaits},
    {kR, kTypeDebug, 16, kRefused, 0, kNoWait},
    {kR, kTypeDebug, 31, kRefused, 0, kNoWait},
    {kS, kTypeDebug, 16, 0, Port(3, 0), kWaits},
    {kS, kTypeDebug, 31, 0, Port(3, 15), kWaits},
    {kS, kTypeDebug, 32, kRefused, 0, kNoWait},
    {kR, kTypeTest, 15, 0, Port(1, 15), kNoWait},
    {kR, kTypeTest, 16, kRefused, 0, kNoWait},
    {kS, kTypeTest, 16, kRefused, 0, kNoWait},
    {kR, kTypeDrOnly, 0, 0, Port(0, 0), kNoWait},
    {kS, kTypeIrOnly, 17, 0, Port(0, 0), kNoWait},
    {kR, kTypeVirtual, 0xFFFFFFFF, 0, Port(0, 0), kNoWait},
    {kR, kTypeUnset, 1, kRefused, 0, kNoWait},
    {kS, kUnknownType, 1, kRefused, 0, kNoWait},
};

TEST(PortRules, LinkmuxRRuleUnderBothFlags) {
  for (const RuleCase &c : kLinkmuxRCases)
    CheckRule(kLinkmuxRIndexedRule, kLinkmuxRPortRule, c);
}

// linkmux_t has no variants: the flag changes nothing.
const RuleCase kLinkmuxTCases[] = {
    {kR, kTypeBoth, 0, 0, Port(2, 0), kNoWait},    {kS, kTypeBoth, 15, 0, Port(2, 15), kNoWait},
    {kR, kTypeBoth, 16, 0, Port(3, 0), kNoWait},   {kR, kTypeLegacy, 31, 0, Port(3, 15), kNoWait},
    {kS, kTypeLegacy, 0, 0, Port(2, 0), kNoWait},  {kR, kTypeLegacy, 15, 0, Port(2, 15), kNoWait},
    {kS, kTypeLegacy, 16, 0, Port(3, 0), kNoWait}, {kR, kTypeDebug, 16, 0, Port(3, 0), kWaits},
    {kS, kTypeDebug, 31, 0, Port(3, 15), kWaits},  {kS, kTypeBoth, 31, 0, Port(3, 15), kNoWait},
    {kS, kTypeLegacy, 32, kRefused, 0, kNoWait},   {kR, kTypeDebug, 2, 0, Port(2, 2), kWaits},
    {kR, kTypeDebug, 20, 0, Port(3, 4), kWaits},   {kS, kTypeDebug, 32, kRefused, 0, kNoWait},
    {kR, kTypeTest, 0, 0, Port(4, 0), kNoWait},    {kS, kTypeTest, 15, 0, Port(4, 15), kNoWait},
    {kR, kTypeTest, 16, 0, Port(3, 0), kNoWait},   {kS, kTypeTest, 31, 0, Port(3, 15), kNoWait},
    {kR, kTypeTest, 32, kRefused, 0, kNoWait},     {kR, kTypeDrOnly, 0, kRefused, 0, kNoWait},
    {kS, kTypeIrOnly, 5, kRefused, 0, kNoWait},    {kR, kTypeVirtual, 20, kRefused, 0, kNoWait},
    {kR, kTypeUnset, 1, kRefused, 0, kNoWait},     {kS, kUnknownType, 1, kRefused, 0, kNoWait},
};

// The flags are spread over the rows of one table because the answer must not depend on them. The
// test type runs downwards here: address 15 gives Port(4, 15), and address 16 goes to block 3 as
// Port(3, 0).
TEST(PortRules, LinkmuxTRule) {
  for (const RuleCase &c : kLinkmuxTCases)
    CheckRule(kLinkmuxTIndexedRule, kLinkmuxTPortRule, c);
}

TEST(PortRules, RefusalLeavesThePlaceUntouched) {
  // The start value differs from 0 and from what Port can build, so a refusal that cleared or
  // filled the field would show.
  PortPlace place{0x12345678, true};
  EXPECT_EQ(FindPortPlace(kLinkmuxTPortRule, kR, kTypeVirtual, 0, &place), kRefused);
  EXPECT_EQ(place.field, 0x12345678u);
  EXPECT_EQ(FindKeyedPortPlace(kLinkmuxTIndexedRule, kR, PortRuleKey(kTypeVirtual, 0), &place),
            kRefused);
  EXPECT_EQ(place.field, 0x12345678u);
  // Type and address are ones the rule accepts, so the argument error can only come from the null
  // place and not from a refusal.
  EXPECT_EQ(FindPortPlace(kLinkmuxRPortRule, kR, kTypeBoth, 0, nullptr), RCX_E_ARGUMENT);
}

} // namespace
