// The face-detection engine driver of a channel (see CNHFDDrv.h). The
// driver of channel 0 keeps the bank order, the others exchange the two
// banks of both windows. The TME set-up caches its cascades and tables so
// that later set-ups write only what changed.
#pragma once

#include "filters/BE/CNHFDDrv.h"

class CNHFD1p4Drv : public CNHFDDrv {
 public:
  enum : u32 { kChannels = 4, kTMEMapBytes = 24576, kMaxRegions = 255, kBusyWaitMs = 20 };
  static constexpr u64 kWindowA = 0x212600000ull, kWindowB = 0x212680000ull;
  static CNHFD1p4Drv* inst[kChannels];

  // A channel of 4 or more is refused: the driver stays out of the table.
  CNHFD1p4Drv(char const* name, CObject* parent, u64 windowA, u32 bankSizeA, u64 windowB, u32 bankSizeB, bool swap,
              u32 channel);
  ~CNHFD1p4Drv() override;

  void EnablePREDoneInterrupt(bool on) override { InterruptEnable(12, on); }
  void EnableTMEDoneInterrupt(bool on) override { InterruptEnable(13, on); }
  void EnableNORMDoneInterrupt(bool on) override { InterruptEnable(14, on); }
  int Reset() override;
  u32 GetErrorStat() override;
  u32 GetPREMapSize() override;
  // Bytes of the PRE maps of output sizes (w1, h1) and (w2, h2), as
  // GetPREMapSize counts them (the TME result follows them).
  static u32 PREMapBytes(u32 w1, u32 h1, u32 w2, u32 h2);
  void GetActualMapSize(u16 width, u16 height, sBTRect crop, u16 w, u16 h, u16 w2, u16 h2, u32* w1Out, u32* h1Out,
                        u32* w2Out, u32* h2Out) override;
  u32 GetTMEMapSize() override { return kTMEMapBytes; }
  void SetTMEReadAddress(u64 address) override;
  void SetPREOutputSize(u16 w, u16 h, u16 w2, u16 h2, u32* w1Out, u32* h1Out, u32* w2Out, u32* h2Out) override;
  void SetTMEInputSize(u16 width, u16 height, u16 stride) override;
  void TMEBlockEnable(bool on) override;
  void TMETMMEnable(bool a, bool b, bool c, bool d, bool e) override;
  void SetTMMMaxFaces(u16 const* limits) override;
  void SetInputStreamingMode(u32 mode) override;
  void SetInputPictureStride(u16 a, u16 b, u16 c) override;
  void SetReadDMAAddress(u64 a, u64 b, u64 c) override;
  void SetInputPictureFormat(u32 format) override;
  void SetInputPictureSize(u16 width, u16 height, sBTRect crop) override;
  void ConfigInputPictureSize() override;
  void ConfigPREOutputSize() override;
  void SetUVAlignment(u8 a, u8 b, u8 c) override;
  void PREBlockEnable(bool on) override;
  void SetCoefK(u8 k) override;
  void ComputePREMapsAddr(u64* out, u64 base) override;
  void SetPREMapWriteAddress(u64 const* maps) override;
  void SetTMEMapWriteAddress(u64 address) override;
  void PlayBackModeGo() override;
  // Withdraws a playback go not yet taken (the go reads back 0 once taken).
  void PlayBackModeStop();
  // Points PRE's bank select (0x17030) at the driver's selected bank, for
  // a playback run (a streamed job selects its own).
  void PREBankSelect() { Wr(windowA + 0x17030, selA == windowA ? 0u : 2u); }
  // Scan parameters: the coefficient field is the u32 at byte 112.
  void PREInit(u8 const* scan) override;
  u32 GetFVAR() override;
  // Scan parameters P, TME configuration C, two 64-byte cascade records;
  // "word N" of a record is its u32 at byte N, pointers are u64. The first
  // set-up (or a new one) writes everything; later ones what C's change
  // word (word 4) asks for, which is then cleared. -1 when a record is
  // missing or a cascade does not fit the template cache.
  int TMESetup(u8 const* scan, u8* config, u8 const* cascades, bool renew, u16 width, u16 height) override;
  void GetTMEFaceCount(u32* out) override;
  u32 GetTMEStat() override;
  void TMEStart() override;
  void TMEClear() override;
  // Word 0: bytes 0-3 (mode byte, two scale codes, a shift); words 1-8 masks.
  void NormInit(u32 const* config) override;
  void NORMBlockEnable(bool on) override;
  // Resets the NORM stage (a run in progress writes nothing more): 0, or -1
  // when its busy bit stays set.
  int NORMReset();
  // Resets the PRE stage (a playback run in progress completes nothing):
  // 0, or -1 when its busy bit stays set.
  int PREReset();
  // The engine's DMA error bits (read by GetErrorStat) back to 0.
  void ClearErrorStat();
  enum : u32 { kErrorNORMDma = 0xC };
  u32 NormGetPath(sNhipBatch const* batch, sNhipRoi const* rois, u32 stride) override;
  int NormAllocRequest(u32 patch, u32 flags, u32 path, u32 count, _NHIP_NORM_REQ* entry) override;
  // Into a request entry's descriptor area: 8 bytes a region on the copy
  // path, 32 otherwise; more regions than the area holds are refused (-2).
  int NormConvertROIs(sNhipBatch const* batch, sNhipRoi const* rois, u32 stride, u64 source, u32 path,
                      u8* descriptors) override;
  int NormStart(_NHIP_NORM_REQ* entry) override;
  void NormSetLUT(u8 const* table) override;
  void ConfigPREAXIGenCache(u8 cache) override { Field(windowA + 0x17000, 0xFu << 14, u32(cache) << 14); }
  void ConfigTMEAXIGenCache(u8 cache) override { Field(windowA + 0x11C, 0xFu << 14, u32(cache) << 14); }
  void ConfigNORMAXIGenCache(u8 cache) override { Field(windowA + 0x16068, 0xFu << 14, u32(cache) << 14); }
  void ParamReset() override;

