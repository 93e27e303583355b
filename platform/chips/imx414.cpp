/*
 * Gates a streaming sensor behind a boot driven by register writes. OnWrite collects the
 * certificate, patch and host-key bytes, and the write pair 0x1103, 0x1113 leads to Commit. The
 * first commit sets the clock, a later one schedules Verify on a provisioned sensor, and Run
 * raises the running bit that stream starts and AUX reads test. Certificate, PublicKeyOf and
 * SensorKeyOf serve the host with the same layout and hashes. HardwareReset drops the collected
 * bytes and the boot state.
 */
#include "imx414.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

namespace chips {

namespace {

constexpr uint16_t kCertWindow = 0x2000, kCertSize = 0x100;
constexpr uint16_t kPatchWindow = 0x8000, kPatchSize = 0x1000;
constexpr uint16_t kVtWindow = 0x9000, kVtSize = 0x400;
constexpr size_t kCertSigned = 36;  // "CRT1" and the patch's SHA-256

bool Ed25519Verify(std::array<uint8_t, 32> const& key, uint8_t const* message, size_t n, uint8_t const* signature) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named and the message goes in with one call.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature, 64, message, n) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

Imx414::Imx414(Settings const& s) : StreamingSensor(kAddress), settings_(s) {
  // One non-zero byte is enough to make the part provisioned. This is decided once here, and a
  // hardware reset doesn't change it.
  for (uint8_t b : s.uniqueId) provisioned_ = provisioned_ || b != 0;
  DefineAll();
  onWrite = [this](uint16_t reg, uint8_t value) { OnWrite(reg, value); };
  // The thermometer converts again once its code has been read.
  onRead = [this](uint16_t reg) {
    if (reg == 0x012F) Measure();
  };
}

void Imx414::Measure() {
  double const code = (temperatureC + 10.0) * 2047.0 / 105.0;
  // 40 degrees gives 974.76, rounded to 975: 0x03 and 0xCF.
  uint16_t const c = uint16_t(code < 0 ? 0 : code > 0xFFFF ? 0xFFFF : code + 0.5);
  Set(0x012E, uint8_t(c >> 8));
  Set(0x012F, uint8_t(c));
}

void Imx414::BlackLevelRegisters() {
  auto put16 = [this](uint16_t at, int16_t v) {
    Set(at, uint8_t(uint16_t(v) >> 8));
    Set(uint16_t(at + 1), uint8_t(v));
  };
  // 24-bit two's complement, high byte first.
  auto put24 = [this](uint16_t at, int32_t v) {
    uint32_t const m = uint32_t(v) & 0xFFFFFF;
    Set(at, uint8_t(m >> 16));
    Set(uint16_t(at + 1), uint8_t(m >> 8));
    Set(uint16_t(at + 2), uint8_t(m));
  };
  put16(0x0400, blackLevel_);
  for (unsigned i = 0; i < 4; ++i) put16(uint16_t(0x0404 + 2 * i), blackLevel_);
  // The IMX514's second (EVM) set: 0x0402 and 0x040C.
  put16(0x0402, evmBlackLevel_);
  for (unsigned i = 0; i < 4; ++i) put16(uint16_t(0x040C + 2 * i), evmBlackLevel_);
  // The second exposure's level: a 17-bit field, the sign in bit 0 of the
  // first byte.
  uint32_t const m = uint32_t(secondBlackLevel_) & 0x1FFFF;
  // Here -3 masks to 0x1FFFD, giving 01 FF FD, while 64 gives 00 00 40.
  Set(0x04B5, uint8_t(m >> 16));
  Set(0x04B6, uint8_t(m >> 8));
  Set(0x04B7, uint8_t(m));
  for (unsigned i = 0; i < 4; ++i) put24(uint16_t(0x04DD + 4 * i), secondBlackLevel_);
}

// Doubles as the reset: HardwareReset calls it again after the base class's power loss, and the
// zeroed block at 0x1300 brings the running bit back to 0. Each Set here follows the Define of its
// register.
void Imx414::DefineAll() {
  uint8_t const id[8] = {settings_.id[0], settings_.id[1], 0, 0, 0, 0, 0, 0};
  for (unsigned i = 0; i < 8; ++i) Define(uint16_t(0xFFC7 + i), id[i], Access::kReadOnly);
  Set(0xFFC9, settings_.frev0);
  Set(0xFFCE, settings_.secondSample ? 1 : 0);
  Define(0x0018, 0, Access::kReadOnly);
  DefineRange(0x0100, 0x300);  // mode, timing, gains, window, outputs
  DefineRange(0x0400, 0x100, 0, Access::kReadOnly);  // black-level readout
  DefineRange(0x0500, 0xE8);
  Define(0x05E8, 0x01, Access::kReadOnly);
  DefineRange(0x05F0, 0x10);
  DefineRange(0x0600, 0x30);
  DefineRange(0x1100, 0x20);
  DefineRange(0x1200, 0x80);
  DefineRange(0x1300, 0x40, 0, Access::kReadOnly);
  DefineRange(0x1380, 0x80, 0, Access::kReadOnly);
  DefineRange(kCertWindow, kCertSize);
  DefineRange(kPatchWindow, kPatchSize);
  DefineRange(kVtWindow, kVtSize);
  DefineRange(0x30EB, 1);
  DefineRange(0x300A, 2);
  DefineRange(0xD589, 1);
  DefineRange(0x099C, 1);  // the link's own patterns (second sample)
  DefineRange(0xB1B8, 2);
  DefineRange(0xA000, 0x800);
  DefineRange(0xE000, 0x110);
  Set(0x1303, settings_.fuseType);
  for (unsigned i = 0; i < 16; ++i) Set(uint16_t(0x1310 + i), settings_.uniqueId[i]);
  Measure();
  BlackLevelRegisters();
}

void Imx414::HardwareReset() {
  Halt();
  // A check still waiting would otherwise run after the reset, find the buffers empty and report a
  // refusal.
  if (verifyEvent_ != 0) board::Cancel(verifyEvent_);
  verifyEvent_ = 0;
  // The qualified call reaches the base version; a plain PowerLoss() would come back to this
  // method without end.
  RegisterChip::PowerLoss();
  DefineAll();
  stage_ = 0;
  committing_ = false;
  cert_.clear();
  patch_.clear();
  vtPatch_.clear();
  hostKey_ = {};
}

void Imx414::PowerLoss() { HardwareReset(); }

void Imx414::OnWrite(uint16_t reg, uint8_t value) {
  if (reg >= kCertWindow && reg < kCertWindow + kCertSize) {
    size_t const at = reg - kCertWindow;
    // The buffer grows to the highest offset written, with zeros in any gap. The same holds for
    // the patch, whose size decides how many bytes the digest covers.
    if (cert_.size() <= at) cert_.resize(at + 1);
    cert_[at] = value;
  } else if (reg >= kPatchWindow && reg < kPatchWindow + kPatchSize) {
    size_t const at = reg - kPatchWindow;
    if (patch_.size() <= at) patch_.resize(at + 1);
    patch_[at] = value;
  } else if (reg >= kVtWindow && reg < kVtWindow + kVtSize) {
    size_t const at = reg - kVtWindow;
    if (vtPatch_.size() <= at) vtPatch_.resize(at + 1);
    vtPatch_[at] = value;
  } else if (reg >= 0x1240 && reg < 0x1280) {
    hostKey_[reg - 0x1240] = value;
  } else if (reg == 0x1103) {
    // Arms the commit; any other value disarms it. The arm is used up below, so each commit needs
    // both writes again.
    committing_ = value == 1;
  } else if (reg == 0x1113 && value == 1 && committing_) {
    committing_ = false;
    Commit();
  } else if (reg == 0x0100) {
    if ((value & 1) && !streaming_) {
      // A refused start isn't remembered: the driver must write 1 again once the sensor runs.
      if (!Running()) {
        ++startsRefused_;
        return;
      }
      activeExposure_ = pendingExposure_ = Value24(0x014D);
      StartFrames(Word(settings_.lineLengthRegister) / settings_.pixelClock);
    }
    if (!(value & 1)) Halt();
  } else if (reg == 0x05E3 && (value & 0x80)) {
    Aux(value);
  } else if (reg == 0xE000 && (value & 1)) {
    ++pageLoads_;
    unsigned const page = Value(0xE002);
    if (memoryNotReady || (page + 1u) * kPage > memory.size()) {
      Set(0xE001, 0);
      return;
    }
    for (unsigned i = 0; i < kPage; ++i) Set(uint16_t(0xE004 + i), memory[page * kPage + i]);
    Set(0xE001, 1);
  } else if (reg == 0xE002) {
    // Selecting a page of a loaded memory shows it at once.
    unsigned const page = value;
    if (!memoryNotReady && (Value(0xE001) & 1) && (page + 1u) * kPage <= memory.size())
      for (unsigned i = 0; i < kPage; ++i) Set(uint16_t(0xE004 + i), memory[page * kPage + i]);
  }
}

// The first commit since reset sets the clock, and a sensor without a unique ID then runs at once.
// Later commits on a provisioned one start the delayed check, unless the sensor runs already or a
// check is pending. After a refusal another commit checks again.
void Imx414::Commit() {
  ++commits_;
  ++stage_;
  if (stage_ == 1) {
    Set(0x1333, uint8_t(Value(0x1333) | 0x10));
    if (!provisioned_) Run();
    return;
  }
  if (!provisioned_ || Running() || verifyEvent_ != 0) return;
  verifyEvent_ = board::ScheduleIn(kVerifyTime, [this] {
    verifyEvent_ = 0;
    Verify();
  });
}

// The certificate's check: its form, the patch's digest, its signature
// under the provisioning key.
void Imx414::Verify() {
  // Size is tested first so the later reads stay in bounds: tag at 0, digest at 4, signature at
  // 36, 100 bytes in all. Bytes past that are ignored.
  bool ok = cert_.size() >= kCertSigned + 64 && std::memcmp(cert_.data(), "CRT1", 4) == 0;
  if (ok) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(patch_.data(), patch_.size(), digest);
    ok = std::memcmp(digest, cert_.data() + 4, 32) == 0 &&
         Ed25519Verify(settings_.provisioningKey, cert_.data(), kCertSigned, cert_.data() + kCertSigned);
  }
  if (!ok) {
    Set(0x1333, uint8_t(Value(0x1333) | 0x80));
    return;
  }
  // OR keeps the clock bit, so 0x10 becomes 0x13.
  Set(0x1333, uint8_t(Value(0x1333) | 0x03));
  Run();
}

