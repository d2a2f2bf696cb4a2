// Expected scan steps of the 24-bit routers (linkmux_p, warden, linkmux_q),
// named after the steps of their sequences, so that expected sequences in
// the tests read like the router's step tables.
#pragma once

#include "scan_recorder.hpp"

#include <cstdint>

namespace linkmux24 {

using kit::Steps;
using namespace kit::seq;

// A port control write word: W 1, BLOCK 0, PORT = address, DATA.
constexpr std::uint32_t PortWord(std::uint32_t address, std::uint32_t data) {
  return 0x800000u | (address << 16) | data;
}
constexpr std::uint32_t kKept = 0xC000, kSelect = 0x100, kEnablePair = 0x48;

// Instruction 2 (router words), then the state move.
inline Steps SelectRouterWords() { return Flatten({Write(1, IR, PIR, 2, 2), Move(2, PDR)}); }
inline Steps ReadPort(std::uint32_t address) { return Read(DR, PDR, 24, address << 16); }
inline Steps Enable(std::uint32_t word) { return Write(1, DR, IDLE, 24, word); }
inline Steps AwaitReady(std::uint32_t word, int tries = 1) {
  return Poll(DR, IDLE, 24, word, tries);
}
inline Steps CleanUp(std::uint32_t enableWord) {
  return Write(2, DR, PDR, 24, enableWord & ~kEnablePair);
}
// A select or deselect write and its state move.
inline Steps Rewrite(std::uint32_t word) {
  return Flatten({Write(1, DR, PDR, 24, word), Move(2, PDR)});
}
inline Steps Disable(std::uint32_t word) { return Write(1, DR, IDLE, 24, word); }
inline Steps OnesFill() { return Ones(IR, IDLE, 2); }
inline Steps HandOver(std::uint32_t delay, std::uint64_t path) {
  return Flatten({Finish(), Idle(delay), Path(path)});
}
inline Steps LeaveDataScans() { return Move(1, IDLE); }
// Open and close: instruction, system word, pin word, all-ones fill.
inline Steps RouterRegisters(std::uint32_t systemWord, std::uint32_t pinWord) {
  return Flatten({SelectRouterWords(), Write(1, DR, PDR, 24, systemWord), Move(2, PDR),
                  Write(1, DR, PDR, 24, pinWord), Move(2, PDR), OnesFill()});
}
// linkmux_q: connect instruction, the 9-bit code, all-ones fill.
inline Steps ConnectPrelude(std::uint32_t code) {
  return Flatten({Write(1, IR, PIR, 2, 1), Write(1, DR, PDR, 9, code), OnesFill()});
}

} // namespace linkmux24
