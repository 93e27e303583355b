// The engine server, the single front door of the ISP hardware engine, and
// the execution loop beneath it. Requests from engine clients queue per
// priority class; the server takes banks and sections for them from the
// resource service, loads the job's sections into the granted bank by PIO
// and hands the job to the loop, which claims the sections, routes the data
// destinations, starts the data source and ends the job on its source-done
// interrupt with the client's callback and a bank update back to the server.
#pragma once

#include <rtxcapi.h>

#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/CIspHwResourceServiceVuno.h"
#include "lumo/CFifo.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"

class CISPLogicalDMAManagerVuno;
class CIspPoolSecuredIndex;
// The server holds a pointer to the loop and the loop holds one back to the server, so the loop's
// class is announced here ahead of its definition below.
class CIspEngineExeLoopVuno;

typedef bool (*IspUserCallback1)(void* context, u32 value);
// Besides the source and its status it takes configIndex and userValue, the two numbers that a
// command and the request made for the loop both carry, so a client can tell which of its jobs the
// call belongs to.
typedef bool (*IspUserInterruptCallback)(void* context, u32 source, u32 status, u32 configIndex, u32 userValue);

// A command carries pointers to the configurations, not their register images. Copying or queueing
// it leaves the images where they are, so the objects behind the pointers have to stay alive as
// long as the command is in use.
struct _sISPEngineUserRequestCmd {
  u32 connection;
  u32 configIndex;  // all-ones for an operation
  u32 userValue;
  u32 row;
  u32 column;
  CIspHWRegConfig* config;  // null: drop the request
  CIspFDRegConfig* fdConfig;
  CISPLogicalDMAManagerVuno* dma;
  u64 extra;
  u32 marker;  // 1
  u32 source;
  u32 sectionCount;
  u32 fdSectionCount;
  u8 sections[kIspSectionCount];
  u8 fdSections[4];
};
// A field added to the command must keep it within 176 bytes, or the build stops here.
static_assert(sizeof(_sISPEngineUserRequestCmd) <= 176);

// The size is fixed at 84 bytes, one count word and two byte arrays with an entry per section. A
// change of kIspSectionCount that alters the size fails the assertion below.
struct sIspBankUpdate {
  u32 count;
  u8 sections[kIspSectionCount];
  u8 banks[kIspSectionCount];
};
static_assert(sizeof(sIspBankUpdate) == 84);

// Where the command names a connection by number, this form holds the context and both callbacks
// themselves, so the loop can reach the client without the server's connection table.
struct _sIspRequest {
  CIspHWRegConfig* config;
  CIspFDRegConfig* fdConfig;
  void* context;
  IspUserInterruptCallback callback;
  IspUserCallback1 callback1;
  u32 configIndex, userValue, column, row, spare;
  u64 extra;
};

class CIspEngineServer : public CFilter {
 public:
  CIspEngineServer(char const* name, CObject* parent, int priority, u32 inputs, u32 connections, u32 rows, u32 columns,
                   u32 depth);
  ~CIspEngineServer() override;
  static CIspEngineServer* pGlobalInstance;
  virtual int CreateUserConnection(void* context, IspUserCallback1 callback1, IspUserInterruptCallback callback) = 0;
  virtual void DeleteUserConnection(int index) = 0;
  virtual int SendRegisterBankUpdate(u8 const* sections, u32 count, u8 const* banks) = 0;
  virtual void SetSectionVirtualization(u32 section, bool on) = 0;
  virtual bool CheckSectionVirtualized(u32 section) = 0;
  virtual int SendUserRequest(_sISPEngineUserRequestCmd const* request) = 0;
  u32 Rows() const { return rows; }
  u32 Columns() const { return columns; }
  // Two rows of four columns give 8, the length of the queue arrays in both Vuno classes below.
  u32 QueueCount() const { return rows * columns; }
  u32 Depth() const { return depth; }

 protected:
  RESOURCE lock;
  u32 connections, rows, columns, depth, queueDepth;
};

// Overrides each pure virtual function of the base, so callers can work through CIspEngineServer
// and its global instance without knowing this class.
class CIspEngineServerVuno : public CIspEngineServer {
 public:
  enum : u32 { kRecordGiveUpTicks = 1000 };
  CIspEngineServerVuno(char const* name, CObject* parent, int priority, u32 connections, u32 rows, u32 columns,
                       u32 depth);
  ~CIspEngineServerVuno() override;
  using CObject::Info;
  int Info() const override;

  int CreateUserConnection(void* context, IspUserCallback1 callback1, IspUserInterruptCallback callback) override;
  void DeleteUserConnection(int index) override;
  int SendRegisterBankUpdate(u8 const* sections, u32 count, u8 const* banks) override;
  void SetSectionVirtualization(u32 section, bool on) override;
  bool CheckSectionVirtualized(u32 section) override;
  int SendUserRequest(_sISPEngineUserRequestCmd const* request) override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;

