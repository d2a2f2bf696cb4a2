// A board whose path values are one bit per subpath: SelectPath takes the
// value of the subpaths linked, warns on any other, and a board has room
// for 64 subpaths.
#include "sim_support.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using sim::WarningCode;

// r0 (linkmux_p) on the primary chain with `count` subpaths, each holding
// one plain device; no declared paths.
sim::BoardSpec BitBoard(std::size_t count) {
  BoardBuilder b;
  const std::size_t r0 = b.primary("r0", "linkmux_p");
  // Subpath i answers to bit i of the path value. Addresses wrap at 16, so with 64 subpaths a0 and
  // a16 share address 0; the tests therefore link by subpath index through the board and not by
  // port writes.
  for (std::size_t i = 0; i < count; ++i)
    b.subpath("a" + std::to_string(i), r0, "", static_cast<std::uint32_t>(i % 16),
              {b.tap("d" + std::to_string(i))});
  b.spec.pathValues = sim::PathValues::OneBitPerSubpath;
  return b.spec;
}

// `linked` holds subpath indices, `value` is what SelectPath is given, and `warnings` lists what
// it must report, in order.
struct BitCase {
  const char *name;
  std::size_t subpaths;
  std::vector<std::size_t> linked;
  std::uint64_t value;
  std::vector<WarningCode> warnings;
};

void PrintTo(const BitCase &c, std::ostream *out) { *out << c.name; }

// With a0 and a2 linked the value is 1 + 4 = 0x5, so 0x4 is a mismatch. With three subpaths bits 0
// to 2 have a meaning, so 0x8 is unknown. Bits 0, 31, 32 and 63 together make 0x8000000180000001.
const BitCase kBitCases[] = {
    {"NothingLinkedIsZero", 3, {}, 0, {}},
    {"OneSubpathIsItsBit", 3, {1}, 0x2, {}},
    {"SeveralSubpathsAreTheirBits", 3, {0, 2}, 0x5, {}},
    {"AMissingBitIsAMismatch", 3, {0, 2}, 0x4, {WarningCode::PathMismatch}},
    {"AnExtraBitIsAMismatch", 3, {1}, 0x3, {WarningCode::PathMismatch}},
    {"ABitBeyondTheSubpathsIsUnknown", 3, {}, 0x8, {WarningCode::UnknownPath}},
    {"TheSixtyFourthSubpathIsTheTopBit", 64, {63}, std::uint64_t{1} << 63, {}},
    {"EverySubpathOfSixtyFour", 64, {0, 31, 32, 63}, 0x8000000180000001u, {}},
};

class PathBitsTest : public testing::TestWithParam<BitCase> {};

TEST_P(PathBitsTest, SelectPathTakesTheBitsOfTheSubpathsLinked) {
  const BitCase &c = GetParam();
  Host host(BitBoard(c.subpaths));
  for (std::size_t subpath : c.linked)
    host.board.setLinked(subpath, true);
  // A wrong value does not fail the call: it answers RCX_OK and the disagreement shows up as a
  // warning.
  EXPECT_EQ(host.selectPath(c.value), RCX_OK);
  EXPECT_EQ(host.sink.warnings(), c.warnings);
  // The message gives the value in decimal, as std::to_string writes it.
  for (const sim::TraceEvent &event : host.sink.of(sim::EventKind::Warning))
    EXPECT_NE(event.message.find("path value " + std::to_string(c.value)), std::string::npos)
        << event.message;
  const std::vector<sim::TraceEvent> selections = host.sink.of(sim::EventKind::SelectPath);
  // A selection is reported once even when a warning came with it. Its path name is empty, since
  // the board declares no paths.
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_EQ(selections[0].pathName, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PathBitsTest, testing::ValuesIn(kBitCases),
                         [](const testing::TestParamInfo<BitCase> &info) {
                           return std::string(info.param.name);
                         });

// The 65th subpath would need bit 64 of a 64-bit value, so the constructor throws. FAIL() is
// reached if it does not.
TEST(PathBitsTest, MoreThanSixtyFourSubpathsAreRefused) {
  try {
    sim::Simulator board(BitBoard(65));
    FAIL() << "modelled";
  } catch (const std::invalid_argument &error) {
    EXPECT_STREQ(error.what(), "with one path bit per subpath a board has at most 64 subpaths, "
                               "but this one has 65");
  }
}

} // namespace
