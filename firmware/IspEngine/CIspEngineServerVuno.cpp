/*
 * Runs ISP jobs in two stages, each with its own task, record pool and queues. The server takes a
 * request, waits until the resource service grants banks for its sections, loads the registers
 * into them and passes the job to the loop. The loop claims the sections themselves, starts the
 * source and, on the done interrupt, reads the results, calls the client and posts the banks back
 * to the server. That update lets the server load the next waiting request. Queues are chosen by
 * row and column, and each is served in order of arrival.
 */
#include "IspEngine/CIspEngineServerVuno.h"

#include <string.h>

#include "IspEngine/Vuno/CIspOperationVuno.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/PIODMA/CPIODMAVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

CIspEngineServer* CIspEngineServer::pGlobalInstance = nullptr;

namespace {
RESOURCE TakeResource() { return CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0; }
void GiveResource(RESOURCE r) {
  if (r && CResourcePool::instance) CResourcePool::instance->Return(r);
}
// A resource of 0 means none could be had; the scope then runs unlocked.
struct Lock {
  RESOURCE r;
  explicit Lock(RESOURCE res) : r(res) {
    if (r) KS_lockw(r);
  }
  ~Lock() {
    if (r) KS_unlock(r);
  }
};
constexpr u32 kSection26 = 26;
// The order in which the loop ends the jobs of one source-done status word.
constexpr u8 kDoneOrder[22] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 16, 9, 10, 11, 17, 18, 19, 20, 21};
// The interrupt source reported for a job of source 14 + s ended by signal s.
constexpr u32 kSignalSource[18] = {89, 89, 89, 89, 89, 89, 89, 89, 89, 90, 90, 90, 89, 89, 89, 89, 89, 90};
}  // namespace

// ---- server ----

CIspEngineServer::CIspEngineServer(char const* name, CObject* parent, int priority, u32 inputs, u32 conn, u32 r, u32 c,
                                   u32 d)
    : CFilter(name, parent, priority, inputs, 0, 0),
      connections(conn),
      rows(r),
      columns(c),
      depth(d),
      queueDepth(r * c * d) {
  lock = TakeResource();
}

CIspEngineServer::~CIspEngineServer() {
  GiveResource(lock);
  if (pGlobalInstance == this) pGlobalInstance = nullptr;
}

// Builds the parts in the order they need one another: the loop registers with the service in its
// constructor, so the service comes first. pGlobalInstance is set last, so clients find the server
// once its task runs and its inputs are bound; after an early return it is not set here.
CIspEngineServerVuno::CIspEngineServerVuno(char const* name, CObject* parent, int priority, u32 conn, u32 r, u32 c,
                                           u32 d)
    : CIspEngineServer(name, parent, priority, 2, conn, r, c, d), sequence(0), loaded(0), failed(0) {
  for (auto& q : queues) q = nullptr;
  for (auto& p : pipes) p = nullptr;
  service = lumoReadyOrNull(new CIspHwResourceServiceVuno("CIspHWVuno", this, priority - 1, true));
  if (service == nullptr) {
    // Short of memory (logged): no task; its maker deletes it.
    LUMO_ERR("%s: no memory for the hardware resource service", name);
    shortOfMemory = true;
    return;
  }
  _sUserRegInfo info{CIspHwResourceServiceVuno::kTagServer, 0, 0, nullptr};
  slot = service->RegisterOneUser(&info);
  loop = new CIspEngineExeLoopVuno("CIspEngineServerVunoPipeLoop", this, priority - 1, this, r, c, d);
  requests = new CPool((int)queueDepth, sizeof(_sISPEngineUserRequestCmd), 8);
  bool made = loop != nullptr && requests != nullptr && requests->Ready();
  // Each queue is sized for all request records, so even if they all wait in the same one, it has
  // room.
  for (auto& q : queues) {
    q = new CFifo(queueDepth);
    made = made && q != nullptr && q->Ready();
  }
  connectionCount = conn;
  connectionTable = static_cast<sConnection*>(_lumoCalloc(conn ? conn : 1, sizeof(sConnection)));
  for (u32& v : virtualized) v = 0;
  for (u8& b : bankArray) b = 0;
  for (u32 i = 0; i < 2; ++i) {
    pipes[i] = lumoReadyOrNull(new CPipe("CIspEngineServerVunoPipe", this, 10));
    made = made && pipes[i] != nullptr;
  }
  if (!made || connectionTable == nullptr) {
    LUMO_ERR("%s: no memory for its loop, queues or pipes", name);
    shortOfMemory = true;
    return;
  }
  Spawn(8192, 0, nullptr, false);
  Setup();
  Start();
  for (u32 i = 0; i < 2; ++i) BindInput(i, pipes[i]);
  pGlobalInstance = this;
}

