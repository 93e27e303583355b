/*
 * Drives a lens without position sensing and computes its height from a calibrated model instead.
 * APSCalibrationDataSet loads the record and CalculateSearchRange derives heights and search
 * limits from it; UpdateZGravity mixes the face-up and face-down curves into olModel, which
 * GetOLTargetPosition uses for code to height and MoveToPositionInternal for height to code. Lens
 * codes go out through Drive, which notes them in coilCode, while lastRawDac holds the code the
 * position methods start from. Model heights are integers or floats with 256 to the unit, unless a
 * line says otherwise.
 */
#include "drivers/FOCUS/CAutoFocusROHM64293.h"

#include <rtxcapi.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "lumo/CLogger.h"

namespace {
// This is 1023 / 120, the full code range over 120 mA, and so the inverse of mAPerDac.
constexpr float kDacPerMa = 8.525f;
constexpr u16 kCode47 = 0x47, kCode57 = 0x57;

// Casting a float that is NaN or out of range to an integer is undefined in C++, so those cases
// are settled first: NaN becomes 0 and the rest saturate. 2147483520 is the largest float below
// 2^31.
i32 ToInt(float v) {
  if (v != v) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return i32(v);
}
}  // namespace

CAutoFocusROHM64293::CAutoFocusROHM64293(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, kAddress, bus),
      cameraProject(0),
      enableISRC(0),
      modeSelect(0),
      referencePos(96),
      vcmResFreq(80.0f),
      sensitivityUmPerMa(3.2f),
      mAPerDac(120.0f / 1023.0f),
      sfrChartDistanceInf(2700.0f),
      sfrChartDistanceMacro(120.0f),
      dacInfDown(132),
      dacMacroUp(1023),
      dacInfDownPeak(132),
      dacMacroUpPeak(732),
      m_zInfDown(0),
      m_zMacroUp(0),
      m_zInfDownPeak(0),
      m_zMacroUpPeak(0),
      olRangeMin(132),
      olRangeMax(732),
      lastRawDac(kZeroCurrent),
      coilCode(kZeroCurrent),
      GravityZ(0.0f),
      linBottomUp(0),
      linTopUp(0),
      linBottomDown(0),
      linTopDown(0),
      linBottomUpZ(0),
      linTopUpZ(0),
      linBottomDownZ(0),
      linTopDownZ(0),
      downBottomEndStopCalc(0),
      downTopEndStopCalc(0),
      vcmD{0, 0, 0, 0},
      neutral(0),
      gravitySag(0),
      focusOffset(0),
      lastPosition(0),
      deltaPosition(0),
      lensTemperature(25.0f),
      eflTempCoe(0) {
  // With calibration and model zeroed, both end stops are 0 and GetOLTargetPosition returns 0 for
  // every code until a record is loaded.
  memset(&olModel, 0, sizeof olModel);
  memset(&sample, 0, sizeof sample);
  memset(&aps, 0, sizeof aps);
  registerBase = reinterpret_cast<u8*>(uintptr_t(kAddress));
  stepSize = 143;
  focusLow = 132, focusHigh = 732;
  currentDac = 384;
  currentPosition = resetPosition = 0;
  driverWord0 = 2;
  apsPresent = 0;
  gcolEnable = 1;
}

// Inside a destructor the call resolves to this class's Standby, which writes to the bus, so the
// bus object has to outlive the driver.
CAutoFocusROHM64293::~CAutoFocusROHM64293() { Standby(true); }

