// Steps given on the command line, such as "connect r0 a0,a1 path=linked",
// read against a loaded board.
#include "board/board_file_keys.hpp"

#include <algorithm>
#include <sstream>

namespace board {

namespace detail {
namespace {

// Turns one command-line step into a ScriptStep, resolving its names against a loaded board.
// ParseStep builds a StepParser for a single call of parse(), which splits the text into words and
// takes the first as the operation. Words with '=' are checked and applied as they are met; the
// others are kept until the loop ends, because their meaning depends on whether the operation
// takes a router. Each failure in the parser goes through fail(), which throws a BoardFileError,
// so a caller never receives a half-filled step.
constexpr std::string_view kStepUsage = "OP [ROUTER] [SUBPATH,SUBPATH...] [key=value ...]";
constexpr std::string_view kCommandLineKeys[] = {"path", "mode", "handle", "instance"};

class StepParser {
public:
  StepParser(const std::string &text, const BoardFile &board)
      : text_(text), board_(board), where_("step " + Quoted(text)) {}

  ScriptStep parse();

private:
  // Does not return, so callers may dereference an optional right after the check that calls this.
  [[noreturn]] void fail(const std::string &message) const {
    throw BoardFileError(BoardFileProblem{"", 0, 0, where_, message});
  }
  std::uint32_t number(std::string_view key, std::string_view value) const;
  void setRouter(ScriptStep &step, const std::string &word) const;
  void setSubpaths(ScriptStep &step, const std::string &word) const;
  void setPath(ScriptStep &step, const std::string &value) const;

