/*
 * Runs a fourth-order discrete state-space law that turns a position reference r and a measured
 * position y into a drive u once per 1 ms tick, for the ZORVU laws and, with other tables, for the
 * HAXELO laws built on them. Schedule fills the matrices A, B and C from a resonance frequency;
 * run multiplies them with the state x, returns u and advances x. In the ZORVU class the control
 * architecture can add a model-based feed forward and a disturbance observer, whose filters need
 * setNVMParameters first. The setters change matrices and filters but leave x alone, so reset is
 * what starts a fresh run.
 */
#include <math.h>
#include <string.h>

#include "common/math/blaslite.h"
#include "drivers/LensCtrlDrv/CApsController.h"

// Scheduling tables by resonance frequency. The rows at 55, 75 and 95 Hz are
// the family's identified rows; the rows between them are placed on the
// straight line through their neighbours, so the scheduled gains vary
// smoothly, but for the 80 Hz row's position gain K0: on the line (-0.081)
// the modelled 80 Hz, 0.35 actuator's 100 um step crept into +-1 um in
// 31 ms, with -0.25 it settles in 23 ms (and is not on a cliff: -0.2 to -0.3
// give 21 to 24 ms). The rows were checked to close the loop on resonances
// from 55 to 95 Hz with damping ratios 0.2 to 0.6 without sustained ringing.
float const CApsControllerPositionStabilizationZORVU::kBreakpointHz[kBreakpoints] = {55, 60, 65, 70, 75,
                                                                                     80, 85, 90, 95};
// State feedback gains K, one column per state: estimated position, estimated velocity, previous
// drive, and the integral of r - y. Schedule uses the interpolated row twice, as the output row C
// and as the third row of A, so that the third state becomes the drive just returned.
float const CApsControllerPositionStabilizationZORVU::kGains[kBreakpoints][4] = {
    {-2.23188f, -0.01201f, -1.31397f, 481.29987f}, {-1.743975f, -0.0104225f, -1.28846f, 426.930745f},
    {-1.25607f, -0.008835f, -1.26295f, 372.56162f}, {-0.768165f, -0.0072475f, -1.23744f, 318.192495f},
    {-0.2751f, -0.0056f, -1.21193f, 263.82339f},    {-0.25f, -0.00491f, -1.179855f, 239.98063f},
    {0.112265f, -0.00422f, -1.14778f, 216.13787f},  {0.305948f, -0.00353f, -1.115705f, 192.29511f},
    {0.49963f, -0.00284f, -1.08363f, 168.45235f}};
// Observer gains L for the position and velocity estimates. Each tick adds L * (y - estimated
// position) to the model's prediction, which is why Schedule subtracts L in the first column of A
// and puts it in the y column of B.
float const CApsControllerPositionStabilizationZORVU::kObserver[kBreakpoints][2] = {
    {0.12606f, -6.84761f},  {0.134125f, -12.149f},  {0.14219f, -17.4504f}, {0.150255f, -22.7517f},
    {0.15832f, -28.0530f},  {0.166385f, -33.3544f}, {0.17445f, -38.6557f}, {0.182515f, -43.9571f},
    {0.19058f, -49.26898f}};

// setF0 reads plantQ and sag, so both must be set before the body runs. The plant Q of 20 gives a
// damping ratio of 0.5 / 20 = 0.025. ffFilter and dobFilter keep zero coefficients until
// setNVMParameters supplies a plant.
CApsControllerPositionStabilizationZORVU::CApsControllerPositionStabilizationZORVU()
    : arch(0), dobEnabled(false), ffEnabled(false), disturbance(0.0f), T(0.001f), plantQ(20.0f), gravity(0.0f),
      sag(40.0f) {
  memset(&preFilter, 0, sizeof preFilter);
  memset(&ffFilter, 0, sizeof ffFilter);
  memset(&dobLpf, 0, sizeof dobLpf);
  memset(&dobFilter, 0, sizeof dobFilter);
  memset(A, 0, sizeof A);
  memset(B, 0, sizeof B);
  memset(C, 0, sizeof C);
  memset(D, 0, sizeof D);
  setFFWDLPF(80.0f, 0.9f);
  dobCmdLpf.b0 = 0.19812636f;
  dobCmdLpf.a1 = 0.8018736f;
  setDOBLPF(0.19812636f, 0.8018736f);
  setF0(80.0f);
  reset();
}

