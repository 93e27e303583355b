// The fixtures of the host command tests: the firmware booted from its reset
// path to "CTRL READY" with the host driver model, the top controller "ISP"
// at hand (HostCommand); the records the firmware sends on "IO_T2H" as the
// host saw them, remote calls answered (RemoteCalls); and a stand-in image
// flow that posts the channel's notifications (NotifyingFlow).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "common/controller/target/CDualStreamControllerBase.h"
#include "common/framework/CRPCClient.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/flows.h"
#include "fwtest/standins.h"
#include "lumo/CObject.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

using fwtest::Answer;

class HostCommand : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    BootToReady();
    if (HasFatalFailure()) return;
    isp = static_cast<CDualStreamControllerBase*>(CObject::GetByName("ISP"));
    ASSERT_NE(isp, nullptr);
  }
  // The host's CISP_CMD_START of mode 0x11, answered with status 0.
  void StartCameras() {
    std::optional<Answer> a = Command(CISP_CMD_START, 12, {0x11});
    ASSERT_TRUE(a);
    ASSERT_EQ(a->Status(), 0) << TerminalText();
  }

  CDualStreamControllerBase* isp = nullptr;
};

inline uint16_t RecordId(host::Slot const& s) {
  uint8_t const* p = reinterpret_cast<uint8_t const*>((uintptr_t)s.address);
  return (uint16_t)(p[4] | p[5] << 8);
}
inline uint32_t RecordU32(host::Slot const& s, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<uint8_t const*>((uintptr_t)s.address) + at, 4);
  return v;
}

// Remote calls and trace batches reach the host on "IO_T2H" and the host's
// answer reaches the caller.
class RemoteCalls : public HostCommand {
 protected:
  void SetUp() override {
    HostCommand::SetUp();
    host->onIoT2H = [this](host::Slot const& s) {
      seen.push_back(s);
      records.push_back({RecordId(s), RecordU32(s, 8), RecordU32(s, 12), RecordU32(s, 16), s.length});
      if (RecordId(s) == 0x7000) {
        calls.push_back(RecordU32(s, 12));
        if (!answerCalls) return false;
        uint32_t result = 0x600d;
        std::memcpy(reinterpret_cast<uint8_t*>((uintptr_t)s.address) + 24, &result, 4);
      }
      return true;
    };
  }
  std::vector<host::Slot> seen;
  // Id, the word at 8 and the length of each record, as the host saw it
  // (the firmware reuses its record memory).
  struct Record {
    uint16_t id;
    uint32_t word8, word12, word16, length;
  };
  std::vector<Record> records;
  std::vector<uint32_t> calls;
  bool answerCalls = true;
};

// A flow whose set-up succeeds on channel 0, reports an error through the
// remote-call client and posts a frame-done timeout and a focus failure on
// the notification pipe the controller binds.
class NotifyingFlow : public CImageFlowVuno {
 public:
  NotifyingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : CImageFlowVuno(name, parent, priority, pools, n), capture(fwtest::NewAnsweringCapture()) {}
  // Image capture answering every command, so that channel set-up completes.
  CObject* ICGet(unsigned long) override { return capture; }
  CObject* capture;
  bool SensorAvailable(unsigned long ch) const override { return ch == 0; }
  int SetupHardware(unsigned long ch) override {
    // Image capture reports its errors through the client.
    if (CRPCClient::instance != nullptr) CRPCClient::instance->ErrorNotification(7, 9, (u32)ch);
    return 0;
  }
  int Setup() override { return 0; }
  int SetupAE() override { return 0; }
  int SetupAWB() override { return 0; }
  int Start() override { return 0; }
  int ChannelSetup(unsigned long, int) override { return 0; }
  int BindNotificationChannel(unsigned long, CPipe* pipe) override {
    if (pipe == nullptr) return 0;
    for (uint32_t kind : {0u, 2u}) {
      lumoMsg m;
      std::memset(&m, 0, sizeof m);
      m.header = lumoMsgHeader(LUMO_MSG_DATA, 0, 8);
      std::memcpy(m.payload, &kind, 4);
      pipe->Post(&m, 0);
    }
    return 0;
  }
};

// The notifying flow's set-up (its error report included) with its later
// steps succeeding and nothing posted: the notification pipe's binding, the
// channel's start, stop and tear-down, the flow's stop and tear-down.
class SucceedingFlow : public NotifyingFlow {
 public:
  using NotifyingFlow::NotifyingFlow;
  int BindNotificationChannel(unsigned long, CPipe*) override { return 0; }
  int ChannelStart(unsigned long, int) override { return 0; }
  int ChannelStop(unsigned long) override { return 0; }
  int ChannelTearDown(unsigned long) override { return 0; }
  int Stop() override { return 0; }
  int TearDown() override { return 0; }
};
