// The frame history: keeps the recent frames of every channel with all their
// buffers, sends each frame on at once as the streaming frame and, when the
// host asks for a still, captures a kept frame instead of a new one. The
// object created is CFramevaultVodo, which adds the pairing of the frames of
// synchronised cameras.
#pragma once

#include "filters/Framevault/FramevaultFrameMeta.h"
#include "lumo/CFifo.h"
#include "lumo/CMsgQueue.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CBuffer;

// A queued frame: the framework entry (kind 1, pin, buffer list, extra
// bytes) and its age in frames.
struct sFrameDescriptor {
  sEntry entry;
  u32 age;
  u32 reserved;
};
static_assert(sizeof(sFrameDescriptor) == 208, "frame descriptors are 208 bytes");

// A frame waiting for its partners in a sync queue.
struct sMSFrameDescriptor {
  sEntry entry;
  u32 captureStatus;
  u8 previewOnly;
  u8 reserved[3];
};
static_assert(sizeof(sMSFrameDescriptor) == 208, "sync entries are 208 bytes");

#pragma pack(push, 1)
// The capture request (command 5).
struct sFramevaultSnapShot {
  u32 header;  // mirrors the command header; not read
  u32 channelWord;
  u16 retain;
  u16 frameCount;
  u16 selectionType;
  u64 timestamp;
  u32 bracketingMode;  // all ones: none
  u32 captureFlags;    // bit 16 keep the held buffers, bit 17 bracketing active
  u32 explicitList;
  u8 frameIndex[8];
  u32 frameType[8];
};
#pragma pack(pop)

// The argument area of a frame-history command: the channel word, the status
// the handler leaves, then the command's own arguments and results.
struct sFramevaultCmdArgs {
  u32 channel;
  s32 status;  // 0 done; 1 a refused capture; -1 a refused command
  u8 p[148];
};
static_assert(sizeof(sFramevaultCmdArgs) == 156, "the command argument area");

enum eFramevaultCmd : u32 {
  kFvCmdReset = 0,
  kFvCmdPropertyWrite = 1,
  kFvCmdPropertyRead = 2,
  kFvCmdRegisterBankOpModeSet = 3,
  kFvCmdDepthSet = 4,
  kFvCmdSnapShot = 5,
  kFvCmdGeneralProcessSessionStart = 6,
  kFvCmdGeneralProcessSessionStop = 7,
  kFvCmdFlushCapturedFrames = 8,
  kFvCmdCaptureConfig = 9,
  kFvCmdFlushMasterSlaveSyncFrames = 10,
  kFvCmdMSControlEnable = 11,
  kFvCmdSuspendQueue = 12,
  kFvCmdPTSRangeGet = 13,
  kFvCmdLockLTM = 14,
  kFvCmdReleaseInternalBuffers = 15,
  kFvCmdSlaveCameraProcessingConfig = 16,
  kFvCmdBracketingTuningSet = 17,
  kFvCmdGDEEnable = 18,
  kFvCmdEnqueueFrameEnable = 19,
  kFvCmdMultiCamSessionsCreate = 20,
};

enum eFramevaultProperty : u32 {
  kFvPropAttachOldFrame = 3328,
  kFvPropMultiCamEnable = 3329,
  kFvPropPassPacing = 3330,
  kFvPropFlag3331 = 3331,
  kFvPropKind2Marking = 3332,
  kFvPropSuspended = 3333,
  kFvPropEnqueueEnabled = 3334,
  kFvPropStillCaptureMask = 3335,
};

class CFramevault;

