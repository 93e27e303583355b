// The host's switch of an automatic stage to manual control and back.
#include "controller/target/Vico/CDSControllerVico.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/IC/CICBase.h"
#include "filters/LTM/CLTMVodo.h"
#include "filters/ToneCurve/CToneCurve.h"

namespace {
u32 Result(int rc) { return rc == 0 ? 0 : 0xFFFFFFFFu; }
}  // namespace

// An automatic stage under manual control or back to automatic (modes 0-2; a
// mode above 2 is 0): the processing control's switch, and the tone-curve or
// local-tone-mapping filter's updates held while the stage is manual.
u32 CDSControllerVico::ManualControlEnable(sDSCChannelInfo* record, u32 type, u32 mode) {
  unsigned long const ch = record->channel;
  u32 const m = mode > 2 ? 0u : mode;
  CAlgoControl* const pc = processingControl;
  auto control = [&](u32 t) { return pc != nullptr ? pc->ManualControlEnable(ch, t, m) : -1; };
  switch (type) {
    case 0:
    case 1: return Result(control(type));
    case 2: {
      int r = control(2);
      if (record->toneCurve == nullptr) return 0xFFFFFFFFu;
      r |= m == 1 ? record->toneCurve->UpdateSuspend(true) : record->toneCurve->UpdateResume(true);
      return Result(r);
    }
    case 3:
    case 4: {
      int r = control(type);
      if (record->localToneMapping == nullptr) return 0xFFFFFFFFu;
      r |= m == 1 ? record->localToneMapping->UpdateSuspend(true) : record->localToneMapping->UpdateResume(true);
      return Result(r);
    }
    case 5:
      if (record->localToneMapping == nullptr) return 0xFFFFFFFFu;
      return Result(record->localToneMapping->PropertyWrite(0x204, m, -1));
    case 7: return Result(control(5));
    case 8: {
      // Bits 30 and 31 of the capture's property 0x573; bit 31 for mode 2.
      if (record->imageCapture == nullptr) return 0xFFFFFFFFu;
      u32 value = 0;
      int r = record->imageCapture->PropertyRead(ch, 0x573, &value);
      value &= ~(3u << 30);
      if (m == 2) value |= 1u << 31;
      r |= record->imageCapture->PropertyWrite(ch, 0x573, value);
      return Result(r);
    }
    default: return 0;
  }
}
