// The hardware controller on the booted board with the ISP engine's client
// and register configurations, recording stand-ins for the block drivers
// and the video flow: component switches and regions, the gates that pick
// a frame's block set-ups, channel initialisation, engine requests, the
// request to the video flow and the statistics of returned frames.
#include <gtest/gtest.h>

#include "filters/FESTAT/FEStatFrameMeta.h"

#include <rtxcapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AlgoControlVunoStandIn.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/IspRegMap.h"
#include "IspEngine/driver/Vuno/CISPCLRProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPNOIProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcDrvVuno.h"
#include "drivers/Algorithm/3A/sToneCurveMetaData.h"
#include "filters/AlgoControl/AlgoFDSetup.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/BE/sCIspFDProc.h"
#include "drivers/Algorithm/3A/ToneFrameMeta.h"
#include "filters/Flow/CVideoFlowVuno.h"
#include "filters/ToneCurve/CToneCurve.h"
#include "lumo/CSharedMemory.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"

namespace {

using namespace standin;
using HwController = fwtest::BoardTest;

// The record must hold the farthest bytes that the tests touch. The focus statistics land at 2000
// + 33856 and run 64 bytes, to 35920, below the 49152 here. The section offsets below leave gaps
// for what is written between them: section 15 at 3000 takes a 16-byte head and 6144 histogram
// bytes, to 9160, before section 24 at 10000. A section that grows needs these offsets moved.
constexpr u32 kHostBytes = 48 * 1024;
// Host record sections the tests place: offset of each.
constexpr u32 kSec1 = 300, kSec7 = 400, kSec37 = 700, kSec46 = 2000, kSec15 = 3000, kSec24 = 10000;

// Builds a pool of single-plane buffers aligned to 64 bytes, with the stride equal to the whole
// plane. The caller owns the pool and may delete it only when its buffers are back. The key-point
// test relies on the alignment for its expected padding.
CBufferPoolStatic* Pool(char const* n, unsigned long count, unsigned long bytes) {
  unsigned long sz[1] = {bytes}, al[1] = {64}, st[1] = {bytes};
  return new CBufferPoolStatic(n, nullptr, count, 1, sz, al, st);
}

// One channel, 0, wired as the tests need it: real controller, engine client and register
// configurations around recording drivers and a recording flow. It is built and torn down inside
// one board task, and OnBoard must reserve the entries before the first Frame call.
struct Rig {
  // The order matters. The register configurations are initialised before the server and client
  // that work with them, and the controller gets the client first because its two register
  // configurations are read out of that client. The client's 4 is the number of requests that
  // GetResource can hand out before it returns -1.
  Rig() {
    // The call log is reached through a function and outlives the rig, so calls recorded by an
    // earlier test would otherwise show up in this one's exact comparisons.
    Log().clear();
    EXPECT_EQ(CIspHWRegConfigVuno::Init(4, 10), 0);
    EXPECT_EQ(CIspFDRegConfigVuno::Init(8), 0);
    server = new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
    client = new CIspEngineClientVuno("AlgoClient", nullptr, 4);
    ctl = new Controller("AlgoCtrl", nullptr, 25, 8, 2);
    ctl->Drivers(0, &raw, &noi, &clr, &blc0, &lsc, &rscl, &bes);
    ctl->EngineClientSet(0, client);
    ctl->RegConfigSet(0, static_cast<CIspHWRegConfigVuno*>(client->RegConfigGet()),
                      static_cast<CIspFDRegConfigVuno*>(client->FDRegConfigGet()));
    ctl->Descriptor(0)->videoFlow = &flow;
    // The descriptor is marked started by hand because no channel start runs here. With 0,
    // ChannelStatProcess drops a returned frame and answers -1, as the stopped-channel test shows.
    ctl->Descriptor(0)->started = 1;
    meta = Pool("Meta", 8, sizeof(sMetaData));
    host = Pool("Host", 8, kHostBytes);
    stats = Pool("Stats", 8, 20000);
    hist = Pool("Hist", 2, 4096);
  }
  // Teardown runs from users to owners: buffers go back while their pools exist, the channel is
  // unbound before the controller goes, and client goes before server. The pipes are deleted last,
  // after the controller that posts to them. The recording drivers and flow are members, so they
  // are destroyed only after this body has deleted the controller.
  ~Rig() {
    for (sEntry& e : entries)
      for (u32 i = 0; i < e.buffRef.count; ++i)
        if (e.buffRef.buffers[i]) e.buffRef.buffers[i]->Release();
    ctl->Unbind(0);
    delete ctl;
    delete client;
    delete server;
    delete meta, delete host, delete stats, delete hist;
    for (CPipe* p : pipes) delete p;
  }
  // A frame entry: image slot empty, metadata, host record with sections 1,
  // 7, 37 and 46, the lens-shading slot empty.
  sEntry* Frame(u32 frame, u8 frameType = 0) {
    // The returned pointer points into the vector, so growth past the reserved 64 entries would
    // invalidate the frames handed out before. The tighter limit is the metadata and host pools
    // with 8 buffers each: a test that makes more frames than that has to call Done on earlier
    // ones.
    entries.emplace_back();
    sEntry& e = entries.back();
    std::memset(&e, 0, sizeof e);
    e.type = CLIST_MSG_BUFFREF;
    // The five slots are image, metadata, host record and two more that stay null. Whoever walks
    // the entry has to skip null slots.
    e.buffRef.count = 5;
    CBuffer* m = meta->Get(0);
    CBuffer* h = host->Get(0);
    EXPECT_TRUE(m && h && entries.size() <= 64) << "the rig's frames are used up";
    // Pool buffers are reused without being cleared, so both records are zeroed here. A flag left
    // by an earlier frame, such as a process kind, would otherwise pick other set-ups.
    std::memset(m->address[0], 0, sizeof(sMetaData));
    std::memset(h->address[0], 0, kHostBytes);
    auto* md = static_cast<sMetaData*>(m->address[0]);
    md->frameNumber = frame;
    AWBFrameMeta(md)->captureMode = frameType;
    u8* hp = static_cast<u8*>(h->address[0]);
    // The host record starts with a header, followed by one 4-byte offset per section number.
    // Section 37, for example, has its word at kAlgoHostHeader + 148, and that word reads 700.
    // Sections not listed keep the offset 0 from the clearing above.
    u32 const offs[][2] = {{1, kSec1}, {7, kSec7}, {37, kSec37}, {46, kSec46}, {15, kSec15}, {24, kSec24}};
    for (auto const& o : offs) std::memcpy(hp + kAlgoHostHeader + 4 * o[0], &o[1], 4);
    e.buffRef.buffers[1] = m, e.buffRef.buffers[2] = h;
    e.buffRef.extraSize = 40;
    return &e;
  }
  sMetaData* Meta(sEntry* e) { return AlgoVunoMeta(e); }
  // Gives a frame's buffers back (the entry stays, empty).
  void Done(sEntry* e) {
    // Slots are nulled and the count is set to 0 because the entry stays in the rig's vector. The
    // destructor walks that vector again and would release the same buffers a second time.
    for (u32 i = 0; i < e->buffRef.count; ++i)
      if (e->buffRef.buffers[i]) e->buffRef.buffers[i]->Release(), e->buffRef.buffers[i] = nullptr;
    e->buffRef.count = 0;
  }
  // The offset counts from the start of the host buffer, not from a section, so callers add it up
  // themselves, as in section start + 24. The frame must still hold its host buffer in slot 2.
  u8* Host(sEntry* e, u32 off) { return static_cast<u8*>(e->buffRef.buffers[2]->address[0]) + off; }
  void Side(sEntry* e, std::function<void(sAlgoVunoSide&)> f) {
    // The side record lives as raw bytes in the entry's extra area. It is copied out, changed and
    // copied back, so fields that the callback leaves alone keep their values and several calls on
    // one frame add up.
    sAlgoVunoSide s = AlgoVunoSideOf(e);
    f(s);
    std::memcpy(e->buffRef.extra, &s, sizeof s);
  }
  // Binds a new pipe to an output of channel 0. The depth is the number of messages it takes
  // before a post finds it full, which the drop tests set to 1. The rig keeps the pipe and deletes
  // it, so callers must not.
  CPipe* Bind(u32 output, int depth = 4) {
    CPipe* p = new CPipe("out", nullptr, depth);
    p->AttachFilter(&consumer);
    pipes.push_back(p);
    EXPECT_EQ(ctl->BindOutput(0, 0, output, p), 0);
    return p;
  }
  // Drains a pipe, releasing what each message carried.
  std::vector<lumoMsgBuffRef> Drain(CPipe* p) {
    std::vector<lumoMsgBuffRef> got;
    lumoMsg m;
    // The zero wait makes Pend fail on an empty pipe, which ends the loop. The references are
    // released before the list is returned, so its buffer pointers serve for comparison; a
    // buffer's content may be read only while the test holds its own reference.
    while (p->Pend(&m, 0) == 0) {
      lumoMsgBuffRef r;
      std::memcpy(&r, &m, sizeof r);
      got.push_back(r);
      for (u32 i = 0; i < r.count; ++i)
        if (r.buffers[i]) r.buffers[i]->Release();
    }
    return got;
  }

  CIspEngineServerVuno* server;
  CIspEngineClientVuno* client;
  Controller* ctl;
  Raw raw;
  Noi noi;
  Clr clr;
  GOC blc0{"blc0"};
  LSC lsc;
  Rscl rscl;
  BES bes;
  Flow flow;
  CBufferPoolStatic *meta, *host, *stats, *hist;
  std::vector<sEntry> entries = std::vector<sEntry>();
  std::vector<CPipe*> pipes;
  CObject consumer{"consumer", nullptr};
};

// Runs the body in a task on the board with a fresh rig. The rig is destroyed when the task's
// function ends, so terminal text checked after this call also covers the teardown. A failed
// ASSERT inside the body leaves only the body.
void OnBoard(HwController* t, std::function<void(Rig&)> body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        Rig rig;
        // Reserving up front keeps the entry pointers that Frame returns valid while further
        // frames are added.
        rig.entries.reserve(64);
        body(rig);
      },
      {}, 10 * board::kSecond));
}

// ---- components -------------------------------------------------------------

TEST_F(HwController, ComponentSwitchesReachTheirDriverWithTheBypassSense) {
  // The expected argument follows the sense of the driver call: a bypass call gets the inverse of
  // enable, an enable call gets it unchanged. So component 5 switched off reads PDCBypass(1), and
  // component 11 switched off reads Enable(0). For the noise block's units the first argument is
  // the component number less 20: component 25 gives unit 5 and component 27 gives unit 7.
  struct Case {
    int comp;
    bool enable;
    char const* call;  // "" = no driver call
  } const cases[] = {
      {1, true, "raw.SLINBypass(0)"},         {4, true, "blc0.Enable(1)"},
      {5, false, "rscl0.PDCBypass(1)"},       {11, false, "lsc.Enable(0)"},
      {12, true, "wbg.Enable(1)"},            {20, true, "noi.CSCBypass(0,0)"},
      {21, false, "noi.GammaBypass(1,1)"},    {25, true, "noi.CSCBypass(5,0)"},
      {26, true, "noi.GammaBypass(6,0)"},     {27, false, "noi.CSCBypass(7,1)"},
      {29, false, "clr.GOC1Bypass(1)"},       {37, true, "clr.BHistBypass(0)"},
      {40, true, "clr.LocalHistogramEnable(1)"}, {43, false, "clr.CPPHueSatLutEnable(0)"},
      {44, true, "raw.MBNRBypass(0)"},        {3, true, ""},
      {39, true, ""},                         {42, true, ""},
      {0, true, ""},                          {45, true, ""},
  };
  OnBoard(this, [&](Rig& r) {
    for (Case const& k : cases) {
      // Clearing per case makes the comparison exact: a component must cause its one call and no
      // other, and one without a driver call must leave the log empty.
      Log().clear();
      r.ctl->EnableComponent(0, k.comp, k.enable);
      if (*k.call)
        EXPECT_EQ(Log(), std::vector<std::string>{k.call}) << "component " << k.comp;
      else
        EXPECT_TRUE(Log().empty()) << "component " << k.comp;
    }
    // These checks read the state left by the whole table. It holds the switch even where no
    // driver was called, because frame set-ups consult it later.
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    EXPECT_EQ(v->compEnable[3], 1);   // no driver, but the set-ups read it
    EXPECT_EQ(v->compEnable[37], 1);
    EXPECT_EQ(v->compBypassValue[21], 1);  // the host bypassed the noise gamma
    EXPECT_EQ(v->compBypassValue[26], 0);
    EXPECT_EQ(v->mbnrFlags[2], 1);
  });
}

