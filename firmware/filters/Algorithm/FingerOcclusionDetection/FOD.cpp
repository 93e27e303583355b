// Finger-occlusion detection: the frame path, the pairing of the two
// cameras' frames and the two numeric steps (area-averaging shrink and
// grid difference).
#include "filters/Algorithm/FingerOcclusionDetection/FOD.h"

#include "filters/Algorithm/FingerOcclusionDetection/FODFrameMeta.h"

#include <math.h>
#include <string.h>

#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoMsg.h"

namespace {

// The front-end statistics record (plane 0 of buffer 0).
enum : u32 {
  kStatShiftX = 0xB6,
  kStatShiftY = 0xB7,
  kStatWindowSize = 0xCC,
  kStatWindowX = 0xD0,
  kStatWindowY = 0xD2,
  kStatCellWidth = 0xE0,
  kStatCellHeight = 0xE2,
  kStatCellStride = 0xE4,  // the planes (thumbnails) data area 1 holds
  kStatScaleX = 0x34C,
  kStatScaleY = 0x350,
  kStatData1Address = 0x3F8,
  kStatData1Offset = 0x400,
  kStatData1Size = 0x404,
  kStatData2Address = 0x408,
  kStatData2Offset = 0x410,
  kStatData2Size = 0x414,
  kStatRecordBytes = 0x418,
};

// The frame's metadata record (plane 0 of buffer 1): the frame number and
// the filter's share that capture writes.
enum : u32 {
  kMetaFrameWord = kFODMetaFrameWord,
  kMetaCameraIndex = kFODMetaCameraIndex,
  kMetaPairByte = kFODMetaPairByte,
  kMetaExposureFactor = kFODMetaExposureFactor,
  kMetaExposureTerm0 = kFODMetaExposureTerms,
  kMetaExposureTerm1 = kFODMetaExposureTerms + 2,
  kMetaExposureTerm2 = kFODMetaExposureTerms + 4,
  kMetaRawScaled = kFODMetaRawScaled,
  kMetaSyncWord = kFODMetaSyncWord,
  kMetaFovRatio = kFODMetaFovRatio,
  kMetaRecordBytes = sizeof(sMetaData),
};

constexpr u32 kSyncKindPaired = kFODSyncKindPaired;
// Expected exposure ratio of camera B to camera A until SetSyncExposureRatio stores another one.
constexpr float kInitialRatio = 2.8286f;

// Copies through memcpy, so a field may sit at any alignment. Nothing is bounds-checked here; the
// caller must have compared the record's size first.
template <typename T>
T Read(u8 const* p, u32 at) {
  T v;
  memcpy(&v, p + at, sizeof v);
  return v;
}

// A statistics-domain coordinate rounded to whole pixels; a tiny scale
// cannot carry it beyond what 31 bits hold.
u32 Rounded(double v) {
  // Adding one half before the truncating cast rounds to nearest, so 10.5 gives 11. A NaN fails
  // the comparison and takes the cap as well.
  v += 0.5;
  return v < 2147483647.0 ? (u32)(i32)v : 0x7FFFFFFFu;
}

// A NaN fails both comparisons and passes through unchanged, so callers need their own test for
// it.
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The weight of source line `r` for the destination cell between edges
// `lo` and `hi`.
float EdgeWeight(u32 r, float lo, float hi) {
  if ((long)r < (long)lo || (long)r > (long)hi) return 0.0f;
  if (lo > (float)r) return (float)r + 1.0f - lo;
  float const w = hi - (float)r;
  return w < 1.0f ? w : 1.0f;
}

}  // namespace

