// The capture commands' handlers, each command sent to the capture object's
// channel as the host command controller sends it: its answer and what it
// changed (capture state, the exposure record handed to the split, the
// records it filled, the bus transfer it made).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "CaptureStandIn.h"
#include "bases/CAutoFocusDevice.h"
#include "bases/CStrobeDriver.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/STROBE/CStrobeMorvat.h"
#include "filters/IC/CICProjectorControl.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "board/board.h"

namespace {

using namespace ictest;

bool Logged(char const* text) { return fwtest::LogText().find(text) != std::string::npos; }

// An argument area: fields of 1, 2, 4 or 8 bytes at their offsets.
struct F {
  u32 off, width;
  u64 value;
};
struct Args {
  u8 b[kCICArgsMax] = {};
  Args(std::initializer_list<F> fields = {}) {
    for (auto const& f : fields) memcpy(b + f.off, &f.value, f.width);
  }
  template <class T>
  T At(u32 off) const {
    T v;
    memcpy(&v, b + off, sizeof v);
    return v;
  }
};
u64 Addr(void const* p) { return (u64)(uintptr_t)p; }

// A sensor with module memory, a minimum frame rate and the calls the
// commands make noted.
class Sensor : public StubSensor {
 public:
  Sensor() {
    cfg.minFrameRate = 5 * 256;  // the longest frame: 3000 lines
    cfg.pixelFormat = 2;         // 12 bits
    nvm.resize(64);
    for (unsigned i = 0; i < nvm.size(); i++) nvm[i] = u8(0x40 + i);
    nvmData = nvm.data();
    nvmDataSize = u32(nvm.size());
    nvmLoaded = 1;
  }
  ~Sensor() override { nvmData = nullptr; }  // the test's memory, not the heap's
  void TestPatternSet(u32 p) override { pattern = p; }
  u8 IsStreaming() override { return streamingNow; }
  int BlackLevelClampEnable(bool on) override {
    clamp = on ? 1 : 0;
    return 0;
  }
  int SetBinningMode(u32 m) override {
    binning = m;
    return 0;
  }
  std::vector<u8> nvm;
  u32 pattern = 0, binning = 0;
  int clamp = -1;
  u8 streamingNow = 0;
};

// A bus whose transfers are noted; reads answer 0xA0, 0xA1, ...
class Bus : public CSMBusControllerDummy {
 public:
  Bus() : CSMBusControllerDummy("TestBus", nullptr, nullptr, 0, 0) {}
  int Read(u16 address, u8 const* sub, u64 subLength, u8* buffer, u64 length, u32) override {
    Note('R', address, sub, subLength, nullptr, length);
    for (u64 i = 0; i < length; i++) buffer[i] = u8(0xA0 + i);
    return rc;
  }
  int Write(u16 address, u8 const* sub, u64 subLength, u8 const* data, u64 length, u32) override {
    Note('W', address, sub, subLength, data, length);
    return rc;
  }
  using CSMBusControllerDummy::Write;
  void Note(char kind, u16 address, u8 const* sub, u64 subLength, u8 const* data, u64 length) {
    std::string s(1, kind);
    s += " " + std::to_string(address) + " reg";
    for (u64 i = 0; i < subLength; i++) s += " " + std::to_string(sub[i]);
    s += " data " + std::to_string(length);
    for (u64 i = 0; data != nullptr && i < length; i++) s += " " + std::to_string(data[i]);
    log.push_back(s);
  }
  std::vector<std::string> log;
  int rc = 0;
};

struct HandlerRig : Rig {
  HandlerRig() { cap.SensorSet(&sn); }
  // Set-up and configuration 0: the object is idle, queued commands run at once.
  void Idle() {
    Up();
    cap.ConfigurationSet(0, 0, true);
  }
  int Send(u32 id, Args& a, int flag = 1) { return cap.Command(id, 0, flag, a.b, sizeof a.b); }
  sAEMetaData const& Record() const { return cap.CmdState().scratch; }
  Sensor sn;
};

// The frame-applied settings, each run in the idle state: answer and effect.
TEST(CaptureFrameCommands, EachSettingTakesEffect) {
  OnBoard([] {
    HandlerRig rig;
    rig.Idle();
    auto const& s = rig.cap.CmdState();
    sCICRect crop = {1, 2, 30, 20};
    struct Row {
      u32 id;
      Args args;
      std::function<void()> check;
    };
    std::vector<Row> rows = {
        {4, Args({{0, 4, 1}}),
         [&] {
           EXPECT_EQ(rig.cap.CurrentConfigIndex(), 1u);
           EXPECT_EQ(rig.cap.OutputWidthGet(), 64);
           EXPECT_EQ(+s.imageRect[0].height, 48u);
           EXPECT_EQ(s.pixelFormat, 2u);
           EXPECT_EQ(rig.cap.FrameRate(), 30u * 256);  // 15 MHz << 8 / (500 x 1000)
           EXPECT_EQ(rig.cap.ProcWindow().input.width, 64u);
         }},
        // A configuration the sensor does not have is refused; the current one stays.
        {4, Args({{0, 4, 9}}),
         [&] {
           EXPECT_EQ(rig.cap.CurrentConfigIndex(), 1u);
           EXPECT_TRUE(Logged("sensor configuration 9 does not exist"));
         }},
        {5, Args(), [] {}},
        {6, Args({{0, 2, 320}, {2, 2, 240}, {4, 8, (u64)2 << 32 | 1}, {12, 8, (u64)20 << 32 | 30}, {20, 4, 77}}),
         [&] {
           EXPECT_EQ(s.captureConfigChanged, 1);
           EXPECT_EQ(memcmp(&s.captureCrop, &crop, sizeof crop), 0);
           EXPECT_EQ(s.captureConfigWord, 77u);
         }},
        {10, Args({{0, 4, 300}, {4, 2, 1}}),
         [&] {
           EXPECT_EQ(s.focusTarget, 300u);
           EXPECT_TRUE(Logged("There is no AF driver!"));
         }},
        {18, Args({{0, 4, 12345}}), [&] { EXPECT_EQ(rig.cap.ManualExposureUs(), 12345u); }},
        {20, Args({{0, 4, 4321}}), [&] { EXPECT_EQ(s.initialExposureUs, 4321u); }},
        {21, Args({{0, 2, 0x180}}), [&] { EXPECT_EQ(rig.cap.ManualAnalogGain(), 0x180); }},
        {25, Args({{0, 2, 1}, {2, 2, 3}}), [&] { EXPECT_EQ(rig.cap.TestPatternGet(), 3u); }},
        {25, Args({{0, 2, 0}, {2, 2, 3}}), [&] { EXPECT_EQ(rig.cap.TestPatternGet(), 0xFFFFFFFFu); }},
        {30, Args({{0, 1, 1}}), [&] { EXPECT_EQ(s.warmStartup, 1); }},
        // Format 0 packed stores 8 bits; format 3 packed 16.
        {42, Args({{0, 4, 0}, {4, 4, 1}, {8, 4, 2}, {12, 1, 1}}),
         [&] {
           EXPECT_EQ(s.sifBits, 8u);
           EXPECT_EQ(rig.cap.FormatWordGet() >> 16 & 0xFF, 0u);
           EXPECT_EQ(rig.cap.FormatWordGet() >> 32 & 0xFF, 0x21u);
           EXPECT_EQ(rig.cap.FormatWordGet() >> 48 & 0xFF, 1u);
         }},
        {42, Args({{0, 4, 3}, {4, 4, 1}}),
         [&] {
           EXPECT_EQ(s.sifBits, 16u);
           EXPECT_EQ(rig.cap.FormatWordGet() >> 16 & 0xFF, 3u);
           EXPECT_EQ(rig.cap.FormatWordGet() >> 48 & 0xFF, 0u);
         }},
        {45, Args({{0, 4, 0x1234}, {4, 4, 0x56}}),
         [] {
           EXPECT_EQ(CImageCaptureVano::setfileMainVersion[0], 0x1234u);
           EXPECT_EQ(CImageCaptureVano::setfileSubVersion[0], 0x56u);
         }},
        {62, Args({{0, 1, 2}}), [&] { EXPECT_EQ(s.lscTableSource, 2); }},
        {88, Args({{0, 4, 15 * 256}}), [&] { EXPECT_EQ(s.requestedFrameRate, 15 * 256); }},
        // Not streaming: the manual values wait for the stream start.
        {92, Args({{0, 4, 9000}, {4, 2, 0x200}, {6, 2, 0x110}, {8, 2, 0x120}, {12, 4, 2560}}),
         [&] {
           EXPECT_EQ(rig.cap.ManualExposureUs(), 9000u);
           EXPECT_EQ(rig.cap.ManualAnalogGain(), 0x200);
           EXPECT_EQ(s.manualSensorDigitalGain, 0x110);
           EXPECT_EQ(rig.cap.ManualIspDigitalGain(), 0x120);
           EXPECT_EQ(rig.cap.ManualFrameRate(), 2560u);
         }},
        {133, Args({{0, 4, 3}}), [&] { EXPECT_EQ(s.orientation, 3u); }},
        {152, Args({{0, 4, 1}}), [&] { EXPECT_EQ(s.previewStream, 1u); }},
        {153, Args({{0, 4, 1}}), [&] { EXPECT_EQ(s.quadFullResMode, 1u); }},
        {163, Args({{0, 1, 1}}), [&] { EXPECT_EQ(s.statsForBlc, 1); }},
        {164, Args({{0, 1, 5}}), [&] { EXPECT_EQ(s.quadConfig, 5); }},
        {166, Args({{0, 4, 0}}), [&] { EXPECT_EQ(s.preparePending, 0); }},
        {167, Args({{0, 1, 4}}), [&] { EXPECT_EQ(s.afStatistics, 4); }},
        // 2048/1024: factor 2, inverse 0.5; a factor of 0 has no inverse.
        {196, Args({{0, 2, 2048}, {2, 2, 0}}),
         [&] {
           EXPECT_FLOAT_EQ(s.fovFactor[0], 2.0f);
           EXPECT_FLOAT_EQ(s.fovInverse[0], 0.5f);
           EXPECT_FLOAT_EQ(s.fovFactor[1], 0.0f);
           EXPECT_FLOAT_EQ(s.fovInverse[1], 0.0f);
         }},
    };
    for (auto& r : rows) {
      SCOPED_TRACE("id " + std::to_string(r.id));
      EXPECT_EQ(rig.Send(r.id, r.args), 0);
      r.check();
    }
  });
}

// While streaming the exposure commands build an exposure record and hand it
// to the split on the next frame boundary: the record's exposure (clocks),
// frame length (lines), update mask and total-exposure product.
TEST(CaptureFrameCommands, ExposureCommandsWhileStreaming) {
  struct Row {
    char const* what;
    u32 id;
    Args args;
    u32 exposure, frameLength, mask;
  } const rows[] = {
      // 10 ms at 15 MHz; 150 lines is below the 500-line frame.
      {"exposure time", 18, Args({{0, 4, 10000}}), 150000, 500, 0x12},
      {"exposure and gain, free rate", 92, Args({{0, 4, 10000}, {4, 2, 0x100}, {6, 2, 0x100}, {8, 2, 0x100}}), 150000,
       500, 0x3E},
      // 10 fps: (15 MHz << 8) / 2560 / 1000 lines.
      {"exposure and gain at 10 fps", 92,
       Args({{0, 4, 10000}, {4, 2, 0x100}, {6, 2, 0x100}, {8, 2, 0x100}, {12, 4, 10 * 256}}), 150000, 1500, 0x3E},
      // 60 fps (above the current 30, so mode 0 applies it) would need 250
      // lines: the nominal 500 stay. No exposure result yet: exposure 0.
      {"frame rate 60", 24, Args({{0, 2, 60 * 256}, {4, 4, 0}}), 0, 500, 0x1E},
      // 15 fps, forced (mode 1): twice the nominal frame.
      {"frame rate 15", 24, Args({{0, 2, 15 * 256}, {4, 4, 1}}), 0, 1000, 0x1E},
  };
  OnBoard([&] {
    HandlerRig rig;
    rig.Stream();
    ASSERT_TRUE(rig.cap.Streaming());
    for (auto const& r : rows) {
      SCOPED_TRACE(r.what);
      Args a = r.args;
      EXPECT_EQ(rig.Send(r.id, a), 0);
      rig.Frame();  // the frame queue runs on the boundary
      sAEMetaData const& rec = rig.Record();
      EXPECT_EQ(rec.Get<u32>(kAEExposure), r.exposure);
      EXPECT_EQ(rec.Get<u32>(kAETotalVSize), r.frameLength);
      EXPECT_EQ(rec.Get<u32>(kAEFlags) & 0x3FF, r.mask);
      if (r.exposure != 0) {
        EXPECT_EQ(rec.Get<u64>(kAETotalProduct), r.exposure);  // unit gains and ratio
      }
    }
  });
}

// Frame rates that change nothing: the current rate again in mode 0, and a
// rate of 0, which would divide the frame length by zero and is refused.
TEST(CaptureFrameCommands, FrameRateThatChangesNothing) {
  OnBoard([] {
    HandlerRig rig;
    rig.Stream();
    u32 before = rig.cap.FrameRate();
    ASSERT_EQ(before, 30u * 256);
    Args same({{0, 2, 30 * 256}, {4, 4, 0}});
    Args zero({{0, 2, 0}, {4, 4, 1}});
    EXPECT_EQ(rig.Send(24, same), 0);
    EXPECT_EQ(rig.Send(24, zero), 0);
    rig.Frame();
    EXPECT_EQ(rig.cap.FrameRate(), before);
    EXPECT_EQ(rig.Record().Get<u32>(kAEFlags), 0u);  // no record was prepared
    EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), 0u);
    EXPECT_TRUE(Logged("frame rate 0 refused"));
    // The same rate with mode 1 is applied.
    Args forced({{0, 2, 30 * 256}, {4, 4, 1}});
    EXPECT_EQ(rig.Send(24, forced), 0);
    rig.Frame();
    EXPECT_EQ(rig.Record().Get<u32>(kAEFlags), 0x1Eu);
  });
}

