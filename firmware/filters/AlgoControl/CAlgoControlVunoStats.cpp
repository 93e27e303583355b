// Statistics of returned frames: what the hardware left in the register
// image of the request a frame ran with is read back, each statistics
// buffer is completed and posted to its consumers, and the flow's record
// of the buffers is released.
#include <string.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/Algorithm/3A/ToneFrameMeta.h"
#include "drivers/Algorithm/3A/sToneCurveMetaData.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/AlgoFDSetup.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/BE/sCIspFDProc.h"
#include "filters/FESTAT/FEStatAWBRecords.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CPipe.h"

namespace {

enum : u32 {
  kOutAFStat1 = 8,  // focus statistics of stream 1
  kSlotHITH = 0,
  kSlotFE = 7,
  kSlotFD = 9,
  kSlotVisResize = 10,
  kSlotDPM = 11,
  kSlotKey = 13,
  kHostSection7 = 7,
  kMotionWord = 164,
  kHostSectionAFE = 46,
  kAFEDataBase = 33856,
  kLocalHistBytes = 6144,
  kThumbMaxBytes = 9216,
  kFDMapHeaderBytes = sizeof(sFDMapHeader),
};

template <typename T>
void Put(u8* p, u32 off, T v) {
  memcpy(p + off, &v, sizeof v);
}

// The reader of the HITH request and its writer use one layout.
static_assert(offsetof(sAlgoVunoHith, thumbWidth) == offsetof(sAlgoHITHInfo, thumbW) &&
              offsetof(sAlgoVunoHith, factorX) == offsetof(sAlgoHITHInfo, cellW) &&
              offsetof(sAlgoVunoHith, regionWidth) == offsetof(sAlgoHITHInfo, localHistW) &&
              offsetof(sAlgoVunoHith, blockWidth) == offsetof(sAlgoHITHInfo, blockSizes) &&
              offsetof(sAlgoVunoHith, words) == offsetof(sAlgoHITHInfo, blockSizes) + 4);

CBuffer* Slot(CBuffer** b, unsigned long n, u32 i) { return b != nullptr && i < n ? b[i] : nullptr; }

}  // namespace

bool CAlgoControlVuno::OutputBound(unsigned long c, u32 output) const {
  return OutputPipe(OutputIndexCompose(c, 0, output)) != nullptr;
}

int CAlgoControlVuno::PostOut(unsigned long c, u32 output, u32 count, CBuffer* const* buffers, void const* extra,
                              u32 extraBytes, u32 payload, bool logFull) {
  CPipe* pipe = OutputPipe(OutputIndexCompose(c, 0, output));
  if (pipe == nullptr) return -1;
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, mMsgSequence++, payload);
  m.count = count < LUMO_MSG_BUFFREF_MAX ? count : LUMO_MSG_BUFFREF_MAX;
  for (u32 i = 0; i < m.count; ++i) m.buffers[i] = buffers[i];  // the pipe takes its own references
  if (extra && extraBytes) memcpy(m.extra, extra, extraBytes < sizeof m.extra ? extraBytes : sizeof m.extra);
  int rc = pipe->Post(reinterpret_cast<lumoMsg*>(&m), 0);
  if (rc != 0) {
    mpVunoCh[c].postsLost++;
    if (logFull) VUNO_ERR("%s ch %lu: output %u full, statistics message dropped", name, c, unsigned(output));
    return rc;
  }
  mpVunoCh[c].statsPosted++;
  return 0;
}

int CAlgoControlVuno::StatsBuffFree(unsigned long, sEntry* e) {
  if (e == nullptr || e->type != CLIST_MSG_BUFFREF) return -1;
  for (u64 i = 0; i < e->buffRef.count && i < CMsgQueue::kMaxBuffers; ++i)
    if (e->buffRef.buffers[i]) e->buffRef.buffers[i]->Release(false, false), e->buffRef.buffers[i] = nullptr;
  return 0;
}

