// The depth engine's driver: DMA channels, start and status, and the
// register image generated for each register type.
#include "filters/GDE/CGDEDrvVuno.h"

#include <string.h>

#include "IspEngine/CIspHwResourceServiceVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoException.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoRegs.h"

namespace {

// Write channels the driver programs: record offset, enable bits in the
// two enable words, and where the channel's size comes from.
enum eSize : u8 { kSizeRgs0, kSizePoints, kSizeRg, kSizeRgHalf, kSizeTiled, kSizeNone };
// One row of the channel table. The record offset is relative to the engine's register base, the
// two bit masks are ORed into the shared enable words, and the size kind selects the geometry rule
// in SetWMAChannelBuffer.
struct sWmaChannel {
  u32 record;
  u32 enable0, enable1;
  eSize size;
};
// Indexed by channel number, so the position of a row is part of its meaning. Channel 4 has a
// record but no enable bits or size rule: SetWMAChannelBuffer refuses it, while
// setMemForOutputTileWma and WMATiledBytes still work on its record.
sWmaChannel const kWma[14] = {
    {0x2F068, 0x800, 0x1, kSizeRgs0},       {0x2F040, 0x1000, 0x4, kSizeRgs0}, {0, 0, 0, kSizeNone},
    {0x2F0B8, 0x4004, 0x40, kSizeTiled},    {0x2F0E4, 0, 0, kSizeNone},        {0x2F110, 0x10000, 0x400, kSizePoints},
    {0, 0, 0, kSizeNone},                   {0, 0, 0, kSizeNone},              {0x2F188, 0x80000, 0x10000, kSizeRg},
    {0x2F1B0, 0x100000, 0x40000, kSizeRg},  {0x2F1D8, 0x200000, 0x100000, kSizeRgHalf},
    {0, 0, 0, kSizeNone},                   {0, 0, 0, kSizeNone},              {0, 0, 0, kSizeNone},
};
// Byte offsets inside a channel's record. The stride of channel 3, for example, sits at 0x2F0B8 +
// 24 = 0x2F0D0 from the register base.
enum : u32 { kRecEnable = 0, kRecAddress = 20, kRecStride = 24, kRecSize = 32 };

// Packs the height into bits 16 to 26 and the width into bits 0 to 13, so 640 x 480 gives
// 0x01E00280. Larger values lose their upper bits without notice: a height of 2048 would pack as
// 0.
u32 SizeWord(u32 width, u32 height) { return ((height & 0x7FF) << 16) | (width & 0x3FFF); }

// The resource service takes a list of section numbers; the engine asks for 0 to kSections - 1.
// The list is static, so the returned pointer outlives the call, and refilling it writes the same
// values again.
u8 const* Sections() {
  static u8 list[CGDEDrv::kSections];
  for (u32 i = 0; i < CGDEDrv::kSections; ++i) list[i] = static_cast<u8>(i);
  return list;
}

}  // namespace

// Construction can end with part of the driver absent. Without the register image Usable() is
// false and the generating methods return early; without the service or a user slot AcquireHW
// refuses, so DMATrigger cannot start the engine.
CGDEDrv::CGDEDrv(char const* name, CObject* parent, u64 registerBase)
    : CDeviceDriver(name, parent, reinterpret_cast<void*>(static_cast<uintptr_t>(registerBase))),
      base(registerBase),
      regsUpdate(nullptr),
      shiftParams{},
      service(nullptr),
      userSlot(CIspHwResourceServiceVuno::kNone),
      claimed(false),
      claimedBanks{} {
  regsUpdate = new RegsUpdate();
  // A generator without its image is deleted here, so the rest of the class can test the pointer
  // alone.
  if (regsUpdate != nullptr && !regsUpdate->Ready()) {
    LUMO_ERR("%s: no memory for the register image\n", name);
    delete regsUpdate;
    regsUpdate = nullptr;
  }
  // PrepareCfg may read depthCfg.mode before it has loaded a preset (types 13 to 15), so the
  // configuration needs a defined content from the start.
  memcpy(&depthCfg, RegsUpdate::GetDepthConfigPreset(kDepthCfgPreset1), sizeof(depthCfg));
  Reset();
  service = static_cast<CIspHwResourceServiceVuno*>(CIspHwResourceService::instance);
  if (service != nullptr) {
    _sUserRegInfo info{kUserTag, 0, 0, nullptr};
    userSlot = service->RegisterOneUser(&info);
  }
}

