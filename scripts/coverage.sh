#!/usr/bin/env bash
# Line and branch coverage of the library (src/) under the whole test suite.
#
# Builds everything with gcc --coverage at -O0 (Debug) in a tree of its own,
# runs every test (ctest), and prints one line per source file of the
# library, lines and branches taken, then every line never run and every
# branch never taken. The branches the compiler adds for exceptions that are
# only thrown inside the C++ runtime, and those it can prove never taken,
# are left out (gcovr --exclude-throw-branches
# --exclude-unreachable-branches; the first is applied after the merge of
# the object files, see below): they are not decisions of this code. It
# fails when a test fails or the library falls below the goal.
#
# Usage: scripts/coverage.sh
# Environment: BUILD_COV (build folder, default build-cov), JOBS (default
# nproc), COVERAGE_MIN_LINES and COVERAGE_MIN_BRANCHES (the goal in percent,
# default 99 and 95; 0 reports without failing), CTEST_ARGS (more arguments
# for ctest, e.g. "-E Scale" to leave out tests by name).
# Reports: $BUILD_COV/coverage/ holds gcovr's JSON report and an HTML page
# per source file (index.html) that marks every line and branch.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${BUILD_COV:-build-cov}"
jobs="${JOBS:-$(nproc)}"
min_lines="${COVERAGE_MIN_LINES:-99}"
min_branches="${COVERAGE_MIN_BRANCHES:-95}"

scripts/install-deps.sh native coverage

# The shared library keeps its six exports only: the coverage runtime linked
# into it stays hidden (the test shared_library_exports checks the table).
# SOURCE_DATE_EPOCH would map the source folder to a fixed name in the
# objects (cmake/Reproducible.cmake), and gcovr would not find the sources.
unset SOURCE_DATE_EPOCH
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS=--coverage -DCMAKE_CXX_FLAGS=--coverage \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage \
  "-DCMAKE_SHARED_LINKER_FLAGS=--coverage -Wl,--exclude-libs,libgcov.a"
cmake --build "$build" -j "$jobs"

# Counts of an earlier run would add up with this one's. A failed test
# fails the command, after the report; a test without a time limit of its
# own gets 300 s (the coverage build runs at -O0 with counters).
find "$build" -name '*.gcda' -delete
tests_failed=0
# shellcheck disable=SC2086 # CTEST_ARGS holds separate arguments
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 ${CTEST_ARGS:-} ||
  tests_failed=1

report="$build/coverage"
mkdir -p "$report"
# gcovr 5.2 drops the branches gcov marks as thrown (--exclude-throw-branches)
# file by file, before it merges the object files: an inline function of a
# header is compiled into many objects, gcov marks the exception edges only
# in the object whose copy ran, and the other copies would bring them back
# as branches never taken. So the JSON report keeps them with their mark,
# and the summary below drops every marked branch after the merge. The
# HTML report is gcovr's own, with both options.
# Only this build folder is searched for counts (the default, the whole
# checkout, holds other builds, and wine's z: drive leads to the whole file
# system); the compiler checks of its configure step leave notes of their own.
gcovr_options=(--root "$root" --object-directory "$build" --filter "$root/src/"
  --exclude-directories '.*/CMakeFiles/[0-9.]+$' --exclude-unreachable-branches -j "$jobs")
gcovr "${gcovr_options[@]}" --json "$report/coverage.json" "$build"
gcovr "${gcovr_options[@]}" --exclude-throw-branches --html-details "$report/index.html" "$build"

goal_missed=0
python3 - "$report" "$min_lines" "$min_branches" <<'PYTHON' || goal_missed=1
import json
import os
import sys

report, min_lines, min_branches = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
details = json.load(open(os.path.join(report, "coverage.json")))


def percent(covered, total):
    return 100.0 * covered / total if total else 100.0


# Per file: lines and branches run and in all (exception edges left out),
# and every line never run or with a branch never taken, with its text.
files = []
missed = []
for entry in sorted(details["files"], key=lambda e: e["file"]):
    source = open(entry["file"], errors="replace").read().split("\n")
    counts = [0, 0, 0, 0]  # lines run, lines, branches taken, branches
    for line in entry["lines"]:
        if line.get("gcovr/noncode") or line.get("gcovr/excluded"):
            continue
        number = line["line_number"]
        branches = [b for b in line["branches"] if not b["throw"]]
        untaken = [i for i, b in enumerate(branches) if b["count"] == 0]
        counts[0] += line["count"] > 0
        counts[1] += 1
        counts[2] += len(branches) - len(untaken)
        counts[3] += len(branches)
        if line["count"] == 0:
            what = "line"
        elif untaken:
            what = f"branch {','.join(map(str, untaken))} of {len(branches)}"
        else:
            continue
        missed.append(f"{entry['file']}:{number}: {what}: {source[number - 1].strip()}")
    files.append((entry["file"], *counts))


def row(name, lines_covered, lines_total, branches_covered, branches_total):
    return (f"{name:<40} {lines_covered:>5}/{lines_total:<5} "
            f"{percent(lines_covered, lines_total):5.1f}% "
            f"{branches_covered:>5}/{branches_total:<5} "
            f"{percent(branches_covered, branches_total):5.1f}%")


totals = [sum(f[i] for f in files) for i in range(1, 5)]
print(f"{'File':<40} {'Lines':>18} {'Branches':>18}")
for f in files:
    print(row(*f))
print(row("Library (src/)", *totals))
print()
print("Missed (a line never run, or the branches never taken, counted from 0):")
for entry in missed:
    print("  " + entry)
print()
print(f"Goal: lines {min_lines:g}%, branches {min_branches:g}%. "
      f"Every line and branch marked: {os.path.join(report, 'index.html')}")
line_percent = percent(totals[0], totals[1])
branch_percent = percent(totals[2], totals[3])
if line_percent < min_lines or branch_percent < min_branches:
    print("coverage: below the goal", file=sys.stderr)
    sys.exit(1)
PYTHON
if [ "$tests_failed" -ne 0 ]; then
  echo "coverage: some tests failed (above); the figures count the runs that were made" >&2
fi
[ "$tests_failed" -eq 0 ] && [ "$goal_missed" -eq 0 ]
