// One frame of the attention modules, on tables, with callgrind's collection
// switched on around it only:
//   pre   the crop-and-resize and normalisation settings of a face and the
//         upright turn of its 128 x 128 16-bit crop (a face rolled +45);
//   post  the attention head's 64 bytes and the 16 x 16 x 8 heat maps
//         (8-bit, the shipped table), the box refined from the landmarks;
//   ux    the face distance from a 276 x 328 depth map, along a track.
#include "bench_region.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filters/DCN/modules/fd/FwDetectorAdPostProc.h"
#include "filters/DCN/modules/fd/FwDetectorAdPreProc.h"
#include "filters/DCN/modules/fd/FwDetectorUxFeedbackProc.h"

namespace {

sCIspFwDetectorFace Face() {
  sCIspFwDetectorFace f{};
  f.primary = 1, f.x = 400, f.y = 500, f.w = 300, f.h = 300, f.score = 0.6f, f.orientation = 1, f.z = 400;
  return f;
}

// Heat maps of a face: each landmark a peak on a floor, some occlusion over
// the mouth; attention logits of an attentive face without glasses.
void AttentionOutputs(std::vector<u8>& attn, std::vector<u8>& heat) {
  attn.assign(64, 0);
  attn[0] = 60, attn[1] = 200;
  heat.assign(16 * 128, 128);
  unsigned const cells[7][2] = {{5, 6}, {5, 9}, {5, 3}, {5, 12}, {9, 8}, {12, 6}, {12, 10}};
  for (unsigned k = 0; k < 7; ++k) heat[cells[k][0] * 128 + cells[k][1] * 8 + k] = 140;
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned c = 0; c < 16; ++c) heat[r * 128 + c * 8 + 7] = r >= 11 ? 150 : 100;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const phase = argc > 1 ? argv[1] : "";
  if (phase == "pre") {
    FwDetectorAdPreProc pre;
    if (!pre.start(&gFwDetectorAdPreProcConfig, 1)) return 1;
    std::vector<u16> crop(128 * 128), upright(128 * 128);
    for (size_t i = 0; i < crop.size(); ++i) crop[i] = static_cast<u16>(i * 37);
    FwDetectorBuffer const src{fwDetectorAddress(crop.data()), 128, 128, 256, FWDETECTOR_PIXEL_U16, 1, 0};
    FwDetectorBuffer const dst{fwDetectorAddress(upright.data()), 128, 128, 256, FWDETECTOR_PIXEL_U16, 1, 0};
    sCIspFwDetectorFace const face = Face();
    bool full = false;
    FwDetectorCropResizeCfg cfg{};
    FwDetectorAdPreProcMmsCfg mms{};
    FwDetectorAdPreProcGocCfg goc{};
    f32 mean = 0, stddev = 0;
    BENCH_REGION_BEGIN;
    bool const ok = pre.generateCropResizeMmsCfgs(reinterpret_cast<sCIspFwDetectorBoundingBox const*>(&face), &full,
                                                  &cfg, &mms);
    FwDetectorAdPreProc::computeMeanStddev(128 * 128, 128ull * 128 * 3000, 128ull * 128 * 3000 * 3000 + 128 * 128 * 40000,
                                           &mean, &stddev);
    pre.generateGocParam(mean, stddev, FWDETECTOR_PIXEL_U16, &goc);
    pre.rotateUpright(&src, FWDETECTOR_FACE_ORIENTATION_ROLLED_POS, &dst);
    BENCH_REGION_END;
    std::printf("pre: %s, full %d, step 0x%x, gain %u, corner %u\n", ok ? "ok" : "failed", full, cfg.stepX, goc.gain,
                upright[0]);
  } else if (phase == "post") {
    FwDetectorOcStorage oc{};
    static FwDetectorAdPostProcState state;
    FwDetectorAdPostProc post;
    if (!post.start(&gFwDetectorAdPostProcConfig, &oc, &state, 5)) return 1;
    std::vector<u8> attn, heat;
    AttentionOutputs(attn, heat);
    FwDetectorBuffer const a{fwDetectorAddress(attn.data()), 1, 64, 64, FWDETECTOR_PIXEL_U8, 1, 0};
    FwDetectorBuffer const h{fwDetectorAddress(heat.data()), 16, 128, 128, FWDETECTOR_PIXEL_U8, 1, 0};
    sCIspFwDetectorFace face = Face();
    sCIspFwDetectorADResults results{};
    BENCH_REGION_BEGIN;
    bool const ok = post.process(&a, &h, 0, 0, &face, &results);
    BENCH_REGION_END;
    std::printf("post: %s, attention %.3f, flags 0x%x, box %.1f %.1f %.1f %.1f\n", ok ? "ok" : "failed",
                static_cast<double>(results.attention), results.qualityFlags, static_cast<double>(face.x),
                static_cast<double>(face.y), static_cast<double>(face.w), static_cast<double>(face.h));
  } else if (phase == "ux") {
    FwDetectorUxFeedbackProc ux;
    if (!ux.start(&gFwDetectorUxFeedbackProcConfig, false, 1)) return 1;
    std::vector<u16> depth(276 * 328);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<u16>((300 + (i * 7919) % 200) << 3);
    FwDetectorBuffer const d{fwDetectorAddress(depth.data()), 328, 276, 552, FWDETECTOR_PIXEL_U16, 1, 0};
    sCIspFwDetectorFace const face = Face();
    sCIspFwDetectorADResults results{};
    results.filled = 1, results.pass = 1;
    ux.process(&d, 0, 0, 0, 0, &face, &results);  // the track starts
    results = sCIspFwDetectorADResults{};
    results.filled = 1, results.pass = 1;
    BENCH_REGION_BEGIN;
    ux.process(&d, 33333, 33333, 0, 0, &face, &results);
    BENCH_REGION_END;
    std::printf("ux: distance %.1f, hint %u\n", static_cast<double>(results.distance), results.uxFeedback);
  } else {
    std::fprintf(stderr, "usage: attention_phases pre|post|ux\n");
    return 2;
  }
  return 0;
}
