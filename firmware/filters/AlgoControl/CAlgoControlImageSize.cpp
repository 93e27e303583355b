// The image-size setup of a frame: the size of the picture at every stage of
// the back end, the LTM region and grid, the colour statistics windows and
// the still crop's place in the still output.
#include <string.h>

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "common/Unaligned.h"
#include "filters/Flow/CFlowBase.h"
#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"

namespace {

// The cast is not checked, so T must be the class kept in that slot. An empty slot gives null,
// which the callers test before programming the stage.
template <class T>
T* Drv(sAlgoControlChDescr& d, eAlgoDriver i) {
  return static_cast<T*>(d.drivers[i]);
}

// r clipped to the bounds b: the origin moves in, the far edge is cut back.
void Clip(sBTRect const& r, sBTRect const& b, u32* x, u32* y, u32* w, u32* h) {
  // Edges are summed in 64 bits so they cannot wrap. Rectangles that do not meet give a width or
  // height of 0.
  u64 const rx1 = u64(r.x) + r.width, ry1 = u64(r.y) + r.height;
  u64 const bx1 = u64(b.x) + b.width, by1 = u64(b.y) + b.height;
  *x = r.x > b.x ? r.x : b.x;
  *y = r.y > b.y ? r.y : b.y;
  u64 const x1 = rx1 < bx1 ? rx1 : bx1, y1 = ry1 < by1 ? ry1 : by1;
  *w = x1 > *x ? u32(x1 - *x) : 0;
  *h = y1 > *y ? u32(y1 - *y) : 0;
}

// v * num / den with a 64-bit product, rounded down. A zero denominator gives 0, so an empty crop
// yields an empty result and not a division fault.
u32 Scale(u64 v, u32 num, u32 den) { return den ? u32(v * num / den) : 0; }

// Both regions share one origin, but the thumbnails cover the active size and the histograms the
// grid size. Far corners are stored exclusive. StatsWindows, LtmStatsConfig and FillHITHInfo read
// these values, so this has to run before them.
void KeepGeometry(sAlgoControlChDescr& d, sLTMBlockGeometry const& g) {
  d.thumbRegion[0] = g.originX, d.thumbRegion[1] = g.originY;
  d.thumbRegion[2] = g.originX + g.activeWidth, d.thumbRegion[3] = g.originY + g.activeHeight;
  d.localHistRegion[0] = g.originX, d.localHistRegion[1] = g.originY;
  d.localHistRegion[2] = g.originX + g.gridWidth, d.localHistRegion[3] = g.originY + g.gridHeight;
  d.thumbSize = {g.thumbWidth, g.thumbHeight};
  d.cellSize = {u16(g.cellWidth), u16(g.cellHeight)};
  d.blockSizeCopies[0] = {g.blockWidthCopy, g.blockHeightCopy};
  d.blockSizeCopies[1] = {g.blockWidthCopy2, g.blockHeightCopy2};
}

// The colour block's LTM statistics of the frame: the thumbnails selected
// (commands 67 and 75) over the thumbnail window, one sample a cell, and the
// block histograms over the grid, one a block. Rectangles hold their last
// pixel.
void LtmStatsConfig(sAlgoControlChDescr& d) {
  sAlgoCmdSettings const& s = d.ctl;
  // The same selection tells the flow's statistics record which thumbnails
  // its HITH buffer holds.
  for (u32 k = 0; k < 6; ++k) d.thumbnailEnable[k] = i16(s.hithSel[k] != 0), d.hithWeights[k] = s.hithSel[k];
  d.ltmStatsFlag = i16(s.hithCount != 0);
  // Turns exclusive far corners into the last pixel: a region from 0,0 to 640,432 ends at 639,431.
  // An empty region ends where it starts, so the subtraction cannot go below the origin.
  auto bounds = [](u32 const r[4]) {
    return sAlgoLtmGridInfo{u16(r[0]), u16(r[1]), u16(r[2] > r[0] ? r[2] - 1 : r[0]),
                            u16(r[3] > r[1] ? r[3] - 1 : r[1])};
  };
  d.thumbnailRect = bounds(d.thumbRegion);
  d.thumbnailFactor[0] = d.cellSize.width, d.thumbnailFactor[1] = d.cellSize.height;
  d.localHistRect = bounds(d.localHistRegion);
  // A histogram block is four cells on a side, so a cell of 16 gives a block of 64.
  d.localHistBlock[0] = u16(4u * d.cellSize.width), d.localHistBlock[1] = u16(4u * d.cellSize.height);
}

void StatsWindows(sAlgoControlChDescr& d, u32 histH) {
  // Done before the driver test, so the descriptor's statistics settings are filled even when
  // there is no colour driver to program.
  LtmStatsConfig(d);
  CISPCLRProcDrvVuno* clr = Drv<CISPCLRProcDrvVuno>(d, kDrvClrProc);
  if (!clr) return;
  clr->HistRegionSet(0, 0, d.noiW, u16(histH));
  clr->BHistRegionSet(0, 0, d.clrW, d.clrH);
  clr->ThumbnailRegionSet(u16(d.thumbRegion[0]), u16(d.thumbRegion[1]), u16(d.thumbRegion[2]), u16(d.thumbRegion[3]));
  clr->LocalHistRegionSet(u16(d.localHistRegion[0]), u16(d.localHistRegion[1]), u16(d.localHistRegion[2]),
                          u16(d.localHistRegion[3]));
  clr->GlobalHistRegionSet(0, 0, d.noiW, d.noiH);
}

// Keeps the far corner exclusive and cuts each value to 16 bits.
void Corners(sAlgoCorners16* out, sAlgoRegion const& r) {
  *out = {u16(r.x), u16(r.y), u16(r.x + r.width), u16(r.y + r.height)};
}

}  // namespace

