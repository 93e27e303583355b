#!/usr/bin/env python3
"""Generates the host command table of the firmware from the command reference.

Usage: gen_isp_cmd_table.py [--check] REFERENCE.md OUT_DIR

With --check nothing is written: the generator compares what it would write
with the files in OUT_DIR and fails when they differ.

REFERENCE.md is the firmware's command reference (markdown). The generator
reads, by section title:
  - "Host command set and command header": the command names by id range and
    the groups by high byte;
  - "Global host commands": the answer of each firmware-wide command and the
    commands that print the plain verbose line first;
  - "Top controller and command routing": the ids routed specially by state;
  - "Channel word expansion": the stats-master-only, sync-group, master-channel
    and per-channel support sets;
  - "Channel command dispatch of the camera controller": the no-op ids.

It writes into OUT_DIR (normally firmware/controller/target):
  eCIspCmdID.h                       the 854 command ids
  CDualStreamControllerStringsTable.cpp  the command table (id, name, group,
                                     route, flags, minimum length, answer)

Both outputs are committed so that the build never needs the reference.
Every extracted set is checked: the number of ids, unique ids and names, every
id of every set present in the table, and the names quoted next to ids in the
other sections equal to the table's.
"""

import re
import sys
from pathlib import Path

PREFIX = "CISP_CMD_"
EXPECTED_COUNT = 854


def fail(msg):
    sys.stderr.write("gen_isp_cmd_table: " + msg + "\n")
    sys.exit(1)


def section(lines, title):
    """Lines of the top-level section whose heading ends with ': <title>'."""
    start = None
    for i, l in enumerate(lines):
        if l.startswith("# ") and l.rstrip().endswith(": " + title):
            start = i
            break
    if start is None:
        fail("section not found: " + title)
    end = len(lines)
    for j in range(start + 1, len(lines)):
        if lines[j].startswith("# "):
            end = j
            break
    return lines[start:end]


HEX = r"0x[0-9a-fA-F]+"
TOKEN = re.compile(r"(" + HEX + r")(?:\s*-\s*(" + HEX + r"))?")


def ids_of(text):
    """Ids and id ranges (a-b) of a text, parentheses and quotes removed."""
    text = re.sub(r'"[^"]*"', "", text)
    text = re.sub(r"\([^()]*\)", "", text)
    out = []
    for m in TOKEN.finditer(text):
        a = int(m.group(1), 16)
        b = int(m.group(2), 16) if m.group(2) else a
        if b < a:
            fail("bad range " + m.group(0))
        out.extend(range(a, b + 1))
    return out


def paragraph_after(sec, marker):
    for l in sec:
        if l.startswith(marker):
            return l[len(marker):]
    fail("paragraph not found: " + marker)


# --- names -------------------------------------------------------------------

def parse_names(sec):
    entries = []   # (id, name) in reference order
    rx = re.compile(r"^- (" + HEX + r")(?: to (" + HEX + r"))?: (.*)\.$")
    for l in sec:
        m = rx.match(l)
        if not m:
            continue
        a = int(m.group(1), 16)
        b = int(m.group(2), 16) if m.group(2) else a
        names = [n.strip() for n in m.group(3).split(",")]
        if b - a + 1 != len(names):
            fail("range %#06x-%#06x has %d names" % (a, b, len(names)))
        for k, n in enumerate(names):
            if not re.fullmatch(r"[A-Z0-9_]+", n):
                fail("odd name %r" % n)
            entries.append((a + k, PREFIX + n))
    return entries


def parse_groups(sec):
    groups = []    # (first high byte, last high byte, description)
    rx = re.compile(r"^\| (0x[0-9a-f]{2})(?:-(0x[0-9a-f]{2}))? \| ([^|]*) \| ([^|]*) \|$")
    for l in sec:
        m = rx.match(l)
        if m:
            a = int(m.group(1), 16)
            b = int(m.group(2), 16) if m.group(2) else a
            desc = re.sub(r"\s*\(Part [0-9.]+\)", "", m.group(3))
            desc = re.sub(r",\s*Part [0-9.]+", "", desc)
            groups.append((a, b, desc.strip()))
    return groups


# --- global commands ------------------------------------------------------------

