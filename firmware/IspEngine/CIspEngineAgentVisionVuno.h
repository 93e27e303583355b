// The vision agent of the engine's user agent: the host's general-processing
// vision work (HOG, resize, convolution, match and patch-warp primitives)
// run as memory-to-memory operations. The host describes the primitives once in a
// process list; operation lists then name primitives and buffers. The
// operations built from the primitives are kept between requests; each run
// binds its buffers, starts the operation and waits for it, two at a time
// on alternating DMA managers and semaphores with dual bank on.
#pragma once

#include <rtxcapi.h>

#include "lumo/CMultiFilter.h"
#include "lumo/lumoMsg.h"
#include "lumo/lumoTypes.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"

class CBuffer;
class CIspEngineClientVuno;
class CIspOperationVuno;
class CIspOperationVuno_PatchWarp;

// The metadata of a request's first buffer: its arrival time (stamped by the
// user agent), the process-list, operation-list and third buffers, and the
// data buffers.
struct sCIspGeneralProcessRequest {
  enum : u32 { kMaxData = 16 };
  u64 time;
  CBuffer* processList;
  CBuffer* operationList;
  CBuffer* third;
  u32 dataCount;
  u32 reserved;
  CBuffer* data[kMaxData];
};

// A match operation's two result buffers in its operation descriptor, from
// byte 8: each a u32 data-buffer index (0x7FFFFFFF: none) and two result
// entries (i32 byte offset into the buffer, negative for the whole buffer;
// u16 width and height in bytes and lines). The first buffer takes the
// first stage's two result tables (peak values, then their positions), the
// second match 2's; a job wanting only match 2's takes the first.
struct sCIspGeneralProcessResultRef {
  u32 index;
  struct {
    i32 offset;
    u16 width, height;
  } entry[2];
};
static_assert(sizeof(sCIspGeneralProcessResultRef) == 20);

// The agent's running figures (times on the ISP time code).
struct sCIspVisionAgentStats {
  u32 requests;
  u64 firstTime;    // arrival of the first request
  u64 waitingTime;  // requests' time queued before the agent took them
  u64 processingTime;
  u64 lastTime;     // end of the last request
};

class CIspEngineAgentVisionVuno : public CMultiFilter {
 public:
  enum : u32 {
    kTableSize = 256,
    kPoolSize = 512,
    kMaxReferences = 15,
    kDescriptorRefsAt = 152,
    kRefBytes = 84,
    kResultRefsAt = 8,
    kBuiltIns = 3,
    kBuiltInBuffers = 8,
  };
  CIspEngineAgentVisionVuno(char const* name, CObject* parent, int priority, u32 channels);
  ~CIspEngineAgentVisionVuno() override;
  void SetDualBank(bool on);
  bool DualBank() const { return dualBank; }
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  static int ISRVisProcDone(void* context, u32 status, u32 source, u32 configIndex, u32 userValue);
  // Runs a job of vision parameters (the record and its coefficients, of
  // `bytes` bytes) on one of the three built-in operations without waiting
  // for it: up to kBuiltInBuffers frame buffers, the first four bound in
  // the operation's output order (the input first), handed over to the
  // agent, which releases them when the job completes (SignalProcessor).
  // Jobs complete in the order they were started; a request waits for
  // those still running before its own. -1 (logged, buffers not taken)
  // while a request runs, with no built-in operation free, for parameters
  // that do not build or buffers that do not bind.
  int BuiltInStart(u8* params, u32 bytes, CBuffer** buffers, u32 count);
  // On the first semaphore: the oldest running built-in job has completed.
  int SignalProcessor(long semaphore) override;
  // A request dropped unserved gives back the buffers its record names.
  void ListDropped(unsigned long pin, unsigned long count, CBuffer* const* buffers) override;
  // Releases the buffers the request record in `first` names and clears
  // them from the record (a record given back twice releases nothing more);
  // the number released.
  static u32 RequestBuffersGiveBack(CBuffer* first);
  u32 BuiltInsBusy() const { return busyCount; }
  u32 BuiltInsFree() const { return freeCount; }
  sCIspVisionAgentStats const& Stats() const { return stats; }

  // A test's view: operations started and the semaphores waited on in the
  // last request (up to 16), entries skipped as invalid.
  u32 OperationsStarted() const { return started; }
  u32 WaitCount() const { return waits; }
  u32 WaitedOn(u32 i) const { return i < waits && i < 16 ? waited[i] : 0xFFFFFFFFu; }
  u32 Skipped() const { return skipped; }
  // Since construction (the first 16 of each): the channel of each request
  // served, and each operation completion's time code and semaphore (0, 1).
  enum : u32 { kLog = 16 };
  u32 ServedCount() const { return servedCount; }
  u32 ServedChannel(u32 i) const { return i < servedCount && i < kLog ? servedChannel[i] : 0xFFFFFFFFu; }
  u32 CompletionCount() const { return completionCount; }
  u64 CompletionTime(u32 i) const { return i < completionCount && i < kLog ? completionTime[i] : 0; }
  u32 CompletionSemaphore(u32 i) const {
    return i < completionCount && i < kLog ? completionSemaphore[i] : 0xFFFFFFFFu;
  }
  CIspOperationVuno* GlobalOp(u32 id) const { return id < kTableSize ? global[id] : nullptr; }
  bool GlobalIsPatchWarp(u32 id) const { return id < kTableSize && global[id] != nullptr && globalWarp[id]; }
  // Patch-warp operations waiting in their pool for a primitive.
  u32 SparePatchWarps() const { return spareWarps; }

