// Timings of the component against a scan service that does nothing and
// an array-backed database that answers in constant time (see
// component_fixture.hpp): each scan primitive; open, close, connect and
// disconnect of every driven family with 1, 4 and 16 subpaths; handle
// creation and deletion per item on boards of 100 to 100,000 items; the
// adaptive lookups with 1 to 1,000 devices per subpath; the registry with
// 1 to 64 distinct probes in use.
#include "component_fixture.hpp"

#include "engine/lookups.hpp"
#include "engine/primitives.hpp"
#include "handle/handle.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace pyrbench;
using pyrtessel::EndState;
using pyrtessel::RegisterKind;
using pyrtessel::ScanMode;

// The fixture makes device 0 the router and gives only that device record the shape's family
// keyword, so this index has to stay 0 for the route operations to find a router.
constexpr std::uint32_t kRouterIndex = 0;
constexpr std::uint64_t kPathValue = 0x1234;
constexpr std::uint32_t kWordBits = 32;

// Built on the first call and shared by all the primitive benchmarks, so the creation cost is paid
// once and whatever state one benchmark leaves in the handle is seen by the next. The handle stays
// alive, on the default port 1, until the process ends.
ComponentRun &PrimitiveRun() {
  static ComponentRun run(BoardShape{});
  return run;
}

// The handle is fetched before the loop, which keeps the construction of the shared run, and the
// check of its static guard, out of the timing. DoNotOptimize holds on to each status so that the
// call isn't discarded as unused.
template <typename Primitive> void TimePrimitive(benchmark::State &state, Primitive primitive) {
  RouteControlHandle *h = PrimitiveRun().handle;
  for (auto _ : state)
    benchmark::DoNotOptimize(primitive(h));
}

void BM_ScanSetPath(benchmark::State &state) {
  TimePrimitive(state, [](RouteControlHandle *h) { return pyrtessel::ScanSetPath(h, kPathValue); });
}
void BM_ScanOnes(benchmark::State &state) {
  TimePrimitive(state, [](RouteControlHandle *h) {
    return pyrtessel::ScanOnes(h, RegisterKind::Instruction, EndState::RunTestIdle, 6);
  });
}
void BM_ScanWrite(benchmark::State &state) {
  TimePrimitive(state, [](RouteControlHandle *h) {
    return pyrtessel::ScanWrite(h, ScanMode::Held, RegisterKind::Data, EndState::PauseDr, kWordBits,
                                0x81000000u);
  });
}
void BM_ScanExchange(benchmark::State &state) {
  TimePrimitive(state, [](RouteControlHandle *h) {
    const std::uint32_t out = 0x34000000u;
    std::uint32_t capture = 0;
    return pyrtessel::ScanExchange(h, ScanMode::Flush, RegisterKind::Data, EndState::PauseDr,
                                   kWordBits, &out, &capture);
  });
}
void BM_ScanRead(benchmark::State &state) {
  TimePrimitive(state, [](RouteControlHandle *h) {
    const std::uint32_t out = 0x34000000u;
    std::uint32_t capture = 0;
    return pyrtessel::ScanRead(h, RegisterKind::Data, EndState::PauseDr, kWordBits, &out, &capture);
  });
}
void BM_ScanPollFirstTry(benchmark::State &state) {
  TimePrimitive(state, [](RouteControlHandle *h) {
    // The service's read-back 0xFFFFFFF7 differs from `expected` only in bit 3, while the mask
    // 0x24 selects bits 2 and 5. The masked difference, 0x8 & 0x24, is 0, so the poll matches
    // without a retry.
    const std::uint32_t out = 0xA2000000u, expected = 0xFFFFFFFFu, mask = 0x24u;
    return pyrtessel::ScanPoll(h, RegisterKind::Data, EndState::PauseDr, kWordBits, &out, &expected,
                               &mask);
  });
}
void BM_ScanMoveState(benchmark::State &state) {
  TimePrimitive(state, [](RouteControlHandle *h) {
    return pyrtessel::ScanMoveState(h, 2, EndState::PauseDr);
  });
}
void BM_ScanFinish(benchmark::State &state) {
  TimePrimitive(state, [](RouteControlHandle *h) { return pyrtessel::ScanFinish(h); });
}
void BM_ScanIdleDelay(benchmark::State &state) {
  TimePrimitive(state, [](RouteControlHandle *h) { return pyrtessel::ScanIdleDelay(h, 10); });
}
BENCHMARK(BM_ScanSetPath);
BENCHMARK(BM_ScanOnes);
BENCHMARK(BM_ScanWrite);
BENCHMARK(BM_ScanExchange);
BENCHMARK(BM_ScanRead);
BENCHMARK(BM_ScanPollFirstTry);
BENCHMARK(BM_ScanMoveState);
BENCHMARK(BM_ScanFinish);
BENCHMARK(BM_ScanIdleDelay);

