// The generation-neutral part of the image flow: the channel descriptors,
// the sink, the pipes and pools every generation shares.
#include "common/imageflow/CImageFlowVuno.h"

#include <string.h>

#include "common/misc/IspUtilities.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/dpc/CDPCNorrowVodo.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CICQueryRecords.h"
#include "filters/LSC/CLSC2.h"
#include "filters/LTM/CLTMVodo.h"
#include "filters/PDAF/CPDAF.h"
#include "filters/Sink/CSyncSink.h"
#include "filters/ToneCurve/CToneCurve.h"
#include "lumo/CBufferPoolDiscrete.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

u64 CImageFlow::channelSetupCnt = 0;
u64 CImageFlow::fdActiveCnt = 0;
CBufferPoolStatic* CImageFlow::fdMapPool = nullptr;
void* CImageFlow::pFDMapMem = nullptr;
long CImageFlow::mutex = 0;

CImageFlow::CImageFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* poolManager,
                       unsigned long channelCount)
    : CObject(name, parent),
      priority(priority),
      poolManager(poolManager),
      channelCount(channelCount > kChannelsMax ? (unsigned long)kChannelsMax : channelCount),
      sink(nullptr),
      chDescr(nullptr),
      hFramevault(nullptr),
      hFDProcMap(nullptr),
      hPDAF(nullptr),
      mpVideoFlow(nullptr),
      mpStillFlow(nullptr),
      mpAlgoControl(nullptr),
      fdMapPoolSize(0),
      channelStartCnt(0),
      mbnrChannelMask(0),
      fdMapPoolHandle(0) {
  char sinkName[kNameSize];
  NameAppend(sinkName, "Sink");
  sink = lumoReadyOrNull(new CSyncSink(sinkName, this, priority, this->channelCount, poolManager));
  chDescr = static_cast<sImageFlowChannelDescr*>(
      _lumoCalloc(this->channelCount ? this->channelCount : 1, sizeof(sImageFlowChannelDescr)));
  if (sink == nullptr || chDescr == nullptr) {
    LUMO_ERR("%s: no memory for its sink or channel records", name);
    flowShort = true;
  }
  if (mutex == 0 && CResourcePool::instance != nullptr) mutex = CResourcePool::instance->ObjectAcquire();
}

CImageFlow::~CImageFlow() {
  if (chDescr != nullptr) {
    for (unsigned long c = 0; c < channelCount; c++) {
      if (chDescr[c].pipe == nullptr) continue;
      // The sink lets go of the pipes before they go.
      UnbindSink(c);
      ChannelTearDownCommon(c);
      _lumoFree(chDescr[c].pipe);
      _lumoFree(chDescr[c].pool);
      chDescr[c].pipe = nullptr;
      chDescr[c].pool = nullptr;
      if (channelSetupCnt != 0) channelSetupCnt--;
    }
  }
  delete sink;
  if (channelSetupCnt == 0 && mutex != 0 && CResourcePool::instance != nullptr) {
    CResourcePool::instance->Return(mutex);
    mutex = 0;
  }
  _lumoFree(chDescr);
}

namespace {
char const* NameOf(CObject const* o) { return o != nullptr ? o->Name() : "-"; }
}  // namespace

int CImageFlow::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = CObject::Info();
  n += out("  Channels = %d\n", (int)channelCount);
  n += out("  SINK = %p, [%s]\n", (void*)sink, NameOf(sink));
  for (unsigned long c = 0; c < channelCount; c++) {
    sImageFlowChannelDescr const& d = chDescr[c];
    n += out("  Channel %d:\n", (int)c);
    n += out("    IC = %p, [%s]\n", (void*)d.hIC, NameOf((CObject const*)d.hIC));
    n += out("    AE = %p, [%s]\n", (void*)d.hAE, NameOf((CObject const*)d.hAE));
    n += out("    AF = %p, [%s]\n", (void*)d.hAF, NameOf((CObject const*)d.hAF));
    n += out("    AWB = %p, [%s]\n", (void*)d.hAWB, NameOf((CObject const*)d.hAWB));
  }
  return n;
}

