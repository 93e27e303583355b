// Stand-ins around the processing controller for its tests and benchmark:
// a recorder of its hardware share, a video flow that takes and keeps the
// frames it is sent, and a bench that plays the frame history, the 3A
// results and the flow's returns through real pipes.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFSM.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"
#include "rtxcapi.h"

// What a bench step expects; the tests make it a test failure.
#ifndef ALGOTEST_CHECK
#define ALGOTEST_CHECK(condition) (void)(condition)
#endif

namespace algotest {

// One configuration run of the hardware share, as the recorder saw it.
struct RunRec {
  unsigned long channel;
  u32 frame;
  u32 pass, step;
  bool multiPass, multiStep;
  u32 totalGain, pedestal;
  u16 blend;
  u8 master;
  u32 cameraId = 0;
  u8 slaveAwbValid = 0;  // the frame's matched white balance
  u32 matchedCct = 0;
};

// The hardware share as a recorder: engine requests from a small free list.
class Rig : public CAlgoControl {
 public:
  Rig(unsigned long depth, unsigned long channels, int requests)
      : CAlgoControl("AlgoCtrl", nullptr, 25, depth, channels) {
    for (int i = 0; i < requests; ++i) freeReq.push_back(i);
  }
  int ChannelInit(unsigned long) override { return 0; }
  int CreateHWDriver(unsigned long) override { return 0; }
  int GetResource(unsigned long c) override {
    sAlgoControlChDescr* d = Descriptor(c);
    d->resource = nullptr, d->resourceIndex = -1;
    if (freeReq.empty()) return -1;
    d->resourceIndex = freeReq.front();
    d->resource = &freeReq;
    freeReq.pop_front();
    return 0;
  }
  int ReturnIspClientReq(unsigned long, i32 index) override {
    returned.push_back(index);
    freeReq.push_back(index);
    return 0;
  }
  int StatsBuffFree(unsigned long, sEntry*) override {
    statsFreed++;
    return 0;
  }
  int ChannelProcess(unsigned long c, sEntry* e) override { return Record(c, e, false); }
  int ChannelMultiStepProcess(unsigned long c, sEntry* e) override { return Record(c, e, true); }
  int ChannelStatProcess(unsigned long, sEntry* e, CBuffer** b, unsigned long n) override {
    statFrames.push_back(static_cast<sMetaData*>(e->buffRef.buffers[1]->address[0])->frameNumber);
    statSlots.emplace_back(b, b + n);
    return 0;
  }
  int Record(unsigned long c, sEntry* e, bool step) {
    sAlgoControlChDescr* d = Descriptor(c);
    sMetaData* m = static_cast<sMetaData*>(e->buffRef.buffers[1]->address[0]);
    requestOfFrame[u32(m->frameNumber)] = d->resourceIndex;
    if (!keepRuns) return 0;
    runs.push_back({c, m->frameNumber, d->mpActive ? d->mpInfo.passId : 0u, step ? d->msInfo.stepId : 0u,
                    d->mpActive != 0, step, d->totalGain, d->pedestalScale, d->blendRamp, d->msMaster,
                    u32(m->cameraId), AWBFrameMeta(m)->slaveAWBValid, AWBFrameMeta(m)->matched.cct});
    return 0;
  }
  std::deque<i32> freeReq;
  std::vector<i32> returned;
  std::vector<RunRec> runs;
  std::vector<u32> statFrames;
  std::vector<std::vector<CBuffer*>> statSlots;  // the statistics record each got
  std::map<u32, i32> requestOfFrame;
  bool keepRuns = true;
  int statsFreed = 0;
};

// The video flow as the controller sees it: it takes each frame message,
// acknowledges it and keeps it until the test returns it. While paused it
// takes one message and then waits, so the pipe behind it fills.
class FlowStub : public CFilter {
 public:
  explicit FlowStub(long ack) : CFilter("VFlowStub", nullptr, 30, 1, 0, 0), ack(ack) {}
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long extraSize, void* extra) override {
    Msg m;
    m.count = count;
    for (unsigned long i = 0; i < count; ++i) m.buffers.push_back(b[i]);
    m.extra.assign(static_cast<u8*>(extra), static_cast<u8*>(extra) + extraSize);
    std::memcpy(&m.frame, extra, 4);
    got.push_back(m);
    KS_signal(ack);
    if (onFrame) onFrame(got.back());
    while (paused) KS_delay(0, 1);
    return 0;
  }
  struct Msg {
    unsigned long count;
    std::vector<CBuffer*> buffers;
    std::vector<u8> extra;
    u32 frame;
  };
  long ack;
  bool paused = false;
  std::function<void(Msg&)> onFrame;
  std::vector<Msg> got;
};

