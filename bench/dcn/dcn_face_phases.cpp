// One phase of the face post-processing, on a generated weight table, with
// callgrind's collection switched on around it only: a frame (dequantising,
// the recurrent layer, the projection and the decoder with tracking), the
// decoder alone on that frame's projected grid, and one gate product of the
// recurrent layer (56 by 128 times 128 by 250).
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FdNetTable.h"
#include "filters/DCN/modules/fd/FwDetectorFdPostProc.h"
#include "filters/DCN/modules/fd/FwDetectorKernels.h"

// With "wall" after the phase, the measured call runs 200 times more outside
// callgrind and its mean wall time is printed.
template <class F>
void Wall(bool on, F&& f) {
  if (!on) return;
  constexpr int kRuns = 200;
  auto const t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) f();
  double const us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  std::printf("wall: %.2f us a run\n", us / kRuns);
}

int main(int argc, char** argv) {
  std::string const phase = argc > 1 ? argv[1] : "";
  bool const wall = argc > 2 && std::string(argv[2]) == "wall";
  std::vector<uint8_t> table = fdnet::MakeTable();
  auto const& config = *reinterpret_cast<FwDetectorFdPostProcConfig const*>(table.data());
  std::vector<uint64_t> stateMemory(FwDetectorFdPostProcState::kBytes / 8 + 1, 0);
  auto& state = *reinterpret_cast<FwDetectorFdPostProcState*>(stateMemory.data());
  fdnet::CellTarget cells[56];
  cells[17].face = true, cells[17].w = 100, cells[17].h = 120, cells[17].z = 450;
  cells[43].face = true, cells[43].w = 40, cells[43].h = 50, cells[43].z = 900;
  std::vector<uint16_t> raw = fdnet::EncodeOutput(cells);
  FwDetectorOcStorage oc{};
  auto post = std::make_unique<FwDetectorFdPostProc>();
  if (!post->start(config, oc, state, false, {0, 0, 0}, 1)) {
    std::printf("start failed\n");
    return 1;
  }
  auto results = std::make_unique<sCIspFwDetectorFDResults>();
  auto frame = [&](u64 time) {
    FwDetectorBuffer out = fwDetectorBufferOf(raw.data(), 8, 896, 1792, kFwDetectorFormatU16);
    return post->process(out, time, kFwDetectorFdSensitivityNormal, *results);
  };
  if (phase == "frame") {
    frame(0);  // the track exists, as in streaming
    CALLGRIND_START_INSTRUMENTATION;
    bool const ok = frame(33333);
    CALLGRIND_STOP_INSTRUMENTATION;
    u64 t = 33333;
    Wall(wall, [&] { frame(t += 33333); });
    std::printf("frame: %u faces%s\n", ok ? results->faceCount : 0, ok ? "" : ", failed");
    return ok ? 0 : 1;
  }
  if (phase == "decoder") {
    frame(0);
    // The projected grid the frame left in the scratch, decoded again.
    u8* projected = state.bytes + FwDetectorFdPostProcState::kScratchOffset + 334672;
    FwDetectorFdDecoder decoder;
    FwDetectorFdDecoderConfig dc{1104, 1312, 216, 256, 0.7199597f, 0.35f, 0.7199597f, {4, 2, 52, 52, 52, 52}};
    auto bins = [&](unsigned g) { return fwDetectorBufferOf(config.bins[g], 1, 52, 208, kFwDetectorFormatF32); };
    static unsigned char scratch[4768];
    decoder.start(dc, bins(1), bins(0), bins(2), bins(3), fwDetectorBufferOf(scratch, 1, 4768, 4768, 1), false,
                  {0, 0, 0});
    FwDetectorBuffer grid = fwDetectorBufferOf(projected, 8, 7 * 214, 7 * 214 * 4, kFwDetectorFormatF32);
    f32 used = 0;
    decoder.process(grid, 0, kFwDetectorFdSensitivityNormal, *results, used);
    CALLGRIND_START_INSTRUMENTATION;
    bool const ok = decoder.process(grid, 33333, kFwDetectorFdSensitivityNormal, *results, used);
    CALLGRIND_STOP_INSTRUMENTATION;
    u64 t = 33333;
    Wall(wall, [&] { decoder.process(grid, t += 33333, kFwDetectorFdSensitivityNormal, *results, used); });
    std::printf("decoder: %u faces%s\n", ok ? results->faceCount : 0, ok ? "" : ", failed");
    return ok ? 0 : 1;
  }
  if (phase == "sgemm") {
    std::vector<float> A(56 * 128, 0.25f), C(56 * 250, 0.5f);
    CALLGRIND_START_INSTRUMENTATION;
    blaslite_lstm_sgemm_arm64(56, 250, 128, config.gru, A.data(), C.data());
    CALLGRIND_STOP_INSTRUMENTATION;
    Wall(wall, [&] { blaslite_lstm_sgemm_arm64(56, 250, 128, config.gru, A.data(), C.data()); });
    std::printf("sgemm: C[0] %.4f\n", C[0]);
    return 0;
  }
  std::printf("usage: dcn_face_phases frame|decoder|sgemm [wall]\n");
  return 2;
}
