/*
 * Keeps time-of-flight frames in fixed pools, arranges them into repeating sequences and loads
 * them into the sensor's four banks. Init builds the free lists and has to run before a frame is
 * added. AddFrame and AddOffsetFrame move records into a list sorted by id, CreateSequence cuts
 * runs of ids out of it, and ConfigureHW loads the first frames and the bank cycle through
 * SetFrame. Records hold a host-order copy and a sensor-order copy, the second rebuilt whenever
 * the first changes. The list lock guards this state; where the runtime lock is needed too, it is
 * taken second.
 */
#include "filters/IC/CICTofFrameSeq.h"

#include <string.h>

#include "bases/CImageSensor.h"
#include "bases/CStrobeDriver.h"
#include "filters/IC/CICTofTiming.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

using FC = sCIspTofFrameConfig;
using GC = sCIspTofGlobalConfig;

// Layout of the first revision's repacked tail (from the frame's byte 1622)
// and of an offset frame's global block in that revision.
enum : u32 { kES1Count = 12, kES1Entries = 13, kES1EntryBytes = 3, kES1Fields = 61, kES1FieldBytes = 5 };

void Swap16(u8* p) {
  u8 const t = p[0];
  p[0] = p[1];
  p[1] = t;
}
void Swap32(u8* p) {
  u8 t = p[0];
  p[0] = p[3];
  p[3] = t;
  t = p[1];
  p[1] = p[2];
  p[2] = t;
}
u16 Le16(u8 const* p) { return u16(p[0] | p[1] << 8); }
u32 Le32(u8 const* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
void PutLe16(u8* p, u32 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
}
void PutLe32(u8* p, u32 v) {
  for (u32 i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}
u32 Bswap32(u32 v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

// The fields both layouts swap at the host offsets (the id word, the four
// tables, the word at 1594, TE, TP and the seven words from 1606).
void SwapCommon(u8* s) {
  Swap16(s + FC::kId);
  for (u32 i = 0; i < 4 * FC::kTableEntries; ++i) Swap16(s + FC::kTables + 2 * i);
  Swap16(s + FC::kWord1594);
  Swap32(s + FC::kTE);
  Swap32(s + FC::kTP);
  for (u32 i = 0; i < FC::kWordCount; ++i) Swap16(s + FC::kWords + 2 * i);
}

// A global configuration in the first revision's packing: the count, each
// entry's period and big-endian count in three bytes, five single fields.
void GlobalES1(u8 const* host, u8* out) {
  u8 const n = host[GC::kModCount];
  out[kES1Count] = n;
  for (u32 i = 0; i < GC::kMaxEntries; ++i) {
    u8 const* e = host + GC::kModEntries + GC::kModEntryBytes * i;
    // The entries fill the bytes from 13 up to the single fields: 16 entries of 3 bytes end at 13
    // + 48 = 61. Entry 2, for instance, starts at 19. Only entries up to index n have their counts
    // turned to big-endian; the rest are copied as they are.
    u8* o = out + kES1Entries + kES1EntryBytes * i;
    o[0] = e[1];
    o[1] = e[2];
    o[2] = e[3];
    if (i <= n) Swap16(o + 1);
  }
  memcpy(out + kES1Fields, host + GC::kIntensity, kES1FieldBytes);
}

// Later revisions: the counts of the n + 1 entries and the closing word swapped.
void GlobalBank(u8* g) {
  u32 const n = g[GC::kModCount];
  // n is the index of the last entry in use, hence the inclusive test. The second bound keeps the
  // swaps inside the entry table whatever n holds.
  for (u32 i = 0; i <= n && i < GC::kMaxEntries; ++i) Swap16(g + GC::kModEntries + GC::kModEntryBytes * i + 2);
  Swap16(g + GC::kTail);
}

// Holds a resource for the length of a scope, so early returns release it too. A resource of 0
// means no locking at all.
struct Locked {
  explicit Locked(RESOURCE r) : r(r) {
    if (r != 0) KS_lockw(r);
  }
  ~Locked() {
    if (r != 0) KS_unlock(r);
  }
  RESOURCE r;
};

CICTofFrameSeq* theSet = nullptr;

}  // namespace

CICTofFrameSeq* CICTofFrameSeq::Instance() {
  // The set is made on the first call. If a pool could not be allocated the object is deleted and
  // theSet stays null, so a later call tries again and callers have to expect null.
  if (theSet == nullptr) {
    CICTofFrameSeq* s = new CICTofFrameSeq();
    if (s != nullptr && (s->framePool == nullptr || s->offsetPool == nullptr)) {
      LUMO_ERROR(10, "TofFrameSeqInit: no memory for the frame pools\n");
      delete s;
      s = nullptr;
    }
    theSet = s;
  }
  return theSet;
}

CICTofFrameSeq::CICTofFrameSeq() {
  // The pools are only allocated here. Their contents mean nothing until Init clears them and
  // links the free lists.
  framePool = (sFrame*)_lumoMalloc(sizeof(sFrame) * kFramePool);
  offsetPool = (sOffsetFrame*)_lumoMalloc(sizeof(sOffsetFrame) * kOffsetPool);
  if (CResourcePool::instance != nullptr) {
    listLock = CResourcePool::instance->ObjectAcquire();
    runtimeLock = CResourcePool::instance->ObjectAcquire();
    if (listLock != 0) KS_defres(listLock, 1);
    if (runtimeLock != 0) KS_defres(runtimeLock, 1);
  }
}

void CICTofFrameSeq::Attach(CImageSensor* v, CStrobeDriver* l, int level) {
  view = v;
  laser = l;
  dbg = level;
  u32 rev = 0;
  // Any nonzero revision counts as 1, the later layout. Without a sensor, or when the query fails,
  // the value is 0 and the first revision's packing is used. Sensor-order copies built earlier are
  // not converted here.
  revision = v != nullptr && v->TofRevisionGet(&rev) == 0 && rev != 0 ? 1 : 0;
}

void CICTofFrameSeq::Init() {
  // Init rebuilds the free lists from the whole pools without looking at the old lists, so a
  // record pointer obtained before the call must not be used afterwards.
  Locked held(listLock);
  memset(framePool, 0, sizeof(sFrame) * kFramePool);
  memset(offsetPool, 0, sizeof(sOffsetFrame) * kOffsetPool);
  freeFrames = freeOffsets = nullptr;
  // Counting down while pushing at the front makes the free list start with record 0.
  for (u32 i = kFramePool; i-- > 0;) {
    framePool[i].h = {freeFrames, kKindFrame, 0};
    freeFrames = &framePool[i].h;
  }
  for (u32 i = kOffsetPool; i-- > 0;) {
    offsetPool[i].h = {freeOffsets, kKindOffset, 0};
    freeOffsets = &offsetPool[i].h;
  }
  newFrames = runtimeUpdates = nullptr;
  memset(sequences, 0, sizeof sequences);
  memset(nextFrameConfigs, 0, sizeof nextFrameConfigs);
  memset(lastLoaded, 0, sizeof lastLoaded);
  memset(lastShift, 0, sizeof lastShift);
  memset(changeCount, 0, sizeof changeCount);
  memset(bankFirst, 0, sizeof bankFirst);
  memset(preload, 0, sizeof preload);
  // SetFrame picks its path by the record's kind, so the cleared preload slots have to be marked
  // as frames again.
  for (sFrame& p : preload) p.h.kind = kKindFrame;
  sequenceCount = cycleLength = cycleIndex = 0;
  current = previous = {};
  preloadMask = 0;
  configurePending = intensityOption = false;
  // All ones stands for no intensity waiting.
  pendingIntensity = ~0u;
  frameCounter = 0;
  ComplianceRestore();
  complianceMode = kComplianceNone;
}

u32 CICTofFrameSeq::Count(sHeader const* list) {
  u32 n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

// A record back to its free list, zeroed, keeping its kind.
void CICTofFrameSeq::Free(sHeader* r) {
  // The kind decides how many bytes are cleared and which list receives the record, so it must
  // still be intact here. The caller unlinks the record first, because its next pointer is
  // overwritten.
  if (r->kind == kKindOffset) {
    memset((void*)r, 0, sizeof(sOffsetFrame));
    *r = {freeOffsets, kKindOffset, 0};
    freeOffsets = r;
  } else {
    memset((void*)r, 0, sizeof(sFrame));
    *r = {freeFrames, kKindFrame, 0};
    freeFrames = r;
  }
}

void CICTofFrameSeq::InsertSorted(sHeader** list, sHeader* r) {
  // Walking by the address of the link lets the head be changed like any other link. With ids 100
  // and 102 in the list, 101 goes between them; a second 102 takes the place of the first, whose
  // record returns to its pool. Ids therefore stay unique and ascending, which ExtractSequence
  // depends on.
  sHeader** at = list;
  while (*at != nullptr && (*at)->id < r->id) at = &(*at)->next;
  if (*at != nullptr && (*at)->id == r->id) {
    sHeader* old = *at;
    r->next = old->next;
    *at = r;
    Free(old);
    return;
  }
  r->next = *at;
  *at = r;
}

bool CICTofFrameSeq::ModulationTooLong(u8 n, char const* what, u32 id) {
  // n is the index of the last entry: 15 means 16 entries and passes, while 16 is refused and
  // logged as 17.
  if (n < GC::kMaxEntries) return false;
  LUMO_ERROR(dbg, "TofFrameSeq: %s id=%u refused: %u modulation entries (at most 16)\n", what, id, u32(n) + 1);
  return true;
}

bool CICTofFrameSeq::InActiveSequence(u32 id) const {
  for (u32 i = 0; i < sequenceCount; ++i)
    if (id >= sequences[i].desc.first && id <= sequences[i].desc.last) return true;
  return false;
}

// The durations of TE and TP at the fixed modulation clock (a scaled
// frame's counts first taken at 50/51); a frame whose blanking between TP
// and TE's end is too short gets a lower TP: for a pulse train at the mean
// period, for repeated entries at the shortest period of the entries that
// are short.
void CICTofFrameSeq::ValidateFrameConfig(sFrame* f, bool scaled) {
  u8* c = f->host.b;
  auto const* m = reinterpret_cast<sCIspTofPriModulation const*>(c + FC::kGlobal);
  u8 const reps = c[u32(FC::kGlobal) + GC::kRepetitions];
  u32 const origTe = Le32(c + FC::kTE), origTp = Le32(c + FC::kTP);
  // Scaling rewrites the host copy itself: a TE of 187,500 becomes 183,823. The sensor copy has to
  // be built after this method, or it would carry the old counts.
  if (scaled) {
    PutLe32(c + FC::kTE, u32(double(origTe) * 0.9803921568627451));
    PutLe32(c + FC::kTP, u32(double(origTp) * 0.9803921568627451));
  }
  u32 const te = Le32(c + FC::kTE), tp = Le32(c + FC::kTP);
  // These durations, in seconds, stay with the record beside the pulse counts. UpdateFrameDuration
  // later turns them back into counts when the periods or the clock change.
  f->te = TofFrameDurationAt(te, m, reps, 255, kTofFixedTick);
  f->tp = TofFrameDurationAt(tp, m, reps, 255, kTofFixedTick);
  u32 const bank = f->params.bank, intensity = Le16(c + u32(FC::kGlobal) + GC::kIntensity);
  double period = 0.0;
  if (reps == 0) {
    double sum = 0;
    for (u32 i = 0; i < m->Entries(); ++i) sum += m->Period(i);
    // The mean is taken over the entries without weighting them by their counts: periods 50 and 52
    // give 51.
    double const mean = sum / m->Entries();
    if (scaled) CLogger::Print("ValidateFrameConfig ORIG TE=%f ORIG TP=%f\n", double(origTe), double(origTp));
    CLogger::Print("ValidateFrameConfig V=%d OM=%d BNK=0x%x TE=%f TP=%f P=%f INT=0x%x\n", int(revision),
                   int(f->params.bytes[0]), bank, double(f->te), double(f->tp), mean, intensity);
    double const blank = double(f->te - f->tp) * 1000.0;
    if (blank >= kTofMinBlankingMs || mean <= 0) return;
    LUMO_WARN(dbg, "Blanking time too short: %f < %f", blank, kTofMinBlankingMs);
    period = mean;
  } else {
    CLogger::Print("ValidateFrameConfig V=%d OM=%d BNK=0x%x INT=0x%x\n", int(revision), int(f->params.bytes[0]),
                   bank, intensity);
    // Each repeated entry is checked at its own period. A given number of blanking pulses lasts
    // least at the shortest period, so a correction made for the shortest of the failing entries
    // covers the longer ones as well. Entries with period 0 are passed over.
    for (u32 i = 0; i < reps && i < m->Entries(); ++i) {
      double const tei = TofFrameDurationAt(te, m, reps, u8(i), kTofFixedTick);
      double const tpi = TofFrameDurationAt(tp, m, reps, u8(i), kTofFixedTick);
      if (scaled)
        CLogger::Print("ValidateFrameConfig REP=%d ORIG TE=%f ORIG TP=%f\n", int(i), double(origTe), double(origTp));
      CLogger::Print("ValidateFrameConfig REP=%d TE=%f TP=%f P=%f\n", int(i), tei, tpi, double(m->Period(i)));
      double const blank = (tei - tpi) * 1000.0;
      if (blank >= kTofMinBlankingMs || m->Period(i) == 0) continue;
      LUMO_WARN(dbg, "Blanking time too short: %f < %f", blank, kTofMinBlankingMs);
      if (period == 0.0 || m->Period(i) < period) period = m->Period(i);
    }
    if (period == 0.0) return;
  }
  // Only TP is lowered; TE and with it the frame's length stay. The stored TP duration is computed
  // again so that it matches the new count.
  PutLe32(c + FC::kTP, TofBlankingCorrectedTP(te, period, kTofFixedTick));
  f->tp = TofFrameDurationAt(Le32(c + FC::kTP), m, reps, 255, kTofFixedTick);
}

void CICTofFrameSeq::FrameConfigSetHwByteOrder(u8 const* host, u8* s) {
  memset(s, 0, FC::kBytes);
  memcpy(s, host, FC::kES1Tail);
  // Up to byte 1622 the first revision shares the host's offsets. Its tail then holds the first
  // two long words, the two bytes from host offset 1622, two bytes left zero, and the packed
  // global block from tail byte 12.
  u8* tail = s + FC::kES1Tail;
  memcpy(tail, host + FC::kLongs, 8);
  memcpy(tail + 8, host + FC::kES1Tail, 2);
  GlobalES1(host + FC::kGlobal, tail);
  // The common swaps end below the tail, the last of the seven words finishing at byte 1619, so
  // the packed tail is not swapped twice. Its two long words are turned separately.
  SwapCommon(s);
  Swap32(tail);
  Swap32(tail + 4);
}

void CICTofFrameSeq::BankConfigSetHwByteOrder(u8 const* host, u8* s) {
  // Later revisions keep the host's offsets throughout, so the whole image is copied and then
  // swapped in place in the copy. The host side stays in host order.
  memcpy(s, host, FC::kBytes);
  SwapCommon(s);
  for (u32 i = 0; i < FC::kLongCount; ++i) Swap32(s + FC::kLongs + 4 * i);
  GlobalBank(s + FC::kGlobal);
}

void CICTofFrameSeq::SensorOrderBuild(sOffsetFrame* o) {
  // The first revision's block begins with 12 zero bytes before the count. That gives it the same
  // shape as a full frame's tail, so TofGlobalConfigSetES1 can be given either one.
  if (revision == 0) {
    memset(o->sensor, 0, sizeof o->sensor);
    GlobalES1(o->host.b, o->sensor);
  } else {
    memcpy(o->sensor, o->host.b, sizeof o->sensor);
    GlobalBank(o->sensor);
  }
}

void CICTofFrameSeq::SensorOrderBuild(sFrame* f) {
  if (revision == 0)
    FrameConfigSetHwByteOrder(f->host.b, f->sensor);
  else
    BankConfigSetHwByteOrder(f->host.b, f->sensor);
}

int CICTofFrameSeq::AddFrame(sCIspTofBankCommandParams const* params, sCIspTofFrameConfig const* config, u32 id,
                             bool scaled) {
  // The arguments are checked before a record leaves the free list, so a refused frame costs
  // nothing from the pool. The result is 0 on success and 1 on refusal or an empty pool.
  if (params == nullptr || config == nullptr) {
    LUMO_ERROR(dbg, "TofFrameSeqAddFrame: id=%u without its records\n", id);
    return 1;
  }
  if (params->bank >= kBanks) {
    LUMO_ERROR(dbg, "TofFrameSeqAddFrame: id=%u refused: bank %u (banks 0-3)\n", id, params->bank);
    return 1;
  }
  if (ModulationTooLong(config->b[FC::kGlobal], "frame", id)) return 1;
  Locked held(listLock);
  sHeader* r = freeFrames;
  if (r == nullptr) {
    LUMO_ERROR(dbg, "No free frames for sequence\n");
    return 1;
  }
  freeFrames = r->next;
  sFrame* f = reinterpret_cast<sFrame*>(r);
  *r = {nullptr, kKindFrame, id};
  f->params = *params;
  f->host = *config;
  // The order matters: validation may change TE and TP in the host copy, and the sensor copy is
  // made from the result. The caller's records were copied above and can be reused at once.
  ValidateFrameConfig(f, scaled);
  SensorOrderBuild(f);
  // While the sensor streams, a frame whose id lies in an active sequence is an update to that
  // sequence and waits in its own list. Other frames wait in newFrames for CreateSequence.
  if (view != nullptr && (view->IsStreaming() & 1) != 0 && sequenceCount != 0 && InActiveSequence(id)) {
    Locked runtime(runtimeLock);
    InsertSorted(&runtimeUpdates, r);
  } else {
    InsertSorted(&newFrames, r);
  }
  return 0;
}

int CICTofFrameSeq::AddOffsetFrame(sCIspTofBankCommandParams const* params, sCIspTofBankXyShiftParams const* shift,
                                   u8 const* twoBytes, sCIspTofGlobalConfig const* global, u32 id, u32 fieldMask) {
  if (params == nullptr || shift == nullptr || twoBytes == nullptr || global == nullptr) {
    LUMO_ERROR(dbg, "TofFrameSeqAddOffsetFrame: id=%u without its records\n", id);
    return 1;
  }
  if (params->bank >= kBanks) {
    LUMO_ERROR(dbg, "TofFrameSeqAddOffsetFrame: id=%u refused: bank %u (banks 0-3)\n", id, params->bank);
    return 1;
  }
  if (ModulationTooLong(global->b[GC::kModCount], "offset frame", id)) return 1;
  Locked held(listLock);
  sHeader* r = freeOffsets;
  if (r == nullptr) {
    LUMO_ERROR(dbg, "No free offset frames for sequence\n");
    return 1;
  }
  freeOffsets = r->next;
  sOffsetFrame* o = reinterpret_cast<sOffsetFrame*>(r);
  *r = {nullptr, kKindOffset, id};
  o->fieldMask = fieldMask;
  o->params = *params;
  o->shift = *shift;
  memcpy(o->twoBytes, twoBytes, 2);
  o->host = *global;
  SensorOrderBuild(o);
  // Offset frames go to newFrames even while the sensor is streaming; they do not become runtime
  // updates.
  InsertSorted(&newFrames, r);
  return 0;
}

// A preload names the slot of its bank; a bank outside 0-3 has none.
int CICTofFrameSeq::PreloadFrame(sCIspTofBankCommandParams const* params, sCIspTofFrameConfig const* config,
                                 bool scaled) {
  if (params == nullptr || config == nullptr) {
    LUMO_ERROR(dbg, "TofPreloadFrame: without its records\n");
    return 1;
  }
  u32 const b = params->bank;
  if (b >= kBanks) {
    LUMO_ERROR(dbg, "TofPreloadFrame: bank %u refused (banks 0-3)\n", b);
    return 1;
  }
  if (ModulationTooLong(config->b[FC::kGlobal], "preload", b)) return 1;
  Locked held(listLock);
  // Preloads use a fixed slot per bank and take nothing from the pool. A second preload of the
  // same bank replaces the first, and the mask bit keeps the slot waiting until ConfigureHWLocked
  // loads it.
  sFrame* f = &preload[b];
  f->h = {nullptr, kKindFrame, 0};
  f->params = *params;
  f->host = *config;
  ValidateFrameConfig(f, scaled);
  SensorOrderBuild(f);
  preloadMask = u8(preloadMask | 1u << b);
  return 0;
}

// The run of consecutive ids first..last, unlinked from the list.
CICTofFrameSeq::sHeader* CICTofFrameSeq::ExtractSequence(sHeader** list, sCIspTofFrameSequence const& s) {
  sHeader** at = list;
  while (*at != nullptr && (*at)->id != s.first) at = &(*at)->next;
  // The run has to be free of gaps. From 100, 101, 102, 103, 200 the range 100 to 103 is cut out
  // and 200 remains; with 102 absent the walk stops at 101 and the call fails, leaving the list as
  // it was.
  sHeader* end = *at;
  while (end != nullptr && end->id < s.last && end->next != nullptr && end->next->id == end->id + 1) end = end->next;
  if (end == nullptr || end->id != s.last) {
    LUMO_ERROR(dbg, "Sequence error for [%u,%u]\n", u32(s.first), u32(s.last));
    return nullptr;
  }
  sHeader* head = *at;
  *at = end->next;
  end->next = nullptr;
  return head;
}

int CICTofFrameSeq::CreateSequence(sCIspTofFrameSequences const* s) {
  if (s == nullptr) {
    LUMO_ERROR(dbg, "TofFrameSeqCreateSequence: without a sequence set\n");
    return 1;
  }
  u32 const n = s->count;
  sCIspTofFrameSequence const none = {0, 0, 0};
  sCIspTofFrameSequence const& s0 = n > 0 ? s->seq[0] : none;
  sCIspTofFrameSequence const& s1 = n > 1 ? s->seq[1] : none;
  CLogger::Print("TofFrameSeqCreateSequence N=%d TBC=%d 0=%d,%d,%d 1=%d,%d,%d\n", int(n), int(s->tbc), s0.first,
                 s0.last, s0.repeat, s1.first, s1.last, s1.repeat);
  if (n > kSequences) {
    LUMO_ERROR(dbg, "TofFrameSeqCreateSequence: %u sequences refused (at most 16)\n", n);
    return 1;
  }
  for (u32 i = 0; i < n; ++i)
    for (u32 j = i + 1; j < n; ++j) {
      sCIspTofFrameSequence const &a = s->seq[i], &b = s->seq[j];
      // Both ends of a range are inclusive, so [100,103] and [103,110] overlap.
      if (b.first <= a.last && a.first <= b.last) {
        LUMO_ERROR(dbg, "Sequences overlap [%u,%u], [%u,%u]\n", u32(a.first), u32(a.last), u32(b.first),
                   u32(b.last));
        return 1;
      }
    }
  // The checks above come before this reset, so a refused set leaves the running sequences alone.
  // From here on the old ones are gone. The new frames are kept, since the sequences are cut from
  // them, and Reset takes the list lock itself.
  Reset(false);
  Locked held(listLock);
  for (u32 i = 0; i < n; ++i) {
    sHeader* head = ExtractSequence(&newFrames, s->seq[i]);
    if (head == nullptr) {
      // sequenceCount is still 0 here, so nothing counts as active after a failure. Sequences
      // already cut stay linked in the table, and the next Reset returns their records to the
      // pools.
      LUMO_ERROR(dbg, "TofFrameSeqExtractSequence failed for sequence: %u\n", i);
      return 1;
    }
    sequences[i] = {s->seq[i], head};
    if (i == 0 && preloadMask == 0)
      for (sHeader* r = head; r != nullptr; r = r->next) {
        // The bank is read before the kind is known. This works only as long as frame and offset
        // records keep their parameters at the same offset.
        u32 const b = reinterpret_cast<sFrame*>(r)->params.bank;
        if (r->kind == kKindFrame && bankFirst[b] == nullptr) bankFirst[b] = r;
      }
  }
  if (n != 0) {
    sHeader* first = sequences[0].head;
    // The opening record is entered for its bank even when there are preloads. If it is an offset
    // record it is kept here too, but ConfigureHWLocked loads only full frames from this table.
    bankFirst[reinterpret_cast<sFrame*>(first)->params.bank] = first;
    current = previous = {0, 0, first};
  }
  cycleLength = s->tbc;
  cycleIndex = cycleLength - 1;
  sequenceCount = n;
  configurePending = n != 0;
  for (u32 b = 0; b < kBanks; ++b)
    if ((preloadMask & 1u << b) != 0) lastLoaded[b] = {preload[b].host, preload[b].te, preload[b].tp};
  // The sequence's first frame overrides a preload of the same bank, matching the load order in
  // ConfigureHWLocked. lastLoaded has to be filled before any offset frame is loaded, because
  // offsets are applied on top of it.
  for (u32 b = 0; b < kBanks; ++b)
    if (bankFirst[b] != nullptr && bankFirst[b]->kind == kKindFrame) {
      sFrame const* f = reinterpret_cast<sFrame const*>(bankFirst[b]);
      lastLoaded[b] = {f->host, f->te, f->tp};
    }
  // A streaming sensor is configured at once. Otherwise configurePending stays set, and the banks
  // are loaded by a later ConfigureHW.
  if (view != nullptr && (view->IsStreaming() & 1) != 0) {
    int const rc = ConfigureHWLocked();
    if (rc != 0) {
      configurePending = false;
      return rc;
    }
  }
  frameCounter = 0;
  return 0;
}

int CICTofFrameSeq::ConfigureHW() {
  Locked held(listLock);
  return ConfigureHWLocked();
}

int CICTofFrameSeq::ConfigureHWLocked() {
  // The caller must already hold the list lock: ConfigureHW takes it, and CreateSequence holds it
  // from its own work.
  if (view == nullptr) return 1;
  bool const streaming = (view->IsStreaming() & 1) != 0;
  if (!streaming && laser != nullptr) {
    u32 const state = laser->ProjectorState(false, nullptr);
    laser->Reset();
    if (state == 4) laser->LEDTorchControl(0);
  }
  // While streaming the bank sequencer is held around the loads, and
  // released whatever their outcome.
  if (hooks.agileUpdate != nullptr) {
    // The hook runs before the first load, so a change it makes to the records still reaches the
    // sensor. Nothing is held yet, so its failure can return directly.
    if (int const rc = hooks.agileUpdate(hooks.context)) {
      LUMO_ERROR(dbg, "TofFrameSeqConfigureHW: agile clocking update failed\n");
      return rc;
    }
  }
  bool held = false;
  auto load = [&](sHeader* r) {
    // The hold begins with the first record actually loaded and is taken once. A failed load
    // releases it here, and the callers return immediately afterwards.
    if (streaming && !held) {
      if (hooks.timerStop != nullptr) hooks.timerStop(hooks.context);
      view->TofSequencerHold(true);
      held = true;
    }
    int const rc = SetFrame(r);
    if (rc != 0) {
      LUMO_ERROR(dbg, "TofFrameSeqSetFrame failed\n");
      if (held) view->TofSequencerHold(false);
    }
    return rc;
  };
  for (u32 b = 0; b < kBanks; ++b) {
    if ((preloadMask & 1u << b) == 0) continue;
    int const rc = load(&preload[b].h);
    // A preload is used up by the attempt: its slot and mask bit are cleared even when the load
    // failed, so it is not tried again.
    memset((void*)&preload[b], 0, sizeof preload[b]);
    preload[b].h.kind = kKindFrame;
    preloadMask = u8(preloadMask & ~(1u << b));
    if (rc != 0) return rc;
  }
  for (u32 b = 0; b < kBanks; ++b) {
    if (bankFirst[b] == nullptr || bankFirst[b]->kind != kKindFrame) continue;
    if (int const rc = load(bankFirst[b])) return rc;
  }
  if (laser != nullptr) {
    if (intensityOption) {
      // All ones also has the pending bit set, so the empty value needs its own test. Clearing the
      // bit keeps the same intensity from being sent again on the next configuration.
      if (pendingIntensity != ~0u && (pendingIntensity & kIntensityPending) != 0) {
        pendingIntensity &= ~kIntensityPending;
        laser->TofSetLaserIntensity(pendingIntensity);
      }
    } else if (sequenceCount != 0) {
      laser->TofSetBankLaserIntensity(u8(reinterpret_cast<sFrame*>(sequences[0].head)->params.bank));
    }
  }
  // The bank cycle is written after the loads, so the banks it names have received their frames by
  // then.
  if (int const rc = SetHwTbcConfig(0)) {
    LUMO_ERROR(dbg, "TofFrameSeqSetHwTbcConfig failed\n");
    if (held) view->TofSequencerHold(false);
    return rc;
  }
  configurePending = false;
  if (hooks.ctrlLoop != nullptr) hooks.ctrlLoop(hooks.context);
  if (held) {
    view->TofSequencerHold(false);
    if (hooks.resumed != nullptr) hooks.resumed(hooks.context);
  }
  return 0;
}

void CICTofFrameSeq::CopyOffsetFrameFields(u8 const* src, u8* dst, u32 mask) {
  if ((mask & 1u << 5) != 0) memcpy(dst, src, GC::kSecondBlock);
  // Bit 6 takes the whole second block and ends the copy, so the single-field bits below have no
  // effect together with it.
  if ((mask & 1u << 6) != 0) {
    memcpy(dst + GC::kSecondBlock, src + GC::kSecondBlock, GC::kIntensity - GC::kSecondBlock);
    return;
  }
  if ((mask & 1u << 2) != 0) memcpy(dst + 130, src + 130, 2);
  if ((mask & 1u << 3) != 0) memcpy(dst + 132, src + 132, 2);
  if ((mask & 1u << 4) != 0) dst[134] = src[134];
  // Bits 7 to 13 stand for one byte each, from 135 to 141; bit 9, for example, copies byte 137.
  for (u32 bit = 7; bit <= 13; ++bit)
    if ((mask & 1u << bit) != 0) dst[135 + bit - 7] = src[135 + bit - 7];
  if ((mask & 1u << 14) != 0) memcpy(dst + GC::kGroup, src + GC::kGroup, GC::kTail - GC::kGroup);
}

void CICTofFrameSeq::UpdateFWBankConfig(sHeader* r) {
  u32 const b = reinterpret_cast<sFrame*>(r)->params.bank;
  u8* c = nextFrameConfigs[b].b;
  if (r->kind == kKindFrame) {
    memcpy(c, reinterpret_cast<sFrame*>(r)->host.b, FC::kBytes);
  } else if (r->kind == kKindOffset) {
    sOffsetFrame const* o = reinterpret_cast<sOffsetFrame const*>(r);
    // An offset frame carries only changes, so the bank's picture starts from the configuration
    // last recorded for that bank and the fields named by the mask are laid over it.
    memcpy(c, lastLoaded[b].config.b, FC::kBytes);
    i8 const dx = o->shift.x, dy = o->shift.y;
    if ((o->fieldMask & 1) != 0 && (dx != 0 || dy != 0))
      for (u32 i = 0; i < FC::kSpots; ++i) {
        u8& x = c[FC::kSpx + i];
        u8& y = c[FC::kSpy + i];
        // The sum wraps within a byte: x = 1 with a shift of -2 becomes 255, which the range test
        // below then reports. The test only logs; the value stays in the picture.
        x = u8(x + dx);
        y = u8(y + dy);
        if (x >= 140)
          LUMO_ERROR(dbg, "nextFrameConfigs[%u].spCfg.spx[%u] = %u, deltaX = %d\n", b, i, u32(x), int(dx));
        else if (y == 0 || y > 180)
          LUMO_ERROR(dbg, "nextFrameConfigs[%u].spCfg.spy[%u] = %u, deltaY = %d\n", b, i, u32(y), int(dy));
      }
    if ((o->fieldMask & 2) != 0 && o->twoBytes[0] != 0xFF && o->twoBytes[1] != 0xFF)
      memcpy(c + FC::kTwoBytes, o->twoBytes, 2);
    CopyOffsetFrameFields(o->host.b, c + FC::kGlobal, o->fieldMask);
    if ((o->durations.flags & 1) != 0) {
      PutLe32(c + FC::kTE, Bswap32(o->durations.te));
      PutLe32(c + FC::kTP, Bswap32(o->durations.tp));
    }
    // Without the keep flag the result becomes the base for the next offset, so two shifts of 2 in
    // x add up to 4. With the flag the next offset starts from the same base again.
    if ((o->params.bytes[0] & kParamsKeepLast) == 0) memcpy(lastLoaded[b].config.b, c, FC::kBytes);
  }
  // The id is written after the base was stored, so lastLoaded keeps the id it had.
  PutLe16(c + FC::kId, r->id);
}

int CICTofFrameSeq::SetFrame(sHeader* r) {
  // The sensor is used without a null check; ConfigureHWLocked and LoadSequenceRecord test it
  // before they call.
  u32 const b = reinterpret_cast<sFrame*>(r)->params.bank;
  UpdateFWBankConfig(r);
  view->TofBankUpdateBegin();
  bool changed = false, took = false;
  u32 word = 0;
  // Starting from failure makes a record of neither kind return 1.
  int rc = 1;
  if (r->kind == kKindOffset) {
    sOffsetFrame* o = reinterpret_cast<sOffsetFrame*>(r);
    sCIspTofBankXyShiftParams shift = o->shift;
    // In relative mode the record's shift is counted from the bank's unshifted spots, while the
    // sensor is given the difference to the previous one: after (4, 0), a record with (6, 0) sends
    // (2, 0). lastShift moves on only once the sensor has accepted the offset.
    if ((o->fieldMask & kShiftRelative) != 0) {
      shift.x = i8(shift.x - lastShift[b].x);
      shift.y = i8(shift.y - lastShift[b].y);
    }
    rc = view->TofBankOffsetSet(&o->params, &changed, &shift, o->twoBytes, o->h.id, o->fieldMask, &o->durations);
    if (rc == 0) {
      lastShift[b] = o->shift;
      rc = revision == 0 ? view->TofGlobalConfigSetES1(o->sensor, &changed, o->fieldMask)
                         : view->TofGlobalConfigSet(o->sensor, &changed, o->fieldMask);
    }
    if ((o->fieldMask & 1u << 2) != 0) {
      word = Le16(o->host.b + GC::kIntensity);
      took = true;
    }
  } else if (r->kind == kKindFrame) {
    sFrame* f = reinterpret_cast<sFrame*>(r);
    // The sensor copy still holds the id word of the supplied configuration. The record's own id
    // replaces it, high byte first: 0x2C01 is written as 0x2C, 0x01.
    f->sensor[FC::kId] = u8(r->id >> 8);
    f->sensor[FC::kId + 1] = u8(r->id);
    if (revision == 0) {
      rc = view->TofBankFrameSetES1(&f->params, f->sensor, &changed);
      if (rc == 0) rc = view->TofGlobalConfigSetES1(f->sensor + FC::kES1Tail, &changed, ~0u);
    } else {
      u16 id = u16(r->id);
      rc = view->TofBankFrameSet(&f->params, f->sensor, &changed, &id);
      if (rc == 0) rc = view->TofGlobalConfigSet(f->sensor + FC::kGlobal, &changed, ~0u);
    }
    word = Le16(f->host.b + u32(FC::kGlobal) + GC::kIntensity);
    took = true;
    // A full frame brings its own spot positions, so later relative shifts count from zero again.
    lastShift[b] = {0, 0};
  }
  // The update is closed on failure as well, so every begin above has its end.
  view->TofBankUpdateEnd();
  // The intensity is only noted here, and only when the load succeeded and the record carried one;
  // ConfigureHWLocked hands it to the laser.
  if (rc == 0 && intensityOption && took) pendingIntensity = word | kIntensityPending;
  if (changed) ++changeCount[b];
  return rc;
}

int CICTofFrameSeq::LoadSequenceRecord(u32 seq, u32 index) {
  Locked held(listLock);
  if (view == nullptr || seq >= sequenceCount) return 1;
  sHeader* r = sequences[seq].head;
  for (u32 i = 0; r != nullptr && i < index; ++i) r = r->next;
  return r != nullptr ? SetFrame(r) : 1;
}

void CICTofFrameSeq::Step(sPos& p) const {
  p.rec = p.rec->next;
  if (p.rec != nullptr) return;
  // The signed comparison lets a repeat of 0 play once, like 1. With a repeat of 2 the sequence
  // runs at rep 0 and rep 1 before the next one starts, and the last sequence leads back to the
  // first.
  if (int(p.rep) < int(sequences[p.seq].desc.repeat) - 1) {
    ++p.rep;
  } else {
    p.seq = p.seq + 1 < sequenceCount ? p.seq + 1 : 0;
    p.rep = 0;
  }
  p.rec = sequences[p.seq].head;
}

int CICTofFrameSeq::SetHwTbcConfig(u32 skip) {
  // The sensor gets four bank places and the cycle length. A cycle of 2 over banks 0 and 1 gives
  // 0, 1, empty, empty, 2; a longer cycle than four still fills only four places. The walk uses a
  // copy, so the current position does not move.
  u8 five[5] = {kEmptyBank, kEmptyBank, kEmptyBank, kEmptyBank, u8(cycleLength)};
  if (sequenceCount != 0 && current.rec != nullptr) {
    sPos p = current;
    for (u32 i = 0; i < skip; ++i) Step(p);
    u32 const places = cycleLength < kBanks ? cycleLength : kBanks;
    for (u32 i = 0; i < places; ++i) {
      five[i] = reinterpret_cast<sFrame*>(p.rec)->params.bank;
      Step(p);
    }
  }
  return view != nullptr ? view->TofBankCycleSet(five) : 1;
}

int CICTofFrameSeq::Reset(bool freeNew) {
  Locked held(listLock);
  {
    Locked runtime(runtimeLock);
    int n = 0;
    while (sHeader* r = runtimeUpdates) {
      runtimeUpdates = r->next;
      CLogger::Print("TofFrameSeqReset free runtime update frame id=%d\n", int(r->id));
      Free(r);
      ++n;
    }
    CLogger::Print("TofFrameSeqReset:%d\n", n);
  }
  for (sSequence& s : sequences)
    while (sHeader* r = s.head) {
      s.head = r->next;
      Free(r);
    }
  if (freeNew) {
    int n = 0;
    while (sHeader* r = newFrames) {
      newFrames = r->next;
      CLogger::Print("TofFrameSeqReset free new frame id=%d\n", int(r->id));
      Free(r);
      ++n;
    }
    CLogger::Print("TofFrameSeqReset:%d\n", n);
  }
  // Preload slots and lastLoaded are left alone on purpose of order: frames preloaded before
  // CreateSequence have to outlive the reset it performs.
  memset(sequences, 0, sizeof sequences);
  sequenceCount = 0;
  memset(nextFrameConfigs, 0, sizeof nextFrameConfigs);
  memset(bankFirst, 0, sizeof bankFirst);
  memset(changeCount, 0, sizeof changeCount);
  current = previous = {};
  cycleLength = cycleIndex = 0;
  configurePending = false;
  pendingIntensity = ~0u;
  // StartComplianceMode therefore stores its mode after its call to CreateSequence, which passes
  // through here.
  complianceMode = kComplianceNone;
  return 0;
}

namespace {

// A modulation of two entries with the bank's two periods; the counts stay
// those of `counts` (entries 0 and 1).
void TwoPeriods(u8* g, u32 a, u32 b, u8 const* counts) {
  // A count of 1 means two entries. The counts may come from the same block, as for a full frame,
  // or from the bank's last configuration, as for an offset frame.
  g[GC::kModCount] = 1;
  u8* e0 = g + GC::kModEntries;
  u8* e1 = e0 + GC::kModEntryBytes;
  u8 c[4] = {counts[GC::kModEntries + 2], counts[GC::kModEntries + 3],
             counts[GC::kModEntries + GC::kModEntryBytes + 2], counts[GC::kModEntries + GC::kModEntryBytes + 3]};
  e0[1] = u8(a);
  e1[1] = u8(b);
  e0[2] = c[0], e0[3] = c[1], e1[2] = c[2], e1[3] = c[3];
}

// TE and TP (pulse counts) for durations `te` and `tp` (s) at the periods
// a and b: over their mean period, per entry with R repetitions, and with
// R > 0 TP lowered to leave the shortest blanking at the shorter period.
void Retime(float te, float tp, u32 a, u32 b, u32 reps, double tick, u32* teOut, u32* tpOut) {
  double const m = tick * double(a + b) / 2.0;
  double t = double(te) / m, p = double(tp) / m;
  // With a tick of 1 ns and periods 48 and 52 the mean pulse lasts 50 ns, so 10 ms make about
  // 200,000 pulses, or 50,000 for each of 4 repetitions. Results below zero become 0 and those
  // beyond 32 bits the largest value.
  if (reps > 0) t /= reps, p /= reps;
  double const shortest = tick * double(a < b ? a : b);
  if (reps > 0 && shortest * (t - p) * 1000.0 < kTofMinBlankingMs)
    p = (shortest * t * 1000.0 - kTofMinBlankingMs) / (shortest * 1000.0);
  *teOut = t > 0.0 ? (t < 4294967295.0 ? u32(t) : 0xFFFFFFFFu) : 0;
  *tpOut = p > 0.0 ? (p < 4294967295.0 ? u32(p) : 0xFFFFFFFFu) : 0;
}

}  // namespace

void CICTofFrameSeq::UpdateFrameDuration(sFrame* f, sCIspTofAgileClockingParams const& params, double tick) {
  u32 const bank = f->params.bank;
  if (bank >= kBanks || tick <= 0.0) return;
  u32 const a = params.period[bank][0], b = params.period[bank][1];
  u8* c = f->host.b;
  u8* g = c + FC::kGlobal;
  TwoPeriods(g, a, b, g);
  u32 te = 0, tp = 0;
  // The counts are derived from the stored durations and not from the previous counts, so repeated
  // retiming does not pile up rounding.
  Retime(f->te, f->tp, a, b, g[GC::kRepetitions], tick, &te, &tp);
  PutLe32(c + FC::kTE, te);
  PutLe32(c + FC::kTP, tp);
  // The sensor's copy follows the host's (its own revision's layout).
  SensorOrderBuild(f);
}

void CICTofFrameSeq::UpdateOffsetFrameDuration(sOffsetFrame* o, sCIspTofAgileClockingParams const& params,
                                               double tick) {
  u32 const bank = o->params.bank;
  if (bank >= kBanks || tick <= 0.0) return;
  u32 const a = params.period[bank][0], b = params.period[bank][1];
  sLoaded const& last = lastLoaded[bank];
  u8 const* lg = last.config.b + FC::kGlobal;
  // Setting bit 5 makes the modulation block part of what is sent; otherwise the new periods would
  // stay in the record.
  o->fieldMask |= 1u << 5;
  TwoPeriods(o->host.b, a, b, lg);
  // Repetitions come from the offset frame only if its mask carries them, and from the bank's
  // configuration otherwise.
  u32 const reps = (o->fieldMask & 1u << 9) != 0 ? o->host.b[GC::kRepetitions] : lg[GC::kRepetitions];
  u32 te = 0, tp = 0;
  Retime(last.te, last.tp, a, b, reps, tick, &te, &tp);
  // The durations are stored byte-swapped for the sensor, so code here that reads them swaps them
  // back. Bit 0 of the flags says that they are present.
  o->durations.te = Bswap32(te);
  o->durations.tp = Bswap32(tp);
  o->durations.flags |= 1;
  SensorOrderBuild(o);
}

void CICTofFrameSeq::UpdateFramesDuration(sCIspTofAgileClockingParams const& params, double tick) {
  // Preloads and the records of active sequences are retimed. Frames waiting in newFrames or
  // runtimeUpdates are not touched.
  for (u32 b = 0; b < kBanks; ++b)
    if ((preloadMask & 1u << b) != 0) UpdateFrameDuration(&preload[b], params, tick);
  for (u32 i = 0; i < sequenceCount; ++i)
    for (sHeader* r = sequences[i].head; r != nullptr; r = r->next) {
      if (r->kind == kKindFrame)
        UpdateFrameDuration(reinterpret_cast<sFrame*>(r), params, tick);
      else if (r->kind == kKindOffset)
        UpdateOffsetFrameDuration(reinterpret_cast<sOffsetFrame*>(r), params, tick);
    }
}

bool CICTofFrameSeq::FrameSyncDelay(u32 rate, double tick, u32* ns) const {
  sHeader const* c = current.rec;
  if (sequenceCount == 0 || c == nullptr) return false;
  u32 const bank = reinterpret_cast<sFrame const*>(c)->params.bank;
  if (bank >= kBanks) return false;
  u8 const* bankConfig = lastLoaded[bank].config.b;
  sCIspTofPriModulation const* mod;
  u32 te, tp, reps;
  if (c->kind == kKindFrame) {
    u8 const* h = reinterpret_cast<sFrame const*>(c)->host.b;
    mod = reinterpret_cast<sCIspTofPriModulation const*>(h + FC::kGlobal);
    te = Le32(h + FC::kTE);
    tp = Le32(h + FC::kTP);
    reps = h[u32(FC::kGlobal) + GC::kRepetitions];
  } else {
    sOffsetFrame const* o = reinterpret_cast<sOffsetFrame const*>(c);
    // An offset frame's own durations count only when flagged; otherwise the bank's configuration
    // supplies them. Repetitions and modulation are chosen the same way through mask bits 9 and 5.
    if ((o->durations.flags & 1) != 0) {
      te = Bswap32(o->durations.te);
      tp = Bswap32(o->durations.tp);
    } else {
      te = Le32(bankConfig + FC::kTE);
      tp = Le32(bankConfig + FC::kTP);
    }
    reps = (o->fieldMask & 1u << 9) != 0 ? o->host.b[GC::kRepetitions]
                                         : bankConfig[u32(FC::kGlobal) + GC::kRepetitions];
    mod = reinterpret_cast<sCIspTofPriModulation const*>((o->fieldMask & 1u << 5) != 0 ? o->host.b
                                                                                         : bankConfig + FC::kGlobal);
  }
  double total = TofFrameDurationAt(te, mod, u8(reps), 0, tick);
  double const exposure = TofFrameDurationAt(tp, mod, u8(reps), 0, tick);
  double blanking = (total - exposure) * 1e9;
  CLogger::Print("Frame Duration: Total = %f, Exposure = %f\n", total, exposure);
  if (reps > 0) {
    double const all = TofFrameDurationAt(te, mod, u8(reps), 255, tick);
    // With repetitions, total so far covers only entry 0, so the remaining time of the frame is
    // added to the blanking before total becomes the full length.
    blanking += (all - total) * 1e9;
    total = all;
  }
  double const cycle = total * double(cycleLength) * 1e9;
  // At 30 frames per second and a cycle of four 5 ms frames, 33.33 - 20 leaves 13.33 ms. At 60 the
  // result is negative: the error names 50 as the reachable rate and the delay becomes 0. A rate
  // of 0 takes that path too.
  double delay = (rate != 0 ? 1e9 / double(rate) : 0.0) - cycle;
  CLogger::Print("TBC Seq Duration = %.02f, FPS Delay = %.02f, BLNK Delay = %.02f\n", cycle, delay, blanking);
  if (delay < 0.0) {
    LUMO_ERROR(dbg, "Error: Invalid FPS setting, FPS=%u (%f ms) contradicts with:\n", rate,
               rate != 0 ? 1000.0 / double(rate) : 0.0);
    LUMO_ERROR(dbg, "frame duration x tbcnum = %f x %u = %f ms. Reducing FPS to %f\n", total * 1000.0, cycleLength,
               cycle / 1e6, cycle > 0.0 ? 1e9 / cycle : 0.0);
    delay = 0.0;
  }
  // The blanking is returned even when no delay is left, and the sum is limited to 32 bits of
  // nanoseconds.
  double const sum = blanking + delay;
  *ns = sum <= 0.0 ? 0 : sum >= 4294967295.0 ? 0xFFFFFFFFu : u32(sum);
  return true;
}
