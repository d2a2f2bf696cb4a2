// Board files: a board described in TOML, loaded into a Board (the
// configuration the component reads), the simulated hardware (sim::BoardSpec)
// and an optional script of route steps. Only this loader knows TOML.
#pragma once

#include "board.hpp"

#include "sim/board_spec.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// One problem found in a board file, in the file's own terms.
struct BoardFileProblem {
  std::string file;
  std::uint32_t line = 0;   // 1-based; 0 when the problem has no one place
  std::uint32_t column = 0; // 1-based
  std::string where;        // the key or item, e.g. "device 'r0'.DEVICE.IRBITS"
  std::string message;      // what was expected, e.g. "expected an integer, found a string"
  // "FILE:LINE:COLUMN: WHERE: MESSAGE"
  std::string text() const;
};

class BoardFileError : public std::runtime_error {
public:
  explicit BoardFileError(BoardFileProblem problem);
  const BoardFileProblem &problem() const { return problem_; }

private:
  BoardFileProblem problem_;
};

enum class StepOp { Create, Delete, Open, Close, Connect, Disconnect };
const char *StepOpName(StepOp op); // "create", "delete", "open", ...

// One route step of a script.
struct ScriptStep {
  StepOp op = StepOp::Open;
  std::string handle = "main"; // the handle's name
  std::uint32_t instance = 1;  // create
  std::string router;          // open, close, connect, disconnect: the router device's name
  std::uint32_t routerIndex = 0;
  std::uint32_t mode = 0;
  std::vector<std::string> subpaths; // connect, disconnect
  std::vector<std::uint32_t> subpathIds;
  std::uint64_t pathValue = 0;
  std::string pathName;   // the [[path]] named, if the step named one
  std::uint32_t line = 0; // where the step stands in the file (0: from the command line)
};

struct BoardFile {
  std::string path;
  std::string name;        // [board] name, else the file name
  std::string description; // [board] description
  std::unique_ptr<Board> board;
  sim::BoardSpec hardware;
  std::vector<ScriptStep> script;
  // Item ids by name, for steps given on the command line.
  std::optional<std::uint32_t> deviceId(const std::string &name) const;
  std::optional<std::uint32_t> subpathId(const std::string &name) const;
  std::optional<std::size_t> pathIndex(const std::string &name) const; // into hardware.paths
};

// The instruction lengths a device's ir_length may take.
inline constexpr std::uint32_t kMinDeviceIrLength = 1;
inline constexpr std::uint32_t kMaxDeviceIrLength = 32;

// Loads and checks a board file. Throws BoardFileError with the first
// problem found.
BoardFile LoadBoardFile(const std::string &path);
// The same from text; `path` names it in messages.
BoardFile ParseBoardFile(const std::string &text, const std::string &path);

// A step given on the command line, such as
//   "connect r0 a0,a1 path=linked mode=0 handle=h2"
//   "open r0", "close r0 mode=1", "create h2 instance=2", "delete h2".
// Names are resolved against the board; throws BoardFileError (line 0).
// For create and delete the word after the op is the handle (as handle=
// is); path= takes a [[path]] name, else a path value; numbers are decimal
// or 0x hexadecimal.
ScriptStep ParseStep(const std::string &text, const BoardFile &board);

} // namespace board
