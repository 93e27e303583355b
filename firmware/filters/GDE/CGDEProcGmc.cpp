// The online calibration check of the structured-light depth path. After a
// projected frame the filter hands the host the engine's point list, the
// depth calibration and a parameter block in one remote request; the host
// checks the calibration against the points and answers with a status in the
// block. On success the filter adopts the calibration the host wrote back; on
// a status that points at camera 1's rotation it tries fifteen fixed
// rotations, one a frame, until the host is satisfied or the scan ends.
#include <math.h>
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/GDE/GDEFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoMsg.h"
#include "rtxcapi.h"

namespace {

constexpr double kNoTemperature = 99999.0;
constexpr double kStatusNotSent = -102.0;
constexpr double kStatusCallFailed = -100.0;
constexpr u32 kPointsBuffer = 5, kMapBuffer0 = 0, kMapBuffer1 = 1, kSparseBuffer = 2;
constexpr u32 kMapBytes = 797696, kSparseBytes = 236544;

// Rotations of the scan, radians: about X, about Z.
constexpr double kScan[15][2] = {{0, 0},          {-0.016, 0},      {0.016, 0},       {-0.008, 0},
                                 {0.008, 0},      {0, -0.015},      {0, 0.015},       {-0.016, -0.015},
                                 {-0.016, 0.015}, {0.016, -0.015},  {0.016, 0.015},   {-0.008, -0.015},
                                 {-0.008, 0.015}, {0.008, -0.015},  {0.008, 0.015}};

// Host statuses that say camera 1's rotation is off: the scan's cue.
bool ScanStatus(double status) {
  static double const kList[] = {-1, -2, -3, -4, -5, -6, -11, -12};
  for (double s : kList)
    if (status == s) return true;
  return false;
}

double GetF64(u8 const* at) {
  double v;
  memcpy(&v, at, 8);
  return v;
}
void PutF64(u8* at, double v) { memcpy(at, &v, 8); }
void Put32(u8* at, u32 v) { memcpy(at, &v, 4); }

}  // namespace

bool CGDEProc::GlentGMCRunPossible() const {
  return (regsType == 0 || regsType == 2 || regsType == 3 || regsType == 15) && gmcOutstanding == 0;
}

void CGDEProc::GlentGMCScanRotation(u32 step, double const saved[9], double out[9]) {
  double const x = kScan[step < kGmcScanSteps ? step : 0][0], z = kScan[step < kGmcScanSteps ? step : 0][1];
  double const cx = cos(x), sx = sin(x), cz = cos(z), sz = sin(z);
  double const rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
  double const rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
  double zx[9];
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) zx[3 * r + c] = rz[3 * r] * rx[c] + rz[3 * r + 1] * rx[3 + c] + rz[3 * r + 2] * rx[6 + c];
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c)
      out[3 * r + c] = zx[3 * r] * saved[c] + zx[3 * r + 1] * saved[3 + c] + zx[3 * r + 2] * saved[6 + c];
}

// One empty buffer list on the use case's infrared-exposure pin: the check
// is done (or did not run) for this frame.
static void NotifyExposure(CPipe* pipe, u32 sequence) {
  if (pipe == nullptr) return;
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.count = 1;
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, sequence, LUMO_MSG_BUFFREF_BASE);
  if (pipe->Post(reinterpret_cast<lumoMsg const*>(&m), 0) != 0) CLogger::Print("GDE: calibration-check notice dropped\n");
}

