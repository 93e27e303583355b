// The camera pairs' capture wrappers with stand-in cameras: each camera's
// sensor-interface, DMA and interrupt hardware notes its calls, the sensors
// note their frame-sync modes, and the back and front pairs stream with both
// cameras bound, driven through properties and signals as the host and the
// hardware drive them. Shared by the wrapper tests and the pair's bench.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "CaptureStandIn.h"
#include "drivers/Distortion/CDistDrv.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "lumo/CBuffer.h"

namespace dualrig {

using ictest::StubSensor;

inline void Settle(int ticks = 2) { KS_delay(0, ticks); }

constexpr unsigned long kBase = 2;  // the front pair's channels

// Gives back the buffers of every message waiting on a pipe: how many.
inline unsigned Drain(CPipe& p) {
  unsigned n = 0;
  lumoMsg m;
  while (p.Pend(&m, 0) == 0) {
    auto* r = (lumoMsgBuffRef*)&m;
    for (u64 i = 0; i < r->count && i < LUMO_MSG_BUFFREF_MAX; i++)
      if (r->buffers[i] != nullptr) r->buffers[i]->Release(false, false);
    n++;
  }
  return n;
}

// A lead frame's white-balance result (kind 5) whose matching entry for
// `module` is valid with 4800 K and the gains 1.5, 1.0, 2.0 (4.12).
inline void LeadColourResult(u8 (&result)[kAWBResultSize], u8 module) {
  std::memset(result, 0, sizeof result);
  u16 const kind = 5;
  std::memcpy(result + offsetof(sAWBMetaData, kind), &kind, 2);
  sSlaveCameraAWBParam e{};
  e.cct = 4800;
  e.calGains[0] = 0x1800, e.calGains[1] = 0x1000, e.calGains[2] = 0x2000;
  e.valid = 1;
  std::memcpy(result + kAWBMatchOffset + module * sizeof e, &e, sizeof e);
}

// A camera whose sensor-interface, DMA and interrupt hardware note calls.
class TestStub : public CImageCaptureVunoStub {
 public:
  TestStub(char const* name, CObject* parent, unsigned long ch, CImageCaptureWrapper* w)
      : CImageCaptureVunoStub(name, parent, 60, ch, ch, w) {}
  int SensorInterfaceGo(unsigned long) override { return Note(go); }
  // The sequence index of every frame prepared, in order.
  int NewFrameProcessing(u8 mode) override {
    int rc = CImageCaptureVunoStub::NewFrameProcessing(mode);
    prepared.push_back(FrameSequencePrevious());
    return rc;
  }
  std::vector<u32> prepared;
  int SensorInterfaceUnArm() override { return 0; }
  int InstallDevices() override { return 0; }
  int InterruptsRegister() override { return 0; }
  int InterruptsControl(bool, long) override { return 0; }
  int InterruptsUnregister() override { return 0; }
  int CheckBusySource() override { return 0; }
  int OutputDmaProgram(void*, u32) override { return 0; }
  int OutputDmaStop() override { return 0; }
  int SensorInterfaceStop() override { return 0; }
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long reply, void* args) override {
    if (id < kCICCmdIdMax) commands++;
    return CImageCaptureVunoStub::CmdProcessor(id, size, reply, args);
  }
  static int Note(int& n) { return ++n, 0; }
  int go = 0, commands = 0;
  // Every record queued at once (the pair's matched and bracket records).
  struct Queued {
    u32 exposure, lines;
    u16 gains[3];
    u16 flags;
    bool leading;  // came with the leading units (a frame record first)
    u32 pulseMode, pulseLevel;  // the projector area's first two words
  };
  std::vector<Queued> queued;
  int AEUpdateSplitAndEnque(sAEMetaData const* r, bool now, sUpdateUnit const* unit = nullptr,
                            u32 const* word = nullptr, sAEMetaData const* pair = nullptr) override {
    if (r != nullptr && now)
      queued.push_back({r->Get<u32>(kAEExposure), r->Get<u32>(kAETotalVSize),
                        {r->Get<u16>(kAEAnalogGain), r->Get<u16>(kAEThirdGain), r->Get<u16>(kAEDigitalGain)},
                        r->Get<u16>(kAEFlags), unit != nullptr && unit[0].kind == kUpdateUnitFrameMeta,
                        r->Get<u32>(kAEProjectorMode), r->Get<u32>(kAEProjectorMode + 4)});
    return CImageCaptureVunoStub::AEUpdateSplitAndEnque(r, now, unit, word, pair);
  }
};

