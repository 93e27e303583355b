// How the statistics block follows the sensor mode: the decimation shifts
// of the mode, the pre-ISP crop of each frame (per pipe), every region of
// the block re-placed when either changes, and the phase-detection pixel
// stage's input geometry.
#pragma once

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "filters/FESTAT/FEStatWindows.h"
#include "lumo/lumoTypes.h"
#include "pdaf/PDAFISPPDP.h"

class CSensorTuningParam;

// The pre-ISP crop of a frame from its metadata bytes (binned input: the
// binned origin and size); all zero when `size` is too small.
sBTRect FEStatFrameCrop(u8 const* meta, u32 size);

// A component region re-placed for the decimation: corners, and the bottom
// kept within 9/10 of the crop and of the limit.
struct sFEStatDecimRegion {
  sFEStatBlockRect r;
  u32 bottom90;
};
sFEStatDecimRegion FEStatDecimRegionMap(sFEStatGeometry const& g, sBTRect const& r);

// The lens-shading grid for the decimation: interval, its reciprocal
// 2^32 / ((gx + 1)(gy + 1)), offset and spacing in block pixels. False
// when an interval scales to 0 (nothing to divide by): the grid is kept.
struct sFEStatLSCGrid {
  u32 gx, gy, reciprocal;
  u32 offsetX, offsetY;
  u32 spacingX, spacingY;
};
bool FEStatLSCGridMap(sFEStatGeometry const& g, u32 intervalX, u32 intervalY, u32 offsetX, u32 offsetY, u32 spacingX,
                      u32 spacingY, sFEStatLSCGrid* out);

class CFEStatDecimation {
 public:
  // Firmware objects come from the framework heap.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  enum : u32 { kPipes = 3, kComponents = 15 };
  enum : u32 { kBLC = 1, kIBLC = 2, kColorHist = 3, kRowSum = 4, kHist = 5, kHist1 = 6, kTiles = 7, kLSC = 8,
               kThumbnails = 9, kLocalHist = 10, kFPNS = 11 };
  CFEStatDecimation(CISPFEStatsDrvVuno* driver, _FE_3A_Stats_Vuno* header, CFEStatWindows* windows)
      : drv(driver), hdr(header), win(windows) {}

  // Per frame, before the statistics are programmed: shifts of the mode
  // (kept without tuning), the frame's crop on its pipe. -1 (logged) for a
  // pipe out of range. Returns 1 when the regions were re-placed.
  int Process(CSensorTuningParam* tuning, u16 sensorMode, u16 value, sBTRect const& crop, u32 pipe);
  void DecimationAndCropUpdate();
  void SetDefaultPreISPCrop(sBTRect const& r);
  // After a stop: shifts and crops cleared, both pipes marked for renewal.
  void Stopped();

  // Requested regions in sensor coordinates, and their sizes.
  int RegionRequest(u32 component, sBTRect const& r);
  sBTRect Region(u32 component) const { return component < kComponents ? regions[component] : sBTRect{}; }
  u32 tileIntervalX = 0, tileIntervalY = 0;
  u32 thumbWidth = 0, thumbHeight = 0;
  u32 localBlocksX = 0, localBlocksY = 0;
  sCFEStatFPNSConfig fpns{};
  bool fpnsSet = false;

  // Shifts asked for by a command: pending, both pipes marked for renewal.
  void PendingShiftsSet(u8 x, u8 y) {
    pendingX = x;
    pendingY = y;
    update[0] = update[1] = true;
  }
  u8 PendingShiftX() const { return pendingX; }
  u8 PendingShiftY() const { return pendingY; }
  bool UpdatePending(u32 pipe) const { return pipe < 2 && update[pipe]; }
  sBTRect Crop(u32 pipe) const { return pipe < kPipes ? crops[pipe] : sBTRect{}; }
  u32 headerFrameWidth = 0, headerFrameHeight = 0;
  u32 updates = 0;  // how many times the regions were re-placed

 private:
  CISPFEStatsDrvVuno* drv;
  _FE_3A_Stats_Vuno* hdr;
  CFEStatWindows* win;
  u8 pendingX = 0, pendingY = 0;
  bool update[2] = {true, true};
  sBTRect crops[kPipes]{};
  sBTRect regions[kComponents]{};
};

// The phase-detection stage's input for a frame.
struct sFEStatPDPFrame {
  u32 originX, originY;    // of the sensor's phase-detection layout
  u32 binH, binV;          // its binning
  bool binnedInput;        // metadata byte 0x1DD0
  bool extraMode2;         // extra-info byte 0x25 is 2
  u32 fullOffsetX, fullOffsetY;  // u32 at 0x1DAC, 0x1DB0
  sBTRect crop;            // u32 at 0x1D9C, 0x1DA0, 0x1DA4, 0x1DA8
  u32 binnedW, binnedH;    // u32 at 0x1DB4, 0x1DB8
  u32 statScaleX, statScaleY;
};
struct sFEStatPDPInput {
  u32 x, y, width, height, stepX, stepY;
  u8 binned;
  i16 blackLevel, lensX, lensY;
  u32 c0;
  u16 c1;
};
sFEStatPDPInput FEStatPDPInputBuild(sFEStatPDPFrame const& f, i16 blackLevel, i16 lensX, i16 lensY);
// A lens position (float) in the stage's units: x 256 / 2, within s16.
i16 FEStatLensPosition(float v);
// Per frame: a pre-generated record, else one from the sensor's layout,
// else bypass. A record that cannot be generated leaves the stage bypassed.
// Returns 0 when the stage runs, 1 when it is bypassed.
int FEStatPDPProcess(CISPPDPDrvVuno* pdp, PDAF::ISP::PDP const* record, i32 dx, i32 dy, PDAF::Sensor const* sensor,
                     sFEStatPDPInput const& in);
