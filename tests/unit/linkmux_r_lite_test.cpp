// linkmux_r_lite and linkmux_s_lite routers through the route dispatch: the
// short open and close, and connect and disconnect writing each port once
// by the linkmux_r port rule, with no read, no wait and no accounting.
#include "linkmux32_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace linkmux32_test;
using kit::DbSlot;
using kit::ScanOp;

// 0x2108 is 0x2000, 0x100 and 0x8 together. A connect sets all three in a single write, where
// linkmux_r needs an enable pass and a select pass.
constexpr std::uint32_t kConnectData = 0x2108;    // enable, select, force
// Select and force are both cleared by the one disconnect write, while the enable bit stays set.
constexpr std::uint32_t kDisconnectData = 0x2000; // enable

// One instruction scan that stops in pause-IR. The linkmux_r tests expect a further move to
// pause-DR here, so the two helpers are not interchangeable.
Steps EnterRouterWords() { return seq::Write(1, IR, PIR, 6, 2); }
Steps InstructionOnes() { return seq::Ones(IR, IDLE, 6); }

TEST(LinkmuxRLite, OpenSendsOnlyTheConnectCode) {
  for (const char *family : {"linkmux_r_lite", "linkmux_s_lite"}) {
    SCOPED_TRACE(family);
    // Both settings add scans to a linkmux_r open, the control word and the private instruction.
    // They are switched on here to show that a lite open takes no notice of them.
    Rig rig(family, {{"ROUTER.RGST_SUPPORT", true}, {"ROUTER.PRIVATE_INST", true}});
    ASSERT_TRUE(rig.create());
    EXPECT_EQ(rig.open(), RCX_OK);
    EXPECT_EQ(rig.host.scan.steps(),
              seq::Flatten({seq::Write(1, IR, IDLE, 6, 7), seq::Write(1, DR, PDR, 8, kConnectCode),
                            DispatchFinish()}));
    // A linkmux_r open would fetch the record a second time for its clock field.
    EXPECT_EQ(rig.host.board.calls(DbSlot::FetchDeviceRecord), 1); // the dispatch's own
    EXPECT_TRUE(rig.wellFormed());
  }
}

TEST(LinkmuxRLite, CloseFillsTheInstructionRegister) {
  // Register support would bring a close value into the control word of linkmux_s; the lite close
  // has no control word to put it in.
  Rig rig("linkmux_s_lite", {{"ROUTER.RGST_SUPPORT", true}});
  ASSERT_TRUE(rig.create());
  EXPECT_EQ(rig.close(), RCX_OK);
  EXPECT_EQ(rig.host.scan.steps(), seq::Flatten({InstructionOnes(), DispatchFinish()}));
}

// One write per port; the force bit is written whatever the setting.
struct PortCase {
  const char *family;
  Props subpath;
  std::int32_t status;
  std::uint32_t port;
};

// Types "both" and "legacy" spread addresses 0 to 31 over two blocks: 5 gives Port(1, 5), and 17
// gives Port(2, 1), since 17 - 16 = 1. Debug address 20 is where the families differ:
// linkmux_r_lite refuses it, linkmux_s_lite maps it to Port(3, 4). A virtual subpath goes to
// Port(0, 0) whatever its address.
const PortCase kPortCases[] = {
    {"linkmux_r_lite", {{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 5}}, 0, Port(1, 5)},
    {"linkmux_r_lite", {{"SUBPATH.TYPE", "legacy"}, {"SUBPATH.ADDRESS", 17}}, 0, Port(2, 1)},
    {"linkmux_s_lite", {{"SUBPATH.ADDRESS", 17}}, 0, Port(2, 1)},
    {"linkmux_r_lite", {{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 32}}, RCX_E_SUBPATH_TYPE, 0},
    {"linkmux_r_lite", {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 4}}, 0, Port(2, 4)},
    {"linkmux_s_lite", {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 4}}, 0, Port(2, 4)},
    {"linkmux_r_lite", {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 20}}, RCX_E_SUBPATH_TYPE, 0},
    {"linkmux_s_lite", {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 20}}, 0, Port(3, 4)},
    {"linkmux_s_lite", {{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 32}}, RCX_E_SUBPATH_TYPE, 0},
    {"linkmux_r_lite",
     {{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 3}, {"SUBPATH.FORCE", false}},
     0,
     Port(1, 3)},
    {"linkmux_s_lite", {{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 16}}, RCX_E_SUBPATH_TYPE, 0},
    {"linkmux_r_lite", {{"SUBPATH.TYPE", "virtual"}, {"SUBPATH.ADDRESS", 27}}, 0, Port(0, 0)},
};

