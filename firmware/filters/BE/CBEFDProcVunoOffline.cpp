// The engine filter's PRE on frames lent from memory: a lent frame queues
// on its channel's frame input; one at a time across all channels PRE reads
// its luma plane (playback) into the frame's map buffer, which then queues
// for TME as a streamed map does and reaches the channel's detector.
#include <string.h>

#include "filters/BE/CBEFDProcVuno.h"
#include "filters/BE/sCIspFDProc.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"

namespace {
// Feedback record fields: the PRE scan parameters from byte 0, the PRE
// coefficient, the generation and the work size.
enum : u32 { kFbCoefK = 152, kFbGeneration = 528, kFbWidth = 532, kFbHeight = 536 };
// The picture format codes of PRE's input.
enum : u32 { kFormatTwoPlanes = 0, kFormatLumaOnly = 1 };
}  // namespace

void CBEFDProcVuno::OfflineRelease(sOfflineInput& in) {
  CBuffer* const held[3] = {in.planes[0], in.planes[1], in.map};
  for (CBuffer* b : held)
    if (b != nullptr) b->Release();
  in = sOfflineInput{};
}

void CBEFDProcVuno::OfflineQueue(u32 c, unsigned long count, CBuffer** buffers, unsigned long extraSize, void* extra) {
  sOfflineInput in = {};
  in.channel = c;
  // Luma, chroma (or none), map buffer; anything after them is not PRE's.
  for (unsigned long i = 0; i < count; ++i) {
    CBuffer*& slot = i == 0 ? in.planes[0] : i == 1 ? in.planes[1] : in.map;
    if (i < 3)
      slot = buffers[i];
    else if (buffers[i] != nullptr)
      buffers[i]->Release();
  }
  if (in.planes[0] == nullptr || in.map == nullptr || extra == nullptr || extraSize < sizeof(sOfflineFrame)) {
    LUMO_ERR("%s: lent frame of channel %u without its luma plane, map buffer or description, released\n", Name(), c);
    ++offlineRefused;
    OfflineRelease(in);
    return;
  }
  memcpy(&in.frame, extra, sizeof in.frame);
  if (offlineCount == kOfflineQueue) {
    LUMO_ERR("%s: lent frame of channel %u: PRE queue full, released\n", Name(), c);
    ++offlineRefused;
    OfflineRelease(in);
    return;
  }
  offlineQueue[(offlineHead + offlineCount++) % kOfflineQueue] = in;
  OfflineNext();
}

void CBEFDProcVuno::OfflineNext() {
  while (!preBusy && offlineCount != 0) {
    sOfflineInput in = offlineQueue[offlineHead];
    offlineQueue[offlineHead] = sOfflineInput{};
    offlineHead = (offlineHead + 1) % kOfflineQueue;
    --offlineCount;
    // A frame of a stopped channel has no TME or detector to go to.
    if ((preChannels & (1u << in.channel)) == 0 || !OfflineStart(in)) {
      ++offlineRefused;
      OfflineRelease(in);
      continue;
    }
    inPRE = in;
    preBusy = true;
    PREWatchdogArm();
  }
}

bool CBEFDProcVuno::OfflineStart(sOfflineInput& in) {
  sChannel& k = ch[in.channel];
  CNHFD1p4Drv* d = k.drv;
  if (!k.feedbackPending) {
    LUMO_ERR("%s: lent frame of channel %u before the detector's set-up, released\n", Name(), in.channel);
    return false;
  }
  u8 const* fb = k.feedback;
  u16 generation;
  u32 work[2];
  memcpy(&generation, fb + kFbGeneration, sizeof generation);
  memcpy(&work[0], fb + kFbWidth, 4);
  memcpy(&work[1], fb + kFbHeight, 4);
  if (k.cropWidth == 0 || k.cropHeight == 0 || k.outWidth == 0 || k.outHeight == 0) {
    LUMO_ERR("%s: lent frame of channel %u: no crop or output size set, released\n", Name(), in.channel);
    return false;
  }
  d->SetInputPictureSize(k.cropWidth, k.cropHeight, k.crop);
  u32 o[4] = {};
  d->SetPREOutputSize(k.outWidth, k.outHeight, u16(2 * k.outWidth), u16(2 * k.outHeight), &o[0], &o[1], &o[2], &o[3]);
  // TME takes only maps of the size the detector's set-up asks for.
  if (o[0] == 0 || o[1] == 0 || o[0] != work[0] || o[1] != work[1]) {
    LUMO_ERR("%s: lent frame of channel %u: map %u x %u, the detector works on %u x %u, released\n", Name(), in.channel,
             o[0], o[1], work[0], work[1]);
    return false;
  }
  // The picture PRE reads: the crop's lines at the luma plane's stride.
  CBuffer* luma = in.planes[0];
  u32 const stride = in.frame.stride[0];
  u64 const lumaNeed = u64(stride) * (k.crop.y + k.crop.height - 1) + k.crop.x + k.crop.width;
  if (luma->address[0] == nullptr || stride < k.cropWidth || lumaNeed > luma->size[0] ||
      u64(stride) * (k.cropHeight - 1) + k.cropWidth > luma->size[0]) {
    LUMO_ERR("%s: lent frame of channel %u: luma plane of %u bytes at stride %u cannot hold %u x %u, released\n",
             Name(), in.channel, luma->size[0], stride, k.cropWidth, k.cropHeight);
    return false;
  }
  // The map buffer holds the header, the maps from the first 64-byte
  // boundary after it and the TME result behind them.
  CBuffer* map = in.map;
  u8* const base = static_cast<u8*>(map->address[0]);
  u64 const start = u64(uintptr_t(base));
  u64 maps[7] = {};
  d->ComputePREMapsAddr(maps, start + kMapHeaderBytes);
  u64 const result = maps[0] + d->GetPREMapSize();
  if (base == nullptr || result + d->GetTMEMapSize() > start + map->size[0]) {
    LUMO_ERR("%s: lent frame of channel %u: map buffer of %u bytes too small, released\n", Name(), in.channel,
             map->size[0]);
    return false;
  }
  sFDMapHeader h;
  memset(&h, 0, sizeof h);
  h.channel = in.channel;
  h.frameId = in.frame.frameId;
  // Rectangles go back to the crop's pixels: the detector scales map
  // positions by the crop over the map size.
  h.outputSize = u32(k.crop.width & 0xFFFF) | u32(k.crop.height & 0xFFFF) << 16;
  h.preGeneration = generation;
  h.mapWidth = u16(o[0]), h.mapHeight = u16(o[1]);
  h.pre2Width = o[2], h.pre2Height = o[3];
  h.directScaling = 1;
  u32 const order[7] = {0, 1, 2, 4, 5, 6, 3};
  for (u32 i = 0; i < 7; ++i) h.maps[i] = maps[order[i]];
  h.tmeResult = result;
  memcpy(base, &h, sizeof h);
  map->PayloadSet(u32(result + d->GetTMEMapSize() - start));
  map->WriteBack();

  d->PREInit(fb);
  d->SetCoefK(fb[kFbCoefK]);
  d->SetPREMapWriteAddress(maps);
  d->ConfigInputPictureSize();
  d->ConfigPREOutputSize();
  d->SetInputPictureFormat(in.frame.format == kFormatTwoPlanes ? kFormatTwoPlanes : kFormatLumaOnly);
  d->SetInputPictureStride(u16(stride), in.frame.stride[1], 0);
  CBuffer* chroma = in.planes[1];
  d->SetReadDMAAddress(u64(uintptr_t(luma->address[0])), chroma != nullptr ? u64(uintptr_t(chroma->address[0])) : 0, 0);
  d->SetInputStreamingMode(0);
  d->PREBankSelect();
  d->EnablePREDoneInterrupt(true);
  d->PREBlockEnable(true);
  d->PlayBackModeGo();
  return true;
}

