/*
 * Runs a component library again from a session log: it repeats the host's recorded calls and
 * answers the library's calls back into the host with the recorded events. A single cursor moves
 * through the log. During a library call, each table function turns its arguments into JSON, has
 * serve() compare them with the event at the cursor, and copies the recorded answers out;
 * finishCall() then compares the returned status. The first difference, or the end of the log
 * inside a call, stops the replay. On destruction, whatever is still alive is deleted, with the
 * database walks answered from the cells handed out earlier. DescribeCall() stands apart and turns
 * the fields of an event into a line of text.
 */
#include "tool/log_replay.hpp"
#include "tool/describe.hpp"

#include <cstring>
#include <list>
#include <map>
#include <vector>

namespace tool {
namespace {

using json = nlohmann::ordered_json;

constexpr std::uint32_t kRequestWords = 10;
// The stand-in writes at most these many bits of a scan.
constexpr std::uint32_t kMaxLoggedBits = 4096;
constexpr std::uint32_t kScanModeCarriedOut = 2;
// Fields of a recorded call that are not what the caller handed over.
const char *const kAnswerFields[] = {"status"};

class Replayer;

// What the library gets as context for both tables, so each callback finds its replayer and handle
// through it. Its address must not change while the library's handle lives.
struct ReplayHandle {
  Replayer *replay = nullptr;
  std::uint32_t id = 0;
  RouteControlHandle *handle = nullptr;
  // One stable cell per item, as a database keeps them; the kind of the
  // walk each was handed out in, to walk them again at clean-up.
  std::map<std::uint32_t, void *> cells;
  // Has an entry only for items that were given a non-null cell; the clean-up walks go over
  // exactly these.
  std::map<std::uint32_t, std::uint32_t> cellKinds;
  std::uint32_t walkKind = 0;
};

// Rounds up to whole words: 32 bits take one word, 33 take two. A null pointer gives an empty
// vector.
std::vector<std::uint32_t> WordsOf(const std::uint32_t *words, std::uint32_t bitCount) {
  if (words == nullptr) return {};
  return std::vector<std::uint32_t>(words, words + (bitCount + 31) / 32);
}

// The hex of a recorded capture into the caller's buffer, `bitCount` bits.
void WriteBits(const std::string &hex, std::uint32_t bitCount, std::uint32_t *words) {
  const std::uint32_t wordCount = (bitCount + 31) / 32;
  // Clears the last word whole, so bits the recorded text has no digits for, and those above
  // bitCount, read 0.
  std::fill(words, words + wordCount, 0u);
  std::uint32_t bit = 0;
  for (std::size_t i = hex.size(); i-- > 2 && bit < bitCount; bit += 4) {
    char c = hex[i];
    std::uint32_t nibble = c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0';
    // Sets bit by bit so that a digit reaching past bitCount is cut off. With "0xFF" and 5 bits,
    // the first F sets bits 0 to 3, the second only bit 4, and the word is 0x1F.
    for (std::uint32_t b = 0; b < 4 && bit + b < bitCount; ++b)
      if (nibble & (1u << b)) words[(bit + b) / 32] |= 1u << ((bit + b) % 32);
  }
}

// Writes a recorded answer into the library's cell. A null cell is skipped, and a recorded value
// that is not a number, such as null, leaves the cell as the library had it.
template <typename T> void Answer(T *cell, const json &value) {
  if (cell != nullptr && value.is_number()) *cell = static_cast<T>(value.get<std::uint64_t>());
}

// The one operation whose number of repeats may differ between recording and replay; serve() and
// finishCall() both rely on this.
bool IsPollScan(const LogEvent &event) { return event.op == "ScanInOut"; }

// Holds the state of one replay. The library receives the addresses of `database`, `scan` and the
// entries of handles_, so the object has to stay in place until its destructor has deleted every
// handle.
class Replayer {
public:
  Replayer(const SessionLog &log, const ComponentLibrary &library) : log_(log), library_(library) {
    BuildTables();
  }
  // Runs in the destructor's body, while the tables and handles_ still exist, because deleting a
  // handle can call back into them.
  ~Replayer() { CleanUp(); }

  // Makes every recorded host call in turn. Callbacks move cursor_ forward while callLibrary()
  // runs, so once it returns the cursor should stand on the step's return event.
  ReplayOutcome run() {
    for (std::size_t i = 0; i < log_.events.size() && !stopped_; ++i) {
      const LogEvent &event = log_.events[i];
      if (event.kind != EventKind::Call) continue;
      ++outcome_.steps;
      callEvent_ = &event;
      cursor_ = i + 1;
      // Forgets the scan of the step before, so that its repeats cannot excuse a difference in
      // this one.
      lastServed_ = nullptr;
      std::int32_t status = callLibrary(event);
      // The difference or the end of the log is already noted, so the status the library returned
      // is not compared any more.
      if (stopped_) break;
      finishCall(status);
      // Continues behind the return event. With a call at index 4, host calls at 5 and 6 and the
      // return at 7, cursor_ is 7 and the loop's increment goes on at 8.
      i = cursor_;
    }
    return outcome_;
  }

