// The image flow's graph of one channel against the named-pipe table, the
// channel's whole life (set-up, bind, start, stop, unbind, tear-down and
// set-up again), the release of raw and statistics memory while a job
// still holds a buffer, and the refusals of bad requests. Runs on the
// platform environment, whose host model lends the shared memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filters/AE/CAENorrow.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/GDE/CGDEProc.h"
#include "bases/CAutoFocusDevice.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CImageCaptureVano.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "filters/PDAF/CPDAF.h"
#include "filters/Sink/CSyncSink.h"
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include "fwtest/framework.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "lumo/CBufferPoolDiscrete.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CMultiFilter.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

using namespace fwtest;
using ImageFlow = BoardTest;

class NoHost : public CBufferPoolDynamicManager {
 public:
  NoHost() : CBufferPoolDynamicManager("NoHost", nullptr) {}
  int GiveAccessToHost(unsigned long, unsigned long, CBuffer**, unsigned long, void*) override { return -1; }
  int ProcessH2T(void*, unsigned int, unsigned int) override { return -1; }
};

// A flow whose channels ask for statistics buffers of a size the test sets.
class SizedFlow : public CImageFlowVuno {
 public:
  using CImageFlowVuno::CImageFlowVuno;
  int StatsNeedGet(unsigned long, sBufferNeed* need) override {
    need->size = statsSize;
    need->alignment = 64;
    return 0;
  }
  u32 statsSize = 0;
};

// The flow-wide part: back end, shared pools and pipes, AE and AWB.
void FlowUp(CImageFlowVuno& flow) {
  ASSERT_EQ(flow.CreateProcessBackEnd(), 0);
  ASSERT_EQ(flow.Setup(), 0);
  ASSERT_EQ(flow.SetupAE(), 0);
  ASSERT_EQ(flow.SetupAWB(), 0);
}

// A channel as the controller brings it up, and down again.
void ChannelUp(CImageFlowVuno& flow, unsigned long ch) {
  ASSERT_EQ(flow.Init(ch), 0);
  flow.WaitHardware(ch);
  flow.BindICMotionCapture(ch);
  flow.ChannelSetup(ch, 3);  // the statistics filter's configuration answers for it
  ASSERT_NE(flow.ChannelDescrGet(ch)->pipe, nullptr);
  ASSERT_EQ(flow.Bind(ch), 0);
}
void ChannelDown(CImageFlowVuno& flow, unsigned long ch) {
  flow.Unbind(ch);
  ASSERT_EQ(flow.ChannelTearDown(ch), 0);
  ASSERT_EQ(flow.DeInit(ch), 0);
}

// A camera's inputs are bound on the capture wrapper that serves it.
CObject* InputOwner(CImageFlowVuno& flow, CObject* o) {
  for (unsigned long c = 0; c < 4; c++)
    if (o != nullptr && o == flow.ICGet(c)) return static_cast<CImageCaptureVunoStub*>(o)->WrapperGet();
  return o;
}

long SemaphoresFree() { return (long)CSemaphorePool::instance->Available(); }
long MailboxesFree() { return (long)CMailboxPool::instance->Available(); }
u64 HostBlocks() { return CSharedMemory::instance->Outstanding(); }

// The filter object at one end of a pipe of channel 0, and whether it has
// one input space per channel (multi) or flat pins (single).
struct End {
  CIOObject* object;
  bool multi;
};
End Resolve(CImageFlowVuno& flow, u32 end) {
  auto named = [](char const* n) { return static_cast<CIOObject*>(CObject::GetByName(n)); };
  switch (end) {
    case kEndIC: return {static_cast<CIOObject*>(flow.ICGet(0)), true};
    case kEndAE: return {static_cast<CIOObject*>(flow.AEGet(0)), true};
    case kEndAF: return {static_cast<CIOObject*>(flow.AFGet(0)), true};
    case kEndAWB: return {static_cast<CIOObject*>(flow.AWBGet(0)), true};
    case kEndLSC: return {named("FlowLSC200"), false};
    case kEndToneCurve: return {named("FlowToneCurve00"), false};
    case kEndDPC: return {named("FlowDPC00"), false};
    case kEndLTM: return {named("FlowLTM00"), false};
    case kEndFDProc: return {named("FlowFDProcVuno00"), false};
    case kEndVisionRes: return {named("FlowVisionRes00"), false};
    case kEndFEStat: return {flow.FEStatGet(0), false};
    case kEndFramevault: return {flow.FramevaultGet(), true};
    case kEndPDAF: return {flow.PDAFGet(), true};
    case kEndGDEProc: return {flow.GDEProcGet(), true};
    case kEndFDMap: return {flow.FDProcMapGet(), true};
    case kEndVideoFlow: return {flow.VideoFlowGet(), true};
    case kEndStillFlow: return {flow.StillFlowGet(), true};
    case kEndAlgoControl: return {flow.AlgoControlGet(), true};
    case kEndUserAgent: return {flow.UserAgentGet(), true};
    case kEndFDDcn: return {flow.FDDcnProcGet(), true};
    case kEndADDcn: return {flow.ADDcnProcGet(), true};
    case kEndKey: return {flow.KeypointGet(), true};
    case kEndPartModel: return {flow.DpmProcGet(), true};
    case kEndLensController: return {flow.LensController(), true};
    case kEndFOD: return {flow.FODGet(), true};
    case kEndSink: return {flow.SinkGet(), true};
    default: return {nullptr, false};
  }
}