// The channel count is taken from the result of the window allocation, so windows must stay
// declared before channels. If the allocation fails, channels is 0 and BufferProcessor refuses
// every statistics record, because no camera index is below 0. Spawn stays last, so that all
// fields and windows are set before it runs.
FOD::FOD(char const* name, CObject* parent, int priority, u32 channelCount)
    : CMultiFilter(name, parent, priority, channelCount, channelCount, 1, 1, 1, 1, 1),
      enabled(0),
      windowWidth(0),
      windowHeight(0),
      pairPending(0),
      windows(static_cast<sFloatRect*>(_lumoCalloc(channelCount, sizeof(sFloatRect)))),
      channels(windows != nullptr ? channelCount : 0),
      pairByte(-1),
      lastResetCounter(0),
      probability(0.0f),
      probabilityByte(0),
      resultValid(0),
      exposureB(0.0),
      factorB(0),
      exposureA(0.0),
      factorA(0),
      syncExposureRatio(kInitialRatio),
      cmdSequence(0),
      msgSequence(0) {
  memset(gridsB, 0, sizeof gridsB);
  memset(gridsA, 0, sizeof gridsA);
  memset(smallA, 0, sizeof smallA);
  memset(smallB, 0, sizeof smallB);
  if (windows == nullptr) LUMO_ERR("%s: no memory for its windows\n", name);
  for (u32 c = 0; c < channels; ++c) ResetWindow(c);
  Spawn(2048, 0, nullptr, false);
}

FOD::~FOD() { _lumoFree(windows); }

// The default window is the whole frame, which keeps CropCorners' divisions by the window size
// valid before any frame has supplied a real one.
void FOD::ResetWindow(u32 channel) {
  if (channel < channels) windows[channel] = sFloatRect{0.0f, 0.0f, 1.0f, 1.0f};
}

int FOD::ChannelStopped(unsigned long channel) {
  ResetWindow((u32)channel);
  return CMultiFilter::ChannelStopped(channel);
}

// Payload layout: the probability byte widened to 32 bits at 0, the float at 4 and the valid flag
// at 8. The memset zeroes the three bytes that fill it up to kResultBytes. The sequence number
// advances only when the channel has an output pipe.
void FOD::Post(unsigned long channel, u32 byte, float p, u8 valid) {
  CPipe* out = OutputPipe(OutputIndexCompose(channel, 0, 0));
  if (out == nullptr) return;
  lumoMsg m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_DATA, msgSequence++, kResultBytes);
  memcpy(m.payload, &byte, 4);
  memcpy(m.payload + 4, &p, 4);
  m.payload[8] = valid;
  out->Post(&m, 0);
}

// BufferProcessor owns the buffers it is handed, so each of its return paths must come through
// here exactly once.
void FOD::Release(unsigned long count, CBuffer** buffers) {
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
}

float FOD::LogScale(float v) {
  float const x = (v + 10000.0f) / 65536.0f;
  // The lower bound keeps log2 away from zero and negative arguments. The constants hold the ends
  // of the 16-bit range nearly in place: 0 maps to about 0 and 65535 to about 65535, while dark
  // values in between are spread apart.
  double const clipped = (double)x > 0.0015 ? (double)x : 0.0015;
  return (float)(log2(clipped) * 22465.6520106863 + 60933.0);
}

float FOD::Probability(float s) {
  // Two straight lines that meet at s = 0.6 with about 0.826. The result is 0 up to s of about
  // 0.2215 and reaches 1 at about 0.956.
  float p = s >= 0.6f ? 0.4887f * s + 0.533f : 2.183f * s - 0.4836f;
  return Clamp01(p);
}

float FOD::PairProbability(float (*a)[kSmall], float (*b)[kSmall], double exposureA, u64 factorA,
                           double exposureB, u64 factorB, float expected) {
  // The denominator is 0 while camera A has delivered no exposure, and the division below would
  // then have no meaning.
  double const den = exposureA * (double)factorA;
  if (den == 0.0 || expected == 0.0f) return 0.0f;
  double const ratio = exposureB * (double)factorB / den;
  double const deviation = fabs(ratio - (double)expected) / (double)expected * 100.0;
  // With 2.8286 expected, ratios from about 2.744 to 2.913 pass. The negated comparison also turns
  // away a NaN.
  if (!(deviation < 3.0)) return 0.0f;
  u32 const d = OcclusionDetection(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3], kSmallSide, kSmallSide);
  // A difference of 9600 gives s = 0.6, the point where Probability changes slope.
  return Probability((float)(d / 16000.0));
}