  // The recorded answer to the library's call `got`, or null once stopped.
  const LogEvent *serve(ReplayHandle &h, json got) {
    if (stopped_) return nullptr;
    const LogEvent *next = recordedHostCall(cursor_);
    // A null `next` has two meanings. Past the end, the log was cut off inside a call, which is no
    // difference; on a return or call event, the library asked for more than was recorded, which
    // is handled further down.
    if (next == nullptr && cursor_ >= log_.events.size()) {
      outcome_.logEndsInCall = true;
      stopped_ = true;
      return nullptr;
    }
    // An exact match is tried first, so the tolerance for polls applies only when the recording
    // and the library disagree.
    if (next != nullptr && matches(*next, h, got)) return take(cursor_);
    if (lastServed_ != nullptr && IsPollScan(*lastServed_)) {
      // A poll that ran against the clock makes as many tries as fit in
      // its time: more or fewer identical scans than recorded.
      if (matches(*lastServed_, h, got)) {
        // More polls than recorded: the last answer is served again and the cursor stays where it
        // is. With 3 identical scans recorded and 5 made, the last two end here and extraPolls
        // grows by 2.
        ++outcome_.extraPolls;
        ++outcome_.hostCalls;
        return lastServed_;
      }
      // Fewer polls than recorded: the remaining identical scans are passed over, but only if the
      // library's call matches the event right behind them. With 5 recorded and 3 made,
      // skippedPolls grows by 2.
      std::size_t after = skipRepeats(cursor_);
      const LogEvent *beyond = recordedHostCall(after);
      if (beyond != nullptr && after != cursor_ && matches(*beyond, h, got)) {
        outcome_.skippedPolls += after - cursor_;
        return take(after);
      }
    }
    // If the cursor stands on a return or call event, that event is reported as the expected one.
    // The index is in range, since the end of the log was dealt with above.
    differ(next ? *next : log_.events[std::min(cursor_, log_.events.size() - 1)], got);
    return nullptr;
  }

  const ComponentLibrary &library() const { return library_; }
  ConfigDatabaseTable database{};
  ScanServiceTable scan{};
  bool stopped() const { return stopped_; }
  bool cleaningUp() const { return cleaningUp_; }

private:
  // Gives null at a call or return event as well as past the end, so neither serving nor skipping
  // crosses from one step into the next.
  const LogEvent *recordedHostCall(std::size_t index) const {
    if (index >= log_.events.size()) return nullptr;
    const LogEvent &event = log_.events[index];
    return event.kind == EventKind::Database || event.kind == EventKind::Scan ? &event : nullptr;
  }

  // The place where the cursor moves past a served event. Serving from a later index drops the
  // events in between, which the caller has to count itself.
  const LogEvent *take(std::size_t index) {
    lastServed_ = &log_.events[index];
    cursor_ = index + 1;
    ++outcome_.hostCalls;
    return lastServed_;
  }

  // Past the recorded scans identical to the last one served.
  std::size_t skipRepeats(std::size_t index) const {
    while (const LogEvent *event = recordedHostCall(index)) {
      // Compares all fields, the recorded capture and status included. A poll that captured
      // something else is therefore not a repeat and stays in the log to be served. lastServed_
      // must not be null here; both callers check it.
      if (event->fields != lastServed_->fields) break;
      ++index;
    }
    return index;
  }

  // Compares only the keys present in `got`, which are the arguments the library passed. Recorded
  // answers such as "status" or "id" take no part, so they can differ from nothing here.
  bool matches(const LogEvent &recorded, const ReplayHandle &h, const json &got) const {
    if (recorded.op != got.at("op").get<std::string>() || recorded.handle != h.id) return false;
    for (auto it = got.begin(); it != got.end(); ++it) {
      if (it.key() == "op" || it.key() == "type" || it.key() == "handle") continue;
      // Where the event keeps a text for this key, that text is compared, with an absent one
      // standing for JSON null. Other fields are compared as plain JSON values.
      if (const std::optional<std::string> *text = recorded.text(it.key())) {
        json expected = *text ? json(**text) : json(nullptr);
        if (expected != it.value()) return false;
      } else if (!recorded.fields.contains(it.key()) ||
                 recorded.fields.at(it.key()) != it.value()) {
        return false;
      }
    }
    return true;
  }

