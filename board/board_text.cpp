// A board file as bytes: reading it within bounds, the scan that stops what
// toml++ must not see, and the characters of names.
#include "board/board_text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace board {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kReadChunk = std::size_t{1} << 16;
constexpr unsigned char kFirstNonAscii = 0x80;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
// U+0080..U+009F, the C1 control characters, are C2 80..C2 9F in UTF-8;
// terminals take some of them (U+009B) as the start of a control sequence.
constexpr unsigned char kC1Lead = 0xC2;
constexpr unsigned char kFirstC1 = 0x80;
constexpr unsigned char kLastC1 = 0x9F;

std::string HexByte(unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

std::string MiB(std::uintmax_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// What a file that is no regular file is, for the message.
std::string KindOf(fs::file_type type) {
  switch (type) {
  case fs::file_type::directory:
    return "a directory";
  case fs::file_type::character:
    return "a character device, not a regular file";
  case fs::file_type::block:
    return "a block device, not a regular file";
  case fs::file_type::fifo:
    return "a pipe, not a regular file";
  case fs::file_type::socket:
    return "a socket, not a regular file";
  default:
    return "not a regular file";
  }
}

std::string TooLarge(std::uintmax_t bytes) {
  return "cannot read the board file: it is " + std::to_string(bytes) +
         " bytes, more than a board file may hold (" + MiB(kMostBoardFileBytes) + ")";
}

// Reads at most kMostBoardFileBytes and one byte more, so that a file that
// grows while it is read is still caught.
BoardText ReadBounded(std::ifstream &in) {
  BoardText result;
  std::vector<char> chunk(kReadChunk);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    result.text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (result.text.size() > kMostBoardFileBytes) {
      result.problem = "cannot read the board file: it holds more than " +
                       std::to_string(kMostBoardFileBytes) +
                       " bytes, more than a board file may hold (" + MiB(kMostBoardFileBytes) + ")";
      result.text.clear();
      return result;
    }
  }
  if (in.bad()) {
    result.problem = std::string("cannot read the board file: ") + std::strerror(errno);
    result.text.clear();
  }
  return result;
}

// --- the scan before toml++ -----------------------------------------------------

// Follows the text as toml++ will read it, as far as strings, comments,
// keys, values and nesting go, and stops at the first non-ASCII character
// outside strings and comments or at the first level of nesting beyond
// kMostNestingLevels.
//
// Nesting is counted as toml++ builds it: a table header of N parts opens
// N tables (and an array of tables one level more), a dotted key of N
// parts N levels below its table, an array or inline table one level below
// the key that holds it or the array it stands in. The arrays and inline
// tables open and the last table header carry over from line to line.
class PreParseScan {
public:
  explicit PreParseScan(std::string_view text) : text_(text) {}

  std::optional<TextProblem> firstProblem() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '#') {
        endRun();
        skipComment();
      } else if ((c == '"' || c == '\'') && !tainted_) {
        skipString(c);
        runStarted_ = true;
      } else if (static_cast<unsigned char>(c) >= kFirstNonAscii) {
        return problemHere("unexpected byte " + HexByte(static_cast<unsigned char>(c)) +
                           ": outside strings and comments a board file holds ASCII "
                           "characters only");
      } else {
        if (!takeStructure(c)) return problemHere(NestingMessage());
        ++at_;
        if (runStarted_) skipRun();
      }
    }
    return std::nullopt;
  }

