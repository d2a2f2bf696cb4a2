// The 24-bit routers: linkmux_p and warden, and linkmux_q, which ends every
// operation with the matching linkmux_p one. They share a 2-bit
// instruction register and the 24-bit router words.
#pragma once

#include <cstdint>

namespace pyrtessel {

inline constexpr std::uint32_t kLinkmux24InstructionBits = 2;
// Selects the data register through which router words are shifted.
inline constexpr std::uint32_t kLinkmux24RouterWordInstruction = 2;

} // namespace pyrtessel