  // Records where the replay left the recording and stops it. Every later callback then gets null
  // from serve(), so the first difference is the one reported.
  void differ(const LogEvent &expected, json got) {
    ReplayDifference difference;
    difference.step = outcome_.steps;
    difference.call = callEvent_->op + " on handle " + std::to_string(callEvent_->handle);
    difference.line = expected.line;
    difference.expected = expected.fields;
    difference.got = std::move(got);
    outcome_.difference = std::move(difference);
    stopped_ = true;
  }

  // The library's call has returned: the recorded calls of the step must
  // all have been made, and the status must be the recorded one.
  void finishCall(std::int32_t status) {
    // Polls recorded at the end of the step that the library did not need are passed over before
    // the return is looked for.
    if (lastServed_ != nullptr && IsPollScan(*lastServed_)) {
      std::size_t after = skipRepeats(cursor_);
      outcome_.skippedPolls += after - cursor_;
      cursor_ = after;
    }
    json got{{"type", "return"},
             {"handle", callEvent_->handle},
             {"op", callEvent_->op},
             {"status", status}};
    if (cursor_ >= log_.events.size()) {
      outcome_.logEndsInCall = true;
      stopped_ = true;
      return;
    }
    const LogEvent &next = log_.events[cursor_];
    // A host call still standing here means the library made fewer calls than recorded. The kind
    // is tested first because only then is "status" read as the return's.
    if (next.kind != EventKind::Return || next.fields.at("status") != status) differ(next, got);
  }

  std::int32_t callLibrary(const LogEvent &call);
  ReplayHandle *handleOf(std::uint32_t id);
  void BuildTables();
  void CleanUp();

  // Both are references, and callEvent_ and lastServed_ point into the log's events. Texts and
  // device entries given to the library point there too, so the log must outlive the replayer.
  const SessionLog &log_;
  const ComponentLibrary &library_;
  ReplayOutcome outcome_;
  // Index of the first event not yet consumed.
  std::size_t cursor_ = 0;
  const LogEvent *callEvent_ = nullptr;
  const LogEvent *lastServed_ = nullptr;
  bool stopped_ = false;
  bool cleaningUp_ = false;
  // A list, since adding a handle must not move the earlier ones, whose addresses the library
  // holds as contexts.
  std::list<ReplayHandle> handles_;
  std::vector<RouteControlInterface *> tables_;
  std::vector<ComponentProperty *> properties_;
};

// The database table passes its context as an integer, the scan table as a pointer; both carry the
// address of the same ReplayHandle.
ReplayHandle &HandleOf(std::uintptr_t context) {
  return *reinterpret_cast<ReplayHandle *>(context);
}
ReplayHandle &HandleOf(void *context) { return *static_cast<ReplayHandle *>(context); }

// Starts the record of a library call. Callers add only the arguments passed in, under the key
// names of the log, because matches() requires every key added to be in the recorded event.
json Got(const char *op) { return json{{"op", op}}; }

// Keeps a null pointer apart from an empty text, so the two do not match each other.
json Text(const char *text) { return text ? json(text) : json(nullptr); }

// The pointer leads into the log's own string and stays valid as long as the log. An absent text
// gives null.
const char *RecordedText(const LogEvent &event, const char *field) {
  const std::optional<std::string> *text = event.text(field);
  return text && *text ? (*text)->c_str() : nullptr;
}

// Gives the library the recorded status, or the stop status when serve() had no answer.
std::int32_t StatusOf(const LogEvent *event) {
  return event ? event->fields.at("status").get<std::int32_t>() : kReplayStoppedStatus;
}

// --- the database, answered from the log -------------------------------------

int32_t GetNullItemId(std::uintptr_t ctx, uint32_t *id) {
  ReplayHandle &h = HandleOf(ctx);
  const LogEvent *e = h.replay->serve(h, Got("GetNullItemId"));
  if (e) Answer(id, e->fields.at("id"));
  return StatusOf(e);
}

int32_t GetSettingsItem(std::uintptr_t ctx, uint32_t *id, uint8_t *present) {
  ReplayHandle &h = HandleOf(ctx);
  const LogEvent *e = h.replay->serve(h, Got("GetSettingsItem"));
  if (e) Answer(id, e->fields.at("id")), Answer(present, e->fields.at("present"));
  return StatusOf(e);
}

int32_t FindItemByName(std::uintptr_t ctx, uint32_t kind, const char *name, uint32_t *id,
                       uint8_t *found) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("FindItemByName");
  got["kind"] = kind;
  got["name"] = Text(name);
  const LogEvent *e = h.replay->serve(h, got);
  if (e) Answer(id, e->fields.at("id")), Answer(found, e->fields.at("found"));
  return StatusOf(e);
}

int32_t FindProperty(std::uintptr_t ctx, uint32_t item, const char *key, uint64_t *property,
                     uint8_t *found) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("FindProperty");
  got["item"] = item;
  got["key"] = Text(key);
  const LogEvent *e = h.replay->serve(h, got);
  if (e) Answer(property, e->fields.at("property")), Answer(found, e->fields.at("found"));
  return StatusOf(e);
}

