// Offline processing of a channel, face detection, the channel reset, and
// the memory of the features that ask for it: temporal-filter references,
// the shared noise-reduction buffers, the part-model and depth-engine
// pools and the face-detection map.
#include "filters/AE/CAENorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/LTM/CLTMVodo.h"
#include "filters/FD/CFaceDetection.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "filters/Sink/CSyncSink.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "lumo/CBufferPoolDiscrete.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/rtxc/CEnvironment.h"

#include <board/board.h>

namespace {

// The block carries the handle along with the address because HostGive needs both to free it. A
// refused request shows as a null address, which is what callers test.
sImageFlowHostBlock HostTake(u64 bytes, u32 tag) {
  sImageFlowHostBlock b{nullptr, 0};
  b.address = CSharedMemory::Malloc(bytes, tag, 0, &b.handle, 0, LUMO_FILE, __LINE__);
  return b;
}

// Clearing the block makes a second call on it do nothing, and a block that was never filled is
// skipped as well. ReleaseMBNRBuffers relies on this when it walks the whole nrLow and nrHigh
// arrays, whatever the counts say.
void HostGive(sImageFlowHostBlock& b) {
  if (b.address != nullptr) CSharedMemory::Free(b.address, b.handle);
  b = {nullptr, 0};
}

// The null test lets callers list the back-end filters without knowing which exist: before
// CreateProcessBackEnd has run they are null, and hGAZNDcnProc is set to null there.
void ChannelStartIf(CMultiFilter* o, unsigned long ch) {
  if (o != nullptr) o->ChannelStart(ch);
}
void ChannelStopIf(CMultiFilter* o, unsigned long ch) {
  if (o != nullptr) o->ChannelStop(ch, 1500);
}

// Without an environment the answer is 0, so AllocateGDEBuffers then takes its default layout.
u32 PlatformID() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }

constexpr u32 kTagTFRE = 0x54465245;  // "TFRE"
constexpr u32 kTagLOWB = 0x4C4F5742;  // "LOWB"
constexpr u32 kTagHIGB = 0x48494742;  // "HIGB"
constexpr u32 kTagDPM = 0x44504D;     // "DPM"
constexpr u32 kTagGDE = 0x474445;     // "GDE"
constexpr u32 kTagFD = 0x46442D2D;    // "FD--"

}  // namespace

// General processing is stopped first, so the filters it runs are no longer started on the channel
// when the resets arrive. Filters that are not made yet are skipped, which lets a reset come
// before the back end exists.
int CImageFlowVuno::Reset(unsigned long ch) {
  if (ch >= channelCount) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.generalProcess) GeneralProcessStop(ch);
  if (d.hAE != nullptr) d.hAE->Reset(ch, true);
  if (hFramevault != nullptr) hFramevault->Reset(ch);
  if (mpAlgoControl != nullptr) mpAlgoControl->Reset(ch);
  if (d.hLTM != nullptr) d.hLTM->Reset(true);
  if (d.hAWB != nullptr) d.hAWB->Reset(ch, true);
  int rc = hFDProcMap != nullptr ? hFDProcMap->ParamReset(ch) : 0;
  // For channels 0 to 5 the capture's result replaces the one from the face-detection map, and a
  // missing capture wrapper gives -1. The other resets have no say in the returned value.
  if (ch <= 5) {
    if (ch == 2 || ch == 3)
      rc = hICDualFront != nullptr ? hICDualFront->ChannelReset(ch) : -1;
    else
      rc = hICDualPrime != nullptr ? hICDualPrime->ChannelReset(ch) : -1;
  }
  return rc;
}

// Runs a channel's processing filters while its capture is not streaming. The channel must be set
// up, which its pipe array shows. On a streaming channel, or on a second call, nothing is started
// and just the flag is set.
int CImageFlowVuno::GeneralProcessStart(unsigned long ch) {
  if (!ChannelValid(ch, "GeneralProcessStart")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.pipe == nullptr) {
    LUMO_ERR("%s: GeneralProcessStart: channel %lu is not set up", name, ch);
    return -1;
  }
  if (!d.streaming && !d.generalProcess) {
    sink->ChannelStart(ch);
    // Asked first because FDStart may already have started processing control on this channel.
    if (mpAlgoControl != nullptr && !mpAlgoControl->IsChannelStarted(ch)) mpAlgoControl->ChannelStart(ch);
    ChannelStartIf(mpVideoFlow, ch);
    ChannelStartIf(mpStillFlow, ch);
    ChannelStartIf(hKeypoint, ch);
    ChannelStartIf(hDpmProc, ch);
    ChannelStartIf(hFDDcnProc, ch);
    ChannelStartIf(hADDcnProc, ch);
    ChannelStartIf(hGAZNDcnProc, ch);
    ChannelStartIf(hFramevault, ch);
    ChannelStartIf(hUserAgent, ch);
  }
  d.generalProcess = 1;
  return 0;
}