TEST(LinkmuxRLite, ConnectAndDisconnectByThePortRule) {
  for (const PortCase &c : kPortCases) {
    // A row with a single setting has the same front and back, so its value appears twice in the
    // trace.
    SCOPED_TRACE(std::string(c.family) + " " + c.subpath.front().second.text + " " +
                 c.subpath.back().second.text);
    Rig rig(c.family);
    const std::uint32_t sp = rig.subpath(c.subpath);
    ASSERT_TRUE(rig.create());
    ASSERT_EQ(rig.open(), RCX_OK);

    // Drops the scans of the open, so that the comparison starts at the connect.
    rig.clearLogs();
    EXPECT_EQ(rig.connect({sp}), c.status);
    // The port is worked out only after the router words are selected, so a refused subpath still
    // leaves that one scan behind, but no port write, hand-over or finish.
    EXPECT_EQ(rig.host.scan.steps(),
              c.status != RCX_OK
                  ? EnterRouterWords()
                  : seq::Flatten({EnterRouterWords(), PortWrite(kWrite | c.port | kConnectData),
                                  InstructionOnes(), HandOver(), DispatchFinish()}));

    rig.clearLogs();
    EXPECT_EQ(rig.disconnect({sp}), c.status);
    // The closing steps differ from a connect: EndPorts takes the place of the all-ones
    // instruction, and both come before the hand-over.
    EXPECT_EQ(rig.host.scan.steps(),
              c.status != RCX_OK
                  ? EnterRouterWords()
                  : seq::Flatten({EnterRouterWords(), PortWrite(kWrite | c.port | kDisconnectData),
                                  EndPorts(), HandOver(), DispatchFinish()}));
  }
}

TEST(LinkmuxRLite, ThreeSubpaths) {
  // DOT7 support together with an adaptive device is what makes linkmux_r count a connection, so
  // the zero count below is a real result. The delay of 7 has to reappear in HandOver(7).
  Rig rig("linkmux_s_lite", {{"ROUTER.IDLE_DELAY", 7}, {"ROUTER.DOT7_SUPPORT", true}});
  const std::uint32_t a = rig.subpath({{"SUBPATH.ADDRESS", 1}}, true);
  const std::uint32_t b = rig.subpath({{"SUBPATH.TYPE", "debug"}, {"SUBPATH.ADDRESS", 2}});
  const std::uint32_t c = rig.subpath({{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 3}});
  ASSERT_TRUE(rig.create());

  // No open comes first; the lite connect does not depend on one.
  EXPECT_EQ(rig.connect({a, b, c}), RCX_OK);
  // Connect writes the ports back to back. Disconnect below puts NextPort between two writes and
  // EndPorts after the last.
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortWrite(kWrite | Port(1, 1) | kConnectData),
                          PortWrite(kWrite | Port(2, 2) | kConnectData),
                          PortWrite(kWrite | Port(1, 3) | kConnectData), InstructionOnes(),
                          HandOver(7), DispatchFinish()}));

  rig.clearLogs();
  EXPECT_EQ(rig.disconnect({a, b, c}), RCX_OK);
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortWrite(kWrite | Port(1, 1) | kDisconnectData),
                          NextPort(), PortWrite(kWrite | Port(2, 2) | kDisconnectData), NextPort(),
                          PortWrite(kWrite | Port(1, 3) | kDisconnectData), EndPorts(), HandOver(7),
                          DispatchFinish()}));
  // No adaptive lookup and no count, even with an adaptive device.
  EXPECT_EQ(rig.host.board.calls(DbSlot::FirstMemberItem), 0);
  EXPECT_EQ(rig.adaptiveConnections(), 0u);
  EXPECT_TRUE(rig.wellFormed());
}