int CAlgoControlVuno::ChannelStatProcess(unsigned long c, sEntry* entry, CBuffer** b, unsigned long n) {
  if (c >= mChannels || entry == nullptr) return -1;
  if (!mpChDescr[c].started) {
    VUNO_ERR("%s ch %lu: statistics of a frame returned after the channel stopped, dropped", name, c);
    return -1;
  }
  if (CBuffer* h = Slot(b, n, kSlotHITH)) HITHStatProcess(c, h, entry, 0, 0);
  RGBHistProcess(c, entry);
  CBuffer* partA[2] = {Slot(b, n, 1), Slot(b, n, 4)};
  CBuffer* partB[2] = {Slot(b, n, 3), Slot(b, n, 6)};
  if (partA[0] || partA[1] || partB[0] || partB[1]) AFEStatProcess(c, partA, partB, entry);
  CBuffer* dpc[2] = {Slot(b, n, 2), Slot(b, n, 5)};
  if (dpc[0] || dpc[1]) DPCStatProcess(c, dpc, entry);
  TFDoneProcess(c, entry);
  CBuffer* fe[2] = {Slot(b, n, kSlotFE), Slot(b, n, kSlotFE)};
  FEStatProcess(c, fe, entry);
  if (CBuffer* fd = Slot(b, n, kSlotFD)) FDProcess(c, fd, entry);
  VisionStatProcess(c, Slot(b, n, kSlotVisResize), Slot(b, n, kSlotDPM), Slot(b, n, kSlotKey), entry);
  BHistProcess(c, entry);
  return 0;
}

int CAlgoControlVuno::ChannelStatStillProcess(unsigned long c, sEntry* entry, CBuffer** b, unsigned long n) {
  if (c >= mChannels || entry == nullptr) return -1;
  if (!mpChDescr[c].started) {
    VUNO_ERR("%s ch %lu: statistics of a still returned after the channel stopped, dropped", name, c);
    return -1;
  }
  sAlgoVunoSide s = AlgoVunoSideOf(entry);
  u32 const proc = u32(s.byte36) | u32(s.byte37) << 8;
  u32 const mp = proc & 0xF, pass = (proc >> 4) & 0xF, ms = (proc >> 8) & 0xF, step = proc >> 12;
  bool const lastStep = ms < kMultiStepModeCount && step + 1 == mStepCount[ms];
  if (CBuffer* h = Slot(b, n, kSlotHITH))
    if ((mp == 2 && pass == 1) || (mp == 3 && pass == 1 && lastStep)) HITHStatProcess(c, h, entry, mp, pass);
  if (mp == 2 && pass == 2) RGBHistProcess(c, entry);
  VisionStatProcess(c, Slot(b, n, kSlotVisResize), Slot(b, n, kSlotDPM), Slot(b, n, kSlotKey), entry);
  BHistProcess(c, entry);
  return 0;
}

int CAlgoControlVuno::DPCStatProcess(unsigned long c, CBuffer** pair, sEntry* entry) {
  sAlgoVunoCh& v = mpVunoCh[c];
  sMetaData* meta = AlgoVunoMeta(entry);
  CIspHWRegConfigVuno* req = RequestConfig(c, entry);
  u32 defects = 0;
  if (req && req->Image()) defects = req->Image()[kDefectWord];
  if (defects > v.defectLimit) defects = v.defectLimit;
  CBuffer* out[2] = {nullptr, nullptr};
  for (u32 i = 0; i < 2; ++i) {
    CBuffer* b = pair[i];
    if (b == nullptr) continue;
    if (b->address[0] == nullptr || b->size[0] < kDpcTrailer + 60) {
      VUNO_ERR("%s ch %lu: defect statistics buffer of %u bytes has no room for its trailer", name, c,
               unsigned(b->address[0] ? b->size[0] : 0));
      continue;
    }
    u8* t = static_cast<u8*>(b->address[0]) + kDpcTrailer;
    memset(t, 0, 60);
    Put<u16>(t, 0, u16(v.rawWindow.width)), Put<u16>(t, 2, u16(v.rawWindow.height));
    if (meta) {
      sAlgoVunoFrameMeta* fm = AlgoVunoFrameMeta(meta);
      Put<u16>(t, 4, fm->t16[0]), Put<u16>(t, 6, fm->t16[1]);
      Put<u32>(t, 8, fm->t32[0]), Put<u32>(t, 12, fm->t32[1]), Put<u32>(t, 16, fm->t32[2]);
      Put<u16>(t, 20, fm->t16[2]), Put<u16>(t, 22, fm->t16[3]), Put<u16>(t, 24, fm->t16[4]);
      Put<u16>(t, 26, fm->t16[5]);
      // The frame's tag, where the defect-correction control reads it.
      Put<u32>(t, 28, meta->frameNumber);
      memcpy(t + 36, fm->t10, 8);
      Put<u16>(t, 44, fm->t16[6]);
      t[46] = fm->t12;
      t[47] = fm->t13[0] || fm->t13[1] ? 1 : 0;
      Put<u16>(t, 50, fm->t16[7]);
      Put<u32>(t, 52, fm->t32[3]);
      Put<u32>(t, 56, u32(AlgoVunoFrameType(meta)));
    }
    Put<u32>(t, 32, defects);
    b->PayloadSet(kDpcTrailer);
    out[i] = b;
  }
  if (!out[0] && !out[1]) return -1;
  return PostOut(c, CALGOCONTROL_OUTPUT_DPC_STAT, 2, out, nullptr, 0, 120);
}

