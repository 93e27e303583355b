#include "DualModuleImage.h"

#include <cmath>
#include <string>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "nvmimage.h"

namespace e2e {

world::RigCamera DualModuleOptics(unsigned camera) {
  world::RigCamera c = camera == 0 ? world::RearWide() : world::RearTele();
  c.width = kDualModuleWidth, c.height = kDualModuleHeight;
  c.cx = (kDualModuleWidth - 1) / 2.0, c.cy = (kDualModuleHeight - 1) / 2.0;
  return c;
}

namespace {

// The module's image in the block format the module parser reads (header
// revision 3, project 0x2C): its build information, its distortion block
// (focal length, the image circle through the frame's corners, both centres
// on the axis, no distortion; the pixel size left to the project's 1.4 um)
// and the pair's extrinsic block (the tele-wide pose: the tele's place in
// the wide camera's axes, x and y turned as the block stores them, no
// rotation).
nvmgen::Json ModuleImage(unsigned camera) {
  world::RigCamera const o = DualModuleOptics(camera), wide = DualModuleOptics(0), tele = DualModuleOptics(1);
  nvmgen::Json const zero = {0, 0, 0, 0, 0, 0, 0, 0};
  nvmgen::Json const dist = {{"efl", o.focalMm},
                             {"radius", std::hypot(o.width, o.height) / 2 * o.pitchMm},
                             {"oc_x", 0},
                             {"oc_y", 0},
                             {"dis_oc_x", 0},
                             {"dis_oc_y", 0},
                             {"baseInverseCoef", zero},
                             {"dynInverseCoef", zero},
                             {"pixelSize", 0}};
  double const t[3] = {tele.centreMm[0] - wide.centreMm[0], tele.centreMm[1] - wide.centreMm[1],
                       tele.centreMm[2] - wide.centreMm[2]};
  nvmgen::Json const pose = {{"trans", {-t[0], -t[1], t[2]}}, {"rot", {0, 0, 0}}};
  nvmgen::Json blocks = nvmgen::Json::array();
  blocks.push_back(
      {{"kind", "buildInfo"}, {"revision", 1}, {"fields", {{"cameraProject", 0x2C}, {"cameraBuild", 0x50}}}});
  blocks.push_back({{"kind", "extCal"}, {"revision", 4}, {"fields", {{"model", 3}, {"teleWide", pose}}}});
  blocks.push_back({{"kind", "distCal"}, {"revision", 1}, {"fields", dist}});
  return {{"header", 3}, {"blocks", blocks}};
}

}  // namespace

// The parser as the IMX505's driver creates it (the block format is that
// driver's; the IMX354's driver reads no such image).
bool DualModuleRecords(unsigned camera, sDistortionCalData* cal, sExtBaseCalData* ext) {
  std::string error;
  nvmgen::Image image = nvmgen::Build(ModuleImage(camera), &error);
  if (!error.empty() || image.empty()) return false;
  CNVMParserDualCamera* p =
      CNVMParserDualCamera::IsSupported("ModuleNVMV2", nullptr, image.data(), image.size(), 0x0505);
  if (p == nullptr) return false;
  bool const ok = p->GetDistortionCalData(cal) == 0 && p->GetExtBaseCalData(ext) == 0;
  delete p;
  return ok;
}

}  // namespace e2e
