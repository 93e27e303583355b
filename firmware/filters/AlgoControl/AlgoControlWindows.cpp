// The processing-window mapping the controller's start of frame uses, kept
// apart: the window service's rectangle type is its own.
#include "filters/AlgoControl/AlgoControlWindows.h"

#include "service/CProcWindowService.h"

// The return value says only that the service exists. On false, out is left untouched, so check
// the result before reading it. The local result starts at zero, so a mapping that writes nothing
// yields an empty rectangle.
bool AlgoMapFesCropToRaw(u8 channel, u32 const in[4], u32 out[4], u32 frame, bool still) {
  CProcWindowService* pw = CProcWindowService::instance;
  if (!pw) return false;
  sProcWindowRect r = {in[0], in[1], in[2], in[3]}, o = {0, 0, 0, 0};
  pw->MapAbsoluteRect(channel, eProcWindowDomainFesOutput, eProcWindowDomainRaw, &r, &o, frame, still);
  out[0] = o.x, out[1] = o.y, out[2] = o.width, out[3] = o.height;
  return true;
}

bool AlgoProcWindowOutputSize(u8 channel, u32 stage, u32 frame, u32* width, u32* height) {
  CProcWindowService* pw = CProcWindowService::instance;
  // A missing service and a stage without a size end in the same null test, and both leave width
  // and height as the caller had them.
  sProcWindowSize const* s = pw ? pw->ProcWindowOutputSizeGet(channel, stage, frame) : nullptr;
  if (!s) return false;
  *width = s->width, *height = s->height;
  return true;
}

void AlgoMapRawNormalizedRect(float zoom, u16 const in[4], u16 out[4]) {
  // The output starts as a copy of the input, so a field the service does not write passes through
  // unscaled. The mapping is a static call and needs no service instance.
  sCIspRectNormalized i = {in[0], in[1], in[2], in[3]}, o = i;
  CProcWindowService::MapRawNormalizedRect(zoom, &i, &o);
  out[0] = o.x, out[1] = o.y, out[2] = o.width, out[3] = o.height;
}

bool AlgoRelativeFOV(u8 a, u8 b, u32 crop, u32 frameA, u32 frameB, float ratio, float out[4][2]) {
  // Cleared before the service check, so the early return still hands back defined corners.
  for (u32 k = 0; k < 4; ++k) out[k][0] = out[k][1] = 0.0f;
  CProcWindowService* pw = CProcWindowService::instance;
  if (!pw) return false;
  pw->GetRelativeFOV(a, b, crop, frameA, frameB, ratio, out);
  return true;
}

bool AlgoMapRectDomains(u8 channel, u32 from, u32 to, u32 const in[4], u32 out[4], u32 frame, bool still) {
  CProcWindowService* pw = CProcWindowService::instance;
  if (!pw) return false;
  sProcWindowRect r = {in[0], in[1], in[2], in[3]}, o = {0, 0, 0, 0};
  pw->MapAbsoluteRect(channel, from, to, &r, &o, frame, still);
  out[0] = o.x, out[1] = o.y, out[2] = o.width, out[3] = o.height;
  return true;
}