// The values an exposure command does not set come from the last exposure
// result, or from the defaults without one.
TEST(CaptureFrameCommands, UnsetValuesFromTheLastResult) {
  OnBoard([] {
    HandlerRig rig;
    rig.Stream();
    Args gain({{0, 2, 0x140}});
    EXPECT_EQ(rig.Send(22, gain), 0);  // sensor digital gain
    rig.Frame();
    EXPECT_EQ(rig.Record().Get<u32>(kAEExposure), 1u);
    EXPECT_EQ(rig.Record().Get<u16>(kAEAnalogGain), 0x100);
    EXPECT_EQ(rig.Record().Get<u16>(kAEThirdGain), 0x140);
    EXPECT_EQ(rig.Record().Get<u32>(kAEFlags), u32(kAEUpdSensorDigitalGain));

    static sAEMetaData last;
    memset(&last, 0, sizeof last);
    last.Set<u32>(kAEExposure, 200000);
    last.Set<u16>(kAEAnalogGain, 0x300);
    last.Set<u16>(kAEDigitalGain, 0x180);
    last.Set<u16>(kAETag, 9);
    rig.cap.AeResultNote(&last);
    EXPECT_EQ(rig.Send(22, gain), 0);
    rig.Frame();
    EXPECT_EQ(rig.Record().Get<u32>(kAEExposure), 200000u);
    EXPECT_EQ(rig.Record().Get<u16>(kAEAnalogGain), 0x300);
    EXPECT_EQ(rig.Record().Get<u16>(kAEDigitalGain), 0x180);
    EXPECT_EQ(rig.Record().Get<u16>(kAETag), 9);
    // A frame-rate change keeps the result's exposure within the new frame.
    Args rate({{0, 2, 60 * 256}, {4, 4, 1}});
    last.Set<u32>(kAEExposure, 600000);  // 600 lines
    rig.cap.AeResultNote(&last);
    EXPECT_EQ(rig.Send(24, rate), 0);
    rig.Frame();
    EXPECT_EQ(rig.Record().Get<u32>(kAETotalVSize), 600u);
    EXPECT_EQ(rig.Record().Get<u32>(kAEExposure), 596000u);  // (600 - 4) lines
  });
}

// ---- immediate commands ----

