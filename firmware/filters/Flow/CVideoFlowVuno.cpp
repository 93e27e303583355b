// The video flow's object, channel records and channel commands.
#include "filters/Flow/CVideoFlowVuno.h"

#include <string.h>

#include <initializer_list>

#include "IspEngine/CIspEngineClientVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"

// Prints from level 10 up. The callers here raise the level to at least 10 (a debug level of 3
// becomes 10), so their refusals are logged at any setting. __VA_OPT__ drops the comma when the
// format has no arguments.
#define VFLOW_LOG(level, format, ...)                                                                              \
  do {                                                                                                             \
    if ((int)(level) >= 10)                                                                                        \
      CLogger::Error("FLOW ERR: ", "filters/Flow/CVideoFlowVunoCmd", __LINE__, format __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

namespace {
// Reads through memcpy, so the offset need not suit the alignment of T. The caller must keep
// offset plus the size of T inside the argument block.
template <typename T>
T ArgAt(void const* args, u32 offset) {
  T v;
  memcpy(&v, static_cast<u8 const*>(args) + offset, sizeof v);
  return v;
}
// Writing into the argument block is how a handler hands a result back to the proxy that sent the
// command.
template <typename T>
void ArgPut(void* args, u32 offset, T const& v) {
  memcpy(static_cast<u8*>(args) + offset, &v, sizeof v);
}

// Data destinations a new set-up clears in each DMA manager.
constexpr u32 kSetupDestinations[] = {539, 540, 541, 542, 543, 544, 546, 545, 555,
                                      547, 548, 549, 550, 551, 552, 558, 559};
}  // namespace

CVideoFlowVuno::CVideoFlowVuno(char const* name, CObject* parent, int priority, unsigned long channels,
                               unsigned long outChannels)
    : CFlowBase(name, parent, priority, channels, outChannels, kInputs, kOutputs, kPools, kSignals),
      channels_(nullptr),
      pplInfoPool(nullptr) {
  // A flow with no channels still gets one pointer slot and one channel's share of pipeline
  // records, so neither allocation is empty.
  unsigned long n = channels ? channels : 1;
  channels_ = static_cast<sChannelInfoVuno**>(_lumoCalloc(n, sizeof(sChannelInfoVuno*)));
  pplInfoPool = new CPool((int)(kEntriesPerChannel * n), sizeof(sIspPipelineInfoVuno), 8);
  // A record the heap has no room for leaves the flow short of memory: it
  // spawns no task and its maker deletes it.
  if (channels_ == nullptr || pplInfoPool == nullptr || !pplInfoPool->Ready()) shortOfMemory = true;
  for (unsigned long c = 0; c < channels && channels_ != nullptr; c++) {
    sChannelInfoVuno* info = static_cast<sChannelInfoVuno*>(_lumoCalloc(1, sizeof(sChannelInfoVuno)));
    if (info == nullptr) {
      shortOfMemory = true;
      // The other channels are still built. The empty slot stays null, which the destructor skips.
      continue;
    }
    channels_[c] = info;
    InitChannelInfoBase(c, info);
    // 0xFFFF stands for no register configuration; a stop puts the same value back.
    for (u16& r : info->regConfigIndex) r = 0xFFFF;
    info->dataSource = kDataSourceUnset;
    info->interruptSource = kZispSourceDone;
    info->dmaMgr = static_cast<sDmaMgrRecord*>(_lumoCalloc(kDmaManagersPerChannel, sizeof(sDmaMgrRecord)));
    info->maxOutputsInFlight = kInFlightMaxDefault;
    info->queueLimit = kQueueLimitDefault;
    info->stats[0] = static_cast<sFlowBaseStatsBufferInfo*>(_lumoCalloc(1, sizeof(sFlowBaseStatsBufferInfo)));
    info->stats[1] = static_cast<sFlowBaseStatsBufferInfo*>(_lumoCalloc(1, sizeof(sFlowBaseStatsBufferInfo)));
    info->dumpFlag = 0;
    if (info->dmaMgr == nullptr || info->stats[0] == nullptr || info->stats[1] == nullptr) shortOfMemory = true;
  }
  if (shortOfMemory) LUMO_ERR("%s: no memory for its channel records", this->name);
  // The task is spawned last, so it finds the channel records complete.
  if (TaskSpawn(kStackSize) != 0) LUMO_ERR("%s: no task", this->name);
}

CVideoFlowVuno::~CVideoFlowVuno() {
  // The task goes first: nothing may reach the records being freed.
  TaskEnd();
  for (u64 c = 0; c < inChannels && channels_ != nullptr; c++) {
    sChannelInfoVuno* info = channels_[c];
    if (info == nullptr) continue;
    // Whatever the channel still holds goes back first.
    while (sIspPipelineInfoVuno* r =
               info->pplInfoQ != nullptr ? static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ->Get()) : nullptr)
      FreePplResource(r, info);
    while (sIspPipelineInfoVuno* r =
               info->pplInfoQ2 != nullptr ? static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ2->Get()) : nullptr)
      FreePplResource(r, info);
    while (sEntry* e = info->inputQ != nullptr ? info->inputQ->Get(nullptr) : nullptr) {
      sFlowBaseEntryData d;
      // The entry's extra bytes carry an sFlowBaseEntryData. It is copied out so that a pipeline
      // record attached to the entry can be freed before the entry itself is released.
      memcpy(&d, e->buffRef.extra, sizeof d);
      if (d.pplInfo != nullptr) FreePplResource(static_cast<sIspPipelineInfoVuno*>(d.pplInfo), info);
      EntryRelease(e);
    }
    ReleaseAlgData(&info->alg);
    for (u32 k = 0; k < 2; k++) {
      if (info->stats[k] != nullptr && info->stats[k]->buffer != nullptr) info->stats[k]->buffer->Release();
      _lumoFree(info->stats[k]);
    }
    for (CBuffer* b : {info->ctfPing, info->ctfPong, info->keptBuffer, info->stepBuffer22, info->stepBuffer23})
      if (b != nullptr) b->Release();
    UnInitChannelInfoBase(info);
    _lumoFree(info->dmaMgr);
    _lumoFree(info);
    channels_[c] = nullptr;
  }
  delete pplInfoPool;
  _lumoFree(channels_);
}

