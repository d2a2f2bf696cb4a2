// The checks of whole route steps. Each reads the step's calls as the
// component made them and the router's registers as the step left them,
// and holds them to what a step of that kind, on that router, with the
// board's settings, must do.
#include "sim/step_check.hpp"

#include "sim/chain.hpp"

#include <algorithm>

namespace sim::detail {

namespace {

using Kind = StepCall::Kind;

constexpr std::uint32_t Bit(unsigned bit) { return std::uint32_t{1} << bit; }

// Status bits of a port control register, on every family.
constexpr std::uint32_t kStatusBits = Bit(0) | Bit(1);
// Used for both router widths: in the deselect write of the 24-bit routers and in the words of the
// lite.
constexpr std::uint32_t kSelectBit = Bit(8);

// 24-bit routers.
constexpr std::uint32_t kShortEnablePair = Bit(6) | Bit(3);
// Bits 15 and 14 (0xC000), which CheckKeptBits compares before and after the step on every port of
// a 24-bit router.
constexpr std::uint32_t kShortKeptBits = Bit(15) | Bit(14);
constexpr RegisterAddress kSystemRegister{2, 0};
constexpr RegisterAddress kPinRegister{3, 0};
// A settings value above this would run into the word's address fields, so CheckShortRegisters
// gives up on such a value.
constexpr std::uint32_t kShortDataMask = 0xFFFF;

// 32-bit routers.
constexpr std::uint32_t kLongDataMask = 0xFFFFFF;
constexpr RegisterAddress kControlRegister{0, 1};
constexpr std::uint32_t kForceBit = Bit(3);
constexpr std::uint32_t kEnableBit = Bit(13);
constexpr std::uint32_t kCancelResetBit = Bit(16);
constexpr std::uint32_t kLongKeptBits = 0xF800 & ~kEnableBit; // the enable write sets bit 13
// 0x2108: enable, select and force.
constexpr std::uint32_t kLiteConnected = kEnableBit | kSelectBit | kForceBit;
constexpr std::uint32_t kLiteDisconnected = kEnableBit;
// The bits in which the lite's stored port register is compared, 0x1F808. The select bit is not
// among them, so a connected port is compared as 0x2008 and a disconnected one as 0x2000; the link
// itself is checked in CheckPorts.
constexpr std::uint32_t kLitePortStored = kCancelResetBit | 0xF800 | kForceBit;
constexpr std::uint32_t kClockBit = Bit(12);
constexpr std::uint32_t kEdgeBit = Bit(17);
// The control register bits an open carries over from before the step; the rest come from the
// settings. For the R variant that is 0x40A80, for the S variant below 0x40AC0, which adds bit 6.
constexpr std::uint32_t kRKeptOnOpen = Bit(18) | Bit(11) | Bit(9) | Bit(7);
constexpr std::uint32_t kSKeptOnOpen = kRKeptOnOpen | Bit(6);
constexpr std::uint32_t kTKeptOnOpen = Bit(7) | Bit(6);
// A close carries over bit 7 alone, on linkmux_r/s and linkmux_t alike.
constexpr std::uint32_t kKeptOnClose = Bit(7);

// Families that go through the same sequence share a value, and the checks branch on it instead of
// on the family.
enum class Driver : std::uint8_t { Short, Q, RS, Lite, T };

// linkmux_q is picked by its keyword before the select rule is looked at, because its connect code
// follows rules of its own (CheckConnectCode). Elsewhere it is treated as the other 24-bit routers
// are, through IsShort.
Driver DriverOf(const RouterFamily &family) {
  if (std::string_view(family.keyword) == "linkmux_q") return Driver::Q;
  switch (family.selectRule) {
  case SelectRule::ReadyWithEnablePair:
    return Driver::Short;
  case SelectRule::EnabledAndReady:
    return Driver::RS;
  case SelectRule::Enabled:
    return Driver::Lite;
  case SelectRule::Ready:
    break;
  }
  return Driver::T;
}

bool IsShort(Driver driver) { return driver == Driver::Short || driver == Driver::Q; }

// The mode values that select the plain connect and disconnect of a 24-bit router.
bool IsPlainMode(std::uint32_t mode) { return mode == 1 || mode == 3; }

const char *OperationName(RouteOperation operation) {
  switch (operation) {
  case RouteOperation::Open:
    return "open";
  case RouteOperation::Close:
    return "close";
  case RouteOperation::Connect:
    return "connect";
  case RouteOperation::Disconnect:
    break;
  }
  return "disconnect";
}

// The failures after which CheckShape expects no closing Control. Other failing statuses are not
// held to that.
bool IsPortFailure(std::int32_t status) {
  return status == RCX_E_PORT_STATUS || status == RCX_E_PORT_STATUS0 ||
         status == RCX_E_POLL_TIMEOUT || status == RCX_E_SUBPATH_TYPE;
}

// Everything a check needs to know about the step's router.
struct Context {
  // Most members are references into the chain and the StepCheck, so a Context must not outlive
  // the checkDriven call that builds it.
  const Simulator::Impl &chain;
  const RouteStep &step;
  const TapModel &tap;
  const TapSpec &spec;
  const RouterModel &router;
  Driver driver;
  // In the order they were made, database calls included, so a neighbour in this list is a
  // neighbour in the step's traffic as a whole.
  const std::vector<StepCall> &calls;
  // The listed subpath ids as indexes into the board's subpaths, in list order. Ids the board does
  // not know are left out, so this can be shorter than step.subpathIds.
  const std::vector<std::size_t> &subpaths;
  std::int32_t status;
  Reporter &reporter;

