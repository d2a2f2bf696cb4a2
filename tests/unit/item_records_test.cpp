// Device and subpath records: every key is looked up and read whether or
// not it is set, SUBPATH.TYPE keywords, the cancel-reset rule, and a
// database that fails or stays silent at a chosen call.
#include "config/item_records.hpp"

#include "board.hpp"
#include "config_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using config_test::Trace;
using kit::Board;
using kit::DbSlot;
using kit::Props;
using kit::Value;
using pyrtessel::DeviceRecord;
using pyrtessel::SubpathRecord;

// "FindProperty KEY" and its reader for each key, after GetNullItemId.
std::vector<std::string> LookThenRead(std::vector<std::pair<const char *, const char *>> keys) {
  // The null id is fetched once, ahead of all keys. Each key then adds two entries, so the nine
  // device keys give a trace of 19 and the ten subpath keys one of 21.
  std::vector<std::string> trace{"GetNullItemId"};
  for (const auto &[key, reader] : keys) {
    trace.push_back(std::string("FindProperty ") + key);
    trace.push_back(reader);
  }
  return trace;
}

// The order is part of the check, since the trace is compared entry by entry. It also fixes the
// numbers in the failure cases: with four texts first, the second ReadNumberValue belongs to the
// sixth key.
const std::vector<std::pair<const char *, const char *>> kDeviceKeys = {
    {"DEVICE.NAME", "ReadStringValue"},     {"DEVICE.FAMILY", "ReadStringValue"},
    {"DEVICE.PARENT", "ReadStringValue"},   {"DEVICE.PARTNER", "ReadStringValue"},
    {"DEVICE.DRBITS", "ReadNumberValue"},   {"DEVICE.IRBITS", "ReadNumberValue"},
    {"DEVICE.SUBPATHS", "ReadNumberValue"}, {"DEVICE.ADDRESS", "ReadNumberValue"},
    {"DEVICE.IDENTIFY", "ReadNumberValue"},
};

// The readers are mixed here: texts are keys 1, 2 and 4, numbers 3 and 5, booleans 6 to 10. So the
// third ReadStringValue is the one for SUBPATH.TYPE, and the fourth ReadBoolValue the one for
// SUBPATH.CANCELRESET.
const std::vector<std::pair<const char *, const char *>> kSubpathKeys = {
    {"SUBPATH.NAME", "ReadStringValue"},      {"SUBPATH.PARENT", "ReadStringValue"},
    {"SUBPATH.DEVICES", "ReadNumberValue"},   {"SUBPATH.TYPE", "ReadStringValue"},
    {"SUBPATH.ADDRESS", "ReadNumberValue"},   {"SUBPATH.DEFAULT", "ReadBoolValue"},
    {"SUBPATH.CUSTOM", "ReadBoolValue"},      {"SUBPATH.FORCE", "ReadBoolValue"},
    {"SUBPATH.CANCELRESET", "ReadBoolValue"}, {"SUBPATH.PSEUDO", "ReadBoolValue"},
};

// The database call made to fail (the k-th call of a slot) and how many
// keys the parse has looked up by then.
struct FailureCase {
  DbSlot slot;
  // Counted from 1 and per slot, not over all database calls.
  int k;
  // A lookup that fails is itself included: when the ninth FindProperty fails, this is 9.
  int findsMade;
};

// A parse stopped at the failing call: its status is the failure, the
// keys looked up are the ones expected, and nothing was called after it.
void ExpectStoppedAtFailure(const Board &board, const FailureCase &c, std::int32_t failure,
                            std::int32_t result) {
  EXPECT_EQ(result, failure) << kit::SlotName(c.slot) << " #" << c.k;
  EXPECT_EQ(board.calls(DbSlot::FindProperty), c.findsMade) << kit::SlotName(c.slot) << " #" << c.k;
  // A further call to another slot would now be the last log entry; a further lookup would already
  // have raised the count above.
  EXPECT_EQ(board.log().back().slot, c.slot) << "nothing is called after the failure";
}

