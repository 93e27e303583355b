// The depth-engine processing filter: it owns the depth engine and its
// driver, queues the camera channels' input sets per channel while the
// engine is busy, answers the depth commands and properties, powers the
// engine's domain up and down with the channels, and takes the engine's
// completion on line 14. Inputs (channel x 6 + index), outputs (channel x 7
// + index), 12 pools per channel. Structured-light frames (use case 0) are
// handled, with the online calibration check, rear-portrait pairs (use
// case 1) and front-stereo pairs (use case 2).
#pragma once

#include "common/framework/CRPCClient.h"
#include "filters/GDE/CGDEDrvVuno.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"
#include "rtxcapi.h"

class CBuffer;
class CPowerControlService;
struct sMetaData;
struct _sROIInfoNode;
class ProbingPatternDetection;

enum eCGDEUseCase : u32 {
  kGDEUseCaseStructuredLight = 0,
  kGDEUseCaseRearPortrait = 1,
  kGDEUseCaseFrontStereo = 2,
  kGDEUseCaseSplitPD = 3,
  kGDEUseCaseUnknown = 4,
};

// Output configuration of command 2.
struct sGDEOutputConfig {
  u32 mode;
  u16 width, height;
  u32 flags;
};
static_assert(sizeof(sGDEOutputConfig) == 12, "output configuration");

// Holds the calibration lock for a scope (no lock: nothing held).
struct CalLock {
  RESOURCE r;
  explicit CalLock(RESOURCE res) : r(res) {
    if (r) KS_lockw(r);
  }
  ~CalLock() {
    if (r) KS_unlock(r);
  }
  CalLock(CalLock const&) = delete;
  CalLock& operator=(CalLock const&) = delete;
};

class CGDEProc : public CMultiFilter {
 public:
  enum : u32 {
    kInputs = 6,
    kOutputs = 7,
    kPools = 12,
    kChannels = 4,
    kSetBuffers = 10,
    kRings = 5,
    kRingEntries = 15,
    kRingHolds = 14,
    kLine = 14,
    kDomain = 4,
    kRegsNone = 28,
    kStack = 20480,
    kCalibrationBytes = 13128,
    kSharedBytes = 14164,
    kDumpTextBytes = 256,  // a dump's text line, where the host can read it
    // The tiled picture output a calibration check captures for its scan:
    // 2 x 656 lines of 560 bytes at a 576-byte stride for the 560 x 656
    // output.
    kTiledBytes = 797696,
  };
  static constexpr u64 kEngineBase = 0x212200000ull;

  struct sInputRecord {
    u64 channel, count;
    CBuffer* buffers[kSetBuffers];
    void* context;
    u32 held;
  };
  struct sOutputRecord {
    u32 framePin, depthPin, normalizedPin, exposurePin, splitPin;
    u64 channel;
    CBuffer* slots[11];
    u32 held;
    u8 enabled;
    u16 width, height;
    u32 flags;
  };

  CGDEProc(char const* name, CObject* parent, int priority, u32 mode);
  ~CGDEProc() override;

  int DbgLevelSet(int level) override;
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int SignalProcessor(long semaphore) override;

  // Command proxies (the first argument of each is the channel).
  int CalDataGet(u32 channel, void* buffer);
  int OutputConfig(u32 channel, sGDEOutputConfig const& config);
  int PropertyWrite(u32 channel, u32 property, u32 value);
  int PropertyRead(u32 channel, u32 property, u32* value);
  int CalDataSet(u32 channel, void const* buffer);
  int EnableOutOfBoundDepth(u32 channel, u32 enable);

  eCGDEUseCase GetUseCaseFromPin(unsigned long pin);
  u64 GetTimePassed(u64 start) const;

  // Power domain 4 with the first reconfiguration; off with the last channel.
  void GDEPowerUp(u32 channel);
  void GDEPowerDown();
  static int ISR(void* self);

