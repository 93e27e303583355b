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
