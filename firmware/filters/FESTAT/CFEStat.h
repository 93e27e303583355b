// The front-end statistics filter of one channel, its programming side:
// every operation packs its arguments into a numbered command, sends it to
// the filter's task and waits for the acknowledgement. The task answers
// reading commands at once and queues the others for the state machine.
#pragma once

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "lumo/CFilter.h"
#include "lumo/CMsgQueue.h"
#include "lumo/lumoTypes.h"

// What ConfigGet answers.
struct sCFEStatConfig {
  u64 bufferSize;
  u64 alignment;  // always 64
};

struct sCFEStatPixelFilterSelect {
  u8 s[4];
};

struct sCFEStatPixelFilterConfig {
  u32 index;
  u32 colour;
  u32 condition;
  u16 a[4];
  i32 b[4];
  u16 lumaMin, lumaMax;
  u8 enable;
};

struct sCFEStatHist0Config {
  u32 scale[3];
  u16 offset[3];
  u32 colour;
};

struct sCFEStatHist1Config {
  u32 scale[4];
  u16 offset[4];
};

// The lens-shading statistics grid: sizes, offset and spacing in frame
// pixels, and the grid table.
struct sCLSCConfig {
  u32 firstPixel;
  u16 gridWidth, gridHeight;
  u16 offsetX, offsetY;
  u16 spacingX, spacingY;
  // Keeps table on an 8-byte boundary: firstPixel takes 4 bytes, the six u16 fields 12 and this
  // array 8, so table starts at offset 24 and the struct ends at 40. A field added in front of
  // table has to be taken out of these bytes, or the assertion below fails.
  u8 reserved[8];
  u64 table;
  u64 tableSize;
};
static_assert(sizeof(sCLSCConfig) == 40 && __builtin_offsetof(sCLSCConfig, table) == 24);

struct sCFEStatsOutConfig {
  u8 sw[9];
};

struct sCFEStatAFWindowsSet {
  sBTRect rectangle[16];
  u8 enable[16];
};
// Sixteen rectangles of 16 bytes make 256, and the sixteen enable bytes bring the total to 272.
// The CFEStatVano constructor allocates its AF window area with the plain number 272, so a change
// of size has to be carried over there by hand.
static_assert(sizeof(sCFEStatAFWindowsSet) == 272);

struct sCFEStatThumbnailConfig {
  u16 index;  // 0-5
  u16 enable;
  u32 generator;
  u32 input;
};

struct sCFEStatLocalhistConfig {
  u32 input;
  u16 blockWidth, blockHeight;
};

// Components of ComponentEnable and ComponentRegionSet.
enum eCFEStatComponent : u32 {
  CFESTAT_COMP_DPR = 0,
  CFESTAT_COMP_BLC = 1,
  CFESTAT_COMP_IBLC = 2,
  CFESTAT_COMP_COLORHIST = 3,
  CFESTAT_COMP_ROWSUM = 4,
  CFESTAT_COMP_HIST0 = 5,
  CFESTAT_COMP_HIST1 = 6,
  CFESTAT_COMP_TILE = 7,
  CFESTAT_COMP_LSC = 8,
  CFESTAT_COMP_THUMBNAIL = 9,
  CFESTAT_COMP_LOCALHIST = 10,
  CFESTAT_COMP_FPNS = 11,
  CFESTAT_COMP_SLIN = 12,
  CFESTAT_COMP_SDEC = 13,
  CFESTAT_COMP_14 = 14,
  CFESTAT_COMP_FACEAF = 15,
};

