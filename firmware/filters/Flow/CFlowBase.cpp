/*
 * Runs the channels of one flow, from arriving frames and commands to engine jobs and output
 * buffers. The command wrappers pack their arguments into a byte record through SendCmd, and
 * CmdProcessor unpacks the same offsets to update the channel record or call a handler.
 * BufferProcessor queues a frame with its pipeline info and prompts PrepareIspEngJob; a finished
 * job comes back through IspEngineCallback as a message on the channel's acknowledgement input. A
 * separate path keeps synchronised output records in order and passes them on in pairs. A channel
 * gets its queues and state machine from InitChannelInfoBase, and the channels share the entry
 * pools and the sync queues.
 */
#include "filters/Flow/CFlowBase.h"

#include <initializer_list>

#include <string.h>

#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"
#include "service/CCameraServices.h"

// Prints when the level is 10 or more, so a call that must be seen passes a level raised to at
// least 10. The level expression may be evaluated more than once and should have no side effects.
#define FLOW_LOG(level, source, format, ...)                                                                   \
  do {                                                                                                         \
    if ((int)(level) >= 10) CLogger::Error("FLOW ERR: ", source, __LINE__, format __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

namespace {
char const kSrc[] = "filters/Flow/CFlowBase";
char const kSrcCmd[] = "filters/Flow/CFlowBaseCmd";

// Copies bytes instead of casting the pointer, because a field may lie at an address that does not
// suit its type. The caller must know that offset plus the size of T stays inside the record.
template <typename T>
T ArgAt(void const* args, u32 offset) {
  T v;
  memcpy(&v, static_cast<u8 const*>(args) + offset, sizeof v);
  return v;
}
}  // namespace

u32 CFlowBase::msFlowCnt = 0;

// Nothing here throws or returns an error: whatever could not be obtained stays null or 0, and
// Ready reports it afterwards. A channel count of 0 still sizes the table and pools for one
// channel.
CFlowBase::CFlowBase(char const* name, CObject* parent, int priority, unsigned long channels, unsigned long outChannels,
                     unsigned long inputs, unsigned long outputs, unsigned long pools, unsigned long)
    : CMultiFilter(name, parent, priority, channels, outChannels, 1, 1, inputs, outputs, pools),
      flowId(msFlowCnt++),
      channelInfo(nullptr),
      skipNext(0),
      syncOutputEnabled(0),
      pairToggle(0),
      lastOutputChannel(0),
      cmdLock(0),
      wakeUp(0),
      wakeUpSpawned(0),
      signalTable{0, 0} {
  int level = DbgLevelGet();
  dbgLevel1 = dbgLevel2 = dbgLevel3 = (u32)level;
  // The flow with id 0 follows the general level here; the others start at 200, which is above the
  // FLOW_LOG threshold of 10, so their periodic drop report prints until DbgLevelSet or a property
  // write changes it.
  dbgLevel4 = flowId == 0 ? (u16)level : (u16)200;
  unsigned long n = channels ? channels : 1;
  channelInfo = static_cast<sChannelInfoBase**>(_lumoCalloc(n, sizeof(sChannelInfoBase*)));
  // One pool serves the input queues of the channels together, so its size is the entries per
  // channel times the channel count.
  inputEntryPool = new CPool((int)(kEntriesPerChannel * n), sizeof(sEntry), 8);
  syncInputPool = new CPool((int)(kEntriesPerChannel * n), sizeof(sEntry), 8);
  syncInputQ = new CMsgQueue(syncInputPool, this, kSyncQueueDepth);
  syncRecordPool = new CPool((int)(kEntriesPerChannel * n), sizeof(sFlowBaseSyncRecord), 8);
  syncRecordQ = new CFifo(kSyncFifoPerChannel * n);
  // The lock is optional, since Cmd runs unlocked when cmdLock is 0. The wake-up semaphore is not:
  // without it Ready answers false.
  if (CResourcePool::instance != nullptr) cmdLock = CResourcePool::instance->ObjectAcquire();
  if (CSemaphorePool::instance != nullptr) wakeUp = CSemaphorePool::instance->ObjectAcquire();
  signalTable[0] = wakeUp;
  if (channelInfo == nullptr || wakeUp == 0) LUMO_ERR("%s: no memory for its channel table or no wake-up", name);
}

// Each pool and queue is tested for null before its own Ready is asked, so this may be called on a
// flow whose constructor ran short of memory.
bool CFlowBase::Ready() const {
  return CMultiFilter::Ready() && channelInfo != nullptr && wakeUp != 0 && inputEntryPool != nullptr &&
         inputEntryPool->Ready() && syncInputPool != nullptr && syncInputPool->Ready() && syncInputQ != nullptr &&
         syncInputQ->Ready() && syncRecordPool != nullptr && syncRecordPool->Ready() && syncRecordQ != nullptr &&
         syncRecordQ->Ready();
}

CFlowBase::~CFlowBase() {
  // Queued records still hold buffer references, so these are released before the record goes back
  // to its pool. The null tests cover a flow that was only partly built.
  if (syncRecordQ != nullptr) {
    while (void* r = syncRecordQ->Get()) {
      sFlowBaseSyncRecord* s = static_cast<sFlowBaseSyncRecord*>(r);
      for (CBuffer*& b : s->slot)
        if (b != nullptr) b->Release(), b = nullptr;
      syncRecordPool->Return(s);
    }
  }
  if (syncInputQ != nullptr)
    while (sEntry* e = syncInputQ->Get(nullptr)) {
      for (u64 i = 0; i < e->buffRef.count && i < CMsgQueue::kMaxBuffers; i++)
        if (e->buffRef.buffers[i] != nullptr) e->buffRef.buffers[i]->Release();
      syncInputPool->Return(e);
    }
  // A queue is deleted before the pool its entries come from.
  delete syncRecordQ;
  delete syncRecordPool;
  delete syncInputQ;
  delete syncInputPool;
  delete inputEntryPool;
  _lumoFree(channelInfo);
  if (cmdLock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(cmdLock);
  TaskEnd();
  // Once spawned, the task gives its extra semaphore back as it ends.
  if (wakeUp != 0 && !wakeUpSpawned && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(wakeUp);
  if (msFlowCnt != 0) msFlowCnt--;
}

// The wake-up semaphore is handed to the task as an extra signal when there is one. wakeUpSpawned
// is set only after a successful spawn, because the destructor must return the semaphore itself if
// no task took it over.
int CFlowBase::TaskSpawn(unsigned long stackSize) {
  int rc = Spawn(stackSize, wakeUp != 0 ? 1 : 0, signalTable, false);
  if (rc == 0 && wakeUp != 0) wakeUpSpawned = 1;
  return rc;
}

// Asks the task to exit, signals its exit semaphore and then polls until the task pool no longer
// lists it, so this blocks the caller. It must not be called from the flow's own task, which would
// wait for itself. Clearing task at the end makes a second call do nothing.
void CFlowBase::TaskEnd() {
  if (task == 0 || CTaskPool::instance == nullptr) return;
  FrameworkCmd(kCIOObjectCmdExit, 0);
  KS_signal(exitSema);
  while (CTaskPool::instance->IsAlive(task)) KS_delay(0, 1);
  task = 0;
}

// Registers a record the caller has allocated and gives it its state machine and queues. A failed
// allocation does not stop the setup; it sets shortOfMemory, and the remaining members are still
// filled in. An index out of range or a null record is ignored without a report.
void CFlowBase::InitChannelInfoBase(unsigned long ch, sChannelInfoBase* info) {
  if (ch >= inChannels || info == nullptr || channelInfo == nullptr) return;
  channelInfo[ch] = info;
  info->channel = (u32)ch;
  info->fsm = FlowChannelFsmCreate((u32)ch, this);
  info->inputQ = new CMsgQueue(inputEntryPool, this, kEntriesPerChannel);
  info->jobQ = new CFifo(kFlowBaseChannelQueueDepth);
  info->pplInfoQ = new CFifo(kFlowBaseChannelQueueDepth);
  info->pplInfoQ2 = new CFifo(kFlowBaseChannelQueueDepth);
  info->dmaMgrQ = new CFifo(kFlowBaseChannelQueueDepth);
  for (CFifo* q : {(CFifo*)info->inputQ, info->jobQ, info->pplInfoQ, info->pplInfoQ2, info->dmaMgrQ})
    if (q == nullptr || !q->Ready()) shortOfMemory = true;
  if (info->fsm == nullptr) shortOfMemory = true;
  info->framesDropped = 0;
  info->jobsPending = 0;
  info->jobsDone = 0;
  info->oppMissed = 0;
  // One pass and one step per mode is the starting point until a multi-pass command sets other
  // counts.
  for (u8& p : info->passCount) p = 1;
  for (u8& s : info->stepCount) s = 1;
}

// Undoes InitChannelInfoBase but leaves the record itself to its owner. The pointers are cleared
// after deletion, so a second call on the same record is harmless.
void CFlowBase::UnInitChannelInfoBase(sChannelInfoBase* info) {
  if (info == nullptr) return;
  if (info->fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(info->fsm);
  info->fsm = nullptr;
  delete info->inputQ;
  delete info->jobQ;
  delete info->pplInfoQ;
  delete info->pplInfoQ2;
  delete info->dmaMgrQ;
  info->inputQ = nullptr;
  info->jobQ = info->pplInfoQ = info->pplInfoQ2 = info->dmaMgrQ = nullptr;
  // The table slot is cleared only if it still points to this record, so a record registered later
  // for the same channel is kept.
  if (channelInfo != nullptr && info->channel < inChannels && channelInfo[info->channel] == info)
    channelInfo[info->channel] = nullptr;
}

// Tolerates a null record, which lets Started and Stopped walk the table without testing for
// channels that were never set up.
void CFlowBase::PostEvent(sChannelInfoBase* info, u32 event) {
  if (info != nullptr && info->fsm != nullptr && CFSM::instance != nullptr)
    CFSM::instance->PostCallback(info->fsm, (int)event, nullptr);
}

// A channel without a record or state machine counts as stopped, so IsReadyToPrepare refuses it.
u32 CFlowBase::ChannelStateGet(unsigned long ch) const {
  sChannelInfoBase* info = ChannelInfoBaseGet(ch);
  if (info == nullptr || info->fsm == nullptr || CFSM::instance == nullptr) return FLOW_CH_STOPPED;
  return (u32)CFSM::instance->Get(info->fsm);
}

u64 CFlowBase::SyncRecordCount() const { return syncRecordQ->Count(); }
u64 CFlowBase::SyncInputCount() const { return syncInputQ->Count(); }

int CFlowBase::Started() {
  for (u64 c = 0; c < inChannels; c++) PostEvent(channelInfo[c], FLOW_CH_EV_STARTED);
  return 0;
}

int CFlowBase::Stopped() {
  for (u64 c = 0; c < inChannels; c++) PostEvent(channelInfo[c], FLOW_CH_EV_STOPPED);
  return 0;
}

int CFlowBase::ChannelStarted(unsigned long ch) {
  if (!ChannelOk(ch)) return 0;
  sChannelInfoBase* info = channelInfo[ch];
  // The drop counters start afresh with the channel. The grace value of 30 holds until a drop
  // report in BufferProcessor replaces it.
  info->framesDropped = 0;
  info->windowDrops = 0;
  info->dropGrace = 30;
  return 0;
}

int CFlowBase::DbgLevelSet(int level) {
  int old = CMultiFilter::DbgLevelSet(level);
  // Overwrites the four separate levels as well, so values set one by one through property 0x2000
  // are lost.
  dbgLevel1 = dbgLevel2 = dbgLevel3 = (u32)level;
  dbgLevel4 = (u16)level;
  return old;
}

// ---- pins ----

CPipe* CFlowBase::InputPipeOf(unsigned long ch, u32 index) const {
  // Inputs are numbered channel by channel, then port by port. With one port and three inputs per
  // port, channel 2 and index 1 give 2 * 1 * 3 + 1 = 7.
  return InputPipe((ch * inPorts) * inputsPerPort + index);
}
CPipe* CFlowBase::OutputPipeOf(unsigned long ch, u32 index) const {
  return OutputPipe(OutputIndexCompose(ch, 0, index));
}
CBufferPool* CFlowBase::PoolOf(unsigned long ch, u32 index) const { return Pool(PoolIndexCompose(ch, 0, index)); }

// Builds a buffer message on the stack and posts it with a timeout of 0, so a full pipe gives a
// non-zero result instead of a wait. Surplus buffers and extra bytes are cut off at the message
// limits without an error. The caller must still deal with its own references whatever the result.
int CFlowBase::PostBuffers(CPipe* pipe, u32 count, CBuffer* const* buffers, void const* extra, u32 extraBytes) {
  if (pipe == nullptr) return -1;
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, msgSequence++, LUMO_MSG_PAYLOAD_MAX);
  m.count = count > LUMO_MSG_BUFFREF_MAX ? LUMO_MSG_BUFFREF_MAX : count;
  for (u32 i = 0; i < m.count; i++) m.buffers[i] = buffers[i];
  if (extra != nullptr)
    memcpy(m.extra, extra, extraBytes > LUMO_MSG_BUFFREF_EXTRA_MAX ? LUMO_MSG_BUFFREF_EXTRA_MAX : extraBytes);
  return pipe->Post(reinterpret_cast<lumoMsg const*>(&m), 0);
}

// Sums both pipeline-info queues over the channels that have a record. IsReadyToPrepare uses the
// sum to see whether work is queued anywhere in the flow.
u32 CFlowBase::PplInfoCountAll() const {
  u32 n = 0;
  for (u64 c = 0; c < inChannels; c++)
    if (channelInfo[c] != nullptr) n += (u32)(channelInfo[c]->pplInfoQ->Count() + channelInfo[c]->pplInfoQ2->Count());
  return n;
}

// This version answers 0, so the addition in BufferProcessor leaves outputsInFlight unchanged.
u8 CFlowBase::PplInfoLast(void const*) const { return 0; }

void CFlowBase::EntryRelease(sEntry* e) {
  if (e == nullptr) return;
  for (u64 i = 0; i < e->buffRef.count && i < CMsgQueue::kMaxBuffers; i++)
    if (e->buffRef.buffers[i] != nullptr) e->buffRef.buffers[i]->Release();
  // The count is cleared before the entry returns to the pool, so the released buffers are no
  // longer listed in it.
  e->buffRef.count = 0;
  inputEntryPool->Return(e);
}

// Takes the front entry, which is the frame waiting longest, and hands its buffers to DropFrame.
// Only the entry itself is returned here; releasing the buffers as well would interfere with
// DropFrame's handling of them. An empty queue is left alone.
void CFlowBase::DropOldest(sChannelInfoBase* info) {
  sEntry* e = info->inputQ->Get(nullptr);
  if (e == nullptr) return;
  DropFrame(&e->buffRef);
  inputEntryPool->Return(e);
}

// ---- commands ----

int CFlowBase::Cmd(sCIOObjectCmd* cmd, int timeout) {
  // Commands from different callers run one at a time, with the lock held until the command has
  // been answered or has failed.
  if (cmdLock != 0) KS_lockw(cmdLock);
  int rc = CMultiFilter::Cmd(cmd, timeout);
  if (cmdLock != 0) KS_unlock(cmdLock);
  return rc;
}

// Common path of the command wrappers. The record holds the channel in bytes 0 to 7, eight zero
// bytes, and the fields from byte 16, which are the offsets CmdProcessor reads. A reply is copied
// from byte 16 too, because handlers write into the same record. headerSize covers a 4-byte id,
// these 16 bytes and the fields rounded up to 8: 12 bytes of fields give 4 + 16 + 16 = 0x24.
int CFlowBase::SendCmd(u32 id, unsigned long ch, void const* fields, u32 fieldBytes, u32 headerSize, void* reply,
                       u32 replyBytes) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  // Field data that would not fit behind the 16 leading bytes is refused before anything is copied
  // or sent.
  if (16 + fieldBytes > LUMO_MSG_CMD_ARGS_MAX) return -1;
  c.header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, headerSize);
  c.id = (int32_t)id;
  u64 channel = ch;
  memcpy(c.args, &channel, sizeof channel);
  if (fieldBytes != 0) memcpy(c.args + 16, fields, fieldBytes);
  // The timeout of -1 is passed through to Cmd, and the command lock is held meanwhile, so a slow
  // command delays other callers.
  int rc = Cmd(&c, -1);
  if (reply != nullptr && replyBytes != 0) memcpy(reply, c.args + 16, replyBytes);
  return rc;
}

int CFlowBase::StopFlow(unsigned long ch) { return SendCmd(FLOWBASE_CMD_STOP_FLOW, ch, nullptr, 0, 0x14); }
int CFlowBase::ExitFlow(unsigned long ch) { return SendCmd(FLOWBASE_CMD_EXIT_FLOW, ch, nullptr, 0, 0x14); }

int CFlowBase::UpdateInputConfig(sFlowBaseInputConfig* config, unsigned long ch) {
  if (config == nullptr) return -1;
  return SendCmd(FLOWBASE_CMD_UPDATE_INPUT_CONFIG, ch, config, sizeof *config, 0x4c);
}

int CFlowBase::EnableDma(u32 block, u32 bit, bool enable, unsigned long ch) {
  // Block, bit and enable land at record offsets 16, 20 and 24; the padding stays zero.
  u8 f[12] = {};
  memcpy(f, &block, 4);
  memcpy(f + 4, &bit, 4);
  f[8] = enable ? 1 : 0;
  return SendCmd(FLOWBASE_CMD_ENABLE_DMA, ch, f, sizeof f, 0x24);
}

int CFlowBase::ConfigOutStreamSelect(eFlowBaseOutStrmSelect select, u32 index, unsigned long ch, bool enable,
                                     bool toSink) {
  // The two flags are single bytes at record offsets 24 and 25, behind the select and index words.
  u8 f[12] = {};
  u32 s = select;
  memcpy(f, &s, 4);
  memcpy(f + 4, &index, 4);
  f[8] = enable ? 1 : 0;
  f[9] = toSink ? 1 : 0;
  return SendCmd(FLOWBASE_CMD_CONFIG_OUT_STREAM_SELECT, ch, f, sizeof f, 0x24);
}

int CFlowBase::ConfigOutStream(eFlowBaseOutStrmSelect select, sFlowBaseOutStrmConfig* records, u32 count,
                               unsigned long ch) {
  // The layout is fixed: the select word, room for three records, then the count word. Unused
  // record slots stay zero, and the count keeps its offset however few records are given.
  u8 f[4 + 3 * sizeof(sFlowBaseOutStrmConfig) + 4] = {};
  u32 s = select;
  memcpy(f, &s, 4);
  u32 n = count > 3 ? 3 : count;
  if (records != nullptr && n != 0) memcpy(f + 4, records, n * sizeof(sFlowBaseOutStrmConfig));
  memcpy(f + 4 + 3 * sizeof(sFlowBaseOutStrmConfig), &count, 4);
  return SendCmd(FLOWBASE_CMD_CONFIG_OUT_STREAM, ch, f, sizeof f, 0x5c);
}

int CFlowBase::EnableSyncOutput(bool enable, unsigned long ch) {
  u8 f[4] = {(u8)(enable ? 1 : 0), 0, 0, 0};
  return SendCmd(FLOWBASE_CMD_ENABLE_SYNC_OUTPUT, ch, f, sizeof f, 0x1c);
}

int CFlowBase::PropertyWrite(unsigned long ch, u32 property, u32 value) {
  u32 f[2] = {property, value};
  return SendCmd(FLOWBASE_CMD_PROPERTY_WRITE, ch, f, sizeof f, 0x1c);
}

int CFlowBase::StartCTF(u32 format, u32 packType, bool luma, bool chroma, u16 width, u16 height, unsigned long ch) {
  // In the record the format is at 16, the pack type at 20, width and height as 16-bit values at
  // 24 and 26, and the luma and chroma flags at 28 and 29.
  u8 f[16] = {};
  memcpy(f, &format, 4);
  memcpy(f + 4, &packType, 4);
  memcpy(f + 8, &width, 2);
  memcpy(f + 10, &height, 2);
  f[12] = luma ? 1 : 0;
  f[13] = chroma ? 1 : 0;
  return SendCmd(FLOWBASE_CMD_START_CTF, ch, f, sizeof f, 0x24);
}

int CFlowBase::StopCTF(unsigned long ch, bool flag) {
  u8 f[4] = {(u8)(flag ? 1 : 0), 0, 0, 0};
  return SendCmd(FLOWBASE_CMD_STOP_CTF, ch, f, sizeof f, 0x1c);
}

// These three accept their arguments and answer 0 without sending a command.
int CFlowBase::FDProcBufferConfig(sFlowBaseFDProcBufferInfo*, unsigned long) { return 0; }
int CFlowBase::SetVisProcDmaDstConfig(sFlowBaseVisProcDmaDstConfigInfo*, unsigned long) { return 0; }
int CFlowBase::ReservedProxy() { return 0; }

int CFlowBase::EnableBEIF(bool enable, unsigned long ch) {
  u8 f[4] = {(u8)(enable ? 1 : 0), 0, 0, 0};
  return SendCmd(FLOWBASE_CMD_ENABLE_BEIF, ch, f, sizeof f, 0x1c);
}

int CFlowBase::EnableOptionalPipeDst(u32 mask, unsigned long ch) {
  return SendCmd(FLOWBASE_CMD_ENABLE_OPTIONAL_PIPE_DST, ch, &mask, sizeof mask, 0x1c);
}

int CFlowBase::ConfigureMultiPassMultiStep(eMultiPassMode passMode, u32 passes, eMultiStepMode stepMode, u32 steps,
                                           unsigned long ch) {
  // The counts travel as full words, but CmdProcessor keeps only their low 8 bits.
  u32 f[4] = {(u32)passMode, passes, (u32)stepMode, steps};
  return SendCmd(FLOWBASE_CMD_CONFIG_MULTI_PASS_MULTI_STEP, ch, f, sizeof f, 0x24);
}

int CFlowBase::CmdEnableOptionalPipeDst(void* args) {
  u64 ch = ArgAt<u64>(args, 0);
  // Only the low 16 bits of the mask are kept; a mask of 0x10003 therefore enables the same
  // destinations as 3.
  if (ChannelOk(ch)) channelInfo[ch]->destinationEnable = ArgAt<u32>(args, 16) & 0xFFFFu;
  return 0;
}
int CFlowBase::CmdEnableBEIF(void*) { return 0; }
// Stores the factor and shift without recomputing vioWidth and vioHeight. Those are derived when a
// window command arrives, so a new shift shows in them only after the next window.
int CFlowBase::CmdSetVIODownScaleFactor(void* args) {
  u64 ch = ArgAt<u64>(args, 0);
  if (!ChannelOk(ch)) return 0;
  channelInfo[ch]->vioDownScaleFactor = ArgAt<u16>(args, 16);
  channelInfo[ch]->vioDownScaleShift = ArgAt<u8>(args, 18);
  return 0;
}
int CFlowBase::CmdReserved23(void*) { return 0; }
int CFlowBase::CmdReserved24(void*) { return 0; }

// Receives the command ids above the common range. This version logs the id and answers 0, so the
// sender cannot tell from the result that nothing was done.
int CFlowBase::ExtraCmdProcessor(unsigned long id, unsigned long, void*) {
  FLOW_LOG(DbgLevelGet(), kSrcCmd, "unsupported command=%ld\n", (long)id);
  return 0;
}

int CFlowBase::ExtraSignalProcessor(long semaphore) {
  FLOW_LOG(DbgLevelGet(), kSrc, "unsupported signal=%d\n", (int)semaphore);
  return 0;
}

void CFlowBase::CmdPropertyWrite(unsigned long ch, u32 property, u32 value) {
  // 0x2100 to 0x2107 act as aliases of 0x2000 to 0x2007.
  if (property >= 0x2100 && property <= 0x2107) property -= 0x100;
  switch (property) {
    case 0x2000:
      // A plain value below 256 sets the first two levels together. Larger values pick one level
      // by a flag bit and carry the level in the low byte: 0x20A sets dbgLevel2 to 10. The bits
      // are tested in order, so 0x30A changes dbgLevel1 alone.
      if (value < 256) {
        dbgLevel1 = dbgLevel2 = value;
      } else if (value & 0x100) {
        dbgLevel1 = value & 0xFF;
      } else if (value & 0x200) {
        dbgLevel2 = value & 0xFF;
      } else if (value & 0x400) {
        dbgLevel3 = value & 0xFF;
      } else if (value & 0x800) {
        dbgLevel4 = (u16)(value & 0xFF);
      }
      break;
    // The value carries two arguments, one in each half: 0x00030010 passes 3 and 0x10. Property
    // 0x2007 adds 0x100000 to the second one.
    case 0x2002: DumpHWRegisters(ch, value >> 16, value & 0xFFFF, 0xFFFF, true); break;
    case 0x2003: DumpHWLutTables(ch, 0, value >> 16, value & 0xFFFF); break;
    case 0x2005:
      if (ChannelOk(ch)) channelInfo[ch]->dumpFlag = value != 0 ? 1 : 0;
      break;
    case 0x2006: DumpHWRegisters(ch, value >> 16, value & 0xFFFF, 0xFFFF, false); break;
    case 0x2007: DumpHWRegisters(ch, value >> 16, 0x100000 + (value & 0xFFFF), 0xFFFF, true); break;
    default: break;  // 0x2001, 0x2004 and the others: nothing for the flow
  }
}

// Decodes the record that SendCmd or AckMessage laid out. The answer is 0 for the common commands
// even when one is refused, so a caller learns of a refusal from the log alone.
int CFlowBase::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  if (args == nullptr) return 0;
  u64 ch = ArgAt<u64>(args, 0);
  // Tested before the id range and the channel check, since the job id alone is passed on.
  if (id == FLOWBASE_CMD_ISP_ENG_JOB_DONE) {
    ProcessIspEngJobDone(ArgAt<u32>(args, 16));
    return 0;
  }
  // Larger ids leave before the channel check, so an ExtraCmdProcessor has to check the channel in
  // its record itself.
  if (id > FLOWBASE_CMD_RESERVED_24) return ExtraCmdProcessor(id, size, args);
  // Every command of ids 0-24 names its channel; a channel this flow does
  // not serve is refused before any handler looks at its record.
  if (!ChannelOk(ch)) {
    // The level is raised to at least 10, so a refused channel is reported whatever the debug
    // setting.
    FLOW_LOG(DbgLevelGet() < 10 ? 10 : DbgLevelGet(), kSrcCmd, "command=%ld for ch=%ld out of range\n", (long)id,
             (long)ch);
    return 0;
  }
  sChannelInfoBase* info = channelInfo[ch];
  switch (id) {
    case FLOWBASE_CMD_SETUP_FLOW: CmdSetupFlow(args); break;
    case FLOWBASE_CMD_START_FLOW: CmdStartFlow(args); break;
    case FLOWBASE_CMD_STOP_FLOW:
      CmdStopFlow(args);
      // The channel is stopped first and sync output ended after it. StopOutputSync ignores its
      // channel argument, so this ends sync output for the whole flow.
      if (syncOutputEnabled) StopOutputSync(ch);
      break;
    case FLOWBASE_CMD_EXIT_FLOW: CmdExitFlow(args); break;
    case FLOWBASE_CMD_UPDATE_ALG_DATA: CmdUpdateAlgData(args); break;
    case FLOWBASE_CMD_SET_REG_CONFIG: {
      u32 stream = ArgAt<u32>(args, 20);
      // A stream index of 4 or more stores nothing, yet the sequence number is still returned. It
      // goes to record offset 24, which is byte 8 of a reply copied out by SendCmd.
      if (stream < 4) info->regConfigIndex[stream] = ArgAt<u16>(args, 16);
      u32 seq = info->seqNum;
      memcpy(static_cast<u8*>(args) + 24, &seq, 4);
      break;
    }
    case FLOWBASE_CMD_UPDATE_INPUT_CONFIG:
      memcpy(&info->inputConfig, static_cast<u8*>(args) + 16, sizeof info->inputConfig);
      // An unset data source in the new configuration keeps the one already in use.
      if (info->inputConfig.dataSource != kDataSourceUnset) info->dataSource = info->inputConfig.dataSource;
      break;
    case FLOWBASE_CMD_ENABLE_DMA: CmdEnableDma(args); break;
    case FLOWBASE_CMD_STATS_BUFFER_CONFIG: CmdStatsBufferConfig(args); break;
    case FLOWBASE_CMD_CONFIG_OUT_STREAM_SELECT: CmdConfigOutStreamSelect(args); break;
    case FLOWBASE_CMD_CONFIG_OUT_STREAM: CmdConfigOutStrm(args); break;
    case FLOWBASE_CMD_ENABLE_SYNC_OUTPUT:
      syncOutputEnabled = ArgAt<u8>(args, 16) != 0 ? 1 : 0;
      // Switching off also empties the sync queues, so no buffers stay held by records that nobody
      // will output.
      if (!syncOutputEnabled) StopOutputSync(ch);
      break;
    case FLOWBASE_CMD_PROPERTY_WRITE: CmdPropertyWrite(ch, ArgAt<u32>(args, 16), ArgAt<u32>(args, 20)); break;
    case FLOWBASE_CMD_START_CTF: CmdStartCTF(args); break;
    case FLOWBASE_CMD_STOP_CTF: CmdStopCTF(args); break;
    case FLOWBASE_CMD_ENABLE_OPTIONAL_PIPE_DST: CmdEnableOptionalPipeDst(args); break;
    case FLOWBASE_CMD_ENABLE_BEIF: CmdEnableBEIF(args); break;
    case FLOWBASE_CMD_CONFIG_MULTI_PASS_MULTI_STEP: {
      u32 passMode = ArgAt<u32>(args, 16), passes = ArgAt<u32>(args, 20) & 0xFF;
      u32 stepMode = ArgAt<u32>(args, 24), steps = ArgAt<u32>(args, 28) & 0xFF;
      // Output selections belong to a mode pair, so a change of either mode clears them; changing
      // only the counts keeps them.
      if (passMode != info->multiPassMode || stepMode != info->multiStepMode) {
        info->multiPassMode = passMode;
        info->multiStepMode = stepMode;
        memset(info->outputSelect, 0, sizeof info->outputSelect);
      }
      // The modes index fixed arrays, so the bounds are tested before the counts are stored.
      if (passMode < kMultiPassModeCount) info->passCount[passMode] = (u8)passes;
      if (stepMode < kMultiStepModeCount) info->stepCount[stepMode] = (u8)steps;
      break;
    }
    case FLOWBASE_CMD_SET_CHANNEL_RECORD:
      memcpy(info->channelRecord, static_cast<u8*>(args) + 16, sizeof info->channelRecord);
      break;
    case FLOWBASE_CMD_SET_VIO_WINDOW: {
      for (u32 i = 0; i < 4; i++) info->vioWindow[i] = ArgAt<u32>(args, 16 + 4 * i);
      // The third word packs the width in its low half and the height in its high half. The loop
      // includes its upper bound, so a shift of 0 still halves once, and each halving rounds up.
      // With a shift of 1, 1921 by 1080 becomes 961 by 540 and then 481 by 270.
      u32 w = info->vioWindow[2] & 0xFFFF, h = info->vioWindow[2] >> 16;
      for (u32 i = 0; i <= info->vioDownScaleShift; i++) {
        w = (w + 1) >> 1;
        h = (h + 1) >> 1;
      }
      info->vioWidth = (u16)w;
      info->vioHeight = (u16)h;
      break;
    }
    case FLOWBASE_CMD_SET_VIO_DOWNSCALE_FACTOR: CmdSetVIODownScaleFactor(args); break;
    case FLOWBASE_CMD_SET_CHANNEL_WORD: info->channelWord = ArgAt<u16>(args, 16); break;
    case FLOWBASE_CMD_RESERVED_23: CmdReserved23(args); break;
    case FLOWBASE_CMD_RESERVED_24: CmdReserved24(args); break;
    default: break;
  }
  return 0;
}

// ---- engine acknowledgement ----

namespace {
// The completion message of a job: the u64 channel, 8 unset bytes, the job id.
void AckMessage(lumoMsg* m, u32 sequence, u32 channel, u32 jobId) {
  memset(m, 0, sizeof *m);
  m->header = lumoMsgHeader(LUMO_MSG_CMD, sequence, 0x1c);
  int32_t id = FLOWBASE_CMD_ISP_ENG_JOB_DONE;
  u64 ch = channel;
  // The payload starts with the 4-byte command id, so the record CmdProcessor reads begins at byte
  // 4. That puts the 64-bit channel off its natural alignment, which is why the values are copied
  // bytewise.
  memcpy(m->payload, &id, 4);
  memcpy(m->payload + 4, &ch, 8);
  memcpy(m->payload + 4 + 16, &jobId, 4);
}
}  // namespace

// The context is the flow given as a plain pointer. A job id that carries another flow's id is
// turned down with 1; a matching one gives 0 even if the acknowledgement could not be queued.
int CFlowBase::IspEngineCallback(void* context, u32, u32, u32, u32 jobId) {
  CFlowBase* self = static_cast<CFlowBase*>(context);
  if (self == nullptr || FlowJobIdFlow(jobId) != self->flowId) return 1;
  self->SendIspEngJobDoneAck(jobId);
  return 0;
}

// Moves the completion out of the engine's context by posting a command message to the channel
// taken from the job id. A channel out of range is treated like a full pipe: logged, and answered
// with -1.
int CFlowBase::SendIspEngJobDoneAck(u32 jobId) {
  u32 ch = FlowJobIdChannel(jobId);
  lumoMsg m;
  AckMessage(&m, (u32)msgSequence++, ch, jobId);
  CPipe* p = ch < inChannels ? InputPipeOf(ch, FLOWBASE_INPUT_ACK) : nullptr;
  // Never waits: the engine's context must not block on the flow.
  if (p == nullptr || p->Post(&m, 0) != 0) {
    FLOW_LOG(DbgLevelGet(), kSrc, "IspEngine Job Ack queue is overflowed for ch=%d", (int)ch);
    return -1;
  }
  return 0;
}

// ---- frame intake ----

int CFlowBase::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                               void* extraIn) {
  // The pin number holds both channel and input; subtracting the channel's first pin leaves the
  // input index within it.
  unsigned long ch = IndexChannel(pin);
  unsigned long index = pin - IndexCompose(ch, 0, 0);
  sFrameExtraInfo extra;
  // Cleared first, so missing or short extra data reads as zeros, and longer data is cut to the
  // size of the structure.
  memset(&extra, 0, sizeof extra);
  if (extraIn != nullptr) memcpy(&extra, extraIn, extraSize < sizeof extra ? extraSize : sizeof extra);
  // Limits the count to what a queue entry can hold; later copies into entry-sized arrays rely on
  // it.
  if (count > CMsgQueue::kMaxBuffers) count = CMsgQueue::kMaxBuffers;
  auto releaseAll = [&] {
    for (unsigned long i = 0; i < count; i++)
      if (buffers[i] != nullptr) buffers[i]->Release();
  };
  if (!ChannelOk(ch) || index == FLOWBASE_INPUT_ACK) {
    // This method has to dispose of the buffers it is given on each path: release them, queue them
    // or hand them to DropFrame. Here the channel is not served, or the pin carries
    // acknowledgements and no frames.
    releaseAll();
    return 0;
  }
  sChannelInfoBase* info = channelInfo[ch];

  // Drop report.
  if (count >= 2 && extra.frameNumber == 0 && buffers[1] != nullptr && buffers[1]->planes != 0 &&
      buffers[1]->address[0] != nullptr && buffers[1]->size[0] > 53)
    info->dropGrace = static_cast<u8 const*>(buffers[1]->address[0])[53];
  // Looks at the counter when the low byte of the frame number is 0, as at frames 256 and 512. The
  // counter is reset even if the log level hides the message, so each report covers its own
  // window.
  if ((extra.frameNumber & 0xFF) == 0 && info->windowDrops != 0) {
    FLOW_LOG(dbgLevel4, kSrc, "flow=%d, ch=%ld seq=%d: %d frames dropped over last 256 frames", (int)flowId, (long)ch,
             (int)info->seqNum, (int)info->windowDrops);
    info->windowDrops = 0;
  }

  if (index == FLOWBASE_INPUT_SYNC_BUF) {
    // Sync buffers skip the frame queue and keep the full extra information, which
    // CheckSyncBufferQ reads back from the entry. The check runs even after a failed put, since
    // older entries may be ready to go.
    if (syncInputQ->Put(pin, count, buffers, sizeof extra, &extra) != 0) releaseAll();
    CheckSyncBufferQ();
    return 0;
  }

  if (info->frameArrivalSemaphore != 0) KS_signal(info->frameArrivalSemaphore);
  sFlowBaseEntryData data;
  memset(&data, 0, sizeof data);
  data.frameNumber = extra.frameNumber;
  data.frameWord = extra.frameWord;
  // Packs four flags: bit 0 for kind 2, then bits 0, 3 and 4 of the incoming flags as bits 1, 2
  // and 3. Kind 2 with flags 0x09 gives 1 + 2 + 4 = 7.
  data.flags = (extra.kind == 2 ? 1u : 0u) | (extra.flags & 1u) << 1 | ((extra.flags >> 3) & 1u) << 2 |
               ((extra.flags >> 4) & 1u) << 3;
  // Without pipeline info the frame cannot be processed, so its buffers are released at once and
  // it never enters the queue.
  data.pplInfo = GetPplInfo(&extra, ch);
  if (data.pplInfo == nullptr) {
    FLOW_LOG(DbgLevelGet() < 10 ? 10 : DbgLevelGet(), kSrc, "ch=%ld no pipeline info for frame=%d\n", (long)ch,
             (int)extra.frameNumber);
    releaseAll();
    return 0;
  }
  info->outputsInFlight = (u16)(info->outputsInFlight + PplInfoLast(data.pplInfo));
  if (info->inputQ->Put(pin, count, buffers, sizeof data, &data) != 0) {
    // No entry left: the frame goes as a drop, with its notice.
    sBuff b;
    // DropFrame expects a queue-style buffer record, so one is built on the stack with the same
    // pin, buffers and data the entry would have had.
    memset(&b, 0, sizeof b);
    b.pin = pin;
    b.count = count;
    memcpy(b.buffers, buffers, count * sizeof(CBuffer*));
    b.extraSize = sizeof data;
    memcpy(b.extra, &data, sizeof data);
    DropFrame(&b);
    return 0;
  }
  // Tried straight away, so a frame need not wait for the wake-up signal. A result of 3 is counted
  // in oppMissed.
  if (PrepareIspEngJob(ch) == 3) info->oppMissed++;
  // If the queue is still at its limit after the attempt, its oldest frame is given up now to
  // leave an entry for the next arrival.
  if (info->inputQ->Count() >= kEntriesPerChannel) {
    sEntry* e = info->inputQ->Get(nullptr);
    if (e != nullptr) {
      // Read before DropFrame and Return, since the entry must not be touched once it is back in
      // the pool.
      u32 frame = ArgAt<u32>(e->buffRef.extra, 0);
      DropFrame(&e->buffRef);
      inputEntryPool->Return(e);
      u32 all = 0;
      for (u64 c = 0; c < inChannels; c++)
        if (channelInfo[c] != nullptr) all += (u32)channelInfo[c]->pplInfoQ->Count();
      FLOW_LOG(DbgLevelGet(), kSrc, "flow=%d, ch=%d inputFrameBufQ is full (%d,%d), drop frame=%d (%d) %d %d",
               (int)flowId, (int)ch, (int)info->outputsInFlight,
               (int)(u16)(info->pplInfoQ->Count() + info->pplInfoQ2->Count() + kEntriesPerChannel), (int)frame,
               (int)info->framesDropped, (int)info->jobsPending, (int)all);
    }
  }
  return 0;
}

