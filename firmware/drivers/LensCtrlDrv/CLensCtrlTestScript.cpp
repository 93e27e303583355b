// The focus test script: the host loads a text of setpoints and disturbances
// (one command a line), property 1840 starts, stops and cleans it, and the
// control tick replays one entry per tick through the loops' own setters,
// once per start. The stabilisation entries wait for the stabilisation loop,
// which is not built yet: they are parsed and stored but do nothing.
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"
#include "rtxcapi.h"

namespace {

enum : i32 {
  kNotGivenQ8 = -256000,    // words 1-3 (field value -1000.0)
  kNotGivenRaw = -9999,     // words 4-6 of type 2
  kNotGivenWhole = -1000,   // words 4-6 of types 3 and 4
};

struct ScriptLock {
  explicit ScriptLock(long r) : res(r) {
    if (res != 0) KS_lockw(res);
  }
  ~ScriptLock() {
    if (res != 0) KS_unlock(res);
  }
  long res;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer as the C library's atoi reads it (spaces, a sign,
// digits), saturated at the 32-bit range.
i32 ParseInt(char const* p) {
  while (*p == ' ' || *p == '\t') ++p;
  bool const negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  i64 v = 0;
  while (IsDigit(*p) && v <= 0x80000000ll) v = v * 10 + (*p++ - '0');
  if (negative) v = -v;
  return v > 0x7FFFFFFFll ? 0x7FFFFFFF : v < -0x80000000ll ? (i32)0x80000000 : (i32)v;
}

// Truncation toward zero, saturated: a host number too large for 32 bits
// must not become an undefined conversion.
i32 ToI32(double v) {
  if (!(v > -2147483648.0)) return v != v ? 0 : (i32)0x80000000;
  if (v >= 2147483647.0) return 0x7FFFFFFF;
  return (i32)v;
}

}  // namespace

int CLensCtrlDrv::ParseScriptCmd(char* line, void* fields, int maxFields, int base) {
  if (line == nullptr || fields == nullptr) return 0;
  char const* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '#' || *p == '/' || maxFields <= 0) return 0;
  int count = 0;
  for (int done = 0; *p != '\0' && done < maxFields; ++done) {
    if (base == 0) {
      static_cast<i32*>(fields)[done] = ParseInt(p);
    } else {
      bool const negative = *p == '-';
      while (*p == '+' || *p == '-') ++p;
      double whole = 0.0, fraction = 0.0, scale = 0.1;
      while (IsDigit(*p)) whole = whole * 10.0 + (*p++ - '0');
      if (*p == '.') {
        ++p;
        while (IsDigit(*p)) {
          fraction += (*p++ - '0') * scale;
          scale *= 0.1;
        }
      }
      double const v = whole + fraction;
      static_cast<float*>(fields)[done] = (float)(negative ? -v : v);
    }
    char const* space = strchr(p, ' ');
    if (space == nullptr) return count;  // the last field is stored, not counted
    p = space;
    while (*p == ' ') ++p;
    ++count;
  }
  return count;
}

