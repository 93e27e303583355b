// Extrinsic (camera-to-camera) calibration readers.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"

// Generation 1, block revision 2: layout 0x9020, no coordinate conversion.
class CNVMParserExtCalV2 : public CNVMParserExtCalBase {
 public:
  enum { kBlockLength = 0x50 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserExtCalV2(char const* name, CObject* parent, u8 const* block);
  int Info() const override;
  void ParseExtBaseCalData(sExtBaseCalData* out) override;
  int GetAPSCalData(sApsCalData* out) override;

 protected:
  u8 const* pExtCal;
  CNVMParserBase* pParent;
};

// Generation 2: layout 0x9030; where each value lies depends on the revision.
struct sNVMExtLayout {
  u8 revision;
  u8 length;
  i8 teleWideSet;  // offset of the six f24 values, -1 when absent
  i8 wideSwideSet;
  u8 dEFLdt;             // f24
  u8 tempCorrectedEFL;   // f32
  u8 tempCorrectedTemp;  // f16
  u8 refTemp;            // f16
  bool serial;           // module serial at 0x3E, 0x42, 0x45
};

class CNVMParserExtCal_H2 : public CNVMParserExtCalBase {
 public:
  CNVMParserExtCal_H2(char const* name, CObject* parent, u8 const* block, sNVMExtLayout const& layout);
  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  int Info() const override;
  int Valid() override;
  void ParseExtBaseCalData(sExtBaseCalData* out) override;
  int GetAPSCalData(sApsCalData* out) override;
  u8 GetModelNumber() override;
  void PrintData() override;
  int GetBlockLength() override;

 protected:
  void WarnInvalid(char const* operation);
  u8 const* pExtCal;
  CNVMParserBase* pParent;
  sNVMExtLayout const& layout;
};

extern sNVMExtLayout const kNVMExtLayout[6];  // revisions 2 to 7

#define NVM_EXT_H2(Class, Length, Revision)                                        \
  class Class : public CNVMParserExtCal_H2 {                                       \
   public:                                                                         \
    enum { kBlockLength = (Length) };                                              \
    static CObject* Create(char const* name, CObject* parent, u8 const* block);    \
    Class(char const* name, CObject* parent, u8 const* block)                      \
        : CNVMParserExtCal_H2(name, parent, block, kNVMExtLayout[(Revision)-2]) {} \
  };
NVM_EXT_H2(CNVMParserExtCal_H2V2, 77, 2)
NVM_EXT_H2(CNVMParserExtCal_H2V3, 62, 3)
NVM_EXT_H2(CNVMParserExtCal_H2V4, 50, 4)
NVM_EXT_H2(CNVMParserExtCal_H2V5, 72, 5)
NVM_EXT_H2(CNVMParserExtCal_H2V6, 72, 6)
NVM_EXT_H2(CNVMParserExtCal_H2V7, 73, 7)
#undef NVM_EXT_H2