  // Host data files (called on the host command controller's task). A
  // reference file ends in a 20-byte trailer (index u32, set u32,
  // temperature f64, trailer word u32); the calibration is 13,128 bytes.
  // Both answer 0; a file that cannot be taken is logged and not kept.
  struct sCGDEProcGlentSingleRef {
    u32 id;
    u64 data;
    u32 size;
    u32 trailerWord;
    u8 index;
    float temperature;
    u8 loaded;
  };
  enum : u32 { kRefSets = 5, kRefsPerSet = 27, kRefTrailer = 20 };
  int GlentSetRef(u32 fileType, u64 address, u32 size);
  int GlentSetCalib(u64 address, u32 size);
  // The projector's spot database (file type 19), handed to the pattern
  // detector; a database it refuses is logged and dropped.
  int GlentSetSpotDB(u64 address, u32 size);
  u8 const* SpotDB() const { return spotDB; }
  // The reference of a set for a projector temperature: references 0 and 1
  // give the step between temperatures, a temperature half a step past a
  // reference takes the next, and the index is kept within the set's count
  // and on a loaded entry.
  static u32 GlentRefIndexForTemperature(sCGDEProcGlentSingleRef const* set, u8 count, float temperature);
  // The reference set of a frame: the projector-set selector for frames
  // without projection (sub-mode 0 or 0x1000), else the sub-mode; -1 for a
  // sub-mode that names no set.
  static i32 GlentRefSetOfFrame(u32 subMode, u32 selector);
  // Unsafe when a frame without projection sees a near first histogram bin
  // below 2,500, or a projected frame one above 10,000.
  static bool GlentFPDRun(u32 subMode, u32 bin);
  // Programs read channel 0 or 1 with a reference frame: a container is
  // decoded into the decode buffer (the last decoded one is kept and not
  // decoded again), a raw frame is read in place (after its 512-byte
  // "RefFrame" header when it has one). Returns the bytes programmed, or
  // -1 when the channel keeps what it had: no loaded reference, a raw
  // frame below 512 bytes, or a damaged container. A damaged block forgets
  // the kept decode, since the buffer may hold part of the new one.
  i32 GlentSetSmartRef(u32 channel, sCGDEProcGlentSingleRef const* reference);
  u32 CachedRefId() const { return cachedRefId; }
  u8 const* DecodeBuffer() const { return static_cast<u8 const*>(driverBuffers[6]); }
  // Pattern detection runs when property 0x4011 is 0 and the frame probes
  // (probe mode 1 or 2).
  bool GlentPPDRunPossible(u32 probeMode) const { return patternDetectionOff == 0 && (probeMode == 1 || probeMode == 2); }
  // The register type of a structured-light frame: sub-modes 1 and 3 use
  // the first projector's types (1 probing, 2 for a calibration-check
  // capture with no check temperature yet, else 3 or 0 by output flags bit
  // 0), 2 and 4 the second's (5 probing, else 6 or 4); others none (28).
  static u32 GlentRegsTypeFor(u32 subMode, bool probing, u32 gmcState, double gmcTemperature, u32 outputFlags);
  // Makes the frame's register type the one in force: powers the engine up
  // for the input channel and prepares its registers under the calibration
  // lock. Nothing when the type is already in force. Always true.
  bool GlentReconfigureGDE(u32 useCase, u32 subMode, u32 probeMode);
  // Loads register set `type` for output `out` into the engine's driver
  // (which must be present) and records it as the current set.
  i32 PrepareRegs(u32 type, sOutputRecord const& out);
  // The projector-safety report to image capture (output 1 of channel 3): a
  // data message of the sub-mode (bit 16 set when safe), the metadata's
  // second word and its timestamp. An unsafe result already reported is
  // not sent again; property 0x401B = 3 reports sub-mode 3 unsafe.
  void GlentFPDNotifySafety(bool unsafe, u32 subMode, u32 metadataWord1, u64 timestamp);
  // The host metadata's 452-byte depth section of a frame. The first call
  // of a frame clears it; every call writes the selected reference and the
  // calibration's camera fields; the call at frame done also the engine's
  // results (reference-generator size, scale, first histogram bin, the
  // normalized-disparity line) and the safety result. The calibration
  // check's, the pattern detector's and the face's fields are left as they
  // are.
  enum : u32 { kDepthSectionBytes = 452 };
  void GlentHandleFrameDoneMetaData(u8* section, bool first, u32 bin, bool unsafe);
  // The reference in use (set from a frame's reference selection).
  void SelectReference(u32 set, u32 index) {
    refSet = set < kRefSets ? set : 0;
    refIndex = index < kRefsPerSet ? static_cast<u8>(index) : 255;
  }
  // The latest face for the depth frame. Property 0x4010 = 57005 gives the
  // fixed face (424, 528, 256 x 256, score 400). Otherwise the newest
  // engine faces of the front colour camera (fromColour) or of the frame's
  // camera, none when older than property 0x4010 (time-code ticks): the
  // first valid one, scaled to the stage-0 output and shifted by the crops
  // of stages 0 and 1 (stage 0 alone with the frame's own-crop flag); a
  // colour-camera face counts from 400 pixels wide.
  struct sCGDEFace {
    u8 valid;
    u32 x, y, width, height, score;
    u8 fromColour;
  };
  void GlentGetLastFace(sCGDEFace* face, bool fromColour);
  // Pattern detection on an infrared frame (rgWidth x rgHeight maps of the
  // reference generator, strides in bytes). -1 without an image, a map, a
  // calibration or a spot database; -2 for a set outside 1-4; -3 for a
  // probe mode other than 1 or 2; else the detector's status, with the
  // pass flag set to 1 for a status of 0 or 1.
  struct sPPDFrame {
    u16 const* image;
    u32 width, height, stride;
    u16 const* shiftMap;
    u32 shiftStride;
    u16 const* verticalMap;
    u32 verticalStride;
    u32 rgWidth, rgHeight;
  };
  i32 GlentPPDRun(sPPDFrame const& frame, u32 set, u32 refIndex, u32 probeMode, u16* passFlag);
  // A structured-light input set (image 0, metadata 1, host metadata 2;
  // for reprocessing the host's output buffer 3): true when the engine was
  // started, false to release the set. Reprocessing runs a host-stored
  // frame through the engine into the host's buffer.
  bool GlentHandleFrame(u32 useCase);
  bool GlentHandleReprocessFrame(u32 useCase);
  // On the engine's completion: the points counter, the projector safety,
  // the depth section, pattern detection and the face, then the outputs on
  // the frame pin and the depth buffer to face detection.
  void GlentHandleFrameDone(u32 useCase);
  void GlentHandleReprocessFrameDone(u32 useCase);
  // The three input buffers and the depth buffer on the depth pin, with the
  // output size at message bytes 140 and 142.
  void GlentSendToFD(u32 useCase);
  // The online calibration check: the host gets the engine's points, the
  // calibration and a parameter block in one remote request, and answers
  // with a status (and maybe a corrected calibration) in the block.
  enum : u32 {
    kGmcParamsAt = kCalibrationBytes,  // the parameter block in the shared block
    kGmcParamsBytes = 1036,
    kGmcResultsAt = 444,  // within the parameter block
    kGmcResultsBytes = 592,
    kGmcStatusAt = kGmcResultsAt + 376,
    kGmcRequestKind = 13,
    kGmcMaxPoints = 8000,
    kGmcFewPoints = 701,
    kGmcScanSteps = 15,
    kGmcFaceWait = 30,
  };
  bool GlentGMCRunPossible() const;
  void GlentGMCRun(u32 useCase);
  static void GlentGMCRPCDone(CRPCClient::_sRPCUserRequestCmd* request, u32 status);
  void GlentGMCProcessResults(u32 useCase);
  void GlentGMCProcessResultsIrProjector();
  void GlentGMCCheckReRun();
  // Read channel 0 re-reads the kept tiled picture (false: none of this
  // geometry is kept, or it does not fit its buffer).
  bool GlentGMCReread();
  void GlentGMCColorRun();
  // Camera 1's rotation at a scan step: the step's turn about Z, then about
  // X, applied to the rotation in force when the scan began.
  static void GlentGMCScanRotation(u32 step, double const saved[9], double out[9]);
  u32 GmcState() const { return gmcState; }
  u16 GmcResultState() const { return gmcResultState; }
  u16 GmcReportState() const { return gmcReportState; }
  u32 GmcScanStep() const { return gmcScanStep; }
  bool GmcScanActive() const { return gmcScanActive != 0; }
  bool GmcOutstanding() const { return gmcOutstanding != 0; }
  u32 GmcFailures() const { return gmcFailures; }
  u32 GmcFaceWait() const { return gmcFaceWait; }
  double GmcTemperature() const { return lastGmcTemperature; }
  u8 const* SharedBlock() const { return shared; }
  u32 SlUseCase() const { return slUseCase; }
  // The set a calibration-check capture keeps for the scan's re-runs.
  bool HeldSetKept() const { return heldValid != 0; }
  // A tiled picture output the scan's steps can re-read.
  bool TiledCaptureKept() const { return tiledValid != 0; }
  u32 FramesSent() const { return framesSent; }
  u32 FramesDone() const { return framesDone; }
  ProbingPatternDetection* PatternDetector() { return ppd; }
  sCGDEProcGlentSingleRef const* Reference(u32 set, u32 index) const {
    return set < kRefSets && index < kRefsPerSet ? &refs[set][index] : nullptr;
  }
  u8 ReferenceCount(u32 set) const { return set < kRefSets ? refCount[set] : 0; }
  sCIspCmdChGlentCalibration const* Calibration() const { return calibration; }

