/*
 * Keeps a plant model of the actuator, a resonance plus two creep terms, and moves its
 * coefficients with temperature and target position. setNVMParameters builds two position entries
 * from calibration and re-expresses their temperature curves about each entry's own reference.
 * setTemperature then updates the entries, and useTemperature blends them into the model handed
 * out. That order matters: a new temperature shows in the model only after the next
 * useTemperature.
 */
#include "drivers/LensCtrlDrv/CApsZEMBAModel.h"

#include <math.h>
#include <string.h>

namespace {

constexpr float kT = 0.001f;
// No temperature limit: a coefficient without a quadratic term has no turn.
constexpr float kNoLimit = 1.0e30f;

// Field order follows the lowTemp and highTemp arrays, which CreepOf copies by index; times are in
// seconds.
struct sCreep {
  float tau1, tau2, gain1, gain2, temperature;
};

sCreep CreepOf(float const v[5]) { return sCreep{v[0], v[1], v[2], v[3], v[4]}; }

bool Finite(float v) { return isfinite(v); }

}  // namespace

// Samples gain * tau * s / (tau * s + 1) by the bilinear rule into b0 * (1 - 1/z) / (1 - a1 / z).
// For 1.88 ms and 1.767, d is 4.76 ms, b0 = 2 * 1.767 * 1.88 / 4.76 = 1.396 and a1 = 2.76 / 4.76 =
// 0.580. A denominator that is not positive and finite switches the term off.
void CApsZEMBAModel::TustinLead(float tau, float gain, float* b0, float* a1) {
  float const d = kT + 2.0f * tau;
  if (!(d > 0.0f) || !Finite(d)) {
    *b0 = 0.0f, *a1 = 0.0f;
    return;
  }
  *b0 = 2.0f * gain * tau / d;
  *a1 = (2.0f * tau - kT) / d;
}

// Usable before any calibration: the temperature coefficients in p are zero, so every temperature
// gives these same values.
CApsZEMBAModel::CApsZEMBAModel() : setA{}, setB{}, dual(false) {
  // The default actuator: 61.01 Hz, damping 0.1347, creep terms (1.88 ms,
  // 1.767) and (33.6 ms, 0.1548), both positions at 100 um.
  model = idraModel_t{61.01012f, 0.134699f, 1.0f, 1.395824f, 0.579832f, 0.152489f, 0.970686f, 100.0f};
  qPrime = 0.5f / model.damping;
  sPosition p;
  memset(&p, 0, sizeof p);
  p.position = 100.0f, p.referenceT = 30.0f;
  p.refQ = p.q = p.nQ = qPrime;
  p.refLead1 = p.lead1 = p.nLead1 = model.lead1Gain, p.pole1 = model.lead1Pole;
  p.refLead2 = p.lead2 = p.nLead2 = model.lead2Gain, p.pole2 = model.lead2Pole;
  p.maxExcursion = kNoLimit;
  pos[0] = pos[1] = p;
}

// Rebuilds everything from the record, ending at the first entry's reference temperature. A
// missing resonance Q needs no check of its own, since dividing by 0 gives an infinite damping
// that is refused below.
void CApsZEMBAModel::setNVMParameters(CNVMAPSControllerParam const* p) {
  if (p == nullptr) return;
  dual = p->dualPositionModel != 0;
  float f = p->afResFrequency, damping = 0.5f / (3.0f * p->afResFrequencyQ);
  sCreep const low = CreepOf(p->lowTemp), high = CreepOf(p->highTemp);
  sCreep c;
  if (p->zembaEnabled) {
    // The dual model keeps the low set whole for the first entry and gives the high set to the
    // second. The single model mixes 90 and 10 percent: references of 25 and 45 degrees give 27.
    float const w = dual ? 1.0f : 0.9f;
    c.tau1 = w * low.tau1 + (1.0f - w) * high.tau1;
    c.tau2 = w * low.tau2 + (1.0f - w) * high.tau2;
    c.gain1 = w * low.gain1 + (1.0f - w) * high.gain1;
    c.gain2 = w * low.gain2 + (1.0f - w) * high.gain2;
    c.temperature = w * low.temperature + (1.0f - w) * high.temperature;
    if (dual) f = p->afResFrequencyHTemp, damping = 0.5f / p->afResFrequencyQHTemp;
  } else {
    // Without its own creep terms the model takes them from the Q saddle.
    float q = p->qSaddle;
    // Held to 0.65 to 1.1 before the quadratic fits are used; the negated test sends NaN to 0.65,
    // where gain1 is 1.673 and gain2 0.057.
    q = !(q >= 0.65f) ? 0.65f : q > 1.1f ? 1.1f : q;
    c.tau1 = 0.0016649445f;
    c.gain1 = 5.712956f * q - 5.1172104f * q * q + 0.12113388f;
    c.tau2 = 0.04386676f;
    c.gain2 = 3.2132232f * q - 2.0058827f * q * q - 1.184482f;
    c.temperature = 30.0f;
  }
  // A resonance the record does not give keeps the one in use.
  if (f > 0.0f && Finite(f) && damping > 0.0f && Finite(damping)) model.frequency = f, model.damping = damping;
  qPrime = 0.5f / model.damping;
  model.gainRatio = 1.0f;

  auto build = [this](sPosition* s, sCreep const& k, float position) {
    memset(s, 0, sizeof *s);
    s->position = position;
    s->referenceT = k.temperature;
    s->refQ = qPrime;
    TustinLead(k.tau1, k.gain1, &s->refLead1, &s->pole1);
    TustinLead(k.tau2, k.gain2, &s->refLead2, &s->pole2);
    s->q = s->refQ, s->lead1 = s->refLead1, s->lead2 = s->refLead2;
  };
  build(&pos[0], c, p->position[0]);
  if (dual) {
    build(&pos[1], high, p->position[1]);
  } else {
    pos[1] = pos[0];
    pos[1].position = p->position[1];
  }
  // The model's own creep terms: the mean of the two sets.
  TustinLead(0.5f * (low.tau1 + high.tau1), 0.5f * (low.gain1 + high.gain1), &model.lead1Gain, &model.lead1Pole);
  TustinLead(0.5f * (low.tau2 + high.tau2), 0.5f * (low.gain2 + high.gain2), &model.lead2Gain, &model.lead2Pole);
  model.position = pos[0].position;

  sTempSet const& set = dual ? setA : setB;
  Recentre(&pos[0], set);
  if (dual) {
    Recentre(&pos[1], set);
  } else {
    // The single model copies the finished entry, coefficients included, and restores only the
    // position.
    float const at = pos[1].position;
    pos[1] = pos[0];
    pos[1].position = at;
  }
  setTemperature(pos[0].referenceT);
}

