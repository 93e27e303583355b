// The front-end statistics set-up of every video frame: decimation and crop,
// white-balanced gains and colour matrices, linearization, lens shading,
// focus pixels, the AF filters, the windows, and the layout reported back
// into the statistics headers and the host metadata.
#include <string.h>

#include "bases/CSensorTuningParam.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/AlgoControl/AlgoSetupServices.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/CFlowBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"

namespace AlgoSetup {

// Splits the ISP gain into a part that fits the 16-bit stage gain and an excess in 1/256 steps. A
// gain of 0x800 gives 0x8000 with an excess of 256 (1.0); 0x2000 would need 0x20000, so the stage
// gets 0xFFFF and the excess is 131072 * 256 / 65535 = 512 (2.0).
void DigitalGainSplit(u32 ispGain, u32* gain, u32* excess) {
  u32 v = ispGain * 16;
  if (v < 0x10000) {
    *gain = v;
    *excess = 0x100;
  } else {
    *gain = 0xFFFF;
    *excess = u32((u64(v) * 256) / 65535);
  }
}

// Works out the three colour gains, with 0x4000 as 1.0 for the shifts by 14 in FEStatBlockSetup.
// For example, a statsGain of 0x2000, a gainScale of 0x100, an excess of 0x100 and ratios of
// 0x4000 give a base of 0x2000, and R, G and B all come out at 0x4000.
void WhiteBalancedGains(u32 statsGain, u32 gainScale, u32 excess, u32 ratioR, u32 ratioB, u32* r, u32* g, u32* b) {
  u32 base = u32((u64(statsGain) * gainScale) >> 8);
  u32 G = u32((u64(excess) * base >> 7) & 0x7FFFF);
  u32 R = u32((u64((excess * ratioR) >> 8) * base) >> 13);
  u32 B = u32((u64((excess * ratioB) >> 8) * base) >> 13);
  u32 m = R > G ? R : G;
  if (B > m) m = B;
  // Too large a gain shrinks all three by one factor, so their ratios, and with them the white
  // balance, are kept. With a maximum of 262144 the factor is 127 and the result 130048. Half of
  // any result fits 16 bits, which the luma weights of the focus filter rely on.
  if (m >= 0x1FFFD) {
    u32 f = 0x1FFFC00u / m;
    R = u32((u64(R) * f) >> 8);
    G = u32((u64(G) * f) >> 8);
    B = u32((u64(B) * f) >> 8);
  }
  *r = R;
  *g = G;
  *b = B;
}

// Weighs each input colour by its column sum in the colour matrix and normalises the weights to
// 2048. Three equal sums of 4096 give 682 each, as the division rounds down.
void LumaWeights(i16 const ccm[9], u32 out[3]) {
  i64 s[3];
  i64 total = 0;
  for (u32 c = 0; c < 3; ++c) {
    s[c] = i64(ccm[c]) + ccm[3 + c] + ccm[6 + c];
    // A negative sum counts as nothing, so the total cannot be negative. If all are zero the
    // weights are 0 and no division takes place.
    if (s[c] < 0) s[c] = 0;
    total += s[c];
  }
  for (u32 c = 0; c < 3; ++c) out[c] = total != 0 ? u32((s[c] << 11) / total) : 0;
}

}  // namespace AlgoSetup

namespace {

enum : u32 { kHostInput = 0, kHostAF = 3 };
// Byte offsets into the host sections. The two section sizes are the end of the last field
// written, and HostSection is asked for that much room, so the writes below need no checks of
// their own. The 16 windows of 16 bytes from 2844 end at 3100, ahead of the next array at 3104.
enum : u32 {
  kInDecimation = 500,
  kInScale = 580,
  kAfFaceWeight = 156,
  kAfFaceRect = 160,
  kAfWindows = 2844,
  kAfFloating = 3104,
  kAfSectionBytes = kAfFloating + 16 * sizeof(sBTRect),
  kInSectionBytes = kInScale + 8,
};

// A section of the host metadata record that holds `bytes`; null when the
// buffer, the section or its room is missing.
u8* HostSection(CBuffer* host, u32 section, u32 bytes) { return AlgoVunoHostSection(host, section, bytes); }

template <typename T>
void Put(u8* at, T v) {
  // Copied as bytes because the offset need not be aligned for the type.
  memcpy(at, &v, sizeof v);
}

void PutRect(u8* at, sBTRect const& r) { memcpy(at, &r, sizeof r); }

// A gradient response (16-bit cells) an edge in focus clears and the same
// edge a few cells wide does not.
constexpr u32 kAFGradientThreshold = 1024;
// Read row by row, the first two are 3x3 gradients across and down, their outer taps about 0.3 of
// the middle ones; the last two are differences over a 2x2 corner. Each kernel sums to zero, so an
// even area gives no response whatever its brightness.
constexpr i16 kK1[9] = {-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916};
constexpr i16 kK2[9] = {-4916, -16384, -4916, 0, 0, 0, 4916, 16384, 4916};
constexpr i16 kK3[9] = {-16384, 16384, 0, -16384, 16384, 0, 0, 0, 0};
constexpr i16 kK4[9] = {-16384, -16384, 0, 16384, 16384, 0, 0, 0, 0};
constexpr u32 kIblcOrder[4] = {1, 2, 0, 3};

u32 Bit(u32 w, u32 b) { return (w >> b) & 1; }

}  // namespace

