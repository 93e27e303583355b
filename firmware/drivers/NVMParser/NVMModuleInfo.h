// The module-information record of an image-sensor driver, as far as the
// module-memory parsers fill it.
#pragma once

#include "lumo/lumoTypes.h"

struct sCImageSensorModuleInfo {
  u16 moduleIntegrator;  // integrator and plant code
  u16 moduleActuator;
  u16 moduleLensID;
  u16 moduleIRFilterID;
  u16 moduleDriver;
  u16 moduleBuild;  // camera build
  u16 moduleYear;
  u16 moduleWorkWeek;
  u16 moduleDayofWeek;
  char moduleSerialNumString[20];
};
