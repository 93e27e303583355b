// General processing: a raw frame of the host's own, with its parameter
// and request records, gets a fresh metadata record and goes on as a
// camera frame would (kind 0) or to strip processing (kinds 1 and 2).
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "filters/AlgoControl/AlgoControlImageSize.h"
#include "filters/AlgoControl/AlgoControlLTM.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CNoiseModel.h"

namespace {

template <typename T>
T At(u8 const* p, u32 off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}

// The bytes of a buffer's first plane, null when it has none.
u8* Bytes(CBuffer* b, u32* size) {
  *size = 0;
  if (b == nullptr || b->address[0] == nullptr) return nullptr;
  *size = u32(b->size[0]);
  return static_cast<u8*>(b->address[0]);
}

enum : u32 {
  kOutFramevault = 0,
  kOutStripProcess = 4,
  kExtraBytes = 40,
};

}  // namespace

bool CFramevault::GeneralProcessingLevels(u32 black, u32 white, u32 bits, bool rangeExpansion, sGPLevels* out) {
  memset(out, 0, sizeof *out);
  if (bits == 0 || bits > 16) return false;
  u32 const full = 1u << bits;
  if (black > full) return false;
  u32 const b16 = black << (16 - bits);
  out->black16 = b16 > 65535 ? 65535 : b16;
  out->gain88 = black == full ? 0 : (256u << bits) / (full - black);
  out->clip = out->black16 == 65535 ? 0 : 14614272u / (65535u - out->black16);
  if (rangeExpansion) {
    if (white <= black) return false;
    out->rangeGain = float(full) / float(white - black);
  }
  return true;
}

// ---- The setting cache ----

namespace {
void ReleaseEntryBuffers(sEntry* e) {
  for (u64 i = 0; i < e->buffRef.count && i < CMsgQueue::kMaxBuffers; i++) {
    if (e->buffRef.buffers[i]) e->buffRef.buffers[i]->Release();
    e->buffRef.buffers[i] = nullptr;
  }
}
}  // namespace

void CFramevault::CacheSetting(ChFramevaultDescr* c, u32 frame, sMetaData const* meta) {
  if (c == nullptr || c->settingCache == nullptr || settingPool == nullptr) return;
  sFrameDescriptor* e = static_cast<sFrameDescriptor*>(settingPool->Get());
  if (e == nullptr) {
    LUMO_ERR("%s: ch=%llu setting of frame %u not cached: the setting-cache pool is empty", Name(),
             (unsigned long long)c->channel, frame);
    return;
  }
  memset(e, 0, sizeof *e);
  e->entry.type = CLIST_MSG_BUFFREF;
  e->entry.buffRef.count = 4;
  for (u32 i = 0; i < 4; ++i) {
    e->entry.buffRef.buffers[i] = c->stored[i];
    if (c->stored[i]) c->stored[i]->Retain();
  }
  e->reserved = frame;  // the entry's last word: the frame it was cached at
  if (sEntry* old = c->settingCache->Get(nullptr)) {
    ReleaseEntryBuffers(old);
    settingPool->Return(old);
  }
  if (c->settingCache->Put(&e->entry) != 0) {
    ReleaseEntryBuffers(&e->entry);
    settingPool->Return(e);
    return;
  }
  if (meta == nullptr) return;
  if (c->settingMeta == nullptr) c->settingMeta = static_cast<sMetaData*>(_lumoMalloc(sizeof(sMetaData)));
  if (c->settingMeta == nullptr) {
    LUMO_ERR("%s: ch=%llu no memory for the setting's record", Name(), (unsigned long long)c->channel);
    return;
  }
  memcpy(c->settingMeta, meta, sizeof *meta);
  settingMetaFrame[c->channel] = frame;
}

void CFramevault::ClearCachedSetting(ChFramevaultDescr* c) {
  if (c == nullptr) return;
  for (CBuffer*& b : c->stored) {
    if (b) b->Release();
    b = nullptr;
  }
  while (c->settingCache != nullptr) {
    sEntry* e = c->settingCache->Get(nullptr);
    if (e == nullptr) break;
    ReleaseEntryBuffers(e);
    settingPool->Return(e);
  }
  settingMetaFrame[c->channel] = kNone;
}

