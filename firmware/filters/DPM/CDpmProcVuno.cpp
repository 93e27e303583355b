// The part-model body detector: command front, properties, bring-up, model
// choice and the frame path to region-of-interest history 0.
#include "filters/DPM/CDpmProcVuno.h"

#include <string.h>

#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/CAllocatorLinear.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "service/CMotionService.h"
#include "service/CROIService.h"
#include "service/CServices.h"

using namespace dpm;

namespace {

// Command payload: u64 channel, u8 1, then the property and its value.
struct sPropCmd {
  u64 channel;
  u8 one;
  u8 reserved[7];
  u32 property, value;
};
static_assert(sizeof(sPropCmd) == 24);
constexpr u32 kPropPayloadBytes = 28;
constexpr u32 kTraceBufferIn = 275;  // KTRACE_EVENT_CBESBUFFERIN

constexpr float kOverrideUnset[4] = {-2000.0f, -1000.0f, -1.0f, -1.0f};

// The stored models' configurations, built once.
DPMPostProcCfgType s_cfg[kModels];
bool s_cfgBuilt = false;

}  // namespace

// The image's configuration tables, one per model.
DPMPostProcCfgType const* const dpmCfgGroup[kModels] = {&s_cfg[0], &s_cfg[1], &s_cfg[2], &s_cfg[3],
                                                         &s_cfg[4], &s_cfg[5], &s_cfg[6], &s_cfg[7]};

CDpmProc::CDpmProc(char const* name, CObject* parent, int priority, u32 pool, u32 channels, u32 in, u32 out,
                   u32 pools)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, in, out, pools), poolSize(pool), sequence(0) {}

CDpmProc::~CDpmProc() {}

int CDpmProc::PropertyWrite(unsigned long channel, u32 property, u32 value) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  sPropCmd const k{channel, 1, {}, property, value};
  memcpy(c.args, &k, sizeof k);
  c.header = (u32)((sequence++ << 8) & 0xFFFF00) | 0x04000000u | kPropPayloadBytes;
  c.id = kCmdPropertyWrite;
  return Cmd(&c, -1);
}

int CDpmProc::PropertyRead(unsigned long channel, u32 property, u32* value) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  sPropCmd const k{channel, 1, {}, property, value != nullptr ? *value : 0};
  memcpy(c.args, &k, sizeof k);
  c.header = (u32)((sequence++ << 8) & 0xFFFF00) | 0x04000000u | kPropPayloadBytes;
  c.id = kCmdPropertyRead;
  int const rc = Cmd(&c, -1);
  if (rc == 0 && value != nullptr) memcpy(value, c.args + 20, 4);
  return rc;
}

CDpmProcVuno::CDpmProcVuno(char const* name, CObject* parent, int priority, u32 pool, u32 channels)
    : CDpmProc(name, parent, priority, pool, channels, 1, 1, 1),
      constructed(0),
      allocator(nullptr),
      scratchAddress(0),
      responseAddress(0),
      response(nullptr),
      states(nullptr),
      candidates(nullptr),
      lists(nullptr),
      loaded(0),
      channelCount(0),
      engineWarned(false) {
  Spawn(kStackBytes, 0, nullptr, false);
  allocator = new CAllocatorLinear(kScratchBytes + kResponseBytes + 128, CAllocatorLinear::kSharedMemory);
  states = static_cast<DPMStateType*>(_lumoCalloc(channels, sizeof(DPMStateType)));
  candidates = static_cast<sCandidate*>(_lumoCalloc(kMaxCandidates, sizeof(sCandidate)));
  lists = static_cast<u16(*)[kMaxCandidates]>(_lumoCalloc(2, sizeof(u16) * kMaxCandidates));
  if (allocator == nullptr || states == nullptr || candidates == nullptr || lists == nullptr) {
    LUMO_ERR("%s: no memory for its states and candidates\n", name);
    return;
  }
  channelCount = channels;
  for (u32 c = 0; c < channelCount; ++c) states[c].reinitialise = 1;
  memset(modelWord, 0, sizeof modelWord);
  memset(lastModel, 0, sizeof lastModel);
  memcpy(overrides, kOverrideUnset, sizeof overrides);
  memset(roi, 0, sizeof roi);
  memset(&effective, 0, sizeof effective);
  constructed = 1;
}

