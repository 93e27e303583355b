/*
 * Simulates the sensor behind a register map: a host write reaches OnWrite, which routes it to the
 * boot commands, the stream commands, the temperature conversion or the upload counters. Boot
 * steps and key-exchange answers run later on the virtual clock through After, which drops them
 * when the power has cycled or the model is gone. While streaming, LatchFrame fills in each
 * frame's settings and, in secure mode, its tag, and FrameBegun plans the strobe pulse for the
 * frame after it. The two generations share this code and differ mainly in the register addresses
 * and constants picked by SecondGeneration.
 */
#include "vd56.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <cmath>
#include <cstring>

namespace chips {

namespace {

// x || y of a P-224 point as 56 bytes; false when the bytes are no point on
// the curve.
bool ToPoint(EC_GROUP const* g, uint8_t const* xy, EC_POINT* p) {
  uint8_t oct[57];
  // 0x04 is the prefix of an uncompressed point, so 1 + 28 + 28 bytes make the 57.
  oct[0] = 0x04;
  std::memcpy(oct + 1, xy, 56);
  return EC_POINT_oct2point(g, p, oct, sizeof oct, nullptr) == 1 && EC_POINT_is_on_curve(g, p, nullptr) == 1;
}

void FromPoint(EC_GROUP const* g, EC_POINT const* p, uint8_t* xy) {
  // Zeroed first because the point at infinity encodes to a single byte; xy then comes out as
  // zeros rather than stack contents.
  uint8_t oct[57] = {};
  EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, oct, sizeof oct, nullptr);
  std::memcpy(xy, oct + 1, 56);
}

// The x coordinate of scalar x peer, or empty when the peer is no point.
std::vector<uint8_t> SharedX(std::array<uint8_t, 28> const& scalar, uint8_t const* peer) {
  std::vector<uint8_t> out;
  EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_secp224r1);
  EC_POINT* p = EC_POINT_new(g);
  EC_POINT* r = EC_POINT_new(g);
  BIGNUM* k = BN_bin2bn(scalar.data(), int(scalar.size()), nullptr);
  // A peer off the curve or a product at infinity leaves out empty, which both callers treat as a
  // refusal.
  if (ToPoint(g, peer, p) && EC_POINT_mul(g, r, nullptr, p, k, nullptr) == 1 && !EC_POINT_is_at_infinity(g, r)) {
    uint8_t xy[56];
    FromPoint(g, r, xy);
    // The first 28 of the 56 bytes are x; y is dropped.
    out.assign(xy, xy + 28);
  }
  BN_free(k);
  EC_POINT_free(r);
  EC_POINT_free(p);
  EC_GROUP_free(g);
  return out;
}

std::vector<uint8_t> Hmac(std::vector<uint8_t> const& key, uint8_t const* data, size_t n) {
  unsigned len = 32;
  std::vector<uint8_t> out(32);
  HMAC(EVP_sha256(), key.data(), int(key.size()), data, n, out.data(), &len);
  return out;
}

}  // namespace

// Multiplies the curve's generator by the scalar. If the multiplication fails, the result stays 56
// zero bytes.
std::array<uint8_t, 56> Vd56::PublicKeyOf(std::array<uint8_t, 28> const& scalar) {
  std::array<uint8_t, 56> out{};
  EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_secp224r1);
  EC_POINT* r = EC_POINT_new(g);
  BIGNUM* k = BN_bin2bn(scalar.data(), int(scalar.size()), nullptr);
  if (EC_POINT_mul(g, r, k, nullptr, nullptr, nullptr) == 1) FromPoint(g, r, out.data());
  BN_free(k);
  EC_POINT_free(r);
  EC_GROUP_free(g);
  return out;
}

// The host's half of the derivation in HostKeySubmitted: the same shared x comes out of either
// private scalar with the other side's public key, so both must key the HMAC with the same boot
// value. The result is empty when the peer is no point.
std::vector<uint8_t> Vd56::SessionKeyOf(std::array<uint8_t, 28> const& scalar, std::array<uint8_t, 56> const& peer,
                                        std::vector<uint8_t> const& bootValue) {
  std::vector<uint8_t> x = SharedX(scalar, peer.data());
  if (x.empty()) return x;
  return Hmac(bootValue, x.data(), x.size());
}