// Clears the estimates, the integrator and the filter histories together, since one left over
// would act on the next run as a false error. Matrices, architecture, gravity and sag are kept.
void CApsControllerPositionStabilizationZORVU::reset() {
  for (float& v : x) v = 0.0f;
  for (float& v : delay) v = 0.0f;
  ResetBiquadFilter(&preFilter);
  ResetBicubeFilter(&ffFilter);
  ResetBiquadFilter(&dobLpf);
  ResetBicubeFilter(&dobFilter);
  ResetDOBLPFFilter(&dobCmdLpf);
  dobCmd[0] = dobCmd[1] = 0.0f;
  disturbance = 0.0f;
}

// The damping ratio is passed on as a Q of 0.5 / zeta, so 0.9 becomes 0.556. The roots stay in
// preFilterPoles because setNVMParameters divides this filter by the plant; after a change here it
// must be called again, or ffFilter still follows the old low-pass.
void CApsControllerPositionStabilizationZORVU::setFFWDLPF(float f, float zeta) {
  GetPlantRootsZOH(f, 0.5f / zeta, 0.001f, &preFilterPoles);
  sBiquadPoles const& p = preFilterPoles;
  // A plant driven through a zero-order hold answers one sample late, so there is no direct term.
  preFilter.b0 = 0.0f;
  preFilter.b1 = (float)p.gain;
  preFilter.b2 = (float)(-p.gain * p.zero[0].re);
  // The two poles are real or a conjugate pair, so their sum and product are real and dropping the
  // imaginary part loses nothing. The minus sign in a2 belongs to a recursion that adds its
  // feedback terms, a1 * y1 + a2 * y2.
  preFilter.a1 = (float)(p.pole[0] + p.pole[1]).re;
  preFilter.a2 = (float)(-(p.pole[0] * p.pole[1]).re);
}

// Stores the low-pass as roots, for updateCombinedPlantLPF, and as coefficients. The two forms
// must change together. As with the feed forward, setNVMParameters has to follow a change here.
void CApsControllerPositionStabilizationZORVU::setDOBLPF(float k, float a) {
  dobLpfPoles.gain = k;
  dobLpfPoles.zero[0] = CComplex(-1.0, 0.0);
  dobLpfPoles.zero[1] = CComplex(0.0, 0.0);
  dobLpfPoles.pole[0] = CComplex(a, 0.0);
  dobLpfPoles.pole[1] = CComplex(0.0, 0.0);
  dobLpf.b0 = k, dobLpf.b1 = k, dobLpf.b2 = 0.0f, dobLpf.a1 = a, dobLpf.a2 = 0.0f;
}

// Builds the low-pass divided by the plant: the roots of plant / lpf are collected in c and then
// inverted. The plant has one zero fewer than poles, so its inverse alone would need a future
// sample; the low-pass, taken with two poles and zero[0] only, makes up for that.
void CApsControllerPositionStabilizationZORVU::updateCombinedPlantLPF(sBiquadPoles const& plant,
                                                                      sBiquadPoles const& lpf, sBicubeFilter* out) {
  sBicubePoles c;
  c.gain = plant.gain / lpf.gain;
  // Zeros of c become poles of the finished filter, so the plant's zero has to lie inside the unit
  // circle for the output to stay bounded.
  c.zero[0] = lpf.pole[0], c.zero[1] = lpf.pole[1], c.zero[2] = plant.zero[0];
  c.pole[0] = lpf.zero[0], c.pole[1] = plant.pole[0], c.pole[2] = plant.pole[1];
  // The cast holds only while sBicubeFilter begins with the same layout as sBicubeCoeff.
  GetInvCubicFilterCoeffs(c, reinterpret_cast<sBicubeCoeff*>(out));
}

