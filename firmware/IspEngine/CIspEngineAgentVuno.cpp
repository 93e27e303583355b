/*
 * Turns host calls and buffer lists into ISP engine work along two separate routes. Setter calls
 * are packed into a command, passed through Cmd and picked apart in CmdProcessor, while buffer
 * lists are only sorted here and sent through pipes to the warp or the vision agent. The
 * neural-network agent instead builds a network once into a slot, gives out a handle, and runs the
 * network's actions for calls posted to its pipe. A handle is checked when its call runs, not when
 * it is posted.
 */
#include "IspEngine/CIspEngineAgentVuno.h"

#include <board/board.h>
#include <string.h>

#include "IspEngine/CIspEngineAgentBesVuno.h"
#include "IspEngine/CIspEngineAgentVisionVuno.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspUUId.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "common/Debug/CDebugUtility.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

// ---- user agent ----

namespace {
constexpr u32 kTraceBufferIn = 275;  // KTRACE_EVENT_CBESBUFFERIN
constexpr u32 kRecordBytes = CIspEngineAgent::kRecordBytes;
// A command record of the pool: id, payload size, the payload.
struct sAgentRecord {
  u32 id, size;
  u8 payload[kRecordBytes - 8];
};
static_assert(sizeof(sAgentRecord) == kRecordBytes);

// The payload size of each command id.
u32 PayloadBytes(u32 id) {
  switch (id) {
    case 18: case 19: return 12;
    case 4: case 14: return 36;
    case 8: case 11: return 44;
    default: return 28;
  }
}
}  // namespace

// A total of zero still gets one record. If either allocation fails the counts stay 0, and
// CmdProcessor then refuses a command that needs a record instead of touching missing memory.
CIspEngineAgent::CIspEngineAgent(char const* name, CObject* parent, int priority, u32 recordTotal, u32 channels,
                                 u32 inputsPerPort, u32 outputsPerPort, u32 pools)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, inputsPerPort, outputsPerPort, pools),
      records(nullptr),
      recordCount(0),
      recordsFree(0),
      freeList(nullptr),
      current(nullptr),
      shared(nullptr),
      sharedHandle(0),
      sequence(0) {
  u32 const n = recordTotal == 0 ? 1 : recordTotal;
  records = static_cast<u8*>(_lumoCalloc(n, kRecordBytes));
  freeList = static_cast<u32*>(_lumoCalloc(n, sizeof(u32)));
  if (records == nullptr || freeList == nullptr) {
    LUMO_ERR("%s: no memory for its command records\n", name);
    return;
  }
  recordCount = n;
  for (u32 i = 0; i < recordCount; ++i) freeList[recordsFree++] = i;
}

CIspEngineAgent::~CIspEngineAgent() {
  _lumoFree(records);
  _lumoFree(freeList);
  if (shared != nullptr) CSharedMemory::Free(shared, sharedHandle);
}

// Packs the arguments into a command, hands it to Cmd and unpacks the answer from the same
// argument space, so what CmdProcessor writes to result and args comes back to the caller.
// Arguments longer than the record's args are cut, and back is left untouched when Cmd fails.
u32 CIspEngineAgent::Send(u32 id, u32 channel, void const* args, u32 argBytes, void* back) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  sIspEngineAgentCmd r{};
  r.id = id;
  r.channel = channel;
  r.flag = 1;
  // Preset to refused, so a command that CmdProcessor leaves without writing a result does not
  // look accepted.
  r.result = kRefused;
  if (argBytes > sizeof r.args) argBytes = sizeof r.args;
  if (args != nullptr) memcpy(r.args, args, argBytes);
  memcpy(c.args, &r, sizeof r);
  u32 const size = id <= kLastCmd ? PayloadBytes(id) : 28;
  // The sequence number fills bits 8 to 23 and wraps after 65536 commands; the low byte is the
  // payload size plus 4. Sequence 5 with command 8 (44 bytes) gives 0x04000530.
  c.header = (u32)((sequence++ << 8) & 0xFFFF00) | 0x04000000u | ((4 + size) & 0xFF);
  c.id = (i32)id;
  if (Cmd(&c, -1) != 0) return kRefused;
  memcpy(&r, c.args, sizeof r);
  if (back != nullptr) memcpy(back, r.args, argBytes);
  return r.result;
}

