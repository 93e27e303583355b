// The ISP's I2C masters and the chips behind them.
//
// Each of the four buses is a register-accurate model of one master: the
// transmit FIFO of command words, the receive FIFO, FIFO, transfer and
// interrupt status (write one to clear), the interrupt enable, the control
// register with the clock divider and the reset bits, the pin-sampling
// command and the timing words. Every command word takes its time on the
// board's virtual clock at the programmed bus speed (nine bit times a byte,
// one for a start, one for a stop), so a batch of writes really occupies the
// bus for as long as the hardware would. The bus's interrupt line is a level:
// raised while an enabled status bit is set.
//
// Chips sit at 7-bit addresses behind a bus. `RegisterChip` is the common
// form: a register map with 2-byte (most significant byte first) or 1-byte
// register addresses, auto-increment, read-only and write-only registers, a
// chip id, power gating (a chip without power does not acknowledge) and
// faults a test can inject. Register layout and timing: README.md.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include <board/sim.h>

namespace chips {

constexpr uint64_t kI2cBase = 0x21229C000ull;
constexpr uint64_t kI2cStride = 0x1000;
constexpr int kBusCount = 4;
// The master's functional clock: SCL = kFunctionalClock / (divider x period),
// period = 16 + bits 16..23 of timing word 0x30 (README.md).
constexpr uint64_t kFunctionalClock = 40000000;
constexpr unsigned kTxDepth = 128;
constexpr unsigned kRxDepth = 128;
// SCL held low (by a chip stretching) for longer than this ends the transfer
// with a master time-out.
constexpr board::Time kMasterTimeout = 10 * board::kMillisecond;

// Register offsets.
enum : uint64_t {
  kTxFifo = 0x00,
  kRxFifo = 0x04,
  kFifoStatus = 0x08,
  kTransferStatus = 0x0C,
  kCommand = 0x10,
  kIntStatus = 0x14,
  kIntEnable = 0x18,
  kControl = 0x1C,
  kTiming2C = 0x2C,
  kTiming30 = 0x30,
  kTiming34 = 0x34,
  kTiming38 = 0x38,
  kTiming3C = 0x3C,
};
// Transmit FIFO word bits.
enum : uint32_t { kTxStart = 0x100, kTxStop = 0x200, kTxRead = 0x400 };
// Interrupt status bits.
enum : uint32_t {
  kSda = 1u << 3,
  kScl = 1u << 4,
  kMtf = 0x20000,
  kMrne = 0x80000,
  kNack = 0x200000,
  kMto = 0x800000,
  kJam = 0x1000000,
  kXferEnd = 0x8000000,
};
// Transfer status: bit 0 inside a transfer, bits 8..15 bytes of the current
// (or last) transfer, bits 28..31 the error of the last transfer.
enum : uint32_t { kXsNackAddress = 1, kXsNackData = 2, kXsTimeout = 3, kXsJam = 4 };

class Chip {
 public:
  explicit Chip(uint8_t address) : address_(address & 0x7F) {}
  virtual ~Chip() = default;
  uint8_t Address() const { return address_; }

  // Power gating: the rail and the enable line; a chip answers only with both.
  bool rail = true;
  bool enable = true;
  bool Powered() const { return rail && enable; }

  // Faults a test can inject.
  struct Faults {
    bool nackAddress = false;   // does not acknowledge its address
    int nackDataAfter = -1;     // acknowledges this many data bytes of a write, then not (-1 off)
    board::Time stretch = 0;    // holds SCL low this long after every byte
    bool neverAnswers = false;  // holds SCL low for ever once addressed
    // Corrupt replies: each byte the chip puts on the bus in a read goes
    // through this first (the chip's state is not changed by it).
    std::function<uint8_t(uint8_t byte)> spoilRead;
  } faults;

  // Protocol, driven by the master. Select and Write return the acknowledge.
  virtual bool Select(bool read);
  virtual bool Write(uint8_t byte);
  virtual uint8_t Read();
  virtual void Stop();

 protected:
  virtual bool WriteByte(uint8_t byte) = 0;
  virtual uint8_t ReadByte() = 0;
  virtual void StopCondition() {}
  int dataBytes_ = 0;

