// The host record sections this generation's capture object fills from the
// frame and its devices, read back as the host reads them: through the
// record header's own offsets. Neighbours (sensor calibration, power chip,
// status LED, lens service) are recording stand-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CaptureStandIn.h"
#include "bases/CStatusLEDDriver.h"
#include "drivers/NVMParser/NVMCalData.h"
#include "drivers/POWER/CPowerSupply.h"
#include "filters/IC/CImageCaptureVuno.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CPipe.h"
#include "service/CLensService.h"

namespace {

class CalSensor : public ictest::StubSensor {
 public:
  int OisCalDataGet(void* out) override {
    if (!hasCal) return 1;
    std::memcpy(out, &cal, sizeof cal);
    return 0;
  }
  bool hasCal = false;
  sOisCalData cal = {};
};

class Power : public ictest::QuietSupply {
 public:
  Power() : QuietSupply("TestPower") {}
  int MeasurementsReadGet(void* record) override {
    reads++;
    float* m = (float*)record;
    first = m[0];
    for (int i = 0; i < 8; ++i) m[i] = values[i];
    return rc;
  }
  float values[8] = {1.5f, 2.0f, -0.25f, 3.0f, 1.8f, 2.85f, 0.0001f, 1.2f};
  float first = 0;
  int rc = 0, reads = 0;
};

class Led : public CStatusLEDDriver {
 public:
  Led() : CStatusLEDDriver("TestLed", nullptr) {}
  int FrameWordSet(u32 w) override {
    words.push_back(w);
    return 0;
  }
  int StateUpdate() override { return ++updates, 0; }
  std::vector<u32> words;
  int updates = 0;
};

class Probe : public CImageCaptureVuno {
 public:
  Probe() : CImageCaptureVuno(nullptr, "Probe", 60, 0, false) {
    std::memset(&frame, 0, sizeof frame);
    currentRecord = &frame;
    formatWord = (u64)1 << 16;  // RAW10
    streamingMode = 1;
  }
  ~Probe() override { currentRecord = nullptr; }
  void Companion(CBuffer* b) { companionBuffer = b; }
  void FrameNumberSet(u32 n) { frameNumber = n; }
  void ModeSet(u8 mode, u8 replay) { streamingMode = mode, replayFrame = replay; }
  using CImageCaptureVuno::StoredSecondExposureTake;
  using CImageCaptureVuno::ReplayHostMetaDataConvert;
  void OptionWordSet(u32 w) { optionWord = w; }
  sMetaData frame;
};

CBuffer* RecordFor(Probe& p) {
  static CBufferPoolStatic* pool = nullptr;
  if (pool == nullptr) pool = ictest::Rig::Pool("HostMeta", 2, 64 * 1024);
  CBuffer* b = pool->Get(0);
  std::memset(b->address[0], 0xA5, p.HostDirectory().Length());
  return b;
}

// A section as the host finds it: the header's offset, or null when absent.
template <class T>
T const* Host(CBuffer* b, u32 n) {
  auto const* h = (sCIspMetaDataSharedHeader const*)b->address[0];
  return h->offsets[n] == 0 ? nullptr : (T const*)((u8 const*)b->address[0] + h->offsets[n]);
}

void OnFramework(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 10 * board::kSecond));
}