CAutoFocusDevice* CAutoFocusROHM64293::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                  sCImageSensorInfo const* info, u32) {
  // Unlike the DW97xx probes, this one does not accept 0xFFFF: the module has to name one of the
  // two codes.
  u16 const codes[2] = {kCode47, kCode57};
  if (bus == nullptr || !AutoFocusCodeAccepted(info, codes, 2)) return nullptr;
  u8 const command = 0xC0, clear = 0x00;
  if (bus->Write(kAddress, nullptr, 0, &command, 1, kProbeTimeout) != 0) return nullptr;
  u8 b[2] = {0, 0};
  // An answer alone is not enough, since other actuators share the address; the second byte must
  // also match. The buffer starts at zero, so a read that delivers nothing cannot match.
  bool found = AutoFocusProbeRead(bus, kAddress, -1, b, 2) == 0 && b[1] == 0x0C;
  // The clearing command is sent before the result is judged, so a chip that fails the match is
  // not left with the first command in force.
  bus->Write(kAddress, nullptr, 0, &clear, 1, kProbeTimeout);
  if (!found) return nullptr;
  auto* d = new CAutoFocusROHM64293(name, parent, bus);
  if (AutoFocusInfoWord(info, kInfoWordFocusCode) == kCode47) {
    d->referencePos = 0x60;
    CLogger::Print("refPos set to 0x%x\n", unsigned(d->referencePos));
    d->vcmResFreq = 80.0f;
    CLogger::Print("vcmResFreq set to %f\n", double(d->vcmResFreq));
    d->FocusISRCEnableSet(false);
  } else {
    // The sensor description carries no module project, reference code,
    // resonance or optics of this actuator: their defaults stand.
    d->referencePos = 0x80;
    CLogger::Print("refPos set to 0x%x\n", unsigned(d->referencePos));
    d->vcmResFreq = 83.0f;
    CLogger::Print("vcmResFreq set to %f\n", double(d->vcmResFreq));
    d->FocusISRCEnableSet(true);
  }
  return d;
}

int CAutoFocusROHM64293::Word(u16 word) { return AutoFocusQueueWrite(workingBus, kAddress, -1, word, 2); }

// Commands that move the lens belong here and not in Word, because APSGetCoilCurrentCode reports
// from coilCode. The code is noted even if the write fails.
int CAutoFocusROHM64293::Drive(u16 code) {
  coilCode = code;
  return Word(DriveWord(code));
}

// With enableISRC set the lens goes down in one jump, so the delay is fixed. Otherwise it is one
// kStepNs per step: 132 / 2 = 66 steps with the constructor's values.
u32 CAutoFocusROHM64293::LandingDelay() const {
  if (enableISRC != 0) return kIsrcDelayNs;
  return driverWord0 != 0 ? u32(focusLow) / driverWord0 * kStepNs : 0;
}

