// Logger entry points, positioned lines and the shared log area.
#include "lumo/CLogger.h"

#include <string.h>

#include "lumo/lumoHeap.h"
#include "lumo/rtxc/lumoKernel.h"

bool gCLoggerAsserted;

CLogger* CLogger::instance;
bool CLogger::printEnabled;
bool CLogger::debugEnabled;
bool CLogger::errorEnabled;
bool CLogger::assertEnabled;
lumoVPrintFn CLogger::vprint;
lumoVSNPrintFn CLogger::vsnprint;
lumoVPrintFn CLogger::PrintOutMethod;
lumoVPrintFn CLogger::LogOutMethod;
lumoPositionedOutFn CLogger::DebugOutMethod;
lumoPositionedOutFn CLogger::ErrorOutMethod;
lumoPositionedOutFn CLogger::AssertOutMethod;

void* CLogger::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void CLogger::operator delete(void* p) noexcept { _lumoFree(p); }

CLogger::CLogger(lumoVPrintFn vp, lumoVSNPrintFn vsnp) {
  vprint = vp;
  vsnprint = vsnp;
  printEnabled = debugEnabled = errorEnabled = assertEnabled = true;
  PrintOutMethod = vp;
  LogOutMethod = vp;
  DebugOutMethod = OutputMessage;
  ErrorOutMethod = OutputMessage;
  AssertOutMethod = OutputMessage;
  gCLoggerAsserted = false;
  instance = this;
}

CLogger::~CLogger() {
  if (instance == this) instance = nullptr;
}

int CLogger::VPrint(char const* format, va_list args) {
  if (!printEnabled || lumoInInterrupt() || PrintOutMethod == nullptr) return 0;
  return PrintOutMethod(format, args);
}

int CLogger::Print(char const* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = VPrint(format, ap);
  va_end(ap);
  return n;
}

int CLogger::Log(char const* format, ...) {
  if (!printEnabled || lumoInInterrupt() || LogOutMethod == nullptr) return 0;
  va_list ap;
  va_start(ap, format);
  int n = LogOutMethod(format, ap);
  va_end(ap);
  return n;
}

int CLogger::Error(char const* prefix, char const* file, size_t line, char const* format, ...) {
  if (!errorEnabled || lumoInInterrupt() || ErrorOutMethod == nullptr) return 0;
  va_list ap;
  va_start(ap, format);
  int n = ErrorOutMethod(prefix, file, line, format, ap);
  va_end(ap);
  return n;
}

int CLogger::Assert(char const* prefix, char const* file, size_t line, char const* format, ...) {
  gCLoggerAsserted = true;
  if (!assertEnabled || lumoInInterrupt() || AssertOutMethod == nullptr) return 0;
  va_list ap;
  va_start(ap, format);
  int n = AssertOutMethod(prefix, file, line, format, ap);
  va_end(ap);
  return n;
}

int CLogger::printInternal(char const* format, ...) {
  if (vprint == nullptr) return 0;
  va_list ap;
  va_start(ap, format);
  int n = vprint(format, ap);
  va_end(ap);
  return n;
}

int CLogger::snprintInternal(char* buffer, size_t size, char const* format, ...) {
  if (vsnprint == nullptr) return 0;
  va_list ap;
  va_start(ap, format);
  int n = vsnprint(buffer, size, format, ap);
  va_end(ap);
  return n;
}

size_t CLogger::BuildMessageString(char* buffer, size_t size, char const* prefix, char const* file, size_t line,
                                   char const* format, va_list args) {
  if (buffer == nullptr || size < 3 || vsnprint == nullptr) return 0;
  size_t room = size - 2;
  if (prefix == nullptr) prefix = "";
  int h = file != nullptr ? snprintInternal(buffer, room + 1, "%s%s, %zu: ", prefix, file, line)
                          : snprintInternal(buffer, room + 1, "%s: ", prefix);
  size_t len = h < 0 ? 0 : (size_t)h;
  if (len > room) len = room;
  if (len < room && format != nullptr) {
    va_list ap;
    va_copy(ap, args);
    int m = vsnprint(buffer + len, room + 1 - len, format, ap);
    va_end(ap);
    if (m > 0) len += (size_t)m;
    if (len > room) len = room;
  }
  buffer[len] = '\n';
  buffer[len + 1] = '\0';
  return len + 2;
}

