// The processing controller's command set walked id by id through its
// proxies (a posted block as a proxy builds it for the ids no proxy sends):
// each case gives the payload, the result, the reply and the effect on the
// channel's descriptor or on a recording hardware share. Then the table's
// own checks on every row (a short block, an index one above its limit:
// refused, nothing changed) and the waits of ids 177 and 204.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "AlgoControlSetupServices.h"
#include "AlgoControlStandIn.h"
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "drivers/Distortion/CDistDrv.h"
#include "drivers/VIS/CVisCtrlDrv.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "fwtest/framework.h"
#include "lumo/CFSM.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoMsg.h"
#include "rtxcapi.h"

namespace {

constexpr unsigned long kChannels = 4, kCh = 1;

// The controller with its hardware share recorded.
class CmdRig : public algotest::Rig {
 public:
  using Rig::Rig;
  using CAlgoControl::SendCmd;
  int DownstreamInit(unsigned long c, CObject* v, CObject* s, CIspEngineClientVuno* e) override {
    calls.push_back("DownstreamInit " + std::to_string(c) + (v == video ? " video" : "") + (s == nullptr ? "" : " still") +
                    (e == nullptr ? "" : " client"));
    return 0;
  }
  int SetComponentRegion(unsigned long c, int comp, sBTRect const* r) override {
    calls.push_back("SetComponentRegion " + std::to_string(c) + " " + std::to_string(comp) + " " +
                    std::to_string(r->x) + "," + std::to_string(r->y) + "," + std::to_string(r->width) + "," +
                    std::to_string(r->height));
    return 0;
  }
  int EnableComponent(unsigned long c, int comp, bool on) override {
    calls.push_back("EnableComponent " + std::to_string(comp) + " " + std::to_string(on));
    return 0;
  }
  // A colour block that records what reaches it; without one (the base
  // controller's answer) the gamma and output-conversion rows are refused.
  bool colourBlock = true;
  int GammaTableAccess(unsigned long c, u16* data, u16 start, u16 read, u16 count, bool b) override {
    if (!colourBlock) return CAlgoControl::GammaTableAccess(c, data, start, read, count, b);
    calls.push_back("GammaTableAccess " + std::to_string(start) + " " + std::to_string(read) + " " +
                    std::to_string(count) + " " + std::to_string(data[count - 1]));
    return 0;
  }
  int OutputConversionStore(unsigned long c, u32 flow, i16 const* coeff, sCLRProcCSCSettings const* cs) override {
    if (!colourBlock) return CAlgoControl::OutputConversionStore(c, flow, coeff, cs);
    calls.push_back("OutputConversionStore " + std::to_string(flow) +
                    (coeff != nullptr ? " coefficients " + std::to_string(coeff[8]) : "") +
                    (cs != nullptr ? " settings " + std::to_string(cs->highClip[0]) : ""));
    return 0;
  }
  void ParamReset(unsigned long c) override {
    calls.push_back("ParamReset " + std::to_string(c));
    CAlgoControl::ParamReset(c);
  }
  u32 ComputeMsMbnrM$Config(u32 w, u32 h, bool, bool, bool, sMsMbnrM$ConfigInfo* info, u32 c, u32 limit) override {
    calls.push_back("ComputeMsMbnr " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(c) + " " +
                    std::to_string(limit));
    info->topLevel = 3;
    return 0;
  }
  std::string Last() const { return calls.empty() ? "" : calls.back(); }
  std::vector<std::string> calls;
  CObject* video = reinterpret_cast<CObject*>(uintptr_t(0x1000));
};

// A command no proxy posts, as a proxy would build it; the reply fields.
int Post(CmdRig* a, u32 id, std::vector<u8> fields, std::vector<u8>* reply = nullptr) {
  u8 refused = 0;
  std::vector<u8> out(fields.size());
  int const rc = a->SendCmd(id, kCh, fields.data(), u32(fields.size()), out.data(), u32(out.size()), true, &refused);
  if (reply) *reply = out;
  return rc != 0 || refused ? -1 : 0;
}
template <class T>
void Put(std::vector<u8>& f, u32 at, T v) {
  if (f.size() < at + sizeof v) f.resize(at + sizeof v);
  std::memcpy(f.data() + at, &v, sizeof v);
}
template <class T>
T Get(std::vector<u8> const& f, u32 at) {
  T v;
  std::memcpy(&v, f.data() + at, sizeof v);
  return v;
}

struct Case {
  u32 id;
  std::function<int()> send;    // through the proxy: its result
  std::function<void()> check;  // the reply and the effect
};

void OnFramework(std::function<void(CmdRig*)> body, int requests = 2) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, [&] {
    CmdRig* a = new CmdRig(4, kChannels, requests);
    body(a);
    delete a;
    algotest::ServicesEnd();
  }));
}

