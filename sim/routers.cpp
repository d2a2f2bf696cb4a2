// The modelled router families, as tables, and the register behaviour they
// share: stored bits, status and ready bits, the select rules, linking.
#include "sim/routers.hpp"

#include <algorithm>
#include <cctype>

namespace sim::detail {

namespace {

// --- router words ------------------------------------------------------

constexpr WordForm kShortWord{24, 23, 20, 16, 0xFFFF};
// Field positions follow from the shifts and the 3-bit BLOCK and 4-bit PORT masks: bit 31 is W,
// bits 30..28 BLOCK, 27..24 PORT and 23..0 DATA. Writing DATA 0x2100 to BLOCK 2, PORT 3 is
// therefore 0xA3002100, and the same address reads back as 0x23002100 plus whatever else the
// register reads.
constexpr WordForm kLongWord{32, 31, 28, 24, 0xFFFFFF};

// --- instructions ------------------------------------------------------

constexpr std::uint32_t kShortRouterWordInstruction = 2; // linkmux_p, warden, linkmux_q
constexpr std::uint32_t kShortConnectInstruction = 1;    // linkmux_q
constexpr std::uint32_t kLongRouterWordInstruction = 2;  // linkmux_r/s and lites
constexpr std::uint32_t kLongConnectInstruction = 7;     // linkmux_r/s and lites
constexpr std::uint32_t kPrivateInstruction = 0x1F;      // linkmux_r/s
constexpr std::uint32_t kTRouterWordInstruction = 12;
constexpr std::uint32_t kTConnectInstruction = 9;

constexpr unsigned kQConnectCodeLength = 9;
constexpr unsigned kLongConnectCodeLength = 8;
constexpr unsigned kTConnectCodeLength = 32;
constexpr unsigned kPrivateLength = 1;

constexpr std::uint32_t kShortIdcodeInstruction = 0; // 2-bit routers
constexpr std::uint32_t kLongIdcodeInstruction = 1;  // 4- and 6-bit routers

constexpr Instruction kPInstructions[] = {
    {kShortRouterWordInstruction, DataRegister::RouterWord, kShortWord.length},
};
constexpr Instruction kQInstructions[] = {
    {kShortRouterWordInstruction, DataRegister::RouterWord, kShortWord.length},
    {kShortConnectInstruction, DataRegister::ConnectCode, kQConnectCodeLength},
};
// Differs from the lites' table in the private instruction alone, so the two tables must be kept
// in step for the other entries.
constexpr Instruction kRsInstructions[] = {
    {kLongRouterWordInstruction, DataRegister::RouterWord, kLongWord.length},
    {kLongConnectInstruction, DataRegister::ConnectCode, kLongConnectCodeLength},
    {kPrivateInstruction, DataRegister::Private, kPrivateLength},
};
constexpr Instruction kLiteInstructions[] = {
    {kLongRouterWordInstruction, DataRegister::RouterWord, kLongWord.length},
    {kLongConnectInstruction, DataRegister::ConnectCode, kLongConnectCodeLength},
};
constexpr Instruction kTInstructions[] = {
    {kTRouterWordInstruction, DataRegister::RouterWord, kLongWord.length},
    {kTConnectInstruction, DataRegister::ConnectCode, kTConnectCodeLength},
};

// --- DATA bits ----------------------------------------------------------

constexpr std::uint32_t Bit(unsigned bit) { return std::uint32_t{1} << bit; }

constexpr std::uint32_t kStatusBits = Bit(0) | Bit(1);
// The same bit in all three port layouts. It is in none of their stored masks: a port's select
// state lives in Links, and read() derives the bit from there.
constexpr std::uint32_t kSelectBit = Bit(8);

// 24-bit port control.
constexpr std::uint32_t kShortReadyBit = Bit(5);
// Both bits must be set to count as enabled. 0x48 enables the port, while 0x40 or 0x08 alone
// leaves it disabled.
constexpr std::uint32_t kShortEnablePair = Bit(6) | Bit(3);
constexpr std::uint32_t kShortKeptBits = Bit(15) | Bit(14);
constexpr DataBitName kShortPortNames[] = {
    {0, "status0"}, {1, "status1"}, {3, "enable3"}, {5, "ready"},
    {6, "enable6"}, {8, "select"},  {14, "kept14"}, {15, "kept15"},
};
// The enable pair has to be part of the stored mask, because enabled() looks at the stored bits
// and not at the word being written. Status, ready and select bits stay out of that mask, since
// read() computes them.
constexpr RegisterBits kShortPortBits{kShortKeptBits | kShortEnablePair,
                                      kStatusBits,
                                      kShortReadyBit,
                                      kShortEnablePair,
                                      kSelectBit,
                                      kShortPortNames};

// 32-bit port control of linkmux_r/s and the lites.
constexpr std::uint32_t kLongReadyBits = Bit(5) | Bit(2);
constexpr std::uint32_t kLongForceBit = Bit(3);
constexpr std::uint32_t kLongEnableBit = Bit(13);
// enabled() tests the stored bits, so dropping bit 13 from this mask would leave the port
// impossible to enable.
constexpr std::uint32_t kLongKeptBits = 0xF800; // bits 15..11, the enable bit among them
constexpr std::uint32_t kLongCancelResetBit = Bit(16);
constexpr DataBitName kLongPortNames[] = {
    {0, "status0"}, {1, "status1"}, {2, "ready2"},  {3, "force"},
    {5, "ready5"},  {8, "select"},  {11, "kept11"}, {12, "kept12"},
    {13, "enable"}, {14, "kept14"}, {15, "kept15"}, {16, "cancel-reset"},
};
// Bit 2 is both a ready bit and the second ready bit, so it follows secondReadyLatency while bit 5
// follows readyLatency. ready() wants both, which makes the longer latency decide when a select is
// accepted.
constexpr RegisterBits kLongPortBits{kLongCancelResetBit | kLongKeptBits | kLongForceBit,
                                     kStatusBits,
                                     kLongReadyBits,
                                     kLongEnableBit,
                                     kSelectBit,
                                     kLongPortNames,
                                     Bit(2)};

// linkmux_t port control: no enable, the ready bit counts from the last deselect.
constexpr std::uint32_t kTReadyBit = Bit(19);
constexpr DataBitName kTPortNames[] = {
    {0, "status0"}, {1, "status1"}, {8, "select"}, {19, "ready"}};
// With nothing stored and no enable, a write to this port can change only whether its subpaths are
// linked. readyBits() has to count without an enable here, which it does for SelectRule::Ready.
constexpr RegisterBits kTPortBits{0, kStatusBits, kTReadyBit, 0, kSelectBit, kTPortNames};

// Router control: every DATA bit stored.
constexpr std::uint32_t kAllLongData = 0xFFFFFF;
constexpr DataBitName kRsControlNames[] = {
    {6, "kept6"},  {7, "kept7"}, {9, "kept9"},   {11, "kept11"},
    {12, "clock"}, {17, "edge"}, {18, "kept18"},
};
// The names serve decode() and have no effect on behaviour. A set bit missing from the list is
// shown by number, so DATA 0x1001 decodes to "bit0" and "clock".
constexpr RegisterBits kRsControlBits{kAllLongData, 0, 0, 0, 0, kRsControlNames};
constexpr DataBitName kTControlNames[] = {{6, "kept6"}, {7, "kept7"}, {12, "clock"}, {17, "edge"}};
constexpr RegisterBits kTControlBits{kAllLongData, 0, 0, 0, 0, kTControlNames};

// 24-bit system and pin registers: sixteen stored bits without names.
constexpr std::uint32_t kAllShortData = 0xFFFF;
constexpr RegisterBits kSystemPinBits{kAllShortData, 0, 0, 0, 0, {}};

// The all-zero word's register: reads 0, takes no write.
constexpr RegisterBits kNullReadBits{0, 0, 0, 0, 0, {}};

// These fixed addresses stay clear of the families' ordinary port blocks. BLOCK 0, PORT 1 would be
// a port on the 24-bit routers, but those have no router control; their system and pin registers
// lie outside BLOCK 0, where all their ports are.
constexpr RegisterAddress kRouterControlAddress{0, 1};
constexpr RegisterAddress kSystemAddress{2, 0};
constexpr RegisterAddress kPinAddress{3, 0};
// Key 0 has three uses: the first port of a 24-bit router, the null read register of the long-word
// families, and the port register RsPort() gives to dr_only, ir_only and virtual subpaths.
constexpr RegisterAddress kNullReadAddress{0, 0};

// --- the families --------------------------------------------------------

constexpr RouterFamily kFamilies[] = {
    {"linkmux_p", 2, &kShortWord, kShortIdcodeInstruction, kPInstructions, PortRule::Address,
     SelectRule::ReadyWithEnablePair, &kShortPortBits, nullptr, true, false},
    {"warden", 2, &kShortWord, kShortIdcodeInstruction, kPInstructions, PortRule::Address,
     SelectRule::ReadyWithEnablePair, &kShortPortBits, nullptr, true, false},
    {"linkmux_q", 2, &kShortWord, kShortIdcodeInstruction, kQInstructions, PortRule::Address,
     SelectRule::ReadyWithEnablePair, &kShortPortBits, nullptr, true, false},
    {"linkmux_r", 6, &kLongWord, kLongIdcodeInstruction, kRsInstructions, PortRule::RVariant,
     SelectRule::EnabledAndReady, &kLongPortBits, &kRsControlBits, false, true},
    {"linkmux_s", 6, &kLongWord, kLongIdcodeInstruction, kRsInstructions, PortRule::SVariant,
     SelectRule::EnabledAndReady, &kLongPortBits, &kRsControlBits, false, true},
    {"linkmux_r_lite", 6, &kLongWord, kLongIdcodeInstruction, kLiteInstructions, PortRule::RVariant,
     SelectRule::Enabled, &kLongPortBits, &kRsControlBits, false, true},
    {"linkmux_s_lite", 6, &kLongWord, kLongIdcodeInstruction, kLiteInstructions, PortRule::SVariant,
     SelectRule::Enabled, &kLongPortBits, &kRsControlBits, false, true},
    {"linkmux_t", 4, &kLongWord, kLongIdcodeInstruction, kTInstructions, PortRule::TBlocks,
     SelectRule::Ready, &kTPortBits, &kTControlBits, false, true},
};

// --- subpath types --------------------------------------------------------

// In SubpathType's order, which is the component's: a leading part names
// the first keyword that begins with it.
constexpr std::string_view kTypeKeywords[] = {"both",   "dr_only", "ir_only", "virtual",
                                              "legacy", "debug",   "test"};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test comes first because std::equal is given no end for b and would otherwise read past
// it.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

constexpr std::uint32_t kLowAddresses = 16;  // 0..15
constexpr std::uint32_t kHighAddresses = 32; // 16..31

// Types that may use the whole range 0..31 on every linkmux_r/s router, split over two blocks.
bool IsWideType(SubpathType type) {
  return type == SubpathType::Both || type == SubpathType::Legacy;
}
bool IsNullPortType(SubpathType type) {
  return type == SubpathType::DrOnly || type == SubpathType::IrOnly || type == SubpathType::Virtual;
}

std::optional<RegisterAddress> Low(unsigned block, std::uint32_t address) {
  return RegisterAddress{block, address};
}
// Needs an address of 16 or more, as the subtraction is unsigned. Address 20 becomes PORT 4 of the
// given block.
std::optional<RegisterAddress> High(unsigned block, std::uint32_t address) {
  return RegisterAddress{block, address - kLowAddresses};
}

// linkmux_r/s and their lites.
std::optional<RegisterAddress> RsPort(bool sVariant, SubpathType type, std::uint32_t address) {
  // The address plays no part for these types, so all such subpaths of one router share a single
  // register, and one select links them together.
  if (IsNullPortType(type)) return kNullReadAddress;
  if (IsWideType(type)) {
    // Legacy address 5 gives BLOCK 1, PORT 5, and address 21 gives BLOCK 2, PORT 5. The latter is
    // also where a debug subpath at address 5 lands, so two different type and address pairs can
    // come to one register; addSubpath() then merges them.
    if (address < kLowAddresses) return Low(1, address);
    if (address < kHighAddresses) return High(2, address);
  } else if (type == SubpathType::Debug) {
    if (address < kLowAddresses) return Low(2, address);
    // A debug subpath at address 20 gets BLOCK 3, PORT 4 on the S variant and has no register on
    // the R variant.
    if (sVariant && address < kHighAddresses) return High(3, address);
  } else if (type == SubpathType::Test) {
    if (address < kLowAddresses) return Low(1, address);
  }
  return std::nullopt;
}

// The upper half goes to BLOCK 3 whatever the type; the type matters only below 16. A test subpath
// at 3 gets BLOCK 4, PORT 3, a debug one at 3 gets BLOCK 2, PORT 3, and either at 19 gets BLOCK 3,
// PORT 3.
std::optional<RegisterAddress> TPort(SubpathType type, std::uint32_t address) {
  if (IsNullPortType(type) || address >= kHighAddresses) return std::nullopt;
  if (address >= kLowAddresses) return High(3, address);
  return Low(type == SubpathType::Test ? 4 : 2, address);
}

// Appends one entry per set bit, lowest first: 0x2100 in a linkmux_r port gives "select", then
// "enable". A null `bits` is allowed, for an address without a register, and yields numbered names
// throughout.
void AppendBitNames(std::uint32_t data, const RegisterBits *bits, std::vector<std::string> &out) {
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((data & Bit(bit)) == 0) continue;
    const char *name = nullptr;
    if (bits != nullptr)
      for (const DataBitName &entry : bits->names)
        if (entry.bit == bit) name = entry.name;
    out.push_back(name != nullptr ? std::string(name) : "bit" + std::to_string(bit));
  }
}

} // namespace

