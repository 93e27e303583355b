#include "lumo/CFSM.h"
#include "lumo/CFifo.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"

#include <string.h>

namespace {

char const* const kFile = "lumo64_rtxc/lumo/CFSM";

struct sEvent {
  int event;
  lumoFSMDoneFn done;
};

struct sMachine {
  char name[32];
  uint32_t magic;
  int level;
  sCFSMElem const* table;
  sCFSMElem const** states;
  sCFSMElem const* current;
  int initial;
  void* context;
  uint64_t queueSize;
  uint32_t mask;
  uint32_t readIndex;
  uint32_t writeIndex;
  uint32_t freeEntries;
  uint32_t busy;
  sEvent* queue;
  int64_t repeat;
};

char const* Text(char const* s) { return s ? s : "(null)"; }

int Id(sCFSMElem const* e) { return (int)(uint32_t)e->w8.id; }

sCFSMElem const* StateFind(sMachine* m, int id) {
  for (sCFSMElem const** s = m->states; *s; s++)
    if (Id(*s) == id) return *s;
  return nullptr;
}

int Transition(sMachine* m, sCFSMElem const* t) {
  sCFSMElem const* cur = m->current;
  int destId = (int)(uint32_t)t->w24.destination;
  sCFSMElem const* dest = StateFind(m, destId);
  int64_t repeat = dest == cur ? m->repeat + 1 : 0;
  int r = kFSMDone;
  char const* failure = nullptr;
  int line = 0;
  if (cur && cur->w32.exit && cur->w32.exit(m->context, (long)repeat) != 0) {
    r = kFSMExitFailed;
    failure = "%s: STATUS EXITING FAILED (%d, %s): [%d, %s]->[%d, %s]";
    line = 1441;
  } else if (t->action && t->action(m->context) != 0) {
    r = kFSMActionFailed;
    failure = "%s: ACTION FAILED (%d, %s): [%d, %s]->[%d, %s]";
    line = 1460;
  } else if (dest && dest->w24.enter && dest->w24.enter(m->context, (long)repeat) != 0) {
    r = kFSMEnterFailed;
    failure = "%s: STATUS ENTERING FAILED (%d, %s): [%d, %s]->[%d, %s]";
    line = 1479;
  } else if (dest) {
    m->current = dest;
  }
  m->repeat = repeat;
  if (failure && m->level >= 10)
    CLogger::Error("ERR: ", kFile, line, failure, m->name, Id(t), Text(t->label), cur ? Id(cur) : -1,
                   Text(cur ? cur->label : nullptr), destId, Text(dest ? dest->label : t->w32.destinationLabel));
  return r;
}

}  // namespace

CFSM* CFSM::instance = nullptr;

CFSM::CFSM(char const* name, CObject* parent) : CObject(name, parent), machines(nullptr), lock(0) {
  if (CResourcePool::instance) {
    lock = CResourcePool::instance->ObjectAcquire();
    if (lock) KS_defres(lock, 1);
  }
  instance = this;
}

CFSM::~CFSM() {
  // The machines outlive the manager; only the list goes.
  while (machines) {
    sListNode* n = machines;
    machines = n->next;
    _lumoFree(n);
  }
  if (lock) CResourcePool::instance->Return(lock);
  if (instance == this) instance = nullptr;
}

void CFSM::Lock() const {
  if (lock) KS_lockw(lock);
}

void CFSM::Unlock() const {
  if (lock) KS_unlock(lock);
}

void* CFSM::Create(sCFSMElem const* table, void* context, int initial, unsigned long depth, unsigned long unused,
                   int level) {
  if (!table || table[0].kind != kFSMElemHeader) return nullptr;
  return Create(table, table[0].w8.name, context, initial, depth, unused, level);
}

