// One phase of the lens-shading or local tone-mapping cores, on tables, with
// callgrind's collection switched on around it only: profile generation on
// a 17 x 13 and a 64 x 48 grid, a lens-shading frame with and without
// regeneration, adaptive lens shading 2 during a search and the thumbnail
// gain maps, one LTM frame, and the ISP model's LTM stage over a 1920 x 1080
// frame. With "wall" as the second argument the region runs natively and
// its time is printed ("wall: N us").
#include <valgrind/callgrind.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"
#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "drivers/Algorithm/LSC/CLensShadingVano.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "isp_ltm.h"
#include "lumo/lumoHeap.h"

namespace {

std::unique_ptr<sCIspCmdNorrowChLSCConfigure> Calibration(u16 W, u16 H) {
  auto cal = std::make_unique<sCIspCmdNorrowChLSCConfigure>();
  std::memset(cal.get(), 0, sizeof *cal);
  u16 const step = u16(2048 / (2 * (W - 1)));
  cal->calibWidth = u16(2 * step * (W - 1)), cal->calibHeight = u16(2 * step * (H - 1));
  for (u32 p = 0; p < 4; ++p) {
    cal->planes[p] = {0, step, step, u16(p * W * H), u16(2 * W), 0, 0, W, H};
    for (u32 r = 0; r < H; ++r)
      for (u32 c = 0; c < W; ++c) {
        float const x = (float(c) / (W - 1) - 0.5f) * 2, y = (float(r) / (H - 1) - 0.5f) * 2;
        u16 const v = u16(8192.0f / (1.0f - 0.4f * (x * x + y * y) / 2));
        cal->data[p * W * H + c + r * W] = v;
        if (v > cal->planes[p].maxGain) cal->planes[p].maxGain = v;
      }
  }
  return cal;
}

sLSParamsCropped Readout(sCIspCmdNorrowChLSCConfigure const& c) {
  sLSParamsCropped ro{};
  ro.imageWidth = ro.outputWidth = ro.unchangedWidth = ro.noRegridWidth = c.calibWidth;
  ro.imageHeight = ro.outputHeight = ro.unchangedHeight = ro.noRegridHeight = c.calibHeight;
  return ro;
}

bool wall = false;

// Runs the measured region: under callgrind with collection on around it,
// or natively with its wall time printed.
template <typename F>
void Region(F&& f) {
  if (wall) {
    auto const t0 = std::chrono::steady_clock::now();
    f();
    auto const t1 = std::chrono::steady_clock::now();
    std::printf("wall: %.1f us\n", std::chrono::duration<double, std::micro>(t1 - t0).count());
    return;
  }
  CALLGRIND_START_INSTRUMENTATION;
  f();
  CALLGRIND_STOP_INSTRUMENTATION;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const phase = argc > 1 ? argv[1] : "";
  wall = argc > 2 && std::string(argv[2]) == "wall";
  static unsigned char heap[8 << 20];
  _lumoHeapInit(heap, sizeof heap);
  auto ls = std::make_unique<CLensShadingVano>();
  auto meta = std::make_unique<sLensShadingMeta>();
  if (phase == "profile17" || phase == "profile64") {
    auto cal = phase == "profile17" ? Calibration(17, 13) : Calibration(64, 48);
    sLSParamsCropped const ro = Readout(*cal);
    Region([&] { ls->GenerateLSProfile(cal.get(), &ro, true, 1.1f, 200, false, &meta->adjusted); });
  } else if (phase == "frame" || phase == "frame-regen") {
    // A frame's tables: without regeneration the stored profiles are copied
    // and the tables written; with it both profiles are made again first.
    auto cal = Calibration(17, 13);
    sLSParamsCropped const ro = Readout(*cal);
    ls->SetLSParamFullImage(cal.get(), true);
    ls->GenerateLSProfile(cal.get(), &ro, false, 1.0f, 256, false, &meta->base);
    ls->GenerateLSProfile(cal.get(), &ro, true, 1.0f, 200, true, &meta->adjusted);
    ls->SetBaseProfile(&meta->base);
    ls->SetAdjustedProfile(&meta->adjusted);
    Region([&] {
      if (phase == "frame-regen") {
        ls->GenerateLSParamFESCroppedImage(cal.get(), &ro, true);
        ls->GenerateLSProfile(cal.get(), &ro, false, 1.0f, 256, false, &meta->base);
        ls->GenerateLSProfile(cal.get(), &ro, true, 1.0f, 180, true, &meta->adjusted);
        CLensShading::NormalizeAdjustedProfile(&meta->adjusted, false, kLSNormAuto, true, meta->perPoint, nullptr);
      } else {
        ls->GetBaseProfile(&meta->base);
        ls->GetAdjustedProfile(&meta->adjusted);
      }
      ls->SetBaseProfile(&meta->base);
      ls->SetAdjustedProfile(&meta->adjusted);
      ls->GetLSConfigsFromProfiles(meta.get());
    });
  } else if (phase == "als2-maps" || phase == "als2-search") {
    auto als = std::make_unique<CAdaptiveLS2>();
    als->SetCameraChannel(0, 4096, 3024, 128, 126, 17, 13);
    als->SetEnable(true, kALSMethodThumbnail);
    auto maps = [&] { als->prepareThumbnailGainMaps(4096, 3024, 128, 126, 0, 0, 65536, 65536); };
    if (phase == "als2-maps")
      Region(maps);
    else
      maps();
    std::vector<float> red(768), blue(768);
    std::vector<u8> mask(768, 1);
    for (u32 i = 0; i < 768; ++i)
      red[i] = 32768.0f / als->ThumbMap(false, 30, i) * (1 + 0.002f * (i % 7)),
      blue[i] = 32768.0f / als->ThumbMap(true, 30, i) * (1 + 0.002f * (i % 7));
    meta->adjusted.gridWidth = 17, meta->adjusted.gridHeight = 13;
    for (auto& p : meta->adjusted.planes)
      for (u32 i = 0; i < 221; ++i) p[i] = 10000;
    // The reset frame and a first search, then a search while running: the
    // measured frame scores its three candidates and applies the maps.
    als->StartSearch(8000, 256);
    als->ApplyALS2(0, 0, -1, &meta->adjusted, red.data(), blue.data(), mask.data(), mask.data(), false, false);
    als->StartSearch(8000, 256);
    auto search = [&] {
      als->ApplyALS2(0, 0, -1, &meta->adjusted, red.data(), blue.data(), mask.data(), mask.data(), false, false);
    };
    if (phase == "als2-search") Region(search);
  } else if (phase == "ltm") {
    auto core = std::make_unique<CLTMCoreLTM5>("LTM5");
    core->Init(1920, 1080, eLTMMode(4));
    std::vector<u16> thumb(32 * 24 * 5), hist(48 * 32, 0), lut(9 * 1344 / 2), bracket(9 * 1344 / 2), mean(33), gtc(257);
    for (u32 y = 0; y < 24; ++y)
      for (u32 x = 0; x < 32; ++x)
        for (u32 k = 0; k < 5; ++k) thumb[(y * 32 + x) * 5 + k] = u16(x >= 24 ? 60000 : 400 + 200 * ((x + y) % 3));
    for (u32 y = 0; y < 24; ++y)
      for (u32 x = 0; x < 32; ++x) ++hist[((y / 4) * 8 + x / 4) * 32 + thumb[(y * 32 + x) * 5] / 2048];
    sImageMetaData im{};
    im.thumbGain = im.headerGain = 256;
    im.wbGainR = im.wbGainGr = im.wbGainGb = im.wbGainB = 4096;
    im.sceneLevel = 300, im.gainFactor = im.heldGain = 1, im.exposureProduct = 1000, im.strength = 128;
    sLTMMetaData out{};
    out.lut = lut.data(), out.bracketLut = bracket.data(), out.meanCurve = mean.data(),
    out.globalToneCurve = gtc.data();
    fdLTMMetaData faces{};
    core->Process(&im, &faces, thumb.data(), hist.data(), nullptr, 5, nullptr, &out);
    Region([&] { core->Process(&im, &faces, thumb.data(), hist.data(), nullptr, 5, nullptr, &out); });
  } else if (phase == "ltm-stage") {
    // The ISP model's LTM stage on the 960 x 540 cells of a 1920 x 1080
    // frame: a 9 x 7 grid of curves lifting the shadows, blended with the
    // global curve half and half.
    isp::clr::LtmStage st;
    st.active = true;
    st.region = {0, 0, 1919, 1079};
    st.nodesX = 9, st.nodesY = 7, st.stepX = 8.0 / 1920, st.stepY = 6.0 / 1080;
    st.nodes.resize(size_t(st.nodesX) * st.nodesY * 33);
    for (size_t n = 0; n < st.nodes.size(); ++n)
      st.nodes[n] = 65535.0f * std::sqrt(float(n % 33) / 32.0f) * (1.0f - 0.02f * float(n / 33 % 5));
    st.globalCurve = true;
    for (u32 i = 0; i < isp::clr::kLtmCurveEntries; ++i) st.tone[i] = 256.0f * float(i), st.blend[i] = 0.5f;
    u32 const cw = 960, ch = 540;
    std::vector<float> r(size_t(cw) * ch), g(r.size()), b(r.size());
    for (size_t i = 0; i < r.size(); ++i)
      r[i] = float(i * 37 % 65536), g[i] = float(i * 53 % 65536), b[i] = float(i * 71 % 65536);
    std::vector<double> px(cw);
    for (u32 x = 0; x < cw; ++x) px[x] = 2.0 * x;
    Region([&] {
      for (u32 y = 0; y < ch; ++y) {
        size_t const at = size_t(y) * cw;
        st.ApplyRow(&r[at], &g[at], &b[at], cw, px.data(), 2.0 * y);
      }
    });
  } else {
    std::fprintf(
        stderr,
        "usage: lsc_core_phases profile17|profile64|frame|frame-regen|als2-maps|als2-search|ltm|ltm-stage [wall]\n");
    return 2;
  }
  return 0;
}
