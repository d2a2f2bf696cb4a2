// The board-file loader against a bare toml++ parse of the same text, on
// the generated boards of bench/board_shapes.hpp at 1,000, 10,000 and
// 100,000 devices. Each iteration parses the text alone and then loads it
// (board::ParseBoardFile: the loader's checks of the text, the parse, every
// key read and checked, the board's configuration, the simulated hardware
// and the link checks), timing each; the reported time is the load's, and
// the counters give both times per load and their ratio, measured side by
// side so that the machine's load falls on both alike. The loaded board is
// freed outside the timing, as the parse's table is freed inside it (the
// loader frees its own).
#include "bench/board_shapes.hpp"
#include "board/board_file.hpp"

#include <benchmark/benchmark.h>
#include <toml++/toml.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace {

constexpr std::size_t kSizes[] = {1000, 10000, 100000};
constexpr std::string_view kBoardPath = "board.toml";

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void LoadAgainstParse(benchmark::State &state, const bench::BoardShape &shape,
                      std::size_t devices) {
  const std::string text = shape.text(devices);
  const std::string path(kBoardPath);
  double parseSeconds = 0;
  double loadSeconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(toml::parse(text, kBoardPath).size());
    const double parse = SecondsSince(start);
    start = Clock::now();
    board::BoardFile file = board::ParseBoardFile(text, path);
    const double load = SecondsSince(start);
    benchmark::DoNotOptimize(file.hardware.taps.data());
    state.SetIterationTime(load);
    parseSeconds += parse;
    loadSeconds += load;
  }
  const auto per = benchmark::Counter::kAvgIterations;
  state.counters["parse_ms"] = benchmark::Counter(parseSeconds * 1e3, per);
  state.counters["load_ms"] = benchmark::Counter(loadSeconds * 1e3, per);
  state.counters["load_over_parse"] = parseSeconds > 0 ? loadSeconds / parseSeconds : 0;
  state.counters["devices"] = static_cast<double>(devices);
}

void RegisterAll() {
  for (const bench::BoardShape &shape : bench::kBoardShapes)
    for (std::size_t devices : kSizes)
      benchmark::RegisterBenchmark(
          ("load_vs_parse/" + std::string(shape.name) + "/" + std::to_string(devices)).c_str(),
          [&shape, devices](benchmark::State &state) { LoadAgainstParse(state, shape, devices); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char **argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
