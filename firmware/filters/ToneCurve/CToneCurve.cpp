#include "filters/ToneCurve/CToneCurve.h"

CToneCurve::CToneCurve(char const* name, CObject* parent, int priority) : CFilter(name, parent, priority, 1, 2, 1) {
  Spawn(2048, 0, nullptr, false);
}
CToneCurve::~CToneCurve() {}
