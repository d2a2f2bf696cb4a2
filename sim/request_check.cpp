// The words and arguments of a request that have one value only, and the
// keyword settings the step checks read.
#include "sim/step_check.hpp"

#include <array>
#include <string_view>

namespace sim {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The position of the first keyword that `text` is a leading part of,
// ignoring case; none for an empty text or no match.
template <std::size_t N>
std::optional<std::size_t> KeywordPosition(std::string_view text,
                                           const std::array<std::string_view, N> &keywords) {
  if (text.empty()) return std::nullopt;
  for (std::size_t position = 0; position < N; ++position) {
    const std::string_view keyword = keywords[position];
    if (text.size() > keyword.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < text.size() && same; ++i)
      same = Lower(text[i]) == keyword[i];
    if (same) return position;
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 7> kDtsPrograms = {
    "default", "emulator", "ts_tclko", "ts_tclkr", "ts_adaptive", "dts_specific", "dts_adaptive"};
constexpr std::array<std::string_view, 13> kTclkPrograms = {
    "nothing",  "external", "default", "reference", "specific", "automatic", "adaptive",
    "inverter", "superlow", "minimum", "legacy",    "exchange", "maximum"};
constexpr std::array<std::string_view, 3> kTdoEdges = {"default", "rise", "fall"};

} // namespace

std::optional<bool> DtsProgramIsAdaptive(std::string_view text) {
  const auto position = KeywordPosition(text, kDtsPrograms);
  if (!position) return std::nullopt;
  return kDtsPrograms[*position] == "ts_adaptive" || kDtsPrograms[*position] == "dts_adaptive";
}

std::optional<bool> TclkProgramIsAdaptive(std::string_view text) {
  const auto position = KeywordPosition(text, kTclkPrograms);
  if (!position) return std::nullopt;
  return kTclkPrograms[*position] == "adaptive" || kTclkPrograms[*position] == "inverter";
}

// "default" is the falling edge too; only an absent key is the rising one.
std::optional<bool> TdoEdgeIsFalling(std::string_view text) {
  const auto position = KeywordPosition(text, kTdoEdges);
  if (!position) return std::nullopt;
  return kTdoEdges[*position] != "rise";
}

namespace detail {

namespace {

// Request words, by index: words 1 to 10 at 0 to 9.
constexpr std::size_t kRequestWords = 10;
// Words 3 and 5 to 10 of every scan; word 8 varies with the form.
constexpr std::array<std::uint32_t, kRequestWords> kScanWords = {
    0, 0, RCX_SCAN_STATE_ARGUMENT, 0, 2, 4, 0, 0, 1, 0};
constexpr std::array<bool, kRequestWords> kScanWordFixed = {false, false, true, false, true,
                                                            true,  true,  true, true,  true};
constexpr std::uint64_t kOneSegment = 1;
constexpr std::uint8_t kFillOnes = 1;

// The state moves' first argument: 2 moves on to a pause after router
// scans; 1 leaves the router-word scans of a disconnect for Run-Test/Idle.
constexpr std::uint32_t kMoveOn = 2;
constexpr std::uint32_t kMoveBack = 1;
constexpr std::uint32_t kMoveBackEnd = 2;

void WrongWord(Reporter &reporter, const char *request, std::size_t word, std::uint64_t value,
               std::uint64_t wanted) {
  reporter.warn(WarningCode::RequestWord, [&] {
    return std::string(request) + " word " + std::to_string(word + 1) + " is " +
           std::to_string(value) + "; it is always " + std::to_string(wanted);
  });
}

void WrongArgument(Reporter &reporter, const std::string &what, std::uint64_t value,
                   std::uint64_t wanted) {
  reporter.warn(WarningCode::RequestWord,
                [&] { return what + " is " + Hex(value) + "; it is always " + Hex(wanted); });
}

} // namespace

void CheckScanRequest(const ScanRequest &request, const ScanData &data, bool fillCall, bool inOut,
                      const void *extraCapture, Reporter &reporter) {
  if (!reporter.listening()) return;
  const char *name = fillCall ? "ScanFill request"
                     : inOut  ? "ScanInOut request"
                              : "ScanOut request";
  for (std::size_t word = 0; word < kRequestWords; ++word) {
    std::uint32_t wanted = kScanWords[word];
    if (word == 7) wanted = fillCall ? RCX_DATA_FORM_FILL : RCX_DATA_FORM_BITS;
    if (kScanWordFixed[word] && request.words[word] != wanted)
      WrongWord(reporter, name, word, request.words[word], wanted);
  }
  const std::uint32_t mode = request.words[0];
  if (mode != 1 && mode != 2) WrongWord(reporter, name, 0, mode, 2);
  const std::uint32_t kind = request.words[1];
  if (kind != 1 && kind != 2) WrongWord(reporter, name, 1, kind, 2);
  if (data.segmentCount != kOneSegment)
    WrongArgument(reporter, std::string(name) + ": the segment count", data.segmentCount,
                  kOneSegment);
  const std::uint8_t wantedFill = fillCall ? kFillOnes : 0;
  if (data.fill != wantedFill)
    WrongArgument(reporter, std::string(name) + ": the fill byte", data.fill, wantedFill);
  if (fillCall) return; // a fill's record ends there
  if (!inOut && (data.capture != nullptr || extraCapture != nullptr))
    reporter.warn(WarningCode::RequestWord,
                  [&] { return std::string(name) + " with a capture buffer; it never has one"; });
  if (inOut && data.capture == nullptr)
    reporter.warn(WarningCode::RequestWord,
                  [&] { return std::string(name) + " without a capture buffer"; });
}

void CheckMoveRequest(const ScanRequest &request, const void *second, std::uint32_t third,
                      Reporter &reporter) {
  if (!reporter.listening()) return;
  for (std::size_t word = 0; word < kRequestWords; ++word)
    if (word != 2 && word != 3 && request.words[word] != 0)
      WrongWord(reporter, "MoveState request", word, request.words[word], 0);
  // Argument 2 goes with any end state; argument 1 only leaves the
  // router-word scans for Run-Test/Idle. An end state that is no state at
  // all is reported as such, once.
  const std::uint32_t argument = request.words[2];
  const std::uint32_t end = request.words[3];
  const bool endKnown = end == 2 || end == 5 || end == 6;
  const bool known = argument == kMoveOn || (argument == kMoveBack && end == kMoveBackEnd);
  if (endKnown && !known)
    reporter.warn(WarningCode::RequestWord, [&] {
      return "MoveState (" + std::to_string(argument) + ", " + std::to_string(end) +
             ") is neither (2, any state) nor (1, 2)";
    });
  if (second != nullptr)
    reporter.warn(WarningCode::RequestWord,
                  [] { return std::string("MoveState's second argument is not null"); });
  if (third != RCX_MOVE_STATE_LAST_ARGUMENT)
    WrongArgument(reporter, "MoveState's third argument", third, RCX_MOVE_STATE_LAST_ARGUMENT);
}

void CheckControl(std::uint32_t code, std::uint64_t argument, Reporter &reporter) {
  if (code != RCX_CONTROL_FINISH)
    WrongArgument(reporter, "the Control code", code, RCX_CONTROL_FINISH);
  if (argument != RCX_CONTROL_FINISH_ARGUMENT)
    WrongArgument(reporter, "the Control argument", argument, RCX_CONTROL_FINISH_ARGUMENT);
}

void CheckPodCode(std::uint8_t code, Reporter &reporter) {
  if (code != RCX_POD_JOB_CODE) WrongArgument(reporter, "the pod code", code, RCX_POD_JOB_CODE);
}

} // namespace detail
} // namespace sim
