// The version-5 LTM driver on tables of frames: the temporal strength from
// the exposure history, its properties, and the result buffer it lays out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "drivers/Algorithm/3A/CLTMDrv/CLTMDrv.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "lumo/lumoHeap.h"

namespace {

class LTMDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    alignas(64) static unsigned char heap[1 << 21];
    _lumoHeapInit(heap, sizeof heap);
    drv = new CLTMDrvLTM5("LTM00Dev", nullptr);
    drv->InitParamsSet(1920, 1080, eLTMMode(4));
    out = std::make_unique<sLTMMetaDataBuffer>();
    ls = std::make_unique<sLensShadingMeta>();
    thumb.assign(32 * 24 * 5, 2000);
    hist.assign(48 * 32, 0);
    for (u32 b = 0; b < 48; ++b) hist[b * 32] = 16;
    frame = {};
    frame.kind = 1, frame.sceneLevel = 300, frame.gainCode = 256, frame.thirdGainCode = 256;
    for (u32& t : frame.exposureTerms) t = 10;
    frame.settleValues[0] = frame.settleValues[1] = 1;
    frame.image.thumbGain = frame.image.headerGain = 256;
    frame.image.wbGainR = frame.image.wbGainGr = frame.image.wbGainGb = frame.image.wbGainB = 4096;
  }
  void TearDown() override { delete drv; }
  u16 Run(u32 exposure = 10, bool withLs = true) {
    frame.exposureTerms[0] = exposure;
    EXPECT_EQ(drv->Process(&frame, thumb.data(), hist.data(), nullptr, 5, withLs ? ls.get() : nullptr, nullptr, out.get()),
              withLs ? 0 : -1);
    ++frame.frameNumber;
    return out->record.strength;
  }
  CLTMDrvLTM5* drv = nullptr;
  sLTMFrameInput frame;
  std::unique_ptr<sLTMMetaDataBuffer> out;
  std::unique_ptr<sLensShadingMeta> ls;
  std::vector<u16> thumb, hist;
};

// Frames 0-3 run with strength 0; frame 4 (five quiet frames, fewer than six)
// 224, then the configured strength (128); an exposure step holds the
// filters (256) for three frames, 224 while it is still among the last four
// ratios, and the configured strength once it has left them.
TEST_F(LTMDriver, StrengthFollowsTheExposureHistory) {
  std::vector<u16> got;
  for (int i = 0; i < 6; ++i) got.push_back(Run(10));
  got.push_back(Run(20));  // a step of 2x
  for (int i = 0; i < 5; ++i) got.push_back(Run(20));
  std::vector<u16> const want = {0, 0, 0, 0, 224, 128, 256, 256, 256, 224, 128, 128};
  EXPECT_EQ(got, want);
  EXPECT_EQ(out->record.valid, 1);
  EXPECT_EQ(out->record.frameNumber, 11u);
  EXPECT_EQ(out->record.lut, reinterpret_cast<u16*>(out->bytes));
  EXPECT_EQ(out->record.lutStride, 768u);
  EXPECT_EQ(out->record.globalToneCurve[256], 65535);
}

TEST_F(LTMDriver, ManualStrengthAndFrameKinds) {
  for (int i = 0; i < 6; ++i) Run();
  drv->PropertyWrite(CLTMDrv::kPropStrengthMode, 2);
  drv->PropertyWrite(CLTMDrv::kPropManualStrength, 77);
  EXPECT_EQ(Run(), 77);
  drv->PropertyWrite(CLTMDrv::kPropStrengthMode, 5);  // any other mode keeps the last
  EXPECT_EQ(Run(30), 77);
  drv->PropertyWrite(CLTMDrv::kPropStrengthMode, 0);
  frame.kind = 6;  // a burst frame and the two after it run fresh
  EXPECT_EQ(Run(30), 0);
  frame.kind = 1;
  EXPECT_EQ(Run(30), 0);
  EXPECT_EQ(Run(30), 0);
}

TEST_F(LTMDriver, Properties) {
  u32 v = 0;
  drv->PropertyRead(CLTMDrv::kPropStrength, &v);
  EXPECT_EQ(v, 128u);
  drv->PropertyWrite(CLTMDrv::kPropStrength, 200);
  drv->PropertyWrite(CLTMDrv::kPropHold, 1);
  drv->PropertyRead(CLTMDrv::kPropStrength, &v);
  EXPECT_EQ(v, 256u);
  drv->PropertyWrite(CLTMDrv::kPropHold, 0);
  drv->PropertyRead(CLTMDrv::kPropStrength, &v);
  EXPECT_EQ(v, 200u);
  // 525 only while suspended by 523.
  drv->PropertyWrite(CLTMDrv::kPropNShot, 5);
  drv->PropertyRead(CLTMDrv::kPropNShot, &v);
  EXPECT_EQ(v, 0u);
  drv->PropertyWrite(CLTMDrv::kPropUpdateSuspend, 1);
  drv->PropertyRead(CLTMDrv::kPropUpdateSuspend, &v);
  EXPECT_EQ(v, 257u);
  drv->PropertyWrite(CLTMDrv::kPropNShot, 5);
  drv->PropertyRead(CLTMDrv::kPropNShot, &v);
  EXPECT_EQ(v, 5u);
  v = 99;
  drv->PropertyRead(CLTMDrv::kPropUpdateStart, &v);  // not answered
  EXPECT_EQ(v, 99u);
  drv->SetIIRStrength(300);
  EXPECT_EQ(drv->GetIIRStrength(), 256);
}

// Without a lens-shading record: -1, the buffer marked invalid, the tables
// left as they were.
TEST_F(LTMDriver, NoLensShadingRecord) {
  std::memset(out->bytes, 0x5A, 64);
  out->record.valid = 1;
  Run(10, false);
  EXPECT_EQ(out->record.valid, 0);
  EXPECT_EQ(out->bytes[10], 0x5A);
}

TEST_F(LTMDriver, FaceDataIsBounded) {
  sCIspFDProcDescr h{};
  h.faceCount = 40, h.width = 1920, h.height = 1080;
  std::vector<sCIspFDProcFaceDescr> f(10);
  for (u32 i = 0; i < 10; ++i) f[i].x = i;
  drv->SetFaceData(&h, f.data());
  EXPECT_EQ(drv->FaceData().faces[9].x, 9);
  EXPECT_EQ(drv->FaceData().imageWidth, 1920);
}

}  // namespace