struct ChFramevaultDescr {
  CFramevault* owner;
  u64 channel;
  CMsgQueue* queue;
  u32 bankToggle;
  u32 bankMode;
  u64 depth;
  u64 hostPool, gpPool, hueMapPool;
  u8 attachOldFrame;
  u32 settingId;
  CBuffer* stored[4];  // 1 the last LTM buffer, 2 the last tone-curve buffer
  CMsgQueue* settingCache;
  // The record of the frame whose setting the cache holds (the frame
  // history's own copy, on the framework heap; null until a setting is
  // cached): general processing takes the stream's windows, formats and
  // set-ups from it.
  sMetaData* settingMeta;
  u32 captureMode, requestedCaptureMode;
  u8 passPacing, passPacingCopy, passCount, passIndex;
  u8 stopRequest;
  sFrameDescriptor* multiPassFrame;
  u8 fsmState;  // the multi-pass machine: 0 idle, 1 waiting between passes, 2 output pass
  u32 dropsInWindow, dropsTotal;
  u32 startupGrace;
  u8 flag3331;
  u8 kind2Marking;
  u8 retain;
  u32 selectionType;
  u8 suspended, suspendByCommand;
  u32 captureFlags;
  CBuffer* heldLTM;
  CBuffer* heldMeta;
  CBuffer* hueMap;
  u8 enqueueEnabled;
  u8 frontCamera;
  u8 ltmLocked;
  u8 outputsDone;
  u8 requestedIndex;
  u32 slaveProcMode;
  u32 framesMarked;
  u8 bracketingTuning[1100];
  u8 gdePairing;
};

class CFramevault : public CMultiFilter {
 public:
  // Inputs (0, 0..5), outputs (0, 0..7) and pools (0, 0..2) per channel.
  static constexpr u32 kInputs = 6, kOutputs = 8, kPools = 3, kChannels = 4;
  static constexpr u32 kNone = 0xFFFFFFFFu, kSlots = 10;
  CFramevault(char const* name, CObject* parent, int priority, u32 frames = 16);
  ~CFramevault() override;

  using CMultiFilter::Info;
  int Info() const override;
  int Stopped() override;
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  virtual void ParamReset(unsigned long channel);
  virtual void CurrentSyncInfo() {}

  // Command proxies: each posts its command to the task and waits for it.
  // The result is the handler's status (0 done, -1 refused; SnapShot 1 when
  // the capture failed).
  int Command(u32 id, sFramevaultCmdArgs* args, u32 payloadSize);
  virtual int Reset(unsigned long channel);
  int PropertyWrite(unsigned long channel, u32 property, u32 value);
  int PropertyRead(unsigned long channel, u32 property, u32* value);
  virtual int RegisterBankOpModeSet(unsigned long channel, u32 mode);
  int DepthSet(unsigned long channel, u16 depth, u16 scheme);
  int SnapShot(unsigned long channel, sFramevaultSnapShot const& request);
  virtual int FlushCapturedFrames(unsigned long channel);
  int CaptureConfig(unsigned long channel, u32 mode);
  virtual int FlushMasterSlaveSyncFrames(unsigned long channel);
  int MSControlEnable(u32 mask);
  int SuspendQueue(unsigned long channel, u16 suspend);
  int PTSRangeGet(unsigned long channel, u64* oldest, u64* newest);
  int LockLTM(unsigned long channel, bool lock);
  virtual int CmdReleaseInternalBuffers(unsigned long channel);
  int SlaveCameraProcessingConfig(unsigned long channel, u32 mode);
  int BracketingTuningSet(unsigned long channel, void const* tuning);
  int GDEEnable(unsigned long channel, bool on, bool second);
  int EnqueueFrameEnable(unsigned long channel, bool on, bool second);
  int MultiCamSessionsCreate(bool enable, u32 count, u32 const masks[3], u8 const map[4]);
  // General-processing sessions (not tied to a channel): a start takes the
  // lowest free of kGPSessions slots and answers its id (0xFFFF and -1 when
  // all are in use); a stop frees id (-1 for an id above 9) and answers the
  // slots still in use either way.
  static constexpr u32 kGPSessions = 10;
  int GeneralProcessSessionStart(u32 kind, u16* id);
  int GeneralProcessSessionStop(u16 id, u16* open);
  // The kind of an open session; false for an id that is not open.
  bool GeneralProcessSessionKind(u32 id, u32* kind) const;