def parse_global_answers(sec, names):
    answers = {}
    rx = re.compile(r"^\| (" + HEX + r") \| `(CISP_CMD_[A-Z0-9_]+)` \| .* \| ([^|]*) \|$")
    for l in sec:
        m = rx.match(l)
        if not m:
            continue
        cid = int(m.group(1), 16)
        if names.get(cid) != m.group(2):
            fail("global %#06x named %s, table has %s" % (cid, m.group(2), names.get(cid)))
        a = m.group(3).strip()
        if a == "by the completion":
            answers[cid] = "CISP_CMD_ANSWER_COMPLETION"
        elif a == "no answer":
            answers[cid] = "CISP_CMD_ANSWER_NONE"
        elif a.startswith("answer ") and re.fullmatch(r"answer [0-9,]+", a):
            answers[cid] = a.split()[1].replace(",", "")
        elif a.startswith("answer"):
            answers[cid] = "CISP_CMD_ANSWER_SLOT"
        else:
            fail("answer of %#06x not understood: %r" % (cid, a))
    return answers


# Bytes of the command buffer a firmware-wide command reads or writes (the
# highest offset touched plus its width); the buffer must be at least that
# long. Counted entries (0x3202, 0x3400, 0x3402) give the fixed part here, the
# counted part is checked by the length check.
GLOBAL_MIN_LENGTH = {
    0x0000: 12, 0x0001: 12, 0x0002: 8, 0x0003: 28, 0x0004: 12, 0x0006: 168,
    0x0007: 8, 0x0008: 8, 0x0009: 8, 0x000a: 8, 0x000b: 16, 0x000c: 24,
    0x000d: 12, 0x000e: 10, 0x000f: 15, 0x0010: 8, 0x0011: 16, 0x0012: 12,
    0x0013: 12, 0x0014: 12, 0x0015: 16, 0x0016: 16, 0x0019: 32, 0x001a: 12,
    0x001b: 12, 0x001c: 48, 0x001d: 12, 0x001e: 16, 0x001f: 12, 0x0020: 9,
    0x0021: 8, 0x3200: 28, 0x3201: 28, 0x3202: 21, 0x3203: 24, 0x3400: 38,
    0x3401: 8, 0x3402: 10, 0x3403: 8, 0x4601: 28, 0x4602: 8, 0x4603: 44,
    0x4604: 12, 0x4605: 12,
}

GLOBAL_IDS = (set(range(0x0000, 0x0022)) - {0x0005, 0x0017, 0x0018}) | \
    set(range(0x3200, 0x3204)) | set(range(0x3400, 0x3404)) | set(range(0x4601, 0x4606))
IGNORED_IDS = {0x300a, 0x300b}          # taken, nothing done, never answered
T2H_IDS_GROUP = 0x0e                    # firmware-to-host notifications
T2H_IDS = {0x7000}                      # firmware-to-host remote call


