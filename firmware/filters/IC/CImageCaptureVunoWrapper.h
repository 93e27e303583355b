// Cameras that run in step served by one task: the wrapper owns up to four
// capture objects (stubs without tasks of their own), waits on the union of
// their signals and routes each signal, command, buffer and data message to
// the camera it belongs to. Zoom changes can be held per camera and applied
// to all cameras together.
#pragma once

#include "drivers/Distortion/CDistDrv.h"
#include "filters/IC/CICDualMatch.h"
#include "filters/IC/CICQueryRecords.h"
#include "filters/IC/CImageCaptureVunoStub.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "lumo/CMultiFilter.h"

class CDistDrv;
class CAMSAFWrapper;
struct sDistortionCalData;
struct sCICCmdDistortionInfo;
struct sCICCmdDistortionData;
struct sDualDistortionFrameMeta;
class CSensorInterfaceVuno;
class CMipiCsi2_Vuno;

// A camera's device set: smbus, mipi, sif, raw dma, input dma, sensor,
// spare (words in that record order).
struct sCameraInterface {
  CDeviceDriver* device[7];
};

// What the status command reports of one streaming camera (28 bytes).
struct sICWrapperCameraStatus {
  u32 channel;
  u32 mainState;
  u32 frameCounter;
  u32 frameRate;  // 1/256 fps
  u32 streamingMode;
  u32 configuration;
  u32 errors;
};
static_assert(sizeof(sICWrapperCameraStatus) == 28, "28-byte status record");

class CImageCaptureWrapper : public CMultiFilter {
 public:
  enum : u32 {
    kCamerasMax = 4,
    kInputsPerCamera = 12,
    kStatusCountOffset = 8,
    kStatusEntriesOffset = 12,
    kStatusEntriesMax = 7,
    kZoomCountOffset = 16,
    kZoomEntryBytes = 308,
    kZoomApplyNowOffset = 296,
    kCmdZoom = 96,
    kTraceWrapperSetup = 0x138,
    kTraceWrapperChannelStarted = 0x139,
  };
  CImageCaptureWrapper(char const* name, CObject* parent, int priority, unsigned long baseChannel,
                       unsigned long cameras);
  ~CImageCaptureWrapper() override;

  int ChannelStarted(unsigned long camera) override;
  int ChannelStopped(unsigned long camera) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int SignalProcessor(long semaphore) override;

  // Creates the cameras.
  virtual int InstallDevices() = 0;
  // A semaphore of the wrapper's own that its task also waits on (0: none);
  // the task takes it over with the cameras' signals.
  virtual long WrapperSignal() const { return 0; }
  // Whether `camera` skips the frame now starting.
  virtual int FrameSkipGet(unsigned long camera);
  // The capture restarted `camera`'s stream (error recovery or a restart of
  // its preparation): it runs at its own frame length again.
  virtual void CameraRestarted(unsigned long camera) { (void)camera; }
  virtual void Reserved() {}
  virtual void AllChannelsReady() {}
  virtual int Run(bool wait);
  virtual int ChannelStartAsync(unsigned long camera);
  virtual int WaitForAsyncStartDone(unsigned long camera);
  virtual int ChannelReset(unsigned long channel);
  // Capture property that selects a camera's sensor interface.
  static constexpr u32 kPropSensorInterfaceSelect = 1288;
  // Replace a camera's sensor interface (0-3; another number leaves none)
  // or MIPI receiver (port 0 or 1; another leaves none).
  virtual int SelectSifInterface(unsigned long camera, unsigned long interface);
  virtual int SelectMIPIInterface(unsigned long camera, unsigned long port);

  // Bindings of a camera's pins (channel = camera index), run on the
  // wrapper's task as framework commands and waited for.
  int BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  int BindOutput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  int BindBufferPool(unsigned long channel, unsigned long port, unsigned long index, CBufferPool* pool);

  // Posts a copy of a camera's command without waiting.
  int CmdNoWait(sCIOObjectCmd* cmd) { return CmdDetached(cmd); }
  int CameraInterfaceSelect(unsigned long camera, sCameraInterface const* devices);
  void CameraDevicesInstall(unsigned long camera);
  void ApplySynchronizedZoom();

