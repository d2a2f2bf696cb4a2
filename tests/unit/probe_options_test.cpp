// Probe options: the keys and their readers, the text checks, texts the
// database hands out without a NUL where one is expected, the access-port
// test and the selection of the active probe.
#include "config/probe_options.hpp"
#include "config/text.hpp"

#include "board.hpp"
#include "config_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using config_test::Trace;
using kit::Board;
using kit::DbSlot;
using kit::Props;
using kit::Value;
using pyrtessel::InitProbeOptions;
using pyrtessel::ParseProbeOptions;
using pyrtessel::ProbeOptions;
using pyrtessel::SelectActiveProbe;

ProbeOptions Defaults() {
  ProbeOptions options;
  InitProbeOptions(&options);
  return options;
}

// Defaults as a parse that stopped after reading the settings item leaves them.
ProbeOptions DefaultsWithPresent() {
  // present is set as soon as a settings item has been found, before its keys are read. A parse
  // that fails later leaves this one byte changed.
  ProbeOptions options = Defaults();
  options.present = 1;
  return options;
}

// Comparing the bytes covers the whole record, with the text buffers, the pointers and any
// padding, so a stray write to a field that a test does not name still shows.
bool SameRecord(const ProbeOptions &a, const ProbeOptions &b) {
  return std::memcmp(&a, &b, sizeof a) == 0; // both start from InitProbeOptions' cleared bytes
}

struct Parsed {
  std::int32_t status;
  ProbeOptions options;
};

// The record starts from the defaults, as ParseProbeOptions expects. Selection is left to the
// caller: activePort and activeDriver point into the record itself and would go on pointing at the
// old one if it were copied afterwards.
Parsed Parse(const Board &board) {
  Parsed parsed{0, Defaults()};
  parsed.status = ParseProbeOptions(board.context(), board.table(), &parsed.options);
  return parsed;
}

// The board is gone by the time the caller sees the result. Tests that look at the database calls
// build a board of their own and use Parse.
Parsed ParseSettings(Props props) {
  Board board;
  board.settings(std::move(props));
  return Parse(board);
}

TEST(ProbeOptions, DefaultsHaveDualUartOn) {
  ProbeOptions expected;
  // The record is filled with memset because SameRecord compares padding too, and setting the
  // fields one by one would leave padding undefined.
  std::memset(&expected, 0, sizeof expected);
  expected.dualUart = 1;
  EXPECT_TRUE(SameRecord(Defaults(), expected));
}

TEST(ProbeOptions, NoSettingsItem) {
  Board board;
  Parsed p = Parse(board);
  EXPECT_EQ(p.status, 0);
  // Without a settings item the parse succeeds and present stays 0. The selection that follows
  // then answers 0 as well and leaves kind and pointers empty, so having no probe configured is
  // not an error.
  EXPECT_TRUE(SameRecord(p.options, Defaults()));
  EXPECT_EQ(SelectActiveProbe(&p.options), 0);
  EXPECT_EQ(p.options.activeKind, pyrtessel::kProbeNone);
  EXPECT_EQ(p.options.activeDriver, nullptr);
  EXPECT_EQ(p.options.activePort, nullptr);
}

