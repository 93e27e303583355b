// Table-driven state machines: one manager ("FSMMan") runs every machine
// built from a constant table of 48-byte elements.
#ifndef LUMO_CFSM_H
#define LUMO_CFSM_H

#include <stdint.h>
#include "lumo/CObject.h"

typedef int (*lumoFSMStateFn)(void* context, long repeat);
typedef int (*lumoFSMActionFn)(void* context);
typedef void (*lumoFSMDoneFn)(void* context, int result);

enum eCFSMElemKind : uint32_t {
  kFSMElemHeader = 0,
  kFSMElemState = 1,
  kFSMElemTransition = 2,
  kFSMElemEnd = 3,
};

// Results of one event, as passed to the done callback.
enum eCFSMResult {
  kFSMDone = 0,
  kFSMNoTransition = 1,
  kFSMExitFailed = 2,
  kFSMActionFailed = 3,
  kFSMEnterFailed = 4,
};

struct sCFSMElem {
  uint32_t kind;
  uint32_t reserved;
  union {
    char const* name;  // header
    uint64_t id;       // state id / event id (low 32 bits)
  } w8;
  char const* label;
  union {
    lumoFSMStateFn enter;  // state
    uint64_t destination;  // transition
  } w24;
  union {
    lumoFSMStateFn exit;           // state
    char const* destinationLabel;  // transition
  } w32;
  lumoFSMActionFn action;  // transition
};
static_assert(sizeof(sCFSMElem) == 48, "sCFSMElem is 48 bytes");

constexpr sCFSMElem FSMHeader(char const* name) {
  sCFSMElem e{};
  e.kind = kFSMElemHeader;
  e.w8.name = name;
  return e;
}
constexpr sCFSMElem FSMState(uint32_t id, char const* label, lumoFSMStateFn enter, lumoFSMStateFn exit = nullptr) {
  sCFSMElem e{};
  e.kind = kFSMElemState;
  e.w8.id = id;
  e.label = label;
  e.w24.enter = enter;
  e.w32.exit = exit;
  return e;
}
constexpr sCFSMElem FSMTransition(uint32_t event, char const* label, uint32_t destination, char const* destinationLabel,
                                  lumoFSMActionFn action) {
  sCFSMElem e{};
  e.kind = kFSMElemTransition;
  e.w8.id = event;
  e.label = label;
  e.w24.destination = destination;
  e.w32.destinationLabel = destinationLabel;
  e.action = action;
  return e;
}
constexpr sCFSMElem FSMEnd() {
  sCFSMElem e{};
  e.kind = kFSMElemEnd;
  return e;
}

class CFSM : public CObject {
 public:
  enum : uint32_t { kMagic = 0x12483579 };

  CFSM(char const* name, CObject* parent);
  ~CFSM() override;

  using CObject::Info;
  int Info() const override;

  void* Create(sCFSMElem const* table, char const* name, void* context, int initial, unsigned long depth,
               unsigned long unused, int level);
  void* Create(sCFSMElem const* table, void* context, int initial, unsigned long depth, unsigned long unused,
               int level);
  void Delete(void* machine);
  int PostCallback(void* machine, int event, lumoFSMDoneFn done);
  int Set(void* machine, int state);
  int Get(void* machine);
  char const* GetLabel(void* machine);
  int DebugLevelGet(void* machine);
  int DebugLevelSet(void* machine, int level);
  int Log(void* machine, int (*print)(char const*, ...));
  int TotGet();
  char const* NameGet(void* machine);
  void* FSMByIndexGet(int i);
  void* FSMByNameGet(char const* name);
  static bool IsFSM(void* machine);

  static CFSM* instance;

 private:
  struct sListNode {
    void* machine;
    sListNode* next;
  };
  void Lock() const;
  void Unlock() const;

  sListNode* machines;
  long lock;
};

#endif