// The processing pipe's starting state: the colour path a streamed frame
// takes is on (white-balance gains, demosaic, the noise block's colour
// matrix, the colour block's first gain stage, gamma, the output conversion),
// whatever the host switched before.
TEST_F(HwController, ThePipeStartsWithTheColourPathOn) {
  OnBoard(this, [&](Rig& r) {
    // A component is switched off first to show that the initialisation does not depend on what
    // was set before. The log is cleared afterwards, so this switch's own call is not counted.
    r.ctl->EnableComponent(0, 35, false);
    Log().clear();
    r.ctl->ProcessingPipeInit(0);
    // The raw block's gamma stays bypassed: the noise block's gamma that
    // would undo its curve is.
    EXPECT_EQ(Log(), (std::vector<std::string>{"wbg.Enable(1)", "raw.DemosaicBypass(0)", "noi.CSCBypass(7,0)",
                                               "clr.GOC1Bypass(0)", "clr.GammaBypass(0)", "clr.CSCBypass(0)", "raw.GammaBypass(1)"}));
  });
}

// A rectangle comes in as position and size and goes to the driver as start and end. {10, 20, 30,
// 40} becomes (10, 20, 40, 60). The end is cut to 16 bits: 2 + 0xFFFF is 0x10001, which arrives as
// 1, and the saved region holds the same cut value.
TEST_F(HwController, RegionsAreCutTo16BitsAndSavedWhereTheSetUpsReadThem) {
  OnBoard(this, [](Rig& r) {
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    sBTRect wide = {2, 0, 0xFFFF, 5};
    r.ctl->SetComponentRegion(0, 39, &wide);  // a region without a switch
    EXPECT_EQ(Log(), std::vector<std::string>{"clr.ThumbnailRegionSet(2,0,1,5)"});
    EXPECT_EQ(v->compRegion[39][2], 1u);
    Log().clear();
    sBTRect r23 = {10, 20, 30, 40};
    r.ctl->SetComponentRegion(0, 23, &r23);  // the temporal filter's is not kept
    EXPECT_EQ(Log(), std::vector<std::string>{"noi.CTFRegionSet(10,20,40,60)"});
    EXPECT_EQ(v->compRegion[23][2], 0u);
    r.ctl->SetComponentRegion(0, 12, &r23);
    EXPECT_EQ(v->compRegion[12][3], 60u);
    Log().clear();
    // A component outside the range answers -1, while one inside the range without a region, such
    // as 30, passes silently. Neither may reach a driver, so the log has to stay empty over the
    // three calls.
    EXPECT_EQ(r.ctl->SetComponentRegion(0, 3, &r23), -1);  // outside 4-41
    EXPECT_EQ(r.ctl->SetComponentRegion(0, 42, &r23), -1);
    r.ctl->SetComponentRegion(0, 30, &r23);  // in range, no region
    EXPECT_TRUE(Log().empty());
    sBTRect out{};
    r.ctl->GetComponentRegion(0, 8, &out);
    EXPECT_EQ(Log(), std::vector<std::string>{"raw.RNFRegionGet"});
    EXPECT_EQ(out.width, 3u);
  });
}

// ---- the set-ups of a frame -----------------------------------------------------

std::vector<std::string> const kFront = {"RsclCropMergeSetup", "BLCSetup", "PDPSetup", "PDCSetup", "FHSSetup"};
// The groups list set-ups in the order the controller runs them. The tests compare whole
// sequences, so a set-up moved within or between groups fails every case that includes it.
std::vector<std::string> const kRawBack = {"RNFSetup", "RVFSetup", "HRDSetup", "LSCSetup", "WBGSetup", "HRSetup"};
std::vector<std::string> const kMosaic = {"DemosaicSetup", "CCFSetup", "FSCLSetup"};
std::vector<std::string> const kColour = {"CTFSetup",       "NFSetup", "CCMSetup",        "LTMSetup", "GOCSetup",
                                          "ToneCurveSetup", "YSHSetup", "ColorRangeSetup", "SBMSetup"};
std::vector<std::string> const kBack = {"BESSetup", "FDSetup", "VisionSetup"};

// Puts the chosen groups behind the three set-ups that ChannelProcess ran in each gate case, even
// with no group picked. An empty list therefore stands for a frame whose optional blocks are all
// gated off.
std::vector<std::string> Seq(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> s = {"MiscSetup", "FEStatSetup", "ImageSizeSetup"};
  for (auto const& p : parts) s.insert(s.end(), p.begin(), p.end());
  return s;
}
// The destination set-up closes every sequence built here. The host metadata update follows only
// where hostMeta is true, which for stills depends on mode and pass.
std::vector<std::string> WithTail(std::vector<std::string> s, bool hostMeta) {
  s.push_back("MainProcessingDestSetup");
  if (hostMeta) s.push_back("UpdateHostMetaData");
  return s;
}

// The gates combine: processing mode, frame kind, master or slave role, and still pass each take
// groups out of the full sequence. Kind 23 drops the two raw groups, and kind 27 leaves only the
// back end. For stills the host metadata update appears on pass 1 of modes 1 and 3, but not on
// pass 0 or 2 of mode 3 or on pass 1 of mode 2.
TEST_F(HwController, AFramesKindModeAndPassPickItsBlockSetUps) {
  struct Case {
    char const* what;
    std::function<void(sAlgoControlChDescr*, sAlgoVunoCh*, sMetaData*)> set;
    std::vector<std::string> expected;
  } const cases[] = {
      {"all groups", [](auto, auto, auto) {}, WithTail(Seq({kFront, kRawBack, kMosaic, kColour, kBack}), true)},
      {"camera processing mode 1", [](auto d, auto, auto) { d->camProcMode = 1; },
       WithTail(Seq({kFront}), true)},
      {"camera processing mode 2", [](auto d, auto, auto) { d->camProcMode = 2; }, WithTail(Seq({}), true)},
      {"kind 27", [](auto, auto, auto m) { AlgoFrameMeta(m)->procKind = 27; }, WithTail(Seq({kBack}), true)},
      {"kind 23", [](auto, auto, auto m) { AlgoFrameMeta(m)->procKind = 23; },
       WithTail(Seq({kMosaic, kColour, kBack}), true)},
      {"kind 25", [](auto, auto, auto m) { AlgoFrameMeta(m)->procKind = 25; },
       WithTail(Seq({kFront, kRawBack, kMosaic, kColour, kBack}), true)},
      {"kind 24 with a raw output and focus word 1",
       [](auto, auto, auto m) {
         // For this kind the front group is not run as a whole: with both words set, just the crop
         // and merge set-up and the focus-pixel set-up remain of it. The raw back and mosaic
         // groups drop out entirely.
         AlgoFrameMeta(m)->procKind = 24, AlgoVunoFrameMeta(m)->rawOutRequest = 1;
         AlgoVunoFrameMeta(m)->fpWord = 1;
       },
       WithTail(Seq({{"RsclCropMergeSetup", "PDPSetup"}, kColour, kBack}), true)},
      {"slave frame, slave mode 2",
       [](auto d, auto v, auto) { d->msEnabled = 1, d->slaveProcMode = 2; }, WithTail(Seq({}), true)},
      {"slave frame, slave mode 1",
       [](auto d, auto v, auto) { d->msEnabled = 1, d->slaveProcMode = 1; }, WithTail(Seq({kFront}), true)},
      {"slave frame, mode 2 with a full refresh",
       [](auto d, auto v, auto) { d->msEnabled = 1, d->slaveProcMode = 2, v->fullRefreshA = 1; },
       WithTail(Seq({kFront, kRawBack, kMosaic, kColour}), true)},
      {"master frame ignores the slave mode",
       [](auto d, auto v, auto m) { d->msEnabled = 1, d->slaveProcMode = 2, AlgoFrameMeta(m)->msMasterFrame = 1; },
       WithTail(Seq({kFront, kRawBack, kMosaic, kColour, kBack}), true)},
      {"still, mode 3, pass 0",
       [](auto d, auto, auto) { d->stillActive = d->mpActive = 1, d->mpInfo.mpMode = 3, d->mpInfo.passId = 0; },
       WithTail(Seq({kFront, kRawBack, kMosaic, kColour, kBack}), false)},
      {"still, mode 3, pass 1",
       [](auto d, auto, auto) { d->stillActive = d->mpActive = 1, d->mpInfo.mpMode = 3, d->mpInfo.passId = 1; },
       WithTail(Seq({kFront, kRawBack, kMosaic, kColour, kBack}), true)},
      {"still, mode 3, pass 2",
       [](auto d, auto, auto) { d->stillActive = d->mpActive = 1, d->mpInfo.mpMode = 3, d->mpInfo.passId = 2; },
       WithTail(Seq({kRawBack}), false)},
      {"still, mode 2, pass 1: no back end",
       [](auto d, auto, auto) { d->stillActive = d->mpActive = 1, d->mpInfo.mpMode = 2, d->mpInfo.passId = 1; },
       WithTail(Seq({kFront, kRawBack, kMosaic, kColour}), false)},
      {"still, early pass 0",
       [](auto d, auto, auto m) {
         // The early-pass flag cuts pass 0 down to the front and raw back groups. Without it, pass
         // 0 of a still can run the full sequence, as the mode 3 case above shows.
         d->stillActive = d->mpActive = 1, d->mpInfo.mpMode = 1, AlgoVunoFrameMeta(m)->earlyPassFlags = 1;
       },
       WithTail(Seq({kFront, kRawBack}), false)},
      {"still, mode 1, last pass", [](auto d, auto, auto) {
         d->stillActive = d->mpActive = 1, d->mpInfo.mpMode = 1, d->mpInfo.passId = 1;
       },
       WithTail(Seq({kFront, kRawBack, kMosaic, kColour, kBack}), true)},
  };
  OnBoard(this, [&](Rig& r) {
    for (Case const& k : cases) {
      sAlgoControlChDescr* d = r.ctl->Descriptor(0);
      // Descriptor and channel state live on from case to case, so each gate a case may set is put
      // back first. Left set, msEnabled from a slave case would gate the stills after it. The
      // metadata needs no reset because Frame clears it.
      d->camProcMode = 0, d->msEnabled = 0, d->stillActive = d->mpActive = 0, d->mpInfo.mpMode = 0;
      d->mpInfo.passId = 0;
      sAlgoVunoCh* v = r.ctl->Vuno(0);
      d->slaveProcMode = 0, v->fullRefreshA = 0;
      sEntry* e = r.Frame(1);
      k.set(d, v, r.Meta(e));
      Log().clear();
      r.ctl->ChannelProcess(0, e);
      EXPECT_EQ(Log(), k.expected) << k.what;
      // The table has more cases than the metadata and host pools have buffers, so each frame is
      // handed back before the next is made.
      r.Done(e);
    }
  });
}

// The mode change is made by ChannelProcess itself and written into the descriptor, where later
// frames find it. A frame without metadata is a separate, earlier exit: it ends after the first
// set-up, before any destination set-up.
TEST_F(HwController, AHeldFrameForcesNoOptionalBlocksAndAFrameWithoutMetadataStopsAfterTheMiscSetUp) {
  OnBoard(this, [](Rig& r) {
    sEntry* e = r.Frame(1, 5);
    // The frame type 5 passed to Frame and the 16-bit value 22 at the start of host section 1
    // together make this the held frame. The controller answers by setting the processing mode to
    // 2.
    u16 w = 22;
    std::memcpy(r.Host(e, kSec1), &w, 2);
    AlgoVunoFrameMeta(r.Meta(e))->rawOutRequest = 1;
    AlgoVunoFrameMeta(r.Meta(e))->rawOutSizeWord = 4096;
    r.ctl->ChannelProcess(0, e);
    EXPECT_EQ(r.ctl->Descriptor(0)->camProcMode, 2u);  // stays until the host sets it
    EXPECT_EQ(r.ctl->Vuno(0)->rawResizeEn, 1);
    EXPECT_EQ(Log(), WithTail(Seq({}), true));
    Log().clear();
    sEntry* bare = r.Frame(2);
    // The slot is nulled together with the release because the rig's destructor releases whatever
    // the entry still names.
    bare->buffRef.buffers[1]->Release(), bare->buffRef.buffers[1] = nullptr;
    r.ctl->ChannelProcess(0, bare);
    EXPECT_EQ(Log(), std::vector<std::string>{"MiscSetup"});
  });
}

// In the nine-step mode the steps are numbered 0 to 8. The table takes two inner steps, the last
// step and one number past the end. None of the four runs the statistics set-up that an ordinary
// frame has, and the host metadata update comes only with step 8.
TEST_F(HwController, MultiStepStepsRunTheirShareOfTheSetUps) {
  OnBoard(this, [](Rig& r) {
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    d->msInfo.msMode = 1;  // nine steps
    struct Case {
      u32 step;
      std::vector<std::string> expected;
    } const cases[] = {
        {5, {"MiscSetup", "ImageSizeSetup", "SBMSetup", "clr.HPPBypass(1)", "MainProcessingDestSetup"}},
        {2, {"MiscSetup", "ImageSizeSetup", "FSCLSetup", "raw.FSCLDotFixEnable(0)", "MainProcessingDestSetup"}},
        {8,
         {"MiscSetup", "ImageSizeSetup", "CTFSetup", "CCMSetup", "LTMSetup", "GOCSetup", "ToneCurveSetup", "YSHSetup",
          "ColorRangeSetup", "SBMSetup", "BESSetup", "MainProcessingDestSetup", "UpdateHostMetaData"}},
        {9, {"MiscSetup", "ImageSizeSetup", "MainProcessingDestSetup"}},
    };
    Flow still;
    d->stillFlow = &still;
    for (Case const& k : cases) {
      // Step 8 runs the colour set-ups without NFSetup, and step 9 is out of range and gets the
      // common set-ups alone. Steps 5 and 2 also switch something off in a driver directly, which
      // is why driver calls stand among the set-up names.
      d->msInfo.stepId = k.step;
      Log().clear();
      sEntry* e = r.Frame(k.step);
      r.ctl->ChannelMultiStepProcess(0, e);
      EXPECT_EQ(Log(), k.expected) << "step " << k.step;
      r.Done(e);
    }
    // Each step's input for the still flow: raw, step buffer or filter output.
    std::vector<u32> sources;
    // The flow gets one input command for each step processed, in table order: steps 5, 2, 8, 9
    // give sources 24, 23, 24, 24. The ASSERT rules out any other command, so the list lines up
    // with the table.
    for (auto const& c : still.calls) {
      ASSERT_EQ(c.id, u32(FLOWBASE_CMD_UPDATE_INPUT_CONFIG));
      sFlowBaseInputConfig in;
      std::memcpy(&in, c.fields, sizeof in);
      sources.push_back(in.dataSource);
    }
    EXPECT_EQ(sources, (std::vector<u32>{24, 23, 24, 24}));
    d->stillFlow = nullptr;
  });
}