// Sections off at start stay out of the record until enabled; enabled, each
// is filled from the frame, the devices and the capture's own state.
TEST(CaptureHostMeta, SectionsFilledFromTheFrameAndTheDevices) {
  OnFramework([] {
    Probe p;
    CalSensor sensor;
    Power power;
    Led led;
    p.SensorSet(&sensor);
    p.PowerChipSet(&power);
    p.IndicatorLEDSet(&led);
    p.FrameNumberSet(41);
    CBuffer* b = RecordFor(p);

    // Default layout: none of these sections is carried, and none is written.
    p.HostMetaFrameFill(b);
    for (u32 n : {18u, 23u, 33u, 43u, 48u, 54u, 59u}) EXPECT_EQ(Host<u8>(b, n), nullptr) << n;
    EXPECT_EQ(power.reads, 0);
    EXPECT_EQ(led.words, std::vector<u32>{41});
    EXPECT_EQ(led.updates, 1);

    for (u32 n : {18u, 33u, 43u, 48u, 54u, 59u}) p.HostDirectory().Toggle(n);
    b->Release();
    b = RecordFor(p);

    sMetaData& f = p.frame;
    f.focusPosition = 321;
    f.focusPosition2 = 77;
    f.focusFlags = 0x5;
    f.spdEnable = 1;
    f.spdWindow[0] = 16, f.spdWindow[1] = 32, f.spdWindow[2] = 64;
    f.spdStatus = 3;
    sensor.hasCal = true;
    sensor.cal.oisCalFlags = 4;                     // the first four in 8.8
    sensor.cal.hToMicrons[0] = 640;                 // 2.5 -> 2
    sensor.cal.hToMicrons[1] = -640;                // -2.5 -> -2, toward zero
    sensor.cal.radiansFromXtoH[0] = 0.5f;           // x 2^24
    sensor.cal.vcmStartStepDAC = 0x123;
    sensor.cal.sphereDampingGel = 9;
    p.StabilisationCalIndexSet(1);
    CImageCaptureVuno::stabilisationPlatformWords[1][0] = 0x1111;
    CImageCaptureVuno::stabilisationPlatformWords[1][1] = 0x2222;
    p.IntrinsicsSet(1000 << 16, 320 << 16, 240 << 16);
    p.SyncStatusSet(0x8300002Au);
    p.HostMetaFrameFill(b);
    EXPECT_EQ(Host<sCIspMetaDataSharedInput>(b, 0)->syncStatus, 0x8300002Au);

    auto const* af = Host<sCIspMetaDataSharedAF>(b, 3);
    ASSERT_NE(af, nullptr);
    EXPECT_EQ(af->logicalPosition, 321);  // no lens service: the frame's position
    EXPECT_EQ(af->lensPosition, 321);
    EXPECT_EQ(af->lensPosition2, 77);
    EXPECT_EQ(af->focusFlags, 5u);

    auto const* ois = Host<sCIspMetaDataSharedOisCal>(b, 18);
    ASSERT_NE(ois, nullptr);
    EXPECT_EQ(ois->platformWords[0], 0x1111u);
    EXPECT_EQ(ois->platformWords[1], 0x2222u);
    EXPECT_EQ(ois->hall[0], 2);
    EXPECT_EQ(ois->hall[1], (u16)-2);
    EXPECT_EQ(ois->angles[0], 1 << 23);
    EXPECT_EQ(ois->vcmStartStep, 0x123);
    EXPECT_EQ(ois->sphereDamping, 9);

    auto const* pw = Host<sCIspMetaDataSharedPower>(b, 33);
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(power.first, -1000.0f);  // the measurements start unset
    EXPECT_EQ(pw->marker, 0x11000u);
    EXPECT_EQ(pw->current[0], 48);   // 1.5 x 32
    EXPECT_EQ(pw->current[2], -8);   // -0.25 x 32
    EXPECT_EQ(pw->voltage[1], 28500);  // 2.85 x 10000
    EXPECT_EQ(pw->voltage[2], 1);

    auto const* in = Host<sCIspMetaDataSharedIntrinsics>(b, 48);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(u64(in->focalLength), u64(1000u) << 16);
    EXPECT_EQ(in->centreY, 240u << 16);

    auto const* pd = Host<sCIspMetaDataSharedSplitPD>(b, 59);
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(pd->one, 1u);
    EXPECT_EQ(pd->enabled, 1);
    EXPECT_EQ(pd->window[2], 64u);
    EXPECT_EQ(pd->status, 3);

    // A failed power read marks the section (u16 at 2 = 0) and writes nothing else.
    power.rc = 1;
    b->Release();
    b = RecordFor(p);
    p.HostMetaFrameFill(b);
    pw = Host<sCIspMetaDataSharedPower>(b, 33);
    EXPECT_EQ(pw->marker & 0xFFFF0000u, 0u);
    EXPECT_EQ(pw->marker & 0xFFFFu, 0xA5A5u);

    // With the lens service reporting position sensing, its logical position.
    CLensService lens("LensService", nullptr, 4, 0);
    lens.SetApsRunMode(0, 1);
    lens.SetLogicalOLPosFromDAC(0, 555);
    p.FocusPositionReportSet(true);
    p.HostMetaFrameFill(b);
    af = Host<sCIspMetaDataSharedAF>(b, 3);
    EXPECT_EQ(af->logicalPosition, 555);
    EXPECT_EQ(af->lensPosition, 555);
    b->Release();
  });
}