// Each stage's size is derived from the one before it (raw input, raw noise, demosaic, noise,
// colour, scaler source), so the steps cannot be reordered freely. Drivers that are present are
// programmed along the way, and the descriptor keeps the results for later users such as
// UpdateHostMetaData.
void CAlgoControl::ImageSizeSetup(unsigned long c, CBuffer* metaBuf, CBuffer*, sFrameExtraInfo const* extra) {
  if (c >= mChannels) return;
  if (!metaBuf || !metaBuf->address[0] || metaBuf->size[0] < sizeof(sMetaData)) {
    LUMO_ERR("ch=%lu: image size setup without a metadata record", c);
    return;
  }
  sAlgoControlChDescr& d = mpChDescr[c];
  sMetaData* m = static_cast<sMetaData*>(metaBuf->address[0]);
  sAlgoSizeMeta const& M = *AlgoSizeMeta(m);
  bool const still = d.stillActive != 0;
  bool const lowOr4 = c < 2 || c == 4;
  u8 const msMasterFrame = AlgoFrameMeta(m)->msMasterFrame;
  bool const slave = d.msEnabled && !msMasterFrame;
  u32 const msMode = d.msInfo.msMode, stepId = d.msInfo.stepId;

  // 1. Flags.
  d.stillFullRes = still && !d.yuvHalfRes;
  // Multi-picture modes 3 and 4 on channel 2 or a slave use the grid computed from the plain
  // noise-stage size. It replaces the derived one near the end of the still branch.
  bool const stillGrid = (c == 2 || slave) && (d.mpInfo.mpMode == 3 || d.mpInfo.mpMode == 4);

  // 2. Copies.
  d.sensorCropCopy = UnalignedLoad<sBTRect>(&M.sensorCrop), d.feCropCopy = UnalignedLoad<sBTRect>(&M.feCrop),
  d.procCropCopy = UnalignedLoad<sBTRect>(&M.processingCrop);
  d.fsclOutW = M.fsclOutputSize.width, d.fsclOutH = M.fsclOutputSize.height;
  memcpy(d.besCrop, M.besCropFrame, sizeof d.besCrop);
  memcpy(d.besCropWork, M.besCropFrame, sizeof d.besCropWork);
  memcpy(d.besCropBase, M.besCropFrameBase, sizeof d.besCropBase);
  if (M.besOut0Override) d.outW[0] = u16(M.besOut0Width), d.outH[0] = u16(M.besOut0Height), d.outExtraH[0] = 0;
  if (d.auxSclCascade == 1 || (d.auxSclCascade == 2 && d.tileGDC[0])) d.outExtraH[0] = 0;
  d.sensorOrigin = {M.sensorWindow.x, M.sensorWindow.y};

  // 3. Raw input.
  u8 const kind = extra ? extra->kind : 0;
  u32 inW, inH;
  // Frames of kind 2 and 3 take the sensor window as their raw size, unless an input override is
  // active. Other frames take the back-end input size.
  if (!d.inputOverride && (kind == 2 || kind == 3))
    inW = M.sensorWindow.width, inH = M.sensorWindow.height;
  else
    inW = M.beInputWidth, inH = M.beInputHeight;
  // The size registers are 16 bits: a raw picture beyond them (or none) is
  // refused before anything is programmed.
  if (inW == 0 || inH == 0 || inW > 0xFFFF || inH > 0xFFFF) {
    LUMO_ERR("ch=%lu: frame %u: raw input %ux%u cannot be sized", c, m->frameNumber, inW, inH);
    return;
  }
  u16 const rawW = u16(inW), rawH = u16(inH);
  d.rawInW = d.rsclInW = d.rsclHalfW = rawW;
  d.rawInH = d.rsclInH = d.rsclHalfH = rawH;
  if (d.dualRsclActive) {
    // With two scalers each handles half the width plus 64 more columns: a raw width of 4000 gives
    // halves of 2000 and an input of 2064.
    u16 const half = (rawW >> 1) & 0x7FFF;
    d.rsclHalfW = half;
    d.rsclInW = u16(half + 64);
  }

  // 4. Raw noise region.
  d.rnfW = u16(rawW >> (d.rnfWidthShift & 1));
  d.rnfH = rawH;

  // 5. Noise stage, first pass.
  u32 const hs = d.yuvHalfRes ? 1 : 0;
  u32 baseW = d.rnfW, baseH = d.rnfH;
  if (!d.fscl) d.fsclOutW = d.rnfW, d.fsclOutH = d.rnfH;
  // The front scaler's output counts only for video frames. Stills start from the raw noise size
  // even when the scaler is on.
  if (d.fscl && !still) baseW = d.fsclOutW, baseH = d.fsclOutH;
  d.yuvW = u16(baseW >> hs), d.yuvH = u16(baseH >> hs);

  // 6, 7. Black level and raw processing regions.
  if (CISPGOCDrv* b = Drv<CISPGOCDrv>(d, kDrvBLC0)) b->RegionSet(0, 0, d.rsclInW, rawH);
  if (d.dualRsclActive)
    if (CISPGOCDrv* b = Drv<CISPGOCDrv>(d, kDrvBLC1)) b->RegionSet(0, 0, d.rsclInW, rawH);
  CISPRawProcDrvVuno* raw = Drv<CISPRawProcDrvVuno>(d, kDrvRawProc);
  if (raw) raw->RNFRegionSet(0, 0, d.rnfW, d.rnfH), raw->RNFOptCenterSet(d.rnfW / 2, d.rnfH / 2);
  if (CISPLSCDrv* l = Drv<CISPLSCDrv>(d, kDrvLSC)) l->RegionSet(0, 0, d.rnfW, d.rnfH);
  if (CISPGOCDrv* g = Drv<CISPGOCDrv>(d, kDrvWBG)) g->RegionSet(0, 0, d.rnfW, d.rnfH);
  d.demW = d.rnfW, d.demH = d.rnfH;

  // 8. Multi-step pyramid: steps 0-8 run levels 0, 1, 2, 3, 4, 4, 3, 2, 1.
  if (d.msActive && msMode == 1) {
    // Steps from 5 on mirror the way down: step 5 gives level 4 and step 8 level 1. Step 9 gives
    // 0, and a higher one wraps to a large number, so both fall to the full-size branch.
    u32 const k = stepId < 5 ? stepId : 9 - stepId;
    if (k > 0 && k <= 4) {
      // The half width is rounded up to a multiple of 32 before the remaining halvings, except in
      // the last step. For a width of 4000, step 2 gives 2000, then 2016, then 1008, while step 8
      // keeps 2000.
      u32 w = stepId == 8 ? u32(d.rnfW >> 1) : (u32(d.rnfW >> 1) + 31) & ~31u;
      w >>= (k - 1);
      u32 h = d.rnfH;
      // Heights round up at each halving, so no row is lost: 3001 becomes 1501 and then 751.
      for (u32 i = 0; i < k; ++i) h = (h + 1) >> 1;
      d.demW = u16(w), d.demH = u16(h);
      baseW = w, baseH = h;
    } else {
      baseW = d.rnfW, baseH = d.rnfH;
    }
    // Steps 0 to 3 put out half their input size for the next level, and later steps keep the
    // size.
    if (stepId < 4)
      d.yuvW = u16(baseW >> 1), d.yuvH = u16((baseH + 1) >> 1);
    else
      d.yuvW = u16(baseW), d.yuvH = u16(baseH);
  }

  // 9, 10. Optical centres and the raw frame size.
  if (raw) {
    u16 const cx = (d.rnfW / 2) & 0x7FFF, cy = (d.rnfH / 2) & 0x7FFF;
    raw->DemosaicOptCenterSet(cx, cy);
    raw->CCFOptCenterSet(cx, cy);
    raw->MBNROptCenterSet(u16((baseW / 2) & 0x7FFF), u16((baseH / 2) & 0x7FFF));
    raw->SrcFrameSizeSet(d.rsclInW, rawH, d.demW, d.demH, 0);
    if (d.dualRsclActive || M.rawPathMode == 1) raw->SrcFrameSizeSet(d.rsclInW, rawH, d.demW, d.demH, 1);
  }

  // 11. Noise and colour stages.
  d.noiW = d.yuvW, d.noiH = d.yuvH;
  // Undoes the halving for the colour stage. With half resolution a base width of 4001 becomes
  // 2000 and then 4000, so the result is even.
  d.clrW = u16(d.yuvW << hs), d.clrH = u16(d.yuvH << hs);
  // The comparison is with the last video frame, because stills do not update the previous size
  // below. A still between two equal video frames thus causes no change on the second, and frame 0
  // does not count as one.
  d.sizeChanged = (d.noiW != d.noiPrevW || d.noiH != d.noiPrevH) && m->frameNumber != 0;
  if (!still) d.noiPrevW = d.noiW, d.noiPrevH = d.noiH;
  if (CISPNOIProcDrvVuno* n = Drv<CISPNOIProcDrvVuno>(d, kDrvNoiProc)) {
    n->CTFRegionSet(0, 0, d.noiW, d.noiH);
    n->NFRegionSet(0, 0, d.noiW, d.noiH);
    n->SetSrcSize(d.noiW, d.noiH);
  }
  CISPCLRProcDrvVuno* clr = Drv<CISPCLRProcDrvVuno>(d, kDrvClrProc);
  if (clr) clr->IOConfigSBM(d.noiW, d.noiH, d.clrW, d.clrH);

  // 12. Back-end scaler source.
  if (d.bVIOReplay)
    d.besSrcW = d.En[0] ? d.outW[0] : d.outW[1], d.besSrcH = d.En[0] ? d.outH[0] : d.outH[1];
  else
    d.besSrcW = d.clrW, d.besSrcH = d.clrH;
  if (CISPBESScalerDrvVuno* bes = Drv<CISPBESScalerDrvVuno>(d, kDrvBESProc))
    bes->SetSrcSize(d.besSrcW, d.besSrcH, 0), bes->SetSrcSize(d.besSrcW, d.besSrcH, 1);

  // 13-16. LTM geometry.
  bool const hostRaw = kind == 3 && FramevaultFrameMeta(m)->inputMode == 5;
  // Puts the controller's compensation window back after a host raw frame programmed its own. The
  // mark is set further down and cleared here, so this happens once.
  if (!hostRaw && d.ltmCompGainOwn) {
    if (clr) clr->LTMCompGainConfig(d.ltmCompGain[0], d.ltmCompGain[1]);
    d.ltmCompGainOwn = 0;
  }
  // The mode is tested against 6 first because it indexes the step table.
  bool const lastStep = msMode < 6 && stepId + 1 == mStepCount[msMode];
  // A multi-step still takes the still branch only at full resolution or in its last step. Its
  // other steps are handled like video frames.
  bool const stillPath = still && (d.stillFullRes || !d.msActive || lastStep);
  bool useSlave = false;
  if (!stillPath) {
    d.ltmRegion = {0, 0, d.noiW, d.noiH};
    // Smaller pictures skip this, so the thumbnail and histogram regions of an earlier frame
    // remain in the descriptor.
    if (d.noiW >= 640 && d.noiH >= 432) KeepGeometry(d, CLTMCoreLTM5::GetLTMBlockSize(d.noiW, d.noiH, kLTMModeVideo));
    // On this path the histogram covers the upper nine tenths of the picture: 972 rows of 1080.
    StatsWindows(d, u32(d.noiH) * 9 / 10);
    if (slave && lowOr4 && (M.groupCameraCount & 0xF) >= 2) {
      // With no master, or when this channel is the master, there is nothing to derive from and
      // the slave geometry is marked invalid.
      if (!mSyncConfig.master || mSyncConfig.masterChannel == c) {
        d.slavePreviewLtmValid = 0;
      } else {
        ComputeSlavePreviewLTMSizeGridInfo(mSyncConfig.masterChannel, c, m);
        AdjustSlavePreviewLTMSizeAndGrid(c, m);
      }
    }
    // A slave's derived geometry is used only while it is valid and lies
    // within the noise-stage picture; otherwise the frame keeps its own.
    sAlgoCorners16 s;
    Corners(&s, d.slaveLtmRegion);
    if (slave && lowOr4 && d.slavePreviewLtmValid &&
        !(s.x0 <= s.x1 && s.x1 <= d.yuvW && s.y0 <= s.y1 && s.y1 <= d.yuvH)) {
      LUMO_ERR("ch=%lu: slave LTM region (%u,%u)-(%u,%u) outside %ux%u", c, s.x0, s.y0, s.x1, s.y1, d.yuvW, d.yuvH);
      d.slavePreviewLtmValid = 0;
    }
    // Region and grid are chosen by this one flag, so a slave's region is not combined with the
    // channel's own grid.
    useSlave = slave && lowOr4 && d.slavePreviewLtmValid;
    sAlgoRegion const& r = useSlave ? d.slaveLtmRegion : d.ltmRegion;
    sAlgoGrid const& g = useSlave ? d.slaveLtmGrid : d.ltmGrid;
    Corners(&d.ltmRect, r);
    d.ltmGridStart = {g.startX, g.startY};
    d.ltmBlock = {g.blockW, g.blockH};
    // A general-processing frame (a raw picture of the host's) is not the
    // stream's picture, whose size the controller's grid and compensation
    // window follow: it gets the grid and window the controller's zoom
    // update gives its own noise-stage size (none below 640 x 432). The
    // stream's next frame takes the controller's window again.
    if (hostRaw && d.noiW >= 640 && d.noiH >= 432) {
      sLTMBlockGeometry const own = CLTMCoreLTM5::GetLTMBlockSize(d.noiW, d.noiH, kLTMModeVideo);
      d.ltmGridStart = {i32(own.scaleX), i32(own.scaleY)};
      d.ltmBlock = {u16(own.blockWidth), u16(own.blockHeight)};
      // The window is an eighth of the noise-stage size, 240 for a width of 1920. The mark set
      // next makes a later frame restore the controller's values.
      if (clr) clr->LTMCompGainConfig(u16(d.noiW >> 3), u16(d.noiH >> 3));
      d.ltmCompGainOwn = 1;
    }
  } else {
    sAlgoRegion R = {0, 0, d.noiW, d.noiH};
    if (msMasterFrame) {
      // The processing crop lies inside the front-end crop, so the origins add. At half resolution
      // the whole rectangle is then halved to match the noise stage.
      R = {M.processingCrop.x + M.feCrop.x, M.processingCrop.y + M.feCrop.y, M.processingCrop.width,
           M.processingCrop.height};
      if (d.yuvHalfRes) R.x >>= 1, R.y >>= 1, R.width >>= 1, R.height >>= 1;
      sLTMBlockGeometry const g = CLTMCoreLTM5::GetLTMBlockSize(R.width, R.height, kLTMModeVideo);
      d.ltmGridStart = {i32(g.scaleX), i32(g.scaleY)};
      d.ltmBlock = {u16(g.blockWidth), u16(g.blockHeight)};
      if ((d.msEnabled && lowOr4) || d.forceMasterStillAdjust) AdjustMasterStillLTMSizeAndGrid(c, m, &R);
    }
    sAlgoRegion own = R;
    sAlgoCorners16 ownRect;
    Corners(&ownRect, own);
    // The slave computation below gets pointers to these live fields, so they are saved first. The
    // copies already include the master adjustment above.
    auto const ownStart = d.ltmGridStart;
    auto const ownBlock = d.ltmBlock;
    if (lowOr4 && slave) {
      if (!mSyncConfig.master || mSyncConfig.masterChannel == c) {
        d.slaveStillLtmValid = 0;
      } else {
        ComputeSlaveStillLTMSizeGridInfo(mSyncConfig.masterChannel, c, m, &R, &d.ltmBlock.width, &d.ltmBlock.height,
                                         &d.ltmGridStart.x, &d.ltmGridStart.y);
      }
    }
    Corners(&d.ltmRect, R);
    if (lowOr4 && slave && d.slaveStillLtmValid &&
        !(d.ltmRect.x0 <= d.ltmRect.x1 && d.ltmRect.x1 <= d.yuvW && d.ltmRect.y0 <= d.ltmRect.y1 &&
          d.ltmRect.y1 <= d.yuvH)) {
      LUMO_ERR("ch=%lu: slave still LTM region (%u,%u)-(%u,%u) outside %ux%u", c, d.ltmRect.x0, d.ltmRect.y0,
               d.ltmRect.x1, d.ltmRect.y1, d.yuvW, d.yuvH);
      d.slaveStillLtmValid = 0;
      // Region, start and block size are restored together, since a grid belongs to the region it
      // was computed for.
      d.ltmRect = ownRect, d.ltmGridStart = ownStart, d.ltmBlock = ownBlock;
    }
    sLTMBlockGeometry const g2 = CLTMCoreLTM5::GetLTMBlockSize(d.noiW, d.noiH, kLTMModeVideo);
    if (stillGrid) d.ltmGridStart = {i32(g2.scaleX), i32(g2.scaleY)}, d.ltmBlock = {u16(g2.blockWidth), u16(g2.blockHeight)};
    KeepGeometry(d, g2);
    // A still's histogram covers the full height, unlike the nine tenths of the video path.
    StatsWindows(d, d.noiH);
  }

  // 17. Program the LTM region and grid.
  if (clr) {
    clr->LTMRegionSet(d.ltmRect.x0, d.ltmRect.y0, d.ltmRect.x1, d.ltmRect.y1);
    clr->LTMGridConfig(d.ltmGridStart.x, d.ltmGridStart.y, d.ltmBlock.width, d.ltmBlock.height);
  }
  // Set only here, after the region and grid are settled. A frame refused earlier does not reach
  // it.
  d.sizesValid = 1;

  // 18. The still crop's place in back-end output 2.
  sBTRect const C = UnalignedLoad<sBTRect>(&M.sensorCrop);
  if (still) {
    sBTRect const& B = d.besCropWork[2];
    u32 cx, cy, cw, ch;
    // The part of the sensor crop that the still output shows. The lines below scale it into
    // output pixels.
    Clip(C, B, &cx, &cy, &cw, &ch);
    u32 const W2 = d.outW[2], H2 = d.outH[2];
    i32 x = (i32(d.outCanvasW[2]) - i32(W2)) / 2;
    if (C.x > B.x) x = i32(Scale(C.x - B.x, W2, B.width));
    i32 y = (i32(d.outCanvasH[2]) - i32(H2)) / 2;
    if (C.y > B.y) y += i32(Scale(C.y - B.y, H2, B.height));
    // Clears the lowest bit so the rectangle starts on an even row: 135 becomes 134.
    y &= ~1;
    // Extents scale by output size over crop size: 3000 visible columns of a crop 4000 wide in an
    // output of 2000 give 1500. The extra height of output 2 is added to the rows.
    d.stillOutRect = {u16(x), u16(y), u16(Scale(cw, W2, B.width)), u16(d.outExtraH[2] + Scale(ch, H2, B.height))};
    // Kept relative to the sensor crop. The host report adds the crop's origin again.
    d.stillCropClip = {i32(cx - C.x), i32(cy - C.y), cw, ch};
  } else {
    memset(&d.stillCropClip, 0, sizeof d.stillCropClip);
  }

  // 19. Valid window.
  if (M.frameMode != 2 && M.frameMode != 3) {
    // Frame modes other than 2 and 3 have no valid window. The return leaves the separate still
    // and video copies as they were.
    memset(&d.validWindow, 0, sizeof d.validWindow);
    return;
  }
  if (!still) {
    d.validWindow = M.previewValidWindow;
  } else if (C.width == M.frameWidth && C.height == M.frameHeight) {
    d.validWindow = M.stillValidWindow;
  } else {
    u32 x, y, w, h;
    // For a cropped still the window is cut to the crop and moved to its origin. Clip returns an
    // origin at or beyond the crop's, so the subtraction below cannot wrap.
    Clip(C, M.stillValidWindow, &x, &y, &w, &h);
    d.validWindow = {x - C.x, y - C.y, w, h};
  }
  (still ? d.validWindowStill : d.validWindowVideo) = d.validWindow;
}

// The frame's side record and the frame's extra information share their
// layout where the size setup reads them (the kind at byte 37).
sFrameExtraInfo AlgoSideAsExtra(sEntry const* e) {
  // Cleared first and then filled with no more bytes than both records have. A short side record,
  // or an entry that is no buffer reference, therefore leaves the kind at 0, which is treated as
  // an ordinary frame.
  sFrameExtraInfo x;
  memset(&x, 0, sizeof x);
  if (e && e->type == CLIST_MSG_BUFFREF)
    memcpy(&x, e->buffRef.extra, e->buffRef.extraSize < sizeof x ? e->buffRef.extraSize : sizeof x);
  return x;
}

// The 0 returned means that the entry had metadata, not that sizes were set: the inner call
// reports a refused frame only in the log and by not reaching sizesValid.
int CAlgoControl::ImageSizeSetup(unsigned long c, sEntry* e) {
  if (!AlgoVunoMeta(e)) return -1;
  sFrameExtraInfo const x = AlgoSideAsExtra(e);
  ImageSizeSetup(c, AlgoVunoBuf(e, 1), AlgoVunoBuf(e, 2), &x);
  return 0;
}