TEST(ProbeOptions, MissingArguments) {
  Board board;
  // The board has a settings item, so the errors below come from the missing arguments alone. The
  // call count at the end shows that they are checked before the database is touched.
  board.settings({});
  ProbeOptions o = Defaults();
  EXPECT_EQ(ParseProbeOptions(0, board.table(), &o), RCX_E_ARGUMENT);
  EXPECT_EQ(ParseProbeOptions(board.context(), nullptr, &o), RCX_E_ARGUMENT);
  EXPECT_EQ(ParseProbeOptions(board.context(), board.table(), nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(SelectActiveProbe(nullptr), RCX_E_ARGUMENT);
  EXPECT_EQ(board.totalCalls(), 0);
}

TEST(ProbeOptions, SettingsItemWithTheNullIdIsRefused) {
  Board board;
  // The id of the settings item is made the database's null id, so the item is found but cannot be
  // used. The driver key must not be read: only present differs from the defaults.
  board.setNullItemId(board.settings({{"TRAM.POD_DRVR", "pod.dll"}}));
  Parsed p = Parse(board);
  EXPECT_EQ(p.status, RCX_E_ARGUMENT);
  EXPECT_TRUE(SameRecord(p.options, DefaultsWithPresent()));
}

// Every key set, each reader answering something else: the values show
// which reader each key went through.
Props EveryKey() {
  // Text and number differ wherever Value::Each is used, so a key read through the wrong reader
  // gives a visibly wrong value. TRAM.POD_SERIAL is left out because it would replace the pod's
  // port. The dual-UART key has to stay last, since another test empties the last entry to make
  // the final text fail.
  return {
      {"ORBEX.ECOM_DRVR", "C:\\tools\\ecom.dll"},
      {"ORBEX.ECOM_PORT", Value::Each("12", 4321, 1, 1)}, // no dotted quad: a number
      {"ORBEX.ECOM_SERIAL", "SN-1"},
      {"ORBEX.ECOM_PORT_LEGACY", Value::Each("99", 77, 1, 1)},
      {"TRAM.POD_DRVR", "/opt/pods/pod.so"},
      {"TRAM.POD_PORT", Value::Each("192.168.0.7", 5, 1, 1)},
      {"TRAM.POD_SUPPLY", Value::Each("no", 1, 1, 1)}, // booleans are texts
      {"TRAM.POD_VOLTAGE_SELECTION", Value::Each("High", 0, 0, 0)},
      {"TRAM.POD_VOLTAGE", Value::Each("3.3", 7, 1, 1)},
      {"ORBEX.UART_BAUD_RATE_THRESHOLD", Value::Each("300", 5, 1, 1)},
      {"ORBEX.DUAL_UART_FOR_RADAR", Value::Each("no", 1, 1, 1)},
  };
}

TEST(ProbeOptions, EachKeyIsReadWithItsReader) {
  Board board;
  board.settings(EveryKey());
  const Parsed p = Parse(board);
  ASSERT_EQ(p.status, 0);
  // The trace shows the price of each kind of key. A port whose text is not a dotted quad takes a
  // second read for its number, as ORBEX.ECOM_PORT does with "12", while TRAM.POD_PORT is settled
  // by its text. TRAM.POD_SERIAL is looked up, found not set and not read.
  EXPECT_EQ(Trace(board), (std::vector<std::string>{"GetNullItemId",
                                                    "GetSettingsItem",
                                                    "FindProperty ORBEX.ECOM_DRVR",
                                                    "ReadStringValue",
                                                    "FindProperty ORBEX.ECOM_PORT",
                                                    "ReadStringValue",
                                                    "ReadNumberValue",
                                                    "FindProperty ORBEX.ECOM_SERIAL",
                                                    "ReadStringValue",
                                                    "FindProperty ORBEX.ECOM_PORT_LEGACY",
                                                    "ReadStringValue",
                                                    "ReadNumberValue",
                                                    "FindProperty TRAM.POD_DRVR",
                                                    "ReadStringValue",
                                                    "FindProperty TRAM.POD_PORT",
                                                    "ReadStringValue",
                                                    "FindProperty TRAM.POD_SERIAL",
                                                    "FindProperty TRAM.POD_SUPPLY",
                                                    "ReadStringValue",
                                                    "FindProperty TRAM.POD_VOLTAGE_SELECTION",
                                                    "ReadStringValue",
                                                    "FindProperty TRAM.POD_VOLTAGE",
                                                    "ReadStringValue",
                                                    "FindProperty ORBEX.UART_BAUD_RATE_THRESHOLD",
                                                    "ReadStringValue",
                                                    "FindProperty ORBEX.DUAL_UART_FOR_RADAR",
                                                    "ReadStringValue"}));
  // The port's number is read through the same property as its text.
  const auto texts = board.log(DbSlot::ReadStringValue);
  const auto numbers = board.log(DbSlot::ReadNumberValue);
  // Text reads 0 to 3 belong to the ecom driver, port, serial and legacy port, so indexes 1 and 3
  // are the two ports that fell back to their number.
  EXPECT_EQ(numbers[0].property, texts[1].property);
  EXPECT_EQ(numbers[1].property, texts[3].property);

  const ProbeOptions &o = p.options;
  EXPECT_EQ(o.present, 1);
  EXPECT_STREQ(o.ecomDriver, "ecom.dll");
  EXPECT_EQ(o.ecomDriverGiven, 1);
  // The result is the number 4321 and not the 12 of the text: a text that is no dotted quad only
  // sends the parser to the number reader and is not converted.
  EXPECT_EQ(o.ecomPort, 4321u);
  EXPECT_EQ(o.ecomPortGiven, 1);
  EXPECT_STREQ(o.ecomSerial, "SN-1");
  EXPECT_EQ(o.ecomSerialGiven, 1);
  EXPECT_EQ(o.legacyEcomPort, 77u);
  EXPECT_EQ(o.legacyEcomPortGiven, 1);
  EXPECT_STREQ(o.podDriver, "pod.so");
  EXPECT_EQ(o.podDriverGiven, 1);
  EXPECT_EQ(o.podPort, 0xC0A80007u);
  EXPECT_EQ(o.podPortGiven, 1);
  EXPECT_EQ(o.podSerialGiven, 0);
  // The value is 0 because the text says "no", while the given byte is 1. The two bytes together
  // tell a key that is switched off from one that is absent.
  EXPECT_EQ(o.podSupply, 0);
  EXPECT_EQ(o.podSupplyGiven, 1);
  EXPECT_EQ(o.voltageSelection, 1);
  EXPECT_EQ(o.voltageSelectionGiven, 1);
  EXPECT_EQ(o.podVoltageMillivolts, 3300);
  EXPECT_EQ(o.podVoltageGiven, 1);
  EXPECT_EQ(o.uartThreshold, 300);
  EXPECT_EQ(o.uartThresholdGiven, 1);
  EXPECT_EQ(o.dualUart, 0);
  EXPECT_EQ(o.dualUartGiven, 1);
  EXPECT_EQ(o.firstDeviceIsAccessPort, 0);
  EXPECT_EQ(o.activeKind, pyrtessel::kProbeNone); // selection is a step of its own
}

TEST(ProbeOptions, DriverKeysGateTheirPortAndSerial) {
  Board board;
  // Ports and serials are set here without the driver keys they depend on. The trace shows that
  // they are not even looked up, while the supply, voltage, threshold and dual-UART keys are asked
  // for regardless.
  board.settings({{"ORBEX.ECOM_PORT", 1},
                  {"ORBEX.ECOM_SERIAL", "x"},
                  {"ORBEX.ECOM_PORT_LEGACY", 2},
                  {"TRAM.POD_PORT", 3},
                  {"TRAM.POD_SERIAL", "y"}});
  const Parsed p = Parse(board);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(Trace(board),
            (std::vector<std::string>{
                "GetNullItemId", "GetSettingsItem", "FindProperty ORBEX.ECOM_DRVR",
                "FindProperty TRAM.POD_DRVR", "FindProperty TRAM.POD_SUPPLY",
                "FindProperty TRAM.POD_VOLTAGE_SELECTION", "FindProperty TRAM.POD_VOLTAGE",
                "FindProperty ORBEX.UART_BAUD_RATE_THRESHOLD",
                "FindProperty ORBEX.DUAL_UART_FOR_RADAR"}));
  EXPECT_TRUE(SameRecord(p.options, DefaultsWithPresent()));
}

// --- text checks ------------------------------------------------------------

struct StatusCase {
  // Each case is a settings item with this single key, so the status can only come from its value.
  const char *key;
  Value value;
  std::int32_t status;
};

TEST(ProbeOptions, TextChecks) {
  // 256 characters is the longest text accepted and 257 the first refused. What counts is the
  // length the database reports, cut short by an earlier NUL: the 258-character text reported as
  // 256 passes, and the 256-character one reported as 257 does not.
  const std::string longest(256, 'a');
  const std::string tooLong(257, 'a');
  const StatusCase cases[] = {
      {"ORBEX.ECOM_DRVR", "", RCX_E_PROBE_TEXT},
      {"ORBEX.ECOM_DRVR", tooLong, RCX_E_PROBE_TEXT},
      {"ORBEX.ECOM_DRVR", longest, 0},
      {"ORBEX.ECOM_DRVR", Value::NullText(), RCX_E_PROBE_TEXT},
      {"ORBEX.ECOM_DRVR", Value::Raw("abc", 0), RCX_E_PROBE_TEXT},     // empty by its length
      {"ORBEX.ECOM_DRVR", Value::Raw("", 5), RCX_E_PROBE_TEXT},        // empty by its NUL
      {"ORBEX.ECOM_DRVR", Value::Raw(tooLong + "b", 256), 0},          // the length bounds it
      {"ORBEX.ECOM_DRVR", Value::Raw(longest, 257), RCX_E_PROBE_TEXT}, // too long as reported
      {"TRAM.POD_DRVR", "", RCX_E_PROBE_TEXT},
      {"TRAM.POD_SUPPLY", "", RCX_E_PROBE_TEXT},
      {"TRAM.POD_SUPPLY", tooLong, RCX_E_PROBE_TEXT},
      {"TRAM.POD_VOLTAGE_SELECTION", "", RCX_E_PROBE_TEXT},
      {"TRAM.POD_VOLTAGE", Value::NullText(), RCX_E_PROBE_TEXT},
      {"ORBEX.UART_BAUD_RATE_THRESHOLD", "", RCX_E_PROBE_TEXT},
      {"ORBEX.DUAL_UART_FOR_RADAR", "", RCX_E_PROBE_TEXT},
      {"TRAM.POD_SUPPLY", "maybe", RCX_E_PROBE_VALUE},
      {"TRAM.POD_VOLTAGE_SELECTION", "on", RCX_E_PROBE_VALUE},
      {"ORBEX.DUAL_UART_FOR_RADAR", "perhaps", RCX_E_PROBE_VALUE},
      {"ORBEX.UART_BAUD_RATE_THRESHOLD", "0", RCX_E_PROBE_VALUE},
      {"ORBEX.UART_BAUD_RATE_THRESHOLD", "fast", RCX_E_PROBE_VALUE},
      {"ORBEX.UART_BAUD_RATE_THRESHOLD", "-5", RCX_E_PROBE_VALUE},
  };
  for (const StatusCase &c : cases) {
    const Parsed p = ParseSettings({{c.key, c.value}});
    EXPECT_EQ(p.status, c.status) << c.key << " = '" << c.value.text << "'";
    // Only text errors promise an untouched record, since the texts are checked before anything is
    // stored. A value error arises while storing, when fields earlier in the record may already
    // have been written.
    if (p.status == RCX_E_PROBE_TEXT) {
      EXPECT_TRUE(SameRecord(p.options, DefaultsWithPresent())) << c.key;
    }
  }
}

TEST(ProbeOptions, SerialTextsAreChecked) {
  // The driver key has to be set as well, because a serial is read only when its driver is given.
  // That is why these two cases do not fit the single-key table above.
  EXPECT_EQ(ParseSettings({{"ORBEX.ECOM_DRVR", "e.dll"}, {"ORBEX.ECOM_SERIAL", ""}}).status,
            RCX_E_PROBE_TEXT);
  EXPECT_EQ(ParseSettings({{"TRAM.POD_DRVR", "p.dll"}, {"TRAM.POD_SERIAL", ""}}).status,
            RCX_E_PROBE_TEXT);
}

TEST(ProbeOptions, LaterTextFailureWritesNothing) {
  Props props = EveryKey();
  // The last entry is the dual-UART text, which is also the last one read. The ten entries before
  // it are valid, and none of them may reach the record once this one fails.
  props.back().second = "";
  const Parsed p = ParseSettings(props);
  EXPECT_EQ(p.status, RCX_E_PROBE_TEXT);
  EXPECT_TRUE(SameRecord(p.options, DefaultsWithPresent()));
}

// --- values -----------------------------------------------------------------

TEST(ProbeOptions, DriverNamesArePathTails) {
  // What is kept is the part after the last separator. This path uses backslashes, and the pod
  // driver in EveryKey shows the same for forward slashes.
  const Parsed p = ParseSettings({{"ORBEX.ECOM_DRVR", "D:\\drivers\\pyrprou.out"}});
  ASSERT_EQ(p.status, 0);
  EXPECT_STREQ(p.options.ecomDriver, "pyrprou.out");

  // A name of the full 256 characters must come back whole, so the record's buffer needs one byte
  // more for the terminator.
  const std::string longest(256, 'z');
  const Parsed q = ParseSettings({{"TRAM.POD_DRVR", longest}});
  ASSERT_EQ(q.status, 0);
  EXPECT_EQ(std::string(q.options.podDriver), longest);
}

TEST(ProbeOptions, PortIsDottedQuadOrNumber) {
  Board board;
  board.settings({{"TRAM.POD_DRVR", "pod.dll"}, {"TRAM.POD_PORT", "12"}});
  Parsed p = Parse(board);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.options.podPort, 12u);
  // One number read shows that "12" was not taken for an address. The dotted quad below needs
  // none.
  EXPECT_EQ(board.calls(DbSlot::ReadNumberValue), 1);

  Board quad;
  quad.settings({{"TRAM.POD_DRVR", "pod.dll"}, {"TRAM.POD_PORT", "192.168.0.7"}});
  p = Parse(quad);
  ASSERT_EQ(p.status, 0);
  // Each part fills one byte, with the leftmost highest, so the value is the same whatever the
  // byte order of the host.
  EXPECT_EQ(p.options.podPort, (192u << 24) | (168u << 16) | (0u << 8) | 7u);
  EXPECT_EQ(quad.calls(DbSlot::ReadNumberValue), 0);
}

TEST(ProbeOptions, PortTextIsBoundedByItsLength) {
  Board board;
  board.settings({{"ORBEX.ECOM_DRVR", "e.dll"}, {"ORBEX.ECOM_PORT", Value::Raw("1.2.3.4567", 7)}});
  const Parsed p = Parse(board);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.options.ecomPort, 0x01020304u);
  EXPECT_EQ(board.calls(DbSlot::ReadNumberValue), 0);

  // A port text of any length or none at all falls back to the number.
  for (Value port : {Value::Raw(std::string(300, '1'), 300), Value::NullText()}) {
    // The 256-character limit and the check for missing text, which make a driver name fail, do
    // not apply to ports. The text is only tried as an address, and the key still counts as given.
    const Parsed q = ParseSettings({{"ORBEX.ECOM_DRVR", "e.dll"}, {"ORBEX.ECOM_PORT", port}});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.options.ecomPortGiven, 1);
  }
}

