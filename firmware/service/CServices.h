// The camera services registry: creates every camera service in one place
// when the generation controller initialises, and destroys them with it.
#pragma once

#include "lumo/CObject.h"

class CMotionService;
class CLensService;
class CNoiseModel;
class CTuningParamService;
class CPipelineDecimationService;
class CHostMetaDataService;
class CClassifierService;
class CROIService;
class CProcWindowService;
class CPowerControlServiceVuno;

class CServices : public CObject {
 public:
  CServices(char const* name, CObject* parent);
  ~CServices() override;
  // Orientation of a channel's camera (0 or 1) on the platform.
  static u32 GetCameraOrientationByChannelId(u32 channel);
  static u32 CameraOrientation(u32 platformID, u32 channel);

 private:
  CMotionService* motion;
  CLensService* lens;
  CNoiseModel* noiseModel;
  CTuningParamService* tuning;
  CPipelineDecimationService* decimation;
  CHostMetaDataService* hostMetaData;
  CClassifierService* classifier;
  CROIService* roi;
  CProcWindowService* procWindow;
  CPowerControlServiceVuno* power;
};
