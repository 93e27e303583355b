// The capture object driven as its neighbours drive it: commands through its
// proxies, sensor-interface signals raised by the test, pools and pipes bound
// as the pipeline binds them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "CaptureStandIn.h"
#include "bases/CSensorTuningParam.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "service/CCameraServices.h"
#include "service/CProcWindowService.h"

namespace {

using namespace ictest;

// The framework with the state-machine manager; the body on a task more
// urgent than the capture task.
sMetaData* Record(CBuffer* b) { return b != nullptr ? (sMetaData*)b->address[0] : nullptr; }

TEST(CaptureMachine, SetupResetStartAndOneDmaFrame) {
  OnBoard([] {
    Rig rig;
    EXPECT_EQ(rig.cap.MainState(), MainPowerUp);
    rig.Up();
    EXPECT_EQ(rig.cap.MainState(), MainResetting);
    // The first queued command runs in MainResetting and moves on to idle.
    EXPECT_EQ(rig.cap.ConfigurationSet(0, 1, true), 0);
    EXPECT_EQ(rig.cap.MainState(), MainIdle);
    EXPECT_EQ(rig.cap.CaptureStart(0), 0);
    EXPECT_EQ(rig.cap.MainState(), MainStarted);
    rig.Settle();
    EXPECT_EQ(rig.cap.PrepState(), 2);
    EXPECT_EQ(rig.sensor.configSet, 1);
    EXPECT_EQ(rig.cap.FrameRate(), 30u * 256u);  // 15 MHz x 256 / (500 x 1000)
    EXPECT_EQ(rig.cap.StreamingStart(0), 0);
    EXPECT_EQ(rig.sensor.starts, 1);
    EXPECT_EQ(rig.cap.MainState(), MainDmaFrame);
    EXPECT_EQ(rig.cap.Count("go"), 1);
    EXPECT_EQ(rig.cap.Count("dma-program"), 1);

    rig.Raise(kICSigFrameStart);
    EXPECT_EQ(rig.cap.MainState(), MainDmaFrame);
    rig.Raise(kICSigFrameEnd);
    EXPECT_EQ(rig.cap.MainState(), MainDmaFrame);
    EXPECT_EQ(rig.out.Posted(), 0u);
    rig.Raise(kICSigDmaDone);
    // Closed and sent: raw buffer twice (statistics and DMA) and its record.
    EXPECT_EQ(rig.out.Posted(), 1u);
    EXPECT_EQ(rig.out.BuffersPosted(), 3u);
    EXPECT_EQ(rig.cap.MainState(), MainDmaFrame);  // next frame armed
    EXPECT_EQ(rig.cap.Count("go"), 2);
    EXPECT_EQ(rig.cap.Count("dma-stop"), 1);
  });
}

// (state, event) → next state, including refusals: each case drives the
// object to a state, raises one event and checks where it went.
TEST(CaptureMachine, TransitionsAndRefusalsByState) {
  enum Reach { kIdle, kDma, kOtf, kStandby };
  enum Event { kFrameStart, kFrameEnd, kDmaDone, kReadyAck, kStart, kStop, kQueued };
  struct Case {
    Reach from;
    Event event;
    int expect;
    int status;  // the command's answer, for command events
  } const cases[] = {
      {kIdle, kFrameEnd, MainIdle, 0},         {kIdle, kStop, MainIdle, 1},        {kIdle, kQueued, MainIdle, 0},
      {kDma, kFrameStart, MainDmaFrame, 0},    {kDma, kFrameEnd, MainDmaFrame, 0}, {kDma, kReadyAck, MainDmaFrame, 0},
      {kDma, kStart, MainDmaFrame, 1},         {kDma, kQueued, MainDmaFrame, 0},   {kDma, kStop, MainStopping, 0},
      {kOtf, kReadyAck, MainPassFrame, 0},     {kOtf, kDmaDone, MainOtfFrame, 0},  {kOtf, kStop, MainStopWaitAck, 0},
      {kStandby, kFrameEnd, MainPassFrame, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " event " << c.event);
    OnBoard([&c] {
      Rig rig;
      rig.Up();
      if (c.from == kOtf) rig.cap.StreamingModeSet(0, OTF, true);
      if (c.from == kStandby) rig.cap.StreamingModeSet(0, Standby, true);
      rig.cap.ConfigurationSet(0, 0, true);
      ASSERT_EQ(rig.cap.MainState(), MainIdle);
      if (c.from != kIdle) {
        rig.cap.CaptureStart(0);
        rig.Settle();
        rig.cap.StreamingStart(0);
      }
      int status = 0;
      switch (c.event) {
        case kFrameStart: rig.Raise(kICSigFrameStart); break;
        case kFrameEnd: rig.Raise(kICSigFrameEnd); break;
        case kDmaDone: rig.Raise(kICSigDmaDone); break;
        case kReadyAck: rig.Raise(kICSigReadyAck); break;
        case kStart: status = rig.cap.CaptureStart(0); break;
        case kStop:
          status = rig.cap.CaptureStop(0, c.from == kIdle ? -1 : 0);
          rig.Settle();
          break;
        case kQueued: status = rig.cap.ConfigurationSet(0, 1, true); break;
      }
      EXPECT_EQ(rig.cap.MainState(), c.expect);
      EXPECT_EQ(status, c.status);
    });
  }
}

TEST(CaptureMachine, QueuedCommandsWaitForTheFrameBoundaryOrTheTrigger) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    ASSERT_EQ(rig.cap.MainState(), MainDmaFrame);
    // Posted while a frame is in flight: runs only when the frame is done.
    EXPECT_EQ(rig.cap.StreamingModeGet(), DMA);
    EXPECT_EQ(rig.cap.InitFrameRateSet(0, 15 * 256), 0);
    EXPECT_EQ(rig.cap.ManualFrameRate(), 0u);
    // Held (apply flag 0) until a trigger moves it to the frame queue.
    EXPECT_EQ(rig.cap.ConfigurationSet(0, 1, false), 0);
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(+rig.cap.CurrentRecord()->configIndex, 0);
    EXPECT_EQ(rig.cap.Trigger(0), 0);
    rig.Frame();
    rig.Raise(kICSigFrameStart);
    EXPECT_EQ(+rig.cap.CurrentRecord()->configIndex, 1);
  });
}

