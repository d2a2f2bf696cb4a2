// The test kit itself: the board's walks and misbehaviour, and the scan
// recorder's captures and step view, on which every other test relies.
#include "host.hpp"

#include "platform/tick.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

using kit::Board;
using kit::DbSlot;
using kit::ScanOp;
using kit::ScanRecorder;
using kit::Value;

// The id that the board hands back when a walk is over or a name is not found.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// A router with two subpaths (two devices, then none) and a third device.
struct SmallBoard {
  // Must stay the first member: the table, the context and the items below are initialised from it
  // in declaration order, and the order of the device calls fixes the device numbers that the
  // tests use.
  Board board;
  const ConfigDatabaseTable &t = *board.table();
  uintptr_t ctx = board.context();
  std::uint32_t settings = board.settings({{"ROUTER.IDLE_DELAY", 7}});
  std::uint32_t fam = board.family("armish", {{"FAMILY.ADAPTIVE", 1}});
  std::uint32_t router = board.device("r0", "linkmux_r");
  std::uint32_t dev1 = board.device("d1", "armish", {{"DEVICE.ADAPTIVE", 2}});
  std::uint32_t dev2 = board.device("d2", "other");
  // The members are listed against their creation order, so a walk that returned them in creation
  // order would fail the member checks.
  std::uint32_t sp1 = board.subpath("s1", router, {dev2, dev1});
  std::uint32_t sp2 = board.subpath("s2", router, {});
};