// Command ids of the filter.
enum eCFEStatCmd : u32 {
  // The id goes with the payload through the queues and is handed to the command's callback again
  // when it runs, so sender and filter must agree on these numbers.
  CFESTAT_CMD_RESET = 0,
  CFESTAT_CMD_MODE_SET = 1,
  CFESTAT_CMD_AE_WINDOW_SET = 2,
  CFESTAT_CMD_AE_WINDOW_GET = 3,
  CFESTAT_CMD_AE_WINDOW_ENABLE = 4,
  CFESTAT_CMD_AE_PIXEL_THRESHOLD_SET = 5,
  CFESTAT_CMD_AF_WINDOW_SET = 6,
  CFESTAT_CMD_AF_WINDOW_GET = 7,
  CFESTAT_CMD_AF_WINDOW_ENABLE = 8,
  CFESTAT_CMD_AF_WINDOWS_SET = 9,
  CFESTAT_CMD_AF_PIXEL_THRESHOLD_SET = 10,
  CFESTAT_CMD_AWB_WINDOW_SET = 11,
  CFESTAT_CMD_AWB_WINDOW_GET = 12,
  CFESTAT_CMD_AWB_WINDOW_ENABLE = 13,
  CFESTAT_CMD_DPR_CONFIG = 14,
  CFESTAT_CMD_COMPONENT_ENABLE = 15,
  CFESTAT_CMD_COMPONENT_REGION_SET = 16,
  CFESTAT_CMD_COMPONENT_REGION_GET = 17,
  CFESTAT_CMD_AWBAE_PIXEL_FILTER_SEL = 18,
  CFESTAT_CMD_TILE_PIXEL_FILTER_SEL = 19,
  CFESTAT_CMD_TILE_INTERVAL_SET = 20,
  CFESTAT_CMD_CONFIG_GET = 21,
  CFESTAT_CMD_LSC_CONFIG = 22,
  CFESTAT_CMD_PIXEL_FILTER_CONFIG = 23,
  CFESTAT_CMD_BLC_CONFIG = 24,
  CFESTAT_CMD_IBLC_CONFIG = 25,
  CFESTAT_CMD_AFIBLC_CONFIG = 26,
  CFESTAT_CMD_CSC_CONFIG_SET = 27,
  CFESTAT_CMD_CSC_CONFIG_GET = 28,
  CFESTAT_CMD_CSC2_CONFIG_SET = 29,
  CFESTAT_CMD_CSC2_CONFIG_GET = 30,
  CFESTAT_CMD_COLOR_HIST_CONFIG_SET = 31,
  CFESTAT_CMD_COLOR_HIST_CONFIG_GET = 32,
  CFESTAT_CMD_CSC_GAMMA_SET = 33,
  CFESTAT_CMD_HIST0_CONFIG_SET = 34,
  CFESTAT_CMD_HIST0_CONFIG_GET = 35,
  CFESTAT_CMD_HIST1_CONFIG_SET = 36,
  CFESTAT_CMD_HIST1_CONFIG_GET = 37,
  CFESTAT_CMD_STAT_PIXEL_OUTPUT_CONFIG = 38,
  CFESTAT_CMD_INPUT_SIZE_CONFIG = 39,
  CFESTAT_CMD_COLOR_HIST_CAPTURE = 40,
  CFESTAT_CMD_AF4FD_WINDOW_SET = 41,
  CFESTAT_CMD_CROP_SCALE_WINDOW_SET = 42,
  CFESTAT_CMD_AF2D_FILTER_COEF_SET = 43,
  CFESTAT_CMD_AF2D_FILTER_COEF_GET = 44,
  CFESTAT_CMD_STAT_IN_DMA_GO = 45,
  CFESTAT_CMD_THUMBNAIL_CONFIG_SET = 46,
  CFESTAT_CMD_THUMBNAIL_DOWNSAMPLE_SET = 47,
  CFESTAT_CMD_LOCALHIST_CONFIG_SET = 48,
  CFESTAT_CMD_MODE_GET = 49,
  CFESTAT_CMD_AF_HORZ_FILT_COEF_SET = 50,
  CFESTAT_CMD_AF_HORZ_FILT_ENABLE_SET = 51,
  CFESTAT_CMD_AF_HORZ_FILT_SUM_MODE_SET = 52,
  CFESTAT_CMD_AF_HORZ_FILT_THD_SET = 53,
  CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_SET = 54,
  CFESTAT_CMD_FPNS_CONFIG_SET = 55,
  CFESTAT_CMD_FPNS_SIZE_SET = 56,
  CFESTAT_CMD_REGISTER_BANK_OP_MODE_SET = 57,
  CFESTAT_CMD_LOCAL_HIST_METADATA_ENABLE = 58,
  CFESTAT_CMD_SLIN_MEM_SET = 59,
  CFESTAT_CMD_AF_FLOATING_WINDOW_SET = 60,
  CFESTAT_CMD_OUTPUT_STATS_CONFIG = 61,
  CFESTAT_CMD_DECIMATION_CONFIG = 62,
  CFESTAT_CMD_AF4FD_ENABLE_SET = 63,
  CFESTAT_CMD_DECIMATION_CLIP_PRESERVE_SET = 64,
  CFESTAT_CMD_AF_BAYERY_SUM_MODE_SET = 65,
  CFESTAT_CMD_AF_SUM_ENABLE_SET = 66,
  CFESTAT_CMD_AF_SUM2_ENABLE_SET = 67,
  CFESTAT_CMD_AF_COUNT_VALID_PIX_ENABLE_SET = 68,
  CFESTAT_CMD_AF_CAMY_SUM_MODE_SET = 69,
  CFESTAT_CMD_AF_CAMY_OUTPUT_FUNCTION_SET = 70,
  CFESTAT_CMD_AF_BAYERY_OUTPUT_FUNCTION_SET = 71,
  CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_CONFIGURED = 72,
  CFESTAT_CMD_PDP_INFO_SET = 73,
  CFESTAT_CMD_STAT_ZOOM_UPDATE = 74,
  CFESTAT_CMD_RAW_AVG_MODE_ENABLE = 75,
  CFESTAT_CMD_AF4FD_SOURCE_SET = 76,
  CFESTAT_CMD_AF4FD_SOURCE_GET = 77,
  CFESTAT_CMD_PRE_SCALE_SET = 78,
  CFESTAT_CMD_TILE_SETUP = 79,
  CFESTAT_CMD_AF_TILE_SETUP = 80,
  // An alias of the highest id, not one past it: a range test has to accept this value. A new
  // command takes 81 and moves this along.
  CFESTAT_CMD_LAST = 80,
};

