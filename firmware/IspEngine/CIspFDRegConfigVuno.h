// The face-detection engine's register configuration: a 648-byte image in
// four sections (0 the block shared by both banks, 1 the per-bank registers
// and the control block; 2 and 3 hold none), written and read by single
// register accesses.
#pragma once

#include <rtxcapi.h>

#include "lumo/CObject.h"

class CIspFDRegConfig : public CObject {
 public:
  CIspFDRegConfig(char const* name, CObject* parent, u32 bank, u32 hardware);
  static CIspFDRegConfig* pHWBank[2];
  static CIspFDRegConfig* pDefaultHWRegValue;
  virtual int CopySectionFrom(CIspFDRegConfig* source, u32 section, bool a, bool b, bool control) = 0;
  virtual void ResetSection(u32 section) = 0;
  virtual void WritePipeSelToHW(u32, u32) {}
  virtual void DumpSectionRegister(u32) {}
  virtual int CmpSectionFrom(CIspFDRegConfig*, u32) { return 0; }
  virtual void Spare() {}
  u32 Bank() const { return bankIndex; }
  bool IsHardware() const { return hardware != 0; }

 protected:
  u32 bankIndex, hardware;
};

class CIspFDRegConfigVuno : public CIspFDRegConfig {
 public:
  enum : u32 { kImageBytes = 648, kWords = 162 };
  CIspFDRegConfigVuno(char const* name, CObject* parent, u32 bank, u32 hardware);
  ~CIspFDRegConfigVuno() override;
  static int Init(u32 images);
  static void Destroy();
  static void Forget();  // after a reset of the whole processor
  static bool staticInit;

  int CopySectionFrom(CIspFDRegConfig* source, u32 section, bool a, bool b, bool control) override;
  void ResetSection(u32 section) override;
  void ReadResultFromHW(u32, u32);
  u32* Image() const { return image; }
  u32 Version(u32 section) const { return section < 4 ? versions[section] : 0; }

 private:
  u32 Read(u32 word) const;  // the register image word `word` mirrors, of this bank
  void Write(u32 word, u32 value);
  u32* image;
  u32 versions[4];
  SEMA sema;
};
