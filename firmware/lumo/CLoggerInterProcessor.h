// The logger of the normal case: every line goes into a 128-byte entry in
// host memory and is announced on the one-way host channel "TERMINAL", with
// its kind in the slot argument (0 print, 1 debug, 2 error, 3 assert, 4 log).
#pragma once

#include "lumo/CLogger.h"
#include "lumo/lumoIOProcessor.h"

class CChannelManager;

class CLoggerInterProcessor : public CLogger {
 public:
  enum : u32 { kEntrySize = 128, kTag = 0x004C4F47u };
  enum eKind : u32 { kPrint = 0, kDebug = 1, kError = 2, kAssert = 3, kLog = 4 };

  CLoggerInterProcessor(lumoVPrintFn vprint, lumoVSNPrintFn vsnprint, bool cached);
  ~CLoggerInterProcessor() override;

  // Attaches to the channel: takes the entry block from host memory and
  // installs the five outputs. 0, or -1 without channel or block.
  static int Channel(CChannelManager* manager, int index);

  static int PrintOut(char const* format, va_list args);
  static int LogOut(char const* format, va_list args);
  static int DebugOut(char const* prefix, char const* file, size_t line, char const* format, va_list args);
  static int ErrorOut(char const* prefix, char const* file, size_t line, char const* format, va_list args);
  static int AssertOut(char const* prefix, char const* file, size_t line, char const* format, va_list args);

  static CChannelManager* chanMan;
  static sIOProcessorChannel* ch;
  static u8* pool;
  static u64 poolSize;
  static u64 lastentry;
  static u64 index;
  static bool cached;
  static u64 dropped;  // lines not sent because the ring's next slot was still with the host
  static u64 sent;
  static lumoVPrintFn parkedPrintOutMethod;
  static lumoVPrintFn parkedLogOutMethod;
  static lumoPositionedOutFn parkedDebugOutMethod;
  static lumoPositionedOutFn parkedErrorOutMethod;
  static lumoPositionedOutFn parkedAssertOutMethod;

 private:
  static int Plain(u32 kind, char const* format, va_list args);
  static int Positioned(u32 kind, char const* prefix, char const* file, size_t line, char const* format, va_list args);
  static int Announce(u32 kind, char const* text, u32 length);
};
