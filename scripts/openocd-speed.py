#!/usr/bin/env python3
"""The speed of a run over OpenOCD, against OpenOCD playing the same traffic.

Starts `pyrtessel-host serve BOARD` on a unix socket and a real OpenOCD
(remote_bitbang, the configuration `pyrtessel-host openocd-cfg` prints),
then times, alternately:

  A  `pyrtessel-host run BOARD --openocd ...`: the component drives the
     board live, one OpenOCD command per scan-service call, scans of scan
     mode 1 sent ahead of their answers;
  B  OpenOCD playing the SVF of the same run (`svf FILE -quiet` through its
     Tcl port): the whole traffic batched, the fastest OpenOCD can do it.

and prints the medians, their ratio A/B and the round trips per
scan-service call. Wall-clock figures on a shared machine: quote the
ratio, which pairs A and B run by run.

  scripts/openocd-speed.py [--build build] [--board examples/boards/linkmux_r.toml] [--runs 9]
"""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

RATIO_GOAL = 2.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False


class Tcl:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))

    def call(self, command):
        self.sock.sendall(command.encode() + b"\x1a")
        answer = b""
        while not answer.endswith(b"\x1a"):
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("OpenOCD closed the connection")
            answer += chunk
        return answer[:-1].decode()


class Bench:
    """`serve BOARD` on a unix socket and OpenOCD in front of it, on a free Tcl port."""

    def __init__(self, host, board, folder, name):
        self.sock = os.path.join(folder, name + ".sock")
        self.port = free_port()
        config = os.path.join(folder, name + ".cfg")
        self.log = os.path.join(folder, name + ".log")
        self.serve = subprocess.Popen([host, "serve", board, "--unix", self.sock],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.openocd = None
        if not wait_for(lambda: os.path.exists(self.sock)):
            self.close()
            sys.exit("serve did not start")
        with open(config, "w") as out:
            subprocess.run([host, "openocd-cfg", board, "--unix", self.sock,
                            "--tcl-port", str(self.port)], stdout=out, check=True)
        with open(self.log, "w") as log:
            self.openocd = subprocess.Popen(["timeout", "-k", "5", "60", "openocd", "-f", config],
                                            stdout=log, stderr=log)
        listening = f"Listening on port {self.port} for tcl"
        if not wait_for(lambda: listening in open(self.log).read()):
            self.close()
            sys.exit("OpenOCD did not start:\n" + open(self.log).read())
        self.tcl = Tcl(self.port)

    def close(self):
        if self.openocd:
            try:
                Tcl(self.port).call("shutdown")
                self.openocd.wait(timeout=5)
            except (OSError, RuntimeError, subprocess.TimeoutExpired):
                self.openocd.kill()
        self.serve.terminate()
        self.serve.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def scan_service_calls(jsonl):
    calls = 0
    for line in jsonl.splitlines():
        event = json.loads(line)
        if event["type"] in ("scan", "move", "idle_delay", "select_path", "control", "pod"):
            calls += event.get("repeat", 1)
    return calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--board", default="examples/boards/linkmux_r.toml")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    host = os.path.join(args.build, "pyrtessel-host")
    library = os.path.join(args.build, "libpyrtessel.so")

    with tempfile.TemporaryDirectory() as folder:
        svf = os.path.join(folder, "run.svf")
        subprocess.run([host, "run", args.board, "--lib", library, "--svf", svf],
                       stdout=subprocess.DEVNULL, check=False)
        live, played, summary, calls = [], [], {}, 0
        for number in range(args.runs):
            # Each side gets a board fresh from power-up: the SVF checks every
            # capture against the board's first run.
            with Bench(host, args.board, folder, f"{number}a") as bench:
                start = time.perf_counter()
                run = subprocess.run([host, "run", args.board, "--lib", library, "--openocd",
                                      f"127.0.0.1:{bench.port}", "--format", "jsonl"],
                                     capture_output=True, text=True)
                live.append(time.perf_counter() - start)
            if run.returncode != 0:
                sys.exit(f"the run failed (exit {run.returncode}): {run.stderr}")
            lines = run.stdout.splitlines()
            summary = json.loads(lines[-1]) if lines else {}
            calls = scan_service_calls(run.stdout)
            with Bench(host, args.board, folder, f"{number}b") as bench:
                start = time.perf_counter()
                answer = bench.tcl.call("svf {%s} -quiet" % svf)
                played.append(time.perf_counter() - start)
            if "successfully" not in answer or "with 0 errors" not in answer:
                sys.exit("OpenOCD failed to play the SVF: " + answer)

    ratios = [a / b for a, b in zip(live, played)]
    trips = summary.get("openocd_round_trips", 0)
    commands = summary.get("openocd_commands", 0)
    print(f"board {args.board}, {args.runs} runs of each, alternately")
    print(f"run --openocd:            median {statistics.median(live) * 1000:8.1f} ms")
    print(f"OpenOCD playing its SVF:  median {statistics.median(played) * 1000:8.1f} ms")
    print(f"ratio, run by run:        median {statistics.median(ratios):.2f} "
          f"(min {min(ratios):.2f}, max {max(ratios):.2f}); goal at most {RATIO_GOAL}")
    print(f"scan-service calls {calls}, OpenOCD commands {commands}, round trips {trips}: "
          f"{trips / calls if calls else 0:.2f} round trips a call")
    return 0 if statistics.median(ratios) <= RATIO_GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
