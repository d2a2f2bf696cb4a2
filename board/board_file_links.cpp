// The board-file loader's readers of what links the board together: the
// subpaths with their members and routers (no device a member twice, no
// router behind itself), the paths, the simulator's pod answers and the
// script's steps.
#include "board/board_file_loader.hpp"

#include <algorithm>
#include <numeric>

namespace board::detail {

// A device is a member of one subpath at most, and no router sits behind
// itself: walking up from the subpath's router must not reach the member.
std::size_t Loader::nestingSet(std::size_t tap) {
  // The device that is its own parent stands for the whole set. It can be any device of the tree,
  // since joinNesting hangs the smaller set under the larger; the device at the top of the tree is
  // found in nestingRoot_ at this index.
  while (nestingParent_[tap] != tap) {
    nestingParent_[tap] = nestingParent_[nestingParent_[tap]]; // halve the way up
    tap = nestingParent_[tap];
  }
  return tap;
}

// `member` has just become a member of a subpath of `router`: its tree
// hangs below the router's, whose root is the root of both.
void Loader::joinNesting(std::size_t member, std::size_t router) {
  std::size_t below = nestingSet(member);
  std::size_t above = nestingSet(router);
  // Joining a set to itself would count its size twice.
  if (below == above) return;
  // Read before the swap below, which may make the member's side the one that stands for both. If
  // a lone router R takes a member M with three devices below it, the sizes are 1 and 4, so R's
  // set is hung under M's, yet R is still the top of the tree.
  const std::size_t root = nestingRoot_[above];
  // Hanging the smaller set under the larger keeps the way up short, whatever the order in which
  // the subpaths are written.
  if (nestingSize_[below] > nestingSize_[above]) std::swap(below, above);
  nestingParent_[below] = above;
  nestingSize_[above] += nestingSize_[below];
  nestingRoot_[above] = root;
}

void Loader::checkMember(std::size_t member, Place place, const Where &where,
                         std::size_t subpathIndex, const std::string &subpathName,
                         std::size_t routerIndex, const sim::BoardSpec &hardware) {
  const std::string &memberName = hardware.taps[member].name;
  if (memberOf_[member]) {
    const std::size_t other = *memberOf_[member];
    // The subpath being read is added to hardware.subpaths only after its last member, so its own
    // name has to come from the argument: indexing with it would run past the end. This is the
    // case of a device listed twice in one devices array.
    const std::string &otherName =
        other == subpathIndex ? subpathName : hardware.subpaths[other].name;
    fail(place, where,
         "device " + Quoted(memberName) + " is already a member of subpath " + Quoted(otherName) +
             " (line " + std::to_string(memberLine_[member]) + ")");
  }
  // The member has no parent yet, so it is the root of its tree: it sits
  // below itself only if it is the root of the router's tree too.
  if (nestingRoot_[nestingSet(routerIndex)] != member) return;
  // routers[k] holds subpaths[k], which holds routers[k - 1] (the member for k = 0).
  std::vector<std::string> routers{hardware.taps[routerIndex].name};
  std::vector<std::string> subpaths{subpathName};
  std::size_t above = routerIndex;
  // Climbs from the router through the subpath that holds it to that subpath's router, and so on.
  // Example: s0 of router A holds B, and s1 of router B is now to hold A. The climb starts at B,
  // finds s0 and arrives at A, the member. When the member is the router itself, the loop does not
  // run at all.
  while (above != member && memberOf_[above]) {
    const sim::SubpathSpec &parent = hardware.subpaths[*memberOf_[above]];
    subpaths.push_back(parent.name);
    above = parent.router;
    routers.push_back(hardware.taps[above].name);
  }
  if (above != member) return;
  // A long loop is shown by its ends: the first and last hops, and how
  // many lie between.
  constexpr std::size_t kHopsShownAtEachEnd = 8;
  std::string ancestry = memberName;
  // The lists were filled from the bottom up, so they are read backwards to print from the top
  // down. The example above gives "A -> s0 -> B -> s1 -> A".
  for (std::size_t k = subpaths.size(); k-- > 0;) {
    const std::size_t hop = subpaths.size() - 1 - k; // from 0, in the order printed
    // With 20 subpaths, the first 8 hops print k = 19 to 12. At hop 8, k is 11, so the text says
    // 11 - 8 + 1 = 4 more, and setting k to 8 makes the loop go on with 7, which leaves the last
    // 8. With 16 or fewer nothing is cut.
    if (hop == kHopsShownAtEachEnd && k >= kHopsShownAtEachEnd) {
      ancestry += " -> ... (" + std::to_string(k - kHopsShownAtEachEnd + 1) + " more subpaths)";
      k = kHopsShownAtEachEnd;
      continue;
    }
    ancestry += " -> " + subpaths[k] + " -> " + (k == 0 ? memberName : routers[k - 1]);
  }
  fail(place, where, "router " + Quoted(memberName) + " is its own ancestor (" + ancestry + ")");
}

// Needs the devices already read, since routers and members are looked up by name among them. It
// must also run for a board without subpaths, because the last loop here is what fills the primary
// chain.
void Loader::readSubpaths(const toml::array &subpaths, BoardFile &file) {
  static const TableKeys keys{kSubpathPlainKeys, kSubpathKeys};
  const std::size_t deviceCount = file.hardware.taps.size();
  // These tables are indexed by a device's position in hardware.taps. Each device starts in no
  // subpath and as a set of one, with itself as parent and root.
  memberOf_.assign(deviceCount, std::nullopt);
  memberLine_.assign(deviceCount, 0);
  nestingParent_.resize(deviceCount);
  std::iota(nestingParent_.begin(), nestingParent_.end(), std::size_t{0});
  nestingRoot_ = nestingParent_;
  nestingSize_.assign(deviceCount, 1);
  file.hardware.subpaths.reserve(subpaths.size());
  subpaths_.lines.reserve(subpaths.size());
  file.board->reserveItems(RCX_ITEM_SUBPATH, subpaths.size());
  for (std::size_t i = 0; i < subpaths.size(); ++i) {
    // The ordinal serves until the table is known to be one, and again for a repeated name: there
    // both subpaths carry the same name, and only the number tells which one is meant.
    const Where ordinal = Where::Numbered("subpath", i);
    const toml::table &t = table(*subpaths.get(i), ordinal);
    const Where where = Where::Labelled("subpath", i, t);
    // Equality is enough because i grows by one and the first subpath over the limit ends the
    // load.
    if (file.hardware.pathValues == sim::PathValues::OneBitPerSubpath &&
        i == sim::kMostOneBitSubpaths)
      fail(PlaceOf(t), where,
           "with " + std::string(kOneBitPathsText) + " a board has at most " +
               std::to_string(sim::kMostOneBitSubpaths) +
               " subpaths, one bit each of the 64-bit path value; this is subpath " +
               std::to_string(i + 1));
    std::optional<std::string> subpathName;
    Place namePlace;
    std::optional<std::pair<std::string, Place>> router;
    std::vector<std::pair<std::string, Place>> members;
    sim::SubpathSpec segment;
    ConfigRead config;
    // Keys come in the order written, so router and devices are only collected here and looked up
    // after the loop, when the subpath's name is known for the messages.
    for (const Entry &e : entriesOf(t, keys, where)) {
      const Where keyWhere = where.key(e.key);
      if (e.key == "name") {
        subpathName = itemName(*e.value, keyWhere);
        namePlace = e.place;
      } else if (e.key == "router") {
        router.emplace(name(*e.value, keyWhere), PlaceOf(*e.value));
      } else if (e.key == "devices") {
        members = names(*e.value, keyWhere);
      } else if (e.key == "port") {
        readPort(table(*e.value, keyWhere), keyWhere, segment);
      } else if (const ConfigKey *key = keys.configKey(e.key)) {
        addConfig(config, e, *key, where);
      } else {
        failUnknown(e, where, keys);
      }
    }
    if (!subpathName) fail(PlaceOf(t), where, "missing required key 'name'");
    if (!router) fail(PlaceOf(t), where, "missing required key 'router'");
    // Has to come before the subpath is added to the board: the check looks the name up there and
    // would otherwise find the subpath itself.
    checkNewItemName(*file.board, subpaths_, "subpath", *subpathName, namePlace, ordinal);

    const std::optional<std::size_t> routerPlace = placeOf(*file.board, devices_, router->first);
    if (!routerPlace)
      fail(router->second, where.key("router"), "no device named " + Quoted(router->first));
    const std::size_t routerIndex = *routerPlace;

    std::vector<std::uint32_t> memberIds;
    memberIds.reserve(members.size());
    segment.members.reserve(members.size());
    const Where membersWhere = where.key("devices");
    for (std::size_t m = 0; m < members.size(); ++m) {
      const auto &[memberName, memberPlace] = members[m];
      const Where memberWhere = membersWhere.index(m);
      const std::optional<std::size_t> memberIndex = placeOf(*file.board, devices_, memberName);
      if (!memberIndex) fail(memberPlace, memberWhere, "no device named " + Quoted(memberName));
      const std::size_t member = *memberIndex;
      // The order matters: the check relies on the member not yet being joined to anything above
      // it, and marking each member before the next is checked is what catches a device listed
      // twice.
      checkMember(member, memberPlace, memberWhere, i, *subpathName, routerIndex, file.hardware);
      memberOf_[member] = i;
      memberLine_[member] = memberPlace.line;
      joinNesting(member, routerIndex);
      // The board refers to devices by item id, the simulated hardware by position, so both lists
      // are filled side by side.
      memberIds.push_back(file.board->devices()[member]);
      segment.members.push_back(member);
    }

    const std::uint32_t routerId = file.board->devices()[routerIndex];
    const std::uint32_t id =
        file.board->subpath(*subpathName, routerId, std::move(memberIds), std::move(config.props));
    segment.name = *subpathName;
    segment.itemId = id;
    segment.router = routerIndex;
    // Type and address are read back from the board because config.props was moved into the call
    // above. When a key was not given, the field keeps the value it has in a new SubpathSpec.
    if (const Property *type = FindProp(*file.board, id, kSubpathTypeKey))
      segment.type = type->value.text;
    if (const Property *address = FindProp(*file.board, id, kSubpathAddressKey))
      segment.address = address->value.number;
    // Added last and once per turn, so a subpath's position here equals its index i, on which
    // memberOf_ and the lookups by position depend.
    file.hardware.subpaths.push_back(std::move(segment));
  }
  // Devices that no subpath holds form the primary chain, in the order of the file. This can be
  // told only after the last subpath has been read.
  for (std::size_t d = 0; d < deviceCount; ++d)
    if (!memberOf_[d]) file.hardware.primaryChain.push_back(d);
}

// Subpaths must have been read first, as paths name them. A path without the subpaths key is
// accepted and selects none.
void Loader::readPaths(const toml::array &paths, BoardFile &file) {
  static const TableKeys keys{kPathKeys, {}};
  file.hardware.paths.reserve(paths.size());
  paths_.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Where ordinal = Where::Numbered("path", i);
    const toml::table &t = table(*paths.get(i), ordinal);
    const Where where = Where::Labelled("path", i, t);
    // Tested inside the loop so that the message can point at the first [[path]]. An empty array
    // of paths passes.
    if (file.hardware.pathValues == sim::PathValues::OneBitPerSubpath)
      fail(PlaceOf(t), where,
           "a board with " + std::string(kOneBitPathsText) +
               " declares no [[path]]: each path value is the subpaths' bits");
    std::optional<std::string> pathName;
    Place namePlace;
    std::optional<std::uint64_t> value;
    Place valuePlace;
    std::vector<std::pair<std::string, Place>> linked;
    for (const Entry &e : entriesOf(t, keys, where)) {
      const Where keyWhere = where.key(e.key);
      if (e.key == "name") {
        pathName = itemName(*e.value, keyWhere);
        namePlace = e.place;
      } else if (e.key == "value") {
        value = static_cast<std::uint64_t>(integer(*e.value, keyWhere, 0, kMaxPathValue));
        valuePlace = PlaceOf(*e.value);
      } else if (e.key == "subpaths") {
        linked = names(*e.value, keyWhere);
      } else {
        failUnknown(e, where, keys);
      }
    }
    if (!pathName) fail(PlaceOf(t), where, "missing required key 'name'");
    if (!value) fail(PlaceOf(t), where, "missing required key 'value'");
    checkNewName(paths_, "path", *pathName, namePlace, ordinal, i);
    // The index stored with a value is good for hardware.paths when a repeat is found: the earlier
    // path was completed and added in a former turn. On a repeat, emplace leaves the first entry
    // as it was, so the message gives the first line.
    auto [used, added] = pathValues_.emplace(*value, Declared{i, valuePlace.line});
    if (!added)
      fail(valuePlace, where.key("value"),
           "path value " + std::to_string(*value) + " is already used by path " +
               Quoted(file.hardware.paths[used->second.index].name) + " at line " +
               std::to_string(used->second.line));

    sim::PathSpec selection;
    selection.name = *pathName;
    selection.value = *value;
    const Where subpathsWhere = where.key("subpaths");
    for (std::size_t s = 0; s < linked.size(); ++s) {
      const auto &[subpathName, place] = linked[s];
      const Where itemWhere = subpathsWhere.index(s);
      const std::optional<std::size_t> index = placeOf(*file.board, subpaths_, subpathName);
      if (!index) fail(place, itemWhere, "no subpath named " + Quoted(subpathName));
      // The subpaths keep the order in which the path lists them, and a repeat is refused rather
      // than dropped.
      if (std::find(selection.subpaths.begin(), selection.subpaths.end(), *index) !=
          selection.subpaths.end())
        fail(place, itemWhere, "subpath " + Quoted(subpathName) + " is listed twice");
      selection.subpaths.push_back(*index);
    }
    file.hardware.paths.push_back(std::move(selection));
  }
}

