// Shared pieces of the depth filter's pin tests: shared-memory pools,
// waiting on and releasing the filter's messages, the services it needs
// brought up around a test body, and the rear pair's pins wired to it and
// taken off again.
#pragma once

#include <rtxcapi.h>

#include <array>
#include <functional>
#include <vector>

#include "IspEngine/CIspHwResourceServiceVuno.h"
#include "board/board.h"
#include "depth_engine.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/IC/sMetaData.h"
#include "host_driver.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CISRManager.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/PowerControlService/CPowerControlService.h"

namespace gdetest {

// The board's shared memory `offset` bytes past the host driver's heap.
inline u8* Shared(u64 offset) {
  return reinterpret_cast<u8*>(uintptr_t(BOARD_SHARED_BASE + 0x100000 + host::kExtraHeapRoom + 0x2000000 + offset));
}
// A pool of `count` single-plane buffers of `size` bytes (`stride` a row)
// laid out in shared memory at `at`.
inline CBufferPoolStatic* SharedPool(char const* name, u64 at, unsigned long count, unsigned long size,
                                     unsigned long stride) {
  unsigned long sizes[1] = {size}, align[1] = {64}, strides[1] = {stride};
  unsigned long bytes = CBufferPoolStatic::PoolSizeGet(count, 1, sizes, align);
  return new CBufferPoolStatic(name, nullptr, Shared(at), bytes, count, 1, sizes, align, strides);
}

// The next message on a pipe within a virtual second.
inline bool Next(CPipe* p, lumoMsgBuffRef* m) {
  for (int i = 0; i < 500; ++i) {
    if (p->Pend(reinterpret_cast<lumoMsg*>(m), 0) == 0) return true;
    KS_delay(0, 2);
  }
  return false;
}
// Gives back every buffer a received message holds.
inline void ReleaseList(lumoMsgBuffRef& m) {
  for (u64 i = 0; i < m.count && i < LUMO_MSG_BUFFREF_MAX; ++i)
    if (m.buffers[i] != nullptr) m.buffers[i]->Release();
}

// Runs `body` with the ISR manager (unless one is up), the power control
// service on the power unit at `hostPmu` and the ISP resource service up,
// and takes them down afterwards.
template <typename Body>
void WithDepthServices(u64 hostPmu, Body&& body) {
  CPlatformISRManager* isr = nullptr;
  if (CISRManager::instance == nullptr) isr = new CPlatformISRManager("ISRManager", nullptr);
  auto* power = new CPowerControlServiceVuno("TESTProcPower", CEnvironment::instance);
  power->SetPMUBaseAddress(reinterpret_cast<void*>(hostPmu));
  auto* service = new CIspHwResourceServiceVuno("CIspHWVuno", nullptr, 30, true);
  body();
  delete service;
  delete power;
  CPowerControlService::instance = nullptr;
  delete isr;
}

// The rear pair's pins on `rig.gde`: wide frames in on channel 0, tele on
// channel 1, the frame pin of channel 1 and the line-fit pin of channel 0
// into a sink, both channels started.
template <typename Rig>
void WirePortraitPins(Rig& rig) {
  rig.sink = new CObject("HOST", nullptr);
  rig.wideIn = new CPipe("VF2GDE0", nullptr, 8);
  rig.teleIn = new CPipe("VF2GDE1", nullptr, 8);
  rig.framePipe = new CPipe("GDE2Sink", nullptr, 8);
  rig.fitPipe = new CPipe("GDE2IC", nullptr, 8);
  for (CPipe* p : {rig.framePipe, rig.fitPipe}) p->AttachFilter(rig.sink);
  ASSERT_EQ(rig.gde->BindInput(0, 0, 1, rig.wideIn), 0);
  ASSERT_EQ(rig.gde->BindInput(1, 0, 1, rig.teleIn), 0);
  ASSERT_EQ(rig.gde->BindOutput(1, 0, 0, rig.framePipe), 0);
  ASSERT_EQ(rig.gde->BindOutput(0, 0, 1, rig.fitPipe), 0);
  ASSERT_EQ(rig.gde->ChannelStart(0), 0);
  ASSERT_EQ(rig.gde->ChannelStart(1), 0);
}

// Stops both channels and unbinds the pins and the pools in the tele's map
// slots (0-4) and both channels' points slot (11).
template <typename Rig>
void UnwirePortraitPins(Rig& rig) {
  rig.gde->ChannelStop(0, -1);
  rig.gde->ChannelStop(1, -1);
  rig.gde->BindOutput(1, 0, 0, nullptr);
  rig.gde->BindOutput(0, 0, 1, nullptr);
  rig.gde->BindInput(0, 0, 1, nullptr);
  rig.gde->BindInput(1, 0, 1, nullptr);
  for (u32 k = 0; k < 5; ++k) rig.gde->BindBufferPool(1, 0, k, nullptr);
  rig.gde->BindBufferPool(0, 0, 11, nullptr);
  rig.gde->BindBufferPool(1, 0, 11, nullptr);
}

// The filter started with the rear pair's frame pools (images, metadata and
// host records of 4 each), the tele channel's map pools (slots 0-4, slot 2
// of 64,064 bytes) and both channels' points pools (slot 11), each a
// pool of 2 laid out one after another in shared memory; `BindExtra` binds
// a further pool there before the pins are wired. The two rear inputs, the
// tele channel's frame pin and the line-fit report (output 1 of channel 0)
// are wired by `Wire`.
struct PortraitRig {
  CGDEProc* gde = nullptr;
  CBufferPoolStatic *images = nullptr, *metas = nullptr, *hosts = nullptr;
  std::vector<CBufferPoolStatic*> pools;
  CPipe *wideIn = nullptr, *teleIn = nullptr, *framePipe = nullptr, *fitPipe = nullptr;
  CObject* sink = nullptr;