int CFlowBase::SignalProcessor(long semaphore) {
  // Only the wake-up semaphore from signalTable is handled here; others go to
  // ExtraSignalProcessor.
  if (semaphore != wakeUp) return ExtraSignalProcessor(semaphore);
  for (u64 c = 0; c < inChannels; c++) {
    // The channel that had the last output is passed over and gets its turn after the loop, which
    // keeps a busy channel from starving the rest. With three channels and lastOutputChannel
    // staying at 1, the order is 0, 2, 1.
    if (c == lastOutputChannel || channelInfo[c] == nullptr || channelInfo[c]->inputQ->Count() == 0) continue;
    PrepareIspEngJob(c);
  }
  u64 last = lastOutputChannel;
  if (last < inChannels && channelInfo[last] != nullptr && channelInfo[last]->inputQ->Count() != 0)
    PrepareIspEngJob(last);
  return 0;
}

// More than a test: when the limits are passed it drops the oldest frame to catch up, so it should
// be called once per attempt and not merely to look at the state. It answers false for a channel
// that is not running or has no frame waiting.
bool CFlowBase::IsReadyToPrepare(sChannelInfoBase* info) {
  if (info == nullptr || ChannelStateGet(info->channel) != FLOW_CH_RUNNING || info->inputQ->Count() == 0) return false;
  // With no outputs in flight the limits below do not matter; what counts is whether dmaMgrQ has
  // an entry.
  if (info->outputsInFlight == 0) return info->dmaMgrQ->Count() != 0;
  if (info->outputsInFlight <= info->maxOutputsInFlight) {
    // Frames waiting and pipeline infos in both queues count together. With a queueLimit of 4, one
    // frame and two infos make 3, and the channel may go on. At the limit it may still go on while
    // any channel has pipeline info queued.
    u16 queued = (u16)(info->pplInfoQ2->Count() + info->inputQ->Count() + info->pplInfoQ->Count());
    if (queued < info->queueLimit) return true;
    if (PplInfoCountAll() != 0) return true;
  }
  DropOldest(info);
  return true;
}

