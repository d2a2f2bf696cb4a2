// Router words: what is shifted through a router's data register to read
// and write its registers. Two forms, each with the fields W (write),
// BLOCK (register block), PORT (register within the block) and DATA.
#pragma once

#include <cstdint>

namespace pyrtessel {

struct RouterWordForm {
  std::uint32_t bits;       // length of the data-register scan
  std::uint32_t writeShift; // W
  std::uint32_t blockShift; // BLOCK, three bits
  std::uint32_t portShift;  // PORT, four bits
  std::uint32_t dataMask;   // DATA, from bit 0

  constexpr std::uint32_t writeBit() const { return 1u << writeShift; }
  constexpr std::uint32_t blockMask() const { return 0x7u << blockShift; }
  constexpr std::uint32_t portMask() const { return 0xFu << portShift; }
  constexpr std::uint32_t address(std::uint32_t block, std::uint32_t port) const {
    return ((block << blockShift) & blockMask()) | ((port << portShift) & portMask());
  }
  // A read request: W 0, DATA 0.
  constexpr std::uint32_t readWord(std::uint32_t block, std::uint32_t port) const {
    return address(block, port);
  }
  // A write: W 1 and the DATA bits given (not masked: callers that must
  // pass wider values, such as configured register values, do so knowingly).
  constexpr std::uint32_t writeWord(std::uint32_t block, std::uint32_t port,
                                    std::uint32_t data) const {
    return writeBit() | address(block, port) | data;
  }
};

// 24-bit form: W bit 23, BLOCK 22..20, PORT 19..16, DATA 15..0.
inline constexpr RouterWordForm kWord24{24, 23, 20, 16, 0xFFFFu};
// 32-bit form: W bit 31, BLOCK 30..28, PORT 27..24, DATA 23..0.
inline constexpr RouterWordForm kWord32{32, 31, 28, 24, 0xFFFFFFu};

static_assert(kWord24.writeWord(2, 0, 0) == 0xA00000u);
static_assert(kWord24.writeWord(3, 0, 0) == 0xB00000u);
static_assert(kWord32.writeWord(0, 1, 0) == 0x81000000u);
static_assert(kWord32.readWord(3, 4) == 0x34000000u);

// Ports are numbered modulo 16 within a block.
inline constexpr std::uint32_t kPortsPerBlock = 16;

} // namespace pyrtessel
