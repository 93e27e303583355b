// The lens-shading calibration a calibration lab measures for a module: the
// module's sensor looks at a flat neutral field through the module's lens
// under one light, and each Bayer plane's gain at a node of a regular grid
// over the frame is the frame centre's level of that plane over the node's
// (8192 = 1), read off a noise-free render of the field (the mean of the
// plane's samples nearest the node). The host driver sends it to a channel
// as its lens-shading calibration (CISP_CMD_NORROW_CH_COLOR_LSC_TABLE_SET).
#pragma once

#include <cstdint>
#include <vector>

#include "world.h"

namespace hostdrv {

class StreamSession;

struct ShadingGrid {
  uint32_t width = 0, height = 0;   // the frame the grid covers, in pixels
  uint16_t columns = 0, rows = 0;   // nodes
  // The grid step, in pixels of a colour plane: half the frame's pixels
  // between nodes (node c at c x 2 x stepX).
  uint16_t stepX = 0, stepY = 0;
  std::vector<uint16_t> gains[4];   // Gr, R, B, Gb, row by row; 8192 = 1
  // The command's bytes (the calibration record from its 12-byte header on).
  std::vector<uint8_t> Command() const;
};

// The grid of `columns` x `rows` nodes (at most 64 x 48; a node every
// width / (columns - 1) pixels, rounded up to an even count) measured on `lens` under a
// black-body light of `kelvin`, for a sensor of `bayer` order.
ShadingGrid MeasureShading(world::Scene const& lens, double kelvin, uint32_t width, uint32_t height,
                           uint16_t columns = 17, uint16_t rows = 13, world::Bayer bayer = world::Bayer::kRGGB);

// The calibration to `channel` as one step of the session.
void SendShadingCalibration(StreamSession& s, uint32_t channel, ShadingGrid const& grid);

// The adaptive lens-shading profile library (CISP_CMD_CH_ALS2_PROFILE_SET)
// made from `lens`'s falloff: one profile a light of `kelvins` (at most 63),
// each the red and blue gain maps (Q15, 32768 = 1) that take a frame
// corrected by a calibration measured under `calibrationKelvin` to one
// corrected for that light, on a grid of `nodesX` x `nodesY` nodes over a
// `width` x `height` frame; stored as a mean and two basis vectors per
// colour with each profile's two coefficients; each profile placed at the
// white-balance chroma bin of a grey as the module's `sensor` sees it under
// its light (of `spectrum`). The command's bytes from its header on.
std::vector<uint8_t> MakeAls2Library(world::Scene const& lens, double calibrationKelvin,
                                     std::vector<double> const& kelvins, uint32_t width, uint32_t height,
                                     uint16_t nodesX = 65, uint16_t nodesY = 49,
                                     world::LightSpectrum spectrum = world::Illuminant{}.spectrum,
                                     world::SensorResponse const& sensor = {});
// The gain (Q15) profile `k` of such a library asks of one colour (0 red, 1
// blue) at pixel (x, y): what the library was made to hold.
double Als2Gain(world::Scene const& lens, double calibrationKelvin, double kelvin, int colour, double x, double y,
                uint32_t width, uint32_t height);
void SendAls2Profiles(StreamSession& s, uint32_t channel, std::vector<uint8_t> const& library);

// The reference-table corrector's polynomial of one light: the red
// multiplier over a calibration measured under `calibrationKelvin` is
// (c[0] d^4 + c[1] d^3 + c[2] d^2 + c[3] d + 2^59) >> 47 (4096 = 1), d the
// distance from the centre in colour-plane pixels of a `width` x `height`
// calibration (half the image's), fitted to `lens`'s red falloff by least
// squares over the field.
struct Als1Polynomial {
  uint32_t kelvin = 0;
  int64_t c[4] = {};
};
Als1Polynomial MakeAls1Polynomial(world::Scene const& lens, double calibrationKelvin, double kelvin, uint32_t width,
                                  uint32_t height);
// Tables 0-3 of the corrector, one a light (at most four, in rising order).
void SendAls1Polynomials(StreamSession& s, uint32_t channel, std::vector<Als1Polynomial> const& tables);

}  // namespace hostdrv
