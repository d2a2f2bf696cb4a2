// Probe and communication options. Every value is first gathered into
// local copies; the record is written only once all lookups and reads have
// succeeded, so a failing database leaves it as it was.
#include "config/probe_options.hpp"

#include "config/settings_item.hpp"
#include "config/text.hpp"
#include "host/database.hpp"

#include <cstring>
#include <limits>

namespace pyrtessel {
namespace {

constexpr std::uint64_t kTextBuffer = kProbeTextMax + 1;

// A probe text as the database gave it, copied so that nothing past the
// reported length, past 256 characters or past the first NUL is ever read
// again.
struct ProbeText {
  std::uint8_t given;
  std::uint64_t length;
  char text[kTextBuffer];
};

struct ProbePort {
  std::uint8_t given;
  std::uint32_t value;
};

// Everything ParseProbeOptions reads, before any of it is stored.
struct ProbeSettings {
  ProbeText ecomDriver;
  ProbePort ecomPort;
  ProbeText ecomSerial;
  ProbePort legacyEcomPort;
  ProbeText podDriver;
  ProbePort podPort;
  ProbeText podSerial;
  ProbeText podSupply;
  ProbeText voltageSelection;
  ProbeText podVoltage;
  ProbeText uartThreshold;
  ProbeText dualUart;
};

// Copies at most `length` characters and at most 256, stopping at a NUL.
// A null text copies as the empty text.
std::uint64_t CopyHostText(char (&into)[kTextBuffer], const char *text, std::uint64_t length) {
  std::uint64_t count = 0;
  if (text != nullptr) {
    while (count < length && count < kProbeTextMax && text[count] != '\0') {
      into[count] = text[count];
      ++count;
    }
  }
  into[count] = '\0';
  return count;
}

class SettingsItem {
public:
  SettingsItem(const Database &db, std::uint32_t item) : db_(db), item_(item) {}

  std::int32_t find(const char *key, std::uint64_t *property, std::uint8_t *found) const {
    *property = 0;
    *found = 0;
    return db_.FindProperty(item_, key, property, found);
  }

  std::int32_t readText(std::uint64_t property, ProbeText *out,
                        std::uint64_t *reportedLength) const {
    std::uint64_t length = 0;
    const char *text = nullptr;
    const std::int32_t status = db_.ReadStringValue(property, &length, &text);
    if (status != RCX_OK) return status;
    *reportedLength = text != nullptr ? length : 0; // a null text is empty
    out->length = CopyHostText(out->text, text, length);
    return RCX_OK;
  }

