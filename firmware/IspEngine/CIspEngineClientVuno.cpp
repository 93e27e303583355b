/*
 * Turns a client's calls into jobs for the engine server and passes the server's completions on to
 * registered callbacks. The base class keeps a callback list and an enable count per interrupt
 * source; the derived class keeps, per configuration, the routing from which a job's section list
 * is made. Destinations are chosen first, then SourceGo packs configuration, sections and DMAs
 * into one request. Completions return through ISRCallbackWithSource, which passes them on while
 * the source is unmasked.
 */
#include "IspEngine/CIspEngineClientVuno.h"

#include <string.h>

#include "IspEngine/Vuno/CIspOperationVuno.h"
#include "lumo/CBundle.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

// Builds each free list backwards so that node 1 ends up at its head. A handle is source << 8 | k
// with k from 1 to 16, so node 3 of source 2 is 0x203 and 0 stays free to mean failure. The counts
// start at 0, which leaves each source masked until Unmask is called.
CIspEngineClient::CIspEngineClient(char const* name, CObject* parent) : CObject(name, parent) {
  lock = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
  for (u32 s = 0; s < kIspIrqSourceCount; ++s) {
    sSource& src = sources[s];
    src.freeList = nullptr;
    src.used = nullptr;
    for (u32 k = kCallbacksPerSource; k >= 1; --k) {
      sNode& n = src.nodes[k - 1];
      n = {s << 8 | k, src.freeList, nullptr, nullptr};
      src.freeList = &n;
    }
    counts[s] = 0;
  }
}

CIspEngineClient::~CIspEngineClient() {
  if (lock && CResourcePool::instance) CResourcePool::instance->Return(lock);
}

// Moves a node from the free list to the head of the used list, so the newest callback is called
// first. Returns 0 for a bad source, a null callback or when all 16 nodes of the source are taken.
u32 CIspEngineClient::InterruptRegister(u32 source, IspClientCallback callback, void* context) {
  if (source >= kIspIrqSourceCount || callback == nullptr) return 0;
  sSource& s = sources[source];
  sNode* n = s.freeList;
  if (n == nullptr) return 0;
  s.freeList = n->next;
  n->callback = callback;
  n->context = context;
  n->next = s.used;
  s.used = n;
  return n->handle;
}

void CIspEngineClient::InterruptUnregister(u32 handle) {
  u32 source = (handle >> 8) & 0xFF;
  // Handle 0 has to be refused by itself, since it would decode to source 0.
  if (source >= kIspIrqSourceCount || handle == 0) return;
  // Walking by pointer to the link lets the head and a middle node be unlinked alike. A handle
  // that is not in use matches nothing and changes nothing.
  for (sNode** p = &sources[source].used; *p; p = &(*p)->next)
    if ((*p)->handle == handle) {
      sNode* n = *p;
      *p = n->next;
      n->next = sources[source].freeList;
      n->callback = nullptr;
      sources[source].freeList = n;
      return;
    }
}

void CIspEngineClient::Unmask(u32 source) {
  if (source < kIspIrqSourceCount) counts[source]++;
}
// Calls nest: after two Unmask calls it takes two Mask calls to stop the callbacks. The count
// stays at 0 rather than wrapping, so surplus calls have no effect.
void CIspEngineClient::Mask(u32 source) {
  if (source < kIspIrqSourceCount && counts[source] > 0) counts[source]--;
}

// Arrives with source before status and calls the registered functions with status before source.
// Returns true for a masked or unknown source too.
bool CIspEngineClient::ISRCallbackWithSource(void* client, u32 source, u32 status, u32 configIndex, u32 userValue) {
  auto* self = static_cast<CIspEngineClient*>(client);
  if (self == nullptr || source >= kIspIrqSourceCount || self->counts[source] == 0) return true;
  for (sNode* n = self->sources[source].used; n; n = n->next)
    n->callback(n->context, status, source, configIndex, userValue);
  return true;
}

