// A board file as bytes, before and beside TOML: reading the file within
// bounds, what the loader refuses before toml++ parses the text, and the
// characters a name may hold. Only the board-file loader uses this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace board {

// The largest board file read: a board of 100,000 items takes a few MB.
inline constexpr std::uintmax_t kMostBoardFileBytes = std::uintmax_t{64} << 20;

// How deep the tables and arrays of a board file may nest, counting every
// part of a table header and of a dotted key, every array and every inline
// table, across lines. The example boards nest four levels at most; toml++
// builds, walks and frees nested values recursively.
inline constexpr std::size_t kMostNestingLevels = 128;

// A problem in the text, at its place (1-based).
struct TextProblem {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string message;
};

// The text of a board file, or the reason it cannot be read: not there, a
// directory or anything else that is no regular file, larger than
// kMostBoardFileBytes, or a read that failed. `problem` is empty on success.
struct BoardText {
  std::string text;
  std::string problem;
};
BoardText ReadBoardText(const std::string &path);

// The text without a UTF-8 byte-order mark at its start, as editors on
// Windows write one: line 1, column 1 is the character after it.
std::string_view WithoutByteOrderMark(std::string_view text);

// The first thing in the text that toml++ must not see:
// - a non-ASCII character outside strings and comments, where TOML takes
//   none (toml++ 3.3's test for Unicode blank space there was undefined
//   behaviour; the build repairs it, see board/CMakeLists.txt);
// - tables and arrays nested more than kMostNestingLevels deep, which
//   toml++ would walk and free recursively until the stack runs out.
std::optional<TextProblem> PreParseProblem(std::string_view text);

// Why `name` cannot be the name of a device, subpath, path or handle, or
// nothing when it can. A name is printed in the trace and written in a
// --step, whose words are split at blanks, whose subpaths are split at ','
// and whose keys end at '=': a name holds no control character, blank, '=',
// ',' or quote.
std::optional<std::string> NameCharacterProblem(std::string_view name);

// `text` with every control character written as \xHH, for messages.
std::string PrintableText(std::string_view text);

} // namespace board
