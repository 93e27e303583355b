// Finger-occlusion detection: its commands (switch on and off, read the
// switch) and their proxies.
#include <string.h>

#include "filters/Algorithm/FingerOcclusionDetection/FOD.h"
#include "lumo/CLogger.h"

namespace {
// Payload: u8 1, then the value.
constexpr u32 kPayloadBytes = 6;
}  // namespace

int FOD::Enable(bool on) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  c.args[0] = 1;
  c.args[1] = on ? 1 : 0;
  c.header = (u32)((cmdSequence++ << 8) & 0xFFFF00) | 0x04000000u | kPayloadBytes;
  c.id = kCmdEnable;
  return Cmd(&c, -1);
}

int FOD::EnableGet(bool* on) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  c.args[0] = 1;
  c.header = (u32)((cmdSequence++ << 8) & 0xFFFF00) | 0x04000000u | kPayloadBytes;
  c.id = kCmdEnableGet;
  int const rc = Cmd(&c, -1);
  if (on != nullptr) *on = c.args[1] != 0;
  return rc;
}

int FOD::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* payload) {
  if ((long)id < 0) return CMultiFilter::CmdProcessor(id, size, 0, payload);
  u8* p = static_cast<u8*>(payload);
  switch (id) {
    case kCmdEnable:
      if (p != nullptr) enabled = p[1] != 0 ? 1 : 0;
      break;
    case kCmdEnableGet:
      if (p != nullptr) p[1] = enabled;
      break;
    default:
      LUMO_ERROR_AT(DbgLevelGet(), "filters/Algorithm/FingerOcclusionDetection/FODCmd", 59,
                    "unsupported command=%ld\n", (long)id);
      break;
  }
  return 0;
}
