// The device's cameras as the depth system sees them: each camera's
// intrinsics and its pose on the device, and what a camera sees of a scene
// laid out in depth (a plane facing the device, optionally one box in
// front of it) covered in a fixed texture. The rear pair is the wide camera
// at the device's origin and the tele camera beside it along the rows; a
// depth calibration built from the same numbers describes the same rig.
#pragma once

#include <cstdint>
#include <vector>

namespace world {

// Device coordinates in millimetres: x along the sensor rows, y down the
// columns, z forward. A camera maps a device point p to its own coordinates
// q = R (p - centre) and to pixel (cx + f q.x / q.z, cy + f q.y / q.z), f the
// focal length in pixels of its width x height frame.
struct RigCamera {
  uint32_t width = 0, height = 0;
  double focalMm = 0, pitchMm = 0;  // focal length and pixel pitch
  double cx = 0, cy = 0;            // principal point, pixels
  double centreMm[3] = {0, 0, 0};
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double FocalPx() const { return pitchMm > 0 ? focalMm / pitchMm : 0; }
};

// The rear cameras at their full 4032 x 3024 frames (1.4 um pixels): the
// wide (4.4 mm) at the origin, the tele (6.6 mm) 10.26 mm along +x.
constexpr double kRearBaselineMm = 10.26;
RigCamera RearWide();
RigCamera RearTele();

// The camera's window x0, y0, w x h (its pixels) resampled to ow x oh: the
// camera a cropping and scaling front end makes of it.
RigCamera Window(RigCamera const& camera, double x0, double y0, double w, double h, uint32_t ow, uint32_t oh);

// The pixel where the camera sees device point p; false behind it.
bool Project(RigCamera const& camera, double const p[3], double* u, double* v);

// A plane facing the device at `planeMm` and, while x0 < x1 and y0 < y1, a
// box face (x0..x1, y0..y1 in mm of the device's plane) at `box.distanceMm`
// in front of it. Their texture is a fixed pattern of the seed on the
// surface (grey levels 20..235, features of about `featureMm`), the same
// seen from every camera.
struct DepthLayout {
  double planeMm = 500;
  struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double distanceMm = 0;
  } box{};
  double featureMm = 1.0;
  uint64_t seed = 1;
};

// The texture's level (0..1) a camera sees at (x, y) of its frame, pixel
// centres at whole numbers, and with `depthMm` the distance along z of the
// surface there (0 where the ray meets none).
double LayoutLevel(RigCamera const& camera, DepthLayout const& layout, double x, double y, double* depthMm = nullptr);

// The grey level (8 bits) of each pixel of the camera's frame, rows at
// `stride` bytes (2 x 2 samples a pixel); with `depthMm`, the distance
// along z of the surface at each pixel's centre.
void RenderView(RigCamera const& camera, DepthLayout const& layout, uint8_t* out, uint32_t stride,
                std::vector<float>* depthMm = nullptr);

}  // namespace world