  CImageCaptureVunoStub* CameraGet(unsigned long camera) const {
    return camera < cameraCount ? cameras[camera] : nullptr;
  }
  // Camera index of an absolute channel; kCamerasMax when none.
  unsigned long CameraIndexOf(u64 channel) const {
    return channel >= baseChannel && channel - baseChannel < cameraCount ? (unsigned long)(channel - baseChannel)
                                                                         : (unsigned long)kCamerasMax;
  }
  unsigned long CameraCount() const { return cameraCount; }
  u32 SynchronizedUpdate() const { return synchronizedUpdate; }
  void SynchronizedUpdateSet(bool on) { synchronizedUpdate = on ? 1 : 0; }
  bool ZoomPending(unsigned long camera) const { return camera < cameraCount && zoomPending[camera] != 0; }
  CDistDrv* DistortionDriverGet() const { return distortion; }
  u64 CommandsRefusedGet() const { return commandsRefused; }
  // The camera's last start could not make its devices (no memory): read
  // once WaitForAsyncStartDone returned.
  bool StartShortOfMemory(unsigned long camera) const { return camera < cameraCount && startShort[camera] != 0; }

 protected:
  // A camera that took the command being served over (deferred it or
  // acknowledged it) answers it: the wrapper lets go of it.
  void HandOver(bool taken) {
    if (taken) current = nullptr;
  }
  int ZoomCommand(void* args);
  int BindCmd(i32 id, unsigned long camera, u64 a1, u64 a2, u64 a3);
  int SifSelectCommand(unsigned long camera, u32 value, u8* args);
  int SifReplace(unsigned long camera, unsigned long interface);
  int MipiReplace(unsigned long camera, unsigned long port);
  CSensorInterfaceVuno* ownedSif[kCamerasMax];
  CMipiCsi2_Vuno* ownedMipi[kCamerasMax];
  int StatusCommand(void* args);

  u64 baseChannel;
  u64 cameraCount;
  CImageCaptureVunoStub* cameras[kCamerasMax];
  long startSema[kCamerasMax];
  u32 synchronizedUpdate;
  sZoomParam pendingZoom[kCamerasMax];
  u8 zoomPending[kCamerasMax];
  long* signalList;
  u8 startPosted[kCamerasMax];
  u8 signalReserved[kCamerasMax];
  CDistDrv* distortion;
  u64 commandsRefused;
  u8 startShort[kCamerasMax] = {};
};

// What both camera pairs share: two named cameras from the base channel,
// each on its own sensor interface and receiver, a master machine and a
// slave machine per camera (created by the pair with its own tables), and
// the sensors' frame-sync roles.
class CImageCaptureVunoDual : public CImageCaptureWrapper {
 public:
  enum : u32 { kPairCameras = 2 };
  CImageCaptureVunoDual(char const* name, CObject* parent, int priority, unsigned long baseChannel,
                        unsigned long cameras, char const* const cameraNames[kPairCameras]);
  ~CImageCaptureVunoDual() override;
  int InstallDevices() override;
  // Channel 0 resets camera 0, channel 1 camera 1.
  int ChannelReset(unsigned long channel) override;
  int SelectSifInterface(unsigned long camera, unsigned long interface) override;
  int SelectMIPIInterface(unsigned long camera, unsigned long port) override;
  int MasterStateGet() const;
  int SlaveStateGet(unsigned long camera) const;
  // A sensor's timing for the matching (zeros without a sensor).
  static sDualMatchSensor MatchSensorOf(CImageSensor* s);

 protected:
  void MasterPost(u32 event);
  void SlavePost(unsigned long camera, u32 event);
  // The camera's sensor set to a frame-sync role (0 none, 1 master, 2 slave).
  int FrameSyncModeSet(unsigned long camera, u32 mode);
  // A slave's sensor whose stop cleared its frame-sync mode (a recovery
  // restarts it streaming alone) takes the slave's mode again once it
  // streams, as the synchronisation start gave it.
  void SlaveSyncModeRestore(unsigned long camera);
  bool SensorPresent(unsigned long camera) const;
  // The host's bracket request of the buffer copied to `request`: at most
  // one record, the rest of it zeroed.
  static void BracketRequestCopy(sAEMetaData* request, CBuffer const* b);
  // Releases every buffer of a batch the pair keeps none of; 0.
  static int BatchRelease(unsigned long count, CBuffer** buffers);
  // The lead's held exposure waits for a starting slave's first frame, which
  // takes a frame or two; a slave sensor whose frames never come would hold
  // it for ever (the lead's exposure frozen). Called at each master frame
  // while the slave starts: from the kSlaveStartWaitFrames-th on, a held
  // exposure goes to the lead alone in `record` (a warning the first time);
  // 1 when it went.
  int LeadAloneWhileSlaveStarts(CImageCaptureVunoStub* lead, sAEMetaData* record, unsigned long slave);
  void SlaveStartWaitReset() { startWaited = 0, startWaitLogged = 0; }
  enum : u32 { kSlaveStartWaitFrames = 4 };