TEST(AlgoControlCmdTable, EveryIdThroughItsProxy) {
  OnFramework([](CmdRig* a) {
    sAlgoControlChDescr& d = *a->Descriptor(kCh);
    sAlgoCmdSettings& s = d.ctl;
    sBTRect const rect{8, 16, 640, 480};
    u16 gains[3] = {300, 256, 400};
    i16 ccm[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};
    static u16 curve[257], ltmCurve[257];
    for (u32 i = 0; i < 257; ++i) curve[i] = u16(i * 255), ltmCurve[i] = u16(65535 - i);
    u8 ltmData[20 * 9];
    for (u32 i = 0; i < sizeof ltmData; ++i) ltmData[i] = u8(i);
    static sCIspBracketingTuningInfo tuning, readBack;
    std::memset(&tuning, 0, sizeof tuning);
    tuning.present = 1, tuning.count = 3, tuning.entry[2].rnfStrength = 77, tuning.entry[20].reserved2[9] = 0x5A;  // the record's last byte
    u8 knob = 0;
    u16 k[4] = {};
    u32 word = 0;
    float strength = 0;
    sLATable la{3, 0, {10, 100, 1000}, {5, 50, 90}}, laBack{};
    sLATableBias bias{1, -4, 0}, biasBack{};
    u32 ctf[16] = {};
    ctf[0] = 98304;  // 1.5 in Q16
    u8 dpc[64];
    std::memset(dpc, 0xA5, sizeof dpc);
    bool const fp[7] = {true, false, true, false, false, false, true};
    std::vector<u8> reply;
    u8 const sbs = 1;
    (void)sbs;

    Case const cases[] = {
        {0, [&] { return a->DownstreamInitCmd(kCh, a->video, nullptr, reinterpret_cast<CIspEngineClientVuno*>(8)); },
         [&] { EXPECT_EQ(a->Last(), "DownstreamInit 1 video client"); }},
        {1, [&] { return a->PropertyWrite(kCh, 5121, 3); }, [&] { EXPECT_EQ(d.dpmEn, 1); }},
        {2, [&] { return a->PropertyRead(kCh, 5121, &word); }, [&] { EXPECT_EQ(word, 1u); }},
        {3, [&] { return a->ComponentEnable(kCh, 12, true, true); }, [&] { EXPECT_EQ(a->Last(), "EnableComponent 12 1"); }},
        {4, [&] { return a->ComponentRegionSet(kCh, 7, &rect, true); },
         [&] { EXPECT_EQ(a->Last(), "SetComponentRegion 1 7 8,16,640,480"); }},
        {5,
         [&] {
           std::vector<u8> f;
           Put<i32>(f, 0, 9), Put<sBTRect>(f, 4, rect);
           return Post(a, 5, f);
         },
         [&] { EXPECT_EQ(a->Last(), "SetComponentRegion 1 9 8,16,640,480"); }},
        {6, [&] { return a->DPCEnable(kCh, true, true); }, [&] { EXPECT_EQ(d.dpcEn, 1); }},
        {7, [&] { return a->DefectivePixelTableConfig(kCh, dpc, sizeof dpc, 3, 77); },
         [&] {
           EXPECT_EQ(d.dpcTableSize[1], sizeof dpc);
           EXPECT_EQ(d.dpcTableParam[1], 77u);
           EXPECT_EQ(std::memcmp(d.dpcTable[1], dpc, sizeof dpc), 0);
           EXPECT_EQ(d.dpcTableSize[0], 0u);
         }},
        {8, [&] { return a->BLCConfig(kCh, 1, 256, 64, 64, 0, 1023, 10); },
         [&] { EXPECT_EQ(d.blackLevel[1], 4096); EXPECT_EQ(d.blcGain[1], 4369u); }},
        {9,
         [&] {
           std::vector<u8> f;
           Put<u16>(f, 0, 33);
           return Post(a, 9, f);
         },
         [&] { EXPECT_EQ(d.zeroBias, 33); }},
        {10, [&] { return Post(a, 10, {}); }, [] {}},
        {11, [&] { return a->RNFEnable(kCh, true); }, [&] { EXPECT_EQ(d.rnfEn, 1); }},
        {12, [&] { return a->RNFOptCenterSet(kCh, 100, 200); }, [] {}},  // the raw driver's (none here)
        {13, [&] { return a->RNFRadiusScaleSet(kCh, 300); }, [&] { EXPECT_EQ(d.rnfRadiusScale, 300); }},
        {14, [&] { return a->RNFBinningModeSet(kCh, 1, 1); }, [] {}},
        {15, [&] { return a->RNFKnobGainAdaptationEnable(kCh, true); }, [&] { EXPECT_EQ(s.rnfKnobGainAdaptEn, 1); }},
        {16,
         [&] {
           u16 g[8] = {1, 2, 3, 4, 5, 6, 7, 8};
           u8 kn[8] = {9, 8, 7, 6, 5, 4, 3, 2};
           return a->RNFKnobGainAdaptationTableSet(kCh, 12, g, kn);
         },
         [&] { EXPECT_EQ(d.rnfKnobGainAdaptCount, 8); }},
        {17,
         [&] {
           u16 g[8] = {};
           u8 kn[8] = {};
           u16 n = 0;
           int const rc = a->RNFKnobGainAdaptationTableGet(kCh, &n, g, kn);
           EXPECT_EQ(n, 8);
           EXPECT_EQ(g[7], 8);
           EXPECT_EQ(kn[0], 9);
           return rc;
         },
         [] {}},
        {18, [&] { return a->RNFRadialGainsInit(kCh, curve); }, [&] { EXPECT_EQ(d.rnfRadialGains[256], curve[256]); }},
        {19, [&] { return a->RNFKnobSet(kCh, 5); }, [&] { EXPECT_EQ(d.rnfKnobApplied, 5); }},
        {20, [&] { return a->RNFKnobGet(kCh, &knob); }, [&] { EXPECT_EQ(knob, 5); }},
        {21, [&] { return a->RNFStrengthSet(kCh, 90, 2); }, [&] { EXPECT_EQ(d.rnfStrength[2], 90); }},
        {22, [&] { return a->RNFStrengthGet(kCh, &knob, 2); }, [&] { EXPECT_EQ(knob, 90); }},
        {23,
         [&] {
           std::vector<u8> f;
           Put<u32>(f, 0, 2), Put<u8>(f, 4, 1);
           return Post(a, 23, f);
         },
         [&] { EXPECT_EQ(s.hrEn[2], 1); }},
        {24, [&] { return a->FSCLCropSet(kCh, &rect); }, [&] { EXPECT_EQ(d.fsclCrop.width, 640u); }},
        {25, [&] { return a->FSCLOutputSizeSet(kCh, 320, 240); },
         [&] { EXPECT_EQ(d.fsclOutSize, 320u | 240u << 16); EXPECT_EQ(d.fsclOutSizeChanged, 1); }},
        {26,
         [&] {
           u8 sensor[sAlgoControlChDescr::kPDAFSensorBytes] = {4, 3, 2, 1};
           return a->PDAFSensorSet(kCh, sensor);
         },
         [&] { EXPECT_EQ(d.pdafSensor[0], 4); }},
        {38, [&] { return a->SBSEnable(kCh, true); }, [&] { EXPECT_EQ(d.sbsEn, 1); }},
        {39, [&] { return a->DualRsclEnable(kCh, true, false); },
         [&] { EXPECT_EQ(s.rnfWidthShift, 1); EXPECT_EQ(d.dualRsclEn2, 0); }},
        {40, [&] { return a->MBNREnable(kCh, 2, true, 1); }, [&] { EXPECT_EQ(d.mbnrHwEn[1], 0); }},
        {41, [&] { return a->MBNRConfig(kCh, 7, 8, 4, 1); }, [&] { EXPECT_EQ(d.mbnrChanged, 1); }},
        {42,
         [&] {
           u8 rec[16] = {};
           int const rc = a->MBNRConfigGet(kCh, 1, rec);
           EXPECT_EQ(rec[0], 2);
           EXPECT_EQ(rec[4 + 1 + 8], 7);
           return rc;
         },
         [] {}},
        {43,
         [&] {
           std::vector<u8> f(12 + sizeof(sMsMbnrM$ConfigInfo));
           Put<u32>(f, 0, 1920), Put<u32>(f, 4, 1080), Put<u32>(f, 8, 5);
           return Post(a, 43, f, &reply);
         },
         [&] {
           EXPECT_EQ(a->Last(), "ComputeMsMbnr 1920x1080 5 200");
           EXPECT_EQ(Get<sMsMbnrM$ConfigInfo>(reply, 12).topLevel, 3);
         }},
        {44, [&] { return a->TFConfig(kCh, 3, 4, true, true); },
         [&] { EXPECT_EQ(s.tfConfig, 3u | 4u << 16); EXPECT_EQ(s.noiFlags & 4, 4); }},
        {45, [&] { return a->BufConfig(kCh, 3, false); }, [&] { EXPECT_EQ(s.ctfPixFmt, 4); }},
        {46, [&] { return a->TFEnable(kCh, false, true); },
         [&] { EXPECT_EQ(s.noiFlags, 0b0110); EXPECT_EQ(s.bypassTF, 1); }},
        {47, [&] { return a->TFTNRAverageEnable(kCh, 1, 2); },
         [&] { EXPECT_EQ(s.tnrAvgEn, 1); EXPECT_EQ(s.tnrAvgMode, 2u); }},
        {48, [&] { return a->TFTNRAverageFrameCountSet(kCh, 6); }, [&] { EXPECT_EQ(s.tnrAvgFrames, 6u); }},
        {49, [&] { return a->SHKnobSet(kCh, 11, 2); }, [&] { EXPECT_EQ(d.shKnob[2], 11); }},
        {50, [&] { return a->SHKnobGet(kCh, &knob, 2); }, [&] { EXPECT_EQ(knob, 11); }},
        {51, [&] { return a->NFKnobSet(kCh, 12); }, [&] { EXPECT_EQ(d.nfKnob, 12); }},
        {52, [&] { return a->NFKnobGet(kCh, &knob); }, [&] { EXPECT_EQ(knob, 12); }},
        {53, [&] { return a->CNFKnobSet(kCh, 70); }, [&] { EXPECT_EQ(d.luxCtrl->modes[kLACNF].ManualLevel, 70); }},
        {54, [&] { s.cnfKnob = 71; return a->CNFKnobGet(kCh, &knob); }, [&] { EXPECT_EQ(knob, 71); }},
        {55, [&] { return a->CNFEnable(kCh, true, true); }, [&] { EXPECT_EQ(d.cnfEn[1], 1); }},
        {56, [&] { return a->LuxAdaptationSuspend(kCh, 4); }, [&] { EXPECT_EQ(s.laSuspended[4], 1); }},
        {57, [&] { return a->LuxAdaptationResume(kCh, 4); }, [&] { EXPECT_EQ(s.laSuspended[4], 0); }},
        {58, [&] { return a->LuxAdaptationTableSet(kCh, 2, &la, &bias); },
         [&] { EXPECT_EQ(d.luxCtrl->tables[2].knobLevel[1], 50); EXPECT_EQ(d.luxCtrl->biases[2].value, -4); }},
        {59, [&] { return a->LuxAdaptationTableGet(kCh, 2, &laBack, &biasBack); },
         [&] { EXPECT_EQ(laBack.lightLevel[2], 1000); EXPECT_EQ(biasBack.BiasType, 1u); }},
        {60, [&] { return a->LuxAdaptationInputModeSet(kCh, kLuxScaleLinear); },
         [&] { EXPECT_EQ(d.luxCtrl->LuxScale, kLuxScaleLinear); }},
        {61, [&] { word = 9; return a->LuxAdaptationInputModeGet(kCh, &word); }, [&] { EXPECT_EQ(word, 0u); }},
        {62, [&] { return a->LuxAdaptationOpModeSet(kCh, 3, 1); }, [&] { EXPECT_EQ(d.luxCtrl->modes[3].Mode, 1u); }},
        {63, [&] { return a->SubBlockLock(kCh, 28, true, true); }, [&] { EXPECT_EQ(s.noiFlags & 8, 8); }},
        {64, [&] { return a->GammaMemAccess(kCh, curve, 0, 0, 257, false, true); },
         [&] {
           EXPECT_EQ(a->Last(), "GammaTableAccess 0 0 257 65280");
           EXPECT_EQ(d.gammaTable[256], 65280);
         }},
        {65, [&] { return a->CSCCoefficientsSet(kCh, ccm, 0, true); },
         [&] { EXPECT_EQ(a->Last(), "OutputConversionStore 0 coefficients 9"); }},
        {66,
         [&] {
           sCLRProcCSCSettings cs{};
           cs.highClip[0] = 1019;
           return a->CSCConfigSet(kCh, &cs, 1, true);
         },
         [&] { EXPECT_EQ(a->Last(), "OutputConversionStore 1 settings 1019"); }},
        {67, [&] { return a->ThumbnailConfigSet(kCh, 2, 1, 0, 0, true) | a->ThumbnailConfigSet(kCh, 2, 1, 0, 0, true); },
         [&] { EXPECT_EQ(s.hithCount, 1); EXPECT_EQ(s.hithSel[2], 1); }},
        {68,
         [&] {
           std::vector<u8> f;
           Put<u16>(f, 0, 2), Put<u16>(f, 2, 4);
           return Post(a, 68, f);
         },
         [&] { EXPECT_EQ(s.hithDownsample[1], 4); }},
        {69,
         [&] {
           std::vector<u8> f;
           Put<u32>(f, 0, 1), Put<u16>(f, 4, 16), Put<u16>(f, 6, 8);
           return Post(a, 69, f);
         },
         [&] { EXPECT_EQ(s.localHistWord, 16u | 8u << 16); }},
        {70, [&] { return a->LTMGridConfig(kCh, -3, 5, 16, 12, true); },
         [&] { EXPECT_EQ(s.ltmGrid[0], -3); EXPECT_EQ(s.ltmGridSize[1], 12); }},
        {71, [&] { return a->LTMRGBToneCurveEnable(kCh, true); }, [&] { EXPECT_EQ(d.bUseLtmRgbGTC, 1); }},
        {72, [&] { return a->LTMCompGainConfig(kCh, 1, 2, true); }, [] {}},  // the colour driver's (none here)
        {73, [&] { return a->LTMProcModeSet(kCh, 2); }, [&] { EXPECT_EQ(s.ltmProcMode, 2u); }},
        {74, [&] { return a->HITHBufferSizeGet(kCh, &word); },
         [&] { EXPECT_EQ(word, 19584u); EXPECT_EQ(s.hithLayout[2], 15488u); }},
        {75,
         [&] {
           static sBTRect r0{10, 20, 30, 40}, r1{1, 2, 3, 4};
           std::vector<u8> f = {1, 0, 2, 0, 0, 3, 7, 8};
           Put<u64>(f, 8, uintptr_t(&r0)), Put<u64>(f, 16, uintptr_t(&r1));
           Put<u16>(f, 24, 2), Put<u32>(f, 28, 3), Put<u32>(f, 32, 0xABCD);
           return Post(a, 75, f);
         },
         [&] {
           EXPECT_EQ(s.hithCount, 3);
           EXPECT_EQ(s.hithRect[0][2], 40u);
           EXPECT_EQ(s.hithRect[0][3], 60u);
           EXPECT_EQ(s.hithSel2[1], 8);
           EXPECT_EQ(s.localHistWord, 0xABCDu);
         }},
        {76, [&] { return a->CTFParamSet(kCh, ctf); }, [&] { EXPECT_EQ(s.ctfParams[0], 1.5f); EXPECT_EQ(s.ctfParamsSet, 1); }},
        {77, [&] { return a->SqrtToneCurveEnable(kCh, true); }, [&] { EXPECT_EQ(d.sqrtToneCurveEn, 1); }},
        {78, [&] { return a->LCEKnobSet(kCh, 33, 1); }, [&] { EXPECT_EQ(s.lceKnob[1], 33); }},
        {79, [&] { return a->LCEKnobGet(kCh, &knob, 1); }, [&] { EXPECT_EQ(knob, 33); }},
        {80, [&] { return a->ClrProcOutputFormatSet(kCh, 5, true); }, [&] { EXPECT_EQ(d.clrOutFormat, 5u); }},
        {81, [&] { return a->ClrProcCropSet(kCh, &rect, 0); }, [&] { EXPECT_EQ(d.clrCrop[0].height, 480u); }},
        {82, [&] { return a->ClrProcOutputEnable(kCh, true, 3); }, [&] { EXPECT_EQ(d.yccReq, 1); }},
        {83,
         [&] {
           u32 cfg[14] = {};
           cfg[11] = 1280, cfg[12] = 720;
           sBTRect r{};
           int const rc = a->BESOutputValidRectGet(kCh, cfg, &r);
           EXPECT_EQ(r.width, 1280u);
           return rc;
         },
         [] {}},
        {84, [&] { return a->OutputSizeSet(kCh, 1920, 1080, 8, 1920, 1088, 1); },
         [&] { EXPECT_EQ(d.outW[1], 1920); EXPECT_EQ(d.outExtraH[1], 0); }},
        {85, [&] { return a->OutputFormatSet(kCh, 2, 1, 0, true); }, [&] { EXPECT_EQ(d.besFormat[0], 2u); }},
        {86, [&] { return a->ScalerCropSet(kCh, &rect, 3); }, [&] { EXPECT_EQ(d.besScalerCrop[3].x, 8u); }},
        {87, [&] { return a->ChromaSampleOffsetSet(kCh, 1, 2, 2); }, [&] { EXPECT_EQ(d.chromaOffset[2][1], 2); }},
        {88, [&] { return a->Zoom1xCropSet(kCh, &rect, 2); }, [&] { EXPECT_EQ(d.zoom1xCrop[2].y, 16u); }},
        {89,
         [&] {
           std::vector<u8> f;
           for (u32 i = 0; i < 4; ++i) Put<u32>(f, 4 * i, 10 + i);
           return Post(a, 89, f);
         },
         [&] { EXPECT_EQ(a->mVisAlgParams[3], 13u); }},
        {90, [&] { return a->ScalerSharpnessKnobSet(kCh, 25); }, [&] { EXPECT_EQ(s.scalerSharpness, 10); }},
        {91, [&] { return a->ScalerSharpnessKnobGet(kCh, &knob); }, [&] { EXPECT_EQ(knob, 10); }},
        {92,
         [&] {
           a->mStripFrameCount = 17;
           return Post(a, 92, std::vector<u8>(4), &reply);
         },
         [&] { EXPECT_EQ(Get<u32>(reply, 0), 17u); }},
        {93, [&] { return a->OutputStreamEnable(kCh, 1, true, 0); }, [&] { EXPECT_EQ(d.En[1], 1); }},
        {94, [&] { return a->InterleaveSet(5, kCh); }, [&] { EXPECT_EQ(s.interleave, 1); }},
        {95, [&] { return a->AuxSclPyrConfig(kCh, true, false, 0x104); },
         [&] { EXPECT_EQ(d.auxPyr[0], 1); EXPECT_EQ(d.auxPyr[2], 4); }},
        {96,
         [&] {
           d.En[0] = 0, d.En[1] = 1, d.outW[1] = 1920, d.outH[1] = 1080;
           std::vector<u8> f(16);
           Put<u32>(f, 0, 4u << 10);
           return Post(a, 96, f, &reply);
         },
         [&] {
           EXPECT_EQ(Get<u32>(reply, 4), 480u);
           EXPECT_EQ(Get<u32>(reply, 8), 270u);
           EXPECT_EQ(Get<i32>(reply, 12), 0);
         }},
        {97, [&] { return a->TileGDCEnable(kCh, true, false, true, false); }, [&] { EXPECT_EQ(s.tileGDC[2], 1); }},
        {98, [&] { return a->TileGDCStrengthSet(kCh, 0.25f, 0.5f); },
         [&] { EXPECT_EQ(s.gdcStrength[1], 0.5f); EXPECT_EQ(s.gdcStrengthSet, 1); }},
        {99, [&] { return a->MaxGDCStrengthGet(kCh, &strength); }, [&] { EXPECT_FLOAT_EQ(strength, 0.6f); }},
        {100, [&] { return a->AuxSclCascadeEnable(kCh, true); }, [&] { EXPECT_EQ(s.auxSclCascade, 1u); }},
        {101, [&] { return a->YUVReplayEnable(kCh, true); },
         [&] { EXPECT_EQ(d.vioReplay, 1); EXPECT_EQ(s.yuvReplayChanged, 1); }},
        {102, [&] { return Post(a, 102, std::vector<u8>(8), &reply); },
         [&] { EXPECT_EQ(Get<u32>(reply, 4), 3176u); EXPECT_EQ(s.maxInputTileLines, 3176u); }},
        {177, [&] { return a->ReProcessingGo(kCh) == -1 ? 0 : -1; }, [] {}},  // no frame held: refused at once
        {184, [&] { return a->FDSuspend(true); }, [&] { EXPECT_EQ(a->mFdSuspended, 1); }},
        {185, [&] { return a->VisionResEnable(kCh, true, 3); }, [&] { EXPECT_EQ(s.visResEnable[3], 1); }},
        {186, [&] { return a->VisionResCropSet(kCh, rect, 3); },
         [&] { EXPECT_EQ(s.visResCrop[3].width, 640u); EXPECT_EQ(s.visResWidth[3], 0u); }},
        {187, [&] { return a->VisionResSizeSet(kCh, 320, 200, 2); },
         [&] { EXPECT_EQ(s.visResHeight[2], 200u); EXPECT_EQ(s.visResSizeChanged, 1); }},
        {188, [&] { return a->GDEEnable(kCh, true, false); },
         [&] { EXPECT_EQ(d.gdeEnPreview, 1); EXPECT_EQ(d.orderSync, 1); EXPECT_EQ(d.gdeEnStill, 0); }},
        {189, [&] { return a->SuspendAWB(kCh, true); }, [&] { EXPECT_EQ(d.awbSuspended, 1); }},
        {190, [&] { return a->MSControlEnable(0b0101); },
         [&] {
           EXPECT_EQ(a->Descriptor(0)->msEnabled, 1);
           EXPECT_EQ(a->Descriptor(1)->msEnabled, 0);
           EXPECT_EQ(a->Descriptor(2)->msEnabled, 1);
           EXPECT_EQ(a->mSyncConfig.participants, 2);
           EXPECT_EQ(a->mLastStarted[1], 0xFF);
         }},
        {191, [&] { return a->SlaveCameraProcessingConfig(kCh, 2); }, [&] { EXPECT_EQ(d.slaveCamProcMode, 2u); }},
        {192, [&] { return a->CameraProcessingConfig(kCh, 3); }, [&] { EXPECT_EQ(d.camProcMode, 3u); }},
        {193, [&] { return a->LTMMetaDataConfig(kCh, true); }, [&] { EXPECT_EQ(s.ltmMetaEn, 1); }},
        {196, [&] { return a->CTFStop(kCh); }, [&] { EXPECT_EQ(s.ctfStopped, 1); EXPECT_EQ(s.ctfStoppedToo, 1); }},
        {197, [&] { return a->FocusPixelEnable(kCh, fp); },
         [&] { EXPECT_EQ(s.focusPixelEn[6], 1); EXPECT_EQ(s.focusPixelEn[1], 0); }},
        {198, [&] { return a->RawPDPEnable(kCh, 7); }, [&] { EXPECT_EQ(s.rawPdpEn, 1); }},
        {199, [&] { return a->KeyPointConfigSet(kCh, 1, 2, 3, 4); },
         [&] { EXPECT_EQ(s.keyParams[0], 3); EXPECT_EQ(s.keyParams[3], 2); }},
        {200, [&] { return a->KeyPointEnableSet(kCh, true); }, [&] { EXPECT_EQ(s.keyEn, 1); }},
        {201, [&] { return a->KeyPointConfigGet(kCh, &k[0], &k[1], &k[2], &k[3]); },
         [&] { EXPECT_EQ(k[0], 1); EXPECT_EQ(k[1], 2); EXPECT_EQ(k[2], 3); EXPECT_EQ(k[3], 4); }},
        {202, [&] { return a->KeyPointEnableGet(kCh, &knob); }, [&] { EXPECT_EQ(knob, 1); }},
        {203, [&] { return a->SetMetaDataRequired(kCh, 64 + 5, true, 1); },
         [&] { EXPECT_EQ(s.metaRequired[1], u64(1) << 5); EXPECT_EQ(s.metaRequired[0], 0u); }},
        {204, [&] { return a->WaitOutputStreamChangeReady(kCh); }, [&] { EXPECT_EQ(d.outChangeWait, 0); }},
        {205, [&] { return a->ManualControlEnable(kCh, 5, 2); }, [&] { EXPECT_EQ(s.paramManual.mode[5], 2u); }},
        {206, [&] { return a->ManualControlConfigWB(kCh, gains, true); },
         [&] {
           EXPECT_EQ(s.paramManual.wbGain[1][0], 300); EXPECT_EQ(s.paramManual.wbGain[1][2], 256);
           EXPECT_EQ(s.paramManual.wbGain[1][3], 400); EXPECT_EQ(s.paramManual.wbGain[0][0], 0);
         }},
        {207, [&] { return a->ManualControlConfigCCM(kCh, ccm); }, [&] { EXPECT_EQ(s.paramManual.ccm[7], -8); }},
        {208, [&] { return a->ManualControlConfigGTC(kCh, curve); }, [&] { EXPECT_EQ(s.paramManual.gtc[256], curve[256]); }},
        {209, [&] { return a->ManualControlConfigLTM(kCh, true, 20, ltmData); },
         [&] {
           EXPECT_EQ(s.paramManual.ltmCapacity, 180u);
           EXPECT_EQ(s.paramManual.pLTMData[179], ltmData[179]);
           EXPECT_EQ(s.paramManual.ltmCount, 20); EXPECT_EQ(s.paramManual.ltmUpdated, 1);
         }},
        {210, [&] { return a->ManualControlConfigLTMGTC(kCh, ltmCurve); },
         [&] { EXPECT_EQ(s.paramManual.ltmGtc[0], 65535); }},
        {211, [&] { return a->BracketingTuningSet(kCh, &tuning); }, [&] { EXPECT_EQ(d.bracketing.entry[2].rnfStrength, 77); }},
        {212, [&] { return a->BracketingTuningGet(kCh, &readBack); },
         [&] { EXPECT_EQ(std::memcmp(&readBack, &tuning, sizeof tuning), 0); }},
        {213, [&] { return a->PDCRawEnable(kCh, false, true); }, [&] { EXPECT_EQ(d.pdcRawEn[1], 1); }},
        {214, [&] { return a->FPCDataEnable(kCh, true, false); }, [&] { EXPECT_EQ(d.fpcDataEn[0], 1); }},
        {215, [&] { return a->SpareWordSet(kCh, 0xFEED); }, [&] { EXPECT_EQ(s.spareWord, 0xFEEDu); }},
        {216, [&] { return a->Reset(kCh); }, [&] { EXPECT_EQ(a->Last(), "ParamReset 1"); }},
        {217, [&] { return a->VIOEnable(kCh, true); }, [&] { EXPECT_EQ(s.vioEnable, 1); }},
    };
    std::set<u32> covered;
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "id " << c.id);
      ASSERT_NE(CAlgoControl::ProcCmdGet(c.id), nullptr);
      fwtest::LogText().clear();
      EXPECT_EQ(c.send(), 0) << fwtest::LogText();
      EXPECT_EQ(fwtest::LogText().find("has no handler yet"), std::string::npos);
      c.check();
      covered.insert(c.id);
    }
    // Without a colour block the gamma and output-conversion rows are
    // refused and logged, the stored gamma table unchanged.
    a->colourBlock = false;
    for (Case const& c : cases)
      if (c.id >= 64 && c.id <= 66) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " without a colour block");
        fwtest::LogText().clear();
        EXPECT_EQ(c.send(), -1);
        EXPECT_NE(fwtest::LogText().find("refused"), std::string::npos) << fwtest::LogText();
      }
    EXPECT_EQ(d.gammaTable[256], 65280);
    // Every id but the lens-shading (27-37), face-detection (178-183) and
    // statistics ones (their own table's test) has its case.
    for (u32 id = 0; id < CAlgoControl::kCmdIds; ++id) {
      bool const elsewhere =
          (id >= 27 && id <= 37) || (id >= 178 && id <= 183) || CAlgoControl::StatCmdGet(id) != nullptr;
      EXPECT_TRUE(elsewhere || covered.count(id)) << "id " << id << " has no case";
    }
  });
}

