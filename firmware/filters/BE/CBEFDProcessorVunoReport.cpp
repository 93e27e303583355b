// The face detector's results: the face records of one detection, their
// rectangles in the reported space, the region-of-interest node of the
// engine's faces, and the command handlers behind them.
#include <stddef.h>
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "filters/FD/CFaceDetection.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"
#include "service/CROIService.h"

namespace {

// A face record as the result buffer carries it (no padding).
struct sFaceRecord {
  sCIspFDRect rect[3];
  sCIspRectNormalized norm[3];
  u16 valid;
  u16 word92;
  i32 mean;
  u32 valueA, valueB;
  u32 angle1, angle2;
  u32 confidence;
  u32 trackId;
};
static_assert(sizeof(sFaceRecord) == kFDProcFaceBytes);

enum : u32 {
  kNodeChannel = 4,
  kNodeTime = 8,
  kNodeFrame = 16,
  kNodeCount = 20,
  kNodeLargest = 24,
  kNodeChannel2 = 32,
  kNodeEntries = 52,
};

// Rounds 1/256 pixel to whole pixels (arithmetic shift).
s32 Round256(s32 v) { return s32((s64(v) + 128) >> 8); }

// A float to u16, saturated (negative and NaN give 0).
u16 SatU16(float v) {
  if (!(v > 0.0f)) return 0;
  return v >= 65535.0f ? u16(65535) : u16(v);
}

// A float to i32, truncated toward zero and saturated.
i32 SatI32(float v) {
  if (v != v) return 0;
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return i32(v);
}

u16 Thousandths(i32 v, u32 divisor) { return divisor != 0 ? u16(i64(v) * 1000 / i64(divisor)) : 0; }

u32 Degrees(s32 a) { return u32(a < 0 ? a + 360 : a) & 0xFFFF; }

template <typename T>
void Put(u8* node, u32 at, T v) {
  memcpy(node + at, &v, sizeof v);
}

}  // namespace

void CBEFDProcessorVuno::PrepareRectForReporting(GT_RECT const& in, sCIspFDRect* out, sCIspRectNormalized* norm,
                                                 sFDMetaInfo const& meta) const {
  s32 const x = Round256(in.x), y = Round256(in.y), w = Round256(in.width), h = Round256(in.height);
  sCIspFDRect r = {x, y, w, h};
  sCIspRectNormalized n = {0, 0, 0, 0};
  if (meta.directScaling != 0) {
    // An input size of 0 (no crop yet) scales to 0 rather than dividing by it.
    float const sx = meta.inputWidth != 0 ? float(meta.outputWidth) / float(meta.inputWidth) : 0.0f;
    float const sy = meta.inputHeight != 0 ? float(meta.outputHeight) / float(meta.inputHeight) : 0.0f;
    r = {SatI32(float(x) * sx), SatI32(float(y) * sy), SatI32(float(w) * sx), SatI32(float(h) * sy)};
    n = {Thousandths(x, meta.inputWidth), Thousandths(y, meta.inputHeight), Thousandths(w, meta.inputWidth),
         Thousandths(h, meta.inputHeight)};
    if (regionSet) {
      // A lent frame's crop: the region's first offsets place the crop in
      // the frame, and the frame's size normalises the placed rectangle.
      r.x = SatI32(float(r.x) + float(region.firstOffset[0]));
      r.y = SatI32(float(r.y) + float(region.firstOffset[1]));
      if (region.normalisedWidth != 0 && region.normalisedHeight != 0)
        n = {Thousandths(r.x, region.normalisedWidth), Thousandths(r.y, region.normalisedHeight),
             Thousandths(r.width, region.normalisedWidth), Thousandths(r.height, region.normalisedHeight)};
    }
  } else if (CProcWindowService* pw = CProcWindowService::instance; pw != nullptr) {
    // From the face-detection input (domain 11) to the output (6), and to the
    // raw frame (0) for the normalised rectangle.
    sBTRect const src = {u32(x), u32(y), u32(w), u32(h)};
    sBTRect mapped = src, raw = src;
    pw->MapAbsoluteRect(u8(channel), 11, 6, &src, &mapped, meta.frameId, false);
    pw->MapAbsoluteRect(u8(channel), 11, 0, &src, &raw, meta.frameId, false);
    sFloatRect f = {0, 0, 0, 0};
    pw->NormalizeRawRect(u8(channel), &raw, &f, meta.frameId);
    r = {i32(mapped.x), i32(mapped.y), i32(mapped.width), i32(mapped.height)};
    n = {SatU16(f.x * 1000.0f), SatU16(f.y * 1000.0f), SatU16(f.width * 1000.0f), SatU16(f.height * 1000.0f)};
  }
  if (out != nullptr) *out = r;
  if (norm != nullptr) *norm = n;
}