// Frames, results and returns played as the frame history, the 3A filters
// and the flow send them.
struct Bench {
  Rig* a;
  FlowStub* flow;
  CBufferPoolStatic* images;
  CBufferPoolStatic* metas;
  CBufferPoolStatic* results;
  CBufferPoolStatic* ltmResults;
  CPipe* framePipe[3];  // to channels 0, 2 and 1
  CPipe* flowPipe;
  CPipe* returnPipe;
  CPipe* ltmPipe;
  CPipe* awbPipe;

  Bench(unsigned long depth, int requests, int flowDepth = 4, unsigned long channels = 3) {
    a = new Rig(depth, channels, requests);
    a->DbgLevelSet(10);
    unsigned long img[1] = {64}, meta[1] = {sizeof(sMetaData)}, res[1] = {912};
    images = new CBufferPoolStatic("Img", nullptr, 40, 1, img, nullptr, nullptr);
    metas = new CBufferPoolStatic("Meta", nullptr, 40, 1, meta, nullptr, nullptr);
    results = new CBufferPoolStatic("Res", nullptr, 8, 1, res, nullptr, nullptr);
    unsigned long ltm[1] = {sizeof(sLTMMetaDataBuffer)};
    ltmResults = new CBufferPoolStatic("LtmRes", nullptr, 8, 1, ltm, nullptr, nullptr);
    framePipe[0] = new CPipe("FramevaultOut00", nullptr, 20);
    framePipe[1] = new CPipe("FramevaultOut02", nullptr, 20);
    framePipe[2] = new CPipe("FramevaultOut01", nullptr, 20);
    flowPipe = new CPipe("AlgoOutVFlow00", nullptr, flowDepth);
    returnPipe = new CPipe("VFlowAlgDataOut00", nullptr, 8);
    ltmPipe = new CPipe("FramevaultLTM00", nullptr, 4);
    awbPipe = new CPipe("AWB2Algo00", nullptr, 4);
    a->BindInput(0, 1, CALGOCONTROL_INPUT_FRAME, framePipe[0]);
    if (channels > 2) a->BindInput(2, 1, CALGOCONTROL_INPUT_FRAME, framePipe[1]);
    a->BindInput(1, 1, CALGOCONTROL_INPUT_FRAME, framePipe[2]);
    a->BindInput(0, 0, CALGOCONTROL_INPUT_VFLOW_DATA, returnPipe);
    a->BindInput(0, 1, CALGOCONTROL_INPUT_LTM, ltmPipe);
    a->BindInput(0, 1, CALGOCONTROL_INPUT_AWB, awbPipe);
    a->BindOutput(0, 0, CALGOCONTROL_OUTPUT_FLOW, flowPipe);
    flow = new FlowStub(a->FlowAckSemaphore());
    flow->Spawn(4096, 0, nullptr, false);
    flow->BindInput(0, flowPipe);
    flow->Start();
    a->Start();
    a->ChannelStart(0);
  }
  ~Bench() {
    a->ChannelStop(0, 1000);
    flow->paused = false;
    KS_delay(0, 5);
    ReleaseFlowHeld();
    delete a;
    delete flow;
    for (CPipe* p : {framePipe[0], framePipe[1], framePipe[2], flowPipe, returnPipe, ltmPipe, awbPipe}) delete p;
    delete images;
    delete metas;
    delete results;
    delete ltmResults;
  }
  void ReleaseFlowHeld() {
    for (auto& m : flow->got)
      for (CBuffer*& b : m.buffers)
        if (b) b->Release(), b = nullptr;
  }

