// Board files: a full board read into the configuration, the simulated
// hardware and the script; one message per kind of bad file, with its place;
// every TOML type in every place; steps given on the command line.
#include "board/board_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/stat.h> // mkfifo
#endif

namespace {

using board::BoardFile;
using board::BoardFileError;
using board::ScriptStep;
using board::StepOp;

// A board with every table: two routers, one behind the other, plain
// devices in the primary chain and behind both, paths and a script.
const char *const kGoodBoard = R"(
[board]
name = "demo"
description = "two routers, one nested"

[settings]
ROUTER.IDLE_DELAY = 10
"ROUTER.DOT7_SUPPORT" = true
"ORBEX.ECOM_PORT" = 1
TRAM.POD_DRVR = "pod7"
ROUTER.CONTROL_SCAN = 3
TRAM.POD_SUPPLY = false

[settings.ORBEX]
OKSTALL = false
TDOEDGE = "rising"

[[family]]
name = "linkmux_r"
FAMILY.ADAPTIVE = 1

[[family]]
name = "linkmux_t"

[[device]]
name = "r0"
family = "linkmux_r"
idcode = 0x1234567F
DEVICE.IRBITS = 6
entry = { clock_field = 1, entry_word = 0x81000000, default_word = 2, custom_word = 3 }

[[device]]
name = "d0"
ir_length = 8

[[device]]
name = "r1"
family = "LinkMux_T"
DEVICE.NAME = "inner"
[device.entry]
entry_word = 7

[[device]]
name = "d1"
DEVICE.IRBITS = 5
DEVICE.ADAPTIVE = true

[[device]]
name = "d2"
DEVICE.IRBITS = 40

[[subpath]]
name = "a0"
router = "r0"
devices = ["d0", "r1"]
SUBPATH.TYPE = "port"
SUBPATH.ADDRESS = 2
SUBPATH.DEFAULT = true
port = { ready_latency = 3, ready_after_ms = 250 }

[[subpath]]
name = "a1"
router = "r1"
devices = ["d1"]
SUBPATH.NAME = "A-one"
[subpath.port]
present = false
never_ready = true

[[subpath]]
name = "a2"
router = "r0"

[[path]]
name = "linked"
value = 5
subpaths = ["a0", "a1"]

[[path]]
name = "none"
value = 0

[simulator]
pod_connect = 0
pod_disconnect = -5

[[step]]
op = "create"
handle = "h2"
instance = 2

[[step]]
op = "open"
router = "r0"
mode = 1

[[step]]
op = "connect"
router = "r0"
subpaths = ["a0", "a2"]
path = "linked"

[[step]]
op = "disconnect"
router = "r1"
path = 7

[[step]]
op = "close"
router = "r0"

[[step]]
op = "delete"
handle = "h2"
)";

// Parses the text again on each call, so a test owns its BoardFile and shares no state with the
// others. The second argument stands in for a file path: it becomes file.path and the prefix of
// error messages, and nothing is read from disk.
BoardFile GoodBoard() { return board::ParseBoardFile(kGoodBoard, "boards/demo.toml"); }

const board::Property &Prop(const board::Board &board, std::uint32_t item, const std::string &key) {
  const std::uint32_t number = board.propertyNumber(item, key);
  static const board::Property none{"<unset>", board::Value("<unset>"), nullptr};
  const board::Property *p = number == 0 ? nullptr : board.property(item, number);
  return p == nullptr ? none : *p;
}

// Turns a name into an item id, with 0 for a name that is not found. Tests that go on to use the
// id first assert that it is not 0, since a lookup with 0 would fail further away from the cause.
std::uint32_t IdOf(const board::Board &board, std::uint32_t kind, const std::string &name) {
  const board::Item *item = board.findByName(kind, name);
  return item == nullptr ? 0 : item->id;
}

// --- a good board ---------------------------------------------------------------

TEST(BoardFileLoad, ReadsBoardNameAndDescription) {
  const BoardFile file = GoodBoard();
  EXPECT_EQ(file.path, "boards/demo.toml");
  EXPECT_EQ(file.name, "demo");
  EXPECT_EQ(file.description, "two routers, one nested");
  // The board name is carried twice, once in the file's own data and once in the simulated
  // hardware, and both have to agree.
  EXPECT_EQ(file.hardware.name, "demo");
}

// The settings reach the board from three spellings: dotted keys, quoted keys that contain the
// dot, and the [settings.ORBEX] table. "ORBEX.ECOM_PORT" is quoted in kGoodBoard for a reason: as
// a dotted key it would already define the ORBEX table, and TOML does not let a header define that
// table again.
TEST(BoardFileLoad, SettingsKeysKeepFileOrderAndValueKinds) {
  const BoardFile file = GoodBoard();
  const board::Board &board = *file.board;
  ASSERT_TRUE(board.hasSettings());
  const std::uint32_t s = board.settingsId();
  // The groups are interleaved on purpose of the check: ROUTER.CONTROL_SCAN stands fifth, after an
  // ORBEX and a TRAM key, so a loader that gathered keys by group or sorted them by name would
  // give it another number and fail here.
  const std::vector<std::string> order{
      "ROUTER.IDLE_DELAY",   "ROUTER.DOT7_SUPPORT", "ORBEX.ECOM_PORT", "TRAM.POD_DRVR",
      "ROUTER.CONTROL_SCAN", "TRAM.POD_SUPPLY",     "ORBEX.OKSTALL",   "ORBEX.TDOEDGE"};
  // Property numbers start at 1, hence i + 1: ROUTER.IDLE_DELAY at index 0 is property 1, and
  // ORBEX.TDOEDGE at index 7 is property 8.
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(board.propertyNumber(s, order[i]), i + 1) << order[i];
  // With eight keys, 9 is the first number past the end. A null result there shows that the board
  // holds no further settings property, and is how a caller walking the numbers from 1 knows where
  // to stop.
  EXPECT_EQ(board.property(s, static_cast<std::uint32_t>(order.size() + 1)), nullptr);

  // One Value offers several readings, such as number, boolean, flag and text, and the key decides
  // which are filled. The expectations below pick the reading that belongs to the key, so a new
  // key needs its kind checked and not just its value.
  EXPECT_EQ(Prop(board, s, "ROUTER.IDLE_DELAY").value.number, 10u);
  EXPECT_EQ(Prop(board, s, "ROUTER.DOT7_SUPPORT").value.boolean, 1);
  EXPECT_EQ(Prop(board, s, "ROUTER.CONTROL_SCAN").value.flag, 3); // a flag from a number
  EXPECT_EQ(Prop(board, s, "ROUTER.CONTROL_SCAN").value.number, 3u);
  // An integer probe text reads as its decimal text and as its number.
  EXPECT_EQ(Prop(board, s, "ORBEX.ECOM_PORT").value.text, "1");
  EXPECT_EQ(Prop(board, s, "ORBEX.ECOM_PORT").value.number, 1u);
  EXPECT_EQ(Prop(board, s, "TRAM.POD_DRVR").value.text, "pod7");
  // This key takes a string, an integer or a boolean. The boolean false from the file has to be
  // readable both as the word "false" and as 0, in the way the integer 1 above reads as "1" and as
  // 1.
  EXPECT_EQ(Prop(board, s, "TRAM.POD_SUPPLY").value.text, "false");
  EXPECT_EQ(Prop(board, s, "TRAM.POD_SUPPLY").value.boolean, 0);
  EXPECT_EQ(Prop(board, s, "ORBEX.OKSTALL").value.flag, 0);
  EXPECT_EQ(Prop(board, s, "ORBEX.TDOEDGE").value.text, "rising");
}

// The count of two comes first, so that a family item made by mistake from a device's family key
// would be noticed: the devices name linkmux_r and LinkMux_T as well, and neither may add an item.
TEST(BoardFileLoad, FamiliesAreItemsWithTheirKeys) {
  const BoardFile file = GoodBoard();
  const board::Board &board = *file.board;
  ASSERT_EQ(board.ofKind(RCX_ITEM_FAMILY).size(), 2u);
  const std::uint32_t r = IdOf(board, RCX_ITEM_FAMILY, "linkmux_r");
  ASSERT_NE(r, 0u);
  // FAMILY.ADAPTIVE is written as the integer 1 in kGoodBoard and is read back as a flag. Flags
  // take a boolean or an integer, and an integer keeps its value instead of being reduced to true.
  EXPECT_EQ(Prop(board, r, "FAMILY.ADAPTIVE").value.flag, 1);
  EXPECT_NE(IdOf(board, RCX_ITEM_FAMILY, "linkmux_t"), 0u);
}

