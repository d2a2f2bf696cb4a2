// The router families the simulator models, and one router's registers.
//
// A family is a table: its instruction register, the data registers behind
// its instructions, the form of its router words, where each subpath's port
// control register sits, and what the DATA bits of its registers do. A
// RouterModel is one router of a family: the registers a board gives it,
// the register the last router word addressed, and the ports' ready clocks:
// captures counted, and time read from the simulator's clock.
#pragma once

#include "sim/board_spec.hpp"
#include "sim/clock.hpp"
#include "sim/reporter.hpp"
#include "sim/trace.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim::detail {

// The data registers a TAP can put between its TDI and TDO.
enum class DataRegister : std::uint8_t { Bypass, Idcode, RouterWord, ConnectCode, Private };
const char *DataRegisterName(DataRegister reg); // "bypass", "idcode", "router word", ...

inline constexpr unsigned kBypassLength = 1;
inline constexpr unsigned kIdcodeLength = 32;

// Where the fields W, BLOCK, PORT and DATA lie in a router word.
struct WordForm {
  unsigned length;
  unsigned writeBit;
  unsigned blockShift;
  unsigned portShift;
  std::uint32_t dataMask;
};
inline constexpr std::uint32_t kBlockFieldMask = 0x7;
inline constexpr std::uint32_t kPortFieldMask = 0xF;
inline constexpr unsigned kPortsPerBlock = 16;
inline constexpr unsigned kRegisterAddresses = 8 * kPortsPerBlock;

struct RegisterAddress {
  unsigned block = 0;
  unsigned port = 0;
  unsigned key() const { return block * kPortsPerBlock + port; }
  bool operator==(const RegisterAddress &) const = default;
};

// One instruction of a family and the data register it selects.
struct Instruction {
  std::uint32_t opcode;
  DataRegister reg;
  unsigned length; // of the data register
};

struct DataBitName {
  unsigned bit;
  const char *name;
};

// What the DATA bits of one kind of register do.
struct RegisterBits {
  std::uint32_t stored; // read back as written
  std::uint32_t status; // read 1: the port is there
  std::uint32_t ready;  // read 1 once the port is ready
  std::uint32_t enable; // all set: the port is enabled; 0 when the port has no enable
  std::uint32_t select; // links the subpath into the chain
  std::span<const DataBitName> names;
  std::uint32_t secondReady = 0; // the ready bit with a latency of its own, if any
};

enum class RegisterKind : std::uint8_t { PortControl, RouterControl, System, Pin, NullRead };

// Where a family puts a subpath's port control register.
enum class PortRule : std::uint8_t {
  Address,  // 24-bit routers: BLOCK 0, PORT = address 0..15, whatever the type
  RVariant, // linkmux_r and linkmux_r_lite
  SVariant, // linkmux_s and linkmux_s_lite: debug subpaths also at 16..31
  TBlocks,  // linkmux_t: blocks 2, 3 and 4
};

// What a write that sets a port's select bit needs.
enum class SelectRule : std::uint8_t {
  ReadyWithEnablePair, // 24-bit: without the enable pair at once; with it once ready
  EnabledAndReady,     // linkmux_r/s: enabled, then ready
  Enabled,             // lites: enabled (enable and select in one word will do)
  Ready,               // linkmux_t: ready, counted from the last deselect
};

struct RouterFamily {
  const char *keyword;
  unsigned irLength;
  const WordForm *word;
  std::uint32_t idcodeOpcode; // when the TAP has an idcode
  std::span<const Instruction> instructions;
  PortRule portRule;
  SelectRule selectRule;
  const RegisterBits *portControl;
  const RegisterBits *routerControl; // null: the family has none
  bool systemAndPin;                 // the 24-bit system and pin registers
  bool nullRead;                     // the all-zero read word is always accepted
};

// The family a keyword names, compared ignoring ASCII case; null for a
// keyword that is not a modelled router (the TAP is then a plain device).
const RouterFamily *FindRouterFamily(std::string_view keyword);
// Every modelled family, in the table's order.
std::span<const RouterFamily> RouterFamilies();

// A subpath's type, matched like the component's keywords: ignoring case,
// a leading part names the first keyword that begins with it; an empty type
// is Legacy. None for a type that names no keyword.
enum class SubpathType : std::uint8_t { Both, DrOnly, IrOnly, Virtual, Legacy, Debug, Test };
std::optional<SubpathType> ParseSubpathType(std::string_view text);
// The type keywords, in SubpathType's order.
std::span<const std::string_view> SubpathTypeKeywords();