TEST(ProbeOptions, PodSerialReplacesThePort) {
  const std::uint32_t hash = pyrtessel::HashText(pyrtessel::kHashSeed, "POD-77");
  // The port 9 is given and valid, yet the hash of the serial takes its place. With a serial set,
  // the configured port number has no effect.
  Parsed p = ParseSettings(
      {{"TRAM.POD_DRVR", "pod.dll"}, {"TRAM.POD_PORT", 9}, {"TRAM.POD_SERIAL", "POD-77"}});
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.options.podPort, hash);
  EXPECT_STREQ(p.options.podSerial, "POD-77");
  EXPECT_EQ(p.options.podSerialGiven, 1);

  // The serial alone is enough: without a port key the hash still becomes the port, and
  // podPortGiven is set.
  p = ParseSettings({{"TRAM.POD_DRVR", "pod.dll"}, {"TRAM.POD_SERIAL", "POD-77"}});
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.options.podPort, hash);
  EXPECT_EQ(p.options.podPortGiven, 1);
}

// The hash values are Bernstein's XOR hash from 5381, worked out by hand;
// a byte above 0x7F enters it sign-extended.
TEST(ProbeOptions, PodPortIsTheSerialsHash) {
  const struct {
    const char *serial;
    std::uint32_t port;
  } cases[] = {{"POD-77", 0xC781F713u}, {"P\326D-1", 0xF2448E1Bu}}; // \326 is the byte 0xD6
  // Each step multiplies by 33 and XORs in the next byte, modulo 2 to the 32. For "POD-77" the
  // first step is 5381 * 33 = 177573, and XOR with 0x50 gives 177653. In the second serial the
  // byte 0xD6 enters as 0xFFFFFFD6 and so flips the upper 24 bits too, which makes the result
  // independent of whether char is signed.
  for (const auto &c : cases) {
    const Parsed p = ParseSettings({{"TRAM.POD_DRVR", "pod.dll"}, {"TRAM.POD_SERIAL", c.serial}});
    ASSERT_EQ(p.status, 0) << c.serial;
    EXPECT_EQ(p.options.podPort, c.port) << c.serial;
  }
}