  static CBufferPoolStatic* Pool(u64 at, unsigned long count, unsigned long size, unsigned long stride) {
    return SharedPool("POOL", at, count, size, stride);
  }
  // Images of `imageStride * rows` bytes, maps of `mapStride * mapRows`.
  void BuildPools(unsigned long imageStride, unsigned long rows, unsigned long mapStride, unsigned long mapRows) {
    gde = new CGDEProc("GDE", nullptr, 30, 0);
    gde->DbgLevelSet(10);
    gde->Start();
    images = Pool(0x100000, 4, imageStride * rows, imageStride);
    unsigned long metaSize[1] = {sizeof(sMetaData)};
    metas = new CBufferPoolStatic("META", nullptr, 4, 1, metaSize, nullptr, nullptr);
    hosts = Pool(0x800000, 4, 4096, 4096);
    for (u32 k = 0; k < 5; ++k)
      Bind(1, k, k == 2 ? 64064 : mapStride * mapRows, k == 2 ? 64064 : mapStride);
    Bind(0, 11, 64064, 64064);
    Bind(1, 11, 64064, 64064);
  }
  void BindExtra(u32 channel, u32 index, unsigned long size, unsigned long stride) {
    Bind(channel, index, size, stride);
    extra.push_back({channel, index});
  }
  void Wire() { WirePortraitPins(*this); }
  void TearDown() {
    UnwirePortraitPins(*this);
    for (auto const& slot : extra) gde->BindBufferPool(slot[0], 0, slot[1], nullptr);
    gde->Stop();
    delete gde;
    for (CPipe* p : {wideIn, teleIn, framePipe, fitPipe}) delete p;
    for (CBufferPoolStatic* p : pools) delete p;
    delete images, delete metas, delete hosts;
    delete sink;
  }

 private:
  void Bind(u32 channel, u32 index, unsigned long size, unsigned long stride) {
    pools.push_back(Pool(next, 2, size, stride));
    next += 2 * ((size + 4095) & ~4095ul) + 4096;
    ASSERT_EQ(gde->BindBufferPool(channel, 0, index, pools.back()), 0);
  }
  u64 next = 0x900000;
  std::vector<std::array<u32, 2>> extra;
};

// Inside a board task: the power unit model mapped where the power service
// at `hostPmu` reaches it, the depth engine powered off, the platform id set, and
// `run` given a built `Rig` with the depth services up; all taken down
// afterwards.
template <typename Rig>
void RunOnRig(u64 hostPmu, u32 platform, std::function<void(Rig&)> const& run) {
  static isp::PowerUnitModel pmu;
  pmu.Map(hostPmu | 0x400000000ull);
  isp::DepthEngine().SetPowered(false);
  CEnvironment::instance->platformID = platform;
  WithDepthServices(hostPmu, [&] {
    Rig rig;
    rig.Build();
    run(rig);
    rig.TearDown();
  });
  pmu.Unmap();
}

}  // namespace gdetest
