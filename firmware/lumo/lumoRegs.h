// Register access at the camera processor's 36-bit physical addresses.
#ifndef LUMO_REGS_H
#define LUMO_REGS_H

#include <stdint.h>

#include "board/board.h"

static inline uint32_t lumoRegRead32(uint64_t pa) { return board_read32(pa); }
static inline uint64_t lumoRegRead64(uint64_t pa) { return board_read64(pa); }
static inline void lumoRegWrite32(uint64_t pa, uint32_t v) { board_write32(pa, v); }
static inline void lumoRegWrite64(uint64_t pa, uint64_t v) { board_write64(pa, v); }

#endif
