// The request of a still frame: the frame's register sections copied from
// the channel's working configuration into the engine request, the blocks
// a step of a nine-step capture must not run bypassed in the request's own
// image, and the still flow set up on the first still, then updated, with
// the multi-pass and multi-step shape of the capture and the output stream
// each pass or step writes.
#include <string.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPCLRProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPNOIProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcDrvVuno.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/FlowFrameMeta.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"

namespace {

// Group and DMA of the main DMA enables the still flow switches: 17, 18,
// 20 and 28-41 have none here.
struct sStillDma {
  u8 group, dma;
};
constexpr sStillDma kStillDma[42] = {
    {1, 1}, {1, 2}, {1, 4}, {1, 3}, {1, 9}, {1, 10}, {1, 12}, {1, 11}, {3, 1}, {6, 2}, {6, 3},
    {6, 1}, {8, 1}, {8, 6}, {3, 2}, {3, 3}, {6, 5},  {0, 0},  {0, 0},  {8, 5}, {0, 0}, {1, 13},
    {4, 0}, {4, 4}, {4, 5}, {5, 0}, {6, 4}, {6, 6},
};
constexpr u32 kOutFormat[7] = {16, 18, 17, 19, 20, 21, 5};
u32 OutFormat(u8 f) { return f < 7 ? kOutFormat[f] : 0xFFFFFFFFu; }

enum : u32 { kStillSource = 18, kNineStep = 1, kNineSteps = 9 };

}  // namespace

void CAlgoControlVuno::NineStepBypass(unsigned long c, CIspHWRegConfigVuno* req, u32 step) {
  CObject** drv = mpChDescr[c].drivers;
  CIspHWRegConfigVuno* hw = mpRegConfig[c].hwConfig;
  auto* raw = static_cast<CISPRawProcDrvVuno*>(drv[kDrvRawProc]);
  auto* noi = static_cast<CISPNOIProcDrvVuno*>(drv[kDrvNoiProc]);
  auto* clr = static_cast<CISPCLRProcDrvVuno*>(drv[kDrvClrProc]);
  if (step >= 1 && step <= 4 && raw != nullptr) {
    raw->SetRegConfig(req);
    raw->DemosaicBypass(true);
    raw->DemosaicSetInputSel(1);
    raw->CCFBypass(true);
    raw->GammaBypass(true);
    raw->CSCBypass(true);
    raw->SetRegConfig(hw);
  } else if (step >= 5 && step <= 7) {
    if (noi != nullptr) {
      noi->SetRegConfig(req);
      noi->CTFBypass(true);
      static constexpr u8 kCsc[4] = {0, 2, 5, 7}, kGamma[2] = {1, 6};
      for (u8 k : kCsc) noi->CSCBypass(k, true);
      noi->NFBypass(true);
      for (u8 k : kGamma) noi->GammaBypass(k, true);
      noi->SetRegConfig(hw);
    }
    if (clr != nullptr) {
      clr->SetRegConfig(req);
      clr->LTMBypass(true), clr->GOC1Bypass(true), clr->CCMBypass(true), clr->GOC2Bypass(true);
      clr->GammaBypass(true), clr->HistBypass(true), clr->BHistBypass(true), clr->CLutBypass(true);
      clr->CPPBypass(true), clr->CSCBypass(true), clr->HDECBypass(true), clr->YSHBypass(true);
      clr->TileBypass(true);
      clr->SetRegConfig(hw);
    }
  } else if (step == 8 && noi != nullptr) {
    noi->SetRegConfig(req);
    noi->NFBypass(true);
    noi->SetRegConfig(hw);
  }
}