// ---- this generation ----

CIspEngineClientVuno::CIspEngineClientVuno(char const* name, CObject* parent, u32 n)
    : CIspEngineClient(name, parent), count(n) {
  // A size of 0 still allocates one entry, so a null pointer means that memory ran out and not
  // that no configuration was asked for.
  configs = static_cast<CIspHWRegConfigVuno**>(_lumoCalloc(n ? n : 1, sizeof(void*)));
  fdConfigs = static_cast<CIspFDRegConfigVuno**>(_lumoCalloc(n ? n : 1, sizeof(void*)));
  dmas = static_cast<CISPLogicalDMAManagerVuno**>(_lumoCalloc(n ? n : 1, sizeof(void*)));
  routing = static_cast<sRouting*>(_lumoCalloc(n ? n : 1, sizeof(sRouting)));
  // With count and n at 0 the loop below is skipped and later index checks refuse each index, so
  // the missing arrays are not touched.
  if (configs == nullptr || fdConfigs == nullptr || dmas == nullptr || routing == nullptr) {
    LUMO_ERR("%s: no memory for %u configurations\n", name, (unsigned)n);
    count = 0;
    n = 0;
  }
  char label[48];
  for (u32 i = 0; i < n; ++i) {
    lumo_snprintf(label, sizeof(label), "%s_Reg%d", name, (int)i);
    configs[i] = new CIspHWRegConfigVuno(label, this, 0, 0);
    dmas[i] = new CISPLogicalDMAManagerVuno(label, this);
    lumo_snprintf(label, sizeof(label), "%s_FD%d", name, (int)i);
    fdConfigs[i] = new CIspFDRegConfigVuno(label, this, 0, 0);
    for (u32 s = 0; s < kIspDataSourceCount; ++s) InputSections(routing[i], s);
  }
  configPool = new CIndexPool(n ? n : 1);
  dmaPool = new CIndexPool(n ? n : 1);
  ownConfig = new CIspHWRegConfigVuno(name, this, 0, 0);
  ownFD = new CIspFDRegConfigVuno(name, this, 0, 0);
  connection = -1;
  // Ready does not look at the connection; the job calls refuse while it is negative.
  if (CIspEngineServer::pGlobalInstance != nullptr)
    connection = CIspEngineServer::pGlobalInstance->CreateUserConnection(this, nullptr, &ISRCallbackWithSource);
  if (connection < 0) LUMO_ERR("no connection to the engine server\n");
}

bool CIspEngineClientVuno::Ready() const {
  if (!InTree() || configs == nullptr || fdConfigs == nullptr || dmas == nullptr || routing == nullptr) return false;
  for (u32 i = 0; i < count; ++i)
    if (configs[i] == nullptr || !configs[i]->Ready() || fdConfigs[i] == nullptr || !fdConfigs[i]->InTree() ||
        dmas[i] == nullptr || !dmas[i]->InTree() || dmas[i]->Action() == nullptr)
      return false;
  return configPool != nullptr && configPool->Entries() != 0 && dmaPool != nullptr && dmaPool->Entries() != 0 &&
         ownConfig != nullptr && ownConfig->Ready() && ownFD != nullptr && ownFD->InTree();
}

// Closes the connection before anything is freed, so the server's table no longer points at this
// client while its configurations go.
CIspEngineClientVuno::~CIspEngineClientVuno() {
  if (connection >= 0 && CIspEngineServer::pGlobalInstance)
    CIspEngineServer::pGlobalInstance->DeleteUserConnection(connection);
  for (u32 i = 0; i < count; ++i) {
    if (configs != nullptr) delete configs[i];
    if (fdConfigs != nullptr) delete fdConfigs[i];
    if (dmas != nullptr) delete dmas[i];
  }
  _lumoFree(configs);
  _lumoFree(fdConfigs);
  _lumoFree(dmas);
  _lumoFree(routing);
  delete configPool;
  delete dmaPool;
  delete ownConfig;
  delete ownFD;
  delete dumpBundle;
}

