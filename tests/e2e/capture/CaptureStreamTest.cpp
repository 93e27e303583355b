// One camera streaming through this generation's capture object on the
// simulated board: the IMX229 model on I2C bus 0 streams into MIPI receiver
// 0 and sensor interface 0; the capture object finds the sensor itself, arms
// the interface with a raw buffer for every frame and sends each frame on
// with its metadata record and its host metadata record.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "bases/CImageSensorDummy.h"
#include "drivers/FOCUS/CAutoFocusAD5816.h"
#include "drivers/FOCUS/CAutoFocusProbe.h"
#include "drivers/LPDP/CLPDPVuno.h"
#include "drivers/STROBE/CStrobeDriver.h"
#include "drivers/SENSOR/IMX229/CImageSensorIMX229.h"
#include "drivers/SENSOR/OV7739/CImageSensorOV7739.h"
#include "drivers/SENSOR/OV9762/CImageSensorOV9762.h"
#include "drivers/SENSOR/IMX314/CImageSensorIMX314.h"
#include "drivers/SENSOR/IMX314/CImageSensorIMX354.h"
#include "drivers/SENSOR/VD56G0/CImageSensorVD56G0.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "drivers/isp/CSensorInterface.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/IC/CImageCaptureVuno.h"
#include "service/CCameraServices.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "actuators.h"
#include "eeprom.h"
#include "flash.h"
#include "imx229.h"
#include "imx314.h"
#include "nvmimage.h"
#include "ov77xx.h"
#include "ov9762.h"
#include "vd56.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/CTimeProfiler.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/rtxc/CEnvironment.h"
#include "receivers.h"

namespace {

using CaptureStream = fwtest::BoardTest;

constexpr u16 kWidth = 1632, kHeight = 924;
constexpr u32 kConfig = 2;    // 1632 x 924 binned, 30 frames per second
constexpr unsigned kBus = 1;  // channel 0 of the default board

// What the pipeline saw of one delivered frame.
struct Delivered {
  u32 frameNumber;
  u64 timestamp;
  u64 rawAddress;
  u16 hostVersion;
  u32 hostFrame;
  u64 hostStamp;
  u32 hostSection0;
  u16 hostChannel;
  u32 hostSensor;
  u16 crop[4];  // the record's crop of the readout window
};

struct World {
  chips::Imx229 model;
  World() {
    model.keepFrames = true;
    model.render.light.lux = 20;
    model.Connect(&isp::Mipi(0));
    chips::Bus(kBus).Attach(&model);
  }
  ~World() {
    model.Halt();
    chips::Bus(kBus).Detach(&model);
  }
};
World* world = nullptr;

u64 Shared(u64 offset) { return board_shared_window().base + 0x6000000 + offset; }

CBufferPoolStatic* PoolIn(char const* name, u64 at, unsigned long count, unsigned long size) {
  unsigned long sizes[1] = {size}, align[1] = {64}, stride[1] = {0};
  if (at == 0) return new CBufferPoolStatic(name, nullptr, count, 1, sizes, align, stride);
  return new CBufferPoolStatic(name, nullptr, (void*)(uintptr_t)Shared(at), count * size + 64, count, 1, sizes, align,
                               stride);
}

struct Rig {
  CImageCaptureVuno* cap = nullptr;
  CBufferPoolStatic* meta = PoolIn("ICMeta", 0, 30, sizeof(sMetaData));
  CBufferPoolStatic* raw;
  CBufferPoolStatic* host = nullptr;
  CPipe out{"ICOut", nullptr, 64}, stat{"ICStatOut0", nullptr, 64};
  std::vector<Delivered> frames;
  bool keep = true;
  size_t messages = 0;

  Rig() {
    raw = PoolIn("ICRaw", 0x100000, 4, kWidth * kHeight * 2 * 2);
    new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
    // The pipeline's end of the pipes: messages queue until the test takes them.
    out.AttachFilter(CEnvironment::instance);
    stat.AttachFilter(CEnvironment::instance);
    cap = new CImageCaptureVuno(CEnvironment::instance, "BackWide", 60, 0, false);
    host = PoolIn("ICHostMeta", 0x10000, 3, cap->HostDirectory().Length());
  }
  void Up() {
    cap->Run();
    unsigned long ch = (unsigned long)cap->FirstChannel();
    cap->BindBufferPool(ch, 0, kICPoolMeta, meta);
    cap->BindBufferPool(ch, 0, kICPoolRaw, raw);
    cap->BindBufferPool(ch, 0, kICPoolHostMeta, host);
    cap->BindOutput(ch, 0, kICOut, &out);
    cap->BindOutput(ch, 0, kICStatOut0, &stat);
    cap->Start();
    cap->ConfigurationSet(ch, kConfig, true);
  }
  void StreamOn() {
    unsigned long ch = (unsigned long)cap->FirstChannel();
    cap->CaptureStart(ch);
    KS_delay(0, 5);
    cap->StreamingStart(ch);
  }
  int StreamOff() { return cap->CaptureStop((unsigned long)cap->FirstChannel(), 1000); }
  void Drain(CPipe& p, bool record) {
    lumoMsg m;
    while (p.Pend(&m, 0) == 0) {
      auto* r = (lumoMsgBuffRef*)&m;
      if (record) messages++;
      if (record && keep && r->count >= 3 && r->buffers[1] != nullptr) {
        auto const* md = (sMetaData const*)r->buffers[1]->address[0];
        Delivered d = {md->frameNumber, md->frameTimestamp, 0, 0, 0, 0, 0, 0, 0, {}};
        if (r->buffers[0] != nullptr) d.rawAddress = (u64)(uintptr_t)r->buffers[0]->address[0];
        memcpy(d.crop, md->crop, sizeof d.crop);
        if (CBuffer* h = r->buffers[2]) {
          // Read as the host reads it: the header's own offsets.
          auto const* hd = (sCIspMetaDataSharedHeader const*)h->address[0];
          d.hostVersion = hd->version;
          d.hostFrame = hd->frameNumber;
          d.hostStamp = (u64)hd->timestampHigh << 32 | hd->timestampLow;
          d.hostSection0 = hd->offsets[0];
          auto const* s0 = (sCIspMetaDataSharedInput const*)((u8 const*)hd + hd->offsets[0]);
          d.hostChannel = s0->channel;
          d.hostSensor = s0->sensorId;
        }
        frames.push_back(d);
      }
      for (uint64_t i = 0; i < r->count && i < LUMO_MSG_BUFFREF_MAX; ++i)
        if (r->buffers[i] != nullptr) r->buffers[i]->Release();
    }
  }
  void Drain() {
    Drain(out, true);
    Drain(stat, false);
  }
  // Runs until `n` frames were delivered or `limitMs` passed.
  void WaitDelivered(size_t n, int limitMs) {
    for (int t = 0; t < limitMs && frames.size() < n; ++t) {
      Drain();
      KS_delay(0, 1);
    }
  }
  void Idle(int ms) {
    for (int t = 0; t < ms; ++t) {
      Drain();
      KS_delay(0, 1);
    }
  }
  // The buffers a pool has free now.
  static unsigned long Free(CBufferPool* p) {
    std::vector<CBuffer*> taken;
    while (CBuffer* b = p->Get(0)) taken.push_back(b);
    for (CBuffer* b : taken) b->Release();
    return taken.size();
  }
  // Every pool back to full.
  bool PoolsFull() const { return Free(meta) == 30 && Free(raw) == 4 && Free(host) == 3; }
};

// Frame numbers follow on from each other and stamps are the sensor
// interface's ISP time code (6 ticks a microsecond) of the model's frame start.
void ExpectContiguous(std::vector<Delivered> const& f, size_t from, size_t to) {
  for (size_t i = from + 1; i < to; ++i) EXPECT_EQ(f[i].frameNumber, f[i - 1].frameNumber + 1) << "frame " << i;
}

TEST_F(CaptureStream, HundredFramesPreparedArmedCapturedAndDelivered) {
  static World w;
  world = &w;
  static std::vector<Delivered> got;
  static std::vector<double> startCodes;
  static bool full = false;
  static u32 mismatches = 0, notArmed = 0;
  static u16 expectedSensor = 0;
  static size_t streamed = 0;
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.Up();
        ASSERT_NE(rig.cap->SensorDeviceGet(), nullptr);
        expectedSensor = (u16)rig.cap->SensorDeviceGet()->IDGet();
        rig.StreamOn();
        rig.WaitDelivered(100, 6000);
        streamed = rig.frames.size();
        EXPECT_EQ(rig.StreamOff(), 0);
        rig.Idle(200);
        got = rig.frames;
        full = rig.PoolsFull();
        mismatches = rig.cap->FrameCountMismatches();
        notArmed = rig.cap->NotArmedCount();
      },
      {}, 20 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  if (got.size() < 100) std::printf("%s\n", log.c_str());
  ASSERT_GE(got.size(), 100u);
  ExpectContiguous(got, 0, got.size());
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(full) << "a buffer was not returned";
  // Every frame the interface captured was delivered, into its own buffer.
  EXPECT_EQ(isp::Sif(0).CapturedFrames(), got.size());
  auto const& caps = isp::Sif(0).captured;
  // The frame in flight at the stop is sent as it stands; the streamed ones are checked whole.
  ASSERT_GE(streamed, 100u);
  for (size_t i = 0; i < streamed && i < caps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    EXPECT_EQ(got[i].rawAddress & 0x7FFFFFFF, caps[i].address & 0x7FFFFFFF);
    EXPECT_NEAR(double(got[i].timestamp), double(caps[i].start) * 6e6 / 1e9, 2.0);
    EXPECT_EQ(got[i].hostVersion, 0x0A03);
    EXPECT_EQ(got[i].hostFrame, got[i].frameNumber);
    EXPECT_EQ(got[i].hostStamp, got[i].timestamp);
    EXPECT_EQ(got[i].hostSection0, 268u);
    EXPECT_EQ(got[i].hostChannel, 0);
    EXPECT_EQ(got[i].hostSensor, expectedSensor);
  }
  std::printf("delivered %zu frames, first %u, %llu not armed\n", got.size(), got.front().frameNumber,
              (unsigned long long)notArmed);
}

