// The processing controller's frame path on the board, through real pipes:
// frames from the frame history's pipe, the 3A results that a capture waits
// for, a stand-in video flow that takes the frames the controller sends and
// returns them, and the channel state machine with its passes and steps.
// The hardware share (engine requests, block set-ups) is a recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#define ALGOTEST_CHECK(condition) EXPECT_TRUE(condition)
#include "AlgoControlStandIn.h"
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "drivers/Algorithm/3A/CAWBAFEVodo/CAWBAFEVodo.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFSM.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"
#include "rtxcapi.h"
#include "service/CCameraServices.h"

namespace {

using namespace algotest;

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, body));
}

bool Logged(size_t mark, char const* text) { return fwtest::LogText().find(text, mark) != std::string::npos; }

TEST(AlgoControlFrames, IntakeStartOfFrameAndTheFlowInOrder) {
  OnBoard([] {
    Bench b(16, 4);
    long const imagesFree = b.images->BufferInPoolGet(), metasFree = b.metas->BufferInPoolGet();
    for (u32 f = 0; f < 3; ++f) b.Frame(10 + f);
    b.Settle();
    EXPECT_EQ(b.State(), int(kAlgoChIdle));
    EXPECT_EQ(b.FlowFrames(), (std::vector<u32>{10, 11, 12}));
    ASSERT_EQ(b.a->runs.size(), 3u);
    EXPECT_FALSE(b.a->runs[0].multiPass);
    // The message the flow gets: six buffers, the image and the metadata first.
    auto const& m = b.flow->got[0];
    ASSERT_EQ(m.count, 6u);
    EXPECT_NE(m.buffers[0], nullptr);
    EXPECT_EQ(static_cast<sMetaData*>(m.buffers[1]->address[0])->frameNumber, 10u);
    EXPECT_EQ(m.extra.size(), 40u);
    EXPECT_EQ(m.extra[37], 0);  // a video frame
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    EXPECT_EQ(d->bufRecvd, 3u);
    EXPECT_EQ(d->sentVideo, 3u);
    EXPECT_EQ(d->inQueue->Count(), 0u);
    ASSERT_EQ(d->sentQueue->Count(), 3u);
    b.NoteRequests();
    // Returned out of order: each is matched by its request id.
    b.Return(1);
    b.Return(0);
    b.Return(2);
    b.Settle();
    EXPECT_EQ(b.a->statFrames, (std::vector<u32>{11, 10, 12}));
    EXPECT_EQ(d->sentQueue->Count(), 0u);
    EXPECT_EQ(b.a->freeReq.size(), 4u);
    EXPECT_EQ(b.a->statsFreed, 3);
    EXPECT_EQ(b.images->BufferInPoolGet(), imagesFree);
    EXPECT_EQ(b.metas->BufferInPoolGet(), metasFree);
  });
}

// The flow's message carries the statistics record in buffer 0: the
// references the flow took for the controller. The statistics step gets the
// record's slots; the message's own buffer goes back once, with the message.
TEST(AlgoControlFrames, ReturnedFramesHandTheRecordOfBufferZeroToTheStatisticsStep) {
  OnBoard([] {
    Bench b(16, 4);
    unsigned long rec[1] = {8 * CMsgQueue::kMaxBuffers};
    CBufferPoolStatic records("Rec", nullptr, 2, 1, rec, nullptr, nullptr);
    for (u32 f = 0; f < 2; ++f) b.Frame(10 + f);
    b.Settle();
    b.NoteRequests();
    CBuffer* stat = b.results->Get(0);
    CBuffer* record = records.Get(0);
    CBuffer* slots[CMsgQueue::kMaxBuffers] = {};
    slots[7] = stat;  // the front-end statistics slot
    std::memcpy(record->address[0], slots, sizeof slots);
    b.Return(0, 0, record);
    record->Release();
    // A record too small to hold the slots: the frame's statistics step sees none.
    unsigned long small[1] = {16};
    CBufferPoolStatic smalls("Small", nullptr, 1, 1, small, nullptr, nullptr);
    CBuffer* tiny = smalls.Get(0);
    std::memset(tiny->address[0], 0xA5, 16);
    b.Return(1, 0, tiny);
    tiny->Release();
    b.Settle();
    ASSERT_EQ(b.a->statSlots.size(), 2u);
    ASSERT_EQ(b.a->statSlots[0].size(), size_t(CMsgQueue::kMaxBuffers));
    EXPECT_EQ(b.a->statSlots[0][7], stat);
    EXPECT_EQ(b.a->statSlots[0][0], nullptr);  // not the record buffer itself
    EXPECT_TRUE(b.a->statSlots[1].empty());
    EXPECT_EQ(records.BufferInPoolGet(), 2);
    EXPECT_EQ(smalls.BufferInPoolGet(), 1);
    stat->Release();
  });
}

TEST(AlgoControlFrames, FrameQueuedOnTheChannelItsMetadataNames) {
  OnBoard([] {
    Bench b(16, 0);  // no engine request: frames stay queued
    b.a->ChannelStart(2);
    b.Frame(5, [](sMetaData* m, sAlgoControlFrameSide*) { m->cameraId = 2; });
    b.Settle();
    EXPECT_EQ(b.a->Descriptor(0)->inQueue->Count(), 0u);
    EXPECT_EQ(b.a->Descriptor(2)->inQueue->Count(), 1u);
    EXPECT_EQ(b.State(2), int(kAlgoChWaitResource));
    b.a->ChannelStop(2, 1000);
  });
}

TEST(AlgoControlFrames, FullInputQueueRefusesTheFrameAndReleasesItsBuffers) {
  OnBoard([] {
    Bench b(16, 0);
    long const imagesFree = b.images->BufferInPoolGet();
    for (u32 f = 0; f < 17; ++f) b.Frame(f);
    size_t mark = fwtest::LogText().size();
    b.Settle();
    EXPECT_EQ(b.a->Descriptor(0)->inQueue->Count(), 16u);
    EXPECT_TRUE(Logged(mark, "Input queue full,ch=0,frame=16,still=0"));
    EXPECT_EQ(b.images->BufferInPoolGet(), imagesFree - 16);
    // The stop frees the queued frames.
    b.a->ChannelStop(0, 1000);
    EXPECT_EQ(b.images->BufferInPoolGet(), imagesFree);
  });
}

TEST(AlgoControlFrames, FramesWithMissingStatisticsOrMetadata) {
  OnBoard([] {
    Bench b(16, 4);
    long const imagesFree = b.images->BufferInPoolGet();
    // No metadata: refused, the image goes back.
    size_t mark = fwtest::LogText().size();
    b.Frame(1, nullptr, 0, 1);
    b.Settle();
    EXPECT_TRUE(Logged(mark, "frame without metadata refused"));
    EXPECT_EQ(b.images->BufferInPoolGet(), imagesFree);
    EXPECT_TRUE(b.flow->got.empty());
    // Image and metadata only, and no statistics header to be had: the frame
    // goes out with empty statistics slots.
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    d->stats[0].enable = 1;
    std::vector<CBuffer*> taken;
    while (CBuffer* h = b.a->StatHeaderPool()->Get(0)) taken.push_back(h);
    b.Frame(2);
    b.Settle();
    ASSERT_EQ(b.FlowFrames(), std::vector<u32>{2});
    EXPECT_EQ(b.flow->got[0].buffers[2], nullptr);
    EXPECT_EQ(d->sentQueue->PeekByIndex(0)->buffRef.count, 4u);
    EXPECT_EQ(d->sentQueue->PeekByIndex(0)->buffRef.buffers[2], nullptr);
    for (CBuffer* h : taken) h->Release();
    // With a header to be had it travels with the frame, a copy of the stream's.
    d->statHdr[0][0] = 0x5A;
    b.Frame(3);
    b.Settle();
    CBuffer* hdr = d->sentQueue->PeekByIndex(1)->buffRef.buffers[2];
    ASSERT_NE(hdr, nullptr);
    EXPECT_EQ(static_cast<u8*>(hdr->address[0])[0], 0x5A);
  });
}