// Covers the three ways to reach a device (item id, position, name in the file) and shows that
// they agree, then the fields that are filled from the name and family keys when the matching
// DEVICE keys are not given.
TEST(BoardFileLoad, DevicesInFileOrderWithEntriesAndNames) {
  const BoardFile file = GoodBoard();
  const board::Board &board = *file.board;
  const std::vector<std::string> names{"r0", "d0", "r1", "d1", "d2"};
  ASSERT_EQ(board.devices().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::uint32_t id = IdOf(board, RCX_ITEM_DEVICE, names[i]);
    ASSERT_NE(id, 0u) << names[i];
    // The index counts devices in file order and ignores nesting: r1 sits behind r0 in subpath a0
    // and still has index 2. Steps and simulated hardware refer to devices by this position, so it
    // must not depend on the subpaths.
    EXPECT_EQ(board.deviceIndex(id), i) << names[i];
    EXPECT_EQ(file.deviceId(names[i]), id);
  }
  // The file's own lookup reports an unknown name as an empty optional, while IdOf in this test
  // reports it as 0. The two must not be mixed up when a result is passed on.
  EXPECT_EQ(file.deviceId("r9"), std::nullopt);

  const std::uint32_t r0 = IdOf(board, RCX_ITEM_DEVICE, "r0");
  // The cast is there because the local reference to the board is const. The test does no more
  // than read through the returned entry, so the board stays as it was loaded.
  const DeviceEntry &e0 = const_cast<board::Board &>(board).entry(r0);
  EXPECT_STREQ(e0.family, "linkmux_r");
  EXPECT_EQ(e0.clockField, 1u);
  // The top bit of this word is set, which makes it larger than a signed 32-bit integer can hold.
  // It passes through TOML's signed 64-bit integer and has to arrive unchanged in the unsigned
  // 32-bit field.
  EXPECT_EQ(e0.entryWord, 0x81000000u);
  EXPECT_EQ(e0.defaultWord, 2u);
  EXPECT_EQ(e0.customWord, 3u);
  // kGoodBoard gives r0 no DEVICE.NAME and no DEVICE.FAMILY. Both are filled from the plain keys
  // name and family, so code that reads the configuration finds them whichever spelling the file
  // used.
  EXPECT_EQ(Prop(board, r0, "DEVICE.NAME").value.text, "r0");
  EXPECT_EQ(Prop(board, r0, "DEVICE.FAMILY").value.text, "linkmux_r");
  EXPECT_EQ(Prop(board, r0, "DEVICE.IRBITS").value.number, 6u);

  // DEVICE.NAME given keeps its value; the entry from a [device.entry] table.
  const std::uint32_t r1 = IdOf(board, RCX_ITEM_DEVICE, "r1");
  const DeviceEntry &e1 = const_cast<board::Board &>(board).entry(r1);
  // The keyword keeps the spelling of the file. Ignoring case is left to the comparison, as the
  // instruction length found for this device in the tap test shows, so the stored text must not be
  // folded to lower case.
  EXPECT_STREQ(e1.family, "LinkMux_T");
  EXPECT_EQ(e1.entryWord, 7u);
  // The [device.entry] table gives entry_word alone. A field that is left out reads as 0, the same
  // as in an entry written inline.
  EXPECT_EQ(e1.clockField, 0u);
  EXPECT_EQ(Prop(board, r1, "DEVICE.NAME").value.text, "inner");
  EXPECT_EQ(Prop(board, r1, "DEVICE.FAMILY").value.text, "LinkMux_T");

  // A device without a family has an empty keyword.
  const std::uint32_t d0 = IdOf(board, RCX_ITEM_DEVICE, "d0");
  EXPECT_STREQ(const_cast<board::Board &>(board).entry(d0).family, "");
  EXPECT_EQ(Prop(board, d0, "DEVICE.FAMILY").value.text, "");
  EXPECT_EQ(Prop(board, IdOf(board, RCX_ITEM_DEVICE, "d1"), "DEVICE.ADAPTIVE").value.boolean, 1);
}

// The subpaths link the tree both ways: a router lists its subpaths as children, and a subpath
// names its router and its member devices. A change to the loader has to keep both directions in
// step.
TEST(BoardFileLoad, SubpathsWithRoutersMembersAndKeys) {
  const BoardFile file = GoodBoard();
  const board::Board &board = *file.board;
  const std::uint32_t r0 = IdOf(board, RCX_ITEM_DEVICE, "r0");
  const std::uint32_t r1 = IdOf(board, RCX_ITEM_DEVICE, "r1");
  const std::uint32_t a0 = IdOf(board, RCX_ITEM_SUBPATH, "a0");
  // The lookup goes by the key name, not by SUBPATH.NAME: a1 is found here although its
  // SUBPATH.NAME is "A-one", which is checked at the end of this test.
  const std::uint32_t a1 = IdOf(board, RCX_ITEM_SUBPATH, "a1");
  const std::uint32_t a2 = IdOf(board, RCX_ITEM_SUBPATH, "a2");
  ASSERT_NE(a0, 0u);
  ASSERT_NE(a1, 0u);
  ASSERT_NE(a2, 0u);
  EXPECT_EQ(file.subpathId("a1"), a1);
  EXPECT_EQ(file.subpathId("a9"), std::nullopt);

  // Children keep file order and hold just the router's own subpaths. In the file a1 stands
  // between a0 and a2, but it belongs to r1 and so is absent from this list.
  EXPECT_EQ(board.children(r0), (std::vector<std::uint32_t>{a0, a2}));
  EXPECT_EQ(board.children(r1), (std::vector<std::uint32_t>{a1}));
  // Members may be plain devices and routers together. That r1 is a member of a0 and the router of
  // a1 is what makes the board nested: r0, a0, r1, a1, d1.
  EXPECT_EQ(board.find(a0)->router, r0);
  EXPECT_EQ(board.find(a0)->members,
            (std::vector<std::uint32_t>{IdOf(board, RCX_ITEM_DEVICE, "d0"), r1}));
  EXPECT_TRUE(board.find(a2)->members.empty());
  EXPECT_EQ(Prop(board, a0, "SUBPATH.NAME").value.text, "a0");
  EXPECT_EQ(Prop(board, a0, "SUBPATH.TYPE").value.text, "port");
  EXPECT_EQ(Prop(board, a0, "SUBPATH.ADDRESS").value.number, 2u);
  EXPECT_EQ(Prop(board, a0, "SUBPATH.DEFAULT").value.flag, 1);
  EXPECT_EQ(Prop(board, a1, "SUBPATH.NAME").value.text, "A-one");
}

// The length of the simulated instruction register can come from several places, and the table in
// this test gives one row to each case. The taps are expected in device order, so tap position and
// device index are the same number.
TEST(BoardFileLoad, TapsTakeRouterLengthsGivenLengthsOrIrBits) {
  const BoardFile file = GoodBoard();
  const std::vector<sim::TapSpec> &taps = file.hardware.taps;
  ASSERT_EQ(taps.size(), 5u);
  struct Expected {
    const char *name;
    const char *family;
    std::uint32_t irLength;
  };
  // The value 40 for d2 shows how the two spellings differ. DEVICE.IRBITS outside 1..32 is still
  // accepted as configuration, and the simulated tap falls back to 4. The hardware key ir_length
  // with 33 is refused with an error, as a row of kBadFiles checks.
  const Expected expected[] = {
      {"r0", "linkmux_r", 6}, // the router family's length
      {"d0", "", 8},          // ir_length
      {"r1", "LinkMux_T", 4}, // family keyword compared ignoring case
      {"d1", "", 5},          // DEVICE.IRBITS
      {"d2", "", 4},          // DEVICE.IRBITS out of 1..32: the plain default
  };
  for (std::size_t i = 0; i < taps.size(); ++i) {
    EXPECT_EQ(taps[i].name, expected[i].name);
    EXPECT_EQ(taps[i].family, expected[i].family);
    EXPECT_EQ(taps[i].deviceIndex, i);
    EXPECT_EQ(taps[i].irLength, expected[i].irLength) << taps[i].name;
  }
  EXPECT_EQ(taps[0].idcode, 0x1234567Fu);
  // A device without an idcode key holds an empty optional, which keeps "no IDCODE given" apart
  // from an IDCODE of some value.
  EXPECT_EQ(taps[1].idcode, std::nullopt);
}

TEST(BoardFileLoad, PrimaryChainHoldsTheDevicesOfNoSubpath) {
  const BoardFile file = GoodBoard();
  // Positions 0 and 4 are r0 and d2. Of the five devices, d0 and r1 are members of a0 and d1 is a
  // member of a1, which leaves these two for the chain that is reached without passing a router.
  EXPECT_EQ(file.hardware.primaryChain, (std::vector<std::size_t>{0, 4}));
}

// The hardware description refers to routers and members by position in the tap list, while itemId
// keeps the link to the configuration item. Reading one kind of number as the other would point at
// a wrong device without failing.
TEST(BoardFileLoad, SubpathHardwareAndPorts) {
  const BoardFile file = GoodBoard();
  const std::vector<sim::SubpathSpec> &subpaths = file.hardware.subpaths;
  ASSERT_EQ(subpaths.size(), 3u);
  EXPECT_EQ(subpaths[0].name, "a0");
  EXPECT_EQ(subpaths[0].itemId, *file.subpathId("a0"));
  EXPECT_EQ(subpaths[0].router, 0u);
  EXPECT_EQ(subpaths[0].type, "port");
  EXPECT_EQ(subpaths[0].address, 2u);
  // The devices of a0 are d0 and r1, which stand second and third in the file and so have
  // positions 1 and 2. The order is the order of the devices key.
  EXPECT_EQ(subpaths[0].members, (std::vector<std::size_t>{1, 2}));
  EXPECT_TRUE(subpaths[0].portPresent);
  EXPECT_EQ(subpaths[0].readyLatency, 3u);
  EXPECT_EQ(subpaths[0].readyAfter, std::chrono::milliseconds(250)); // both must pass
  EXPECT_FALSE(subpaths[0].neverReady);

  // The router of a1 is r1, the third device, hence 2. Its member d1 is the fourth, hence 3.
  EXPECT_EQ(subpaths[1].router, 2u);
  EXPECT_EQ(subpaths[1].members, (std::vector<std::size_t>{3}));
  EXPECT_EQ(subpaths[1].type, ""); // SUBPATH.TYPE not set
  EXPECT_EQ(subpaths[1].address, 0u);
  EXPECT_FALSE(subpaths[1].portPresent);
  EXPECT_TRUE(subpaths[1].neverReady);

  // Subpath a2 gives neither devices nor a port table, so it shows the defaults: no members, a
  // port that is present, and no wait before the port is ready, neither in scans nor in time.
  EXPECT_TRUE(subpaths[2].members.empty());
  EXPECT_TRUE(subpaths[2].portPresent);
  EXPECT_EQ(subpaths[2].readyLatency, 0u);
  EXPECT_EQ(subpaths[2].readyAfter, std::chrono::milliseconds(0));
}