  const RouterSettings &settings() const { return chain.spec.settings; }
  std::string label() const {
    return std::string(OperationName(step.operation)) + " of " + tap.name();
  }
  bool opens() const { return step.operation == RouteOperation::Open; }
  bool closes() const { return step.operation == RouteOperation::Close; }
  bool connects() const { return step.operation == RouteOperation::Connect; }
  bool disconnects() const { return step.operation == RouteOperation::Disconnect; }
  // A pod call with any answer but RCX_E_POD_NOT_DONE counts, a failure too. The pod then stood in
  // for the scans, so the checks that look for scans, moves or waits are skipped.
  bool podDid() const {
    return std::any_of(calls.begin(), calls.end(), [](const StepCall &call) {
      return call.kind == Kind::Pod && call.answer != RCX_E_POD_NOT_DONE;
    });
  }
  void warn(WarningCode code, const std::string &text) const {
    reporter.warn(code, [&] { return label() + ": " + text; });
  }
};

// A router word the component shifted to the step's router.
struct Word {
  bool write = false;
  RegisterAddress address;
  std::uint32_t data = 0;
  // True when the scan also captured. Together with write and scan mode 2 this is the mark of a
  // wait, which CheckShape and CheckWaits look for.
  bool exchange = false;
  std::uint32_t scanMode = 0;
};

// Router words are recognised by shape: a data scan (register kind 2) with bits of its own rather
// than a fill, exactly as long as the family's word. The order of the calls is kept, which
// WritesTo depends on.
std::vector<Word> RouterWords(const Context &c) {
  std::vector<Word> words;
  const WordForm &form = *c.router.family().word;
  for (const StepCall &call : c.calls) {
    if (call.kind != Kind::Scan || call.registerKind != 2 || call.fill ||
        call.bitCount != form.length)
      continue;
    Word word;
    // The word is taken apart by the family's own layout: one write bit, the block and port
    // fields, and the data under its mask.
    word.write = ((call.word >> form.writeBit) & 1) != 0;
    word.address = {(call.word >> form.blockShift) & kBlockFieldMask,
                    (call.word >> form.portShift) & kPortFieldMask};
    word.data = call.word & form.dataMask;
    word.exchange = call.captured;
    word.scanMode = call.scanMode;
    words.push_back(word);
  }
  return words;
}

// A register as the step leaves it: a write parked in Pause-DR takes
// effect as the next step leaves the pause, so it counts as made.
std::uint32_t StoredAt(const Context &c, RegisterAddress address) {
  // A register without a stored value counts as 0.
  const std::uint32_t stored = c.router.storedAt(address).value_or(0);
  // A write can be pending just when the chain rests in Pause-DR and this TAP has its router word
  // register selected. In every other case the stored value is the final one.
  if (c.chain.state != TapState::PauseDr || c.tap.selected() != DataRegister::RouterWord)
    return stored;
  const WordForm &form = *c.router.family().word;
  // The word still sits in the shift register, so it is decoded here the same way RouterWords
  // decodes a finished scan.
  const auto pending = static_cast<std::uint32_t>(c.tap.shiftRegister(false));
  const RegisterAddress target{(pending >> form.blockShift) & kBlockFieldMask,
                               (pending >> form.portShift) & kPortFieldMask};
  // A pending read changes nothing, and a pending write to another register does not concern this
  // one.
  if (((pending >> form.writeBit) & 1) == 0 || !(target == address)) return stored;
  return pending & form.dataMask;
}

// --- the step's shape -----------------------------------------------------------

void CheckHandOver(const Context &c) {
  const RouterSettings &settings = c.settings();
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    const StepCall &call = c.calls[i];
    const Kind before = i > 0 ? c.calls[i - 1].kind : Kind::Pod;
    if (call.kind == Kind::IdleDelay) {
      // The hand-over is Control, IdleDelay, SelectPath, each directly after the other. A call of
      // another kind in between, a database call for instance, breaks the order too.
      if (call.value != settings.idleDelay)
        c.warn(WarningCode::StepShape, "IdleDelay " + std::to_string(call.value) +
                                           "; ROUTER.IDLE_DELAY is " +
                                           std::to_string(settings.idleDelay));
      if (before != Kind::Control)
        c.warn(WarningCode::StepShape, "an IdleDelay that does not follow a Control");
    }
    if (call.kind == Kind::SelectPath && before != Kind::IdleDelay)
      c.warn(WarningCode::StepShape, "a SelectPath that does not follow an IdleDelay");
  }
}

// Checks which calls a step must have and how it must end. The rules about the ending and the
// number of SelectPath calls depend on the status; those below them hold for failed steps as well.
void CheckShape(const Context &c) {
  const std::size_t selects = static_cast<std::size_t>(
      std::count_if(c.calls.begin(), c.calls.end(),
                    [](const StepCall &call) { return call.kind == Kind::SelectPath; }));
  const bool routes = c.connects() || c.disconnects();
  if (c.status == RCX_OK) {
    if (c.calls.empty() || c.calls.back().kind != Kind::Control)
      c.warn(WarningCode::StepShape, "a step that succeeds ends with the closing Control");
    // A connect or disconnect done with scans selects its path exactly once. One done by the pod
    // selects none, and neither does an open or a close.
    const std::size_t wanted = routes && !c.podDid() ? 1 : 0;
    if (selects != wanted)
      c.warn(WarningCode::StepShape, std::to_string(selects) +
                                         " SelectPath calls; the step makes " +
                                         std::to_string(wanted));
    for (const StepCall &call : c.calls)
      if (call.kind == Kind::SelectPath && call.value != c.step.pathValue)
        c.warn(WarningCode::StepShape, "SelectPath " + std::to_string(call.value) +
                                           "; the step's path value is " +
                                           std::to_string(c.step.pathValue));
  } else if (IsPortFailure(c.status) && !c.calls.empty() && c.calls.back().kind == Kind::Control) {
    // Reached when a port failed and the last call was a Control all the same. Control is the
    // closing call of a success.
    c.warn(WarningCode::StepShape, "a step that fails ends with a Control");
  }
  CheckHandOver(c);
  // The move that ends a disconnect's router-word scans goes back to
  // Run-Test/Idle with argument 1.
  for (const StepCall &call : c.calls)
    if (call.kind == Kind::Move && call.endState == 2 && call.value != 1)
      c.warn(WarningCode::StepShape, "MoveState (" + std::to_string(call.value) +
                                         ", 2); the move back to Run-Test/Idle is (1, 2)");
  const std::vector<Word> words = RouterWords(c);
  // With polling skipped no word may have the form of a wait, a capturing write in scan mode 2.
  // One warning speaks for the whole step, however many tries the wait took.
  if (c.settings().skipPolling)
    for (const Word &word : words)
      if (word.write && word.exchange && word.scanMode == 2) {
        c.warn(WarningCode::StepShape, "a ready or disable wait with ROUTER.SKIP_POLLING set");
        break;
      }
  // On a 24-bit router an open or close has router words just for its system and pin registers,
  // and ROUTER.RGST_SUPPORT turns those writes on.
  if (IsShort(c.driver) && (c.opens() || c.closes()) && !c.settings().rgstSupport && !words.empty())
    c.warn(WarningCode::StepShape, "router words without ROUTER.RGST_SUPPORT");
}

// The state moves of a step that succeeds: on to Pause-DR after the router
// instruction and wherever the family moves between router words, and back
// to Run-Test/Idle once in a disconnect.
void CheckMoves(const Context &c) {
  // A failed step stops partway and a pod step has no scans to move between, so neither has a
  // fixed number of moves.
  if (c.status != RCX_OK || c.podDid()) return;
  const std::size_t listed = c.step.subpathIds.size();
  // The gaps between the listed ports: three ids have two gaps. The test keeps an empty list from
  // wrapping the unsigned count around.
  const std::size_t between = listed > 0 ? listed - 1 : 0;
  std::size_t on = 0, back = 0, wantOn = 0, wantBack = 0;
  // The third argument of MoveState tells the two directions apart: 1 is the move back, anything
  // else a move on.
  for (const StepCall &call : c.calls)
    if (call.kind == Kind::Move) ++(call.value == 1 ? back : on);
  const bool routes = c.connects() || c.disconnects();
  // With three listed ids a 24-bit connect makes 1 + 3 = 4 moves on. A disconnect makes 4 on and 1
  // back on a 24-bit router, 2 on and 1 back on a lite, and 1 + 2 = 3 on and 1 back on linkmux_r/s
  // and linkmux_t. A 24-bit open or close makes 3 on with ROUTER.RGST_SUPPORT and none without it.
  if (IsShort(c.driver))
    wantOn = routes ? 1 + listed : (c.settings().rgstSupport ? 3 : 0);
  else if (c.driver == Driver::Lite)
    wantOn = c.disconnects() ? between : 0;
  else
    wantOn = c.connects() ? 1 : c.disconnects() ? 1 + between : 0;
  wantBack = c.disconnects() ? 1 : 0;
  if (on != wantOn || back != wantBack)
    c.warn(WarningCode::StepShape, std::to_string(on) + " moves on and " + std::to_string(back) +
                                       " back; the step makes " + std::to_string(wantOn) + " and " +
                                       std::to_string(wantBack));
}

// Whether the family waits for this port in this step: the 24-bit full
// connect for every port; linkmux_r/s for debug ports and plain ports at 16
// and above, on connect (ready) and disconnect (force clear); linkmux_t for
// debug ports, on connect and in the disconnect's closing scan.
bool WaitDue(const Context &c, const SubpathSpec &subpath) {
  // The 24-bit answer depends on the step's mode alone; the type and address of the subpath play
  // no part.
  if (IsShort(c.driver)) return c.connects() && !IsPlainMode(c.step.mode);
  // A type that does not parse is not held to a wait. For linkmux_r/s a legacy port at address 16
  // is waited for and one at 15 is not.
  const std::optional<SubpathType> type = ParseSubpathType(subpath.type);
  if (!type) return false;
  if (c.driver == Driver::RS)
    return *type == SubpathType::Debug ||
           ((*type == SubpathType::Both || *type == SubpathType::Legacy) && subpath.address >= 16);
  return c.driver == Driver::T && *type == SubpathType::Debug;
}

// A wait is a scan of scan mode 2 that captures while it shifts a write
// word to the port, again until the port answers.
void CheckWaits(const Context &c) {
  // With ROUTER.SKIP_POLLING the opposite rule holds, and CheckShape applies it.
  if (c.status != RCX_OK || c.podDid() || c.settings().skipPolling) return;
  if (!(c.connects() || c.disconnects())) return;
  const std::vector<Word> words = RouterWords(c);
  for (std::size_t subpath : c.subpaths) {
    const std::optional<RegisterAddress> address = c.router.portAddress(subpath);
    // A subpath without a port register on this router has nothing to wait on.
    if (!address || !WaitDue(c, c.chain.spec.subpaths[subpath])) continue;
    // One matching scan is enough. How many tries the wait took, and where in the step it came,
    // are not checked.
    const bool waited = std::any_of(words.begin(), words.end(), [&](const Word &word) {
      return word.write && word.exchange && word.scanMode == 2 && word.address == *address;
    });
    if (!waited)
      c.warn(WarningCode::StepShape, "no wait for the port of '" + c.chain.subpathName(subpath) +
                                         "', which the step waits for");
  }
}

// --- ports --------------------------------------------------------------------------

std::string PortName(const Context &c, std::size_t subpath) {
  return "the port of '" + c.chain.subpathName(subpath) + "'";
}

// The writes of the step to one port register, in order.
std::vector<std::uint32_t> WritesTo(const std::vector<Word> &words, RegisterAddress address) {
  // The order matters: the port checks take the first entry for the deselect write or the enable
  // write.
  std::vector<std::uint32_t> data;
  for (const Word &word : words)
    if (word.write && word.address == address) data.push_back(word.data);
  return data;
}

// A connect checks its ports' status bits (the 24-bit routers only in the
// full sequence, the lites never): it fails on the first port, in list
// order, whose bits do not both read 1.
void CheckPortStatus(const Context &c) {
  // The lites do not check status bits, and a pod connect reads no port.
  if (!c.connects() || c.driver == Driver::Lite || c.podDid()) return;
  if (IsShort(c.driver) && IsPlainMode(c.step.mode)) return;
  // The first port in list order whose two status bits do not both read 1. It alone decides the
  // status, since the connect stops there.
  std::optional<std::size_t> down;
  for (std::size_t subpath : c.subpaths)
    if (c.router.portAddress(subpath) &&
        (c.router.portReads(subpath, c.chain.links) & kStatusBits) != kStatusBits) {
      down = subpath;
      break;
    }
  const bool statusFailure = c.status == RCX_E_PORT_STATUS || c.status == RCX_E_PORT_STATUS0;
  // With every port up, a status failure has no cause. Other failures are not judged here.
  if (!down) {
    if (statusFailure)
      c.warn(WarningCode::PortStatus,
             "answers " + std::to_string(c.status) + ", but the status bits of every port read 1");
    return;
  }
  // The bits are read again for the port found, now to choose between the two status codes.
  const std::uint32_t bits = c.router.portReads(*down, c.chain.links) & kStatusBits;
  // On a 32-bit router, bits 0x1 ask for RCX_E_PORT_STATUS and bits 0x2 or 0 for
  // RCX_E_PORT_STATUS0, because bit 0 decides. The 24-bit routers answer RCX_E_PORT_STATUS in each
  // case.
  const std::int32_t wanted =
      IsShort(c.driver) || (bits & Bit(0)) != 0 ? RCX_E_PORT_STATUS : RCX_E_PORT_STATUS0;
  const std::string reads = PortName(c, *down) + " reads status bits " + Hex(bits);
  // A step that failed for another reason, such as a poll timeout, passes even with a port down,
  // as it may never have got to the status check.
  if (c.status == RCX_OK)
    c.warn(WarningCode::PortStatus, "succeeds, but " + reads);
  else if (statusFailure && c.status != wanted)
    c.warn(WarningCode::PortStatus, "answers " + std::to_string(c.status) + ", but " + reads +
                                        ", which is " + std::to_string(wanted));
}

// Bits a driver only ever copies from the read-back stay as they were.
void CheckKeptBits(const Context &c, const StepSnapshot &before) {
  // The linkmux_t and the lite have no such bits, so for them the mask is 0 and the check ends at
  // once.
  const std::uint32_t kept = IsShort(c.driver)        ? kShortKeptBits
                             : c.driver == Driver::RS ? kLongKeptBits
                                                      : 0;
  if (kept == 0) return;
  // The TAP's index comes from its place in the chain's taps, which works because c.tap refers to
  // an element of that vector. Every port of the router is compared, not just the listed ones, so
  // a write that strayed to another port shows up as well.
  for (std::size_t subpath : c.chain.routerSubpaths[&c.tap - c.chain.taps.data()]) {
    const std::optional<RegisterAddress> address = c.router.portAddress(subpath);
    if (!address) continue;
    const std::uint32_t was = before.at(*address) & kept;
    // StoredAt rather than the bare register, so that a last write still parked in Pause-DR is
    // seen.
    const std::uint32_t now = StoredAt(c, *address) & kept;
    if (was != now)
      c.warn(WarningCode::PortState,
             PortName(c, subpath) + " had kept bits " + Hex(was) + " and has " + Hex(now));
  }
}

void CheckShortPort(const Context &c, std::size_t subpath, RegisterAddress address,
                    const std::vector<std::uint32_t> &writes) {
  const bool plain = IsPlainMode(c.step.mode);
  const std::uint32_t pair = StoredAt(c, address) & kShortEnablePair;
  // The plain sequence selects ports without enabling them, so none of its writes may carry either
  // bit of the pair. The first offending write is reported and the rest are passed over.
  for (std::uint32_t data : writes)
    if (plain && (data & kShortEnablePair) != 0) {
      c.warn(WarningCode::StepShape, "the plain sequence (mode " + std::to_string(c.step.mode) +
                                         ") writes " + PortName(c, subpath) +
                                         " with its enable pair");
      break;
    }
  // The first write of a full disconnect takes the select bit away while the port stays enabled.
  // Of the bits 0x148 it must show exactly 0x48: 0x148 still selects the port, and 0x40 has lost
  // half of the pair.
  if (c.disconnects() && !plain && !writes.empty() &&
      (writes.front() & (kShortEnablePair | kSelectBit)) != kShortEnablePair)
    c.warn(WarningCode::PortState, "the deselect write of " + PortName(c, subpath) + " is " +
                                       Hex(writes.front()) + "; it keeps the enable pair");
  // After a timeout in a connect, a port whose bit 5 reads 0 must have both enable bits off. A
  // port that reads 1 there is not held to this.
  if (c.status == RCX_E_POLL_TIMEOUT && c.connects() &&
      (c.router.portReads(subpath, c.chain.links) & Bit(5)) == 0 && pair != 0)
    c.warn(WarningCode::PortState,
           PortName(c, subpath) + " is left enabled after its ready wait timed out");
  if (c.status != RCX_OK) return;
  // A full connect ends with 0x48 in the pair. A plain connect and either kind of disconnect end
  // with 0.
  const std::uint32_t wanted = c.connects() && !plain ? kShortEnablePair : 0;
  if (pair != wanted)
    c.warn(WarningCode::PortState, PortName(c, subpath) + " ends with enable bits " + Hex(pair) +
                                       "; the step leaves " + Hex(wanted));
}

void CheckLongPort(const Context &c, std::size_t subpath, RegisterAddress address,
                   const std::vector<std::uint32_t> &writes) {
  const SubpathSpec &spec = c.chain.spec.subpaths[subpath];
  const std::uint32_t stored = StoredAt(c, address);
  // The first write of a linkmux_r/s connect is the enable write. It is checked whatever the
  // status, since it was sent before anything could time out.
  if (c.driver == Driver::RS && c.connects() && !writes.empty()) {
    const std::uint32_t enable = writes.front();
    // With SUBPATH.FORCE alone this is 0x2008, and with SUBPATH.CANCELRESET as well 0x12008. The
    // other bits of the write are not compared.
    const std::uint32_t wanted =
        kEnableBit | (spec.force ? kForceBit : 0) | (spec.cancelReset ? kCancelResetBit : 0);
    if ((enable & (kEnableBit | kForceBit | kCancelResetBit)) != wanted)
      c.warn(WarningCode::PortState, "the enable write of " + PortName(c, subpath) + " is " +
                                         Hex(enable) +
                                         "; SUBPATH.FORCE and SUBPATH.CANCELRESET "
                                         "make its enable, force and cancel-reset bits " +
                                         Hex(wanted));
  }
  // The checks from here on are about the end of a finished step, which a failed one need not have
  // reached.
  if (c.status != RCX_OK) return;
  if (c.driver == Driver::RS) {
    // Cancel-reset lives in the enable write alone: later writes clear it.
    const std::uint32_t force = c.connects() && spec.force ? kForceBit : 0;
    // After a connect, force follows the setting and the port must be enabled. After a disconnect
    // force must be 0, while the enable bit may have either value.
    if ((stored & kForceBit) != force || (c.connects() && (stored & kEnableBit) == 0) ||
        (stored & kCancelResetBit) != 0)
      c.warn(WarningCode::PortState,
             PortName(c, subpath) + " ends as " + Hex(stored) + "; the step leaves force " +
                 Hex(force) + ", cancel-reset 0" + (c.connects() ? " and the port enabled" : ""));
  } else if (c.driver == Driver::Lite) {
    // The lite writes fixed words, so what it leaves follows from the operation and not from the
    // subpath's settings.
    const std::uint32_t wanted = c.connects() ? kLiteConnected : kLiteDisconnected;
    if ((stored & kLitePortStored) != (wanted & kLitePortStored))
      c.warn(WarningCode::PortState,
             PortName(c, subpath) + " ends as " + Hex(stored) + "; the step writes " + Hex(wanted));
  }
}

void CheckPorts(const Context &c, const StepSnapshot &before) {
  // Comes before the return below because the kept bits must survive any step: an open, a close, a
  // failure or a pod step.
  CheckKeptBits(c, before);
  if (!(c.connects() || c.disconnects()) || c.podDid()) return;
  const std::vector<Word> words = RouterWords(c);
  for (std::size_t subpath : c.subpaths) {
    const std::optional<RegisterAddress> address = c.router.portAddress(subpath);
    if (!address) continue;
    // An empty list is passed on as well; the port checks test for it before they take the first
    // write.
    const std::vector<std::uint32_t> writes = WritesTo(words, *address);
    if (IsShort(c.driver))
      CheckShortPort(c, subpath, *address, writes);
    else
      CheckLongPort(c, subpath, *address, writes);
    // A failed step may leave some of its ports linked and others not, so the links are judged
    // after a success.
    if (c.status != RCX_OK) continue;
    // This compares the model's actual link with the operation, which also covers linkmux_t ports,
    // for which CheckLongPort checks no final value.
    const bool linked = c.chain.links.linked[subpath] != 0;
    if (linked != c.connects())
      c.warn(WarningCode::PortState,
             "'" + c.chain.subpathName(subpath) + "' ends " + (linked ? "linked" : "unlinked"));
  }
}

// --- router-wide registers ------------------------------------------------------------

// Whether an open of the step's router uses adaptive clocking.
bool Adaptive(const Context &c) {
  const RouterSettings &settings = c.settings();
  // The order of the tests is the order of precedence: either program setting decides at once,
  // then without ROUTER.DOT7_SUPPORT the adaptiveTclk setting does, and last the devices. The
  // devices are those of all the router's subpaths, since an open lists none to choose from.
  if (settings.dtsAdaptive || settings.tclkAdaptive) return true;
  if (!settings.dot7Support) return settings.adaptiveTclk;
  const std::size_t tap = static_cast<std::size_t>(&c.tap - c.chain.taps.data());
  for (std::size_t subpath : c.chain.routerSubpaths[tap])
    if (c.chain.spec.subpaths[subpath].adaptive) return true;
  return false;
}

// 0x1000, or 0x21000 with the falling edge.
std::uint32_t ClockBits(const Context &c) {
  return c.settings().fallingEdge ? kClockBit | kEdgeBit : kClockBit;
}

// Both sides are cut to the data mask, so bits outside the register's data cannot cause a
// difference. The stored side includes a write still parked in Pause-DR.
void ExpectRegister(const Context &c, const char *name, RegisterAddress address,
                    std::uint32_t wanted, std::uint32_t dataMask) {
  const std::uint32_t now = StoredAt(c, address) & dataMask;
  if (now != (wanted & dataMask))
    c.warn(WarningCode::RouterRegister, std::string("the ") + name + " register ends as " +
                                            Hex(now) + "; the settings make it " +
                                            Hex(wanted & dataMask));
}

void CheckShortRegisters(const Context &c, const StepSnapshot &before) {
  const RouterSettings &settings = c.settings();
  const bool open = c.opens();
  const bool writes = settings.rgstSupport && (c.opens() || c.closes());
  // Starts from the values before the step. Unless the step is an open or close that writes these
  // registers, they must come out unchanged.
  std::uint32_t system = before.at(kSystemRegister), pin = before.at(kPinRegister);
  // If either value is too wide the function returns, and neither register is compared.
  if (writes) {
    system = open ? settings.systemOpen : settings.systemClose;
    pin = open ? settings.pinOpen : settings.pinClose;
    // A value beyond the DATA bits changes the word's register: not checked.
    if (system > kShortDataMask || pin > kShortDataMask) return;
  }
  ExpectRegister(c, "system", kSystemRegister, system, kShortDataMask);
  ExpectRegister(c, "pin", kPinRegister, pin, kShortDataMask);
}

// Called for a successful open or close of a linkmux_r/s or linkmux_t. The register must end as
// the kept part of its old value with the step's own bits added.
void CheckLongControl(const Context &c, const StepSnapshot &before) {
  const RouterSettings &settings = c.settings();
  std::uint32_t wanted = 0;
  if (c.opens()) {
    // The step's own bits come from the first rule that fits: systemOpen with ROUTER.RGST_SUPPORT;
    // the clock bits when clocking is not adaptive and, except on linkmux_t, the router's
    // clockField is 0; otherwise none.
    std::uint32_t set = 0;
    if (settings.rgstSupport)
      set = settings.systemOpen;
    else if (!Adaptive(c) && (c.driver == Driver::T || c.spec.clockField == 0))
      set = ClockBits(c);
    const bool sVariant = c.router.family().portRule == PortRule::SVariant;
    const std::uint32_t kept = c.driver == Driver::T ? kTKeptOnOpen
                               : sVariant            ? kSKeptOnOpen
                                                     : kRKeptOnOpen;
    // With 0x0C41 before the step and clock bits 0x1000, the R variant keeps 0x800 and ends at
    // 0x1800, the S variant keeps 0x840 and ends at 0x1840, and linkmux_t keeps 0x40 and ends at
    // 0x1040.
    wanted = (before.at(kControlRegister) & kept) | set;
    if (set > kLongDataMask) return;
  } else {
    const std::uint32_t set = settings.rgstSupport ? settings.systemClose : 0;
    if (set > kLongDataMask) return;
    // Without ROUTER.RGST_SUPPORT a close adds nothing, so 0x0C81 ends as 0x80.
    wanted = (before.at(kControlRegister) & kKeptOnClose) | set;
  }
  ExpectRegister(c, "router control", kControlRegister, wanted, kLongDataMask);
}

// Whether the step sends the connect code (the connect instruction, then
// a data scan of the code's length), and the code it sends.
std::optional<std::uint32_t> SentConnectCode(const Context &c) {
  const RouterFamily &family = c.router.family();
  for (const Instruction &instruction : family.instructions) {
    if (instruction.reg != DataRegister::ConnectCode) continue;
    // Written as i + 1 < size so that an empty list of calls does not wrap around; the last call
    // can have no data scan after it.
    for (std::size_t i = 0; i + 1 < c.calls.size(); ++i) {
      const StepCall &ir = c.calls[i];
      const StepCall &dr = c.calls[i + 1];
      // The two scans must be direct neighbours, and the data scan must have the instruction's
      // length. A fill has no word of its own and is returned as all ones.
      if (ir.kind == Kind::Scan && ir.registerKind == 1 && !ir.fill &&
          ir.word == instruction.opcode && dr.kind == Kind::Scan && dr.registerKind == 2 &&
          dr.bitCount == instruction.length)
        return dr.fill ? ~std::uint32_t{0} : dr.word;
    }
  }
  // Either the family has no connect code instruction, or the step did not send it.
  return std::nullopt;
}

void CheckConnectCode(const Context &c, const StepSnapshot &) {
  const std::optional<std::uint32_t> sent = SentConnectCode(c);
  bool wanted = false;
  // linkmux_q sends the code on open and connect while its default word is 0. The word counts as 0
  // when subpathDefault is off, so a default word of 5 holds the code back just when that setting
  // is on. The other 24-bit routers never send it, and the 32-bit ones send it on open.
  if (c.driver == Driver::Q)
    wanted =
        (c.opens() || c.connects()) && (c.settings().subpathDefault ? c.spec.defaultWord : 0) == 0;
  else if (!IsShort(c.driver))
    wanted = c.opens();
  // Whether the code was sent is judged after a success, as a failed step may have stopped before
  // it.
  if (sent.has_value() != wanted && c.status == RCX_OK)
    c.warn(WarningCode::RouterRegister,
           std::string(sent ? "sends" : "does not send") + " the connect code" +
               (c.driver == Driver::Q
                    ? " (the default word is " + std::to_string(c.spec.defaultWord) + ")"
                    : std::string()));
  // A code that was sent must be the right one whatever the status. A router whose spec names no
  // code is not compared.
  if (sent && c.spec.connectCode && *sent != *c.spec.connectCode)
    c.warn(WarningCode::RouterRegister,
           "connect code " + Hex(*sent) + "; the router takes " + Hex(*c.spec.connectCode));
}

void CheckPrivate(const Context &c, const StepSnapshot &before) {
  if (c.driver != Driver::RS) return;
  // The latch count has moved since the step began, so the private bit was written, even if it was
  // given the value it already had.
  const bool latched = c.tap.privateLatches() != before.privateLatches;
  const bool wanted = c.settings().privateInstruction && (c.opens() || c.closes());
  if (latched != wanted && c.status == RCX_OK)
    c.warn(WarningCode::RouterRegister, std::string(latched ? "writes" : "does not write") +
                                            " the private bit (ROUTER.PRIVATE_INST is " +
                                            (c.settings().privateInstruction ? "set" : "not set") +
                                            ")");
  // An open must leave the bit 1, any other step that writes it 0. This holds for failed steps
  // too.
  if (latched && c.tap.privateBit() != (c.opens() ? 1u : 0u))
    c.warn(WarningCode::RouterRegister,
           "leaves the private bit " + std::to_string(c.tap.privateBit()));
}

void CheckRouterRegisters(const Context &c, const StepSnapshot &before) {
  // These two come before the status test because parts of them also apply to failed steps.
  CheckConnectCode(c, before);
  CheckPrivate(c, before);
  if (c.status != RCX_OK) return;
  const bool openClose = c.opens() || c.closes();
  if (IsShort(c.driver)) {
    CheckShortRegisters(c, before);
  } else if ((c.driver == Driver::RS || c.driver == Driver::T) && openClose) {
    CheckLongControl(c, before);
  } else {
    // Left over are the lites in every operation and linkmux_r/s and linkmux_t in connect and
    // disconnect. None of these may change the control register.
    ExpectRegister(c, "router control", kControlRegister, before.at(kControlRegister),
                   kLongDataMask);
  }
}

} // namespace