void CGDEProc::GlentGMCRun(u32 useCase) {
  if (useCase >= 5) return;
  sOutputRecord& out = outputs[useCase];
  u8* params = shared != nullptr ? shared + kGmcParamsAt : nullptr;
  u8* points = static_cast<u8*>(driverBuffers[kPointsBuffer]);
  if (!GlentGMCRunPossible() || params == nullptr || points == nullptr || calibration == nullptr) {
    if (params != nullptr) PutF64(params + kGmcStatusAt, kStatusNotSent);
    if (gmcState != 3) gmcState = 0;
    NotifyExposure(OutputPipe(out.exposurePin), postSequence++);
    return;
  }
  u64 const start = IspTimeCodeGet();
  memset(&gmcRequest, 0, sizeof gmcRequest);
  u32 calFlag;
  if (gmcState == 0 || gmcState == 3) {
    gmcMode = 0;
    calFlag = gmcFlags & 2;
    lastGmcTemperature = curTemperature;
  } else {
    gmcMode = 1;
    gmcScanStep = 0;
    calFlag = forcedGmc & 2;
    if (curDepth != nullptr) {
      u16 const v = static_cast<u16>(regsType + 1000u * presetVariant);
      memcpy(curDepth + 12, &v, 2);
    }
  }
  // A scan keeps the face that began it.
  if (gmcScanActive == 0) {
    i16 const colour = curMeta != nullptr ? GDEFrameMeta(curMeta)->colourInput : 0;
    GlentGetLastFace(&gmcFace, colour != 0);
  }
  gmcFaceValid = gmcFace.valid == 1 && gmcFace.fromColour == 0 ? 1 : 0;

  // The points: the engine's count, at most 8,000, and 8 bytes each after a
  // 64-byte head.
  u32 n = drv != nullptr ? drv->GetWMADataCounter(kGDEWMACh5) : 0;
  if (n > kGmcMaxPoints) n = kGmcMaxPoints;
  u32 const pointBytes = n * 8 + 64;
  CBuffer* slot = out.slots[2];
  if (slot != nullptr && slot->address[0] != nullptr && slot->size[0] >= pointBytes) {
    lumoCacheInvalidate(slot->address[0], pointBytes);
    memcpy(points, slot->address[0], pointBytes);
  }
  u16 const count16 = static_cast<u16>(n);
  memcpy(points, &count16, 2);
  lumoCacheClean(points, pointBytes);

  // The parameter block; the results part is the host's.
  memset(params, 0, kGmcResultsAt);
  Put32(params + 0, 4);
  Put32(params + 4, static_cast<u32>(refSet));
  if (drv != nullptr) memcpy(params + 8, &drv->DepthConfig(), sizeof(WCEDepthConfig));
  params[388] = gmcFaceValid;
  if (gmcFaceValid != 0) {
    u32 const rect[4] = {gmcFace.x, gmcFace.y, gmcFace.width, gmcFace.height};
    memcpy(params + 392, rect, 16);
  }
  Put32(params + 408, gmcMode);
  Put32(params + 412, gmcScanStep);
  if (drv != nullptr) {
    sGlentShiftParams const shift = drv->GetShiftParams();
    memcpy(params + 416, &shift, sizeof shift < 28 ? sizeof shift : 28);
  }
  memcpy(shared, calibration, kCalibrationBytes);
  lumoCacheClean(shared, kSharedBytes);

  // With few points the host also gets the maps to look for more.
  u32 buffers = 3;
  if (n < kGmcFewPoints && driverBuffers[kMapBuffer0] != nullptr && driverBuffers[kMapBuffer1] != nullptr &&
      driverBuffers[kSparseBuffer] != nullptr) {
    for (u32 s = 0; s < 2; ++s) {
      CBuffer* map = out.slots[s];
      if (map == nullptr || map->address[0] == nullptr) continue;
      u32 const bytes = map->size[0] < kMapBytes ? static_cast<u32>(map->size[0]) : kMapBytes;
      lumoCacheInvalidate(map->address[0], bytes);
      memcpy(driverBuffers[s], map->address[0], bytes);
    }
    lumoCacheClean(driverBuffers[kMapBuffer0], kMapBytes);
    lumoCacheClean(driverBuffers[kMapBuffer1], kMapBytes);
    lumoCacheClean(driverBuffers[kSparseBuffer], kSparseBytes);
    buffers = 6;
  }
  auto arg = [&](u32 i, void const* address, u32 size, u32 flag) {
    gmcRequest.arguments[i].address = static_cast<u32>(reinterpret_cast<uintptr_t>(address));
    gmcRequest.arguments[i].size = size;
    gmcRequest.arguments[i].flags = flag;
  };
  arg(0, points, pointBytes, 1);
  arg(1, shared, kCalibrationBytes, calFlag);
  arg(2, params, kGmcParamsBytes, 1);
  if (buffers == 6) {
    arg(3, driverBuffers[kMapBuffer0], kMapBytes, 1);
    arg(4, driverBuffers[kMapBuffer1], kMapBytes, 1);
    arg(5, driverBuffers[kSparseBuffer], kSparseBytes, 1);
  }
  gmcRequest.asynchronous = 1;
  gmcRequest.procedure = kGmcRequestKind;
  gmcRequest.argumentCount = buffers;
  gmcRequest.completion = &CGDEProc::GlentGMCRPCDone;
  CGDEProc* self = this;
  memcpy(gmcRequest.caller, &self, sizeof self);
  gmcOutstanding = 1;
  gmcSendTime = IspTimeCodeGet();
  if (gmcState != 3) gmcState = 100;
  // A request that could not be sent is a failed call: the task learns it
  // as it would the host's answer, so nothing waits for ever.
  if (CRPCClient::instance == nullptr || CRPCClient::instance->SendUserRequest(&gmcRequest) != 0) {
    LUMO_ERR("GDE: calibration-check request not sent");
    gmcRpcStatus = 1;
    if (signals[1] != 0) KS_signal(signals[1]);
  }
  CLogger::Print("GMC RPC v%d Sent! Face=%d(V:%d,C:%d, x:%d, y:%d, w:%d, h:%d) Temp=%f (%d uSec), T:%d\n", 4,
                 (int)gmcFace.valid, (int)params[388], (int)gmcFace.fromColour, (int)gmcFace.x, (int)gmcFace.y,
                 (int)gmcFace.width, (int)gmcFace.height, lastGmcTemperature, (int)(IspTimeCodeGet() - start),
                 (int)gmcMode);
}