// Start, stop and restart; then a stop while a frame is in flight. Every
// stop hands every buffer back and a restart streams on.
TEST_F(CaptureStream, StartStopRestartAndStopDuringAFrame) {
  static World w;
  world = &w;
  static size_t first = 0, second = 0;
  static bool fullAfterFirst = false, fullAfterSecond = false, fullAfterThird = false;
  static int stops[3] = {-1, -1, -1};
  static std::vector<Delivered> got;
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.Up();
        rig.StreamOn();
        rig.WaitDelivered(10, 2000);
        stops[0] = rig.StreamOff();
        rig.Idle(100);
        first = rig.frames.size();
        fullAfterFirst = rig.PoolsFull();
        rig.StreamOn();
        rig.WaitDelivered(first + 10, 2000);
        stops[1] = rig.StreamOff();
        rig.Idle(100);
        second = rig.frames.size();
        fullAfterSecond = rig.PoolsFull();
        // Third run: stopped a millisecond after a frame started.
        rig.StreamOn();
        rig.WaitDelivered(second + 3, 2000);
        u32 at = rig.cap->InterruptFrames();
        while (rig.cap->InterruptFrames() == at) KS_delay(0, 1);
        stops[2] = rig.StreamOff();
        rig.Idle(200);
        fullAfterThird = rig.PoolsFull();
        got = rig.frames;
      },
      {}, 20 * board::kSecond));
  Shutdown();
  for (int rc : stops) EXPECT_EQ(rc, 0);
  EXPECT_GE(first, 10u);
  EXPECT_GE(second, first + 10);
  EXPECT_TRUE(fullAfterFirst);
  EXPECT_TRUE(fullAfterSecond);
  EXPECT_TRUE(fullAfterThird);
  ExpectContiguous(got, first, second - 1);
  EXPECT_FALSE(w.model.Streaming());
}

// The sensor stops sending frames (its link goes quiet): the frame-done
// time-out fires and the capture restarts the stream; once frames come
// again they are delivered, numbered on.
TEST_F(CaptureStream, SensorThatStopsSendingFramesTimesOutAndRecovers) {
  static World w;
  world = &w;
  static size_t before = 0, during = 0, after = 0;
  static int stop = -1;
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.Up();
        rig.StreamOn();
        rig.WaitDelivered(10, 2000);
        world->model.Connect(nullptr);
        before = rig.frames.size();
        rig.Idle(400);
        during = rig.frames.size();
        world->model.Connect(&isp::Mipi(0));
        rig.WaitDelivered(during + 10, 3000);
        after = rig.frames.size();
        stop = rig.StreamOff();
        rig.Idle(100);
      },
      {}, 20 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  if (after < during + 10) std::printf("%s\n", log.c_str());
  EXPECT_LE(during, before + 1);
  EXPECT_NE(log.find("Frame done timeout!"), std::string::npos);
  EXPECT_NE(log.find("Perform error recovery"), std::string::npos);
  EXPECT_GE(after, during + 10) << "no frames after the recovery";
  EXPECT_EQ(stop, 0);
}

// A readout window asked mid-stream (the zoom update's input window): from
// the next prepared frame on, the sensor interface's DMA writes that window
// and the record crops inside it; a window that leaves the sensor is
// refused with a logged line and the frames keep the window in force.
TEST_F(CaptureStream, ReadoutWindowChangeReachesTheInterfaceAndItsDMA) {
  static World w;
  world = &w;
  static size_t asked = 0, badAsked = 0;
  static std::vector<Delivered> got;
  static int zoom[2] = {-1, -1};
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.Up();
        rig.StreamOn();
        rig.WaitDelivered(6, 2000);
        unsigned long const ch = (unsigned long)rig.cap->FirstChannel();
        sZoomParam z = {};
        z.flags[0] = 1;
        z.inputWindow = {200, 100, 800, 600};
        asked = isp::Sif(0).captured.size();
        zoom[0] = rig.cap->ZoomUpdate(ch, &z);
        rig.WaitDelivered(rig.frames.size() + 6, 2000);
        z.inputWindow = {1000, 0, 800, 600};  // 1800 columns of a 1632-column frame
        badAsked = isp::Sif(0).captured.size();
        zoom[1] = rig.cap->ZoomUpdate(ch, &z);
        rig.WaitDelivered(rig.frames.size() + 4, 2000);
        EXPECT_EQ(rig.StreamOff(), 0);
        rig.Idle(100);
        got = rig.frames;
      },
      {}, 20 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  EXPECT_EQ(zoom[0], 0);
  auto const& caps = isp::Sif(0).captured;
  ASSERT_GT(caps.size(), badAsked + 3);
  size_t firstWindowed = 0;
  for (size_t i = 0; i < caps.size(); ++i)
    if (caps[i].width == 800 && caps[i].height == 600) {
      firstWindowed = i;
      break;
    }
  std::printf("readout window: asked after capture %zu, first 800 x 600 capture %zu (before it %u x %u)\n", asked,
              firstWindowed, caps[0].width, caps[0].height);
  EXPECT_EQ(caps[0].width, kWidth);
  EXPECT_EQ(caps[0].height, kHeight);
  ASSERT_GT(firstWindowed, 0u) << "no frame was written at the readout window";
  EXPECT_LE(firstWindowed, asked + 2) << "the window came late";
  for (size_t i = firstWindowed; i < caps.size(); ++i) {
    EXPECT_EQ(caps[i].width, 800u) << i;
    EXPECT_EQ(caps[i].height, 600u) << i;
  }
  EXPECT_NE(log.find("readout window 1000,0 800x600 outside the 1632x924 sensor refused"), std::string::npos);
  // The record's crop of the last frames: the whole window.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().crop[2], 800);
  EXPECT_EQ(got.back().crop[3], 600);
}

