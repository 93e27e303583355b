/*
 * Runs an I2C master through a fixed pool of requests. A transfer is put on the trigger queue by
 * Enqueue; Trigger writes its words to the transmit FIFO and moves it to the request queue, which
 * keeps the order of the bus. The interrupt handler only counts transfer ends and flags errors;
 * the task then matches them with the oldest requests, copies read data and signals the waiters.
 * Synchronous callers hold the bus lock, wait on syncSema and read the outcome from
 * completionStatus: 0 open, 1 done, 2 failed. The queue lock guards the pool and both queues, and
 * is taken inside the bus lock.
 */
#include "drivers/I2C/CSMBusController.h"

#include <string.h>

#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/IspUtilities.h"
#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"

namespace {
// The shutdown lines of the ISP's GPIO block, printed when a write fails.
constexpr u64 kCam0Shutdown = 0x2122A8244ull, kCam1Shutdown = 0x2122A8224ull, kFcamShutdown = 0x2122A8248ull,
              kFenwaShutdown = 0x2122A8204ull;
constexpr u64 kReferenceClock205 = 205200000ull;

// Falls back to 24 MHz while there is no environment object, so the divider arithmetic always has
// a clock to work with.
u64 SystemClock() { return CEnvironment::instance != nullptr ? CEnvironment::instance->systemClock : 24000000ull; }
}  // namespace

// ---- construction ----

CSMBusController::CSMBusController(char const* name, CObject* parent)
    : CIOController(name, parent, nullptr),
      line(0),
      isrHandle(0),
      xferSema(0),
      errorSema(0),
      jamSema(0),
      task(0),
      busLock(0),
      queueLock(0),
      savedStatus(0),
      savedXferStatus(0),
      errorStatus(0),
      completionStatus(0),
      syncSema(0),
      xferEndCount(0),
      processedCount(0),
      clockDivider(4),
      busSpeed(400000),
      poolFree(0),
      requestHead(0),
      requestCount(0),
      triggerHead(0),
      triggerCount(0),
      hardwareOK(1),
      errorPending(0),
      errorsDetected(0),
      dumpAddresses(0),
      registerMap{},
      marginFn(nullptr),
      marginContext(nullptr),
      signals(0),
      lastHandledSynchronous(false) {
  memset(drain, 0, sizeof drain);
  memset(pool, 0, sizeof pool);
  // freeList is a stack with poolFree as its depth. A request is either free or in one of the two
  // rings, so neither ring can receive more than kRequests entries and their indices need no
  // overflow check.
  for (u32 i = 0; i < kRequests; ++i) freeList[poolFree++] = &pool[i];
}

CSMBusController::CSMBusController(char const* name, CObject* parent, void* base, u32 line_, u32 priority)
    : CSMBusController(name, parent) {
  registerBase = (u8*)base;
  line = line_;
  // Without registers there are no locks, semaphores or task; task stays 0, and Read and Write
  // refuse on that.
  if (base == nullptr) return;
  u64 clock = SystemClock();
  // Divides by 16 times 400 kHz, with 4 as the smallest result: 24 MHz gives 4, 205.2 MHz gives
  // 32.
  clockDivider = clock >= 25600000ull ? u32(clock / 6400000ull) : 4;
  if (CResourcePool::instance != nullptr) {
    busLock = CResourcePool::instance->ObjectAcquire();
    queueLock = CResourcePool::instance->ObjectAcquire();
  }
  if (busLock != 0) KS_defres(busLock, 1);
  if (queueLock != 0) KS_defres(queueLock, 1);
  if (CSemaphorePool::instance != nullptr) {
    syncSema = CSemaphorePool::instance->ObjectAcquire();
    xferSema = CSemaphorePool::instance->ObjectAcquire();
    errorSema = CSemaphorePool::instance->ObjectAcquire();
    jamSema = CSemaphorePool::instance->ObjectAcquire();
  }
  // The sum of what Acquire answers is kept, because the destructor calls Return that many times.
  if (CSignalPool::instance != nullptr)
    for (int i = 0; i < 3; ++i) signals += u32(CSignalPool::instance->Acquire());
  // The task is spawned only when all locks and semaphores exist, so a nonzero task also tells the
  // other methods that those handles can be used.
  if (!busLock || !queueLock || !syncSema || !xferSema || !errorSema || !jamSema || CTaskPool::instance == nullptr) {
    LUMO_ERROR(10, "%s: no kernel objects for the controller\n", name);
    return;
  }
  task = CTaskPool::instance->Spawn(this->name, int(priority), kStackSize, &CSMBusController::Task, this, false);
}

CSMBusController::~CSMBusController() {
  // No task means the handler was not registered by it either, so there is nothing to stop.
  if (task == 0) return;
  KS_pend(syncSema);
  QueueLock();
  while (requestCount != 0) Give(PopRequest());
  while (triggerCount != 0) {
    Give(triggerQueue[triggerHead]);
    triggerHead = (triggerHead + 1) % kRequests;
    --triggerCount;
  }
  QueueUnlock();
  // The interrupt is silenced first, then the task ended, and only then are the locks and
  // semaphores returned: handler and task use them until that moment.
  if (CISRManager::instance != nullptr) {
    CISRManager::instance->Mask(int(line));
    CISRManager::instance->Unregister(isrHandle);
  }
  if (CTaskPool::instance != nullptr) CTaskPool::instance->Terminate(task);
  task = 0;
  if (CResourcePool::instance != nullptr) {
    CResourcePool::instance->Return(busLock);
    CResourcePool::instance->Return(queueLock);
  }
  if (CSemaphorePool::instance != nullptr) {
    CSemaphorePool::instance->Return(syncSema);
    CSemaphorePool::instance->Return(xferSema);
    CSemaphorePool::instance->Return(errorSema);
    CSemaphorePool::instance->Return(jamSema);
  }
  if (CSignalPool::instance != nullptr)
    for (u32 i = 0; i < signals; ++i) CSignalPool::instance->Return();
}

