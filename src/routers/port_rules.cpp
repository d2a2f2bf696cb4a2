#include "routers/port_rules.hpp"

namespace pyrtessel {

void KeySubpathRecords(RouteControlHandle *handle) {
  for (AttachedRecord *link = handle->attached; link != nullptr; link = link->next) {
    if (link->kind != kKindSubpath) continue;
    // The header is the record's first member: its address is the record's.
    auto *record = reinterpret_cast<SubpathRecord *>(link);
    record->portRuleKey = PortRuleKey(record->routedType, record->routedAddress);
  }
}

} // namespace pyrtessel