CPipe* OutputOf(End const& e, sImageFlowEndpoint const& p) {
  if (e.object == nullptr) return nullptr;
  if (!e.multi) return e.object->OutputPipe(p.index);
  return e.object->OutputPipe(static_cast<CMultiFilter*>(e.object)->OutputIndexCompose(0, p.port, p.index));
}

// Pipes whose ends are not wired by the channel's binding (the flow
// connection, face detection and the secondary statistics wire them).
std::map<std::string, char const*> const kNotByBind = {
    // suffix -> which end stays open: "P" producer, "C" consumer, "PC" both
    {"Framevault2FDDcn", "C"}, {"Algo2FDDCN", "C"}, {"GDEDepth", "PC"}, {"GDENormalizedDepth", "PC"},
    {"ICStatOut1", "C"},       {"IC2LC", "C"},      {"FDDCN", "PC"},    {"FDDCN_D", "PC"},
    {"ADDCN", "PC"},           {"ADDCN-AE", "PC"},  {"GAZNDCN", "PC"},  {"Algo2AE", "C"},
    {"Algo2AF", "C"},          {"Algo2AWB", "C"},   {"Algo2LSC", "C"},  {"GDE2AEIR", "C"},
};

// What reaches a lens controller that records its lens-device calls.
struct LensCall {
  unsigned long channel;
  void *focus, *stabilisation, *sensor, *context;
};
std::vector<LensCall> gLensCalls;
int gNvmExchanges;

class RecordingLens : public CLensControllerVuno {
 public:
  RecordingLens() : CLensControllerVuno("TESTRecLC", nullptr, 40, 96, 4) {}
  int SetupLensDeviceByChannel(unsigned long ch, void* f, void* s, void* n, void* c) override {
    gLensCalls.push_back({ch, f, s, n, c});
    return 0;
  }
  int NVMDataExchange() override { return ++gNvmExchanges, 0; }
};

class LensFlow : public CImageFlowVuno {
 public:
  using CImageFlowVuno::CImageFlowVuno;
  CObject* LensControllerGet() override { return &lens; }
  RecordingLens lens;
};

class StillFocus : public CAutoFocusDevice {
 public:
  StillFocus() : CAutoFocusDevice("TESTFocus", nullptr, 0x0C, nullptr) {}
  int MoveToPosition(u16) override { return 0; }
};

// Waiting for a camera's start hands the devices it found to the lens
// controller: the focus actuator and the sensor, for channels 0 to 2 with a
// focus actuator (channel 1 then exchanges the module memory too); channel 3
// and a camera without a focus actuator hand nothing.
TEST_F(ImageFlow, WaitHardwareHandsTheLensDevicesToTheLensController) {
  ASSERT_TRUE(RunInTask(
      [] {
        NoHost host;
        LensFlow flow("Flow", nullptr, 40, &host, 4);
        FlowUp(flow);
        StillFocus focus;
        for (unsigned long ch = 0; ch < 4; ++ch) {
          ASSERT_EQ(flow.Init(ch), 0);
          auto* ic = static_cast<CImageCaptureVano*>(flow.ICGet(ch));
          ASSERT_NE(ic, nullptr);
          ic->FocusDeviceSet(ch == 2 ? nullptr : &focus);
          EXPECT_EQ(flow.WaitHardware(ch), 0);
          ic->FocusDeviceSet(nullptr);
        }
        ASSERT_EQ(gLensCalls.size(), 2u);
        for (unsigned long ch = 0; ch < 2; ++ch) {
          EXPECT_EQ(gLensCalls[ch].channel, ch);
          EXPECT_EQ(gLensCalls[ch].focus, &focus);
          EXPECT_EQ(gLensCalls[ch].stabilisation, nullptr);
          EXPECT_EQ(gLensCalls[ch].sensor, static_cast<CImageCaptureVano*>(flow.ICGet(ch))->SensorDeviceGet());
          EXPECT_EQ(gLensCalls[ch].context, static_cast<CImageCaptureVano*>(flow.ICGet(ch))->FocusStateMachineGet());
          EXPECT_NE(gLensCalls[ch].context, nullptr);
        }
        EXPECT_EQ(gNvmExchanges, 1);
        for (unsigned long ch = 0; ch < 4; ++ch) flow.DeInit(ch);
      },
      {}, 60 * board::kSecond));
}

