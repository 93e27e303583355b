// A buffer of up to four planes, with a tag and a retain count; it goes back
// to its pool at its last release.
#ifndef LUMO_CBUFFER_H
#define LUMO_CBUFFER_H

#include <stdint.h>
#include "lumo/CDbgBase.h"

class CBufferPool;

class CBuffer : public CDbgBase {
 public:
  enum : int32_t { kIdle = -255 };
  enum : unsigned long { kPlanesMax = 4 };

  CBuffer(CBufferPool* pool, bool cached);
  ~CBuffer() override;

  virtual int Retain(bool, bool);
  virtual int Release(bool, bool);

  void Assign(uint64_t tag, unsigned long planes, void* const address[], unsigned long const size[],
              unsigned long const stride[]);
  void Link(uint64_t tag, unsigned long planes, void* const address[], unsigned long const size[],
            unsigned long const stride[], unsigned long const payload[]);
  void PayloadSet(uint32_t n);
  void Activate();
  void WriteBack();
  void Invalidate();
  int32_t GetRetain();
  int Retain() { return Retain(false, false); }
  int Release() { return Release(false, false); }
  int Reserve(bool, int) { return Retain(false, false); }
  int Unreserve(bool, int) { return Release(false, false); }
  void Claim(bool) {}
  int Info(int (*out)(char const*, ...) = nullptr) const;

  CBufferPool* pool;
  uint64_t tag;
  bool cached;
  uint64_t planes;
  void* address[kPlanesMax];
  uint32_t size[kPlanesMax];
  uint32_t payload[kPlanesMax];
  uint32_t stride[kPlanesMax];
  bool writeBackPending;
  bool invalidatePending;
  int32_t retain;
  void* syncEntry;
  void* releaseCallbackArg;
  void (*releaseCallback)(void*, CBuffer*);
  uint32_t savedIntState;
};

#endif