// The scan covers the raw bytes of the whole record, padding included, so it also catches a field
// that no test names.
template <typename Record> bool AllZero(const Record &record) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// A device item with no DEVICE key at all (the board names every device).
std::uint32_t BareDevice(Board &board) {
  // The board gives each device a name and a family by itself; both have to be taken away again to
  // leave an item without keys.
  const std::uint32_t id = board.device("d", "core");
  board.removeProperty(id, "DEVICE.NAME");
  board.removeProperty(id, "DEVICE.FAMILY");
  return id;
}

// The record is initialised before every parse, so a test may use one record for several parses
// without values of an earlier one showing through.
std::int32_t ParseDevice(const Board &board, std::uint32_t id, DeviceRecord *record) {
  pyrtessel::InitDeviceRecord(record);
  return pyrtessel::ParseDeviceRecord(board.context(), board.table(), id, record);
}

// TypeTextReadStatusIsIgnored depends on this initialisation, as it runs three parses into a
// single record.
std::int32_t ParseSubpath(const Board &board, std::uint32_t id, SubpathRecord *record) {
  pyrtessel::InitSubpathRecord(record);
  return pyrtessel::ParseSubpathRecord(board.context(), board.table(), id, record);
}

// --- initialisation and arguments -------------------------------------------

TEST(ItemRecords, InitClearsEverythingIncludingTheLink) {
  DeviceRecord device;
  // The fill makes every byte non-zero, so a byte that the initialisation skips is seen by
  // AllZero.
  std::memset(&device, 0xAB, sizeof device);
  pyrtessel::InitDeviceRecord(&device);
  EXPECT_TRUE(AllZero(device));

  SubpathRecord subpath;
  std::memset(&subpath, 0xAB, sizeof subpath);
  pyrtessel::InitSubpathRecord(&subpath);
  EXPECT_TRUE(AllZero(subpath));
}

TEST(ItemRecords, MissingArgumentsAndTheNullId) {
  Board board;
  const std::uint32_t dev = board.device("d", "core");
  const std::uint32_t sp = board.subpath("s", dev, {});
  DeviceRecord d;
  SubpathRecord s;
  pyrtessel::InitDeviceRecord(&d);
  pyrtessel::InitSubpathRecord(&s);
  // Each call has exactly one argument missing and the others valid, so every check is exercised
  // by itself.
  EXPECT_EQ(pyrtessel::ParseDeviceRecord(0, board.table(), dev, &d), RCX_E_ARGUMENT);
  EXPECT_EQ(pyrtessel::ParseDeviceRecord(board.context(), nullptr, dev, &d), RCX_E_ARGUMENT);
  EXPECT_EQ(pyrtessel::ParseDeviceRecord(board.context(), board.table(), dev, nullptr),
            RCX_E_ARGUMENT);
  EXPECT_EQ(pyrtessel::ParseSubpathRecord(0, board.table(), sp, &s), RCX_E_ARGUMENT);
  EXPECT_EQ(pyrtessel::ParseSubpathRecord(board.context(), nullptr, sp, &s), RCX_E_ARGUMENT);
  EXPECT_EQ(pyrtessel::ParseSubpathRecord(board.context(), board.table(), sp, nullptr),
            RCX_E_ARGUMENT);
  // The arguments are checked before the database is asked for anything, even for its null id.
  EXPECT_EQ(board.totalCalls(), 0);

  // An item with the database's null id is refused and stays invalid.
  d.valid = 1;
  // The flag is set beforehand so that 0 afterwards shows the parse clearing it, not merely
  // leaving it alone.
  s.valid = 1;
  EXPECT_EQ(pyrtessel::ParseDeviceRecord(board.context(), board.table(), kit::kNullItemId, &d),
            RCX_E_ARGUMENT);
  EXPECT_EQ(pyrtessel::ParseSubpathRecord(board.context(), board.table(), kit::kNullItemId, &s),
            RCX_E_ARGUMENT);
  EXPECT_EQ(d.valid, 0);
  EXPECT_EQ(s.valid, 0);
  // The item id is compared with the null id before the first key is looked up.
  EXPECT_EQ(board.calls(DbSlot::FindProperty), 0);
}

