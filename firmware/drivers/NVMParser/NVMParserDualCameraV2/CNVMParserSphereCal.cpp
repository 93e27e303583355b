// The body of the stabiliser calibration readers.
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereCal.h"

#include <math.h>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {
double const kPi = 3.141592653589793;
}  // namespace

CNVMParserSphereCal::CNVMParserSphereCal(char const* name, CObject* parent, u8 const* block, u8 g, u8 r)
    : CNVMParserSphereCalBase(name, parent, block),
      pSphereCal(block),
      pParent(static_cast<CNVMParserBase*>(parent)),
      generation(g),
      revision(r),
      f(0),
      P(0),
      iterations(0),
      clamped(false) {
  AlignmentDetectParams p;
  p.hallAngleDeg[0] = F32(0x24);
  p.hallAngleDeg[1] = F32(0x28);
  p.driveAngleDeg[0] = F32(0x0C);
  p.driveAngleDeg[1] = F32(0x10);
  p.alignedFactor[0] = F16(0x30);
  p.alignedFactor[1] = F16(0x36);
  p.swappedFactor[0] = F16(0x34);
  p.swappedFactor[1] = F16(0x32);
  DetectHxBxAlignment(p);
}

float CNVMParserSphereCal::F16(int at) const {
  return CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(pSphereCal + at));
}
float CNVMParserSphereCal::F24(int at) const {
  return CNVMParserDualCamera::Float24ToFloat32(NVMReadU24(pSphereCal + at));
}
float CNVMParserSphereCal::F32(int at) const { return NVMReadF32(pSphereCal + at); }

int CNVMParserSphereCal::GetAPSCalData(sApsCalData* out) {
  out->oisBiasReg = (u16)((pSphereCal[2] << 8) | pSphereCal[3]);
  return 0;
}

void CNVMParserSphereCal::HardStops(sOisCalData* out, bool contact, int contactDrive, int contactHall) {
  float c[2];
  CheckHxSignFlip(c, F16(0x18), F16(0x1A), true);
  QuadParams offsets[2], xs, ys, result;
  for (int axis = 0; axis < 2; ++axis) {
    double angle = (double)out->radiansFromXtoB[axis];
    float sc = cos(angle) >= 0 ? 1.0f : -1.0f;
    float ss = sin(angle) >= 0 ? 1.0f : -1.0f;
    offsets[axis] = {{1023.0f * sc, -1023.0f * sc, 1023.0f * ss, -1023.0f * ss}};
  }
  for (int i = 0; i < 4; ++i) {
    xs.v[i] = (float)I16(0x3C + 4 * i);
    ys.v[i] = (float)I16(0x3E + 4 * i);
  }
  ComputeHardStop(*out, iterations, clamped, 23040, c, offsets, xs, ys, result);
  out->hardStopPX = NVMFloatToInt(result.v[0]);
  out->hardStopNX = NVMFloatToInt(result.v[1]);
  out->hardStopPY = NVMFloatToInt(result.v[2]);
  out->hardStopNY = NVMFloatToInt(result.v[3]);
  if (!contact) return;
  for (int i = 0; i < 4; ++i) {
    offsets[0].v[i] = (float)I16(contactDrive + 4 * i);
    offsets[1].v[i] = (float)I16(contactDrive + 2 + 4 * i);
    xs.v[i] = (float)I16(contactHall + 4 * i);
    ys.v[i] = (float)I16(contactHall + 2 + 4 * i);
  }
  ComputeHardStop(*out, iterations, clamped, 23040, c, offsets, xs, ys, result);
  out->contactHardStopPX = NVMFloatToInt(result.v[0]);
  out->contactHardStopNX = NVMFloatToInt(result.v[1]);
  out->contactHardStopPY = NVMFloatToInt(result.v[2]);
  out->contactHardStopNY = NVMFloatToInt(result.v[3]);
}

