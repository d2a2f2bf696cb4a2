// Router options: defaults, the reader of every key, the keyword keys,
// and a database that fails or stays silent at a chosen call.
#include "config/router_options.hpp"
#include "handle/handle.hpp"

#include "board.hpp"
#include "config_test_support.hpp"
#include "host.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using config_test::Trace;
using kit::Board;
using kit::DbSlot;
using kit::Value;
using pyrtessel::InitRouterOptions;
using pyrtessel::ParseRouterOptions;
using pyrtessel::RouterOptions;

// The tests take their default values from InitRouterOptions alone, so a changed default shows up
// in the Defaults test, while comparisons against this record follow it.
RouterOptions Defaults() {
  RouterOptions options;
  InitRouterOptions(&options);
  return options;
}

// Resets the record before reading, so a test may pass an uninitialised record, or one already
// used for an earlier board, as SilentNullItemIdIsNoItem does. A test that needs its own starting
// values has to call ParseRouterOptions directly.
std::int32_t Parse(const Board &board, RouterOptions *options) {
  *options = Defaults();
  return ParseRouterOptions(board.context(), board.table(), options);
}

// Compares the whole record byte by byte, the Found flags and present included, so a stray write
// to a field that a test does not name still fails the comparison.
bool SameRecord(const RouterOptions &a, const RouterOptions &b) {
  return std::memcmp(&a, &b, sizeof a) == 0; // both start from InitRouterOptions' cleared bytes
}

// The order is the order in which ParseRouterOptions looks the keys up, so index i is FindProperty
// call i + 1. The readers table, the indexes in EveryKeySet and the counts in
// DatabaseFailureStopsAtOnce all depend on these positions; moving or inserting a key means
// changing them too.
const char *const kKeysInOrder[] = {
    "ROUTER.DOT7_SUPPORT",   "ROUTER.CONTROL_SCAN", "ROUTER.SUBPATH_DEFAULT",
    "ROUTER.SUBPATH_CUSTOM", "ROUTER.RGST_SUPPORT", "ROUTER.RGST_SYS_OPN",
    "ROUTER.RGST_SYS_CLS",   "ROUTER.RGST_PIN_OPN", "ROUTER.RGST_PIN_CLS",
    "ROUTER.IDLE_DELAY",     "ROUTER.SKIP_POLLING", "ROUTER.PRIVATE_INST",
    "ROUTER.ADAPTIVE_TCLK",  "DOT7.DTS_PROGRAM",    "ORBEX.TCLK_PROGRAM",
    "ORBEX.TDOEDGE",         "ORBEX.OKSTALL",
};

TEST(RouterOptions, Defaults) {
  const RouterOptions o = Defaults();
  EXPECT_EQ(o.present, 0);
  EXPECT_EQ(o.dot7Support, 0);
  EXPECT_EQ(o.controlScan, 1);
  EXPECT_EQ(o.subpathDefault, 1);
  EXPECT_EQ(o.subpathCustom, 1);
  EXPECT_EQ(o.rgstSupport, 0);
  // The OR is 0 only when all four masks are 0; a failure shows that some bit is set but not which
  // field holds it.
  EXPECT_EQ(o.rgstSysOpen | o.rgstSysClose | o.rgstPinOpen | o.rgstPinClose, 0u);
  EXPECT_EQ(o.idleDelay, 10u);
  EXPECT_EQ(o.skipPolling | o.privateInst | o.adaptiveTclk | o.fallingEdge | o.okStall, 0);
  EXPECT_EQ(o.dtsProgram, pyrtessel::kDtsDefault);
  EXPECT_EQ(o.tclkProgram, pyrtessel::kTclkAutomatic);
  // The Found flags tell a key that was read from a default that happens to have the same value,
  // so they must start at 0.
  EXPECT_EQ(o.dot7SupportFound | o.controlScanFound | o.subpathDefaultFound | o.subpathCustomFound |
                o.rgstSupportFound | o.rgstSysOpenFound | o.rgstSysCloseFound | o.rgstPinOpenFound |
                o.rgstPinCloseFound | o.idleDelayFound | o.skipPollingFound | o.privateInstFound |
                o.adaptiveTclkFound | o.dtsProgramFound | o.tclkProgramFound | o.fallingEdgeFound |
                o.okStallFound,
            0);
}