// --- device records ---------------------------------------------------------

TEST(DeviceRecord, NoKeysSetStillReadsEveryKey) {
  Board board;
  const std::uint32_t id = BareDevice(board);
  DeviceRecord r;
  ASSERT_EQ(ParseDevice(board, id, &r), 0);
  EXPECT_EQ(Trace(board), LookThenRead(kDeviceKeys));
  // Every lookup must be made on the item being parsed.
  for (const kit::DbCall &call : board.log(DbSlot::FindProperty))
    EXPECT_EQ(call.item, id);
  EXPECT_EQ(r.valid, 1);
  // A key that is not set still goes through its reader, which supplies an empty text. The pointer
  // is therefore valid here, unlike the null that a silent reader leaves behind.
  for (const pyrtessel::TextField *f : {&r.name, &r.family, &r.parent, &r.partner}) {
    EXPECT_EQ(f->found, 0);
    EXPECT_EQ(f->length, 0u);
    EXPECT_STREQ(f->text, "");
  }
  // Combined with OR, the result is 0 only if every one of the five values is 0.
  EXPECT_EQ(r.drBits | r.irBits | r.subpaths | r.address | r.identify, 0u);
  EXPECT_EQ(r.drBitsFound | r.irBitsFound | r.subpathsFound | r.addressFound | r.identifyFound, 0);
}

TEST(DeviceRecord, EveryKeySet) {
  Board board;
  // Value::Each gives the readers different answers for the same property, so a wrong reader
  // shows: DEVICE.DRBITS is 32 as a number but "1" as a text.
  const std::uint32_t id = board.device(
      "cpu0", "core",
      {{"DEVICE.PARENT", "rtr"},
       {"DEVICE.PARTNER", Value::Raw("cpu1-and-more", 4)}, // kept as the database reports it
       {"DEVICE.DRBITS", Value::Each("1", 32, 1, 1)},      // numbers through ReadNumberValue
       {"DEVICE.IRBITS", Value::Each("1", 4, 1, 1)},
       {"DEVICE.SUBPATHS", Value::Each("1", 2, 1, 1)},
       {"DEVICE.ADDRESS", Value::Each("1", 0x40, 1, 1)},
       {"DEVICE.IDENTIFY", Value::Each("1", 0x4BA00477, 1, 1)}});
  DeviceRecord r;
  ASSERT_EQ(ParseDevice(board, id, &r), 0);
  EXPECT_EQ(Trace(board), LookThenRead(kDeviceKeys));
  EXPECT_EQ(r.valid, 1);
  EXPECT_STREQ(r.name.text, "cpu0");
  EXPECT_EQ(r.name.length, 4u);
  EXPECT_STREQ(r.family.text, "core");
  EXPECT_STREQ(r.parent.text, "rtr");
  EXPECT_EQ(r.partner.length, 4u);
  // The text goes on behind the reported length, so only text and length together give the value:
  // the first 4 characters of "cpu1-and-more" are "cpu1". Code that looked for a NUL would read
  // too much.
  EXPECT_EQ(std::string(r.partner.text, r.partner.length), "cpu1");
  for (const pyrtessel::TextField *f : {&r.name, &r.family, &r.parent, &r.partner}) {
    EXPECT_EQ(f->found, 1);
  }
  EXPECT_EQ(r.drBits, 32u);
  EXPECT_EQ(r.irBits, 4u);
  EXPECT_EQ(r.subpaths, 2u);
  EXPECT_EQ(r.address, 0x40u);
  EXPECT_EQ(r.identify, 0x4BA00477u);
  // Combined with AND, the result is 1 only if every flag is 1.
  EXPECT_EQ(r.drBitsFound & r.irBitsFound & r.subpathsFound & r.addressFound & r.identifyFound, 1);

  // The texts are the database's own, not copies.
  const char *again = nullptr;
  // The property handle of the first logged text read, DEVICE.NAME, is read once more. Equal
  // pointers mean that the record borrows the text, so it must not be used after the database has
  // dropped it.
  std::uint64_t length = 0;
  board.table()->ReadStringValue(board.context(), board.log(DbSlot::ReadStringValue)[0].property,
                                 &length, &again);
  EXPECT_EQ(r.name.text, again);
}

