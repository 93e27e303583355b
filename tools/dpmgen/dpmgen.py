#!/usr/bin/env python3
"""Generates the body detector's stored models (firmware/filters/DPM/DpmModelTables.cpp).

Usage: dpmgen.py [--check] [OUT]

Eight models: 0-3 for images of 512 x 384 (7 pyramid levels, 34 operations),
4-7 for 512 x 288 (6 levels, 30 operations); models m and m + 4 serve the
same orientation, the even ones with a 9 x 10 cell root and the odd ones
10 x 9. Each level L resizes the image by 2^(L/3) and takes its gradient
cells (8-pixel cells, 9 bins), then runs three template matches over the
cells (root, part and inner features) into the scratch buffer; five small
matches follow, and the last job writes the response buffer. Its
coefficients are the kernel table's first 1,024 bytes: the layout of the
response maps (the same layout the post-processing configuration gives).
The other weights are seeded noise: opaque, as trained weights would be.

With --check nothing is written: the output is compared with OUT and the
run fails when they differ. The output is committed, so the build needs no
generator.
"""

import struct
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DEFAULT_OUT = ROOT / "firmware" / "filters" / "DPM" / "DpmModelTables.cpp"

IMAGE_W = 512
RESPONSE_BYTES = 898752
SCRATCH_BYTES = 3539200
RESPONSE_PLANE = (1984, 453)  # 1984 x 453 = 898,752: the response op's output
LAYOUT_BYTES = 1024
CELL = 8
BINS = 9
FILTERS = 6
GROUP = 6
INNER_FEATURES = 12
NONE = 0x7FFFFFFF


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def align(v, a=64):
    return (v + a - 1) // a * a


def ceil_div(a, b):
    return (a + b - 1) // b


