// Statistics-window geometry of the front-end statistics filter: rectangles
// in frame coordinates mapped to block pixels after the pre-ISP crop, the
// pre-scale (16.16) and the decimation shifts, and back again; the AE, AWB
// and AF windows, face and floating windows, tiles and thumbnails built on
// those mappings. The mappings are pure functions of the geometry;
// CFEStatWindows keeps the requested windows of one channel and programs
// them into its statistics block driver and the statistics header.
#pragma once

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "IspEngine/driver/Vuno/FE3AStatsVuno.h"
#include "lumo/lumoTypes.h"

struct sFEStatGeometry {
  u32 inputWidth = 0, inputHeight = 0;
  sBTRect crop{};  // input coordinates; width or height 0: no crop
  u32 scaleX = 0x10000, scaleY = 0x10000;
  u8 shiftX = 0, shiftY = 0;
  u16 limitX = 0, limitY = 0;  // 0: none

  u32 Sx() const { return scaleX >> shiftX; }
  u32 Sy() const { return scaleY >> shiftY; }
  u32 ScaledX(u32 v) const { return static_cast<u32>((static_cast<u64>(v) * Sx()) >> 16); }
  u32 ScaledY(u32 v) const { return static_cast<u32>((static_cast<u64>(v) * Sy()) >> 16); }
  bool CropActive() const {
    return crop.width != 0 && crop.height != 0 && (crop.width != inputWidth || crop.height != inputHeight);
  }
};

// A window in block pixels, edges exclusive.
struct sFEStatBlockRect {
  u32 left, top, right, bottom;
  u32 Width() const { return right - left; }
  u32 Height() const { return bottom - top; }
};

// Moves a rectangle into crop coordinates, at least 8 by 8 and inside the crop.
sBTRect FEStatCropClip(sFEStatGeometry const& g, sBTRect const& r);
// Component regions, tiles, histograms, thumbnails and FPNS: block corners.
sFEStatBlockRect FEStatRegionMap(sFEStatGeometry const& g, sBTRect const& r);
// A programmed window (block pixels) back in input coordinates.
sBTRect FEStatBackMap(sFEStatGeometry const& g, sBTRect const& block);
// AE window (limited to the frame), AWB window (no frame limit), AF window
// (margins 12/24 across, 4/8 and 58 down), AWB face window (false: nothing
// to program).
sFEStatBlockRect FEStatAEWindowMap(sFEStatGeometry const& g, sBTRect const& r);
sFEStatBlockRect FEStatAWBWindowMap(sFEStatGeometry const& g, sBTRect const& r);
sFEStatBlockRect FEStatAFWindowMap(sFEStatGeometry const& g, sBTRect const& r);
bool FEStatAWBFaceWindowMap(sFEStatGeometry const& g, sBTRect const& r, sFEStatBlockRect* out);
// The two AWB face windows (40 % and 60 % of the face, centred on it).
void FEStatAWBFaceWindows(sBTRect const& face, sBTRect out[2]);
// Large-face flag with hysteresis by scene mode.
bool FEStatLargeFace(u32 sceneMode, float faceSize, bool previous);
// The floating AF window of a mask: its lowest set bit, 65535 for none.
u16 FEStatFloatingIndex(u16 mask);
// Tile interval of the tile-interval command, block pixels, rounded up to 4.
void FEStatTileInterval(sFEStatGeometry const& g, u32 horizontal, u32 vertical, u32* v, u32* h);

// Thumbnails of the zoom update: region, factors and packed size.
struct sFEStatThumbnails {
  sFEStatBlockRect region;
  u32 nx, ny;
  u32 packedSize;
};
// false (nothing to program) when a sample count or a step is 0.
bool FEStatZoomThumbnails(sFEStatGeometry const& g, sBTRect const& r, u32 across, u32 down, sFEStatThumbnails* out);

// The AWB face rectangle (output coordinates) from a face's normalised
// rectangle, widened by the face-window scale (4096 = 1.0) about its centre
// and kept inside the output. False (logged) when a value is above 1.0.
bool FEStatAWBFaceRect(float x, float y, float w, float h, u32 outW, u32 outH, u32 scale, sBTRect* out);

// What a frame's metadata says of a bracket burst.
struct sFEStatBracketFrame {
  bool bracket;  // a frame of a burst
  u8 index;      // 0 on its first frame
  bool last;     // its last frame
};

// The faces the region-of-interest service gave for a frame.
struct sFEStatFaces {
  u32 count;
  u32 selected;  // below 16; 0xFFFFFFFF: none
  float x, y, w, h;  // the selected face, normalised
  u32 outW, outH;    // output size of the channel
  u32 sceneMode;
  bool faceAF;       // the frame asks for face AF
};

class CFEStatWindows {
 public:
  // Firmware objects come from the framework heap.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  enum : u32 { kAEWindows = 8, kAFWindows = 16, kNoIndex = 65535 };
  CFEStatWindows(CISPFEStatsDrvVuno* driver, _FE_3A_Stats_Vuno* header) : drv(driver), hdr(header) {}

  sFEStatGeometry geometry;

