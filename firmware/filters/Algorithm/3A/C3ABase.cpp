/*
 * Turns typed control calls on the exposure, white balance and focus filters into fixed-layout
 * byte commands, and dispatches them on the filter's side. A setter or getter packs its arguments
 * and goes through Post and C3ACmdPost to the object's Cmd; CmdProcessor then either runs
 * CmdHandle at once or parks the command in the filter's C3ACmdQueues. Parked commands run when
 * DataProcessor sees a trigger, through the static Run. One flag byte carries the immediate choice
 * out and the refusal back. Command ids and byte offsets are the contract with CmdHandle, so both
 * ends must change together.
 */
#include "filters/Algorithm/3A/C3ABase.h"

#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "filters/AE/CAENorrow.h"
#include "lumo/CLogger.h"
#include "lumo/lumoMsg.h"

namespace {
// Data starts at 16 and not at 9, so that eight-byte fields, such as the addresses some commands
// carry, stay aligned.
constexpr unsigned kMultiData = 16;  // u64 channel, u8 flag, padding
constexpr unsigned kMultiFlag = 8;
}  // namespace

// Both queues draw on one pool of kDepth entries, which is what lets Trigger hand an entry from
// one to the other without copying it. Members are initialised in the order the class declares
// them, so pool has to be declared before ready and pending.
C3ACmdQueues::C3ACmdQueues(void* context)
    : pool(new CPool(kDepth, sizeof(sEntry), 8)),
      ready(new CMsgQueue(pool, context, kDepth)),
      pending(new CMsgQueue(pool, context, kDepth)) {}

C3ACmdQueues::~C3ACmdQueues() {
  // The queues go first because they were built on the pool; deleting the pool earlier would leave
  // them pointing at freed storage.
  delete pending;
  delete ready;
  delete pool;
}

// Parks a command until the next Trigger. A 0 means only that it was queued: the handler has not
// run yet, and its result will not reach the poster.
int C3ACmdQueues::Serve(unsigned long id, unsigned long size, unsigned long room, void* args, u8* flag,
                        lumoMsgQueueCallback handler) {
  // The larger of the two sizes is kept, then cut to the argument maximum: with size 20 and room
  // 64, n is 64.
  unsigned long n = size > room ? size : room;
  if (n > LUMO_MSG_CMD_ARGS_MAX) n = LUMO_MSG_CMD_ARGS_MAX;
  if (!Ready() || pending->Put(id, n, args, handler) != 0) {
    // All 16 entries wait already: refuse the command rather than
    // acknowledge it as if it had been kept.
    *flag = kRefused;
    return -1;
  }
  return 0;
}

// Runs what has been parked so far. Only this method drains pending, so a command put there after
// the loop has ended waits for the next trigger.
void C3ACmdQueues::Trigger() {
  if (!Ready()) return;
  sEntry* e;
  while ((e = pending->GetCmd()) != nullptr) ready->Put(e);
  // Called even when nothing was moved by the loop, so entries already in ready are processed too.
  ready->ProcessCmd();
}

// Builds one command, posts it and unpacks the reply from the same buffer. In the multi-channel
// form the channel takes bytes 0 to 7, the flag byte 8 and the data starts at 16, whatever
// dataOffset says; in the single form the flag is byte 0 and the caller places the data. Any
// failure gives -1 and leaves out untouched.
int C3ACmdPost(CIOObject* object, u64* sequence, i32 id, bool multi, u64 channel, u8 flag, void const* data,
               unsigned dataOffset, unsigned dataSize, void* out, unsigned outOffset, unsigned outSize, int timeout) {
  sCIOObjectCmd c;
  // Clearing the whole command makes the gaps between fields, and the padding after short data, go
  // out as zeros.
  memset(&c, 0, sizeof c);
  // The number is used up even if the size check below refuses the command, so the sequence can
  // have gaps.
  u64 const seq = (*sequence)++;
  unsigned flagAt = 0, size;
  if (multi) {
    dataOffset = kMultiData;
    flagAt = kMultiFlag;
    memcpy(c.args, &channel, sizeof channel);
    // The leading 4 is added to the argument bytes, and the data is rounded up to a multiple of
    // eight: 2 data bytes give 4 + 16 + 8 = 28, and 20 give 4 + 16 + 24 = 44.
    size = 4 + kMultiData + ((dataSize + 7) & ~7u);
  } else {
    // No rounding in this form: two words at offset 4 give 4 + 4 + 8 = 16.
    size = 4 + dataOffset + dataSize;
  }
  if (dataOffset + dataSize > sizeof c.args || outOffset + outSize > sizeof c.args) return -1;
  c.args[flagAt] = flag;
  if (dataSize != 0 && data != nullptr) memcpy(c.args + dataOffset, data, dataSize);
  // The low byte holds the size and the next two hold the low 16 bits of the sequence, which wraps
  // there. Sequence 1 with size 28 gives 0x0400011C.
  c.header = (u32)((seq << 8) & 0xFFFF00) | 0x04000000u | (size & 0xFF);
  c.id = id;
  if (object->Cmd(&c, timeout) != 0) return -1;
  // Checked before the reply is copied, so a refused read cannot pass its bytes on as an answer.
  // An accepted command can come back with its flag still 0 or 1, so kRefused must differ from
  // both.
  if (c.args[flagAt] == C3ACmdQueues::kRefused) return -1;
  if (out != nullptr && outSize != 0) memcpy(out, c.args + (multi ? kMultiData : outOffset), outSize);
  return 0;
}

// ---- single channel ----

