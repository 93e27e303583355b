// Two cameras served by one capture wrapper: commands, bindings, signals and
// frames of each camera reach that camera and are answered on the wrapper's
// task; one camera starts and stops while the other streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include <board/board.h>

#include "CaptureStandIn.h"
#include "DualPairRig.h"
#include "SensingLens.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "bases/CAutoFocusDevice.h"
#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "drivers/Algorithm/3A/CAMSAFWrapper.h"
#include "drivers/Algorithm/3A/sAFMetaData.h"
#include "drivers/Distortion/CDistDrv.h"
#include "drivers/NVMParser/NVMCalData.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "filters/IC/CICQueryRecords.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "filters/IC/DualDistortionFrameMeta.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CTimeProfiler.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "service/CLensService.h"

namespace {

using ictest::OnBoard;
using ictest::StubSensor;
using namespace dualrig;

class TestWrapper : public CImageCaptureWrapper {
 public:
  TestWrapper(unsigned long base, StubSensor* sensors)
      : CImageCaptureWrapper("TestWrapper", nullptr, 60, base, 2), sensorOf{&sensors[0], &sensors[1]} {}
  TestWrapper(unsigned long base, StubSensor* s0, StubSensor* s1)
      : CImageCaptureWrapper("TestWrapper", nullptr, 60, base, 2), sensorOf{s0, s1} {}
  int InstallDevices() override {
    for (unsigned long k = 0; k < cameraCount; k++) {
      auto* s = new TestStub(k == 0 ? "Cam0" : "Cam1", this, baseChannel + k, this);
      s->SensorSet(sensorOf[k]);
      cameras[k] = s;
    }
    return 0;
  }
  TestStub* Cam(unsigned long k) const { return static_cast<TestStub*>(CameraGet(k)); }
  int FrameSkipGet(unsigned long camera) override { return camera < 2 ? skip[camera] : 0; }
  StubSensor* sensorOf[2];
  int skip[2] = {0, 0};
};

// The wrapper with both cameras bound as the pipeline binds them and started.
struct Rig {
  StubSensor sensors[2];
  std::unique_ptr<TestWrapper> w;
  CBufferPoolStatic* meta[2];
  CBufferPoolStatic* raw[2];
  CPipe out0{"WOut0", nullptr, 8}, out1{"WOut1", nullptr, 8};
  CPipe stat0{"WStat0", nullptr, 8}, stat1{"WStat1", nullptr, 8};
  CPipe* Out(unsigned k) { return k == 0 ? &out0 : &out1; }
  Rig() : w(new TestWrapper(kBase, sensors)) {
    for (unsigned k = 0; k < 2; k++) {
      meta[k] = ictest::Rig::Pool("ICMeta", 30, sizeof(sMetaData));
      raw[k] = ictest::Rig::Pool("ICRaw", 4, 64 * 48 * 4);
    }
  }
  // Bindings made on each camera, or (onWrapper) on the wrapper with the
  // camera's index.
  void Up(bool onWrapper = false) {
    EXPECT_EQ(w->Run(false), 0);
    for (unsigned k = 0; k < 2; k++) {
      TestStub* c = w->Cam(k);
      if (onWrapper) {
        EXPECT_EQ(w->BindBufferPool(k, 0, kICPoolMeta, meta[k]), 0);
        EXPECT_EQ(w->BindBufferPool(k, 0, kICPoolRaw, raw[k]), 0);
        EXPECT_EQ(w->BindOutput(k, 0, kICOut, Out(k)), 0);
        EXPECT_EQ(w->BindOutput(k, 0, kICStatOut0, k == 0 ? &stat0 : &stat1), 0);
      } else {
        EXPECT_EQ(c->BindBufferPool(kBase + k, 0, kICPoolMeta, meta[k]), 0);
        EXPECT_EQ(c->BindBufferPool(kBase + k, 0, kICPoolRaw, raw[k]), 0);
        EXPECT_EQ(c->BindOutput(kBase + k, 0, kICOut, Out(k)), 0);
        EXPECT_EQ(c->BindOutput(kBase + k, 0, kICStatOut0, k == 0 ? &stat0 : &stat1), 0);
      }
      EXPECT_EQ(w->ChannelStartAsync(k), 0);
      EXPECT_EQ(w->WaitForAsyncStartDone(k), 0);
    }
  }
  void Stream(unsigned k) {
    TestStub* c = w->Cam(k);
    EXPECT_EQ(c->ConfigurationSet(kBase + k, 0, true), 0);
    EXPECT_EQ(c->CaptureStart(kBase + k), 0);
    // Deferred until the preparation is done, then answered.
    EXPECT_EQ(c->StreamingStart(kBase + k), 0);
    Settle();
  }
  void Raise(unsigned k, unsigned sig) {
    KS_signal(w->Cam(k)->Signal(sig));
    Settle();
  }
  void Frame(unsigned k) {
    Raise(k, kICSigFrameStart);
    Raise(k, kICSigFrameEnd);
    Raise(k, kICSigDmaDone);
  }
  static unsigned Drain(CPipe& p) { return dualrig::Drain(p); }
  ~Rig() {
    Drain(out0), Drain(out1), Drain(stat0), Drain(stat1);
    w.reset();
    for (unsigned k = 0; k < 2; k++) delete meta[k], delete raw[k];
  }
};

TEST(CaptureWrapper, CommandsAndBindingsReachTheirOwnCameraOnTheWrappersTask) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    TestStub* c0 = rig.w->Cam(0);
    TestStub* c1 = rig.w->Cam(1);
    EXPECT_EQ(c0->Task(), 0);  // no task of its own
    EXPECT_EQ(c1->Task(), 0);
    EXPECT_EQ(c0->Start(), 0);
    EXPECT_EQ(c0->Stop(), 0);
    // Bound on the camera, not on the wrapper.
    EXPECT_EQ(c1->OutputPipe(c1->OutputIndexCompose(0, 0, kICOut)), &rig.out1);
    EXPECT_EQ(c0->OutputPipe(c0->OutputIndexCompose(0, 0, kICOut)), &rig.out0);
    EXPECT_EQ(c1->Pool(c1->PoolIndexCompose(0, 0, kICPoolRaw)), rig.raw[1]);

    int const before0 = c0->commands;
    EXPECT_EQ(c1->ConfigurationSet(kBase + 1, 1, true), 0);
    EXPECT_EQ(c1->CurrentConfigIndex(), 1u);
    EXPECT_EQ(c0->commands, before0);
    EXPECT_EQ(c0->CurrentConfigIndex(), 0u);
    // The camera's channel goes with the command whatever the caller wrote.
    EXPECT_EQ(c0->ConfigurationSet(kBase + 1, 1, true), 0);
    EXPECT_EQ(c0->CurrentConfigIndex(), 1u);

    // A refused command answers its failure; a deferred one is answered
    // once the camera has finished it.
    EXPECT_EQ(c0->StreamingStart(kBase), 1);
    rig.Stream(0);
    EXPECT_EQ(rig.sensors[0].starts, 1);
    EXPECT_EQ(rig.sensors[1].starts, 0);
    EXPECT_EQ(c0->MainState(), MainDmaFrame);
    EXPECT_EQ(c1->MainState(), MainIdle);
    // A capture stop deferred until the frame's DMA ends is answered then.
    rig.Raise(0, kICSigFrameStart);
    EXPECT_EQ(c0->CaptureStop(kBase, 0), 0);
    Settle();
    EXPECT_EQ(c0->MainState(), MainStopping);
    rig.Raise(0, kICSigFrameEnd);
    rig.Raise(0, kICSigDmaDone);
    EXPECT_EQ(c0->MainState(), MainIdle);
    EXPECT_EQ(rig.w->CommandsRefusedGet(), 0u);
  });
}

TEST(CaptureWrapper, EachCamerasSignalsDriveOnlyItsFramesAndOneStopsWhileTheOtherStreams) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.Stream(0);
    rig.Stream(1);
    ASSERT_EQ(rig.w->Cam(0)->MainState(), MainDmaFrame);
    ASSERT_EQ(rig.w->Cam(1)->MainState(), MainDmaFrame);
    rig.Frame(1);
    EXPECT_EQ(rig.out1.Posted(), 1u);
    EXPECT_EQ(rig.out0.Posted(), 0u);
    rig.Frame(0);
    rig.Frame(0);
    EXPECT_EQ(rig.out0.Posted(), 2u);
    EXPECT_EQ(rig.out1.Posted(), 1u);

    // Stopping camera 0's channel leaves camera 1 streaming.
    rig.Raise(0, kICSigFrameStart);
    EXPECT_EQ(rig.w->Cam(0)->CaptureStop(kBase, 0), 0);
    rig.Raise(0, kICSigFrameEnd);
    rig.Raise(0, kICSigDmaDone);
    EXPECT_EQ(rig.w->Cam(0)->MainState(), MainIdle);
    EXPECT_EQ(rig.w->ChannelStop(0, 1500), 0);
    EXPECT_EQ(rig.w->Cam(1)->MainState(), MainDmaFrame);
    EXPECT_FALSE(rig.w->ChannelActive(0));
    EXPECT_TRUE(rig.w->ChannelActive(1));
    rig.Frame(1);
    rig.Frame(1);
    EXPECT_EQ(rig.out1.Posted(), 3u);
    EXPECT_EQ(rig.w->Cam(1)->MainState(), MainDmaFrame);

    // The status command lists the streaming camera only.
    sCIOObjectCmd c;
    std::memset(&c, 0, sizeof c);
    c.header = lumoMsgHeader(LUMO_MSG_CMD, 0, 4 + 8);
    c.id = kICWrapperCmdStatus;
    ASSERT_EQ(rig.w->Cmd(&c, -1), 0);
    u16 n;
    std::memcpy(&n, c.args + CImageCaptureWrapper::kStatusCountOffset, sizeof n);
    ASSERT_EQ(n, 1u);
    sICWrapperCameraStatus s;
    std::memcpy(&s, c.args + CImageCaptureWrapper::kStatusEntriesOffset, sizeof s);
    EXPECT_EQ(s.channel, kBase + 1);
    EXPECT_EQ(s.mainState, (u32)MainDmaFrame);
    EXPECT_EQ(s.frameRate, 30u * 256u);
  });
}

TEST(CaptureWrapper, CommandsForCamerasItDoesNotHoldAreRefused) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    int const seen0 = rig.w->Cam(0)->commands, seen1 = rig.w->Cam(1)->commands;
    // Channels below the base, past the cameras and beyond any wrapper.
    for (u64 channel : {u64(0), u64(1), kBase + 2, kBase + 4, ~u64(0)}) {
      SCOPED_TRACE(channel);
      sCIOObjectCmd c;
      std::memset(&c, 0, sizeof c);
      c.header = lumoMsgHeader(LUMO_MSG_CMD, 0, kCICCmdBytesEmpty + 4);
      c.id = kCICCmdConfigurationSet;
      c.args[kCICArgApply] = 1;
      std::memcpy(c.args + kCICArgChannel, &channel, sizeof channel);
      ASSERT_EQ(rig.w->Cmd(&c, -1), 0);
      u32 status;
      std::memcpy(&status, c.args + kCICArgStatus, sizeof status);
      EXPECT_EQ(status, (u32)kCICStatusFailed);
    }
    EXPECT_EQ(rig.w->CommandsRefusedGet(), 5u);
    EXPECT_EQ(rig.w->Cam(0)->commands, seen0);
    EXPECT_EQ(rig.w->Cam(1)->commands, seen1);
    EXPECT_EQ(rig.w->ChannelStartAsync(2), -1);
    EXPECT_EQ(rig.w->WaitForAsyncStartDone(4), -1);
    EXPECT_EQ(rig.w->CameraGet(2), nullptr);
    // An input index outside the camera's twelve is not bound anywhere.
    CPipe in("WIn", nullptr, 4);
    EXPECT_EQ(rig.w->Cam(0)->BindInput(kBase, 0, 12, &in), 0);
    EXPECT_EQ(rig.w->Cam(0)->BindInput(kBase, 1, 0, &in), 0);
    for (unsigned long p = 0; p < rig.w->Inputs(); p++) EXPECT_EQ(rig.w->InputPipe(p), nullptr);
    EXPECT_EQ(rig.w->Cam(1)->BindInput(kBase + 1, 0, 7, &in), 0);
    EXPECT_EQ(rig.w->InputPipe(12 + 7), &in);
    EXPECT_EQ(rig.w->Cam(1)->BindInput(kBase + 1, 0, 7, nullptr), 0);
  });
}

// Zoom entries: {channel, apply-now} against the synchronised flag. The
// table is the controller's, in firmware memory or anywhere else: its place
// is not judged, only its entry count (a fifth entry is refused).
TEST(CaptureWrapper, ZoomEntriesAreHeldOnlyWhileSynchronisedAndApplyTogether) {
  struct Case {
    char const* what;
    bool sync;
    u8 channel;
    u8 applyNow;
    bool held0, held1;
    bool firmwareMemory;  // the table in the firmware's own memory, as the controller builds it
    u64 count;
  } const cases[] = {
      {"synchronised, held for camera 1", true, kBase + 1, 0, false, true, false, 1},
      {"synchronised, applied now", true, kBase + 1, 1, false, false, false, 1},
      {"not synchronised: at once", false, kBase, 0, false, false, false, 1},
      {"no such camera", true, 7, 0, false, false, false, 1},
      {"the controller's table, in firmware memory: held", true, kBase + 1, 0, false, true, true, 1},
      {"five entries: refused", true, kBase + 1, 0, false, false, false, 5},
  };
  OnBoard([&cases] {
    Rig rig;
    rig.Up();
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      rig.w->SynchronizedUpdateSet(c.sync);
      static u8 local[CImageCaptureWrapper::kZoomEntryBytes];
      u8* table = c.firmwareMemory ? local : (u8*)(uintptr_t)(board_shared_window().base + 0x200000);
      std::memset(table, 0, CImageCaptureWrapper::kZoomEntryBytes);
      table[0] = c.channel;
      table[CImageCaptureWrapper::kZoomApplyNowOffset] = c.applyNow;
      sCIOObjectCmd m;
      std::memset(&m, 0, sizeof m);
      m.header = lumoMsgHeader(LUMO_MSG_CMD, 0, 4 + 32);
      m.id = CImageCaptureWrapper::kCmdZoom;
      u64 ch = c.channel, count = c.count, at = (u64)(uintptr_t)table;
      std::memcpy(m.args, &ch, 8);
      std::memcpy(m.args + 16, &count, 4);
      std::memcpy(m.args + 24, &at, 8);
      int const rc = rig.w->Cmd(&m, -1);
      EXPECT_EQ(rc, 0);  // the command is taken; a refused table holds nothing
      EXPECT_EQ(rig.w->ZoomPending(0), c.held0);
      EXPECT_EQ(rig.w->ZoomPending(1), c.held1);
      rig.w->ApplySynchronizedZoom();
      EXPECT_FALSE(rig.w->ZoomPending(0));
      EXPECT_FALSE(rig.w->ZoomPending(1));
    }
  });
}

