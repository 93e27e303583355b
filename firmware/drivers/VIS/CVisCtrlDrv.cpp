#include "drivers/VIS/CVisCtrlDrv.h"

#include <math.h>
#include <string.h>

#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "common/misc/CIspMetaDataCrc.h"
#include "common/misc/IspTimeBase.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CLogger.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"
#include "service/CServices.h"

namespace {

static_assert(sizeof(sLenCharacterizationValue) == sizeof(_sCameraCharacterizationData),
              "the lens service's characterisation is the camera model's 56 bytes");

// The camera model without a lens service (the service's own default).
_sCameraCharacterizationData DefaultCamera() {
  _sCameraCharacterizationData c;
  memset(&c, 0, sizeof c);
  c.reserved16 = 4, c.reserved20 = 0x103;
  c.threshold = 48.0f;
  c.c0Below = 2742.1f, c.c1Below = 0.9846f;
  c.c0Above = 2750.2f, c.c1Above = 0.7917f;
  c.sag = 36.67f;
  return c;
}

// A host record's section, null when the record or the section is absent.
u8* Section(void* host, u32 section) {
  u32 const offset = MetaDataSectionOffset(host, section);
  return offset != 0 ? static_cast<u8*>(host) + offset : nullptr;
}

template <class T>
void Put(u8* at, T value) {
  memcpy(at, &value, sizeof value);
}

bool HoldsStabMode(u32 mode) { return mode == 2 || mode == 5 || mode == 9; }

double Frequency() {
  u32 const f = IspTimestampFrequency();
  return f != 0 ? double(f) : 1.0;
}

// The crop margin the zoom factor takes: the setting when it lies strictly
// between 0 and 0.5, else 0.1.
float ZoomMargin(float setting) { return setting > 0 && setting < 0.5f ? setting : 0.1f; }

// The zoom of the warp output within the output picture, with the margin.
double ZoomFactor(CVisCtrlDrv::_sVisProcessFrameInfo const* info, float setting) {
  double const zx = info->outputWidth ? double(info->warpOutputWidth) / info->outputWidth : 1.0;
  double const zy = info->outputHeight ? double(info->warpOutputHeight) / info->outputHeight : 1.0;
  return (zx > zy ? zx : zy) * (1.0 + ZoomMargin(setting));
}

// The readout window (x, y, width, height) and the zoom crop inside it.
u32 FirstUsedLine(sMetaData const* m) { return m->imageRegion[1] + m->fesCrop[1]; }
u32 LinesCovered(sMetaData const* m) { return m->imageRegion[3]; }

}  // namespace

CVisCtrlDrv::CVisCtrlDrv(char const* name, CObject* parent, u32 channel) : CObject(name, parent), channel(channel) {
  memset(ring, 0, sizeof ring);
  memset(gravity, 0, sizeof gravity);
  memset(&core, 0, sizeof core);
  memset(bands, 0, sizeof bands);
  memset(warpBands, 0, sizeof warpBands);
  memset(&raw, 0, sizeof raw);
  memset(&picIn, 0, sizeof picIn);
  memset(&options, 0, sizeof options);
  memset(reserved80, 0, sizeof reserved80);
  memset(reserved3840, 0, sizeof reserved3840);
  memset(reserved3456, 0, sizeof reserved3456);
}

CVisCtrlDrv::~CVisCtrlDrv() = default;

void CVisCtrlDrv::ChannelStart() {
  initialised = 0;
  cameraLoaded = 0;
  motionReadPos = 0;
  lensReadPos = 0;
  lensShiftChoice = -1;
}

void CVisCtrlDrv::StreamCountersReset() {
  for (sStream& s : stream) s.count[0] = s.count[1] = 0, s.flag = 0, s.frameIndex = -1;
}

int CVisCtrlDrv::SliceAndBandChoice(u16 rate, i32 sliceOverride, i32 exponentOverride, u32 warpOutputHeight,
                                    u32* slices, u32* rowsPerBand) {
  if (slices == nullptr || rowsPerBand == nullptr) return -1;
  u32 n = rate < 115u * 256u ? 6 : rate <= 120u * 256u ? 2 : 1;
  u32 rows = rate < 115u * 256u ? 32 : 128;
  if (sliceOverride > 0) n = (u32)sliceOverride;
  if (exponentOverride > 0) rows = exponentOverride < 16 ? 1u << exponentOverride : 0x10000u;
  if (48u * rows < warpOutputHeight) rows *= 2;
  *slices = n;
  *rowsPerBand = rows;
  return n >= 1 && n <= 6 && rows >= 1 && rows <= 1200 ? 0 : -1;
}

