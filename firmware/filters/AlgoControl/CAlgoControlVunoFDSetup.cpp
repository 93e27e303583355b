// The face-detection set-up of a frame: the face-detection front end's
// picture, crop and PRE map sizes, the back-end interface's frame size, the
// detector feedback's PRE part, and the map layout published in the frame's
// metadata for the face-detection back end, and whether the frame's
// back-end job streams its picture into PRE. It writes the channel's face
// shadow image only; SendReqToFlow copies that into the frame's request
// while face detection is on for the channel.
#include <string.h>

#include "IspEngine/driver/Vuno/CISPBEIFDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPNHFD1p4Drv.h"
#include "filters/AlgoControl/AlgoControlLTM.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/AlgoFDSetup.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "lumo/CBuffer.h"

static_assert(kAlgoFDFrameMetaOffset >= kAlgoSetupFrameMetaOffset + sizeof(sAlgoSetupFrameMeta),
              "after the set-ups' frame values");
static_assert(sizeof(((sAlgoControlChDescr*)nullptr)->fdFeedback) == AlgoFD::kFeedbackBytes);

namespace {
// The smallest crop the front end takes (it widens a smaller one).
constexpr u32 kMinCrop = 64;

u16 Sat16(u32 v) { return v > 0xFFFF ? 0xFFFF : u16(v); }
u16 Limit15(u32 v) { return v > 0x7FFF ? 0x7FFF : u16(v); }
}  // namespace

namespace AlgoFD {
bool FrameCrop(i32 const crop[4], bool half, u32 sourceWidth, u32 sourceHeight, sBTRect* out) {
  i32 x = crop[0], width = crop[2];
  if (half) x = (x >> 1) & ~1, width = (width / 2) & ~1;
  i32 const y = crop[1], height = crop[3];
  if (x < 0 || y < 0 || width <= 0 || height <= 0) return false;
  if (sourceWidth > kWidthLimit || sourceHeight > kHeightLimit) return false;
  // What the front end reads: the crop with x and width even, at least 64 each way.
  u32 const w = u32(width) & ~1u, h = u32(height);
  u64 const right = u64(u32(x) & ~1u) + (w < kMinCrop ? kMinCrop : w);
  u64 const bottom = u64(u32(y)) + (h < kMinCrop ? kMinCrop : h);
  if (right > sourceWidth || bottom > sourceHeight) return false;
  *out = {u32(x), u32(y), u32(width), u32(height)};
  return true;
}
}  // namespace AlgoFD

int CAlgoControlVuno::FDSetup(unsigned long channel, sEntry* entry) {
  if (channel >= mChannels || AlgoVunoMeta(entry) == nullptr) return -1;
  sFrameExtraInfo x;
  FDSetupFrame(channel, AlgoVunoBuf(entry, 1), AlgoVunoBuf(entry, 2), AlgoVunoExtraOf(entry, &x));
  return 0;
}

