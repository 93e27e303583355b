// The lens-shading filter of one channel: input 0 from the capture object, input 1 statistics, output 0 to the capture
// object, pool 0. Not part of this image yet: it serves its pins and does nothing else.
#pragma once

#include "lumo/CFilter.h"

class CBuffer;

class CLSC2 : public CFilter {
 public:
  CLSC2(char const* name, CObject* parent, int priority);
  ~CLSC2() override;
  // Lens-shading set-up by the camera controller; not built: -1.
  virtual int LensShadingEnableSet(bool on, bool apply);
  virtual int LensShadingModulationModeSelect(u32 mode);
  virtual int LensShadingModulationTableSet(void const* table, void const* luxTable, bool apply);
  virtual int ALSCOperationModeSet(u32 mode, bool apply);
  virtual int ALSCCTFilterSet(u32 v, bool apply);
  virtual int ALSCCTThresholdSet(u32 v, bool apply);
  virtual int ALSCCTConvSpeedSet(u32 a, u32 b, bool apply);
  virtual int ALSEnableSet(bool on, u32 method, bool apply);
  virtual int ConfigRawReprocessLSC(void const* a, CBuffer* metadata, void const* b, bool apply);
  // The filter's properties (0x304, 0x305); not built: -1.
  virtual int PropertyWrite(u32 property, u32 value, int timeout);
  virtual int PropertyRead(u32 property, u32* value);
};
