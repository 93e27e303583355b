// Each channel's ISP block drivers on its shadow register configuration,
// and the settings its processing pipe gets once it is bound to its flows.
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPBEIFDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPNHFD1p4Drv.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPVisionStatsDrvVuno.h"
#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "drivers/Algorithm/LSC/CLensShadingVano.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "service/CCameraServices.h"
#include "filters/Flow/CFlowBase.h"
#include "lumo/CLogger.h"

namespace {
// The AF statistics' Bayer-to-luma weights (sum 16384) and horizontal filter row.
constexpr i16 kAFLumaWeights[3] = {4899, 9617, 1868};
constexpr i16 kAFHorzRow[4] = {-871, -1149, -1358, 6757};
constexpr i8 kCTFChromaIn[3] = {18, -2, 0};
constexpr i8 kCTFChromaOut[5] = {16, 9, 0, -1, 0};
}  // namespace

// Binds a channel to its flows and its engine client, then makes its drivers and sets up its pipe.
// The client has to be stored first, because CreateHWDriver takes it from the channel's record and
// not as an argument. An unknown channel or a null client gives -1 before anything is changed.
int CAlgoControlVuno::DownstreamInit(unsigned long channel, CObject* videoFlow, CObject* stillFlow,
                                     CIspEngineClientVuno* client) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || client == nullptr) {
    LUMO_ERR("%s: downstream init of channel %lu without %s", Name(), channel, s == nullptr ? "channel" : "client");
    return -1;
  }
  sAlgoControlChDescr* d = Descriptor(channel);
  d->videoFlow = static_cast<CFlowBase*>(videoFlow);
  d->stillFlow = static_cast<CFlowBase*>(stillFlow);
  EngineClientSet(channel, client);
  int const made = CreateHWDriver(channel);
  // A failed driver creation passes its code on and leaves the pipe uninitialised, while the flows
  // and the client stay set in the channel.
  if (made != 0) return made;
  ProcessingPipeInit(channel);
  return 0;
}

