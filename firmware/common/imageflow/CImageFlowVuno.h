// The image flow of this generation, as the camera controller uses it: the
// graph of filters and pipes of every camera channel, the back end, channel
// set-up, binding, flow connections, buffer provisioning, start, stop and
// tear-down. Filters of subsystems that are not part of this image yet are
// their skeletons: the graph is wired to them, their own operations fail.
#pragma once

#include "common/imageflow/ImageFlowPipeTable.h"
#include "lumo/CObject.h"

class CBufferPool;
class CBufferPoolDiscrete;
class CBufferPoolDynamicManager;
class CBufferPoolStatic;
class CPipe;
class CSyncSink;
class CICBase;
class CMultiFilter;
class CFilter;
class CAENorrow;
class CAENorrowIR;
class CAWBNorrow;
class CAFNorrow;
class CLSC2;
class CToneCurve;
class CDPCNorrowVodo;
class CLTMVodo;
class CFramevaultVodo;
class CBEFDProcVuno;
class CBEFDProcessorVuno;
class CPDAF;
class CAlgoControlVuno;
class CAlgoControlBayerProc;
class CAlgoControlNoiClrProc;
class CAlgoControlBESProc;
class CAlgoControlBEFDProc;
class CAlgoControlFEStat;
class CIspEngineAgentVuno;
class CIspEngineDCNAgentVuno;
class CIspConvPerfModelVuno;
class CIspEngineClientVuno;
class CDpmProcVuno;
class CKeypointVuno;
class CFDDcnProcVuno;
class CDcnAttnVuno;
class CGDEProc;
class FOD;
class CDepthHistProc;
class CLensControllerVuno;
class CMotionCaptureSNC;
class CImageCaptureVunoDualPrime;
class CImageCaptureVunoDualFront;
class CFEStatVuno;
class CVisionResizeVuno;

// One camera channel of the image flow.
struct sImageFlowChannelDescr {
  u32 streamingMode;
  u32 sensorWord;
  u8 sensorBytes[4];
  u32 depth;
  u32 constant2;
  CICBase* hIC;
  CAENorrow* hAE;
  CAFNorrow* hAF;
  CAWBNorrow* hAWB;
  CLSC2* hLSC;
  CToneCurve* hGammaCurve;
  CDPCNorrowVodo* hDpc;
  CLTMVodo* hLTM;
  CBEFDProcessorVuno* hFDProc;
  CDepthHistProc* hDepthHist;  // the depth-histogram processor: none on this generation
  CBufferPool** (*pool)[FILTER_COUNT];
  CPipe** (*pipe)[FILTER_COUNT];  // null while the channel is not set up
  u8 initialised;
  u8 streaming;
  u8 generalProcess;
  u8 dual;
  u8 fdEnabled;
  u8 further[3];
  u8 commonHRBuffer;
  u8 bound;
};

// What the host lends a channel (BindDynamicBufferPool ids).
enum CImageFlowDynamicPooID : u32 {
  IMAGEFLOW_DYN_POOL_META = 0,
  IMAGEFLOW_DYN_POOL_PREVIEW = 1,
  IMAGEFLOW_DYN_POOL_FACEDET = 2,
  IMAGEFLOW_DYN_POOL_SENSOR_RAW = 3,
  IMAGEFLOW_DYN_POOL_STAT = 4,
  IMAGEFLOW_DYN_POOL_RAW_PROC = 5,
  IMAGEFLOW_DYN_POOL_YCC_PROC_DMA = 6,
  IMAGEFLOW_DYN_POOL_CAPTURE_OUTPUT = 7,
  IMAGEFLOW_DYN_POOL_FULL_RES_META = 8,
  IMAGEFLOW_DYN_POOL_PREVIEW_SCL1 = 9,
  IMAGEFLOW_DYN_POOL_GDE0 = 12,
  IMAGEFLOW_DYN_POOL_GDE1 = 13,
  IMAGEFLOW_DYN_POOL_GDE2 = 14,
  IMAGEFLOW_DYN_POOL_GDE3 = 15,
  IMAGEFLOW_DYN_POOL_GDE4 = 17,
  IMAGEFLOW_DYN_POOL_CAPTURE_OUTPUT_YCC = 19,
  IMAGEFLOW_DYN_POOL_RENDERED_RAW = 20,
  IMAGEFLOW_DYN_POOL_VISION_RESIZE_RAW = 21,
};