CAFilterBase::CAFilterBase(char const* name, CObject* parent, int priority, unsigned long inputs,
                           unsigned long outputs, unsigned long pools)
    : CFilter(name, parent, priority, inputs, outputs, pools), queues(this) {
  // A constructor cannot return an error, so the shortage is recorded in shortOfMemory. Serve and
  // Trigger ask Ready again themselves, which turns later deferred commands into refusals.
  if (!queues.Ready()) {
    LUMO_ERR("%s: no memory for its command queues", name);
    shortOfMemory = true;
  }
}
CAFilterBase::~CAFilterBase() {}

int CAFilterBase::Info() const {
  int n = CFilter::Info();
  n += infoOutputter("  bUpdateSuspended: %s\n", bUpdateSuspended ? "YES" : "NO");
  return n;
}

// Queue callback for deferred commands. The context is the pointer given to queues in the
// constructor, so the cast must name this same class. The handler's result is dropped, since the
// poster was answered when the command was queued.
void CAFilterBase::Run(void* context, unsigned long id, unsigned long size, void const* data) {
  static_cast<CAFilterBase*>(context)->CmdHandle(id, size, (u8*)data);
}

int CAFilterBase::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  // Negative ids are answered with success before the arguments are read; they reach neither
  // CmdHandle nor the queue.
  if ((long)id < 0) return 0;
  u8* p = static_cast<u8*>(args);
  // A non-zero flag asks for the command now. A failing handler is reported by overwriting that
  // flag, the byte C3ACmdPost tests when Cmd returns.
  if (p[0] != 0) {
    int rc = CmdHandle(id, size, p);
    if (rc != 0) p[0] = C3ACmdQueues::kRefused;
    return rc;
  }
  return queues.Serve(id, size, room, args, p, &CAFilterBase::Run);
}

// Data drives only the deferred commands here: anything IsTrigger does not accept is ignored, and
// the answer is 0 either way.
int CAFilterBase::DataProcessor(unsigned long, unsigned long size, void* data) {
  if (IsTrigger(size, data)) queues.Trigger();
  return 0;
}

// The default knows no command. An immediate one comes back marked kRefused; a deferred one has
// already been acknowledged, so this -1 is lost in Run.
int CAFilterBase::CmdHandle(unsigned long, unsigned long, u8*) { return -1; }

int CAFilterBase::Post(i32 id, u8 flag, void const* data, unsigned offset, unsigned size, void* out,
                       unsigned outOffset, unsigned outSize, int timeout) {
  return C3ACmdPost(this, &sequence, id, false, 0, flag, data, offset, size, out, outOffset, outSize, timeout);
}

// The bool becomes the flag byte: true runs the command during the call, false leaves it for the
// next trigger. With no data and offset 1, the flag is the only argument byte.
int CAFilterBase::Reset(bool immediate) { return Post(0, immediate, nullptr, 1, 0); }
int CAFilterBase::UpdateSuspend(bool immediate) { return Post(1, immediate, nullptr, 1, 0); }
int CAFilterBase::UpdateResume(bool immediate) { return Post(2, immediate, nullptr, 1, 0); }
int CAFilterBase::PropertyWrite(unsigned int property, unsigned int value, int timeout) {
  u32 d[2] = {property, value};
  // Offset 4 keeps the two words aligned behind the flag byte: property at 4, value at 8.
  return Post(3, 1, d, 4, 8, nullptr, 0, 0, timeout);
}
int CAFilterBase::PropertyRead(unsigned int property, unsigned int* value) {
  u32 d[2] = {property, 0};
  // Always immediate, as a read must be: a queued command would be acknowledged before any answer
  // existed. The value returns in the second word, hence reply offset 8. A null value skips the
  // copy but still gives the result code.
  return Post(4, 1, d, 4, 8, value, 8, 4);
}
int CAFilterBase::ProcessFreqSet(unsigned short interval, bool immediate) {
  // The interval sits at offset 2 for its own alignment, leaving byte 1 zero.
  return Post(5, immediate, &interval, 2, 2);
}

// ---- multi channel ----

CAMFBase::CAMFBase(char const* name, CObject* parent, int priority, unsigned long channels, unsigned long inputs,
                   unsigned long outputs, unsigned long pools)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, inputs, outputs, pools), queues(this) {
  if (!queues.Ready()) {
    LUMO_ERR("%s: no memory for its command queues", name);
    shortOfMemory = true;
  }
}
CAMFBase::~CAMFBase() {}

// The qualified call goes straight to CIOObject and does not dispatch back to this method.
// ChannelStopped below does the same.
int CAMFBase::ChannelStarted(unsigned long ch) { return CIOObject::ChannelStarted(ch); }
int CAMFBase::ChannelStopped(unsigned long ch) { return CIOObject::ChannelStopped(ch); }

void CAMFBase::Run(void* context, unsigned long id, unsigned long size, void const* data) {
  static_cast<CAMFBase*>(context)->CmdHandle(id, size, (u8*)data);
}

int CAMFBase::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  if ((long)id < 0) return 0;
  u8* p = static_cast<u8*>(args);
  // A channel this filter does not serve: refused, not queued for a frame
  // trigger that never comes.
  u64 ch;
  // Copied out bytewise, so the argument buffer needs no particular alignment. The channel is
  // checked before the flag is looked at, which makes the refusal cover immediate and deferred
  // commands alike.
  memcpy(&ch, p, sizeof ch);
  if (!ChannelInMF((unsigned long)ch)) {
    LUMO_WARN(DbgLevelGet(), "%s: command %lu for channel %llu, not one of this filter's", name, id,
              (unsigned long long)ch);
    p[kMultiFlag] = C3ACmdQueues::kRefused;
    return -1;
  }
  if (p[kMultiFlag] != 0) {
    int rc = CmdHandle(id, size, p);
    if (rc != 0) p[kMultiFlag] = C3ACmdQueues::kRefused;
    return rc;
  }
  // Serve gets the flag's own address because the flag is at byte 8 here, not at byte 0 as in
  // CAFilterBase.
  return queues.Serve(id, size, room, args, p + kMultiFlag, &CAMFBase::Run);
}