u64 CVideoFlowVuno::PplInfoPoolFree() const { return pplInfoPool->Count(); }

// The argument block opens with the channel as a 64-bit number, and the record a proxy sends
// starts at offset 16. A field at byte 8 of that record is therefore read at 24 by the handler.
CVideoFlowVuno::sChannelInfoVuno* CVideoFlowVuno::InfoOfArgs(void* args) const {
  return ChannelInfoGet(ArgAt<u64>(args, 0));
}

u8 CVideoFlowVuno::PplInfoLast(void const* record) const {
  return record != nullptr ? static_cast<sIspPipelineInfoVuno const*>(record)->last : 0;
}

CBuffer* CVideoFlowVuno::TakeBuffer(unsigned long ch, u32 pool) {
  CBufferPool* p = PoolOf(ch, pool);
  return p != nullptr ? p->Get(0) : nullptr;
}

// A missing pool counts as never lent. Otherwise the pool must report both that it was never fed
// and that it holds no buffer now.
bool CVideoFlowVuno::NeverLent(CBufferPool const* pool) {
  return pool == nullptr || (pool->NeverFed() && pool->BufferInPoolGet() <= 0);
}

void CVideoFlowVuno::ReplaceBuffer(CBuffer** slot, CBuffer* with) {
  // The new one is retained before the one it replaces goes.
  if (with != nullptr) with->Retain();
  // With the release first, storing the buffer that is already in the slot could drop its last
  // reference before the new one is taken.
  if (*slot != nullptr) (*slot)->Release();
  *slot = with;
}

// Merges rather than replaces: a null buffer in the source leaves that buffer and its window in
// the target as they were, so a block can carry just what changed. Each buffer taken over gets its
// own reference. The unnamed flag is ignored, so start and update merge alike.
void CVideoFlowVuno::CopyAlgData(sFlowBaseAlgData* to, sFlowBaseAlgData const* from, bool) {
  if (from->bufA != nullptr) {
    ReplaceBuffer(&to->bufA, from->bufA);
    to->winAAddress = from->winAAddress;
    to->winASize = from->winASize;
    to->winAHeight = from->winAHeight;
    to->winAWidth = from->winAWidth;
    to->winAX = from->winAX;
    to->winAY = from->winAY;
    to->winAStride = from->winAStride;
  }
  if (from->bufB != nullptr) {
    ReplaceBuffer(&to->bufB, from->bufB);
    to->winBHeight = from->winBHeight;
    to->winBWidth = from->winBWidth;
    to->winBX = from->winBX;
    to->winBY = from->winBY;
    to->winBAddress = from->winBAddress;
    to->winBSize = from->winBSize;
    to->winBStride = from->winBStride;
  }
  if (from->bufC != nullptr) {
    ReplaceBuffer(&to->bufC, from->bufC);
    to->winCAddress = from->winCAddress;
    to->winCSize = from->winCSize;
    to->winCHeight = from->winCHeight;
    to->winCWidth = from->winCWidth;
    to->winCX = from->winCX;
    to->winCY = from->winCY;
    to->winCStride = from->winCStride;
  }
  if (from->bufD != nullptr) {
    ReplaceBuffer(&to->bufD, from->bufD);
    to->winDWidth = from->winDWidth;
    to->winDHeight = from->winDHeight;
    to->winDX = from->winDX;
    to->winDY = from->winDY;
  }
  if (from->bufE != nullptr) ReplaceBuffer(&to->bufE, from->bufE);
  if (from->bufF != nullptr) ReplaceBuffer(&to->bufF, from->bufF);
  if (from->bufG != nullptr) {
    ReplaceBuffer(&to->bufG, from->bufG);
    to->sizeG = from->sizeG;
  }
  // The sizes and offsets from here on are copied whether or not a buffer came with them, so a
  // block that leaves them at 0 overwrites the stored values with 0.
  to->fpc0Size = from->fpc0Size;
  to->fpc1Size = from->fpc1Size;
  to->afe0Size = from->afe0Size;
  to->afe1Size = from->afe1Size;
  to->pool11Size = from->pool11Size;
  to->sizeE = from->sizeE;
  to->sizeF = from->sizeF;
  to->clrOffset[0] = from->clrOffset[0];
  to->clrOffset[1] = from->clrOffset[1];
  to->clrSize[0] = from->clrSize[0];
  to->clrSize[1] = from->clrSize[1];
}

