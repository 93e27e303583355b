#include "lumo/CFile.h"

#include <stdarg.h>

#include "lumo/lumoFormat.h"

CFile::CFile(char* buffer, int size) : cursor(buffer), left(buffer != nullptr && size > 0 ? size : 0) {}

int CFile::Print(char const* format, ...) {
  if (cursor == nullptr || left <= 0) return 0;
  va_list ap;
  va_start(ap, format);
  int n = lumo_vsnprintf(cursor, (size_t)left, format, ap);
  va_end(ap);
  // The text fits only together with its NUL; otherwise it stays cut at the
  // end of the space and the cursor does not move.
  if (n < 0 || n >= left) return 0;
  cursor += n;
  left -= n;
  return n;
}
