// Register access: dispatch by physical address range to the device models,
// plain latching memory where no model is registered; and the UART sink.
#include "board_internal.h"

#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace board {
namespace {

// Addresses wrap at 36 bits: bits 36 and up are dropped, so 0x1000000010 reaches the same register
// as 0x10.
constexpr uint64_t kPhysMask = (1ull << 36) - 1;
constexpr uint64_t kPage = 4096;

struct Mapping {
  uint64_t size;
  Device* device;
};

struct Registers {
  std::map<uint64_t, Mapping> devices;                             // by base
  // A page comes into being, zero-filled, on the first write to it.
  std::unordered_map<uint64_t, std::unique_ptr<uint8_t[]>> latch;  // by page number
  std::function<void(char)> uart_sink;
  std::string uart_text;
  // busy-wait detection on reads
  Context* poll_ctx = nullptr;
  uint64_t poll_pa = ~0ull, poll_value = 0, poll_epoch = 0;
  int poll_count = 0;
  // The mapping found last (accesses come in runs to one device).
  uint64_t last_base = 0, last_size = 0;
  // Not owned, and valid only while its mapping stands, so code that changes `devices` must also
  // call Forget().
  Device* last_device = nullptr;
};

Registers& R() {
  // Never deleted, so register accesses from static destructors still find it.
  static Registers* r = new Registers;
  return *r;
}

constexpr int kPollReads = 8;  // identical reads in a row that count as a busy wait

Device* Find(uint64_t pa, uint64_t* offset) {
  Registers& r = R();
  // One unsigned comparison checks both ends: a pa below last_base wraps to a huge difference and
  // fails.
  if (r.last_device != nullptr && pa - r.last_base < r.last_size) {
    *offset = pa - r.last_base;
    return r.last_device;
  }
  auto& d = r.devices;
  // The only candidate is the last mapping that starts at or below pa, since MapDevice keeps
  // mappings from overlapping. With bases 0x1000 and 0x3000, pa 0x2000 finds 0x3000, steps back to
  // 0x1000 and is then held against that mapping's size.
  auto it = d.upper_bound(pa);
  if (it == d.begin()) return nullptr;
  --it;
  if (pa - it->first >= it->second.size) return nullptr;
  *offset = pa - it->first;
  r.last_base = it->first;
  r.last_size = it->second.size;
  r.last_device = it->second.device;
  return it->second.device;
}

void Forget() { R().last_device = nullptr; }

uint8_t* LatchByte(uint64_t pa, bool create) {
  auto& l = R().latch;
  uint64_t page = pa / kPage;
  auto it = l.find(page);
  if (it == l.end()) {
    // Reading an untouched page allocates nothing; Access takes the null as a zero byte.
    if (!create) return nullptr;
    auto mem = std::make_unique<uint8_t[]>(kPage);
    std::memset(mem.get(), 0, kPage);
    it = l.emplace(page, std::move(mem)).first;
  }
  return it->second.get() + (pa % kPage);
}

struct Watch {
  uint64_t id, base, size;
  WriteWatch fn;
};

std::vector<Watch>& Watches() {
  static std::vector<Watch>* w = new std::vector<Watch>;
  return *w;
}

void Watched(uint64_t pa, uint64_t value, unsigned width) {
  // Only the address where the write starts is compared, not its width.
  auto hits = [pa](Watch const& w) { return pa >= w.base && pa - w.base < w.size; };
  bool any = false;
  for (Watch const& w : Watches()) any = any || hits(w);
  if (!any) return;
  // A copy: a watch may add or remove watches.
  std::vector<Watch> const now = Watches();
  for (Watch const& w : now)
    if (hits(w)) w.fn(pa, value, width);
}

// `*device` (when given) is set to the device the access went to.
uint64_t Access(uint64_t pa, uint64_t value, unsigned width, bool write, Device** device = nullptr,
                uint64_t* offset = nullptr) {
  pa &= kPhysMask;
  uint64_t off = 0;
  Device* dev = Find(pa, &off);
  if (device != nullptr) {
    *device = dev;
    *offset = off;
  }
  if (dev != nullptr) {
    if (write) {
      dev->Write(off, value, width);
      // Watches run after the device has taken the value, and they see the masked address.
      if (!Watches().empty()) Watched(pa, value, width);
      return 0;
    }
    return dev->Read(off, width);
  }
  uint64_t v = 0;
  // Little-endian, one byte at a time, so an access may straddle two pages: writing 0x1234 with
  // width 2 puts 0x34 at pa and 0x12 at pa + 1.
  for (unsigned i = 0; i < width; ++i) {
    if (write) {
      *LatchByte(pa + i, true) = static_cast<uint8_t>(value >> (8 * i));
    } else if (const uint8_t* p = LatchByte(pa + i, false)) {
      v |= static_cast<uint64_t>(*p) << (8 * i);
    }
  }
  if (write && !Watches().empty()) Watched(pa, value, width);
  return v;
}

uint64_t FirmwareRead(uint64_t pa, unsigned width) {
  InterruptPoint();
  Device* dev = nullptr;
  uint64_t off = 0;
  uint64_t v = Access(pa, 0, width, false, &dev, &off);
  Registers& r = R();
  Context* c = CurrentContext();
  // A read that itself changes the device is progress, not waiting, so it ends the run. Reads at
  // interrupt level or outside a context leave the run's record alone.
  if (c && InterruptLevel() == 0 && dev != nullptr && dev->ReadHasSideEffects(off)) {
    r.poll_ctx = nullptr;
  } else if (c && InterruptLevel() == 0) {
    if (c == r.poll_ctx && pa == r.poll_pa && v == r.poll_value && Epoch() == r.poll_epoch) {
      // The first read sets the count to 1, so the seventh repeat, the eighth read in all, gets
      // here.
      if (++r.poll_count >= kPollReads) {
        r.poll_count = 0;
        PollWait();  // let the board move on until something happens
        // Other contexts may have read registers during the wait, so counting starts afresh. The
        // caller still gets the value read before the wait and sees a change on its next read.
        r.poll_ctx = nullptr;
      }
    } else {
      r.poll_ctx = c;
      r.poll_pa = pa;
      r.poll_value = v;
      r.poll_count = 1;
    }
    r.poll_epoch = Epoch();
  }
  return v;
}

void FirmwareWrite(uint64_t pa, uint64_t v, unsigned width) {
  InterruptPoint();
  Access(pa, v, width, true);
  // A write breaks the run, so a loop that writes between its reads never counts as a busy wait.
  R().poll_ctx = nullptr;
  InterruptPoint();  // the write may have raised a line
}

}  // namespace

