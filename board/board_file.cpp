// Board files: the text read (board_text.cpp), parsed as TOML and handed
// to the loader (board_file_loader.hpp), and the board's names looked up.
// The only sources that know TOML are the board_file ones.
#include "board/board_file.hpp"

#include "board/board_file_loader.hpp"
#include "board/board_text.hpp"

namespace board {

// Parts that are not set drop out with their separators: a column shows only together with a line,
// and a problem with just a file and a message reads "FILE: MESSAGE".
std::string BoardFileProblem::text() const {
  std::string out;
  if (!file.empty()) {
    out += file;
    if (line != 0) {
      out += ":" + std::to_string(line);
      if (column != 0) out += ":" + std::to_string(column);
    }
    out += ": ";
  }
  if (!where.empty()) out += where + ": ";
  return out + message;
}

// The base class is initialised first, so the text is built before the problem is moved into the
// member.
BoardFileError::BoardFileError(BoardFileProblem problem)
    : std::runtime_error(problem.text()), problem_(std::move(problem)) {}

const char *StepOpName(StepOp op) { return detail::InfoOf(op).name; }

// Empty both for an unknown name and when no board has been loaded; among devices sharing a name,
// the first one made answers.
std::optional<std::uint32_t> BoardFile::deviceId(const std::string &name) const {
  const Item *item = board ? board->findByName(RCX_ITEM_DEVICE, name) : nullptr;
  return item ? std::optional<std::uint32_t>(item->id) : std::nullopt;
}

std::optional<std::uint32_t> BoardFile::subpathId(const std::string &name) const {
  const Item *item = board ? board->findByName(RCX_ITEM_SUBPATH, name) : nullptr;
  return item ? std::optional<std::uint32_t>(item->id) : std::nullopt;
}

// Searches the hardware description, so it needs no board; the first path of that name wins.
std::optional<std::size_t> BoardFile::pathIndex(const std::string &name) const {
  for (std::size_t i = 0; i < hardware.paths.size(); ++i)
    if (hardware.paths[i].name == name) return i;
  return std::nullopt;
}

BoardFile ParseBoardFile(const std::string &text, const std::string &path) {
  const std::string_view body = WithoutByteOrderMark(text);
  // Runs ahead of the TOML parser, so a problem found here is the one reported and the parser
  // never sees the text.
  if (std::optional<TextProblem> problem = PreParseProblem(body))
    throw BoardFileError(BoardFileProblem{path, problem->line, problem->column, "syntax error",
                                          std::move(problem->message)});
  toml::table root;
  try {
    root = toml::parse(body, std::string_view(path));
  } catch (const toml::parse_error &error) {
    // Parser errors are turned into BoardFileError, so callers handle one exception type for
    // syntax and read failures alike.
    throw BoardFileError(BoardFileProblem{path, error.source().begin.line,
                                          error.source().begin.column, "syntax error",
                                          std::string(error.description())});
  }
  return detail::Loader(path).load(root);
}

BoardFile LoadBoardFile(const std::string &path) {
  BoardText read = ReadBoardText(path);
  // Line and column 0 mark a failure that belongs to the file as a whole, so the message carries
  // only the path.
  if (!read.problem.empty())
    throw BoardFileError(BoardFileProblem{path, 0, 0, "", std::move(read.problem)});
  return ParseBoardFile(read.text, path);
}

} // namespace board
