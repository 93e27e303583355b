/*
 * Works out how many ISP clocks one stage takes, by arithmetic on its register words alone.
 * Estimate unpacks the bit fields into a Config, and State::Update turns that Config into a clock
 * total, a throughput and a fill ratio. Both structures stay in the object, so a lock covers the
 * copy and the update, and the last pair can be read back afterwards. The first object constructed
 * claims the shared instance pointer and gives it up when destroyed.
 */
#include "IspEngine/Vuno/CIspConvPerfModelVuno.h"

#include <math.h>
#include <string.h>

#include "lumo/rtxc/CRTOSObjectPool.h"

// Null until an object is constructed and again once that object is destroyed, so callers test it
// before use.
CIspConvPerfModelVuno* CIspConvPerfModelVuno::instance = nullptr;

namespace {
// Positions in Config::v. Estimate stores by these names and Update reads by them; the numbers in
// the names are the positions (kB26 is 26, the last of 27), so an entry inserted in the middle
// would shift the rest.
enum : u32 {
  kEnable, kW, kH, kKW, kKH, kNF, kA6, kA7, kA8, kA9, kA10, kA11, kA12, kX0, kY0, kOW, kOH,
  kB17, kB18, kB19, kB20, kB21, kB22, kB23, kB24, kB25, kB26,
};

// For positive x a half goes down: 2.5 gives 2 and 2.6 gives 3.
double RoundNear(double x) { return x > 0 ? floor(x + 0.499999) : floor(x - 0.499999); }
// For positive x a whole number drops by one: 3.0 gives 2, as does 2.5, while 2.4 gives 1.
double RoundLow(double x) { return x > 0 ? floor(x - 0.499999) : floor(x + 0.499999); }
// Integer division that gives 0 for a zero divisor.
i64 Div(i64 a, i64 b) { return b == 0 ? 0 : a / b; }
// A zero divisor leaves remainder 0, so a test for an exact multiple also succeeds with it.
i64 Mod(i64 a, i64 b) { return b == 0 ? 0 : a % b; }
double RDiv(double a, double b) { return b == 0 ? 0 : a / b; }
i64 CeilDiv(i64 a, i64 b) { return b == 0 ? 0 : (a + b - 1) / b; }
template <typename T>
T Max0(T x) {
  return x > 0 ? x : 0;
}
template <typename T>
T Mx(T a, T b) {
  return a > b ? a : b;
}
template <typename T>
T Mn(T a, T b) {
  return a < b ? a : b;
}
double Weight(i64 G, double n, double base) {
  i64 m = (i64)(n + 0.5);
  if (Mod(G, m) % 2 != 0) return 0;
  if ((i64)base == 0) return 1;
  if ((i64)base == 4) return 0.25;
  return 0.5;
}
// The smallest i >= 0 with G (i + 1) > z, and the covered passes.
double Cover(i64 z, i64 G, i64 kwPasses) {
  i64 i = G > 0 ? z / G : 0;
  // With z = 5, G = 3 and kwPasses = 2, i is 1, a is 10 and b is 1 * 5 + 5 - 3 = 7, so 7 is
  // returned.
  double a = (double)z * kwPasses, b = RoundLow(RDiv((double)z, (double)G)) * z + z - (double)G * i;
  return Mn(a, b);
}
}  // namespace

CIspConvPerfModelVuno::CIspConvPerfModelVuno(u32) : CObject("VunoPerfModel", nullptr) {
  // Without a resource pool the lock stays 0 and Estimate runs unlocked.
  lock = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
  memset(&config, 0, sizeof(config));
  memset(&state, 0, sizeof(state));
  if (instance == nullptr) instance = this;
}

CIspConvPerfModelVuno::~CIspConvPerfModelVuno() {
  if (instance == this) instance = nullptr;
  if (lock && CResourcePool::instance) CResourcePool::instance->Return(lock);
}

i64 CIspConvPerfModelVuno::Lcm(i64 u, i64 k) {
  if (u <= 0 || k <= 0) return Mx(u, k);
  // Tries successive values from the larger argument up, ending at u * k at the latest, so the
  // cost grows with the result.
  for (i64 v = Mx(u, k);; ++v)
    if (v % u == 0 && v % k == 0) return v;
}