// ---- channel initialisation and requests -------------------------------------------

TEST_F(HwController, ChannelInitLoadsTheDefaultTablesAndSwitchesTheScalersOn) {
  // ChannelInit must leave usable tables before any frame is processed. The tables are read back
  // through the register configuration, so the test covers the stored values and not the calls
  // that wrote them.
  OnBoard(this, [](Rig& r) {
    ASSERT_EQ(r.ctl->ChannelInit(0), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"bes.EnableScaler(1,0)", "bes.EnableScalerOutput(1,0)",
                                               "bes.EnableScaler(1,1)", "bes.EnableScalerOutput(1,1)",
                                               "raw.HRBlockInit"}));
    CIspHWRegConfigVuno* hw = r.ctl->HWConfig(0);
    u32 t66[257] = {}, t74[257] = {};
    // The last argument chooses the direction: false reads the table into the array, true, as
    // other tests use it, writes it. The argument before it goes with the element width, 0 for
    // these 32-bit arrays and 1 for the 16-bit one below.
    hw->AccessTable(66, t66, 257, 0, 0, false);
    hw->AccessTable(74, t74, 257, 0, 0, false);
    EXPECT_EQ(std::vector<u32>(t66, t66 + 6), (std::vector<u32>{0, 1152, 2304, 3456, 4608, 5707}));
    EXPECT_EQ(t66[256], 61107u);
    EXPECT_EQ(std::vector<u32>(t74, t74 + 4), (std::vector<u32>{0, 57, 114, 171}));
    EXPECT_EQ(t74[256], 65536u);
    // A tone table must not fall anywhere, so the whole run is checked and not just the sampled
    // ends. Equal neighbours are allowed.
    for (u32 i = 1; i < 257; ++i) EXPECT_GE(t66[i], t66[i - 1]);
    u16 lut[17] = {};
    hw->AccessTable(97, lut, 17, 0, 1, false);
    // The ramp reaches full scale at entry 8, in steps of about 65535 / 8. Entry 3 is 24575.6,
    // stored as 24576, and entry 9 stays at 65535.
    EXPECT_EQ(std::vector<u16>(lut, lut + 10),
              (std::vector<u16>{0, 8192, 16384, 24576, 32767, 40959, 49151, 57343, 65535, 65535}));
    // The channel keeps its own copy of table 74, which has to match the stored table byte for
    // byte.
    EXPECT_EQ(std::memcmp(r.ctl->Vuno(0)->curve74, t74, sizeof t74), 0);
    // Without a register configuration the channel is refused, not written.
    r.ctl->RegConfigSet(1, nullptr, nullptr);
    EXPECT_EQ(r.ctl->ChannelInit(1), -1);
  });
}

// GetResource takes one of the client's four requests and records it three ways: the pointer, its
// index and the index in the multi-pass information. On an empty pool it clears pointer and index,
// so a stale request from the frame before cannot be sent again.
TEST_F(HwController, RequestsComeFromTheClientsPoolAndAnExhaustedPoolGivesNone) {
  OnBoard(this, [](Rig& r) {
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    std::vector<i32> got;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r.ctl->GetResource(0), 0);
      EXPECT_EQ(d->resource, r.client->Config(u32(d->resourceIndex)));
      EXPECT_EQ(d->mpInfo.requestIndex, d->resourceIndex);
      got.push_back(d->resourceIndex);
    }
    EXPECT_EQ(r.ctl->GetResource(0), -1);
    EXPECT_EQ(d->resource, nullptr);
    EXPECT_EQ(d->resourceIndex, -1);
    // Only one request is free after this call, so the next GetResource must return exactly this
    // index.
    EXPECT_EQ(r.ctl->ReturnIspClientReq(0, got[2]), 0);
    EXPECT_EQ(r.ctl->GetResource(0), 0);
    EXPECT_EQ(d->resourceIndex, got[2]);
    // An index outside the client's four is refused with -1 and logged; the terminal check after
    // the task looks for that text.
    EXPECT_EQ(r.ctl->ReturnIspClientReq(0, 9), -1);  // not one of the client's
  });
  EXPECT_NE(TerminalText().find("request 9 is not the engine client's"), std::string::npos);
}

// ---- the request to the video flow ---------------------------------------------------

// The first register word of the section's first part.
u32 OffsetIn(u32 section) {
  // Follows a section to its first part and that part's first segment. A section without parts
  // gives 0, so a caller that relies on a real register tests the result first, as the flow set-up
  // test does.
  sIspSection const& m = gIspSections[section];
  return m.partCount ? gIspParts[m.parts[0]].segments[0].start : 0;
}

// One video frame through GetResource and SendReqToFlow, as the channel's
// output action runs them; the request goes back as a returned frame would.
i32 Request(Rig& r, sEntry* e, bool giveBack = true) {
  // GetResource must come first, because SendReqToFlow refuses a channel without a request. With
  // giveBack false the request stays taken, as for a frame still in flight. The index is returned
  // either way, so a test can read the registers that the request was built with; they stay in
  // place until the request is used again.
  sAlgoControlChDescr* d = r.ctl->Descriptor(0);
  EXPECT_EQ(r.ctl->GetResource(0), 0);
  i32 const index = d->resourceIndex;
  d->curEntry = e;
  r.ctl->SendReqToFlow(0);
  d->sentVideo++;
  if (giveBack) r.ctl->ReturnIspClientReq(0, d->resourceIndex);
  d->curEntry = nullptr, d->resource = nullptr, d->resourceIndex = -1;
  return index;
}

// The smallest set of values that gives a complete flow: one 640 by 480 output, statistics stream
// 0 and a 1280 by 960 raw window. Tests change single fields from here, so a new default affects
// their expected flow commands.
void OneOutput(sAlgoVunoCh* v) {
  v->mainDestMask = 1;
  v->bes[0] = {1, 1, 640, 480, 0, 0, 640, 480, 1280};
  v->stats0En = 1;
  v->rawWindow = {0, 0, 1280, 960};
}

// The raw input the flow is given for a frame: the image-size set-up's
// picture, the frame image's stride, and the DMA format and packing of the
// frame's raw format word (codes without a DMA format give all ones).
TEST_F(HwController, TheRawInputIsTheFramesPictureStrideAndFormat) {
  OnBoard(this, [](Rig& r) {
    unsigned long sz[1] = {4096}, al[1] = {64}, st[1] = {256};
    // The pool has a single buffer, so each round must release it before the next Get. The stride
    // of 256 set here is what the controller must report as the raw stride.
    auto* raws = new CBufferPoolStatic("RawIn", nullptr, 1, 1, sz, al, st);
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    struct {
      u32 code, dma;
    } const kCases[] = {{1, 1}, {3, 3}, {4, 9}, {7, 18}, {14, 10}, {5, 0xFFFFFFFFu}, {16, 0xFFFFFFFFu}};
    for (auto const& k : kCases) {
      sEntry* e = r.Frame(k.code);
      e->buffRef.buffers[0] = raws->Get(0);
      // The format code sits from bit 16 and the packing from bit 32. Code 4 with packing 2 gives
      // 0x200040000, from which the controller derives DMA format 9 and packing 2.
      AlgoVunoFrameMeta(r.Meta(e))->rawFormatWord = u64(k.code) << 16 | 2ull << 32;
      d->sizesValid = 1, d->rawInW = 64, d->rawInH = 48;
      r.ctl->RawInputTake(0, e);
      EXPECT_EQ(v->rawWindow.width, 64u) << k.code;
      EXPECT_EQ(v->rawWindow.height, 48u);
      EXPECT_EQ(v->rawDescr[0], k.dma) << k.code;
      EXPECT_EQ(v->rawDescr[1], 2u);
      EXPECT_EQ(v->rawStride, 256u);
      e->buffRef.buffers[0]->Release();
      // The image was released by hand, so the slot is nulled before Done, which would otherwise
      // release it again.
      e->buffRef.buffers[0] = nullptr;
      r.Done(e);
    }
    // A running flow is given a new raw format as it is given a new window;
    // an unchanged input is not given again.
    OneOutput(v);
    v->rawDescr[0] = 3;
    sEntry* f = r.Frame(50);
    Request(r, f);
    // Counts the input updates in the whole log and keeps the format of the last one. The log is
    // not cleared between the requests, so the final count of 1 means that only the changed format
    // caused an update.
    auto updates = [&] {
      u32 n = 0, format = 0;
      for (auto const& c : r.flow.calls)
        if (c.id == u32(FLOWBASE_CMD_UPDATE_INPUT_CONFIG)) {
          sFlowBaseInputConfig in;
          std::memcpy(&in, c.fields, sizeof in);
          ++n, format = in.dmaFormat;
        }
      return std::make_pair(n, format);
    };
    Request(r, f);
    EXPECT_EQ(updates().first, 0u);
    v->rawDescr[0] = 1;
    Request(r, f);
    EXPECT_EQ(updates(), std::make_pair(1u, 1u));
    // Before the frame's sizes are fixed nothing is taken.
    v->rawWindow = {0, 0, 7, 7};
    d->sizesValid = 0;
    r.ctl->RawInputTake(0, f);
    EXPECT_EQ(v->rawWindow.width, 7u);
    r.Done(f);
  });
}

TEST_F(HwController, TheFirstRequestSetsTheFlowUpAndLaterOnesUpdateItUntilTheDestinationsEmpty) {
  OnBoard(this, [](Rig& r) {
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    OneOutput(v);
    CIspHWRegConfigVuno* hw = r.ctl->HWConfig(0);
    u32 const o18 = OffsetIn(18), o19 = OffsetIn(19);
    ASSERT_TRUE(o18 && o19);
    // Marker values go into the working configuration. Building a request copies the sections that
    // the frame's outputs need, so the marker of section 18 must appear in the request, while that
    // of section 19 must not, because its stream is off.
    hw->WriteRegValue(o18, 0x5A5A0018), hw->WriteRegValue(o19, 0x5A5A0019);
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    CIspHWRegConfigVuno* req = r.client->Config(u32(Request(r, r.Frame(1))));
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_SETUP_FLOW), 1u);
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_START_FLOW), 1u);
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_UPDATE_ALG_DATA), 0u);
    EXPECT_EQ(r.flow.statsStreams, std::vector<u64>{0});  // stream 1 is off
    EXPECT_EQ(r.flow.lastSetup.besStreamCount, 1);
    EXPECT_EQ(r.flow.lastSetup.stream[0].width, 640);
    EXPECT_EQ(r.flow.lastSetup.stream[0].dmaFormat, 18u);
    // 0x101 is the main destination mask 1 plus 0x100. The still flow, which takes no statistics,
    // gets its mask without that bit.
    EXPECT_EQ(r.flow.lastSetup.destinationEnable, 0x101u);
    EXPECT_EQ(r.flow.lastSetup.pipelineMode, 0u);
    EXPECT_EQ(r.flow.lastSetup.input.dataSource, 18u);
    EXPECT_EQ(r.flow.lastSetup.client, r.client);
    EXPECT_EQ(d->videoFlowRunning, 1);
    u32 got = 0;
    req->ReadRegValue(o18, &got);
    EXPECT_EQ(got, 0x5A5A0018u);
    req->ReadRegValue(o19, &got);
    EXPECT_NE(got, 0x5A5A0019u);  // statistics stream 1 is off: its section stays

    r.flow.calls.clear();
    v->mainDestMask = 3;  // more destinations: an update
    Request(r, r.Frame(2));
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_SETUP_FLOW), 0u);
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_UPDATE_ALG_DATA), 1u);
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_ENABLE_OPTIONAL_PIPE_DST), 1u);

    r.flow.calls.clear();
    // An empty mask cannot be handled as an update. The running channel is stopped and left before
    // it is set up again, and the order of those three commands is checked. The new set-up carries
    // pipeline mode 3 and is followed by a single start.
    v->mainDestMask = 0;  // none: the flow channel is made again
    Request(r, r.Frame(3));
    std::vector<u32> ids = r.flow.Ids();
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ(std::vector<u32>(ids.begin(), ids.begin() + 3),
              (std::vector<u32>{FLOWBASE_CMD_STOP_FLOW, FLOWBASE_CMD_EXIT_FLOW, FLOWBASE_CMD_SETUP_FLOW}));
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_START_FLOW), 1u);
    EXPECT_EQ(r.flow.lastSetup.pipelineMode, 3u);
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_START_CTF), 1u);  // the new flow channel gets its temporal filter
  });
}

