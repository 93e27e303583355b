#!/usr/bin/env python3
"""Designs the focus loop's fixed state-space laws (versions 0, 3, 6 and 7) and
prints their tables for firmware/drivers/LensCtrlDrv/CApsControllerFixed.cpp.

Usage: gen_aps_fixed_laws.py [--check [SOURCE]]

With --check nothing is printed but a verdict: the tables, output rows and
direct terms in SOURCE (by default the firmware file above) must be the ones
this script designs, and every design must pass its loop check.

Each law is the scheduled family's observer-based core (estimated position
and speed from a second-order plant discretised by zero-order hold, the last
drive, the integrated error; the family's gain and observer rows at the
law's design frequency) followed by filters on its output:
  version 0: 80 Hz core, a notch at 180 Hz and a first-order low-pass at
             400 Hz, 7 states; its states are scaled and reordered so that its
             output row is the law's identified row, and its direct term is
             0.0299683 of the reference;
  version 3: 80 Hz core and a notch at 200 Hz, 6 states, direct terms 0.936972
             of the reference and -0.190154 of the position;
  version 6: 75 Hz core (plant Q 0.6) and notches at 145 and 160 Hz, 8 states;
  version 7: 85 Hz core (its speed gain 0.8 of the row's) and notches at 150
             and 190 Hz, 8 states, with the rest state of a lens at position 1
             for its bumpless start.
The last drive the observer takes is the drive after the filters. Every
design is checked here on a plant of unit gain with a sample's delay (80 Hz
damping 0.35, and resonances 58 to 92 Hz, damping 0.25 to 0.6): a 100 um
step settles and a push is rejected, and nothing keeps ringing.
"""
import math
import os
import re
import sys

HZ = [55, 60, 65, 70, 75, 80, 85, 90, 95]
GAINS = [(-2.23188, -0.01201, -1.31397, 481.29987), (-1.743975, -0.0104225, -1.28846, 426.930745),
         (-1.25607, -0.008835, -1.26295, 372.56162), (-0.768165, -0.0072475, -1.23744, 318.192495),
         (-0.2751, -0.0056, -1.21193, 263.82339), (-0.081418, -0.00491, -1.179855, 239.98063),
         (0.112265, -0.00422, -1.14778, 216.13787), (0.305948, -0.00353, -1.115705, 192.29511),
         (0.49963, -0.00284, -1.08363, 168.45235)]
OBSERVER = [(0.12606, -6.84761), (0.134125, -12.149), (0.14219, -17.4504), (0.150255, -22.7517),
            (0.15832, -28.0530), (0.166385, -33.3544), (0.17445, -38.6557), (0.182515, -43.9571),
            (0.19058, -49.26898)]


def core(f, q, speed=None):
    i = HZ.index(f)
    gains = list(GAINS[i])
    if speed is not None:
        gains[1] = speed
    w, z, ts = 6.28318 * f, 0.5 / q, 1e-3
    s = math.sqrt(1 - z * z)
    e = math.exp(-z * w * ts)
    sn, cs = math.sin(w * s * ts), math.cos(w * s * ts)
    phi = (e * (z * sn / s + cs), e * sn / (w * s), -w * e * sn / s, e * (cs - z * sn / s))
    return gains, OBSERVER[i], phi, (1 - phi[0], w * e * sn / s)


# Version 7's speed gain, 0.8 of the 85 Hz row's: with the row's own
# (-0.00422) the two notches' lag leaves the modelled 80 Hz, damping 0.35
# lens creeping into +-1 um after a 100 um step for 31 ms; with this one it
# settles in 23 ms, and in 21 to 28 ms on 76 to 84 Hz lenses of damping 0.3
# to 0.4 (0.85 and 0.9 of the row's give 31 ms at damping 0.4).
V7_SPEED_GAIN = -0.003376


def notch(fn, r):
    """Unit DC gain notch: zeros on the unit circle at fn, poles at radius r."""
    c = math.cos(2 * math.pi * fn * 1e-3)
    b, a = [1, -2 * c, 1], [1, -2 * r * c, r * r]
    k = sum(a) / sum(b)
    return ('notch', [k * x for x in b], a)


def lowpass(fc):
    """First-order Tustin low-pass: y = b0 (v + v1) + p y1."""
    wc = math.tan(math.pi * fc * 1e-3)
    return ('lowpass', wc / (1 + wc), (1 - wc) / (1 + wc))


