// The camera power-management chip at I2C address 0x40: 16-bit register
// addresses, 8-bit values, chip id 0x42 at register 0x0360. LDO enables
// (0x0302-0x0314) and GPIO outputs (0x0900-0x091C, bit 0 the level) feed the
// chips of the board: a chip fed by enables that are not all on does not
// acknowledge and loses its registers. The ADC converts the channel written
// to 0x4000 into a 12-bit count at 0x4001-0x4002 (low nibble, then the high
// byte) and sets bit 0 of 0x415A when done.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "i2c.h"

namespace chips {

class TulvaneChip : public RegisterChip {
 public:
  static constexpr uint8_t kAddress = 0x40;
  static constexpr uint8_t kTestModeCode[4] = {0x56, 0x4E, 0x41, 0x54};
  TulvaneChip();

  // `chip` is powered while every register of `enables` has bit 0 set.
  void Feed(RegisterChip* chip, std::vector<uint16_t> enables);
  // The enables that fed `from` feed `to` from now on (another chip in the
  // same socket); `to` takes the rail as it stands.
  void Refeed(RegisterChip* from, RegisterChip* to);
  // `chip` is fed by these enables no more (taken off the board).
  void Unfeed(RegisterChip const* chip);
  // The count (12 bits) the ADC gives for a channel; 0 by default.
  void SetAdc(unsigned channel, uint16_t count) { adc_[channel & 0xFF] = count & 0xFFF; }
  // A channel that measures an LDO's output: `count` while the LDO's enable
  // register has bit 0 set, 0 while it is off (in place of a SetAdc count).
  void MeasureLdo(unsigned channel, uint16_t enable, uint16_t count) {
    ldoAdc_[channel & 0xFF] = {enable, uint16_t(count & 0xFFF)};
  }
  bool FedOn(RegisterChip const* chip) const;
  // Faults: the conversion never ends; the result comes back with bit 7
  // (invalid) or bit 6 (overflow) of its first byte.
  bool adcNeverReady = false;
  uint8_t adcFlags = 0;

  // Every accepted register write with its virtual time, in bus order.
  struct Step {
    board::Time at;
    uint16_t reg;
    uint8_t value;
  };
  std::vector<Step> timeline;

 private:
  void Written(uint16_t reg, uint8_t value);
  void Update();
  struct Fed {
    RegisterChip* chip;
    std::vector<uint16_t> enables;
    bool on;
  };
  std::vector<Fed> fed_;
  std::map<unsigned, uint16_t> adc_;
  struct LdoChannel {
    uint16_t enable, count;
  };
  std::map<unsigned, LdoChannel> ldoAdc_;
};

}  // namespace chips