// The record is 240 bytes: sensor present at byte 0, the sensor's kind in
// the word at byte 4.
bool CImageFlow::CaptureSensorKindGet(unsigned long ch, u32* kind) const {
  *kind = 0;
  if (ch >= channelCount || chDescr[ch].hIC == nullptr) return false;
  u8 hw[256] = {};
  if (chDescr[ch].hIC->HwInfoGet(ch, hw, false) != 0 || hw[0] == 0) return false;
  *kind = (u32)hw[4] | (u32)hw[5] << 8 | (u32)hw[6] << 16 | (u32)hw[7] << 24;
  return true;
}

bool CImageFlow::ChannelValid(unsigned long ch, char const* what) const {
  if (ch < channelCount) return true;
  LUMO_ERR("%s: %s: channel %lu out of range (%lu channels)", name, what, ch, channelCount);
  return false;
}

sImageFlowChannelDescr const* CImageFlow::ChannelDescrGet(unsigned long ch) const {
  return ch < channelCount ? &chDescr[ch] : nullptr;
}

CPipe* CImageFlow::ChannelPipeGet(unsigned long ch, u32 filter, u32 index) const {
  if (ch >= channelCount || chDescr[ch].pipe == nullptr) return nullptr;
  return ImageFlowPipeGet(*chDescr[ch].pipe, filter, index);
}

CBufferPool* CImageFlow::ChannelPoolGet(unsigned long ch, u32 filter, u32 index) const {
  if (ch >= channelCount || chDescr[ch].pool == nullptr || filter >= FILTER_COUNT) return nullptr;
  CBufferPool** a = (*chDescr[ch].pool)[filter];
  if (a == nullptr || index >= ImageFlowPoolArrayLength(filter, true)) return nullptr;
  return a[index];
}

namespace {

CBufferPoolStatic* StaticPool(char const* name, CObject* parent, unsigned long count, unsigned long size,
                              unsigned long alignment) {
  unsigned long sizes[1] = {size}, align[1] = {alignment}, stride[1] = {0};
  return lumoReadyOrNull(new CBufferPoolStatic(name, parent, count, 1, sizes, align, stride));
}

// "%s%02d%s": the named object's name, a number and the pool's own name.
void PoolName(char* out, char const* owner, int number, char const* suffix) {
  if (number < 0)
    lumo_snprintf(out, CObject::kNameSize, "%s%s", owner, suffix);
  else
    lumo_snprintf(out, CObject::kNameSize, "%s%02d%s", owner, number, suffix);
}

u32 DpcBufferSize() {
  static u32 const kSizes[8] = {4136, 0, 0, 0, 4136, 4136, 4136, 4136};
  int chip = ChipIDGet();
  return chip >= 5 && chip <= 12 ? kSizes[chip - 5] : 0;
}

}  // namespace