// The board gets no settings call, so the database has no settings item to name. The parse then
// succeeds after two calls, looks up no key and leaves present at 0.
TEST(RouterOptions, NoSettingsItemKeepsDefaults) {
  Board board;
  RouterOptions o;
  EXPECT_EQ(Parse(board, &o), 0);
  EXPECT_TRUE(SameRecord(o, Defaults()));
  EXPECT_EQ(Trace(board), (std::vector<std::string>{"GetNullItemId", "GetSettingsItem"}));
}

// The board does have a settings item, so a refusal can only come from the missing argument. The
// call count of 0 shows that the arguments are checked before the database is touched.
TEST(RouterOptions, MissingArguments) {
  Board board;
  board.settings({});
  RouterOptions o = Defaults();
  EXPECT_EQ(ParseRouterOptions(0, board.table(), &o), RCX_E_ARGUMENT);
  EXPECT_EQ(ParseRouterOptions(board.context(), nullptr, &o), RCX_E_ARGUMENT);
  EXPECT_EQ(ParseRouterOptions(board.context(), board.table(), nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(board.totalCalls(), 0);
}

TEST(RouterOptions, SettingsItemWithTheNullIdIsRefused) {
  Board board;
  // settings() returns the id of the item it makes, and that same id is then declared the null
  // one, so the item found is indistinguishable from no item.
  board.setNullItemId(board.settings({{"ROUTER.IDLE_DELAY", 5}}));
  RouterOptions o;
  EXPECT_EQ(Parse(board, &o), RCX_E_ARGUMENT);
  // present is set before the id is compared, so it stays 1 although the call fails and no key is
  // looked up.
  EXPECT_EQ(o.present, 1);
  EXPECT_EQ(board.calls(DbSlot::FindProperty), 0);
}

// An empty settings item differs from a missing one: the parse asks for all 17 keys in order, but
// calls a reader only for a key that was found. Apart from present, the record must equal the
// defaults.
TEST(RouterOptions, UnsetKeysAreLookedUpInOrderAndNotRead) {
  Board board;
  board.settings({});
  RouterOptions o;
  ASSERT_EQ(Parse(board, &o), 0);
  std::vector<std::string> expected{"GetNullItemId", "GetSettingsItem"};
  for (const char *key : kKeysInOrder)
    expected.push_back(std::string("FindProperty ") + key);
  EXPECT_EQ(Trace(board), expected);
  RouterOptions withPresent = Defaults();
  withPresent.present = 1;
  EXPECT_TRUE(SameRecord(o, withPresent));
}

// Every reader answers something else, so each field shows the reader used.
TEST(RouterOptions, EachKeyIsReadWithItsReader) {
  // The last argument of Value::Each is what the boolean reader answers and the second is what the
  // number reader answers. boolOnly(1) therefore yields 1 only through ReadBoolValue, and
  // numberOnly(250) yields 250 only through ReadNumberValue, where the boolean reader would give
  // 1.
  const auto boolOnly = [](std::uint8_t b) { return Value::Each("0", 0, 0, b); };
  const auto numberOnly = [](std::uint32_t n) { return Value::Each("1", n, 1, 1); };
  Board board;
  // The values are chosen to differ from the defaults as well: controlScan and the two subpath
  // flags start at 1 and are answered with 0, so a field that was never written would be noticed.
  board.settings({
      {"ROUTER.DOT7_SUPPORT", boolOnly(1)},
      {"ROUTER.CONTROL_SCAN", Value::Each("1", 1, 1, 0)},
      {"ROUTER.SUBPATH_DEFAULT", Value::Each("1", 1, 1, 0)},
      {"ROUTER.SUBPATH_CUSTOM", Value::Each("1", 1, 1, 0)},
      {"ROUTER.RGST_SUPPORT", boolOnly(1)},
      {"ROUTER.RGST_SYS_OPN", numberOnly(0x11)},
      {"ROUTER.RGST_SYS_CLS", numberOnly(0x22)},
      {"ROUTER.RGST_PIN_OPN", numberOnly(0x33)},
      {"ROUTER.RGST_PIN_CLS", numberOnly(0xFFFFFFFF)}, // no range test
      {"ROUTER.IDLE_DELAY", numberOnly(250)},
      {"ROUTER.SKIP_POLLING", boolOnly(1)},
      {"ROUTER.PRIVATE_INST", boolOnly(1)},
      {"ROUTER.ADAPTIVE_TCLK", boolOnly(1)},
      {"DOT7.DTS_PROGRAM", Value::Each("ts_adaptive", 1, 1, 1)},
      {"ORBEX.TCLK_PROGRAM", Value::Each("inverter", 2, 1, 1)},
      {"ORBEX.TDOEDGE", Value::Each("fall", 0, 0, 0)},
      {"ORBEX.OKSTALL", Value::Each("0", 0, 0, 2)}, // a nonzero byte is kept as 1
  });
  RouterOptions o;
  ASSERT_EQ(Parse(board, &o), 0);

  // Runs parallel to kKeysInOrder: entry i is the reader expected for key i. Entries 13 to 15 are
  // the keyword keys, read as text; the last key, ORBEX.OKSTALL, is a boolean again.
  const char *readers[] = {
      "ReadBoolValue",   "ReadBoolValue",   "ReadBoolValue",   "ReadBoolValue",   "ReadBoolValue",
      "ReadNumberValue", "ReadNumberValue", "ReadNumberValue", "ReadNumberValue", "ReadNumberValue",
      "ReadBoolValue",   "ReadBoolValue",   "ReadBoolValue",   "ReadStringValue", "ReadStringValue",
      "ReadStringValue", "ReadBoolValue"};
  std::vector<std::string> expected{"GetNullItemId", "GetSettingsItem"};
  // Each value is read directly after its own lookup, before the next key is looked up. That
  // interleaving is why a failure at one key leaves the later ones untouched.
  for (std::size_t i = 0; i < std::size(kKeysInOrder); ++i) {
    expected.push_back(std::string("FindProperty ") + kKeysInOrder[i]);
    expected.push_back(readers[i]);
  }
  EXPECT_EQ(Trace(board), expected);

  EXPECT_EQ(o.present, 1);
  EXPECT_EQ(o.dot7Support, 1);
  EXPECT_EQ(o.controlScan, 0);
  EXPECT_EQ(o.subpathDefault, 0);
  EXPECT_EQ(o.subpathCustom, 0);
  EXPECT_EQ(o.rgstSupport, 1);
  EXPECT_EQ(o.rgstSysOpen, 0x11u);
  EXPECT_EQ(o.rgstSysClose, 0x22u);
  EXPECT_EQ(o.rgstPinOpen, 0x33u);
  EXPECT_EQ(o.rgstPinClose, 0xFFFFFFFFu);
  EXPECT_EQ(o.idleDelay, 250u);
  EXPECT_EQ(o.skipPolling, 1);
  EXPECT_EQ(o.privateInst, 1);
  EXPECT_EQ(o.adaptiveTclk, 1);
  EXPECT_EQ(o.dtsProgram, pyrtessel::kDtsTsAdaptive);
  EXPECT_EQ(o.tclkProgram, pyrtessel::kTclkInverter);
  EXPECT_EQ(o.fallingEdge, 1);
  EXPECT_EQ(o.okStall, 1);
  const std::uint8_t found[] = {o.dot7SupportFound,   o.controlScanFound, o.subpathDefaultFound,
                                o.subpathCustomFound, o.rgstSupportFound, o.rgstSysOpenFound,
                                o.rgstSysCloseFound,  o.rgstPinOpenFound, o.rgstPinCloseFound,
                                o.idleDelayFound,     o.skipPollingFound, o.privateInstFound,
                                o.adaptiveTclkFound,  o.dtsProgramFound,  o.tclkProgramFound,
                                o.fallingEdgeFound,   o.okStallFound};
  for (std::uint8_t f : found)
    EXPECT_EQ(f, 1);
}

// --- keyword keys -----------------------------------------------------------

struct KeywordCase {
  const char *key;
  Value value;
  // What ParseRouterOptions returns. An unknown TCLK keyword has a status of its own,
  // RCX_E_TCLK_PROGRAM; the other two keys share RCX_E_KEYWORD.
  std::int32_t status;
  // In a row that fails, this is the value left in the field after the error, which is the same as
  // for an absent key.
  std::uint32_t code; // the DTS or TCLK code, or the falling-edge flag
};

// Any key other than the two program keys is answered with the falling-edge flag, so a further
// keyword key needs its own branch here before it gets rows in the table.
std::uint32_t CodeOf(const char *key, const RouterOptions &o) {
  if (std::strcmp(key, "DOT7.DTS_PROGRAM") == 0) return o.dtsProgram;
  if (std::strcmp(key, "ORBEX.TCLK_PROGRAM") == 0) return o.tclkProgram;
  return o.fallingEdge;
}

TEST(RouterOptions, KeywordKeys) {
  const char *dts = "DOT7.DTS_PROGRAM";
  const char *tclk = "ORBEX.TCLK_PROGRAM";
  const char *edge = "ORBEX.TDOEDGE";
  // Keywords match without regard to case, and a leading part selects the first list entry that
  // begins with it. For example "ex" fits both "external" and "exchange" and gives 1, while "exc"
  // rules out the first and gives 11. Text longer than the keyword is refused, and a trailing
  // blank counts, so "rise " fails.
  const KeywordCase cases[] = {
      {edge, "default", 0, 1}, // the keyword "default" is the falling edge...
      {edge, "Fall", 0, 1},
      {edge, "f", 0, 1},
      {edge, "rise", 0, 0},
      {edge, "R", 0, 0},
      {edge, "rising", RCX_E_KEYWORD, 0},
      {edge, "", RCX_E_KEYWORD, 0},
      {edge, Value::Raw("fallXYZ", 4), 0, 1},          // only the reported length counts
      {edge, Value::Raw("fall", 0), RCX_E_KEYWORD, 0}, // length 0 is empty, not unbounded
      {edge, Value::Raw(std::string("f\0ll", 4), 4), RCX_E_KEYWORD, 0},
      {edge, Value::NullText(), RCX_E_KEYWORD, 0},
      {tclk, "a", 0, pyrtessel::kTclkAutomatic}, // "automatic" comes before "adaptive"
      {tclk, "adap", 0, pyrtessel::kTclkAdaptive},
      {tclk, "default", 0, 2},
      {tclk, "NOTHING", 0, 0},
      {tclk, "e", 0, 1},
      {tclk, "exc", 0, 11},
      {tclk, "maximum", 0, 12},
      // Every keyword at its own position; a leading part takes the first.
      {tclk, "external", 0, 1},
      {tclk, "reference", 0, 3},
      {tclk, "r", 0, 3},
      {tclk, "specific", 0, 4},
      {tclk, "s", 0, 4}, // "specific" comes before "superlow"
      {tclk, "automatic", 0, 5},
      {tclk, "adaptive", 0, 6},
      {tclk, "Inverter", 0, 7},
      {tclk, "superlow", 0, 8},
      {tclk, "minimum", 0, 9},
      {tclk, "m", 0, 9}, // "minimum" comes before "maximum"
      {tclk, "legacy", 0, 10},
      {tclk, "exchange", 0, 11},
      {tclk, "ex", 0, 1}, // "external" comes before "exchange"
      {tclk, "automatically", RCX_E_TCLK_PROGRAM, 5},
      {tclk, "auto-matic", RCX_E_TCLK_PROGRAM, pyrtessel::kTclkAutomatic},
      {tclk, "", RCX_E_TCLK_PROGRAM, pyrtessel::kTclkAutomatic},
      {tclk, Value::NullText(), RCX_E_TCLK_PROGRAM, pyrtessel::kTclkAutomatic},
      {dts, "emulator", 0, pyrtessel::kDtsDefault},
      {dts, "default", 0, pyrtessel::kDtsDefault},
      {dts, "ts_tclko", 0, 2},
      {dts, "TS_TCLKR", 0, 3},
      {dts, "ts_a", 0, pyrtessel::kDtsTsAdaptive},
      {dts, "dts", 0, 5},
      {dts, "dts_a", 0, pyrtessel::kDtsDtsAdaptive},
      {dts, "x", RCX_E_KEYWORD, pyrtessel::kDtsDefault},
      {dts, "e", 0, 1},
      {dts, "ts_adaptive", 0, 4},
      {dts, "dts_specific", 0, 5},
      {dts, "dts_adaptive", 0, 6},
      {dts, "ts", 0, 2}, // "ts_tclko" is the first to begin with it
      {dts, "ts_tclk", 0, 2},
      {dts, "", RCX_E_KEYWORD, 1},
      {edge, "d", 0, 1},
      {edge, "FALL", 0, 1},
      {edge, "rise ", RCX_E_KEYWORD, 0},
  };
  // Each row gets a fresh board with only its own key set, so the status and the code cannot come
  // from another key or from the row before.
  for (const KeywordCase &c : cases) {
    Board board;
    board.settings({{c.key, c.value}});
    RouterOptions o;
    EXPECT_EQ(Parse(board, &o), c.status) << c.key << " = " << c.value.text;
    EXPECT_EQ(CodeOf(c.key, o), c.code) << c.key << " = " << c.value.text;
  }
}

// The record starts with values that differ from the defaults. This shows that an absent keyword
// key actively writes its default instead of leaving the field as it was.
TEST(RouterOptions, AbsentKeywordKeysStoreTheirDefaults) {
  Board board;
  board.settings({});
  RouterOptions o = Defaults();
  o.dtsProgram = 6;
  o.tclkProgram = 2;
  o.fallingEdge = 1; // what "default" would give; an absent key is the rising edge
  // Called directly because the Parse helper would reset the three values set above.
  ASSERT_EQ(ParseRouterOptions(board.context(), board.table(), &o), 0);
  EXPECT_EQ(o.dtsProgram, pyrtessel::kDtsDefault);
  EXPECT_EQ(o.tclkProgram, pyrtessel::kTclkAutomatic);
  EXPECT_EQ(o.fallingEdge, 0);
}

// --- a failing database -----------------------------------------------------

kit::Props EveryKeySet() {
  // With all the keys present, the reader calls can be counted in advance: nine boolean, five
  // number and three text reads.
  kit::Props props;
  for (const char *key : kKeysInOrder)
    props.emplace_back(key, Value("1"));
  // Indexes 13, 14 and 15 are the keyword keys in kKeysInOrder. "1" is no keyword, so leaving it
  // there would end the parse at DOT7.DTS_PROGRAM, before the failures planned for later keys are
  // reached.
  props[13].second = Value("default");
  props[14].second = Value("automatic");
  props[15].second = Value("rise");
  return props;
}

struct FailureCase {
  DbSlot slot;
  // Which call to that slot fails, counted from 1 for the slot alone. Boolean read 9 is
  // ORBEX.OKSTALL, because the first five booleans come before the number keys, three after them,
  // and the last one after the keyword keys; by then 17 lookups have been made.
  int k;
  int findsMade; // FindProperty calls up to and including the failing key
};

TEST(RouterOptions, DatabaseFailureStopsAtOnce) {
  // The database's own status must come back unchanged, not translated into one of the RCX_E_
  // codes.
  constexpr std::int32_t kFailure = -77;
  const FailureCase cases[] = {
      {DbSlot::GetNullItemId, 1, 0},    {DbSlot::GetSettingsItem, 1, 0},
      {DbSlot::FindProperty, 1, 1},     {DbSlot::FindProperty, 5, 5}, // ROUTER.RGST_SUPPORT
      {DbSlot::FindProperty, 17, 17},                                 // ORBEX.OKSTALL
      {DbSlot::ReadBoolValue, 5, 5},                                  // ROUTER.RGST_SUPPORT
      {DbSlot::ReadNumberValue, 1, 6},                                // ROUTER.RGST_SYS_OPN
      {DbSlot::ReadNumberValue, 5, 10},                               // ROUTER.IDLE_DELAY
      {DbSlot::ReadStringValue, 2, 15},                               // ORBEX.TCLK_PROGRAM
      {DbSlot::ReadBoolValue, 9, 17},                                 // ORBEX.OKSTALL
  };
  for (const FailureCase &c : cases) {
    Board board;
    board.settings(EveryKeySet());
    board.failCall(c.slot, c.k, kFailure);
    RouterOptions o;
    EXPECT_EQ(Parse(board, &o), kFailure) << kit::SlotName(c.slot) << " #" << c.k;
    EXPECT_EQ(board.calls(DbSlot::FindProperty), c.findsMade)
        << kit::SlotName(c.slot) << " #" << c.k;
    // The failing call is itself logged, so it has to be the last entry; a later call of any kind
    // would take its place.
    EXPECT_EQ(board.log().back().slot, c.slot) << "nothing is called after the failure";
  }
}

// Seen through handle creation, a database failure in the router options returns the error and
// still hands out a handle. SameRecord also compares present, so nothing from the interrupted read
// may remain in the handle's router record.
TEST(RouterOptions, ErrorOnRgstSupportLeavesTheHandleWithDefaults) {
  kit::Host host;
  host.board.settings(kit::ProbeSettings({{"ROUTER.RGST_SUPPORT", true},
                                          {"ROUTER.IDLE_DELAY", 50},
                                          {"ORBEX.TCLK_PROGRAM", "inverter"}}));
  host.board.failCall(DbSlot::ReadBoolValue, 1, -78); // the first boolean router key read
  RouteControlHandle *handle = nullptr;
  EXPECT_EQ(host.create(&handle), -78);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(SameRecord(handle->router, Defaults()));
  for (const kit::DbCall &call : host.board.log(DbSlot::FindProperty)) {
    EXPECT_NE(call.key, "ROUTER.IDLE_DELAY") << "later keys stay unread";
  }
  // The handle exists in spite of the error status, so the caller still has to delete it.
  EXPECT_EQ(RCX_DeleteHandle(&handle), 0);
}

// --- a database that leaves its outputs unwritten ---------------------------

TEST(RouterOptions, SilentSettingsItemMeansNoSettings) {
  Board board;
  board.settings({{"ROUTER.IDLE_DELAY", 5}});
  // The call reports success but does not write its outputs, so the item that does exist goes
  // unnoticed. The parse has to treat this like a database without settings, not use an undefined
  // id.
  board.silentCall(DbSlot::GetSettingsItem, 1);
  RouterOptions o;
  EXPECT_EQ(Parse(board, &o), 0);
  EXPECT_EQ(o.present, 0);
  EXPECT_EQ(board.calls(DbSlot::FindProperty), 0);
}

TEST(RouterOptions, SilentNullItemIdIsNoItem) {
  // The unwritten null id reads as 0xFFFFFFFF, which no settings item has...
  Board board;
  board.settings({{"ROUTER.IDLE_DELAY", 5}});
  board.silentCall(DbSlot::GetNullItemId, 1);
  RouterOptions o;
  EXPECT_EQ(Parse(board, &o), 0);
  // The settings item's real id differs from the unwritten null id, so parsing goes on and reads
  // the key as usual.
  EXPECT_EQ(o.idleDelay, 5u);

  // ...unless the database names that very id as its settings item.
  Board odd;
  odd.settings({});
  // Now the item's id equals the value an unwritten null id reads as, so the parse takes the item
  // for the null item and refuses it, just as when the database reports that id itself.
  odd.setSettingsId(0xFFFFFFFFu);
  odd.silentCall(DbSlot::GetNullItemId, 1);
  EXPECT_EQ(Parse(odd, &o), RCX_E_ARGUMENT);
}

TEST(RouterOptions, SilentFindPropertyMeansNotFound) {
  Board board;
  board.settings({{"ROUTER.DOT7_SUPPORT", true}});
  // Lookup 1 is ROUTER.DOT7_SUPPORT, the one key that is set. Its unwritten answer counts as not
  // found, so the reader is not called and the default stays.
  board.silentCall(DbSlot::FindProperty, 1);
  RouterOptions o;
  ASSERT_EQ(Parse(board, &o), 0);
  EXPECT_EQ(o.dot7SupportFound, 0);
  EXPECT_EQ(o.dot7Support, 0);
  EXPECT_EQ(board.calls(DbSlot::ReadBoolValue), 0);
}

// The lookup succeeds, so the Found flag is set, but the reader writes nothing. The field then
// takes 0 rather than keeping its default: a successful read always replaces the value.
TEST(RouterOptions, SilentReadersGiveZeroNotAStaleValue) {
  Board board;
  board.settings({{"ROUTER.CONTROL_SCAN", true}, {"ROUTER.IDLE_DELAY", 55}});
  // The first boolean read is for ROUTER.CONTROL_SCAN: ROUTER.DOT7_SUPPORT comes earlier in the
  // order but is not set, so it is looked up without being read.
  board.silentCall(DbSlot::ReadBoolValue, 1);
  board.silentCall(DbSlot::ReadNumberValue, 1);
  RouterOptions o;
  ASSERT_EQ(Parse(board, &o), 0);
  EXPECT_EQ(o.controlScanFound, 1);
  EXPECT_EQ(o.controlScan, 0); // not the default 1
  EXPECT_EQ(o.idleDelayFound, 1);
  EXPECT_EQ(o.idleDelay, 0u); // not the default 10 nor 55
}

// A text reader that succeeds without writing gives the same result as an empty text: a keyword
// error. It is not treated as an absent key, which would succeed with the rising edge.
TEST(RouterOptions, SilentKeywordTextMatchesNothing) {
  Board board;
  board.settings({{"ORBEX.TDOEDGE", "fall"}});
  board.silentCall(DbSlot::ReadStringValue, 1);
  RouterOptions o;
  EXPECT_EQ(Parse(board, &o), RCX_E_KEYWORD);
}

} // namespace