// What the simulator's step checks read: the router settings (keywords
// matched as the component matches them), the subpaths' marks, the port
// and router hardware keys.
TEST(BoardFileLoad, SettingsAndHardwareForTheStepChecks) {
  // One board sets the values away from their defaults where that can be done, for instance
  // SUBPATH_DEFAULT to false and the port status to 1. A loader that dropped a key would then show
  // the default and fail, which a board that repeats the defaults would not reveal.
  const BoardFile file = board::ParseBoardFile(
      "[settings]\n\"ROUTER.RGST_SUPPORT\" = true\n\"ROUTER.RGST_SYS_OPN\" = 0x12\n"
      "\"ROUTER.RGST_PIN_CLS\" = 7\n\"ROUTER.IDLE_DELAY\" = 3\n\"ROUTER.SKIP_POLLING\" = 1\n"
      "\"ROUTER.SUBPATH_DEFAULT\" = false\n\"ORBEX.TCLK_PROGRAM\" = \"INV\"\n"
      "\"DOT7.DTS_PROGRAM\" = \"dts\"\n\"ORBEX.TDOEDGE\" = \"default\"\n"
      "[[family]]\nname = \"arm\"\n\"FAMILY.ADAPTIVE\" = true\n"
      "[[device]]\nname = \"r0\"\nfamily = \"linkmux_r\"\nconnect_code = 0xA5\n"
      "control_power_up = 0xC0\nentry = { clock_field = 1, default_word = 2 }\n"
      "[[device]]\nname = \"c0\"\nfamily = \"arm\"\n"
      "[[device]]\nname = \"c1\"\n\"DEVICE.ADAPTIVE\" = 2\n"
      "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\ndevices = [\"c0\"]\n"
      "\"SUBPATH.CANCELRESET\" = true\n"
      "port = { status = 1, ready_latency = 2, ready2_latency = 5, power_up = 0x9800 }\n"
      "[[subpath]]\nname = \"a1\"\nrouter = \"r0\"\ndevices = [\"c1\"]\n"
      "\"SUBPATH.FORCE\" = true\n",
      "x.toml");
  const sim::RouterSettings &settings = file.hardware.settings;
  EXPECT_TRUE(settings.rgstSupport);
  EXPECT_EQ(settings.systemOpen, 0x12u);
  EXPECT_EQ(settings.pinClose, 7u);
  EXPECT_EQ(settings.idleDelay, 3u);
  // SKIP_POLLING is given as the integer 1 and RGST_SUPPORT as the boolean true. Both spellings of
  // a flag have to end as a true setting.
  EXPECT_TRUE(settings.skipPolling);
  EXPECT_FALSE(settings.subpathDefault);
  EXPECT_TRUE(settings.tclkAdaptive); // "INV": a leading part of "inverter"
  EXPECT_FALSE(settings.dtsAdaptive); // "dts": "dts_specific", the first it begins
  EXPECT_TRUE(settings.fallingEdge);  // "default" is the falling edge
  EXPECT_FALSE(settings.privateInstruction);

  const sim::TapSpec &router = file.hardware.taps[0];
  // The connect code is optional, and the comparison against an optional holding 0xA5 fails both
  // for an absent code and for a wrong one, with no need to look inside an empty optional.
  EXPECT_EQ(router.connectCode, std::optional<std::uint32_t>(0xA5));
  EXPECT_EQ(router.controlPowerUp, 0xC0u);
  EXPECT_EQ(router.clockField, 1u);
  EXPECT_EQ(router.defaultWord, 2u);

  const std::vector<sim::SubpathSpec> &subpaths = file.hardware.subpaths;
  // The board sets SUBPATH.CANCELRESET on a0 and SUBPATH.FORCE on a1. The implication runs one
  // way: cancel-reset also sets force, while force leaves cancelReset false, as the checks of
  // subpaths[1] show.
  EXPECT_TRUE(subpaths[0].cancelReset);
  EXPECT_TRUE(subpaths[0].force);    // cancel-reset forces too
  EXPECT_TRUE(subpaths[0].adaptive); // its device's family is adaptive
  EXPECT_EQ(subpaths[0].statusBits, 1u);
  EXPECT_EQ(subpaths[0].secondReadyLatency, std::optional<std::uint32_t>(5));
  EXPECT_EQ(subpaths[0].powerUp, 0x9800u);
  EXPECT_FALSE(subpaths[1].cancelReset);
  EXPECT_TRUE(subpaths[1].force);
  EXPECT_FALSE(subpaths[1].adaptive); // a flag counts only when it is 1
  // The port of a1 has no status key, so 3 is the default, with both status bits set. The 1 given
  // for a0 is a value the loader has to have read from the file.
  EXPECT_EQ(subpaths[1].statusBits, 3u);
  EXPECT_FALSE(subpaths[1].secondReadyLatency.has_value());
}

// An empty text has no [settings] table at all, and the step checks still need values to compare
// with. Two of the defaults are not zero: an idle delay of 10 and the subpath default on. Clearing
// the structure would therefore not be enough.
TEST(BoardFileLoad, WithoutSettingsTheStepChecksReadTheDefaults) {
  const sim::RouterSettings settings = board::ParseBoardFile("", "x.toml").hardware.settings;
  EXPECT_EQ(settings.idleDelay, 10u);
  EXPECT_TRUE(settings.subpathDefault);
  // One expectation covers three flags: it holds when all of them are false, and a failure means
  // that at least one is set.
  EXPECT_FALSE(settings.rgstSupport || settings.fallingEdge || settings.tclkAdaptive);
}

// Covers the path table and the two pod answers. A path lists its subpaths by position in the
// hardware's subpath list, so {0, 1} stands for a0 and a1.
TEST(BoardFileLoad, PathsAndPodAnswers) {
  const BoardFile file = GoodBoard();
  const std::vector<sim::PathSpec> &paths = file.hardware.paths;
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].name, "linked");
  EXPECT_EQ(paths[0].value, 5u);
  EXPECT_EQ(paths[0].subpaths, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(paths[1].value, 0u);
  EXPECT_TRUE(paths[1].subpaths.empty());
  // A path with value 0 and no subpaths is a declared path like the others. It has index 1, and a
  // caller must tell it from an unknown name, which gives an empty optional.
  EXPECT_EQ(file.pathIndex("none"), 1u);
  EXPECT_EQ(file.pathIndex("elsewhere"), std::nullopt);
  EXPECT_EQ(file.hardware.podConnectAnswer, 0);
  // The pod answers may be negative, since they are status codes. They are kept as given, and
  // without a [simulator] table both are -120, as the test of the empty file checks.
  EXPECT_EQ(file.hardware.podDisconnectAnswer, -5);
}

// Names in the script are resolved while the file loads. A step carries the name for display next
// to the id, index or value found for it, so running a step needs no second lookup that could
// fail.
TEST(BoardFileLoad, ScriptStepsWithResolvedNames) {
  const BoardFile file = GoodBoard();
  const std::vector<ScriptStep> &script = file.script;
  ASSERT_EQ(script.size(), 6u);

  EXPECT_EQ(script[0].op, StepOp::Create);
  EXPECT_EQ(script[0].handle, "h2");
  EXPECT_EQ(script[0].instance, 2u);

  EXPECT_EQ(script[1].op, StepOp::Open);
  // This step gives no handle, so it works on the handle named "main". The create step above names
  // h2 and leaves the main handle alone.
  EXPECT_EQ(script[1].handle, "main");
  EXPECT_EQ(script[1].router, "r0");
  EXPECT_EQ(script[1].routerIndex, 0u);
  EXPECT_EQ(script[1].mode, 1u);

  EXPECT_EQ(script[2].op, StepOp::Connect);
  EXPECT_EQ(script[2].subpaths, (std::vector<std::string>{"a0", "a2"}));
  // The ids stand in the order of the names, so position i of both lists means the same subpath.
  // The drivers take the ids in the order given, which makes this order visible in the scans.
  EXPECT_EQ(script[2].subpathIds,
            (std::vector<std::uint32_t>{*file.subpathId("a0"), *file.subpathId("a2")}));
  EXPECT_EQ(script[2].pathName, "linked");
  EXPECT_EQ(script[2].pathValue, 5u);
  EXPECT_EQ(script[2].mode, 0u);

  EXPECT_EQ(script[3].op, StepOp::Disconnect);
  EXPECT_EQ(script[3].routerIndex, 2u);
  // The step says path = 7, a number that no [[path]] in kGoodBoard declares: the declared values
  // are 5 and 0. A plain number is taken as it is, and the path name stays empty to show that no
  // name was used.
  EXPECT_EQ(script[3].pathValue, 7u);
  EXPECT_EQ(script[3].pathName, "");

  EXPECT_EQ(script[4].op, StepOp::Close);
  EXPECT_EQ(script[5].op, StepOp::Delete);
  EXPECT_EQ(script[5].handle, "h2");

  // Each step knows its [[step]] line.
  EXPECT_LT(script[0].line, script[1].line);
  // A line of 0 is what a step parsed from the command line has. A step from a file must therefore
  // have a line above 0, or a message could not tell the two origins apart.
  EXPECT_NE(script[0].line, 0u);
}

// Without a [board] table the name comes from the path: the folder and the extension are dropped,
// so "boards/empty.toml" gives "empty". An empty file is a valid board with no items and no steps,
// not an error.
TEST(BoardFileLoad, EmptyFileIsAnEmptyBoardNamedAfterTheFile) {
  const BoardFile file = board::ParseBoardFile("", "boards/empty.toml");
  EXPECT_EQ(file.name, "empty");
  EXPECT_FALSE(file.board->hasSettings());
  EXPECT_EQ(file.board->itemCount(), 0u);
  EXPECT_TRUE(file.hardware.taps.empty());
  EXPECT_TRUE(file.hardware.primaryChain.empty());
  EXPECT_EQ(file.hardware.podConnectAnswer, -120);
  EXPECT_EQ(file.hardware.podDisconnectAnswer, -120);
  EXPECT_TRUE(file.script.empty());
}

// The table header alone creates the settings item, although it holds no key. This differs from
// the empty file above, where hasSettings() is false, so a loader must not wait for the first key
// before it makes the item.
TEST(BoardFileLoad, EmptySettingsTableIsASettingsItem) {
  const BoardFile file = board::ParseBoardFile("[settings]\n", "plain");
  EXPECT_EQ(file.name, "plain");
  EXPECT_TRUE(file.board->hasSettings());
}