  void* masterFsm;
  void* slaveFsm[kPairCameras];
  char const* const* cameraNames;
  u32 startWaited = 0;  // master frames the lead's exposure waited for the slave
  u8 startWaitLogged = 0;
};

class CImageCaptureVunoDualPrime;

// A camera's part in the pair's synchronisation.
struct sDualSyncBlock {
  u64 skipCountdown;
  u32 camera;
  CImageCaptureVunoDualPrime* owner;
  u8 skip;
  u8 captureFrame;
  u8 firstFrame;
  u8 updatePending;  // match this camera again at the next synchronous update
  u8 alternation;
  u32 frameTime;
};

// The back cameras (two cameras from the base channel). On the host's
// request one sensor masters the frame-sync line and the other follows it;
// at every master frame end the lead camera's exposure goes to the other
// camera, matched by the exposure ratio.
class CImageCaptureVunoDualPrime : public CImageCaptureVunoDual {
 public:
  enum : u32 {
    kPropOutputMode = 1289,
    kPropSyncMode = 1331,
    kPropExposureRatio = 1332,
    kPropMasterCamera = 1333,
    kPropLeadCamera = 1334,
    kPropMaxRatio = 1336,
    kPropUpdateA = 1338,
    kPropUpdateB = 1339,
    kPropRatioLock = 1341,
    kPropIgnored = 1349,
    kSyncCameras = 2,
    // The pair's capture command (with a negative camera word).
    kCICCmdPairCapture = 154,
    kCICCmdDistortionInfo = 178,
    kCICCmdDistortionData = 183,
  };
  // The machines' events and states.
  enum : u32 {
    kEvCaptureFrame = 0,
    kEvMasterFrameEnd = 2,
    kEvMasterFrameStart = 3,
    kEvSlaveFrameEnd = 12,
    kEvSlaveFrameStart = 13,
    kEvSlaveStreaming = 15,
    kEvMasterExit = 19,
    kEvSlaveExit = 20,
    kEvSyncStart = 21,
  };
  enum : u32 { kStateIdle = 0, kStateSynced = 4, kStateWaitFirstFrame = 6 };
  // Synchronisation modes (the wrapper's synchronised update flag).
  enum : u32 { kSyncOff = 0, kSyncOn = 1, kSyncSingleCapture = 3 };

  CImageCaptureVunoDualPrime(char const* name, CObject* parent, int priority, unsigned long baseChannel,
                             unsigned long cameras);
  ~CImageCaptureVunoDualPrime() override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int SignalProcessor(long semaphore) override;
  int FrameSkipGet(unsigned long camera) override;
  void CameraRestarted(unsigned long camera) override;
  // Input 0 while synchronised: an exposure result carrying a bracket
  // request becomes the pair's bracket request (applied to both cameras at
  // the next master frame end); anything else goes to its camera.
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;

