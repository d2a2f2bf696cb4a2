#!/usr/bin/env python3
"""How many one-line mistakes in the component `pyrtessel-host run` notices.

Copies the tree to a temporary folder (the tree itself is never touched),
applies each mistake below to the copy's src/ in turn, builds the library,
and runs `pyrtessel-host run --lib MUTANT BOARD --format jsonl` on every
example board. A mistake is caught when, on some board, the run raises a
protocol warning, or its exit code or a step's status differs from the run
of the unchanged library. Prints one line per mistake, with the boards that
caught it (w: a warning, x: the exit code, s: a step's status), and the
count.

    scripts/mutation-check.py [--host PATH] [--boards DIR] [--keep DIR] [-j N] [--held-out]

--host and --boards default to build/pyrtessel-host and examples/boards of
this tree; give another tool (an older build) to measure its simulator on
the same mistakes. Not part of the test command: a full pass builds the
library once per mistake (a few minutes on 4 cores).
"""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

# (name, file under src/, text, replacement): each text occurs once in its file.
MISTAKES = [
    # --- scan primitives ---
    ("fill byte 0 in ScanOnes", "engine/primitives.hpp",
     "data.fill = detail::kFillOnes;", "data.fill = 0;"),
    ("data form word 1 in data scans", "engine/primitives.hpp",
     "RCX_DATA_FORM_BITS, RCX_SCAN_FIXED_WORD8, 0}};", "1, RCX_SCAN_FIXED_WORD8, 0}};"),
    ("fixed word 6 is 0 in fill scans", "engine/primitives.hpp",
     "RCX_SCAN_FIXED_WORD4, RCX_SCAN_FIXED_WORD5, 0,\n                                                RCX_DATA_FORM_FILL",
     "RCX_SCAN_FIXED_WORD4, 0, 0,\n                                                RCX_DATA_FORM_FILL"),
    ("segment count 2", "engine/primitives.hpp",
     "inline constexpr std::uint64_t kOneSegment = 1;", "inline constexpr std::uint64_t kOneSegment = 2;"),
    ("poll ignores OKSTALL inverted", "engine/primitives.cpp",
     "if (h->router.okStall) continue;", "if (!h->router.okStall) continue;"),
    # --- dispatch and frame ---
    ("no ScanFinish after a driver", "frame/dispatch.cpp",
     "  if (driven != RCX_OK) return driven;\n  return ScanFinish(h);",
     "  return driven;"),
    ("R-variant flag written on every operation", "frame/dispatch.cpp",
     "if (r.operation == RouteOperation::Open) h->rVariant = family->rVariant;",
     "h->rVariant = family->rVariant;"),
    ("pass-through family answers -240", "frame/dispatch.cpp",
     "if (family->driver == nullptr) return RCX_OK;",
     "if (family->driver == nullptr) return RCX_E_UNKNOWN_FAMILY;"),
    ("failed open keeps the shared state", "frame/dispatch.cpp",
     "  if (status != RCX_OK) DetachFromSharedState(handle);", ""),
    # --- router options ---
    ("default idle delay 1", "config/router_options.cpp",
     "constexpr std::uint32_t kDefaultIdleDelay = 10;", "constexpr std::uint32_t kDefaultIdleDelay = 1;"),
    ("SKIP_POLLING read as PRIVATE_INST", "config/router_options.cpp",
     'BoolKey("ROUTER.SKIP_POLLING", &O::skipPolling, &O::skipPollingFound),',
     'BoolKey("ROUTER.SKIP_POLLING", &O::privateInst, &O::skipPollingFound),'),
    ("TDOEDGE absent reads falling", "config/router_options.cpp",
     "constexpr std::uint32_t kTdoEdgeAbsent = 0;", "constexpr std::uint32_t kTdoEdgeAbsent = 1;"),
    # --- linkmux_p / warden ---
    ("24-bit: kept bits not kept", "routers/linkmux_p.cpp",
     "constexpr std::uint32_t kPortKeptBits = 0xC000;", "constexpr std::uint32_t kPortKeptBits = 0x4000;"),
    ("24-bit: enable pair bit 6 only", "routers/linkmux_p.cpp",
     "constexpr std::uint32_t kPortEnablePair = 0x0048;", "constexpr std::uint32_t kPortEnablePair = 0x0040;"),
    ("24-bit: status test of bit 0 only", "routers/linkmux_p.cpp",
     "constexpr std::uint32_t kPortStatus = 0x0003;", "constexpr std::uint32_t kPortStatus = 0x0001;"),
    ("24-bit: no clean-up write after a time-out", "routers/linkmux_p.cpp",
     "    WritePortControl(h, ScanMode::Flush, EndState::PauseDr, enableWord & ~kPortEnablePair);\n",
     ""),
    ("24-bit: skip polling inverted", "routers/linkmux_p.cpp",
     "if (status != RCX_OK || h->router.skipPolling) return status;",
     "if (status != RCX_OK || !h->router.skipPolling) return status;"),
    ("24-bit: plain sequence for mode 2", "routers/linkmux_p.cpp",
     "constexpr std::uint32_t kPlainModeToo = 3;", "constexpr std::uint32_t kPlainModeToo = 2;"),
    ("24-bit: deselect drops the enable pair", "routers/linkmux_p.cpp",
     "const std::uint32_t deselectData = full ? kPortEnablePair : 0;",
     "const std::uint32_t deselectData = 0;"),
    ("24-bit: no disabling pass", "routers/linkmux_p.cpp",
     "  if (status == RCX_OK && full) {\n    status = ForEachSubpath(\n        h, subpathIds, subpathCount,\n        [](RouteControlHandle *handle, std::uint32_t id) { return DisablePort(handle, id); });",
     "  if (status == RCX_OK && !full) {\n    status = ForEachSubpath(\n        h, subpathIds, subpathCount,\n        [](RouteControlHandle *handle, std::uint32_t id) { return DisablePort(handle, id); });"),
    ("24-bit: pin register gets the system value", "routers/linkmux_p.cpp",
     "return WriteRouterRegisters(h, h->router.rgstSysOpen, h->router.rgstPinOpen);",
     "return WriteRouterRegisters(h, h->router.rgstSysOpen, h->router.rgstSysOpen);"),
    ("24-bit: close writes the open values", "routers/linkmux_p.cpp",
     "return WriteRouterRegisters(h, h->router.rgstSysClose, h->router.rgstPinClose);",
     "return WriteRouterRegisters(h, h->router.rgstSysOpen, h->router.rgstPinClose);"),
    ("24-bit: disconnect without the state move back", "routers/linkmux_p.cpp",
     "if (status == RCX_OK) status = ScanMoveState(h, kMoveLeaveDataScans, EndState::RunTestIdle);",
     "if (status == RCX_OK) status = ScanMoveState(h, kMoveAfterScan, EndState::RunTestIdle);"),
    # --- linkmux_q ---
    ("q: prelude only with a nonzero default word", "routers/linkmux_q.cpp",
     "if (status != RCX_OK || defaultWord != 0) return status;",
     "if (status != RCX_OK || defaultWord == 0) return status;"),
    ("q: connect code of 8 bits", "routers/linkmux_q.cpp",
     "constexpr std::uint32_t kConnectCodeBits = 9;", "constexpr std::uint32_t kConnectCodeBits = 8;"),
    # --- linkmux_r / linkmux_s ---
    ("r: open keeps bit 6 on linkmux_r too", "routers/linkmux_r.cpp",
     "return h->rVariant == RouterVariant::RVariant ? kControlKeptOnOpen\n",
     "return false ? kControlKeptOnOpen\n"),
    ("r: close keeps nothing", "routers/linkmux_r.cpp",
     "constexpr std::uint32_t kControlKeptOnClose = 0x80;", "constexpr std::uint32_t kControlKeptOnClose = 0;"),
    ("r: clock bit 11", "routers/linkmux_r.cpp",
     "constexpr std::uint32_t kControlClockBit = 0x1000;", "constexpr std::uint32_t kControlClockBit = 0x800;"),
    ("r: falling edge inverted", "routers/linkmux_r.cpp",
     "return h->router.fallingEdge != 0 ? kControlClockBit | kControlFallingEdgeBit : kControlClockBit;",
     "return h->router.fallingEdge == 0 ? kControlClockBit | kControlFallingEdgeBit : kControlClockBit;"),
    ("r: private instruction left on at close", "routers/linkmux_r.cpp",
     "status = SwitchPrivateInstruction(h, kPrivateOff);", "status = SwitchPrivateInstruction(h, kPrivateOn);"),
    ("r: cancel-reset not written", "routers/linkmux_r.cpp",
     "if (subpath.cancelReset != 0) enable |= kPortCancelResetBit;", "(void)kPortCancelResetBit;"),
    ("r: ready wait on bit 5 only", "routers/linkmux_r.cpp",
     "constexpr std::uint32_t kPortReadyBits = 0x24;", "constexpr std::uint32_t kPortReadyBits = 0x20;"),
    ("r: disable keeps the force bit", "routers/linkmux_r.cpp",
     "RewritePort(h, kLinkmuxRIndexedRule, subpathId, kPortKeptBits, 0, &subpath, &word);",
     "RewritePort(h, kLinkmuxRIndexedRule, subpathId, kPortKeptBits | kPortForceBit, 0, &subpath, &word);"),
    ("r: no select pass", "routers/linkmux_r.cpp",
     "        return SelectPort(handle, id);\n      });\n  if (status != RCX_OK) return status;\n  return FillOnesAndHandOver(h, kRInstructionBits, pathValue);",
     "        return RCX_OK;\n      });\n  if (status != RCX_OK) return status;\n  return FillOnesAndHandOver(h, kRInstructionBits, pathValue);"),
    ("32-bit: status bits swapped", "routers/linkmux32.hpp",
     "if ((readBack & kPortStatusBit0) == 0) return RCX_E_PORT_STATUS0;",
     "if ((readBack & kPortStatusBit1) == 0) return RCX_E_PORT_STATUS0;"),
    ("32-bit: status bit 1 answers -242", "routers/linkmux32.hpp",
     "if ((readBack & kPortStatusBit1) == 0) return RCX_E_PORT_STATUS;",
     "if ((readBack & kPortStatusBit1) == 0) return RCX_E_PORT_STATUS0;"),
    ("32-bit: no path hand-over", "routers/scan_steps.hpp",
     "  return ScanSetPath(h, pathValue);", "  (void)pathValue;\n  return RCX_OK;"),
    ("32-bit: no idle delay", "routers/scan_steps.hpp",
     "  return ScanIdleDelay(h, h->router.idleDelay);", "  return RCX_OK;"),
    ("32-bit: skip polling ignored", "routers/linkmux32.hpp",
     "return subpath.place.awaitsReady && h->router.skipPolling == 0;",
     "return subpath.place.awaitsReady;"),
    ("32-bit: move back with argument 2", "routers/linkmux32.hpp",
     "inline constexpr std::uint32_t kMoveBackArgument = 1;", "inline constexpr std::uint32_t kMoveBackArgument = 2;"),
    ("adaptive: DOT7 support inverted", "routers/adaptive_accounting.cpp",
     "return !TclkProgramIsAdaptive(options) && options.dot7Support != 0;",
     "return !TclkProgramIsAdaptive(options) && options.dot7Support == 0;"),
    # --- lites ---
    ("lite: connect without the force bit", "routers/linkmux_r_lite.cpp",
     "constexpr std::uint32_t kConnectData = kPortEnableBit | kPortSelectBit | kPortForceBit;",
     "constexpr std::uint32_t kConnectData = kPortEnableBit | kPortSelectBit;"),
    ("lite: disconnect clears enable", "routers/linkmux_r_lite.cpp",
     "constexpr std::uint32_t kDisconnectData = kPortEnableBit;", "constexpr std::uint32_t kDisconnectData = 0;"),
    # --- linkmux_t ---
    ("t: open keeps bit 7 only", "routers/linkmux_t.cpp",
     "constexpr std::uint32_t kControlKeptOnOpen = 0xC0;", "constexpr std::uint32_t kControlKeptOnOpen = 0x80;"),
    ("t: clock bit with adaptive clocking", "routers/linkmux_t.cpp",
     "  if (adaptive != 0) return 0;\n", ""),
    ("t: ready bit 18", "routers/linkmux_t.cpp",
     "constexpr std::uint32_t kPortReadyBit = 0x80000;", "constexpr std::uint32_t kPortReadyBit = 0x40000;"),
]

