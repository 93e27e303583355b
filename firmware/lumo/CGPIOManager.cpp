// Mailbox registers and inter-processor doorbells.
#include "lumo/CGPIOManager.h"

#include "lumo/lumoRegs.h"

CGPIOManager* CGPIOManager::instance = nullptr;
CIPIManager* CIPIManager::instance = nullptr;

CGPIOManager::CGPIOManager(char const* name, CObject* parent, size_t registers)
    : CObject(name, parent), count(registers) {
  // The object constructed last becomes the shared instance.
  instance = this;
}

CGPIOManager::~CGPIOManager() {
  // Clears the pointer only if it still names this object, so deleting an older manager leaves a
  // newer one registered.
  if (instance == this) instance = nullptr;
}

int CGPIOManager::Info() const {
  int n = CObject::Info();
  return n + infoOutputter("  GPIO registers = %zu\n", count);
}

CPlatformGPIOManager::CPlatformGPIOManager(char const* name, CObject* parent) : CGPIOManager(name, parent, 8) {}

int CPlatformGPIOManager::Info() const {
  int n = CGPIOManager::Info();
  return n + infoOutputter("  base address = %p\n", reinterpret_cast<void*>(uintptr_t(kBase)));
}

u32 CPlatformGPIOManager::Read(u32 index) {
  if (index >= count) return 0;
  // Registers lie 4 bytes apart: index 3 is read at 0x2122A8100 + 12 = 0x2122A810C.
  return lumoRegRead32(kBase + 4ull * index);
}

void CPlatformGPIOManager::Write(u32 index, u32 value) {
  if (index >= count) return;
  lumoRegWrite32(kBase + 4ull * index, value);
}

CIPIManager::CIPIManager(char const* name, CObject* parent) : CObject(name, parent) { instance = this; }

CIPIManager::~CIPIManager() {
  if (instance == this) instance = nullptr;
}

// Each side has its own register pair: the host side sets through 0x500 and clears through 0x50C.
CPlatformIPIManager::CPlatformIPIManager(char const* name, CObject* parent, bool hostSide)
    : CIPIManager(name, parent), setRegister(hostSide ? 0x500 : 0x508), clearRegister(hostSide ? 0x50C : 0x504) {}

int CPlatformIPIManager::Info() const {
  int n = CObject::Info();
  return n + infoOutputter("  base address = %p\n", reinterpret_cast<void*>(uintptr_t(kBase)));
}

// The modulo keeps the shift below the word's width: bit 35 writes 1 << 3 = 8, the same as bit 3.
void CPlatformIPIManager::Set(u32 bit) { lumoRegWrite32(kBase + setRegister, 1u << (bit % 32)); }

void CPlatformIPIManager::Clear(u32 bit) { lumoRegWrite32(kBase + clearRegister, 1u << (bit % 32)); }

int CPlatformIPIManager::Pending(u32) { return 0; }