  // One synchronous update led by `camera`: the other camera's sensor
  // started as slave, or the held exposure applied to both. Answers the
  // cameras updated.
  int MasterSlaveSynchronousUpdate(unsigned long camera);
  u32 StatusWordMake();
  // The other camera's exposure from this camera's held record, by ratio r
  // (ExposureMatching) or kept as it is (AdjustSlaveExposure).
  int ExposureMatching(unsigned long camera, unsigned long other, u8 const* record, float r);
  int AdjustSlaveExposure(unsigned long camera, unsigned long other, u8 const* record);
  // The lead's frame length the matching starts from (lines).
  static u32 LeadFrameLength(CImageSensor* sensor, u8 const* record);
  // The other frame's colour from the lead frame's matching entry of the
  // other frame's module (its camera id, 0-5): the calibrated gains, raw or
  // normalised as the frame asks, and the frame's matched byte. False, the
  // byte cleared, when the lead frame holds no result or no valid entry
  // for that module.
  static bool SlaveAWBMatching(sMetaData* other, sMetaData const* lead);
  // The bracket `request` (held from the lead's exposure result) for the
  // other camera: for kinds 5-9 each entry is the other camera's own
  // (frame length matched to the lead's entry), for other kinds each of the
  // lead's entries is matched by the ratio. Entries beyond the record's
  // list are not read. Answers -1 when a camera, its sensor or the bracket
  // records are missing or an entry could not be queued.
  int ProcessBracketingRequest(unsigned long camera, unsigned long other, sAEMetaData const* request);
  // Distortion queries of camera 0 or 1 (lens 1 and 0 of the distortion
  // driver): 0 when the module's distortion calibration was read, else 1.
  int GetDistortionInfo(unsigned long camera, sCICCmdDistortionInfo* info);
  int GetDistortionData(unsigned long camera, sCICCmdDistortionData* data);
  // The extrinsic record turned to this side's axes: the x and y parts of
  // the translation and of the first two angles change sign.
  static void ExtrinsicToThisSide(u8* record);
  // Frames the pending bracket holds back (0: no bracket pending).
  u64 BracketCaptureCountGet() const { return bracketPending ? captureCount : 0; }
  // The streaming mode in which the pair's colours are not matched.
  static constexpr u8 kStreamingModeNoMatch = 7;

  u32 SyncModeGet() const { return synchronizedUpdate; }
  u32 MasterCameraGet() const { return masterCamera; }
  u32 LeadCameraGet() const { return leadCamera; }
  float RatioGet() const { return ratio; }
  float MaxRatioGet() const { return maxRatio; }
  bool RatioLockGet() const { return ratioLock != 0; }
  u32 UpdateCounterGet() const { return updateCounter; }
  u32 StatusWordGet() const { return statusWord; }
  // The cameras the last synchronous update updated (0, 1 or 2).
  int UpdateResultGet() const { return updateResult; }
  sDualSyncBlock const* SyncBlockGet(unsigned long camera) const {
    return camera < kSyncCameras ? &block[camera] : nullptr;
  }
  // The matched record last given to a camera (its first word: flags).
  sAEMetaData const* MatchedRecordGet(unsigned long camera) const {
    return camera < kSyncCameras ? matched[camera] : nullptr;
  }

  // A camera's focus as the last synchronous update took it, and the focus
  // targets the two-camera estimator predicted for it from its partner's.
  struct sDualFocus {
    i32 position;       // lens position, Q8: closed loop in lens run modes 6 and 7, else open loop
    i32 at25;           // the same corrected to 25 degrees
    i32 mapped;         // the optical focus position of `at25`, Q16
    i32 derived;        // the object distance the position focuses, Q8
    u32 inverse;        // 2^24 / (derived / 256); 0 for no distance
    u16 words[2];       // the actuator's status and position words
    float temperature;  // of the camera's frame
    u64 frameStart;     // the camera's frame start time (us) when taken
    // Predicted drive codes x 256: centre, upper (+2 sigma), lower (-2 sigma).
    i32 target[3];
    u8 taken, targetValid;
  };
  sDualFocus const* FocusGet(unsigned long camera) const { return camera < kSyncCameras ? &focus[camera] : nullptr; }
  CAMSAFWrapper* EstimatorGet() const { return estimator; }
  // The estimator's starting slope and offset (2.72 and -4.2 unless the
  // default tuning gives its own).
  float EstimatorDefaultSlopeGet() const { return estimatorSlope; }
  float EstimatorDefaultOffsetGet() const { return estimatorOffset; }
  // The distortion refresh at a master frame end (both cameras with focus
  // actuators): each camera's focus distance (1/256,000 mm, from its p and
  // q), the master's as the pair's, and the lenses' working parameters it
  // gave (camera order; the frames carry them as their distortion fields).
  i32 FocusDistanceGet(unsigned long camera) const { return camera < kSyncCameras ? focusDistance[camera] : 0; }
  i32 PairFocusDistanceGet() const { return pairFocusDistance; }
  // The optical focus position (Q16) the camera's actuator gave for its
  // module's calibrated focus reference; 0 and false without one.
  bool FocusReferenceGet(unsigned long camera, i32* position) const {
    bool const valid = camera < kSyncCameras && focusReferenceValid[camera] != 0;
    if (position != nullptr) *position = valid ? focusReference[camera] : 0;
    return valid;
  }
  u32 DistortionRefreshesGet() const { return distortionRefreshes; }
  u32 CropWindowsGet() const { return cropWindows; }
  sDistortion const* DistortionParamsGet(unsigned long camera) const {
    return camera < kSyncCameras ? &lensParams[camera] : nullptr;
  }
  // (p / q) x 125 x 0.03125, the quotient whole, the product truncated; 0
  // for q 0.
  static i32 FocusDistanceOf(u32 p, u32 q);
  // Log entries the estimator steps wrote since synchronisation started.
  u32 SyncLogWrittenGet() const { return logWritten; }