void Imx414::Run() {
  Set(0x1332, uint8_t(Value(0x1332) | 0x02));
  Set(0x1307, uint8_t(Value(0x1307) | 0x02));
  if (!provisioned_) return;
  // Uses the host key as it stands now; one written later doesn't change the public key until a
  // new boot.
  std::array<uint8_t, 128> const key = SensorKeyOf(settings_.uniqueId, hostKey_);
  for (unsigned i = 0; i < 128; ++i) Set(uint16_t(0x1380 + i), key[i]);
}

std::array<uint8_t, 128> Imx414::SensorKeyOf(std::array<uint8_t, 16> const& id, std::array<uint8_t, 64> const& hostKey) {
  std::array<uint8_t, 128> out{};
  uint8_t buf[80];
  std::memcpy(buf, id.data(), 16);
  std::memcpy(buf + 16, hostKey.data(), 64);
  SHA512(buf, 80, out.data());
  std::memcpy(buf, hostKey.data(), 64);
  std::memcpy(buf + 64, id.data(), 16);
  SHA512(buf, 80, out.data() + 64);
  return out;
}

std::array<uint8_t, 32> Imx414::PublicKeyOf(std::array<uint8_t, 32> const& seed) {
  std::array<uint8_t, 32> pub{};
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  size_t n = pub.size();
  if (pkey != nullptr) EVP_PKEY_get_raw_public_key(pkey, pub.data(), &n);
  EVP_PKEY_free(pkey);
  return pub;
}