// The arguments sit at fixed byte offsets: the three u16 at 0, 2 and 4, two zero bytes, then
// output at 8. A reader of the command must use the same offsets.
u32 CIspEngineAgent::OutputSizeSet(u32 channel, u16 width, u16 height, u16 lines, u32 output) {
  u8 a[12] = {};
  memcpy(a, &width, 2), memcpy(a + 2, &height, 2), memcpy(a + 4, &lines, 2), memcpy(a + 8, &output, 4);
  return Send(4, channel, a, sizeof a);
}
u32 CIspEngineAgent::RegisterBankOpModeSet(u32 channel, u32 mode) { return Send(7, channel, &mode, 4); }
u32 CIspEngineAgent::ScalerCropSet(u32 channel, sBTRect const& crop, u32 output) {
  u8 a[20];
  memcpy(a, &crop, 16), memcpy(a + 16, &output, 4);
  return Send(8, channel, a, sizeof a);
}
u32 CIspEngineAgent::ChromaSampleOffsetSet(u32 channel, u8 x, u8 y, u32 output) {
  u8 a[8] = {x, y, 0, 0};
  memcpy(a + 4, &output, 4);
  return Send(10, channel, a, sizeof a);
}
u32 CIspEngineAgent::Zoom1xCropSet(u32 channel, sBTRect const& crop, u8 flag) {
  u8 a[20] = {};
  memcpy(a, &crop, 16), a[16] = flag;
  return Send(11, channel, a, sizeof a);
}
u32 CIspEngineAgent::PropertyWrite(u32 channel, u32 property, u32 value) {
  u32 a[2] = {property, value};
  return Send(12, channel, a, sizeof a);
}
u32 CIspEngineAgent::VisAlgParamSet(u32 channel, int a0, int a1, int a2, float f) {
  u8 a[16];
  memcpy(a, &a0, 4), memcpy(a + 4, &a1, 4), memcpy(a + 8, &a2, 4), memcpy(a + 12, &f, 4);
  return Send(14, channel, a, sizeof a);
}
u32 CIspEngineAgent::ScalerSharpnessKnobSet(u32 channel, u8 knob) { return Send(16, channel, &knob, 1); }
u32 CIspEngineAgent::ScalerSharpnessKnobGet(u32 channel, u8* knob) {
  u8 k = knob != nullptr ? *knob : 0;
  u32 rc = Send(17, channel, &k, 1, &k);
  if (knob != nullptr) *knob = k;
  return rc;
}
u32 CIspEngineAgent::StripProcessingFrameCntGet(u32* count) {
  u32 n = 0;
  u32 rc = Send(18, 0, &n, 4, &n);
  if (count != nullptr && rc == 0) *count = n;
  return rc;
}
u32 CIspEngineAgent::StripProcessingCompressConfigSet(void const* config) {
  u64 p = reinterpret_cast<uintptr_t>(config);
  return Send(19, 0, &p, 8);
}

u32 CIspEngineAgent::Handle(u32, sIspEngineAgentCmd*) { return 0; }

// Runs Handle, answers some ids at once and gives the others a pool record for the length of the
// call. The record is taken and returned within the same call, so the free list cannot overflow.
int CIspEngineAgent::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  if ((long)id < 0 || args == nullptr) return 0;
  // The sender's record is a whole sIspEngineAgentCmd when it waits (room
  // is then the command's whole argument space).
  if (room < sizeof(sIspEngineAgentCmd)) return 0;
  auto* cmd = static_cast<sIspEngineAgentCmd*>(args);
  if (id >= kLastCmd) {  // 19 and above
    cmd->result = kRefused;
    return -1;
  }
  Handle(id, cmd);  // the answered-at-once ids are answered there
  // Set after Handle, so a result stored there would be overwritten. Handle has to answer through
  // args, as command 18 does with its frame count.
  cmd->result = 0;
  if (id == 7 || id == 9 || id == 13 || id == 17 || id == 18) return 0;
  if (recordsFree == 0) {
    LUMO_ERR("%s: command %lu dropped: no free command record\n", Name(), id);
    cmd->result = kRefused;
    return -1;
  }
  u32 const r = freeList[--recordsFree];
  auto* rec = reinterpret_cast<sAgentRecord*>(records + (u64)r * kRecordBytes);
  rec->id = (u32)id;
  rec->size = PayloadBytes((u32)id);
  memcpy(rec->payload, cmd, size < sizeof rec->payload ? size : sizeof rec->payload);
  current = records + (u64)r * kRecordBytes;
  if (id == 1) {
    // Mode set is deferred; its handler acknowledges.
    CmdDeferringRequest();
    CmdAcknowledge();
  }
  current = nullptr;
  freeList[recordsFree++] = r;
  return 0;
}

// The channel count is clamped for the base class and again for channelCount, and the two must
// agree because the binding loops run to channelCount. Each channel has two inputs and three
// outputs: output 0 faces the consumer, 1 feeds the warp agent and 2 the vision agent.
CIspEngineAgentVuno::CIspEngineAgentVuno(char const* name, CObject* parent, int priority, u32 records,
                                         u32 channels)
    : CIspEngineAgent(name, parent, priority, records, channels > kChannels ? kChannels : channels, 2, 3, 0),
      semaphore(0),
      warp(nullptr),
      vision(nullptr),
      channelCount(channels > kChannels ? kChannels : channels),
      requests(0),
      firstTime(0),
      lastTime(0) {
  for (u32 c = 0; c < kChannels; ++c) besPipe[c] = visionPipe[c] = nullptr;
  semaphore = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
  long extras[1] = {(long)semaphore};
  Spawn(16384, 1, extras, false);
  Setup();
  warp = new CIspEngineAgentBesVuno("BesUserAgent", this, priority + 5, channelCount);
  vision = new CIspEngineAgentVisionVuno("VisionUserAgent", this, priority + 5, channelCount);
  // Both are commanded by their maker's task and by this agent's own.
  warp->ShowCmdSendWarnMsg(false);
  vision->ShowCmdSendWarnMsg(false);
  for (u32 c = 0; c < channelCount; ++c) {
    besPipe[c] = new CPipe("UserAgentBESPipe", this, 4);
    visionPipe[c] = new CPipe("UserAgentVISIONPipe", this, 4);
    BindOutput(c, 0, 1, besPipe[c]);
    warp->BindInput(c, 0, 0, besPipe[c]);
    BindOutput(c, 0, 2, visionPipe[c]);
    vision->BindInput(c, 0, 0, visionPipe[c]);
  }
}