TEST(AlgoControlFrames, FullFlowPipeRetriesTheFrameOnTheNextEvent) {
  OnBoard([] {
    Bench b(16, 8, 1);
    b.flow->paused = true;  // takes frame 0 and waits; frame 1 fills the pipe
    size_t mark = fwtest::LogText().size();
    for (u32 f = 0; f < 3; ++f) b.Frame(f);
    b.Settle();
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    EXPECT_TRUE(Logged(mark, "AlgoCtrl CAlgoControl to CFLow pipe full"));
    EXPECT_EQ(d->sentQueue->Count(), 2u);
    EXPECT_EQ(d->flowRetryQueue->Count(), 1u);
    EXPECT_EQ(b.State(), int(kAlgoChIdle));  // the channel goes on
    // The flow catches up; the next event sends the waiting frame.
    b.flow->paused = false;
    b.Settle();
    b.Frame(3);
    b.Settle();
    EXPECT_EQ(b.FlowFrames(), (std::vector<u32>{0, 1, 2, 3}));
    EXPECT_EQ(d->flowRetryQueue->Count(), 0u);
    EXPECT_EQ(d->sentQueue->Count(), 4u);
    EXPECT_EQ(d->flowDropped, 0u);
  });
}

TEST(AlgoControlFrames, FlowPipeThatStaysFullDropsTheFrameWithItsBuffers) {
  OnBoard([] {
    Bench b(16, 8, 1);
    long const imagesFree = b.images->BufferInPoolGet();
    b.flow->paused = true;
    for (u32 f = 0; f < 3; ++f) b.Frame(f);
    b.Settle();
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    ASSERT_EQ(d->flowRetryQueue->Count(), 1u);
    size_t mark = fwtest::LogText().size();
    for (u32 i = 0; i < CAlgoControl::kFlowRetryLimit; ++i) {
      KS_signal(b.a->SignalSemaphore());
      b.Settle();
    }
    EXPECT_EQ(d->flowRetryQueue->Count(), 0u);
    EXPECT_TRUE(Logged(mark, "ch 0 frame=2 dropped (flow pipe full): its buffers and request go back"));
    EXPECT_EQ(d->flowDropped, 1u);
    EXPECT_EQ(b.a->returned.size(), 1u);
    // Frames 0 and 1 are with the flow (and its pipe); frame 2 is back.
    EXPECT_EQ(b.images->BufferInPoolGet(), imagesFree - 2);
    EXPECT_EQ(d->sentQueue->Count(), 2u);
    // Never lose the channel: once the flow drains, frames go again.
    b.flow->paused = false;
    b.Settle();
    b.Frame(3);
    b.Settle();
    EXPECT_EQ(b.FlowFrames(), (std::vector<u32>{0, 1, 3}));
  });
}

TEST(AlgoControlFrames, FullSentQueueRefusesTheFrameVisibly) {
  OnBoard([] {
    Bench b(2, 8);
    long const imagesFree = b.images->BufferInPoolGet();
    size_t mark = fwtest::LogText().size();
    for (u32 f = 0; f < 3; ++f) b.Frame(f);
    b.Settle();
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    EXPECT_TRUE(Logged(mark, "queue is full, size 2"));
    EXPECT_TRUE(Logged(mark, "ch 0 frame=2 dropped (sent queue full)"));
    // Frame 2 was never posted to the flow, and its request is free again.
    EXPECT_EQ(b.FlowFrames(), (std::vector<u32>{0, 1}));
    EXPECT_EQ(d->sentQueue->Count(), 2u);
    EXPECT_EQ(b.a->returned.size(), 1u);
    b.ReleaseFlowHeld();
    EXPECT_EQ(b.images->BufferInPoolGet(), imagesFree - 2);  // the sent queue holds two
    b.a->ChannelStop(0, 1000);
    EXPECT_EQ(b.images->BufferInPoolGet(), imagesFree);
    EXPECT_EQ(b.a->returned.size(), 3u);
  });
}

TEST(AlgoControlFrames, DroppedReturnCountsAndSkipsTheStatistics) {
  OnBoard([] {
    Bench b(16, 4);
    b.Frame(7);
    b.Settle();
    b.NoteRequests();
    b.Return(0, 3);
    b.Settle();
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    EXPECT_EQ(d->frameDropped, 3u);
    EXPECT_TRUE(b.a->statFrames.empty());
    EXPECT_EQ(d->sentQueue->Count(), 0u);
    EXPECT_EQ(b.a->returned.size(), 1u);
    EXPECT_EQ(b.a->statsFreed, 1);
    // A return that matches nothing gives back its request and statistics only.
    b.flow->got.push_back(b.flow->got[0]);
    b.requestOf.push_back(3);
    b.Return(1);
    b.Settle();
    EXPECT_EQ(b.a->returned.size(), 2u);
    EXPECT_EQ(b.a->statsFreed, 2);
  });
}

TEST(AlgoControlFrames, ReturnedFrameForAStoppedChannel) {
  OnBoard([] {
    Bench b(16, 4);
    long const imagesFree = b.images->BufferInPoolGet();
    b.Frame(1);
    b.Frame(2);
    b.Settle();
    b.NoteRequests();
    // One return is already in the pipe when the channel stops, one comes after.
    b.Return(0);
    ASSERT_EQ(b.a->ChannelStop(0, 1000), 0);
    b.Settle();
    EXPECT_EQ(b.State(), int(kAlgoChStopped));
    b.Return(1);
    b.Settle();
    EXPECT_EQ(b.State(), int(kAlgoChStopped));
    EXPECT_TRUE(b.a->statFrames.empty());
    // The stop gave back both requests, once each; every buffer is home.
    std::vector<i32> r = b.a->returned;
    std::sort(r.begin(), r.end());
    EXPECT_EQ(r, (std::vector<i32>{b.requestOf[0], b.requestOf[1]}));
    EXPECT_EQ(b.images->BufferInPoolGet(), imagesFree);
    // And the channel starts again.
    b.a->ChannelStart(0);
    b.Frame(3);
    b.Settle();
    EXPECT_EQ(b.FlowFrames().back(), 3u);
  });
}

TEST(AlgoControlFrames, OrderSyncHoldsTheSlaveFrameUntilTheMastersHasGone) {
  OnBoard([] {
    Bench b(16, 4);
    b.a->BindOutput(1, 0, CALGOCONTROL_OUTPUT_FLOW, b.flowPipe);  // one flow sees both channels
    b.a->ChannelStart(1);
    b.Settle();
    b.a->Descriptor(0)->orderSync = b.a->Descriptor(1)->orderSync = 1;
    // Channel 1's frame comes first; its slot is channel 0's: it is parked.
    b.Frame(105, [](sMetaData* m, sAlgoControlFrameSide*) { AlgoFrameMeta(m)->syncWord = 7; }, 2);
    b.Settle();
    EXPECT_EQ(b.a->runs.size(), 1u);
    EXPECT_TRUE(b.flow->got.empty());
    EXPECT_EQ(b.a->OutQueue(0)->Count(), 1u);
    // Channel 0's frame of the pair goes out, and the parked one after it.
    b.Frame(5, [](sMetaData* m, sAlgoControlFrameSide*) {
      AlgoFrameMeta(m)->syncWord = 7;
      AlgoFrameMeta(m)->multiCamFrame = 1;
    });
    b.Settle();
    EXPECT_EQ(b.FlowFrames(), (std::vector<u32>{5, 105}));
    EXPECT_EQ(b.a->OutQueue(0)->Count(), 0u);
    EXPECT_EQ(b.a->OrderFifo(0)->Count(), 0u);
    EXPECT_EQ(b.a->Descriptor(1)->sentQueue->Count(), 1u);
    // A frame parked at a stop goes back with its request.
    b.Frame(106, nullptr, 2);
    b.Settle();
    ASSERT_EQ(b.a->OutQueue(0)->Count(), 1u);
    size_t before = b.a->returned.size();
    b.a->ChannelStop(1, 1000);
    EXPECT_EQ(b.a->OutQueue(0)->Count(), 0u);
    EXPECT_EQ(b.a->returned.size(), before + 2);  // the parked one and the one with the flow
  });
}