// Converts to 1/128 steps and saturates outside -256 to just under 256. 1.5 becomes 384 and then
// 192; 300.0 becomes 76800, which is over the limit, and gives 0x7FFF.
i16 AlgoSetup::LensCoord(float v) {
  i64 q = i64(v * 256.0f);
  if (q < -0x10000) return i16(-0x8000);
  if (q >= 0x10000) return i16(0x7FFF);
  return i16(q >> 1);
}

// Unpacks the entry: buffer 1 is the frame's metadata, 2 the host metadata and 4 the lens-shading
// record. Missing or short extra information is handed on as null, which the frame set-up logs and
// refuses. The result is 0 in that case too.
int CAlgoControlVuno::FEStatSetup(unsigned long channel, sEntry* entry) {
  sFrameExtraInfo extra{};
  bool hasExtra = entry != nullptr && entry->type == CLIST_MSG_BUFFREF && entry->buffRef.extraSize >= sizeof extra;
  if (hasExtra) memcpy(&extra, entry->buffRef.extra, sizeof extra);
  FEStatSetupFrame(channel, AlgoVunoBuf(entry, 1), AlgoVunoBuf(entry, 2), AlgoVunoBuf(entry, 4),
                   hasExtra ? &extra : nullptr);
  return 0;
}

// Chooses the blocks that take part, sets them up in order and then reports the focus windows to
// the host. The report needs the statistics headers, so it has to follow the block set-ups that
// fill them.
void CAlgoControlVuno::FEStatSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer* hostMeta,
                                        CBuffer* lensShading, sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || metaBuf == nullptr || metaBuf->address[0] == nullptr || metaBuf->size[0] < sizeof(sMetaData) ||
      extra == nullptr) {
    LUMO_ERR("%s: statistics set-up of channel %lu without its frame", Name(), channel);
    return;
  }
  sMetaData* meta = static_cast<sMetaData*>(metaBuf->address[0]);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);

  for (u32 b = 0; b < 2; ++b) {
    // Worked out afresh for every frame, so the override for the pass below lasts for that frame
    // only.
    s->stats[b].active = s->stats[b].inUse && s->statisticsUpdateDue;
    s->stats[b].passUndecimated = 0;
  }
  if (s->passFlag && s->processingMode >= 18 && s->processingMode <= 21) {
    // The pass takes block 0 undecimated: the request is applied this frame
    // (marked changed) and the tuning's decimation does not undo it.
    sAlgoStatBlock& b0 = s->stats[0];
    b0.active = 1;
    sAlgoControlStatsStream const& st0 = *StatStream(channel, 0);
    // The change is marked only if a request or the current decimation differs from none; a block
    // that already runs undecimated is not marked.
    if (b0.reqHdec != 0 || b0.reqVdec != 0 || st0.decX != 0 || st0.decY != 0) b0.decimationChanged = 1;
    b0.reqHdec = b0.reqVdec = 0;
    b0.passUndecimated = 1;
  }
  // The face white-balance window of the frame (block 0's, as the set-up
  // of both blocks reads it).
  ProcessAWBFDInput(channel, 0, AlgoWindowFrame(meta));
  // Cleared ahead of the loop, so the first block that is set up, whichever it is, does the
  // scaling of the second ISP gain.
  s->ispGain2Scaled = 0;

  u8* in = HostSection(hostMeta, kHostInput, kInSectionBytes);
  bool hostRaw = in != nullptr && f->frameSource == 5 && in[73] == 1;

  for (u32 b = 0; b < 2; ++b) {
    if (!s->stats[b].active) continue;
    bool stop = false;
    FEStatBlockSetup(channel, b, meta, hostMeta, lensShading, extra, hostRaw, &stop);
    // A stop ends the frame's set-up here, so the window report and the header updates below are
    // not reached.
    if (stop) return;
  }

  u8* af = HostSection(hostMeta, kHostAF, kAfSectionBytes);
  sAlgoStatBlock& r0 = s->stats[0];
  _FE_3A_Stats_Vuno* h0 = StatHeader(channel, 0);
  sAlgoControlStatsStream const& st0 = *StatStream(channel, 0);
  if (af != nullptr && r0.active && h0 != nullptr) {
    for (u32 i = 0; i < 16; ++i) {
      // The header packs the width in the high half and the height in the low half, all in
      // decimated pixels. The shifts undo the decimation: 0x00400030 with shifts of 1 is 64 by 48
      // and becomes 128 by 96.
      u32 size = h0->afSize[i];
      u32 q[4] = {h0->afStartX[i] << st0.decX, h0->afStartY[i] << st0.decY, (size >> 16) << st0.decX,
                  (size & 0xFFFF) << st0.decY};
      u32 m[4];
      // The first window that cannot be mapped ends the report; the later entries keep what the
      // section already held.
      if (!AlgoSetupMapRect(meta->cameraId, 2, 1, q, m, meta->frameNumber)) break;
      sBTRect mapped{m[0], m[1], m[2], m[3]};
      PutRect(af + kAfWindows + 16 * i, mapped);
      // The last mapped windows are renewed only while the filters are held. On other frames the
      // stored ones are reported again.
      if (f->af.filterHold) r0.lastFloating[i] = mapped;
      PutRect(af + kAfFloating + 16 * i, r0.lastFloating[i]);
    }
  }
  for (u32 b = 0; b < 2; ++b) {
    if (s->feStats[b] != nullptr && StatHeader(channel, b) != nullptr)
      s->feStats[b]->StatsAFHdrUpdate(StatHeader(channel, b));
    UpdateMiscStatDMASize(channel, b);
  }
}