int CAMFBase::DataProcessor(unsigned long, unsigned long size, void* data) {
  if (IsTrigger(size, data)) queues.Trigger();
  return 0;
}

int CAMFBase::CmdHandle(unsigned long, unsigned long, u8*) { return -1; }

int CAMFBase::Post(i32 id, unsigned long ch, u8 flag, void const* data, unsigned size, void* out, unsigned outSize,
                   int timeout) {
  // Both offsets are 0 because the multi-channel form places the data, and finds the reply, at
  // byte 16 by itself.
  return C3ACmdPost(this, &sequence, id, true, ch, flag, data, 0, size, out, 0, outSize, timeout);
}

int CAMFBase::Reset(unsigned long ch, bool immediate) { return Post(0, ch, immediate); }
int CAMFBase::UpdateSuspend(unsigned long ch, bool immediate) { return Post(1, ch, immediate); }
int CAMFBase::UpdateResume(unsigned long ch, bool immediate) { return Post(2, ch, immediate); }
int CAMFBase::PropertyWrite(unsigned long ch, unsigned int property, unsigned int value, int timeout) {
  u32 d[2] = {property, value};
  return Post(3, ch, 1, d, 8, nullptr, 0, timeout);
}
int CAMFBase::PropertyRead(unsigned long ch, unsigned int property, unsigned int* value) {
  u32 d[2] = {property, 0};
  // The reply starts at the property word, so both words are fetched and only the second is handed
  // on. On failure the caller's value keeps what it had.
  u32 back[2] = {0, 0};
  int rc = Post(4, ch, 1, d, 8, back, 8);
  if (rc == 0 && value != nullptr) *value = back[1];
  return rc;
}
int CAMFBase::ProcessFreqSet(unsigned long ch, unsigned short interval, bool immediate) {
  return Post(5, ch, immediate, &interval, 2);
}

// ---- auto-exposure ----

CAEBase::CAEBase(char const* name, CObject* parent, int priority, unsigned long channels)
    : CAMFBase(name, parent, priority, channels, kInputs, kOutputs, kPools), channelCount(channels) {}
CAEBase::~CAEBase() {}

// The setters below follow this pattern: arguments packed in the order the handler reads them,
// then posted under a fixed id with the caller's choice of immediate or deferred.
int CAEBase::ConvergenceSpeedSet(unsigned long ch, u8 a, u8 b, bool immediate) {
  u8 d[2] = {a, b};
  return Post(6, ch, immediate, d, 2);
}
int CAEBase::ConvergenceSpeedGet(unsigned long ch, u8* a, u8* b) {
  // Read into a local first, so that either pointer may be null and neither target changes when
  // the command fails.
  u8 back[2] = {0, 0};
  int rc = Post(7, ch, 1, nullptr, 0, back, 2);
  if (rc == 0) {
    if (a) *a = back[0];
    if (b) *b = back[1];
  }
  return rc;
}
int CAEBase::StabilityToUnstableSet(unsigned long ch, u32 v, bool i) { return Set32(10, ch, v, i); }
int CAEBase::StabilityToUnstableGet(unsigned long ch, u32* v) { return Get32(11, ch, v); }
int CAEBase::StabilityToStableSet(unsigned long ch, u32 v, bool i) { return Set32(12, ch, v, i); }
int CAEBase::StabilityToStableGet(unsigned long ch, u32* v) { return Get32(13, ch, v); }
int CAEBase::OutlierClipCountSet(unsigned long ch, u32 v, bool i) { return Set32(14, ch, v, i); }
int CAEBase::OutlierClipCountGet(unsigned long ch, u32* v) { return Get32(15, ch, v); }
int CAEBase::ExposureBiasSet(unsigned long ch, u16 bias, u32 v, bool immediate) {
  // Bias in bytes 0 and 1, two zero bytes, then v from byte 4.
  u8 d[8] = {};
  memcpy(d, &bias, 2);
  memcpy(d + 4, &v, 4);  // each field on its own alignment
  return Post(16, ch, immediate, d, 8);
}
// Only the first two bytes of the reply are taken; the u32 that ExposureBiasSet also sends is not
// read back.
int CAEBase::ExposureBiasGet(unsigned long ch, u16* bias) { return Post(17, ch, 1, nullptr, 0, bias, 2); }
int CAEBase::PreFrameSet(unsigned long ch, u32 v, bool i) { return Set32(18, ch, v, i); }
int CAEBase::PreFrameGet(unsigned long ch, u32* v) { return Get32(19, ch, v); }
int CAEBase::MaxIntegrationTimeSet(unsigned long ch, u32 v, bool i) { return Set32(20, ch, v, i); }
int CAEBase::MaxIntegrationTimeGet(unsigned long ch, u32* v) { return Get32(21, ch, v); }
int CAEBase::GainCapSet(unsigned long ch, u32 v, bool i) { return Set32(22, ch, v, i); }
int CAEBase::GainCapGet(unsigned long ch, u32* v) { return Get32(23, ch, v); }
int CAEBase::AGCSet(unsigned long ch, u32 v, bool i) { return Set32(24, ch, v, i); }
int CAEBase::AGCGet(unsigned long ch, u32* v) { return Get32(25, ch, v); }
int CAEBase::InitialEITSet(unsigned long ch, u32 v, bool i) { return Set32(26, ch, v, i); }
int CAEBase::TargetBrightnessSet(unsigned long ch, u32 v, bool i) { return Set32(27, ch, v, i); }
// The id is 41, not the one after the setter's 27: ids cannot be derived from a neighbour and have
// to be matched one by one with the handler.
int CAEBase::TargetBrightnessGet(unsigned long ch, u32* v) { return Get32(41, ch, v); }
int CAEBase::MinimumEITSet(unsigned long ch, u32 v, bool i) { return Set32(32, ch, v, i); }
int CAEBase::Configure(unsigned long ch, bool immediate) { return Post(35, ch, immediate); }
int CAEBase::suspendMaskGet(unsigned long ch, u8* mask) {
  // Cleared up front, so unlike the other getters here a failed read leaves 0 and not the caller's
  // old value.
  if (mask != nullptr) *mask = 0;
  return Post(78, ch, 1, nullptr, 0, mask, mask != nullptr ? 1 : 0);
}
int CAEBase::StableGet(unsigned long ch, u8* a, u8* b, u8* c) {
  u8 back[3] = {0, 0, 0};
  int rc = Post(66, ch, 1, nullptr, 0, back, 3);
  if (rc == 0) {
    if (a) *a = back[0];
    if (b) *b = back[1];
    if (c) *c = back[2];
  }
  return rc;
}
int CAEBase::StageDetectEnableSet(unsigned long ch, u8 on) {
  // Any non-zero argument is sent as 1. There is no deferred form: the flag passed is a constant
  // 1.
  u8 v = on != 0 ? 1 : 0;
  return Post(69, ch, 1, &v, 1);
}
int CAEBase::StageDetectEnableGet(unsigned long ch, u8* on) { return Post(70, ch, 1, nullptr, 0, on, 1); }

