// The ISP's wiring as its model needs it: the table ports of a register
// bank, the DMA register blocks and the interrupt lines with the status
// bits of their sources.
#pragma once

#include <cstdint>

namespace isp {

constexpr unsigned kTableCount = 124, kDmaCount = 117, kIrqLineCount = 49;

struct TablePort {
  uint32_t access, entries, components, result;  // data register at access + 4
};
struct DmaBlock {
  uint32_t section, offset, type;  // types 0-3 read memory, 4-7 write it
};
struct IrqSource {
  uint32_t id, status, enable, mask;
};
struct IrqLine {
  uint32_t line, count;
  IrqSource sources[4];
};

extern const TablePort kTablePorts[kTableCount];
extern const DmaBlock kDmaBlocks[kDmaCount];
extern const IrqLine kIrqLines[kIrqLineCount];

}  // namespace isp
