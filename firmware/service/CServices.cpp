/*
 * Builds the ten camera services as named children of one object, owns them until its destructor
 * deletes them, and maps a camera channel to an orientation number for the running platform.
 */
#include "service/CServices.h"

#include "service/CCameraServices.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"
#include "service/CNoiseModel.h"
#include "service/CProcWindowService.h"
#include "service/CROIService.h"
#include "service/CServicesPlatform.h"
#include "service/PowerControlService/CPowerControlService.h"

CServices::CServices(char const* name, CObject* parent) : CObject(name, parent) {
  char n[kNameSize];
  motion = new CMotionService(NameAppend(n, "motion"), this, 1024, 20);
  lens = new CLensService(NameAppend(n, "lens"), this, 1024, 20);
  noiseModel = new CNoiseModel(NameAppend(n, "NoiseModel"), this, 4);
  tuning = new CTuningParamService(NameAppend(n, "tuning"), this);
  decimation = new CPipelineDecimationService(NameAppend(n, "Decimation"), this, 7, 26);
  hostMetaData = new CHostMetaDataService(NameAppend(n, "HostMetaData"), this);
  classifier = new CClassifierService(NameAppend(n, "Classifier"), this);
  // The service makes one ring for each of 3 kinds and 4 channels, so these two numbers apply to
  // 12 rings.
  roi = new CROIService(NameAppend(n, "ROI"), this, 35, 5);
  procWindow = new CProcWindowService(NameAppend(n, "ProcWin"), this, 4, 32);
  power = new CPowerControlServiceVuno(NameAppend(n, "ProcPower"), this);
}

CServices::~CServices() {
  delete power;
  delete classifier;
  delete hostMetaData;
  delete decimation;
  delete tuning;
  delete noiseModel;
  delete lens;
  delete motion;
  delete roi;
  delete procWindow;
}

// On a listed platform channels 0, 1 and 4 give 0 and the rest 1; elsewhere only channel 0 gives
// 0. Channel 1 therefore yields 0 on 0x50 but 1 on an unlisted 0x60.
u32 CServices::CameraOrientation(u32 platform, u32 channel) {
  static u16 const front[] = {0x50, 0x51, 0x52, 0x53, 0x90, 0x91, 0x92, 0xA0, 0xA1, 0xA2,
                              0xA4, 0xA7, 0xA8, 0xA9, 0xAA, 0xAC, 0xAD, 0xAF, 0xC2, 0xC3};
  for (u16 p : front)
    if (p == platform) {
      static u8 const byChannel[5] = {0, 0, 1, 1, 0};
      return channel < 5 ? byChannel[channel] : 1;
    }
  return channel == 0 ? 0 : 1;
}

u32 CServices::GetCameraOrientationByChannelId(u32 channel) { return CameraOrientation(ServicesPlatformID(), channel); }