TEST(CaptureMachine, StopInADmaFrameCompletesWhenTheDmaEnds) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    rig.Raise(kICSigFrameStart);
    // The stop is answered only when the machine is idle again.
    static Rig* r;
    r = &rig;
    fwtest::SpawnTask("DMADONE", 30, [] {
      KS_delay(0, 5);
      KS_signal(r->cap.Signal(kICSigDmaDone));
    });
    long before = fwtest::Ticks();
    EXPECT_EQ(rig.cap.CaptureStop(0, -1), 0);
    EXPECT_GE(fwtest::Ticks() - before, 5);
    EXPECT_EQ(rig.cap.MainState(), MainIdle);
    EXPECT_EQ(rig.sensor.stops, 1);
    EXPECT_FALSE(rig.cap.Streaming());
    EXPECT_EQ(rig.cap.Count("irq-unregister"), 1);
    EXPECT_EQ(rig.meta->BufferInPoolGet(), 30);  // every record back
    EXPECT_EQ(rig.raw->BufferInPoolGet(), 4);
  });
}

TEST(CaptureMachine, OtfFrameArmsOnTheReadyAcknowledgeAndArmFailuresMissTheFrame) {
  OnBoard([] {
    Rig rig;
    rig.StreamIn(OTF);
    ASSERT_EQ(rig.cap.MainState(), MainOtfFrame);
    EXPECT_EQ(rig.out.Posted(), 1u);  // on the fly: sent when prepared
    EXPECT_EQ(rig.cap.Count("go"), 0);
    rig.Raise(kICSigReadyAck);
    EXPECT_EQ(rig.cap.Count("go"), 1);
    EXPECT_EQ(rig.cap.MainState(), MainPassFrame);
    rig.Raise(kICSigFrameEnd);
    EXPECT_EQ(rig.cap.MainState(), MainOtfFrame);
    rig.cap.goRc = -1;
    rig.Raise(kICSigReadyAck);
    EXPECT_EQ(rig.cap.MainState(), MainArmMissed);
    rig.Raise(kICSigFrameEnd);
    EXPECT_EQ(rig.cap.MainState(), MainPassFrame);
  });
}

TEST(CaptureFrameLoop, ModesPickTheirEventAndForcedStandby) {
  struct Case {
    u8 mode;
    int event;
  } const cases[] = {{0, MainEvStandbyGo}, {1, MainEvDmaGo}, {2, MainEvOtfGo},    {3, MainEvOtfGo}, {4, MainEvDmaOtfGo},
                     {5, MainEvOtfGo},     {6, MainEvOtfGo}, {7, MainEvSifDmaGo}, {8, MainEvOtfGo}, {200, MainEvOtfGo}};
  for (auto const& c : cases) EXPECT_EQ(CImageCaptureVano::StreamingModeEvent(c.mode), c.event) << (int)c.mode;
  OnBoard([] {
    Rig rig;
    rig.cap.ReceiverErrorControlSet(0x11);  // force standby frames
    rig.Stream();
    EXPECT_EQ(rig.cap.MainState(), MainPassFrame);
    EXPECT_EQ(rig.cap.Count("unarm"), 1);
    EXPECT_EQ(rig.cap.Count("go"), 0);
  });
}

TEST(CaptureFrameLoop, FrameDoneTimeoutRecoversAndRestartsTheCycle) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    EXPECT_EQ(rig.cap.FrameDoneTimeoutMs(4), 4u * (256000u / (30u * 256u)));
    rig.Raise(kICSigFrameStart);
    // Nothing more arrives: four frame periods later the timer fires.
    KS_delay(0, 4 * 33 + 5);
    EXPECT_EQ(rig.cap.MainState(), MainMipiRecovery);
    EXPECT_EQ(rig.sensor.stops, 1);
    EXPECT_EQ(rig.sensor.starts, 2);
    rig.Raise(kICSigFrameEnd);
    EXPECT_EQ(rig.cap.MainState(), MainMipiRecovery);
    rig.Raise(kICSigFrameEnd);
    EXPECT_EQ(rig.cap.MainState(), MainStarted);
    rig.Raise(kICSigFrameEnd);
    EXPECT_EQ(rig.cap.MainState(), MainDmaFrame);
  });
}

