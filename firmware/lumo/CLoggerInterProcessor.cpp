#include "lumo/CLoggerInterProcessor.h"

#include "lumo/CChannelManager.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoArm.h"

CChannelManager* CLoggerInterProcessor::chanMan;
sIOProcessorChannel* CLoggerInterProcessor::ch;
u8* CLoggerInterProcessor::pool;
u64 CLoggerInterProcessor::poolSize;
u64 CLoggerInterProcessor::lastentry;
u64 CLoggerInterProcessor::index;
bool CLoggerInterProcessor::cached;
u64 CLoggerInterProcessor::dropped;
u64 CLoggerInterProcessor::sent;
lumoVPrintFn CLoggerInterProcessor::parkedPrintOutMethod;
lumoVPrintFn CLoggerInterProcessor::parkedLogOutMethod;
lumoPositionedOutFn CLoggerInterProcessor::parkedDebugOutMethod;
lumoPositionedOutFn CLoggerInterProcessor::parkedErrorOutMethod;
lumoPositionedOutFn CLoggerInterProcessor::parkedAssertOutMethod;

CLoggerInterProcessor::CLoggerInterProcessor(lumoVPrintFn vp, lumoVSNPrintFn vsnp, bool isCached) : CLogger(vp, vsnp) {
  chanMan = nullptr;
  ch = nullptr;
  pool = nullptr;
  poolSize = 0;
  lastentry = 0;
  index = 0;
  dropped = 0;
  sent = 0;
  cached = isCached;
  parkedPrintOutMethod = PrintOutMethod;
  parkedLogOutMethod = LogOutMethod;
  parkedDebugOutMethod = DebugOutMethod;
  parkedErrorOutMethod = ErrorOutMethod;
  parkedAssertOutMethod = AssertOutMethod;
}

CLoggerInterProcessor::~CLoggerInterProcessor() {
  if (pool != nullptr) CSharedMemory::FreeSynchronous(pool);
  if (chanMan != nullptr && ch != nullptr) chanMan->Unregister(ch);
  pool = nullptr;
  ch = nullptr;
  PrintOutMethod = parkedPrintOutMethod;
  LogOutMethod = parkedLogOutMethod;
  DebugOutMethod = parkedDebugOutMethod;
  ErrorOutMethod = parkedErrorOutMethod;
  AssertOutMethod = parkedAssertOutMethod;
}

int CLoggerInterProcessor::Channel(CChannelManager* manager, int channelIndex) {
  if (manager == nullptr) return -1;
  ch = manager->RegisterByIndex(channelIndex, nullptr, nullptr);
  if (ch == nullptr) return -1;
  chanMan = manager;
  poolSize = kEntrySize * manager->Size(channelIndex);
  pool = static_cast<u8*>(CSharedMemory::MallocSynchronous(poolSize, kTag));
  if (pool == nullptr) return -1;
  lastentry = poolSize - kEntrySize;
  index = 0;
  PrintOutMethod = &PrintOut;
  LogOutMethod = &LogOut;
  DebugOutMethod = &DebugOut;
  ErrorOutMethod = &ErrorOut;
  AssertOutMethod = &AssertOut;
  return 0;
}

// The entry of a line is the one that belongs to the ring's next slot, and it
// is written only once that slot is back from the host: a full ring drops the
// new line and leaves every unread line as it is.
int CLoggerInterProcessor::Announce(u32 kind, char const* text, u32 length) {
  if (ch == nullptr || pool == nullptr || length == 0) return 0;
  int const wasEnabled = ArmDisableInterrupts();
  u32 const slot = ch->writeIndex;
  bool const free =
      slot < (u32)ch->slots && (u64)(slot + 1) * kEntrySize <= poolSize &&
      (*static_cast<u32 volatile*>(&ch->ring[slot].word0) & IOP_CHANNEL_OWNER) == (ch->flags & IOP_CHANNEL_OWNER);
  int result = 0;
  if (!free) {
    dropped += 1;
  } else {
    u8* entry = pool + (u64)slot * kEntrySize;
    for (u32 i = 0; i < kEntrySize; ++i) entry[i] = (u8)text[i];
    if (cached) WriteBackDataCacheRange(entry, kEntrySize);
    if (IOProcessorChannelUnidirectionalSend(ch, (u32)(uintptr_t)entry, length, kind) == 0) {
      sent += 1;
      result = (int)length;
    } else {
      dropped += 1;
    }
    index = slot * kEntrySize == lastentry ? 0 : (u64)(slot + 1) * kEntrySize;
  }
  if (wasEnabled) ArmEnableInterrupts();
  return result;
}

int CLoggerInterProcessor::Plain(u32 kind, char const* format, va_list args) {
  char text[kEntrySize];
  if (vsnprint == nullptr) return 0;
  int n = vsnprint(text, sizeof text, format, args);
  if (n <= 0) return 0;
  u32 const length = n >= (int)kEntrySize ? kEntrySize : (u32)n;
  return Announce(kind, text, length);
}

int CLoggerInterProcessor::Positioned(u32 kind, char const* prefix, char const* file, size_t line, char const* format,
                                      va_list args) {
  char text[kEntrySize];
  size_t n = BuildMessageString(text, sizeof text, prefix, file, line, format, args);
  if (n == 0) return 0;
  return Announce(kind, text, (u32)n);
}

int CLoggerInterProcessor::PrintOut(char const* format, va_list args) { return Plain(kPrint, format, args); }
int CLoggerInterProcessor::LogOut(char const* format, va_list args) { return Plain(kLog, format, args); }
int CLoggerInterProcessor::DebugOut(char const* prefix, char const* file, size_t line, char const* format,
                                    va_list args) {
  return Positioned(kDebug, prefix, file, line, format, args);
}
int CLoggerInterProcessor::ErrorOut(char const* prefix, char const* file, size_t line, char const* format,
                                    va_list args) {
  return Positioned(kError, prefix, file, line, format, args);
}
int CLoggerInterProcessor::AssertOut(char const* prefix, char const* file, size_t line, char const* format,
                                     va_list args) {
  return Positioned(kAssert, prefix, file, line, format, args);
}