def main():
    args = sys.argv[1:]
    check = bool(args) and args[0] == "--check"
    if check:
        args = args[1:]
    if len(args) != 2:
        fail("usage: gen_isp_cmd_table.py [--check] REFERENCE.md OUT_DIR")
    lines = Path(args[0]).read_text().split("\n")
    out = Path(args[1])

    sec_cmd = section(lines, "Host command set and command header")
    entries = parse_names(sec_cmd)
    if len(entries) != EXPECTED_COUNT:
        fail("%d commands, expected %d" % (len(entries), EXPECTED_COUNT))
    ids = [e[0] for e in entries]
    if len(set(ids)) != len(ids):
        fail("duplicate ids")
    if len({e[1] for e in entries}) != len(entries):
        fail("duplicate names")
    names = dict(entries)

    groups = parse_groups(sec_cmd)
    def group_of(cid):
        hb = cid >> 8
        for a, b, _ in groups:
            if a <= hb <= b:
                return a
        return None
    for cid in ids:
        if group_of(cid) is None:
            fail("id %#06x in no group" % cid)

    # Firmware-wide commands.
    sec_glob = section(lines, "Global host commands")
    answers = parse_global_answers(sec_glob, names)
    if set(answers) != GLOBAL_IDS:
        fail("global commands differ from the routing rule: %s" %
             sorted(hex(x) for x in set(answers) ^ GLOBAL_IDS))
    if set(GLOBAL_MIN_LENGTH) != GLOBAL_IDS:
        fail("minimum lengths do not cover the global commands")
    verbose_ids = set()
    for l in sec_glob:
        if "In addition, commands " in l:
            verbose_ids = set(ids_of(l.split("In addition, commands ", 1)[1].split(" print ", 1)[0]))
    if not verbose_ids:
        fail("verbose-line ids not found")

    # Routing by state.
    sec_route = section(lines, "Top controller and command routing")
    powered_config, any_state, not_streaming, streaming_only = set(), set(), set(), set()
    for l in sec_route:
        cells = [c.strip() for c in l.split("|")[1:-1]]
        if len(cells) != 3:
            continue
        state, idcell, what = cells
        if state.startswith("1") and what.startswith("event 4"):
            powered_config |= set(ids_of(idcell))
        elif state.startswith("1") and what.startswith("event 5"):
            any_state |= set(ids_of(idcell))
        elif state.startswith("3") and what.startswith("event 5"):
            if set(ids_of(idcell)) != any_state:
                fail("any-state ids differ between powered and started")
        elif state.startswith("3") and what.startswith("channel state 4 (streaming): status 2"):
            not_streaming |= set(ids_of(idcell))
        elif state.startswith("3") and what.startswith("channel state not 4: status 2"):
            streaming_only |= set(ids_of(idcell))
    if len(powered_config) + len(any_state) != 26:
        fail("powered-state ids: %d + %d, expected 26" % (len(powered_config), len(any_state)))
    if len(not_streaming) != 3 or len(streaming_only) != 2:
        fail("streaming-dependent ids not found")

    # Channel word expansion sets.
    sec_exp = section(lines, "Channel word expansion")
    smo_text = paragraph_after(sec_exp, "*Stats-master-only commands* (`StatsMasterOnlyCommandCheck`): ")
    smo_text, smo_cond = smo_text.split("; and ", 1)
    stats_master_only = set(ids_of(smo_text))
    stats_master_if_param = set(ids_of(smo_cond))   # 0x135, when its first parameter is 1
    sync_group = set(ids_of(paragraph_after(sec_exp, "*Sync-group commands* (`SyncGroupCommandCheck`): ")))
    master_channel = set(ids_of(paragraph_after(sec_exp, "*Master-channel commands*: ")))
    needs_awb_text = paragraph_after(sec_exp, "- needs an AWB filter in the record: ")
    awb_in, awb_ex = needs_awb_text.split(" except ", 1)
    needs_awb = set(ids_of(awb_in)) - set(ids_of(awb_ex))
    needs_focus = set(ids_of(paragraph_after(sec_exp, "- needs a focus actuator: ")))
    for l in sec_exp:   # quoted names next to ids must be the table's
        for m in re.finditer(r"(" + HEX + r") \"(CISP_CMD_[A-Z0-9_]+)\"", l):
            if names.get(int(m.group(1), 16)) != m.group(2):
                fail("%s is not %s" % (m.group(1), m.group(2)))

    # No-op ids of the base dispatch layer.
    sec_disp = section(lines, "Channel command dispatch of the camera controller")
    noop = set()
    for l in sec_disp:
        m = re.match(r"^\| `(CISP_CMD_[A-Z0-9_]+)` \| (" + HEX + r") \|$", l)
        if m:
            cid = int(m.group(2), 16)
            if names.get(cid) != m.group(1):
                fail("no-op %s is not %s" % (m.group(2), m.group(1)))
            noop.add(cid)
    if len(noop) != 13:
        fail("%d no-op ids, expected 13" % len(noop))

    sets = {
        "CISP_CMD_FLAG_POWERED_CONFIG": powered_config,
        "CISP_CMD_FLAG_ANY_STATE": any_state,
        "CISP_CMD_FLAG_NOT_STREAMING": not_streaming,
        "CISP_CMD_FLAG_STREAMING_ONLY": streaming_only,
        "CISP_CMD_FLAG_STATS_MASTER_ONLY": stats_master_only,
        "CISP_CMD_FLAG_STATS_MASTER_IF_PARAM": stats_master_if_param,
        "CISP_CMD_FLAG_SYNC_GROUP": sync_group,
        "CISP_CMD_FLAG_MASTER_CHANNEL": master_channel,
        "CISP_CMD_FLAG_NEEDS_AWB": needs_awb,
        "CISP_CMD_FLAG_NEEDS_FOCUS": needs_focus,
        "CISP_CMD_FLAG_NOOP": noop,
        "CISP_CMD_FLAG_VERBOSE_LINE": verbose_ids,
        "CISP_CMD_FLAG_NO_ANSWER": {c for c, a in answers.items() if a == "CISP_CMD_ANSWER_NONE"} | IGNORED_IDS,
        "CISP_CMD_FLAG_T2H": {c for c in ids if c >> 8 == T2H_IDS_GROUP} | T2H_IDS,
    }
    idset = set(ids)
    for flag, s in sets.items():
        missing = s - idset
        if missing:
            fail("%s names ids not in the table: %s" % (flag, sorted(hex(x) for x in missing)))

    # Table order: by group as the reference lists them, except that the
    # notification group follows the last statistics group and the
    # multi-camera session group closes the table.
    def order_key(e):
        cid = e[0]
        hb = cid >> 8
        if hb == 0x0e:
            return (1, 0)
        if hb == 0x34:
            return (2, 0)
        return (0, 0)
    table = sorted(entries, key=order_key)    # stable: keeps reference order inside

    outputs = {
        "eCIspCmdID.h": text_ids(entries, groups),
        "CDualStreamControllerStringsTable.cpp": text_table(table, group_of, sets, answers, groups),
    }
    for name, text in outputs.items():
        path = out / name
        if check:
            if not path.exists() or path.read_text() != text:
                fail("%s is not up to date" % path)
        else:
            path.write_text(text)
    print("gen_isp_cmd_table: %d commands, %d groups" % (len(entries), len(groups)))
    for flag, s in sets.items():
        print("  %-38s %3d ids" % (flag, len(s)))