TEST(DeviceRecord, DatabaseFailureStopsAtOnce) {
  constexpr std::int32_t kFailure = -61;
  // The cases cover the null id, where no key has been looked up yet, the first and last lookup,
  // and readers in the middle and at the end. The fifth number read belongs to the ninth and last
  // key.
  const FailureCase cases[] = {
      {DbSlot::GetNullItemId, 1, 0},   {DbSlot::FindProperty, 1, 1},
      {DbSlot::FindProperty, 9, 9},    {DbSlot::ReadStringValue, 2, 2},
      {DbSlot::ReadNumberValue, 2, 6}, // DEVICE.IRBITS
      {DbSlot::ReadNumberValue, 5, 9},
  };
  for (const auto &c : cases) {
    // A new board for each case keeps the calls and the armed failure of one case out of the next.
    Board board;
    const std::uint32_t id = board.device("d", "core", {{"DEVICE.IRBITS", 8}});
    board.failCall(c.slot, c.k, kFailure);
    DeviceRecord r;
    ExpectStoppedAtFailure(board, c, kFailure, ParseDevice(board, id, &r));
  }
}

TEST(DeviceRecord, SilentCallsLeaveThePresets) {
  // A silent call reports success but writes none of its results, so the record shows what the
  // parse had put there beforehand.
  Board board;
  const std::uint32_t id = board.device("d", "core", {{"DEVICE.DRBITS", 32}});
  board.silentCall(DbSlot::ReadStringValue, 1); // DEVICE.NAME
  board.silentCall(DbSlot::FindProperty, 2);    // DEVICE.FAMILY
  board.silentCall(DbSlot::ReadNumberValue, 1); // DEVICE.DRBITS
  DeviceRecord r;
  ASSERT_EQ(ParseDevice(board, id, &r), 0);
  EXPECT_EQ(r.name.found, 1);
  // A key can thus be found and still have a null text; whoever uses the field has to go by the
  // length or test the pointer.
  EXPECT_EQ(r.name.text, nullptr);
  EXPECT_EQ(r.name.length, 0u);
  // The family is set on the board, but its lookup wrote no property handle, and that counts as
  // not found.
  EXPECT_EQ(r.family.found, 0);
  EXPECT_EQ(r.drBitsFound, 1);
  EXPECT_EQ(r.drBits, 0u);

  // An unwritten null id is 0xFFFFFFFF, which is not this item's id.
  Board quiet;
  const std::uint32_t other = quiet.device("d", "core");
  quiet.silentCall(DbSlot::GetNullItemId, 0);
  EXPECT_EQ(ParseDevice(quiet, other, &r), 0);
  // With nothing written, the preset takes the place of the null id, and the item that carries
  // this very id is refused.
  EXPECT_EQ(ParseDevice(quiet, 0xFFFFFFFFu, &r), RCX_E_ARGUMENT);
}

// --- subpath records --------------------------------------------------------

TEST(SubpathRecord, NoKeysSetStillReadsEveryKey) {
  Board board;
  const std::uint32_t id = board.subpath("s", board.device("r", "linkmux_r"), {});
  board.removeProperty(id, "SUBPATH.NAME");
  // The log is emptied so that the trace compared below holds the calls of the parse alone.
  board.clearLog();
  SubpathRecord r;
  ASSERT_EQ(ParseSubpath(board, id, &r), 0);
  EXPECT_EQ(Trace(board), LookThenRead(kSubpathKeys));
  EXPECT_EQ(r.valid, 1);
  // A missing type is no error: the record is valid and its type stays unset. An empty type text,
  // by contrast, is refused in TypeKeywords.
  EXPECT_EQ(r.typePosition, pyrtessel::kTypeUnset);
  EXPECT_EQ(r.typeFound, 0);
  EXPECT_EQ(r.name.found | r.parent.found | r.devicesFound | r.addressFound | r.defaultFound |
                r.customFound | r.forceFound | r.cancelResetFound | r.pseudoFound,
            0);
  EXPECT_EQ(r.force | r.cancelReset | r.pseudo | r.defaultValue | r.custom, 0);
}