TEST(AlgoControlFrames, LateAndOrdinaryLtmResultsAndAToneCurveWithoutBuffer) {
  OnBoard([] {
    Bench b(16, 4);
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    // A mode-3 capture of frame 79 waits for its LTM result before pass 2.
    b.Frame(79, [](sMetaData* m, sAlgoControlFrameSide* side) {
      side->kind = kAlgoKindStill;
      AlgoFrameMeta(m)->procWord = 3u << 12;
    });
    b.Settle();
    ASSERT_EQ(b.a->runs.size(), 1u);
    // Frame 99 is within 20 frames: an ordinary result, held by the channel.
    long const resultsFree = b.ltmResults->BufferInPoolGet();
    b.Ltm(99);
    b.Settle();
    EXPECT_EQ(b.a->runs.size(), 1u);
    EXPECT_EQ(d->newLtm, 1);
    EXPECT_NE(d->ltmBuf[1], nullptr);
    EXPECT_EQ(b.ltmResults->BufferInPoolGet(), resultsFree - 1);
    // Frame 100 is more than 20 after: the awaited one is missed, this one
    // stands in for it and the capture goes on.
    size_t mark = fwtest::LogText().size();
    b.Ltm(100);
    b.Settle();
    EXPECT_TRUE(Logged(mark, "expected LTM data for frame=79 (100) is missed!!"));
    EXPECT_EQ(b.a->runs.size(), 2u);
    EXPECT_EQ(d->stillPassEntry, nullptr);
    // A tone-curve message without its buffer completes that dependency.
    d->mpInfo.frame = 120, d->mpInfo.dataExp = kAlgoDataToneCurve, d->mpInfo.dataAct = 0;
    CPipe gamma("gammaOut00", nullptr, 2);
    b.a->BindInput(0, 1, CALGOCONTROL_INPUT_TONECURVE, &gamma);
    lumoMsgBuffRef msg{};
    u32 extra[4] = {3, 0, 0, 120};
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE + sizeof extra);
    msg.count = 1;
    std::memcpy(msg.extra, extra, sizeof extra);
    mark = fwtest::LogText().size();
    ASSERT_EQ(gamma.Post(reinterpret_cast<lumoMsg*>(&msg), 0), 0);
    b.Settle();
    EXPECT_TRUE(Logged(mark, "ch=0,No ToneCurve updated for frame=120"));
    EXPECT_EQ(d->mpInfo.dataAct, u32(kAlgoDataToneCurve));
    d->mpInfo.dataExp = d->mpInfo.dataAct = 0, d->mpInfo.frame = -1;
    b.a->BindInput(0, 1, CALGOCONTROL_INPUT_TONECURVE, nullptr);
  });
}

TEST(AlgoControlFrames, StatisticsRunAsTheDecimationServiceDecides) {
  OnBoard([] {
    CPipelineDecimationService decimation("Decimation", nullptr, 2, 32);
    CTuningParamService tuning("Tuning", nullptr);
    s32 index = -1, set = -1;
    ASSERT_EQ(decimation.AddOrModifyOneConfig(5, 0, 0b0101, 4, &index, &set), 0);  // frames 1, 2, 4 of 1 to 4
    Bench b(16, 8);
    for (u32 f = 1; f <= 4; ++f) b.Frame(f);
    // A re-processing frame keeps every statistic.
    b.Frame(3, [](sMetaData* m, sAlgoControlFrameSide*) { AWBFrameMeta(m)->captureMode = 5; });
    b.Settle();
    CFSM::instance->PostCallback(b.a->Descriptor(0)->fsm, kAlgoEvRelease, nullptr);
    b.Settle();
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    ASSERT_EQ(d->sentQueue->Count(), 5u);
    std::vector<int> slot5, slot7;
    for (u64 i = 0; i < 5; ++i) {
      sAlgoControlProcessedFrame pf;
      std::memcpy(&pf, d->sentQueue->PeekByIndex(i)->buffRef.extra, sizeof pf);
      slot5.push_back(pf.statRunFlags & 1);
      slot7.push_back((pf.statRunFlags >> 1) & 1);
    }
    EXPECT_EQ(slot5, (std::vector<int>{1, 1, 0, 1, 1}));
    EXPECT_EQ(slot7, (std::vector<int>{1, 1, 1, 1, 1}));  // not configured: always
    // The intake asks for slot 23 of multi-camera frames only.
    index = -1;
    ASSERT_EQ(decimation.AddOrModifyOneConfig(23, 0, 0b1111, 4, &index, &set), 0);  // every frame
    b.Frame(7, [](sMetaData* m, sAlgoControlFrameSide*) { AlgoFrameMeta(m)->multiCamFrame = 1; });
    b.Frame(8);
    b.Settle();
    ASSERT_EQ(b.flow->got.size(), 7u);
    auto* m7 = static_cast<sMetaData*>(b.flow->got[5].buffers[1]->address[0]);
    auto* m8 = static_cast<sMetaData*>(b.flow->got[6].buffers[1]->address[0]);
    EXPECT_EQ(AlgoFrameMeta(m7)->decimationRun[1], 1);
    EXPECT_EQ(AlgoFrameMeta(m8)->decimationRun[1], 0);  // not a multi-camera frame: not asked
    index = -1;
    ASSERT_EQ(decimation.AddOrModifyOneConfig(25, 0, 0b1111, 4, &index, &set), 0);
    b.Frame(9, [](sMetaData* m, sAlgoControlFrameSide*) {
      AlgoFrameMeta(m)->multiCamFrame = 1, AlgoFrameMeta(m)->slot25Request = 1;
    });
    b.Settle();
    ASSERT_EQ(b.flow->got.size(), 8u);
    auto* m9 = static_cast<sMetaData*>(b.flow->got[7].buffers[1]->address[0]);
    EXPECT_EQ(AlgoFrameMeta(m9)->decimationRun[2], 1);
  });
}