int CFlowBase::ShouldOutputPreivewStrm(unsigned long, u32 frameNumber, float rate) {
  CPipelineDecimationService* d = CPipelineDecimationService::instance;
  // Without a decimation service no frame is held back. The interval, index and set that the
  // service returns are not used here.
  if (d == nullptr) return 1;
  float interval = 0;
  s32 index = -1, set = -1;
  return d->IsSlotReadyToRun(17, 0, frameNumber, &interval, &index, rate, &set) ? 1 : 0;
}

// ---- synchronised output ----

sFlowBaseSyncRecord* CFlowBase::GetSyncBuffer(sFrameExtraInfo const* extra, unsigned long ch) {
  if (syncRecordQ->Count() >= kSyncFifoPerChannel) {
    FLOW_LOG(DbgLevelGet(), kSrc, "sync buffer is full already");
    return nullptr;
  }
  // The record is queued before it is filled: the caller gets a pointer to it and completes it
  // later, while CheckSyncBufferQ watches its state from the front of the queue. The queue keeps
  // ownership, so the caller must not return it to the pool.
  sFlowBaseSyncRecord* r = static_cast<sFlowBaseSyncRecord*>(syncRecordPool->Get());
  if (r == nullptr) return nullptr;
  memset(r, 0, sizeof *r);
  r->owner = this;
  r->channel = (u32)ch;
  r->state = 0;
  // Records alternate between 0 and 1, marking the first and second half of a pair.
  r->pairIndex = pairToggle;
  if (extra != nullptr) r->extra = *extra;
  pairToggle ^= 1u;
  if (syncRecordQ->Put(r) != 0) {
    syncRecordPool->Return(r);
    return nullptr;
  }
  return r;
}

