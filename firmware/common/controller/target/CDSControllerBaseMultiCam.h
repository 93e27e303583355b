// Zoom limits and multi-camera arithmetic of the camera controller as pure
// functions of their inputs: the controller gathers the inputs from the
// channel record, the platform and the chip, and calls these.
#pragma once

#include "common/controller/target/CDSControllerBase.h"

struct sMaxZoomInput {
  u32 platformID;
  int chipID;
  u32 sensorModel;
  u32 configuration;
  u32 outputWidth[2], outputHeight[2];
  u32 sourceWidth[2], sourceHeight[2];  // the scaler rectangle each output takes
  bool outputEnabled[2];
  bool cfov;
  bool forcedFlowType3;
  bool fesZoom;
  bool sbs;
  u32 frontEndWidth, frontEndHeight;
  u32 processingWidth, processingHeight;
  u32 preScaledCropWidth;
};

// The platform's sensor margin in 1/4096 of a size.
u32 DSCZoomMarginGet(u32 platformID, u32 sensorModel);
void DSCMaxZoomFactorCompute(sMaxZoomInput const& in, sMaxZoomFactor* z);
// The picture the front-end scaler scales to the processing size, in
// pre-scaled pixels: the front-end output size when one is recorded, else
// the FES crop, else the whole scaler input (the streaming path records no
// front-end output size). The face-detection sizing and the zoom limits
// both measure the front end's zoom against it.
void DSCFrontEndSizeGet(sDSCChannelInfo const* record, u32* width, u32* height);
// The slave's frame skip ratio for a u8.8 frame rate: the rate divided by
// 10, rounded up.
u32 DSCSlaveSkipRatio(u16 frameRate);
// The slave of a master channel: 1 for master 0, 0 for master 1, else 3.
unsigned long DSCSlaveChannelOf(long master);
