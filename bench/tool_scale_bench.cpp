// pyrtessel-host run (the default tour, trace to /dev/null) and check on
// generated boards of each shape at 1,000, 10,000 and 100,000 devices, as
// whole processes: the counter us_per_device is the figure to compare
// across sizes (a tool linear in the board keeps it level).
//
//   build/bench/tool_scale_bench --benchmark_filter='routers/10000'
#include "board_shapes.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr std::size_t kSizes[] = {1'000, 10'000, 100'000};

// The boards written so far, removed when the benchmark ends.
class Boards {
public:
  ~Boards() {
    for (const auto &[key, path] : written_)
      std::remove(path.c_str());
  }

  // The board of a shape and size, written to the temp folder at first use.
  const std::string &file(const bench::BoardShape &shape, std::size_t devices) {
    const std::string key = std::string(shape.name) + "-" + std::to_string(devices);
    auto found = written_.find(key);
    if (found != written_.end()) return found->second;
    const char *temp = std::getenv("TMPDIR");
    const std::string path = std::string(temp && *temp ? temp : "/tmp") + "/pyrtessel-bench-" +
                             key + "-" + std::to_string(getpid()) + ".toml";
    std::ofstream(path, std::ios::binary) << shape.text(devices);
    return written_.emplace(key, path).first->second;
  }

private:
  std::map<std::string, std::string> written_;
};

Boards boards;

// Runs the host with its output to /dev/null; its exit status.
int RunHost(const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void HostCommand(benchmark::State &state, const bench::BoardShape &shape, const char *command) {
  const auto devices = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> arguments{PYRTESSEL_HOST_PATH, command, boards.file(shape, devices),
                                     "--lib", PYRTESSEL_LIBRARY_PATH};
  if (std::string(command) == "run") arguments.push_back("--allow-warnings");
  for (auto _ : state) {
    // 0: ok; 1: problems found (the shapes declare no paths); anything else failed.
    const int status = RunHost(arguments);
    if (status != 0 && status != 1) state.SkipWithError("pyrtessel-host failed");
  }
  // Seconds per (iteration x million devices): microseconds a device.
  state.counters["us_per_device"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(devices) / 1e6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RegisterAll() {
  for (const char *command : {"run", "check"})
    for (const bench::BoardShape &shape : bench::kBoardShapes) {
      auto *benchmark = benchmark::RegisterBenchmark(
          (std::string(command) + "/" + std::string(shape.name)).c_str(),
          [&shape, command](benchmark::State &state) { HostCommand(state, shape, command); });
      for (std::size_t devices : kSizes)
        benchmark->Arg(static_cast<long>(devices));
      benchmark->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    }
}

} // namespace

int main(int argc, char **argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
