// Model of the IMX414 secure image sensor: I2C control at 0x10, pixels over
// the display link (the AUX bridge as on the IMX405: 0x05E0-0x05E8, data at
// 0x05F0, link enables 0x0500 and 0x0510), identification block 0xFFC7-0xFFCE
// (04 14, frev0 at 0xFFC9, byte 7 = 1 on the second engineering sample).
//
// Secure boot. The sensor runs nothing until booted: 0x0100 = 1 starts no
// frames before. Its fuse type is 0x1303; the state it reports is 0x1307
// (bit 1: running), 0x1330-0x1333 (0x1333 bit 4 clock set, bit 0
// certificate accepted, bit 1 patch accepted, bit 7 refused; 0x1332 bit 1
// firmware running); its 16-byte unique ID is 0x1310-0x131F (`settings`).
// A boot is written as register writes: the clock (0x1210, 0x1211), the
// certificate bytes into 0x2000-0x20FF, the patch bytes into 0x8000-0x8FFF,
// the host key into 0x1240-0x127F and the second patch into 0x9000-0x93FF;
// 0x1103 = 1 then 0x1113 = 1 commits what was written. The first commit
// sets the clock. The next commit on a provisioned sensor (a non-zero unique
// ID) checks the certificate: "CRT1", the SHA-256 of the patch bytes, and an
// Ed25519 signature over those 36 bytes that must verify with the sensor's
// provisioning key (`settings.provisioningKey`); `kVerifyTime` later the
// sensor runs, or reports the refusal. A non-provisioned sensor runs after
// the clock commit without checking anything. Once running, the 128-byte
// public key at 0x1380-0x13FF is SHA-512(unique ID || host key) then
// SHA-512(host key || unique ID); before, it reads 0.
//
// Module memory: 5120 bytes (`memory`) in 80 pages of 64 behind a window:
// 0xE002 selects the page, 0xE000 = 1 loads it into 0xE004-0xE043 and sets
// bit 0 of the status 0xE001; 0xE100 latches the error-correction setting.
// `memoryNotReady` keeps the status at 0 (the window keeps what it held).
//
// Streaming: line length 0x0342 (clocks), frame length 0x0155 (3 bytes),
// exposure 0x014D (3 bytes, one frame of delay), gain code 0x0149, output
// size 0x0178/0x017A, frame counter 0x0018; 820.8 MHz pixel clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "streaming_sensor.h"

namespace chips {

class Imx414 : public StreamingSensor {
 public:
  static constexpr uint8_t kAddress = 0x10;
  static constexpr double kPixelClock = 820800000.0;
  static constexpr board::Time kVerifyTime = 40 * board::kMillisecond;

  struct Settings {
    bool secondSample = true;
    uint8_t fuseType = 8;
    uint8_t frev0 = 0x1A;
    std::array<uint8_t, 16> uniqueId{};         // all 0: not provisioned
    std::array<uint8_t, 32> provisioningKey{};  // Ed25519 public key the certificate must verify with
    // The part: its id bytes, pixel clock and line-length register.
    std::array<uint8_t, 2> id{0x04, 0x14};
    double pixelClock = kPixelClock;
    uint16_t lineLengthRegister = 0x0342;
  };
  explicit Imx414(Settings const& s);

  void Connect(SensorLink* link) { link_ = link; }
  std::function<uint8_t(uint32_t address)> dpcd;
  bool Running() const { return (Value(0x1332) & 2) != 0; }
  bool Refused() const { return (Value(0x1333) & 0x80) != 0; }
  uint32_t Commits() const { return commits_; }
  uint32_t FramesRefused() const { return startsRefused_; }
  // A hardware reset: unbooted, every register back to reset.
  void HardwareReset();

  uint32_t Value24(uint16_t reg) const {
    return uint32_t(Value(reg)) << 16 | uint32_t(Value(uint16_t(reg + 1))) << 8 | Value(uint16_t(reg + 2));
  }
  uint16_t Word(uint16_t reg) const { return uint16_t(Value(reg) << 8 | Value(uint16_t(reg + 1))); }

  // Host side: the certificate for a patch, signed with the Ed25519 private
  // key of seed `seed` (its public key is PublicKeyOf(seed)).
  static std::vector<uint8_t> Certificate(std::array<uint8_t, 32> const& seed, std::vector<uint8_t> const& patch);
  static std::array<uint8_t, 32> PublicKeyOf(std::array<uint8_t, 32> const& seed);
  // The sensor public key a booted sensor shows for a unique ID and host key.
  static std::array<uint8_t, 128> SensorKeyOf(std::array<uint8_t, 16> const& id, std::array<uint8_t, 64> const& hostKey);

  // Die temperature (degrees C): 0x012E-0x012F hold (T + 10) x 2047 / 105,
  // converted at reset and again after each read of the code.
  double temperatureC = 40.0;
  // Black levels of the readout: 0x0400 (level) and 0x0404 (four channels)
  // as big-endian i16; the second exposure's at 0x04B5 (17 bits, the sign
  // in bit 0 of the first byte) and 0x04DD (four 24-bit values, 4 bytes
  // apart); the IMX514's EVM set at 0x0402 and 0x040C. The frames carry
  // the first.
  void BlackLevels(int16_t first, int32_t second, int16_t evm = 0) {
    blackLevel_ = first;
    secondBlackLevel_ = second;
    evmBlackLevel_ = evm;
    BlackLevelRegisters();
  }
  void PowerLoss() override;
  static constexpr unsigned kMemorySize = 5120, kPage = 64;
  std::vector<uint8_t> memory = std::vector<uint8_t>(kMemorySize, 0xFF);
  bool memoryNotReady = false;
  uint32_t PageLoads() const { return pageLoads_; }

 private:
  void DefineAll();
  void Measure();
  void BlackLevelRegisters();
  void OnWrite(uint16_t reg, uint8_t value);
  void Commit();
  void Verify();
  void Run();
  void Aux(uint8_t control);
  FrameTiming LatchFrame(SensorFrame& f) override;
  bool FrameSent() override;

  Settings settings_;
  bool provisioned_ = false;
  int stage_ = 0;  // commits seen since the reset
  bool committing_ = false;
  std::vector<uint8_t> cert_, patch_, vtPatch_;
  std::array<uint8_t, 64> hostKey_{};
  uint32_t commits_ = 0, startsRefused_ = 0, pageLoads_ = 0;
  uint32_t pendingExposure_ = 0, activeExposure_ = 0;
  board::EventId verifyEvent_ = 0;
  int16_t blackLevel_ = 64;
  int32_t secondBlackLevel_ = -3;
  int16_t evmBlackLevel_ = 0;
};

// The IMX514, the IMX414's successor: the same boot, window and link; id
// 05 14, frev1 (0xFFCE) 0, a 1.02 GHz pixel clock and the line length at
// 0x015A. Its configuration lists set the window rows at 0x0164-0x0167,
// the binning at 0x0170/0x0171 and the two-exposure mode at 0x018A.
class Imx514 : public Imx414 {
 public:
  static Settings Defaults(Settings s = {}) {
    s.secondSample = false;
    s.frev0 = 0x09;
    s.id = {0x05, 0x14};
    s.pixelClock = 1020000000.0;
    s.lineLengthRegister = 0x015A;
    return s;
  }
  explicit Imx514(Settings const& s = Defaults()) : Imx414(s) {}
};

}  // namespace chips