// Every row with an argument size refuses a block one byte short; every
// row with an index limit refuses the index one above it and takes the
// limit itself past the dispatcher: logged, the settings unchanged.
// Properties whose owner is a driver: the fixed crop window reaches the
// distortion driver a half at a time (all ones keeps a half), 2050 the
// stabilisation driver's two switches, 2059 the back-end scaler's word; the
// two words read back, the crop windows do not. Without the drivers the
// words are kept all the same. The debug mask takes bit (v & 15), set or
// cleared by v's second digit; 101 only prints.
TEST(AlgoControlCmdTable, PropertiesReachTheDriversTheyName) {
  OnFramework([](CmdRig* a) {
    sAlgoControlChDescr& d = *a->Descriptor(kCh);
    CDistDrv dist("Dist", nullptr, 0, false);
    CISPBESScalerDrvVuno bes("BES", nullptr);
    a->DistortionDriverSet(&dist);
    d.drivers[kDrvBESProc] = &bes;
    ASSERT_NE(d.visCtrl, nullptr);
    EXPECT_EQ(a->PropertyWrite(kCh, 5125, 16u << 16 | 32), 0);
    EXPECT_EQ(a->PropertyWrite(kCh, 5126, 640u << 16 | 360), 0);
    EXPECT_EQ(a->PropertyWrite(kCh, 5125, 0xFFFFFFFF), 0);
    u32 const* crop = dist.DbgFixedCropGet();
    EXPECT_EQ(std::vector<u32>(crop, crop + 4), (std::vector<u32>{16, 32, 640, 360}));
    EXPECT_EQ(a->PropertyWrite(kCh, 2050, 2), 0);
    EXPECT_EQ(d.visCtrl->warpEnabled + 10 * d.visCtrl->stabEnabled, 1);
    EXPECT_EQ(a->PropertyWrite(kCh, 2059, 2), 0);
    EXPECT_EQ(bes.WarpTestMode(), 2u);
    u32 v = 7;
    EXPECT_EQ(a->PropertyRead(kCh, 2050, &v), 0);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(a->PropertyRead(kCh, 5125, &v), 0);
    EXPECT_EQ(v, 0u);
    d.drivers[kDrvBESProc] = nullptr;
    a->DistortionDriverSet(nullptr);
    EXPECT_EQ(a->PropertyWrite(kCh, 2059, 1), 0);
    EXPECT_EQ(a->PropertyWrite(kCh, 5126, 1), 0);
    EXPECT_EQ(bes.WarpTestMode(), 2u);
    EXPECT_EQ(a->PropertyRead(kCh, 2059, &v), 0);
    EXPECT_EQ(v, 1u);
    u32 const mask = a->mDebugMask;
    EXPECT_EQ(a->PropertyWrite(kCh, 5144, 0x13), 0);
    EXPECT_EQ(a->mDebugMask, mask | 8u);
    EXPECT_EQ(a->PropertyWrite(kCh, 5144, 101), 0);
    EXPECT_EQ(a->mDebugMask, mask | 8u);
    EXPECT_EQ(a->PropertyWrite(kCh, 5144, 0x03), 0);
    EXPECT_EQ(a->mDebugMask, mask & ~8u);
  });
}

