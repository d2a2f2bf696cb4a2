// The step ops' keys and names, and the word helpers of the loader's
// messages.
#include "board/board_file_keys.hpp"

#include "board/board_text.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace board::detail {

// Scans kOps row by row. An op without a row gets the first one, create's, so the reference is
// valid for every value, but a new StepOp needs its own row or it takes create's keys and name.
const OpInfo &InfoOf(StepOp op) {
  for (const OpInfo &info : kOps)
    if (info.op == op) return info;
  return kOps[0];
}

// A key that no branch names is refused for every op, so a key added to kStepKeys needs a branch
// here too.
bool OpTakes(const OpInfo &info, std::string_view key) {
  if (key == "op" || key == "handle") return true;
  if (key == "instance") return info.takesInstance;
  if (key == "router" || key == "mode") return info.takesRouter;
  if (key == "subpaths" || key == "path") return info.takesLink;
  return false;
}

std::string StepPhrase(const OpInfo &info) {
  const bool vowel = std::string_view("aeiou").find(info.name[0]) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ") + info.name + " step";
}

// The order is that of kStepKeys, not of the step as written: connect gives "op, handle, router,
// mode, subpaths, path".
std::string OpKeysText(const OpInfo &info) {
  std::string text;
  for (std::string_view key : kStepKeys) {
    if (!OpTakes(info, key)) continue;
    if (!text.empty()) text += ", ";
    text += key;
  }
  return text;
}

// The match is exact, case included. "Create" is not an op here, but UnknownOpText then suggests
// create, since Nearest compares in lower case.
std::optional<StepOp> OpNamed(std::string_view word) {
  for (const OpInfo &info : kOps)
    if (word == info.name) return info.op;
  return std::nullopt;
}

std::string UnknownOpText(std::string_view word) {
  std::vector<std::string> known;
  for (const OpInfo &info : kOps)
    known.emplace_back(info.name);
  const std::optional<std::string> nearest = Nearest(word, known);
  if (nearest) return "unknown op " + Quoted(word) + "; did you mean '" + *nearest + "'?";
  return "unknown op " + Quoted(word) + "; expected " + std::string(kOpList);
}

// --- words ----------------------------------------------------------------------

std::string Lower(std::string_view text) {
  // The cast to unsigned char below is needed because std::tolower is undefined for negative
  // values, which the bytes of non-ASCII text have where char is signed.
  std::string out(text);
  for (char &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Compared byte by byte, without building lower-case copies: the loader asks
// this for every key and family keyword of a board of any size.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The size test comes first so that both sides have equal length when compared. An empty prefix
// matches any text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool HasLowerCase(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] holds the edits between the first i letters of a and the first j of b. The table takes
  // memory in proportion to the product of both lengths, which is why Nearest sorts out hopeless
  // lengths before calling.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
      // Two neighbours in swapped order count as one edit, taken from the state before both
      // letters: "ab" to "ba" costs 1 instead of the 2 that two replacements cost.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::optional<std::string> Nearest(std::string_view word, const std::vector<std::string> &known) {
  const std::string lower = Lower(word);
  std::optional<std::string> best;
  std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
  for (const std::string &candidate : known) {
    if (candidate == word) continue;
    // The shorter word sets the limit: "conect" against "connect" allows 6 / 3 = 2 edits, and a
    // two-letter word, where the division gives 0, is still allowed 1.
    const std::size_t allowed = std::clamp<std::size_t>(
        std::min(lower.size(), candidate.size()) / kLettersPerEdit, 1, kMaxSuggestionDistance);
    // The distance is at least the difference in length: a word far longer
    // than every key (a 10 MB key) is not measured at all, which would take
    // time and memory in proportion to its length.
    const std::size_t lengthDifference = lower.size() > candidate.size()
                                             ? lower.size() - candidate.size()
                                             : candidate.size() - lower.size();
    if (lengthDifference > allowed) continue;
    const std::size_t distance = EditDistance(lower, Lower(candidate));
    // The strict comparison keeps the earlier of two equally near candidates, so the order of
    // known decides ties.
    if (distance <= allowed && distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  // Only the letters after the last dot count here, as a bare group prefix would fit many keys:
  // "ROUTER.RG" has 2 and gets no suggestion, "ROUTER.RGS" has 3 and gets the first known key that
  // starts with it.
  const std::size_t dot = lower.rfind('.');
  const std::size_t lastPart = dot == std::string::npos ? lower.size() : lower.size() - dot - 1;
  if (best || lastPart < kMinPrefixLength) return best;
  for (const std::string &candidate : known)
    if (StartsWithNoCase(candidate, lower)) return candidate;
  return std::nullopt;
}

std::string SuggestionText(std::string_view word, const std::vector<std::string> &known) {
  const std::optional<std::string> nearest = Nearest(word, known);
  return nearest ? "; did you mean '" + *nearest + "'?" : "";
}

std::string Quoted(std::string_view name) { return "'" + PrintableText(name) + "'"; }

std::string BoardNameFromPath(const std::string &path) {
  std::string name = std::filesystem::path(path).filename().string();
  // The name must be longer than the suffix, so a file called just ".toml" keeps its name instead
  // of leaving the board with an empty one. The suffix is matched with case: "r0.TOML" stays
  // whole.
  if (name.size() > kBoardFileSuffix.size() && name.ends_with(kBoardFileSuffix))
    name.resize(name.size() - kBoardFileSuffix.size());
  return name;
}

} // namespace board::detail