  // The machines' actions (context: the wrapper, or a camera's block).
  static int FSMMasterHWSyncTrigger(void* context);
  static int FSMMasterCaptureFrame(void* context);
  static int FSMMasterSyncProcessFrame(void* context);
  static int FSMMasterSyncingRising(void* context);
  static int FSMMasterSyncExit(void* context);
  static int FSMSlaveHWSyncTrigger(void* context);
  static int FSMSlaveFirstSyncingRising(void* context);
  static int FSMSlaveSyncProcessFrame(void* context);
  static int FSMSlaveSyncingRising(void* context);
  static int FSMSlaveSyncExit(void* context);

 private:
  bool SyncCommand(u32 property, u32 value, unsigned long camera, u8* args, bool write);
  // Every camera streams: the module calibrations go to the distortion driver.
  void AllChannelsReady() override;
  void SyncStart();
  void SyncStop();
  void SequencesReset();
  void SyncProcessFrame();
  void SkipCountdown(sDualSyncBlock& b);
  // The focus estimator's part of the synchronous update: started with the
  // slave, each camera's focus taken, the other camera's focus predicted and
  // the estimator fed a settled pair; each step logs to both cameras.
  void EstimatorStart();
  void EstimatorDefaultsRead();
  void FocusTake(unsigned long camera);
  void FocusPredict(unsigned long camera, unsigned long other);
  void EstimateToFrame(unsigned long camera, bool sensing);
  bool EstimatorUpdateAsked(unsigned long camera, unsigned long other) const;
  void SyncLogWrite(unsigned long a, unsigned long b);
  void DistortionRefresh();
  // Both lenses' working parameters into a camera's frame: whole, or
  // without the crop's words.
  void DistortionToFrame(sDualDistortionFrameMeta* f, unsigned long camera, bool whole);
  void FocusReferenceHandOff(unsigned long camera, sDistortionCalData const& cal);

  // The two bracket records and the held request, made at the first
  // bracket request.
  bool BracketRecordsGet();

  sDualSyncBlock block[kSyncCameras];
  sAEMetaData* matched[kSyncCameras];
  sAEMetaData* bracketRecord[2] = {};
  sAEMetaData* bracketRequest = nullptr;
  u8 bracketPending = 0;
  u32 masterCamera, leadCamera;
  u64 captureCount;
  float ratio, maxRatio;
  u8 ratioLock;
  u32 updateCounter;
  u32 startCountdown;
  u32 statusWord;
  int updateResult;
  u64 masterFrameStart;
  CAMSAFWrapper* estimator = nullptr;
  u64 estimatorStart = 0;  // us, the ISP time base
  float estimatorElapsed = 0;
  float estimatorSlope = 2.72f, estimatorOffset = -4.2f;
  u8 estimatorStarted = 0;
  u32 logWritten = 0;
  sDualFocus focus[kSyncCameras] = {};
  i32 focusDistance[kSyncCameras] = {};
  i32 pairFocusDistance = 0;
  i32 focusReference[kSyncCameras] = {};
  u8 focusReferenceValid[kSyncCameras] = {};
  u32 distortionRefreshes = 0, cropWindows = 0;
  u16 imageSizeGiven[kSyncCameras][2] = {};
  sDistortion lensParams[kSyncCameras] = {};
  i32 fed[2] = {0, 0};  // the last pair the estimator was given (mapped, Q16)
  u8 fedValid = 0;
};