// The lite routers do their own work even when the probe names the pod
// driver that takes jobs from linkmux_r.
TEST(LinkmuxRLite, NothingIsOfferedToThePodDriver) {
  for (const char *family : {"linkmux_r_lite", "linkmux_s_lite"}) {
    SCOPED_TRACE(family);
    // This is the driver name that linkmux_r does offer its jobs to, so only the router family can
    // keep the pod out.
    Rig rig(family, {{"TRAM.POD_DRVR", "jiopyrlite.dll"}});
    const std::uint32_t sp = rig.subpath({{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 5}});
    ASSERT_TRUE(rig.create());
    // The pod would report success for both jobs; an offer would then replace the scans and the
    // path selections counted below.
    rig.host.scan.podResults(0, 0);
    EXPECT_EQ(rig.connect({sp}), RCX_OK);
    EXPECT_EQ(rig.disconnect({sp}), RCX_OK);
    EXPECT_EQ(rig.host.scan.calls(ScanOp::PodConnect), 0);
    EXPECT_EQ(rig.host.scan.calls(ScanOp::PodDisconnect), 0);
    EXPECT_EQ(rig.host.scan.calls(ScanOp::SelectPath), 2);
  }
}

TEST(LinkmuxRLite, NoSubpaths) {
  Rig rig("linkmux_r_lite");
  ASSERT_TRUE(rig.create());
  // An empty list is a success and still goes through the router words, the fill and the
  // hand-over.
  EXPECT_EQ(rig.connect({}), RCX_OK);
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), InstructionOnes(), HandOver(), DispatchFinish()}));
  rig.clearLogs();
  EXPECT_EQ(rig.disconnect({}), RCX_OK);
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), EndPorts(), HandOver(), DispatchFinish()}));
}

TEST(LinkmuxRLite, RefusedSecondOfThreeLeavesTheFirstWrittenAndTheThirdUntouched) {
  Rig rig("linkmux_r_lite");
  const std::uint32_t a = rig.subpath({{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 5}});
  // Type "test" accepts addresses below 16 only, so 16 is the first one refused.
  const std::uint32_t b = rig.subpath({{"SUBPATH.TYPE", "test"}, {"SUBPATH.ADDRESS", 16}});
  const std::uint32_t c = rig.subpath({{"SUBPATH.TYPE", "both"}, {"SUBPATH.ADDRESS", 6}});
  ASSERT_TRUE(rig.create());
  EXPECT_EQ(rig.connect({a, b, c}), RCX_E_SUBPATH_TYPE);
  // The list is resolved one subpath at a time, not checked beforehand: port 5 is already
  // connected when the second is refused, and nothing undoes it or closes the sequence.
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortWrite(kWrite | Port(1, 5) | kConnectData)}));
  rig.clearLogs();
  EXPECT_EQ(rig.disconnect({a, b, c}), RCX_E_SUBPATH_TYPE);
  // NextPort has already gone out when the second subpath is resolved, so it is the last step that
  // remains.
  EXPECT_EQ(rig.host.scan.steps(),
            seq::Flatten({EnterRouterWords(), PortWrite(kWrite | Port(1, 5) | kDisconnectData),
                          NextPort()}));
}

TEST(LinkmuxRLite, SubpathSettingsFailureIsReturned) {
  Rig rig("linkmux_r_lite");
  const std::uint32_t sp = rig.subpath({{"SUBPATH.ADDRESS", 5}});
  ASSERT_TRUE(rig.create());
  // Made invalid only after the handle exists, so the connect is the step that runs into it. The
  // router words are already out by then, because settings are read while walking the list.
  rig.host.board.setCellValid(sp, false);
  EXPECT_EQ(rig.connect({sp}), RCX_E_NO_CELL);
  EXPECT_EQ(rig.host.scan.steps(), EnterRouterWords());
  rig.host.board.setCellValid(sp, true);
}

} // namespace