// The controller's pipes a channel takes in (BindInput values).
enum eCImageFlowInput : u32 {
  IMAGEFLOW_INPUT_REPROCESS = 0,
  IMAGEFLOW_INPUT_OFFLINE_FD = 1,
  IMAGEFLOW_INPUT_USER_AGENT = 2,
  IMAGEFLOW_INPUT_GENERAL_PROCESS = 3,
  IMAGEFLOW_INPUT_USER_AGENT_GPGP = 4,
  IMAGEFLOW_INPUT_OFFLINE_FD_DCN = 5,
};

enum eLocalRawPool : i32 { RAW_POOL_NONE = -1, RAW_POOL_COMMON_DUAL_PRIME = 0, RAW_POOL_LOCAL = 1 };

class CImageFlow : public CObject {
 public:
  CImageFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* poolManager,
             unsigned long channelCount);
  ~CImageFlow() override;
  using CObject::Info;
  int Info() const override;
  // Everything its constructor makes was made (its maker deletes it
  // otherwise).
  bool Ready() const { return !flowShort && InTree(); }

  // Per-channel objects (null when none).
  virtual CObject* ICGet(unsigned long channel);
  virtual CObject* AEGet(unsigned long channel);
  virtual CObject* AFGet(unsigned long channel);
  virtual CObject* AWBGet(unsigned long channel);
  virtual CObject* MotionCaptureGet();
  virtual CObject* LensControllerGet();
  // Sensor information of a channel (null when none), its presence and the
  // hardware set-up of a channel.
  virtual void const* GetSensorInfo(unsigned long channel);
  virtual bool SensorAvailable(unsigned long channel) const;
  virtual int SetupHardware(unsigned long channel);
  virtual int WaitHardware(unsigned long channel);
  virtual int TeardownHardware(unsigned long channel);

  virtual int Setup();
  virtual int SetupAE();
  virtual int SetupAWB();
  virtual int TearDown();
  virtual int Start();
  virtual int Stop();
  virtual int Reset(unsigned long channel);
  virtual int Init(unsigned long channel);
  virtual int DeInit(unsigned long channel);
  virtual int ChannelSetup(unsigned long channel, int depth);
  virtual int ChannelTearDown(unsigned long channel);
  virtual int ChannelStart(unsigned long channel, int mode);
  virtual int ChannelStop(unsigned long channel);
  virtual int BindNotificationChannel(unsigned long channel, CPipe* pipe);
  virtual int BindInput(unsigned long channel, eCImageFlowInput input, CPipe* pipe);
  virtual int BindDynamicBufferPool(unsigned long channel, CImageFlowDynamicPooID id, CBufferPool* pool);
  virtual int CreateProcessBackEnd();
  virtual int DeleteProcessBackEnd();
  virtual int Bind(unsigned long channel);
  virtual int Unbind(unsigned long channel);
  virtual void LocalRawPoolSelect(unsigned long channel, eLocalRawPool pool);

  CSyncSink* SinkGet() const { return sink; }
  sImageFlowChannelDescr const* ChannelDescrGet(unsigned long channel) const;
  // The channel's depth-histogram processor (null when none). The filter is
  // not part of this system: one that joins from outside attaches itself
  // (null detaches it); false for a channel without a descriptor.
  CDepthHistProc* DepthHistProcGet(unsigned long channel) const;
  bool DepthHistProcAttach(unsigned long channel, CDepthHistProc* filter);
  CPipe* ChannelPipeGet(unsigned long channel, u32 filter, u32 index) const;
  CBufferPool* ChannelPoolGet(unsigned long channel, u32 filter, u32 index) const;
  unsigned long ChannelCount() const { return channelCount; }
  u64 ChannelStartCount() const { return channelStartCnt; }
  // Back-end objects (null until CreateProcessBackEnd).
  CFramevaultVodo* FramevaultGet() const { return hFramevault; }
  CBEFDProcVuno* FDProcMapGet() const { return hFDProcMap; }
  CPDAF* PDAFGet() const { return hPDAF; }
  CMultiFilter* VideoFlowGet() const { return mpVideoFlow; }
  CMultiFilter* StillFlowGet() const { return mpStillFlow; }
  CAlgoControlVuno* AlgoControlGet() const { return mpAlgoControl; }

  enum : u32 { kChannelsMax = 4 };
  static u64 channelSetupCnt;
  static u64 fdActiveCnt;
  static CBufferPoolStatic* fdMapPool;
  static void* pFDMapMem;
  static long mutex;
  static constexpr u32 rawAlignment = 64;
  static constexpr u32 rawCompAlignment = 128;
  static constexpr u32 nhfdSize = 4599936;
  static constexpr u32 fdAlignment = 8;

 protected:
  bool ChannelValid(unsigned long channel, char const* what) const;
  // The capture object's hardware description of a channel: true when it
  // answers and reports a sensor, with the sensor's kind (1: infrared).
  bool CaptureSensorKindGet(unsigned long channel, u32* kind) const;
  // The generation-neutral part of a channel's set-up: descriptor, the pool
  // arrays and pools of filters 0 to 10, and every pipe of the table.
  int ChannelSetupCommon(unsigned long channel, int depth, bool extraToneCurveBuffer);
  void ChannelTearDownCommon(unsigned long channel);
  int BindSink(unsigned long channel);
  int UnbindSink(unsigned long channel);

  int priority;
  CBufferPoolDynamicManager* poolManager;
  unsigned long channelCount;
  CSyncSink* sink;
  sImageFlowChannelDescr* chDescr;
  bool flowShort = false;
  CFramevaultVodo* hFramevault;
  CBEFDProcVuno* hFDProcMap;
  CPDAF* hPDAF;
  CMultiFilter* mpVideoFlow;
  CMultiFilter* mpStillFlow;
  CAlgoControlVuno* mpAlgoControl;
  u64 fdMapPoolSize;
  u64 channelStartCnt;
  u64 mbnrChannelMask;
  u32 fdMapPoolHandle;
};