def build(f, q, direct, filters, speed=None):
    """States: position and speed estimates, last drive, error integral, then
    the filters' states (observable canonical form); `speed` replaces the
    core's speed gain. Answers A, B (rows), the output row C and the direct
    terms D."""
    k, l, phi, gam = core(f, q, speed)
    n = 4 + sum(2 if t[0] == 'notch' else 1 for t in filters)
    a = [[0.0] * n for _ in range(n)]
    b = [[0.0] * 2 for _ in range(n)]
    row, din = k + [0.0] * (n - 4), list(direct)  # the core's output
    i = 4
    for t in filters:
        if t[0] == 'notch':
            (b0, b1, b2), (_, a1, a2) = t[1], t[2]
            gains = [(i, b1 - a1 * b0), (i + 1, b2 - a2 * b0)]
            a[i][i], a[i][i + 1], a[i + 1][i] = -a1, 1.0, -a2
            width = 2
        else:
            b0, p = t[1], t[2]
            gains = [(i, b0 + p * b0)]
            a[i][i] = p
            width = 1
        for s, g in gains:
            for j in range(n):
                a[s][j] += g * row[j]
            for j in range(2):
                b[s][j] += g * din[j]
        row = [b0 * x for x in row]
        row[i] += 1.0
        din = [b0 * x for x in din]
        i += width
    a[0][0] += phi[0] - l[0]
    a[0][1] += phi[1]
    a[0][2] += gam[0]
    b[0][1] += l[0]
    a[1][0] += phi[2] - l[1]
    a[1][1] += phi[3]
    a[1][2] += gam[1]
    b[1][1] += l[1]
    for j in range(n):
        a[2][j] += row[j]  # the last drive is the filtered output
    for j in range(2):
        b[2][j] += din[j]
    a[3][3] += 1.0
    b[3][0], b[3][1] = 0.001, -0.001
    return a, b, row, din


def reorder(law, order, target):
    """New state j is old state order[j] scaled so that the output row becomes
    target (an old state with no output weight takes a zero entry)."""
    a, b, c, d = law
    n = len(a)
    s = [c[order[j]] / target[j] if target[j] != 0 else 1.0 for j in range(n)]
    assert all(c[order[j]] == 0 for j in range(n) if target[j] == 0)
    return ([[s[j] * a[order[j]][order[k]] / s[k] for k in range(n)] for j in range(n)],
            [[s[j] * b[order[j]][m] for m in range(2)] for j in range(n)], list(target), d)


def rest_state(law):
    """The state that holds still with the lens at position 1 and the drive 1:
    (I - A) x = B [1, 1], the integrator's row replaced by C x = 1."""
    a, b, c, _ = law
    n = len(a)
    m = [[(1.0 if i == j else 0.0) - a[i][j] for j in range(n)] + [b[i][0] + b[i][1]] for i in range(n)]
    m[3] = c[:] + [1.0]
    for col in range(n):
        p = max(range(col, n), key=lambda r: abs(m[r][col]))
        m[col], m[p] = m[p], m[col]
        for r in range(n):
            if r != col:
                f = m[r][col] / m[col][col]
                m[r] = [x - f * y for x, y in zip(m[r], m[col])]
    return [0.0 if abs(m[i][n] / m[i][i]) < 1e-9 else m[i][n] / m[i][i] for i in range(n)]


def close(law, f0, zeta):
    """Settle and push times (ms) and the ringing (um) on a unit-gain plant."""
    a, b, c, d = law
    n = len(a)
    x, w, px, pv, drive = [0.0] * n, 2 * math.pi * f0, 0.0, 0.0, 0.0
    last = lastp = 0
    lo, hi = 1e9, -1e9
    for k in range(800):
        push = 5120 if k >= 400 else 0
        for _ in range(100):
            pv += (w * w * (drive + push - px) - 2 * zeta * w * pv) * 1e-5
            px += pv * 1e-5
        y, r = float(round(px)), 25600.0
        drive = sum(c[i] * x[i] for i in range(n)) + d[0] * r + d[1] * y
        x = [sum(a[i][j] * x[j] for j in range(n)) + b[i][0] * r + b[i][1] * y for i in range(n)]
        if abs(px - r) > 256:
            if k < 400:
                last = k
            else:
                lastp = k
        if k >= 700:
            lo, hi = min(lo, px), max(hi, px)
    return last + 1, (lastp + 1 - 400 if lastp >= 400 else 0), (hi - lo) / 256