  // Read-only views for the diagnostics and the tests.
  ChFramevaultDescr const* Descr(unsigned long channel) const {
    return channel < kChannels ? &descr[channel] : nullptr;
  }
  u64 QueueSize(unsigned long channel) const {
    return channel < kChannels && descr[channel].queue ? descr[channel].queue->Count() : 0;
  }
  sFrameDescriptor const* QueuedFrame(unsigned long channel, unsigned long index) const;
  u64 FramePoolFree() const { return framePool ? framePool->Count() : 0; }
  u64 SettingPoolFree() const { return settingPool ? settingPool->Count() : 0; }
  // The frame number the channel's cached setting was taken at; false when
  // the cache is empty.
  bool CachedSettingFrame(unsigned long channel, u32* frame) const;
  u32 MaxDepth() const { return maxDepth; }

  // Picking: a queue index, or kNone.
  u32 PickFramevaultFrame(unsigned long channel, u64 timestamp);
  u32 PickBestFramevaultFrame(unsigned long channel, sFrameDescriptor* const* candidates, u32 n);
  // The picked index when that frame holds a host metadata record, else the
  // nearest queued frame that holds one (in time from the request's time
  // stamp for selection type 1 unless byPosition, in queue position
  // otherwise; a tie goes to the later frame); the picked index when none
  // holds one.
  u32 NearestFrameWithHostMeta(unsigned long channel, u32 index, u64 timestamp, bool byPosition = false);
  // Whether any queued frame of the channel holds a host metadata record.
  bool HistoryHoldsHostMeta(unsigned long channel);
  // The range-expansion curve of general processing: n points over 0..65536.
  static void GenerateRangeExpansionCurve(u32* out, int n, u32 offset, float gain);

  // The levels of a general-processing request's sensor section: the black
  // level scaled to 16 bits, the black-to-white gain in 8.8, the clip factor
  // and, with range expansion, the curve's offset and gain. False for a bit
  // depth outside 1-16, a black level above full scale, or (with range
  // expansion) a white level at or below black: nothing to divide by.
  struct sGPLevels {
    u32 black16;   // at most 65535
    u32 gain88;    // (256 << bits) / (2^bits - black), 0 when black is full scale
    u32 clip;      // 14,614,272 / (65535 - black16), 0 when black16 is 65535
    float rangeGain;  // 2^bits / (white - black), with range expansion
  };
  static bool GeneralProcessingLevels(u32 black, u32 white, u32 bits, bool rangeExpansion, sGPLevels* out);
  // Request and parameter records of general processing (host format).
  enum : u32 {
    kGPRequestBytes = 56,  // through the region count
    kGPRegionBytes = 40,
    kGPRegionsPlaced = 5,
    kGPSensorBytes = 40,  // through the static defect-correction key
    kGP3ABytes = 566,     // through byte 565
    kGPRangePoints = 257,
  };

 protected:
  static sMetaData* Meta(CBuffer* b);
  static sMetaData* Meta(sFrameDescriptor* d) { return d ? Meta(d->entry.buffRef.buffers[1]) : nullptr; }
  ChFramevaultDescr* Ch(unsigned long channel) { return channel < kChannels ? &descr[channel] : nullptr; }
  CBufferPool* ChannelPool(unsigned long channel, unsigned pool) const {
    return Pool(channel * kPools + pool);
  }
  bool OutputBound(unsigned long channel, unsigned pin) const { return OutputPipe(channel * kOutputs + pin); }
  int PostList(unsigned long channel, unsigned pin, unsigned long count, CBuffer* const* buffers,
               unsigned long extraSize, void const* extra);

