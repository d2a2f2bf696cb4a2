#!/usr/bin/env python3
"""Instructions of a board-file load against a bare toml++ parse of the same file.

Runs bench/board_load_count under `valgrind --tool=callgrind`, collecting
only inside its Measure functions (the text's generation and the loaded
board's destruction are left out), once for the parse alone and once for
the load, per shape and size, and prints both counts, the load's
instructions per device and the ratio of load to parse. The load is
board::ParseBoardFile: the loader's checks of the text, the parse, every key
read and checked, the board's configuration, the simulated hardware and the
link checks. Shapes (bench/board_shapes.hpp):

  routers   N/2 linkmux_p routers on the primary chain, one subpath each
            with one core behind it
  nested    N linkmux_p routers, each behind the one subpath of the one
            before, and a core behind the last
  subpaths  one linkmux_t router with N subpaths, a core behind each

  scripts/load-scale.py [--build build] [--sizes 1000,10000,100000]
                        [--shapes routers,nested,subpaths]
"""
import argparse
import os
import sys
import tempfile

from instruction_count import instructions


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--shapes", default="routers,nested,subpaths")
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "board_load_count")
    with tempfile.TemporaryDirectory(prefix="pyrtessel-load-scale-") as folder:
        for shape in args.shapes.split(","):
            for size in [int(s) for s in args.sizes.split(",")]:
                parse = instructions([program, shape, str(size), "parse"], folder, "*Measure*")
                load = instructions([program, shape, str(size), "load"], folder, "*Measure*")
                print(f"{shape:9} {size:>7} devices: parse {parse:>14,}  load {load:>14,}  "
                      f"({load / size:8.0f} per device)  load / parse {load / parse:5.2f}x")
                sys.stdout.flush()


if __name__ == "__main__":
    main()
