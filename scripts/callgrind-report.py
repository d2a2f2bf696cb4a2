#!/usr/bin/env python3
"""Instruction counts of the component under callgrind.

Runs bench/component_count (built in BUILD, default build-perf) once per
case under `valgrind --tool=callgrind`, with collection limited to its
Measure functions, and reports:

  * per driven family and route operation: the component's own
    instructions per scan-service call (the self cost of every function
    that is not the host's: the database, the scan service and the
    benchmark loop, all in namespace pyrbench, are left out), the same for
    a replay of the recorded calls (the least code that builds each request
    on the stack from an array and calls the same service), and their
    ratio;
  * a plain linkmux_p connect + disconnect of one subpath on boards of
    1,000 and 100,000 items, in own instructions per operation;
  * handle creation + deletion per item on boards of 1,000 and 100,000
    items;
  * the allocations the component made per route operation.

Usage: scripts/callgrind-report.py [--build BUILD] [--repeats N] [--top N] [--files N]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from collections import defaultdict

FAMILIES = ["linkmux_p", "linkmux_q", "linkmux_r", "linkmux_r_lite", "linkmux_t"]
OPERATIONS = ["open", "connect", "disconnect", "close"]
SUBPATHS = 4          # subpaths per connect and disconnect
BOARD_ITEMS = 64      # board of the per-family figures
FULL_MODE = 0         # full sequences: status tests and ready waits
PLAIN_MODE = 1
ALLOCATORS = {"malloc", "calloc", "realloc", "operator new(unsigned long)"}
HOST_PREFIX = "pyrbench::"


def parse_callgrind(path):
    """Self cost per function, the component's self cost per source file
    (code inlined from a header counts for the header), and allocator calls
    made by non-host code."""
    self_cost = defaultdict(int)
    file_cost = defaultdict(int)
    allocations = 0
    fn = None
    cfn = None
    function_file = current_file = None
    skip_next_cost = False
    pending_calls = 0
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            if line.startswith("fl="):
                function_file = current_file = line[3:]
                continue
            if line.startswith(("fi=", "fe=")):
                current_file = line[3:]
                continue
            if line.startswith("fn="):
                fn = line[3:]
                current_file = function_file
                continue
            if line.startswith("cfn="):
                cfn = line[4:]
                continue
            if line.startswith("calls="):
                pending_calls = int(line[6:].split()[0])
                skip_next_cost = True
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                parts = line.split()
                if skip_next_cost:
                    # The inclusive cost of a call: not the caller's own.
                    skip_next_cost = False
                    if cfn is not None and strip_args(cfn) in ALLOCATORS \
                            and fn is not None and not fn.startswith(HOST_PREFIX):
                        allocations += pending_calls
                    continue
                if len(parts) >= 2 and fn is not None:
                    self_cost[fn] += int(parts[1])
                    if not fn.startswith(HOST_PREFIX):
                        file_cost[current_file] += int(parts[1])
    return self_cost, file_cost, allocations


def strip_args(name):
    return name if name.startswith("operator new") else re.sub(r"\(.*$", "", name).split("'")[0]


def run_case(program, arguments):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "callgrind.out")
        command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                   "--toggle-collect=pyrbench::Measure*", "--compress-strings=no",
                   "--compress-pos=no", program] + arguments
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(command), result.stderr[-2000:]))
        costs, files, allocations = parse_callgrind(out)
        printed = result.stdout.split()
    component = sum(c for f, c in costs.items() if not f.startswith(HOST_PREFIX))
    replay = sum(c for f, c in costs.items() if f.startswith(HOST_PREFIX + "Replay"))
    figures = dict(zip(printed[::2], (int(v) for v in printed[1::2])))
    return component, replay, allocations, figures, costs, files


def source_name(path):
    """A source file's path from the project's root, when it lies there."""
    if path is None:
        return "?"
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..")) + os.sep
    return path[len(root):] if path.startswith(root) else path


def top_functions(costs, count):
    own = [(c, f) for f, c in costs.items() if not f.startswith(HOST_PREFIX)]
    return sorted(own, reverse=True)[:count]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..",
                                                         "build-perf"))
    parser.add_argument("--repeats", type=int, default=50)
    parser.add_argument("--top", type=int, default=0,
                        help="also list the N functions of highest own cost per family")
    parser.add_argument("--files", type=int, default=0,
                        help="also list the N source files of highest own cost per family, "
                             "with their share (code inlined from a header counts for it)")
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "component_count")
    if not os.path.exists(program):
        sys.exit("no %s: build the target component_count first" % program)
    repeats = args.repeats

    print("Own instructions per scan-service call (%d subpaths, full sequences, "
          "board of %d items)" % (SUBPATHS, BOARD_ITEMS))
    print("%-16s %-11s %6s %10s %10s %7s %7s" % ("family", "operation", "calls", "own/call",
                                                  "replay", "ratio", "allocs"))
    worst = 0.0
    allocations_per_operation = 0.0
    for family in FAMILIES:
        total_component = total_replay = total_calls = 0
        tops = defaultdict(int)
        by_file = defaultdict(int)
        for operation in OPERATIONS:
            component, replay, allocations, figures, costs, files = run_case(
                program, ["route", family, operation, str(SUBPATHS), str(BOARD_ITEMS),
                          str(repeats), str(FULL_MODE)])
            calls = figures["calls"] * repeats
            total_component += component
            total_replay += replay
            total_calls += calls
            allocations_per_operation = max(allocations_per_operation, allocations / repeats)
            for c, f in top_functions(costs, 50):
                tops[f] += c
            for f, c in files.items():
                by_file[f] += c
            print("%-16s %-11s %6d %10.1f %10.1f %7.2f %7.1f" % (
                family, operation, figures["calls"], component / calls, replay / calls,
                component / replay, allocations / repeats))
        ratio = total_component / total_replay
        worst = max(worst, ratio)
        print("%-16s %-11s %6s %10.1f %10.1f %7.2f" % (
            family, "all four", "", total_component / total_calls, total_replay / total_calls,
            ratio))
        if args.top:
            for f, c in sorted(tops.items(), key=lambda x: -x[1])[:args.top]:
                print("      %8.1f  %s" % (c / total_calls, f[:110]))
        if args.files:
            for f, c in sorted(by_file.items(), key=lambda x: -x[1])[:args.files]:
                print("      %8.1f  %5.1f%%  %s" % (c / total_calls, 100.0 * c / total_component,
                                                  source_name(f)))

    print()
    print("Plain linkmux_p connect + disconnect of one subpath, own instructions per operation")
    route = {}
    for items in (1000, 100000):
        per_operation = 0.0
        for operation in ("connect", "disconnect"):
            component, _, _, _, _, _ = run_case(
                program, ["route", "linkmux_p", operation, "1", str(items), str(repeats),
                          str(PLAIN_MODE)])
            per_operation += component / repeats / 2
        route[items] = per_operation
        print("  %7d items: %10.1f" % (items, per_operation))
    print("  ratio 100,000 / 1,000: %.2fx" % (route[100000] / route[1000]))

    print()
    print("Handle creation + deletion, own instructions per item")
    creation = {}
    for items in (1000, 100000):
        component, _, _, _, _, _ = run_case(program, ["create", str(items), "1"])
        creation[items] = component / items
        print("  %7d items: %10.1f" % (items, creation[items]))
    print("  ratio 100,000 / 1,000: %.2fx" % (creation[100000] / creation[1000]))

    print()
    print("Worst family ratio to the replay: %.2f" % worst)
    print("Allocations per route operation: %g" % allocations_per_operation)


if __name__ == "__main__":
    main()
