// Drivers of the ISP's face-detection engine (stages PRE, TME and NORM),
// written directly to the engine's registers: window A holds the engine's
// fixed registers and two register banks of the input and PRE scalers,
// window B two banks of map write addresses and the TME map address. One
// driver per camera channel; all address the same engine and differ in the
// channel and in the bank order.
#pragma once

#include <nhfd_abi.h>

#include "common/BTRect.h"
#include "lumo/CObject.h"

// The NORM region, batch and frame layouts (sNhipRoi, sNhipBatch,
// sNhipFrame) are the face-detection kit's, from nhfd_abi.h.

// A NORM request table entry (832 bytes).
struct _NHIP_NORM_REQ {
  u8 head[16];
  u32 state;  // 0 submitted, 1 done, 2 free, 3 given up while in NORM
  u32 laidOut;
  u32 frame[4];  // width, height, stride, reserved
  u64 frameAddress;
  u32 mode;  // request mode word
  u32 pad0;
  u64 descriptors;  // address of the descriptor area
  u64 lut;
  u64 maps[8];  // maps of flag bit 0, 2, 3, 4, 5, 6, 7-8 and 1
  u64 result;   // 64-byte aligned result area
  u32 size;     // laid-out maps, rounded up to 64
  u32 owner;
  u8 pad1[40];
  u8 descriptorArea[640];
};
static_assert(sizeof(_NHIP_NORM_REQ) == 832);
static_assert(__builtin_offsetof(_NHIP_NORM_REQ, mode) == 48);
static_assert(__builtin_offsetof(_NHIP_NORM_REQ, maps) == 72);
static_assert(__builtin_offsetof(_NHIP_NORM_REQ, size) == 144);
static_assert(__builtin_offsetof(_NHIP_NORM_REQ, descriptorArea) == 192);

// The engine driver's interface with its defaults: sizes answer 64 (or 64
// in every output), statuses 0. Slots follow the engine filter's use.
class CNHFDDrv : public CObject {
 public:
  CNHFDDrv(char const* name, CObject* parent, u64 windowA, u32 bankSizeA, u64 windowB, u32 bankSizeB, bool swap);
  virtual void EnablePREDoneInterrupt(bool) {}
  virtual void EnableTMEDoneInterrupt(bool) {}
  virtual void EnableNORMDoneInterrupt(bool) {}
  virtual int Reset() { return 0; }
  virtual u32 GetErrorStat() { return 0; }
  virtual u32 GetPREMapSize() { return 64; }
  virtual void GetActualMapSize(u16, u16, sBTRect, u16, u16, u16, u16, u32* a, u32* b, u32* c, u32* d) {
    Fill64(a, b, c, d);
  }
  virtual u32 GetTMEMapSize() { return 64; }
  virtual void SetTMEReadAddress(u64) {}
  virtual void SetPREOutputSize(u16, u16, u16, u16, u32* a, u32* b, u32* c, u32* d) { Fill64(a, b, c, d); }
  virtual void SetTMEInputSize(u16, u16, u16) {}
  virtual void TMEBlockEnable(bool) {}
  virtual void TMETMMEnable(bool, bool, bool, bool, bool) {}
  virtual void SetTMMMaxFaces(u16 const*) {}
  virtual void NHFDEnable(bool) {}
  virtual void SetInputStreamingMode(u32) {}
  virtual void SetInputPictureStride(u16, u16, u16) {}
  virtual void SetReadDMAAddress(u64, u64, u64) {}
  virtual void SetInputPictureFormat(u32) {}
  virtual void SetInputPictureSize(u16, u16, sBTRect) {}
  virtual void ConfigInputPictureSize() {}
  virtual void ConfigPREOutputSize() {}
  virtual void SetUVAlignment(u8, u8, u8) {}
  virtual void PREBlockEnable(bool) {}
  virtual void SetCoefK(u8) {}
  virtual void AverageModuleEnable(bool) {}
  virtual void SetAverageModuleScaling(u32) {}
  virtual void ComputePREMapsAddr(u64* out, u64) {
    for (int i = 0; out != nullptr && i < 7; ++i) out[i] = 64;
  }
  virtual void SetPREMapWriteAddress(u64 const*) {}
  virtual void SetTMEMapWriteAddress(u64) {}
  virtual void PlayBackModeGo() {}
  virtual void PREInit(u8 const*) {}
  virtual int TMESetup(u8 const*, u8*, u8 const*, bool, u16, u16) { return 0; }
  virtual u32 GetFVAR() { return 0; }
  virtual void GetTMEFaceCount(u32* out) {
    for (int i = 0; out != nullptr && i < 6; ++i) out[i] = 64;
  }
  virtual u32 GetTMEStat() { return 0; }
  virtual void TMEStart() {}
  virtual void TMEClear() {}
  virtual void NormInit(u32 const*) {}
  virtual void NORMBlockEnable(bool) {}
  virtual u32 NormGetPath(sNhipBatch const*, sNhipRoi const*, u32) { return 0; }
  virtual int NormAllocRequest(u32, u32, u32, u32, _NHIP_NORM_REQ*) { return 0; }
  virtual int NormConvertROIs(sNhipBatch const*, sNhipRoi const*, u32, u64, u32, u8*) { return 0; }
  virtual int NormStart(_NHIP_NORM_REQ*) { return 0; }
  virtual void NormSetLUT(u8 const*) {}
  virtual void ConfigPREAXIGenCache(u8) {}
  virtual void ConfigTMEAXIGenCache(u8) {}
  virtual void ConfigNORMAXIGenCache(u8) {}
  virtual void DMAInfo() {}
  virtual void ParamReset() {}
  virtual bool ServesNormRequests() { return false; }
  virtual int NormSubmitRequest(void const*, void const*, void**) { return 0; }
  virtual void* NormGetResult(void*) { return nullptr; }
  virtual int NormFreeRequest(void*) { return 0; }

  void RegisterBankSelect(u32 bank);
  u32 Bank() const { return bank; }
  // Status read, PRE bits (0x1103) kept pending when asked, the rest cleared.
  u32 ClearInterruptStatusBitsVuno(u32* status, bool keepPRE);
  // Clears only the PRE bits (0x1103) of the interrupt status.
  void ClearPREStatus();

 protected:
  static void Fill64(u32* a, u32* b, u32* c, u32* d) {
    u32* const p[4] = {a, b, c, d};
    for (u32* q : p)
      if (q != nullptr) *q = 64;
  }
  u64 windowA, windowB;
  u64 bankA[2], bankB[2];
  u32 bank = 0;
  u64 selA, selB;
  u32 inputWidth = 640, inputHeight = 480;
  u32 out1Width = 320, out1Height = 240, out2Width = 640, out2Height = 480;
  sBTRect crop = {0, 0, 0, 0};
  u32 parity = 0;
};