std::optional<SubpathType> ParseSubpathType(std::string_view text) {
  // Must come before the loop: an empty text is a leading part of every keyword and would match
  // the first one, "both".
  if (text.empty()) return SubpathType::Legacy;
  for (std::size_t i = 0; i < std::size(kTypeKeywords); ++i) {
    const std::string_view keyword = kTypeKeywords[i];
    // The length test rejects text longer than the keyword, so "tests" matches nothing. Since the
    // first match wins, "d" means dr_only and it takes "de" to reach debug. The index is cast
    // straight to the enum, so the table and SubpathType must keep the same order.
    if (text.size() <= keyword.size() && EqualNoCase(text, keyword.substr(0, text.size())))
      return static_cast<SubpathType>(i);
  }
  return std::nullopt;
}

std::span<const std::string_view> SubpathTypeKeywords() { return kTypeKeywords; }

std::span<const RouterFamily> RouterFamilies() { return kFamilies; }

const char *DataRegisterName(DataRegister reg) {
  switch (reg) {
  case DataRegister::Bypass:
    return "bypass";
  case DataRegister::Idcode:
    return "idcode";
  case DataRegister::RouterWord:
    return "router word";
  case DataRegister::ConnectCode:
    return "connect code";
  case DataRegister::Private:
    return "private";
  }
  return "?";
}