TEST_F(ImageFlow, EveryPipeOfAChannelHasItsDepthAndTheEndsOfTheTable) {
  ASSERT_TRUE(RunInTask(
      [] {
        NoHost host;
        CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
        FlowUp(flow);
        ChannelUp(flow, 0);
        u32 n = 0;
        sImageFlowPipeEntry const* table = ImageFlowPipeTable(&n);
        EXPECT_EQ(n, 82u);
        for (u32 k = 0; k < n; k++) {
          sImageFlowPipeEntry const& e = table[k];
          std::string pipeName = std::string("Flow") + e.suffix + "00";
          SCOPED_TRACE(pipeName);
          auto* p = static_cast<CPipe*>(CObject::GetByName(pipeName.c_str()));
          ASSERT_NE(p, nullptr);
          EXPECT_EQ(flow.ChannelPipeGet(0, e.filter, e.slot), p);
          EXPECT_EQ(p->Depth(), (int)(e.depth != 0 ? e.depth : 3));
          auto open = kNotByBind.find(e.suffix);
          bool producerOpen = open != kNotByBind.end() && std::strchr(open->second, 'P') != nullptr;
          bool consumerOpen = open != kNotByBind.end() && std::strchr(open->second, 'C') != nullptr;
          End consumer = Resolve(flow, e.consumer.end);
          if (consumer.object != nullptr && !consumerOpen) {
            EXPECT_EQ(p->Consumer(), InputOwner(flow, consumer.object)) << "consumer " << e.consumer.end;
          } else {
            EXPECT_EQ(p->Consumer(), nullptr) << "no consumer";
          }
          End producer = Resolve(flow, e.producer.end);
          if (producer.object != nullptr && e.producer.end != kEndNone) {
            EXPECT_EQ(OutputOf(producer, e.producer) == p, !producerOpen) << "producer " << e.producer.end;
          }
        }
        // The shared motion pipes: one output per channel to its capture
        // object, one to the lens controller.
        auto* motion = static_cast<CPipe*>(CObject::GetByName("FlowMotionOut0"));
        ASSERT_NE(motion, nullptr);
        EXPECT_EQ(motion->Depth(), 3);
        EXPECT_EQ(motion->Consumer(), InputOwner(flow, flow.ICGet(0)));
        auto* lens = static_cast<CPipe*>(CObject::GetByName("FlowMotion2LensController3"));
        ASSERT_NE(lens, nullptr);
        EXPECT_EQ(lens->Consumer(), flow.LensController());
        ChannelDown(flow, 0);
      },
      {}, 60 * board::kSecond));
}

// A channel's reset puts its exposure and white-balance filters back to their
// start, at once: a locked exposure of a session and a manual white balance
// (back to the automatic scheme) are gone after it; the other channel keeps
// its own.
TEST_F(ImageFlow, AChannelResetStartsItsExposureAndWhiteBalanceOver) {
  static u8 locked[2], session[2];
  static u32 manual[2];
  static int rc = -2;
  ASSERT_TRUE(RunInTask(
      [] {
        NoHost host;
        CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
        FlowUp(flow);
        ChannelUp(flow, 0);
        ChannelUp(flow, 1);
        sImageFlowChannelDescr const* d[2] = {flow.ChannelDescrGet(0), flow.ChannelDescrGet(1)};
        for (unsigned long ch = 0; ch < 2; ++ch) {
          ASSERT_NE(d[ch]->hAE, nullptr);
          ASSERT_NE(d[ch]->hAE->Record(ch), nullptr);
          ASSERT_NE(d[ch]->hAWB, nullptr);
          ASSERT_NE(d[ch]->hAWB->Core(ch), nullptr);
          d[ch]->hAE->Record(ch)->locked = 1;
          d[ch]->hAE->Record(ch)->session = 3;
          d[ch]->hAWB->Core(ch)->SetScheme(kAWBSchemeManual);
        }
        rc = flow.Reset(0);
        for (unsigned long ch = 0; ch < 2; ++ch) {
          locked[ch] = d[ch]->hAE->Record(ch)->locked;
          session[ch] = d[ch]->hAE->Record(ch)->session;
          manual[ch] = d[ch]->hAWB->Core(ch)->GetScheme() == kAWBSchemeManual;
        }
        ChannelDown(flow, 1);
        ChannelDown(flow, 0);
      },
      {}, 60 * board::kSecond));
  EXPECT_NE(rc, -2);
  EXPECT_EQ(locked[0], 0u);
  EXPECT_EQ(session[0], 255u);
  EXPECT_EQ(manual[0], 0u);
  EXPECT_EQ(locked[1], 1u);
  EXPECT_EQ(session[1], 3u);
  EXPECT_EQ(manual[1], 1u);
}