TEST(AlgoControlCmdTable, ShortBlocksAndIndicesAboveTheirLimitAreRefused) {
  OnFramework([](CmdRig* a) {
    auto snapshot = [&] {
      std::vector<u8> v(sizeof(sAlgoControlChDescr) * kChannels);
      for (unsigned long c = 0; c < kChannels; ++c)
        std::memcpy(&v[c * sizeof(sAlgoControlChDescr)], a->Descriptor(c), sizeof(sAlgoControlChDescr));
      return v;
    };
    auto logged = [](char const* what) { return fwtest::LogText().find(what) != std::string::npos; };
    u32 limits = 0, sized = 0;
    for (u32 id = 0; id < CAlgoControl::kCmdIds; ++id) {
      sAlgoProcCmd const* row = CAlgoControl::ProcCmdGet(id);
      if (row == nullptr || row->noChannel || row->handler == &CAlgoControl::CmdStat) continue;
      SCOPED_TRACE(testing::Message() << "id " << id);
      std::vector<u8> f(row->argBytes + 8, 0);
      if (row->argBytes != 0) {
        ++sized;
        auto const before = snapshot();
        fwtest::LogText().clear();
        u8 refused = 0;
        EXPECT_EQ(a->SendCmd(id, kCh, f.data(), row->argBytes - 1u, nullptr, 0, true, &refused), 0);
        EXPECT_EQ(refused, 1u);
        EXPECT_TRUE(logged("short of")) << fwtest::LogText();
        EXPECT_TRUE(before == snapshot());
      }
      if (row->limitAt == sAlgoProcCmd::kNoLimit) continue;
      ++limits;
      u32 const over = row->limitMax + 1u;
      std::memcpy(f.data() + row->limitAt, &over, row->limitBytes);
      auto const before = snapshot();
      fwtest::LogText().clear();
      EXPECT_EQ(Post(a, id, std::vector<u8>(f.begin(), f.begin() + row->argBytes)), -1);
      EXPECT_TRUE(logged("above")) << fwtest::LogText();
      EXPECT_TRUE(before == snapshot());
      u32 const at = row->limitMax;
      std::memcpy(f.data() + row->limitAt, &at, row->limitBytes);
      fwtest::LogText().clear();
      Post(a, id, std::vector<u8>(f.begin(), f.begin() + row->argBytes));
      EXPECT_FALSE(logged("above") || logged("short of")) << fwtest::LogText();
    }
    EXPECT_GT(limits, 0u);
    EXPECT_GT(sized, 0u);
  });
}