void MapDevice(uint64_t base, uint64_t size, Device* device) {
  Forget();
  base &= kPhysMask;
  auto& d = R().devices;
  // a new registration replaces whatever it overlaps
  for (auto it = d.begin(); it != d.end();) {
    // Half-open ranges: a mapping that ends at 0x2000 does not collide with one that starts there.
    // One that overlaps even partly is removed whole.
    if (it->first < base + size && base < it->first + it->second.size)
      it = d.erase(it);
    else
      ++it;
  }
  d[base] = Mapping{size, device};
}

void UnmapDevice(Device* device) {
  Forget();
  auto& d = R().devices;
  // Goes through all mappings because one device may be mapped at several bases.
  for (auto it = d.begin(); it != d.end();) {
    if (it->second.device == device)
      it = d.erase(it);
    else
      ++it;
  }
}

uint64_t WatchWrites(uint64_t base, uint64_t size, WriteWatch watch) {
  static uint64_t next = 0;
  // Ids start at 1 and are not reused, so 0 never names a watch.
  Watches().push_back({++next, base & kPhysMask, size, std::move(watch)});
  return next;
}

void Unwatch(uint64_t id) {
  auto& w = Watches();
  for (auto it = w.begin(); it != w.end(); ++it)
    if (it->id == id) {
      w.erase(it);
      return;
    }
}

// Host accesses skip the interrupt points and the busy-wait count, but host writes do trigger
// watches.
uint64_t HostRead(uint64_t pa, unsigned width) { return Access(pa, 0, width, false); }
void HostWrite(uint64_t pa, uint64_t value, unsigned width) { Access(pa, value, width, true); }

void SetUartSink(std::function<void(char)> sink) { R().uart_sink = std::move(sink); }
const std::string& UartText() { return R().uart_text; }

// Watches are kept outside Registers and survive this call.
void ResetRegisters() {
  Registers& r = R();
  r.devices.clear();
  Forget();
  r.latch.clear();
  r.uart_sink = nullptr;
  r.uart_text.clear();
  r.poll_ctx = nullptr;
}

}  // namespace board

extern "C" {

uint8_t board_read8(uint64_t pa) { return static_cast<uint8_t>(board::FirmwareRead(pa, 1)); }
uint16_t board_read16(uint64_t pa) { return static_cast<uint16_t>(board::FirmwareRead(pa, 2)); }
uint32_t board_read32(uint64_t pa) { return static_cast<uint32_t>(board::FirmwareRead(pa, 4)); }
uint64_t board_read64(uint64_t pa) { return board::FirmwareRead(pa, 8); }
void board_write8(uint64_t pa, uint8_t v) { board::FirmwareWrite(pa, v, 1); }
void board_write16(uint64_t pa, uint16_t v) { board::FirmwareWrite(pa, v, 2); }
void board_write32(uint64_t pa, uint32_t v) { board::FirmwareWrite(pa, v, 4); }
void board_write64(uint64_t pa, uint64_t v) { board::FirmwareWrite(pa, v, 8); }

void board_uart_putc(char c) {
  auto& r = board::R();
  // With a sink set, characters go only there and UartText() stops growing.
  if (r.uart_sink)
    r.uart_sink(c);
  else
    r.uart_text.push_back(c);
}

}  // extern "C"
