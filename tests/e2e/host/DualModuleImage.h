// The back pair's camera modules as the world's rear rig models them, and
// the calibration records the module parser gives of a module memory image
// of those optics (the parser's headers stay in their own source: their
// module-information record is not the sensor interface's).
#pragma once

#include <cstdint>

#include "drivers/NVMParser/NVMCalData.h"
#include "rig.h"

namespace e2e {

// Camera 0 the wide lens (4.4 mm) at the device's origin, camera 1 the tele
// (6.6 mm) 10.26 mm along the rows, 1.4 um pixels, on the IMX354's whole
// 3856 x 2340 frame with the optical axis at its centre. The world renders
// them without lens distortion.
constexpr uint32_t kDualModuleWidth = 3856, kDualModuleHeight = 2340;
world::RigCamera DualModuleOptics(unsigned camera);

// The distortion and extrinsic records of camera `camera`'s module image as
// the module parser reads them; false when the parser refuses the image or
// gives no record. Runs on a firmware task (the parser is a firmware
// object).
bool DualModuleRecords(unsigned camera, sDistortionCalData* cal, sExtBaseCalData* ext);

}  // namespace e2e
