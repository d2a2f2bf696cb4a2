// One TAP of the board: its instruction register, the data register its
// instruction selects, and (for a router) the router model behind the
// router-word register. The chain calls capture, update and reset on every
// TAP it holds; shifting is done by the chain, on the shift registers here.
#pragma once

#include "sim/bits.hpp"
#include "sim/board_spec.hpp"
#include "sim/reporter.hpp"
#include "sim/routers.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace sim::detail {

// Capture-IR loads binary ...01 into every instruction register.
inline constexpr std::uint64_t kIrCaptureValue = 0b01;
// The instruction register lengths the model holds in one word.
inline constexpr unsigned kMaxIrLength = 64;
// A plain device's IDCODE instruction (...0001) and its default IR length.
inline constexpr std::uint64_t kPlainIdcodeInstruction = 1;
inline constexpr unsigned kPlainIrLength = 4;

class TapModel {
public:
  // `family` null: a plain device. A router reads the clock, which must
  // outlive the model.
  TapModel(const TapSpec &spec, const RouterFamily *family, const Clock &clock);

  const std::string &name() const { return name_; }
  bool isRouter() const { return router_ != nullptr; }
  RouterModel *router() { return router_.get(); }
  const RouterModel *router() const { return router_.get(); }

  unsigned irLength() const { return irLength_; }
  std::uint64_t irOnes() const { return LowBits(irLength_); }
  DataRegister selected() const { return selected_; }
  unsigned drLength() const { return drLength_; }
  std::uint64_t instruction() const { return instruction_; }

  // The register between TDI and TDO in Shift-IR or Shift-DR.
  std::uint64_t &shiftRegister(bool ir) { return ir ? irShift_ : drShift_; }
  std::uint64_t shiftRegister(bool ir) const { return ir ? irShift_ : drShift_; }
  unsigned shiftLength(bool ir) const { return ir ? irLength_ : drLength_; }

  void captureIr() { irShift_ = kIrCaptureValue & irOnes(); }
  void updateIr(Reporter &reporter);
  void captureDr(const Links &links);
  void updateDr(Links &links, Reporter &reporter);
  // Test-Logic-Reset: IDCODE where the TAP has one, else BYPASS.
  void reset();
  // The router's registers and the latches back as power-up left them; the
  // TAP's state and registers stay as they are.
  void powerUpRouter();
  // A TAP that a router links into the chain joins it with BYPASS selected.
  void joinWithBypass();

  std::string describe(const Links &links) const;

  // The connect code and private bit last latched, and how often each was
  // latched since power-up.
  std::uint64_t connectCode() const { return connectCode_; }
  std::uint64_t connectCodeLatches() const { return connectCodeLatches_; }
  std::uint64_t privateBit() const { return privateBit_; }
  std::uint64_t privateLatches() const { return privateLatches_; }

private:
  void select(DataRegister reg, unsigned length);
  void decodeInstruction(Reporter &reporter);

  std::string name_;
  const RouterFamily *family_;
  std::unique_ptr<RouterModel> router_;
  unsigned irLength_;
  std::optional<std::uint32_t> idcode_;
  std::uint64_t irShift_ = 0;
  std::uint64_t instruction_ = 0;
  DataRegister selected_ = DataRegister::Bypass;
  unsigned drLength_ = kBypassLength;
  std::uint64_t drShift_ = 0;
  std::uint64_t connectCode_ = 0; // the last code latched; any code is accepted
  std::uint64_t privateBit_ = 0;
  std::uint64_t connectCodeLatches_ = 0;
  std::uint64_t privateLatches_ = 0;
};

} // namespace sim::detail