// The sensor's frame length grows mid-stream: frames keep coming, numbered
// on, at the new frame time.
TEST_F(CaptureStream, FrameLengthChangedMidStream) {
  static World w;
  world = &w;
  static std::vector<Delivered> got;
  static u32 lines = 0;
  static size_t changedAt = 0;
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.Up();
        rig.StreamOn();
        rig.WaitDelivered(10, 2000);
        CImageSensor* s = rig.cap->SensorDeviceGet();
        lines = s->TotalVSizeGet() * 2;
        s->TotalVSizeSet(lines);
        changedAt = rig.frames.size();
        rig.WaitDelivered(changedAt + 10, 3000);
        rig.StreamOff();
        got = rig.frames;
      },
      {}, 20 * board::kSecond));
  Shutdown();
  ASSERT_GE(got.size(), changedAt + 10);
  ExpectContiguous(got, 0, got.size() - 1);
  // Twice the lines: twice the frame time (ISP time code, 6 ticks a us).
  double before = double(got[5].timestamp - got[4].timestamp);
  double after = double(got[changedAt + 8].timestamp - got[changedAt + 7].timestamp);
  EXPECT_NEAR(after / before, 2.0, 0.05);
}

// Wall time per frame in capture at 30 frames per second over 1,000 frames,
// frames not kept: once streaming, the interface's DMA is cut to a 64 x 48
// window of each frame, so that the figure is the capture's frame loop and
// the board rather than the model's rendering of full frames.
TEST_F(CaptureStream, WallTimePerFrameOverAThousandFrames) {
  static World w;
  world = &w;
  w.model.keepFrames = false;
  static u64 n = 0;
  static double seconds = 0;
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.keep = false;
        isp::Sif(0).keepCaptures = false;
        rig.Up();
        rig.StreamOn();
        rig.cap->SensorInterfaceGet()->OutputDMAGet()->Config(64, 48, kDMAFormatRAW10, 1, 0);
        rig.Idle(50);
        auto t0 = std::chrono::steady_clock::now();
        u64 start = rig.messages;
        while (rig.messages - start < 1000) rig.Idle(10);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        n = rig.messages - start;
        rig.StreamOff();
      },
      {}, 60 * board::kSecond));
  Shutdown();
  ASSERT_GE(n, 1000u);
  std::printf("capture: %llu frames at 30 fps, %.1f us wall per frame\n", (unsigned long long)n,
              seconds * 1e6 / double(n));
}

// Module memory that is blank, fails its check value, or drops out after the
// header: the camera takes what the memory gives and still streams and stops
// cleanly.
enum BadMemory { kBlank, kBadCheck, kDropsOut };
class BadModuleMemory : public fwtest::BoardTest, public testing::WithParamInterface<BadMemory> {};

TEST_P(BadModuleMemory, CameraStillStreamsAndStops) {
  BadMemory const kind = GetParam();
  std::string error;
  std::vector<uint8_t> image = nvmgen::Build(
      {{"layout", "eeprom"}, {"format", 2}, {"banks", 4}, {"serialNumber", {{"serial", "F3D9KX72ZQ0A1B2C3"}}}}, &error);
  ASSERT_EQ(error, "");
  if (kind == kBlank) image.assign(4096, 0xFF);
  if (kind == kBadCheck)
    for (unsigned b = 0; b < 4; ++b) image[b * 1024 + 5] ^= 0x5A;  // every copy's serial number
  static World w;
  world = &w;
  static chips::Eeprom eeprom;
  eeprom.Load(image);
  // Dropping out: the first dozen selections (the header's read among them) answered, then none.
  eeprom.nackAfterSelects = kind == kDropsOut ? 12 : -1;
  chips::Bus(kBus).Attach(&eeprom);
  static u32 format = 99;
  static bool serialValid = true, full = false;
  static size_t delivered = 0;
  static int stop = -1;
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.Up();
        format = rig.cap->ModuleMemory().format;
        serialValid = rig.cap->ModuleMemory().valid[0];
        rig.StreamOn();
        rig.WaitDelivered(10, 2000);
        delivered = rig.frames.size();
        stop = rig.StreamOff();
        rig.Idle(100);
        full = rig.PoolsFull();
      },
      {}, 20 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  chips::Bus(kBus).Detach(&eeprom);
  EXPECT_EQ(format, kind == kBlank ? 0u : 2u);
  EXPECT_FALSE(serialValid);
  EXPECT_GE(delivered, 10u) << log;
  EXPECT_EQ(stop, 0);
  EXPECT_TRUE(full);
}

char const* const kBadMemoryNames[] = {"Blank", "BadCheckValue", "DropsOutAfterTheHeader"};
INSTANTIATE_TEST_SUITE_P(Kinds, BadModuleMemory, testing::Values(kBlank, kBadCheck, kDropsOut),
                         [](testing::TestParamInfo<BadMemory> const& i) {
                           return std::string(kBadMemoryNames[i.param]);
                         });