// A recovery after which no frame comes (the channel's own stream stays
// silent) times out again and recovers again, rather than waiting in
// recovery for frame ends that never come; frames back finish it.
TEST(CaptureFrameLoop, ARecoveryWithNoFramesAfterItTimesOutAndRecoversAgain) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    rig.Raise(kICSigFrameStart);
    KS_delay(0, 4 * 33 + 5);
    ASSERT_EQ(rig.cap.MainState(), MainMipiRecovery);
    EXPECT_EQ(rig.sensor.starts, 2);
    KS_delay(0, 4 * 33 + 5);
    EXPECT_EQ(rig.cap.MainState(), MainMipiRecovery);
    EXPECT_EQ(rig.sensor.starts, 3) << "a second recovery restarts the sensor again";
    rig.Raise(kICSigFrameEnd);
    rig.Raise(kICSigFrameEnd);
    EXPECT_EQ(rig.cap.MainState(), MainStarted);
  });
}

TEST(CaptureFrameLoop, NoTimeoutWithoutAFrameRate) {
  OnBoard([] {
    Rig rig;
    EXPECT_EQ(rig.cap.FrameDoneTimeoutMs(4), 4u * 256000u);  // rate 1 after construction
  });
}

TEST(CaptureMetadata, FirstRecordFromDefaultsLaterOnesCopyTheirPredecessor) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    sMetaData* first = rig.cap.CurrentRecord();
    ASSERT_NE(first, nullptr);
    // The record made at start and the one prepared for the frame in flight.
    EXPECT_EQ(+first->valid, 1);
    EXPECT_EQ(+first->gains[0], 256);
    EXPECT_EQ(+first->wb.gains[0], 0x1dbb);
    EXPECT_EQ(+first->wb.gains[3], 0x23df);
    EXPECT_EQ(+first->wb.ccm[0], 6876);
    EXPECT_EQ(+first->wb.ccm[8], 6996);
    EXPECT_EQ(+first->lensMoveMarker, 0xdeadbeefdeadbeefull);
    EXPECT_EQ(+first->lightingWord, 0u);  // lighting index 1
    // A value set in one record persists into the next.
    first->wb.colourTemperature = 0x1234;
    rig.Frame();
    sMetaData* sent = nullptr;
    sMetaData* next = rig.cap.CurrentRecord();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, first);
    (void)sent;
    EXPECT_EQ(+next->wb.colourTemperature, 0x1234);
    EXPECT_EQ(((next->modeWord >> 8) & 0xFF), 1u);
    // After a stop and a new start the record is built from defaults again.
    rig.cap.CaptureStop(0, 0);
    rig.Raise(kICSigDmaDone);
    ASSERT_EQ(rig.cap.MainState(), MainIdle);
    rig.cap.CaptureStart(0);
    rig.Settle();
    ASSERT_NE(rig.cap.CurrentRecord(), nullptr);
    EXPECT_EQ(+rig.cap.CurrentRecord()->wb.colourTemperature, 0x2000);
  });
}

TEST(CaptureMetadata, FramesCountedAndSkipFlagsOnTheFirstThree) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    for (int i = 0; i < 5; i++) {
      rig.Raise(kICSigFrameStart);
      rig.Raise(kICSigFrameEnd);
      sMetaData* r = Record(rig.cap.OutputBuffer());
      ASSERT_NE(r, nullptr);
      rig.Raise(kICSigDmaDone);
    }
    EXPECT_EQ(rig.out.Posted(), 5u);
    EXPECT_EQ(rig.cap.FrameCounter(), 4);
    EXPECT_EQ(+rig.cap.CurrentRecord()->skipFlag, 0);
  });
}

TEST(CaptureMetadata, PoolExhaustionSkipsTheFrame) {
  OnBoard([] {
    Rig rig(0, 2);
    rig.Up();
    CBuffer* held = rig.meta->Get(0);  // kept downstream: one record left
    ASSERT_NE(held, nullptr);
    rig.cap.ConfigurationSet(0, 0, true);
    rig.cap.CaptureStart(0);
    rig.Settle();
    rig.cap.StreamingStart(0);
    // The frame in flight has the one record; the next finds none.
    EXPECT_NE(fwtest::LogText().find("Meta data buffer unavailable!"), std::string::npos);
    EXPECT_EQ(rig.cap.OutputBuffer(), nullptr);
    rig.Frame();
    EXPECT_EQ(rig.out.Posted(), 1u);
    EXPECT_EQ(rig.cap.MainState(), MainPassFrame);  // skipped, a record taken again
    EXPECT_NE(rig.cap.OutputBuffer(), nullptr);
    rig.Raise(kICSigFrameEnd);
    EXPECT_EQ(rig.cap.MainState(), MainDmaFrame);
    held->Release();
  });
}