# Written after the simulator's checks, as a check of them: mistakes of the
# same kinds that neither the checks nor the boards were made for.
HELD_OUT = [
    ("poll batch of 16 tries", "engine/primitives.hpp",
     "inline constexpr std::uint32_t kPollBatch = 256;", "inline constexpr std::uint32_t kPollBatch = 16;"),
    ("pod code 0x42", "routers/linkmux_r.cpp",
     "static_cast<std::uint8_t>(RCX_POD_JOB_CODE)", "static_cast<std::uint8_t>(0x42)"),
    ("24-bit: router-word instruction 1", "routers/linkmux_p.hpp",
     "inline constexpr std::uint32_t kLinkmux24RouterWordInstruction = 2;",
     "inline constexpr std::uint32_t kLinkmux24RouterWordInstruction = 1;"),
    ("24-bit: select bit 7", "routers/linkmux_p.cpp",
     "constexpr std::uint32_t kPortSelect = 0x0100;", "constexpr std::uint32_t kPortSelect = 0x0080;"),
    ("24-bit: ready bit 4", "routers/linkmux_p.cpp",
     "constexpr std::uint32_t kPortReady = 0x0020;", "constexpr std::uint32_t kPortReady = 0x0010;"),
    ("24-bit: system block 1", "routers/linkmux_p.cpp",
     "constexpr std::uint32_t kSystemBlock = 2;      // PORT 0", "constexpr std::uint32_t kSystemBlock = 1;      // PORT 0"),
    ("r: force not awaited", "routers/linkmux_r.cpp",
     "    ready |= kPortForceBit;\n", ""),
    ("r: select keeps cancel-reset", "routers/linkmux_r.cpp",
     "RewritePort(h, kLinkmuxRIndexedRule, subpathId, kPortKeptBits | kPortForceBit, kPortSelectBit,",
     "RewritePort(h, kLinkmuxRIndexedRule, subpathId, kPortKeptBits | kPortForceBit | kPortCancelResetBit, kPortSelectBit,"),
    ("r: kept bits 15..12", "routers/linkmux_r.cpp",
     "constexpr std::uint32_t kPortKeptBits = 0xF800;", "constexpr std::uint32_t kPortKeptBits = 0xF000;"),
    ("r: high legacy ports not awaited", "routers/port_rules.hpp",
     "    {kTypeLegacy, 16, 31, kAny, kInBlock, 2, kWaits},", "    {kTypeLegacy, 16, 31, kAny, kInBlock, 2, kNoWait},"),
    ("t: test ports in block 3", "routers/port_rules.hpp",
     "    {kTypeTest, 0, 15, kAny, kInBlock, 4, kNoWait},", "    {kTypeTest, 0, 15, kAny, kInBlock, 3, kNoWait},"),
    ("t: close keeps bits 7..6", "routers/linkmux_t.cpp",
     "constexpr std::uint32_t kControlKeptOnClose = 0x80;       // bit 7",
     "constexpr std::uint32_t kControlKeptOnClose = 0xC0;       // bit 7"),
    ("32-bit: no move between deselects", "routers/linkmux32.hpp",
     "    if (i + 1 < subpathCount) {\n      status = MoveToPauseDr(h);",
     "    if (i + 2 < subpathCount) {\n      status = MoveToPauseDr(h);"),
    ("adaptive: the router's answer inverted", "routers/adaptive_accounting.cpp",
     "*adaptive = found == 1 ? 1 : 0;", "*adaptive = found == 1 ? 0 : 1;"),
    ("cancel-reset does not force", "config/item_records.cpp",
     "    r->force = 1;\n    r->forceFound = 1;", "    r->forceFound = 1;"),
    ("lite: disconnect with select", "routers/linkmux_r_lite.cpp",
     "constexpr std::uint32_t kDisconnectData = kPortEnableBit;",
     "constexpr std::uint32_t kDisconnectData = kPortEnableBit | kPortSelectBit;"),
]


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def outcome(host, lib, board):
    """(exit code, warnings, step statuses) of one run."""
    args = [str(host), "run", str(board), "--format", "jsonl"]
    if lib is not None:
        args += ["--lib", str(lib)]
    result = run(args, timeout=120)
    warnings, statuses = 0, []
    for line in result.stdout.splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if record.get("type") == "warning":
            warnings += 1
        elif record.get("type") == "result":
            statuses.append(record.get("status"))
    return result.returncode, warnings, statuses