// The values are stored in the record's order: a threshold below 1 stops
// after the voltage and before the dual-UART flag.
TEST(ProbeOptions, ValueThatDoesNotConvertStopsInTheRecordsOrder) {
  // Driver, supply and voltage come before the threshold and are kept. The threshold "0" is
  // refused, and storing stops there.
  const Parsed p = ParseSettings({{"TRAM.POD_DRVR", "pod.dll"},
                                  {"TRAM.POD_SUPPLY", "yes"},
                                  {"TRAM.POD_VOLTAGE", "1.8"},
                                  {"ORBEX.UART_BAUD_RATE_THRESHOLD", "0"},
                                  {"ORBEX.DUAL_UART_FOR_RADAR", "no"}});
  EXPECT_EQ(p.status, RCX_E_PROBE_VALUE);
  EXPECT_STREQ(p.options.podDriver, "pod.dll");
  EXPECT_EQ(p.options.podSupply, 1);
  EXPECT_EQ(p.options.podVoltageMillivolts, 1800);
  EXPECT_EQ(p.options.uartThresholdGiven, 0);
  // The text "no" would have switched the flag off, but it comes after the refused threshold. The
  // flag keeps its default of 1 and does not count as given.
  EXPECT_EQ(p.options.dualUart, 1);
  EXPECT_EQ(p.options.dualUartGiven, 0);
}

