// The simulated scan service driven through its table, as the component's
// primitives drive it: the calls of a route operation, for the benchmarks.
#pragma once

#include "sim/scan_service.hpp"

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace bench {

inline constexpr std::uint32_t kWordBits = 32; // a 32-bit router word
inline constexpr std::uint32_t kFinishCode = RCX_CONTROL_FINISH;

// Every call goes through the service's function table with its context pointer, neither of which
// the driver owns, so the service must outlive it. The scans share one output word and one capture
// word.
class ScanDriver {
public:
  explicit ScanDriver(sim::ScanService &service)
      : table_(*service.table()), context_(service.context()) {}

  // `bits` must not exceed 32, since the data pointer leads to a single 32-bit word.
  void write(std::uint32_t mode, std::uint32_t kind, std::uint32_t end, std::uint32_t bits,
             std::uint32_t value) {
    const ScanRequest request{{mode, kind, RCX_SCAN_STATE_ARGUMENT, end, RCX_SCAN_FIXED_WORD4,
                               RCX_SCAN_FIXED_WORD5, 0, RCX_DATA_FORM_BITS, RCX_SCAN_FIXED_WORD8,
                               0}};
    // The scan data holds a pointer, so the value is put in a member first; the next write or read
    // overwrites it.
    word_ = value;
    const ScanData data{1, bits, 0, {0, 0, 0}, &word_, nullptr};
    table_.ScanOut(context_, &request, &data, nullptr);
  }
  // A router-word read as a held/now pair; answers the capture.
  std::uint32_t read(std::uint32_t end, std::uint32_t value) {
    word_ = value;
    // One read costs two table calls, held first and then flush, both sending the same word. Both
    // also get the same capture word, so the answer is what it holds after the second. In
    // sim_bench's round, three reads thus make 6 of the 13 calls.
    for (std::uint32_t mode : {RCX_SCAN_MODE_HELD, RCX_SCAN_MODE_FLUSH}) {
      const ScanRequest request{{mode, RCX_REGISTER_DATA, RCX_SCAN_STATE_ARGUMENT, end,
                                 RCX_SCAN_FIXED_WORD4, RCX_SCAN_FIXED_WORD5, 0, RCX_DATA_FORM_BITS,
                                 RCX_SCAN_FIXED_WORD8, 0}};
      const ScanData data{1, kWordBits, 0, {0, 0, 0}, &word_, &capture_};
      table_.ScanInOut(context_, &request, &data);
    }
    return capture_;
  }
  void move(std::uint32_t argument, std::uint32_t end) {
    const ScanRequest request{{0, 0, argument, end, 0, 0, 0, 0, 0, 0}};
    table_.MoveState(context_, &request, nullptr, RCX_MOVE_STATE_LAST_ARGUMENT);
  }
  // An all-ones instruction fill of `mode`.
  void ones(std::uint32_t mode, std::uint32_t bits) {
    const ScanRequest request{{mode, RCX_REGISTER_INSTRUCTION, RCX_SCAN_STATE_ARGUMENT,
                               RCX_END_RUN_TEST_IDLE, RCX_SCAN_FIXED_WORD4, RCX_SCAN_FIXED_WORD5, 0,
                               RCX_DATA_FORM_FILL, RCX_SCAN_FIXED_WORD8, 0}};
    // A fill passes no buffers, so `bits` is not bound by the 32-bit word here, and the last
    // capture stays as it was.
    const ScanData data{1, bits, 1, {0, 0, 0}, nullptr, nullptr};
    table_.ScanFill(context_, &request, &data);
  }
  void finish() { table_.Control(context_, RCX_CONTROL_FINISH, RCX_CONTROL_FINISH_ARGUMENT); }
  // Zero until a read has captured something; writes pass no capture pointer and leave it alone.
  std::uint32_t seen() const { return capture_; }

private:
  const ScanServiceTable &table_;
  void *context_;
  std::uint32_t word_ = 0;
  std::uint32_t capture_ = 0;
};

} // namespace bench