void CAlgoControlVuno::FDSetupFrame(unsigned long c, CBuffer* metaBuf, CBuffer*, sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(c);
  if (s == nullptr) return;
  sAlgoControlChDescr& d = mpChDescr[c];

  // 1. No maps until this frame's are laid out: the frame's request asks
  // the video flow for no face-detection processing and no map DMAs.
  sAlgoVunoCh& v = mpVunoCh[c];
  v.fdProc = 0;
  memset(v.dmaWanted + sAlgoVunoCh::kFDMapWanted, 0, 7);
  d.fdApplied = 0;
  memset(d.fdMapFlags, 0, sizeof d.fdMapFlags);
  memset(d.fdMapOffsets, 0, sizeof d.fdMapOffsets);
  memset(d.fdMapSizes, 0, sizeof d.fdMapSizes);
  memset(d.fdMapLayout, 0, sizeof d.fdMapLayout);
  if (metaBuf == nullptr || metaBuf->address[0] == nullptr || metaBuf->size[0] < sizeof(sMetaData)) return;
  sMetaData* meta = static_cast<sMetaData*>(metaBuf->address[0]);
  sAlgoFDFrameMeta* fm = AlgoFDFrameMeta(meta);
  // The record starts as a copy of its predecessor's: its maps are not this frame's.
  memset(&fm->fdMapInfo, 0, sizeof fm->fdMapInfo);
  sAlgoLtmFrameMeta const* lf = AlgoLtmFrameMeta(meta);
  bool const skip = (extra != nullptr && extra->kind == kFrameKindStill) || lf->bracketCapture != 0 ||
                    lf->captureFlagC != 0;
  CISPNHFD1p4Drv* fd = s->fd;
  if (fd == nullptr) return;
  // The frame's back-end job streams its picture into PRE only when this
  // frame's maps are laid out (below): PRE writes where the layout says.
  fd->SetInputStreamingMode(0);

  // 2. The frame's picture, crop and map sizes.
  if (fm->fdCropValid) {
    bool const half = d.fdHalfScale != 0;
    u32 const width = s->bes.clrOutWidth, height = s->bes.clrOutHeight;
    u32 const source = width >> (half ? 1 : 0);
    i32 frameCrop[4];
    memcpy(frameCrop, fm->fdCrop, sizeof frameCrop);
    sBTRect crop;
    if (!AlgoFD::FrameCrop(frameCrop, half, source, height, &crop)) {
      VUNO_ERR("%s ch %lu: face-detection crop %dx%d at (%d,%d) does not fit the %ux%u picture, not programmed",
               Name(), c, int(frameCrop[2]), int(frameCrop[3]), int(frameCrop[0]), int(frameCrop[1]),
               unsigned(source), unsigned(height));
    } else {
      if (s->beif != nullptr) s->beif->SrcFrameSizeSet(u16(source), u16(height));
      fd->SetInputPictureSize(u16(source), u16(height), crop);
      u16 const ow = Limit15(fm->fdOutputWidth), oh = Limit15(fm->fdOutputHeight);
      u32 sizes[4] = {};
      fd->SetPREOutputSize(ow, oh, u16(2 * ow), u16(2 * oh), &sizes[0], &sizes[1], &sizes[2], &sizes[3]);
      d.fdPreWidth = Sat16(sizes[0]), d.fdPreHeight = Sat16(sizes[1]);
      d.fdTmeWidth = Sat16(sizes[2]), d.fdTmeHeight = Sat16(sizes[3]);
      d.fdMapSize = fd->GetPREMapSize();
      d.fdSrcWidth = Sat16(width), d.fdSrcHeight = Sat16(height);
    }
  }

  // 3. The engine's part: the detector's PRE settings and, when it asks for
  // the maps PRE makes, their layout.
  if (!v.fdEn || skip || mFdSuspended) return;
  if (d.fdFeedbackNew) {
    u8 const* f = d.fdFeedback;
    u16 generation;
    u32 work[2];
    memcpy(&generation, f + AlgoFD::kGenerationAt, sizeof generation);
    memcpy(work, f + AlgoFD::kWorkWidthAt, sizeof work);
    d.fdRequested[0] = generation, d.fdRequested[1] = Sat16(work[0]), d.fdRequested[2] = Sat16(work[1]);
    d.fdMapCount = generation;  // the maps follow the detector's latest generation
    u32 preConfig[AlgoFD::kPreConfigWords];
    memcpy(preConfig, f, sizeof preConfig);
    fd->PREInit(preConfig);
    fd->SetCoefK(f[AlgoFD::kCoefKByte]);
  }
  if (d.fdPreWidth == 0 || d.fdPreHeight == 0 || d.fdRequested[1] != d.fdPreWidth ||
      d.fdRequested[2] != d.fdPreHeight)
    return;
  bool flags[7] = {};
  fd->ComputePREMapsInfo(d.fdMapOffsets, d.fdMapSizes, d.fdMapLayout, flags);
  for (u32 i = 0; i < 7; ++i) d.fdMapFlags[i] = flags[i] ? 1 : 0;
  fd->ConfigInputPictureSize();
  fd->ConfigPREOutputSize();
  fd->SetInputPictureFormat(d.fdPixelFormat != 0 ? 1 : 0);
  fd->SetInputStreamingMode(1);
  d.fdApplied = 1;
  // The frame's request routes the back-end job into PRE and writes the
  // maps PRE makes (their DMAs follow the maps' flags).
  v.fdProc = 1;
  memcpy(v.dmaWanted + sAlgoVunoCh::kFDMapWanted, d.fdMapFlags, sizeof d.fdMapFlags);

  sAlgoFDMapInfo& info = fm->fdMapInfo;
  memcpy(info.mapOffsets, d.fdMapOffsets, sizeof info.mapOffsets);
  info.mapSize = d.fdMapSize;
  info.srcWidth = d.fdSrcWidth, info.srcHeight = d.fdSrcHeight;
  info.preWidth = d.fdPreWidth, info.preHeight = d.fdPreHeight;
  info.tmeWidth = d.fdTmeWidth, info.tmeHeight = d.fdTmeHeight;
  info.mapCount = d.fdMapCount;
}
