/*
 * Moves the lens by queueing 16-bit register words and triggering them as a batch, and turns
 * packets from two position sensors into one position. IsAttached identifies the chip and calls
 * Reset, which reads the revision that WriteDac depends on: while it is zero, no code is sent.
 * Moves, standby changes and gravity updates share currentDac and lastTargetDac, which can differ.
 * APSCalibrationDataSet has to run before positions mean anything, because the constructor zeroes
 * the tables that SensorPosition looks up.
 */
#include "drivers/FOCUS/CAutoFocusROHM64303.h"

#include <rtxcapi.h>
#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"

namespace {
char const kSource[] = "./vunoisp/drivers/FOCUS/CAutoFocusROHM64303";
char const kDeprecated[] = "ERROR: deprecated hardware.  This device is not supported \n";

// A 12-bit two's-complement reading: the low nibble of the first byte, then the second.
i16 Sensor12(u8 high, u8 low) {
  // The high nibble of the first byte is dropped. Bytes 0x0F and 0xFE give 0xFFE = 4094; bit 11 is
  // set, so the result is 4094 - 4096 = -2.
  i32 v = (i32(high & 0x0F) << 8) | low;
  return i16(v & 0x800 ? v - 4096 : v);
}
}  // namespace

CAutoFocusROHM64303::CAutoFocusROHM64303(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, kAddress, bus),
      hwRevision(0),
      packetReadCount(0),
      lastTargetDac(kMidScale),
      GravityZ(-1.0f),
      focusEnabled(1),
      fixedFocusPosition(kMidScale),
      lensTemperature(25.0f),
      calibrated(0),
      coilWord(0) {
  memset(sensorPacket, 0, sizeof sensorPacket);
  memset(&aps, 0, sizeof aps);
  memset(curve, 0, sizeof curve);
  memset(temp, 0, sizeof temp);
  currentPosition = resetPosition = 0;
  stepSize = 143;
  focusLow = 0;
  focusHigh = kFullScale;
  currentDac = kMidScale;
  driverWord0 = 3;
  driverWord1 = 10;
  apsPresent = 1;
}

// Parks the coil at mid-scale if it is not yet in standby. A virtual call in a destructor runs
// this class's own version.
CAutoFocusROHM64303::~CAutoFocusROHM64303() { Standby(true); }

CAutoFocusDevice* CAutoFocusROHM64303::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                  sCImageSensorInfo const*, u32) {
  u8 b[2] = {0, 0};
  // Both addresses must answer: the sensor stream first, then the driver chip, which gets a
  // control word and a pause before its version is read.
  if (AutoFocusProbeRead(bus, kStreamAddress, -1, b, 2) != 0) return nullptr;
  u8 const control[2] = {0x01, 0x00};
  u8 reg = 0x02;
  if (bus->Write(kAddress, &reg, 1, control, 2, kProbeTimeout) != 0) return nullptr;
  KS_delay(0, 10);
  // The version read decides on its own bytes: a failed read finds no chip.
  b[0] = b[1] = 0xFF;
  if (AutoFocusProbeRead(bus, kAddress, 0x00, b, 2) != 0) return nullptr;
  if (b[0] != 0x00 || b[1] != kSupportedVersion) return nullptr;
  auto* d = new CAutoFocusROHM64303(name, parent, bus);
  // A failed Reset is logged and the driver is still returned, so a non-null result means the chip
  // was identified, not that its set-up succeeded.
  if (d->Reset() != 0) LUMO_ERROR_AT(d->DbgLevelGet(), kSource, 89, "%s: Init failed\n", d->Name());
  return d;
}

// Nothing reaches the chip until Flush triggers the queue, so several words can go out together in
// the order queued. Returns 1 without a bus.
int CAutoFocusROHM64303::Queue(u8 reg, u16 value) {
  if (workingBus == nullptr) return 1;
  return workingBus->EnqueueQuickWrite(kAddress, reg, 1, value, 2, kFocusTimeout);
}