CGDEDrv::~CGDEDrv() {
  // The sections go back before the user is unregistered, because ReleaseHW names the user slot in
  // its calls.
  if (claimed) ReleaseHW();
  delete regsUpdate;
  regsUpdate = nullptr;
  if (service != nullptr && userSlot != CIspHwResourceServiceVuno::kNone) service->UnRegisterOneUser((u32)userSlot);
}

u32 CGDEDrv::Reg(u32 offset) const { return lumoRegRead32(base + offset); }
void CGDEDrv::RegSet(u32 offset, u32 value) { lumoRegWrite32(base + offset, value); }

// Keeps the low 31 bits, adds the physical base, cuts the sum to 32 bits and rounds down to 64
// bytes. With a base of 0x80000000, address 0x1050 becomes 0x80001040, so a buffer that is not
// 64-byte aligned would be accessed from before its start.
u32 CGDEDrv::DmaAddress(u64 address) {
  return static_cast<u32>(bsp_physical_base_get() + (address & 0x7FFFFFFFu)) & ~63u;
}

namespace {
constexpr u32 kMiscTag = 0x4D495343u;  // "MISC"
}  // namespace

// Allocates more than asked, returns an aligned address inside the block and keeps the block's own
// start in the eight bytes before it for aligned_free. Returns null for an alignment that is zero
// or not a power of two, for a total beyond 32 bits and when the allocation fails. The memory is
// not cleared here.
void* CGDEDrv::allocateAligneddMem(u32 size, u32 alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // Summed in 64 bits, so a size near 4 GiB cannot wrap into a small request; the next test
  // refuses it instead.
  u64 total = (u64)size + alignment + 8;
  if (total > 0xFFFFFFFFu) return nullptr;
  // Host memory, so that the host can read what the engine wrote (the
  // calibration check sends these buffers); the heap serves a board
  // without a host.
  u8* start = CSharedMemory::instance != nullptr ? static_cast<u8*>(CSharedMemory::MallocSynchronous(total, kMiscTag))
                                                 : static_cast<u8*>(_lumoMalloc((size_t)total));
  if (start == nullptr) return nullptr;
  // Adding 8 + alignment before rounding down leaves room for the saved pointer. With a start of
  // 0x1004 and alignment 64 the result is 0x1040, and the slot at 0x1038 is still inside the
  // block.
  uintptr_t at = (reinterpret_cast<uintptr_t>(start) + 8 + alignment) & ~(uintptr_t)(alignment - 1);
  reinterpret_cast<u8**>(at)[-1] = start;
  return reinterpret_cast<void*>(at);
}

// Takes just pointers from allocateAligneddMem, since it reads the saved start in front of them.
// The heap is chosen from the block's own address rather than from whether shared memory exists at
// this moment. Null is accepted.
void CGDEDrv::aligned_free(void* pointer) {
  if (pointer == nullptr) return;
  u8* start = static_cast<u8**>(pointer)[-1];
  if (lumoHostBlockOwned(reinterpret_cast<uintptr_t>(start), 1))
    CSharedMemory::FreeSynchronous(start);
  else
    _lumoFree(start);
}

void CGDEDrv::SetRMAChannel(u32 channel, u64 address, u32) {
  if (channel == 0) RegSet(kRmaAddress0, DmaAddress(address));
  if (channel == 1) RegSet(kRmaAddress1, DmaAddress(address));
}

// The mask drops the low six bits, so the register receives a multiple of 64: a stride of 100
// would be programmed as 64. Channels other than 0 and 1 write nothing.
void CGDEDrv::SetRMAStride(u32 channel, u32 stride) {
  if (channel == 0) RegSet(kRmaStride0, stride & 0x3FFFFFC0u);
  if (channel == 1) RegSet(kRmaStride1, stride & 0x3FFFFFC0u);
}