// The handler-side refusals: a defect table past its 2,400-byte buffer, a
// manual LTM table the heap has no room for (the old table stays), a table
// command without its table, a re-processing go with no frame held.
TEST(AlgoControlCmdTable, HandlersRefuseWhatTheirBuffersCannotTake) {
  OnFramework([](CmdRig* a) {
    sAlgoControlChDescr& d = *a->Descriptor(kCh);
    static u8 big[2401];
    EXPECT_EQ(a->DefectivePixelTableConfig(kCh, big, 2400, 0, 1), 0);
    EXPECT_EQ(d.dpcTableSize[0], 2400u);
    EXPECT_EQ(a->DefectivePixelTableConfig(kCh, big, 2401, 0, 2), -1);
    EXPECT_EQ(d.dpcTableSize[0], 2400u);
    EXPECT_EQ(d.dpcTableParam[0], 1u);
    // A null table or size 0 clears the slot and keeps the parameter.
    EXPECT_EQ(a->DefectivePixelTableConfig(kCh, nullptr, 100, 0, 3), 0);
    EXPECT_EQ(d.dpcTableSize[0], 0u);
    EXPECT_EQ(d.dpcTableParam[0], 3u);

    static u8 data[30 * 9];
    EXPECT_EQ(a->ManualControlConfigLTM(kCh, true, 20, data), 0);
    u8* const table = d.ctl.paramManual.pLTMData;
    EXPECT_EQ(a->ManualControlConfigLTM(kCh, true, 10, data), 0);
    EXPECT_EQ(d.ctl.paramManual.pLTMData, table) << "a smaller table reuses the old one";
    lumoHeapFailAfter(0, 0);
    int const rc = a->ManualControlConfigLTM(kCh, false, 30, data);
    lumoHeapFailNone();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(d.ctl.paramManual.pLTMData, table);
    EXPECT_EQ(d.ctl.paramManual.ltmCapacity, 180u);
    EXPECT_EQ(d.ctl.paramManual.ltmCount, 10);
    EXPECT_EQ(a->ManualControlConfigLTM(kCh, true, 30, data), 0);
    EXPECT_EQ(d.ctl.paramManual.ltmCapacity, 270u);

    for (auto send : std::vector<std::function<int()>>{
             [&] { return a->ManualControlConfigGTC(kCh, nullptr); },
             [&] { return a->BracketingTuningGet(kCh, nullptr); },
             [&] { return a->LuxAdaptationTableGet(kCh, 0, nullptr, nullptr); },
             [&] { return a->ReProcessingGo(kCh); },
             [&] { return a->ManualControlConfigLTM(kCh, true, 3, nullptr); },
         })
      EXPECT_EQ(send(), -1);
  });
}

