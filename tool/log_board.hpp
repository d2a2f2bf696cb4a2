// The board a session log tells of: what the component read from the
// host's database (settings, families, devices with their entries and
// keys, subpaths with members and routers), the steps the host took, the
// path values it selected, and the hardware of the subpaths' ports as far
// as the captures show it. Written back as a board file the loader takes.
#pragma once

#include "tool/session_log.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tool {

// A configuration key as the component read it: the values its readers
// got (a text, a number, a flag), or read and not set (found 0).
struct LoggedKey {
  std::string key;
  bool found = false;
  std::optional<std::string> text;
  std::optional<std::uint32_t> number;
  std::optional<std::uint32_t> flag;
};

struct LoggedItem {
  std::uint32_t id = 0;
  std::vector<LoggedKey> keys; // in the order first read
  LoggedKey &key(const std::string &name);
  const LoggedKey *find(const std::string &name) const;
};

struct LoggedDevice : LoggedItem {
  std::string name;
  std::optional<std::string> entryFamily; // the device entry's family keyword
  std::uint32_t clockField = 0, entryWord = 0, defaultWord = 0, customWord = 0;
  std::optional<std::string> summaryFamily; // GetDeviceSummary's family text
  std::uint32_t controlPowerUp = 0;         // fitted: router control bits set at power-up
};

struct LoggedSubpath : LoggedItem {
  std::string name;
  std::optional<std::uint32_t> router; // the router's item id
  std::vector<std::uint32_t> members;  // device item ids
  bool membersWalked = false;          // whether the component walked them
  // The port behind it, fitted to the captures.
  std::uint32_t readyLatency = 0;
  bool neverReady = false;
  bool present = true;
  std::uint32_t statusBits = 3;                    // both status bits read 1: the port is up
  std::optional<std::uint32_t> secondReadyLatency; // ready bit 2, where it differs
  std::uint32_t powerUp = 0;                       // the port register's bits at power-up
};

struct LoggedPath {
  std::uint64_t value = 0;
  std::vector<std::uint32_t> subpaths; // linked when the host selected the value
};

struct LoggedStep {
  std::string op; // create, delete, open, close, connect, disconnect
  std::uint32_t handle = 0;
  std::uint32_t instance = 1;
  std::uint32_t router = 0; // device index
  std::uint32_t mode = 0;
  std::vector<std::uint32_t> subpaths;
  std::optional<std::uint64_t> path;
  std::size_t line = 0;
};

struct LoggedBoard {
  std::optional<LoggedItem> settings;
  std::vector<LoggedItem> families;
  std::map<std::uint32_t, std::string> familyNames; // by item id
  std::vector<LoggedDevice> devices;                // in device-index order
  std::vector<LoggedSubpath> subpaths;
  std::vector<LoggedPath> paths;
  std::vector<LoggedStep> steps;
  std::optional<std::int32_t> podConnect, podDisconnect; // what the pod answered
  std::vector<std::string> notes;                        // what the file cannot say, as comments

  const LoggedDevice *device(std::uint32_t id) const;
  const LoggedSubpath *subpath(std::uint32_t id) const;
};

// Everything the log tells of the board; the ports at their defaults.
LoggedBoard CollectBoard(const SessionLog &log);

// The board file; `source` names the log in its opening comment.
std::string BoardFileText(const LoggedBoard &board, const std::string &source);

} // namespace tool