u32 CVisCtrlDrv::LateSampleWait(double d, u32* expected) {
  if (!(d >= 0)) d = 0;
  u32 n = 1, wait;
  if (d <= 4.5) {
    wait = 5 - (u32)d;
  } else {
    double const steps = d / 4.5;
    n = steps < 1000 ? (u32)(steps + 1) : 1000;
    wait = steps < 1000 ? 5 * (u32)steps + 5 : 10;
  }
  if (wait > 10) wait = 10;
  if (expected != nullptr) *expected = n;
  return wait;
}

double CVisCtrlDrv::NeededCaptureEndMs(sMetaData const* m, _sVisProcessFrameInfo const* info, float margin) {
  double const r = m->readoutSpanUs / 1000.0, z = ZoomFactor(info, margin);
  u32 const covered = LinesCovered(m);
  double c = (1 - 1 / z) * r / 2 + double(m->frameTimestamp) / Frequency() * 1000.0 +
             (covered != 0 ? double(m->readoutSpanUs) * FirstUsedLine(m) / (covered * 1000.0) : 0.0) + 3 -
             m->exposureUs / 2000.0;
  return m->frameRate <= 0x7800 ? c + r / z : c + r / (2 * z);
}

void CVisCtrlDrv::AppendRecord(void const* p) {
  sMotionDataMeta const* m = static_cast<sMotionDataMeta const*>(p);
  _sGVSAttitudeSample s;
  memset(&s, 0, sizeof s);
  s.q = m->attitude;
  s.time = double(m->timestamp) / Frequency();
  s.valid = 1;
  ring[ringWrite] = s;
  gravity[ringWrite] = m->gravity;
  ringWrite = (ringWrite + 1) % kRing;
  if (ringWrite == ringOldest) ringOldest = (ringOldest + 1) % kRing;
  // The library's hand-over index is overtaken like the oldest entry.
  if (ringWrite == ringHandOver) ringHandOver = (ringHandOver + 1) % kRing;
}

void CVisCtrlDrv::GatherMotion(sMetaData const* meta, _sVisProcessFrameInfo const* info) {
  CMotionService const* ms = CMotionService::instance;
  u64 newest = 0;
  if (!ms->GetLatestIndex(&newest)) return;
  sMotionDataMeta const* rec = ms->GetRawMotionDataByIndex(newest);
  double const f = Frequency();
  if (rec == nullptr) {
    if (DbgLevelGet() >= 10) CLogger::Error("WRN: ", LUMO_FILE, __LINE__, "No pMotion data!!!\n");
  } else if (meta->frameRate >= 115u * 256u) {
    // Late samples: the frame's readout must be covered by the motion records.
    double const need = NeededCaptureEndMs(meta, info, cropMargin), have = double(rec->timestamp) / f * 1000.0;
    if (!(need < have)) {
      u32 n = 1;
      u32 waited = LateSampleWait(need - have, &n);
      ISP_delay(channel, waited);
      u64 now = 0;
      if (!ms->GetLatestIndex(&now)) return;
      for (u32 tries = 0; waited < 10 && now - newest < n && tries < 5; ++tries) {
        ISP_delay(channel, 1);
        ++waited;
        if (!ms->GetLatestIndex(&now)) return;
      }
      newest = now;
      if (float(waited) > longestWaitMs) longestWaitMs = float(waited);
    }
  }
  if (motionReadPos == 0) {
    // The first frame reads from the newest record older than the frame's
    // exposure by more than 6 ms.
    u64 const limit = u64((meta->exposureUs + 6000.0) * f / 1e6);
    u64 pos = newest;
    for (;;) {
      sMotionDataMeta const* r = ms->GetRawMotionDataByIndex(pos);
      if (pos == 0 || r == nullptr) break;
      if (r->timestamp < meta->frameTimestamp && meta->frameTimestamp - r->timestamp > limit) break;
      --pos;
    }
    motionReadPos = pos;
  }
  // Records older than the ring's length are gone for good: at most the
  // newest 128 are read.
  if (newest >= kRing && motionReadPos < newest - (kRing - 1)) motionReadPos = newest - (kRing - 1);
  for (u64 i = motionReadPos; i <= newest; ++i)
    if (sMotionDataMeta const* r = ms->GetRawMotionDataByIndex(i)) AppendRecord(r);
  motionReadPos = newest + 1;
}

