// The part-model body detector: command front, properties, bring-up, model
// choice and the frame path to region-of-interest history 0.
#include "filters/DPM/CDpmProcVuno.h"

#include <stddef.h>
#include <string.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/IspRegMap.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/CAllocatorLinear.h"
#include "common/misc/IspTimeBase.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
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
  // These lie at offsets 16 and 20. PropertyRead and CmdProcessor reach the value by the bare
  // offset 20, so moving a field breaks both.
  u32 property, value;
};
static_assert(sizeof(sPropCmd) == 24);
// Four bytes more than sPropCmd; the senders clear the whole command first, so that tail goes out
// as zeros.
constexpr u32 kPropPayloadBytes = 28;
constexpr u32 kTraceBufferIn = 275;  // KTRACE_EVENT_CBESBUFFERIN

// In the order of the kOverride indices: inner, score, smoothing, weak. Each value lies below the
// limit VisionProcess tests (-100, -100, 0 and 0), so an unset override leaves the stored value in
// force.
constexpr float kOverrideUnset[4] = {-2000.0f, -1000.0f, -1.0f, -1.0f};

// The stored models' configurations, built once.
DPMPostProcCfgType s_cfg[kModels];
// Shared by all instances: the first LoadModel fills s_cfg and later ones reuse it.
bool s_cfgBuilt = false;

}  // namespace

// The image's configuration tables, one per model.
DPMPostProcCfgType const* const dpmCfgGroup[kModels] = {&s_cfg[0], &s_cfg[1], &s_cfg[2], &s_cfg[3],
                                                         &s_cfg[4], &s_cfg[5], &s_cfg[6], &s_cfg[7]};

CDpmProc::CDpmProc(char const* name, CObject* parent, int priority, u32 pool, u32 channels, u32 in, u32 out,
                   u32 pools)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, in, out, pools), poolSize(pool), sequence(0) {}

CDpmProc::~CDpmProc() {}

// Reads and writes draw on the same sequence counter. Its low 16 bits go into bits 8 to 23 of the
// header, so sequence 5 gives 0x0400051C.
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
  // The caller's value travels with the request. CmdProcessor overwrites it only for property
  // 0x1300, so for another property the reply payload still holds what was sent.
  sPropCmd const k{channel, 1, {}, property, value != nullptr ? *value : 0};
  memcpy(c.args, &k, sizeof k);
  c.header = (u32)((sequence++ << 8) & 0xFFFF00) | 0x04000000u | kPropPayloadBytes;
  c.id = kCmdPropertyRead;
  int const rc = Cmd(&c, -1);
  // Offset 20 is the value field of sPropCmd, where the filter leaves its answer. After a failed
  // command the caller's value stays as it was.
  if (rc == 0 && value != nullptr) memcpy(value, c.args + 20, 4);
  return rc;
}