void CNVMParserSphereCal::ViscoOneTerm(sOisCalData* out, int at, int temp) {
  for (int axis = 0; axis < 2; ++axis) {
    sOisViscoElastic& v = out->viscoElastic[axis];
    v.tau1 = F32(at + 8 * axis);
    v.rho1 = F32(at + 4 + 8 * axis);
    v.tau2 = v.rho2 = v.resFreqHz = v.resFreqQ = 0.0f;
    v.temp = F16(temp);
  }
  out->viscoElasticTerms = 1;
  out->viscoElasticTwoTerms = 0;
}

// The family base: the generation-2 revision-5 reader, or generation 1's
// revision 4 with its project table.
void CNVMParserSphereCal::Base(sOisCalData* out, float fudge) {
  u8 const* b = pSphereCal;
  bool gen1 = generation == 1;
  u32 project = pParent->GetBuildInfoCameraProject();
  u32 build = pParent->GetBuildInfoCameraBuild();
  u8 flags = out->oisCalFlags & (u8)~0x13u;
  if (hallSwap) flags |= 0x10;
  out->signHx[0] = signX;
  out->signHx[1] = signY;
  if (!gen1) out->hardStopMargin = 25;
  u8 layout24 = (b[0] >> 7) & 1;
  flags |= (u8)(layout24 << 1);
  if (!gen1) flags |= layout24;
  flags |= 0x08;
  f = fudge == -1.0f ? F16(0x06) : fudge;
  out->focusActuatorId = (u8)pParent->GetBuildInfoActuator();
  out->controllerVersion = out->controllerVersionIL = 26;
  flags &= (u8)~0xC0u;
  P = 0.0f;
  iterations = 0;
  clamped = false;
  bool known = true;
  if (!gen1) {
    if (project == 0x2C) {
      P = 1.4f;
      out->controllerVersion = out->controllerVersionIL = 22;
      flags |= 0x40;
    } else if (project == 0x36) {
      P = 1.0f;
      out->controllerVersion = out->controllerVersionIL = 23;
      flags |= 0x40;
      iterations = 2;
      if (build == 0x50) {
        iterations = 0;
        flags &= (u8)~0x02u;
      }
    } else {
      known = false;
    }
  } else {
    bool actuator1 = out->focusActuatorId == 1;
    switch (project) {
      case 0x23:
      case 0x2C:
        P = 1.4f;
        out->controllerVersion = actuator1 ? 15 : 13;
        out->controllerVersionIL = 20;
        flags |= 0x40;
        if (pParent->GetBuildInfoProjectVersion() == 0x19 && (build & 0xF0) == 0x50) f = 1.0f;
        break;
      case 0x17:
        P = 1.22f;
        out->controllerVersion = actuator1 ? 15 : 13;
        flags |= 0x40;
        break;
      case 0x18:
        P = 1.0f;
        iterations = 2;
        clamped = true;
        out->controllerVersion = actuator1 ? 19 : 17;
        flags |= 0x40;
        break;
      case 0x24:
        P = 1.0f;
        iterations = 2;
        out->controllerVersion = actuator1 ? 19 : 17;
        out->controllerVersionIL = 21;
        flags |= 0x40;
        break;
      case 0x19:
        P = 1.22f;
        out->controllerVersion = actuator1 ? 10 : 9;
        break;
      default: known = false; break;
    }
  }
  if (!known) LUMO_ERR("%s: Unsupport project 0x%02x", "GetOISCalData", project);
  out->calFudgeFactor = f;
  out->hallOffsetTrim[0] = b[0x04];
  out->hallOffsetTrim[1] = b[0x05];
  out->sphResFreqHz[0] = F16(0x38);
  out->sphResFreqHz[1] = F16(0x3A);
  out->sphResQ[0] = F16(0x20);
  out->sphResQ[1] = F16(0x22);
  out->sph_Hall_Spin_Mode = b[0x4D];
  int n[2];
  CheckHxSignFlip(n, NVMFloatToInt(F16(0x18) * 256.0f), NVMFloatToInt(F16(0x1A) * 256.0f), true);
  out->neutralHallPosition[0] = n[0];
  out->neutralHallPosition[1] = n[1];
  CheckHxSignFlip(out->sph_BzH_emCoupling_p, F16(0x50), F16(0x54), true);
  CheckHxSignFlip(out->sph_BzH_emCoupling_n, F16(0x4E), F16(0x52), true);
  if (gen1 && project == 0x18 && (build == 0x31 || build == 0x20)) {
    out->sph_BzH_emCoupling_n[0] = out->sph_BzH_emCoupling_n[1] = 0.0f;
    out->sph_BzH_emCoupling_p[1] = 0.0f;
  }
  float A[2], B[2], G[2], T[2];
  float const m0 = hxBxFactor[0], m1 = hxBxFactor[1];
  auto zero = [](float pair[2]) { pair[0] = pair[1] = 0.0f; };
  if ((flags & 0x02) == 0) {
    CheckHxSignFlip(A, F16(0x1C), F16(0x1E), false);
    CheckHxSignFlip(B, F32(0x24), F32(0x28), false);
    G[0] = F16(0x08);
    G[1] = F16(0x0A);
    T[0] = F32(0x0C);
    T[1] = F32(0x10);
    zero(out->sph_H0_quad_y);
    zero(out->sph_H1_quad_x);
    zero(out->sph_B1_quad_y);
    zero(out->sph_B2_quad_x);
    zero(out->sph_H0_quad_x);
  } else {
    CheckHxSignFlip(A, F24(0x71), F24(0x77), false);
    CheckHxSignFlip(B, F24(0x6E), F24(0x74), false);
    G[0] = F24(0x59);
    G[1] = F24(0x5F);
    T[0] = F24(0x56);
    T[1] = F24(0x5C);
    out->sph_B1_quad_y[0] = F24(0x68) * f * 256.0f;
    out->sph_B1_quad_y[1] = F24(0x6B) * f / P * 256.0f;
    out->sph_B2_quad_x[0] = F24(0x62) * f * 256.0f;
    out->sph_B2_quad_x[1] = F24(0x65) * f / P * 256.0f;
    out->sph_H0_quad_y[0] = F24(0x80) * (float)signX * f * 256.0f / m0;
    out->sph_H0_quad_y[1] = F24(0x83) * (float)signX * f * 256.0f / P / m0;
    out->sph_H1_quad_x[0] = F24(0x7A) * (float)signY * f * 256.0f / m1;
    out->sph_H1_quad_x[1] = F24(0x7D) * (float)signY * f * 256.0f / P / m1;
    zero(out->sph_H0_quad_x);
  }
  zero(out->sph_H1_quad_y);
  float const m[2] = {m0, m1};
  for (int i = 0; i < 2; ++i) {
    out->micronsToB[i] = (i16)NVMFloatToInt(G[i] / f / P * 256.0f);
    out->hToMicrons[i] = NVMFloatToInt(P * (65536.0f / ((A[i] / f) * m[i])));
    out->emCoupling[i] = NVMFloatToInt((A[i] / f) / (G[i] / f) * (1.0f - m[i]) * 65536.0f);
  }
  CheckHxSignFlip(out->hToBScaling, (G[0] / A[0]) / m0, (G[1] / A[1]) / m1, false);
  CheckHxSignFlip(out->emCorrection, (1.0f - m0) * (float)signX / m0, (1.0f - m1) * (float)signY / m1, false);
  out->radiansFromXtoH[0] = (float)(((double)B[0] - (signX == -1 ? 180.0 : 0.0)) * kPi / 180.0);
  out->radiansFromXtoH[1] = (float)(((double)B[1] - (signY == -1 ? 180.0 : 0.0)) * kPi / 180.0);
  out->radiansFromXtoB[0] = (float)((double)T[0] * kPi / 180.0);
  out->radiansFromXtoB[1] = (float)((double)T[1] * kPi / 180.0);
  out->oisCalFlags = flags;
  bool contact = !gen1;
  HardStops(out, contact, 0x86, 0x96);
  if (gen1) {
    for (int axis = 0; axis < 2; ++axis) out->viscoElastic[axis] = sOisViscoElastic{};
    out->viscoElasticTerms = 0;
    out->viscoElasticTwoTerms = 0;
    out->oisCalFlags &= (u8)~0x20u;
  } else {
    out->oisCalFlags |= 0x20;
  }
}