TEST(SubpathRecord, EveryKeySet) {
  Board board;
  // The values again differ by reader. SUBPATH.CANCELRESET is 1 as text and number but 0 as a
  // boolean, and comes out as 0; SUBPATH.PSEUDO answers 2 as a boolean and comes out as 1, so any
  // non-zero answer counts as true.
  const std::uint32_t id =
      board.subpath("sp", board.device("r", "linkmux_r"), {},
                    {{"SUBPATH.PARENT", "r"},
                     {"SUBPATH.DEVICES", Value::Each("1", 3, 1, 1)},
                     {"SUBPATH.TYPE", Value::Each("ir", 2, 1, 1)}, // a text, matched
                     {"SUBPATH.ADDRESS", Value::Each("1", 0x21, 1, 1)},
                     {"SUBPATH.DEFAULT", Value::Each("0", 0, 0, 1)}, // booleans: ReadBoolValue
                     {"SUBPATH.CUSTOM", Value::Each("0", 0, 0, 1)},
                     {"SUBPATH.FORCE", Value::Each("0", 0, 0, 1)},
                     {"SUBPATH.CANCELRESET", Value::Each("1", 1, 1, 0)},
                     {"SUBPATH.PSEUDO", Value::Each("0", 0, 0, 2)}});
  board.clearLog();
  SubpathRecord r;
  ASSERT_EQ(ParseSubpath(board, id, &r), 0);
  EXPECT_EQ(Trace(board), LookThenRead(kSubpathKeys));
  EXPECT_STREQ(r.name.text, "sp");
  EXPECT_EQ(r.name.length, 2u);
  EXPECT_STREQ(r.parent.text, "r");
  EXPECT_EQ(r.devices, 3u);
  // The two letters "ir" are enough, since a type is matched as the beginning of a keyword.
  EXPECT_EQ(r.typePosition, pyrtessel::kTypeIrOnly);
  EXPECT_EQ(r.address, 0x21u);
  EXPECT_EQ(r.defaultValue, 1);
  EXPECT_EQ(r.custom, 1);
  EXPECT_EQ(r.force, 1);
  EXPECT_EQ(r.cancelReset, 0);
  EXPECT_EQ(r.pseudo, 1);
  EXPECT_EQ(r.name.found & r.parent.found & r.devicesFound & r.typeFound & r.addressFound &
                r.defaultFound & r.customFound & r.forceFound & r.cancelResetFound & r.pseudoFound,
            1);
}

struct TypeCase {
  Value text;
  std::int32_t status;
  // For a refused text this is 0, the value the initialisation left in the record.
  std::uint32_t position;
};

