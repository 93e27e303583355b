#include "lumo/CIOPRingBuffer.h"

#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoRegs.h"

namespace {

void ByteCopy(void* dst, void const* src, u32 n) {
  u8* d = static_cast<u8*>(dst);
  u8 const* s = static_cast<u8 const*>(src);
  for (u32 i = 0; i < n; ++i) d[i] = s[i];
}

void ByteClear(void* dst, u32 n) {
  u8* d = static_cast<u8*>(dst);
  for (u32 i = 0; i < n; ++i) d[i] = 0;
}

u32 Load32(u8 const* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

void Store32(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}

}  // namespace

CIOPRingBuffer::CIOPRingBuffer(char const* name, CObject* parent, void* buffer, u64 length, bool isReader, int line,
                               SEMA sema, u64 reg, u32 value, bool init, lumoTimeCodeFn tc)
    : CObject(name, parent),
      pBuffer(static_cast<u8*>(buffer)),
      bufLen(length),
      reader(isReader),
      peerNotifier(nullptr),
      timeCode(tc),
      newMsgSema(sema),
      isrHandle(0),
      isrNbr(-1),
      messagesRead(0),
      messagesWritten(0),
      interrupts(0),
      intervalMax(0),
      intervalMin(0xFFFFFFFFu),
      lastInterrupt(0),
      regAddr(reg),
      regValue(value) {
  if (pBuffer == nullptr) return;
  if (init) {
    ByteClear(pBuffer, IOP_RINGBUFFER_HEADER_SIZE);
    SetWord(0, (u32)(bufLen - IOP_RINGBUFFER_HEADER_SIZE));
    SetWord(4, IOP_RINGBUFFER_VERSION);
    WriteBackDataCacheRange(pBuffer, IOP_RINGBUFFER_HEADER_SIZE);
  } else if (reader) {
    InvalidateHeader();
    bufLen = (u64)Word(0) + IOP_RINGBUFFER_HEADER_SIZE;
  }
  if (reader && line != -1 && CISRManager::instance != nullptr) {
    CISRManager::instance->Mask(line);
    isrHandle = CISRManager::instance->Register(line, &CIOPRingBuffer::NewMessageInterruptHandler, this);
    if (newMsgSema != 0) KS_signal(newMsgSema);
    CISRManager::instance->Unmask(line);
    isrNbr = line;
  }
}

CIOPRingBuffer::~CIOPRingBuffer() {
  if (isrNbr != -1 && CISRManager::instance != nullptr) {
    CISRManager::instance->Mask(isrNbr);
    CISRManager::instance->Unregister(isrHandle);
  }
}

u32 CIOPRingBuffer::Word(u32 offset) const { return Load32(pBuffer + offset); }

void CIOPRingBuffer::SetWord(u32 offset, u32 value) { Store32(pBuffer + offset, value); }

void CIOPRingBuffer::InvalidateHeader() const { InvalidateDataCacheRange(pBuffer, IOP_RINGBUFFER_HEADER_SIZE); }

bool CIOPRingBuffer::Corrupt(u32 r, u32 w) const {
  if (r < DataSize() && w < DataSize()) return false;
  LUMO_ERR("IOP ring %s: offsets out of range (rd 0x%x wr 0x%x size 0x%x)\n", name, r, w, DataSize());
  return true;
}

int CIOPRingBuffer::WriteMessage(void const* data, u32 length, u32 field, u32 type) {
  if (pBuffer == nullptr || reader) return -1;
  InvalidateHeader();
  u32 const need = MessageSpan(length);
  u32 const w = Word(IOP_RINGBUFFER_WRPTR_OFFSET);
  u32 const r = Word(IOP_RINGBUFFER_RDPTR_OFFSET);
  u32 const size = DataSize();
  if (Corrupt(r, w) || need > size) return -1;
  u8* const area = Data();
  u32 at = w;
  u32 next;
  if (w < r) {
    if (w + need >= r) return -1;
    next = w + need;
  } else if (w + need > size) {
    // No room before the end: leave a header where the message would have
    // gone, so that the reader follows it to the start.
    if (size - w >= IOP_RINGBUFFER_MSG_HEADER_SIZE) {
      Store32(area + w, type);
      Store32(area + w + 4, length);
      Store32(area + w + 8, field);
      WriteBackDataCacheRange(area + w, IOP_RINGBUFFER_MSG_HEADER_SIZE);
    }
    if (need >= r) return -1;
    at = 0;
    next = need;
  } else if (w + need == size) {
    if (r == 0) return -1;
    next = 0;
  } else {
    next = w + need;
  }
  u8* const msg = area + at;
  Store32(msg, type);
  Store32(msg + 4, length);
  Store32(msg + 8, field);
  Store32(msg + 12, 0);
  ByteCopy(msg + IOP_RINGBUFFER_MSG_HEADER_SIZE, data, length);
  WriteBackDataCacheRange(msg, length + IOP_RINGBUFFER_MSG_HEADER_SIZE);
  SetWord(IOP_RINGBUFFER_WRPTR_OFFSET, next);
  WriteBackDataCacheRange(pBuffer + IOP_RINGBUFFER_WRPTR_OFFSET, 4);
  if (peerNotifier != nullptr)
    peerNotifier(this);
  else if (regAddr != 0)
    lumoRegWrite32(regAddr, regValue);
  ++messagesWritten;
  return 0;
}

int CIOPRingBuffer::ReadMessage(void* buffer, u32* length, bool wait, u32* type, u32* field, u32* version) {
  if (pBuffer == nullptr || length == nullptr) return -1;
  InvalidateHeader();
  u32 r = Word(IOP_RINGBUFFER_RDPTR_OFFSET);
  u32 w = Word(IOP_RINGBUFFER_WRPTR_OFFSET);
  if (r == w) {
    if (newMsgSema == 0 || !wait) return -1;
    KS_wait(newMsgSema);
    InvalidateHeader();
    r = Word(IOP_RINGBUFFER_RDPTR_OFFSET);
    w = Word(IOP_RINGBUFFER_WRPTR_OFFSET);
    if (r == w) {
      LUMO_WRN("IOP racing\n");
      return -1;
    }
  }
  if (Corrupt(r, w)) return -1;
  u32 const format = Word(4) >> 16;
  u32 const size = DataSize();
  u8* const area = Data();
  auto payloadLength = [&](u32 at) -> u32 {
    InvalidateDataCacheRange(area + at, IOP_RINGBUFFER_MSG_HEADER_SIZE);
    return format == 6 ? Load32(area + at) : Load32(area + at + 4);
  };
  // A stretch that ends inside the data area (and does not overflow on the way).
  auto fits = [&](u32 at, u32 len) -> bool {
    return len <= size && at + IOP_RINGBUFFER_MSG_HEADER_SIZE <= size && MessageSpan(len) <= size - at;
  };
  u32 len = 0;
  if (r < w) {
    len = payloadLength(r);
  } else {
    bool here = size - r >= IOP_RINGBUFFER_MSG_HEADER_SIZE;
    if (here) {
      len = payloadLength(r);
      here = fits(r, len);
    }
    if (!here) {
      r = 0;
      len = payloadLength(0);
    }
  }
  if (!fits(r, len)) {
    LUMO_ERR("IOP ring %s: message at 0x%x of %u bytes leaves the data area\n", name, r, len);
    return -1;
  }
  if (len > *length) {
    LUMO_WRN("IOP Ring buffer skip item with larger size\n");
    return -1;
  }
  u8* const msg = area + r;
  InvalidateDataCacheRange(msg + IOP_RINGBUFFER_MSG_HEADER_SIZE, len);
  ByteCopy(buffer, msg + IOP_RINGBUFFER_MSG_HEADER_SIZE, len);
  u32 next = r + MessageSpan(len);
  if (next == size) next = 0;
  SetWord(IOP_RINGBUFFER_RDPTR_OFFSET, next);
  WriteBackDataCacheRange(pBuffer + IOP_RINGBUFFER_RDPTR_OFFSET, 4);
  *length = len;
  if (format != 6) {
    if (type != nullptr) *type = Load32(msg);
    if (field != nullptr) *field = Load32(msg + 8);
  }
  if (version != nullptr) *version = format;
  ++messagesRead;
  return 0;
}

void CIOPRingBuffer::DiscardAllMessage() {
  messagesRead = 0;
  interrupts = 0;
  if (pBuffer == nullptr) return;
  InvalidateHeader();
  SetWord(IOP_RINGBUFFER_RDPTR_OFFSET, Word(IOP_RINGBUFFER_WRPTR_OFFSET));
  WriteBackDataCacheRange(pBuffer + IOP_RINGBUFFER_RDPTR_OFFSET, 4);
}

void CIOPRingBuffer::DebugInfo(ringbufferInfo* info) {
  if (info == nullptr) return;
  if (pBuffer != nullptr) {
    InvalidateHeader();
    info->readOffset = Word(IOP_RINGBUFFER_RDPTR_OFFSET);
    info->writeOffset = Word(IOP_RINGBUFFER_WRPTR_OFFSET);
  } else {
    info->readOffset = info->writeOffset = 0;
  }
  info->messagesRead = messagesRead;
  info->messagesWritten = messagesWritten;
  info->interrupts = interrupts;
}

int CIOPRingBuffer::NewMessageInterruptHandler(void* argument) {
  CIOPRingBuffer* self = static_cast<CIOPRingBuffer*>(argument);
  if (self->regAddr != 0) lumoRegWrite32(self->regAddr, self->regValue);
  if (self->timeCode != nullptr) {
    u64 const t = self->timeCode();
    if (self->interrupts != 0 || self->lastInterrupt != 0) {
      u64 const d = t - self->lastInterrupt;
      u32 const d32 = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)d;
      if (d32 > self->intervalMax)
        self->intervalMax = d32;
      else if (d32 < self->intervalMin)
        self->intervalMin = d32;
    }
    self->lastInterrupt = t;
  }
  if (self->newMsgSema != 0) KS_ISRsignal(self->newMsgSema);
  ++self->interrupts;
  return 1;
}

