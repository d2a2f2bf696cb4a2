// The program whose instructions scripts/load-scale.py counts under
// callgrind: a generated board (bench/board_shapes.hpp) loaded once, or
// only parsed by toml++. The script limits collection to the Measure
// functions, so the text's generation and the result's destruction are
// left out; the parse's table is freed inside MeasureParse, as the loader
// frees its own.
//
//   board_load_count SHAPE DEVICES parse|load
//     parse: toml::parse of the text alone
//     load:  board::ParseBoardFile of the same text (the loader's checks of
//            the text, the parse, every key read and checked, the board's
//            configuration, the simulated hardware and the link checks)
//   Prints the number of devices loaded, or of top-level tables parsed.
#include "bench/board_shapes.hpp"
#include "board/board_file.hpp"

#include <toml++/toml.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr std::string_view kBoardPath = "board.toml";

[[gnu::noinline]] std::size_t MeasureParse(const std::string &text) {
  return toml::parse(text, kBoardPath).size();
}

[[gnu::noinline]] board::BoardFile MeasureLoad(const std::string &text) {
  return board::ParseBoardFile(text, std::string(kBoardPath));
}

const bench::BoardShape *ShapeNamed(std::string_view name) {
  for (const bench::BoardShape &shape : bench::kBoardShapes)
    if (shape.name == name) return &shape;
  return nullptr;
}

} // namespace

int main(int argc, char **argv) {
  const bench::BoardShape *shape = argc == 4 ? ShapeNamed(argv[1]) : nullptr;
  const std::string what = argc == 4 ? argv[3] : "";
  if (shape == nullptr || (what != "parse" && what != "load")) {
    std::fprintf(stderr, "usage: board_load_count routers|nested|subpaths DEVICES parse|load\n");
    return 2;
  }
  const std::string text = shape->text(std::strtoul(argv[2], nullptr, 10));
  try {
    if (what == "parse") {
      std::printf("%zu\n", MeasureParse(text));
    } else {
      const board::BoardFile file = MeasureLoad(text);
      std::printf("%zu\n", file.hardware.taps.size());
    }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "board_load_count: %s\n", error.what());
    return 1;
  }
  return 0;
}
