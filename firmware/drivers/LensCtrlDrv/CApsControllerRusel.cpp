#include <math.h>
#include <string.h>

#include "drivers/LensCtrlDrv/CApsController.h"

// The state space of both versions is an error-driven PID law: the inputs
// enter as e = r - y (the y column of B is the r column negated, D = (kp,
// -kp)). State 1 integrates e (x1 += beta e), state 3 holds the last error,
// state 2 is the low-passed error difference (x2 = alpha x2 + gamma (e -
// x3)); the output row is (c1, c2, 0), so the integral gain is c1 beta a
// tick and the difference gain c2 gamma. beta, alpha and gamma were chosen
// for the actuator's resonance closed by its inner loop (gain 5.25 to 6.5,
// pole -0.5095) with a sample's delay from reading to driving: on 58 to
// 92 Hz, damping 0.25 to 0.6, a 100 um step settles within +-1 um in 13 to
// 23 ms and a 20 um push is rejected in 12 to 15 ms, without ringing.
//   version 21: kp 1.0362027, c1 0.28268227, c2 0.41359618; beta 1.0,
//               alpha 0.5, gamma 0.5;
//   version 22: kp 1.3023717, c1 0.42794928, c2 0.50175929; beta 0.7,
//               alpha 0.5, gamma 0.5.
using Rusel = CApsControllerPositionStabilizationRusel;
Rusel::sTables const Rusel::kVersion21 = {{1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, -0.5f, 0.0f},
                                          {1.0f, 0.5f, 1.0f, -1.0f, -0.5f, -1.0f},
                                          {0.28268227f, 0.41359618f, 0.0f},
                                          {1.0362027f, -1.0362027f}};
Rusel::sTables const Rusel::kVersion22 = {{1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, -0.5f, 0.0f},
                                          {0.7f, 0.5f, 1.0f, -0.7f, -0.5f, -1.0f},
                                          {0.42794928f, 0.50175929f, 0.0f},
                                          {1.3023717f, -1.3023717f}};

namespace {

constexpr float kObserverK = 0.09906318f, kObserverA = 0.8018736f;

CComplex OneMinus(CComplex const& z) { return CComplex(1.0, 0.0) - z; }

// The low-pass over the plant closed by the inner loop, as a bicube: the
// plant's three poles over the low-pass's two poles and the plant's
// inner-loop zero. The plant's zeros at -1 and 0 and the low-pass's zeros are
// left out (a zero at -1 cannot be inverted); the gain keeps the combination's
// gain to a constant that of the low-pass over the plant.
void CombinePlantLowPass(sBicubePoles const& plant, sBiquadPoles const& lpf, sBicubeFilter* out) {
  sBicubePoles c;
  c.zero[0] = lpf.pole[0], c.zero[1] = lpf.pole[1], c.zero[2] = plant.zero[0];
  c.pole[0] = plant.pole[0], c.pole[1] = plant.pole[1], c.pole[2] = plant.pole[2];
  CComplex const kept = OneMinus(plant.zero[1]) * OneMinus(plant.zero[2]);
  CComplex const dropped = OneMinus(lpf.zero[0]) * OneMinus(lpf.zero[1]);
  c.gain = plant.gain * (kept / dropped).re / lpf.gain;
  GetInvCubicFilterCoeffs(c, reinterpret_cast<sBicubeCoeff*>(out));
}

bool Usable(idraModel_t const& m) {
  return m.frequency > 0.0f && m.damping > 0.0f && isfinite(m.frequency) && isfinite(m.damping) &&
         isfinite(m.lead1Gain) && isfinite(m.lead1Pole) && isfinite(m.lead2Gain) && isfinite(m.lead2Pole);
}

}  // namespace

