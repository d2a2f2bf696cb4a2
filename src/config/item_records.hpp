// Per-item records: the component's parsed copy of each device's and each
// subpath's settings, attached to the item's private-data cell for the
// life of the handle that parsed them.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

// Every record the component attaches to a cell starts with this header:
// its kind and owner let deletion free exactly what one handle attached,
// and let lookups refuse a cell that holds anything else.
struct AttachedRecord {
  std::uint32_t kind; // kKindDevice or kKindSubpath
  RouteControlHandle *owner;
  std::uint32_t itemId;
  void **cell;
  AttachedRecord *next; // the owner's list of attached records
};

struct TextField {
  const char *text; // the database's text, not a copy
  std::uint64_t length;
  std::uint8_t found;
};

struct DeviceRecord {
  AttachedRecord link;
  std::uint8_t valid;
  TextField name, family, parent, partner;
  std::uint32_t drBits, irBits;
  std::uint8_t drBitsFound, irBitsFound;
  std::uint32_t subpaths;
  std::uint8_t subpathsFound;
  std::uint32_t address, identify;
  std::uint8_t addressFound, identifyFound;
};

// SUBPATH.TYPE positions.
enum SubpathType : std::uint32_t {
  kTypeUnset = 0,
  kTypeBoth = 1,
  kTypeDrOnly = 2,
  kTypeIrOnly = 3,
  kTypeVirtual = 4,
  kTypeLegacy = 5,
  kTypeDebug = 6,
  kTypeTest = 7,
};

struct SubpathRecord {
  AttachedRecord link;
  std::uint8_t valid;
  TextField name, parent;
  std::uint32_t devices;
  std::uint8_t devicesFound;
  std::uint32_t typePosition;
  std::uint8_t typeFound;
  std::uint32_t address;
  std::uint8_t addressFound;
  std::uint8_t defaultValue, custom, defaultFound, customFound;
  std::uint8_t force, cancelReset, pseudo, forceFound, cancelResetFound, pseudoFound;
  // What route operations read, settled whenever the record is parsed:
  // the type (legacy when SUBPATH.TYPE was not given) and the
  // address (0 when SUBPATH.ADDRESS was not given).
  std::uint32_t routedType;
  std::uint32_t routedAddress;
  // Where the 32-bit routers' port rules hold this subpath: set by them once
  // the handle has attached its records (routers/port_rules.hpp); 0, a key
  // every rule refuses, until then.
  std::uint32_t portRuleKey;
};

void InitDeviceRecord(DeviceRecord *record);
std::int32_t ParseDeviceRecord(uintptr_t context, const ConfigDatabaseTable *table,
                               std::uint32_t itemId, DeviceRecord *record);
void InitSubpathRecord(SubpathRecord *record);
std::int32_t ParseSubpathRecord(uintptr_t context, const ConfigDatabaseTable *table,
                                std::uint32_t itemId, SubpathRecord *record);

} // namespace pyrtessel