// Each slot is set to null after its release, so the destructor can call this again after a stop
// without releasing twice.
void CVideoFlowVuno::ReleaseAlgData(sFlowBaseAlgData* a) {
  for (CBuffer** b : {&a->bufA, &a->bufB, &a->bufC, &a->bufD, &a->bufE, &a->bufF, &a->bufG}) {
    if (*b != nullptr) (*b)->Release();
    *b = nullptr;
  }
}

// Acts only when bit 7 is set. A mask of 0x80 becomes 0xC0 with two or more back-end streams,
// becomes 0x40 with fewer if the first one uses scaler 1, and otherwise stays 0x80.
u32 CVideoFlowVuno::DestinationMaskAdjust(u32 mask, u32 besStreams, sFlowBaseOutStrmConfig const& first) {
  if (!(mask & (1u << 7))) return mask;
  if (besStreams >= 2) return mask | 1u << 6;
  if (first.ScalerIndex() == 1) return (mask & ~(1u << 7)) | 1u << 6;
  return mask;
}

// Sources without a case of their own share 14 with source 22; among them are 18 and 27, which
// set-up can choose.
u32 CVideoFlowVuno::InputDmaOf(u32 source) {
  switch (source) {
    case 19: return 16;
    case 20: return 18;
    case 21: return 19;
    case 22: return 14;
    case 23: return 59;
    case 24: return 65;
    default: return 14;
  }
}

// ---- proxies ----

int CVideoFlowVuno::SetupFlow(sFlowBaseSetupInfo* info, unsigned long ch) {
  if (info == nullptr) return -1;
  // The command works on a copy that serves as both request and reply. Only the destination mask
  // is taken back, so the caller's other fields stay untouched.
  u8 f[sizeof(sFlowBaseSetupInfo)];
  memcpy(f, info, sizeof f);
  int rc = SendCmd(FLOWBASE_CMD_SETUP_FLOW, ch, f, sizeof f, 0x9c, f, sizeof f);
  // The adjusted destination mask comes back in the record.
  memcpy(&info->destinationEnable, f + offsetof(sFlowBaseSetupInfo, destinationEnable), 4);
  return rc;
}

// Packs the index at 0, the stream at 2 and a pointer to the algorithm block at 8, which
// CmdStartFlow reads at 16, 18 and 24. The block itself is not copied into the message, so info
// must stay valid until the handler has merged it.
int CVideoFlowVuno::StartFlow(sFlowBaseStartInfo* info, unsigned long ch) {
  if (info == nullptr) return -1;
  u8 f[16] = {};
  memcpy(f, &info->regConfigIndex, 2);
  memcpy(f + 2, &info->streamIndex, 2);
  memcpy(f + 4, &info->word2, 2);
  sFlowBaseAlgData* block = &info->alg;
  memcpy(f + 8, &block, sizeof block);
  return SendCmd(FLOWBASE_CMD_START_FLOW, ch, f, sizeof f, 0x24);
}

// Uses the layout of StartFlow plus a word at 16, which the handler sees at 32. That word goes
// both ways: 0 asks for the update, and the reply carries the channel's sequence number in its
// place.
int CVideoFlowVuno::UpdateAlgData(sFlowBaseAlgDataInfo* info, u32 inOut, u32* result, unsigned long ch) {
  if (info == nullptr) return -1;
  u8 f[24] = {};
  memcpy(f, &info->regConfigIndex, 2);
  memcpy(f + 2, &info->streamIndex, 2);
  memcpy(f + 4, &info->word2, 2);
  sFlowBaseAlgData* block = &info->alg;
  memcpy(f + 8, &block, sizeof block);
  memcpy(f + 16, &inOut, 4);
  int rc = SendCmd(FLOWBASE_CMD_UPDATE_ALG_DATA, ch, f, sizeof f, 0x2c, f, sizeof f);
  // The word is copied out whatever the return code, so the caller should check the code before
  // using it.
  if (result != nullptr) memcpy(result, f + 16, 4);
  return rc;
}

int CVideoFlowVuno::StatsBufferConfig(sFlowBaseStatsBufferInfo* info, u64 which, unsigned long ch) {
  if (info == nullptr) return -1;
  // The selector comes first and takes eight bytes, so the handler finds the buffer record at 24.
  u8 f[8 + sizeof(sFlowBaseStatsBufferInfo)];
  memcpy(f, &which, 8);
  memcpy(f + 8, info, sizeof *info);
  return SendCmd(FLOWBASE_CMD_STATS_BUFFER_CONFIG, ch, f, sizeof f, 0x74);
}