void CIspEngineClientVuno::InputSections(sRouting& r, u32 source) {
  memset(r.used[source], 0, kIspSectionCount);
  u32 s[2];
  u32 n = IspSourceInputSections(source, s);
  for (u32 i = 0; i < n; ++i) r.used[source][s[i]] = 1;
}

// Returns kNoDma when the pool gives nothing in range. The check matters with no configurations:
// the pool is still made with one entry, whose index cannot be below a count of 0.
// ConfigIndexReturn ignores kNoDma by the same check.
long CIspEngineClientVuno::ConfigIndexGet() {
  if (lock) KS_lockw(lock);
  long i = configPool->Get();
  if (lock) KS_unlock(lock);
  return i < 0 || (u32)i >= count ? (long)kNoDma : i;
}
void CIspEngineClientVuno::ConfigIndexReturn(long i) {
  if (lock) KS_lockw(lock);
  if (i >= 0 && (u32)i < count) configPool->Return((unsigned long)i);
  if (lock) KS_unlock(lock);
}
long CIspEngineClientVuno::DmaIndexGet() {
  if (lock) KS_lockw(lock);
  long i = dmaPool->Get();
  if (lock) KS_unlock(lock);
  return i < 0 || (u32)i >= count ? (long)kNoDma : i;
}
void CIspEngineClientVuno::DmaIndexReturn(long i) {
  if (lock) KS_lockw(lock);
  if (i >= 0 && (u32)i < count) dmaPool->Return((unsigned long)i);
  if (lock) KS_unlock(lock);
}

u32 CIspEngineClientVuno::Route(u32 c, u32 source) const {
  return c < count && source < kIspDataSourceCount ? routing[c].route[source] : 0;
}
bool CIspEngineClientVuno::SectionUsed(u32 c, u32 source, u32 section) const {
  return c < count && source < kIspDataSourceCount && section < kIspSectionCount && routing[c].used[source][section];
}

// Destinations add up: each call ORs in its route bits and flags the destination's section, if it
// has one. kIspNoDestination is the way back: it clears bit 0 and the destination bits and
// restores the input sections, while other route bits stay.
int CIspEngineClientVuno::DataDestinationConfig(u32 source, u32 destination, u32 c) {
  if (source >= kIspDataSourceCount || destination > kIspLastDestination || c >= count) {
    LUMO_ERR("routing of source %u to %u on configuration %u refused\n", source, destination, c);
    return -1;
  }
  sRouting& r = routing[c];
  if (destination == kIspNoDestination) {
    r.route[source] &= ~(1u | kRouteDestinationBits);
    InputSections(r, source);
    return 0;
  }
  u32 bits = IspDestinationRouteBits(destination);
  if (bits == 0) {
    LUMO_ERR("destination %u of source %u is not one\n", destination, source);
    return -1;
  }
  r.route[source] = (r.route[source] | bits) & ~1u;
  int s = IspDestinationSection(destination);
  if (s >= 0) r.used[source][s] = 1;
  return 0;
}

// Checks neither index; SourceGo does so first. out needs room for kIspSectionCount bytes.
u32 CIspEngineClientVuno::SectionsOf(u32 c, u32 source, u8* out) const {
  u32 n = 0;
  for (u32 s = 0; s < kIspSectionCount; ++s)
    if (routing[c].used[source][s]) out[n++] = (u8)s;
  return n;
}

