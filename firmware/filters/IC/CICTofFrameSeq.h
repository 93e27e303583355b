// Time-of-flight frame sequences: the host's frames, offset frames and
// preloads kept in fixed pools and lists by id, sequences of consecutive
// frames taken from them, the sensor's four banks loaded in sensor byte
// order and its bank cycle programmed. One set for the whole firmware (one
// channel has a time-of-flight sensor).
#pragma once

#include <rtxcapi.h>

#include "bases/sCIspTofRecords.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoTypes.h"

class CImageSensor;
class CStrobeDriver;

class CICTofFrameSeq {
 public:
  static void* operator new(size_t size) noexcept { return _lumoMalloc(size); }
  static void operator delete(void* p) noexcept { _lumoFree(p); }

  enum : u32 { kBanks = 4, kEmptyBank = 4, kSequences = 16, kFramePool = 32, kOffsetPool = 720 };
  enum : u32 { kKindFrame = 1, kKindOffset = 2 };
  enum : u32 { kShiftRelative = 1u << 15, kParamsKeepLast = 0x80, kIntensityPending = 1u << 31 };

  struct sHeader {
    sHeader* next;
    u32 kind;
    u32 id;
  };
  struct sFrame {
    sHeader h;
    sCIspTofBankCommandParams params;
    u8 sensor[sCIspTofFrameConfig::kBytes];  // sensor byte order
    sCIspTofFrameConfig host;                // as received
    float te, tp;                            // durations (s)
  };
  struct sOffsetFrame {
    sHeader h;
    sCIspTofBankCommandParams params;
    u32 fieldMask;
    sCIspTofBankXyShiftParams shift;
    u8 twoBytes[2];
    u8 sensor[sCIspTofGlobalConfig::kBytes];
    sCIspTofGlobalConfig host;
    sCIspTofOffsetDurations durations;
  };
  struct sSequence {
    sCIspTofFrameSequence desc;
    sHeader* head;
  };
  // A bank's last loaded configuration and its durations.
  struct sLoaded {
    sCIspTofFrameConfig config;
    float te, tp;
  };

  // The one set, made on the first call from the framework heap (null when
  // the heap has no room).
  static CICTofFrameSeq* Instance();

  // The channel's time-of-flight view and laser driver (null: none); the
  // sensor's revision decides the sensor byte order.
  void Attach(CImageSensor* view, CStrobeDriver* laser, int dbgLevel);
  void LaserSet(CStrobeDriver* l) { laser = l; }
  void Init();

  // The channel's part of a hardware load: stop the internal frame-sync
  // timer before the sequencer is held, run a pending agile-clocking
  // update before the loads (one that fails, non-zero, ends the load), set
  // the SPAD bias after a load that worked and, once a held sequencer is
  // released, restart the internal frame sync.
  struct sLoadHooks {
    void* context;
    void (*timerStop)(void* context);
    int (*agileUpdate)(void* context);
    void (*ctrlLoop)(void* context);
    void (*resumed)(void* context);
  };
  void HooksSet(sLoadHooks const& h) { hooks = h; }

  // Agile clocking: every pending preload and every frame of every
  // sequence retimed to the banks' new periods at a tick of `tick` seconds,
  // keeping their durations. Run on the channel's task inside a hardware
  // load (the frame-list lock held).
  void UpdateFramesDuration(sCIspTofAgileClockingParams const& params, double tick);
  void UpdateFrameDuration(sFrame* f, sCIspTofAgileClockingParams const& params, double tick);
  void UpdateOffsetFrameDuration(sOffsetFrame* o, sCIspTofAgileClockingParams const& params, double tick);

  // The delay (ns) the sensor adds to each internally synchronised frame
  // so that one bank cycle lasts 1 / `rate` s at a tick of `tick` seconds:
  // the current record's blanking plus what the cycle leaves of the period
  // (0 when the cycle is longer, logged). False without a configured
  // sequence.
  bool FrameSyncDelay(u32 rate, double tick, u32* ns) const;
  u32 CycleLength() const { return cycleLength; }

  int AddFrame(sCIspTofBankCommandParams const* params, sCIspTofFrameConfig const* config, u32 id, bool scaled);
  int AddOffsetFrame(sCIspTofBankCommandParams const* params, sCIspTofBankXyShiftParams const* shift,
                     u8 const* twoBytes, sCIspTofGlobalConfig const* global, u32 id, u32 fieldMask);
  int PreloadFrame(sCIspTofBankCommandParams const* params, sCIspTofFrameConfig const* config, bool scaled);
  int CreateSequence(sCIspTofFrameSequences const* sequences);
  int ConfigureHW();
  int Reset(bool freeNew);
  int SetHwTbcConfig(u32 skip);
  // Loads record `index` of sequence `seq` into its bank (frames and
  // offset frames alike); 1 when there is no such record.
  int LoadSequenceRecord(u32 seq, u32 index);

  // Field copy of an offset frame's global configuration by field mask.
  static void CopyOffsetFrameFields(u8 const* source, u8* target, u32 mask);
  // Sensor byte order of a frame: the first revision's repacked layout, or
  // the bank layout of later revisions.
  static void FrameConfigSetHwByteOrder(u8 const* host, u8* sensor);
  static void BankConfigSetHwByteOrder(u8 const* host, u8* sensor);