// The controller keeps the last enables given to the flow and sends only differences: the first
// request sends five, the second none, the third just the one cleared. Index 20 is recorded as
// applied although no command exists for it; otherwise it would count as changed on each frame.
TEST_F(HwController, OnlyChangedDmaEnablesReachTheFlowAndIndex20NeverDoes) {
  OnBoard(this, [](Rig& r) {
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    OneOutput(v);
    v->dmaWanted[0] = 1, v->dmaWanted[12] = 1, v->dmaWanted[20] = 1, v->dmaWanted[21] = 1;
    // (Stream 0 is on: its enables follow its record, set below to want
    // none; stream 1 is off and keeps what is asked.)
    v->dmaWanted[42 + 0] = 1, v->dmaWanted[49 + 0] = 1, v->dmaWanted[56 + 6] = 1;
    Request(r, r.Frame(1));
    // The calls come in index order, for 0, 12, 21, 49 and 62. Index 42 belongs to stream 0, whose
    // record asks for nothing, so the wish set by hand is dropped.
    EXPECT_EQ(r.flow.Dmas(),
              (std::vector<std::vector<u32>>{{1, 1, 1}, {8, 1, 1}, {1, 13, 1}, {2, 8, 1}, {9, 9, 1}}));
    EXPECT_EQ(r.ctl->Descriptor(0)->dmaEnable[kAlgoFlowVideo][20], 1);  // applied, without a call
    r.flow.calls.clear();
    Request(r, r.Frame(2));
    EXPECT_TRUE(r.flow.Dmas().empty());
    v->dmaWanted[12] = 0;
    Request(r, r.Frame(3));
    EXPECT_EQ(r.flow.Dmas(), (std::vector<std::vector<u32>>{{8, 1, 0}}));
  });
}

// A statistics stream's record carries the parts its header lays out; the
// parts with a size get their DMAs, a part that would pass the end of the
// buffer gets neither, and a part that goes away loses its DMA.
TEST_F(HwController, StatisticsDmasFollowThePartsOfTheStreamsHeader) {
  OnBoard(this, [](Rig& r) {
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    OneOutput(v);
    auto* h = reinterpret_cast<_FE_3A_Stats_Vuno*>(d->statHdr[0]);
    ASSERT_NE(h, nullptr);
    // With 8192 bytes, the tile part ends at 1152 + 1024 = 2176 and the misc part at 2176 + 640 =
    // 2816, so both fit. The thumbnail would end at 7680 + 1024 = 8704 and is left out.
    d->statsBufSize[0] = 8192;
    FEStatHdr32Set(h, kFEStatHdrTileOffset, 1152), FEStatHdr32Set(h, kFEStatHdrTileSize, 1024);
    FEStatHdr32Set(h, kFEStatHdrMiscOffset, 2176), FEStatHdr32Set(h, kFEStatHdrMiscSize, 640);
    FEStatHdr32Set(h, kFEStatHdrThumbOffset, 7680), FEStatHdr32Set(h, kFEStatHdrThumbSize, 1024);  // past the end
    Request(r, r.Frame(1));
    sFlowBaseStatsBufferInfo const& s = r.flow.lastStats[0];
    EXPECT_EQ(s.buffer, nullptr) << "no lens-shading table: no window";
    EXPECT_EQ(s.pair[0].offset, 2176u);
    EXPECT_EQ(s.pair[0].size, 640u);
    EXPECT_EQ(s.pair[1].offset, 1152u);
    EXPECT_EQ(s.pair[1].size, 1024u);
    EXPECT_EQ(s.pair[2].size, 0u) << "a part past the buffer's end";
    // DMA 1 of the statistics group serves the misc part and DMA 2 the tile part. That is why
    // clearing the misc size below switches off {2, 1} and leaves the other alone.
    EXPECT_EQ(r.flow.Dmas(), (std::vector<std::vector<u32>>{{2, 1, 1}, {2, 2, 1}}));
    r.flow.calls.clear();
    FEStatHdr32Set(h, kFEStatHdrMiscSize, 0);
    Request(r, r.Frame(2));
    EXPECT_EQ(r.flow.Dmas(), (std::vector<std::vector<u32>>{{2, 1, 0}}));
  });
}

// The statistics block's lens-shading table reaches the flow as the
// stream's window (read by the stream's enable 0): the record's whole base
// grid, two table rows a node row at the record's pitch; a grid the table
// cannot hold, or the stage off, gives no window and drops the enable.
TEST_F(HwController, TheStatisticsShadingTableIsTheStreamsWindow) {
  OnBoard(this, [](Rig& r) {
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    OneOutput(v);
    sAlgoStatBlock& b = r.ctl->SetupState(0)->stats[0];
    // (The flow stand-in keeps the record as it comes: any buffer stands.)
    u64 room[8] = {};
    // This is only an address to compare against and not a constructed buffer, so nothing may call
    // into it. The statistics block must let go of it before the array goes out of scope.
    CBuffer* const table = reinterpret_cast<CBuffer*>(room);
    struct Case {
      u8 enabled;
      u16 columns, rows;
      u32 pitch;
      bool window;
    };
    // The accepted rows reach the limits of 64 columns and 48 rows; 65 and 49 are refused, as are
    // 0 columns. The pitch has to hold a row: 17 columns fit 128 bytes but not 64. Seven cases
    // also stay within the eight frames that the pools can supply without Done.
    Case const cases[] = {{1, 17, 13, 128, true},   {1, 64, 48, 256, true}, {0, 17, 13, 128, false},
                          {1, 17, 13, 64, false},   {1, 0, 13, 128, false}, {1, 65, 13, 384, false},
                          {1, 64, 49, 256, false}};
    u32 frame = 1;
    for (Case const& k : cases) {
      b.lscBuffer = table, b.lscTable = 0x80001000, b.lscEnabled = k.enabled;
      b.lscColumns = k.columns, b.lscRows = k.rows, b.lscSize = k.pitch;
      r.flow.calls.clear();
      Request(r, r.Frame(frame++));
      sFlowBaseStatsBufferInfo const& s = r.flow.lastStats[0];
      SCOPED_TRACE(testing::Message() << k.columns << " x " << k.rows << " pitch " << k.pitch);
      if (k.window) {
        EXPECT_EQ(s.buffer, table);
        EXPECT_EQ(s.address, 0x80001000u);
        EXPECT_EQ(s.width, k.columns);
        EXPECT_EQ(s.height, 2 * k.rows);
        EXPECT_EQ(s.stride, k.pitch);
        // For 17 by 13 nodes at pitch 128 the window is 26 rows high and 26 * 128 = 3328 bytes
        // long.
        EXPECT_EQ(s.size, 2u * k.rows * k.pitch);
      } else {
        EXPECT_EQ(s.buffer, nullptr);
        EXPECT_EQ(s.size, 0u);
      }
      EXPECT_EQ(r.ctl->Descriptor(0)->stats[0].statsDma[kAlgoFlowVideo][0], k.window ? 1 : 0);
    }
    // Detaches the local array from the controller, which lives longer than this function body.
    b.lscBuffer = nullptr, b.lscEnabled = 0;
  });
}

// The filter is started with the first request and then left running. A return from a still stops
// and starts it even though the size is unchanged, and a bypass stops it and records that in
// ctfStopped.
TEST_F(HwController, TheTemporalFilterStartsOnceRestartsAfterAStillAndStopsWhenBypassed) {
  OnBoard(this, [](Rig& r) {
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    OneOutput(v);
    v->ctfSize[0] = 640, v->ctfSize[1] = 480;
    Request(r, r.Frame(1));
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_START_CTF), 1u);
    EXPECT_EQ(v->ctfStopped, 0);
    r.flow.calls.clear();
    Request(r, r.Frame(2));
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_START_CTF) + r.flow.Count(FLOWBASE_CMD_STOP_CTF), 0u);
    d->prevStill = 1;  // back from a still: same size, restarted
    Request(r, r.Frame(3));
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_STOP_CTF), 1u);
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_START_CTF), 1u);
    d->prevStill = 0;
    r.flow.calls.clear();
    // With this flag set the filter counts as bypassed. The stop is expected as the last command
    // of the request, after the frame's own update.
    v->noiFlags = 2;
    Request(r, r.Frame(4));
    EXPECT_EQ(r.flow.Ids().back(), u32(FLOWBASE_CMD_STOP_CTF));
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_START_CTF), 0u);
    EXPECT_EQ(v->ctfStopped, 1);
  });
}

// A restart invalidates what the old flow was given. SendReqToFlow therefore empties the sent
// queue first and gives back the buffers and requests of those frames, since no return will come
// for them from a stopped flow.
TEST_F(HwController, ARestartFlushesTheSentFramesAndGivesTheirRequestsBack) {
  OnBoard(this, [](Rig& r) {
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    OneOutput(v);
    sEntry* first = r.Frame(1);
    Request(r, first);
    r.Done(first);
    // Three frames in flight, each holding its request.
    for (u32 f = 2; f <= 4; ++f) {
      sEntry* e = r.Frame(f);
      Request(r, e, false);
      // The side record is how the flush finds the request to give back. The three frames hold
      // requests 0, 1 and 2, so frame f names f - 2.
      r.Side(e, [&](sAlgoVunoSide& s) { s.requestIndex = u16(f - 2); });
      auto* q = static_cast<sEntry*>(r.ctl->EntryPool()->Get());
      ASSERT_NE(q, nullptr);
      *q = *e;
      // The queue's copy now owns the buffer references. Without the zero count the rig would
      // release them again after the flush has done so.
      e->buffRef.count = 0;  // the queue's entry owns the buffers now
      EXPECT_EQ(d->sentQueue->Put(q), 0);
    }
    EXPECT_EQ(r.ctl->GetResource(0), 0);  // the fourth request
    EXPECT_EQ(r.ctl->GetResource(0), -1);
    r.flow.calls.clear();
    v->flowRestart = 1;
    sEntry* e = r.Frame(5);
    ASSERT_EQ(d->sentQueue->Count(), 3u);
    // The fourth request is this frame's.
    d->resource = r.client->Config(3), d->resourceIndex = 3;
    d->curEntry = e;
    r.ctl->SendReqToFlow(0);
    EXPECT_EQ(d->sentQueue->Count(), 0u);
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_STOP_FLOW), 1u);
    EXPECT_EQ(r.flow.Count(FLOWBASE_CMD_SETUP_FLOW), 1u);
    EXPECT_EQ(v->flowRestart, 0);
    r.ctl->ReturnIspClientReq(0, 3);
    // Four successes need the three flushed requests and the one returned just above; a single
    // request lost in the flush would make the last round fail.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.ctl->GetResource(0), 0) << "request " << i << " was not given back";
  });
}

TEST_F(HwController, ARequestWithoutAnEngineRequestIsRefusedVisibly) {
  OnBoard(this, [](Rig& r) {
    OneOutput(r.ctl->Vuno(0));
    // GetResource is skipped on purpose: the channel has a frame but no request. The refusal has
    // to come before the first flow command, so the recorded calls must stay empty.
    r.ctl->Descriptor(0)->curEntry = r.Frame(1);
    EXPECT_EQ(r.ctl->SendReqToFlow(0), -1);
    EXPECT_TRUE(r.flow.calls.empty());
  });
  EXPECT_NE(TerminalText().find("request not built (no engine request)"), std::string::npos);
}

// ---- statistics of returned frames ---------------------------------------------------

// A returned frame: its sent-queue side record names the request it ran with.
sEntry* Returned(Rig& r, u32 frame, i32 request, u8 consumers, u8 cls = 0, u8 byte36 = 0) {
  // Packs the fields the way the sent queue keeps them. The class goes in from bit 3, so class 2
  // is 0x10. In byte36 the low four bits hold the multi-pass mode and the next four the pass, so
  // 0x12 is mode 2, pass 1.
  sEntry* e = r.Frame(frame);
  r.Side(e, [&](sAlgoVunoSide& s) {
    s.requestIndex = u16(request), s.consumerMask = consumers, s.byte38 = u8(cls << 3), s.byte36 = byte36;
  });
  return e;
}

