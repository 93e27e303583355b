// A channel's shadow configuration programmed through the block drivers (the
// raw-processing driver's black-level (RSCL0 "BLC"), white-balance and lens-
// shading sub-drivers, raw scaler 0's defect correction with the settings
// the defect-correction control computes, the noise block's conversion, the colour block's GOC2,
// matrix, gamma and colour-space conversion, the back-end scaler's output),
// run as an engine job of source 20 on the board: the configuration reaches
// a bank by PIO, the model's back end makes the picture of the world's scene
// from the bank, and the stages' clip counts come back with the results.
// Each case is a driver setting and the effect it must have on the output.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <board/board_devices.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/IspRegMap.h"
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPCLRProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPNOIProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawScaleDrvVuno.h"
#include "drivers/Algorithm/LSC/CLensShadingVano.h"
#include "filters/dpc/CDPCNorrowVodo.h"
#include "hostdrv/shading.h"
#include "lumo/lumoHeap.h"
#include "fwtest/board_test.h"
#include "isp_back_end.h"
#include "isp_model.h"
#include "lumo/CSharedMemory.h"
#include "bases/CSensorTuningParam.h"
#include "service/CCameraServices.h"
#include "service/CNoiseModel.h"
#include "world.h"

namespace {

using BackEndThroughDrivers = fwtest::BoardTest;

constexpr u32 kRawW = 240, kRawH = 144, kRawStride = 512;
constexpr u32 kSource = 20, kRawDma = 18;  // source 20 reads section 11's block
// The pipe of the job: raw scaler 0 (section 15), the raw-processing block
// (20, 21), the noise block (22), the colour block (23) and back-end scaler
// 0 (24): a section reaches the bank only when the job's route names it.
constexpr u32 kPipe[] = {539, 541, 542, 543, 544, 546};
constexpr u32 kLumaDma = 87, kChromaDma = 89;
constexpr u32 kBlockW = 128, kBlockH = 80, kBlockStride = 128;  // the output blocks, larger than any case's output

struct Done {
  u32 calls = 0, status = 0;
};
int OnDone(void* context, u32 status, u32, u32, u32) {
  auto* d = static_cast<Done*>(context);
  d->calls++, d->status = status;
  return 1;
}

u8* SharedBlock(u32 bytes) {
  u32 handle = 0;
  return static_cast<u8*>(CSharedMemory::Malloc(bytes, 0x42454E44, 0, &handle, 0, "backend", 1));
}

// What a case programs through the drivers.
struct Setting {
  char const* name;
  bool blackLevel = false, whiteBalance = false, matrix = false, colour = false;  // colour: gamma and CSC
  double noiseGain = 0;  // the noise block's first conversion as this gain; 0: its driver's defaults
  double goc2Gain = 0;   // the colour block's GOC2 (after gamma) at this gain; 0: bypassed
  u32 outW = 0, outH = 0;  // scaler 0's output, 0: scaler disabled
  u32 format = 18;         // the output blocks' format: 18 two-plane 4:2:2, 20 4:2:0
  double exposure = 0;
  u16 pedestal = 64;  // in 10 bits
  world::SceneKind scene = world::SceneKind::kColourChart;
  double reflectance = 0.5, vignetting = 0;  // of a grey card, and the world's lens
  bool shading = false;                       // the lens-shading stage on, with the grid below
  // A lens of its own falloff per colour channel, and the lens-shading stage
  // on with the table the firmware's profile generator makes at `strength`
  // from the calibration the host driver measured on that lens.
  world::Scene::ChannelVignetting lens{};
  bool calibrated = false;
  u16 strength = 256;
  std::vector<world::Defect> const* defects = nullptr;  // the sensor's defective pixels
  bool defectCorrection = false;  // raw scaler 0's correction with the control's settings
  bool noise = false;             // the sensor's noise in the render
  int rnfStrength = -1;           // the raw noise filter at this strength; -1: bypassed
  int nfStrength = -1;            // the noise block's spatial filter at this luma strength; -1: bypassed
  int yshStrength = -1;           // the colour block's luma sharpening at this strength; -1: bypassed
  u32 crop[4] = {};               // raw scaler 0's crop window (x, y, width, height); width 0: off
  u32 fhsWidth = 0;               // raw scaler 0's horizontal scaler to this width; 0: bypassed
  // Raw scaler 0's linearisation: this curve (257 nodes) in every channel,
  // each channel's input offset, the stage left bypassed when asked; no curve: bypassed.
  std::vector<u32> slin = {};
  i32 slinOffset = 0;
  bool slinBypass = false;
};

// The sensor the defect-correction control computes its thresholds for.
constexpr u32 kSensorId = 7;

// The lens-shading grid: a node every kCell pixels, rows of (R, Gr) then
// (Gb, B) u16 gains (8192 = 1) a pitch apart.
constexpr u32 kCell = 24, kGridCols = kRawW / kCell + 1, kGridRows = kRawH / kCell + 1, kGridPitch = 64;
constexpr double kVignetting = 0.4;
u8* gGrid = nullptr;  // in shared memory, made by the first job that needs it

// Node gains 1 / (1 - v r^2): the inverse of the world lens's fall-off.
void MakeGrid() {
  gGrid = SharedBlock(kGridPitch * 2 * kGridRows);
  if (gGrid == nullptr) return;
  double const halfW = kRawW / 2.0, halfH = kRawH / 2.0, diag2 = halfW * halfW + halfH * halfH;
  for (u32 r = 0; r < kGridRows; ++r)
    for (u32 c = 0; c < kGridCols; ++c) {
      double dx = c * kCell - halfW, dy = r * kCell - halfH;
      auto g = u16(std::lround(8192 / (1 - kVignetting * (dx * dx + dy * dy) / diag2)));
      for (u32 half = 0; half < 2; ++half)
        for (u32 k = 0; k < 2; ++k) std::memcpy(gGrid + (2 * r + half) * kGridPitch + 4 * c + 2 * k, &g, 2);
    }
}

// The output picture a job made.
struct Output {
  std::vector<u8> y, uv, raw;
  u8 Y(u32 x, u32 yy) const { return y[size_t(yy) * kBlockStride + x]; }
  u8 UV(u32 x, u32 yy) const { return uv[size_t(yy) * kBlockStride + x]; }
  double Mean(u32 x, u32 yy, int r) const {
    double s = 0;
    int n = 0;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx, ++n) s += Y(u32(int(x) + dx), u32(int(yy) + dy));
    return s / n;
  }
  // Columns and rows written (the blocks start filled with 0xEE).
  std::pair<u32, u32> Extent(std::vector<u8> const& p, u32 rows) const {
    u32 cols = 0, n = 0;
    for (u32 r = 0; r < rows; ++r)
      for (u32 x = 0; x < kBlockW; ++x)
        if (p[size_t(r) * kBlockStride + x] != 0xEE) cols = std::max(cols, x + 1), n = std::max(n, r + 1);
    return {cols, n};
  }
  double wallMs = 0;
  bool done = false;
  u32 blackHigh = 0, matrixLow = 0;  // clip counts the drivers read back after the job
  u32 hot = 0, dead = 0;             // defects the correction counted, as its driver reads them
  // The noise filters' words and tables as the job's bank held them.
  std::vector<u32> rnfKernels, rnfInverse, nfTaps, nfSigma, yshKernel, yshCurve;
};

world::Illuminant const kWarm{3000, 400};
double const kSaturation[9] = {1.15, -0.1, -0.05, -0.05, 1.1, -0.05, -0.02, -0.08, 1.1};  // rows keep white
double const kBt601[9] = {0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312};

