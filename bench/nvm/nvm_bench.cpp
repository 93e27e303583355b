// Parsing a full dual-camera module image: the module parser created over
// the image (directory walk, every reader created), then every getter the
// sensor driver reads, then teardown.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/NVMParser/CNVMParserI65V1.h"
#include "drivers/NVMParser/NVMParserDualCameraV1/NVMWholeImageParser.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "lumo/lumoHeap.h"
#include "nvmimage.h"

namespace {

// Backing store for the framework heap, shared by the three benchmarks below. Each of them sets
// the heap up again over this array on entry, so nothing allocated from it may be kept from one
// benchmark function to the next.
alignas(64) unsigned char gHeap[4 << 20];

// Describes a module as JSON and has the generator turn it into raw bytes. The header value goes
// straight into the description, so the same blocks can be measured behind different headers.
nvmgen::Image FullImage(int header) {
  nvmgen::Json build = {{"cameraProject", 0x2C},
                        {"projectVersion", 0x10},
                        {"cameraBuild", 0x30},
                        {"configNumber", 0x61},
                        {"integratorPlantCode", 11}};
  // Every block kind a dual-camera module carries.
  nvmgen::Json blocks = {
      {{"kind", "buildInfo"}, {"revision", 1}, {"fields", build}},
      {{"kind", "colorReCal"}, {"revision", 1}, {"fields", {{"rg", 2048}, {"bg", 1024}, {"aeRatio", 1.5}}}},
      {{"kind", "multiBuildInfo"}, {"revision", 3}, {"fields", {{"posture", 2}, {"config", 9}}}},
      {{"kind", "dpcTagging"}, {"revision", 1}, {"fields", {{"d50Count", 5}, {"darkCount", 3}}}},
      {{"kind", "fpdc"}, {"revision", 1}, {"fields", {{"coeffs", {1.0, 2.0, 3.0, 4.0}}}}},
      {{"kind", "colorAFCal"}, {"revision", 1}, {"typed", {{"u16", 4, 100}, {"F16", 64, 2.5}}}},
      {{"kind", "overrideCal"}, {"revision", 1}, {"typed", {{"u8", 0, 5}}}},
      {{"kind", "colorShading"}, {"revision", 2}, {"fields", {{"crc", true}, {"width", 17}, {"height", 13}}}},
      {{"kind", "apsComCal"}, {"revision", 16}, {"typed", {{"F24", 190, 1.5}, {"F16", 304, 0.9}}}},
      {{"kind", "sphereCal"},
       {"revision", 9},
       {"typed",
        {{"F16", 0x1C, 4.0},
         {"F16", 0x1E, 8.0},
         {"F16", 0x08, 2.0},
         {"F16", 0x0A, 2.5},
         {"F16", 0x30, 0.75},
         {"F16", 0x36, 0.5},
         {"f32", 0x28, 90.0},
         {"f32", 0x10, 90.0}}}},
      {{"kind", "sphereReCal"}, {"revision", 4}, {"fields", {{"fudge", 0.5}, {"neutral", {1.0, 2.0}}}}},
      {{"kind", "extCal"}, {"revision", 3}, {"fields", {{"model", 1}, {"teleWide", {{"rot", {1.0, 2.0, 3.0}}}}}}},
      {{"kind", "distCal"}, {"revision", 3}, {"fields", {{"efl", 4.5}, {"pixelSize", 1.0}}}},
  };
  // A module memory of its full size: 8 KiB with the tables the blocks leave.
  nvmgen::Json d = {{"header", header}, {"generation", 2}, {"size", 8192}, {"blocks", blocks}};
  std::string error;
  nvmgen::Image image = nvmgen::Build(d, &error);
  // A generator error is printed and does not stop the run: the image is returned either way. Look
  // for this message before relying on the figures.
  if (!error.empty()) std::fprintf(stderr, "nvm_bench: %s\n", error.c_str());
  return image;
}

// Times the life of one parser per iteration: creation over the image, the getters, deletion. The
// image is built once before the loop, so generating it is not part of the measured time.
void BM_ParseDualCameraImage(benchmark::State& state) {
  // The benchmark library enters this function several times while it settles the iteration count,
  // and again for each argument, so the heap is set up here rather than once per process.
  _lumoHeapInit(gHeap, sizeof gHeap);
  nvmgen::Image image = FullImage((int)state.range(0));
  for (auto _ : state) {
    // Acts as the factory: the pointer it returns is owned by this iteration and deleted at its
    // end.
    CNVMParserDualCamera* p =
        CNVMParserDualCamera::IsSupported("RearSensorNVMV2", nullptr, image.data(), image.size(), 0x0505);
    sCImageSensorModuleInfo info{};
    p->UpdateModuleBuildInfo(&info);
    sDualColorReCalData recal;
    p->GetDualColorReCalData(&recal);
    u32 revision, valid;
    uCIspFPDCCoeff coeffs;
    p->GetFPDCCoeffs(&revision, &coeffs, &valid);
    u8 list[19];
    p->GetD50HermitDefecList(list);
    sDistortionCalData dist;
    p->GetDistortionCalData(&dist);
    sExtBaseCalData ext;
    p->GetExtBaseCalData(&ext);
    sOisCalData ois;
    p->GetOISCalData(&ois);
    sApsCalData aps;
    p->GetAPSCalData(&aps, kLensApsCalibrationSourceAuto);
    // 884 bytes match the 17 x 13 grid declared in the colorShading block at four bytes a point
    // (17 * 13 * 4 = 884). Change the block's dimensions and this size together.
    static u8 lsc[884];
    p->GetLSC(lsc);
    u16 a, b, c, e;
    p->GetABSColorCal(&a, &b, &c, &e);
    // Makes the results count as used, so the compiler cannot drop the work that produced them.
    benchmark::DoNotOptimize(aps);
    benchmark::DoNotOptimize(ois);
    benchmark::DoNotOptimize(info);
    benchmark::DoNotOptimize(coeffs);
    // Inside the loop on purpose: teardown belongs to the measured cost, and parsers would
    // otherwise pile up as iterations go on.
    delete p;
  }
  // The rate counts the whole image for each iteration, not the bytes the getters touch. For an
  // 8192-byte image, 1000 iterations report 8,192,000 bytes. The casts keep the product in 64
  // bits.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.size());
}
// Two separate runs; the argument arrives as range(0) and becomes the image's header value.
BENCHMARK(BM_ParseDualCameraImage)->Arg(3)->Arg(4);

void BM_ParseI65Image(benchmark::State& state) {
  _lumoHeapInit(gHeap, sizeof gHeap);
  std::string error;
  nvmgen::Image image = nvmgen::Build({{"layout", "i65"}, {"variant", "tele"}}, &error);
  for (auto _ : state) {
    // A stack object, so its destructor runs at the end of every iteration and is timed along with
    // the constructor and the single getter.
    CNVMParserI65V1 p("RearNVM", nullptr, image.data(), image.size());
    sDistortionCalData dist;
    p.GetDistortionCalData(&dist);
    benchmark::DoNotOptimize(dist);
  }
}
BENCHMARK(BM_ParseI65Image);

// A whole-image module of layout version 6 or 7 with every block the
// parsers read, in an 8 KiB memory: construction (both distortion and the
// extrinsic parse) and every getter.
void BM_ParseWholeImage(benchmark::State& state) {
  _lumoHeapInit(gHeap, sizeof gHeap);
  int version = (int)state.range(0);
  // Shared by both versions; only the revision of the sphereCal block that carries these values
  // changes.
  nvmgen::Json sphere = {{"F16", 6, 1.0},    {"F16", 8, 2.0},    {"F16", 0x0A, 4.0},  {"F16", 0x1C, 2.0},
                         {"F16", 0x1E, 4.0}, {"F16", 0x30, 0.5}, {"F16", 0x36, 0.25}, {"f32", 0x28, 90.0},
                         {"s16", 0x3C, 900}, {"u8", 0x75, 0}};
  // The version picks two block revisions: 7 gives colorAFCal revision 6 and sphereCal revision 7,
  // while 6 gives 3 and 4. The other blocks are the same for both.
  nvmgen::Json blocks = {
      {{"kind", "buildInfo"},
       {"revision", 2},
       {"fields", {{"cameraProject", 25}, {"projectVersion", 17}, {"cameraBuild", 0x30}, {"integratorPlantCode", 1}}}},
      {{"kind", "colorAFCal"}, {"revision", version == 7 ? 6 : 3}, {"fields", {{"rgA", 256}, {"infDown", 100}}}},
      {{"kind", "colorShading"}, {"revision", 1}, {"fields", {{"seed", 3}}}},
      {{"kind", "fpdc"}, {"revision", 1}, {"fields", {{"coeffs", {1, 2, 3, 4}}}}},
      {{"kind", "sphereCal"}, {"revision", version == 7 ? 7 : 4}, {"typed", sphere}},
      {{"kind", "dualCamera"}, {"revision", 1}, {"fields", {{"posture", 2}}}},
      {{"kind", "dualColorReCal"}, {"revision", 3}, {"fields", {{"rgD50", 1000}, {"aeRatioD50", 1.5}}}},
      {{"kind", "extCal"}, {"revision", 2}, {"fields", {{"transX", 1.5}, {"rotZ", 0.25}}}},
      {{"kind", "distCal"}, {"revision", 5}, {"fields", {{"efl", 4.5}, {"pixSize_um", 1.0}}}},
  };
  std::string error;
  nvmgen::Image image =
      nvmgen::Build({{"layout", "whole"}, {"version", version}, {"size", 8192}, {"blocks", blocks}}, &error);
  if (!error.empty()) std::fprintf(stderr, "nvm_bench: %s\n", error.c_str());
  for (auto _ : state) {
    // The version passed here must be the one the image was built with; both come from range(0).
    CNVMParserV1* p = NVMCreateWholeImageParser((u32)version, "RearSensorNVM", nullptr, image.data(), image.size());
    sCImageSensorModuleInfo info{};
    p->UpdateModuleBuildInfo(&info);
    sDualColorReCalData recal;
    p->GetDualColorReCalData(&recal);
    u32 revision, valid;
    uCIspFPDCCoeff coeffs;
    p->GetFPDCCoeffs(&revision, &coeffs, &valid);
    sDistortionCalData dist;
    p->GetDistortionCalData(&dist);
    sExtBaseCalData ext;
    p->GetExtBaseCalData(&ext);
    sOisCalData ois{};
    p->GetOISCalData(&ois);
    static u8 lsc[660];
    p->GetLSC(lsc);
    u16 a, b, c, e;
    p->GetABSColorCal(&a, &b, &c, &e);
    // Reuses a and b from the colour getter above. Their values are not read afterwards; only the
    // cost of the call matters.
    p->GetAFLimits(&a, &b);
    benchmark::DoNotOptimize(ois);
    benchmark::DoNotOptimize(info);
    benchmark::DoNotOptimize(coeffs);
    delete p;
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.size());
}
// Keep to 6 and 7: the revision choices above test only for 7, so another number would get the
// version 6 revisions.
BENCHMARK(BM_ParseWholeImage)->Arg(6)->Arg(7);

}  // namespace

// Supplies the library's main, which runs the benchmarks registered above and accepts its usual
// command-line options, such as a name filter.
BENCHMARK_MAIN();