TEST(SubpathRecord, TypeKeywords) {
  // A text matches when it begins a keyword, in either case, and the first keyword in order wins:
  // "d" gives dr_only, "de" can only be debug. A text longer than its keyword, such as "tests",
  // fails, and so does an empty one, although it would begin them all. The reported length decides
  // what is compared: 7 characters of "dr_onlyXX" match, 0 characters of "both" do not.
  const TypeCase cases[] = {
      {"DR", 0, pyrtessel::kTypeDrOnly},
      {"d", 0, pyrtessel::kTypeDrOnly}, // "dr_only" comes before "debug"
      {"de", 0, pyrtessel::kTypeDebug},
      {"legacy", 0, pyrtessel::kTypeLegacy},
      {"Both", 0, pyrtessel::kTypeBoth},
      {"i", 0, pyrtessel::kTypeIrOnly},
      {"virtual", 0, pyrtessel::kTypeVirtual},
      {"test", 0, pyrtessel::kTypeTest},
      {Value::Raw("dr_onlyXX", 7), 0, pyrtessel::kTypeDrOnly},
      {"dual", RCX_E_SUBPATH_TYPE, 0},
      {"", RCX_E_SUBPATH_TYPE, 0},
      {"tests", RCX_E_SUBPATH_TYPE, 0},
      {Value::NullText(), RCX_E_SUBPATH_TYPE, 0},
      {Value::Raw("both", 0), RCX_E_SUBPATH_TYPE, 0},
  };
  for (const TypeCase &c : cases) {
    Board board;
    const std::uint32_t id =
        board.subpath("s", board.device("r", "linkmux_r"), {}, {{"SUBPATH.TYPE", c.text}});
    SubpathRecord r;
    EXPECT_EQ(ParseSubpath(board, id, &r), c.status) << c.text.text;
    EXPECT_EQ(r.typePosition, c.position) << c.text.text;
    EXPECT_EQ(r.typeFound, 1) << c.text.text;
    // SUBPATH.TYPE is the fourth key, so a refused keyword ends the parse after four lookups and
    // the keys behind it are never read.
    if (c.status != 0) {
      EXPECT_EQ(board.calls(DbSlot::FindProperty), 4) << "stops at SUBPATH.TYPE";
    }
  }
}

TEST(SubpathRecord, TypeTextReadStatusIsIgnored) {
  // A type whose text cannot be read matches nothing, whatever the status...
  Board set;
  const std::uint32_t id =
      set.subpath("s", set.device("r", "linkmux_r"), {}, {{"SUBPATH.TYPE", "both"}});
  // The third text read is the one for the type. The expected result is the keyword error and not
  // -66: the status of this read is dropped, and the text it failed to deliver matches nothing.
  set.failCall(DbSlot::ReadStringValue, 3, -66);
  SubpathRecord r;
  EXPECT_EQ(ParseSubpath(set, id, &r), RCX_E_SUBPATH_TYPE);

  Board silent;
  const std::uint32_t quiet =
      silent.subpath("s", silent.device("r", "linkmux_r"), {}, {{"SUBPATH.TYPE", "both"}});
  // Here the read claims success without delivering a text, and the outcome is the same keyword
  // error.
  silent.silentCall(DbSlot::ReadStringValue, 3);
  EXPECT_EQ(ParseSubpath(silent, quiet, &r), RCX_E_SUBPATH_TYPE);

  // ...and with no type set the failed read is passed over.
  Board unset;
  const std::uint32_t plain = unset.subpath("s", unset.device("r", "linkmux_r"), {});
  // The same failure as on the first board, but the type is not set, so no keyword is looked for.
  // This leniency is limited to the type: a failed read of SUBPATH.PARENT ends the parse, as
  // DatabaseFailureStopsAtOnce shows.
  unset.failCall(DbSlot::ReadStringValue, 3, -66);
  EXPECT_EQ(ParseSubpath(unset, plain, &r), 0);
  EXPECT_EQ(r.typePosition, pyrtessel::kTypeUnset);
  EXPECT_EQ(unset.log().back().slot, DbSlot::ReadBoolValue); // SUBPATH.PSEUDO was read
}

struct CancelCase {
  const char *name;
  Props props;
  // The values expected after the parse, which for force and forceFound can differ from what the
  // properties say.
  std::uint8_t force, forceFound, cancelReset;
};