// Stopping comes first, then both ends of each pipe are unbound before the agents and finally the
// pipes are deleted, so nothing stays bound to an object that is gone.
CIspEngineAgentVuno::~CIspEngineAgentVuno() {
  Stop();
  for (u32 c = 0; c < channelCount; ++c) {
    BindOutput(c, 0, 1, nullptr);
    BindOutput(c, 0, 2, nullptr);
    if (warp != nullptr) warp->BindInput(c, 0, 0, nullptr);
    if (vision != nullptr) vision->BindInput(c, 0, 0, nullptr);
  }
  delete warp;
  delete vision;
  for (u32 c = 0; c < channelCount; ++c) {
    delete besPipe[c];
    delete visionPipe[c];
  }
}

u32 CIspEngineAgentVuno::stripProcessingFrameCnt() const { return warp != nullptr ? warp->StripFrameCount() : 0; }
void CIspEngineAgentVuno::SetVisionDualBank(bool on) {
  if (vision != nullptr) vision->SetDualBank(on);
}
void CIspEngineAgentVuno::StatReset() { requests = 0, firstTime = lastTime = 0; }
void CIspEngineAgentVuno::StatInfo() const {
  // The division takes 6000 time code units as a millisecond: a difference of 12000 prints as
  // 2.000 ms.
  CLogger::Print("Tot request %d, duration %.3f ms\n", (int)requests, double(lastTime - firstTime) / 6000.0);
}

int CIspEngineAgentVuno::Started() {
  if (warp != nullptr) warp->Start();
  if (vision != nullptr) vision->Start();
  return 0;
}
int CIspEngineAgentVuno::Stopped() {
  if (warp != nullptr) warp->Stop();
  if (vision != nullptr) vision->Stop();
  return 0;
}
int CIspEngineAgentVuno::ChannelStarted(unsigned long ch) {
  if (warp != nullptr) warp->ChannelStart(ch);
  if (vision != nullptr) vision->ChannelStart(ch);
  return 0;
}
int CIspEngineAgentVuno::ChannelStopped(unsigned long ch) {
  if (warp != nullptr) warp->ChannelStop(ch, -1);
  if (vision != nullptr) vision->ChannelStop(ch, -1);
  return 0;
}

// Output pins count three to a channel: pin 3 is output 0 of channel 1, and pin 4, its output 1,
// is left alone. A consumer accepted on output 0 is also bound to output 0 of both inner agents,
// so what they produce reaches it directly.
int CIspEngineAgentVuno::Consumers(unsigned long pin, CPipe* pipe) {
  int rc = CIspEngineAgent::Consumers(pin, pipe);
  unsigned long const ch = pin / 3;
  if (rc == 0 && pin % 3 == 0 && ch < channelCount) {
    if (warp != nullptr) warp->BindOutput(ch, 0, 0, pipe);
    if (vision != nullptr) vision->BindOutput(ch, 0, 0, pipe);
  }
  return rc;
}

void CIspEngineAgentVuno::ListDropped(unsigned long pin, unsigned long count, CBuffer* const* buffers) {
  // Input 1 of a channel takes the vision requests.
  if (pin % 2 != 1 || count == 0) return;
  // The vision request names further buffers inside the memory of its first one, so releasing the
  // list alone would not give those back.
  u32 const n = CIspEngineAgentVisionVuno::RequestBuffersGiveBack(buffers[0]);
  if (n != 0)
    LUMO_WRN("%s: vision request of channel %lu dropped unserved: %u buffers given back\n", Name(), IndexChannel(pin), n);
}

u32 CIspEngineAgentVuno::Handle(u32 id, sIspEngineAgentCmd* cmd) {
  if (id == 18) {
    u32 n = stripProcessingFrameCnt();
    memcpy(cmd->args, &n, 4);
    return 0;
  }
  if (id != 12) return 0;
  u32 property, value;
  memcpy(&property, cmd->args, 4);
  memcpy(&value, cmd->args + 4, 4);
  // Writing 0 to 0x5202 clears the figures and, by the test further down, switches dual bank off;
  // a non-zero value prints them and switches it on.
  if (property == 0x5202) {
    if (value != 0) StatInfo();
    else StatReset();
  }
  // The statistics property also switches the vision agent's dual bank by
  // its value, as the dual-bank property does.
  if (property == 0x5201 || property == 0x5202) SetVisionDualBank(value != 0);
  return 0;
}