void CFramevault::CachedSettingLetGo(ChFramevaultDescr* c) {
  if (c == nullptr || c->settingCache == nullptr) return;
  for (u64 i = 0; i < c->settingCache->Count(); ++i)
    if (sEntry* e = c->settingCache->PeekByIndex(i)) ReleaseEntryBuffers(e);
}

bool CFramevault::CachedSettingFrame(unsigned long ch, u32* frame) const {
  if (ch >= kChannels || descr[ch].settingCache == nullptr) return false;
  sEntry const* e = descr[ch].settingCache->PeekByIndex(0);
  if (e == nullptr) return false;
  if (frame) *frame = reinterpret_cast<sFrameDescriptor const*>(e)->reserved;
  return true;
}

sMetaData const* CFramevault::CachedReference(unsigned long ch, u32 tuningId, u32 frame, CBuffer** buffers) const {
  if (buffers != nullptr)
    for (u32 i = 0; i < 4; ++i) buffers[i] = nullptr;
  for (u32 k = 0; k < kChannels; ++k) {
    unsigned long const at = (ch + k) % kChannels;
    ChFramevaultDescr const& c = descr[at];
    sMetaData* m = c.settingMeta;
    if (m == nullptr || settingMetaFrame[at] == kNone || AlgoSetupFrameMeta(m)->tuningId != tuningId) continue;
    // The cache's entries in order, each put back after it is read (one
    // deep: the one entry): the last not after the request's frame counts.
    sEntry const* found = nullptr;
    for (u64 i = 0; c.settingCache != nullptr && i < c.settingCache->Count(); ++i) {
      sEntry const* e = c.settingCache->PeekByIndex(i);
      if (e != nullptr && reinterpret_cast<sFrameDescriptor const*>(e)->reserved <= frame &&
          settingMetaFrame[at] == reinterpret_cast<sFrameDescriptor const*>(e)->reserved)
        found = e;
    }
    if (found == nullptr) continue;
    if (buffers != nullptr)
      for (u32 i = 0; i < 4 && i < found->buffRef.count && i < CMsgQueue::kMaxBuffers; ++i)
        buffers[i] = found->buffRef.buffers[i];
    return m;
  }
  return nullptr;
}