std::array<uint8_t, 8> Vd56::Tag(std::vector<uint8_t> const& session, uint64_t nonce, uint32_t sequence) {
  uint8_t msg[12];
  // Both numbers are laid out most significant byte first whatever the machine's byte order:
  // sequence 0x01020304 becomes 01 02 03 04 in bytes 8 to 11.
  for (int i = 0; i < 8; ++i) msg[i] = uint8_t(nonce >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) msg[8 + i] = uint8_t(sequence >> (24 - 8 * i));
  std::vector<uint8_t> h = Hmac(session, msg, sizeof msg);
  std::array<uint8_t, 8> t{};
  std::memcpy(t.data(), h.data(), 8);
  return t;
}

Vd56::Vd56() : Vd56(Options{}) {}

// The register addresses must be chosen before DefineAll, because it ends in PowerCycle, which
// writes through them.
Vd56::Vd56(Options const& o) : StreamingSensor(kAddress), options_(o) {
  bool g2 = SecondGeneration();
  stateReg_ = g2 ? 0x0035 : 0x00AC;
  bootReg_ = g2 ? 0x0200 : 0x0100;
  streamReg_ = g2 ? 0x0202 : 0x0102;
  exposureReg_ = g2 ? 0x03C2 : 0x0146;
  gainReg_ = g2 ? 0x03C6 : 0x014A;
  frameReg_ = g2 ? 0x03C0 : 0x015E;
  tempReg_ = g2 ? 0x005A : 0x00B0;
  tempCmdReg_ = g2 ? 0x0201 : 0x0101;
  counterReg_ = g2 ? 0x0180 : 0x00C1;
  nvmReadyReg_ = g2 ? 0x003B : 0x00B2;
  windowReg_ = g2 ? 0x0400 : 0x0310;
  testReg_ = g2 ? 0x0347 : 0x012E;
  publicKey_ = PublicKeyOf(options_.privateKey);
  DefineAll();
  onWrite = [this](uint16_t reg, uint8_t value) { OnWrite(reg, value); };
}

// Line length in pixel clocks over the pixel clock: 1368 / 162 MHz is about 8.44 us, 1228 / 168
// MHz about 7.31 us.
double Vd56::LineSeconds() const { return SecondGeneration() ? 1228.0 / 168e6 : 1368.0 / 162e6; }

void Vd56::DefineAll() {
  // Starts at 0x0004 because the four addresses below it are defined read-only further down.
  DefineRange(0x0004, 0x0800 - 4);
  DefineRange(0x0800, 0x1800);  // upload windows
  DefineRange(0x3000, 0x1000);  // analogue and sequencer
  DefineRange(0xA500, 0x1D00);  // the early silicon's patch windows
  Define(0x0000, uint8_t(options_.deviceId >> 8), Access::kReadOnly);
  Define(0x0001, uint8_t(options_.deviceId), Access::kReadOnly);
  Define(0x0002, options_.major, Access::kReadOnly);
  Define(0x0003, options_.minor, Access::kReadOnly);
  Define(0x0026, options_.chipCode, Access::kReadOnly);
  PowerCycle();
}

void Vd56::PowerCycle() {
  Halt();
  // Makes every callback still queued by After stale, so a boot step from before the reset cannot
  // move the new boot along.
  ++power_;
  // The qualified call matters: this class's own PowerLoss calls PowerCycle, so an unqualified one
  // would recurse without end.
  RegisterChip::PowerLoss();
  states.clear();
  certificateBytes = patchBytes = 0;
  certificate_.clear();
  secure_ = false;
  session_.clear();
  nonce_ = 0;
  // The first generation's frame length and exposure out of reset: 1972
  // lines, 237 lines of exposure; the second's 2280 and 451.
  bool g2 = SecondGeneration();
  Set(frameReg_, g2 ? 0x08 : 0x07);
  Set(uint16_t(frameReg_ + 1), g2 ? 0xE8 : 0xB4);
  Set(exposureReg_, g2 ? 0x01 : 0x00);
  Set(uint16_t(exposureReg_ + 1), g2 ? 0xC3 : 0xED);
  // With neverUp set no state is entered, so states stays empty after the reset.
  if (!options_.neverUp) {
    if (!g2) Set(0x00A7, uint8_t(0x01 | (options_.provisioned ? 0x08 : 0)));
    Enter(kSystemUp);
  }
}