void Q12(double const m[9], i16 out[9]) {
  for (int i = 0; i < 9; ++i) out[i] = i16(std::lround(m[i] * 4096));
}

// Programs the channel's configuration through the drivers and runs one job.
void RunJob(CIspEngineClientVuno& client, CDPCNorrowVico& dpc, Setting const& s, u8* raw, u8* luma, u8* chroma,
            Done& done, Output* out) {
  CIspHWRegConfigVuno* cfg = client.Config(0);
  CISPLogicalDMAManagerVuno* dma = client.DmaManager(0);
  // The raw frame: 10-bit samples in two bytes.
  world::Scene scene;
  scene.kind = s.scene;
  scene.reflectance = s.reflectance;
  scene.vignetting = s.vignetting;
  scene.channelVignetting = s.lens;
  world::RawRequest rq;
  rq.width = kRawW, rq.height = kRawH;
  rq.exposureSeconds = s.exposure;
  rq.blackLevel = s.pedestal;
  rq.noise = s.noise;
  if (s.defects != nullptr) rq.defects = s.defects->data(), rq.defectCount = unsigned(s.defects->size());
  world::RenderRaw(scene, kWarm, rq, raw, kRawStride);
  CISPLogicalDMAVuno* rd = dma->GetDma(kRawDma);
  rd->buffer = (uintptr_t)raw;
  rd->width = kRawW, rd->height = kRawH, rd->stride = kRawStride, rd->format = 1;
  rd->Enable(true);

  // Black level: raw scaler 0's gain-offset-clip stage; a pedestal of 64 in
  // 10 bits is 4096 on the 16-bit scale, stretched back to full range.
  // The raw-processing driver and its sub-drivers: RSCL0's "BLC", "WBG",
  // "LSC"; its block set-up as the processing control runs it, the first
  // pixel of the rendered mosaic (R first).
  CISPRawProcDrvVuno rawProc("RawProc", nullptr, cfg);
  ASSERT_EQ(rawProc.BlockInit(), 0);
  rawProc.SetFirstPixel(0);
  CISPGOCDrv& blc = *rawProc.BLCGet(0);
  {
    blc.Enable(s.blackLevel);
    for (u32 c = 0; c < 4; ++c) {
      blc.GainSet(c, 4096u * 65535 / (65535 - 4096));
      blc.OffsetsSet(c, u32(-4096), 0);
      blc.ClipsSet(c, 0, 0xFFFF);
    }
  }
  // White balance: the raw-processing block's stage, gains of the warm light.
  {
    world::Linear bal = world::IlluminantBalance(kWarm);
    u32 const gains[4] = {4096, u32(std::lround(4096 / bal.r)), u32(std::lround(4096 / bal.b)), 4096};  // Gr, R, B, Gb
    CISPGOCDrv& wbg = *rawProc.WBGGet();
    wbg.Enable(s.whiteBalance);
    for (u32 c = 0; c < 4; ++c) {
      wbg.GainSet(c, gains[c]);
      wbg.OffsetsSet(c, 0, 0);
      wbg.ClipsSet(c, 0, 0xFFFF);
    }
  }
  // Lens shading: the raw-processing block's grid stage, its gain grid read
  // through the block's DMA.
  if (s.calibrated) {
    // The calibration a lab measured on this lens under the job's light, as
    // the host sends it; the profile for the whole frame at the strength,
    // and its table and grid as the processing control programs them.
    world::Scene lensOnly;
    lensOnly.channelVignetting = s.lens;
    std::vector<u8> const cmd =
        hostdrv::MeasureShading(lensOnly, kWarm.colourTemperature, kRawW, kRawH, 16, 10).Command();
    std::vector<u8> calBytes(sizeof(sCIspCmdNorrowChLSCConfigure));
    std::memcpy(calBytes.data(), cmd.data(), std::min(cmd.size(), calBytes.size()));
    auto const* cal = reinterpret_cast<sCIspCmdNorrowChLSCConfigure const*>(calBytes.data());
    ASSERT_TRUE(CLensShading::CalibrationFits(cal));
    sLSParamsCropped ro{};
    ro.imageWidth = ro.outputWidth = ro.unchangedWidth = ro.noRegridWidth = ro.cropWidth = kRawW;
    ro.imageHeight = ro.outputHeight = ro.unchangedHeight = ro.noRegridHeight = ro.cropHeight = kRawH;
    auto* ls = new CLensShadingVano();
    auto* profile = static_cast<sLensShadingProfile*>(_lumoMalloc(sizeof(sLensShadingProfile)));
    ASSERT_NE(profile, nullptr);
    ls->SetLSParamFullImage(cal, false);
    ASSERT_GT(ls->GenerateLSProfile(cal, &ro, false, 1.0f, s.strength, false, profile), 0);
    static u8* table = SharedBlock(CLensShading::kTableBytes);
    ASSERT_NE(table, nullptr);
    uLensShadingConfiguration config{};
    u64 const address = reinterpret_cast<uintptr_t>(table);
    std::memcpy(config.bytes + 24, &address, 8);
    ASSERT_EQ(ls->GetLSParamsFromProfile(profile, &config), 0);
    u16 cell[2];
    u32 pitch;
    std::memcpy(cell, config.bytes + 4, 4);
    std::memcpy(&pitch, config.bytes + 32, 4);
    CISPLSCDrv& lsc = *rawProc.LSCGet();
    lsc.Enable(true);
    lsc.RegionSet(0, 0, kRawW, kRawH);
    lsc.ConfigFirstPix(0);  // the rendered mosaic's phase (R first)
    lsc.GridIntervalSet(u32((1ull << 32) / (cell[0] + 1u)), u32((1ull << 32) / (cell[1] + 1u)), 0);
    lsc.GridOffsetSet(0, 0);
    CISPLogicalDMAVuno* g = dma->GetDma(isp::be::kLensShadingDmaIndex);
    g->buffer = (uintptr_t)table;
    g->width = profile->gridWidth, g->height = u16(2 * profile->gridHeight), g->stride = pitch;
    g->Enable(true);
    _lumoFree(profile);
    delete ls;
  } else {
    CISPLSCDrv& lsc = *rawProc.LSCGet();
    if (s.shading && gGrid == nullptr) MakeGrid();
    bool const on = s.shading && gGrid != nullptr;
    EXPECT_EQ(on, s.shading);
    lsc.Enable(on);
    lsc.RegionSet(0, 0, kRawW, kRawH);
    lsc.ConfigFirstPix(0);
    // The cell size in pixels of a colour plane: half the nodes' spacing.
    lsc.GridIntervalSet(u32((1ull << 32) / (kCell / 2)), u32((1ull << 32) / (kCell / 2)), 0);
    lsc.GridOffsetSet(0, 0);
    CISPLogicalDMAVuno* g = dma->GetDma(isp::be::kLensShadingDmaIndex);
    if (on) {
      g->buffer = (uintptr_t)gGrid;
      // Its rows are table rows, two a node row: the buffer check covers all the stage reads.
      g->width = kGridCols, g->height = 2 * kGridRows, g->stride = kGridPitch;
    }
    g->Enable(on);
  }
  // Defect correction: the control's thresholds (from the sensor's noise
  // model), replacement kernels and configuration word for the frame's
  // gains and light, written into RSCL0 as the processing control does.
  {
    sRawProcDPCVicoSettings ds{};
    sBTRGGB16 const wb{256, 256, 256, 256};
    dpc.Gain2ThresholdsVico(kSensorId, false, 256, 256, 256, 300, 1000, 100, false, false, false, 256, 0, &ds);
    dpc.SetCorrectionCoefficientsVico(kSensorId, 256, 256, 256, 1000, 100, &wb, false, 0, &ds);
    dpc.SetConfigurationVico(&ds);
    EXPECT_GT(ds.thresholdTables[5][0][16], 0) << "no noise-model thresholds";
    rawProc.DPCConfigSettings(&ds);
    rawProc.DPCConfig(ds.Config());
    if (!s.defectCorrection) rawProc.DPCDisable();
    EXPECT_EQ(rawProc.RawScaleGet(0)->IsDPCEnabled(), s.defectCorrection);
  }
  // The raw noise filter: its kernels and inverse deviations as the
  // processing control computes them for the frame's gains (1.0) at the
  // case's strength, from the sensor's noise model.
  {
    u16 const wb[3] = {256, 256, 256};
    rawProc.RNFProcess(kSensorId, false, u8(std::max(s.rnfStrength, 0)), 256, 256, 256, 256, 256, 0, wb, 0, 0, false,
                       false, 256, false, false, 0, false, false);
    rawProc.RNFApply(false, 128);
    rawProc.RNFBypass(s.rnfStrength < 0);
  }
  // Raw scaler 0's crop unit.
  rawProc.RawScaleGet(0)->SetCropSrcSize(kRawW, kRawH);
  rawProc.RawScaleGet(0)->CropConfig(s.crop[2] != 0, s.crop[0], s.crop[1], s.crop[2], s.crop[3]);
  // Raw scaler 0's horizontal scaler.
  if (s.fhsWidth != 0)
    rawProc.FHSConfig(u16(kRawW), u16(s.fhsWidth), 0);
  else
    rawProc.FHSBypass(true, 0);
  // Raw scaler 0's linearisation, as the processing control programs it for
  // a black-level gain beyond the stage's range.
  {
    CISPRawScaleDrvVuno& rs = *rawProc.RawScaleGet(0);
    if (!s.slin.empty()) {
      std::vector<u32> curve = s.slin;
      EXPECT_EQ(rs.SLinMemAccess(4, curve.data(), 0, u32(curve.size()), true), 0);
      for (u32 c = 0; c < 4; ++c) rs.SLinOffsetInSet(c, u32(s.slinOffset));
    }
    rs.SLINBypass(s.slin.empty() || s.slinBypass);
  }
  // The noise block: its driver's defaults, or its first conversion a gain.
  CISPNOIProcDrvVuno noi("NOIProc", nullptr, cfg);
  noi.Reset();
  // Its spatial filter: the block's set-up, then the deviations for the
  // frame's gains at the case's luma strength.
  {
    EXPECT_EQ(noi.NFBlockInit(), 0);
    u16 const wb[4] = {256, 256, 256, 256};
    i16 bt601[9];
    Q12(kBt601, bt601);
    noi.NFProcess(kSensorId, false, u8(std::max(s.nfStrength, 0)), 128, 256, 256, 0, 256, false, false, 256, 0, 1024,
                  false, wb, bt601);
    EXPECT_EQ(noi.NFApply(), 0);
    noi.NFBypass(s.nfStrength < 0);
  }
  if (s.noiseGain != 0) {
    double const g[9] = {s.noiseGain, 0, 0, 0, s.noiseGain, 0, 0, 0, s.noiseGain};
    i16 q[9];
    Q12(g, q);
    i32 const none[3] = {0, 0, 0}, lo[3] = {0, 0, 0};
    u32 const hi[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    noi.CSCCoefficientsSet(0, q);
    noi.CSCOffsetSet(0, none, none);
    noi.CSCClipSet(0, lo, hi);
    noi.CSCBypass(0, false);
  }
  // The colour block: matrix, gamma for the chart's white and BT.601 conversion.
  CISPCLRProcDrvVuno clr("CLRProc", nullptr, cfg);
  clr.Reset();
  i32 const zero[3] = {0, 0, 0}, chromaOffset[3] = {0, 32768, 32768}, low[3] = {0, 0, 0};
  u32 const high[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  i16 m[9];
  Q12(kSaturation, m);
  clr.CCMCoefficientsSet(m);
  clr.CCMOffsetSet(zero, zero);
  clr.CCMClipSet(low, high);
  clr.CCMBypass(!s.matrix);
  double const white = 600.0 * 64;  // reflectance 1 at the chart's exposure, 16-bit scale
  std::vector<u16> curve(257);
  for (u32 i = 0; i < 257; ++i)
    curve[i] = u16(std::lround(65535 * std::pow(std::min(1.0, i * 256 / white), 1 / 2.2)));
  EXPECT_EQ(clr.GammaMemAccess(curve.data(), 0, 0, 257, true), 0);
  clr.GammaBypass(!s.colour);
  Q12(kBt601, m);
  clr.CSCCoefficientsSet(m);
  clr.CSCOffsetSet(zero, chromaOffset);
  clr.CSCClipSet(low, high);
  clr.CSCBypass(!s.colour);
  if (s.goc2Gain != 0) {
    u16 const g = u16(std::lround(s.goc2Gain * 4096));
    clr.GOC2GainsSet(g, g, g);
    clr.GOC2OffsetSet(zero, zero);
    clr.GOC2ClipSet(low, high);
    clr.GOC2Bypass(false);
  }

  // The luma sharpening: the sharp kernel and the detail curve the
  // processing control computes at the case's strength for unity gain.
  clr.YSHProcess(nullptr, u8(std::max(s.yshStrength, 0)), 256, 256, 0, 0, 0, true, true);
  clr.YSHBypass(s.yshStrength < 0);

  // The back-end scaler: output 0's size, steps and coefficients, its DMAs.
  CISPBESScalerDrvVuno bes("BESScaler", nullptr, cfg, dma);
  bes.Reset();
  if (s.outW != 0) {
    // (cropping, the scaler's source is the window as the frame holds it: a cell an output pixel)
    u32 const srcW = s.crop[2] != 0 || s.fhsWidth != 0 ? 2 * s.outW : kRawW, srcH = s.crop[2] != 0 ? 2 * s.outH : kRawH;
    bes.SetSrcSize(srcW, srcH, 0);
    bes.SetOutputPictureSizeFormat(srcW, srcH, s.outW, s.outH, 0, s.format == 20 ? 5 : 6, 1, 1, 0, true, 0, s.format,
                                   false);
    bes.EnableScaler(true, 0);
  }
  std::memset(luma, 0xEE, kBlockStride * kBlockH);
  std::memset(chroma, 0xEE, kBlockStride * kBlockH);
  bes.SetDMATransferAddress(luma, chroma, kBlockStride, kBlockStride, 0);
  for (u32 id : {kLumaDma, kChromaDma}) {
    CISPLogicalDMAVuno* d = dma->GetDma(id);
    d->width = kBlockW, d->height = kBlockH, d->format = s.format;
  }
  bes.EnableDMAOutput(true, true, 0);

  u32 const before = done.calls;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(client.SourceGo(kSource, 0, 0, 1, 0, 0, false), 0) << s.name;
  for (int i = 0; i < 400 && done.calls == before; ++i) KS_delay(0, 1);
  out->wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  out->done = done.calls > before;
  // The words the drivers wrote reached the job's bank (the only bank a
  // single client's jobs take here): each block's bypass word, a gain or
  // coefficient, the scaler's control and size.
  for (u32 o : {0x578u, 0x57Cu, 0x58Cu, 0x2A88u, 0x2ADCu, 0x2AF4u, 0x2238u, 0x224Cu, 0x2008u, 0xA5BCu, 0xA5D4u, 0xB008u, 0xD050u, 0xD068u, 0xD808u, 0xE33Cu, 0xE354u,
                0xE4ACu, 0xE504u, 0xE51Cu, 0x10000u, 0x10008u, 0x105A8u, 0x10010u}) {
    u32 v = 0;
    cfg->ReadRegValue(o, &v);
    EXPECT_EQ(u32(board::HostRead(isp::kIspBase + o, 4)), v) << s.name << std::hex << " at " << o;
  }
  // The stages' clip counters come back into the configuration with the
  // job's results: the drivers read what the bank counted.
  u32 lo[3], hi[3];
  clr.CCMClipCountGet(lo, hi);
  for (u32 c = 0; c < 4; ++c) {
    EXPECT_EQ(blc.GetLowCount(c), u32(board::HostRead(isp::kIspBase + isp::be::kBlackLevel + 0x64 + 4 * c, 4)) & 0x3FFFFF);
    EXPECT_EQ(blc.GetHighCount(c), u32(board::HostRead(isp::kIspBase + isp::be::kBlackLevel + 0x74 + 4 * c, 4)) & 0x3FFFFF);
    out->blackHigh += blc.GetHighCount(c);
  }
  for (u32 c = 0; c < 3; ++c) {
    EXPECT_EQ(lo[c], u32(board::HostRead(isp::kIspBase + isp::be::kColourMatrix + 0x60 + 4 * c, 4)) & 0x3FFFFF);
    out->matrixLow += lo[c];
  }
  u32 counts[4] = {};
  rawProc.DPCDefectivePixelCountGet(&counts[0], &counts[1], &counts[2], &counts[3]);
  EXPECT_EQ(counts[0], u32(board::HostRead(isp::kIspBase + 0x24B0, 4)) & 0xFFFFFF);
  out->hot = counts[0], out->dead = counts[1];
  out->raw.assign(raw, raw + kRawStride * kRawH);
  for (u32 i = 0; i < 36; ++i) out->rnfKernels.push_back(u32(board::HostRead(isp::kIspBase + isp::be::kRnfKernels + 4 * i, 4)));
  for (u32 i = 0; i < 25; ++i) out->nfTaps.push_back(u32(board::HostRead(isp::kIspBase + isp::be::kNfTaps + 4 * i, 4)));
  out->rnfInverse = isp::Model().TableData(0, isp::be::kRnfInverseNoiseTable);
  out->nfSigma = isp::Model().TableData(0, isp::be::kNfDeviationTable);
  for (u32 i = 0; i < 25; ++i) out->yshKernel.push_back(u32(board::HostRead(isp::kIspBase + isp::be::kYshKernel + 4 * i, 4)));
  out->yshCurve = isp::Model().TableData(0, isp::be::kYshCurveTable);
  out->y.assign(luma, luma + kBlockStride * kBlockH);
  out->uv.assign(chroma, chroma + kBlockStride * kBlockH);
}

// Runs each setting as its own job on one engine and client.
std::vector<Output> RunAll(fwtest::BoardTest* t, std::vector<Setting> const& settings) {
  std::vector<Output> outs(settings.size());
  EXPECT_TRUE(t->RunInTask(
      [&] {
        EXPECT_EQ(CIspHWRegConfigVuno::Init(4, 10), 0);
        EXPECT_EQ(CIspFDRegConfigVuno::Init(8), 0);
        auto* server = new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
        {
          CNoiseModel noise("NoiseModel", nullptr, 4);
          CTuningParamService tuning("Tuning", nullptr);
          CSensorTuningParam defaults("Defaults", nullptr);
          tuning.DefaultTuningParamRegister(&defaults);
          sSensorNoiseModel const model{1, 0x20000, 0x10000, 0x40000};
          noise.SensorNoiseModelSet(0, kSensorId, &model, 0, false);
          CDPCNorrowVico dpc("DPC00", nullptr, 30, 0);
          CIspEngineClientVuno client("BackEndClient", nullptr, 1);
          ASSERT_GE(client.Connection(), 0);
          for (u32 d : kPipe) ASSERT_EQ(client.DataDestinationConfig(kSource, d, 0), 0);
          Done done;
          client.InterruptRegister(kIspIrqSourceDone, OnDone, &done);
          client.Unmask(kIspIrqSourceDone);
          u8* raw = SharedBlock(kRawStride * kRawH);
          u8* luma = SharedBlock(kBlockStride * kBlockH);
          u8* chroma = SharedBlock(kBlockStride * kBlockH);
          ASSERT_TRUE(raw && luma && chroma);
          for (size_t i = 0; i < settings.size(); ++i) RunJob(client, dpc, settings[i], raw, luma, chroma, done, &outs[i]);
        }
        delete server;
      },
      {}, 60 * board::kSecond));
  return outs;
}

// CIE Lab of linear sRGB.
std::vector<double> Lab(double r, double g, double b) {
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
  double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.9505, y = 0.2126 * r + 0.7152 * g + 0.0722 * b,
         z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.089;
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// Worst deltaE over the chart's 24 patches of a 120 x 72 two-plane output
// against the matrix applied to the patches' reflectance.
double WorstDeltaE(Output const& o) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  u32 const w = kRawW / 2, h = kRawH / 2;
  double worst = 0;
  for (int patch = 0; patch < 24; ++patch) {
    int col = patch % 6, row = patch / 6;
    u32 px = u32((col + 0.5) / 6 * w), py = u32((row + 0.5) / 4 * h);
    double Y = o.Mean(px, py, 2), cb = 0, cr = 0;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        cb += o.UV(2 * (px / 2 + dx), py + dy) / 15.0;
        cr += o.UV(2 * (px / 2 + dx) + 1, py + dy) / 15.0;
      }
    cb -= 128, cr -= 128;
    double rgb[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
    for (double& v : rgb) v = std::pow(std::clamp(v / 255, 0.0, 1.0), 2.2);
    world::Linear t = world::Reflectance(chart, (col + 0.5) / 6, (row + 0.5) / 4);
    double ref[3];
    for (int i = 0; i < 3; ++i)
      ref[i] = std::clamp(kSaturation[3 * i] * t.r + kSaturation[3 * i + 1] * t.g + kSaturation[3 * i + 2] * t.b, 0.0, 1.0);
    auto a = Lab(rgb[0], rgb[1], rgb[2]), b = Lab(ref[0], ref[1], ref[2]);
    worst = std::max(worst, std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                      (a[2] - b[2]) * (a[2] - b[2])));
  }
  return worst;
}

// Black level: a dark frame keeps its pedestal (16 in 8-bit luma) unless the
// black-level stage the driver enabled takes it off.
TEST_F(BackEndThroughDrivers, BlackLevelRemovesThePedestal) {
  Setting dark{"dark"};
  dark.scene = world::SceneKind::kGreyCard;
  dark.colour = false;
  Setting on = dark, off = dark;
  on.name = "black level on", on.blackLevel = true, on.outW = 120, on.outH = 72;
  off.name = "black level off", off.outW = 120, off.outH = 72;
  auto outs = RunAll(this, {off, on});
  double const expected[2] = {16, 0};
  for (size_t i = 0; i < outs.size(); ++i) {
    Setting const& s = i == 0 ? off : on;
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(outs[i].done);
    double luma = outs[i].Mean(60, 36, 4);
    std::printf("%-28s luma of the dark frame %.1f (wall %.2f ms a job)\n", s.name, luma, outs[i].wallMs);
    EXPECT_NEAR(luma, expected[i], 1.5);
  }
}

// White balance and matrix: the chart within 2 deltaE of the matrix applied
// to its reflectances; without either it departs visibly.
TEST_F(BackEndThroughDrivers, ChartWithinDeltaEWithWhiteBalanceAndMatrix) {
  struct Case {
    Setting s;
    double maxWorst, minWorst;
  };
  auto chart = [](char const* n, bool wb, bool m) {
    Setting s{n};
    s.whiteBalance = wb, s.matrix = m, s.colour = true;
    s.exposure = 0.0005, s.pedestal = 0;
    s.outW = kRawW / 2, s.outH = kRawH / 2;
    return s;
  };
  std::vector<Case> const cases = {
      {chart("white balance and matrix", true, true), 2.0, 0},
      {chart("no matrix", true, false), 1e9, 5},
      {chart("no white balance", false, true), 1e9, 20},
      {[&] {
         Setting n = chart("noise block at half gain", true, true);
         n.noiseGain = 0.5;
         return Case{n, 1e9, 10};
       }()},
      {[&] {
         Setting n = chart("GOC2 at half gain", true, true);
         n.goc2Gain = 0.5;
         return Case{n, 1e9, 10};
       }()},
  };
  std::vector<Setting> settings;
  for (auto const& c : cases) settings.push_back(c.s);
  auto outs = RunAll(this, settings);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].s.name);
    ASSERT_TRUE(outs[i].done);
    double worst = WorstDeltaE(outs[i]);
    std::printf("%-28s worst deltaE %.2f, matrix low clips %u (wall %.2f ms a job)\n", cases[i].s.name, worst,
                outs[i].matrixLow, outs[i].wallMs);
    EXPECT_LE(worst, cases[i].maxWorst);
    EXPECT_GE(worst, cases[i].minWorst);
    EXPECT_EQ(outs[i].matrixLow > 0, cases[i].s.matrix);  // the saturating matrix takes dark patches below 0
  }
}