void* CFSM::Create(sCFSMElem const* table, char const* machineName, void* context, int initial, unsigned long depth,
                   unsigned long, int level) {
  if (!table || table[0].kind != kFSMElemHeader) return nullptr;
  unsigned long end = 1, stateCount = 0;
  while (table[end].kind != kFSMElemEnd) {
    if (table[end].kind == kFSMElemState) stateCount++;
    end++;
  }
  sCFSMElem const** states = (sCFSMElem const**)_lumoCalloc(stateCount + 1, sizeof(sCFSMElem const*));
  if (!states) return nullptr;
  bool log = DbgLevelGet() >= 10;
  unsigned long n = 0, i = 1;
  while (table[i].kind == kFSMElemState) {
    sCFSMElem const* s = &table[i];
    states[n++] = s;
    for (unsigned long k = i + 1; k < end; k++) {
      if (table[k].kind == kFSMElemState && Id(&table[k]) == Id(s)) {
        if (log) CLogger::Error("ERR: ", kFile, 414, "The  [%d, %s] is duplicated.", Id(s), Text(s->label));
        _lumoFree(states);
        return nullptr;
      }
    }
    unsigned long j = i + 1;
    for (; table[j].kind == kFSMElemTransition; j++) {
      sCFSMElem const* t = &table[j];
      int dest = (int)(uint32_t)t->w24.destination;
      for (unsigned long k = j + 1; table[k].kind == kFSMElemTransition; k++) {
        if (Id(&table[k]) == Id(t) && (int)(uint32_t)table[k].w24.destination == dest) {
          if (log)
            CLogger::Error("ERR: ", kFile, 446, "The  [%d, %s] -> [%d, %s] transition is duplicated.", Id(s),
                           Text(s->label), dest, Text(t->w32.destinationLabel));
          _lumoFree(states);
          return nullptr;
        }
      }
      bool found = false;
      for (unsigned long k = 1; k < end && !found; k++) found = table[k].kind == kFSMElemState && Id(&table[k]) == dest;
      if (!found) {
        if (log)
          CLogger::Error("ERR: ", kFile, 462, "The transition's destination [%d, %s] -> [%d, %s] is invalid.", Id(s),
                         Text(s->label), dest, Text(t->w32.destinationLabel));
        _lumoFree(states);
        return nullptr;
      }
    }
    if (table[j].kind != kFSMElemState && table[j].kind != kFSMElemEnd) {
      if (log) CLogger::Error("ERR: ", kFile, 476, "Invalid entry type [%d].", (int)table[j].kind);
      _lumoFree(states);
      return nullptr;
    }
    i = j;
  }
  if (table[i].kind != kFSMElemEnd) {
    if (log) CLogger::Error("ERR: ", kFile, 476, "Invalid entry type [%d].", (int)table[i].kind);
    _lumoFree(states);
    return nullptr;
  }
  states[n] = nullptr;

  sMachine* m = (sMachine*)_lumoCalloc(1, sizeof(sMachine));
  if (!m) {
    _lumoFree(states);
    return nullptr;
  }
  if (machineName) {
    strncpy(m->name, machineName, sizeof m->name - 1);
    m->name[sizeof m->name - 1] = '\0';
  }
  m->magic = kMagic;
  m->level = level;
  m->table = table;
  m->states = states;
  m->initial = initial;
  m->context = context;
  m->repeat = 0;
  m->queueSize = (uint64_t)MGB2((int)depth);
  m->queue = (sEvent*)_lumoCalloc(m->queueSize, sizeof(sEvent));
  if (!m->queue) {
    _lumoFree(m);
    _lumoFree(states);
    return nullptr;
  }
  m->mask = (uint32_t)(m->queueSize - 1);
  m->readIndex = m->writeIndex = 0;
  m->freeEntries = (uint32_t)m->queueSize;
  m->busy = 0;
  m->current = StateFind(m, initial);
  // A table whose initial state does not exist is refused rather than run
  // without a current state.
  if (!m->current) {
    if (log) CLogger::Error("ERR: ", kFile, __LINE__, "The initial state [%d] is invalid.", initial);
    _lumoFree(m->queue);
    _lumoFree(m);
    _lumoFree(states);
    return nullptr;
  }
  sListNode* node = (sListNode*)_lumoMalloc(sizeof(sListNode));
  if (!node) {
    _lumoFree(m->queue);
    _lumoFree(m);
    _lumoFree(states);
    return nullptr;
  }
  Lock();
  node->machine = m;
  node->next = machines;
  machines = node;
  Unlock();
  return m;
}

void CFSM::Delete(void* machine) {
  if (!IsFSM(machine)) return;
  sMachine* m = (sMachine*)machine;
  _lumoFree(m->queue);
  _lumoFree(m->states);
  Lock();
  for (sListNode** p = &machines; *p; p = &(*p)->next) {
    if ((*p)->machine == m) {
      sListNode* n = *p;
      *p = n->next;
      _lumoFree(n);
      break;
    }
  }
  Unlock();
  m->magic = 0;
  _lumoFree(m);
}

