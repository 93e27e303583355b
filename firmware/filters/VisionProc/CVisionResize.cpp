/*
 * Derives the subsampling and crop for a frame, and keeps the settings this depends on. A setter
 * packs its value into a command through Send, Cmd delivers it, and CmdProcessor unpacks it into
 * the fields. Geometry then combines those fields with a frame's size, so a changed crop or output
 * size takes effect at the next call. Setter and CmdProcessor must agree on each command's byte
 * layout.
 */
#include "filters/VisionProc/CVisionResize.h"

#include <string.h>

// Tested from the top down, so the first bound reached decides: 2.5 gives level 1, 5 gives level 2
// and 40 gives level 3.
u32 VisionResizeLevel(float f) {
  if (f > 128.0f) return 0;
  if (f >= 64.0f) return 4;
  if (f >= 32.0f) return 3;
  if (f >= 4.0f) return 2;
  if (f >= 2.0f) return 1;
  return 0;
}

sVisionResizeGeometry VisionResizeGeometryGet(sBTRect const& crop, u32 ow, u32 oh, u32 fw, u32 fh, bool minSubsampling,
                                              bool pdMode) {
  sVisionResizeGeometry g;
  memset(&g, 0, sizeof g);
  g.outputWidth = ow;
  g.outputHeight = oh;
  if (pdMode && fw == 1104 && (fh == 1312 || fh == 1315)) {
    // The focus-pixel mode's frame: a fixed 2 x 2 subsampling to 276 x 328,
    // then fixed steps down to 216 x 256.
    g.fixed = true;
    // Level 2 divides by four: 1104 becomes 276, and both 1312 and 1315 become 328. The configured
    // crop and output size are ignored in this mode.
    g.levelX = g.levelY = 2;
    g.factorX = g.factorY = 1;
    g.preDownsize = true;
    g.crop = {0, 0, 276, 328};
    g.sourceWidth = 276;
    g.sourceHeight = 328;
    g.outputWidth = 216;
    g.outputHeight = 256;
    return g;
  }
  g.wide = fw > 4096;
  // A zero output size or a crop no larger than the output gives 1, which avoids a division by
  // zero and means no subsampling.
  float fx = ow != 0 && crop.width > ow ? (float)crop.width / (float)ow : 1.0f;
  float fy = oh != 0 && crop.height > oh ? (float)crop.height / (float)oh : 1.0f;
  // A wide frame gets one extra horizontal halving through `sx` below, so the level has to cover
  // only the rest. For a full 8064 x 6048 crop to 216 x 256, 37.3 becomes 18.7, both levels are 2,
  // and the subsampled crop is 1008 x 1512.
  if (g.wide) fx /= 2.0f;
  g.levelX = VisionResizeLevel(fx);
  g.levelY = VisionResizeLevel(fy);
  if (minSubsampling) {
    if (g.levelX == 0) g.levelX = 1;
    if (g.levelY == 0) g.levelY = 1;
  }
  g.factorX = g.levelX ? g.levelX - 1 : 0;
  g.factorY = g.levelY ? g.levelY - 1 : 0;
  if (g.factorX == 0 && g.factorY != 0) {
    // The block subsamples horizontally at least as much as vertically.
    bool tall = ow != 0 && (float)(crop.height >> g.levelY) / (float)ow >= 4.0f;
    // Either raises the horizontal side or lowers the vertical one. A 640 x 1600 crop to 216 x 256
    // starts at levels 1 and 2; 400 / 216 is below 4, so the vertical level drops to 1.
    if (g.factorY > 1 || tall) {
      g.levelX++;
      g.factorX = 1;
    } else {
      g.levelY--;
      g.factorY = 0;
    }
  }
  g.preDownsize = g.levelX != 0 || g.levelY != 0;
  u32 sx = g.levelX + (g.wide ? 1 : 0);
  g.crop = {crop.x >> sx, crop.y >> g.levelY, crop.width >> sx, crop.height >> g.levelY};
  g.sourceWidth = fw >> sx;
  g.sourceHeight = fh >> g.levelY;
  g.upX = g.crop.width < ow;
  g.upY = g.crop.height < oh;
  return g;
}

CVisionResize::CVisionResize(char const* name, CObject* parent, int priority)
    : CFilter(name, parent, priority, 1, 2, 3),
      crop{0, 0, 216, 256},
      outputWidth(216),
      outputHeight(256),
      outputFormat(3),
      luma{4, 8, 4},
      minSubsampling(1),
      pdpEnable(1),
      infraredOutput(0),
      radialGainCount(3),
      sequence(0) {
  for (auto& g : radialGains) g = 4096;
}

