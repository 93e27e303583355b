// The processing-window mapping the controller's start of frame uses, kept
// apart: the window service's rectangle type is its own.
#include "filters/AlgoControl/AlgoControlWindows.h"

#include "service/CProcWindowService.h"

bool AlgoMapFesCropToRaw(u8 channel, u32 const in[4], u32 out[4], u32 frame, bool still) {
  CProcWindowService* pw = CProcWindowService::instance;
  if (!pw) return false;
  sProcWindowRect r = {in[0], in[1], in[2], in[3]}, o = {0, 0, 0, 0};
  pw->MapAbsoluteRect(channel, eProcWindowDomainFesOutput, eProcWindowDomainRaw, &r, &o, frame, still);
  out[0] = o.x, out[1] = o.y, out[2] = o.width, out[3] = o.height;
  return true;
}