// ---- helpers ----

u32 CSMBusController::Reg(u64 offset) const { return lumoRegRead32((u64)(uintptr_t)registerBase + offset); }
void CSMBusController::RegSet(u64 offset, u32 value) const {
  lumoRegWrite32((u64)(uintptr_t)registerBase + offset, value);
}
// Guards the pool and both rings. OnTransferEnd and OnError take this lock but not the bus lock,
// which lets a synchronous caller keep the bus lock while it waits for them. Code needing both
// takes the bus lock first.
void CSMBusController::QueueLock() const { KS_lockw(queueLock); }
void CSMBusController::QueueUnlock() const { KS_unlock(queueLock); }
void CSMBusController::BusLock() const { KS_lockw(busLock); }
void CSMBusController::BusUnlock() const { KS_unlock(busLock); }

// A time-out in ticks: 0x7FFFFFFF asks for the default, 0 waits one tick.
u32 CSMBusController::Ticks(u32 timeout) {
  if (timeout == kForever) return kDefaultTimeout;
  return timeout == 0 ? 1 : timeout;
}

double CSMBusController::Seconds() const {
  // A zero frequency gives 0.0 instead of a division by zero; the value is used in log lines only.
  u32 f = IspTimestampFrequency();
  return f != 0 ? double(IspTimeCodeGet()) / double(f) : 0.0;
}

u32 CSMBusController::Pins() {
  // The sample command has to come before the read: it is what brings the current levels of the
  // two bus lines into the status word.
  RegSet(kCommand, kSample);
  return Reg(kIntStatus);
}

// Answers null on an empty pool. The caller must hold the queue lock, as for the other pool and
// ring helpers.
sSMBRequest* CSMBusController::Take() { return poolFree != 0 ? freeList[--poolFree] : nullptr; }

void CSMBusController::Give(sSMBRequest* r) {
  // Null is accepted, so the result of PopRequest can be passed on unchecked. The entry's contents
  // are not cleared.
  if (r != nullptr && poolFree < kRequests) freeList[poolFree++] = r;
}

void CSMBusController::PushRequest(sSMBRequest* r) {
  // The slot behind the newest entry, wrapped at the ring's end. The order here must be the order
  // of the words in the transmit FIFO, because a transfer end carries no identity and is credited
  // to the oldest request.
  requestQueue[(requestHead + requestCount) % kRequests] = r;
  ++requestCount;
  ++requestsIssued;
}

sSMBRequest* CSMBusController::PopRequest() {
  // An empty queue is a normal case: a transfer may end after its request was given up.
  if (requestCount == 0) return nullptr;
  sSMBRequest* r = requestQueue[requestHead];
  requestHead = (requestHead + 1) % kRequests;
  --requestCount;
  ++requestsEnded;
  return r;
}

// Empties the request queue without completing anything: no data is copied and no semaphore
// signalled.
void CSMBusController::DiscardRequests(char const* tag) {
  while (requestCount != 0) {
    sSMBRequest* r = PopRequest();
    CLogger::Print("%s #%d %x - %x\n", tag, 0, r->kind, r->address);
    Give(r);
  }
}

// Takes a request from the pool and appends it to the trigger queue. An empty
// pool refuses the new request only: the requests already handed to the
// master stay queued until their transfers end.
int CSMBusController::Enqueue(u16 kind, u16 address, u8 const* sub, u32 subValue, u64 subLength, u8* buffer,
                              u8 const* data, u32 dataValue, u64 dataLength, bool synchronous, bool packed) {
  // Trigger shifts the address left by one to make room for the read bit, so only seven bits fit
  // into the first byte.
  if (address > 0x7F) {
    LUMO_ERR("%s: bus address %#x is not a 7-bit address\n", name, address);
    return 1;
  }
  QueueLock();
  sSMBRequest* r = Take();
  if (r == nullptr) {
    LUMO_ERR("%s: request pool empty, request refused", name);
    LUMO_ERR("%s: requestQueue (%zu), triggerQueue (%zu)", name, (size_t)requestCount, (size_t)triggerCount);
    QueueUnlock();
    return 1;
  }
  r->timeCode = IspTimeCodeGet();
  r->number = 0;
  r->kind = kind;
  r->address = address;
  // A packed request carries its bytes by value. Otherwise only pointers are stored: subaddress
  // and data must stay valid until the request has left both queues, and a read buffer until the
  // task has filled it.
  if (packed)
    r->subAddress.value = subValue;
  else
    r->subAddress.bytes = sub;
  r->subLength = subLength;
  if (packed)
    r->data.value = dataValue;
  else if (kind == kRead)
    r->data.buffer = buffer;
  else
    r->data.bytes = data;
  r->dataLength = dataLength;
  // Starts without a semaphore; Trigger attaches the caller's to the last request of the batch.
  r->completion = 0;
  r->synchronous = synchronous ? 1 : 0;
  r->packed = packed ? 1 : 0;
  triggerQueue[(triggerHead + triggerCount) % kRequests] = r;
  ++triggerCount;
  QueueUnlock();
  return 0;
}

// ---- queued writes and the trigger ----

