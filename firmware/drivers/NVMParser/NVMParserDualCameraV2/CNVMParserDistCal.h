// Distortion calibration readers: generation 2 (record layout 0xC306) and
// generation 1 revision 5 (layout 0xC305).
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"

class CNVMParserDistCal_H2V1 : public CNVMParserDistCalBase {
 public:
  enum { kBlockLength = 439 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserDistCal_H2V1(char const* name, CObject* parent, u8 const* block);
  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  int Info() const override;
  int ParseDistCalData(sDistortionCalData* out) override;
  int ParseDistChartData(sDistortionChartC3*, int) override { return 0; }
  int GetAPSCalData(sApsCalData* out) override;

 protected:
  // What the revisions change: where the pixel size lies, the project 0x35
  // defaults, the second pixel size and the scale of revisions 9 and 10.
  struct sVariant {
    u16 pixelSize;
    bool project35;
    bool rereadPixelSize;  // revisions 9, 10: pixel size again from 271, scale from 281
    u16 dumpLength;
    bool fixedFormat;  // "%f" coefficient lines, no radius line
  };
  CNVMParserDistCal_H2V1(char const* name, CObject* parent, u8 const* block, sVariant const& variant);
  void PixelSize(sDistortionCalData* out, u16 offset);
  u8 const* pDistCal;
  CNVMParserBase* pParent;
  sVariant const& variant;

 public:
  static sVariant const kRevision1, kRevision4, kRevision6, kRevision9;
};

class CNVMParserDistCal_H2V2 : public CNVMParserDistCal_H2V1 {
 public:
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserDistCal_H2V2(char const* name, CObject* parent, u8 const* block)
      : CNVMParserDistCal_H2V1(name, parent, block) {}
};

class CNVMParserDistCal_H2V3 : public CNVMParserDistCal_H2V2 {
 public:
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserDistCal_H2V3(char const* name, CObject* parent, u8 const* block);
  int GetAPSCalData(sApsCalData* out) override;
};

class CNVMParserDistCal_H2V4 : public CNVMParserDistCal_H2V1 {
 public:
  enum { kBlockLength = 288 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserDistCal_H2V4(char const* name, CObject* parent, u8 const* block)
      : CNVMParserDistCal_H2V1(name, parent, block, kRevision4) {}

 protected:
  CNVMParserDistCal_H2V4(char const* name, CObject* parent, u8 const* block, sVariant const& v)
      : CNVMParserDistCal_H2V1(name, parent, block, v) {}
};

// Revision 1's layout in a longer block.
class CNVMParserDistCal_H2V6 : public CNVMParserDistCal_H2V1 {
 public:
  enum { kBlockLength = 447 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserDistCal_H2V6(char const* name, CObject* parent, u8 const* block)
      : CNVMParserDistCal_H2V1(name, parent, block, kRevision6) {}
};

class CNVMParserDistCal_H2V9 : public CNVMParserDistCal_H2V4 {
 public:
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserDistCal_H2V9(char const* name, CObject* parent, u8 const* block)
      : CNVMParserDistCal_H2V4(name, parent, block, kRevision9) {}
};

class CNVMParserDistCal_H2V10 : public CNVMParserDistCal_H2V9 {
 public:
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserDistCal_H2V10(char const* name, CObject* parent, u8 const* block)
      : CNVMParserDistCal_H2V9(name, parent, block) {}
};

class CNVMParserDistCalV5 : public CNVMParserDistCalBase {
 public:
  enum { kBlockLength = 442 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserDistCalV5(char const* name, CObject* parent, u8 const* block);
  int Info() const override;
  int ParseDistCalData(sDistortionCalData* out) override;
  int ParseDistChartData(sDistortionChartC3* chart, int k) override;
  int GetAPSCalData(sApsCalData* out) override;

 protected:
  u8 const* pDistCal;
  CNVMParserBase* pParent;
};

// Float to integer as the calibration readers convert: toward zero,
// saturated at the 32-bit limits, NaN to 0.
i32 NVMFloatToInt(float value);
