/*
 * Works out stream settings from plain values, keeping no state between calls. The chosen flow
 * type feeds the statistics choice, and per-channel pixel rates are summed by the caller before
 * the clock level is picked.
 */
#include "controller/target/Vuno/CDSControllerVunoFlowRules.h"

u32 DSCFlowTypeChoose(u32 forced, u32 sensorModel, bool haveTuning, u32 tuningFlowType) {
  if (forced != 0xFFFFFFFFu) return forced & 0xF;
  if (sensorModel == 0xBEEF || !haveTuning) return 3;
  return tuningFlowType;
}

bool DSCFlowStatsFromController(u32 flowType) { return flowType == 1 || flowType == 3; }

sDSCRateClass DSCRateClassOf(u16 smallestRate) {
  // The comparisons are strict: exactly 120 frames per second (0x7800) falls to class 3, while
  // 0x7801 reaches class 1.
  if (smallestRate > 0x7800) return {1, 240.0f};
  if (smallestRate > 0x3C00) return {3, 120.0f};
  if (smallestRate > 0x1E00) return {2, 60.0f};
  return {0, 30.0f};
}

u64 DSCChannelPixelRate(u32 rate, u32 procWidth, u32 procHeight, u8 sbs, u32 sclWidth, u32 sclHeight,
                        u8 preScaleShift) {
  // Widening first keeps the product from wrapping at 32 bits; a set sbs quarters it, so 4000 x
  // 3000 at 30 gives 90,000,000.
  u64 a = ((u64)procWidth * procHeight * rate) >> (2u * (sbs != 0 ? 1u : 0u));
  u64 b = (((u64)rate * sclWidth * sclHeight) / 2) >> (preScaleShift & 63u);
  return a > b ? a : b;
}

u32 DSCClockControlLevel(u64 sum) { return sum > 411000000ull ? 2 : 0; }

void DSCQueueChainsGet(sDSCQueueChainInput const& in, u32 chains[4]) {
  static const u32 partner[4] = {1, 0, 3, 2};
  for (u32 i = 0; i < 4; ++i) chains[i] = 0;
  u32 k = 0;
  for (u32 c = 0; c < 4; ++c)
    if (in.counted & (1u << c)) ++k;
  u32 const dual = in.chipRevNonZero ? 5 : 4;
  auto set = [&](u32 sif, u32 value) {
    // An absent interface (all ones) is dropped here rather than indexing past the four chains.
    if (sif < 4) chains[sif] = value;
  };
  // A lone channel also claims the interface of its partner channel.
  if (k < 2) {
    if (in.channel < 4) {
      set(in.sif[in.channel], dual);
      set(in.sif[partner[in.channel]], dual);
    }
    return;
  }
  for (u32 c = 0; c < 4; ++c) {
    if (!(in.counted & (1u << c))) continue;
    if (k == 2)
      set(in.sif[c], dual);
    else if (in.secondSif[c] == 0xFFFFFFFFu)
      set(in.sif[c], k == 4 ? 1 : 2);
    else
      set(in.sif[c], in.chipRevNonZero ? 4 : 3);
  }
}
