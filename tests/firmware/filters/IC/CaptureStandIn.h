// Recording stand-ins of the capture object's neighbours: a sensor that
// streams when asked, and the hardware part of a capture object (sensor
// interface, output DMA, interrupts) that notes every call.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bases/CAutoFocusDevice.h"
#include "filters/IC/CImageCaptureVano.h"
#include "fwtest/framework.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "drivers/POWER/CPowerSupply.h"

namespace ictest {

// Runs `body` on the framework with its state machines and a 16 KiB stack.
inline void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  start.stack = 16384;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 600 * board::kSecond));
}

// A power supply that switches nothing on the commands a test does not
// look at; each test's own supply answers the rest.
class QuietSupply : public CPowerSupply {
 public:
  explicit QuietSupply(char const* name) : CPowerSupply(name, nullptr) {}
  u32 CmdTurnOffDevicePower(u32) override { return 0; }
  u32 ConvertPowerRailBitfields(u64, ePowerRail) override { return 0; }
  int Standby(bool) override { return 0; }
};

// 64 x 48 at 30 frames per second: 15 MHz clock, 1000 clocks a line, 500
// lines a frame.
class StubSensor : public CImageSensor {
 public:
  StubSensor() : CImageSensor("StubSensor", nullptr, nullptr, nullptr, 0x10, nullptr, false) {
    cfg = {};
    cfg.width = 64;
    cfg.height = 48;
    cfg.maxFrameRate = 30 * 256;
    cfg.lineLength = 1000;
    cfg.frameLength = 500;
    cfg.mainClock = 15000000;
    configCount = 2;
    lineLength = 1000;
    frameLength = 500;
    mainClock = 15000000;
    lineTime = 66.6f;
  }
  int InitSettingsSet(u32) override { return 0; }
  int ModuleInfoGet(sCImageSensorModuleInfo*) override { return 0; }
  // With focus pixels: a description that names the configuration asked.
  int PDAFInfoGet(u32 mode, PDAF::Sensor* info) override {
    if (!focusPixels) return CImageSensor::PDAFInfoGet(mode, info);
    *info = PDAF::Sensor{};
    info->descriptor = 0x5A5A;
    info->originX = 16;
    info->photo = i32(mode) + 100;
    return 0;
  }
  bool focusPixels = false;
  sCImageSensorConfig const* ConfigGet(u32 index) override { return index < 2 ? &cfg : nullptr; }
  int ConfigSet(u32 index) override {
    configSet = (int)index;
    return 0;
  }
  // As a sensor driver: the rate limited to the mode's range is set and
  // answered; one that sets no rate answers 0.
  int FrameRateSet(u16 rate) override {
    rateSet = rate;
    if (setsNoRate) return 0;
    u32 r = rate < minRate ? minRate : rate;
    return (int)(r > cfg.maxFrameRate ? cfg.maxFrameRate : r);
  }
  u32 minRate = 0;
  bool setsNoRate = false;
  int AnalogGainUpdate(u16 g) override {
    gain = g;
    return 0;
  }
  int DigitalGainUpdate(u16) override { return 0; }
  int ExposureUpdate(u32) override { return 0; }
  int ExposureWithTotalVUpdate(u32, u32) override { return 0; }
  int StreamingStart() override {
    starts++;
    return startRc;
  }
  int StreamingStop() override {
    stops++;
    return 0;
  }
  int Standby(bool on) override {
    standbys += on ? 1 : 0;
    resumes += on ? 0 : 1;
    return 0;
  }
  int standbys = 0, resumes = 0;
  int IsBootRequired() override { return bootRequired; }
  int Boot() override {
    boots++;
    return 0;
  }
  int bootRequired = 0, boots = 0;
  void OutputSizeSet(u16, u16) override {}
  void StartPositionSet(u16, u16) override {}
  int TotalVSizeSet(u32) override { return 0; }
  int InfoGet(sCImageSensorInfo*) override { return 0; }
  u32 LatchPointLineCountGet() override { return 0; }
  u16 SensorAnalogGainQuery(u16 g) override { return g; }
  using CImageSensor::AnalogGainUpdate;
  using CImageSensor::DigitalGainUpdate;
  using CImageSensor::ExposureUpdate;
  using CImageSensor::ExposureWithTotalVUpdate;
  using CImageSensor::StreamingStart;
  using CImageSensor::TotalVSizeSet;

  sCImageSensorConfig cfg;
  int configSet = -1;
  int starts = 0, stops = 0, startRc = 0;
  u16 rateSet = 0, gain = 0;
};