// Unlike a subpath type, a family keyword must match in full; otherwise "linkmux_r" and
// "linkmux_r_lite" could be confused. The result points into the static table and stays valid for
// the whole run.
const RouterFamily *FindRouterFamily(std::string_view keyword) {
  for (const RouterFamily &family : kFamilies)
    if (EqualNoCase(keyword, family.keyword)) return &family;
  return nullptr;
}

std::optional<RegisterAddress> PortRegisterAddress(PortRule rule, std::string_view type,
                                                   std::uint32_t address) {
  // The type is not even parsed under this rule, so a text that names no type still gets a
  // register here, while under the other rules it gets none.
  if (rule == PortRule::Address) {
    if (address < kLowAddresses) return RegisterAddress{0, address};
    return std::nullopt;
  }
  const std::optional<SubpathType> parsed = ParseSubpathType(type);
  if (!parsed) return std::nullopt;
  if (rule == PortRule::TBlocks) return TPort(*parsed, address);
  return RsPort(rule == PortRule::SVariant, *parsed, address);
}

// --- RouterModel ----------------------------------------------------------

RouterModel::RouterModel(const RouterFamily &family, std::string tapName, const Clock &clock)
    : family_(family), tapName_(std::move(tapName)), clock_(clock) {
  // -1 marks an address without a register. The array has no initializer of its own, so
  // registerIndex() depends on this fill.
  index_.fill(-1);
}