int CAlgoControlVuno::TFDoneProcess(unsigned long c, sEntry* entry) {
  // Motion tables come from the per-frame set-up; without them the motion
  // word reads 0.
  u8* s7 = AlgoVunoHostSection(AlgoVunoBuf(entry, 2), kHostSection7, kMotionWord + 4);
  if (s7) Put<u32>(s7, kMotionWord, 0);
  (void)c;
  return 0;
}

namespace {
// A colour-histogram capture the statistics command asked for: the first
// statistics of the unit whose header has the histogram fill the caller's
// area, and the capture is done.
void ColorHistCaptureTake(CAlgoControlVuno* self, sAlgoControlStatsStream& st, CBuffer* b) {
  if (!st.colorHistCapture || st.colorHistDest == nullptr) return;
  auto const* h = static_cast<_FE_3A_Stats_Vuno const*>(b->address[0]);
  if (h->colorHistEnable == 0) return;
  u64 at = FEStatHdr32(h, kFEStatHdrMiscOffset);
  if (h->lumaRowSumEnable != 0) at += h->lumaRowSumHeight;
  if (FEStatHdr16(h, kFEStatHdrColSumEnable) != 0) at += FEStatHdr16(h, kFEStatHdrColSumWidth);
  if (at + kFEStatColorHistBytes > b->size[0]) return;
  b->Invalidate();
  memcpy(st.colorHistDest, static_cast<u8 const*>(b->address[0]) + at, kFEStatColorHistBytes);
  st.colorHistCapture = 0, st.colorHistDest = nullptr;
  sCIOObjectCmd* const held = st.colorHistCmd;
  st.colorHistCmd = nullptr;
  self->CmdRelease(held);
}
}  // namespace