int CVideoFlowVuno::FDProcBufferConfig(sFlowBaseFDProcBufferInfo* info, unsigned long ch) {
  if (info == nullptr) return -1;
  return SendCmd(VFLOW_CMD_FD_PROC_BUFFER_CONFIG, ch, info, sizeof *info, 0x5c);
}

int CVideoFlowVuno::SetVisProcDmaDstConfig(sFlowBaseVisProcDmaDstConfigInfo* info, unsigned long ch) {
  if (info == nullptr) return -1;
  return SendCmd(VFLOW_CMD_SET_VIS_PROC_DMA_DST_CONFIG, ch, info, sizeof *info, 0x3c);
}

// ---- handlers ----

int CVideoFlowVuno::CmdSetupFlow(void* args) {
  // The refusals come first, then the channel record is reset, the interrupt is hooked up and the
  // DMA managers are claimed. The event is posted last, so the channel does not count as set up
  // before all of that is in place.
  sChannelInfoVuno* info = InfoOfArgs(args);
  if (info == nullptr) return 0;
  u32 ch = info->channel;
  u32 state = ChannelStateGet(ch);
  // A second set-up would take three more DMA managers and register the
  // callback again (every completion acknowledged twice): refused.
  if (state == FLOW_CH_SET_UP || state == FLOW_CH_RUNNING || state == FLOW_CH_DRAINING) {
    VFLOW_LOG(DbgLevelGet() < 10 ? 10 : DbgLevelGet(), "ch=%d set-up refused in state %d\n", (int)ch, (int)state);
    // Returns 0 as a success does. The difference is that no event is posted, so the channel's
    // state tells whether the set-up took place.
    return 0;
  }
  sFlowBaseSetupInfo s;
  memcpy(&s, static_cast<u8*>(args) + 16, sizeof s);
  // Mode 4 and modes above 6 have no set-up: refused before anything is
  // taken, so the channel stays idle and no frame runs in an unknown mode.
  if (s.pipelineMode == 4 || s.pipelineMode > 6) {
    VFLOW_LOG(DbgLevelGet() < 10 ? 10 : DbgLevelGet(), "ch=%d pipeline mode %d has no set-up: refused\n", (int)ch,
              (int)s.pipelineMode);
    return 0;
  }

  // Nothing of an earlier set-up may carry over: the later steps only add bits to the DMA masks
  // and fill single stream records.
  memset(info->outputSelect, 0, sizeof info->outputSelect);
  memset(info->dmaEnable, 0, sizeof info->dmaEnable);
  memset(info->outStrm, 0, sizeof info->outStrm);
  info->seqNum = 0;
  info->framesDropped = 0;
  info->jobsDone = 0;
  info->multiStepMode = 0;
  info->destinationEnable = 0;
  info->dataSource = kDataSourceUnset;
  info->client = s.client;

  info->inputConfig = s.input;
  // Three is the limit CmdConfigOutStrm also applies to the stream records.
  info->besStreamCount = s.besStreamCount > 3 ? 3 : s.besStreamCount;
  info->frameArrivalSemaphore = (long)s.frameArrivalSemaphore;

  u32 mask = DestinationMaskAdjust(s.destinationEnable, info->besStreamCount, s.stream[0]);
  // The full adjusted mask goes back to the proxy, while the channel keeps only its low 16 bits.
  ArgPut<u32>(args, 16 + offsetof(sFlowBaseSetupInfo, destinationEnable), mask);
  info->destinationEnable = mask & 0xFFFFu;

  info->multiPassMode = s.multiPassMode;
  // A mode beyond the table is still stored as the mode, but its pass count is dropped rather than
  // written past the array.
  if (s.multiPassMode < kMultiPassModeCount) info->passCount[s.multiPassMode] = s.passCount;
  // Turns the selected output number into a mask with one bit: output 2 gives 4. Numbers from 8 up
  // do not fit the eight bits and give 0, as do mode 3 and a set-up without back-end streams. In
  // the other multi-pass modes the mask stays 0 until CmdConfigOutStreamSelect fills it.
  if (s.multiPassMode == 0)
    info->outputSelect[0] =
        (info->besStreamCount == 0 || s.pipelineMode == 3 || s.outputSelect >= 8) ? 0 : (u8)(1u << s.outputSelect);
  if (s.outputSelect < FLOWBASE_OUT_STRM_COUNT) {
    info->outStrm[s.outputSelect][0] = s.stream[0];
    info->outStrm[s.outputSelect][1] = s.stream[1];
  }

  info->pipelineMode = s.pipelineMode;
  info->maxOutputsInFlight = kInFlightMaxDefault;
  bool registerCallback = true, unmask = true;
  switch (s.pipelineMode) {
    case 0:
    case 2:
      info->dataSource = 18 + ch;
      // Channel 0 sets bit 4 and channel 2 sets bit 12. The mask with 31 keeps the shift defined:
      // channel 7 would reach 32 and wraps to bit 0.
      info->dmaEnable[DMA_BLK_SRC] |= 1u << ((4 * ch + 4) & 31);
      if (s.pipelineMode == 2) info->maxOutputsInFlight = 8;
      break;
    case 1:
      info->dataSource = 27;
      // Formats 18 to 21 enable two DMA bits instead of one; CmdConfigOutStrm makes the same split
      // for the outputs.
      info->dmaEnable[DMA_BLK_BES] |= (s.input.dmaFormat >= 18 && s.input.dmaFormat <= 21) ? 3u : 1u;
      break;
    case 3:
      info->dataSource = 18;
      // This mode unmasks the interrupt without a callback, so the handle stays 0 and exit has
      // nothing to unregister.
      registerCallback = false;
      break;
    case 5: info->dataSource = 27; break;
    case 6: info->dataSource = 19; break;
    default: registerCallback = unmask = false; break;  // refused above
  }
  info->interruptSource = kZispSourceDone;
  info->interruptHandle = 0;
  if (info->client != nullptr) {
    if (unmask) static_cast<CIspEngineClient*>(info->client)->Unmask(kZispSourceDone);
    if (registerCallback)
      info->interruptHandle = (i32) static_cast<CIspEngineClient*>(info->client)
                                  ->InterruptRegister(kZispSourceDone, &CFlowBase::IspEngineCallback, this);
  }
  // Remembered for exit, which masks the interrupt again only if it was unmasked here.
  info->interruptMasked = unmask ? 0 : 1;
  // A source named by the caller wins over the mode's own. This has to be settled before the loop
  // below, which switches off DMA by source, and exit uses the same value again.
  if (s.input.dataSource != kDataSourceUnset) info->dataSource = s.input.dataSource;

  for (u32 k = 0; k < kDmaManagersPerChannel; k++) {
    sDmaMgrRecord& r = info->dmaMgr[k];
    memset(&r, 0, sizeof r);
    r.index = CIspEngineClientVuno::kNoDma;
    if (info->client != nullptr) {
      long i = info->client->DmaIndexGet();
      // A negative index and kNoDma both mean that no manager was to be had; the record then keeps
      // its null manager.
      if (i >= 0 && (u32)i != CIspEngineClientVuno::kNoDma) {
        r.index = (u32)i;
        r.manager = info->client->DmaManager((u32)i);
      }
    }
    if (r.manager == nullptr) {
      // A record without a manager could program nothing: it is not queued,
      // so the channel runs on the managers it has.
      VFLOW_LOG(DbgLevelGet() < 10 ? 10 : DbgLevelGet(), "ch=%d no logical-DMA manager for record %d\n", (int)ch,
                (int)k);
      continue;
    }
    // Turns off what may still be enabled for this source and for the listed destinations, so the
    // queued manager starts with none of them active.
    r.manager->DisableAllDMABySource(info->dataSource);
    for (u32 d : kSetupDestinations) r.manager->DisableAllDMAByDestination(d);
    info->dmaMgrQ->Put(&r);
  }
  PostEvent(info, FLOW_CH_EV_SET_UP);
  return 0;
}