int CSMBusController::Trigger(bool checkTime, eDeviceI2CUpdateType type, SEMA sema) {
  // Read, Write, ReadAsync and WriteNoAck call this with the bus lock already held, so the lock
  // has to nest for its owner.
  BusLock();
  QueueLock();
  // An empty queue is a success, so callers may trigger without knowing whether anything is
  // waiting.
  if (triggerCount == 0) {
    QueueUnlock();
    BusUnlock();
    return 0;
  }
  u32 count = 0;
  for (u32 i = 0; i < triggerCount; ++i) {
    sSMBRequest const* r = triggerQueue[(triggerHead + i) % kRequests];
    // FIFO words needed. A read takes the start address, the subaddress, the restart address and
    // the read command: 2 subaddress bytes make 5 words. A write takes the address and its bytes:
    // 2 + 1 bytes make 4.
    count += r->kind == kRead ? u32(r->subLength + 3) : u32(r->subLength + r->dataLength + 1);
  }
  // Returns the whole batch to the pool unsent, so a refused batch does not go out with a later
  // trigger.
  auto dropAll = [this] {
    while (triggerCount != 0) {
      Give(triggerQueue[triggerHead]);
      triggerHead = (triggerHead + 1) % kRequests;
      --triggerCount;
    }
  };
  u32 level = (Reg(kFifoStatus) >> 8) & 0xFF;
  // The batch is refused as a whole before any word is written. Four words pass at a fill level of
  // 116 and are refused at 117.
  if (count + level >= 121) {
    dropAll();
    LUMO_ERR("%s: (Trigger) FIFO full.", name);
    QueueUnlock();
    BusUnlock();
    return 3;
  }
  if (checkTime && marginFn != nullptr) {
    // Eight bits per word, in microseconds: 4 words at 400000 Hz take 80. Half is added below, so
    // the limit must be at least 120. A speed of 0 gives no estimate and passes.
    u32 t = busSpeed != 0 ? u32(u64(count) * 8000000ull / busSpeed) : 0;
    u32 limit = marginFn(marginContext, type);
    if (u64(t) + t / 2 > limit) {
      LUMO_ERR("%s: (Trigger) Not enough time:", name);
      LUMO_ERR("\t\t timeLimit %u < txTimeUs %u\n", limit, t + t / 2);
      dropAll();
      QueueUnlock();
      BusUnlock();
      return 4;
    }
  }
  int result = 0;
  // Cleared before the first word goes out, since the task may set the outcome as soon as the
  // transfer ends.
  completionStatus = 0;
  while (triggerCount != 0) {
    sSMBRequest* r = triggerQueue[triggerHead];
    triggerHead = (triggerHead + 1) % kRequests;
    --triggerCount;
    if (triggerCount == 0) r->completion = sema;
    // Read again for each request, because the words of the previous one have raised the level.
    level = (Reg(kFifoStatus) >> 8) & 0xFF;
    u8 const* sub = r->subAddress.bytes;
    u8 packedSub[4], packedData[4];
    if (r->packed) {
      // Unpacks the value most significant byte first: 0x1234 with length 2 goes out as 0x12,
      // 0x34. The bound of 4 protects the local arrays.
      for (u64 i = 0; i < r->subLength && i < 4; ++i)
        packedSub[i] = u8(r->subAddress.value >> (8 * (r->subLength - 1 - i)));
      for (u64 i = 0; i < r->dataLength && i < 4; ++i)
        packedData[i] = u8(r->data.value >> (8 * (r->dataLength - 1 - i)));
      sub = packedSub;
    }
    u32 addr = u32(r->address) << 1;
    // The fit test comes first: a request that is not written never joins the
    // request queue, so no later transfer end is taken for it.
    if (r->kind == kRead) {
      if (r->subLength + 3 + level > kFifoRoom) {
        result = 3;
        Give(r);
        continue;
      }
      // Joins the queue before its words are written. The queue lock is held until the batch is
      // out, so the task cannot look for the request too early.
      PushRequest(r);
      RegSet(kTx, addr | kStart);
      for (u64 i = 0; i < r->subLength; ++i) RegSet(kTx, sub[i]);
      // A second start without a stop turns the transfer round: chip 0x40 is addressed as 0x80 for
      // the subaddress and as 0x81 for the data.
      RegSet(kTx, addr | kStart | 1);
      RegSet(kTx, kReadCmd | u32(r->dataLength & 0xFF));
      result = 0;
    } else {
      if (r->subLength + r->dataLength + 2 + level > kFifoRoom) {
        result = 3;
        Give(r);
        continue;
      }
      PushRequest(r);
      u8 const* data = r->packed ? packedData : r->data.bytes;
      u64 total = r->subLength + r->dataLength;
      // The word that ends the transfer carries the stop flag. With no bytes at all that is the
      // address word itself, otherwise the last byte: register 0x4000 = 0x12 on chip 0x40 goes out
      // as 0x80 with start, 0x40, 0x00, 0x12 with stop.
      RegSet(kTx, addr | kStart | (total == 0 ? u32(kStop) : 0u));
      for (u64 i = 0; i < total; ++i) {
        u32 b = i < r->subLength ? sub[i] : data[i - r->subLength];
        RegSet(kTx, b | (i + 1 == total ? u32(kStop) : 0u));
      }
      result = 0;
    }
  }
  QueueUnlock();
  BusUnlock();
  return result;
}

// Only queues the write. It goes out with the next Trigger, including the one inside a synchronous
// Read or Write, and both arrays must remain valid until its transfer has ended.
int CSMBusController::EnqueueWrite(u16 address, u8 const* sub, u64 subLength, u8 const* data, u64 length, u32) {
  BusLock();
  int rc = Enqueue(kWrite, address, sub, 0, subLength, nullptr, data, 0, length, false, false);
  BusUnlock();
  return rc;
}

int CSMBusController::EnqueueQuickWrite(u16 address, u32 sub, u64 subLength, u32 data, u64 length, u32) {
  // A packed value holds four bytes at most. As the values travel inside the request, the caller
  // has no arrays to keep alive.
  if (subLength > 4 || length > 4) {
    LUMO_ERR("%s: quick write of %llu + %llu bytes refused\n", name, (unsigned long long)subLength,
             (unsigned long long)length);
    return 1;
  }
  BusLock();
  int rc = Enqueue(kWrite, address, nullptr, sub, subLength, nullptr, nullptr, data, length, false, true);
  BusUnlock();
  return rc;
}

