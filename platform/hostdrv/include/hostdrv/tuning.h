// The tuning a host driver sends for a camera module, fitted to the module's
// sensor the way a calibration lab fits it: the sensor looks at a grey card
// and at the 24-patch colour chart under each calibration light (black
// bodies of 2,500 to 6,500 K), and from its raw response come
// - the white points: the grey's chroma bin at each light (the
//   x-to-temperature rows), the illuminant polygon around them and the
//   histogram weight maps along that locus;
// - the colour matrices: at each light the white-preserving 3 x 3 matrix
//   that takes the white-balanced chart closest (least squares, linear) to
//   the chart's published sRGB values, then the white-balance core's 2-D
//   terms fitted to those matrices along the locus;
// - the module's colour calibration: the grey's R/G and B/G under the low
//   (2,800 K) and high (6,500 K) calibration lights, 0x4000 = 1. The
//   tuning was fitted on this module, so its ideal values are its own.
//
// The session sends it to each channel: the colour calibration before the
// configuration select (the channel's reset there hands it to the white
// balance), the white-balance tables after it.
#pragma once

#include <cstdint>

#include "world.h"

namespace hostdrv {

class StreamSession;

struct XToCctRow {
  uint16_t x, y, cct;  // chroma bins in 8.8
};
struct ChromaPoint {
  int16_t x, y;  // chroma bins in 8.8
};

// The white-balance core's white-point tables.
struct WhitePoints {
  static constexpr int kRows = 8, kPolygon = 30, kLux = 6;
  XToCctRow rows[kRows];
  ChromaPoint polygon[kPolygon];  // the same box for each of the six lux bands
  uint16_t luxNodes[kLux];
  uint8_t maps[kLux][1024];  // 8 within `band` bins of the locus, 2 within twice that, else 0
  uint16_t tileLuma[2];      // the tiles' luma window (log units, 32 an octave, 8.8)
};

struct ModuleTuning {
  static constexpr int kLights = WhitePoints::kRows;
  WhitePoints white;
  int16_t ccmTerms[6][9];  // the 2-D colour-matrix terms (CISP_CMD_NORROW_CH_AWB_2D_CCM_SET)
  // The fit, for the record: each calibration light, the matrix fitted
  // there (row by row, 1 = 1.0), the matrix the 2-D terms give there, and the
  // chart's mean and worst error (linear sRGB, 0..1) after that matrix.
  struct Fit {
    uint16_t kelvin;
    float matrix[9], terms[9];
    float meanError, worstError;
  } fit[kLights];
  // Colour calibration (CISP_CMD_CH_COLOR_CAL_*): the unit's relative gains
  // (1 = 0x4000), the ideal (golden) values and the unit's absolute ones,
  // each low-light R/G, B/G, high-light R/G, B/G.
  uint16_t relative[2];
  uint16_t ideal[4], absolute[4];
};

// The chroma bin (x, y) of a raw colour in the chroma space the white-balance
// core uses when the host sets none (the core's default colour conversion).
void ChromaBin(double r, double g, double b, float* x, float* y);
// The chroma bin of a grey card as `sensor` sees it under a light of
// `kelvin` and `spectrum` (read at a grey of 100 in green, as the white
// points are).
void GreyChromaBin(double kelvin, world::LightSpectrum spectrum, world::SensorResponse const& sensor, float* x,
                   float* y);

// The white-point tables for lights of `spectrum`, from the grey's response of
// `sensor` under each; `band` the weight maps' half width in bins.
void MakeWhitePoints(world::LightSpectrum spectrum, WhitePoints* t, float band = 0.5f,
                     world::SensorResponse const& sensor = {});

// The whole tuning of a module of `sensor` under lights of `spectrum`.
void MakeModuleTuning(world::LightSpectrum spectrum, ModuleTuning* t, world::SensorResponse const& sensor = {});

// The tuning of the world's sensors for black-body lights, made once.
ModuleTuning const& WorldModuleTuning();

// The published 8-bit sRGB values of the 24-patch chart (D65), neutrals last.
extern uint8_t const kChartSrgb[24][3];
// The sRGB transfer function and its inverse, on 0..1.
double SrgbToLinear(double v);
double LinearToSrgb(double v);

// The colour calibration to `channel`: the unit's relative gains, the ideal
// values and the absolute ones (as an override of the module's). Each
// command is a step of the session.
void SendColourCalibration(StreamSession& s, uint32_t channel, ModuleTuning const& t);
// The white-balance tuning to `channel`: the white-point tables, the tiles'
// luma window, the 2-D colour-matrix terms and the automatic scheme.
void SendWhiteBalanceTuning(StreamSession& s, uint32_t channel, ModuleTuning const& t);

}  // namespace hostdrv