def copy_tree(dest):
    files = run(["git", "ls-files", "-co", "--exclude-standard"], cwd=ROOT, check=True).stdout
    for name in files.splitlines():
        source = ROOT / name
        if not source.is_file():
            continue
        target = dest / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=str(ROOT / "build" / "pyrtessel-host"))
    parser.add_argument("--boards", default=str(ROOT / "examples" / "boards"))
    parser.add_argument("--keep", help="folder of built mutants to reuse (built there when missing)")
    parser.add_argument("-j", "--jobs", default="4")
    parser.add_argument("--held-out", action="store_true",
                        help="the mistakes written after the checks instead")
    args = parser.parse_args()
    host = pathlib.Path(args.host).resolve()
    boards = sorted(pathlib.Path(args.boards).resolve().glob("*.toml"))
    if not host.is_file() or not boards:
        sys.exit(f"mutation-check: no host at {host} or no boards in {args.boards}")

    work = pathlib.Path(tempfile.mkdtemp(prefix="pyrtessel-mutants-"))
    keep = pathlib.Path(args.keep).resolve() if args.keep else work / "libs"
    keep.mkdir(parents=True, exist_ok=True)
    tree = work / "tree"
    build = work / "build"
    mistakes = HELD_OUT if args.held_out else MISTAKES
    prefix = "h" if args.held_out else ""
    needs_build = any(not (keep / f"{prefix}{i:02d}.so").exists() for i in range(len(mistakes)))
    if needs_build:
        copy_tree(tree)
        run(["cmake", "-S", str(tree), "-B", str(build), "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], check=True)

    baseline = {board: outcome(host, None, board) for board in boards}
    caught = 0
    unbuilt = 0
    missed = []
    for index, (name, rel, text, replacement) in enumerate(mistakes):
        lib = keep / f"{prefix}{index:02d}.so"
        if not lib.exists():
            source = tree / "src" / rel
            original = source.read_text()
            if original.count(text) != 1:
                print(f"[{index:02d}] STALE  {name}: the text is not found once in src/{rel}")
                unbuilt += 1
                continue
            source.write_text(original.replace(text, replacement))
            built = run(["cmake", "--build", str(build), "-j", args.jobs, "--target", "pyrtessel"])
            source.write_text(original)
            if built.returncode != 0:
                print(f"[{index:02d}] NOBUILD {name}: left out of the count")
                unbuilt += 1
                continue
            shutil.copy2(build / "libpyrtessel.so", lib)
        seen = []
        for board in boards:
            code, warnings, statuses = outcome(host, lib, board)
            base_code, base_warnings, base_statuses = baseline[board]
            why = ("w" if warnings > base_warnings else "") + \
                  ("x" if code != base_code else "") + ("s" if statuses != base_statuses else "")
            if why:
                seen.append(f"{board.stem}({why})")
        if seen:
            caught += 1
            print(f"[{index:02d}] caught {name}: {', '.join(seen)}")
        else:
            print(f"[{index:02d}] MISSED {name}")
            missed.append(name)
    print(f"\n{caught} of {len(mistakes) - unbuilt} mistakes caught by run on {len(boards)} boards")
    if missed:
        print("not caught: " + "; ".join(missed))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