int CFSM::PostCallback(void* machine, int event, lumoFSMDoneFn done) {
  if (!IsFSM(machine)) return -1;
  sMachine* m = (sMachine*)machine;
  int result = -1;
  if (m->freeEntries) {
    m->queue[m->writeIndex].event = event;
    m->queue[m->writeIndex].done = done;
    m->writeIndex = (m->writeIndex + 1) & m->mask;
    m->freeEntries--;
    result = 0;
  }
  if (m->busy) return result;
  m->busy = 1;
  // A full queue has read == write too; the free count tells it from empty.
  while (m->freeEntries != m->queueSize) {
    sEvent e = m->queue[m->readIndex];
    m->readIndex = (m->readIndex + 1) & m->mask;
    sCFSMElem const* t = nullptr;
    if (m->current)
      for (sCFSMElem const* k = m->current + 1; k->kind == kFSMElemTransition; k++)
        if (Id(k) == e.event) {
          t = k;
          break;
        }
    int r;
    if (t) {
      r = Transition(m, t);
    } else {
      r = kFSMNoTransition;
      m->repeat = 0;
    }
    if (e.done) e.done(m->context, r);
    m->freeEntries++;
  }
  m->busy = 0;
  return result;
}

int CFSM::Set(void* machine, int state) {
  if (!IsFSM(machine)) return -1;
  sMachine* m = (sMachine*)machine;
  if (!m->current) return kFSMNoTransition;
  for (sCFSMElem const* k = m->current + 1; k->kind == kFSMElemTransition; k++)
    if ((int)(uint32_t)k->w24.destination == state) return Transition(m, k);
  return kFSMNoTransition;
}

int CFSM::Get(void* machine) {
  if (!IsFSM(machine)) return -1;
  sMachine* m = (sMachine*)machine;
  return m->current ? Id(m->current) : -1;
}

char const* CFSM::GetLabel(void* machine) {
  if (!IsFSM(machine)) return nullptr;
  sMachine* m = (sMachine*)machine;
  return m->current ? m->current->label : nullptr;
}

int CFSM::DebugLevelGet(void* machine) { return IsFSM(machine) ? ((sMachine*)machine)->level : -1; }

int CFSM::DebugLevelSet(void* machine, int level) {
  if (!IsFSM(machine)) return -1;
  sMachine* m = (sMachine*)machine;
  int old = m->level;
  m->level = level;
  return old;
}

int CFSM::Log(void*, int (*)(char const*, ...)) { return 0; }

int CFSM::TotGet() {
  int n = 0;
  Lock();
  for (sListNode* p = machines; p; p = p->next) n++;
  Unlock();
  return n;
}

char const* CFSM::NameGet(void* machine) { return IsFSM(machine) ? ((sMachine*)machine)->name : nullptr; }

void* CFSM::FSMByIndexGet(int i) {
  if (i < 0) return nullptr;
  void* r = nullptr;
  Lock();
  for (sListNode* p = machines; p; p = p->next, i--)
    if (i == 0) {
      r = p->machine;
      break;
    }
  Unlock();
  return r;
}

void* CFSM::FSMByNameGet(char const* machineName) {
  if (!machineName) return nullptr;
  void* r = nullptr;
  Lock();
  for (sListNode* p = machines; p; p = p->next) {
    sMachine* m = (sMachine*)p->machine;
    char const* n = m->table[0].w8.name;
    if (n && strcmp(n, machineName) == 0) {
      r = m;
      break;
    }
  }
  Unlock();
  return r;
}

bool CFSM::IsFSM(void* machine) { return machine && ((sMachine*)machine)->magic == kMagic; }

int CFSM::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = CObject::Info();
  int i = 0;
  Lock();
  for (sListNode* p = machines; p; p = p->next, i++) {
    sMachine* m = (sMachine*)p->machine;
    n += out("  [%03d] %p - %s - state: %s\n", i, (void*)m, Text(m->table[0].w8.name),
             Text(m->current ? m->current->label : nullptr));
  }
  Unlock();
  return n;
}