// Makes whatever drivers the channel lacks and can be called again: a driver that exists is kept
// as long as its register configuration is the same. On a failure the drivers made so far stay in
// the channel, where a later call or DriversRelease finds them.
int CAlgoControlVuno::CreateHWDriver(unsigned long channel) {
  sAlgoSetupChannel* s = SetupState(channel);
  CIspEngineClientVuno* client = s != nullptr ? mpVunoCh[channel].engineClient : nullptr;
  if (client == nullptr) return -1;
  // The old configuration pointers are taken before RegConfigSet replaces them. They are only
  // compared with the new ones, never dereferenced.
  CIspHWRegConfigVuno* before = mpRegConfig[channel].hwConfig;
  CIspFDRegConfigVuno* fdBefore = mpRegConfig[channel].fdConfig;
  RegConfigSet(channel, static_cast<CIspHWRegConfigVuno*>(client->RegConfigGet()),
               static_cast<CIspFDRegConfigVuno*>(client->FDRegConfigGet()));
  CIspHWRegConfigVuno* cfg = mpRegConfig[channel].hwConfig;
  int ch = int(channel);
  char n[32];

  // The drivers kept from an earlier binding write into that binding's
  // configurations, which need not exist any more: on other configurations
  // they are made afresh.
  auto drop = [](auto*& driver) {
    // The pointer is taken by reference and nulled, because the null tests below decide which
    // drivers are made anew.
    delete driver;
    driver = nullptr;
  };
  if (before != nullptr && before != cfg) {
    drop(s->rawProc), drop(s->noiProc), drop(s->clrProc), drop(s->besProc), drop(s->beif), drop(s->visStats);
    drop(s->feStats[0]), drop(s->feStats[1]);
    // New statistics blocks bring their own matrices, so ProcessingPipeInit has to read the bases
    // again.
    s->stats[0].basesRead = s->stats[1].basesRead = 0;
  }
  // The face-detection driver sits on its own configuration and is judged by that alone; it can
  // survive a change that remakes the others, and the other way round.
  if (fdBefore != nullptr && fdBefore != mpRegConfig[channel].fdConfig) drop(s->fd);
  if (s->rawProc == nullptr)
    s->rawProc = lumoReadyOrNull(new CISPRawProcDrvVuno(NameAppend(n, "RawProcDrv", ch), this, cfg));
  if (s->noiProc == nullptr)
    s->noiProc = lumoReadyOrNull(new CISPNOIProcDrvVuno(NameAppend(n, "NoiProcDrv", ch), this, cfg));
  if (s->clrProc == nullptr)
    s->clrProc = lumoReadyOrNull(new CISPCLRProcDrvVuno(NameAppend(n, "ClrProcDrv", ch), this, cfg));
  if (s->besProc == nullptr)
    s->besProc = lumoReadyOrNull(
        new CISPBESScalerDrvVuno(NameAppend(n, "BESProcDrv", ch), this, cfg, client->DmaManager(0)));
  if (s->beif == nullptr) s->beif = lumoReadyOrNull(new CISPBEIFDrvVuno(NameAppend(n, "BEIFProcDrv", ch), this, cfg));
  // All five are checked before the raw driver is asked for its stages, as that would dereference
  // a null pointer.
  if (s->rawProc == nullptr || s->noiProc == nullptr || s->clrProc == nullptr || s->besProc == nullptr ||
      s->beif == nullptr) {
    LUMO_ERR("%s: channel %lu: no memory for the processing drivers", Name(), channel);
    return kDriversNoMemory;
  }

  // These stages are borrowed from the raw driver, and DriversRelease deletes only the driver
  // itself. They are fetched on every call, since a remade raw driver has new ones.
  s->rsclBlc[0] = s->rawProc->BLCGet(0);
  s->rsclBlc[1] = s->rawProc->BLCGet(1);
  s->rscl[0] = s->rawProc->RawScaleGet(0);
  s->rscl[1] = s->rawProc->RawScaleGet(1);
  s->rawLsc = s->rawProc->LSCGet();
  s->wbg = s->rawProc->WBGGet();

  // The two lens-shading objects take no register configuration, so a rebinding keeps them.
  if (s->lsProfile == nullptr) s->lsProfile = new CLensShadingVano();
  if (s->adaptiveLs == nullptr) s->adaptiveLs = new CAdaptiveLS2();

  // Both statistics blocks share one register configuration, and this section value is what tells
  // their drivers apart.
  static constexpr u32 kSection[2] = {0x3000, 0x7000};
  for (u32 b = 0; b < 2; ++b) {
    if (s->feStats[b] == nullptr)
      s->feStats[b] =
          lumoReadyOrNull(new CISPFEStatsDrvVuno(NameAppend(n, "FEStatsProcDrv", ch), this, cfg, kSection[b]));
    CISPFEStatsDrvVuno* fe = s->feStats[b];
    if (fe == nullptr) {
      LUMO_ERR("%s: channel %lu: no memory for the statistics drivers", Name(), channel);
      return kDriversNoMemory;
    }
    // The block's stages are borrowed in the same way. FEStatBlockSetup reaches them through these
    // per-block arrays and tests the ones it uses for null.
    s->feBlc[b] = fe->BLCDrvGet();
    s->feIblc[b] = fe->IBLCDrvGet();
    s->feAfIblc[b] = fe->AFIBLCDrvGet();
    s->feLsc[b] = fe->LSCDrvGet();
    // The block makes its phase-detection stage as this class.
    s->fePdp[b] = static_cast<CISPPDPDrvVuno*>(fe->PDPDrvGet());
  }

  if (s->fd == nullptr)
    s->fd = lumoReadyOrNull(new CISPNHFD1p4Drv(NameAppend(n, "FDDrv", ch), this, mpRegConfig[channel].fdConfig));
  if (s->visStats == nullptr)
    s->visStats = lumoReadyOrNull(new CISPVisionStatsDrvVuno(NameAppend(n, "VisStatsDrv", ch), this, cfg));
  if (s->lsProfile == nullptr || s->adaptiveLs == nullptr || s->fd == nullptr || s->visStats == nullptr) {
    LUMO_ERR("%s: channel %lu: no memory for the drivers", Name(), channel);
    return kDriversNoMemory;
  }
  s->visPipe0Res = s->visStats->Pipe0ResDrvGet();
  s->visKeyRes = s->visStats->KeyResDrvGet();
  s->visDetKey = s->visStats->DetKeyDrvGet();

  // The core's view of the same drivers.
  sAlgoControlChDescr* d = Descriptor(channel);
  // The table holds plain pointers without ownership. It is filled last, once every driver above
  // has passed its null check.
  d->drivers[kDrvRawProc] = s->rawProc;
  d->drivers[kDrvNoiProc] = s->noiProc;
  d->drivers[kDrvClrProc] = s->clrProc;
  d->drivers[kDrvBESProc] = s->besProc;
  d->drivers[kDrvBEIFProc] = s->beif;
  d->drivers[kDrvBLC0] = s->rsclBlc[0];
  d->drivers[kDrvBLC1] = s->rsclBlc[1];
  d->drivers[kDrvRscl0] = s->rscl[0];
  d->drivers[kDrvRscl1] = s->rscl[1];
  d->drivers[kDrvLSC] = s->rawLsc;
  d->drivers[kDrvFD] = s->fd;
  d->drivers[kDrvVisStats] = s->visStats;
  d->drivers[kDrvFEStats0] = s->feStats[0];
  d->drivers[kDrvFEStats1] = s->feStats[1];
  return 0;
}