// Operations run in the caller's task, while the queues below are emptied by the filter's own;
// Send is the bridge between them. This class holds the pools and queues, and CFEStatVano adds the
// state machine that decides when a queued command runs. Reset and Send are not virtual, so a
// derived class cannot replace them for callers that hold a CFEStat pointer.
class CFEStat : public CFilter {
 public:
  enum : u32 { kInputs = 1, kOutputs = 7, kPools = 2, kInputDepth = 8 };
  // The flag byte a refused command carries back to its proxy.
  enum : u8 { kRefused = 0xFF };
  CFEStat(char const* name, CObject* parent, int priority, u32 depth, unsigned long channel, unsigned long inputs,
          unsigned long outputs, unsigned long pools);
  ~CFEStat() override;
  using CObject::Info;
  int Info() const override;

  // CFEStatVano also has a Reset without arguments, which is the action of its state machine; this
  // one is the operation for callers.
  int Reset(bool keepHardware);
  // The apply flag of this and the following setters is the first byte of the payload, and it
  // selects a queue. In CFEStatVano::EventCmd a non-zero byte puts the command among those for the
  // next frame, while zero holds it just until no frame is in work. While the filter is idle or
  // stopped the byte makes no difference and the command runs at once.
  virtual int ModeSet(u32 mode, bool apply);
  // A getter needs the copy-back of Send: the filter writes its answer into the payload, and the
  // result is there once the acknowledgement has come.
  virtual int ModeGet(u32* mode);
  virtual int AEPixelThresholdSet(u32 a, u32 b);
  virtual int AEWindowSet(i32 index, sBTRect const* r, bool apply);
  virtual int AEWindowGet(i32 index, sBTRect* r);
  virtual int AEWindowEnable(i32 index, u32 enable, bool apply);
  virtual int AFPixelThresholdSet(u32 a, u32 b);
  virtual int AFWindowSet(i32 index, sBTRect const* r, bool apply);
  virtual int AFWindowGet(i32 index, sBTRect* r);
  virtual int AFWindowEnable(i32 index, u32 enable, bool apply);
  // One command carries the sixteen windows with their enables, so they change together. A series
  // of AFWindowSet calls is a series of commands, and a frame may start between two of them.
  virtual int AFWindowsSet(sCFEStatAFWindowsSet const* windows, bool apply);
  virtual int AWBWindowSet(i32 index, sBTRect const* r, bool apply);
  virtual int AWBWindowGet(i32 index, sBTRect* r);
  virtual int AWBWindowEnable(i32 index, u32 enable, bool apply);
  virtual int DPRConfig(u32 channel, u32 threshold, u32 limit, bool apply);
  virtual int ComponentRegionSet(u32 component, sBTRect const* r, bool apply);
  virtual int ComponentRegionGet(u32 component, sBTRect* r);
  virtual int ComponentEnable(u32 component, u32 enable, bool apply);
  virtual int AWBAEPixelFilterSel(u32 index, sCFEStatPixelFilterSelect const* sel, bool apply);
  virtual int TilePixelFilterSel(sCFEStatPixelFilterSelect const* sel, bool apply);
  virtual int TileIntervalSet(u16 horizontal, u16 vertical, bool apply);
  virtual int ConfigGet(sCFEStatConfig* config);
  virtual int LSCConfig(sCLSCConfig const* config, bool apply);
  // There is no apply argument here, yet the payload still begins with that byte, because the
  // filter reads it to choose the queue.
  virtual int PixelFilterConfig(sCFEStatPixelFilterConfig const* cfg);
  // The eight arguments match the eight words of festat::sBlc. A further argument needs a larger
  // record there.
  virtual int BLCConfig(u32 channel, u32 gain, u32 offsetA, u32 offsetB, u32 clipLow, u32 clipHigh, u32 white,
                        u32 bitDepth);
  virtual int IBLCConfig(u32 channel, u32 gain, u32 offsetA, u32 offsetB, u32 clipLow, u32 clipHigh);
  virtual int AFIBLCConfig(u32 channel, u32 gain, u32 offsetA, u32 offsetB, u32 clipLow, u32 clipHigh);
  virtual int CSCConfigSet(sFEStatCSCConfig const* cfg);
  virtual int CSCConfigGet(sFEStatCSCConfig* cfg);
  virtual int CSC2ConfigSet(sFEStatCSC2Config const* cfg);
  virtual int CSC2ConfigGet(sFEStatCSC2Config* cfg);
  virtual int ColorHistConfigSet(sFEStatColorHistConfig const* cfg);
  virtual int ColorHistConfigGet(sFEStatColorHistConfig* cfg);
  // The matching record, festat::sGamma, has room for the pointer and the count but not for the
  // entries. Do not assume that the table's contents have been captured when the call is made.
  virtual int CSCGammaSet(u16 const* table, u16 count);
  virtual int Hist0ConfigSet(sCFEStatHist0Config const* cfg);
  virtual int Hist0ConfigGet(sCFEStatHist0Config* cfg);
  virtual int Hist1ConfigSet(sCFEStatHist1Config const* cfg);
  virtual int Hist1ConfigGet(sCFEStatHist1Config* cfg);
  // A reset of the filter loses this setting: CFEStatVano::Reset puts the source back to 7 and the
  // destination to 0.
  virtual int StatPixelOutputConfig(u32 destination, u32 source);
  virtual int InputSizeConfig(u32 width, u32 height);
  // Holds the caller until a frame's AWB read-out has copied the 16,384
  // bytes of colour histogram into `area`.
  virtual int ColorHistCapture(void* area);
  virtual int AF4FDWindowSet(u16 index, u16 scale, bool apply);
  virtual int AF4FDEnableSet(u8 on, bool apply);
  virtual int AFFloatingWindowSet(u16 mask, bool apply);
  virtual int CropScaleWindowSet(u16 first, u16 second, sBTRect const* r, bool apply);
  // The bound in the parameter is no check, since an array parameter is a plain pointer in C++.
  // The caller must supply nine coefficients, as many as festat::sCoef holds; the same care
  // applies to the other array parameters in this class.
  virtual int AF2DFilterCoefSet(u32 space, u16 index, i16 const c[9]);
  virtual int AF2DFilterCoefGet(u32 space, u16 index, i16 c[9]);
  virtual int StatInDMAGo(bool apply);
  virtual int AFHorzFiltCoefSet(i16 const c[16]);
  virtual int AFHorzFiltEnableSet(u8 const on[4]);
  virtual int AFHorzFiltSumModeSet(u16 mode, u8 const on[4]);
  virtual int AFHorzFiltThdSet(u16 const t[4]);
  virtual int ThumbnailConfigSet(sCFEStatThumbnailConfig const* cfg, bool apply);
  virtual int ThumbnailDownsampleSet(u16 x, u16 y, bool apply);
  virtual int LocalhistConfigSet(sCFEStatLocalhistConfig const* cfg, bool apply);
  virtual int AFWindow4BracketCaptureSet(i32 index, sBTRect const* r, bool apply);
  virtual int AFWindow4BracketCaptureConfigured(bool apply);
  virtual int FPNSConfigSet(sCFEStatFPNSConfig const* cfg, bool apply);
  virtual int FPNSSizeSet(sBTRect const* r, sCFEStatFPNSSize const* sizes, bool apply);
  // CFEStatVano keeps such a mode in bankOpMode. With 0, a frame that arrives while another is
  // being collected stays in the queue; with any other value it is programmed ahead. With exactly
  // 1, commands are also repeated for the second register bank.
  virtual int RegisterBankOpModeSet(u32 mode);
  virtual int LocalHistMetaDataEnable(u8 on);
  // The table must stay valid until the command has been applied.
  virtual int SlinMemSet(u32* table, u16 first, u16 second);
  virtual int OutputStatsConfig(sCFEStatsOutConfig const* cfg);
  virtual int DecimationConfig(u8 x, u8 y);
  virtual int DecimationClipPreserveSet(u8 on);
  virtual int AFBayerYSumModeSet(u16 mask, u8 mode, u8 second);
  virtual int AFSumEnableSet(u8 on);
  virtual int AFSum2EnableSet(u8 on);
  virtual int AFCountValidPixEnableSet(u8 on);
  virtual int AFCamYSumModeSet(u16 mask, u8 mode, u8 second);
  virtual int AFCamYOutputFunctionSet(u8 const f[4]);
  virtual int AFBayerYOutputFunctionSet(u8 const f[6]);
  virtual int PDPInfoSet(PDAF::Sensor const* sensor);
  // The values go out as one festat::sZoom, so that one command changes the whole zoom and no
  // frame sees half of it. There ab is the crop-scale pair, cd the tile intervals and ef the
  // thumbnail counts. The order of rects is fixed: crop-scale window, tile region, face-AF limit,
  // histogram region, thumbnail region.
  virtual int StatZoomUpdate(u16 const ab[2], u16 const cd[2], u16 const rects[5][4], u16 const ef[2], bool apply);
  virtual int RawAvgModeEnable(u8 on);
  virtual int AF4FDSourceSet(u8 use, u64 source, bool apply);
  virtual int AF4FDSourceGet(u64* source);
  virtual int PreScaleSet(u32 x, u32 y, u16 limitX, u16 limitY);
  virtual int TileSetup(u16 horizontal, u16 vertical, sBTRect const* r, bool apply);
  virtual int AFTileSetup(sBTRect const* r, bool apply);