// The back-end streams of a set-up channel that its output pools cannot
// hold: a buffer smaller than the stream's luma plane would take a cut
// frame. Plane 0 of each stream's pool is checked against the stream's
// lines at the pool's stride (or the packed width when it has none).
bool CVideoFlowVuno::OutputPoolsTooSmall(sChannelInfoVuno const* info) const {
  // Bit 0 stands for the back-end output; without it there is no stream to measure.
  if ((info->outputSelect[0] & 1) == 0) return false;
  u32 ch = info->channel;
  u32 streams = info->besStreamCount < 2 ? info->besStreamCount : 2;
  for (u32 i = 0; i < streams; i++) {
    sFlowBaseOutStrmConfig const& st = info->outStrm[FLOWBASE_OUT_STRM_BES][i];
    // The pool depends on mode and stream: in mode 2 the first stream uses the alternative pool,
    // and otherwise a non-zero stream id picks the second back-end pool.
    u32 pool = info->pipelineMode == 2 && i == 0 ? POOL_BES_ALT : (st.StreamId() != 0 ? POOL_BES1 : POOL_BES0);
    CBufferPool* p = PoolOf(ch, pool);
    if (p == nullptr || p->PlaneCount() == 0) continue;  // no pool: the job drops the frame, as it does when empty
    // An odd dmaFormat counts two bytes per pixel. Without a pool stride, a stream 1920 wide and
    // 1080 high then needs 3840 bytes a line and 4147200 in all. The cast to 64 bits keeps the
    // product from overflowing.
    u64 stride = p->PlaneStride(0) != 0 ? p->PlaneStride(0) : (u64)st.width * ((st.dmaFormat & 1) ? 2u : 1u);
    u64 need = stride * st.height;
    if (p->PlaneSize(0) < need) {
      VFLOW_LOG(DbgLevelGet() < 10 ? 10 : DbgLevelGet(),
                "ch=%d start refused: pool %d holds %lu B, stream %d needs %llu B\n", (int)ch, (int)pool,
                p->PlaneSize(0), (int)i, (unsigned long long)need);
      return true;
    }
  }
  return false;
}