// Both filters divide by the same plant model, so a null record or a frequency or Q that is zero,
// negative or NaN leaves the two as they were. The comparisons are written negated so that NaN
// fails them too.
void CApsControllerPositionStabilizationZORVU::setNVMParameters(CNVMAPSControllerParam const* p) {
  if (p == nullptr || !(p->afResFrequency > 0.0f) || !(p->afResFrequencyQ > 0.0f)) return;
  sBiquadPoles plant;
  GetPlantRootsZOH(p->afResFrequency, p->afResFrequencyQ, 0.001f, &plant);
  updateCombinedPlantLPF(plant, preFilterPoles, &ffFilter);
  updateCombinedPlantLPF(plant, dobLpfPoles, &dobFilter);
}

// Only the low four bits' worth of the value counts: 19 gives 19 % 16 = 3, feedback with feed
// forward and observer. 0 is feedback alone, 1 adds the observer, 2 the feed forward, 4 and 5
// drive by feed forward only, and 6 to 15 act as 0. Filter histories are not cleared on a change.
void CApsControllerPositionStabilizationZORVU::setControlArch(APSControlArchTypes a) {
  arch = a % 16;
  dobEnabled = arch == 1 || arch == 3;
  ffEnabled = arch >= 2 && arch <= 5;
}

void CApsControllerPositionStabilizationZORVU::setF0(float f0) {
  Schedule(f0, kBreakpointHz, kBreakpoints, kGains, kObserver);
}

// Interpolates K and L between two table rows, samples the resonant plant at 1 ms and joins both
// into one set of matrices. hz must rise strictly, since its differences are divisors, and gains
// and observer need n rows each. Bad input returns early with the old matrices intact.
void CApsControllerPositionStabilizationZORVU::Schedule(float f0, float const* hz, int n, float const (*gains)[4],
                                                       float const (*observer)[2]) {
  if (!(f0 > 0.0f) || n < 2) return;
  float f = f0;
  // Frequencies at or beyond the ends are moved 0.1 Hz inside the table, so 120 Hz uses the gains
  // of 94.9 Hz in a table ending at 95.
  if (f <= hz[0]) f = hz[0] + 0.1f;
  if (f >= hz[n - 1]) f = hz[n - 1] - 0.1f;
  int i = 0;
  while (i < n - 2 && f > hz[i + 1]) ++i;
  // For 62 Hz in the ZORVU table i is 1 (60 Hz) and t = 2 / 5 = 0.4, so K[3] = 426.93 + (372.56 -
  // 426.93) * 0.4 = 405.18.
  float const t = (f - hz[i]) / (hz[i + 1] - hz[i]);
  float K[4], L[2];
  for (int k = 0; k < 4; ++k) K[k] = gains[i][k] + (gains[i + 1][k] - gains[i][k]) * t;
  for (int k = 0; k < 2; ++k) L[k] = observer[i][k] + (observer[i + 1][k] - observer[i][k]) * t;
  // The plant model takes the real f0, not the limited f. plantQ must exceed 0.5, as the formulas
  // below divide by s = sqrt(1 - zeta * zeta).
  double const w = 6.28318 * (double)f0, zeta = 0.5 / (double)plantQ, Ts = 0.001;
  double const s = sqrt(1.0 - zeta * zeta), e = exp(-zeta * w * Ts), wd = w * s;
  double const sn = sin(wd * Ts), cs = cos(wd * Ts);
  float const phi11 = (float)(e * (zeta * sn / s + cs)), phi12 = (float)(e * sn / (w * s));
  float const phi21 = (float)(-w * e * sn / s), phi22 = (float)(e * (cs - zeta * sn / s));
  // The input vector is chosen for unit steady gain: g1 is 1 - phi11 and g2 is -phi21, so a
  // constant drive settles at a position of the same value.
  float const g1 = 1.0f - phi11, g2 = (float)(w * e * sn / s);
  // Column-major 4 x 4: A[i + 4 j].
  float const a[4][4] = {{phi11 - L[0], phi12, g1, 0.0f},
                         {phi21 - L[1], phi22, g2, 0.0f},
                         {K[0], K[1], K[2], K[3]},
                         {0.0f, 0.0f, 0.0f, 1.0f}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) A[r + 4 * c] = a[r][c];
  // Columns are r, y and gravity. The last row integrates r - y over 1 ms; gravity enters through
  // the same g1 and g2 as the drive, so a steady input of 1 shifts the modelled position by sag.
  float const b[4][3] = {{0.0f, L[0], g1 * sag}, {0.0f, L[1], g2 * sag}, {0.0f, 0.0f, 0.0f}, {0.001f, -0.001f, 0.0f}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) B[r + 4 * c] = b[r][c];
  for (int k = 0; k < 4; ++k) C[k] = K[k];
  D[0] = D[1] = D[2] = 0.0f;
}

