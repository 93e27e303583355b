// One camera streaming through this generation's capture object on the
// booted board, as the pipeline would bind it: the IMX229 model on I2C bus 1
// streaming into MIPI receiver 0 and sensor interface 0; the capture object
// finds the sensor itself; frames, their records and their host records
// are taken off its output pipe as the pipeline takes them.
#pragma once

#include <rtxcapi.h>

#include <functional>
#include <vector>

#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "drivers/isp/CSensorInterface.h"
#include "filters/IC/CImageCaptureVuno.h"
#include "i2c.h"
#include "imx229.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/rtxc/CEnvironment.h"
#include "receivers.h"

namespace capturerig {

constexpr u16 kWidth = 1632, kHeight = 924;
constexpr u32 kConfig = 2;    // 1632 x 924 binned, 30 frames per second
constexpr unsigned kBus = 1;  // channel 0 of the default board

struct World {
  chips::Imx229 model;
  explicit World(bool keepFrames = true) {
    model.keepFrames = keepFrames;
    model.render.light.lux = 20;
    model.Connect(&isp::Mipi(0));
    chips::Bus(kBus).Attach(&model);
  }
  ~World() {
    model.Halt();
    chips::Bus(kBus).Detach(&model);
  }
};

inline u64 Shared(u64 offset) { return board_shared_window().base + 0x6000000 + offset; }

inline CBufferPoolStatic* PoolIn(char const* name, u64 at, unsigned long count, unsigned long size,
                                 unsigned long rowStride = 0) {
  unsigned long sizes[1] = {size}, align[1] = {64}, stride[1] = {rowStride};
  if (at == 0) return new CBufferPoolStatic(name, nullptr, count, 1, sizes, align, stride);
  // Each buffer starts on 64 bytes: room for the padding of every one.
  unsigned long const room = count * ((size + 63) & ~63ul) + 64;
  return new CBufferPoolStatic(name, nullptr, (void*)(uintptr_t)Shared(at), room, count, 1, sizes, align, stride);
}

struct Rig {
  CImageCaptureVuno* cap = nullptr;
  CBufferPoolStatic* meta = PoolIn("ICMeta", 0, 30, sizeof(sMetaData));
  CBufferPoolStatic* raw = PoolIn("ICRaw", 0x100000, 4, kWidth * kHeight * 2 * 2);
  CBufferPoolStatic* host = nullptr;
  CPipe out{"ICOut", nullptr, 64}, stat{"ICStatOut0", nullptr, 64};
  size_t messages = 0;
  // Sees each delivered frame: its raw buffer, record and host record.
  std::function<void(CBuffer* rawBuffer, sMetaData const* record, CBuffer* hostRecord)> onFrame;

  // `layout` may change the host record's sections before the host pool is
  // sized from it.
  explicit Rig(std::function<void(CImageCaptureVuno*)> layout = nullptr) {
    new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
    out.AttachFilter(CEnvironment::instance);
    stat.AttachFilter(CEnvironment::instance);
    cap = new CImageCaptureVuno(CEnvironment::instance, "BackWide", 60, 0, false);
    if (layout) layout(cap);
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
    readoutsAtStart = cap->ReadoutUpdates();
    unsigned long ch = (unsigned long)cap->FirstChannel();
    cap->CaptureStart(ch);
    KS_delay(0, 5);
    cap->StreamingStart(ch);
  }
  int StreamOff() { return cap->CaptureStop((unsigned long)cap->FirstChannel(), 1000); }
  // Once streaming: the interface's DMA cut to a 64 x 48 window of each
  // frame, so that the capture's frame loop, not the rendering, is measured;
  // set after the first frame's readout window was programmed.
  void TinyWindow() {
    for (int t = 0; t < 500 && cap->ReadoutUpdates() == readoutsAtStart; ++t) {
      Drain();
      KS_delay(0, 1);
    }
    cap->SensorInterfaceGet()->OutputDMAGet()->Config(64, 48, kDMAFormatRAW10, 1, 0);
  }
  u32 readoutsAtStart = 0;
  void Take(lumoMsg& m, bool record) {
    auto* r = (lumoMsgBuffRef*)&m;
    if (record) {
      messages++;
      if (onFrame && r->count >= 3 && r->buffers[1] != nullptr)
        onFrame(r->buffers[0], (sMetaData const*)r->buffers[1]->address[0], r->buffers[2]);
    }
    for (uint64_t i = 0; i < r->count && i < LUMO_MSG_BUFFREF_MAX; ++i)
      if (r->buffers[i] != nullptr) r->buffers[i]->Release();
  }
  void Drain(CPipe& p, bool record) {
    lumoMsg m;
    while (p.Pend(&m, 0) == 0) Take(m, record);
  }
  // Waits (up to `ticks`) for the next delivered frame, as a pipeline task
  // blocked on the pipe does; false when none came.
  bool NextFrame(int ticks) {
    lumoMsg m;
    bool got = out.Pend(&m, ticks) == 0;
    if (got) Take(m, true);
    Drain();
    return got;
  }
  void Drain() {
    Drain(out, true);
    Drain(stat, false);
  }
  void WaitMessages(size_t n, int limitMs) {
    for (int t = 0; t < limitMs && messages < n; ++t) {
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
};

}  // namespace capturerig