// Host memory with the handle it is freed by.
struct sImageFlowHostBlock {
  void* address;
  u32 handle;
};

// The generation's part of a channel descriptor.
struct sImageFlowChannelDescrVuno {
  CFEStatVuno* hFEStat;
  CVisionResizeVuno* hVisionRes;
  CAlgoControlFEStat* hAlgoCtrlFEStat;
  u8 bookkeeping;
  u64 words[2];
  sImageFlowHostBlock icRawBufferOut[16];
  u64 rawCount;
  u64 rawSize;
  void* statsOutputBuffer;
  u64 statsOutputBufferSize;
  void* hithOutputBuffer;
  u64 hithOutputBufferSize;
  void* hithOutputBufferStill;
  u64 hithOutputBufferStillSize;
  u8 secondaryStatEnable;
  u8 secondaryStatSecond;
  u32 connectionType;
  CIspEngineClientVuno* pIspEngClient;
  sImageFlowHostBlock ctfRef[2];
  u64 ctfRefSize;
  i32 localRawPool;
  u8 extendedRaw;
  u8 noiseReduction;
};

// What Setup creates for the whole flow.
struct sImageFlowDescrCommon {
  CBufferPool** motionCapturePool;
  CPipe** motionCaptureOutuPipe;
  CBufferPool* motionCaptureInPool;
  CPipe* motionCaptureInPipe;
  sImageFlowHostBlock visSDetKeyBuffer;
  sImageFlowHostBlock dpmBuffer;
  sImageFlowHostBlock gdeBuffer;
  sImageFlowHostBlock gdeGmsInternalBuffer;
  sImageFlowHostBlock downScaleRawBuffer;
  sImageFlowHostBlock irBuffer;
  u64 sbsLowSize;
  u64 sbsHighSize;
  sImageFlowHostBlock nrLow[2];
  u32 nrLowCount;
  sImageFlowHostBlock nrHigh[2];
  u32 nrHighCount;
};