// The loop goes first, because its destructor still unregisters from the service.
CIspEngineServerVuno::~CIspEngineServerVuno() {
  delete loop;
  if (service != nullptr) service->UnRegisterOneUser(slot);
  delete service;
  for (u32 i = 0; i < 2; ++i) BindInput(i, nullptr);
  Stop();
  for (auto& q : queues) delete q;
  delete requests;
  _lumoFree(connectionTable);
  for (auto& p : pipes) delete p;
}

int CIspEngineServerVuno::Info() const {
  CObject::Info();
  CLogger::Print("  out = %zu, avail = %zu\n", (size_t)(queueDepth - requests->Count()), (size_t)requests->Count());
  for (u32 q = 0; q < kQueues; ++q) {
    auto* r = static_cast<_sISPEngineUserRequestCmd*>(queues[q]->PeekByIndex(0));
    if (r != nullptr)
      CLogger::Print("  conn, req, user src = %d %u %u %u\n", (int)r->connection, r->configIndex, r->userValue,
                     r->source);
  }
  return 0;
}

int CIspEngineServerVuno::CreateUserConnection(void* context, IspUserCallback1 callback1,
                                               IspUserInterruptCallback callback) {
  Lock l(lock);
  for (u32 i = 0; i < connectionCount; ++i)
    if (!connectionTable[i].inUse) {
      connectionTable[i] = {context, callback1, callback, 1};
      return (int)i;
    }
  return -1;
}

void CIspEngineServerVuno::DeleteUserConnection(int index) {
  Lock l(lock);
  if (index >= 0 && (u32)index < connectionCount) connectionTable[index] = {nullptr, nullptr, nullptr, 0};
}

void CIspEngineServerVuno::SetSectionVirtualization(u32 section, bool on) {
  if (section < kIspSectionCount) virtualized[section] = on ? 1 : 0;
}
bool CIspEngineServerVuno::CheckSectionVirtualized(u32 section) {
  return section < kIspSectionCount && virtualized[section];
}

// Copies the payload into the message, so callers may pass locals; size has to fit the message's
// payload.
void CIspEngineServerVuno::Post(u32 pin, void const* payload, u32 size) {
  lumoMsg m{};
  m.header = lumoMsgHeader(LUMO_MSG_DATA, sequence++, size);
  memcpy(m.payload, payload, size);
  pipes[pin]->Post(&m, -1);
}

// Runs in the caller's task: checks the request, copies it into a pool record and posts the
// record's address. With 4 rows and 2 columns, row 2 of column 1 is queue 2 + 4 x 1 = 6 and
// passes, while row 0 of column 2 is 8 and is refused. The 64-bit sum keeps large values from
// wrapping into range.
int CIspEngineServerVuno::SendUserRequest(_sISPEngineUserRequestCmd const* request) {
  if (request == nullptr) return -1;
  if (request->connection >= connectionCount || !connectionTable[request->connection].inUse) {
    LUMO_ERR("request on connection %u, which is not open\n", request->connection);
    return -1;
  }
  // The queue is row + rows x column: any pair below the grid's queue count
  // (the warp's source 26 asks for row 2, column 0).
  if (u64(request->row) + u64(rows) * request->column >= u64(rows) * columns ||
      request->sectionCount > kIspSectionCount ||
      request->fdSectionCount > 4) {
    LUMO_ERR("request refused: queue %u/%u or %u sections out of range\n", request->row, request->column,
             request->sectionCount);
    return -1;
  }
  void* record;
  {
    Lock l(lock);
    record = requests->Get();
  }
  if (record == nullptr) {
    LUMO_ERR("more than %u requests outstanding\n", queueDepth);
    return -1;
  }
  memcpy(record, request, sizeof(*request));
  Post(0, &record, sizeof(record));
  return 0;
}