TEST(ProbeOptions, PodVoltage) {
  // A voltage text does not fail for what it says. "abc" becomes 0 and still counts as given, "5V"
  // is read up to the letter, and 99999999 volts would overflow 32 bits as millivolts and is
  // clamped instead. Callers that need a sensible voltage have to check the range themselves.
  const struct {
    Value text;
    std::int32_t millivolts;
  } cases[] = {
      {"3.3", 3300},
      {"1.001", 1000}, // truncated
      {"abc", 0},
      {"-1.5", -1500},
      {"5V", 5000},
      {"99999999", std::numeric_limits<std::int32_t>::max()}, // clamped
      {"-99999999", std::numeric_limits<std::int32_t>::min()},
      {"1e3", 1000}, // a decimal fraction has no exponent
      {Value::Raw("3.35", 3), 3300},
  };
  for (const auto &c : cases) {
    const Parsed p = ParseSettings({{"TRAM.POD_VOLTAGE", c.text}});
    EXPECT_EQ(p.status, 0) << c.text.text;
    EXPECT_EQ(p.options.podVoltageMillivolts, c.millivolts) << c.text.text;
    EXPECT_EQ(p.options.podVoltageGiven, 1) << c.text.text;
  }
}

TEST(ProbeOptions, UartThreshold) {
  // Blanks before the digits and text after them are ignored, so " 300baud" is 300. A number too
  // large for 32 bits is clamped to the maximum, and a reported length of 3 turns "3001" into 300.
  const struct {
    Value text;
    std::int32_t threshold;
  } cases[] = {
      {"300", 300},
      {" 300baud", 300},
      {"99999999999", std::numeric_limits<std::int32_t>::max()},
      {Value::Raw("3001", 3), 300},
  };
  for (const auto &c : cases) {
    const Parsed p = ParseSettings({{"ORBEX.UART_BAUD_RATE_THRESHOLD", c.text}});
    EXPECT_EQ(p.status, 0) << c.text.text;
    EXPECT_EQ(p.options.uartThreshold, c.threshold) << c.text.text;
    EXPECT_EQ(p.options.uartThresholdGiven, 1);
  }
}

TEST(ProbeOptions, BooleanTexts) {
  Parsed p = ParseSettings({{"ORBEX.DUAL_UART_FOR_RADAR", "no"}});
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.options.dualUart, 0);
  EXPECT_EQ(p.options.dualUartGiven, 1);

  // Without the key the flag stays on by default and is marked as not given. An explicit "no"
  // above gives 0 with the given byte set.
  p = ParseSettings({});
  EXPECT_EQ(p.options.dualUart, 1);
  EXPECT_EQ(p.options.dualUartGiven, 0);

  // The reported length makes "yesno" a plain "yes". A zero written in hexadecimal, "0x0", counts
  // as off and is not refused as unknown.
  p = ParseSettings(
      {{"TRAM.POD_SUPPLY", Value::Raw("yesno", 3)}, {"TRAM.POD_VOLTAGE_SELECTION", "0x0"}});
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.options.podSupply, 1);
  EXPECT_EQ(p.options.voltageSelection, 0);
  EXPECT_EQ(p.options.voltageSelectionGiven, 1);
}

TEST(ProbeOptions, TextsAreCopiedWithinTheirBounds) {
  // The copy ends at the reported length or at the first NUL, whichever comes first: seven
  // characters of the driver, and two of the five reported for the serial. The std::string is
  // built with its length because a bare literal would already be cut at its NUL.
  Parsed p = ParseSettings({{"ORBEX.ECOM_DRVR", Value::Raw("abc.dllXYZ", 7)},
                            {"ORBEX.ECOM_SERIAL", Value::Raw(std::string("ab\0cd", 5), 5)}});
  ASSERT_EQ(p.status, 0);
  EXPECT_STREQ(p.options.ecomDriver, "abc.dll");
  EXPECT_STREQ(p.options.ecomSerial, "ab");
}