TEST(CaptureWrapper, SynchronisedExposureIsHeldWholeAndAnInvalidRecordLeavesItAlone) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    TestStub* c = rig.w->Cam(0);
    rig.w->SynchronizedUpdateSet(true);
    static sAEMetaData r;
    std::memset(&r, 0, sizeof r);
    u16 valid = 1;
    std::memcpy(r.bytes, &valid, 2);
    r.bytes[0x14] = 0x5A;
    r.bytes[2479] = 0x77;
    EXPECT_EQ(c->AEUpdateSplitAndEnque(&r, false), 0);
    EXPECT_EQ(c->PendingAEValid(), 1u);
    EXPECT_EQ(c->PendingAE()[0x14], 0x5A);
    EXPECT_EQ(c->PendingAE()[2479], 0x77);
    // Valid flag 0: dropped, the block keeps what it held.
    valid = 0;
    std::memcpy(r.bytes, &valid, 2);
    r.bytes[0x14] = 0x11;
    EXPECT_EQ(c->AEUpdateSplitAndEnque(&r, false), 0);
    EXPECT_EQ(c->PendingAEValid(), 1u);
    EXPECT_EQ(c->PendingAE()[0x14], 0x5A);

    // The synchronised update's fields, and only those, are copied.
    u8 src[0x500], dst[0x500];
    std::memset(src, 0xEE, sizeof src);
    std::memset(dst, 0, sizeof dst);
    c->UpdaetAEParameters(dst, src);
    u32 copied = 0;
    for (u8 b : dst) copied += b == 0xEE;
    EXPECT_EQ(copied, 3u * 4 + 6u * 2);
    EXPECT_EQ(dst[0x4BB], 0xEE);
    EXPECT_EQ(dst[0x10], 0);
  });
}

// A sensor whose boot takes a while.
class SlowBootSensor : public StubSensor {
 public:
  int Boot() override {
    KS_delay(0, 20);
    boots++;
    return 0;
  }
};

// The start wait of a camera whose sensor is booting is deferred and
// answered when the boot is done, while the other camera is served.
TEST(CaptureWrapper, StartWaitDuringTheSensorBootIsAnsweredWhenTheBootEnds) {
  OnBoard([] {
    SlowBootSensor slow;
    StubSensor other;
    slow.bootRequired = 1;
    TestWrapper w(kBase, &slow, &other);
    ASSERT_EQ(w.Run(false), 0);
    EXPECT_EQ(w.ChannelStartAsync(0), 0);
    EXPECT_EQ(w.ChannelStartAsync(1), 0);
    Settle();  // the boot task is in the sensor's boot now
    EXPECT_EQ(slow.boots, 0);
    EXPECT_EQ(w.WaitForAsyncStartDone(1), 0);
    EXPECT_EQ(slow.boots, 0);
    EXPECT_EQ(w.WaitForAsyncStartDone(0), 0);
    EXPECT_EQ(slow.boots, 1);
    EXPECT_EQ(w.ChannelStop(0, 1500), 0);
    EXPECT_EQ(w.ChannelStop(1, 1500), 0);
  });
}

TEST(CaptureWrapper, CreatedRunAndDeletedGivesBackItsSemaphoresAndHeap) {
  OnBoard([] {
    StubSensor sensors[2];
    long const semas = (long)CSemaphorePool::instance->Available();
    u64 const heap = heap_space_allocated();
    {
      TestWrapper w(kBase, sensors);
      ASSERT_EQ(w.Run(false), 0);
      EXPECT_EQ(w.ChannelStartAsync(0), 0);
      EXPECT_EQ(w.WaitForAsyncStartDone(0), 0);
      EXPECT_EQ(w.ChannelStop(0, 1500), 0);
    }
    EXPECT_EQ((long)CSemaphorePool::instance->Available(), semas);
    EXPECT_EQ(heap_space_allocated(), heap);
  });
}

// The wrapper's trace points reach the time profiler: its set-up once, then
// one channel start per camera.
TEST(CaptureWrapper, SetUpAndChannelStartsAreTraced) {
  OnBoard([] {
    static unsigned long long t = 0;
    CTimeProfiler prof("Profiler", nullptr, 16, [] { return ++t; }, [] { return 1000u; },
                       [](unsigned v) { return v; });
    prof.ProfilingBegin();
    {
      Rig rig;
      rig.Up();
    }
    std::vector<std::string> labels;
    for (int i = 0; i < 16; i++)
      if (auto const* e = prof.Event(i); e != nullptr && e->label[0] != 0) labels.push_back(e->label);
    auto count = [&](char const* l) { return std::count(labels.begin(), labels.end(), std::string(l)); };
    EXPECT_EQ(count("IC_SETUP"), 1);
    EXPECT_EQ(count("ICWRAPPER_CH_STARTED"), 2);
  });
}

// The wrapper's own bindings: run on its task, they land on the camera the
// index names, whose frames then go out on them; a camera it does not hold
// and an input beyond its ports are refused.
TEST(CaptureWrapper, ItsOwnBindingsLandOnTheNamedCamera) {
  OnBoard([] {
    Rig rig;
    rig.Up(true);
    TestStub* c1 = rig.w->Cam(1);
    EXPECT_EQ(c1->OutputPipe(c1->OutputIndexCompose(0, 0, kICOut)), &rig.out1);
    EXPECT_EQ(c1->Pool(c1->PoolIndexCompose(0, 0, kICPoolMeta)), rig.meta[1]);
    rig.Stream(1);
    rig.Frame(1);
    EXPECT_EQ(rig.out1.Posted(), 1u);
    EXPECT_EQ(rig.out0.Posted(), 0u);
    CPipe in{"WIn", nullptr, 4};
    EXPECT_EQ(rig.w->BindInput(1, 0, 3, &in), 0);
    EXPECT_EQ(rig.w->BindInput(1, 0, CImageCaptureWrapper::kInputsPerCamera, &in), 0);  // posted, then refused
    EXPECT_NE(fwtest::LogText().find("input (0, 12) of camera 1 refused"), std::string::npos);
    EXPECT_EQ(rig.w->BindInput(2, 0, 0, &in), -1);
    EXPECT_EQ(rig.w->BindOutput(2, 0, kICOut, &rig.out0), -1);
    EXPECT_EQ(rig.w->BindBufferPool(3, 0, kICPoolRaw, rig.raw[0]), -1);
  });
}

// A camera's frame sequence: only its first frame is captured, the others
// run without capture; a frame the wrapper skips runs as asked and starts
// the sequence again.
TEST(CaptureWrapper, FrameSequenceCapturesItsFirstFrameAndASkipRestartsIt) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.Stream(1);
    TestStub* c = rig.w->Cam(1);
    c->FrameSequenceSet(3);
    c->prepared.clear();
    int const go0 = c->go;
    for (int i = 0; i < 6; i++) rig.Frame(1);
    ASSERT_GE(c->prepared.size(), 6u);
    size_t firsts = 0;
    for (size_t i = 0; i < c->prepared.size(); i++) {
      EXPECT_EQ(c->prepared[i], i % 3) << i;
      firsts += c->prepared[i] == 0;
    }
    // Armed once for each first frame of the sequence (the last one may still wait).
    EXPECT_LE((size_t)(c->go - go0), firsts);
    EXPECT_GE((size_t)(c->go - go0) + 1, firsts);
    EXPECT_EQ(c->PassThrough(), 0);
    // Every frame skipped: each runs as asked, armed, and the sequence stays at its start.
    c->FrameSequenceSet(3);
    rig.w->skip[1] = 1;
    c->prepared.clear();
    int const go1 = c->go;
    for (int i = 0; i < 4; i++) rig.Frame(1);
    EXPECT_EQ(c->PassThrough(), 1);
    ASSERT_GE(c->prepared.size(), 4u);
    for (u32 at : c->prepared) EXPECT_EQ(at, 0u);
    EXPECT_GE((size_t)(c->go - go1) + 1, c->prepared.size());
    rig.w->skip[1] = 0;
  });
}

// The slave start: frame rate from the mode's pixel clock and line length,
// the exposure in microseconds, the pending block refreshed, the sensor
// started.
TEST(CaptureWrapper, SlaveStartSetsRateExposureAndThePendingBlock) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.Stream(0);
    TestStub* c = rig.w->Cam(0);
    int const starts = rig.sensors[0].starts;
    // 15 MHz, 1000 clocks a line: 500 lines is 30 frames per second.
    c->StartStreamingSlave(500, 15000, 0x180);
    EXPECT_EQ(c->FrameRate(), 30u * 256);
    ASSERT_NE(c->CurrentRecord(), nullptr);
    EXPECT_EQ(int(c->CurrentRecord()->frameRate), 30 * 256);
    EXPECT_EQ(c->CurrentRecord()->exposureUs, 1000u);
    EXPECT_EQ(c->CurrentRecord()->frameLengthLines, 500u);
    u32 exposure = 0, lines = 0;
    u16 gain = 0;
    std::memcpy(&exposure, c->PendingAE() + 8, 4);
    std::memcpy(&gain, c->PendingAE() + 0x14, 2);
    std::memcpy(&lines, c->PendingAE() + 0x28, 4);
    EXPECT_EQ(exposure, 15000u);
    EXPECT_EQ(gain, 0x180);
    EXPECT_EQ(lines, 500u);
    EXPECT_EQ(rig.sensors[0].starts, starts + 1);
    // No lines: no rate (and no division by zero); the frame-done timeout,
    // counted in frames of that rate, is not armed, and the log says so.
    c->StartStreamingSlave(0, 15000, 0x100);
    EXPECT_EQ(c->FrameRate(), 0u);
    EXPECT_NE(fwtest::LogText().find("frame rate 0: frame-done timeout not armed"), std::string::npos);
  });
}

// The back and front pairs: stub names, the interface and receiver each
// camera is given (bank order straight only for channels 0 and 3), none for
// an interface or port that does not exist, and the channel reset by camera.
TEST(DualCaptureWrappers, InterfaceSelectionAndChannelReset) {
  OnBoard([] {
    struct Sel {
      unsigned long base, camera, sif;
      u64 sifBase;  // 0: none
      unsigned long port;
      u64 mipiBase;
    } const sels[] = {
        {0, 0, 1, kIspBlockBase + 0xA00, 0, 0x2122A0000ull},
        {0, 1, 2, kIspBlockBase + 0x100000 + 0xD00, 1, 0x2122A0400ull},
        {2, 1, 3, kIspBlockBase + 0x1000, 1, 0x2122A0400ull},  // channel 3
        {2, 0, 4, 0, 2, 0},
    };
    CImageCaptureVunoDualPrime back("DualPrime", nullptr, 60, 0, 2);
    CImageCaptureVunoDualFront front("DualFront", nullptr, 60, 2, 2);
    back.InstallDevices();
    front.InstallDevices();
    EXPECT_STREQ(back.CameraGet(0)->Name(), "BackWide");
    EXPECT_STREQ(back.CameraGet(1)->Name(), "BackTele");
    EXPECT_STREQ(front.CameraGet(0)->Name(), "FrontRGB");
    EXPECT_STREQ(front.CameraGet(1)->Name(), "FrontIR");
    for (auto const& c : sels) {
      SCOPED_TRACE(testing::Message() << "base " << c.base << " camera " << c.camera);
      CImageCaptureWrapper& w = c.base == 0 ? (CImageCaptureWrapper&)back : (CImageCaptureWrapper&)front;
      CImageCaptureVunoStub* cam = w.CameraGet(c.camera);
      EXPECT_EQ(w.SelectSifInterface(c.camera, c.sif), c.sifBase != 0 ? 0 : -1);
      EXPECT_EQ(w.SelectMIPIInterface(c.camera, c.port), c.mipiBase != 0 ? 0 : -1);
      CDeviceDriver* sif = (CDeviceDriver*)cam->SensorInterfaceGet();
      CDeviceDriver* mipi = (CDeviceDriver*)cam->MipiGet();
      EXPECT_EQ(sif != nullptr ? (u64)(uintptr_t)sif->RegisterBaseGet() : 0, c.sifBase);
      EXPECT_EQ(mipi != nullptr ? (u64)(uintptr_t)mipi->RegisterBaseGet() : 0, c.mipiBase);
    }
    EXPECT_EQ(back.SelectSifInterface(4, 0), -1);
    // Replacing again keeps one device per camera (the old one goes).
    EXPECT_EQ(back.SelectSifInterface(0, 0), 0);
    EXPECT_EQ(back.ChannelReset(0), 0);
    EXPECT_EQ(back.ChannelReset(1), 0);
    EXPECT_EQ(back.ChannelReset(2), -1);
    EXPECT_EQ(front.ChannelReset(1), 0);
    EXPECT_EQ(front.ChannelReset(5), -1);
  });
}

