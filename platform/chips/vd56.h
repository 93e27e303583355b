// Model of the VD56 infrared global-shutter sensors behind I2C address 0x18:
// the first generation (device ids 0x5060 and 0x5061) and the second
// (0x5062), each revision a model option.
//
// The sensor runs firmware that the host loads at every power-up. Its state
// register (first generation 0x00AC, second 0x0035) walks:
//   2 system up -> 4 clock configured (clock list, command 1) ->
//   5 certificate accepted (command 4; second generation 2) ->
//   6 patch accepted (command 8; second generation 4) ->
//   7 ready (command 0x80) <-> 8 streaming;  0xFF halted.
// The first generation reports the steps in its status registers as well:
// 0x00A7 bit 0 system up and bit 3 provisioned, 0x00A8/0x00A9 the boot
// status (certificate: 0x00A9 bits 1-2; patch: 0x00A8 = 0x7B, 0x00A9 = 0x7E),
// 0x00B8 bit 2 sensor key ready and bit 4 host key accepted, 0x00A9 bit 4
// epoch ready, 0x00B2 bit 2 module memory ready, 0x0201 bit 4 nonce pending.
//
// Key exchange: the sensor's key pair is a P-224 key (public key 56 bytes,
// x then y, read at 0x0037 after commands 0x10 and 0x20). The host key is
// written at 0x072A and submitted with command 0x40: the sensor accepts it
// only when it is a point on the curve, then derives the session key:
// HMAC-SHA256 keyed with the boot value (0x0762..0x0781) over the x
// coordinate of the shared point. A provisioned sensor takes only a
// certificate whose SHA-256 digest is `certificateDigest` (when set).
// Secure streaming (command 4 to the streaming register) tags every frame
// with HMAC-SHA256(session key, nonce (8 bytes) || frame sequence (4 bytes,
// most significant first)), its first 8 bytes kept in `secureTags`.
//
// While streaming the sensor frames on the virtual clock: the line time is
// the fixed line length over the fixed pixel clock, a frame lasts frame
// length lines; exposure, frame length and gain latch at each frame start.
// Its pixels have no colour filter: every pixel sees the same light, and
// being a global shutter every row integrates over the same window, which
// ends where the readout begins.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "streaming_sensor.h"

namespace chips {

class Vd56 : public StreamingSensor {
 public:
  static constexpr uint8_t kAddress = 0x18;
  enum State : uint8_t {
    kSystemUp = 2,
    kClockConfigured = 4,
    kCertificateAccepted = 5,
    kPatchAccepted = 6,
    kReady = 7,
    kStreaming = 8,
    kHalted = 0xFF,
  };

  struct Options {
    uint16_t deviceId = 0x5060;
    uint8_t major = 0x0B, minor = 0x05;
    uint8_t chipCode = 0x0A;  // register 0x0026
    bool provisioned = false;
    // The sensor's private key (P-224 scalar, 28 bytes, most significant
    // first): a setting of the model.
    std::array<uint8_t, 28> privateKey = {0x54, 0x95, 0x26, 0x9e, 0x84, 0x5d, 0xcd, 0x75, 0x9a, 0x85,
                                          0x0b, 0x1b, 0xe0, 0xf9, 0x29, 0xa0, 0x7c, 0xdb, 0x74, 0x9d,
                                          0xfa, 0x2d, 0x8e, 0x33, 0xf9, 0x15, 0x6d, 0x17};
    std::vector<uint8_t> certificateDigest;  // empty: any certificate
    // A boot that stalls: the state it never leaves (0 = none), and the
    // system that never comes up.
    uint8_t stallIn = 0;
    bool neverUp = false;
    bool moduleMemoryNeverReady = false;
    bool nonceNeverTaken = false;
    // The key-check status the sensor reports once ready (0x07EC..0x07EE).
    std::array<uint8_t, 3> keyCheck = {0x5A, 0xC3, 0x01};
  };

  Vd56();
  explicit Vd56(Options const& options);
  ~Vd56() override;

