// The frame's light reaches the processing controller's lux-adaptive
// set-ups: a grey card streamed under the exposure loop while its light
// steps from bright to dim and back. The lux the exposure loop measured
// goes with each frame's record; the controller hands it to the channel's
// lux-adaptive controller (reported in host section 1), which the noise,
// sharpening and defect-correction set-ups follow. Printed per light: the
// AE's lux and the lux the controller reported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <algorithm>
#include <vector>

#include "AEStream.h"
#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/dpc/CDPCNorrowVodo.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "isp_model.h"
#include "host_metadata.h"

namespace {

struct LuxFrame : aee2e::AEFrame {
  uint32_t aeLux = 0;      // the AE section's scene lux
  uint32_t reported = 0;   // section 1: the lux-adaptive controller's level
  uint32_t scaled = 0;     // the level is log2 of the lux
};

class FrameLuxStream : public aee2e::AEStreamTest<LuxFrame> {
 protected:
  bool ReadFrame(fwtest::ReceivedFrame const& f, LuxFrame* out) override {
    if (!aee2e::ReadAEFrame(f, out)) return false;
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint32_t const at = offsetof(sHostMetaSection1, lux);
    return m.Read(2, 0x24, &out->aeLux) && m.Read(1, at + offsetof(sHostMetaLux, luxLevel), &out->reported) &&
           m.Read(1, at + offsetof(sHostMetaLux, luxScaled), &out->scaled);
  }
};

TEST_F(FrameLuxStream, TheLuxAdaptiveLevelFollowsADimmerAndABrighterScene) {
  double const lights[] = {300, 3, 1200};
  BootScene(aee2e::GreyCard(), lights[0]);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  for (size_t i = 0; i < 3; ++i) {
    if (i != 0) LightStep(std::log2(lights[i] / lights[0]));
    std::vector<LuxFrame> const f = Next(45);
    ASSERT_FALSE(f.empty());
    LuxFrame const& last = f.back();
    std::printf("%6.0f lux: AE %u lux, lux-adaptive level %u%s\n", lights[i], last.aeLux, last.reported,
                last.scaled ? " (log2)" : "");
    EXPECT_NEAR(double(last.aeLux), lights[i], 0.2 * lights[i] + 1) << lights[i] << " lux";
    u32 const want = last.scaled ? CLuxAdaptiveController::EstimateLog2(last.aeLux) : last.aeLux;
    EXPECT_EQ(last.reported, want) << lights[i] << " lux";
  }
}

}  // namespace

