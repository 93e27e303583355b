// The camera controller the top controller creates: it builds the platform
// configurator and the image flow, and answers this generation's own
// channel commands before passing the rest to the generation layer below.
#pragma once

#include "controller/target/Vico/CDSControllerVico.h"

class CImageFlowVuno;
class CServices;
class CBufferPoolStatic;
class CVideoBufferPoolDynamicDummy;

class CDSControllerVuno : public CDSControllerVico {
 public:
  CDSControllerVuno(char const* name, CObject* parent, int priority, bool sharedCached,
                    CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose, bool flag3);
  ~CDSControllerVuno() override;

  friend struct CDSControllerVunoCmds;
  static CDSControllerBase* ControllerCreate(char const* name, CObject* parent, int priority, bool sharedCached,
                                             CBufferPoolDynamicManager* poolManager, unsigned long channelCount,
                                             bool verbose, bool flag3);

  u32 ChannelCommand(uCIspCmd* cmd, u32 length, u32* replyLength, u32* extraStatus, bool setFile) override;

  // Builds the image flow; replaceable so that a bring-up or a test can put
  // its own flow in place of the pipeline assembly's.
  typedef CImageFlowVuno* (*tImageFlowCreate)(char const* name, CObject* parent, int priority,
                                              CBufferPoolDynamicManager* poolManager, unsigned long channelCount);
  static tImageFlowCreate imageFlowCreate;

  // The ISP engine's source count by platform.
  static int ISPEngineSourcesByPlatform(u32 platformID);

  CObject* MotionCapture() const;
  CObject* LensController() const;

 protected:
  bool backEndBuilt;
  int ispEngineResult;
  bool engineFailed = false;  // the engine could not be made: the controller is not usable
  bool halfMade = false;      // its records or image flow could not be made: neither is it

 public:
  int UpdateLTMParam(unsigned long channel, sCIspRect const* rect) override;

  // Statistics: the generation's share of the filter's set-up.
  int FEStatPipeInit(unsigned long channel, u32 configuration, CFEStat* fes) override;
  // This generation's properties, data files and diagnosis.
  int PropertyWrite(unsigned long channel, u32 number, u32 value) override;
  int PropertyRead(unsigned long channel, u32 number, u32* result) override;
  int ProcessDataFile(sDSCChannelInfo* record, uCIspCmd* cmd) override;
  // A stored frame's noise, strength and side-by-side settings, then its geometry.
  int RawReprocessConfigurationUpdate(sDSCChannelInfo* record, CBuffer* metadata, bool changed) override;
  int PerformDiagnosis(sDSCChannelInfo* record, u32 mode, u32 argument) override;
  u32 DebugWord() const { return debugWord; }
  struct sEnrollmentTemplate {
    u32 address, size;
  };
  sEnrollmentTemplate const& EnrollmentTemplate(unsigned long channel) const { return enrollment[channel & 3]; }

 protected:
  u32 debugWord = 0;
  sEnrollmentTemplate enrollment[4] = {};
  // The size and mode the LTM filter of each channel was last set up for.
  struct sLtmLast {
    u16 width, height;
    u16 mode;
    u8 valid;
  } ltmLast[4] = {};

  // The per-channel window arrays and extension records.
  int ChannelArraysAllocate();
  void ChannelArraysFree();
 public:
  // Generation set-up, start, stop, flow type, sensor interfaces and bandwidth.
  int ChannelSetup(unsigned long channel) override;
  int ChannelTearDown(unsigned long channel) override;
  // A set-up that failed: what it built is released, so that a later START
  // can set the channel up again.
  void ChannelSetupUndo(unsigned long channel);
  void ChannelFiltersForget(sDSCChannelInfo* record);
  int DetermineFlowType(sDSCChannelInfo* record) override;
  void PipelineRateClassSelect(sDSCChannelInfo const* record);
  int ProcessBackEndInit() override;
  int ProcessBackEndDeInit() override;
  int SensorInterfacesConfig(sDSCChannelInfo* record) override;
  int PreCameraStartConfig(sDSCChannelInfo* record) override;
  int PostCameraStopConfig(sDSCChannelInfo* record) override;
  int PipelineFrequencyRequest(sDSCChannelInfo* record) override;
  // Channels set up for multi-camera use, or this one.
  u32 CountedChannels(unsigned long channel, u32* mask) const;
  bool AnyChannelStarted() const;
  void StreamMachineCreate();
  void StreamMachineDelete();

 protected:
  // Generation set-up: the depth engine's shift-map pools of each channel.
  CObject* shiftMapPools[4][6] = {};
  void ShiftMapPoolsDelete(unsigned long ch);
  // The back end: its three pools.
  CObject* genProIODescrPool = nullptr;  // "ControllerGenProIODescrBP"
  CObject* videoDummyPool = nullptr;     // "BPVideoDummy"
  CObject* genProcInfoPool = nullptr;    // "ControllerGenProcInfo"

 public:
  // General processing: sessions (start, stop) and their requests, each a
  // host job of input, parameter, metadata and output buffers posted to the
  // channel's general-processing pipe.
  u32 GeneralProcessStartCmd(uCIspCmd* cmd, u32 length);
  u32 GeneralProcessStopCmd(uCIspCmd* cmd, u32 length);
  u32 GeneralProcessCmd(uCIspCmd* cmd, u32 length);
  // The generic request: operation and action lists, metadata and up to 16
  // outputs, one descriptor posted to the channel's generic pipe; its
  // failures are in the error word at +14.
  u32 GeneralProcessGenericCmd(uCIspCmd* cmd, u32 length);
  // Drops the channel's references to the buffers of its last request.
  void ReleaseGeneralProcessBuffers(unsigned long channel);
  static constexpr u32 kGPSessions = 10, kGPOutputs = 5, kGPChannels = 4;
  struct sGPSession {
    u32 type;
    u8 active;
  };
  sGPSession const& GeneralProcessSession(u32 id) const { return gpSessions[id < kGPSessions ? id : 0]; }
  u32 StripRequests() const { return stripRequests; }

 protected:
  sGPSession gpSessions[kGPSessions] = {};
  u32 stripRequests = 0;  // strip-processing requests posted
  struct sGPBuffers {
    CBuffer* input;
    CBuffer* param;
    CBuffer* meta;
    CBuffer* outputs[kGPOutputs];
  } gpBuffers[kGPChannels] = {};
};
