#!/usr/bin/env python3
"""Generates the firmware's host command ids and command table from its table file.

Usage: gen_isp_cmd_table.py [--check] [TABLE [OUT_DIR]]

TABLE is firmware/controller/target/CIspCmdTable.txt (the default); its first
lines say what its columns hold. The generator writes into OUT_DIR (by default
the table's folder):
  eCIspCmdID.h                           the command ids, in id order, and the groups
  CDualStreamControllerStringsTable.cpp  the command table (id, name, group,
                                         route, flags, minimum length, answer)
                                         in the table file's order

With --check nothing is written: the generator compares what it would write
with the files in OUT_DIR and fails when they differ. Both outputs are
committed, so the build needs no generator.

The table is checked before anything is written: the number of commands,
unique ids and names, every id in the group of its high byte, the firmware-wide
commands exactly the routing rule's ids, and the sizes of the id sets that the
controller's state rules name.
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DEFAULT_TABLE = ROOT / "firmware" / "controller" / "target" / "CIspCmdTable.txt"

PREFIX = "CISP_CMD_"
EXPECTED_COUNT = 854

# Flags in the order the table writes them (the order of their bits).
FLAGS = [
    "POWERED_CONFIG", "ANY_STATE", "NOT_STREAMING", "STREAMING_ONLY",
    "STATS_MASTER_ONLY", "STATS_MASTER_IF_PARAM", "SYNC_GROUP", "MASTER_CHANNEL",
    "NEEDS_AWB", "NEEDS_FOCUS", "NOOP", "VERBOSE_LINE", "NO_ANSWER", "T2H",
]
ROUTES = ("CHANNEL", "GLOBAL", "IGNORED")
ANSWERS = ("SLOT", "COMPLETION", "NONE")

# The routing rule of the top controller: the ids it serves itself.
GLOBAL_IDS = (set(range(0x0000, 0x0022)) - {0x0005, 0x0017, 0x0018}) | \
    set(range(0x3200, 0x3204)) | set(range(0x3400, 0x3404)) | set(range(0x4601, 0x4606))
IGNORED_IDS = {0x300a, 0x300b}          # taken, nothing done, never answered
T2H_IDS_GROUP = 0x0e                    # firmware-to-host notifications
T2H_IDS = {0x7000}                      # firmware-to-host remote call
CHANNEL_MIN_LENGTH = 12                 # header and channel word
IGNORED_MIN_LENGTH = 8                  # header

# Sizes of the id sets of the controller's state rules.
SET_SIZES = {"NOT_STREAMING": 3, "STREAMING_ONLY": 2, "NOOP": 13}
POWERED_SET_SIZE = 26                   # POWERED_CONFIG and ANY_STATE together


class Table:
    def __init__(self):
        self.groups = []    # (first high byte, last high byte, description)
        self.entries = []   # dicts, in file order


def fail(msg):
    sys.stderr.write("gen_isp_cmd_table: " + msg + "\n")
    sys.exit(1)


def parse(path):
    t = Table()
    for n, raw in enumerate(path.read_text().split("\n"), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        where = "%s:%d: " % (path.name, n)
        if line.startswith("group "):
            m = re.fullmatch(r"group 0x([0-9a-f]{2}) 0x([0-9a-f]{2}) (\S.*)", line)
            if not m:
                fail(where + "bad group line")
            a, b = int(m.group(1), 16), int(m.group(2), 16)
            if b < a or (t.groups and a <= t.groups[-1][1]):
                fail(where + "group spans must rise and not overlap")
            if t.entries:
                fail(where + "group lines come before the commands")
            t.groups.append((a, b, m.group(3)))
            continue
        cols = line.split()
        if len(cols) != 7:
            fail(where + "expected 7 columns, found %d" % len(cols))
        cid, group, route, minlen, answer, name, flags = cols
        if not re.fullmatch(r"0x[0-9a-f]{4}", cid):
            fail(where + "bad id " + cid)
        if not re.fullmatch(r"[0-9a-f]{2}", group):
            fail(where + "bad group " + group)
        if route not in ROUTES:
            fail(where + "bad route " + route)
        if not re.fullmatch(r"[0-9]+", minlen) or not 8 <= int(minlen) <= 0xffff:
            fail(where + "bad minimum length " + minlen)
        if answer not in ANSWERS and (not re.fullmatch(r"[1-9][0-9]*", answer) or int(answer) >= 0xfffe):
            fail(where + "bad answer " + answer)
        if not re.fullmatch(PREFIX + r"[A-Z0-9_]+", name):
            fail(where + "bad name " + name)
        flaglist = [] if flags == "-" else flags.split(",")
        for f in flaglist:
            if f not in FLAGS:
                fail(where + "unknown flag " + f)
        if len(set(flaglist)) != len(flaglist):
            fail(where + "flag given twice")
        t.entries.append({"id": int(cid, 16), "group": int(group, 16), "route": route,
                          "min": int(minlen), "answer": answer, "name": name,
                          "flags": set(flaglist), "where": where})
    return t


def check(t):
    if not t.groups:
        fail("no groups")
    if len(t.entries) != EXPECTED_COUNT:
        fail("%d commands, expected %d" % (len(t.entries), EXPECTED_COUNT))
    ids = [e["id"] for e in t.entries]
    if len(set(ids)) != len(ids):
        fail("duplicate ids: %s" % ", ".join("%#06x" % i for i in sorted({i for i in ids if ids.count(i) > 1})))
    names = [e["name"] for e in t.entries]
    if len(set(names)) != len(names):
        fail("duplicate names: %s" % sorted({n for n in names if names.count(n) > 1}))

    for e in t.entries:
        where, cid = e["where"], e["id"]
        g = group_of(t, cid)
        if g is None:
            fail(where + "id %#06x in no group" % cid)
        if e["group"] != g:
            fail(where + "id %#06x belongs to group %02x, not %02x" % (cid, g, e["group"]))
        # Route, length and answer follow the routing rule.
        if cid in GLOBAL_IDS:
            if e["route"] != "GLOBAL":
                fail(where + "%#06x is a firmware-wide command" % cid)
        elif cid in IGNORED_IDS:
            if (e["route"], e["min"], e["answer"]) != ("IGNORED", IGNORED_MIN_LENGTH, "NONE"):
                fail(where + "%#06x is an ignored command: IGNORED %d NONE" % (cid, IGNORED_MIN_LENGTH))
        elif (e["route"], e["min"], e["answer"]) != ("CHANNEL", CHANNEL_MIN_LENGTH, "COMPLETION"):
            fail(where + "%#06x is a channel command: CHANNEL %d COMPLETION" % (cid, CHANNEL_MIN_LENGTH))
        # The flags that follow from other columns.
        no_answer = e["answer"] == "NONE"
        if ("NO_ANSWER" in e["flags"]) != no_answer:
            fail(where + "NO_ANSWER goes with the answer NONE")
        t2h = (cid >> 8) == T2H_IDS_GROUP or cid in T2H_IDS
        if ("T2H" in e["flags"]) != t2h:
            fail(where + "T2H is the flag of group %02x and of %s" %
                 (T2H_IDS_GROUP, ", ".join("%#06x" % i for i in sorted(T2H_IDS))))
        if "VERBOSE_LINE" in e["flags"] and e["route"] != "GLOBAL":
            fail(where + "VERBOSE_LINE is for firmware-wide commands")

    def with_flag(f):
        return {e["id"] for e in t.entries if f in e["flags"]}
    if {e["id"] for e in t.entries if e["route"] == "GLOBAL"} != GLOBAL_IDS:
        fail("firmware-wide commands differ from the routing rule")
    if not with_flag("VERBOSE_LINE"):
        fail("no command prints the verbose line")
    if len(with_flag("POWERED_CONFIG") | with_flag("ANY_STATE")) != POWERED_SET_SIZE or \
            with_flag("POWERED_CONFIG") & with_flag("ANY_STATE"):
        fail("powered-state ids: %d + %d, expected %d in all" %
             (len(with_flag("POWERED_CONFIG")), len(with_flag("ANY_STATE")), POWERED_SET_SIZE))
    for f, n in SET_SIZES.items():
        if len(with_flag(f)) != n:
            fail("%d ids with %s, expected %d" % (len(with_flag(f)), f, n))


def group_of(t, cid):
    hb = cid >> 8
    for a, b, _ in t.groups:
        if a <= hb <= b:
            return a
    return None


def main():
    args = sys.argv[1:]
    check_only = bool(args) and args[0] == "--check"
    if check_only:
        args = args[1:]
    if len(args) > 2 or any(a.startswith("-") for a in args):
        fail("usage: gen_isp_cmd_table.py [--check] [TABLE [OUT_DIR]]")
    table_path = Path(args[0]) if args else DEFAULT_TABLE
    out = Path(args[1]) if len(args) > 1 else table_path.parent

    t = parse(table_path)
    check(t)

    outputs = {
        "eCIspCmdID.h": text_ids(t),
        "CDualStreamControllerStringsTable.cpp": text_table(t),
    }
    for name, text in outputs.items():
        path = out / name
        if check_only:
            if not path.exists() or path.read_text() != text:
                fail("%s is not up to date with %s" % (path, table_path.name))
        else:
            path.write_text(text)
    print("gen_isp_cmd_table: %d commands, %d groups" % (len(t.entries), len(t.groups)))
    for f in FLAGS:
        print("  %-38s %3d ids" % (PREFIX + "FLAG_" + f, sum(1 for e in t.entries if f in e["flags"])))


HEADER_NOTE = "// Generated by tools/gen/gen_isp_cmd_table.py from CIspCmdTable.txt; do not edit.\n"


def text_ids(t):
    o = [HEADER_NOTE,
         "// The host command ids: u16 at offset 4 of every command buffer.\n",
         "#ifndef CONTROLLER_TARGET_ECISPCMDID_H\n#define CONTROLLER_TARGET_ECISPCMDID_H\n\n",
         "#include <stdint.h>\n\n",
         "enum eCIspCmdID : uint32_t {\n"]
    last_group = None
    for e in sorted(t.entries, key=lambda e: e["id"]):
        g = e["id"] >> 8
        if g != last_group:
            desc = next(d for a, b, d in t.groups if a <= g <= b)
            o.append("\n    // %#04x: %s\n" % (g, desc))
            last_group = g
        o.append("    %s = 0x%04x,\n" % (e["name"], e["id"]))
    o.append("};\n\n")
    o.append("enum : uint32_t { CISP_CMD_COUNT = %d };\n\n" % len(t.entries))
    o.append("// Command groups by the id's high byte; a group spanning several high bytes\n")
    o.append("// is named by its first.\n")
    o.append("enum eCIspCmdGroup : uint32_t {\n")
    for a, b, d in t.groups:
        span = "%#04x" % a if a == b else "%#04x-%#04x" % (a, b)
        o.append("    CISP_CMD_GROUP_%02X = 0x%02x, // %s: %s\n" % (a, a, span, d))
    o.append("    CISP_CMD_GROUP_NONE = 0x100, // high byte of no group\n")
    o.append("};\n\n")
    o.append("enum : uint32_t { CISP_CMD_GROUP_COUNT = %d };\n\n" % len(t.groups))
    o.append("#endif\n")
    return "".join(o)


def text_table(t):
    o = [HEADER_NOTE,
         '#include "controller/target/CDualStreamControllerStrings.h"\n\n',
         "// Kept in groups; the lookups walk it from the first entry to the last.\n",
         "sCIspCmdEntry g_CIspCmdTable[CISP_CMD_COUNT] = {\n"]
    for e in t.entries:
        flags = [PREFIX + "FLAG_" + f for f in FLAGS if f in e["flags"]]
        flagtext = " | ".join(flags) if flags else "0"
        answer = e["answer"] if e["answer"][0].isdigit() else PREFIX + "ANSWER_" + e["answer"]
        o.append("    { 0x%04x, \"%s\", CISP_CMD_GROUP_%02X, %s, %s, %d, %s, nullptr },\n" %
                 (e["id"], e["name"], e["group"], PREFIX + "ROUTE_" + e["route"], flagtext,
                  e["min"], answer))
    o.append("};\n\n")
    o.append("const sCIspCmdGroupSpan g_CIspCmdGroupSpans[CISP_CMD_GROUP_COUNT] = {\n")
    for a, b, _ in t.groups:
        o.append("    { CISP_CMD_GROUP_%02X, 0x%02x, 0x%02x },\n" % (a, a, b))
    o.append("};\n")
    return "".join(o)


if __name__ == "__main__":
    main()