  std::int32_t readNumber(std::uint64_t property, std::uint32_t *value) const {
    *value = 0;
    return db_.ReadNumberValue(property, value);
  }

private:
  const Database &db_;
  std::uint32_t item_;
};

// Reads the value of a key that is set with `readValue`; the value counts
// as given once it has been read. A key that is not set is left alone.
template <typename Value>
std::int32_t ReadGivenKey(const SettingsItem &item, const char *key, Value *out,
                          std::int32_t (*readValue)(const SettingsItem &, std::uint64_t, Value *)) {
  std::uint64_t property = 0;
  std::uint8_t found = 0;
  std::int32_t status = item.find(key, &property, &found);
  if (status != RCX_OK || found == 0) return status;
  status = readValue(item, property, out);
  if (status != RCX_OK) return status;
  out->given = 1;
  return RCX_OK;
}

// A text that must hold 1 to 256 characters (else -445).
std::int32_t CheckedTextValue(const SettingsItem &item, std::uint64_t property, ProbeText *out) {
  std::uint64_t reported = 0;
  const std::int32_t status = item.readText(property, out, &reported);
  if (status != RCX_OK) return status;
  if (reported == 0 || reported > kProbeTextMax || out->length == 0) return RCX_E_PROBE_TEXT;
  return RCX_OK;
}

// A port: a dotted-quad address given as text, or else a number.
std::int32_t PortValue(const SettingsItem &item, std::uint64_t property, ProbePort *out) {
  ProbeText text{};
  std::uint64_t reported = 0;
  const std::int32_t status = item.readText(property, &text, &reported);
  if (status != RCX_OK) return status;
  std::uint32_t address = 0;
  if (ParseDottedQuad(text.text, text.length, &address)) {
    out->value = address;
    return RCX_OK;
  }
  return item.readNumber(property, &out->value);
}

// The legacy port is a number; its text is read too but not used.
std::int32_t LegacyPortValue(const SettingsItem &item, std::uint64_t property, ProbePort *out) {
  ProbeText discarded{};
  std::uint64_t reported = 0;
  const std::int32_t status = item.readText(property, &discarded, &reported);
  if (status != RCX_OK) return status;
  return item.readNumber(property, &out->value);
}

std::int32_t ReadCheckedText(const SettingsItem &item, const char *key, ProbeText *out) {
  return ReadGivenKey(item, key, out, CheckedTextValue);
}
std::int32_t ReadPort(const SettingsItem &item, const char *key, ProbePort *out) {
  return ReadGivenKey(item, key, out, PortValue);
}
std::int32_t ReadLegacyPort(const SettingsItem &item, const char *key, ProbePort *out) {
  return ReadGivenKey(item, key, out, LegacyPortValue);
}

// Looks up the keys in their order; the first failure ends the reading.
std::int32_t ReadProbeSettings(const SettingsItem &item, ProbeSettings *s) {
  std::int32_t status = ReadCheckedText(item, "ORBEX.ECOM_DRVR", &s->ecomDriver);
  if (status == RCX_OK && s->ecomDriver.given != 0) {
    status = ReadPort(item, "ORBEX.ECOM_PORT", &s->ecomPort);
    if (status == RCX_OK) status = ReadCheckedText(item, "ORBEX.ECOM_SERIAL", &s->ecomSerial);
    if (status == RCX_OK)
      status = ReadLegacyPort(item, "ORBEX.ECOM_PORT_LEGACY", &s->legacyEcomPort);
  }
  if (status == RCX_OK) status = ReadCheckedText(item, "TRAM.POD_DRVR", &s->podDriver);
  if (status == RCX_OK && s->podDriver.given != 0) {
    status = ReadPort(item, "TRAM.POD_PORT", &s->podPort);
    if (status == RCX_OK) status = ReadCheckedText(item, "TRAM.POD_SERIAL", &s->podSerial);
  }
  if (status == RCX_OK) status = ReadCheckedText(item, "TRAM.POD_SUPPLY", &s->podSupply);
  if (status == RCX_OK) {
    status = ReadCheckedText(item, "TRAM.POD_VOLTAGE_SELECTION", &s->voltageSelection);
  }
  if (status == RCX_OK) status = ReadCheckedText(item, "TRAM.POD_VOLTAGE", &s->podVoltage);
  if (status == RCX_OK) {
    status = ReadCheckedText(item, "ORBEX.UART_BAUD_RATE_THRESHOLD", &s->uartThreshold);
  }
  if (status == RCX_OK) status = ReadCheckedText(item, "ORBEX.DUAL_UART_FOR_RADAR", &s->dualUart);
  return status;
}

void StoreText(const char *text, char (&field)[kTextBuffer]) {
  const std::size_t length = std::strlen(text); // never above 256: it comes from a ProbeText
  std::memcpy(field, text, length + 1);
}

void StoreDriverName(const ProbeText &driver, char (&name)[kTextBuffer], std::uint8_t *given) {
  if (driver.given == 0) return;
  StoreText(FileNamePart(driver.text), name);
  *given = 1;
}

void StoreSerial(const ProbeText &serial, char (&field)[kTextBuffer], std::uint8_t *given) {
  if (serial.given == 0) return;
  StoreText(serial.text, field);
  *given = 1;
}

void StorePort(const ProbePort &port, std::uint32_t *field, std::uint8_t *given) {
  if (port.given == 0) return;
  *field = port.value;
  *given = 1;
}

std::int32_t StoreBool(const ProbeText &text, std::uint8_t *field, std::uint8_t *given) {
  if (text.given == 0) return RCX_OK;
  std::uint8_t flag = 0;
  if (!ParseBoolText(text.text, &flag, text.length)) return RCX_E_PROBE_VALUE;
  *field = flag;
  *given = 1;
  return RCX_OK;
}

// Volts as a decimal fraction, kept as millivolts truncated toward zero
// and clamped to the signed 32-bit range.
std::int32_t VoltsToMillivolts(double volts) {
  constexpr double kMillivoltsPerVolt = 1000.0;
  constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
  constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
  const double millivolts = volts * kMillivoltsPerVolt;
  if (millivolts >= kHighest) return std::numeric_limits<std::int32_t>::max();
  if (millivolts <= kLowest) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(millivolts);
}

void StoreVoltage(const ProbeText &text, std::int32_t *millivolts, std::uint8_t *given) {
  if (text.given == 0) return;
  *millivolts = VoltsToMillivolts(ParseDecimalFraction(text.text, text.length));
  *given = 1;
}

std::int32_t StoreUartThreshold(const ProbeText &text, std::int32_t *threshold,
                                std::uint8_t *given) {
  constexpr std::int32_t kLowestThreshold = 1;
  if (text.given == 0) return RCX_OK;
  std::int32_t value = 0; // no digits at all count as 0
  ParseDecimalInteger(text.text, text.length, &value);
  if (value < kLowestThreshold) return RCX_E_PROBE_VALUE;
  *threshold = value;
  *given = 1;
  return RCX_OK;
}

// Writes the gathered values in the record's order; a value that does not
// convert stops there.
std::int32_t StoreProbeSettings(const ProbeSettings &s, ProbeOptions *o) {
  StoreDriverName(s.ecomDriver, o->ecomDriver, &o->ecomDriverGiven);
  StorePort(s.ecomPort, &o->ecomPort, &o->ecomPortGiven);
  StoreSerial(s.ecomSerial, o->ecomSerial, &o->ecomSerialGiven);
  StorePort(s.legacyEcomPort, &o->legacyEcomPort, &o->legacyEcomPortGiven);
  StoreDriverName(s.podDriver, o->podDriver, &o->podDriverGiven);
  StorePort(s.podPort, &o->podPort, &o->podPortGiven);
  StoreSerial(s.podSerial, o->podSerial, &o->podSerialGiven);
  if (s.podSerial.given != 0) {
    // A pod is known by its serial: the serial's hash stands for the port.
    o->podPort = HashText(kHashSeed, o->podSerial);
    o->podPortGiven = 1;
  }
  std::int32_t status = StoreBool(s.podSupply, &o->podSupply, &o->podSupplyGiven);
  if (status == RCX_OK) {
    status = StoreBool(s.voltageSelection, &o->voltageSelection, &o->voltageSelectionGiven);
  }
  if (status != RCX_OK) return status;
  StoreVoltage(s.podVoltage, &o->podVoltageMillivolts, &o->podVoltageGiven);
  status = StoreUartThreshold(s.uartThreshold, &o->uartThreshold, &o->uartThresholdGiven);
  if (status == RCX_OK) status = StoreBool(s.dualUart, &o->dualUart, &o->dualUartGiven);
  return status;
}

bool UsesAccessPortProbe(const ProbeOptions &o) {
  return std::strstr(o.podDriver, "pyrlite") != nullptr ||
         std::strstr(o.ecomDriver, "pyrpro") != nullptr;
}

// Whether the board's first device is an access port, as far as the
// database tells; a database that cannot tell leaves the answer no.
bool FirstDeviceIsAccessPort(const Database &db) {
  constexpr std::uint32_t kFirstDeviceNumber = 1; // device index 0, plus one
  std::uint32_t item = kNoItem;
  std::uint8_t error = 1;
  db.ItemOfDeviceNumber(kFirstDeviceNumber, &item, &error); // the error byte decides
  if (error != 0) return false;
  const char *family = nullptr;
  if (db.GetDeviceSummaryFamily(item, &family) != RCX_OK || family == nullptr) return false;
  return CompareNoCase(family, "accport") == 0 || CompareNoCase(family, "accport_pc") == 0;
}

constexpr char kUsbProbeDriver[] = "pyrprou.out";
constexpr char kUsbSerialPrefix[] = "PX40-";
constexpr std::size_t kUsbSerialLength = 17;
constexpr std::size_t kUsbSerialNumberStart = 9; // the last eight characters
constexpr std::uint32_t kUsbHighestPort = 4095;

bool WellFormedUsbSerial(const char *serial) {
  return std::strncmp(serial, kUsbSerialPrefix, sizeof kUsbSerialPrefix - 1) == 0 &&
         std::strlen(serial) == kUsbSerialLength;
}

// The "pyrprou.out" driver is addressed by its serial's number, else by a
// port that must fit in 12 bits.
std::int32_t SelectUsbProbePort(ProbeOptions *o) {
  if (o->ecomSerialGiven != 0) {
    if (!WellFormedUsbSerial(o->ecomSerial)) return RCX_E_BAD_SERIAL;
    o->ecomPort = ParseHexDigits(o->ecomSerial + kUsbSerialNumberStart,
                                 kUsbSerialLength - kUsbSerialNumberStart);
    return RCX_OK;
  }
  if (o->ecomPortGiven == 0) o->activePort = &o->legacyEcomPort;
  return *o->activePort <= kUsbHighestPort ? RCX_OK : RCX_E_BAD_PORT;
}

} // namespace

void InitProbeOptions(ProbeOptions *options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->dualUart = 1;
}

std::int32_t ParseProbeOptions(uintptr_t context, const ConfigDatabaseTable *table,
                               ProbeOptions *options) {
  if (context == 0 || table == nullptr || options == nullptr) return RCX_E_ARGUMENT;
  const Database db(context, table);

  std::uint32_t settingsId = kNoItem;
  std::int32_t status = FindSettingsItem(db, &settingsId, &options->present);
  if (status != RCX_OK || options->present == 0) return status;

  ProbeSettings settings{};
  status = ReadProbeSettings(SettingsItem(db, settingsId), &settings);
  if (status != RCX_OK) return status;
  status = StoreProbeSettings(settings, options);
  if (status != RCX_OK) return status;

  if (UsesAccessPortProbe(*options)) {
    options->firstDeviceIsAccessPort = FirstDeviceIsAccessPort(db) ? 1 : 0;
  }
  return RCX_OK;
}

std::int32_t SelectActiveProbe(ProbeOptions *options) {
  if (options == nullptr) return RCX_E_ARGUMENT;
  if (options->ecomDriverGiven != 0) {
    options->activeKind = kProbeEcom;
    options->activeDriver = options->ecomDriver;
    options->activePort = &options->ecomPort;
    if (std::strcmp(options->ecomDriver, kUsbProbeDriver) == 0) return SelectUsbProbePort(options);
  } else if (options->podDriverGiven != 0) {
    options->activeKind = kProbePod;
    options->activeDriver = options->podDriver;
    options->activePort = &options->podPort;
  } else {
    options->activeKind = kProbeNone;
    options->activeDriver = nullptr;
    options->activePort = nullptr;
  }
  return RCX_OK;
}

} // namespace pyrtessel
