#include "common/misc/IspUtilities.h"

#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoRegs.h"

u32 RawPixelCountGet(u32 f) {
  switch (f) {
    case 0: return 8;
    case 1: return 10;
    case 2: return 12;
    case 3: return 14;
    case 15: return 16;
    default: return 0;
  }
}

u32 DMAPixelCountGet(u32 f) {
  static u8 const bits[22] = {8, 10, 12, 14, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 10, 8, 10, 8, 10};
  return f < 22 ? bits[f] : 0;
}

u64 RawImageBufferSizeGet(u32 width, u32 height, u32 feFormat, u32 packType) {
  u32 bits = RawPixelCountGet(feFormat);
  u32 line;
  if (packType != 0) {
    line = width * (bits / 8 + ((bits & 6) != 0 ? 1 : 0));
  } else {
    u32 total = bits * width;
    line = total / 8 + ((total & 6) != 0 ? 1 : 0);
  }
  u32 stride = (line + 63u) & ~63u;
  return (u64)stride * height;
}

u32 BayerFirstPixelConvert(u32 p) {
  static u8 const swapped[4] = {1, 0, 3, 2};
  return p < 4 ? swapped[p] : 1;
}

u32 MaxStatSizeGet() { return 10366680u; }

namespace {
u32 ChipIdRegister() { return lumoRegRead32(kIspBlockBase + kIspChipIdReg); }
void NotSupported() { CLogger::Error("ERR: ", LUMO_FILE, __LINE__, "Pre-Vintal is not supported !!!\n"); }
}  // namespace

int ChipIDGet() {
  u32 family = ChipIdRegister() >> 16;
  if (family >= 8 && family <= 11) return (int)family + 1;
  NotSupported();
  return 2;
}

int ChipRevGet() {
  u32 reg = ChipIdRegister();
  u32 family = reg >> 16, revision = reg & 0xFFFFu;
  switch (family) {
    case 10:
    case 11: return 0;
    case 8: return revision == 0x1C9 ? 1 : 0;
    case 9: return revision == 0x1D4 ? 0 : 1;
    default: NotSupported(); return 0;
  }
}

u32 GetSensorConfigMode(u16 a, u16 b, u8 kind, bool p, bool q, bool) {
  if (p) return 10;
  if (q) return 11;
  if (a == 0 && b == 0) return 0;
  // Rows by kind, columns (a, b) = (1, 1), (1, 0), (0, 1).
  static struct {
    u8 kind;
    u8 mode[3];
  } const table[] = {{2, {1, 2, 3}}, {1, {4, 5, 6}}, {4, {7, 8, 9}}};
  int column = (a == 1 && b == 1) ? 0 : (a == 1 && b == 0) ? 1 : (a == 0 && b == 1) ? 2 : -1;
  if (column >= 0)
    for (auto const& row : table)
      if (row.kind == kind) return row.mode[column];
  return 12;
}

s32 NewAtoi(char const* text) {
  if (text == nullptr) return 0;
  s32 sign = text[0] == '-' ? -1 : 1;
  char const* s = text;
  while (*s == '+' || *s == '-') ++s;
  u32 value = 0;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (s += 2;; ++s) {
      u32 d;
      if (*s >= '0' && *s <= '9')
        d = (u32)(*s - '0');
      else if (*s >= 'a' && *s <= 'f')
        d = (u32)(*s - 'a' + 10);
      else if (*s >= 'A' && *s <= 'F')
        d = (u32)(*s - 'A' + 10);
      else
        break;
      value = value * 16u + d;
    }
  } else {
    for (; *s >= '0' && *s <= '9'; ++s) value = value * 10u + (u32)(*s - '0');
  }
  return (s32)(value * (u32)sign);
}

