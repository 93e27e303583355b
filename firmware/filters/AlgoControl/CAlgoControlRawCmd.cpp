// The processing controller's raw-domain commands of the black level and the
// front scaler: the proxies that post them to the controller's task and the
// handlers that keep them in the channel descriptor (the block set-ups of the
// next frame read them there) and program the black-level units at once.
#include <string.h>

#include "IspEngine/driver/CISPDriver.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "common/Unaligned.h"
#include "lumo/CLogger.h"

namespace {

enum : u32 { kArgs = 16 };

}  // namespace

int CAlgoControl::BLCConfig(unsigned long ch, u32 colour, u16 gain, u32 black, u32 black2, u32 clip, u32 white,
                            u32 depth) {
  u8 f[28] = {};
  u32 const v[7] = {colour, gain, black, black2, clip, white, depth};
  memcpy(f, v, sizeof v);
  return SendChecked(kCmdBLCConfig, ch, f, sizeof f, nullptr, 0, false);
}
int CAlgoControl::FSCLCropSet(unsigned long ch, sBTRect const* rect) {
  if (rect == nullptr) return -1;
  return SendChecked(kCmdFSCLCropSet, ch, rect, sizeof *rect, nullptr, 0, false);
}
int CAlgoControl::FSCLOutputSizeSet(unsigned long ch, u16 width, u16 height) {
  u16 const f[2] = {width, height};
  return SendChecked(kCmdFSCLOutputSizeSet, ch, f, sizeof f, nullptr, 0, false);
}

// The black level: levels of `depth` bits brought to 16 bits, the white
// level widened by repeating its top bits; the gain stretches the range from
// black to white over the full 16 bits, scaled by the command's gain (4096 =
// 1.0). A colour channel beyond the four, or a depth that is not 1-16 bits
// (no shift brings it to 16 bits), is refused.
int CAlgoControl::CmdRawDomain(unsigned long id, unsigned long c, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  switch (id) {
    case kCmdBLCConfig: {
      u32 const colour = UnalignedLoadAt<u32>(args, kArgs), g = UnalignedLoadAt<u32>(args, kArgs + 4) & 0xFFFF;
      u32 const b1 = UnalignedLoadAt<u32>(args, kArgs + 8), b2 = UnalignedLoadAt<u32>(args, kArgs + 12), w = UnalignedLoadAt<u32>(args, kArgs + 20);
      u32 const depth = UnalignedLoadAt<u32>(args, kArgs + 24) & 0xFFFF;
      if (colour > 3 || depth == 0 || depth > 16) {
        LUMO_ERR("ch=%lu: black level of colour %u at %u bits refused", c, colour, depth);
        return -1;
      }
      u32 const s = 16 - depth;
      u32 const B1 = (b1 << s) & 0xFFFF, B2 = (b2 << s) & 0xFFFF;
      u32 const W = ((w << s) | (s <= depth ? w >> (depth - s) : 0)) & 0xFFFF;
      d.blackLevel[colour] = u16(B1);
      d.blackLevel2[colour] = u16(B2);
      u32 const r = W >= B1 ? W - B1 + 1 : 0;
      u32 const k = r == 0 ? 0 : u32((u64(1) << 32) / r);
      u32 const G = g * k;
      d.blcGain[colour] = G >> 12;
      if (colour == 0) d.blackLevel0 = u16(B1);
      d.blcConfigured = 1;
      u32 const pre = (0u - B1) & 0x1FFFF, post = (0u - B2) & 0x1FFFF;
      for (u32 unit = 0; unit < 2; ++unit) {
        if (unit == 1 && !d.dualRsclEn2) break;
        CISPGOCDrv* blc = static_cast<CISPGOCDrv*>(d.drivers[unit == 0 ? kDrvBLC0 : kDrvBLC1]);
        if (blc == nullptr) continue;
        blc->GainSet(colour, G >> 16);
        blc->OffsetsSet(colour, pre, post);
      }
      return 0;
    }
    case kCmdFSCLCropSet: memcpy(&d.fsclCrop, static_cast<u8 const*>(args) + kArgs, sizeof d.fsclCrop); return 0;
    case kCmdFSCLOutputSizeSet:
      d.fsclOutSize = u32(UnalignedLoadAt<u16>(args, kArgs)) | u32(UnalignedLoadAt<u16>(args, kArgs + 2)) << 16;
      d.fsclOutSizeChanged = 1;
      return 0;
    default: return -1;
  }
}