  bool SecondGeneration() const { return options_.deviceId == 0x5062; }
  Options const& options() const { return options_; }
  // The receiving link and the CSI-2 virtual channel the module sends on.
  void Connect(SensorLink* link, uint8_t virtualChannel = 0) {
    link_ = link;
    virtualChannel_ = virtualChannel;
  }
  bool SecureStreaming() const { return secure_; }
  uint8_t StateValue() const { return Value(stateReg_); }
  // The sensor's public key (x then y) and the session key once derived.
  std::array<uint8_t, 56> PublicKey() const { return publicKey_; }
  std::vector<uint8_t> const& SessionKey() const { return session_; }
  uint64_t Nonce() const { return nonce_; }
  // Every state the boot went through since power-up, in order.
  std::vector<uint8_t> states;
  // Bytes written into the certificate and patch windows since power-up.
  unsigned certificateBytes = 0, patchBytes = 0;
  unsigned hostKeysRefused = 0;

  std::vector<uint8_t> nvm = std::vector<uint8_t>(1024, 0);
  double temperatureC = 30;
  std::vector<std::pair<uint32_t, std::array<uint8_t, 8>>> secureTags;

  // The sensor's strobe output (to a projector's strobe input): high over
  // each frame's exposure window, which ends at that frame's start (the
  // shutter is global). The exposure is latched at a frame start and sets
  // the next frame's window, which opens that exposure before its start.
  std::function<void(bool high)> strobeOut;
  bool StrobeHigh() const { return strobeHigh_; }

  uint16_t Word(uint16_t reg) const { return uint16_t(Value(reg) << 8 | Value(uint16_t(reg + 1))); }
  uint16_t FrameLengthRegister() const { return Word(frameReg_); }
  // Frame-sync role: a slave while 0x0124 bit 0 is set (it never masters).
  SyncRole SyncRoleGet() const override { return (Value(0x0124) & 1) ? SyncRole::kSlave : SyncRole::kNone; }
  uint16_t ExposureRegister() const { return Word(exposureReg_); }
  double LineSeconds() const;
  static double GainOfCode(uint8_t code) { return code >= 32 ? 32.0 : 32.0 / (32.0 - code); }

  // Power: losing it halts the stream and resets the sensor (its firmware
  // must be loaded again).
  void PowerCycle();
  // Its supply or shutdown line dropped: the same reset, and the sensor's
  // boot comes up again when it is back.
  void PowerLoss() override { PowerCycle(); }

  // The tag a frame of this sequence would carry under a session key and nonce.
  static std::array<uint8_t, 8> Tag(std::vector<uint8_t> const& session, uint64_t nonce, uint32_t sequence);
  // P-224 helpers for hosts and tests: the public key of a private scalar,
  // and the session key a host derives from its private scalar, the
  // sensor's public key and the boot value.
  static std::array<uint8_t, 56> PublicKeyOf(std::array<uint8_t, 28> const& privateKey);
  static std::vector<uint8_t> SessionKeyOf(std::array<uint8_t, 28> const& privateKey,
                                           std::array<uint8_t, 56> const& peer, std::vector<uint8_t> const& bootValue);

 private:
  void DefineAll();
  void OnWrite(uint16_t reg, uint8_t value);
  void OnBootCommand(uint8_t value);
  void OnStreamCommand(uint8_t value);
  void Enter(uint8_t state);
  void After(board::Time delay, std::function<void()> fn);
  void HostKeySubmitted();
  FrameTiming LatchFrame(SensorFrame& f) override;
  void Stopped() override;
  void FrameBegun(SensorFrame const& f) override;
  uint32_t ExposureLinesNow(uint16_t frameLength) const;
  void Strobe(bool high);
  void StrobeWindow(board::Time next, uint32_t lines);

  Options options_;
  uint16_t stateReg_, bootReg_, streamReg_, exposureReg_, gainReg_, frameReg_, tempReg_, tempCmdReg_, counterReg_,
      nvmReadyReg_, windowReg_, testReg_;
  bool secure_ = false;
  bool strobeHigh_ = false;
  board::EventId strobeEvent_ = 0;
  // The exposure latched at the last frame start, for the next frame.
  uint32_t windowLines_ = 0;
  bool windowLatched_ = false;
  std::array<uint8_t, 56> publicKey_{};
  std::vector<uint8_t> session_;
  std::vector<uint8_t> certificate_;
  uint64_t nonce_ = 0;
  uint64_t power_ = 0;  // bumped at every power cycle: events of an older power-up are dropped
  // Steps of the firmware load still scheduled when the model goes are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace chips