TEST(AlgoControlFrames, FaceKeyPointAndOcclusionInputs) {
  OnBoard([] {
    Bench b(16, 4);
    b.a->ChannelStart(2);
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    CPipe fd("FDProc2Algo00", nullptr, 2), key("Key2Algo00", nullptr, 2), fod("FOD2Algo00", nullptr, 2),
        sink("Algo2FDSink00", nullptr, 2);
    b.a->BindInput(0, 1, CALGOCONTROL_INPUT_FD, &fd);
    b.a->BindInput(0, 1, CALGOCONTROL_INPUT_KEY, &key);
    b.a->BindInput(0, 1, CALGOCONTROL_INPUT_FOD, &fod);
    b.a->BindOutput(0, 0, CALGOCONTROL_OUTPUT_FD_SINK, &sink);
    long const free0 = b.results->BufferInPoolGet();
    // A face result: passed on to the face sink unchanged, its count kept.
    u32 faces[7] = {0, 0, 0, 0, 0, 0, 3};
    b.Result(&fd, faces, sizeof faces);
    // Key-point parameters: a word, two rows of 25 and four bytes widened.
    u8 kp[108] = {};
    kp[0] = 9, kp[4] = 1, kp[54] = 2, kp[104] = 0xFE, kp[107] = 7;
    b.Result(&key, kp, sizeof kp);
    b.Settle();
    EXPECT_EQ(sink.Posted(), 1u);
    EXPECT_EQ(sink.BuffersPosted(), 1u);
    EXPECT_EQ(d->faceCount, 3u);
    EXPECT_EQ(d->keyParams[0], 9);
    EXPECT_EQ(d->keyParams[1], 1);
    EXPECT_EQ(d->keyParams[26], 2);
    EXPECT_EQ(d->keyParams[51], 0xFE);
    EXPECT_EQ(d->keyParams[54], 7);
    EXPECT_EQ(b.results->BufferInPoolGet(), free0);
    // The finger-occlusion result is a data message; channels of a group see it.
    b.a->Descriptor(2)->msEnabled = 1;
    lumoMsg m{};
    u32 words[2] = {0x12345, 77};
    std::memcpy(m.payload, words, sizeof words);
    m.payload[8] = 5;
    m.header = lumoMsgHeader(LUMO_MSG_DATA, 0, 9);
    ASSERT_EQ(fod.Post(&m, 0), 0);
    b.Settle();
    EXPECT_EQ(b.a->mFodResult[0], 0x2345u);
    EXPECT_EQ(b.a->mFodResult[1], 77u);
    EXPECT_EQ(b.a->mFodResult[2], 5u);
    EXPECT_EQ(b.a->Descriptor(2)->fodNew, 1);
    EXPECT_EQ(d->fodNew, 0);
    for (unsigned long pin : {b.a->IndexCompose(0, 1, CALGOCONTROL_INPUT_FD), b.a->IndexCompose(0, 1, CALGOCONTROL_INPUT_KEY),
                              b.a->IndexCompose(0, 1, CALGOCONTROL_INPUT_FOD)})
      b.a->BindInput(0, 1, pin % 14, nullptr);
    b.a->BindOutput(0, 0, CALGOCONTROL_OUTPUT_FD_SINK, nullptr);
    b.a->ChannelStop(2, 1000);
  });
}

TEST(AlgoControlFrames, MastersFaceResultReachesItsSlavesButNeverChannel3) {
  OnBoard([] {
    Bench b(16, 4, 4, 4);
    CPipe fd("FDProc2Algo00", nullptr, 2), sink1("Algo2FDSink01", nullptr, 2), sink3("Algo2FDSink03", nullptr, 2);
    unsigned long sz[1] = {100 + 11 * 104};
    CBufferPoolStatic slaves("SlaveFD", nullptr, 4, 1, sz, nullptr, nullptr);
    b.a->BindInput(0, 1, CALGOCONTROL_INPUT_FD, &fd);
    for (unsigned long c : {1ul, 3ul}) {
      b.a->BindBufferPool(c, 0, 2, &slaves);
      b.a->Descriptor(c)->msEnabled = 1;
      b.a->Descriptor(c)->msMaster = 0;
      b.a->Descriptor(c)->fovRatioCopy[1] = 1.0f;  // the slave sees what the master sees
    }
    b.a->BindOutput(1, 0, CALGOCONTROL_OUTPUT_FD_SINK, &sink1);
    b.a->BindOutput(3, 0, CALGOCONTROL_OUTPUT_FD_SINK, &sink3);
    // Channel 2's pool has buffers too small for a result: nothing is posted.
    CPipe sink2("Algo2FDSink02", nullptr, 2);
    unsigned long small[1] = {64};
    CBufferPoolStatic tiny("TinyFD", nullptr, 2, 1, small, nullptr, nullptr);
    b.a->BindBufferPool(2, 0, 2, &tiny);
    b.a->BindOutput(2, 0, CALGOCONTROL_OUTPUT_FD_SINK, &sink2);
    b.a->Descriptor(2)->msEnabled = 1, b.a->Descriptor(2)->msMaster = 0;
    b.a->Descriptor(2)->fovRatioCopy[2] = 1.0f;
    b.a->Descriptor(0)->msEnabled = b.a->Descriptor(0)->msMaster = 1;
    long const free0 = slaves.BufferInPoolGet();
    // Two faces: a real one, and one that is empty once mapped.
    u8 result[100 + 2 * 104] = {};
    u32 const header[7] = {0, 55, 0, 0, 0, 0, 2};
    std::memcpy(result, header, sizeof header);
    u32 const faceA[4] = {100, 100, 200, 300}, faceB[4] = {500, 500, 0, 40};
    std::memcpy(result + 100, faceA, sizeof faceA);
    result[100 + 72] = 1;  // a real face
    std::memcpy(result + 204, faceB, sizeof faceB);
    b.Result(&fd, result, sizeof result);
    b.Settle();
    EXPECT_EQ(sink1.Posted(), 1u);
    EXPECT_EQ(sink3.Posted(), 0u);
    EXPECT_EQ(b.a->Descriptor(1)->faceCount, 1u);
    EXPECT_EQ(b.a->Descriptor(3)->faceCount, 0u);
    // The table holds the last slave's faces: channel 2 has no field-of-view
    // relation to channel 0, so none.
    EXPECT_EQ(b.a->Descriptor(2)->faceCount, 0u);
    EXPECT_EQ((std::vector<long>{long(b.a->mSlaveFaces.count), b.a->mSlaveFaces.largest, long(b.a->mSlaveFaces.frame)}),
              (std::vector<long>{0, -1, 55}));
    EXPECT_EQ(slaves.BufferInPoolGet(), free0);  // the slave's buffer went with the post
    EXPECT_EQ(sink2.Posted(), 0u);
    EXPECT_EQ(tiny.BufferInPoolGet(), 2);

    // A slave whose frame runs its own processing gets no result.
    b.a->Descriptor(1)->slaveProcMode = 1;
    b.Result(&fd, result, sizeof result);
    b.Settle();
    EXPECT_EQ(sink1.Posted(), 1u);
    EXPECT_EQ(slaves.BufferInPoolGet(), free0);
    b.a->BindInput(0, 1, CALGOCONTROL_INPUT_FD, nullptr);
    for (unsigned long c : {1ul, 2ul, 3ul}) b.a->BindOutput(c, 0, CALGOCONTROL_OUTPUT_FD_SINK, nullptr);
  });
}

