// The ISP hardware model: the two register banks with their table ports and
// reset values, the configuration block's interrupt sources (enable and
// write-one-to-clear status registers, one level interrupt line each) and go
// registers, processing jobs that move their DMAs' bytes and complete after a
// duration that grows with the bytes programmed, the PIO engine with its
// command slots, and a register trace.
//
// Bank 0 is at 0x2_1200_0000 and bank 1 at 0x2_1210_0000; the configuration
// block (ConfigBlock) is the first 0x400 bytes of bank 0. Registers of a bank
// without side effects latch what is written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <board/sim.h>

#include "isp_config_block.h"
#include "isp_hw_tables.h"

namespace isp {

struct Picture;
struct Geometry;

constexpr uint64_t kBankOffset = 0x100000, kBankBytes = 0x20000;
constexpr uint64_t kIspSpan = kBankOffset + kBankBytes;  // both banks
constexpr uint64_t kPioBase = 0x212284000ull, kPioSize = 0x100;
constexpr unsigned kPioLine = 16;  // the camera processor's line of PIO completion
constexpr unsigned kPioSlots = 8;

// One register write seen by the model: by the core ('c') or by the PIO engine ('p').
struct TraceEntry {
  uint64_t address;
  uint32_t value;
  board::Time time;
  char by;
};

class Isp : public board::Device {
 public:
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  // A table's data port moves its index on every read: equal reads of it are
  // a table's contents, not a busy wait.
  bool ReadHasSideEffects(uint64_t offset) const override;
  void Reset();
  // The registers of both banks from byte `from` on back at their reset
  // values (the blocks' power lost; tables keep theirs).
  void ResetRegisters(uint32_t from);

  // Bank access as the PIO engine and the jobs see it (offset within a bank).
  uint32_t BankRead(unsigned bank, uint32_t offset);
  // `count` reads of one register (a table's data port read again and
  // again), as BankRead would give them one after another.
  void BankReadRepeated(unsigned bank, uint32_t offset, uint32_t count, uint32_t* out);
  void BankWrite(unsigned bank, uint32_t offset, uint32_t value, char by);
  // `count` writes of one register (a table's data port filled word after
  // word), as BankWrite would make them one after another.
  void BankWriteRepeated(unsigned bank, uint32_t offset, uint32_t const* values, uint32_t count, char by);

  // Interrupt sources: the hardware sets status bits (masked by the
  // source's bits); a line is raised while any of its sources has a status
  // bit that is also enabled.
  void RaiseSource(uint32_t source, uint32_t bits);
  uint32_t SourceStatus(uint32_t source) const;
  void UpdateLines();
  // A source whose status lies outside the banks (an engine with its own
  // registers): its level comes from the engine, which calls UpdateLines
  // when it changes.
  void SetExternalSource(uint32_t source, std::function<bool()> level);

  // Jobs: a go register of a processing source (14 .. 35) written with bit 0
  // starts one; it completes after JobDuration and sets the source's bit in
  // the source-done status (source 52).
  struct Job {
    uint32_t source = 0, bank = 0, route = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
    board::Time started = 0, due = 0;
    bool running = false;
    uint32_t statsFed = 0;  // front-end statistics blocks (bits 0, 1) this job's raw input fed
  };
  static board::Time JobDuration(uint64_t bytes) { return 5 * board::kMicrosecond + bytes / 4; }
  Job const& JobOf(uint32_t source) const { return jobs_[source < 36 ? source : 0]; }
  uint64_t JobsDone() const { return jobsDone_; }
  uint64_t DmaRefusals() const { return dmaRefusals_; }
  // A data source that is not a memory job (the sensor interfaces' 14-17)
  // takes its go itself: the handler gets the go's bank and answers the go
  // bit as it then reads back. Cleared by Reset.
  void SetSourceHandler(uint32_t source, std::function<bool(unsigned bank)> handler);
  // A register set by the hardware itself (not traced, no side effect).
  void Latch(unsigned bank, uint32_t offset, uint32_t value);
  // A DMA's refused write, as the AXI write-error register shows it.
  void AxiWriteError(uint32_t dma);
  // Faults: a source whose jobs never complete.
  void InjectJobStall(uint32_t source, bool stall);
  // Table contents of a bank (entries of every component one after the other).
  std::vector<uint32_t> const& TableData(unsigned bank, unsigned table) const { return tables_[bank][table].data; }
  // The blocks' own access: a bank's words, a result table's store, a
  // write DMA that found no memory (its bit in the AXI write error register).
  uint32_t* BankWords(unsigned bank) { return regs_[bank & 1].data(); }
  std::vector<uint32_t>& TableStore(unsigned bank, unsigned table) { return tables_[bank & 1][table].data; }
  void DmaWriteRefused(unsigned dma);
  void DmaReadRefused(unsigned dma);  // its bit in the AXI read error register