int CImageFlow::ChannelSetupCommon(unsigned long ch, int depth, bool extraToneCurveBuffer) {
  sImageFlowChannelDescr& d = chDescr[ch];
  u32 const D = (u32)depth;
  d.depth = D;
  d.constant2 = 2;
  d.streaming = 0;
  d.generalProcess = 0;
  d.fdEnabled = 0;
  d.commonHRBuffer = 0;
  d.further[0] = 0;
  d.further[1] = 0;
  d.further[2] = 1;
  // Every pool array of the channel, zero-filled.
  tImageFlowPoolTable& pools = *d.pool;
  for (u32 f = 0; f < FILTER_COUNT; f++) {
    u32 n = ImageFlowPoolArrayLength(f, mpStillFlow != nullptr);
    if (n == 0) continue;
    pools[f] = static_cast<CBufferPool**>(_lumoCalloc(n, sizeof(CBufferPool*)));
    if (pools[f] == nullptr) {
      LUMO_ERR("%s: channel %lu: no memory for the pools of %s", name, ch, ImageFlowFilterName(f));
      return -1;
    }
  }
  if (ImageFlowChannelPipesCreate(*d.pipe, name, this, (u32)ch, D, mpStillFlow != nullptr) == 0) return -1;

  char n[kNameSize];
  char const* icName = d.hIC != nullptr ? d.hIC->Name() : name;
  {
    unsigned long sz[1] = {0}, al[1] = {rawAlignment}, st[1] = {0};
    PoolName(n, icName, -1, "LocalRaw");
    pools[FILTER_IC][1] = lumoReadyOrNull(new CBufferPoolDiscrete(n, this, 16, 1, sz, al, st));
  }
  PoolName(n, icName, -1, "ICMeta");
  pools[FILTER_IC][4] = StaticPool(n, this, 30, 10744, 64);
  bool bigFlash = false;
  u32 kind = 0;
  if (CaptureSensorKindGet(ch, &kind)) bigFlash = ch == 2 || kind == 1;
  // The infrared exposure filter's records carry the infrared part as well,
  // whatever the sensor information says.
  u32 aeRecord = bigFlash ? 8944 : 8008;
  if (d.hAE != nullptr && d.hAE->OutputRecordBytes() > aeRecord) aeRecord = d.hAE->OutputRecordBytes();
  PoolName(n, d.hAE != nullptr ? ((CObject*)d.hAE)->Name() : name, 0, "AEFLASHDATA");
  pools[FILTER_AE][0] = StaticPool(n, this, D, aeRecord, 8);
  if (d.hAWB != nullptr) {
    PoolName(n, ((CObject*)d.hAWB)->Name(), 0, "AWBMETADATA1");
    pools[FILTER_AWB][0] = StaticPool(n, this, D + 4, 912, 8);
  }
  PoolName(n, d.hAF != nullptr ? ((CObject*)d.hAF)->Name() : name, 0, "AFMETADATA");
  pools[FILTER_AF][0] = StaticPool(n, this, D, 1144, 8);
  PoolName(n, d.hLSC != nullptr ? ((CObject*)d.hLSC)->Name() : name, 0, "LSCPool");
  pools[FILTER_LSC][0] = StaticPool(n, this, 7, 104896, 8);
  pools[FILTER_DHP][0] = StaticPool("DHPPool", this, 1, 256, 8);
  PoolName(n, d.hGammaCurve != nullptr ? ((CObject*)d.hGammaCurve)->Name() : name, (int)ch, "ToneCurvePool");
  pools[FILTER_TONECURVE][0] = StaticPool(n, this, extraToneCurveBuffer ? D + 1 : D, 4644, 8);
  PoolName(n, d.hLTM != nullptr ? ((CObject*)d.hLTM)->Name() : name, (int)ch, "ltmPool");
  pools[FILTER_LTM][0] = StaticPool(n, this, extraToneCurveBuffer ? 13 : 12, 63376, 64);
  PoolName(n, d.hDpc != nullptr ? ((CObject*)d.hDpc)->Name() : name, (int)ch, "DpcPool");
  pools[FILTER_DPC][0] = StaticPool(n, this, D, DpcBufferSize(), 64);
  PoolName(n, hPDAF != nullptr ? ((CObject*)hPDAF)->Name() : name, 0, "PDAFMetadata");
  pools[FILTER_PDAF][0] = StaticPool(n, this, D, 30320, 8);
  for (u32 f = FILTER_IC; f <= FILTER_DHP; f++)
    for (u32 i = 0; i < ImageFlowPoolArrayLength(f, false); i++) {
      // Image capture's local raw and metadata pools, the first pool of the
      // others (the AWB filter's only when the channel has one).
      bool const made = f == FILTER_IC ? i == 1 || i == 4
                        : f == FILTER_AWB ? i == 0 && d.hAWB != nullptr
                                          : i == 0 && f != FILTER_FRAMEVAULT;
      if (made && pools[f][i] == nullptr) {
        LUMO_ERR("%s: channel %lu: no memory for pool %s[%u]", name, ch, ImageFlowFilterName(f), i);
        return -1;
      }
    }
  // The PDAF filter's second output is not this channel's.
  return hPDAF != nullptr ? ((CMultiFilter*)hPDAF)->BindOutput(ch, 0, 1, nullptr) : 0;
}