TEST(KitBoard, ItemsWalksAndLookups) {
  SmallBoard s;
  std::uint32_t id = 0, count = 0;
  // The 9s are neither 0 nor 1, so a call that leaves its byte unwritten cannot pass for one that
  // answered.
  std::uint8_t done = 9, error = 9, present = 0, found = 0;

  EXPECT_EQ(s.settings, 1u);
  ASSERT_EQ(s.t.GetSettingsItem(s.ctx, &id, &present), 0);
  EXPECT_EQ(id, s.settings);
  EXPECT_EQ(present, 1);

  // Devices in creation order, then done.
  std::vector<std::uint32_t> devices;
  ASSERT_EQ(s.t.FirstItemOfKind(s.ctx, RCX_ITEM_DEVICE, &id, &count, &done), 0);
  EXPECT_EQ(count, 3u);
  // `id` is both the current item and the output. The router, d1 and d2 are each stored before the
  // step onward; the third step sets done and leaves kNone in `id`.
  while (done == 0) {
    devices.push_back(id);
    ASSERT_EQ(s.t.NextItemOfKind(s.ctx, RCX_ITEM_DEVICE, id, &id, &done), 0);
  }
  EXPECT_EQ(devices, (std::vector<std::uint32_t>{s.router, s.dev1, s.dev2}));
  EXPECT_EQ(id, kNone);

  // Members in the order given, children of the router in creation order.
  ASSERT_EQ(s.t.FirstMemberItem(s.ctx, RCX_ITEM_SUBPATH, s.sp1, &id, &count, &error), 0);
  EXPECT_EQ(id, s.dev2);
  EXPECT_EQ(count, 2u);
  // Only the current member is passed, not the subpath. Stepping from d2 gives d1 with done 0;
  // stepping from d1 sets done, and error stays 0 because the end of a walk is not an error.
  ASSERT_EQ(s.t.NextMemberItem(s.ctx, id, &id, &done, &error), 0);
  EXPECT_EQ(id, s.dev1);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(s.t.NextMemberItem(s.ctx, id, &id, &done, &error), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(s.t.FirstChildItem(s.ctx, RCX_ITEM_DEVICE, s.router, &id, &count, &error), 0);
  EXPECT_EQ(id, s.sp1);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(s.t.NextChildItem(s.ctx, id, &id, &done, &error), 0);
  EXPECT_EQ(id, s.sp2);
  // An unknown parent is reported through the error byte while the status is still 0, so callers
  // have to check both.
  ASSERT_EQ(s.t.FirstMemberItem(s.ctx, RCX_ITEM_SUBPATH, 999, &id, &count, &error), 0);
  EXPECT_EQ(error, 1);

  // Device numbers here start at 1: number 2 is d1, the second device created, and number 0 is an
  // error.
  ASSERT_EQ(s.t.ItemOfDeviceNumber(s.ctx, 2, &id, &error), 0);
  EXPECT_EQ(id, s.dev1);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(s.t.ItemOfDeviceNumber(s.ctx, 0, &id, &error), 0);
  EXPECT_EQ(error, 1);

  ASSERT_EQ(s.t.FindItemByName(s.ctx, RCX_ITEM_FAMILY, "armish", &id, &found), 0);
  EXPECT_EQ(id, s.fam);
  // A null name counts as not found, with status 0, rather than as a failed call.
  ASSERT_EQ(s.t.FindItemByName(s.ctx, RCX_ITEM_FAMILY, nullptr, &id, &found), 0);
  EXPECT_EQ(id, kNone);
  EXPECT_EQ(found, 0);

  // The device entry and the summary's family text.
  const DeviceEntry *entry = nullptr;
  // Unlike device numbers, the record index starts at 0: index 1 is d1, and with three devices
  // index 3 is the first one refused.
  ASSERT_EQ(s.t.FetchDeviceRecord(s.ctx, 1, &entry), 0);
  EXPECT_EQ(entry, &s.board.entry(s.dev1));
  EXPECT_STREQ(entry->family, "armish");
  EXPECT_EQ(s.t.FetchDeviceRecord(s.ctx, 3, &entry), kit::kNoSuchDevice);
  // The 9 goes in through the third number, and the log must show it as the value found there on
  // entry. c[3] is passed for three outputs at once, which the log must report as a shared cell.
  std::uint32_t c[5] = {0, 0, 9, 0, 0};
  const char *family = nullptr;
  ASSERT_EQ(s.t.GetDeviceSummary(s.ctx, s.router, &c[0], &c[1], &c[2], &c[3], &c[4], &family, &c[3],
                                 &c[3]),
            0);
  EXPECT_STREQ(family, "linkmux_r");
  EXPECT_EQ(s.board.log().back().summaryThirdIn, 9u);
  EXPECT_TRUE(s.board.log().back().summarySharedCell);

  void **cell = nullptr;
  std::uint8_t valid = 0;
  ASSERT_EQ(s.t.GetItemDataSlot(s.ctx, s.sp2, &cell, &valid), 0);
  EXPECT_EQ(cell, s.board.cell(s.sp2));
  EXPECT_EQ(valid, 1);
}

TEST(KitBoard, PropertiesAnswerEveryReader) {
  // One stored value with the answer expected from each of the four readers. For the number rows
  // the flag matches the low byte, so 2 gives 2 and 256 gives 0, while the boolean is 1 for both.
  // Texts differ: "12" has flag 1, and "Yes" has flag 1 although its number is 0.
  struct Case {
    const char *name;
    Value value;
    std::string text;
    std::uint32_t number;
    std::uint8_t flag, boolean;
  } cases[] = {
      {"decimal text", "12", "12", 12, 1, 1}, {"hex text", "0x1F", "0x1F", 31, 1, 1},
      {"true word", "Yes", "Yes", 0, 1, 1},   {"plain word", "dr_only", "dr_only", 0, 0, 0},
      {"number 2", 2, "2", 2, 2, 1},          {"number 256", 256u, "256", 256, 0, 1},
      {"bool", true, "true", 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    const auto &t = *board.table();
    const std::uint32_t item = board.family("f", {{"K", c.value}});
    std::uint64_t handle = 0, length = 0;
    // No row expects 9, so a reader that writes nothing fails its check.
    std::uint8_t found = 0, flag = 9, boolean = 9;
    std::uint32_t number = 9;
    const char *text = nullptr;
    ASSERT_EQ(t.FindProperty(board.context(), item, "K", &handle, &found), 0);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(found, 1);
    t.ReadStringValue(board.context(), handle, &length, &text);
    t.ReadNumberValue(board.context(), handle, &number);
    t.ReadFlagValue(board.context(), handle, &flag);
    t.ReadBoolValue(board.context(), handle, &boolean);
    // Building the string from pointer and length checks the reported length together with the
    // characters.
    EXPECT_EQ(std::string(text, length), c.text);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(boolean, c.boolean);
  }

  // A missing property and handle 0 answer empty values; raw and null texts.
  Board board;
  const auto &t = *board.table();
  // The raw value holds four characters with a zero byte inside but claims a length of 9, so the
  // reported length can exceed the text behind it.
  const std::uint32_t item = board.family(
      "f", {{"RAW", Value::Raw(std::string("ab\0c", 4), 9)}, {"NULL", Value::NullText()}});
  std::uint64_t handle = 5, length = 5;
  std::uint8_t found = 5;
  const char *text = nullptr;
  ASSERT_EQ(t.FindProperty(board.context(), kNone, "RAW", &handle, &found), 0);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(found, 0);
  // Handle 0 reads as an empty string, not as a null pointer; only the NullText value below yields
  // null.
  t.ReadStringValue(board.context(), 0, &length, &text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(length, 0u);
  t.FindProperty(board.context(), item, "RAW", &handle, &found);
  t.ReadStringValue(board.context(), handle, &length, &text);
  EXPECT_EQ(length, 9u);
  // Compares the four characters and the terminator. A string comparison would stop at the inner
  // zero byte, and comparing the claimed 9 bytes would run past the literal.
  EXPECT_EQ(std::memcmp(text, "ab\0c", 5), 0);
  const char *rawText = text;
  board.setProperty(item, "RAW", "replaced"); // earlier texts stay readable
  EXPECT_EQ(std::memcmp(rawText, "ab\0c", 5), 0);
  t.FindProperty(board.context(), item, "NULL", &handle, &found);
  t.ReadStringValue(board.context(), handle, &length, &text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0u);

  // Devices and subpaths carry their name and family properties.
  const std::uint32_t dev = board.device("d", "linkmux_t");
  // The family given as the second argument of device() is readable as a property without being
  // listed among the properties.
  t.FindProperty(board.context(), dev, "DEVICE.FAMILY", &handle, &found);
  t.ReadStringValue(board.context(), handle, &length, &text);
  EXPECT_STREQ(text, "linkmux_t");
}

TEST(KitBoard, InjectedMisbehaviour) {
  // One board serves the whole test, and scripted behaviour stays in force from one section to the
  // next, so moving a section or adding a call shifts which call is hit.
  SmallBoard s;
  std::uint32_t id = 0, count = 0;
  std::uint8_t done = 7, error = 7;

  // The second call fails without writing; the first and third answer.
  s.board.failCall(DbSlot::FirstItemOfKind, 2, -55);
  EXPECT_EQ(s.t.FirstItemOfKind(s.ctx, RCX_ITEM_DEVICE, &id, &count, &done), 0);
  id = 42;
  EXPECT_EQ(s.t.FirstItemOfKind(s.ctx, RCX_ITEM_DEVICE, &id, &count, &done), -55);
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(s.t.FirstItemOfKind(s.ctx, RCX_ITEM_DEVICE, &id, &count, &done), 0);
  // The failed call is counted too, which matters when choosing the number of a later call to
  // script.
  EXPECT_EQ(s.board.calls(DbSlot::FirstItemOfKind), 3);

  // A silent call answers 0 and writes nothing at all.
  s.board.silentCall(DbSlot::ItemOfDeviceNumber, 1);
  id = 42;
  error = 7;
  EXPECT_EQ(s.t.ItemOfDeviceNumber(s.ctx, 1, &id, &error), 0);
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(error, 7);

  // An error byte on the k-th walk call; clearLog restarts the counting.
  s.board.errorByte(DbSlot::NextChildItem, 1, 1);
  // Resets the call numbers but keeps the scripts: the error byte set just above and the earlier
  // silent call both fire on the first call of their slot after this.
  s.board.clearLog();
  EXPECT_EQ(s.board.totalCalls(), 0);
  s.t.FirstChildItem(s.ctx, RCX_ITEM_DEVICE, s.router, &id, &count, &error);
  EXPECT_EQ(error, 0);
  s.t.NextChildItem(s.ctx, id, &id, &done, &error);
  EXPECT_EQ(error, 1);
  id = 42;
  EXPECT_EQ(s.t.ItemOfDeviceNumber(s.ctx, 1, &id, &error), 0);
  EXPECT_EQ(id, 42u); // the first call since clearLog is silent again
  EXPECT_EQ(s.t.ItemOfDeviceNumber(s.ctx, 1, &id, &error), 0);
  EXPECT_EQ(id, s.router);

  // Endless items, overridden counts, cell and entry misbehaviour.
  s.board.endlessItems(true);
  s.board.overrideCount(DbSlot::FirstItemOfKind, 5);
  s.t.FirstItemOfKind(s.ctx, RCX_ITEM_SUBPATH, &id, &count, &done);
  EXPECT_EQ(count, 5u);
  // s2 is the last subpath, so with endless items the walk wraps round to s1 and done stays 0.
  s.t.NextItemOfKind(s.ctx, RCX_ITEM_SUBPATH, s.sp2, &id, &done);
  EXPECT_EQ(id, s.sp1);
  EXPECT_EQ(done, 0);
  void **cell = nullptr;
  std::uint8_t valid = 1;
  s.board.setCellValid(s.sp1, false);
  s.t.GetItemDataSlot(s.ctx, s.sp1, &cell, &valid);
  EXPECT_EQ(valid, 0);
  // A null address still comes with valid 1, so the valid byte alone does not tell a caller that
  // the cell can be used.
  s.board.setNullCellAddress(s.sp2);
  s.t.GetItemDataSlot(s.ctx, s.sp2, &cell, &valid);
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(valid, 1);
  // Starts out pointing at a real entry, so the null seen afterwards must have been written by the
  // call.
  const DeviceEntry *entry = &s.board.entry(s.router);
  s.board.setFetchNullEntry(true);
  EXPECT_EQ(s.t.FetchDeviceRecord(s.ctx, 0, &entry), 0);
  EXPECT_EQ(entry, nullptr);
}

// A scan request as the primitives build it.
ScanRequest Request(std::uint32_t mode, std::uint32_t kind, std::uint32_t end, std::uint32_t form) {
  // Request(1, 2, 5, 4) yields {1, 2, 1, 5, 2, 4, 0, 4, 1, 0}: mode, kind, end and form land in
  // the first, second, fourth and eighth fields.
  return ScanRequest{{mode, kind, 1, end, 2, 4, 0, form, 1, 0}};
}

TEST(KitScanRecorder, CapturesPoisonAndSteps) {
  ScanRecorder scan;
  const ScanServiceTable &t = *scan.table();
  scan.queueCapture(std::vector<std::uint32_t>{0x11, 0x22});
  scan.queueCaptures({0x33});
  scan.defaultCapture(0x77);
  scan.failCall(ScanOp::ScanInOut, 4, -9);

  // A scan of 40 bits takes two 32-bit words: the first holds the low 32 bits, the second the
  // remaining 8.
  const std::uint32_t out[2] = {0x800048, 0xAB};
  std::uint32_t capture[2] = {0, 0};
  const ScanRequest held = Request(1, 2, 5, 4), done = Request(2, 2, 5, 4);
  ScanData data{1, 40, 0, {0, 0, 0}, out, capture};

  EXPECT_EQ(t.ScanInOut(scan.context(), &held, &data), 0);
  // A mode 1 scan gets poison and uses up no queued capture: 0x11 and 0x22 are still there for the
  // mode 2 scan that follows.
  EXPECT_EQ(capture[0], ScanRecorder::kPoison);
  EXPECT_EQ(capture[1], ScanRecorder::kPoison);
  EXPECT_EQ(t.ScanInOut(scan.context(), &done, &data), 0);
  EXPECT_EQ(capture[0], 0x11u);
  EXPECT_EQ(capture[1], 0x22u);
  EXPECT_EQ(t.ScanInOut(scan.context(), &done, &data), 0);
  EXPECT_EQ(capture[0], 0x33u);
  // The queued capture has one word but the scan covers two, so the rest is cleared rather than
  // left at the old 0x22.
  EXPECT_EQ(capture[1], 0u);
  capture[0] = 5;
  EXPECT_EQ(t.ScanInOut(scan.context(), &done, &data), -9); // failed: no capture
  EXPECT_EQ(capture[0], 5u);
  EXPECT_EQ(t.ScanInOut(scan.context(), &done, &data), 0);
  // Both queued captures are used up by now, so the default answers.
  EXPECT_EQ(capture[0], 0x77u);
  EXPECT_EQ(scan.log()[3].returned, -9);
  EXPECT_EQ(scan.log()[0].bitsOut, (std::vector<std::uint32_t>{0x800048, 0xAB}));

  // The fill scan passes only 16 bytes: the recorder reads no further.
  alignas(8) unsigned char fillOnly[16] = {};
  // Only the first 16 bytes of this are copied into the aligned buffer that is passed as ScanData,
  // so reading any later field would overrun the buffer.
  ScanData head{1, 6, 1, {0, 0, 0}, nullptr, nullptr};
  std::memcpy(fillOnly, &head, sizeof(fillOnly));
  const ScanRequest fill = Request(1, 1, 2, 1);
  t.ScanFill(scan.context(), &fill, reinterpret_cast<const ScanData *>(fillOnly));
  const std::uint32_t word = 0x800048;
  ScanData writeData{1, 24, 0, {0, 0, 0}, &word, nullptr};
  const ScanRequest write = Request(1, 2, 5, 4);
  t.ScanOut(scan.context(), &write, &writeData, nullptr);
  // A move uses only the third and fourth fields: 2 and 5 come back as Move(2, PDR) in the step
  // view.
  const ScanRequest move{{0, 0, 2, 5, 0, 0, 0, 0, 0, 0}};
  t.MoveState(scan.context(), &move, nullptr, 1);
  t.Control(scan.context(), 12, 0);
  t.IdleDelay(scan.context(), 3);
  t.SelectPath(scan.context(), 0x10);
  const std::uint32_t ids[2] = {4, 5};
  // This call returns -120 with no failure scripted, yet its ids are logged.
  EXPECT_EQ(t.PodConnect(scan.context(), 0x43, 0x10, ids, 2), -120);
  EXPECT_EQ(scan.log().back().podIds, (std::vector<std::uint32_t>{4, 5}));

  using namespace kit::seq;
  const kit::Steps expected = Flatten({
      Read(DR, PDR, 40, 0x800048),
      Poll(DR, PDR, 40, 0x800048, 3),
      Ones(IR, IDLE, 6),
      Write(1, DR, PDR, 24, 0x800048),
      Move(2, PDR),
      Finish(),
      Idle(3),
      Path(0x10),
      kit::seq::PodConnect(),
  });
  EXPECT_EQ(scan.steps(), expected);
  std::string why;
  EXPECT_TRUE(scan.wellFormed(&why)) << why;

  std::ostringstream printed;
  // Steps 0 to 4 are the five ScanInOut calls, the failed one included, and step 5 is the fill, so
  // index 6 is the ScanOut.
  printed << expected[6];
  EXPECT_EQ(printed.str(), "ScanOut(reg 2, mode 1, end 5, bits 24, value 0x800048)");

  // A misfit is named.
  t.Control(scan.context(), 11, 0);
  EXPECT_FALSE(scan.wellFormed(&why));
  EXPECT_NE(why.find("Control"), std::string::npos);
  scan.clear();
  EXPECT_TRUE(scan.log().empty());
  EXPECT_EQ(scan.calls(ScanOp::ScanInOut), 0);
}

TEST(KitHost, ParamsAndScriptedClock) {
  kit::Host host;
  const CreateHandleParams p = host.params(3);
  EXPECT_EQ(p.instance, 3u);
  EXPECT_EQ(p.scanTable, host.scan.table());
  EXPECT_EQ(p.scanContext, host.scan.context());
  EXPECT_EQ(p.databaseTable, host.board.table());
  EXPECT_EQ(p.databaseContext, host.board.context());
  const kit::Props probe = kit::ProbeSettings({{"ROUTER.IDLE_DELAY", 1}});
  // The one setting passed in sits at index 1, between two that ProbeSettings adds itself; its
  // number 1 also carries the text "1".
  ASSERT_EQ(probe.size(), 3u);
  EXPECT_EQ(probe[0].first, "ORBEX.ECOM_DRVR");
  EXPECT_EQ(probe[1].second.text, "1");

  {
    kit::ScriptedClock clock({5, 9});
    EXPECT_EQ(pyrtessel::platform::TickMilliseconds(), 5u);
    EXPECT_EQ(pyrtessel::platform::TickMilliseconds(), 9u);
    // Once the script runs out the last value repeats, and that read is counted as well.
    EXPECT_EQ(pyrtessel::platform::TickMilliseconds(), 9u);
    EXPECT_EQ(clock.reads(), 3);
  }
}

} // namespace
