#include "drivers/STROBE/CStrobePilvo.h"

#include <string.h>

#include "drivers/isp/CGPIODriverISP.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {
u32 Platform() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }
}  // namespace

CStrobeDriver* CStrobePilvo::IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long) {
  u32 const p = Platform();
  if (p != 160 && p != 161 && p != 174 && p != 175 && p != 196) return nullptr;
  return new CStrobePilvo(name, parent, bus);
}

CStrobePilvo::CStrobePilvo(char const* name, CObject* parent, CSMBusController* bus)
    : CStrobeDriver(name, parent, nullptr, kDeviceId, bus),
      line(kLine),
      gpio(CGPIODriverISP::Instance()),
      cctLowest(2500),
      cct(5500),
      cctHighest(7000),
      level(0),
      ledType(0) {
  StrobeCurrentSet(80, current[1]);
  preFlashCCT = cct;
  SetLEDType(6, 0);
}

CStrobePilvo::~CStrobePilvo() {}

void CStrobePilvo::Line(bool high) {
  if (gpio != nullptr) gpio->GpioSet(line, high);
}

int CStrobePilvo::Reset() {
  Line(false);
  return 0;
}

int CStrobePilvo::Standby(bool) {
  Line(false);
  return 0;
}

void CStrobePilvo::PowerOff() { Line(false); }

void CStrobePilvo::SetCCT(u16 k, u32 l) {
  cct = k;
  preFlashCCT = k;
  level = l;
}

u32 CStrobePilvo::gStrLookup(u32, u32) {
  u32 const p = Platform();
  if (p == 160 || p == 161 || p == 174 || p == 196) return 852;
  if (p == 175) return 678;
  return 256;
}

void CStrobePilvo::SetStrobe(u32) { Line(true); }

int CStrobePilvo::SetStrobe(u32 word, u32) {
  SetStrobe(word);
  return 0;
}

void CStrobePilvo::DurationGet(u32* a, u32* b) const {
  if (a != nullptr) *a = 220;
  if (b != nullptr) *b = 10;
}

void CStrobePilvo::LEDConvertStrobeRegisterToCurrents(u32, u32* total, u32* led1) {
  if (total != nullptr) *total = current[0];
  if (led1 != nullptr) *led1 = current[0];
}

void CStrobePilvo::GetWhitePointProjector(u32, float* a, float* b, eFlashLEDType* type,
                                          sPerModuleLEDCalibData* cal) const {
  u16 c = cct < cctLowest ? cctLowest : cct > cctHighest ? cctHighest : cct;
  if (a != nullptr) *a = 1.0f;
  if (b != nullptr) *b = 1.0f - float(c - cctLowest) / float(cctHighest - cctLowest);
  if (type != nullptr) *type = ledType;
  if (cal != nullptr) memset(cal, 0, sizeof *cal);
}

// ---- display ----

CStrobeDriver* CStrobeDisplay::IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long) {
  return new CStrobeDisplay(name, parent, bus);
}

CStrobeDisplay::~CStrobeDisplay() {}

int CStrobeDisplay::Reset() {
  if (Platform() == 162) Line(false);
  return 0;
}

int CStrobeDisplay::Standby(bool) {
  if (Platform() == 162) Line(false);
  return 0;
}

void CStrobeDisplay::PowerOff() {
  if (Platform() == 162) Line(false);
}

void CStrobeDisplay::SetStrobe(u32) {
  if (Platform() == 162) Line(true);
}

int CStrobeDisplay::SetStrobe(u32 word, u32) {
  SetStrobe(word);
  return 0;
}

void CStrobeDisplay::DurationGet(u32* a, u32* b) const {
  if (a != nullptr) *a = 0xFFFFFFFF;
  if (b != nullptr) *b = 10;
}
