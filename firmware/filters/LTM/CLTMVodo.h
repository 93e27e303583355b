// The local tone-mapping filter of one channel: input 0 statistics, input 1
// from the processing controller, output 0 to the frame history, pool 0.
// Not part of this image yet: it serves its pins; DeInit answers -1.
#pragma once

#include "lumo/CFilter.h"
#include "lumo/lumoTypes.h"

class CLTM : public CFilter {
 public:
  CLTM(char const* name, CObject* parent, int priority);
  ~CLTM() override;
  virtual int DeInit();
  // The filter's state back to its start (`immediate`: at once, not at the
  // next frame); not built: -1.
  virtual int Reset(bool immediate);
  // RGB tone curve of the LTM; not built: -1.
  virtual int EnableRGBToneCurve(bool on);
  virtual int StartRGBToneCurve();
  virtual int StopRGBToneCurve();
  // Strength of the filter and its properties; not built: -1.
  virtual int FilterStrengthSet(u32 strength, bool apply);
  virtual int PropertyWrite(u32 property, u32 value, int timeout);
  virtual int PropertyRead(u32 property, u32* value);
};

class CLTMVodo : public CLTM {
 public:
  CLTMVodo(char const* name, CObject* parent, int priority);
  ~CLTMVodo() override;
};