 private:
  uint8_t address_;
};

enum class Access { kReadWrite, kReadOnly, kWriteOnly };

// A chip with a register map. Writes: the register address (1 or 2 bytes,
// most significant first), then data bytes into consecutive registers.
// Reads continue from the last register address set. Registers not in the map
// read 0 and ignore writes; read-only registers ignore writes, write-only ones
// read 0.
class RegisterChip : public Chip {
 public:
  RegisterChip(uint8_t address, unsigned addressBytes = 2) : Chip(address), addressBytes_(addressBytes) {}
  void Define(uint16_t reg, uint8_t reset, Access access = Access::kReadWrite);
  void DefineRange(uint16_t first, unsigned count, uint8_t reset = 0, Access access = Access::kReadWrite);
  // Host side: a register's value (what the chip holds), and a value set
  // behind the bus (a status the chip itself updates).
  uint8_t Value(uint16_t reg) const;
  void Set(uint16_t reg, uint8_t value);
  // Power lost: every register back to its reset value (a chip with a
  // running state, a frame clock, stops it too).
  virtual void PowerLoss();
  // Every data byte the chip accepted, in bus order: (register, value).
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  unsigned refusedWrites = 0;  // bytes sent to read-only or unmapped registers
  std::function<void(uint16_t reg, uint8_t value)> onWrite;
  // Called before an accepted byte is stored: true keeps the register as it
  // is (the chip holds the byte itself) and skips onWrite.
  std::function<bool(uint16_t reg, uint8_t value)> onHold;
  // Called after a register's value went out on a read (flags cleared on read).
  std::function<void(uint16_t reg)> onRead;

 protected:
  bool WriteByte(uint8_t byte) override;
  uint8_t ReadByte() override;
  void StopCondition() override { phase_ = 0; }

 private:
  struct Reg {
    uint8_t value;
    Access access;
    uint8_t reset;
  };
  unsigned addressBytes_;
  std::map<uint16_t, Reg> regs_;
  unsigned phase_ = 0;  // register-address bytes received in this write
  uint16_t pointer_ = 0;
};

// One transfer as it went over the bus (for tests and tools).
struct Transfer {
  uint8_t address;
  bool read;
  bool acked;                  // address acknowledged
  std::vector<uint8_t> bytes;  // data bytes after the address byte
  board::Time start, end;
};

class I2cBus : public board::Device {
 public:
  I2cBus(int index, int line) : index_(index), line_(line) {}
  uint64_t Read(uint64_t offset, unsigned width) override;
  bool ReadHasSideEffects(uint64_t offset) const override { return offset == kRxFifo; }
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  void Reset();

  void Attach(Chip* chip);
  void Detach(Chip* chip);
  int Line() const { return line_; }

  // Bus-wide faults.
  bool jam = false;            // SDA held low: no start condition can be made
  bool sclStuck = false;       // SCL held low
  bool masterTimeout = false;  // every transfer ends with a master time-out

  // Host side.
  double SclHz() const;
  board::Time BitTime() const;
  uint32_t Status() const { return status_; }
  bool Busy() const { return inFlight_ || !tx_.empty(); }
  std::vector<Transfer> transfers;  // finished and current transfers
  std::function<void(Transfer const&)> onTransfer;

 private:
  void Kick();
  void Step(uint32_t word);
  void EndTransfer(bool stop);
  void Abort(uint32_t error, uint32_t bits);
  void FlushCurrent();
  void UpdateLine();
  Chip* Find(uint8_t address) const;

  int index_, line_;
  std::vector<Chip*> chips_;
  std::deque<uint32_t> tx_;
  std::deque<uint8_t> rx_;
  uint32_t status_ = 0, enable_ = 0, control_ = 0, xfer_ = 0;
  uint32_t timing_[5] = {};
  bool inFlight_ = false;
  bool inTransfer_ = false;
  Chip* current_ = nullptr;
  bool reading_ = false;
  board::EventId event_ = 0;
  uint64_t generation_ = 0;
};

I2cBus& Bus(int n);
// Maps the four masters (bus n at kI2cBase + n x kI2cStride, interrupt line n)
// and resets them; chips attached before stay attached.
void Install();

}  // namespace chips
