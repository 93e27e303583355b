// The processing controller's face-detection commands: their proxies, which
// post the command to the controller's task and wait for it, and their
// handlers, which keep the settings in the channel's descriptor and program
// the face-detection front end and the back-end interface. The routing
// table (CAlgoControlCmd.cpp) checks the channel and the block size; the
// handlers refuse sizes the front end cannot take and null out pointers.
#include <string.h>

#include "IspEngine/driver/CISPDriver.h"
#include "filters/AlgoControl/AlgoCmdArgs.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "lumo/CLogger.h"

namespace {

using namespace algocmd;

// The largest size whose double still fits in 16 bits: 2 * 0x7FFF is 65534, while 2 * 0x8000 would
// wrap to 0 in the handlers' u16 casts.
enum : u32 { kSizeLimit = 0x7FFF };

// Clamps rather than dropping the high bits: 70000 becomes 65535, where a bare cast would give
// 4464.
u16 Sat16(u32 v) { return v > 0xFFFF ? 0xFFFF : u16(v); }
bool SizeOk(u32 v) { return v != 0 && v <= kSizeLimit; }
// A crop the front end can take from a source of that size: non-empty and inside it.
bool CropInside(sBTRect const& r, u32 width, u32 height) {
  // The sums are made in 64 bits because the crop is unchecked caller input: x = 0xFFFFFFFF with
  // width 2 would wrap to 1 in 32 bits and pass as inside.
  return r.width != 0 && r.height != 0 && u64(r.x) + r.width <= width && u64(r.y) + r.height <= height;
}

}  // namespace

// ---- proxies ----

int CAlgoControl::FDEnable(unsigned long ch, bool on) {
  // The whole argument block is this one byte, so its address is sent directly; the handler reads
  // it back as a u8 at offset 0.
  u8 const f = on ? 1 : 0;
  return SendChecked(kCmdFDEnable, ch, &f, 1, nullptr, 0);
}
int CAlgoControl::SetFDOutputImage(unsigned long ch, u32 width, u32 height, u8 flag) {
  Fields f;
  // These offsets and the total of 9 bytes must stay in step with the handler's Arg reads.
  f.At<u32>(0, width).At<u32>(4, height).At<u8>(8, flag);
  return SendChecked(kCmdSetFDOutputImage, ch, f.b, 9, nullptr, 0);
}
int CAlgoControl::SetFDCropRegion(unsigned long ch, u16 sourceWidth, u16 sourceHeight, sBTRect crop, u16 targetCount,
                                  u8 halfScale, u8 flag) {
  Fields f;
  // The crop fills bytes 4 to 19, which is why the next field starts at 20.
  f.At<u16>(0, sourceWidth).At<u16>(2, sourceHeight).At<sBTRect>(4, crop).At<u16>(20, targetCount);
  f.At<u8>(22, halfScale).At<u8>(23, flag);
  return SendChecked(kCmdSetFDCropRegion, ch, f.b, 24, nullptr, 0);
}
int CAlgoControl::GetFDMapSize(unsigned long ch, u16* preWidth, u16* preHeight, u16* tmeWidth, u16* tmeHeight) {
  Fields f;
  // The block carries the addresses of the caller's variables, and the handler writes the results
  // through them, so they must stay valid until SendChecked returns.
  f.At<u64>(0, Address(preWidth)).At<u64>(8, Address(preHeight));
  f.At<u64>(16, Address(tmeWidth)).At<u64>(24, Address(tmeHeight));
  return SendChecked(kCmdGetFDMapSize, ch, f.b, 32, nullptr, 0);
}
int CAlgoControl::QueryFDMapSize(unsigned long ch, u16 sourceWidth, u16 sourceHeight, sBTRect crop, u16 outputWidth,
                                 u16 outputHeight, u16* preWidth, u16* preHeight, u16* tmeWidth, u16* tmeHeight) {
  Fields f;
  f.At<u16>(0, sourceWidth).At<u16>(2, sourceHeight).At<sBTRect>(4, crop);
  f.At<u16>(20, outputWidth).At<u16>(22, outputHeight);
  // The plain fields end at byte 24, and four 8-byte addresses follow, giving the block size of
  // 56.
  f.At<u64>(24, Address(preWidth)).At<u64>(32, Address(preHeight));
  f.At<u64>(40, Address(tmeWidth)).At<u64>(48, Address(tmeHeight));
  return SendChecked(kCmdQueryFDMapSize, ch, f.b, 56, nullptr, 0);
}
int CAlgoControl::SetBEIFPixelFormat(unsigned long ch, u32 format, u32 inputSelect) {
  Fields f;
  f.At<u32>(0, format).At<u32>(4, inputSelect);
  return SendChecked(kCmdSetBEIFPixelFormat, ch, f.b, 8, nullptr, 0);
}

