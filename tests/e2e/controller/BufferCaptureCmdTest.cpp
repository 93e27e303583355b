// The camera controller's raw reprocessing and set-file commands with host
// buffers in the host driver model's shared window: good buffers are linked
// and reach the channel's reprocess pipe, a bad one among them is left out,
// the metadata's reprocess kind is written back, and a host set file's
// commands run on the channel. The commands are run on the debug agent's
// task by a probe object, straight into the controller's channel command
// entry (the channel state machines need a started camera, which this board
// has not).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <board/board.h>

#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDualStreamControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/special.h"
#include "host_driver.h"
#include "lumo/CBuffer.h"
#include "lumo/CDebugAgent.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

namespace {

using host::Load32;
using host::Store32;

void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(uintptr_t(address)); }

enum ProbeOp : uint64_t { kCommand = 1, kTakeReprocessed = 2 };

struct ProbeResults {
  u32 rc = 0;
  CPipe* pipe = nullptr;
  u64 count = 0;
  void* planes[3] = {};
  bool received = false;
} gProbe;

// Runs a command (its buffer in host memory) through the controller's
// channel command entry; gives channel 0 a reprocess pipe and takes what
// arrives there.
class Probe : public CObject {
 public:
  Probe(char const* name, CObject* parent) : CObject(name, parent) {}
  int SpecialFn(unsigned long long op, unsigned long long a, unsigned long long length, unsigned long long) override {
    CDSControllerBase* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    if (msc == nullptr) return -1;
    sDSCChannelInfo* r = msc->ChannelRecord(0);
    switch (op) {
      case kCommand: {
        if (gProbe.pipe == nullptr) {
          gProbe.pipe = new CPipe("ProbeReprocess", this, 4);
          gProbe.pipe->AttachFilter(this);  // the probe takes what arrives
        }
        r->pipes[0] = gProbe.pipe;
        u32 reply = (u32)length, extra = 0;
        gProbe.rc = msc->ChannelCommand(reinterpret_cast<uCIspCmd*>((uintptr_t)a), (u32)length, &reply, &extra, false);
        return 0;
      }
      case kTakeReprocessed: {
        lumoMsgBuffRef m;
        if (gProbe.pipe == nullptr || gProbe.pipe->Pend(reinterpret_cast<lumoMsg*>(&m), 0) != 0) return 0;
        gProbe.received = true;
        gProbe.count = m.count;
        for (int i = 0; i < 3; ++i) {
          gProbe.planes[i] = m.buffers[i] != nullptr ? m.buffers[i]->address[0] : nullptr;
          if (m.buffers[i] != nullptr) m.buffers[i]->Release();
        }
        return 0;
      }
    }
    return -1;
  }
};

CImageFlowVuno* CreateProbeFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                                unsigned long n) {
  CImageFlowVuno* flow = new CImageFlowVuno(name, parent, priority, pools, n);
  new Probe("CfgProbe", flow);
  return flow;
}

class BufferCaptureCmd : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    gProbe = ProbeResults();
    previousFlow = CDSControllerVuno::imageFlowCreate;
    CDSControllerVuno::imageFlowCreate = CreateProbeFlow;
    BootToReady();
    if (HasFatalFailure()) return;
    probe = CObject::GetByName("CfgProbe");
    msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    ASSERT_TRUE(probe != nullptr && msc != nullptr);
  }
  void TearDown() override {
    BoardTest::TearDown();
    CDSControllerVuno::imageFlowCreate = previousFlow;
  }
  bool Special(uint64_t op, uint64_t a = 0, uint64_t b = 0) { return fwtest::RunSpecial(*this, probe, op, a, b); }
  uint32_t Block(uint32_t size = 4096) { return host->Memory().Allocate(size, 0x43464700u); }

  CObject* probe = nullptr;
  CDSControllerBase* msc = nullptr;
  CDSControllerVuno::tImageFlowCreate previousFlow = nullptr;
};

TEST_F(BufferCaptureCmd, ReprocessingLinksTheGoodHostBuffersAndWritesTheReprocessKind) {
  uint32_t cmd = Block(), raw = Block(16384), meta = Block(), out = Block(8192);
  ASSERT_TRUE(cmd && raw && meta && out);
  // Metadata: its first section at 64 holds raw pixel format 13.
  Store32(At(meta) + 20, 64);
  At(meta)[64] = 13;
  std::memset(At(cmd), 0, 112);
  At(cmd)[4] = CISP_CMD_CH_RAW_FRAME_PROCESS & 0xFF;
  At(cmd)[5] = CISP_CMD_CH_RAW_FRAME_PROCESS >> 8;
  Store32(At(cmd) + 12, raw);
  Store32(At(cmd) + 16, 16384);
  Store32(At(cmd) + 20, 256);  // stride
  Store64(At(cmd) + 24, 0x11);
  Store32(At(cmd) + 32, meta);
  Store32(At(cmd) + 36, 4096);
  Store64(At(cmd) + 40, 0x22);
  Store32(At(cmd) + 48, 1);
  Store32(At(cmd) + 52, out);
  Store32(At(cmd) + 56, 8192);
  Store64(At(cmd) + 60, 0x33);
  ASSERT_TRUE(Special(kCommand, cmd, 112));
  EXPECT_EQ(gProbe.rc, 0u);
  ASSERT_TRUE(Special(kTakeReprocessed));
  ASSERT_TRUE(gProbe.received) << TerminalText();
  EXPECT_EQ(gProbe.count, 3u);
  EXPECT_EQ(gProbe.planes[0], (void*)(uintptr_t)raw);
  EXPECT_EQ(gProbe.planes[1], (void*)(uintptr_t)meta);
  EXPECT_EQ(gProbe.planes[2], (void*)(uintptr_t)out);
  EXPECT_EQ(At(meta)[66], 5);  // format 13: kind 5
  EXPECT_EQ(msc->ChannelRecord(0)->rawPixelFormat, 13u);

  // The output running past the window's end is left out; the rest goes on.
  board_region w = board_shared_window();
  Store32(At(cmd) + 52, uint32_t(w.base + w.size - 4096));
  At(meta)[64] = 16;  // no kind for format 16: the section keeps its word
  At(meta)[66] = 0x77;
  gProbe.received = false;
  ASSERT_TRUE(Special(kCommand, cmd, 112));
  ASSERT_TRUE(Special(kTakeReprocessed));
  ASSERT_TRUE(gProbe.received);
  EXPECT_EQ(gProbe.planes[0], (void*)(uintptr_t)raw);
  EXPECT_EQ(gProbe.planes[2], nullptr);
  EXPECT_EQ(At(meta)[66], 0x77);
  EXPECT_TRUE(Has("refused"));
}

