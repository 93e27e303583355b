// The camera processor's memory at the addresses the firmware expects: its RAM
// and the host shared window, the latter mapped twice (uncached view and
// cached alias) over one shared-memory object.
#include "board_internal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace board {
namespace {

// Backed part of the shared window: it stays below 0x40000000 so that the
// sanitizer build's alias (| 0x40000000) is an offset as well, and that
// alias stays below the sanitizer's shadow (0x7FFF8000). 768 MiB: four
// full-size cameras take about 430 MB of host memory (six 16 MB raw buffers
// each and the register configuration), as a phone's host gives them.
// Pages are taken only where written.
constexpr uint64_t kSharedMapped = 0x30000000;  // 768 MiB
static_assert((BOARD_SHARED_BASE + kSharedMapped) <= 0x40000000ull, "the alias must stay an offset");
static_assert(((BOARD_SHARED_BASE + kSharedMapped) | BOARD_SHARED_CACHED_ALIAS) <= 0x7FFF8000ull ||
                  BOARD_SHARED_CACHED_ALIAS == 0x80000000ull,
              "the sanitizer build's alias must stay below its shadow");
// The host image is not in the simulated RAM; its nominal size reserves the
// RAM below the heap for the firmware's fixed areas.
constexpr uint64_t kImageEnd = 0x00100000;
constexpr uint64_t kHeapTopGap = 0x4000;

bool g_mapped = false;

// True when no page of the range is mapped (mincore fails with ENOMEM on unmapped pages).
bool RangeFree(uint64_t addr, uint64_t size) {
  unsigned char v;
  for (uint64_t a = addr; a < addr + size; a += 4096)
    if (mincore(reinterpret_cast<void*>(a), 4096, &v) == 0 || errno != ENOMEM) return false;
  return true;
}

void MapAt(uint64_t addr, uint64_t size, int prot, int flags, int fd) {
  void* want = reinterpret_cast<void*>(addr);
  void* p = mmap(want, size, prot, flags | MAP_FIXED_NOREPLACE, fd, 0);
  if (p != MAP_FAILED && p != want) {
    // a kernel (or valgrind) that treats the flag as a hint: take the place
    // only when nothing lives there
    munmap(p, size);
    p = RangeFree(addr, size) ? mmap(want, size, prot, flags | MAP_FIXED, fd, 0) : MAP_FAILED;
  }
  if (p == MAP_FAILED || p != want) {
    std::fprintf(stderr, "board: cannot map %#llx..%#llx: %s\n", static_cast<unsigned long long>(addr),
                 static_cast<unsigned long long>(addr + size), std::strerror(errno));
    std::abort();
  }
}

}  // namespace

void MapMemory() {
  if (g_mapped) return;
  MapAt(BOARD_RAM_BASE + BOARD_RAM_GUARD, BOARD_RAM_SIZE - BOARD_RAM_GUARD, PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1);
  int fd = memfd_create("board-shared-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(kSharedMapped)) != 0) {
    std::perror("board: shared window");
    std::abort();
  }
  MapAt(BOARD_SHARED_BASE, kSharedMapped, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd);
  MapAt(BOARD_SHARED_BASE | BOARD_SHARED_CACHED_ALIAS, kSharedMapped, PROT_READ | PROT_WRITE,
        MAP_SHARED | MAP_NORESERVE, fd);
  close(fd);
  g_mapped = true;
}

}  // namespace board

extern "C" {

board_region board_heap_region(void) {
  return board_region{board::kImageEnd, BOARD_RAM_BASE + BOARD_RAM_SIZE - board::kHeapTopGap - board::kImageEnd};
}

board_region board_shared_window(void) { return board_region{BOARD_SHARED_BASE, board::kSharedMapped}; }

int board_in_shared_window(uint64_t address, uint64_t size) {
  const uint64_t end_max = BOARD_SHARED_BASE + board::kSharedMapped;
  for (uint64_t base : {BOARD_SHARED_BASE, BOARD_SHARED_BASE | BOARD_SHARED_CACHED_ALIAS}) {
    uint64_t a = address;
    if (base != BOARD_SHARED_BASE) {
      if ((a & BOARD_SHARED_CACHED_ALIAS) == 0) continue;
      a &= ~BOARD_SHARED_CACHED_ALIAS;
    }
    if (a >= BOARD_SHARED_BASE && a < end_max && size <= end_max - a) return 1;
  }
  return 0;
}

}  // extern "C"