u8 CNVMParserSphereCal::Iterations(u32 project, bool) const {
  if (project == 0x36) return 2;
  if (project != 0x2C) LUMO_ERR("%s: Unsupport project 0x%02x", "GetOISCalData", project);
  return 0;
}

int CNVMParserSphereCal::GetOISCalData(sOisCalData* out, float fudge) {
  Base(out, fudge);
  u32 project = pParent->GetBuildInfoCameraProject();
  u8 const* b = pSphereCal;
  if (generation == 1) {
    if (revision < 5) return 0;
    if (project == 0x23) {
      out->hardStopMargin = 35;
      iterations = 0;
    } else if (project == 0x2C || project == 0x24) {
      out->hardStopMargin = 25;
      iterations = project == 0x24 ? 2 : 0;
    } else {
      LUMO_ERR("%s: Unsupport project 0x%02x", "GetOISCalData", project);
      iterations = 0;
    }
    clamped = false;
    HardStops(out, true, 0x86, 0x96);
    u32 platform = CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0;
    if (project == 0x23 && pParent->GetBuildInfoProjectVersion() == 0x1B && platform == 0xC4) {
      out->contactHardStopPX -= 2560;
      out->contactHardStopNX += 5120;
      out->contactHardStopPY -= 2560;
      out->contactHardStopNY += 5120;
      out->oisCalFlags |= 0x80;
    }
    out->oisCalFlags |= 0x20;
    return 0;
  }
  if (revision < 7) return 0;
  ViscoOneTerm(out, 0xA6, 0xB6);
  if (revision == 16) {
    iterations = Iterations(project, false);
    if (project == 0x2C) out->controllerVersion = out->controllerVersionIL = 24;
    if (project == 0x36) out->controllerVersion = out->controllerVersionIL = 25;
    HardStops(out, true, 0x86, 0x96);
    for (int axis = 0; axis < 2; ++axis) {
      sOisViscoElastic& v = out->viscoElastic[axis];
      v.tau1 = F32(0xA6 + 8 * axis);
      v.rho1 = F32(0xAA + 8 * axis);
      v.tau2 = F32(0xB6 + 8 * axis);
      v.rho2 = F32(0xBA + 8 * axis);
      v.resFreqHz = F16(0xC6 + 2 * axis);
      v.resFreqQ = F16(0xCA + 2 * axis);
      v.temp = F16(0xCE);
    }
    out->viscoElasticTerms = 2;
    out->viscoElasticTwoTerms = 1;
    out->oisCalFlags |= 0x20;
    return 0;
  }
  if (revision < 8) return 0;
  // Revision 8 and on: the Hall gain terms of both axes and the contact data
  // move; project 0x36 recomputes its quad terms.
  iterations = Iterations(project, true);
  if (project == 0x36 && (out->oisCalFlags & 0x02) != 0) {
    float const m0 = hxBxFactor[0], m1 = hxBxFactor[1];
    out->sph_B1_quad_y[0] = F24(0x68) * f * 256.0f;
    out->sph_B1_quad_y[1] = F24(0x6B) * f * 256.0f;
    out->sph_B2_quad_x[0] = F24(0x62) * f * 256.0f;
    out->sph_B2_quad_x[1] = F24(0x65) * f * 256.0f;
    float xy[2];
    CheckHxSignFlip(xy, F24(0x80), F24(0x86), true);
    out->sph_H0_quad_y[0] = xy[0] * f * 256.0f / m0;
    out->sph_H1_quad_y[0] = xy[1] * f * 256.0f / m1;
    CheckHxSignFlip(xy, F24(0x83), F24(0x89), true);
    out->sph_H0_quad_y[1] = xy[0] * f * 256.0f / m0;
    out->sph_H1_quad_y[1] = xy[1] * f * 256.0f / m1;
    CheckHxSignFlip(xy, F24(0x8C), F24(0x7A), true);
    out->sph_H0_quad_x[0] = xy[0] * f * 256.0f / m0;
    out->sph_H1_quad_x[0] = xy[1] * f * 256.0f / m1;
    CheckHxSignFlip(xy, F24(0x8F), F24(0x7D), true);
    out->sph_H0_quad_x[1] = xy[0] * f * 256.0f / m0;
    out->sph_H1_quad_x[1] = xy[1] * f * 256.0f / m1;
  }
  HardStops(out, true, 0x92, 0xA2);
  ViscoOneTerm(out, 0xB2, 0xC2);
  out->oisCalFlags |= 0x20;
  if (revision < 9) return 0;
  if (project == 0x2C)
    out->controllerVersion = out->controllerVersionIL = 24;
  else if (project == 0x36)
    out->controllerVersion = out->controllerVersionIL = 25;
  else
    LUMO_ERR("%s: Unsupport project 0x%02x", "GetOISCalData", project);
  for (int axis = 0; axis < 2; ++axis) {
    sOisViscoElastic& v = out->viscoElastic[axis];
    v.tau2 = F32(0xC2 + 8 * axis);
    v.rho2 = F32(0xC6 + 8 * axis);
    v.resFreqHz = F16(0xD2 + 2 * axis);
    v.resFreqQ = F16(0xD6 + 2 * axis);
    v.temp = F16(0xDA);
  }
  out->viscoElasticTerms = 2;
  out->viscoElasticTwoTerms = 1;
  (void)b;
  return 0;
}

