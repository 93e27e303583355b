// Shared pieces of the depth filter's pin tests: shared-memory pools,
// waiting on and releasing the filter's messages, the services it needs
// brought up around a test body, and the rear pair's pins wired to it and
// taken off again.
#pragma once

#include <rtxcapi.h>

#include "IspEngine/CIspHwResourceServiceVuno.h"
#include "board/board.h"
#include "filters/GDE/CGDEProc.h"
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

}  // namespace gdetest
