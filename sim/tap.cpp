// One TAP: instruction decoding, and what each data register captures and
// latches.
#include "sim/tap.hpp"

namespace sim::detail {

// Runs one TAP's registers at the capture, update and reset points, while the chain shifts
// irShift_ and drShift_ in between. updateIr latches the shifted instruction and decodes it, and
// the decoding picks the data register and length that later captureDr and updateDr calls act on.
// Router words pass through to the router model, which works on the shared links; the connect code
// and private bit are kept here.
TapModel::TapModel(const TapSpec &spec, const RouterFamily *family, const Clock &clock)
    : name_(spec.name), family_(family), idcode_(spec.idcode) {
  // Settled before reset() below, because irOnes() masks with this length. A spec length of 0
  // means not given.
  irLength_ = spec.irLength != 0  ? spec.irLength
              : family != nullptr ? family->irLength
                                  : kPlainIrLength;
  if (family != nullptr) router_ = std::make_unique<RouterModel>(*family, spec.name, clock);
  reset();
}

// Each change of instruction_ ends here, so register and length stay in step with it. Other
// registers than BYPASS keep the old drShift_ until the next capture.
void TapModel::select(DataRegister reg, unsigned length) {
  selected_ = reg;
  drLength_ = length;
  // A TAP that selects BYPASS holds 0 there until something is shifted in:
  // the chain relies on it to leave BYPASS TAPs out of captures.
  if (reg == DataRegister::Bypass) drShift_ = 0;
}

void TapModel::reset() {
  if (idcode_) {
    instruction_ = family_ != nullptr ? family_->idcodeOpcode : kPlainIdcodeInstruction;
    select(DataRegister::Idcode, kIdcodeLength);
  } else {
    instruction_ = irOnes();
    select(DataRegister::Bypass, kBypassLength);
  }
}

// reset() leaves these latches alone, so a connect code outlives Test-Logic-Reset and is cleared
// only here.
void TapModel::powerUpRouter() {
  connectCode_ = 0;
  privateBit_ = 0;
  connectCodeLatches_ = 0;
  privateLatches_ = 0;
  if (router_) router_->powerUp();
}

void TapModel::joinWithBypass() {
  instruction_ = irOnes();
  select(DataRegister::Bypass, kBypassLength);
}

void TapModel::updateIr(Reporter &reporter) {
  // Drops bits above the register's length: with 4 bits, 0x1f becomes 0xf, which is BYPASS.
  instruction_ = irShift_ & irOnes();
  decodeInstruction(reporter);
}

void TapModel::decodeInstruction(Reporter &reporter) {
  // Tested before the family's table, so no table entry can give all ones another meaning.
  if (instruction_ == irOnes()) return select(DataRegister::Bypass, kBypassLength);
  if (family_ == nullptr) {
    // A plain device knows IDCODE; anything else is BYPASS.
    if (idcode_ && instruction_ == kPlainIdcodeInstruction)
      return select(DataRegister::Idcode, kIdcodeLength);
    return select(DataRegister::Bypass, kBypassLength);
  }
  if (idcode_ && instruction_ == family_->idcodeOpcode)
    return select(DataRegister::Idcode, kIdcodeLength);
  for (const Instruction &entry : family_->instructions)
    if (entry.opcode == instruction_) return select(entry.reg, entry.length);
  reporter.warn(WarningCode::UnknownInstruction, [&] {
    return name_ + ": instruction " + Hex(instruction_) + " (" + std::to_string(irLength_) +
           " bits) is not a " + family_->keyword + " instruction; BYPASS selected";
  });
  select(DataRegister::Bypass, kBypassLength);
}

void TapModel::captureDr(const Links &links) {
  switch (selected_) {
  case DataRegister::Bypass:
  case DataRegister::ConnectCode:
    drShift_ = 0;
    break;
  case DataRegister::Idcode:
    // A family's table can select this register on a TAP without an ID code, which then captures
    // 0.
    drShift_ = idcode_.value_or(0);
    break;
  case DataRegister::RouterWord:
    // router_ is not null here: only a family's table selects this register, and a TAP with a
    // family always builds a router.
    drShift_ = router_->capture(links);
    break;
  case DataRegister::Private:
    drShift_ = privateBit_;
    break;
  }
}

void TapModel::updateDr(Links &links, Reporter &reporter) {
  const std::uint64_t value = drShift_ & LowBits(drLength_);
  switch (selected_) {
  case DataRegister::Bypass:
  case DataRegister::Idcode:
    break;
  case DataRegister::RouterWord:
    router_->update(static_cast<std::uint32_t>(value), links, reporter);
    break;
  case DataRegister::ConnectCode:
    connectCode_ = value;
    ++connectCodeLatches_;
    break;
  case DataRegister::Private:
    privateBit_ = value;
    ++privateLatches_;
    break;
  }
}

std::string TapModel::describe(const Links &links) const {
  std::string text = name_ + ": ir " + Hex(irShift_) + " instruction " + Hex(instruction_) + " " +
                     DataRegisterName(selected_) + " dr " + Hex(drShift_) + " connect code " +
                     Hex(connectCode_) + " private " + Hex(privateBit_);
  if (router_) text += "; " + router_->describe(links);
  return text;
}

} // namespace sim::detail