namespace {

// --- adaptive-clock lookups ----------------------------------------------------

bool AnyMembers(const Context &c, const std::vector<std::size_t> &subpaths) {
  // Without a member device there is nothing to look up, so no lookup is expected even where the
  // settings ask for one.
  for (std::size_t subpath : subpaths)
    if (!c.chain.spec.subpaths[subpath].members.empty()) return true;
  return false;
}

// Where the lookups of DEVICE.ADAPTIVE are due: the open of a linkmux_r/s
// or linkmux_t walks the router's devices unless a program setting already
// decides; their connect and disconnect walk the listed subpaths' devices
// when ROUTER.DOT7_SUPPORT counts connections (a connect before its scans,
// a disconnect after them). No other step looks.
void CheckAdaptiveLookups(const Context &c) {
  if (c.status != RCX_OK) return;
  const RouterSettings &settings = c.settings();
  const std::size_t tap = static_cast<std::size_t>(&c.tap - c.chain.taps.data());
  bool wanted = false;
  if (c.driver == Driver::RS || c.driver == Driver::T) {
    // An open is also spared its lookups by dtsAdaptive. A connect or disconnect looks at
    // tclkAdaptive alone, and at the listed subpaths instead of all of the router's.
    if (c.opens())
      wanted = !settings.dtsAdaptive && !settings.tclkAdaptive && settings.dot7Support &&
               AnyMembers(c, c.chain.routerSubpaths[tap]);
    else if (c.connects() || c.disconnects())
      wanted = !settings.tclkAdaptive && settings.dot7Support && !c.podDid() &&
               AnyMembers(c, c.subpaths);
  }
  // firstScan and firstLookup begin one past the last index, so std::min takes the first hit, and
  // a value still equal to the size means there was none.
  std::size_t lookups = 0, firstScan = c.calls.size(), lastScan = 0, firstLookup = c.calls.size(),
              lastLookup = 0;
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    const Kind kind = c.calls[i].kind;
    // Moves count as scans here, since they too drive the chain.
    if (kind == Kind::Scan || kind == Kind::Move) {
      firstScan = std::min(firstScan, i);
      lastScan = i;
    }
    if (c.calls[i].adaptiveKey) {
      ++lookups;
      firstLookup = std::min(firstLookup, i);
      lastLookup = i;
    }
  }
  // Lookups that are missing or not wanted make the question of order pointless, hence the return.
  if ((lookups != 0) != wanted) {
    c.warn(WarningCode::AdaptiveLookup,
           lookups != 0 ? std::to_string(lookups) + " lookups of " + kAdaptiveDeviceKey +
                              " where the settings decide without one"
                        : std::string("no lookup of ") + kAdaptiveDeviceKey +
                              ", which ROUTER.DOT7_SUPPORT asks for");
    return;
  }
  if (lookups == 0 || firstScan == c.calls.size()) return;
  // On a connect, lookups at positions 1 and 2 pass with the first scan at 4. On a disconnect
  // whose last scan is at 9, the first lookup must be at 10 or later.
  if (c.disconnects() ? firstLookup < lastScan : lastLookup > firstScan)
    c.warn(WarningCode::AdaptiveLookup,
           std::string("the adaptive-clock lookups come ") +
               (c.disconnects() ? "before the last scan; a disconnect makes them after its scans"
                                : "after the first scan; they come before any scan"));
}

