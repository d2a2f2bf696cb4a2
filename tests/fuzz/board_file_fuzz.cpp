// Fuzz target: the board-file loader on any bytes. The answer is a board or
// a BoardFileError with its place and message, never a crash; a board the
// loader accepts is then handed to the simulator, which models it or says
// why not (std::invalid_argument), as pyrtessel-host does.
#include "board/board_file.hpp"
#include "fuzz_check.hpp"
#include "sim/simulator.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    const board::BoardFile file = board::ParseBoardFile(text, "fuzz.toml");
    fuzz::Require(file.board != nullptr, "a loaded board file without a board");
    try {
      sim::Simulator simulator(file.hardware);
      simulator.reset();
    } catch (const std::invalid_argument &) {
    }
  } catch (const board::BoardFileError &error) {
    fuzz::Require(!error.problem().message.empty(), "a board-file error without a message");
    fuzz::Require(error.problem().file == "fuzz.toml", "a board-file error without the file");
  }
  return 0;
}