// --- a failing or silent database -------------------------------------------

TEST(ProbeOptions, DatabaseFailureWritesNothing) {
  constexpr std::int32_t kFailure = -55;
  // k counts the calls of one slot from 1. With EveryKey the eleventh text read is the dual-UART
  // flag, the last call of the whole parse, so even a failure there must find nothing stored. The
  // two number reads are the ecom port and the legacy port.
  const struct {
    DbSlot slot;
    int k;
  } cases[] = {
      {DbSlot::FindProperty, 1},    {DbSlot::FindProperty, 2},    {DbSlot::FindProperty, 4},
      {DbSlot::FindProperty, 6},    {DbSlot::FindProperty, 11},   {DbSlot::ReadStringValue, 1},
      {DbSlot::ReadStringValue, 2}, {DbSlot::ReadStringValue, 4}, {DbSlot::ReadStringValue, 11},
      {DbSlot::ReadNumberValue, 1}, {DbSlot::ReadNumberValue, 2},
  };
  for (const auto &c : cases) {
    Board board;
    board.settings(EveryKey());
    board.failCall(c.slot, c.k, kFailure);
    const Parsed p = Parse(board);
    EXPECT_EQ(p.status, kFailure) << kit::SlotName(c.slot) << " #" << c.k;
    EXPECT_TRUE(SameRecord(p.options, DefaultsWithPresent()))
        << kit::SlotName(c.slot) << " #" << c.k;
    // The last logged call must be the failing slot, so the parse stops at the first failure and
    // does not try the remaining keys.
    EXPECT_EQ(board.log().back().slot, c.slot) << "nothing is called after the failure";
  }

  // These two calls come before the settings item is known. The record therefore stays at the
  // plain defaults, with present still 0, unlike in the cases above.
  for (DbSlot slot : {DbSlot::GetNullItemId, DbSlot::GetSettingsItem}) {
    Board board;
    board.settings(EveryKey());
    board.failCall(slot, 1, kFailure);
    const Parsed p = Parse(board);
    EXPECT_EQ(p.status, kFailure);
    EXPECT_TRUE(SameRecord(p.options, Defaults()));
  }
}

TEST(ProbeOptions, SilentReadsLeaveNoStaleValues) {
  // An unwritten driver text is the null text: empty.
  Board text;
  text.settings({{"ORBEX.ECOM_DRVR", "e.dll"}});
  // A silent call reports success but leaves its output cell as it was. The parser must therefore
  // set each cell to a harmless value before the call, or it would act on whatever the cell held.
  text.silentCall(DbSlot::ReadStringValue, 1);
  EXPECT_EQ(Parse(text).status, RCX_E_PROBE_TEXT);

  // An unwritten port number is 0.
  Board number;
  number.settings({{"ORBEX.ECOM_DRVR", "e.dll"}, {"ORBEX.ECOM_PORT", 33}});
  // The number in the database is 33, but the call does not deliver it. The port becomes 0 and
  // still counts as given, because the key itself was found.
  number.silentCall(DbSlot::ReadNumberValue, 1);
  Parsed p = Parse(number);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.options.ecomPort, 0u);
  EXPECT_EQ(p.options.ecomPortGiven, 1);

  // An unwritten found byte is "not set".
  Board found;
  found.settings({{"ORBEX.ECOM_DRVR", "e.dll"}});
  // The driver key exists but its found byte is not written. The parser takes it as absent and
  // does not read the text.
  found.silentCall(DbSlot::FindProperty, 1);
  p = Parse(found);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.options.ecomDriverGiven, 0);
  EXPECT_EQ(found.calls(DbSlot::ReadStringValue), 0);

  // An unwritten settings item is none.
  Board settings;
  settings.settings({{"ORBEX.ECOM_DRVR", "e.dll"}});
  // The missing item id is treated like a board without settings: status 0 and present still 0.
  settings.silentCall(DbSlot::GetSettingsItem, 1);
  p = Parse(settings);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.options.present, 0);
}

// --- the access-port test ---------------------------------------------------

struct AccessCase {
  // The key matters as well as the name. pyrlite.dll as ecom driver does not lead to the question
  // about the first device, while the pod's names of that family do. The family text is matched
  // without regard to case, and "accport_x" shows that a matching start is not enough.
  const char *driverKey;
  const char *driver;
  const char *firstFamily; // null: the board has no device
  std::uint8_t accessPort;
  bool asked; // whether the database was asked about the first device
};

