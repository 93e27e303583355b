#include "filters/LSC/CLSC2.h"

CLSC2::CLSC2(char const* name, CObject* parent, int priority) : CFilter(name, parent, priority, 2, 1, 1) {
  Spawn(2048, 0, nullptr, false);
}
CLSC2::~CLSC2() {}
