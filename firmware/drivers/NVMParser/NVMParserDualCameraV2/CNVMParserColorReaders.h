// Colour/AF, colour-override and lens-shading readers.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"

// Colour/AF: generation 1 (revisions 3 to 5 share the layout) and 2.
class CNVMParserColorAFCalV3 : public CNVMParserColorAFCalBase {
 public:
  enum { kBlockLength = 62 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserColorAFCalV3(char const* name, CObject* parent, u8 const* block);
  int Info() const override;
  int GetABSColorCal(u16* a, u16* b, u16* c, u16* d) override;
  int GetAFLimits(u16* low, u16* high) override;
  int GetAFPeakLimits(u16* p1, u16* p2, u16* p3) override;
  int GetAPSCalFromColorAFCal(sApsCalData* out) override;
  int GetOISCalFromColorAFCal(sOisCalData* out) override;

 protected:
  struct sLayout {
    u8 generation;
    u8 afLimits, peakLimits;
    i8 peakLimit3;
    u8 resonance, vcmSag;
  };
  CNVMParserColorAFCalV3(char const* name, CObject* parent, u8 const* block, sLayout const& layout);
  static sLayout const kGeneration1, kGeneration2;
  u8 const* pColorAFCal;
  u8 revision;
  CNVMParserBase* pParent;
  sLayout const& layout;
};

class CNVMParserColorAFCalV4 : public CNVMParserColorAFCalV3 {
 public:
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserColorAFCalV4(char const* name, CObject* parent, u8 const* block);
};

class CNVMParserColorAFCalV5 : public CNVMParserColorAFCalV4 {
 public:
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserColorAFCalV5(char const* name, CObject* parent, u8 const* block)
      : CNVMParserColorAFCalV4(name, parent, block) {}
};

class CNVMParserColorAFCal_H2V1 : public CNVMParserColorAFCalV3 {
 public:
  enum { kBlockLength = 66 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserColorAFCal_H2V1(char const* name, CObject* parent, u8 const* block)
      : CNVMParserColorAFCalV3(name, parent, block, kGeneration2) {}
};

class CNVMParserColorAFCal_H2V2 : public CNVMParserColorAFCal_H2V1 {
 public:
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserColorAFCal_H2V2(char const* name, CObject* parent, u8 const* block);
  int GetAFLimits(u16* low, u16* high) override;
};

class CNVMParserOverrideCalV2 : public CNVMParserOverrideCalBase {
 public:
  enum { kBlockLength = 10 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserOverrideCalV2(char const* name, CObject* parent, u8 const* block);
  int Info() const override;
  int GetColorCalOverride(u16* a, u16* b, u16* c, u16* d) override;

 protected:
  u8 const* pOverrideCal;
  CObject* pParent;
};

class CNVMParserOverrideCal_H2V1 : public CNVMParserOverrideCalV2 {
 public:
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserOverrideCal_H2V1(char const* name, CObject* parent, u8 const* block)
      : CNVMParserOverrideCalV2(name, parent, block) {}
};

// Lens shading: fixed grids (V1, V2, H2V1) or one sized by the block.
class CNVMParserColorShadingV1 : public CNVMParserColorShadingBase {
 public:
  enum { kBlockLength = 4 + 660 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserColorShadingV1(char const* name, CObject* parent, u8 const* block);
  int Info() const override;
  int GetLSC(u8* buffer) override;
  int GetLSCRevision(u8* buffer) override;

 protected:
  struct sVariant {
    u8 generation;
    u16 grid;  // 0: width x height from the block
    bool project53Crc;
    int line;  // of the revision print (generation 2)
  };
  CNVMParserColorShadingV1(char const* name, CObject* parent, u8 const* block, sVariant const& variant);
  u8 Revision() const;
  u8 const* pColorShading;
  CNVMParserBase* pParent;
  sVariant const& variant;

 public:
  static sVariant const kV1, kV2, kH2V1, kH2V2, kH2V3;
};

#define NVM_SHADING(Class, Length, Variant)                                     \
  class Class : public CNVMParserColorShadingV1 {                               \
   public:                                                                      \
    enum { kBlockLength = (Length) };                                           \
    static CObject* Create(char const* name, CObject* parent, u8 const* block); \
    Class(char const* name, CObject* parent, u8 const* block)                   \
        : CNVMParserColorShadingV1(name, parent, block, Variant) {}             \
  };
NVM_SHADING(CNVMParserColorShadingV2, 4 + 884, kV2)
NVM_SHADING(CNVMParserColorShading_H2V1, 4 + 660, kH2V1)
NVM_SHADING(CNVMParserColorShading_H2V2, 4, kH2V2)
NVM_SHADING(CNVMParserColorShading_H2V3, 4, kH2V3)
#undef NVM_SHADING