void CGDEProc::GlentGMCRPCDone(CRPCClient::_sRPCUserRequestCmd* request, u32 status) {
  if (request == nullptr) return;
  CGDEProc* self = nullptr;
  memcpy(&self, request->caller, sizeof self);
  if (self == nullptr) return;
  self->gmcRpcStatus = status;
  if (self->signals[1] != 0) KS_signal(self->signals[1]);
}

void CGDEProc::GlentGMCProcessResults(u32 useCase) {
  u8* params = shared != nullptr ? shared + kGmcParamsAt : nullptr;
  if (params != nullptr) lumoCacheInvalidate(shared, kSharedBytes);
  double status = params != nullptr ? GetF64(params + kGmcStatusAt) : kStatusCallFailed;
  CLogger::Print("Got GMC Results: RPCStatus=%d controllerStatus=%f (%d uSec)! T:%d UC:%u\n", (int)gmcRpcStatus,
                 status, (int)(IspTimeCodeGet() - gmcSendTime), (int)gmcMode, (unsigned)useCase);
  if (gmcRpcStatus != 0 || params == nullptr) {
    if (params != nullptr) PutF64(params + kGmcStatusAt, kStatusCallFailed);
    // From the fourth failure on, the check is given up until the
    // filter's variables are reset.
    ++gmcFailures;
    bool const retry = gmcFailures < 4;
    gmcState = gmcMode == 0 ? (retry ? 0 : 2) : gmcMode == 1 ? (retry ? 4 : 2) : 2;
    // Given up in the middle of a scan, the check ends as a scan without
    // success does: no trial rotation the host never confirmed stays in
    // the calibration.
    if (gmcState == 2 && gmcScanActive != 0) {
      LUMO_ERR("GDE: calibration check given up at scan step %u after %u failed calls; camera 1's rotation restored",
               (unsigned)gmcScanStep, (unsigned)gmcFailures);
      GlentGMCScanRestore();
    }
  } else if (gmcMode != 0) {
    memcpy(gmcFrontStereoResults, params + kGmcResultsAt, kGmcResultsBytes);
    if (status != 0.0) {
      gmcState = 2, gmcReportState = 1, gmcFrontStereoState = 2;
    } else {
      gmcScanActive = 0;
      if ((forcedGmc & 2) == 0 && calibration != nullptr) {
        CalLock l(calLock);
        memcpy(calibration, shared, kCalibrationBytes);
      }
      regsType = kRegsNone;
      gmcState = 1, gmcReportState = 2, gmcFrontStereoState = 1;
    }
  } else {
    GlentGMCProcessResultsIrProjector();
  }
  if ((gmcFlags & 1) != 0 && gmcState != 3) gmcState = 0;
  if ((forcedGmc & 1) != 0) gmcState = 4;
  gmcOutstanding = 0;
  if (useCase <= 3) NotifyExposure(OutputPipe(outputs[useCase].exposurePin), postSequence++);
}