// The loop calls this when it is done with a job's banks. A count of 0 is allowed with null arrays
// and still makes the server try to power off a domain.
int CIspEngineServerVuno::SendRegisterBankUpdate(u8 const* sections, u32 count, u8 const* banks) {
  sIspBankUpdate u{};
  u.count = count > kIspSectionCount ? kIspSectionCount : count;
  if (u.count) {
    memcpy(u.sections, sections, u.count);
    memcpy(u.banks, banks, u.count);
  }
  Post(1, &u, sizeof(u));
  return 0;
}

// A job that cannot run is given up: its banks go back and its client hears
// that it ended without a completion.
void CIspEngineServerVuno::Fail(_sISPEngineUserRequestCmd* r, u8 const* banks, char const* why) {
  LUMO_ERR("job of source %u (connection %u, configuration %u) given up: %s\n", r->source, r->connection,
           r->configIndex, why);
  failed++;
  // The banks are released directly, as a job given up here has no completion in the loop to post
  // their update. The callback then runs with the server's lock held, because DataProcessor took
  // it before TryStart.
  if (banks != nullptr) service->ReleaseBankSections(r->sections, r->sectionCount, banks, 0, slot);
  sConnection const& c = connectionTable[r->connection < connectionCount ? r->connection : 0];
  if (c.callback != nullptr) c.callback(c.context, kIspIrqJobEndedA, 0, r->configIndex, r->userValue);
}

// Loads the request into the banks granted in bankArray and hands it to the loop.
bool CIspEngineServerVuno::TryStart(_sISPEngineUserRequestCmd* r) {
  // banks[i] belongs to sections[i]. The copy stays with this job, since bankArray is refilled by
  // the next acquisition. Whether the start succeeds or fails, the caller returns the request
  // record, because the loop gets its own copy of what it needs.
  u8 banks[kIspSectionCount];
  memcpy(banks, bankArray, sizeof(banks));
  u32 bank = r->sectionCount ? banks[0] : 0;
  if (r->config->IsOperation()) {
    // An operation brings its own PIO list for the bank of its first section.
    if (static_cast<CIspOperationVuno*>(r->config)->WriteRegisterFromPIO(bank & 1) != 0) {
      Fail(r, banks, "its PIO list could not be written into the bank");
      return false;
    }
  }
  CIspHWRegConfig* hw = nullptr;
  for (u32 i = 0; i < r->sectionCount && !r->config->IsOperation(); ++i) {
    hw = CIspHWRegConfig::pHWBank[banks[i] & 1];
    if (hw == nullptr || hw->CopySectionFrom(r->config, r->sections[i], true, true, true) != 0) {
      Fail(r, banks, "its registers could not be written into the bank");
      return false;
    }
    if (r->sections[i] == kSection26 && r->fdConfig != nullptr && r->fdSectionCount > 0 &&
        CIspFDRegConfig::pHWBank[banks[i] & 1])
      CIspFDRegConfig::pHWBank[banks[i] & 1]->CopySectionFrom(r->fdConfig, r->fdSections[0], true, true, false);
  }
  if (r->dma != nullptr) {
    CISPRegAction* a = r->dma->Action();
    CIspHWRegConfig* first = CIspHWRegConfig::pHWBank[bank & 1];
    for (u32 i = 0; i < a->actionCount; ++i) first->WriteRegValue(a->actions[i].offset, a->actions[i].value);
    // The manager's packets (its patch tables among them) address bank 0:
    // a job loaded into bank 1 has them written there, not into the bank a
    // job may be running from.
    if (bank & 1)
      for (u32 at = 0; at < a->pioUsed;) {
        auto* h = reinterpret_cast<PIODMA_PacketHeader_u*>(a->pio + at);
        CPIODMA::PacketPIOUpdateBank(1, h);
        // A packet takes count + 2 entries, so after one at 0 with a count of 4 the next header is
        // at 6.
        at += h->bits.count + 2;
      }
    int pio = a->pioUsed ? first->WriteRegisterFromPIOPackets(a->pio, a->pioUsed, a->pioPackets, 0) : 0;
    // Cleared before the result is looked at, so the manager is empty for its next job even when
    // this one fails.
    a->Clear();
    if (pio != 0) {
      Fail(r, banks, "its DMA packets could not be written");
      return false;
    }
    for (u32 i = 0; i < r->sectionCount; ++i)
      if (r->sections[i] == kSection26) r->dma->WriteFDDmasToHW(bank);
  }
  sConnection const& c = connectionTable[r->connection];
  _sIspRequest q{r->config,    r->fdConfig, c.context, c.callback, c.callback1, r->configIndex,
                 r->userValue, r->column,   r->row,    0,          r->extra};
  // A loop without a free job record is asked again as records free.
  for (u32 t = 0;
       loop->SendHWRequest(r->source, &q, r->sections, banks, r->sectionCount, r->fdSections, r->fdSectionCount) != 0;
       ++t) {
    if (t == 0) LUMO_WRN("no free job record in the loop: waiting for one\n");
    if (t >= kRecordGiveUpTicks) {
      Fail(r, banks, "no job record freed");
      return false;
    }
    KS_delay(0, 1);
  }
  loaded++;
  return true;
}