class Model:
    def __init__(self, m):
        self.m = m
        self.tall = m < 4
        self.even = m % 2 == 0
        self.height = 384 if self.tall else 288
        self.levels = 7 if self.tall else 6
        self.root_w, self.root_h = (9, 10) if self.even else (10, 9)

    # The response maps' layout, as the model's configuration gives it.
    def layout(self):
        levels = []
        at = 0
        for L in range(self.levels):
            scale = f32(8.0 * 2.0 ** (L / 3.0))
            cells_w = int(f32(IMAGE_W / scale))
            cells_h = int(f32(self.height / scale))
            gw = cells_w - self.root_w + 1 if cells_w > self.root_w else 1
            gh = cells_h - self.root_h + 1 if cells_h > self.root_h else 1
            root = (at, FILTERS, gw * FILTERS)
            at += gw * gh * FILTERS
            part = (at, GROUP, gw * GROUP)
            at += gw * gh * GROUP
            cols, rows = 2 * gw + 2 * self.root_w, 2 * gh + 2 * self.root_h
            cell = 2 * INNER_FEATURES
            inner = (at, cell, cols * cell)
            at += rows * cols * cell
            levels.append((scale, gw, gh, root, part, inner))
        assert at <= RESPONSE_BYTES, f"model {self.m}: maps of {at} bytes"
        return levels

    def layout_bytes(self):
        w = [0] * (LAYOUT_BYTES // 4)
        fl = lambda v: struct.unpack("<I", struct.pack("<f", v))[0]
        w[0:11] = [0x524D5044, 1, self.levels, FILTERS, GROUP, 1, self.root_w, self.root_h, IMAGE_W,
                   self.height, RESPONSE_BYTES]
        for f in range(FILTERS):
            w[16 + 2 * f] = fl(-1.0 + 0.125 * (f % 3))
            w[17 + 2 * f] = fl(-1.0 + 0.125 * (f // 3))
        for L, (scale, gw, gh, root, part, inner) in enumerate(self.layout()):
            w[48 + 12 * L:60 + 12 * L] = [fl(scale), gw, gh, *root, *part, *inner]
        return struct.pack(f"<{len(w)}I", *w)


class Scratch:
    def __init__(self):
        self.at = 0

    def take(self, stride, rows):
        at = self.at
        self.at = align(at + stride * rows)
        assert self.at <= SCRATCH_BYTES
        return at


def build(model, seed):
    """Operations as C++ calls, actions as C++ calls, and the kernel table."""
    ops, acts = [], []
    kernel = bytearray(model.layout_bytes())
    state = [seed * 2654435761 % 2**32 or 1]

    def noise(n):
        out = bytearray()
        for _ in range(n):
            x = state[0]
            x ^= (x << 13) & 0xFFFFFFFF
            x ^= x >> 17
            x ^= (x << 5) & 0xFFFFFFFF
            state[0] = x
            out.append((x >> 8) & 0xFF)
        return out

    def weights(kw, kh, f):
        at = len(kernel)
        kernel.extend(noise(kw * kh * f))
        kernel.extend(bytes(align(len(kernel), 4) - len(kernel)))
        return at, kw * kh * f

    scratch = Scratch()
    roots = []

    def match(inp, kw, kh, f, out=None):
        """inp = (offset, stride, width, height) in scratch."""
        off, stride, w, h = inp
        ow, oh = w - kw + 1, h - kh + 1
        k_at, k_bytes = weights(kw, kh, f)
        if out is None:
            o_stride = align(ow * f)
            out = ("kSourceScratch", scratch.take(o_stride, oh), o_stride, oh, 0)
        a = len(ops)
        ops.append(f"Match({w}, {h}, {kw}, {kh}, {f})")
        acts.append(f"ActMatch({a}, B(kSourceScratch, {off}, {stride}, {h}, {w}), "
                    f"B(kSourceKernel, {k_at}, {align(k_bytes)}, 1, {k_bytes}), "
                    f"B({out[0]}, {out[1]}, {out[2]}, {out[3]}, {out[4]}))")
        return (out[1], out[2], ow * f, oh)

    for L in range(model.levels):
        s = 2.0 ** (L / 3.0)
        rw, rh = int(IMAGE_W / s), int(model.height / s)
        step = round(s * 65536)
        cols = ceil_div(rw - 1, CELL) + 1
        rows = ceil_div(rh - 1, CELL) + 1
        r_stride = align(rw)
        resized = scratch.take(r_stride, rh)  # its slot's width 0: a stored 512 would mean the image's stride
        c_stride = align(cols * BINS * 4)
        cells = scratch.take(c_stride, rows)
        a = len(ops)
        ops.append(f"Hog({IMAGE_W}, {model.height}, {rw}, {rh}, {step})")
        acts.append(f"ActHog({a}, B(kSourceImage, 0, {IMAGE_W}, {model.height}, kWidthOfImage), "
                    f"B(kSourceScratch, {resized}, {r_stride}, {rh}, 0), "
                    f"B(kSourceScratch, {cells}, {c_stride}, {rows}, {cols * BINS}))")
        inp = (cells, c_stride, cols * BINS * 4, rows)
        roots.append(match(inp, 9, 2, 2))  # root filters
        match(inp, 6, 2, 2)  # parts
        match(inp, 4, 1, 1)  # inner features
    for i in range(5):
        off, stride, w, h = roots[i]
        match((off, stride, min(w, 64), min(h, 16)), 2, 2, 1)
    # The last job: the response maps, its coefficients the layout.
    off, stride, w, h = roots[1]
    a = len(ops)
    ops.append(f"Match({min(w, 64)}, {min(h, 16)}, 1, 1, 1)")
    pw, ph = RESPONSE_PLANE
    acts.append(f"ActMatch({a}, B(kSourceScratch, {off}, {stride}, {min(h, 16)}, {min(w, 64)}), "
                f"B(kSourceKernel, 0, {LAYOUT_BYTES}, 1, {LAYOUT_BYTES}), "
                f"B(kSourceResponse, 0, {pw}, {ph}, {pw}))")
    assert len(ops) == (34 if model.tall else 30)
    return ops, acts, bytes(kernel)


HEADER = """\
// Generated by tools/dpmgen/dpmgen.py: the body detector's stored models.
// Do not edit; run the generator.
#include "filters/DPM/DpmModelTables.h"

using namespace dpm;

namespace {

using Op = sCIspGeneralProcessGCPrimConf_HOG_RES_MATCH_MATCH;

// Resize of the w x h input to rw x rh (step in 16.16, box average) and its
// gradient cells: 8-pixel cells of 9 bins, the whole resized picture.
constexpr Op Hog(u32 w, u32 h, u32 rw, u32 rh, u32 step) {
  Op o{};
  o.flags = 1;
  o.width = w, o.height = h, o.format = 0;
  o.desc.configure = 1, o.desc.resize = 1, o.desc.outputWanted = 1;
  o.desc.D[2] = 1, o.desc.D[6] = 1, o.desc.D[14] = 9, o.desc.D[15] = 4, o.desc.D[16] = 1;
  o.desc.D[19] = rw, o.desc.D[20] = rh;
  o.desc.R[1] = 1, o.desc.R[2] = 1;  // box average in x and y
  o.desc.R[3] = rw, o.desc.R[4] = rh;
  o.desc.R[7] = step, o.desc.R[8] = step;
  o.desc.R[9] = (u32)(4294967296ull / step), o.desc.R[10] = (u32)(4294967296ull / step);
  return o;
}

// A template match of `filters` kw x kh kernels over a w x h input.
constexpr Op Match(u32 w, u32 h, u32 kw, u32 kh, u32 filters) {
  Op o{};
  o.flags = 2;
  o.width = w, o.height = h, o.format = 0;
  o.match1.control = 1u | (filters - 1) << 14;
  o.match1.kernel = kh << 23 | kw << 10;
  o.match1.shift = 7;
  o.match1.outWidth = w - kw + 1, o.match1.outHeight = h - kh + 1;
  o.match1.inWidth = w, o.match1.inHeight = h;
  return o;
}

constexpr sDpmBufferSlot B(u32 source, u32 offset, u32 stride, u32 height, u32 width) {
  sDpmBufferSlot s{};
  s.source = source, s.offset = offset;
  s.stride = (u16)stride, s.height = (u16)height, s.width = (u16)width;
  return s;
}

constexpr sDpmAction Act(u32 operation) {
  sDpmAction a{};
  a.operation = operation;
  a.bufferCount = kActionSlots;
  for (sDpmBufferSlot& s : a.slots) s.source = kSlotNone;
  return a;
}
// Slots of a gradient job: 0 input, 6 resized, 7 cells.
constexpr sDpmAction ActHog(u32 operation, sDpmBufferSlot input, sDpmBufferSlot resized, sDpmBufferSlot cells) {
  sDpmAction a = Act(operation);
  a.slots[0] = input, a.slots[6] = resized, a.slots[7] = cells;
  return a;
}
// Slots of a match job: 0 input, 4 coefficients, 12 output.
constexpr sDpmAction ActMatch(u32 operation, sDpmBufferSlot input, sDpmBufferSlot coefficients, sDpmBufferSlot out) {
  sDpmAction a = Act(operation);
  a.slots[0] = input, a.slots[4] = coefficients, a.slots[12] = out;
  return a;
}

"""


def cpp_bytes(data, indent="    "):
    lines, line = [], indent
    for b in data:
        item = f"{b},"
        if len(line) + len(item) > 118:
            lines.append(line.rstrip())
            line = indent
        line += item
    lines.append(line.rstrip())
    return "\n".join(lines)


def generate():
    out = [HEADER]
    for m in range(8):
        model = Model(m)
        ops, acts, kernel = build(model, m + 1)
        n = len(ops)
        start = 4 + 4 * n + 4
        op_offsets = ", ".join(str(start + 4480 * i - 16) for i in range(n))
        act_offsets = ", ".join(str(start + 1412 * i) for i in range(n))
        out.append(f"// Model {m}: {IMAGE_W} x {model.height}, root {model.root_w} x {model.root_h} cells.\n")
        out.append(f"constexpr sDpmOperationTable<{n}> dpmOperation_{m}{{\n    {n},\n    {{{op_offsets}}},\n    0,\n    {{\n")
        out.append("".join(f"        {o},\n" for o in ops))
        out.append("    }};\n")
        out.append(f"constexpr sDpmActionTable<{n}> dpmAction_{m}{{\n    {n},\n    {{{act_offsets}}},\n    0,\n    {{\n")
        out.append("".join(f"        {a},\n" for a in acts))
        out.append("    }};\n")
        out.append(f"alignas(64) constexpr u8 dpmKernel_{m}[{len(kernel)}] = {{\n{cpp_bytes(kernel)}\n}};\n\n")
    out.append("}  // namespace\n\n")
    for group, name in (("dpmActionGroup", "dpmAction_"), ("dpmOperationGroup", "dpmOperation_"),
                        ("dpmKernelGroup", "dpmKernel_")):
        items = ", ".join(f"&{name}{m}" for m in range(8))
        out.append(f"void const* const {group}[kModels] = {{{items}}};\n")
    sizes = ", ".join(f"sizeof dpmKernel_{m}" for m in range(8))
    out.append(f"u32 const dpmKernelBytes[kModels] = {{{sizes}}};\n")
    return "".join(out)


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    path = Path(rest[0]) if rest else DEFAULT_OUT
    text = generate()
    if check:
        if not path.exists() or path.read_text() != text:
            print(f"{path} is not what dpmgen.py writes: run tools/dpmgen/dpmgen.py", file=sys.stderr)
            return 1
        print(f"{path}: up to date")
        return 0
    path.write_text(text)
    print(f"{path}: {len(text)} characters")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