CDpmProcVuno::CDpmProcVuno(char const* name, CObject* parent, int priority, u32 pool, u32 channels)
    : CDpmProc(name, parent, priority, pool, channels, 1, 1, 1),
      constructed(0),
      doneSemaphore(0),
      spareSemaphore(0),
      interruptHandle(0),
      client(nullptr),
      dma{nullptr, nullptr},
      dmaIndex{CIspEngineClientVuno::kNoDma, CIspEngineClientVuno::kNoDma},
      registerAction(nullptr),
      registerActionIndex(CIspEngineClientVuno::kNoDma),
      allocator(nullptr),
      scratchAddress(0),
      responseAddress(0),
      engineAddress{},
      kernelAddress{},
      descriptorAddress{},
      models(nullptr),
      engineReady(0),
      started(0),
      startedManager{},
      response(nullptr),
      states(nullptr),
      candidates(nullptr),
      lists(nullptr),
      loaded(0),
      channelCount(0) {
  if (CSemaphorePool::instance != nullptr) {
    spareSemaphore = CSemaphorePool::instance->ObjectAcquire();
    doneSemaphore = CSemaphorePool::instance->ObjectAcquire();
  }
  // The task owns the done semaphore from here on (and gives it back).
  Spawn(kStackBytes, doneSemaphore != 0 ? 1 : 0, &doneSemaphore, false);
  // The 128 spare bytes cover the 64-byte alignment of the scratch and response buffers. This sum
  // must cover what LoadModel requests later from the same allocator.
  u64 bytes = (u64)kScratchBytes + kResponseBytes + 128;
  // The operation's register words in bytes, rounded up to a multiple of 64: 100 words are 400
  // bytes and take a slice of 448. LoadModel repeats this formula, and the two must agree.
  u32 const slice = ((CIspOperationVuno_Hog_Res_Conv::GetPIOMemroySize(nullptr, nullptr) * 4 + 63) / 64) * 64;
  for (u32 m = 0; m < kModels; ++m)
    bytes += (u64)kMaxOperations * (slice + kOperationBytes) + 128 + dpmKernelBytes[m] + 64;
  // Only the size is fixed here; the memory itself is taken in LoadModel, by allocate().
  allocator = new CAllocatorLinear(bytes, CAllocatorLinear::kSharedMemory);
  states = static_cast<DPMStateType*>(_lumoCalloc(channels, sizeof(DPMStateType)));
  candidates = static_cast<sCandidate*>(_lumoCalloc(kMaxCandidates, sizeof(sCandidate)));
  lists = static_cast<u16(*)[kMaxCandidates]>(_lumoCalloc(2, sizeof(u16) * kMaxCandidates));
  // On failure constructed and channelCount stay 0. LoadModel then returns at once, enable reports
  // -1 and BufferProcessor hands frames to the base class, while the destructor frees whatever was
  // obtained.
  if (allocator == nullptr || states == nullptr || candidates == nullptr || lists == nullptr || doneSemaphore == 0) {
    LUMO_ERR("%s: no memory or semaphores for its states and candidates\n", name);
    return;
  }
  channelCount = channels;
  // Makes the first processed frame of a channel start its tracking afresh, even when the chosen
  // model is 0 and so equals the cleared lastModel.
  for (u32 c = 0; c < channelCount; ++c) states[c].reinitialise = 1;
  memset(modelWord, 0, sizeof modelWord);
  memset(lastModel, 0, sizeof lastModel);
  memcpy(overrides, kOverrideUnset, sizeof overrides);
  memset(roi, 0, sizeof roi);
  memset(&effective, 0, sizeof effective);
  memset(bufferInfos, 0, sizeof bufferInfos);
  constructed = 1;
}