int CVideoFlowVuno::CmdStartFlow(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  if (info == nullptr) return 0;
  // The check matters only in the set-up state, the one state where FLOW_CH_EV_START leads to
  // running. A refusal posts no event, so the channel stays set up and can be started again once
  // its pools fit.
  if (ChannelStateGet(info->channel) == FLOW_CH_SET_UP && OutputPoolsTooSmall(info)) return 0;
  u16 index = ArgAt<u16>(args, 16), stream = ArgAt<u16>(args, 18);
  sFlowBaseAlgData* block = ArgAt<sFlowBaseAlgData*>(args, 24);
  // A stream number of 4 or more is ignored, but the rest of the start still goes ahead.
  if (stream < 4) info->regConfigIndex[stream] = index;
  info->outputsInFlight = 0;
  // The merge takes its own references, so the sender's block is not needed after this command.
  if (block != nullptr) CopyAlgData(&info->alg, block, false);
  PostEvent(info, FLOW_CH_EV_START);
  return 0;
}

int CVideoFlowVuno::CmdUpdateAlgData(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  // Only a word of 0 at offset 32 is an update; with any other value the command does nothing and
  // leaves the word as it came.
  if (info == nullptr || ArgAt<u32>(args, 32) != 0) return 0;
  u16 index = ArgAt<u16>(args, 16), stream = ArgAt<u16>(args, 18);
  sFlowBaseAlgData* block = ArgAt<sFlowBaseAlgData*>(args, 24);
  if (stream < 4 && info->regConfigIndex[stream] != index) info->regConfigIndex[stream] = index;
  if (block != nullptr) CopyAlgData(&info->alg, block, true);
  // Overwrites the request word with the channel's current sequence number, which UpdateAlgData
  // passes on as its result.
  ArgPut<u32>(args, 32, info->seqNum);
  return 0;
}

int CVideoFlowVuno::CmdStopFlow(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  if (info == nullptr) return 0;
  u32 ch = info->channel;
  // A stop drops the register indices and each buffer the channel keeps, so the next start must
  // supply them again. Interrupt, DMA managers and stream records stay for that start; CmdExitFlow
  // gives up the first two.
  for (u16& r : info->regConfigIndex) r = 0xFFFF;
  ReleaseAlgData(&info->alg);
  for (u32 k = 0; k < 2; k++)
    if (info->stats[k]->buffer != nullptr) {
      info->stats[k]->buffer->Release();
      info->stats[k]->buffer = nullptr;
    }
  for (CBuffer** b : {&info->keptBuffer, &info->stepBuffer22, &info->stepBuffer23, &info->ctfPing, &info->ctfPong}) {
    if (*b != nullptr) (*b)->Release();
    *b = nullptr;
  }
  if (info->jobsPending != 0) {
    // Moves a running channel to draining while jobs are still out.
    PostEvent(info, FLOW_CH_EV_STOP_PENDING);
    CPipe* ack = InputPipeOf(ch, FLOWBASE_INPUT_ACK);
    // The handler takes commands from the ack pipe and runs them itself while it waits, since the
    // count it watches has to fall before it returns. The number of polls bounds the wait, so an
    // engine that stays silent cannot hold the task for ever.
    for (u32 poll = 0; poll < kStopPolls && info->jobsPending != 0; poll++) {
      lumoMsg m;
      if (ack != nullptr && ack->Pend(&m, 0) == 0 && lumoMsgKind(m.header) == LUMO_MSG_CMD) {
        int32_t id;
        memcpy(&id, m.payload, sizeof id);
        u32 size = lumoMsgSize(m.header);
        // The payload starts with a four-byte command id and the arguments follow: a size of 12
        // leaves 8 bytes for them. A size under 4 is passed as 0 instead of wrapping to a huge
        // number.
        CmdProcessor((unsigned long)(long)id, size >= 4 ? size - 4 : 0, 0, m.payload + 4);
      }
      // Looks again after the message, to save a delay when it was the last one.
      if (info->jobsPending == 0) break;
      KS_delay(0, kStopPollTicks);
    }
    if (info->jobsPending != 0) {
      if ((int)dbgLevel2 >= 10)
        CLogger::Error("FLOW ERR: ", "filters/Flow/CVideoFlowVunoCmd", __LINE__,
                       "No response from ispEngine for ch=%ld!!!\n", (long)ch);
      // Takes the channel from draining to set up even though jobs are outstanding. The pending
      // count is left as it is until an exit zeroes it.
      PostEvent(info, FLOW_CH_EV_STOP_TIMEOUT);
    }
  }
  while (sIspPipelineInfoVuno* r = static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ2->Get())) FreePplResource(r, info);
  // Without pending jobs this takes the channel from running to set up. Draining does not list
  // this event, so after a wait the channel must leave that state through FLOW_CH_EV_DRAINED or
  // the timeout.
  PostEvent(info, FLOW_CH_EV_STOP_DONE);
  return 0;
}