void FOD::CropCorners(float fovRatio, sFloatRect const& w0, sFloatRect const& w1, float corners[8]) {
  // The narrower view is placed centrally in camera 0's frame, then expressed as a fraction of
  // camera 0's statistics window. With z = 0.5 and both windows covering the full frame, c is 0.25
  // and the crop runs from 0.25 to 0.75 on both axes. Results may fall outside 0 to 1; Resize2
  // clamps them.
  double const z = (double)fovRatio, c = (1.0 - z) / 2.0;
  double const ax = c + w1.x * z, ay = c + w1.y * z;
  double const left = (ax - w0.x) / w0.width, right = (z * w1.width + ax - w0.x) / w0.width;
  double const top = (ay - w0.y) / w0.height, bottom = (z * w1.height + ay - w0.y) / w0.height;
  float const crop[8] = {(float)left, (float)top,    (float)right, (float)top,
                         (float)left, (float)bottom, (float)right, (float)bottom};
  memcpy(corners, crop, sizeof crop);
}

int FOD::Resize2(float const* src, u32 sw, u32 sh, u32 dh, u32 dw, float* dst, float corners[8]) {
  if (src == nullptr || dst == nullptr || corners == nullptr || sw == 0 || sh == 0 || dw == 0 || dh == 0) return 0;
  for (u32 i = 0; i < 8; ++i) corners[i] = Clamp01(corners[i]);
  float const tlx = corners[0], tly = corners[1], trx = corners[2], try_ = corners[3];
  float const blx = corners[4], bly = corners[5], brx = corners[6], bry = corners[7];
  if (fabsf(tlx - blx) > 1e-5f || fabsf(trx - brx) > 1e-5f || fabsf(tly - try_) > 1e-5f || fabsf(bly - bry) > 1e-5f)
    return 0;
  // Source cells per destination cell. A grid 32 wide cropped from 0.25 to 0.75 into 4 cells gives
  // sx = 4, with edges running from e0 = 8 to eLast = 24.
  float const sx = (trx - tlx) / (float)dw * (float)sw;
  float const sy = (bly - tly) / (float)dh * (float)sh;
  // EdgeWeight relies on steps of at least 1. Written as negations, the tests also refuse NaN
  // corners, which slip through the rectangle check above.
  if (!(sx >= 1.0f) || !(sy >= 1.0f)) return 0;
  float const e0 = tlx * (float)sw, f0 = tly * (float)sh;
  float const eLast = e0 + (float)dw * sx, fLast = f0 + (float)dh * sy;
  u32 const r0 = f0 > 0.0f ? (u32)f0 : 0, c0 = e0 > 0.0f ? (u32)e0 : 0;
  // The last edge may lie exactly on the image's end, so the bound on sh is what keeps the read
  // inside the source.
  for (u32 r = r0; r < sh && (long)r <= (long)fLast; ++r) {
    for (u32 j = 0; j < dh; ++j) {
      float const wr = EdgeWeight(r, f0 + (float)j * sy, f0 + (float)(j + 1) * sy);
      if (wr < 1e-5f) continue;
      for (u32 c = c0; c < sw && (long)c <= (long)eLast; ++c) {
        float const v = src[r * sw + c];
        for (u32 i = 0; i < dw; ++i) {
          float const wc = EdgeWeight(c, e0 + (float)i * sx, e0 + (float)(i + 1) * sx);
          if (wc >= 1e-5f) dst[j * dw + i] += wr * wc * v;
        }
      }
    }
  }
  // The weights of one destination cell add up to sx times sy, so this turns the sums into
  // averages.
  float const k = 1.0f / (sx * sy);
  for (u32 i = 0; i < dw * dh; ++i) dst[i] *= k;
  return 1;
}