  // Rear portrait (use case 1): a wide frame (channel 0) and a tele frame
  // (channel 1) of one sync tag make a pair; the first one is stored until
  // its partner comes, and the pair runs through the engine once (platform
  // 162) or twice (161), read channel 0 always taking the tele image. The
  // engine's points then feed a line fit that corrects the tele camera's
  // vertical principal point and focal length, reported to image capture.
  bool SDoFHandleFrameWide();
  bool SDoFHandleFrameTele();
  bool SDoFCheckAndUseOutOfBoundMetaData(bool enable, bool portraitPass);
  bool SDoFProduceTeleWideDepth(u32 secondIsTele);
  bool SDoFHandleFramesFistPassDone();
  void SDoFHandleFramesDone();
  void SDoFGMSLoopFitLine();
  // The loop's result from the host (input index 5, the message's trailing
  // data).
  struct sGDE_GMSOutputConfig {
    double x, y, divisor;
    i32 id;
    u32 word;
  };
  static_assert(sizeof(sGDE_GMSOutputConfig) == 32, "loop result");
  void SDoFUpdateGMSLoopResults(sGDE_GMSOutputConfig const& result);
  // The line-fit loop: its id (0 never used), the two reported values and
  // the focal factor. One step with the fit's outputs: false (nothing
  // changes) when no flag is set; else the id advances (65,535 to 1),
  // the y value takes 0.6 of the offset (within +-28) and the factor 0.6 of
  // the fit's change (within the single-precision 0.9 and 1.1).
  struct sGMSLoop {
    u16 id;
    double x, y, factor;
  };
  static bool GMSLoopStep(sGMSLoop* loop, bool coarseValid, bool offsetValid, double offset, bool factorValid,
                          double factor);
  // Where a rear set goes before it is taken: on, queued while its channel
  // has a frame stored that waits for the other, or dropped as older than
  // the stored tag.
  enum eSDoFPairing : u32 { kSDoFTake, kSDoFQueue, kSDoFDrop };
  eSDoFPairing SDoFPairing(u32 channel, u32 tag);
  bool SDoFStored() const { return adjacentFlag != 0; }
  bool SDoFTeleHeld() const { return teleHeld != 0; }
  u32 SDoFStoredChannel() const { return storedChannel; }
  u32 SDoFLastTag() const { return lastTag; }
  u32 SDoFLastProcessedTag() const { return lastProcessedTag; }
  sGMSLoop const& SDoFLoop() const { return loop; }
  u32 SDoFLastPoints() const { return loopPoints; }
  u32 SDoFDumpCounter() const { return dumpCounter; }

