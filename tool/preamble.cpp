/*
 * Turns the exceptions of the loaders and of the simulator's constructor into a message and an
 * empty result, so that a command tests one value instead of catching. Each function catches one
 * exception type and what derives from it; anything else passes on to the caller.
 */
#include "tool/preamble.hpp"

#include <stdexcept>

namespace tool {

std::optional<board::BoardFile> LoadBoard(const std::string &path, std::ostream &say,
                                          std::string_view after) {
  try {
    return board::LoadBoardFile(path);
  } catch (const board::BoardFileError &error) {
    say << error.problem().text() << "\n" << after;
    return std::nullopt;
  }
}

std::unique_ptr<ComponentLibrary> LoadLibrary(const std::string &path, std::ostream &err) {
  try {
    return std::make_unique<ComponentLibrary>(path.empty() ? DefaultLibraryPath() : path);
  } catch (const LibraryError &error) {
    err << "pyrtessel-host: " << error.what() << "\n";
    return nullptr;
  }
}

std::unique_ptr<sim::Simulator> BuildSimulator(const board::BoardFile &board, std::ostream &err) {
  try {
    return std::make_unique<sim::Simulator>(board.hardware);
  } catch (const std::invalid_argument &error) {
    err << board.path << ": the simulator cannot model this board: " << error.what() << "\n";
    return nullptr;
  }
}

std::optional<std::string> ModelProblem(const sim::BoardSpec &spec) {
  try {
    // Built only to see whether the constructor throws; the simulator itself is dropped at once.
    sim::Simulator probe(spec);
  } catch (const std::invalid_argument &error) {
    return error.what();
  }
  return std::nullopt;
}

} // namespace tool