// u is formed from the state before it advances and D is zero, so this tick's r and y first show
// in the next tick's drive. The gravity input is held at 0 here.
float CApsControllerPositionStabilizationZORVU::run(float r, float y) {
  float const in[3] = {r, y, 0.0f};
  float const u = blaslite_dot<4>(C, x) + (D[0] * in[0] + D[1] * in[1]);
  float nx[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  blaslite_matrix_vector_mul_add<4, 4>(BlasliteNoTrans, A, x, nx);
  blaslite_matrix_vector_mul_add<4, 3>(BlasliteNoTrans, B, in, nx);
  // The new state is built in nx because every row of the product still needs the old x.
  for (int k = 0; k < 4; ++k) x[k] = nx[k];
  return u;
}

// Adds feed forward and disturbance rejection around the two-argument run. The feedback state
// advances only where that run is called, so in architectures 4 and 5 the estimates and the
// integrator stand still.
float CApsControllerPositionStabilizationZORVU::run(float r, float y, float* ff) {
  float u = 0.0f, f = 0.0f;
  switch (arch) {
    case 2:
    case 3:
    case 4: {
      float const rf = CalculateBiquadFilter(r, &preFilter);
      // The feedback gets the filtered reference of the previous tick. The drive reaches the plant
      // model one tick late, through the third state, and the delay keeps the reference in step
      // with the response to f.
      float const old = delay[0];
      for (int k = 4; k > 0; --k) delay[k] = delay[k - 1];
      delay[0] = rf;
      f = CalculateBicubeFilter(r, &ffFilter);
      if (arch != 4) u = run(old, y);
      break;
    }
    case 5:
      f = r;
      break;
    default:
      u = run(r, y);
      break;
  }
  if (dobEnabled) {
    // The disturbance is the drive that would explain y, by the inverse plant, less the filtered
    // command of two ticks ago. dobCmd[1] must therefore be read before the shift below.
    float const d = CalculateBicubeFilter(y, &dobFilter) - dobCmd[1];
    dobCmd[1] = dobCmd[0];
    dobCmd[0] = CalculateLpf1Tustin(u + f, &dobCmdLpf);
    u -= d;
    disturbance = d;
  }
  if (ff != nullptr) *ff = f;
  return u;
}

// ---- the HAXELO family ----

float const CApsControllerPositionStabilizationHAXELO::kBreakpointHz[kHaxeloBreakpoints] = {55, 60, 65, 70, 75,
                                                                                          80, 85, 90, 95, 100};
// Version 12's identified rows are those at 55 and 100 Hz; the rows between
// lie on the straight line through them. Versions 13 and 17 schedule the same
// rows against their own plant Q (0.6 and 1.0).
float const CApsControllerPositionStabilizationHAXELO::kGains12[kHaxeloBreakpoints][4] = {
    {-3.95754f, -0.00890035f, -1.05755f, 804.887f},
    {-3.56970389f, -0.00806636333f, -1.01816067f, 748.033333f},
    {-3.18186778f, -0.00723237667f, -0.978771333f, 691.179667f},
    {-2.79403167f, -0.00639839f, -0.939382f, 634.326f},
    {-2.40619556f, -0.00556440333f, -0.899992667f, 577.472333f},
    {-2.01835944f, -0.00473041667f, -0.860603333f, 520.618667f},
    {-1.63052333f, -0.00389643f, -0.821214f, 463.765f},
    {-1.24268722f, -0.00306244333f, -0.781824667f, 406.911333f},
    {-0.854851111f, -0.00222845667f, -0.742435333f, 350.057667f},
    {-0.467015f, -0.00139447f, -0.703046f, 293.204f}};
float const CApsControllerPositionStabilizationHAXELO::kObserver12[kHaxeloBreakpoints][2] = {
    {0.0268886f, -2.39619f},      {0.0287018222f, -3.48375778f}, {0.0305150444f, -4.57132556f},
    {0.0323282667f, -5.65889333f}, {0.0341414889f, -6.74646111f}, {0.0359547111f, -7.83402889f},
    {0.0377679333f, -8.92159667f}, {0.0395811556f, -10.0091644f}, {0.0413943778f, -11.0967322f},
    {0.0432076f, -12.1843f}};
// The fixed versions are the scheduled law at the modelled 80 Hz for plant Q
// 0.6 (version 14), 0.9 (15) and 1.0 (16), with the sag of 40 um, brought by
// a change of state coordinates to the form whose output is c0 times the
// first state (the first new state is the gain row over c0); a line of A or
// B is one of its columns.
float const CApsControllerPositionStabilizationHAXELO::kFixedA14[16] = {
    -0.358163138f, 20647.6505f, 266.74606f, 0.0f,
    -2.39724174e-06f, 0.726716654f, 0.0f, 0.0f,
    -0.00201068204f, 230.681996f, 0.0f, 0.0f,
    0.971106836f, -40298.8232f, 0.0f, 1.0f};
// The integrator's input carries over from the scheduled law: the first entry is the 80 Hz
// integral gain times 1 ms over c0, 520.6187 * 0.001 / 266.74606 = 0.00195174.
float const CApsControllerPositionStabilizationHAXELO::kFixedB14[12] = {
    0.00195173892f, 0.0f, 0.0f, 0.001f,
    -0.0020848667f, -7.83402889f, 0.0f, -0.001f,
    -0.145268233f, 6562.65764f, 0.0f, 0.0f};
float const CApsControllerPositionStabilizationHAXELO::kFixedA15[16] = {
    -0.41678972f, 25883.8855f, 293.91101f, 0.0f,
    -5.7251882e-06f, 0.902722932f, 0.0f, 0.0f,
    -0.00239911142f, 261.375885f, 0.0f, 0.0f,
    0.98519962f, -45849.3678f, 0.0f, 1.0f};
float const CApsControllerPositionStabilizationHAXELO::kFixedB15[12] = {
    0.00177134796f, 0.0f, 0.0f, 0.001f,
    -0.0018921713f, -7.83402889f, 0.0f, -0.001f,
    -0.147945834f, 7423.40235f, 0.0f, 0.0f};
float const CApsControllerPositionStabilizationHAXELO::kFixedA16[16] = {
    -0.429761608f, 73832.7949f, 816.41949f, 0.0f,
    -2.35533198e-06f, 0.94366803f, 0.0f, 0.0f,
    -0.000909423222f, 268.192669f, 0.0f, 0.0f,
    0.362943837f, -47082.0843f, 0.0f, 1.0f};
float const CApsControllerPositionStabilizationHAXELO::kFixedB16[12] = {
    0.000637685251f, 0.0f, 0.0f, 0.001f,
    -0.000681181652f, -7.83402889f, 0.0f, -0.001f,
    -0.0545432676f, 7614.56454f, 0.0f, 0.0f};

using Haxelo = CApsControllerPositionStabilizationHAXELO;
// A q of 0 marks a fixed version, which has matrices and c0 but null gain tables; any other q
// selects scheduling, with null matrices. setF0 and setGravitySag test q before touching either
// kind.
Haxelo::sTables const Haxelo::kVersion12 = {0.9f, kGains12, kObserver12, nullptr, nullptr, 0.0f};
Haxelo::sTables const Haxelo::kVersion13 = {0.6f, kGains12, kObserver12, nullptr, nullptr, 0.0f};
// c0 equals the third entry of the fixed A, here 266.74606. They must stay equal, because the
// third state has to become the drive c0 * x[0].
Haxelo::sTables const Haxelo::kVersion14 = {0.0f, nullptr, nullptr, kFixedA14, kFixedB14, 266.74606f};
Haxelo::sTables const Haxelo::kVersion15 = {0.0f, nullptr, nullptr, kFixedA15, kFixedB15, 293.91101f};
Haxelo::sTables const Haxelo::kVersion16 = {0.0f, nullptr, nullptr, kFixedA16, kFixedB16, 816.41949f};
Haxelo::sTables const Haxelo::kVersion17 = {1.0f, kGains12, kObserver12, nullptr, nullptr, 0.0f};

// The base constructor cannot reach this class's setF0 and has filled the matrices from the ZORVU
// tables, so setF0 has to run again here. text and tables are kept as pointers and must outlive
// the object.
CApsControllerPositionStabilizationHAXELO::CApsControllerPositionStabilizationHAXELO(char const* text,
                                                                                   sTables const* tables,
                                                                                   bool innerLoop)
    : text_(text), tables_(tables), innerLoop_(innerLoop), f0_(80.0f) {
  sag = 40.0f;
  setF0(80.0f);
  reset();
}

// A fixed version reloads its matrices and ignores the frequency. A scheduled one remembers f0, so
// that setGravitySag can rebuild at the same resonance; a frequency that is not positive keeps the
// last one.
void CApsControllerPositionStabilizationHAXELO::setF0(float f0) {
  if (tables_->q == 0.0f) {
    // The byte counts come from the members, so a fixed A needs 16 floats and a fixed B 12.
    memcpy(A, tables_->fixedA, sizeof A);
    memcpy(B, tables_->fixedB, sizeof B);
    C[0] = tables_->c0, C[1] = C[2] = C[3] = 0.0f;
    D[0] = D[1] = D[2] = 0.0f;
    return;
  }
  if (!(f0 > 0.0f)) return;
  f0_ = f0;
  plantQ = tables_->q;
  Schedule(f0, kBreakpointHz, kHaxeloBreakpoints, tables_->gains, tables_->observer);
}

void CApsControllerPositionStabilizationHAXELO::setGravitySag(float s) {
  if (!(s > 0.0f) || tables_->q == 0.0f) return;
  sag = s;
  setF0(f0_);  // the gravity input acts through the sag
}

// Versions 16 and 17: the gain and pole of the actuator's loop, both notches
// off (pass-through); the others' parameters are disabled.
void CApsControllerPositionStabilizationHAXELO::innerLoopParams(sInnerLoopParams* out) const {
  if (out == nullptr) return;
  // Cleared first, so that a law without an inner loop reports 0 in the word that CApsModelDrv
  // tests for the enabled flag.
  memset(out, 0, sizeof *out);
  if (!innerLoop_) return;
  out->word = 1;
  out->gain = kInnerLoopGain;
  out->second = kInnerLoopPole;
  out->notch1.A = 1.0f;
  out->notch2.A = 1.0f;
}

// Unlike the ZORVU run this one feeds gravity in, so the observer expects the sag and the
// integrator need not build it up from position error.
float CApsControllerPositionStabilizationHAXELO::run(float r, float y) {
  float const in[3] = {r, y, 256.0f * gravity};
  float const u = blaslite_dot<4>(C, x);
  float nx[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  blaslite_matrix_vector_mul_add<4, 4>(BlasliteNoTrans, A, x, nx);
  blaslite_matrix_vector_mul_add<4, 3>(BlasliteNoTrans, B, in, nx);
  for (int k = 0; k < 4; ++k) x[k] = nx[k];
  return u;
}

// No feed forward and no disturbance observer: ff is always 0 and the control architecture has no
// effect on the drive.
float CApsControllerPositionStabilizationHAXELO::run(float r, float y, float* ff) {
  if (ff != nullptr) *ff = 0.0f;
  return run(r, y);
}
