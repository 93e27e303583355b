#include "hostdrv/shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/LSC/CLensShading.h"
#include "hostdrv/stream.h"

namespace hostdrv {
namespace {

// Which plane (0 Gr, 1 R, 2 B, 3 Gb) a pixel of the mosaic carries.
int PlaneAt(world::Bayer order, uint32_t x, uint32_t y) {
  static int const kTable[4][4] = {{1, 0, 3, 2}, {0, 1, 2, 3}, {3, 2, 1, 0}, {2, 3, 0, 1}};
  return kTable[int(order)][(y & 1) * 2 + (x & 1)];
}

}  // namespace

ShadingGrid MeasureShading(world::Scene const& lens, double kelvin, uint32_t width, uint32_t height, uint16_t columns,
                           uint16_t rows, world::Bayer bayer) {
  ShadingGrid g;
  columns = std::clamp<uint16_t>(columns, 2, CLensShading::kMaxColumns);
  rows = std::clamp<uint16_t>(rows, 2, CLensShading::kMaxRows);
  if (width < 4 || height < 4) return g;
  g.width = width, g.height = height, g.columns = columns, g.rows = rows;
  g.stepX = uint16_t((width + columns - 2) / (columns - 1));
  g.stepY = uint16_t((height + rows - 2) / (rows - 1));
  // The flat field: a neutral card filling the frame, exposed to about half
  // of the full well at the centre, no noise.
  world::Scene field = lens;
  field.kind = world::SceneKind::kGreyCard;
  field.reflectance = 0.5;
  field.blur = 0;
  field.patch = {};
  world::Illuminant light{kelvin, 1000, world::LightSpectrum::kBlackbody};
  world::RawRequest rq;
  rq.width = width, rq.height = height;
  rq.exposureSeconds = 0.01;
  rq.bitDepth = 16;
  rq.blackLevel = 0;
  rq.noise = false;
  rq.bayer = bayer;
  world::SensorResponse sensor;
  sensor.fullWell = 1e9;  // the field's level, not the sensor's clip
  std::vector<uint16_t> raw(size_t(width) * height);
  world::RenderRaw(field, light, rq, raw.data(), width * 2, sensor);
  // A plane's level near (x, y): the mean of its samples in the 4 x 4 block
  // of pixels there (four of each plane), kept inside the frame.
  auto level = [&](int plane, double x, double y) {
    int const x0 = std::clamp(int(std::lround(x)) - 2, 0, int(width) - 4);
    int const y0 = std::clamp(int(std::lround(y)) - 2, 0, int(height) - 4);
    double s = 0;
    int n = 0;
    for (int yy = y0; yy < y0 + 4; ++yy)
      for (int xx = x0; xx < x0 + 4; ++xx)
        if (PlaneAt(bayer, uint32_t(xx), uint32_t(yy)) == plane) s += raw[size_t(yy) * width + xx], ++n;
    return n != 0 ? s / n : 0.0;
  };
  for (int p = 0; p < 4; ++p) {
    double const centre = level(p, width / 2.0, height / 2.0);
    g.gains[p].resize(size_t(columns) * rows);
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < columns; ++c) {
        double const v = level(p, double(c) * g.stepX, double(r) * g.stepY);
        double const gain = v > 0 ? std::round(8192.0 * centre / v) : 65535.0;
        g.gains[p][size_t(r) * columns + c] = uint16_t(std::clamp(gain, 1.0, 65535.0));
      }
  }
  return g;
}

std::vector<uint8_t> ShadingGrid::Command() const {
  sCIspCmdNorrowChLSCConfigure cal;
  std::memset(&cal, 0, sizeof cal);
  cal.calibWidth = uint16_t(width), cal.calibHeight = uint16_t(height);
  uint32_t const points = uint32_t(columns) * rows;
  for (uint32_t p = 0; p < 4 && points * 4 <= CLensShading::kCalibrationEntries; ++p) {
    sLSCPlaneDescr& d = cal.planes[p];
    d.stepX = stepX, d.stepY = stepY;
    d.dataOffset = uint16_t(p * points);
    d.rowPitch = uint16_t(2 * columns);
    d.gridWidth = columns, d.gridHeight = rows;
    for (uint32_t i = 0; i < points && i < gains[p].size(); ++i) {
      cal.data[d.dataOffset + i] = gains[p][i];
      d.maxGain = std::max(d.maxGain, gains[p][i]);
    }
  }
  uint32_t const bytes = uint32_t(offsetof(sCIspCmdNorrowChLSCConfigure, data)) + 8 * points;
  std::vector<uint8_t> out(bytes);
  std::memcpy(out.data(), &cal, std::min<size_t>(bytes, sizeof cal));
  return out;
}

void SendShadingCalibration(StreamSession& s, uint32_t channel, ShadingGrid const& grid) {
  std::vector<uint8_t> const c = grid.Command();
  s.Send(CISP_CMD_NORROW_CH_COLOR_LSC_TABLE_SET, int(channel), uint32_t(c.size()), [&](uint8_t* p) {
    // The session's header stays; the record's own fields follow it.
    std::memcpy(p + 12, c.data() + 12, c.size() - 12);
  });
}

}  // namespace hostdrv