private:
  static constexpr std::size_t kMultiLineQuotes = 3;
  static constexpr std::size_t kMostClosingQuotes =
      5; // two quotes of the text, then the closing three
  // An array of tables, [[x]], is one level more than the table [x].
  static constexpr std::size_t kArrayOfTablesBrackets = 2;

  static std::string NestingMessage() {
    return "tables and arrays nested more than " + std::to_string(kMostNestingLevels) +
           " levels deep (table headers, dotted keys, arrays and inline tables, across lines)";
  }

  // The place of the byte the scan stands at: the scan counts bytes only,
  // and lines and columns are counted when there is a problem to place.
  TextProblem problemHere(std::string message) const {
    const std::string_view before = text_.substr(0, at_);
    const std::size_t lineStart = before.rfind('\n') + 1; // 0 on the first line
    const auto line =
        static_cast<std::uint32_t>(1 + std::count(before.begin(), before.end(), '\n'));
    const auto column = static_cast<std::uint32_t>(at_ - lineStart + 1);
    return TextProblem{line, column, std::move(message)};
  }

  // The rest of a token already begun: its characters change nothing the
  // scan follows until a character that may end it or open something. In
  // a bare value only a terminator, a comment or a non-ASCII byte counts;
  // in a key also '=', '.', brackets, braces and quotes.
  void skipRun() {
    const std::uint8_t stops = tainted_ ? kEndsBareValue : kEndsBareValue | kMayEndKey;
    skipWhileNot(stops);
  }
  // Moves on to the next byte of a class in `stops`, or to the end.
  void skipWhileNot(std::uint8_t stops) {
    while (at_ < text_.size() && (ClassOf(text_[at_]) & stops) == 0)
      ++at_;
  }

  // What a byte may do to the scan, as bits, looked up in a table: the scan
  // runs over every byte of the file before toml++ does.
  static constexpr std::uint8_t kEndsBareValue = 1;   // a terminator, '#', a non-ASCII byte
  static constexpr std::uint8_t kMayEndKey = 2;       // '=', '.', '[', '{', a quote
  static constexpr std::uint8_t kEndsBasicText = 4;   // '"', a backslash, a line end
  static constexpr std::uint8_t kEndsLiteralText = 8; // '\'', a line end
  using ByteClasses = std::array<std::uint8_t, 256>;
  static constexpr ByteClasses MakeByteClasses() {
    ByteClasses classes{};
    for (unsigned char c : std::string_view(" \t\r\n,]}#"))
      classes[c] |= kEndsBareValue;
    for (std::size_t c = kFirstNonAscii; c < classes.size(); ++c)
      classes[c] |= kEndsBareValue;
    for (unsigned char c : std::string_view("=.[{\"'"))
      classes[c] |= kMayEndKey;
    for (unsigned char c : std::string_view("\"\\\n"))
      classes[c] |= kEndsBasicText;
    for (unsigned char c : std::string_view("'\n"))
      classes[c] |= kEndsLiteralText;
    return classes;
  }
  static std::uint8_t ClassOf(char c) {
    static constexpr ByteClasses kClasses = MakeByteClasses();
    return kClasses[static_cast<unsigned char>(c)];
  }

  // Where strings begin, as toml++ sees them. A bare value (a number, a
  // boolean, or a mistake) is read up to the next value terminator (blank,
  // line end, ',', ']', '}', '#') before toml++ judges it, quotes and all:
  // within such a run a quote opens no string, and what follows it is
  // checked as outside strings. Keys fail at their first wrong character.
  // So the scan follows whether a value or a key comes next: a value after
  // '=' and in an array, a key at the start of a line, in a table header
  // and in an inline table. Answers false where the nesting goes too deep.
  bool takeStructure(char c) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}') {
      endRun();
      if (c == ']' || c == '}') {
        close(c);
      } else if (c == ',' || c == '\n') {
        valuePosition_ = inArray();
        keyDots_ = 0;
        if (c == '\n') headerBrackets_ = 0;
      }
      return true;
    }
    if (tainted_) return true; // inside a bare value: nothing is structure until its end
    if (c == '=') {
      valuePosition_ = true;
      runStarted_ = false;
    } else if (c == '[') {
      runStarted_ = false;
      if (valuePosition_) return open('['); // an array; a table header otherwise
      if (open_.empty()) startHeader();
    } else if (c == '{') {
      runStarted_ = false;
      const bool fits = open('{');
      valuePosition_ = false;
      return fits;
    } else if (c == '.' && !valuePosition_) {
      runStarted_ = false; // the next part of a dotted key
      ++keyDots_;
      return keyDepth() <= kMostNestingLevels;
    } else if (!runStarted_) {
      runStarted_ = true;
      tainted_ = valuePosition_;
    }
    return true;
  }
  void endRun() {
    tainted_ = false;
    runStarted_ = false;
  }

  // --- nesting ---
  bool inArray() const { return !open_.empty() && open_.back() == '['; }
  // The level of the table that holds the keys written here.
  std::size_t tableLevel() const { return open_.empty() ? headerLevel_ : levels_.back(); }
  // The level of the key part just written: in a header, or below its table.
  std::size_t keyDepth() const {
    if (headerBrackets_ > 0) return headerDepth();
    return tableLevel() + 1 + keyDots_;
  }
  std::size_t headerDepth() const {
    return 1 + keyDots_ + (headerBrackets_ >= kArrayOfTablesBrackets ? 1 : 0);
  }
  // An array or inline table opens one level below its key, or below the
  // array it stands in.
  bool open(char bracket) {
    const std::size_t level = inArray() ? levels_.back() + 1 : tableLevel() + 1 + keyDots_;
    open_.push_back(bracket);
    levels_.push_back(level);
    keyDots_ = 0;
    return level <= kMostNestingLevels;
  }
  void close(char bracket) {
    const char opening = bracket == ']' ? '[' : '{';
    if (!open_.empty() && open_.back() == opening) {
      open_.pop_back();
      levels_.pop_back();
    } else if (bracket == ']' && open_.empty() && headerBrackets_ > 0) {
      headerLevel_ = headerDepth();
      headerBrackets_ = 0;
      keyDots_ = 0;
    }
    valuePosition_ = false;
  }
  void startHeader() {
    if (headerBrackets_ == 0) keyDots_ = 0;
    ++headerBrackets_;
  }

  // Moves on by `bytes`, never past the end.
  void skip(std::size_t bytes) { at_ = std::min(at_ + bytes, text_.size()); }
  std::size_t quotesAt(char quote) const {
    std::size_t n = 0;
    while (at_ + n < text_.size() && text_[at_ + n] == quote)
      ++n;
    return n;
  }
  void skipComment() {
    const std::size_t end = text_.find('\n', at_);
    at_ = end == std::string_view::npos ? text_.size() : end;
  }
  // A single-line string ends at its closing quote or, broken, at the end of
  // its line; a multi-line one at its closing three quotes. Basic strings
  // ('"') take backslash escapes.
  void skipString(char quote) {
    const bool multiLine = quotesAt(quote) >= kMultiLineQuotes;
    skip(multiLine ? kMultiLineQuotes : 1);
    const bool escapes = quote == '"';
    const std::uint8_t stops = escapes ? kEndsBasicText : kEndsLiteralText;
    while (at_ < text_.size()) {
      skipWhileNot(stops);
      if (at_ == text_.size()) return;
      const char c = text_[at_];
      if (c == '\\' && escapes) {
        skip(2);
      } else if (c == quote) {
        const std::size_t run = quotesAt(quote);
        if (!multiLine) {
          skip(1);
          return;
        }
        if (run >= kMultiLineQuotes) {
          skip(std::min(run, kMostClosingQuotes));
          return;
        }
        skip(run);
      } else if (c == '\n' && !multiLine) {
        return;
      } else {
        ++at_;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;              // the byte the scan stands at
  bool valuePosition_ = false;      // a value comes next, not a key
  bool runStarted_ = false;         // a token has begun since the last terminator
  bool tainted_ = false;            // ... and it is a bare value
  std::vector<char> open_;          // the arrays and inline tables open, innermost last
  std::vector<std::size_t> levels_; // ... and the level each stands at
  std::size_t headerLevel_ = 0;     // the level of the table the last header opened
  std::size_t headerBrackets_ = 0;  // '[' of the header being written; 0 outside one
  std::size_t keyDots_ = 0;         // dots of the key being written
};

// --- names ------------------------------------------------------------------------

constexpr const char *kNameRule =
    "; a name may hold any printable character except blanks, '=', ',' and quotes, so that "
    "--step can name it";

std::string Position(std::size_t index) { return " (byte " + std::to_string(index + 1) + ")"; }

// The characters the --step syntax splits or reads at: blanks part its
// words, ',' subpath names, '=' a key from its value; quotes the shell.
const char *SpecialCharacter(char c) {
  switch (c) {
  case ' ':
    return "a blank";
  case '=':
    return "'='";
  case ',':
    return "','";
  case '"':
    return "a quote '\"'";
  case '\'':
    return "a quote \"'\"";
  default:
    return nullptr;
  }
}

bool IsC1Control(std::string_view text, std::size_t index) {
  if (static_cast<unsigned char>(text[index]) != kC1Lead || index + 1 >= text.size()) return false;
  const auto next = static_cast<unsigned char>(text[index + 1]);
  return next >= kFirstC1 && next <= kLastC1;
}

bool IsControl(unsigned char c) { return c < kFirstPrintable || c == kDelete; }

} // namespace

BoardText ReadBoardText(const std::string &path) {
  std::error_code ignored;
  const fs::file_status status = fs::status(path, ignored);
  const bool exists = fs::exists(status);
  if (exists && status.type() == fs::file_type::directory)
    return {"", "cannot read the board file: it is a directory"};
  if (exists && !fs::is_regular_file(status))
    return {"", "cannot read the board file: it is " + KindOf(status.type())};
  if (exists) {
    const std::uintmax_t size = fs::file_size(path, ignored);
    if (!ignored && size > kMostBoardFileBytes) return {"", TooLarge(size)};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {"", std::string("cannot open the board file: ") + std::strerror(errno)};
  return ReadBounded(in);
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::optional<TextProblem> PreParseProblem(std::string_view text) {
  return PreParseScan(text).firstProblem();
}

std::optional<std::string> NameCharacterProblem(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (IsControl(c))
      return "a name cannot hold the control character " + HexByte(c) + Position(i) + kNameRule;
    if (IsC1Control(name, i))
      return "a name cannot hold the control character U+00" +
             HexByte(static_cast<unsigned char>(name[i + 1])).substr(2) + Position(i) + kNameRule;
    if (const char *special = SpecialCharacter(name[i]))
      return std::string("a name cannot hold ") + special + Position(i) + kNameRule;
  }
  return std::nullopt;
}

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsControl(c)) {
      out += "\\x" + HexByte(c).substr(2);
    } else if (IsC1Control(text, i)) {
      out += "\\u00" + HexByte(static_cast<unsigned char>(text[++i])).substr(2);
    } else {
      out += text[i];
    }
  }
  return out;
}

} // namespace board