bool CGDEDrv::SetRMAChannelDR(u32 channel, u64 address, u32 size, u32 stride) {
  u32 w = 0, h = 0;
  GetRGSize(&w, &h);
  // The engine reads 2h lines of w / 2 16-bit units at the stride.
  u32 const lineBytes = (w / 2) * 2;
  // The last line needs its own bytes but not a whole stride. For 640 x 480 at stride 640 that is
  // 640 * 959 + 640 = 614400 bytes. The test comes before the first register write, so a refusal
  // leaves the previous setup in force.
  if (address == 0 || h == 0 || lineBytes == 0 || stride < lineBytes ||
      (u64)stride * (2 * h - 1) + lineBytes > (u64)size) {
    LUMO_ERR("GDEDrv: re-read of %u x %u at stride %u does not fit its %u-byte buffer; refused\n", (unsigned)w,
             (unsigned)h, (unsigned)stride, (unsigned)size);
    return false;
  }
  if (channel == 0) RegSet(kRmaAddress0, DmaAddress(address));
  // Both size words carry the line count in the upper half, but this one counts 16-bit units and
  // the next holds four times that number. For 640 x 480 they are 0x03C00140 and 0x03C00500.
  RegSet(kRmaReprocessSize, ((2 * h) << 16) | (w / 2));
  RegSet(kRmaSize0, ((2 * h) << 16) | ((w / 2) * 4));
  RegSet(kRmaStride0, stride);
  RegSet(kSelection, 0);
  RegSet(kReprocess, 80);
  RegSet(0, 0x40000001);
  return true;
}

// SetWMAChannelBuffer and its tiled counterpart add their bits to what the enable words already
// hold, so without this reset the channels of an earlier setup would stay on. The channel records
// keep their contents.
void CGDEDrv::ResetWMAChannels() {
  RegSet(kWmaEnable0, 0);
  RegSet(kWmaEnable1, 0);
}

void CGDEDrv::SetWMAChannel(u32 channel, CBuffer const* buffer, u32 offset) {
  if (buffer == nullptr) return;
  SetWMAChannelBuffer(channel, reinterpret_cast<uintptr_t>(buffer->address[0]), buffer->stride[0], buffer->size[0],
                      offset);
}

// Derives the channel's geometry from the registers in force, so the register image has to be
// written before the buffers are attached. A null address, an unknown channel, one without a size
// rule and the tiled channel are ignored quietly; a buffer that does not fit is logged and the
// channel is left as it was.
void CGDEDrv::SetWMAChannelBuffer(u32 channel, u64 address, u32 stride, u32 size, u32 offset) {
  if (address == 0 || channel >= 14) return;
  sWmaChannel const& c = kWma[channel];
  if (c.size == kSizeNone || c.size == kSizeTiled) return;
  u32 w = 0, h = 0;
  u32 rg = Reg(kRgSize);
  switch (c.size) {
    case kSizeRgs0: {
      // The size registers store each dimension minus one: a field of 639 means 640 samples.
      u32 s = Reg(kRgs0Size);
      w = (s & 0x3FF) + 1, h = ((s >> 16) & 0x3FF) + 1;
      break;
    }
    case kSizePoints:
      // Points take 8 bytes apiece behind a 64-byte head. A 4096-byte buffer therefore gives a
      // width of 504 points and a stride of 4032 bytes; smaller sizes go to 0 instead of wrapping.
      w = size / 8 >= 8 ? size / 8 - 8 : 0, h = 1;
      stride = size >= 64 ? size - 64 : 0;
      break;
    case kSizeRg:
      w = (rg & 0x3FF) + 1, h = ((rg >> 16) & 0x3FF) + 1;
      break;
    default:  // half-width map
      // Halves the stored width before adding one: 639 becomes 319, hence 320 samples for a
      // 640-wide grid. The height is not halved.
      w = ((rg >> 1) & 0x1FF) + 1, h = ((rg >> 16) & 0x3FF) + 1;
      break;
  }
  // The engine writes h rows of w 16-bit samples at the stride: a buffer
  // that cannot hold them is not given to it.
  if (c.size != kSizePoints &&
      (h == 0 || stride < 2 * w || (u64)stride * (h - 1) + 2ull * w + offset > (u64)size)) {
    LUMO_ERR("GDEDrv: write channel %u: %u x %u at stride %u does not fit its %u-byte buffer; not enabled\n",
             (unsigned)channel, (unsigned)w, (unsigned)h, (unsigned)stride, (unsigned)size);
    return;
  }
  if (c.size == kSizePoints && size < 64 + offset) {
    LUMO_ERR("GDEDrv: points buffer of %u bytes too small; not enabled\n", (unsigned)size);
    return;
  }
  // The enable words are shared between channels, so they are read and ORed to keep the channels
  // that were set up earlier.
  RegSet(kWmaEnable0, Reg(kWmaEnable0) | c.enable0);
  RegSet(kWmaEnable1, Reg(kWmaEnable1) | c.enable1);
  RegSet(c.record + kRecEnable, 1);
  RegSet(c.record + kRecStride, stride);
  RegSet(c.record + kRecSize, SizeWord(w, h));
  RegSet(c.record + kRecAddress, DmaAddress(address + offset));
}

