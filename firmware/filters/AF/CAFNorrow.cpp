#include "filters/AF/CAFNorrow.h"

CAFNorrow::CAFNorrow(char const* name, CObject* parent, int priority, u32, u32) : CAFBase(name, parent, priority) {
  Spawn(2048, 0, nullptr, false);
}
CAFNorrow::~CAFNorrow() {}

// No focus handler runs in this image: every command is refused, also one
// that asked to wait for a frame trigger.
int CAFNorrow::CmdProcessor(unsigned long id, unsigned long, unsigned long, void* args) {
  if ((long)id < 0) return 0;
  static_cast<u8*>(args)[8] = C3ACmdQueues::kRefused;
  return -1;
}