// Defect correction: the sensor's hot and dead pixels, replaced through raw
// scaler 0's correction with the control's settings and counted; left to
// the picture with the correction off. A pixel a little off the card
// (within five noise deviations of it) is no defect: it keeps its level.
TEST_F(BackEndThroughDrivers, DefectPixelsOfTheSensorAreCorrected) {
  // On each of the four colour sites, away from the edges and each other.
  auto at = [](u32 x, u32 y, double level) { return world::Defect{(x + 0.5) / kRawW, (y + 0.5) / kRawH, level}; };
  std::vector<world::Defect> const defects = {at(60, 36, 1), at(121, 72, 1), at(180, 73, 0),
                                              at(91, 101, 1), at(30, 120, 0), at(201, 20, 1)};
  u32 const hot = 4, dead = 2;
  std::vector<world::Defect> sensor = defects;
  sensor.push_back(at(150, 50, 0.27));  // the card's red sites read about 0.3 of full scale
  struct Case {
    Setting s;
    bool corrected;
  };
  auto grey = [&](char const* n, bool correct) {
    Setting s{n};
    s.scene = world::SceneKind::kGreyCard, s.exposure = 0.0004, s.pedestal = 0, s.colour = true;
    s.outW = kRawW / 2, s.outH = kRawH / 2;
    s.defects = &sensor, s.defectCorrection = correct;
    return s;
  };
  std::vector<Case> const cases = {{grey("defect correction on", true), true}, {grey("defect correction off", false), false}};
  std::vector<Setting> settings;
  for (auto const& c : cases) settings.push_back(c.s);
  auto outs = RunAll(this, settings);
  double within[2] = {};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].s.name);
    ASSERT_TRUE(outs[i].done);
    double residual = 0;  // luma of a defect's cell against the card beside it
    for (auto const& d : defects) {
      u32 cx = u32(d.u * kRawW) / 2, cy = u32(d.v * kRawH) / 2;
      residual = std::max(residual, std::fabs(outs[i].Y(cx, cy) - outs[i].Mean(cx + 4, cy, 1)));
    }
    u32 const mx = 150 / 2, my = 50 / 2;
    within[i] = outs[i].Y(mx, my) - outs[i].Mean(mx + 4, my, 1);
    std::printf(
        "%-28s defects injected %zu (%u hot, %u dead), corrected %u hot %u dead, residual %.1f, "
        "within-noise pixel kept %+.1f (wall %.2f ms a job)\n",
        cases[i].s.name, defects.size(), hot, dead, outs[i].hot, outs[i].dead, residual, within[i], outs[i].wallMs);
    if (cases[i].corrected) {
      EXPECT_EQ(outs[i].hot, hot);
      EXPECT_EQ(outs[i].dead, dead);
      EXPECT_LE(residual, 1.5);
    } else {
      EXPECT_EQ(outs[i].hot + outs[i].dead, 0u);
      EXPECT_GE(residual, 20.0);
    }
  }
  EXPECT_GE(std::fabs(within[1]), 4.0);
  EXPECT_DOUBLE_EQ(within[0], within[1]) << "a pixel within the noise was replaced";
}

