// The front-end statistics filter of this generation: the channel's live
// statistics block (block 1 for channels 1 and 2, block 0 otherwise), its
// interrupts combined into statistics-ready signals, and the read-out of
// the AE, AWB and AF window results into the statistics record, which is
// then posted to the AE, AWB and AF filters.
#pragma once

#include "filters/FESTAT/CFEStatVano.h"
#include "service/CROIService.h"

class CFEStatsDrvVuno;

// Header words of the record this filter reads besides the ones the
// white-balance records name (byte offsets).
enum : u32 {
  kFEStatThumbnailCount = 0x0E4,   // u32: enabled thumbnails
  kFEStatLocalHistEnable = 0x0EC,  // u16
  kFEStatLocalHistBins = 0x0EE,    // u16: bins per block
  kFEStatAFTileRect = 0x208,       // u16 x 4: AF tile x, y, width, height
  kFEStatAFTileWH = 0x20C,         // u16 x 2: AF tile width, height
  kFEStatAFTileBytes = 128,        // the AF tile block
  kFEStatAFTileCounts = 0x210,     // u32: AF tile columns and rows
  kFEStatAEElementsAt = 4864,      // expanded AE/AWB elements after misc items 1-4
  kFEStatAFElementsGap = 768,      // expanded AF elements after the AE/AWB ones
};

class CFEStatVuno : public CFEStatVano {
 public:
  enum : u32 { kGroups = 5, kStatHandles = 8, kLocalHistBins = 64 };
  // Signals raised by the handlers: 0 the DMA-done bit, 1 the packed-result
  // bit, 2 + group a completed group, 7 the pipe done.
  enum : u32 { kSigDmaDone = 0, kSigPacked = 1, kSigGroup = 2, kSigPipe = 7 };
  CFEStatVuno(char const* name, CObject* parent, int priority, u32 depth, unsigned long channel);
  ~CFEStatVuno() override;

  int Stopped() override;
  void InterruptsMask() override;
  void InterruptsUnmask() override;
  void StatHdrBufferFill() override;
  void StatInterruptSelect() override;
  void AEStatsProcess() override;
  void AFStatsProcess() override;
  void LTMStatsProcess() override;
  void AWBStatsProcess() override;
  void SetDefaultPreISPCrop(u32 x, u32 y, u32 w, u32 h) override;
  void DecimationProcess(sProcessingFrameDescr* frame) override;
  void InputProcessPDP(sMetaData* metadata, sFrameExtraInfo const* extra) override;
  void MetaDataProcess(sProcessingFrameDescr* frame) override;
  void MetaDataProcessAFBayerYFilter(sMetaData* metadata) override;
  void UpdateHostMetaAFWindow(sProcessingFrameDescr* frame) override;
  // One AF tile over the newest focus region of the region-of-interest
  // service (list 1, an entry of kind 10), all zero without one.
  void ConfigAFTile(sMetaData* metadata) override;
  void PDPInfoStore(PDAF::Sensor const& sensor) override { pdafSensor = sensor; }
  // The phase-detection layout of the channel's sensor: its descriptor
  // (null: none), read-out origin and binning.
  void PDAFSensorSet(PDAF::Sensor const& sensor, u32 originX, u32 originY, u32 binH, u32 binV);

  static int ISRStatIRQ(void* self, u32 status, u32 source);
  static int ISRStatDMAIRQ(void* self, u32 status, u32 source);
  static int ISRPipeIRQ(void* self, u32 status, u32 source);

  // Sizes of misc items 1-4 (row sum, column sum, colour histogram,
  // histograms) as the header enables them.
  static u32 MiscItemsSize(u8 const* header);
  // The packed results of read-out mode 1 expanded into elements: AE/AWB
  // windows in `aeawbMask` (bits 16 + i), AF windows in `afMask` (bits w);
  // the AF results follow the packed AE/AWB results of `aeawbPresent`.
  static void ExpandAEAWB(u8 const* header, u8 const* packed, u32 aeawbMask, _AEAWB_Stat_Elem* out);
  static void ExpandAF(u8 const* header, u8 const* packed, u32 aeawbPresent, u32 afMask, _AF_Stat_Elem_Vuno* out);

  // What tests and the debug views read.
  bool SecondBlock() const { return secondBlock; }
  u64 GroupMask(unsigned g) const { return g < kGroups ? expected[g] : 0; }
  u64 GroupSeen(unsigned g) const { return g < kGroups ? collected[g] : 0; }
  u32 StatHandle(unsigned i) const { return i < kStatHandles ? handles[i] : 0; }
  u32 PipeHandle() const { return pipeHandle; }
  CFEStatsDrvVuno* Driver() const { return block; }
  u32 ReadOuts(unsigned kind) const { return kind < 3 ? readOuts[kind] : 0; }
  // The record of the current frame: the statistics destination, or the
  // statistics buffer's first plane; null without either.
  u8* Record() const;

 private:
  void Raise(u32 signal);
  // True when the kind (0 AE, 1 AWB, 2 AF) is sent this frame.
  bool KindSent(u32 kind) const;
  void KindRead(u32 kind);
  void KindPost(u32 output, bool leaveHostMeta, bool ltm = false);
  u8 const* Meta(u32* size) const;
  static u8 const* Bytes(CBuffer* b, u32* size);

  bool secondBlock;
  CFEStatsDrvVuno* block = nullptr;
  u32 handles[kStatHandles] = {};
  u32 pipeHandle = 0;
  u32 readOuts[3] = {};
  u64 postSequence = 0;
  PDAF::Sensor pdafSensor{};
  u32 pdafOriginX = 0, pdafOriginY = 0, pdafBinH = 1, pdafBinV = 1;
  sBTRect savedAFWindows[16] = {};
  _sROIInfoNode roiNode{};
};