// Runs fn after the delay unless the power has cycled or the model has been destroyed. The alive
// check has to come first, since power_ is itself a member of the model.
void Vd56::After(board::Time delay, std::function<void()> fn) {
  uint64_t p = power_;
  std::weak_ptr<bool> alive = alive_;
  board::ScheduleIn(delay, [this, p, fn, alive] {
    if (!alive.expired() && p == power_) fn();
  });
}

// Keeps the state register and the recorded history in step; state changes should go through here.
void Vd56::Enter(uint8_t s) {
  Set(stateReg_, s);
  states.push_back(s);
}

void Vd56::OnWrite(uint16_t reg, uint8_t value) {
  bool g2 = SecondGeneration();
  if (reg == bootReg_) return OnBootCommand(value);
  if (reg == streamReg_) return OnStreamCommand(value);
  if (reg == tempCmdReg_ && value == 2) {
    double t = temperatureC;
    if (g2) {
      // Quarter degrees as signed 16 bits: 30 C gives 120, stored as 0x00 0x78.
      auto v = uint16_t(int16_t(std::lround(t * 4)));
      Set(tempReg_, uint8_t(v >> 8));
      Set(uint16_t(tempReg_ + 1), uint8_t(v));
    } else {
      // Half degrees: -10 C gives -20, which masks to 0x3EC and is stored as 0x03 0xEC.
      unsigned v = unsigned(std::lround(t * 2)) & 0x3FF;  // 10-bit two's complement
      Set(tempReg_, uint8_t(v >> 8));
      Set(uint16_t(tempReg_ + 1), uint8_t(v));
    }
    return;
  }
  uint16_t certEnd = g2 ? 0x0EFF : 0x0BFF;
  if ((reg >= 0x0900 && reg <= certEnd) || (g2 && reg >= 0x0268 && reg <= 0x026F)) {
    ++certificateBytes;
    // Bytes are kept in the order they arrive, not by address, and gather until PowerCycle clears
    // them. The digest check in OnBootCommand therefore depends on the host's write order.
    certificate_.push_back(value);
    return;
  }
  if (reg > certEnd && reg < 0x2000) ++patchBytes;
}

void Vd56::OnBootCommand(uint8_t v) {
  bool g2 = SecondGeneration();
  uint8_t s = StateValue();
  // Schedules one transition of the boot. The state is tested again when the delay ends, so a
  // command sent twice within the delay moves the sensor once: the second callback finds the state
  // already changed. The extra work in also runs before Enter, so its registers are in place when
  // the new state becomes visible.
  auto step = [this](uint8_t from, uint8_t to, board::Time delay, std::function<void()> also) {
    if (options_.stallIn == from) return;  // the sensor never leaves this state
    After(delay, [this, from, to, also] {
      if (StateValue() != from) return;
      if (also) also();
      Enter(to);
    });
  };
  if (v == 0x01 && s == kSystemUp) return step(kSystemUp, kClockConfigured, 2 * board::kMillisecond, nullptr);
  if (v == (g2 ? 0x02 : 0x04) && s == kClockConfigured && certificateBytes != 0) {
    // A provisioned sensor takes only the certificate of its digest.
    if (options_.provisioned && !options_.certificateDigest.empty()) {
      uint8_t d[SHA256_DIGEST_LENGTH];
      SHA256(certificate_.data(), certificate_.size(), d);
      // A mismatch shows no error: the sensor simply stays in kClockConfigured, and a polling host
      // sees no progress.
      if (options_.certificateDigest != std::vector<uint8_t>(d, d + sizeof d)) return;
    }
    return step(kClockConfigured, kCertificateAccepted, 5 * board::kMillisecond, [this, g2] {
      if (!g2) Set(0x00A9, uint8_t(Value(0x00A9) | 0x06));
    });
  }
  if (v == (g2 ? 0x04 : 0x08) && s == kCertificateAccepted && patchBytes != 0)
    return step(kCertificateAccepted, kPatchAccepted, 10 * board::kMillisecond, [this, g2] {
      if (!g2) {
        Set(0x00A8, 0x7B);
        Set(0x00A9, 0x7E);
      }
    });
  if (v == 0x80 && s == kPatchAccepted) {
    // Ready: the module memory appears in its window (its ready bit a
    // millisecond later) and the key-check status in its registers.
    step(kPatchAccepted, kReady, 5 * board::kMillisecond, [this, g2] {
      // The 1024-byte cap keeps the copy inside the window: from 0x0310 it ends at 0x070F, below
      // the nonce at 0x0722 and the host key at 0x072A.
      for (size_t i = 0; i < nvm.size() && i < 1024; ++i) Set(uint16_t(windowReg_ + i), nvm[i]);
      if (!g2)
        for (unsigned i = 0; i < 3; ++i) Set(uint16_t(0x07EC + i), options_.keyCheck[i]);
      if (!options_.moduleMemoryNeverReady)
        After(board::kMillisecond, [this] { Set(nvmReadyReg_, uint8_t(Value(nvmReadyReg_) | 0x04)); });
    });
    return;
  }
  if (g2) return;
  // The key exchange (first generation), once the patch runs.
  if (s < kPatchAccepted) return;
  if (v == 0x20)
    After(2 * board::kMillisecond, [this] {
      // The key is written before bit 2 is set, so a host that waits for the bit reads a complete
      // key.
      for (unsigned i = 0; i < 56; ++i) Set(uint16_t(0x0037 + i), publicKey_[i]);
      Set(0x00B8, uint8_t(Value(0x00B8) | 0x04));
    });
  if (v == 0x40) {
    // Both bits drop at once, before the delay, so a host polling after a second submission cannot
    // mistake the previous exchange's result for the new one.
    Set(0x00B8, uint8_t(Value(0x00B8) & ~0x10));
    Set(0x00A9, uint8_t(Value(0x00A9) & ~0x10));
    After(2 * board::kMillisecond, [this] { HostKeySubmitted(); });
  }
}

