#include "filters/AlgoControl/CAlgoControlVuno.h"

int CAlgoControlBEFDProc::SetProcessFreq(unsigned long, u32) { return -1; }