TEST_F(BufferCaptureCmd, AHostSetFileRunsItsCommandsOnTheChannel) {
  uint32_t cmd = Block(), file = Block();
  ASSERT_TRUE(cmd && file);
  uint32_t words[] = {0xAB, 0x3, 0, 0, 2,                                      // header: ids, count 2
                      16, 0, CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 3, 0,       // recycle mode ALL
                      16, 0, CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 3, 4};     // ratio 4
  std::memcpy(At(file), words, sizeof words);
  std::memset(At(cmd), 0, 20);
  At(cmd)[4] = CISP_CMD_CH_SET_FILE_LOAD & 0xFF;
  At(cmd)[5] = CISP_CMD_CH_SET_FILE_LOAD >> 8;
  Store32(At(cmd) + 8, 2);  // channel 2
  Store32(At(cmd) + 12, file);
  Store32(At(cmd) + 16, sizeof words);
  ASSERT_TRUE(Special(kCommand, cmd, 20));
  EXPECT_EQ(gProbe.rc, 0u);
  EXPECT_EQ(msc->ChannelRecord(2)->recycleEmptyOnly, 0);
  EXPECT_EQ(msc->ChannelRecord(2)->minimumFrameSkippingRatio, 4u);
  EXPECT_EQ(msc->ChannelRecord(3)->minimumFrameSkippingRatio, 0u);
  EXPECT_EQ(msc->ChannelRecord(0)->setFileIdentifiers[0][2], 0xABu);
  // The file's channel words are the host's as it wrote them.
  EXPECT_EQ(Load32(At(file) + 32), 3u);

  // A count promising more records than the file holds: refused at the
  // record that does not fit, after the ones before it ran.
  words[4] = 3;
  words[14] = 6;
  std::memcpy(At(file), words, sizeof words);
  ASSERT_TRUE(Special(kCommand, cmd, 20));
  EXPECT_NE(gProbe.rc, 0u);
  EXPECT_EQ(msc->ChannelRecord(2)->minimumFrameSkippingRatio, 6u);

  // A set file whose command loads the set file itself: refused at that
  // command instead of loading it again and again.
  uint32_t self[] = {0xAB, 0x3, 0, 0, 1, 20, 0, CISP_CMD_CH_SET_FILE_LOAD, 2, file, 0};
  self[10] = sizeof self;
  std::memcpy(At(file), self, sizeof self);
  Store32(At(cmd) + 16, sizeof self);
  size_t before = TerminalText().size();
  ASSERT_TRUE(Special(kCommand, cmd, 20));
  EXPECT_NE(gProbe.rc, 0u);
  std::string since = TerminalSince(before);
  EXPECT_NE(since.find("Cmd 0x111 failed"), std::string::npos) << since;
  EXPECT_EQ(since.find("Cmd 0x111 failed", since.find("Cmd 0x111 failed") + 1), std::string::npos) << since;

  // A command that needs a started channel answers 0 with extraStatus 1 on
  // the stopped channel 2 (the capture prepare, 0x0135): the loader takes
  // that as a failure and stops there, so the skipping ratio after it is
  // not set.
  uint32_t stopped[] = {0xAB, 0x3, 0, 0, 2,                                  // header: ids, count 2
                        16, 0, CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 2, 1,    // prepare 1
                        16, 0, CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 2, 7};  // ratio 7
  ASSERT_EQ(msc->ChannelRecord(2)->startedFlag, 0u);
  // Sent alone the command answers 0: it is not refused, it does nothing.
  std::memcpy(At(file), stopped + 6, 16);
  ASSERT_TRUE(Special(kCommand, file, 16));
  EXPECT_EQ(gProbe.rc, 0u);
  std::memcpy(At(file), stopped, sizeof stopped);
  Store32(At(cmd) + 16, sizeof stopped);
  before = TerminalText().size();
  ASSERT_TRUE(Special(kCommand, cmd, 20));
  since = TerminalSince(before);
  EXPECT_NE(gProbe.rc, 0u);
  EXPECT_NE(since.find("Cmd 0x135 failed"), std::string::npos) << since;
  EXPECT_EQ(msc->ChannelRecord(2)->minimumFrameSkippingRatio, 6u);
}

}  // namespace
