/*
 * Plays the events of a session log into a board's simulator, one event per play() call. A routing
 * call picks the target router and begins a step, scan events then go through the service's
 * function table, and a return event flushes the service. The words a scan points at live in
 * buffers_, shared between play() and flush(), which is why events have to arrive in log order. A
 * scan that captured at once comes back as hex text for comparison with the log.
 */
#include "tool/log_player.hpp"
#include "tool/describe.hpp"

namespace tool {
namespace {

using json = nlohmann::ordered_json;

constexpr std::uint32_t kRequestWords = 10;
constexpr std::uint32_t kScanModeCarriedOut = 2;

// A missing or non-array request gives ten zero words. A shorter array leaves the remaining words
// zero, and entries past the tenth are ignored.
ScanRequest RequestOf(const json &f) {
  ScanRequest request{};
  if (f.contains("request") && f.at("request").is_array())
    for (std::size_t w = 0; w < kRequestWords && w < f.at("request").size(); ++w)
      request.words[w] = f.at("request")[w].get<std::uint32_t>();
  return request;
}

} // namespace

// Reads the digits from the end, so the last one lands in bits 0 to 3, and stops before index 2 to
// leave out the "0x". For "0x1F" and 8 bits, F fills bits 0 to 3 and 1 fills bits 4 to 7, giving
// 0x1F in word 0.
std::vector<std::uint32_t> HexWords(const std::string &hex, std::uint32_t bitCount) {
  // One word more than the rounding needs, so even 0 bits gives one word and data() is a real
  // pointer.
  std::vector<std::uint32_t> words((bitCount + 31) / 32 + 1, 0u);
  std::uint32_t bit = 0;
  for (std::size_t i = hex.size(); i-- > 2 && bit < bitCount; bit += 4) {
    char c = hex[i];
    std::uint32_t nibble = c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0';
    words[bit / 32] |= nibble << (bit % 32);
  }
  return words;
}

LogPlayer::LogPlayer(const board::BoardFile &board)
    : simulator_(board.hardware), service_(simulator_) {
  simulator_.reset();
}

void LogPlayer::flush() {
  // The service goes first: scans it still holds back may point into buffers_.
  service_.flush();
  buffers_.clear();
}

std::optional<std::string> LogPlayer::play(EventKind kind, const std::string &op, const json &f) {
  if (kind == EventKind::Call) {
    if (f.contains("router")) {
      service_.setTarget(f.at("router").get<std::uint32_t>());
      service_.beginStep();
    }
    return std::nullopt;
  }
  if (kind == EventKind::Return) {
    flush();
    return std::nullopt;
  }
  if (kind != EventKind::Scan) return std::nullopt;
  const ScanServiceTable &table = *service_.table();
  void *context = service_.context();
  ScanRequest request = RequestOf(f);
  if (op == "SelectPath") {
    table.SelectPath(context, f.at("path_value").get<std::uint64_t>());
  } else if (op == "IdleDelay") {
    table.IdleDelay(context, f.at("delay").get<std::uint32_t>());
  } else if (op == "Control") {
    table.Control(context, f.at("code").get<std::uint32_t>(),
                  f.at("argument").get<std::uint64_t>());
  } else if (op == "MoveState") {
    table.MoveState(context, &request, nullptr, 1);
  } else if (op == "PodConnect" || op == "PodDisconnect") {
    std::vector<std::uint32_t> ids;
    if (f.at("subpath_ids").is_array()) ids = f.at("subpath_ids").get<std::vector<std::uint32_t>>();
    auto pod = op == "PodConnect" ? table.PodConnect : table.PodDisconnect;
    pod(context, static_cast<std::uint8_t>(f.at("code").get<std::uint32_t>()),
        f.at("path_value").get<std::uint64_t>(), ids.data(),
        static_cast<std::uint32_t>(ids.size()));
  } else if (!f.contains("bits")) {
    // A scan without its data record: the service refuses it.
    if (op == "ScanFill") table.ScanFill(context, &request, nullptr);
    if (op == "ScanOut") table.ScanOut(context, &request, nullptr, nullptr);
    if (op == "ScanInOut") table.ScanInOut(context, &request, nullptr);
  } else {
    const std::uint32_t bits = f.at("bits").get<std::uint32_t>();
    ScanData data{};
    data.segmentCount = 1;
    data.bitCount = bits;
    data.fill = static_cast<std::uint8_t>(f.at("fill").get<std::uint32_t>());
    if (op == "ScanFill") {
      table.ScanFill(context, &request, &data);
      return std::nullopt;
    }
    const bool withBits = f.at("out").is_string();
    // A deque keeps references to its elements valid when more are appended, so `out` and the
    // pointers of earlier scans survive the next emplace_back.
    std::vector<std::uint32_t> &out =
        buffers_.emplace_back(withBits ? HexWords(f.at("out").get<std::string>(), bits)
                                       : std::vector<std::uint32_t>((bits + 31) / 32 + 1, 0u));
    data.bitsOut = withBits ? out.data() : nullptr;
    if (op == "ScanOut") {
      table.ScanOut(context, &request, &data, nullptr);
      return std::nullopt;
    }
    std::vector<std::uint32_t> &capture = buffers_.emplace_back(out.size(), 0u);
    data.capture = f.at("capture_buffer").get<bool>() ? capture.data() : nullptr;
    table.ScanInOut(context, &request, &data);
    // Only a mode 2 scan has its capture read here, straight after the call. For other modes the
    // buffer just stays alive until the next flush.
    if (request.words[0] == kScanModeCarriedOut && data.capture) return BitsHex(capture, bits);
  }
  return std::nullopt;
}

} // namespace tool