int CAutoFocusROHM64303::Flush() {
  if (workingBus == nullptr) return 1;
  return workingBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

// The result is that of Flush. With revision 0 the code is dropped, but words queued earlier still
// go out.
int CAutoFocusROHM64303::WriteDac(u16 code) {
  if (hwRevision == 0) {
    CLogger::Print(kDeprecated);
  } else {
    // The code's two bytes go by value: a queued write keeps a pointer to its
    // bytes until the bus sends them, which a caller's stack would not outlive.
    Queue(0x03, u16(code & 0x7FF));
  }
  return Flush();
}

int CAutoFocusROHM64303::Info() const {
  CAutoFocusDevice::Info();
  for (int e = 0; e < 2; ++e) {
    Block b = BlockOf(e);
    char const* s = e == 0 ? "W" : "E";
    char const* side = e == 0 ? "West" : "East";
    for (int i = 0; i < 6; ++i) infoOutputter("pAPSCalData->APS_%s_C%d        %d \n", side, i, int(b.C[i]));
    infoOutputter("pAPSCalData->alpha_%s            %d \n", s, int(b.alpha));
    // A[0] holds A1, hence the i + 1 in the label.
    for (int i = 0; i < 5; ++i) infoOutputter("pAPSCalData->APS_%s_A%d        %d \n", side, i + 1, int(b.A[i]));
    infoOutputter("pAPSCalData->beta_%s             %d \n", s, int(b.beta));
    infoOutputter("pAPSCalData->d2_%s               %d \n", s, int(b.d2));
    infoOutputter("pAPSCalData->rho_%s              %d \n", s, int(b.rho));
    infoOutputter("pAPSCalData->chi_%s              %d \n", s, int(b.chi));
    infoOutputter("pAPSCalData->lambda_%s           %d \n", s, int(b.lambda));
    infoOutputter("pAPSCalData->ApsInitialTemp_%s   %d \n", s, int(b.initialTemp));
  }
  return 0;
}

// The two control values need separate flushes, with the wait between them, so that the chip sees
// 0x0000 before 0x0101.
int CAutoFocusROHM64303::Reset() {
  Queue(0x02, 0x0000);
  Flush();
  KS_delay(0, 20);
  Queue(0x02, 0x0101);
  Flush();
  u8 reg = 0x00, b[2] = {0, 0};
  // rc reports this read, not the set-up writes below. Without a bus b stays zero, so hwRevision
  // becomes 0 and WriteDac sends no codes.
  int rc = workingBus != nullptr ? workingBus->Read(kAddress, &reg, 1, b, 2, kFocusTimeout) : 1;
  hwRevision = u16(b[0] << 8 | b[1]);
  if (hwRevision == kSupportedVersion) {
    // Register and value pairs in sending order. The 0x03 entry is the DAC register, and 0x0400 is
    // 1024, mid-scale.
    u16 const setUp[8][2] = {{0x02, 0x0301}, {0x17, 0x0216}, {0x35, 0x0000}, {0x34, 0x0000},
                             {0x06, 0x027D}, {0x03, 0x0400}, {0x14, 0x0050}, {0x15, 0x0050}};
    for (auto const& p : setUp) Queue(u8(p[0]), p[1]);
    Flush();
  } else {
    CLogger::Print(kDeprecated);
  }
  packetReadCount = 0;
  return rc;
}

int CAutoFocusROHM64303::Standby(bool on) {
  if (!on) {
    // Leaving standby changes only the state; the coil keeps its code until the next move.
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  // With focus disabled the lens is held at a fixed code, so standby leaves it there instead of
  // parking it.
  if (focusEnabled != 0) {
    if (currentDac != kMidScale) WriteDac(kMidScale);
    currentDac = kMidScale;
  }
  powerState = 1;
  return 0;
}

int CAutoFocusROHM64303::MoveToPosition(u16 p) {
  // Logical positions past the macro end are the macro end: the code stays in 11 bits.
  if (p > 255) p = 255;
  // Splits the window into 256 parts. With limits 200 and 1000, position 128 gives 801 * 128 >> 8
  // = 400, so code 600. The unsigned subtraction relies on focusHigh not being below focusLow,
  // which FocusLimitsSet ensures.
  u16 code = u16(u32(focusLow) + ((u32(focusHigh) - u32(focusLow) + 1) * p >> 8));
  lastTargetDac = currentDac = code;
  int rc = WriteDac(code);
  currentPosition = p;
  return rc;
}

void CAutoFocusROHM64303::FocusLimitsSet(u16 low, u16 high) {
  // Limits arrive in 10-bit units and are doubled to 11-bit codes. A low of 0 is stored as 1,
  // which FocusLimitsGet halves back to 0.
  u32 lo = low == 0 ? 1u : 2u * low, hi = 2u * high;
  if (hi > 2046) hi = 2046;
  // A window upside down is held to its upper end.
  if (lo > hi) lo = hi;
  focusLow = u16(lo);
  focusHigh = u16(hi);
}

void CAutoFocusROHM64303::FocusLimitsGet(u16* low, u16* high) {
  if (low != nullptr) *low = u16(focusLow / 2);
  if (high != nullptr) *high = u16(focusHigh / 2);
}

// Parking takes two calls. The first sends mid-scale and leaves the power state alone; the next
// finds currentDac at mid-scale and enters standby, so the coil has time to settle in between.
int CAutoFocusROHM64303::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kDelayNs;
  if (focusEnabled == 0) {
    WriteDac(fixedFocusPosition);
    // With focus disabled, Standby only marks the state, so the fixed code just written stays in
    // force.
    Standby(true);
    return 1;
  }
  if (currentDac == kMidScale) {
    Standby(true);
    return 1;
  }
  currentDac = lastTargetDac = kMidScale;
  WriteDac(kMidScale);
  return 1;
}

int CAutoFocusROHM64303::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kDelayNs;
  if (focusEnabled == 0) {
    WriteDac(fixedFocusPosition);
    return 1;
  }
  // Returns 0 only when a move to the infinity end was issued; 1 means no such move was needed or
  // focus is disabled.
  if (lastTargetDac == focusLow) return 1;
  lastTargetDac = currentDac = focusLow;
  WriteDac(focusLow);
  return 0;
}