// Property 1288 from the host: the camera takes the interface it names
// (driver and index); a number naming none and a streaming camera are
// refused with the failure status, the camera keeping its interface.
TEST(DualCaptureWrappers, PropertySensorInterfaceSelect) {
  OnBoard([] {
    CImageCaptureVunoDualPrime back("DualPrime", nullptr, 60, 0, 2);
    back.InstallDevices();
    CImageCaptureVunoStub* cam = back.CameraGet(1);
    auto write = [&](u32 value) {
      u8 a[kCICArgs + 8] = {};
      u64 const channel = 1;
      u32 const property = CImageCaptureWrapper::kPropSensorInterfaceSelect;
      std::memcpy(a + kCICArgChannel, &channel, 8);
      std::memcpy(a + kCICArgs, &property, 4);
      std::memcpy(a + kCICArgs + 4, &value, 4);
      back.CmdProcessor(kCICCmdPropertyWrite, sizeof a, 0, a);
      u32 status;
      std::memcpy(&status, a + kCICArgStatus, 4);
      return status;
    };
    auto base = [&] {
      auto* sif = (CDeviceDriver*)cam->SensorInterfaceGet();
      return sif != nullptr ? (u64)(uintptr_t)sif->RegisterBaseGet() : 0;
    };
    EXPECT_EQ(write(2), 0u);
    EXPECT_EQ(cam->SensorInterfaceIndex(), 2u);
    u64 const two = kIspBlockBase + 0x100000 + 0xD00;  // channel 1: banks swapped
    EXPECT_EQ(base(), two);
    EXPECT_EQ(write(4), (u32)kCICStatusFailed);
    cam->StartedFlagSet(true);
    EXPECT_EQ(write(3), (u32)kCICStatusFailed);
    cam->StartedFlagSet(false);
    EXPECT_EQ(cam->SensorInterfaceIndex(), 2u);
    EXPECT_EQ(base(), two);
  });
}

template <typename T>
T At(sAEMetaData const* r, u32 offset) {
  T v;
  std::memcpy(&v, r->bytes + offset, sizeof v);
  return v;
}

// Start, the synchronous update and stop: the master sensor masters the
// line and the other follows it, the follower captures every third frame,
// each master frame end gives it the lead's exposure matched by the ratio
// and writes the status word, and stopping puts both back on their own.
TEST(DualCaptureWrappers, SynchronisationStartsMatchesEachMasterFrameAndStops) {
  OnBoard([] {
    PrimeRig rig;
    TestDualPrime& w = *rig.w;
    EXPECT_EQ(w.MasterStateGet(), 0);
    EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
    EXPECT_EQ(w.SyncModeGet(), 1u);
    EXPECT_EQ(w.MasterStateGet(), 4);
    EXPECT_EQ(w.SlaveStateGet(1), 6);
    EXPECT_EQ(w.SlaveStateGet(0), 0);  // the master has no slave machine running
    EXPECT_EQ(rig.sensors[0].applied, std::vector<u32>{1});
    EXPECT_EQ(rig.sensors[1].applied, std::vector<u32>{2});
    u32 v = 99;
    EXPECT_EQ(rig.Property(1, 1331, 0, false, &v), 0u);
    EXPECT_EQ(v, 1u);

    // The slave's first frame start; its first frame end is skipped.
    rig.Raise(1, kICSigFrameStart);
    EXPECT_EQ(w.SlaveStateGet(1), 4);
    EXPECT_EQ(w.SyncBlockGet(1)->firstFrame, 1);
    rig.Raise(1, kICSigFrameEnd);
    EXPECT_EQ(w.FrameSkipGet(1), 1);
    rig.Raise(1, kICSigFrameEnd);
    EXPECT_EQ(w.FrameSkipGet(1), 0);

    // The maximum ratio starts at 1.0: ratio 2 before property 1336 is
    // written is held to 1.
    EXPECT_FLOAT_EQ(w.MaxRatioGet(), 1.0f);
    struct Step {
      u32 ratioQ8, maxQ8, lock;  // maxQ8 0: property 1336 not written
      double product;            // the follower's exposure x gain over the lead's
    } const steps[] = {
        {512, 0, 0, 1.0}, {256, 256, 0, 1.0}, {512, 256, 0, 1.0}, {512, 512, 0, 2.0}, {512, 256, 1, 2.0}, {128, 256, 0, 0.5},
    };
    u32 counter = w.UpdateCounterGet();
    for (Step const& s : steps) {
      SCOPED_TRACE(testing::Message() << "ratio " << s.ratioQ8 / 256.0 << " max " << s.maxQ8 / 256.0 << " lock "
                                      << s.lock);
      EXPECT_EQ(rig.Property(0, 1332, s.ratioQ8), 0u);
      if (s.maxQ8 != 0) {
        EXPECT_EQ(rig.Property(0, 1336, s.maxQ8), 0u);
      }
      EXPECT_EQ(rig.Property(1, 1341, s.lock), 0u);
      // 10 ms at 15 MHz, gain 2.0, 500 lines.
      rig.Hold(0, 150000, 0x200, 500);
      rig.Raise(0, kICSigFrameStart);
      rig.Raise(0, kICSigFrameEnd);
      counter++;
      sAEMetaData const* m = w.MatchedRecordGet(1);
      double const got = double(At<u32>(m, kAEExposure)) * At<u16>(m, kAEAnalogGain) / (150000.0 * 0x200);
      EXPECT_NEAR(got, s.product, 0.01 * s.product);
      EXPECT_GE(At<u16>(m, kAEAnalogGain), 0x100);
      EXPECT_EQ(At<u32>(m, kAETotalVSize), 497u);  // the slave 3 lines short of its master
      EXPECT_EQ(w.UpdateCounterGet(), counter);
      EXPECT_EQ(w.UpdateResultGet(), 2);
      // The word's sync tag is the counter (the group size counts frames
      // set up, which this rig does not run), and both cameras get it for
      // their next frames.
      EXPECT_EQ(w.StatusWordGet() & ~(0xFu << 24), 0x80000000u | counter);
      for (unsigned k = 0; k < 2; k++) EXPECT_EQ(rig.w->Cam(k)->SyncStatusGet(), w.StatusWordGet()) << k;
      EXPECT_EQ(rig.w->Cam(0)->PendingAEValid(), 0u);
    }
    // A master frame end without a held exposure updates nobody.
    rig.Raise(0, kICSigFrameEnd);
    EXPECT_EQ(w.UpdateResultGet(), 0);
    // The lead every frame, the follower every third.
    EXPECT_EQ(rig.w->Cam(1)->FrameSequenceIndex() < 3, true);

    EXPECT_EQ(rig.Property(0, 1331, 2), 0u);
    EXPECT_EQ(w.SyncModeGet(), 0u);
    EXPECT_EQ(w.SlaveStateGet(1), 0);
    EXPECT_EQ(w.MasterStateGet(), 0);
    EXPECT_EQ(rig.sensors[0].applied, (std::vector<u32>{1, 0}));
    EXPECT_EQ(rig.sensors[1].applied, (std::vector<u32>{2, 0}));
  });
}

// The pair's capture command with a negative camera word: value 1 marks
// both cameras to hold the next frame back (the master frame end adds the
// capture count to their skip countdowns); another value does nothing.
TEST(DualCaptureWrappers, ThePairsCaptureCommandHoldsOneFrameOnBothCameras) {
  OnBoard([] {
    PrimeRig rig;
    TestDualPrime& w = *rig.w;
    EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
    auto capture = [&](i64 camera, u32 value) {
      u8 a[kCICArgs + 8] = {};
      std::memcpy(a + kCICArgChannel, &camera, 8);
      std::memcpy(a + kCICArgs, &value, 4);
      u32 status = 99;
      std::memcpy(a + kCICArgStatus, &status, 4);
      w.CmdProcessor(CImageCaptureVunoDualPrime::kCICCmdPairCapture, sizeof a, 0, a);
      std::memcpy(&status, a + kCICArgStatus, 4);
      return status;
    };
    EXPECT_EQ(capture(-1, 2), 0u);
    EXPECT_EQ(w.SyncBlockGet(0)->captureFrame, 0);
    EXPECT_EQ(capture(-1, 1), 0u);
    for (unsigned k = 0; k < 2; k++) EXPECT_EQ(w.SyncBlockGet(k)->captureFrame, 1) << k;
    u64 const before = w.SyncBlockGet(0)->skipCountdown;
    rig.Raise(0, kICSigFrameStart);
    rig.Raise(0, kICSigFrameEnd);
    EXPECT_EQ(w.SyncBlockGet(0)->captureFrame, 0);
    // The master's countdown took the held frame (and the frame end used it).
    EXPECT_EQ(w.SyncBlockGet(0)->skipCountdown, before);
    EXPECT_EQ(w.FrameSkipGet(0), 1);
  });
}

// An exposure that goes up while the follower's frame runs with the old
// one, with the split of a total gain asked for: the follower's record asks
// for a bridging gain of the mean of both exposures on the running one.
TEST(DualCaptureWrappers, ARisingExposureGivesTheFollowerABridgingGain) {
  OnBoard([] {
    PrimeRig rig;
    TestDualPrime& w = *rig.w;
    EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
    EXPECT_EQ(rig.Property(0, 1332, 256), 0u);
    rig.Raise(1, kICSigFrameStart);
    rig.Raise(1, kICSigFrameEnd);
    rig.Raise(1, kICSigFrameEnd);
    sMetaData* running = w.Cam(1)->CurrentRecord();
    ASSERT_NE(running, nullptr);
    running->exposureClocks = 75000;
    for (u16& g : running->gains) g = 0x100;
    struct Case {
      u16 flags;
      u32 exposure;
      bool bridged;
    } const cases[] = {{0x8003, 150000, true}, {0x0003, 150000, false}, {0x8003, 60000, false}};
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "flags " << c.flags << " exposure " << c.exposure);
      rig.Hold(0, c.exposure, 0x100, 500, c.flags);
      rig.Raise(0, kICSigFrameStart);
      rig.Raise(0, kICSigFrameEnd);
      sAEMetaData const* m = w.MatchedRecordGet(1);
      EXPECT_EQ((At<u32>(m, kAEFlags) & kAEUpdTotalGainSplit) != 0, c.bridged);
      if (c.bridged) {
        EXPECT_EQ(At<u32>(m, kAETotalGain), 0x180u);  // (75000 + 150000) / 2 on 75000
      }
    }
  });
}

// The lead frame's white-balance result carries a matching entry a module:
// at the master frame end the other frame takes its own module's entry,
// with the raw or the normalised gains as it asks; an entry not valid, a
// module index beyond the six entries or a lead frame without a result
// matches nothing.
TEST(DualCaptureWrappers, TheFollowersColourIsItsModulesEntryOfTheLeadsResult) {
  OnBoard([] {
    PrimeRig rig;
    TestDualPrime& w = *rig.w;
    EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
    alignas(8) u8 result[kAWBResultSize];
    LeadColourResult(result, 3);
    struct Case {
      u8 module, normalise;
      bool result, matched;
      u16 out[4];
    } const cases[] = {
        {3, 0, true, true, {0x1800, 0x1000, 0x1000, 0x2000}},
        {3, 1, true, true, {0x0C00, 0x0800, 0x0800, 0x1000}},  // spread 2.0
        {2, 0, true, false, {}},                                 // entry not valid
        {6, 0, true, false, {}},
        {255, 0, true, false, {}},
        {3, 0, false, false, {}},  // the lead frame holds capture's defaults
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "module " << int(c.module) << " normalise " << int(c.normalise)
                                      << " result " << c.result);
      rig.Raise(0, kICSigFrameStart);
      sMetaData* lead = w.Cam(0)->CurrentRecord();
      sMetaData* other = w.Cam(1)->CurrentRecord();
      ASSERT_NE(lead, nullptr);
      ASSERT_NE(other, nullptr);
      if (c.result) std::memcpy(&lead->wb, result, sizeof result);
      else std::memset(&lead->wb, 0, sizeof lead->wb);
      other->cameraId = c.module;
      sAWBFrameMeta* f = AWBFrameMeta(other);
      f->normalise = c.normalise;
      f->slaveAWBValid = 1;
      std::memset(&f->matched, 0, sizeof f->matched);
      rig.Raise(0, kICSigFrameEnd);
      EXPECT_EQ(f->slaveAWBValid, c.matched ? 1 : 0);
      if (c.matched) {
        EXPECT_EQ(f->matched.cct, 4800u);
        for (unsigned i = 0; i < 4; i++) EXPECT_EQ(f->matched.outGains[i], c.out[i]) << i;
      } else {
        EXPECT_EQ(f->matched.cct, 0u);
      }
    }
  });
}