int CAlgoControlVuno::SendReqToStillFlow(unsigned long c) {
  if (c >= mChannels) return -1;
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoVunoCh& v = mpVunoCh[c];
  sEntry* entry = d->curEntry;
  CIspEngineClientVuno* client = v.engineClient;
  CIspHWRegConfigVuno* hw = mpRegConfig[c].hwConfig;
  CIspHWRegConfigVuno* req =
      client && d->resource && d->resourceIndex >= 0 ? client->Config(u32(d->resourceIndex)) : nullptr;
  sMetaData* meta = AlgoVunoMeta(entry);
  CFlowBase* flow = d->stillFlow;
  if (req == nullptr || hw == nullptr || flow == nullptr || meta == nullptr) {
    VUNO_ERR("%s ch %lu: still request not built (%s)", name, c,
             req == nullptr ? "no engine request" : hw == nullptr ? "no register configuration"
                                                 : flow == nullptr ? "no still flow" : "no frame metadata");
    v.stillRefused++;
    return -1;
  }
  // The flow knows five pass modes and six step modes: a frame outside
  // them has no shape to give it and is refused before anything changes.
  u32 const mp = MetaMpMode(meta);
  u32 const ms = d->msActive ? MetaMsMode(meta) : 0;
  if (mp >= kMultiPassModes || ms >= kMultiStepModes || d->mpInfo.mpMode >= kMultiPassModes) {
    VUNO_ERR("%s ch %lu frame %u: still refused: multi-pass mode %u, multi-step mode %u", name, c,
             unsigned(meta->frameNumber), mp, ms);
    v.stillRefused++;
    return -1;
  }
  sAlgoVunoFrameMeta* fm = AlgoVunoFrameMeta(meta);
  bool const held = AlgoVunoHeld(meta);
  v.requestsBuilt++;
  // Pass 0 of multi-pass modes 1 and 2 writes the rendered raw image
  // (select 1, to the sink): the flow keeps it and hands it over with the
  // last pass, so that it reaches the host beside the still. Mode 3 keeps
  // its whole pass-0 result instead, and the other modes write no select 1.
  sFlowFrameMeta* flowMeta = FlowFrameMeta(meta);
  flowMeta->keep = u8((flowMeta->keep & ~1u) | (mp == 1 || mp == 2 ? 1u : 0u));

  // 1. The frame's register sections (no statistics, no face detection).
  if (v.keyRun || v.visResEnable[0] || v.visResEnable[1]) req->CopySectionFrom(hw, 27, false, false, true);
  if (v.keyRun || v.visResEnable[1]) req->CopySectionFrom(hw, 29, false, false, true);
  u32 const m = v.mainDestMaskStill;
  if (m & 1) req->CopySectionFrom(hw, 15, false, false, true);
  if (v.dualRsclActive || fm->rawOutRequest == 1) req->CopySectionFrom(hw, 16, false, false, true);
  if (m & 4) req->CopySectionFrom(hw, 20, false, false, true);
  if (m & 8) req->CopySectionFrom(hw, 21, false, false, true);
  if (m & 0x10) req->CopySectionFrom(hw, 22, false, false, true);
  if (m & 0x60) req->CopySectionFrom(hw, 23, false, false, true);
  req->CopySectionFrom(hw, 26, false, false, true);
  if (m & 0x80) req->CopySectionFrom(hw, 24, false, false, true);
  req->CopySectionFrom(hw, 25, true, false, true);

  // 2. The blocks a step of a nine-step capture must not run.
  bool const nine = d->msActive && ms == kNineStep;
  if (nine) NineStepBypass(c, req, d->msInfo.stepId);

  // The flag word: the destinations, with 5 for either of the colour
  // outputs, 11 and 13 for destinations 8 and 9.
  u32 flags = m & 0x9F;
  if (m & 0x60) flags |= 1u << 5;
  if (m & 0x100) flags |= 1u << 11;
  if (m & 0x200) flags |= 1u << 13;
  bool const alt = !mSetup[c].bes.outputStreamEnable[2] && fm->outStreamMode == 2;
  sAlgoBESOutput const& still = mSetup[c].bes.out[2];
  sFlowBaseInputConfig in;
  memset(&in, 0, sizeof in);
  in.dataSource = kStillSource;
  in.x = u16(v.rawWindow.x + v.rawCrop.x), in.y = u16(v.rawWindow.y + v.rawCrop.y);
  in.width = u16(v.rawCrop.width ? v.rawCrop.width : v.rawWindow.width);
  in.height = u16(v.rawCrop.height ? v.rawCrop.height : v.rawWindow.height);
  in.dmaFormat = v.rawDescr[0], in.packType = v.rawDescr[1], in.word5 = v.rawStride;
  in.clrWidth = v.stepSize[0], in.clrHeight = v.stepSize[1];
  sAlgoVunoRect const inRect = {in.x, in.y, in.width, in.height};
  // The still goes to the sink, which hands it to the host in the buffer
  // of the host's still pool it was written to.
  auto stillStream = [&](sFlowBaseOutStrmConfig* o) {
    memset(o, 0, sizeof *o);
    if (alt) {
      o->width = v.alt.width, o->height = v.alt.height, o->x = v.alt.cropX, o->y = v.alt.cropY;
      o->dmaFormat = 20, o->word18 = u16(v.alt.stride), o->flags = 2 << 4 | 2;
    } else {
      o->width = v.stillOut[0], o->height = v.stillOut[1], o->x = v.stillOut[2], o->y = v.stillOut[3];
      o->dmaFormat = OutFormat(still.format), o->word18 = still.lineValue, o->flags = 2;
    }
  };
  auto earlyStream = [&] {
    sFlowBaseOutStrmConfig o;
    memset(&o, 0, sizeof o);
    o.x = u16(v.earlyOut.x), o.y = u16(v.earlyOut.y);
    o.width = u16(v.earlyOut.width), o.height = u16(v.earlyOut.height);
    o.dmaFormat = 3, o.flags = 2 << 4;
    v.earlyOutApplied = v.earlyOut;
    flow->ConfigOutStream(FLOWBASE_OUT_STRM_BAYER, &o, 1, c);
  };
  sFlowBaseAlgDataInfo alg;
  memset(&alg, 0, sizeof alg);
  alg.regConfigIndex = u16(d->resourceIndex);
  alg.streamIndex = d->mpActive ? d->mpInfo.passId : 0;
  alg.word2 = d->msActive ? u16(d->msInfo.stepId) : 0;
  BuildAlgData(c, entry, &alg.alg);
  u8* applied = d->dmaEnable[kAlgoFlowStill];

  if (!d->stillFlowRunning) {
    // 3. Set-up: the first still after the channel started.
    sFlowBaseSetupInfo s;
    memset(&s, 0, sizeof s);
    s.input = in;
    s.input.dataSource = fm->rawOutRequest == 1 ? kStillSource + u32(c) : kStillSource;
    v.stillInApplied = inRect;
    stillStream(&s.stream[0]);
    memcpy(v.stillOutApplied, v.stillOut, sizeof v.stillOut);
    s.besStreamCount = 1;
    s.outputSelect = alt ? 2u : 0u;
    s.destinationEnable = flags;
    s.passCount = mPassCount[d->mpInfo.mpMode];
    s.multiPassMode = mp;
    s.frameArrivalSemaphore = u64(mpFlowAckSem);
    s.client = client;
    flow->SetupFlow(&s, c);
    if ((m & 2) && fm->rawOutRequest == 1 && !v.rawOutBlocked) RawOutStream(c, meta, true, flow);
    if ((fm->earlyPassFlags & 1) && (!d->mpActive || d->mpInfo.passId == 0)) {
      earlyStream();
    }
    v.lastDestMaskStill = m;
    if (v.visResEnable[0] || v.visResEnable[1] || v.gdeRun || v.keyRun) VisDstConfig(c, flow);
    sFlowBaseStartInfo start;
    memset(&start, 0, sizeof start);
    start.regConfigIndex = alg.regConfigIndex, start.streamIndex = alg.streamIndex, start.word2 = alg.word2;
    start.alg = alg.alg;
    flow->StartFlow(&start, c);
    d->stillFlowRunning = 1;
    v.stillSetups++;
  } else {
    // 4. Update.
    u32 out = 0;
    flow->UpdateAlgData(&alg, 0, &out, c);
    if (!d->msActive && memcmp(&inRect, &v.stillInApplied, sizeof inRect) != 0) {
      v.stillInApplied = inRect;
      flow->UpdateInputConfig(&in, c);
    }
    bool const visChanged =
        v.dmaWanted[12] != applied[12] || v.dmaWanted[13] != applied[13] || v.dmaWanted[19] != applied[19];
    bool changed = visChanged;
    if (m != v.lastDestMaskStill) changed = true, v.lastDestMaskStill = m;
    if (fm->rawOutRequest == 1 && !v.rawOutBlocked && v.dmaWanted[21] != applied[21]) {
      RawOutStream(c, meta, v.dmaWanted[21] != 0, flow);
      flow->EnableOptionalPipeDst(flags, c);
    } else if (changed) {
      flow->EnableOptionalPipeDst(flags, c);
    }
    if (visChanged) VisDstConfig(c, flow);
    if (memcmp(v.stillOut, v.stillOutApplied, sizeof v.stillOut) != 0) {
      memcpy(v.stillOutApplied, v.stillOut, sizeof v.stillOut);
      sFlowBaseOutStrmConfig o;
      stillStream(&o);
      flow->ConfigOutStream(alt ? FLOWBASE_OUT_STRM_CLR : FLOWBASE_OUT_STRM_BES, &o, 1, c);
    }
    if (v.dmaWanted[15] && (memcmp(&v.earlyOut, &v.earlyOutApplied, sizeof v.earlyOut) != 0 || !applied[15]))
      earlyStream();
    v.stillUpdates++;
  }

  // 5. The capture's pass and step shape, and the stream each writes.
  eFlowBaseOutStrmSelect const main = alt ? FLOWBASE_OUT_STRM_CLR : FLOWBASE_OUT_STRM_BES;
  auto mainValue = [&](u32 mode) -> u32 {
    if (mode == 1 || mode == 2 || mode == 3) {
      flow->ConfigOutStreamSelect(FLOWBASE_OUT_STRM_BAYER, 0, c, true, true);
      return mode == 2 ? 3 : 1;
    }
    return 0;
  };
  if (mp != v.lastMpMode || ms != v.lastMsMode) {
    v.lastMpMode = mp, v.lastMsMode = ms;
    flow->ConfigureMultiPassMultiStep(eMultiPassMode(mp), mPassCount[mp], eMultiStepMode(ms), mStepCount[ms], c);
    if (ms == 0) {
      v.stillInApplied = inRect;
      flow->UpdateInputConfig(&in, c);
    }
    u32 const value = mp != 0 ? mainValue(mp) : 0;
    flow->ConfigOutStreamSelect(main, value, c, true, true);
  }
  if (nine) {
    if (d->msInfo.stepId + 1 == kNineSteps) {
      flow->ConfigOutStreamSelect(main, mainValue(mp), c, true, true);
    } else {
      u32 const value = d->mpInfo.mpMode != 0 ? d->mpInfo.passId : 0;
      for (u32 s = 0; s < FLOWBASE_OUT_STRM_COUNT; ++s)
        flow->ConfigOutStreamSelect(eFlowBaseOutStrmSelect(s), value, c, false, true);
    }
  }

  // 6. DMA enables: the applied copy follows every wanted one, the flow
  // hears of those it has a DMA for.
  for (u32 i = 0; i < 42; ++i) {
    if (v.dmaWanted[i] == applied[i]) continue;
    applied[i] = v.dmaWanted[i];
    if (kStillDma[i].group != 0) flow->EnableDma(kStillDma[i].group, kStillDma[i].dma, applied[i] != 0, c);
  }
  // 7. Synchronised output, and the held LTM buffer this request used.
  if (mSyncOutputStill != v.syncOutputStillApplied) {
    flow->EnableSyncOutput(mSyncOutputStill != 0, c);
    v.syncOutputStillApplied = u8(mSyncOutputStill);
  }
  if (held && v.heldLtm) v.heldLtm->Release(), v.heldLtm = nullptr;
  return 0;
}
