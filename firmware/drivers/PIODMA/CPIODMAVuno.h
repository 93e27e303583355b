// The ISP's PIO DMA engine: it reads lists of packets (a header word, then
// the register values) and writes them into the two register banks, or reads
// registers back into memory. The driver builds headers, queues transfers
// with completion callbacks in submission order and serves the completion
// interrupt; CISPRegAction collects the PIO packets and register pairs of one job.
#pragma once

#include <rtxcapi.h>

#include "bases/CDeviceDriver.h"
#include "lumo/CObject.h"

// bit 0 increment, bit 1 pass-through flag, bits 2-17 register offset,
// bits 18-29 word count - 1, bit 30 bank.
union PIODMA_PacketHeader_u {
  u32 word;
  struct {
    u32 increment : 1;
    u32 flag : 1;
    u32 offset : 16;
    u32 count : 12;
    u32 bank : 1;
    u32 zero : 1;
  } bits;
};
static_assert(sizeof(PIODMA_PacketHeader_u) == 4);

typedef void (*PIOCallback)(void* context);

class CPIODMA : public CDeviceDriver {
 public:
  enum : u32 { kQueueDepth = 128, kMaxWords = 4096 };
  enum : u64 { kBase = 0x212284000ull };
  CPIODMA(char const* name, CObject* parent, u64 registers);
  ~CPIODMA() override;
  static CPIODMA* pInstance;
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }

  void Init(bool reinit);
  static u32 GeneratebackPIO(u32 selector, u32 count, u32 offset, bool increment, u32 flag, PIODMA_PacketHeader_u* out);
  static void PacketPIOUpdateBank(u32 bank, PIODMA_PacketHeader_u* header);
  // 0 when started, -1 when no command slot is free (nothing started).
  int UpdatePIO(void const* list, u32 words, void* context, PIOCallback callback, bool clean);
  int ReadbackPIO(void const* list, u32 words, void* destination, u32 destinationWords, void* context,
                  PIOCallback callback, bool clean, bool invalidate);
  static int isrHandler(void* driver);
  void Service();

  // Packet generators: they return the words written, or -1 (nothing
  // counted as written) when the room given cannot hold them.
  static int GenPIOOneWrite(u32* destination, u32 roomWords, u32 const* source, u32 count, u64 ispAddress);
  static int GenPIOOneCompOfTableWrite(u32* destination, u32 roomWords, void const* source, u32 elementSize, u32 count,
                                       u32 component, u32 table, u32* packets);
  static u32 GenPIOTableWriteMaximumSize(u32 table);
  static u32 PhysicalAddress(void const* address);

  u64 Submitted() const { return submitted; }
  u64 Completed() const { return completed; }

 private:
  int Submit(void const* list, u32 words, void* destination, u32 destinationWords, void* context, PIOCallback callback,
             bool clean, bool invalidate, bool readBack);
  struct sEntry {
    PIOCallback callback;
    void* context;
    bool signal;
  };
  u64 base;
  u32 handle;
  sEntry queue[kQueueDepth];
  u32 readIndex, writeIndex;
  u32 lastCounter;
  u32 lastStatus;
  bool previousMarked;
  RESOURCE lock;
  SEMA sema;
  u64 submitted, completed;
};

class CBundle;

class CISPRegAction : public CObject {
 public:
  struct sAction {
    u32 offset, value;
  };
  CISPRegAction(char const* name, CObject* parent, u32 actionCapacity, u32 word, u32* pioBuffer, u32 pioBytes,
                u32 flag);
  ~CISPRegAction() override;
  // Its action table and its node in the object tree were made.
  bool Ready() const { return capacity != 0 && InTree(); }
  // Both refuse (-1, nothing appended) what does not fit whole.
  int AddContentsUisngPio(u32 offset, u32 const* words, u32 count);
  int AddPioPacketForATable(u32 const* words, u32 count, u32 component, u32 table);
  int AddAction(u32 offset, u32 value);
  int AddActions(sAction const* actions, u32 count);
  void Clear() {
    actionCount = 0;
    pioUsed = 0;
    pioPackets = 0;
  }
  // The action array (count x 8 bytes) as the bundle file "Action" in the
  // directory; -1 when the bundle has no room for it.
  int DumpAction(CBundle* bundle, u32 directory) const;
  bool UsesPio() const { return flag != 0; }
  void SetUsesPio(bool on) { flag = on ? 1 : 0; }

  sAction* actions;
  u32 capacity;
  u32 actionCount;
  u32 word;
  u32* pio;
  u32 pioCapacity;  // words
  u32 pioUsed;
  u32 pioPackets;
  u32 flag;
};
