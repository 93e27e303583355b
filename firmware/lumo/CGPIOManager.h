// The mailbox registers shared with the host ("GPIO") and the doorbells
// between the two processors ("IPIManager").
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

class CGPIOManager : public CObject {
 public:
  using CObject::Info;
  CGPIOManager(char const* name, CObject* parent, size_t count);
  ~CGPIOManager() override;
  int Info() const override;

  virtual u32 Read(u32 index) = 0;
  virtual void Write(u32 index, u32 value) = 0;

  size_t Count() const { return count; }
  static CGPIOManager* instance;

 protected:
  size_t count;
};

class CPlatformGPIOManager : public CGPIOManager {
 public:
  using CObject::Info;
  static constexpr u64 kBase = 0x2122A8100ull;

  CPlatformGPIOManager(char const* name, CObject* parent);
  int Info() const override;
  // Register i (0 .. 7) as a 32-bit word; other indexes read 0 and write nothing.
  u32 Read(u32 index) override;
  void Write(u32 index, u32 value) override;
};

class CIPIManager : public CObject {
 public:
  CIPIManager(char const* name, CObject* parent);
  ~CIPIManager() override;

  virtual void Set(u32 bit) = 0;
  virtual void Clear(u32 bit) = 0;
  virtual int Pending(u32 bit) = 0;

  static CIPIManager* instance;
};

class CPlatformIPIManager : public CIPIManager {
 public:
  using CObject::Info;
  static constexpr u64 kBase = 0x2122A8000ull;

  // hostSide clear: the firmware's view (rings at 0x508, clears at 0x504).
  CPlatformIPIManager(char const* name, CObject* parent, bool hostSide);
  int Info() const override;
  void Set(u32 bit) override;
  void Clear(u32 bit) override;
  int Pending(u32 bit) override;

 private:
  u64 setRegister;
  u64 clearRegister;
};