// A few connections of each kind, and what a flow connection changes.
TEST_F(ImageFlow, BindingAndFlowConnectionsWireThePinsOfEachKindOfFilter) {
  ASSERT_TRUE(RunInTask(
      [] {
        NoHost host;
        CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
        FlowUp(flow);
        ChannelUp(flow, 2);
        auto pipe = [](char const* n) { return static_cast<CPipe*>(CObject::GetByName(n)); };
        auto* ae = static_cast<CMultiFilter*>(flow.AEGet(2));
        auto* algo = flow.AlgoControlGet();
        auto* gde = flow.GDEProcGet();
        CFEStatVuno* stat = flow.FEStatGet(2);
        struct Case {
          char const* what;
          CPipe* got;
          char const* expected;  // null: unbound
        } const cases[] = {
            // single-channel filter to a multi-channel one
            {"AE input (2,0,0)", ae->InputPipe(ae->IndexCompose(2, 0, 0)), "FlowStat2AE02"},
            {"AE input (2,0,1)", ae->InputPipe(ae->IndexCompose(2, 0, 1)), "Flowhdrout02"},
            {"statistics input 0", stat->InputPipe(0), "FlowICStatOut002"},
            {"statistics output 6", stat->OutputPipe(6), "FlowStat2FOD02"},
            // multi to multi, the controller's second input port
            {"controller input (2,1,6)", algo->InputPipe(algo->IndexCompose(2, 1, 6)), "FlowFramevaultOut02"},
            {"controller input (2,1,11)", algo->InputPipe(algo->IndexCompose(2, 1, 11)), "FlowFOD2Algo02"},
            // the depth engine's input 0 takes the rescaled frames
            {"depth engine input (2,0,0)", gde->InputPipe(gde->IndexCompose(2, 0, 0)), "FlowVFlowFVRscl02"},
            {"depth engine input (2,0,2)", gde->InputPipe(gde->IndexCompose(2, 0, 2)), nullptr},
            // a channel's pins leave the other channels' alone
            {"AE input (0,0,0)", ae->InputPipe(ae->IndexCompose(0, 0, 0)), nullptr},
        };
        for (auto const& c : cases) {
          if (c.expected == nullptr) {
            EXPECT_EQ(c.got, nullptr) << c.what;
          } else {
            ASSERT_NE(c.got, nullptr) << c.what;
            EXPECT_STRCASEEQ(c.got->Name(), c.expected) << c.what;
          }
        }
        // Pools: the statistics filter's and the video flow's.
        EXPECT_EQ(stat->Pool(0), flow.ChannelPoolGet(2, FILTER_FESTAT, 0));
        auto* vflow = flow.VideoFlowGet();
        EXPECT_EQ(vflow->Pool(vflow->PoolIndexCompose(2, 0, 15)), CImageFlow::fdMapPool);

        // The controller's statistics: the 3A filters read the controller,
        // the statistics filter has no input and no pool, and the video
        // flow holds the statistics pool.
        flow.MakeFlowConnection(2, 0, 1, false);
        EXPECT_EQ(ae->InputPipe(ae->IndexCompose(2, 0, 0)), pipe("FlowAlgo2AE02"));
        EXPECT_EQ(stat->InputPipe(0), nullptr);
        EXPECT_EQ(stat->Pool(0), nullptr);
        EXPECT_EQ(vflow->Pool(vflow->PoolIndexCompose(2, 0, 13)), flow.ChannelPoolGet(2, FILTER_FESTAT, 0));
        // The face-detection network takes the frame history's frames; with
        // no GAZN network the attention network's output 0 stays open.
        auto* fd = flow.FDDcnProcGet();
        auto* attn = flow.ADDcnProcGet();
        EXPECT_EQ(fd->InputPipe(fd->IndexCompose(2, 0, 0)), pipe("FlowFramevault2FDDcn02"));
        EXPECT_EQ(attn->OutputPipe(attn->OutputIndexCompose(2, 0, 0)), nullptr);
        EXPECT_EQ(ae->InputPipe(ae->IndexCompose(2, 0, 3)), pipe("FlowADDCN-AE02"));
        EXPECT_EQ(pipe("FlowIC2LC02")->Consumer(), flow.LensController());
        // Back to the front-end statistics.
        flow.MakeFlowConnection(2, 0, 0, false);
        EXPECT_EQ(ae->InputPipe(ae->IndexCompose(2, 0, 0)), pipe("FlowStat2AE02"));
        EXPECT_EQ(stat->Pool(0), flow.ChannelPoolGet(2, FILTER_FESTAT, 0));
        EXPECT_EQ(vflow->Pool(vflow->PoolIndexCompose(2, 0, 13)), nullptr);

        // Unbinding leaves no pin of the channel wired.
        flow.Unbind(2);
        u32 n = 0;
        sImageFlowPipeEntry const* table = ImageFlowPipeTable(&n);
        for (u32 k = 0; k < n; k++) {
          CPipe* p = flow.ChannelPipeGet(2, table[k].filter, table[k].slot);
          if (p != nullptr) {
            EXPECT_EQ(p->Consumer(), nullptr) << p->Name();
          }
        }
        EXPECT_EQ(stat->Pool(0), nullptr);
        // The motion reaching the lens of every channel stays.
        for (char const* n : {"FlowMotion2LensController0", "FlowMotion2LensController2"})
          EXPECT_EQ(pipe(n)->Consumer(), flow.LensController()) << n;
        EXPECT_EQ(flow.ChannelTearDown(2), 0);
        flow.DeInit(2);
      },
      {}, 60 * board::kSecond));
}