CDpmProcVuno::~CDpmProcVuno() {
  // The operations are built over engine memory and descriptors that belong to the allocator, so
  // they are deleted before that memory is given up.
  UnloadModel();
  if (spareSemaphore != 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(spareSemaphore);
  if (allocator != nullptr) {
    allocator->deallocate();
    delete allocator;
  }
  _lumoFree(states);
  _lumoFree(candidates);
  _lumoFree(lists);
  if (client != nullptr) {
    // The interrupt handler is taken off and the borrowed indices go back while the client still
    // exists; an index still at kNoDma was never obtained and is skipped.
    client->InterruptUnregister(interruptHandle);
    if (registerActionIndex != CIspEngineClientVuno::kNoDma) client->ConfigIndexReturn(registerActionIndex);
    for (u32 i : dmaIndex)
      if (i != CIspEngineClientVuno::kNoDma) client->DmaIndexReturn(i);
    client->Mask(kDoneSource);
    delete client;
  }
}

// An index out of range falls back to model 0. The configurations are all zero until the first
// LoadModel has built them; VisionProcess reads them only after a model has run.
DPMPostProcCfgType const& CDpmProcVuno::Stored(u32 m) const { return *dpmCfgGroup[m < kModels ? m : 0]; }

// Does nothing once a client exists. After a failure client stays null and engineReady 0, so the
// next enable tries again.
void CDpmProcVuno::EngineClientCreate() {
  if (client != nullptr) return;
  char n[64];
  lumo_snprintf(n, sizeof n, "%sIspEngClient", Name());
  auto* c = new CIspEngineClientVuno(n, this, 2);
  if (c == nullptr || !c->Ready() || c->Connection() < 0) {
    LUMO_ERR("%s: no engine client\n", Name());
    delete c;
    return;
  }
  client = c;
  client->Unmask(kDoneSource);
  interruptHandle = client->InterruptRegister(kDoneSource, &CDpmProcVuno::ISRVisProcDone, this);
  // The client's pools take their own lock.
  long const r = client->ConfigIndexGet();
  registerActionIndex = (u32)r;
  registerAction = client->Config(registerActionIndex);
  for (u32 k = 0; k < 2; ++k) {
    long const i = client->DmaIndexGet();
    dmaIndex[k] = (u32)i;
    dma[k] = client->DmaManager(dmaIndex[k]);
  }
  // A missing manager is only logged here; ModelProcessor checks both and returns -1 without
  // starting an action.
  if (dma[0] == nullptr || dma[1] == nullptr)
    LUMO_ERR("%s: the engine client gave %s DMA managers\n", Name(), dma[0] == nullptr ? "no" : "one of two");
  engineReady = 1;
}

// Signals the semaphore whose number comes in as userValue. ModelProcessor hands doneSemaphore to
// the engine client when it starts an operation and then waits on it. A status without bit 17 or
// bit 20 signals nothing.
int CDpmProcVuno::ISRVisProcDone(void*, u32 status, u32, u32, u32 userValue) {
  if (status & kDoneBits) KS_signal((SEMA)userValue);
  return 1;
}

// Can be called again after a failure: the configurations, the buffer requests and the shared
// memory are kept from the first try, and only the model contexts are rebuilt. loaded is set last,
// once all models are ready.
void CDpmProcVuno::LoadModel() {
  if (loaded != 0 || constructed == 0) return;
  if (!s_cfgBuilt) {
    for (u32 m = 0; m < kModels; ++m) ModelConfigurationBuild(m, &s_cfg[m]);
    s_cfgBuilt = true;
  }
  if (models == nullptr) models = static_cast<ModelContext*>(_lumoCalloc(kModels, sizeof(ModelContext)));
  if (models == nullptr) {
    LUMO_ERR("%s: no memory for its models\n", Name());
    return;
  }
  u32 const slice = ((CIspOperationVuno_Hog_Res_Conv::GetPIOMemroySize(nullptr, nullptr) * 4 + 63) / 64) * 64;
  // The requests are registered once. The allocator gets pointers to the address members, and
  // these are read only after allocate() has succeeded.
  if (allocator->Count() == 0) {
    for (u32 m = 0; m < kModels; ++m) {
      memset(&models[m], 0, sizeof models[m]);
      allocator->request(&engineAddress[m], (u64)kMaxOperations * slice, 64);
      // The engine's DMAs reach only shared memory: the kernel table is
      // read there.
      allocator->request(&kernelAddress[m], dpmKernelBytes[m], 64);
      allocator->request(&descriptorAddress[m], (u64)kMaxOperations * kOperationBytes, 64);
    }
    allocator->request(&scratchAddress, kScratchBytes, 64);
    // Per model there are three aligned requests, plus these two shared ones, matching the 192 and
    // 128 spare bytes the constructor added.
    allocator->request(&responseAddress, kResponseBytes, 64);
  }
  // Taken once: a model that failed to load does not take it again.
  if (allocator->Base() == 0 && allocator->allocate() == 0) {
    LUMO_ERR("%s: no memory for the response and scratch buffers\n", Name());
    return;
  }
  response = reinterpret_cast<u8*>((uintptr_t)responseAddress);
  for (u32 m = 0; m < kModels; ++m) {
    models[m].engineMemory = reinterpret_cast<u8*>((uintptr_t)engineAddress[m]);
    models[m].kernel = reinterpret_cast<u8*>((uintptr_t)kernelAddress[m]);
    models[m].kernelBytes = dpmKernelBytes[m];
    memcpy(models[m].kernel, dpmKernelGroup[m], dpmKernelBytes[m]);
    models[m].descriptors = reinterpret_cast<u8*>((uintptr_t)descriptorAddress[m]);
    // One failing model gives up all of them: UnloadModel deletes the operations made so far, and
    // with loaded still 0 the next frame or enable starts over.
    if (ModelInitialize(&models[m], slice, m) != 0) {
      UnloadModel();
      return;
    }
  }
  loaded = 1;
}

// Both tables start with a u32 count followed by u32 offsets, so entry 2 has its offset at byte
// 12. The counts are checked first because they index arrays of kMaxOperations entries.
int CDpmProcVuno::ModelInitialize(ModelContext* x, u32 size, u32 m) {
  if (x == nullptr || m >= kModels) return -1;
  u8 const* ops = static_cast<u8 const*>(dpmOperationGroup[m]);
  u8 const* acts = static_cast<u8 const*>(dpmActionGroup[m]);
  u32 nOps, nActs;
  memcpy(&nOps, ops, 4);
  memcpy(&nActs, acts, 4);
  if (nOps > kMaxOperations || nActs > kMaxOperations) {
    LUMO_ERR("%s: model %u of %u operations and %u actions: at most %u\n", Name(), m, nOps, nActs,
             (u32)kMaxOperations);
    return -1;
  }
  x->operationCount = 0;
  x->actionCount = 0;
  for (u32 i = 0; i < nOps; ++i) {
    u32 at;
    memcpy(&at, ops + 4 + 4 * i, 4);
    // An operation writes its computed counts back into its descriptor
    // and keeps reading it: it works on a copy of the stored one.
    u8* d = x->descriptors + (u64)i * kOperationBytes;
    // Operation offsets count from byte 16 of the table, so an offset of 64 means byte 80. The
    // action offsets below count from the start of their table.
    memcpy(d, ops + 16 + at, kOperationBytes);
    auto* op = new CIspOperationVuno_Hog_Res_Conv("HogResConvOp", CRoot::Instance(), d, kOperationBytes,
                                                  x->engineMemory + (u64)i * size,
                                                  CIspOperationVuno_Hog_Res_Conv::sMatchForm{});
    if (op == nullptr || !op->Ready()) {
      LUMO_ERR("%s: model %u operation %u could not be made\n", Name(), m, i);
      delete op;
      return -1;
    }
    // Counted only once it is ready, so UnloadModel deletes exactly the operations that were
    // stored, also when a later one fails.
    x->operations[x->operationCount++] = op;
  }
  for (u32 i = 0; i < nActs; ++i) {
    u32 at;
    memcpy(&at, acts + 4 + 4 * i, 4);
    memcpy(&x->actions[i], acts + at, kActionBytes);
  }
  x->actionCount = nActs;
  x->configuration = dpmCfgGroup[m];
  return 0;
}

// Keeps the allocator's memory, so response stays usable as an address and a later LoadModel
// builds over the same buffers.
void CDpmProcVuno::UnloadModel() {
  for (u32 m = 0; models != nullptr && m < kModels; ++m) {
    for (u32 i = 0; i < models[m].operationCount; ++i) delete models[m].operations[i];
    models[m].operationCount = 0;
  }
  _lumoFree(models);
  models = nullptr;
  loaded = 0;
}

// Both steps skip what is already done, so this may be called repeatedly, by property 0x1310 or
// from the frame path. It gives 0 only when models and engine are both ready.
int CDpmProcVuno::enable() {
  EngineClientCreate();
  LoadModel();
  return loaded != 0 && engineReady != 0 ? 0 : -1;
}

int CDpmProcVuno::ModelProcessor(u32 m, u8 const* image, u32 stride, u32 height) {
  // Cleared before the checks, so that ActionsStarted tells about this call even when it is
  // refused.
  started = 0;
  if (models == nullptr || m >= kModels || client == nullptr || dma[0] == nullptr || dma[1] == nullptr) return -1;
  ModelContext& x = models[m];
  // Indexed by a slot's source: 0 the image, 1 scratch, 2 the response maps, 3 the kernel table.
  // limit follows the same order and holds each size in bytes.
  u64 const base[4] = {(u64)(uintptr_t)image, scratchAddress, responseAddress, (u64)(uintptr_t)x.kernel};
  u64 const limit[4] = {(u64)stride * height, kScratchBytes, kResponseBytes, x.kernelBytes};
  for (u32 a = 0; a < x.actionCount; ++a) {
    sDpmAction const& act = x.actions[a];
    // The top bit of the field is not part of the operation's index and is masked off.
    u32 const o = act.operation & 0x7FFFFFFFu;
    if (o >= x.operationCount) {
      LUMO_ERR("%s: model %u action %u names operation %u of %u\n", Name(), m, a, o, x.operationCount);
      return -1;
    }
    // Starts out as null pointers, so an unused slot reaches PrepareDMA as null at its own
    // position.
    _sBufferInfo* list[kActionSlots] = {};
    u32 const slots = act.bufferCount < kActionSlots ? act.bufferCount : (u32)kActionSlots;
    for (u32 i = 0; i < slots; ++i) {
      sDpmBufferSlot const& b = act.slots[i];
      if (b.source == kSlotNone) continue;
      // Slots marked kWidthOfImage follow the frame's own line stride; the others use the stride
      // from the table.
      u32 const lineStride = b.width == kWidthOfImage ? stride : (u32)b.stride;
      // A width of 0 counts as a full line. The last row adds only its width to the reach: offset
      // 1024, stride 512, 10 lines and width 500 end at 1024 + 4608 + 500 = 6132, which must not
      // exceed the source's size.
      u32 const rowBytes = b.width != 0 ? (u32)b.width : lineStride;
      // A slot reaching past its source is a broken table: not run.
      if (b.source > kSourceKernel ||
          (u64)b.offset + (u64)lineStride * (b.height ? b.height - 1 : 0) + rowBytes > limit[b.source]) {
        LUMO_ERR("%s: model %u action %u slot %u lies outside its source %u\n", Name(), m, a, i, b.source);
        return -1;
      }
      _sBufferInfo& info = bufferInfos[i];
      memset(&info, 0, sizeof info);
      info.address = base[b.source] + b.offset;
      info.stride = lineStride;
      info.format = (u32)(i32)b.format;
      info.width = b.width;
      info.height = b.height;
      list[i] = &info;
    }
    // Action 0 uses manager 0, action 1 manager 1, action 2 manager 0 again.
    u32 const k = a % 2;
    CIspOperationVuno_Hog_Res_Conv* op = x.operations[o];
    if (op->PrepareDMA(dma[k], list, kActionSlots, true) != 0 ||
        client->StartAnOperatoin(op, dmaIndex[k], (u32)doneSemaphore, nullptr, 0, 3, 0) != 0) {
      LUMO_ERR("%s: model %u action %u not started\n", Name(), m, a);
      return -1;
    }
    startedManager[started++] = k;
    // The next action starts only after this one is done: it reuses bufferInfos and the same
    // semaphore, and it may read what this one wrote to scratch.
    KS_wait((SEMA)doneSemaphore);
  }
  return 0;
}

int CDpmProcVuno::ChannelStarted(unsigned long channel) {
  // Only sets a flag; the tracking is restarted by the next frame of this channel that reaches
  // post-processing.
  if (constructed != 0 && channel < channelCount) states[channel].reinitialise = 1;
  return CDpmProc::ChannelStarted(channel);
}

void CDpmProcVuno::CmdPropertyWrite(u32 channel, u32 property, u32 v) {
  bool const reset = v == 0xFFFFFFFFu;
  switch (property) {
    case 0x1300:
      // This value lasts until the next frame on channel 0, when VisionProcess stores the model it
      // chose. It does not influence that choice.
      if (channel == 0) modelWord[0] = v;
      break;
    case 0x1301:
      if (CROIService::instance != nullptr) CROIService::instance->DisplayControlSet(v);
      break;
    case 0x1302:
      // Signed hundredths: 150 becomes 1.5 and 0xFFFFFFCE, which is -50, becomes -0.5. As
      // 0xFFFFFFFF means reset, -0.01 cannot be set.
      overrides[kOverrideInner] = reset ? kOverrideUnset[0] : (float)((double)(i32)v / 100.0);
      break;
    case 0x1303:
      overrides[kOverrideScore] = reset ? kOverrideUnset[1] : (float)((double)(i32)v / 100.0);
      break;
    case 0x1304:
      // Read as unsigned, so a written value is never negative and cannot be mistaken for the
      // unset -1.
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
  // An id with its top bit set is accepted with 0 and has no effect.
  if ((long)id < 0) return 0;
  sPropCmd k;
  if (id == kCmdPropertyWrite || id == kCmdPropertyRead) {
    // Refused before the copy, which reads a full 24 bytes from the payload.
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
  // Bring-up is retried for each frame until it succeeds. The frame still goes on after a failure;
  // VisionProcess then stops before post-processing and the buffers are released as usual.
  if (loaded == 0 || engineReady == 0) {
    LUMO_WRN("DPM init at first processed frame %d %d ts: %llu", (int)loaded, (int)engineReady,
             (unsigned long long)IspTimeCodeGet());
    enable();
  }
  unsigned long const channel = IndexChannel(pin);
  ImageFlowTracePoint(kTraceBufferIn);
  if (pin != IndexCompose(channel, 0, 0) || channel >= channelCount) return CIOObject::BufferProcessor(pin, count, buffers, extraSize, extra);
  // Buffer 3 is the image and buffer 1 the metadata; a shorter list passes null for what it lacks.
  VisionProcess(count > 3 ? buffers[3] : nullptr, count > 1 ? buffers[1] : nullptr, extra, extraSize, (u32)channel);
  // This path gives back the frame's buffers whatever VisionProcess did. Frames passed to the base
  // class above are not released here.
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  return 0;
}

void CDpmProcVuno::VisionProcess(CBuffer* image, CBuffer* meta, void const* extra, unsigned long extraSize,
                                 u32 channel) {
  // The image height is the u16 at byte 6 of the extra data. Without it the height stays 0, which,
  // like any value other than kHeightWide, selects the tall form.
  u16 extraHeight = 0;
  if (extra != nullptr && extraSize >= 8) memcpy(&extraHeight, static_cast<u8 const*>(extra) + 6, 2);
  bool const wide = extraHeight == kHeightWide;
  u32 const H = wide ? kHeightWide : kHeightTall;

  // The model: orientation from the gravity direction, wide or tall.
  _sVector3d g{0.0f, 0.0f, 0.0f};
  bool const known = CMotionService::instance != nullptr && CMotionService::instance->GetGravityByTs(0, &g, false) == 0;
  u32 const k = OrientationIndex(known, g.x, g.y, CServices::GetCameraOrientationByChannelId(channel));
  // The index combines orientation and image form, so turning the camera or changing the image
  // height can switch models and restart the tracking.
  u32 const m = ModelIndex(k, wide);
  // A change of the model used starts the channel's tracking afresh.
  if (m != lastModel[channel]) states[channel].reinitialise = 1;
  lastModel[channel] = m;
  modelWord[channel] = m;

  u8 const* pixels = image != nullptr ? static_cast<u8 const*>(image->address[0]) : nullptr;
  u32 const stride = image != nullptr ? image->stride[0] : 0;
  // The engine reads H full lines, so the buffer must hold stride times H bytes: with a stride of
  // 512 and 384 lines that is 196608.
  if (pixels == nullptr || stride < kImageWidth || (u64)stride * H > image->size[0]) {
    LUMO_ERR("%s: channel %u: no 512 x %u image in the frame\n", Name(), channel, H);
    return;
  }
  // Returning here leaves a pending reinitialise flag set, so the restart is not lost but happens
  // on the next frame whose model runs.
  if (response == nullptr || ModelProcessor(m, pixels, stride, H) != 0) return;

  // The model's own configuration with the host's overrides; an override
  // reset to "not set" gives the stored value back.
  effective = Stored(m);
  // The overrides change the effective copy, never the stored configuration, which other channels
  // and instances share.
  if (overrides[kOverrideInner] >= -100.0f) effective.innerThreshold = overrides[kOverrideInner];
  if (overrides[kOverrideScore] > -100.0f) effective.scoreThreshold = overrides[kOverrideScore];
  if (overrides[kOverrideSmoothing] >= 0.0f) effective.smoothingWeight = overrides[kOverrideSmoothing];
  if (overrides[kOverrideWeak] >= 0.0f) effective.weakMargin = overrides[kOverrideWeak];

  DPMStateType& s = states[channel];
  s.busy = 1;
  s.responseAddress = (u64)(uintptr_t)response;
  s.responseSize = kResponseBytes;
  // The record is one member used for all channels; clearing it keeps boxes of an earlier frame
  // out when this one has fewer.
  memset(roi, 0, sizeof roi);
  u32 debug[kDebugWords];
  dpmPrepareDebugMeta(effective, s, debug);
  u32 n = dpmPostProcessing(effective, &s, response, kResponseBytes, candidates, lists);
  // Cleared only after post-processing has seen it, so one request restarts the tracking once.
  s.reinitialise = 0;
  s.busy = 0;
  if (n > kMaxBoxes) n = kMaxBoxes;

  u8 const* md = meta != nullptr ? static_cast<u8 const*>(meta->address[0]) : nullptr;
  // The frame's time stamp and number, at their places in the packed record.
  if (md != nullptr && meta->size[0] >= offsetof(sMetaData, frameTimestamp) + sizeof(u64)) {
    u64 ts;
    u32 frameWord;
    memcpy(&ts, md + offsetof(sMetaData, frameTimestamp), 8);
    memcpy(&frameWord, md + offsetof(sMetaData, frameNumber), 4);
    FillROIRecord(roi, channel, ts, frameWord, m, H, candidates, n, debug);
    if (CROIService::instance != nullptr) {
      _sROIInfoNode node;
      memcpy(node.bytes, roi, sizeof node.bytes);
      CROIService::instance->AddROI(kROIHistory, &node);
    }
  }
  // Drops the processor's cached copy of the maps once the boxes are taken, so that it does not
  // serve this frame's values after the engine has written new ones.
  lumoCacheInvalidate(response, kResponseBytes);
}
