// The tracing stand-in as the tests install it, and the environment its
// children see.
#pragma once

#include "host_process.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace hosttest {

// A host folder as an integrator makes it: the stand-in under the
// component's name, the component under its fixed second name.
class TraceFolder {
public:
  explicit TraceFolder(bool withRealLibrary = true) {
    char pattern[] = "/tmp/pyrtessel-trace-test-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::filesystem::copy_file(PYRTESSEL_TRACE_LIBRARY, standIn());
    if (withRealLibrary)
      std::filesystem::copy_file(PYRTESSEL_LIBRARY, folder_ + "/libpyrtessel-real.so");
  }
  ~TraceFolder() { std::filesystem::remove_all(folder_); }
  TraceFolder(const TraceFolder &) = delete;
  TraceFolder &operator=(const TraceFolder &) = delete;
  const std::string &folder() const { return folder_; }
  std::string standIn() const { return folder_ + "/libpyrtessel.so"; }
  std::string log() const { return folder_ + "/session.jsonl"; }

private:
  std::string folder_;
};

// An environment variable set for the children of one test, then restored.
class ScopedEnvironment {
public:
  ScopedEnvironment(const char *name, const std::string &value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old, hadOld_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (hadOld_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

private:
  const char *name_;
  std::string old_;
  bool hadOld_ = false;
};

inline HostRun RunThrough(const TraceFolder &folder, const std::string &board,
                          const std::vector<std::string> &extra = {}) {
  ScopedEnvironment logFile("PYRTESSEL_TRACE_FILE", folder.log());
  std::vector<std::string> arguments{"run", board, "--format", "jsonl", "--lib", folder.standIn()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return RunHost(arguments);
}

} // namespace hosttest