// How a step moves the adaptive-clock count of the handles' shared state.
// A linkmux_r/s or linkmux_t connect counts itself before any scan, so it
// stays counted whatever fails after; a disconnect takes itself off only
// once all its scans succeeded. Either counts only where ROUTER.DOT7_SUPPORT
// counts connections, no adaptive TCLK program decides, the pod did not do
// the job and a listed subpath has an adaptive device.
int AdaptiveDelta(const Context &c) {
  if (c.driver != Driver::RS && c.driver != Driver::T) return 0;
  const RouterSettings &settings = c.settings();
  if (settings.tclkAdaptive || !settings.dot7Support || c.podDid()) return 0;
  // One adaptive subpath is enough, and several do not add up: the step moves the count by one at
  // most.
  const bool adaptive = std::any_of(c.subpaths.begin(), c.subpaths.end(), [&](std::size_t subpath) {
    return c.chain.spec.subpaths[subpath].adaptive;
  });
  if (!adaptive) return 0;
  if (c.connects()) return 1;
  return c.disconnects() && c.status == RCX_OK ? -1 : 0;
}

} // namespace

StepSnapshot StepCheck::snapshot(const Simulator::Impl &chain) const {
  StepSnapshot shot;
  // A flat table with one place for each register address. Places the router has no value for stay
  // empty, and so does the whole table when the step's device was not found or is not a router.
  shot.stored.assign(kRegisterAddresses, std::nullopt);
  if (!tapFound_) return shot;
  const TapModel &tap = chain.taps[tap_];
  if (const RouterModel *router = tap.router())
    for (unsigned key = 0; key < kRegisterAddresses; ++key)
      shot.stored[key] = router->storedAt({key / kPortsPerBlock, key % kPortsPerBlock});
  // The latch counts are kept along with the registers so that a later check can tell that a latch
  // happened, not just what it left behind.
  shot.connectCodeLatches = tap.connectCodeLatches();
  shot.privateLatches = tap.privateLatches();
  return shot;
}