// The commands handled at once: answer and effect, idle, without strobe,
// focus actuator or bus unless the row says otherwise.
TEST(CaptureImmediateCommands, EachCommandTakesEffect) {
  OnBoard([] {
    HandlerRig rig;
    rig.Idle();
    auto const& s = rig.cap.CmdState();
    static u32 word;
    static u64 wide;
    static u16 half;
    static u8 bytes[64];
    struct Row {
      u32 id;
      Args args;
      int status;
      std::function<void(Args const&)> check;
    };
    std::vector<Row> rows = {
        {3, Args({{0, 8, Addr(&word)}}), 0, [](Args const&) { EXPECT_EQ(word, 0u); }},
        {3, Args(), 1, [](Args const&) {}},  // no result word
        {19, Args(), 0, [](Args const& a) { EXPECT_EQ(a.At<u32>(0), 0u); }},
        // A sensor that has read no temperature yet: -1.
        {41, Args({{0, 8, Addr(&half)}}), 0, [](Args const&) { EXPECT_EQ(half, 0xFFFF); }},
        {68, Args({{0, 4, 2}, {8, 8, Addr(&word)}}), 0, [](Args const&) { EXPECT_EQ(word, 0u); }},
        {72, Args({{0, 1, 1}}), 0,
         [&](Args const&) {
           EXPECT_EQ(s.dynamicBlcEnable, 1);
           EXPECT_EQ(rig.sn.clamp, 0);  // the clamp inverts the enable
         }},
        // The history depth is held to 1..64.
        {73, Args({{0, 1, 2}, {1, 1, 0}}), 0, [&](Args const&) { EXPECT_EQ(rig.cap.BlackLevel().historyLength, 1u); }},
        {73, Args({{0, 1, 2}, {1, 1, 200}}), 0,
         [&](Args const&) { EXPECT_EQ(rig.cap.BlackLevel().historyLength, 64u); }},
        {73, Args({{0, 1, 2}, {1, 1, 10}}), 0,
         [&](Args const&) { EXPECT_EQ(rig.cap.BlackLevel().historyLength, 10u); }},
        {80, Args({{0, 4, 0xFFFFFFFF}}), 0, [](Args const& a) { EXPECT_EQ(a.At<u32>(0), 0u); }},
        {84, Args({{0, 4, 2}}), 0, [&](Args const&) { EXPECT_EQ(rig.sn.binning, 2u); }},
        {86, Args({{0, 1, 1}}), 0,
         [&](Args const&) {
           EXPECT_EQ(s.metaNvmEnable, 1);
           EXPECT_EQ(s.metaNvmSize, 64u);
         }},
        {87, Args({{0, 8, Addr(&wide)}}), 0, [](Args const&) { EXPECT_EQ(wide, sizeof(sMetaData)); }},
        {91, Args({{0, 4, 3}}), 0, [&](Args const&) { EXPECT_EQ(s.bankOpMode, 3u); }},
        {94, Args({{0, 4, 1}, {4, 4, 2}, {8, 4, 3}, {12, 4, 4}}), 0,
         [&](Args const&) { EXPECT_EQ(+s.fesCrop1x.height, 4u); }},
        {97, Args({{0, 4, 5}, {8, 4, 60}, {16, 2, 320}, {18, 2, 240}}), 0,
         [&](Args const&) {
           EXPECT_EQ(+s.zoomMerged.outputWindow.width, 60u);
           EXPECT_EQ(+s.zoomMerged.outputSize[1], 240u);
         }},
        // No stabiliser, no position sensing: kept or nothing done.
        {100, Args(), 0, [](Args const&) {}},
        {107, Args({{0, 4, 9}}), 0,
         [&](Args const&) {
           EXPECT_EQ(s.miscOutputLevel, 9u);
           EXPECT_EQ(s.miscOutputSet, 1);
         }},
        {110, Args(), 0, [](Args const&) {}},
        {125, Args({{0, 1, 5}}), 0, [&](Args const&) { EXPECT_EQ(s.apsByte, 0); }},
        {126, Args({{0, 1, 0xFF}}), 0, [](Args const& a) { EXPECT_EQ(a.At<u8>(0), 0); }},
        // No focus pixels: zeros; the next rows' sensor has them.
        {135, Args({{0, 4, 0xFFFFFFFF}, {8, 8, ~0ull}}), 0,
         [&](Args const& a) {
           EXPECT_EQ(a.At<u64>(8), 0u);
           rig.sn.focusPixels = true;
         }},
        // A sensor with focus pixels answers the whole 48-byte description,
        // of the current configuration for a negative one.
        {135, Args({{0, 4, 0xFFFFFFFF}, {52, 4, ~0u}}), 0,
         [&](Args const& a) {
           EXPECT_EQ(a.At<u64>(8), 0x5A5Au);
           EXPECT_EQ(a.At<i32>(16 + 8), 16);
           EXPECT_EQ(a.At<i32>(16 + 32), i32(rig.cap.CurrentConfigIndex()) + 100);
           EXPECT_EQ(a.At<u32>(52), 0u);
         }},
        {135, Args({{0, 4, 1}}), 0,
         [&](Args const& a) {
           EXPECT_EQ(a.At<i32>(16 + 32), 101);
           rig.sn.focusPixels = false;
         }},
        {139, Args(), 0, [](Args const&) {}},  // no projector: nothing to do
        // No projector: the first two results -1, except kind 1/5.
        {147, Args({{0, 4, 2}, {4, 4, 2}, {8, 8, Addr(bytes)}, {16, 8, Addr(bytes + 4)}}), 0,
         [](Args const&) {
           EXPECT_EQ(((i32*)bytes)[0], -1);
           EXPECT_EQ(((i32*)bytes)[1], -1);
         }},
        {147, Args({{0, 4, 1}, {4, 4, 5}, {8, 8, Addr(bytes)}, {16, 8, Addr(bytes + 4)}}), 0,
         [](Args const&) {
           EXPECT_EQ(((i32*)bytes)[0], 0);
           EXPECT_EQ(((i32*)bytes)[1], 0);
         }},
        {150, Args(), 0,
         [](Args const& a) {
           EXPECT_EQ(a.At<u32>(4), 1u);
           EXPECT_TRUE(Logged("CIC_CMD_PROJECTOR_CHANGE_OTP_PAGE - There is no device"));
         }},
        {154, Args({{0, 4, 0}}), 0, [&](Args const&) { EXPECT_EQ(s.fullResCaptures, 1u); }},
        {161, Args(), 0, [&](Args const&) { EXPECT_TRUE(rig.cap.SensorPowered()); }},
        {160, Args(), 0, [&](Args const&) { EXPECT_FALSE(rig.cap.SensorPowered()); }},
        {162, Args({{0, 1, 1}}), 0, [](Args const& a) { EXPECT_EQ(a.At<u32>(4), 1u); }},  // no actuator
        // 12-bit configuration: the level scaled to 16 bits.
        {182, Args({{0, 2, 64}}), 0, [&](Args const&) { EXPECT_EQ(s.blackLevel16, 64 << 4); }},
        {184, Args({{0, 2, 1}}), 0, [](Args const& a) { EXPECT_EQ(a.At<u32>(4), 1u); }},  // the stub refuses
        {185, Args(), 0, [](Args const&) { EXPECT_TRUE(Logged("Cannot get power supply info. Exist?")); }},
        {188, Args({{0, 4, 7}}), 0, [](Args const& a) { EXPECT_EQ(a.At<u32>(0), 0u); }},
        {191, Args({{0, 4, 0x55}}), 0, [](Args const& a) { EXPECT_EQ(a.At<u8>(4), 1); }},
        {202, Args({{0, 1, 7}, {1, 1, 8}, {12, 2, 0x1111}, {14, 2, 0x2222}, {36, 1, 2}}), 0,
         [&](Args const&) {
           EXPECT_EQ(s.ubCount, 2);
           EXPECT_EQ(s.ubProperties[1], 8);
           EXPECT_EQ(s.ubValues[1], 0x2222);
         }},
        {210, Args({{0, 1, 1}}), 0, [&](Args const&) { EXPECT_EQ(s.vhdr[1], 1); }},
    };
    for (auto& r : rows) {
      SCOPED_TRACE("id " + std::to_string(r.id));
      EXPECT_EQ(rig.Send(r.id, r.args), r.status);
      r.check(r.args);
    }
  });
}

// Host counts and indices are held to the memory they index.
TEST(CaptureImmediateCommands, CountsAndIndicesBeyondTheirFieldsAreRefused) {
  OnBoard([] {
    HandlerRig rig;
    rig.Idle();
    Bus bus;
    rig.cap.CommandBusSet(&bus);
    struct Row {
      char const* what;
      u32 id;
      Args args;
    } rows[] = {
        // Register bytes are carried in args 1-7, data bytes in args 16-23.
        {"read, 8 register bytes", 31, Args({{0, 1, 0x36}, {8, 8, 8}, {24, 8, 1}})},
        {"write, 9 data bytes", 32, Args({{0, 1, 0x36}, {8, 8, 2}, {24, 8, 9}})},
        {"write, a huge count", 32, Args({{0, 1, 0x36}, {8, 8, 1}, {24, 8, ~0ull}})},
        {"characterisation entry 16", 59, Args({{0, 1, 16}})},
        {"ISO entry 200", 60, Args({{0, 1, 200}})},
        {"13 frame properties", 202, Args({{36, 1, 13}})},
        {"65 custom settings", 40, Args({{0, 2, 65}})},
    };
    for (auto& r : rows) {
      SCOPED_TRACE(r.what);
      EXPECT_EQ(rig.Send(r.id, r.args), 1);
    }
    EXPECT_TRUE(bus.log.empty());
    EXPECT_EQ(rows[0].args.At<u32>(32), 1u);  // the transfer's result word says failed
    EXPECT_EQ(rig.cap.CmdState().ubCount, 0);
    EXPECT_TRUE(Logged("refused (at most 7 and 8)"));
  });
}

// Raw bus transfers within the fields: the bytes go to the bus and read data
// comes back in the message.
TEST(CaptureImmediateCommands, RawBusTransfers) {
  OnBoard([] {
    HandlerRig rig;
    rig.Idle();
    Args noBus({{0, 1, 0x36}, {8, 8, 1}, {24, 8, 1}});
    EXPECT_EQ(rig.Send(31, noBus), 0);
    EXPECT_EQ(noBus.At<u32>(32), 1u);  // no bus on the channel
    Bus bus;
    rig.cap.CommandBusSet(&bus);
    Args w({{0, 1, 0x36}, {1, 1, 0x30}, {2, 1, 0x08}, {8, 8, 2}, {16, 8, 0x0807060504030201ull}, {24, 8, 8}});
    EXPECT_EQ(rig.Send(32, w), 0);
    EXPECT_EQ(w.At<u32>(32), 0u);
    Args r({{0, 1, 0x36}, {1, 4, 0x07060504}, {8, 8, 7}, {24, 8, 3}});
    EXPECT_EQ(rig.Send(31, r), 0);
    EXPECT_EQ(r.At<u32>(16) & 0xFFFFFF, 0xA2A1A0u);
    bus.rc = -1;
    Args failed({{0, 1, 0x36}, {8, 8, 1}, {24, 8, 1}});
    EXPECT_EQ(rig.Send(31, failed), 0);
    EXPECT_EQ(failed.At<u32>(32), 1u);
    ASSERT_EQ(bus.log.size(), 3u);
    EXPECT_EQ(bus.log[0], "W 54 reg 48 8 data 8 1 2 3 4 5 6 7 8");
    EXPECT_EQ(bus.log[1], "R 54 reg 4 5 6 7 0 0 0 data 3");
  });
}

// Module-memory reads: from the offset, never past the memory's end.
TEST(CaptureImmediateCommands, ModuleMemoryRead) {
  OnBoard([] {
    HandlerRig rig;
    rig.Idle();
    static u8 out[128];
    struct Row {
      u32 device;
      u64 offset, size, got;
      char const* log;
    } const rows[] = {
        {0, 8, 16, 16, nullptr},
        {0, 60, 16, 4, nullptr},  // clamped to what is left
        {0, 64, 16, 0, "Offset(64) is out of range, which is bigger than nvmDataSize(64)"},
        {4, 0, 16, 0, "There is no nonvolatile storage device"},
        {9, 0, 16, 0, "There is no nonvolatile storage Display ALS Calibration device"},
        {12, 0, 16, 0, "There is no device"},
    };
    for (auto const& r : rows) {
      SCOPED_TRACE("device " + std::to_string(r.device) + " offset " + std::to_string(r.offset));
      memset(out, 0, sizeof out);
      Args a({{0, 4, r.device}, {8, 8, Addr(out)}, {16, 8, r.offset}, {24, 8, r.size}});
      EXPECT_EQ(rig.Send(28, a), 0);
      EXPECT_EQ(a.At<u64>(24), r.got);
      if (r.got != 0) {
        EXPECT_EQ(out[0], u8(0x40 + r.offset));
      }
      EXPECT_EQ(out[r.got], 0);  // nothing beyond
      if (r.log != nullptr) {
        EXPECT_TRUE(Logged(r.log));
      }
    }
  });
}