  // Front stereo (use case 2): an infrared frame (channel 3) gets the
  // structured-light pass and is stored with the outputs it took; the next
  // colour frame (channel 2) runs the colour pass (into the 301,056-byte
  // buffer) and then the stereo pass of the stored infrared image against
  // it. The outputs go on after the stereo pass, the second normalized map
  // (slot 7) merged into slot 3 in the configurator's merge mode 2.
  enum : u32 { kFrontNone = 0, kFrontIrTaken = 1, kFrontColourTaken = 2, kFrontMaxPixels = 602112 };
  bool FrontStereoHandleFrameIr();
  bool FrontStereoHandleFrameRGB();
  bool FrontStereoHandleFrameFirstPassDone();
  void FrontStereoHandleFrameSecondPassDone();
  void FrontStereoHandleFrameDoneMetaData(u32 bin);
  // Merge mode: every 8,191 of the slot-3 map takes the slot-7 value.
  static void FrontStereoMerge(u16* primary, u16 const* second, u32 stride, u32 width, u32 height);
  u32 FrontState() const { return frontState; }
  u16 GmcFrontStereoState() const { return gmcFrontStereoState; }

  // State a test or a neighbour reads.
  CGDEDrv* Driver() { return drv; }
  bool Powered() const { return powered != 0; }
  bool Busy() const { return busy != 0; }
  u32 Queued(u32 ring) const;
  u32 StartedMask() const { return startedMask; }
  sOutputRecord const& Output(u32 useCase) const { return outputs[useCase < 5 ? useCase : 4]; }
  u32 RegsType() const { return regsType; }
  u32 PresetVariant() const { return presetVariant; }
  u8 OutOfBound(u32 channel) const { return channel < 2 ? outOfBound[channel] : 0; }
  u64 Dropped() const { return dropped; }
  // The calibration in force (host memory; null until one is loaded).
  void SetCalibration(sCIspCmdChGlentCalibration* calibration) { this->calibration = calibration; }

