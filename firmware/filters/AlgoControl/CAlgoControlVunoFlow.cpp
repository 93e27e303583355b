// The request of a video frame: the frame's register sections copied from
// the channel's working configuration into the engine request, and the
// video flow set up, started or updated for what the set-ups decided.
#include <string.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"

namespace {

// Group and DMA of the main DMA enables that the flow switches (index 20
// and 22-41 have none).
struct sDmaMap {
  u8 group, dma;
};
constexpr sDmaMap kMainDma[42] = {
    {1, 1}, {1, 2},  {1, 4}, {1, 3}, {1, 9}, {1, 10}, {1, 12}, {1, 11}, {3, 1}, {6, 2}, {6, 3},
    {6, 1}, {8, 1},  {8, 6}, {3, 2}, {3, 3}, {6, 5},  {7, 3},  {7, 2},  {8, 5}, {0, 0}, {1, 13},
};
constexpr u8 kStats0Dma[7] = {0, 1, 2, 5, 6, 4, 7};
constexpr u8 kStats1Dma[7] = {8, 9, 10, 13, 14, 12, 15};
constexpr u32 kOutFormat[7] = {16, 18, 17, 19, 20, 21, 5};
constexpr i32 kRawFormat[16] = {0, 1, 2, 3, 9, -1, -1, 18, -1, -1, -1, 16, -1, -1, 10, 4};
// The DMAs whose buffer each slot of the algorithm-data record carries.
constexpr u8 kSlotDma[6] = {8, 11, 14, 16, 0, 4};

// The DMA format of the part-model image: one plane of 8-bit samples,
// the format of the back end's one-plane output.
constexpr u32 kDpmImageFormat = 5;
// The DMA format of the depth engine's input: the luma plane of a two-plane
// 4:2:0 picture of 8-bit samples.
constexpr u32 kGdeImageFormat = 20;

u32 OutFormat(u8 f) { return f < 7 ? kOutFormat[f] : 0xFFFFFFFFu; }
// The colour output's size the flow writes: the step buffers' in
// multi-step processing; without steps, the colour block's output size
// while the host's YCC output is on.
void YccOutputSize(sAlgoControlChDescr const* d, sAlgoVunoCh const& v, u16* w, u16* h) {
  bool const own = v.stepSize[0] == 0 && v.stepSize[1] == 0 && d->yccEn;
  *w = own ? d->clrW : v.stepSize[0];
  *h = own ? d->clrH : v.stepSize[1];
}
// The DMA format of a host output format code, as the back-end set-up
// classes them (0 two-plane 4:2:0, 0x12 its 10-bit form, 0x1B two-plane
// 4:2:2, 1 one-plane 4:2:2); others have none.
u32 HostYccDmaFormat(u32 f) {
  switch (f) {
    case 0: return OutFormat(4);
    case 0x12: return OutFormat(5);
    case 0x1B: return OutFormat(1);
    case 1: return OutFormat(0);
    default: return 0xFFFFFFFFu;
  }
}

// A statistics stream's record for the flow: from the stream's header,
// the offset and size of each part the block writes by DMA (misc, tiles,
// thumbnails, local histograms, fixed-pattern noise, AF tiles); the
// stream's DMAs are wanted for the parts that have a size. The window is
// the table the block's lens-shading stage reads (the stream's enable 0):
// the record's whole base grid, two table rows a node row, when the stage
// is on for the frame.
void StatsRecordFill(sAlgoControlChDescr const* d, sAlgoStatBlock const* block, u32 st, sFlowBaseStatsBufferInfo* sb,
                     u8* wanted) {
  memset(sb, 0, sizeof *sb);
  memset(wanted, 0, 7);
  if (block != nullptr && block->lscEnabled && block->lscBuffer != nullptr && block->lscTable != 0) {
    u32 const columns = block->lscColumns, rows = block->lscRows, pitch = block->lscSize;
    if (columns != 0 && rows != 0 && columns <= CLensShading::kMaxColumns && rows <= CLensShading::kMaxRows &&
        pitch >= 4 * columns && pitch <= 0xFFFF && u64(2) * rows * pitch <= CLensShading::kTableBytes) {
      sb->buffer = block->lscBuffer;
      sb->address = block->lscTable;
      sb->width = u16(columns), sb->height = u16(2 * rows), sb->stride = pitch;
      sb->size = 2 * rows * pitch;
      wanted[0] = 1;
    }
  }
  u32 const bufferSize = d->statsBufSize[st];
  auto const* h = reinterpret_cast<_FE_3A_Stats_Vuno const*>(d->statHdr[st]);
  if (h == nullptr) return;
  static constexpr u32 kPart[6][2] = {
      {kFEStatHdrMiscOffset, kFEStatHdrMiscSize},   {kFEStatHdrTileOffset, kFEStatHdrTileSize},
      {kFEStatHdrThumbOffset, kFEStatHdrThumbSize}, {kFEStatHdrLocalOffset, kFEStatHdrLocalSize},
      {kFEStatHdrFPNSOffset, kFEStatHdrFPNSSize},   {kFEStatHdrAFTileOffset, kFEStatHdrAFTileSize}};
  // The part each wanted enable of the stream stands for (enable 0, the
  // window DMA, carries none).
  static constexpr u8 kPairOfWanted[7] = {0xFF, 0, 1, 2, 3, 4, 5};
  for (u32 k = 0; k < 6; ++k) {
    u32 const off = FEStatHdr32(h, kPart[k][0]), size = FEStatHdr32(h, kPart[k][1]);
    // A part that does not fit the buffer is not written at all.
    if (size == 0 || u64(off) + size > bufferSize) continue;
    sb->pair[k].offset = off, sb->pair[k].size = size;
  }
  for (u32 i = 1; i < 7; ++i) wanted[i] = sb->pair[kPairOfWanted[i]].size != 0;
}

// The face-detection record for the flow: where in the flow's map buffer
// the frame's seven PRE maps go (offset and size) and each map's row
// layout, as the face set-up laid them out for the frame.
void FDProcRecordFill(sAlgoControlChDescr const* d, sFlowBaseFDProcBufferInfo* fd) {
  memset(fd, 0, sizeof *fd);
  for (u32 i = 0; i < 7; ++i) {
    fd->pair[i].offset = d->fdMapOffsets[i], fd->pair[i].size = d->fdMapSizes[i];
    fd->stride[i] = d->fdMapLayout[i];
  }
}

}  // namespace