// Operations on a channel pair: the secondary statistics of channel 2 go to
// channel 0's statistics filter; the AWB connection feeds a channel's AWB
// from its pair's statistics, and the default connection undoes it.
TEST_F(ImageFlow, PairOperationsRewireOnlyThePairAndAreUndone) {
  ASSERT_TRUE(RunInTask(
      [] {
        NoHost host;
        CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
        FlowUp(flow);
        for (unsigned long ch : {0ul, 1ul, 2ul}) ChannelUp(flow, ch);
        auto pipe = [](char const* n) { return static_cast<CPipe*>(CObject::GetByName(n)); };
        auto* ic2 = static_cast<CMultiFilter*>(flow.ICGet(2));
        CFEStatVuno* stat0 = flow.FEStatGet(0);
        flow.BindFEStatSecondary(2, 1, 0);
        EXPECT_EQ(stat0->InputPipe(0), pipe("FlowICStatOut102"));
        EXPECT_EQ(ic2->OutputPipe(ic2->OutputIndexCompose(0, 0, 2)), pipe("FlowICStatOut102"));
        EXPECT_EQ(flow.ChannelDescrVunoGet(2)->secondaryStatEnable, 1u);
        flow.BindFEStatSecondary(2, 0, 0);
        EXPECT_EQ(ic2->OutputPipe(ic2->OutputIndexCompose(0, 0, 2)), nullptr);
        EXPECT_EQ(flow.ChannelDescrVunoGet(2)->secondaryStatEnable, 0u);

        // Channels 0 and 1 share the back AWB: type 2 on channel 1.
        auto* awb = static_cast<CMultiFilter*>(flow.AWBGet(1));
        ASSERT_EQ(awb, static_cast<CMultiFilter*>(flow.AWBGet(0)));
        flow.MakeFlowConnection(1, IMAGEFLOW_CONNECTION_AWB, 0, false);
        EXPECT_EQ(awb->InputPipe(awb->IndexCompose(1, 0, 1)), pipe("FlowStat2AWB00"));
        EXPECT_EQ(awb->InputPipe(awb->IndexCompose(0, 0, 0)), nullptr);
        EXPECT_EQ(flow.ChannelDescrVunoGet(1)->connectionType, (u32)IMAGEFLOW_CONNECTION_AWB);
        flow.RestoreDefautFlowConnection(1, IMAGEFLOW_CONNECTION_AWB);
        EXPECT_EQ(awb->InputPipe(awb->IndexCompose(0, 0, 0)), pipe("FlowStat2AWB00"));
        EXPECT_EQ(awb->InputPipe(awb->IndexCompose(1, 0, 0)), pipe("FlowStat2AWB01"));
        EXPECT_EQ(awb->InputPipe(awb->IndexCompose(1, 0, 1)), nullptr);
        // Channel 3 has no AWB filter.
        EXPECT_EQ(flow.AWBGet(3), nullptr);

        // A channel torn down while its pair still holds its pipes: the
        // pair lets go of them (and takes its own back) first.
        flow.MakeFlowConnection(0, IMAGEFLOW_CONNECTION_AWB, 0, false);
        EXPECT_EQ(awb->InputPipe(awb->IndexCompose(0, 0, 1)), pipe("FlowStat2AWB01"));
        flow.BindFEStatSecondary(2, 1, 0);
        EXPECT_EQ(stat0->InputPipe(0), pipe("FlowICStatOut102"));
        ChannelDown(flow, 2);
        EXPECT_EQ(stat0->InputPipe(0), nullptr);
        flow.MakeFlowConnection(1, IMAGEFLOW_CONNECTION_HDR, 0, false);
        EXPECT_EQ(stat0->OutputPipe(3), pipe("FlowStat2HDR01"));
        ChannelDown(flow, 1);
        EXPECT_EQ(stat0->OutputPipe(3), pipe("FlowStat2HDR00"));
        EXPECT_EQ(awb->InputPipe(awb->IndexCompose(0, 0, 1)), nullptr);
        ChannelDown(flow, 0);
      },
      {}, 60 * board::kSecond));
}

// The whole life of a channel, twice, on a flow that stays up: heap, host
// blocks, semaphores and mailboxes come back to where they were.
TEST_F(ImageFlow, ChannelLifeTwiceLeavesNothingBehind) {
  ASSERT_TRUE(RunInTask(
      [] {
        NoHost host;
        CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
        FlowUp(flow);
        ASSERT_EQ(flow.Start(), 0);
        // The first channel's life also spawns what stays (the sink's task),
        // and each channel's first life its processing-control drivers, kept
        // while the controller lives.
        ChannelUp(flow, 0);
        ChannelDown(flow, 0);
        ChannelUp(flow, 1);
        ChannelDown(flow, 1);
        u64 const heap = heap_space_allocated();
        u64 const blocks = HostBlocks();
        long const semas = SemaphoresFree(), boxes = MailboxesFree();
        u64 const setUp = CImageFlow::channelSetupCnt;
        for (int round = 0; round < 2; round++) {
          SCOPED_TRACE(round);
          ChannelUp(flow, 1);
          EXPECT_EQ(CImageFlow::channelSetupCnt, setUp + 1);
          EXPECT_NE(CImageFlow::fdMapPool, nullptr);
          EXPECT_NE(flow.FPCPoolGet(), nullptr);
          EXPECT_EQ(flow.MakeFlowConnection(1, 0, 0, false), 0);
          flow.StreamingModeSet(1, 0, false, false);
          flow.ChannelStart(1, 0);
          EXPECT_EQ(flow.ChannelDescrGet(1)->streaming, 1u);
          EXPECT_EQ(flow.ChannelStartCount(), 1u);
          EXPECT_EQ(flow.ChannelStop(1), 0);
          EXPECT_EQ(flow.ChannelDescrGet(1)->streaming, 0u);
          EXPECT_EQ(flow.ChannelStartCount(), 0u);
          ChannelDown(flow, 1);
          // The flow-wide pools go with the last channel; the shared ones stay.
          EXPECT_EQ(CImageFlow::fdMapPool, nullptr);
          EXPECT_EQ(flow.FPCPoolGet(), nullptr);
          EXPECT_NE(flow.SharedPoolGet(VunoBUFFPOOL_DOWNSCALE_RAW), nullptr);
          EXPECT_EQ(CObject::GetByName("FlowICOut01"), nullptr);
          EXPECT_EQ(CObject::GetByName("FlowFDProcVuno01"), nullptr);
          EXPECT_EQ(CImageFlow::channelSetupCnt, setUp);
          EXPECT_EQ(heap_space_allocated(), heap);
          EXPECT_EQ(HostBlocks(), blocks);
          EXPECT_EQ(SemaphoresFree(), semas);
          EXPECT_EQ(MailboxesFree(), boxes);
        }
        flow.Stop();
      },
      {}, 60 * board::kSecond));
}