// Hands back an index and not a reference, because a later push_back can move the registers. The
// address key must be below kRegisterAddresses, as it indexes index_ unchecked.
int RouterModel::addRegister(RegisterKind kind, RegisterAddress address, const RegisterBits *bits,
                             std::string name) {
  RouterRegister reg;
  reg.kind = kind;
  reg.address = address;
  reg.bits = bits;
  reg.name = std::move(name);
  registers_.push_back(std::move(reg));
  const int index = static_cast<int>(registers_.size() - 1);
  index_[address.key()] = static_cast<std::int16_t>(index);
  return index;
}

// Merges the subpath into the register at its address, creating the register for the first one.
// Call it for every subpath before finishLayout(), which fills the addresses still free and
// records the power-up values. A subpath that is skipped here has no entry in portOfSubpath_, and
// later lookups return -1 for it.
void RouterModel::addSubpath(std::size_t index, const SubpathSpec &subpath) {
  if (!subpath.portPresent) return;
  const std::optional<RegisterAddress> address =
      PortRegisterAddress(family_.portRule, subpath.type, subpath.address);
  if (!address) return;
  int reg = registerIndex(address->key());
  if (reg < 0) reg = addRegister(RegisterKind::PortControl, *address, family_.portControl, "");
  RouterRegister &port = registers_[reg];
  // Taken before the push_back, which would make it false every time. It picks the name's prefix
  // and lets the first subpath set the status bits, as and-ing with the initial 0 would clear them
  // for good.
  const bool first = port.subpaths.empty();
  port.subpaths.push_back(index);
  // Named after every subpath it links, in the order they were added.
  port.name += (first ? "port control " : "/") + subpath.name;
  // A shared register reads a status bit 1 only when every port's does.
  port.statusBits = first ? subpath.statusBits : port.statusBits & subpath.statusBits;
  // Power-up bits of sharing subpaths add up, limited to what the register can store. On linkmux_t
  // that mask is 0, so a power-up value has no effect there.
  port.stored |= subpath.powerUp & port.bits->stored;
  // A subpath without a second latency uses its ordinary one for both ready bits. Latencies 3 and
  // none give 3 here; another sharing subpath with 1 and 5 then raises it to 5.
  port.secondReadyLatency =
      std::max(port.secondReadyLatency, subpath.secondReadyLatency.value_or(subpath.readyLatency));
  // A register shared by several subpaths is ready when the slowest is.
  port.readyLatency = std::max(port.readyLatency, subpath.readyLatency);
  port.readyAfter = std::max(port.readyAfter, subpath.readyAfter);
  port.neverReady = port.neverReady || subpath.neverReady;
  portOfSubpath_.emplace(index, reg);
}