int CLogger::OutputMessage(char const* prefix, char const* file, size_t line, char const* format, va_list args) {
  if (vprint == nullptr) return 0;
  if (prefix == nullptr) prefix = "";
  int n = file != nullptr ? printInternal("%s%s, %zu: ", prefix, file, line) : printInternal("%s: ", prefix);
  if (format != nullptr) {
    va_list ap;
    va_copy(ap, args);
    n += vprint(format, ap);
    va_end(ap);
  }
  n += printInternal("%s", "\n");
  return n;
}

// ---------------------------------------------------------------------------
// Shared log area

char* CLoggerSharedBuffer::area;
size_t CLoggerSharedBuffer::areaSize;
size_t CLoggerSharedBuffer::entrySize;

CLoggerSharedBuffer::CLoggerSharedBuffer(lumoVSNPrintFn vsnp, void* a, size_t size, size_t entry)
    : CLogger(SharedVPrint, vsnp) {
  // The layout comes from the host: an area that cannot hold the header and
  // one entry (or whose offsets would not fit their u32 words) takes no lines.
  if (a == nullptr || entry < 8 || size / entry < 2 || size > 0xFFFFFFFFu) {
    area = nullptr;
    areaSize = entrySize = 0;
  } else {
    area = static_cast<char*>(a);
    areaSize = size;
    entrySize = entry;
    u32* offsets = reinterpret_cast<u32*>(area);
    offsets[0] = (u32)entry;
    offsets[1] = (u32)entry;
  }
  PrintOutMethod = SharedVPrint;
  LogOutMethod = SharedVPrint;
  DebugOutMethod = SharedPositioned;
  ErrorOutMethod = SharedPositioned;
  AssertOutMethod = SharedPositioned;
}

CLoggerSharedBuffer::~CLoggerSharedBuffer() {
  area = nullptr;
  areaSize = entrySize = 0;
}

// The entry at the write offset; an offset the host has spoiled starts over.
char* CLoggerSharedBuffer::Entry() {
  u32* offsets = reinterpret_cast<u32*>(area);
  size_t w = offsets[0];
  if (w < entrySize || w + entrySize > areaSize || w % entrySize != 0) {
    w = entrySize;
    offsets[0] = (u32)w;
  }
  return area + w;
}

void CLoggerSharedBuffer::Advance() {
  u32* offsets = reinterpret_cast<u32*>(area);
  size_t w = (size_t)offsets[0] + entrySize;
  if (w + entrySize > areaSize) w = entrySize;
  offsets[0] = (u32)w;
  if (offsets[1] == w) {
    size_t r = w + entrySize;
    if (r + entrySize > areaSize) r = entrySize;
    offsets[1] = (u32)r;
  }
}

int CLoggerSharedBuffer::SharedVPrint(char const* format, va_list args) {
  if (area == nullptr || vsnprint == nullptr) return 0;
  char* e = Entry();
  va_list ap;
  va_copy(ap, args);
  int n = vsnprint(e, entrySize, format, ap);
  va_end(ap);
  Advance();
  if (n < 0) return 0;
  return (size_t)n >= entrySize ? (int)entrySize - 1 : n;
}

int CLoggerSharedBuffer::SharedPositioned(char const* prefix, char const* file, size_t line, char const* format,
                                          va_list args) {
  if (area == nullptr) return 0;
  size_t n = BuildMessageString(Entry(), entrySize, prefix, file, line, format, args);
  if (n != 0) Advance();
  return (int)n;
}