// Pin 0 brings new requests, pin 1 the banks of finished jobs. A request that cannot have its
// banks waits in its queue, and pin 1 is what gets it started later. A record goes back to the
// pool once its start was tried, or at once if it has no configuration.
int CIspEngineServerVuno::DataProcessor(unsigned long pin, unsigned long size, void* data) {
  if (pin == 0 && size >= sizeof(void*)) {
    _sISPEngineUserRequestCmd* r;
    memcpy(&r, data, sizeof(r));
    Lock l(lock);
    if (r->config == nullptr) {
      requests->Return(r);
      return 0;
    }
    CFifo* q = queues[(r->row + rows * r->column) % kQueues];
    // A request behind others waits even if its banks are free, which keeps the order within a
    // queue. The acquisition is not tried then, so no bank is taken for a job that does not start.
    if (q->Count() != 0 ||
        !service->AcquireBankSections(r->sections, r->sectionCount, bankArray, 0, slot, false, true)) {
      q->Put(r);
      return 0;
    }
    TryStart(r);
    requests->Return(r);
    return 0;
  }
  if (pin == 1 && size >= sizeof(sIspBankUpdate)) {
    sIspBankUpdate u;
    memcpy(&u, data, sizeof(u));
    Lock l(lock);
    if (u.count != 0) {
      service->ReleaseBankSections(u.sections, u.count, u.banks, 0, slot);
      // The banks are released before the queues are looked at. Each queue gets one try with its
      // oldest request, which leaves the queue after its banks were granted; the others wait for
      // the next update.
      for (u32 qi = 0; qi < kQueues; ++qi) {
        auto* r = static_cast<_sISPEngineUserRequestCmd*>(queues[qi]->PeekByIndex(0));
        if (r == nullptr ||
            !service->AcquireBankSections(r->sections, r->sectionCount, bankArray, 0, slot, false, true))
          continue;
        queues[qi]->Get();
        TryStart(r);
        requests->Return(r);
      }
    }
    // Power is taken off last, after waiting requests had their chance to acquire sections, and
    // each section is switched off in both banks.
    u32 n = 0;
    u32 const* off = service->PowerOffOneDomain(1, &n);
    for (u32 i = 0; i < n && off != nullptr; ++i)
      for (u32 b = 0; b < 2; ++b)
        if (CIspHWRegConfig::pHWBank[b]) CIspHWRegConfig::pHWBank[b]->PowerOffSection(off[i]);
  }
  return 0;
}

// ---- execution loop ----

