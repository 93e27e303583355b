// The focus move driver through the lens controller filter on the booted
// board, against the ROHM64305 chip model: LC 1 makes it only for a channel
// whose capture brings no focus state machine; LC 67 moves the lens through
// the step timer and reports the move in the frame's focus record and host
// section 3 in the frame it lands in (the same frame with early landing,
// the next one without); a move of one code goes in four quarter steps seen
// as coil codes on the chip; a focus filter's command on the focus-control
// input moves it too; LC 59 parks the lens and gives the timer back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/FOCUS/CAutoFocusROHM64305.h"
#include "drivers/LensCtrlDrv/CLensCtrlAfDrv.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/sMetaData.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/rtxc/CEnvironment.h"
#include "rohm_actuators.h"
#include "service/CLensService.h"

namespace {

using FocusMove = fwtest::BoardTest;

// What one frame's host section 3 and focus record say.
struct FocusFrame {
  u16 position = 0, logical = 0, moving = 0, recordPosition = 0;
  u32 setValue = 0;
  u8 pending = 0;
  u32 delayed = 0;
};

FocusFrame ReadFrame(CBuffer* host, CLensCtrlAfDrv* af) {
  FocusFrame f;
  u8* s = CHostMetaDirectory::SectionGet(host->address[0], host->size[0], 3, CLensCtrlAfDrv::kHostNeed);
  if (s != nullptr) {
    std::memcpy(&f.position, s + CLensCtrlAfDrv::kHostPosition, 2);
    std::memcpy(&f.logical, s + CLensCtrlAfDrv::kHostLogical, 2);
    std::memcpy(&f.moving, s + CLensCtrlAfDrv::kHostMoving, 2);
    std::memcpy(&f.setValue, s + CLensCtrlAfDrv::kHostSetValue, 4);
  }
  if (sLCFocusCommand const* r = af->RecordGet()) f.recordPosition = r->currentPosition, f.pending = r->pending;
  f.delayed = af->DelayedCountGet();
  return f;
}

// The driver's record between frames (the filter's task is idle then).
FocusFrame ReadNow(CLensCtrlAfDrv* af) {
  FocusFrame f;
  if (sLCFocusCommand const* r = af->RecordGet())
    f.recordPosition = f.position = r->currentPosition, f.pending = r->pending, f.moving = r->moving;
  f.setValue = af->SetValueGet();
  f.delayed = af->DelayedCountGet();
  return f;
}

struct Figures {
  bool madeWithoutMachine = false, noneWithMachine = true, timerAtStart = false;
  std::vector<FocusFrame> early, late;
  std::vector<u16> quarterCodes;
  u16 codeAt100 = 0, codeAt101 = 0;
  u32 quarterTicks = 0;
  int stateAfterPark = -1;
  bool timerAfterPark = true;
  u8 focusStateAfterPark = 0;
  u16 parkedCode = 0xFFFF;
  u32 standbyAfterPark = 0;
  FocusFrame command;
  std::vector<u16> parkCodes;
  u16 commandId = 0;
};

// A move of 100 positions settles in one 16.7 ms step: with early landing it
// is reported in the frame it is asked in; with property 1387 at 0 it waits
// in the delayed list and lands at the next frame's update.
TEST_F(FocusMove, MovesLandInTheirFrameAndShortOnesGoInQuarterSteps) {
  static chips::ROHM64305Chip chip;
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
  static Figures g;
  ASSERT_TRUE(RunInTask([] {
    auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
    KS_delay(0, 2);
    auto* dev = new CAutoFocusROHM64305("CamAutoFocus", CEnvironment::instance, conf->SMBInstanceGet(0), 9);
    dev->Reset();
    dev->Standby(false);
    if (CLensService::instance == nullptr) new CLensService("TESTLensService", CEnvironment::instance, 64, 4);
    auto* lc = new CLensControllerVuno("TESTLensController", CEnvironment::instance, 31, 96, 4);
    lc->Start();
    // A capture with its own focus machine gets none; one without does.
    static int captureMachine;
    lc->SetupLensDeviceByChannel(1, dev, nullptr, nullptr, &captureMachine);
    g.noneWithMachine = lc->FocusMoveDriverGet(1) == nullptr && lc->LensDriverGet(1) != nullptr;
    lc->SetupLensDeviceByChannel(0, dev, nullptr, nullptr, nullptr);
    CLensCtrlAfDrv* af = lc->FocusMoveDriverGet(0);
    g.madeWithoutMachine = af != nullptr;
    if (af == nullptr) return;
    CLensService::instance->SetApsRunMode(0, 0);  // open loop

    static CHostMetaDirectory dir;
    dir.Init(CHostMetaDirectory::sOptions{0, false, false});
    if (!dir.Enabled(3)) dir.Toggle(3);
    unsigned long hostSize[1] = {dir.Length()};
    auto* hostPool = new CBufferPoolStatic("HOSTMETA", nullptr, 2, 1, hostSize, nullptr, nullptr);
    unsigned long metaSize[1] = {sizeof(sMetaData)};
    auto* metaPool = new CBufferPoolStatic("META", nullptr, 2, 1, metaSize, nullptr, nullptr);
    unsigned long focusSize[1] = {sizeof(sLCFocusCommand)};
    auto* focusPool = new CBufferPoolStatic("FOCUSMETA", nullptr, 2, 1, focusSize, nullptr, nullptr);
    auto* pipe = new CPipe("IC2LC", nullptr, 4);
    lc->BindInput(0, 0, 0, pipe);
    // The frame's focus record: one buffer that every frame carries.
    CBuffer* focus = focusPool->Get(0);
    std::memset(focus->address[0], 0, focus->size[0]);
    static_cast<sLCFocusCommand*>(focus->address[0])->focusState = 1;
    u32 seq = 0;
    // The end of a frame: its list on the frame input (after its focus
    // window), then the next frame's rising vertical sync.
    auto frame = [&]() {
      CBuffer* host = hostPool->Get(0);
      CBuffer* meta = metaPool->Get(0);
      std::memset(host->address[0], 0, host->size[0]);
      dir.OffsetsWrite(static_cast<sCIspMetaDataSharedHeader*>(host->address[0]), host->size[0]);
      lumoMsgBuffRef r{};
      r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
      r.count = 6;
      r.buffers[1] = meta, r.buffers[2] = host, r.buffers[3] = meta, r.buffers[4] = focus;
      EXPECT_EQ(pipe->Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
      KS_delay(0, 1);
      FocusFrame f = ReadFrame(host, af);
      host->Release();
      meta->Release();
      af->VBlankProcessingSet(false, IspTimeCodeGet());
      return f;
    };
    lc->ChannelStart(0);
    g.timerAtStart = af->StepTimerHeld();
    af->VBlankProcessingSet(false, IspTimeCodeGet());
    frame();  // the first frame: the record comes into use
    KS_delay(0, 32);
    frame();
    // Early landing (the default): asked mid-frame, landed at once.
    KS_delay(0, 10);
    lc->FocusPositionSet(0, 1234, 100);
    g.early.push_back(ReadNow(af));
    KS_delay(0, 22);
    g.early.push_back(frame());
    KS_delay(0, 32);
    g.early.push_back(frame());
    g.codeAt100 = chip.Code();
    // Without early landing the request waits in the delayed list for the
    // frame's update.
    lc->PropertyWrite(0, 1387, 0);
    KS_delay(0, 10);
    lc->FocusPositionSet(0, 2345, 160);
    g.late.push_back(ReadNow(af));
    KS_delay(0, 22);
    g.late.push_back(frame());
    KS_delay(0, 32);
    g.late.push_back(frame());
    lc->PropertyWrite(0, 1387, 1);
    // A focus filter's command on the focus-control input.
    {
      auto* control = new CPipe("AF2LC", nullptr, 4);
      lc->BindInput(0, 0, 3, control);
      CBuffer* c = focusPool->Get(0);
      auto* cmd = static_cast<sLCFocusCommand*>(c->address[0]);
      std::memset(cmd, 0, sizeof *cmd);
      cmd->target = 130, cmd->requestId = 7, cmd->requestBits = 1;
      lumoMsgBuffRef r{};
      r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
      r.count = 1;
      r.buffers[0] = c;
      KS_delay(0, 10);
      EXPECT_EQ(control->Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
      c->Release();
      KS_delay(0, 2);
      g.command = frame();
      if (af->RecordGet() != nullptr) g.commandId = af->RecordGet()->requestId;
      lc->BindInput(0, 0, 3, nullptr);
      delete control;
      KS_delay(0, 30);
    }
    // One code: four quarter steps with stepping on in both directions.
    lc->FocusPositionSet(0, 1, 100);
    KS_delay(0, 40);
    lc->EnableAFRingingControlSet(0, 1);
    lc->PropertyWrite(0, 1473, 1);
    af->SpecialFn(0, 304, 1, 0);
    af->SpecialFn(0, 305, 1, 0);
    g.codeAt100 = chip.Code();
    chip.codes.clear();
    u64 const t0 = IspTimeCodeGet();
    lc->FocusPositionSet(0, 2, 101);
    KS_delay(0, 40);
    g.quarterCodes = chip.codes;
    g.codeAt101 = chip.Code();
    g.quarterTicks = ClockToMicroSecondConvert(u32(IspTimeCodeGet() - t0));
    // Park before the stop: the lens goes down and the timer goes back.
    chip.codes.clear();
    lc->ChannelPrepareToStop(0);
    KS_delay(0, 60);
    g.parkCodes = chip.codes;
    g.stateAfterPark = af->MoveStateGet();
    g.timerAfterPark = af->StepTimerHeld();
    if (af->RecordGet() != nullptr) g.focusStateAfterPark = af->RecordGet()->focusState;
    g.parkedCode = chip.Code();
    g.standbyAfterPark = dev->PowerStateGet();
    lc->ChannelStop(0, 100);
    lc->BindInput(0, 0, 0, nullptr);
    focus->Release();
    lc->TearDown();
    delete lc;
    delete pipe;
    delete hostPool;
    delete metaPool;
    delete focusPool;
  }));
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
  EXPECT_TRUE(g.madeWithoutMachine);
  EXPECT_TRUE(g.noneWithMachine);
  EXPECT_TRUE(g.timerAtStart);
  auto print = [](char const* what, std::vector<FocusFrame> const& v) {
    for (size_t i = 0; i < v.size(); ++i)
      std::printf("%s, %s: position %u, set value %u, moving %u, pending %u, delayed %u\n", what,
                  i == 0 ? "just after the request" : i == 1 ? "its frame" : "the frame after", v[i].position, v[i].setValue, v[i].moving, v[i].pending, v[i].delayed);
  };
  print("early landing", g.early);
  print("no early landing", g.late);
  // Entry 0 is the record just after the request, 1 the host record of the
  // request's frame, 2 that of the frame after.
  ASSERT_EQ(g.early.size(), 3u);
  EXPECT_EQ(g.early[0].position, 100);
  EXPECT_EQ(g.early[0].setValue, 1234u);
  EXPECT_EQ(g.early[0].pending, 0);
  EXPECT_EQ(g.early[0].delayed, 0u);
  EXPECT_EQ(g.early[1].position, 100);
  EXPECT_EQ(g.early[1].setValue, 1234u);
  EXPECT_EQ(g.early[2].moving, 0);
  ASSERT_EQ(g.late.size(), 3u);
  EXPECT_EQ(g.late[0].position, 160);  // the position asked, still pending
  EXPECT_EQ(g.late[0].pending, 1);
  EXPECT_EQ(g.late[0].delayed, 1u);
  EXPECT_EQ(g.late[0].setValue, 1234u);
  EXPECT_EQ(g.late[1].position, 160);
  EXPECT_EQ(g.late[1].pending, 0);
  EXPECT_EQ(g.late[1].delayed, 0u);
  EXPECT_EQ(g.late[1].setValue, 2345u);
  EXPECT_EQ(g.late[2].moving, 0);
  std::printf("focus command to 130: host position %u, request id %u\n", g.command.position, g.commandId);
  EXPECT_EQ(g.command.position, 130);
  EXPECT_EQ(g.commandId, 7);
  std::printf("one-code move: %zu coil codes from %u to %u:", g.quarterCodes.size(), g.codeAt100, g.codeAt101);
  for (u16 c : g.quarterCodes) std::printf(" %u", c);
  std::printf("\n");
  // Four equal quarter steps, rising, ending on position 101's code.
  ASSERT_EQ(g.quarterCodes.size(), 4u);
  EXPECT_GT(g.codeAt101, g.codeAt100);
  for (size_t i = 1; i < 4; ++i) EXPECT_GE(g.quarterCodes[i], g.quarterCodes[i - 1]);
  EXPECT_EQ(g.quarterCodes.back(), g.codeAt101);
  EXPECT_GT(g.quarterCodes[1], g.codeAt100);
  std::printf("after LC 59: state %d, timer held %d, focus state %u, coil code %u, power state %u\n",
              g.stateAfterPark, g.timerAfterPark, g.focusStateAfterPark, g.parkedCode, g.standbyAfterPark);
  EXPECT_EQ(g.stateAfterPark, CAfMoveMachine::kIdle);
  EXPECT_FALSE(g.timerAfterPark);
  EXPECT_EQ(g.focusStateAfterPark, CLensCtrlAfDrv::kFocusParked);
  // Down to position 0 first, then the chip's standby code (mid-scale).
  std::printf("park codes:");
  for (u16 c : g.parkCodes) std::printf(" %u", c);
  std::printf("\n");
  ASSERT_GE(g.parkCodes.size(), 2u);
  EXPECT_LT(g.parkCodes.front(), g.codeAt100);
  EXPECT_EQ(g.parkCodes.back(), 1024u);
  if (HasFailure()) std::printf("%s", TerminalText().c_str());
}

}  // namespace