int CAutoFocusROHM64293::Info() const {
  CAutoFocusDevice::Info();
  infoOutputter("  referencePos   = 0x%02x\n", unsigned(referencePos));
  infoOutputter("  vcmResFreq(Hz) = %f\n", double(vcmResFreq));
  infoOutputter("  enableISRC     = 0x%02x\n", unsigned(enableISRC));
  infoOutputter("  modeSelect     = 0x%02x\n", unsigned(modeSelect));
  infoOutputter("  camera project = 0x%02x\n", unsigned(cameraProject));
  infoOutputter("  sensitivity    = %f um/mA\n", double(sensitivityUmPerMa));
  infoOutputter("  sfr chart distance inf, macro: %f, %f\n", double(sfrChartDistanceInf),
                double(sfrChartDistanceMacro));
  infoOutputter("  inf down, macro up:            %u, %u\n", unsigned(dacInfDown), unsigned(dacMacroUp));
  infoOutputter("  peak inf down, macro up:       %u, %u\n", unsigned(dacInfDownPeak), unsigned(dacMacroUpPeak));
  // The pause after each line spreads this long dump out over time; the calling task is held up
  // meanwhile.
  auto line = [&](char const* format, double v) {
    infoOutputter(format, v);
    KS_delay(0, 1);
  };
  infoOutputter("*****************************************\n");
  KS_delay(0, 1);
  infoOutputter("CAutoFocusROHM64293::VCM Calibration Data: \n");
  KS_delay(0, 1);
  line("  EFL temp coe            %f\n", eflTempCoe);
  line("  DAC_PER_mA              %f\n", kDacPerMa);
  line("  mA_PER_DAC              %f\n", 120.0 / 1023.0);
  line("  VCM sensitivity         %f\n", aps.vcmSensitivity);
  line("  AF res frequency        %f\n", aps.afResFrequency);
  infoOutputter("***** Face Up \n");
  float const up[8] = {aps.aps_vcm_c0_ummA, aps.aps_vcm_c1_ummA, aps.aps_vcm_c2_ummA, aps.aps_vcm_c3_ummA,
                       aps.aps_vcm_c0_mAum, aps.aps_vcm_c1_mAum, aps.aps_vcm_c2_mAum, aps.aps_vcm_c3_mAum};
  for (float v : up) line("  coefficient             %f\n", v);
  for (float v : vcmD) line("  Delta coefficient       %f\n", v);
  infoOutputter("***** Face Down \n");
  float const down[8] = {aps.aps_vcm_down_c0_ummA, aps.aps_vcm_down_c1_ummA, aps.aps_vcm_down_c2_ummA,
                         aps.aps_vcm_down_c3_ummA, aps.aps_vcm_down_c0_mAum, aps.aps_vcm_down_c1_mAum,
                         aps.aps_vcm_down_c2_mAum, aps.aps_vcm_down_c3_mAum};
  for (float v : down) line("  coefficient             %f\n", v);
  line("  neutral position        %f\n", neutral / 256.0);
  // gravitySag stores half the difference between the two orientations at 256 to the unit, so
  // dividing by 128 prints the whole difference.
  line("  gravity sag             %f\n", gravitySag / 128.0);
  infoOutputter("***** Distortion \n");
  line("  EFL                     %f\n", aps.EFL / 65536.0);
  line("  EFL_Temp_Delta          %f\n", aps.EFL_Temp_Delta);
  line("  focus offset            %f\n", focusOffset / 256.0);
  infoOutputter("***** Laser Measurements \n");
  line("  bottom end stop (up)    %f\n", aps.aps_bottomEndStop_zPos);
  line("  top end stop (up)       %f\n", aps.aps_topEndStop_zPos);
  line("  bottom end stop (down)  %f\n", aps.aps_down_bottomEndStop_zPos);
  line("  top end stop (down)     %f\n", aps.aps_down_topEndStop_zPos);
  line("  laser linear bottom     %f\n", aps.linear_zLaser_BottomLin / 256.0);
  line("  laser linear top        %f\n", aps.linear_zLaser_TopLin / 256.0);
  infoOutputter("***** Calculated Position \n");
  line("  bottom end stop calc    %f\n", downBottomEndStopCalc / 256.0);
  line("  top end stop calc       %f\n", downTopEndStopCalc / 256.0);
  float const lin[4] = {linBottomUpZ, linTopUpZ, linBottomDownZ, linTopDownZ};
  for (float v : lin) line("  linear range position   %f\n", v / 256.0);
  infoOutputter("***** DAC Values \n");
  i32 const codes[6] = {aps.Bottom_endStop_DAC, aps.Top_endStop_DAC, linBottomUp, linTopUp, linBottomDown, linTopDown};
  for (i32 v : codes) {
    infoOutputter("  code                    %d\n", int(v));
    KS_delay(0, 1);
  }
  infoOutputter("***** Focus Search \n");
  // Index 1 is the bottom and index 0 the top. The limits are stored unsigned, and the cast to i32
  // brings back a negative height.
  line("  linearBottom            %f\n", i32(searchLimit[1]) / 256.0);
  line("  linearTop               %f\n", i32(searchLimit[0]) / 256.0);
  i32 const zs[4] = {m_zInfDown, m_zMacroUp, m_zInfDownPeak, m_zMacroUpPeak};
  for (i32 v : zs) line("  position                %f\n", v / 256.0);
  line("  NVM inf peak            %f\n", aps.infdPeak);
  line("  NVM macro peak          %f\n", aps.mcupPeak);
  return 0;
}

int CAutoFocusROHM64293::Standby(bool on) {
  if (!on) {
    // The resonance becomes a rounded setting placed from bit 3 up: 80 Hz gives 16 - 9 + 0.5, cut
    // to 7, and the word 0xE03A; 83 Hz gives 8 and 0xE042. The frequency must stay above 37.5 Hz,
    // since a float of -1 or less has no defined conversion to u32.
    u32 n = u32(vcmResFreq * 20.0f / 100.0f - 9.0f + 0.5f);
    Word(u16(0xE002 | (n & 0xFF) << 3));
    // The reference position fills the low 11 bits: 0x60 is sent as 0xD860.
    Word(u16(0xD800 | (referencePos & 0x7FF)));
    Word(0xF821);
    powerState = 2;
    return 0;
  }
  // The mode sits above the 10-bit park code: a modeSelect of 4 sets bit 10, so the word starts
  // from 0x5400.
  u16 standbyWord = u16(0x5000 | modeSelect << 8 | (ParkCode() & 0x3FF));
  // A driver already standing by sends the word again, so a mode changed by FocusISRCEnableSet
  // since then still reaches the chip.
  if (powerState == 1) {
    Word(standbyWord);
    coilCode = kZeroCurrent;
    return 0;
  }
  // The lens is brought to the park code before the standby word, and currentDac follows so that a
  // later take-off ramps from the right place.
  if (currentDac != ParkCode()) Drive(ParkCode());
  currentDac = ParkCode();
  powerState = 1;
  Word(standbyWord);
  // This must come after Drive, which has just set coilCode to the park code.
  coilCode = kZeroCurrent;  // standing by, the coil is off
  return 0;
}