namespace {

// The defect-correction control on live frames: every frame's defect
// statistics reach it, its frame tag follows the frames, and the settings it
// posts reach the raw scaler's registers, following the light (below the
// control's low-light lux the replacement kernels blend by the lux). Printed
// per light: the lux the control took, its tag, and channel 0's first
// kernel weights.
struct DpcFrame : aee2e::AEFrame {
  uint32_t number = 0;
  uint32_t controlTag = 0xFFFFFFFFu;  // the tag of the statistics the control took last
  uint16_t controlLux = 0;
  std::vector<uint32_t> kernels;  // channel 0's weights in the registers of the frame's job
};

class DefectControlStream : public aee2e::AEStreamTest<DpcFrame> {
 protected:
  bool ReadFrame(fwtest::ReceivedFrame const& f, DpcFrame* out) override {
    if (!aee2e::ReadAEFrame(f, out)) return false;
    out->number = f.frame;
    if (CDPCNorrow const* dpc = CDPCNorrow::instances[0]) out->controlTag = dpc->frameTag, out->controlLux = dpc->frame.lux;
    unsigned const bank = LatestOutputJobBank();
    if (bank < 2)
      for (uint32_t j = 0; j < kDPCKernelWeights; ++j)
        out->kernels.push_back(isp::Model().BankRead(bank, kKernels + 4 * j));
    return true;
  }
  static constexpr uint32_t kKernels = 0x22D4;  // raw scaler 0's replacement kernel of channel 0
  // The bank of the latest processing job that wrote an output.
  static unsigned LatestOutputJobBank() {
    isp::Isp::Job const* latest = nullptr;
    for (uint32_t src = 18; src < 36; ++src) {
      isp::Isp::Job const& j = isp::Model().JobOf(src);
      if (j.bytesOut != 0 && (latest == nullptr || j.started > latest->started)) latest = &j;
    }
    return latest != nullptr ? latest->bank : 2;
  }
};

TEST_F(DefectControlStream, TheControlRunsOnLiveFramesAndItsSettingsFollowTheLight) {
  double const lights[] = {300, 1, 1200};
  BootScene(aee2e::GreyCard(), lights[0]);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<uint32_t> kernels[3];
  for (size_t i = 0; i < 3; ++i) {
    if (i != 0) LightStep(std::log2(lights[i] / lights[0]));
    std::vector<DpcFrame> const f = Next(45);
    ASSERT_GE(f.size(), 45u);
    // The control took the statistics of this frame or of the one before.
    uint32_t previous = 0;
    for (size_t k = i == 0 ? 5 : 0; k < f.size(); ++k) {
      ASSERT_NE(f[k].controlTag, 0xFFFFFFFFu) << "frame " << f[k].number;
      EXPECT_LE(f[k].controlTag, f[k].number) << "frame " << f[k].number;
      EXPECT_GE(f[k].controlTag + 1, f[k].number) << "frame " << f[k].number;
      EXPECT_GE(f[k].controlTag, previous) << "frame " << f[k].number;
      previous = f[k].controlTag;
    }
    DpcFrame const& last = f.back();
    kernels[i] = last.kernels;
    std::printf("%6.0f lux: control at %u lux, tag %u (frame %u), kernel 0: %u %u %u %u\n", lights[i],
                unsigned(last.controlLux), last.controlTag, last.number, last.kernels.size() > 3 ? last.kernels[0] : 0,
                last.kernels.size() > 3 ? last.kernels[1] : 0, last.kernels.size() > 3 ? last.kernels[2] : 0,
                last.kernels.size() > 3 ? last.kernels[3] : 0);
    ASSERT_EQ(last.kernels.size(), size_t(kDPCKernelWeights));
    EXPECT_NE(last.kernels, std::vector<uint32_t>(kDPCKernelWeights, 0)) << lights[i] << " lux: no posted settings";
  }
  EXPECT_NE(kernels[1], kernels[0]) << "the kernels follow a darker light";
  EXPECT_EQ(kernels[2], kernels[0]) << "and above the low-light lux no longer depend on it";
}

// The host's defect-correction rows on a stream: each override, the
// correction mode and the filter's switch reach the channel's control; a
// command too short for its fields is refused and changes nothing. Stopped,
// the control takes no frame's statistics; started again, it follows them.
TEST_F(DefectControlStream, HostRowsReachTheControlAndItsSwitchStopsAndStartsIt) {
  BootScene(aee2e::GreyCard(), 300);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  ASSERT_GE(Next(10).size(), 10u);
  CDPCNorrow const* dpc = CDPCNorrow::instances[0];
  ASSERT_NE(dpc, nullptr);
  CDPCNorrow::sOverrides const& o = dpc->overrides;
  struct Row {
    char const* what;
    uint32_t id, length;
    std::vector<uint32_t> words;  // from +12
    uint16_t status;
    std::function<bool()> effect;
  } const rows[] = {
      {"control value", CISP_CMD_NORROW_CH_DPC_CTRLVALUE_OVERRIDE, 17, {0xFFFFFFFDu, 1}, 0,
       [&] { return o.ctrlValue == -3 && o.ctrlEnable == 1; }},
      {"dynamic count", CISP_CMD_NORROW_CH_DPC_MAX_DYN_COUNT_OVERRIDE, 17, {40, 1}, 0,
       [&] { return o.maxDynCount == 40 && o.maxDynEnable == 1; }},
      {"dynamic threshold 0", CISP_CMD_NORROW_CH_DPC_DYN_THRESHOLD0_OVERRIDE, 21, {0x00020001, 0x00040003, 1}, 0,
       [&] { return o.dynThreshold[0][0] == 1 && o.dynThreshold[0][3] == 4 && o.dynEnable[0] == 1; }},
      {"dynamic threshold 1", CISP_CMD_NORROW_CH_DPC_DYN_THRESHOLD1_OVERRIDE, 21, {0x00060005, 0x00080007, 1}, 0,
       [&] { return o.dynThreshold[1][0] == 5 && o.dynThreshold[1][3] == 8 && o.dynEnable[1] == 1; }},
      {"despeckle threshold 0", CISP_CMD_NORROW_CH_DPC_DESP_THRESHOLD0_OVERRIDE, 21, {0x000A0009, 0, 1}, 0,
       [&] { return o.despThreshold[0][1] == 10 && o.despEnable[0] == 1; }},
      {"despeckle threshold 1, off", CISP_CMD_NORROW_CH_DPC_DESP_THRESHOLD1_OVERRIDE, 21, {0x000C000B, 0, 0}, 0,
       [&] { return o.despThreshold[1][0] == 11 && o.despEnable[1] == 0; }},
      {"corner limits", CISP_CMD_NORROW_CH_DPC_MAX_CORNER_OVERRIDE, 17, {0x04030201, 1}, 0,
       [&] { return o.maxCorner[0] == 1 && o.maxCorner[3] == 4 && o.maxCornerEnable == 1; }},
      {"edge limits", CISP_CMD_NORROW_CH_DPC_MAX_EDGE_OVERRIDE, 17, {0x08070605, 1}, 0,
       [&] { return o.maxEdge[0] == 5 && o.maxEdge[3] == 8 && o.maxEdgeEnable == 1; }},
      {"centre limits", CISP_CMD_NORROW_CH_DPC_MAX_CENTER_OVERRIDE, 17, {0x0C0B0A09, 1}, 0,
       [&] { return o.maxCenter[2] == 11 && o.maxCenterEnable == 1; }},
      {"correction mode", CISP_CMD_NORROW_CH_DPC_CORRECTION_MODE_SET, 13, {2}, 0,
       [&] { return dpc->correctionMode == 2; }},
      {"threshold without its switch byte", CISP_CMD_NORROW_CH_DPC_DYN_THRESHOLD0_OVERRIDE, 20,
       {0x00630063, 0x00630063}, CISP_CMD_STATUS_FAILED, [&] { return o.dynThreshold[0][0] == 1; }},
      {"mode without its byte", CISP_CMD_NORROW_CH_DPC_CORRECTION_MODE_SET, 12, {}, CISP_CMD_STATUS_FAILED,
       [&] { return dpc->correctionMode == 2; }},
  };
  auto send = [&](uint32_t id, uint32_t length, std::vector<uint32_t> const& words) {
    return SendCommand(id, length, [&](uint8_t* p) {
      if (!words.empty()) std::memcpy(p + 12, words.data(), std::min<size_t>(4 * words.size(), length - 12));
    });
  };
  for (Row const& r : rows) {
    EXPECT_EQ(send(r.id, r.length, r.words), r.status) << r.what;
    EXPECT_TRUE(r.effect()) << r.what;
  }
  // Stopped, the control's tag stays where it was; started, it moves on.
  ASSERT_EQ(send(CISP_CMD_NORROW_CH_DPC_STOP, 12, {}), 0);
  ASSERT_GE(Next(2).size(), 2u);
  uint32_t const stoppedAt = dpc->frameTag;
  std::vector<DpcFrame> const stopped = Next(10);
  ASSERT_GE(stopped.size(), 10u);
  EXPECT_EQ(dpc->frameTag, stoppedAt) << "frames " << stopped.front().number << "-" << stopped.back().number;
  ASSERT_EQ(send(CISP_CMD_NORROW_CH_DPC_START, 12, {}), 0);
  std::vector<DpcFrame> const started = Next(10);
  ASSERT_GE(started.size(), 10u);
  std::printf("stopped: tag %u over frames %u-%u; started: tag %u at frame %u\n", stoppedAt, stopped.front().number,
              stopped.back().number, started.back().controlTag, started.back().number);
  EXPECT_GE(started.back().controlTag + 1, started.back().number);
}

}  // namespace