// Pools in the order DPC, LTM, tone curve, LSC, DHP, AWB, AF, AE, IC, frame
// history, PDAF; pools lent by the host sit in the same arrays and go with
// them unless they were replaced by null first.
void CImageFlow::ChannelTearDownCommon(unsigned long ch) {
  sImageFlowChannelDescr& d = chDescr[ch];
  static u32 const kOrder[] = {FILTER_DPC, FILTER_LTM, FILTER_TONECURVE, FILTER_LSC,        FILTER_DHP, FILTER_AWB,
                               FILTER_AF,  FILTER_AE,  FILTER_IC,        FILTER_FRAMEVAULT, FILTER_PDAF};
  if (d.pool != nullptr) {
    tImageFlowPoolTable& pools = *d.pool;
    for (u32 f : kOrder) {
      if (pools[f] == nullptr) continue;
      for (u32 i = 0; i < ImageFlowPoolArrayLength(f, false); i++) {
        delete pools[f][i];
        pools[f][i] = nullptr;
      }
      _lumoFree(pools[f]);
      pools[f] = nullptr;
    }
  }
  if (d.pipe != nullptr) ImageFlowChannelPipesDelete(*d.pipe);
}

int CImageFlow::BindSink(unsigned long ch) {
  // Also reached from the controller's host-pool recycling: a channel
  // without its pipes has nothing to bind.
  if (!ChannelValid(ch, "BindSink")) return -1;
  if (chDescr[ch].pipe == nullptr) {
    LUMO_ERR("%s: BindSink: channel %lu is not set up", name, ch);
    return -1;
  }
  if (sink->Task() == 0 && sink->Run() != 0) {
    LUMO_ERR("%s: Bind: no task for %s", name, sink->Name());
    return -1;
  }
  int rc = 0;
  u32 n = 0;
  sImageFlowPipeEntry const* table = ImageFlowPipeTable(&n);
  for (u32 k = 0; k < n; k++) {
    sImageFlowPipeEntry const& e = table[k];
    if (e.consumer.end != kEndSink) continue;
    CPipe* p = ImageFlowPipeGet(*chDescr[ch].pipe, e.filter, e.slot);
    if (p != nullptr) rc = sink->BindInput(ch, 0, e.consumer.index, p);
  }
  return rc;
}

int CImageFlow::UnbindSink(unsigned long ch) {
  if (!ChannelValid(ch, "UnbindSink")) return -1;
  int rc = 0;
  for (u32 i = 0; i < CSyncSink::kInputsPerChannel; i++) rc = sink->BindInput(ch, 0, i, nullptr);
  return rc;
}

// The base binds only the sink's inputs.
int CImageFlow::Bind(unsigned long ch) {
  if (!ChannelValid(ch, "Bind")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.pipe == nullptr) {
    LUMO_ERR("%s: Bind: channel %lu is not set up", name, ch);
    return -1;
  }
  int rc = BindSink(ch);
  d.bound = 1;
  return rc;
}