TEST_F(HwController, DefectStatisticsGetTheirTrailerWithTheCountCutToTheLimit) {
  OnBoard(this, [](Rig& r) {
    CPipe* out = r.Bind(CALGOCONTROL_OUTPUT_DPC_STAT);
    r.ctl->Vuno(0)->rawWindow = {0, 0, 4000, 3000};
    i32 idx = 2;
    // The defect count is written straight into the register image of the request, where the
    // controller looks for it. The frame must name the same request, here 2.
    r.client->Config(u32(idx))->Image()[CAlgoControlVuno::kDefectWord] = 900;
    sEntry* e = Returned(r, 7, idx, 0);
    AWBFrameMeta(r.Meta(e))->captureMode = 5;
    AlgoVunoFrameMeta(r.Meta(e))->t13[1] = 3;
    CBuffer* stat[14] = {};
    stat[5] = r.stats->Get(0);  // stream 1's only
    ASSERT_EQ(r.ctl->ChannelStatProcess(0, e, stat, 14), 0);
    auto got = r.Drain(out);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].count, 2u);
    EXPECT_EQ(got[0].buffers[0], nullptr);
    EXPECT_EQ(got[0].buffers[1], stat[5]);
    // The trailer follows 16384 bytes of table. In it width and height are at 0 and 2, the defect
    // count at 32 and the capture type at 56.
    u8 const* t = static_cast<u8 const*>(stat[5]->address[0]) + 16384;
    u16 w, h;
    u32 defects, type;
    std::memcpy(&w, t, 2), std::memcpy(&h, t + 2, 2), std::memcpy(&defects, t + 32, 4), std::memcpy(&type, t + 56, 4);
    EXPECT_EQ(w, 4000);
    EXPECT_EQ(h, 3000);
    EXPECT_EQ(defects, 600u);  // the hardware's 900 cut to what the table holds
    EXPECT_EQ(t[47], 1);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(stat[5]->payload[0], 16384u);
    // With the limit raised to 1000 the same 900 passes uncut, which shows that 600 came from the
    // limit and not from the count itself.
    r.ctl->Vuno(0)->defectLimit = 1000;
    r.ctl->ChannelStatProcess(0, e, stat, 14);
    r.Drain(out);
    std::memcpy(&defects, t + 32, 4);
    EXPECT_EQ(defects, 900u);
    sEntry rec;
    std::memset(&rec, 0, sizeof rec);
    rec.type = CLIST_MSG_BUFFREF, rec.buffRef.count = 14;
    std::memcpy(rec.buffRef.buffers, stat, sizeof stat);
    // Takes an entry with the fourteen statistics slots, releases the filled ones and nulls them.
    // The full pool of 8 afterwards shows that the two posted messages kept no reference.
    r.ctl->StatsBuffFree(0, &rec);
    EXPECT_EQ(rec.buffRef.buffers[5], nullptr);
    EXPECT_EQ(r.stats->BufferInPoolGet(), 8);
  });
}

TEST_F(HwController, TheRGBHistogramGoesToTheToneCurveWithItsRequest) {
  OnBoard(this, [](Rig& r) {
    CPipe* out = r.Bind(CALGOCONTROL_OUTPUT_RGBHIST);
    ASSERT_EQ(r.ctl->BindBufferPool(0, 0, 0, r.hist), 0);
    r.ctl->Vuno(0)->toneCurveId = 41;
    i32 idx = 1;
    std::vector<u32> pattern(1024);
    // A different value in each bin makes a shifted or shortened copy visible. The 1024 words of 4
    // bytes fill the 4096-byte pool buffer exactly.
    for (u32 i = 0; i < 1024; ++i) pattern[i] = i * 7 + 3;
    r.client->Config(u32(idx))->AccessTable(CAlgoControlVuno::kRGBHistTable, pattern.data(), 1024, 0, 0, true);
    CBuffer* none[14] = {};
    struct Case {
      // Bit 0x10 asks for the histogram and 0x20 adds the host record to the message. For class 3
      // in mode 2 the pass decides: 0x12 is pass 1 and posts nothing, 0x22 is pass 2 and posts.
      u8 consumers, cls, byte36;
      bool posted;
    } const cases[] = {{0x10, 0, 0x02, true}, {0x30, 2, 0x00, true}, {0x00, 0, 0, false},
                       {0x10, 3, 0x12, false}, {0x10, 3, 0x22, true}};
    for (Case const& k : cases) {
      sEntry* e = Returned(r, 9, idx, k.consumers, k.cls, k.byte36);
      AWBFrameMeta(r.Meta(e))->captureMode = 1;
      r.ctl->ChannelStatProcess(0, e, none, 14);
      auto got = r.Drain(out);
      ASSERT_EQ(got.size(), k.posted ? 1u : 0u) << int(k.consumers) << "/" << int(k.cls);
      if (k.posted) {
        EXPECT_EQ(got[0].count, 3u);
        EXPECT_EQ(got[0].buffers[1] != nullptr, (k.consumers & 0x20) != 0);  // host record with bit 5
        EXPECT_EQ(got[0].buffers[2], e->buffRef.buffers[1]);
        sToneCurveRequest q;
        std::memcpy(&q, got[0].extra, sizeof q);
        EXPECT_EQ(q.histSource, 2u);
        EXPECT_EQ(q.curveId, 41);
        EXPECT_EQ(q.captureMode, 1u);
        EXPECT_EQ(q.aeSettled, (k.byte36 & 0xF) == 2 ? 1 : 0);
        EXPECT_EQ(q.unused24[0], k.cls == 2 ? 1 : 0);
      }
      r.Done(e);
    }
    EXPECT_EQ(r.hist->BufferInPoolGet(), 2);  // every histogram buffer came back
    // The histogram data is the request's table.
    sEntry* e = Returned(r, 10, idx, 0x10);
    r.ctl->ChannelStatProcess(0, e, none, 14);
    lumoMsg m;
    // The message is taken directly and not with Drain, which would release the buffer before its
    // content is compared. The references are therefore released by hand below.
    ASSERT_EQ(out->Pend(&m, 0), 0);
    auto* ref = reinterpret_cast<lumoMsgBuffRef*>(&m);
    EXPECT_EQ(std::memcmp(ref->buffers[0]->address[0], pattern.data(), 4096), 0);
    for (u32 i = 0; i < ref->count; ++i)
      if (ref->buffers[i]) ref->buffers[i]->Release();
  });
}

TEST_F(HwController, AFullLTMPipeDropsTheOldestHistogramOnceThenTheNewOne) {
  OnBoard(this, [](Rig& r) {
    // With room for one message, frame 20 fills the pipe, frame 21 pushes it out and takes its
    // place, and frame 22 is refused. That makes two histograms dropped, and the message left over
    // is the second one.
    CPipe* out = r.Bind(CALGOCONTROL_OUTPUT_LTM, 1);
    CBuffer* slots[3][14] = {};
    for (u32 f = 0; f < 3; ++f) {
      slots[f][0] = r.stats->Get(0);
      sEntry* e = Returned(r, 20 + f, 0, 0, f == 1 ? 2 : 0);
      r.Side(e, [](sAlgoVunoSide& s) { s.hith.flags = 0x01, s.hith.thumbWidth = 32, s.hith.thumbHeight = 16; });
      int rc = r.ctl->HITHStatProcess(0, slots[f][0], e, 0, 0);
      EXPECT_EQ(rc, f < 2 ? 0 : -1) << "frame " << f;
      r.Done(e);
    }
    auto got = r.Drain(out);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].buffers[0], slots[1][0]);  // the second made room; the third found the flag set
    EXPECT_EQ(r.ctl->Vuno(0)->ltmDropped, 2u);
    // These are the test's own references. After them the pool is full only if the replaced and
    // the refused message gave back theirs.
    for (auto& s : slots) s[0]->Release();
    EXPECT_EQ(r.stats->BufferInPoolGet(), 8);  // the dropped messages' references went back
  });
  EXPECT_NE(TerminalText().find("\"AlgoOutLTM\" full, histogram of frame 22 dropped"), std::string::npos);
}

TEST_F(HwController, TheBHistogramSectionReadsInvalidWhenComponent37IsOff) {
  OnBoard(this, [](Rig& r) {
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    // Host requests are bits in 32-bit words. Section 37 falls into word 1 at bit 5, which is
    // 0x20.
    v->metaRequired[0][1] = 1u << (37 - 32);
    u32 bins[256];
    for (u32 i = 0; i < 256; ++i) bins[i] = 1000 + i;
    r.client->Config(3)->AccessTable(CAlgoControlVuno::kBHistTable, bins, 256, 0, 0, true);
    for (bool on : {false, true}) {
      v->compEnable[37] = on;
      sEntry* e = Returned(r, 30, 3, 0);
      // The head is filled with 0xEE so that a 0 in the valid word proves that the controller
      // wrote it. In the last part of the test the section is left as Frame cleared it, and there
      // the 0 means untouched.
      std::memset(r.Host(e, kSec37), 0xEE, 8);
      r.ctl->BHistProcess(0, e);
      u32 valid, count, first;
      std::memcpy(&valid, r.Host(e, kSec37), 4), std::memcpy(&count, r.Host(e, kSec37) + 4, 4);
      std::memcpy(&first, r.Host(e, kSec37) + 24, 4);
      EXPECT_EQ(valid, on ? 1u : 0u);
      if (on) {
        EXPECT_EQ(count, 256u);
        EXPECT_EQ(first, 1000u);
      }
      r.Done(e);
    }
    v->metaRequired[0][1] = 0;  // not asked for by the host
    sEntry* e = Returned(r, 31, 3, 0);
    r.ctl->BHistProcess(0, e);
    u32 valid;
    std::memcpy(&valid, r.Host(e, kSec37), 4);
    EXPECT_EQ(valid, 0u);
  });
}

TEST_F(HwController, AFEStatisticsLandWhereTheHostSectionSaysAndNeverOutsideIt) {
  OnBoard(this, [](Rig& r) {
    CPipe* out = r.Bind(CALGOCONTROL_OUTPUT_FPCAFE);
    sEntry* e = Returned(r, 40, 0, 0);
    // The words are pairs of offset and size in the order A0, B0, A1, B1. The third offset checks
    // for overflow: added in 32 bits to the data start at 33856 it would wrap to 33600 and look
    // valid. The refused entries are logged by their index, 1 and 2.
    u32 desc[8] = {0, 64, 10000040, 64, 0xFFFFFF00u, 64, 0, 0};  // A0 fine, B0 too far, A1 wraps
    std::memcpy(r.Host(e, kSec46), desc, sizeof desc);
    CBuffer* a0 = r.stats->Get(0);
    CBuffer* b0 = r.stats->Get(0);
    CBuffer* a1 = r.stats->Get(0);
    std::memset(a0->address[0], 0xA0, 64), std::memset(b0->address[0], 0xB0, 64), std::memset(a1->address[0], 0xA1, 64);
    CBuffer* partA[2] = {a0, a1};
    CBuffer* partB[2] = {b0, nullptr};
    r.ctl->AFEStatProcess(0, partA, partB, e);
    u8 const* land = r.Host(e, kSec46) + 33856;
    EXPECT_EQ(land[0], 0xA0);
    EXPECT_EQ(land[63], 0xA0);
    auto got = r.Drain(out);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].count, 5u);
    EXPECT_EQ(got[0].buffers[1], a0);
    // A refused copy into the host record does not stop the message: buffer B0 is still handed to
    // the consumer.
    EXPECT_EQ(got[0].buffers[2], b0);
    EXPECT_EQ(a0->payload[0], a0->size[0]);
    a0->Release(), b0->Release(), a1->Release();
  });
  EXPECT_NE(TerminalText().find("AFE descriptor 1 (offset 10000040"), std::string::npos);
  EXPECT_NE(TerminalText().find("AFE descriptor 2"), std::string::npos);
}

TEST_F(HwController, StatisticsOfAStoppedChannelOrOfStillPassesGoOnlyWhereTheyBelong) {
  OnBoard(this, [](Rig& r) {
    CPipe* ltm = r.Bind(CALGOCONTROL_OUTPUT_LTM);
    CPipe* rgb = r.Bind(CALGOCONTROL_OUTPUT_RGBHIST);
    ASSERT_EQ(r.ctl->BindBufferPool(0, 0, 0, r.hist), 0);
    CBuffer* b[14] = {};
    b[0] = r.stats->Get(0);
    // Multi-pass mode 2: the histogram and thumbnail on pass 1, the RGB histogram on pass 2.
    for (u32 pass = 0; pass < 3; ++pass) {
      // Each round is a class 2 frame in mode 2 with the pass in the upper half of byte36. Pass 0
      // posts to neither output. The frame asks for the histogram each time, so only the pass can
      // hold it back.
      sEntry* e = Returned(r, 50, 0, 0x10, 2, u8(0x02 | pass << 4));
      r.ctl->ChannelStatStillProcess(0, e, b, 14);
      EXPECT_EQ(r.Drain(ltm).size(), pass == 1 ? 1u : 0u) << "pass " << pass;
      EXPECT_EQ(r.Drain(rgb).size(), pass == 2 ? 1u : 0u) << "pass " << pass;
      r.Done(e);
    }
    // For a stopped channel the call returns -1 before anything is posted. The buffer stays with
    // the caller, which releases it below.
    r.ctl->Descriptor(0)->started = 0;
    sEntry* e = Returned(r, 51, 0, 0x10);
    EXPECT_EQ(r.ctl->ChannelStatProcess(0, e, b, 14), -1);
    EXPECT_TRUE(r.Drain(ltm).empty());
    EXPECT_TRUE(r.Drain(rgb).empty());
    b[0]->Release();
  });
  EXPECT_NE(TerminalText().find("returned after the channel stopped, dropped"), std::string::npos);
}