// ---- synchronous transfers ----

int CSMBusController::WaitFor(u32 timeout) { return KS_waitt(syncSema, TICKS(Ticks(timeout))); }

// After a synchronous transfer timed out: the requests handed to the master
// are given up, and the master is reset so that their bytes do not complete a
// later request when they finally end.
void CSMBusController::AfterTimeout() {
  QueueLock();
  DiscardRequests("D");
  RegSet(kControl, clockDivider | kMasterReset);
  // The handler advances xferEndCount, so interrupts are masked while the counters are made equal.
  // An end already counted is thereby written off, and a wake-up still pending finds nothing to
  // complete.
  int irq = lumoIrqMask();
  processedCount = xferEndCount;
  lumoIrqRestore(irq);
  QueueUnlock();
}

// A transfer the master ended with its bus time-out (a chip holding the clock
// line low) is not tried again: each attempt would hold the bus, and the
// caller, for the whole time-out again.
bool CSMBusController::BusTimedOut(char const* what, u16 address) {
  // errorStatus keeps the last error and is not cleared by a later success, so this is asked only
  // after completionStatus has come back as 2.
  if ((errorStatus & kMTO) == 0) return false;
  LUMO_ERR("%s: I2C %s (%#04x) ended by the bus time-out, not retried", name, what, address);
  return true;
}

// Answers 0 with the buffer filled, 1 for a refused, timed-out or bus-timed-out read, 2 when the
// retries are used up, or the code of a Trigger that could not send. Holding the bus lock
// throughout keeps other transfers from mixing with the retries.
int CSMBusController::Read(u16 address, u8 const* sub, u64 subLength, u8* buffer, u64 length, u32 timeout) {
  if (length > kMaxRead) return 1;
  if (length == 0 || buffer == nullptr || (subLength != 0 && sub == nullptr)) {
    LUMO_ERR("%s: read of %llu bytes refused\n", name, (unsigned long long)length);
    return 1;
  }
  // Without the task nobody would complete the request, and the locks may not exist.
  if (task == 0) return 1;
  BusLock();
  double start = Seconds();
  for (u32 attempt = 1;; ++attempt) {
    // Drops a signal left from an earlier transfer. It must precede Trigger: pending the semaphore
    // afterwards could erase the signal of a transfer that ended quickly.
    KS_pend(syncSema);
    int rc = Enqueue(kRead, address, sub, 0, subLength, buffer, nullptr, 0, length, true, false);
    if (rc == 0) rc = Trigger(false, kDeviceI2CUpdateSensor, 0);
    if (rc != 0) {
      BusUnlock();
      return rc;
    }
    if (WaitFor(timeout) == RC_TIMEOUT) {
      double now = Seconds();
      LUMO_ERR("%s: TS: %f TSdelta: %f, I2C read (%#04x, %#02x%02x) timed out!", name, now, now - start, address,
               subLength > 0 ? sub[0] : 255, subLength > 1 ? sub[1] : 255);
      AfterTimeout();
    }
    // Bits 16-23 count the received bytes. When the read was not completed, they get up to ten
    // delays to drain before the outcome is judged.
    if (completionStatus != 1 && (Reg(kFifoStatus) >> 16) != 0) {
      int n = 0;
      while (n < 10 && ((Reg(kFifoStatus) >> 16) & 0xFF) != 0) {
        KS_delay(0, 1);
        ++n;
      }
      if (((Reg(kFifoStatus) >> 16) & 0xFF) != 0) CLogger::Print("SMB_REQUEST_DONE Fail \n");
    }
    if (completionStatus == 1) break;
    // Only a failure reported by OnError is retried. After a time-out the status is normally still
    // 0, and the read ends here.
    if (completionStatus != 2) {
      BusUnlock();
      return 1;
    }
    if (BusTimedOut("read", address)) {
      BusUnlock();
      return 1;
    }
    // Refused on the bus (no acknowledge, error): tried again, five times.
    LUMO_ERR("%s: I2C read failed, retry %d.", name, (int)attempt);
    if (attempt >= kRetries) {
      CLogger::Print("    %s:%s Over RETRYCOUNT\n", name, "Read");
      BusUnlock();
      return 2;
    }
  }
  BusUnlock();
  return 0;
}

int CSMBusController::Write(u16 address, u8 const* sub, u64 subLength, u8 const* data, u64 length, u32 timeout) {
  // Null pointers are accepted for zero lengths, so a write of the bare address is allowed.
  if ((subLength != 0 && sub == nullptr) || (length != 0 && data == nullptr)) return 1;
  if (task == 0) return 1;
  BusLock();
  int status = 1;
  // Unlike Read, this loop also retries after a wait that timed out or a Trigger that refused;
  // only the master's own bus time-out ends it early.
  for (u32 attempt = 1; attempt <= kRetries; ++attempt) {
    KS_pend(syncSema);
    status = Enqueue(kWrite, address, sub, 0, subLength, nullptr, data, 0, length, true, false);
    if (status == 0) status = Trigger(false, kDeviceI2CUpdateSensor, 0);
    if (status == 0) {
      if (WaitFor(timeout) == RC_TIMEOUT) {
        AfterTimeout();
        LUMO_ERR("%s: TS: %f I2C write operation timed out!", name, Seconds());
        CLogger::Print("TO: CAM0_SHUTDOWN: 0x%x, CAM1_SHUTDOWN: 0x%x, FCAM_SHUTDOWN: 0x%x, FENWA_SHUTDOWN: 0x%x\n",
                       lumoRegRead32(kCam0Shutdown), lumoRegRead32(kCam1Shutdown), lumoRegRead32(kFcamShutdown),
                       lumoRegRead32(kFenwaShutdown));
        status = 1;
      } else {
        status = completionStatus == 1 ? 0 : 1;
      }
    }
    if (status == 0) break;
    // The status is checked first because errorStatus could otherwise stem from an older transfer.
    if (completionStatus == 2 && BusTimedOut("write", address)) break;
    LUMO_ERR("%s: TS: %f I2C write (%#04x, %#02x%02x%02x%02x) failed, retry %d.", name, Seconds(), address,
             subLength > 0 ? sub[0] : 255, subLength > 1 ? sub[1] : 255, subLength > 2 ? sub[2] : 255,
             subLength > 3 ? sub[3] : 255, (int)attempt);
    CLogger::Print("CAM0_SHUTDOWN: 0x%x, CAM1_SHUTDOWN: 0x%x, FCAM_SHUTDOWN: 0x%x, FENWA_SHUTDOWN: 0x%x\n",
                   lumoRegRead32(kCam0Shutdown), lumoRegRead32(kCam1Shutdown), lumoRegRead32(kFcamShutdown),
                   lumoRegRead32(kFenwaShutdown));
  }
  BusUnlock();
  return status;
}

