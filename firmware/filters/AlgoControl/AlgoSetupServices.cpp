#include "filters/AlgoControl/AlgoSetupServices.h"

#include "service/CLensService.h"
#include "service/CProcWindowService.h"

bool AlgoSetupStageSize(u8 channel, u32 kind, u32 frame, u32* width, u32* height) {
  if (CProcWindowService::instance == nullptr) return false;
  sProcWindowSize const* z = CProcWindowService::instance->ProcWindowOutputSizeGet(channel, kind, frame);
  if (z == nullptr) return false;
  *width = z->width;
  *height = z->height;
  return true;
}

bool AlgoSetupMapRect(u8 channel, u32 from, u32 to, u32 const in[4], u32 out[4], u32 frame, bool still) {
  if (CProcWindowService::instance == nullptr) return false;
  sProcWindowRect a{in[0], in[1], in[2], in[3]}, b{};
  CProcWindowService::instance->MapAbsoluteRect(channel, from, to, &a, &b, frame, still);
  out[0] = b.x;
  out[1] = b.y;
  out[2] = b.width;
  out[3] = b.height;
  return true;
}

bool AlgoSetupLensXY(u32 camera, u64 start, u64 end, float* x, float* y) {
  CLensService* l = CLensService::instance;
  if (l == nullptr) return false;
  if (l->GetAvgXYPos(camera, start, end, x, y) == 0) return true;
  if (camera > 3) return false;
  u64 lower = 0, upper = 0;
  u8 hold = 0;
  // Time 0 asks for the newest sample (a later time finds none).
  if (l->GetLenXYIndexByTs(camera, 0, &lower, &upper, &hold) != 0) return false;
  _sLenPositionXY sample{};
  if (l->GetLenXYByIndex(camera, lower, &sample) != 0) return false;
  *x = sample.x;
  *y = sample.y;
  return true;
}

static_assert(u32(kAlgoProcWindowCrops) == u32(eProcWindowCropCount) && u32(kAlgoProcWindowSizes) == u32(eProcWindowSizeCount));
static_assert(sizeof(sProcWindowRect) == 16 && sizeof(sProcWindowSize) == 8);

bool AlgoSetupProcWindowSet(u8 channel, u32 frame, u32 const crops[][4], u32 const sizes[][2], u32 cropMask,
                            u32 sizeMask, u32 vision, u32 gde, bool sbs, bool fesHalfWidth) {
  if (CProcWindowService::instance == nullptr) return false;
  sProcWindowRect r[eProcWindowCropCount];
  sProcWindowSize z[eProcWindowSizeCount];
  for (u32 i = 0; i < eProcWindowCropCount; ++i) r[i] = {crops[i][0], crops[i][1], crops[i][2], crops[i][3]};
  for (u32 i = 0; i < eProcWindowSizeCount; ++i) z[i] = {sizes[i][0], sizes[i][1]};
  CProcWindowService::instance->ProcWindowSet(channel, frame, r, z, true, cropMask, sizeMask, vision, gde, sbs,
                                              fesHalfWidth, true, true);
  return true;
}