// A channel counts as on when its bits are set in both enable words; a row without enable bits
// gives 0. Points are measured with the engine's counter, so 100 points are 64 + 800 = 864 bytes,
// while the other kinds follow from the programmed stride and height.
u32 CGDEDrv::WMAChannelBytes(u32 channel) const {
  if (channel >= 14) return 0;
  sWmaChannel const& c = kWma[channel];
  bool const on = (c.enable0 | c.enable1) != 0 && (Reg(kWmaEnable0) & c.enable0) == c.enable0 &&
                  (Reg(kWmaEnable1) & c.enable1) == c.enable1;
  if (c.size == kSizeNone || !on) return 0;
  if (c.size == kSizePoints) return 64 + 8 * GetWMADataCounter(channel);
  return Reg(c.record + kRecStride) * ((Reg(c.record + kRecSize) >> 16) & 0x7FF);
}

u32 CGDEDrv::TiledStride() const {
  u32 w = 0, h = 0;
  GetRGSize(&w, &h);
  // Rounds the width to the nearest multiple of 64, up or down: 620 gives 640, but 600 gives 576.
  // The second case is shorter than a line, and SetWMAChannelBufferTiled refuses it.
  return (w + 32) & 0x7C0;
}

// The stride argument is not taken: the value from TiledStride is programmed, and the size check
// uses it too. The caller must lay out the buffer with that stride. On false no register has been
// written.
bool CGDEDrv::SetWMAChannelBufferTiled(u32 channel, u64 address, u32, u32 size, u32 offset) {
  if (channel != 3 || address == 0) return false;
  sWmaChannel const& c = kWma[3];
  u32 w = 0, h = 0;
  GetRGSize(&w, &h);
  // 2h lines of w / 2 16-bit units at the stride: a stride that rounds
  // below a line, or a buffer too short for them, is not given to the engine.
  u32 const stride = TiledStride(), lineBytes = (w / 2) * 2;
  if (h == 0 || lineBytes == 0 || stride < lineBytes ||
      (u64)stride * (2 * h - 1) + lineBytes + offset > (u64)size) {
    LUMO_ERR("GDEDrv: tiled output %u x %u at stride %u does not fit its %u-byte buffer; not enabled\n",
             (unsigned)w, (unsigned)h, (unsigned)stride, (unsigned)size);
    return false;
  }
  RegSet(kWmaEnable0, Reg(kWmaEnable0) | c.enable0);
  RegSet(kWmaEnable1, Reg(kWmaEnable1) | c.enable1);
  RegSet(c.record + kRecEnable, 1);
  RegSet(c.record + kRecStride, stride);
  RegSet(c.record + kRecSize, ((2 * h) << 16) | (w / 2));
  RegSet(c.record + kRecAddress, DmaAddress(address + offset));
  return true;
}