namespace {
// Clears each slot after its release, so a second call on the same record releases nothing twice.
void ReleaseSlots(sFlowBaseSyncRecord* r) {
  for (CBuffer*& b : r->slot) {
    if (b != nullptr) b->Release();
    b = nullptr;
  }
}
}  // namespace

// Only the front record is looked at, so output keeps the order in which GetSyncBuffer handed
// records out, even if a later one completes first.
void CFlowBase::CheckSyncBufferQ() {
  if (!syncOutputEnabled) return;
  bool stoppedAtFirst = false;
  for (;;) {
    sFlowBaseSyncRecord* r = static_cast<sFlowBaseSyncRecord*>(syncRecordQ->PeekByIndex(0));
    if (r == nullptr) break;
    if (r->state == 2 || r->state == 4) {
      syncRecordQ->Get();
      // States 2 and 4 mean the record goes without output. If it was the first of a pair, its
      // partner is to be skipped as well, so the receiver does not get half a pair; losing the
      // second one leaves the next pair unaffected.
      skipNext = r->pairIndex == 0 ? 1 : 0;
      ReleaseSlots(r);
      r->state = 4;
      r->count = 0;
      syncRecordPool->Return(r);
      continue;
    }
    if (r->state == 3) {
      syncRecordQ->Get();
      if (skipNext) {
        // A complete record is discarded because its partner was lost. If the first of a pair was
        // dropped, the second arrives here with pairIndex 1, which clears the flag, and the
        // following pair is output normally.
        skipNext = r->pairIndex == 0 ? 1 : 0;
      } else {
        // The slots are posted in the order 3, 1, 2, 0.
        CBuffer* list[4] = {r->slot[3], r->slot[1], r->slot[2], r->slot[0]};
        if (PostBuffers(OutputPipeOf(r->channel, FLOWBASE_OUTPUT_SYNC_BUF), 4, list, &r->extra, sizeof r->extra) != 0)
          FLOW_LOG(DbgLevelGet(), kSrc, "flow=%d, GDE can't catch up; drop frame=%d,%d ch=%d", (int)flowId,
                   (int)r->extra.frameNumber, (int)(r->extra.frameWord & 0xFFFFFF), (int)r->channel);
      }
      // The record gives up its references whether it was posted, skipped or refused by a full
      // pipe; a frame that could not be posted is not tried again.
      ReleaseSlots(r);
      r->state = 4;
      r->count = 0;
      syncRecordPool->Return(r);
      continue;
    }
    // Not complete.
    if (r->pairIndex == 1) return;
    stoppedAtFirst = true;
    break;
  }
  (void)stoppedAtFirst;
  // Reached when no record is queued or the front one is an unfinished first half. An unfinished
  // second half has already returned above, so queued inputs do not slip in ahead of it. Inputs
  // wait until two are present and then go out together.
  if (syncInputQ->Count() < 2) return;
  for (int k = 0; k < 2; k++) {
    sEntry* e = syncInputQ->Get(nullptr);
    if (e == nullptr) break;
    unsigned long ch = IndexChannel(e->buffRef.pin);
    sFrameExtraInfo x;
    memcpy(&x, e->buffRef.extra, sizeof x);
    // Four pointers are always posted; an entry with fewer buffers leaves the rest null.
    CBuffer* list[4] = {};
    for (u32 i = 0; i < 4 && i < e->buffRef.count; i++) list[i] = e->buffRef.buffers[i];
    if (PostBuffers(OutputPipeOf(ch, FLOWBASE_OUTPUT_SYNC_BUF), 4, list, &x, sizeof x) != 0)
      FLOW_LOG(DbgLevelGet(), kSrc, "flow=%d, still GDE can't catch up; drop frame=%d, ch=%ld", (int)flowId,
               (int)x.frameNumber, (long)ch);
    for (u64 i = 0; i < e->buffRef.count && i < CMsgQueue::kMaxBuffers; i++)
      if (e->buffRef.buffers[i] != nullptr) e->buffRef.buffers[i]->Release();
    syncInputPool->Return(e);
  }
}