int CAutoFocusROHM64293::MoveToPosition(u16 p, u32) {
  // Logical positions past the macro end are the macro end, and codes stay
  // inside the 10 bits of the drive word.
  if (p > 255) p = 255;
  // With limits 132 and 732, position 128 gives 132 + (601 * 128 >> 8) = 432, and 255 gives 730.
  u32 code = u32(focusLow) + ((u32(focusHigh) - u32(focusLow) + 1) * p >> 8);
  if (code > kFullScale) code = kFullScale;
  int rc = Drive(u16(code));
  currentPosition = p;
  currentDac = u16(code);
  return rc;
}

// Reverses the map of MoveToPosition on the last raw code, rounding down: code 432 in a range of
// 132 to 732 gives 300 * 256 / 601 = 127, one less than the 128 that leads to it. Codes outside
// the range count as its ends, so the result stays within 0 to 255.
u32 CAutoFocusROHM64293::GetLogicalOLPosFromCurrentDAC() {
  i32 c = i32(lastRawDac), lo = olRangeMin, hi = olRangeMax;
  if (c < lo) c = lo;
  if (c > hi) c = hi;
  i32 span = hi - lo + 1;
  return span > 0 ? u16(((c - lo) << 8) / span) : 0;
}

void CAutoFocusROHM64293::NativeFocusLimitsSet(u16 low, u16 high) {
  // Codes past the chip's 10 bits, or a window upside down, are held to it.
  if (high > kFullScale) high = kFullScale;
  // An inverted window shrinks to the single code at its high end.
  if (low > high) low = high;
  CAutoFocusDevice::FocusLimitsSet(low, high);
  // These codes have to be in place before CalculateSearchRange, which turns them into the heights
  // the search limits are built on.
  dacInfDown = low, dacMacroUp = high;
  olRangeMin = low, olRangeMax = high;
  CalculateSearchRange();
}

void CAutoFocusROHM64293::SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool towardInfinity) {
  if (r == nullptr) return;
  memset(r, 0, sizeof *r);
  r->enable = towardInfinity ? 255 : 0;
  // Both branches fill the same seven words; within each, only the third depends on the direction.
  if (enableISRC != 0) {
    u32 const w[7] = {1, 16667, towardInfinity ? 0u : 255u, 1, 1000, 1, 170};
    memcpy(r->w, w, sizeof w);
    r->rest[0] = 0;
  } else {
    u32 const w[7] = {4, 1900, towardInfinity ? 80u : 200u, 1, 700, 4, 6};
    memcpy(r->w, w, sizeof w);
    r->rest[0] = 1;
  }
}

int CAutoFocusROHM64293::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kStepNs;
  u16 park = ParkCode();
  // Standby is entered only by a call that finds the lens already at the park code.
  if (currentDac == park) {
    Standby(true);
    currentDac = park;
    return 1;
  }
  u16 step = u16(driverWord0);
  u16 d = currentDac > park ? u16(currentDac - park) : u16(park - currentDac);
  // The park code can be approached from either side. A rest shorter than one step is covered at
  // once, so the lens never swings past: at a distance of 1 with a step of 2 it goes straight to
  // park. A step of 0 would never arrive and jumps as well.
  u16 next = (enableISRC != 0 || d < step || step == 0) ? park
             : currentDac > park                        ? u16(currentDac - step)
                                                        : u16(currentDac + step);
  Drive(next);
  currentDac = next;
  return currentDac == park ? 1 : 0;
}

int CAutoFocusROHM64293::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kStepNs;
  u16 target = focusLow;
  // As in the DW97xx drivers, the step that lands returns 0 and the call after it returns 1,
  // leaving time for the last move.
  if (currentDac == target) return 1;
  u16 step = u16(driverWord0);
  u16 d = currentDac > target ? u16(currentDac - target) : u16(target - currentDac);
  u16 next = (enableISRC != 0 || d < step || step == 0) ? target
             : currentDac > target                      ? u16(currentDac - step)
                                                        : u16(currentDac + step);
  Drive(next);
  currentDac = next;
  return 0;
}