void StepCheck::begin(const RouteStep &step, const Simulator::Impl &chain) {
  active_ = true;
  step_ = step;
  calls_.clear();
  // Built on the first step and kept for later ones, so a StepCheck has to stay with the same
  // board.
  if (subpathOfItem_.empty()) {
    // Every subpath of an item id.
    for (std::size_t subpath = 0; subpath < chain.spec.subpaths.size(); ++subpath)
      subpathOfItem_.emplace(chain.spec.subpaths[subpath].itemId, subpath);
  }
  // An unknown device leaves tapFound_ false and tap_ at its old value, so tap_ may be read only
  // after tapFound_ has been tested.
  const std::size_t router = chain.tapOfDevice(step.routerDevice);
  tapFound_ = router != kNowhere;
  if (tapFound_) tap_ = router;
  subpaths_.clear();
  // List order is kept because CheckPortStatus looks for the first port that is down. An id that
  // no subpath has is dropped.
  for (std::uint32_t id : step.subpathIds)
    if (const auto subpath = subpathOfItem_.find(id); subpath != subpathOfItem_.end())
      subpaths_.push_back(subpath->second);
  // Must come after the router is looked up, since snapshot reads tapFound_ and tap_, and before
  // the step's first call.
  before_ = snapshot(chain);
}