// Sorts a list by its input: odd pins go to output 2 with one buffer, even pins to output 1 with
// up to five buffers and their extra data. Pin 3, for example, is input 1 of channel 1. The list's
// own references are released at the end whether or not it was passed on, so the receiver depends
// on those the pipe took.
int CIspEngineAgentVuno::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                         unsigned long extraSize, void* extra) {
  ImageFlowTracePoint(kTraceBufferIn);
  u64 const now = IspTimeCodeGet();
  if (requests++ == 0) firstTime = now;
  unsigned long const ch = IndexChannel(pin), input = pin % 2;
  CPipe* out = ch < channelCount ? OutputPipe(OutputIndexCompose(ch, 0, input == 1 ? 2 : 1)) : nullptr;
  if (out != nullptr && count > 0) {
    lumoMsgBuffRef m{};
    unsigned long const n = input == 1 ? 1 : 5;
    unsigned long extraBytes = input == 1 ? 0 : extraSize;
    if (extraBytes > LUMO_MSG_BUFFREF_EXTRA_MAX) extraBytes = LUMO_MSG_BUFFREF_EXTRA_MAX;
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, sequence++, LUMO_MSG_BUFFREF_BASE + (u32)extraBytes);
    // The count is the full n even for a shorter list, whose missing places stay null from the
    // initialisation of m. Buffers past n are not forwarded.
    m.count = n;
    for (unsigned long i = 0; i < n && i < count; ++i) m.buffers[i] = buffers[i];  // the pipe retains them
    if (extraBytes != 0 && extra != nullptr) memcpy(m.extra, extra, extraBytes);
    // The stamp overwrites the first 8 bytes of the request and must be written before Post, after
    // which the vision agent may already be reading them. The size test keeps the write inside the
    // buffer.
    if (input == 1 && buffers[0] != nullptr && buffers[0]->address[0] != nullptr && buffers[0]->size[0] >= 8) {
      u64 t = IspTimeCodeGet();
      memcpy(buffers[0]->address[0], &t, 8);  // the list's arrival time
    }
    if (out->Post(reinterpret_cast<lumoMsg const*>(&m), -1) != 0)
      LUMO_ERR("%s: buffer list of channel %lu not passed on\n", Name(), ch);
  }
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  lastTime = IspTimeCodeGet();
  return 0;
}

// ---- neural-network agent ----

CIspEngineDCNAgentVuno* CIspEngineDCNAgentVuno::pInstance = nullptr;

namespace {
constexpr u32 kTagDcnc = 0x44434E43;  // 'DCNC'
constexpr u32 kKindNone = 0x7FFFFFFF;
struct sDcnMessage {
  u32 count;
  u32 reserved;
  _sDCNProcedureCallParam* calls[4];
};
static_assert(sizeof(sDcnMessage) == 40);
}  // namespace

// Tokens are slot numbers plus one, so that 0 can mean that none is left. pInstance is set last,
// once the pipe is bound, so whoever finds the agent through it can post calls.
CIspEngineDCNAgentVuno::CIspEngineDCNAgentVuno(char const* name, CObject* parent, int priority, u32, u32)
    : CMultiFilter(name, parent, priority, 4, 4, 1, 1, 1, 0, 0),
      lock(0),
      client(nullptr),
      pipe(nullptr),
      tokenCount(0),
      dualBank(true),
      slots(nullptr),
      sequence(0),
      waits(0),
      mismatches(0),
      pioSaved(0) {
  dmaIndex[0] = dmaIndex[1] = -1;
  lock = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
  for (SEMA& s : semaphores) s = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
  for (u32 t = 0; t < kSlots; ++t) tokens[tokenCount++] = t + 1;
  slots = static_cast<sSlot*>(_lumoCalloc(kSlots, sizeof(sSlot)));
  if (slots == nullptr) LUMO_ERR("%s: no memory for its network slots\n", name);
  Spawn(16384, 2, semaphores, false);
  Setup();
  Start();
  ChannelStart(0);
  pipe = new CPipe("DCNPipeIn", this, 10);
  BindInput(0, 0, 0, pipe);
  pInstance = this;
}

// The instance pointer is cleared first so that no new caller finds the agent. The task is stopped
// before the networks are freed, because Run reads them, and the done interrupt is masked before
// the client is deleted.
CIspEngineDCNAgentVuno::~CIspEngineDCNAgentVuno() {
  if (pInstance == this) pInstance = nullptr;
  ChannelStop(0, -1);
  BindInput(0, 0, 0, nullptr);
  Stop();
  delete pipe;
  for (u32 s = 0; slots != nullptr && s < kSlots; ++s)
    if (slots[s].state != 0) FreeSlot(s);
  _lumoFree(slots);
  if (client != nullptr) {
    for (long i : dmaIndex)
      if (i >= 0) client->DmaIndexReturn(i);
    client->Mask(kIspIrqSourceDone);
    delete client;
  }
  if (lock && CResourcePool::instance) CResourcePool::instance->Return(lock);
  // The semaphores went back with the task.
}

// The engine client and its two DMA managers are made with the first
// network: an agent that never runs one holds no configurations.
bool CIspEngineDCNAgentVuno::Engine() {
  // client is set only at the very end, so a failed attempt leaves it null and the next AddDCN
  // tries again. The destructor reads dmaIndex only when client is set, since a failed attempt can
  // leave returned indices behind.
  if (client != nullptr) return true;
  char n[64];
  lumo_snprintf(n, sizeof(n), "%sIspEngClient", Name());
  auto* c = new CIspEngineClientVuno(n, this, 2);
  if (!c->Ready() || c->Connection() < 0) {
    LUMO_ERR("%s: no engine client\n", Name());
    delete c;
    return false;
  }
  for (long& i : dmaIndex) {
    i = c->DmaIndexGet();
    CISPLogicalDMAManagerVuno* m = i >= 0 ? c->DmaManager((u32)i) : nullptr;
    if (m == nullptr) continue;
    m->DisableAllDMABySource(31);
    m->DisableAllDMABySource(34);
    m->DisableAllDMAByDestination(552);
    m->DisableAllDMAByDestination(558);
  }
  if (dmaIndex[0] < 0 || dmaIndex[1] < 0) {
    LUMO_ERR("%s: no DMA managers\n", Name());
    for (long i : dmaIndex)
      if (i >= 0) c->DmaIndexReturn(i);
    delete c;
    return false;
  }
  // The handler is registered before its source is unmasked, so that no completion arrives without
  // one.
  c->InterruptRegister(kIspIrqSourceDone, &ISRVisProcDoneIspEngine, this);
  c->Unmask(kIspIrqSourceDone);
  client = c;
  return true;
}