// The filters are stopped only when this mode started them: if the channel streams, they belong to
// the stream and just the flag is cleared. The sink, first up in GeneralProcessStart, goes down
// last here.
int CImageFlowVuno::GeneralProcessStop(unsigned long ch) {
  if (!ChannelValid(ch, "GeneralProcessStop")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (!d.streaming && d.generalProcess) {
    ChannelStopIf(hGDEProc, ch);
    ChannelStopIf(hFramevault, ch);
    ChannelStopIf(hUserAgent, ch);
    ChannelStopIf(hKeypoint, ch);
    ChannelStopIf(hDpmProc, ch);
    ChannelStopIf(hFDDcnProc, ch);
    ChannelStopIf(hADDcnProc, ch);
    ChannelStopIf(hGAZNDcnProc, ch);
    sink->ChannelStop(ch);
  }
  d.generalProcess = 0;
  return 0;
}

// Bit 0 of the mask switches face detection, bit 1 the depth engine's outputs 2 and 3. fdEnabled
// counts a channel once however often it asks, and fdActiveCnt shares one map pool among channels.
// Enabling channels 0 and 2 takes the count to 2 with one allocation; disabling 0 leaves 1 and the
// pool stays; disabling 2 reaches 0 and frees it.
int CImageFlowVuno::FDEnable(unsigned long ch, u32 mask) {
  if (!ChannelValid(ch, "FDEnable")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if ((mask & 1) && !d.fdEnabled) {
    d.fdEnabled = 1;
    // The first channel brings the pool, before processing control is told to detect.
    if (fdActiveCnt == 0) AllocateFDMapPool();
    if (mpAlgoControl != nullptr) mpAlgoControl->FDEnable(ch, true);
    fdActiveCnt++;
  }
  if ((mask & 2) && hGDEProc != nullptr) {
    if (hFDDcnProc != nullptr) hFDDcnProc->PropertyWrite(ch, 6152, 1);
    hGDEProc->BindOutput(ch, 0, 2, Pipe(ch, FILTER_GDEPROC, 2));
    return hGDEProc->BindOutput(ch, 0, 3, Pipe(ch, FILTER_GDEPROC, 3));
  }
  return 0;
}

int CImageFlowVuno::FDDisable(unsigned long ch, u32 mask) {
  if (!ChannelValid(ch, "FDDisable")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if ((mask & 1) && d.fdEnabled) {
    d.fdEnabled = 0;
    if (mpAlgoControl != nullptr) mpAlgoControl->FDEnable(ch, false);
    // Processing control has been told to stop before the last user's pool goes. The test for zero
    // keeps the count from being taken below it.
    if (fdActiveCnt != 0 && --fdActiveCnt == 0) FreeFDMapPool();
  }
  if ((mask & 2) && hGDEProc != nullptr) {
    hGDEProc->BindOutput(ch, 0, 2, nullptr);
    return hGDEProc->BindOutput(ch, 0, 3, nullptr);
  }
  return 0;
}

// An invalid channel or a mask without bit 0 counts as nothing to do and gives 0. The result
// otherwise is the map filter's, -1 when there is none; processing control and the channel's own
// detector are started whatever it was.
int CImageFlowVuno::FDStart(unsigned long ch, u32 mask) {
  if (!ChannelValid(ch, "FDStart") || (mask & 1) == 0) return 0;
  int rc = hFDProcMap != nullptr ? hFDProcMap->ChannelStart(ch) : -1;
  if (mpAlgoControl != nullptr && !mpAlgoControl->IsChannelStarted(ch)) mpAlgoControl->ChannelStart(ch);
  if (chDescr[ch].hFDProc != nullptr) chDescr[ch].hFDProc->Start();
  return rc;
}

int CImageFlowVuno::FDStop(unsigned long ch, u32 mask) {
  if (!ChannelValid(ch, "FDStop") || (mask & 1) == 0) return 0;
  // The channel's detector stops before the map filter, the reverse of the order in FDStart.
  if (chDescr[ch].hFDProc != nullptr) chDescr[ch].hFDProc->Stop();
  if (hFDProcMap != nullptr) {
    hFDProcMap->ChannelStop(ch, 1500);
    hFDProcMap->PREControlEnable(false);
  }
  return 0;
}

// Makes the two references of the temporal filter, each with two planes of the given size, and
// returns the second one's address, or null on failure. Both blocks are taken before either enters
// the pool, so the channel ends up with two references or none; CTFBufferFree depends on that when
// it tests just the first.
void* CImageFlowVuno::CTFBufferMalloc(unsigned long ch, u32 size, u32 stride) {
  if (!ChannelValid(ch, "CTFBufferMalloc")) return nullptr;
  auto* pool = static_cast<CBufferPoolDiscrete*>(Pool(ch, FILTER_VIDEOFLOW, 12));
  if (pool == nullptr) return nullptr;
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  // A repeated request replaces the old pair. Without this the old addresses and handles would be
  // overwritten and their memory lost.
  if (v.ctfRef[0].address != nullptr) CTFBufferFree(ch);
  unsigned long sz[2] = {size, size}, al[2] = {64, 64}, st[2] = {stride, stride};
  pool->Configure(2, sz, al, st);
  u64 bytes = CBufferPoolDiscrete::BufferSizeGet(2, sz, al);
  for (u32 i = 0; i < 2; i++) {
    v.ctfRef[i] = HostTake(bytes, kTagTFRE);
    if (v.ctfRef[i].address == nullptr) {
      LUMO_ERR("%s: channel %lu: no host memory for temporal filter reference %u", name, ch, i);
      HostGive(v.ctfRef[0]);
      return nullptr;
    }
  }
  v.ctfRefSize = bytes;
  for (u32 i = 0; i < 2; i++) pool->Add(v.ctfRef[i].address, i);
  return v.ctfRef[1].address;
}

int CImageFlowVuno::CTFBufferFree(unsigned long ch) {
  if (ch >= channelCount) return -1;
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  if (v.ctfRef[0].address == nullptr) return 0;
  auto* pool = static_cast<CBufferPoolDiscrete*>(Pool(ch, FILTER_VIDEOFLOW, 12));
  // Reconfiguring takes both references back first, waiting for a job
  // that still holds one.
  unsigned long sz[1] = {0}, al[1] = {64}, st[1] = {0};
  if (pool != nullptr) pool->Configure(1, sz, al, st);
  HostGive(v.ctfRef[0]);
  HostGive(v.ctfRef[1]);
  v.ctfRefSize = 0;
  return 0;
}

// Grows the low and high pools shared by the channels to one buffer each, or two in portrait mode.
// If a first request left one of each and a later channel asks in portrait mode, one more of each
// is taken and added as index 1.
int CImageFlowVuno::RequestMBNRBuffers(unsigned long ch, u32, u32) {
  if (!ChannelValid(ch, "RequestMBNRBuffers") || descrCommon == nullptr) return -1;
  sImageFlowDescrCommon& dc = *descrCommon;
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  bool const portrait = CSystemConfigurator::instance != nullptr &&
                        static_cast<CSystemConfiguratorVuno*>(CSystemConfigurator::instance)->IsPortraitModeGet();
  mbnrChannelMask |= 1ull << ch;
  u32 const want = portrait ? 2 : 1;
  auto* low = static_cast<CBufferPoolDiscrete*>(buffPools[VunoBUFFPOOL_SBS_LOW]);
  auto* high = static_cast<CBufferPoolDiscrete*>(buffPools[VunoBUFFPOOL_SBS_HIGH]);
  if (low == nullptr || high == nullptr) return -1;
  // Earlier requests may have brought enough already; then nothing is taken.
  if (dc.nrLowCount >= want && dc.nrHighCount >= want) return 0;
  int rc = 0;
  bool lowDone = true;
  if (dc.nrLowCount < want && !v.noiseReduction) {
    // Each plane is a stride times a number of rows: 8448 x 1536, 4224 x 768, 2112 x 384 and 1088
    // x 192 bytes. Setup made the pool with 1512 rows in the first plane, hence the Configure
    // below.
    static unsigned long const kSizes[4] = {12976128, 3244032, 811008, 208896}, kStrides[4] = {8448, 4224, 2112, 1088},
                               kAlign[4] = {64, 64, 64, 64};
    dc.sbsLowSize = CBufferPoolDiscrete::BufferSizeGet(4, kSizes, kAlign);
    sImageFlowHostBlock b = HostTake(dc.sbsLowSize, kTagLOWB);
    if (b.address != nullptr) {
      // Done for the first buffer only: configuring takes back what the pool holds, so doing it
      // again would drop the buffer already added.
      if (dc.nrLowCount == 0) low->Configure(4, kSizes, kAlign, kStrides);
      low->Add(b.address, dc.nrLowCount);
      dc.nrLow[dc.nrLowCount++] = b;
    } else {
      LUMO_ERR("Shared Malloc failed for SBSLow buf: mallocSize=%ld, %dth buffer", (long)dc.sbsLowSize,
               (int)dc.nrLowCount);
      // The failure is noted, not returned yet; the high half below gives its own block back when
      // it sees lowDone is false.
      rc = -1;
      lowDone = false;
    }
  }
  if (dc.nrHighCount < want && !v.noiseReduction) {
    static unsigned long const kSizes[4] = {25952256, 12976128, 3244032, 811008},
                               kStrides[4] = {8448, 8448, 4224, 2112}, kAlign[4] = {64, 64, 64, 64};
    dc.sbsHighSize = CBufferPoolDiscrete::BufferSizeGet(4, kSizes, kAlign);
    sImageFlowHostBlock b = HostTake(dc.sbsHighSize, kTagHIGB);
    // A low buffer added above stays in its pool and in its count. The next request then finds the
    // low half satisfied and asks for the high one alone.
    if (b.address == nullptr) {
      LUMO_ERR("Shared Malloc failed for SBSHigh buf: mallocSize=%ld, %dth buffer", (long)dc.sbsHighSize,
               (int)dc.nrHighCount);
      return (int)0xFFFFFFFF;
    }
    if (!lowDone) {
      // Without its low half the high buffer is of no use.
      HostGive(b);
      return (int)0xFFFFFFFF;
    }
    if (dc.nrHighCount == 0) high->Configure(4, kSizes, kAlign, kStrides);
    high->Add(b.address, dc.nrHighCount);
    dc.nrHigh[dc.nrHighCount++] = b;
    v.noiseReduction = 1;
    return 0;
  }
  return rc;
}

int CImageFlowVuno::ReleaseMBNRBuffers() {
  if (descrCommon == nullptr) return 0;
  sImageFlowDescrCommon& dc = *descrCommon;
  unsigned long sz[1] = {0}, al[1] = {64}, st[1] = {0};
  // Each pool takes its buffers back (waiting for any still held) before
  // the memory goes.
  if (buffPools[VunoBUFFPOOL_SBS_LOW] != nullptr)
    static_cast<CBufferPoolDiscrete*>(buffPools[VunoBUFFPOOL_SBS_LOW])->Configure(0, sz, al, st);
  for (auto& b : dc.nrLow) HostGive(b);
  if (buffPools[VunoBUFFPOOL_SBS_HIGH] != nullptr)
    static_cast<CBufferPoolDiscrete*>(buffPools[VunoBUFFPOOL_SBS_HIGH])->Configure(0, sz, al, st);
  for (auto& b : dc.nrHigh) HostGive(b);
  dc.nrLowCount = 0;
  dc.nrHighCount = 0;
  return 0;
}

// Setup made this pool with no memory behind it; the memory comes here on first demand and a later
// call returns at once. TearDown gives it back. One buffer is 384 rows of 1024 bytes, 393216 in
// all, and there are 12.
int CImageFlowVuno::AllocateDPMBuffers() {
  if (descrCommon == nullptr || buffPools[VunoBUFFPOOL_DPM] == nullptr) return -1;
  sImageFlowHostBlock& m = descrCommon->dpmBuffer;
  if (m.address != nullptr) return 0;
  unsigned long sz[1] = {393216}, al[1] = {64}, st[1] = {1024};
  u64 bytes = CBufferPoolStatic::PoolSizeGet(12, 1, sz, al);
  m = HostTake(bytes, kTagDPM);
  if (m.address == nullptr) {
    LUMO_ERR("%s: no host memory for the part-model buffers", name);
    return -1;
  }
  return static_cast<CBufferPoolStatic*>(buffPools[VunoBUFFPOOL_DPM])->Configure(m.address, bytes, 12, 1, sz, al, st);
}

int CImageFlowVuno::AllocateGDEBuffers() {
  if (descrCommon == nullptr || buffPools[VunoBUFFPOOL_GDE] == nullptr) return -1;
  sImageFlowHostBlock& m = descrCommon->gdeBuffer;
  if (m.address != nullptr) return 0;
  u32 const platform = PlatformID();
  bool const ir = platform == 162 || platform == 164;
  // The two layouts give 896 x 480 = 430080 or 832 x 512 = 425984 bytes a buffer, so size and
  // stride have to change together.
  unsigned long const row = ir ? 896 : 832, rows = ir ? 480 : 512;
  unsigned long sz[1] = {row * rows}, al[1] = {rawAlignment}, st[1] = {row};
  u64 bytes = CBufferPoolStatic::PoolSizeGet(16, 1, sz, al);
  m = HostTake(bytes, kTagGDE);
  if (m.address == nullptr) {
    LUMO_ERR("%s: no host memory for the depth engine's buffers", name);
    return -1;
  }
  return static_cast<CBufferPoolStatic*>(buffPools[VunoBUFFPOOL_GDE])->Configure(m.address, bytes, 16, 1, sz, al, st);
}

int CImageFlowVuno::AllocateFDMapPool() {
  if (pFDMapMem != nullptr || fdMapPool == nullptr) return 0;
  u64 const line = CMMU::cacheLineSize != 0 ? CMMU::cacheLineSize : 64;
  // Rounds the size up to whole cache lines: with a line of 64, 100 bytes become (100 + 63) / 64 =
  // 2 lines, 128 bytes.
  u64 const bytes = (fdMapPoolSize + line - 1) / line * line;
  void* m = CSharedMemory::Malloc(bytes, kTagFD, 0, &fdMapPoolHandle, 0, LUMO_FILE, __LINE__);
  if (m == nullptr) {
    LUMO_ERR("%s: no host memory for the face-detection map pool", name);
    return -1;
  }
  // The pool works on the cached alias of the block, so pFDMapMem is not the address Malloc
  // returned; FreeFDMapPool has to take the alias bits off again.
  pFDMapMem = (void*)((uintptr_t)m | (uintptr_t)BOARD_SHARED_CACHED_ALIAS);
  unsigned long sz[1] = {1054624}, al[1] = {fdAlignment}, st[1] = {0};
  return fdMapPool->Configure(pFDMapMem, bytes, 5, 1, sz, al, st);
}

// The pool is emptied first, so it no longer refers to the block when that is freed. Clearing
// pFDMapMem lets AllocateFDMapPool make a new one, and a second call here frees nothing.
int CImageFlowVuno::FreeFDMapPool() {
  if (fdMapPool != nullptr) {
    unsigned long sz[1] = {0}, al[1] = {fdAlignment}, st[1] = {0};
    fdMapPool->Configure(nullptr, 0, 0, 1, sz, al, st);
  }
  if (pFDMapMem != nullptr) {
    CSharedMemory::Free((void*)((uintptr_t)pFDMapMem & ~(uintptr_t)BOARD_SHARED_CACHED_ALIAS), fdMapPoolHandle);
    pFDMapMem = nullptr;
    fdMapPoolHandle = 0;
  }
  return 0;
}

// Whether the channel's local raw frames come from the common pool of the
// dual-prime capture (channels in sync) or its own.
int CImageFlowVuno::EnableCommonHRBuffer(unsigned long ch, bool on) {
  if (!ChannelValid(ch, "EnableCommonHRBuffer")) return -1;
  // Only the choice is recorded here; no buffer moves.
  chDescr[ch].commonHRBuffer = on ? 1 : 0;
  return 0;
}
