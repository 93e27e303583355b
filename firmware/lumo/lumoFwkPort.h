// Core primitives the buffers, pipes and IO objects use: the interrupt mask
// for short critical sections and data-cache maintenance by range.
#ifndef LUMO_LUMOFWKPORT_H
#define LUMO_LUMOFWKPORT_H

#include <stddef.h>
#include <stdint.h>

#include "rtxcapi.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"

// Masks interrupts and returns the previous state for lumoIrqRestore.
int lumoIrqMask();
void lumoIrqRestore(int state);
void lumoCacheClean(void const* address, size_t size);
void lumoCacheInvalidate(void const* address, size_t size);
unsigned long lumoCacheLine();

#endif
