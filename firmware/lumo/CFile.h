// A text destination in memory: Print appends formatted text at the cursor.
#pragma once

#include "lumo/CDbgBase.h"

class CFile : public CDbgBase {
 public:
  CFile(char* buffer, int size);

  // The text's length, or 0 (cursor unchanged) when it does not fit.
  int Print(char const* format, ...) __attribute__((format(printf, 2, 3)));

  char* Cursor() const { return cursor; }
  int Left() const { return left; }

 protected:
  char* cursor;
  int left;
};
