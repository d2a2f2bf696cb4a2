// Fuzz target: the byte stream a `serve` client sends, through the
// remote_bitbang interpreter over the simulated board. The first byte picks
// an example board; the rest arrives in blocks whose sizes the input also
// sets. Every byte is answered or ignored: exactly one answer, '0' or '1',
// per 'R' before the first 'Q', and nothing after it.
#include "board/board_file.hpp"
#include "fuzz_check.hpp"
#include "sim/simulator.hpp"
#include "tool/bitbang.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// The example boards the stream runs against: each router family once.
constexpr const char *kBoards[] = {
    "linkmux_p.toml", "linkmux_q.toml",      "linkmux_r.toml",      "linkmux_s.toml",
    "linkmux_t.toml", "linkmux_r_lite.toml", "linkmux_s_lite.toml", "warden.toml",
    "relay.toml",     "never-ready.toml",
};

const std::vector<board::BoardFile> &Boards() {
  static const std::vector<board::BoardFile> boards = [] {
    std::vector<board::BoardFile> loaded;
    for (const char *name : kBoards)
      loaded.push_back(board::LoadBoardFile(std::string(PYRTESSEL_EXAMPLES) + "/" + name));
    return loaded;
  }();
  return boards;
}

constexpr std::size_t kMaxBlock = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const std::vector<board::BoardFile> &boards = Boards();
  sim::Simulator simulator(boards[data[0] % boards.size()].hardware);
  // Block sizes: 1 + the second byte, so that both single bytes and runs arrive.
  const std::size_t block = 1 + static_cast<std::size_t>(data[1]) * kMaxBlock / 256;
  const char *stream = reinterpret_cast<const char *>(data + 2);
  const std::size_t length = size - 2;

  tool::BitbangBoard pins(simulator);
  const std::size_t quitAt = std::find(stream, stream + length, tool::kBitbangQuit) - stream;
  const auto reads =
      static_cast<std::size_t>(std::count(stream, stream + quitAt, tool::kBitbangRead));
  std::string answers;
  bool open = true;
  for (std::size_t at = 0; at < length && open; at += block)
    open = pins.take(stream + at, std::min(block, length - at), answers);
  fuzz::Require(open == (quitAt == length), "'Q' did not end the stream, or ended it early");
  fuzz::Require(answers.size() == reads, "not one answer per 'R'");
  fuzz::Require(answers.find_first_not_of("01") == std::string::npos, "an answer not '0' or '1'");
  return 0;
}