// Whether a channel's head frame may start: the order of a synchronised
// group, a slave behind its master, the four-step request.
TEST(AlgoControlFrames, StartOfFrameDecisions) {
  struct Row {
    char const* name;
    unsigned long channel;
    bool still, previewMaster, ms4, wake;
    u32 inSync;           // channels in sync (0: not synchronised)
    u8 lastStarted;       // of this kind
    u32 master, doneMask;
    u8 msEnabled;
    u32 queued;           // frames already waiting in the channel's video queue
    int parkedChannel;    // channel of an entry in the outgoing queue, -1 none
    bool go;
  };
  Row const rows[] = {
      {"alone", 0, false, false, false, false, 0, 0xFF, 0, 0, 0, 0, -1, true},
      {"alone, channel 1 behind a parked frame", 1, false, false, false, false, 0, 0xFF, 0, 0, 0, 0, 0, false},
      {"four-step request, 3 waiting", 0, false, false, true, false, 0, 0xFF, 0, 0, 0, 3, -1, false},
      {"four-step request, 4 waiting", 0, false, false, true, false, 0, 0xFF, 0, 0, 0, 4, -1, true},
      {"four-step request, woken", 0, false, false, true, true, 0, 0xFF, 0, 0, 0, 0, -1, true},
      {"video master again, master itself", 0, false, true, false, false, 2, 0, 0, 0, 0, 0, -1, false},
      {"video master again, another master", 0, false, true, false, false, 2, 0, 2, 0, 0, 0, -1, true},
      {"video slave again", 1, false, false, false, false, 2, 1, 0, 0, 0, 0, -1, false},
      {"video slave again with 6 waiting", 1, false, false, false, false, 2, 1, 0, 0, 0, 6, -1, true},
      {"video slave after the master", 1, false, false, false, false, 2, 0, 0, 0, 0, 0, -1, true},
      {"video after the master, own frame parked", 1, false, false, false, false, 2, 0, 0, 0, 0, 0, 1, false},
      {"still master of 3, not done", 0, true, true, false, false, 3, 0, 0, 0, 1, 0, -1, true},
      {"still master of 3, done", 0, true, true, false, false, 3, 0xFF, 0, 0x1, 1, 0, -1, false},
      {"still slave of 2, master started", 1, true, false, false, false, 2, 0, 0, 0, 0, 0, -1, true},
      {"still slave of 2, master not started", 1, true, false, false, false, 2, 0xFF, 0, 0, 0, 0, -1, false},
      {"still slave of 3, master done", 1, true, false, false, false, 3, 0xFF, 0, 0x1, 1, 0, -1, true},
      {"still slave of 3, master not done", 1, true, false, false, false, 3, 0xFF, 0, 0x0, 1, 0, -1, false},
      {"still slave of 3, both done", 1, true, false, false, false, 3, 0xFF, 0, 0x3, 1, 0, -1, false},
  };
  static Row const* table;
  static size_t count;
  table = rows, count = sizeof rows / sizeof rows[0];
  OnBoard([] {
    auto* meta = static_cast<sMetaData*>(::operator new(sizeof(sMetaData)));
    for (size_t i = 0; i < count; ++i) {
      Row const& r = table[i];
      SCOPED_TRACE(r.name);
      auto* a = new Rig(16, 3, 4);
      unsigned long const c = r.channel;
      sAlgoControlChDescr* d = a->Descriptor(c);
      std::memset(meta, 0, sizeof *meta);
      meta->frameNumber = 9, meta->cameraId = u8(c);
      sAlgoFrameMeta* am = AlgoFrameMeta(meta);
      am->msMasterFrame = r.previewMaster, am->ms4Request = r.ms4, am->wakeUp = r.wake;
      am->syncWord = (r.inSync << 24) | 5;
      a->mSyncConfig.enable = r.inSync != 0;
      a->mSyncConfig.masterChannel = r.master;
      a->mSyncConfig.doneMask = r.doneMask;
      u32 const kind = r.still ? 1 : 0;
      a->mLastStarted[kind] = r.lastStarted;
      d->msEnabled = r.msEnabled;
      for (u32 q = 0; q < r.queued; ++q) d->inQueue->Put(c, 0, nullptr, 0, nullptr);
      if (r.parkedChannel >= 0) a->OutQueue(kind)->Put(u32(r.parkedChannel), 0, nullptr, 0, nullptr);
      size_t mark = fwtest::LogText().size();
      EXPECT_EQ(a->StartOfFrameInit(c, meta, r.still) != 0, r.go);
      if (r.go) {
        // The start is recorded for the next frame's decision; a slave still
        // of a two-step capture does not take the master's place.
        EXPECT_EQ(a->mLastStarted[kind], u8(c));
        EXPECT_EQ(d->stillActive, r.still ? 1 : 0);
      } else {
        EXPECT_EQ(a->mLastStarted[kind], r.lastStarted);
      }
      EXPECT_EQ(Logged(mark, "more than 5 frames are accumulated"), r.queued > 5);
      while (sEntry* e = d->inQueue->Get(nullptr)) a->EntryPool()->Return(e);
      while (sEntry* e = a->OutQueue(kind)->Get(nullptr)) a->EntryPool()->Return(e);
      delete a;
    }
    ::operator delete(meta);
  });
}

TEST(AlgoControlFrames, SlaveTakesItsMastersProcessingCrop) {
  OnBoard([] {
    auto* a = new Rig(16, 4, 4);
    auto* meta = static_cast<sMetaData*>(::operator new(sizeof(sMetaData)));
    std::memset(meta, 0, sizeof *meta);
    meta->cameraId = 3;
    u32 const crop[4] = {8, 16, 640, 480};
    std::memcpy(a->Descriptor(2)->procCrop, crop, sizeof crop);
    a->Descriptor(3)->msMaster = 0;  // channel 3's master is channel 2
    ASSERT_NE(a->StartOfFrameInit(3, meta, false), 0);
    EXPECT_EQ(std::memcmp(AlgoFrameMeta(meta)->masterCrop, crop, sizeof crop), 0);
    // A master without the window service keeps its crop.
    std::memset(meta, 0, sizeof *meta);
    meta->cameraId = 2;
    AlgoFrameMeta(meta)->cropFactor[0] = 2;
    ASSERT_NE(a->StartOfFrameInit(2, meta, false), 0);
    EXPECT_EQ(std::memcmp(a->Descriptor(2)->procCrop, crop, sizeof crop), 0);
    ::operator delete(meta);
    delete a;
  });
}

// The colour a started frame is processed with, from its record's
// white-balance block in whichever layout it holds; a block whose gains
// cannot be used keeps the channel's last; a flash frame with the white
// balance locked takes the kept result whole.
TEST(AlgoControlFrames, FrameColourLatchedFromItsWhiteBalanceBlock) {
  OnBoard([] {
    auto* a = new Rig(16, 4, 4);
    auto* meta = static_cast<sMetaData*>(::operator new(sizeof(sMetaData)));
    auto result = [](u8* block, u16 r, u16 b, u16 calR, u16 calB) {
      sAWBMetaData m{};
      m.kind = 5;
      u16 const g[4] = {r, 4096, 4096, b}, c[4] = {calR, 4096, 4096, calB};
      std::memcpy(m.gains, g, sizeof g);
      std::memcpy(m.calGains, c, sizeof c);
      for (u32 i = 0; i < 9; ++i) m.ccm[i] = i % 4 == 0 ? 4096 : 0;
      m.cct = 4100;
      std::memcpy(block, &m, sizeof m);
    };
    struct Case {
      char const* what;
      std::function<void(sMetaData*)> fill;
      u16 r, b;
    } const cases[] = {
        {"capture's defaults", [](sMetaData* m) {
           u16 const g[4] = {0x1dbb, 0x1000, 0x1000, 0x23df};
           std::memcpy(m->wb.gains, g, sizeof g);
           i16 const k[9] = {6876, -2423, -357, -1144, 6600, -1361, 189, -3088, 6996};
           std::memcpy(m->wb.ccm, k, sizeof k);
         }, 0x1dbb, 0x23df},
        {"a result: its calibrated gains", [&](sMetaData* m) { result(reinterpret_cast<u8*>(&m->wb), 4000, 6000, 5000, 7000); },
         5000, 7000},
        {"a result with a zero gain keeps the last", [&](sMetaData* m) { result(reinterpret_cast<u8*>(&m->wb), 0, 6000, 0, 7000); },
         5000, 7000},
        {"flash with the white balance locked", [&](sMetaData* m) {
           result(a->Descriptor(0)->awbCopy, 4400, 6600, 5500, 7700);
           AWBResultFrameSet(a->Descriptor(0)->awbCopy, 1);
           AlgoFrameMeta(m)->flashFlag = 1, AlgoFrameMeta(m)->awbLockRequest = 1, AlgoFrameMeta(m)->awbLockMode = 1;
         }, 5500, 7700},
    };
    for (Case const& c : cases) {
      std::memset(meta, 0, sizeof *meta);
      meta->frameNumber = 2;
      c.fill(meta);
      ASSERT_NE(a->StartOfFrameInit(0, meta, false), 0) << c.what;
      sBTRGGB16 const g = AlgoRawFrameMeta(meta)->wbGains;
      EXPECT_EQ(g.r, c.r) << c.what;
      EXPECT_EQ(g.b, c.b) << c.what;
      EXPECT_EQ(AlgoRawFrameMeta(meta)->awbCcm[0], c.r == 0x1dbb ? 6876 : 4096) << c.what;
    }
    ::operator delete(meta);
    delete a;
  });
}