int CAEBase::ManualExposureGainSet(unsigned long ch, u32 exposure, u16 ag, u16 isp, u16 dg, u32 rate, u32 tag,
                                   bool immediate) {
  // a, b, d, c, e, f: the digital gain before the ISP gain.
  u8 d[20] = {};
  // Exposure is at 0, then the three 16-bit gains at 4, 6 and 8, two zero bytes, rate at 12 and
  // tag at 16. The signature has isp before dg but the record has them the other way round, so
  // packing in argument order would swap the two gains.
  memcpy(d, &exposure, 4);
  memcpy(d + 4, &ag, 2);
  memcpy(d + 6, &dg, 2);
  memcpy(d + 8, &isp, 2);
  memcpy(d + 12, &rate, 4);
  memcpy(d + 16, &tag, 4);
  return Post(79, ch, immediate, d, 20);
}
int CAEBase::GainCapMinSet(unsigned long ch, u32 v, bool i) { return Set32(49, ch, v, i); }
int CAEBase::GainCapMinGet(unsigned long ch, u32* v) { return Get32(50, ch, v); }
int CAEBase::GainCapInIntegrationSet(unsigned long ch, u32 v, bool i) { return Set32(51, ch, v, i); }
int CAEBase::GainCapInIntegrationGet(unsigned long ch, u32* v) { return Get32(52, ch, v); }
int CAEBase::GainCapMinOffExpTimeSet(unsigned long ch, u32 v, bool i) { return Set32(53, ch, v, i); }
int CAEBase::GainCapMinOffExpTimeGet(unsigned long ch, u32* v) { return Get32(54, ch, v); }
int CAEBase::EVMinusMinMaxSet(unsigned long ch, u16 low, u16 high, bool immediate) {
  // Low goes first, and EVMinusMinMaxGet unpacks its reply in the same order.
  u16 d[2] = {low, high};
  return Post(58, ch, immediate, d, 4);
}
int CAEBase::EVMinusMinMaxGet(unsigned long ch, u16* low, u16* high) {
  u16 back[2] = {0, 0};
  int rc = Post(59, ch, 1, nullptr, 0, back, 4);
  if (rc == 0) {
    if (low) *low = back[0];
    if (high) *high = back[1];
  }
  return rc;
}
int CAEBase::ExpGainTableSet(unsigned long ch, u32 type, u16 count, sCAEExpGainEntry const* entries, u8 flag,
                             bool immediate) {
  u8 d[16] = {};
  // Only the table's address travels; this call copies no entries. With immediate false, the array
  // has to stay valid and unchanged until a later trigger has run the command.
  u64 a = (u64)(uintptr_t)entries;
  memcpy(d, &type, 4);
  memcpy(d + 4, &count, 2);
  d[6] = flag;
  memcpy(d + 8, &a, 8);
  return Post(60, ch, immediate, d, 16);
}
int CAEBase::ExpGainTableGet(unsigned long ch, u32 type, u16* count, sCAEExpGainEntry* entries, u8* flag) {
  u8 d[16] = {};
  u64 a = (u64)(uintptr_t)entries;
  memcpy(d, &type, 4);
  memcpy(d + 8, &a, 8);
  // The reply has the layout of the request: count at byte 4 and flag at byte 6. The entries are
  // not copied here; the handler has just the address sent at byte 8 to deliver them through.
  u8 back[16] = {};
  int rc = Post(61, ch, 1, d, 16, back, 16);
  if (rc == 0) {
    if (count) memcpy(count, back + 4, 2);
    if (flag) *flag = back[6];
  }
  return rc;
}
int CAEBase::ConvSpeedSet(unsigned long ch, u32 a, u32 b, u32 c, u32 e, bool immediate) {
  u32 d[4] = {a, b, c, e};
  return Post(28, ch, immediate, d, 16);
}
int CAEBase::VirtualFrameSizeSet(unsigned long ch, u32 w, u32 h, u32 mh, u32 clock, bool immediate) {
  u32 d[4] = {w, h, mh, clock};
  return Post(29, ch, immediate, d, 16);
}
int CAEBase::AGCsSet(unsigned long ch, u32 a, u32 b, bool immediate) {
  u32 d[2] = {a, b};
  return Post(30, ch, immediate, d, 8);
}
int CAEBase::VirtualFrameOffsetsSet(unsigned long ch, u32 x, u32 y, bool immediate) {
  u32 d[2] = {x, y};
  return Post(31, ch, immediate, d, 8);
}
int CAEBase::FlickerDetectionDataSet(unsigned long ch, u32 f, u32 clock, bool immediate) {
  u32 d[2] = {f, clock};
  return Post(33, ch, immediate, d, 8);
}
int CAEBase::EITBoundariesSet(unsigned long ch, u32 configuration, sEITParams const* params, bool immediate) {
  // Refused before anything is sent, so a null record uses up neither a sequence number nor a
  // queue entry.
  if (params == nullptr) return -1;
  u8 d[4 + kAEEITParamsBytes] = {};
  memcpy(d, &configuration, 4);
  // The smaller size bounds the copy, so neither params is read past its end nor d written past
  // its own. If the struct is the shorter one, the remaining bytes go out as zeros, and the
  // command length stays the same.
  memcpy(d + 4, params, sizeof(sEITParams) < (size_t)kAEEITParamsBytes ? sizeof(sEITParams) : (size_t)kAEEITParamsBytes);
  return Post(36, ch, immediate, d, sizeof d);
}
int CAEBase::EITBoundariesUpdate(unsigned long ch, u32 configuration, bool i) { return Set32(37, ch, configuration, i); }
int CAEBase::ControlParamGet(unsigned long ch, sAEControlParam* params) {
  if (params == nullptr) return -1;
  u64 a = (u64)(uintptr_t)params;
  // The data is the address itself and no reply bytes are requested, so an answer can arrive only
  // through params. The flag is 1, which has the handler run before the command is acknowledged.
  return Post(38, ch, 1, &a, 8);
}
int CAEBase::MainFlashParamsSet(unsigned long ch, sAEMainFlashParams const* params, bool immediate) {
  if (params == nullptr) return -1;
  // The record travels by value: C3ACmdPost copies it into the command, so the caller's copy is no
  // longer needed after the call, even for a deferred command.
  return Post(34, ch, immediate, params, sizeof(sAEMainFlashParams));
}
int CAEBase::MainFlashParamsGet(unsigned long ch, sAEMainFlashParams* params) {
  if (params == nullptr) return -1;
  return Post(43, ch, 1, nullptr, 0, params, sizeof(sAEMainFlashParams));
}
int CAEBase::LuxCalcParamsSet(unsigned long ch, void const* params, bool immediate) {
  if (params == nullptr) return -1;
  // Eight bytes are read from params itself, so it must point at that many. The untyped
  // ProjectorRepeatParamsSet differs: it sends the address.
  return Post(39, ch, immediate, params, 8);
}
int CAEBase::BracketingParamsSet(unsigned long ch, sAEBracketingParams const* params, bool immediate) {
  if (params == nullptr) return -1;
  // Mode, word (flag byte, manual byte), RGB-IR flag, the two carried words,
  // frame count; then the frame, focus and infrared tables' addresses.
  u8 d[48] = {};
  // The flag byte is the low half and the manual byte the high half: with both at 1 the word is
  // 0x0101.
  u16 const word = (u16)(params->bracketFlag | (params->manualExposure << 8));
  u32 const frames = params->frameCount;
  u64 const tables[3] = {(u64)(uintptr_t)params->frames.bytes, (u64)(uintptr_t)params->focusPositions,
                         (u64)(uintptr_t)params->irFrameInfo};
  memcpy(d, &params->bracketKind, 4);
  memcpy(d + 4, &word, 2);
  d[6] = params->rgbIr;
  memcpy(d + 8, params->requestWords, 8);
  memcpy(d + 16, &frames, 4);
  // The addresses fill bytes 24 to 47, after four zero bytes that keep them aligned. The scalars
  // are copied but the tables are not, so for a deferred command the tables must outlive this
  // call.
  memcpy(d + 24, tables, sizeof tables);
  return Post(40, ch, immediate, d, sizeof d);
}
int CAEBase::UnifiedBracketingParamsSet(unsigned long ch, sAEUnifiedBracketingParams* params, bool immediate) {
  u64 a = (u64)(uintptr_t)params;
  // By address, unlike BracketingParamsSet with its copied scalars: the whole record must stay in
  // place until the command has run.
  return params != nullptr ? Post(73, ch, immediate, &a, 8) : -1;
}
int CAEBase::MultiChUnifiedBracketingParamsSet(unsigned long ch, sAEMultiChUnifiedBracketingParams* params,
                                               bool immediate) {
  u64 a = (u64)(uintptr_t)params;
  return params != nullptr ? Post(76, ch, immediate, &a, 8) : -1;
}
int CAEBase::ProjectorRepeatParamsSet(unsigned long ch, void const* params, bool immediate) {
  u64 a = (u64)(uintptr_t)params;
  return params != nullptr ? Post(72, ch, immediate, &a, 8) : -1;
}
// Posts nothing; the call is refused whatever the arguments.
int CAEBase::ProjectorPeriodSet(unsigned long, u32, bool) { return -1; }
int CAEBase::ManualFlashExposureSet(unsigned long ch, sAEFlashManualExposure const* exposure, bool immediate) {
  if (exposure == nullptr) return -1;
  return Post(42, ch, immediate, exposure, 16);
}
int CAEBase::ContextSwitchConfig(unsigned long ch, u32 mode, bool i) { return Set32(44, ch, mode, i); }
int CAEBase::UpdateSuspendAutoResume(unsigned long ch, u64 owner, u64 awaited, bool immediate) {
  // Two full 64-bit words, owner first; they fill 16 bytes with no padding.
  u64 d[2] = {owner, awaited};
  return Post(77, ch, immediate, d, 16);
}
int CAEBase::ConvergeAndSaveAEParams(unsigned long ch, bool x, bool immediate) {
  u8 v = x ? 1 : 0;
  return Post(45, ch, immediate, &v, 1);
}
int CAEBase::IntegrationTimeSet(unsigned long ch, u32 us, bool i) { return Set32(46, ch, us, i); }
int CAEBase::GainSet(unsigned long ch, u16 gain, bool immediate) { return Post(47, ch, immediate, &gain, 2); }
int CAEBase::ManualModeSet(unsigned long ch, u32 mode, bool i) { return Set32(48, ch, mode, i); }
int CAEBase::OperationModeSet(unsigned long ch, u32 mode, bool i) { return Set32(55, ch, mode, i); }
int CAEBase::OperationModeGet(unsigned long ch, u32* mode) { return Get32(56, ch, mode); }
int CAEBase::PanoAELimitSet(unsigned long ch, i16 up, i16 down, bool immediate) {
  i16 d[2] = {up, down};
  return Post(57, ch, immediate, d, 4);
}
int CAEBase::ConfigurationInfoSet(unsigned long ch, u16 value, bool flag, bool immediate) {
  u8 d[4] = {};
  // Value in bytes 0 and 1, the flag as 0 or 1 in byte 2, and byte 3 zero.
  memcpy(d, &value, 2);
  d[2] = flag ? 1 : 0;
  return Post(74, ch, immediate, d, 4);
}
int CAEBase::SlowSyncFlashSet(unsigned long ch, bool on, bool immediate) {
  u8 v = on ? 1 : 0;
  return Post(67, ch, immediate, &v, 1);
}
int CAEBase::SlowSyncFlashGet(unsigned long ch, bool* on) {
  // The reply byte lands in a u8 and is then compared with 0, because copying a byte other than 0
  // or 1 straight into a bool would not give a valid bool.
  u8 v = 0;
  int rc = Post(68, ch, 1, nullptr, 0, &v, 1);
  if (rc == 0 && on != nullptr) *on = v != 0;
  return rc;
}
int CAEBase::FdaeWeightMultiplierSet(unsigned long ch, i32 v, bool immediate) {
  return Post(71, ch, immediate, &v, 4);
}