// Shared pools of the flow (buffPools).
enum : u32 {
  BUFFPOOL_FV_META = 0,
  BUFFPOOL_DPC_STAT = 1,
  BUFFPOOL_RGBHIST = 2,
  BUFFPOOL_STATIC_DPC = 3,
  VunoBUFFPOOL_DPM = 7,
  VunoBUFFPOOL_GDE = 8,
  VunoBUFFPOOL_GDE_INTERNAL = 9,
  VunoBUFFPOOL_DOWNSCALE_RAW = 10,
  VunoBUFFPOOL_HPP = 11,
  VunoBUFFPOOL_ALGO_BUF = 12,
  VunoBUFFPOOL_IR_GDE = 13,
  VunoBUFFPOOL_VISSDET_KEY = 14,
  VunoBUFFPOOL_SBS_LOW = 15,
  VunoBUFFPOOL_SBS_HIGH = 16,
  VunoBUFFPOOL_COUNT = 17,
};

enum eImageFlowConnectionType : u32 {
  IMAGEFLOW_CONNECTION_DEFAULT = 0,
  IMAGEFLOW_CONNECTION_HDR = 1,
  IMAGEFLOW_CONNECTION_AWB = 2
};

class CImageFlowVuno : public CImageFlow {
 public:
  // What a set-up step answers (logged) when the heap had no room for what
  // it makes; other failures answer -1.
  static constexpr int kNoMemory = -12;
  CAlgoControlBESProc* BESProcGet() const { return hBESProc; }
  CAlgoControlBayerProc* BayerProcGet() const { return hBayerProc; }
  CAlgoControlNoiClrProc* NoiClrProcGet() const { return hNoiClrProc; }
  CAlgoControlBEFDProc* BEFDProcGet() const { return hBEFDProc; }
  CImageFlowVuno(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* poolManager,
                 unsigned long channelCount);
  ~CImageFlowVuno() override;
  using CObject::Info;
  int Info() const override;

  CObject* MotionCaptureGet() override;
  CObject* LensControllerGet() override;
  CAlgoControlFEStat* AlgoCtrlFEStatGet(unsigned long channel) const;
  CFEStatVuno* FEStatGet(unsigned long channel) const;
  CDpmProcVuno* DpmProcGet() const { return hDpmProc; }
  int MotionCaputreInputInfoGet(CBufferPool** pool, CPipe** pipe);

  int CreateProcessBackEnd() override;
  int DeleteProcessBackEnd() override;
  int Setup() override;
  int SetupAE() override;
  int SetupAWB() override;
  int TearDown() override;
  int Init(unsigned long channel) override;
  int DeInit(unsigned long channel) override;
  int SetupHardware(unsigned long channel) override;
  int WaitHardware(unsigned long channel) override;
  int TeardownHardware(unsigned long channel) override;
  int BindICMotionCapture(unsigned long channel);

  int ChannelSetup(unsigned long channel, int depth) override;
  int ChannelTearDown(unsigned long channel) override;
  // A set-up that succeeded here but failed in the controller, taken back
  // with its FD processor.
  int ChannelSetupUndo(unsigned long channel);
  int Bind(unsigned long channel) override;
  int Unbind(unsigned long channel) override;
  int BindInput(unsigned long channel, eCImageFlowInput input, CPipe* pipe) override;
  int BindDynamicBufferPool(unsigned long channel, CImageFlowDynamicPooID id, CBufferPool* pool) override;
  int BindFEStatSecondary(unsigned long channel, u32 enable, u32 second);
  int DualStatBindingReset(unsigned long channel);
  int MakeFlowConnection(unsigned long channel, u32 type, u32 controllerStats, bool networkFromController);
  int RestoreDefautFlowConnection(unsigned long channel, u32 type);
  int StreamingModeSet(unsigned long channel, u32 mode, bool pairedStats, bool dual);
  int StatAlgoControlEnable(unsigned long channel, u32 enable);
  void LocalRawPoolSelect(unsigned long channel, eLocalRawPool pool) override;