namespace {

// Fills `b` with an exposure record asking for a bracket of `count` from a
// full list of entries: each entry's exposure 20 ms plus 10 ms per place,
// frame length 500, analog gain 0x100 plus `analogStep` per place, digital
// gain `digitalGain`; the first entry's flags add `firstFlags`.
// Entry i: exposure 20000 + 10000 i, gain 0x100 + analogStep i, 500 lines,
// `entryFlags` besides exposure and gain; its illuminator kind 4 + (i & 1)
// and level 10 + i in the per-entry projector lists.
void WriteBracketRecord(CBuffer* b, u8 kind, u8 count, u8 focusSettle, u32 firstFlags, u16 analogStep,
                        u16 digitalGain, u32 entryFlags = 0) {
  auto* r = static_cast<sAEMetaData*>(b->address[0]);
  std::memset(r, 0, sizeof *r);
  r->Set<u16>(kAEFlags, 1);
  r->Set<i32>(kAEContextRequest, -1);
  r->Set<u8>(kAEBktKind, kind);
  r->Set<u8>(kAEBktValid, 1);
  r->Set<u8>(kAEBracketCount, count);
  r->Set<u8>(kAEBktFocusSettlingCount, focusSettle);
  for (u32 i = 0; i < kAEBracketMax; i++) {
    u32 const e = kAEBracketEntries + i * kAEBracketEntrySize;
    r->Set<u32>(e + kEITFlags, (i == 0 ? firstFlags : 0) | entryFlags | kAEUpdExposure | kAEUpdGain);
    r->Set<u32>(kAEEntryPulseLists + 4 * i, 4 + (i & 1));
    r->Set<u32>(kAEEntryPulseLists + kAEEntryPulseListStride + 4 * i, 10 + i);
    r->Set<u32>(e + kEITTotalVSize, 500);
    r->Set<u32>(e + kEITExposure, 20000 + 10000 * i);
    r->Set<u16>(e + kEITAnalogGain, u16(0x100 + analogStep * i));
    r->Set<u16>(e + kEITDigitalGain, digitalGain);
  }
}

}  // namespace

// A bracket request arriving on the lead's exposure input while
// synchronised is held for the next master frame end, which hands both
// cameras their frames: for kinds 5-9 the other camera's own entries (frame
// length matched to the lead's, the second gain folded into the first, the
// first entry skipped when it is a flash sub-frame), for other kinds the
// lead's entries matched by the ratio. A count beyond the record's list of
// 12 reads only the list.
TEST(DualCaptureWrappers, ABracketRequestGivesBothCamerasTheirEntries) {
  OnBoard([] {
    PrimeRig rig;
    TestDualPrime& w = *rig.w;
    EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
    EXPECT_EQ(rig.Property(0, 1332, 512), 0u);
    EXPECT_EQ(rig.Property(0, 1336, 512), 0u);
    rig.Raise(1, kICSigFrameStart);
    rig.Raise(1, kICSigFrameEnd);
    rig.Raise(1, kICSigFrameEnd);
    CBufferPoolStatic* results = ictest::Rig::Pool("AE2IC", 2, sizeof(sAEMetaData));
    struct Case {
      u8 kind, count, focusSettle;
      u32 firstFlags;
      size_t leadFrames, otherFrames;
      double ratio;  // the other camera's exposure x gains over the entry's
      u64 held;      // frames the request holds back
    } const cases[] = {
        {5, 3, 0, 0, 3, 3, 1.0, 4},
        {5, 20, 1, 0, 12, 12, 1.0, 22},           // a count beyond the list
        {7, 3, 0, kAEUpdFlashSub, 3, 2, 1.0, 4},  // the first entry is a flash sub-frame
        {'e', 2, 0, 0, 2, 2, 2.0, 1},             // the lead's entries matched at ratio 2
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " count " << int(c.count));
      CBuffer* b = results->Get(0);
      ASSERT_NE(b, nullptr);
      WriteBracketRecord(b, c.kind, c.count, c.focusSettle, c.firstFlags, 0, 0x200);
      w.Cam(0)->queued.clear();
      w.Cam(1)->queued.clear();
      CBuffer* list[1] = {b};
      EXPECT_EQ(w.BufferProcessor(0, 1, list, 0, nullptr), 0);
      EXPECT_EQ(w.BracketCaptureCountGet(), c.held);
      EXPECT_TRUE(w.Cam(1)->queued.empty());
      rig.Raise(0, kICSigFrameStart);
      rig.Raise(0, kICSigFrameEnd);
      EXPECT_EQ(w.BracketCaptureCountGet(), 0u);
      EXPECT_EQ(w.SyncBlockGet(0)->skipCountdown + w.FrameSkipGet(0), c.held);
      EXPECT_EQ(w.SyncBlockGet(1)->skipCountdown, c.held);
      EXPECT_EQ(w.Cam(0)->queued.size(), c.leadFrames);
      std::vector<TestStub::Queued> const& q = w.Cam(1)->queued;
      ASSERT_EQ(q.size(), c.otherFrames);
      for (size_t k = 0; k < q.size(); k++) {
        u32 const entry = u32(k + c.leadFrames - c.otherFrames);
        double gains = 1;
        for (u16 g : q[k].gains) gains *= g != 0 ? g / 256.0 : 1.0;
        double const want = (20000.0 + 10000 * entry) * 2.0 * c.ratio;
        EXPECT_NEAR(q[k].exposure * gains, want, 0.01 * want) << "entry " << entry;
        EXPECT_EQ(q[k].lines, 497u) << "entry " << entry;
      }
    }
    delete results;
  });
}

// The other camera streams but its sensor does not yet: the first master
// frame end starts it as the slave, 3 lines short of the master, and holds
// the updates back until the slave's first frame has started (for three
// master frames at most: the next test).
TEST(DualCaptureWrappers, ASlaveSensorStartsOnTheMasterFrameAndUpdatesWaitForItsFirstFrame) {
  OnBoard([] {
    PrimeRig rig;
    TestDualPrime& w = *rig.w;
    rig.sensors[1].StreamingLost();
    int const starts = rig.sensors[1].starts;
    EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
    rig.Hold(0, 150000, 0x200, 500);
    rig.Raise(0, kICSigFrameEnd);
    EXPECT_EQ(rig.sensors[1].starts, starts + 1);
    ASSERT_NE(w.Cam(1)->CurrentRecord(), nullptr);
    EXPECT_EQ(w.Cam(1)->CurrentRecord()->frameLengthLines, 497u);
    EXPECT_EQ(w.FrameSkipGet(1), 1);
    EXPECT_EQ(w.UpdateResultGet(), 0);
    // Still waiting: the held exposure stays held.
    rig.Raise(0, kICSigFrameEnd);
    EXPECT_EQ(w.UpdateResultGet(), 0);
    EXPECT_EQ(w.Cam(0)->PendingAEValid(), 1u);
    EXPECT_EQ(rig.sensors[1].starts, starts + 1);  // started once
    rig.Raise(1, kICSigFrameStart);
    EXPECT_EQ(w.SlaveStateGet(1), 4);
    rig.Raise(0, kICSigFrameEnd);
    EXPECT_EQ(w.UpdateResultGet(), 2);
    EXPECT_EQ(w.Cam(0)->PendingAEValid(), 0u);
  });
}

float LogFloat(CImageCaptureVuno::sSyncLog const& l, u32 entry, u32 at) {
  float v;
  std::memcpy(&v, l.entries[entry] + at, 4);
  return v;
}

// The two-camera focus estimator in the synchronous update: the slave's
// start starts it (the defaults 2.72 and -4.2) and its first log entry in
// both cameras; from then on each master frame end takes both lenses'
// positions (open loop, or closed loop in lens run modes 6 and 7), puts the
// slave's focus targets on the estimator's line from the master's position
// (two sigma either side), and feeds the estimator each new pair of
// positions at rest, one log entry each. The lenses follow a line 0.05 mm
// above the default one: the estimator's offset moves to it and the
// predicted slave position with it.
TEST(DualCaptureWrappers, TheFocusEstimatorPredictsTheSlavesLensAndLogsEachNewPairAtRest) {
  OnBoard([] {
    PrimeRig rig;
    TestDualPrime& w = *rig.w;
    ictest::SensingLens lens[2] = {{3.95, 0.0005}, {6.51, 0.001}};
    for (unsigned k = 0; k < 2; k++) w.Cam(k)->FocusDeviceSet(&lens[k]);
    // The lens service the run mode comes from (given back at the end).
    std::unique_ptr<CLensService> own;
    if (CLensService::instance == nullptr) own.reset(new CLensService("TestLensService", nullptr, 16, 4));
    CLensService* service = CLensService::instance;
    rig.sensors[1].StreamingLost();
    EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
    rig.Raise(0, kICSigFrameEnd);  // the slave starts, and the estimator
    for (unsigned k = 0; k < 2; k++) {
      auto const& l = w.Cam(k)->SyncLog();
      ASSERT_EQ(l.count, 1u) << k;
      EXPECT_EQ(l.valid, 1);
      EXPECT_EQ(l.oldest, 0u);
      EXPECT_FLOAT_EQ(LogFloat(l, 0, 44), 2.72f);
      EXPECT_FLOAT_EQ(LogFloat(l, 0, 48), -4.2f);
    }
    rig.Raise(1, kICSigFrameStart);
    auto slaveCode = [&](int master) {
      return (int)std::lround(((2.72 * lens[0].Mm(master) - 4.15) - lens[1].base) / lens[1].perCode);
    };
    struct Case {
      char const* what;
      int master;  // lens code; the slave's lies on the line
      u32 runMode;
      bool moving;
      u32 entries;  // in each log after the update
    } const cases[] = {
        {"first pair at rest", 40, 0, false, 2},   {"the same pair again", 40, 0, false, 2},
        {"master lens moving", 80, 0, true, 2},    {"a new pair at rest", 80, 0, false, 3},
        {"closed loop (run mode 6)", 120, 6, false, 4}, {"pair 160", 160, 0, false, 5},
        {"pair 200", 200, 0, false, 6},            {"pair 60", 60, 0, false, 7},
        {"pair 100", 100, 0, false, 8},
    };
    CAMSAFWrapper* est = w.EstimatorGet();
    ASSERT_NE(est, nullptr);
    double firstError = 0, lastError = 0;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      int const codes[2] = {c.master, slaveCode(c.master)};
      for (unsigned k = 0; k < 2; k++) {
        i32 const z = codes[k] << 8;
        // Only the run mode's loop has the case's position.
        lens[k].openLoop = c.runMode == 6 ? z + (30 << 8) : z;
        lens[k].closedLoop = c.runMode == 6 ? z : z - (30 << 8);
        service->SetApsRunMode((u32)k, c.runMode);
      }
      // The slave's targets come from the line as it stood before this pair.
      double const line = est->GetOffset() + est->GetSlope() * (lens[0].APSGetOpticalFocusPosition(codes[0] << 8) / 65536.0);
      double const sigma = std::sqrt(est->GetOffsetCovariance());
      rig.Hold(0, 150000, 0x200, 500);
      w.Cam(0)->CurrentRecord()->focusMoving = c.moving ? 1 : 0;
      w.Cam(1)->CurrentRecord()->focusMoving = 0;
      rig.Raise(0, kICSigFrameEnd);
      EXPECT_EQ(w.UpdateResultGet(), 2);
      auto const* f0 = w.FocusGet(0);
      auto const* f1 = w.FocusGet(1);
      EXPECT_EQ(f0->position, codes[0] << 8);
      EXPECT_EQ(f1->position, codes[1] << 8);
      EXPECT_EQ(f0->mapped, lens[0].APSGetOpticalFocusPosition(codes[0] << 8));
      EXPECT_EQ(f0->derived, 256000000 / (codes[0] << 8));
      EXPECT_EQ(f1->derived, f0->derived);  // copied to the slave
      ASSERT_EQ(f1->targetValid, 1);
      double const centre = (line - lens[1].base) / lens[1].perCode;
      EXPECT_NEAR(f1->target[0] / 256.0, centre, 1.0);
      EXPECT_NEAR((f1->target[1] - f1->target[2]) / 256.0, 4 * sigma / lens[1].perCode, 2.0);
      double const error = std::fabs(f1->target[0] / 256.0 - codes[1]);
      if (&c == &cases[0]) firstError = error;
      lastError = error;
      for (unsigned k = 0; k < 2; k++) {
        auto const& l = w.Cam(k)->SyncLog();
        ASSERT_EQ(l.count, c.entries) << k;
        u32 const last = l.count - 1;
        if (c.entries > 1 && !c.moving) {
          EXPECT_FLOAT_EQ(LogFloat(l, last, 12), float(codes[0]));  // the loop's position
          EXPECT_NEAR(LogFloat(l, last, 20), lens[0].Mm(codes[0]), 1e-4);
          EXPECT_NEAR(LogFloat(l, last, 36), lens[1].Mm(codes[1]), 1e-4);
          EXPECT_GE(LogFloat(l, last, 0), LogFloat(l, last - 1, 0));  // seconds since the start
        }
      }
    }
    std::printf("estimator after 7 pairs 0.05 mm above its line: slope %.4f offset %.4f (from -4.2) covariance "
                "%.3g, status %d; slave prediction error %.1f codes at the first pair, %.1f at the last\n",
                est->GetSlope(), est->GetOffset(), est->GetOffsetCovariance(), est->GetMeasurementStatus(), firstError,
                lastError);
    EXPECT_GT(est->GetOffset(), -4.19f);
    EXPECT_LT(lastError, firstError / 2);
    for (unsigned k = 0; k < 2; k++) service->SetApsRunMode((u32)k, 0);
    for (unsigned k = 0; k < 2; k++) w.Cam(k)->FocusDeviceSet(nullptr);
  });
}

// The slave's frame is matched to the frame the master runs: the held
// record's length when the record sets the frame length, else the master
// sensor's own (the block a camera starts with carries the exposure
// control's length without that flag, which the sensor never took). The
// master runs 520 lines; a record of 500.
TEST(DualCaptureWrappers, TheSlavesFrameFollowsTheLengthTheMasterRuns) {
  OnBoard([] {
    struct Case {
      char const* what;
      u32 ratioQ8;
      u16 flags;
      u32 slaveLines;
    } const cases[] = {
        {"ratio 1, the record sets the length", 256, 0x1 | 0x10, 497},
        {"ratio 1, the record keeps the master's", 256, 0x1, 517},
        {"ratio 0 (follow), the record sets the length", 0, 0x1 | 0x10, 497},
        {"ratio 0 (follow), the record keeps the master's", 0, 0x1, 517},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      PrimeRig rig([](SyncSensor* s) { s[0].RunningFrameLengthSet(520); });
      TestDualPrime& w = *rig.w;
      EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
      rig.Raise(1, kICSigFrameStart);
      EXPECT_EQ(rig.Property(0, 1332, c.ratioQ8), 0u);
      rig.Hold(0, 150000, 0x200, 500, c.flags);
      rig.Raise(0, kICSigFrameEnd);
      EXPECT_EQ(w.UpdateResultGet(), 2);
      EXPECT_EQ(At<u32>(w.MatchedRecordGet(1), kAETotalVSize), c.slaveLines);
    }
  });
}