TEST(BoardFileLoad, StepOpNames) {
  // StepOpName returns a C string, so the comparison has to be by content: EXPECT_EQ on two char
  // pointers would compare addresses. The words are the ones that the op key and a command-line
  // step accept.
  EXPECT_STREQ(board::StepOpName(StepOp::Create), "create");
  EXPECT_STREQ(board::StepOpName(StepOp::Delete), "delete");
  EXPECT_STREQ(board::StepOpName(StepOp::Open), "open");
  EXPECT_STREQ(board::StepOpName(StepOp::Close), "close");
  EXPECT_STREQ(board::StepOpName(StepOp::Connect), "connect");
  EXPECT_STREQ(board::StepOpName(StepOp::Disconnect), "disconnect");
}

// --- files on disk ------------------------------------------------------------------

class BoardFileOnDisk : public ::testing::Test {
protected:
  // Makes a folder for the running test. The test's own name is part of the folder name, so tests
  // of this fixture that run at the same time in separate processes do not remove each other's
  // files.
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() /
        ("board_file_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  // Removes the folder with what is in it, including the pipe and the large sparse file that one
  // of the tests makes. It runs after a failed assertion too.
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Writes one file into the test's folder and returns its full path. The tests pass that same
  // string to the loader and build the expected messages from it, because messages repeat the path
  // as it was given.
  std::string write(const std::string &name, const std::string &text) {
    const std::string path = (folder_ / name).string();
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file. The loader can then read the whole text as soon as write() returns.
    std::ofstream(path) << text;
    return path;
  }
  std::filesystem::path folder_;
};

TEST_F(BoardFileOnDisk, LoadsAFile) {
  const std::string path = write("bench.toml", "[[device]]\nname = \"d0\"\n");
  const BoardFile file = board::LoadBoardFile(path);
  EXPECT_EQ(file.path, path);
  // The file has no [board] table, so its name is the stem of "bench.toml". The folder part of the
  // path, which differs between tests, does not enter it.
  EXPECT_EQ(file.name, "bench");
  EXPECT_EQ(file.hardware.taps.size(), 1u);
}

TEST_F(BoardFileOnDisk, ProblemsNameTheFileGiven) {
  const std::string path = write("bad.toml", "\n[[device]]\nname = 5\n");
  try {
    board::LoadBoardFile(path);
    FAIL() << "loaded";
  } catch (const BoardFileError &error) {
    EXPECT_EQ(error.problem().file, path);
    // The device is called "device #1" because its name could not be read: what has no usable name
    // is shown by its position, counted from 1.
    EXPECT_EQ(std::string(error.what()),
              path + ":3:8: device #1.name: expected a string, found an integer");
  }
}

TEST_F(BoardFileOnDisk, MissingFileIsAClearError) {
  const std::string path = (folder_ / "absent.toml").string();
  try {
    board::LoadBoardFile(path);
    FAIL() << "loaded";
  } catch (const BoardFileError &error) {
    // A line of 0 means that the problem has no place in the text. The message then goes from the
    // path straight to the description, without ":0:0".
    EXPECT_EQ(error.problem().line, 0u);
    EXPECT_EQ(std::string(error.what()),
              path + ": cannot open the board file: No such file or directory");
  }
}

TEST_F(BoardFileOnDisk, FolderIsAClearError) {
  try {
    board::LoadBoardFile(folder_.string());
    FAIL() << "loaded";
  } catch (const BoardFileError &error) {
    EXPECT_EQ(std::string(error.what()),
              folder_.string() + ": cannot read the board file: it is a directory");
  }
}

// What no board file can be: read, it would never end or fill the memory.
TEST_F(BoardFileOnDisk, WhatIsNoRegularFileOrTooLargeIsAClearError) {
  // 64 shifted left by 20 is 67108864 bytes. The file below is made one byte longer, the smallest
  // size that is refused, and so the message names 67108865 bytes.
  constexpr std::uintmax_t kMostBytes = std::uintmax_t{64} << 20;
  const std::string large = write("large.toml", "");
  std::filesystem::resize_file(large, kMostBytes + 1); // sparse: nothing is written
  struct Case {
    std::string path;
    std::string message;
  };
  // The large file is tested on all platforms. The device and the pipe are added below where Unix
  // file types exist, which is why the list is a vector and not a fixed array.
  std::vector<Case> cases = {
      {large, "cannot read the board file: it is 67108865 bytes, more than a board file may hold "
              "(64 MiB)"},
  };
#if defined(__unix__)
  // An ordinary open for reading blocks on a pipe that nobody writes to. The loader therefore has
  // to look at the kind of file before it opens it, and if that order were turned round this test
  // would hang instead of failing.
  const std::string fifo = (folder_ / "board.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"/dev/zero", "cannot read the board file: it is a character device, not a "
                                "regular file"});
  cases.push_back({fifo, "cannot read the board file: it is a pipe, not a regular file"});
#endif
  for (const Case &c : cases) {
    try {
      board::LoadBoardFile(c.path);
      // Records the failure and goes on, where FAIL() would leave the test at once. The remaining
      // kinds of file are then still tried, and the message names the one that was loaded.
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const BoardFileError &error) {
      EXPECT_EQ(std::string(error.what()), c.path + ": " + c.message);
      EXPECT_EQ(error.problem().line, 0u);
    }
  }
}

// --- one message per kind of problem --------------------------------------------------

struct BadFile {
  // Also becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char *name; // the kind of problem
  const char *toml;
  // Holds line and column as text, so a change to the toml text of a row usually means counting
  // them again. Both count from 1.
  const char *message; // the whole text, "x.toml:LINE:COLUMN: WHERE: MESSAGE"
};

// Devices and subpaths the reference cases need.
#define TWO_DEVICES "[[device]]\nname = \"r0\"\nfamily = \"linkmux_q\"\n[[device]]\nname = \"d0\"\n"
// What every refused name is told.
#define NAME_RULE                                                                                  \
  "; a name may hold any printable character except blanks, '=', ',' and quotes, so that "         \
  "--step can name it"