int32_t GetItemDataSlot(std::uintptr_t ctx, uint32_t item, void ***cell, uint8_t *valid) {
  ReplayHandle &h = HandleOf(ctx);
  // During clean-up the log is not consulted. The cell is the same one handed out in the replay,
  // so the library finds the pointer it stored there; map nodes do not move when others are added.
  if (h.replay->cleaningUp()) {
    if (cell) *cell = &h.cells[item];
    if (valid) *valid = 1;
    return RCX_OK;
  }
  json got = Got("GetItemDataSlot");
  got["item"] = item;
  const LogEvent *e = h.replay->serve(h, got);
  if (e == nullptr) return kReplayStoppedStatus;
  const json &recordedCell = e->fields.at("cell");
  // The log tells only whether there was a cell, not its address, so a recorded true becomes this
  // handle's own cell for the item and false becomes null.
  if (cell != nullptr && recordedCell.is_boolean()) {
    *cell = recordedCell.get<bool>() ? &h.cells[item] : nullptr;
    // Files the item under the kind last walked. An item looked up outside a walk gets the kind of
    // the most recent one, or 0 if there was none.
    if (*cell) h.cellKinds[item] = h.walkKind;
  }
  Answer(valid, e->fields.at("valid"));
  return StatusOf(e);
}

int32_t ReadStringValue(std::uintptr_t ctx, uint64_t property, uint64_t *length,
                        const char **text) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("ReadStringValue");
  got["property"] = property;
  const LogEvent *e = h.replay->serve(h, got);
  if (e) {
    Answer(length, e->fields.at("length"));
    if (text) *text = RecordedText(*e, "text");
  }
  return StatusOf(e);
}

// One body for the two readers that return a single byte. The name is a template argument because
// the table takes plain function pointers, which cannot carry it along.
template <const char *Name>
int32_t ReadValue(std::uintptr_t ctx, uint64_t property, uint8_t *value) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got(Name);
  got["property"] = property;
  const LogEvent *e = h.replay->serve(h, got);
  if (e) Answer(value, e->fields.at("value"));
  return StatusOf(e);
}
// Named arrays rather than literals, since a string literal cannot be a template argument.
constexpr char kReadFlagValue[] = "ReadFlagValue";
constexpr char kReadBoolValue[] = "ReadBoolValue";

int32_t ReadNumberValue(std::uintptr_t ctx, uint64_t property, uint32_t *value) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("ReadNumberValue");
  got["property"] = property;
  const LogEvent *e = h.replay->serve(h, got);
  if (e) Answer(value, e->fields.at("value"));
  return StatusOf(e);
}

// At clean-up the walk goes over the items that were handed a cell.
std::optional<std::uint32_t> CleanUpItemAfter(const ReplayHandle &h, std::uint32_t kind,
                                              std::optional<std::uint32_t> current) {
  // The map is ordered by item id, so the first id above `current` is the next one. With items 4
  // and 9 of a kind, the walk gives 4, then 9, then nothing.
  for (const auto &[item, itemKind] : h.cellKinds)
    if (itemKind == kind && (!current || item > *current)) return item;
  return std::nullopt;
}

int32_t FirstItemOfKind(std::uintptr_t ctx, uint32_t kind, uint32_t *first, uint32_t *count,
                        uint8_t *done) {
  ReplayHandle &h = HandleOf(ctx);
  // Set before either branch, so that GetItemDataSlot can tell which walk it is called from.
  h.walkKind = kind;
  if (h.replay->cleaningUp()) {
    std::optional<std::uint32_t> item = CleanUpItemAfter(h, kind, std::nullopt);
    // When no item is left, the id is all ones and `done` is 1. `count` is not written during
    // clean-up.
    if (first) *first = item.value_or(0xFFFFFFFFu);
    if (done) *done = item ? 0 : 1;
    return RCX_OK;
  }
  json got = Got("FirstItemOfKind");
  got["kind"] = kind;
  const LogEvent *e = h.replay->serve(h, got);
  if (e)
    Answer(first, e->fields.at("first")), Answer(count, e->fields.at("count")),
        Answer(done, e->fields.at("done"));
  return StatusOf(e);
}