CIspEngineExeLoop::CIspEngineExeLoop(char const* name, CObject* parent, int priority, u32 r, u32 c, u32 d)
    : CFilter(name, parent, priority, 1, 0, 0), rows(r), columns(c), depth(d) {
  lock = TakeResource();
}
CIspEngineExeLoop::~CIspEngineExeLoop() { GiveResource(lock); }

CIspEngineExeLoopVuno::CIspEngineExeLoopVuno(char const* name, CObject* parent, int priority, CIspEngineServerVuno* s,
                                             u32 r, u32 c, u32 d)
    : CIspEngineExeLoop(name, parent, priority, r, c, d), server(s), sequence(0), held(nullptr) {
  u32 count = r * c * d;
  records = new CPool((int)count, sizeof(sJob), 8);
  for (auto& q : queues) q = new CFifo(count);
  ring = new CIspInterruptRing("IspExeRing", this, 100);
  for (u32 i = 0; i < kSignals; ++i) {
    if (CSignalPool::instance) CSignalPool::instance->Acquire();
    signals[i] = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
  }
  for (bool& f : inFlight) f = false;
  memset(&last, 0, sizeof(last));
  Spawn(4096, kSignals, signals, false);
  // A job whose sections another user holds waits in its queue; the loop
  // claims them without waiting and asks to hear of their release. Its done
  // signal is also its release semaphore: sections given back by a user
  // that is not a job of this loop (the depth engine, between its passes)
  // start the waiting jobs; without it nothing would, once every job of the
  // ISP waits behind that claim.
  _sUserRegInfo info{CIspHwResourceServiceVuno::kTagLoop, signals[kDoneSignal], signals[kDoneSignal], ring};
  slot = s->ResourceService()->RegisterOneUser(&info);
  Setup();
  Start();
  pipe = new CPipe("CIspEngineExeLoopVunoPipe", this, 10);
  BindInput(0, pipe);
}

// Unregistering comes first, so the service has let go of the ring and the signals by the time
// they are gone.
CIspEngineExeLoopVuno::~CIspEngineExeLoopVuno() {
  server->ResourceService()->UnRegisterOneUser(slot);
  BindInput(0, nullptr);
  Stop();
  delete pipe;
  delete ring;
  HoldRecords(false);
  delete records;
  for (auto& q : queues) delete q;
  // The signals went back with the task: an IO object owns what it waits on.
}

int CIspEngineExeLoopVuno::Info() const {
  CObject::Info();
  u32 count = rows * columns * depth;
  CLogger::Print("  out = %zu, avail = %zu\n", (size_t)(count - records->Count()), (size_t)records->Count());
  for (u32 i = 0; i < kInFlight; ++i)
    if (inFlight[i]) CLogger::Print("  No %u source, bank = %u %u \n", i, jobs[i].source, jobs[i].bank);
  return 0;
}

// Takes the free records out of the pool, so that SendHWRequest finds none and the server waits.
// Records in use at the time come back to the pool as usual. Repeating either call changes
// nothing.
void CIspEngineExeLoopVuno::HoldRecords(bool hold) {
  if (hold && held == nullptr) {
    held = new CFifo(rows * columns * depth);
    while (void* r = records->Get()) held->Put(r);
  } else if (!hold && held != nullptr) {
    while (void* r = held->Get()) records->Return(r);
    delete held;
    held = nullptr;
  }
}