const BadFile kBadFiles[] = {
    // TOML syntax: toml++'s description and place.
    {"Syntax", "[board]\nname = \n",
     "x.toml:2:8: syntax error: Error while parsing key-value pair: expected value, saw '\\n'"},
    {"SyntaxRedefinedKey", "[board]\nname = \"a\"\nname = \"b\"\n",
     "x.toml:3:8: syntax error: Error while parsing key-value pair: cannot redefine existing "
     "string 'name'"},

    // Unknown keys and tables, with the nearest known key.
    {"UnknownKeySuggested", "[[device]]\nname = \"r0\"\nDEVICE.IRBIT = 4\n",
     "x.toml:3:1: device 'r0': unknown key 'DEVICE.IRBIT'; did you mean 'DEVICE.IRBITS'?"},
    {"UnknownKeyQuoted", "[[device]]\nname = \"r0\"\n\"DEVICE.IRBIT\" = 4\n",
     "x.toml:3:1: device 'r0': unknown key 'DEVICE.IRBIT'; did you mean 'DEVICE.IRBITS'?"},
    {"UnknownKeyCaseOnly", "[settings]\nrouter.idle_delay = 1\n",
     "x.toml:2:1: settings: unknown key 'router.idle_delay'; did you mean 'ROUTER.IDLE_DELAY'?"},
    {"UnknownKeyInGroupTable", "[settings.ROUTER]\nIDLE_DELAYS = 1\n",
     "x.toml:2:1: settings: unknown key 'ROUTER.IDLE_DELAYS'; did you mean 'ROUTER.IDLE_DELAY'?"},
    {"UnknownKeyNoSuggestion", "[board]\ncolour = \"red\"\n",
     "x.toml:2:1: board: unknown key 'colour'"},
    {"UnknownEntryKey", "[[device]]\nname = \"r0\"\nentry = { clock = 1 }\n",
     "x.toml:3:11: device 'r0'.entry: unknown key 'clock'; did you mean 'clock_field'?"},
    {"UnknownStepKey", "[[step]]\nop = \"open\"\nrooter = \"r0\"\n",
     "x.toml:3:1: step #1: unknown key 'rooter'; did you mean 'router'?"},
    {"UnknownTopTable", "[devices]\nname = \"r0\"\n",
     "x.toml:1:1: top level: unknown table 'devices'; did you mean 'device'?"},
    {"UnknownTopKey", "version = 2\n", "x.toml:1:1: top level: unknown key 'version'"},
    {"UnknownSubTable",
     TWO_DEVICES "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\n[subpath.ports]\npresent = false\n",
     "x.toml:9:1: subpath 'a0': unknown table 'ports'; did you mean 'port'?"},
    {"UnknownEmptyGroup", "[settings.ROUTR]\n",
     "x.toml:1:1: settings: unknown table 'ROUTR'; did you mean 'ROUTER'?"},

    // Wrong types.
    {"WrongTypeName", "[[device]]\nname = 5\n",
     "x.toml:2:8: device #1.name: expected a string, found an integer"},
    {"WrongTypeFlag", "[settings]\nROUTER.DOT7_SUPPORT = \"yes\"\n",
     "x.toml:2:23: settings.ROUTER.DOT7_SUPPORT: expected a boolean or an integer, found a "
     "string"},
    {"WrongTypeNumber", "[[device]]\nname = \"r0\"\nDEVICE.DRBITS = 1.5\n",
     "x.toml:3:17: device 'r0'.DEVICE.DRBITS: expected an integer, found a floating-point number"},
    {"WrongTypeText", "[settings]\nORBEX.TDOEDGE = 1\n",
     "x.toml:2:17: settings.ORBEX.TDOEDGE: expected a string, found an integer"},
    {"WrongTypeProbeText", "[settings]\nTRAM.POD_PORT = 1979-05-27\n",
     "x.toml:2:17: settings.TRAM.POD_PORT: expected a string, an integer or a boolean, found a "
     "date"},
    {"WrongTypeTopTable", "device = 3\n",
     "x.toml:1:10: device: expected an array of tables, found an integer"},
    {"WrongTypeArrayOfTables", "[[board]]\nname = \"b\"\n",
     "x.toml:1:1: board: expected a table, found an array of tables"},
    {"WrongTypeElement", "device = [1]\n",
     "x.toml:1:11: device #1: expected a table, found an integer"},
    {"WrongTypeEntry", "[[device]]\nname = \"r0\"\nentry = 1\n",
     "x.toml:3:9: device 'r0'.entry: expected a table, found an integer"},
    {"WrongTypeNameList",
     TWO_DEVICES "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\ndevices = \"d0\"\n",
     "x.toml:9:11: subpath 'a0'.devices: expected an array of names, found a string"},
    {"WrongTypeNameInList",
     TWO_DEVICES "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\ndevices = [\"d0\", 1]\n",
     "x.toml:9:18: subpath 'a0'.devices[1]: expected a string, found an integer"},
    {"WrongTypePort", "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nport.present = \"no\"\n",
     "x.toml:4:16: subpath 'a0'.port.present: expected a boolean, found a string"},
    {"WrongTypeStepPath", TWO_DEVICES "[[step]]\nop = \"connect\"\nrouter = \"r0\"\npath = true\n",
     "x.toml:9:8: step #1.path: expected a path name or an integer, found a boolean"},
    {"WrongTypeGroup", "[[device]]\nname = \"r0\"\nDEVICE = 4\n",
     "x.toml:3:10: device 'r0'.DEVICE: expected a table of DEVICE keys, found an integer"},
    {"WrongTypeKeyAsTable", "[[device]]\nname = \"r0\"\nDEVICE.IRBITS = { bits = 4 }\n",
     "x.toml:3:17: device 'r0'.DEVICE.IRBITS: expected an integer, found a table"},
    {"EmptyName", "[[family]]\nname = \"\"\n",
     "x.toml:2:8: family #1.name: expected a name, found an empty string"},

    // Out of range, in several places.
    {"RangeNumber", "[settings]\nROUTER.IDLE_DELAY = -1\n",
     "x.toml:2:21: settings.ROUTER.IDLE_DELAY: expected 0..4294967295, found -1"},
    {"RangeFlag", "[[family]]\nname = \"f\"\nFAMILY.ADAPTIVE = 256\n",
     "x.toml:3:19: family 'f'.FAMILY.ADAPTIVE: expected 0..255, found 256"},
    {"RangeProbeText", "[settings]\nTRAM.POD_VOLTAGE = 4294967296\n",
     "x.toml:2:20: settings.TRAM.POD_VOLTAGE: expected 0..4294967295, found 4294967296"},
    {"RangeEntry", "[[device]]\nname = \"r0\"\n[device.entry]\ncustom_word = -3\n",
     "x.toml:4:15: device 'r0'.entry.custom_word: expected 0..4294967295, found -3"},
    {"RangeIrLength", "[[device]]\nname = \"d0\"\nir_length = 33\n",
     "x.toml:3:13: device 'd0'.ir_length: expected 1..32, found 33"},
    {"RangeIrLengthZero", "[[device]]\nname = \"d0\"\nir_length = 0\n",
     "x.toml:3:13: device 'd0'.ir_length: expected 1..32, found 0"},
    {"RangeFamilyKeyword",
     "[[device]]\nname = \"d0\"\nfamily = "
     "\"123456789012345678901234567890123456789012345678901234567890123456789012345\"\n",
     "x.toml:3:10: device 'd0'.family: expected at most 74 characters, found 75"},
    {"RangeReadyLatency",
     "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nport = { ready_latency = 1000001 }\n",
     "x.toml:4:26: subpath 'a0'.port.ready_latency: expected 0..1000000, found 1000001"},
    {"RangeReadyAfter",
     "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nport = { ready_after_ms = 3600001 }\n",
     "x.toml:4:27: subpath 'a0'.port.ready_after_ms: expected 0..3600000, found 3600001"},
    {"RangeReadyAfterNegative",
     "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nport.ready_after_ms = -1\n",
     "x.toml:4:23: subpath 'a0'.port.ready_after_ms: expected 0..3600000, found -1"},
    {"RangePortStatus", "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nport = { status = 4 }\n",
     "x.toml:4:19: subpath 'a0'.port.status: expected 0..3, found 4"},
    {"RangeSecondReadyLatency",
     "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nport = { ready2_latency = -1 }\n",
     "x.toml:4:27: subpath 'a0'.port.ready2_latency: expected 0..1000000, found -1"},
    {"RangeControlPowerUp", "[[device]]\nname = \"r0\"\ncontrol_power_up = -1\n",
     "x.toml:3:20: device 'r0'.control_power_up: expected 0..4294967295, found -1"},
    {"RangePathValue", "[[path]]\nname = \"p\"\nvalue = -1\n",
     "x.toml:3:9: path 'p'.value: expected 0..9223372036854775807, found -1"},
    {"RangePodAnswer", "[simulator]\npod_connect = 2147483648\n",
     "x.toml:2:15: simulator.pod_connect: expected -2147483648..2147483647, found 2147483648"},
    {"RangeStepInstance", "[[step]]\nop = \"create\"\ninstance = -1\n",
     "x.toml:3:12: step #1.instance: expected 0..4294967295, found -1"},
    {"RangeStepPath", TWO_DEVICES "[[step]]\nop = \"connect\"\nrouter = \"r0\"\npath = -2\n",
     "x.toml:9:8: step #1.path: expected 0..9223372036854775807, found -2"},

    // Missing required keys.
    {"MissingDeviceName", "[[device]]\nfamily = \"linkmux_r\"\n",
     "x.toml:1:1: device #1: missing required key 'name'"},
    {"MissingRouter", "[[subpath]]\nname = \"a0\"\n",
     "x.toml:1:1: subpath 'a0': missing required key 'router'"},
    {"MissingPathValue", "[[path]]\nname = \"p\"\n",
     "x.toml:1:1: path 'p': missing required key 'value'"},
    {"MissingOp", "[[step]]\nhandle = \"h\"\n", "x.toml:1:1: step #1: missing required key 'op'"},
    {"MissingStepRouter", "[[step]]\nop = \"open\"\n",
     "x.toml:1:1: step #1: missing required key 'router'"},

    // Duplicate names and values.
    {"DuplicateDevice", "[[device]]\nname = \"r0\"\n\n[[device]]\nname = \"r0\"\n",
     "x.toml:5:1: device #2: device 'r0' is already defined at line 2"},
    {"DuplicateFamily", "[[family]]\nname = \"f\"\n[[family]]\nname = \"f\"\n",
     "x.toml:4:1: family #2: family 'f' is already defined at line 2"},
    {"DuplicateSubpath",
     TWO_DEVICES
     "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\n[[subpath]]\nname = \"a0\"\nrouter = "
     "\"r0\"\n",
     "x.toml:10:1: subpath #2: subpath 'a0' is already defined at line 7"},
    {"DuplicatePath", "[[path]]\nname = \"p\"\nvalue = 1\n[[path]]\nname = \"p\"\nvalue = 2\n",
     "x.toml:5:1: path #2: path 'p' is already defined at line 2"},
    {"DuplicatePathValue", "[[path]]\nname = \"p\"\nvalue = 1\n[[path]]\nname = \"q\"\nvalue = 1\n",
     "x.toml:6:9: path 'q'.value: path value 1 is already used by path 'p' at line 3"},
    {"DuplicateConfigKey", "[[device]]\nname = \"r0\"\nDEVICE.IRBITS = 4\n\"DEVICE.IRBITS\" = 5\n",
     "x.toml:4:1: device 'r0': key 'DEVICE.IRBITS' is already set at line 3"},

    // References to missing items.
    {"NoRouterDevice", "[[subpath]]\nname = \"a0\"\nrouter = \"r9\"\n",
     "x.toml:3:10: subpath 'a0'.router: no device named 'r9'"},
    {"NoMemberDevice",
     TWO_DEVICES "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\ndevices = [\"d0\", \"d9\"]\n",
     "x.toml:9:18: subpath 'a0'.devices[1]: no device named 'd9'"},
    {"NoPathSubpath", "[[path]]\nname = \"p\"\nvalue = 1\nsubpaths = [\"a9\"]\n",
     "x.toml:4:13: path 'p'.subpaths[0]: no subpath named 'a9'"},
    {"NoStepRouter", "[[step]]\nop = \"close\"\nrouter = \"r9\"\n",
     "x.toml:3:10: step #1.router: no device named 'r9'"},
    {"NoStepSubpath",
     TWO_DEVICES "[[step]]\nop = \"connect\"\nrouter = \"r0\"\nsubpaths = [\"a9\"]\n",
     "x.toml:9:13: step #1.subpaths[0]: no subpath named 'a9'"},
    {"NoStepPath", TWO_DEVICES "[[step]]\nop = \"disconnect\"\nrouter = \"r0\"\npath = \"p9\"\n",
     "x.toml:9:8: step #1.path: no path named 'p9'"},

    // A port that never becomes ready has no time to become ready after: the
    // second key is refused.
    {"ReadyAfterOfANeverReadyPort",
     "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\n[subpath.port]\nnever_ready = true\n"
     "ready_after_ms = 300\n",
     "x.toml:6:1: subpath 'a0'.port.ready_after_ms: ready_after_ms and never_ready = true cannot "
     "go together: a port that never becomes ready has no time to become ready after"},
    {"NeverReadyAfterReadyAfter",
     "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nport = { ready_after_ms = 0, never_ready = "
     "true }\n",
     "x.toml:4:30: subpath 'a0'.port.never_ready: ready_after_ms and never_ready = true cannot "
     "go together: a port that never becomes ready has no time to become ready after"},

    // Subpath structure.
    {"MemberOfTwoSubpaths",
     TWO_DEVICES "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\ndevices = [\"d0\"]\n"
                 "[[subpath]]\nname = \"a1\"\nrouter = \"r0\"\ndevices = [\"d0\"]\n",
     "x.toml:13:12: subpath 'a1'.devices[0]: device 'd0' is already a member of subpath 'a0' "
     "(line 9)"},
    {"MemberTwiceInOneSubpath",
     TWO_DEVICES "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\ndevices = [\"d0\", \"d0\"]\n",
     "x.toml:9:18: subpath 'a0'.devices[1]: device 'd0' is already a member of subpath 'a0' "
     "(line 9)"},
    {"RouterInItsOwnSubpath",
     TWO_DEVICES "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\ndevices = [\"r0\"]\n",
     "x.toml:9:12: subpath 'a0'.devices[0]: router 'r0' is its own ancestor (r0 -> a0 -> r0)"},
    {"RouterItsOwnAncestor",
     TWO_DEVICES "[[device]]\nname = \"r1\"\nfamily = \"linkmux_t\"\n"
                 "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\ndevices = [\"r1\"]\n"
                 "[[subpath]]\nname = \"a1\"\nrouter = \"r1\"\ndevices = [\"d0\", \"r0\"]\n",
     "x.toml:16:18: subpath 'a1'.devices[1]: router 'r0' is its own ancestor (r0 -> a0 -> r1 -> "
     "a1 -> r0)"},
    {"PathListsSubpathTwice",
     TWO_DEVICES "[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\n"
                 "[[path]]\nname = \"p\"\nvalue = 1\nsubpaths = [\"a0\", \"a0\"]\n",
     "x.toml:12:19: path 'p'.subpaths[1]: subpath 'a0' is listed twice"},

    // Steps.
    {"StepKeyNotTaken", "[[step]]\nop = \"create\"\nmode = 1\n",
     "x.toml:3:1: step #1: key 'mode' does not apply to a create step (it takes op, handle, "
     "instance)"},
    {"StepLinkKeyNotTaken", TWO_DEVICES "[[step]]\nop = \"open\"\nrouter = \"r0\"\nsubpaths = []\n",
     "x.toml:9:1: step #1: key 'subpaths' does not apply to an open step (it takes op, handle, "
     "router, mode)"},
    {"UnknownOpSuggested", "[[step]]\nop = \"conect\"\n",
     "x.toml:2:6: step #1.op: unknown op 'conect'; did you mean 'connect'?"},
    {"UnknownOp", "[[step]]\nop = \"reset\"\n",
     "x.toml:2:6: step #1.op: unknown op 'reset'; expected create, delete, open, close, connect "
     "or disconnect"},

    // Simulated hardware.
    {"RouterWrongIrLength", "[[device]]\nname = \"r0\"\nfamily = \"LINKMUX_R\"\nir_length = 4\n",
     "x.toml:4:13: device 'r0'.ir_length: expected 6 (the instruction length of LINKMUX_R "
     "routers), found 4"},
    {"IdcodeBitZeroClear", "[[device]]\nname = \"d0\"\nidcode = 0x12345678\n",
     "x.toml:3:10: device 'd0'.idcode: expected an IDCODE with bit 0 set, found 0x12345678"},

    // Names --step cannot write, and control characters, which would reach
    // the terminal in the trace: refused where the name is given. A name
    // in a message has its control characters escaped.
    {"NameWithBlank", "[[device]]\nname = \"r 0\"\n",
     "x.toml:2:8: device 'r 0'.name: a name cannot hold a blank (byte 2)" NAME_RULE},
    {"NameWithEquals", TWO_DEVICES "[[subpath]]\nname = \"sub=1\"\nrouter = \"r0\"\n",
     "x.toml:7:8: subpath 'sub=1'.name: a name cannot hold '=' (byte 4)" NAME_RULE},
    {"NameWithComma", "[[path]]\nname = \"p,q\"\nvalue = 1\n",
     "x.toml:2:8: path 'p,q'.name: a name cannot hold ',' (byte 2)" NAME_RULE},
    {"NameWithQuote", "[[device]]\nname = \"it's\"\n",
     "x.toml:2:8: device 'it's'.name: a name cannot hold a quote \"'\" (byte 3)" NAME_RULE},
    {"NameWithDoubleQuote", "[[path]]\nname = 'say\"x\"'\nvalue = 1\n",
     "x.toml:2:8: path 'say\"x\"'.name: a name cannot hold a quote '\"' (byte 4)" NAME_RULE},
    {"NameWithTab", "[[device]]\nname = \"r\t0\"\n",
     "x.toml:2:8: device 'r\\x090'.name: a name cannot hold the control character 0x09 (byte "
     "2)" NAME_RULE},
    {"NameWithEscapeSequence", "[[device]]\nname = \"\\u001B[2J\"\n",
     "x.toml:2:8: device '\\x1B[2J'.name: a name cannot hold the control character 0x1B (byte "
     "1)" NAME_RULE},
    {"NameWithDelete", TWO_DEVICES "[[subpath]]\nname = \"a\\u007F\"\nrouter = \"r0\"\n",
     "x.toml:7:8: subpath 'a\\x7F'.name: a name cannot hold the control character 0x7F (byte "
     "2)" NAME_RULE},
    {"NameWithC1Control", "[[device]]\nname = \"a\\u009Bb\"\n",
     "x.toml:2:8: device 'a\\u009Bb'.name: a name cannot hold the control character U+009B (byte "
     "2)" NAME_RULE},
    {"HandleNameWithBlank", "[[step]]\nop = \"create\"\nhandle = \"h 2\"\n",
     "x.toml:3:10: step #1.handle: a name cannot hold a blank (byte 2)" NAME_RULE},
    {"ReferenceWithControlCharacterEscaped", "[[subpath]]\nname = \"a0\"\nrouter = \"r\\u001B\"\n",
     "x.toml:3:10: subpath 'a0'.router: no device named 'r\\x1B'"},

    // Path values one bit per subpath.
    {"PathsWordUnknown", "[board]\npaths = \"bits\"\n",
     "x.toml:2:9: board.paths: expected \"declared\" or \"one-bit-per-subpath\", found 'bits'"},
    {"PathsNotAString", "[board]\npaths = 1\n",
     "x.toml:2:9: board.paths: expected a string, found an integer"},
    {"OneBitPathsWithADeclaredPath",
     "[board]\npaths = \"one-bit-per-subpath\"\n[[path]]\nname = \"p\"\nvalue = 1\n",
     "x.toml:3:1: path 'p': a board with paths = \"one-bit-per-subpath\" declares no [[path]]: "
     "each path value is the subpaths' bits"},
};