int32_t NextItemOfKind(std::uintptr_t ctx, uint32_t kind, uint32_t current, uint32_t *next,
                       uint8_t *done) {
  ReplayHandle &h = HandleOf(ctx);
  h.walkKind = kind;
  // Continues from the id the library passes, not from a stored position, so walks of different
  // kinds can be interleaved.
  if (h.replay->cleaningUp()) {
    std::optional<std::uint32_t> item = CleanUpItemAfter(h, kind, current);
    if (next) *next = item.value_or(0xFFFFFFFFu);
    if (done) *done = item ? 0 : 1;
    return RCX_OK;
  }
  json got = Got("NextItemOfKind");
  got["kind"] = kind;
  got["current"] = current;
  const LogEvent *e = h.replay->serve(h, got);
  if (e) Answer(next, e->fields.at("next")), Answer(done, e->fields.at("done"));
  return StatusOf(e);
}

// Serves both nested walks. `Parent` is the log's key for the owning item: "subpath" for members,
// "router" for children.
template <const char *Name, const char *Parent>
int32_t FirstOfWalk(std::uintptr_t ctx, uint32_t kind, uint32_t parent, uint32_t *first,
                    uint32_t *count, uint8_t *error) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got(Name);
  got["kind"] = kind;
  got[Parent] = parent;
  const LogEvent *e = h.replay->serve(h, got);
  if (e)
    Answer(first, e->fields.at("first")), Answer(count, e->fields.at("count")),
        Answer(error, e->fields.at("error"));
  return StatusOf(e);
}

template <const char *Name>
int32_t NextOfWalk(std::uintptr_t ctx, uint32_t current, uint32_t *next, uint8_t *done,
                   uint8_t *error) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got(Name);
  got["current"] = current;
  const LogEvent *e = h.replay->serve(h, got);
  if (e)
    Answer(next, e->fields.at("next")), Answer(done, e->fields.at("done")),
        Answer(error, e->fields.at("error"));
  return StatusOf(e);
}
constexpr char kFirstMemberItem[] = "FirstMemberItem";
constexpr char kNextMemberItem[] = "NextMemberItem";
constexpr char kFirstChildItem[] = "FirstChildItem";
constexpr char kNextChildItem[] = "NextChildItem";
constexpr char kSubpath[] = "subpath";
constexpr char kRouter[] = "router";

int32_t ItemOfDeviceNumber(std::uintptr_t ctx, uint32_t deviceNumber, uint32_t *id,
                           uint8_t *error) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("ItemOfDeviceNumber");
  got["device_number"] = deviceNumber;
  const LogEvent *e = h.replay->serve(h, got);
  if (e) Answer(id, e->fields.at("id")), Answer(error, e->fields.at("error"));
  return StatusOf(e);
}

// c4, c7 and c8 may be one cell: they are written in the order the host
// wrote them, so the last one holds.
int32_t GetDeviceSummary(std::uintptr_t ctx, uint32_t item, uint32_t *c1, uint32_t *c2,
                         uint32_t *c3, uint32_t *c4, uint32_t *c5, const char **family,
                         uint32_t *c7, uint32_t *c8) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("GetDeviceSummary");
  got["item"] = item;
  const LogEvent *e = h.replay->serve(h, got);
  if (e) {
    const json &f = e->fields;
    Answer(c1, f.at("c1")), Answer(c2, f.at("c2")), Answer(c3, f.at("c3"));
    Answer(c4, f.at("c4")), Answer(c5, f.at("c5"));
    if (family) *family = RecordedText(*e, "family");
    Answer(c7, f.at("c7")), Answer(c8, f.at("c8"));
  }
  return StatusOf(e);
}

int32_t FetchDeviceRecord(std::uintptr_t ctx, uint32_t deviceIndex, const DeviceEntry **entry) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("FetchDeviceRecord");
  got["device_index"] = deviceIndex;
  const LogEvent *e = h.replay->serve(h, got);
  // Hands out the recorded bytes in place, without a copy. An event without bytes gives a null
  // entry, and after a stop the caller's pointer is left untouched.
  if (e && entry)
    *entry = e->entryBytes.empty() ? nullptr
                                   : reinterpret_cast<const DeviceEntry *>(e->entryBytes.data());
  return StatusOf(e);
}

// --- the scan service, answered from the log -----------------------------------

void AddRequest(json &got, const ScanRequest *request) {
  // Recorded as a list of all ten words, so a difference in any one of them ends the match. A null
  // request is compared as null.
  got["request"] =
      request ? json(std::vector<std::uint32_t>(request->words, request->words + kRequestWords))
              : json(nullptr);
}

void AddFillData(json &got, const ScanData *data) {
  // Without a data record, the single key "data" stands for all the others.
  if (data == nullptr) {
    got["data"] = nullptr;
    return;
  }
  got["segments"] = data->segmentCount;
  got["bits"] = data->bitCount;
  got["fill"] = data->fill;
}

