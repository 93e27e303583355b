// The module-memory stores the image-sensor framework reads: serial number,
// colour calibration, lens shading and defect pixels. The parsers that fill
// them are not part of this image yet: every store answers "not read".
#pragma once

#include "lumo/lumoTypes.h"

class CNVStorageSection {
 public:
  virtual ~CNVStorageSection() {}
  // True when the section was read and passed its check.
  virtual bool Validate() { return false; }
};

struct sNVStorageDate {
  u16 year;
  u8 week;
  u8 dayOfWeek;
};

class CNVStorageSerialNumber : public CNVStorageSection {
 public:
  virtual bool GetDate(sNVStorageDate*) { return false; }
  // At least seven configuration bytes.
  virtual bool GetModuleConfig(u8*) { return false; }
  virtual s32 GetModuleID() { return -1; }
  virtual s32 GetNVMRevision() { return -1; }
  virtual char const* GetSerialNumString() { return nullptr; }
};

class CNVStorageColorCal : public CNVStorageSection {
 public:
  virtual s32 GetMode() { return -1; }
  virtual u32 GetScaleFactor() { return 0; }
  virtual s32 GetRgA() { return 0; }
  virtual s32 GetBgA() { return 0; }
  virtual s32 GetRgD50() { return 0; }
  virtual s32 GetBgD50() { return 0; }
};

class CNVStorageLscCal : public CNVStorageSection {};

class CNVStorageDpc : public CNVStorageSection {
 public:
  virtual u32 GetCount() { return 0; }
  virtual void const* GetPixelArray() { return nullptr; }
};