  // Sends command id with the payload (which starts with the apply flag);
  // copies size bytes back into payload after the acknowledgement. -1 when
  // the filter refused the command.
  int Send(u32 id, void* payload, unsigned size, bool copyBack = false);
  unsigned long Channel() const { return channel; }

 protected:
  // Owns the entries of the command queues. CFEStatVano gives them back through CmdReturn, which
  // also keeps the count of entries in use.
  CPool* cmdPool;
  // Owns the entries of inputQueue. The buffers listed in an entry must be released before the
  // entry is returned, because the list lives inside it.
  CPool* inputPool;
  // Commands whose first payload byte is non-zero. They run when CommandsApply is called, and a
  // stop discards those still waiting.
  CMsgQueue* nextFrameQueue;
  // Frames accepted but not yet attached to a frame descriptor; a queued entry holds references to
  // its buffers.
  CMsgQueue* inputQueue;
  // Commands that do not belong to a particular frame. They run in the ready state or when a frame
  // completes, and unlike those in nextFrameQueue they are still run at a stop.
  CMsgQueue* heldQueue;
  // CFEStatVano sizes its replay queue with this as well.
  u32 cmdDepth;
  u64 channel;
  // Null until CFEStatVano::Initialization has created the machine; until then events are dropped
  // and the state reads as -1.
  void* fsm = nullptr;
  u64 sequence = 0;
};