u32 CAlgoControlVuno::FlowFlagWord(unsigned long c) const {
  sAlgoVunoCh const& v = mpVunoCh[c];
  u32 m = v.mainDestMask;
  u32 w = m & 0x9F;
  if (m & 0x60) w |= 1u << 5;
  if (v.stats0En) w |= 1u << 8;
  if (v.stats1En) w |= 1u << 9;
  if (v.fdProc && (m & 0x60)) w |= 1u << 10;
  if (m & 0x100) w |= 1u << 11;
  if (m & 0x200) w |= 1u << 13;
  return w;
}

void CAlgoControlVuno::StopVideoFlow(unsigned long c) {
  sAlgoControlChDescr* d = &mpChDescr[c];
  d->videoFlow->StopFlow(c);
  d->videoFlow->ExitFlow(c);
  // The frames the flow had are not coming back: their requests and buffers go.
  while (sEntry* e = d->sentQueue->Get(nullptr)) {
    ReturnIspClientReq(c, AlgoVunoSideOf(e).requestIndex);
    FreeEntry(e);
  }
  ResetDMAEnableState(c, kAlgoFlowVideo);
  d->videoFlowRunning = 0;
  // The temporal filter went with the flow channel: it starts again with the new one.
  mpVunoCh[c].ctfStopped = 1;
}

