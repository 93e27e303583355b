// The processing controller and its per-block adapters. Not part of this
// image yet: the controller serves its pins (inputs (0, 0..13) and
// (1, 0..13), outputs (0, 0..17), pools (0, 0..4) per channel) so that the
// graph can be wired; every operation of its own answers -1 (or false), and
// the adapters answer -1.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CDistDrv;
class CIspEngineClientVuno;

class CAlgoControl : public CMultiFilter {
 public:
  enum : u32 { kInputPorts = 2, kInputs = 14, kOutputs = 18, kPools = 5, kChannels = 4 };
  CAlgoControl(char const* name, CObject* parent, int priority);
  ~CAlgoControl() override;
  int DownstreamInit(unsigned long channel, CObject* videoFlow, CObject* stillFlow, CIspEngineClientVuno* client);
  int Reset(unsigned long channel);
  int FDEnable(unsigned long channel, bool on);
  int FDSuspend(bool on);
  int StatEnable(unsigned long channel, u32 kind, bool on);
  // The controller's own channel start and stop (not the framework's).
  int ChannelStart(unsigned long channel);
  int ChannelStop(unsigned long channel, int timeout);
  bool IsChannelStarted(unsigned long channel) const;
  void DistortionDriverSet(CDistDrv* d) { distortionDriver = d; }
  CDistDrv* DistortionDriverGet() const { return distortionDriver; }

 protected:
  CDistDrv* distortionDriver;
};

class CAlgoControlVuno : public CAlgoControl {
 public:
  CAlgoControlVuno(char const* name, CObject* parent, int priority, u32 queue, unsigned long channels);
  ~CAlgoControlVuno() override;
};

// Adapters of the controller to the ISP blocks (no task of their own).
class CAlgoControlProc : public CObject {
 public:
  CAlgoControlProc(char const* name, CObject* parent, unsigned long channels, u32 mapping);
  ~CAlgoControlProc() override;
  virtual int InitHandle(u32 index, CAlgoControl* controller, CObject* other);
};

class CAlgoControlBayerProc : public CAlgoControlProc {
 public:
  CAlgoControlBayerProc(char const* name, CObject* parent, unsigned long channels, u32 mapping);
};

class CAlgoControlNoiClrProc : public CAlgoControlProc {
 public:
  CAlgoControlNoiClrProc(char const* name, CObject* parent, unsigned long channels, u32 mapping);
  int HITHBufferSizeGet(unsigned long channel, u32* size);
};

class CAlgoControlBESProc : public CAlgoControlProc {
 public:
  CAlgoControlBESProc(char const* name, CObject* parent, unsigned long channels, u32 mapping);
};

class CAlgoControlBEFDProc : public CAlgoControlProc {
 public:
  CAlgoControlBEFDProc(char const* name, CObject* parent, u32 a, u32 b, unsigned long channels, u32 mapping);
  int InitHandle(u32 index, CAlgoControl* controller, CObject* other, CObject* fdMap);
  using CAlgoControlProc::InitHandle;
};

// The statistics filter's link to the controller, one per channel.
class CAlgoControlFEStat : public CObject {
 public:
  CAlgoControlFEStat(char const* name, CObject* parent, u32 a, u32 b, unsigned long channel);
  ~CAlgoControlFEStat() override;
  int InitHandle(CAlgoControl* controller, CObject* other, CObject* statistics, unsigned long channel, u32 kind);
  // The statistics configuration of the filter the link stands for.
  int ConfigGet(void* config);
};
