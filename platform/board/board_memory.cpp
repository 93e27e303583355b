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
#include <utility>
#include <vector>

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

// A memory object holding `fill` bytes, at least `size` long, for Fill to map
// (grown as needed; one fill byte at a time).
int FillObject(unsigned char fill, uint64_t size) {
  static int fd = -1;
  static unsigned char byte = 0;
  static uint64_t length = 0;
  if (fd >= 0 && byte != fill) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    fd = memfd_create("board-fill", MFD_CLOEXEC);
    if (fd < 0) return -1;
    byte = fill;
    length = 0;
  }
  if (length < size) {
    static unsigned char chunk[1 << 16];
    static int chunkFill = -1;
    if (chunkFill != fill) std::memset(chunk, fill, sizeof chunk);
    chunkFill = fill;
    uint64_t const want = (size + sizeof chunk - 1) / sizeof chunk * sizeof chunk;
    for (uint64_t at = length; at < want; at += sizeof chunk)
      if (pwrite(fd, chunk, sizeof chunk, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof chunk)) return -1;
    length = want;
  }
  return fd;
}

namespace {
// The window as SaveWindow found it: which pages held data, and their bytes.
struct SavedWindow {
  std::vector<unsigned char> held;  // a byte a page, bit 0: held data
  unsigned char* bytes = nullptr;   // the held pages, one after another (not given to forks)
  uint64_t size = 0;
  std::vector<uint64_t> at;         // page -> its place in `bytes` (held pages)
  std::vector<uint64_t> list;       // the held pages
  std::vector<unsigned char> now;   // scratch for RestoreWindow
};
SavedWindow g_saved;
constexpr uint64_t kWindowPage = 4096;
}  // namespace

void SaveWindow() {
  if (!g_mapped) return;
  uint64_t const pages = kSharedMapped / kWindowPage;
  g_saved.held.assign(pages, 0);
  g_saved.at.assign(pages, 0);
  if (mincore(reinterpret_cast<void*>(BOARD_SHARED_BASE), kSharedMapped, g_saved.held.data()) != 0) {
    std::perror("board: shared window pages");
    std::abort();
  }
  uint64_t held = 0;
  for (uint64_t p = 0; p < pages; ++p) held += g_saved.held[p] & 1;
  if (g_saved.bytes != nullptr) munmap(g_saved.bytes, g_saved.size);
  g_saved.size = held * kWindowPage;
  // The copy stays with the process that saved it: a fork need not copy
  // its page tables.
  void* m = mmap(nullptr, g_saved.size ? g_saved.size : kWindowPage, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    std::perror("board: shared window copy");
    std::abort();
  }
  madvise(m, g_saved.size ? g_saved.size : kWindowPage, MADV_DONTFORK);
  g_saved.bytes = static_cast<unsigned char*>(m);
  uint64_t used = 0;
  g_saved.list.clear();
  for (uint64_t p = 0; p < pages; ++p) {
    if (!(g_saved.held[p] & 1)) continue;
    g_saved.list.push_back(p);
    g_saved.at[p] = used;
    std::memcpy(g_saved.bytes + used, reinterpret_cast<void const*>(BOARD_SHARED_BASE + p * kWindowPage), kWindowPage);
    used += kWindowPage;
  }
  g_saved.now.assign(pages, 0);
}

void RestoreWindow() {
  if (!g_mapped || g_saved.held.empty()) return;
  uint64_t const pages = g_saved.held.size();
  if (mincore(reinterpret_cast<void*>(BOARD_SHARED_BASE), kSharedMapped, g_saved.now.data()) != 0) {
    std::perror("board: shared window pages");
    std::abort();
  }
  // The saved pages: copied back where they changed.
  for (uint64_t p : g_saved.list) {
    auto* page = reinterpret_cast<unsigned char*>(BOARD_SHARED_BASE + p * kWindowPage);
    unsigned char const* was = g_saved.bytes + g_saved.at[p];
    if (std::memcmp(page, was, kWindowPage) != 0) std::memcpy(page, was, kWindowPage);
  }
  // Pages taken since: given back (they read zero again). Eight pages at a
  // time: mincore's bit 0 of each.
  constexpr uint64_t kBit0 = 0x0101010101010101ull;
  for (uint64_t p = 0; p < pages; p += 8) {
    uint64_t now, held;
    std::memcpy(&now, g_saved.now.data() + p, 8);
    std::memcpy(&held, g_saved.held.data() + p, 8);
    uint64_t taken = now & ~held & kBit0;
    while (taken != 0) {
      uint64_t const first = p + uint64_t(__builtin_ctzll(taken)) / 8;
      auto* page = reinterpret_cast<unsigned char*>(BOARD_SHARED_BASE + first * kWindowPage);
      if (madvise(page, kWindowPage, MADV_REMOVE) != 0) std::memset(page, 0, kWindowPage);
      taken &= taken - 1;
    }
  }
}

void Fill(void* at, uint64_t size, unsigned char fill) {
  uint64_t const begin = reinterpret_cast<uintptr_t>(at), end = begin + size;
  constexpr uint64_t kPage = 4096;
  uint64_t const first = (begin + kPage - 1) & ~(kPage - 1), last = end & ~(kPage - 1);
  bool const inRam = begin >= BOARD_RAM_BASE + BOARD_RAM_GUARD && end <= BOARD_RAM_BASE + BOARD_RAM_SIZE;
  int const fd = inRam && g_mapped && last > first && last - first >= 16 * kPage ? FillObject(fill, last - first) : -1;
  void* const want = reinterpret_cast<void*>(first);
  if (fd < 0 ||
      mmap(want, last - first, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_NORESERVE, fd, 0) != want) {
    std::memset(at, fill, size);
    return;
  }
  std::memset(at, fill, first - begin);
  std::memset(reinterpret_cast<void*>(last), fill, end - last);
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