  // Both references are borrowed: the string and the board must outlive the parser.
  const std::string &text_;
  const BoardFile &board_;
  std::string where_;
};

std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> words;
  // Extraction skips whitespace of any length, so no word is ever empty, and quotes do not hold a
  // word together.
  std::istringstream in(text);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// Decimal, or hexadecimal after 0x; nullopt for anything else or above `max`.
std::optional<std::uint64_t> ReadUnsigned(std::string_view text, std::uint64_t max) {
  int base = 10;
  // Needs a character after the prefix: a bare "0x" stays decimal and is refused at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(digit);
    // Tests before multiplying, so n cannot overflow even when max is the largest 64-bit value.
    // With max 255 in decimal and n at 25, digit 5 passes since (255 - 5) / 10 is 25, while digit
    // 6 gives 24 and is refused. max must not be below the largest digit, or max - d wraps.
    if (n > (max - d) / static_cast<std::uint64_t>(base)) return std::nullopt;
    n = n * static_cast<std::uint64_t>(base) + d;
  }
  return n;
}

std::uint32_t StepParser::number(std::string_view key, std::string_view value) const {
  const std::optional<std::uint64_t> n =
      ReadUnsigned(value, static_cast<std::uint64_t>(kMaxNumber));
  if (!n)
    fail("expected " + std::string(key) + "=0.." + std::to_string(kMaxNumber) + ", found " +
         Quoted(value));
  return static_cast<std::uint32_t>(*n);
}

void StepParser::setRouter(ScriptStep &step, const std::string &word) const {
  const std::optional<std::uint32_t> id = board_.deviceId(word);
  if (!id) fail("no device named " + Quoted(word));
  step.router = word;
  step.routerIndex = board_.board->deviceIndex(*id);
}

void StepParser::setSubpaths(ScriptStep &step, const std::string &word) const {
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = word.find(',', start);
    // After a trailing comma, start equals the word's length, where substr yields an empty string.
    // So "a0," fails on the next check, as do ",a0" and "a0,,a1".
    const std::string name = word.substr(start, comma == std::string::npos ? comma : comma - start);
    if (name.empty()) fail("expected subpath names separated by commas, found " + Quoted(word));
    const std::optional<std::uint32_t> id = board_.subpathId(name);
    if (!id) fail("no subpath named " + Quoted(name));
    // The two lists grow together, so a name and its id share an index. Order and repeats stay as
    // typed.
    step.subpaths.push_back(name);
    step.subpathIds.push_back(*id);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// A path's name, else a path value.
void StepParser::setPath(ScriptStep &step, const std::string &value) const {
  // Names are tried first, so a path named "3" hides the number 3.
  if (const std::optional<std::size_t> index = board_.pathIndex(value)) {
    step.pathName = value;
    step.pathValue = board_.hardware.paths[*index].value;
    return;
  }
  // With one bit per subpath the 64th subpath is the value's top bit.
  const std::uint64_t most = board_.hardware.pathValues == sim::PathValues::OneBitPerSubpath
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : static_cast<std::uint64_t>(kMaxPathValue);
  const std::optional<std::uint64_t> n = ReadUnsigned(value, most);
  if (!n)
    fail("no path named " + Quoted(value) + ", and it is no path value 0.." + std::to_string(most));
  step.pathValue = *n;
}

ScriptStep StepParser::parse() {
  const std::vector<std::string> words = Words(text_);
  if (words.empty()) fail("empty step; expected " + std::string(kStepUsage));
  const std::optional<StepOp> op = OpNamed(words[0]);
  if (!op) fail(UnknownOpText(words[0]));
  const OpInfo &info = InfoOf(*op);
  ScriptStep step;
  step.op = *op;
  step.handle = kDefaultHandle;
  // Collected first and read after the loop, so key=value words may stand before, between or after
  // these.
  std::vector<std::string> positional;
  std::vector<std::string> given;
  bool handleGiven = false;
  for (std::size_t w = 1; w < words.size(); ++w) {
    const std::string &word = words[w];
    // Only the first '=' splits the word: "path=a=b" has the value "a=b".
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
      positional.push_back(word);
      continue;
    }
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    // Checked before OpTakes so that a misspelt key gets a suggestion, not the message that it
    // does not apply.
    const bool known = std::find(std::begin(kCommandLineKeys), std::end(kCommandLineKeys), key) !=
                       std::end(kCommandLineKeys);
    if (!known) {
      const std::vector<std::string> keys(std::begin(kCommandLineKeys), std::end(kCommandLineKeys));
      fail("unknown key " + Quoted(key) + SuggestionText(key, keys));
    }
    if (!OpTakes(info, key)) fail("key " + Quoted(key) + " does not apply to " + StepPhrase(info));
    if (std::find(given.begin(), given.end(), key) != given.end())
      fail("key " + Quoted(key) + " is given twice");
    given.push_back(key);
    if (key == "handle") {
      if (value.empty()) fail("expected a handle name after 'handle='");
      step.handle = value;
      // step.handle already holds the default, so only this flag can tell that a handle was typed.
      handleGiven = true;
    } else if (key == "mode") {
      step.mode = number(key, value);
    } else if (key == "instance") {
      step.instance = number(key, value);
    } else {
      setPath(step, value);
    }
  }

  // Without a router, the one word allowed here is the handle, an alternative to handle=.
  if (!info.takesRouter) {
    if (positional.size() > 1) fail("unexpected word " + Quoted(positional[1]));
    if (!positional.empty()) {
      if (handleGiven) fail("the handle is given twice");
      step.handle = positional[0];
    }
    return step;
  }
  if (positional.empty())
    fail("missing the router; expected " + std::string(info.name) + " ROUTER" +
         (info.takesLink ? " [SUBPATH,SUBPATH...]" : ""));
  const std::size_t allowed = info.takesLink ? 2 : 1;
  // Indexes count from 0, so positional[allowed] is the first word too many.
  if (positional.size() > allowed) fail("unexpected word " + Quoted(positional[allowed]));
  setRouter(step, positional[0]);
  if (positional.size() > 1) setSubpaths(step, positional[1]);
  return step;
}

} // namespace
} // namespace detail

ScriptStep ParseStep(const std::string &text, const BoardFile &board) {
  return detail::StepParser(text, board).parse();
}

} // namespace board