  // The queue.
  int PutFrameInFramevault(unsigned long channel, unsigned long pin, unsigned long count, CBuffer** buffers,
                           unsigned long extraSize, void const* extra, CBuffer** givenImage, CBuffer** givenHost,
                           sFrameDescriptor** out, bool keepDepth1, bool queueIt);
  void FlushFramevault(unsigned long channel);
  void ReleaseOneFrame(sFrameDescriptor* d);
  void ResetCaptureParams(ChFramevaultDescr* c);
  void ReleaseInternalBuffers(unsigned long channel);
  void HueMapRefresh(ChFramevaultDescr* c, sFramevaultFrameMeta const* f, CBuffer** buffers, unsigned long count);
  int StreamingFrame(unsigned long channel, unsigned long pin, unsigned long count, CBuffer** buffers,
                     unsigned long extraSize, void* extra);
  int OutputPreviewFrame(unsigned long channel, unsigned long pin, unsigned long count, CBuffer** buffers,
                         unsigned long extraSize, void const* extra, CBuffer* givenImage, CBuffer* givenHost);

  // Capture.
  int SnapShotProcess(unsigned long channel, sFramevaultSnapShot const& r);
  int ListedFramesProcess(unsigned long channel, sFramevaultSnapShot const& r, u32 also);
  virtual void FramesProcess(unsigned long channel, u32 index, int firstIndex, u32 count, u32 bracketingMode,
                             u32 frameType);
  void MarkFrame(ChFramevaultDescr* c, sFrameDescriptor* d, u32 bracketingMode, u32 frameType, bool retainPath);
  int CaptureProcess(ChFramevaultDescr* c, sFrameDescriptor* d, u32 frameType, unsigned long channel);
  int Output(ChFramevaultDescr* c, sFrameDescriptor* d, u32 word, u32 frameType, unsigned long channel);
  void SetMultiPassPerBracket(ChFramevaultDescr* c, sMetaData* copy, u32* word);
  void UpdateCaptureMode(ChFramevaultDescr* c);
  void FsmPost(ChFramevaultDescr* c, u32 event);
  void GenerateHostMetaData(sMetaData* m, CBuffer* dst, CBuffer* src, ChFramevaultDescr* c, bool newBuffer);
  void FillHostMetaData(sMetaData* m, CBuffer* host);

  // General processing: one request (image, parameter record, a buffer
  // passed through, request record) on input pin 1 of a channel.
  void GeneralProcessing(unsigned long channel, unsigned long count, CBuffer** buffers);
  void GeneralProcessingServe(unsigned long channel, unsigned long count, CBuffer** buffers);
  // The request's new metadata; false (logged) when the request cannot be
  // served: its records are short or its sensor levels have no range.
  bool GenerateMetaData(ChFramevaultDescr* c, CBuffer* param, CBuffer* request, CBuffer* meta, u32 kind,
                        u32* frame3A);
  // The setting cache, one deep per channel: an entry of the setting-cache
  // pool holding the four stored buffers (each retained) and the frame
  // number it was cached at, with a copy of that frame's record when one is
  // given. A new entry replaces the old one.
  void CacheSetting(ChFramevaultDescr* c, u32 frame, sMetaData const* meta);
  // Releases the stored buffers and every cached entry with its buffers;
  // the record copy is forgotten.
  void ClearCachedSetting(ChFramevaultDescr* c);
  // The buffers a cached entry holds go back to their filters (a stopped
  // stream's pools must be free to go); the entry, its frame number and the
  // record copy stay.
  void CachedSettingLetGo(ChFramevaultDescr* c);
  // The cached setting a request's parameter record matches: the first
  // channel (the request's own first) whose cached record has the sensor
  // tuning id given and whose entry's frame is not after `frame`; null when
  // none does. `buffers` (four, may be null) receives that entry's stored
  // buffers (slot 1 the LTM result, slot 2 the tone curve; null where the
  // entry holds none), all null when no setting matches.
  sMetaData const* CachedReference(unsigned long channel, u32 tuningId, u32 frame, CBuffer** buffers = nullptr) const;
  // The frame each channel's record copy was taken at; kNone: no copy.
  u32 settingMetaFrame[kChannels] = {kNone, kNone, kNone, kNone};
  u32 gpRangeCurve[kGPRangePoints] = {};  // the last request's range-expansion curve
  u8 gpRangeValid = 0;