  u32 Channel() const { return channel; }
  sBTRect Crop() const { return crop; }
  u32 NormConfig() const { return normConfig; }
  // The address the engine is given for a firmware address.
  static u32 EngineAddress(u64 address);

 private:
  static u32 Rd(u64 address);
  static void Wr(u64 address, u32 value);
  static void Field(u64 address, u32 mask, u32 value) { Wr(address, (Rd(address) & ~mask) | (value & mask)); }
  void InterruptEnable(u32 bit, bool on) { Field(windowA + 0x18008, 1u << bit, u32(on) << bit); }
  // Waits for the busy bit of an enable register, at most kBusyWaitMs: false
  // (and a log line) when it stays set.
  bool WaitIdle(u64 enable);
  void ForgetTME();
  void TMESetScales(u8 const* scale);
  void TMEStageDescriptors(u8 const* config);
  void TMEConfigWords(u8 const* config);
  int TMESetCascades(u8 const* records);
  void TMESetTemplateCache(u32 set, u8 const* record);
  static bool CascadeFits(u8 const* record);
  // The 32-byte descriptor of a rotated, scaled patch: words 0 source
  // address of the start pixel, 1 tangent (1/4096) and subsampling k << 16,
  // 2 row steps x and y (1/4096 source pixels), 3 sub-pixel step 16384 / k
  // and the start x fraction (1/16384) << 16, 4 start x and the patch size
  // << 24, 5 start y, orientation case << 24 and the region's flags, 6
  // the patch half sizes and the border bytes.
  static void RegionDescriptor(sNhipRoi const& roi, u32 patch, u32 stride, u64 source, u32* words);

  u32 channel;
  u32 normConfig = 0;
  u8 cascades[2][64] = {};
  u64 lutPointers[3] = {};
  bool tmeInitialised = false;
};