int CAlgoControlVuno::FEStatProcess(unsigned long c, CBuffer** pair, sEntry* entry) {
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoVunoCh& v = mpVunoCh[c];
  u64 const count = entry->buffRef.count;
  if (count < 2 || count > 15) return -1;
  CIspHWRegConfigVuno* req = RequestConfig(c, entry);
  for (u32 k = 0; k < 2; ++k)
    if (auto* fe = static_cast<CISPFEStatsDrv*>(d->drivers[kDrvFEStats0 + k])) fe->SetReadRegConfig(req);
  sMetaData* meta = AlgoVunoMeta(entry);
  sAlgoVunoSide const side = AlgoVunoSideOf(entry);
  CBuffer* image = AlgoVunoBuf(entry, 0);
  (void)image;
  CBuffer* metaBuf = AlgoVunoBuf(entry, 1);
  CBuffer* host = AlgoVunoBuf(entry, 2);
  CBuffer* lsc = AlgoVunoBuf(entry, 4);
  u32 extra[3] = {meta ? meta->frameNumber : 0, side.words[1], AlgoVunoClass(side)};
  u8 const mask = side.consumerMask;
  for (u32 s = 0; s < 2; ++s) {
    CBuffer* b = pair[s];
    CBuffer* hdr = AlgoVunoBuf(entry, u32(count - 2 + s));
    if (!d->stats[s].enable || b == nullptr || hdr == nullptr || hdr->address[0] == nullptr) continue;
    if (b->address[0] == nullptr || b->size[0] < kStatHeaderBytes) {
      VUNO_ERR("%s ch %lu: statistics buffer of stream %u (%llu bytes) too small for its header of %u", name, c,
               unsigned(s), (unsigned long long)(b->address[0] == nullptr ? 0 : b->size[0]), unsigned(kStatHeaderBytes));
      continue;
    }
    memcpy(b->address[0], hdr->address[0], kStatHeaderBytes);
    b->PayloadSet(kStatHeaderBytes);
    b->WriteBack();
    b->PayloadSet(b->size[0]);
    ColorHistCaptureTake(this, d->stats[s], b);
    if (s == 0) {
      if ((mask & 1) && OutputBound(c, CALGOCONTROL_OUTPUT_AE)) {
        CBuffer* l[4] = {b, metaBuf, host, lsc};
        PostOut(c, CALGOCONTROL_OUTPUT_AE, 4, l, extra, sizeof extra, 160);
      }
      if ((mask & 2) && OutputBound(c, CALGOCONTROL_OUTPUT_AWB)) {
        if (v.awbResetPending && meta) AlgoVunoFrameMeta(meta)->awbReset = 1, v.awbResetPending = 0;
        CBuffer* l[4] = {b, metaBuf, v.awbHostMeta ? host : nullptr, lsc};
        PostOut(c, CALGOCONTROL_OUTPUT_AWB, 4, l, extra, sizeof extra, 160);
      }
      if ((mask & 4) && OutputBound(c, CALGOCONTROL_OUTPUT_AF_STAT0)) {
        CBuffer* l[4] = {b, metaBuf, host, lsc};
        PostOut(c, CALGOCONTROL_OUTPUT_AF_STAT0, 4, l, extra, sizeof extra, 160);
      }
      if ((mask & 8) && OutputBound(c, CALGOCONTROL_OUTPUT_LSC)) {
        CBuffer* l[3] = {b, metaBuf, nullptr};
        PostOut(c, CALGOCONTROL_OUTPUT_LSC, 3, l, extra, sizeof extra, 160);
      }
      if (c < 2 && ((CSystemConfigurator::fodChannelMask >> c) & 1) && meta && AlgoVunoFrameMeta(meta)->fodKind == 2 &&
          OutputBound(c, CALGOCONTROL_OUTPUT_FOD)) {
        CBuffer* l[2] = {b, metaBuf};
        PostOut(c, CALGOCONTROL_OUTPUT_FOD, 2, l, extra, sizeof extra, 160);
      }
    } else if ((mask & 4) && OutputBound(c, kOutAFStat1)) {
      CBuffer* l[4] = {b, metaBuf, host, lsc};
      PostOut(c, kOutAFStat1, 4, l, extra, sizeof extra, 160);
    }
  }
  return 0;
}