TEST(CaptureCommands, BadInputIsRefusedWithAFailureStatus) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    // Unknown ids, on both paths.
    EXPECT_EQ(rig.cap.Command(300, 0, 1, nullptr, 0), 1);
    EXPECT_EQ(rig.cap.Command(103, 0, 1, nullptr, 0), 1);
    EXPECT_EQ(rig.cap.Command(77, 0, 1, nullptr, 0), 1);
    // A payload shorter than the command needs.
    EXPECT_EQ(rig.cap.Command(kCICCmdConfigurationSet, 0, 1, nullptr, 0), 1);
    EXPECT_EQ(rig.cap.Command(kCICCmdStreamingModeSet, 0, 1, nullptr, 0), 1);
    EXPECT_EQ(rig.cap.StreamingModeGet(), DMA);
    // A byte count larger than the message holds.
    sCIOObjectCmd m;
    memset(&m, 0, sizeof m);
    m.header = lumoMsgHeader(LUMO_MSG_CMD, 0, 0xFF);
    m.id = kCICCmdConfigurationSet;
    EXPECT_EQ(rig.cap.Cmd(&m, -1), 0);
    u32 status;
    memcpy(&status, m.args + kCICArgStatus, 4);
    EXPECT_EQ(status, 1u);
    // Ids that do nothing answer success.
    EXPECT_EQ(rig.cap.Command(99, 0, 1, nullptr, 0), 0);
    EXPECT_EQ(rig.cap.MainState(), MainIdle);
  });
}

TEST(CaptureCommands, StreamingStartWithoutCaptureStartFails) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    EXPECT_EQ(rig.cap.StreamingStart(0), 1);
    EXPECT_EQ(rig.sensor.starts, 0);
  });
}

TEST(CaptureCommands, StreamingStartBeforeThePreparationWaitsForIt) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    rig.cap.CaptureStart(0);
    EXPECT_EQ(rig.cap.PrepState(), 1);  // its task has not run yet
    EXPECT_EQ(rig.cap.StreamingStart(0), 0);
    EXPECT_EQ(rig.cap.PrepState(), 2);
    EXPECT_EQ(rig.sensor.starts, 1);
    EXPECT_EQ(rig.cap.MainState(), MainDmaFrame);
  });
}

// A full entry pool drops the command: the host hears it.
TEST(CaptureCommands, DroppedCommandReachesTheSenderAsFailure) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    for (int i = 0; i < 8; i++) EXPECT_EQ(rig.cap.ConfigurationSet(0, 1, false), 0) << i;  // held queue full
    EXPECT_EQ(rig.cap.ConfigurationSet(0, 1, false), 1);  // no node left in the held queue
    rig.cap.CaptureStart(0);
    rig.Settle();
    rig.cap.StreamingStart(0);
    ASSERT_EQ(rig.cap.MainState(), MainDmaFrame);
    for (int i = 0; i < 4; i++) EXPECT_EQ(rig.cap.InitFrameRateSet(0, 256), 0) << i;  // 12 entries in use
    EXPECT_EQ(rig.cap.InitFrameRateSet(0, 256), (int)kCICStatusDropped);
    EXPECT_NE(fwtest::LogText().find("Error, no messages, dropping this command id=88"), std::string::npos);
    EXPECT_EQ(rig.cap.CommandsLost(), 1u);
  });
}

// A deferred command that the state refuses is answered at once, with its failure.
TEST(CaptureCommands, RefusedDeferredCommandIsAcknowledged) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    rig.cap.CaptureStop(0, 0);
    rig.Settle();
    ASSERT_EQ(rig.cap.MainState(), MainStopping);
    EXPECT_EQ(rig.cap.StreamingModeSet(0, OTF, true), 1);
    EXPECT_EQ(rig.cap.StreamingModeGet(), DMA);
  });
}

// Stream mode set with apply flag 1 in a frame: the sender waits for the frame boundary.
TEST(CaptureCommands, DeferredModeSetAnsweredAtTheFrameBoundary) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    static Rig* r;
    r = &rig;
    fwtest::SpawnTask("FRAMER", 30, [] {
      KS_delay(0, 3);
      KS_signal(r->cap.Signal(kICSigDmaDone));
    });
    long before = fwtest::Ticks();
    EXPECT_EQ(rig.cap.StreamingModeSet(0, Standby, true), 0);
    EXPECT_GE(fwtest::Ticks() - before, 3);
    EXPECT_EQ(rig.cap.StreamingModeGet(), Standby);
  });
}

// Without a free task for the preparation it runs synchronously, so a stop
// still completes.
TEST(CaptureData, PreparationWithoutATaskSlotStillStops) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    static long gate;
    gate = CSemaphorePool::instance->ObjectAcquire();
    int taken = 0;
    while (CTaskPool::instance->Spawn(
               "FILLER", 70, 1024, [] { KS_wait(gate); }, nullptr, false) != 0)
      taken++;
    ASSERT_GT(taken, 0);
    rig.cap.CaptureStart(0);
    EXPECT_EQ(rig.cap.PrepState(), 2);
    EXPECT_NE(fwtest::LogText().find("no task for the capture preparation"), std::string::npos);
    EXPECT_EQ(rig.cap.CaptureStop(0, -1), 0);
    EXPECT_EQ(rig.cap.MainState(), MainIdle);
    for (int i = 0; i < taken; i++) KS_signal(gate);
    KS_delay(0, 2);
  });
}