int CSMBusController::Write(u16 address, u16 reg, u8 value, u32) {
  // Register and value go out high byte first. Local arrays are enough: the synchronous Write
  // returns only after the request was completed or given up. The caller's time-out is not used;
  // the default applies.
  u8 sub[2] = {u8(reg >> 8), u8(reg)};
  return Write(address, sub, 2, &value, 1, kForever);
}

int CSMBusController::Write(u16 address, u16 reg, u16 value, u32) {
  u8 sub[2] = {u8(reg >> 8), u8(reg)};
  // 0x1234 is sent as 0x12, 0x34.
  u8 data[2] = {u8(value >> 8), u8(value)};
  return Write(address, sub, 2, data, 2, kForever);
}

int CSMBusController::Write(u16 address, u16 reg, u32 value, u32) {
  u8 sub[2] = {u8(reg >> 8), u8(reg)};
  // Four bytes in one transfer, most significant first.
  u8 data[4] = {u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)};
  return Write(address, sub, 2, data, 4, kForever);
}

int CSMBusController::ReadAsync(u16 address, u8 const* sub, u64 subLength, u8* buffer, u64 length, SEMA sema, u32) {
  if (length > kMaxRead || length == 0 || buffer == nullptr) return 1;
  // Held across both calls so that no other request slips in between: Trigger gives sema to the
  // last request of the batch, which must be this read. An answer of 0 means handed over, not
  // finished; buffer and subaddress must stay valid until the semaphore is signalled.
  BusLock();
  int rc = Enqueue(kRead, address, sub, 0, subLength, buffer, nullptr, 0, length, false, false);
  if (rc == 0) rc = Trigger(false, kDeviceI2CUpdateSensor, sema);
  BusUnlock();
  return rc;
}

int CSMBusController::ReadAlt(u16 address, u8 const* sub, u64 subLength, u8* buffer, u64 length, u32, u32 timeout) {
  return Read(address, sub, subLength, buffer, length, timeout);
}

int CSMBusController::WriteAlt(u16 address, u8 const* sub, u64 subLength, u8 const* data, u64 length, u32,
                               u32 timeout) {
  return Write(address, sub, subLength, data, length, timeout);
}

// One register byte and one value byte, handed to the master without
// waiting for the transfer's end: whether the chip acknowledged is not
// looked at (a refusal shows only in the log, as for any asynchronous
// transfer), and the answer is 0 whatever happened.
int CSMBusController::WriteNoAck(u8 address, u8 reg, u8 value, u32) {
  if (task == 0) {
    LUMO_ERR("%s: write without acknowledgement (%#04x, %#04x) before the bus runs: not sent\n", name, address, reg);
    return 0;
  }
  BusLock();
  // Packed, so register and value do not depend on this stack frame, which is gone by the time the
  // transfer ends.
  int rc = Enqueue(kWrite, address, nullptr, reg, 1, nullptr, nullptr, value, 1, false, true);
  if (rc == 0) rc = Trigger(false, kDeviceI2CUpdateSensor, 0);
  BusUnlock();
  if (rc != 0) LUMO_ERR("%s: write without acknowledgement (%#04x, %#04x) not sent (%d)\n", name, address, reg, rc);
  return 0;
}

int CSMBusController::Wait(u32, u32 limit) {
  if (limit == 0) return 1;
  // One look more than there are delays: a limit of 3 gives four looks and three one-tick delays.
  // A limit of 0 fails without looking.
  for (u32 i = 0; i <= limit; ++i) {
    if ((Reg(kFifoStatus) & 0xFF) == 0) return 0;
    if (i < limit) KS_delay(0, 1);
  }
  return 1;
}

void CSMBusController::RegisterVBlankMargin(SMBVBlankMarginFn fn, void* context) {
  // Function and context change together under the lock Trigger holds while it uses them. A null
  // function switches the time check off.
  BusLock();
  marginFn = fn;
  marginContext = context;
  BusUnlock();
}

u8 CSMBusController::SmbHwOK() { return hardwareOK; }

void CSMBusController::SetSMBRegisters(u32 index, bool) {
  if (index > 3) {
    LUMO_ERR("%s: bus index %u out of range\n", name, index);
    return;
  }
  // The platform configurator's table for the bus; the third timing word
  // belongs to platform 174 only.
  sSMBSetupRegs map = {};
  CSystemConfigurator::GetDeviceSMBRegisterMap(index, &map);
  bool const platform174 = CEnvironment::instance != nullptr && CEnvironment::instance->platformID == 174;
  SetSMBRegisters(map, platform174);
}