// The whole flow, from power-on to power-off, gives back all it took (the
// second time round: the first channel life makes what the framework keeps).
TEST_F(ImageFlow, AFlowTornDownAndDeletedGivesBackEverything) {
  ASSERT_TRUE(RunInTask(
      [] {
        NoHost host;
        {
          CImageFlowVuno first("Flow", nullptr, 40, &host, 4);
          FlowUp(first);
          ChannelUp(first, 0);
        }
        u64 const heap = heap_space_allocated();
        u64 const blocks = HostBlocks();
        long const semas = SemaphoresFree(), boxes = MailboxesFree();
        {
          CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
          FlowUp(flow);
          EXPECT_GT(HostBlocks(), blocks);  // the shared pools on host memory
          ChannelUp(flow, 0);
          ChannelUp(flow, 1);
          // The destructor stops, unbinds and tears down what is left.
        }
        EXPECT_EQ(CObject::GetByName("FlowICOut01"), nullptr);
        EXPECT_EQ(CObject::GetByName("FlowVFlow"), nullptr);
        EXPECT_EQ(CImageFlow::channelSetupCnt, 0u);
        EXPECT_EQ(HostBlocks(), blocks);
        EXPECT_EQ(heap_space_allocated(), heap);
        EXPECT_EQ(SemaphoresFree(), semas);
        EXPECT_EQ(MailboxesFree(), boxes);
      },
      {}, 60 * board::kSecond));
}

// The infrared depth-engine pool exists only on the boards that have one.
TEST_F(ImageFlow, TheInfraredDepthPoolIsMadeOnlyOnItsPlatforms) {
  static bool made[2];
  for (u32 i = 0; i < 2; i++) {
    host::Config config;
    config.platformId = i == 0 ? 162 : 0xC3A1;
    ASSERT_TRUE(RunInTask(
        [i] {
          NoHost host;
          CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
          FlowUp(flow);
          made[i] = flow.SharedPoolGet(VunoBUFFPOOL_IR_GDE) != nullptr;
        },
        config, 60 * board::kSecond));
    Shutdown();
  }
  EXPECT_TRUE(made[0]);
  EXPECT_FALSE(made[1]);
}

// A job holding a raw buffer: disabling the channel's raw output waits for
// it, and frees the memory only once it is back.
TEST_F(ImageFlow, RawMemoryIsFreedOnlyWhenNoJobHoldsItsBuffer) {
  ASSERT_TRUE(RunInTask(
      [] {
        NoHost host;
        CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
        FlowUp(flow);
        ChannelUp(flow, 1);
        flow.LocalRawPoolSelect(1, RAW_POOL_LOCAL);
        u64 const before = HostBlocks();
        flow.ImageCaptureLocalRawOutEnable(1, 256, 128, 8, 3, false, false);
        EXPECT_EQ(HostBlocks(), before + 3);
        auto* raw = static_cast<CBufferPoolDiscrete*>(flow.ChannelPoolGet(1, FILTER_IC, 1));
        ASSERT_EQ(raw->BufferInPoolGet(), 3);
        CBuffer* held = raw->Get(0);  // a job takes one
        ASSERT_NE(held, nullptr);

        // A larger size: the new blocks wait for the held one to come home.
        static bool enabled;
        enabled = false;
        SpawnTask("Resize", 30, [&flow] {
          flow.ImageCaptureLocalRawOutEnable(1, 512, 128, 8, 3, false, false);
          enabled = true;
        });
        KS_delay(0, 5);
        EXPECT_FALSE(enabled);
        EXPECT_EQ(HostBlocks(), before + 3);  // none freed under the job
        raw->Return(held);
        KS_delay(0, 5);
        EXPECT_TRUE(enabled);
        EXPECT_EQ(HostBlocks(), before + 3);  // three of the new size
        EXPECT_EQ(raw->BufferInPoolGet(), 3);
        EXPECT_EQ(raw->PlaneSize(0), 512u * 8u);

        // Disable while a job holds a buffer: the same.
        held = raw->Get(0);
        static bool disabled;
        disabled = false;
        SpawnTask("Disable", 30, [&flow] {
          flow.ImageCaptureLocalRawOutDisable(1);
          disabled = true;
        });
        KS_delay(0, 5);
        EXPECT_FALSE(disabled);
        EXPECT_EQ(HostBlocks(), before + 3);
        raw->Return(held);
        KS_delay(0, 5);
        EXPECT_TRUE(disabled);
        EXPECT_EQ(HostBlocks(), before);
        ChannelDown(flow, 1);
      },
      {}, 60 * board::kSecond));
}