 private:
  // A set's trailing message bytes are copied: the message they came in
  // is gone by the time a queued or held set runs.
  static constexpr u32 kExtraBytes = 40;  // a set message's trailing data, at most
  struct sQueueEntry {
    u64 pin, count;
    CBuffer* buffers[kSetBuffers];
    u64 extraSize;
    bool hasExtra;
    u8 extra[kExtraBytes];
    u8 captured;  // a front infrared frame's captured copy run as a structured-light frame
    void Keep(u64 size, void const* from);
    void* Extra() { return hasExtra ? extra : nullptr; }
  };
  // Takes one buffer from each bound pool of the input channel into the
  // use case's output slots.
  void SaveOutputBuffers(u32 useCase, u64 extraSize, void const* extra);
  // The frame metadata of an input set (buffer 1), or null.
  static sMetaData* SetMetadata(unsigned long count, CBuffer* const* buffers);
  bool IsHeldSet(unsigned long count, CBuffer* const* buffers) const;
  // Forgets the held set: released unless the use case's input record holds
  // it (the record's release then gives its buffers back).
  void ForgetHeldSet(u32 useCase);
  // The inputs at a frame's end: kept while the check holds the filter,
  // else given back with the held set.
  void InputRelease(u32 useCase);
  // The end of a scan whose step could not run: camera 1's rotation back,
  // the check failed.
  void GlentGMCScanAbort();
  // A scan ended without success: camera 1's saved rotation back, the scan
  // off, the check failed (state and result state 2), the registers built
  // again.
  void GlentGMCScanRestore();
  // A frame that asked for depth waits for the host's answer to its check
  // (or for its scan's next step): the filter stays busy meanwhile.
  bool GmcHoldsFilter() const { return slUseCase == 1 && (gmcState == 3 || gmcState == 100) && gmcOutstanding != 0; }
  // The structured-light entry of a set: its metadata, host metadata and
  // depth section, then frame handling or reprocessing.
  bool GlentEntry(u32 useCase);
  // The frame's reference set and index (by projector temperature).
  void GlentSelectFrameReference();
  bool PostList(u32 pin, CBuffer* const* list, u32 n, bool withSize, u32 useCase);
  CBuffer* InputBuffer(u32 useCase, u32 index) const;
  void PushToFilterQueue(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                         void* extra, bool captured = false);
  void PopAndHandleFromFilterQueue();
  void FreeInputRefs(u32 useCase);
  void FreeOutputRefs(u32 useCase);
  void ReleaseSet(u64 count, CBuffer** buffers);
  void ResetVars();
  int Send(u32 id, void const* args, u32 bytes);
  void PropertySet(u32 property, u32 value);