void CSMBusController::SetSMBRegisters(sSMBSetupRegs const& map, bool platform174) {
  registerMap = map;
  busSpeed = map.speed;
  if (map.speed > 1000000) LUMO_ERR("I2C speed (%d) may not be supported\n", (int)map.speed);
  RegSet(kTiming30, map.timing30);
  RegSet(kTiming2C, map.timing2C);
  if (platform174) RegSet(kTiming38, map.timing38);
  // The divider is also kept in the field because Reset, AfterTimeout and the interrupt handler
  // rebuild the whole control register from it.
  clockDivider = 2;
  RegSet(kControl, (Reg(kControl) & ~0xFFu) | clockDivider);
}

void CSMBusController::SetOutputClockFrequency(u32 hz) {
  registerMap.speed = hz;
  if (hz == 0) {
    LUMO_ERR("%s: output clock of 0 Hz refused\n", name);
    return;
  }
  u64 clock = SystemClock();
  // Rounds up, so that the clock does not exceed the request: 24 MHz at 400 kHz is 3.75 and
  // becomes 4. Results below 4 are replaced by 2, and the upper limit is what the register's low
  // byte can hold.
  u64 div = (clock + u64(hz) * 16 - 1) / (u64(hz) * 16);
  if (div < 4) div = 2;
  if (div > 0xFF) div = 0xFF;
  clockDivider = u32(div);
  CLogger::Print("%s %s: speed: %u div %d\n", name, "SetOutputClockFrequency", hz, (int)div);
  RegSet(kControl, (Reg(kControl) & ~0xFFu) | clockDivider);
}

int CSMBusController::IsDummy() { return 0; }

u64 CSMBusController::TransmitBacklogNs() {
  // Leaves before touching a register when there is no real bus, and before dividing by a zero
  // speed.
  if (IsDummy() != 0 || busSpeed == 0) return 0;
  u32 const status = Reg(kFifoStatus);
  u64 const queued = (status >> 8) & 0xFF, busy = status & 0xFF;
  // One more word counts when the low byte exceeds the queued number. Each takes nine bit times,
  // the eight bits and the acknowledge: 4 words at 400000 Hz give 90000 ns.
  u64 const words = queued + (busy > queued ? 1 : 0);
  return words * 9 * 1000000000ull / busSpeed;
}

int CSMBusController::Standby(bool enter) {
  // A controller constructed without registers has no lock to take. Only the state is recorded;
  // the hardware is not touched.
  if (busLock != 0) BusLock();
  powerState = enter ? 1 : 2;
  if (busLock != 0) BusUnlock();
  return 0;
}

int CSMBusController::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long, unsigned long long d) {
  if (a != 0) {
    CLogger::Print("  i2cDumpAddrs = %llx, %d\n", (unsigned long long)dumpAddresses, (int)dbgLevel);
  } else if (b == 0) {
    dumpAddresses = 0;
  } else if (d == kDebugKey) {
    // The value is moved up until its top byte is occupied: 0x4050 becomes 0x4050000000000000. The
    // zero case was handled above, so the loop ends.
    dbgLevel = 30;
    while ((b >> 56) == 0) b <<= 8;
    dumpAddresses = b;
    CLogger::Print("  i2cDumpAddrs = %llx, %d\n", (unsigned long long)dumpAddresses, (int)dbgLevel);
  }
  return 0;
}

int CSMBusController::Info() const {
  CDeviceDriver::Info();
  infoOutputter("  line = %d\n", (int)line);
  infoOutputter("  errDetected = %d\n", (int)errorsDetected);
  return 0;
}

// ---- reset ----

