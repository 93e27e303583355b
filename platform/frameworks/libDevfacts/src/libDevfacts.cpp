#include "libDevfacts/libDevfacts.h"

#include "Devicedesc/Devicedesc.h"

Id KhCopyAnswer(const char* key) {
  if (!key) return nullptr;
  Id v = devdesc::value("capabilities", key);
  return IsNull(v) ? nullptr : v;
}

bool KhGetBoolAnswer(const char* key) {
  Id n_held = KhCopyAnswer(key);
  auto* n = AsNumber(n_held);
  return n && n->boolValue();
}

int64_t KhGetSInt64Answer(const char* key) {
  Id n_held = KhCopyAnswer(key);
  auto* n = AsNumber(n_held);
  return n ? n->int64Value() : 0;
}
