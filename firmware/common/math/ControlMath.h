// The numeric toolkit of the focus and stabilisation control laws: small
// single-precision matrices, the discrete filters the 1 kHz loops step, and
// the design functions that turn a resonance (natural frequency in hertz,
// quality factor Q, damping ratio 0.5/Q) into discrete poles and zeros and
// filters. Free functions over records the caller owns; no state.
#pragma once

#include "common/math/CComplex.h"
#include "common/math/dMatrix.h"
#include "lumo/lumoTypes.h"

struct sMatrix {
  i32 rows;
  i32 cols;
  float* data;  // row-major
};

// c = a + k·b. Unequal shapes print an error and write nothing.
void MatrixAdd(sMatrix const* a, sMatrix const* b, sMatrix* c, int k);
// c = a·b in single precision.
void MatrixMult(sMatrix const* a, sMatrix const* b, sMatrix* c);
// dst = transpose of src (the angle is not used; dst.data holds rows·cols).
void MatrixRotate(sMatrix* dst, sMatrix const* src, int angle);

// Filter records: coefficients first, then history. Feedback coefficients
// carry the sign with which they are added.
struct sBiquadCoeff {
  float b0, b1, b2, a1, a2;
};
struct sBiquadFilter {
  float b0, b1, b2, a1, a2, x1, x2, y1, y2;
};
struct sBicubeCoeff {
  float b0, b1, b2, b3, a1, a2, a3;
};
struct sBicubeFilter {
  float b0, b1, b2, b3, a1, a2, a3, x1, x2, x3, y1, y2, y3;
};
struct sLeadCoeff {
  float b0, a1;
};
struct sLeadFilter {
  float b0, a1, x1, y1;
};
struct sLpf1TustinCoeff {
  float b0, a1;
};
struct sLpf1Tustin {
  float b0, a1, x1, y1;
};

// H(z) = gain·Π(z − zero)/Π(z − pole).
struct sBiquadPoles {
  double gain;
  CComplex zero[2];
  CComplex pole[2];
};
struct sBicubePoles {
  double gain;
  CComplex zero[3];
  CComplex pole[3];
};
// Zero-order-hold state-space model of a resonance, state (position, velocity).
struct sStateSpace2nd {
  float a11, a12, a21, a22, b1, b2;
};

float CalculateBiquadFilter(float x, sBiquadFilter* f);
float CalculateBicubeFilter(float x, sBicubeFilter* f);
float CalculateLeadFilter(float x, sLeadFilter* f);
float CalculateLpf1Tustin(float x, sLpf1Tustin* f);
void ResetBiquadFilter(sBiquadFilter* f);
void ResetBicubeFilter(sBicubeFilter* f);
void ResetLeadFilter(sLeadFilter* f);
void ResetDOBLPFFilter(sLpf1Tustin* f);

void GetPlantRoots(float f0, float Q, float T, sBiquadPoles* out);
void GetPlantRootsZOH(float f0, float Q, float T, sBiquadPoles* out);
void GetPlantRootsWithInnerLoop(float f0, float Q, float a, float g, float T, sBicubePoles* out);
void GetInvQuadFilterCoeffs(sBiquadPoles poles, sBiquadCoeff* out);
void GetInvCubicFilterCoeffs(sBicubePoles poles, sBicubeCoeff* out);
void C2dReso2ndOrderModel(float f0, float zeta, float T, sStateSpace2nd* out);
void GetInvILLeadFilterCoeffs(float g, float p, float Ti, float T, sLeadCoeff* out);
void GetAntidampingLeadFilterCoeffs(float k, float tau, float T, sLeadCoeff* out);
void GetFirstOrderLPFTustinFilterCoeffs(float fc, float k, float T, sLpf1TustinCoeff* out);
void GetAnalogFromDiscreteComplex(CComplex z, float T, CComplex* out);
void GetFandQFromContinuousPole(CComplex s, float* f, float* Q);
void CopyBiquadCoeffsFromTFNumDen(float const num[3], float const den[3], sBiquadCoeff* out);