// Needs no members or set-up: the rows of kBadFiles carry all the data, and parsing from a string
// touches no files.
class BoardFileErrors : public ::testing::TestWithParam<BadFile> {};

// Runs once for each row, so a wrong message shows up as a failed test of its own and does not
// hide the rows after it.
TEST_P(BoardFileErrors, NamesFilePlaceAndProblem) {
  const BadFile &bad = GetParam();
  try {
    board::ParseBoardFile(bad.toml, "x.toml");
    FAIL() << "loaded:\n" << bad.toml;
  } catch (const BoardFileError &error) {
    // Compares the whole text, including place, punctuation and suggestion. Any rewording in the
    // loader therefore has to be made in the table as well.
    EXPECT_EQ(std::string(error.what()), bad.message) << bad.toml;
    // The exception offers the problem in parts and as one text. This check keeps what() equal to
    // the text that the parts produce, so that callers may use either.
    EXPECT_EQ(error.problem().text(), error.what());
    EXPECT_EQ(error.problem().file, "x.toml");
    // Problems inside a text must have both a line and a column. The values themselves are in the
    // message, and this check adds that the numeric fields are set too, for callers that read them
    // directly.
    EXPECT_NE(error.problem().line, 0u);
    EXPECT_NE(error.problem().column, 0u);
  }
}

// The parameters are copied from the table. A row holds nothing but pointers to string literals,
// which last for the whole program, so the copies stay good.
INSTANTIATE_TEST_SUITE_P(Kinds, BoardFileErrors, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile> &info) {
                           // Uses the row's name in place of the running number that GoogleTest
                           // would use. A row can then be picked with a test filter, and adding a
                           // row does not rename the others.
                           return std::string(info.param.name);
                         });