// Second half of command 0x40. A refused key leaves the accepted bit clear, and that is how the
// host learns of it.
void Vd56::HostKeySubmitted() {
  uint8_t host[56];
  for (unsigned i = 0; i < 56; ++i) host[i] = Value(uint16_t(0x072A + i));
  std::vector<uint8_t> x = SharedX(options_.privateKey, host);
  if (x.empty()) {
    ++hostKeysRefused;
    return;
  }
  Set(0x00B8, uint8_t(Value(0x00B8) | 0x10));
  std::vector<uint8_t> boot(32);
  // The boot value is sampled here and captured, so register writes during the next 3 ms do not
  // alter the key.
  for (unsigned i = 0; i < 32; ++i) boot[i] = Value(uint16_t(0x0762 + i));
  After(3 * board::kMillisecond, [this, x, boot] {
    // The session key is stored before the ready bit is raised; a host that starts secure
    // streaming on seeing the bit finds the key there.
    session_ = Hmac(boot, x.data(), x.size());
    Set(0x00A9, uint8_t(Value(0x00A9) | 0x10));  // the epoch is ready
  });
}

void Vd56::OnStreamCommand(uint8_t v) {
  bool g2 = SecondGeneration();
  if (!g2 && v == 0x10) {
    Set(0x0201, uint8_t(Value(0x0201) | 0x10));
    // Bit 4 then stays set, as a nonce that is pending for good.
    if (options_.nonceNeverTaken) return;
    After(3 * board::kMillisecond, [this] {
      uint64_t n = 0;
      // The nonce registers are read when the delay ends, not when the command arrives, most
      // significant byte first.
      for (unsigned i = 0; i < 8; ++i) n = n << 8 | Value(uint16_t(0x0722 + i));
      nonce_ = n;
      Set(0x0201, uint8_t(Value(0x0201) & ~0x10));
    });
    return;
  }
  if (v == 1) {
    // Software standby: the frame being read out is sent whole.
    StopAfterFrame();
    // The state returns to kReady at once although the last frame may still be going out, which is
    // why a start command also tests streaming_. secure_ is left alone here; Stopped clears it.
    if (StateValue() == kStreaming) Enter(kReady);
    return;
  }
  if ((v == 2 || v == 4) && StateValue() == kReady && !streaming_) {
    // Secure streaming needs a session key; without one the sensor stays put.
    if (v == 4 && session_.empty()) return;
    secure_ = v == 4;
    Enter(kStreaming);
    StartFrames(LineSeconds());
  }
}

Vd56::~Vd56() {
  // The strobe callbacks capture this and do not go through After, so nothing else would keep them
  // from running on a destroyed model.
  if (strobeEvent_ != 0) board::Cancel(strobeEvent_);
}

