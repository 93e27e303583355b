// "DebugUtil": loads a file from the host or saves memory to a host file
// through the remote-call client.
#pragma once

#include <rtxcapi.h>

#include "lumo/CObject.h"

class CDebugUtility : public CObject {
 public:
  CDebugUtility(char const* name, CObject* parent);
  ~CDebugUtility() override;

  // 1 when the host read the file into the buffer, else 0.
  int loadDataFile(char const* fileName, unsigned long nameLimit, void* buffer, unsigned long length);
  // 1 when the host wrote the file, else 0.
  int saveDataFile(char const* fileName, unsigned long nameLimit, void const* buffer, unsigned long length);
  // Saves under a formatted name; -1 without the utility, else 0.
  static int saveDebugFile(void const* buffer, unsigned long length, char const* format, ...)
      __attribute__((format(printf, 3, 4)));
  // Saves under a formatted name: 0 when the host wrote it, else -1.
  int fileWrite(void const* buffer, unsigned long length, char const* format, ...)
      __attribute__((format(printf, 4, 5)));

  static CDebugUtility* instance;

 protected:
  void* buffer;
  RESOURCE writeLock;
  char nameBuffer[128];
};