  bool ConfigurePending() const { return configurePending; }
  u32 FrameCounter() const { return frameCounter; }
  u8 Revision() const { return revision; }
  u32 SequenceCount() const { return sequenceCount; }
  sSequence const& Sequence(u32 i) const { return sequences[i]; }
  sHeader const* NewFrames() const { return newFrames; }
  sHeader const* RuntimeUpdates() const { return runtimeUpdates; }
  sHeader const* BankFirst(u32 b) const { return bankFirst[b]; }
  u8 const* NextFrameConfig(u32 b) const { return nextFrameConfigs[b].b; }
  sLoaded const& LastLoaded(u32 b) const { return lastLoaded[b]; }
  sCIspTofBankXyShiftParams LastShift(u32 b) const { return lastShift[b]; }
  u16 ChangeCount(u32 b) const { return changeCount[b]; }
  u8 PreloadMask() const { return preloadMask; }
  u32 FreeFrames() const { return Count(freeFrames); }
  u32 FreeOffsetFrames() const { return Count(freeOffsets); }
  void IntensityOptionSet(bool on) { intensityOption = on; }
  bool IntensityOption() const { return intensityOption; }
  u32 PendingIntensity() const { return pendingIntensity; }

  // Built-in sequence `number` (101, 102, 201-204, 301-304): 1 for any
  // other number (nothing changes), otherwise 0.
  u32 ConfigureBuiltinSequence(u32 number, u32 intensity, u32 firstByte, u32 secondByte, u32 selector);
  u8 IdBaseToggle() const { return idBaseToggle; }
  sCIspTofFrameConfig const& WorkConfig(u32 b) const { return work[b]; }

  // The compliance mode (kComplianceNone after initialisation and after
  // every frame-list reset): four frames of fixed lengths on one bank.
  enum : u32 { kComplianceNone = ~0u, kComplianceModes = 40 };
  u32 StartComplianceMode(u32 mode, bool flag);
  u32 ComplianceMode() const { return complianceMode; }
  sCIspTofFrameConfig const& ComplianceConfig() const { return compliance.config; }
  // The compliance configuration before any start.
  static void ComplianceImage(u8* out);

 private:
  CICTofFrameSeq();
  struct sPos {
    u32 seq, rep;
    sHeader* rec;
  };
  static u32 Count(sHeader const* list);
  void Free(sHeader* r);
  void InsertSorted(sHeader** list, sHeader* r);
  sHeader* ExtractSequence(sHeader** list, sCIspTofFrameSequence const& s);
  int SetFrame(sHeader* r);
  int ConfigureHWLocked();
  void UpdateFWBankConfig(sHeader* r);
  void ValidateFrameConfig(sFrame* f, bool scaled);
  void SensorOrderBuild(sFrame* f);
  bool ModulationTooLong(u8 n, char const* what, u32 id);
  void Step(sPos& p) const;
  bool InActiveSequence(u32 id) const;

  void SensorOrderBuild(sOffsetFrame* o);
  sLoadHooks hooks = {};
  RESOURCE listLock = 0, runtimeLock = 0;
  CImageSensor* view = nullptr;
  CStrobeDriver* laser = nullptr;
  int dbg = 0;
  u8 revision = 0;
  bool configurePending = false, intensityOption = false;
  u8 preloadMask = 0;
  u32 pendingIntensity = ~0u;
  u32 frameCounter = 0;

  sFrame* framePool = nullptr;
  sOffsetFrame* offsetPool = nullptr;
  sHeader* freeFrames = nullptr;
  sHeader* freeOffsets = nullptr;
  sHeader* newFrames = nullptr;
  sHeader* runtimeUpdates = nullptr;
  sSequence sequences[kSequences] = {};
  u32 sequenceCount = 0;
  u32 cycleLength = 0, cycleIndex = 0;
  sPos current = {}, previous = {};
  sHeader* bankFirst[kBanks] = {};
  sFrame preload[kBanks] = {};
  sCIspTofFrameConfig nextFrameConfigs[kBanks] = {};
  sLoaded lastLoaded[kBanks] = {};
  sCIspTofBankXyShiftParams lastShift[kBanks] = {};
  u16 changeCount[kBanks] = {};

  // The compliance record, restored from its default at initialisation and
  // at every start.
  struct sCompliance {
    sCIspTofFrameConfig config;
    sCIspTofFrameSequences sequences;
    sCIspTofBankCommandParams params;
    u8 flag;  // the last start's flag; kept, not read
  };
  void ComplianceRestore();
  void BuiltinWorkFill(u32 number);
  // The built-in sequences' bank configurations; the id base of 101 and
  // 102, flipped by every built-in sequence and kept across initialisation.
  sCIspTofFrameConfig work[kBanks] = {};
  sCIspTofFrameConfig scratch = {};
  u8 idBaseToggle = 0;
  sCompliance compliance = {};
  u32 complianceMode = kComplianceNone;
};