namespace {
// Eight bytes preset to 0xFF, then at most six channel numbers.
int SessionList(u8 out[8], u8 count, u8 const* list) {
  // Slots not filled below stay 0xFF, which marks them apart from channel 0. A count of 2 with
  // channels 0 and 3 gives 00 03, then six bytes of FF.
  memset(out, 0xFF, 8);
  // With at most six entries the last two bytes always remain 0xFF. A null list leaves all eight
  // at 0xFF, whatever the count.
  if (count > 6) return -1;
  if (list != nullptr) memcpy(out, list, count);
  return 0;
}
}  // namespace

int CAEBase::MultiCamSessionSet(unsigned long ch, u8 count, u8 const* list) {
  u8 d[8];
  // A count above 6 ends here, before anything is posted.
  if (SessionList(d, count, list) != 0) return -1;
  return Post(75, ch, 1, d, 8);
}

// ---- white balance ----

CAWBBase::CAWBBase(char const* name, CObject* parent, int priority, unsigned long channels)
    : CAMFBase(name, parent, priority, channels, kInputs, kOutputs, kPools), channelCount(channels) {}
CAWBBase::~CAWBBase() {}

// Ids 26 and 27 are separate from the general suspend and resume, 1 and 2, which this class
// inherits from CAMFBase.
int CAWBBase::HRUpdateSuspend(unsigned long ch, bool immediate) { return Post(26, ch, immediate); }
int CAWBBase::HRUpdateResume(unsigned long ch, bool immediate) { return Post(27, ch, immediate); }
int CAWBBase::HRParamSet(unsigned long ch, void* params, bool immediate) {
  u64 a = (u64)(uintptr_t)params;
  // Sends the address, not the contents, so params must remain valid until a deferred command has
  // been handled.
  return Post(28, ch, immediate, &a, 8);
}
int CAWBBase::Current2ndGainGet(unsigned long ch, u32* a, u32* b, u32* c) {
  u32 back[3] = {0, 0, 0};
  int rc = Post(25, ch, 1, nullptr, 0, back, 12);
  if (rc == 0) {
    if (a) *a = back[0];
    if (b) *b = back[1];
    if (c) *c = back[2];
  }
  return rc;
}
// The reply goes straight into cct, which is safe to leave null: C3ACmdPost then skips the copy,
// and it writes nothing on failure.
int CAWBBase::CurrentCCTGet(unsigned long ch, u32* cct) { return Post(7, ch, 1, nullptr, 0, cct, 4); }
int CAWBBase::ManualCCTRangeGet(unsigned long ch, u32* low, u32* high) {
  u32 back[2] = {0, 0};
  int rc = Post(8, ch, 1, nullptr, 0, back, 8);
  if (rc == 0) {
    if (low) *low = back[0];
    if (high) *high = back[1];
  }
  return rc;
}
int CAWBBase::PreflashRunCntSet(unsigned long ch, u8 a, u8 b, bool immediate) {
  u8 d[2] = {a, b};
  return Post(19, ch, immediate, d, 2);
}
int CAWBBase::MultiCamSessionSet(unsigned long ch, u8 count, u8 const* list) {
  u8 d[8];
  // Same list format as the exposure filter's session command, but under id 29; there 29 is the
  // virtual frame size. Ids have meaning only within one filter class.
  if (SessionList(d, count, list) != 0) return -1;
  return Post(29, ch, 1, d, 8);
}
// A missing record is the caller's fault: refused before anything is sent.
int CAWBBase::ManualCCTSet(unsigned long ch, sCAWBManualCCT const* cct, bool immediate) {
  if (cct == nullptr) return -1;
  // The length is the struct's own size, so a changed record changes the command too, and the
  // handler must be built with the same definition. This holds for the setters below as well.
  return Post(6, ch, immediate, cct, sizeof *cct);
}
int CAWBBase::ManualWBGainSet(unsigned long ch, sCAWBManualWBGain const* gains, bool immediate) {
  if (gains == nullptr) return -1;
  return Post(9, ch, immediate, gains, sizeof *gains);
}
int CAWBBase::ManualColorCalGainSet(unsigned long ch, sCAWBManualColorCalGain const* gains, bool immediate) {
  if (gains == nullptr) return -1;
  return Post(10, ch, immediate, gains, sizeof *gains);
}
int CAWBBase::GainsUnderFlashSet(unsigned long ch, sBTRGB16 const* gains, bool immediate) {
  if (gains == nullptr) return -1;
  return Post(20, ch, immediate, gains, sizeof *gains);
}
int CAWBBase::BracketingParamsSet(unsigned long ch, sAWBBracketingParams const* params, bool immediate) {
  if (params == nullptr) return -1;
  return Post(22, ch, immediate, params, sizeof *params);
}
int CAWBBase::Manual2ndGainSet(unsigned long ch, sCAWBManual2ndGain const* gains, bool immediate) {
  if (gains == nullptr) return -1;
  return Post(24, ch, immediate, gains, sizeof *gains);
}