int CAlgoControlVuno::FDProcess(unsigned long c, CBuffer* b, sEntry* entry) {
  sAlgoVunoCh& v = mpVunoCh[c];
  auto* fd = static_cast<CISPNHFD1p4Drv*>(mpChDescr[c].drivers[kDrvFD]);
  sAlgoVunoSide const side = AlgoVunoSideOf(entry);
  if (fd && v.engineClient) fd->SetReadRegConfig(v.engineClient->FDConfig(side.requestIndex));
  // Many faces: detection runs on every period-th frame only.
  u32 period = 1;
  if (v.fdScheduling)
    for (u32 i = 0; i < 4; ++i)
      if (v.fdFaceCount > mFdLevel[i]) {
        period = mFdPeriod[i] ? mFdPeriod[i] : 1;
        break;
      }
  auto advance = [&] { v.fdCounter = v.fdCounter + 1 >= period ? 0 : v.fdCounter + 1; };
  if (b == nullptr) {
    advance();
    return 0;
  }
  // Only a frame whose set-up laid out its maps had PRE write them; the
  // buffer of any other frame goes back with the statistics record.
  sMetaData* meta = AlgoVunoMeta(entry);
  sAlgoFDMapInfo info;
  memset(&info, 0, sizeof info);
  if (meta != nullptr) memcpy(&info, &AlgoFDFrameMeta(meta)->fdMapInfo, sizeof info);
  if (info.mapSize == 0) {
    advance();
    return 0;
  }
  // The maps, and the TME result after them, lie inside the buffer.
  u32 const tmeBytes = fd ? fd->GetTMEMapSize() : 0;
  u64 const payload = u64(kFDMapHeaderBytes) + info.mapSize + tmeBytes;
  bool inside = b->address[0] != nullptr && payload <= b->size[0];
  for (u32 i = 0; i < 7 && inside; ++i)
    inside = info.mapOffsets[i] >= kFDMapHeaderBytes && info.mapOffsets[i] < kFDMapHeaderBytes + u64(info.mapSize);
  if (!inside) {
    VUNO_ERR("%s ch %lu: face-detection buffer of %u bytes cannot hold the %u map bytes of frame %u, not sent", name,
             c, unsigned(b->address[0] ? b->size[0] : 0), unsigned(info.mapSize), unsigned(meta->frameNumber));
    advance();
    return -1;
  }
  b->PayloadSet(u32(payload));
  // The header the face-detection engine and the detector read; TME fills
  // its own words (generation, counts, status) when it has run.
  sFDMapHeader h;
  memset(&h, 0, sizeof h);
  u64 const base = u64(reinterpret_cast<uintptr_t>(b->address[0]));
  h.channel = u32(c);
  h.frameId = meta->frameNumber;
  h.timeStamp = meta->frameTimestamp;
  sAlgoFDFrameMeta const* fm = AlgoFDFrameMeta(meta);
  h.outputSize = u32(fm->fdOutputWidth) | u32(fm->fdOutputHeight) << 16;
  h.preGeneration = info.mapCount;
  h.preStatistic = fd ? fd->GetFVAR() : 0;
  h.mapWidth = info.preWidth, h.mapHeight = info.preHeight;
  h.pre2Width = info.tmeWidth, h.pre2Height = info.tmeHeight;
  for (u32 i = 0; i < 7; ++i) h.maps[i] = base + info.mapOffsets[i];
  h.tmeResult = h.maps[0] + info.mapSize;
  memcpy(b->address[0], &h, sizeof h);
  b->WriteBack();
  // Only the master of a camera group (a single camera is its own) hands
  // its maps on: the multi-camera role the controller tracks per frame.
  if (mpChDescr[c].msMaster && v.fdCounter == 0) {
    u32 frame = meta->frameNumber;
    CBuffer* l[1] = {b};
    PostOut(c, CALGOCONTROL_OUTPUT_TME, 1, l, &frame, sizeof frame, 160);
  }
  advance();
  return 0;
}

int CAlgoControlVuno::VisionStatProcess(unsigned long c, CBuffer* resize, CBuffer* depth, CBuffer* key,
                                        sEntry* entry) {
  sMetaData* meta = AlgoVunoMeta(entry);
  sAlgoVunoSide const side = AlgoVunoSideOf(entry);
  u32 extra[3] = {meta ? meta->frameNumber : 0, 0, AlgoVunoClass(side)};
  if (resize) {
    resize->Invalidate();
    CBuffer* l[4] = {AlgoVunoBuf(entry, 0), AlgoVunoBuf(entry, 1), AlgoVunoBuf(entry, 2), resize};
    PostOut(c, CALGOCONTROL_OUTPUT_VISION_RESIZE, 4, l, extra, sizeof extra, 160);
  }
  if (depth) {
    depth->Invalidate();
    // The body detector reads the image's height from the u16 at byte 6 of
    // the extra words: the channel's part-model size, width then height.
    sAlgoVunoCh const& v = mpVunoCh[c];
    u32 size[3] = {extra[0], u32(v.dpmImageWidth) | u32(v.dpmImageHeight) << 16, extra[2]};
    CBuffer* l[4] = {nullptr, AlgoVunoBuf(entry, 1), nullptr, depth};
    PostOut(c, CALGOCONTROL_OUTPUT_DPM, 4, l, size, sizeof size, 160);
  }
  if (key) {
    key->Invalidate();
    // The header: version, where the points start (the first 64-byte
    // boundary after the 132-byte header and its guard), the parameters.
    if (key->address[0] != nullptr && key->size[0] >= 132) {
      u8* h = static_cast<u8*>(key->address[0]);
      uintptr_t const a = reinterpret_cast<uintptr_t>(h);
      Put<u32>(h, 0, 1);
      Put<u32>(h, 128, u32(((a + 195) & ~uintptr_t(63)) - a - 132));
      Put<u32>(h, 124, mpVunoCh[c].keyParamWord);
    }
    CBuffer* l[4] = {AlgoVunoBuf(entry, 0), AlgoVunoBuf(entry, 1), AlgoVunoBuf(entry, 2), key};
    PostOut(c, CALGOCONTROL_OUTPUT_KEY, 4, l, extra, sizeof extra, 160);
  }
  return 0;
}