// Adds the router-wide registers only where no port register sits yet, so a port placed by
// addSubpath() keeps its address.
void RouterModel::finishLayout(std::uint32_t controlPowerUp) {
  // Power-up: where linkmux_t's ready clock starts.
  for (RouterRegister &reg : registers_)
    if (reg.readyAfter.count() != 0) reg.timeFrom = clock_();
  if (family_.routerControl != nullptr && registerIndex(kRouterControlAddress.key()) < 0)
    registers_[addRegister(RegisterKind::RouterControl, kRouterControlAddress,
                           family_.routerControl, "router control")]
        .stored = controlPowerUp & family_.routerControl->stored;
  if (family_.systemAndPin) {
    if (registerIndex(kSystemAddress.key()) < 0)
      addRegister(RegisterKind::System, kSystemAddress, &kSystemPinBits, "system");
    if (registerIndex(kPinAddress.key()) < 0)
      addRegister(RegisterKind::Pin, kPinAddress, &kSystemPinBits, "pin");
  }
  // On linkmux_r/s and the lites, a dr_only, ir_only or virtual subpath has already claimed this
  // address. Its port control register then stays and takes writes, which a null read register
  // refuses.
  if (family_.nullRead && registerIndex(kNullReadAddress.key()) < 0)
    addRegister(RegisterKind::NullRead, kNullReadAddress, &kNullReadBits, "null read");
  // Comes last so that the router control value set above is recorded too; powerUp() restores from
  // this copy.
  for (RouterRegister &reg : registers_)
    reg.powerUpStored = reg.stored;
}

// The capture count and each register's countFrom have to go back to 0 together: their difference
// is unsigned, and a countFrom left above captures_ would wrap to a huge count and make ports
// ready at once. The linked state belongs to Links and is not touched here.
void RouterModel::powerUp() {
  captures_ = 0;
  addressed_ = 0;
  for (RouterRegister &reg : registers_) {
    reg.stored = reg.powerUpStored;
    reg.countFrom = 0;
    if (reg.readyAfter.count() != 0) reg.timeFrom = clock_();
  }
}

std::vector<std::size_t> RouterModel::sharingPort(std::size_t subpath) const {
  std::vector<std::size_t> others;
  const int reg = portRegisterIndex(subpath);
  if (reg < 0) return others;
  for (std::size_t other : registers_[reg].subpaths)
    if (other != subpath) others.push_back(other);
  return others;
}

// Gives the stored bits alone; status, ready and select appear in portReads(), which goes through
// read().
std::optional<std::uint32_t> RouterModel::storedAt(RegisterAddress address) const {
  const int reg = registerIndex(address.key());
  if (reg < 0) return std::nullopt;
  return registers_[reg].stored;
}