// A key that is left out leaves the answer as it already stands in hardware. Negative answers are
// accepted, down to the lowest 32-bit value.
void Loader::readSimulator(const toml::table &t, sim::BoardSpec &hardware) const {
  static const TableKeys keys{kSimulatorKeys, {}};
  const Where where("simulator");
  for (const Entry &e : entriesOf(t, keys, where)) {
    const Where keyWhere = where.key(e.key);
    if (e.key == "pod_connect")
      hardware.podConnectAnswer =
          static_cast<std::int32_t>(integer(*e.value, keyWhere, kMinPodAnswer, kMaxPodAnswer));
    else if (e.key == "pod_disconnect")
      hardware.podDisconnectAnswer =
          static_cast<std::int32_t>(integer(*e.value, keyWhere, kMinPodAnswer, kMaxPodAnswer));
    else
      failUnknown(e, where, keys);
  }
}

ScriptStep Loader::readStep(const toml::table &t, const Where &where, const BoardFile &file) const {
  static const TableKeys keys{kStepKeys, {}};
  ScriptStep step;
  step.line = PlaceOf(t).line;
  // The op is fetched ahead of the other keys because it decides which of them apply, and it may
  // be written last in the table.
  const toml::node *opNode = t.get("op");
  if (opNode == nullptr) fail(PlaceOf(t), where, "missing required key 'op'");
  const Where opWhere = where.key("op");
  const std::string opWord = text(*opNode, opWhere);
  const std::optional<StepOp> op = OpNamed(opWord);
  if (!op) fail(PlaceOf(*opNode), opWhere, UnknownOpText(opWord));
  step.op = *op;
  const OpInfo &info = InfoOf(*op);

  bool routerGiven = false;
  // "op" passes through this loop as well: OpTakes accepts it and no branch below reads it a
  // second time.
  for (const Entry &e : entriesOf(t, keys, where)) {
    const Where keyWhere = where.key(e.key);
    // A key that no step has is reported before one that only this op lacks. "subpaths" in an open
    // step thus gets "does not apply to an open step (it takes op, handle, router, mode)" and not
    // the message for an unknown key.
    if (!keys.isPlain(e.key)) failUnknown(e, where, keys);
    if (!OpTakes(info, e.key))
      fail(e.place, where,
           "key " + Quoted(e.key) + " does not apply to " + StepPhrase(info) + " (it takes " +
               OpKeysText(info) + ")");
    if (e.key == "handle") {
      step.handle = itemName(*e.value, keyWhere);
    } else if (e.key == "instance") {
      step.instance = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
    } else if (e.key == "mode") {
      step.mode = static_cast<std::uint32_t>(integer(*e.value, keyWhere, 0, kMaxNumber));
    } else if (e.key == "router") {
      step.router = name(*e.value, keyWhere);
      // Names are resolved to ids while the file is read, so a step with an unknown device or
      // subpath fails the load, not the run of the script.
      const std::optional<std::uint32_t> id = file.deviceId(step.router);
      if (!id) fail(PlaceOf(*e.value), keyWhere, "no device named " + Quoted(step.router));
      step.routerIndex = file.board->deviceIndex(*id);
      routerGiven = true;
    } else if (e.key == "subpaths") {
      const auto listed = names(*e.value, keyWhere);
      for (std::size_t s = 0; s < listed.size(); ++s) {
        const auto &[subpathName, place] = listed[s];
        const std::optional<std::uint32_t> id = file.subpathId(subpathName);
        if (!id) fail(place, keyWhere.index(s), "no subpath named " + Quoted(subpathName));
        step.subpaths.push_back(subpathName);
        step.subpathIds.push_back(*id);
      }
    } else if (e.key == "path") {
      // A path name must be declared, and both the name and its value are kept. An integer is
      // taken as the value itself without asking whether a path declares it, and pathName is then
      // not set.
      if (const auto *pathName = e.value->as_string()) {
        const std::optional<std::size_t> index = file.pathIndex(pathName->get());
        if (!index) fail(PlaceOf(*e.value), keyWhere, "no path named " + Quoted(pathName->get()));
        step.pathName = pathName->get();
        step.pathValue = file.hardware.paths[*index].value;
      } else if (e.value->is_integer()) {
        step.pathValue = static_cast<std::uint64_t>(integer(*e.value, keyWhere, 0, kMaxPathValue));
      } else {
        failType(*e.value, keyWhere, "a path name or an integer");
      }
    }
  }
  // Apart from op, router is the only key a step can be required to have. Subpaths and path may
  // both be left out, or both given.
  if (info.takesRouter && !routerGiven) fail(PlaceOf(t), where, "missing required key 'router'");
  return step;
}

void Loader::readSteps(const toml::array &steps, BoardFile &file) const {
  file.script.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Steps have no name key, so messages tell them apart by number, counted from 1.
    const Where where = Where::Numbered("step", i);
    file.script.push_back(readStep(table(*steps.get(i), where), where, file));
  }
}

} // namespace board::detail
