/*
 * Maps lens codes to positions for each camera channel and averages where the focus lens (Z) and
 * the stabiliser (XY) stood over a span of time. A channel becomes matched either from the
 * platform's built-in table when its module identity arrives, or from calibration payloads, which
 * may come before or after that identity; the match is copied into record, and GetLenPosition
 * fails until then. Both histories accept samples in strictly rising time order, because the
 * look-ups and averages search by that order. One lock covers matching and histories, while the
 * conversion getters and the small per-channel values do without it.
 */
#include "service/CLensService.h"

#include <math.h>
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CServicesPlatform.h"

CLensService* CLensService::instance = nullptr;

namespace {
constexpr float kGravity = 36.67f;
// The arguments are not in storage order: lens and actuator go to the outer record, sensor and
// integrator into value. c0 is the code at which the curve changes line, c1 and c2 are offset and
// slope below it, c3 and c4 from it upwards. The 1 marks the coefficients as valid.
#define LENS(sensor, lens, actuator, integrator, c0, c1, c2, c3, c4)                                      \
  {                                                                                                       \
    lens, actuator, { {0, 0, 0, 0}, sensor, integrator, 1, {0, 0}, {c0, c1, c2, c3, c4}, 0, kGravity, 0 } \
  }

// The search takes the first row that agrees, so a row with a wildcard or a shared high nibble
// must stand after the more specific ones.
sLenCharacterization const kTableA[5] = {
    LENS(0x229, 0x20, 0x20, 0x10, 48, 2956.4f, 0.1069f, 2919.8f, 0.9021f),
    LENS(0x229, 0x10, 0x20, 0x10, 52, 2940.8f, 0.2074f, 2903.8f, 0.9461f),
    LENS(0x229, 0x10, 0x20, 0x20, 48, 2938.9f, 0.101f, 2904.9f, 0.7923f),
    LENS(0x229, 0x10, 0x10, 0x20, 48, 2950.0f, 0.0596f, 2902.8f, 1.0433f),
    LENS(0x229, 0x10, 0x10, 0x10, 52, 2947.0f, 0.0689f, 2897.0f, 1.0106f),
};
sLenCharacterization const kTableB[5] = {
    LENS(0x237, 0x10, 0x10, 0x10, 48, 2746.7f, 0.8952f, 2749.6f, 0.9086f),
    LENS(0x237, 0x10, 0x20, 0x10, 28, 2766.6f, 0.3263f, 2752.2f, 0.9899f),
    LENS(0x237, 0x10, 0x20, 0x20, 24, 2760.6f, 0.5059f, 2753.1f, 0.9893f),
    LENS(0x237, 0x20, 0x20, 0x10, 24, 2738.1f, 0.0086f, 2717.1f, 1.0286f),
    LENS(0x237, 0x10, 0x10, 0x20, 32, 2765.1f, 0.0986f, 2738.4f, 1.0716f),
};
sLenCharacterization const kTableC[5] = {
    LENS(0x237, 0x10, 0x10, 0x10, 48, 2746.7f, 0.8952f, 2749.6f, 0.9086f),
    LENS(0x237, 0x10, 0x20, 0x10, 48, 2757.2f, 0.9139f, 2764.8f, 0.7499f),
    LENS(0x237, 0x10, 0x20, 0x20, 48, 2748.3f, 1.019f, 2761.1f, 0.7745f),
    LENS(0x237, 0x30, 0x20, 0x20, 48, 2722.4f, 0.564f, 2709.9f, 0.8161f),
    LENS(0x237, 0x30, 0x20, 0x10, 48, 2726.3f, 0.5577f, 2715.2f, 0.7924f),
};

// Indexed by run mode, 0 to 9; GetApsType checks the bound before it reads.
u8 const kApsType[10] = {0, 2, 1, 2, 1, 0, 2, 2, 0, 1};

// An entry value of 0 matches whatever is given. With mask 0xF0 the low nibble is ignored, so 0x10
// agrees with 0x13 but not with 0x23; with ~0u the values must be equal.
bool Agrees(u32 entry, u32 given, u32 mask) { return entry == 0 || (entry & mask) == (given & mask); }

// The index counts 32-bit words, not bytes. Copying with memcpy keeps the access valid for a
// payload without 4-byte alignment.
u32 Word(void const* p, u32 i) {
  u32 v;
  memcpy(&v, static_cast<u8 const*>(p) + 4 * i, 4);
  return v;
}
void PutWord(void* p, u32 i, u32 v) { memcpy(static_cast<u8*>(p) + 4 * i, &v, 4); }
float FromFixed(u32 v, bool isSigned) { return (float)((isSigned ? (double)(s32)v : (double)v) * (1.0 / 65536.0)); }
}  // namespace

