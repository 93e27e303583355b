// The interrupt manager "ISRManager": callbacks per interrupt line,
// dispatched from the IRQ entry (irqc), and masking per line.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

// Fixed underlying type: a mode outside the four named ones is a value the
// manager must refuse, not undefined behaviour.
enum eExternalInterruptTriggerMode : int {
  kExtIntLevelHigh = 0,
  kExtIntLevelLow = 1,
  kExtIntEdgeRising = 2,
  kExtIntEdgeFalling = 3,
};

typedef int (*lumoISRFunction)(void* argument);
typedef int (*lumoISRFunction2)(void* argument, int line);

class CISRManagerBase : public CObject {
 public:
  enum { kLinesPerGroup = 32, kCallbacksPerLine = 5 };

  struct sCallback {
    u32 handle;  // group << 16 | line-in-group << 8 | entry 1 .. 5
    sCallback* next;
    lumoISRFunction function;
    lumoISRFunction2 function2;
    void* argument;
    u64 count;  // calls that returned non-zero
  };
  struct sLine {
    sCallback entries[kCallbacksPerLine];
    sCallback* freeList;
    sCallback* active;
    u64 registered;
    u64 count;
  };
  struct sGroup {
    sLine lines[kLinesPerGroup];
    u64 count;
  };

  CISRManagerBase(char const* name, CObject* parent, int groups);
  ~CISRManagerBase() override;

  virtual int PendingInterrupts();
  virtual void Mask(int line);
  virtual void Unmask(int line);
  virtual void EndOfInterrupt(int line);
  virtual void SetExtIntMode(int line, eExternalInterruptTriggerMode mode);
  virtual void ExtIntMask(int line);
  virtual void ExtIntUnmask(int line);
  virtual void ServiceRoutine();

  // Puts the callback at the front of the line's list; returns its handle,
  // or 0 when the line has five callbacks already or does not exist. With
  // `twoArguments` the function is a lumoISRFunction2 called with the line.
  u32 Register(int line, lumoISRFunction function, void* argument, bool twoArguments = false);
  u32 Register(int line, lumoISRFunction2 function, void* argument);
  // Removes the callback of that handle; an unknown handle changes nothing.
  void Unregister(u32 handle);

  int Stats(lumoPrintFn print, char const* prefix, bool delimited);

  int Lines() const { return groupCount * kLinesPerGroup; }
  u64 LineCount(int line) const;
  u64 GroupCount(int group) const;
  u64 CallbackCount(u32 handle) const;
  u64 DroppedEvents() const { return dropped; }

 protected:
  int PrintStats(lumoPrintFn print) const;
  // Calls the line's callbacks, newest first, counting those that return
  // non-zero. The line must exist.
  void CallLine(int line);
  sLine* Line(int line) const;

  sGroup* groups;
  int groupCount;
  u64 dropped;  // events naming no line of the table
};

class CISRManager : public CISRManagerBase {
 public:
  using CObject::Info;
  CISRManager(char const* name, CObject* parent, int groups);
  ~CISRManager() override;
  int Info() const override;

  static CISRManager* instance;
  static u32 irq_flag;
};

class CPlatformISRManager : public CISRManager {
 public:
  using CObject::Info;
  static constexpr u64 kBase = 0x211000000ull;

  CPlatformISRManager(char const* name, CObject* parent);
  ~CPlatformISRManager() override;
  int Info() const override;

  void Mask(int line) override;
  void Unmask(int line) override;
  void SetExtIntMode(int line, eExternalInterruptTriggerMode mode) override;
  void ExtIntMask(int line) override;
  void ExtIntUnmask(int line) override;
  void ServiceRoutine() override;

  // Register set-up of bring-up; with `restore`, unmasks exactly the lines
  // that were unmasked when SaveIntMask ran.
  void Init(bool restore);
  void SaveIntMask();

  void HandleInterruptMailbox(u32 event);
  void HandleInterruptExternal(u32 event);

 private:
  void SetUp();
  void HandleTimer(u32 event);
  u32 savedMask[4];
};

extern "C" {
// The IRQ entry: dispatches every pending event; returns the frame to resume.
void* irqc(void* frame);
// Firing counts of the four status-word sources (lines 8 .. 11).
extern u64 timercounts[4];
}