// The block's focus-pixel description is the one the statistics command
// (171) left in the stream's record; with a layout, its read-out origin and
// binning place the block's window on the pixel array (a binning below 1
// reads as none).
static void PDPDescriptionTake(sAlgoStatBlock& S, sAlgoControlStatsStream const& st) {
  static_assert(sizeof st.pdpInfo == sizeof S.pdpSensor);
  memcpy(&S.pdpSensor, st.pdpInfo, sizeof S.pdpSensor);
  // Without a layout the origin and scale keep their old values. That does no harm, as the
  // focus-pixel stage below tests the descriptor before using them.
  if (S.pdpSensor.descriptor == 0) return;
  S.pdpOriginX = S.pdpSensor.originX;
  S.pdpOriginY = S.pdpSensor.originY;
  S.pdpScaleX = S.pdpSensor.binH > 1 ? u32(S.pdpSensor.binH) : 1;
  S.pdpScaleY = S.pdpSensor.binV > 1 ? u32(S.pdpSensor.binV) : 1;
}

// Programs one statistics block for the frame. Decimation, windows and input sizes come first,
// then gains, linearization, matrices, focus filters, lens shading and focus pixels. The tuned
// focus settings follow the header read-out, and the host's taps and the band-pass bypass come
// after them, so that they have the last word. Through stop it tells FEStatSetupFrame to end the
// frame.
void CAlgoControlVuno::FEStatBlockSetup(unsigned long channel, u32 b, sMetaData* meta, CBuffer* hostMeta,
                                        CBuffer* lensShading, sFrameExtraInfo const* extra, bool hostRaw,
                                        bool* stop) {
  sAlgoSetupChannel* s = SetupState(channel);
  sAlgoStatBlock& S = s->stats[b];
  sAlgoControlStatsStream& st = *StatStream(channel, b);
  _FE_3A_Stats_Vuno* hdr = StatHeader(channel, b);
  CISPFEStatsDrvVuno* D = s->feStats[b];
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  if (D == nullptr) return;
  sAlgoSetupAFControl const& afc = f->af;
  PDPDescriptionTake(S, st);

  {
    S.afFilterHold = afc.filterHold;
    S.afFlagB = afc.flagB;
    // Decimation is settled first, because its shifts are reported to the host and scale the
    // lens-shading grid further down.
    StatDecimationProcess(channel, u8(b), meta);

    if (u8* af = HostSection(hostMeta, kHostAF, kAfSectionBytes)) {
      // The face window the last frame left (none: the default).
      sAlgoRect const& face = st.faceAfRect;
      // An empty face window, or one equal to the default, counts as no face: the host gets the
      // weight 0xFFFF and a zero rectangle.
      bool none = face == st.faceAfDefault || face.w == 0 || face.h == 0;
      Put<u32>(af + kAfFaceWeight, none ? 0xFFFFu : S.faceWeight);
      i16 fr[4] = {0, 0, 0, 0};
      if (!none) fr[0] = i16(face.x), fr[1] = i16(face.y), fr[2] = i16(face.w), fr[3] = i16(face.h);
      memcpy(af + kAfFaceRect, fr, sizeof fr);
    }
    if (u8* in = HostSection(hostMeta, kHostInput, kInSectionBytes)) {
      in[kInDecimation] = st.decX;
      in[kInDecimation + 1] = st.decY;
      Put<u32>(in + kInScale, 0x10000);
      Put<u32>(in + kInScale + 4, 0x10000);
    }

    // A bracket capture's windows stand for its frames; the frame after it
    // gets the saved ones back.
    sAlgoWindowFrame const wf = AlgoWindowFrame(meta);
    ConfigAFWindow4BracketCapture(channel, b, wf);
    if (!wf.bracketCapture) {
      sBTRect fl = S.floatingDefault;
      u32 W = 0, H = 0;
      // The frame gives the floating window in thousandths of the stage size: 250 of a width of
      // 4000 is 1000. If either valid flag is off or the stage size is not known, the default
      // window stands. The products are taken in 64 bits so that they cannot overflow.
      if (afc.floatingValid[0] && afc.floatingValid[1] &&
          AlgoSetupStageSize(u8(channel), 0, meta->frameNumber, &W, &H)) {
        fl = {u32(u64(afc.floatingWindow[0]) * W / 1000), u32(u64(afc.floatingWindow[1]) * H / 1000),
              u32(u64(afc.floatingWindow[2]) * W / 1000), u32(u64(afc.floatingWindow[3]) * H / 1000)};
      }
      ConfigAF4Floating(channel, b, sAlgoRect{fl.x, fl.y, fl.width, fl.height});
      UpdateAFFD(wf, channel, b);
      ConfigAFWindow4FD(channel, b, wf);
    }
    ConfigAWBWindow4FD(channel, b);

    // For kinds 2 and 3 the raw input is as large as the sensor window, otherwise as large as the
    // image window.
    bool sensorSized = extra->kind == 2 || extra->kind == 3;
    s->rawInputWidth = sensorSized ? f->sensorWindow[2] : f->imageWindow[2];
    s->rawInputHeight = sensorSized ? f->sensorWindow[3] : f->imageWindow[3];
    D->Config(extra->width, extra->height, f->firstPixel, u16(s->rawInputWidth), u16(s->rawInputHeight));
    S.configured[0] = S.configured[1] = 1;
    S.configured[2] = hdr != nullptr && hdr->aeEnable[0] != 0;
    S.configured[3] = hdr != nullptr && hdr->afEnable[0] != 0;
    S.perFrame[0] = S.perFrame[1] = 0;
  }

  u32 gain = 0, excess = 0x100;
  AlgoSetup::DigitalGainSplit(f->ispGain, &gain, &excess);
  // Local copies, because a host raw frame replaces them below and the frame's record has to keep
  // its own values.
  u32 statsGain = u32(f->statsGain), ratioR = f->ratioR, ratioB = f->ratioB;
  u32 ch[3] = {f->chGain[0], f->chGain[1], f->chGain[2]};
  // Channel gains the frame leaves at 0 (capture writes none) are the
  // frame's white-balance gains (R, the greens' mean, B; 4.12): the local
  // statistics come out balanced, the colour the lens-shading filter's
  // profile search compares against its profiles.
  sAWBFrameColour wb;
  // The fallback needs all three channel gains at 0 and all four white-balance gains set. The mean
  // of the greens rounds up: 4096 and 4099 give 4098.
  if (ch[0] == 0 && ch[1] == 0 && ch[2] == 0 && AWBFrameColourGet(meta, &wb) && wb.gains[0] != 0 && wb.gains[1] != 0 &&
      wb.gains[2] != 0 && wb.gains[3] != 0)
    ch[0] = wb.gains[0], ch[1] = (u32(wb.gains[1]) + wb.gains[2] + 1) / 2, ch[2] = wb.gains[3];
  {
    // The second ISP gain takes the excess once per frame, not once per block.
    if (!s->ispGain2Scaled) f->ispGain2 = u16((excess * f->ispGain2) >> 8);
    // The gain is changed in the frame's own record, so doing it per block would compound: with an
    // excess of 512 (2.0) 4096 becomes 8192, and a second block would make it 16384.
    s->ispGain2Scaled = 1;
    if (CISPGOCDrv* iblc = s->feIblc[b]) {
      // The stage carries the digital gain alone, equal on all four colours and without an offset.
      // What did not fit its 16 bits is in the excess, which the white-balanced gains take up.
      for (u32 c : kIblcOrder) iblc->OffsetsSet(c, 0, 0);
      for (u32 c : kIblcOrder) iblc->GainSet(c, gain);
    }
    // The gains become neutral for a host raw frame: with a gainScale and an excess of 0x100,
    // WhiteBalancedGains makes 0x4000, that is 1.0, of these values for every colour.
    if (hostRaw) {
      if (s->feLsc[b] != nullptr) s->feLsc[b]->Enable(false);
      if (s->feBlc[b] != nullptr) s->feBlc[b]->Enable(false);
      statsGain = 0x2000;
      ratioR = ratioB = 0x4000;
      ch[0] = ch[1] = ch[2] = 0x1000;
    }
    // Only the diagonal is set, so each colour gets its own gain and none is mixed into another.
    u32 diag[9] = {ch[0], 0, 0, 0, ch[1], 0, 0, 0, ch[2]};
    D->LocalStatCCMSet(diag);
    i32 const zero3[3] = {0, 0, 0};
    D->LocalStatOffsetSet(zero3, zero3);
    u32 lw[3];
    AlgoSetup::LumaWeights(f->ccm, lw);
    D->LTMCoeffAvgYSet(lw[0], lw[1], lw[2]);
  }

  // Block 1 has two roles. As secondary statistics it skips linearization and goes on to the focus
  // set-up; otherwise it gets linearization only and stops the frame's set-up. Block 0 takes both
  // parts.
  if (!(b == 1 && afc.secondaryStats)) {
    if (!hostRaw) {
      if (f->linPresent || f->companded) {
        u32 table[257];
        // The table is copied into an array of words before it is handed over, and it is loaded
        // before the stage is switched on.
        memcpy(table, AlgoSetupSlinTable(meta, b), sizeof table);
        D->SLinMemAccess(4, table, 0, 257, true);
        D->SlinEnable(true);
      } else {
        D->SlinEnable(false);
      }
    }
    if (b == 1) {
      *stop = true;
      return;
    }
  }

  u32 R, G, B;
  AlgoSetup::WhiteBalancedGains(statsGain, f->gainScale, excess, ratioR, ratioB, &R, &G, &B);
  // Held filters must keep what is programmed, and tuned statistics bring their own filters, so in
  // both cases the defaults are left out.
  bool afFixed = afc.filterHold || afc.tunedStats;
  if (!afFixed) {
    i16 h[4][4];
    // Each row is scaled by the gain of its colour: a tap of 6757 stays as it is at 0x4000 and
    // becomes 13514 at 0x8000. The base rows are not changed, so gains do not pile up from frame
    // to frame.
    u32 rowGain[4] = {G, R, B, G};
    for (u32 row = 0; row < 4; ++row)
      for (u32 i = 0; i < 4; ++i) h[row][i] = i16((i64(S.afHorzBase[row][i]) * rowGain[row]) >> 14);
    D->AFHorzFiltCoefSet(h);
    // The gains are halved first, because they can take 17 bits and the factor here is 16 bits
    // wide. At a gain of 1.0 the weight 4899 is therefore programmed as 2449.
    i16 y[3] = {i16((i64(S.lumaWeights[0]) * u16(R >> 1)) >> 14), i16((i64(S.lumaWeights[1]) * u16(G >> 1)) >> 14),
                i16((i64(S.lumaWeights[2]) * u16(B >> 1)) >> 14)};
    D->AFbayerYCSCCoeffSet(y);
  }

  {
    // Each matrix base is the one the pipe's initialisation read from the
    // block until a colour conversion lands (the host's, given again at every
    // channel start after that initialisation): from then on it is the
    // conversion's read-back, which the frame's gains scale like the base.
    if (st.cscCoefPending) {
      memcpy(S.ccmBase, st.cscCoef, sizeof S.ccmBase);
      st.cscCoefPending = 0;
    }
    if (st.csc2CoefPending) {
      memcpy(S.csc2Base, st.csc2Coef, sizeof S.csc2Base);
      st.csc2CoefPending = 0;
    }
    i16 m[9];
    u32 colGain[3] = {R, G, B};
    // The gain follows the column, that is the input colour: elements 0, 3 and 6 take R. A base of
    // 4096 with R at 0x8000 gives 8192.
    for (u32 i = 0; i < 9; ++i) m[i] = i16((i64(S.ccmBase[i]) * colGain[i % 3]) >> 14);
    D->CCMCoefficientsSet(m);
    i32 const zero3[3] = {0, 0, 0};
    D->CCMOffsetSet(zero3, zero3);
    i32 db[6][3] = {};
    D->AWBAEStatsDBOffsetSet(db);
    // The array of zero offsets is used again for the gains, which are all set to 0x4000.
    for (auto& row : db)
      for (i32& v : row) v = 0x4000;
    D->AWBAEStatsDBGainSet(db);
    // This matrix takes the overall gain without the colour ratios. A statsGain of 0x2000 with a
    // gainScale and an excess of 0x100 gives a factor of 256, which the shift by 8 turns into 1.0.
    u32 base = u32((u64(statsGain) * f->gainScale) >> 8);
    i64 factor = i64((u64(excess) * base) >> 13);
    i16 c2[9];
    for (u32 i = 0; i < 9; ++i) c2[i] = i16((S.csc2Base[i] * factor) >> 8);
    D->csc2CoefficientsSet(c2);
    D->CSC2OffsetSet(zero3, zero3);
  }

  if (!afFixed) {
    // Mode 2 changes only the second filter set to the 2x2 differences; the first set has the 3x3
    // gradients in both modes.
    if (afc.filterMode == 2) {
      D->SetAF2DFilterCoef(1, 0, kK3);
      D->SetAF2DFilterCoef(1, 1, kK4);
    } else {
      D->SetAF2DFilterCoef(1, 0, kK1);
      D->SetAF2DFilterCoef(1, 1, kK2);
    }
    D->SetAF2DFilterCoef(0, 0, kK1);
    D->SetAF2DFilterCoef(0, 1, kK2);
    // The focus filter's contrast measure: both gradient filters on, the
    // soft responses of defocused edges below the threshold dropped (a sum
    // of every response would not change with the blur).
    D->AFBayerYFiltEnableSet(true, true);
    D->AFbayerYThdF0Set(kAFGradientThreshold);
    D->AFbayerYThdF1Set(kAFGradientThreshold);
    if (b == 1 && afc.secondaryStats) {
      D->AFBayerYFiltClipThresSet(0xFFFF);
      D->AFCamYFiltClipThresSet(62000);
      // The clip level falls as the ISP gain rises: a gain of 4096 gives 3875. A gain of 0 gives 0
      // instead of a division by zero.
      u32 t = f->ispGain != 0 ? (15872000u / f->ispGain) & 0xFFFF : 0;
      D->AFHorzClipThresSet(t, t, t);
    }
  }

  CISPLSCDrv* lsc = s->feLsc[b];
  // A host raw frame with pre-correction has its shading corrected already:
  // the stage switched off above stays off.
  // The statistics take the record's base table (full strength); a buffer
  // too small for a record is no lens shading.
  bool const record = lensShading != nullptr && lensShading->address[0] != nullptr &&
                      lensShading->size[0] >= sizeof(sLensShadingMeta);
  if (hostRaw || !record || lsc == nullptr) {
    // Buffer, enable and table size are cleared together, so that a table from an earlier frame
    // does not pass for this frame's.
    S.lscBuffer = nullptr;
    S.lscEnabled = 0;
    S.lscColumns = S.lscRows = 0;
    if (lsc != nullptr) lsc->Enable(false);
  } else {
    // Within this branch hdr means the bytes of the shading record and hides the statistics header
    // of the same name.
    u8 const* hdr = static_cast<sLensShadingMeta const*>(lensShading->address[0])->baseConfig.bytes;
    memcpy(S.lscGrid, hdr + 4, sizeof S.lscGrid);
    u32 hdec = st.decX, vdec = st.decY;
    // The grid is brought to decimated pixels. An interval of 63 with a shift of 1 gives 31 + 1 =
    // 32; the added 1 also keeps the divisors above zero.
    u32 sx = (u32(S.lscGrid[0]) >> hdec) + 1, sy = (u32(S.lscGrid[1]) >> vdec) + 1;
    u64 gx = u64((st.preCrop.x + S.lscGrid[2]) >> hdec) << 17, gy = u64((st.preCrop.y + S.lscGrid[3]) >> vdec) << 17;
    // The offset is counted in grid cells of 32768 steps, rounded to the nearest. A position of 96
    // with a shift of 1 is pixel 48, and with cells of 32 this gives 49152, or 1.5 cells.
    u32 ox = u32((((gx / sx) >> 1) + 1) >> 1), oy = u32((((gy / sy) >> 1) + 1) >> 1);
    // A record without an interval leaves the stage's grid registers as they were.
    if (S.lscGrid[0] != 0 && S.lscGrid[1] != 0) {
      lsc->GridIntervalSet(u32((1ull << 32) / sx), u32((1ull << 32) / sy), 0);
      lsc->GridOffsetSet(ox, oy);
      lsc->GridSpacingSet(u32(S.lscGrid[4]) >> hdec, u32(S.lscGrid[5]) >> vdec);
    }
    // The record's first word is the table's enable: the Bayer phase is the
    // frame's, as the block's own (its gains would fall on the wrong colours).
    lsc->ConfigFirstPix(f->firstPixel);
    S.lscBuffer = lensShading;
    memcpy(&S.lscTable, hdr + 24, 8);
    memcpy(&S.lscSize, hdr + 32, 4);
    S.lscStride = 0x6000;
    S.lscColumns = static_cast<sLensShadingMeta const*>(lensShading->address[0])->base.gridWidth;
    S.lscRows = static_cast<sLensShadingMeta const*>(lensShading->address[0])->base.gridHeight;
    S.lscEnabled = 1;
    lsc->Enable(true);
    sBTRect rg{};
    // The DMA window is derived from the region read back here and from the same reciprocals,
    // spacings and offsets the stage was given. A change to one side has to be made on the other
    // too, or the table part fetched would not match the grid.
    lsc->RegionGet(&rg);
    u32 ix = u32((1ull << 32) / sx), iy = u32((1ull << 32) / sy);
    GetLSCDMASetting(ix, iy, u32(S.lscGrid[4]) >> hdec, u32(S.lscGrid[5]) >> vdec, ox, oy, rg.x, rg.y,
                     rg.x + rg.width, rg.y + rg.height, &S.lscDma[0], &S.lscDma[1], &S.lscDma[2], &S.lscDma[3]);
  }

  // The frame's own parameters come first, then a set-up worked out from the sensor's description.
  // Without either, or when the block is not on focus pixels, the stage is bypassed.
  if (CISPPDPDrvVuno* pdp = s->fePdp[b]) {
    PDAF::ISP::PDP const* params = reinterpret_cast<PDAF::ISP::PDP const*>(uintptr_t(f->pdpParams));
    i16 black = f->companded ? 0 : f->blackLevel;
    bool kind2 = extra->kind == 2;
    if (params != nullptr && S.focusPixel) {
      // The shift is the parameters' origin relative to the picture: an origin of 100 with an
      // image window at 40 and an extra origin of 8 gives 52. Kind 2 takes no shift.
      i32 dx = kind2 ? 0 : f->pdpOrigin[0] - i32(f->imageWindow[0]) - f->extraOrigin[0];
      i32 dy = kind2 ? 0 : f->pdpOrigin[1] - i32(f->imageWindow[1]) - f->extraOrigin[1];
      pdp->PDPSetParams(params, dx, dy);
      pdp->PDPSetBlackLevel(black);
      pdp->PDPBypass(false);
    } else if (S.pdpSensor.descriptor != 0 && S.focusPixel) {
      u32 w = kind2 ? f->sensorWindow[2] : f->imageWindow[2];
      u32 h = kind2 ? f->sensorWindow[3] : f->imageWindow[3];
      u32 ox = kind2 ? 0 : f->imageWindow[0] + f->extraOrigin[0];
      u32 oy = kind2 ? 0 : f->imageWindow[1] + f->extraOrigin[1];
      PDAF::ISP::PDP::Input input;
      // Goes from the read-out back to the pixel array: with an origin of 16, a binning of 2, a
      // sensor window at 100 and an offset of 20 the position is 16 + 2 * 120 = 256. Width and
      // height grow by the same binning.
      input.x = u32(S.pdpOriginX + i64(S.pdpScaleX) * (f->sensorWindow[0] + ox));
      input.y = u32(S.pdpOriginY + i64(S.pdpScaleY) * (f->sensorWindow[1] + oy));
      input.width = S.pdpScaleX * w;
      input.height = S.pdpScaleY * h;
      input.scaleX = S.pdpScaleX;
      input.scaleY = S.pdpScaleY;
      input.blackLevel = black;
      float lx = 0, ly = 0;
      // The lens position is asked for over the time from one exposure before the timestamp to the
      // end of the read-out span after it. At 24 MHz a microsecond is 24 ticks, so an exposure of
      // 10000 us starts 240000 ticks earlier. If no position is known, the lens is taken at 0, 0.
      u64 perUs = IspTimestampFrequency() / 1000000u;
      u64 t = meta->frameTimestamp;
      u64 start = t - perUs * meta->exposureUs, end = t + perUs * meta->readoutSpanUs;
      if (!AlgoSetupLensXY(meta->cameraId, start, end, &lx, &ly)) lx = ly = 0;
      input.lensX = AlgoSetup::LensCoord(lx);
      input.lensY = AlgoSetup::LensCoord(ly);
      input.word0 = 0x01010000u;
      input.word1 = 0x100;
      pdp->PDPSet(S.pdpSensor, input);
      pdp->PDPBypass(false);
    } else {
      pdp->PDPBypass(true);
    }
  }

  // The header is read out before the tuned focus set-up, which writes the numbers of its chosen
  // filter sets into it; a later read-out could overwrite them.
  if (hdr != nullptr) D->StatsHdrGet(hdr);
  ValidateFloatingWindow(channel, u8(b));

  if (!afc.filterHold) {
    bool tuned = afc.tunedStats != 0;
    // The set numbers in the header are zeroed first, so they are 0 if FEStatTunedAF leaves early.
    // The loop relies on the header's set fields lying next to each other between these two
    // offsets.
    if (tuned && hdr != nullptr)
      for (u32 at = kAlgoHdrHorizSet; at <= kAlgoHdrVIIR; ++at) reinterpret_cast<u8*>(hdr)[at] = 0;
    if (!tuned) {
      D->AFInSelSet(0);
      D->AFLutEnable(false);
    } else {
      D->AFInSelSet(1);
      if (CTuningParamService::instance != nullptr) FEStatTunedAF(channel, b, meta);
    }
  }
  // The host's 2-D focus filter taps stand in for the default or tuned ones.
  if (!afc.filterHold)
    for (u32 k = 0; k < 4; ++k)
      if ((st.af2DCoefHost >> k & 1u) != 0) D->SetAF2DFilterCoef(k >> 1, k & 1, st.af2DCoef[k >> 1][k & 1]);
  // One horizontal tap and the middle vertical tap let the signal through unfiltered. This comes
  // after the tuned coefficients in order to replace them, and it also applies while the filters
  // are held.
  if (afc.bandPassBypass) {
    i16 const h[8] = {8192, 0, 0, 0, 0, 0, 0, 0};
    i16 const v[3] = {0, 1, 0};
    D->SetAFYBPHorizCoeff(1, 0, h);
    D->SetAFYBPHorizCoeff(1, 1, h);
    D->SetAFYBPVertCoeff(1, 0, v);
    D->SetAFYBPVertCoeff(1, 1, v);
  }
  // Raw averages need linearization off, so this undoes the enable made further up.
  if (S.rawAverage) D->SlinEnable(false);
}

