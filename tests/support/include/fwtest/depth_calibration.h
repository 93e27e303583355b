// The depth calibration record a host would send (13,128 bytes), built from
// the numbers of a camera rig: the infrared camera (camera 3), the projector
// side (camera 1, with its margins and its centre as the baseline) and the
// colour camera (camera 2), the reference plane and the image size. Lengths
// in millimetres. Distortion tables stay zero (none).
#pragma once

#include <cstring>

#include "filters/GDE/GlentTypes.h"

namespace fwtest {

struct DepthRig {
  unsigned width = 1120, height = 1312;
  double irPitch = 0.0028, irFocal = 2.2, irCx = 1.57, irCy = 1.84;
  double projPitch = 0.0028, projFocal = 2.2, projCx = 1.57, projCy = 1.84;
  double colourPitch = 0.0014, colourFocal = 3.0, colourCx = 1.4, colourCy = 1.05;
  unsigned colourWidth = 2000, colourHeight = 1500;
  double baseline = 40.0;  // x of camera 1's centre
  double plane = 500.0;    // the reference plane
  unsigned char marginLeft = 16, marginRight = 16;
  double camera2Rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double camera2Centre[3] = {-15.0, 0.0, 0.0};
};

inline void BuildDepthCalibration(DepthRig const& r, sCIspCmdChGlentCalibration* c) {
  std::memset(c, 0, sizeof(*c));
  c->version = 3;
  c->camera1 = {r.projPitch, r.projFocal, r.projCx, r.projCy, {}, {}};
  c->camera2 = {r.colourPitch, r.colourFocal, r.colourCx, r.colourCy, {}, {}};
  c->camera3 = {r.irPitch, r.irFocal, r.irCx, r.irCy, {}, {}};
  c->camera2Width = static_cast<u16>(r.colourWidth);
  c->camera2Height = static_cast<u16>(r.colourHeight);
  std::memcpy(c->camera2Rotation, r.camera2Rotation, sizeof(c->camera2Rotation));
  std::memcpy(c->camera2Centre, r.camera2Centre, sizeof(c->camera2Centre));
  c->planeDistance = r.plane;
  c->planeNormal[2] = 1.0;
  c->marginLeft = r.marginLeft;
  c->marginRight = r.marginRight;
  c->imageWidth = static_cast<u16>(r.width);
  c->imageHeight = static_cast<u16>(r.height);
  for (int i = 0; i < 9; ++i) c->camera1Rotation[i] = (i % 4 == 0) ? 1.0 : 0.0;
  c->camera1Centre[0] = r.baseline;
  c->camera1Centre3[0] = r.baseline;
}

}  // namespace fwtest