// Lens shading: the grid the drivers programmed flattens the vignetting the
// world's lens adds to a grey card; bypassed, the corners stay dark.
TEST_F(BackEndThroughDrivers, LensShadingFlattensTheVignetting) {
  struct Case {
    Setting s;
    double minRatio, maxRatio;  // corner over centre luma
  };
  auto grey = [&](char const* n, bool shading) {
    Setting s{n};
    s.scene = world::SceneKind::kGreyCard, s.vignetting = kVignetting, s.exposure = 0.0004, s.pedestal = 0;
    s.outW = kRawW / 2, s.outH = kRawH / 2;
    s.shading = shading;
    return s;
  };
  std::vector<Case> const cases = {{grey("no lens shading", false), 0.55, 0.75}, {grey("lens shading", true), 0.97, 1.03}};
  std::vector<Setting> settings;
  for (auto const& c : cases) settings.push_back(c.s);
  auto outs = RunAll(this, settings);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].s.name);
    ASSERT_TRUE(outs[i].done);
    double centre = outs[i].Mean(kRawW / 4, kRawH / 4, 2), worst = 1;
    for (auto [x, y] : {std::pair<u32, u32>{3, 3}, {kRawW / 2 - 4, 3}, {3, kRawH / 2 - 4}}) {
      double ratio = outs[i].Mean(x, y, 2) / centre;
      worst = std::fabs(ratio - 1) > std::fabs(worst - 1) ? ratio : worst;
      EXPECT_GE(ratio, cases[i].minRatio) << x << "," << y;
      EXPECT_LE(ratio, cases[i].maxRatio) << x << "," << y;
    }
    std::printf("%-28s corner over centre %.3f (wall %.2f ms a job)\n", cases[i].s.name, worst, outs[i].wallMs);
  }
}

