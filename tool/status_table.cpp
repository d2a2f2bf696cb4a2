/*
 * Keeps one table that maps each listed status code to a name, a meaning and a usual cause, and
 * answers the tool's questions about codes from it. The table is built on first use. Two of its
 * causes are assembled at that moment from the simulator's own keyword lists and port rule, so
 * they follow the simulator when it changes. FindStatus searches the table, StatusMeaning goes
 * through FindStatus and falls back to the component's text, and StatusName works on an entry
 * already found. ParseStatusCode stands apart: it turns a user's text into a code and does not
 * look it up.
 */
#include "tool/status_table.hpp"
#include "tool/describe.hpp"
#include "tool/openocd_service.hpp"

#include "board/database.hpp"
#include "sim/families.hpp"
#include "sim/scan_service.hpp"

#include <pyrtessel/pyrtessel.h>

#include <map>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

namespace tool {
namespace {

// The separator goes in front of a word once there is text before it, so {"a", "b"} gives "a, b",
// one word stands alone and an empty list gives an empty string.
std::string Joined(const std::vector<std::string_view> &words) {
  std::string out;
  for (std::string_view word : words)
    out += (out.empty() ? "" : ", ") + std::string(word);
  return out;
}

// The families as the simulator models them: the driven ones in
// alphabetical order, the passed-through ones in the component's.
const std::string &UnknownFamilyCause() {
  // Static because Statuses() stores this string's c_str() in its table: the characters must stay
  // in place for as long as the table is used. The lambda runs once, on the first call.
  static const std::string cause = [] {
    std::vector<std::string_view> driven = sim::RouterFamilyKeywords();
    // Sorts this function's own vector; the simulator's list keeps its order.
    std::sort(driven.begin(), driven.end());
    const std::span<const std::string_view> passed = sim::PassedThroughFamilyKeywords();
    return "The step's router is a device whose family keyword is neither driven (" +
           Joined(driven) + ") nor passed through (" + Joined({passed.begin(), passed.end()}) +
           "): a plain device named as a router, or a misspelt family.";
  }();
  return cause;
}

// What a driven family links, from the simulator's port rule under the
// flag of the family's own open: "linkmux_t links both, legacy, debug and
// test subpaths at 0 to 31 and no dr_only, ir_only or virtual subpath".
std::string FamilyLinks(std::string_view family) {
  // Past the last address any port rule places.
  constexpr std::uint32_t kAnyAddress = 64;
  // Types that stop at the same address share one entry and so one phrase. For the linkmux_t
  // example above, key 32 holds both, legacy, debug and test, and key 0 holds dr_only, ir_only and
  // virtual.
  std::map<std::uint32_t, std::vector<std::string>> typesByEnd; // first refused address
  for (std::string_view type : sim::SubpathTypeKeywords()) {
    // Tries the addresses upwards from 0 and stops at the first one refused, so a type's range is
    // taken to start at 0 and have no gaps; addresses allowed again after a refusal would not be
    // mentioned. An end of 0 means the type is refused at once, and an end of 64 means that no
    // tried address was refused.
    std::uint32_t end = 0;
    while (end < kAnyAddress && !sim::PortRuleRefusal(family, type, end))
      ++end;
    typesByEnd[end].emplace_back(type);
  }
  // One group means that the types all share one range, so they need not be listed: a common end
  // of 16 reads "every type at 0 to 15". The two special ends are left to the general path below.
  // An end of 0 has no last address, and 0 - 1 would wrap round in the unsigned type; an end of 64
  // is worded "at any address".
  if (typesByEnd.size() == 1 && typesByEnd.begin()->first > 0 &&
      typesByEnd.begin()->first < kAnyAddress)
    return std::string(family) + " links subpaths of every type at 0 to " +
           std::to_string(typesByEnd.begin()->first - 1);
  std::vector<std::string> parts;
  // Walks the map backwards so that the types with the widest range come first. The group under
  // key 0 gets no part here, since it is added after the loop as the "and no ..." ending.
  for (auto it = typesByEnd.rbegin(); it != typesByEnd.rend(); ++it) {
    const std::string types =
        ListedText(it->second) + " subpath" + (it->second.size() > 1 ? "s" : "");
    if (it->first == kAnyAddress)
      parts.push_back(types + " at any address");
    else if (it->first > 0)
      parts.push_back(types + " at 0 to " + std::to_string(it->first - 1));
  }
  std::string text = std::string(family) + " links " + ListedText(parts);
  // The refused types are joined with " or ", which the negative sentence needs, and "subpath"
  // stays singular however many types there are.
  if (auto none = typesByEnd.find(0); none != typesByEnd.end()) {
    text += " and no " + ListedText(none->second, " or ") + " subpath";
  }
  return text;
}

// Puts together three pieces: the accepted type names, one clause for each driven family from
// FamilyLinks, and a fixed note on the R-variant flag. The text is kept in a static for the same
// reason as UnknownFamilyCause(), and because building it asks the port rule up to 64 times for
// each pair of family and type.
const std::string &SubpathTypeCause() {
  static const std::string cause = [] {
    std::string text = "At handle creation: a SUBPATH.TYPE that is not " + SubpathTypeList() +
                       " (or a leading part of one). At connect or disconnect: the router cannot "
                       "link the subpath's type at its SUBPATH.ADDRESS. ";
    std::vector<std::string> families;
    for (std::string_view family : sim::RouterFamilyKeywords())
      if (sim::IsDrivenFamily(family)) families.push_back(FamilyLinks(family));
    // Clauses are parted by "; " and the last one ends with a full stop, so the note that follows
    // starts a new sentence.
    for (std::size_t i = 0; i < families.size(); ++i)
      text += families[i] + (i + 1 == families.size() ? "." : "; ");
    // FamilyLinks describes each family under the flag its own open sets, so it cannot show what
    // happens when another family's open came last. This note says so in fixed words: its family
    // names and its range 0 to 15 are not derived from the port rule and have to be changed by
    // hand along with it.
    text += " The four linkmux_r and linkmux_s families follow the handle's R-variant flag "
            "rather than their own family: the last open on the handle wrote it, 1 for "
            "linkmux_r and linkmux_r_lite, 0 for any other driven family. So a linkmux_s router "
            "connected or disconnected after an open of a linkmux_r router links debug subpaths "
            "at 0 to 15 only; opening it again first sets the flag back.";
    return text;
  }();
  return cause;
}

// The component's codes take their meaning from the header (RCX_StatusText);
// the tool's own codes carry theirs here.
const std::vector<StatusEntry> &Statuses() {
  // Entries hold bare pointers, to literals or to the two static cause strings. Those strings are
  // finished while this table is being built, so they are also destroyed after it. A null name or
  // meaning sends the lookup to the component's header functions. RCX_E_PORT_STATUS0 brings its
  // own name but no meaning, so its name comes from here and its text from RCX_StatusText. Codes
  // should be unique, as FindStatus stops at the first match and a second entry would never be
  // found.
  static const std::vector<StatusEntry> statuses{
      StatusEntry{RCX_OK, nullptr, nullptr, "The operation did what it was asked."},
      StatusEntry{RCX_E_POD_NOT_DONE, nullptr, nullptr,
                  "The scan service's PodConnect or PodDisconnect answers it when the probe's pod "
                  "driver leaves the job to the component, which then scans itself; the component "
                  "never returns it for that reason. On a virtual board it is the default answer "
                  "of [simulator] pod_connect and pod_disconnect; a linkmux_r or linkmux_s connect "
                  "asks the pod first when TRAM.POD_DRVR names jiopyrlite.dll."},
      StatusEntry{RCX_E_ARGUMENT, nullptr, nullptr,
                  "A route step on a handle whose earlier open or close failed (the failure "
                  "detaches the handle from its shared state until it is deleted), or on a handle "
                  "that could not be created; a create step whose instance is outside 1 to 23; a "
                  "delete step for a handle that is not live."},
      StatusEntry{RCX_E_NO_MEMORY, nullptr, nullptr,
                  "The process ran out of memory; nothing on the board causes it."},
      StatusEntry{RCX_E_NO_RECORD, nullptr, nullptr,
                  "Deleting a handle whose creation stopped at a device or subpath it could not "
                  "read: the items after it never got a record. Look at the creation's status."},
      StatusEntry{RCX_E_NO_SHARED_STATE, nullptr, nullptr,
                  "The settings select no probe: [settings] sets neither ORBEX.ECOM_DRVR (with "
                  "ORBEX.ECOM_PORT) nor TRAM.POD_DRVR, or the board has no [settings] table. A "
                  "handle needs an active probe to share state with the other handles that drive "
                  "it."},
      StatusEntry{RCX_E_UNKNOWN_FAMILY, nullptr, nullptr, UnknownFamilyCause().c_str()},
      StatusEntry{
          RCX_E_PORT_STATUS, nullptr, nullptr,
          "Connect found a subpath's port status bit 1 (on linkmux_p, warden and linkmux_q "
          "bit 1 or bit 0) reading 0: the port behind the subpath is missing ([subpath.port] "
          "present = false) or down ([subpath.port] status below 3), or SUBPATH.ADDRESS "
          "names a port the router does not have."},
      StatusEntry{
          RCX_E_PORT_STATUS0, "RCX_E_PORT_STATUS0", nullptr,
          "Connect on a linkmux_r, linkmux_s or linkmux_t router found the subpath's port "
          "status bit 0 reading 0: the port is missing ([subpath.port] present = false), down "
          "with bit 0 low ([subpath.port] status 0 or 2), or SUBPATH.TYPE and SUBPATH.ADDRESS "
          "address another register."},
      StatusEntry{RCX_E_POLL_TIMEOUT, nullptr, nullptr,
                  "A port did not report ready (or disabled) within the poll's half second: "
                  "[subpath.port] never_ready = true, a ready_after_ms of 500 or more, or a "
                  "ready_latency longer than the tries the poll makes; on real hardware a target "
                  "held in reset or without power. With ORBEX.OKSTALL set the poll never times "
                  "out, and the step ends at the scan limit instead."},
      StatusEntry{RCX_E_BAD_SERIAL, nullptr, nullptr,
                  "ORBEX.ECOM_DRVR names pyrprou.out and ORBEX.ECOM_SERIAL is not \"PX40-\" "
                  "followed by twelve characters (17 in all, case as shown)."},
      StatusEntry{RCX_E_BAD_PORT, nullptr, nullptr,
                  "ORBEX.ECOM_DRVR names pyrprou.out without ORBEX.ECOM_SERIAL, and its port "
                  "(ORBEX.ECOM_PORT, or ORBEX.ECOM_PORT_LEGACY when ORBEX.ECOM_PORT is not set; a "
                  "port set to 0 is used as it is) is above 4095."},
      StatusEntry{
          RCX_E_TCLK_PROGRAM, nullptr, nullptr,
          "ORBEX.TCLK_PROGRAM is neither a keyword nor the leading part of one: nothing, "
          "external, default, reference, specific, automatic, adaptive, inverter, superlow, "
          "minimum, legacy, exchange, maximum."},
      StatusEntry{
          RCX_E_NO_CELL, nullptr, nullptr,
          "An item's private-data cell is not valid, or already holds the record of another "
          "live handle: two handles over one database. The tool gives every handle a "
          "database of its own, so on a virtual board it points at the database."},
      StatusEntry{RCX_E_LOOKUP, nullptr, nullptr,
                  "A route step names a router index or a subpath id the board does not have, or a "
                  "walk over the board's items reported an error."},
      StatusEntry{
          RCX_E_MEMBER_WALK, nullptr, nullptr,
          "The walk over a subpath's member devices or over a router's subpaths reported an "
          "error: the board's subpath membership does not hold together."},
      StatusEntry{
          RCX_E_PROBE_TEXT, nullptr, nullptr,
          "A probe setting in [settings] (ORBEX.ECOM_DRVR, ORBEX.ECOM_SERIAL, TRAM.POD_DRVR, "
          "TRAM.POD_SERIAL, TRAM.POD_SUPPLY, TRAM.POD_VOLTAGE_SELECTION, TRAM.POD_VOLTAGE, "
          "ORBEX.UART_BAUD_RATE_THRESHOLD, ORBEX.DUAL_UART_FOR_RADAR) is an empty text or "
          "longer than 256 characters."},
      StatusEntry{
          RCX_E_PROBE_VALUE, nullptr, nullptr,
          "TRAM.POD_SUPPLY, TRAM.POD_VOLTAGE_SELECTION or ORBEX.DUAL_UART_FOR_RADAR is not a "
          "boolean word (true, yes, high, one, 1, false, no, low, zero, 0, ...) or number, "
          "or ORBEX.UART_BAUD_RATE_THRESHOLD is below 1."},
      StatusEntry{RCX_E_KEYWORD, nullptr, nullptr,
                  "DOT7.DTS_PROGRAM is not default, emulator, ts_tclko, ts_tclkr, ts_adaptive, "
                  "dts_specific or dts_adaptive, or ORBEX.TDOEDGE is not default, rise or fall "
                  "(a leading part of a keyword counts as the keyword)."},
      StatusEntry{RCX_E_SUBPATH_TYPE, nullptr, nullptr, SubpathTypeCause().c_str()},
      StatusEntry{RCX_E_NOT_IMPLEMENTED, nullptr, nullptr,
                  "A call through an operation-table slot that holds no operation, such as a table "
                  "used after RCX_DeleteInterface; the tool never does that."},
      StatusEntry{board::kNoSuchDevice, "virtual board: no such device",
                  "the board has no such device",
                  "The virtual board's FetchDeviceRecord was asked for a device index the board "
                  "does not have (or GetDeviceSummary for an item that is not a device)."},
      StatusEntry{board::kUnservedDatabaseSlotStatus, "database: unserved slot",
                  "a database slot the board does not serve was called",
                  "The component called a configuration-database slot that the virtual board does "
                  "not serve; the trace shows it as a warning with the slot's number."},
      StatusEntry{kHandleAlreadyCreated, "tool: handle already created",
                  "the handle is already created",
                  "A create step names a handle that is live: delete it first, or give the new "
                  "handle another name."},
      StatusEntry{sim::kUnservedScanSlotStatus, "scan service: unserved slot",
                  "a scan-service slot the virtual board does not serve was called",
                  "The component called a slot of the scan-service table that the simulated scan "
                  "service does not serve; only the slots of the host's scan-service contract are "
                  "served."},
      StatusEntry{sim::kScanLimitStatus, "scan service: scan limit",
                  "the step reached the scan limit",
                  "The step made more scan-service calls than the scan limit allows (--scan-limit, "
                  "5000000 by default): a poll that would wait for ever, such as ORBEX.OKSTALL set "
                  "with a port that never becomes ready ([subpath.port] never_ready = true)."},
      StatusEntry{kOpenocdFailedStatus, "scan service: OpenOCD failed",
                  "OpenOCD failed a command or went away",
                  "Over --openocd: OpenOCD answered a command with an error, closed the connection "
                  "or gave no answer in time; the step's message names the command. The run stops "
                  "there and deletes its handles."},
  };
  return statuses;
}

} // namespace

// Tries three sources in turn: the entry's own name, the header's name for the code, and at last
// the number itself, so a code the header cannot name still prints as, say, "-275".
std::string StatusName(const StatusEntry &entry) {
  if (entry.name != nullptr) return entry.name;
  const char *name = RCX_StatusName(entry.code);
  return name != nullptr ? name : std::to_string(entry.code);
}

// A linear search of the table. The pointer leads into the static table, so the caller does not
// own it and may keep it; it is null for a code without an entry, which callers have to check.
const StatusEntry *FindStatus(std::int32_t code) {
  for (const StatusEntry &entry : Statuses())
    if (entry.code == code) return &entry;
  return nullptr;
}

// Two different cases reach RCX_StatusText: a code without an entry, and an entry whose meaning is
// null because the component words it. This relies on RCX_StatusText having a text for whatever
// code it is given.
std::string StatusMeaning(std::int32_t code) {
  const StatusEntry *entry = FindStatus(code);
  if (entry && entry->meaning) return entry->meaning;
  return RCX_StatusText(code);
}

// Accepts the code with or without its minus sign, parses the digits as a magnitude and negates
// it, so "-275" and "275" both give -275 and "0" gives 0. Blanks and a leading plus are refused,
// because from_chars takes neither.
std::optional<std::int32_t> ParseStatusCode(const std::string &text) {
  const char *first = text.data();
  const char *last = text.data() + text.size();
  if (first != last && *first == '-') ++first;
  // Catches both an empty text and a lone "-", whose sign has just been stepped over.
  if (first == last) return std::nullopt;
  // 64 bits wide so that 2147483648, the magnitude of the lowest 32-bit code, can be held and then
  // negated. 2147483649 is refused by the limit below, and a number too long even for 64 bits by
  // from_chars' own error.
  std::int64_t magnitude = 0;
  auto [end, error] = std::from_chars(first, last, magnitude);
  // Without the test on the end, "275x" would be read as 275, since from_chars stops quietly at
  // the first character that is not a digit.
  if (error != std::errc{} || end != last || magnitude > 0x80000000LL) return std::nullopt;
  // Every failure is negative: "275" names -275.
  return static_cast<std::int32_t>(-magnitude);
}

} // namespace tool