  // The adjacent set: the stored rear frame's buffers.
  void StoreAdjacentInputBuffers(u32 useCase);
  // Moves a use case's input set to `to` (kSetBuffers entries), leaving the
  // record empty.
  void MoveInputSet(u32 useCase, CBuffer** to, u64* count);
  void ReleaseAdjacentSet();
  // Makes a rear register type the one in force (powering the engine up
  // for the input channel); false when the engine stays dark.
  bool SDoFReconfigure(u32 type);
  // The rear frame's image payload into the host metadata's section 32.
  void SDoFCopyPayload(CBuffer const* image, CBuffer const* host);
  void SDoFDump(u32 bit, void const* data, u32 bytes, u32 tag, char const* name);
  // The front-stereo entries of BufferProcessor (channel 3 infrared, 2
  // colour); a front register type made the one in force.
  bool FrontStereoEntry(u32 channel);
  bool FrontReconfigure(u32 type);
  // Starts the pass the registers set up (both start registers) with the
  // engine's line unmasked; false, the line masked again, when it did not
  // start.
  bool StartPass();
  // The calibration check's state and the results the host reported, at
  // `at` of a depth section: the state, the result at 40, 24 bytes from 248,
  // those at 328 and 360 per pixel pitch and the one at 376.
  void PutCheckResults(u8* at, u16 state, u8 const* results);
  // Forgets a stored infrared frame (its set and the outputs it holds) and
  // a held colour frame.
  void FrontStereoForget();
  // A colour frame that came before its infrared partner (the one of its
  // sync tag) waits for it; the partner's structured-light pass then runs
  // its colour pass. False when none of that tag is held.
  void FrontStereoHoldColour(u32 tag);
  void FrontStereoReleaseColour();
  bool FrontStereoRunHeldColour();
  // A synchronised front infrared frame (a sync tag, a group of two or
  // more) reaches the filter twice: first on the structured-light input
  // with the captured image (the flow's prescale output), then on the
  // pair's input with the flow's depth-side image, which does not hold the
  // frame in the front end's format. The first copy is kept, not run (one
  // structured-light pass per frame: the pair's), and its captured image
  // takes the place of the depth-side image in the pair's set of its tag.
  // A kept copy whose pair set never came runs as a structured-light frame
  // when the next copy comes. True when the set was taken.
  bool FrontKeepCapturedCopy(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                             void* extra, bool ownCopy);
  // The pair's set with the kept captured image in slot 0 (in `to`), or the
  // set as it came.
  CBuffer** FrontWithCapturedImage(unsigned long pin, unsigned long count, CBuffer** buffers, CBuffer** to);
  void FrontReleaseCapturedCopy();
  sQueueEntry frontCaptured;
  u8 frontCapturedValid, passCaptured;
  u32 frontCapturedTag;
  u32 frontState;
  CBuffer* frontColourHost;  // the colour frame's host metadata (its set holds it)
  u32 frontIrStride;
  u32 frontIrFormat, frontIrPack;  // the stored infrared image's front-end format, as capture gave it
  u32 frontIrTag;  // the stored infrared frame's sync tag
  u64 frontColourCount;
  CBuffer* frontColour[kSetBuffers];
  u32 frontColourTag;
  u64 adjCount;
  CBuffer* adjBuffers[kSetBuffers];
  u8 adjacentFlag, teleHeld;
  u32 lastTag, storedChannel, lastProcessedTag;
  sGMSLoop loop;
  u32 loopPoints;
  CBuffer* pairPoints;  // the pair's points buffer (pool 11)
  sMetaData* pairMeta[2];  // the pair's metadata: wide, tele
  u32 dumpCounter;

