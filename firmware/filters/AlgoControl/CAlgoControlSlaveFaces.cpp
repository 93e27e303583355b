// A master camera's face-detection result turned into a slave camera's: the
// faces scaled by the cameras' field-of-view ratio, mapped into the slave's
// output, recorded in the controller's face table and the region service,
// and written into the slave's result buffer when one was taken.
#include <string.h>

#include "filters/AlgoControl/AlgoControlWindows.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "filters/BE/sCIspFDProc.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "service/CROIService.h"

namespace {

// The region record of faces (region kind 1) as the region service keeps it.
enum : u32 {
  // Offsets count in bytes from the start of the record; the three named Entry count from the
  // start of one entry, and entries follow each other at kROIRecordSize.
  kROIKindFaces = 1,
  kROITimeAt = 8,
  kROIFrameAt = 16,
  kROICountAt = 20,
  kROILargestAt = 24,
  kROIMasterAt = 28,
  kROIChannelAt = 32,
  kROIEntriesAt = 52,
  kROIEntryTypeAt = 0,
  kROIEntryRectAt = 20,
  kROIEntryValidAt = 96,
};
// The type stored per entry. A face whose valid field is nonzero gets the first value, any other
// the second together with a zero valid byte.
enum : u32 { kRegionFace = 2, kRegionOther = 13 };
// The face's two further rectangles (thousandths) in its record.
enum : u32 { kFaceRect2At = 16, kFaceRect3At = 32 };

// Cameras 0, 1 and 4 are related, and a pair that has no ratio of its own goes through camera 0:
// from 1 to 4 the result is fovS[0] * fovS[2], so 0.5 and 0.5 give 0.25. Other pairs give 0, which
// Scaled turns into an empty rectangle.
float ScaleOf(unsigned long m, unsigned long s, float const* fovS) {
  if (m == s) return 1.0f;
  if (m == 0 && s == 1) return fovS[1];
  if (m == 0 && s == 4) return fovS[2];
  if (m == 1 && s == 0) return fovS[0];
  if (m == 1 && s == 4) return fovS[0] * fovS[2];
  if (m == 4 && s == 0) return fovS[3];
  if (m == 4 && s == 1) return fovS[3] * fovS[1];
  return 0.0f;
}

void Scaled(float k, u32 const in[4], u16 out[4]) {
  u16 const t[4] = {u16(in[0]), u16(in[1]), u16(in[2]), u16(in[3])};
  // A pair of cameras without a field-of-view relation sees no faces.
  if (!(k > 0.0f)) {
    // The negated comparison also brings a NaN ratio here. The zero width and height make the
    // caller skip the face.
    memset(out, 0, 4 * sizeof(u16));
    return;
  }
  if (k == 1.0f) {
    memcpy(out, t, sizeof t);
    return;
  }
  AlgoMapRawNormalizedRect(k, t, out);
}

// Thousandths of the slave's output to pixels, in the slave's output domain.
void ToSlavePixels(u8 slave, u32 frame, u16 const t[4], u32 W, u32 H, u32 out[4]) {
  // The product is formed in 64 bits and the division truncates: 333 thousandths of a width of
  // 1920 are 639 pixels.
  u32 const px[4] = {u32(u64(t[0]) * W / 1000), u32(u64(t[1]) * H / 1000), u32(u64(t[2]) * W / 1000),
                     u32(u64(t[3]) * H / 1000)};
  // If the mapping between domains reports failure, the unmapped pixels are used instead.
  if (!AlgoMapRectDomains(slave, 0, 6, px, out, frame, false)) memcpy(out, px, sizeof px);
}

}  // namespace