int CAlgoControlVuno::HITHStatProcess(unsigned long c, CBuffer* b, sEntry* entry, u32 mpMode, u32 pass) {
  sAlgoVunoCh& v = mpVunoCh[c];
  sAlgoVunoSide const side = AlgoVunoSideOf(entry);
  sAlgoVunoHith const& h = side.hith;
  u8 const f = h.flags;
  u32 planes = 0;
  for (u32 i = 0; i < 6; ++i) planes += (f >> i) & 1;
  u32 const fx = h.factorX ? h.factorX : 1, fy = h.factorY ? h.factorY : 1;
  u32 const thumbBytes = (h.thumbWidth / fx) * (h.thumbHeight / fy) * planes * 2;
  u32 const globalOff = (v.hithHistOffset + 6207) & ~63u;
  u32 const globalBytes = (f & 0x40) ? 4096 : 0;
  u8* data = static_cast<u8*>(b->address[0]);
  u64 const need = 128 > u64(globalOff) + globalBytes ? 128 : u64(globalOff) + globalBytes;
  if (data == nullptr || b->size[0] < need || u64(v.hithThumbOffset) + thumbBytes > b->size[0] ||
      u64(v.hithHistOffset) + kLocalHistBytes > b->size[0]) {
    VUNO_ERR("%s ch %lu: HITH buffer of %u bytes cannot hold its layout, dropped", name, c,
             unsigned(data ? b->size[0] : 0));
    return -1;
  }
  // The header.
  memset(data, 0, 128);
  Put<u32>(data, 0, u32(h.thumbWidth) << 16 | h.thumbHeight);
  for (u32 i = 0; i < 6; ++i) Put<u16>(data, 4 + 2 * i, u16((f >> i) & 1));
  Put<u16>(data, 16, u16(planes));
  data[18] = h.factorX, data[19] = h.factorY, data[20] = (f >> 7) & 1;
  Put<u32>(data, 24, 64);
  Put<u32>(data, 28, u32(h.regionWidth) << 16 | h.regionHeight);
  Put<u16>(data, 32, h.blockWidth), Put<u16>(data, 34, h.blockHeight);
  Put<u16>(data, 36, h.words[0]), Put<u16>(data, 38, h.words[1]);
  Put<u32>(data, 40, 0x60008);
  data[44] = (f >> 6) & 1;
  Put<u32>(data, 48, thumbBytes);
  Put<u32>(data, 52, v.hithThumbOffset), Put<u32>(data, 56, v.hithHistOffset);
  Put<u32>(data, 60, globalOff), Put<u32>(data, 64, globalBytes);
  // The global histogram from the request's register image.
  CIspHWRegConfigVuno* req = RequestConfig(c, entry);
  if (req && globalBytes) req->AccessTable(kGlobalHistTable, reinterpret_cast<u32*>(data + globalOff), 1024, 0, 0, false);
  sMetaData* meta = AlgoVunoMeta(entry);
  if (meta) AlgoVunoFrameMeta(meta)->hithPass = (mpMode == 2 || mpMode == 3) && pass == 1;

  CBuffer* l[4] = {b, AlgoVunoBuf(entry, 1), nullptr, AlgoVunoBuf(entry, 4)};
  u32 extra[3] = {side.words[0], side.words[1], AlgoVunoClass(side)};
  int rc = PostOut(c, CALGOCONTROL_OUTPUT_LTM, 4, l, extra, sizeof extra, 160, false);
  CPipe* pipe = OutputPipe(OutputIndexCompose(c, 0, CALGOCONTROL_OUTPUT_LTM));
  if (rc != 0 && pipe != nullptr) {
    if (!v.hithDropFlag) {
      // The oldest queued histogram makes room for this one.
      lumoMsg old;
      if (pipe->Pend(&old, 0) == 0 && lumoMsgKind(old.header) == LUMO_MSG_BUFFREF) {
        lumoMsgBuffRef* r = reinterpret_cast<lumoMsgBuffRef*>(&old);
        for (u64 i = 0; i < r->count && i < LUMO_MSG_BUFFREF_MAX; ++i)
          if (r->buffers[i]) r->buffers[i]->Release();
        v.ltmDropped++;
      }
      rc = PostOut(c, CALGOCONTROL_OUTPUT_LTM, 4, l, extra, sizeof extra, 160, false);
    }
    if (rc != 0) {
      v.ltmDropped++;
      VUNO_ERR("%s ch %lu: \"AlgoOutLTM\" full, histogram of frame %u dropped", name, c,
               unsigned(meta ? meta->frameNumber : 0));
    }
  }
  if (rc == 0) v.hithDropFlag = AlgoVunoClass(side) == 2;

  // Host metadata.
  CBuffer* host = AlgoVunoBuf(entry, 2);
  if (f & 0x80) {
    if (u8* s15 = AlgoVunoHostSection(host, kHostSectionLocalHist, 16 + kLocalHistBytes)) {
      u16 bw = h.blockWidth ? h.blockWidth : 1, bh = h.blockHeight ? h.blockHeight : 1;
      Put<u16>(s15, 0, 1), Put<u16>(s15, 2, 64), Put<u16>(s15, 4, h.blockWidth), Put<u16>(s15, 6, h.blockHeight);
      Put<u16>(s15, 8, u16(h.regionWidth / bw)), Put<u16>(s15, 10, u16(h.regionHeight / bh));
      memcpy(s15 + 16, data + v.hithHistOffset, kLocalHistBytes);
    }
  }
  if (planes) {
    u32 const n = thumbBytes < kThumbMaxBytes ? thumbBytes : kThumbMaxBytes;
    if (u8* s24 = AlgoVunoHostSection(host, kHostSectionThumb, 20 + n)) {
      Put<u16>(s24, 0, h.thumbWidth), Put<u16>(s24, 2, h.thumbHeight);
      for (u32 i = 0; i < 6; ++i) Put<u16>(s24, 4 + 2 * i, u16((f >> i) & 1));
      s24[16] = h.factorX, s24[17] = h.factorY;
      memcpy(s24 + 20, data + v.hithThumbOffset, n);
    }
  }
  return rc;
}

