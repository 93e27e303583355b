// Ownership of the ISP's register sections and banks among the engine's
// users, the switchable power domain that goes with it, and the routing of
// the source-done interrupt to the user that started each data source.
#pragma once

#include <rtxcapi.h>

#include "IspEngine/IspRegMap.h"
#include "lumo/CFifo.h"
#include "lumo/CFilter.h"
#include "lumo/CObject.h"

// The element of every interrupt ring of the engine.
struct sInterruptBufferNode {
  u32 source;
  u32 status;
  u64 extra;
  u32 spare;
  u32 pad;
};
static_assert(sizeof(sInterruptBufferNode) == 24);

// A ring filled by one side (an interrupt handler or a task) and drained by
// one task. Full when the next write index is the read index.
class CIspInterruptRing : public CObject {
 public:
  CIspInterruptRing(char const* name, CObject* parent, u32 capacity);
  ~CIspInterruptRing() override;
  bool Push(sInterruptBufferNode const& node);  // false (and overflow set) when full
  bool Pop(sInterruptBufferNode* node);
  bool Empty() const { return readIndex == writeIndex; }
  u32 capacity, writeIndex, readIndex, pushes, pops;
  bool overflow;

 private:
  sInterruptBufferNode* nodes;
};

class CIspHWState : public CObject {
 public:
  struct sEntry {
    u32 inUse, owner;
  };
  enum : u32 { kFree = 0x554E4B4E };  // 'UNKN'
  CIspHWState(char const* name, CObject* parent, u32 banks, u32 sections);
  ~CIspHWState() override;
  // Its tables and its node in the tree were made.
  bool Ready() const { return section != nullptr && power != nullptr && bank != nullptr && InTree(); }
  using CObject::Info;
  int Info() const override;
  virtual void PowerOnSection(u32 section) { (void)section; }
  virtual u32 const* PowerOffOneDomain(u32 domain, u32* count) {
    (void)domain;
    *count = 0;
    return nullptr;
  }
  sEntry& SectionState(u32 s) { return section[s]; }
  sEntry& Power(u32 s) { return power[s]; }
  sEntry& BankState(u32 s, u32 b) { return bank[b + bankCount * s]; }
  bool SectionHeld(u32 s) const;
  u32 bankCount, sectionCount;
  RESOURCE lock;

 protected:
  sEntry* section;
  sEntry* power;
  sEntry* bank;
};

class CIspHWStateVuno : public CIspHWState {
 public:
  CIspHWStateVuno(char const* name, CObject* parent, u32 banks, u32 sections);
  using CObject::Info;
  int Info() const override;
  void PowerOnSection(u32 section) override;
  u32 const* PowerOffOneDomain(u32 domain, u32* count) override;
  u64 powerOnTime[2], powerOffTime[2];
  u32 powerOns, powerOffs;
};

// The power domains of the sections: domain 1 is power domain 3.
extern const u32 gIspSectionDomain[kIspSectionCount];
struct sIspPowerDomain {
  u32 count;
  u32 sections[kIspSectionCount];
};
extern const sIspPowerDomain gIspPowerDomains[2];

struct _sUserRegInfo {
  u32 tag;
  SEMA release;
  SEMA done;
  CIspInterruptRing* ring;
};

class CIspHwResourceService : public CFilter {
 public:
  CIspHwResourceService(char const* name, CObject* parent, int priority);
  ~CIspHwResourceService() override;
  static CIspHwResourceService* instance;

 protected:
  RESOURCE lock;
  u32 busy;
};

class CIspHwResourceServiceVuno : public CIspHwResourceService {
 public:
  enum : u32 { kSlots = 16, kOwners = 23, kRing = 100, kNone = 0xFFFFFFFFu };
  enum : u32 { kTagServer = 0x53455256, kTagLoop = 0x45584543 };
  CIspHwResourceServiceVuno(char const* name, CObject* parent, int priority, bool dualBank);
  ~CIspHwResourceServiceVuno() override;

  u32 RegisterOneUser(_sUserRegInfo const* info);
  void UnRegisterOneUser(u32 slot);
  void SourceGo(u32 slot, u32 source, u32 bank);
  void DataDestinationConfig(u32 slot, u32 source, u32 destination, u32 bank);
  bool AcquireBankSections(u8 const* sections, u32 count, u8* banks, u32 state, u32 slot, bool wait, bool notify);
  void ReleaseBankSections(u8 const* sections, u32 count, u8 const* banks, u32 state, u32 slot);
  bool ClaimSectionsInBank(u8 const* sections, u32 count, u32 state, u32 slot, bool wait, bool notify);
  void ReleaseSectionsInBank(u8 const* sections, u32 count, u32 state, u32 slot);
  u32 const* PowerOffOneDomain(u32 domain, u32* count);
  static int SourceDoneISR2(void* context, u32 status, u32 source);
  int SignalProcessor(long semaphore) override;

  CIspHWState* State(u32 i) { return i < 2 ? states[i] : nullptr; }
  u32 Owner(u32 source) const { return source >= 14 && source < 37 ? owner[source - 14] : kNone; }
  bool Waiting(u32 slot) const { return slot < kSlots && slots[slot].waiting; }
  bool NotifyMarked(u32 slot) const { return slot < kSlots && slots[slot].notify; }
  u64 Delivered() const { return delivered; }
  u64 Dropped() const { return dropped; }

 private:
  struct sSlot {
    u8 inUse, waiting, notify;
    u32 index, tag;
    SEMA wait;
    SEMA release, done;
    CIspInterruptRing* ring;
    u32 pending;  // source-done bits not yet in the user's ring
  };
  void Wake();
  int Attempt(u8 const* sections, u32 count, u8* banks, u32 stateIndex, u32 slot, bool wait, bool notify, bool retry);
  bool Valid(u32 slot) const { return slot < kSlots && slots[slot].inUse; }
  void Deliver(u32 slot, u32 bit, u64 extra);

  CIspHWState* states[2];
  CIndexPool* indexes;
  sSlot slots[kSlots];
  u32 owner[kOwners];
  CIspInterruptRing* doneRing;
  volatile u32 held;  // source-done bits the ring had no room for
  SEMA signal;
  u32 irqHandle;
  u64 delivered, dropped;
};