// The front colour and infrared cameras. Synchronised, the infrared sensor
// follows the colour sensor's frames: the colour camera is the timing
// master of the signal routing, the infrared camera its timing slave, and
// an infrared frame that runs ahead waits for the colour raw frame.
class CImageCaptureVunoDualFront;

struct sFrontSyncBlock {
  u64 skipCountdown;
  u32 camera;
  CImageCaptureVunoDualFront* owner;
  u8 skip;
  u8 captureFrame;
  u8 firstFrame;
  u8 alternation;
  u32 frameTime;
};

class CImageCaptureVunoDualFront : public CImageCaptureVunoDual {
 public:
  enum : u32 {
    kPropOutputMode = 1289,
    kPropSyncMode = 1331,
    kPropSensorSyncMaster = 1333,
    kPropLeadCamera = 1334,
    kSyncCameras = 2,
    kTimingMaster = 0,
    kTimingSlave = 1,
  };
  // Master events: 21 sync start, 0 capture frame, 2 colour raw frame
  // written, 3 colour frame start, 6 infrared frame end while the infrared
  // slave is ahead, 7 infrared frame end in step, 8 colour frame end while
  // not synchronised, 9 infrared frame start while the slave waits for its
  // first frame, 10 watchdog or an infrared frame end with its machine idle,
  // 19 sync exit. Slave events: 21, 12 infrared frame end while
  // synchronised, 13 infrared frame start, 16 colour frame end while the
  // master waits for the slave, 17 colour raw frame written in step, 18
  // infrared frame end while not synchronised, 20 sync exit.
  enum : u32 {
    kEvCaptureFrame = 0,
    kEvRawWritten = 2,
    kEvColourStart = 3,
    kEvIrEndAhead = 6,
    kEvIrEndInStep = 7,
    kEvColourEndFree = 8,
    kEvIrStartFirst = 9,
    kEvWatchdog = 10,
    kEvSlaveIrEnd = 12,
    kEvSlaveIrStart = 13,
    kEvSlaveColourEnd = 16,
    kEvSlaveRawWritten = 17,
    kEvSlaveIrEndFree = 18,
    kEvMasterExit = 19,
    kEvSlaveExit = 20,
    kEvSyncStart = 21,
  };
  enum : u32 {
    kStateIdle = 0,
    kStateStarting = 1,
    kStateSynced = 4,
    kStateWaitSlave = 5,
    kStateSlaveAhead = 6,
    kStateSlaveAheadOfMaster = 7,
    kStateWaitFrameEnd = 8,
    kStateOutOfStep = 9,
    kStateWaitFirstFrame = 6,
  };

  CImageCaptureVunoDualFront(char const* name, CObject* parent, int priority, unsigned long baseChannel,
                             unsigned long cameras);
  ~CImageCaptureVunoDualFront() override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int SignalProcessor(long semaphore) override;
  int FrameSkipGet(unsigned long camera) override;
  void CameraRestarted(unsigned long camera) override;
  // Input 0 while a synchronisation mode is set: an exposure result carrying
  // a bracket request becomes the pair's bracket request (both cameras at
  // the next synchronous update); a request of more entries than a record
  // lists is refused and logged. Anything else goes to its camera.
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;

  // Starts the machines while a synchronisation mode is set.
  void TriggerSyncStart();
  // The bracket `request` for the infrared camera (`camera` 0, `other` 1).
  // Kinds 5-7: each entry is the infrared camera's own frame (its frame
  // length kept 3 colour lines short of the colour frame), an entry asking
  // for a leading bracket taking the running cycle's next units along.
  // Other kinds: each entry is the colour entry, the infrared frame at the
  // colour exposure and gains. Answers -1 when a camera, its sensor or the
  // records are missing, the count is above kAEBracketMax, or an entry
  // could not be queued.
  int ProcessBracketingRequest(unsigned long camera, unsigned long other, sAEMetaData const* request);
  // Frames the pending bracket holds back (0: no bracket pending).
  u64 BracketCaptureCountGet() const { return bracketPending ? captureCount : 0; }
  // Byte of a bracket entry that asks for a leading bracket.
  static constexpr u32 kEITLeadingBracket = 92;
  // One synchronous update (camera 0, the colour camera): the infrared
  // sensor started as the slave, or the colour camera's held exposure
  // applied and the infrared camera's held exposure re-timed to the colour
  // frame (mode 1) or passed on as metadata only (mode 2). Answers the
  // cameras that run this frame.
  int MasterSlaveSynchronousUpdate(unsigned long camera);
  // At each synchronous update: the colour sensor's optical centre into
  // the colour frame's distortion fields.
  void OpticalCentreToFrame();
  // The infrared frame length the last update gave (mode 1; 0: none).
  u32 InfraredFrameLengthGet() const { return irFrameLength; }
  sFrontSyncBlock const* SyncBlockGet(unsigned long camera) const {
    return camera < kSyncCameras ? &block[camera] : nullptr;
  }