int CIOPRingBuffer::Info() const {
  CObject::Info();
  lumoPrintFn p = infoOutputter;
  p("pBuffer is %p\n", (void*)pBuffer);
  p("bufLen is %lu\n", (unsigned long)bufLen);
  p("reader is %d\n", reader ? 1 : 0);
  p("peerNotifier is %p\n", (void*)peerNotifier);
  p("newMsgSema is %lu\n", (unsigned long)newMsgSema);
  p("isrHandle is %d\n", (int)isrHandle);
  p("isrNbr is %d\n", isrNbr);
  p("regAddr is 0x%x regValue is 0x%x\n", (unsigned)regAddr, regValue);
  p("count (0x%x 0x%x 0x%x)\n", messagesRead, messagesWritten, interrupts);
  p("TC %p int (0x%x 0x%x 0x%llu)\n", (void*)timeCode, intervalMax, intervalMin, (unsigned long long)lastInterrupt);
  if (pBuffer != nullptr) {
    InvalidateHeader();
    p("Read IOP_RINGBUFFER_VERSION is 0x%x\n", Word(4));
    p("Read rdptr is 0x%x and wrptr is 0x%x\n", Word(IOP_RINGBUFFER_RDPTR_OFFSET), Word(IOP_RINGBUFFER_WRPTR_OFFSET));
  }
  return 0;
}
