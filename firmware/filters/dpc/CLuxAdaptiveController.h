// The lux-adaptive controller of a channel: per knob a table of light levels
// and knob levels, an optional bias and a manual override turn the channel's
// current light level into an 8-bit knob. A plain object without a task: the
// processing controller calls it on its own task (no lock).
#pragma once

#include "lumo/CObject.h"

class CInterpolation;

enum eLATableID : u32 { kLAColorSat = 0, kLASharpness = 1, kLATable2 = 2, kLADRC = 3, kLACNF = 4, kLATable5 = 5 };
enum eLuxScale : u32 { kLuxScaleLinear = 0, kLuxScaleLog2 = 1 };

#pragma pack(push, 1)
// As the host sends and reads it.
struct sLATable {
  u8 count;  // points 1-8
  u8 reserved;
  u16 lightLevel[8];  // ascending
  u8 knobLevel[8];
};
struct sLATableBias {
  u32 BiasType;  // 0 none, 1 add to the level, 2 scale the level, 3 add to the knob, 4 scale the knob
  s16 value;
  u16 reserved;
};
#pragma pack(pop)
static_assert(sizeof(sLATable) == 26);
static_assert(sizeof(sLATableBias) == 8);

class CLuxAdaptiveController : public CObject {
 public:
  // Whether construction got its interpolation record and tree node.
  bool Ready() const { return interpolation != nullptr && InTree(); }
  enum : u32 { kTables = 6, kModes = 5, kPoints = 8 };
  struct sOpMode {
    u32 Mode;  // 0 manual, else automatic
    u8 ManualLevel;
  };

  CLuxAdaptiveController(char const* name, CObject* parent);
  ~CLuxAdaptiveController() override;
  using CObject::Info;
  int Info() const override;

  void SetLuxScale(eLuxScale scale) { LuxScale = scale; }
  void GetLuxScale(eLuxScale* scale) const {
    if (scale != nullptr) *scale = LuxScale;
  }
  void SetLuxLevel(u16 level);
  void GetLuxLevel(u16& level) const { level = m_luxLevel; }
  // 0, or -1 (nothing changed) for an id of 6 or more or, when setting, a
  // table of 0 or more than 8 points.
  int SetLATable(eLATableID id, sLATable const* table);
  int GetLATable(eLATableID id, sLATable* table) const;
  int SetLABias(eLATableID id, sLATableBias const* bias);
  int GetLABias(eLATableID id, sLATableBias* bias) const;
  // The operating mode of ids 0-4; -1 for any other id.
  int SetMode(u32 id, u32 mode);
  int SetManualLevel(u32 id, u8 level);
  // The knob for the current level (0 for an id of 6 or more).
  u8 CalculateKnobFromCurrentLux(u32 id);
  // log2 x in 4.4 fixed point.
  static u8 EstimateLog2(u32 x);

  sOpMode modes[kModes];
  sLATable tables[kTables];
  sLATableBias biases[kTables];
  eLuxScale LuxScale = kLuxScaleLog2;
  u16 m_luxLevel = 0;

 private:
  CInterpolation* interpolation;
};