  CIspHwResourceServiceVuno* ResourceService() { return service; }
  CIspEngineExeLoopVuno* Loop() { return loop; }
  u32 Slot() const { return slot; }
  u64 JobsLoaded() const { return loaded; }
  u64 JobsFailed() const { return failed; }
  // A number of 8 or more gives 0 and does not index the array. The count is read without taking
  // the lock, so it is a momentary value that may be out of date when the caller uses it.
  u32 Queued(u32 q) const { return q < kQueues ? (u32)queues[q]->Count() : 0; }

 private:
  enum : u32 { kQueues = 8 };
  struct sConnection {
    void* context;
    IspUserCallback1 callback1;
    IspUserInterruptCallback callback;
    u32 inUse;
  };
  bool TryStart(_sISPEngineUserRequestCmd* request);
  void Fail(_sISPEngineUserRequestCmd* request, u8 const* banks, char const* why);
  void Post(u32 pin, void const* payload, u32 size);

  CIspHwResourceServiceVuno* service;
  u32 slot;
  CIspEngineExeLoopVuno* loop;
  CPool* requests;
  CFifo* queues[kQueues];
  sConnection* connectionTable;
  u32 connectionCount;
  u8 bankArray[kIspSectionCount];
  u32 virtualized[kIspSectionCount];
  CPipe* pipes[2];
  u64 sequence;
  u64 loaded, failed;
};

class CIspEngineExeLoop : public CFilter {
 public:
  CIspEngineExeLoop(char const* name, CObject* parent, int priority, u32 rows, u32 columns, u32 depth);
  ~CIspEngineExeLoop() override;

 protected:
  RESOURCE lock;
  u32 rows, columns, depth;
};

class CIspEngineExeLoopVuno : public CIspEngineExeLoop {
 public:
  // Signals are numbered 0 to 22 and kDoneSignal is the last of them. Raising kSignals lengthens
  // the array but does not move kDoneSignal.
  enum : u32 { kSignals = 23, kInFlight = 23, kDoneSignal = 22 };
  // The request and the section and bank lists are members by value, so a filled record does not
  // depend on the arrays that were passed by pointer to SendHWRequest.
  struct sJob {
    u32 marker;
    _sIspRequest request;
    u32 source, bank;
    u8 fdSections[4];
    u8 sections[kIspSectionCount];
    u8 banks[kIspSectionCount];
    u32 count, fdCount;
    u64 queued, started, done, returned;
  };
  CIspEngineExeLoopVuno(char const* name, CObject* parent, int priority, CIspEngineServerVuno* server, u32 rows,
                        u32 columns, u32 depth);
  ~CIspEngineExeLoopVuno() override;
  using CObject::Info;
  int Info() const override;

  // 0, or all-ones when no job record is free.
  u32 SendHWRequest(u32 source, _sIspRequest const* request, u8 const* sections, u8 const* banks, u32 count,
                    u8 const* fdSections, u32 fdCount, u32 = 0, u32 = 0);
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int SignalProcessor(long semaphore) override;

  SEMA Signal(u32 i) const { return i < kSignals ? signals[i] : 0; }
  // Sources 14 to 36 map to slots 0 to 22, so source 20 is slot 6. The literals 14 and 37 have to
  // stay in step with kInFlight, since 37 - 14 is its value of 23.
  bool InFlight(u32 source) const { return source >= 14 && source < 37 && inFlight[source - 14]; }
  // A source outside 14 to 36 falls back to slot 0, the same record that source 14 gives, so ask
  // InFlight first. The result refers to the loop's own record, not to a copy, and its contents
  // change when the slot is used again.
  sJob const& InFlightJob(u32 source) const { return jobs[source >= 14 && source < 37 ? source - 14 : 0]; }
  sJob const& LastDone() const { return last; }
  u32 FreeRecords() const { return (u32)records->Count(); }
  // Takes the free records away (a test of record shortage) or gives them back.
  void HoldRecords(bool hold);

 private:
  void Receive(sJob* job);
  void StartJob(sJob* job);
  void EndBySignal(u32 s);
  void SourceDone(sInterruptBufferNode const& node);
  void StartQueued();
  void ReturnRecord(sJob* job);

  CIspEngineServerVuno* server;
  CPool* records;
  CFifo* queues[8];
  CIspInterruptRing* ring;
  SEMA signals[kSignals];
  bool inFlight[kInFlight];
  // Indexed by source minus 14 like inFlight, which leaves room for one running job per source.
  sJob jobs[kInFlight];
  sJob last;
  u32 slot;
  CPipe* pipe;
  u64 sequence;
  CFifo* held;
};