void AddData(json &got, const ScanData *data) {
  AddFillData(got, data);
  // AddFillData has already noted the missing record.
  if (data == nullptr) return;
  // The bits are compared only as far as they are logged. For a scan of 5000 bits, "bits" is
  // compared as 5000 but "out" only over the lowest 4096.
  std::uint32_t logged = std::min(data->bitCount, kMaxLoggedBits);
  got["out"] =
      data->bitsOut ? json(BitsHex(WordsOf(data->bitsOut, logged), logged)) : json(nullptr);
  // Only the presence of the buffer is compared, since addresses differ from run to run.
  got["capture_buffer"] = data->capture != nullptr;
}

int32_t SelectPath(void *ctx, uint64_t pathValue) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("SelectPath");
  got["path_value"] = pathValue;
  return StatusOf(h.replay->serve(h, got));
}

int32_t IdleDelay(void *ctx, uint32_t delay) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("IdleDelay");
  got["delay"] = delay;
  return StatusOf(h.replay->serve(h, got));
}

int32_t MoveState(void *ctx, const ScanRequest *request, const void *unused, uint32_t one) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("MoveState");
  AddRequest(got, request);
  // The pointer is reduced to whether it is null, for the same reason as in AddData.
  got["second_null"] = unused == nullptr;
  got["third"] = one;
  return StatusOf(h.replay->serve(h, got));
}

int32_t ScanFill(void *ctx, const ScanRequest *request, const ScanData *data) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("ScanFill");
  AddRequest(got, request);
  AddFillData(got, data);
  return StatusOf(h.replay->serve(h, got));
}

int32_t ScanOut(void *ctx, const ScanRequest *request, const ScanData *data, uint32_t *capture) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("ScanOut");
  AddRequest(got, request);
  AddData(got, data);
  got["third_null"] = capture == nullptr;
  return StatusOf(h.replay->serve(h, got));
}

int32_t ScanInOut(void *ctx, const ScanRequest *request, const ScanData *data) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("ScanInOut");
  AddRequest(got, request);
  AddData(got, data);
  const LogEvent *e = h.replay->serve(h, got);
  // The capture is filled only when the scan was served, is of mode 2, has a buffer and has a
  // recorded text. Otherwise the caller's buffer is left as it was, as are the words beyond the
  // logged bits.
  if (e && data && data->capture && request && request->words[0] == kScanModeCarriedOut &&
      e->fields.contains("capture") && e->fields.at("capture").is_string())
    WriteBits(e->fields.at("capture").get<std::string>(), std::min(data->bitCount, kMaxLoggedBits),
              data->capture);
  return StatusOf(e);
}

int32_t Control(void *ctx, uint32_t code, uint64_t argument) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got("Control");
  got["code"] = code;
  got["argument"] = argument;
  return StatusOf(h.replay->serve(h, got));
}

// One body for connecting and disconnecting, told apart by the name in the log.
template <const char *Name>
int32_t Pod(void *ctx, uint8_t code, uint64_t pathValue, const uint32_t *subpathIds,
            uint32_t subpathCount) {
  ReplayHandle &h = HandleOf(ctx);
  json got = Got(Name);
  got["code"] = code;
  got["path_value"] = pathValue;
  got["subpath_count"] = subpathCount;
  // Reads at most 4096 ids from the caller's list, while "subpath_count" keeps the full number.
  got["subpath_ids"] =
      subpathIds
          ? json(std::vector<std::uint32_t>(subpathIds, subpathIds + std::min(subpathCount, 4096u)))
          : json(nullptr);
  return StatusOf(h.replay->serve(h, got));
}
constexpr char kPodConnect[] = "PodConnect";
constexpr char kPodDisconnect[] = "PodDisconnect";

// Fills both tables once, from the constructor, so that they are complete before callLibrary()
// passes their addresses to createHandle.
void Replayer::BuildTables() {
  database.GetNullItemId = &GetNullItemId;
  database.GetSettingsItem = &GetSettingsItem;
  database.FindItemByName = &FindItemByName;
  database.FindProperty = &FindProperty;
  database.GetItemDataSlot = &GetItemDataSlot;
  database.ReadStringValue = &ReadStringValue;
  database.ReadFlagValue = &ReadValue<kReadFlagValue>;
  database.ReadNumberValue = &ReadNumberValue;
  database.ReadBoolValue = &ReadValue<kReadBoolValue>;
  database.FirstItemOfKind = &FirstItemOfKind;
  database.NextItemOfKind = &NextItemOfKind;
  database.FirstMemberItem = &FirstOfWalk<kFirstMemberItem, kSubpath>;
  database.NextMemberItem = &NextOfWalk<kNextMemberItem>;
  database.FirstChildItem = &FirstOfWalk<kFirstChildItem, kRouter>;
  database.NextChildItem = &NextOfWalk<kNextChildItem>;
  database.ItemOfDeviceNumber = &ItemOfDeviceNumber;
  database.GetDeviceSummary = &GetDeviceSummary;
  database.FetchDeviceRecord = &FetchDeviceRecord;
  scan.SelectPath = &SelectPath;
  scan.IdleDelay = &IdleDelay;
  scan.MoveState = &MoveState;
  scan.ScanFill = &ScanFill;
  scan.ScanOut = &ScanOut;
  scan.ScanInOut = &ScanInOut;
  scan.Control = &Control;
  scan.PodConnect = &Pod<kPodConnect>;
  scan.PodDisconnect = &Pod<kPodDisconnect>;
}