// The user value is the semaphore that Run passed to StartAnOperatoin, so a completion wakes the
// wait belonging to the operation that finished.
int CIspEngineDCNAgentVuno::ISRVisProcDoneIspEngine(void*, u32 status, u32, u32, u32 userValue) {
  // Data sources 30, 31, 33 and 34.
  if (status & (1u << 16 | 1u << 17 | 1u << 19 | 1u << 20)) KS_signal((SEMA)userValue);
  return 1;
}

// A handle holds the slot number in its low 32 bits and the unit id in the high ones: slot 2 with
// unit id 7 is 0x0000000700000002. Only state 2, a fully built network, is found; a slot still
// being built (1) or empty (0) is not.
CIspEngineDCNAgentVuno::sSlot* CIspEngineDCNAgentVuno::SlotOf(u64 handle) {
  u32 s = (u32)handle, id = (u32)(handle >> 32);
  if (slots == nullptr || s >= kSlots || slots[s].state != 2 || slots[s].unitId != id) return nullptr;
  return &slots[s];
}

// The operations are deleted before the block because their PIO memory lies in it. Clearing the
// slot also zeroes its state, count and block, so freeing it again does nothing.
void CIspEngineDCNAgentVuno::FreeSlot(u32 s) {
  sSlot& slot = slots[s];
  for (u32 i = 0; i < slot.operationCount; ++i) delete slot.operations[i];
  if (slot.block != nullptr) CSharedMemory::Free(slot.block, slot.blockHandle);
  memset(&slot, 0, sizeof(slot));
}

// Takes a token, reads the buffer layout, allocates one shared block and builds the operations in
// it. SlotOf finds the slot only once state becomes 2 at the end. A failure after the token was
// taken frees the slot, puts the token back and returns kNoHandle.
u64 CIspEngineDCNAgentVuno::AddDCN(ns_dcn_common::sDCNConfig const* config) {
  if (config == nullptr || config->header == nullptr || slots == nullptr) {
    LUMO_ERR("%s: network without its configuration\n", Name());
    return kNoHandle;
  }
  if (!Engine()) return kNoHandle;
  u32 token = 0;
  if (lock) KS_lockw(lock);
  if (tokenCount != 0) {
    // Tokens leave at the front and return at the back, so a freed slot is reused as late as
    // possible.
    token = tokens[0];
    memmove(tokens, tokens + 1, (tokenCount - 1) * sizeof(u32));
    tokenCount--;
  }
  if (lock) KS_unlock(lock);
  if (token == 0) {
    LUMO_ERR("%s: all %u network slots are taken\n", Name(), kSlots);
    return kNoHandle;
  }
  u32 s = token - 1;
  sSlot& slot = slots[s];
  memset(&slot, 0, sizeof(slot));
  slot.unitId = CIspUUId::instance ? CIspUUId::instance->Take() : IspFreshStamp();
  slot.state = 1;
  for (u32 g = 0; g < 4; ++g) {
    // The four groups are 72 bytes apart after a 16-byte start: group 1 begins at byte 88, and its
    // size is read at byte 108.
    u8 const* d = config->header + 16 + 72 * g;
    u32 bytes;
    u16 a, b, c;
    memcpy(&bytes, d + 20, 4);
    memcpy(&a, d + 24, 2);
    memcpy(&b, d + 2, 2);
    memcpy(&c, d + 0, 2);
    slot.layout.words[3 * g] = bytes;
    slot.layout.words[3 * g + 1] = a | (u32)b << 16;
    slot.layout.words[3 * g + 2] = c;
  }
  u32 ops = config->operationCount > kMaxOperations ? kMaxOperations : config->operationCount;
  u32 acts = config->actionCount > kMaxActions ? kMaxActions : config->actionCount;
  if (ops != config->operationCount || acts != config->actionCount)
    LUMO_ERR("%s: network of %u operations and %u actions: only %u and %u kept\n", Name(), config->operationCount,
             config->actionCount, ops, acts);
  u32 pio = CIspOperationVuno_Hog_Res_Conv::GetPIOMemroySize(nullptr, nullptr) * 4;
  // The block holds the operations' PIO areas first, then the internal buffer, sized from groups 1
  // and 2. The extra 192 bytes cover the up to 63 lost when that buffer's start is rounded up. The
  // sum is made in 64 bits, and a total beyond 32 bits is handled as a failed allocation.
  u64 bytes = (u64)slot.layout.words[3] + slot.layout.words[6] + (u64)ops * pio + 192;
  slot.block = bytes > 0xFFFFFFFFull ? nullptr
                                     : static_cast<u8*>(CSharedMemory::Malloc(bytes, kTagDcnc, 0, &slot.blockHandle, 0,
                                                                             "network", 1));
  bool ok = slot.block != nullptr && (ops == 0 || (config->operations != nullptr && config->operationBytes != nullptr));
  for (u32 i = 0; ok && i < ops; ++i) {
    auto* op = new CIspOperationVuno_Hog_Res_Conv("MyOp", CRoot::Instance(), config->operations[i],
                                                  config->operationBytes[i], slot.block + (u64)i * pio);
    // Recorded before Ready is asked, so that FreeSlot also deletes an operation that failed to
    // build.
    slot.operations[slot.operationCount++] = op;
    ok = op->Ready();
  }
  if (ok) {
    uintptr_t rest = reinterpret_cast<uintptr_t>(slot.block) + (u64)ops * pio;
    // Rounds up to a 64-byte boundary: an address ending in 0x1010 becomes 0x1040. internalBytes
    // then runs from there to the end of the block, and is the limit FitsInternal checks against.
    slot.internal = (rest + 63) & ~(uintptr_t)63;
    slot.internalBytes = reinterpret_cast<uintptr_t>(slot.block) + bytes - slot.internal;
    // The actions are copied into the slot, but the external buffer is kept as an address only, so
    // its memory must stay valid while the network is in use.
    for (u32 i = 0; i < acts && config->actions != nullptr; ++i) slot.actions[i] = config->actions[i];
    slot.actionCount = config->actions != nullptr ? acts : 0;
    slot.external = config->externalBuffer;
    slot.state = 2;
    return (u64)s | (u64)slot.unitId << 32;
  }
  LUMO_ERR("%s: network not built (memory or an operation it could not make)\n", Name());
  FreeSlot(s);
  if (lock) KS_lockw(lock);
  tokens[tokenCount++] = token;
  if (lock) KS_unlock(lock);
  return kNoHandle;
}