// The second exposure: the ratio of the second exposure to the first in
// 1/1024, saturated when the first is empty; the merge ratio only when both
// flags are set; the digital gain scaled by the frame's range gain (the
// black level does not enter).
TEST(CaptureHostMeta, SecondExposureRatioAndMergeRatio) {
  OnFramework([] {
    struct Case {
      char const* what;
      u16 flag, second;
      u32 e1;
      u16 g1;
      u32 e2;
      u16 g2;
      u16 range;
      u16 digital;
      u16 ratio, merge, pedestal;
    } const cases[] = {
        {"quarter exposure, half gain", 1, 1, 10000, 0x200, 2500, 0x100, 0x100, 0x100, 128, 0x0800, 0x100},
        {"equal", 1, 0, 5000, 0x100, 5000, 0x100, 0x100, 0x200, 1024, 0x1000, 0x200},
        {"first exposure empty", 1, 1, 0, 0x100, 5000, 0x100, 0x100, 0x100, 0xFFFF, 0x0800, 0x100},
        {"range gain 1.25", 1, 1, 1000, 0x100, 1000, 0x100, 0x140, 0x180, 1024, 0x0800, 0x1E0},
        {"no second exposure", 0, 1, 1000, 0x100, 1000, 0x100, 0x100, 0x100, 0xA5A5, 0x1000, 0xA5A5},
    };
    Probe p;
    ictest::StubSensor sensor;
    p.SensorSet(&sensor);
    p.HostDirectory().Toggle(54);
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      sMetaData& f = p.frame;
      f.exposureUs = c.e1;
      f.gains[0] = c.g1;
      f.blackLevel = 0x1000;  // 64 of 1024
      f.rangeGain = c.range;
      CImageCaptureVuno::sSecondExposure x = {};
      x.flag = c.flag;
      x.secondFlag = c.second;
      x.exposureUs = c.e2;
      x.gains[0] = c.g2;
      x.digitalGain = c.digital;
      x.mergeRatio = 0x0800;
      p.SecondExposureSet(x);
      CBuffer* b = RecordFor(p);
      p.HostMetaFrameFill(b);
      auto const* s = Host<sCIspMetaDataSharedSecondExposure>(b, 54);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->flag, c.flag);
      EXPECT_EQ(s->ratio, c.ratio);
      EXPECT_EQ(s->mergeRatio, c.merge);
      EXPECT_EQ(s->pedestalGain, c.pedestal);
      b->Release();
    }
  });
}

// A replayed frame's second exposure is its stored record's: the digital
// gain from the u32 at 36 (the u16 at 18 for records older than 0x091C)
// over the frame's range gain, which the fill scales by again; the frames
// after it report the live second exposure.
TEST(CaptureHostMeta, AReplayedFrameReportsItsStoredSecondExposure) {
  OnFramework([] {
    struct Case {
      char const* what;
      bool present;
      u16 version, range, scaled16;
      u32 scaled32;
      u16 flag, merge;
      u32 pedestal;
    } const cases[] = {
        {"current record", true, 0x0A03, 0x100, 0x111, 0x2C0, 1, 0x0800, 0x2C0},
        {"record of 0x091B", true, 0x091B, 0x100, 0x111, 0x2C0, 1, 0x0800, 0x111},
        {"range gain 2.0", true, 0x0A03, 0x200, 0, 0x500, 1, 0x0800, 0x500},
        {"no section 54", false, 0x0A03, 0x100, 0, 0, 0, 0x1000, 0xA5A5A5A5},
    };
    Probe p;
    ictest::StubSensor sensor;
    p.SensorSet(&sensor);
    p.HostDirectory().Toggle(54);
    sMetaData& f = p.frame;
    f.exposureUs = 10000;
    f.gains[0] = 0x100;
    CImageCaptureVuno::sSecondExposure live = {};
    live.flag = 1;
    live.exposureUs = 700;
    live.gains[0] = 0x100;
    live.digitalGain = 0x100;
    live.mergeRatio = 0x0400;
    p.SecondExposureSet(live);
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      f.rangeGain = c.range;
      sCIspMetaDataSharedSecondExposure stored = {};
      stored.flag = 1;
      stored.secondFlag = 1;
      stored.exposureUs = 2500;
      stored.gain = 0x180;
      stored.gain2 = 0x120;
      stored.pedestalGain = c.scaled16;
      stored.pedestalGain32 = c.scaled32;
      stored.mergeRatio = 0x0800;
      p.StoredSecondExposureTake(c.present ? (u8 const*)&stored : nullptr, c.version, c.range);
      p.ModeSet(1, 1);
      CBuffer* b = RecordFor(p);
      p.HostMetaFrameFill(b);
      auto const* s = Host<sCIspMetaDataSharedSecondExposure>(b, 54);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->flag, c.flag);
      EXPECT_EQ(s->mergeRatio, c.merge);
      EXPECT_EQ(s->pedestalGain32, c.pedestal);
      if (c.present) {
        EXPECT_EQ(s->exposureUs, 2500u);
        EXPECT_EQ(s->gain, 0x180);
        EXPECT_EQ(s->gain2, 0x120);
        EXPECT_EQ(s->ratio, 384);  // 2500 us x 1.5 against 10000 us x 1.0, in 1/1024
      }
      b->Release();
      p.ModeSet(1, 0);
      b = RecordFor(p);
      p.HostMetaFrameFill(b);
      s = Host<sCIspMetaDataSharedSecondExposure>(b, 54);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->exposureUs, 700u) << "the next live frame";
      EXPECT_EQ(s->mergeRatio, 0x1000);
      b->Release();
    }
  });
}