int CImageFlow::Unbind(unsigned long ch) {
  if (!ChannelValid(ch, "Unbind")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (!d.bound) return 0;
  UnbindSink(ch);
  d.bound = 0;
  return 0;
}

int CImageFlow::BindInput(unsigned long ch, eCImageFlowInput input, CPipe* pipe) {
  if (!ChannelValid(ch, "BindInput")) return -1;
  if (input == IMAGEFLOW_INPUT_REPROCESS && chDescr[ch].hIC != nullptr)
    return chDescr[ch].hIC->BindInput(ch, 0, 3, pipe);
  return 0;
}

int CImageFlow::BindNotificationChannel(unsigned long ch, CPipe* pipe) {
  if (!ChannelValid(ch, "BindNotificationChannel")) return -1;
  if (chDescr[ch].hIC == nullptr) return -1;
  return chDescr[ch].hIC->BindOutput(ch, 0, 3, pipe);
}

int CImageFlow::BindDynamicBufferPool(unsigned long ch, CImageFlowDynamicPooID id, CBufferPool* pool) {
  if (!ChannelValid(ch, "BindDynamicBufferPool")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.pool == nullptr) {
    LUMO_ERR("%s: BindDynamicBufferPool: channel %lu is not set up", name, ch);
    return -1;
  }
  tImageFlowPoolTable& t = *d.pool;
  switch (id) {
    case IMAGEFLOW_DYN_POOL_META: t[FILTER_IC][5] = pool; break;
    case IMAGEFLOW_DYN_POOL_SENSOR_RAW: t[FILTER_IC][0] = pool; break;
    case IMAGEFLOW_DYN_POOL_FULL_RES_META:
      t[FILTER_FRAMEVAULT][0] = pool;
      t[FILTER_DHP][0] = pool;
      break;
    default: break;
  }
  return 0;
}

CObject* CImageFlow::ICGet(unsigned long ch) { return ch < channelCount ? (CObject*)chDescr[ch].hIC : nullptr; }
CObject* CImageFlow::AEGet(unsigned long ch) { return ch < channelCount ? (CObject*)chDescr[ch].hAE : nullptr; }
CObject* CImageFlow::AFGet(unsigned long ch) { return ch < channelCount ? (CObject*)chDescr[ch].hAF : nullptr; }
CObject* CImageFlow::AWBGet(unsigned long ch) { return ch < channelCount ? (CObject*)chDescr[ch].hAWB : nullptr; }
CObject* CImageFlow::MotionCaptureGet() { return nullptr; }
CObject* CImageFlow::LensControllerGet() { return nullptr; }
// Refreshes the channel's copy of the capture object's sensor description;
// answers the copy, or null when the capture object has none to give.
void const* CImageFlow::GetSensorInfo(unsigned long ch) {
  if (ch >= channelCount || chDescr[ch].hIC == nullptr) return nullptr;
  sCICSensorInfo info;
  memset(&info, 0, sizeof info);
  if (chDescr[ch].hIC->SensorInfoGet(ch, &info) != 0) return nullptr;
  sImageFlowChannelDescr& d = chDescr[ch];
  d.sensorBytes[0] = info.present;
  d.sensorBytes[1] = info.moduleBytes[1];
  d.sensorBytes[2] = info.moduleBytes[0];
  d.sensorBytes[3] = info.moduleByte;
  d.sensorWord = info.moduleWord;
  return d.sensorBytes;
}
bool CImageFlow::SensorAvailable(unsigned long ch) const {
  return ch < channelCount && (chDescr[ch].sensorBytes[0] & 1) != 0;
}
int CImageFlow::SetupHardware(unsigned long) { return -1; }
int CImageFlow::WaitHardware(unsigned long) { return -1; }
int CImageFlow::TeardownHardware(unsigned long) { return -1; }
int CImageFlow::Setup() { return -1; }
int CImageFlow::SetupAE() { return -1; }
int CImageFlow::SetupAWB() { return -1; }
int CImageFlow::TearDown() { return -1; }
int CImageFlow::Start() { return -1; }
int CImageFlow::Stop() { return -1; }
int CImageFlow::Reset(unsigned long) { return -1; }
int CImageFlow::Init(unsigned long) { return -1; }
int CImageFlow::DeInit(unsigned long) { return -1; }
int CImageFlow::ChannelSetup(unsigned long, int) { return -1; }
int CImageFlow::ChannelTearDown(unsigned long) { return -1; }
int CImageFlow::ChannelStart(unsigned long, int) { return -1; }
int CImageFlow::ChannelStop(unsigned long) { return -1; }
int CImageFlow::CreateProcessBackEnd() { return 0; }
int CImageFlow::DeleteProcessBackEnd() { return 0; }
void CImageFlow::LocalRawPoolSelect(unsigned long, eLocalRawPool) {}