def fmt(xs):
    def one(x):
        t = '%.9g' % x
        if t in ('0', '-0'):
            return '0.0f'
        return t + ('f' if ('.' in t or 'e' in t) else '.0f')
    return ', '.join(one(x) for x in xs)


def columns(m):
    return [m[i][j] for j in range(len(m[0])) for i in range(len(m))]


def designs():
    """The four laws by version tag, and version 7's rest state."""
    n0 = notch(180, 0.9)
    l0 = lowpass(400)
    v0 = build(80, 0.9, (0.0299683 / (n0[1][0] * l0[1]), 0.0), [n0, l0])
    v0 = reorder(v0, [0, 1, 2, 5, 4, 3, 6], [0.901632, -0.000685, -1.0, 0.0, 3.746041, 35.701859, -0.002054])
    n3 = notch(200, 0.9)
    v3 = build(80, 0.9, (0.936972 / n3[1][0], -0.190154 / n3[1][0]), [n3])
    v6 = build(75, 0.6, (0.0, 0.0), [notch(145, 0.95), notch(160, 0.95)])
    v7 = build(85, 0.9, (0.0, 0.0), [notch(150, 0.85), notch(190, 0.85)], V7_SPEED_GAIN)
    return {'0': v0, '3': v3, '6': v6, '7': v7}, rest_state(v7)


def floats(text):
    return [float(t.rstrip('f')) for t in re.findall(r'-?[0-9][0-9.e+-]*f?', text)]


def same(a, b):
    return a == b  # both read from the same nine-digit texts


def check(path):
    src = open(path).read()
    laws, rest = designs()
    bad = []
    for tag, (a, b, c, d) in laws.items():
        for name, want in (('kFixedA' + tag, columns(a)), ('kFixedB' + tag, columns(b))):
            m = re.search(r'float const %s\[\d+\] = \{(.*?)\};' % name, src, re.S)
            if m is None or not same(floats(m.group(1)), floats(fmt(want))):
                bad.append(name)
        m = re.search(r'Fixed::kVersion%s = \{\s*\d+,\s*kFixedA%s,\s*kFixedB%s,\s*\{(.*?)\},\s*\{(.*?)\}' % (tag, tag, tag),
                      src, re.S)
        if m is None or not same(floats(m.group(1)), floats(fmt(c))) or not same(floats(m.group(2)), floats(fmt(d))):
            bad.append('kVersion' + tag)
    m = re.search(r'float const kRest7\[8\] = \{(.*?)\};', src, re.S)
    if m is None or not same(floats(m.group(1)), floats(fmt(rest))):
        bad.append('kRest7')
    if bad:
        print('%s: not the designed tables: %s' % (path, ', '.join(bad)))
        return 1
    print('%s: the designed tables' % path)
    return 0


def main():
    laws, rest = designs()
    for tag, law in laws.items():
        for pl in ((80, 0.35), (58, 0.5), (67, 0.6), (86, 0.45), (92, 0.25)):
            settle, push, ring = close(law, *pl)
            assert settle <= 70 and push <= 60 and ring < 0.05, (tag, pl, settle, push, ring)
            if pl == (80, 0.35):
                assert settle <= 30, (tag, settle)
    if len(sys.argv) > 1 and sys.argv[1] == '--check':
        here = os.path.dirname(os.path.abspath(__file__))
        default = os.path.join(here, '..', '..', 'firmware', 'drivers', 'LensCtrlDrv', 'CApsControllerFixed.cpp')
        return check(sys.argv[2] if len(sys.argv) > 2 else default)
    for tag, (a, b, c, d) in laws.items():
        n = len(a)
        print('float const kFixedA%s[%d] = {%s};' % (tag, n * n, fmt(columns(a))))
        print('float const kFixedB%s[%d] = {%s};' % (tag, 2 * n, fmt(columns(b))))
        print('// C = {%s}, D = {%s}' % (fmt(c), fmt(d)))
    print('float const kRest7[8] = {%s};' % fmt(rest))
    return 0


if __name__ == '__main__':
    sys.exit(main())