// A byte-order mark at the start, as Windows editors write one, is skipped:
// line 1, column 1 is the character after it.
TEST(BoardFileLoad, SkipsAByteOrderMarkAtTheStart) {
  // These three bytes are the UTF-8 form of the mark. They are kept in a string of their own
  // because a hex escape takes as many hex digits as follow: in one literal, the a of "a = @"
  // would be read as part of the last escape.
  const std::string kMark = "\xEF\xBB\xBF";
  const BoardFile file = board::ParseBoardFile(
      kMark + "[board]\nname = \"bom\"\n[[device]]\nname = \"d0\"\n", "x.toml");
  EXPECT_EQ(file.name, "bom");
  EXPECT_EQ(file.hardware.taps.size(), 1u);
  // The first message comes from the loader's own checks, the second from the TOML parser, and the
  // third lies on a later line. If the three bytes were counted as characters, the first would
  // name column 4 instead of 1.
  const struct {
    std::string text;
    std::string message;
  } bad[] = {
      {kMark + "version = 2\n", "x.toml:1:1: top level: unknown key 'version'"},
      {kMark + "a = @\n",
       "x.toml:1:5: syntax error: Error while parsing value: could not determine value type"},
      {kMark + "[board]\nname = 5\n",
       "x.toml:2:8: board.name: expected a string, found an integer"},
  };
  for (const auto &c : bad) {
    try {
      board::ParseBoardFile(c.text, "x.toml");
      ADD_FAILURE() << "loaded " << c.text;
    } catch (const BoardFileError &error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// [board] paths: how the path values are made.
TEST(BoardFileLoad, PathsSayHowPathValuesAreMade) {
  // A board without the paths key and one that says "declared" mean the same. The first row fixes
  // the default, so boards written without the key keep their meaning.
  const struct {
    const char *board;
    sim::PathValues values;
  } cases[] = {
      {"[board]\n", sim::PathValues::Declared},
      {"[board]\npaths = \"declared\"\n", sim::PathValues::Declared},
      {"[board]\npaths = \"one-bit-per-subpath\"\n", sim::PathValues::OneBitPerSubpath},
  };
  for (const auto &c : cases) {
    const BoardFile file = board::ParseBoardFile(c.board, "x.toml");
    EXPECT_EQ(file.hardware.pathValues, c.values) << c.board;
    // Neither setting creates path entries by itself. With one bit per subpath the list stays
    // empty by rule, as a [[path]] table in such a board is refused.
    EXPECT_TRUE(file.hardware.paths.empty());
  }
}

// One bit per subpath gives a 64-bit value room for 64 subpaths.
TEST(BoardFileLoad, OneBitPathsTakeAtMostSixtyFourSubpaths) {
  // Tries the last count that fits and the first that does not. Both go through the same code
  // below, where the normal path expects 64 and the handler expects 65, so a limit that is off by
  // one in either direction fails.
  for (const std::size_t count : {std::size_t{64}, std::size_t{65}}) {
    std::string text = "[board]\npaths = \"one-bit-per-subpath\"\n[[device]]\nname = \"r0\"\n"
                       "family = \"linkmux_t\"\n";
    for (std::size_t i = 0; i < count; ++i)
      text += "[[subpath]]\nname = \"s" + std::to_string(i) + "\"\nrouter = \"r0\"\n";
    SCOPED_TRACE(count);
    try {
      const BoardFile file = board::ParseBoardFile(text, "x.toml");
      EXPECT_EQ(count, 64u);
      EXPECT_EQ(file.hardware.subpaths.size(), 64u);
      // The last subpath's bit is the value's top bit, which --step takes.
      EXPECT_EQ(board::ParseStep("connect r0 s63 path=0x8000000000000000", file).pathValue,
                std::uint64_t{1} << 63);
    } catch (const BoardFileError &error) {
      EXPECT_EQ(count, 65u);
      // Subpath #65 starts at line 6 + 3 * 64.
      EXPECT_EQ(std::string(error.what()),
                "x.toml:198:1: subpath 's64': with paths = \"one-bit-per-subpath\" a board has at "
                "most 64 subpaths, one bit each of the 64-bit path value; this is subpath 65");
    }
  }
}

// Routers nested in a loop, each behind the next: refused at the subpath
// that closes the loop, however long it is, with the loop shown by its ends.
TEST(BoardFileLoad, ALongLoopOfRoutersIsRefusedByItsEnds) {
  // Gives the number of routers in the loop and the part of the message that shows it. The largest
  // case holds just the middle of the chain, since the text is searched for and not compared as a
  // whole.
  struct Loop {
    std::size_t routers;
    std::string ancestry;
  };
  // A loop of 3 is printed in full. In a longer one the first eight and the last eight subpaths
  // are shown and the rest are counted: 40 - 16 = 24 and 20000 - 16 = 19984. The first one shown
  // after the gap is s32 for 40 routers and s19992 for 20000. A search that called itself for each
  // router would go 20000 calls deep in the last case.
  const Loop loops[] = {
      {3, "(r0 -> s0 -> r1 -> s1 -> r2 -> s2 -> r0)"},
      {40, "(r0 -> s0 -> r1 -> s1 -> r2 -> s2 -> r3 -> s3 -> r4 -> s4 -> r5 -> s5 -> r6 -> s6 -> "
           "r7 -> s7 -> r8 -> ... (24 more subpaths) -> s32 -> r33 -> s33 -> r34 -> s34 -> r35 -> "
           "s35 -> r36 -> s36 -> r37 -> s37 -> r38 -> s38 -> r39 -> s39 -> r0)"},
      {20000, "-> ... (19984 more subpaths) -> s19992 -> r19993 ->"},
  };
  for (const Loop &loop : loops) {
    SCOPED_TRACE(loop.routers);
    std::string text;
    // All devices are written before the first subpath. The loop below can then be built in one
    // pass, with subpath i behind router i.
    for (std::size_t i = 0; i < loop.routers; ++i)
      text += "[[device]]\nname = \"r" + std::to_string(i) + "\"\nfamily = \"linkmux_p\"\n";
    // Subpath i holds router i + 1, and the remainder turns the last one back to r0: with three
    // routers, s2 holds r(3 % 3), which is r0. Until that last subpath the routers form a plain
    // chain, so the error has to name it and no earlier one.
    for (std::size_t i = 0; i < loop.routers; ++i)
      text += "[[subpath]]\nname = \"s" + std::to_string(i) + "\"\nrouter = \"r" +
              std::to_string(i) + "\"\ndevices = [\"r" + std::to_string((i + 1) % loop.routers) +
              "\"]\n";
    try {
      board::ParseBoardFile(text, "x.toml");
      ADD_FAILURE() << "the loop was accepted";
    } catch (const BoardFileError &error) {
      const std::string message = error.what();
      // The place is checked apart from the chain: the message must blame the first member of the
      // last subpath and name r0 as the router that is its own ancestor.
      EXPECT_NE(message.find("subpath 's" + std::to_string(loop.routers - 1) +
                             "'.devices[0]: router 'r0' is its own ancestor"),
                std::string::npos)
          << message;
      // On failure the message is cut to 600 characters, because a chain of 20000 routers printed
      // in full would flood the test output.
      EXPECT_NE(message.find(loop.ancestry), std::string::npos) << message.substr(0, 600);
    }
  }
}

// A router of a modelled family may repeat its own length.
TEST(BoardFileLoad, RouterMayGiveItsOwnIrLength) {
  // The given length 2 equals the length of the family, so it is accepted. A length that differs
  // is refused: a row of kBadFiles gives a LINKMUX_R router 4 where the family has 6.
  const BoardFile file = board::ParseBoardFile(
      "[[device]]\nname = \"r0\"\nfamily = \"warden\"\nir_length = 2\n", "x.toml");
  EXPECT_EQ(file.hardware.taps[0].irLength, 2u);
}

TEST(BoardFileProblemText, LeavesOutWhatItDoesNotHave) {
  // The parentheses around the braces are needed: the preprocessor does not treat braces as
  // grouping, so without them the commas inside would split the macro's arguments. The four lines
  // drop one part after another: the column when it is 0, the place when the line is 0, the item
  // when it is empty, and the file when it has no name.
  EXPECT_EQ((board::BoardFileProblem{"f.toml", 3, 4, "board", "m"}).text(), "f.toml:3:4: board: m");
  EXPECT_EQ((board::BoardFileProblem{"f.toml", 3, 0, "board", "m"}).text(), "f.toml:3: board: m");
  EXPECT_EQ((board::BoardFileProblem{"f.toml", 0, 0, "", "m"}).text(), "f.toml: m");
  EXPECT_EQ((board::BoardFileProblem{"", 0, 0, "step 'x'", "m"}).text(), "step 'x': m");
}

// --- every TOML type in every place --------------------------------------------------------

// A board with one value left open ("@"): each place takes each kind of
// TOML value, and the load either succeeds or reports a problem with a place.
const char *const kPlaces[] = {
    "board = @\n",
    "settings = @\n",
    "family = @\n",
    "device = @\n",
    "subpath = @\n",
    "path = @\n",
    "simulator = @\n",
    "step = @\n",
    "[board]\nname = @\n",
    "[board]\ndescription = @\n",
    "[settings]\nROUTER.DOT7_SUPPORT = @\n",
    "[settings]\nROUTER.IDLE_DELAY = @\n",
    "[settings]\nORBEX.TDOEDGE = @\n",
    "[settings]\nORBEX.ECOM_PORT = @\n",
    "[settings]\nROUTER = @\n",
    "[[family]]\nname = @\n",
    "[[family]]\nname = \"f\"\nFAMILY.ADAPTIVE = @\n",
    "[[device]]\nname = @\n",
    "[[device]]\nname = \"r0\"\nfamily = @\n",
    "[[device]]\nname = \"r0\"\nentry = @\n",
    "[[device]]\nname = \"r0\"\nentry.clock_field = @\n",
    "[[device]]\nname = \"r0\"\nir_length = @\n",
    "[[device]]\nname = \"r0\"\nfamily = \"linkmux_s\"\nir_length = @\n",
    "[[device]]\nname = \"r0\"\nidcode = @\n",
    "[[device]]\nname = \"r0\"\nDEVICE.IRBITS = @\n",
    "[[device]]\nname = \"r0\"\nDEVICE = @\n",
    "[[device]]\nname = \"r0\"\n[[subpath]]\nname = @\nrouter = \"r0\"\n",
    "[[device]]\nname = \"r0\"\n[[subpath]]\nname = \"a0\"\nrouter = @\n",
    "[[device]]\nname = \"r0\"\n[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\ndevices = @\n",
    "[[device]]\nname = \"r0\"\n[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nport = @\n",
    "[[device]]\nname = \"r0\"\n[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nport.present = @\n",
    "[[device]]\nname = \"r0\"\n[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nport.ready_latency = "
    "@\n",
    "[[device]]\nname = \"r0\"\n[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nport.ready_after_ms = "
    "@\n",
    "[[device]]\nname = \"r0\"\n[[subpath]]\nname = \"a0\"\nrouter = \"r0\"\nSUBPATH.TYPE = @\n",
    "[[path]]\nname = @\nvalue = 1\n",
    "[[path]]\nname = \"p\"\nvalue = @\n",
    "[[path]]\nname = \"p\"\nvalue = 1\nsubpaths = @\n",
    "[simulator]\npod_connect = @\n",
    "[[step]]\nop = @\n",
    "[[step]]\nop = \"create\"\nhandle = @\n",
    "[[step]]\nop = \"create\"\ninstance = @\n",
    "[[device]]\nname = \"r0\"\n[[step]]\nop = \"open\"\nrouter = @\n",
    "[[device]]\nname = \"r0\"\n[[step]]\nop = \"open\"\nrouter = \"r0\"\nmode = @\n",
    "[[device]]\nname = \"r0\"\n[[step]]\nop = \"connect\"\nrouter = \"r0\"\nsubpaths = @\n",
    "[[device]]\nname = \"r0\"\n[[step]]\nop = \"connect\"\nrouter = \"r0\"\npath = @\n",
};
// The values cover the TOML types and the awkward members of each: the two ends of the 64-bit
// integer range, which do not fit the 32-bit fields, infinity and not-a-number, the empty string,
// and empty, nested and table-holding arrays.
const char *const kValues[] = {
    "1",
    "-1",
    "1.5",
    "true",
    "\"x\"",
    "1979-05-27",
    "07:32:00",
    "1979-05-27T07:32:00Z",
    "[]",
    "[1]",
    "[\"x\"]",
    "[[1]]",
    "{}",
    "{ a = 1 }",
    "[{}]",
    "[{ name = \"n\" }]",
    "\"\"",
    "9223372036854775807",
    "-9223372036854775808",
    "inf",
    "nan",
};

// Tries the full product of places and values without saying which pairs are valid. What it checks
// is the contract of the loader: it either returns or throws a BoardFileError that has a line and
// a message.
TEST(BoardFileEveryPlace, EveryValueIsLoadedOrReported) {
  for (const char *place : kPlaces) {
    for (const char *value : kValues) {
      std::string text = place;
      // Puts the value in for the single "@" of the place. A new row in kPlaces must contain one:
      // without it find() returns npos and replace() throws, outside the try block.
      text.replace(text.find('@'), 1, value);
      try {
        // The result is dropped on purpose of the test: a load that succeeds is one of the two
        // accepted outcomes, so there is nothing more to check.
        board::ParseBoardFile(text, "x.toml");
      } catch (const BoardFileError &error) {
        // The generated text is printed with a failure, because neither the loop nor the test's
        // name tells which place and value were being tried.
        EXPECT_NE(error.problem().line, 0u) << text << error.what();
        EXPECT_FALSE(error.problem().message.empty()) << text;
      } catch (const std::exception &other) {
        // Any other exception, for example one from a conversion or from the TOML library, means
        // that a problem got past the loader's own reporting, and a caller that catches just
        // BoardFileError would not see it.
        ADD_FAILURE() << text << "\nthrew " << other.what();
      }
    }
  }
}

// --- steps from the command line ---------------------------------------------------------

struct GoodStep {
  // The step as typed on the command line. The fields after it are the expected result in full,
  // including the defaults of the keys that the text leaves out.
  const char *text;
  StepOp op;
  const char *handle;
  // Is 1 in every row but the one that sets it. The default also holds for steps that do not take
  // the key, such as open and delete.
  std::uint32_t instance;
  const char *router;
  std::uint32_t routerIndex;
  std::uint32_t mode;
  std::vector<std::string> subpaths;
  std::uint64_t pathValue;
  // Is empty when the path was given as a number or not at all. The name alone tells "path=none",
  // a declared path whose value is 0, from a step without a path.
  const char *pathName;
};

TEST(ParseStep, GoodSteps) {
  const BoardFile file = GoodBoard();
  // The first row traces a full step: r0 has index 0, a0 and a1 are the subpaths, and path=linked
  // is looked up in kGoodBoard and gives 5. Further rows show that the handle may stand as a plain
  // word or as handle=, that tabs and repeated blanks separate words, and that numbers may be
  // hexadecimal: 0x10 is 16, and 0xFFFFFFFF is the largest mode.
  const GoodStep steps[] = {
      {"connect r0 a0,a1 path=linked mode=0 handle=h2",
       StepOp::Connect,
       "h2",
       1,
       "r0",
       0,
       0,
       {"a0", "a1"},
       5,
       "linked"},
      {"open r0", StepOp::Open, "main", 1, "r0", 0, 0, {}, 0, ""},
      {"close r1 mode=1", StepOp::Close, "main", 1, "r1", 2, 1, {}, 0, ""},
      {"create h2 instance=2", StepOp::Create, "h2", 2, "", 0, 0, {}, 0, ""},
      {"create", StepOp::Create, "main", 1, "", 0, 0, {}, 0, ""},
      {"create handle=h3", StepOp::Create, "h3", 1, "", 0, 0, {}, 0, ""},
      {"delete h2", StepOp::Delete, "h2", 1, "", 0, 0, {}, 0, ""},
      {"disconnect r1 a1 path=7", StepOp::Disconnect, "main", 1, "r1", 2, 0, {"a1"}, 7, ""},
      {"  connect\tr0   path=0x10 mode=0xFFFFFFFF ",
       StepOp::Connect,
       "main",
       1,
       "r0",
       0,
       0xFFFFFFFFu,
       {},
       16,
       ""},
      {"connect r0 path=none", StepOp::Connect, "main", 1, "r0", 0, 0, {}, 0, "none"},
  };
  for (const GoodStep &want : steps) {
    const ScriptStep step = board::ParseStep(want.text, file);
    SCOPED_TRACE(want.text);
    EXPECT_EQ(step.op, want.op);
    EXPECT_EQ(step.handle, want.handle);
    EXPECT_EQ(step.instance, want.instance);
    EXPECT_EQ(step.router, want.router);
    EXPECT_EQ(step.routerIndex, want.routerIndex);
    EXPECT_EQ(step.mode, want.mode);
    EXPECT_EQ(step.subpaths, want.subpaths);
    std::vector<std::uint32_t> ids;
    // The expected ids are taken from the file by name, so the table does not depend on how item
    // ids are handed out. Comparing the lists afterwards also checks their order.
    for (const std::string &name : want.subpaths)
      ids.push_back(*file.subpathId(name));
    EXPECT_EQ(step.subpathIds, ids);
    EXPECT_EQ(step.pathValue, want.pathValue);
    EXPECT_EQ(step.pathName, want.pathName);
    // A step from the command line has no place in the file, and 0 says so. Steps of the script
    // have the line of their [[step]] instead.
    EXPECT_EQ(step.line, 0u);
  }
}

struct BadStep {
  // The text is repeated between quotes at the start of the message, exactly as typed. A row whose
  // text changes has to change in both fields.
  const char *text;
  const char *message; // the whole text
};

TEST(ParseStep, BadStepsAreClearErrors) {
  const BoardFile file = GoodBoard();
  // The rows go from the operation to the router, the subpaths and then the keys. Among the
  // numbers, 4294967296 is the first mode that does not fit 32 bits, and 9223372036854775808 is
  // one more than the largest path value this board takes. A path that is no number in range is
  // read as a name, so the message speaks of both.
  const BadStep steps[] = {
      {"", "step '': empty step; expected OP [ROUTER] [SUBPATH,SUBPATH...] [key=value ...]"},
      {"conect r0", "step 'conect r0': unknown op 'conect'; did you mean 'connect'?"},
      {"jump r0",
       "step 'jump r0': unknown op 'jump'; expected create, delete, open, close, connect or "
       "disconnect"},
      {"open", "step 'open': missing the router; expected open ROUTER"},
      {"connect",
       "step 'connect': missing the router; expected connect ROUTER [SUBPATH,SUBPATH...]"},
      {"open r9", "step 'open r9': no device named 'r9'"},
      {"open r0 a0", "step 'open r0 a0': unexpected word 'a0'"},
      {"connect r0 a0 a1", "step 'connect r0 a0 a1': unexpected word 'a1'"},
      {"delete h2 h3", "step 'delete h2 h3': unexpected word 'h3'"},
      {"connect r0 a0,,a1",
       "step 'connect r0 a0,,a1': expected subpath names separated by commas, found 'a0,,a1'"},
      {"connect r0 a0,",
       "step 'connect r0 a0,': expected subpath names separated by commas, found 'a0,'"},
      {"connect r0 a9", "step 'connect r0 a9': no subpath named 'a9'"},
      {"create h2 mode=1", "step 'create h2 mode=1': key 'mode' does not apply to a create step"},
      {"open r0 path=linked",
       "step 'open r0 path=linked': key 'path' does not apply to an open step"},
      {"open r0 mdoe=1", "step 'open r0 mdoe=1': unknown key 'mdoe'; did you mean 'mode'?"},
      {"open r0 mode=x", "step 'open r0 mode=x': expected mode=0..4294967295, found 'x'"},
      {"open r0 mode=", "step 'open r0 mode=': expected mode=0..4294967295, found ''"},
      {"open r0 mode=-1", "step 'open r0 mode=-1': expected mode=0..4294967295, found '-1'"},
      {"open r0 mode=4294967296",
       "step 'open r0 mode=4294967296': expected mode=0..4294967295, found '4294967296'"},
      {"create instance=0x",
       "step 'create instance=0x': expected instance=0..4294967295, found '0x'"},
      {"open r0 mode=1 mode=2", "step 'open r0 mode=1 mode=2': key 'mode' is given twice"},
      {"create h2 handle=h3", "step 'create h2 handle=h3': the handle is given twice"},
      {"open r0 handle=", "step 'open r0 handle=': expected a handle name after 'handle='"},
      {"connect r0 path=nowhere",
       "step 'connect r0 path=nowhere': no path named 'nowhere', and it is no path value "
       "0..9223372036854775807"},
      {"connect r0 path=9223372036854775808",
       "step 'connect r0 path=9223372036854775808': no path named '9223372036854775808', and it "
       "is no path value 0..9223372036854775807"},
  };
  // Parsing needs the board file because names are resolved on the spot: "open r9" is well formed
  // and fails because kGoodBoard has no such device.
  for (const BadStep &bad : steps) {
    try {
      board::ParseStep(bad.text, file);
      ADD_FAILURE() << "parsed: " << bad.text;
    } catch (const BoardFileError &error) {
      EXPECT_EQ(std::string(error.what()), bad.message);
      // There is no line to report, and the message begins with the step itself where a problem in
      // a board file begins with the path.
      EXPECT_EQ(error.problem().line, 0u);
    }
  }
}

} // namespace