// The statistics pool grows to a larger buffer only once the buffers of the
// old one are back; an unchanged size allocates nothing.
TEST_F(ImageFlow, StatisticsMemoryIsReplacedOnlyWhenNoJobHoldsItsBuffer) {
  ASSERT_TRUE(RunInTask(
      [] {
        NoHost host;
        SizedFlow flow("Flow", nullptr, 40, &host, 4);
        FlowUp(flow);
        ChannelUp(flow, 0);
        auto* pool = static_cast<CBufferPoolStatic*>(flow.ChannelPoolGet(0, FILTER_FESTAT, 0));
        flow.statsSize = 1000;
        EXPECT_EQ(flow.StatsBufferMalloc(0), 0);
        void* first = flow.ChannelDescrVunoGet(0)->statsOutputBuffer;
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(pool->BufferInPoolGet(), 10);
        u64 heap = heap_space_allocated();
        EXPECT_EQ(flow.StatsBufferMalloc(0), 0);  // same size: nothing new
        EXPECT_EQ(heap_space_allocated(), heap);
        EXPECT_EQ(flow.ChannelDescrVunoGet(0)->statsOutputBuffer, first);

        CBuffer* held = pool->Get(0);
        ASSERT_NE(held, nullptr);
        flow.statsSize = 4000;
        static bool grown;
        grown = false;
        SpawnTask("Grow", 30, [&flow] {
          flow.StatsBufferMalloc(0);
          grown = true;
        });
        KS_delay(0, 5);
        EXPECT_FALSE(grown);
        EXPECT_EQ(flow.ChannelDescrVunoGet(0)->statsOutputBuffer, first);  // still the job's memory
        pool->Return(held);
        KS_delay(0, 5);
        EXPECT_TRUE(grown);
        EXPECT_NE(flow.ChannelDescrVunoGet(0)->statsOutputBuffer, first);
        EXPECT_EQ(pool->PlaneSize(0), 4000u);
        EXPECT_EQ(flow.StatsBufferFree(0), 0);
        EXPECT_EQ(flow.ChannelDescrVunoGet(0)->statsOutputBuffer, nullptr);
        ChannelDown(flow, 0);
      },
      {}, 60 * board::kSecond));
}

// Memory that features ask for: the face-detection map while any channel
// detects faces, the noise-reduction buffers while a channel holds them, the
// temporal-filter references until the channel goes.
TEST_F(ImageFlow, FeatureMemoryLivesAsLongAsItsUsers) {
  ASSERT_TRUE(RunInTask(
      [] {
        NoHost host;
        CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
        FlowUp(flow);
        u64 const base = HostBlocks();
        ChannelUp(flow, 0);
        ChannelUp(flow, 1);
        u64 const blocks = HostBlocks();
        // Face detection is counted once per channel, flow-wide.
        flow.FDEnable(0, 1);
        flow.FDEnable(0, 1);
        EXPECT_EQ(CImageFlow::fdActiveCnt, 1u);
        EXPECT_NE(CImageFlow::pFDMapMem, nullptr);
        EXPECT_EQ(CImageFlow::fdMapPool->BufferInPoolGet(), 5);
        flow.FDEnable(1, 1);
        EXPECT_EQ(HostBlocks(), blocks + 1);
        flow.FDDisable(0, 1);
        EXPECT_NE(CImageFlow::pFDMapMem, nullptr);
        flow.FDDisable(1, 1);
        EXPECT_EQ(CImageFlow::pFDMapMem, nullptr);
        EXPECT_EQ(HostBlocks(), blocks);
        flow.FDEnable(1, 1);
        EXPECT_NE(CImageFlow::pFDMapMem, nullptr);
        // Depth outputs for the face-detection network.
        flow.FDEnable(1, 2);
        CGDEProc* gde = flow.GDEProcGet();
        EXPECT_EQ(gde->OutputPipe(gde->OutputIndexCompose(1, 0, 2)), flow.ChannelPipeGet(1, FILTER_GDEPROC, 2));
        flow.FDDisable(1, 2);
        EXPECT_EQ(gde->OutputPipe(gde->OutputIndexCompose(1, 0, 2)), nullptr);

        // One low and one high noise-reduction buffer outside portrait mode;
        // the last channel's stop gives them back.
        flow.ChannelStart(0, 0);
        u64 const streaming = HostBlocks();
        EXPECT_EQ(flow.RequestMBNRBuffers(0, 0, 0), 0);
        EXPECT_EQ(HostBlocks(), streaming + 2);
        EXPECT_EQ(flow.RequestMBNRBuffers(0, 0, 0), 0);  // full: nothing more
        EXPECT_EQ(HostBlocks(), streaming + 2);
        EXPECT_EQ(flow.SharedPoolGet(VunoBUFFPOOL_SBS_LOW)->BufferInPoolGet(), 1);
        EXPECT_EQ(flow.MBNRChannelMask(), 1u);
        flow.ChannelStop(0);
        EXPECT_EQ(flow.MBNRChannelMask(), 0u);
        EXPECT_EQ(HostBlocks(), streaming);
        EXPECT_EQ(flow.SharedPoolGet(VunoBUFFPOOL_SBS_LOW)->BufferInPoolGet(), 0);

        // General processing of a streaming channel only sets its flag.
        flow.ChannelStart(1, 0);
        EXPECT_EQ(flow.GeneralProcessStart(1), 0);
        EXPECT_EQ(flow.ChannelDescrGet(1)->generalProcess, 1u);
        flow.ChannelStop(1);
        flow.GeneralProcessStop(1);
        EXPECT_EQ(flow.ChannelDescrGet(1)->generalProcess, 0u);

        // Two temporal-filter references; tear-down gives them back, and
        // the channel's face detection ends with it.
        u64 const before = HostBlocks();
        EXPECT_NE(flow.CTFBufferMalloc(1, 4096, 256), nullptr);
        EXPECT_EQ(HostBlocks(), before + 2);
        EXPECT_EQ(flow.ChannelPoolGet(1, FILTER_VIDEOFLOW, 12)->BufferInPoolGet(), 2);
        ChannelDown(flow, 1);
        ChannelDown(flow, 0);
        EXPECT_EQ(CImageFlow::fdActiveCnt, 0u);
        EXPECT_EQ(CImageFlow::pFDMapMem, nullptr);
        EXPECT_EQ(HostBlocks(), base);
      },
      {}, 60 * board::kSecond));
}