// A lens whose moves are noted, and a flash LED whose requests are.
class Lens : public CAutoFocusDevice {
 public:
  Lens() : CAutoFocusDevice("Lens", nullptr, 0x0C, nullptr) {}
  int MoveToPosition(u16 p) override {
    moves.push_back(p);
    return 0;
  }
  using CAutoFocusDevice::MoveToPosition;
  std::vector<u16> moves;
};
class Flash : public CStrobeDriver {
 public:
  Flash() : CStrobeDriver("Flash", nullptr, nullptr, 0x63, nullptr) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerOff() override { calls.push_back("off"); }
  int SetStrobe(u32, u32) override { return 0; }
  u32 DurationGet() override { return 0; }
  void LEDTorchControl(bool on) override { calls.push_back(on ? "torch on" : "torch off"); }
  using CStrobeDriver::SetLEDType;
  void SetLEDType(u32 t) override { calls.push_back("type " + std::to_string(t)); }
  u32 StrobeNTCStatusGet() override { return 0x5A; }
  std::vector<std::string> calls;
};

// With a focus actuator and a flash: the commands reach them.
TEST(CaptureImmediateCommands, FocusActuatorAndFlash) {
  OnBoard([] {
    HandlerRig rig;
    Lens lens;
    Flash flash;
    rig.cap.FocusDeviceSet(&lens);
    rig.cap.StrobeSet(&flash);
    rig.Idle();
    Args step({{0, 2, 7}}), limits({{0, 2, 100}, {2, 2, 900}});
    EXPECT_EQ(rig.Send(11, step), 0);
    EXPECT_EQ(rig.Send(12, limits), 0);
    static sCICFocusConfig fc;
    Args f({{0, 8, Addr(&fc)}});
    EXPECT_EQ(rig.Send(13, f), 0);
    EXPECT_EQ(+fc.lowLimit, 100);
    EXPECT_EQ(+fc.highLimit, 900);
    EXPECT_EQ(+fc.stepSize, 7);
    EXPECT_EQ(+fc.positionMode, 0);  // no position sensing: DAC codes
    EXPECT_EQ(+fc.lensPosition, 0);  // no move yet
    // A move in the actuator's native mode is also its native target.
    Args move({{0, 4, 420}, {4, 2, 0}});
    EXPECT_EQ(rig.Send(10, move), 0);
    EXPECT_EQ(rig.cap.CmdState().focusTarget, 420u);
    EXPECT_EQ(rig.cap.CmdState().focusNativeTarget, 420u);
    EXPECT_FALSE(Logged("There is no AF driver!"));
    static sCICHwInfo hw;
    Args h({{0, 8, Addr(&hw)}});
    EXPECT_EQ(rig.Send(26, h), 0);
    EXPECT_EQ(+hw.focusCapabilities, 1u);
    EXPECT_EQ(+hw.strobePresent, 1);

    Args torch({{0, 4, 3}}), type({{0, 2, 2}}), none;
    EXPECT_EQ(rig.Send(33, torch), 0);
    EXPECT_EQ(rig.Send(39, type), 0);
    EXPECT_EQ(rig.Send(35, none), 0);
    Args ntc;
    EXPECT_EQ(rig.Send(37, ntc), 0);
    EXPECT_EQ(ntc.At<u8>(0), 0x5A);
    EXPECT_EQ(flash.calls, (std::vector<std::string>{"torch on", "type 2", "off"}));
    rig.cap.FocusDeviceSet(nullptr);
    rig.cap.StrobeSet(nullptr);
  });
}

// The host's direct bus access: every device, but 0x55 beside a strobe that
// answers to 0xB6 or 0x1B6 until that strobe is allowed on.
class CompanionFlash : public Flash {
 public:
  explicit CompanionFlash(int id) : id_(id) {}
  int IDGet() override { return id_; }
  int id_;
};

TEST(CaptureImmediateCommands, DeviceAccessBesideACompanionStrobe) {
  OnBoard([] {
    HandlerRig rig;
    rig.Idle();
    auto allowed = [&](u32 device) {
      Args a({{0, 4, device}, {4, 1, 0x77}});
      EXPECT_EQ(rig.Send(191, a), 0);
      return a.At<u8>(4);
    };
    EXPECT_EQ(allowed(0x55), 1);  // no strobe
    struct Row {
      int id;
      bool allowOn;
      u32 device;
      u8 answer;
    } const rows[] = {
        {0xB6, false, 0x55, 0}, {0x1B6, false, 0x55, 0}, {0xB6, false, 0x10, 1},
        {0xB6, true, 0x55, 1},  {0x63, false, 0x55, 1},
    };
    for (Row const& r : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << r.id << " " << r.device << " allowed on " << r.allowOn);
      CompanionFlash flash(r.id);
      if (r.allowOn) flash.AllowOn();
      rig.cap.StrobeSet(&flash);
      EXPECT_EQ(allowed(r.device), r.answer);
      rig.cap.StrobeSet(nullptr);
    }
  });
}

// A sensor with frequency tables, a shading table and a public key.
class TableSensor : public Sensor {
 public:
  explicit TableSensor(HandlerRig* r) : rig(r) {
    linkFrequencyCount = 3;
    linkFrequencyIndex = 2;
    agileCount = 4;
    agileIndex = 1;
  }
  u32 MipiFreqGet(u16 i) override { return i < 3 ? 400000000u + i * 1000u : 0; }
  u32 ChargePumpFreqTotalGet() override { return 2; }
  using CImageSensor::ChargePumpFreqGet;
  u32 ChargePumpFreqGet(u16 i) override { return i < 2 ? 100000u + i : 0; }
  int PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) override {
    *nx = 3;
    *ny = 2;
    *bytes = 6;
    return 0;
  }
  u32 PerModuleLSCGet(u16* table, u32 size) override {
    for (u32 i = 0; table != nullptr && i < size; i++) ((u8*)table)[i] = u8(0x10 + i);
    return 1;
  }
  int PublicKeyGet(u8* key, u32 n) override;
  int PublicKeySet(u8 const* key, u32 n) override {
    keySet.assign(key, key + n);
    return n == 56 ? 0 : 1;
  }
  u32 CreateNewConfig(sCImageSensorConfig const* c) override {
    made = *c;
    return c->width != 0 ? 2 : 0xFFFFFFFFu;
  }
  int SecureBootSeqSet(void const* p, u32 n) override {
    bootSeq = (u8 const*)p;
    bootSeqBytes = n;
    return 0;
  }
  HandlerRig* rig;
  u8 const* bootSeq = nullptr;
  u32 bootSeqBytes = 0;
  bool poweredDuringRead = false;
  std::vector<u8> keySet;
  sCImageSensorConfig made = {};
};
int TableSensor::PublicKeyGet(u8* key, u32 n) {
  poweredDuringRead = rig->cap.SensorPowered();
  if (n < 56) return 0;
  for (u32 i = 0; i < 56; i++) key[i] = u8(i);
  return 56;
}

