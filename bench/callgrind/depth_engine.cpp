// The depth engine's register image and its engine model measured under
// callgrind (bench/depth-engine.sh). Spans: "build" (the generator's whole
// image from a calibration and preset 1, as the filter's depth set-up calls
// it), "update" (the part a per-frame change of output size rebuilds),
// "copy" and "partial" (the whole and the partial copy into the engine's
// mapped register window). Each span's wall time beside it, and the mean of
// 200 more of each. Then, unless "spans" is given, the engine model's
// passes, spans "rear" and "light" with their wall time: a rear pair (two 640 x 480 byte pictures to 320 x 240) and a
// structured-light pass (552 x 656 picture against the packed 4-bit
// reference, to 276 x 328), the sizes of the depth scenarios.
//
// Usage: depth_engine [spans]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <board/board.h>
#include <board/board_devices.h>
#include "callgrind_span.h"
#include "depth_engine.h"
#include "filters/GDE/RegsUpdate.h"
#include "fwtest/depth_calibration.h"
#include "fwtest/framework.h"

namespace {

using Clock = std::chrono::steady_clock;
double Us(Clock::time_point from) { return std::chrono::duration<double, std::micro>(Clock::now() - from).count(); }

constexpr uint64_t kEngine = isp::DepthEngineModel::kBase;

// One marked run of `step` (its result and wall time printed), then the
// mean wall time of 200 more.
bool Span(char const* name, char const* what, std::function<i32()> const& step) {
  auto const from = Clock::now();
  CALLGRIND_TOGGLE_COLLECT;
  i32 const r = step();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(name);
  double const once = Us(from);
  auto const again = Clock::now();
  for (int i = 0; i < 200; ++i) step();
  std::printf("%s: %s returned %d in %.1f us wall (%.1f us the mean of 200 more)\n", name, what, int(r), once,
              Us(again) / 200);
  return r == 0;
}

bool RegisterSpans() {
  static bool ok = false;
  fwtest::FrameworkStart start;
  start.stack = 65536;
  bool const ran = fwtest::RunFramework(
      start,
      [] {
        isp::InstallDepthEngine();
        isp::DepthEngine().SetPowered(true);
        auto cal = std::make_unique<sCIspCmdChGlentCalibration>();
        fwtest::BuildDepthCalibration(fwtest::DepthRig{}, cal.get());
        RegsUpdate gen;
        if (!gen.Ready()) return;
        gen.SetPackMode(14, false, false, 2240);  // the infrared sensor's 14-bit rows of 2240 bytes
        WCEDepthConfig cfg = *RegsUpdate::GetDepthConfigPreset(kDepthCfgPreset1);
        cfg.outWidth = 560, cfg.outHeight = 656;
        auto* window = reinterpret_cast<glentRegs_t*>(static_cast<uintptr_t>(kEngine));
        bool const built = Span("build", "CreateRegistersList, preset 1, 560 x 656",
                                [&] { return gen.CreateRegistersList(*cal, cfg); });
        bool const copied = Span("copy", "CopyToRegs, whole", [&] { return gen.CopyToRegs(window, false); });
        WCEDepthConfig next = cfg;
        next.outWidth = 280, next.outHeight = 328;
        bool const updated = Span("update", "UpdateRegistersForTargetCamera, to 280 x 328",
                                  [&] { return gen.UpdateRegistersForTargetCamera(*cal, next); });
        bool const partial = Span("partial", "CopyToRegs, partial", [&] { return gen.CopyToRegs(window, true); });
        ok = built && copied && updated && partial;
      },
      60 * board::kSecond);
  return ran && ok;
}

void Idle() {
  for (;;) board_wait_for_interrupt();
}
void Wr(uint32_t off, uint32_t v) { board::HostWrite(kEngine + off, v, 4); }
uint32_t Rd(uint32_t off) { return uint32_t(board::HostRead(kEngine + off, 4)); }
uint32_t Phys(uint64_t a) { return uint32_t(board::PhysicalBase() + a); }
uint8_t* At(uint64_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); }

constexpr uint64_t kPic = BOARD_SHARED_BASE + 0x100000, kRef = kPic + 0x100000, kShift = kRef + 0x100000,
                   kDepth = kShift + 0x100000;

// Dots scattered on a dark floor, moved `shift` pixels along the rows.
std::vector<uint8_t> Dots(uint32_t w, uint32_t h, double shift) {
  std::vector<uint8_t> img(size_t(w) * h, 12);
  uint32_t seed = 12345;
  auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF; };
  for (uint32_t i = 0; i < w * h / 20; ++i) {
    double const x = rnd() * (w / 65536.0) - shift, y = rnd() * (h / 65536.0);
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        int const px = int(x) + dx, py = int(y) + dy;
        if (px < 0 || py < 0 || px >= int(w) || py >= int(h)) continue;
        img[py * size_t(w) + px] = uint8_t(std::min(255, img[py * size_t(w) + px] + 150 / (1 + dx * dx + dy * dy)));
      }
  }
  return img;
}