// Points a tiled output that is already on to another buffer, leaving stride and size as they are.
// DmaAddress clears the low six bits, so those already in the register are kept; an output that is
// off is not touched.
void CGDEDrv::setMemForOutputTileWma(u32 channel, u64 address) {
  if (channel != 3 && channel != 4) return;
  u32 rec = kWma[channel].record;
  if ((Reg(rec + kRecEnable) & 1) == 0) return;
  RegSet(rec + kRecAddress, (Reg(rec + kRecAddress) & 0x3Fu) | DmaAddress(address));
}

bool CGDEDrv::DMATrigger(u32 trigger) {
  bool ok = AcquireHW();
  if (!ok) {
    LUMO_ERR("GDEDrv: the engine's sections were not claimed; trigger %u not started\n", (unsigned)trigger);
    return false;
  }
  // Other trigger numbers claim the sections and return true without starting a pass, so no
  // completion follows from them.
  if (trigger == kGDERMATrigger12) {
    RegSet(kStart0, 1);
    RegSet(kStart1, 1);
  }
  return true;
}

void CGDEDrv::DMAResetStatus() {
  RegSet(kRmaDone, 0xFFFFFFFFu);
  RegSet(kWmaStatus, 0xFFFFFFFFu);
}

u32 CGDEDrv::GetWMADataCounter(u32 channel) const {
  if (channel > 11) return 0;
  u32 counter = Reg(kWmaCounter + 4 * channel) & 0x3FFFFF;
  if (channel == 5) return counter;
  // The enable bit of a channel is bit 11 + channel of the first enable word. A counter of a
  // channel that is off reads as 0, so a leftover count is not taken for data; channel 5 returns
  // above without this test.
  return (Reg(kWmaEnable0) & (0x800u << channel)) != 0 ? counter : 0;
}

void CGDEDrv::GetRMASize(u32 channel, u32* width, u32* height) const {
  u32 v = channel == 0 ? Reg(kRmaSize0) : channel == 1 ? Reg(kRmaSize1) : 0;
  if (width != nullptr) *width = v & 0xFFFF;
  if (height != nullptr) *height = v >> 16;
}

// Mirrors the check in SetRMAChannelDR from the register side: full strides for the lines before
// the last one, then the last line's own bytes. The width field counts 16-bit units, hence the
// factor of two.
u64 CGDEDrv::RMAReadBytes(u32 channel) const {
  if (channel > 1) return 0;
  u32 const word = Reg(channel == 0 ? kRmaReprocessSize : kRmaLines1);
  u32 const stride = Reg(channel == 0 ? kRmaStride0 : kRmaStride1) & 0x3FFFFFC0u;
  u64 const lineBytes = 2ull * (word & 0x3FFF), lines = (word >> 16) & 0x3FFF;
  if (lineBytes == 0 || lines == 0) return 0;
  return (u64)stride * (lines - 1) + lineBytes;
}

u64 CGDEDrv::WMATiledBytes(u32 channel) const {
  if (channel != 3 && channel != 4) return 0;
  u32 const record = kWma[channel].record;
  if ((Reg(record + kRecEnable) & 1) == 0) return 0;
  u32 const word = Reg(record + kRecSize), stride = Reg(record + kRecStride) & 0x3FFFFFC0u;
  u64 const lineBytes = 2ull * (word & 0x3FFF), lines = (word >> 16) & 0x7FF;
  if (lineBytes == 0 || lines == 0) return 0;
  return (u64)stride * (lines - 1) + lineBytes;
}

// The fields hold size minus one, so both results are at least 1. Either pointer may be null when
// the caller needs one dimension.
void CGDEDrv::GetRGSize(u32* width, u32* height) const {
  u32 v = Reg(kRgSize);
  if (width != nullptr) *width = (v & 0x3FF) + 1;
  if (height != nullptr) *height = ((v >> 16) & 0x3FF) + 1;
}

void CGDEDrv::GetRgROI0(u32* first, u32* second) const {
  if (first != nullptr) *first = Reg(kRgRoi0);
  if (second != nullptr) *second = Reg(kRgRoi0 + 4);
}