// The sensor queries and requests: the frequencies and table sizes in use,
// the module's shading table with its grid, the public key, a custom mode.
TEST(CaptureImmediateCommands, SensorTablesShadingKeyAndCustomMode) {
  OnBoard([] {
    HandlerRig rig;
    TableSensor sn(&rig);
    rig.cap.SensorSet(&sn);
    rig.Idle();
    static u32 word;
    struct Row {
      u32 id;
      u32 value;
    } const rows[] = {{47, 400002000u}, {50, 3}, {52, 100001}, {54, 2}, {55, 1}, {57, 4}};
    for (auto const& r : rows) {
      SCOPED_TRACE("id " + std::to_string(r.id));
      word = 0xEEEEEEEE;
      // Id 52 asks for table entry 1 and answers at args 8.
      Args a = r.id == 52 ? Args({{0, 4, 1}, {8, 8, Addr(&word)}}) : Args({{0, 8, Addr(&word)}});
      EXPECT_EQ(rig.Send(r.id, a), 0);
      EXPECT_EQ(word, r.value);
    }
    // The base answers of a driver without tables.
    rig.cap.SensorSet(&rig.sn);
    word = 0xEEEEEEEE;
    Args current({{0, 8, Addr(&word)}});
    EXPECT_EQ(rig.Send(47, current), 0);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(rig.Send(54, current), 0);
    EXPECT_EQ(word, 0u);
    rig.cap.SensorSet(&sn);

    static u8 valid, table[8];
    static float columns[4], rowsAt[4];
    memset(table, 0xEE, sizeof table);
    Args lsc({{0, 8, Addr(&valid)}, {8, 8, Addr(table)}, {16, 8, Addr(columns)}, {24, 8, Addr(rowsAt)}});
    EXPECT_EQ(rig.Send(64, lsc), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(table[5], 0x15);
    EXPECT_EQ(table[6], 0xEE);  // nothing past the module's table
    EXPECT_FLOAT_EQ(columns[0], 0.01f);
    EXPECT_FLOAT_EQ(columns[1], 0.5f);
    EXPECT_FLOAT_EQ(columns[2], 0.99f);
    EXPECT_FLOAT_EQ(rowsAt[1], 0.99f);

    // The key read powers the sensor for the read only; the length becomes
    // the key's.
    static u8 key[64];
    static u32 length;
    length = sizeof key;
    rig.cap.SensorPowerStateSet(false);
    Args get({{8, 1, 1}, {16, 8, Addr(key)}, {24, 8, Addr(&length)}});
    EXPECT_EQ(rig.Send(76, get), 0);
    EXPECT_TRUE(sn.poweredDuringRead);
    EXPECT_FALSE(rig.cap.SensorPowered());
    EXPECT_EQ(length, 56u);
    EXPECT_EQ(key[55], 55);
    Args set({{8, 1, 0}, {16, 8, Addr(key)}, {24, 8, Addr(&length)}});
    EXPECT_EQ(rig.Send(76, set), 0);
    EXPECT_EQ(sn.keySet.size(), 56u);
    length = 10;  // the sensor refuses a short key
    EXPECT_EQ(rig.Send(76, set), 1);
    Args noLength({{8, 1, 1}, {16, 8, Addr(key)}});
    EXPECT_EQ(rig.Send(76, noLength), 1);

    // A secure-boot sequence in host memory reaches the sensor; one outside
    // the shared window, or without location or size, does not.
    board_region w = board_shared_window();
    u64 seq = w.base + w.size - 4096;
    struct Boot {
      u64 location, bytes;
      int status;
    } const boots[] = {{seq, 64, 0}, {0, 64, 1}, {seq, 0, 1}, {0x5000, 64, 1}, {w.base + w.size - 32, 64, 1}};
    for (auto const& b : boots) {
      SCOPED_TRACE("location " + std::to_string(b.location) + " size " + std::to_string(b.bytes));
      sn.bootSeq = nullptr;
      Args a({{0, 4, b.location}, {4, 4, b.bytes}});
      EXPECT_EQ(rig.Send(123, a), b.status);
      EXPECT_EQ(sn.bootSeq, b.status == 0 ? (u8 const*)uintptr_t(seq) : nullptr);
    }
    EXPECT_EQ(sn.bootSeqBytes, 64u);
    EXPECT_TRUE(Logged("CmdSensorSecureBootSeqSet ERROR: ch 0, script parameters invalid 0 "));

    // A custom mode: the current one with the asked window.
    Args mode({{0, 1, 2}, {2, 2, 32}, {4, 2, 24}, {6, 2, 8}, {8, 2, 4}});
    EXPECT_EQ(rig.Send(155, mode), 0);
    EXPECT_EQ(sn.made.width, 32);
    EXPECT_EQ(sn.made.yOffset, 4);
    EXPECT_EQ(sn.made.binH, 2);
    EXPECT_EQ(sn.made.lineLength, 1000);
    // The base driver cannot build one.
    rig.cap.SensorSet(&rig.sn);
    EXPECT_EQ(rig.Send(155, mode), 1);
    EXPECT_TRUE(Logged("Custom sensor configuration not supported!"));
  });
}

// A position-sensing lens: the beta values, the drive duty and the end-stop
// clamp reach it; without position sensing the beta values do not.
TEST(CaptureImmediateCommands, PositionSensingLensRequests) {
  class ApsLens : public Lens {
   public:
    u32 ApsControllerGet() override { return aps ? 0u : u32(kNoController); }
    void SetRecalibratedBetaValues(float a, float b) override {
      calls.push_back("beta " + std::to_string(int(a)) + " " + std::to_string(int(b)));
    }
    void SetPWM(u32 v) override { calls.push_back("pwm " + std::to_string(v)); }
    void setEndStopClampFlag(i32 mode) override { calls.push_back("clamp " + std::to_string(mode)); }
    bool aps = true;
    std::vector<std::string> calls;
  };
  OnBoard([] {
    HandlerRig rig;
    ApsLens lens;
    rig.cap.FocusDeviceSet(&lens);
    rig.Idle();
    Args beta({{0, 2, u16(-3)}, {2, 2, 7}}), pwm({{0, 1, 0x05}, {1, 1, 0xFE}}), clamp({{0, 1, 1}});
    EXPECT_EQ(rig.Send(116, beta), 0);
    EXPECT_EQ(rig.Send(124, pwm), 0);
    EXPECT_EQ(rig.Send(129, clamp), 0);
    lens.aps = false;
    EXPECT_EQ(rig.Send(116, beta), 0);
    EXPECT_EQ(lens.calls, (std::vector<std::string>{"beta -3 7", "pwm 65029", "clamp 1"}));
    rig.cap.FocusDeviceSet(nullptr);
  });
}

// The depth engine's safety reports reach a structured-light projector's
// control on input 9, whatever payload size they declare: bit 16 clear is
// an object too close, set is safe; other inputs do not touch it.
TEST(CaptureImmediateCommands, DepthSafetyReportsReachTheProjector) {
  class Projector : public Flash {
   public:
    u32 GetLEDType() override { return 4; }
  };
  OnBoard([] {
    HandlerRig rig;
    Projector p;
    rig.cap.StrobeSet(&p);
    rig.Idle();
    ASSERT_NE(rig.cap.ProjectorGet(), nullptr);
    struct Row {
      unsigned long pin;
      u32 word;
      bool tooClose;
    };
    Row const rows[] = {{9, 0x1000, true}, {9, 0x11000, false}, {3 * 12 + 9, 0x0001, true}, {0, 0x1000, true},
                        {3 * 12 + 9, 0x10001, false}};
    for (Row const& r : rows) {
      SCOPED_TRACE(r.pin);
      u8 payload[16] = {};
      memcpy(payload, &r.word, 4);
      rig.cap.DataProcessor(r.pin, 0, payload);
      EXPECT_EQ(rig.cap.ProjectorGet()->TooCloseGet(), r.tooClose);
    }
    rig.cap.StrobeSet(nullptr);
  });
}

// The exposure filter's capture-start message on input 0 leaves its strobe
// type, exposure, rate and gain for the projector's next start and its flow
// type for the stop; its session message keeps the id for the next firing
// frame, and the session's end drops it. Short messages are refused.
TEST(CaptureImmediateCommands, ExposureFilterStartAndSessionMessagesReachTheProjector) {
  class Projector : public Flash {
   public:
    u32 GetLEDType() override { return 4; }
  };
  OnBoard([] {
    HandlerRig rig;
    Projector p;
    rig.cap.StrobeSet(&p);
    rig.Idle();
    CICProjectorControl const* pc = rig.cap.ProjectorGet();
    ASSERT_NE(pc, nullptr);
    auto send = [&rig](std::initializer_list<u32> words) {
      std::vector<u32> w(words);
      rig.cap.DataProcessor(0, w.size() * 4, w.data());
    };
    send({0x20060100u, 2940u | (20u * 256) << 16, 3, 1});  // coached: mode 6
    CICProjectorControl::sOneShot o = pc->OneShotGet();
    EXPECT_EQ(o.type, 6u);
    EXPECT_EQ(o.exposure, 2940u);
    EXPECT_EQ(o.frameRate, 20u * 256);
    EXPECT_EQ(o.gain, 0x100u);
    EXPECT_EQ(rig.cap.FlowTypeGet(), 3u);
    send({0x20030100u});  // no second word: refused, the request kept
    EXPECT_EQ(pc->OneShotGet().type, 6u);
    EXPECT_NE(fwtest::LogText().find("capture start message of 4 bytes, 8 needed"), std::string::npos);
    send({0x20090100u, 4000u, 0, 0});  // no strobe type 9: refused
    EXPECT_EQ(pc->OneShotGet().type, 6u);
    EXPECT_EQ(rig.cap.FlowTypeGet(), 3u);
    EXPECT_NE(fwtest::LogText().find("capture start message of strobe type 9 refused"), std::string::npos);
    send({0x20030100u, 4000u | (30u * 256) << 16});  // no flow type: the one told stays
    EXPECT_EQ(pc->OneShotGet().type, 3u);
    EXPECT_EQ(pc->OneShotGet().exposure, 4000u);
    EXPECT_EQ(rig.cap.FlowTypeGet(), 3u);
    send({0x10000005u, 1});
    EXPECT_EQ(pc->PendingSignalIdGet(), 5u);
    send({0x10000005u});  // no start word: refused
    EXPECT_EQ(pc->PendingSignalIdGet(), 5u);
    EXPECT_NE(fwtest::LogText().find("proximity session message of 4 bytes, 8 needed"), std::string::npos);
    send({0x10000005u, 0});
    EXPECT_EQ(pc->PendingSignalIdGet(), 255u);
    EXPECT_EQ(pc->ProximityStateGet(), 0u);  // nothing was open: nothing signalled
    rig.cap.StrobeSet(nullptr);
  });
}

// The exposure filter's flow message on input 0: the flow type it gives
// (0-3, or all ones once the flow ends) marks the frames from the next one,
// the first of them as a change; a capture start inside the flow carries the
// same type. Types above 3 and short messages are refused, the type kept.
TEST(CaptureImmediateCommands, ExposureFilterFlowMessagesSetTheFramesFlowType) {
  OnBoard([] {
    HandlerRig rig;
    rig.Idle();
    struct Case {
      char const* name;
      std::vector<u32> words;
      u32 type;
      bool changed;
      char const* log;
    } const cases[] = {
        {"enrolment starts", {0x40000000u, 1}, 1, true, nullptr},
        {"the same type again", {0x40000000u, 1}, 1, false, nullptr},
        {"short", {0x40000000u}, 1, false, "flow message of 4 bytes, 8 needed"},
        {"type 4", {0x40000000u, 4}, 1, false, "flow type 4 refused"},
        {"the flow ends", {0x40000000u, kNoFlow}, kNoFlow, true, nullptr},
        {"a capture start of coached matching", {0x20060100u, 2940u, 3, 1}, 3, true, nullptr},
        {"a capture start of type 7", {0x20030100u, 4000u, 7, 0}, 3, false, "flow type 7 refused"},
    };
    EXPECT_EQ(rig.cap.FlowTypeGet(), kNoFlow);  // none before any flow
    EXPECT_FALSE(rig.cap.FlowChangeTake());
    for (auto const& c : cases) {
      fwtest::LogText().clear();
      std::vector<u32> w(c.words);
      rig.cap.DataProcessor(0, w.size() * 4, w.data());
      EXPECT_EQ(rig.cap.FlowTypeGet(), c.type) << c.name;
      EXPECT_EQ(rig.cap.FlowChangeTake(), c.changed) << c.name;
      EXPECT_FALSE(rig.cap.FlowChangeTake()) << c.name;  // one frame takes it
      if (c.log != nullptr) {
        EXPECT_NE(fwtest::LogText().find(c.log), std::string::npos) << c.name;
      }
    }
  });
}

// The host's proximity off closes the projector window in the projector
// control's own flag word: while closed, a too-close report is ignored;
// opened again, the next report counts.
TEST(CaptureImmediateCommands, ClosedProximityWindowIgnoresTooCloseReports) {
  class Projector : public Flash {
   public:
    u32 GetLEDType() override { return 4; }
  };
  OnBoard([] {
    HandlerRig rig;
    Projector p;
    rig.cap.StrobeSet(&p);
    rig.Idle();
    CICProjectorControl const* pc = rig.cap.ProjectorGet();
    ASSERT_NE(pc, nullptr);
    auto report = [&rig] {
      u8 payload[16] = {};
      u32 const word = 0x1000;  // bit 16 clear: too close
      memcpy(payload, &word, 4);
      rig.cap.DataProcessor(9, 0, payload);
    };
    rig.cap.SpecialFn(0, kProximityOffCode, kProximityOffMarker, 0);
    EXPECT_EQ(pc->FlagsGet() & 0x30000u, 0x30000u);
    report();
    EXPECT_FALSE(pc->TooCloseGet());
    rig.cap.SpecialFn(0, kProximityOffCode, 0, 0);
    EXPECT_EQ(pc->FlagsGet(), 0x400u);
    report();
    EXPECT_TRUE(pc->TooCloseGet());
    rig.cap.StrobeSet(nullptr);
  });
}

// The LED and projector requests by the strobe's LED type: a flash LED takes
// the LED requests and ignores the projector-only ones; a projector ignores
// the LED requests, takes the ones its driver serves and refuses those of
// the projector's own commands.
TEST(CaptureImmediateCommands, StrobeRequestsByLedType) {
  class TypedFlash : public Flash {
   public:
    using CStrobeDriver::LEDColorParamsConfig;
    using CStrobeDriver::LEDFlashlightCurrentLimitSet;
    using CStrobeDriver::LEDLumaParamsConfig;
    using CStrobeDriver::LEDPreFlashCurrentLimitSet;
    using CStrobeDriver::LEDTorchCurrentLimitSet;
    using CStrobeDriver::SetColorMode;
    using CStrobeDriver::SetLEDPerModuleCalibData;
    using Flash::SetLEDType;
    u32 GetLEDType() override { return type; }
    void SetColorMode(u8 m, u16 v) override { Note("colour", m, v); }
    void SetLEDType(u32 t, u16 v) override { Note("type", t, v); }
    void LEDIndividualFlashlightControl(u32 v, bool) override { Note("flashlight", v, 0); }
    u32 LEDPreFlashCurrentLimitSet(u16 k, u16 v) override { return Note("pre", k, v); }
    u32 LEDMainFlashCurrentLimitSet(u32 k, u32 v) override { return Note("main", k, v); }
    u32 LEDTorchCurrentLimitSet(u16 k, u16 v) override { return Note("torch", k, v); }
    u32 LEDFlashlightCurrentLimitSet(u16 k, u16 v) override { return Note("light", k, v); }
    int LEDTotalStrobeOverrideSet(u32 a, u32 b) override { return int(Note("total", a, b)); }
    void LEDColorParamsConfig(u16 a, u16, u16 n, void const*) override { Note("colours", a, n); }
    void LEDLumaParamsConfig(u16 a, u16 n, void const*) override { Note("luma", a, n); }
    void SetLEDPerModuleCalibData(u8 const*, unsigned long n) override { Note("cal", 0, u32(n)); }
    int ValidateConfig() override { return int(Note("validate", 0, 0)) + 3; }
    u32 ChangeOTPPage(u32 p) override { return Note("page", p, 0) + 5; }
    void SetWDTInterval(u64 ms) override { calls.push_back("wdt " + std::to_string(ms)); }
    void SetCalCurrents(u32 const* c) override { Note("cal currents", c[0], c[2]); }
    void AllowOn() override { Note("allow", 0, 0); }
    // The latched error query answers 64 bits.
    u64 SpecialFnWide(unsigned long long c, unsigned long long a, unsigned long long, unsigned long long) override {
      return c == 3 && (a == 1 || a == 2) ? 0x1122334455667788ull : 0;
    }
    u32 Note(char const* what, u32 a, u32 b) {
      calls.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b));
      return 0;
    }
    u32 type = 1;
  };
  static u32 currents[5] = {300, 400, 500, 0, 0};  // the flood's is the third
  static i32 results[2];
  static u32 usage[12];
  struct Row {
    u32 type, id;
    Args args;
    int status;
    char const* call;  // the driver call, or null for none
  };
  std::vector<Row> rows = {
      {1, 39, Args({{0, 2, 6}, {2, 2, 9}}), 0, "type 6 9"},
      {1, 79, Args({{0, 1, 1}, {2, 2, 5000}}), 0, "colour 1 5000"},
      {1, 172, Args({{0, 4, 0x0302}}), 0, "flashlight 770 0"},
      {1, 173, Args({{0, 2, 1}, {2, 2, 0x80}}), 0, "pre 1 128"},
      {1, 174, Args({{0, 2, 0}, {2, 2, 0x90}}), 0, "main 0 144"},
      {1, 175, Args({{0, 2, 1}, {2, 2, 0x70}}), 0, "torch 1 112"},
      {1, 176, Args({{0, 4, 2}, {4, 4, 3}}), 0, "total 2 3"},
      {1, 177, Args({{0, 2, 0}, {2, 2, 0x60}}), 0, "light 0 96"},
      {1, 179, Args({{0, 2, 3500}, {2, 2, 5000}, {4, 2, 61}}), 0, "colours 3500 61"},
      {1, 180, Args({{0, 2, 523}, {2, 2, 41}}), 0, "luma 523 41"},
      {1, 181, Args({{8, 8, 40}}), 0, "cal 0 40"},
      {1, 187, Args(), 0, "validate 0 0"},
      {1, 150, Args({{0, 4, 2}}), 0, "page 2 0"},
      // Projector-only requests: nothing for a flash LED.
      {1, 138, Args({{0, 4, 10}}), 0, nullptr},
      {1, 139, Args(), 0, nullptr},
      {1, 143, Args({{0, 8, Addr(currents)}}), 0, nullptr},
      {1, 145, Args(), 0, nullptr},
      {1, 147, Args({{0, 4, 1}, {4, 4, 5}, {8, 8, Addr(&results[0])}, {16, 8, Addr(&results[1])}}), 0, nullptr},
      // The projector description is refused for any strobe, the usage
      // without a record to fill; a strobe without the projector's
      // bookkeeping answers zero usage.
      {1, 146, Args(), 1, nullptr},
      {1, 149, Args(), 1, nullptr},
      {1, 149, Args({{0, 8, Addr(usage)}}), 0, nullptr},
      {1, 141, Args({{72, 4, 3}}), 1, nullptr},
      {1, 141, Args({{72, 4, 64}}), 0, nullptr},
      // A structured-light projector.
      {4, 173, Args({{0, 2, 1}, {2, 2, 0x80}}), 0, nullptr},
      {4, 138, Args({{0, 4, 10}}), 0, "wdt 10000"},
      {4, 138, Args({{0, 4, 0xFFFFFFFFu}}), 0, "wdt 4294967295000"},  // no wrap at any host value
      {4, 143, Args({{0, 8, Addr(currents)}}), 0, "cal currents 300 500"},
      {4, 139, Args(), 0, nullptr},  // forced off through the projector control, then locked down
      {4, 122, Args({{0, 4, 0}, {4, 4, 64}}), 1, nullptr},   // a projector script at address 0
      {4, 122, Args({{0, 4, 0x1000}, {4, 4, 0}}), 1, nullptr},  // and one of no bytes
      {1, 122, Args({{0, 4, 0x1000}, {4, 4, 64}}), 1, nullptr},  // no projector to play it
      {4, 145, Args(), 1, nullptr},  // no record to fill
      {4, 146, Args(), 1, nullptr},  // a driver that gives no description
      // The pulse count: the driver's answer into the first result.
      {4, 147, Args({{0, 4, 0}, {4, 4, 8}, {8, 8, Addr(&results[0])}, {16, 8, Addr(&results[1])}}), 0, nullptr},
      // The latched error bytes (0/1): the driver's 64 bits, high word first.
      {4, 147, Args({{0, 4, 0}, {4, 4, 1}, {8, 8, Addr(&results[0])}, {16, 8, Addr(&results[1])}}), 0, nullptr},
      // The module sensor's status (2/2): the driver's query 8, 4 (0 here).
      {5, 147, Args({{0, 4, 2}, {4, 4, 2}, {8, 8, Addr(&results[0])}, {16, 8, Addr(&results[1])}}), 0, nullptr},
      {4, 147, Args({{0, 4, 5}, {4, 4, 7}, {8, 8, Addr(&results[0])}, {16, 8, Addr(&results[1])}}), 0, nullptr},
      // A time-of-flight laser.
      {12, 140, Args(), 0, "allow 0 0"},
      {12, 143, Args({{0, 8, Addr(currents)}}), 0, nullptr},
  };
  OnBoard([&] {
    HandlerRig rig;
    TypedFlash flash;
    rig.cap.StrobeSet(&flash);
    rig.Idle();
    for (auto& r : rows) {
      SCOPED_TRACE("type " + std::to_string(r.type) + " id " + std::to_string(r.id));
      flash.type = r.type;
      flash.calls.clear();
      results[0] = results[1] = 7;
      std::fill(std::begin(usage), std::end(usage), 0xFFFFFFFFu);
      EXPECT_EQ(rig.Send(r.id, r.args), r.status);
      if (r.call != nullptr) {
        EXPECT_EQ(flash.calls, std::vector<std::string>{r.call});
      } else {
        EXPECT_TRUE(flash.calls.empty());
      }
      if (r.id == 187) {
        EXPECT_EQ(r.args.At<u32>(4), 3u);
      }
      if (r.id == 150) {
        EXPECT_EQ(r.args.At<u32>(4), 5u);
      }
      if (r.id == 149 && r.status == 0) {
        for (u32 w : usage) EXPECT_EQ(w, 0u);
      }
      if (r.id == 147 && r.status == 0) {
        u32 const kind = r.args.At<u32>(0), sub = r.args.At<u32>(4);
        bool const errors = r.type == 4 && kind == 0 && sub == 1;
        bool const answered = (r.type == 4 && kind == 0 && sub == 8) || (kind == 2 && sub == 2);
        EXPECT_EQ(u32(results[0]), errors ? 0x11223344u : answered ? 0u : 0xFFFFFFFFu);  // all ones: not answered
        EXPECT_EQ(u32(results[1]), errors ? 0x55667788u : 0xFFFFFFFFu);
      }
    }
    EXPECT_TRUE(Logged("Cannot get projector temperature. Exist?"));
    EXPECT_TRUE(Logged("allow on projector."));
    rig.cap.StrobeSet(nullptr);
  });
}