void StepCheck::end(std::int32_t status, const Simulator::Impl &chain, Reporter &reporter) {
  // Cleared before any return, so a step that is not checked in full reports no change of the
  // count instead of the previous step's.
  adaptiveDelta_ = 0;
  if (!active_) return;
  active_ = false;
  const std::string label = std::string(OperationName(step_.operation)) + " step";
  // Read before the handle is marked below: the open or close that fails is itself still checked
  // as an ordinary step, and the steps after it count as detached.
  const bool detached = step_.handle == 0 || detached_[step_.handle];
  const RouterModel *router = tapFound_ ? chain.taps[tap_].router() : nullptr;
  // A failed open or close takes the handle's shared state, whatever the
  // router's family.
  const bool opensOrCloses =
      step_.operation == RouteOperation::Open || step_.operation == RouteOperation::Close;
  if (!detached && status != RCX_OK && opensOrCloses) detached_[step_.handle] = true;
  if (detached || router == nullptr) {
    // No handle, a handle whose open or close failed, or a router the
    // component does not drive: the component makes no call.
    // A detached handle is refused before the database is asked; a router
    // of another family only after its device entry was read.
    const auto counted = static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const StepCall &call) {
          // On a detached handle any call is one too many. For a router of another family the
          // database calls are left out of the count.
          return detached || call.kind != StepCall::Kind::Database;
        }));
    if (counted != 0)
      reporter.warn(WarningCode::StepShape, [&] {
        return label + ": " + std::to_string(counted) +
               (detached ? " calls on a handle without its shared state (its creation, open or "
                           "close failed)"
                         : " scan-service calls for a router of a family the component does not "
                           "drive") +
               "; it makes none";
      });
    // The answer is checked for detached handles alone; for a router the component does not drive
    // it is not judged.
    if (detached && status != RCX_E_ARGUMENT)
      reporter.warn(WarningCode::StepShape, [&] {
        return label + ": answers " + std::to_string(status) +
               " on a handle without its shared state; it answers -122";
      });
    return;
  }
  // From here on the router is known to exist, which checkDriven depends on when it dereferences
  // the pointer.
  checkDriven(status, chain, reporter);
}

