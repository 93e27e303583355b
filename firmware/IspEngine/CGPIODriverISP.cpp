/*
 * Answers each GPIO set or read with -1, and tracks the newest driver in a static pointer that
 * only that driver's destructor clears.
 */
#include "IspEngine/CGPIODriverISP.h"

CGPIODriverISP* CGPIODriverISP::instance = nullptr;

CGPIODriverISP::CGPIODriverISP(char const* name, CObject* parent) : CGPIODriver(name, parent, 0, kLines) {
  instance = this;
}

CGPIODriverISP::~CGPIODriverISP() {
  if (instance == this) instance = nullptr;
}

int CGPIODriverISP::GpioSet(u32, bool) { return -1; }
int CGPIODriverISP::GpioRead(u32) { return -1; }