// --- the host's calls, made again ----------------------------------------------

ReplayHandle *Replayer::handleOf(std::uint32_t id) {
  // Id 0 finds nothing, even if a record with that id exists. If an id occurs twice, the earlier
  // record is returned.
  for (ReplayHandle &h : handles_)
    if (h.id == id && id != 0) return &h;
  return nullptr;
}

// Repeats one recorded host call with the recorded arguments and returns the library's status.
// Objects the library creates are kept, so that later calls can use them and CleanUp() can delete
// the rest.
std::int32_t Replayer::callLibrary(const LogEvent &call) {
  const json &f = call.fields;
  const std::string &op = call.op;
  if (op == "RCX_CreateProperty") {
    ComponentProperty *property = nullptr;
    std::int32_t status = library_.createProperty(&property);
    if (property) properties_.push_back(property);
    return status;
  }
  if (op == "RCX_DeleteProperty") {
    // Takes the oldest property still kept, or a null pointer if there is none. It leaves the list
    // only if the library set the pointer to null, so a refused deletion keeps it for clean-up.
    ComponentProperty *property = properties_.empty() ? nullptr : properties_.front();
    std::int32_t status = library_.deleteProperty(&property);
    if (!properties_.empty() && property == nullptr) properties_.erase(properties_.begin());
    return status;
  }
  if (op == "RCX_CreateInterface") {
    RouteControlInterface *table = nullptr;
    std::int32_t status = library_.createInterface(&table);
    if (table) tables_.push_back(table);
    return status;
  }
  if (op == "RCX_DeleteInterface") {
    // Works like the deletion of a property: the oldest table goes first and is dropped from the
    // list only once the library has cleared the pointer.
    RouteControlInterface *table = tables_.empty() ? nullptr : tables_.front();
    std::int32_t status = library_.deleteInterface(&table);
    if (!tables_.empty() && table == nullptr) tables_.erase(tables_.begin());
    return status;
  }
  if (op == "RCX_CreateHandle") {
    const json &params = f.at("params");
    // The record is entered and given its id before the library is called, because creation may
    // already call back with &h as context, and matches() compares the id.
    ReplayHandle &h = handles_.emplace_back();
    h.replay = this;
    h.id = call.handle;
    if (params.is_null()) return library_.createHandle(&h.handle, nullptr);
    CreateHandleParams p{};
    p.reserved = params.at("reserved").get<std::uint32_t>();
    p.instance = params.at("instance").get<std::uint32_t>();
    // The log holds only whether each pointer was given. A recorded false is replayed as null, so
    // calls with missing tables or contexts are repeated as such.
    p.scanTable = params.at("scan_table").get<bool>() ? &scan : nullptr;
    p.scanContext = params.at("scan_context").get<bool>() ? &h : nullptr;
    p.databaseTable = params.at("database_table").get<bool>() ? &database : nullptr;
    p.databaseContext =
        params.at("database_context").get<bool>() ? reinterpret_cast<std::uintptr_t>(&h) : 0;
    return library_.createHandle(&h.handle, &p);
  }
  ReplayHandle *h = handleOf(call.handle);
  if (op == "RCX_DeleteHandle") {
    RouteControlHandle *none = nullptr;
    // For a handle the replay does not know, the library gets the address of a null handle instead
    // of a null address.
    return library_.deleteHandle(h ? &h->handle : &none);
  }
  // A log may hold route calls without a recorded interface creation. A table is then created here
  // and kept for later calls and for clean-up.
  if (tables_.empty()) {
    RouteControlInterface *table = nullptr;
    if (library_.createInterface(&table) == RCX_OK && table) tables_.push_back(table);
  }
  // Route calls use the newest table, whereas deletion takes the oldest.
  RouteControlInterface *table = tables_.empty() ? nullptr : tables_.back();
  if (table == nullptr) return RCX_E_NOT_IMPLEMENTED;
  RouteControlHandle *handle = h ? h->handle : nullptr;
  const std::uint32_t mode = f.at("mode").get<std::uint32_t>();
  const std::uint32_t router = f.at("router").get<std::uint32_t>();
  if (op == "OpenRouter") return table->OpenRouter(handle, mode, router);
  if (op == "CloseRouter") return table->CloseRouter(handle, mode, router);
  const std::uint64_t pathValue = f.at("path_value").get<std::uint64_t>();
  std::vector<std::uint32_t> ids;
  if (f.at("subpath_ids").is_array()) ids = f.at("subpath_ids").get<std::vector<std::uint32_t>>();
  const std::uint32_t count = f.at("subpath_count").get<std::uint32_t>();
  // Pads the list with zeros up to the recorded count, so that a library reading `count` ids stays
  // inside the vector. With ids {5} and a count of 3 it becomes {5, 0, 0}.
  ids.resize(std::max<std::size_t>(ids.size(), count), 0);
  const std::uint32_t *idsPointer = f.at("subpath_ids").is_null() ? nullptr : ids.data();
  if (op == "ConnectSubpaths")
    return table->ConnectSubpaths(handle, mode, router, pathValue, idsPointer, count);
  return table->DisconnectSubpaths(handle, mode, router, pathValue, idsPointer, count);
}

