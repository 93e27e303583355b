#include "drivers/VIS/CVisCtrlDrv.h"

CVisCtrlDrv::~CVisCtrlDrv() = default;

void CVisCtrlDrv::StreamCountersReset() {
  for (sStream& s : stream) s.count[0] = s.count[1] = 0, s.flag = 0, s.frameIndex = -1;
}