void CGDEProc::GlentGMCProcessResultsIrProjector() {
  u8 const* params = shared + kGmcParamsAt;
  memcpy(gmcResults, params + kGmcResultsAt, kGmcResultsBytes);
  double const status = GetF64(params + kGmcStatusAt);
  if (status != 0.0) gmcState = 2;
  bool finished = false;
  if (status == 0.0) {
    gmcScanActive = 0;
    gmcScanStep = 0;
    if ((gmcFlags & 2) == 0 && calibration != nullptr) {
      CalLock l(calLock);
      memcpy(calibration, shared, kCalibrationBytes);
    }
    regsType = kRegsNone;
    gmcState = 1;
    gmcResultState = 1;
    finished = true;
  } else if (ScanStatus(status) || gmcScanActive != 0) {
    if (gmcFaceValid == 0) {
      gmcFaceWait = kGmcFaceWait;
      gmcResultState = 2;
      return;
    }
    CalLock l(calLock);
    double* rotation = calibration != nullptr ? calibration->camera1Rotation : nullptr;
    if (gmcScanStep < kGmcScanSteps) {
      gmcState = 3;
      gmcScanActive = 1;
      if (gmcScanStep == 0 && rotation != nullptr) memcpy(gmcSavedRotation, rotation, sizeof gmcSavedRotation);
      if (rotation != nullptr) GlentGMCScanRotation(gmcScanStep, gmcSavedRotation, rotation);
      CLogger::Print("GMC Scan Mode %d/%d (rotX=%f rotZ=%f)!\n", (int)gmcScanStep + 1, (int)kGmcScanSteps,
                     kScan[gmcScanStep][0], kScan[gmcScanStep][1]);
      ++gmcScanStep;
    } else {
      CLogger::Print("GMC Scan Mode Failed!\n");
      if (rotation != nullptr) memcpy(rotation, gmcSavedRotation, sizeof gmcSavedRotation);
      gmcScanStep = 0;
      gmcState = 2;
      gmcScanActive = 0;
      finished = true;
    }
    regsType = kRegsNone;
    gmcResultState = static_cast<u16>(gmcState);
    lastGmcTemperature = kNoTemperature;
  } else {
    gmcScanActive = 0;
    gmcResultState = 2;
    gmcReportState = 2;
    finished = true;
  }
  if (finished && gmcFaceWait == 0) gmcReportState = 1;
}

void CGDEProc::GlentGMCScanAbort() {
  LUMO_ERR("GDE: scan step %u of the calibration check could not run; scan ended", (unsigned)gmcScanStep);
  GlentGMCScanRestore();
}

void CGDEProc::GlentGMCScanRestore() {
  if (gmcScanActive != 0 && calibration != nullptr) {
    CalLock l(calLock);
    memcpy(calibration->camera1Rotation, gmcSavedRotation, sizeof gmcSavedRotation);
  }
  gmcScanStep = 0;
  gmcScanActive = 0;
  gmcState = 2;
  gmcResultState = 2;
  regsType = kRegsNone;
}

bool CGDEProc::GlentGMCReread() {
  u32 w = 0, h = 0;
  drv->GetRGSize(&w, &h);
  // The kept picture must be of this frame's geometry: another one would
  // be read back cut into the wrong lines.
  if (tiledValid == 0 || driverBuffers[3] == nullptr || tiledRg != (w << 16 | h)) {
    LUMO_ERR("GDE: scan step %u has no kept picture of %u x %u to re-read; the frame's own is matched",
             (unsigned)gmcScanStep, (unsigned)w, (unsigned)h);
    return false;
  }
  if (!drv->SetRMAChannelDR(0, reinterpret_cast<uintptr_t>(driverBuffers[3]), kTiledBytes, drv->TiledStride()))
    return false;
  tiledReread = 1;
  return true;
}

void CGDEProc::GlentGMCCheckReRun() {
  if (slUseCase != 0 || lastGmcTemperature == kNoTemperature) return;
  if (fabs(static_cast<double>(curTemperature) - lastGmcTemperature) > 8.0) gmcState = 0;
}

void CGDEProc::GlentGMCColorRun() {
  if ((gmcFlags & 4) != 0 || curMeta == nullptr || calibration == nullptr) return;
  i16 const c = GDEFrameMeta(curMeta)->colourInput;
  if (c == 0) return;
  CalLock l(calLock);
  if (calibration->colourCoefficient < 0.0) calibration->colourCoefficient = 0.000154;
  calibration->camera2.focalLength =
      calibration->colourBaseFocal + calibration->colourCoefficient * (static_cast<double>(c) - calibration->colourReferenceInput);
}
