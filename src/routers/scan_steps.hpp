// What every driver's scan sequences are made of: fixed sequences written
// as tables, each row one primitive with its arguments, run in order until
// the first failure; and the steps every driver takes the same way.
#pragma once

#include "engine/primitives.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>
#include <span>

namespace pyrtessel {

struct ScanStep {
  enum class Primitive : std::uint8_t { Write, Ones, MoveState };
  Primitive primitive;
  RegisterKind reg;
  ScanMode mode;
  EndState end;
  std::uint32_t bits;
  std::uint32_t value; // Write: the bits out; MoveState: the state argument
};

// ScanWrite of `value`.
constexpr ScanStep WriteStep(RegisterKind reg, ScanMode mode, EndState end, std::uint32_t bits,
                             std::uint32_t value) {
  return {ScanStep::Primitive::Write, reg, mode, end, bits, value};
}
// ScanOnes: every bit of the register a one.
constexpr ScanStep OnesStep(RegisterKind reg, EndState end, std::uint32_t bits) {
  return {ScanStep::Primitive::Ones, reg, ScanMode::Held, end, bits, 0};
}
// ScanMoveState.
constexpr ScanStep MoveStep(std::uint32_t stateArgument, EndState end) {
  return {
      ScanStep::Primitive::MoveState, RegisterKind::Data, ScanMode::Held, end, 0, stateArgument};
}

inline std::int32_t RunScanStep(RouteControlHandle *h, const ScanStep &step) {
  switch (step.primitive) {
  case ScanStep::Primitive::Write:
    return ScanWrite(h, step.mode, step.reg, step.end, step.bits, step.value);
  case ScanStep::Primitive::Ones:
    return ScanOnes(h, step.reg, step.end, step.bits);
  case ScanStep::Primitive::MoveState:
    return ScanMoveState(h, step.value, step.end);
  }
  return RCX_E_ARGUMENT;
}

// How far the step loop is unrolled: beyond the longest table a driver
// writes (a longer one still runs, partly as a loop).
inline constexpr unsigned kMaxScanSteps = 8;

// Runs the steps in order; the first nonzero status ends the sequence. The
// tables are short and fixed where they are written, so the loop is
// unrolled there and each step becomes its primitive, with its arguments.
inline std::int32_t RunScanSteps(RouteControlHandle *h, std::span<const ScanStep> steps) {
#pragma GCC unroll kMaxScanSteps
  for (const ScanStep &step : steps) {
    const std::int32_t status = RunScanStep(h, step);
    if (status != RCX_OK) return status;
  }
  return RCX_OK;
}

// Leaves the router with an all-ones instruction.
inline std::int32_t FillInstructionOnes(RouteControlHandle *h, std::uint32_t instructionBits) {
  return ScanOnes(h, RegisterKind::Instruction, EndState::RunTestIdle, instructionBits);
}

// Lets the scan service carry out what it holds, then waits the configured
// idle delay (ROUTER.IDLE_DELAY).
inline std::int32_t FinishAndIdle(RouteControlHandle *h) {
  const std::int32_t status = ScanFinish(h);
  if (status != RCX_OK) return status;
  return ScanIdleDelay(h, h->router.idleDelay);
}

// The hand-over in every connect and disconnect: finish, idle delay, then
// the scan service switches to the new path.
inline std::int32_t HandOverPath(RouteControlHandle *h, std::uint64_t pathValue) {
  const std::int32_t status = FinishAndIdle(h);
  if (status != RCX_OK) return status;
  return ScanSetPath(h, pathValue);
}

// A pass over the subpaths of a connect or disconnect: step(h, id) for each
// in the order given; the first failure ends the pass. A lambda's body is
// put in line in the flattened operation; a function named here may stay
// a call.
template <typename Step>
std::int32_t ForEachSubpath(RouteControlHandle *h, const std::uint32_t *subpathIds,
                            std::uint32_t subpathCount, Step step) {
  for (std::uint32_t i = 0; i < subpathCount; ++i) {
    const std::int32_t status = step(h, subpathIds[i]);
    if (status != RCX_OK) return status;
  }
  return RCX_OK;
}

} // namespace pyrtessel
