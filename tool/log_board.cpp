/*
 * Rebuilds a board description from a recorded session and writes it out as a TOML board file.
 * Collector reads the events once, in log order, and files what it learns under the item ids of
 * the log. A call stays open in current_ from its Call event to its Return, so that a path
 * selected in between can be tied to its step. Sorting, naming and linking wait for arrange(),
 * which needs the complete lists. BoardFileText then only formats a LoggedBoard; the port and
 * power-up values it prints are not filled in by Collector.
 */
#include "tool/log_board.hpp"

#include <algorithm>
#include <set>
#include <sstream>

namespace tool {
namespace {

using json = nlohmann::ordered_json;

constexpr std::uint32_t kFamilyKind = 2;
constexpr std::uint32_t kDeviceKind = 4;
constexpr std::uint32_t kSubpathKind = 5;
// A pod event with this status leaves the recorded connect or disconnect result as it was.
constexpr std::int32_t kPodNotDone = -120;

// Takes only an unsigned integer of at most 32 bits. Null, text, a negative or a larger number
// gives nullopt, so callers can treat a missing id as nothing to record instead of catching an
// exception.
std::optional<std::uint32_t> Number(const json &value) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  return value.get<std::uint32_t>();
}

bool Succeeded(const LogEvent &event) { return event.fields.at("status").get<std::int32_t>() == 0; }

// A name the board file takes: what the database called the item when it
// is a valid name, else one made of its kind and place.
bool ValidName(const std::string &name) {
  if (name.empty()) return false;
  // Read as unsigned char so that UTF-8 bytes of 0x80 and above pass; with a signed char they
  // would fall below 0x21 and be refused.
  for (unsigned char c : name)
    if (c < 0x21 || c == 0x7F || c == '=' || c == ',' || c == '"' || c == '\'') return false;
  return true;
}

std::string TomlString(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Walks recorded as first and next calls: which walk a next belongs to.
struct WalkState {
  // Set whenever recording is true; nextWalk dereferences it on that ground.
  std::optional<std::uint32_t> owner;
  bool recording = false;
};

// Serves for one collect(), which moves the result out. It keeps a reference to the log and
// pointers to its events, so the log must outlive it and stay unchanged.
class Collector {
public:
  explicit Collector(const SessionLog &log) : log_(log) {}

  LoggedBoard collect() {
    for (const LogEvent &event : log_.events) {
      if (event.kind == EventKind::Database)
        database(event);
      else if (event.kind == EventKind::Scan)
        scan(event);
      else if (event.kind == EventKind::Call)
        call(event);
      else if (event.kind == EventKind::Return)
        finishCall(event);
    }
    // Only now, because names, order and routers depend on events that may come late in the log.
    arrange();
    return std::move(board_);
  }

private:
  // Finds the item whatever its kind. An id that is neither the settings, a family nor a known
  // subpath is taken for a device and added as one, so subpaths have to be registered by
  // itemWalk() before their keys are looked up.
  LoggedItem &item(std::uint32_t id) {
    if (board_.settings && id == board_.settings->id) return *board_.settings;
    for (LoggedItem &family : board_.families)
      if (family.id == id) return family;
    if (LoggedSubpath *s = findSubpath(id)) return *s;
    return deviceById(id);
  }

  // The reference points into a vector and holds only until the next device is added; use it at
  // once.
  LoggedDevice &deviceById(std::uint32_t id) {
    for (LoggedDevice &d : devices_)
      if (d.id == id) return d;
    LoggedDevice &d = devices_.emplace_back();
    d.id = id;
    return d;
  }

  LoggedSubpath *findSubpath(std::uint32_t id) {
    for (LoggedSubpath &s : subpaths_)
      if (s.id == id) return &s;
    return nullptr;
  }

  LoggedSubpath &subpathById(std::uint32_t id) {
    if (LoggedSubpath *s = findSubpath(id)) return *s;
    LoggedSubpath &s = subpaths_.emplace_back();
    s.id = id;
    return s;
  }

  void database(const LogEvent &e) {
    const json &f = e.fields;
    const std::string &op = e.op;
    // A failed call has no result worth keeping, and its other fields are not looked at.
    if (!Succeeded(e)) return;
    if (op == "GetSettingsItem") {
      // The first settings item stays; later answers do not replace it.
      if (f.at("present") == 1 && Number(f.at("id")) && !board_.settings) {
        board_.settings.emplace();
        board_.settings->id = *Number(f.at("id"));
      }
    } else if (op == "FirstItemOfKind" || op == "NextItemOfKind") {
      itemWalk(e);
    } else if (op == "ItemOfDeviceNumber") {
      auto id = Number(f.at("id"));
      // Device numbers start at 1 and indexes at 0: number 3 is stored as index 2. Number 0 is
      // skipped, as subtracting would wrap around.
      if (id && f.at("error") == 0 && f.at("device_number").get<std::uint64_t>() > 0)
        indexOfDevice_.emplace(*id, f.at("device_number").get<std::uint32_t>() - 1);
    } else if (op == "FetchDeviceRecord") {
      entry(e);
    } else if (op == "GetDeviceSummary") {
      const std::optional<std::string> *family = e.text("family");
      if (family && *family) deviceById(f.at("item").get<std::uint32_t>()).summaryFamily = **family;
    } else if (op == "FindItemByName") {
      const std::optional<std::string> *name = e.text("name");
      auto id = Number(f.at("id"));
      if (f.at("kind") == kFamilyKind && f.at("found") == 1 && id && name && *name &&
          !board_.familyNames.count(*id)) {
        // The name and the family entry are added together, since BoardFileText looks up a name
        // for each family and at() throws when there is none.
        board_.familyNames[*id] = **name;
        board_.families.emplace_back().id = *id;
      }
    } else if (op == "FindProperty") {
      property(e);
    } else if (op == "ReadStringValue" || op == "ReadNumberValue" || op == "ReadFlagValue" ||
               op == "ReadBoolValue") {
      value(e);
    } else if (op == "FirstMemberItem" || op == "FirstChildItem") {
      beginWalk(e, op == "FirstMemberItem" ? members_ : children_,
                f.at(op == "FirstMemberItem" ? "subpath" : "router").get<std::uint32_t>());
    } else if (op == "NextMemberItem" || op == "NextChildItem") {
      nextWalk(e, op == "NextMemberItem" ? members_ : children_);
    }
  }

  void itemWalk(const LogEvent &e) {
    const json &f = e.fields;
    // A call that reports done carries no further item.
    if (f.at("done") != 0) return;
    auto id = Number(f.at(e.op == "FirstItemOfKind" ? "first" : "next"));
    if (!id) return;
    if (f.at("kind") == kDeviceKind) deviceById(*id);
    if (f.at("kind") == kSubpathKind) subpathById(*id);
  }

  void entry(const LogEvent &e) {
    const json &entry = e.fields.at("entry");
    if (!entry.is_object()) return;
    const std::uint32_t index = e.fields.at("device_index").get<std::uint32_t>();
    // Stored under the device index, because the record does not come with an item id; arrange()
    // joins the two through indexOfDevice_. The first record for an index stays.
    entries_.emplace(index, &e);
  }

  void property(const LogEvent &e) {
    const json &f = e.fields;
    const std::optional<std::string> *key = e.text("key");
    if (!key || !*key) return;
    const std::uint32_t id = f.at("item").get<std::uint32_t>();
    if (id == 0xFFFFFFFFu) return; // no family matched: nothing to keep
    // The key is noted even when it was not found, so that WriteKeys can list it as read and not
    // set.
    LoggedKey &k = item(id).key(**key);
    if (f.at("found") == 1) {
      k.found = true;
      // Value reads name only this property handle, so its item and key are remembered here. If a
      // handle value turns up again, the latest lookup owns it.
      if (auto handle = f.at("property"); handle.is_number_unsigned())
        properties_[handle.get<std::uint64_t>()] = {id, **key};
    }
  }

  void value(const LogEvent &e) {
    auto found = properties_.find(e.fields.at("property").get<std::uint64_t>());
    // A read through a handle that no recorded lookup returned cannot be assigned to a key and is
    // dropped.
    if (found == properties_.end()) return;
    LoggedKey &k = item(found->second.first).key(found->second.second);
    if (e.op == "ReadStringValue") {
      const std::optional<std::string> *text = e.text("text");
      // The first value read stays, here and for numbers and flags below. Text, number and flag
      // are kept side by side, since one key may be read in several ways.
      if (text && *text && !k.text) k.text = **text;
    } else if (auto v = Number(e.fields.at("value"))) {
      if (e.op == "ReadNumberValue" && !k.number) k.number = *v;
      if (e.op != "ReadNumberValue" && !k.flag) k.flag = *v;
    }
  }

  void beginWalk(const LogEvent &e, std::map<std::uint32_t, std::vector<std::uint32_t>> &walks,
                 std::uint32_t owner) {
    // There is one walk at a time for members and children together: a new first call ends the
    // previous walk even when it is not recorded itself.
    walk_ = {};
    // Only an owner's first walk is recorded. For a repeated one walk_ stays empty, so its next
    // calls are ignored and no id is listed twice.
    if (e.fields.at("error") != 0 || walks.count(owner)) return;
    auto first = Number(e.fields.at("first"));
    // Creates the list even if the walk turns out empty: arrange() takes its presence as the sign
    // that the members were walked.
    walks[owner];
    walk_.owner = owner;
    walk_.recording = true;
    if (first && e.fields.at("count") != 0) walks[owner].push_back(*first);
  }

  void nextWalk(const LogEvent &e, std::map<std::uint32_t, std::vector<std::uint32_t>> &walks) {
    // An error or the end of the walk closes it, so later next calls add nothing until another
    // first call.
    if (!walk_.recording || e.fields.at("error") != 0 || e.fields.at("done") != 0) {
      walk_ = {};
      return;
    }
    if (auto next = Number(e.fields.at("next"))) walks[*walk_.owner].push_back(*next);
  }

  void scan(const LogEvent &e) {
    const std::int32_t status = e.fields.at("status").get<std::int32_t>();
    if (e.op == "PodConnect" && status != kPodNotDone) board_.podConnect = status;
    if (e.op == "PodDisconnect" && status != kPodNotDone) board_.podDisconnect = status;
    // The path is selected while the call is still running, but linked_ changes only when the call
    // returns. The set the path stands for is therefore worked out on a copy: with 1 linked,
    // connecting 2 and 3 records the path as {1, 2, 3}.
    if (e.op == "SelectPath" && current_ && !current_->subpaths.empty()) {
      std::set<std::uint32_t> linked = linked_;
      for (std::uint32_t id : current_->subpaths)
        if (current_->op == "connect")
          linked.insert(id);
        else
          linked.erase(id);
      addPath(e.fields.at("path_value").get<std::uint64_t>(), linked);
    } else if (e.op == "SelectPath") {
      addPath(e.fields.at("path_value").get<std::uint64_t>(), linked_);
    }
  }

  void addPath(std::uint64_t value, const std::set<std::uint32_t> &linked) {
    // The open step takes the value even when the path is known already; if a call selects
    // several, the last one stays.
    if (current_) current_->path = value;
    // Each value is listed once, with the links of its first use.
    for (const LoggedPath &path : board_.paths)
      if (path.value == value) return;
    board_.paths.push_back({value, {linked.begin(), linked.end()}});
  }

  void call(const LogEvent &e) {
    static const std::map<std::string, std::string> kStepOps{
        {"RCX_CreateHandle", "create"}, {"RCX_DeleteHandle", "delete"},
        {"OpenRouter", "open"},         {"CloseRouter", "close"},
        {"ConnectSubpaths", "connect"}, {"DisconnectSubpaths", "disconnect"}};
    // Calls outside the table above also close the open step, so their scans are not credited to
    // an earlier one.
    current_.reset();
    auto op = kStepOps.find(e.op);
    if (op == kStepOps.end()) return;
    LoggedStep step;
    step.op = op->second;
    step.handle = e.handle;
    step.line = e.line;
    const json &f = e.fields;
    if (step.op == "create") {
      const json &params = f.at("params");
      // Without a params object the instance keeps its default.
      if (params.is_object()) step.instance = params.at("instance").get<std::uint32_t>();
    } else if (step.op != "delete") {
      step.router = f.at("router").get<std::uint32_t>();
      step.mode = f.at("mode").get<std::uint32_t>();
      if (f.contains("subpath_ids") && f.at("subpath_ids").is_array())
        step.subpaths = f.at("subpath_ids").get<std::vector<std::uint32_t>>();
    }
    current_ = step;
  }

  void finishCall(const LogEvent &e) {
    if (!current_) return;
    // Success decides only what is linked from here on. A failed call is still kept as a step,
    // because the session made it.
    const bool ok = Succeeded(e);
    if (ok && current_->op == "connect")
      linked_.insert(current_->subpaths.begin(), current_->subpaths.end());
    if (ok && current_->op == "disconnect")
      for (std::uint32_t id : current_->subpaths)
        linked_.erase(id);
    // The tool deletes a handle whose creation failed at once: that
    // deletion is its own, not a step.
    const bool deletesFailedCreation =
        current_->op == "delete" && !board_.steps.empty() && board_.steps.back().op == "create" &&
        board_.steps.back().handle == current_->handle && failedCreation_;
    // Has to come after the test above, which asks about the step before this one.
    failedCreation_ = current_->op == "create" && !ok;
    // Handle 0 stands for no known handle. A delete is kept even so and written as "no-handle";
    // any other step is left out and leaves a note instead.
    if (!deletesFailedCreation && (current_->handle != 0 || current_->op == "delete"))
      board_.steps.push_back(*current_);
    if (current_->handle == 0 && current_->op != "delete")
      board_.notes.push_back("the " + current_->op + " at log line " +
                             std::to_string(current_->line) +
                             " named no handle the stand-in saw created: it is left out");
    current_.reset();
  }

  // Devices in device-index order, names for everything, subpaths their
  // members and routers.
  void arrange() {
    for (LoggedDevice &d : devices_) {
      // Two lookups lead from the item id to the device index and from there to the record. A
      // device that lacks either keeps its defaults.
      auto index = indexOfDevice_.find(d.id);
      if (index != indexOfDevice_.end()) {
        auto entry = entries_.find(index->second);
        if (entry != entries_.end()) {
          const json &e = entry->second->fields.at("entry");
          d.entryFamily = e.value("family", std::string());
          d.clockField = e.value("clock_field", 0u);
          d.entryWord = e.value("entry_word", 0u);
          d.defaultWord = e.value("default_word", 0u);
          d.customWord = e.value("custom_word", 0u);
        }
      }
    }
    // Must come before naming and linking: fallback names count positions in this order, and the
    // router number of a step is used as a position in it. Devices without a known index go last,
    // in the order they were first seen.
    std::stable_sort(
        devices_.begin(), devices_.end(),
        [&](const LoggedDevice &a, const LoggedDevice &b) { return indexOf(a) < indexOf(b); });
    // Shared by devices and subpaths, so no name occurs twice in the file. Devices choose first; a
    // subpath with the same name is the one that gets changed.
    std::set<std::string> names;
    for (std::size_t i = 0; i < devices_.size(); ++i)
      devices_[i].name =
          UniqueName(devices_[i], "DEVICE.NAME", "device" + std::to_string(i), names);
    for (std::size_t i = 0; i < subpaths_.size(); ++i) {
      LoggedSubpath &s = subpaths_[i];
      s.name = UniqueName(s, "SUBPATH.NAME", "subpath" + std::to_string(i), names);
      if (auto m = members_.find(s.id); m != members_.end()) {
        s.members = m->second;
        s.membersWalked = true;
      }
      // There is no early exit: if several routers list the subpath, the one with the highest id
      // stays, as the map runs in id order.
      for (const auto &[router, children] : children_)
        if (std::find(children.begin(), children.end(), s.id) != children.end()) s.router = router;
    }
    // A subpath no router walk named: the router of the steps that link it.
    for (const LoggedStep &step : board_.steps)
      for (std::uint32_t id : step.subpaths)
        if (LoggedSubpath *s = findSubpath(id); s && !s->router && step.router < devices_.size())
          s->router = devices_[step.router].id;
    // Moved last, because the loops above and findSubpath() still work on these lists.
    board_.devices = std::move(devices_);
    board_.subpaths = std::move(subpaths_);
  }

  std::uint32_t indexOf(const LoggedDevice &d) const {
    auto index = indexOfDevice_.find(d.id);
    // The largest value sorts a device without an index behind all others.
    return index == indexOfDevice_.end() ? UINT32_MAX : index->second;
  }

  static std::string UniqueName(const LoggedItem &item, const char *key, std::string fallback,
                                std::set<std::string> &taken) {
    const LoggedKey *k = item.find(key);
    std::string name = k && k->found && k->text && ValidName(*k->text) ? *k->text : fallback;
    // insert() fails for a name already taken, so underscores are added until it succeeds: three
    // items called A become A, A_ and A__.
    while (!taken.insert(name).second)
      name += "_";
    return name;
  }

  const SessionLog &log_;
  LoggedBoard board_;
  std::vector<LoggedDevice> devices_;
  std::vector<LoggedSubpath> subpaths_;
  // Item id to zero-based device index; the first number reported for an item stays.
  std::map<std::uint32_t, std::uint32_t> indexOfDevice_;
  std::map<std::uint32_t, const LogEvent *> entries_; // by device index
  // Property handle to the item id and key it was found for.
  std::map<std::uint64_t, std::pair<std::uint32_t, std::string>> properties_;
  // Owner id (a subpath for members_, a router for children_) to the ids its walk gave, in walk
  // order.
  std::map<std::uint32_t, std::vector<std::uint32_t>> members_, children_;
  WalkState walk_;
  std::optional<LoggedStep> current_;
  // Subpaths connected by the successful calls returned so far.
  std::set<std::uint32_t> linked_;
  bool failedCreation_ = false;
};

// --- the board file ------------------------------------------------------------

// A key's value as the board file writes it: a text (and, for a probe text
// the component also read as a number, that number), a number, or a flag.
std::optional<std::string> KeyValueText(const LoggedKey &key) {
  if (!key.found) return std::nullopt;
  if (key.text) {
    // The number goes unquoted only if it reproduces the text exactly: "100" read as 100 is
    // written as 100, while "0100" stays a quoted text.
    if (key.number && std::to_string(*key.number) == *key.text) return *key.text;
    return TomlString(*key.text);
  }
  if (key.number) return std::to_string(*key.number);
  // 0 and 1 become false and true; another value, such as 2, is written as a number so that it is
  // not lost.
  if (key.flag) return *key.flag <= 1 ? (*key.flag ? "true" : "false") : std::to_string(*key.flag);
  // The key was found but no value of it was read. WriteKeys then writes no value and does not
  // list it as unset either.
  return std::nullopt;
}

void WriteKeys(std::ostream &out, const LoggedItem &item, const std::set<std::string> &skip = {}) {
  std::vector<std::string> unset;
  for (const LoggedKey &key : item.keys) {
    if (skip.count(key.key)) continue;
    // Keys are quoted because they may hold dots, as DEVICE.NAME does, which TOML would read as
    // nested tables.
    if (auto value = KeyValueText(key))
      out << TomlString(key.key) << " = " << *value << "\n";
    else if (!key.found)
      unset.push_back(key.key);
  }
  if (!unset.empty()) {
    out << "# read and not set:";
    for (const std::string &key : unset)
      out << " " << key;
    out << "\n";
  }
}

// Register bits as board files write them: 0x and upper-case digits.
std::string HexText(std::uint32_t bits) {
  std::ostringstream text;
  // The prefix is written by hand, since showbase together with uppercase would give 0X. The value
  // 31 becomes 0x1F.
  text << "0x" << std::uppercase << std::hex << bits;
  return text.str();
}

// The port behind a subpath, as far as it is not the default port.
void WritePort(std::ostream &out, const LoggedSubpath &s) {
  // For an absent port the other settings are not written.
  if (!s.present) {
    out << "port = { present = false }\n";
    return;
  }
  std::vector<std::string> keys;
  // A port that is never ready has no first latency to state, so ready_latency is dropped in that
  // case.
  if (s.neverReady) keys.push_back("never_ready = true");
  if (!s.neverReady && s.readyLatency != 0)
    keys.push_back("ready_latency = " + std::to_string(s.readyLatency));
  if (s.secondReadyLatency)
    keys.push_back("ready2_latency = " + std::to_string(*s.secondReadyLatency));
  // 3 counts as the default here, as 0 does for the latency and the power-up bits; only departures
  // are written.
  if (s.statusBits != 3) keys.push_back("status = " + std::to_string(s.statusBits));
  if (s.powerUp != 0) keys.push_back("power_up = " + HexText(s.powerUp));
  if (keys.empty()) return;
  out << "port = { ";
  for (std::size_t i = 0; i < keys.size(); ++i)
    out << (i ? ", " : "") << keys[i];
  out << " }\n";
}

std::string NameList(const LoggedBoard &board, const std::vector<std::uint32_t> &ids) {
  std::string list = "[";
  for (std::uint32_t id : ids) {
    // A length of 1 means that only the bracket is there, so the first name takes no comma.
    if (list.size() > 1) list += ", ";
    const LoggedSubpath *s = board.subpath(id);
    // An id without a subpath still gets an entry, so the list keeps its length and shows which id
    // was meant.
    list += TomlString(s ? s->name : "subpath-id-" + std::to_string(id));
  }
  return list + "]";
}

// Used for the path tables and for the steps that refer to them; both must go on sharing it or the
// references break.
std::string PathName(std::uint64_t value) { return "value-" + std::to_string(value); }

std::string HandleName(std::uint32_t handle) {
  return handle == 0 ? "no-handle" : "h" + std::to_string(handle);
}

void WriteStep(std::ostream &out, const LoggedBoard &board, const LoggedStep &step) {
  out << "\n[[step]]\nop = " << TomlString(step.op)
      << "\nhandle = " << TomlString(HandleName(step.handle)) << "\n";
  if (step.op == "create") out << "instance = " << step.instance << "\n";
  if (step.op == "create" || step.op == "delete") return;
  // The number is a position in the sorted device list. Beyond its end a name is made up in the
  // form arrange() uses for unnamed devices.
  const std::string router = step.router < board.devices.size()
                                 ? board.devices[step.router].name
                                 : "device" + std::to_string(step.router);
  out << "router = " << TomlString(router) << "\n";
  if (step.mode != 0) out << "mode = " << step.mode << "\n";
  if (step.op == "connect" || step.op == "disconnect") {
    out << "subpaths = " << NameList(board, step.subpaths) << "\n";
    if (step.path) out << "path = " << TomlString(PathName(*step.path)) << "\n";
  }
}

} // namespace

// Adds the key when it is new, so the list keeps the order in which keys were first asked for,
// which is also the order they are written in. The reference holds only until another key is
// added.
LoggedKey &LoggedItem::key(const std::string &name) {
  for (LoggedKey &k : keys)
    if (k.key == name) return k;
  LoggedKey &added = keys.emplace_back();
  added.key = name;
  return added;
}

// Unlike key(), this adds nothing and returns null for a name that was not read; callers have to
// check.
const LoggedKey *LoggedItem::find(const std::string &name) const {
  for (const LoggedKey &k : keys)
    if (k.key == name) return &k;
  return nullptr;
}

const LoggedDevice *LoggedBoard::device(std::uint32_t id) const {
  for (const LoggedDevice &d : devices)
    if (d.id == id) return &d;
  return nullptr;
}

const LoggedSubpath *LoggedBoard::subpath(std::uint32_t id) const {
  for (const LoggedSubpath &s : subpaths)
    if (s.id == id) return &s;
  return nullptr;
}

LoggedBoard CollectBoard(const SessionLog &log) { return Collector(log).collect(); }

std::string BoardFileText(const LoggedBoard &board, const std::string &source) {
  std::ostringstream out;
  out << "# Rebuilt by pyrtessel-host board-from-log from " << source << ".\n"
      << "# The configuration is what the component read from the host's database; keys it\n"
      << "# never read are not in this file (the log cannot tell them), keys it read and\n"
      << "# found unset are listed as such. The ports are fitted to the captures; instruction\n"
      << "# lengths of plain devices and IDCODEs are not in the log and stay at their defaults.\n";
  for (const std::string &note : board.notes)
    out << "# Note: " << note << ".\n";
  out << "\n[board]\nname = \"from-log\"\ndescription = " << TomlString("Rebuilt from " + source)
      << "\n";
  if (board.settings) {
    out << "\n[settings]\n";
    WriteKeys(out, *board.settings);
  }
  for (const LoggedItem &family : board.families) {
    out << "\n[[family]]\nname = " << TomlString(board.familyNames.at(family.id)) << "\n";
    WriteKeys(out, family);
  }
  for (const LoggedDevice &d : board.devices) {
    out << "\n[[device]]\nname = " << TomlString(d.name) << "\n";
    const LoggedKey *familyText = d.find("DEVICE.FAMILY");
    // The family comes from the database record if there is one, then from the DEVICE.FAMILY key,
    // then from the device summary, and is empty if none of them gave it.
    const std::string family = d.entryFamily ? *d.entryFamily
                               : familyText && familyText->found && familyText->text
                                   ? *familyText->text
                                   : d.summaryFamily.value_or("");
    out << "family = " << TomlString(family) << "\n";
    std::set<std::string> skip;
    const LoggedKey *name = d.find("DEVICE.NAME");
    // The key is skipped only when it would repeat the name above. A second device called U1 is
    // named U1_, so its DEVICE.NAME = "U1" is still written and the component reads what it read
    // before.
    if (name && name->text && *name->text == d.name) skip.insert("DEVICE.NAME");
    const LoggedKey *familyKey = d.find("DEVICE.FAMILY");
    if (familyKey && familyKey->text && *familyKey->text == family) skip.insert("DEVICE.FAMILY");
    WriteKeys(out, d, skip);
    // The entry is written whole once one of its words is not zero, and not at all if every word
    // is.
    if (d.clockField || d.entryWord || d.defaultWord || d.customWord)
      out << "entry = { clock_field = " << d.clockField << ", entry_word = " << d.entryWord
          << ", default_word = " << d.defaultWord << ", custom_word = " << d.customWord << " }\n";
    if (d.controlPowerUp != 0) out << "control_power_up = " << HexText(d.controlPowerUp) << "\n";
  }
  for (const LoggedSubpath &s : board.subpaths) {
    out << "\n[[subpath]]\nname = " << TomlString(s.name) << "\n";
    // Tells a subpath whose members were never asked for from one whose walk was empty; both show
    // an empty device list below.
    if (!s.membersWalked)
      out << "# The component walked no devices of this subpath: its members are unknown.\n";
    // An unknown router is written as an empty name rather than left out.
    const LoggedDevice *router = s.router ? board.device(*s.router) : nullptr;
    out << "router = " << TomlString(router ? router->name : "") << "\n";
    std::vector<std::string> members;
    out << "devices = [";
    for (std::size_t i = 0; i < s.members.size(); ++i) {
      const LoggedDevice *d = board.device(s.members[i]);
      // A member id without a device gets a made-up name that shows the id, so the gap stays
      // visible in the file.
      out << (i ? ", " : "")
          << TomlString(d ? d->name : "device-id-" + std::to_string(s.members[i]));
    }
    out << "]\n";
    std::set<std::string> skip;
    const LoggedKey *name = s.find("SUBPATH.NAME");
    if (name && name->text && *name->text == s.name) skip.insert("SUBPATH.NAME");
    WriteKeys(out, s, skip);
    WritePort(out, s);
  }
  // The section appears only if the log held a pod result, and each line only for the result that
  // is known.
  if (board.podConnect || board.podDisconnect) {
    out << "\n[simulator]\n";
    if (board.podConnect) out << "pod_connect = " << *board.podConnect << "\n";
    if (board.podDisconnect) out << "pod_disconnect = " << *board.podDisconnect << "\n";
  }
  for (const LoggedPath &path : board.paths)
    out << "\n[[path]]\nname = " << TomlString(PathName(path.value)) << "\nvalue = " << path.value
        << "\nsubpaths = " << NameList(board, path.subpaths) << "\n";
  for (const LoggedStep &step : board.steps)
    WriteStep(out, board, step);
  return out.str();
}

} // namespace tool
