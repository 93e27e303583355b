#!/usr/bin/env python3
"""The generator refuses a broken command table and leaves the outputs alone.

Each case edits a copy of the table, runs the generator on it with an empty
output folder and expects a failure that names the fault, with nothing written.
"""

import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
GEN = HERE / "gen_isp_cmd_table.py"
TABLE = HERE.parents[1] / "firmware" / "controller" / "target" / "CIspCmdTable.txt"


def commands(lines):
    return [i for i, l in enumerate(lines) if l.startswith("0x")]


def line_of(lines, cid):
    return next(i for i in commands(lines) if lines[i].startswith(cid + " "))


def replace(lines, cid, col, value):
    i = line_of(lines, cid)
    cols = lines[i].split()
    cols[col] = value
    lines[i] = " ".join(cols)


def dup_id(lines):
    i = line_of(lines, "0x0001")
    lines[i] = lines[i].replace("0x0001", "0x0000", 1)


def dup_name(lines):
    replace(lines, "0x0101", 5, lines[line_of(lines, "0x0100")].split()[5])


def drop_one(lines):
    del lines[commands(lines)[-1]]


CASES = [
    # (what, edit, text the failure must hold)
    ("duplicate id", dup_id, "duplicate ids"),
    ("duplicate name", dup_name, "duplicate names"),
    ("a command missing", drop_one, "853 commands"),
    ("id outside its group", lambda l: replace(l, "0x0200", 1, "03"), "belongs to group 02"),
    ("global command routed to channels", lambda l: replace(l, "0x0003", 2, "CHANNEL"),
     "firmware-wide command"),
    ("channel command served inline", lambda l: replace(l, "0x0100", 2, "GLOBAL"), "channel command"),
    ("unknown flag", lambda l: replace(l, "0x0100", 6, "SOMETIMES"), "unknown flag"),
    ("answer NONE without NO_ANSWER", lambda l: replace(l, "0x0010", 6, "-"), "NO_ANSWER"),
    ("state set of the wrong size", lambda l: replace(l, "0x0100", 6, "NOT_STREAMING"),
     "ids with NOT_STREAMING"),
    ("short line", lambda l: replace(l, "0x0100", 6, ""), "expected 7 columns"),
]


def main():
    base = TABLE.read_text().split("\n")
    failures = 0
    for what, edit, expect in CASES:
        lines = list(base)
        edit(lines)
        with tempfile.TemporaryDirectory() as d:
            table = Path(d) / "CIspCmdTable.txt"
            table.write_text("\n".join(lines))
            out = Path(d) / "out"
            out.mkdir()
            r = subprocess.run([sys.executable, str(GEN), str(table), str(out)],
                               capture_output=True, text=True)
            written = sorted(p.name for p in out.iterdir())
        if r.returncode == 0 or expect not in r.stderr or written:
            failures += 1
            print("FAIL %s: exit %d, written %s, stderr: %s" % (what, r.returncode, written, r.stderr.strip()))
        else:
            print("ok   %s: %s" % (what, r.stderr.strip()))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