int CAutoFocusROHM64293::UpdateZGravity(float g, bool) {
  // The override is applied before the comparison, so a change in the measured value costs nothing
  // while it is on.
  if (gravityOverrideOn != 0) g = gravityOverride;
  // Equal gravity skips the mix unless gravityPending asks for it, which is how new inputs can
  // force one at the same orientation.
  if (g == GravityZ && gravityPending == 0) return 0;
  gravityPending = 0;
  GravityZ = g;
  GetInterpolatedVCMGravity(g);
  return 0;
}

// Nothing is sent here: the mode reaches the chip with the next standby word, while ramps, delays
// and slew settings follow enableISRC at once.
int CAutoFocusROHM64293::FocusISRCEnableSet(bool on) {
  enableISRC = on ? 1 : 0;
  modeSelect = on ? 4 : 0;
  return 0;
}

// There is no sensor to read, so the callers get zeros instead of uninitialised values.
void CAutoFocusROHM64293::ApsGetRawSensorMeasurement(i16* a, i16* b, i32* c, bool) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
  if (c != nullptr) *c = 0;
}

// ---- the open-loop model ----

void CAutoFocusROHM64293::GetInterpolatedVCMGravity(float g) {
  // The weights add up to 1: gravity +1 takes the face-up curve alone, -1 the face-down curve
  // alone, and 0 half of each. Values outside that range extrapolate.
  double up = (double(g) + 1.0) / 2.0, down = (1.0 - double(g)) / 2.0;
  auto mix = [&](double u, double d) { return float(up * u + down * d); };
  float const pu[4] = {aps.aps_vcm_c0_ummA, aps.aps_vcm_c1_ummA, aps.aps_vcm_c2_ummA, aps.aps_vcm_c3_ummA};
  float const pd[4] = {aps.aps_vcm_down_c0_ummA, aps.aps_vcm_down_c1_ummA, aps.aps_vcm_down_c2_ummA,
                       aps.aps_vcm_down_c3_ummA};
  float const cu[4] = {aps.aps_vcm_c0_mAum, aps.aps_vcm_c1_mAum, aps.aps_vcm_c2_mAum, aps.aps_vcm_c3_mAum};
  float const cd[4] = {aps.aps_vcm_down_c0_mAum, aps.aps_vcm_down_c1_mAum, aps.aps_vcm_down_c2_mAum,
                       aps.aps_vcm_down_c3_mAum};
  for (int i = 0; i < 4; ++i) olModel.pos[i] = mix(pu[i], pd[i]), olModel.cur[i] = mix(cu[i], cd[i]);
  olModel.linBottomDac = mix(linBottomUp, linBottomDown);
  olModel.linTopDac = mix(linTopUp, linTopDown);
  olModel.linBottomZ = mix(linBottomUpZ, linBottomDownZ);
  olModel.linTopZ = mix(linTopUpZ, linTopDownZ);
  // The stops stay in whole units, unlike the linear heights above, which carry the factor 256;
  // GetOLTargetPosition scales them when it limits.
  olModel.stopBottomZ = mix(aps.aps_bottomEndStop_zPos, aps.aps_down_bottomEndStop_zPos);
  olModel.stopTopZ = mix(aps.aps_topEndStop_zPos, aps.aps_down_topEndStop_zPos);
}

// The code comes in relative to 512, so 853 arrives as 341, about 40 mA. The last parameter is not
// used, as the orientation is already mixed into olModel; UpdateZGravity has to run first for a
// new one to count.
void CAutoFocusROHM64293::GetOLTargetPosition(i16 d, i32* z, float) {
  Model const& m = olModel;
  float df = float(d), v;
  if (df >= m.linBottomDac && df <= m.linTopDac) {
    v = Poly(m.pos, df / kDacPerMa) * 256.0f;
  } else {
    bool below = df < m.linBottomDac;
    float end = below ? m.linBottomDac : m.linTopDac, zEnd = below ? m.linBottomZ : m.linTopZ;
    float i0 = end / kDacPerMa;
    // Beyond the linear range the cubic could bend away, so the height continues on a straight
    // line from the end, with the derivative of the cubic at that end as its slope.
    float slope = m.pos[1] + 2.0f * m.pos[2] * i0 + 3.0f * m.pos[3] * i0 * i0;
    v = zEnd + ((df - end) / kDacPerMa) * slope * 256.0f;
  }
  i32 r = ToInt(v);
  i32 lo = ToInt(m.stopBottomZ * 256.0f), hi = ToInt(m.stopTopZ * 256.0f);
  // A model whose end stops are upside down (none calibrated) limits nothing.
  if (lo <= hi) r = r < lo ? lo : r > hi ? hi : r;
  if (z != nullptr) *z = r;
}