// A debugging aid: the job's DMA buffers and register action, its
// configuration and its source and sections, as the bundle "PipeDump".
void CIspEngineClientVuno::DumpJob(u32 source, u32 c, CISPLogicalDMAManagerVuno* dma, u8 const* sections, u32 n) {
  // The former bundle goes first, so a pointer got from DumpBundle is valid until the next dump,
  // and a job without DMAs leaves none.
  delete dumpBundle;
  dumpBundle = nullptr;
  if (dma == nullptr) return;
  u64 total = 0;
  for (u32 i = 0; i < n; ++i) total += dma->GetWholeDMASizeBySection(sections[i]);
  // The bundle size is a u32, with 0x100000 bytes added for everything but the DMA buffers. A
  // total of 0xFFEFFFFF just fits; 0xFFF00000 would give 0x100000000 and is refused, which the
  // 64-bit sum makes visible.
  if (total + 0x100000 > 0xFFFFFFFFull) {
    LUMO_ERR("job of source %u: its %llu DMA bytes are too many to dump\n", source, (unsigned long long)total);
    return;
  }
  dumpBundle = new CBundle(6, 500, (u32)(total + 0x100000), "PipeDump", 8);
  if (dumpBundle->Block() == nullptr) {
    delete dumpBundle;
    dumpBundle = nullptr;
    return;
  }
  int result = 0;
  u32 dir = dumpBundle->CreateDir("VunoDma", 7, 0);
  for (u32 i = 0; i < n; ++i)
    if (dma->DumpDMABySection(sections[i], dumpBundle, dir) != 0) result = -1;
  if (dma->DumpAction(dumpBundle, dir) != 0) result = -1;
  if (configs[c]->DumpConfig(dumpBundle) != 0) result = -1;
  dir = dumpBundle->CreateDir("VunoSource", 10, 0);
  char text[16 + 8 * kIspSectionIdCount];
  int at = lumo_snprintf(text, sizeof(text), "source = %d\ndst = [", (int)source - 14);
  for (u32 i = 0; i < n && at > 0 && (u32)at < sizeof(text); ++i)
    at += lumo_snprintf(text + at, sizeof(text) - (u32)at, "%d, ", (int)sections[i]);
  if (at > 0 && (u32)at < sizeof(text)) at += lumo_snprintf(text + at, sizeof(text) - (u32)at, "]\n");
  u32 textBytes = at > 0 && (u32)at < sizeof(text) ? (u32)at : (u32)sizeof(text) - 1;
  u32 f = dumpBundle->CreateFile("SourceGo.py", 11, textBytes, dir, 0);
  if (f == CBundle::kFree || dumpBundle->WriteFile(f, textBytes, text, 0, false) != 0) result = -1;
  u32 words[1 + 25];  // the source and destinations 535-559
  u32 w = 0;
  words[w++] = source - 14;
  // Writes each destination whose section the job takes, as an offset from 535: destination 540
  // becomes 5. The break keeps it to one word per destination, so 26 words suffice.
  for (u32 d = 535; d < 560; ++d) {
    int s = IspDestinationSection(d);
    if (s < 0) continue;
    for (u32 i = 0; i < n; ++i)
      if (sections[i] == (u32)s) {
        words[w++] = d - 535;
        break;
      }
  }
  f = dumpBundle->CreateFile("SourceGo.bin", 12, w * 4, dir, 0);
  if (f == CBundle::kFree || dumpBundle->WriteFile(f, w * 4, words, 0, false) != 0) result = -1;
  dumpBundle->FlushAll();
  if (result != 0) LUMO_ERR("job of source %u: the dump is incomplete (no room in the bundle)\n", source);
}