// A sensor with a frame-sync pin: the modes it was put in.
class SyncSensor : public StubSensor {
 public:
  int MultiCameraSyncApply() override {
    applied.push_back(MultiCameraSyncModeGet());
    return 0;
  }
  int StreamingStart() override {
    streaming = 1;
    return StubSensor::StreamingStart();
  }
  void StreamingLost() { streaming = 0; }
  // The frame length the sensor runs (lines).
  void RunningFrameLengthSet(u32 lines) { frameLength = lines; }
  // The module's distortion and extrinsic records, when it has them.
  int DistCalDataGet(void* out) override { return Copy(out, cal, kDistCalBytes); }
  int ExtBaseCalDataGet(void* out) override { return Copy(out, ext, sizeof(sExtBaseCalData)); }
  static int Copy(void* out, u8 const* from, size_t n) {
    if (from == nullptr) return 1;
    std::memcpy(out, from, n);
    return 0;
  }
  void OpticalCenterGet(u32* x, u32* y) override {
    if (x != nullptr) *x = centre[0];
    if (y != nullptr) *y = centre[1];
  }
  std::vector<u32> applied;
  u8 const* cal = nullptr;
  u8 const* ext = nullptr;
  u32 centre[2] = {0, 0};  // the optical centre the module gives
};

// A pair's wrapper (Pair) whose two cameras are stand-ins on the given
// sensors.
template <class Pair>
class TestPairOf : public Pair {
 public:
  TestPairOf(char const* name, unsigned long base, char const* camera0, char const* camera1, SyncSensor* s)
      : Pair(name, nullptr, 60, base, 2), sensorOf{&s[0], &s[1]}, cameraName{camera0, camera1} {}
  int InstallDevices() override {
    for (unsigned long k = 0; k < this->cameraCount; k++) {
      auto* s = new TestStub(cameraName[k], this, this->baseChannel + k, this);
      s->SensorSet(sensorOf[k]);
      this->cameras[k] = s;
    }
    return 0;
  }
  TestStub* Cam(unsigned long k) const { return static_cast<TestStub*>(this->CameraGet(k)); }
  SyncSensor* sensorOf[2];
  char const* cameraName[2];
};

class TestDualPrime : public TestPairOf<CImageCaptureVunoDualPrime> {
 public:
  explicit TestDualPrime(SyncSensor* s) : TestPairOf("TestPrime", 0, "BackWide", "BackTele", s) {}
};

class TestDualFront : public TestPairOf<CImageCaptureVunoDualFront> {
 public:
  explicit TestDualFront(SyncSensor* s) : TestPairOf("TestFront", 2, "FrontRGB", "FrontIR", s) {}
};

