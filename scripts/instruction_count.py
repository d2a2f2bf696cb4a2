"""The instructions a program runs, counted by callgrind: one reading for
the scripts that compare counts (sim-scale.py, load-scale.py)."""
import os
import re
import subprocess
import sys


def instructions(argv, folder, collect=None):
    """Instructions of `argv`, only inside functions matching `collect`
    (a callgrind --toggle-collect pattern) when it is given."""
    out = os.path.join(folder, "callgrind.out")
    toggle = [f"--toggle-collect={collect}"] if collect else []
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + toggle + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        for line in f:
            match = re.match(r"(?:summary|totals): (\d+)", line)
            if match:
                return int(match.group(1))
    sys.exit("no instruction count in " + out)