// A flat grey card through a lens whose corners keep 0.5, 0.6 and 0.65 of
// the centre's red, green and blue: with the table the firmware generates at
// strength 256 from the calibration the host measured, every cell of a
// 16 x 12 grid of the output is within 3 % of the centre and keeps the
// centre's R/G and B/G within 2 %; uncorrected, the corners fall off each
// channel by its own factor.
TEST_F(BackEndThroughDrivers, FlatFieldThroughTheGeneratedShadingTable) {
  auto card = [](char const* n, bool calibrated) {
    Setting s{n};
    s.scene = world::SceneKind::kGreyCard, s.exposure = 0.0004, s.pedestal = 0;
    s.lens = world::LensFalloff(0.5, 0.4, 0.35, 0);
    s.whiteBalance = s.colour = true;
    s.outW = kRawW / 2, s.outH = kRawH / 2;
    s.calibrated = calibrated;
    return s;
  };
  auto outs = RunAll(this, {card("uncorrected", false), card("strength 256", true)});
  ASSERT_TRUE(outs[0].done && outs[1].done);
  // Linear R, G, B of a cell of the 16 x 12 grid over the 120 x 72 output.
  u32 const w = kRawW / 2, h = kRawH / 2;
  auto cell = [&](Output const& o, u32 i, u32 j, double rgb[3]) {
    u32 const x0 = i * w / 16, x1 = (i + 1) * w / 16, y0 = j * h / 12, y1 = (j + 1) * h / 12;
    rgb[0] = rgb[1] = rgb[2] = 0;
    int n = 0;
    for (u32 y = y0; y < y1; ++y)
      for (u32 x = x0; x < x1; ++x, ++n) {
        double const Y = o.Y(x, y), cb = o.UV(2 * (x / 2), y) - 128.0, cr = o.UV(2 * (x / 2) + 1, y) - 128.0;
        double const v[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
        for (int k = 0; k < 3; ++k) rgb[k] += std::pow(std::max(0.0, v[k]) / 255.0, 2.2);
      }
    for (int k = 0; k < 3; ++k) rgb[k] /= n;
  };
  double c0[3], c1[3];
  cell(outs[0], 7, 5, c0);
  cell(outs[1], 7, 5, c1);
  double corner[3];
  cell(outs[0], 0, 0, corner);
  std::printf("uncorrected corner cell over centre: R %.3f G %.3f B %.3f\n", corner[0] / c0[0], corner[1] / c0[1],
              corner[2] / c0[2]);
  EXPECT_LT(corner[0] / c0[0], corner[1] / c0[1]) << "red falls off the most";
  EXPECT_LT(corner[1] / c0[1], corner[2] / c0[2]);
  double worstLevel = 0, worstRg = 0, worstBg = 0;
  for (u32 j = 0; j < 12; ++j)
    for (u32 i = 0; i < 16; ++i) {
      double c[3];
      cell(outs[1], i, j, c);
      double const level = c[1] / c1[1] - 1;
      double const rg = (c[0] / c[1]) / (c1[0] / c1[1]) - 1, bg = (c[2] / c[1]) / (c1[2] / c1[1]) - 1;
      EXPECT_LE(std::fabs(level), 0.03) << i << "," << j;
      EXPECT_LE(std::fabs(rg), 0.02) << i << "," << j;
      EXPECT_LE(std::fabs(bg), 0.02) << i << "," << j;
      worstLevel = std::max(worstLevel, std::fabs(level));
      worstRg = std::max(worstRg, std::fabs(rg));
      worstBg = std::max(worstBg, std::fabs(bg));
    }
  std::printf("strength 256: worst cell level %.2f %%, R/G %.2f %%, B/G %.2f %% off the centre's\n", 100 * worstLevel,
              100 * worstRg, 100 * worstBg);
}

// The scaler: output 0 gets the size the driver gave it, in the luma plane
// and in the interleaved chroma plane (all its rows for 4:2:2, half for 4:2:0).
TEST_F(BackEndThroughDrivers, OutputSizeFromTheScaler) {
  struct Case {
    u32 w, h, format, chromaRows;
  } const cases[] = {{96, 48, 18, 48}, {120, 72, 18, 72}, {60, 36, 18, 36}, {96, 48, 20, 24}};
  std::vector<Setting> settings;
  for (auto const& c : cases) {
    Setting s{"scaled"};
    s.colour = true, s.exposure = 0.0005, s.pedestal = 0, s.outW = c.w, s.outH = c.h, s.format = c.format;
    settings.push_back(s);
  }
  auto outs = RunAll(this, settings);
  for (size_t i = 0; i < outs.size(); ++i) {
    ASSERT_TRUE(outs[i].done);
    auto y = outs[i].Extent(outs[i].y, kBlockH), uv = outs[i].Extent(outs[i].uv, kBlockH);
    std::printf("scaler %ux%u, format %u: luma written %ux%u, chroma %ux%u (wall %.2f ms a job)\n", cases[i].w,
                cases[i].h, cases[i].format, y.first, y.second, uv.first, uv.second, outs[i].wallMs);
    EXPECT_EQ(y, (std::pair<u32, u32>{cases[i].w, cases[i].h}));
    EXPECT_EQ(uv, (std::pair<u32, u32>{cases[i].w, cases[i].chromaRows}));
  }
}

// The noise filters' arithmetic as the model documents it, in double, on
// the raw frame the job read (10-bit samples on the 16-bit scale, R first):
// with every other stage off, output luma is the cell's R (the conversion
// bypassed), from the raw noise filter's R sample, or moved by the change
// the spatial filter makes to the cell's luma.
struct NoiseArithmetic {
  Output const& o;
  double Sample(int x, int y) const {
    x = x < 0 ? -x : x >= int(kRawW) ? 2 * (int(kRawW) - 1) - x : x;
    y = y < 0 ? -y : y >= int(kRawH) ? 2 * (int(kRawH) - 1) - y : y;
    u16 v;
    std::memcpy(&v, o.raw.data() + size_t(y) * kRawStride + 2 * size_t(x), 2);
    return double((v & 0x3FF) << 6);
  }
  static double Inverse(u32 e) {
    int x = int((e >> 16) & 0x3F);
    if (x >= 32) x -= 64;
    return (1.0 + double(e & 0xFFFF) / 65536.0) * std::ldexp(1.0, x);
  }
  // The raw noise filter's output at (x, y).
  double Rnf(int x, int y) const {
    static int const kChannel[4] = {1, 0, 3, 2};  // R, Gr, Gb, B sites: kernels of Gr, R, B, Gb
    static int const kLevels[19] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 480, 512, 768, 1023};
    int const c = kChannel[(y & 1) * 2 + (x & 1)];
    double const v = Sample(x, y);
    int const level = std::min(1023, int(v / 64));
    int i = 0;
    while (i + 2 < 19 && kLevels[i + 1] <= level) ++i;
    double const a = Inverse(o.rnfInverse[size_t(c) * 19 + i]), b = Inverse(o.rnfInverse[size_t(c) * 19 + i + 1]);
    double const s = a + (b - a) * std::min(1.0, double(level - kLevels[i]) / (kLevels[i + 1] - kLevels[i]));
    if (s > 65536) return v;
    double num = 0, den = 0;
    for (int j = 0; j < 9; ++j) {
      double const n = Sample(x + 2 * (j % 3 - 1), y + 2 * (j / 3 - 1));
      double const k = double(int32_t(o.rnfKernels[size_t(c) * 9 + j] << 15) >> 15) / 16384;
      double const w = k * std::max(0.0, 1 - std::fabs(n - v) * s / 2);
      num += w * n, den += w;
    }
    return den > 0 ? num / den : v;
  }
  double Luma(int cx, int cy) const {
    cx = std::clamp(cx, 0, int(kRawW / 2) - 1), cy = std::clamp(cy, 0, int(kRawH / 2) - 1);
    double const r = Sample(2 * cx, 2 * cy), g = (Sample(2 * cx + 1, 2 * cy) + Sample(2 * cx, 2 * cy + 1)) / 2,
                 b = Sample(2 * cx + 1, 2 * cy + 1);
    return (77 * r + 150 * g + 29 * b) / 256;
  }
  // The spatial filter's change to the luma of cell (cx, cy).
  double NfChange(int cx, int cy) const {
    double const l = Luma(cx, cy);
    double const at = std::clamp(l / 2048, 0.0, 32.0);
    int const i = std::min(31, int(at));
    double const s0 = o.nfSigma[i] & 0xFFFF, s1 = o.nfSigma[i + 1] & 0xFFFF;
    double const sigma = std::max(s0 + (s1 - s0) * (at - i), 1.0 / 1024);
    double num = 0, den = 0;
    for (int j = 0; j < 25; ++j) {
      if (!(o.nfTaps[j] >> 31)) continue;
      double const n = Luma(cx + j % 5 - 2, cy + j / 5 - 2);
      double const w = (o.nfTaps[j] & 0xFF) * std::max(0.0, 1 - std::fabs(n - l) / (2 * sigma));
      num += w * n, den += w;
    }
    return den > 0 ? num / den - l : 0;
  }
  // The luma sharpening of plane p (the cell's R here) at cell (cx, cy).
  template <typename P>
  double Sharpened(P const& p, int cx, int cy) const {
    auto at = [&](int x, int y) { return p(std::clamp(x, 0, int(kRawW / 2) - 1), std::clamp(y, 0, int(kRawH / 2) - 1)); };
    double blur = 0, sum = 0;
    for (int j = 0; j < 25; ++j) {
      if (!(o.yshKernel[j] & 0x100)) continue;
      double const k = int8_t(o.yshKernel[j] & 0xFF);
      blur += k * at(cx + j % 5 - 2, cy + j / 5 - 2), sum += k;
    }
    double const y = at(cx, cy), a = std::clamp((y - blur / sum) / 256 + 64, 0.0, 128.0);
    int const i = std::min(127, int(a));
    double const c0 = int32_t(o.yshCurve[i]), c1 = int32_t(o.yshCurve[i + 1]);
    return y + c0 + (c1 - c0) * (a - i);
  }
};

