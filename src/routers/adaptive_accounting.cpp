/*
 * Decides whether a router runs on an adaptive clock, and switches that clock on and off by
 * counting the live connections that need it. Connect and disconnect pass the same filter, first
 * the router options and then the devices of the subpaths, which yields either the counter in the
 * shared state or null for nothing to do. Both sides must therefore see the same subpaths and
 * options, or the count drifts. The clock is scanned only on the steps from 0 to 1 and from 1 to
 * 0.
 */
#include "routers/adaptive_accounting.hpp"

#include "engine/lookups.hpp"
#include "engine/primitives.hpp"
#include "handle/handle.hpp"

namespace pyrtessel {
namespace {

constexpr std::uint8_t kClockOn = 1;
constexpr std::uint8_t kClockOff = 0;

bool DtsProgramIsAdaptive(const RouterOptions &options) {
  return options.dtsProgram == kDtsTsAdaptive || options.dtsProgram == kDtsDtsAdaptive;
}

bool TclkProgramIsAdaptive(const RouterOptions &options) {
  return options.tclkProgram == kTclkAdaptive || options.tclkProgram == kTclkInverter;
}

// Whether the request's subpaths count: accounting applies and one of them
// has an adaptive device.
std::int32_t RequestCounts(RouteControlHandle *h, const std::uint32_t *subpathIds,
                           std::uint32_t subpathCount, bool *counts) {
  *counts = false;
  // The options are tested first, so the device lookup is skipped when accounting does not apply.
  if (!AdaptiveAccountingApplies(h->router)) return RCX_OK;
  std::uint8_t adaptive = 0;
  std::int32_t status = SubpathsHaveAdaptiveDevice(h, subpathIds, subpathCount, &adaptive);
  if (status != RCX_OK) return status;
  *counts = adaptive == 1;
  return RCX_OK;
}

// The probe's count of live adaptive connections when the request counts,
// else null (`connections` is then left null with a 0 status).
std::int32_t CountedConnections(RouteControlHandle *h, const std::uint32_t *subpathIds,
                                std::uint32_t subpathCount, std::uint32_t **connections) {
  *connections = nullptr;
  if (h == nullptr) return RCX_E_ARGUMENT;
  bool counts = false;
  const std::int32_t status = RequestCounts(h, subpathIds, subpathCount, &counts);
  if (status != RCX_OK || !counts) return status;
  // Checked only after the request is known to count, so a handle without shared state still
  // passes when there is nothing to count.
  if (h->sharedState == nullptr) return RCX_E_ARGUMENT;
  *connections = &h->sharedState->adaptiveConnections;
  return RCX_OK;
}

} // namespace

std::int32_t DecideRouterAdaptive(RouteControlHandle *h, std::uint32_t routerIndex,
                                  std::uint8_t *adaptive) {
  if (h == nullptr || adaptive == nullptr) return RCX_E_ARGUMENT;
  const RouterOptions &options = h->router;
  if (DtsProgramIsAdaptive(options) || TclkProgramIsAdaptive(options)) {
    *adaptive = 1;
    return RCX_OK;
  }
  // Once this option is set the devices have the last word: with none adaptive the answer is 0,
  // even if `adaptiveTclk` is set.
  if (options.dot7Support != 0) {
    std::uint8_t found = 0;
    std::int32_t status = RouterHasAdaptiveDevice(h, routerIndex, &found);
    if (status != RCX_OK) return status;
    *adaptive = found == 1 ? 1 : 0;
    return RCX_OK;
  }
  *adaptive = options.adaptiveTclk != 0 ? 1 : 0;
  return RCX_OK;
}

bool AdaptiveAccountingApplies(const RouterOptions &options) {
  // The DTS program is not consulted, so a router found adaptive through it still has its
  // connections counted.
  return !TclkProgramIsAdaptive(options) && options.dot7Support != 0;
}

std::int32_t CountAdaptiveConnection(RouteControlHandle *h, const std::uint32_t *subpathIds,
                                     std::uint32_t subpathCount) {
  std::uint32_t *counted = nullptr;
  std::int32_t status = CountedConnections(h, subpathIds, subpathCount, &counted);
  if (status != RCX_OK || counted == nullptr) return status;
  std::uint32_t &connections = *counted;
  // Two connects go 0, 1, 2 and scan only at the first; two disconnects go 2, 1, 0 and scan only
  // at the last.
  if (connections == 0) {
    status = ScanSetAdaptiveClock(h, kClockOn);
    if (status != RCX_OK) return status;
  }
  ++connections;
  return RCX_OK;
}

std::int32_t ReleaseAdaptiveConnection(RouteControlHandle *h, const std::uint32_t *subpathIds,
                                       std::uint32_t subpathCount) {
  std::uint32_t *counted = nullptr;
  std::int32_t status = CountedConnections(h, subpathIds, subpathCount, &counted);
  if (status != RCX_OK || counted == nullptr) return status;
  std::uint32_t &connections = *counted;
  // Nothing counted (a disconnect without its connect): wrapping the count
  // round would leave every later connect of this probe without its
  // switch-on, so the count stays at zero.
  if (connections == 0) return RCX_OK;
  // The count drops only after the switch-off succeeds, so a failed one leaves it at 1 and a
  // repeated disconnect tries the scan again.
  if (connections == 1) {
    status = ScanSetAdaptiveClock(h, kClockOff);
    if (status != RCX_OK) return status;
  }
  --connections;
  return RCX_OK;
}

} // namespace pyrtessel
