// The board's settings as the simulator's step checks read them: each
// value as the reader the component uses answers it (ReadBoolValue,
// ReadNumberValue, ReadFlagValue, the text of ReadStringValue), keywords
// matched by the simulator.
#include "board/checked_settings.hpp"

#include <optional>
#include <string>

namespace board {

namespace {

constexpr std::uint32_t kKindFamily = 2;
constexpr std::uint8_t kFlagSet = 1; // a flag counts as set only when it is exactly 1

const Value *Find(const Board &board, std::uint32_t item, const char *key) {
  const std::uint32_t number = board.propertyNumber(item, key);
  if (number == 0) return nullptr;
  const Property *property = board.property(item, number);
  return property == nullptr ? nullptr : &property->value;
}

bool Bool(const Board &board, std::uint32_t item, const char *key, bool absent) {
  const Value *value = Find(board, item, key);
  return value == nullptr ? absent : value->boolean != 0;
}

std::uint32_t Number(const Board &board, std::uint32_t item, const char *key,
                     std::uint32_t absent) {
  const Value *value = Find(board, item, key);
  return value == nullptr ? absent : value->number;
}

// A keyword setting; a text that names no keyword leaves the default (the
// component refuses such a board when it creates a handle).
bool Keyword(const Board &board, std::uint32_t item, const char *key,
             std::optional<bool> (*match)(std::string_view)) {
  const Value *value = Find(board, item, key);
  if (value == nullptr) return false;
  return match(value->text).value_or(false);
}

bool Flag(const Board &board, std::uint32_t item, const char *key) {
  const Value *value = Find(board, item, key);
  return value != nullptr && value->flag == kFlagSet;
}

// A device uses adaptive clocking by its own mark or its family's.
bool DeviceAdaptive(const Board &board, std::uint32_t device) {
  if (Flag(board, device, "DEVICE.ADAPTIVE")) return true;
  const Value *family = Find(board, device, "DEVICE.FAMILY");
  if (family == nullptr) return false;
  const Item *item = board.findByName(kKindFamily, family->text);
  return item != nullptr && Flag(board, item->id, "FAMILY.ADAPTIVE");
}

} // namespace

void ReadCheckedSettings(const Board &board, sim::BoardSpec &hardware) {
  sim::RouterSettings &s = hardware.settings;
  if (board.hasSettings()) {
    const std::uint32_t id = board.settingsId();
    s.rgstSupport = Bool(board, id, "ROUTER.RGST_SUPPORT", false);
    s.systemOpen = Number(board, id, "ROUTER.RGST_SYS_OPN", 0);
    s.systemClose = Number(board, id, "ROUTER.RGST_SYS_CLS", 0);
    s.pinOpen = Number(board, id, "ROUTER.RGST_PIN_OPN", 0);
    s.pinClose = Number(board, id, "ROUTER.RGST_PIN_CLS", 0);
    s.idleDelay = Number(board, id, "ROUTER.IDLE_DELAY", s.idleDelay);
    s.skipPolling = Bool(board, id, "ROUTER.SKIP_POLLING", false);
    s.privateInstruction = Bool(board, id, "ROUTER.PRIVATE_INST", false);
    s.adaptiveTclk = Bool(board, id, "ROUTER.ADAPTIVE_TCLK", false);
    s.dot7Support = Bool(board, id, "ROUTER.DOT7_SUPPORT", false);
    s.subpathDefault = Bool(board, id, "ROUTER.SUBPATH_DEFAULT", true);
    s.dtsAdaptive = Keyword(board, id, "DOT7.DTS_PROGRAM", sim::DtsProgramIsAdaptive);
    s.tclkAdaptive = Keyword(board, id, "ORBEX.TCLK_PROGRAM", sim::TclkProgramIsAdaptive);
    s.fallingEdge = Keyword(board, id, "ORBEX.TDOEDGE", sim::TdoEdgeIsFalling);
  }
  for (sim::SubpathSpec &subpath : hardware.subpaths) {
    const Item *item = board.find(subpath.itemId);
    if (item == nullptr) continue;
    subpath.cancelReset = Bool(board, item->id, "SUBPATH.CANCELRESET", false);
    subpath.force = subpath.cancelReset || Bool(board, item->id, "SUBPATH.FORCE", false);
    subpath.adaptive = false;
    for (std::uint32_t device : item->members)
      subpath.adaptive = subpath.adaptive || DeviceAdaptive(board, device);
  }
}

} // namespace board
