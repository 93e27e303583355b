// The adaptive lens-shading library the host driver makes from a lens's
// falloff, as the firmware's method 2 reads it: each profile's red and blue
// maps at the thumbnail's cells are the gains the lens asks under that
// profile's light, within a percent, and the library fits the format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "fwtest/capture.h"
#include "hostdrv/shading.h"
#include "lumo/CLogger.h"
#include "world.h"

namespace {

TEST(Als2Library, ProfilesHoldTheLensFalloffAtTheirLights) {
  fwtest::HeapOnTestMemory(8 << 20);
  CLogger* logger = fwtest::NewLogCapture();
  constexpr u32 W = 4096, H = 3024;
  world::Scene lens;
  lens.channelVignetting = world::LensFalloff(0.5, 0.4, 0.35);
  std::vector<double> const kelvins = {2500, 3000, 3500, 4000, 5000, 6500};
  std::vector<u8> bytes = hostdrv::MakeAls2Library(lens, 5000, kelvins, W, H);
  auto const* lib = reinterpret_cast<sCIspCmdChAls2ProfileSet const*>(bytes.data());
  auto* als = new CAdaptiveLS2();
  als->SetCameraChannel(0, W, H, 128, 126, 17, 13);
  als->ProfileSet(lib);
  ASSERT_EQ(als->Library(), &lib->body) << "the library was refused";
  ASSERT_EQ(als->prepareThumbnailGainMaps(W, H, 128, 126, 0, 0, 65536, 65536), 1);
  double worst = 0;
  for (u32 k = 0; k < kelvins.size(); ++k)
    for (u32 cell : {0u, 15u, 12u * 32 + 16, 23u * 32 + 31, 5u * 32 + 7}) {
      double const x = 64 + 128.0 * (cell % 32), y = 63 + 126.0 * (cell / 32);
      double const red = hostdrv::Als2Gain(lens, 5000, kelvins[k], 0, x, y, W, H);
      double const blue = hostdrv::Als2Gain(lens, 5000, kelvins[k], 1, x, y, W, H);
      EXPECT_NEAR(als->ThumbMap(false, k, cell), red, 0.01 * red) << kelvins[k] << " K, cell " << cell;
      EXPECT_NEAR(als->ThumbMap(true, k, cell), blue, 0.01 * blue) << kelvins[k] << " K, cell " << cell;
      worst = std::max(worst, std::fabs(als->ThumbMap(false, k, cell) / red - 1));
    }
  // Warmer lights ask more red at the corners; the calibration's light none.
  EXPECT_GT(als->ThumbMap(false, 0, 0), als->ThumbMap(false, 3, 0));
  EXPECT_NEAR(als->ThumbMap(false, 4, 0), 32768, 0.01 * 32768);
  std::printf("library of %zu profiles: worst red map %.2f %% off the lens's\n", kelvins.size(), 100 * worst);
  delete als;
  delete logger;
}

}  // namespace