int CAutoFocusROHM64303::UpdateZGravity(float g, bool apply) {
  if (focusEnabled == 0 || g == GravityZ) return 0;
  // Standby and FocusEnable change currentDac alone, so lastTargetDac still remembers the last
  // move; an applying update sends it again.
  if (apply && lastTargetDac != currentDac) {
    WriteDac(lastTargetDac);
    currentDac = lastTargetDac;
  }
  GravityZ = g;
  return 0;
}

int CAutoFocusROHM64303::FocusEnable(bool on, u16 code) {
  // Clamped because WriteDac masks to 11 bits: 2048 would otherwise wrap to 0.
  if (code > kFullScale) code = kFullScale;
  focusEnabled = on ? 1 : 0;
  fixedFocusPosition = code;
  // Enabling sends nothing; the lens stays put until the next move. In standby, a disabling call
  // stores the code without writing it.
  if (on) return 0;
  currentDac = code;
  if (powerState != 1) WriteDac(code);
  return 0;
}

// With read set, a blocking transfer refreshes the packet first; otherwise the bytes already
// stored are decoded, including those from APSTriggerPositionRead.
void CAutoFocusROHM64303::ApsGetRawSensorMeasurement(i16* west, i16* east, i32* coil, bool read) {
  if (packetReadCount > 999 || read)
    packetReadCount = 0;
  else
    ++packetReadCount;
  if (read && workingBus != nullptr) {
    u8 p[kLongPacket];
    // A failed read keeps the previous packet.
    if (workingBus->Read(kStreamAddress, nullptr, 0, p, kLongPacket, kFocusTimeout) == 0)
      memcpy(sensorPacket, p, sizeof p);
  }
  if (west != nullptr) *west = Sensor12(sensorPacket[0], sensorPacket[1]);
  if (east != nullptr) *east = Sensor12(sensorPacket[2], sensorPacket[3]);
  if (coil != nullptr) *coil = coilWord;
}

void CAutoFocusROHM64303::APSTriggerPositionRead() {
  u64 length = kShortPacket;
  // Starting from 0, a thousand short reads pass before a long one. ApsGetRawSensorMeasurement
  // steps and clears the same counter, so mixing the calls shifts that rhythm.
  if (packetReadCount >= 1000) {
    packetReadCount = 0;
    length = kLongPacket;
  } else {
    ++packetReadCount;
  }
  if (workingBus != nullptr)
    workingBus->ReadAsync(kStreamAddress, nullptr, 0, sensorPacket, length, SEMA(streamCompletion), kFocusTimeout);
}

// Gathers the separately named West or East fields into one layout, so that the calculations and
// Info need a single version for both sides.
CAutoFocusROHM64303::Block CAutoFocusROHM64303::BlockOf(int east) const {
  Block b;
  if (east == 0) {
    i16 const c[6] = {aps.APS_West_C0, aps.APS_West_C1, aps.APS_West_C2,
                      aps.APS_West_C3, aps.APS_West_C4, aps.APS_West_C5};
    i16 const a[5] = {aps.APS_West_A1, aps.APS_West_A2, aps.APS_West_A3, aps.APS_West_A4, aps.APS_West_A5};
    memcpy(b.C, c, sizeof c), memcpy(b.A, a, sizeof a);
    b.alpha = aps.alpha_W, b.chi = aps.chi_W, b.beta = aps.beta_W, b.d2 = aps.d2_W, b.lambda = aps.lambda_W;
    b.rho = aps.rho_W, b.initialTemp = aps.ApsInitialTemp_W, b.chiRef = aps.chiRef_W;
  } else {
    i16 const c[6] = {aps.APS_East_C0, aps.APS_East_C1, aps.APS_East_C2,
                      aps.APS_East_C3, aps.APS_East_C4, aps.APS_East_C5};
    i16 const a[5] = {aps.APS_East_A1, aps.APS_East_A2, aps.APS_East_A3, aps.APS_East_A4, aps.APS_East_A5};
    memcpy(b.C, c, sizeof c), memcpy(b.A, a, sizeof a);
    b.alpha = aps.alpha_E, b.chi = aps.chi_E, b.beta = aps.beta_E, b.d2 = aps.d2_E, b.lambda = aps.lambda_E;
    b.rho = aps.rho_E, b.initialTemp = aps.ApsInitialTemp_E, b.chiRef = aps.chiRef_E;
  }
  return b;
}

