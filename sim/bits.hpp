// A growable string of bits, bit 0 first, held in 64-bit words. The chain
// shifts whole scans through it: the TAPs' registers and the bits shifted
// in, one after the other. It keeps its words between uses, so a buffer
// that has grown once allocates nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::detail {

inline constexpr unsigned kBitsPerWord = 64;

// The low `count` bits set (count 0..64).
constexpr std::uint64_t LowBits(unsigned count) {
  return count >= kBitsPerWord ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Words of 32 bits that `bits` bits take in a scan buffer.
constexpr std::size_t ScanWords(std::size_t bits) { return (bits + 31) / 32; }

class BitBuffer {
public:
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  void reserve(std::size_t bits) { ensure(bits); }

  // Appends the low `count` bits of value (count 0..64), bit 0 first.
  void append(std::uint64_t value, unsigned count) {
    if (count == 0) return;
    ensure(size_ + count);
    value &= LowBits(count);
    const std::size_t word = size_ / kBitsPerWord;
    const unsigned offset = size_ % kBitsPerWord;
    if (offset == 0) {
      words_[word] = value;
    } else {
      words_[word] |= value << offset;
      if (offset + count > kBitsPerWord) words_[word + 1] = value >> (kBitsPerWord - offset);
    }
    size_ += count;
  }

  void appendOnes(std::size_t count) {
    for (; count >= kBitsPerWord; count -= kBitsPerWord)
      append(~std::uint64_t{0}, kBitsPerWord);
    append(~std::uint64_t{0}, static_cast<unsigned>(count));
  }

  // Appends `count` bits of a scan buffer (bit i is bit i mod 32 of word
  // i div 32); reads no word beyond the ones those bits take.
  void appendScanBits(const std::uint32_t *words, std::size_t count) {
    std::size_t index = 0;
    for (; count >= kBitsPerWord; count -= kBitsPerWord, index += 2)
      append(words[index] | (std::uint64_t{words[index + 1]} << 32), kBitsPerWord);
    if (count > 32) {
      append(words[index] | (std::uint64_t{words[index + 1]} << 32), static_cast<unsigned>(count));
    } else if (count > 0) {
      append(words[index], static_cast<unsigned>(count));
    }
  }

  // `count` bits (0..64) from bit `offset`; bits past the end read 0.
  std::uint64_t read(std::size_t offset, unsigned count) const {
    if (count == 0 || offset >= size_) return 0;
    const std::size_t word = offset / kBitsPerWord;
    const unsigned shift = offset % kBitsPerWord;
    std::uint64_t value = words_[word] >> shift;
    if (shift != 0 && shift + count > kBitsPerWord)
      value |= words_[word + 1] << (kBitsPerWord - shift);
    std::size_t available = size_ - offset;
    if (available < count) count = static_cast<unsigned>(available);
    return value & LowBits(count);
  }

  bool bit(std::size_t index) const { return read(index, 1) != 0; }

  // Writes `count` bits from bit `offset` into a scan buffer of
  // ScanWords(count) words; the bits above `count` in the last word are 0.
  void copyToScan(std::size_t offset, std::size_t count, std::uint32_t *out) const {
    for (std::size_t index = 0; count > 0; ++index) {
      const unsigned take = count < 32 ? static_cast<unsigned>(count) : 32;
      out[index] = static_cast<std::uint32_t>(read(offset, take));
      offset += take;
      count -= take;
    }
  }

private:
  // Room for `bits` bits plus one spare word, so that a read or an append
  // that straddles two words stays inside the vector.
  void ensure(std::size_t bits) {
    const std::size_t needed = bits / kBitsPerWord + 2;
    if (needed > words_.size()) words_.resize(needed * 2);
  }

  std::vector<std::uint64_t> words_;
  std::size_t size_ = 0;
};

} // namespace sim::detail