TEST(ProbeOptions, FirstDeviceAccessPort) {
  const AccessCase cases[] = {
      {"TRAM.POD_DRVR", "pyrlite_pod.dll", "accport_pc", 1, true},
      {"TRAM.POD_DRVR", "pyrlite_pod.dll", "ACCPORT", 1, true},
      {"TRAM.POD_DRVR", "pyrlite_pod.dll", "accport_x", 0, true},
      {"TRAM.POD_DRVR", "pyrlite_pod.dll", "core", 0, true},
      {"ORBEX.ECOM_DRVR", "c:\\x\\pyrpro.dll", "accport", 1, true},
      {"TRAM.POD_DRVR", "PYRLITE.dll", "accport", 0, false}, // the names are case-sensitive
      {"ORBEX.ECOM_DRVR", "pyrlite.dll", "accport", 0, false},
      {"TRAM.POD_DRVR", "pyrlite_pod.dll", nullptr, 0, true},
  };
  for (const AccessCase &c : cases) {
    Board board;
    board.settings({{c.driverKey, c.driver}});
    std::uint32_t device = 0;
    if (c.firstFamily != nullptr) {
      device = board.device("dap", c.firstFamily);
      // A second device of the access-port family is present whenever there is a first. If the
      // wrong device were asked about, the rows whose first family is "core" or "accport_x" would
      // wrongly give 1.
      board.device("cpu", "accport");
    }
    ProbeOptions o = Defaults();
    // Starting from 1 separates two results: a driver that leads to the question clears the flag
    // first, and one that does not leaves it alone, so the 1 must survive there.
    o.firstDeviceIsAccessPort = 1; // cleared before the test
    EXPECT_EQ(ParseProbeOptions(board.context(), board.table(), &o), 0) << c.driver;
    EXPECT_EQ(o.firstDeviceIsAccessPort, c.asked ? c.accessPort : 1) << c.driver;
    const auto asked = board.log(DbSlot::ItemOfDeviceNumber);
    // The size is asserted before asked[0] is used below, since indexing an empty log would be
    // undefined.
    ASSERT_EQ(asked.size(), c.asked ? 1u : 0u) << c.driver;
    if (!c.asked) continue;
    EXPECT_EQ(asked[0].item, 1u) << "device number 1 is device index 0";
    const auto summaries = board.log(DbSlot::GetDeviceSummary);
    // On a board without devices the first device is asked for but there is no item to summarise,
    // so the flag is 0 after a single call.
    ASSERT_EQ(summaries.size(), c.firstFamily != nullptr ? 1u : 0u) << c.driver;
    if (summaries.empty()) continue;
    EXPECT_EQ(summaries[0].item, device);
    EXPECT_EQ(summaries[0].summaryThirdIn, 9u);
    EXPECT_TRUE(summaries[0].summarySharedCell);
  }
}

TEST(ProbeOptions, AccessPortTestToleratesTheDatabase) {
  // Each way of not telling leaves the flag clear and the status 0.
  const auto setups = {
      +[](Board &b) { b.failCall(DbSlot::ItemOfDeviceNumber, 1, -9); },
      +[](Board &b) { b.silentCall(DbSlot::ItemOfDeviceNumber, 1); }, // error byte stays 1
      +[](Board &b) { b.errorByte(DbSlot::ItemOfDeviceNumber, 1, 3); },
      +[](Board &b) { b.failCall(DbSlot::GetDeviceSummary, 1, -9); },
      +[](Board &b) { b.silentCall(DbSlot::GetDeviceSummary, 1); }, // family text stays null
  };
  int which = 0;
  for (auto setup : setups) {
    Board board;
    board.settings({{"TRAM.POD_DRVR", "pyrlite.dll"}});
    // The first device is an access port, so an undisturbed parse would set the flag. The 0
    // expected below comes from the disturbance alone.
    board.device("dap", "accport");
    setup(board);
    const Parsed p = Parse(board);
    EXPECT_EQ(p.status, 0) << "setup " << which;
    EXPECT_EQ(p.options.firstDeviceIsAccessPort, 0) << "setup " << which;
    // Setups 0 to 2 disturb the lookup of the device's item, so no summary may follow. Setups 3
    // and 4 let the lookup succeed and disturb the summary itself.
    const bool summaryAsked = which >= 3;
    EXPECT_EQ(board.calls(DbSlot::GetDeviceSummary), summaryAsked ? 1 : 0) << "setup " << which;
    ++which;
  }
}

// --- selecting the active probe --------------------------------------------

struct SelectCase {
  // port is the value behind activePort after the selection. activePort names the field that
  // pointer must refer to, and with it the driver text that goes along.
  const char *name;
  Props settings;
  std::int32_t status;
  std::uint32_t kind;
  std::uint32_t port;
  const char *activePort; // "ecom", "legacy", "pod" or null
};

