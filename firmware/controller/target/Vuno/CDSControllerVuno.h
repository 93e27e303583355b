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

 public:
  // This generation's properties, data files and diagnosis.
  int PropertyWrite(unsigned long channel, u32 number, u32 value) override;
  int PropertyRead(unsigned long channel, u32 number, u32* result) override;
  int ProcessDataFile(sDSCChannelInfo* record, uCIspCmd* cmd) override;
  int PerformDiagnosis(sDSCChannelInfo* record, u32 mode, u32 argument) override;
  u32 DebugWord() const { return debugWord; }
  struct sEnrollmentTemplate {
    u32 address, size;
  };
  sEnrollmentTemplate const& EnrollmentTemplate(unsigned long channel) const { return enrollment[channel & 3]; }

 protected:
  u32 debugWord = 0;
  sEnrollmentTemplate enrollment[4] = {};

  // Generation controller: the back end's pools (made when it is built).
  CBufferPoolStatic* genProIODescrPool = nullptr;           // "ControllerGenProIODescrBP"
  CVideoBufferPoolDynamicDummy* videoDummyPool = nullptr;  // "BPVideoDummy"
  CBufferPoolStatic* genProcInfoPool = nullptr;            // "ControllerGenProcInfo"
  // The per-channel window arrays and extension records.
  int ChannelArraysAllocate();
  void ChannelArraysFree();
};