// Called from the server's task. Copies everything into a record, so the caller's arrays may be
// locals, and posts the record's address to the loop. 0xFFFFFFFF means that no record was free and
// nothing was sent.
u32 CIspEngineExeLoopVuno::SendHWRequest(u32 source, _sIspRequest const* request, u8 const* sections, u8 const* banks,
                                         u32 count, u8 const* fdSections, u32 fdCount, u32, u32) {
  sJob* job;
  {
    Lock l(lock);
    job = static_cast<sJob*>(records->Get());
  }
  if (job == nullptr) return 0xFFFFFFFFu;
  memset(job, 0, sizeof(*job));
  job->marker = 1;
  job->request = *request;
  job->source = source;
  job->count = count > kIspSectionCount ? kIspSectionCount : count;
  job->fdCount = fdCount > 4 ? 4 : fdCount;
  if (job->count) {
    memcpy(job->sections, sections, job->count);
    memcpy(job->banks, banks, job->count);
  }
  if (job->fdCount) memcpy(job->fdSections, fdSections, job->fdCount);
  job->bank = job->count ? banks[0] : 0;
  struct {
    u32 marker;
    u32 pad;
    sJob* job;
  } payload{1, 0, job};
  lumoMsg m{};
  m.header = lumoMsgHeader(LUMO_MSG_DATA, sequence++, sizeof(payload));
  memcpy(m.payload, &payload, sizeof(payload));
  pipe->Post(&m, -1);
  return 0;
}

void CIspEngineExeLoopVuno::ReturnRecord(sJob* job) {
  Lock l(lock);
  records->Return(job);
}

int CIspEngineExeLoopVuno::DataProcessor(unsigned long, unsigned long size, void* data) {
  struct {
    u32 marker;
    u32 pad;
    sJob* job;
  } payload;
  if (size < sizeof(payload)) return 0;
  memcpy(&payload, data, sizeof(payload));
  if (payload.marker != 1 || payload.job == nullptr) return 0;
  Receive(payload.job);
  return 0;
}

// A job already has its banks here, but its sections may still be in use, so it is queued unless
// it can claim them at once. As in the server, it also waits behind earlier jobs of its queue.
void CIspEngineExeLoopVuno::Receive(sJob* job) {
  job->queued = IspTimeCodeGet();
  CFifo* q = queues[(job->request.row + rows * job->request.column) % 8];
  CIspHwResourceServiceVuno* s = server->ResourceService();
  if (q->Count() != 0 || !s->ClaimSectionsInBank(job->sections, job->count, 0, slot, false, true)) {
    q->Put(job);
    return;
  }
  StartJob(job);
  // The record can go at once, because StartJob copied the job into jobs[].
  ReturnRecord(job);
}

void CIspEngineExeLoopVuno::StartJob(sJob* job) {
  job->started = IspTimeCodeGet();
  CIspHwResourceServiceVuno* s = server->ResourceService();
  CIspHWRegConfig* cfg = job->request.config;
  if (cfg == nullptr) {
    s->ReleaseSectionsInBank(job->sections, job->count, 0, slot);
    return;
  }
  // The caller has claimed the sections. The routing is first reset with kIspNoDestination and
  // then built up from the destination of each section, so the routes are set from scratch for
  // this job.
  s->DataDestinationConfig(slot, job->source, kIspNoDestination, job->bank);
  cfg->WriteMergeXFDToHW(job->bank);
  for (u32 i = 0; i < job->count; ++i) {
    u32 sec = job->sections[i];
    cfg->WritePipeSelToHW(sec, job->banks[i]);
    if (sec < kIspSectionCount && gIspSectionDestination[sec] != 0)
      s->DataDestinationConfig(slot, job->source, gIspSectionDestination[sec], job->bank);
    if (sec == kSection26 && job->request.fdConfig != nullptr && job->fdCount &&
        CIspFDRegConfig::pHWBank[job->banks[i] & 1])
      CIspFDRegConfig::pHWBank[job->banks[i] & 1]->CopySectionFrom(job->request.fdConfig, job->fdSections[0], true,
                                                                   true, true);
  }
  // jobs[] and inFlight[] are indexed by source - 14: source 14 is entry 0 and source 36 entry 22.
  // A source outside that range gives back its sections and banks instead of starting.
  if (job->source < 14 || job->source >= 37) {
    LUMO_ERR("source %u cannot be in flight: not started\n", job->source);
    s->ReleaseSectionsInBank(job->sections, job->count, 0, slot);
    server->SendRegisterBankUpdate(job->sections, job->count, job->banks);
    return;
  }
  // The entry is filled and flagged before SourceGo, because a completion is dropped when it finds
  // no job in flight.
  jobs[job->source - 14] = *job;
  inFlight[job->source - 14] = true;
  s->SourceGo(slot, job->source, job->bank);
}

