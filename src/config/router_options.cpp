// Router options: read once from the settings item while a handle is
// created. Each key is looked up first; only a key that is set is read,
// through the one reader that suits it, and a missing key keeps its
// default.
#include "config/router_options.hpp"

#include "config/settings_item.hpp"
#include "config/text.hpp"
#include "host/database.hpp"

#include <cstring>
#include <iterator>

namespace pyrtessel {
namespace {

constexpr bool SameText(const char *a, const char *b) {
  while (*a != '\0' && *a == *b)
    ++a, ++b;
  return *a == *b;
}

// DOT7.DTS_PROGRAM: "default" and "emulator" both select the default code.
constexpr const char *kDtsKeywords[] = {"default",     "emulator",     "ts_tclko",     "ts_tclkr",
                                        "ts_adaptive", "dts_specific", "dts_adaptive", nullptr};
constexpr std::uint32_t kDtsCodes[] = {kDtsDefault, kDtsDefault,    2, 3, kDtsTsAdaptive,
                                       5,           kDtsDtsAdaptive};
static_assert(std::size(kDtsCodes) == std::size(kDtsKeywords) - 1);

// ORBEX.TCLK_PROGRAM: the code is the keyword's position.
constexpr const char *kTclkKeywords[] = {
    "nothing",  "external", "default", "reference", "specific", "automatic", "adaptive",
    "inverter", "superlow", "minimum", "legacy",    "exchange", "maximum",   nullptr};
static_assert(SameText(kTclkKeywords[kTclkAutomatic], "automatic") &&
              SameText(kTclkKeywords[kTclkAdaptive], "adaptive") &&
              SameText(kTclkKeywords[kTclkInverter], "inverter"));

// ORBEX.TDOEDGE: whether the data edge is the falling one.
constexpr const char *kTdoEdgeKeywords[] = {"default", "rise", "fall", nullptr};
constexpr std::uint32_t kTdoEdgeFalling[] = {1, 0, 1};
static_assert(std::size(kTdoEdgeFalling) == std::size(kTdoEdgeKeywords) - 1);

constexpr std::uint32_t kTdoEdgeAbsent = 0; // no key: rising edge, unlike "default"

// A keyword key: its list, the code stored per position (null: the
// position is the code), the code for an absent key, and the status for a
// text that matches nothing.
struct KeywordMap {
  KeywordList keywords;
  const std::uint32_t *codes;
  std::uint32_t absentCode;
  std::int32_t noMatch;
};

const KeywordMap kDtsProgram{kDtsKeywords, kDtsCodes, kDtsDefault, RCX_E_KEYWORD};
const KeywordMap kTclkProgram{kTclkKeywords, nullptr, kTclkAutomatic, RCX_E_TCLK_PROGRAM};
const KeywordMap kTdoEdge{kTdoEdgeKeywords, kTdoEdgeFalling, kTdoEdgeAbsent, RCX_E_KEYWORD};

enum class Reader { Bool, Number, Keyword };

// One router key, the reader it is read with and the fields it fills.
// A keyword key stores its code into `number`, or into `flag` when the
// code is a yes/no.
struct RouterKey {
  const char *key;
  Reader reader;
  std::uint8_t RouterOptions::*found;
  std::uint8_t RouterOptions::*flag;
  std::uint32_t RouterOptions::*number;
  const KeywordMap *keywords;
};

constexpr RouterKey BoolKey(const char *key, std::uint8_t RouterOptions::*value,
                            std::uint8_t RouterOptions::*found) {
  return {key, Reader::Bool, found, value, nullptr, nullptr};
}
constexpr RouterKey NumberKey(const char *key, std::uint32_t RouterOptions::*value,
                              std::uint8_t RouterOptions::*found) {
  return {key, Reader::Number, found, nullptr, value, nullptr};
}
constexpr RouterKey CodeKey(const char *key, const KeywordMap *map,
                            std::uint32_t RouterOptions::*value,
                            std::uint8_t RouterOptions::*found) {
  return {key, Reader::Keyword, found, nullptr, value, map};
}
constexpr RouterKey FlagKeywordKey(const char *key, const KeywordMap *map,
                                   std::uint8_t RouterOptions::*value,
                                   std::uint8_t RouterOptions::*found) {
  return {key, Reader::Keyword, found, value, nullptr, map};
}

using O = RouterOptions;

// In the order in which the keys are read.
const RouterKey kRouterKeys[] = {
    BoolKey("ROUTER.DOT7_SUPPORT", &O::dot7Support, &O::dot7SupportFound),
    BoolKey("ROUTER.CONTROL_SCAN", &O::controlScan, &O::controlScanFound),
    BoolKey("ROUTER.SUBPATH_DEFAULT", &O::subpathDefault, &O::subpathDefaultFound),
    BoolKey("ROUTER.SUBPATH_CUSTOM", &O::subpathCustom, &O::subpathCustomFound),
    BoolKey("ROUTER.RGST_SUPPORT", &O::rgstSupport, &O::rgstSupportFound),
    NumberKey("ROUTER.RGST_SYS_OPN", &O::rgstSysOpen, &O::rgstSysOpenFound),
    NumberKey("ROUTER.RGST_SYS_CLS", &O::rgstSysClose, &O::rgstSysCloseFound),
    NumberKey("ROUTER.RGST_PIN_OPN", &O::rgstPinOpen, &O::rgstPinOpenFound),
    NumberKey("ROUTER.RGST_PIN_CLS", &O::rgstPinClose, &O::rgstPinCloseFound),
    NumberKey("ROUTER.IDLE_DELAY", &O::idleDelay, &O::idleDelayFound),
    BoolKey("ROUTER.SKIP_POLLING", &O::skipPolling, &O::skipPollingFound),
    BoolKey("ROUTER.PRIVATE_INST", &O::privateInst, &O::privateInstFound),
    BoolKey("ROUTER.ADAPTIVE_TCLK", &O::adaptiveTclk, &O::adaptiveTclkFound),
    CodeKey("DOT7.DTS_PROGRAM", &kDtsProgram, &O::dtsProgram, &O::dtsProgramFound),
    CodeKey("ORBEX.TCLK_PROGRAM", &kTclkProgram, &O::tclkProgram, &O::tclkProgramFound),
    FlagKeywordKey("ORBEX.TDOEDGE", &kTdoEdge, &O::fallingEdge, &O::fallingEdgeFound),
    BoolKey("ORBEX.OKSTALL", &O::okStall, &O::okStallFound),
};

constexpr std::uint32_t kDefaultIdleDelay = 10;

void StoreCode(const RouterKey &key, std::uint32_t code, RouterOptions *options) {
  if (key.flag != nullptr)
    options->*key.flag = code != 0 ? 1 : 0;
  else
    options->*key.number = code;
}

// Reads the value of a key that is set into its field.
std::int32_t ReadKeyValue(const Database &db, const RouterKey &key, std::uint64_t property,
                          RouterOptions *options) {
  std::int32_t status = 0;
  switch (key.reader) {
  case Reader::Bool: {
    std::uint8_t value = 0;
    status = db.ReadBoolValue(property, &value);
    if (status == RCX_OK) options->*key.flag = value != 0 ? 1 : 0;
    break;
  }
  case Reader::Number: {
    std::uint32_t value = 0;
    status = db.ReadNumberValue(property, &value);
    if (status == RCX_OK) options->*key.number = value;
    break;
  }
  case Reader::Keyword: {
    std::uint64_t length = 0;
    const char *text = nullptr;
    status = db.ReadStringValue(property, &length, &text);
    if (status != RCX_OK) break;
    std::uint32_t position = 0;
    if (MatchReportedKeyword(text, length, key.keywords->keywords, &position) == nullptr) {
      return key.keywords->noMatch;
    }
    const std::uint32_t *codes = key.keywords->codes;
    StoreCode(key, codes != nullptr ? codes[position] : position, options);
    break;
  }
  }
  return status;
}

std::int32_t ReadRouterKey(const Database &db, std::uint32_t item, const RouterKey &key,
                           RouterOptions *options) {
  std::uint64_t property = 0;
  std::uint8_t found = 0;
  const std::int32_t status = db.FindProperty(item, key.key, &property, &found);
  if (status != RCX_OK) return status;
  options->*key.found = found != 0 ? 1 : 0;
  if (found != 0) return ReadKeyValue(db, key, property, options);
  if (key.reader == Reader::Keyword) StoreCode(key, key.keywords->absentCode, options);
  return RCX_OK;
}

} // namespace

void InitRouterOptions(RouterOptions *options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->controlScan = 1;
  options->subpathDefault = 1;
  options->subpathCustom = 1;
  options->idleDelay = kDefaultIdleDelay;
  options->dtsProgram = kDtsDefault;
  options->tclkProgram = kTclkAutomatic;
}

std::int32_t ParseRouterOptions(uintptr_t context, const ConfigDatabaseTable *table,
                                RouterOptions *options) {
  if (context == 0 || table == nullptr || options == nullptr) return RCX_E_ARGUMENT;
  const Database db(context, table);

  std::uint32_t settingsId = kNoItem;
  std::int32_t status = FindSettingsItem(db, &settingsId, &options->present);
  if (status != RCX_OK || options->present == 0) return status;

  for (const RouterKey &key : kRouterKeys) {
    status = ReadRouterKey(db, settingsId, key, options);
    if (status != RCX_OK) return status;
  }
  return RCX_OK;
}

} // namespace pyrtessel
