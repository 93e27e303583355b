// The tunable managers: constant {offset, mask, value} tables written into
// ISP registers that no block driver owns (bus arbitration, DMA
// configuration, clock gating, interface wrappers): static tables at start-up
// and one mode table per ISP pipe when the processing mode is chosen. The
// manager also runs the performance-monitor task on request.
#pragma once

#include <rtxcapi.h>

#include "lumo/CObject.h"

typedef u32 eTunableMode;
typedef u32 eStaticTunables;

// Abstract, since LoadTunables has no body here. Many other hooks do nothing or return 0 by
// default, so a caller can call them on any manager, and a 0 may simply mean that the hook was not
// overridden.
class TunableManager : public CObject {
 public:
  using CObject::Info;
  struct sSaved {
    u64 address;
    u32 value;
  };
  struct sPipe {
    u8 loadingComplete;
    u32 saveCount;
    sSaved* saveList;
  };

  TunableManager(char const* name, CObject* parent, u64 pipes, u32 capacity);
  ~TunableManager() override;
  int Info() const override;

  virtual void LoadTunables(u32 pipe, eTunableMode mode) = 0;
  // The mode the pipes were last loaded with (for Info).
  virtual eTunableMode ModeGet() const { return 0; }
  virtual void StaticTunablesCheck() {}
  virtual void ReLoadAllTunables() {}
  virtual void ReLoadStaticTunables(eStaticTunables) {}
  virtual void RestoreTunables(u32 pipe);
  virtual void SetMiscTunables() {}
  // The base answers a fixed 2408 and writes through neither pointer, so a caller has to give both
  // targets a value first.
  virtual u32 ChannelBandwidthGet(u32, u32*, u32*) { return 2408; }
  virtual u32 BandwidthRequirementGet(u32*, u32*) { return 0; }
  virtual u32 TotalBandwidthGet() { return 0; }
  virtual void StreamBandwidthSet(u32, u32, u32, u32) {}
  virtual void ReservedA() {}
  virtual void ReservedB() {}
  virtual void ReadSifQStat(u32 mode);
  virtual void SelectDma(u32);
  virtual void ReadDmaStallCnt();
  virtual void DumpDmaInfo(bool all);
  virtual void ReservedC() {}
  virtual u32 const* GetTunableTable(u32* count, eTunableMode mode);
  virtual void EnablePerfMonitorCounters(u32 mode);
  virtual void DisablePerfMonitorCounters(u32 mode);

  static TunableManager* Create(u32 chipId, u64 pipes, CObject* parent);
  static TunableManager* GetInstance() { return mpInstance; }
  u32 TunableRegisterRead(u32 pipe, u64 base, u64 offset);
  static void LoadStaticTunables(u64 base, u32 const* table, u32 words);
  void CompleteLoading(u32 pipe);
  void Spawn(u32 argument);
  void Abort();
  static void PerfMonitorTask();

  u64 PipeCountGet() const { return pipeCount; }
  // An index at or past pipeCount gives null, so the result needs a check: with two pipes, 0 and 1
  // are valid and 2 is not.
  sPipe const* PipeGet(u32 pipe) const { return pipe < pipeCount ? &pipes[pipe] : nullptr; }
  TASK PerfTaskGet() const { return perfTask; }
  u32 PerfModeGet() const { return perfMode; }
  u32 PerfIntervalGet() const { return perfInterval; }
  u64 PerfSamplesGet() const { return perfSamples; }

  static TunableManager* mpInstance;

 protected:
  sPipe* pipes;
  u64 pipeCount;
  TASK perfTask;
  u32 perfMode;
  u32 saveCapacity;
  u32 perfInterval;
  // Volatile so that a loop polling the flag reads memory each time and can see another task's
  // write; it puts no order on accesses to the ordinary fields.
  volatile u8 abortFlag;
  u64 perfSamples;
};

class VunoTunableManager : public TunableManager {
 public:
  VunoTunableManager(char const* name, CObject* parent, u64 pipes, u32 capacity);
  ~VunoTunableManager() override;
  void LoadTunables(u32 pipe, eTunableMode mode) override;
  void ReLoadAllTunables() override;
  void ReLoadStaticTunables(eStaticTunables which) override;
  // Asks for mode 0 whatever mode the pipe had, in place of the base's restore; currentMode is not
  // consulted here.
  void RestoreTunables(u32 pipe) override { LoadTunables(pipe, 0); }
  void SetMiscTunables() override;
  void DumpDmaInfo(bool all) override;
  u32 const* GetTunableTable(u32* count, eTunableMode mode) override;
  eTunableMode CurrentModeGet() const { return currentMode; }

  // The triple tables of this generation and their sizes in bytes.
  static u32 const* const mTunableTableDefault;
  static u32 const* const mTunableTableM2M;
  static u32 const* const mTunableTableDefaultFrontCam;
  static u32 const* const mTunableTableM2MFrontCam;
  static u32 const* const mTunableTableDefault4Cams;
  static u32 const* const mTunableTableStatic;
  static u32 const* const mTunableTableGlent;
  // Each row takes three words, so the bounds 15, 24, 18 and 9 give 5, 8, 6 and 3 rows; a bound
  // changed here must be changed at the definition too.
  static u32 const mTunableTableISPCtrlR1U[15], mTunableTableAfcAiu[24], mTunableTableAfcAiuDovek[18],
      mTunableTableASCWrap[9];
  // Bytes, not words: a mode table of 798 words is 3192 bytes, or 266 rows. Divide by 4 before
  // passing a size where words are counted, as in LoadStaticTunables.
  static u32 const mTunableTableDefaultSize, mTunableTableM2MSize, mTunableTableDefaultFrontCamSize,
      mTunableTableM2MFrontCamSize, mTunableTableDefault4CamsSize, mTunableTableStaticSize, mTunableTableGlentSize,
      mTunableTableISPCtrlR1USize, mTunableTableAfcAiuSize, mTunableTableAfcAiuDovekSize, mTunableTableASCWrapSize;
  eTunableMode ModeGet() const override { return currentMode; }
  // Only two pipes are tracked whatever pipeCount is, so pipe 2 and above answer false even where
  // PipeGet returns a record.
  bool LoadedGet(u32 pipe) const { return pipe < 2 && loaded[pipe] != 0; }

 protected:
  eTunableMode currentMode;
  u8 loaded[2];
};

TunableManager* VexoTunableManager(CObject* parent, u64 pipes);
