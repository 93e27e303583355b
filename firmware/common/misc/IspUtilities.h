// Small shared utilities: pixel formats and raw buffer sizes, the chip
// identification, the sensor configuration-mode classifier, a lenient
// integer parser, the base-34 module serial text, the trace-event names, the
// time profiler on the ISP time base and the diagnostic memory dump.
#pragma once

#include "lumo/CObject.h"
#include "lumo/CTimeProfiler.h"

u32 RawPixelCountGet(u32 feFormat);
u32 DMAPixelCountGet(u32 dmaFormat);
u64 RawImageBufferSizeGet(u32 width, u32 height, u32 feFormat, u32 packType);
u32 BayerFirstPixelConvert(u32 firstPixel);
u32 MaxStatSizeGet();

int ChipIDGet();
int ChipRevGet();

// Mode number 0-12 of a sensor configuration.
u32 GetSensorConfigMode(u16 a, u16 b, u8 kind, bool p, bool q, bool r);
s32 NewAtoi(char const* text);

// Writes the 17-character serial text (and a terminator) of an 11-byte
// module serial record into text (at least 18 bytes); 1 when its last
// character is the right check character, 0 otherwise or when the buffer is
// too small (nothing is written then).
int Base34SNString(u8 const* bytes, char* text, u32 textSize);
// `digits` base-34 digits of value, most significant first, into out (no
// terminator); a digit of 34 or more is written as '?'.
void Base34Digits(u32 value, u32 digits, char* out);
// The check character of the n characters of a serial text (weights 3 and 1
// from the right, modulo 34); false when a character is outside the
// alphabet (check is then the character of the others).
bool Base34CheckCharacter(char const* text, u32 n, char* check);

struct sKTraceEventName {
  u64 id;
  char const* name;
};
enum { kKTraceEventCount = 188, kKTraceEventFirst = 0x100, kKTracePrefixLength = 13 };
extern sKTraceEventName const gKTraceEventNames[kKTraceEventCount];
char const* GetString_eKTraceEventLog(u64 id);

class ISPCTimeProfiler : public CTimeProfiler {
 public:
  ISPCTimeProfiler(char const* name, CObject* parent, int level);
  ~ISPCTimeProfiler() override;
};

class CMemoryDump : public CObject {
 public:
  CMemoryDump(char const* name, CObject* parent, u64 size);
  ~CMemoryDump() override;
  int Info() const override;
  using CObject::Info;
  u32* Area() const { return reinterpret_cast<u32*>(area); }
  u64 Size() const { return size; }
  static CMemoryDump* instance;

 private:
  u64 area;
  u64 size;
};