// Deviation of the output luma over the card's middle.
double NoiseOf(Output const& o) {
  double sum = 0, sq = 0;
  int n = 0;
  for (u32 y = 12; y < kRawH / 2 - 12; ++y)
    for (u32 x = 20; x < kRawW / 2 - 20; ++x, ++n) sum += o.Y(x, y), sq += double(o.Y(x, y)) * o.Y(x, y);
  return std::sqrt(sq / n - (sum / n) * (sum / n));
}

// The noise filters programmed through their drivers: each case's frame of a
// noisy grey card against the model's arithmetic computed here from the
// bank's words and tables, and its noise against the unfiltered frame's.
TEST_F(BackEndThroughDrivers, NoiseFiltersSmoothAsTheirRegistersSay) {
  struct Case {
    char const* block;
    int rnf, nf;
    double maxNoiseRatio;  // of the unfiltered frame's; 1: the same noise
  };
  Case const cases[] = {
      {"none", -1, -1, 1},
      {"raw noise filter", 0, -1, 1},
      {"raw noise filter", 16, -1, 0.95},
      {"raw noise filter", 128, -1, 0.5},
      {"raw noise filter", 255, -1, 0.5},
      {"spatial noise filter", -1, 0, 1},
      {"spatial noise filter", -1, 16, 0.98},
      {"spatial noise filter", -1, 128, 0.85},
      {"spatial noise filter", -1, 255, 0.85},
  };
  std::vector<Setting> settings;
  for (auto const& c : cases) {
    Setting s{c.block};
    s.scene = world::SceneKind::kGreyCard, s.exposure = 0.0004, s.pedestal = 0, s.noise = true;
    s.outW = kRawW / 2, s.outH = kRawH / 2;
    s.rnfStrength = c.rnf, s.nfStrength = c.nf;
    settings.push_back(s);
  }
  auto outs = RunAll(this, settings);
  ASSERT_TRUE(outs[0].done);
  double const base = NoiseOf(outs[0]);
  std::vector<double> noise;
  std::printf("%-22s %-9s %-12s %-18s %s\n", "block", "strength", "luma noise", "model difference", "codes off by 1");
  for (size_t i = 0; i < outs.size(); ++i) {
    Case const& c = cases[i];
    SCOPED_TRACE(std::string(c.block) + " " + std::to_string(std::max(c.rnf, c.nf)));
    ASSERT_TRUE(outs[i].done);
    NoiseArithmetic const m{outs[i]};
    int worst = 0, offByOne = 0;
    for (u32 y = 0; y < kRawH / 2; ++y)
      for (u32 x = 0; x < kRawW / 2; ++x) {
        double r = c.rnf >= 0 ? m.Rnf(int(2 * x), int(2 * y)) : m.Sample(int(2 * x), int(2 * y));
        if (c.nf >= 0) r += m.NfChange(int(x), int(y));
        int const expected = int(std::clamp(std::floor(r / 256 + 0.5), 0.0, 255.0));
        int const d = std::abs(int(outs[i].Y(x, y)) - expected);
        worst = std::max(worst, d);
        offByOne += d == 1;
      }
    noise.push_back(NoiseOf(outs[i]));
    std::printf("%-22s %-9d %-12.3f %-18d %d (wall %.2f ms a job)\n", c.block, std::max(c.rnf, c.nf), noise.back(),
                worst, offByOne, outs[i].wallMs);
    EXPECT_LE(worst, 1);
    EXPECT_LE(offByOne, int(kRawW * kRawH / 4 / 100));  // rounding at a half, no more
    if (c.maxNoiseRatio == 1)
      EXPECT_DOUBLE_EQ(noise.back(), base);
    else
      EXPECT_LT(noise.back(), base * c.maxNoiseRatio);
  }
  // Stronger, smoother: until every neighbour within the noise weighs fully.
  EXPECT_LT(noise[3], noise[2]);
  EXPECT_LE(noise[4], noise[3]);
  EXPECT_LT(noise[7], noise[6]);
  EXPECT_LE(noise[8], noise[7]);
  EXPECT_GT(base, 1.0) << "a noiseless card";
}