int CAlgoControlVuno::AFEStatProcess(unsigned long c, CBuffer** partA, CBuffer** partB, sEntry* entry) {
  CBuffer* parts[4] = {partA[0], partB[0], partA[1], partB[1]};
  for (CBuffer* b : parts)
    if (b) b->PayloadSet(b->size[0]);
  CBuffer* host = AlgoVunoBuf(entry, 2);
  if (u8* sec = AlgoVunoHostSection(host, kHostSectionAFE, 32)) {
    u8* const base = static_cast<u8*>(host->address[0]);
    u64 const secStart = u64(sec - base);
    for (u32 i = 0; i < 4; ++i) {
      CBuffer* b = parts[i];
      if (b == nullptr || b->address[0] == nullptr) continue;
      u32 off, len;
      memcpy(&off, sec + 8 * i, 4), memcpy(&len, sec + 8 * i + 4, 4);
      if (len > b->size[0]) len = b->size[0];
      u64 const at = secStart + kAFEDataBase + u64(off);
      // A descriptor reaching past the record is refused, never copied.
      if (off >= 10000033u || at + len > host->size[0]) {
        VUNO_ERR("%s ch %lu: AFE descriptor %u (offset %u, %u bytes) outside the host record, not copied", name, c,
                 unsigned(i), unsigned(off), unsigned(len));
        continue;
      }
      b->Invalidate();
      memcpy(base + at, b->address[0], len);
    }
  }
  CBuffer* l[5] = {AlgoVunoBuf(entry, 1), parts[0], parts[1], parts[2], parts[3]};
  return PostOut(c, CALGOCONTROL_OUTPUT_FPCAFE, 5, l, nullptr, 0, 120);
}