// The stream's rate is the one the sensor answers it set: the asked rate
// limited to the mode's maximum before it is asked, to the sensor's own
// range by the sensor; a sensor that sets none leaves the mode's own rate
// (30 frames per second by its timing) and the failure is logged.
TEST(CaptureData, TheStreamRunsAtTheRateTheSensorSet) {
  struct Case {
    char const* what;
    u32 asked, sensorMinimum;
    bool setsNone;
    u32 toSensor, rate;
    bool logged;
  } const cases[] = {
      {"above the mode's maximum", 60 * 256, 0, false, 30 * 256, 30 * 256, false},
      {"within the range", 15 * 256, 0, false, 15 * 256, 15 * 256, false},
      {"below the sensor's minimum", 5 * 256, 10 * 256, false, 5 * 256, 10 * 256, false},
      {"a sensor that sets none", 15 * 256, 0, true, 15 * 256, 30 * 256, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    OnBoard([&c] {
      Rig rig;
      rig.sensor.minRate = c.sensorMinimum;
      rig.sensor.setsNoRate = c.setsNone;
      rig.Up();
      rig.cap.ConfigurationSet(0, 0, true);
      EXPECT_EQ(rig.cap.InitFrameRateSet(0, c.asked), 0);
      rig.cap.CaptureStart(0);
      rig.Settle();
      EXPECT_EQ(rig.sensor.rateSet, (int)c.toSensor);
      EXPECT_EQ(rig.cap.FrameRate(), c.rate);
      EXPECT_EQ(fwtest::LogText().find("not set") != std::string::npos, c.logged) << fwtest::LogText();
    });
  }
}

TEST(CaptureData, StatisticsRequestFollowsTheDivider) {
  OnBoard([] {
    Rig rig;
    rig.cap.StatDividerSet(3);
    rig.StreamIn(OTF);
    // On the fly a frame's statistics request leaves when the frame is
    // prepared, under the counter of the last frame start (none: 0).
    std::vector<uint64_t> posted{rig.stat.Posted()};
    for (int i = 0; i < 7; i++) {
      rig.Raise(kICSigFrameStart);
      rig.Raise(kICSigReadyAck);
      rig.Raise(kICSigFrameEnd);
      posted.push_back(rig.stat.Posted());
    }
    EXPECT_EQ(posted, (std::vector<uint64_t>{1, 2, 2, 2, 3, 3, 3, 4}));
  });
}

// A full event queue does not lose a stop: an arming hook floods the queue
// from inside a transition, then asks for the stop.
TEST(CaptureMachine, StopSurvivesAFullEventQueue) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    rig.cap.onGo = [](TestCapture* c) {
      c->onGo = nullptr;
      for (int i = 0; i < 8; i++) c->MainPost(MainEvFocusParked);
      c->MainPost(MainEvStop);
    };
    rig.Frame();
    EXPECT_EQ(rig.cap.MainState(), MainStopping);
  });
}

// A stop while an on-the-fly frame waits for its acknowledgement: the
// acknowledgement re-arms once, then the machine goes idle.
TEST(CaptureMachine, StopInAnOtfFrameWaitsForTheAcknowledgeAndRearmsOnce) {
  OnBoard([] {
    Rig rig;
    rig.StreamIn(OTF);
    ASSERT_EQ(rig.cap.MainState(), MainOtfFrame);
    rig.cap.CaptureStop(0, 0);
    rig.Settle();
    EXPECT_EQ(rig.cap.MainState(), MainStopWaitAck);
    EXPECT_EQ(rig.cap.Count("go"), 0);
    rig.Raise(kICSigReadyAck);
    EXPECT_EQ(rig.cap.Count("go"), 1);
    EXPECT_EQ(rig.cap.MainState(), MainIdle);
    EXPECT_EQ(rig.sensor.stops, 1);
  });
}

// A stop while the preparation task still runs waits in MainStopWaitPrep and
// completes when the preparation is done.
TEST(CaptureMachine, StopDuringThePreparationCompletesWhenItEnds) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    rig.cap.CaptureStart(0);
    ASSERT_EQ(rig.cap.PrepState(), 1);
    EXPECT_EQ(rig.cap.CaptureStop(0, -1), 0);
    EXPECT_EQ(rig.cap.PrepState(), 2);
    EXPECT_EQ(rig.cap.MainState(), MainIdle);
    EXPECT_NE(fwtest::LogText().find("ic prep task still running!"), std::string::npos);
    EXPECT_EQ(rig.cap.Count("irq-unregister"), 1);
  });
}

TEST(CaptureSignals, EveryHundredTwentyEighthInterfaceErrorIsAReceiverError) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    for (int i = 0; i < 127; i++) KS_signal(rig.cap.Signal(kICSigInterfaceError)), rig.Settle(1);
    EXPECT_EQ(rig.cap.SifErrorCount(), 127u);
    EXPECT_EQ(rig.cap.ErrorFlags(), 0u);
    EXPECT_EQ(rig.cap.MainState(), MainDmaFrame);
    rig.Raise(kICSigInterfaceError);
    EXPECT_EQ(rig.cap.ErrorFlags() & 1u, 1u);
    EXPECT_EQ(rig.cap.MainState(), MainMipiError);
    // The next frame end runs the recovery.
    rig.Raise(kICSigFrameEnd);
    EXPECT_EQ(rig.cap.MainState(), MainMipiRecovery);
    EXPECT_EQ(rig.sensor.starts, 2);
  });
}

