// The face-detection back-end adapter: host requests reach the channel's
// processing controllers first (their face-detection commands), then the
// real back end; the result of a fanned-out request is the OR of the
// parties' results, a party not bound adding nothing.
#include "filters/AlgoControl/CAlgoControlFEStat.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "lumo/lumoHeap.h"

CAlgoControlBEFDProc::CAlgoControlBEFDProc(char const* name, CObject* parent, int priority, u32 firstCount,
                                           unsigned long channels, u32 mapping_)
    : CBEFDProcVuno(name, parent, priority, firstCount, channels, 1, 1, 6, 1, 1),
      mapping(mapping_),
      channelCount(channels) {
  if (channels == 0) return;
  mainControllers = static_cast<CAlgoControl**>(_lumoCalloc(channels, sizeof(CAlgoControl*)));
  secondControllers = static_cast<CAlgoControl**>(_lumoCalloc(channels, sizeof(CAlgoControl*)));
  if (mainControllers == nullptr || secondControllers == nullptr)
    LUMO_ERR("%s: no memory for the controllers of %lu channels\n", name, channels);
}

CAlgoControlBEFDProc::~CAlgoControlBEFDProc() {
  _lumoFree(mainControllers);
  _lumoFree(secondControllers);
}

int CAlgoControlBEFDProc::InitHandle(unsigned long channel, CAlgoControl* main, CAlgoControl* second,
                                     CBEFDProcVuno* backEnd) {
  if (channel >= channelCount || mainControllers == nullptr || secondControllers == nullptr) {
    LUMO_ERR("%s: no channel %lu to bind\n", Name(), channel);
    return -1;
  }
  mainControllers[channel] = main;
  secondControllers[channel] = second;
  target = backEnd;
  return 0;
}

CAlgoControl* CAlgoControlBEFDProc::Controller(CAlgoControl* const* controllers, unsigned long channel,
                                               unsigned long* mapped) const {
  if (controllers == nullptr || channel >= channelCount) return nullptr;
  *mapped = mapping == 0 ? 0 : channel;
  return controllers[mapping == 0 ? channel : 0];
}

int CAlgoControlBEFDProc::SetOutputImage(unsigned long channel, u16 width, u16 height, bool now) {
  int rc = 0;
  unsigned long mapped = 0;
  CAlgoControl* const* const lists[2] = {mainControllers, secondControllers};
  for (CAlgoControl* const* list : lists)
    if (CAlgoControl* c = Controller(list, channel, &mapped)) rc |= c->SetFDOutputImage(mapped, width, height, now);
  if (target != nullptr) rc |= target->SetOutputImage(channel, width, height, now);
  return rc;
}

int CAlgoControlBEFDProc::SetCropRegion(unsigned long channel, u16 width, u16 height, sBTRect crop, u16 targetCount,
                                        bool half, bool now) {
  int rc = 0;
  unsigned long mapped = 0;
  CAlgoControl* const* const lists[2] = {mainControllers, secondControllers};
  for (CAlgoControl* const* list : lists)
    if (CAlgoControl* c = Controller(list, channel, &mapped))
      rc |= c->SetFDCropRegion(mapped, width, height, crop, targetCount, half, now);
  if (target != nullptr) rc |= target->SetCropRegion(channel, width, height, crop, targetCount, half, now);
  return rc;
}

int CAlgoControlBEFDProc::SetBEIFPixelFormat(unsigned long channel, u32 format, u32 inputSelect) {
  int rc = 0;
  unsigned long mapped = 0;
  CAlgoControl* const* const lists[2] = {mainControllers, secondControllers};
  for (CAlgoControl* const* list : lists)
    if (CAlgoControl* c = Controller(list, channel, &mapped)) rc |= c->SetBEIFPixelFormat(mapped, format, inputSelect);
  if (target != nullptr) rc |= target->SetBEIFPixelFormat(channel, format, inputSelect);
  return rc;
}

int CAlgoControlBEFDProc::GetMapSize(unsigned long channel, u16* w1, u16* h1, u16* w2, u16* h2) {
  unsigned long mapped = 0;
  if (CAlgoControl* c = Controller(mainControllers, channel, &mapped)) return c->GetFDMapSize(mapped, w1, h1, w2, h2);
  if (target != nullptr) return target->GetMapSize(channel, w1, h1, w2, h2);
  LUMO_ERR("%s: ch=%lu: no controller or back end for the map size\n", Name(), channel);
  return -1;
}

int CAlgoControlBEFDProc::QueryMapSize(unsigned long channel, u16 width, u16 height, sBTRect crop, u16 outWidth,
                                       u16 outHeight, u16* w1, u16* h1, u16* w2, u16* h2) {
  unsigned long mapped = 0;
  if (CAlgoControl* c = Controller(mainControllers, channel, &mapped))
    return c->QueryFDMapSize(mapped, width, height, crop, outWidth, outHeight, w1, h1, w2, h2);
  if (target != nullptr) return target->QueryMapSize(channel, width, height, crop, outWidth, outHeight, w1, h1, w2, h2);
  LUMO_ERR("%s: ch=%lu: no controller or back end for the map size query\n", Name(), channel);
  return -1;
}

// The back end's own operations.
int CAlgoControlBEFDProc::ModeSet(u32 mode, bool now) { return target != nullptr ? target->ModeSet(mode, now) : 0; }
int CAlgoControlBEFDProc::Reset(unsigned long channel, bool now) {
  return target != nullptr ? target->Reset(channel, now) : 0;
}
int CAlgoControlBEFDProc::RegisterBankOpModeSet(unsigned long channel, u32 mode) {
  return target != nullptr ? target->RegisterBankOpModeSet(channel, mode) : 0;
}
int CAlgoControlBEFDProc::FlushQueues(unsigned long channel) {
  return target != nullptr ? target->FlushQueues(channel) : 0;
}
int CAlgoControlBEFDProc::SetProcessFreq(unsigned long channel, u32 frequency) {
  return target != nullptr ? target->SetProcessFreq(channel, frequency) : 0;
}
int CAlgoControlBEFDProc::PREControlEnable(bool on) { return target != nullptr ? target->PREControlEnable(on) : 0; }