// ---- handlers ----

int CAlgoControl::CmdFaceDetection(unsigned long id, unsigned long c, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  CISPNHFDDrv* fe = nullptr;
  CISPBEIFDrv* beif = nullptr;
  // Both pointers start as null and are tested before use, so each command decides for itself what
  // a channel without that driver means.
  FDDrivers(c, &fe, &beif);
  switch (id) {
    case kCmdFDEnable:
      // The flag is stored before the change is announced, so whatever reads the descriptor from
      // there on sees the new state.
      d.fdEnable = Arg<u8>(args, 0) != 0;
      ChannelSettingsChanged(c, id);
      return 0;
    case kCmdSetFDOutputImage: {
      u32 const w = Arg<u32>(args, 0), h = Arg<u32>(args, 4);
      // The checks come before any store, so a refused size leaves the previous map sizes in the
      // descriptor.
      if (!SizeOk(w) || !SizeOk(h)) {
        LUMO_ERR("ch=%lu: face-detection output %ux%u refused", c, unsigned(w), unsigned(h));
        return -1;
      }
      if (fe == nullptr) {
        LUMO_ERR("ch=%lu: no face-detection front end for the output image", c);
        return -1;
      }
      u32 sizes[4] = {};
      // The front end is given the output size and its double, for example 320x240 and 640x480,
      // and fills in the four map sizes that kCmdGetFDMapSize later reports.
      fe->SetPREOutputSize(u16(w), u16(h), u16(2 * w), u16(2 * h), &sizes[0], &sizes[1], &sizes[2], &sizes[3]);
      d.fdPreWidth = Sat16(sizes[0]), d.fdPreHeight = Sat16(sizes[1]);
      d.fdTmeWidth = Sat16(sizes[2]), d.fdTmeHeight = Sat16(sizes[3]);
      d.fdMapSize = fe->GetPREMapSize();
      return 0;
    }
    case kCmdSetFDCropRegion: {
      u16 const sw = Arg<u16>(args, 0), sh = Arg<u16>(args, 2);
      sBTRect const crop = Arg<sBTRect>(args, 4);
      if (!SizeOk(sw) || !SizeOk(sh) || !CropInside(crop, sw, sh)) {
        LUMO_ERR("ch=%lu: face-detection crop %ux%u at (%u,%u) of a %ux%u source refused", c, unsigned(crop.width),
                 unsigned(crop.height), unsigned(crop.x), unsigned(crop.y), unsigned(sw), unsigned(sh));
        return -1;
      }
      u8 const half = Arg<u8>(args, 22) != 0;
      // The descriptor keeps the crop in full source coordinates; the halved copy below goes to
      // the drivers alone.
      d.fdSrcWidth = sw, d.fdSrcHeight = sh, d.fdCropRect = crop;
      d.fdTargetCount = Arg<u16>(args, 20), d.fdHalfScale = half;
      // What the drivers read: with half-scale the picture is half as wide,
      // and the crop's x and width halve to even values.
      sBTRect driverCrop = crop;
      u16 driverWidth = sw;
      if (half) {
        // Clearing the lowest bit after halving makes the values even: x = 102 gives 51, then 50,
        // and width 642 gives 321, then 320. The y position and the height stay as they are.
        driverCrop.x = u32((i32(crop.x) >> 1) & ~1), driverCrop.width = (crop.width / 2) & ~1u;
        driverWidth = u16(sw >> 1);
      }
      // A missing driver is no error here: the settings are already stored and the command still
      // returns 0.
      if (beif != nullptr) beif->SrcFrameSizeSet(driverWidth, sh);
      if (fe != nullptr) fe->SetInputPictureSize(driverWidth, sh, driverCrop);
      return 0;
    }
    case kCmdGetFDMapSize: {
      u16* out[4] = {Pointer<u16>(args, 0), Pointer<u16>(args, 8), Pointer<u16>(args, 16), Pointer<u16>(args, 24)};
      // All four places are needed; one null pointer refuses the command before anything is
      // written.
      if (out[0] == nullptr || out[1] == nullptr || out[2] == nullptr || out[3] == nullptr) {
        LUMO_ERR("ch=%lu: face-detection map size without a place for it", c);
        return -1;
      }
      *out[0] = d.fdPreWidth, *out[1] = d.fdPreHeight, *out[2] = d.fdTmeWidth, *out[3] = d.fdTmeHeight;
      return 0;
    }
    case kCmdQueryFDMapSize: {
      u16 const sw = Arg<u16>(args, 0), sh = Arg<u16>(args, 2);
      sBTRect const crop = Arg<sBTRect>(args, 4);
      u16 const ow = Arg<u16>(args, 20), oh = Arg<u16>(args, 22);
      u16* out[4] = {Pointer<u16>(args, 24), Pointer<u16>(args, 32), Pointer<u16>(args, 40), Pointer<u16>(args, 48)};
      if (out[0] == nullptr || out[1] == nullptr || out[2] == nullptr || out[3] == nullptr) {
        LUMO_ERR("ch=%lu: face-detection map size query without a place for the answer", c);
        return -1;
      }
      // The output size need only be non-zero, since the clamp below deals with sizes above the
      // limit.
      if (!SizeOk(sw) || !SizeOk(sh) || !CropInside(crop, sw, sh) || ow == 0 || oh == 0) {
        LUMO_ERR("ch=%lu: face-detection map size of a %ux%u crop of %ux%u to %ux%u refused", c,
                 unsigned(crop.width), unsigned(crop.height), unsigned(sw), unsigned(sh), unsigned(ow), unsigned(oh));
        return -1;
      }
      if (fe == nullptr) {
        LUMO_ERR("ch=%lu: no face-detection front end to size the maps", c);
        return -1;
      }
      // Only the values to be doubled are clamped: an output width of 40000 is passed on as 40000,
      // but its double becomes 65534 instead of wrapping to 14464.
      u16 const w = ow > kSizeLimit ? u16(kSizeLimit) : ow, h = oh > kSizeLimit ? u16(kSizeLimit) : oh;
      u32 sizes[4] = {};
      fe->GetActualMapSize(sw, sh, crop, ow, oh, u16(2 * w), u16(2 * h), &sizes[0], &sizes[1], &sizes[2], &sizes[3]);
      // The answer goes straight to the caller and not into the descriptor, so a query does not
      // disturb what kCmdGetFDMapSize reports.
      for (u32 i = 0; i < 4; ++i) *out[i] = Sat16(sizes[i]);
      return 0;
    }
    case kCmdSetBEIFPixelFormat:
      // Both values are only recorded in the descriptor; this command calls neither driver.
      d.fdPixelFormat = Arg<u32>(args, 0), d.fdInputSelect = Arg<u32>(args, 4);
      return 0;
    default: return -1;
  }
}