// Checks the indices, fills a request on the stack and sends it. The server copies the request
// itself but keeps the pointers to the configuration and DMA manager, so both must stay alive and
// unchanged until the job has ended.
int CIspEngineClientVuno::SourceGo(u32 source, u32 c, u32 dmaIndex, u32 userValue, u32 column, u32 row, bool dump) {
  CIspEngineServer* server = CIspEngineServer::pGlobalInstance;
  if (source >= kIspDataSourceCount || c >= count || (dmaIndex != kNoDma && dmaIndex >= count) || server == nullptr ||
      connection < 0) {
    LUMO_ERR("job of source %u on configuration %u (DMAs %u) refused\n", source, c, dmaIndex);
    return -1;
  }
  _sISPEngineUserRequestCmd r{};
  r.connection = (u32)connection;
  r.configIndex = c;
  r.userValue = userValue;
  r.row = row;
  r.column = column;
  r.config = configs[c];
  r.marker = 1;
  r.source = source;
  r.dma = dmaIndex == kNoDma ? nullptr : dmas[dmaIndex];
  r.sectionCount = SectionsOf(c, source, r.sections);
  if (r.dma != nullptr) {
    CISPRegAction* a = r.dma->Action();
    // Convert2HWActionForSection adds to the manager's register action. If the second of two
    // sections does not fit, the first has already been added, so these three counters are saved
    // and put back to drop it.
    u32 actions = a->actionCount, used = a->pioUsed, packets = a->pioPackets;
    for (u32 i = 0; i < r.sectionCount; ++i)
      if (r.dma->Convert2HWActionForSection(r.sections[i]) != 0) {
        a->actionCount = actions;
        a->pioUsed = used;
        a->pioPackets = packets;
        LUMO_ERR("job of source %u refused: its DMAs do not fit\n", source);
        return -1;
      }
  }
  if (routing[c].route[source] & kRouteFaceDetection) {
    r.fdConfig = fdConfigs[c];
    r.fdSectionCount = 1;
    r.fdSections[0] = 1;
  }
  // The dump has to come after the conversion, to show this job's register action, and before the
  // send, because the server clears that action once it has loaded it.
  if (dump) DumpJob(source, c, r.dma, r.sections, r.sectionCount);
  return server->SendUserRequest(&r);
}

int CIspEngineClientVuno::StartAnOperatoin(CIspHWRegConfig* operation, u32 dmaIndex, u32 userValue,
                                           void* resultContext, u32 column, u32 row, u32) {
  CIspEngineServer* server = CIspEngineServer::pGlobalInstance;
  if (operation == nullptr || !operation->IsOperation() || (dmaIndex != kNoDma && dmaIndex >= count) ||
      server == nullptr || connection < 0) {
    LUMO_ERR("operation refused (DMAs %u)\n", dmaIndex);
    return -1;
  }
  auto* op = static_cast<CIspOperationVuno*>(operation);
  // The loop files running jobs by source - 14, so lower sources are turned away here.
  if (op->DataSource() < 14 || op->DataSource() >= kIspDataSourceCount || !op->MemoryReady()) {
    LUMO_ERR("operation %s refused: source %u, or no PIO list\n", op->Name(), op->DataSource());
    return -1;
  }
  _sISPEngineUserRequestCmd r{};
  r.connection = (u32)connection;
  r.configIndex = 0xFFFFFFFFu;
  r.userValue = userValue;
  r.row = row;
  r.column = column;
  r.config = operation;
  r.marker = 1;
  r.source = op->DataSource();
  r.dma = dmaIndex == kNoDma ? nullptr : dmas[dmaIndex];
  r.extra = reinterpret_cast<uintptr_t>(resultContext);
  r.sectionCount = op->SectionCount() > kIspSectionCount ? kIspSectionCount : op->SectionCount();
  for (u32 i = 0; i < r.sectionCount; ++i) r.sections[i] = (u8)op->SectionAt(i);
  if (r.dma != nullptr) {
    CISPRegAction* a = r.dma->Action();
    u32 actions = a->actionCount, used = a->pioUsed, packets = a->pioPackets;
    for (u32 i = 0; i < r.sectionCount; ++i)
      if (r.dma->Convert2HWActionForSection(r.sections[i]) != 0) {
        a->actionCount = actions;
        a->pioUsed = used;
        a->pioPackets = packets;
        LUMO_ERR("operation %s refused: its DMAs do not fit\n", op->Name());
        return -1;
      }
  }
  return server->SendUserRequest(&r);
}
