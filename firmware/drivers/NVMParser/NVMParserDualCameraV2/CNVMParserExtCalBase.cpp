#include <math.h>

#include "common/math/dMatrix.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"
#include "lumo/CLogger.h"

void CNVMParserExtCalBase::Euler2Rot(Coordinate3D const& angles, double out[3][3]) {
  double ca = (double)cosf((float)angles.x), sa = (double)sinf((float)angles.x);
  double cb = (double)cosf((float)angles.y), sb = (double)sinf((float)angles.y);
  double cg = (double)cosf((float)angles.z), sg = (double)sinf((float)angles.z);
  double rx[9] = {1, 0, 0, 0, ca, -sa, 0, sa, ca};
  double ry[9] = {cb, 0, sb, 0, 1, 0, -sb, 0, cb};
  double rz[9] = {cg, -sg, 0, sg, cg, 0, 0, 0, 1};
  double zy[9];
  double r[9];
  dMatrix mx = {3, 3, rx}, my = {3, 3, ry}, mz = {3, 3, rz}, mzy = {3, 3, zy}, mr = {3, 3, r};
  dMatrixMult(&mz, &my, &mzy);
  dMatrixMult(&mzy, &mx, &mr);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = r[3 * i + j];
}

u8 CNVMParserExtCalBase::CoordinateConvertByModel(u8 model, Coordinate3D& t, Coordinate3D& r) {
  double const k = 0.017453292519943295;
  if (model == 3) return 3;
  if (model != 1 && model != 2) {
    LUMO_ERR("%s: %s: unsupported model number %u", name, "CoordinateConvertByModel", model);
    return 3;
  }
  Coordinate3D e;
  if (model == 1) {
    e = {-r.x * k, -r.y * k, -r.z * k};
    t.x = -t.x;
  } else {
    e = {-r.x * k, r.y * k, -r.z * k};
    t.z = -t.z;
  }
  double R[3][3];
  Euler2Rot(e, R);
  double T[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) T[i][j] = R[j][i];
  double s = (double)sqrtf((float)(T[2][1] * T[2][1] + T[2][2] * T[2][2]));
  r.x = atan2(T[2][1], T[2][2]) / k;
  r.y = atan2(-T[2][0], s) / (-k);
  r.z = atan2(T[1][0], T[0][0]) / (-k);
  return 3;
}