int CIspEngineDCNAgentVuno::DeleteDCN(u64 handle) {
  // A second delete, or a handle of a slot since reused, finds no network
  // of its unit id: refused, so that the slot's token is not given twice.
  if (SlotOf(handle) == nullptr) {
    LUMO_ERR("%s: delete of handle %llx, which names no network\n", Name(), (unsigned long long)handle);
    return -1;
  }
  u32 s = (u32)handle;
  // The slot is cleared before its token goes back. In the other order an AddDCN could take the
  // slot and have its new network wiped.
  FreeSlot(s);
  if (lock) KS_lockw(lock);
  tokens[tokenCount++] = s + 1;
  if (lock) KS_unlock(lock);
  return 0;
}

bool CIspEngineDCNAgentVuno::GetDCNBufInfo(u64 handle, ns_dcn_common::sDCNActionBufInfo* layout) {
  // The handle's unit id must be its slot's: a stale handle of a reused
  // slot does not read the new network's layout.
  sSlot const* slot = SlotOf(handle);
  if (slot == nullptr) return false;
  if (layout != nullptr) *layout = slot->layout;
  return true;
}

// Posts up to four calls as one message and drops the ones beyond that. Only pointers are sent, so
// each call record must stay valid until its completion is called.
void CIspEngineDCNAgentVuno::CallDCNProcedure(_sDcnProdcedureReq const* request) {
  if (request == nullptr || pipe == nullptr) return;
  sDcnMessage p{};
  p.count = request->count > 4 ? 4 : request->count;
  for (u32 i = 0; i < p.count; ++i) p.calls[i] = request->calls[i];
  lumoMsg m{};
  m.header = lumoMsgHeader(LUMO_MSG_DATA, sequence++, sizeof(p));
  memcpy(m.payload, &p, sizeof(p));
  pipe->Post(&m, -1);
}

void CIspEngineDCNAgentVuno::CallDCNProcedure(u64 handle, _sDCNProcedureCallParam* call) {
  if (call == nullptr) return;
  call->handle = handle;
  _sDcnProdcedureReq r{};
  r.count = 1;
  r.calls[0] = call;
  CallDCNProcedure(&r);
}

int CIspEngineDCNAgentVuno::DataProcessor(unsigned long pin, unsigned long size, void* data) {
  if (pin != 0 || size < sizeof(sDcnMessage)) return 0;
  sDcnMessage p;
  memcpy(&p, data, sizeof(p));
  u32 count = p.count > 4 ? 4 : p.count;
  for (u32 i = 0; i < count; ++i) {
    _sDCNProcedureCallParam* call = p.calls[i];
    if (call == nullptr) continue;
    // Looked up again here, since the network may have been deleted while the message waited in
    // the pipe. The completion is called for an expired handle too, so that its caller learns the
    // call is over.
    if (SlotOf(call->handle) == nullptr) {
      u32 s = (u32)call->handle;
      LUMO_ERR("\"\x1b[31mNetwork handle expired, handle %llx uuid: (%u, %u)\x1b[39m\"\n",
               (unsigned long long)call->handle, (u32)(call->handle >> 32),
               slots != nullptr && s < kSlots ? slots[s].unitId : 0);
      if (call->completion) call->completion(call, 0);
      return 0;
    }
    Run(call);
  }
  return 0;
}

// The top bit of kind is masked off, as in the other tests of kind. An unknown kind gives 0, which
// Run passes on as address 0.
u64 CIspEngineDCNAgentVuno::Base(sSlot const& slot, _sDCNProcedureCallParam const& call, u32 kind) const {
  switch (kind & 0x7FFFFFFF) {
    case 0: return call.inputBase;
    case 1: return slot.internal;
    case 2: return call.outputBase;
    case 3: return slot.external;
    default: return 0;
  }
}