void CAlgoControlVuno::BuildAlgData(unsigned long c, sEntry* entry, sFlowBaseAlgData* a) {
  sAlgoVunoCh& v = mpVunoCh[c];
  memset(a, 0, sizeof *a);
  CBuffer* slot[7] = {};
  // The lens-shading DMA reads the table this frame's shading set-up
  // applied, the whole grid: two table rows a node row.
  sAlgoRawSetupChannel const* rs = RawSetupState(c);
  CBuffer* shading = rs != nullptr && rs->lscApplied && rs->lscDma.table != 0 ? rs->lscDma.buffer : nullptr;
  sLensShadingMeta const* lsm =
      shading != nullptr && shading->address[0] != nullptr && shading->size[0] >= sizeof(sLensShadingMeta)
          ? static_cast<sLensShadingMeta const*>(shading->address[0])
          : nullptr;
  u32 const columns = lsm != nullptr ? lsm->adjusted.gridWidth : 0, rows = lsm != nullptr ? lsm->adjusted.gridHeight : 0;
  u32 const pitch = rs != nullptr ? rs->lscDma.tableParam : 0;
  if (lsm == nullptr || columns == 0 || rows == 0 || columns > CLensShading::kMaxColumns ||
      rows > CLensShading::kMaxRows || pitch < 4 * columns || 2 * rows * pitch > rs->lscDma.tableSize)
    shading = nullptr;
  v.dmaWanted[kSlotDma[0]] = shading != nullptr;
  for (u32 i = 0; i < 6; ++i)
    if (v.dmaWanted[kSlotDma[i]]) slot[i] = i == 0 ? shading : i == 1 ? v.ltmOut : v.algSlot[i];
  sMetaData* meta = AlgoVunoMeta(entry);
  // A held frame without a new LTM output uses the LTM buffer it was held with.
  bool const heldWithout = meta != nullptr && AlgoVunoHeld(meta) && v.ltmOut == nullptr;
  if (v.heldLtm != nullptr && v.dmaWanted[kSlotDma[1]] && (heldWithout || v.ltmSelect == 2)) slot[1] = v.heldLtm;
  slot[6] = v.auxBuf;
  // Without an auxiliary buffer (none is bound in this system) the seventh
  // slot carries the frame's warp table, which the flow's DMA 86 reads; the
  // flow holds its own reference and the channel's goes after the request.
  sAlgoSetupChannel* setup = SetupState(c);
  sAlgoBESChannel* bes = setup != nullptr ? &setup->bes : nullptr;
  if (slot[6] == nullptr && bes != nullptr && bes->warpApplied && bes->warpBuffer != nullptr) {
    slot[6] = bes->warpBuffer;
    a->sizeG = bes->warpBytes;
  }
  a->bufA = slot[0], a->bufB = slot[1], a->bufC = slot[2], a->bufD = slot[3];
  if (a->bufA != nullptr) {
    a->winAAddress = rs->lscDma.table;
    a->winAWidth = u16(columns), a->winAHeight = u16(2 * rows), a->winAStride = u16(pitch);
    a->winASize = 2 * rows * pitch;
  }
  // Read block 73: the LTM gain grid, (blocks down + 3) node rows of the
  // row bytes, each the grid's row stride apart. A held frame's buffer
  // carries the grid it was held with at the same place.
  sAlgoControlChDescr const* ld = &mpChDescr[c];
  if (a->bufB != nullptr && ld->ltmGainGrid != nullptr && ld->ltmGridBytes > 0) {
    u8 const* base = static_cast<u8 const*>(v.ltmOut != nullptr ? v.ltmOut->address[0] : nullptr);
    u8 const* grid = static_cast<u8 const*>(ld->ltmGainGrid);
    u64 const at = base != nullptr && grid >= base ? u64(grid - base) : 0;
    u64 const bytes = u64(ld->ltmGridBytes);
    if (a->bufB->address[0] != nullptr && at + bytes <= a->bufB->size[0]) {
      a->winBAddress = u64(uintptr_t(static_cast<u8 const*>(a->bufB->address[0]) + at));
      a->winBWidth = ld->ltmGridRowBytes, a->winBHeight = ld->ltmGridRowCount;
      a->winBStride = ld->ltmGridRows;
      a->winBSize = u32(bytes);
    } else {
      a->bufB = nullptr;
    }
  } else {
    a->bufB = nullptr;
  }
  a->bufE = slot[4], a->bufF = slot[5], a->bufG = slot[6];
  // The defect statistics' DMA writes the payload before the trailer.
  a->pool11Size = v.dmaWanted[kDpcStatWanted] ? u32(kDpcTrailer) : 0;
  // The colour block's thumbnails and block histograms into their places in
  // the flow's HITH buffer; the statistics record reads them there.
  sAlgoControlChDescr* d = &mpChDescr[c];
  GetHITHStatSize(d, nullptr);
  a->clrOffset[0] = d->hithOffset[0], a->clrOffset[1] = d->hithOffset[1];
  // The set-up counts 16-bit samples; the write blocks take bytes.
  a->clrSize[0] = u16(v.dmaWanted[9] ? 2u * d->ltmThumbnailBytes : 0u);
  a->clrSize[1] = u16(v.dmaWanted[10] ? 2u * d->ltmLocalHistBytes : 0u);
  v.hithThumbOffset = d->hithOffset[0], v.hithHistOffset = d->hithOffset[1];
}