// A wait for an output change holds its sender while other tasks' commands
// come and go, and is released by its own record, not by the last command
// received (here by the channel's stop).
TEST(AlgoControlCmdTable, AnOutputChangeWaitIsReleasedByItsOwnRecord) {
  OnFramework([](CmdRig* a) {
    sAlgoControlChDescr& d = *a->Descriptor(kCh);
    EXPECT_EQ(a->WaitOutputStreamChangeReady(kCh), 0);  // nothing sent: at once
    u32 tag = 1;
    ASSERT_EQ(d.sentQueue->Put(0, 4, &tag), 0);
    volatile int released = 0;
    fwtest::SpawnTask("WAITER", 22, [&] {
      EXPECT_EQ(a->WaitOutputStreamChangeReady(kCh), 0);
      released = 1;
    });
    KS_delay(0, 5);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(d.outChangeWait, 1);
    // Another task's commands are answered meanwhile.
    EXPECT_EQ(a->RNFKnobSet(kCh, 9), 0);
    u8 knob = 0;
    EXPECT_EQ(a->RNFKnobGet(kCh, &knob), 0);
    EXPECT_EQ(knob, 9);
    KS_delay(0, 5);
    EXPECT_EQ(released, 0) << "the later commands' acknowledgements are their own";
    // A second wait while one is outstanding is refused.
    EXPECT_EQ(a->WaitOutputStreamChangeReady(kCh), -1);
    // The statistics intake would release it; a channel stop does too (no
    // statistics follow), on the controller's task.
    a->ChannelStop(kCh, -1);
    KS_delay(0, 5);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(d.outChangeWait, 0);
    EXPECT_EQ(d.ctl.deferred[1], nullptr);
    sEntry* e = d.sentQueue->Get(nullptr);
    if (e != nullptr) a->EntryPool()->Return(e);
  });
}