CDpmProcVuno::~CDpmProcVuno() {
  if (allocator != nullptr) {
    allocator->deallocate();
    delete allocator;
  }
  _lumoFree(states);
  _lumoFree(candidates);
  _lumoFree(lists);
}

DPMPostProcCfgType const& CDpmProcVuno::Stored(u32 m) const { return *dpmCfgGroup[m < kModels ? m : 0]; }

void CDpmProcVuno::LoadModel() {
  if (loaded != 0 || constructed == 0) return;
  if (!s_cfgBuilt) {
    for (u32 m = 0; m < kModels; ++m) ModelConfigurationBuild(m, &s_cfg[m]);
    s_cfgBuilt = true;
  }
  if (allocator->Count() == 0) {
    allocator->request(&scratchAddress, kScratchBytes, 64);
    allocator->request(&responseAddress, kResponseBytes, 64);
  }
  if (allocator->allocate() == 0) {
    LUMO_ERR("%s: no memory for the response and scratch buffers\n", Name());
    return;
  }
  response = reinterpret_cast<u8*>((uintptr_t)responseAddress);
  loaded = 1;
}

int CDpmProcVuno::enable() {
  // The engine client and the operations of the stored models are taken
  // with the engine run, which is not built yet (ModelProcessor).
  LoadModel();
  return loaded != 0 ? 0 : -1;
}

int CDpmProcVuno::ModelProcessor(u32, u8 const*, u32, u32) {
  if (!engineWarned) LUMO_ERR("%s: the model's engine run is not built: no people reported\n", Name());
  engineWarned = true;
  return -1;
}

int CDpmProcVuno::ChannelStarted(unsigned long channel) {
  if (constructed != 0 && channel < channelCount) states[channel].reinitialise = 1;
  return CDpmProc::ChannelStarted(channel);
}

void CDpmProcVuno::CmdPropertyWrite(u32 channel, u32 property, u32 v) {
  bool const reset = v == 0xFFFFFFFFu;
  switch (property) {
    case 0x1300:
      if (channel == 0) modelWord[0] = v;
      break;
    case 0x1301:
      if (CROIService::instance != nullptr) CROIService::instance->DisplayControlSet(v);
      break;
    case 0x1302:
      overrides[kOverrideInner] = reset ? kOverrideUnset[0] : (float)((double)(i32)v / 100.0);
      break;
    case 0x1303:
      overrides[kOverrideScore] = reset ? kOverrideUnset[1] : (float)((double)(i32)v / 100.0);
      break;
    case 0x1304:
      overrides[kOverrideSmoothing] = reset ? kOverrideUnset[2] : (float)((double)v / 100.0);
      break;
    case 0x1308:
      if (reset) overrides[kOverrideWeak] = kOverrideUnset[3];
      break;
    case 0x1309:
      overrides[kOverrideWeak] = reset ? kOverrideUnset[3] : (float)((double)v / 100.0);
      break;
    case 0x1310:
      enable();
      CLogger::Print("DPM enabled %llu\n", (unsigned long long)IspTimeCodeGet());
      break;
    default: break;
  }
}

int CDpmProcVuno::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* payload) {
  if ((long)id < 0) return 0;
  sPropCmd k;
  if (id == kCmdPropertyWrite || id == kCmdPropertyRead) {
    if (payload == nullptr || size < sizeof k) return -1;
    memcpy(&k, payload, sizeof k);
  }
  switch (id) {
    case kCmdPropertyWrite: CmdPropertyWrite((u32)k.channel, k.property, k.value); return 0;
    case kCmdPropertyRead:
      if (k.property == 0x1300 && k.channel < kChannels)
        memcpy(static_cast<u8*>(payload) + 20, &modelWord[k.channel], 4);
      return 0;
    // Mode set: nothing runs a deferred handler for it, so it is
    // acknowledged at once rather than left waiting.
    case kCmdModeSet: return 0;
    default: return -1;
  }
}