std::optional<RegisterAddress> RouterModel::portAddress(std::size_t subpath) const {
  const int reg = portRegisterIndex(subpath);
  if (reg < 0) return std::nullopt;
  return registers_[reg].address;
}

std::uint32_t RouterModel::portReads(std::size_t subpath, const Links &links) const {
  const int reg = portRegisterIndex(subpath);
  return reg < 0 ? 0 : read(registers_[reg], links);
}

int RouterModel::portRegisterIndex(std::size_t subpath) const {
  const auto found = portOfSubpath_.find(subpath);
  return found == portOfSubpath_.end() ? -1 : found->second;
}

// The key is block * 16 + port, so BLOCK 2, PORT 5 sorts as 37. Keys end at 127, and the 128
// returned without a register sorts after them all. Subpaths sharing a register get equal values.
unsigned RouterModel::chainOrder(std::size_t subpath) const {
  const int reg = portRegisterIndex(subpath);
  return reg >= 0 ? registers_[reg].address.key() : kRegisterAddresses;
}

bool RouterModel::enabled(const RouterRegister &reg) const {
  const std::uint32_t enable = reg.bits->enable;
  // Without the test for 0, a register that has no enable would count as enabled, since masking
  // with 0 compares equal to 0.
  return enable != 0 && (reg.stored & enable) == enable;
}

bool RouterModel::ready(const RouterRegister &reg) const {
  return readyBits(reg) == reg.bits->ready;
}

// The ready bits that read 1: each once its latency has passed.
std::uint32_t RouterModel::readyBits(const RouterRegister &reg) const {
  if (reg.neverReady) return 0;
  // Outside linkmux_t the ready bits read 0 while the port is disabled, however many captures have
  // gone by.
  const bool counting = family_.selectRule == SelectRule::Ready || enabled(reg);
  if (!counting || !readyTimePassed(reg)) return 0;
  const std::uint64_t seen = captures_ - reg.countFrom;
  const std::uint32_t second = reg.bits->secondReady;
  std::uint32_t bits = 0;
  // The comparison is strict, so a latency of 2 needs three captures since the start, and a
  // latency of 0 needs one. capture() counts itself before it reads, so with latency 0 the first
  // capture after the enable already shows the bit.
  if (seen > reg.readyLatency) bits |= reg.bits->ready & ~second;
  // Without a second ready bit `second` is 0 and this adds nothing.
  if (seen > (second != 0 ? reg.secondReadyLatency : reg.readyLatency)) bits |= second;
  return bits;
}

bool RouterModel::readyCountPassed(const RouterRegister &reg) const {
  const std::uint32_t latency = reg.bits->secondReady != 0
                                    ? std::max(reg.readyLatency, reg.secondReadyLatency)
                                    : reg.readyLatency;
  return captures_ - reg.countFrom > latency;
}

// The clock is read only for a port that waits for a time.
bool RouterModel::readyTimePassed(const RouterRegister &reg) const {
  // The elapsed time gates both ready bits, on top of their capture counts; it does not replace
  // them.
  return reg.readyAfter.count() == 0 || clock_() - reg.timeFrom >= reg.readyAfter;
}

// Setting countFrom to the current count makes the captures seen 0, so at least one more capture
// is needed before any ready bit reads 1.
void RouterModel::restartReadyClock(RouterRegister &reg) {
  reg.countFrom = captures_;
  if (reg.readyAfter.count() != 0) reg.timeFrom = clock_();
}

// Reports each wait still open. With latency 2, no second ready bit and one capture since the
// start, the text is "1 of 3 captures seen"; an unfinished time wait follows after a comma.
std::string RouterModel::notReadyReason(const RouterRegister &reg) const {
  if (reg.neverReady) return "the port never becomes ready";
  std::string why;
  if (!readyCountPassed(reg))
    why = std::to_string(captures_ - reg.countFrom) + " of " +
          std::to_string(reg.readyLatency + 1) + " captures seen";
  if (!readyTimePassed(reg)) {
    const auto passed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - reg.timeFrom);
    why += (why.empty() ? "" : ", ") + std::to_string(passed.count()) + " of " +
           std::to_string(reg.readyAfter.count()) + " ms passed";
  }
  return why.empty() ? "its ready clock has not started" : why;
}