// ---- auto focus ----

CAFBase::CAFBase(char const* name, CObject* parent, int priority, unsigned long channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, kInputs, kOutputs, kPools), queues(this) {
  // This class derives from CMultiFilter directly and not from CAMFBase, so it repeats the queue
  // check, Run, CmdProcessor and Post; a change to the command protocol has to be made in both.
  if (!queues.Ready()) {
    LUMO_ERR("%s: no memory for its command queues", name);
    shortOfMemory = true;
  }
}
CAFBase::~CAFBase() {}

void CAFBase::Run(void* context, unsigned long id, unsigned long size, void const* data) {
  static_cast<CAFBase*>(context)->CmdHandle(id, size, (u8*)data);
}

int CAFBase::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  if ((long)id < 0) return 0;
  u8* p = static_cast<u8*>(args);
  // Same flag convention as in CAMFBase. The channel number in the first eight bytes is not looked
  // at here and reaches CmdHandle as it was posted.
  if (p[kMultiFlag] != 0) {
    int rc = CmdHandle(id, size, p);
    if (rc != 0) p[kMultiFlag] = C3ACmdQueues::kRefused;
    return rc;
  }
  return queues.Serve(id, size, room, args, p + kMultiFlag, &CAFBase::Run);
}

int CAFBase::DataProcessor(unsigned long, unsigned long size, void* data) {
  if (IsTrigger(size, data)) queues.Trigger();
  return 0;
}

