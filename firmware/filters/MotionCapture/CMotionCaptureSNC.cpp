/*
 * Exchanges motion data, register accesses and proximity commands with a coprocessor over rings in
 * shared memory, one reader and an optional writer per endpoint. Commands go through Proxy to
 * CmdProcessor on the filter's task, while ring wakeups reach SignalProcessor, which drains the
 * matching ring. Motion packets become sMotionDataMeta records that go to the motion service and,
 * while capture is started and not paused, to the output pipes. Requests with a reply are written
 * on the caller's task, which waits on a semaphore that the filter's task signals after reading
 * the reply, so they must not be made from the filter's task. An endpoint has to be attached by
 * CmdSNCRingBufferSet before it carries traffic.
 */
#include "filters/MotionCapture/CMotionCaptureSNC.h"

#include <board/board.h>
#include <string.h>

#include "common/controller/target/CIspPlatform.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

CMotionCaptureBase* CMotionCaptureBase::pInstance = nullptr;
u32 CMotionCaptureBase::noInstanceDuringChecking = 0;
u32 CMotionCaptureBase::noMcStarted = 0;
u32 CMotionCaptureBase::noMotionData = 0;
CMotionCaptureSNC* CMotionCaptureSNC::instance = nullptr;

namespace {

// The warning in SignalProcessor spells out "3 seconds" as fixed text, so a change here has to be
// made there too.
constexpr u32 kWatchdogMs = 3000;
constexpr u64 kRingAckRegister = 0x21100098Cull;
constexpr u32 kRingAckValue = 0x80;
// Bit 34, set in the doorbell address handed to a writer ring. The window check in
// CmdSNCRingBufferSet is made on the address before this bit goes in.
constexpr u64 kHostWindowBit = 0x400000000ull;
// Message types as they stand in the packet head. A reply carries the request's type plus 128:
// rate set 4 is answered by 132, rate get 10 by 138, and a ping 0 by 128.
constexpr u32 kTypeMotion = 200, kTypePing = 0, kTypeRateSet = 4, kTypeRateGet = 10;
// Long framing keeps the type at byte 22, the sequence at 24 and the body from 40. Short framing
// keeps the type at byte 3, the sequence at 7, the body from 8, and ends with a two-byte CRC.
constexpr u32 kLongHeader = 40, kShortHead = 8;
// 1 + 1 + 8 + 16 + 16 + 12 = 54 bytes. These sizes are thresholds on the block length: at 82 the
// acceleration and bias fields are present too, at 94 also three rotation floats (82 + 12).
constexpr u32 kBlockBasic = 54;  // the tag, length, time, both attitudes and gravity
constexpr u32 kBlockExtended = 82, kBlockFull = 94;
// Starting value for the minimum interval in microseconds, a little over one second, so that an
// ordinary packet interval replaces it at once.
constexpr float kIntervalReset = 1048576.0f;

u16 Load16(u8 const* p) { return (u16)(p[0] | p[1] << 8); }
// Assembled byte by byte because packet fields sit at odd offsets, such as the time at block + 2.
// The casts come before the shifts: a top byte of 0x80 or more shifted by 24 as a signed int would
// reach the sign bit.
u32 Load32(u8 const* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
u64 Load64(u8 const* p) { return (u64)Load32(p) | (u64)Load32(p + 4) << 32; }
float LoadF(u8 const* p) {
  u32 v = Load32(p);
  float f;
  memcpy(&f, &v, 4);
  return f;
}
void Store16(u8* p, u16 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
// Lowest byte first, matching Load32: 0x11223344 is stored as 44 33 22 11.
void Store32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = (u8)(v >> (8 * i));
}
void Store64(u8* p, u64 v) {
  Store32(p, (u32)v);
  Store32(p + 4, (u32)(v >> 32));
}

// CRC-16/MODBUS: reflected polynomial 0x8005, initial value 0xFFFF, no final XOR.
struct sCrcTable {
  u16 t[256];
  // Fills the table at compile time. Entry i is the effect of eight shifts on byte i, with 0xA001
  // being 0x8005 bit-reversed. Entry 1 runs A001, F001, D801, CC01, C601, C301, C181 and ends as
  // 0xC0C1.
  constexpr sCrcTable() : t{} {
    for (u32 i = 0; i < 256; ++i) {
      u16 c = (u16)i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (u16)((c >> 1) ^ 0xA001) : (u16)(c >> 1);
      t[i] = c;
    }
  }
};
constexpr sCrcTable kCrc;

// Zero bytes give 0xFFFF. For a short-framed packet the caller leaves out the last two bytes and
// compares the result with them, low byte first.
u16 Crc16Modbus(u8 const* p, u32 n) {
  u16 crc = 0xFFFF;
  for (u32 i = 0; i < n; ++i) crc = (u16)((crc >> 8) ^ kCrc.t[(crc ^ p[i]) & 0xFF]);
  return crc;
}

// Gives the rings a clock function to call by pointer. The code here counts six of its ticks to a
// microsecond.
u64 TimeCode() { return (u64)IspTimeCodeGet(); }

// The packet has w last but _sQuaternion takes it first, hence the offsets 12, 0, 4, 8. Changing
// the order here would rotate both attitudes wrongly without an error anywhere.
_sQuaternion BlockQuaternion(u8 const* p) {  // x, y, z, w as floats
  return {(double)LoadF(p + 12), (double)LoadF(p), (double)LoadF(p + 4), (double)LoadF(p + 8)};
}

}  // namespace

u16 MotionCaptureCrc16(u8 const* data, u32 length) { return Crc16Modbus(data, length); }

// ---- the base: command proxies ----

CMotionCaptureBase::CMotionCaptureBase(char const* name, CObject* parent, int priority, unsigned long outputs)
    : CMultiFilter(name, parent, priority, 1, 1, 1, 1, 1, outputs, 1), proxySequence(0) {
  pInstance = this;
}

CMotionCaptureBase::~CMotionCaptureBase() {
  // When a newer object has already taken the pointer, destroying the older one must leave it
  // alone.
  if (pInstance == this) pInstance = nullptr;
}

// Packs the arguments as 64-bit words into a command and sends it. CmdProcessor writes results
// over the same argument words, and back is filled from them after Cmd returns, whatever its
// return code.
int CMotionCaptureBase::Proxy(u32 id, u64 const* args, unsigned count, u64* back, unsigned backCount) {
  sCIOObjectCmd cmd;
  memset(&cmd, 0, sizeof cmd);
  // The block has to hold the larger of the arguments and the results, as both use the same words.
  // The length goes into the header's low byte as 4 + 8 per word: seven words give 60. Above 31
  // words the 8-bit field would wrap.
  unsigned const bytes = 8 * (count > backCount ? count : backCount);
  cmd.header = 0x04u << 24 | (u32)(++proxySequence & 0xFFFF) << 8 | ((4 + bytes) & 0xFF);
  cmd.id = (i32)id;
  for (unsigned i = 0; i < count; ++i) cmd.ArgSet(i, args[i]);
  int rc = Cmd(&cmd, -1);
  for (unsigned i = 0; i < backCount; ++i) back[i] = cmd.Arg(i);
  return rc;
}

int CMotionCaptureBase::StartCapture() { return Proxy(kMcCmdStartCapture, nullptr, 0); }
int CMotionCaptureBase::StopCapture() { return Proxy(kMcCmdStopCapture, nullptr, 0); }

// Properties that need the coprocessor run right here on the caller's task; the others go through
// Proxy. For those handled here the outcome is just printed and the call returns 0 even if the
// request failed.
int CMotionCaptureBase::PropertyWrite(u32 id, u32 value) {
  u8 data = 0;
  int rc = 0;
  switch (id) {
    case kMcPropI2CRead:
      rc = SendI2CReadMsgToSNC(0, 0, 0x29, (u16)value, 1, &data);
      CLogger::Print("SendI2CReadMsgToSNC() return = %d, readData = %d\n", rc, (int)data);
      return 0;
    case kMcPropI2CWrite:
      data = (u8)value;
      rc = SendI2CWriteMsgToSNC(0, 0, 0x29, 136, 1, &data);
      CLogger::Print("SendI2CWriteMsgToSNC() return = %d, writeData = %d\n", rc, (int)data);
      return 0;
    case kMcPropSubReport:
      if (value == 1) {
        CLogger::Print("SNC sub. rundel report. ret %x\n", (unsigned)GlentSubscribeReport());
      } else {
        CLogger::Print("SNC unsub. rundel report. ret %x\n", (unsigned)GlentUnsubscribeReport());
      }
      return 0;
    case kMcPropSubDetection:
      if (value == 1) {
        CLogger::Print("SNC sub. rundel detection mode. ret %x\n", (unsigned)GlentSubscribeDetection());
      } else {
        CLogger::Print("SNC unsub. rundel detection mode. ret %x\n", (unsigned)GlentUnsubscribeDetection());
      }
      return 0;
    case kMcPropI2CReadWrite: {
      u32 const level = DbgLevelGet();
      // The level stays at 50 for both transfers. An early return added between here and the
      // restoring call would leave it changed for the whole system.
      DbgLevelSet(50);
      rc = SendI2CReadMsgToSNC(0, 0, 0x29, (u16)value, 1, &data);
      CLogger::Print("SendI2CReadMsgToSNC() return = %d, readData = %d\n", rc, (int)data);
      data = (u8)value;
      rc = SendI2CWriteMsgToSNC(0, 0, 0x29, 136, 1, &data);
      CLogger::Print("SendI2CWriteMsgToSNC() return = %d, writeData = %d\n", rc, (int)data);
      DbgLevelSet(level);
      return 0;
    }
    case kMcPropRateSet:
      rc = SetMotionDataRate(value);
      CLogger::Print("SetMotionDataRate() return = %d, writeData = %d\n", rc, (int)value);
      return 0;
    case kMcPropRateGet: {
      u32 rate = 0;
      rc = GetMotionDataRate(&rate);
      CLogger::Print("GetMotionDataRate() return = %d, readData = %d\n", rc, (int)rate);
      return 0;
    }
    default: {
      u64 const a[2] = {id, value};
      return Proxy(kMcCmdPropertyWrite, a, 2);
    }
  }
}

// The caller's value is an input as well: it travels as argument 1, and the projector-signal
// property reads it. For a property the handler does not know, that word is not overwritten.
int CMotionCaptureBase::PropertyRead(u32 id, u32* value) {
  if (value == nullptr) return -1;
  u64 a[2] = {id, *value}, back[2] = {0, 0};
  int rc = Proxy(kMcCmdPropertyRead, a, 2, back, 2);
  *value = (u32)back[1];
  return rc;
}

int CMotionCaptureBase::AccelerateSet(u64 time, i32 x, i32 y, i32 z) {
  // The cast through u32 keeps a negative value from spreading its sign into the upper half of the
  // word. The handler turns the low 32 bits back into i32 and divides by 65536: -65536 arrives as
  // 0xFFFF0000 and becomes -1.0.
  u64 const a[4] = {time, (u64)(u32)x, (u64)(u32)y, (u64)(u32)z};
  return Proxy(kMcCmdAccelerateSet, a, 4);
}

int CMotionCaptureBase::SNCRingBufferSet(u64 reader, u32 readerSize, u64 writer, u32 writerSize, u64 doorbell,
                                         u32 doorbellValue, u32 endpoint) {
  // The order of these seven words is a contract with CmdSNCRingBufferSet, which picks them out by
  // index.
  u64 const a[7] = {reader, readerSize, writer, writerSize, doorbell, doorbellValue, endpoint};
  return Proxy(kMcCmdRingBufferSet, a, 7);
}

int CMotionCaptureBase::SNCRingBufferReset() { return Proxy(kMcCmdRingBufferReset, nullptr, 0); }

// The rate requests wait for a reply that the filter's own task reads from
// the motion ring: run on that task they could only time out. They run on
// the caller's task, as the property requests do.
int CMotionCaptureBase::motionDataRateSet(u32* rate) {
  if (rate == nullptr) return -1;
  int rc = SetMotionDataRate(*rate);
  CLogger::Print("Send MotionData Rate to SNC. ReturnCode: %d, Send Value: %u\n", rc, *rate);
  return 0;
}

int CMotionCaptureBase::motionDataRateGet(u32* rate) {
  if (rate == nullptr) return -1;
  u32 got = *rate;
  int rc = GetMotionDataRate(&got);
  CLogger::Print("Get MotionData Rate from SNC. ReturnCode: %d, Get Value: %u\n", rc, got);
  // The caller's variable is changed on success alone; after a timeout it still holds what was
  // passed in.
  if (rc == 0) *rate = got;
  return rc;
}

// Pausing holds back the output pipes but not the motion service, which procOutput feeds before it
// looks at the flag. Unpausing sends the same command with 0, so pauses do not nest.
int CMotionCaptureBase::MotionDataPostPause() {
  u64 const a[1] = {1};
  return Proxy(kMcCmdPostPause, a, 1);
}

int CMotionCaptureBase::MotionDataPostUnpause() {
  u64 const a[1] = {0};
  return Proxy(kMcCmdPostPause, a, 1);
}

// ---- the filter ----

CMotionCaptureSNC::CMotionCaptureSNC(char const* name, CObject* parent, int priority, u32 outputs, bool initWrite)
    : CMotionCaptureBase(name, parent, priority, outputs),
      startReceiving(0),
      glentCmdSequence(0),
      glentMsgSequence(0),
      controlSequence(0),
      motionSequence(0),
      locks{},
      replySemas{},
      wakeups{},
      paused(0),
      maxInterval(0),
      minInterval(kIntervalReset),
      frameSkipped(0),
      detectContinousFrame(0),
      failedSendReport(nullptr),
      receivedFrames(0),
      outputCount(outputs),
      readers{},
      writers{},
      watchdog(nullptr),
      packet{},
      lastPacketType(0xFFFFFFFFu),
      lastPacketSize(0xFFFFFFFFu),
      packetErrStat(0),
      lastMotionSequence(0),
      receivedReport(0),
      lastTime(0),
      attitude{1, 0, 0, 0},
      previousAttitude{1, 0, 0, 0},
      acceleration{},
      rateRead(0),
      logFlag(0),
      mcOutPackType(2),
      loopBackTest(false),
      lastTsOfInputMotion(0),
      initedWriteRinbBuffer(initWrite),
      glentStatus(0),
      controlStatus(0),
      i2cReadLength(0),
      i2cReadData{},
      latestRundel{},
      endpointsAttached(0),
      lastGlentSequence(0),
      lastGlentWasReply(true),
      ringInfo{} {
  // Asks for at least one counter, so that an output count of zero does not turn into an empty
  // allocation.
  failedSendReport = static_cast<u32*>(_lumoCalloc(outputs != 0 ? outputs : 1, sizeof(u32)));
  if (CTimerPool::instance != nullptr) watchdog = CTimerPool::instance->Acquire();
  // A lock id of 0 stands for "none acquired". Lock and Unlock skip such an entry, and the
  // semaphore users test for 0 in the same way.
  for (long& l : locks) {
    l = CResourcePool::instance != nullptr ? CResourcePool::instance->ObjectAcquire() : 0;
    if (l != 0) KS_defres(l, 1);
  }
  for (long& s : replySemas) s = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
  for (long& s : wakeups) s = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
  // The wakeup semaphores have to be acquired before this call, since the new task is given the
  // array to wait on. Entries 0 to 2 belong to the endpoints' readers and entry 3 to the watchdog.
  Spawn(4096, kWakeups, wakeups, true);
  instance = this;
}

CMotionCaptureSNC::~CMotionCaptureSNC() {
  if (watchdog != nullptr) {
    // The timer is stopped before it goes back to the pool; a running one could still signal this
    // filter's semaphore on behalf of its next owner.
    KS_stop_timer(watchdog);
    if (CTimerPool::instance != nullptr) CTimerPool::instance->Return(watchdog);
  }
  for (u32 e = 0; e < kSncEndpoints; ++e) {
    delete readers[e];
    delete writers[e];
    readers[e] = writers[e] = nullptr;
  }
  for (long l : locks)
    if (l != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(l);
  for (long s : replySemas)
    if (s != 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(s);
  _lumoFree(failedSendReport);
  if (instance == this) instance = nullptr;
}

void CMotionCaptureSNC::Lock(u32 k) const {
  if (locks[k] != 0) KS_lockw(locks[k]);
}
void CMotionCaptureSNC::Unlock(u32 k) const {
  if (locks[k] != 0) KS_unlock(locks[k]);
}

// Pushes the limit out again by stopping and restarting the timer. It is started with a cycle of
// 0, and SignalProcessor restarts it on expiry, so the warning comes back every three seconds
// while no motion arrives.
void CMotionCaptureSNC::WatchdogRestart() {
  if (watchdog == nullptr || wakeups[3] == 0) return;
  KS_stop_timer(watchdog);
  KS_start_timer(watchdog, rtxc_timer_convert_ms_to_ticks(kWatchdogMs), 0, wakeups[3]);
}

// ---- commands on the task ----

int CMotionCaptureSNC::CmdProcessor(unsigned long id, unsigned long size, unsigned long reply, void* args) {
  if (id > 0x7FFFFFFFul) return CIOObject::CmdProcessor(id, size, reply, args);  // framework commands
  u8* raw = static_cast<u8*>(args);
  // The argument block is read and written through memcpy, so nothing depends on its alignment.
  // What put stores is what Proxy hands back to the caller.
  auto arg = [raw](unsigned i) {
    u64 v;
    memcpy(&v, raw + 8 * i, 8);
    return v;
  };
  auto put = [raw](unsigned i, u64 v) { memcpy(raw + 8 * i, &v, 8); };
  switch (id) {
    case kMcCmdStartCapture:
      // Starts are counted, so two clients can capture at once and output runs until both have
      // stopped. A further start also clears the statistics the first client was gathering.
      ++startReceiving;
      packetErrStat = 0;
      maxInterval = 0;
      frameSkipped = 0;
      detectContinousFrame = 0;
      for (u32 i = 0; i < 3 && i < outputCount && failedSendReport != nullptr; ++i) failedSendReport[i] = 0;
      minInterval = kIntervalReset;
      return 0;
    case kMcCmdStopCapture:
      // The guard keeps a surplus stop from taking the count below zero, which would break the
      // tests for zero and for greater than zero elsewhere.
      if (startReceiving > 0) --startReceiving;
      return 0;
    case kMcCmdPropertyWrite:
    case kMcCmdPropertyRead: {
      bool const write = id == kMcCmdPropertyWrite;
      u32 const prop = (u32)arg(0), value = (u32)arg(1);
      switch (prop) {
        case kMcPropLogFlag:
          // A write falls through to the same put as a read, so both return the value now in
          // force.
          if (write) logFlag = value;
          put(1, logFlag);
          return 0;
        case kMcPropOutPackType:
          if (write) mcOutPackType = value;
          put(1, mcOutPackType);
          return 0;
        case kMcPropLoopBack:
          if (write) loopBackTest = value != 0;
          put(1, loopBackTest ? 1 : 0);
          return 0;
        // The low byte of the value is the mode and the next byte the state: 0x0102 sends mode 2,
        // state 1. The signal expects no reply, which is why it may be sent from the filter's own
        // task.
        case kMcPropProjectorSignal: {
          // A read sends the signal with the value word the read carries, as a write does.
          int rc = SendGlentSignalToRundel(value & 0xFF, (value >> 8) & 0xFF, 0);
          CLogger::Print("SendGlentMsgToSNC(%d) return = %d\n", (int)value, rc);
          return 0;
        }
        default:
          return 0;
      }
    }
    case kMcCmdAccelerateSet:
      acceleration[0] = (float)(i32)(u32)arg(1) / 65536.0f;
      acceleration[1] = (float)(i32)(u32)arg(2) / 65536.0f;
      acceleration[2] = (float)(i32)(u32)arg(3) / 65536.0f;
      CLogger::Print("ts %f x %f y %f z %f\n", (double)arg(0), (double)acceleration[0], (double)acceleration[1],
                     (double)acceleration[2]);
      return 0;
    case kMcCmdRingBufferSet: {
      u64 a[7];
      for (unsigned i = 0; i < 7; ++i) a[i] = arg(i);
      return CmdSNCRingBufferSet(a);
    }
    case kMcCmdRingBufferReset:
      return CmdSNCRingBufferReset();
    case kMcCmdRateSet:
    case kMcCmdRateGet:
      // Served on the caller's task (the reply comes through this one).
      LUMO_ERR("%s: rate command %u belongs to the caller's task\n", name, (unsigned)id);
      return -1;
    case kMcCmdPostPause:
      paused = arg(0) != 0 ? 1 : 0;
      return 0;
    default:
      CLogger::Print("Got an unknown Command\n");
      return -1;
  }
}

// Checks everything first and creates rings last, so a refused command leaves the endpoint as it
// was. The seven words are the reader's address and size, the writer's address and size, the
// doorbell's address and value, and the endpoint.
int CMotionCaptureSNC::CmdSNCRingBufferSet(u64 const* a) {
  u64 const reader = a[0], writer = a[2], doorbell = a[4];
  u32 const readerSize = (u32)a[1], writerSize = (u32)a[3], doorbellValue = (u32)a[5];
  u64 const e = a[6];
  // The endpoint indexes the ring tables: one above 2 or one already
  // attached is refused, and the rings stay as they are.
  if (e >= kSncEndpoints) {
    LUMO_ERR("%s: %s: endpoint %llu out of range\n", name, "CmdSNCRingBufferSet", (unsigned long long)e);
    return -1;
  }
  // Replacing a ring in place would lose the sole pointer to the old object. To attach an endpoint
  // again, the rings have to be removed with CmdSNCRingBufferReset first.
  if (readers[e] != nullptr || writers[e] != nullptr) {
    LUMO_ERR("%s: %s: endpoint %u already attached: %s\n", name, "CmdSNCRingBufferSet", (unsigned)e,
             readers[e] != nullptr ? "NULL == pSncRingBuffer[pCmd->endPointId]"
                                   : "NULL == pSncRingBufferWriterLoop[pCmd->endPointId]");
    return -1;
  }
  // The reader's size comes from its own header; header and data area must
  // lie in the shared window and within what the host gave.
  if (!board_in_shared_window(reader, IOP_RINGBUFFER_HEADER_SIZE)) {
    LUMO_ERR("%s: %s: reader ring 0x%llx outside the host window\n", name, "CmdSNCRingBufferSet",
             (unsigned long long)reader);
    return -1;
  }
  void* const rp = reinterpret_cast<void*>((uintptr_t)reader);
  // The other side wrote this header to memory, so a stale cache line must be dropped before the
  // size is read.
  InvalidateDataCacheRange(rp, IOP_RINGBUFFER_HEADER_SIZE);
  u32 dataSize;
  memcpy(&dataSize, rp, 4);
  // Summed in 64 bits: a data size close to 4 GiB would wrap in 32 bits and pass the checks as a
  // tiny ring. A given reader size of 0 means no limit from the host, and then the window alone
  // bounds the ring.
  u64 const readerSpan = (u64)dataSize + IOP_RINGBUFFER_HEADER_SIZE;
  if (dataSize < IOP_RINGBUFFER_ALIGN || (readerSize != 0 && readerSpan > readerSize) ||
      !board_in_shared_window(reader, readerSpan)) {
    LUMO_ERR("%s: %s: reader ring of %u data bytes does not fit (given %u)\n", name, "CmdSNCRingBufferSet",
             dataSize, readerSize);
    return -1;
  }
  // The writer is optional. With a zero address or size the endpoint can just be read, and
  // requests on it find a null writer.
  bool const withWriter = writer != 0 && writerSize != 0;
  // Unlike the reader, the writer is sized by the command. It needs room for the header and one
  // alignment unit, and its doorbell must be a 4-byte aligned word in the shared window.
  if (withWriter && (writerSize < IOP_RINGBUFFER_HEADER_SIZE + IOP_RINGBUFFER_ALIGN ||
                     !board_in_shared_window(writer, writerSize) || !board_in_shared_window(doorbell, 4) ||
                     (doorbell & 3) != 0)) {
    LUMO_ERR("%s: %s: writer ring 0x%llx (%u bytes) or doorbell 0x%llx refused\n", name, "CmdSNCRingBufferSet",
             (unsigned long long)writer, writerSize, (unsigned long long)doorbell);
    return -1;
  }
  readers[e] = new CIOPRingBuffer("IOPRingBufferReader", this, rp, 0, true, (int)GetSncIspInt(), wakeups[e],
                                  kRingAckRegister, kRingAckValue, false, &TimeCode);
  if (readers[e] == nullptr) return -1;
  // Messages already in the ring date from before the attachment and would otherwise be handled as
  // fresh ones.
  readers[e]->DiscardAllMessage();
  // Makes the next motion packet a new baseline: its sequence has no relation to the one stored
  // from an earlier ring and must not count as a dropped frame.
  if (e == CISP_CMD_SNCISP_ENDPOINT_TYPE_MOTIONDATA) receivedReport = 0;
  if (withWriter) {
    CLogger::Print("CmdSNCRingBufferSet(): create writeRingBufferLen with CmdSNCRingBufferSet = %d\n",
                   initedWriteRinbBuffer ? 1 : 0);
    u64 const reg = doorbell | kHostWindowBit;
    writers[e] = new CIOPRingBuffer("IOPRingBufferWriter", this, reinterpret_cast<void*>((uintptr_t)writer),
                                    writerSize, false, (int)GetSncIspInt(), 0, reg, doorbellValue,
                                    initedWriteRinbBuffer, &TimeCode);
    CLogger::Print("Writer regAddr 0x%lx regValue 0x%x\n", (unsigned long)reg, doorbellValue);
  }
  if (e == CISP_CMD_SNCISP_ENDPOINT_TYPE_MOTIONDATA) WatchdogRestart();
  // Set by whichever endpoint comes first, so it does not tell that a particular one exists. The
  // senders that test it also test their own writer.
  endpointsAttached = 1;
  return 0;
}

// Runs on the task that drains the rings, so no reader is deleted while one of the Process methods
// is using it. The watchdog is stopped as well, since without a motion ring it would just keep
// warning.
int CMotionCaptureSNC::CmdSNCRingBufferReset() {
  if (startReceiving > 0) --startReceiving;
  if (watchdog != nullptr) KS_stop_timer(watchdog);
  for (u32 e = 0; e < kSncEndpoints; ++e) {
    delete readers[e];
    delete writers[e];
    readers[e] = writers[e] = nullptr;
  }
  return 0;
}

// The readers are tested because a wakeup can still be pending when a reset has already deleted
// its ring.
int CMotionCaptureSNC::SignalProcessor(long s) {
  if (s == wakeups[CISP_CMD_SNCISP_ENDPOINT_TYPE_MOTIONDATA]) {
    if (readers[0] != nullptr) ProcessMotionData();
  } else if (s == wakeups[CISP_CMD_SNCISP_ENDPOINT_TYPE_CONTROL]) {
    if (readers[1] != nullptr) ProcessControlData();
  } else if (s == wakeups[ENDPOINT_GLENT]) {
    if (readers[2] != nullptr) ProcessGlentData();
  } else if (s == wakeups[3]) {
    ++packetErrStat;
    LUMO_WRN("MC: No Motion for 3 seconds : (%d %d)\n", (int)receivedFrames, (int)startReceiving);
    WatchdogRestart();
    // Drains the ring although no wakeup came, so packets whose signal was missed are still picked
    // up.
    if (readers[0] != nullptr) ProcessMotionData();
  }
  return 0;
}

// ---- motion packets ----

void CMotionCaptureSNC::PingReply(u32 endpoint, u8* m, u32 length) {
  LUMO_WRN("SNC Ping Cmd for Loopback, Expected only for SNC Testing");
  if (length < kLongHeader) {  // too short to carry the reply's time stamp
    LUMO_ERR("%s: %s: ping of %u bytes refused\n", name, "PingReply", length);
    return;
  }
  // The reply is built in place in the received packet: byte 21 keeps its low half and gets 2 in
  // the high half, so 0x13 becomes 0x23. The type becomes 128 and the time stamp fills bytes 26 to
  // 33; the rest goes back as it came.
  m[21] = (u8)((m[21] & 0x0F) | 0x20);
  Store16(m + 22, 128);
  Store64(m + 26, SystemTimeUsGet());
  CIOPRingBuffer* w = writers[endpoint];
  if (w == nullptr) return;
  // The same lock that WriteRequest is given for this ring, so a ping reply cannot mix with a
  // request from another task.
  u32 const lock = endpoint == 0 ? kLockMotionWriter : endpoint == 1 ? kLockCtrlWriter : kLockGlentWriter;
  Lock(lock);
  w->WriteMessage(m, length, 0, 128);
  Unlock(lock);
}

void CMotionCaptureSNC::DumpRings(char const* why) {
  CLogger::Print("%s\n", why);
  for (u32 e = 0; e < kSncEndpoints; ++e) {
    if (readers[e] != nullptr) readers[e]->Info();
    if (writers[e] != nullptr) writers[e]->Info();
  }
}

// Reads until the ring has no more messages. One time is taken for the whole drain, so a second
// motion packet in it shows an interval of 0, which lowers minInterval to 0 and counts as an
// error.
void CMotionCaptureSNC::ProcessMotionData() {
  u64 const batch = TimeCode();
  CIOPRingBuffer* const r = readers[0];
  r->DebugInfo(&ringInfo[0]);
  if (writers[0] != nullptr) writers[0]->DebugInfo(&ringInfo[1]);
  u32 inBatch = 0;
  for (;;) {
    // The length goes in as the buffer's capacity and comes back as the packet's size, so it has
    // to be set again for each read.
    u32 len = kPacketBuffer, type = 0, field = 0, format = 0;
    if (r->ReadMessage(packet, &len, false, &type, &field, &format) != 0) break;
    ++receivedFrames;
    if (inBatch++ > 0) ++detectContinousFrame;
    // Echoes the packet before it is checked, so damaged ones are echoed too. It has to come
    // before type is replaced by the value from the packet's own head.
    if (loopBackTest && writers[0] != nullptr) {
      Lock(kLockMotionWriter);
      writers[0]->WriteMessage(packet, len, field, type);
      Unlock(kLockMotionWriter);
    }
    lastPacketSize = len;
    bool const shortFraming = format == 6;
    u32 sequence = 0;
    u8 const* block = nullptr;
    u32 room = 0;  // block bytes present in the packet
    if (shortFraming) {
      // The length test comes first, since len - 2 would wrap for a packet of 0 or 1 bytes. The
      // smallest accepted packet, 10 bytes, leaves a room of 0 and fails the block check later.
      if (len < kShortHead + 2 || Crc16Modbus(packet, len - 2) != Load16(packet + len - 2)) {
        LUMO_ERR("Got a bad packet here\n");
        ++packetErrStat;
        continue;
      }
      type = packet[3];
      sequence = packet[7];
      block = packet + kShortHead;
      room = len - kShortHead - 2;
    } else {
      if (len < kLongHeader) {
        LUMO_ERR("Got a bad packet here\n");
        ++packetErrStat;
        continue;
      }
      type = Load16(packet + 22);
      sequence = Load16(packet + 24);
      block = packet + kLongHeader;
      room = len - kLongHeader;
    }
    lastPacketType = type;
    if (!shortFraming && (type == 132 || type == 138)) {
      // A reply too short to hold a status reads as all ones, which counts as a failure.
      u32 const status = room >= 4 ? Load32(block) : 0xFFFFFFFFu;
      bool const rateGet = type == 138;
      u32 const lock = rateGet ? kLockRateGet : kLockRateSet;
      Lock(lock);
      // Accepts just the reply to the latest request: that request took sequence 7 and left
      // motionSequence at 8, and 7 + 1 matches; the u16 cast makes 65535 match 0. A late reply or
      // one with an error status gives no signal, and the request then runs into its one-second
      // limit.
      if (status == 0 && (u16)(sequence + 1) == motionSequence && (!rateGet || room >= 8)) {
        if (rateGet) rateRead = Load32(block + 4);
        if (replySemas[rateGet ? kSemaRateGet : kSemaRateSet] != 0)
          KS_signal(replySemas[rateGet ? kSemaRateGet : kSemaRateSet]);
      }
      Unlock(lock);
      continue;
    }
    if (type == kTypePing) {
      PingReply(0, packet, len);
      continue;
    }
    if (type != kTypeMotion) {
      LUMO_ERR("Got an unknown Motion packet here type: %d\n", (int)type);
      ++packetErrStat;
      continue;
    }
    // The block must hold its basic fields; its own length counts only as
    // far as the packet carries it.
    u32 blockLength = block[1] < room ? block[1] : room;
    // The block's own length byte is not taken beyond the bytes present: a stated 94 with 60 in
    // the packet counts as 60, so just the basic fields are read. Later tests on blockLength rely
    // on this bound.
    if (room < kBlockBasic || blockLength < kBlockBasic) {
      LUMO_ERR("Got a bad packet here\n");
      ++packetErrStat;
      continue;
    }
    if (logFlag & 2) {
      if (shortFraming) {
        CLogger::Print("SNC === Received a Hestle %d byte Type(%d) Packet with Sequence(%d) here === \n", (int)len,
                       (int)type, (int)sequence);
      } else {
        CLogger::Print("SNC === Received a SNC V2 %d byte Type(%d) Packet with Sequence(%d) here === \n", (int)len,
                       (int)type, (int)sequence);
      }
      CLogger::Print("Current Packet Size is %zu\n", (size_t)len);
    }
    attitude = BlockQuaternion(block + 10);
    _sQuaternion const predicted = BlockQuaternion(block + 26);
    if (logFlag & 2) {
      CLogger::Print("Attitude   ( %8.8f %8.8f %8.8f %8.8f )\n", attitude.w, attitude.x, attitude.y, attitude.z);
      CLogger::Print("Predicted  ( %8.8f %8.8f %8.8f %8.8f )\n", predicted.w, predicted.x, predicted.y,
                     predicted.z);
      CLogger::Print("Gravity    ( %8.8f %8.8f %8.8f       )\n", (double)LoadF(block + 42), (double)LoadF(block + 46),
                     (double)LoadF(block + 50));
      CLogger::Print("No Clock Sync Info between ISP and SNC yet\n");
      if (blockLength >= kBlockExtended) {
        CLogger::Print("Acceleration TS %f ns Flag %d\n", (double)Load64(block + 58), (int)block[57]);
        CLogger::Print("Acceleration    ( %8.8f %8.8f %8.8f       )\n", (double)LoadF(block + 66),
                       (double)LoadF(block + 70), (double)LoadF(block + 74));
        CLogger::Print("Bias is %f\n", (double)LoadF(block + 78));
      }
      if (blockLength >= kBlockFull)
        CLogger::Print("Rotaion is %f, %f, %f\n", (double)LoadF(block + 82), (double)LoadF(block + 86),
                       (double)LoadF(block + 90));
    }
    if (receivedReport == 0) {
      receivedReport = 1;
      packetErrStat = 0;
    } else {
      // Short framing has an 8-bit sequence and long framing a 16-bit one. With the short one 0
      // follows 255, as (255 + 1) & 0xFF is 0.
      u32 const wrap = shortFraming ? 0xFFu : 0xFFFFu;
      if (sequence == ((lastMotionSequence + 1u) & wrap)) {
        // Six ticks make a microsecond: 30000 ticks give 5000, which lies inside the accepted
        // range of 2001 to 9999.
        float const interval = (float)((double)(batch - lastTime) / 6.0);
        if (interval > maxInterval) maxInterval = interval;
        if (interval < minInterval) minInterval = interval;
        if (interval < 2001.0f || interval > 9999.0f) ++packetErrStat;
      } else {
        // A gap counts once, however many packets are missing: a jump from 10 to 14 adds 1. The
        // interval statistics leave the gap out.
        ++packetErrStat;
        ++frameSkipped;
        CLogger::Print("Lost one sample here\n");
        LUMO_ERR("MC: Drop Frame : (%d  %d)\n", (int)lastMotionSequence, (int)sequence);
        LUMO_ERR("CMotionCaptureSNC::ProcessMotionData version:%d motionData_sequencNum:%d   reportSequence: %d \n",
                 (int)format, (int)sequence, (int)lastMotionSequence);
        CLogger::Print("Current: Attitude   ( %8.8f %8.8f %8.8f %8.8f )\n", attitude.w, attitude.x, attitude.y,
                       attitude.z);
        CLogger::Print("Previous: Attitude   ( %8.8f %8.8f %8.8f %8.8f )\n", previousAttitude.w,
                       previousAttitude.x, previousAttitude.y, previousAttitude.z);
        CLogger::Print("End of CMotionCaptureSNC debug! \n\n\n");
      }
    }
    lastMotionSequence = (u16)sequence;
    previousAttitude = attitude;
    sMotionDataMeta m;
    // Fields that a short block does not carry stay zero in the record.
    memset(&m, 0, sizeof m);
    m.timestamp = batch;
    m.sncTimestamp = Load64(block + 2);
    m.blockTag = block[0];
    // A complete record goes to procOutput even with no capture started, so the motion service is
    // still fed. A raw one goes there just while capture is started.
    if (mcOutPackType != 0) {
      m.layout = kMotionKindComplete;
      m.attitude = attitude;
      m.predicted = predicted;
      m.gravity = {LoadF(block + 42), LoadF(block + 46), LoadF(block + 50)};
      if (blockLength >= kBlockExtended) {
        for (int k = 0; k < 3; ++k) m.acceleration[k] = LoadF(block + 66 + 4 * k);
        m.accelerationFlag = block[57];
        m.bias = LoadF(block + 78);
        m.blockByte54 = block[54];
      }
      if (blockLength >= kBlockFull)
        for (int k = 0; k < 3; ++k) m.rotation[k] = LoadF(block + 82 + 4 * k);
      procOutput(&m);
    } else {
      m.layout = kMotionLayoutRaw;
      // The raw layout puts the block at byte 24 of the record, up to 64 bytes: a block of 94 is
      // cut to 64, one of 54 leaves ten zero bytes. BufferProcessor takes raw data from the same
      // place.
      memcpy(reinterpret_cast<u8*>(&m) + 24, block, blockLength < 64 ? blockLength : 64);
      if (startReceiving > 0) procOutput(&m);
    }
    // Reached by accepted motion packets alone. Pings, rate replies and bad packets leave the loop
    // body earlier, so they do not hide a lack of motion from the watchdog.
    WatchdogRestart();
    lastTime = batch;
  }
  r->DebugInfo(&ringInfo[2]);
  if (writers[0] != nullptr) writers[0]->DebugInfo(&ringInfo[3]);
}

// Hands one record to the service and then, in a pool buffer shared by all outputs, to the pipes.
// The order matters: the service comes before the capture and pause tests, and the error count is
// stamped in before either sees the record.
void CMotionCaptureSNC::procOutput(sMotionDataMeta* m) {
  m->packetErrStat = packetErrStat;
  if (CMotionService::instance != nullptr) CMotionService::instance->AddMotionData(m);
  if (startReceiving == 0 || paused) return;
  CBufferPool* pool = Pool(CMOTIONCAPTURE_POOL_FRAME);
  CBuffer* b = pool != nullptr ? pool->Get(0) : nullptr;
  if (b == nullptr || b->address[0] == nullptr || b->size[0] < sizeof *m) {
    if (b != nullptr) b->Release();
    // Without a usable buffer no output gets the record, so the loss is charged to every output's
    // counter.
    for (u32 i = 0; i < outputCount && failedSendReport != nullptr; ++i) ++failedSendReport[i];
    return;
  }
  memcpy(b->address[0], m, sizeof *m);
  b->PayloadSet(b->size[0]);
  // The record has to be in memory before the message is posted, or a consumer that reads memory
  // past this cache could see old data.
  WriteBackDataCacheRange(b->address[0], sizeof *m);
  lumoMsgBuffRef msg;
  memset(&msg, 0, sizeof msg);
  msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, lastMotionSequence, LUMO_MSG_PAYLOAD_MAX);
  msg.count = 1;
  msg.buffers[0] = b;
  for (u32 i = 0; i < outputCount; ++i) {
    CPipe* p = OutputPipe(i);
    if (p == nullptr) continue;
    if ((logFlag & 8) && (lastMotionSequence & 15) == 0)
      CLogger::Print("%s: %s Sending out the pool %i type %u\n", name, "procOutput", (int)mcOutPackType, i);
    if (p->Post(reinterpret_cast<lumoMsg const*>(&msg), 0) != 0) {
      if (failedSendReport != nullptr) ++failedSendReport[i];
      if (i < 4) LUMO_ERR("%s: %s Failed Post: %u\n", name, "procOutput", failedSendReport[i]);
    }
  }
  b->Release();
}

int CMotionCaptureSNC::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long,
                                       void*) {
  for (unsigned long i = 0; buffers != nullptr && i < count; ++i) {
    CBuffer* b = buffers[i];
    if (b == nullptr) continue;
    if (pin == 0 && b->address[0] != nullptr && b->size[0] >= sizeof(sMotionDataMeta)) {
      sMotionDataMeta m;
      // Drops stale cache lines before the copy, as the producer may have written the buffer
      // without going through this cache.
      InvalidateDataCacheRange(b->address[0], sizeof m);
      memcpy(&m, b->address[0], sizeof m);
      if (m.layout == kMotionKindComplete) {
        // Passes on records in rising time order alone: after one stamped 1000, another of 1000 or
        // 900 is dropped as a duplicate or a late arrival.
        if (m.timestamp > lastTsOfInputMotion) {
          lastTsOfInputMotion = m.timestamp;
          procOutput(&m);
        }
      } else if (writers[0] != nullptr) {
        Lock(kLockMotionWriter);
        writers[0]->WriteMessage(reinterpret_cast<u8 const*>(&m) + 24, 64, 0, 0);
        Unlock(kLockMotionWriter);
      }
    }
    // Reached for every non-null buffer, whatever its pin, size or layout, so none is held back.
    b->Release();
  }
  return 0;
}

// ---- requests to the coprocessor ----

int CMotionCaptureSNC::WriteRequest(u32 endpoint, u32 writerLock, u16 type, u16 sequence, bool wantReply, u8 kind,
                                    void const* body, u32 bodyLength, u32 messageLength) {
  u8 m[200];
  // Keeps the copy below within the 200-byte frame. The message may be longer than header plus
  // body: a rate read is 40 + 8 bytes sent as 52, the last four staying zero.
  if (messageLength > sizeof m || kLongHeader + bodyLength > messageLength) return -1;
  memset(m, 0, sizeof m);
  m[0] = 2;
  Store32(m + 16, bodyLength);
  m[21] = (u8)(kind << 4);
  Store16(m + 22, type);
  Store16(m + 24, sequence);
  m[37] = wantReply ? 1 : 0;
  memcpy(m + kLongHeader, body, bodyLength);
  // The writer is looked up under its lock, and a missing one gives -1. The lock covers the ring
  // write alone, not the wait for a reply, so other requests can use the ring meanwhile.
  Lock(writerLock);
  CIOPRingBuffer* w = writers[endpoint];
  int rc = w != nullptr ? w->WriteMessage(m, messageLength, 0, type) : -1;
  Unlock(writerLock);
  return rc;
}

int CMotionCaptureSNC::SetMotionDataRate(u32 rate) {
  if (writers[0] == nullptr) {
    LUMO_ERR("%s : pSncRingBufferWriterLoop[CISP_CMD_SNCISP_ENDPOINT_TYPE_MOTIONDATA] is NULL", name);
    return -1;
  }
  // Under this lock the new sequence is taken first and leftover signals are drained after it.
  // ProcessMotionData matches and signals under the same lock, so once the drain ends, an older
  // reply to a rate write can no longer signal and wake this request.
  Lock(kLockRateSet);
  u16 const seq = motionSequence++;
  u8 body[12];
  Store32(body, 0);
  Store32(body + 4, 213);
  Store32(body + 8, rate);
  // A signal left over from a reply that came after its time limit.
  while (replySemas[kSemaRateSet] != 0 && KS_waitt(replySemas[kSemaRateSet], 0) == RC_GOOD) {
  }
  int rc = WriteRequest(0, kLockMotionWriter, kTypeRateSet, seq, true, 1, body, sizeof body, 52);
  // Released before the wait: the task that reads the reply needs this lock to signal, and holding
  // it here would turn every request into a timeout.
  Unlock(kLockRateSet);
  if (rc != 0) return rc;
  if (replySemas[kSemaRateSet] == 0 ||
      KS_waitt(replySemas[kSemaRateSet], rtxc_timer_convert_ms_to_ticks(1000)) != RC_GOOD) {
    DumpRings("Dump ISP Output Buffer");
    DumpRings("Dump ISP Output Buffer");
    LUMO_ERR("Timeout waiting for SNC response");
    return -1;
  }
  return 0;
}

int CMotionCaptureSNC::GetMotionDataRate(u32* rate) {
  if (writers[0] == nullptr) {
    LUMO_ERR("%s : pSncRingBufferWriterLoop[CISP_CMD_SNCISP_ENDPOINT_TYPE_MOTIONDATA] is NULL", name);
    return -1;
  }
  Lock(kLockRateGet);
  u16 const seq = motionSequence++;
  u8 body[8];
  Store32(body, 0);
  Store32(body + 4, 213);
  while (replySemas[kSemaRateGet] != 0 && KS_waitt(replySemas[kSemaRateGet], 0) == RC_GOOD) {
  }
  int rc = WriteRequest(0, kLockMotionWriter, kTypeRateGet, seq, true, 1, body, sizeof body, 52);
  Unlock(kLockRateGet);
  if (rc != 0) return rc;
  if (replySemas[kSemaRateGet] == 0 ||
      KS_waitt(replySemas[kSemaRateGet], rtxc_timer_convert_ms_to_ticks(1000)) != RC_GOOD) {
    DumpRings("Dump ISP Output Buffer");
    DumpRings("Dump ISP Output Buffer");
    LUMO_ERR("Timeout waiting for SNC response");
    return -1;
  }
  // rateRead is written under this lock by the task that reads the ring. A null pointer is
  // accepted and simply gets no value.
  Lock(kLockRateGet);
  if (rate != nullptr) *rate = rateRead;
  Unlock(kLockRateGet);
  return 0;
}

int CMotionCaptureSNC::SendI2CReadMsgToSNC(u32 selector, u8 option, u8 device, u16 reg, u8 count, u8* data) {
  if (!endpointsAttached) {
    LUMO_ERR("SNC: Endpoint not setup");
    return -1;
  }
  if (writers[1] == nullptr) {
    LUMO_ERR("%s : ENDPOINT_TYPE_CONTROL is NULL", name);
    return -1;
  }
  // The selector is split in two: bits 0 and 1 go to byte 4, bits 8 and 9 to byte 5, so 0x0102
  // gives 2 and 1. The register follows at byte 10 and the count at 12.
  u8 body[13] = {0, 0, 0, 0, (u8)(selector & 3), (u8)((selector >> 8) & 3), 0, 0, option, device, 0, 0, count};
  Store16(body + 10, reg);
  u64 const start = TimeCode();
  Lock(kLockCtrlRead);
  u16 const seq = controlSequence++;
  Unlock(kLockCtrlRead);
  int rc = WriteRequest(1, kLockCtrlWriter, 32, seq, true, 1, body, sizeof body, 53);
  if (rc != 0) return rc;
  if (replySemas[kSemaI2CRead] == 0 ||
      KS_waitt(replySemas[kSemaI2CRead], rtxc_timer_convert_ms_to_ticks(5)) != RC_GOOD) {
    DumpRings("[SNC] Dump ISP Output Buffer");
    DumpRings("[SNC] Dump ISP Input Buffer");
    LUMO_ERR("%s : Timeout waiting for SNC response", name);
    return -1;
  }
  // Ticks to microseconds: 12000 ticks make 2000, and anything slower is logged without failing
  // the read.
  u64 const used = (TimeCode() - start) / 6;
  if (used > 2000) LUMO_ERR("%s I2CRead used %lld us!\n", name, (long long)used);
  Lock(kLockCtrlRead);
  int status = (int)controlStatus;
  // Copies the smaller of what came and what was asked for. After a short reply the rest of data
  // keeps its old content, and the return value does not tell how much arrived, so callers should
  // preset the buffer.
  if (status == 0 && data != nullptr) memcpy(data, i2cReadData, i2cReadLength < count ? i2cReadLength : count);
  Unlock(kLockCtrlRead);
  return status;
}

int CMotionCaptureSNC::SendI2CWriteMsgToSNC(u32 selector, u8 option, u8 device, u16 reg, u8 count,
                                            u8 const* data) {
  if (writers[1] == nullptr) {
    LUMO_ERR("%s : pSncRingBufferWriterLoop[CISP_CMD_SNCISP_ENDPOINT_TYPE_CONTROL] is NULL", name);
    return -1;
  }
  // 128 data bytes are the most that fit behind the 13-byte head of the 141-byte body. The message
  // is sent at its full 181 bytes for shorter writes too, with zeros behind the data. A count of 0
  // needs no data pointer.
  if (count > 128 || (count > 0 && data == nullptr)) return -1;
  u8 body[141];
  memset(body, 0, sizeof body);
  body[4] = (u8)(selector & 3);
  body[5] = (u8)((selector >> 8) & 3);
  body[8] = option;
  body[9] = device;
  Store16(body + 10, reg);
  body[12] = count;
  if (count > 0) memcpy(body + 13, data, count);
  u64 const start = TimeCode();
  Lock(kLockCtrlWrite);
  u16 const seq = controlSequence++;
  Unlock(kLockCtrlWrite);
  int rc = WriteRequest(1, kLockCtrlWriter, 33, seq, true, 1, body, sizeof body, 181);
  if (rc != 0) return rc;
  if (replySemas[kSemaI2CWrite] == 0 ||
      KS_waitt(replySemas[kSemaI2CWrite], rtxc_timer_convert_ms_to_ticks(1000)) != RC_GOOD) {
    DumpRings("Dump ISP Output Buffer");
    DumpRings("Dump ISP Output Buffer");
    LUMO_ERR("Timeout waiting for SNC response");
    return -1;
  }
  u64 const used = (TimeCode() - start) / 6;
  if (used > 2000) LUMO_ERR("%s I2CWrite used %lld us!\n", name, (long long)used);
  Lock(kLockCtrlWrite);
  int status = (int)controlStatus;
  Unlock(kLockCtrlWrite);
  return status;
}

// The coprocessor's face-authentication flow messages are not built yet:
// the flow's start and stop reach no endpoint and answer failure.
int CMotionCaptureSNC::FlowStart(u32 const words[3]) {
  (void)words;
  return -1;
}

int CMotionCaptureSNC::FlowStop() { return -1; }

int CMotionCaptureSNC::SendGlentCmdToSNC(u32 cmd) {
  // Commands 0 to 3 become types 32 to 35, answered by 160 to 163, the range that ProcessGlentData
  // accepts: command 2 goes out as 34 and comes back as 162.
  if (!endpointsAttached || cmd > 3) return -1;
  if (writers[2] == nullptr) {
    if (DbgLevelGet() >= 40) CLogger::Print("SNC GLENT pSncRingBufferWriterLoop[ENDPOINT_GLENT] NULL");
    return -1;
  }
  Lock(kLockGlentSeq);
  u16 const seq = glentCmdSequence++;
  Unlock(kLockGlentSeq);
  u8 body[4] = {0, 0, 0, 0};
  int rc = WriteRequest(2, kLockGlentWriter, (u16)(32 + cmd), seq, true, 1, body, sizeof body, 44);
  if (rc != 0) return rc;
  if (replySemas[kSemaGlentReply] == 0 ||
      KS_waitt(replySemas[kSemaGlentReply], rtxc_timer_convert_ms_to_ticks(5)) != RC_GOOD) {
    LUMO_WRN("SNC Response time out after %d ms", 5);
    return -1;
  }
  return (int)glentStatus;
}

int CMotionCaptureSNC::SendGlentSignalToRundel(u32 mode, u32 state, u32 value) {
  if (!endpointsAttached) return -1;
  if (writers[2] == nullptr) {
    LUMO_ERR("SNC Glent EndPoint Null. Query validEndpoint(.) before sending message");
    return 0;
  }
  u8 body[16];
  Store64(body, SystemTimeUsGet());
  Store16(body + 8, 2);
  body[10] = (u8)mode;
  body[11] = (u8)state;
  Store32(body + 12, value);
  // Held over both the numbering and the write, so signals enter the ring in the order of their
  // sequence numbers. No reply is asked for and nothing is waited on.
  Lock(kLockGlentMsg);
  u16 const seq = glentMsgSequence++;
  int rc = WriteRequest(2, kLockGlentWriter, 196, seq, false, 0, body, sizeof body, 56);
  Unlock(kLockGlentMsg);
  return rc;
}

// ---- control and proximity replies ----

void CMotionCaptureSNC::ProcessControlData() {
  for (;;) {
    u32 len = kPacketBuffer, type = 0, field = 0, format = 0;
    if (readers[1]->ReadMessage(packet, &len, false, &type, &field, &format) != 0) break;
    if (len < kLongHeader) {
      LUMO_ERR("Got an unknown Control packet here type: %d", -1);
      continue;
    }
    type = Load16(packet + 22);
    u32 const body = len - kLongHeader;
    u32 const status = body >= 4 ? Load32(packet + kLongHeader) : 0xFFFFFFFFu;
    if (type == 161) {
      Lock(kLockCtrlWrite);
      controlStatus = status;
      Unlock(kLockCtrlWrite);
      // Signalled after the status is stored and the lock released, so the woken request finds its
      // result and can take the lock at once.
      if (replySemas[kSemaI2CWrite] != 0) KS_signal(replySemas[kSemaI2CWrite]);
    } else if (type == 160) {
      Lock(kLockCtrlRead);
      controlStatus = status;
      if (status == 0) {
        // Cannot wrap: a status of 0 is possible just when the body has at least four bytes. A
        // body of exactly four gives n = 0, and a longer one is cut to the buffer.
        u32 n = body - 4;
        if (n > sizeof i2cReadData) n = sizeof i2cReadData;
        memcpy(i2cReadData, packet + kLongHeader + 4, n);
        i2cReadLength = n;
      }
      Unlock(kLockCtrlRead);
      if (replySemas[kSemaI2CRead] != 0) KS_signal(replySemas[kSemaI2CRead]);
    } else if (type == kTypePing) {
      PingReply(1, packet, len);
    } else {
      LUMO_ERR("Got an unknown Control packet here type: %d", (int)type);
    }
  }
}

void CMotionCaptureSNC::ProcessGlentData() {
  for (;;) {
    u32 len = kPacketBuffer, type = 0, field = 0, format = 0;
    if (readers[2]->ReadMessage(packet, &len, false, &type, &field, &format) != 0) break;
    if (len < kLongHeader) continue;
    type = Load16(packet + 22);
    u16 const seq = Load16(packet + 24);
    // Bit 7 tells replies from messages the coprocessor sends by itself. Just two such messages in
    // a row are compared, so 5 followed by 7 warns, but a reply in between suspends the check for
    // the next one.
    bool const reply = (type & 0x80) != 0;
    if (!lastGlentWasReply && !reply && seq != (u16)(lastGlentSequence + 1))
      LUMO_WRN("SNC Glent: discontinuous packet from SNC");
    lastGlentSequence = seq;
    lastGlentWasReply = reply;
    u8* const body = packet + kLongHeader;
    u32 const bodyLength = len - kLongHeader;
    if (type >= 160 && type <= 163) {
      u32 const status = bodyLength >= 4 ? Load32(body) : 0xFFFFFFFFu;
      // Stored whatever its value and returned by the waiting SendGlentCmdToSNC; the tests that
      // follow decide about logging alone.
      glentStatus = status;
      bool const verbose = DbgLevelGet() >= 40;
      if (type == 160 && status != 0 && status != 0xE00002BCu && verbose)
        CLogger::Print("SNC Sub. to Proximity %s %x", "failed", status);
      if ((type == 161 || type == 163) && status != 0 && verbose)
        CLogger::Print(type == 161 ? "SNC Unsub. Proximity Fail %x" : "SNC Unsub. Detection Mode Fail %x", status);
      if (type == 162 && status != 0 && status != 0xE00002BCu && verbose)
        CLogger::Print("SNC Sub. Detection Mode %s %x", "failed", status);
      if (type == 162 && status == 0 && bodyLength >= 4 + sizeof(sRundelState)) {
        sRundelState s;
        memcpy(&s, body + 4, sizeof s);
        // The state in this reply answers a detection-mode request, so its kind byte is forced to
        // 1 before the service files it.
        if (s.bytes[14] != 1) {
          LUMO_ERR("SNC: expect message type to be DETECTION_MODE (1)");
          s.bytes[14] = 1;
        }
        if (CMotionService::instance != nullptr) CMotionService::instance->AddRundelState(&s);
        if (latestRundel.bytes[8] & 0x10) CLogger::Print("%s: pocket state detected %d\n", name, 1);
      }
      // Comes after the state has been handed to the service, so a caller woken by a
      // detection-mode reply can already find it there.
      if (replySemas[kSemaGlentReply] != 0) KS_signal(replySemas[kSemaGlentReply]);
    } else if (type == 234) {
      if (bodyLength < sizeof(sRundelState)) continue;
      sRundelState s;
      memcpy(&s, body, sizeof s);
      // The kind byte is used below to ask the service for its latest state, so a value above 1 is
      // replaced by 0 first.
      if (s.bytes[14] > 1) {
        LUMO_ERR("Unrecognized Rundel message type");
        s.bytes[14] = 0;
      }
      if (CMotionService::instance == nullptr) {
        LUMO_ERR("SNC ISP motion service not available");
        continue;
      }
      CMotionService::instance->AddRundelState(&s);
      CMotionService::instance->GetLatestRundelState(&latestRundel, s.bytes[14]);
      if (latestRundel.bytes[8] & 0x10) CLogger::Print("%s: pocket state detected %d\n", name, 1);
    } else if (type == kTypePing) {
      PingReply(2, packet, len);
    } else if (DbgLevelGet() >= 40) {
      CLogger::Print("SNC Rec an unknown Glent packet here type: %d", (int)type);
    }
  }
}

int CMotionCaptureSNC::Info() const {
  CIOObject::Info();
  lumoPrintFn p = infoOutputter;
  // Both intervals are in microseconds. Until two packets with consecutive sequences have arrived
  // since the start, the maximum shows 0 and the minimum its reset value of 1048576.
  p("maxInterval is %f\n", (double)maxInterval);
  p("minInterval is %f\n", (double)minInterval);
  p("frameSkipped is %u\n", frameSkipped);
  p("detectContinousFrame is %u\n", detectContinousFrame);
  p("receivedFrames is %u\n", receivedFrames);
  p("failedSendReport is %d %d %d\n", (int)FailedSendReport(0), (int)FailedSendReport(1), (int)FailedSendReport(2));
  p("startReceiving is %d\n", (int)startReceiving);
  p("packetErrStat is %u\n", packetErrStat);
  p("receivedReport is %u\n", receivedReport);
  // Both times are in ticks, so the difference divided by six is the age of the last motion batch
  // in microseconds: 18000000 ticks are three seconds.
  p("lastTime is %llu current time is %llu\n", (unsigned long long)lastTime, (unsigned long long)TimeCode());
  p("logFlag is %u\n", logFlag);
  p("mcOutPackType is %u\n", mcOutPackType);
  p("loopBackTest is %u\n", loopBackTest ? 1u : 0u);
  p("lastTsOfInputMotion is %llu\n", (unsigned long long)lastTsOfInputMotion);
  p("initedWriteRinbBuffer is %u\n", initedWriteRinbBuffer ? 1u : 0u);
  p("noInstanceDuringChecking is %u\n", noInstanceDuringChecking);
  p("noMotionData is %u\n", noMotionData);
  p("noMcStarted is %u\n", noMcStarted);
  for (u32 e = 0; e < kSncEndpoints; ++e) {
    if (readers[e] != nullptr) readers[e]->Info();
    if (writers[e] != nullptr) writers[e]->Info();
  }
  return 0;
}