// Device discovery on channel 0 for each sensor model, and a camera with no
// sensor: the probe list is walked from the channel's start index, the index
// that answered is kept, and the module memory behind the sensor is read.
enum SensorModel { kImx229, kOv7739, kOv7736, kOv9762, kImx354, kImx314, kVd56, kNoSensor };
struct DiscoveryCase {
  SensorModel model;
  char const* name;  // null: no sensor
  ImageSensorProbe probe;
  sImageSensorProbeEntry const* list = _sensorArray;  // the channel's probe list
};
u32 ListLength(sImageSensorProbeEntry const* list) {
  u32 n = 0;
  while (list[n].probe != nullptr) n++;
  return n;
}
u32 IndexOf(sImageSensorProbeEntry const* list, ImageSensorProbe probe) {
  for (u32 i = 0; list[i].probe != nullptr; ++i)
    if (list[i].probe == probe) return i;
  return 99;
}
class Discovery : public fwtest::BoardTest, public testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, FindsTheSensorAndReadsItsModuleMemory) {
  DiscoveryCase const c = GetParam();
  static chips::Eeprom eeprom;
  std::string error;
  std::vector<uint8_t> image = nvmgen::Build(
      {{"layout", "eeprom"}, {"format", 2}, {"banks", 4}, {"serialNumber", {{"serial", "F3D9KX72ZQ0A1B2C3"}}}}, &error);
  ASSERT_EQ(error, "");
  eeprom.Load(image);
  chips::RegisterChip* chip = nullptr;
  switch (c.model) {
    case kImx229: chip = new chips::Imx229; break;
    case kOv7739: chip = new chips::Ov77xx(0x39, false); break;
    case kOv7736: chip = new chips::Ov77xx(0x36, true); break;
    case kOv9762: chip = new chips::Ov9762; break;
    case kImx354: chip = new chips::Imx314(chips::Imx314::Die::kImx354); break;
    case kImx314: chip = new chips::Imx314; break;
    case kVd56: chip = new chips::Vd56; break;
    case kNoSensor: break;
  }
  if (chip != nullptr) chips::Bus(kBus).Attach(chip);
  chips::Bus(kBus).Attach(&eeprom);
  static bool found = false, nvValid = false, tuningRegistered = false, tuningForSensor = false, lpdpShared = false;
  static u32 index = 99, sensorId = 0, nvFormat = 0, start;
  static sImageSensorProbeEntry const* list;
  list = c.list;
  // The walk starts one past the entry that answers, so it wraps round to it.
  u32 const expected = c.probe != nullptr ? IndexOf(c.list, c.probe) : 0;
  start = c.probe != nullptr ? (expected + 1) % ListLength(c.list) : 2;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageCaptureVuno::sensorDiscoverIndex[0] = start;
        new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
        CSystemConfigurator::ConnectivitiesGet(0)->probeList = list;
        auto* service = new CTuningParamService("TESTTuning", CEnvironment::instance);
        auto* cap = new CImageCaptureVuno(CEnvironment::instance, "BackWide", 60, 0, false);
        // Set-up installs the devices; the reset action then reads the module memory.
        cap->Run();
        CImageSensor* s = cap->SensorDeviceGet();
        // The display-link receiver is the configurator's.
        CLPDPVuno* lpdp = CSystemConfigurator::instance->LPDPInstanceGet();
        lpdpShared = lpdp != nullptr && cap->LPDPGet() == lpdp && cap->AttachedGet(8) == lpdp &&
                     std::strcmp(lpdp->Name(), "TESTSysConfiguratorLPDP00") == 0;
        // The channel's tuning set is the found sensor's (or the default one) and is registered.
        CSensorTuningParam* t = cap->TuningParamsGet();
        tuningRegistered = t != nullptr && service->TuningParamsByID(t->IDGet()) == t;
        tuningForSensor = t != nullptr && s != nullptr && t->ImageSensorHandleGet() == s;
        found = s != nullptr;
        sensorId = s != nullptr ? (u32)s->IDGet() : 0;
        index = cap->SensorDiscoverIndex();
        nvValid = cap->ModuleMemory().AllValid();
        nvFormat = cap->ModuleMemory().format;
      },
      {}, 5 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  chips::Bus(kBus).Detach(&eeprom);
  if (chip != nullptr) chips::Bus(kBus).Detach(chip);
  delete chip;
  EXPECT_EQ(found, c.name != nullptr);
  EXPECT_TRUE(tuningRegistered);
  EXPECT_EQ(tuningForSensor, c.name != nullptr);
  EXPECT_TRUE(lpdpShared);
  if (c.name != nullptr) {
    EXPECT_EQ(index, expected);
    EXPECT_NE(sensorId, 0u);
    EXPECT_EQ(nvFormat, 2u);
    EXPECT_TRUE(nvValid);
  } else {
    EXPECT_NE(log.find("No sensor found on channel 0 !"), std::string::npos);
    EXPECT_EQ(index, start);  // unchanged when nothing answered
  }
}

INSTANTIATE_TEST_SUITE_P(EachSensor, Discovery,
                         testing::Values(DiscoveryCase{kImx229, "IMX229", &CImageSensorIMX229::IsAttached},
                                         DiscoveryCase{kOv7736, "OV7736", &CImageSensorOV7736::IsAttached},
                                         DiscoveryCase{kOv7739, "OV7739", &CImageSensorOV7739::IsAttached},
                                         DiscoveryCase{kOv9762, "OV9762", &CImageSensorOV9762::IsAttached},
                                         DiscoveryCase{kImx354, "IMX354", &CImageSensorIMX354::IsAttached},
                                         DiscoveryCase{kImx314, "IMX314", &CImageSensorIMX314::IsAttached,
                                                       _sensorArrayZorvu_CH2},
                                         DiscoveryCase{kVd56, "VD56G0", &CImageSensorVD56G0::IsAttached},
                                         DiscoveryCase{kNoSensor, nullptr, nullptr}),
                         [](testing::TestParamInfo<DiscoveryCase> const& i) {
                           return std::string(i.param.name != nullptr ? i.param.name : "NoSensor");
                         });

// The focus actuator, flash and LED of a module, found by the reset action
// on the channel's focus and flash buses (bus 1 for channel 0 of the default
// board). The module's sensor is a stand-in whose description says which
// devices the module has; it answers as a sensor with an LED-flash driver
// of the LM3566 kind.
struct ModuleCase {
  char const* name;
  bool focusPresent, flashPresent;  // what the sensor's description says
  bool chipsNack;                   // the actuator and flash chips do not acknowledge
  bool focusFound, flashFound;
};
ModuleCase moduleCase;

class ModuleSensor : public CImageSensorDummyBase {
 public:
  ModuleSensor(char const* name, CObject* parent)
      : CImageSensorDummyBase(name, parent, false, CImageSensorDummy::configs, 4, 4) {}
  int IDGet() override { return 0x337; }
  int InfoGet(sCImageSensorInfo* info) override {
    if (CImageSensorDummyBase::InfoGet(info) != 0) return 1;
    info->module.focusPresent = moduleCase.focusPresent ? 1 : 0;
    info->module.focusId = 5;  // the plain AD5816 module
    info->module.ledPresent = moduleCase.flashPresent ? 1 : 0;
    return 0;
  }
  u32 ModuleLEDDriverGet() override { return moduleCase.flashPresent ? 0x1ED : 0; }
  static CImageSensor* Probe(CSMBusController*, char const* name, CObject* parent, sSensorModuleDeviceData const*, u8,
                             u64) {
    return new ModuleSensor(name, parent);
  }
};
sImageSensorProbeEntry const kModuleSensorList[] = {{&ModuleSensor::Probe, nullptr}, {nullptr, nullptr}};

u32 FocusIndexOf(AutoFocusProbeFn probe) {
  for (u32 i = 0; focusArray[i] != nullptr; ++i)
    if (focusArray[i] == probe) return i;
  return 99;
}

class ModuleDevices : public fwtest::BoardTest, public testing::WithParamInterface<ModuleCase> {};