u32 FOD::OcclusionDetection(float* A0, float* A1, float* A2, float* A3, float* B0, float* B1, float* B2, float* B3,
                            u32 width, u32 height) {
  // Works in four steps: scale three channels by a gain from the fourth, let rows of B shift by
  // one, remove each channel's mean, then average what differs. The first three channels of both
  // sets are overwritten, so a second call on the same grids would give another result.
  if (!A0 || !A1 || !A2 || !A3 || !B0 || !B1 || !B2 || !B3) return 0;
  u32 const n = width * height;
  if (n == 0) return 0;
  float* A[3] = {A0, A1, A2};
  float* B[3] = {B0, B1, B2};
  for (u32 i = 0; i < n; ++i) {
    // The gain falls as the fourth channel rises: 4 at a value of 0, 1 at 65536.
    double const gA = 4.0 / ((double)A3[i] * 3.0 / 65536.0 + 1.0);
    double const gB = 4.0 / ((double)B3[i] * 3.0 / 65536.0 + 1.0);
    for (u32 k = 0; k < 3; ++k) {
      A[k][i] = (float)(A[k][i] * gA);
      B[k][i] = (float)(B[k][i] * gB);
    }
  }
  // Distance between cell i of A and cell j of B, taken as the largest of the three channel
  // differences. It captures by reference, so it sees the scaled, shifted and mean-free values as
  // the steps below produce them.
  auto diff = [&](u32 i, u32 j) {
    float m = 0.0f;
    for (u32 k = 0; k < 3; ++k) {
      float const d = fabsf(A[k][i] - B[k][j]);
      if (d > m) m = d;
    }
    return m;
  };
  // A row of the other camera one grid row higher matches better: take it
  // (walking from the end, the row above is read before it changes).
  if (n > width)
    for (u32 i = n - 1; i >= width; --i)
      if (diff(i, i - width) < diff(i, i))
        for (u32 k = 0; k < 3; ++k) B[k][i] = B[k][i - width];
  double dc = 0.0;
  for (u32 k = 0; k < 3; ++k) {
    double ma = 0.0, mb = 0.0;
    for (u32 i = 0; i < n; ++i) ma += A[k][i], mb += B[k][i];
    ma /= n, mb /= n;
    // Subtracting the means leaves only the pattern within each grid; the largest gap between the
    // means is kept in dc first.
    for (u32 i = 0; i < n; ++i) A[k][i] = (float)(A[k][i] - ma), B[k][i] = (float)(B[k][i] - mb);
    double const d = fabs(ma - mb);
    if (d > dc) dc = d;
  }
  u64 sum = 0;
  for (u32 i = 0; i < n; ++i) sum += (u32)diff(i, i);
  // A uniform difference vanishes with the means, so 0.4 of the largest mean gap serves as a lower
  // limit. With a mean of 2000 and a gap of 9000 the result is 3600, which Probability receives as
  // 0.225.
  double const mean = (double)sum / n, floor = 0.4 * dc;
  return (u32)(mean > floor ? mean : floor);
}

