/*
 * Plays a motion coprocessor with three endpoints, each with a ring to the firmware, a ring back
 * and a doorbell. Tick runs once per period and has Emit build a motion block from path, frame it,
 * write it to endpoint 0 and raise the interrupt line. A doorbell write runs Serve, which records
 * every request and answers those it knows through Reply. Public counters such as skip, badCheck
 * and doubled let a test disturb the stream, and each is used up as it takes effect.
 */
#include "motion_model.h"

#include <cmath>
#include <cstring>

#include <board/board_devices.h>

namespace coproc {

namespace {

constexpr uint64_t kHostWindowBit = 0x400000000ull;
constexpr uint32_t kLongHeader = 40;

void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
void PutF(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Hamilton product; the order of the factors matters to the rotations in BlockAt.
Quat Mul(const Quat& a, const Quat& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
Quat Conj(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

}  // namespace

// Bit-by-bit CRC, low bit first, starting from 0xFFFF; an empty input returns 0xFFFF.
uint16_t Crc16Modbus(const uint8_t* p, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

// Serialises to a fixed 94 bytes. Many fields sit at unaligned offsets, which is why the Put
// helpers copy with memcpy. The last float triple starts at 82 and ends exactly at 94.
std::vector<uint8_t> MotionBlock::Bytes() const {
  std::vector<uint8_t> b(94, 0);
  b[0] = tag;
  b[1] = length;
  Put64(&b[2], timeUs);
  // On the wire w comes last, unlike the w-first order of Quat's initialisers.
  auto quat = [&](size_t at, const Quat& q) {
    PutF(&b[at], float(q.x));
    PutF(&b[at + 4], float(q.y));
    PutF(&b[at + 8], float(q.z));
    PutF(&b[at + 12], float(q.w));
  };
  quat(10, attitude);
  quat(26, predicted);
  for (int k = 0; k < 3; ++k) PutF(&b[42 + 4 * k], gravity[k]);
  b[54] = byte54;
  b[57] = accelerationFlag;
  Put64(&b[58], accelerationTimeNs);
  for (int k = 0; k < 3; ++k) PutF(&b[66 + 4 * k], acceleration[k]);
  PutF(&b[78], bias);
  for (int k = 0; k < 3; ++k) PutF(&b[82 + 4 * k], rotation[k]);
  return b;
}

// Reader and writer are named from the firmware's side: it reads the ring the model writes. The
// allocator's 32-bit results are used directly as pointers, so that memory must be addressable at
// those values.
MotionModel::MotionModel(std::function<uint32_t(uint32_t)> allocate, Options options) : options_(options) {
  for (unsigned e = 0; e < 3; ++e) {
    Endpoint& ep = endpoints_[e];
    ep.reader = allocate(options_.ringSize);
    ep.readerSize = options_.ringSize;
    ep.writer = allocate(options_.ringSize);
    ep.writerSize = options_.ringSize;
    ep.doorbell = allocate(64);
    ep.doorbellValue = 1u << e;
    void* r = reinterpret_cast<void*>(uintptr_t(ep.reader));
    void* w = reinterpret_cast<void*>(uintptr_t(ep.writer));
    // The firmware writes the long framing's ring headers whatever the
    // motion ring's format.
    toFirmware_.push_back(Ring::Create(r, ep.readerSize, e == 0 && options_.shortFraming ? 6 : 7));
    fromFirmware_.push_back(Ring::Create(w, ep.writerSize, 7));
    doorbells_.push_back(new Doorbell(this, e));
    board::MapDevice(kHostWindowBit | ep.doorbell, 4, doorbells_.back());
  }
}

MotionModel::~MotionModel() {
  // The pending Tick captures this, so it is cancelled before anything is torn down.
  Stop();
  for (Doorbell* d : doorbells_) {
    board::UnmapDevice(d);
    delete d;
  }
}

void MotionModel::Start(board::Time first) {
  // Cancels a running schedule first, so that a second Start does not leave two Tick chains going.
  Stop();
  running_ = true;
  next_ = board::ScheduleAt(first, [this] { Tick(); });
}

void MotionModel::Stop() {
  if (running_) board::Cancel(next_);
  running_ = false;
}

// Ticks go on during the silence but emit nothing, and the sequence does not advance, so the
// stream resumes without a gap in its numbers.
void MotionModel::SilenceFor(board::Time span) { silentUntil_ = board::Now() + span; }

void MotionModel::Raise() { board::Ic().RaiseLine(unsigned(options_.line)); }

MotionBlock MotionModel::BlockAt(board::Time t) const {
  double const s = double(t) * 1e-9;
  // Without a path the attitude is a default Quat at all times.
  auto at = [&](double u) { return path ? path(u) : Quat{}; };
  MotionBlock b;
  b.length = options_.blockLength;
  b.byte54 = options_.feedForwardSelector;
  b.timeUs = CoprocessorTimeUs(t);
  b.attitude = at(s);
  // The prediction is simply the path 5 ms ahead.
  b.predicted = at(s + 0.005);
  // Gravity in the device frame: the world's (0, 0, -9.81) turned back.
  Quat g = Mul(Mul(Conj(b.attitude), Quat{0, 0, 0, -9.81}), b.attitude);
  b.gravity[0] = float(g.x);
  b.gravity[1] = float(g.y);
  b.gravity[2] = float(g.z);
  // An accelerometer at rest reads the opposite of gravity: with the identity attitude gravity is
  // (0, 0, -9.81) and this gives (0, 0, 9.81).
  for (int k = 0; k < 3; ++k) b.acceleration[k] = -b.gravity[k];
  b.accelerationTimeNs = t;
  // The angular rate over the last millisecond, in the device frame.
  Quat d = Mul(Conj(at(s - 0.001)), b.attitude);
  // For a small turn the quaternion's vector part is half the angle, hence the factor 2: at 1
  // rad/s about z, d.z is about 0.0005 and the rate comes out as 1.
  b.rotation[0] = float(2 * d.x / 0.001);
  b.rotation[1] = float(2 * d.y / 0.001);
  b.rotation[2] = float(2 * d.z / 0.001);
  return b;
}

// Wraps the 94-byte block in one of two framings. The short one has 8 header bytes and a 2-byte
// checksum, 104 in all, with type and sequence cut to one byte each. The long one has a 40-byte
// header and no checksum, 134 in all.
std::vector<uint8_t> MotionModel::Packet(const MotionBlock& b, uint16_t seq, uint16_t type) const {
  std::vector<uint8_t> block = b.Bytes();
  std::vector<uint8_t> p;
  if (options_.shortFraming) {
    p.assign(8 + block.size() + 2, 0);
    p[3] = uint8_t(type);
    p[7] = uint8_t(seq);
    std::memcpy(&p[8], block.data(), block.size());
    // Covers header and block but not the two checksum bytes, which follow low byte first.
    uint16_t crc = Crc16Modbus(p.data(), p.size() - 2);
    p[p.size() - 2] = uint8_t(crc);
    p[p.size() - 1] = uint8_t(crc >> 8);
  } else {
    p.assign(kLongHeader + block.size(), 0);
    p[0] = 2;
    Put64(&p[8], b.timeUs);
    Put32(&p[16], uint32_t(block.size()));
    Put16(&p[22], type);
    Put16(&p[24], seq);
    std::memcpy(&p[kLongHeader], block.data(), block.size());
  }
  return p;
}

void MotionModel::Emit(bool raise) {
  board::Time const now = board::Now();
  if (skip > 0) {
    sequence = uint16_t(sequence + skip);
    skip = 0;
  }
  uint16_t type = 200;
  if (unknownType > 0) {
    --unknownType;
    type = 201;
  }
  MotionBlock b = BlockAt(now);
  // The short framing has one byte for the sequence, so 255 is followed by 0.
  uint16_t const wrap = options_.shortFraming ? 0xFF : 0xFFFF;
  uint16_t const seq = uint16_t(sequence & wrap);
  std::vector<uint8_t> p = Packet(b, seq, type);
  if (badCheck > 0) {
    --badCheck;
    if (options_.shortFraming) {
      // Spoiled after the checksum was computed, so it no longer matches. The long framing has
      // none to spoil, so its type field is overwritten instead, while the ring header keeps the
      // real type.
      p[p.size() - 1] ^= 0x5A;
    } else {
      Put16(&p[22], 0x7777);
    }
  }
  // On a full ring the packet is dropped before anything is recorded or the sequence moves, so the
  // next packet carries the same number.
  if (!toFirmware_[0].Write(p.data(), uint32_t(p.size()), type, seq)) return;  // the reader is behind
  sentTimesUs.push_back(b.timeUs);
  sentSequences.push_back(seq);
  ++packets;
  sequence = uint16_t((sequence + 1) & wrap);
  if (raise) Raise();
}

void MotionModel::Tick() {
  board::Time const now = board::Now();
  if (now >= silentUntil_) {
    if (doubled > 0) {
      --doubled;
      // The extra packet raises no interrupt; the one after it does, so the firmware finds two
      // packets for one interrupt.
      Emit(false);
    }
    Emit(true);
  }
  next_ = board::ScheduleAt(now + options_.period, [this] { Tick(); });
}

bool MotionModel::SendRaw(unsigned e, const std::vector<uint8_t>& bytes, uint32_t type) {
  if (e >= 3 || !toFirmware_[e].Write(bytes.data(), uint32_t(bytes.size()), type, 0)) return false;
  Raise();
  return true;
}

bool MotionModel::SendPing(unsigned e, uint32_t length) {
  std::vector<uint8_t> p(length, 0);
  // The header fields are filled when they fit: the last one occupies bytes 24 and 25. Shorter
  // pings go out as plain zeros.
  if (length >= 26) {
    p[0] = 2;
    p[21] = 0x10;
    Put16(&p[22], 0);
    Put16(&p[24], 77);
  }
  return SendRaw(e, p);
}

bool MotionModel::Reply(unsigned e, uint16_t type, uint16_t seq, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p(kLongHeader + body.size(), 0);
  p[0] = 2;
  Put32(&p[16], uint32_t(body.size()));
  // The high nibble is the kind Serve decodes: 1 marks a request, as SendPing sends, and 2 a
  // reply.
  p[21] = 0x20;
  Put16(&p[22], type);
  Put16(&p[24], seq);
  if (!body.empty()) std::memcpy(&p[kLongHeader], body.data(), body.size());
  return SendRaw(e, p, type);
}

void MotionModel::Doorbell::Write(uint64_t, uint64_t, unsigned) { model_->Serve(endpoint_); }

void MotionModel::Serve(unsigned e) {
  Message m;
  while (fromFirmware_[e].Read(&m)) {
    const std::vector<uint8_t>& b = m.payload;
    // A message shorter than the long header is still recorded, with type, sequence and kind left
    // at 0, but gets no answer.
    Request r{e, 0, 0, 0, b};
    if (b.size() >= kLongHeader) {
      r.type = Get16(&b[22]);
      r.sequence = Get16(&b[24]);
      r.kind = uint8_t(b[21] >> 4);
    }
    requests.push_back(r);
    if (!answerRequests || b.size() < kLongHeader || r.kind != 1) continue;
    // A coprocessor on the short framing has no replies in that framing.
    if (e == 0 && options_.shortFraming) continue;
    // A stale reply carries the number before the request's. The I2C replies below use the
    // request's own number regardless.
    uint16_t const seq = staleRateReplies ? uint16_t(r.sequence - 1) : r.sequence;
    std::vector<uint8_t> body(4, 0);
    Put32(body.data(), rateStatus);
    // The rate occupies bytes 48 to 51, hence the minimum of 52. Reply types are the request's
    // plus 128: 4 gives 132.
    if (e == 0 && r.type == 4 && b.size() >= 52) {
      rate = Get32(&b[48]);
      Reply(0, 132, seq, body);
    } else if (e == 0 && r.type == 10) {
      body.resize(8);
      Put32(&body[4], rate);
      Reply(0, 138, seq, body);
    } else if (e == 1 && (r.type == 32 || r.type == 33) && b.size() >= kLongHeader + 13) {
      // After the header the I2C request has the device at 9, the register at 10, the count at 12
      // and write data from 13.
      uint8_t const device = b[kLongHeader + 9];
      uint16_t const reg = Get16(&b[kLongHeader + 10]);
      uint8_t const count = b[kLongHeader + 12];
      std::vector<uint8_t> reply(4, 0);
      auto const chip = chips.find(device);
      if (chip != chips.end()) {
        chips::Chip& c = *chip->second;
        bool ok = c.Select(false) && c.Write(uint8_t(reg));
        if (r.type == 32) {
          reply.resize(4 + count, 0);
          if (ok) {
            c.Stop();
            // A read writes the register address first, then stops and selects the chip again for
            // reading.
            ok = c.Select(true);
            for (uint8_t k = 0; ok && k < count; ++k) reply[4 + k] = c.Read();
          }
        } else {
          // Ends at the first byte the chip refuses, or where the request's data runs out if count
          // claims more.
          for (uint8_t k = 0; ok && k < count && kLongHeader + 13u + k < b.size(); ++k) ok = c.Write(b[kLongHeader + 13 + k]);
        }
        c.Stop();
        if (!ok) {
          // A failed transfer is cut back to the 4-byte status, with no partly read data.
          reply.assign(4, 0);
          Put32(reply.data(), uint32_t(kI2cNack));
        }
        Reply(1, r.type == 32 ? 160 : 161, r.sequence, reply);
      } else if (r.type == 32) {
        reply.resize(4 + count, 0);
        // With no chip model at this address, reads come from the i2c table that the write branch
        // below fills.
        for (uint8_t k = 0; k < count; ++k) reply[4 + k] = i2c[{device, uint16_t(reg + k)}];
        Reply(1, 160, r.sequence, reply);
      } else {
        for (uint8_t k = 0; k < count && kLongHeader + 13u + k < b.size(); ++k)
          i2c[{device, uint16_t(reg + k)}] = b[kLongHeader + 13 + k];
        Reply(1, 161, r.sequence, reply);
      }
    } else if (e == 2 && r.type >= 32 && r.type <= 35) {
      if (r.type == 34) body.resize(4 + 24, 0), body[4 + 14] = 1;
      Reply(2, uint16_t(r.type + 128), r.sequence, body);
    }
  }
}

}  // namespace coproc