void CAutoFocusROHM64303::APSCalibrationDataSet(void const* record) {
  // A null record leaves the earlier calibration and tables in place. Otherwise record must hold
  // at least sizeof aps bytes.
  if (record == nullptr) return;
  CLogger::Print("CAutoFocusROHM64303::APSCalibrationDataSet \n ");
  memcpy(&aps, record, sizeof aps);
  for (int e = 0; e < 2; ++e) {
    Block b = BlockOf(e);
    for (u32 i = 0; i < kCurvePoints; ++i) {
      // The 411 points run from -2048 to 2052 in steps of 10, which covers the whole 12-bit range
      // of raw readings.
      double x = -2048.0 + 10.0 * i;
      // The ldexp factors undo the fixed-point scale of the coefficients: with C[1] = 16384, C[0]
      // = 64 and the rest zero, y = x + 1.
      double y = b.C[5] * pow(x, 5) + b.C[4] * pow(x, 4) + b.C[3] * ldexp(1.0, -32) * x * x * x +
                 b.C[2] * ldexp(1.0, -24) * x * x + b.C[1] * ldexp(1.0, -14) * x + b.C[0] * ldexp(1.0, -6);
      curve[e][i] = Point{float(x), float(y)};
    }
    for (u32 i = 0; i < kTempPoints; ++i) {
      double t = -100.0 + 20.0 * i;
      // There is no constant term, so the correction at t = 0 is zero. The 28 points run from -100
      // to 440.
      double y = b.A[4] * pow(t, 5) + b.A[3] * pow(t, 4) + b.A[2] * ldexp(1.0, -30) * t * t * t +
                 b.A[1] * ldexp(1.0, -22) * t * t + b.A[0] * ldexp(1.0, -10) * t;
      temp[e][i] = Point{float(t), float(y)};
    }
  }
  calibrated = 1;
}

// Linear interpolation on an equally spaced table; values past either end
// follow the end segment (the index is kept inside the table).
float CAutoFocusROHM64303::Lookup(Point const* t, u32 points, float v) {
  // The table needs at least two points.
  u32 n = points - 1;
  float span = t[n].x - t[0].x;
  float f = span != 0.0f ? (v - t[0].x) / span * float(n) : 0.0f;
  // NaN and out-of-range values are settled before the cast, which would be undefined for them. On
  // the curve table v = 5 gives f = 205.3, so i = 205, where x = 2, and the result lies 30% of the
  // way to the next point.
  i32 i = f != f ? 0 : f < 0.0f ? 0 : f >= float(n - 1) ? i32(n - 1) : i32(floorf(f));
  float dx = t[i + 1].x - t[i].x;
  return t[i].y + (t[i + 1].y - t[i].y) * (dx != 0.0f ? (v - t[i].x) / dx : 0.0f);
}

// Works in two passes: the corrected reading gives a first position, that position selects a
// factor z from the second table, and the reading corrected again with z gives the final position.
float CAutoFocusROHM64303::SensorPosition(int east, float raw) const {
  Block b = BlockOf(east);
  // Both references are in 1/256 units and enter negated: an initialTemp of 6400 makes k2 = -25.
  float k1 = float(-double(b.chiRef) / 256.0), k2 = float(-double(b.initialTemp) / 256.0);
  float x1 = raw - float(b.chi) * k1 - (float(b.beta) / 256.0f) * k2 - float(b.d2) * (1.0f / 4096.0f) * k2 * k2;
  float y1 = Lookup(curve[east], kCurvePoints, x1);
  float z = Lookup(temp[east], kTempPoints, y1);
  float x2 = x1 - z * (k1 * float(b.lambda)) - z * (k2 * float(b.rho) * (1.0f / 1048576.0f));
  return Lookup(curve[east], kCurvePoints, x2);
}

void CAutoFocusROHM64303::APSGetPosition(i32* out, i32, i32, float, bool read) {
  i16 w = 0, e = 0;
  ApsGetRawSensorMeasurement(&w, &e, nullptr, read);
  double y2w = SensorPosition(0, w), y2e = SensorPosition(1, e);
  // The mean goes out in 1/256 units: positions 10 and 12 give (2560 + 3072) * 0.5 = 2816, which
  // is 11 * 256.
  if (out != nullptr) *out = i32((y2w * 256.0 + y2e * 256.0) * 0.5);
}