i64 CIspConvPerfModelVuno::P2(i64 u, i64 k) {
  u64 b = (u64)(u | k);
  if (b == 0) return 1;
  // Adding 1 to the complement leaves just the lowest set bit in common: 12 and 8 combine to 1100
  // in binary, which gives 4.
  return (i64)(b & (~b + 1));
}

// Reads image words up to 140, so the image must reach at least that far. A return of -1 leaves
// the last config and state as they were.
int CIspConvPerfModelVuno::Estimate(u32 const* img, u32 width, u32 height) {
  if (img == nullptr) return -1;
  Config c{};
  u32 nf = (img[0] >> 8) & 0x7F;
  c.v[kEnable] = img[0] & 1;
  c.v[kW] = width;
  c.v[kH] = height;
  c.v[kKW] = (img[3] >> 6) & 0x1FFF;
  c.v[kKH] = img[3] & 0x3F;
  c.v[kNF] = nf;
  c.v[kA6] = (img[0] >> 16) & 0xFFF;
  c.v[kA7] = (img[2] >> 16) & 0xFFF;
  c.v[kA8] = (img[2] >> 28) & 3;
  c.v[kA9] = img[2] & 0x1F;
  c.v[kA10] = (img[2] >> 5) & 1;
  c.v[kA11] = (img[3] >> 19) & 0x1F;
  c.v[kA12] = (img[3] >> 24) & 3;
  c.v[kX0] = img[137] & 0x1FFF;
  c.v[kY0] = img[137] >> 16;
  c.v[kOW] = img[138] & 0x3FFF;
  c.v[kOH] = img[138] >> 15;
  c.v[kB17] = img[4] & 1;
  c.v[kB18] = (img[4] >> 16) & 1;
  c.v[kB19] = (img[4] >> 17) & 0xFFF;
  c.v[kB20] = (img[0] >> 1) & 1;
  c.v[kB21] = img[139] & 0x3FF;
  c.v[kB22] = img[140] & 0x3FF;
  c.v[kB23] = (img[3] >> 28) & 1;
  c.v[kB24] = (img[0] >> 2) & 1;
  u32 any = 0, clear = 0;
  // The filter field holds the count less one and can reach 127, but each per-filter table in the
  // image has 66 words, hence the second bound.
  for (u32 i = 0; i <= nf && i < 66; ++i) {
    if (img[71 + i] & 3) any = 1;
    if (((img[5 + i] >> 5) & 3) == 0) clear++;
  }
  c.v[kB25] = any;
  c.v[kB26] = clear;
  // Outside 1..31 the lane count has no meaning (a height of 0 would
  // divide by zero).
  if (c.v[kEnable] && (c.v[kKH] < 1 || c.v[kKH] > 31)) return -1;
  // The total is read before the unlock, so the value returned belongs to this image and not to a
  // concurrent call.
  if (lock) KS_lockw(lock);
  config = c;
  state.Update(config);
  int total = state.total > 0x7FFFFFFF ? 0x7FFFFFFF : (int)state.total;
  if (lock) KS_unlock(lock);
  return total;
}