TEST_F(HwController, StreamStatisticsGoToTheConsumersTheFrameAsksFor) {
  OnBoard(this, [](Rig& r) {
    CPipe* ae = r.Bind(CALGOCONTROL_OUTPUT_AE);
    CPipe* awb = r.Bind(CALGOCONTROL_OUTPUT_AWB);
    CPipe* lsc = r.Bind(CALGOCONTROL_OUTPUT_LSC);
    r.ctl->Descriptor(0)->stats[0].enable = 1;
    r.ctl->Vuno(0)->awbResetPending = 1;
    CBuffer* b[14] = {};
    b[7] = r.stats->Get(0);
    // The mask asks for white balance and lens shading but not for exposure, so the exposure pipe
    // must stay empty although it is bound and the statistics are there.
    sEntry* e = Returned(r, 60, 0, 0x02 | 0x08, 1);
    // The entry's last two buffers are the streams' statistics headers.
    CBuffer* hdr = r.stats->Get(0);
    std::memset(hdr->address[0], 0x3C, CAlgoControl::kStatHeaderBytes);
    // The headers are found as the last two of the entry's count, so the count must grow to 7. The
    // entry now owns the header buffer and releases it with the others.
    e->buffRef.buffers[5] = hdr, e->buffRef.buffers[6] = nullptr, e->buffRef.count = 7;
    r.ctl->ChannelStatProcess(0, e, b, 14);
    EXPECT_TRUE(r.Drain(ae).empty());  // not asked for
    auto w = r.Drain(awb);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].buffers[0], b[7]);
    u32 extra[3];
    std::memcpy(extra, w[0].extra, sizeof extra);
    EXPECT_EQ(extra[0], 60u);
    EXPECT_EQ(extra[2], 1u);
    EXPECT_EQ(AlgoVunoFrameMeta(r.Meta(e))->awbReset, 1);  // the pending reset moved into the frame
    EXPECT_EQ(r.ctl->Vuno(0)->awbResetPending, 0);
    auto l = r.Drain(lsc);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].count, 3u);
    EXPECT_EQ(l[0].buffers[2], nullptr);  // host record only without a buffer
    // The frame's header is copied to the start of the statistics buffer; checking its last byte
    // shows that the copy has the full length.
    EXPECT_EQ(static_cast<u8*>(b[7]->address[0])[CAlgoControl::kStatHeaderBytes - 1], 0x3C);
    EXPECT_EQ(b[7]->payload[0], b[7]->size[0]);
    // A consumer whose pipe is full loses the message visibly.
    CPipe* af = r.Bind(CALGOCONTROL_OUTPUT_AF_STAT0, 1);
    r.Side(e, [](sAlgoVunoSide& s) { s.consumerMask = 0x04; });
    r.ctl->ChannelStatProcess(0, e, b, 14);
    // The first call fills the one-message pipe, the second finds it full. The lost message is
    // counted and logged, and the first one stays.
    r.ctl->ChannelStatProcess(0, e, b, 14);
    EXPECT_EQ(r.Drain(af).size(), 1u);
    EXPECT_EQ(r.ctl->Vuno(0)->postsLost, 1u);
    b[7]->Release();
  });
  EXPECT_NE(TerminalText().find("output 7 full, statistics message dropped"), std::string::npos);
}

// A colour-histogram capture takes the histogram of the next statistics of
// the unit that carry one (after the row and column sums), once.
TEST_F(HwController, AColourHistogramCaptureTakesTheNextHistogramOnce) {
  OnBoard(this, [](Rig& r) {
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    d->stats[0].enable = 1;
    std::vector<u8> area(16384, 0xEE);
    // The capture writes into memory of the requester, which has to stay valid until
    // colorHistCapture reads 0 again.
    d->stats[0].colorHistCapture = 1, d->stats[0].colorHistDest = area.data();
    CBuffer* b[14] = {};
    b[7] = r.stats->Get(0);
    CBuffer* hdr = r.stats->Get(0);
    auto* h = static_cast<_FE_3A_Stats_Vuno*>(hdr->address[0]);
    std::memset(h, 0, CAlgoControl::kStatHeaderBytes);
    sEntry* e = Returned(r, 61, 0, 0x02, 1);
    e->buffRef.buffers[5] = hdr, e->buffRef.buffers[6] = nullptr, e->buffRef.count = 7;
    u8* stats = static_cast<u8*>(b[7]->address[0]);
    // No histogram in these statistics: the capture waits.
    r.ctl->ChannelStatProcess(0, e, b, 14);
    EXPECT_EQ(d->stats[0].colorHistCapture, 1u);
    EXPECT_EQ(area[0], 0xEE);
    // The histogram follows the row sums in the misc part: 1216 + 40 = 1256. The 0x11 filling
    // marks the row sums, so a copy that starts too early shows in the first byte.
    h->colorHistEnable = 1, h->lumaRowSumEnable = 1, h->lumaRowSumHeight = 40;
    FEStatHdr32Set(h, kFEStatHdrMiscOffset, 1216);
    std::memset(stats + 1216, 0x11, 40);
    std::memset(stats + 1256, 0x5A, 16384);
    r.ctl->ChannelStatProcess(0, e, b, 14);
    EXPECT_EQ(d->stats[0].colorHistCapture, 0u);
    EXPECT_EQ(area[0], 0x5A) << "the histogram starts after the row sums";
    EXPECT_EQ(area[16383], 0x5A);
    // New content with no new capture set: the saved area must keep the earlier 0x5A.
    std::memset(stats + 1256, 0x22, 16384);
    r.ctl->ChannelStatProcess(0, e, b, 14);
    EXPECT_EQ(area[0], 0x5A) << "taken once";
    r.Done(e);
    b[7]->Release();
  });
}

// The map layout a frame's face-detection set-up publishes: seven maps of
// `bytes` in all from byte 192 of the buffer.
void WithMaps(Rig& r, sEntry* e, u32 bytes) {
  // The offsets are an eighth of the total apart, so seven maps leave the last eighth unused. For
  // 4096 bytes they run from 192 in steps of 512 to 3264, and that map ends at 3776, within the
  // end at 4288.
  sAlgoFDMapInfo& m = AlgoFDFrameMeta(r.Meta(e))->fdMapInfo;
  for (u32 i = 0; i < 7; ++i) m.mapOffsets[i] = 192 + i * (bytes / 8);
  m.mapSize = bytes;
  m.srcWidth = 1920, m.srcHeight = 1080, m.preWidth = 320, m.preHeight = 180, m.tmeWidth = 640, m.tmeHeight = 360;
  m.mapCount = 7;
}

TEST_F(HwController, WithSixFacesFaceDetectionIsPostedOnEveryThirdFrame) {
  OnBoard(this, [](Rig& r) {
    CPipe* tme = r.Bind(CALGOCONTROL_OUTPUT_TME, 16);
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    v->fdScheduling = 1, v->fdFaceCount = 6;
    CBuffer* b[14] = {};
    b[9] = r.stats->Get(0);
    std::vector<u32> posted;
    for (u32 f = 0; f < 9; ++f) {
      sEntry* e = Returned(r, 100 + f, 0, 0);
      WithMaps(r, e, 4096);
      r.ctl->ChannelStatProcess(0, e, b, 14);
      for (auto const& m : r.Drain(tme)) {
        u32 frame;
        std::memcpy(&frame, m.extra, 4);
        posted.push_back(frame);
      }
      r.Done(e);
    }
    // The first frame is posted at once and the next two are skipped. The count runs over frames
    // and not over the frame number, as 100 is not a multiple of three.
    EXPECT_EQ(posted, (std::vector<u32>{100, 103, 106}));
    v->fdScheduling = 0;  // without scheduling: every frame
    sEntry* e = Returned(r, 200, 0, 0);
    WithMaps(r, e, 4096);
    r.ctl->ChannelStatProcess(0, e, b, 14);
    EXPECT_EQ(r.Drain(tme).size(), 1u);
    r.Done(e);
    // A camera that is not its group's master hands on no maps.
    r.ctl->Descriptor(0)->msMaster = 0;
    e = Returned(r, 201, 0, 0);
    WithMaps(r, e, 4096);
    r.ctl->ChannelStatProcess(0, e, b, 14);
    EXPECT_TRUE(r.Drain(tme).empty());
    r.Done(e);
    b[9]->Release();
  });
}

// A frame's map buffer goes to the face-detection engine with the header
// it reads (the maps at the offsets of the frame's layout, the TME result
// after them); a frame without maps, or whose maps do not fit the buffer or
// lie outside it, sends nothing, and its buffer goes back with the record.
TEST_F(HwController, TheMapBufferOfAFrameWithMapsGoesToTheEngineWithItsHeader) {
  OnBoard(this, [](Rig& r) {
    CPipe* tme = r.Bind(CALGOCONTROL_OUTPUT_TME, 16);
    struct Case {
      char const* what;
      u32 mapBytes;  // 0: no maps
      u32 badOffset;  // non-zero: map 3's offset
      bool posted;
    } const cases[] = {
        {"maps", 8192, 0, true},
        {"no maps", 0, 0, false},
        {"maps larger than the buffer", 20000, 0, false},
        {"a map before the header's end", 8192, 100, false},
        {"a map past the maps' end", 8192, 192 + 8192, false},
    };
    long const free = r.stats->BufferInPoolGet();
    u32 frame = 300;
    for (Case const& k : cases) {
      SCOPED_TRACE(k.what);
      CBuffer* b[14] = {};
      b[9] = r.stats->Get(0);
      ASSERT_NE(b[9], nullptr);
      // The filling makes a write to the header visible. A refused frame must leave it alone, so
      // the layout has to be checked before the first field is written.
      std::memset(b[9]->address[0], 0xA5, 192);
      sEntry* e = Returned(r, ++frame, 0, 0);
      r.Meta(e)->frameTimestamp = 0x123456789ull;
      sAlgoFDFrameMeta* fm = AlgoFDFrameMeta(r.Meta(e));
      fm->fdOutputWidth = 320, fm->fdOutputHeight = 180;
      if (k.mapBytes) WithMaps(r, e, k.mapBytes);
      if (k.badOffset) fm->fdMapInfo.mapOffsets[3] = k.badOffset;
      r.ctl->ChannelStatProcess(0, e, b, 14);
      auto got = r.Drain(tme);
      ASSERT_EQ(got.size(), k.posted ? 1u : 0u);
      if (k.posted) {
        EXPECT_EQ(got[0].buffers[0], b[9]);
        sFDMapHeader h;
        std::memcpy(&h, b[9]->address[0], sizeof h);
        u64 const base = reinterpret_cast<uintptr_t>(b[9]->address[0]);
        EXPECT_EQ(h.channel, 0u);
        EXPECT_EQ(h.frameId, frame);
        EXPECT_EQ(h.timeStamp, 0x123456789ull);
        EXPECT_EQ(h.outputSize, 320u | 180u << 16);
        EXPECT_EQ(h.preGeneration, 7u);
        EXPECT_EQ(h.tmeGeneration, 0u);
        EXPECT_EQ((std::vector<u32>{h.mapWidth, h.mapHeight, h.pre2Width, h.pre2Height, h.tmeFaces, h.tmeStatus,
                                    h.directScaling}),
                  (std::vector<u32>{320, 180, 640, 360, 0, 0, 0}));
        // The header carries addresses and not offsets. With 8192 map bytes the step is 1024, so
        // map 3 is at base + 3264, and the unused places 7 and 8 must be zero. The result area and
        // the payload end follow from 192 + 8192 = 8384.
        for (u32 i = 0; i < 7; ++i) EXPECT_EQ(h.maps[i], base + 192 + i * 1024) << i;
        EXPECT_EQ(h.maps[7] | h.maps[8], 0u);
        EXPECT_EQ(h.tmeResult, base + 192 + 8192);
        EXPECT_EQ(b[9]->payload[0], 192u + 8192);
      } else {
        EXPECT_EQ(static_cast<u8*>(b[9]->address[0])[0], 0xA5) << "the header is left alone";
      }
      b[9]->Release();
      r.Done(e);
    }
    EXPECT_EQ(r.stats->BufferInPoolGet(), free) << "every map buffer back";
  });
  EXPECT_NE(TerminalText().find("cannot hold the 20000 map bytes"), std::string::npos);
}