u32 CGDEDrv::GetPSBDepthBin0() const { return Reg(kPsbBin0); }

// Maps the accepted pairs of pixel format and pack type to a pack mode in the register image.
// Another pair returns false and leaves the image's mode unchanged; pack type 0 is accepted with
// format 1 alone.
bool CGDEDrv::SetInputFormat(u32 pixelFormat, u32 packType, u32 stride) {
  if (regsUpdate == nullptr) return false;
  if ((pixelFormat == 3 || pixelFormat == 15) && packType == 1) {
    regsUpdate->SetPackMode(14, false, false, (i32)stride);
  } else if (pixelFormat == 1 && packType == 1) {
    regsUpdate->SetPackMode(10, false, false, (i32)stride);
  } else if (pixelFormat == 1 && packType == 0) {
    regsUpdate->SetPackMode(10, true, false, (i32)stride);
  } else {
    return false;
  }
  return true;
}

// Replaces the whole configuration, including output size, target and crop. Callers therefore set
// those fields after this call, not before it.
void CGDEDrv::UsePreset(u32 preset, u8 upscaleCheck) {
  memcpy(&depthCfg, RegsUpdate::GetDepthConfigPreset(static_cast<DepthCfgPreset>(preset)), sizeof(depthCfg));
  depthCfg.upscaleCheck = upscaleCheck;
}

void CGDEDrv::TargetFor(u32 width, u32 height) {
  depthCfg.targetScaledWidth = width;
  depthCfg.targetScaledHeight = height;
  // A tall output (height at least 1.5 times the width) uses the 16:9 crop.
  bool tall = (double)height >= 1.5 * (double)width;
  depthCfg.targetWidth = tall ? 1920 : 1544;
  depthCfg.targetHeight = tall ? 1080 : 1160;
}

// Loads the preset for the type, adds output size and variant, generates the register image and
// copies it to the engine. Returns -1 without calibration or generator, otherwise the generator's
// result; the copy takes place whatever that result is. The engine must have power, and the caller
// must keep the calibration from changing meanwhile.
i32 CGDEDrv::PrepareCfg(sCIspCmdChGlentCalibration const* calibration, u32 regsType, u32 variant, u32 w, u32 h, u32,
                        u16, u16, u16, u16) {
  if (calibration == nullptr || regsUpdate == nullptr) return -1;
  double wd = w, hd = h;
  switch (regsType) {
    case 0: UsePreset(1, 1); break;
    case 1: UsePreset(10, 0); break;
    case 2: UsePreset(2, 1); break;
    case 3: UsePreset(8, 0), TargetFor(w, h); break;
    case 4: UsePreset(0, 1); break;
    case 5: UsePreset(9, 0); break;
    case 6: UsePreset(7, 0), TargetFor(w, h); break;
    case 7:
    case 8:
    case 9: {
      // The portrait presets: the second of each row unless the ratio
      // exceeds 1.5 (for type 7 width over height, else height over width).
      bool over = regsType == 7 ? wd > 1.5 * hd : hd > 1.5 * wd;
      u32 const pick[3][2] = {{13, 16}, {11, 14}, {12, 15}};
      memcpy(&depthCfg, RegsUpdate::GetDepthConfigPreset(static_cast<DepthCfgPreset>(pick[regsType - 7][over])),
             sizeof(depthCfg));
      depthCfg.targetWidth = (u16)w, depthCfg.targetHeight = (u16)h;
      depthCfg.targetScaledWidth = w, depthCfg.targetScaledHeight = h;
      break;
    }
    case 13:
    case 14:
    case 15:
      // The front pair builds on the structured-light configuration in
      // force; after a rear pair (presets 11-16, another generation) it
      // takes the default one.
      if (depthCfg.mode >= 11 && depthCfg.mode <= 16) UsePreset(1, _depthPresets[1].upscaleCheck);
      break;
    default: break;
  }
  depthCfg.outWidth = (u16)w;
  depthCfg.outHeight = (u16)h;
  // Variants 1 and 2 differ in the sign of a quarter-unit input shift. Another variant leaves both
  // fields as the configuration has them.
  if (variant == 1 || variant == 2) {
    depthCfg.rgSecondary = 1;
    depthCfg.inputShift = variant == 1 ? -0.25 : 0.25;
  }
  bool const front = regsType >= 13 && regsType <= 15;
  i32 r = front ? regsUpdate->CreateFrontStereoRegisters(*calibration, depthCfg, regsType == 13)
                : regsUpdate->CreateRegistersList(*calibration, depthCfg);
  regsUpdate->CopyToRegs(reinterpret_cast<glentRegs_t*>(static_cast<uintptr_t>(base)), false);
  return r;
}