  // 0, or -1 (logged, nothing programmed) for an index out of range.
  int AEWindowSet(u32 i, sBTRect const& r);
  int AWBWindowSet(u32 i, sBTRect const& r);
  int AFWindowSet(u32 i, sBTRect const& r);
  int AFWindowsSet(sBTRect const r[kAFWindows], u8 const enable[kAFWindows]);
  int AEWindowGet(u32 i, sBTRect* r);
  int AFWindowGet(u32 i, sBTRect* r);
  void ConfigAFWindow(u32 i, sBTRect const& r);
  bool ConfigAWBWindow(u32 i, sBTRect const& r);
  // Every frame: the AWB face windows 2 and 3 from the face rectangle.
  void ConfigAWBWindow4FD(sBTRect const& face);
  void AFFloatingWindowSet(u16 mask);
  u16 FloatingIndex() const { return floatingIndex; }
  sBTRect FloatingRect() const { return floating; }
  // Every frame: the floating window with its rectangle; the header floating
  // index and packed size.
  void ConfigAF4Floating(sBTRect const& r);
  u32 floatingHeaderIndex = 0xFFFFFFFF, floatingHeaderSize = 0;
  // Every frame: enabled windows kept inside the decimated frame.
  void ValidateFloatingWindow();
  // Requested windows again after a decimation or crop change.
  void ReapplyWindows();

  // Bracket capture: the burst's AF windows, applied frame by frame; the
  // windows before the burst come back on the frame after its last.
  void BracketWindowsSet(sBTRect const r[kAFWindows]);
  // One bracket rectangle (-1, logged, for an index beyond 15), and the
  // set marked configured once all are given.
  int BracketWindowSet(u32 i, sBTRect const& r);
  void BracketConfiguredSet() { bracketConfigured = true; }
  bool BracketConfigured() const { return bracketConfigured; }
  void ConfigAFWindow4BracketCapture(sFEStatBracketFrame const& f);

  // Zoom: crop-scale window (first, second, r[0]), tile interval (c across,
  // d down) and tile region r[1], face-AF limit region r[2], histogram 0
  // region r[3], thumbnails over r[4] with e across and f down.
  void StatZoomUpdate(u32 a, u32 b, sBTRect const r[5], u32 c, u32 d, u32 e, u32 f);
  bool cropScaleConfigured = false;
  u32 cropScaleFirst = 0, cropScaleSecond = 0;
  sBTRect cropScale{}, faceAFLimit{};
  u32 tileIntervalH = 0, tileIntervalV = 0;
  // Set by a zoom: decimation and pre-ISP crop to be renewed on the next frame.
  bool renewalPending = false;

  // Face AF: the window index (65535 none) and scale, enable; per frame the
  // face window from the faces, then programmed with its header fields.
  void AF4FDWindowSet(u16 index, u16 scale);
  void AF4FDEnableSet(bool on);
  void UpdateAFFD(sFEStatFaces const& f);
  void ConfigAFWindow4FD();
  u16 faceIndex = kNoIndex, faceScale = 4096;
  bool faceEnable = false, faceChanged = false, largeFace = false;
  float faceSize = 0.0f;
  u32 faceRect[4] = {};  // thousandths of the output
  sBTRect faceCurrent{}, faceSaved{};
  struct FaceHeader {
    u32 index = kNoIndex, packedSize = 0, originX = 0, originY = 0, afSize = 0, afX = 0, afY = 0;
  } faceHeader;
  bool FaceApplied() const;

  // Component settings in input pixels, programmed scaled. -1 (logged) for
  // a thumbnail index beyond 5.
  void TileIntervalSet(u32 horizontal, u32 vertical);
  int ThumbnailConfigSet(u32 index, bool enable, u32 generator, u32 input);
  void ThumbnailDownsampleSet(u32 x, u32 y);
  void LocalHistogramSet(u32 blockWidth, u32 blockHeight, u32 input);
  void FPNSConfigSet(sCFEStatFPNSConfig const& c);
  void FPNSSizeSet(sBTRect const& r, sCFEStatFPNSSize const& sizes);
  void CropScaleWindowSet(u32 first, u32 second, sBTRect const& r);
  // Header values of these settings.
  u8 thumbnailEnable[6] = {};
  u32 thumbnailCount = 0;
  u32 thumbDownX = 0, thumbDownY = 0;
  u32 localBlockW = 0, localBlockH = 0;
  u32 fpnsPackedSize = 0;
  u32 cropScaleW = 0, cropScaleH = 0;
  sCFEStatFPNSConfig fpnsRequested{};

  // After a stop: the requested AE/AWB and AF rectangles forgotten.
  void RequestsClear();
  sBTRect RequestedAE(u32 i) const { return i < kAEWindows ? ae[i] : sBTRect{}; }
  sBTRect RequestedAF(u32 i) const { return i < kAFWindows ? af[i] : sBTRect{}; }

 private:
  void ProgramAE(u32 i, sFEStatBlockRect const& b);
  CISPFEStatsDrvVuno* drv;
  _FE_3A_Stats_Vuno* hdr;
  sBTRect ae[kAEWindows]{};
  sBTRect af[kAFWindows]{};
  u16 floatingIndex = kNoIndex;
  sBTRect floating{}, floatingCopy{};
  bool bracketConfigured = false, restorePending = false;
  sBTRect bracket[kAFWindows]{};
  struct Saved {
    u8 enable;
    sBTRect r;
  } saved[kAFWindows]{};
};
