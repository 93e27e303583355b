// The module EEPROM of older camera modules and the protected sections read
// from it. The first kilobyte of the part holds four sections (serial number,
// colour calibration, lens shading, defect pixels), repeated in up to four
// banks so that a damaged copy can be replaced by the next one. A section
// keeps one buffer per bank it was given, checks the current one against its
// trailer (CRC-32 and a Hamming code that repairs one flipped bit in the
// section's copy) and answers its getters from it.
//
// Results of Read, Write, SetBank, Init, Validate and DetermineFormat: 1 for
// success, 0 for failure. Getters do not validate: call Validate() first.
#pragma once

#include "bases/CDeviceDriver.h"
#include "lumo/lumoTypes.h"

class CSMBusController;

class CNVStorageSection : public CDeviceDriver {
 public:
  using CObject::Info;
  // Trailer at the end of the section: 0 none (always valid); 1 the low byte
  // of the CRC, then an 8-bit Hamming check byte; 2 the CRC (4 bytes, little
  // endian), then a 16-bit Hamming check word (little endian).
  enum eProtectionType : u32 { kProtectionNone = 0, kProtection8 = 1, kProtection16 = 2 };

  CNVStorageSection(char const* name, CObject* parent, u8 const* data, u32 size, eProtectionType type,
                    u32 bankCapacity);
  ~CNVStorageSection() override;

  int Info() const override;
  int Reset() override;
  int Standby(bool) override { return 0; }

  virtual u32 Read(int offset, u8* buffer, u32 length);
  virtual u32 Write(int offset, u8 const* data, u32 length);
  virtual u32 SetBank(u32 bank);
  virtual u32 GetCurrentBank() { return currentBank; }
  virtual u32 GetBankCount() { return allocatedBanks; }
  virtual u32 Init(u32 size);
  virtual u32 GetSize() { return bankSize; }
  virtual bool Validate(eProtectionType type);
  virtual bool Validate() { return Validate(protectionType); }
  virtual u32 DetermineFormat() { return 0; }
  virtual eProtectionType SetProtection(eProtectionType type);

  // The current bank's bytes; null without a bank table or a bank buffer.
  u8* GetDataPointer();

 protected:
  // The current bank when it holds at least `need` bytes, else null.
  u8 const* Bytes(u32 need);

  u32 bankCapacity;
  u8** banks;
  u32 bankSize;
  u32 allocatedBanks;
  u32 currentBank;
  eProtectionType protectionType;
};

struct sNVStorageDate {
  u16 year;
  u8 week;
  u8 dayOfWeek;
};

class CNVStorageSerialNumber : public CNVStorageSection {
 public:
  using CNVStorageSection::Validate;
  using stDate = sNVStorageDate;
  // Module configuration bytes 0 to 8.
  struct stModuleConfig {
    u8 byte[9];
  };

  CNVStorageSerialNumber(char const* name, CObject* parent, u8 const* data, u32 size, u32 bankCapacity);
  // Tests stand in for a section that was never read.
  CNVStorageSerialNumber() : CNVStorageSerialNumber("NVSerial", nullptr, nullptr, 0, 1) {}

  u32 SetBank(u32 bank) override;
  bool Validate(eProtectionType type) override;
  u32 DetermineFormat() override;

  // 1 with the record filled, 0 when not available.
  virtual bool GetDate(sNVStorageDate* date);
  // Fills nine bytes.
  virtual bool GetModuleConfig(u8* config);
  // -1 (0xFFFFFFFF) when not available.
  virtual s32 GetModuleID();
  virtual s32 GetNVMRevision();
  // The 17-character serial-number text; null in the numeric format.
  virtual char const* GetSerialNumString();

 protected:
  bool Decode();

  u32 format;
  char text[18];
  u8 decoded;
};

class CNVStorageColorCal : public CNVStorageSection {
 public:
  using CNVStorageSection::Validate;
  CNVStorageColorCal(char const* name, CObject* parent, u8 const* data, u32 size, u32 bankCapacity);
  CNVStorageColorCal() : CNVStorageColorCal("NVColor", nullptr, nullptr, 0, 1) {}

  bool Validate(eProtectionType type) override;

  // -1 (0xFFFFFFFF) when no data.
  virtual s32 GetMode();
  // The stored ratios are this many bits short of the consumers' scale.
  virtual u32 GetScaleFactor() { return scaleFactor; }
  virtual s32 GetRgA() { return U16At(1); }
  virtual s32 GetBgA() { return U16At(3); }
  virtual s32 GetRgD50() { return U16At(5); }
  virtual s32 GetBgD50() { return U16At(7); }
  // Q14 (16,384 = 1.0); 16,384 when no data.
  virtual u32 GetIndicatorLEDCorrectionFactor();

 protected:
  s32 U16At(u32 offset);
  u32 format;
  u32 scaleFactor;
};

class CNVStorageLscCal : public CNVStorageSection {
 public:
  using CNVStorageSection::Validate;
  CNVStorageLscCal(char const* name, CObject* parent, u8 const* data, u32 size, u32 bankCapacity);
  CNVStorageLscCal() : CNVStorageLscCal("NVLsc", nullptr, nullptr, 0, 1) {}
  bool Validate(eProtectionType type) override { return CNVStorageSection::Validate(type); }

 protected:
  u32 format;
};

class CNVStorageDpc : public CNVStorageSection {
 public:
  using CNVStorageSection::Validate;
  CNVStorageDpc(char const* name, CObject* parent, u8 const* data, u32 size, u32 bankCapacity);
  CNVStorageDpc() : CNVStorageDpc("NVDpc", nullptr, nullptr, 0, 1) {}

  bool Validate(eProtectionType type) override;
  u32 DetermineFormat() override;

  // 0xFFFFFFFF / null: no data or list format not 1 or 2.
  virtual u32 GetCount();
  virtual u8 const* GetPixelArray();

 protected:
  u32 listFormat;
};

// The module's serial EEPROM (128 or 256 Kbit) at I2C address 0x51, with a
// two-byte memory address sent most significant byte first.
class CNVStorageON24LS128_256 : public CDeviceDriver {
 public:
  using CObject::Info;
  enum : u32 { kAddress = 0x51, kChunk = 59, kTimeout = 0x7FFFFFFF, kSmall = 16384, kLarge = 32768 };

  // Probes the part on `bus`; the new driver or null.
  static CNVStorageON24LS128_256* IsAttached(CSMBusController* bus, char const* name, CObject* parent);
  ~CNVStorageON24LS128_256() override {}

  int Info() const override { return CDeviceDriver::Info(); }
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }

  virtual u32 Read(int offset, u8* buffer, u32 length);
  virtual u32 Write(int offset, u8 const* data, u32 length);
  virtual u32 SetBank(u32 bank);
  virtual u32 GetCurrentBank() { return currentBank; }
  virtual u32 GetBankCount() { return 1; }

 protected:
  CNVStorageON24LS128_256(char const* name, CObject* parent, CSMBusController* bus);
  u32 Transfer(bool write, int offset, u8* buffer, u8 const* data, u32 length);

  u32 currentBank;
  u32 bankSize;
  CSMBusController* bus;
};

// The probes of the module EEPROMs image capture knows, ended by null.
typedef CNVStorageON24LS128_256* (*NVStorageProbe)(CSMBusController* bus, char const* name, CObject* parent);
extern NVStorageProbe const _nvStorageArray[];

// Classifies an EEPROM image by its first byte: 0 blank (0x00 or 0xFF), 1 to
// 4 the image format, 255 not recognised (also for an empty image).
u32 DetermineNVMFormat(u8 const* data, u32 size);