  virtual void StillMaskStep(unsigned long) {}
  virtual u8 StillMaskByte() const { return 0; }

  ChFramevaultDescr descr[kChannels];
  // The frame number every frame of a multi-camera group leaves with (the
  // group master's: each camera counts its own frames); kNone outside a
  // group's output.
  u32 groupFrameId = kNone;
  struct {
    u32 kind;
    u8 inUse;
  } gpSessions[kGPSessions] = {};
  u32 maxDepth;
  CPool* framePool;
  CPool* settingPool;
  struct {
    u32 type;
    u8 inUse;
  } sessionsGP[10];
};

class CFramevaultVodo : public CFramevault {
 public:
  static constexpr u32 kSessions = 3;
  static constexpr u8 kNoSession = 255;
  CFramevaultVodo(char const* name, CObject* parent, int priority, u32 frames, u32 requests);
  ~CFramevaultVodo() override;

  using CFramevault::Info;
  int Info() const override;
  int ChannelStarted(unsigned long channel) override;
  // A member of a session streams: its frames are paired from now on.
  void EnterSync(unsigned long channel);
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  void ParamReset(unsigned long channel) override;

  u64 SyncQueueSize(unsigned long channel) const {
    return channel < kChannels && sync[channel].queue ? sync[channel].queue->Count() : 0;
  }
  u64 SyncPoolFree() const { return syncPool ? syncPool->Count() : 0; }
  u32 SessionCount() const { return sessionCount; }
  u8 SessionOf(unsigned long channel) const { return channel < kChannels ? chSession[channel] : kNoSession; }
  u8 SessionMaster(u32 s) const { return s < kSessions ? sessions[s].master : kNoSession; }
  u32 StillCaptureMask() const { return stillMask; }
  bool InSync(unsigned long channel) const { return channel < kChannels && sync[channel].inSync; }
  // Groups of frames of one sync tag that came complete.
  u32 GroupsCompleted() const { return groupsCompleted; }
  // Frames of a group that left their sync queue without it and went on
  // alone.
  u32 UnpairedFrames() const { return unpairedFrames; }

 protected:
  struct sSyncRecord {
    CMsgQueue* queue;
    sFramevaultAWB slaveAWB;
    u8 threeAMaster;
    u32 riseFrame;
    u8 inSync;
  };
  struct sSession {
    u32 channelMask;
    u32 activeMask;
    u8 master;
    u8 activeCount;
    u8 masterChanged;
  };