// Handed out by GetLenCharacterizationData while a channel is unmatched. It is never copied into
// record, so GetLenPosition does not fall back to it.
sLenCharacterization const CLensService::kDefault = LENS(4, 0, 0, 3, 48, 2742.1f, 0.9846f, 2750.2f, 0.7917f);

// A null result with count 0 tells SetSensorModuleInfo to search the pending payloads instead. The
// count of 5 must stay in step with the size of all three tables.
sLenCharacterization const* CLensService::BuiltInTable(u32* count) {
  *count = 5;
  switch (ServicesPlatformID()) {
    case 37:
    case 56:
    case 57:
    case 59:
    case 60:
    case 61:
    case 62: return kTableA;
    case 26: return kTableB;
    case 42: return kTableC;
    default: *count = 0; return nullptr;
  }
}

CLensService::CLensService(char const* name, CObject* parent, u32 capacity, u32 margin)
    : CObject(name, parent),
      record{},
      matched{},
      identity{},
      pending{},
      pendingCount(0),
      xy{},
      z{},
      debugCursor{},
      olPosition{},
      apsMode{} {
  for (u32 c = 0; c < kLensChannels; ++c) {
    // Init comes first because it replaces a capacity of 0 with the default, and the allocation
    // below uses the resulting value. If that allocation fails the counters keep their capacity,
    // so the XY methods test the xy pointer itself.
    xyCounters[c].Init(capacity, margin);
    xy[c] = static_cast<sLenXYEntry*>(_lumoCalloc(xyCounters[c].capacity, sizeof(sLenXYEntry)));
    // The ring's operator new is noexcept and may yield null, which is why the Z methods test
    // z[ch].
    z[c] = new CHistoryRing<_sLenPositionZ>(capacity, margin);
  }
  instance = this;
}

CLensService::~CLensService() {
  for (u32 c = 0; c < kLensChannels; ++c) {
    _lumoFree(xy[c]);
    delete z[c];
  }
  // A newer service may have taken over the pointer, so it is cleared only if it still refers to
  // this object.
  if (instance == this) instance = nullptr;
}

void CLensService::SetSensorModuleInfo(u32 ch, u32 sensorID, u32 lensId, u32 actuatorId, u32 integratorId) {
  if (ch >= kLensChannels) return;
  CServiceLockHold hold(lock);
  // The identity is stored even if no row matches, so that a later calibration payload can still
  // complete the match.
  identity[ch] = {1, lensId, actuatorId, sensorID, integratorId};
  u32 count = 0;
  sLenCharacterization const* table = BuiltInTable(&count);
  // The pending list is shared by all channels: a payload that arrived for one channel can match
  // the module of another.
  if (table == nullptr) {
    table = pending;
    count = pendingCount;
  }
  for (u32 i = 0; i < count; ++i) {
    sLenCharacterization const& e = table[i];
    // The sensor must be equal or a wildcard, while lens, integrator and actuator are compared by
    // high nibble.
    if (!(e.value.sensorID == sensorID || e.value.sensorID == 0)) continue;
    if (!Agrees(e.lensId, lensId, 0xF0) || !Agrees(e.value.integratorInfo, integratorId, 0xF0) ||
        !Agrees(e.actuatorId, actuatorId, 0xF0))
      continue;
    CLogger::Print("Matched one here for the sensorId (%x) lenID (%d) actuatorId (%d) integratorId (%d) in item %d\n",
                   sensorID, lensId, actuatorId, integratorId, (int)i);
    record[ch] = e;
    matched[ch] = 1;
    return;
  }
}

