// The model's family table and port rules, asked the questions the board
// loader and the tool have.
#include "sim/families.hpp"

#include "sim/routers.hpp"

#include <algorithm>
#include <array>

namespace sim {

namespace {

using detail::FindRouterFamily;
using detail::PortRegisterAddress;
using detail::PortRule;
using detail::RouterFamily;

constexpr std::array<std::string_view, 7> kPassedThroughFamilies{
    "relay_ni", "relay_nd", "relay_fi", "relay_fd", "accport_pc", "accport", "sysmon"};

// No port rule links an address this high; the scans for a rule's first
// unlinked address stop here.
constexpr std::uint32_t kAddressesScanned = 2 * detail::kRegisterAddresses;

bool Follows(PortRule rule) { return rule == PortRule::RVariant || rule == PortRule::SVariant; }

// The rule a router's ports follow on a handle whose flag is `flag`.
PortRule RuleOnHandle(const RouterFamily &family, std::optional<bool> flag) {
  if (!Follows(family.portRule) || !flag) return family.portRule;
  return *flag ? PortRule::RVariant : PortRule::SVariant;
}

// The lowest address at which the rule no longer links the type (0: at no
// address); nothing when it links the type at every address.
std::optional<std::uint32_t> FirstUnlinkedAddress(PortRule rule, std::string_view type) {
  for (std::uint32_t address = 0; address < kAddressesScanned; ++address)
    if (!PortRegisterAddress(rule, type, address)) return address;
  return std::nullopt;
}

std::string CannotLinkFrom(const RouterFamily &family, std::string_view type, std::uint32_t from) {
  return "a " + std::string(family.keyword) + " router cannot link a " + std::string(type) +
         " subpath at an address of " + std::to_string(from) + " or more";
}

// A family that follows the flag, on a handle whose flag is not its own,
// where the two variants differ for this type: the addresses only one of
// them links, and the flag that links them.
std::optional<std::string> FlagRefusal(const RouterFamily &family, std::string_view type,
                                       PortRule rule) {
  const auto here = FirstUnlinkedAddress(rule, type);
  const auto own = FirstUnlinkedAddress(family.portRule, type);
  if (rule == family.portRule || here == own || !here || !own) return std::nullopt;
  const std::uint32_t low = std::min(*here, *own);
  const std::uint32_t high = std::max(*here, *own) - 1;
  const PortRule linking = *here > *own ? rule : family.portRule;
  return "a " + std::string(family.keyword) + " router links " + std::string(type) +
         " subpaths at " + std::to_string(low) + " to " + std::to_string(high) +
         " only while the handle's R-variant flag is " +
         (linking == PortRule::RVariant ? "1" : "0");
}

} // namespace

std::vector<std::string_view> RouterFamilyKeywords() {
  std::vector<std::string_view> keywords;
  for (const RouterFamily &family : detail::RouterFamilies())
    keywords.push_back(family.keyword);
  return keywords;
}

bool IsDrivenFamily(std::string_view family) { return FindRouterFamily(family) != nullptr; }

std::span<const std::string_view> PassedThroughFamilyKeywords() { return kPassedThroughFamilies; }

std::optional<std::uint32_t> RouterIrLength(std::string_view family) {
  const RouterFamily *found = FindRouterFamily(family);
  if (found == nullptr) return std::nullopt;
  return found->irLength;
}

std::span<const std::string_view> SubpathTypeKeywords() { return detail::SubpathTypeKeywords(); }

std::optional<std::string_view> SubpathTypeKeyword(std::string_view configured) {
  const std::optional<detail::SubpathType> type = detail::ParseSubpathType(configured);
  if (!type) return std::nullopt;
  return detail::SubpathTypeKeywords()[static_cast<std::size_t>(*type)];
}

std::optional<bool> RVariantFlagAfterOpen(std::string_view family) {
  const RouterFamily *found = FindRouterFamily(family);
  if (found == nullptr) return std::nullopt;
  return found->portRule == PortRule::RVariant;
}

bool PortRuleFollowsFlag(std::string_view family) {
  const RouterFamily *found = FindRouterFamily(family);
  return found != nullptr && Follows(found->portRule);
}

std::optional<std::string> PortRuleRefusal(std::string_view familyText, std::string_view type,
                                           std::uint32_t address,
                                           std::optional<bool> rVariantFlag) {
  const RouterFamily *family = FindRouterFamily(familyText);
  if (family == nullptr) return std::nullopt;
  const PortRule rule = RuleOnHandle(*family, rVariantFlag);
  if (rule != PortRule::Address && !detail::ParseSubpathType(type)) return std::nullopt;
  if (PortRegisterAddress(rule, type, address)) return std::nullopt;
  if (rule == PortRule::Address)
    return "a " + std::string(family->keyword) + " router cannot link a subpath at an address of " +
           std::to_string(*FirstUnlinkedAddress(rule, type)) + " or more";
  if (auto refusal = FlagRefusal(*family, type, rule)) return refusal;
  const std::uint32_t from = FirstUnlinkedAddress(rule, type).value_or(address);
  if (from == 0)
    return "a " + std::string(family->keyword) + " router cannot link a " + std::string(type) +
           " subpath";
  return CannotLinkFrom(*family, type, from);
}

} // namespace sim
