/*
 * Reads and writes host files through the remote-call client, for callers that pass a plain name
 * or a printf-style one. Names travel with an explicit length, so each path bounds the name before
 * the client call. The constructor publishes the object as the shared instance, which the static
 * save requires to exist. Success is 1 for loadDataFile and saveDataFile but 0 for fileWrite, so
 * results can't be tested alike.
 */
#include "common/Debug/CDebugUtility.h"

#include <stdarg.h>
#include <string.h>

#include "common/framework/CRPCClient.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

#define DEBUG_SOURCE "common/Debug/CDebugUtility"

CDebugUtility* CDebugUtility::instance;

// Expands the name through the logger's formatter when one is installed. Without it the format
// string itself becomes the name and the arguments are ignored. The size must be at least 1,
// because size - 1 is used as a length and an index.
static void FormatName(char* out, size_t size, char const* format, va_list ap) {
  if (CLogger::vsnprint != nullptr) {
    CLogger::vsnprint(out, size, format, ap);
  } else {
    strncpy(out, format, size - 1);
    // strncpy adds no terminator when the format has size - 1 or more characters.
    out[size - 1] = '\0';
  }
}

// Tests the limit before reading a character, so a name without a terminator is not read past it.
// "a.bin" gives 5 with limit 128 and 3 with limit 3.
static unsigned long BoundedLength(char const* text, unsigned long limit) {
  unsigned long n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

CDebugUtility::CDebugUtility(char const* name, CObject* parent)
    : CObject(name, parent), buffer(nullptr), writeLock(0), nameBuffer{} {
  if (CResourcePool::instance != nullptr) writeLock = CResourcePool::instance->ObjectAcquire();
  if (writeLock != 0) KS_defres(writeLock, 1);
  instance = this;
}

CDebugUtility::~CDebugUtility() {
  // A later object may have replaced this one as the instance, and its registration must survive.
  if (instance == this) instance = nullptr;
  _lumoFree(buffer);
  if (writeLock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(writeLock);
}

int CDebugUtility::loadDataFile(char const* fileName, unsigned long nameLimit, void* data, unsigned long length) {
  CRPCClient* rpc = CRPCClient::instance;
  if (rpc != nullptr && fileName != nullptr &&
      rpc->FileRead(fileName, (u32)BoundedLength(fileName, nameLimit), data, (u32)length, 0) == 0)
    return 1;
  LUMO_ERROR_AT(dbgLevel, DEBUG_SOURCE, __LINE__, "CRPCClient is not up yet\n");
  return 0;
}

int CDebugUtility::saveDataFile(char const* fileName, unsigned long nameLimit, void const* data, unsigned long length) {
  CRPCClient* rpc = CRPCClient::instance;
  if (rpc == nullptr || fileName == nullptr) return 0;
  return rpc->FileWrite(fileName, (u32)BoundedLength(fileName, nameLimit), data, (u32)length, false) == 0 ? 1 : 0;
}

int CDebugUtility::saveDebugFile(void const* data, unsigned long length, char const* format, ...) {
  if (instance == nullptr) return -1;
  // The name lives on the caller's stack, so this path needs no lock, unlike fileWrite with its
  // shared member buffer.
  char fileName[128];
  va_list ap;
  va_start(ap, format);
  FormatName(fileName, sizeof fileName, format, ap);
  va_end(ap);
  if (CRPCClient::instance != nullptr)
    CRPCClient::instance->FileWrite(fileName, (u32)BoundedLength(fileName, sizeof fileName), data, (u32)length, false);
  return 0;
}

int CDebugUtility::fileWrite(void const* data, unsigned long length, char const* format, ...) {
  // Refused before the lock is taken, so this early return has nothing to release.
  if (data == nullptr || length == 0) {
    LUMO_ERROR_AT(dbgLevel, DEBUG_SOURCE, __LINE__, "FileWrite invalid file %s", format);
    return -1;
  }
  // Held from formatting until FileWrite returns, since the client is given nameBuffer itself and
  // another task's call would overwrite it. A zero handle means no lock was acquired, and the
  // write then runs without one.
  if (writeLock != 0) KS_lockw(writeLock);
  memset(nameBuffer, 0, sizeof nameBuffer);
  va_list ap;
  va_start(ap, format);
  FormatName(nameBuffer, sizeof nameBuffer, format, ap);
  va_end(ap);
  nameBuffer[sizeof nameBuffer - 1] = '\0';
  int rc = -1;
  if (CRPCClient::instance != nullptr &&
      CRPCClient::instance->FileWrite(nameBuffer, (u32)BoundedLength(nameBuffer, sizeof nameBuffer), data, (u32)length,
                                      false) == 0)
    rc = 0;
  if (writeLock != 0) KS_unlock(writeLock);
  return rc;
}