void CAlgoControlVuno::VisDstConfig(unsigned long c, CFlowBase* flow) {
  sAlgoVunoCh& v = mpVunoCh[c];
  sFlowBaseVisProcDmaDstConfigInfo vis;
  memset(&vis, 0, sizeof vis);
  vis.pool18Select = v.rawResizeEn;
  vis.depthEnable = v.gdeRun;
  vis.depthWidth = u16(v.bes[0].width), vis.depthHeight = u16(v.bes[0].height);
  // While the depth output runs the depth-side output is the depth engine's
  // input: 8-bit luma (the luma plane of a two-plane 4:2:0 picture) at the
  // size its set-up recorded.
  sAlgoSetupChannel const* setup = SetupState(c);
  if (v.gdeRun && !v.rawResizeEn && setup != nullptr && setup->bes.gdeRecWidth != 0 && setup->bes.gdeRecHeight != 0) {
    vis.depthFormat = kGdeImageFormat;
    vis.depthWidth = u16(setup->bes.gdeRecWidth), vis.depthHeight = u16(setup->bes.gdeRecHeight);
  }
  // The part-model image: one plane of 8-bit luma from the key resizer.
  vis.width101 = v.dpmImageWidth, vis.height101 = v.dpmImageHeight;
  vis.format101 = kDpmImageFormat;
  (flow != nullptr ? flow : mpChDescr[c].videoFlow)->SetVisProcDmaDstConfig(&vis, c);
}

void CAlgoControlVuno::RawOutStream(unsigned long c, sMetaData* meta, bool enable, CFlowBase* flow) {
  sAlgoVunoCh& v = mpVunoCh[c];
  CFlowBase* f = flow != nullptr ? flow : mpChDescr[c].videoFlow;
  sAlgoVunoFrameMeta* fm = AlgoVunoFrameMeta(meta);
  u32 fmtIndex = u32(fm->rawFormatWord >> 16) & 0xFF;
  sFlowBaseOutStrmConfig o;
  memset(&o, 0, sizeof o);
  o.width = u16(v.rawOutWord), o.height = u16(v.rawOutWord >> 16);
  o.dmaFormat = u32(fmtIndex < 16 ? kRawFormat[fmtIndex] : -1);
  o.packType = u32(fm->rawFormatWord >> 32) & 0xF;
  o.flags = 2 << 4;  // placement 2
  f->ConfigOutStream(FLOWBASE_OUT_STRM_RSCL, &o, 1, c);
  f->ConfigOutStreamSelect(FLOWBASE_OUT_STRM_RSCL, 0, c, enable, true);
}

void CAlgoControlVuno::RawInputTake(unsigned long c, sEntry* entry) {
  if (c >= mChannels) return;
  sAlgoControlChDescr const* d = &mpChDescr[c];
  sAlgoVunoCh& v = mpVunoCh[c];
  sMetaData* meta = AlgoVunoMeta(entry);
  if (meta == nullptr || !d->sizesValid) return;
  u64 const word = AlgoVunoFrameMeta(meta)->rawFormatWord;
  u32 const code = u32(word >> 16) & 0xFF;
  v.rawWindow = {0, 0, d->rawInW, d->rawInH};
  v.rawFormat = u8(code);
  v.rawDescr[0] = u32(code < 16 ? kRawFormat[code] : -1);
  v.rawDescr[1] = u32(word >> 32) & 0xF;
  CBuffer const* image = AlgoVunoBuf(entry, 0);
  v.rawStride = image != nullptr && image->planes != 0 ? u32(image->stride[0]) : 0;
}