// Updates target and crop for an output and rewrites the registers from the image. Types 1 and 5
// return 0 without touching anything; a missing calibration or generator gives -1.
i32 CGDEDrv::SetDepthScaleCrop(sCIspCmdChGlentCalibration const* calibration, u32 t, u32 w, u32 h, u32 cropFlag,
                               i16 c0, i16 r0, i16 c1, i16 r1) {
  if (t == 1 || t == 5) return 0;
  if (calibration == nullptr || regsUpdate == nullptr) return -1;
  switch (t) {
    case 0: UsePreset(1, 1); break;
    case 2: UsePreset(2, 1); break;
    case 3: UsePreset(8, 0); break;
    case 4: UsePreset(0, 1); break;
    case 6: UsePreset(7, 0); break;
    default: break;
  }
  depthCfg.outWidth = (u16)w;
  depthCfg.outHeight = (u16)h;
  if (t == 3 || t == 6) TargetFor(w, h);
  // The array holds both columns first and then both rows, unlike the argument order of first
  // corner, last corner.
  depthCfg.crop[0] = c0, depthCfg.crop[1] = c1, depthCfg.crop[2] = r0, depthCfg.crop[3] = r1;
  depthCfg.cropValid = cropFlag != 0;
  i32 r = regsUpdate->UpdateRegistersForTargetCamera(*calibration, depthCfg);
  regsUpdate->CopyToRegs(reinterpret_cast<glentRegs_t*>(static_cast<uintptr_t>(base)), true);
  return r;
}

// Takes a copy, so GetShiftParams returns the values of the last call here, not those of an image
// generated later.
void CGDEDrv::SetShiftParams() {
  if (regsUpdate != nullptr) shiftParams = regsUpdate->getShiftParams();
}

void CGDEDrv::GetNormalizedDxToCanoncialDisparity(double* a, double* b) const {
  if (regsUpdate != nullptr) regsUpdate->GetNormalizedDxToCanoncialDisparity(a, b);
}

// Claims in two steps: the banks are acquired and noted in claimedBanks, then the sections are
// claimed in them. If the second step fails, the first is undone, so a refusal leaves nothing
// held. A repeated call while claimed returns true at once.
bool CGDEDrv::AcquireHW() {
  if (service == nullptr || userSlot == CIspHwResourceServiceVuno::kNone) return false;
  if (claimed) return true;
  memset(claimedBanks, 0, sizeof(claimedBanks));
  if (!service->AcquireBankSections(Sections(), kSections, claimedBanks, 0, (u32)userSlot, true, false)) return false;
  if (!service->ClaimSectionsInBank(Sections(), kSections, 0, (u32)userSlot, true, false)) {
    service->ReleaseBankSections(Sections(), kSections, claimedBanks, 0, (u32)userSlot);
    return false;
  }
  claimed = true;
  return true;
}

// Gives back the banks the claim took (the lowest bank free of all the
// sections, not always bank 0: releasing bank 0 instead would free another
// user's sections and keep ours); nothing when nothing is claimed.
void CGDEDrv::ReleaseHW() {
  if (service == nullptr || userSlot == CIspHwResourceServiceVuno::kNone || !claimed) return;
  // Undoes the two steps of AcquireHW in reverse order. Clearing the flag afterwards makes a
  // second release do nothing.
  service->ReleaseSectionsInBank(Sections(), kSections, 0, (u32)userSlot);
  service->ReleaseBankSections(Sections(), kSections, claimedBanks, 0, (u32)userSlot);
  claimed = false;
}