TEST(AlgoControlFrames, MultiCameraRoleChangeRampsTheBlendIn) {
  OnBoard([] {
    Bench b(16, 4);
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    d->msEnabled = 1, d->blendStep = 256;
    b.a->mSyncConfig.enable = 1, b.a->mSyncConfig.masterChannel = 2;
    auto frame = [&b](u32 n, bool master) {
      static bool m;
      m = master;
      b.Frame(n, [](sMetaData* x, sAlgoControlFrameSide*) {
        AlgoFrameMeta(x)->multiCamFrame = 1;
        AlgoFrameMeta(x)->msMasterFrame = m;
      });
      b.Settle();
      // Back at once: the sent queue holds this frame only.
      b.NoteRequests();
      u16 const req = b.requestOf.at(0);
      b.requestOf.assign(b.flow->got.size(), req);
      b.Return(b.flow->got.size() - 1);
      b.Settle();
    };
    for (u32 n = 10; n <= 14; ++n) frame(n, false);  // the channel becomes a slave
    frame(15, true);                                  // and the master again
    std::vector<u16> blend;
    std::vector<u8> master;
    for (RunRec const& r : b.a->runs) blend.push_back(r.blend), master.push_back(r.master);
    EXPECT_EQ(blend, (std::vector<u16>{256, 512, 768, 1024, 1024, 256}));
    EXPECT_EQ(master, (std::vector<u8>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(b.a->mSyncConfig.masterChannel, 0u);
    EXPECT_EQ(b.a->mSyncConfig.master, 1);
  });
}

// Passes and steps of one frame: which (pass, step) runs are configured and
// sent, and which wait for a result or the host. Each run also goes to the flow.
TEST(AlgoControlFrames, PassesAndStepsWithTheirSkipsAndWaits) {
  struct Row {
    char const* name;
    bool still;
    u32 mpMode;
    bool pass0;
    void (*setup)(sAlgoControlChDescr*, sMetaData*);
    std::vector<u32> first;  // pass * 10 + step of the runs before any result arrives
    char wait;               // 'L' an LTM result, 'A' a white-balance result, 'S' the host's step, 0 nothing
    std::vector<u32> after;  // the runs once it came
  };
  Row const rows[] = {
      {"single frame", false, 0, false, nullptr, {0}, 0, {}},
      {"multi-step mode 4 on request", false, 0, false,
       [](sAlgoControlChDescr*, sMetaData* m) { AlgoFrameMeta(m)->ms4Request = 1, AlgoFrameMeta(m)->wakeUp = 1; },
       {0, 1}, 0, {}},
      {"tile distortion: mode 5 skips step 0", false, 0, false,
       [](sAlgoControlChDescr* d, sMetaData*) { d->tdcEnable[0] = 1; }, {1, 2}, 0, {}},
      {"tile distortion with the step-0 flag", false, 0, false,
       [](sAlgoControlChDescr* d, sMetaData* m) { d->tdcEnable[0] = 1, AlgoFrameMeta(m)->step0Flag = 1; }, {0, 1, 2},
       0, {}},
      {"multi-pass mode 1: two passes, nothing awaited", true, 1, false, nullptr, {0, 10}, 0, {}},
      {"mode 3 without pass 0: pass 2 waits for the LTM result", true, 3, false, nullptr, {10}, 'L', {10, 20}},
      {"mode 3 with pass 0", true, 3, true, nullptr, {0, 10}, 'L', {0, 10, 20}},
      {"mode 2 with the LTM tone curve: passes 1 and 3, after AWB and LTM", true, 2, false,
       [](sAlgoControlChDescr* d, sMetaData*) { d->bUseLtmRgbGTC = 1; }, {}, 'A', {10}},
      {"mode 2 with bit 18, as the frame history sends a sub-mode-2 bracket: the same passes", true, 2, false,
       [](sAlgoControlChDescr* d, sMetaData* m) { d->bUseLtmRgbGTC = 1, AlgoFrameMeta(m)->procWord |= 1u << 18 | 1u; },
       {}, 'A', {10}},
      {"multi-frame noise reduction: 9 steps, 2 credits, then the host", true, 0, false,
       [](sAlgoControlChDescr* d, sMetaData*) {
         d->hostMeta.mbnrState[1][0] = 1, d->mbnrHwEn[1] = 1;  // as the host's MBNR enable sets them
         d->stepGate = 1, d->stepCredit = 2;
       },
       {0, 1, 2}, 'S', {0, 1, 2, 3}},
  };
  static Row const* table;
  static size_t count;
  table = rows, count = sizeof rows / sizeof rows[0];
  OnBoard([] {
    for (size_t i = 0; i < count; ++i) {
      Row const& r = table[i];
      SCOPED_TRACE(r.name);
      Bench b(16, 4);
      sAlgoControlChDescr* d = b.a->Descriptor(0);
      auto runs = [&b] {
        std::vector<u32> v;
        for (RunRec const& x : b.a->runs) v.push_back(x.pass * 10 + x.step);
        return v;
      };
      static Row const* now;
      now = &r;
      static sAlgoControlChDescr* desc;
      desc = d;
      b.Frame(40, [](sMetaData* m, sAlgoControlFrameSide* side) {
        if (now->still) side->kind = kAlgoKindStill;
        AlgoFrameMeta(m)->procWord = (now->mpMode << 12) | (now->pass0 ? 1u << 16 : 0);
        if (now->setup) now->setup(desc, m);
      });
      b.Settle();
      EXPECT_EQ(runs(), r.first);
      EXPECT_EQ(b.flow->got.size(), r.first.size());
      if (r.wait == 0) {
        EXPECT_EQ(d->stillQueue->Count() + d->inQueue->Count(), 0u);
        EXPECT_EQ(d->stillPassEntry, nullptr);
        continue;
      }
      if (r.wait == 'L') b.Ltm(40);
      if (r.wait == 'S') CFSM::instance->PostCallback(d->fsm, kAlgoEvStartOfStep, nullptr);
      if (r.wait == 'A') {
        b.Awb(40);
        b.Settle();
        EXPECT_EQ(runs(), r.after);
        EXPECT_EQ(d->mpInfo.passId, 3);
        b.Ltm(40);
        b.Settle();
        EXPECT_EQ(runs(), (std::vector<u32>{10, 30}));
        EXPECT_EQ(d->stillPassEntry, nullptr);
        continue;
      }
      b.Settle();
      EXPECT_EQ(runs(), r.after);
    }
  });
}

TEST(AlgoControlFrames, CaptureWaitingForItsFirstResultSurvivesAVideoFrame) {
  OnBoard([] {
    Bench b(16, 4);
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    // A mode-2 capture of frame 50 waits for its white-balance result.
    b.Frame(50, [](sMetaData* m, sAlgoControlFrameSide* side) {
      side->kind = kAlgoKindStill;
      AlgoFrameMeta(m)->procWord = 2u << 12;
    });
    b.Settle();
    EXPECT_TRUE(b.a->runs.empty());
    // A video frame goes through meanwhile.
    b.Frame(51);
    b.Settle();
    ASSERT_EQ(b.a->runs.size(), 1u);
    EXPECT_EQ(b.a->runs[0].frame, 51u);
    // The result comes: the capture's pass 1 runs, on the capture's frame.
    b.Awb(50);
    b.Settle();
    ASSERT_EQ(b.a->runs.size(), 2u);
    EXPECT_EQ(b.a->runs[1].frame, 50u);
    EXPECT_EQ(b.a->runs[1].pass, 1u);
    EXPECT_NE(d->stillPassEntry, nullptr);
    EXPECT_EQ(d->stillQueue->Count(), 0u);
  });
}

TEST(AlgoControlFrames, TuningLatchedPerFrameAndPassNotPerStep) {
  OnBoard([] {
    Bench b(16, 4);
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    static sMetaData* meta;
    // Gains 2.0 x 1 x 1 and a sensor gain of 4: 8.0 in all; a pedestal of 4096.
    b.Frame(1, [](sMetaData* m, sAlgoControlFrameSide* side) {
      meta = m;
      side->kind = kAlgoKindStill;
      AlgoFrameMeta(m)->procWord = 3u << 12;  // passes 1 and 2
      AlgoFrameMeta(m)->gainFactor[0] = 512;
      AlgoFrameMeta(m)->sensorGain = 1024;
      AlgoFrameMeta(m)->pedestal = 4096;
    });
    b.Settle();
    ASSERT_EQ(b.a->runs.size(), 1u);
    EXPECT_EQ(b.a->runs[0].totalGain, 2048u);
    EXPECT_EQ(d->ispGain, 1024u);
    EXPECT_EQ(b.a->runs[0].pedestal, 1048576u / (233828352u / (65535u - 4096u - 8448u)));  // less the zero bias
    // New values while pass 2 waits: the pass takes them.
    AlgoFrameMeta(meta)->sensorGain = 256;
    b.Ltm(1);
    b.Settle();
    ASSERT_EQ(b.a->runs.size(), 2u);
    EXPECT_EQ(b.a->runs[1].totalGain, 512u);
    // A video frame in two steps, the second held by the host: the change
    // made between them waits for the next frame.
    d->stepGate = 1;
    b.Frame(2, [](sMetaData* m, sAlgoControlFrameSide*) {
      meta = m;
      AlgoFrameMeta(m)->ms4Request = 1, AlgoFrameMeta(m)->wakeUp = 1;
    });
    b.Settle();
    ASSERT_EQ(b.a->runs.size(), 3u);
    AlgoFrameMeta(meta)->gainFactor[0] = 1024;
    CFSM::instance->PostCallback(d->fsm, kAlgoEvStartOfStep, nullptr);
    b.Settle();
    ASSERT_EQ(b.a->runs.size(), 4u);
    EXPECT_TRUE(b.a->runs[3].multiStep);
    EXPECT_EQ(b.a->runs[3].totalGain, b.a->runs[2].totalGain);
  });
}

TEST(AlgoControlFrames, BracketingEntryReplacesTheUseCaseSettings) {
  OnBoard([] {
    Bench b(16, 4);
    sAlgoControlChDescr* d = b.a->Descriptor(0);
    d->rnfStrength[1] = 90, d->knob[1][0] = 91, d->sqrtToneCurveEn = 1, d->pdcRawEn[1] = 1;
    d->bracketing.present = 1, d->bracketing.count = 2;
    sCIspBracketingTuningEntry& e = d->bracketing.entry[1];
    e.rnfStrength = 40, e.knob[0] = 41, e.mbnrMode = 2, e.toneType = 1, e.metaWord = 0x55;
    struct Case {
      char const* what;
      u8 bracket, index;
      u8 rnf, knob, mbnrHw, sqrtTone, pdc;
      u8 nrMode;   // the still use case's noise-reduction mode (1: multi-step mode 1)
      u32 msMode;  // last: a multi-step frame keeps the channel
    } const cases[] = {
        {"a bracketed frame: its entry, noise reduction off", 1, 1, 40, 41, 0, 1, 0, 1, 0},
        {"an index beyond the tuning's count: the bracketing use cases", 1, 5, 90, 128, 1, 0, 0, 0, 0},
        {"a still frame: its use case", 0, 0, 90, 91, 1, 1, 1, 1, 1},
    };
    u32 frame = 1;
    for (auto const& c : cases) {
      static u8 bracket, index;
      bracket = c.bracket, index = c.index;
      d->hostMeta.mbnrState[1][0] = c.nrMode, d->mbnrHwEn[1] = 1;
      static sMetaData* meta;
      b.Frame(frame++, [](sMetaData* m, sAlgoControlFrameSide* side) {
        meta = m;
        side->kind = kAlgoKindStill;
        AlgoFrameMeta(m)->bracketFlag = bracket;
        AlgoFrameMeta(m)->bracketIndex = index;
      });
      b.Settle();
      EXPECT_EQ(AlgoFrameMeta(meta)->stepWord & 0xFu, c.msMode) << c.what;
      EXPECT_EQ(d->latched.rnfStrength, c.rnf) << c.what;
      EXPECT_EQ(d->latched.knob[0], c.knob) << c.what;
      EXPECT_EQ(d->latched.mbnrHwEn, c.mbnrHw) << c.what;
      EXPECT_EQ(d->sqrtToneCurve, c.sqrtTone) << c.what;
      EXPECT_EQ(d->latchedPdcRaw, c.pdc) << c.what;
    }
    EXPECT_EQ(d->latched.metaWord, 0u);
  });
}

TEST(AlgoControlFrames, FlashStillOfASlaveTakesItsMastersWhiteBalance) {
  OnBoard([] {
    Bench b(16, 4);
    b.a->ChannelStart(1);
    sAlgoControlChDescr* master = b.a->Descriptor(0);
    sAlgoControlChDescr* slave = b.a->Descriptor(1);
    b.a->mSyncConfig.enable = 1, b.a->mSyncConfig.masterChannel = 0;
    std::memset(master->awbCopy + 16, 0x5A, 64);
    // The master's matching entries, one a module, past the core's fields:
    // the slave's frame takes its own module's.
    for (u32 k = 0; k < kAWBMatchSlots; ++k) {
      sSlaveCameraAWBParam e{};
      e.cct = 3000 + 100 * k, e.valid = 1;
      e.gains[0] = e.gains[1] = e.gains[2] = e.calGains[0] = e.calGains[1] = e.calGains[2] = 4096;
      std::memcpy(master->awbCopy + kAWBMatchOffset + k * sizeof e, &e, sizeof e);
    }
    AWBResultFrameSet(master->awbCopy, 7);
    static bool flash;
    for (bool f : {false, true}) {
      flash = f;
      b.Frame(f ? 11 : 10, [](sMetaData* m, sAlgoControlFrameSide* side) {
        side->kind = kAlgoKindStill;
        AlgoFrameMeta(m)->flashFlag = flash;
        AlgoFrameMeta(m)->multiCamFrame = 1;
        AlgoMiscFrameMeta(m)->masterAwbFrame = -1;
      }, 2);
      b.Settle();
      ASSERT_FALSE(b.a->runs.empty());
      EXPECT_EQ(b.a->runs.back().channel, 1u);
      EXPECT_EQ(std::memcmp(slave->awbCopy, master->awbCopy, sizeof slave->awbCopy) == 0, f) << f;
      if (f) {
        RunRec const& r = b.a->runs.back();
        ASSERT_LT(r.cameraId, u32(kAWBMatchSlots));
        EXPECT_EQ(r.slaveAwbValid, 1u);
        EXPECT_EQ(r.matchedCct, 3000 + 100 * r.cameraId);
      }
    }
  });
}

// (state, event) -> next state and action, driven through the channel's
// machine; runs and sent count from the bench's start.
TEST(AlgoControlFrames, StateMachineTable) {
  struct Row {
    char const* name;
    void (*prepare)(Bench&);  // brings the channel to the start state
    int start;
    u32 event;
    int next;
    size_t runs, sent, returned;  // configuration runs, frames sent, requests given back
  };
  // A frame that does not start by itself (a mode-4 request without a wake-up).
  auto parked = [](Bench& b) {
    b.Frame(1, [](sMetaData* m, sAlgoControlFrameSide*) { AlgoFrameMeta(m)->ms4Request = 1; });
  };
  auto reprocess = [](Bench& b) {
    b.Frame(1, [](sMetaData* m, sAlgoControlFrameSide*) { AWBFrameMeta(m)->captureMode = 5; });
  };
  auto noRequest = [](Bench& b) {
    b.a->freeReq.clear();
    b.Frame(1);
  };
  auto stopped = [](Bench& b) { b.a->ChannelStop(0, 1000); };
  Row const rows[] = {
      {"stop in stopped is ignored", stopped, kAlgoChStopped, kAlgoEvStop, kAlgoChStopped, 0, 0, 0},
      {"start", stopped, kAlgoChStopped, kAlgoEvStart, kAlgoChIdle, 0, 0, 0},
      {"frame while stopped is ignored", stopped, kAlgoChStopped, kAlgoEvProcess, kAlgoChStopped, 0, 0, 0},
      {"frame with a request: configured and sent", parked, kAlgoChIdle, kAlgoEvProcess, kAlgoChIdle, 1, 1, 0},
      {"frame without a request waits", [](Bench& b) { b.a->freeReq.clear(); }, kAlgoChIdle, kAlgoEvProcess,
       kAlgoChWaitResource, 0, 0, 0},
      {"stop in idle frees the parked frame", parked, kAlgoChIdle, kAlgoEvStop, kAlgoChStopped, 0, 0, 0},
      {"go in idle is ignored", parked, kAlgoChIdle, kAlgoEvRelease, kAlgoChIdle, 0, 0, 0},
      {"retry with a request", noRequest, kAlgoChWaitResource, kAlgoEvRetry, kAlgoChIdle, 1, 1, 0},
      {"frame while waiting is ignored", noRequest, kAlgoChWaitResource, kAlgoEvProcess, kAlgoChWaitResource, 0, 0,
       0},
      {"stop while waiting", noRequest, kAlgoChWaitResource, kAlgoEvStop, kAlgoChStopped, 0, 0, 0},
      {"re-processing frame waits for go", reprocess, kAlgoChHold, kAlgoEvProcess, kAlgoChHold, 1, 0, 0},
      {"go sends it", reprocess, kAlgoChHold, kAlgoEvRelease, kAlgoChIdle, 1, 1, 0},
      {"stop while waiting for go gives its request back", reprocess, kAlgoChHold, kAlgoEvStop, kAlgoChStopped, 1,
       0, 1},
  };
  static Row const* table;
  static size_t count;
  table = rows, count = sizeof rows / sizeof rows[0];
  OnBoard([] {
    for (size_t i = 0; i < count; ++i) {
      Row const& r = table[i];
      SCOPED_TRACE(r.name);
      Bench b(16, 4);
      long const imagesFree = b.images->BufferInPoolGet();
      r.prepare(b);
      b.Settle();
      ASSERT_EQ(b.State(), r.start);
      if (r.event == kAlgoEvRetry) b.a->freeReq.push_back(0);
      CFSM::instance->PostCallback(b.a->Descriptor(0)->fsm, int(r.event), nullptr);
      b.Settle();
      EXPECT_EQ(b.State(), r.next);
      EXPECT_EQ(b.a->runs.size(), r.runs);
      EXPECT_EQ(b.flow->got.size(), r.sent);
      EXPECT_EQ(b.a->returned.size(), r.returned);
      if (r.next == kAlgoChStopped) {
        EXPECT_EQ(b.images->BufferInPoolGet(), imagesFree);
      }
    }
  });
}

// The statistics buffer's sections, laid out from the header's enables.
TEST(AlgoControlLayout, StatisticsBufferSections) {
  sAlgoStatsLayoutIn bare{};
  bare.tilesX = 16, bare.tilesY = 12;
  sAlgoStatsLayoutIn full = bare;
  full.histAOn = 1, full.histASize = 1024, full.histBSize = 999;  // B off: its size does not count
  full.hist3On = 1;
  full.subWindowEnable[0][1] = 1, full.subWindowEnable[1][0] = 1, full.wideWindowMask = 0x01;
  full.regionEnableMask = 0x0001, full.regionExtMask[0] = 0x0003, full.regionExtMask[1] = 1, full.regionExtMask[2] = 1;
  full.focusWindows = 2, full.width = 640, full.height = 480, full.blockWidth = 64, full.blockHeight = 48;
  full.localHistOn = 1;
  sAlgoStatsLayoutIn noBlocks = full;
  noBlocks.blockWidth = 0;  // no block size: no focus or local-histogram section
  struct Row {
    sAlgoStatsLayoutIn in;
    sAlgoStatsLayout want;
  } const rows[] = {
      // 16 x 12 tiles of 64 bytes after the 1,152-byte header.
      {bare, {1152, 12288, 13440, 5248, 23552, 0, 23552, 0, 23552}},
      // misc: 1024 + 16384 + 96 (wide) + 64 + 176 + 48 + 32 = 17824, + 5248;
      // 10 x 10 blocks: focus 2 x 100 x 2, local histograms 100 x 128.
      {full, {1152, 12288, 13440, 23072, 41408, 400, 41856, 12800, 54656}},
      {noBlocks, {1152, 12288, 13440, 23072, 41408, 0, 41408, 0, 41408}},
  };
  for (Row const& r : rows) {
    sAlgoStatsLayout l = CAlgoControl::StatsLayout(r.in);
    EXPECT_EQ(std::memcmp(&l, &r.want, sizeof l), 0)
        << l.tileOffset << " " << l.tileSize << " " << l.miscOffset << " " << l.miscSize << " " << l.focusOffset
        << " " << l.focusSize << " " << l.localHistOffset << " " << l.localHistSize << " " << l.total;
  }
}

TEST(AlgoControlLayout, ColourRangeSets) {
  struct Row {
    u32 mode;
    i16 y0, cr2;
    u16 lumaOffset;
  } const rows[] = {{0, 1225, -333, 0}, {1, 1052, -293, 4096}, {2, 748, -165, 4096}, {3, 1225, -333, 0},
                    {0xFFFFFFFF, 1225, -333, 0}};
  for (Row const& r : rows) {
    sCLRProcColorRangeSetting s;
    std::memset(&s, 0xEE, sizeof s);
    CAlgoControl::MapColorRange(r.mode, &s);
    EXPECT_EQ(s.coef[0], r.y0) << r.mode;
    EXPECT_EQ(s.coef[8], r.cr2) << r.mode;
    EXPECT_EQ(s.lumaOffset, r.lumaOffset) << r.mode;
    EXPECT_EQ(s.zero[2], 0);
    EXPECT_EQ(s.chromaOffset[1], 32768);
    EXPECT_EQ(s.clipMin[0], 0);
    EXPECT_EQ(s.clipMax[2], 65535);
  }
}

TEST(AlgoControlLayout, ToneCurveMatchedToAnExposureRatio) {
  u16 in[257], out[257], work[257];
  // Ratio 1: the same curve, scaled so that its top is 65535.
  for (u32 j = 0; j <= 256; ++j) in[j] = u16(j * 255);
  CAlgoControl::MatchToneCurveForExposure(in, out, work, 257, 256);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[128], (128u * 255 * 257 + 128) >> 8);
  EXPECT_EQ(out[256], 65535);
  // Ratio 2 on a curve that reaches its top at entry 256: the top comes at
  // entry 128, the curve before it is the input at twice the position.
  for (u32 j = 0; j <= 256; ++j) in[j] = u16(j * 256 > 65535 ? 65535 : j * 256);
  CAlgoControl::MatchToneCurveForExposure(in, out, work, 257, 512);
  EXPECT_EQ(out[64], u16(u64(in[128]) * in[128] / 65535));
  EXPECT_EQ(out[128], in[128]);
  EXPECT_EQ(out[200], in[200]);  // after the top: the input
  // Ratio 0.5: entry j takes the input at half its position, then the curve
  // is scaled by 16,776,960 / its last entry (511 for 32768, truncated).
  CAlgoControl::MatchToneCurveForExposure(in, out, work, 257, 128);
  EXPECT_EQ(out[256], (511u * 32768 + 128) >> 8);
  EXPECT_EQ(out[100], (511u * in[50] + 128) >> 8);
}

}  // namespace
