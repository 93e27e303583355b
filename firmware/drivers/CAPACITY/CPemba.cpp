/*
 * Reads a temperature sensor through the motion capture coprocessor's I2C proxy and turns its raw
 * codes into degrees Celsius. Check gates the temperature, status and debug accesses: it looks for
 * the expected identifier until it is found once, then trusts the stored answer. GetTemperature
 * loads the zero offset on first use, then either starts a conversion and returns the earlier
 * result, or waits for a fresh one. Failures come back as kNoTemperature or, from Status, as all
 * ones.
 */
#include "drivers/CAPACITY/CPemba.h"

#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "lumo/CLogger.h"

namespace {
char const kSource[] = "drivers/CAPACITY/CPemba";
u64 NowUs() { return IspTimeCodeGet() / 6; }
}  // namespace

int CPemba::Read(u8 reg, u8* data, u8 count) {
  CMotionCaptureBase* snc = CMotionCaptureBase::pInstance;
  if (snc == nullptr) return -1;
  int const r = snc->SendI2CReadMsgToSNC(0, 0, kDevice, reg, count, data);
  // Zero and positive results collapse to 0, so callers can treat anything nonzero as a failure.
  return r < 0 ? r : 0;
}

int CPemba::Write(u8 reg, u8 value) {
  CMotionCaptureBase* snc = CMotionCaptureBase::pInstance;
  if (snc == nullptr) return -1;
  int const r = snc->SendI2CWriteMsgToSNC(0, 0, kDevice, reg, 1, &value);
  return r < 0 ? r : 0;
}

u16 CPemba::ReadIdentifier() {
  u8 id[2] = {0xFF, 0xFF};
  if (Read(0x00, id, 2) != 0) return 0xFFFF;
  // The low byte comes first: bytes 0E 74 give 0x740E.
  return u16(id[0] | (id[1] << 8));
}

i32 CPemba::Temperature(u8 control, u8 zero) {
  // The six-bit code counts 2.58-degree steps around 30: code 32 with zero 30 gives 2 * 2.58 + 30
  // = 35.16, cut to 35.
  return i32((double(int(control & 0x3F)) - double(zero)) * 2.58 + 30.0);
}

CPemba* CPemba::IsAttached(CSMBusController*, char const* name, CObject* parent) {
  if (CMotionCaptureBase::pInstance == nullptr) {
    CLogger::Print("PEMBA: not detected (no coprocessor link)\n");
    return nullptr;
  }
  u16 const id = ReadIdentifier();
  CPemba* p = new CPemba(name, parent, 0);
  if (p == nullptr) return nullptr;
  if (!p->Ready()) {
    delete p;
    return nullptr;
  }
  // A wrong identifier still yields an object, marked absent; Check asks again at each later
  // access.
  p->present = id == 0x740E ? 1 : 0;
  // This result is dropped; the call loads the offset and starts a first conversion for the next
  // asynchronous read.
  if (p->present != 0) p->GetTemperature(true);
  return p;
}

CPemba::CPemba(char const* name, CObject* parent, u32 address)
    : CDeviceDriverPeripheral(name, parent, address), present(0), offset(0xFF), lastStart(0) {}

CPemba::~CPemba() {}

int CPemba::Info() const { return CDeviceDriver::Info(); }

int CPemba::Check() {
  if (present == 0 && ReadIdentifier() == 0x740E) present = 1;
  return present != 0 ? 0 : -1;
}

i32 CPemba::GetTemperature(bool async) {
  u64 const t0 = NowUs();
  int rc = 0;
  u8 r = 0;
  // 0xFF means not loaded yet. A loaded offset is masked to 0x3F at most, so it cannot be mistaken
  // for the marker.
  if (offset == 0xFF) {
    u8 o = 0;
    if ((rc = Check()) != 0 || (rc = Read(0x0F, &o, 1)) != 0) goto failed;
    offset = o & 0x3F;
  }
  if (async) {
    // The register is read before the new start is written, so the value returned belongs to an
    // earlier conversion.
    if ((rc = Check()) != 0 || (rc = Read(0x32, &r, 1)) != 0) goto failed;
    if ((r & 0x40) != 0 && dbgLevel >= 10)
      CLogger::Error("ERR: ", kSource, 191, "PEMBA still busy: %x, started %llu, %llu us ago\n", r,
                     (unsigned long long)lastStart, (unsigned long long)(NowUs() - lastStart));
    if ((rc = Check()) != 0 || (rc = Write(0x32, 0x80)) != 0) goto failed;
    lastStart = NowUs();
    return Temperature(r, offset);
  }
  if ((rc = Check()) != 0 || (rc = Write(0x32, 0x80)) != 0) goto failed;
  lastStart = NowUs();
  // Up to 20 polls, each after a delay; bit 0x40 clear means the code is ready.
  for (int round = 0; round < 20; ++round) {
    ISP_delay(0, 1);
    if ((rc = Check()) != 0 || (rc = Read(0x32, &r, 1)) != 0) goto failed;
    if ((r & 0x40) == 0) return Temperature(r, offset);
  }
  if (dbgLevel >= 10)
    CLogger::Error("ERR: ", kSource, 176, "PEMBA temperature read timeout: %x, %llu, %llu, %llu us\n", r,
                   (unsigned long long)t0, (unsigned long long)lastStart, (unsigned long long)(NowUs() - lastStart));
  return kNoTemperature;
failed:
  if (dbgLevel >= 10)
    CLogger::Error("ERR: ", kSource, 209, "Cannot access pemba (%d). %d\n", rc, int(NowUs() - t0));
  return kNoTemperature;
}

u32 CPemba::Status() {
  u8 s = 0;
  if (Check() != 0 || Read(0x24, &s, 1) != 0) return 0xFFFFFFFFu;
  return s;
}

int CPemba::SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                      unsigned long long c) {
  switch (command) {
    case 1:
      if (a == 4) {
        u32 const s = Status();
        CLogger::Print("PEMBA status: %02x\n", s);
        return int(s);
      }
      if (a == 5) {
        i32 const t = GetTemperature(b != 1);
        CLogger::Print("PEMBA temp: %d C.\n", t);
        return t;
      }
      return 0;
    case 2: {
      u8 buffer[32];
      memset(buffer, 0, sizeof buffer);
      // The count is capped at the buffer's 32 bytes; a request for 40 reads 32.
      u8 const n = u8(c < 32 ? c : 32);
      if (Check() != 0) {
        CLogger::Print("PEMBA read: not present\n");
        return 0;
      }
      CMotionCaptureBase* snc = CMotionCaptureBase::pInstance;
      if (snc != nullptr) snc->SendI2CReadMsgToSNC(0, 0, kDevice, u16(a), n, buffer);
      CLogger::Print("PEMBA read: %02x %02x %02x %02x\n", buffer[0], buffer[1], buffer[2], buffer[3]);
      return 0;
    }
    case 3:
      if (Check() != 0) return 0;
      {
        u8 const v = u8(c);
        CMotionCaptureBase* snc = CMotionCaptureBase::pInstance;
        if (snc != nullptr) snc->SendI2CWriteMsgToSNC(0, 0, kDevice, u16(a), 1, &v);
      }
      return 0;
    default:
      return 0;
  }
}
