// The camera services as pure objects: a framework heap over test memory,
// no kernel (their locks do nothing without a resource pool), and the ISP
// timer registers as plain latched values the test sets.
#pragma once

#include <gtest/gtest.h>

#include <board/sim.h>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "lumo/lumoHeap.h"

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static unsigned char* heap = new unsigned char[64 << 20];
    _lumoHeapInit(heap, 64 << 20);
    // The timer at 6 MHz, the time code where the test wants it.
    board::HostWrite(kIspBlockBase + kIspTimerControlReg, 0x80000002u, 4);
    CConfigDrvVuno::TimerControlForget();
    SetTimeCode(0);
  }
  static void SetTimeCode(uint64_t t) {
    board::HostWrite(kIspBlockBase + kIspTimeCodeLowReg, uint32_t(t), 4);
    board::HostWrite(kIspBlockBase + kIspTimeCodeHighReg, uint32_t(t >> 32), 4);
  }
};