CVisionResize::~CVisionResize() {}

sVisionResizeGeometry CVisionResize::Geometry(u32 fw, u32 fh, bool pdMode) const {
  return VisionResizeGeometryGet(crop, outputWidth, outputHeight, fw, fh, minSubsampling != 0, pdMode);
}

int CVisionResize::Send(u32 id, void const* args, u32 bytes) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  // Longer arguments are cut to the command's room. The 4 added in the header covers the id.
  if (bytes > sizeof c.args) bytes = sizeof c.args;
  c.header = lumoMsgHeader(LUMO_MSG_CMD, sequence++, 4 + bytes);
  c.id = (int32_t)id;
  if (args != nullptr) memcpy(c.args, args, bytes);
  return Cmd(&c, -1);
}

int CVisionResize::InputCropSet(sBTRect const& r) { return Send(kCmdInputCrop, &r, sizeof r); }

int CVisionResize::OutputSizeSet(u16 w, u16 h) {
  u16 a[2] = {w, h};
  return Send(kCmdOutputSize, a, sizeof a);
}

int CVisionResize::OutputFormatSet(eDMAPixelFormat f) {
  u32 v = f;
  return Send(kCmdOutputFormat, &v, sizeof v);
}

int CVisionResize::PDPEnable(bool on) {
  u8 v = on ? 1 : 0;
  return Send(kCmdPDPEnable, &v, 1);
}

int CVisionResize::PropertyWrite(u32 id, u32 value) {
  u32 a[2] = {id, value};
  return Send(kCmdPropertyWrite, a, sizeof a);
}

int CVisionResize::PropertyRead(u32 id, u32* value) {
  // The answer comes back in the command's arguments.
  sCIOObjectCmd c;
  // Built here rather than through Send, whose command is a local copy and would lose the answer.
  memset(&c, 0, sizeof c);
  c.header = lumoMsgHeader(LUMO_MSG_CMD, sequence++, 4 + 8);
  c.id = kCmdPropertyRead;
  memcpy(c.args, &id, 4);
  int rc = Cmd(&c, -1);
  if (value != nullptr) memcpy(value, c.args + 4, 4);
  return rc;
}

int CVisionResize::RadialGainInit(u8 count, u16 const* gains) {
  // The gains travel by pointer: the sender waits until the task copied them.
  u8 a[16];
  memset(a, 0, sizeof a);
  a[0] = count;
  memcpy(a + 8, &gains, sizeof gains);
  return Send(kCmdRadialGainInit, a, sizeof a);
}

// Arguments that are too short leave the setting as it was, and the result is still 0.
int CVisionResize::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  u8* a = static_cast<u8*>(args);
  switch (id) {
    case kCmdInputCrop:
      if (size >= sizeof crop) memcpy(&crop, a, sizeof crop);
      break;
    case kCmdOutputSize:
      if (size >= 4) {
        memcpy(&outputWidth, a, 2);
        memcpy(&outputHeight, a + 2, 2);
      }
      break;
    case kCmdOutputFormat: {
      u32 f = 0;
      if (size >= 4) memcpy(&f, a, 4);
      if (size >= 4 && f <= kDMAPixelFormatMax) outputFormat = f;
      break;
    }
    case kCmdMinSubsampling:
      if (size >= 1) minSubsampling = a[0];
      break;
    case kCmdPDPEnable:
      if (size >= 1) pdpEnable = a[0] != 0;
      break;
    case kCmdPropertyWrite: {
      u32 p = 0, v = 0;
      if (size < 8) break;
      memcpy(&p, a, 4);
      memcpy(&v, a + 4, 4);
      if (p == kPropertyInfraredOutput) infraredOutput = v != 0;
      break;
    }
    case kCmdPropertyRead: {
      u32 p = 0, v = 0;
      if (size < 4) break;
      memcpy(&p, a, 4);
      if (p == kPropertyInfraredOutput) v = infraredOutput;
      memcpy(a + 4, &v, 4);
      break;
    }
    case kCmdRadialGainInit: {
      u16 const* gains = nullptr;
      if (size < 16) break;
      memcpy(&gains, a + 8, sizeof gains);
      radialGainCount = a[0];
      // Copies all 257 gains whatever `count` says, so the caller's array must be that long. A
      // null pointer changes only the count.
      if (gains != nullptr) memcpy(radialGains, gains, sizeof radialGains);
      break;
    }
    default: break;
  }
  return 0;
}