void CAutoFocusROHM64293::CalculateSearchRange() {
  // Codes from the record are centred on 512, and the model works on signed offsets from there.
  linBottomUp = i16(aps.linear_Bottom_Delta_DAC - kZeroCurrent);
  linTopUp = i16(aps.linear_Top_Delta_DAC - kZeroCurrent);
  linBottomDown = i16(aps.linear_Bottom_down_DAC - kZeroCurrent);
  linTopDown = i16(aps.linear_Top_down_DAC - kZeroCurrent);
  float const pu[4] = {aps.aps_vcm_c0_ummA, aps.aps_vcm_c1_ummA, aps.aps_vcm_c2_ummA, aps.aps_vcm_c3_ummA};
  float const pd[4] = {aps.aps_vcm_down_c0_ummA, aps.aps_vcm_down_c1_ummA, aps.aps_vcm_down_c2_ummA,
                       aps.aps_vcm_down_c3_ummA};
  linBottomUpZ = Poly(pu, float(linBottomUp) / kDacPerMa) * 256.0f;
  linTopUpZ = Poly(pu, float(linTopUp) / kDacPerMa) * 256.0f;
  linBottomDownZ = Poly(pd, float(linBottomDown) / kDacPerMa) * 256.0f;
  linTopDownZ = Poly(pd, float(linTopDown) / kDacPerMa) * 256.0f;
  auto at = [&](float const* k, u16 code) { return ToInt(Poly(k, float(double(code) - 512.0) / kDacPerMa) * 256.0f); };
  // The near end is valued on the face-up curve and the far end on the face-down curve, so each
  // limit matches its own orientation.
  m_zMacroUp = at(pu, dacMacroUp);
  m_zInfDown = at(pd, dacInfDown);
  m_zMacroUpPeak = at(pu, dacMacroUpPeak);
  m_zInfDownPeak = at(pd, dacInfDownPeak);
  // GetOLTargetPosition reads olModel, so the face-up mix must be made before the two end-stop
  // heights, and after the linear heights above, which go into it.
  GetInterpolatedVCMGravity(1.0f);
  GetOLTargetPosition(i16(aps.Bottom_endStop_DAC - kZeroCurrent), &downBottomEndStopCalc, 0.0f);
  GetOLTargetPosition(i16(aps.Top_endStop_DAC - kZeroCurrent), &downTopEndStopCalc, 0.0f);
  float lowA = fminf(linBottomUpZ, linBottomDownZ) / 256.0f;
  float lowB = fmaxf(float(downBottomEndStopCalc) / 256.0f + 10.0f, lowA);
  float lowC = fminf(lowB, float(m_zInfDown) / 256.0f);
  // The bottom stays 10 above the end stop and inside the linear range, but neither above the
  // infinity height nor more than 30 below it. With infinity at 20, the stop at -5 and the linear
  // end at 0, the steps give 5, 5 and max(-10, 5) = 5.
  float bottom = fmaxf(float(m_zInfDown) / 256.0f - 30.0f, lowC);
  float highA = fmaxf(linTopUpZ, linTopDownZ) / 256.0f;
  float highB = fminf(float(downTopEndStopCalc) / 256.0f - 10.0f, highA);
  // The top mirrors this: macro at 250, the stop at 280 and the linear end at 260 give min(280,
  // min(270, 260)) = 260.
  float top = fminf(float(m_zMacroUp) / 256.0f + 30.0f, highB);
  // The top goes first. The conversion to u32 keeps the bits of a negative height, so readers have
  // to cast back to i32.
  ClosedLoopFocusSearchLimitsSet(u32(ToInt(top * 256.0f)), u32(ToInt(bottom * 256.0f)));
  gcolEnds[0] = searchLimit[0], gcolEnds[1] = searchLimit[1];
}

