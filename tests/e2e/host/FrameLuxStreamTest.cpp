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
#include <vector>

#include "AEStream.h"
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

}  // namespace
