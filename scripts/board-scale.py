#!/usr/bin/env python3
"""How the tool's cost grows with the board.

Generates boards of a few shapes at several sizes (nothing is committed),
runs `pyrtessel-host run` (the default tour, trace to /dev/null) and
`pyrtessel-host check` on each, and prints the median wall time, the peak
memory and the time per item, with the ratio of the time per item at the
largest size to that at the smallest: a tool linear in the board has a
ratio near 1. Shapes:

  routers   N/2 linkmux_p routers on the primary chain, one subpath each
            with one core behind it (N devices)
  nested    N linkmux_p routers, each behind the one subpath of the one
            before, and a core behind the last
  subpaths  one linkmux_t router with N subpaths, a core behind each; the
            subpaths share the router's 32 port addresses, so a connect
            links N/32 of them at once (the tour's work grows as N * N/32)
  chain     one linkmux_p router and N - 1 cores on the primary chain, the
            router with one subpath and a core behind it
  wide      one linkmux_t router with 32 subpaths, the N cores shared out
            behind them

Wall-clock figures on a shared machine: quote the ratios, which compare
runs made one after the other in one call.

  scripts/board-scale.py [--build build] [--sizes 1000,10000] [--runs 3]
                         [--shapes routers,nested,chain,wide,subpaths]
                         [--commands run,check]
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

PROBE = ('[settings]\n"ORBEX.ECOM_DRVR" = "C:\\\\drivers\\\\ecom.dll"\n'
         '"ORBEX.ECOM_PORT" = 1\n\n')


def routers_board(devices):
    out = ['[board]\nname = "routers"\n\n', PROBE]
    count = max(devices // 2, 1)
    for i in range(count):
        out.append(f'[[device]]\nname = "r{i}"\nfamily = "linkmux_p"\n\n')
        out.append(f'[[device]]\nname = "c{i}"\nfamily = "cortex"\n\n')
    for i in range(count):
        out.append(f'[[subpath]]\nname = "s{i}"\nrouter = "r{i}"\ndevices = ["c{i}"]\n'
                   f'"SUBPATH.ADDRESS" = 1\n\n')
    return "".join(out), 2 * count


def nested_board(devices):
    out = ['[board]\nname = "nested"\n\n', PROBE]
    for i in range(devices):
        out.append(f'[[device]]\nname = "r{i}"\nfamily = "linkmux_p"\n\n')
    out.append('[[device]]\nname = "core"\nfamily = "cortex"\n\n')
    for i in range(devices):
        inner = f"r{i + 1}" if i + 1 < devices else "core"
        out.append(f'[[subpath]]\nname = "s{i}"\nrouter = "r{i}"\ndevices = ["{inner}"]\n'
                   f'"SUBPATH.ADDRESS" = 1\n\n')
    return "".join(out), devices + 1


def linkmux_t_and_cores(name, cores):
    """The board's header, linkmux_t router t0 and cores c0, c1, ..."""
    out = [f'[board]\nname = "{name}"\n\n', PROBE,
           '[[device]]\nname = "t0"\nfamily = "linkmux_t"\n\n']
    for i in range(cores):
        out.append(f'[[device]]\nname = "c{i}"\nfamily = "cortex"\n\n')
    return out


def subpaths_board(devices):
    out = linkmux_t_and_cores("subpaths", devices)
    for i in range(devices):
        out.append(f'[[subpath]]\nname = "s{i}"\nrouter = "t0"\ndevices = ["c{i}"]\n'
                   f'"SUBPATH.TYPE" = "both"\n"SUBPATH.ADDRESS" = {i % 32}\n\n')
    return "".join(out), devices + 1


def chain_board(devices):
    out = ['[board]\nname = "chain"\n\n', PROBE,
           '[[device]]\nname = "r0"\nfamily = "linkmux_p"\n\n']
    for i in range(max(devices - 1, 1)):
        out.append(f'[[device]]\nname = "c{i}"\nfamily = "cortex"\n\n')
    out.append('[[device]]\nname = "inner"\nfamily = "cortex"\n\n')
    out.append('[[subpath]]\nname = "s0"\nrouter = "r0"\ndevices = ["inner"]\n'
               '"SUBPATH.ADDRESS" = 1\n\n')
    return "".join(out), max(devices - 1, 1) + 2


WIDE_SUBPATHS = 32


def wide_board(devices):
    out = linkmux_t_and_cores("wide", devices)
    for s in range(WIDE_SUBPATHS):
        members = ", ".join(f'"c{i}"' for i in range(s, devices, WIDE_SUBPATHS))
        out.append(f'[[subpath]]\nname = "s{s}"\nrouter = "t0"\ndevices = [{members}]\n'
                   f'"SUBPATH.TYPE" = "both"\n"SUBPATH.ADDRESS" = {s}\n\n')
    return "".join(out), devices + 1


SHAPES = {"routers": routers_board, "nested": nested_board, "subpaths": subpaths_board,
          "chain": chain_board, "wide": wide_board}


def timed(argv, seconds):
    """Wall seconds and peak memory (KB) of one run; None past the time bound."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    start = time.monotonic()
    try:
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=seconds, check=False)
    except subprocess.TimeoutExpired:
        return None, None
    wall = time.monotonic() - start
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return wall, max(peak, before)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--shapes", default="routers,nested,chain,wide")
    parser.add_argument("--commands", default="run,check")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds a run may take")
    args = parser.parse_args()
    host = os.path.join(args.build, "pyrtessel-host")
    library = os.path.join(args.build, "libpyrtessel.so")
    sizes = [int(size) for size in args.sizes.split(",")]
    with tempfile.TemporaryDirectory(prefix="pyrtessel-scale-") as folder:
        for shape in args.shapes.split(","):
            for command in args.commands.split(","):
                per_item = []
                for size in sizes:
                    text, items = SHAPES[shape](size)
                    board = os.path.join(folder, f"{shape}-{size}.toml")
                    with open(board, "w") as out:
                        out.write(text)
                    argv = [host, command, board, "--lib", library]
                    if command == "run":
                        argv.append("--allow-warnings")
                    walls = []
                    for _ in range(args.runs):
                        wall, peak = timed(argv, args.timeout)
                        if wall is None:
                            break
                        walls.append(wall)
                    if not walls:
                        print(f"{shape:9} {command:5} {items:>8} devices: more than "
                              f"{args.timeout:.0f} s")
                        continue
                    median = statistics.median(walls)
                    per_item.append(median / items)
                    print(f"{shape:9} {command:5} {items:>8} devices: {median:8.3f} s, "
                          f"{median / items * 1e6:8.1f} us per device, peak {peak} KB")
                    sys.stdout.flush()
                if len(per_item) == len(sizes) and len(sizes) > 1:
                    print(f"{shape:9} {command:5} per device, largest / smallest: "
                          f"{per_item[-1] / per_item[0]:.2f}x")


if __name__ == "__main__":
    main()
