#!/usr/bin/env python3
"""Instruction cost of the tracing stand-in per forwarded call.

Runs `pyrtessel-host run BOARD` under `valgrind --tool=callgrind` with the
stand-in (BUILD/libpyrtessel-trace.so) in front of BUILD/libpyrtessel.so,
its log going to /dev/null, and reads the call graph:

  stand-in cost = the inclusive cost of every call into the stand-in from
                  outside it (the host calling an export or a route
                  operation, the component calling a database or scan
                  service operation)
                - the inclusive cost of the calls the stand-in makes out of
                  itself to the component, to the host, to write() and to
                  its one-time start (loading the real library, the header)

and reports it per forwarded call, overall and for the scan-service calls
alone. The figure counts everything the stand-in does for a call (building
the line, the lock, the copies), except handing the line to the system.

Usage: scripts/trace-cost.py [--build BUILD] [--board BOARD]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from collections import defaultdict

SCAN_OPERATIONS = {"SelectPath", "IdleDelay", "MoveState", "ScanFill", "ScanOut", "ScanInOut",
                   "Control", "PodConnect", "PodDisconnect"}
# Calls out of the stand-in that are not its own cost.
EXCLUDED_CALLEES = re.compile(r"(^|[^A-Za-z_])(write|__libc_write|__GI___libc_write|"
                              r"pthread_once|__pthread_once|___pthread_once|StartSession)\b")


def operation_name(function):
    """The bare name of a function: trace::(anonymous namespace)::ScanOut(...) -> ScanOut."""
    names = re.findall(r"(\w+)\(", function)
    return names[-1] if names else function


def parse_callgrind(path):
    """Edges (caller object, caller, callee object, callee) -> [calls, inclusive Ir]."""
    edges = defaultdict(lambda: [0, 0])
    ob = fn = cob = cfn = None
    pending_calls = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("ob="):
                ob = line[3:]
            elif line.startswith("fn="):
                fn = line[3:]
                cob = None
            elif line.startswith("cob="):
                cob = line[4:]
            elif line.startswith("cfn="):
                cfn = line[4:]
            elif line.startswith("calls="):
                pending_calls = int(line[6:].split()[0])
            elif pending_calls is not None and line and line[0].isdigit():
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                edge = edges[(ob, fn, cob if cob else ob, cfn)]
                edge[0] += pending_calls
                edge[1] += cost
                pending_calls = None
                cob = None
    return edges


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--board", default="examples/boards/linkmux_r.toml")
    args = parser.parse_args()

    stand_in = os.path.abspath(os.path.join(args.build, "libpyrtessel-trace.so"))
    real = os.path.abspath(os.path.join(args.build, "libpyrtessel.so"))
    host = os.path.abspath(os.path.join(args.build, "pyrtessel-host"))
    with tempfile.TemporaryDirectory() as folder:
        front = os.path.join(folder, "libpyrtessel.so")
        shutil.copy(stand_in, front)
        shutil.copy(real, os.path.join(folder, "libpyrtessel-real.so"))
        out = os.path.join(folder, "callgrind.out")
        env = dict(os.environ, PYRTESSEL_TRACE_FILE="/dev/null")
        subprocess.run(["valgrind", "--tool=callgrind", "--compress-strings=no",
                        "--compress-pos=no", f"--callgrind-out-file={out}", host, "run",
                        args.board, "--lib", front], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        edges = parse_callgrind(out)

    def is_stand_in(obj):
        return obj is not None and obj.endswith("/libpyrtessel.so") and folder in obj

    inward = outward = calls = 0
    scan_inward = scan_outward = scan_calls = 0
    scan_callers = set()
    for (ob, fn, cob, cfn), (count, cost) in edges.items():
        if not is_stand_in(ob) and is_stand_in(cob):
            inward += cost
            calls += count
            if operation_name(cfn) in SCAN_OPERATIONS:
                scan_inward += cost
                scan_calls += count
                scan_callers.add(cfn)
    for (ob, fn, cob, cfn), (count, cost) in edges.items():
        if is_stand_in(ob) and not is_stand_in(cob):
            own_library_call = not EXCLUDED_CALLEES.search(cfn)
            leaves = cob.endswith("libpyrtessel-real.so") or cob == host
            if leaves or not own_library_call:
                outward += cost
                if fn in scan_callers:
                    scan_outward += cost
        if is_stand_in(ob) and is_stand_in(cob) and "StartSession" in cfn and \
                "call_once" not in fn and "once" not in fn:
            outward += cost
    if os.environ.get("TRACE_COST_EDGES"):
        for (ob, fn, cob, cfn), (count, cost) in sorted(edges.items(), key=lambda e: -e[1][1])[:40]:
            if is_stand_in(ob) or is_stand_in(cob):
                print(f"{count:8} {cost:12} {fn[:60]} -> {cfn[:60]} ({os.path.basename(cob)})")
    print(f"board {args.board}: {calls} calls into the stand-in, {scan_calls} of them scan-service calls")
    print(f"stand-in cost per call: {(inward - outward) / max(calls, 1):.0f} instructions")
    print(f"stand-in cost per scan-service call: "
          f"{(scan_inward - scan_outward) / max(scan_calls, 1):.0f} instructions")


if __name__ == "__main__":
    sys.exit(main())