  // A frame of the frame history; fill edits its metadata and side record.
  void Frame(u32 number, std::function<void(sMetaData*, sAlgoControlFrameSide*)> fill = nullptr, int pipe = 0,
             unsigned long buffers = 2) {
    CBuffer* img = images->Get(0);
    CBuffer* meta = buffers > 1 ? metas->Get(0) : nullptr;
    sAlgoControlFrameSide side{};
    if (meta) {
      auto* m = static_cast<sMetaData*>(meta->address[0]);
      std::memset(m, 0, sizeof *m);
      m->frameNumber = number;
      static u8 const kChannel[3] = {0, 2, 1};
      m->cameraId = kChannel[pipe];
      AlgoFrameMeta(m)->gainFactor[0] = AlgoFrameMeta(m)->gainFactor[1] = AlgoFrameMeta(m)->gainFactor[2] = 256;
      AlgoFrameMeta(m)->sensorGain = 256;
      if (fill) fill(m, &side);
    }
    lumoMsgBuffRef msg{};
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, number, LUMO_MSG_BUFFREF_BASE + sizeof side);
    msg.count = buffers;
    msg.buffers[0] = img;
    if (buffers > 1) msg.buffers[1] = meta;
    std::memcpy(msg.extra, &side, sizeof side);
    ALGOTEST_CHECK(framePipe[pipe]->Post(reinterpret_cast<lumoMsg*>(&msg), 0) == 0);
    img->Release();
    if (meta) meta->Release();
  }
  // A processed frame coming back: the flow's message n, with its record.
  void Return(size_t n, u8 dropped = 0, CBuffer* record = nullptr) {
    auto& m = flow->got.at(n);
    sAlgoControlFlowReturn r{};
    // The request id is the one the controller gave the frame.
    r.requestId = requestOf.at(n);
    r.dropped = dropped;
    lumoMsgBuffRef msg{};
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, n, LUMO_MSG_BUFFREF_BASE + sizeof r);
    msg.count = record != nullptr ? 1 : 0;
    msg.buffers[0] = record;
    std::memcpy(msg.extra, &r, sizeof r);
    ALGOTEST_CHECK(returnPipe->Post(reinterpret_cast<lumoMsg*>(&msg), 0) == 0);
    for (CBuffer*& b : m.buffers)
      if (b) b->Release(), b = nullptr;
  }
  // A result on one of the channel's result pins (LTM record or AWB record).
  void Result(CPipe* p, void const* record, size_t size) {
    CBuffer* b = results->Get(0);
    std::memset(b->address[0], 0, 912);
    std::memcpy(b->address[0], record, size);
    lumoMsgBuffRef msg{};
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
    msg.count = 1;
    msg.buffers[0] = b;
    ALGOTEST_CHECK(p->Post(reinterpret_cast<lumoMsg*>(&msg), 0) == 0);
    b->Release();
  }
  void Ltm(u32 frame) {
    // The header of an LTM result; the intake reads it at the end of the
    // filter's buffer.
    CBuffer* b = ltmResults->Get(0);
    auto* m = static_cast<sLTMMetaDataBuffer*>(b->address[0]);
    std::memset(&m->record, 0, sizeof m->record);
    m->record.frameNumber = frame, m->record.valid = 1, m->record.gainFactor = 1.5f;
    lumoMsgBuffRef msg{};
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
    msg.count = 1;
    msg.buffers[0] = b;
    ALGOTEST_CHECK(ltmPipe->Post(reinterpret_cast<lumoMsg*>(&msg), 0) == 0);
    b->Release();
  }
  void Awb(u32 frame) {
    u8 r[912] = {};
    AWBResultFrameSet(r, i32(frame));
    Result(awbPipe, r, sizeof r);
  }
  void Settle() { KS_delay(0, 50); }
  // The requests in the order the sent queue holds them (= the flow's order).
  void NoteRequests() {
    requestOf.clear();
    sAlgoControlChDescr* d = a->Descriptor(0);
    for (u64 i = 0; i < d->sentQueue->Count(); ++i) {
      sAlgoControlProcessedFrame pf;
      std::memcpy(&pf, d->sentQueue->PeekByIndex(i)->buffRef.extra, sizeof pf);
      requestOf.push_back(pf.requestId);
    }
  }
  int State(unsigned long c = 0) { return CFSM::instance->Get(a->Descriptor(c)->fsm); }
  std::vector<u32> FlowFrames() {
    std::vector<u32> f;
    for (auto& m : flow->got) f.push_back(m.frame);
    return f;
  }
  std::vector<u16> requestOf;
};


}  // namespace algotest