int CAlgoControlVuno::RGBHistProcess(unsigned long c, sEntry* entry) {
  sAlgoVunoCh& v = mpVunoCh[c];
  sAlgoVunoSide const side = AlgoVunoSideOf(entry);
  if (!(side.consumerMask & 0x10) || !OutputBound(c, CALGOCONTROL_OUTPUT_RGBHIST)) return 0;
  if (AlgoVunoClass(side) == 3 && side.byte36 != 0x22) return 0;
  sMetaData* meta = AlgoVunoMeta(entry);
  if (meta == nullptr) {
    VUNO_ERR("%s ch %lu: frame without metadata, no RGB histogram", name, c);
    return -1;
  }
  CBufferPool* pool = Pool(PoolIndexCompose(c, 0, 0));
  CBuffer* hist = pool ? pool->Get(0) : nullptr;
  if (hist == nullptr) return 0;
  if (hist->address[0] == nullptr || hist->size[0] < 4096) {
    VUNO_ERR("%s ch %lu: histogram buffer of %u bytes, not used", name, c, unsigned(hist->size[0]));
    hist->Release();
    return -1;
  }
  hist->PayloadSet(4096);
  if (CIspHWRegConfigVuno* req = RequestConfig(c, entry))
    req->AccessTable(kRGBHistTable, static_cast<u32*>(hist->address[0]), 1024, 0, 0, false);
  sAWBFrameMeta const* am = AWBFrameMeta(meta);
  sToneFrameMeta const* tm = ToneFrameMeta(meta);
  sToneCurveRequest r;
  memset(&r, 0, sizeof r);
  r.aeSettled = (side.byte36 & 0xF) == 2 ? 1 : am->aeStable;
  r.aeSecond = tm->aeSecond;
  r.hold = am->aeTrigger[0] || am->aeTrigger[1] ? 1 : am->hold;
  r.histogramOnly = AlgoVunoFrameMeta(meta)->hdrMode == 2;
  r.reinitialise = u8(tm->captureWord & 0xFF);
  r.captureMode = AlgoVunoFrameType(meta);
  r.histSource = 2;
  r.curveId = v.toneCurveId;
  r.sceneLux = am->lux[0];
  r.gain = tm->aeBias;
  r.exposureRatio = v.toneFrameWord;
  r.unused24[0] = AlgoVunoClass(side) == 2;
  bool const withHost = (side.consumerMask & 0x20) || AlgoVunoHeld(meta);
  CBuffer* l[3] = {hist, withHost ? AlgoVunoBuf(entry, 2) : nullptr, AlgoVunoBuf(entry, 1)};
  int rc = PostOut(c, CALGOCONTROL_OUTPUT_RGBHIST, 3, l, &r, sizeof r, 148);
  hist->Release();
  return rc;
}

int CAlgoControlVuno::BHistProcess(unsigned long c, sEntry* entry) {
  sAlgoVunoCh& v = mpVunoCh[c];
  u8* sec = AlgoVunoHostSection(AlgoVunoBuf(entry, 2), kHostSectionBHist, 24 + 1024);
  if (sec == nullptr) return 0;
  sAlgoVunoSide const side = AlgoVunoSideOf(entry);
  u32 const* req = v.metaRequired[AlgoVunoClass(side) == 2 ? 1 : 0];
  bool const wanted = (req[kHostSectionBHist / 32] >> (kHostSectionBHist % 32)) & 1;
  if (!wanted || !v.compEnable[37]) {
    Put<u32>(sec, 0, 0);
    return 0;
  }
  Put<u32>(sec, 0, 1), Put<u32>(sec, 4, 256);
  sBTRect r = {0, 0, 0, 0};
  if (auto* clr = static_cast<CISPCLRProcDrvVuno*>(mpChDescr[c].drivers[kDrvClrProc])) clr->BHistRegionGet(&r);
  Put<u32>(sec, 8, r.x), Put<u32>(sec, 12, r.y), Put<u32>(sec, 16, r.x + r.width), Put<u32>(sec, 20, r.y + r.height);
  u32 bins[256] = {};
  if (CIspHWRegConfigVuno* rq = RequestConfig(c, entry)) rq->AccessTable(kBHistTable, bins, 256, 0, 0, false);
  memcpy(sec + 24, bins, sizeof bins);
  return 0;
}