  u32 SyncModeGet() const { return synchronizedUpdate; }
  u32 LeadCameraGet() const { return leadCamera; }
  u32 SensorSyncMasterGet() const { return sensorSyncMaster; }
  u32 UpdateCounterGet() const { return updateCounter; }
  u32 StatusWordGet() const { return statusWord; }
  // Frame ends each camera processed (the routing's decisions).
  u32 FrameEndsProcessed(unsigned long camera) const { return camera < kSyncCameras ? endsProcessed[camera] : 0; }
  long WrapperSignal() const override { return watchdogSignal; }
  // The watchdog: armed for three infrared frame times at each infrared
  // frame end while synchronised (not with a replay input, and not by a
  // frame end that finds the slave out of step); its expiry is event 10 to
  // the master machine. An expiry that finds the infrared slave waiting for
  // a colour raw frame (ahead or out of step) lets the infrared camera run
  // free, its frames processed on their own, until a colour raw frame is
  // written again: then it is synchronised again.
  void WatchdogRestart();
  u32 WatchdogMsGet() const { return watchdogMs; }
  u32 WatchdogExpiriesGet() const { return watchdogExpiries; }
  // Whether the watchdog let the infrared camera run free, and how often.
  bool InfraredReleasedGet() const { return irReleased != 0; }
  u32 InfraredReleasesGet() const { return irReleases; }
  // Three frame times at a rate in 1/256 fps, in ms; 0 for rate 0.
  static u32 WatchdogMs(u32 rateQ8) { return rateQ8 != 0 ? 3 * (256000u / rateQ8) : 0; }

  static int FSMMasterHWSyncTrigger(void* context);
  static int FSMMasterCaptureFrame(void* context);
  static int FSMMasterSyncProcessFrame(void* context);
  static int FSMMasterSyncingRising(void* context);
  static int FSMMasterSyncExit(void* context);
  static int FSMSlaveHWSyncTrigger(void* context);
  static int FSMSlaveFirstSyncingRising(void* context);
  static int FSMSlaveSyncProcessFrame(void* context);
  static int FSMSlaveSyncingRising(void* context);
  static int FSMSlaveErrorHandling(void* context);
  static int FSMSlaveSyncExit(void* context);

 private:
  bool SyncCommand(u32 property, u32 value, u8* args, bool write);
  void SyncStop(bool keepMode);
  // The camera processes its own frame end now.
  void ProcessFrameEnd(unsigned long camera);

  sFrontSyncBlock block[kSyncCameras];
  u32 sensorSyncMaster, leadCamera;
  u64 captureCount;
  u32 updateCounter, startCountdown, statusWord;
  u32 endsProcessed[kSyncCameras];
  sAEMetaData* irRecord = nullptr;  // made at the first update that needs it
  u32 irFrameLength = 0;
  // The infrared frame is re-timed at the next update with both sensors
  // streaming though neither camera holds an exposure (set at sync start).
  u8 irMatchPending = 0;
  // The bracket records (infrared, colour) and the held request, made at
  // the first bracket request.
  bool BracketRecordsGet();
  sAEMetaData* bracketRecord[2] = {};
  sAEMetaData* bracketRequest = nullptr;
  u8 bracketPending = 0;
  CLKBLK* watchdog = nullptr;
  long watchdogSignal = 0;
  u8 watchdogReserved = 0;
  u32 watchdogMs = 0;
  u32 watchdogExpiries = 0;
  // The infrared slave let go by the watchdog while it waited for a colour
  // frame that did not come.
  u8 irReleased = 0;
  u32 irReleases = 0;
  // The watchdog's expiry: event 10, and the waiting slave let go.
  void WatchdogExpired();
  // A colour raw frame after the slave was let go: synchronised again.
  void InfraredResync();
};