  int Start() override;
  int Stop() override;
  int ChannelStart(unsigned long channel, int mode) override;
  int ChannelStop(unsigned long channel) override;

  // Buffer provisioning.
  int FPCBufferMalloc(unsigned long channel);
  int AFEBufferMalloc(unsigned long channel);
  int FPCBufferFree(unsigned long channel);
  int AFEBufferFree(unsigned long channel);
  int StatsBufferMalloc(unsigned long channel);
  int StatsBufferFree(unsigned long channel);
  int HITHBufferMalloc(unsigned long channel);
  int HITHBufferFree(unsigned long channel);
  int ImageCaptureLocalRawOutEnable(unsigned long channel, u32 stride, u32 width, u32 lines, u32 count, bool extended,
                                    bool b);
  int ImageCaptureLocalRawOutDisable(unsigned long channel);
  int ImageCaptureNonImageEnable(unsigned long channel) { return 0; }
  int ImageCaptureNonImageDisable(unsigned long channel) { return 0; }
  void* CTFBufferMalloc(unsigned long channel, u32 size, u32 stride);
  int CTFBufferFree(unsigned long channel);
  int RequestMBNRBuffers(unsigned long channel, u32 a, u32 b);
  int ReleaseMBNRBuffers();
  int AllocateDPMBuffers();
  int AllocateGDEBuffers();
  int AllocateFDMapPool();
  int FreeFDMapPool();

  // Offline processing and face detection.
  int GeneralProcessStart(unsigned long channel);
  int GeneralProcessStop(unsigned long channel);
  int FDEnable(unsigned long channel, u32 mask);
  int FDDisable(unsigned long channel, u32 mask);
  int FDStart(unsigned long channel, u32 mask);
  int FDStop(unsigned long channel, u32 mask);
  u32 FDBufferOutputSize() const { return 4096; }
  int Reset(unsigned long channel) override;
  u64 MBNRChannelMask() const { return mbnrChannelMask; }

  sImageFlowChannelDescrVuno const* ChannelDescrVunoGet(unsigned long channel) const;
  sImageFlowDescrCommon const* DescrCommonGet() const { return descrCommon; }
  CBufferPool* SharedPoolGet(u32 index) const { return index < VunoBUFFPOOL_COUNT ? buffPools[index] : nullptr; }
  CBufferPoolDiscrete* CommonRawPoolGet(u32 i) const { return i < 2 ? commonRawPool[i] : nullptr; }
  CBufferPoolStatic* FPCPoolGet() const { return icFPCBufferPool; }
  CBufferPoolStatic* AFEPoolGet() const { return icAFEBufferPool; }
  CLensControllerVuno* LensController() const { return hLensController; }
  CImageCaptureVunoDualPrime* ICDualPrimeGet() const { return hICDualPrime; }
  CImageCaptureVunoDualFront* ICDualFrontGet() const { return hICDualFront; }
  CIspEngineAgentVuno* UserAgentGet() const { return hUserAgent; }
  CIspEngineDCNAgentVuno* DcnAgentGet() const { return hDcnAgent; }
  CGDEProc* GDEProcGet() const { return hGDEProc; }
  FOD* FODGet() const { return hFOD; }
  CKeypointVuno* KeypointGet() const { return hKeypoint; }
  CFDDcnProcVuno* FDDcnProcGet() const { return hFDDcnProc; }
  CDcnAttnVuno* ADDcnProcGet() const { return hADDcnProc; }

  // The statistics and histogram buffer sizes a channel needs (from its
  // statistics filter and its noise/colour adapter).
  struct sBufferNeed {
    u32 size;
    u32 alignment;
  };
  virtual int StatsNeedGet(unsigned long channel, sBufferNeed* need);
  virtual int HITHNeedGet(unsigned long channel, sBufferNeed* need);