namespace {
char const kBase34[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";

int Base34Value(char c) {
  for (int i = 0; i < 34; ++i)
    if (kBase34[i] == c) return i;
  return -1;
}

void PutDigits(char* out, u32 value, int digits) {
  u32 weight = 1;
  for (int i = 1; i < digits; ++i) weight *= 34u;
  for (int i = 0; i < digits; ++i) {
    u32 d = value / weight;
    value %= weight;
    weight /= 34u;
    out[i] = d < 34 ? kBase34[d] : '?';
  }
}
}  // namespace

int Base34SNString(u8 const* bytes, char* text, u32 textSize) {
  if (bytes == nullptr || text == nullptr || textSize < 18) return 0;
  memset(text, 0, textSize);
  u32 a = (u32)bytes[0] << 24 | (u32)bytes[1] << 16 | (u32)bytes[2] << 8 | bytes[3];
  u32 b = (u32)bytes[4] << 16 | (u32)bytes[5] << 8 | bytes[6];
  u32 c = (u32)bytes[7] << 24 | (u32)bytes[8] << 16 | (u32)bytes[9] << 8 | bytes[10];
  PutDigits(text, a, 6);
  PutDigits(text + 6, b, 5);
  PutDigits(text + 11, c, 6);
  int n = (int)strlen(text) - 1;
  u32 sum = 0;
  for (int k = 1; k <= n; ++k) {
    int v = Base34Value(text[n - k]);
    if (v < 0) return 0;
    sum += (k & 1) ? 3u * (u32)v : (u32)v;
  }
  u32 r = sum % 34u;
  char expected = r == 0 ? '0' : kBase34[34 - r];
  return text[n] == expected ? 1 : 0;
}

void Base34Digits(u32 value, u32 digits, char* out) {
  if (out != nullptr && digits != 0) PutDigits(out, value, (int)digits);
}

bool Base34CheckCharacter(char const* text, u32 n, char* check) {
  u32 sum = 0;
  bool inside = true;
  for (u32 k = 1; text != nullptr && k <= n; ++k) {
    int v = Base34Value(text[n - k]);
    if (v < 0) {
      inside = false;
      continue;
    }
    sum += (k & 1) ? 3u * (u32)v : (u32)v;
  }
  u32 r = sum % 34u;
  if (check != nullptr) *check = r == 0 ? '0' : kBase34[34 - r];
  return inside;
}

char const* GetString_eKTraceEventLog(u64 id) {
  for (auto const& e : gKTraceEventNames)
    if (e.id == id) return e.name;
  return nullptr;
}

ISPCTimeProfiler::ISPCTimeProfiler(char const* name, CObject* parent, int level)
    : CTimeProfiler(name, parent, level, IspTimeCodeGet, IspTimestampFrequency, ClockToMicroSecondConvert) {}
ISPCTimeProfiler::~ISPCTimeProfiler() {}

CMemoryDump* CMemoryDump::instance = nullptr;

CMemoryDump::CMemoryDump(char const* name, CObject* parent, u64 bytes) : CObject(name, parent), area(0), size(0) {
  u64 line = CMMU::cacheLineSize != 0 ? CMMU::cacheLineSize : 64;
  u64 rounded = (bytes + line - 1) / line * line;
  u32 handle = 0;
  void* p = CSharedMemory::Malloc(rounded, 0x4D454D44u, 0, &handle, 0, LUMO_FILE, __LINE__);
  if (p == nullptr) {
    instance = nullptr;
    return;
  }
  memset(p, 0, rounded);
  area = (u64)(uintptr_t)p;
  size = rounded;
  instance = this;
}

CMemoryDump::~CMemoryDump() {
  if (area != 0) CSharedMemory::Free(reinterpret_cast<void*>(area), 0);
  if (instance == this) instance = nullptr;
}

int CMemoryDump::Info() const {
  u32 const* w = Area();
  for (u64 off = 0; off + 16 <= size; off += 16)
    infoOutputter("  %08x : %08x %08x %08x %08x\n", (u32)off, w[off / 4], w[off / 4 + 1], w[off / 4 + 2],
                  w[off / 4 + 3]);
  return 0;
}