// A re-processing "go" releases the channel that holds a frame (its state
// machine back to idle) and keeps its sender until the frame is through;
// meanwhile other commands are answered; a "go" with no frame held is
// refused at once.
TEST(AlgoControlCmdTable, AReProcessingGoWaitsForItsFrameByItsOwnRecord) {
  OnFramework([](CmdRig* a) {
    sAlgoControlChDescr& d = *a->Descriptor(kCh);
    EXPECT_EQ(a->ReProcessingGo(kCh), -1);
    // Into the state of holding a frame (no engine request to take).
    for (int state : {kAlgoChIdle, kAlgoChProcess, kAlgoChHold}) CFSM::instance->Set(d.fsm, state);
    KS_delay(0, 5);
    ASSERT_EQ(a->ChState(kCh), int(kAlgoChHold));
    volatile int released = 0;
    int result = 1;
    fwtest::SpawnTask("GO", 22, [&] {
      result = a->ReProcessingGo(kCh);
      released = 1;
    });
    KS_delay(0, 5);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(a->ChState(kCh), int(kAlgoChIdle));
    EXPECT_NE(d.ctl.deferred[0], nullptr);
    EXPECT_EQ(a->SpareWordSet(kCh, 5), 0);
    EXPECT_EQ(a->ReProcessingGo(kCh), -1) << "nothing held any more";
    KS_delay(0, 5);
    EXPECT_EQ(released, 0);
    a->ChannelStop(kCh, -1);
    KS_delay(0, 5);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(result, 0);
  }, 0);
}