// The hand-over to vision resize: with its pipe bound the frame's record,
// host record and raw image go on it in that order, each held by the
// message until the filter lets it go; with no pipe nothing is held.
TEST(CaptureHostMeta, TheVisionResizeHandOverPostsTheFramesThreeBuffers) {
  OnFramework([] {
    Probe p;
    static CBufferPoolStatic* pool = ictest::Rig::Pool("VisionHandOver", 3, 256);
    CBuffer* b[3] = {pool->Get(0), pool->Get(0), pool->Get(0)};
    ASSERT_TRUE(b[0] && b[1] && b[2]);
    p.VisionResizeSetup(b[0], b[1], b[2]);
    for (CBuffer* x : b) EXPECT_EQ(x->GetRetain(), 1) << "no pipe: nothing held";
    CPipe vision("ICVisionRes", nullptr, 4);
    vision.AttachFilter(&vision);  // a consumer: the test reads the pipe
    p.Run();  // the bind is a command to the object's task
    ASSERT_EQ(p.BindOutput((unsigned long)p.FirstChannel(), 0, kICVisionResOut, &vision), 0);
    p.VisionResizeSetup(b[0], b[1], b[2]);
    lumoMsg m;
    ASSERT_EQ(vision.Pend(&m, 0), 0);
    auto const& r = reinterpret_cast<lumoMsgBuffRef const&>(m);
    EXPECT_EQ(lumoMsgKind(r.header), LUMO_MSG_BUFFREF);
    ASSERT_EQ(r.count, 3u);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(r.buffers[i], b[i]) << i;
      EXPECT_EQ(b[i]->GetRetain(), 2) << "held by the message " << i;
      r.buffers[i]->Release();
    }
    EXPECT_NE(vision.Pend(&m, 0), 0) << "one message";
    p.BindOutput((unsigned long)p.FirstChannel(), 0, kICVisionResOut, nullptr);
    for (CBuffer* x : b) x->Release();
  });
}

// The raw input path's data source by a stored record's input kind.
TEST(CaptureHostMeta, StoredFramesTakeTheirInputSourceFromTheirKind) {
  OnFramework([] {
    Probe p;
    u32 const expected[] = {0xFF, 27, 0xFF, 27, 18, 18, 18, 18, 18, 0xFF, 0xFF};
    for (int kind = 0; kind <= 10; kind++) EXPECT_EQ(p.InputSourceGet(kind), expected[kind]) << kind;
    EXPECT_EQ(p.InputSourceGet(-1), 0xFFu);
  });
}