// The route operations: the full sequence (mode 0), on ports that report
// ready where the family has such ports.
enum Operation { kOpen, kClose, kConnect, kDisconnect };
// Indexed by the first benchmark argument, so the list {0, 1, 2, 3, 4} in the registration below
// must keep in step with it. The argument prints as a bare number, which is why BM_Route also sets
// the family as its label.
const char *const kFamilies[] = {"linkmux_p", "linkmux_q", "linkmux_r", "linkmux_r_lite",
                                 "linkmux_t"};

// Creates a board and opens its router untimed, then repeats one operation without its counterpart
// in between: a close follows a close, a connect follows a connect.
void BM_Route(benchmark::State &state) {
  const std::string family = kFamilies[state.range(0)];
  const auto operation = static_cast<Operation>(state.range(1));
  const auto subpaths = static_cast<std::uint32_t>(state.range(2));
  BoardShape shape;
  shape.family = family;
  // Must not exceed half the board's items. The default 64 items give 32 subpaths, so the largest
  // argument, 16, is fully routed and `ids` below holds exactly the `subpaths` entries that
  // connect and disconnect are told to read.
  shape.routedSubpaths = subpaths;
  shape.subpathType = family == "linkmux_r" || family == "linkmux_t" ? "debug" : "legacy";
  ComponentRun run(shape);
  const RouteControlInterface &ops = *run.operations;
  if (run.created != 0 || ops.OpenRouter(run.handle, 0, kRouterIndex) != 0) {
    state.SkipWithError("the board does not open");
    return;
  }
  const std::vector<std::uint32_t> ids = run.database.routedSubpaths();
  // Creation and the first open may already have made scan calls. Clearing the count here makes
  // scan_calls, averaged over the iterations, cover the timed operation alone.
  run.service.count = 0;
  for (auto _ : state) {
    std::int32_t status = 0;
    switch (operation) {
    case kOpen:
      status = ops.OpenRouter(run.handle, 0, kRouterIndex);
      break;
    case kClose:
      status = ops.CloseRouter(run.handle, 0, kRouterIndex);
      break;
    case kConnect:
      status = ops.ConnectSubpaths(run.handle, 0, kRouterIndex, kPathValue, ids.data(), subpaths);
      break;
    case kDisconnect:
      status =
          ops.DisconnectSubpaths(run.handle, 0, kRouterIndex, kPathValue, ids.data(), subpaths);
      break;
    }
    if (status != 0) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("the operation failed");
      break;
    }
  }
  state.SetLabel(family);
  state.counters["scan_calls"] = benchmark::Counter(static_cast<double>(run.service.count),
                                                    benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Route)
    ->ArgNames({"family", "op", "subpaths"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {kOpen, kClose, kConnect, kDisconnect}, {1, 4, 16}});