// One linked subpath is enough. Those of a shared register can differ, because setLinked() changes
// a single one. Links::linked needs an entry for every subpath index used here.
bool RouterModel::selected(const RouterRegister &reg, const Links &links) const {
  for (std::size_t subpath : reg.subpaths)
    if (links.linked[subpath] != 0) return true;
  return false;
}

// Combines what was written with what is derived at the moment of reading. The derived bits belong
// to port control registers; the other kinds return their stored bits.
std::uint32_t RouterModel::read(const RouterRegister &reg, const Links &links) const {
  const RegisterBits &bits = *reg.bits;
  std::uint32_t value = reg.stored & bits.stored;
  if (reg.kind == RegisterKind::PortControl) {
    value |= bits.status & reg.statusBits;
    value |= readyBits(reg);
    if (selected(reg, links)) value |= bits.select;
  }
  return value;
}

// Leaves the W bit clear. A captured word shifted back in unchanged is therefore a read of the
// same register and writes nothing.
std::uint32_t RouterModel::word(RegisterAddress address, std::uint32_t data) const {
  const WordForm &form = *family_.word;
  return (address.block << form.blockShift) | (address.port << form.portShift) |
         (data & form.dataMask);
}

std::uint32_t RouterModel::capture(const Links &links) {
  // Counted before the read so that this capture can itself complete a latency. It counts for
  // every port of the router, whichever register is addressed.
  ++captures_;
  const int reg = registerIndex(addressed_);
  // Undoes RegisterAddress::key(): 37 becomes BLOCK 2, PORT 5. If no register is there, the word
  // still carries this address, with DATA 0.
  const RegisterAddress address{addressed_ / kPortsPerBlock, addressed_ % kPortsPerBlock};
  return word(address, reg < 0 ? 0 : read(registers_[reg], links));
}

// Each word, read or write, chooses the register the next capture returns; a write also changes it
// now. The address is kept even if the router has no such register, so that capture reads DATA 0.
void RouterModel::update(std::uint32_t value, Links &links, Reporter &reporter) {
  const WordForm &form = *family_.word;
  const bool write = ((value >> form.writeBit) & 1) != 0;
  const RegisterAddress address{(value >> form.blockShift) & kBlockFieldMask,
                                (value >> form.portShift) & kPortFieldMask};
  // Has to be worked out before addressed_ is overwritten, as it decides whether a read of a
  // missing register is reported again.
  const bool readdressed = address.key() != addressed_;
  addressed_ = address.key();
  const int index = registerIndex(address.key());
  // The null read register exists, so reading it brings no warning, but writing to it is reported
  // like a write to a missing register.
  const bool writable = index >= 0 && registers_[index].kind != RegisterKind::NullRead;
  if (index < 0 || (write && !writable)) {
    // A read of the register already addressed is the update of a captured
    // word: the mistake was reported when the register was first addressed.
    if (write || readdressed)
      reporter.warn(WarningCode::NoSuchRegister, [&] {
        return tapName_ + ": router word " + Hex(value) + " " + (write ? "writes" : "reads") +
               " BLOCK " + std::to_string(address.block) + ", PORT " +
               std::to_string(address.port) + ", a register this " + family_.keyword +
               " does not have" + (write ? " (write ignored)" : " (reads 0)");
      });
    return;
  }
  if (write) this->write(registers_[index], value & form.dataMask, links, reporter);
}

void RouterModel::write(RouterRegister &reg, std::uint32_t data, Links &links, Reporter &reporter) {
  // Both states are needed because only the change from disabled to enabled starts the ready
  // clock. Writing 0x2000 and later 0x2100 to a linkmux_r port leaves the clock running across the
  // second write, so the captures in between count towards the select.
  const bool wasEnabled = enabled(reg);
  // Stored before the select is judged, and kept even if the select is refused. A linkmux_r port
  // written 0x2100 from disabled stays unlinked but is now enabled, and its clock has started.
  reg.stored = data & reg.bits->stored;
  if (!wasEnabled && enabled(reg)) restartReadyClock(reg);
  if (reg.kind != RegisterKind::PortControl) return;
  const bool wasSelected = selected(reg, links);
  const bool selects = (data & reg.bits->select) != 0;
  // Only a change of the select state acts. A select written to a port already linked is not
  // checked again, and a deselect needs neither enable nor ready.
  if (selects && !wasSelected) {
    if (selectAccepted(reg, data, reporter)) link(reg, true, links);
  } else if (!selects && wasSelected) {
    link(reg, false, links);
  }
}