int CVideoFlowVuno::CmdExitFlow(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  if (info == nullptr) return 0;
  u32 ch = info->channel;
  u32 state = ChannelStateGet(ch);
  // Exit returns the DMA managers that running jobs still program: refused
  // until the channel has stopped.
  if (state == FLOW_CH_RUNNING || state == FLOW_CH_DRAINING) {
    VFLOW_LOG(DbgLevelGet() < 10 ? 10 : DbgLevelGet(), "ch=%d exit refused in state %d\n", (int)ch, (int)state);
    return 0;
  }
  CIspEngineClientVuno* client = info->client;
  if (client != nullptr) {
    // A handle of 0 means no callback was registered, as in pipeline mode 3.
    if (info->interruptHandle != 0)
      static_cast<CIspEngineClient*>(client)->InterruptUnregister((u32)info->interruptHandle);
    if (!info->interruptMasked) static_cast<CIspEngineClient*>(client)->Mask(kZispSourceDone);
  }
  info->interruptHandle = 0;
  info->interruptMasked = 1;
  for (u32 k = 0; k < kDmaManagersPerChannel; k++) {
    sDmaMgrRecord& r = info->dmaMgr[k];
    // Such a record got no manager at set-up or has already given it back.
    if (r.manager == nullptr) continue;
    r.manager->DisableAllDMABySource(info->dataSource);
    for (u32 d : kSetupDestinations) r.manager->DisableAllDMAByDestination(d);
    // The index goes back only after the manager's DMAs are off, so its next owner does not
    // inherit them. Clearing the record afterwards keeps a second exit from returning it twice.
    if (client != nullptr) client->DmaIndexReturn((long)r.index);
    r.manager = nullptr;
    r.index = CIspEngineClientVuno::kNoDma;
  }
  while (sIspPipelineInfoVuno* r = static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ->Get())) {
    // A job whose index is still 0xFFFF has no register configuration, so it has no data
    // destination to undo.
    if (client != nullptr && r->regConfigIndex != 0xFFFF)
      client->DataDestinationConfig(r->dataSource, 0, r->regConfigIndex);
    FreePplResource(r, info);
  }
  while (sEntry* e = info->inputQ->Get(nullptr)) {
    // The frame is dropped before its entry goes back to the pool, from where the entry may be
    // reused.
    DropFrame(&e->buffRef);
    inputEntryPool->Return(e);
  }
  // The queue holds pointers to the records just cleared. Left in place, they would be handed out
  // without a manager, and the next set-up would queue them a second time.
  info->dmaMgrQ->Flush();
  memset(info->dmaEnable, 0, sizeof info->dmaEnable);
  info->jobsPending = 0;
  PostEvent(info, FLOW_CH_EV_EXIT);
  return 0;
}

int CVideoFlowVuno::CmdEnableDma(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  // The bit number wraps at 32, so 35 acts on bit 3 and the shift stays defined.
  u32 block = ArgAt<u32>(args, 16), bit = ArgAt<u32>(args, 20) % 32;
  if (info == nullptr || block >= DMA_BLK_COUNT) return 0;
  if (ArgAt<u8>(args, 24))
    info->dmaEnable[block] |= 1u << bit;
  else
    info->dmaEnable[block] &= ~(1u << bit);
  return 0;
}

int CVideoFlowVuno::CmdStatsBufferConfig(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  if (info == nullptr) return 0;
  // Any selector other than 0 means the second record.
  sFlowBaseStatsBufferInfo* d = info->stats[ArgAt<u64>(args, 16) == 0 ? 0 : 1];
  // The copy below overwrites the stored pointer, so the old buffer is noted first. It is released
  // only after the new one is retained, which keeps a buffer alive when the same one is sent
  // again.
  CBuffer* old = d->buffer;
  memcpy(d, static_cast<u8*>(args) + 24, sizeof *d);
  if (d->buffer != nullptr) d->buffer->Retain();
  if (old != nullptr) old->Release();
  return 0;
}

int CVideoFlowVuno::CmdConfigOutStreamSelect(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  u32 select = ArgAt<u32>(args, 16), index = ArgAt<u32>(args, 20);
  bool enable = ArgAt<u8>(args, 24) != 0, toSink = ArgAt<u8>(args, 25) != 0;
  if (info == nullptr || index >= 4 || select >= FLOWBASE_OUT_STRM_COUNT) return 0;
  if (!enable) {
    // Switching an output off leaves its stream records alone, including the sink flag set by an
    // earlier call.
    info->outputSelect[index] &= (u8) ~(1u << select);
    return 0;
  }
  info->outputSelect[index] |= (u8)(1u << select);
  // Bit 1 of the flags records whether the stream goes to the sink; the other bits are kept.
  auto flag = [&](sFlowBaseOutStrmConfig& r) { r.flags = (u8)((r.flags & ~2u) | (toSink ? 2u : 0u)); };
  // The back-end output passes the flag to each of its configured streams, while outputs 1 to 3
  // have it only on their first record. Higher outputs change just the select mask.
  if (select == FLOWBASE_OUT_STRM_BES) {
    for (u32 i = 0; i < info->besStreamCount && i < 3; i++) flag(info->outStrm[0][i]);
  } else if (select <= 3) {
    flag(info->outStrm[select][0]);
  }
  return 0;
}