void CFlowBase::StopOutputSync(unsigned long) {
  // Switched off before the queues are emptied, so CheckSyncBufferQ does nothing from here on.
  // Records are dropped for the whole flow, including unfinished ones, and any pointer a caller
  // still has from GetSyncBuffer is no longer valid.
  syncOutputEnabled = 0;
  while (sFlowBaseSyncRecord* r = static_cast<sFlowBaseSyncRecord*>(syncRecordQ->Get())) {
    ReleaseSlots(r);
    r->state = 4;
    r->count = 0;
    syncRecordPool->Return(r);
  }
  while (sEntry* e = syncInputQ->Get(nullptr)) {
    for (u64 i = 0; i < e->buffRef.count && i < CMsgQueue::kMaxBuffers; i++)
      if (e->buffRef.buffers[i] != nullptr) e->buffRef.buffers[i]->Release();
    syncInputPool->Return(e);
  }
}

// ---- status ----

int CFlowBase::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = out("\n");
  n += CMultiFilter::Info();
  KS_delay(0, 1);
  n += out("\n");
  for (u64 c = 0; c < inChannels; c++) {
    sChannelInfoBase* info = channelInfo[c];
    // Channels never set up, or already taken down, have no queues to report.
    if (info == nullptr) continue;
    n += out("\n");
    n += out("flow=%d,ch=%d,inFrameQSize=%d,ispJobQSize=%d,pplInfoQSize=%d, dmaMgrQSize=%d\n", (int)flowId, (int)c,
             (int)info->inputQ->Count(), (int)info->jobQ->Count(), (int)info->pplInfoQ->Count(),
             (int)info->dmaMgrQ->Count());
    n += out("seqNum=%d, jobDoneCnt=%d, jobPendingCnt=%d, frameDropped=%d\n", (int)info->seqNum, (int)info->jobsDone,
             (int)info->jobsPending, (int)info->framesDropped);
    if (info->fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Log(info->fsm, out);
  }
  return n;
}
