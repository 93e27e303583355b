#include <string.h>

#include "drivers/LensCtrlDrv/CApsController.h"

namespace {

constexpr float kT = 0.001f;

bool Usable(idraModel_t const& m) {
  return m.frequency > 0.0f && m.damping > 0.0f && m.frequency == m.frequency && m.damping == m.damping;
}

}  // namespace

CApsControllerZEMBA::CApsControllerZEMBA() {
  memset(&shaping_, 0, sizeof shaping_);
  memset(&inverse_, 0, sizeof inverse_);
  memset(lead_, 0, sizeof lead_);
  sStateSpace2nd m;
  C2dReso2ndOrderModel(70.0f, 0.9f, kT, &m);
  shaping_.b0 = 0.0f;
  shaping_.b1 = m.b1;
  shaping_.b2 = m.a12 * m.b2 - m.a22 * m.b1;
  shaping_.a1 = m.a11 + m.a22;
  shaping_.a2 = -(m.a11 * m.a22 - m.a12 * m.a21);
  // Until a plant model is handed over: the modelled actuator, no creep.
  idraModel_t const d = {80.0f, 0.35f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  setPlantModel(&d);
}

void CApsControllerZEMBA::reset() {
  ResetBiquadFilter(&shaping_);
  ResetBiquadFilter(&inverse_);
  ResetLeadFilter(&lead_[0]);
  ResetLeadFilter(&lead_[1]);
}

namespace {
// The gain of a biquad to a constant input; 0 when it has none.
float DcGain(sBiquadFilter const& f) {
  float const d = 1.0f - f.a1 - f.a2;
  return d != 0.0f ? (f.b0 + f.b1 + f.b2) / d : 0.0f;
}
}  // namespace

// At rest on y0: every history as a constant input y0 leaves it.
void CApsControllerZEMBA::init(float y0) {
  float const s = DcGain(shaping_) * y0;
  shaping_.x1 = shaping_.x2 = y0;
  shaping_.y1 = shaping_.y2 = s;
  float const v = DcGain(inverse_) * s;
  inverse_.x1 = inverse_.x2 = s;
  inverse_.y1 = inverse_.y2 = v;
  for (sLeadFilter& l : lead_) l.x1 = s, l.y1 = 0.0f;
}

// The histories are kept: the model follows temperature and position while
// the lens moves.
void CApsControllerZEMBA::setPlantModel(idraModel_t const* p) {
  if (p == nullptr || !Usable(*p)) return;
  model_ = *p;
  sStateSpace2nd m;
  C2dReso2ndOrderModel(p->frequency, p->damping, kT, &m);
  if (m.b1 == 0.0f) return;
  float const tr = m.a11 + m.a22, det = m.a11 * m.a22 - m.a12 * m.a21;
  inverse_.b0 = 1.0f / m.b1;
  inverse_.b1 = -tr / m.b1;
  inverse_.b2 = det / m.b1;
  inverse_.a1 = m.a22 - m.a12 * m.b2 / m.b1;
  inverse_.a2 = 0.0f;
  lead_[0].b0 = p->lead1Gain, lead_[0].a1 = p->lead1Pole;
  lead_[1].b0 = p->lead2Gain, lead_[1].a1 = p->lead2Pole;
}

float CApsControllerZEMBA::run(float r, float) {
  float const s = CalculateBiquadFilter(r, &shaping_);
  return CalculateBiquadFilter(s, &inverse_) + CalculateLeadFilter(s, &lead_[0]) + CalculateLeadFilter(s, &lead_[1]);
}