  void StillMaskStep(unsigned long channel) override;
  u8 StillMaskByte() const override { return (u8)pendingMask; }
  int MasterSlaveProcess(unsigned long channel, unsigned long pin, unsigned long count, CBuffer** buffers,
                         unsigned long extraSize, void* extra);
  void SendInOrder(u32 master, sMSFrameDescriptor** group, CBuffer* given[][2], sFrameDescriptor** handed,
                   bool captured, bool masterFirst, u32 frameType, u8 retain);
  void SendOneFrInSyncGroup(u32 channel, sMSFrameDescriptor* e, bool streaming, CBuffer** given,
                            sFrameDescriptor** handed, u32 master, bool captured);
  void SlaveAWBProcess(sMetaData* m);
  // Group sizes of a group whose still master pairs with the depth engine:
  // the still master and its depth partner (the other rear camera) make a
  // pair, every other member goes on alone.
  void AssignPairedChannelsForGDE(sMSFrameDescriptor** group, u32 master);
  static u32 DepthPartner(u32 master) { return master == 0 ? 1 : master == 1 ? 0 : kNone; }
  // The channel's queued frame with the sync tag, or null. Without retain
  // frames are taken from the oldest on and each one of another tag is
  // released, until one matches (it is taken out, the caller's now); with
  // retain the queue is only looked at, from position 0 up.
  sFrameDescriptor* GetSlaveFrame(unsigned long channel, u32 syncTag);
  // The multi-camera still: a request (command 5 with bit 31 of its
  // channel word), the picked frames of the session master's queue, and
  // the machine that collects each picked frame's group and sends it:
  // 0 idle, 1 collect group, 2 waiting for the next complete group,
  // 3 output group.
  int MultiSnapShotProcess(unsigned long channel, sFramevaultSnapShot const& r);
  void FramesProcess(unsigned long channel, u32 index, int firstIndex, u32 count, u32 bracketingMode,
                     u32 frameType) override;
  void MultiCapPost(u32 event);
  void FSMCheckQueue();
  void MultiCapGroupQueued(u32 master, sMSFrameDescriptor* const* group);
  // A frame of the waiting still's master channel has been handled without
  // a complete group: after kMultiCapWaitFrames of them the still stops
  // waiting. It takes the master's newest kept frame alone (its group size
  // 1, the missing-partner warning for every other member), or, with no
  // frame kept, is dropped with an error; the machine is idle again.
  void MultiCapWaitStep(u32 channel);
  void FSMOutputMultiCap();
  u32 GroupChannels() const;  // the group master's session, held to the still mask
  void GroupRelease();
  void SyncEntryRelease(sMSFrameDescriptor* e);
  // A waiting frame whose group cannot complete goes on alone: a member it
  // waits for has left sync or sent a later frame (frames come in tag
  // order), or its own channel has moved on (its next frame of a group, or
  // any frame two tags on). Nothing waits for a partner that never comes.
  bool GroupCanComplete(u32 channel, sMSFrameDescriptor* e);
  void SweepUnpaired(u32 session, u32 arriving, u32 arrivingStatus);
  // Sends a waiting frame on as a group of 1 (its metadata and host record
  // say so), with the streaming frames of its channel; the entry goes back
  // to the sync pool.
  void SendUnpaired(u32 channel, sMSFrameDescriptor* e);
  void SyncQueueFlush(unsigned long channel);
  void LeaveSync(unsigned long channel);
  void AWBDefaults(sFramevaultAWB* a);

  u32 stillMask;
  u32 pendingMask;
  sSyncRecord sync[kChannels];
  u8 multiCamEnabled;
  u8 groupMaster;
  u32 sessionCount;
  u8 channelsInSync;
  u32 groupsCompleted;
  u32 unpairedFrames = 0;
  u32 lastTag[kChannels] = {};     // each channel's newest sync tag seen
  u8 lastTagValid[kChannels] = {};
  u32 unpairedCount[kChannels] = {};  // each channel's frames sent on without their group
  u64 syncKeep;
  u64 syncDepth;
  CPool* syncPool;
  u8 chSession[6];
  sSession sessions[kSessions];
  u8 pairBySyncTag;
  sFrameDescriptor* groupFrames[kChannels];
  bool groupTaken[kChannels];  // the group frame is out of its queue (else it is only looked at)
  u8 multiCapState = 0;
  // Master frames a waiting still lets pass before it gives up on a member
  // that streams but whose frames do not arrive: about a second at 30 fps,
  // past a slave's frame-done time-out and restart.
  static constexpr u32 kMultiCapWaitFrames = 30;
  u32 waitFrames = 0;
  bool multiRequest = false;   // the frames being picked are a multi-camera still's
  sFrameDescriptor* current = nullptr;
  bool currentTaken = false;
  u32 currentIndex = 0;
  u32 currentType = 0;

 public:
  u8 MultiCapStateGet() const { return multiCapState; }
};