// The port control register of a subpath of this type and address, or none
// when the family has no register for it. An empty type is "legacy"; a type
// is matched ignoring case, and a leading part of a type keyword names the
// first keyword that begins with it.
std::optional<RegisterAddress> PortRegisterAddress(PortRule rule, std::string_view type,
                                                   std::uint32_t address);

// The subpaths' linked state, shared by every router of the board.
struct Links {
  std::vector<std::uint8_t> linked; // by subpath index
  // The subpaths written since the chain last followed them, perhaps to
  // the same value.
  std::vector<std::size_t> touched;
};

struct RouterRegister {
  RegisterKind kind = RegisterKind::NullRead;
  RegisterAddress address;
  const RegisterBits *bits = nullptr;
  std::string name;
  std::uint32_t stored = 0;
  std::uint32_t powerUpStored = 0;   // what `stored` held at power-up
  std::vector<std::size_t> subpaths; // port control: the subpaths its select bit links
  std::uint32_t readyLatency = 0;
  std::uint32_t secondReadyLatency = 0;    // of RegisterBits::secondReady
  std::uint32_t statusBits = 0;            // the status bits that read 1
  std::chrono::milliseconds readyAfter{0}; // 0: no time to wait
  bool neverReady = false;
  std::uint64_t countFrom = 0; // the router's capture count when the ready clock started
  ClockTime timeFrom{};        // the time then (read only when readyAfter is set)
};

class RouterModel {
public:
  // The clock must outlive the model.
  RouterModel(const RouterFamily &family, std::string tapName, const Clock &clock);

  const RouterFamily &family() const { return family_; }

  // Gives the subpath's port a register if the port is present and the
  // family has a place for it. Then finishLayout adds the router-wide
  // registers.
  void addSubpath(std::size_t index, const SubpathSpec &subpath);
  void finishLayout(std::uint32_t controlPowerUp);
  // Every register's bits, the capture count and the ready clocks back as
  // power-up left them; the layout stays.
  void powerUp();

  // Orders the router's linked subpaths in the chain: by the (BLOCK, PORT)
  // of their port register; subpaths without one after all the others.
  unsigned chainOrder(std::size_t subpath) const;

  // Capture-DR of the router-word register: one more capture for the ready
  // clocks, then the addressed register as a read word.
  std::uint32_t capture(const Links &links);
  // Update-DR of the router-word register.
  void update(std::uint32_t word, Links &links, Reporter &reporter);
  // The pod links or unlinks a subpath without a router word.
  void setLinked(std::size_t subpath, bool linked, Links &links);

  DecodedWord decode(std::uint32_t word) const;
  std::string describe(const Links &links) const; // every register, for comparing runs
  // The other subpaths whose port is the same register as this one's: a
  // select of one links them all.
  std::vector<std::size_t> sharingPort(std::size_t subpath) const;

  // What the step checks read: a register's stored DATA bits (none when
  // the router has no register there), and a subpath's port register.
  std::optional<std::uint32_t> storedAt(RegisterAddress address) const;
  std::optional<RegisterAddress> portAddress(std::size_t subpath) const;
  std::uint32_t portReads(std::size_t subpath, const Links &links) const; // 0 without a register

private:
  int registerIndex(unsigned key) const { return index_[key]; }
  int portRegisterIndex(std::size_t subpath) const; // -1: the subpath's port has no register
  int addRegister(RegisterKind kind, RegisterAddress address, const RegisterBits *bits,
                  std::string name);
  std::uint32_t read(const RouterRegister &reg, const Links &links) const;
  void write(RouterRegister &reg, std::uint32_t data, Links &links, Reporter &reporter);
  bool selectAccepted(const RouterRegister &reg, std::uint32_t data, Reporter &reporter) const;
  void link(RouterRegister &reg, bool linked, Links &links);
  bool enabled(const RouterRegister &reg) const;
  bool ready(const RouterRegister &reg) const;
  bool readyCountPassed(const RouterRegister &reg) const;
  std::uint32_t readyBits(const RouterRegister &reg) const;
  bool readyTimePassed(const RouterRegister &reg) const;
  // The port's ready clock starts again: at the enable, or linkmux_t's deselect.
  void restartReadyClock(RouterRegister &reg);
  std::string notReadyReason(const RouterRegister &reg) const;
  bool selected(const RouterRegister &reg, const Links &links) const;
  std::uint32_t word(RegisterAddress address, std::uint32_t data) const;

  const RouterFamily &family_;
  std::string tapName_;
  const Clock &clock_;
  std::vector<RouterRegister> registers_;
  std::array<std::int16_t, kRegisterAddresses> index_;
  std::unordered_map<std::size_t, int> portOfSubpath_; // subpath -> register index
  unsigned addressed_ = 0; // key of the register the last router word addressed
  std::uint64_t captures_ = 0;
};

} // namespace sim::detail