// Programs the focus statistics from the sensor's tuning table. The caller makes sure that the
// tuning service exists. If the table is missing or too short nothing is programmed here, and
// since the default filters were left out for tuned statistics, the block keeps the filters it
// had.
void CAlgoControlVuno::FEStatTunedAF(unsigned long channel, u32 b, sMetaData* meta) {
  sAlgoSetupChannel* s = SetupState(channel);
  CISPFEStatsDrvVuno* D = s->feStats[b];
  sAlgoSetupFrameMeta const* f = AlgoSetupFrameMeta(meta);
  CSensorTuningParam* t = CTuningParamService::instance->TuningParamsByID(f->tuningId);
  if (t == nullptr) return;
  // A table shorter than the whole configuration is not read past its end.
  if (t->AfStatsConfigBytes() < sizeof(sAfStatsConfig) || t->GetAfStatsConfig() == nullptr) {
    LUMO_ERR("%s: channel %lu: the sensor's AF statistics table holds %u bytes, not %zu; tuned AF left out", Name(),
             channel, t->AfStatsConfigBytes(), sizeof(sAfStatsConfig));
    return;
  }
  sAfStatsConfig const& c = *reinterpret_cast<sAfStatsConfig const*>(t->GetAfStatsConfig());

  u16 cap = 0;
  t->MaxGainCap(f->sensorMode, &cap);
  // The larger of the cap and the floor limits the gain; with the cap at 0 the floor alone counts.
  // Gains of 512, 256 and 512 multiply to 1024 after the shift, and a limit of 800 would make that
  // 800.
  u32 limit = cap > f->afGainFloor ? cap : f->afGainFloor;
  u32 product = u32((u64(f->sensorGainA) * f->sensorGainB * f->ispGain) >> 16);
  u32 afGain = product < limit ? product : limit;

  // One word of mode bits serves both the windows and the tiles, so the two sum in the same way.
  // The horizontal filter takes all 16 windows as a mask, while the other modes are set window by
  // window.
  u32 a = c.modeA;
  D->AFHorzFiltSumModeSet(0xFFFF, Bit(a, 0), Bit(a, 1), Bit(a, 2), Bit(a, 3));
  for (u32 w = 0; w < 16; ++w) {
    D->AFBayerYSumModeSet(w, Bit(a, 4), Bit(a, 5));
    D->AFCamYSumModeSet(w, Bit(a, 6), Bit(a, 7));
  }
  D->AFSumEnableSet(Bit(a, 8));
  D->AFSum2EnableSet(Bit(a, 9));
  D->AFCountValidPixEnableSet(Bit(a, 10));
  D->AFCountCamYValidPixEnableSet(Bit(a, 11));
  for (u32 w = 0; w < 16; ++w) D->AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(w, Bit(a, 12), Bit(a, 13), Bit(a, 14), Bit(a, 15));
  D->AFTileConfigHorizSumModeSet(Bit(a, 0), Bit(a, 1), Bit(a, 2), Bit(a, 3));
  D->AFTileConfigBayerYSumModeSet(Bit(a, 4), Bit(a, 5), Bit(a, 12), Bit(a, 13), Bit(a, 14), Bit(a, 15));
  D->AFTileConfigCamYSumModeSet(Bit(a, 6), Bit(a, 7));
  D->AFTileCountValidPixEnableSet(Bit(a, 10));
  D->AFTileCountCamYValidPixEnableSet(Bit(a, 11));

  u32 tm = c.thresholdMode, e = c.filterEnable, bp = c.bandPassConfig;
  D->AFThdModeSet(Bit(tm, 0), Bit(tm, 1), Bit(tm, 2), Bit(tm, 3), Bit(tm, 4), Bit(tm, 5));
  D->AFHorzFiltEnableSet(Bit(e, 4), Bit(e, 5), Bit(e, 6), Bit(e, 7));
  D->AFCamYFiltEnableSet(Bit(e, 8), Bit(e, 9));
  D->AFBayerYFiltEnableSet(Bit(e, 10), Bit(e, 11));
  D->AFBayerYBPFiltEnableSet(Bit(e, 12), Bit(e, 13));
  D->AFBayerYHIIRFiltEnableSet(Bit(e, 14));
  D->AFBayerYVIIRFiltEnableSet(Bit(e, 15));
  D->AFFiltIIRBoundarySet(Bit(c.iirBoundary, 0));
  // The low and the high half each hold an enable bit and a two-bit field for one band: 0x00050003
  // gives 1 and 1 for the first, 1 and 2 for the second.
  D->AFYBPConfigSet(Bit(bp, 0), (bp >> 1) & 3, Bit(bp, 16), (bp >> 17) & 3);
  D->AFbayerYCSCCoeffSet(c.bayerToLuma);

  // The table's clip levels need the frame's clip switch at 1 and no request for the default; in
  // every other case one fixed level serves all filters.
  if (f->af.clipEnable == 1 && !f->af.defaultClip) {
    D->AFHorzClipThresSet(c.clip[0], c.clip[0], c.clip[0]);
    D->AFCamYFiltClipThresSet(c.clip[1]);
    D->AFBayerYFiltClipThresSet(c.clip[2]);
  } else {
    D->AFHorzClipThresSet(0xFF9C, 0xFF9C, 0xFF9C);
    D->AFCamYFiltClipThresSet(0xFF9C);
    D->AFBayerYFiltClipThresSet(0xFF9C);
  }

  u32 co = c.camOutput, bo = c.bayerOutput;
  D->AFCamYOutputFunctionSet(Bit(co, 0), Bit(co, 1), Bit(co, 4), Bit(co, 5));
  // The bits of one word are shared out over two calls: 0, 1, 4, 8, 9 and 12 go here, and 2, 3, 5,
  // 10, 11 and 13 to the band-pass and vertical outputs.
  D->AFBayerYOutputFunctionSet(Bit(bo, 0), Bit(bo, 1), Bit(bo, 4), Bit(bo, 8), Bit(bo, 9), Bit(bo, 12));
  D->AFBayerY_FIRBP_VIIR_OutputFunctionSet(Bit(bo, 2), Bit(bo, 3), Bit(bo, 5), Bit(bo, 10), Bit(bo, 11), Bit(bo, 13));
  u32 lut[257];
  memcpy(lut, c.lut, sizeof lut);
  D->AFLutMemAccess(lut, 0, 257, true);
  D->AFLutEnable(true);

  i16 h[4][4];
  // All four rows get the same taps as they stand in the table. Unlike the default rows they are
  // not scaled by the white-balance gains.
  for (auto& row : h) memcpy(row, c.horiz.coeff, sizeof row);
  D->AFHorzFiltCoefSet(h);
  u32 ht = c.horiz.threshold;
  D->AFHorzFiltThdSet(ht, ht, ht, ht);
  D->SetAF2DFilterCoef(1, 0, c.twoD.kernel[0]);
  D->SetAF2DFilterCoef(1, 1, c.twoD.kernel[1]);
  D->SetAF2DFilterCoef(0, 0, c.twoD.kernel[0]);
  D->SetAF2DFilterCoef(0, 1, c.twoD.kernel[1]);
  D->AFbayerYThdF0Set(c.twoD.bayerThreshold);
  D->AFbayerYThdF1Set(c.twoD.bayerThreshold);
  D->AFcamYThdF0Set(c.twoD.camThreshold);
  D->AFcamYThdF1Set(c.twoD.camThreshold);

  // The gain picks the set from the first band's table, and the same number is used for the second
  // band; the horizontal IIR table likewise decides for the vertical one. The paired tables
  // therefore have to list their sets in the same order of gain.
  u32 bi = AlgoSetup::SetForGain(c.bandPass[0], afGain);
  u32 ii = AlgoSetup::SetForGain(c.hiir, afGain);
  if (_FE_3A_Stats_Vuno* hdr = StatHeader(channel, b)) {
    u8* hd = reinterpret_cast<u8*>(hdr);
    // The chosen set numbers go into the statistics header, so that the results can be told apart
    // by the filters that made them.
    hd[kAlgoHdrBandPass0] = hd[kAlgoHdrBandPass1] = u8(bi);
    hd[kAlgoHdrHIIR] = hd[kAlgoHdrVIIR] = u8(ii);
  }
  D->SetAFYBPHorizCoeff(1, 0, c.bandPass[0][bi].horiz);
  D->SetAFYBPHorizCoeff(1, 1, c.bandPass[1][bi].horiz);
  D->SetAFYBPVertCoeff(1, 0, c.bandPass[0][bi].vert);
  D->SetAFYBPVertCoeff(1, 1, c.bandPass[1][bi].vert);
  // Each band-pass set's last word is its threshold, as the statistics
  // filter's own set-up programs it.
  D->AFbayerYBPThdSet(0, c.bandPass[0][bi].value);
  D->AFbayerYBPThdSet(1, c.bandPass[1][bi].value);
  D->AFHIIRCoeffSet(1, 0, c.hiir[ii].coeff);
  D->AFVIIRCoeffSet(1, 0, c.viir[ii].coeff);
  D->AFhiirBayerYThdSet(c.hiir[ii].threshold);
  D->AFviirBayerYThdSet(c.viir[ii].threshold);
}