// A colour-histogram capture holds its sender until a read-out copies the
// counts; with no histogram to come (channel not started, histogram off) or
// one already waiting it is refused at once, and a channel stop lets the
// held sender go refused, its area untouched.
TEST(AlgoControlCmdTable, AColourHistogramCaptureHoldsItsSenderUntilCopiedOrStopped) {
  OnFramework([](CmdRig* a) {
    sAlgoControlChDescr& d = *a->Descriptor(kCh);
    static u8 area[16];
    static _FE_3A_Stats_Vuno header;
    std::memset(&header, 0, sizeof header);
    std::memset(area, 0xEE, sizeof area);
    u8* const saved = d.statHdr[0];
    d.statHdr[0] = reinterpret_cast<u8*>(&header);
    EXPECT_EQ(a->StatColorHistCapture(kCh, 0, area), -1) << "not started";
    d.started = 1;
    EXPECT_EQ(a->StatColorHistCapture(kCh, 0, area), -1) << "histogram off";
    header.colorHistEnable = 1;
    volatile int released = 0;
    int result = 1;
    fwtest::SpawnTask("CAPTURE", 22, [&] {
      result = a->StatColorHistCapture(kCh, 0, area);
      released = 1;
    });
    KS_delay(0, 5);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(d.stats[0].colorHistCapture, 1u);
    EXPECT_EQ(a->StatColorHistCapture(kCh, 0, area), -1) << "one at a time";
    a->ChannelStop(kCh, -1);
    KS_delay(0, 5);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(d.stats[0].colorHistCapture, 0u);
    EXPECT_EQ(d.stats[0].colorHistCmd, nullptr);
    EXPECT_EQ(area[0], 0xEE);
    d.statHdr[0] = saved;
  });
}

}  // namespace