void CIspConvPerfModelVuno::State::Update(Config const& cf) {
  auto V = [&](u32 i) { return (i64)cf.v[i]; };
  throughput = 0;
  fill = 0;
  if (V(kEnable) == 0) {
    total = 0;
    return;
  }
  i64 const W = V(kW), H = V(kH), KW = V(kKW), KH = V(kKH), NF = V(kNF), X0 = V(kX0), Y0 = V(kY0), OW = V(kOW),
            OH = V(kOH), B18 = V(kB18), B19 = V(kB19), B20 = V(kB20), B24 = V(kB24);
  i64 B21 = V(kB21), B22 = V(kB22);
  // These fields hold their value less one, so none of the results can be 0 and d is 1 or 2.
  i64 const d = B24 + 1, k = V(kA7) + 1, s8 = V(kA8) + 1, a9 = V(kA9) + 1, nf = NF + 1, kh1 = KH + 1;
  // 2. extents
  i64 const xEnd = B18 == 0 ? X0 + (Div(OW, d) - 1) * k : B19 - 1;
  if (B20 == 0) B22 = OH;
  i64 const yEnd = (B22 - 1) * s8 + Y0;
  i64 const inW = B18 == 0 ? xEnd - X0 + 1 + B24 : B19;
  i64 const inRows = Mx<i64>(Div((B22 - 1) * s8 + 1, s8) * s8, 1);
  // 3. lanes
  i64 lg = 0;
  while ((1ll << lg) < kh1) ++lg;
  // Lanes halve for each doubling of the kernel height plus one. KH = 7 gives lg = 3, P = 4 and G
  // = 96 / 28 = 3, and KW = 30 then takes ceil(30 / 12) = 3 passes. Estimate's limit of 31 keeps
  // lg at 5 or less, so P never falls to 0.
  i64 const P = 32 >> lg, G = Div(96, KH * P), kwPasses = CeilDiv(KW, P * G);
  // 4. column blocks
  i64 const cb = B18 == 0 ? 1 : Div(B19 + Mn(Div(OW, d) * k, d * W - X0) - 1, B19);
  i64 const cs = B20 ? Div(H, B21) : 1;
  // 5.
  i64 const u = P * a9, tot = u * nf, lim = Div(1024, d);
  bool const big = tot >= lim;
  i64 const flat = B18 ? 1 : V(kB17);
  i64 const c6 = Mx(d * (V(kA6) + 1), V(kA11) + 1), S38 = Div(c6, a9);
  // 6.
  i64 span = Lcm(u, k) * Div(512, nf);
  if (a9 * KW < span) span = inW;
  i64 const r = Mn(inW, Div(1023 * k, nf));
  // 7. tiles
  i64 w3, lastW;
  // Below the limit a tile is as wide as both bounds allow and the last one takes the remainder;
  // at or above it each tile is a single unit u.
  if (tot < lim) {
    w3 = Mn(span, r);
    lastW = Mn(Mod(inW, w3), span);
  } else {
    w3 = u;
    lastW = u;
  }
  i64 const tiles = CeilDiv(inW, w3);
  bool const uneven = tiles >= 2 && Mod(inW + k, w3) != 0;
  // 8, 9.
  i64 const p2 = P2(u, k);
  i64 const g = (k < u && Mod(u, k) == 0) ? k : (Mod(k, u) == 0 ? u : p2);
  i64 const f = Div(d, g), fu = f * u;
  // 10.
  i64 const e1 = Max0<i64>(Div(Div(w3, Div(fu, d)) - 1, k)) + 1, m1 = Mx(e1, Div(w3, u));
  i64 const e2 = Max0<i64>(Div(Div(lastW, Div(fu, d)) - 1, k)) + 1, m2 = Mx(e2, Div(lastW, u));
  i64 const kp = Div(KW, P) + (Mod(KW, P) == 0 ? 1 : 0), c2 = kp + 2, fl = 1 - flat, G5 = G + 5;
  // 11.
  i64 const a1 = m1 + c2 + fl, b1 = Max0<i64>(a1 - G5), a2 = m2 + c2 + fl, b2 = Max0<i64>(a2 - G5);
  i64 const ow = Max0<i64>(1 - Div(Div(OW, d), tiles));
  i64 const h1 = Mn(G5, a1 - b1), h2 = Mn(G5, a2 - b2);
  // 12. pipeline fill
  double const X = !uneven ? (double)fu * h1 * tiles : (double)fu * h1 * (tiles - 1) + (double)fu * h2;
  i64 const half = (NF + 2) / 2;
  // 13. first-tile stall
  double const nE = RoundNear(RDiv((double)m1, (double)e1));
  i64 const z1 = Max0<i64>(e1 - (i64)RoundLow(RDiv((double)(b1 - (kwPasses - 1) * G), nE)));
  i64 const y1 = (Div(w3, k) + 1) * d;
  i64 const o1 = Max0<i64>(1 - Div((i64)RoundNear(RDiv((double)y1, (double)e1)), fu));
  double base1 = (double)(!big ? a1 : c2 + (flat ? 1 : 0)) - h1;
  double const w1 = Weight(G, nE, base1);
  double const sl = Max0(Mx(w1 * (m1 - e1), (double)(b1 - e1 * kwPasses)));
  double const st1 = Max0(sl + (double)e1 * kwPasses * half - Cover(z1, G, kwPasses));
  // ow and o1 are 0 or 1 for non-negative quotients and act as switches: either one selects base1,
  // and the stall st1 counts only when both are 0.
  double const P1 = base1 * ow + (1 - ow) * (o1 * base1 + (1 - o1) * st1);
  // 14. last tile
  double const rr = RDiv((double)m1, (double)e1);
  i64 const z2 = Max0<i64>(e2 - (i64)RoundLow(RDiv((double)(b2 - (kwPasses - 1) * G), rr)));
  i64 const y2 = (Div(lastW, k) + 1) * d;
  i64 const o2 = Max0<i64>(1 - Div((i64)RoundNear(RDiv((double)y2, (double)e2)), fu));
  double const base2 = (double)(!big ? a2 : c2 + (flat ? 1 : 0)) - h2;
  double const w2 = Weight(G, rr, base2);
  double const sl2 = Max0(Mx(w2 * (m2 - e2), (double)(b2 - e1 * kwPasses)));
  double const st2 = Max0(sl2 + (double)e2 * kwPasses * half - Cover(z2, G, kwPasses));
  double const P2v = base2 * ow + (1 - ow) * (o2 * base2 + (1 - o2) * st2);
  // 15.
  double const C = !uneven ? P1 * tiles * fu : (P2v + P1 * (tiles - 1)) * fu;
  // 16. edges
  i64 const kq = Div(w3, u);
  i64 const lead = Max0<i64>(Div((a9 * KW) / 2 - X0 + kq, kq));
  i64 const tt = Mn(lead, tiles);
  i64 const ws = uneven ? w3 : lastW;
  // Columns by which the kernel passes the right edge: xEnd = 639, a reach of 3, d = 1 and W = 640
  // give 3.
  i64 const overhang = xEnd + (a9 * KW) / 2 - d * W + 1;
  i64 const pp = CeilDiv(S38, P);
  double lastTiles = 0;
  if (overhang >= 1) {
    double x = ws >= overhang ? 1 : RDiv((double)(overhang - ws + kq - 1), (double)kq) + 1;
    lastTiles = Mn((double)tiles, x);
  }
  i64 const e3 = pp + 1 + (Mod(W, P) != 0 ? 1 : 0);
  double const Edge = flat == 0 ? ((double)tt * (pp + 1) + lastTiles * e3) * fu : 0;
  // 17.
  i64 const mw = (B24 ? 2 : 1) * W;
  i64 const M = (i64)Mx((double)W, RoundNear(nf / 2.0) * RoundNear(RDiv((double)inW, (double)k)) * kwPasses * d * cb);
  // The slowest of reading, computing and M sets the cost of a row, so Y is never below M and fill
  // cannot exceed 1.
  i64 const Y = (i64)Mx(Mx((double)mw, (C + X + Edge) * cb), (double)M);
  // 18. rows
  i64 const rowsPer = Div(inRows, s8);
  i64 const pre = mw * (Y0 + (V(kA10) + 1) * (KH / 2) + 1);
  i64 const coef = KH * KW * (V(kA11) + 1) * (V(kA12) + 1) * V(kB26);
  if (B20 == 0) B21 = H;
  i64 const mid = (inRows - rowsPer) * mw * cs;
  i64 const tail = Max0<i64>((B20 ? pre : 0) + (B21 - kh1 / 2 - yEnd - 1) * mw);
  i64 const ex = (B20 && V(kB23)) ? Max0<i64>(coef - rowsPer * Y) : 0;
  // 19. drain
  double const dl = (!big && u != 0) ? st1 * (fu - 1) : 16;
  i64 const dl2 = (i64)(dl + (V(kB25) ? nf : 0));
  // 20. start
  i64 pre3 = Mx(coef, pre);
  if (pre3 < 140) pre3 = Mx<i64>(pre3, 139);
  // 21, 22.
  i64 const body = (Y - M) * OH + tail * (cs - 1) + (ex + mid) * cs + Mx(tail, dl2);
  total = pre3 + OH * M + body;
  throughput = total != 0 ? (double)H * W / (double)total * 0.9 : 0;
  fill = Y != 0 ? (double)M / (double)Y : 0;
}
