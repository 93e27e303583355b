#include "lumo/CInterruptBuffer.h"

#include "lumo/lumoHeap.h"

CInterruptBuffer::CInterruptBuffer(char const* objName, CObject* parentObject, unsigned int depth)
    : CObject(objName, parentObject),
      block(nullptr),
      records(0),
      writeIndex(0),
      readIndex(0),
      readCount(0),
      writeCount(0),
      errorCode(0) {
  block = static_cast<u8*>(_lumoCalloc((size_t)depth + 1, kRecordSize));
  if (block != nullptr) records = (u64)depth + 1;
}

CInterruptBuffer::~CInterruptBuffer() { _lumoFree(block); }

int CInterruptBuffer::Info() const {
  int n = CObject::Info();
  n += infoOutputter("  Depth(%zu) NodeBuf(0x%08x) wr(%u) rd(%u) rdCnt(%u) wrCnt(%u) errCode(0x%x) \n", (size_t)records,
                     (unsigned)(uintptr_t)block, (unsigned)writeIndex, (unsigned)readIndex, readCount, writeCount,
                     errorCode);
  return n;
}