int FOD::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  unsigned long const channel = IndexChannel(pin);
  // While disabled, each call still posts a message with the valid flag at 0. Refused frames and
  // the first frame of a pair post nothing.
  if (pin != IndexCompose(channel, 0, 0) || enabled == 0) {
    Post(channel, 0, 0.0f, 0);
    Release(count, buffers);
    return 0;
  }
  CBuffer* statBuf = count > 0 ? buffers[0] : nullptr;
  CBuffer* metaBuf = count > 1 ? buffers[1] : nullptr;
  if (statBuf == nullptr || metaBuf == nullptr || statBuf->address[0] == nullptr || metaBuf->address[0] == nullptr ||
      statBuf->size[0] < kStatRecordBytes || metaBuf->size[0] < kMetaRecordBytes) {
    LUMO_ERR("%s: channel %lu: frame without its statistics and metadata records\n", Name(), channel);
    Release(count, buffers);
    return 0;
  }
  u8 const* st = static_cast<u8 const*>(statBuf->address[0]);
  u8 const* meta = static_cast<u8 const*>(metaBuf->address[0]);
  u32 const statBytes = statBuf->size[0];

  // The two data areas: at their address, or at an offset inside the record.
  u8 const* area[2] = {nullptr, nullptr};
  u32 areaSize[2] = {0, 0};
  static const u32 at[2][3] = {{kStatData1Address, kStatData1Offset, kStatData1Size},
                               {kStatData2Address, kStatData2Offset, kStatData2Size}};
  for (u32 a = 0; a < 2; ++a) {
    u64 const address = Read<u64>(st, at[a][0]);
    u32 const offset = Read<u32>(st, at[a][1]);
    areaSize[a] = Read<u32>(st, at[a][2]);
    if (address != 0) {
      area[a] = reinterpret_cast<u8 const*>((uintptr_t)address);
    } else if ((u64)offset + areaSize[a] <= statBytes) {
      // The sum in the test above is widened to 64 bits, so a large offset cannot wrap around and
      // appear to fit.
      area[a] = st + offset;
    } else {
      LUMO_ERR("%s: statistics data area %u (%u bytes at %u) beyond the %u-byte record\n", Name(), a + 1,
               areaSize[a], offset, statBytes);
      Release(count, buffers);
      return 0;
    }
    // Drops stale cache lines before the samples are read from memory.
    if (areaSize[a] != 0) lumoCacheInvalidate(area[a], areaSize[a]);
  }

  u32 const sync = Read<u32>(meta, kMetaSyncWord);
  u32 const syncCounter = sync & 0xFFFFFF;
  // Bits 24 to 27 hold the kind and the low 24 bits the counter. Counters up to the last reset are
  // skipped, so frames from before a broken pair cannot enter the next one; as the reset value
  // starts at 0, a counter of 0 is skipped too.
  if (((sync >> 24) & 0xF) != kSyncKindPaired || syncCounter <= lastResetCounter) {
    Release(count, buffers);
    return 0;
  }

  u8 const camera = meta[kMetaCameraIndex];
  u32 const frameWord = Read<u32>(meta, kMetaFrameWord);
  u32 const windowSize = Read<u32>(st, kStatWindowSize);
  // Width is in the upper half and height in the lower: 0x01000080 means 256 x 128.
  windowWidth = (u16)(windowSize >> 16), windowHeight = (u16)windowSize;
  u16 const cellWidth = Read<u16>(st, kStatCellWidth), cellHeight = Read<u16>(st, kStatCellHeight);
  u32 const stride = Read<u32>(st, kStatCellStride);
  // Bytes divided by planes and by 2 bytes per sample: 6144 bytes in 4 planes are 768 cells,
  // exactly kMaxCells. Too few planes, including 0, give no cells and avoid dividing by zero.
  u32 const cells = stride >= 4 ? areaSize[0] / stride / 2 : 0;
  u32 const gridWidth = cellWidth != 0 ? windowWidth / cellWidth : 0;
  u32 const gridHeight = cellHeight != 0 ? windowHeight / cellHeight : 0;
  // A record of more cells than the grids hold, of fewer planes than the
  // four channels, or whose window needs more cells than it carries, is
  // refused.
  if (cells > kMaxCells || stride < 4 || gridWidth == 0 || gridHeight == 0 || gridWidth * gridHeight > cells ||
      camera >= channels) {
    LUMO_ERR("%s: channel %lu: statistics record refused (%u cells of stride %u, grid %u x %u, camera %u)\n", Name(),
             channel, areaSize[0] / (stride != 0 ? stride : 1) / 2, stride, gridWidth, gridHeight, (u32)camera);
    Release(count, buffers);
    return 0;
  }

  // The statistics window of this frame, normalised in the raw frame.
  u8 const shiftX = st[kStatShiftX], shiftY = st[kStatShiftY];
  double fx, fy;
  u32 domain;
  if (meta[kMetaRawScaled] != 0) {
    // The scale word has 16 fraction bits, and the shift is masked to 31 because a wider shift of
    // a 32-bit value is undefined. A scale of 1.0 with a shift of 1 gives fx = 0.5, so a window
    // position of 100 becomes 200 below.
    fx = (Read<u32>(st, kStatScaleX) / 65536.0) / (double)(1u << (shiftX & 31));
    fy = (Read<u32>(st, kStatScaleY) / 65536.0) / (double)(1u << (shiftY & 31));
    domain = 1;  // sensor crop
  } else {
    fx = 1.0 / (double)(1u << (shiftX & 31));
    fy = 1.0 / (double)(1u << (shiftY & 31));
    domain = 2;  // ISP input
  }
  // A scale word of 0 would mean dividing by zero; the channel then keeps its earlier window.
  if (fx > 0.0 && fy > 0.0) {
    sBTRect r;
    r.x = Rounded(Read<u16>(st, kStatWindowX) / fx);
    r.y = Rounded(Read<u16>(st, kStatWindowY) / fy);
    r.width = Rounded(windowWidth / fx);
    r.height = Rounded(windowHeight / fy);
    if (CProcWindowService* pw = CProcWindowService::instance) {
      sBTRect mapped = r;
      pw->MapAbsoluteRect(camera, domain, 0, &r, &mapped, frameWord, false);
      // A window the service cannot place (no frame size recorded) keeps
      // the channel's previous one.
      sFloatRect w{0.0f, 0.0f, 0.0f, 0.0f};
      pw->NormalizeRawRect(camera, &mapped, &w, frameWord);
      if (channel < channels && w.width > 0.0f && w.height > 0.0f && isfinite(w.x) && isfinite(w.y) &&
          isfinite(w.width) && isfinite(w.height))
        windows[channel] = w;
    }
  }

  // Grids and their 4 x 4 logarithmic shrink.
  float (*grids)[kMaxCells] = camera == 0 ? gridsA : gridsB;
  float (*small)[kSmall] = camera == 0 ? smallA : smallB;
  // The statistics block writes its thumbnails one after another, a plane
  // of one sample per cell each: channel k of cell i is word k x cells + i.
  for (u32 k = 0; k < 4; ++k)
    for (u32 i = 0; i < cells; ++i) grids[k][i] = (float)Read<u16>(area[0], 2 * (k * cells + i));
  float corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  // Only camera 0 is cropped; the other camera's grid is used whole. The windows are stored by
  // channel, so this counts on channel 0 carrying camera 0. The window of channel 1 is the last
  // one stored, or the full frame after a reset.
  if (camera == 0 && channels >= 2) CropCorners(Read<float>(meta, kMetaFovRatio), windows[0], windows[1], corners);
  for (u32 k = 0; k < 4; ++k) {
    // Resize2 adds to its destination, so the previous frame's values must go first.
    memset(small[k], 0, sizeof small[k]);
    float c[8];
    memcpy(c, corners, sizeof c);
    Resize2(grids[k], gridWidth, gridHeight, kSmallSide, kSmallSide, small[k], c);
    for (u32 i = 0; i < kSmall; ++i) small[k][i] = LogScale(small[k][i]);
  }
  u32 const exposure =
      (u32)Read<u16>(meta, kMetaExposureTerm0) * Read<u16>(meta, kMetaExposureTerm1) * Read<u16>(meta, kMetaExposureTerm2);
  u64 const factor = Read<u32>(meta, kMetaExposureFactor);
  if (camera == 0)
    exposureA = (double)exposure, factorA = factor;
  else
    exposureB = (double)exposure, factorB = factor;

  i8 const pair = (i8)meta[kMetaPairByte];
  if (pairPending == 0) {
    // The first frame of a pair only leaves its small grid and exposure behind; the comparison
    // waits for a frame with a different pair byte.
    pairPending = 1;
    pairByte = pair;
  } else if (pair == pairByte) {
    // Two frames of one camera in a row: the pair starts again from frames
    // after this one.
    lastResetCounter = syncCounter;
    memset(smallA, 0, sizeof smallA);
    memset(smallB, 0, sizeof smallB);
    Post(channel, 0, 0.0f, 1);
    pairByte = -1, pairPending = 0;
  } else {
    // This uses up both small grids, as the detection changes them in place. Each camera's next
    // accepted frame rebuilds its own.
    probability = PairProbability(smallA, smallB, exposureA, factorA, exposureB, factorB, syncExposureRatio);
    // The cast truncates: 0.5 becomes 127 and 1.0 becomes 255.
    probabilityByte = (u8)(probability * 255.0f);
    resultValid = 1;
    Post(channel, probabilityByte, probability, 1);
    pairByte = -1, pairPending = 0;
  }
  Release(count, buffers);
  return 0;
}