int CSMBusController::Reset() {
  // Without registers there is nothing to reset, and that counts as success.
  if (registerBase == nullptr) return 0;
  BusLock();
  RegSet(kControl, clockDivider);
  u32 status = Pins();
  // Both lines idle high. A chip still finishing a transfer gets up to ten one-tick delays to
  // release them.
  for (int i = 0; i < 10 && (status & (kSdaHigh | kSclHigh)) != (kSdaHigh | kSclHigh); ++i) {
    KS_delay(0, 1);
    status = Pins();
  }
  bool trouble = false;
  if ((status & (kSdaHigh | kSclHigh)) != (kSdaHigh | kSclHigh)) {
    LUMO_ERR("%s: SMB Pin Error:  SCL: %s, SDA: %s\n", name, (status & kSclHigh) ? "High" : "Low",
             (status & kSdaHigh) ? "High" : "Low");
    trouble = true;
  }
  if (status & 0x17FEFEE7u) {
    LUMO_ERR("%s: SMB Controller Error:  Jam Status: 0x%x\n", name, status);
    trouble = true;
  }
  u32 xfer = Reg(kXferStatus);
  if (xfer >> 28) {
    LUMO_ERR("%s: SMB State Error: 0x%x\n", name, xfer);
    trouble = true;
  }
  u32 fifo = Reg(kFifoStatus);
  if (fifo & 0xFFFF) {
    LUMO_ERR("%s: SMB Fifo not empty Error: 0x%02x%02x\n", name, (fifo >> 8) & 0xFF, fifo & 0xFF);
    trouble = true;
  }
  // The stronger recovery, a master reset followed by a start and a stop word, runs only if a
  // check failed and the status also shows one of the error bits.
  if (trouble && (status & kErrors)) {
    RegSet(kControl, clockDivider | kMasterReset);
    KS_delay(0, 1);
    RegSet(kIntStatus, 0xFFFFFFFFu);
    RegSet(kTx, kStart);
    RegSet(kTx, kStop | 6);
    KS_delay(0, 1);
    u32 after = Reg(kIntStatus);
    if (after & 0x1FFEFEE7u) {
      LUMO_ERR("%s: SMB Controller Unrecoverable error! SMB_SMBREGS_SMSTA: 0x%x\n", name, after);
      hardwareOK = 0;
    }
  }
  status = Pins();
  if (!(status & kSclHigh)) CLogger::Print("SMB   SCL stuck Low\n");
  if (!(status & kSdaHigh)) CLogger::Print("SMB   SDA stuck Low\n");
  powerState = 0;
  errorPending = 0;
  xferEndCount = 0;
  processedCount = 0;
  // Interrupts stay off while the master is reset and the old status cleared; enabled earlier, a
  // leftover bit would raise an interrupt for a transfer nobody counts any more.
  RegSet(kIntEnable, 0);
  RegSet(kControl, clockDivider | kMasterReset);
  RegSet(kIntStatus, 0xFFFFFFFFu);
  RegSet(kIntEnable, kEnabled);
  // These timing fields are set for the 205.2 MHz clock only, and the masks keep the bits around
  // them. With another clock the registers get back the values they hold.
  if (SystemClock() == kReferenceClock205) {
    RegSet(kTiming34, (Reg(kTiming34) & 0xC000C000u) | 0x50282815u);
    RegSet(kTiming30, (Reg(kTiming30) & 0xFFFFFC00u) | 0x10Cu);
    RegSet(kTiming3C, (Reg(kTiming3C) & 0xFF800000u) | 0x4E4715u);
  } else {
    RegSet(kTiming34, Reg(kTiming34));
    RegSet(kTiming30, Reg(kTiming30));
    RegSet(kTiming3C, Reg(kTiming3C));
  }
  // Sampled after the reset; this reading decides the result.
  status = Pins();
  QueueLock();
  // The master has lost these transfers, so their requests go back to the pool; left in the queue,
  // they would be credited with the ends of new ones.
  if (requestCount != 0 || triggerCount != 0) {
    LUMO_ERR("%s: Leftover queue objects on reset (%zu, %zu) - returning to requestPool", name, (size_t)requestCount,
             (size_t)triggerCount);
    while (requestCount != 0) Give(PopRequest());
    while (triggerCount != 0) {
      Give(triggerQueue[triggerHead]);
      triggerHead = (triggerHead + 1) % kRequests;
      --triggerCount;
    }
  }
  QueueUnlock();
  BusUnlock();
  int result = 0;
  // Only a low clock line makes the reset fail; a low data line alone is just logged.
  if (!(status & kSclHigh)) {
    CLogger::Print("SMB Error Fail: status.DCI: 0x%08x, XFSTA: 0x%08x\n", status, Reg(kXferStatus));
    CLogger::Print("   SCL stuck Low\n");
    if (!(status & kSdaHigh)) CLogger::Print("   SDA stuck Low\n");
    result = 1;
  }
  xferEndCount = 0;
  processedCount = 0;
  errorsDetected = 0;
  hardwareOK = result == 0 ? 1 : 0;
  KS_delay(0, 1);
  return result;
}

// ---- interrupt and task ----

int CSMBusController::InterruptHandler(void* p) {
  CSMBusController* self = static_cast<CSMBusController*>(p);
  u32 status = self->Reg(kIntStatus);
  // Both words are kept for the task, which runs later, when the registers may have changed.
  self->savedStatus = status;
  self->savedXferStatus = self->Reg(kXferStatus);
  // The master is reset at once, and errorPending makes the next transfer end, in this interrupt
  // or a later one, count as the failure instead of a success.
  if (status & kErrors) {
    self->RegSet(kControl, self->clockDivider | kMasterReset);
    self->errorPending = 1;
    self->errorStatus = status;
    self->errorCount += 1;
  }
  // Writes back just the bits that were read, so an event arriving in between is not cleared
  // unseen.
  self->RegSet(kIntStatus, status);
  if (status & kJam) {
    self->errorCount += 1;
    KS_ISRsignal(self->jamSema);
  }
  if (status & kXferEnd) {
    if (self->errorPending) {
      self->errorPending = 0;
      KS_ISRsignal(self->errorSema);
    } else {
      // A count is kept beside the semaphore because several transfers can end before the task
      // runs; the task works off the difference, not the number of wake-ups.
      self->xferEndCount = self->xferEndCount + 1;
      KS_ISRsignal(self->xferSema);
    }
  }
  // The memory dump keeps each bus's transfer-end count in word 64 + line.
  CMemoryDump* dump = CMemoryDump::instance;
  if (dump != nullptr && dump->Area() != nullptr && (u64(64 + self->line) + 1) * 4 <= dump->Size())
    dump->Area()[64 + self->line] = self->xferEndCount;
  return 1;
}

void CSMBusController::Complete(sSMBRequest* r) {
  if (r->kind == kRead) {
    for (u64 i = 0; i < r->dataLength; ++i) {
      u32 v = Reg(kRx);
      // Bit 8 marks an empty receive FIFO; the byte read with it is not data.
      if (v & 0x100) {
        LUMO_ERR("%s: smsta=%#x, xfxta=%#x\n", name, savedStatus, savedXferStatus);
        break;
      }
      r->data.buffer[i] = u8(v);
    }
  }
  // Signalled after the copy, so the waiter finds its buffer filled.
  if (r->completion != 0) KS_signal(r->completion);
  lastHandledSynchronous = r->synchronous != 0;
  if (r->synchronous) {
    // Set before the signal, because the woken caller reads it at once.
    completionStatus = 1;
    KS_signal(syncSema);
  }
}

// Completes the oldest requests, one per transfer end counted and not yet
// processed. True when a read was among them.
bool CSMBusController::CompleteEnded() {
  bool readDone = false;
  // Compared for inequality, so the counters may wrap round, and ends counted during the loop are
  // handled in the same pass. With 7 ended and 5 processed, the two oldest requests complete.
  while (processedCount != xferEndCount) {
    ++processedCount;
    sSMBRequest* r = PopRequest();
    if (r == nullptr) continue;  // a transfer of requests already given up
    if (r->kind == kRead) readDone = true;
    Complete(r);
    Give(r);
  }
  return readDone;
}

