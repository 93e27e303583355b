// The logger: every text of the firmware goes out through its class-wide
// entry points. Callers gate their lines by their own debug level: errors
// ("ERR: ") from level 10, warnings ("WRN: ") from level 20.
#pragma once

#include <stdarg.h>

#include "lumo/lumoTypes.h"

typedef int (*lumoVPrintFn)(char const* format, va_list args);
typedef int (*lumoVSNPrintFn)(char* buffer, size_t size, char const* format, va_list args);
typedef int (*lumoPositionedOutFn)(char const* prefix, char const* file, size_t line, char const* format, va_list args);

extern "C" bool gCLoggerAsserted;

class CLogger {
 public:
  CLogger(lumoVPrintFn vprint, lumoVSNPrintFn vsnprint);
  virtual ~CLogger();

  static int Print(char const* format, ...) __attribute__((format(printf, 1, 2)));
  static int VPrint(char const* format, va_list args);
  static int Log(char const* format, ...) __attribute__((format(printf, 1, 2)));
  static int Error(char const* prefix, char const* file, size_t line, char const* format, ...)
      __attribute__((format(printf, 4, 5)));
  static int Assert(char const* prefix, char const* file, size_t line, char const* format, ...)
      __attribute__((format(printf, 4, 5)));

  // One positioned line "%s%s, %zu: " (or "%s: " without a file), the
  // message, "\n" and a NUL; returns its length with newline and NUL, or 0.
  static size_t BuildMessageString(char* buffer, size_t size, char const* prefix, char const* file, size_t line,
                                   char const* format, va_list args);
  static int OutputMessage(char const* prefix, char const* file, size_t line, char const* format, va_list args);
  static int printInternal(char const* format, ...) __attribute__((format(printf, 1, 2)));
  static int snprintInternal(char* buffer, size_t size, char const* format, ...) __attribute__((format(printf, 3, 4)));

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  static CLogger* instance;
  static bool printEnabled;
  static bool debugEnabled;
  static bool errorEnabled;
  static bool assertEnabled;
  static lumoVPrintFn vprint;
  static lumoVSNPrintFn vsnprint;
  static lumoVPrintFn PrintOutMethod;
  static lumoVPrintFn LogOutMethod;
  static lumoPositionedOutFn DebugOutMethod;
  static lumoPositionedOutFn ErrorOutMethod;
  static lumoPositionedOutFn AssertOutMethod;
};

// Lines go into a circular area laid out by the host: a header entry whose
// first two u32 are the write and read offsets, then entries of one size.
class CLoggerSharedBuffer : public CLogger {
 public:
  CLoggerSharedBuffer(lumoVSNPrintFn vsnprint, void* area, size_t areaSize, size_t entrySize);
  ~CLoggerSharedBuffer() override;

  static int SharedVPrint(char const* format, va_list args);
  static int SharedPositioned(char const* prefix, char const* file, size_t line, char const* format, va_list args);

  static char* area;
  static size_t areaSize;
  static size_t entrySize;

 private:
  static char* Entry();
  static void Advance();
};

// Source path of the caller as the firmware names it (from "firmware/" on).
constexpr char const* lumoSourcePath(char const* path) {
  char const* best = path;
  for (char const* p = path; *p != '\0'; ++p) {
    if (p[0] == 'f' && p[1] == 'i' && p[2] == 'r' && p[3] == 'm' && p[4] == 'w' && p[5] == 'a' && p[6] == 'r' &&
        p[7] == 'e' && p[8] == '/')
      best = p + 9;
  }
  return best;
}
#define LUMO_FILE (lumoSourcePath(__FILE__))

// Positioned lines gated by a debug level.
#define LUMO_ERROR_AT(level, file, line, format, ...)                                          \
  do {                                                                                         \
    if ((level) >= 10) CLogger::Error("ERR: ", file, line, format __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
#define LUMO_WARN_AT(level, file, line, format, ...)                                           \
  do {                                                                                         \
    if ((level) >= 20) CLogger::Error("WRN: ", file, line, format __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
#define LUMO_ERROR(level, format, ...) LUMO_ERROR_AT(level, LUMO_FILE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
#define LUMO_WARN(level, format, ...) LUMO_WARN_AT(level, LUMO_FILE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
// Inside members of a CDbgBase-derived class.
#define LUMO_ERR(format, ...) LUMO_ERROR(this->DbgLevelGet(), format __VA_OPT__(, ) __VA_ARGS__)
#define LUMO_WRN(format, ...) LUMO_WARN(this->DbgLevelGet(), format __VA_OPT__(, ) __VA_ARGS__)

// Stops the calling task for good (never returns).
extern "C" [[noreturn]] void lumoAssertHalt(void);

#define LUMO_ASSERT(condition)                                              \
  do {                                                                      \
    if (!(condition)) {                                                     \
      CLogger::Assert("ASSERT: ", LUMO_FILE, __LINE__, "%s\n", #condition); \
      lumoAssertHalt();                                                     \
    }                                                                       \
  } while (0)