// Signal s stands for source 14 + s, so signal 9 ends the job of source 23 and reports 90 from
// kSignalSource. The sections are released before the client hears of it, and no results are read
// on this path. A signal without a job in flight does nothing.
void CIspEngineExeLoopVuno::EndBySignal(u32 sIndex) {
  u32 k = sIndex;
  if (!inFlight[k]) return;
  sJob& j = jobs[k];
  server->ResourceService()->ReleaseSectionsInBank(j.sections, j.count, 0, slot);
  if (j.request.callback)
    j.request.callback(j.request.context, kSignalSource[sIndex], 0, j.request.configIndex, j.request.userValue);
  inFlight[k] = false;
}

// Ends the jobs named by the status bits, bit b being source 14 + b. Several may end at once, in
// the order of kDoneOrder: for 0x1200, bits 9 and 12, source 26 is ended before source 23. Bits
// without a job in flight are passed over.
void CIspEngineExeLoopVuno::SourceDone(sInterruptBufferNode const& node) {
  if (node.source != kIspIrqSourceDone) return;
  for (u8 b : kDoneOrder) {
    if (!(node.status & (1u << b)) || !inFlight[b]) continue;
    sJob& j = jobs[b];
    j.done = IspTimeCodeGet();
    CIspHwResourceServiceVuno* s = server->ResourceService();
    // The sections are given up at once, but the banks are kept until the end of the loop body,
    // after the results have been read.
    s->ReleaseSectionsInBank(j.sections, j.count, 0, slot);
    CIspHWRegConfig* cfg = j.request.config;
    if (cfg != nullptr && cfg->IsOperation()) {
      // An operation collects its results in one call, given the context that StartAnOperatoin put
      // into extra. Setting cfg to null then skips the reading by section below.
      cfg->ReadAllResultFromHW(j.bank, reinterpret_cast<void*>(static_cast<uintptr_t>(j.request.extra)));
      cfg = nullptr;
    }
    for (u32 i = 0; i < j.count && cfg != nullptr; ++i) {
      cfg->ReadResultFromHW(j.sections[i], j.banks[i]);
      if (j.sections[i] == kSection26 && j.request.fdConfig != nullptr)
        static_cast<CIspFDRegConfigVuno*>(j.request.fdConfig)->ReadResultFromHW(j.fdSections[0], j.banks[i]);
    }
    // Called after the results are in, so the client can use them from here on. It gets its own
    // bit alone, even when the node's status has several.
    if (j.request.callback)
      j.request.callback(j.request.context, kIspIrqSourceDone, 1u << b, j.request.configIndex, j.request.userValue);
    inFlight[b] = false;
    j.returned = IspTimeCodeGet();
    last = j;
    server->SendRegisterBankUpdate(j.sections, j.count, j.banks);
  }
}

// Tries the oldest job of each queue once. A job leaves its queue after its sections are claimed,
// so one that cannot start keeps its place.
void CIspEngineExeLoopVuno::StartQueued() {
  CIspHwResourceServiceVuno* s = server->ResourceService();
  for (auto* q : queues) {
    auto* job = static_cast<sJob*>(q->PeekByIndex(0));
    if (job == nullptr || !s->ClaimSectionsInBank(job->sections, job->count, 0, slot, false, true)) continue;
    q->Get();
    StartJob(job);
    ReturnRecord(job);
  }
}

int CIspEngineExeLoopVuno::SignalProcessor(long semaphore) {
  u32 s = kSignals;
  for (u32 i = 0; i < kSignals; ++i)
    if (signals[i] == semaphore) s = i;
  // The first 18 signals each end one source's job, matching the entries of kSignalSource.
  if (s < 18) EndBySignal(s);
  // The ring is emptied on each wake-up, whichever signal came, since one signal may stand for
  // several nodes.
  sInterruptBufferNode n;
  while (ring->Pop(&n)) SourceDone(n);
  // Each wake-up (a job's end, a source done, sections released elsewhere)
  // tries the queued jobs.
  StartQueued();
  return 0;
}