std::vector<uint8_t> Imx414::Certificate(std::array<uint8_t, 32> const& seed, std::vector<uint8_t> const& patch) {
  std::vector<uint8_t> cert(kCertSigned + 64, 0);
  std::memcpy(cert.data(), "CRT1", 4);
  SHA256(patch.data(), patch.size(), cert.data() + 4);
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t n = 64;
  // Signs the 36 bytes just filled in, so tag and digest must already be in place. If the key or
  // context can't be made, the signature field keeps its zeros.
  if (pkey != nullptr && ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1)
    EVP_DigestSign(ctx, cert.data() + kCertSigned, &n, cert.data(), kCertSigned);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return cert;
}

void Imx414::Aux(uint8_t control) {
  uint32_t const address = uint32_t(Value(0x05E0) & 0x0F) << 16 | uint32_t(Value(0x05E1)) << 8 | Value(0x05E2);
  unsigned const length = (control & 0x0F) + 1u;
  // The AUX bridge also needs a booted sensor; before that a read gives status 0 and sixteen zero
  // bytes.
  bool const link = (Value(0x0500) & 1) && (Value(0x0510) & 1) && Running();
  Set(0x05E4, link ? 1 : 0);
  for (unsigned i = 0; i < 16; ++i) Set(uint16_t(0x05F0 + i), link && i < length && dpcd ? dpcd(address + i) : 0);
}