TEST(SubpathRecord, CancelResetForcesThePort) {
  // A true cancel-reset sets both force and its found flag, even over an explicit false. In the
  // second case SUBPATH.FORCE is read first and gives 0, then SUBPATH.CANCELRESET turns it into 1.
  // Without a cancel-reset both keep what their own key gave, as in the fourth case with 0 and 1.
  const CancelCase cases[] = {
      {"cancel, no force", {{"SUBPATH.CANCELRESET", true}}, 1, 1, 1},
      {"cancel, force false", {{"SUBPATH.CANCELRESET", true}, {"SUBPATH.FORCE", false}}, 1, 1, 1},
      {"no cancel, force", {{"SUBPATH.CANCELRESET", false}, {"SUBPATH.FORCE", true}}, 1, 1, 0},
      {"no cancel, force false", {{"SUBPATH.FORCE", false}}, 0, 1, 0},
      {"neither", {}, 0, 0, 0},
  };
  for (const CancelCase &c : cases) {
    Board board;
    const std::uint32_t id = board.subpath("s", board.device("r", "linkmux_r"), {}, c.props);
    SubpathRecord r;
    ASSERT_EQ(ParseSubpath(board, id, &r), 0) << c.name;
    EXPECT_EQ(r.force, c.force) << c.name;
    EXPECT_EQ(r.forceFound, c.forceFound) << c.name;
    EXPECT_EQ(r.cancelReset, c.cancelReset) << c.name;
  }
}

TEST(SubpathRecord, DatabaseFailureStopsAtOnce) {
  constexpr std::int32_t kFailure = -62;
  // The last number follows from the key order: the first number read is SUBPATH.DEVICES, key 3,
  // and the first boolean SUBPATH.DEFAULT, key 6. The third text read is left out because its
  // status does not stop the parse.
  const FailureCase cases[] = {
      {DbSlot::GetNullItemId, 1, 0},   {DbSlot::FindProperty, 1, 1},
      {DbSlot::FindProperty, 4, 4},    {DbSlot::FindProperty, 10, 10},
      {DbSlot::ReadStringValue, 2, 2}, {DbSlot::ReadNumberValue, 1, 3},
      {DbSlot::ReadNumberValue, 2, 5}, {DbSlot::ReadBoolValue, 1, 6},
      {DbSlot::ReadBoolValue, 4, 9},   {DbSlot::ReadBoolValue, 5, 10}, // SUBPATH.PSEUDO
  };
  for (const auto &c : cases) {
    Board board;
    // The type is a valid keyword, so the parse gets past the fourth key and reaches the later
    // failures.
    const std::uint32_t id =
        board.subpath("s", board.device("r", "linkmux_r"), {}, {{"SUBPATH.TYPE", "both"}});
    board.clearLog();
    board.failCall(c.slot, c.k, kFailure);
    SubpathRecord r;
    ExpectStoppedAtFailure(board, c, kFailure, ParseSubpath(board, id, &r));
  }
}

TEST(SubpathRecord, SilentReadersGiveZero) {
  Board board;
  // All three properties hold non-zero values, so each 0 below comes from the silent call and not
  // from the board.
  const std::uint32_t id = board.subpath(
      "s", board.device("r", "linkmux_r"), {},
      {{"SUBPATH.ADDRESS", 9}, {"SUBPATH.CANCELRESET", true}, {"SUBPATH.PSEUDO", true}});
  board.clearLog();
  board.silentCall(DbSlot::ReadNumberValue, 2); // SUBPATH.ADDRESS
  board.silentCall(DbSlot::ReadBoolValue, 4);   // SUBPATH.CANCELRESET
  board.silentCall(DbSlot::FindProperty, 10);   // SUBPATH.PSEUDO
  SubpathRecord r;
  ASSERT_EQ(ParseSubpath(board, id, &r), 0);
  EXPECT_EQ(r.addressFound, 1);
  EXPECT_EQ(r.address, 0u);
  EXPECT_EQ(r.cancelResetFound, 1);
  EXPECT_EQ(r.cancelReset, 0);
  EXPECT_EQ(r.force, 0); // no cancel-reset read, so nothing forced
  EXPECT_EQ(r.pseudoFound, 0);
  EXPECT_EQ(r.pseudo, 0); // an unwritten property handle reads as no property
  // The last key is still read although its lookup gave no property, just as with any key that is
  // not set.
  EXPECT_EQ(board.log().back().slot, DbSlot::ReadBoolValue);
}

} // namespace