// A pair's wrapper W streaming with both cameras bound (channels `base`
// and `base` + 1), driven through its properties as the host writes them and
// through its cameras' signals.
template <class W>
struct PairRig {
  SyncSensor sensors[2];
  std::unique_ptr<W> w;
  CBufferPoolStatic* meta[2];
  CBufferPoolStatic* raw[2];
  CPipe out[2] = {{"PairOut0", nullptr, 8}, {"PairOut1", nullptr, 8}};
  CPipe stat[2] = {{"PairStat0", nullptr, 8}, {"PairStat1", nullptr, 8}};
  unsigned long const base;
  // prep: what the sensors hold before the pair starts.
  PairRig(unsigned long base, std::function<void(SyncSensor*)> const& prep) : w(new W(sensors)), base(base) {
    if (prep) prep(sensors);
    for (unsigned k = 0; k < 2; k++) {
      meta[k] = ictest::Rig::Pool("ICMeta", 30, sizeof(sMetaData));
      raw[k] = ictest::Rig::Pool("ICRaw", 4, 64 * 48 * 4);
    }
    EXPECT_EQ(w->Run(false), 0);
    for (unsigned k = 0; k < 2; k++) {
      TestStub* c = w->Cam(k);
      EXPECT_EQ(c->BindBufferPool(base + k, 0, kICPoolMeta, meta[k]), 0);
      EXPECT_EQ(c->BindBufferPool(base + k, 0, kICPoolRaw, raw[k]), 0);
      EXPECT_EQ(c->BindOutput(base + k, 0, kICOut, &out[k]), 0);
      EXPECT_EQ(c->BindOutput(base + k, 0, kICStatOut0, &stat[k]), 0);
      EXPECT_EQ(w->ChannelStartAsync(k), 0);
      EXPECT_EQ(w->WaitForAsyncStartDone(k), 0);
      EXPECT_EQ(c->ConfigurationSet(base + k, 0, true), 0);
      EXPECT_EQ(c->CaptureStart(base + k), 0);
      EXPECT_EQ(c->StreamingStart(base + k), 0);
      Settle();
    }
  }
  ~PairRig() {
    for (unsigned k = 0; k < 2; k++) Drain(out[k]), Drain(stat[k]);
    w.reset();
    for (unsigned k = 0; k < 2; k++) delete meta[k], delete raw[k];
  }
  // A property command on camera k as the host sends it: its status (and,
  // for a read, the value word).
  u32 Property(unsigned long k, u32 property, u32 value, bool write = true, u32* read = nullptr) {
    u8 a[kCICArgs + 8] = {};
    u64 const channel = base + k;
    std::memcpy(a + kCICArgChannel, &channel, 8);
    std::memcpy(a + kCICArgs, &property, 4);
    std::memcpy(a + kCICArgs + 4, &value, 4);
    w->CmdProcessor(write ? kCICCmdPropertyWrite : kCICCmdPropertyRead, sizeof a, 0, a);
    u32 status;
    std::memcpy(&status, a + kCICArgStatus, 4);
    if (read != nullptr) std::memcpy(read, a + kCICArgs + 4, 4);
    return status;
  }
  void Raise(unsigned k, unsigned sig) {
    KS_signal(w->Cam(k)->Signal(sig));
    Settle();
  }
};

// The back pair on channels 0 and 1.
struct PrimeRig : PairRig<TestDualPrime> {
  explicit PrimeRig(std::function<void(SyncSensor*)> const& prep = nullptr) : PairRig(0, prep) {}
  // An exposure result the lead camera holds for the next master frame end.
  void Hold(unsigned k, u32 exposure, u16 gain, u32 lines, u16 flags = 1) {
    static sAEMetaData r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.bytes, &flags, 2);
    std::memcpy(r.bytes + kAEExposure, &exposure, 4);
    std::memcpy(r.bytes + kAEAnalogGain, &gain, 2);
    std::memcpy(r.bytes + kAETotalVSize, &lines, 4);
    EXPECT_EQ(w->Cam(k)->AEUpdateSplitAndEnque(&r, false), 0);
  }
};

// The front pair on channels 2 and 3.
struct FrontRig : PairRig<TestDualFront> {
  FrontRig() : PairRig(kBase, nullptr) {}
  // An exposure (gain 1.0) and frame length camera k holds for the update.
  void Hold(unsigned k, u32 exposure, u32 lines) {
    static sAEMetaData r;
    std::memset(&r, 0, sizeof r);
    r.Set<u16>(kAEFlags, kAEUpdExposure | kAEUpdGain);
    r.Set<u32>(kAEExposure, exposure);
    r.Set<u16>(kAEAnalogGain, 0x100);
    r.Set<u32>(kAETotalVSize, lines);
    EXPECT_EQ(w->Cam(k)->AEUpdateSplitAndEnque(&r, false), 0);
  }
};

}  // namespace dualrig