void CVisCtrlDrv::FillRaw(sMetaData const* m, _sVisProcessFrameInfo const* info, float zoom) {
  u32 const ch = channel;
  bool const front = CServices::GetCameraOrientationByChannelId(ch) == 1;
  if (!cameraLoaded) {
    memset(&raw, 0, sizeof raw);
    // The lens service's model of the channel (its characterisation's value
    // part, the same 56 bytes), the built-in one without a service.
    sLenCharacterizationValue const* model =
        CLensService::instance != nullptr ? CLensService::instance->GetLenCharacterizationData(ch) : nullptr;
    if (model != nullptr)
      memcpy(&raw.camera, model, sizeof raw.camera);
    else
      raw.camera = DefaultCamera();
    if (front) {
      raw.camera.c0Below = raw.camera.c0Above = 2860.0f;
      raw.camera.c1Below = raw.camera.c1Above = 0.0f;
    }
    cameraLoaded = 1;
  }
  double const f = Frequency();
  raw.extraX = raw.extraY = 0;
  raw.width = info->inputWidth, raw.height = info->inputHeight;
  raw.camera.scale = core.pixelScale;
  raw.camera.cx = double(info->inputWidth / 2) - 1;
  raw.camera.cy = double(info->inputHeight / 2) - 1;
  raw.adjustNs = 0;
  double const frameTime = double(m->frameTimestamp) / f;
  raw.frameTime = frameTime;
  // Mean of the gravity's optical-axis component over the second around the frame.
  float const lo = float(frameTime - 0.5), hi = float(frameTime + 0.5);
  double sum = 0;
  u32 count = 0;
  for (u32 i = ringOldest; i != ringWrite; i = (i + 1) % kRing) {
    double const t = ring[i].time;
    if (t > lo && t < hi) sum += gravity[i].z, ++count;
  }
  raw.gravityZ = count != 0 ? float(sum / count) : 0.0f;
  raw.readoutUs = m->readoutSpanUs;
  raw.sensorLines = u16(m->imageLineCount);
  raw.readoutLines = raw.readoutLines2 = u16(LinesCovered(m));
  raw.firstLine = u16(FirstUsedLine(m));
  raw.zoom = zoom;
  raw.lensPosition = m->focusPosition;
  raw.lensTableCount = 0;
  raw.exposure = m->exposureUs / 1e6;
  u32 n = 0;
  for (u32 i = ringHandOver; i != ringWrite && n < kRing; i = (i + 1) % kRing) raw.attitudes[n++] = ring[i];
  raw.attitudeCount = n;
  ringHandOver = ringWrite;
  raw.hallCount = 0;
  CLensService* lens = CLensService::instance;
  if (options.applyLensShift && lens != nullptr && lens->LenXYCount(ch) != 0) {
    u64 const newest = lens->LenXYCount(ch) - 1;
    if (lensReadPos == 0)
      lensReadPos = newest > kRing - 1 ? newest - (kRing - 1) : 0;
    else if (lensReadPos + (kRing - 1) < newest)
      lensReadPos = newest - (kRing - 1);
    u32 k = 0;
    for (u64 i = lensReadPos; i <= newest && k < kRing; ++i) {
      _sLenPositionXY s;
      if (lens->GetLenXYByIndex(ch, i, &s) != 0) continue;
      raw.hall[k].x = s.x, raw.hall[k].y = s.y, raw.hall[k].time = double(s.timeStamp) / f;
      ++k;
    }
    raw.hallCount = k;
    lensReadPos = newest + 1;
  }
}