// The luma sharpening programmed through its driver: the chart's frame
// against the model's arithmetic computed here from the bank's kernel and
// curve, and its edge contrast (mean luma step between neighbouring cells)
// growing with the strength.
TEST_F(BackEndThroughDrivers, SharpeningRaisesEdgesAsItsCurveSays) {
  int const strengths[] = {-1, 0, 64, 128, 255};
  std::vector<Setting> settings;
  for (int k : strengths) {
    Setting s{"sharpening"};
    s.exposure = 0.0005, s.pedestal = 0;
    s.outW = kRawW / 2, s.outH = kRawH / 2;
    s.yshStrength = k;
    settings.push_back(s);
  }
  auto outs = RunAll(this, settings);
  std::vector<double> contrast;
  for (size_t i = 0; i < outs.size(); ++i) {
    SCOPED_TRACE(strengths[i]);
    ASSERT_TRUE(outs[i].done);
    NoiseArithmetic const m{outs[i]};
    auto r = [&](int x, int y) { return m.Sample(2 * x, 2 * y); };
    int worst = 0;
    double steps = 0;
    for (u32 y = 0; y < kRawH / 2; ++y)
      for (u32 x = 0; x < kRawW / 2; ++x) {
        double const v = strengths[i] >= 0 ? m.Sharpened(r, int(x), int(y)) : r(int(x), int(y));
        int const expected = int(std::clamp(std::floor(v / 256 + 0.5), 0.0, 255.0));
        worst = std::max(worst, std::abs(int(outs[i].Y(x, y)) - expected));
        if (x > 0) steps += std::abs(int(outs[i].Y(x, y)) - int(outs[i].Y(x - 1, y)));
      }
    contrast.push_back(steps / ((kRawW / 2 - 1) * (kRawH / 2)));
    std::printf("%-12s strength %-4d edge contrast %.3f, model difference %d (wall %.2f ms a job)\n", "YSH",
                strengths[i], contrast.back(), worst, outs[i].wallMs);
    EXPECT_LE(worst, 1);
  }
  EXPECT_DOUBLE_EQ(contrast[1], contrast[0]) << "strength 0 sharpens nothing";
  EXPECT_GT(contrast[2], contrast[1]);
  EXPECT_GT(contrast[3], contrast[2]);
  EXPECT_GT(contrast[4], contrast[3]);
}