TEST_P(ModuleDevices, FocusFlashAndLedFoundOnTheModuleBuses) {
  moduleCase = GetParam();
  chips::AD5816Chip actuator;
  chips::Lm3566Chip flash;
  actuator.faults.nackAddress = flash.faults.nackAddress = moduleCase.chipsNack;
  chips::Bus(kBus).Attach(&actuator);
  chips::Bus(kBus).Attach(&flash);
  static bool focusFound, flashFound, focusOnChannel, flashOnChannel;
  static u32 focusIndex, strobeIndex, led;
  static std::string focusName;
  static std::vector<std::string> traces;
  // The focus walk starts past the AD5816 entry and two entries that take
  // other module codes for the same chip, so it wraps round to it.
  static u32 const plain = FocusIndexOf(&CAutoFocusAD5816::IsAttached), start = plain + 1;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageCaptureVuno::autoFocusDiscoverIndex[0] = start;
        CImageCaptureVuno::strobeDiscoverIndex[0] = 1;
        CTimeProfiler* profiler = CTimeProfiler::instance;
        if (profiler == nullptr)
          profiler = new CTimeProfiler("TESTProfiler", CEnvironment::instance, 32, &IspTimeCodeGet, nullptr, nullptr);
        new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
        profiler->ProfilingBegin();
        CSystemConfigurator::ConnectivitiesGet(0)->probeList = kModuleSensorList;
        auto* cap = new CImageCaptureVuno(CEnvironment::instance, "BackWide", 60, 0, false);
        cap->Run();
        CAutoFocusDevice* f = cap->FocusDeviceGet();
        focusFound = f != nullptr;
        focusName = f != nullptr ? f->Name() : "";
        focusOnChannel = cap->AttachedGet(6) == f;
        flashFound = cap->StrobeDeviceGet() != nullptr;
        flashOnChannel = cap->AttachedGet(7) == (CDeviceDriver*)cap->StrobeDeviceGet();
        focusIndex = CImageCaptureVuno::autoFocusDiscoverIndex[0];
        strobeIndex = CImageCaptureVuno::strobeDiscoverIndex[0];
        led = cap->LEDHandleGet();
        profiler->ProfilingEnd();
        traces.clear();
        for (u32 i = profiler->OldestIndex(); i != profiler->WriteIndex(); i = (i + 1) % 32)
          traces.push_back(profiler->Event((int)i)->label);
      },
      {}, 5 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  size_t toActuator = 0, toFlash = 0;
  for (auto const& t : chips::Bus(kBus).transfers) {
    toActuator += t.address == 0x0E;
    toFlash += t.address == chips::Lm3566Chip::kAddress;
  }
  chips::Bus(kBus).Detach(&actuator);
  chips::Bus(kBus).Detach(&flash);
  EXPECT_EQ(focusFound, moduleCase.focusFound) << log;
  EXPECT_EQ(flashFound, moduleCase.flashFound) << log;
  EXPECT_TRUE(focusOnChannel);
  EXPECT_TRUE(flashOnChannel);
  EXPECT_EQ(strobeIndex, 1u);  // the flash list index is kept as it was
  EXPECT_EQ(led, moduleCase.flashPresent ? 0x1EDu : 0u);
  if (moduleCase.focusFound) {
    EXPECT_EQ(focusIndex, plain);
    EXPECT_EQ(focusName, "BackWideAutoFocus");
  } else {
    EXPECT_EQ(focusIndex, start);  // unchanged when nothing answered
  }
  // The reset action's steps, traced in their order.
  std::vector<std::string> const steps = {"IC_SensorDiscover", "ModuleInfoGet", "SensorBooted", "IC_AutoFocusDiscover",
                                          "IC_StrobeDiscover"};
  EXPECT_EQ(traces, steps);
  // A module without the device is not probed for it; one that has it is.
  EXPECT_EQ(toActuator != 0, moduleCase.focusPresent);
  EXPECT_EQ(toFlash != 0, moduleCase.flashPresent);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleDevices,
                         testing::Values(ModuleCase{"ActuatorAndFlash", true, true, false, true, true},
                                         ModuleCase{"Neither", false, false, false, false, false},
                                         ModuleCase{"DevicesNack", true, true, true, false, false}),
                         [](testing::TestParamInfo<ModuleCase> const& i) { return std::string(i.param.name); });

// An emulated sensor put in place of the IMX229 by the host's property
// write, then the real sensor reinstated. The emulated sensor answers only
// with the host's module record (boot argument 3) marking it simulated.
struct FakeCase {
  char const* name;
  bool withRecord;
};
class FakeSensor : public fwtest::BoardTest, public testing::WithParamInterface<FakeCase> {};

