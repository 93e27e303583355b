// The exposure and colour matching of a camera pair: what the following
// camera is given from the leading camera's exposure result. Pure functions
// of the two sensors' timing and the result; exposures in the sensors'
// main-clock units, gains in 8.8.
#pragma once

#include "lumo/lumoTypes.h"

struct sDualMatchSensor {
  double lineTime;      // seconds a line
  u32 totalH;           // main-clock units a line
  double minFrameTime;  // seconds
  u64 clock;            // main clock, Hz
  u32 exposureLimitUs;  // 0: none
  u16 gainLimit;        // 8.8; 0: none
};

struct sDualMatchExposure {
  u32 frameLength;  // lines
  u32 exposure;     // main-clock units
  u16 gain;         // 8.8
};

struct sDualMatchResult {
  u32 frameLength;
  u32 exposure;
  u32 exposureUs;
  u16 gain;
};

struct sDualMatchControl {
  float ratio;       // the other camera's exposure x gain over this one's
  float maxRatio;    // ratio the plain (unlocked) follow may reach
  bool ratioLock;
  bool thisIsMaster;  // this camera's sensor masters the frame-sync line
  bool otherIsLead;   // the other camera is the exposure lead (camera 1)
  u32 flicker;        // the result's flicker value (Hz in 1/32768); 0: none
};

// The other camera's frame length: a slave a few lines shorter than its
// master's frame time (so it is ready for the master's pulse), even below
// its own minimum frame time; a master a few lines longer than its slave's,
// never below its minimum frame time.
u32 DualMatchFrameLength(sDualMatchSensor const& self, sDualMatchSensor const& other, u32 frameLength,
                         bool thisIsMaster);

// The infrared slave's frame length under a colour master: the colour frame
// three colour lines short, never below the infrared minimum frame time, in
// whole infrared lines (0 without an infrared line time).
u32 DualInfraredFrameLength(sDualMatchSensor const& colour, sDualMatchSensor const& infrared, u32 colourLines);

// The matched exposure of the other camera for this camera's exposure.
sDualMatchResult DualExposureMatch(sDualMatchSensor const& self, sDualMatchSensor const& other,
                                   sDualMatchExposure const& in, sDualMatchControl const& control);

// A plain follow (no ratio): the other camera's frame length outside the
// lock-step mode is its own time for this camera's frame, and the exposure
// that fits it keeps exposure x gain.
sDualMatchResult DualExposureFollow(sDualMatchSensor const& self, sDualMatchSensor const& other,
                                    sDualMatchExposure const& in, bool lockStep, bool thisIsMaster);

// The bridging gain of a following camera whose exposure changes while its
// frame runs with the old one: the mean of its current exposure x gains
// and the new exposure x gains (three 8.8 gains each, a stage below 1.0
// counting as 1.0), as a gain on the
// current exposure, up to the gain limit (0: none). False, and no gain,
// when the mean does not exceed the current exposure (no gain above 1.0 is
// needed) or there is no current exposure.
bool DualBridgingGain(u32 currentExposure, u16 const currentGains[3], u32 newExposure, u16 const newGains[3],
                      u16 gainLimit, u16* gain);

// The other camera's channel gains (R, Gr, Gb, B) from the lead's matched
// gains (R, G, B): the raw gains, or normalised by their spread
// ((max << 12) / min) when asked.
void DualAWBGainsMatch(u16 const lead[3], bool normalise, u16 out[4]);