StreamingSensor::FrameTiming Imx414::LatchFrame(SensorFrame& f) {
  Set(0x0018, uint8_t(sequence_));
  uint32_t const length = Value24(0x0155);
  f.frameLength = uint16_t(length > 0xFFFF ? 0xFFFF : length);
  f.lineLength = Word(settings_.lineLengthRegister);
  f.width = Word(0x0178);
  f.height = Word(0x017A);
  uint8_t code = Value(0x0149);
  // The cap holds the gain at 256 / 16 = 16x.
  if (code > 240) code = 240;
  f.analogCode = code;
  f.analogGain = 256.0 / (256.0 - code);
  f.digitalGain = Word(0x014A) / 256.0;
  // A zero register pair counts as 1x; 0x0180, for comparison, gives 1.5x.
  if (f.digitalGain == 0) f.digitalGain = 1.0;
  // Pending moves to active before the register is read, so the value read now exposes the next
  // frame.
  activeExposure_ = pendingExposure_;
  pendingExposure_ = Value24(0x014D);
  uint32_t const limit = length > 1 ? length - 1u : 1u;
  f.exposureLines = activeExposure_ < limit ? activeExposure_ : limit;
  f.lineTimeSeconds = f.lineLength / settings_.pixelClock;
  f.blackLevel = uint16_t(blackLevel_);
  f.bitDepth = 10;
  // The part id sits above the sequence, so parts with different ids get different seeds for the
  // same frame number. The sequence is read here, not set, so the caller has to fill it in first.
  f.seed = uint64_t(settings_.id[0] << 8 | settings_.id[1]) << 32 | f.sequence;
  f.patternMode = Word(0x0600);
  for (unsigned i = 0; i < 4; ++i) f.patternColour[i] = Word(uint16_t(0x0602 + 2 * i));
  // A zero frame or line length is timed as one line or one clock, which keeps the frame's
  // duration above zero.
  double const lines = length != 0 ? length : 1;
  double const lineTime = f.lineLength != 0 ? f.lineTimeSeconds : 1.0 / settings_.pixelClock;
  return {lines, lineTime, double(f.height)};
}

bool Imx414::FrameSent() { return link_ != nullptr && (Value(0x0500) & 1) && (Value(0x0510) & 1); }

}  // namespace chips
