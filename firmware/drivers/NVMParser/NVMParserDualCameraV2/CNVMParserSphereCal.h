// Stabiliser (sphere) calibration readers: one body for both families; a
// derived revision adds its steps after its base's.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"

class CNVMParserSphereCal : public CNVMParserSphereCalBase {
 public:
  CNVMParserSphereCal(char const* name, CObject* parent, u8 const* block, u8 generation, u8 revision);
  int Info() const override;
  int GetOISCalData(sOisCalData* out, float fudge) override;
  int GetAPSCalData(sApsCalData* out) override;

 protected:
  float F16(int at) const;
  float F24(int at) const;
  float F32(int at) const;
  i16 I16(int at) const { return (i16)NVMReadU16(pSphereCal + at); }
  // Steps shared by the family: the base revision of each generation.
  void Base(sOisCalData* out, float fudge);
  void HardStops(sOisCalData* out, bool contact, int contactDrive, int contactHall);
  void ViscoOneTerm(sOisCalData* out, int at, int temp);
  u8 Iterations(u32 project, bool revision8) const;

  u8 const* pSphereCal;
  CNVMParserBase* pParent;
  u8 generation;
  u8 revision;
  // Working values of the last computation.
  float f, P;
  u8 iterations;
  bool clamped;
};

#define NVM_SPHERE_READER(Class, Length, Generation, Revision)                  \
  class Class : public CNVMParserSphereCal {                                    \
   public:                                                                      \
    static constexpr u32 kBlockLength = (Length);                               \
    static CObject* Create(char const* name, CObject* parent, u8 const* block); \
    Class(char const* name, CObject* parent, u8 const* block)                   \
        : CNVMParserSphereCal(name, parent, block, Generation, Revision) {}     \
  };
NVM_SPHERE_READER(CNVMParserSphereCalV4, 134, 1, 4)
NVM_SPHERE_READER(CNVMParserSphereCalV5, 166, 1, 5)
NVM_SPHERE_READER(CNVMParserSphereCalV6, 166, 1, 6)
NVM_SPHERE_READER(CNVMParserSphereCal_H2V5, 166, 2, 5)
NVM_SPHERE_READER(CNVMParserSphereCal_H2V6, 166, 2, 6)
NVM_SPHERE_READER(CNVMParserSphereCal_H2V7, 184, 2, 7)
NVM_SPHERE_READER(CNVMParserSphereCal_H2V8, 196, 2, 8)
NVM_SPHERE_READER(CNVMParserSphereCal_H2V9, 220, 2, 9)
NVM_SPHERE_READER(CNVMParserSphereCal_H2V10, 220, 2, 10)
NVM_SPHERE_READER(CNVMParserSphereCal_H2V16, 208, 2, 16)
NVM_SPHERE_READER(CNVMParserSphereCal_H2V17, 220, 2, 17)
#undef NVM_SPHERE_READER