// The distortion driver's focus distance of a camera from its words p and
// q: (p / q) x 125 x 0.03125 with the quotient whole and the product
// truncated, 0 for q 0, held to the i32 range.
TEST(DualCaptureWrappers, FocusDistanceIsTheWholeQuotientScaledAndTruncated) {
  struct Case {
    u32 p, q;
    i32 distance;
  } const cases[] = {
      {262144, 1, 1024000},  // 4 mm in 1/65536 mm: 4 mm in 1/256,000 mm
      {7, 2, 11},            // 3 x 3.90625, truncated
      {1, 2, 0},             // the quotient is whole
      {5, 0, 0},
      {0xFFFFFFFFu, 1, 2147483647},
  };
  for (Case const& c : cases)
    EXPECT_EQ(CImageCaptureVunoDualPrime::FocusDistanceOf(c.p, c.q), c.distance) << c.p << " / " << c.q;
}

// The distortion refresh at each master frame end with both focus
// actuators: each camera's p and q are its lens's optical focus position
// (the image distance in 1/65536 mm) over 1, as the synchronous update
// took it; its focus distance follows, the master's is the pair's; a
// capture start clears the camera's words. Without an actuator on either
// camera nothing is refreshed.
TEST(DualCaptureWrappers, TheDistortionRefreshTakesEachCamerasFocusDistanceFromItsLens) {
  OnBoard([] {
    PrimeRig rig;
    TestDualPrime& w = *rig.w;
    ictest::SensingLens lens[2] = {{3.95, 0.0005}, {6.51, 0.001}};
    EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
    rig.Raise(1, kICSigFrameStart);
    rig.Raise(0, kICSigFrameEnd);
    EXPECT_EQ(w.DistortionRefreshesGet(), 0u);  // no actuators
    for (unsigned k = 0; k < 2; k++) w.Cam(k)->FocusDeviceSet(&lens[k]);
    lens[0].openLoop = 40 << 8, lens[1].openLoop = 150 << 8;
    rig.Hold(0, 150000, 0x200, 500);
    rig.Raise(0, kICSigFrameEnd);  // the update takes the lenses
    rig.Raise(0, kICSigFrameEnd);  // the refresh reads them
    for (unsigned k = 0; k < 2; k++) {
      i32 const mapped = lens[k].APSGetOpticalFocusPosition(lens[k].openLoop);
      EXPECT_EQ(w.Cam(k)->DistortionFocusP(), u32(mapped)) << k;
      EXPECT_EQ(w.Cam(k)->DistortionFocusQ(), 1u) << k;
      EXPECT_EQ(w.FocusDistanceGet(k), i32(mapped * 3.90625)) << k;
      std::printf("camera %u: p %u q %u, focus distance %d (1/256,000 mm, %.4f mm)\n", k, w.Cam(k)->DistortionFocusP(),
                  w.Cam(k)->DistortionFocusQ(), w.FocusDistanceGet(k), w.FocusDistanceGet(k) / 256000.0);
    }
    EXPECT_EQ(w.PairFocusDistanceGet(), w.FocusDistanceGet(0));
    EXPECT_GE(w.DistortionRefreshesGet(), 2u);
    // A capture start (refused here, the camera streams) clears the words
    // as it arrives, as it resets the distortion driver.
    w.Cam(0)->CaptureStart(0);
    Settle();
    EXPECT_EQ(w.Cam(0)->DistortionFocusQ(), 0u);
    EXPECT_EQ(w.Cam(0)->DistortionFocusP(), 0u);
    EXPECT_EQ(w.Cam(1)->DistortionFocusQ(), 1u);
    for (unsigned k = 0; k < 2; k++) w.Cam(k)->FocusDeviceSet(nullptr);
  });
}

// A pair whose slave sensor has stopped streaming, synchronised: the lead's
// frame end (`signal`) starts the slave's sensor, whose frames then never
// come, and eight more lead frames each bring a new exposure held by
// `hold(i)`: the lead's records queued after each.
template <class PairRig>
std::vector<u32> LeadFramesWhileTheSlaveStarts(PairRig& rig, unsigned signal, std::function<void(u32)> const& hold) {
  rig.sensors[1].StreamingLost();
  EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
  rig.Raise(0, signal);
  std::vector<u32> queued;
  for (u32 i = 0; i < 8; i++) {
    hold(i);
    rig.Raise(0, signal);
    queued.push_back(u32(rig.w->Cam(0)->queued.size()));
  }
  return queued;
}