int CLensCtrlDrv::CmdAFTestScriptSet(u32 ch, u32 size, u32 address, bool append) {
  CLogger::Print("%s ch %lu, script %x %u %p\n", "CmdAFTestScriptSet", (unsigned long)ch, address, size, (void*)this);
  // The text must lie inside the host's shared window (which also keeps
  // size + 2 from wrapping).
  CEnvironment const* env = CEnvironment::instance;
  u64 const end = (u64)address + size;
  if (size == 0 || address == 0 || env == nullptr || address < env->sharedBase ||
      end > (u64)env->sharedBase + env->sharedSize) {
    CLogger::Print("%s ERROR: ch %lu, script parameters invalid %x %u\n", "CmdAFTestScriptSet", (unsigned long)ch,
                   address, size);
    return -5;
  }
  char* text = (char*)_lumoCalloc(1, (size_t)size + 2);
  if (text == nullptr) {
    CLogger::Print("%s ERROR: cannot allocate memory.\n", "CmdAFTestScriptSet");
    return -1;
  }
  memcpy(text, (void const*)(uintptr_t)address, size);
  int rc = 0;
  {
    ScriptLock lock(scriptLock);
    if (scriptRunning) {
      CLogger::Print("%s ERROR: Script of ch %lu is running, cannot load new script.\n", "CmdAFTestScriptSet",
                     (unsigned long)ch);
      rc = -2;
    } else {
      u32 breaks = 0;
      for (u32 i = 0; i < size; ++i)
        if (text[i] == '\r' || text[i] == '\n') text[i] = '\0', ++breaks;
      u32 capacity = breaks + 1;
      bool const keep = scriptTable != nullptr && append && scriptCount > 0;
      if (keep) {
        capacity += scriptCount;
      } else if (scriptTable != nullptr) {
        CLogger::Print("%s ERROR: Script of ch %lu not cleared yet, will dump anyway.\n", "CmdAFTestScriptSet",
                       (unsigned long)ch);
        _lumoFree(scriptTable);
        scriptTable = nullptr;
        scriptCount = 0;
      }
      i32* table = (i32*)_lumoCalloc(capacity, kScriptFields * sizeof(i32));
      if (table == nullptr) {
        CLogger::Print("%s ERROR: cannot allocate memory.\n", "CmdAFTestScriptSet");
        _lumoFree(scriptTable);
        scriptTable = nullptr;
        scriptCount = 0;
        rc = -1;
      } else {
        if (keep) memcpy(table, scriptTable, (size_t)scriptCount * kScriptFields * sizeof(i32));
        _lumoFree(scriptTable);
        scriptTable = table;
        if (!keep) scriptCount = 0;
        scriptIndex = 0;
        u32 added = 0;
        // A NUL byte inside the text makes a line the breaks did not count:
        // the table never takes more entries than it has room for.
        for (u32 at = 0; at < size && scriptCount < capacity;) {
          char* line = text + at;
          u32 const length = (u32)strlen(line);
          float f[kScriptFields];
          for (float& v : f) v = 0.0f;
          if (ParseScriptCmd(line, f, kScriptFields, 10) != 0) {
            i32* e = scriptTable + scriptCount * kScriptFields;
            e[0] = ToI32(f[0]);
            for (u32 k = 1; k <= 3; ++k) e[k] = ToI32((double)f[k] * 256.0);
            for (u32 k = 4; k < kScriptFields; ++k) e[k] = ToI32(f[k]);
            ++scriptCount, ++added;
          }
          at += length + 1;
        }
        CLogger::Print("CHA-%s: %d commands loaded (total commands %d).\n", name, (int)added, (int)scriptCount);
      }
    }
  }
  _lumoFree(text);
  return rc;
}

void CLensCtrlDrv::RunAFTestScript(void*) {
  ScriptLock lock(scriptLock);
  if (scriptTable == nullptr || scriptCount == 0 || scriptIndex >= scriptCount) return;
  i32 const* e = scriptTable + scriptIndex * kScriptFields;
  bool const aps = focus != nullptr && focus->ApsPresentGet() != 0;
  bool const openLoop = focus != nullptr && focus->GCOLEnableGet() != 0;
  switch (e[0]) {
    case 1:
      if ((aps || openLoop) && e[3] != kNotGivenQ8) ApsPositionSet(e[3]);
      break;
    case 2:
      if (focus != nullptr && e[6] != kNotGivenRaw) ApsActuatorSet((i16)e[6]);
      break;
    case 3:
    case 4:
      if (aps) {
        if (e[3] != kNotGivenQ8) {
          if (e[0] == 3)
            ApsOutputDisturbanceSet(e[3]);
          else
            ApsInputDisturbanceSet(e[3]);
        }
        // Whole micrometres; the product stays far inside 32 bits for any
        // value the clamp lets through.
        if (e[6] != kNotGivenWhole) {
          i64 const t = (i64)e[6] * 256;
          ApsPositionSet(t > kApsTargetLimit ? kApsTargetLimit : t < -kApsTargetLimit ? -kApsTargetLimit : (i32)t);
        }
      }
      break;
    default:
      break;
  }
  scriptIndex = (scriptIndex + 1) % scriptCount;
  if (scriptIndex == 0) scriptRunning = 0;  // played once per start
}

int CLensCtrlDrv::ScriptProperty(u32 value, bool write) {
  if (!write || value == 3) return (int)scriptRunning;
  ScriptLock lock(scriptLock);
  switch (value) {
    case 0:
      if (scriptRunning) {
        if (DbgLevelGet() >= 10) CLogger::Print("%s ERROR: Script is running, cannot clean.\n", "PropertyAccess");
      } else {
        _lumoFree(scriptTable);
        scriptTable = nullptr;
        scriptCount = 0;
      }
      break;
    case 1:
      if (scriptRunning) {
        if (DbgLevelGet() >= 10) CLogger::Print("%s WARN: Script is running already, will restart.\n", "PropertyAccess");
        scriptIndex = 0;
      }
      scriptRunning = 1;
      break;
    case 2: scriptRunning = 0; break;
    default: break;
  }
  return (int)scriptRunning;
}
