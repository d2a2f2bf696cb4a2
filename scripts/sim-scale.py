#!/usr/bin/env python3
"""Instructions per scan-service call of the simulator, by chain length.

Runs bench/sim_count under `valgrind --tool=callgrind` at two round counts
for each chain length and kind of call, and prints the difference per
call (start-up and the board's construction cancel out), with its growth
from the shortest chain to each longer one:

  dr        data scans of the router (a write, a held/now read pair) with
            every other TAP in BYPASS, whole scans
  ir        instruction scans (a write and an all-ones fill), whole scans
  dr pins   the data scans, every bit clocked through the pins (the path
            serve and run --vcd take), also per TCK

  scripts/sim-scale.py [--build build] [--taps 10,100,1000,10000] [--rounds 20]
"""
import argparse
import os
import sys
import tempfile

from instruction_count import instructions

CALLS = {"dr": 3, "ir": 2}
# TCK per round of the pin path, besides the chain's own bits: the data
# scans' 32 bits, three times, with a BYPASS bit per other TAP each time.
DR_BITS_PER_ROUND = 3 * 32


def per_round(program, taps, kind, pins, rounds, folder):
    extra = ["pins"] if pins else []
    low = instructions([program, str(taps), str(rounds), kind] + extra, folder)
    high = instructions([program, str(taps), str(2 * rounds), kind] + extra, folder)
    return (high - low) / rounds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--taps", default="10,100,1000,10000")
    parser.add_argument("--pin-taps", default="10,100,1000")
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "sim_count")
    cases = [("dr", False, [int(t) for t in args.taps.split(",")]),
             ("ir", False, [int(t) for t in args.taps.split(",")]),
             ("dr", True, [int(t) for t in args.pin_taps.split(",")])]
    with tempfile.TemporaryDirectory(prefix="pyrtessel-sim-scale-") as folder:
        for kind, pins, chain_lengths in cases:
            first = None
            for taps in chain_lengths:
                cost = per_round(program, taps, kind, pins, args.rounds, folder) / CALLS[kind]
                first = first or cost
                line = (f"{kind + (' pins' if pins else ''):8} {taps:>6} TAPs: "
                        f"{cost:12.0f} instructions per call, {cost / first:6.2f}x the "
                        f"{chain_lengths[0]}-TAP chain")
                if pins:
                    tck = (DR_BITS_PER_ROUND + 3 * (taps - 1)) / CALLS[kind]
                    line += f"; {cost / tck:8.1f} per TCK"
                print(line)
                sys.stdout.flush()


if __name__ == "__main__":
    main()
