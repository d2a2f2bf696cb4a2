/*
 * Maps the board's TAPs to names and an order OpenOCD can use. Names are made in two passes over
 * the spec, sharing a set of those already taken; the order comes from a simulator with every
 * subpath linked. All results refer to TAPs by their index in spec.taps, so callers can combine
 * them.
 */
#include "tool/openocd_names.hpp"

#include "sim/simulator.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace tool {
namespace {

bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Already a name OpenOCD takes as it stands.
bool IsPlainWord(const std::string &name) {
  return !name.empty() && !std::isdigit(static_cast<unsigned char>(name.front())) &&
         std::all_of(name.begin(), name.end(), IsWordCharacter);
}

// "r-0" gives "r_0", "0r" gives "tap_0r" and an empty name gives "tap_"; the result may still
// clash with another TAP's.
std::string PlainWordOf(const std::string &name) {
  std::string out;
  for (char c : name)
    out += IsWordCharacter(c) ? c : '_';
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out.front()))) out = "tap_" + out;
  return out;
}

} // namespace

std::vector<std::string> OpenocdTapNames(const sim::BoardSpec &spec) {
  std::vector<std::string> names(spec.taps.size());
  std::set<std::string> taken;
  // Names that need no change come first, so that they keep themselves.
  for (std::size_t tap = 0; tap < spec.taps.size(); ++tap) {
    const std::string &name = spec.taps[tap].name;
    // Of two TAPs with the same plain name the first keeps it; the other's entry stays empty,
    // which marks it for the second pass.
    if (IsPlainWord(name) && taken.insert(name).second) names[tap] = name;
  }
  for (std::size_t tap = 0; tap < spec.taps.size(); ++tap) {
    if (!names[tap].empty()) continue;
    const std::string base = PlainWordOf(spec.taps[tap].name);
    std::string candidate = base;
    // insert both tests and claims a candidate: with "r_0" taken, "r-0" fails once and then claims
    // "r_0_2".
    for (int number = 2; !taken.insert(candidate).second; ++number)
      candidate = base + "_" + std::to_string(number);
    names[tap] = candidate;
  }
  return names;
}

std::string OpenocdDottedName(const std::string &tapName) { return tapName + ".tap"; }

std::vector<std::size_t> OpenocdDeclarationOrder(const sim::BoardSpec &spec) {
  // A private simulator, so linking every subpath leaves the caller's board as it was.
  sim::Simulator everything(spec);
  for (std::size_t subpath = 0; subpath < spec.subpaths.size(); ++subpath)
    everything.setLinked(subpath, true);
  std::vector<std::size_t> order = everything.chainTaps();
  std::reverse(order.begin(), order.end());
  return order;
}

std::vector<bool> OnPrimaryChain(const sim::BoardSpec &spec) {
  std::vector<bool> primary(spec.taps.size(), false);
  for (std::size_t tap : spec.primaryChain)
    if (tap < primary.size()) primary[tap] = true;
  return primary;
}

} // namespace tool
