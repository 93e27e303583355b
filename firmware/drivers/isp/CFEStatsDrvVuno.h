// The direct-register driver of one live front-end statistics block: the
// register fields of the shadow driver on the registers of the bank
// selected (instances 1 and 2 see the two hardware banks swapped), tables
// through the block's ports, the statistics DMAs, and its raw input and
// output DMA stages.
#pragma once

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "drivers/isp/CDMADrvVuno.h"

class CFEStatsDrvVuno : public CISPFEStatsDrvVuno {
 public:
  static constexpr u64 kIspBase = 0x212000000ull, kBankStride = 0x100000ull;
  CFEStatsDrvVuno(char const* name, CObject* parent, u32 instance, bool secondBlock);
  ~CFEStatsDrvVuno() override;
  // Both banks to their defaults, ending on the bank in use.
  int Reset() override;
  // After a warm resume: the default table into all four block instances
  // (both blocks in both banks). Registered as the resume hook while a
  // driver exists.
  static void Resume();
  // Which statistics DMAs of the bank in use are on; for the tile DMA also
  // the tile grid.
  void DMAInfo() override;
  void RegisterBankSelect(u32 bank) override;
  u32 BankInUse() const { return bank; }
  virtual CDMADrvVunoSrc* RawDMADrvGet() { return rawDma; }
  virtual CDMADrvVunoDst* OutDMADrvGet() { return outDma; }
  // Whether construction got its stages and its two DMA drivers.
  bool Ready() const { return CISPFEStatsDrvVuno::Ready() && StageReady(rawDma) && StageReady(outDma); }

 private:
  static void* Address(u64 a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }
  // The block's first register in bank `k` as this instance sees it.
  static u64 BankBase(u32 instance, bool secondBlock, u32 k) {
    bool const swap = instance == 1 || instance == 2;
    return kIspBase + (secondBlock ? 0x7000u : 0x3000u) + ((k != 0) != swap ? kBankStride : 0);
  }
  u64 bankAddress[2];
  u32 bank = 0;
  bool swapped;
  static u32 instances;
  CDMADrvVunoSrc* rawDma = nullptr;
  CDMADrvVunoDst* outDma = nullptr;
};