// A time-of-flight laser's requests: the tamper trace (4/9) as the
// resistance and the module's safety state, the fault bytes (4/6) as one
// word, first byte highest, or a failure line; the laser supply's reading
// (5/7) as the power supply answers it, or an error line when it does not or
// there is none. Unanswered results stay all ones. Its temperatures are read
// as a projector's.
TEST(CaptureImmediateCommands, LaserRequests) {
  class Laser : public Flash {
   public:
    u32 GetLEDType() override { return 12; }
    u64 SpecialFnWide(unsigned long long c, unsigned long long, unsigned long long, unsigned long long) override {
      return c == 4 ? u64(CStrobeMorvat::kSoftBricked) << 32 | 30123u : 0;
    }
    int GetProjectorErrors(ProjectorError* e) override {
      if (failErrors) return 1;
      memset(e, 0, sizeof *e);
      e->faults[0] = 0x81, e->faults[1] = 0x10, e->faults[2] = 0x02, e->faults[3] = 0x40;
      e->faults[4] = 0xFF;  // not one of the four
      return 0;
    }
    u32 ProjectorTemperatureReadGet(sProjectorTemperature* t) override {
      t->ntcActive = 33.5f;
      t->dieActive = 41.25f;
      return 1;
    }
    bool failErrors = false;
  };
  // A supply whose rails are on already, so the request switches none.
  class Supply : public QuietSupply {
   public:
    Supply() : QuietSupply("TestSupply") {}
    bool IsPowerOn(u64, ePowerRail) override { return true; }
    int ProjectorQuery(i32* v) override {
      if (answers) *v = 4875;
      return answers ? 1 : 0;
    }
    bool answers = false;
  };
  enum { kNoSupply, kAnswers, kRefuses };
  struct Row {
    u32 kind, sub;
    bool failErrors;
    int supply;
    u32 r1, r2;
    char const* line;
  };
  Row const rows[] = {
      {4, 9, false, kNoSupply, 30123u, u32(CStrobeMorvat::kSoftBricked), nullptr},
      {4, 6, false, kNoSupply, 0x81100240u, 0xFFFFFFFFu, nullptr},
      {4, 6, true, kNoSupply, 0xFFFFFFFFu, 0xFFFFFFFFu, "Error: Morvat projector request failed."},
      {5, 7, false, kNoSupply, 0xFFFFFFFFu, 0xFFFFFFFFu, "power supply projector query failed"},
      {5, 7, false, kAnswers, 4875u, 0xFFFFFFFFu, nullptr},
      {5, 7, false, kRefuses, 0xFFFFFFFFu, 0xFFFFFFFFu, "power supply projector query failed"},
      {0, 8, false, kNoSupply, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr},  // a projector's, not the laser's
  };
  OnBoard([&] {
    HandlerRig rig;
    Laser laser;
    Supply supply;
    CPowerSupply* const kept = CPowerSupply::instance;
    rig.cap.StrobeSet(&laser);
    rig.Idle();
    for (Row const& r : rows) {
      SCOPED_TRACE(std::to_string(r.kind) + "/" + std::to_string(r.sub) + " supply " + std::to_string(r.supply));
      static i32 results[2];
      results[0] = results[1] = 7;
      laser.failErrors = r.failErrors;
      supply.answers = r.supply == kAnswers;
      CPowerSupply::instance = r.supply == kNoSupply ? nullptr : &supply;
      size_t const before = fwtest::LogText().size();
      Args args({{0, 4, r.kind}, {4, 4, r.sub}, {8, 8, Addr(&results[0])}, {16, 8, Addr(&results[1])}});
      EXPECT_EQ(rig.Send(147, args), 0);
      EXPECT_EQ(u32(results[0]), r.r1);
      EXPECT_EQ(u32(results[1]), r.r2);
      if (r.line != nullptr) {
        EXPECT_NE(fwtest::LogText().find(r.line, before), std::string::npos);
      }
    }
    CPowerSupply::instance = kept;
    // The laser's temperatures (145): the module's NTC and the die, measured.
    static float temperatures[7];
    Args record({{0, 8, Addr(temperatures)}});
    EXPECT_EQ(rig.Send(145, record), 0);
    EXPECT_EQ(temperatures[2], 33.5f);
    EXPECT_EQ(temperatures[5], 41.25f);
    rig.cap.StrobeSet(nullptr);
  });
}