int CAFBase::CmdHandle(unsigned long, unsigned long, u8*) { return -1; }

int CAFBase::Post(i32 id, unsigned long ch, u8 flag, void const* data, unsigned size, void* out, unsigned outSize,
                  int timeout) {
  return C3ACmdPost(this, &sequence, id, true, ch, flag, data, 0, size, out, 0, outSize, timeout);
}

int CAFBase::Reset(unsigned long ch, bool immediate) { return Post(0, ch, immediate); }
int CAFBase::UpdateSuspend(unsigned long ch, bool immediate) { return Post(1, ch, immediate); }
int CAFBase::UpdateResume(unsigned long ch, bool immediate) { return Post(2, ch, immediate); }
int CAFBase::PropertyWrite(unsigned long ch, unsigned int property, unsigned int value, int timeout) {
  u32 d[2] = {property, value};
  return Post(3, ch, 1, d, 8, nullptr, 0, timeout);
}
int CAFBase::PropertyRead(unsigned long ch, unsigned int property, unsigned int* value) {
  // The value goes out too: a read of an id the filter does not know
  // leaves it as it was.
  u32 d[2] = {property, value != nullptr ? *value : 0};
  u32 back[2] = {0, 0};
  int rc = Post(4, ch, 1, d, 8, back, 8);
  if (rc == 0 && value != nullptr) *value = back[1];
  return rc;
}
int CAFBase::WindowWeightSet(unsigned long ch, u8 const* weights, bool immediate) {
  if (weights == nullptr) return -1;
  // Exactly 16 weight bytes are read from the caller, and WindowWeightGet writes back as many, so
  // both buffers need that length.
  return Post(5, ch, immediate, weights, 16);
}
int CAFBase::WindowWeightGet(unsigned long ch, u8* weights) { return Post(6, ch, 1, nullptr, 0, weights, 16); }
int CAFBase::SearchPositionSet(unsigned long ch, sAFSearchPos const* positions, bool) {
  if (positions == nullptr) return -1;
  // The bool argument has no effect: the flag is a constant 1, so the command is never parked
  // while the record points at the caller's positions.
  return Post(7, ch, 1, positions, sizeof *positions);
}
int CAFBase::SearchPositionGet(unsigned long ch, sAFSearchPos* positions) {
  if (positions == nullptr) return -1;
  // The record goes in and comes back with the count; the positions are
  // written through its pointer.
  return Post(8, ch, 1, positions, sizeof *positions, positions, sizeof *positions);
}
int CAFBase::EarlyOutParamSet(unsigned long ch, u8 const* bytes, bool immediate) {
  if (bytes == nullptr) return -1;
  return Post(9, ch, immediate, bytes, 4);
}
int CAFBase::EarlyOutParamGet(unsigned long ch, u8* bytes) {
  if (bytes == nullptr) return -1;
  // The four bytes go out and come back through the same buffer, so any byte the handler leaves
  // alone returns as it was sent.
  return Post(10, ch, 1, bytes, 4, bytes, 4);
}
int CAFBase::OneShot(unsigned long ch, bool immediate) { return Post(11, ch, immediate); }
int CAFBase::ManualPositionSet(unsigned long ch, u32 position, u16 mode, bool immediate) {
  u8 d[8] = {};
  // Mode comes first in the record although it is the second argument: bytes 0 and 1, two zero
  // bytes, then position from byte 4.
  memcpy(d, &mode, 2);
  memcpy(d + 4, &position, 4);
  return Post(13, ch, immediate, d, 8);
}
int CAFBase::PeakPredictEnable(unsigned long ch, bool on, bool immediate) {
  u8 const v = on ? 1 : 0;
  return Post(12, ch, immediate, &v, 1);
}
int CAFBase::FocusNowHintFWParamsSet(unsigned long ch, u8 const* value, bool immediate) {
  if (value == nullptr) return -1;
  return Post(14, ch, immediate, value, 1);
}
int CAFBase::FocusNowHintFWParamsGet(unsigned long ch, u8* value) {
  if (value == nullptr) return -1;
  return Post(15, ch, 1, nullptr, 0, value, 1);
}
int CAFBase::NewCBAFStatsParamsSet(unsigned long ch, u8 const* value, bool immediate) {
  if (value == nullptr) return -1;
  return Post(16, ch, immediate, value, 1);
}
int CAFBase::NewCBAFStatsParamsGet(unsigned long ch, u8* value) {
  if (value == nullptr) return -1;
  return Post(17, ch, 1, nullptr, 0, value, 1);
}
int CAFBase::NewCBAFSearchParamsSet(unsigned long ch, u8 const* options, bool immediate) {
  if (options == nullptr) return -1;
  // Five bytes are copied and padded to eight in the stated size: 4 + 16 + 8 = 28.
  // FocusNowHintFWParamsSet, with one byte, gives 28 as well.
  return Post(18, ch, immediate, options, 5);
}
int CAFBase::NewCBAFSearchParamsGet(unsigned long ch, u8* options) {
  if (options == nullptr) return -1;
  return Post(19, ch, 1, nullptr, 0, options, 5);
}
int CAFBase::CubrixParamsSet(unsigned long ch, u8 const* value, bool immediate) {
  if (value == nullptr) return -1;
  return Post(20, ch, immediate, value, 1);
}
int CAFBase::CubrixParamsGet(unsigned long ch, u8* value) {
  if (value == nullptr) return -1;
  return Post(21, ch, 1, nullptr, 0, value, 1);
}
int CAFBase::FocusRangeRestrictionModeSet(unsigned long ch, u8 const* mode, bool immediate) {
  if (mode == nullptr) return -1;
  return Post(22, ch, immediate, mode, 1);
}
int CAFBase::FocusRangeRestrictionModeGet(unsigned long ch, u8* mode) {
  if (mode == nullptr) return -1;
  return Post(23, ch, 1, nullptr, 0, mode, 1);
}
int CAFBase::FocusNowHintPreFlashFWGet(unsigned long ch, bool partner, u8* answer) {
  if (answer == nullptr) return -1;
  // The answer is read back from byte 0, so that byte is sent as 0 and the partner choice goes in
  // byte 1. A handler that succeeds without writing an answer thus yields 0.
  u8 d[2] = {0, u8(partner ? 1 : 0)};
  return Post(24, ch, 1, d, 2, answer, 1);
}
int CAFBase::AllocateAFHistoryBuffers(unsigned long ch, u32 count, bool immediate) {
  return Post(25, ch, immediate, &count, 4);
}
int CAFBase::BindInput(unsigned long c, unsigned long p, unsigned long i, CPipe* pipe) {
  // Named with its class so that the call goes to the framework's version and not back into this
  // one; the other forwards below do likewise and add no state or checks of their own.
  return CMultiFilter::BindInput(c, p, i, pipe);
}
int CAFBase::BindOutput(unsigned long c, unsigned long p, unsigned long i, CPipe* pipe) {
  return CMultiFilter::BindOutput(c, p, i, pipe);
}
int CAFBase::BindBufferPool(unsigned long c, unsigned long p, unsigned long i, CBufferPool* pool) {
  return CMultiFilter::BindBufferPool(c, p, i, pool);
}
int CAFBase::ChannelStart(unsigned long c) { return CMultiFilter::ChannelStart(c); }
int CAFBase::ChannelStop(unsigned long c, int timeout) { return CMultiFilter::ChannelStop(c, timeout); }
