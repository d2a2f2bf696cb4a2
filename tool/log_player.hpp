// The recorded calls of a session log played into the simulator of a
// board, as the tool's run makes them: each route call addresses its
// router and starts a step, each scan-service call goes to the simulator's
// scan service, each return carries out what is held back. What the
// simulator captures can then be set beside what the log recorded, and its
// trace events decode the scans as `run` decodes them.
#pragma once

#include "board/board_file.hpp"
#include "sim/scan_service.hpp"
#include "sim/simulator.hpp"
#include "tool/session_log.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tool {

class LogPlayer {
public:
  explicit LogPlayer(const board::BoardFile &board);

  // A call (kind Call or Return), or a scan-service call (kind Scan) with
  // the fields the stand-in logs; database calls have no part here. For a
  // scan of scan mode 2 with a capture buffer: the bits the simulator
  // captured, as the log writes them ("0x..."); else nothing.
  std::optional<std::string> play(EventKind kind, const std::string &op,
                                  const nlohmann::ordered_json &fields);
  // Carries out whatever is held back.
  void flush();
  void setSink(sim::TraceSink *sink) { service_.setSink(sink); }

private:
  sim::Simulator simulator_;
  sim::ScanService service_;
  std::deque<std::vector<std::uint32_t>> buffers_; // alive until the step's scans are done
};

// The bits of a logged hex value ("0x1F") in words, `bitCount` bits.
std::vector<std::uint32_t> HexWords(const std::string &hex, std::uint32_t bitCount);

} // namespace tool