// A slave sensor whose first frame never comes: the lead's held exposures
// wait 4 master frames, then go to the lead alone (nothing to the other
// camera, whose update stays pending), each master frame; once the slave's
// first frame starts, the next master frame end matches it to the lead's
// last exposure.
TEST(DualCaptureWrappers, ASlaveThatNeverStartsHoldsTheLeadsExposureOnlyFourFrames) {
  OnBoard([] {
    PrimeRig rig;
    TestDualPrime& w = *rig.w;
    std::vector<u32> const leadQueued = LeadFramesWhileTheSlaveStarts(
        rig, kICSigFrameEnd, [&](u32 i) { rig.Hold(0, 150000 + 1000 * i, 0x200, 500); });
    // Three master frames wait; from the fourth on each held exposure goes
    // to the lead.
    EXPECT_EQ(leadQueued, (std::vector<u32>{0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(w.Cam(0)->queued.back().exposure, 157000u);
    EXPECT_TRUE(w.Cam(1)->queued.empty());
    EXPECT_EQ(w.SyncBlockGet(1)->updatePending, 1);
    rig.Raise(1, kICSigFrameStart);
    rig.Raise(0, kICSigFrameEnd);
    ASSERT_EQ(w.Cam(1)->queued.size(), 1u);
    EXPECT_EQ(w.Cam(1)->queued[0].exposure, 157000u);
    EXPECT_EQ(w.Cam(1)->queued[0].lines, 497u);
    EXPECT_EQ(w.SyncBlockGet(1)->updatePending, 0);
  });
}

// The back pair: a focus result on one camera saying the flash focus is
// done gives the focus-assist pre-flash of each streaming camera its flag
// (the camera the result is for takes it with the result); a result
// without it moves neither.
TEST(DualCaptureWrappers, AFlashFocusDoneOnOneCameraMovesBothPreflashesOn) {
  OnBoard([] {
    using V = CImageCaptureVano;
    PrimeRig rig;
    TestDualPrime& w = *rig.w;
    ictest::SensingLens lens[2] = {{0.0, 0.01}, {0.0, 0.01}};
    for (unsigned k = 0; k < 2; ++k) {
      TestStub* c = w.Cam(k);
      c->FocusDeviceSet(&lens[k]);
      u8 request[28] = {};
      request[1] = 1;  // focus assistance
      ASSERT_EQ(c->DoFlash(k, request), 0);
      Settle();
      rig.Raise(k, kICSigFrameStart);
      rig.Raise(k, kICSigFrameEnd);
      rig.Raise(k, kICSigDmaDone);
      c->FlashPost(V::FlashEvAE);
      c->FlashPost(V::FlashEvAWB);
      Settle();
      ASSERT_EQ(c->FlashState(), V::FlashPre2) << k;
    }
    unsigned long const bytes[1] = {kAFMetaDataSize};
    CBufferPoolStatic results("AFResult", nullptr, 2, 1, bytes, nullptr, nullptr);
    auto stages = [&](bool done) {
      CBuffer* b = results.Get(0);
      EXPECT_NE(b, nullptr);
      if (b == nullptr) return std::string();
      std::memset(b->address[0], 0, kAFMetaDataSize);
      static_cast<u8*>(b->address[0])[kAFFlashAfComplete] = done ? 1 : 0;
      CBuffer* list[1] = {b};
      EXPECT_EQ(w.BufferProcessor(CImageCaptureWrapper::kInputsPerCamera + 1, 1, list, 0, nullptr), 0);
      Settle();
      std::string out;
      for (unsigned k = 0; k < 2; ++k) {
        u32 stage;
        std::memcpy(&stage, w.Cam(k)->FlashRecord() + V::kFlashRecStage, 4);
        out += (k ? " " : "") + std::to_string(stage);
      }
      return out;
    };
    EXPECT_EQ(stages(false), "3 3");
    EXPECT_EQ(stages(true), "4 4") << "the tele camera's done moves both";
    for (unsigned k = 0; k < 2; ++k) {
      w.Cam(k)->FlashPost(V::FlashEvCancel);
      w.Cam(k)->FocusDeviceSet(nullptr);
    }
    Settle();
  });
}

// Bad input: a master or lead camera outside the pair is refused and
// changes nothing; an unknown synchronisation value is ignored; a property
// for a channel the pair does not hold is refused.
TEST(DualCaptureWrappers, SynchronisationPropertiesRefuseWhatNamesNoCamera) {
  OnBoard([] {
    PrimeRig rig;
    TestDualPrime& w = *rig.w;
    EXPECT_EQ(rig.Property(0, 1333, 2), (u32)kCICStatusFailed);
    EXPECT_EQ(rig.Property(0, 1334, 7), (u32)kCICStatusFailed);
    EXPECT_EQ(w.MasterCameraGet(), 0u);
    EXPECT_EQ(w.LeadCameraGet(), 0u);
    EXPECT_EQ(rig.Property(0, 1331, 7), 0u);
    EXPECT_EQ(w.SyncModeGet(), 0u);
    EXPECT_EQ(w.MasterStateGet(), 0);
    EXPECT_EQ(rig.Property(3, 1331, 3), (u32)kCICStatusFailed);
    EXPECT_EQ(w.SyncModeGet(), 0u);
    EXPECT_EQ(rig.Property(1, 1334, 1), 0u);
    u32 lead = 0;
    EXPECT_EQ(rig.Property(0, 1334, 0, false, &lead), 0u);
    EXPECT_EQ(lead, 1u);
    EXPECT_EQ(w.SyncBlockGet(1)->updatePending, 1);
    EXPECT_EQ(rig.Property(0, 1332, 512), 0u);
    EXPECT_FLOAT_EQ(w.RatioGet(), 2.0f);
  });
}

// A module's distortion record (kind A) and its extrinsic (doubles): focal
// 4 mm, radius 3.5 mm, pixel 1 um, centres (0.01, -0.02) and (0.003, 0.004)
// mm, reference temperature 31.7, coefficient groups of exact values (one
// beyond the i32 range), output windows 48 x 36 (4:3) and 48 x 27 (wide),
// translation (1.5, -2, 0.25) and no rotation.
struct PairCalibration {
  alignas(8) u8 cal[kDistCalBytes] = {};
  alignas(8) u8 ext[sizeof(sExtBaseCalData)] = {};
  void D(u8* r, u32 at, double v) { std::memcpy(r + at, &v, 8); }
  // The output-window words: width, 4:3 height, wide height.
  void Windows(u16 width, u16 height, u16 wide) {
    u16 const words[3] = {width, height, wide};
    for (u32 i = 0; i < 3; i++) std::memcpy(cal + 1742 + 4 * i, &words[i], 2);
  }
  PairCalibration() {
    u32 v = 0xC301;
    std::memcpy(cal, &v, 4);
    double const model[6] = {4.0, 3.5, 0.01, -0.02, 0.003, 0.004};
    for (u32 i = 0; i < 6; i++) D(cal, 0x14 + 8 * i, model[i]);
    D(cal, 1716, 1.0);
    D(cal, 0x6BC, 31.7);
    u32 const groups[4] = {0x44, 0x7C, 0xB4, 0xEC};
    for (u32 g = 0; g < 4; g++)
      for (u32 i = 0; i < 7; i++) D(cal, groups[g] + 8 * i, (g + 1) + 0.25 * i);
    D(cal, 0xEC + 8 * 6, 5000.0);
    Windows(48, 36, 27);
    v = 0xC300;
    std::memcpy(ext, &v, 4);
    double const pose[6] = {1.5, -2, 0.25, 0, 0, 0};
    for (u32 i = 0; i < 6; i++) D(ext, 4 + 8 * i, pose[i]);
  }
};

// Command 178 or 183 for a channel as the host's proxy sends it: the status.
u32 DistortionQuery(CImageCaptureVunoDualPrime& w, unsigned long id, u64 channel, void* record) {
  u8 a[kCICArgs + 8] = {};
  u64 const ptr = (u64)(uintptr_t)record;
  std::memcpy(a + kCICArgChannel, &channel, 8);
  std::memcpy(a + kCICArgs, &ptr, 8);
  u32 status = 99;
  std::memcpy(a + kCICArgStatus, &status, 4);
  w.CmdProcessor(id, sizeof a, 0, a);
  std::memcpy(&status, a + kCICArgStatus, 4);
  return status;
}

// The distortion queries of both back cameras once both stream: camera 0 is
// the destination lens (its pose the other camera's axes), camera 1 the
// source; values in millionths, the temperature in whole degrees.
TEST(DualCaptureWrappers, DistortionInfoOfEachCameraFromItsModuleAndThePairsPose) {
  OnBoard([] {
    PairCalibration pc;
    PrimeRig rig([&](SyncSensor* s) {
      for (unsigned k = 0; k < 2; k++) s[k].cal = pc.cal, s[k].ext = pc.ext;
    });
    struct Case {
      u64 channel;
      i32 pose[12];
    } const cases[] = {
        {0, {1000000, 0, 0, -1500000, 0, 1000000, 0, 2000000, 0, 0, 1000000, 250000}},
        {1, {1000000, 0, 0, 0, 0, 1000000, 0, 0, 0, 0, 1000000, 0}},
    };
    for (Case const& c : cases) {
      sCICCmdDistortionInfo info;
      std::memset(&info, 0x5A, sizeof info);
      ASSERT_EQ(DistortionQuery(*rig.w, CImageCaptureVunoDualPrime::kCICCmdDistortionInfo, c.channel, &info), 0u);
      i32 const model[6] = {4000000, 3500000, 10000, -20000, 3000, 4000};
      for (u32 i = 0; i < 6; i++) EXPECT_EQ(info.model[i], model[i]) << c.channel << " " << i;
      EXPECT_EQ(info.refTemperature, 31);
      EXPECT_EQ(info.coefficients[0][0], 1000000);
      EXPECT_EQ(info.coefficients[1][3], 2750000);
      EXPECT_EQ(info.coefficients[2][6], 4500000);
      EXPECT_EQ(info.lastCoefficients[0], 4000000);
      EXPECT_EQ(info.lastCoefficients[6], 2147483647) << "a value beyond the range is held at its end";
      for (u32 i = 0; i < 12; i++) EXPECT_EQ(info.pose[i], c.pose[i]) << c.channel << " pose " << i;
    }
  });
}

// Command 183 of camera 0: the module record as it is, the working
// parameters in their order with the sensor size the configuration gave,
// the pose, and the extrinsic with x and y turned.
TEST(DualCaptureWrappers, DistortionDataGivesTheRecordParametersPoseAndTurnedExtrinsic) {
  OnBoard([] {
    PairCalibration pc;
    PrimeRig rig([&](SyncSensor* s) {
      for (unsigned k = 0; k < 2; k++) s[k].cal = pc.cal, s[k].ext = pc.ext;
    });
    static sCICCmdDistortionData data;
    std::memset(&data, 0x5A, sizeof data);
    ASSERT_EQ(DistortionQuery(*rig.w, CImageCaptureVunoDualPrime::kCICCmdDistortionData, 0, &data), 0u);
    EXPECT_EQ(0, std::memcmp(data.calibration, pc.cal, kDistCalBytes));
    auto f = [&](u32 i) {
      float v;
      std::memcpy(&v, &data.parameters[i], 4);
      return v;
    };
    EXPECT_EQ(data.parameters[0], CDistDrv::kRecordVersion);
    EXPECT_EQ(data.parameters[1], 64u);  // the stand-in sensor's 64 x 48
    EXPECT_EQ(data.parameters[2], 48u);
    EXPECT_FLOAT_EQ(f(3), 0.001f);  // pixel size
    EXPECT_FLOAT_EQ(f(4), 1.0f);    // image scale
    // Centre 1 = mm / pixel size + (size + 1) / 2; centre 2 alike.
    EXPECT_NEAR(f(5), 10.0f + 32, 1e-3);
    EXPECT_NEAR(f(6), -20.0f + 24, 1e-3);
    EXPECT_NEAR(f(7), 3.0f + 32, 1e-3);
    EXPECT_NEAR(f(8), 4.0f + 24, 1e-3);
    EXPECT_FLOAT_EQ(f(14), 1.0f);  // focal-length scale
    double pose[12];
    std::memcpy(pose, data.pose, sizeof pose);
    EXPECT_DOUBLE_EQ(pose[3], -1.5);
    EXPECT_DOUBLE_EQ(pose[7], 2.0);
    double ext[6];
    std::memcpy(ext, data.extrinsic + 4, sizeof ext);
    EXPECT_DOUBLE_EQ(ext[0], -1.5);
    EXPECT_DOUBLE_EQ(ext[1], 2.0);
    EXPECT_DOUBLE_EQ(ext[2], 0.25);
    EXPECT_TRUE(std::signbit(ext[3]) && std::signbit(ext[4]) && !std::signbit(ext[5]));
    EXPECT_EQ(0, std::memcmp(data.extrinsic + 52, pc.ext + 52, sizeof data.extrinsic - 52));
  });
}

// Without a module record both queries fail, as they do for a channel the
// pair does not hold.
TEST(DualCaptureWrappers, DistortionQueriesFailWithoutARecordOrACamera) {
  OnBoard([] {
    PairCalibration pc;
    PrimeRig rig([&](SyncSensor* s) { s[0].cal = pc.cal; });
    static sCICCmdDistortionData data;
    sCICCmdDistortionInfo info;
    struct Case {
      u64 channel;
      u32 status;
    } const cases[] = {{0, 0}, {1, (u32)kCICStatusFailed}, {5, (u32)kCICStatusFailed}};
    for (Case const& c : cases) {
      EXPECT_EQ(DistortionQuery(*rig.w, CImageCaptureVunoDualPrime::kCICCmdDistortionInfo, c.channel, &info), c.status)
          << c.channel;
      EXPECT_EQ(DistortionQuery(*rig.w, CImageCaptureVunoDualPrime::kCICCmdDistortionData, c.channel, &data), c.status)
          << c.channel;
    }
    EXPECT_EQ(DistortionQuery(*rig.w, CImageCaptureVunoDualPrime::kCICCmdDistortionInfo, 0, nullptr),
              (u32)kCICStatusFailed);
    // Camera 0's extrinsic is missing: its part of the data is cleared.
    std::memset(&data, 0x5A, sizeof data);
    EXPECT_EQ(DistortionQuery(*rig.w, CImageCaptureVunoDualPrime::kCICCmdDistortionData, 0, &data), 0u);
    for (u8 b : data.extrinsic) ASSERT_EQ(b, 0);
  });
}

// Every camera ready: a module record of layouts 0xC302-0xC305 hands its
// focus reference (the 1,000 mm chart's focus estimate, 300 lens units at
// the record's 31.7 degrees) at 25 degrees and x 256 to the camera's
// actuator, and the optical position it gives is the camera's reference.
// Other layouts, a camera without a record or without an actuator keep
// none; the estimator's defaults stand either way.
TEST(DualCaptureWrappers, AllChannelsReadyHandsEachModulesFocusReferenceToItsActuator) {
  OnBoard([] {
    struct Case {
      u32 version;
      bool record, lens, handed;
    } const cases[] = {
        {0xC302, true, true, true},   {0xC303, true, true, true},  {0xC304, true, true, true},
        {0xC305, true, true, true},   {0xC301, true, true, false}, {0xC306, true, true, false},
        {0xC302, false, true, false}, {0xC302, true, false, false},
    };
    for (Case const& c : cases) {
      PairCalibration pc;
      sDistortionCalData r;
      static_assert(sizeof r == kDistCalBytes, "the module record is the whole calibration");
      std::memcpy(&r, pc.cal, sizeof r);
      r.version = c.version;
      r.c30x.chart[2].focus3_pfl_zestimate = 300.0;
      std::memcpy(pc.cal, &r, sizeof r);
      PrimeRig rig([&](SyncSensor* s) {
        for (unsigned k = 0; k < 2 && c.record; k++) s[k].cal = pc.cal;
      });
      TestDualPrime& w = *rig.w;
      ictest::SensingLens lens[2] = {{3.95, 0.0005}, {6.51, 0.001}};
      float const coefficient[2] = {1.07f, 2.0f};
      for (unsigned k = 0; k < 2; k++) {
        lens[k].TempCoefficientSet(coefficient[k]);
        w.Cam(k)->FocusDeviceSet(c.lens ? &lens[k] : nullptr);
      }
      static_cast<CImageCaptureWrapper&>(w).AllChannelsReady();
      for (unsigned k = 0; k < 2; k++) {
        i32 got = -1;
        EXPECT_EQ(w.FocusReferenceGet(k, &got), c.handed) << std::hex << c.version << " camera " << k;
        double const at25 = 300.0 - (31.7 - 25.0) * coefficient[k];
        long const want = c.handed ? std::lround(lens[k].Mm(at25) * 65536.0) : 0;
        EXPECT_NEAR(got, want, 1) << std::hex << c.version << " camera " << k;
        if (c.handed) std::printf("layout %#x camera %u: reference %.3f mm\n", c.version, k, got / 65536.0);
      }
      EXPECT_FLOAT_EQ(w.EstimatorDefaultSlopeGet(), 2.72f);
      EXPECT_FLOAT_EQ(w.EstimatorDefaultOffsetGet(), -4.2f);
      for (unsigned k = 0; k < 2; k++) w.Cam(k)->FocusDeviceSet(nullptr);
    }
  });
}

// Both modules calibrated (lens 1, camera 0, at 4.4 mm with window 24 x 18),
// both cameras' lenses focused, synchronised: each master frame end
// refreshes the distortion.
struct CalibratedFocusedPair {
  PairCalibration pc[2];
  std::unique_ptr<PrimeRig> rig;
  ictest::SensingLens lens[2] = {{3.95, 0.0005}, {6.51, 0.001}};
  CalibratedFocusedPair() {
    pc[0].Windows(24, 18, 14);
    pc[0].D(pc[0].cal, 0x14, 4.4);
    rig = std::make_unique<PrimeRig>([&](SyncSensor* s) {
      for (unsigned k = 0; k < 2; k++) s[k].cal = pc[k].cal, s[k].ext = pc[k].ext;
    });
    TestDualPrime& w = *rig->w;
    static_cast<CImageCaptureWrapper&>(w).AllChannelsReady();
    EXPECT_EQ(rig->Property(0, 1331, 3), 0u);
    for (unsigned k = 0; k < 2; k++) w.Cam(k)->FocusDeviceSet(&lens[k]);
    lens[0].openLoop = 40 << 8, lens[1].openLoop = 150 << 8;
    rig->Hold(0, 150000, 0x200, 500);
    rig->Raise(0, kICSigFrameEnd);  // the update takes the lenses
    rig->Raise(0, kICSigFrameEnd);  // the refresh maps the crop
  }
  ~CalibratedFocusedPair() {
    for (unsigned k = 0; k < 2; k++) rig->w->Cam(k)->FocusDeviceSet(nullptr);
  }
  // A zoom asking camera 0's front scaler for 32 x 24 of the whole 64 x 48
  // sensor: the camera's answer.
  int ZoomCamera0ToHalf() {
    static sZoomParam z;
    std::memset(&z, 0, sizeof z);
    z.outputWindow = {0, 0, 64, 48};
    z.outputSize[0] = 32, z.outputSize[1] = 24;
    z.flags[2] = 1;
    return rig->w->Cam(0)->ProcessZoomUpdate(&z);
  }
};

// Both modules calibrated, window 1 (24 x 18) from lens 1's record (camera
// 0, focal 4.4 mm), window 2 (48 x 36) from lens 0's (camera 1, 4 mm). At a
// master frame end with both lenses focused the pair's crop window on lens 1
// is centred where the homography for a plane at 1,000 mm takes lens 0's
// sensor centre (the pose's translation (-1.5, 2, 0.25) mm, no rotation),
// and sized window 1 over window 2 of the sensor, times the focal ratio.
TEST(DualCaptureWrappers, TheCropWindowOnLens1FollowsThePairsHomographyAndFocalRatio) {
  OnBoard([] {
    CalibratedFocusedPair pair;
    TestDualPrime& w = *pair.rig->w;
    CDistDrv const& d = *w.DistortionDriverGet();
    ASSERT_EQ(d.OutputWindows()[0][0], 24u);
    ASSERT_EQ(d.OutputWindows()[1][0], 48u);
    EXPECT_GE(w.CropWindowsGet(), 1u);
    sDistortion const& dst = *w.DistortionParamsGet(0);  // lens 1
    sDistortion const& src = *w.DistortionParamsGet(1);  // lens 0
    // H = KB (I + t (0, 0, 1/1000)) KA^-1 on lens 0's centre.
    double const fA = 4000, fB = 4400, t[3] = {-1.5, 2, 0.25};
    double const W = w.Cam(1)->SensorWidthGet(), H = w.Cam(1)->SensorHeightGet();
    double const ray[2] = {((W + 1) / 2 - src.principal[0]) / fA, ((H + 1) / 2 - src.principal[1]) / fA};
    double const z = 1 + t[2] / 1000;
    double const centre[2] = {fB * (ray[0] + t[0] / 1000) / z + dst.principal[0],
                              fB * (ray[1] + t[1] / 1000) / z + dst.principal[1]};
    // The sensor fits window 2's 4:3 whole; the crop is window 1's share of
    // it at lens 1's focal length.
    double const size[2] = {fB / fA * (W - 1) * (24 - 1) / (48 - 1), fB / fA * (H - 1) * (18 - 1) / (36 - 1)};
    double const got[2] = {dst.window[0] + (dst.window[2] - 1) / 2.0, dst.window[1] + (dst.window[3] - 1) / 2.0};
    std::printf("crop {%u, %u, %u, %u}: centre (%.2f, %.2f), homography (%.2f, %.2f); size %.1f x %.1f\n",
                dst.window[0], dst.window[1], dst.window[2], dst.window[3], got[0], got[1], centre[0], centre[1],
                size[0], size[1]);
    for (unsigned a = 0; a < 2; a++) {
      EXPECT_NEAR(got[a], centre[a], 1.0) << a;
      EXPECT_NEAR(dst.window[2 + a], size[a], 2.0) << a;
    }
    // Lens 0's window: the fitted sensor, centred.
    EXPECT_EQ(src.window[2], u32(W));
    EXPECT_EQ(src.window[3], u32(H));
  });
}

// The refresh gives each lens its camera's frame output size with no zoom
// update: the FES crop's (the whole 64 x 48 sensor) from the first frame
// end, so both static tables are built; once a zoom asks camera 0's front
// scaler for 32 x 24, lens 1's image is that size and both image scales
// are 2. Without the frames' size the tables never come (no zoom, no
// image size).
TEST(DualCaptureWrappers, TheDistortionRefreshGivesEachLensItsFramesOutputSizeWithoutAZoom) {
  OnBoard([] {
    CalibratedFocusedPair pair;
    TestDualPrime& w = *pair.rig->w;
    CDistDrv const& d = *w.DistortionDriverGet();
    EXPECT_TRUE(d.NewStaticGDCTable(0) && d.NewStaticGDCTable(1)) << std::hex << d.Flags();
    EXPECT_FLOAT_EQ(w.DistortionParamsGet(0)->imageScale, 1.0f);
    ASSERT_EQ(pair.ZoomCamera0ToHalf(), 0);
    for (unsigned i = 0; i < 3; i++)
      for (unsigned sig : {kICSigFrameStart, kICSigFrameEnd, kICSigDmaDone}) pair.rig->Raise(0, sig);
    ASSERT_NE(w.Cam(0)->CurrentRecord(), nullptr);
    EXPECT_EQ(+w.Cam(0)->CurrentRecord()->sensorFrameWidth, 32);
    for (unsigned k = 0; k < 2; k++) EXPECT_FLOAT_EQ(w.DistortionParamsGet(k)->imageScale, 2.0f) << k;
  });
}

// Each refresh writes both lenses' working parameters into both frames'
// distortion fields: a frame's own lens (lens 1 for camera 0) and its
// partner's. With the master frame's crop flag set the crop is skipped: the
// frames keep their crop window and image distances while the rest follows
// the driver (a zoom to 32 x 24 makes the image scales 2); cleared, the
// crop comes back whole.
TEST(DualCaptureWrappers, TheFramesCarryBothLensesParametersAndTheCropFlagHoldsTheirCrop) {
  OnBoard([] {
    CalibratedFocusedPair pair;
    TestDualPrime& w = *pair.rig->w;
    auto fields = [&](unsigned k) { return DualDistortionFrameMeta(w.Cam(k)->CurrentRecord()); };
    auto frame = [&] {
      for (unsigned sig : {kICSigFrameStart, kICSigFrameEnd, kICSigDmaDone}) pair.rig->Raise(0, sig);
    };
    for (unsigned k = 0; k < 2; k++) {
      ASSERT_NE(w.Cam(k)->CurrentRecord(), nullptr) << k;
      sDualDistortionFrameMeta const& f = *fields(k);
      EXPECT_EQ(f.written, kDistortionAll) << k;
      EXPECT_EQ(0, std::memcmp(&f.own, w.DistortionParamsGet(k), sizeof f.own)) << k;
      EXPECT_EQ(0, std::memcmp(&f.partner, w.DistortionParamsGet(1 - k), sizeof f.partner)) << k;
      EXPECT_STREQ(f.own.name, k == 0 ? "dst" : "src");
    }
    u32 const crop[4] = {fields(0)->own.window[0], fields(0)->own.window[1], fields(0)->own.window[2],
                         fields(0)->own.window[3]};
    ASSERT_NE(crop[2], 0u);
    // Held crop: plant a window the refresh would not give.
    AEFrameMeta(w.Cam(0)->CurrentRecord())->cropFlag = 1;
    for (unsigned k = 0; k < 2; k++) {
      fields(k)->own.window[0] = 1, fields(k)->partner.window[0] = 1;
      fields(k)->own.imageDistance = fields(k)->partner.imageDistance = 7;
    }
    u32 const crops = w.CropWindowsGet();
    ASSERT_EQ(pair.ZoomCamera0ToHalf(), 0);
    for (unsigned i = 0; i < 3; i++) frame();
    EXPECT_EQ(w.CropWindowsGet(), crops) << "the crop ran on a frame with its crop flag set";
    for (unsigned k = 0; k < 2; k++) {
      sDualDistortionFrameMeta const& f = *fields(k);
      EXPECT_EQ(f.written, kDistortionCoefficients) << k;
      EXPECT_EQ(f.own.window[0], 1u) << k;
      EXPECT_EQ(f.partner.window[0], 1u) << k;
      EXPECT_EQ(f.own.imageDistance, 7) << k;
      EXPECT_FLOAT_EQ(f.own.imageScale, 2.0f) << k;
      EXPECT_FLOAT_EQ(f.partner.imageScale, 2.0f) << k;
      EXPECT_EQ(0, std::memcmp(f.own.principal, w.DistortionParamsGet(k)->principal, sizeof f.own.principal)) << k;
    }
    AEFrameMeta(w.Cam(0)->CurrentRecord())->cropFlag = 0;
    frame();
    EXPECT_GT(w.CropWindowsGet(), crops);
    for (unsigned k = 0; k < 2; k++) {
      EXPECT_EQ(fields(k)->written, kDistortionAll) << k;
      EXPECT_EQ(0, std::memcmp(&fields(k)->own, w.DistortionParamsGet(k), sizeof fields(k)->own)) << k;
    }
    std::printf("crop {%u, %u, %u, %u} before the flag, {%u, %u, %u, %u} after a 2x zoom\n", crop[0], crop[1],
                crop[2], crop[3], fields(0)->own.window[0], fields(0)->own.window[1], fields(0)->own.window[2],
                fields(0)->own.window[3]);
  });
}

// The front pair has no distortion driver: each synchronous update writes
// the colour sensor's optical centre into the colour frame's own centres
// (centres 1 and 2 and the principal point); the infrared frame gets none.
TEST(DualCaptureWrappers, FrontColourFramesCarryTheColourSensorsOpticalCentre) {
  OnBoard([] {
    FrontRig rig;
    TestDualFront& w = *rig.w;
    rig.sensors[0].centre[0] = 1931, rig.sensors[0].centre[1] = 1167;
    rig.sensors[1].centre[0] = 7, rig.sensors[1].centre[1] = 9;
    EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
    rig.Raise(0, kICSigDmaDone);
    ASSERT_NE(w.Cam(0)->CurrentRecord(), nullptr);
    sDualDistortionFrameMeta const& f = *DualDistortionFrameMeta(w.Cam(0)->CurrentRecord());
    EXPECT_EQ(f.written, kDistortionCentre);
    for (float const* c : {f.own.centre1, f.own.centre2, f.own.principal}) {
      EXPECT_FLOAT_EQ(c[0], 1931.0f);
      EXPECT_FLOAT_EQ(c[1], 1167.0f);
    }
    ASSERT_NE(w.Cam(1)->CurrentRecord(), nullptr);
    EXPECT_EQ(DualDistortionFrameMeta(w.Cam(1)->CurrentRecord())->written, 0);
  });
}

// The extrinsic turned to this side's axes: the sign of the x and y parts of
// the translation and of the first two angles, for either number format.
TEST(DualCaptureWrappers, ExtrinsicTurnsTheSignsOfItsFormatsXAndYValues) {
  struct Case {
    u32 version;
    bool doubles;
  } const cases[] = {{0x6550, true}, {0x9010, true}, {0x9020, true}, {0xC300, true}, {0xC400, false}, {0x1234, false}};
  for (Case const& c : cases) {
    alignas(8) u8 r[sizeof(sExtBaseCalData)] = {};
    std::memcpy(r, &c.version, 4);
    double const d[6] = {1, 2, 3, 4, 5, 6};
    float const fl[6] = {1, 2, 3, 4, 5, 6};
    if (c.doubles) std::memcpy(r + 4, d, sizeof d);
    else std::memcpy(r + 4, fl, sizeof fl);
    CImageCaptureVunoDualPrime::ExtrinsicToThisSide(r);
    double got[6];
    for (u32 i = 0; i < 6; i++) {
      if (c.doubles) std::memcpy(&got[i], r + 4 + 8 * i, 8);
      else {
        float v;
        std::memcpy(&v, r + 4 + 4 * i, 4);
        got[i] = v;
      }
    }
    double const want[6] = {-1, -2, 3, -4, -5, 6};
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(got[i], want[i]) << std::hex << c.version << " value " << i;
  }
}

// The front pair: the colour camera times both; an infrared frame end that
// comes before the colour raw frame puts the infrared machine ahead (7), a
// further infrared frame out of step (9), and both wait, the infrared frame
// ends unprocessed, until the colour raw frame is written. Property 1334
// makes the infrared camera the lead only for 3.
TEST(DualCaptureWrappers, FrontInfraredAheadWaitsForTheColourRawFrame) {
  OnBoard([] {
    FrontRig rig;
    std::unique_ptr<TestDualFront>& w = rig.w;
    SyncSensor (&sensors)[2] = rig.sensors;
    auto property = [&](unsigned long k, u32 prop, u32 value) { return rig.Property(k, prop, value); };
    auto raise = [&](unsigned k, unsigned sig) { rig.Raise(k, sig); };
    for (auto [value, lead] : {std::pair<u32, u32>{3, 1}, {1, 0}, {5, 0}}) {
      EXPECT_EQ(property(0, 1334, value), 0u);
      EXPECT_EQ(w->LeadCameraGet(), lead) << value;
    }
    // The sensor-sync master by camera index or by channel (3: the infrared
    // camera); another number names no camera of the pair.
    EXPECT_EQ(property(0, 1333, 3), 0u);
    EXPECT_EQ(w->SensorSyncMasterGet(), 1u);
    EXPECT_EQ(property(0, 1333, 5), (u32)kCICStatusFailed);
    EXPECT_EQ(w->SensorSyncMasterGet(), 1u);
    EXPECT_EQ(property(0, 1333, 0), 0u);
    EXPECT_EQ(property(0, 1331, 3), 0u);
    EXPECT_EQ(w->SyncModeGet(), 1u);
    EXPECT_EQ(w->MasterStateGet(), 1);
    EXPECT_EQ(w->SlaveStateGet(1), 6);
    EXPECT_EQ(sensors[0].applied, std::vector<u32>{1});
    EXPECT_EQ(sensors[1].applied, std::vector<u32>{2});
    // The infrared camera's first frame start brings both machines in step.
    raise(1, kICSigFrameStart);
    EXPECT_EQ(w->MasterStateGet(), 4);
    EXPECT_EQ(w->SlaveStateGet(1), 4);
    u32 const irEnds = w->FrameEndsProcessed(1);
    raise(1, kICSigFrameEnd);  // before the colour frame: ahead
    EXPECT_EQ(w->SlaveStateGet(1), 7);
    EXPECT_EQ(w->MasterStateGet(), 6);
    raise(1, kICSigFrameStart);
    EXPECT_EQ(w->SlaveStateGet(1), 9);
    raise(1, kICSigFrameEnd);
    raise(1, kICSigFrameStart);
    EXPECT_EQ(w->SlaveStateGet(1), 9);
    EXPECT_EQ(w->FrameEndsProcessed(1), irEnds);
    // The colour raw frame: the synchronous update, both back in step.
    u32 const updates = w->UpdateCounterGet();
    raise(0, kICSigFrameStart);
    raise(0, kICSigFrameEnd);  // master ahead state: the infrared frame end goes too
    EXPECT_EQ(w->FrameEndsProcessed(1), irEnds + 1);
    raise(0, kICSigDmaDone);
    EXPECT_EQ(w->MasterStateGet(), 4);
    EXPECT_EQ(w->SlaveStateGet(1), 4);
    EXPECT_EQ(w->UpdateCounterGet(), updates + 1);
    EXPECT_EQ(w->StatusWordGet() >> 31, 1u);
    // In step: colour raw frame first (master waits for the slave), then the
    // infrared frame end, processed.
    raise(0, kICSigDmaDone);
    EXPECT_EQ(w->MasterStateGet(), 5);
    raise(1, kICSigFrameEnd);
    EXPECT_EQ(w->SlaveStateGet(1), 7);

    // The watchdog: every infrared frame end while synchronised arms it for
    // three infrared frame times; when no frame follows it expires once, as
    // event 10, which leaves the master machine where it is; the infrared
    // slave, waiting for a colour raw frame, is let go (idle, its sensor out
    // of the slave's mode) until the next colour raw frame synchronises it
    // again.
    for (auto [rate, ms] : {std::pair<u32, u32>{0, 0}, {30 * 256, 99}, {60 * 256, 48}, {1, 768000}})
      EXPECT_EQ(CImageCaptureVunoDualFront::WatchdogMs(rate), ms) << rate;
    ASSERT_GT(w->WatchdogMsGet(), 0u);
    EXPECT_EQ(w->WatchdogMsGet(), CImageCaptureVunoDualFront::WatchdogMs(w->Cam(1)->FrameRate()));
    u32 const expiries = w->WatchdogExpiriesGet();
    KS_delay(0, 2 * w->WatchdogMsGet() + 20);
    Settle();
    EXPECT_EQ(w->WatchdogExpiriesGet(), expiries + 1);
    EXPECT_EQ(w->MasterStateGet(), 5);
    EXPECT_EQ(w->SlaveStateGet(1), 0);
    EXPECT_TRUE(w->InfraredReleasedGet());
    EXPECT_EQ(w->InfraredReleasesGet(), 1u);
    EXPECT_EQ(sensors[1].applied, (std::vector<u32>{2, 0}));
    // Running free it processes its own frame ends.
    u32 const freeEnds = w->FrameEndsProcessed(1);
    raise(1, kICSigFrameEnd);
    raise(1, kICSigFrameEnd);
    EXPECT_EQ(w->FrameEndsProcessed(1), freeEnds + 2);
    EXPECT_EQ(w->SlaveStateGet(1), 0);
    raise(0, kICSigDmaDone);
    EXPECT_EQ(w->MasterStateGet(), 4);
    EXPECT_FALSE(w->InfraredReleasedGet());
    EXPECT_EQ(w->SlaveStateGet(1), 6);
    EXPECT_EQ(sensors[1].applied, (std::vector<u32>{2, 0, 2}));
    raise(1, kICSigFrameStart);
    EXPECT_EQ(w->SlaveStateGet(1), 4);

    EXPECT_EQ(property(0, 1331, 2), 0u);
    EXPECT_EQ(w->MasterStateGet(), 0);
    EXPECT_EQ(w->SlaveStateGet(1), 0);
    EXPECT_EQ(sensors[0].applied, (std::vector<u32>{1, 0}));
    EXPECT_EQ(sensors[1].applied, (std::vector<u32>{2, 0, 2, 0}));
  });
}

// The infrared driver's stop clears its frame-sync mode, so a recovery
// restarts the slave streaming alone: at its next frame start while the
// pair is synchronised it takes the slave's mode again, once. A slave not
// streaming yet, the master, and a slave after the exit are left as they are.
TEST(DualCaptureWrappers, FrontInfraredSlaveRestartedWithoutItsModeTakesItAgain) {
  OnBoard([] {
    FrontRig rig;
    SyncSensor (&sensors)[2] = rig.sensors;
    EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
    rig.Raise(1, kICSigFrameStart);
    ASSERT_EQ(rig.w->SlaveStateGet(1), 4);
    ASSERT_EQ(sensors[1].applied, std::vector<u32>{2});
    sensors[1].MultiCameraSyncModeSet(0);  // the stop of a restart
    sensors[1].StreamingLost();
    rig.Raise(1, kICSigFrameStart);
    EXPECT_EQ(sensors[1].applied, std::vector<u32>{2});
    sensors[1].StreamingStart();  // streaming again, alone
    rig.Raise(0, kICSigFrameStart);
    rig.Raise(1, kICSigFrameStart);
    rig.Raise(1, kICSigFrameStart);
    EXPECT_EQ(sensors[1].MultiCameraSyncModeGet(), 2u);
    EXPECT_EQ(sensors[1].applied, (std::vector<u32>{2, 2}));
    EXPECT_EQ(sensors[0].applied, std::vector<u32>{1});
    EXPECT_EQ(rig.Property(0, 1331, 2), 0u);
    rig.Raise(1, kICSigFrameStart);
    EXPECT_EQ(sensors[1].MultiCameraSyncModeGet(), 0u);
    EXPECT_EQ(sensors[1].applied, (std::vector<u32>{2, 2, 0}));
  });
}

// At the colour raw frame the colour camera's held exposure goes to it and
// the infrared camera's held exposure is given again, in mode 1 with the
// frame length 3 colour lines short of the colour frame, in mode 2 as
// metadata only at its own length.
TEST(DualCaptureWrappers, FrontInfraredFrameLengthFollowsTheColourFrame) {
  OnBoard([] {
    FrontRig rig;
    TestDualFront& w = *rig.w;
    struct Case {
      u32 mode;  // property 1331
      u32 colourLines;
      u32 irLines;  // the infrared record's frame length
      u16 flags;    // what the infrared record asks for beyond its own
    } const cases[] = {
        {3, 2528, 2525, kAEUpdExposure | kAEUpdFrameLength},
        {3, 1200, 1197, kAEUpdExposure | kAEUpdFrameLength},
        {4, 2528, 900, kAEUpdMetaOnly},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " colour lines " << c.colourLines);
      EXPECT_EQ(rig.Property(0, 1331, c.mode), 0u);
      rig.Raise(1, kICSigFrameStart);
      ASSERT_EQ(w.MasterStateGet(), 4);
      rig.Hold(0, 100000, c.colourLines);
      rig.Hold(1, 50000, 900);
      w.Cam(0)->queued.clear();
      w.Cam(1)->queued.clear();
      rig.Raise(0, kICSigDmaDone);
      ASSERT_EQ(w.Cam(0)->queued.size(), 1u);
      EXPECT_EQ(w.Cam(0)->queued[0].lines, c.colourLines);
      ASSERT_EQ(w.Cam(1)->queued.size(), 1u);
      EXPECT_EQ(w.Cam(1)->queued[0].exposure, 50000u);
      EXPECT_EQ(w.Cam(1)->queued[0].lines, c.irLines);
      EXPECT_EQ(w.Cam(1)->queued[0].flags & c.flags, c.flags);
      EXPECT_EQ(w.Cam(0)->PendingAEValid(), 0u);
      EXPECT_EQ(w.Cam(1)->PendingAEValid(), 0u);
      // Nothing held: nothing given.
      rig.Raise(0, kICSigFrameStart);
      rig.Raise(0, kICSigFrameEnd);
      rig.Raise(1, kICSigFrameEnd);
      rig.Raise(0, kICSigDmaDone);
      EXPECT_EQ(w.Cam(1)->queued.size(), 1u);
      EXPECT_EQ(rig.Property(0, 1331, 2), 0u);
    }
  });
}

// The front pair's infrared sensor whose first frame never comes: as the
// back pair's slave, the colour camera's held exposures wait 4 colour frames,
// then go to the colour camera alone; once the infrared camera's
// synchronised frames have started, the next colour frame re-times it to the
// colour frame.
TEST(DualCaptureWrappers, FrontInfraredThatNeverStartsHoldsTheColourExposureOnlyFourFrames) {
  OnBoard([] {
    FrontRig rig;
    TestDualFront& w = *rig.w;
    std::vector<u32> const colourQueued =
        LeadFramesWhileTheSlaveStarts(rig, kICSigDmaDone, [&](u32 i) { rig.Hold(0, 100000 + 1000 * i, 2528); });
    EXPECT_EQ(colourQueued, (std::vector<u32>{0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(w.Cam(1)->queued.empty());
    // The infrared camera's first frame starts, a colour frame goes by, and
    // its second frame starts (the first synchronised one): the next colour
    // frame re-times the infrared frame.
    rig.Raise(1, kICSigFrameStart);
    for (unsigned sig : {kICSigDmaDone, kICSigFrameStart, kICSigFrameEnd}) rig.Raise(0, sig);
    rig.Raise(1, kICSigFrameEnd);
    rig.Raise(1, kICSigFrameStart);
    EXPECT_TRUE(w.Cam(1)->queued.empty());
    rig.Raise(0, kICSigDmaDone);
    ASSERT_EQ(w.Cam(1)->queued.size(), 1u);
    EXPECT_NE(w.Cam(1)->queued[0].flags & kAEUpdFrameLength, 0u);
  });
}

// A bracket request on input 0 while synchronised: every kind holds its
// frames, focus-settling frames and one more on both cameras. Kinds 5-7
// queue the infrared camera's own entries (3 colour lines short of the
// colour frame, a flash sub-frame first entry skipped); other kinds give it
// the colour entries' exposure and gains. A count above the entry list is
// refused and logged, and nothing is held. Entries with projector pulses
// give the infrared camera each entry's illuminator kind and level; the
// probe frame and five pairs of kind 100 hold 12 frames.
TEST(DualCaptureWrappers, FrontBracketRequestGivesTheInfraredCameraItsEntries) {
  OnBoard([] {
    FrontRig rig;
    TestDualFront& w = *rig.w;
    EXPECT_EQ(rig.Property(0, 1331, 3), 0u);
    rig.Raise(1, kICSigFrameStart);
    ASSERT_EQ(w.MasterStateGet(), 4);
    u32 const colourLines = w.Cam(0)->SensorDeviceGet()->TotalVSizeGet();
    CBufferPoolStatic* results = ictest::Rig::Pool("AE2IC", 2, sizeof(sAEMetaData));
    struct Case {
      u8 kind, count, focusSettle;
      u32 firstFlags;
      size_t irFrames;  // entries the infrared camera queues
      bool ownEntries;  // the infrared entries' own exposure (else the colour's)
      u64 held;         // 0: refused
      u32 entryFlags = 0;
    } const cases[] = {
        {5, 3, 0, 0, 3, true, 4},
        {6, 12, 1, 0, 12, true, 14},
        {7, 3, 0, kAEUpdFlashSub, 2, true, 4},
        {2, 2, 0, 0, 2, false, 3},
        {5, 13, 0, 0, 0, true, 0},
        {2, 255, 0, 0, 0, false, 0},
        {100, 11, 0, 0, 11, false, 12, kAEUpdProjectorPulse},
        {5, 4, 0, 0, 4, true, 5, kAEUpdProjectorPulse},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " count " << int(c.count));
      CBuffer* b = results->Get(0);
      ASSERT_NE(b, nullptr);
      WriteBracketRecord(b, c.kind, c.count, c.focusSettle, c.firstFlags, 1, 0x100, c.entryFlags);
      w.Cam(0)->queued.clear();
      w.Cam(1)->queued.clear();
      fwtest::LogText().clear();
      CBuffer* list[1] = {b};
      EXPECT_EQ(w.BufferProcessor(0, 1, list, 0, nullptr), 0);
      EXPECT_EQ(w.BracketCaptureCountGet(), c.held);
      EXPECT_EQ(fwtest::LogText().find("refused: at most 12") != std::string::npos, c.held == 0);
      rig.Raise(0, kICSigFrameStart);
      rig.Raise(0, kICSigDmaDone);
      rig.Raise(0, kICSigFrameEnd);
      rig.Raise(1, kICSigFrameEnd);
      EXPECT_EQ(w.BracketCaptureCountGet(), 0u);
      if (c.held == 0) {
        EXPECT_TRUE(w.Cam(1)->queued.empty());
        continue;
      }
      EXPECT_EQ(w.SyncBlockGet(1)->skipCountdown + w.FrameSkipGet(1), c.held);
      std::vector<TestStub::Queued> const& q = w.Cam(1)->queued;
      // The entries, then the held infrared record re-timed (focus flag).
      ASSERT_EQ(q.size(), c.irFrames + 1);
      EXPECT_NE(q.back().flags & kAEUpdFocus, 0);
      for (size_t k = 0; k < c.irFrames; k++) {
        u32 const entry = u32(k + c.count - c.irFrames);
        EXPECT_EQ(q[k].exposure, 20000 + 10000 * entry) << "entry " << entry;
        EXPECT_EQ(q[k].gains[0], 0x100 + entry) << "entry " << entry;
        EXPECT_EQ(q[k].lines, c.ownEntries ? colourLines - 3 : 497u) << "entry " << entry;
        if (c.entryFlags & kAEUpdProjectorPulse) {
          EXPECT_EQ(q[k].pulseMode, 4 + (entry & 1)) << "entry " << entry;
          EXPECT_EQ(q[k].pulseLevel, 10 + entry) << "entry " << entry;
        }
      }
      EXPECT_TRUE(w.Cam(0)->queued.size() >= 1u) << "the colour camera runs the request";
    }

    // An entry asking for a leading bracket takes the running infrared
    // cycle's next units along; with no cycle the read-back is refused and
    // logged and the entry goes alone.
    auto leadingBracket = [&]() {
      CBuffer* b = results->Get(0);
      auto* r = static_cast<sAEMetaData*>(b->address[0]);
      std::memset(r, 0, sizeof *r);
      r->Set<u16>(kAEFlags, 1);
      r->Set<u8>(kAEBktKind, 5);
      r->Set<u8>(kAEBktValid, 1);
      r->Set<u8>(kAEBracketCount, 2);
      for (u32 i = 0; i < 2; i++) {
        u32 const e = kAEBracketEntries + i * kAEBracketEntrySize;
        r->Set<u32>(e + kEITFlags, kAEUpdExposure | kAEUpdGain);
        r->Set<u32>(e + kEITExposure, 40000);
        r->Set<u16>(e + kEITAnalogGain, 0x100);
        r->Set<u8>(e + CImageCaptureVunoDualFront::kEITLeadingBracket, i == 0 ? 1 : 0);
      }
      w.Cam(1)->queued.clear();
      fwtest::LogText().clear();
      CBuffer* list[1] = {b};
      EXPECT_EQ(w.BufferProcessor(0, 1, list, 0, nullptr), 0);
      rig.Raise(0, kICSigFrameStart);
      rig.Raise(0, kICSigDmaDone);
      rig.Raise(0, kICSigFrameEnd);
      rig.Raise(1, kICSigFrameEnd);
      return w.Cam(1)->queued;
    };
    std::vector<TestStub::Queued> q = leadingBracket();
    ASSERT_GE(q.size(), 2u);
    EXPECT_FALSE(q[0].leading);
    EXPECT_NE(fwtest::LogText().find("leading bracket: 0 infrared update groups queued"), std::string::npos);
    static sAEMetaData cycle;
    std::memset(&cycle, 0, sizeof cycle);
    cycle.Set<u32>(kAEResultKind, 1);
    cycle.Set<u32>(kAEFlags, 0x45E);
    cycle.Set<u16>(kAEAnalogGain, 384);
    cycle.Set<u32>(kAETotalVSize, 800);
    cycle.Set<u8>(kAEBracketCount, 2);
    for (u32 i = 0; i < 2; i++) {
      u32 const e = kAEBracketEntries + i * kAEBracketEntrySize;
      cycle.Set<u32>(e + kEITExposure, 200000 - 100000 * i);
      cycle.Set<u32>(e + kEITTotalVSize, 600);
      cycle.Set<u16>(e + kEITAnalogGain, 256);
    }
    ASSERT_EQ(w.Cam(1)->AeControl(0, &cycle, false), 0);
    ASSERT_TRUE(w.Cam(1)->RepeatingIRRunning());
    q = leadingBracket();
    ASSERT_GE(q.size(), 2u);
    EXPECT_TRUE(q[0].leading);
    EXPECT_FALSE(q[1].leading);

    // A request still pending when synchronisation stops is dropped.
    CBuffer* b = results->Get(0);
    static_cast<sAEMetaData*>(b->address[0])->Set<u8>(kAEBracketCount, 2);
    CBuffer* list[1] = {b};
    EXPECT_EQ(w.BufferProcessor(0, 1, list, 0, nullptr), 0);
    EXPECT_EQ(w.BracketCaptureCountGet(), 3u);
    EXPECT_EQ(rig.Property(0, 1331, 2), 0u);
    EXPECT_EQ(w.BracketCaptureCountGet(), 0u);
    delete results;
  });
}
}  // namespace