// Reads payload words 3 to 12, so the caller must supply at least 52 bytes. Words 7 to 11 are the
// signed coefficients, word 12 the unsigned gravity factor.
void CLensService::SetLensCalibrationInfo(u32 ch, void const* payload) {
  if (ch >= kLensChannels || payload == nullptr) return;
  CServiceLockHold hold(lock);
  if (pendingCount >= kLensPendingMax) return;
  // The first free pending slot doubles as the work area. It is kept, by raising pendingCount,
  // only while the channel's identity is unknown; otherwise the entry is compared at once and the
  // next payload reuses the slot. With all ten slots taken there is no work area, and payloads are
  // dropped.
  sLenCharacterization& e = pending[pendingCount];
  memset(&e, 0, sizeof e);
  e.lensId = Word(payload, 3);
  e.actuatorId = Word(payload, 4);
  e.value.sensorID = Word(payload, 5);
  e.value.integratorInfo = (u8)Word(payload, 6);
  for (u32 k = 0; k < 5; ++k) e.value.lensCoefficients[k] = FromFixed(Word(payload, 7 + k), true);
  e.value.gravityFactor = FromFixed(Word(payload, 12), false);
  e.value.lensCoefficientsValid = 1;
  sIdentity const& id = identity[ch];
  if (!id.set) {
    ++pendingCount;
    return;
  }
  // The first match stands; a later payload does not replace it.
  if (matched[ch]) return;
  // Here the full identifiers are compared, apart from wildcards, whereas SetSensorModuleInfo
  // compares high nibbles.
  if (Agrees(e.value.sensorID, id.sensorID, ~0u) && Agrees(e.lensId, id.lensId, ~0u) &&
      Agrees(e.value.integratorInfo, id.integratorId, ~0u) && Agrees(e.actuatorId, id.actuatorId, ~0u)) {
    CLogger::Print(
        "Matched one here for the sensorId (0x%x) lenID (0x%x) actuatorId (%d) integratorId (%d) in item %d\n",
        id.sensorID, id.lensId, id.actuatorId, id.integratorId, (int)pendingCount);
    record[ch] = e;
    matched[ch] = 1;
  }
}

// The reply starts with a found flag in word 3, so its fields lie one word later than in the
// payload SetLensCalibrationInfo reads, and a full reply needs 56 bytes. Without a match only the
// flag is written and the remaining words keep their contents.
void CLensService::GetLensCalibrationInfo(u32 ch, void* payload) {
  if (ch >= kLensChannels || payload == nullptr) return;
  CServiceLockHold hold(lock);
  if (!identity[ch].set || !matched[ch]) {
    PutWord(payload, 3, 0);
    return;
  }
  sLenCharacterization const& r = record[ch];
  PutWord(payload, 3, 1);
  PutWord(payload, 4, r.lensId);
  PutWord(payload, 5, r.actuatorId);
  PutWord(payload, 6, r.value.sensorID);
  PutWord(payload, 7, r.value.integratorInfo);
  // The conversion back to 16.16 truncates towards zero: 0.1069 * 65536 is 7005.8 and is sent as
  // 7005.
  for (u32 k = 0; k < 5; ++k) PutWord(payload, 8 + k, (u32)(s32)(r.value.lensCoefficients[k] * 65536.0f));
  PutWord(payload, 13, (u32)(r.value.gravityFactor * 65536.0f));
}

