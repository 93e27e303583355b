// Queue of typed entries (commands, buffer references, data) taken from an
// entry pool shared by the queues of one owner.
#pragma once

#include "lumo/CFifo.h"

class CBuffer;

enum eCListMsgCmdType : u32 {
  CLIST_MSG_CMD = 0,
  CLIST_MSG_BUFFREF = 1,
  CLIST_MSG_DATA = 2,
};

typedef void (*lumoMsgQueueCallback)(void* context, unsigned long id, unsigned long size, void const* data);

// One 200-byte element of the entry pool.
struct sEntry {
  eCListMsgCmdType type;
  union {
    struct {
      u64 id;
      u64 size;
      u8 data[160];
      lumoMsgQueueCallback callback;
    } cmd;
    struct {
      u64 pin;
      u64 count;
      CBuffer* buffers[14];
      u64 extraSize;
      u8 extra[56];
    } buffRef;
    struct {
      u64 id;
      u64 size;
      u8 data[176];
    } data;
  };
};
static_assert(sizeof(sEntry) == 200, "entry pool elements are 200 bytes");

class CMsgQueue : public CFifo {
 public:
  enum : u64 { kEntrySize = sizeof(sEntry), kMaxBuffers = 14, kMaxExtra = 56, kMaxCmdData = 160, kMaxData = 176 };

  CMsgQueue(CPool* pool, void* context, unsigned long capacity);

  int Put(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize, void const* extra);
  int Put(unsigned long id, unsigned long size, void const* data);
  int Put(unsigned long id, unsigned long size, void const* data, lumoMsgQueueCallback callback);
  int Put(sEntry const* entry);

  sEntry* Get(eCListMsgCmdType* type);
  sEntry* GetCmd();
  sEntry* GetBuffRef();
  sEntry* PeekByIndex(unsigned long i) const;
  void ProcessCmd();

  CPool* Pool() const { return pool; }

 protected:
  CPool* pool;
  void* context;

 private:
  int Queue(sEntry* e);
};