// Runs after CreateHWDriver on every successful binding. Besides switching components it leaves in
// the channel's statistics records the unscaled matrices, luma weights and filter rows that
// FEStatBlockSetup multiplies by each frame's gains.
void CAlgoControlVuno::ProcessingPipeInit(unsigned long channel) {
  // The colour path a streamed frame takes: white-balance gains, demosaic,
  // the colour matrix (the noise block's conversion 7), the ISP digital
  // gain (the colour block's first gain stage, ahead of gamma), gamma and
  // the output colour-space conversion; the per-frame set-ups program them.
  static int const kColourPath[] = {12, 15, 27, 29, 34, 35};
  for (int comp : kColourPath) EnableComponent(channel, comp, true);
  // The raw block's gamma (its table is the compressing curve of the noise
  // path, which the noise block's own gamma would undo) stays bypassed while
  // that gamma is: the block's registers go with every frame.
  EnableComponent(channel, 17, false);
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || s->noiProc == nullptr) return;
  s->noiProc->CTFConfig(s->ctfConfig[0], s->ctfConfig[1], s->ctfFlag != 0, false, kNoiProcMLUTMode0);
  s->noiProc->CTFBypass(s->ctfBypass != 0);
  s->noiProc->CTFChromaCoeffInOutSet(kCTFChromaIn, kCTFChromaOut);
  for (u32 b = 0; b < 2; ++b) {
    sAlgoStatBlock& r = s->stats[b];
    if (s->feStats[b] == nullptr) continue;
    // The matrices are read once per block. The frame set-up writes gain-scaled matrices into the
    // same block, so a second read could take those as the base: 4096 at a gain of 2.0 is
    // programmed as 8192, and taken as the base it would become 16384 on the next frame.
    if (!r.basesRead) {
      s->feStats[b]->CCMCoefficientsGet(r.ccmBase);
      s->feStats[b]->csc2CoefficientsGet(r.csc2Base);
      r.basesRead = 1;
    }
    for (u32 i = 0; i < 3; ++i) r.lumaWeights[i] = kAFLumaWeights[i];
    // All four rows start out the same. The frame set-up then scales them by the G, R, B and G
    // gains in that order.
    for (u32 row = 0; row < 4; ++row)
      for (u32 i = 0; i < 4; ++i) r.afHorzBase[row][i] = kAFHorzRow[i];
  }
}

// The entry is not used: the stage is bypassed whatever the frame, and a channel without a raw
// driver is passed over.
void CAlgoControlVuno::FPNRSetup(unsigned long channel, sEntry*) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s != nullptr && s->rawProc != nullptr) s->rawProc->FPNRBypass(true);
}

// Deletes the owned drivers of every channel; those never made are null, which delete accepts.
// Resetting the whole record also drops the borrowed stage pointers, which would otherwise point
// into deleted drivers, and clears basesRead for the next binding.
void CAlgoControlVuno::DriversRelease() {
  for (sAlgoSetupChannel& s : mSetup) {
    delete s.rawProc;
    delete s.noiProc;
    delete s.clrProc;
    delete s.besProc;
    delete s.beif;
    delete s.feStats[0];
    delete s.feStats[1];
    delete s.fd;
    delete s.visStats;
    delete s.lsProfile;
    delete s.adaptiveLs;
    s = sAlgoSetupChannel{};
  }
  for (sAlgoRawSetupChannel& r : mRawSetup) {
    // Only the buffer is given up here and the rest of the raw record stays. The null keeps a
    // second release from freeing it twice.
    _lumoFree(r.lscStill);
    r.lscStill = nullptr;
  }
}

// Copies the core's settings into the channel's Vuno record. Most are copied whatever command
// arrived; the face-detection switch and the decimation entry follow their own command ids only.
void CAlgoControlVuno::ChannelSettingsChanged(unsigned long c, unsigned long id) {
  if (mpVunoCh == nullptr || c >= Channels()) return;
  sAlgoControlChDescr const* d = Descriptor(c);
  sAlgoVunoCh& v = mpVunoCh[c];
  v.gdeEnPreview = d->gdeEnPreview, v.gdeEnStill = d->gdeEnStill, v.dpmEn = d->dpmEn;
  v.keyEn = d->ctl.keyEn, v.rawResizeEn = d->ctl.rawResizeEn;
  v.visResEnable[0] = d->ctl.visResEnable[0], v.visResEnable[1] = d->ctl.visResEnable[1];
  for (u32 uc = 0; uc < 2; ++uc) {
    // The 64-bit mask is split with the low word first: 0x0000000500000003 becomes 3 in element 0
    // and 5 in element 1.
    v.metaRequired[uc][0] = u32(d->ctl.metaRequired[uc]);
    v.metaRequired[uc][1] = u32(d->ctl.metaRequired[uc] >> 32);
  }
  // FDSetupFrame tests this copy, so a change of the descriptor's flag takes effect only with this
  // command.
  if (id == kCmdFDEnable) v.fdEn = d->fdEnable;
  // The depth output takes every second frame while it is on for video.
  if (id == kCmdGDEEnable && CPipelineDecimationService::instance)
    CPipelineDecimationService::instance->AddOrModifyOneConfig(16, u32(c), 1, v.gdeEnPreview ? 2 : 1,
                                                               &v.decimationIndex, &v.decimationSet);
}

// Both outputs are written in every case, with null for an unknown channel or a driver not made.
// The caller gets borrowed pointers, valid until the drivers are remade or released.
void CAlgoControlVuno::FDDrivers(unsigned long c, CISPNHFDDrv** frontEnd, CISPBEIFDrv** backEndIF) {
  sAlgoSetupChannel const* s = SetupState(c);
  *frontEnd = s != nullptr ? s->fd : nullptr;
  *backEndIF = s != nullptr ? s->beif : nullptr;
}