// The pointer leads into the service's own record, not to a copy, so a later match on the channel
// changes what the caller sees. Null is returned only for a channel out of range.
sLenCharacterizationValue const* CLensService::GetLenCharacterizationData(u32 ch) const {
  if (ch >= kLensChannels) return nullptr;
  return matched[ch] ? &record[ch].value : &kDefault.value;
}

u32 CLensService::GetLenPosition(float* position, u32 ch, float code, float gravity) const {
  if (ch >= kLensChannels || !matched[ch] || position == nullptr) return 0xFFFFFFFFu;
  sLenCharacterizationValue const& v = record[ch].value;
  // Gravity shifts the code before the curve applies, and the result is clamped to 0..255 and
  // rounded. With the first row of kTableA, code 100 and gravity 0.5 give 100 - 18.335 = 81.665,
  // so 82; as 82 is not below 48, the position is 2919.8 + 0.9021 * 82, about 2993.8.
  float p = code - v.gravityFactor * gravity;
  if (p < 0.0f)
    p = 0.0f;
  else if (p > 255.0f)
    p = 255.0f;
  else
    p = (float)floor((double)p + 0.5);
  float const* c = v.lensCoefficients;
  *position = p < c[0] ? c[1] + c[2] * p : c[3] + c[4] * p;
  return 0;
}

// Prints channel 0 alone, hence the constant index 0 in the output.
int CLensService::Info() const {
  if (!matched[0]) return 0;
  sLenCharacterization const& r = record[0];
  infoOutputter(" pSetFileList[%d].actuatorId = 0x%x\n", 0, r.actuatorId);
  infoOutputter(" pSetFileList[%d].lensId = 0x%x\n", 0, r.lensId);
  infoOutputter(" pSetFileList[%d].value.gravityFactor = %f\n", 0, (double)r.value.gravityFactor);
  infoOutputter(" pSetFileList[%d].value.integratorInfo = 0x%x\n", 0, r.value.integratorInfo);
  infoOutputter(" pSetFileList[%d].value.sensorID = 0x%x\n", 0, r.value.sensorID);
  infoOutputter(" pSetFileList[%d].value.lensCoefficientsValid = 0x%d\n", 0, r.value.lensCoefficientsValid);
  for (int k = 0; k < 5; ++k)
    infoOutputter(" pSetFileList[%d].value.lensCoefficients[%d] = %f\n", 0, k, (double)r.value.lensCoefficients[k]);
  return 0;
}

// ---------------------------------------------------------------- Z history