TEST_F(HwController, TheHistogramAndThumbnailBufferFillsItsHeaderAndTheHostSections) {
  OnBoard(this, [](Rig& r) {
    CPipe* out = r.Bind(CALGOCONTROL_OUTPUT_LTM);
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    // The histogram takes 6144 bytes from 1024 and ends at 7168, before the thumbnail at 8192. The
    // two fillings show later that each reached its own host section.
    v->hithThumbOffset = 8192, v->hithHistOffset = 1024;
    CBuffer* b = r.stats->Get(0);
    u8* data = static_cast<u8*>(b->address[0]);
    std::memset(data + 1024, 0x11, 6144);
    std::memset(data + 8192, 0x22, 4096);
    sEntry* e = Returned(r, 70, 0, 0);
    r.Side(e, [](sAlgoVunoSide& s) {
      s.hith = {0x80 | 0x03, 0, 0, 64, 32, 2, 2, 320, 240, 40, 30, {0, 0}, 0};  // host copy, two planes
    });
    ASSERT_EQ(r.ctl->HITHStatProcess(0, b, e, 2, 1), 0);
    u32 w0, planes, thumb;
    std::memcpy(&w0, data, 4), std::memcpy(&planes, data + 16, 2), std::memcpy(&thumb, data + 48, 4);
    EXPECT_EQ(w0, 64u << 16 | 32u);
    EXPECT_EQ(planes & 0xFFFF, 2u);
    EXPECT_EQ(thumb, 32u * 16 * 2 * 2);
    EXPECT_EQ(AlgoVunoFrameMeta(r.Meta(e))->hithPass, 1);  // mode 2, pass 1
    u16 s15[6];
    std::memcpy(s15, r.Host(e, kSec15), sizeof s15);
    EXPECT_EQ(s15[0], 1);
    // The histogram grid comes from the region and block sizes in the side record: 320 / 40 and
    // 240 / 30 both give 8.
    EXPECT_EQ(s15[4], 8);  // blocks across: 320 / 40
    EXPECT_EQ(s15[5], 8);
    EXPECT_EQ(r.Host(e, kSec15)[16 + 6143], 0x11);
    u16 tw;
    std::memcpy(&tw, r.Host(e, kSec24), 2);
    EXPECT_EQ(tw, 64);
    // The thumbnail has 32 * 16 * 2 * 2 = 2048 bytes behind a 20-byte head, so its last byte is at
    // 2067 in section 24.
    EXPECT_EQ(r.Host(e, kSec24)[20 + thumb - 1], 0x22);
    EXPECT_EQ(r.Drain(out).size(), 1u);
    // A layout the buffer cannot hold is refused before anything is written.
    v->hithHistOffset = 19000;
    std::memset(data, 0x5C, 64);
    EXPECT_EQ(r.ctl->HITHStatProcess(0, b, e, 0, 0), -1);
    EXPECT_EQ(data[0], 0x5C);
    EXPECT_TRUE(r.Drain(out).empty());
    b->Release();
  });
}

TEST_F(HwController, VisionBuffersGoToTheirConsumersAndKeyPointsGetTheirHeader) {
  OnBoard(this, [](Rig& r) {
    CPipe* resize = r.Bind(CALGOCONTROL_OUTPUT_VISION_RESIZE);
    CPipe* dpm = r.Bind(CALGOCONTROL_OUTPUT_DPM);
    CPipe* key = r.Bind(CALGOCONTROL_OUTPUT_KEY);
    r.ctl->Vuno(0)->keyParamWord = 0xC0FFEE;
    CBuffer* b[14] = {};
    b[11] = r.stats->Get(0), b[13] = r.stats->Get(0);
    sEntry* e = Returned(r, 90, 0, 0);
    r.ctl->ChannelStatProcess(0, e, b, 14);
    EXPECT_TRUE(r.Drain(resize).empty());
    auto d = r.Drain(dpm);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].buffers[0], nullptr);  // no image, no host record
    EXPECT_EQ(d[0].buffers[3], b[11]);
    EXPECT_EQ(r.Drain(key).size(), 1u);
    u8 const* h = static_cast<u8 const*>(b[13]->address[0]);
    u32 version, offset, param;
    std::memcpy(&version, h, 4), std::memcpy(&offset, h + 128, 4), std::memcpy(&param, h + 124, 4);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(param, 0xC0FFEEu);
    // The points start behind the 132 header bytes plus the stored offset. The pool aligns buffers
    // to 64, where 132 leaves 4 over, so the offset becomes 60 and the points start at 192.
    EXPECT_EQ((reinterpret_cast<uintptr_t>(h) + 132 + offset) % 64, 0u);  // the points start on a boundary
    EXPECT_LT(offset, 64u);
    b[11]->Release(), b[13]->Release();
  });
}

// The hardware share's time per frame on the simulated core: set-up gates,
// the flow request and the returned frame's statistics (block set-ups and
// the flow are stand-ins). Printed, not gated.
TEST_F(HwController, HardwareShareTimePerFrame) {
  OnBoard(this, [](Rig& r) {
    CPipe* ltm = r.Bind(CALGOCONTROL_OUTPUT_LTM, 128);
    CPipe* rgb = r.Bind(CALGOCONTROL_OUTPUT_RGBHIST, 128);
    ASSERT_EQ(r.ctl->BindBufferPool(0, 0, 0, r.hist), 0);
    OneOutput(r.ctl->Vuno(0));
    CBuffer* b[14] = {};
    b[0] = r.stats->Get(0);
    sEntry* e = r.Frame(1);
    constexpr int kFrames = 100;
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      // The side record is written again in each round because the request index set after sending
      // changes from frame to frame. The entry and its buffers are reused, so pool traffic for
      // frames is not part of the time.
      r.Side(e, [](sAlgoVunoSide& s) { s.consumerMask = 0x10, s.hith.flags = 0x81, s.hith.thumbWidth = 64; });
      r.ctl->ChannelProcess(0, e);
      i32 idx = Request(r, e);
      r.Side(e, [&](sAlgoVunoSide& s) { s.requestIndex = u16(idx); });
      r.ctl->ChannelStatProcess(0, e, b, 14);
      r.Drain(ltm), r.Drain(rgb);
      // Without this the call log would grow through the hundred rounds and its cost would enter
      // the measured time.
      Log().clear();
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kFrames;
    std::printf("processing controller hardware share: %.1f us per frame (%d frames)\n", us, kFrames);
    EXPECT_EQ(r.ctl->Vuno(0)->requestsBuilt, u32(kFrames));
    b[0]->Release();
  });
}

TEST_F(HwController, TheToneCurveFilterAnswersTheControllersHistogramWithACurve) {
  OnBoard(this, [](Rig& r) {
    auto* tc = new CToneCurve("ToneCurve00", nullptr, 30);
    CPipe* toTone = new CPipe("AlgoOutRGBHist00", nullptr, 4);
    CPipe* gamma = r.Bind(0, 8);  // stands for the controller's "gammaOut" input
    // This pipe joins the rig's list, so it outlives the filter, which is stopped and deleted
    // inside the test.
    r.pipes.push_back(toTone);
    unsigned long outSize[1] = {sizeof(sToneCurveMetaData)};
    auto* outPool = new CBufferPoolStatic("ToneCurvePool00", nullptr, 3, 1, outSize, nullptr, nullptr);
    tc->BindInput(0, toTone);
    tc->BindOutput(CToneCurve::kOutputGamma, gamma);
    tc->BindBufferPool(0, outPool);
    tc->Start();
    tc->UpdateResume(true);
    ASSERT_EQ(r.ctl->BindOutput(0, 0, CALGOCONTROL_OUTPUT_RGBHIST, toTone), 0);
    ASSERT_EQ(r.ctl->BindBufferPool(0, 0, 0, r.hist), 0);
    r.ctl->Vuno(0)->toneCurveId = 5;
    // Request 2 gets a flat histogram, and the returned frame names request 2. The two numbers
    // have to agree, or the filter would work on another request's table.
    std::vector<u32> flat(1024, 1000);
    r.client->Config(2)->AccessTable(CAlgoControlVuno::kRGBHistTable, flat.data(), 1024, 0, 0, true);
    sEntry* e = Returned(r, 80, 2, 0x10);
    AWBFrameMeta(r.Meta(e))->lux[0] = 1024;
    ToneFrameMeta(r.Meta(e))->aeBias = 256;
    CBuffer* none[14] = {};
    r.ctl->ChannelStatProcess(0, e, none, 14);
    // The filter works in a task of its own, so this task has to give up the processor before the
    // answer can be in the pipe.
    KS_delay(0, 2);
    auto got = r.Drain(gamma);
    ASSERT_EQ(got.size(), 1u);
    u32 words[4];
    std::memcpy(words, got[0].extra, sizeof words);
    EXPECT_EQ(words[0], 6u);   // the curve after id 5
    EXPECT_EQ(words[3], 80u);  // for this frame
    // Both histogram buffers back in the pool means that the filter released the one it was sent.
    EXPECT_EQ(r.hist->BufferInPoolGet(), 2);
    tc->Stop();
    delete tc;
    delete outPool;
  });
}

// ---- with the real video flow ------------------------------------------------------

u8* Shared(u64 bytes) {
  u32 handle = 0;
  return static_cast<u8*>(CSharedMemory::Malloc(bytes, 0x414C474F, 0, &handle, 0, "algotest", 1));
}
CBufferPoolStatic* SharedPool(char const* n, unsigned long count, unsigned long bytes) {
  unsigned long sz[4] = {bytes, 0, 0, 0}, al[4] = {64, 64, 64, 64}, st[4] = {0, 0, 0, 0};
  // The pool does not allocate here: the size for all buffers with their alignment is worked out
  // first, and shared memory of just that size is passed in. Only the first of the four planes is
  // used.
  unsigned long total = CBufferPoolStatic::PoolSizeGet(count, 1, sz, al);
  return new CBufferPoolStatic(n, nullptr, Shared(total), total, count, 1, sz, al, st);
}

TEST_F(HwController, TheRequestSetsUpAndStartsTheVideoFlowAndThenUpdatesIt) {
  OnBoard(this, [](Rig& r) {
    auto* flow = new CVideoFlowVuno("VFlow", nullptr, 60, 2, 2);
    CBufferPoolStatic* bes = SharedPool("Bes0", 3, 640 * 480 * 2);
    CBufferPoolStatic* alg = SharedPool("AlgData", 4, 128);
    // Pools are bound before Start and ChannelStart, so the flow has its output and algorithm
    // buffers when the first request sets the channel up.
    flow->BindBufferPool(0, 0, CVideoFlowVuno::POOL_BES0, bes);
    flow->BindBufferPool(0, 0, CVideoFlowVuno::POOL_ALG_DATA, alg);
    flow->Start();
    flow->ChannelStart(0);
    r.ctl->Descriptor(0)->videoFlow = flow;
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    OneOutput(v);
    v->bes[0].format = 1;
    Request(r, r.Frame(1));
    EXPECT_EQ(flow->ChannelStateGet(0), (u32)FLOW_CH_RUNNING);
    CFlowBase::sChannelInfoBase const* info = flow->ChannelInfoBaseGet(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->inputConfig.width, 1280);
    EXPECT_EQ(info->inputConfig.height, 960);
    EXPECT_EQ(info->besStreamCount, 1);
    EXPECT_EQ(info->client, r.client);
    // The next frame only updates the running flow.
    Request(r, r.Frame(2));
    EXPECT_EQ(flow->ChannelStateGet(0), (u32)FLOW_CH_RUNNING);
    EXPECT_EQ(flow->StopFlow(0), 0);
    EXPECT_EQ(flow->ExitFlow(0), 0);
    KS_delay(0, 2);
    // The descriptor goes back to the recording flow before the real one is deleted, since the rig
    // still unbinds the channel afterwards. The pools go last because the flow draws buffers from
    // them.
    r.ctl->Descriptor(0)->videoFlow = &r.flow;
    delete flow;
    delete bes;
    delete alg;
  });
}


// ---- the still flow ---------------------------------------------------------

// One still frame through GetResource and SendReqToStillFlow on the
// channel's still flow; the request goes back as a returned frame's would.
int StillRequest(Rig& r, sEntry* e, i32* index = nullptr) {
  sAlgoControlChDescr* d = r.ctl->Descriptor(0);
  EXPECT_EQ(r.ctl->GetResource(0), 0);
  if (index) *index = d->resourceIndex;
  d->curEntry = e;
  int rc = r.ctl->SendReqToStillFlow(0);
  // Only a still that the flow accepted is counted as sent. The request goes back in both cases,
  // so a test may make more refused attempts than the client has requests.
  d->sentStill += rc == 0;
  r.ctl->ReturnIspClientReq(0, d->resourceIndex);
  d->curEntry = nullptr, d->resource = nullptr, d->resourceIndex = -1;
  return rc;
}

// (stream, value, enable, to sink) of every output-stream selection.
std::vector<std::vector<u32>> Selects(Flow const& f) {
  std::vector<std::vector<u32>> v;
  for (auto const& c : f.calls) {
    // The command's fields are raw bytes: two 32-bit words for stream and value, then one byte
    // each for enable and sink. Other commands are passed over, so the list keeps just the order
    // of the selections.
    if (c.id != FLOWBASE_CMD_CONFIG_OUT_STREAM_SELECT) continue;
    u32 s, i;
    std::memcpy(&s, c.fields, 4), std::memcpy(&i, c.fields + 4, 4);
    v.push_back({s, i, c.fields[8], c.fields[9]});
  }
  return v;
}

// A still frame's metadata: its multi-pass mode (processing word bits
// 12-15) and multi-step mode (step word).
void StillModes(sMetaData* m, u32 mp, u32 ms) {
  // Both words are overwritten as a whole, so a frame can be used again with other modes. Mode 2
  // becomes 0x2000 in the processing word.
  AlgoFrameMeta(m)->procWord = mp << 12;
  AlgoFrameMeta(m)->stepWord = u16(ms);
}