int CDpmProcVuno::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                  void* extra) {
  if (loaded == 0) {
    LUMO_WRN("DPM init at first processed frame %d %d ts: %llu", (int)loaded, (int)loaded,
             (unsigned long long)IspTimeCodeGet());
    enable();
  }
  unsigned long const channel = IndexChannel(pin);
  ImageFlowTracePoint(kTraceBufferIn);
  if (pin != IndexCompose(channel, 0, 0) || channel >= channelCount) return CIOObject::BufferProcessor(pin, count, buffers, extraSize, extra);
  VisionProcess(count > 3 ? buffers[3] : nullptr, count > 1 ? buffers[1] : nullptr, extra, extraSize, (u32)channel);
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  return 0;
}

void CDpmProcVuno::VisionProcess(CBuffer* image, CBuffer* meta, void const* extra, unsigned long extraSize,
                                 u32 channel) {
  u16 extraHeight = 0;
  if (extra != nullptr && extraSize >= 8) memcpy(&extraHeight, static_cast<u8 const*>(extra) + 6, 2);
  bool const wide = extraHeight == kHeightWide;
  u32 const H = wide ? kHeightWide : kHeightTall;

  // The model: orientation from the gravity direction, wide or tall.
  _sVector3d g{0.0f, 0.0f, 0.0f};
  bool const known = CMotionService::instance != nullptr && CMotionService::instance->GetGravityByTs(0, &g, false) == 0;
  u32 const k = OrientationIndex(known, g.x, g.y, CServices::GetCameraOrientationByChannelId(channel));
  u32 const m = ModelIndex(k, wide);
  // A change of the model used starts the channel's tracking afresh.
  if (m != lastModel[channel]) states[channel].reinitialise = 1;
  lastModel[channel] = m;
  modelWord[channel] = m;

  u8 const* pixels = image != nullptr ? static_cast<u8 const*>(image->address[0]) : nullptr;
  u32 const stride = image != nullptr ? image->stride[0] : 0;
  if (pixels == nullptr || stride < kImageWidth || (u64)stride * H > image->size[0]) {
    LUMO_ERR("%s: channel %u: no 512 x %u image in the frame\n", Name(), channel, H);
    return;
  }
  if (response == nullptr || ModelProcessor(m, pixels, stride, H) != 0) return;

  // The model's own configuration with the host's overrides; an override
  // reset to "not set" gives the stored value back.
  effective = Stored(m);
  if (overrides[kOverrideInner] >= -100.0f) effective.innerThreshold = overrides[kOverrideInner];
  if (overrides[kOverrideScore] > -100.0f) effective.scoreThreshold = overrides[kOverrideScore];
  if (overrides[kOverrideSmoothing] >= 0.0f) effective.smoothingWeight = overrides[kOverrideSmoothing];
  if (overrides[kOverrideWeak] >= 0.0f) effective.weakMargin = overrides[kOverrideWeak];

  DPMStateType& s = states[channel];
  s.busy = 1;
  s.responseAddress = (u64)(uintptr_t)response;
  s.responseSize = kResponseBytes;
  memset(roi, 0, sizeof roi);
  u32 debug[kDebugWords];
  dpmPrepareDebugMeta(effective, s, debug);
  u32 n = dpmPostProcessing(effective, &s, response, kResponseBytes, candidates, lists);
  s.reinitialise = 0;
  s.busy = 0;
  if (n > kMaxBoxes) n = kMaxBoxes;

  u8 const* md = meta != nullptr ? static_cast<u8 const*>(meta->address[0]) : nullptr;
  if (md != nullptr && meta->size[0] >= 16) {
    u64 ts;
    u32 frameWord;
    memcpy(&ts, md + 8, 8);
    memcpy(&frameWord, md + 4, 4);
    FillROIRecord(roi, channel, ts, frameWord, m, H, candidates, n, debug);
    if (CROIService::instance != nullptr) {
      _sROIInfoNode node;
      memcpy(node.bytes, roi, sizeof node.bytes);
      CROIService::instance->AddROI(kROIHistory, &node);
    }
  }
  lumoCacheInvalidate(response, kResponseBytes);
}