void CBEFDProcVuno::OfflineDone() {
  // A PRE-done with no lent frame in PRE is a streamed frame's.
  if (!preBusy) return;
  sOfflineInput in = inPRE;
  inPRE = sOfflineInput{};
  preBusy = false;
  PREWatchdogStop();
  CNHFD1p4Drv* d = ch[in.channel].drv;
  d->EnablePREDoneInterrupt(false);
  CBuffer* map = in.map;
  in.map = nullptr;
  sFDMapHeader h;
  memcpy(&h, map->address[0], sizeof h);
  h.preStatistic = d->GetFVAR();
  memcpy(map->address[0], &h, sizeof h);
  map->WriteBack();
  map->Invalidate();
  OfflineRelease(in);
  ++offlineFrames;
  if ((preChannels & (1u << h.channel)) == 0 || tmeFifo.Put(map) != 0) {
    ++offlineRefused;
    map->Release();
  } else {
    Post(tmeMain, kEvInput);
  }
  OfflineNext();
}

void CBEFDProcVuno::OfflineChannelStopped(u32 c) {
  for (u32 n = offlineCount, i = 0; i < n; ++i) {
    sOfflineInput in = offlineQueue[offlineHead];
    offlineQueue[offlineHead] = sOfflineInput{};
    offlineHead = (offlineHead + 1) % kOfflineQueue;
    --offlineCount;
    if (in.channel == c) {
      ++offlineRefused;
      OfflineRelease(in);
    } else {
      offlineQueue[(offlineHead + offlineCount++) % kOfflineQueue] = in;
    }
  }
  if (preBusy && inPRE.channel == c) OfflineAbandon();
}

void CBEFDProcVuno::OfflineAbandon() {
  u32 const c = inPRE.channel;
  CNHFD1p4Drv* d = ch[c].drv;
  PREWatchdogStop();
  d->EnablePREDoneInterrupt(false);
  if (d->PREReset() != 0) LUMO_ERR("%s: PRE of channel %u did not reset\n", Name(), c);
  // A PRE-done of the reset run goes with it; TME- and NORM-done cleared
  // with it are raised again.
  u32 status = 0;
  d->ClearInterruptStatusBitsVuno(&status, false);
  if (status & kStatusTMEDone) KS_signal(signals[kSigTME]);
  if (status & kStatusNORMDone) KS_signal(signals[kSigNORM]);
  ++offlineRefused;
  OfflineRelease(inPRE);
  preBusy = false;
}

void CBEFDProcVuno::PREWatchdogArm() {
  TimerArm(preWatchdog, signals[kSigPREWatchdog], &preWatchdogArmed, &preWatchdogAt);
}

void CBEFDProcVuno::PREWatchdogStop() { TimerStop(preWatchdog, &preWatchdogArmed); }

// A playback with no PRE-done for a full period: PRE is reset and the frame
// refused, so that the frames queued behind it are served.
void CBEFDProcVuno::PREWatchdog() {
  if (!preWatchdogArmed || !preBusy || !Expired(preWatchdogAt)) return;
  LUMO_ERR("%s: PRE of a lent frame of channel %u did not finish: frame refused\n", Name(), inPRE.channel);
  OfflineAbandon();
  OfflineNext();
}
