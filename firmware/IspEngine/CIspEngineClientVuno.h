// A user's handle on the ISP hardware engine: its shadow register
// configurations with their face-detection configurations and logical DMA
// managers, the routing of each data source in each configuration, and a
// connection to the engine server through which its jobs run and their
// completions come back as callbacks.
#pragma once

#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "lumo/CFifo.h"

typedef int (*IspClientCallback)(void* context, u32 status, u32 source, u32 configIndex, u32 userValue);

class CBundle;

class CIspEngineClient : public CObject {
 public:
  enum : u32 { kCallbacksPerSource = 16 };
  struct sNode {
    u32 handle;
    sNode* next;
    IspClientCallback callback;
    void* context;
  };
  CIspEngineClient(char const* name, CObject* parent);
  ~CIspEngineClient() override;

  virtual int SourceGo(u32 source, u32 configIndex, u32 dmaIndex, u32 userValue, u32 column, u32 row, bool dump) = 0;
  virtual int Reserved() { return 0; }
  virtual int DataDestinationConfig(u32 source, u32 destination, u32 configIndex) = 0;
  virtual u32 InterruptRegister(u32 source, IspClientCallback callback, void* context);
  virtual void InterruptUnregister(u32 handle);
  virtual void Mask(u32 source);
  virtual void Unmask(u32 source);
  virtual int CheckProcessingDestinations(u32) { return 0; }
  virtual u32 DataDestinationsGet(u32) { return 0xFFFFFFFFu; }
  virtual CIspHWRegConfig* RegConfigGet() = 0;

  static bool ISRCallbackWithSource(void* client, u32 source, u32 status, u32 configIndex, u32 userValue);
  u32 MaskCount(u32 source) const { return source < kIspIrqSourceCount ? counts[source] : 0; }

 protected:
  RESOURCE lock;
  struct sSource {
    sNode nodes[kCallbacksPerSource];
    sNode* freeList;
    sNode* used;
  } sources[kIspIrqSourceCount];
  u32 counts[kIspIrqSourceCount];
};

class CIspEngineClientVuno : public CIspEngineClient {
 public:
  enum : u32 { kNoDma = 0xFFFFFFFFu };
  CIspEngineClientVuno(char const* name, CObject* parent, u32 configurations);
  ~CIspEngineClientVuno() override;
  // Whether construction got every configuration, DMA manager and index
  // pool (with their records): a client that did not is deleted.
  bool Ready() const;

  // 0, or -1 (logged) for a refused job: a source outside 0-35, a
  // configuration or DMA manager index the client does not have, DMAs that
  // do not fit the register action, or a request the server refused.
  int SourceGo(u32 source, u32 configIndex, u32 dmaIndex, u32 userValue, u32 column, u32 row, bool dump) override;
  int DataDestinationConfig(u32 source, u32 destination, u32 configIndex) override;
  CIspHWRegConfig* RegConfigGet() override { return ownConfig; }
  // Runs a memory-to-memory operation (its PIO list, source and sections)
  // with the DMAs of a manager (or none); the result context comes back to
  // the operation's ReadAllResultFromHW. 0, or -1 (logged) for what is not an
  // operation, an operation without a source or PIO list, a DMA manager index
  // the client does not have, DMAs that do not fit, or a refused request.
  int StartAnOperatoin(CIspHWRegConfig* operation, u32 dmaIndex, u32 userValue, void* resultContext, u32 column,
                       u32 row, u32 flag);
  CIspFDRegConfig* FDRegConfigGet() { return ownFD; }

  CIspHWRegConfigVuno* Config(u32 i) { return i < count ? configs[i] : nullptr; }
  CIspFDRegConfigVuno* FDConfig(u32 i) { return i < count ? fdConfigs[i] : nullptr; }
  CISPLogicalDMAManagerVuno* DmaManager(u32 i) { return i < count ? dmas[i] : nullptr; }
  long ConfigIndexGet();
  void ConfigIndexReturn(long i);
  long DmaIndexGet();
  void DmaIndexReturn(long i);
  u32 Route(u32 configIndex, u32 source) const;
  bool SectionUsed(u32 configIndex, u32 source, u32 section) const;
  int Connection() const { return connection; }
  // The sections a job of the source on that configuration takes, ascending.
  u32 SectionsOf(u32 configIndex, u32 source, u8* out) const;
  // The bundle of the last SourceGo with its dump flag set (null if none).
  CBundle* DumpBundle() const { return dumpBundle; }

 private:
  struct sRouting {
    u32 route[kIspDataSourceCount];
    u8 used[kIspDataSourceCount][kIspSectionCount];
  };
  void InputSections(sRouting& r, u32 source);
  void DumpJob(u32 source, u32 configIndex, CISPLogicalDMAManagerVuno* dma, u8 const* sections, u32 sectionCount);
  u32 count;
  CIspHWRegConfigVuno** configs;
  CIspFDRegConfigVuno** fdConfigs;
  CISPLogicalDMAManagerVuno** dmas;
  CIndexPool* configPool;
  CIndexPool* dmaPool;
  CIspHWRegConfigVuno* ownConfig;
  CIspFDRegConfigVuno* ownFD;
  sRouting* routing;
  int connection;
  CBundle* dumpBundle = nullptr;
};
