#include "lumo/CMsgQueue.h"

#include <string.h>

CMsgQueue::CMsgQueue(CPool* entryPool, void* ctx, unsigned long capacity)
    : CFifo(capacity), pool(entryPool), context(ctx) {}

int CMsgQueue::Queue(sEntry* e) {
  if (CFifo::Put(e) != 0) {
    pool->Return(e);
    return -1;
  }
  return 0;
}

int CMsgQueue::Put(unsigned long pin, unsigned long n, CBuffer** buffers, unsigned long extraSize, void const* extra) {
  if (pool == nullptr || n > kMaxBuffers || extraSize > kMaxExtra || (n != 0 && buffers == nullptr) ||
      (extraSize != 0 && extra == nullptr))
    return -1;
  sEntry* e = static_cast<sEntry*>(pool->Get());
  if (e == nullptr) return -1;
  memset(e, 0, sizeof(*e));
  e->type = CLIST_MSG_BUFFREF;
  e->buffRef.pin = pin;
  e->buffRef.count = n;
  if (n != 0) memcpy(e->buffRef.buffers, buffers, n * sizeof(CBuffer*));
  e->buffRef.extraSize = extraSize;
  if (extraSize != 0) memcpy(e->buffRef.extra, extra, extraSize);
  return Queue(e);
}

int CMsgQueue::Put(unsigned long id, unsigned long size, void const* bytes) {
  if (pool == nullptr || size > kMaxData || (size != 0 && bytes == nullptr)) return -1;
  sEntry* e = static_cast<sEntry*>(pool->Get());
  if (e == nullptr) return -1;
  memset(e, 0, sizeof(*e));
  e->type = CLIST_MSG_DATA;
  e->data.id = id;
  e->data.size = size;
  if (size != 0) memcpy(e->data.data, bytes, size);
  return Queue(e);
}

int CMsgQueue::Put(unsigned long id, unsigned long size, void const* bytes, lumoMsgQueueCallback callback) {
  if (pool == nullptr || size > kMaxCmdData || (size != 0 && bytes == nullptr)) return -1;
  sEntry* e = static_cast<sEntry*>(pool->Get());
  if (e == nullptr) return -1;
  memset(e, 0, sizeof(*e));
  e->type = CLIST_MSG_CMD;
  e->cmd.id = id;
  e->cmd.size = size;
  if (size != 0) memcpy(e->cmd.data, bytes, size);
  e->cmd.callback = callback;
  return Queue(e);
}

int CMsgQueue::Put(sEntry const* entry) {
  if (entry == nullptr) return -1;
  return CFifo::Put(entry);
}

sEntry* CMsgQueue::Get(eCListMsgCmdType* type) {
  sEntry* e = static_cast<sEntry*>(CFifo::Get());
  if (e != nullptr && type != nullptr) *type = e->type;
  return e;
}

sEntry* CMsgQueue::GetCmd() {
  sEntry* e = static_cast<sEntry*>(CFifo::PeekByIndex(0));
  if (e == nullptr || e->type != CLIST_MSG_CMD) return nullptr;
  return static_cast<sEntry*>(CFifo::Get());
}

sEntry* CMsgQueue::GetBuffRef() {
  sEntry* e = static_cast<sEntry*>(CFifo::PeekByIndex(0));
  if (e == nullptr || e->type != CLIST_MSG_BUFFREF) return nullptr;
  return static_cast<sEntry*>(CFifo::Get());
}

sEntry* CMsgQueue::PeekByIndex(unsigned long i) const {
  if (i >= count) return nullptr;
  return static_cast<sEntry*>(CFifo::PeekByIndex(i));
}

void CMsgQueue::ProcessCmd() {
  sEntry* e;
  while ((e = static_cast<sEntry*>(CFifo::Get())) != nullptr) {
    if (e->type == CLIST_MSG_CMD && e->cmd.callback != nullptr)
      e->cmd.callback(context, e->cmd.id, e->cmd.size, e->cmd.data);
    if (pool != nullptr) pool->Return(e);
  }
}