// Times the creation and deletion of one handle over a board of `shape`.
void TimeCreateDelete(benchmark::State &state, const BoardShape &shape) {
  // Database and service are built once, outside the timing, and must outlive the loop because
  // `params` holds their addresses.
  ArrayDatabase database(shape);
  NullScanService service;
  const CreateHandleParams params{
      0, 1, service.table(), service.context(), database.table(), database.context()};
  for (auto _ : state) {
    RouteControlHandle *handle = nullptr;
    // The deletion runs only if the creation succeeded, since || stops at the first nonzero
    // status.
    if (RCX_CreateHandle(&handle, &params) != 0 || RCX_DeleteHandle(&handle) != 0) {
      state.SkipWithError("creation failed");
      break;
    }
  }
}

// Creation and deletion of a handle, per item of the board.
void BM_CreateDelete(benchmark::State &state) {
  BoardShape shape;
  shape.items = static_cast<std::uint32_t>(state.range(0));
  TimeCreateDelete(state, shape);
  // Throughput is counted in board items, not handles: 10 iterations over 1,000 items report
  // 10,000 items processed.
  state.SetItemsProcessed(state.iterations() * shape.items);
}
BENCHMARK(BM_CreateDelete)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// The adaptive lookups over subpaths of 1 to 1,000 devices each, none of
// them adaptive, so that every device is read.
ComponentRun *LookupRun(std::uint32_t devicesPerSubpath) {
  // Half the items become devices, so the sum leaves 4 * devicesPerSubpath + 8 of them: one
  // router, four full subpaths and seven spare. At 1,000 per subpath that is 8,016 items and 4,008
  // devices, of which devices 1 to 4,000 fill the four routed subpaths. The caller owns the
  // returned run.
  BoardShape shape;
  shape.devicesPerSubpath = devicesPerSubpath;
  shape.routedSubpaths = 4;
  shape.items = 2 * (4 * devicesPerSubpath + 8);
  return new ComponentRun(shape);
}

void BM_SubpathsHaveAdaptiveDevice(benchmark::State &state) {
  const std::unique_ptr<ComponentRun> run(LookupRun(static_cast<std::uint32_t>(state.range(0))));
  const std::vector<std::uint32_t> ids = run->database.routedSubpaths();
  std::uint8_t adaptive = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pyrtessel::SubpathsHaveAdaptiveDevice(
        run->handle, ids.data(), static_cast<std::uint32_t>(ids.size()), &adaptive));
  }
  // One iteration covers every device behind the four routed subpaths, so with 100 devices per
  // subpath it counts as 400 items.
  state.SetItemsProcessed(state.iterations() * state.range(0) * ids.size());
}
void BM_RouterHasAdaptiveDevice(benchmark::State &state) {
  const std::unique_ptr<ComponentRun> run(LookupRun(static_cast<std::uint32_t>(state.range(0))));
  std::uint8_t adaptive = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        pyrtessel::RouterHasAdaptiveDevice(run->handle, kRouterIndex, &adaptive));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 4);
}
BENCHMARK(BM_SubpathsHaveAdaptiveDevice)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_RouterHasAdaptiveDevice)->RangeMultiplier(10)->Range(1, 1000);

// A join and a leave with 1 to 64 distinct probes already in the registry.
void BM_RegistryJoinLeave(benchmark::State &state) {
  const auto probes = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::unique_ptr<ComponentRun>> live;
  // The argument counts the timed handle too: at 64 the loop keeps 63 handles alive on ports 2 to
  // 64 and the timed one takes port 65, while at 1 nothing is kept alive here. Starting at port 2
  // stays clear of the default port 1, which the shared primitive run may still hold.
  for (std::uint32_t p = 1; p < probes; ++p) {
    BoardShape shape;
    shape.items = 4;
    shape.port = p + 1;
    live.emplace_back(new ComponentRun(shape));
  }
  BoardShape shape;
  // Two devices and two subpaths: a small board keeps the per-item work of creation from hiding
  // the cost of the registry.
  shape.items = 4;
  shape.port = probes + 1;
  TimeCreateDelete(state, shape);
}
BENCHMARK(BM_RegistryJoinLeave)->RangeMultiplier(2)->Range(1, 64);

} // namespace

BENCHMARK_MAIN();