 private:
  bool Engine();
  bool BuiltIns();
  // The process list's entry at position `i` (its primitive id, kind and
  // primitive bytes): false (logged) for an entry outside the list.
  bool Entry(u8 const* list, u32 bytes, u32 i, u32* id, u32* kind, u8** primitive, u32* primitiveBytes);
  void CheckAndUpdateAnGlobalOp(u8* list, u32 bytes);
  CIspOperationVuno* UpdateAnLocalOp(u8* list, u32 bytes, u32 position);
  CIspOperationVuno_Hog_Res_Conv* Build(u32 kind, u8* primitive, u32 bytes, u8* pio);
  // Puts an operation of `kind` built from the primitive into a table
  // place whose PIO memory is `pio`: the place's own operation when of the
  // same kind (re-initialised), else one from the pool of that kind or a
  // new one. The place is left empty (logged) when the primitive does not
  // build.
  void Place(CIspOperationVuno** place, bool* warpAt, u32 kind, u8* primitive, u32 bytes, u8* pio);
  void Spare(CIspOperationVuno_PatchWarp* op);
  void Run(sCIspGeneralProcessRequest const& r, u8* list, u32 listBytes, u8 const* ops, u32 opsBytes);
  // The result context of a match operation's descriptor `d` (its two
  // result buffers among the request's data buffers).
  void ResultContext(sCIspGeneralProcessRequest const& r, u32 dataCount, u8 const* d, u32 i,
                     _sIspOperationResultContext* c);
  void Wait(u32 k);
  // One request as BufferProcessor takes it (the lists' arrival order is
  // kept there).
  void Serve(unsigned long pin, unsigned long count, CBuffer** buffers);
  // The request of a held buffer list: its arrival stamp (the user agent's),
  // 0 for a list without a request record.
  static u64 Arrival(lumoMsgBuffRef const& m);
  // Takes the oldest busy built-in job back into the free queue and
  // releases its buffers; false when none is busy.
  bool BuiltInDone();
  int BuiltInRun(u8* params, u32 bytes, CBuffer** buffers, u32 count);

  struct sBuiltIn {
    CIspOperationVuno_Hog_Res_Conv* op;
    u8* pio;
    CBuffer* buffers[kBuiltInBuffers];
    u32 count;
    bool busy;
  };

  CIspEngineClientVuno* client;
  long configIndex;
  long dmaIndex[3];
  SEMA semaphores[2];
  bool dualBank;
  CIspOperationVuno* global[kTableSize];
  bool globalWarp[kTableSize];  // the place holds a patch-warp operation
  bool updated[kTableSize];
  CIspOperationVuno* local[kTableSize];
  bool localWarp[kTableSize];
  bool prepared[kTableSize];
  // Patch-warp operations moved out of a place taken by a HOG primitive,
  // kept to be re-initialised for the next patch-warp primitive.
  CIspOperationVuno_PatchWarp* warpPool[kPoolSize];
  u32 spareWarps;
  u8* pioBlock;
  u32 pioHandle, pioBytes, perOperation;
  // The built-in operations and the queues of their records (rings of
  // record numbers, oldest first); their PIO memory is a block of its own.
  sBuiltIn builtIn[kBuiltIns];
  u32 freeQueue[kBuiltIns], freeHead, freeCount;
  u32 busyQueue[kBuiltIns], busyHead, busyCount;
  u8* builtInBlock;
  u32 builtInHandle;
  u8 idleParams[CIspOperationVuno_Hog_Res_Conv::kParamsCoefficients];  // the empty vision parameters the built-ins start from
  u32 callbackHandle;
  bool inRequest;
  bool starting;  // a built-in job is being started
  // Result contexts of the two operations that may be in the engine.
  _sIspOperationResultContext contexts[2];
  sCIspVisionAgentStats stats;
  u32 requests, started, waits, waited[16], skipped;
  u32 servedCount, servedChannel[kLog];
  u32 completionCount, completionSemaphore[kLog];
  u64 completionTime[kLog];
  // Buffer lists taken from every channel's input at once, served oldest
  // first: the task takes its inputs in pin order, which would put a later
  // list of channel 0 before an earlier one of channel 1.
  enum : u32 { kHeld = 16 };
  struct sHeld {
    unsigned long pin;
    lumoMsgBuffRef message;
  };
  sHeld held[kHeld];
};
