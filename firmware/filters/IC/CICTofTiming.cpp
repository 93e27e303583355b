/*
 * Converts time-of-flight pulse counts to seconds and holds the settings of the SPAD bias loop.
 * The timing functions keep no state and work in the tick that TofTick returns. Init and SetVSPAD
 * both set the bias through SetVSPADCode, which records the code and voltages and forwards the
 * bias if a supply is attached.
 */
#include "filters/IC/CICTofTiming.h"

#include <math.h>

#include "drivers/POWER/CPowerSupply.h"

double TofTick(u32 pll, bool fixedClock) {
  if (fixedClock) return kTofFixedTick;
  u32 const p = pll & 0xFFFF;
  return p != 0 ? 800.0 / double(p) * kTofFixedTick : 0.0;
}

float TofFrameDurationAt(u32 count, sCIspTofPriModulation const* m, u8 repetitions, u8 index, double tick) {
  if (m == nullptr) return 0.0f;
  u32 const n = m->Entries();
  if (repetitions == 0) {
    u64 pulses = 0;
    double cycle = 0.0;
    for (u32 i = 0; i < n; ++i) {
      pulses += m->Count(i);
      cycle += tick * m->Period(i) * m->Count(i);
    }
    if (pulses == 0) return 0.0f;
    // With entries of 100 pulses at period 10 and 50 at period 20, a count of 400 is 2 whole
    // cycles (4000 ticks) plus 100 pulses of the first entry: 5000 ticks.
    u64 const k = count / pulses;
    u64 r = count - k * pulses;
    double d = double(k) * cycle;
    for (u32 i = 0; i < n && r > 0; ++i) {
      u64 const take = r < m->Count(i) ? r : m->Count(i);
      d += tick * m->Period(i) * double(take);
      r -= take;
    }
    return float(d);
  }
  if (index == 255) {
    double d = 0.0;
    for (u32 i = 0; i < repetitions && i < n; ++i) d += tick * m->Period(i) * double(count);
    return float(d);
  }
  return index < n && index < repetitions ? float(tick * m->Period(index) * double(count)) : 0.0f;
}

u32 TofBlankingCorrectedTP(u32 te, double m, double tick) {
  double const unit = m * tick * 1000.0;  // ms a pulse
  if (unit <= 0.0) return 0;
  // This is te less the pulses that fill the blanking: at 0.00001 ms a pulse, 0.33 ms takes 33000,
  // so te 100000 gives about 67000.
  double const tp = (m * double(te) * tick * 1000.0 - kTofMinBlankingMs) / unit;
  return tp > 0.0 ? u32(tp) : 0;
}

CTofVbdCtrlLoop::CTofVbdCtrlLoop()
    : supply(nullptr),
      vspad(0.0f),
      vbd(0.0f),
      vset(0.0f),
      flags(0),
      dac(0),
      gain(1.0f),
      vspadCopy(0.0f),
      loop{},
      loopWord(0),
      loopByte(0),
      runState{} {}

int CTofVbdCtrlLoop::SetVSet(u32 code) {
  vset = float((code & 0x3FF) * 0.00273 - 1.4);
  flags |= kVSetValid;
  return 0;
}

int CTofVbdCtrlLoop::SetVSPADCode(u32 code) {
  dac = code & 0xFFF;
  vspad = float(dac / 4095.0 * 2.5 * 3.0);
  vspadCopy = vspad;
  vbd = float(-17.0 - vspad - 0.074);
  if (supply != nullptr) supply->MiscOutputSet(5, vbd * 1000.0f, -1, ~0ull);
  return 0;
}

int CTofVbdCtrlLoop::SetVSPAD(float v) {
  // Inverts SetVSPADCode: -20.074 V gives x = 1.0 and code 1638. Requests beyond -17.074 or
  // -24.574 V end at code 0 or 4095.
  double x = (double(v) + 17.0 + 0.074) / -3.0;
  if (!(x >= 0.0)) x = 0.0;  // a NaN request is taken as 0 as well
  if (x > 2.5) x = 2.5;
  return SetVSPADCode(u32(lround(x / 2.5 * 4095.0)) & 0xFFF);
}

void CTofVbdCtrlLoop::Init(sCIspTofModuleInfo const& cal) {
  SetVSet(cal.vsetCode);
  // Attach the supply first, or the calibrated bias is recorded but not sent.
  if (cal.vspadCode != 0) SetVSPADCode(u32(cal.vspadCode) >> 4);
  for (u32 i = 0; i < 5; ++i) loop[i] = cal.loop[i];
  loopWord = cal.loopWord;
  loopByte = cal.loopByte;
  gain = 1.0f;
  if ((flags & kInitialised) == 0) {
    for (u32& w : runState) w = 0;
    flags |= kInitialised;
  }
}
