/*
 * Keeps a debug level and sends class-level new and delete to the lumo heap.
 */
#include "lumo/CDbgBase.h"

#include "lumo/lumoHeap.h"

CDbgBase::~CDbgBase() {}

int CDbgBase::DbgLevelSet(int level) {
  int previous = dbgLevel;
  dbgLevel = level;
  return previous;
}

int CDbgBase::SpecialFn(unsigned long long, unsigned long long, unsigned long long, unsigned long long) { return 0; }

// These four belong together: a block from _lumoMalloc has to go back through _lumoFree.
void* CDbgBase::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void* CDbgBase::operator new[](size_t size) noexcept { return _lumoMalloc(size); }
void CDbgBase::operator delete(void* p) noexcept { _lumoFree(p); }
void CDbgBase::operator delete[](void* p) noexcept { _lumoFree(p); }