// The curves are given about 30 degrees, but the calibrated values hold at referenceT. This shifts
// each quadratic to that reference without changing its shape; n becomes the value at 30 degrees,
// and refQ, refLead1 and refLead2 must already be set.
void CApsZEMBAModel::Recentre(sPosition* p, sTempSet const& s) {
  float const d0 = p->referenceT - 30.0f;
  auto one = [d0](sTempCoeff const& k, float value, sTempCoeff* out, float* n) {
    out->a = k.a;
    out->b = k.b + 2.0f * k.a * d0;
    // For a = 0.00035986, b = -0.028385 and a reference of 40, d0 is 10, the new slope is
    // -0.021188 and den is 0.7521, so a value of 1.5 gives n = 1.994.
    float const den = 1.0f + k.a * d0 * d0 + k.b * d0;
    *n = den != 0.0f && Finite(value / den) ? value / den : 0.0f;
  };
  one(s.q, p->refQ, &p->c.q, &p->nQ);
  one(s.lead1, p->refLead1, &p->c.lead1, &p->nLead1);
  one(s.lead2, p->refLead2, &p->c.lead2, &p->nLead2);
  // Beyond the lead gains' turning point the quadratic would turn back.
  auto turn = [](sTempCoeff const& k) {
    if (k.a == 0.0f) return kNoLimit;
    float const x = -k.b / (2.0f * k.a);
    return !(x > 0.0f) ? 0.0f : x;
  };
  // In the same example the turn lies at 0.021188 / 0.00071972 = 29.4 degrees above the reference.
  // The smaller of the two limits holds for the whole entry, Q included.
  float const t1 = turn(p->c.lead1), t2 = turn(p->c.lead2);
  p->maxExcursion = t1 < t2 ? t1 : t2;
}

void CApsZEMBAModel::Evaluate(sPosition* p, float t) {
  float dT = t - p->referenceT;
  // Only warming is limited; below the reference the quadratic is followed all the way.
  if (dT > p->maxExcursion) dT = p->maxExcursion;
  auto at = [dT](float value, float n, sTempCoeff const& k) { return value + n * (k.a * dT * dT + k.b * dT); };
  p->q = at(p->refQ, p->nQ, p->c.q);
  p->lead1 = at(p->refLead1, p->nLead1, p->c.lead1);
  p->lead2 = at(p->refLead2, p->nLead2, p->c.lead2);
}

void CApsZEMBAModel::setTemperature(float t) {
  if (!Finite(t)) return;
  Evaluate(&pos[0], t);
  Evaluate(&pos[1], t);
}

// Blends the two entries by target and stores the result as the current model. With positions 100
// and 300, z = 150 gives w = 0.25. w is held at 0 below the first position but has no upper bound,
// so z = 400 extrapolates with 1.5. The single model keeps w at 0.
void CApsZEMBAModel::useTemperature(float z, idraModel_t* out) {
  float w = 0.0f;
  float const span = pos[1].position - pos[0].position;
  if (dual && span != 0.0f && Finite(z)) {
    w = (z - pos[0].position) / span;
    if (!(w > 0.0f)) w = 0.0f;
  }
  // Damping and gain ratio follow the first entry's Q and are not blended by position. The ratio
  // is 1 at the reference temperature, where q equals qPrime.
  if (dual && pos[0].q > 0.0f) model.damping = 0.5f / pos[0].q;
  model.gainRatio = qPrime != 0.0f ? pos[0].q / qPrime : 1.0f;
  auto lerp = [w](float a, float b) { return a + (b - a) * w; };
  model.lead1Gain = lerp(pos[0].lead1, pos[1].lead1);
  model.lead1Pole = lerp(pos[0].pole1, pos[1].pole1);
  model.lead2Gain = lerp(pos[0].lead2, pos[1].lead2);
  model.lead2Pole = lerp(pos[0].pole2, pos[1].pole2);
  model.position = z;
  if (out != nullptr) *out = model;
}

void CApsZEMBAModel::getUpdatedModelCoeff(idraModel_t* out) const {
  if (out != nullptr) *out = model;
}