// What the log leaves alive is released, so that the library frees what
// it holds: its records are walked again from the cells handed out.
void Replayer::CleanUp() {
  // Both flags must be set before the first deletion. cleaningUp_ has the walks by kind and the
  // cell lookups answered from the handle, and stopped_ has every other callback refused without
  // touching the log.
  stopped_ = true;
  cleaningUp_ = true;
  for (ReplayHandle &h : handles_) {
    // Skips handles that were not created or whose pointer the library has cleared. The handles go
    // before the tables and properties.
    if (h.handle == nullptr) continue;
    library_.deleteHandle(&h.handle);
  }
  // The library clears the loop's copy of the pointer, not the one in tables_. The lists keep
  // their old values, which is why this runs once, from the destructor.
  for (RouteControlInterface *table : tables_)
    library_.deleteInterface(&table);
  for (ComponentProperty *property : properties_)
    library_.deleteProperty(&property);
}

bool IsScanTransfer(const std::string &op) {
  return op == "ScanFill" || op == "ScanOut" || op == "ScanInOut";
}

// A field's value as the description shows it: texts quoted, or bare (a
// hex value) when `quoted` is off.
std::string FieldText(const json &value, bool quoted = true) {
  // Numbers, flags, lists and null are shown as JSON text.
  if (!value.is_string()) return value.dump();
  return quoted ? "\"" + value.get<std::string>() + "\"" : value.get<std::string>();
}

} // namespace

// The outcome is copied out before the replayer is destroyed, so nothing that happens in clean-up
// shows in it.
ReplayOutcome ReplayLog(const SessionLog &log, const ComponentLibrary &library) {
  Replayer replay(log, library);
  return replay.run();
}

// Describes an event in one of three forms: a scan with register kind, length, mode and end state;
// a state move with its end state; anything else as key=value pairs. A recorded status follows
// after "=>".
std::string DescribeCall(const json &fields) {
  const std::string op = fields.value("op", "");
  std::string text = op;
  // The request is used only as an array of exactly ten words, since words 0 to 3 are read by
  // position below. Any other shape falls through to the key=value form.
  const json *request = fields.contains("request") && fields.at("request").is_array() &&
                                fields.at("request").size() == kRequestWords
                            ? &fields.at("request")
                            : nullptr;
  if (IsScanTransfer(op) && request && fields.contains("bits")) {
    text += " " + RegisterKindName((*request)[1].get<std::uint32_t>()) + " " +
            fields.at("bits").dump() + " bits, mode " + (*request)[0].dump() + ", end " +
            EndStateName((*request)[3].get<std::uint32_t>());
    // A nonzero fill replaces the output bits in the text; a scan without "fill" counts as 0.
    if (fields.value("fill", 0) != 0)
      text += ", fill";
    else if (fields.contains("out"))
      text += ", out " + FieldText(fields.at("out"), false);
    if (fields.contains("capture")) text += ", capture " + FieldText(fields.at("capture"), false);
  } else if (op == "MoveState" && request) {
    text += " (" + (*request)[2].dump() + ", end " +
            EndStateName((*request)[3].get<std::uint32_t>()) + ")";
  } else {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      const std::string &key = it.key();
      // These keys are left out of the list: the operation opens the text already, and the status
      // is added at the end.
      if (key == "type" || key == "handle" || key == "op" || key == "status") continue;
      if (key == "entry" && it.value().is_object()) {
        // The bytes are recorded as hex, two digits each, so a text of 8 digits is shown as 4
        // bytes. The contents are not printed.
        text += " entry={family " + FieldText(it.value().value("family", json(""))) + ", bytes " +
                std::to_string(it.value().value("bytes", std::string()).size() / 2) + "}";
        continue;
      }
      text += " " + key + "=" + FieldText(it.value());
    }
  }
  for (const char *answer : kAnswerFields)
    if (fields.contains(answer)) text += " => " + fields.at(answer).dump();
  return text;
}

} // namespace tool