bool CFramevault::GenerateMetaData(ChFramevaultDescr* c, CBuffer* param, CBuffer* request, CBuffer* metaBuf,
                                   u32 kind, u32* frame3A) {
  u32 rqSize = 0, pSize = 0;
  u8 const* rq = Bytes(request, &rqSize);
  u8 const* p = Bytes(param, &pSize);
  sMetaData* m = Meta(metaBuf);
  if (m == nullptr) return false;
  // A section must lie inside the parameter record.
  auto section = [&](u32 at, u32 bytes) -> u8 const* {
    if (p == nullptr || pSize < 16) return nullptr;
    u32 const off = At<u32>(p, at);
    if (off == 0) return nullptr;
    if (u64(off) + bytes > pSize) {
      LUMO_ERR("%s: general processing: section at %u (%u bytes) outside the %u-byte parameter record", Name(), off,
               bytes, pSize);
      return p;  // marks the failure
    }
    return p + off;
  };
  u8 const* sensor = section(8, kGPSensorBytes);
  u8 const* aaa = section(12, kGP3ABytes);
  if (sensor == p || aaa == p) return false;
  // The cached setting of the same sensor, from before the request's frame:
  // the record starts as that frame's (the stream's windows, formats and
  // set-ups; the frame history's own share cleared), else all zero.
  CBuffer* cached[4];
  sMetaData const* ref =
      sensor != nullptr
          ? CachedReference(c->channel, At<u32>(sensor, 0), aaa != nullptr ? At<u32>(aaa, 4) : kNone, cached)
          : nullptr;
  if (ref == nullptr)
    for (CBuffer*& b : cached) b = nullptr;
  if (ref != nullptr)
    memcpy(m, ref, sizeof *m);
  else
    memset(m, 0, sizeof *m);
  sFramevaultFrameMeta* f = FramevaultFrameMeta(m);
  memset(f, 0, sizeof *f);
  m->cameraId = ref != nullptr ? ref->cameraId : u8(c->channel);
  // Common fields.
  m->frameTimestamp = IspTimeCodeGet();
  m->imageWidth = At<u16>(rq, 24), m->imageHeight = At<u16>(rq, 26);
  // The back end reads a general-processing frame's raw picture at the size
  // of the record's sensor window: the host's picture, as the request gives it.
  sAlgoSizeMeta* sizes = AlgoSizeMeta(m);
  sizes->sensorWindow.width = u16(m->imageWidth), sizes->sensorWindow.height = u16(m->imageHeight);
  m->frameNumber = At<u32>(rq, 4);
  u16 const format = At<u16>(rq, 28);
  m->pixelFormat = format >= 4 && format <= 8 ? 20 : 27;
  f->inputMode = 5;
  f->sourceChannel = u8(c->channel);
  gpRangeValid = 0;
  if (sensor != nullptr) {
    u32 const bayer = At<u16>(sensor, 20), black = At<u16>(sensor, 22), bits = At<u16>(sensor, 24);
    u32 const white = At<u16>(sensor, 26);
    bool const expand = sensor[32] != 0;
    sGPLevels l;
    if (!GeneralProcessingLevels(black, white, bits, expand, &l)) {
      LUMO_ERR("%s: general processing refused: black %u, white %u at %u bits", Name(), black, white, bits);
      return false;
    }
    m->blackLevel = u16(l.black16);
    f->gp.gain88 = l.gain88, f->gp.clip = l.clip;
    f->gp.bayer = u8(bayer > 3 ? 1 : bayer);
    f->gp.white = u16(white);
    f->gp.extra[0] = At<u16>(sensor, 28), f->gp.extra[1] = At<u16>(sensor, 30);
    f->gp.sensorTuningId = At<u32>(sensor, 0);
    // The set-ups take the frame's sensor tuning by this id.
    AlgoSetupFrameMeta(m)->tuningId = At<u32>(sensor, 0);
    f->gp.flags = expand ? 1 : 2;
    if (expand) {
      GenerateRangeExpansionCurve(gpRangeCurve, kGPRangePoints, l.black16, l.rangeGain);
      gpRangeValid = 1;
      float const g = l.rangeGain * 256.0f;
      m->rangeGain = g >= 65535.0f ? 65535 : u16(g);
    } else {
      // Without range expansion the back end takes the black level off:
      // the frame carries it as its own black-level record.
      m->rangeGain = 256;
      sAlgoBlcConfig& own = AlgoRawFrameMeta(m)->blc;
      for (u16& b : own.blackLevel) b = u16(l.black16);
      memset(own.postOffset, 0, sizeof own.postOffset);
      own.enable = 1;
    }
    // The host's noise model of its sensor, as the alternate model of the
    // frame's channel: the set-ups of a general-processing frame read it.
    if (CNoiseModel::instance != nullptr) {
      sSensorNoiseModel model;
      memcpy(&model, sensor + 4, sizeof model);
      CNoiseModel::instance->SensorNoiseModelSet(m->cameraId, At<u32>(sensor, 0), &model, 0, true);
    }
  } else {
    m->rangeGain = 256;
    f->gp.clip = 256, f->gp.extra[0] = f->gp.extra[1] = 256;
  }
  // White balance: the defaults unless the section gives its own.
  u32 gains[3] = {4096, 4096, 4096};
  s16 ccm[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  u32 mul[2] = {16384, 16384};
  u32 cct = 4000;
  f->gp.exposure = 256;
  if (aaa != nullptr) {
    *frame3A = At<u32>(aaa, 4);
    u8 const ae = aaa[0], awb = aaa[1];
    u32 const ev = At<u16>(aaa, 8);
    if (ae == 0) f->gp.exposure = m->rangeGain != 0 ? (ev << 8) / m->rangeGain : 0;
    if (ae == 2) f->gp.exposure = ev;
    if (ae == 1) LUMO_ERR("%s: AE stat regeneration not supported.\n", Name());
    if (awb == 1) LUMO_ERR("%s: AWB stat regeneration not supported.\n", Name());
    if (awb == 0 && ref != nullptr) {
      gains[0] = ref->wb.gains[0], gains[1] = ref->wb.gains[1], gains[2] = ref->wb.gains[3];
      memcpy(ccm, ref->wb.ccm, sizeof ccm);
      cct = ref->wb.colourTemperature;
      sFramevaultFrameAWB const& rw = FramevaultFrameMeta(const_cast<sMetaData*>(ref))->awb;
      if (rw.redMul != 0 && rw.blueMul != 0) mul[0] = rw.redMul, mul[1] = rw.blueMul;
    }
    if (awb == 2) {
      for (u32 i = 0; i < 3; ++i) gains[i] = At<u16>(aaa, 10 + 2 * i);
      for (u32 i = 0; i < 8; ++i) ccm[i] = s16(At<u16>(aaa, 16 + 2 * i));
      ccm[8] = s16(At<u16>(aaa, 32));
    }
    if (aaa[2] == 1) LUMO_ERR("%s: ToneCurve stat regeneration not supported.\n", Name());
    if (aaa[3] == 1) LUMO_ERR("%s: LTM stat regeneration not supported.\n", Name());
    if (aaa[3] == 2) LUMO_ERR("%s: Manual LTM setting not supported.\n", Name());
  }
  // The exposure is the ISP's share of the frame's gain, applied by the
  // back end's gain stage: the record's digital gain and the processing
  // gain the set-ups read, as a captured or handed-back frame carries
  // them. The sensor's own gains (the raw picture has them) stay the
  // reference frame's.
  u32 const digital = f->gp.exposure > 0xFFFF ? 0xFFFF : f->gp.exposure;
  m->gains[2] = u16(digital);
  AlgoSetupFrameMeta(m)->ispGain = digital != 0 ? u16(digital) : 256;
  // The gain sets, as a slave camera's white balance writes them.
  sFramevaultFrameAWB& w = f->awb;
  auto scaled = [](u32 g, u32 k) -> u16 {
    u64 const v = u64(g) * k;
    return v >= (1ull << 30) ? 65535 : u16(v >> 14);
  };
  u16 const r2 = scaled(gains[0], mul[0]), b2 = scaled(gains[2], mul[1]), g = u16(gains[1]);
  u16 const first[4] = {u16(gains[0]), g, g, u16(gains[2])}, second[4] = {r2, g, g, b2};
  memcpy(w.gains, first, sizeof first);
  memcpy(w.gains2, second, sizeof second);
  memcpy(w.applied, second, sizeof second);
  w.redMul = u16(mul[0]), w.blueMul = u16(mul[1]);
  u16 const hi = r2 > g ? (r2 > b2 ? r2 : b2) : (g > b2 ? g : b2);
  u16 const lo = r2 < g ? (r2 < b2 ? r2 : b2) : (g < b2 ? g : b2);
  w.ratio = lo == 0 ? 0 : u16((u32(hi) << 12) / lo);
  for (u32 i = 0; i < 4; ++i) w.normGains[i] = w.ratio == 0 ? 0 : u16((u32(second[i]) << 12) / w.ratio);
  w.cct = cct;
  memcpy(w.ccm, ccm, sizeof ccm);
  memcpy(m->wb.gains, first, sizeof first);
  memcpy(m->wb.appliedGains, second, sizeof second);
  memcpy(m->wb.ccm, ccm, sizeof ccm);
  m->wb.colourTemperature = u16(cct);
  // Region entries: at most five placed, each inside the request record.
  u32 const count = At<u32>(rq, 48);
  if (count > kGPRegionsPlaced || u64(kGPRequestBytes) + u64(count) * kGPRegionBytes > rqSize)
    LUMO_ERR("%s: general processing: %u region entries, the %u-byte request holds %u", Name(), count, rqSize,
             rqSize > kGPRequestBytes ? (rqSize - kGPRequestBytes) / kGPRegionBytes : 0);
  (void)kind;
  // The cached setting's LTM result and tone curve go with the request:
  // its set-ups take them as a frame processed again takes its own. The
  // setting cache holds them until the setting changes.
  AlgoLtmFrameMeta(m)->storedLtmResult = u64(uintptr_t(cached[1]));
  AlgoRawFrameMeta(m)->storedToneCurve = u64(uintptr_t(cached[2]));
  return true;
}

// The request record's entries (40 bytes each from kGPRequestBytes, their
// count at 48) carry the output buffers the controller linked for the
// request, their reference at byte 32. No consumer downstream takes them
// over: the request ends with them released, served or refused.
void CFramevault::GeneralProcessing(unsigned long ch, unsigned long count, CBuffer** buffers) {
  GeneralProcessingServe(ch, count, buffers);
  u32 rqSize = 0;
  u8* rq = Bytes(count > 3 ? buffers[3] : nullptr, &rqSize);
  if (rq == nullptr || rqSize < kGPRequestBytes) return;
  u32 const entries = At<u32>(rq, 48);
  for (u32 i = 0; i < entries && i < kGPRegionsPlaced; ++i) {
    u32 const at = kGPRequestBytes + kGPRegionBytes * i + 32;
    if (u64(at) + 8 > rqSize) break;
    u64 const ref = At<u64>(rq, at);
    if (ref == 0) continue;
    reinterpret_cast<CBuffer*>(uintptr_t(ref))->Release();
    memset(rq + at, 0, 8);
  }
}

void CFramevault::GeneralProcessingServe(unsigned long ch, unsigned long count, CBuffer** buffers) {
  ChFramevaultDescr* c = Ch(ch);
  CBuffer* image = count > 0 ? buffers[0] : nullptr;
  CBuffer* param = count > 1 ? buffers[1] : nullptr;
  CBuffer* pass = count > 2 ? buffers[2] : nullptr;
  CBuffer* request = count > 3 ? buffers[3] : nullptr;
  u32 rqSize = 0;
  u8 const* rq = Bytes(request, &rqSize);
  if (c == nullptr || rq == nullptr || rqSize < kGPRequestBytes) {
    LUMO_ERR("%s: general processing: request record missing or short (%u bytes)", Name(), rqSize);
    return;
  }
  u16 const id = At<u16>(rq, 0);
  if (id >= kGPSessions) {
    LUMO_ERR("%s: Invalid session ID!\n", Name());
    return;
  }
  if (!gpSessions[id].inUse) {
    LUMO_ERR("%s: Session not started!\n", Name());
    return;
  }
  u32 const kind = gpSessions[id].kind;
  for (ChFramevaultDescr& k : descr)
    if (k.settingCache != nullptr && k.settingCache->Count() == 0) CacheSetting(&k, 0, nullptr);
  CBufferPool* pool = ChannelPool(ch, 1);
  CBuffer* meta = pool != nullptr ? pool->Get(0) : nullptr;
  if (meta == nullptr || Meta(meta) == nullptr) {
    if (meta != nullptr) meta->Release();
    LUMO_ERR("%s: Meta data buffer unavailable!\n", Name());
    return;
  }
  u32 frame3A = 0;
  if (!GenerateMetaData(c, param, request, meta, kind, &frame3A)) {
    meta->Release();
    return;
  }
  u8 ex[kExtraBytes] = {};
  memcpy(ex, &frame3A, 4);
  memcpy(ex + 4, rq + 24, 4);
  memcpy(ex + 8, &c->bankToggle, 4);
  ex[37] = 3;
  int rc = 0;
  if (kind == 0) {
    CBuffer* l[10] = {image, meta, pass};
    rc = PostList(ch, kOutFramevault, 10, l, sizeof ex, ex);
  } else if (kind == 1 || kind == 2) {
    // The strip-processing agents take the attached buffers of the new
    // metadata (not attached in this image: none).
    CBuffer* l[6] = {image, nullptr, nullptr, param, meta, pass};
    if (kind == 1) l[2] = param, l[3] = meta, l[4] = pass, l[5] = nullptr;
    rc = PostList(ch, kOutStripProcess, kind == 1 ? 5 : 6, l, sizeof ex, ex);
  } else {
    meta->Release();
    return;
  }
  if (rc != 0) LUMO_ERR("%s: general processing: session %u kind %u not posted (output unbound or full)", Name(), id, kind);
  // The pipe holds its own references to what it carries.
  meta->Release();
}
