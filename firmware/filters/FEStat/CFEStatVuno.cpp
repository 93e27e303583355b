/*
 * Wires the front-end statistics filter into CFilter with its pin and pool counts and its own
 * task; both operations refuse with -1 and CFEStatVuno just forwards its arguments.
 */
#include "filters/FEStat/CFEStatVuno.h"

CFEStat::CFEStat(char const* name, CObject* parent, int priority, unsigned long ch)
    : CFilter(name, parent, priority, kInputs, kOutputs, kPools), channel(ch) {
  Spawn(2048, 0, nullptr, false);
}
CFEStat::~CFEStat() {}
int CFEStat::ConfigGet(sCFEStatConfig*) { return -1; }
int CFEStat::RegisterBankOpModeSet(u32) { return -1; }

CFEStatVuno::CFEStatVuno(char const* name, CObject* parent, int priority, u32, unsigned long ch)
    : CFEStat(name, parent, priority, ch) {}
CFEStatVuno::~CFEStatVuno() {}