TEST(CaptureSignals, FrameDoneTimeoutWhileNotStreamingOnlyLogs) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    rig.Raise(kICSigFrameDoneTimeout);
    EXPECT_NE(fwtest::LogText().find("Received frameDone Timeout when streaming is not started yet!"),
              std::string::npos);
    EXPECT_EQ(rig.cap.MainState(), MainIdle);
    rig.Raise(kICSigSpare24);  // no handler: ignored
    EXPECT_EQ(rig.cap.MainState(), MainIdle);
  });
}

// Stop and tear-down from idle: tear-down returns the machine to power-up;
// commands are refused there.
TEST(CaptureMachine, TearDownReturnsToPowerUpWhereCommandsAreRefused) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    ASSERT_EQ(rig.cap.MainState(), MainIdle);
    rig.cap.TearDown();
    EXPECT_EQ(rig.cap.MainState(), MainPowerUp);
    EXPECT_EQ(rig.cap.ConfigurationSet(0, 1, true), 1);
    EXPECT_EQ(rig.cap.CaptureStart(0), 1);
    EXPECT_EQ(rig.cap.MainState(), MainPowerUp);
  });
}

// Sensor-interface DMA mode: the frame's own record goes out at DMA done and
// a fresh one is taken then.
TEST(CaptureFrameLoop, SifDmaFrameSendsItsOwnRecord) {
  OnBoard([] {
    Rig rig;
    rig.StreamIn(SIFDMA);
    ASSERT_EQ(rig.cap.MainState(), MainDmaFrame);
    EXPECT_EQ(+rig.cap.CurrentRecord()->notSifrDma, 0);
    rig.Frame();
    EXPECT_EQ(rig.out.Posted(), 1u);
    // Sending marks a record; the one taken afterwards is unmarked.
    ASSERT_NE(rig.cap.CurrentRecord(), nullptr);
    EXPECT_EQ(+rig.cap.CurrentRecord()->frameSent, 0);
    EXPECT_EQ(rig.cap.Count("dma-stop"), 1);
    EXPECT_EQ(rig.cap.MainState(), MainDmaFrame);
  });
}

// A pause requested by exposure control stops the sensor two frames later; a
// resume before the minimum pause waits out the rest, and the pause is counted.
TEST(CaptureFrameLoop, StreamPauseAndResumeHonourTheMinimumPause) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    CPipe ae("AE2IC", nullptr, 4);
    rig.cap.BindInput(0, 0, 0, &ae);
    auto send = [&](uint32_t word) {
      lumoMsg m{};
      m.header = lumoMsgHeader(LUMO_MSG_DATA, 0, 4);
      memcpy(m.payload, &word, 4);
      ae.Post(&m, 0);
      Rig::Settle();
    };
    send(0x30000000);
    EXPECT_EQ(rig.cap.PauseState(), 1);
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(rig.cap.PauseState(), 3);
    EXPECT_EQ(rig.sensor.standbys, 0);
    rig.Raise(kICSigFrameStart);
    EXPECT_EQ(rig.cap.PauseState(), 4);
    EXPECT_EQ(rig.sensor.standbys, 1);
    // A frame period plus 1 ms: 34.3 ms at 30 frames per second.
    long before = fwtest::Ticks();
    send(0x30000001);
    KS_delay(0, 40);
    EXPECT_EQ(rig.sensor.resumes, 1);
    EXPECT_EQ(rig.cap.PauseState(), 0);
    EXPECT_GE(fwtest::Ticks() - before, 34);
    EXPECT_NE(fwtest::LogText().find("stream pause too short"), std::string::npos);
    EXPECT_EQ(rig.cap.PauseCount(0), 1);
    rig.cap.BindInput(0, 0, 0, nullptr);
  });
}

// A frame-done time-out while stopping aborts to idle; on channel 3 a frame
// end while stopping waits for the DMA in its own state.
TEST(CaptureMachine, StopAbortsOnTimeOutAndChannelThreeWaitsForTheDma) {
  OnBoard([] {
    Rig rig;
    rig.Stream();
    rig.Raise(kICSigFrameStart);
    rig.cap.CaptureStop(0, 0);
    rig.Settle();
    ASSERT_EQ(rig.cap.MainState(), MainStopping);
    KS_delay(0, 2 * 4 * 33 + 10);  // twice the normal time-out
    EXPECT_EQ(rig.cap.MainState(), MainIdle);
    EXPECT_NE(fwtest::LogText().find("Aborting @"), std::string::npos);
  });
  OnBoard([] {
    Rig rig(3);
    rig.Stream();
    rig.Raise(kICSigFrameStart);
    rig.cap.CaptureStop(3, 0);
    rig.Settle();
    ASSERT_EQ(rig.cap.MainState(), MainStopping);
    rig.Raise(kICSigFrameEnd);
    EXPECT_EQ(rig.cap.MainState(), MainStoppingEndFrame);
    rig.Raise(kICSigDmaDone);
    EXPECT_EQ(rig.cap.MainState(), MainIdle);
  });
}

