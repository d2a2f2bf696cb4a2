#!/usr/bin/env python3
"""The cost of `pyrtessel-host serve` to OpenOCD, against a bare server.

OpenOCD plays one SVF of many checked data scans over a unix socket,
alternately against

  A  `pyrtessel-host serve BOARD --unix SOCKET`: the simulated board;
  B  bench/bare_bitbang SOCKET: reads blocks and answers '0' to every 'R',
     with no board behind it, the least any server can cost;

and prints the medians of OpenOCD's wall time and the ratio A/B of each
pair (A and B run one after the other, so the machine's drift cancels).
The scans' TDO is read but masked out, so both servers pass the file.

  scripts/serve-speed.py [--build build] [--board examples/boards/linkmux_r.toml]
                         [--scans 200000] [--runs 5]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

RATIO_GOAL = 1.1


def wait_for_socket(path, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.01)
    return False


def write_svf(path, scans):
    with open(path, "w") as out:
        out.write("STATE RESET;\nSTATE IDLE;\nSIR 6 TDI (3F);\n")
        for _ in range(scans):
            out.write("SDR 8 TDI (A5) TDO (00) MASK (00);\n")


def play(server_argv, sock, svf):
    """OpenOCD's wall seconds playing `svf` against the server; exits on failure."""
    server = subprocess.Popen(server_argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for_socket(sock):
            sys.exit("the server did not start: " + " ".join(server_argv))
        argv = ["openocd", "-c", "adapter driver remote_bitbang",
                "-c", f"remote_bitbang host {sock}", "-c", "remote_bitbang port 0",
                "-c", "adapter speed 10000",
                "-c", "jtag newtap r0 tap -irlen 6 -expected-id 0",
                "-c", "init", "-c", f"svf {svf} -quiet", "-c", "shutdown"]
        start = time.perf_counter()
        played = subprocess.run(argv, capture_output=True, text=True, timeout=600)
        wall = time.perf_counter() - start
        if "with 0 errors" not in played.stderr + played.stdout:
            sys.exit("OpenOCD did not play the file:\n" + played.stderr[-2000:])
        return wall
    finally:
        if server.poll() is None:
            server.terminate()
        server.wait()
        if os.path.exists(sock):
            os.unlink(sock)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--board", default="examples/boards/linkmux_r.toml")
    parser.add_argument("--scans", type=int, default=200000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    host = os.path.join(args.build, "pyrtessel-host")
    bare = os.path.join(args.build, "bench", "bare_bitbang")
    with tempfile.TemporaryDirectory(prefix="pyrtessel-serve-speed-") as folder:
        svf = os.path.join(folder, "scans.svf")
        write_svf(svf, args.scans)
        sock = os.path.join(folder, "board.sock")
        served, bares, ratios = [], [], []
        for _ in range(args.runs):
            a = play([host, "serve", args.board, "--unix", sock], sock, svf)
            b = play([bare, sock], sock, svf)
            served.append(a)
            bares.append(b)
            ratios.append(a / b)
        print(f"OpenOCD playing {args.scans} checked scans over a unix socket, {args.runs} pairs")
        print(f"  serve {args.board}: median {statistics.median(served):.3f} s")
        print(f"  bare server:        median {statistics.median(bares):.3f} s")
        print(f"  ratio serve / bare: median {statistics.median(ratios):.3f} "
              f"(min {min(ratios):.3f}, max {max(ratios):.3f}); goal at most {RATIO_GOAL}")


if __name__ == "__main__":
    main()
