// The auto-exposure filters: inputs (0, 0) statistics, (0, 1) HDR tone data,
// (0, 2) infrared depth data, (0, 3) attention-network data; output (0, 0)
// to the capture object; pool (0, 0). Not part of this image yet: they serve
// their pins and nothing else.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFETypes.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

struct sAEMainFlashParams {
  u8 bytes[8];
  u32 words[6];
};

class CAENorrow : public CMultiFilter {
 public:
  enum : u32 { kInputs = 4, kOutputs = 1, kPools = 1, kChannels = 4 };
  CAENorrow(char const* name, CObject* parent, int priority, u32 useCase);
  ~CAENorrow() override;
  u32 UseCase() const { return useCase; }
  // The face-authentication exposure sequence (served by the infrared AE).
  int GAZNStart(unsigned long channel, u32 mode, u32 frameRate, u32 session, u32 retry);
  int GAZNStop(unsigned long channel);

  // Command proxies the camera controller calls: exposure limits and tables,
  // contexts, frame sizes and default convergence. The AE algorithm is not
  // part of this image: each answers -1.
  virtual int EITBoundariesSet(unsigned long ch, u32 context, sEITParams const* params, bool apply);
  virtual int EITBoundariesUpdate(unsigned long ch, u32 context, bool apply);
  virtual int ExpGainTableSet(unsigned long ch, u32 type, u16 count, sCAEExpGainEntry const* entries, u8 flag,
                              bool apply);
  virtual int ContextSwitchConfig(unsigned long ch, u32 mode, bool apply);
  virtual int ControlParamGet(unsigned long ch, sAEControlParam* params);
  virtual int VirtualFrameSizeSet(unsigned long ch, u32 control, u32 shortest, u32 longest, u32 word, bool apply);
  virtual int PropertyWrite(unsigned long ch, u32 property, u32 value, int timeout);
  virtual int StabilityToUnstableSet(unsigned long ch, u32 v, bool apply);
  virtual int EVMinusMinMaxSet(unsigned long ch, u16 low, u16 high, bool apply);
  virtual int ConvergenceSpeedSet(unsigned long ch, u8 a, u8 b, bool apply);
  virtual int LuxCalcParamsSet(unsigned long ch, void const* params, bool apply);
  virtual int FlickerDetectionTuningParamsConfigure(unsigned long ch, void const* params);
  virtual int ContextSwitchTransitionPointSet(unsigned long ch, u32 point);
  virtual int MaxDGSet(unsigned long ch, u32 gain);
  virtual int MainFlashParamsSet(unsigned long ch, sAEMainFlashParams const* params, bool apply);
  virtual int MainFlashParamsGet(unsigned long ch, sAEMainFlashParams* params);
  virtual int ConfigurationInfoSet(unsigned long ch, u32 word, u8 flag, bool apply);
  virtual int ConvergeAndSaveAEParams(unsigned long ch, bool a, bool b);

 protected:
  u32 useCase;

  // ---- filter task, commands ----
  // ---- end filter task ----

  // ---- sequence state machine ----
  // ---- end sequence ----
};

class CAENorrowIR : public CAENorrow {
 public:
  CAENorrowIR(char const* name, CObject* parent, int priority, unsigned long channel, u32 useCase);
  ~CAENorrowIR() override;
};