  // Memory as the ISP's DMAs see it: device addresses are the board's
  // physical base plus the firmware address; only the shared window (either
  // view) and, for the PIO engine, the firmware RAM are reachable. Null when
  // refused.
  uint8_t* Memory(uint64_t deviceAddress, uint64_t bytes, bool firmwareRamToo);

  // Register trace: off unless enabled.
  void TraceEnable(bool on) { trace_ = on; }
  std::vector<TraceEntry> const& Trace() const { return traceLog_; }
  void TraceClear() { traceLog_.clear(); }
  void Record(uint64_t address, uint32_t value, char by);

 private:
  struct Table {
    uint32_t index = 0, autoIncrement = 0, component = 0;
    std::vector<uint32_t> data;
  };
  int TableAt(uint32_t offset, bool* data) const;
  void Go(uint32_t source, uint32_t value);
  void Finish(uint32_t source);
  struct JobWork;
  void Regions(Job& job, bool output, JobWork* w);
  static void MoveBytes(JobWork& w);
  static void WriteScaled(JobWork const& w, size_t output, bool made, Picture const& picture);
  static uint64_t ScaledExtent(unsigned dma, Geometry const& g, uint64_t bytes);
  bool W1C(uint32_t offset) const;

  std::vector<uint32_t> regs_[2];
  Table tables_[2][kTableCount];
  Job jobs_[36];
  bool stalled_[36] = {};
  std::function<bool(unsigned)> handlers_[36];
  bool goPending_[36] = {};
  board::EventId jobEvent_[36] = {};
  std::shared_ptr<JobWork> work_[36];
  uint64_t jobsDone_ = 0, dmaRefusals_ = 0;
  bool trace_ = false;
  std::vector<TraceEntry> traceLog_;
  bool lineUp_[kIrqLineCount] = {};
  std::vector<std::pair<uint32_t, std::function<bool()>>> external_;
};

// The PIO engine: command slots that queue transfers of packet lists; each
// transfer writes its packets into the banks (or reads registers back into
// memory) when it completes, counts the completion and raises line 16 when
// asked to.
class PioEngine : public board::Device {
 public:
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  void Reset();

  uint64_t Transfers() const { return transfers_; }
  uint64_t Dropped() const { return dropped_; }  // commands given with no free slot
  uint64_t WordsWritten() const { return words_; }
  // Faults: slots kept busy (the free count reads as the rest), and a stall
  // that holds every completion until it is lifted.
  void InjectBusySlots(unsigned n);
  void InjectStall(bool stall);
  static board::Time Duration(uint32_t words) { return 200 + 4ull * words; }

 private:
  struct Transfer {
    uint32_t list, words, destination;
    bool readBack, interrupt;
    std::vector<uint32_t> packets;  // the list as read when the command was given
  };
  void Start(uint32_t command);
  void Complete();
  void ScheduleNext();
  void Line();
  uint32_t FreeSlots() const;

  uint32_t status_ = 0, enable_ = 0, counter_ = 0, list_ = 0, destination_ = 0;
  uint32_t bases_[4] = {};
  unsigned busy_ = 0;
  bool stalled_ = false;
  std::vector<Transfer> queue_;
  board::EventId event_ = 0;
  uint64_t transfers_ = 0, dropped_ = 0, words_ = 0;
};

// Geometry of a DMA block's programming (read blocks of type 0, write
// blocks of type 4): width, height, stride in bytes and pixel format.
struct Geometry {
  uint32_t width, height, stride, format;
};
Geometry DecodeGeometry(uint32_t const* words, uint32_t type);
// The functional back end of a raw-to-YUV job: an RGGB raw frame
// demosaiced by cell, converted to luma and scaled to the output's size
// (8-bit samples, or 10-bit in two bytes for the odd formats 17, 19, 21).
void RawToLuma(uint8_t const* raw, uint32_t width, uint32_t height, uint32_t stride, uint32_t format, uint8_t* out,
               uint32_t outWidth, uint32_t outHeight, uint32_t outStride, uint32_t outFormat);
// The key-point detector's picture: the raw frame's cells as luma,
// linearly interpolated between cell centres to outWidth x outHeight
// (8-bit, rows of outWidth bytes; README.md, "Key-point detector").
void RawToKeyLuma(uint8_t const* raw, uint32_t width, uint32_t height, uint32_t stride, uint32_t format,
                  uint8_t* out, uint32_t outWidth, uint32_t outHeight);

Isp& Model();
PioEngine& Pio();

}  // namespace isp