// The configuration checks power what they read while the camera's rail (5)
// is off, and only the rails that were off: the projector's check rails 0
// and 3 whatever the strobe, the sensor's rail 0; each switched off again
// after the check.
TEST(CaptureImmediateCommands, ChecksPowerTheirPartsWhileTheCameraIsOff) {
  class Supply : public QuietSupply {
   public:
    Supply() : QuietSupply("TestSupply") {}
    bool IsPowerOn(u64, ePowerRail r) override { return (on >> r & 1) != 0; }
    int TurnOnPower(u64, ePowerRail r) override { return Switch(r, true); }
    int TurnOffPower(u64, ePowerRail r) override { return Switch(r, false); }
    int WaitHWReady() override { return 0; }
    int Switch(ePowerRail r, bool up) {
      log += (up ? "+" : "-") + std::to_string(r) + " ";
      on = up ? on | 1u << r : on & ~(1u << r);
      return 1;
    }
    u32 on = 0;
    std::string log;
  };
  // The rails each part saw while it checked.
  class Strobe : public Flash {
   public:
    u32 GetLEDType() override { return type; }
    int ValidateConfig() override {
      seen = supply->on;
      return 0;
    }
    Supply* supply = nullptr;
    u32 type = 4, seen = 0;
  };
  class CheckedSensor : public Sensor {
   public:
    int ValidateConfig(u32) override {
      seen = supply->on;
      return 0;
    }
    Supply* supply = nullptr;
    u32 seen = 0;
  };
  struct Row {
    u32 id, type, railsOn;
    u32 seen;
    char const* switched;
  } const rows[] = {
      {187, 4, 0, 0x9, "+0 +3 -0 -3 "},
      {187, 12, 0, 0x9, "+0 +3 -0 -3 "},
      {187, 1, 0x8, 0x9, "+0 -0 "},  // rail 3 on already
      {187, 4, 0x20, 0x20, ""},      // the camera's rail on: nothing switched
      {188, 0, 0, 0x1, "+0 -0 "},
      {188, 0, 0x20, 0x20, ""},
  };
  OnBoard([&] {
    HandlerRig rig;
    CheckedSensor sensor;
    Strobe strobe;
    Supply supply;
    sensor.supply = strobe.supply = &supply;
    CPowerSupply* const kept = CPowerSupply::instance;
    rig.cap.SensorSet(&sensor);
    rig.cap.StrobeSet(&strobe);
    rig.Idle();
    CPowerSupply::instance = &supply;
    for (Row const& r : rows) {
      SCOPED_TRACE("id " + std::to_string(r.id) + " type " + std::to_string(r.type) + " rails " +
                   std::to_string(r.railsOn));
      strobe.type = r.type;
      supply.on = r.railsOn;
      supply.log.clear();
      strobe.seen = sensor.seen = 0;
      Args a;
      EXPECT_EQ(rig.Send(r.id, a), 0);
      EXPECT_EQ(r.id == 187 ? strobe.seen : sensor.seen, r.seen);
      EXPECT_EQ(supply.log, r.switched);
      EXPECT_EQ(supply.on, r.railsOn);
    }
    CPowerSupply::instance = kept;
    rig.cap.StrobeSet(nullptr);
    rig.cap.SensorSet(&rig.sn);
  });
}

// An exposure result arriving on input 0 is the one the exposure commands
// take their unset values from.
TEST(CaptureFrameCommands, ResultOnInputZeroFeedsTheCommands) {
  OnBoard([] {
    HandlerRig rig;
    rig.Stream();
    CBufferPoolStatic* pool = Rig::Pool("AE2IC", 1, sizeof(sAEMetaData));
    CBuffer* b = pool->Get(0);
    ASSERT_NE(b, nullptr);
    sAEMetaData& r = *(sAEMetaData*)b->address[0];
    memset(&r, 0, sizeof r);
    r.Set<u32>(kAEFlags, kAEUpdExposure | kAEUpdGain);
    r.Set<u32>(kAEExposure, 200000);
    r.Set<u16>(kAEAnalogGain, 0x300);
    r.Set<u16>(kAEDigitalGain, 0x180);
    r.Set<u16>(kAETag, 9);
    rig.cap.BufferProcessor(0, 1, &b, 0, nullptr);
    memset(&r, 0, sizeof r);  // the result was copied, not referred to
    Args gain({{0, 2, 0x140}});
    EXPECT_EQ(rig.Send(22, gain), 0);
    rig.Frame();
    EXPECT_EQ(rig.Record().Get<u32>(kAEExposure), 200000u);
    EXPECT_EQ(rig.Record().Get<u16>(kAEAnalogGain), 0x300);
    EXPECT_EQ(rig.Record().Get<u16>(kAEDigitalGain), 0x180);
    EXPECT_EQ(rig.Record().Get<u16>(kAETag), 9);
    EXPECT_EQ(rig.Record().Get<u16>(kAEThirdGain), 0x140);
  });
}