HEADER_NOTE = "// Generated by tools/gen/gen_isp_cmd_table.py from the command reference; do not edit.\n"


def text_ids(entries, groups):
    o = [HEADER_NOTE,
         "// The host command ids: u16 at offset 4 of every command buffer.\n",
         "#ifndef CONTROLLER_TARGET_ECISPCMDID_H\n#define CONTROLLER_TARGET_ECISPCMDID_H\n\n",
         "#include <stdint.h>\n\n",
         "enum eCIspCmdID : uint32_t {\n"]
    last_group = None
    for cid, name in entries:
        g = cid >> 8
        if g != last_group:
            desc = next(d for a, b, d in groups if a <= g <= b)
            o.append("\n    // %#04x: %s\n" % (g, desc))
            last_group = g
        o.append("    %s = 0x%04x,\n" % (name, cid))
    o.append("};\n\n")
    o.append("enum : uint32_t { CISP_CMD_COUNT = %d };\n\n" % len(entries))
    o.append("// Command groups by the id's high byte; a group spanning several high bytes\n")
    o.append("// is named by its first.\n")
    o.append("enum eCIspCmdGroup : uint32_t {\n")
    for a, b, d in groups:
        span = "%#04x" % a if a == b else "%#04x-%#04x" % (a, b)
        o.append("    CISP_CMD_GROUP_%02X = 0x%02x, // %s: %s\n" % (a, a, span, d))
    o.append("    CISP_CMD_GROUP_NONE = 0x100, // high byte of no group\n")
    o.append("};\n\n")
    o.append("enum : uint32_t { CISP_CMD_GROUP_COUNT = %d };\n\n" % len(groups))
    o.append("#endif\n")
    return "".join(o)


def text_table(table, group_of, sets, answers, groups):
    o = [HEADER_NOTE,
         '#include "controller/target/CDualStreamControllerStrings.h"\n\n',
         "// Kept in groups; the lookups walk it from the first entry to the last.\n",
         "sCIspCmdEntry g_CIspCmdTable[CISP_CMD_COUNT] = {\n"]
    for cid, name in table:
        if cid in GLOBAL_IDS:
            route = "CISP_CMD_ROUTE_GLOBAL"
        elif cid in IGNORED_IDS:
            route = "CISP_CMD_ROUTE_IGNORED"
        else:
            route = "CISP_CMD_ROUTE_CHANNEL"
        flags = [f for f, s in sets.items() if cid in s]
        flagtext = " | ".join(flags) if flags else "0"
        if cid in GLOBAL_IDS:
            minlen = GLOBAL_MIN_LENGTH[cid]
            answer = answers[cid]
        elif cid in IGNORED_IDS:
            minlen = 8
            answer = "CISP_CMD_ANSWER_NONE"
        else:
            minlen = 12
            answer = "CISP_CMD_ANSWER_COMPLETION"
        o.append("    { 0x%04x, \"%s\", CISP_CMD_GROUP_%02X, %s, %s, %d, %s, nullptr },\n" %
                 (cid, name, group_of(cid), route, flagtext, minlen, answer))
    o.append("};\n\n")
    o.append("const sCIspCmdGroupSpan g_CIspCmdGroupSpans[CISP_CMD_GROUP_COUNT] = {\n")
    for a, b, _ in groups:
        o.append("    { CISP_CMD_GROUP_%02X, 0x%02x, 0x%02x },\n" % (a, a, b))
    o.append("};\n")
    return "".join(o)


if __name__ == "__main__":
    main()