int CVideoFlowVuno::CmdConfigOutStrm(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  // The message has room for three records from offset 20 whatever the count, so the count sits
  // behind the third.
  u32 select = ArgAt<u32>(args, 16), count = ArgAt<u32>(args, 20 + 3 * sizeof(sFlowBaseOutStrmConfig));
  if (info == nullptr || select >= FLOWBASE_OUT_STRM_COUNT) return 0;
  if (count > 3) count = 3;
  // Records past the count keep their earlier contents; for the back end, besStreamCount tells
  // which ones are valid.
  memcpy(info->outStrm[select], static_cast<u8*>(args) + 20, count * sizeof(sFlowBaseOutStrmConfig));
  if (select == FLOWBASE_OUT_STRM_BES) {
    u32& w = info->dmaEnable[DMA_BLK_BES];
    // The output bits are rebuilt from nothing, so a scaler that is no longer used loses its DMA.
    // A count of 0 leaves all six bits off.
    w &= ~0x1F8u;  // bits 3 to 8
    info->besStreamCount = (u8)count;
    for (u32 i = 0; i < count; i++) {
      sFlowBaseOutStrmConfig const& r = info->outStrm[0][i];
      u32 s = r.ScalerIndex();
      // Each scaler has a pair of bits from bit 3 up. Scaler 1 with format 19 sets bits 5 and 6,
      // which is 0x60; with a format outside 18 to 21 it sets bit 5 alone.
      w |= 1u << (3 + 2 * s);
      if (r.dmaFormat >= 18 && r.dmaFormat <= 21) w |= 1u << (4 + 2 * s);
    }
  }
  return 0;
}

int CVideoFlowVuno::CmdStartCTF(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  if (info == nullptr) return 0;
  info->ctfFormat = ArgAt<u32>(args, 16);
  info->ctfPackType = ArgAt<u32>(args, 20);
  info->ctfWidth = ArgAt<u16>(args, 24);
  info->ctfHeight = ArgAt<u16>(args, 26);
  info->ctfLuma = ArgAt<u8>(args, 28) ? 1 : 0;
  info->ctfChroma = ArgAt<u8>(args, 29) ? 1 : 0;
  info->ctfRestart = 1;
  // Luma uses bits 1 and 3 (0x0A) and chroma bits 2 and 4 (0x14), and both together make 0x1E. The
  // bits are only added, so those of an earlier start stay on.
  u32& noi = info->dmaEnable[DMA_BLK_NOI];
  if (info->ctfLuma && info->ctfChroma)
    noi |= 0x1E;
  else if (info->ctfChroma)
    noi |= 0x14;
  else if (info->ctfLuma)
    noi |= 0x0A;
  // Buffers left from an earlier start are used again. Either may remain null when there is no
  // pool or it has none to give, and a later start tries again. CmdStopFlow releases them.
  if (info->ctfPing == nullptr) info->ctfPing = TakeBuffer(info->channel, POOL_CTF);
  if (info->ctfPong == nullptr) info->ctfPong = TakeBuffer(info->channel, POOL_CTF);
  return 0;
}

int CVideoFlowVuno::CmdStopCTF(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  if (info == nullptr) return 0;
  info->ctfLuma = 0;
  info->dmaEnable[DMA_BLK_NOI] &= ~0x1Eu;
  return 0;
}

int CVideoFlowVuno::CmdEnableOptionalPipeDst(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  if (info == nullptr) return 0;
  // Applies the same rule as set-up, but against the streams configured now. The new mask replaces
  // the old one whole, so a bit 10 set through CmdEnableBEIF is lost unless the caller includes
  // it.
  u32 mask = DestinationMaskAdjust(ArgAt<u32>(args, 16), info->besStreamCount, info->outStrm[0][0]);
  ArgPut<u32>(args, 16, mask);
  info->destinationEnable = mask & 0xFFFFu;
  return 0;
}

int CVideoFlowVuno::CmdEnableBEIF(void* args) {
  sChannelInfoVuno* info = InfoOfArgs(args);
  if (info == nullptr) return 0;
  // Changes bit 10 alone, without the adjustment that a whole mask goes through.
  if (ArgAt<u8>(args, 16))
    info->destinationEnable |= 1u << 10;
  else
    info->destinationEnable &= ~(1u << 10);
  return 0;
}

int CVideoFlowVuno::ExtraCmdProcessor(unsigned long id, unsigned long, void* args) {
  // Without arguments or a channel record info stays null, and even a known command then ends in
  // the last branch, which copies nothing. The return value is 0 in each case.
  sChannelInfoVuno* info = args != nullptr ? InfoOfArgs(args) : nullptr;
  if (id == VFLOW_CMD_SET_VIS_PROC_DMA_DST_CONFIG && info != nullptr) {
    memcpy(&info->visProc, static_cast<u8*>(args) + 16, sizeof info->visProc);
  } else if (id == VFLOW_CMD_FD_PROC_BUFFER_CONFIG && info != nullptr) {
    memcpy(&info->fdProc, static_cast<u8*>(args) + 16, sizeof info->fdProc);
  } else if ((int)dbgLevel2 >= 10) {
    CLogger::Error("FLOW ERR: ", "filters/Flow/CVideoFlowVunoCmd", __LINE__, "unsupported command=%ld\n", (long)id);
  }
  return 0;
}