TEST_F(ImageFlow, BadRequestsAreRefusedAndLeaveNothingBehind) {
  ASSERT_TRUE(RunInTask(
      [this] {
        NoHost host;
        CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
        // Set-up before the flow is set up.
        EXPECT_EQ(flow.ChannelSetup(0, 3), -1);
        EXPECT_EQ(flow.ChannelDescrGet(0)->pipe, nullptr);
        FlowUp(flow);
        ChannelUp(flow, 0);
        ChannelDown(flow, 0);
        // Channel 2's first life leaves its processing-control drivers, kept
        // while the controller lives.
        ChannelUp(flow, 2);
        ChannelDown(flow, 2);
        u64 const heap = heap_space_allocated();
        u64 const blocks = HostBlocks();
        EXPECT_EQ(flow.ChannelSetup(4, 3), -1);  // channel out of range
        EXPECT_EQ(flow.Init(7), -1);
        EXPECT_EQ(flow.ChannelStart(9, 0), -1);
        EXPECT_EQ(flow.ChannelSetup(2, 0), -1);  // no depth
        EXPECT_EQ(flow.ChannelSetup(2, 3), -1);  // not initialised
        EXPECT_EQ(flow.ChannelDescrGet(2)->pipe, nullptr);
        EXPECT_EQ(flow.ChannelStart(2, 0), -1);  // start before set-up
        EXPECT_EQ(flow.ChannelTearDown(2), -1);  // tear-down of a channel never set up
        EXPECT_EQ(flow.Bind(2), -1);
        EXPECT_EQ(flow.BindDynamicBufferPool(2, IMAGEFLOW_DYN_POOL_PREVIEW, nullptr), -1);
        EXPECT_EQ(flow.ChannelDescrGet(9), nullptr);
        EXPECT_EQ(flow.ChannelPipeGet(9, FILTER_IC, 0), nullptr);
        EXPECT_EQ(heap_space_allocated(), heap);
        ChannelUp(flow, 2);
        EXPECT_EQ(flow.ChannelSetup(2, 3), -1);  // twice: refused, the first stays
        EXPECT_NE(flow.ChannelDescrGet(2)->pipe, nullptr);
        EXPECT_EQ(flow.DeInit(2), -1);       // its filters go only after its pipes
        EXPECT_EQ(flow.TearDown(), -1);      // nor the flow-wide set-up
        EXPECT_EQ(flow.ChannelStop(2), -1);  // stop of a channel that does not stream
        flow.ChannelStart(2, 0);
        EXPECT_EQ(flow.ChannelStart(2, 0), -1);  // started twice
        EXPECT_EQ(flow.ChannelStartCount(), 1u);
        EXPECT_EQ(flow.ChannelStop(2), 0);
        EXPECT_EQ(flow.ChannelStop(2), -1);  // stop twice
        EXPECT_EQ(flow.ChannelStartCount(), 0u);
        // More raw buffers than the channel's pool holds, then a size larger
        // than the shared pool was filled with.
        flow.LocalRawPoolSelect(2, RAW_POOL_LOCAL);
        EXPECT_EQ(flow.ImageCaptureLocalRawOutEnable(2, 256, 128, 8, 17, false, false), -1);
        flow.LocalRawPoolSelect(2, RAW_POOL_COMMON_DUAL_PRIME);
        flow.ImageCaptureLocalRawOutEnable(2, 256, 128, 8, 2, false, false);
        EXPECT_EQ(flow.ImageCaptureLocalRawOutEnable(2, 1024, 128, 8, 2, false, false), -1);
        EXPECT_EQ(flow.ImageCaptureLocalRawOutEnable(2, 256, 128, 8, 49, false, false), -1);
        // Tear-down while streaming stops the channel first.
        flow.ChannelStart(2, 0);
        ChannelDown(flow, 2);
        EXPECT_EQ(flow.ChannelDescrGet(2)->streaming, 0u);
        EXPECT_EQ(flow.ChannelStartCount(), 0u);
        EXPECT_EQ(heap_space_allocated(), heap);
        EXPECT_EQ(HostBlocks(), blocks);
        std::string const log = TerminalText();
        for (char const* line : {"channel 4 out of range", "ChannelSetup: channel 0: the flow or the channel is not",
                                 "ChannelStart: channel 2 is not set up", "channel 2 is already set up",
                                 "ChannelStop: channel 2 is not streaming", "17 raw buffers asked, at most 16",
                                 "DeInit: channel 2 is still set up", "TearDown: channel 2 is still set up",
                                 "the shared pool's are", "ChannelTearDown: channel 2 is streaming"})
          EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
      },
      {}, 60 * board::kSecond));
}

}  // namespace