// The ports of a linkmux_r/s or lite connect or disconnect are placed by
// the variant of the router the handle opened last: a port that variant
// cannot place is refused (-496), whatever router it is behind.
void StepCheck::checkVariant(std::int32_t status, const Simulator::Impl &chain,
                             Reporter &reporter) {
  // The variant is remembered per handle by its opens, so a connect is judged by the router opened
  // last even if it now addresses another.
  const RouterFamily &family = chain.taps[tap_].router()->family();
  if (step_.operation == RouteOperation::Open) {
    // Stored whatever the status of the open. A router with any port rule other than the R variant
    // stores false.
    rVariant_[step_.handle] = family.portRule == PortRule::RVariant;
    return;
  }
  if (step_.operation == RouteOperation::Close || status != RCX_OK) return;
  // Other families place their ports by rules that do not depend on the handle's variant.
  if (family.portRule != PortRule::RVariant && family.portRule != PortRule::SVariant) return;
  // The same test as Context::podDid, repeated because no Context has been built yet.
  const bool podDid = std::any_of(calls_.begin(), calls_.end(), [](const StepCall &call) {
    return call.kind == Kind::Pod && call.answer != RCX_E_POD_NOT_DONE;
  });
  if (podDid) return;
  const bool rVariant = rVariant_[step_.handle];
  for (std::size_t subpath : subpaths_) {
    const SubpathSpec &spec = chain.spec.subpaths[subpath];
    // The address is worked out by the handle's variant and not by the router's own. A port that
    // gets no address should have been refused, yet the step succeeded.
    if (PortRegisterAddress(rVariant ? PortRule::RVariant : PortRule::SVariant, spec.type,
                            spec.address))
      continue;
    reporter.warn(WarningCode::StepShape, [&] {
      return std::string(OperationName(step_.operation)) + " of " + chain.taps[tap_].name() +
             ": succeeds with '" + spec.name + "', which the " + (rVariant ? "R" : "S") +
             " variant of the handle's last open cannot place; it answers -496";
    });
  }
}

void StepCheck::checkDriven(std::int32_t status, const Simulator::Impl &chain, Reporter &reporter) {
  // Runs first and for every driven step, since an open has to leave its variant behind for the
  // steps that follow.
  checkVariant(status, chain, reporter);
  const TapModel &tap = chain.taps[tap_];
  // Filled by position, so the values must stay in the order in which Context declares its
  // members.
  const Context c{chain,         step_,
                  tap,           chain.spec.taps[tap_],
                  *tap.router(), DriverOf(tap.router()->family()),
                  calls_,        subpaths_,
                  status,        reporter};
  CheckShape(c);
  CheckMoves(c);
  CheckWaits(c);
  CheckPortStatus(c);
  CheckPorts(c, before_);
  CheckRouterRegisters(c, before_);
  CheckAdaptiveLookups(c);
  // Kept for the caller to read once the step has ended; the next end() replaces it.
  adaptiveDelta_ = AdaptiveDelta(c);
}

} // namespace sim::detail
