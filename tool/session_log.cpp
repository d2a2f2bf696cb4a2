/*
 * Reads the text of a session log, one JSON object per line, into a SessionLog, or throws
 * SessionLogError naming the log and the first bad line. ParseSessionLog cuts the text into lines;
 * the first goes to CheckHeader, each later one to CheckEvent and then CheckNesting. CheckEvent
 * looks up the event's kind and op in the EventRules table and lets a LineChecker test the fields
 * listed there. Two things carry over from line to line, the set of created handles and the call
 * still open, so the lines have to be checked in file order.
 */
#include "tool/session_log.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tool {
namespace {

using json = nlohmann::ordered_json;

// What a field of an event holds.
enum class Field {
  Unsigned, // a number 0 or more
  Status,   // a signed 32-bit number
  Flag,     // true or false
  Cell,     // an out cell: a number 0 or more, or null (no cell was passed)
  FlagCell, // true, false or null
  Text,     // a string or null, or under NAME_hex the hex of its bytes
  Bits,     // "0x" and hex digits
  OptBits,  // the same, or absent
  Words,    // an array of numbers 0 or more, or null
  Entry,    // a device entry object, or null
  Params,   // the handle-creation parameters, or null
};

// `name` is the key in the event's JSON object. For a Text field it is the base name: the value
// may instead stand under the name with `_hex` appended.
struct FieldRule {
  const char *name;
  Field field;
};

// Kind and op together are the key: an op such as OpenRouter has one rule as a Call and another as
// a Return, with different fields. Error events have no rule, since CheckEvent returns before the
// lookup.
struct EventRule {
  EventKind kind;
  const char *op;
  std::vector<FieldRule> fields;
};

const std::vector<FieldRule> kStatusOnly{{"status", Field::Status}};
const std::vector<FieldRule> kRouteCall{{"mode", Field::Unsigned}, {"router", Field::Unsigned}};
const std::vector<FieldRule> kSubpathCall{{"mode", Field::Unsigned},
                                          {"router", Field::Unsigned},
                                          {"path_value", Field::Unsigned},
                                          {"subpath_count", Field::Unsigned},
                                          {"subpath_ids", Field::Words}};
// What the three scans ScanFill, ScanOut and ScanInOut share. `request` must be there even when
// the scan has no data record; the other three count as data in IsDataField.
const std::vector<FieldRule> kScanRequestData{{"request", Field::Words},
                                              {"segments", Field::Unsigned},
                                              {"bits", Field::Unsigned},
                                              {"fill", Field::Unsigned}};
const std::vector<FieldRule> kPod{{"code", Field::Unsigned},
                                  {"path_value", Field::Unsigned},
                                  {"subpath_count", Field::Unsigned},
                                  {"subpath_ids", Field::Words},
                                  {"status", Field::Status}};
// Fits the two walks over members and children. NextItemOfKind has a list of its own because it
// carries `kind` and no `error`.
const std::vector<FieldRule> kWalkNext{{"current", Field::Unsigned},
                                       {"next", Field::Cell},
                                       {"done", Field::Cell},
                                       {"error", Field::Cell},
                                       {"status", Field::Status}};

// `a` is taken by value, so the shared list passed in stays as it is. The order of the result is
// the order of checking: ScanOut gets its 4 request fields, then 4 of its own, and the first field
// that fails is the one reported.
std::vector<FieldRule> Join(std::vector<FieldRule> a, const std::vector<FieldRule> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Built at the first call from copies of the lists above and kept for the rest of the program, so
// pointers to its rules stay valid. An event whose kind and op have no entry here makes the whole
// log unreadable; a new op needs its entry before a log may hold it.
const std::vector<EventRule> &EventRules() {
  static const std::vector<EventRule> rules{
      {EventKind::Call, "RCX_CreateProperty", {}},
      {EventKind::Call, "RCX_DeleteProperty", {}},
      {EventKind::Call, "RCX_CreateInterface", {}},
      {EventKind::Call, "RCX_DeleteInterface", {}},
      {EventKind::Call, "RCX_CreateHandle", {{"params", Field::Params}}},
      {EventKind::Call, "RCX_DeleteHandle", {}},
      {EventKind::Call, "OpenRouter", kRouteCall},
      {EventKind::Call, "CloseRouter", kRouteCall},
      {EventKind::Call, "ConnectSubpaths", kSubpathCall},
      {EventKind::Call, "DisconnectSubpaths", kSubpathCall},
      {EventKind::Return, "RCX_CreateProperty", kStatusOnly},
      {EventKind::Return, "RCX_DeleteProperty", kStatusOnly},
      {EventKind::Return, "RCX_CreateInterface", kStatusOnly},
      {EventKind::Return, "RCX_DeleteInterface", kStatusOnly},
      {EventKind::Return,
       "RCX_CreateHandle",
       {{"status", Field::Status}, {"handle_stored", Field::Flag}}},
      {EventKind::Return, "RCX_DeleteHandle", kStatusOnly},
      {EventKind::Return, "OpenRouter", kStatusOnly},
      {EventKind::Return, "CloseRouter", kStatusOnly},
      {EventKind::Return, "ConnectSubpaths", kStatusOnly},
      {EventKind::Return, "DisconnectSubpaths", kStatusOnly},
      {EventKind::Database, "GetNullItemId", {{"id", Field::Cell}, {"status", Field::Status}}},
      {EventKind::Database,
       "GetSettingsItem",
       {{"id", Field::Cell}, {"present", Field::Cell}, {"status", Field::Status}}},
      {EventKind::Database,
       "FindItemByName",
       {{"kind", Field::Unsigned},
        {"name", Field::Text},
        {"id", Field::Cell},
        {"found", Field::Cell},
        {"status", Field::Status}}},
      {EventKind::Database,
       "FindProperty",
       {{"item", Field::Unsigned},
        {"key", Field::Text},
        {"property", Field::Cell},
        {"found", Field::Cell},
        {"status", Field::Status}}},
      {EventKind::Database,
       "GetItemDataSlot",
       {{"item", Field::Unsigned},
        {"cell", Field::FlagCell},
        {"valid", Field::Cell},
        {"status", Field::Status}}},
      {EventKind::Database,
       "ReadStringValue",
       {{"property", Field::Unsigned},
        {"length", Field::Cell},
        {"text", Field::Text},
        {"status", Field::Status}}},
      {EventKind::Database,
       "ReadFlagValue",
       {{"property", Field::Unsigned}, {"value", Field::Cell}, {"status", Field::Status}}},
      {EventKind::Database,
       "ReadNumberValue",
       {{"property", Field::Unsigned}, {"value", Field::Cell}, {"status", Field::Status}}},
      {EventKind::Database,
       "ReadBoolValue",
       {{"property", Field::Unsigned}, {"value", Field::Cell}, {"status", Field::Status}}},
      {EventKind::Database,
       "FirstItemOfKind",
       {{"kind", Field::Unsigned},
        {"first", Field::Cell},
        {"count", Field::Cell},
        {"done", Field::Cell},
        {"status", Field::Status}}},
      {EventKind::Database,
       "NextItemOfKind",
       {{"kind", Field::Unsigned},
        {"current", Field::Unsigned},
        {"next", Field::Cell},
        {"done", Field::Cell},
        {"status", Field::Status}}},
      {EventKind::Database,
       "FirstMemberItem",
       {{"kind", Field::Unsigned},
        {"subpath", Field::Unsigned},
        {"first", Field::Cell},
        {"count", Field::Cell},
        {"error", Field::Cell},
        {"status", Field::Status}}},
      {EventKind::Database, "NextMemberItem", kWalkNext},
      {EventKind::Database,
       "FirstChildItem",
       {{"kind", Field::Unsigned},
        {"router", Field::Unsigned},
        {"first", Field::Cell},
        {"count", Field::Cell},
        {"error", Field::Cell},
        {"status", Field::Status}}},
      {EventKind::Database, "NextChildItem", kWalkNext},
      {EventKind::Database,
       "ItemOfDeviceNumber",
       {{"device_number", Field::Unsigned},
        {"id", Field::Cell},
        {"error", Field::Cell},
        {"status", Field::Status}}},
      {EventKind::Database,
       "GetDeviceSummary",
       {{"item", Field::Unsigned},
        {"c1", Field::Cell},
        {"c2", Field::Cell},
        {"c3", Field::Cell},
        {"c4", Field::Cell},
        {"c5", Field::Cell},
        {"family", Field::Text},
        {"c7", Field::Cell},
        {"c8", Field::Cell},
        {"status", Field::Status}}},
      {EventKind::Database,
       "FetchDeviceRecord",
       {{"device_index", Field::Unsigned}, {"entry", Field::Entry}, {"status", Field::Status}}},
      {EventKind::Scan, "SelectPath", {{"path_value", Field::Unsigned}, {"status", Field::Status}}},
      {EventKind::Scan, "IdleDelay", {{"delay", Field::Unsigned}, {"status", Field::Status}}},
      {EventKind::Scan,
       "MoveState",
       {{"request", Field::Words},
        {"second_null", Field::Flag},
        {"third", Field::Unsigned},
        {"status", Field::Status}}},
      {EventKind::Scan, "ScanFill", Join(kScanRequestData, kStatusOnly)},
      {EventKind::Scan, "ScanOut",
       Join(kScanRequestData, {{"out", Field::Bits},
                               {"capture_buffer", Field::Flag},
                               {"third_null", Field::Flag},
                               {"status", Field::Status}})},
      {EventKind::Scan, "ScanInOut",
       Join(kScanRequestData, {{"out", Field::Bits},
                               {"capture_buffer", Field::Flag},
                               {"capture", Field::OptBits},
                               {"status", Field::Status}})},
      {EventKind::Scan,
       "Control",
       {{"code", Field::Unsigned}, {"argument", Field::Unsigned}, {"status", Field::Status}}},
      {EventKind::Scan, "PodConnect", kPod},
      {EventKind::Scan, "PodDisconnect", kPod},
  };
  return rules;
}

// The values of an event's `type`. "header" is left out, so a second header line further down is
// refused as an unknown event.
const std::map<std::string, EventKind> kEventTypes{{"call", EventKind::Call},
                                                   {"return", EventKind::Return},
                                                   {"db", EventKind::Database},
                                                   {"scan", EventKind::Scan},
                                                   {"error", EventKind::Error}};

// Returns null for an unknown pair; CheckEvent turns that into a failure of the line. The search
// is linear, and `op == rule.op` compares the text, not the pointers.
const EventRule *FindRule(EventKind kind, const std::string &op) {
  for (const EventRule &rule : EventRules())
    if (rule.kind == kind && op == rule.op) return &rule;
  return nullptr;
}

// Checks on behalf of one line: it holds the log's name and the line number so that any check can
// fail with the place. It keeps no other state; what a check extracts goes into the LogEvent
// passed to it.
class LineChecker {
public:
  LineChecker(const std::string &name, std::size_t line) : name_(name), line_(line) {}

  // Throws in every case, for example "run.log:12: 'op' is not a text". The checks rely on it not
  // returning: member(), for one, dereferences its iterator right after the test that may call
  // this.
  [[noreturn]] void fail(const std::string &message) const {
    throw SessionLogError(name_ + ":" + std::to_string(line_) + ": " + message);
  }

  // The JSON parser stores an integer written without a minus sign as unsigned, so 5 passes while
  // -1 and 5.0 fail. The result may take all 64 bits; callers that need 32 test the range
  // themselves.
  std::uint64_t unsignedNumber(const json &object, const char *field) const {
    const json *value = member(object, field);
    if (!value->is_number_unsigned())
      fail(std::string("'") + field + "' is not a number of 0 or more: " + value->dump());
    return value->get<std::uint64_t>();
  }

  // Never returns null, since an absent field fails the line. The pointer leads into `object` and
  // is good only while that object lives unchanged.
  const json *member(const json &object, const char *field) const {
    auto found = object.find(field);
    if (found == object.end()) fail(std::string("the field '") + field + "' is missing");
    return &*found;
  }

  // Tests one field against its rule. Only Text and Entry fields leave something in `event`; the
  // other values are read later from the copy of the object in `event.fields`. Fields no rule
  // names are not looked at, so extra ones do no harm.
  void check(const json &object, const FieldRule &rule, LogEvent &event) const {
    // Text has to leave before the lookup below: its plain name may be absent when the value
    // stands under the `_hex` name, and member() would fail the line.
    if (rule.field == Field::Text) return checkText(object, rule.name, event.texts);
    // Absence is allowed for this type alone, so it too is settled before member().
    if (rule.field == Field::OptBits && !object.contains(rule.name)) return;
    const json &value = *member(object, rule.name);
    const std::string what = std::string("'") + rule.name + "' ";
    switch (rule.field) {
    case Field::Unsigned:
      if (!value.is_number_unsigned()) fail(what + "is not a number of 0 or more");
      break;
    case Field::Status:
      // is_number_integer also holds for numbers stored as unsigned, so 0 and -1 both pass. The
      // value is compared in 64 bits before anything narrows it: 4294967295 is refused, and the
      // same bit pattern has to be written as -1.
      if (!value.is_number_integer() || value.get<std::int64_t>() < INT32_MIN ||
          value.get<std::int64_t>() > INT32_MAX)
        fail(what + "is not a status (a signed 32-bit number)");
      break;
    case Field::Flag:
      if (!value.is_boolean()) fail(what + "is not true or false");
      break;
    case Field::Cell:
      if (!value.is_null() && !value.is_number_unsigned())
        fail(what + "is neither a number of 0 or more nor null");
      break;
    case Field::FlagCell:
      if (!value.is_null() && !value.is_boolean()) fail(what + "is neither true, false nor null");
      break;
    // Both types accept null; they differ only in whether the field may be absent, which was
    // decided above.
    case Field::Bits:
    case Field::OptBits:
      if (!value.is_null() && !IsHexBits(value))
        fail(what + "is neither a hex value such as \"0x1F\" nor null");
      break;
    case Field::Words:
      // Null passes, and so does an empty array, as the loop then has nothing to refuse.
      if (value.is_null()) break;
      if (!value.is_array()) fail(what + "is not an array of numbers");
      for (const json &word : value)
        if (!word.is_number_unsigned() || word.get<std::uint64_t>() > UINT32_MAX)
          fail(what + "holds an element that is not a 32-bit number of 0 or more");
      break;
    case Field::Entry:
      checkEntry(value, event);
      break;
    case Field::Params:
      checkParams(value);
      break;
    // Handled before the switch; listed so that the switch names every value of Field.
    case Field::Text:
      break;
    }
  }

  // Appends the value to `texts` under the plain name, whichever form the log used, so
  // LogEvent::text finds both by one name. A null is recorded as an entry without a value, which
  // keeps it apart from an empty string.
  void checkText(const json &object, const char *field,
                 std::vector<std::pair<std::string, std::optional<std::string>>> &texts) const {
    auto plain = object.find(field);
    if (plain != object.end()) {
      if (plain->is_null())
        texts.emplace_back(field, std::nullopt);
      else if (plain->is_string())
        texts.emplace_back(field, plain->get<std::string>());
      else
        fail(std::string("'") + field + "' is neither a text nor null");
      // The plain form wins: when it is present, a `_hex` field beside it is not read.
      return;
    }
    // The hex form can carry bytes that are not valid UTF-8, which a JSON string cannot. A
    // `family_hex` of "4142" is stored as `family` with the text "AB". Null is not accepted in
    // this form.
    const std::string hexName = std::string(field) + "_hex";
    auto hex = object.find(hexName);
    if (hex == object.end()) fail(std::string("the field '") + field + "' is missing");
    std::vector<std::uint8_t> bytes = HexBytes(*hex, hexName);
    texts.emplace_back(field, std::string(bytes.begin(), bytes.end()));
  }

  // Two digits make one byte, the high half first: "0A1f" gives 10 and 31. An empty string gives
  // no bytes. `field` serves only the messages.
  std::vector<std::uint8_t> HexBytes(const json &value, const std::string &field) const {
    // The type is tested first because get_ref throws on a value that is not a string.
    if (!value.is_string() || value.get_ref<const std::string &>().size() % 2 != 0)
      fail("'" + field + "' is not an even number of hex digits");
    const std::string &digits = value.get_ref<const std::string &>();
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      int high = HexDigit(digits[i]), low = HexDigit(digits[i + 1]);
      if (high < 0 || low < 0) fail("'" + field + "' holds a character that is not a hex digit");
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
  }

private:
  // Returns 0 to 15, or -1 for any other character; callers must test for -1 before they calculate
  // with it.
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // At least one digit must follow a lower-case "0x", so "0x" and "0X1F" are refused. Unlike
  // HexBytes it takes an odd number of digits, and it sets no upper length, so a value may be
  // wider than any integer type.
  static bool IsHexBits(const json &value) {
    if (!value.is_string()) return false;
    const std::string &text = value.get_ref<const std::string &>();
    if (text.size() < 3 || text.compare(0, 2, "0x") != 0) return false;
    for (std::size_t i = 2; i < text.size(); ++i)
      if (HexDigit(text[i]) < 0) return false;
    return true;
  }

  // The entry's bytes are what a replay serves; a record shorter than the
  // component reads is refused.
  void checkEntry(const json &value, LogEvent &event) const {
    if (value.is_null()) return;
    if (!value.is_object()) fail("'entry' is neither an object nor null");
    event.entryBytes = HexBytes(*member(value, "bytes"), "entry.bytes");
    // Only a shorter record is refused; a longer one is kept whole.
    if (event.entryBytes.size() < kDeviceEntryBytes)
      fail("'entry.bytes' holds " + std::to_string(event.entryBytes.size()) +
           " bytes, a device entry has " + std::to_string(kDeviceEntryBytes));
  }

  // Checks without storing anything: readers take the parameters from `event.fields`.
  void checkParams(const json &value) const {
    if (value.is_null()) return;
    if (!value.is_object()) fail("'params' is neither an object nor null");
    for (const char *number : {"reserved", "instance"})
      if (unsignedNumber(value, number) > UINT32_MAX)
        fail(std::string("'params.") + number + "' is above 32 bits");
    for (const char *flag : {"scan_table", "scan_context", "database_table", "database_context"})
      if (!member(value, flag)->is_boolean())
        fail(std::string("'params.") + flag + "' is not true or false");
  }

  // In the log this is at least 264 hex digits.
  static constexpr std::size_t kDeviceEntryBytes = 132;
  const std::string &name_;
  std::size_t line_;
};

void CheckHeader(const json &header, const LineChecker &check) {
  // The type is tested before the format, so a file that is no session log at all is told so
  // instead of being faulted for a field it lacks.
  const auto type = header.find("type");
  if (type == header.end() || !type->is_string() || type->get<std::string>() != "header")
    check.fail("the log does not begin with the stand-in's header line");
  const std::uint64_t format = check.unsignedNumber(header, "log_format");
  // The format must match exactly, older and newer alike being refused. The writer is looked up
  // only to word the message, and each step of the lookup is guarded so that an odd `stand_in`
  // cannot replace the format error with another.
  if (format != kSessionLogFormat) {
    std::string writer = "another version of the stand-in";
    auto standIn = header.find("stand_in");
    if (standIn != header.end() && standIn->is_object() && standIn->contains("version") &&
        (*standIn)["version"].is_string())
      writer = "the stand-in " + (*standIn)["version"].get<std::string>();
    check.fail("a log of format " + std::to_string(format) + ", written by " + writer +
               "; this tool reads format " + std::to_string(kSessionLogFormat));
  }
  // Either value of `loaded` is accepted; it only has to be there as a boolean.
  const json &real = *check.member(header, "real");
  if (!real.is_object() || !check.member(real, "loaded")->is_boolean())
    check.fail("'real' is not an object that says whether the real library was loaded");
}

// The fields that CheckEvent does not demand when a scan's `data` is null. ScanInOut then has only
// `request` and `status` checked, ScanOut `request`, `third_null` and `status`. A data field added
// to a scan's rule must be added here as well.
bool IsDataField(std::string_view name) {
  return name == "segments" || name == "bits" || name == "fill" || name == "out" ||
         name == "capture_buffer" || name == "capture";
}

// Builds the event from one line and adds to `created` when the line is a creation. `line` is left
// for the caller to set.
LogEvent CheckEvent(const json &object, const LineChecker &check,
                    std::set<std::uint32_t> &created) {
  LogEvent event;
  const json &type = *check.member(object, "type");
  // A `type` that is not a string takes the same path as an unknown one, without calling get on
  // it.
  auto kind = type.is_string() ? kEventTypes.find(type.get<std::string>()) : kEventTypes.end();
  if (kind == kEventTypes.end()) check.fail("unknown event " + type.dump());
  event.kind = kind->second;
  event.fields = object;
  // An error needs only its message: it leaves before `op` and `handle` are asked for.
  if (event.kind == EventKind::Error) {
    if (!check.member(object, "message")->is_string()) check.fail("'message' is not a text");
    return event;
  }
  const json &op = *check.member(object, "op");
  if (!op.is_string()) check.fail("'op' is not a text");
  event.op = op.get<std::string>();
  const EventRule *rule = FindRule(event.kind, event.op);
  if (rule == nullptr)
    check.fail("unknown event '" + type.get<std::string>() + " " + event.op + "'");
  // 0 stands for no handle and is allowed for calls and returns only, as the test below shows.
  std::uint64_t handle = check.unsignedNumber(object, "handle");
  if (handle > UINT32_MAX) check.fail("handle " + std::to_string(handle) + " is above 32 bits");
  event.handle = static_cast<std::uint32_t>(handle);
  // The handle is entered at the call, not at its return, because the component may already use
  // the host's tables for it while it is being created. Numbers are never taken out again, so one
  // cannot be used twice in a log, even after a deletion.
  if (event.kind == EventKind::Call && event.op == "RCX_CreateHandle" && handle != 0)
    if (!created.insert(event.handle).second)
      check.fail("handle " + std::to_string(handle) + " is created a second time");
  // Database and scan events must name a created handle. 0 is never entered in `created`, so for
  // them it fails here, while a call such as RCX_CreateInterface passes with 0.
  const bool needsHandle = event.kind == EventKind::Database || event.kind == EventKind::Scan;
  if ((needsHandle || handle != 0) && created.count(event.handle) == 0)
    check.fail("an event of handle " + std::to_string(handle) + ", which was never created");
  // A scan without its data record has none of the data's fields.
  const bool withoutData = object.contains("data") && object.at("data").is_null();
  for (const FieldRule &field : rule->fields)
    if (!withoutData || !IsDataField(field.name)) check.check(object, field, event);
  return event;
}

// Every call of the host is answered by its return before the next one
// begins, and the component calls the host's tables only within a call.
// (The log may end within a call: the host stopped there.)
void CheckNesting(const LogEvent &event, std::optional<LogEvent> &openCall,
                  const LineChecker &check) {
  switch (event.kind) {
  case EventKind::Call:
    if (openCall)
      check.fail("a call of " + event.op + " begins before the call of " + openCall->op +
                 " at line " + std::to_string(openCall->line) + " returned");
    // A copy of the whole event, since its op, handle and line are needed for later checks and
    // messages.
    openCall = event;
    break;
  case EventKind::Return:
    if (!openCall || openCall->op != event.op || openCall->handle != event.handle)
      check.fail("a return from " + event.op + " of handle " + std::to_string(event.handle) +
                 " without its call");
    openCall.reset();
    break;
  case EventKind::Database:
  case EventKind::Scan:
    if (!openCall) check.fail("a call of the host's " + event.op + " outside any call of the host");
    // A call made with handle 0 is tied to no handle, so events of any created handle may occur
    // within it.
    if (openCall->handle != 0 && openCall->handle != event.handle)
      check.fail(event.op + " of handle " + std::to_string(event.handle) + " within " +
                 openCall->op);
    break;
  // An error may come inside or outside a call and leaves the open call open.
  case EventKind::Error:
    break;
  }
}

} // namespace

// Three answers: a null pointer when the event has no such text, a pointer to an empty optional
// when the log holds null, and otherwise a pointer to the text. It points into `texts` and is good
// while that is unchanged.
const std::optional<std::string> *LogEvent::text(std::string_view name) const {
  for (const auto &entry : texts)
    if (entry.first == name) return &entry.second;
  return nullptr;
}

// Tells the RCX_ functions from the other ops, such as OpenRouter, by the prefix alone.
bool IsExport(std::string_view op) { return op.starts_with("RCX_"); }

// All or nothing: the first bad line throws, and no partial log is returned. `name` is used for
// messages and kept in the result; it need not be a path.
SessionLog ParseSessionLog(std::string_view text, const std::string &name) {
  SessionLog log;
  log.name = name;
  std::set<std::uint32_t> created;
  std::optional<LogEvent> openCall;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  // After the last newline `start` equals the size, so a log that ends properly yields no extra
  // empty line. A blank line in between is refused, as it holds no JSON object.
  while (start < text.size()) {
    ++lineNumber;
    std::size_t end = text.find('\n', start);
    LineChecker check(log.name, lineNumber);
    if (end == std::string_view::npos)
      check.fail("the log ends in the middle of this line (the host may have stopped while it "
                 "was written)");
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, which the
    // next line tests.
    json object = json::parse(line.begin(), line.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) check.fail("the line is not a JSON object");
    // A value of another type than the checks expect, where they do not
    // look first, is a bad line like any other, never a crash.
    try {
      if (lineNumber == 1) {
        CheckHeader(object, check);
        log.header = std::move(object);
        continue;
      }
      LogEvent event = CheckEvent(object, check, created);
      // Must be set before CheckNesting, which copies the event as the open call and later names
      // this line in its message.
      event.line = lineNumber;
      CheckNesting(event, openCall, check);
      log.events.push_back(std::move(event));
    } catch (const json::exception &error) {
      check.fail(std::string("a field of this line is not what its event holds (") + error.what() +
                 ")");
    }
  }
  if (lineNumber == 0) LineChecker(log.name, 1).fail("the log is empty");
  return log;
}

// Opened as binary so that the bytes reach the parser without newline translation. The path serves
// as the log's name in every message.
SessionLog ReadSessionLog(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SessionLogError(path + ": cannot read the log");
  std::ostringstream text;
  // For an empty file nothing is copied and `text` stays empty, which ParseSessionLog reports.
  text << in.rdbuf();
  return ParseSessionLog(text.str(), path);
}

} // namespace tool