// True is returned only once the slave's buffer is written. Without a buffer, or with one that is
// too small, the face table, the counts and the region record are still updated, so false does not
// mean that nothing changed. The summary holds the first word of extra, the output width and
// height, and the number of faces kept.
bool CAlgoControl::GenerateSlaveFDResult(unsigned long m, unsigned long s, CBuffer* mres, CBuffer* sres,
                                         void const* extra, u32 summary[4]) {
  memset(summary, 0, 4 * sizeof(u32));
  // The size test also keeps the subtraction that works out the room for faces from wrapping below
  // zero.
  if (s >= mChannels || !mres || !mres->address[0] || mres->size[0] < kFDFacesAt) return false;
  u8 const* src = static_cast<u8 const*>(mres->address[0]);
  sCIspFDProcDescr mh;
  memcpy(&mh, src, sizeof mh);
  sAlgoControlChDescr* sd = &mpChDescr[s];
  // 1, 2. Scale, header, sizes.
  float const k = ScaleOf(m, s, sd->fovRatioCopy);
  sCIspFDProcDescr h;
  memset(&h, 0, sizeof h);
  h.info = mh.info, h.frameId = mh.frameId, h.timeStamp = mh.timeStamp;
  u32 W = 0, H = 0, cw = 0, ch = 0;
  AlgoProcWindowOutputSize(u8(s), 1, mh.frameId, &W, &H);
  AlgoProcWindowOutputSize(u8(s), 0, mh.frameId, &cw, &ch);
  h.width = W, h.height = H;
  // -1 stands for no largest face. Otherwise this is an index into the faces kept here, not into
  // the master's list.
  h.largestFace = -1;
  h.time = mh.time;
  memcpy(h.flags, mh.flags, sizeof h.flags);
  u32 first = 0;
  if (extra) memcpy(&first, extra, sizeof first);
  summary[0] = first, summary[1] = W, summary[2] = H;
  // 3. The region record.
  CROIService* roi = CROIService::instance;
  _sROIInfoNode node;
  memset(&node, 0, sizeof node);
  u32 regions = 0;
  i32 regionLargest = -1;
  // 4. The faces.
  u32 n = mh.faceCount;
  // The face count in the master's header is limited by what its buffer can hold: a count of 10
  // with bytes for 4 faces gives 4.
  u32 const room = (mres->size[0] - kFDFacesAt) / kFDFaceBytes;
  if (n > room) n = room;
  u32 taken = 0;
  u64 largestArea = 0;
  // i walks the master's faces and taken counts the kept ones. They part as soon as a face is
  // skipped, which leaves no gaps in the table.
  for (u32 i = 0; i < n && taken < kSlaveFacesMax; ++i) {
    sCIspFDProcFaceDescr f;
    memcpy(&f, src + kFDFacesAt + kFDFaceBytes * i, sizeof f);
    u32 const r0[4] = {f.x, f.y, f.w, f.h};
    u16 t[4];
    Scaled(k, r0, t);
    if (t[2] == 0 || t[3] == 0) continue;
    bool const real = f.valid != 0;
    u64 const area = u64(t[2]) * t[3];
    // The comparison is strict, so the first of several equally large faces wins, and a face with
    // valid at 0 does not compete.
    if (real && area > largestArea) {
      largestArea = area;
      h.largestFace = i32(taken);
      // The region record may hold fewer faces than the table, so it has its own index: regions is
      // the entry this face takes further down.
      if (regions < kROIRecordsMax) regionLargest = i32(regions);
    }
    u32 r2[4], r3[4];
    // With the 16 taken off, the second rectangle starts at byte 0 of other and the third at byte
    // 16.
    memcpy(r2, f.other + kFaceRect2At - 16, sizeof r2);
    memcpy(r3, f.other + kFaceRect3At - 16, sizeof r3);
    u16 t2[4], t3[4];
    Scaled(k, r2, t2);
    Scaled(k, r3, t3);
    sCIspFDProcFaceDescr o = f;
    u32 p[4];
    ToSlavePixels(u8(s), mh.frameId, t, W, H, p);
    o.x = p[0], o.y = p[1], o.w = p[2], o.h = p[3];
    ToSlavePixels(u8(s), mh.frameId, t2, W, H, p);
    memcpy(o.other + kFaceRect2At - 16, p, sizeof p);
    ToSlavePixels(u8(s), mh.frameId, t3, W, H, p);
    memcpy(o.other + kFaceRect3At - 16, p, sizeof p);
    memcpy(mSlaveFaces.faces[taken], &o, sizeof o);
    if (regions < kROIRecordsMax) {
      u8* e = node.bytes + kROIEntriesAt + kROIRecordSize * regions;
      u32 const type = real ? kRegionFace : kRegionOther;
      // Region entries carry fractions taken before the mapping to pixels: 250 thousandths are
      // stored as 0.25.
      float const fr[4] = {t[0] / 1000.0f, t[1] / 1000.0f, t[2] / 1000.0f, t[3] / 1000.0f};
      memcpy(e + kROIEntryTypeAt, &type, sizeof type);
      memcpy(e + kROIEntryRectAt, fr, sizeof fr);
      e[kROIEntryValidAt] = real ? 1 : 0;
      ++regions;
    }
    ++taken;
  }
  h.faceCount = taken;
  (void)cw, (void)ch;
  // 5. The counts and the region record.
  mSlaveFaces.largest = h.largestFace;
  mSlaveFaces.count = taken;
  mSlaveFaces.frame = mh.frameId;
  mSlaveFaces.outW = W, mSlaveFaces.outH = H;
  mFaceCount = taken;
  summary[3] = taken;
  sd->faceCount = taken;
  if (roi) {
    u32 const master = u32(m), slave = u32(s);
    memcpy(node.bytes + kROITimeAt, &mh.timeStamp, sizeof mh.timeStamp);
    memcpy(node.bytes + kROIFrameAt, &mh.frameId, sizeof mh.frameId);
    memcpy(node.bytes + kROICountAt, &regions, sizeof regions);
    memcpy(node.bytes + kROILargestAt, &regionLargest, sizeof regionLargest);
    memcpy(node.bytes + kROIMasterAt, &master, sizeof master);
    memcpy(node.bytes + kROIChannelAt, &slave, sizeof slave);
    roi->AddROI(kROIKindFaces, &node);
  }
  // 6. The slave's result.
  if (!sres) return false;
  if (!sres->address[0] || sres->size[0] < kFDFacesAt + taken * kFDFaceBytes) {
    CLogger::Error("ERR: ", "CAlgoControl", 0, "ch %lu: slave face result of %u faces does not fit its buffer", s,
                   unsigned(taken));
    return false;
  }
  u8* dst = static_cast<u8*>(sres->address[0]);
  // The header area is cleared first so that bytes between the end of h and the first face do not
  // keep old contents.
  memset(dst, 0, kFDFacesAt);
  memcpy(dst, &h, sizeof h);
  memcpy(dst + kFDFacesAt, mSlaveFaces.faces, taken * kFDFaceBytes);
  return true;
}

bool CAlgoControl::OkToGeneratePyramid(sAlgoControlChDescr* d, sMetaData* meta) {
  if (!meta) return false;
  sAlgoFrameMeta const* am = AlgoFrameMeta(meta);
  // Entry 2 or 1 of decimationRun is enough by itself, while entry 0 counts only when the channel
  // also has slot22Use set.
  return am->decimationRun[2] || am->decimationRun[1] || (am->decimationRun[0] && d->slot22Use);
}