// A replayed frame's stored second exposure reaches the sensor's read-out
// setting: on with the record's flag, off without section 54 or its flag,
// and kept off by an option word with bit 31 set and bits 30 and 0 clear.
TEST(CaptureHostMeta, AReplayedFrameSetsTheSensorsSecondExposureReadOut) {
  OnFramework([] {
    struct RatioSensor : ictest::StubSensor {
      void SifrSkipRatioSet(u16 r) override { set.push_back(r); }
      std::vector<u16> set;
    };
    struct Case {
      char const* what;
      bool present;
      u16 flag;
      u32 options;
      u16 expected;
    } const cases[] = {
        {"flag set", true, 1, 0, 1},
        {"flag clear", true, 0, 0, 0},
        {"no section 54", false, 1, 0, 0},
        {"option bit 31 alone", true, 1, 0x80000000u, 0},
        {"option bits 31 and 30", true, 1, 0xC0000000u, 1},
        {"option bits 31 and 0", true, 1, 0x80000001u, 1},
        {"option bit 30 alone", true, 1, 0x40000000u, 1},
    };
    Probe p;
    RatioSensor sensor;
    p.SensorSet(&sensor);
    p.ModeSet(1, 0);
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      if (p.HostDirectory().Enabled(54) != c.present) p.HostDirectory().Toggle(54);
      CBuffer* b = RecordFor(p);
      p.HostMetaFrameFill(b);
      u8* rec = (u8*)b->address[0];
      u32 const size = p.HostDirectory().Length();
      if (c.present) {
        auto* s54 = const_cast<sCIspMetaDataSharedSecondExposure*>(Host<sCIspMetaDataSharedSecondExposure>(b, 54));
        ASSERT_NE(s54, nullptr);
        s54->flag = c.flag;
      }
      p.OptionWordSet(c.options);
      sMetaData r = p.frame;
      sensor.set.clear();
      ASSERT_EQ(p.ReplayHostMetaDataConvert(rec, size, &r), 0);
      ASSERT_EQ(sensor.set.size(), 1u);
      EXPECT_EQ(sensor.set[0], c.expected);
      b->Release();
    }
    p.SensorSet(nullptr);
  });
}

// The exposure section's copies of its exposure, first gain, scaled digital
// gain and second gain: zeros on a streamed frame; on a replayed one the
// frame's; in streaming modes 5 and 6 those of the words the section holds,
// which capture leaves as they are.
TEST(CaptureHostMeta, StoredFramesCopyTheirExposureAndGains) {
  OnFramework([] {
    struct Case {
      char const* what;
      u8 mode, replay;
      u32 exposure;
      u16 gain0, scaled, gain1;
    } const cases[] = {
        {"streamed", 1, 0, 0, 0, 0, 0},
        {"replayed", 1, 1, 8000, 0x200, 0x180, 0x100},
        {"mode 5", 5, 0, 0x11223344, 0x5566, 0x7788, 0x99AA},
        {"mode 6", 6, 0, 0x11223344, 0x5566, 0x7788, 0x99AA},
    };
    Probe p;
    ictest::StubSensor sensor;
    p.SensorSet(&sensor);
    sMetaData& f = p.frame;
    f.exposureUs = 8000;
    f.gains[0] = 0x200;
    f.gains[1] = 0x100;
    f.gains[2] = 0x180;
    f.rangeGain = 0x100;
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      p.ModeSet(c.mode, c.replay);
      CBuffer* b = RecordFor(p);
      p.HostMetaFrameFill(b);  // the record's directory
      auto* s2 = (sCIspMetaDataSharedAE*)Host<sCIspMetaDataSharedAE>(b, 2);
      ASSERT_NE(s2, nullptr);
      s2->exposureUs = 0x11223344, s2->gain0 = 0x5566, s2->gain1 = 0x99AA;
      s2->digitalGainScaled = 0xABCD7788;
      p.HostMetaFrameFill(b);
      EXPECT_EQ(s2->replayExposureUs, c.exposure);
      EXPECT_EQ(s2->replayGain0, c.gain0);
      EXPECT_EQ(s2->replayDigitalGain, c.scaled);
      EXPECT_EQ(s2->replayGain1, c.gain1);
      if (c.mode >= 5) {
        EXPECT_EQ(s2->digitalGainScaled, 0xABCD7788u) << "the host's section stays";
      }
      b->Release();
    }
  });
}