// A stop that times out aborts with the armed buffer's DMA never done: no
// frame record goes on for it (with no frame at all, and with a frame that
// started and never ended), and the raw and metadata buffers it held go back
// to their pools. A frame that did end before the stop is still delivered.
TEST(CaptureMachine, AnAbortedStopSendsNoRecordForTheFrameItNeverGot) {
  struct Case {
    char const* what;
    int framesDone;
    bool started;
  };
  for (Case c : {Case{"no frame", 0, false}, Case{"frame started, never ended", 0, true},
                 Case{"one frame, then none", 1, false}}) {
    OnBoard([c] {
      SCOPED_TRACE(c.what);
      Rig rig;
      rig.Stream();
      for (int i = 0; i < c.framesDone; ++i) rig.Frame();
      if (c.started) rig.Raise(kICSigFrameStart);
      uint64_t const before = rig.out.Posted();
      rig.cap.CaptureStop(0, 0);
      rig.Settle();
      ASSERT_EQ(rig.cap.MainState(), MainStopping);
      KS_delay(0, 2 * 4 * 33 + 10);
      ASSERT_EQ(rig.cap.MainState(), MainIdle);
      EXPECT_EQ(rig.out.Posted(), before);
      EXPECT_EQ(rig.out.Posted(), (uint64_t)c.framesDone);
      EXPECT_EQ(rig.raw->BufferInPoolGet(), 4);
      EXPECT_EQ(rig.meta->BufferInPoolGet(), 30);
    });
  }
}

// A rig on channel 0 with a processing-window service: set up, configuration
// 0 set, `size` run on it, capture and streaming started and one frame
// through; then `check` gets the window record of frame 1 (prepared after
// frame 0 ended), which must be there.
void OnFirstFramesWindows(std::function<void(Rig&, CProcWindowService&)> const& size,
                          std::function<void(CProcWindowService&, sProcWindowRectDatabase const&, u32)> const& check) {
  OnBoard([&] {
    CProcWindowService* service = new CProcWindowService("ProcWin", nullptr, 4, 32);
    {
      Rig rig;
      rig.Up();
      rig.cap.ConfigurationSet(0, 0, true);
      size(rig, *service);
      rig.cap.CaptureStart(0);
      rig.Settle();
      rig.cap.StreamingStart(0);
      rig.Settle();
      rig.Frame();
      u32 const frame = 1;
      sProcWindowRectDatabase const* d = service->RecordGet(0, frame);
      ASSERT_NE(d, nullptr);
      check(*service, *d, frame);
    }
    delete service;
  });
}

// Each prepared frame's windows reach the processing-window service under
// the number the frame will carry: the sensor window and raw size, the FES
// crop and output, and the scaler crop and output size the controller gave
// capture at configuration (processing window 1 = scaler 0).
TEST(CaptureData, EachFramePublishesItsWindowsWithTheScalerSizesItWasGiven) {
  OnFirstFramesWindows(
      [](Rig& rig, CProcWindowService&) {
        sCICRect scalerCrop = {0, 0, 64, 48};
        u32 scalerSize[2] = {32, 24};
        EXPECT_EQ(rig.cap.ProcWindowSizeSet(0, 1, &scalerCrop, scalerSize), 0);
      },
      [](CProcWindowService& service, sProcWindowRectDatabase const& d, u32 frame) {
        EXPECT_EQ(d.frameId, frame);
        EXPECT_EQ(d.size[eProcWindowSizeRaw].width, 64u);
        EXPECT_EQ(d.size[eProcWindowSizeFesOut].height, 48u);
        EXPECT_EQ(d.size[eProcWindowSizeScaler0Out].width, 32u);
        EXPECT_EQ(d.size[eProcWindowSizeScaler0Out].height, 24u);
        EXPECT_EQ(d.crop[eProcWindowCropScaler0].width, 64u);
        EXPECT_EQ(d.crop[eProcWindowCropSensor].height, 48u);
        // A window in the sensor's picture lands in scaler 0's output halved.
        sBTRect in = {32, 24, 16, 12}, out = {};
        service.MapAbsoluteRect(0, eProcWindowDomainSensorCrop, eProcWindowDomainScaler0, &in, &out, frame, false);
        EXPECT_EQ((std::vector<u32>{out.x, out.width, out.height}), (std::vector<u32>{16, 8, 6}));
      });
}

// With the front scaler sized (FES crop 64x48 to 32x24), the frames' window
// sets give its output as the FES output, so a window in that output (where
// the scaler and face-detection crops are given) lands in the sensor's
// picture scaled back up.
TEST(CaptureData, TheFrontScalerOutputIsTheFESOutputOfEachFrame) {
  OnFirstFramesWindows(
      [](Rig& rig, CProcWindowService& service) {
        sCICRect const fesCrop = {0, 0, 64, 48};
        EXPECT_EQ(rig.cap.FSCLSizeSet(0, &fesCrop, 32, 24), 0);
        service.FsclEnableSet(0, true, false);
      },
      [](CProcWindowService& service, sProcWindowRectDatabase const& d, u32 frame) {
        EXPECT_EQ(d.size[eProcWindowSizeFesOut].width, 32u);
        EXPECT_EQ(d.size[eProcWindowSizeFesOut].height, 24u);
        EXPECT_EQ(d.crop[eProcWindowCropFes].width, 64u);
        sBTRect in = {8, 6, 16, 12}, out = {};
        service.MapAbsoluteRect(0, eProcWindowDomainFesOutput, eProcWindowDomainRaw, &in, &out, frame, false);
        EXPECT_EQ((std::vector<u32>{out.x, out.y, out.width, out.height}), (std::vector<u32>{16, 12, 32, 24}));
      });
}