// ---- query records ----

TEST(CaptureQueries, ConfigurationRecord) {
  OnBoard([] {
    HandlerRig rig;
    rig.Idle();
    static sCICConfigurationGet r;
    memset(&r, 0xEE, sizeof r);
    Args a({{0, 4, 1}, {4, 4, 0}, {8, 8, Addr(&r)}});
    EXPECT_EQ(rig.Send(2, a), 0);
    EXPECT_EQ(+r.lineLength, 1000);
    EXPECT_EQ(+r.reserved0, 0xEEEE);  // not written
    EXPECT_EQ(+r.frameLength, 500u);
    EXPECT_EQ(+r.pixelClock, 15000000u);
    EXPECT_EQ(+r.pixelClock2, 15000000u);
    EXPECT_EQ(+r.outputWidth, 64);
    EXPECT_EQ(+r.imageRegion.height, 48u);
    EXPECT_EQ(+r.nativeFrameRate, 30 * 256);
    EXPECT_EQ(+r.minFrameRate, 5 * 256);
    EXPECT_EQ(+r.contextConfiguration, 0xFFFF);
    EXPECT_EQ(+r.pixelFormat, 2u);
    EXPECT_EQ(+r.minExposure, 1000u);  // one line
    Args missing({{0, 4, 5}, {8, 8, Addr(&r)}});
    EXPECT_EQ(rig.Send(2, missing), 1);
  });
}

TEST(CaptureQueries, InfoHardwareSensorAndFocusRecords) {
  OnBoard([] {
    HandlerRig rig;
    rig.Idle();
    static sCICInfo info;
    static sCICHwInfo hw;
    static sCICSensorInfo sensorInfo;
    static sCICFocusConfig focus;
    memset(&info, 0xEE, sizeof info);
    memset(&hw, 0xEE, sizeof hw);
    memset(&focus, 0xEE, sizeof focus);
    Args i({{0, 8, Addr(&info)}});
    EXPECT_EQ(rig.Send(27, i), 0);
    EXPECT_EQ(+info.pixelClock, 15000000u);
    EXPECT_EQ(+info.exposure, 0u);  // no exposure result yet
    Args h({{0, 8, Addr(&hw)}, {8, 1, 0}});
    EXPECT_EQ(rig.Send(26, h), 0);
    EXPECT_EQ(+hw.sensorPresent, 1);
    EXPECT_EQ(+hw.one, 1);
    EXPECT_EQ(+hw.sensorNvmSize, 64u);
    EXPECT_EQ(+hw.focusCapabilities, 0u);
    EXPECT_EQ(+hw.strobePresent, 0);
    for (char c : hw.strobeSerial) EXPECT_EQ(c, 0);
    // No NV-storage device: six zero entries.
    static sCICNVStorageInfo nv;
    memset(&nv, 0xEE, sizeof nv);
    EXPECT_EQ(rig.cap.NVStorageInfoGet(&nv), 0);
    sCICNVStorageInfo nvZero = {};
    EXPECT_EQ(memcmp(&nv, &nvZero, sizeof nv), 0);
    EXPECT_EQ(rig.cap.NVStorageInfoGet(nullptr), 1);
    Args si({{0, 8, Addr(&sensorInfo)}});
    EXPECT_EQ(rig.Send(199, si), 0);
    EXPECT_EQ(+sensorInfo.present, 1);
    // Without an actuator the focus record is not written.
    Args f({{0, 8, Addr(&focus)}});
    EXPECT_EQ(rig.Send(13, f), 0);
    EXPECT_EQ(+focus.stepSize, 0xEEEE);

    // Without a sensor: the hardware record and sensor record are zero.
    rig.cap.SensorSet(nullptr);
    EXPECT_EQ(rig.Send(26, h), 0);
    sCICHwInfo zero = {};
    EXPECT_EQ(memcmp(&hw, &zero, sizeof hw), 0);
    EXPECT_EQ(rig.Send(199, si), 0);
    EXPECT_EQ(+sensorInfo.present, 0);
    EXPECT_EQ(rig.Send(27, i), 0);
    EXPECT_EQ(+info.pixelClock, 0u);
    EXPECT_TRUE(Logged("There is no sensor"));
  });
}

// ---- zoom ----

TEST(CaptureZoom, SectionsMergeAndWindowSizesLand) {
  OnBoard([] {
    HandlerRig rig;
    rig.Idle();
    static sZoomParam p;
    memset(&p, 0, sizeof p);
    p.inputWindow = {0, 0, 640, 480};
    p.cropWindow = {8, 8, 600, 400};
    p.flags[0] = 1;  // only the input window is taken
    p.scales[0] = 0x200;
    p.control2 = 7;
    Args z({{0, 8, Addr(&p)}});
    EXPECT_EQ(rig.Send(95, z), 0);
    auto const& s = rig.cap.CmdState();
    EXPECT_EQ(+s.zoomMerged.inputWindow.width, 640u);
    EXPECT_EQ(+s.zoomMerged.cropWindow.width, 0u);
    EXPECT_EQ(s.zoomSectionUpdated[0], 1);
    EXPECT_EQ(s.zoomSectionUpdated[1], 0);
    EXPECT_EQ(+s.zoomMerged.scales[0], 0x200);
    EXPECT_EQ(+s.zoomMerged.control2, 7);
    EXPECT_EQ(rig.cap.ProcWindow().inputChanged, 1);
    EXPECT_EQ(rig.cap.ProcWindow().input.width, 640u);
    // The whole record: kept apart, pending.
    p.wholeRecord = 1;
    EXPECT_EQ(rig.Send(95, z), 0);
    EXPECT_EQ(s.zoomWholePending, 1);
    EXPECT_EQ(+s.zoomWhole.cropWindow.width, 600u);
    EXPECT_EQ(+s.zoomMerged.cropWindow.width, 0u);

    // Processing windows: window 2's rectangle and size; 7 is ignored; a
    // null pointer skips its part.
    static sCICRect rect = {1, 2, 3, 4};
    static u32 size[2] = {320, 200};
    Args w2({{0, 4, 2}, {8, 8, Addr(&rect)}, {16, 8, Addr(size)}});
    EXPECT_EQ(rig.Send(98, w2), 0);
    EXPECT_EQ(+s.zoomMerged.subWindows[1].height, 4u);
    EXPECT_EQ(+s.zoomMerged.subSizes[1][0], 320u);
    EXPECT_EQ(+s.zoomMerged.subEntries[1].size[1], 200u);
    EXPECT_EQ(+s.zoomMerged.subBlocks[1].size[0], 320u);
    Args w4({{0, 4, 4}, {16, 8, Addr(size)}});
    EXPECT_EQ(rig.Send(98, w4), 0);
    EXPECT_EQ(+s.zoomMerged.roi.width, 0u);
    EXPECT_EQ(+s.zoomMerged.roiSize[0], 320u);
    sZoomParam before = s.zoomMerged;
    Args w7({{0, 4, 7}, {8, 8, Addr(&rect)}, {16, 8, Addr(size)}});
    EXPECT_EQ(rig.Send(98, w7), 0);
    EXPECT_EQ(memcmp(&before, &s.zoomMerged, sizeof before), 0);
    Args none({{0, 8, 0}});
    EXPECT_EQ(rig.Send(95, none), 1);
  });
}

// A crop-window update reaches the windows of the next prepared frame.
TEST(CaptureZoom, CropWindowReachesTheNextFrame) {
  OnBoard([] {
    HandlerRig rig;
    rig.Stream();
    static sZoomParam p;
    memset(&p, 0, sizeof p);
    p.cropWindow = {4, 2, 32, 24};
    p.flags[1] = 1;
    Args z({{0, 8, Addr(&p)}});
    EXPECT_EQ(rig.Send(95, z), 0);
    EXPECT_EQ(rig.cap.ProcWindow().cropChanged, 1);
    rig.Frame();
    EXPECT_EQ(rig.cap.CropWindow().x, 4u);
    EXPECT_EQ(rig.cap.CropWindow().width, 32u);
    EXPECT_EQ(rig.cap.ProcWindow().cropChanged, 0);
  });
}

}  // namespace

namespace {

// Script lines into numbers: comments give nothing; integers and decimals
// stop at the maximum (answered by it) or at the line's end (answered by the
// last value's index); other bases count without storing.
TEST(CaptureScriptLines, IntegersDecimalsCommentsAndTheMaximum) {
  struct Row {
    char const* line;
    int max, base, result;
    std::vector<double> stored;
  } const rows[] = {
      {"# 1 2 3", 8, 0, 0, {}},
      {"  / 1 2", 8, 0, 0, {}},
      {"\t 7", 0, 0, 0, {}},
      {"1 2 3", 8, 0, 2, {1, 2, 3}},
      {"1 2 3", 2, 0, 2, {1, 2}},
      {"10   -4  0x20", 8, 0, 2, {10, double(u32(-4)), 32}},
      {"-1.25", 4, 10, 0, {-1.25}},
      {"+2.5 -0.125 3", 8, 10, 2, {2.5, -0.125, 3}},
      {"4 5 6", 8, 16, 2, {}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.line);
    std::string text = r.line;
    union {
      u32 u[8];
      float f[8];
    } v;
    for (u32& w : v.u) w = 0xA5A5A5A5u;
    EXPECT_EQ(CImageCaptureVano::ParseScriptCmd(text.data(), v.u, r.max, r.base), r.result);
    for (size_t i = 0; i < 8; ++i) {
      if (i < r.stored.size()) {
        if (r.base == 0)
          EXPECT_EQ(v.u[i], u32(r.stored[i])) << i;
        else
          EXPECT_FLOAT_EQ(v.f[i], float(r.stored[i])) << i;
      } else {
        EXPECT_EQ(v.u[i], 0xA5A5A5A5u) << i;
      }
    }
  }
}

}  // namespace