  enum : u32 { kCommonRawBuffersMax = 48, kLocalRawBuffersMax = 16 };

  // What the camera controller's channel set-up and host pools use: the
  // sink binding around host-pool recycling, the depth metadata size (no
  // depth engine on this generation: none) and the common raw buffer choice.
  using CImageFlow::BindSink;
  using CImageFlow::UnbindSink;
  u32 GetDepthMetaDataBufferSize(unsigned long) const { return 0; }
  int EnableCommonHRBuffer(unsigned long channel, bool on);

 protected:
  // Binding of one table entry's producer or consumer; of every pool slot.
  int EndBind(unsigned long channel, sImageFlowEndpoint const& end, bool output, CPipe* pipe);
  int EndBindPool(unsigned long channel, u32 end, u32 port, u32 index, CBufferPool* pool);
  bool BoundByBind(unsigned long channel, sImageFlowPipeEntry const& e, bool producer) const;
  int BindPools(unsigned long channel, bool unbind);
  bool OwnPipe(unsigned long channel, CPipe const* pipe) const;
  int PairBindingsRelease(unsigned long channel);
  CPipe* Pipe(unsigned long channel, u32 filter, u32 index) const { return ChannelPipeGet(channel, filter, index); }
  CBufferPool* Pool(unsigned long channel, u32 filter, u32 index) const {
    return ChannelPoolGet(channel, filter, index);
  }
  static unsigned long Paired(unsigned long channel) { return channel == 0 ? 1 : 0; }
  void ChannelPoolsDelete(unsigned long channel);
  // The motion capture's pools and pipes of the flow-wide set-up.
  int MotionSetup();
  // Init's filters of the channel, and their removal when one is missing.
  int InitFilters(unsigned long channel);
  // The AF filter's focus history buffers, when the channel's module asks.
  void AFHistoryRequest(unsigned long channel);
  void ChannelFiltersDrop(unsigned long channel);
  // What ChannelSetup built, released; `counted`: the channel was counted
  // among those set up.
  void ChannelRelease(unsigned long channel, bool counted);
  int ChannelBuild(unsigned long channel, int depth);

  CBufferPool* buffPools[VunoBUFFPOOL_COUNT];
  CAlgoControlBayerProc* hBayerProc;
  CAlgoControlNoiClrProc* hNoiClrProc;
  CAlgoControlBESProc* hBESProc;
  CIspEngineAgentVuno* hUserAgent;
  CDpmProcVuno* hDpmProc;
  CKeypointVuno* hKeypoint;
  CIspEngineDCNAgentVuno* hDcnAgent;
  CIspConvPerfModelVuno* hDcnPerfEstimator;
  CFDDcnProcVuno* hFDDcnProc;
  CMultiFilter* hGAZNDcnProc;  // none on this generation
  CDcnAttnVuno* hADDcnProc;
  CLensControllerVuno* hLensController;
  CMotionCaptureSNC* hMotionCapture;
  CImageCaptureVunoDualPrime* hICDualPrime;
  CImageCaptureVunoDualFront* hICDualFront;
  CGDEProc* hGDEProc;
  FOD* hFOD;
  CAlgoControlBEFDProc* hBEFDProc;
  CAFNorrow* hAF;
  CAENorrow* hAEBCAM;
  CAENorrow* hAEFCAMRGB;
  CAENorrowIR* hAEFCAMIR;
  CAWBNorrow* hAWBBCAM;
  CAWBNorrow* hAWBFCAMRGB;
  sImageFlowHostBlock icFPCBufferMem;
  sImageFlowHostBlock icAFEBufferMem;
  CBufferPoolStatic* icFPCBufferPool;
  CBufferPoolStatic* icAFEBufferPool;
  CBufferPoolDiscrete* commonRawPool[2];
  sImageFlowHostBlock commonRawBuffer[2][kCommonRawBuffersMax];
  u64 commonRawCount[2];
  u64 commonRawBufSize[2];
  sImageFlowChannelDescrVuno* chDescrVuno;
  sImageFlowDescrCommon* descrCommon;
};