int CNVMParserSphereCal::Info() const {
  infoOutputter("\n");
  infoOutputter("  pSphereCal          %p / %3d\n", (void const*)pSphereCal,
                pSphereCal != nullptr ? pSphereCal[0] : -1);
  if (pSphereCal == nullptr || generation != 2) return 0;
  if (revision == 7 || revision == 8) {
    int at = revision == 7 ? 0xA6 : 0xB2;
    infoOutputter("  sph_ViscoElastic_tau_x = %.3f\n", (double)F32(at));
    infoOutputter("  sph_ViscoElastic_rho_x = %.3f\n", (double)F32(at + 4));
    infoOutputter("  sph_ViscoElastic_tau_y = %.3f\n", (double)F32(at + 8));
    infoOutputter("  sph_ViscoElastic_rho_y = %.3f\n", (double)F32(at + 12));
    infoOutputter("  sph_ViscoElastic_temp  = %.1f\n", (double)F16(revision == 7 ? 0xB6 : 0xC2));
  } else if (revision == 9 || revision == 16) {
    int first = revision == 16 ? 0xA6 : -1, second = revision == 16 ? 0xB6 : 0xC2;
    if (first >= 0) {
      infoOutputter("  sph_ViscoElastic_tau_x = %.3f\n", (double)F32(first));
      infoOutputter("  sph_ViscoElastic_rho_x = %.3f\n", (double)F32(first + 4));
      infoOutputter("  sph_ViscoElastic_tau_y = %.3f\n", (double)F32(first + 8));
      infoOutputter("  sph_ViscoElastic_rho_y = %.3f\n", (double)F32(first + 12));
    }
    infoOutputter("  sph_ViscoElastic_tau_x2 = %.3f\n", (double)F32(second));
    infoOutputter("  sph_ViscoElastic_rho_x2 = %.3f\n", (double)F32(second + 4));
    infoOutputter("  sph_ViscoElastic_tau_y2 = %.3f\n", (double)F32(second + 8));
    infoOutputter("  sph_ViscoElastic_rho_y2 = %.3f\n", (double)F32(second + 12));
    infoOutputter("  sph_ViscoElastic_temp  = %.1f\n", (double)F16(revision == 16 ? 0xCE : 0xDA));
  }
  return 0;
}