// The sizes, the two outputs (shift and depth), the image shift's columns
// the shift map's values stand above and the S2D words of a pass.
void Program(uint32_t w, uint32_t h, uint32_t ow, uint32_t oh, int shiftX) {
  Wr(0x080B8, (ow - 1) | (oh - 1) << 16);
  Wr(0x24020, w | h << 16);
  Wr(0x24034, w | h << 16);
  Wr(0x2E050, Phys(kPic));
  Wr(0x2E074, Phys(kRef));
  Wr(0x25000, 0x80000 | 0x1000);
  Wr(0x80CC, uint32_t(shiftX) & 0xFFF);
  for (auto [rec, at] : {std::pair{0x2F188u, kShift}, std::pair{0x2F040u, kDepth}})
    isp::WriteOutputRecord(Wr, rec, Phys(at), ow, oh);
  Wr(0x0A020, 64 * 1024);
  Wr(0x1B038, 1);
  Wr(0x1B03C, uint32_t(std::llround(std::ldexp(1.0 / (280.0 * 20.0), 38))));
  Wr(0x1B040, uint32_t(std::lround(std::ldexp(1.0 / 500.0 + 64.0 / (280.0 * 20.0), 29))));
}

// One started pass to its line 14, a callgrind span named `span`: the wall
// time and the valid shifts.
bool Pass(char const* name, char const* span, uint32_t ow, uint32_t oh) {
  auto const from = Clock::now();
  CALLGRIND_TOGGLE_COLLECT;
  Wr(0x24010, 1);
  Wr(0x24018, 1);
  bool const done = board::RunUntil([] { return board::LineRaised(14); }, board::kSecond);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(span);
  double const ms = Us(from) / 1000;
  Wr(0x24008, 1);
  uint32_t valid = 0;
  for (uint32_t i = 0; i < ow * oh; ++i) {
    uint16_t s;
    std::memcpy(&s, At(kShift) + 2 * i, 2);
    valid += s != isp::DepthEngineModel::kInvalidShift;
  }
  bool const clean = (Rd(0x25010) & isp::DepthEngineModel::kDmaError) == 0;
  std::printf("model %s: %u x %u out, %.1f %% valid shifts, %s, %.1f ms wall a pass\n", name, ow, oh,
              100.0 * valid / (ow * oh), clean ? "no DMA error" : "DMA error", ms);
  return done && clean && valid > ow * oh / 2;
}

bool ModelPasses() {
  board::CoreBoot(Idle);
  isp::DepthEngine().SetPowered(true);
  // The rear pair: two byte pictures a row a line at a 704-byte stride.
  constexpr uint32_t kRw = 640, kRh = 480, kStride = 704;
  std::vector<uint8_t> const wide = Dots(kRw, kRh, 0.0), tele = Dots(kRw, kRh, 6.0);
  for (uint32_t y = 0; y < kRh; ++y) {
    std::memcpy(At(kPic) + y * kStride, &tele[y * size_t(kRw)], kRw);
    std::memcpy(At(kRef) + y * kStride, &wide[y * size_t(kRw)], kRw);
  }
  Program(kRw, kRh, kRw / 2, kRh / 2, -56);
  Wr(0x2E04C, 0x00010400), Wr(0x2E070, 0x00010400);
  Wr(0x2E054, kStride), Wr(0x2E078, kStride);
  Wr(0x2E080, kRw | kRh << 16);
  bool const rear = Pass("rear pair", "rear", kRw / 2, kRh / 2);
  // Structured light: the binned infrared picture a byte a sample, the
  // reference packed two samples a byte, 16 rows to a 4416-byte line.
  isp::DepthEngine().Reset();
  isp::DepthEngine().SetPowered(true);
  constexpr uint32_t kW = 552, kH = 656;
  std::vector<uint8_t> const ref = Dots(kW, kH, 0.0), pic = Dots(kW, kH, 4.0);
  constexpr uint32_t kPicStride = 576;  // rows at a 64-byte multiple
  for (uint32_t y = 0; y < kH; ++y) std::memcpy(At(kPic) + y * kPicStride, &pic[y * size_t(kW)], kW);
  for (size_t i = 0; i + 1 < ref.size(); i += 2) At(kRef)[i / 2] = uint8_t(ref[i] >> 4 | (ref[i + 1] >> 4) << 4);
  Program(kW, kH, kW / 2, kH / 2, -212);
  Wr(0x2E054, kPicStride);
  Wr(0x2E078, kW / 2 * 16);
  Wr(0x2E080, (kW / 2 * 16 / 2) | (kH / 16) << 16);
  std::memset(At(kShift), 0xFF, size_t(kW) * kH / 2);
  bool const light = Pass("structured light", "light", kW / 2, kH / 2);
  board::Shutdown();
  return rear && light;
}

}  // namespace

int main(int argc, char** argv) {
  bool const spansOnly = argc > 1 && std::strcmp(argv[1], "spans") == 0;
  bool ok = RegisterSpans();
  if (!spansOnly) ok = ModelPasses() && ok;
  std::printf("bench: %s\n", ok ? "done" : "failed");
  return ok ? 0 : 1;
}