// A reference into the internal buffer must end inside it: its lines are
// written by the engine and read by the verification.
bool CIspEngineDCNAgentVuno::FitsInternal(sSlot const& slot, sCIspCmdChGeneralProcessDCNBufRef const& b) const {
  // Other kinds pass, as the slot holds no size for them. The sum is made in 64 bits so that a
  // large offset does not wrap: offset 4096 with 8 lines of stride 512 ends at 8192 and needs at
  // least that many internal bytes.
  return (b.kind & 0x7FFFFFFF) != 1 || (u64)b.offset + (u64)b.lines * b.stride <= slot.internalBytes;
}

// Runs the actions in order, alternating between two DMA managers and semaphores. With dual bank
// on, an operation is started before the previous one is waited for, so at most two are in flight:
// three operations start on 0, 1, 0, and the waits are on 0 after the second start, 1 after the
// third and 0 at the end. With it off, each is waited for at once. An action that cannot run is
// logged and skipped, and the loop goes on.
void CIspEngineDCNAgentVuno::Run(_sDCNProcedureCallParam* call) {
  sSlot& slot = *SlotOf(call->handle);
  waits = 0;
  mismatches = 0;
  auto wait = [&](u32 k) {
    if (waits < 16) waited[waits] = k;
    waits++;
    KS_wait(semaphores[k]);
  };
  u32 started = 0;
  for (u32 a = 0; a < slot.actionCount; ++a) {
    sCIspCmdChGeneralProcessDCNAction const& act = slot.actions[a];
    u32 o = act.operation & 0x7FFFFFFF;
    if (o >= slot.operationCount) {
      LUMO_ERR("%s: action %u names operation %u of %u: skipped\n", Name(), a, o, slot.operationCount);
      continue;
    }
    _sBufferInfo info[kMaxReferences];
    _sBufferInfo* list[kMaxReferences] = {};
    u32 refs = act.referenceCount > kMaxReferences ? kMaxReferences : act.referenceCount;
    bool fits = true;
    for (u32 r = 0; r < refs && fits; ++r) fits = FitsInternal(slot, act.references[r]);
    if (!fits) {
      LUMO_ERR("%s: action %u reaches beyond the network's %llu-byte internal buffer: not run\n", Name(), a,
               (unsigned long long)slot.internalBytes);
      continue;
    }
    for (u32 r = 0; r < refs; ++r) {
      sCIspCmdChGeneralProcessDCNBufRef const& b = act.references[r];
      // An absent reference leaves a null in its place, so the later ones keep their positions in
      // the list.
      if ((b.kind & 0x7FFFFFFF) == kKindNone) continue;
      memset(&info[r], 0, sizeof(info[r]));
      info[r].stride = b.stride;
      u64 base = Base(slot, *call, b.kind);
      // A missing base gives address 0 instead of the bare offset, which could pass for a real
      // address.
      info[r].address = base != 0 ? base + b.offset : 0;
      info[r].format = b.format;
      info[r].width = b.width;
      info[r].height = b.lines;
      list[r] = &info[r];
    }
    // started counts only operations that really started. After a failed action the next one
    // therefore uses the same manager and semaphore, and no wait is made for a signal that will
    // not come.
    u32 k = started % 2;
    CIspOperationVuno_Hog_Res_Conv* op = slot.operations[o];
    CISPLogicalDMAManagerVuno* m = client->DmaManager((u32)dmaIndex[k]);
    if (op->PrepareDMA(m, list, kMaxReferences, true) != 0 ||
        client->StartAnOperatoin(op, (u32)dmaIndex[k], (u32)semaphores[k], nullptr, 0, 1, 0) != 0) {
      LUMO_ERR("%s: action %u not run\n", Name(), a);
      continue;
    }
    if (dualBank) {
      if (started > 0) wait((started - 1) % 2);
    } else {
      wait(k);
    }
    started++;
  }
  // With dual bank on, the last operation has not been waited for when the loop ends. It must
  // finish before the results are compared and the completion is called.
  if (dualBank && started > 0) wait((started - 1) % 2);
  if (call->verify & 3)
    for (u32 a = 0; a < slot.actionCount; ++a) Verify(slot, slot.actions[a], *call);
  if (call->completion) call->completion(call, 0);
}

