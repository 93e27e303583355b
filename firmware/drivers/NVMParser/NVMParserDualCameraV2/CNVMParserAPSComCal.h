// Focus position-sensing (APS) common calibration readers. The full readers
// share one body; a layout row gives each one's offsets (-1: not read).
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"

struct sNVMApsLayout {
  u8 generation, revision;  // of the full reader the row describes
  i16 vcmSensitivity, vcmSensitivityInv, auxTemp;
  i16 afResFrequency, afResFrequencyQ, afResFrequencyHTemp, afResFrequencyQHTemp;
  i16 bottomEndStopDAC, topEndStopDAC, bottomEndStopZ, topEndStopZ, bZ, linearBottomDAC, linearTopDAC;
  i16 c0, c1, c2, a1, a2, alpha, beta, rho, initialTemp, coilResistance, lin0, lin1;
  i16 bzP, bzN, bzCodeP, bzCodeN, vcmMAum, vcmUmMA;
  i16 endstopCodeA, endstopCodeB, endstopTempA, endstopTempB, zLaserBottom, zLaserTop;
  i16 endstopMI, endstopAPSTemp, endstopCodeC, endstopTempC, chartDistance2;
  i16 qSaddle, qSaddleHTemp, phaseSaddle;
  i16 fullBottomZ, fullTopZ, fullBottomADC, fullTopADC, fullBottomDAC, fullTopDAC;
  i16 viscoLow, viscoHigh;  // tau1, tau2, rho1, rho2 (u32) then the temperature (F16)
  i16 set1, set2, b1;
  u16 length;  // bytes of the block read
};

class CNVMParserAPSComCal : public CNVMParserAPSComCalBase {
 public:
  // Extension revision of the reader (0: the full reader of the layout).
  CNVMParserAPSComCal(char const* name, CObject* parent, u8 const* block, sNVMApsLayout const& layout, u8 extension);
  int Info() const override;
  int GetAPSCalData(sApsCalData* out) override;

 protected:
  void Registers(sApsCalData* out, u32 project);
  void ProjectTable(sApsCalData* out, u32 project, u32 version, u32 build, u32 plant);
  void Block(sApsCalData* out);
  void VcmPolynomial(sApsCalData* out, u32 project, u32 version, u32 build, u32 plant);
  void Route(sApsCalData* out, bool primaryFromSet1, bool teleFromSet1, bool withB);
  void Routing(sApsCalData* out, u32 project, u32 version, u32 build);
  void QSaddle(sApsCalData* out, u32 project, i16 q, i16 phase);
  void Visco(sApsCalData* out);
  void Extension(sApsCalData* out, u32 project, u32 version, u32 plant);
  float F16(int offset) const;
  float F24(int offset) const;

  u8 const* pAPSCommonCal;
  CNVMParserBase* pParent;
  sNVMApsLayout const& layout;
  u8 extension;
};

extern sNVMApsLayout const kNVMApsLayoutV6, kNVMApsLayoutV7, kNVMApsLayoutH2V2, kNVMApsLayoutH2V3, kNVMApsLayoutH2V19;

// A reader of `Length` bytes: the full reader of `Layout` or one of its
// extension revisions.
#define NVM_APS_READER(Class, Length, Layout, Extension)                        \
  class Class : public CNVMParserAPSComCal {                                    \
   public:                                                                      \
    static constexpr u32 kBlockLength = (Length);                               \
    static CObject* Create(char const* name, CObject* parent, u8 const* block); \
    Class(char const* name, CObject* parent, u8 const* block)                   \
        : CNVMParserAPSComCal(name, parent, block, Layout, Extension) {}        \
  };
NVM_APS_READER(CNVMParserAPSComCalV6, 298, kNVMApsLayoutV6, 0)
NVM_APS_READER(CNVMParserAPSComCalV7, 310, kNVMApsLayoutV7, 0)
NVM_APS_READER(CNVMParserAPSComCalV8, 314, kNVMApsLayoutV7, 8)
NVM_APS_READER(CNVMParserAPSComCalV9, 314, kNVMApsLayoutV7, 9)
NVM_APS_READER(CNVMParserAPSComCalV16, 356, kNVMApsLayoutV7, 16)
NVM_APS_READER(CNVMParserAPSComCal_H2V2, 342, kNVMApsLayoutH2V2, 0)
NVM_APS_READER(CNVMParserAPSComCal_H2V7, 344, kNVMApsLayoutH2V2, 7)
NVM_APS_READER(CNVMParserAPSComCal_H2V3, 350, kNVMApsLayoutH2V3, 0)
NVM_APS_READER(CNVMParserAPSComCal_H2V16, 352, kNVMApsLayoutH2V3, 16)
NVM_APS_READER(CNVMParserAPSComCal_H2V17, 352, kNVMApsLayoutH2V3, 17)
NVM_APS_READER(CNVMParserAPSComCal_H2V18, 352, kNVMApsLayoutH2V3, 18)
NVM_APS_READER(CNVMParserAPSComCal_H2V19, 314, kNVMApsLayoutH2V19, 0)
#undef NVM_APS_READER

// Generation 2, revision 1: a block that carries nothing this image reads.
class CNVMParserAPSComCal_H2V1 : public CNVMParserAPSComCalBase {
 public:
  static u32 const kBlockLength;
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserAPSComCal_H2V1(char const* name, CObject* parent, u8 const* block);
  int Info() const override;
  int GetAPSCalData(sApsCalData*) override { return 0; }

 protected:
  u8 const* pAPSCommonCal;
};
