/*
 * Fills the face step's geometry from three queries to the processing-window service; the struct
 * is zeroed first and each answer is checked on its own, so a missing record leaves just its own
 * fields at 0.
 */
#include "filters/AWB/AWBFaceGeometry.h"

#include "service/CProcWindowService.h"

void AWBFaceGeometryGet(u32 channel, u32 frame, sAWBFaceGeometry* g) {
  *g = sAWBFaceGeometry{};
  CProcWindowService const* pw = CProcWindowService::instance;
  if (!pw) return;
  if (sProcWindowSize const* size = pw->ProcWindowOutputSizeGet(u8(channel), 0, frame))
    g->width = size->width, g->height = size->height;
  if (sProcWindowRect const* c = pw->ProcWindowAbsoluteCropGet(u8(channel), 0, frame))
    g->crop0x = i32(c->x), g->crop0y = i32(c->y);
  if (sProcWindowRect const* c = pw->ProcWindowAbsoluteCropGet(u8(channel), 1, frame))
    g->crop1x = i32(c->x), g->crop1y = i32(c->y);
}