void CAutoFocusROHM64293::APSCalibrationDataSet(void const* record) {
  if (record == nullptr) return;
  // No length comes with the record, so the caller must supply at least sizeof aps bytes in
  // exactly this layout.
  memcpy(&aps, record, sizeof aps);
  eflTempCoe = aps.EFL_Model_Temp_COE;
  sfrChartDistanceInf = aps.chartDistanceRef, sfrChartDistanceMacro = aps.chartDistance2;
  dacInfDownPeak = aps.infdPeak, dacMacroUpPeak = aps.mcupPeak;
  neutral = ToInt(aps.aps_vcm_c0_ummA * 256.0f);
  float n = float(neutral) / 256.0f;
  float c0 = aps.aps_vcm_c0_mAum, c1 = aps.aps_vcm_c1_mAum, c2 = aps.aps_vcm_c2_mAum, c3 = aps.aps_vcm_c3_mAum;
  // Rewrites the height-to-current cubic around the neutral height n, so that it takes a
  // displacement from there. For n = 2 and c3 = 1 with the others 0, the results from index 3 down
  // are 1, 6, 12 and 8, the expansion of (t + 2)^3. Each line uses the ones before it, so the
  // order is fixed.
  vcmD[3] = c3;
  vcmD[2] = c2 + 3 * c3 * n;
  vcmD[1] = c1 - 3 * c3 * n * n + 2 * n * vcmD[2];
  vcmD[0] = c3 * n * n * n + c0 - n * n * vcmD[2] + n * vcmD[1];
  gravitySag = ToInt(fabsf(aps.aps_vcm_c0_ummA - aps.aps_vcm_down_c0_ummA) * 0.5f * 256.0f);
  // The peak codes must be copied from the record before this call, which converts them to
  // heights.
  CalculateSearchRange();
  APSGetFocusOffset(nullptr);
  olRangeMin = focusLow, olRangeMax = focusHigh;
}

void CAutoFocusROHM64293::APSGetFocusOffset(i32* out) {
  // The extra factor of 1000 brings the offset to the scale of the heights: 0.5 in the record
  // becomes 128,000.
  focusOffset = ToInt(aps.vcmFocusOffset * 256.0f * 1000.0f);
  if (out != nullptr) *out = focusOffset;
}

void CAutoFocusROHM64293::MoveToPositionInternal(float z, i32* zOut, bool force) {
  float current = Poly(olModel.cur, z / 256.0f);
  // The curve gives a current, which is scaled and shifted to the unsigned code: 20 mA is 170.5
  // codes, cut to 170, and the code is 682.
  i32 c = i32(i16(ToInt(current * kDacPerMa) + kZeroCurrent));
  u16 code = u16(c < 0 ? 0 : c > kFullScale ? kFullScale : c);
  currentDac = code;
  // An unchanged code is not sent again unless forced, which keeps repeated requests off the bus.
  if (code != lastRawDac || force) {
    Drive(code);
    lastRawDac = code;
  }
  // The caller gets the height the limited, whole-numbered code leads to, which can differ from
  // the z requested.
  GetOLTargetPosition(i16(code - kZeroCurrent), zOut, 0.0f);
}

void CAutoFocusROHM64293::ApsSetRawActuatorValue(i32 v) {
  u16 code = u16(v < 0 ? 0 : v > kFullScale ? i32(kFullScale) : v);
  if (code == lastRawDac) return;
  Drive(code);
  lastRawDac = code;
}

// The code is unsigned around 512 (no current) at 8.525 codes a mA.
void CAutoFocusROHM64293::APSGetCoilCurrentCode(i32* out) {
  if (out == nullptr) return;
  // The current is rescaled to 1024 steps for 150 mA and rounded away from zero at the half: code
  // 853 is 40 mA and reads 273. In standby coilCode is 512 and the result is 0.
  float const c = (float(coilCode) - float(kZeroCurrent)) / kDacPerMa * (1024.0f / 150.0f);
  *out = i32(c < 0.0f ? c - 0.5f : c + 0.5f);
}