CApsControllerPositionStabilizationRusel::CApsControllerPositionStabilizationRusel(char const* text,
                                                                                 sTables const* tables)
    : text_(text), t_(tables), ilGain_(kInnerLoopGain), ffLpfHz_(70.0f), lastZ_(0.0f), haveZ_(false) {
  memset(ffLead_, 0, sizeof ffLead_);
  memset(dobLead_, 0, sizeof dobLead_);
  // The command's low-pass is the observer's, so that the two agree at rest.
  dobCmdLpf.b0 = kObserverK, dobCmdLpf.a1 = kObserverA;
  dobLeadLpf_.b0 = kObserverK, dobLeadLpf_.a1 = kObserverA;
  setDOBLPF(kObserverK, kObserverA);
  setFFWDLPF(70.0f, 0.9f);
  // Until a plant model is handed over: the modelled actuator, no creep.
  model_ = idraModel_t{80.0f, 0.35f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  Rebuild();
  reset();
}

void CApsControllerPositionStabilizationRusel::reset() {
  CApsControllerPositionStabilizationZORVU::reset();
  xs_[0] = xs_[1] = xs_[2] = 0.0f;
  for (sLeadFilter& l : ffLead_) ResetLeadFilter(&l);
  for (sLeadFilter& l : dobLead_) ResetLeadFilter(&l);
  ResetDOBLPFFilter(&dobLeadLpf_);
}

// Designs the two inverse-plant filters for the plant model and the inner
// loop's gain; the histories are kept, as the model follows the lens.
void CApsControllerPositionStabilizationRusel::Rebuild() {
  sBicubePoles plant;
  GetPlantRootsWithInnerLoop(model_.frequency, 0.5f / model_.damping, kInnerLoopPole, ilGain_, 0.001f, &plant);
  CombinePlantLowPass(plant, preFilterPoles, &ffFilter);
  CombinePlantLowPass(plant, dobLpfPoles, &dobFilter);
  ffLead_[0].b0 = dobLead_[0].b0 = model_.lead1Gain;
  ffLead_[0].a1 = dobLead_[0].a1 = model_.lead1Pole;
  ffLead_[1].b0 = dobLead_[1].b0 = model_.lead2Gain;
  ffLead_[1].a1 = dobLead_[1].a1 = model_.lead2Pole;
}

void CApsControllerPositionStabilizationRusel::setPlantModel(idraModel_t const* m) {
  if (m == nullptr || !Usable(*m)) return;
  model_ = *m;
  Rebuild();
}

void CApsControllerPositionStabilizationRusel::FeedForwardLowPassSet(float hz) {
  if (hz == ffLpfHz_) return;
  ffLpfHz_ = hz;
  setFFWDLPF(hz, 0.9f);
  Rebuild();
}

void CApsControllerPositionStabilizationRusel::setZTarget(float z) {
  if (!isfinite(z)) return;
  if (haveZ_) FeedForwardLowPassSet(fabsf(z - lastZ_) > 70.0f ? 70.0f : 150.0f);
  lastZ_ = z, haveZ_ = true;
}

void CApsControllerPositionStabilizationRusel::setControlArch(APSControlArchTypes a) {
  CApsControllerPositionStabilizationZORVU::setControlArch(a);
  if (arch == 3) FeedForwardLowPassSet(150.0f);
}

// The module's Q, from 0.6 to 1.0, sets the inner-loop gain from 5.25 to
// 6.5 (clamped); the plant the filters invert follows the new gain.
void CApsControllerPositionStabilizationRusel::setNVMParameters(CNVMAPSControllerParam const* p) {
  if (p == nullptr || !isfinite(p->afResFrequencyQ)) return;
  float g = kInnerLoopGain;
  if (kQHigh > kQLow) {
    float const t = (p->afResFrequencyQ - kQLow) / (kQHigh - kQLow);
    g = kGainLow + (kGainHigh - kGainLow) * fminf(fmaxf(t, 0.0f), 1.0f);
  }
  ilGain_ = g;
  Rebuild();
}

float CApsControllerPositionStabilizationRusel::getILGain(float) {
  return fminf(fmaxf(ilGain_ * 1.0f, kGainLow), kGainHigh);
}

// The gain and pole of the actuator's loop, both notches off (pass-through).
void CApsControllerPositionStabilizationRusel::innerLoopParams(sInnerLoopParams* out) const {
  if (out == nullptr) return;
  memset(out, 0, sizeof *out);
  out->word = 1;
  out->gain = ilGain_;
  out->second = kInnerLoopPole;
  out->notch1.A = 1.0f;
  out->notch2.A = 1.0f;
}

// Plain loops: the lane kernels serve the sizes of four and more.
float CApsControllerPositionStabilizationRusel::run(float r, float y) {
  float u = t_->D[0] * r + t_->D[1] * y;
  for (int i = 0; i < 3; ++i) u += t_->C[i] * xs_[i];
  float nx[3];
  for (int i = 0; i < 3; ++i) {
    float v = t_->B[i] * r + t_->B[i + 3] * y;
    for (int j = 0; j < 3; ++j) v += t_->A[i + 3 * j] * xs_[j];
    nx[i] = v;
  }
  xs_[0] = nx[0], xs_[1] = nx[1], xs_[2] = nx[2];
  return u;
}

float CApsControllerPositionStabilizationRusel::run(float r, float y, float* ff) {
  float u = 0.0f, f = 0.0f;
  switch (arch) {
    case 2:
    case 3:
    case 4: {
      float const rf = CalculateBiquadFilter(r, &preFilter);
      float const old = delay[1];  // two ticks old
      for (int k = 4; k > 0; --k) delay[k] = delay[k - 1];
      delay[0] = rf;
      f = CalculateBicubeFilter(r, &ffFilter) + CalculateLeadFilter(rf, &ffLead_[0]) +
          CalculateLeadFilter(rf, &ffLead_[1]);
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
    float const creep = CalculateLeadFilter(y, &dobLead_[0]) + CalculateLeadFilter(y, &dobLead_[1]);
    float const d = CalculateBicubeFilter(y, &dobFilter) + CalculateLpf1Tustin(creep, &dobLeadLpf_) - dobCmd[1];
    dobCmd[1] = dobCmd[0];
    dobCmd[0] = CalculateLpf1Tustin(u + f, &dobCmdLpf);
    u -= d;
    disturbance = d;
  }
  if (ff != nullptr) *ff = f;
  return u;
}
