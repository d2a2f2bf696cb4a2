// What the commands need before they run, each had in one way: the board
// file loaded, the component library loaded, the board's simulator built.
// Each says why it could not be had on the stream it is given and returns
// nothing; the command picks its exit code.
#pragma once

#include "tool/library.hpp"

#include "board/board_file.hpp"
#include "sim/simulator.hpp"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tool {

// The problem is written as the loader words it, then `after` (such as
// check's "1 problem" line).
std::optional<board::BoardFile> LoadBoard(const std::string &path, std::ostream &say,
                                          std::string_view after = "");

// `path`, else the library beside the tool (DefaultLibraryPath).
std::unique_ptr<ComponentLibrary> LoadLibrary(const std::string &path, std::ostream &err);

// "<board file>: the simulator cannot model this board: <why>".
std::unique_ptr<sim::Simulator> BuildSimulator(const board::BoardFile &board, std::ostream &err);

// Why the simulator cannot model the board; nothing when it can.
std::optional<std::string> ModelProblem(const sim::BoardSpec &spec);

} // namespace tool