// The synchronisation log comes out oldest first, before and after its ring
// has wrapped; the auxiliary buffer's values land at their own offsets.
TEST(CaptureHostMeta, SyncLogOldestFirstAndAuxiliaryValues) {
  OnFramework([] {
    Probe p;
    p.HostDirectory().Toggle(43);
    auto fill = [&](u32 from, u32 to) {
      for (u32 i = from; i < to; ++i) {
        u8 e[CImageCaptureVuno::kSyncLogEntryBytes] = {};
        std::memcpy(e + 56, &i, 4);
        p.SyncLogAdd(e);
      }
    };
    auto entryAt = [](sCIspMetaDataSharedSyncLog const* s, u32 k) {
      u32 v;
      std::memcpy(&v, s->entries[k] + 56, 4);
      return v;
    };
    fill(0, 3);
    CBuffer* b = RecordFor(p);
    p.HostMetaFrameFill(b);
    auto const* s = Host<sCIspMetaDataSharedSyncLog>(b, 43);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->valid, 1);
    EXPECT_EQ(s->count, 3u);
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(entryAt(s, k), k);
    fill(3, 70);  // wraps: 6 .. 69 remain
    p.HostMetaFrameFill(b);
    EXPECT_EQ(s->count, 64u);
    for (u32 k = 0; k < 64; ++k) EXPECT_EQ(entryAt(s, k), 6 + k) << k;
    b->Release();

    // Auxiliary buffer: copied when it is large enough, ignored otherwise;
    // the frame's white-point block while its valid flag is clear.
    CBufferPoolStatic* auxPool = ictest::Rig::Pool("Aux", 2, sizeof(sCIspMetaDataSharedWhitePoint));
    CBufferPoolStatic* smallPool = ictest::Rig::Pool("AuxSmall", 1, 64);
    CBuffer* aux = auxPool->Get(0);
    auto* a = (sCIspMetaDataSharedWhitePoint*)aux->address[0];
    std::memset(a, 0, sizeof *a);
    a->auxWords[7] = 0xCAFE;
    a->auxWord158 = 0xBEEF;
    a->auxBlocks[1][31] = 0x77;
    p.frame.wb.gains[0] = 0x1800;
    p.frame.gains[0] = 0x200;
    p.Companion(aux);
    b = RecordFor(p);
    p.HostMetaFrameFill(b);
    auto const* w = Host<sCIspMetaDataSharedWhitePoint>(b, 4);
    EXPECT_EQ(w->auxWords[7], 0xCAFEu);
    EXPECT_EQ(w->auxWord158, 0xBEEFu);
    EXPECT_EQ(w->auxBlocks[1][31], 0x77);
    EXPECT_EQ(w->wbGains[0], 0x1800);
    EXPECT_EQ(w->sensorGains[0], 0x20000u);
    EXPECT_EQ(w->blockWritten, 1);
    b->Release();
    p.frame.wb.ccmValid = 1;
    CBuffer* small = smallPool->Get(0);
    p.Companion(small);
    b = RecordFor(p);
    p.HostMetaFrameFill(b);
    w = Host<sCIspMetaDataSharedWhitePoint>(b, 4);
    EXPECT_EQ(w->auxWords[7], 0xA5A5A5A5u);
    EXPECT_EQ(w->blockWritten, 0xA5A5);
    b->Release();
    // A block holding a copied white-balance result (its kind word 5
    // first): section 4 is the white-balance filter's, capture leaves it.
    p.frame.wb.ccmValid = 0;
    u16 const kind = 5;
    std::memcpy(&p.frame.wb, &kind, sizeof kind);
    b = RecordFor(p);
    p.HostMetaFrameFill(b);
    w = Host<sCIspMetaDataSharedWhitePoint>(b, 4);
    EXPECT_EQ(w->blockWritten, 0xA5A5);
    EXPECT_EQ(w->wbGains[0], 0xA5A5);
    p.Companion(nullptr);
    b->Release();
    aux->Release();
    small->Release();
  });
}

// A buffer shorter than the layout (lent before a section was switched on)
// gets this frame's record with the sections that fit; the one switched on
// (laid out at the end) is absent in it.
TEST(CaptureHostMeta, ABufferTheLayoutDoesNotFitHoldsTheSectionsThatFit) {
  OnFramework([] {
    Probe p;
    p.FrameNumberSet(7);
    static CBufferPoolStatic* shortPool = nullptr;
    if (shortPool == nullptr) shortPool = ictest::Rig::Pool("ShortMeta", 1, p.HostDirectory().Length());
    CBuffer* b = shortPool->Get(0);
    p.HostMetaFrameFill(b);
    auto const* h = (sCIspMetaDataSharedHeader const*)b->address[0];
    ASSERT_EQ(h->frameNumber, 7u);
    ASSERT_NE(h->offsets[47], 0u);
    p.HostDirectory().Toggle(48);  // the layout grows past the buffer
    p.FrameNumberSet(8);
    p.HostMetaFrameFill(b);
    EXPECT_EQ(h->frameNumber, 8u);
    EXPECT_EQ(h->offsets[48], 0u);
    for (u32 n = 0; n < kHostMetaSections; ++n) {
      if (n != 48) {
        EXPECT_EQ(h->offsets[n], p.HostDirectory().Offset(n)) << n;
      }
    }
    b->Release();
  });
}

}  // namespace