TEST(SelectActiveProbe, Cases) {
  // The selection checks the serial's form and the port's range for this driver's name,
  // pyrprou.out, which is what remains of the path. The row with the name in capitals takes port
  // 5000 without complaint, so the comparison is case-sensitive.
  const char *usb = "D:\\drivers\\pyrprou.out";
  // A serial has 17 characters and starts with "PX40-", and its last eight are read as a
  // hexadecimal port: "PX40-A1B2000000FF" gives 0xFF, or 255. Reading stops at the first character
  // that is no hex digit, so 0012ZZFF gives 0x12. Without a serial, port 4095 passes and 5000 is
  // refused. If no ecom port is given, the legacy port becomes the active one, even when it is not
  // given either.
  const SelectCase cases[] = {
      {"serial",
       {{"ORBEX.ECOM_DRVR", usb}, {"ORBEX.ECOM_SERIAL", "PX40-A1B2000000FF"}},
       0,
       pyrtessel::kProbeEcom,
       255,
       "ecom"},
      {"serial of 16",
       {{"ORBEX.ECOM_DRVR", usb}, {"ORBEX.ECOM_SERIAL", "PX40-A1B2000000F"}},
       RCX_E_BAD_SERIAL,
       pyrtessel::kProbeEcom,
       0,
       "ecom"},
      {"serial of 18",
       {{"ORBEX.ECOM_DRVR", usb}, {"ORBEX.ECOM_SERIAL", "PX40-A1B2000000FFF"}},
       RCX_E_BAD_SERIAL,
       pyrtessel::kProbeEcom,
       0,
       "ecom"},
      {"lower prefix",
       {{"ORBEX.ECOM_DRVR", usb}, {"ORBEX.ECOM_SERIAL", "px40-A1B2000000FF"}},
       RCX_E_BAD_SERIAL,
       pyrtessel::kProbeEcom,
       0,
       "ecom"},
      {"hex stops",
       {{"ORBEX.ECOM_DRVR", usb}, {"ORBEX.ECOM_SERIAL", "PX40-A1B20012ZZFF"}},
       0,
       pyrtessel::kProbeEcom,
       0x12,
       "ecom"},
      {"serial wins over port",
       {{"ORBEX.ECOM_DRVR", usb},
        {"ORBEX.ECOM_PORT", 5000},
        {"ORBEX.ECOM_SERIAL", "PX40-A1B2FFFFFFFF"}},
       0,
       pyrtessel::kProbeEcom,
       0xFFFFFFFF,
       "ecom"},
      {"port 5000",
       {{"ORBEX.ECOM_DRVR", usb}, {"ORBEX.ECOM_PORT", 5000}},
       RCX_E_BAD_PORT,
       pyrtessel::kProbeEcom,
       5000,
       "ecom"},
      {"port 4095",
       {{"ORBEX.ECOM_DRVR", usb}, {"ORBEX.ECOM_PORT", 4095}},
       0,
       pyrtessel::kProbeEcom,
       4095,
       "ecom"},
      {"legacy port",
       {{"ORBEX.ECOM_DRVR", usb}, {"ORBEX.ECOM_PORT_LEGACY", 4000}},
       0,
       pyrtessel::kProbeEcom,
       4000,
       "legacy"},
      {"legacy port 5000",
       {{"ORBEX.ECOM_DRVR", usb}, {"ORBEX.ECOM_PORT_LEGACY", 5000}},
       RCX_E_BAD_PORT,
       pyrtessel::kProbeEcom,
       5000,
       "legacy"},
      {"no port at all", {{"ORBEX.ECOM_DRVR", usb}}, 0, pyrtessel::kProbeEcom, 0, "legacy"},
      {"port 0 given", // whether the port is given decides, not its value
       {{"ORBEX.ECOM_DRVR", usb}, {"ORBEX.ECOM_PORT", 0}, {"ORBEX.ECOM_PORT_LEGACY", 5000}},
       0,
       pyrtessel::kProbeEcom,
       0,
       "ecom"},
      {"other driver",
       {{"ORBEX.ECOM_DRVR", "PYRPROU.OUT"}, {"ORBEX.ECOM_PORT", 5000}},
       0,
       pyrtessel::kProbeEcom,
       5000,
       "ecom"},
      {"both drivers",
       {{"ORBEX.ECOM_DRVR", "e.dll"},
        {"ORBEX.ECOM_PORT", 1},
        {"TRAM.POD_DRVR", "p.dll"},
        {"TRAM.POD_PORT", 2}},
       0,
       pyrtessel::kProbeEcom,
       1,
       "ecom"},
      {"pod",
       {{"TRAM.POD_DRVR", "p.dll"}, {"TRAM.POD_PORT", 2}},
       0,
       pyrtessel::kProbePod,
       2,
       "pod"},
      {"neither", {}, 0, pyrtessel::kProbeNone, 0, nullptr},
  };
  for (const SelectCase &c : cases) {
    Parsed p = ParseSettings(c.settings);
    // Parsing accepts all of these settings, the bad serials and ports among them. Those are
    // refused only by the selection.
    ASSERT_EQ(p.status, 0) << c.name;
    // The selection has to work on this record itself and not on a copy, because the pointers it
    // sets are compared below with the addresses of the record's own fields.
    ProbeOptions &o = p.options;
    EXPECT_EQ(SelectActiveProbe(&o), c.status) << c.name;
    // Kind, port pointer and driver are expected for refused cases too, so a caller must go by the
    // status and not by whether a probe appears to be selected.
    EXPECT_EQ(o.activeKind, c.kind) << c.name;
    const std::uint32_t *port = nullptr;
    const char *driver = nullptr;
    if (c.activePort != nullptr) {
      const std::string which = c.activePort;
      // The legacy port goes with the ecom driver, since there is no legacy driver text. Only the
      // pod brings a driver of its own.
      port = which == "ecom" ? &o.ecomPort : which == "legacy" ? &o.legacyEcomPort : &o.podPort;
      driver = which == "pod" ? o.podDriver : o.ecomDriver;
    }
    EXPECT_EQ(o.activePort, port) << c.name;
    EXPECT_EQ(o.activeDriver, driver) << c.name;
    // After a refused serial the port's value is not checked, so the 0 in those rows is a filler.
    // After a refused port it is checked: the 5000 stays in the record.
    if (port != nullptr && c.status != RCX_E_BAD_SERIAL) {
      EXPECT_EQ(*port, c.port) << c.name;
    }
  }
}

} // namespace