// Clamps the exposure to the frame length less a margin, with a floor of one line for the limit.
// First generation at reset: 1972 - 200 = 1772, so 237 lines pass unchanged. Second: 2280 - 1397 =
// 883, so 451 pass and 1000 would become 883. An exposure of 0 stays 0.
uint32_t Vd56::ExposureLinesNow(uint16_t frameLength) const {
  unsigned const margin = SecondGeneration() ? 1397 : 200;
  uint32_t const limit = frameLength > margin ? frameLength - margin : 1u;
  uint32_t const e = ExposureRegister();
  return e < limit ? e : limit;
}

void Vd56::Strobe(bool high) {
  // The callback hears changes alone, so callers may repeat a level freely.
  if (high == strobeHigh_) return;
  strobeHigh_ = high;
  if (strobeOut) strobeOut(high);
}

void Vd56::Stopped() {
  secure_ = false;
  // The first frame of the next stream then takes its exposure from the registers instead of a
  // window left from this one.
  windowLatched_ = false;
  if (strobeEvent_ != 0) board::Cancel(strobeEvent_);
  strobeEvent_ = 0;
  Strobe(false);
}

// The next frame's exposure window: the exposure is latched at this frame
// start (a write during the frame takes effect at the next frame start) and
// the window opens that exposure before the next frame start.
void Vd56::FrameBegun(SensorFrame const& f) {
  if (strobeEvent_ != 0) board::Cancel(strobeEvent_);
  strobeEvent_ = 0;
  // Closes the previous window at the frame start even if its own closing event has not run yet.
  Strobe(false);
  board::Time const next =
      f.start + board::Time(double(f.frameLength != 0 ? f.frameLength : 1) * LineSeconds() * 1e9 + 0.5);
  windowLines_ = ExposureLinesNow(f.frameLength);
  windowLatched_ = true;
  StrobeWindow(next, windowLines_);
}

// Runs twice for an ordinary window: the first call finds the opening in the future and schedules
// itself for that time, the second raises the strobe and schedules the close. With the first
// generation's reset values the frame lasts 16.65 ms and the window 2.00 ms, so it opens 14.65 ms
// after the frame start.
void Vd56::StrobeWindow(board::Time next, uint32_t lines) {
  // The event that led here has fired, so its id must not be cancelled later.
  strobeEvent_ = 0;
  board::Time const width = board::Time(double(lines) * LineSeconds() * 1e9 + 0.5);
  board::Time const now = board::Now();
  board::Time const at = next > width ? next - width : 0;
  if (at > now) {
    strobeEvent_ = board::ScheduleAt(at, [this, next, lines] { StrobeWindow(next, lines); });
    return;
  }
  // A zero exposure or a window already past gives no pulse.
  if (width == 0 || now >= next) return;
  Strobe(true);
  strobeEvent_ = board::ScheduleAt(next, [this] {
    strobeEvent_ = 0;
    Strobe(false);
  });
}

StreamingSensor::FrameTiming Vd56::LatchFrame(SensorFrame& f) {
  bool g2 = SecondGeneration();
  f.frameLength = FrameLengthRegister();
  f.lineLength = g2 ? 1228 : 1368;
  f.width = 1104;
  // The embedded lines are output unless the settings turn them off.
  f.height = Value(g2 ? 0x0307 : 0x0131) == 0x0A ? 1312 : 1315;
  f.analogCode = Value(gainReg_);
  f.analogGain = GainOfCode(f.analogCode);
  f.digitalGain = 1.0;
  // The frame was exposed with what the previous frame start latched.
  f.exposureLines = windowLatched_ ? windowLines_ : ExposureLinesNow(f.frameLength);
  f.lineTimeSeconds = LineSeconds();
  f.bitDepth = 10;
  f.blackLevel = 64;
  f.monochrome = true;
  f.globalShutter = true;
  f.seed = 0xD56ull << 32 | f.sequence;
  // The frame counter register wraps from 0xFFFF to 0.
  uint16_t counter = uint16_t(Word(counterReg_) + 1);
  Set(counterReg_, uint8_t(counter >> 8));
  Set(uint16_t(counterReg_ + 1), uint8_t(counter));
  if (secure_) secureTags.push_back({f.sequence, Tag(session_, nonce_, f.sequence)});
  // A frame length of 0 counts as one line, as in FrameBegun, so a frame still takes time.
  double lines = f.frameLength != 0 ? f.frameLength : 1;
  return {lines, f.lineTimeSeconds, double(f.height)};
}

}  // namespace chips
