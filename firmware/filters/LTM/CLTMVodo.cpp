#include "filters/LTM/CLTMVodo.h"

CLTM::CLTM(char const* name, CObject* parent, int priority) : CFilter(name, parent, priority, 2, 1, 1) {
  Spawn(2048, 0, nullptr, false);
}
CLTM::~CLTM() {}
int CLTM::DeInit() { return -1; }
int CLTM::Reset(bool) { return -1; }

CLTMVodo::CLTMVodo(char const* name, CObject* parent, int priority) : CLTM(name, parent, priority) {}
CLTMVodo::~CLTMVodo() {}
