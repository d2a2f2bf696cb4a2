// The program the instruction-count script runs under callgrind. One run
// measures one case; the script limits collection to the Measure
// functions and tells the component's own instructions from the host's
// (everything in namespace pyrbench) by the function names.
//
//   component_count route FAMILY OPERATION SUBPATHS ITEMS REPEATS MODE
//     one route operation (open, connect, disconnect or close) REPEATS
//     times, then a replay of the scan-service calls it made; prints the
//     number of calls per operation.
//   component_count create ITEMS REPEATS
//     handle creation and deletion over a board of ITEMS items.
#include "component_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pyrbench {

enum class Operation { Open, Close, Connect, Disconnect };

bool ParseOperation(const std::string &text, Operation *operation) {
  if (text == "open")
    *operation = Operation::Open;
  else if (text == "close")
    *operation = Operation::Close;
  else if (text == "connect")
    *operation = Operation::Connect;
  else if (text == "disconnect")
    *operation = Operation::Disconnect;
  else
    return false;
  return true;
}

constexpr std::uint32_t kRouterIndex = 0;
constexpr std::uint64_t kPathValue = 0x1234;

std::int32_t RunOnce(ComponentRun &run, Operation operation, std::uint32_t mode,
                     const std::uint32_t *ids, std::uint32_t count) {
  const RouteControlInterface &ops = *run.operations;
  switch (operation) {
  case Operation::Open:
    return ops.OpenRouter(run.handle, mode, kRouterIndex);
  case Operation::Close:
    return ops.CloseRouter(run.handle, mode, kRouterIndex);
  case Operation::Connect:
    return ops.ConnectSubpaths(run.handle, mode, kRouterIndex, kPathValue, ids, count);
  case Operation::Disconnect:
    return ops.DisconnectSubpaths(run.handle, mode, kRouterIndex, kPathValue, ids, count);
  }
  return RCX_E_ARGUMENT;
}

[[gnu::noinline]] std::int32_t MeasureComponent(ComponentRun &run, Operation operation,
                                                std::uint32_t mode, const std::uint32_t *ids,
                                                std::uint32_t count, std::uint32_t repeats) {
  std::int32_t status = 0;
  for (std::uint32_t i = 0; i < repeats && status == 0; ++i)
    status = RunOnce(run, operation, mode, ids, count);
  return status;
}

[[gnu::noinline]] std::int32_t
MeasureReplay(NullScanService &service, const std::vector<ScanCall> &calls, std::uint32_t repeats) {
  std::int32_t status = 0;
  for (std::uint32_t i = 0; i < repeats && status == 0; ++i)
    status = Replay(service, calls.data(), calls.size());
  return status;
}

[[gnu::noinline]] std::int32_t MeasureCreate(ArrayDatabase &database, NullScanService &service,
                                             std::uint32_t repeats) {
  const CreateHandleParams params{
      0, 1, service.table(), service.context(), database.table(), database.context()};
  std::int32_t status = 0;
  for (std::uint32_t i = 0; i < repeats && status == 0; ++i) {
    RouteControlHandle *handle = nullptr;
    status = RCX_CreateHandle(&handle, &params);
    const std::int32_t deleted = RCX_DeleteHandle(&handle);
    if (status == 0) status = deleted;
  }
  return status;
}

// The subpath type a family's connect is measured with: one whose port
// reports ready where the family has such ports, so that the waits are in.
std::string SubpathTypeFor(const std::string &family) {
  if (family == "linkmux_r" || family == "linkmux_s" || family == "linkmux_t") return "debug";
  return "legacy";
}

int RunRoute(char **argv) {
  BoardShape shape;
  shape.family = argv[0];
  Operation operation{};
  if (!ParseOperation(argv[1], &operation)) return 2;
  const auto subpaths = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  shape.items = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const auto repeats = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const auto mode = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
  shape.subpathType = SubpathTypeFor(shape.family);
  shape.routedSubpaths = subpaths;

  ComponentRun run(shape);
  if (run.created != 0) {
    std::fprintf(stderr, "creation failed: %d\n", run.created);
    return 1;
  }
  // linkmux_r and linkmux_s connect after an open has set the R-variant flag.
  if (run.operations->OpenRouter(run.handle, mode, kRouterIndex) != 0) return 1;
  const std::vector<std::uint32_t> ids = run.database.routedSubpaths();

  run.service.recording = true;
  std::int32_t status = RunOnce(run, operation, mode, ids.data(), subpaths);
  run.service.recording = false;
  if (status != 0) {
    std::fprintf(stderr, "%s %s failed: %d\n", argv[0], argv[1], status);
    return 1;
  }
  const std::vector<ScanCall> calls = run.service.calls;

  status = MeasureComponent(run, operation, mode, ids.data(), subpaths, repeats);
  if (status == 0) status = MeasureReplay(run.service, calls, repeats);
  if (status != 0) return 1;
  std::printf("calls %zu repeats %u\n", calls.size(), repeats);
  return 0;
}

int RunCreate(char **argv) {
  BoardShape shape;
  shape.items = static_cast<std::uint32_t>(std::strtoul(argv[0], nullptr, 10));
  const auto repeats = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  ArrayDatabase database(shape);
  NullScanService service;
  // One creation outside the measurement binds the library's entry points.
  if (MeasureCreate(database, service, 1) != 0) return 1;
  if (MeasureCreate(database, service, repeats) != 0) return 1;
  std::printf("items %u repeats %u\n", shape.items, repeats);
  return 0;
}

} // namespace pyrbench

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "route" && argc == 8) return pyrbench::RunRoute(argv + 2);
  if (command == "create" && argc == 4) return pyrbench::RunCreate(argv + 2);
  std::fprintf(stderr,
               "usage: %s route FAMILY OPERATION SUBPATHS ITEMS REPEATS MODE\n"
               "       %s create ITEMS REPEATS\n",
               argv[0], argv[0]);
  return 2;
}
