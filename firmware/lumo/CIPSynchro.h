// The inter-processor token "IPSynchro": one word in mailbox register 0 that
// the two processors pass between them.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

class CIPSynchro : public CObject {
 public:
  using CObject::Info;
  // Takes a semaphore from the semaphore pool, signalled once when the token
  // is available.
  CIPSynchro(char const* name, CObject* parent, bool available);
  ~CIPSynchro() override;
  int Info() const override;

  virtual int TokenGet() = 0;
  virtual int TokenGive() = 0;

  static CIPSynchro* instance;

 protected:
  long semaphore;
};

class CIPSynchroReal : public CIPSynchro {
 public:
  // The word agreed with the host.
  static constexpr u32 kToken = 0x4950544Bu;

  // Clears mailbox register 0.
  CIPSynchroReal(char const* name, CObject* parent, bool available);
  // Waits until mailbox register 0 holds the token, then clears it.
  int TokenGet() override;
  // Waits until mailbox register 0 reads 0, then writes the token.
  int TokenGive() override;
};