u32 CLensService::AddLenZPos(_sLenPositionZ const* entry, u32 ch) {
  if (ch >= kLensChannels || entry == nullptr || z[ch] == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold hold(lock);
  _sLenPositionZ const* newest = z[ch]->Newest();
  // An equal time stamp is refused too: the binary search and the segment lengths in GetAvgZPos
  // rely on strictly rising times.
  if (newest != nullptr && entry->timeStamp <= newest->timeStamp) return 0xFFFFFFFFu;
  z[ch]->Add(*entry);
  return 0;
}

u32 CLensService::GetLenZByIndex(u64 index, _sLenPositionZ* entry, u32 ch) {
  if (ch >= kLensChannels || entry == nullptr || z[ch] == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold hold(lock);
  _sLenPositionZ const* e = z[ch]->At(index);
  if (e == nullptr) return 0xFFFFFFFFu;
  *entry = *e;
  return 0;
}

// With stamps 100, 200 and 300 at indices 0 to 2, time 250 gives 1 and 2, and time 200 gives 1
// twice. Time 350 fails unless *hold is non-zero on entry; then lower is 2, upper is 0 and *hold
// is 1. Time 0 selects the newest entry.
u32 CLensService::GetLenZIndexByTs(u64 t, u64* lower, u64* upper, u8* hold, u32 ch) {
  if (ch >= kLensChannels || z[ch] == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold held(lock);
  CHistoryRing<_sLenPositionZ> const& r = *z[ch];
  return HistoryIndexByTs(
      r.Counters(), t, lower, upper, hold, kHistorySingleHold, [&r](u64 i) { return r.At(i)->timeStamp; },
      [](u64) { return true; });
}

// Computes a time-weighted mean: the span is cut at the entries' time stamps, and the area under
// each piece is summed and divided by the total length. 0xFFFFFFF8 reports a span without usable
// length, 0xFFFFFFFF missing data or bad arguments.
u32 CLensService::GetAvgZPos(u64 start, u64 end, u32 ch, float* average) {
  if (ch >= kLensChannels || average == nullptr || z[ch] == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold held(lock);
  CHistoryRing<_sLenPositionZ> const& r = *z[ch];
  sHistoryCounters const& h = r.Counters();
  if (h.Empty()) return 0xFFFFFFFFu;
  // A start after the end covers no time (inside one entry the segment
  // would otherwise run backwards).
  if (end != 0 && start > end) return 0xFFFFFFF8u;
  u64 newest = h.written - 1, oldest = h.written - h.Depth();
  // The entry at or last before a time (the newest for 0 or a later time).
  auto at = [&](u64 t, u64* index) {
    if (t == 0) {
      *index = newest;
      return true;
    }
    // This test also bounds the walk below: the oldest readable entry is at or before t, so the
    // index cannot run past it.
    if (t < r.At(oldest)->timeStamp) return false;
    u64 i = newest;
    while (r.At(i)->timeStamp > t) --i;
    *index = i;
    return true;
  };
  u64 i0 = 0, i1 = 0;
  if (!at(start, &i0) || !at(end, &i1)) return 0xFFFFFFFFu;
  if (!r.Readable(i0)) return 0xFFFFFFFFu;
  if (i0 > i1) return 0xFFFFFFF8u;
  float ticksPerUs = (float)IspTimestampFrequency() * 1.0e-6f;
  float area = 0.0f, length = 0.0f;
  for (u64 k = i0; k <= i1; ++k) {
    _sLenPositionZ const& e = *r.At(k);
    u64 tk = e.timeStamp;
    if (tk >= end) return 0xFFFFFFFFu;
    // Each piece is clipped to the span. With entries at 100, 200 and 300, the span 150 to 250
    // yields 150..200 and 200..250.
    u64 s = tk > start ? tk : start;
    u64 en = end;
    if (k < newest) {
      u64 next = r.At(k + 1)->timeStamp;
      if (next <= s) return 0xFFFFFFFFu;
      if (next < end) en = next;
    }
    float seg = (float)(en - s);
    if (e.kind == 2) {
      area += seg * (float)e.startPosition;
    } else {
      // Other kinds move linearly from start to target over m ticks and then rest at the target. A
      // move from 100 to 200 in 1000 ticks, seen for 2000 ticks from its start, adds 150 * 1000 +
      // 200 * 1000, a mean of 175.
      float p0 = (float)e.startPosition, p1 = (float)e.targetPosition;
      float m = (float)e.durationUs * ticksPerUs;
      u64 f = tk + (u64)(float)m;
      // A move already finished, or one without duration, counts as standing at the target; this
      // also keeps m = 0 out of the slope's division.
      if (s >= f || m <= 0.0f) {
        area += seg * p1;
      } else {
        float slope = (p1 - p0) / m;
        auto p = [&](u64 t) { return p0 + slope * (float)(t - tk); };
        if (en <= f)
          area += (p(s) + p(en)) / 2.0f * seg;
        else
          area += (p(s) + p1) / 2.0f * (float)(f - s) + (float)(en - f) * p1;
      }
    }
    length += seg;
  }
  if (length == 0.0f) return 0xFFFFFFF8u;
  *average = area / length;
  return 0;
}

// Each call delivers the Z entries added since the previous call for that channel, at most the
// newest 32. The coefficients and gravity factor follow at the fixed offset 1544, whatever the
// count, and come from channel 0 for any ch.
void CLensService::GetLenServiceDebugInfo(void* buffer, u32 size, u32 ch) {
  if (buffer == nullptr || size < kLensDebugRecordSize || ch >= kLensChannels || z[ch] == nullptr) return;
  CServiceLockHold held(lock);
  u8* b = static_cast<u8*>(buffer);
  CHistoryRing<_sLenPositionZ> const& r = *z[ch];
  u64 written = r.Counters().written;
  u64& cursor = debugCursor[ch];
  // Keeps the unsigned difference on the next line from wrapping.
  if (cursor > written) cursor = written;
  // With 100 written and the cursor at 40, it jumps to 68 and entries 40 to 67 are left out.
  if (written - cursor > kLensDebugZEntries) cursor = written - kLensDebugZEntries;
  u16 count = 0;
  for (; cursor < written; ++cursor) {
    _sLenPositionZ const* e = r.At(cursor);
    // A ring with a small limit may expose fewer than 32 entries; unreadable ones are passed over
    // and not counted, so the copied ones stay contiguous.
    if (e == nullptr) continue;
    memcpy(b + 8 + 48 * count, e, 48);
    ++count;
  }
  u32 magic = 0x10001;
  u16 m0 = matched[0];
  memcpy(b, &magic, 4);
  memcpy(b + 4, &count, 2);
  memcpy(b + 6, &m0, 2);
  if (matched[0]) {
    u32 at = 8 + 48 * kLensDebugZEntries;
    memcpy(b + at, record[0].value.lensCoefficients, 20);
    memcpy(b + at + 20, &record[0].value.gravityFactor, 4);
  }
}

// ---------------------------------------------------------------- XY history

u32 CLensService::AddLenXYPos(u32 ch, _sLenPositionXY const* sample) {
  if (ch >= kLensChannels || sample == nullptr || xy[ch] == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold held(lock);
  sHistoryCounters& h = xyCounters[ch];
  sLenXYEntry e = {*sample, 0, 0, 0, 0};
  if (!h.Empty()) {
    sLenXYEntry const& prev = xy[ch][h.Slot(h.written - 1)];
    if (sample->timeStamp <= prev.sample.timeStamp) return 0xFFFFFFFFu;
    u32 tps = IspTimestampFrequency();
    // The elapsed time is in units of 1/2^18 second, cut to a whole number: 1000 ticks at
    // 1,000,000 per second give 262. A frequency of 0 adds nothing to the sums.
    float d = tps != 0 ? (float)(((sample->timeStamp - prev.sample.timeStamp) << 18) / tps) : 0.0f;
    s32 ix = (s32)floorf(sample->x * d), iy = (s32)floorf(sample->y * d);
    e.posX = prev.posX;
    e.negX = prev.negX;
    e.posY = prev.posY;
    e.negY = prev.negY;
    // The sums are unsigned, so negative products collect as magnitudes in a sum of their own.
    // Widening to 64 bits before negating keeps the lowest 32-bit value from overflowing.
    if (ix >= 1)
      e.posX += (u64)ix;
    else
      e.negX += (u64)(-(s64)ix);
    if (iy >= 1)
      e.posY += (u64)iy;
    else
      e.negY += (u64)(-(s64)iy);
  }
  xy[ch][h.NextSlot()] = e;
  h.Advance();
  return 0;
}

u32 CLensService::GetLenXYByIndex(u32 ch, u64 index, _sLenPositionXY* sample) {
  if (ch >= kLensChannels || sample == nullptr || xy[ch] == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold held(lock);
  if (!xyCounters[ch].Readable(index)) return 0xFFFFFFFFu;
  *sample = xy[ch][xyCounters[ch].Slot(index)].sample;
  return 0;
}

// Unlike the Z look-up, a single readable entry is not held for a later time, even with *hold set.
u32 CLensService::GetLenXYIndexByTs(u32 ch, u64 t, u64* lower, u64* upper, u8* hold) {
  if (ch >= kLensChannels || xy[ch] == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold held(lock);
  sHistoryCounters const& h = xyCounters[ch];
  sLenXYEntry const* e = xy[ch];
  return HistoryIndexByTs(
      h, t, lower, upper, hold, 0, [&](u64 i) { return e[h.Slot(i)].sample.timeStamp; }, [](u64) { return true; });
}

u32 CLensService::GetAvgXYPos(u32 ch, u64 start, u64 end, float* x, float* y) {
  if (x != nullptr) *x = 0.0f;
  if (y != nullptr) *y = 0.0f;
  if (ch >= kLensChannels || x == nullptr || y == nullptr || xy[ch] == nullptr) return 0xFFFFFFFFu;
  // GetLenXYIndexByTs takes the same lock again below, so the lock must permit nested holds by one
  // thread.
  CServiceLockHold held(lock);
  u64 a = 0, b = 0, up = 0;
  // Two flags are needed because the look-up writes its flag back: an ordinary hit on start clears
  // it, and end could then no longer be held at the newest sample.
  u8 h1 = 1, h2 = 1;
  if (GetLenXYIndexByTs(ch, start, &a, &up, &h1) != 0 || GetLenXYIndexByTs(ch, end, &b, &up, &h2) != 0)
    return 0xFFFFFFFFu;
  sHistoryCounters const& h = xyCounters[ch];
  sLenXYEntry const& ea = xy[ch][h.Slot(a)];
  sLenXYEntry const& eb = xy[ch][h.Slot(b)];
  u32 tps = IspTimestampFrequency();
  // Both times snap to the sample at or before them. For x = 1, 3, 5 at 1000-tick steps and
  // 1,000,000 ticks per second, the sums differ by 3 * 262 + 5 * 262 = 2096 and d is 524.288,
  // giving about 3.998; the first sample's own x does not count.
  float d = tps != 0 ? (float)((double)((eb.sample.timeStamp - ea.sample.timeStamp) << 18) / (double)tps) : 0.0f;
  // A zero length means both times fell on one sample, or the frequency is 0; the position at
  // start is then the answer.
  if (d != 0.0f) {
    *x = (float)(((double)eb.posX - (double)ea.posX) - ((double)eb.negX - (double)ea.negX)) / d;
    *y = (float)(((double)eb.posY - (double)ea.posY) - ((double)eb.negY - (double)ea.negY)) / d;
  } else {
    *x = ea.sample.x;
    *y = ea.sample.y;
  }
  return 0;
}

void CLensService::ResetLenXY() {
  CServiceLockHold held(lock);
  // Clearing the counters is enough: old slots become unreadable, and the next addition finds the
  // ring empty and starts new sums. Indices restart at 0, and the Z history is untouched.
  for (auto& h : xyCounters) h.Clear();
}

// ---------------------------------------------------------------- per-channel values

void CLensService::SetLogicalOLPosFromDAC(u32 ch, u16 position) {
  if (ch < kLensChannels) olPosition[ch] = position;
}
// An out-of-range channel reads as 0, the same as a position never set.
u16 CLensService::GetLogicalOLPosFromDAC(u32 ch) const { return ch < kLensChannels ? olPosition[ch] : 0; }
void CLensService::SetApsRunMode(u32 ch, u32 mode) {
  if (ch < kLensChannels) apsMode[ch] = mode;
}
u32 CLensService::GetApsRunMode(u32 ch) const { return ch < kLensChannels ? apsMode[ch] : 0; }
u32 CLensService::GetApsType(u32 ch) const {
  u32 m = GetApsRunMode(ch);
  // Mode 3 gives type 2; modes from 10 upwards give 0.
  return m < 10 ? kApsType[m] : 0;
}