// The still flow is set up by the first still after video frames only,
// with the still output and destinations, then only updated: a new output
// size is given again, DMA enables 17 and 18 are applied without a call,
// the video flow hears nothing of stills.
TEST_F(HwController, TheFirstStillSetsTheStillFlowUpAndLaterStillsOnlyUpdateIt) {
  OnBoard(this, [](Rig& r) {
    Flow still;
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    d->stillFlow = &still;
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    OneOutput(v);
    Request(r, r.Frame(1));
    Request(r, r.Frame(2));
    // Taken after the video frames as a reference: the count must be the same after the first
    // still, which shows that the stills go to their own flow alone.
    size_t const videoCalls = r.flow.calls.size();
    EXPECT_TRUE(still.calls.empty());

    r.ctl->SetupState(0)->bes.out[2] = {4032, 3024, 4032, 1, 0, 0, 0};  // format 1: 18
    v->mainDestMaskStill = 0x81;
    v->stillOut[0] = 4032, v->stillOut[1] = 3024;
    v->dmaWanted[17] = 1, v->dmaWanted[22] = 1;
    CIspHWRegConfigVuno* hw = r.ctl->HWConfig(0);
    u32 const o15 = OffsetIn(15), o24 = OffsetIn(24);
    hw->WriteRegValue(o15, 0x5A5A0015), hw->WriteRegValue(o24, 0x5A5A0024);
    i32 index = -1;
    ASSERT_EQ(StillRequest(r, r.Frame(3, 0), &index), 0);
    std::vector<u32> ids = still.Ids();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), u32(FLOWBASE_CMD_SETUP_FLOW));
    EXPECT_EQ(still.Count(FLOWBASE_CMD_START_FLOW), 1u);
    EXPECT_EQ(still.Count(FLOWBASE_CMD_UPDATE_ALG_DATA), 0u);
    // Statistics stream 0 is on for video through OneOutput, yet the still flow must get neither
    // its buffer nor the 0x100 bit in the destinations.
    EXPECT_EQ(still.Count(FLOWBASE_CMD_STATS_BUFFER_CONFIG), 0u);  // no statistics on stills
    EXPECT_EQ(still.lastSetup.destinationEnable, 0x81u);
    EXPECT_EQ(still.lastSetup.stream[0].width, 4032);
    EXPECT_EQ(still.lastSetup.stream[0].height, 3024);
    EXPECT_EQ(still.lastSetup.stream[0].dmaFormat, 18u);
    EXPECT_EQ(still.lastSetup.input.dataSource, 18u);
    EXPECT_EQ(still.lastSetup.input.width, 1280);
    EXPECT_EQ(still.lastSetup.client, r.client);
    EXPECT_EQ(still.Dmas(), (std::vector<std::vector<u32>>{{4, 0, 1}}));  // 17 has no DMA here
    EXPECT_EQ(d->dmaEnable[kAlgoFlowStill][17], 1);
    EXPECT_EQ(d->stillFlowRunning, 1);
    EXPECT_EQ(r.flow.calls.size(), videoCalls);
    // The request carries the sections of its destinations.
    u32 got = 0;
    CIspHWRegConfigVuno* req = r.client->Config(u32(index));
    req->ReadRegValue(o15, &got);
    EXPECT_EQ(got, 0x5A5A0015u);
    req->ReadRegValue(o24, &got);
    EXPECT_EQ(got, 0x5A5A0024u);

    // With nothing changed since the last still, one algorithm-data update is what remains.
    // Output, enables and destinations are compared with what the flow already has and not given
    // again.
    still.calls.clear();
    ASSERT_EQ(StillRequest(r, r.Frame(4)), 0);
    EXPECT_EQ(still.Count(FLOWBASE_CMD_SETUP_FLOW), 0u);
    EXPECT_EQ(still.Count(FLOWBASE_CMD_START_FLOW), 0u);
    EXPECT_EQ(still.Count(FLOWBASE_CMD_UPDATE_ALG_DATA), 1u);
    EXPECT_EQ(still.Count(FLOWBASE_CMD_CONFIG_OUT_STREAM), 0u);
    EXPECT_TRUE(still.Dmas().empty());

    still.calls.clear();
    // Two things change at once and each must cause its one command: the halved output size a
    // stream configuration, the smaller mask a destination update.
    v->stillOut[0] = 2016, v->stillOut[1] = 1512;
    v->mainDestMaskStill = 0x01;
    ASSERT_EQ(StillRequest(r, r.Frame(5)), 0);
    ASSERT_EQ(still.Count(FLOWBASE_CMD_CONFIG_OUT_STREAM), 1u);
    for (auto const& c : still.calls)
      if (c.id == FLOWBASE_CMD_CONFIG_OUT_STREAM) {
        sFlowBaseOutStrmConfig o;
        std::memcpy(&o, c.fields + 4, sizeof o);
        EXPECT_EQ(o.width, 2016);
        EXPECT_EQ(c.fields[0], u8(FLOWBASE_OUT_STRM_BES));
      }
    EXPECT_EQ(still.Count(FLOWBASE_CMD_ENABLE_OPTIONAL_PIPE_DST), 1u);  // fewer destinations
  });
}

// A nine-step capture: each step's request has the bypasses of its step
// while the working configuration keeps the blocks as they were set up;
// the steps but the last write no output, the last selects the outputs by
// the multi-pass mode.
TEST_F(HwController, NineStepStepsBypassTheirBlocksInTheRequestOnly) {
  OnBoard(this, [](Rig& r) {
    Flow still;
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    d->stillFlow = &still;
    CIspHWRegConfigVuno* hw = r.ctl->HWConfig(0);
    CISPRawProcDrvVuno rawDrv("raw", nullptr, hw);
    CISPNOIProcDrvVuno noiDrv("noi", nullptr, hw);
    CISPCLRProcDrvVuno clrDrv("clr", nullptr, hw);
    // The recording drivers are replaced by real ones that write to the working configuration,
    // because this test reads register bits and not calls.
    d->drivers[kDrvRawProc] = &rawDrv, d->drivers[kDrvNoiProc] = &noiDrv, d->drivers[kDrvClrProc] = &clrDrv;
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    OneOutput(v);
    v->mainDestMaskStill = 1;
    constexpr u32 kDemosaic = 0xB0C8, kCCF = 0xB1E8, kCTF = 0xD160, kNF = 0xD538;
    for (u32 reg : {kDemosaic, kCCF, kCTF, kNF}) hw->WriteRegValue(reg, 0);
    auto bit = [](CIspHWRegConfigVuno* c, u32 reg) {
      u32 w = 0;
      c->ReadRegValue(reg, &w);
      return w & 1;
    };
    struct {
      u32 step;
      // Bit 0 of each register is the bypass. Step 3 bypasses demosaic and CCF, step 6 CTF and NF,
      // step 8 NF alone, and step 0 none.
      u32 demosaic, ccf, ctf, nf;
    } const kSteps[] = {{0, 0, 0, 0, 0}, {3, 1, 1, 0, 0}, {6, 0, 0, 1, 1}, {8, 0, 0, 0, 1}};
    d->msActive = 1;
    d->msInfo.msMode = 1;
    for (auto const& k : kSteps) {
      d->msInfo.stepId = k.step;
      sEntry* e = r.Frame(10 + k.step);
      StillModes(r.Meta(e), 0, 1);
      still.calls.clear();
      i32 index = -1;
      ASSERT_EQ(StillRequest(r, e, &index), 0) << k.step;
      CIspHWRegConfigVuno* req = r.client->Config(u32(index));
      EXPECT_EQ(bit(req, kDemosaic), k.demosaic) << k.step;
      EXPECT_EQ(bit(req, kCCF), k.ccf) << k.step;
      EXPECT_EQ(bit(req, kCTF), k.ctf) << k.step;
      EXPECT_EQ(bit(req, kNF), k.nf) << k.step;
      // The bypasses belong to the step's request. If they stayed in the working configuration,
      // the following steps would inherit them, as step 6 would from step 3.
      for (u32 reg : {kDemosaic, kCCF, kCTF, kNF}) EXPECT_EQ(bit(hw, reg), 0u) << k.step << " " << reg;
      auto sel = Selects(still);
      if (k.step == 0) {
        // The first step gives the flow the capture's shape.
        EXPECT_EQ(still.Count(FLOWBASE_CMD_CONFIG_MULTI_PASS_MULTI_STEP), 1u);
      } else {
        EXPECT_EQ(still.Count(FLOWBASE_CMD_CONFIG_MULTI_PASS_MULTI_STEP), 0u);
      }
      if (k.step == 8) {
        EXPECT_EQ(sel, (std::vector<std::vector<u32>>{{0, 0, 1, 1}}));
      } else {
        ASSERT_GE(sel.size(), 5u) << k.step;
        // Step 0 may select streams for the capture's shape first, so only the last five
        // selections count: they switch the five streams off for a step that writes no output.
        std::vector<std::vector<u32>> last(sel.end() - 5, sel.end());
        EXPECT_EQ(last, (std::vector<std::vector<u32>>{{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1},
                                                       {4, 0, 0, 1}}))
            << k.step;
      }
    }
    // The drivers and the still flow are local and end with this body, before the rig's destructor
    // runs. The channel is unbound here while they still exist.
    r.ctl->Unbind(0);
  });
}

// The capture's pass shape: mode 2 selects stream 1 and gives the main
// stream 3, given once per change of mode; the alternate output takes the
// main stream's place.
TEST_F(HwController, AMultiPassStillSelectsItsStreamsOncePerMode) {
  OnBoard(this, [](Rig& r) {
    Flow still;
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    d->stillFlow = &still;
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    OneOutput(v);
    v->mainDestMaskStill = 1;
    // The mode is given twice, in the descriptor and in the frame's metadata. Both are kept equal
    // here, as the test changes them together for the next mode too.
    d->mpActive = 1, d->mpInfo.mpMode = 2;
    sEntry* e = r.Frame(1);
    StillModes(r.Meta(e), 2, 0);
    ASSERT_EQ(StillRequest(r, e), 0);
    EXPECT_EQ(Selects(still), (std::vector<std::vector<u32>>{{1, 0, 1, 1}, {0, 3, 1, 1}}));
    bool shape = false;
    for (auto const& c : still.calls)
      if (c.id == FLOWBASE_CMD_CONFIG_MULTI_PASS_MULTI_STEP) {
        u32 f[4];
        std::memcpy(f, c.fields, sizeof f);
        EXPECT_EQ(f[0], 2u);
        EXPECT_EQ(f[2], 0u);
        shape = true;
      }
    EXPECT_TRUE(shape);
    still.calls.clear();
    sEntry* e2 = r.Frame(2);
    StillModes(r.Meta(e2), 2, 0);
    ASSERT_EQ(StillRequest(r, e2), 0);
    // A second still in the same mode needs no selection, since the flow keeps the one it has. The
    // change to mode 1 below causes a new one, with stream 2 in place of stream 0.
    EXPECT_TRUE(Selects(still).empty());
    // Mode 1 with the still output off and the frame on the alternate output.
    still.calls.clear();
    d->mpInfo.mpMode = 1;
    sEntry* e3 = r.Frame(3);
    StillModes(r.Meta(e3), 1, 0);
    AlgoVunoFrameMeta(r.Meta(e3))->outStreamMode = 2;
    ASSERT_EQ(StillRequest(r, e3), 0);
    EXPECT_EQ(Selects(still), (std::vector<std::vector<u32>>{{1, 0, 1, 1}, {2, 1, 1, 1}}));
  });
}

// A still the flow cannot be given: refused and logged, the flow untouched.
TEST_F(HwController, AStillWithoutAShapeOrAFlowIsRefusedAndTheFlowUntouched) {
  OnBoard(this, [](Rig& r) {
    Flow still;
    sAlgoControlChDescr* d = r.ctl->Descriptor(0);
    sAlgoVunoCh* v = r.ctl->Vuno(0);
    OneOutput(v);
    sEntry* e = r.Frame(1);
    // Each refusal goes through StillRequest, which returns the engine request, so five refusals
    // do not use up the client's four.
    EXPECT_EQ(StillRequest(r, e), -1);  // no still flow
    d->stillFlow = &still;
    struct {
      u32 mp, ms;
      // Multi-pass modes 5 and 15 and multi-step modes 6 and 15 have no shape. Multi-pass mode 4,
      // sent at the end, is still accepted. With the missing flow above, the four rows make the
      // five refusals counted below.
      u8 msActive;
    } const kBad[] = {{5, 0, 0}, {15, 0, 0}, {0, 6, 1}, {0, 15, 1}};
    for (auto const& k : kBad) {
      d->msActive = k.msActive;
      StillModes(r.Meta(e), k.mp, k.ms);
      EXPECT_EQ(StillRequest(r, e), -1) << k.mp << " " << k.ms;
    }
    EXPECT_TRUE(still.calls.empty());
    EXPECT_EQ(d->stillFlowRunning, 0);
    EXPECT_EQ(v->stillRefused, 5u);
    d->msActive = 0;
    StillModes(r.Meta(e), 4, 0);
    EXPECT_EQ(StillRequest(r, e), 0);
    EXPECT_EQ(d->stillFlowRunning, 1);
  });
}

}  // namespace