// Relies on write() having stored the new data first: enabled() then sees an enable that arrives
// in the same word, which is how a lite accepts 0x2100 at once.
bool RouterModel::selectAccepted(const RouterRegister &reg, std::uint32_t data,
                                 Reporter &reporter) const {
  const std::uint32_t enable = reg.bits->enable;
  bool needsEnable = false;
  bool needsReady = false;
  switch (family_.selectRule) {
  case SelectRule::ReadyWithEnablePair:
    // Looks at the written word. On a 24-bit router 0x100 or 0x108 links at once, while 0x148
    // carries the full pair and must find the port ready. If that word is also what enables the
    // port, the clock has just restarted and the select is refused.
    needsReady = (data & enable) == enable;
    break;
  case SelectRule::EnabledAndReady:
    needsEnable = true;
    needsReady = true;
    break;
  case SelectRule::Enabled:
    needsEnable = true;
    break;
  case SelectRule::Ready:
    needsReady = true;
    break;
  }
  // Checked ahead of readiness, since a disabled port cannot be ready either and the warning
  // should name the first missing step.
  if (needsEnable && !enabled(reg)) {
    reporter.warn(WarningCode::PortNotEnabled, [&] {
      return tapName_ + ": select written to " + reg.name +
             " while the port is not enabled; the subpath stays unlinked";
    });
    return false;
  }
  if (needsReady && !ready(reg)) {
    reporter.warn(WarningCode::PortNotReady, [&] {
      return tapName_ + ": select written to " + reg.name + " before the port is ready (" +
             notReadyReason(reg) + "); the subpath stays unlinked";
    });
    return false;
  }
  return true;
}

// Sets every subpath of the register to the same state and lists each as touched, even one that
// already had it.
void RouterModel::link(RouterRegister &reg, bool linked, Links &links) {
  for (std::size_t subpath : reg.subpaths) {
    links.linked[subpath] = linked ? 1 : 0;
    links.touched.push_back(subpath);
  }
  // linkmux_t's ready clock runs from the last deselect.
  if (!linked && family_.selectRule == SelectRule::Ready) restartReadyClock(reg);
}

// Changes this one subpath, not the others on its register, and checks neither enable nor ready. A
// subpath without a register can be linked this way too.
void RouterModel::setLinked(std::size_t subpath, bool linked, Links &links) {
  const int index = portRegisterIndex(subpath);
  RouterRegister *reg = index >= 0 ? &registers_[index] : nullptr;
  const bool wasSelected = reg != nullptr && selected(*reg, links);
  links.linked[subpath] = linked ? 1 : 0;
  links.touched.push_back(subpath);
  // The deselect counts once the register's last linked subpath is gone. With two linked on one
  // linkmux_t port, unlinking the first leaves the ready clock alone and unlinking the second
  // restarts it.
  if (reg != nullptr && wasSelected && !selected(*reg, links) &&
      family_.selectRule == SelectRule::Ready)
    restartReadyClock(*reg);
}

// Splits the word as update() does but leaves the addressed register and all stored bits alone, so
// it can be called on any word for display. An address without a register still gets its DATA bits
// listed, by number.
DecodedWord RouterModel::decode(std::uint32_t value) const {
  const WordForm &form = *family_.word;
  DecodedWord decoded;
  decoded.write = ((value >> form.writeBit) & 1) != 0;
  decoded.block = (value >> form.blockShift) & kBlockFieldMask;
  decoded.port = (value >> form.portShift) & kPortFieldMask;
  decoded.data = value & form.dataMask;
  const int index = registerIndex(RegisterAddress{decoded.block, decoded.port}.key());
  const RegisterBits *bits = nullptr;
  if (index >= 0) {
    decoded.registerName = registers_[index].name;
    bits = registers_[index].bits;
  }
  AppendBitNames(decoded.data, bits, decoded.dataBits);
  return decoded;
}

// Reads without counting a capture, so calling it does not bring a port closer to ready. For a
// port that waits for a time, the ready bits shown depend on the clock at the moment of the call.
std::string RouterModel::describe(const Links &links) const {
  std::string text =
      "addressed " + std::to_string(addressed_) + " captures " + std::to_string(captures_);
  for (const RouterRegister &reg : registers_)
    text +=
        "; " + reg.name + " = " + Hex(read(reg, links)) + " from " + std::to_string(reg.countFrom);
  return text;
}

} // namespace sim::detail
