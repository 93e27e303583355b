// The plant identifications' analysis, kept apart from the calibration
// frame so that it runs on tables: the step-response identification (peaks,
// logarithmic decrement, damped period), the refinement of f0 and Q from
// the DFT of the step's impulse response, and the sine-excitation gain.
#pragma once

#include "lumo/lumoTypes.h"

// Samples of a step response: the rest mean, then 400 positions.
constexpr int kPlantStepSamples = 401;

struct sPlantStepIdent {
  float fn;  // natural frequency (Hz)
  float q1;  // quality factor of the decrement
  float a1;  // height of the first peak's parabola (µm)
};

// Steps 1-6 of the identification on e (kPlantStepSamples entries, e[0] the
// rest mean m0; positions in 1/256 µm): the first peak, the trough and the
// second peak among the first 64 samples, the decrement and damped period
// over the full period from the first peak to the second where that agrees
// with the half period (first peak to trough); else, the second peak lost
// in sensing noise, the half period's: its decrement, the period between
// the crossings of m1 either side of the first peak, the damping of the
// first overshoot to turn it into fn. Answers 0, or non-zero with the
// result zeroed when the peaks give no estimate: a first peak at index 0
// (no left neighbour for its parabola), a flat parabola, or a decrement
// that is not finite.
int PlantStepIdent(float const* e, i32 m0, i32 m1, sPlantStepIdent* out);

// Steps 8-13: the DFT of the normalised impulse response over bins bins
// centred on the bin of fc, terms terms (at most kPlantStepSamples - 3,
// every difference of the 399 normalised positions).
// Without times (sampleMs nullptr) the difference of readings j and j + 1
// is counted at j + 1 ms, right only when reading i comes i + 0.5 ms after
// the command; a command written just after a tick's reads, a full tick
// before the first reading, puts the phase half a tick early (22 degrees at
// 120 Hz) and moves the real part's crossing well above the resonance. With
// times (sampleMs[i] that of reading e[1 + i] in ms since the command,
// kPlantStepSamples - 1 of them, strictly increasing from above 0) each
// difference is counted at the middle of its readings' times and the rise
// from the rest (0 at the command) to the first reading is a term of its own.
// Answers 0 with f0 and q refined, or non-zero (f0 and q untouched) when
// there is no zero crossing of the real part next to the strongest
// imaginary bin, or the arguments cannot give one.
int PlantRefine(float const* e, i32 m0, i32 m1, float fc, int bins, int terms, float* f0, float* q,
                float const* sampleMs = nullptr);

// True when times (ms since the step, kPlantStepSamples - 1 of them) can
// time the refinement: finite, strictly increasing, the first above 0.
bool PlantSampleTimesUsable(float const* sampleMs);

// The sine excitation's statistics: running means and sums of squared
// deviations (Welford) of the command and of the position in µm.
struct sPlantSineGain {
  u32 n;
  double meanCmd, sumCmd, meanPos, sumPos;
};
void PlantSineGainAdd(sPlantSineGain* g, double cmd, double posUm);
// Position sigma over command sigma; 0 without spread in the command.
double PlantSineGainRatio(sPlantSineGain const* g);

// The gel fit: the step response e (n samples, n at most 400, e[0] the rest
// mean m0; 1/256 µm) normalised to 0..1 is run through the nominal plant (f0,
// Q; zero-order hold at 1 ms), as is a unit step one sample late; recursive
// least squares then fits yf[j] = -p0 yf[j-1] + p1 ec[j+1] + p2 ec[j] +
// p3 ec[j-1] (yf the plant's response to the measurement, ec the running sum
// of the nominal step response less the measurement). Writes p0..p3 to
// out[0..3] and answers 0; non-zero, out untouched, when there is nothing to
// fit (n below 2 or above 400, a flat response, Q of 0.5 or less, f0 not
// positive) or the fit is not finite.
int AFPlantGelCal(float const* e, int n, float m0, float m1, float f0, float Q, float* out);

// C = A B of 4 x 4 row-major doubles, each element summed over k = 0..3 from 0.0.
struct sGelMat4 {
  double m[4][4];
};
sGelMat4 GelMatMul4(sGelMat4 const& a, sGelMat4 const& b);