void CSMBusController::OnTransferEnd() {
  QueueLock();
  bool readDone = CompleteEnded();
  // Received bytes remain although no read was completed and the master is idle. The queue is then
  // worked off up to the first read, which is taken as the owner of the data.
  if ((savedStatus & kMRNE) && !readDone && ((savedXferStatus >> 28) & 0x7) == 0 &&
      ((Reg(kFifoStatus) >> 16) & 0xFF) != 0) {
    LUMO_WRN("Data left in read fifo, #%zu reques %f", (size_t)requestCount, Seconds());
    bool found = false;
    while (requestCount != 0) {
      sSMBRequest* r = PopRequest();
      Complete(r);
      Give(r);
      // r can still be read after Give: the queue lock is held, so nobody can take the entry and
      // fill it anew.
      if (r->kind == kRead) {
        u8 const* sub = r->subAddress.bytes;
        CLogger::Print("Potential timed out, WR request skipped - #%d %x %x @ %llu\n", 0, r->address,
                       (!r->packed && r->subLength > 0) ? sub[0] : 0, (unsigned long long)Seconds());
        ++errorsDetected;
        found = true;
        break;
      }
    }
    if (!found) {
      size_t n = 0;
      // No read is waiting, so the bytes are taken out here; left in the FIFO, they would be
      // delivered as the beginning of the next read. The size of drain bounds the loop.
      for (u32 v = Reg(kRx); !(v & 0x100) && n < sizeof drain; v = Reg(kRx)) {
        drain[n++] = u8(v);
        CLogger::Print("%s: drain read fifo, 0x%x \n", name, v & 0xFF);
      }
      LUMO_WRN("%s: MRNE (%zu) w/o read request, smsta=%#x, xfsta=%#x", name, n, savedStatus, savedXferStatus);
    }
  }
  QueueUnlock();
}

void CSMBusController::OnError() {
  QueueLock();
  LUMO_WRN("%s: reqs %zu, smsta=%#x, xfsta=%#x, ((%#02x)  0x%x)", name, (size_t)requestCount, savedStatus,
           savedXferStatus, 0, 0xBEEF);
  LUMO_WRN("%s: %s %s %s %s", name, (errorStatus & kNACK) ? "NACK" : "", (errorStatus & kMRNE) ? "MRNE" : "",
           (errorStatus & kMTO) ? "MTO" : "", (errorStatus & kMTF) ? "MTF" : "");
  // Transfers that ended before the error belong to the requests ahead of the
  // failed one: those complete first.
  CompleteEnded();
  // With the finished ones gone, the oldest request is the one that failed.
  sSMBRequest* r = PopRequest();
  bool synchronous = false;
  if (r != nullptr) {
    synchronous = r->synchronous != 0;
    if (!synchronous)
      LUMO_ERR("%s: Async transaction failed ((%#02x) @ %#04x) !", name, r->address,
               (!r->packed && r->subLength > 0 && r->subAddress.bytes) ? r->subAddress.bytes[0] : 0);
    Give(r);
  }
  // The master reset also dropped the words of the requests behind the failed one, so no transfer
  // end will come for them.
  DiscardRequests("Discard");
  // The transfers the master dropped with its reset end nowhere: what the
  // handler counted so far belongs to the failed batch.
  int irq = lumoIrqMask();
  processedCount = xferEndCount;
  lumoIrqRestore(irq);
  // Set before the signal: the woken Read or Write takes 2 as failed on the bus and decides about
  // a retry.
  completionStatus = 2;
  if (synchronous) KS_signal(syncSema);
  QueueUnlock();
}

void CSMBusController::Task() {
  CSMBusController* self = static_cast<CSMBusController*>(KS_inqtask_arg(0));
  // Runs before the handler is registered, so the handler does not meet status bits from before
  // the reset.
  self->Reset();
  if (CISRManager::instance != nullptr) {
    self->isrHandle = CISRManager::instance->Register(int(self->line), &CSMBusController::InterruptHandler, self);
    CISRManager::instance->Unmask(int(self->line));
  }
  // The zero entry ends the list for KS_waitm.
  SEMA list[4] = {self->xferSema, self->errorSema, self->jamSema, 0};
  // Has no exit of its own; the destructor terminates the task.
  for (;;) {
    SEMA s = KS_waitm(list);
    if (s == self->xferSema) {
      self->OnTransferEnd();
    } else if (s == self->errorSema) {
      self->OnError();
    } else if (s == self->jamSema) {
      LUMO_ERROR(self->dbgLevel, "%s: I2C bus jammed!", self->name);
    }
  }
}

// ---- the stand-in without a bus ----

CSMBusControllerDummy::CSMBusControllerDummy(char const* name, CObject* parent, void*, u32 line_, u32)
    : CSMBusController(name, parent) {
  line = line_;
}

int CSMBusControllerDummy::Read(u16, u8 const*, u64, u8* buffer, u64 length, u32) {
  // Reads succeed with zeros, so a caller does not work on an uninitialised buffer.
  if (buffer != nullptr) memset(buffer, 0, length);
  return 0;
}

int CSMBusControllerDummy::ReadAsync(u16, u8 const*, u64, u8* buffer, u64 length, SEMA sema, u32) {
  if (buffer != nullptr) memset(buffer, 0, length);
  // Signalled at once, as there is no task that could do it later and the caller may be about to
  // wait.
  if (sema != 0) KS_signal(sema);
  return 0;
}

int CSMBusControllerDummy::ReadAlt(u16, u8 const*, u64, u8* buffer, u64 length, u32, u32) {
  if (buffer != nullptr) memset(buffer, 0, length);
  return 0;
}