// The FES crop a frame's window set gives is the front scaler's window the
// host set, not capture's own crop (the whole crop window until a zoom
// update moves it): a window in the scaler's output maps back into the
// part of the sensor's picture the scaler takes.
TEST(CaptureData, TheFESCropOfEachFrameIsTheFrontScalerWindow) {
  OnFirstFramesWindows(
      [](Rig& rig, CProcWindowService& service) {
        sCICRect const window = {8, 6, 48, 36};
        EXPECT_EQ(rig.cap.FSCLSizeSet(0, &window, 24, 18), 0);
        service.FsclEnableSet(0, true, false);
      },
      [](CProcWindowService& service, sProcWindowRectDatabase const& d, u32 frame) {
        sProcWindowRect const& c = d.crop[eProcWindowCropFes];
        EXPECT_EQ((std::vector<u32>{c.x, c.y, c.width, c.height}), (std::vector<u32>{8, 6, 48, 36}));
        sBTRect in = {0, 0, 24, 18}, out = {};
        service.MapAbsoluteRect(0, eProcWindowDomainFesOutput, eProcWindowDomainRaw, &in, &out, frame, false);
        EXPECT_EQ((std::vector<u32>{out.x, out.y, out.width, out.height}), (std::vector<u32>{8, 6, 48, 36}));
      });
}

// A camera whose tuning pre-scales the configuration horizontally gives the
// FES input in halved columns: the frames' window sets say so, and a window
// in the FES output maps to twice its columns in the sensor's picture.
TEST(CaptureData, TheTuningPreScaleMakesEachFramesFESInputHalfWidth) {
  struct Tuning : CSensorTuningParam {
    explicit Tuning(int fhs) : CSensorTuningParam("Tuning", nullptr), fhs(fhs) {}
    int EnableFHS(u16 useCase) override { return useCase == 0 ? fhs : 0; }
    int fhs;
  };
  struct Case {
    int fhs;
    u8 halfWidth;
    u32 x, width;
  };
  for (Case k : {Case{0, 0, 4, 8}, Case{1, 1, 8, 16}}) {
    OnBoard([k] {
      SCOPED_TRACE(k.fhs);
      CProcWindowService* service = new CProcWindowService("ProcWin", nullptr, 4, 32);
      CTuningParamService* tuningService = new CTuningParamService("Tuning", nullptr);
      Tuning* tuning = new Tuning(k.fhs);
      tuningService->TuningParamRegister(0, tuning);
      {
        Rig rig;
        rig.Up();
        rig.cap.ConfigurationSet(0, 0, true);
        sCICRect const window = {0, 0, 32, 48};
        EXPECT_EQ(rig.cap.FSCLSizeSet(0, &window, 32, 48), 0);
        service->FsclEnableSet(0, true, false);
        rig.cap.CaptureStart(0);
        rig.Settle();
        rig.cap.StreamingStart(0);
        rig.Settle();
        rig.Frame();
        u32 const frame = 1;
        sProcWindowRectDatabase const* d = service->RecordGet(0, frame);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->fesHalfWidth, k.halfWidth);
        sBTRect in = {4, 6, 8, 12}, out = {};
        service->MapAbsoluteRect(0, eProcWindowDomainFesOutput, eProcWindowDomainRaw, &in, &out, frame, false);
        EXPECT_EQ(out.x, k.x);
        EXPECT_EQ(out.width, k.width);
        EXPECT_EQ(out.height, 12u);
      }
      tuningService->TuningParamUnregister(0);
      delete tuning;
      delete tuningService;
      delete service;
    });
  }
}

// Keep across restart: the next start begins with the last frame's white
// balance, colour matrix and gains instead of the defaults.
TEST(CaptureData, KeepAcrossRestartCarriesExposureAndWhiteBalance) {
  OnBoard([] {
    Rig rig;
    rig.cap.KeepAcrossRestartSet(true);
    rig.Stream();
    sMetaData* r = rig.cap.CurrentRecord();
    ASSERT_NE(r, nullptr);
    r->wb.gains[0] = 0x1500;
    r->wb.ccm[4] = 5000;
    r->gains[0] = 512;
    rig.cap.CaptureStop(0, 0);
    rig.Raise(kICSigDmaDone);
    ASSERT_EQ(rig.cap.MainState(), MainIdle);
    rig.cap.CaptureStart(0);
    rig.Settle();
    r = rig.cap.CurrentRecord();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->wb.gains[0], 0x1500);
    EXPECT_EQ(+r->wb.ccm[4], 5000);
    EXPECT_EQ(+r->gains[0], 512);
    EXPECT_EQ(rig.sensor.gain, 512);
  });
}

// A sensor that needs booting is booted on its own task at set-up.
TEST(CaptureMachine, SetupBootsTheSensorOnItsOwnTask) {
  OnBoard([] {
    Rig rig;
    rig.sensor.bootRequired = 1;
    rig.Up();
    Rig::Settle();
    EXPECT_EQ(rig.sensor.boots, 1);
    EXPECT_NE(fwtest::LogText().find("SensorBootDone."), std::string::npos);
  });
}

}  // namespace
