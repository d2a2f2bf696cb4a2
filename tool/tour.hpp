// Route steps the tool makes up itself: the default tour of a board that has
// no script, and the round trip through one subpath that check makes.
#pragma once

#include "tool/step_source.hpp"

#include "board/board_file.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tool {

// The tour goes down the routers once, in device order: open a router; for
// each of its subpaths, connect it alone, tour the routers behind it (in
// device order) while it is linked, and disconnect it; close the router. A
// connect selects the [[path]] whose subpaths are exactly those linked
// after it, a disconnect the one of those still linked (no subpaths at
// all, for a router on the primary chain); 0 when the board declares none.
// With one bit per subpath, the value of those subpaths' bits. A router of
// no driven family is opened only where it leads to one, and only its
// subpaths that do are connected. Where an inner open changed the
// R-variant flag that an outer router's port rule follows, the outer router
// is opened once more before its disconnect, so that the board is left as
// it was found. The tour has a few steps per router and subpath, however
// deep the routers nest; it is made a step at a time as it runs, holding
// the routers open on the way down rather than its steps.
class Tour final : public StepSource {
public:
  explicit Tour(const board::BoardFile &board); // the board must outlive the tour
  ~Tour() override;
  Tour(const Tour &) = delete;
  Tour &operator=(const Tour &) = delete;

  std::optional<board::ScriptStep> next() override;
  void restart() override;
  std::size_t count() override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The round trips check makes, over one index of the board's nesting.
class RoundTrips {
public:
  explicit RoundTrips(const board::BoardFile &board); // the board must outlive this
  ~RoundTrips();
  RoundTrips(const RoundTrips &) = delete;
  RoundTrips &operator=(const RoundTrips &) = delete;

  // The steps that take one subpath (an index into board.hardware.subpaths)
  // through open, connect, disconnect and close of its router, reaching
  // the router first: the routers it sits behind are opened and their
  // subpaths connected, outermost first, and left again afterwards.
  std::vector<board::ScriptStep> subpath(std::size_t subpath) const;
  // Open and close of one router (an index into board.hardware.taps),
  // reached in the same way.
  std::vector<board::ScriptStep> router(std::size_t tap) const;
  // How many routers a TAP sits behind: the routers a round trip to it
  // opens on the way.
  std::size_t depth(std::size_t tap) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The taps (indexes into board.hardware.taps) of the routers of a driven
// family, in device order.
std::vector<std::size_t> DrivenRouters(const board::BoardFile &board);

} // namespace tool