TEST_P(FakeSensor, InstalledByPropertyAndRealSensorReinstated) {
  FakeCase const c = GetParam();
  static World w;
  world = &w;
  static u64 const record = Shared(0x7000000);
  static bool withRecord;
  withRecord = c.withRecord;
  static u32 idReal = 0, idFake = 0, idAfterZero = 0, idBack = 0;
  static int statuses[3] = {-1, -1, -1};
  static bool tuningFollows = false, realKept = false;
  host::Config config;
  config.bootArgs = std::vector<uint32_t>(4, 0);
  config.bootArgs[3] = (uint32_t)record;
  ASSERT_TRUE(RunInTask(
      [] {
        // Part number 0 (any), simulation word 1.
        auto* h = (sHostModuleRecordHeader*)(uintptr_t)record;
        std::memset(h, 0, sizeof *h + 8);
        h->length = 8;
        if (withRecord) ((u8*)(h + 1))[4] = 1;
        Rig rig;
        rig.Up();
        unsigned long ch = (unsigned long)rig.cap->FirstChannel();
        CImageSensor* real = rig.cap->SensorDeviceGet();
        ASSERT_NE(real, nullptr);
        idReal = (u32)real->IDGet();
        statuses[0] = rig.cap->PropertyWrite(ch, 0x5B0, 0x314);
        idFake = (u32)rig.cap->SensorDeviceGet()->IDGet();
        CSensorTuningParam* t = rig.cap->TuningParamsGet();
        tuningFollows = t != nullptr && t->ImageSensorHandleGet() == rig.cap->SensorDeviceGet();
        statuses[1] = rig.cap->PropertyWrite(ch, 0x5B0, 0);
        idAfterZero = (u32)rig.cap->SensorDeviceGet()->IDGet();
        statuses[2] = rig.cap->PropertyWrite(ch, 0x5B0, 0xBEEF);
        realKept = rig.cap->SensorDeviceGet() == real;
        idBack = (u32)rig.cap->SensorDeviceGet()->IDGet();
        // The capture state started over: with its configuration set again
        // the real sensor streams.
        rig.cap->ConfigurationSet(ch, kConfig, true);
        rig.StreamOn();
        rig.WaitDelivered(5, 1000);
        EXPECT_GE(rig.frames.size(), 5u);
        EXPECT_EQ(rig.StreamOff(), 0);
        rig.Idle(50);
      },
      config, 10 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  for (int s : statuses) EXPECT_EQ(s, 0);
  EXPECT_EQ(idReal, 0x229u);
  EXPECT_EQ(idFake, c.withRecord ? 0x314u : 0x229u) << log;
  EXPECT_TRUE(tuningFollows);
  EXPECT_EQ(idAfterZero, idFake);  // id 0 changes nothing
  EXPECT_NE(log.find("restore sensor back is NOT supported yet"), std::string::npos);
  EXPECT_TRUE(realKept);
  EXPECT_EQ(idBack, 0x229u);
}

INSTANTIATE_TEST_SUITE_P(Record, FakeSensor,
                         testing::Values(FakeCase{"Simulated", true}, FakeCase{"NoSimulationWord", false}),
                         [](testing::TestParamInfo<FakeCase> const& i) { return std::string(i.param.name); });

// The capture's sensor-install command (75): each id as the command answers
// it, and the sensor the channel has after it. The command takes the capture
// object down first; with the real sensor back it streams again.
TEST_F(CaptureStream, SensorInstallCommandPutsTheSensorOfTheIdInPlace) {
  struct Step {
    u32 id;
    int status;  // the command's answer
    u32 after;   // the sensor id the channel then has
  };
  static Step const steps[] = {
      {0x314, 0, 0x314},   // the emulated sensor
      {0, -1, 0x314},      // restoring is refused: nothing changes
      {0x777, 0, 0x314},   // another emulated one: the same list answers again
      {0xBEEF, 0, 0x229},  // the real sensor reinstated
      {0xBEEF, -1, 0x229}, // nothing saved any more
  };
  static World w;
  world = &w;
  static u64 const record = Shared(0x7000000);
  static int status[5];
  static u32 after[5];
  static bool realBack = false;
  static size_t frames = 0;
  host::Config config;
  config.bootArgs = std::vector<uint32_t>(4, 0);
  config.bootArgs[3] = (uint32_t)record;
  ASSERT_TRUE(RunInTask(
      [] {
        auto* h = (sHostModuleRecordHeader*)(uintptr_t)record;
        std::memset(h, 0, sizeof *h + 8);
        h->length = 8;
        ((u8*)(h + 1))[4] = 1;  // simulated
        Rig rig;
        rig.Up();
        unsigned long ch = (unsigned long)rig.cap->FirstChannel();
        CImageSensor* real = rig.cap->SensorDeviceGet();
        for (size_t i = 0; i < 5; ++i) {
          int const rc = rig.cap->SensorInstall(ch, steps[i].id);
          status[i] = rc == 0 ? 0 : -1;
          after[i] = (u32)rig.cap->SensorDeviceGet()->IDGet();
        }
        realBack = rig.cap->SensorDeviceGet() == real;
        rig.cap->ConfigurationSet(ch, kConfig, true);
        rig.StreamOn();
        rig.WaitDelivered(5, 1000);
        frames = rig.frames.size();
        EXPECT_EQ(rig.StreamOff(), 0);
        rig.Idle(50);
      },
      config, 10 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << steps[i].id << " (step " << i << ")");
    EXPECT_EQ(status[i], steps[i].status) << log;
    EXPECT_EQ(after[i], steps[i].after);
  }
  EXPECT_NE(log.find("restore sensor back is NOT supported yet"), std::string::npos);
  EXPECT_EQ(log.find("capture command 75 not supported"), std::string::npos);
  EXPECT_TRUE(realBack);
  EXPECT_GE(frames, 5u);
}

// The host's property commands on a camera ready to stream: each write is
// answered 0 and the read gives back what the property keeps.
TEST_F(CaptureStream, PropertiesWrittenAndReadByCommand) {
  struct Case {
    u32 id, written, read;
  };
  static Case const cases[] = {
      {0x500, 7, 7},         // a plain word
      {0x507, 5, 1},         // a flag
      {0x50C, 1, 0},         // a write-only flag reads 0
      {0x530, 0, 1},         // a written 0 is kept as 1
      {0x5A3, 5, 5},         // kept with an offset, read back without it
      {0x5A4, 0x1FF, 0xFF},  // a byte
      {0x1234, 99, 0},       // not a property: 0, nothing kept
  };
  constexpr size_t n = sizeof cases / sizeof cases[0];
  static int writeStatus[n], readStatus[n];
  static u32 got[n];
  static u32 unsetOffset = 1;
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.Up();
        unsigned long ch = (unsigned long)rig.cap->FirstChannel();
        u32 v = 0xDEAD;
        rig.cap->PropertyRead(ch, 0x5A3, &v);
        unsetOffset = v;
        for (size_t i = 0; i < n; ++i) {
          writeStatus[i] = rig.cap->PropertyWrite(ch, cases[i].id, cases[i].written);
          got[i] = 0xDEADBEEF;
          readStatus[i] = rig.cap->PropertyRead(ch, cases[i].id, &got[i]);
        }
      },
      {}, 5 * board::kSecond));
  Shutdown();
  EXPECT_EQ(unsetOffset, 0u);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(testing::Message() << "property 0x" << std::hex << cases[i].id);
    EXPECT_EQ(writeStatus[i], 0);
    EXPECT_EQ(readStatus[i], 0);
    EXPECT_EQ(got[i], cases[i].read);
  }
}

// Properties that act: the host-metadata section switch (twice restores the
// layout), the two-way switch's steps, a device reset by type and a
// property refused with a log line.
TEST_F(CaptureStream, PropertiesThatAct) {
  static u32 flagBefore = 9, flagAfter = 9, lengthBefore = 0, lengthToggled = 0;
  static bool layoutRestored = false, filterCleared = false;
  static std::vector<u32> switchStates;
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.Up();
        unsigned long ch = (unsigned long)rig.cap->FirstChannel();
        CHostMetaDirectory& d = rig.cap->HostDirectory();
        u32 before[kHostMetaSections];
        for (u32 i = 0; i < kHostMetaSections; ++i) before[i] = d.Offset(i);
        lengthBefore = d.Length();
        // A read's value word names the section.
        flagBefore = flagAfter = 3;
        rig.cap->PropertyRead(ch, 0x502, &flagBefore);
        rig.cap->PropertyWrite(ch, 0x502, 3);
        rig.cap->PropertyRead(ch, 0x502, &flagAfter);
        lengthToggled = d.Length();
        rig.cap->PropertyWrite(ch, 0x502, 3);
        layoutRestored = d.Length() == lengthBefore;
        for (u32 i = 0; i < kHostMetaSections; ++i) layoutRestored = layoutRestored && d.Offset(i) == before[i];
        // Off, turning on, on (by the part that reads it), turning off.
        for (u32 v : {1u, 1u, 0u, 0u}) {
          rig.cap->PropertyWrite(ch, 0x580, v);
          u32 state = 9;
          rig.cap->PropertyRead(ch, 0x580, &state);
          switchStates.push_back(state);
        }
        // Device type 8: the display-link receiver starts over.
        CLPDPVuno* lpdp = rig.cap->LPDPGet();
        ASSERT_NE(lpdp, nullptr);
        lpdp->PHYExternalFilterEnable(true);
        rig.cap->PropertyWrite(ch, 0x541, 8);
        filterCleared = !lpdp->ExternalFilter();
        rig.cap->PropertyWrite(ch, 0x533, 1);
      },
      {}, 5 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  EXPECT_EQ(flagAfter, 1u - flagBefore);
  EXPECT_NE(lengthToggled, lengthBefore);
  EXPECT_TRUE(layoutRestored);
  EXPECT_EQ(switchStates, (std::vector<u32>{3, 3, 1, 1}));
  EXPECT_TRUE(filterCleared);
  EXPECT_NE(log.find("Property not supported: 0x533"), std::string::npos);
}