// Compares what lies in the internal and output buffers with the call's reference data, byte by
// byte, counting and printing the differences. Reference 0 is left out, as are buffers for which
// the call gives no reference base.
void CIspEngineDCNAgentVuno::Verify(sSlot const& slot, sCIspCmdChGeneralProcessDCNAction const& a,
                                    _sDCNProcedureCallParam const& call) {
  u32 refs = a.referenceCount > kMaxReferences ? kMaxReferences : a.referenceCount;
  for (u32 r = 1; r < refs; ++r) {
    sCIspCmdChGeneralProcessDCNBufRef const& b = a.references[r];
    u32 kind = b.kind & 0x7FFFFFFF;
    if (kind != 1 && kind != 2) continue;
    if (b.width == 0) {
      LUMO_ERR("%s: reference %u of width 0: not verified\n", Name(), r);
      continue;
    }
    u64 refBase = kind == 2 ? call.outputReference : call.bufferReference;
    u64 out = Base(slot, call, kind);
    if (refBase == 0 || out == 0 || b.lines == 0) continue;
    // At most two bytes per unit of width are compared and the rest of the stride is ignored:
    // width 100 with stride 256 compares 200 bytes a line, with stride 128 only 100. Width 0 has
    // to be turned away earlier, as it would divide by zero.
    u32 per = b.stride / b.width;
    u32 n = (per < 2 ? per : 2) * b.width;
    // Both sides are read line by line: each must lie in the shared window
    // (and an internal buffer's lines inside that buffer).
    u64 const extent = (u64)(b.lines - 1) * b.stride + n;
    if (!FitsInternal(slot, b) || !board_in_shared_window(out + b.offset, extent) ||
        !board_in_shared_window(refBase + b.offset, extent)) {
      LUMO_ERR("%s: reference %u's %u lines lie outside their buffers: not verified\n", Name(), r, (u32)b.lines);
      continue;
    }
    for (u32 line = 0; line < b.lines; ++line) {
      u8 const* o = reinterpret_cast<u8 const*>(static_cast<uintptr_t>(out + b.offset + (u64)line * b.stride));
      u8 const* ref = reinterpret_cast<u8 const*>(static_cast<uintptr_t>(refBase + b.offset + (u64)line * b.stride));
      for (u32 i = 0; i < n; ++i)
        if (o[i] != ref[i]) {
          mismatches++;
          CLogger::Print("Not Matching : [%d][%d] : Out 0x%x vs Ref %x\n", (int)line, (int)i, o[i], ref[i]);
        }
    }
  }
}

int CIspEngineDCNAgentVuno::PropertyWrite(u32 channel, u32 property, u32 value) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  // CmdProcessor reads these three words back in the same order and acts on the property alone.
  u32 const a[3] = {channel, property, value};
  memcpy(c.args, a, sizeof a);
  c.header = (u32)((sequence++ << 8) & 0xFFFF00) | 0x04000000u | ((4 + sizeof a) & 0xFF);
  c.id = 1;
  return Cmd(&c, -1);
}

int CIspEngineDCNAgentVuno::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  if (id != 1 || args == nullptr || size < 12) return 0;
  u32 a[3];
  memcpy(a, args, sizeof a);
  if (a[1] == 0x5501) SavePioLists();
  return 0;
}

// A debugging aid: loads a network's set-up files from the host and saves
// each action's PIO list, the slice of the configuration words that the
// action's entry of the set-up names, as "piodma<k>.bin". The count and the
// slices come from host files: a count beyond the set-up's entries and a
// slice beyond the configuration words are refused.
void CIspEngineDCNAgentVuno::SavePioLists() {
  static constexpr u32 kTagMisc = 0x4D495343;  // 'MISC'
  struct sFile {
    char const* name;
    u32 bytes;
  };
  static sFile const kFiles[6] = {{"actionNbr_3.bin", 4},   {"bufInfo_3.bin", 48},       {"commSetup_3.bin", 64},
                                  {"setup_3.bin", 1152},    {"staCfg_3.bin", 132012},    {"staDma_3.bin", 3024}};
  CDebugUtility* util = CDebugUtility::instance;
  pioSaved = 0;
  if (util == nullptr) {
    LUMO_ERR("%s: no debug utility to load the network files\n", Name());
    return;
  }
  u8* block[6] = {};
  u32 handle[6] = {};
  bool ok = true;
  // Stops at the first file that fails. The blocks allocated so far are still freed by the loop at
  // the end of the method.
  for (u32 i = 0; i < 6 && ok; ++i) {
    block[i] = static_cast<u8*>(CSharedMemory::Malloc(kFiles[i].bytes, kTagMisc, 0, &handle[i], 0, "dcn", 1));
    ok = block[i] != nullptr && util->loadDataFile(kFiles[i].name, 64, block[i], kFiles[i].bytes) == 1;
    if (!ok) LUMO_ERR("%s: network file %s not loaded\n", Name(), kFiles[i].name);
  }
  if (ok) {
    u32 count;
    memcpy(&count, block[0], 4);
    // (1152 - 16) / 32 gives 35 whole entries, so with count cut to that the reads of entry k stay
    // inside the set-up block.
    u32 const entries = (kFiles[3].bytes - 16) / 32;  // entries of the set-up file
    if (count > entries) {
      LUMO_ERR("%s: %u actions named, the set-up holds %u\n", Name(), count, entries);
      count = entries;
    }
    for (u32 k = 0; k < count; ++k) {
      u64 e;
      memcpy(&e, block[3] + 16 + 32 * k, 8);
      // The low 20 bits of the entry are a word index and the next 12 a word count, both turned
      // into bytes; the shift by 18 with the mask multiplies the count by 4 in one step. An entry
      // of 0x00300010 gives offset 64 and 12 bytes.
      u64 const at = (e & 0xFFFFF) * 4ull, bytes = (e >> 18) & 0x3FFC;
      if (at + bytes > kFiles[4].bytes) {
        LUMO_ERR("%s: action %u: PIO list of %llu bytes at %llu beyond the configuration words, not saved\n", Name(),
                 k, (unsigned long long)bytes, (unsigned long long)at);
        continue;
      }
      char name[32];
      lumo_snprintf(name, sizeof name, "piodma%d.bin", (int)k);
      if (util->saveDataFile(name, sizeof name, block[4] + at, (unsigned long)bytes) == 1) pioSaved++;
    }
  }
  for (u32 i = 0; i < 6; ++i)
    if (block[i] != nullptr) CSharedMemory::Free(block[i], handle[i]);
}
