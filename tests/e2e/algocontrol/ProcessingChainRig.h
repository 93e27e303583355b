// The recording processing controller and step log the processing-chain
// scenarios share: each frame's steps in the order they ran, the block
// set-ups each frame called, and the controller's own wall time.
#pragma once

#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include "CaptureStreamRig.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Framevault/CFramevaultVodo.h"

namespace chainrig {
using capturerig::kHeight;
using capturerig::kWidth;

// Steps each frame reached, in the order they ran: C taken off the capture's
// output, H frame history, I controller intake, S start of frame, U block
// set-ups, Q request to the video flow, F frame sent to the flow, R statistics
// of the returned frame.
inline std::map<u32, std::string> gSteps;
inline std::map<u32, u16> gRequestOf;  // engine request the controller gave each frame
inline u32 gLastSetUp = 0;
// Each block set-up a frame ran: calls and answers of failure (a set-up not
// built yet answers -1).
struct SetUpCount {
  u32 calls = 0, failed = 0;
};
inline std::map<std::string, SetUpCount> gSetUps;
inline void Note(u32 frame, char step) { gSteps[frame] += step; }
inline u32 FrameOf(sEntry const* e) {
  if (e == nullptr || e->buffRef.count < 2 || e->buffRef.buffers[1] == nullptr) return ~0u;
  return static_cast<sMetaData const*>(e->buffRef.buffers[1]->address[0])->frameNumber;
}

// Wall time inside the controller's own steps, outermost calls only, per task.
inline double gControllerSeconds = 0;
inline thread_local int tDepth = 0;
struct Timed {
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  Timed() { ++tDepth; }
  ~Timed() {
    if (--tDepth == 0) gControllerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

// The frame history, noting each streaming frame it takes.
class History : public CFramevaultVodo {
 public:
  using CFramevaultVodo::CFramevaultVodo;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long extraSize,
                      void* extra) override {
    if (pin == 0 && count > 1 && b[1] != nullptr) Note(static_cast<sMetaData*>(b[1]->address[0])->frameNumber, 'H');
    return CFramevaultVodo::BufferProcessor(pin, count, b, extraSize, extra);
  }
};

// A pool of one-plane buffers on the framework heap.
inline CBufferPoolStatic* Pool(char const* n, unsigned long count, unsigned long bytes) {
  unsigned long sz[1] = {bytes}, al[1] = {64}, st[1] = {0};
  return new CBufferPoolStatic(n, nullptr, count, 1, sz, al, st);
}

// The frame history between capture (in) and the controller (out), keeping
// `depth` frames, started and enqueueing.
inline History* HistoryUp(CPipe* in, CPipe* out, CBufferPoolStatic* host, CBufferPoolStatic* meta, u32 depth) {
  History* fv = new History("FlowFramevault", nullptr, 44, 16, 16);
  fv->BindInput(0, 0, 0, in);
  fv->BindOutput(0, 0, 0, out);
  fv->BindBufferPool(0, 0, 0, host);
  fv->BindBufferPool(0, 0, 1, meta);
  fv->Start();
  EXPECT_EQ(fv->ChannelStart(0), 0);
  EXPECT_EQ(fv->DepthSet(0, depth, 1), 0);
  EXPECT_EQ(fv->EnqueueFrameEnable(0, true, false), 0);
  return fv;
}

// The processing controller, noting each step a frame reaches.
class Controller : public CAlgoControlVuno {
 public:
  using CAlgoControlVuno::CAlgoControlVuno;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long extraSize,
                      void* extra) override {
    Timed t;
    return CAlgoControlVuno::BufferProcessor(pin, count, b, extraSize, extra);
  }
  int SignalProcessor(long semaphore) override {
    Timed t;
    return CAlgoControlVuno::SignalProcessor(semaphore);
  }
  void FrameMetaDataHook(unsigned long c, void* m) override {
    Note(static_cast<sMetaData*>(m)->frameNumber, 'I');
    CAlgoControlVuno::FrameMetaDataHook(c, m);
  }
  int StartOfFrameInit(unsigned long c, void* m, bool still) override {
    Timed t;
    Note(static_cast<sMetaData*>(m)->frameNumber, 'S');
    return CAlgoControlVuno::StartOfFrameInit(c, m, still);
  }
  int ChannelProcess(unsigned long c, sEntry* e) override {
    Timed t;
    gLastSetUp = FrameOf(e);
    Note(gLastSetUp, 'U');
    return CAlgoControlVuno::ChannelProcess(c, e);
  }
#define CHAIN_SETUP(n)                                  \
  int n(unsigned long c, sEntry* e) override {         \
    int rc = CAlgoControlVuno::n(c, e);                \
    gSetUps[#n].calls++, gSetUps[#n].failed += rc < 0; \
    return rc;                                         \
  }
  ALGO_VUNO_SETUPS(CHAIN_SETUP)
  CHAIN_SETUP(ImageSizeSetup) CHAIN_SETUP(MiscSetup) CHAIN_SETUP(UpdateHostMetaData)
#undef CHAIN_SETUP
  int SendReqToFlow(unsigned long c) override {
    Timed t;
    Note(gLastSetUp, 'Q');
    return CAlgoControlVuno::SendReqToFlow(c);
  }
  int SendFrameBufferToFlow(unsigned long c, sEntry* e) override {
    Timed t;
    sAlgoControlProcessedFrame pf;
    std::memcpy(&pf, e->buffRef.extra, sizeof pf);
    gRequestOf[FrameOf(e)] = pf.requestId;
    Note(FrameOf(e), 'F');
    return CAlgoControlVuno::SendFrameBufferToFlow(c, e);
  }
  int ChannelStatProcess(unsigned long c, sEntry* e, CBuffer** b, unsigned long n) override {
    Timed t;
    Note(FrameOf(e), 'R');
    return CAlgoControlVuno::ChannelStatProcess(c, e, b, n);
  }
};

}  // namespace chainrig