// The flash driver's settings written by property reach the driver found on
// the module (the LM3566 warns of a main-flash limit above its preset).
TEST_F(CaptureStream, FlashPropertiesReachTheFlashDriver) {
  moduleCase = ModuleCase{"ActuatorAndFlash", true, true, false, true, true};
  chips::AD5816Chip actuator;
  chips::Lm3566Chip flash;
  chips::Bus(kBus).Attach(&actuator);
  chips::Bus(kBus).Attach(&flash);
  static bool flashFound = false;
  ASSERT_TRUE(RunInTask(
      [] {
        new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
        CSystemConfigurator::ConnectivitiesGet(0)->probeList = kModuleSensorList;
        auto* cap = new CImageCaptureVuno(CEnvironment::instance, "BackWide", 60, 0, false);
        cap->Run();
        flashFound = cap->StrobeDeviceGet() != nullptr;
        unsigned long ch = (unsigned long)cap->FirstChannel();
        cap->PropertyWrite(ch, 0x3104, 0xF5);
      },
      {}, 5 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  chips::Bus(kBus).Detach(&actuator);
  chips::Bus(kBus).Detach(&flash);
  ASSERT_TRUE(flashFound);
  EXPECT_NE(log.find("ISP_PROPERTY_IC_STROBE_STROBE_CURRENT_OVERRIDE: value: 0xf5"), std::string::npos) << log;
  EXPECT_NE(log.find("LEDMainFlashCurrentLimitSet: Exceeding preset Max: 0xf500"), std::string::npos) << log;
}

// A per-frame metadata pool whose buffers are smaller than the record is
// refused at binding: streaming never takes a buffer from it.
TEST_F(CaptureStream, MetadataPoolTooSmallForTheRecordIsRefused) {
  static World w;
  world = &w;
  static unsigned long freeAfter = 0;
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        CBufferPoolStatic* small = PoolIn("ICMetaSmall", 0, 8, 100);
        rig.meta = small;
        rig.Up();
        rig.StreamOn();
        rig.Idle(200);
        rig.StreamOff();
        rig.Idle(50);
        freeAfter = Rig::Free(small);
      },
      {}, 5 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  EXPECT_NE(log.find("metadata pool ICMetaSmall of 100-byte buffers refused"), std::string::npos) << log;
  EXPECT_EQ(freeAfter, 8u);
}

// The receiver error injected by property: at once on a camera without a
// focus actuator, 200 to 380 ms later from an ISP timer on one with it.
class ReceiverErrorInjection : public fwtest::BoardTest, public testing::WithParamInterface<bool> {};

TEST_P(ReceiverErrorInjection, RaisedByProperty) {
  bool const withFocus = GetParam();
  moduleCase = ModuleCase{"", withFocus, false, false, withFocus, false};
  chips::AD5816Chip actuator;
  chips::Bus(kBus).Attach(&actuator);
  static bool focusFound = false, atOnce = false, at150 = false, at400 = false;
  ASSERT_TRUE(RunInTask(
      [] {
        new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
        CSystemConfigurator::ConnectivitiesGet(0)->probeList = kModuleSensorList;
        auto* cap = new CImageCaptureVuno(CEnvironment::instance, "BackWide", 60, 0, false);
        cap->Run();
        cap->Start();
        focusFound = cap->FocusDeviceGet() != nullptr;
        cap->PropertyWrite((unsigned long)cap->FirstChannel(), 0x501, 1);
        KS_delay(0, 1);  // the capture task takes the signal after the command's answer
        atOnce = (cap->ErrorFlags() & 1) != 0;
        KS_delay(0, 150);
        at150 = (cap->ErrorFlags() & 1) != 0;
        KS_delay(0, 250);
        at400 = (cap->ErrorFlags() & 1) != 0;
      },
      {}, 5 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  chips::Bus(kBus).Detach(&actuator);
  ASSERT_EQ(focusFound, withFocus);
  EXPECT_EQ(atOnce, !withFocus);
  EXPECT_EQ(at150, !withFocus);
  EXPECT_TRUE(at400) << log;
  EXPECT_NE(log.find("Got mipiError!"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Focus, ReceiverErrorInjection, testing::Bool(), [](testing::TestParamInfo<bool> const& i) {
  return std::string(i.param ? "WithActuator" : "WithoutActuator");
});

}  // namespace

namespace {

// A streaming OV9762 switched to its binned low-light readout and back, as
// an exposure result asking for it does: the sensor takes the held context
// at the frame start after the switch, the frames delivered stay numbered
// one after the other, and the light the frame collects (exposure x gain)
// follows the binning ratio.
struct Ov9762World {
  chips::Ov9762 model;
  Ov9762World() {
    model.keepFrames = true;
    model.render.light.lux = 20;
    model.Connect(&isp::Mipi(0));
    chips::Bus(kBus).Attach(&model);
  }
  ~Ov9762World() {
    model.Halt();
    chips::Bus(kBus).Detach(&model);
  }
};

double Light(chips::SensorFrame const& f) { return f.exposureLines * f.lineTimeSeconds * f.analogGain; }

}  // namespace

TEST_F(CaptureStream, Ov9762ContextSwitchToBinnedAndBack) {
  static Ov9762World w;
  static std::vector<Delivered> got;
  static size_t switchFrame[2] = {0, 0};
  static int states[2] = {-1, -1};
  static u32 kinds[2] = {0, 0};
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.cap->Run();
        unsigned long ch = (unsigned long)rig.cap->FirstChannel();
        rig.cap->BindBufferPool(ch, 0, kICPoolMeta, rig.meta);
        rig.cap->BindBufferPool(ch, 0, kICPoolRaw, rig.raw);
        rig.cap->BindBufferPool(ch, 0, kICPoolHostMeta, rig.host);
        rig.cap->BindOutput(ch, 0, kICOut, &rig.out);
        rig.cap->BindOutput(ch, 0, kICStatOut0, &rig.stat);
        rig.cap->Start();
        rig.cap->ConfigurationSet(ch, 0, true);
        rig.StreamOn();
        rig.WaitDelivered(5, 3000);
        // An exposure result in force before the switch: 500 lines at unity gain.
        sAEMetaData r;
        memset(r.bytes, 0, sizeof r.bytes);
        r.Set<u32>(kAEFlags, kAEUpdExposure | kAEUpdGain);
        r.Set<u32>(kAEExposure, 500u * 1864u);
        r.Set<u16>(kAEAnalogGain, 256);
        r.Set<u16>(kAEDigitalGain, 256);
        r.Set<u16>(kAEThirdGain, 256);
        r.Set<u16>(kAEFrameNumber, u16(rig.frames.back().frameNumber + 1));
        r.Set<i32>(kAEContextRequest, -1);
        rig.cap->AEUpdateSplitAndEnque(&r, false);
        rig.WaitDelivered(15, 3000);
        for (int i = 0; i < 2; ++i) {
          rig.cap->ContextSwitchPost(i == 0 ? 0 : 1);  // to low light, back to normal
          // The switch runs after the frame in hand is done; the sensor takes
          // the new readout at the next frame start.
          for (int t = 0; t < 500 && rig.cap->SwitchState() == CImageCaptureVano::CsRequested; ++t) {
            rig.Drain();
            KS_delay(0, 1);
          }
          switchFrame[i] = w.model.frames.size();
          rig.WaitDelivered(rig.frames.size() + 15, 3000);
          states[i] = rig.cap->SwitchState();
          kinds[i] = rig.cap->ReadoutKind();
        }
        EXPECT_EQ(rig.StreamOff(), 0);
        rig.Idle(100);
        got = rig.frames;
      },
      {}, 20 * board::kSecond));
  std::string log = TerminalText();
  std::vector<chips::SensorFrame> const f = w.model.frames;
  std::vector<chips::Transfer> const bus = chips::Bus(kBus).transfers;
  Shutdown();
  ASSERT_GE(got.size(), 45u) << log;
  // Numbered one after the other, but for the frames the sensor sends while
  // the switch waits for the new readout's first frame to end.
  std::vector<std::pair<u32, u32>> gaps;
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_GT(got[i].frameNumber, got[i - 1].frameNumber) << "frame " << i;
    if (got[i].frameNumber != got[i - 1].frameNumber + 1) gaps.emplace_back(got[i - 1].frameNumber, got[i].frameNumber);
  }
  EXPECT_EQ(gaps.size(), 2u);
  for (auto const& g : gaps) std::printf("frames %u..%u not delivered (the switch)\n", g.first + 1, g.second - 1);
  EXPECT_EQ(states[0], CImageCaptureVano::CsIdle);
  EXPECT_EQ(kinds[0], 1u);
  EXPECT_EQ(kinds[1], 0u);
  u16 const sizes[2][2] = {{640, 480}, {1280, 960}};
  double const ratio[2] = {0.5, 2.0};  // binning gain 0x80 against 0x100
  for (int i = 0; i < 2; ++i) {
    size_t const n = switchFrame[i];
    ASSERT_GT(f.size(), n + 2) << log;
    SCOPED_TRACE(testing::Message() << "switch " << i << " at sensor frame " << n);
    EXPECT_EQ(f[n - 1].width, sizes[1 - i][0]);
    EXPECT_EQ(f[n].width, sizes[i][0]);
    EXPECT_EQ(f[n].height, sizes[i][1]);
    for (size_t k = n; k + 1 < f.size() && k < n + 10; ++k) EXPECT_EQ(f[k].sequence + 1, f[k + 1].sequence);
    // Gain latches at the frame start, exposure one frame later: both new
    // from the second frame of the new readout.
    double const before = Light(f[n - 1]), after = Light(f[n + 1]);
    EXPECT_NEAR(after / before, ratio[i], 0.01 * ratio[i]);
    std::printf("switch %d: sensor frame %zu is %u x %u; light %.3f ms x gain -> %.3f (ratio %.4f, expected %.2f)\n",
                i, n, f[n].width, f[n].height, before * 1e3, after * 1e3, after / before, ratio[i]);
    // The sensor's bus in the vertical blank before the new readout's first
    // frame: the switch's writes (address byte and data bytes each).
    size_t transfers = 0, bytes = 0;
    board::Time first = 0, last = 0;
    for (chips::Transfer const& x : bus) {
      if (x.start < f[n - 1].end || x.start >= f[n].start) continue;
      if (transfers++ == 0) first = x.start;
      bytes += 1 + x.bytes.size();
      last = x.end;
    }
    EXPECT_GT(transfers, 0u);
    EXPECT_LE(last, f[n].start);
    std::printf("switch %d: %zu transfers, %zu bytes on the bus over %.3f ms of a %.3f ms vertical blank\n", i,
                transfers, bytes, double(last - first) / 1e6, double(f[n].start - f[n - 1].end) / 1e6);
  }
  std::printf("delivered %zu frames, numbers %u..%u\n", got.size(), got.front().frameNumber, got.back().frameNumber);
  if (HasFailure()) {
    for (auto const& [reg, v] : w.model.writes)
      if (reg == 0x3208 || reg == 0x0100) std::printf("write %04x = %02x\n", reg, v);
    std::printf("%s\n", log.c_str());
  }
}