void CBEFDProcessorVuno::ReportFDLibrary(CBuffer* result, sFDMetaInfo const* meta, int status, u32 micros) {
  if (meta == nullptr) return;
  if (result == nullptr) {
    CBufferPool* pool = Pool(0);
    result = pool != nullptr ? pool->Get(0) : nullptr;
    if (result == nullptr) return;
  }
  u8* base = static_cast<u8*>(result->address[0]);
  u32 const size = result->size[0];
  if (base == nullptr || size < kFDProcDescrBytes) {
    LUMO_ERR("%s: result buffer of %u bytes has no room for the header\n", Name(), size);
    result->Release();
    return;
  }
  u32 const room = (size - kFDProcDescrBytes) / kFDProcFaceBytes;
  sCIspFDProcDescr h;
  memset(&h, 0, sizeof h);
  h.largestFace = -1;
  u32 count = 0;
  sCIspRectNormalized firstNorm[kROIRecordsMax] = {};
  u32 ids[kROIRecordsMax] = {}, confidences[kROIRecordsMax] = {};
  if (status == 0 && tracker != nullptr && tracker->ops != nullptr && tracker->ops->next != nullptr) {
    s64 largestArea = 0;
    sNhfdFace const* f = nullptr;
    while (count < maxFaces && count < room) {
      f = tracker->ops->next(tracker, f);
      if (f == nullptr) break;
      sFaceRecord rec;
      memset(&rec, 0, sizeof rec);
      rec.trackId = f->trackId;
      GT_RECT const* kit[3] = {&f->rect1, &f->rect2, &f->rect3};
      for (u32 k = 0; k < 3; ++k) PrepareRectForReporting(*kit[k], &rec.rect[k], &rec.norm[k], *meta);
      rec.valid = 1;
      rec.word92 = u16(f->word92);
      rec.mean = i32((s64(f->valueA) + s64(f->valueB)) / 2);
      rec.valueA = u32(f->valueA);
      rec.valueB = u32(f->valueB);
      rec.angle1 = Degrees(f->angle1);
      rec.angle2 = Degrees(f->angle2);
      rec.confidence = f->confidence;
      memcpy(base + kFDProcDescrBytes + kFDProcFaceBytes * count, &rec, sizeof rec);
      s64 const area = s64(Round256(f->rect1.height)) * s64(Round256(f->rect1.width));
      if (area > largestArea) {
        largestArea = area;
        h.largestFace = i32(count);
      }
      if (count < kROIRecordsMax) {
        firstNorm[count] = rec.norm[0];
        ids[count] = rec.trackId;
        confidences[count] = rec.confidence;
      }
      ++count;
    }
  }
  h.info = kitVersion;
  h.frameId = meta->frameId;
  h.timeStamp = meta->timeStamp;
  h.width = region.width;
  h.height = region.height;
  h.faceCount = count;
  h.time = micros;
  for (u32 k = 0; k < 3; ++k) h.flags[k] = config.flag >> (3 + k) & 1;
  memcpy(base, &h, offsetof(sCIspFDProcDescr, reserved));  // the reserved word is not written

  if (CROIService* roi = CROIService::instance; roi != nullptr) {
    _sROIInfoNode node;
    memset(&node, 0, sizeof node);
    u32 const n = count < kROIRecordsMax ? count : u32(kROIRecordsMax);
    Put(node.bytes, kNodeChannel, channel);
    Put(node.bytes, kNodeTime, meta->timeStamp);
    Put(node.bytes, kNodeFrame, meta->frameId);
    Put(node.bytes, kNodeCount, n);
    Put(node.bytes, kNodeLargest, h.largestFace);
    Put(node.bytes, kNodeChannel2, channel);
    for (u32 i = 0; i < n; ++i) {
      u32 const e = kNodeEntries + kROIRecordSize * i;
      Put(node.bytes, e, ids[i]);
      sCIspRectNormalized const& r = firstNorm[i];
      Put(node.bytes, e + 20, float(r.x) / 1000.0f);
      Put(node.bytes, e + 24, float(r.y) / 1000.0f);
      Put(node.bytes, e + 28, float(r.width) / 1000.0f);
      Put(node.bytes, e + 32, float(r.height) / 1000.0f);
      Put(node.bytes, e + 54, u8(1));
      Put(node.bytes, e + 56, float(confidences[i]));
      Put(node.bytes, e + 92, u32(2));
      Put(node.bytes, e + 96, u8(1));
    }
    roi->AddROI(kROIFaceIndex, &node);
  }

  result->PayloadSet(kFDProcDescrBytes + kFDProcFaceBytes * count);
  if (result->cached) {
    result->writeBackPending = true;
    result->invalidatePending = false;
  }
  if (CPipe* out = OutputPipe(0); out != nullptr) {
    lumoMsgBuffRef m;
    memset(&m, 0, sizeof m);
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, messageCounter++, LUMO_MSG_BUFFREF_BASE + kResultExtraBytes);
    m.count = 1;
    m.buffers[0] = result;
    u32 const extra[4] = {meta->frameId, region.width, region.height, count};
    memcpy(m.extra, extra, sizeof extra);
    out->Post(reinterpret_cast<lumoMsg const*>(&m), 0);
  }
  result->Release();
}

void CBEFDProcessorVuno::Clear3AReporting() {
  CROIService* roi = CROIService::instance;
  if (roi == nullptr) return;
  _sROIInfoNode node;
  memset(&node, 0, sizeof node);
  Put(node.bytes, kNodeChannel, channel);
  Put(node.bytes, kNodeTime, u64(IspTimeCodeGet()));
  Put(node.bytes, kNodeLargest, i32(-1));
  Put(node.bytes, kNodeChannel2, channel);
  roi->AddROI(kROIFaceIndex, &node);
}

