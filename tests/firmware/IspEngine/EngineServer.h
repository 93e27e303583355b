// The ISP engine server of the engine tests on the board's register banks,
// and host-shared memory for the buffers its jobs read and write.
#pragma once

#include <gtest/gtest.h>

#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "lumo/CObject.h"
#include "lumo/CSharedMemory.h"

namespace enginetest {

struct Engine {
  Engine() {
    EXPECT_EQ(CIspHWRegConfigVuno::Init(4, 10), 0);
    EXPECT_EQ(CIspFDRegConfigVuno::Init(8), 0);
    server = new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
  }
  ~Engine() { delete server; }
  CIspEngineServerVuno* server;
};

inline u8* SharedBlock(u32 bytes) {
  u32 handle = 0;
  return static_cast<u8*>(CSharedMemory::Malloc(bytes, 0x54455354, 0, &handle, 0, "test", 1));
}

// Logical DMA `id` of `dma` over `buffer`, `width` x `height` bytes at a
// stride of `width`, enabled.
inline void EnableDma(CISPLogicalDMAManagerVuno& dma, u32 id, u8* buffer, u32 width, u32 height) {
  CISPLogicalDMAVuno* d = dma.GetDma(id);
  d->buffer = (uintptr_t)buffer;
  d->width = width;
  d->height = height;
  d->stride = width;
  d->Enable(true);
}

}  // namespace enginetest