int CAlgoControlVuno::SendReqToFlow(unsigned long c) {
  if (c >= mChannels) return -1;
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoVunoCh& v = mpVunoCh[c];
  sEntry* entry = d->curEntry;
  CIspEngineClientVuno* client = v.engineClient;
  CIspHWRegConfigVuno* hw = mpRegConfig[c].hwConfig;
  CIspHWRegConfigVuno* req =
      client && d->resource && d->resourceIndex >= 0 ? client->Config(u32(d->resourceIndex)) : nullptr;
  sMetaData* meta = AlgoVunoMeta(entry);
  if (req == nullptr || hw == nullptr || d->videoFlow == nullptr || meta == nullptr) {
    VUNO_ERR("%s ch %lu: request not built (%s)", name, c,
             req == nullptr ? "no engine request" : hw == nullptr ? "no register configuration"
                                                 : d->videoFlow == nullptr ? "no video flow" : "no frame metadata");
    return -1;
  }
  sAlgoVunoFrameMeta* fm = AlgoVunoFrameMeta(meta);
  CFlowBase* flow = d->videoFlow;
  bool const held = AlgoVunoHeld(meta);
  v.requestsBuilt++;

  // 1. The frame's register sections.
  if (v.stats0En) req->CopySectionFrom(hw, 18, false, false, true);
  if (v.stats1En) req->CopySectionFrom(hw, 19, false, false, true);
  if (v.keyRun || v.visResEnable[0] || v.visResEnable[1]) req->CopySectionFrom(hw, 27, false, false, true);
  if (v.keyRun || v.visResEnable[1]) req->CopySectionFrom(hw, 29, false, false, true);
  req->CopySectionFrom(hw, 15, false, false, true);
  if (v.dualRsclActive || fm->rawOutRequest == 1) req->CopySectionFrom(hw, 16, false, false, true);
  static u8 const kAlways[6] = {20, 21, 22, 23, 26, 24};
  for (u8 s : kAlways) req->CopySectionFrom(hw, s, false, false, true);
  req->CopySectionFrom(hw, 25, true, false, true);
  if (v.fdEn && mpRegConfig[c].fdConfig && client->FDConfig(u32(d->resourceIndex)))
    client->FDConfig(u32(d->resourceIndex))->CopySectionFrom(mpRegConfig[c].fdConfig, 1, true, false, false);

  // 2, 3. Whether the flow channel is (re)created.
  bool setup = d->sentVideo == 0 || !d->videoFlowRunning;
  if (v.mainDestMask != v.lastDestMask && (v.mainDestMask == 0 || v.lastDestMask == 0)) {
    if (d->videoFlowRunning) StopVideoFlow(c);
    setup = true;
    v.lastDestMask = v.mainDestMask;
  }
  // An output change the frame's set-up took (the descriptor's flag) sets
  // the flow up again as well.
  if (v.flowRestart || d->flowRestart) {
    d->flowRestart = 0;
    if (d->videoFlowRunning) {
      if (!v.ctfStopped) flow->StopCTF(c, false), v.ctfStopped = 1;
      StopVideoFlow(c);
    }
    v.flowRestart = 0;
    setup = true;
  }
  v.flowJustStarted = 0;
  if (setup) {
    sFlowBaseSetupInfo s;
    memset(&s, 0, sizeof s);
    sAlgoVunoRect const& w = v.rawWindow;
    sAlgoVunoRect const& cr = v.rawCrop;
    if (held && d->procKind == 27) {
      s.pipelineMode = 1;
      s.input.width = fm->heldWidth, s.input.height = fm->heldHeight;
    } else {
      s.pipelineMode = v.mainDestMask == 0 ? 3 : 0;
      s.input.x = u16(w.x + cr.x), s.input.y = u16(w.y + cr.y);
      s.input.width = u16(cr.width ? cr.width : w.width), s.input.height = u16(cr.height ? cr.height : w.height);
    }
    v.rawWindowApplied = w, v.rawCropApplied = cr;
    memcpy(v.rawDescrApplied, v.rawDescr, sizeof v.rawDescr), v.rawStrideApplied = v.rawStride;
    s.input.dmaFormat = v.rawDescr[0], s.input.packType = v.rawDescr[1], s.input.word5 = v.rawStride;
    YccOutputSize(d, v, &s.input.clrWidth, &s.input.clrHeight);
    s.input.dataSource = fm->rawOutRequest == 1 ? 18 + u32(c) : 18;
    u32 n = 0;
    if (fm->outStreamMode == 2) {
      sFlowBaseOutStrmConfig& o = s.stream[n++];
      o.width = v.alt.width, o.height = v.alt.height, o.x = v.alt.cropX, o.y = v.alt.cropY, o.dmaFormat = 16;
    } else {
      for (u32 i = 0; i < 2; ++i) {
        // An output the host enabled takes the size and format the back-end
        // scaler set-up programmed from the host's output settings.
        sAlgoBESOutput const& hostOut = mSetup[c].bes.out[i];
        bool const host = !v.bes[i].enable && mSetup[c].bes.outputStreamEnable[i] && hostOut.width != 0;
        if (!v.bes[i].enable && !host) continue;
        sFlowBaseOutStrmConfig& o = s.stream[n++];
        o.width = host ? hostOut.width : v.bes[i].width, o.height = host ? hostOut.height : v.bes[i].height;
        o.x = v.bes[i].cropX, o.y = v.bes[i].cropY;
        o.dmaFormat = OutFormat(host ? hostOut.format : v.bes[i].format), o.word18 = u16(v.bes[i].stride);
        // Without multi-camera selection (which sets it per frame) nothing
        // else sends an output to the sink: a host output goes there.
        o.flags = u8(i << 4 | (host && !d->msEnabled ? 2u : 0u));
      }
    }
    if (held && n > 0) {
      // A held frame whose host record names its size takes output 0 from section 0.
      u8* s1 = AlgoVunoHostSection(AlgoVunoBuf(entry, 2), kHostSection1, 4);
      u8* in0 = AlgoVunoHostSection(AlgoVunoBuf(entry, 2), 0, 0x19C);  // section 0: crop at 0x194
      u16 sz[2] = {0, 0};
      if (s1) memcpy(sz, s1, 4);
      if (in0 && sz[0] && sz[1]) {
        u16 crop[4];
        memcpy(crop, in0 + 0x194, sizeof crop);
        s.stream[0].x = crop[0], s.stream[0].y = crop[1], s.stream[0].width = crop[2], s.stream[0].height = crop[3];
      }
    }
    s.besStreamCount = u8(fm->outStreamMode == 2 || held ? (n ? 1 : 0) : n);
    s.destinationEnable = FlowFlagWord(c);
    s.passCount = mPassCount[0];
    s.multiPassMode = 0;
    s.frameArrivalSemaphore = u64(mpFlowAckSem);
    s.client = client;
    s.outputSelect = fm->outStreamMode == 2 ? 2u : 0u;
    v.stats0Applied = v.stats0En, v.stats1Applied = v.stats1En, v.fdProcApplied = v.fdProc;
    flow->SetupFlow(&s, c);
    v.lastDestMask = v.mainDestMask;

    if (fm->outStreamMode == 2 || fm->outStreamMode == 3) {
      sFlowBaseOutStrmConfig o;
      memset(&o, 0, sizeof o);
      o.width = v.alt.width, o.height = v.alt.height, o.x = v.alt.cropX, o.y = v.alt.cropY, o.dmaFormat = 20;
      flow->ConfigOutStream(FLOWBASE_OUT_STRM_CLR, &o, 1, c);
      flow->ConfigOutStreamSelect(FLOWBASE_OUT_STRM_CLR, 0, c, true, true);
    } else if (d->yccEn) {
      // The host's YCC output: the colour block's picture in its format,
      // into the host's YCC pool, within the colour-processing crop.
      u32 const format = HostYccDmaFormat(d->clrOutFormat);
      if (format == 0xFFFFFFFFu) {
        VUNO_ERR("%s ch %lu: YCC output format %u has no DMA format: not written", name, c, d->clrOutFormat);
      } else {
        sFlowBaseOutStrmConfig o;
        memset(&o, 0, sizeof o);
        sBTRect const& cr = d->clrCrop[0];
        o.x = u16(cr.x), o.y = u16(cr.y);
        o.width = u16(cr.width ? cr.width : d->clrW), o.height = u16(cr.height ? cr.height : d->clrH);
        o.dmaFormat = format;
        o.flags = 2;  // to the sink
        flow->ConfigOutStream(FLOWBASE_OUT_STRM_CLR, &o, 1, c);
        flow->ConfigOutStreamSelect(FLOWBASE_OUT_STRM_CLR, 0, c, true, true);
      }
    }
    if ((v.mainDestMask & 2) && fm->rawOutRequest == 1 && !v.rawOutBlocked) RawOutStream(c, meta, true);
    if (v.keyRun || v.visResEnable[0] || v.visResEnable[1] || v.gdeRun || v.dmaWanted[kDpmImageWanted]) VisDstConfig(c);
    for (u32 st = 0; st < 2; ++st) {
      if (!(st == 0 ? v.stats0En : v.stats1En)) continue;
      sFlowBaseStatsBufferInfo sb;
      StatsRecordFill(d, SetupState(c) != nullptr ? &SetupState(c)->stats[st] : nullptr, st, &sb,
                      v.dmaWanted + 42 + 7 * st);
      flow->StatsBufferConfig(&sb, st, c);
    }
    if (v.fdProc) {
      sFlowBaseFDProcBufferInfo fd;
      FDProcRecordFill(d, &fd);
      flow->FDProcBufferConfig(&fd, c);
    }
    sFlowBaseStartInfo start;
    memset(&start, 0, sizeof start);
    start.regConfigIndex = u16(d->resourceIndex);
    BuildAlgData(c, entry, &start.alg);
    flow->StartFlow(&start, c);
    d->videoFlowRunning = 1;
    v.flowJustStarted = 1;
    v.setupsDone++;
  } else {
    sFlowBaseAlgDataInfo info;
    memset(&info, 0, sizeof info);
    info.regConfigIndex = u16(d->resourceIndex);
    BuildAlgData(c, entry, &info.alg);
    u32 out = 0;
    flow->UpdateAlgData(&info, 0, &out, c);
    for (u32 st = 0; st < 2; ++st) {
      if (!(st == 0 ? v.stats0En : v.stats1En)) continue;
      sFlowBaseStatsBufferInfo sb;
      StatsRecordFill(d, SetupState(c) != nullptr ? &SetupState(c)->stats[st] : nullptr, st, &sb,
                      v.dmaWanted + 42 + 7 * st);
      flow->StatsBufferConfig(&sb, st, c);
    }
    if (v.fdProc) {
      sFlowBaseFDProcBufferInfo fd;
      FDProcRecordFill(d, &fd);
      flow->FDProcBufferConfig(&fd, c);
    }
    // A new raw format or stride is given to the flow as a new window is:
    // the input would otherwise be read in the format of the first frame.
    if (memcmp(&v.rawWindow, &v.rawWindowApplied, sizeof v.rawWindow) ||
        memcmp(&v.rawCrop, &v.rawCropApplied, sizeof v.rawCrop) ||
        memcmp(v.rawDescr, v.rawDescrApplied, sizeof v.rawDescr) || v.rawStride != v.rawStrideApplied) {
      v.rawWindowApplied = v.rawWindow, v.rawCropApplied = v.rawCrop;
      memcpy(v.rawDescrApplied, v.rawDescr, sizeof v.rawDescr), v.rawStrideApplied = v.rawStride;
      sFlowBaseInputConfig in;
      memset(&in, 0, sizeof in);
      in.dataSource = 18;
      in.x = u16(v.rawWindow.x + v.rawCrop.x), in.y = u16(v.rawWindow.y + v.rawCrop.y);
      in.width = u16(v.rawCrop.width ? v.rawCrop.width : v.rawWindow.width);
      in.height = u16(v.rawCrop.height ? v.rawCrop.height : v.rawWindow.height);
      in.dmaFormat = v.rawDescr[0], in.packType = v.rawDescr[1], in.word5 = v.rawStride;
      YccOutputSize(d, v, &in.clrWidth, &in.clrHeight);
      flow->UpdateInputConfig(&in, c);
    }
    u8 const* applied = d->dmaEnable[kAlgoFlowVideo];
    bool visChanged = v.dmaWanted[12] != applied[12] || v.dmaWanted[13] != applied[13] ||
                      v.dmaWanted[19] != applied[19];
    bool changed = visChanged;
    if (v.mainDestMask != v.lastDestMask) changed = true, v.lastDestMask = v.mainDestMask;
    if (v.stats0En != v.stats0Applied || v.stats1En != v.stats1Applied)
      changed = true, v.stats0Applied = v.stats0En, v.stats1Applied = v.stats1En;
    if (fm->rawOutRequest == 1 && !v.rawOutBlocked && v.dmaWanted[21] != applied[21]) {
      RawOutStream(c, meta, v.dmaWanted[21] != 0);
      flow->EnableOptionalPipeDst(FlowFlagWord(c), c);
    } else if (changed || v.msRoleChanged) {
      flow->EnableOptionalPipeDst(FlowFlagWord(c), c);
    }
    if (visChanged || v.dmaWanted[17] != applied[17]) VisDstConfig(c);
    v.updatesDone++;
  }

  // 6. Multi-camera output selection.
  if (d->msEnabled) {
    u8 const om = fm->outStreamMode;
    bool const s2 = om == 2 || om == 3, s0 = om == 0 || om == 3 || om == 4;
    auto select = [&](bool en, bool sink) {
      if (s2) flow->ConfigOutStreamSelect(FLOWBASE_OUT_STRM_CLR, 0, c, en, sink);
      if (s0) flow->ConfigOutStreamSelect(FLOWBASE_OUT_STRM_BES, 0, c, en, sink);
    };
    if (!AlgoFrameMeta(meta)->msMasterFrame) {
      bool same = v.slaveProcValid && d->slaveProcMode == v.slaveProcApplied;
      if (v.msRoleChanged || !same || v.flowJustStarted) {
        v.slaveProcApplied = d->slaveProcMode, v.slaveProcValid = 1;
        if (d->slaveProcMode == 1 || d->slaveProcMode == 2)
          select(false, false);
        else
          select(true, d->slaveProcMode != 0 || (d->slaveCamProcMode != 1 && d->slaveCamProcMode != 2));
      }
    } else if (v.msRoleChanged || v.flowJustStarted) {
      select(true, true);
    }
  }

  // 7. DMA enables.
  u8* applied = d->dmaEnable[kAlgoFlowVideo];
  for (u32 i = 0; i < 42; ++i) {
    if (v.dmaWanted[i] == applied[i]) continue;
    applied[i] = v.dmaWanted[i];
    if (kMainDma[i].group != 0) flow->EnableDma(kMainDma[i].group, kMainDma[i].dma, applied[i] != 0, c);
  }
  for (u32 st = 0; st < 2; ++st) {
    u8* a = d->stats[st].statsDma[kAlgoFlowVideo];
    u8 const* w = v.dmaWanted + 42 + 7 * st;
    for (u32 i = 0; i < 7; ++i) {
      if (w[i] == a[i]) continue;
      a[i] = w[i];
      flow->EnableDma(2, st == 0 ? kStats0Dma[i] : kStats1Dma[i], a[i] != 0, c);
    }
  }
  for (u32 i = 0; i < 7; ++i) {
    u8 const w = v.dmaWanted[sAlgoVunoCh::kFDMapWanted + i];
    if (w == applied[42 + i]) continue;
    applied[42 + i] = w;
    flow->EnableDma(9, 3 + i, w != 0, c);
  }

  // 8. Face-detection processing.
  if (v.fdProc != v.fdProcApplied) flow->EnableBEIF(v.fdProc != 0, c), v.fdProcApplied = v.fdProc;

  // 9. The temporal filter.
  bool const bypass = (v.noiFlags & 2) != 0;
  auto startCtf = [&] {
    flow->StartCTF(2, 0, true, v.ctfOption != 0, v.ctfSize[0], v.ctfSize[1], c);
    v.ctfSizeStarted[0] = v.ctfSize[0], v.ctfSizeStarted[1] = v.ctfSize[1];
  };
  if (!v.ctfStopped && bypass) {
    flow->StopCTF(c, false);
    v.ctfStopped = 1;
  } else if (!v.ctfStopped) {
    bool resized = v.ctfSize[0] != v.ctfSizeStarted[0] || v.ctfSize[1] != v.ctfSizeStarted[1];
    if (resized || (d->prevStill && !d->stillActive)) flow->StopCTF(c, false), startCtf();
  } else if (!bypass) {
    startCtf();
    v.ctfStopped = 0;
  }

  // 10. Buffers held for this request only.
  if (held && v.heldLtm) v.heldLtm->Release(), v.heldLtm = nullptr;
  if (v.auxBuf) v.auxBuf->Release(), v.auxBuf = nullptr;
  if (sAlgoSetupChannel* setup = SetupState(c); setup != nullptr && setup->bes.warpBuffer != nullptr) {
    setup->bes.warpBuffer->Release();
    setup->bes.warpBuffer = nullptr;
  }

  // 11. Synchronised output: on while a channel of the rear pair (0, 1) or
  // of the front pair (2, 3) has the depth output enabled for video: the
  // depth engine takes the pair's frames of one exposure together (wide and
  // tele; infrared and colour). A frame outside a group of 2 or more is not
  // held for it.
  mSyncOutput = 0;
  for (unsigned long k = 0; k < 4 && k < mChannels; ++k)
    if (mpChDescr[k].gdeEnPreview) mSyncOutput = 1;
  if (mSyncOutput != v.syncOutputApplied) {
    flow->EnableSyncOutput(mSyncOutput != 0, c);
    v.syncOutputApplied = u8(mSyncOutput);
  }
  return 0;
}