// A configuration without a binned partner: the low-light request only
// records the readout kind; the sensor streams on as it was.
TEST_F(CaptureStream, Ov9762WithoutALowLightPartnerOnlyRecordsTheKind) {
  static Ov9762World w;
  static int state = -1;
  static u32 kind = 0;
  static size_t delivered = 0, framesAt = 0;
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.cap->Run();
        unsigned long ch = (unsigned long)rig.cap->FirstChannel();
        rig.cap->BindBufferPool(ch, 0, kICPoolMeta, rig.meta);
        rig.cap->BindBufferPool(ch, 0, kICPoolRaw, rig.raw);
        rig.cap->BindBufferPool(ch, 0, kICPoolHostMeta, rig.host);
        rig.cap->BindOutput(ch, 0, kICOut, &rig.out);
        rig.cap->BindOutput(ch, 0, kICStatOut0, &rig.stat);
        rig.cap->Start();
        rig.cap->ConfigurationSet(ch, 1, true);  // 1376 x 776
        rig.StreamOn();
        rig.WaitDelivered(5, 3000);
        framesAt = w.model.frames.size();
        rig.cap->ContextSwitchPost(0);
        state = rig.cap->SwitchState();
        kind = rig.cap->ReadoutKind();
        rig.WaitDelivered(rig.frames.size() + 5, 3000);
        delivered = rig.frames.size();
        EXPECT_EQ(rig.StreamOff(), 0);
        rig.Idle(100);
      },
      {}, 20 * board::kSecond));
  std::vector<chips::SensorFrame> const f = w.model.frames;
  Shutdown();
  EXPECT_EQ(state, CImageCaptureVano::CsIdle);
  EXPECT_EQ(kind, 1u);
  EXPECT_GE(delivered, 10u);
  for (size_t k = framesAt; k < f.size(); ++k) EXPECT_EQ(f[k].width, 1376) << "sensor frame " << k;
  std::printf("no partner: readout kind %u recorded, %zu frames delivered at 1376 x 776\n", kind, delivered);
}

// The second camera of a pair changes its frame rate while streaming: the
// sensor's frame interval follows the rate on the virtual clock, the record
// carries it, the stream goes on numbered one after the other; a rate of 0
// is refused and changes nothing.
TEST_F(CaptureStream, SecondCameraRateUpdateMovesTheSensorsFrameInterval) {
  static World w;
  static std::vector<Delivered> got;
  static size_t marks[3] = {0, 0, 0};
  static int results[2] = {-9, -9};
  static u32 rates[2] = {0, 0};
  ASSERT_TRUE(RunInTask(
      [] {
        Rig rig;
        rig.Up();
        rig.StreamOn();
        rig.WaitDelivered(10, 3000);
        marks[0] = w.model.frames.size();
        results[0] = rig.cap->StartStreamingSlaveVUpdate(15u << 8);
        rates[0] = rig.cap->CurrentRecord() != nullptr ? rig.cap->CurrentRecord()->frameRate : 0;
        rig.WaitDelivered(rig.frames.size() + 12, 3000);
        marks[1] = w.model.frames.size();
        results[1] = rig.cap->StartStreamingSlaveVUpdate(0);
        rates[1] = rig.cap->CurrentRecord() != nullptr ? rig.cap->CurrentRecord()->frameRate : 0;
        rig.WaitDelivered(rig.frames.size() + 6, 3000);
        marks[2] = w.model.frames.size();
        EXPECT_EQ(rig.StreamOff(), 0);
        rig.Idle(100);
        got = rig.frames;
      },
      {}, 20 * board::kSecond));
  std::string log = TerminalText();
  std::vector<chips::SensorFrame> const f = w.model.frames;
  Shutdown();
  ASSERT_GE(got.size(), 28u) << log;
  ExpectContiguous(got, 0, got.size());
  EXPECT_EQ(results[0], 0) << log;
  EXPECT_EQ(rates[0], 15u << 8);
  EXPECT_NE(results[1], 0);
  EXPECT_EQ(rates[1], 15u << 8);
  EXPECT_NE(log.find("slave frame rate 0 refused"), std::string::npos);
  // Mean start-to-start interval (ms) of the sensor frames [from, to).
  auto interval = [&](size_t from, size_t to) {
    return to > from + 1 ? double(f[to - 1].start - f[from].start) / double(to - 1 - from) / 1e6 : 0.0;
  };
  double const before = interval(2, marks[0]);
  double const after = interval(marks[0] + 3, marks[1]);
  double const refused = interval(marks[1] + 1, marks[2]);
  std::printf("second camera's frame interval: %.4f ms, after 15 fps %.4f ms, after a refused 0 %.4f ms\n", before,
              after, refused);
  EXPECT_LT(before, 10.0);  // the mode's own rate, near 120 frames a second
  EXPECT_NEAR(after, 1000.0 / 15, 0.01);
  EXPECT_NEAR(refused, after, 0.001);
}