  CGDEDrv* drv;
  u32 isrHandle;
  long signals[2];  // hardware done, calibration-check done
  u32 frameType;
  u8 busy, irqSeen;
  u32 framesSent, framesDone;
  CPowerControlService* power;
  u8 powered;
  u32 powerChannel;
  u32 startedMask;
  u32 regsType;
  u8 refIndex;
  u64 refSet;
  u32 slUseCase;
  u32 gmcState;
  sCIspCmdChGlentCalibration* calibration;
  RESOURCE calLock;
  u32 presetVariant;
  sCGDEProcGlentSingleRef refs[kRefSets][kRefsPerSet];
  u8 refCount[kRefSets];
  u32 cachedRefId, cachedRefSize;  // the reference in the decode buffer (0: none)
  ProbingPatternDetection* ppd;
  u8 const* spotDB;
  u32 spotDBSize;
  u8* shared;  // calibration copy and check parameters sent to the host
  char* dumpText;  // the dumps' text lines (host memory: a stack buffer cannot be sent)
  _sROIInfoNode* faceNode;  // the region record of the face look-up
  void* driverBuffers[8];
  sInputRecord inputs[5];
  sOutputRecord outputs[5];
  sQueueEntry rings[kRings][kRingEntries];
  u32 rd[kRings], wr[kRings], nextRing;
  u64 dropped;
  u8 outOfBound[2];
  // Properties.
  u32 regOffset, refIndexMode, runPassThrough, gmcFlags, maxFaceAge, patternDetectionOff, forcedUseCase;
  u32 portraitDumpMask, portraitDumpPeriod, irDump, forcedGmc, runBeforePass, stored4018, stored4019;
  u32 rawDumpPeriod, safetyOverride;
  u32 bitExact;
  u8 safetyReported;  // the last report was unsafe
  u32 safetySequence;
  double lastGmcTemperature;
  // Calibration check.
  u16 gmcResultState, gmcReportState, gmcFrontStereoState;
  u32 gmcScanStep, gmcFailures, gmcFaceWait, gmcMode, gmcRpcStatus;
  u8 gmcScanActive, gmcOutstanding, gmcFaceValid;
  sCGDEFace gmcFace;
  double gmcSavedRotation[9];
  u64 gmcSendTime;
  u8 gmcResults[592], gmcFrontStereoResults[592];
  CRPCClient::_sRPCUserRequestCmd gmcRequest;
  u32 sequence;
  // The structured-light frame in hand.
  sMetaData* curMeta;
  u8* curHost;
  u32 curHostSize;
  u8* curDepth;  // its depth section (null: none)
  u32 curReprocess, curSubMode, curProbeMode;
  float curTemperature;
  u64 frameStart;
  // The set in hand: its pin and the message's extra bytes (for the held
  // set), and whether it runs at once while the check holds the filter.
  unsigned long curPin, curExtraSize;
  void* curExtra;  // the running set's trailing bytes (curExtraBytes) or null
  u8 curExtraBytes[kExtraBytes];
  u8 curImmediate;
  sQueueEntry held;
  u8 heldValid;
  // The tiled picture output: programmed for the frame on the engine, kept
  // in its buffer (for the generator size tiledRg, w << 16 | h), and re-read
  // by the frame on the engine (its register image must be made again).
  u8 tiledPending, tiledValid, tiledReread;
  u32 tiledRg;
  u8 outExtra[40];
  u32 outExtraSize;
  u32 postSequence;
};
