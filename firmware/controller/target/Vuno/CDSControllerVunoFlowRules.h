// The decisions of a channel's flow-type choice, pipeline rate class, ISP
// clock level and sensor-interface queue chains, as pure functions of what
// the controller reads from its records and services.
#pragma once

#include "lumo/lumoTypes.h"

// Flow type (0-3): the forced type masked to 4 bits when not all ones; else 3
// for sensor model 0xBEEF or without tuning; else the tuning's pipeline type.
u32 DSCFlowTypeChoose(u32 forced, u32 sensorModel, bool haveTuning, u32 tuningFlowType);

// Whether a channel of this flow type takes its statistics from processing
// control. Flow types 1 and 3 start their capture in DMA: a DMA frame never
// passes the front-end statistics, so exposure, focus and white balance see
// its statistics only as processing control computes them on the frame.
bool DSCFlowStatsFromController(u32 flowType);

// Rate class of the smallest maximum frame rate (u8.8 frames per second) and
// the pipeline rate it stands for.
struct sDSCRateClass {
  u32 rateClass;
  float rate;
};
sDSCRateClass DSCRateClassOf(u16 smallestRate);

// One started channel's pixel rate: the larger of the processing (FES
// output) rate and the scaler input rate.
u64 DSCChannelPixelRate(u32 rate, u32 procWidth, u32 procHeight, u8 sbs, u32 sclWidth, u32 sclHeight, u8 preScaleShift);
// Default ISP clock control for the summed pixel rate: 2 above 411,000,000.
u32 DSCClockControlLevel(u64 sum);

// Queue chains of the four sensor interfaces. `counted`: the channels set up
// for multi-camera use or being started (k = their number); `sif` and
// `secondSif` give each channel's interfaces (second: all ones when none).
struct sDSCQueueChainInput {
  u32 channel;
  u32 counted;  // channel mask
  bool chipRevNonZero;
  u32 sif[4];
  u32 secondSif[4];
};
void DSCQueueChainsGet(sDSCQueueChainInput const& in, u32 chains[4]);
