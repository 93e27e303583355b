// The coprocessor's motion side: three endpoints (motion, control, proximity),
// each a ring towards the firmware and one from it with its doorbell word in
// the shared window; motion packets (type 200) every period in the short
// framing (CRC-16/MODBUS) or the long one, the sequence counter and the
// interrupt; replies to rate set and get, pings, the I2C proxy and the
// proximity commands; and injected faults for the firmware's intake.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include <board/sim.h>

#include "coproc.h"
#include "i2c.h"

namespace coproc {

struct Quat {
  double w = 1, x = 0, y = 0, z = 0;
};
// The device's attitude at a time in seconds (device frame to world).
using AttitudePath = std::function<Quat(double seconds)>;

uint16_t Crc16Modbus(const uint8_t* data, size_t length);

// Blocks of the motion stream, as the coprocessor's fusion hands them over.
struct MotionBlock {
  uint8_t tag = 1;
  uint8_t length = 94;  // 82 and 94 are the thresholds the reader knows
  uint64_t timeUs = 0;
  Quat attitude, predicted;
  float gravity[3] = {};
  uint8_t byte54 = 0;
  uint8_t accelerationFlag = 0;
  uint64_t accelerationTimeNs = 0;
  float acceleration[3] = {};
  float bias = 0;
  float rotation[3] = {};
  std::vector<uint8_t> Bytes() const;  // 94 bytes, the unused tail zero
};

class MotionModel {
 public:
  struct Options {
    bool shortFraming = false;          // ring format 6 and the short packets (rate requests unanswered)
    uint32_t ringSize = 192 + 32 * 1024;  // each ring
    board::Time period = 5 * board::kMillisecond;
    uint8_t blockLength = 94;
    int line = 103;
    // Block byte 54, which the lens driver reads as its feed-forward
    // selector (10: the stabilisation law's feed-forward on).
    uint8_t feedForwardSelector = 0;
  };
  struct Endpoint {
    uint32_t reader = 0, readerSize = 0;  // the ring the firmware reads
    uint32_t writer = 0, writerSize = 0;  // the ring it writes
    uint32_t doorbell = 0, doorbellValue = 0;
  };
  struct Request {  // a message the firmware wrote, long framing
    unsigned endpoint;
    uint16_t type, sequence;
    uint8_t kind;
    std::vector<uint8_t> bytes;
  };

  // `allocate` hands out shared-window memory (address, 0 when none).
  MotionModel(std::function<uint32_t(uint32_t size)> allocate, Options options);
  MotionModel(std::function<uint32_t(uint32_t size)> allocate) : MotionModel(std::move(allocate), Options()) {}
  ~MotionModel();
  MotionModel(const MotionModel&) = delete;
  MotionModel& operator=(const MotionModel&) = delete;

  const Endpoint& EndpointInfo(unsigned e) const { return endpoints_[e]; }
  // Streams from `first` (board time) on, one packet a period.
  void Start(board::Time first);
  void Stop();

  AttitudePath path;               // identity when empty
  uint32_t rate = 1;               // answered to a rate get
  uint32_t rateStatus = 0;         // the status of rate replies
  bool staleRateReplies = false;   // replies carry an older sequence
  bool answerRequests = true;      // false: requests go unanswered

  // Faults on the packets to come.
  int badCheck = 0;       // check values (short) or the framing's type field (long) spoiled
  int unknownType = 0;    // packets of type 201 in place of 200
  int skip = 0;           // sequence numbers left out
  int doubled = 0;        // two packets written before one interrupt
  void SilenceFor(board::Time span);

  // Host-side operations the tests use.
  bool SendPing(unsigned endpoint, uint32_t length = 40);
  bool SendRaw(unsigned endpoint, const std::vector<uint8_t>& bytes, uint32_t type = 0);
  std::vector<Request> requests;  // everything the firmware wrote
  std::vector<uint64_t> sentTimesUs;
  std::vector<uint16_t> sentSequences;
  uint64_t packets = 0;
  uint16_t sequence = 0;          // the next packet's
  std::map<std::pair<uint8_t, uint16_t>, uint8_t> i2c;  // the proxied bus: (device, register) -> byte
  // A chip model on the proxied bus at its address (1-byte register
  // addresses); it answers in place of the plain byte map. A transfer it
  // does not acknowledge is answered with kI2cNack.
  std::map<uint8_t, chips::Chip*> chips;
  static constexpr int32_t kI2cNack = -5;

  // The sample that goes out at `t` (what a test compares with).
  MotionBlock BlockAt(board::Time t) const;
  uint64_t CoprocessorTimeUs(board::Time t) const { return t / 1000 + 1000000; }

 private:
  class Doorbell : public board::Device {
   public:
    Doorbell(MotionModel* m, unsigned e) : model_(m), endpoint_(e) {}
    uint64_t Read(uint64_t, unsigned) override { return 0; }
    void Write(uint64_t offset, uint64_t value, unsigned width) override;

   private:
    MotionModel* model_;
    unsigned endpoint_;
  };
  void Tick();
  void Emit(bool raise);
  void Serve(unsigned endpoint);
  bool Reply(unsigned endpoint, uint16_t type, uint16_t sequence, const std::vector<uint8_t>& body);
  void Raise();
  std::vector<uint8_t> Packet(const MotionBlock& b, uint16_t seq, uint16_t type) const;

  Options options_;
  Endpoint endpoints_[3];
  std::vector<Ring> toFirmware_, fromFirmware_;
  std::vector<Doorbell*> doorbells_;
  board::EventId next_ = 0;
  bool running_ = false;
  board::Time silentUntil_ = 0;
};

}  // namespace coproc