void CVisCtrlDrv::Process(void* host, sMetaData const* meta, CISPBESScalerDrvVuno* bes, _sVisProcessFrameInfo* info,
                          int* warpBuffer, unsigned warpBufferBytes, unsigned* warpWords, void const* gdcHeader,
                          void const* gdcTable, u32 const* gdcValid) {
  if (warpWords != nullptr) *warpWords = 0;
  if (meta == nullptr || info == nullptr) return;
  u8* const debug = Section(host, kSectionDebug);
  u8* const bandSection = Section(host, kSectionBands);
  u8 const* const input = Section(host, kSectionInput);
  u32 debugFlags = (stabEnabled ? 1u : 0u) | (warpEnabled ? 2u : 0u);
  if (debug != nullptr) Put<u32>(debug, 4), Put<u32>(debug + 4, debugFlags);
  if (bandSection != nullptr) Put<u32>(bandSection, 4), Put<u32>(bandSection + 4, 0);
  u32 mode = 0;
  if (input != nullptr) memcpy(&mode, input + kInputStabModeOffset, 4);
  if (input != nullptr && mode == 4) lensShiftChoice = 0;

  // 2. The attitude samples.
  if (CMotionService::instance == nullptr) return;
  GatherMotion(meta, info);

  // 3. The aspect of the warp output against the output picture.
  if (!stabEnabled) return;
  double const a = info->warpOutputHeight != 0 && info->outputWidth != 0 && info->outputHeight != 0
                       ? (double(info->warpOutputWidth) / info->warpOutputHeight) /
                             (double(info->outputWidth) / info->outputHeight)
                       : 0.0;
  bool const front = CServices::GetCameraOrientationByChannelId(channel) == 1;
  if (!(a > 1e-5)) return;
  u16 const inputWidth = info->inputWidth, outputWidth = info->outputWidth;
  info->inputWidth = u16(inputWidth * a), info->outputWidth = u16(outputWidth * a);

  // 4. The library's set-up, once a cycle.
  if (!initialised) {
    memset(&options, 0, sizeof options);
    options.reserved1 = 1;
    options.binned = 0;  // the frame record carries no binning
    options.reserved4 = 1, options.cropFitEnabled = 1, options.reserved6 = 1;
    options.strengthPercent = 80;
    options.timeOffsetMs = captureTimeOffsetMs;
    options.useCurrentTimes = 1;
    // Input lines per sensor line: over the lines the input covers, which a
    // scaler that cannot take the whole frame leaves short of the sensor's.
    u32 const covered = info->inputLinesCovered != 0 ? info->inputLinesCovered : meta->imageLineCount;
    options.pixelScale = covered != 0 ? float(info->inputHeight) / float(covered) : 1.0f;
    u32 slices = 0, rows = 0;
    SliceAndBandChoice(meta->frameRate, sliceOverride, exponentOverride, info->warpOutputHeight, &slices, &rows);
    options.slices = slices, options.rowsPerBand = rows;
    options.bypass = 0;
    options.reserved36 = 0xFFFFFFFFu;
    options.inputWidth = info->inputWidth, options.inputHeight = info->inputHeight;
    options.marginRatio = cropMargin > 0 && cropMargin < 0.5f ? cropMargin / 2 : 0.05f;
    options.cropMode = 1;
    options.outputWidth = info->warpOutputWidth, options.outputHeight = info->warpOutputHeight;
    CLensService const* lens = CLensService::instance;
    bool const stabiliser = lens != nullptr && lens->LenXYCount(channel) != 0;
    options.applyLensShift = stabiliser && (lensShiftChoice == -1 ? !front : lensShiftChoice != 0);
    if (_GVSProessInitCore(&core, &options) != 0)
      LUMO_ERR("%s: the stabilisation library refused its set-up (%u slices, %u rows a band)\n", Name(),
               options.slices, options.rowsPerBand);
    _GVSProessInitCore2(&core, &options);
    coreSetUp = 1;
    core.camera.cx = (info->inputWidth - 1) / 2.0, core.camera.cy = (info->inputHeight - 1) / 2.0;
    core.camera.mirror = front ? 1 : 0;
    _GVSInitHallContext(&core);
    reservedWord = 0;
    memset(reserved80, 0, sizeof reserved80);
    _GVSPrintOptionIn(&options);
    initialised = 1;
  }

  // 5. The valid input rectangle: a 16:9 area the distortion correction leaves.
  if (gdcHeader != nullptr && gdcTable != nullptr && gdcValid != nullptr && gdcValid[0] != 0 && gdcValid[1] != 0) {
    u64 const w = gdcValid[0], h = gdcValid[1];
    u64 const x = 16 * h / 9 < w ? 16 * h : 9 * w, k = x / 144;
    GVSSetupValidInputRect(&core, i32((i64(info->inputWidth) - i64(16 * k)) / 2),
                           i32((i64(info->inputHeight) - i64(9 * k)) / 2), i32(16 * k), i32(9 * k));
  } else {
    GVSSetupValidInputRect(&core, 0, 0, info->inputWidth, info->inputHeight);
  }

  // 6. A stabilisation mode change moves the lens-shift reference.
  if (input != nullptr && mode != lastStabMode) {
    _GVSUpdateHallContext(&core, HoldsStabMode(lastStabMode) && !HoldsStabMode(mode), HoldsStabMode(mode));
    lastStabMode = mode;
  }

  // 7. The sizes of this frame.
  options.inputWidth = info->inputWidth, options.inputHeight = info->inputHeight;
  options.outputWidth = info->warpOutputWidth, options.outputHeight = info->warpOutputHeight;
  GVSSetupParameters(&core, info->inputWidth, info->inputHeight, info->warpOutputWidth, info->warpOutputHeight);
  if (debug != nullptr) memcpy(debug + 8, &options, sizeof options);

  // 8-9. The frame input and the frame step.
  FillRaw(meta, info, float(ZoomFactor(info, cropMargin)));
  _GVSGetPicIn(&raw, &picIn);
  picIn.fullScaleShift = 0;  // the frame record carries no full-scale flag
  int stepped;
  if (debug != nullptr) {
    memcpy(debug + 0x4c, &raw, sizeof raw);
    memcpy(debug + 0x5ff8, &picIn, sizeof picIn);
    stepped = _GVSProcessOneFrame(&core, &picIn, bands);
    memcpy(debug + 0xc018, &picIn, sizeof picIn);
    memcpy(debug + 0x8018, &core, sizeof core);
    memcpy(debug + 0x1f6c, bands, sizeof bands);
  } else {
    stepped = _GVSProcessOneFrame(&core, &picIn, bands);
  }
  u32 const count = stepped == 0 && core.bandCount > 0 ? u32(core.bandCount) : 0;

  // 10. The band transforms for the host.
  if (bandSection != nullptr) {
    u32 const shown = count < kBandSectionBands ? count : kBandSectionBands;
    Put<u32>(bandSection + 4, shown);
    memcpy(bandSection + 8, bands, kBandSectionBands * sizeof bands[0]);
  }

  // 11. The frame info as it came.
  info->inputWidth = inputWidth, info->outputWidth = outputWidth;
  options.inputWidth = u32(options.inputWidth / a);

  // 12. The transforms as the warp takes them: crop-relative output pixels
  // to input pixels in the unscaled input grid.
  u32 const n = count < kWarpBands ? count : kWarpBands;
  u32 const rows = u32(core.context.rowsPerBand);
  u32 const heightCode = rows == 64 ? 3 : rows == 128 ? 4 : 2;
  double const cx = core.context.cropX, cy = core.context.cropY;
  for (u32 b = 0; b < n; ++b) {
    float const* t = bands[b];
    float* o = warpBands[b];
    for (u32 r = 0; r < 3; ++r) {
      double const d = r == 0 ? a : 1.0;
      o[3 * r + 0] = float(t[3 * r + 0] / d);
      o[3 * r + 1] = float(t[3 * r + 1] / d);
      o[3 * r + 2] = float((t[3 * r + 0] * cx + t[3 * r + 1] * cy + t[3 * r + 2]) / d);
    }
  }

  // 13. The back-end scaler.
  u32 const W = inputWidth, H = info->inputHeight, w = info->warpOutputWidth, h = info->warpOutputHeight;
  lastWarpResult = 0;
  if (gdcHeader != nullptr && gdcTable != nullptr && gdcValid != nullptr) {
    // The distortion table's hook takes the transforms; nothing builds it yet.
    if (warpEnabled) debugFlags |= 2;
  } else if (bes != nullptr) {
    u32 words = 0;
    if (n == 0 || bes->SetWarperM3DmaBuffer(warpBands[0], n, rows, W, H, w, h, 0, 0, 1, warpBuffer, warpBufferBytes,
                                            &words) != 0)
      words = 0;
    u32 const scalerCode = W <= 1024 ? 2 : W <= 2048 ? 1 : 0;
    u8 const s = info->verticalShift;
    if (!warpEnabled) {
      bes->SetupWarpConfig(0, 0, 0, 7, scalerCode, 0, 0, info->outputScaler, 1, 0, 0, 0);
    } else {
      debugFlags |= 2;
      bes->SetOutputPictureSizeFormat(info->outputWidth, info->outputHeight, w, h >> s, u16(info->outputSizeWord >> s),
                                      info->outputFormat, info->outputOption1, u8(info->outputOption2),
                                      u8(info->outputScaler), true, u8(info->outputOption3), 16, false);
      if (words != 0) {
        if (warpWords != nullptr) *warpWords = words;
        bes->SetupWarpConfig(heightCode - s, 1, 1, 7, scalerCode, 0, 0, info->outputScaler, 1, 0, 3, 1);
      }
    }
  }
  if (debug != nullptr) {
    Put<u32>(debug + 4, debugFlags);
    memcpy(debug + 0x436c, reserved3840, sizeof reserved3840);
    memcpy(debug + 0x5274, reserved3456, sizeof reserved3456);
    Put<i32>(debug + 0x5ff4, lastWarpResult);
  }
}