// Raw scaler 0's crop: the job works on the window the driver set, so the
// output at the window's cell size is the whole frame's picture from the
// window's first cell on, cell for cell; a window reaching past the frame
// is cut to it.
TEST_F(BackEndThroughDrivers, CropCutsTheWindowOutOfTheFrame) {
  struct Case {
    u32 crop[4];
    u32 cellsW, cellsH;  // the window's cells within the frame
  } const cases[] = {{{0, 0, 0, 0}, kRawW / 2, kRawH / 2}, {{60, 36, 120, 72}, 60, 36}, {{200, 100, 80, 80}, 20, 22}};
  std::vector<Setting> settings;
  for (auto const& c : cases) {
    Setting s{"crop"};
    s.exposure = 0.0005, s.pedestal = 0;
    std::copy(c.crop, c.crop + 4, s.crop);
    s.outW = c.cellsW, s.outH = c.cellsH;
    settings.push_back(s);
  }
  auto outs = RunAll(this, settings);
  ASSERT_TRUE(outs[0].done);
  for (size_t i = 1; i < outs.size(); ++i) {
    Case const& c = cases[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(outs[i].done);
    int worst = 0;
    for (u32 y = 0; y < c.cellsH; ++y)
      for (u32 x = 0; x < c.cellsW; ++x)
        worst = std::max(worst, std::abs(int(outs[i].Y(x, y)) - int(outs[0].Y(x + c.crop[0] / 2, y + c.crop[1] / 2))));
    auto extent = outs[i].Extent(outs[i].y, kBlockH);
    std::printf("crop %u,%u %ux%u: output %ux%u, largest difference from the frame's cells %d (wall %.2f ms a job)\n",
                c.crop[0], c.crop[1], c.crop[2], c.crop[3], extent.first, extent.second, worst, outs[i].wallMs);
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(extent, (std::pair<u32, u32>{c.cellsW, c.cellsH}));
  }
}

// Raw scaler 0's horizontal scaler: the frame narrowed to the width the
// driver set, each output cell the mean of the cells its footprint covers
// (two cells for a half width, a cell and a half for two thirds), the rows
// as they were.
TEST_F(BackEndThroughDrivers, HorizontalScalerNarrowsTheFrame) {
  u32 const widths[] = {kRawW / 2, kRawW * 2 / 3};
  std::vector<Setting> settings;
  for (u32 wd : widths) {
    Setting s{"FHS"};
    s.exposure = 0.0005, s.pedestal = 0;
    s.fhsWidth = wd;
    s.outW = wd / 2, s.outH = kRawH / 2;
    settings.push_back(s);
  }
  auto outs = RunAll(this, settings);
  for (size_t i = 0; i < outs.size(); ++i) {
    SCOPED_TRACE(widths[i]);
    ASSERT_TRUE(outs[i].done);
    NoiseArithmetic const m{outs[i]};
    double const r = double(kRawW) / widths[i];  // input cells an output cell
    int worst = 0;
    for (u32 y = 0; y < kRawH / 2; ++y)
      for (u32 x = 0; x < widths[i] / 2; ++x) {
        double const a = x * r, b = a + r;
        double sum = 0;
        for (u32 c = u32(a); c < u32(std::ceil(b)); ++c)
          sum += (std::min(b, c + 1.0) - std::max(a, double(c))) * m.Sample(int(2 * c), int(2 * y));
        int const expected = int(std::clamp(std::floor(sum / r / 256 + 0.5), 0.0, 255.0));
        worst = std::max(worst, std::abs(int(outs[i].Y(x, y)) - expected));
      }
    auto extent = outs[i].Extent(outs[i].y, kBlockH);
    std::printf("FHS to %u of %u: output %ux%u, model difference %d (wall %.2f ms a job)\n", widths[i], kRawW,
                extent.first, extent.second, worst, outs[i].wallMs);
    EXPECT_LE(worst, 1);
    EXPECT_EQ(extent, (std::pair<u32, u32>{widths[i] / 2, kRawH / 2}));
  }
}

// Raw scaler 0's linearisation through its driver: each sample moved by the
// input offset and mapped through the curve (linear between nodes 256
// apart, 17-bit outputs), before the black level; set but bypassed, the
// frame is the raw one.
TEST_F(BackEndThroughDrivers, LinearisationMapsTheSamplesThroughItsCurve) {
  struct Case {
    char const* name;
    double (*node)(double);  // output at input x (16-bit scale)
    bool bypass;
  } const cases[] = {
      {"gain 2", [](double x) { return 2 * x; }, false},
      {"square root", [](double x) { return std::sqrt(x / 65536) * 65535; }, false},
      {"gain 2, bypassed", [](double x) { return 2 * x; }, true},
  };
  constexpr i32 kOffset = -4096;  // a pedestal of 64 in 10 bits
  std::vector<Setting> settings;
  for (auto const& c : cases) {
    Setting s{c.name};
    s.exposure = 0.0005;
    for (u32 i = 0; i < 257; ++i) s.slin.push_back(std::min(0x1FFFFu, u32(std::lround(c.node(256.0 * i)))));
    s.slinOffset = kOffset, s.slinBypass = c.bypass;
    s.outW = kRawW / 2, s.outH = kRawH / 2;
    settings.push_back(s);
  }
  auto outs = RunAll(this, settings);
  for (size_t i = 0; i < outs.size(); ++i) {
    Case const& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(outs[i].done);
    NoiseArithmetic const m{outs[i]};
    std::vector<u32> const& curve = settings[i].slin;
    int worst = 0;
    double changed = 0;
    for (u32 y = 0; y < kRawH / 2; ++y)
      for (u32 x = 0; x < kRawW / 2; ++x) {
        double const v = m.Sample(int(2 * x), int(2 * y));  // the cell's R, which the output's luma carries here
        double out = v;
        if (!c.bypass) {
          double const at = std::clamp(v + kOffset, 0.0, 65536.0) / 256;
          int const k = std::min(255, int(at));
          out = curve[k] + (at - k) * (double(curve[k + 1]) - curve[k]);
        }
        int const expected = int(std::clamp(std::floor(out / 256 + 0.5), 0.0, 255.0));
        worst = std::max(worst, std::abs(int(outs[i].Y(x, y)) - expected));
        changed = std::max(changed, std::fabs(out - v) / 256);
      }
    std::printf("linearisation %-18s model difference %d, largest change %.1f codes (wall %.2f ms a job)\n", c.name,
                worst, changed, outs[i].wallMs);
    EXPECT_LE(worst, 1);
    if (!c.bypass) {
      EXPECT_GT(changed, 8);
    }
  }
}

}  // namespace