class TestCapture : public CImageCaptureVano {
 public:
  TestCapture(char const* name, unsigned long ch) : CImageCaptureVano(nullptr, name, 60, ch) {}
  int SensorInterfaceGo(unsigned long) override {
    calls.push_back("go");
    if (onGo) onGo(this);
    return goRc;
  }
  int SensorInterfaceUnArm() override { return Note("unarm"); }
  int InstallDevices() override { return Note("install"); }
  int InterruptsRegister() override { return Note("irq-register"); }
  int InterruptsControl(bool mask, long ch) override {
    return Note(std::string(mask ? "irq-mask " : "irq-unmask ") + std::to_string(ch));
  }
  int InterruptsUnregister() override { return Note("irq-unregister"); }
  int CheckBusySource() override { return 0; }
  int OutputDmaProgram(void*, u32) override { return Note("dma-program"); }
  int OutputDmaStop() override { return Note("dma-stop"); }
  int SensorInterfaceStop() override { return Note("sif-stop"); }
  int Note(std::string const& s) {
    calls.push_back(s);
    return 0;
  }
  int Count(std::string const& s) const {
    int n = 0;
    for (auto const& c : calls) n += c == s;
    return n;
  }
  // Every command as it reaches the processor: id, size, the whole message
  // from the channel field on.
  struct Seen {
    unsigned long id, size;
    std::vector<u8> bytes;
  };
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long reply, void* args) override {
    seen.push_back({id, size, std::vector<u8>((u8*)args, (u8*)args + LUMO_MSG_CMD_ARGS_MAX)});
    int rc = CImageCaptureVano::CmdProcessor(id, size, reply, args);
    if (onCmd) onCmd(id, (u8*)args);
    return rc;
  }
  // Stands in for a handler: writes results into the message after the processor.
  std::function<void(unsigned long id, u8* args)> onCmd;
  std::vector<Seen> seen;
  std::vector<std::string> calls;
  int goRc = 0;
  void (*onGo)(TestCapture*) = nullptr;
};

// Pools and pipes a capture object is bound to: "ICMeta" (30 records), a raw
// pool, the frame and statistics outputs.
struct Rig {
  explicit Rig(unsigned long ch = 0, unsigned metaCount = 30)
      : cap("BackWide", ch),
        meta(Pool("ICMeta", metaCount, sizeof(sMetaData))),
        raw(Pool("ICRaw", 4, 64 * 48 * 4)),
        out("ICOut", nullptr, 8),
        stat("ICStatOut0", nullptr, 8) {
    cap.SensorSet(&sensor);
  }
  static CBufferPoolStatic* Pool(char const* name, unsigned long count, unsigned long size) {
    unsigned long sizes[1] = {size}, align[1] = {64}, stride[1] = {0};
    return new CBufferPoolStatic(name, nullptr, count, 1, sizes, align, stride);
  }
  // Task, set-up and bindings: the object is in MainResetting.
  void Up() {
    cap.Run();
    unsigned long ch = (unsigned long)cap.FirstChannel();
    cap.BindBufferPool(ch, 0, kICPoolMeta, meta);
    cap.BindBufferPool(ch, 0, kICPoolRaw, raw);
    cap.BindOutput(ch, 0, kICOut, &out);
    cap.BindOutput(ch, 0, kICStatOut0, &stat);
    cap.Start();
  }
  // Lets the capture task (and its preparation task) run.
  static void Settle(int ticks = 2) { KS_delay(0, ticks); }
  void Raise(unsigned sig) {
    KS_signal(cap.Signal(sig));
    Settle();
  }
  // One DMA frame: frame start, frame end, DMA done.
  void Frame() {
    Raise(kICSigFrameStart);
    Raise(kICSigFrameEnd);
    Raise(kICSigDmaDone);
  }
  // Set-up, a command to leave MainResetting, capture start, streaming start.
  void Stream() {
    Up();
    cap.ConfigurationSet(cap.FirstChannel(), 0, true);
    cap.CaptureStart(cap.FirstChannel());
    Settle();
    cap.StreamingStart(cap.FirstChannel());
    Settle();
  }
  // Set-up, streaming mode `mode`, a command to leave MainResetting, capture
  // start and streaming start, on channel 0.
  void StreamIn(u32 mode) {
    Up();
    cap.StreamingModeSet(0, mode, true);
    cap.ConfigurationSet(0, 0, true);
    cap.CaptureStart(0);
    Settle();
    cap.StreamingStart(0);
  }
  StubSensor sensor;
  TestCapture cap;
  CBufferPoolStatic* meta;
  CBufferPoolStatic* raw;
  CPipe out, stat;
};

// A stabiliser that takes no part but being there: every read answers zero.
class IdleOis : public COisDevice {
 public:
  explicit IdleOis(char const* name = "IdleOis") : COisDevice(name, nullptr, 0, nullptr) {}
  int MoveToPosition(u16) override { return 0; }
  int OisMoveToPosition(i32, i32) override { return 0; }
  void OisTriggerPositionRead() override {}
  void OisGetPosition(i32* x, i32* y) override { *x = *y = 0; }
  void OisGetLastDriveValue(i32* x, i32* y) override { *x = *y = 0; }
  void OisGetRawActuatorValue(i32* x, i32* y) override { *x = *y = 0; }
  int OisGetActuatorIsSaturated() override { return 0; }
  float OisGetMeanSphereCurrent() override { return 0.0f; }
  int OisStandby(bool) override { return 0; }
  void OisSetRawActuatorValue(i32, i32) override {}
  void OisGetRawSensorMeasurement(i32* x, i32* y) override { *x = *y = 0; }
  using COisDevice::OisGetRawSensorMeasurement;
  float OisTemperatureGet() override { return 25.0f; }
  int OisCalibrationDataGet(void*) override { return 0; }
  int OisCalibrationDataSet(void const*) override { return 0; }
  int OisPositionConstrained(i32*, i32*) override { return 0; }
  int OisReservedPure() override { return 0; }
};

}  // namespace ictest