// The position is worked out from the last raw code, not measured. It also refreshes lastPosition,
// which ApsGetDDF depends on, so this has to run before that value is current.
void CAutoFocusROHM64293::APSDeltaGetPosition(i32* zOut) {
  sample.w[12] = sample.w[13] = 0;
  GetOLTargetPosition(i16(i32(lastRawDac) - kZeroCurrent), &deltaPosition, GravityZ);
  i32 z = deltaPosition;
  lastPosition = z;
  apsFeedback = u32(z);
  sample.w[4] = sample.w[5] = z;
  // Gravity is stored at 256 to the unit, so -0.5 is recorded as -128.
  sample.w[6] = ToInt(GravityZ * 256.0f);
  if (zOut != nullptr) *zOut = z;
}

void CAutoFocusROHM64293::APSInternalDataGet(CAutoFocusApsMetaDataSample* out) {
  // The record gathers what separate calls left in it: the distance and optical position come from
  // their own methods, so words can stem from different moments.
  if (out != nullptr) memcpy(out, &sample, sizeof sample);
}

// ---- optics ----

u32 CAutoFocusROHM64293::ApsGetEFL() {
  // The focal length has 16 fractional bits and shifts with temperature in thousandths: 10 degrees
  // at a coefficient of 1 add about 655, or 0.01.
  float t = lensTemperature - aps.EFL_Temp_Delta - aps.EFL_Temp_Delta_Offset;
  return u32(ToInt(t * eflTempCoe * 65536.0f / 1000.0f + float(aps.EFL)));
}

i32 CAutoFocusROHM64293::APSGetObjectDistance(i32 v) {
  float e = float(i32(ApsGetEFL()));
  i32 result;
  if (e == 0.0f || v == 0) {
    result = 1000;  // no focal length or no image distance: as far as the model reaches
  } else {
    // The difference 1/f - 1/v of the thin-lens equation, with both lengths in one scale. It is
    // held to 0.0001 either way before the division, so the result has a magnitude of at least
    // 1000; a difference of 0.00005 gives about 2000, and exactly 0 gives INT32_MAX.
    float s = float(1.0 / (double(e) / 256.0)) - float(1.0 / (double(v) / 256.0));
    if (s < -0.0001f) s = -0.0001f;
    result = s >= 0.0001f ? 1000 : s == 0.0f ? INT32_MAX : ToInt(0.1f / s);
  }
  sample.w[2] = result;
  return result;
}

i32 CAutoFocusROHM64293::APSGetPositionFromObjectDistance(i32 u) {
  float e = float(i32(ApsGetEFL()));
  // Both divisions need a nonzero divisor; without one the lens term is dropped and only the
  // offset remains.
  if (e == 0.0f) return -focusOffset;
  float den = float(256.0 / (double(e) / 65536.0)) + float((double(u) / 65536.0) / -10.0);
  if (den == 0.0f) return -focusOffset;
  // For a focal length of 4 and u = 0, den is 256 / 4 = 64 and the quotient 1,024,000, which is 4
  // * 1000 * 256 and so in the scale of focusOffset.
  return ToInt(65536000.0f / den) - focusOffset;
}

i32 CAutoFocusROHM64293::APSGetOpticalFocusPosition(i32 x) {
  // The multiplication runs in 64 bits, because a sum above 8,388,607 times 256 would no longer
  // fit in 32.
  i32 r = ToInt(float(i64(focusOffset + x) * 256) * 0.001f);
  sample.w[3] = r;
  return r;
}

u32 CAutoFocusROHM64293::ApsGetDDF() {
  // A straight line m * z + b in the last computed height, times 256,000: m = 0 and b = 1 give
  // 256,000. The height already carries its factor of 256, so only b is multiplied by it.
  return u32(ToInt(aps.dynamicDistortionFactor_m * float(lastPosition) * 1000.0f +
                   aps.dynamicDistortionFactor_b * 1000.0f * 256.0f));
}

void CAutoFocusROHM64293::GetHyperFocalObjectDistance(i32 efl, float* k, i32* distance) const {
  if (k != nullptr) *k = 0.00324f;
  float f = float(efl) / 65536.0f;
  // The hyperfocal distance f + f^2 / k, scaled by 0.1 and cut to a whole number before the shift,
  // so the low 8 bits are 0. A focal length of 4 gives 4942.3, then 494, and a result of 126,464.
  if (distance != nullptr) *distance = ToInt((f + f * f / 0.00324f) * 0.1f) << 8;
}
