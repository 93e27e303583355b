// The defect-correction control's task: its state, commands and frames.
#include <string.h>

#include "filters/dpc/CDPCNorrowVodo.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "service/CNoiseModel.h"

// Keeps the defect-correction settings that commands set, and takes in statistics frames. A proxy
// such as CtrlValueOverride packs its arguments into a byte payload, and Post sends that as a
// command message and copies the reply back over it. On the receiving side CmdProcessor checks the
// id and length and calls the handler, which reads the fields at fixed offsets. The proxies, the
// length table and the handlers therefore have to agree on each layout byte for byte. This array
// finds the object for a channel.
CDPCNorrow* CDPCNorrow::instances[CDPCNorrow::kChannels];

namespace {
// Copies the bytes because payload fields sit at odd offsets, such as a 64-bit address at offset
// 1, where a direct cast could be misaligned.
template <typename T>
T Ld(u8 const* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void St(u8* p, T v) {
  memcpy(p, &v, sizeof v);
}

// Payload bytes each command needs (layout S: flag byte then data; layout
// M: channel word, flag byte, data).
constexpr unsigned long kCmdBytes[CDPCNorrow::kCommands] = {
    8,  8,  13, 8,  8,  18, 0,  6,  6,  10, 10, 10, 10,  // ids 1-13
    6,  6,  6,  16, 16, 16, 6,  70, 4,  8,  13, 13,      // ids 14-25
};
}  // namespace

// Indexed by command id minus one, in step with kCmdBytes, so a new command needs an entry at the
// same place in both. Ids 17 to 19 share one handler.
CDPCNorrow::Handler const CDPCNorrow::handlers[CDPCNorrow::kCommands] = {
    &CDPCNorrow::CmdCaptureInfoSet,          &CDPCNorrow::CmdCaptureInfoGet,
    &CDPCNorrow::CmdStaticDefectsTableSet,   &CDPCNorrow::CmdLux2KnobTableSet,
    &CDPCNorrow::CmdKnob2SettingsTableSet,   &CDPCNorrow::CmdPerFrameParamsGet,
    &CDPCNorrow::CmdRefused,                 &CDPCNorrow::CmdCtrlValueOverride,
    &CDPCNorrow::CmdMaxDynCountOverride,     &CDPCNorrow::CmdDynThreshold0Override,
    &CDPCNorrow::CmdDynThreshold1Override,   &CDPCNorrow::CmdDespThreshold0Override,
    &CDPCNorrow::CmdDespThreshold1Override,  &CDPCNorrow::CmdMaxCornerOverride,
    &CDPCNorrow::CmdMaxEdgeOverride,         &CDPCNorrow::CmdMaxCenterOverride,
    &CDPCNorrow::CmdSensorNoiseModelParamSet, &CDPCNorrow::CmdSensorNoiseModelParamSet,
    &CDPCNorrow::CmdSensorNoiseModelParamSet, &CDPCNorrow::CmdCorrectionModeSet,
    &CDPCNorrow::CmdCoeffParamSet,           &CDPCNorrow::CmdGainCapSet,
    &CDPCNorrow::CmdLowLightLuxSet,          &CDPCNorrow::CmdPropertyWrite,
    &CDPCNorrow::CmdPropertyRead,
};

CDPCNorrow::CDPCNorrow(char const* name, CObject* parent, int priority, unsigned long ch)
    : CFilter(name, parent, priority, 1, 1, 1), channel(ch) {
  memset(staticTable, 0, sizeof staticTable);
  // The tables start out pointing at storage inside the object; the two table commands copy into
  // whatever these pointers refer to.
  lux2Knob = lux2KnobStore;
  knob2Settings = knob2SettingsStore;
  coeffType2[7] = coeffType2[15] = coeffType2[23] = 1024;
  coeffType2[31] = -1024;
  // An object with a channel out of range still works but is not entered in instances.
  if (ch < kChannels)
    instances[ch] = this;
  else
    LUMO_ERR("%s: channel %lu out of range, not registered\n", Name(), ch);
}

CDPCNorrow::~CDPCNorrow() {
  // The slot is cleared only if it still holds this object, as a later one on the same channel may
  // have replaced it.
  if (channel < kChannels && instances[channel] == this) instances[channel] = nullptr;
}

int CDPCNorrow::DbgLevelSet(int level) { return CFilter::DbgLevelSet(level); }

int CDPCNorrow::Info() const {
  int n = CFilter::Info();
  n += infoOutputter("  channel = %d, static defects = %u, lowLightLux = %u, correction %s\n", (int)channel,
                     (unsigned)staticCount, (unsigned)lowLightLux, correctionDisable ? "disabled" : "enabled");
  return n;
}

int CDPCNorrow::Started() {
  firstFrame = 1;
  // All ones marks that no statistics frame has arrived since the start.
  frameTag = 0xFFFFFFFFu;
  return CFilter::Started();
}

// Looks at the first buffer on pin 0 and releases all the buffers in any case, so a refused one is
// not leaked.
int CDPCNorrow::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  if (pin == 0 && count > 0 && buffers != nullptr && buffers[0] != nullptr) {
    CBuffer* b = buffers[0];
    // The frame information lies behind the statistics, so the buffer has to cover both before the
    // tag is read.
    if (b->address[0] == nullptr || b->size[0] < kDPCStatsBytes + sizeof(sDPCFrameInfo)) {
      LUMO_ERR("%s: statistics buffer of %u bytes refused\n", Name(), b->address[0] ? (unsigned)b->size[0] : 0u);
    } else {
      // A pending cache invalidation has to be done before the read below, or the processor could
      // see old contents.
      if (b->invalidatePending) b->Invalidate();
      u8 const* info = static_cast<u8 const*>(b->address[0]) + kDPCStatsBytes;
      frameTag = Ld<u32>(info + offsetof(sDPCFrameInfo, frameTag));
      DpcBufferProcessor(b);
    }
  }
  for (unsigned long i = 0; buffers != nullptr && i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release(false, false);
  return 0;
}

// The base generation's record is never produced here.
int CDPCNorrow::DpcBufferProcessor(CBuffer const*) { return -1; }

// ---- commands ----

int CDPCNorrow::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  // The id is checked before it is used as an index, since id 0 would wrap when one is subtracted.
  // Id 7 is turned away here, so its table entry merely keeps the later ids in place.
  if (id < 1 || id > kCommands || id == 7) {
    LUMO_ERR("%s: command %lu refused\n", Name(), id);
    return -1;
  }
  // The handlers read at fixed offsets without checking the length themselves, so this test is
  // what keeps them inside the payload. Id 3, for example, needs 13 bytes: a flag, an eight-byte
  // address and a four-byte count.
  if (args == nullptr || size < kCmdBytes[id - 1]) {
    LUMO_ERR("%s: command %lu with %lu payload bytes refused\n", Name(), id, args ? size : 0ul);
    return -1;
  }
  Handler const handler = handlers[id - 1];
  (this->*handler)(static_cast<u8*>(args), size);
  return 0;
}

int CDPCNorrow::CmdCaptureInfoSet(u8* a, unsigned long) {
  captureInfo[0] = Ld<u32>(a);
  captureInfo[1] = Ld<u32>(a + 4);
  return 0;
}
int CDPCNorrow::CmdCaptureInfoGet(u8* a, unsigned long) {
  St(a, captureInfo[0]);
  St(a + 4, captureInfo[1]);
  return 0;
}
// The payload carries the table's address, not its entries. They are copied here at four bytes
// each, so the sender's table is not needed once the command has been handled.
int CDPCNorrow::CmdStaticDefectsTableSet(u8* a, unsigned long) {
  void const* table = reinterpret_cast<void const*>(uintptr_t(Ld<u64>(a + 1)));
  u32 const count = Ld<u32>(a + 9);
  // The output carries at most 513 entries: a longer table is refused whole.
  if (count > kDPCStaticMax || (count != 0 && table == nullptr)) {
    LUMO_ERR("%s: static defect table of %u entries refused\n", Name(), (unsigned)count);
    return -1;
  }
  // A count of zero is allowed with a null table and empties the list; the old entries stay in
  // memory but are no longer counted.
  if (count != 0) memcpy(staticTable, table, size_t(count) * 4);
  staticCount = count;
  return 0;
}
// The payload is the address of a 36-byte table, which is copied; a null address leaves the
// present table in place.
int CDPCNorrow::CmdLux2KnobTableSet(u8* a, unsigned long) {
  void const* p = reinterpret_cast<void const*>(uintptr_t(Ld<u64>(a)));
  if (p == nullptr) return -1;
  memcpy(lux2Knob, p, 36);
  return 0;
}
int CDPCNorrow::CmdKnob2SettingsTableSet(u8* a, unsigned long) {
  void const* p = reinterpret_cast<void const*>(uintptr_t(Ld<u64>(a)));
  if (p == nullptr) return -1;
  memcpy(knob2Settings, p, 36);
  return 0;
}
// Writes the reply over the payload, and Post copies it back to the sender. The offsets are the
// message's layout and do not follow from the order of the fields in frame.
int CDPCNorrow::CmdPerFrameParamsGet(u8* a, unsigned long) {
  St(a, frame.lux);
  St(a + 2, frame.value0);
  St(a + 4, frame.value1);
  St(a + 8, frame.value2);
  St(a + 12, frame.gainA);
  St(a + 14, frame.gainB);
  St(a + 16, frame.gainC);
  return 0;
}
int CDPCNorrow::CmdRefused(u8*, unsigned long) { return -1; }
// The value takes bytes 1 to 4 and the enable flag byte 5, as CtrlValueOverride packs them.
int CDPCNorrow::CmdCtrlValueOverride(u8* a, unsigned long) {
  overrides.ctrlValue = Ld<i32>(a + 1);
  overrides.ctrlEnable = a[5];
  return 0;
}
int CDPCNorrow::CmdMaxDynCountOverride(u8* a, unsigned long) {
  overrides.maxDynCount = Ld<u32>(a + 1);
  overrides.maxDynEnable = a[5];
  return 0;
}
// Four 16-bit thresholds fill bytes 1 to 8, which puts the enable flag at byte 9. The other three
// threshold commands use the same layout.
int CDPCNorrow::CmdDynThreshold0Override(u8* a, unsigned long) {
  memcpy(overrides.dynThreshold[0], a + 1, 8);
  overrides.dynEnable[0] = a[9];
  return 0;
}
int CDPCNorrow::CmdDynThreshold1Override(u8* a, unsigned long) {
  memcpy(overrides.dynThreshold[1], a + 1, 8);
  overrides.dynEnable[1] = a[9];
  return 0;
}
int CDPCNorrow::CmdDespThreshold0Override(u8* a, unsigned long) {
  memcpy(overrides.despThreshold[0], a + 1, 8);
  overrides.despEnable[0] = a[9];
  return 0;
}
int CDPCNorrow::CmdDespThreshold1Override(u8* a, unsigned long) {
  memcpy(overrides.despThreshold[1], a + 1, 8);
  overrides.despEnable[1] = a[9];
  return 0;
}
// These limits are single bytes, so four of them fill bytes 1 to 4 and the flag follows at byte 5.
int CDPCNorrow::CmdMaxCornerOverride(u8* a, unsigned long) {
  memcpy(overrides.maxCorner, a + 1, 4);
  overrides.maxCornerEnable = a[5];
  return 0;
}
int CDPCNorrow::CmdMaxEdgeOverride(u8* a, unsigned long) {
  memcpy(overrides.maxEdge, a + 1, 4);
  overrides.maxEdgeEnable = a[5];
  return 0;
}
int CDPCNorrow::CmdMaxCenterOverride(u8* a, unsigned long) {
  memcpy(overrides.maxCenter, a + 1, 4);
  overrides.maxCenterEnable = a[5];
  return 0;
}
// Keeps the raw parameters and works out the thresholds from them at once: four gain points by
// five intensity points. Ids 17 to 19 all land here, so the last one received replaces the earlier
// result.
int CDPCNorrow::CmdSensorNoiseModelParamSet(u8* a, unsigned long) {
  memcpy(noiseModelParams, a, sizeof noiseModelParams);
  sSensorNoiseModel model;
  memcpy(&model, noiseModelParams, sizeof model);
  for (u32 g = 0; g < 4; ++g) {
    u32 out[5] = {};
    computeNoiseModelCurve(&model, gainPoints[g], 8, intensityPoints, 5, out);
    for (u32 i = 0; i < 5; ++i) noiseThresholds[g][i] = u16(out[i]);
  }
  return 0;
}
// The mode follows the four-byte channel word and the flag byte, hence offset 5.
int CDPCNorrow::CmdCorrectionModeSet(u8* a, unsigned long) {
  correctionMode = a[5];
  return 0;
}
int CDPCNorrow::CmdCoeffParamSet(u8* a, unsigned long) {
  u32 const type = Ld<u32>(a);
  u16 const index = Ld<u16>(a + 4);
  // Type 2 is a single table and ignores the index. Types 0 and 1 have three sets each, so their
  // index has to be below 3; another type changes nothing.
  if (type == 2) {
    memcpy(coeffType2, a + 6, sizeof coeffType2);
  } else if (type == 0 || type == 1) {
    if (index >= 3) {
      LUMO_ERR("%s: coefficient set %u of type %u refused\n", Name(), (unsigned)index, (unsigned)type);
      return -1;
    }
    // The storage order is the reverse of the type numbers: type 1 goes to the first group and
    // type 0 to the second.
    memcpy(coeffSets[type == 1 ? 0 : 1][index], a + 6, 64);
  }
  return 0;
}
int CDPCNorrow::CmdGainCapSet(u8* a, unsigned long) {
  gainCap[0] = Ld<u16>(a);
  gainCap[1] = Ld<u16>(a + 2);
  return 0;
}
int CDPCNorrow::CmdLowLightLuxSet(u8* a, unsigned long) {
  lowLightLux = Ld<u16>(a + 5);
  lowLightFlag = a[7];
  return 0;
}
// Any nonzero value disables the correction. An unknown property id is ignored without an error.
int CDPCNorrow::CmdPropertyWrite(u8* a, unsigned long) {
  if (Ld<u32>(a + 5) == kPropertyDisable) correctionDisable = Ld<u32>(a + 9) != 0;
  return 0;
}
// The answer replaces the value field in place at offset 9, where PropertyRead picks it up. For an
// unknown id the bytes the sender put there stay as they are.
int CDPCNorrow::CmdPropertyRead(u8* a, unsigned long) {
  if (Ld<u32>(a + 5) == kPropertyDisable) St<u32>(a + 9, correctionDisable);
  return 0;
}

// ---- proxies ----

int CDPCNorrow::Post(u32 id, void* payload, u32 size) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  // Checked before the copy, so that a payload larger than the message's argument area is refused
  // instead of overrunning it.
  if (size > sizeof c.args || (size != 0 && payload == nullptr)) return -1;
  if (size != 0) memcpy(c.args, payload, size);
  // The length counts the four-byte id as well as the payload: a 13-byte property command is sent
  // as 17.
  c.header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, 4 + size);
  c.id = i32(id);
  int const rc = Cmd(&c, -1);
  // Copied back whatever the result, because commands that read something answer inside the
  // arguments. The caller's payload must therefore be writable.
  if (size != 0) memcpy(payload, c.args, size);
  return rc;
}

namespace {
// Builds a payload with the flag byte first and data from byte 1. Put appends without padding and
// does not check the 16 bytes; the longest one built here is the static table command with 13.
struct sS {
  u8 b[16];
  u32 n = 1;
  sS() {
    memset(b, 0, sizeof b);
    b[0] = 1;
  }
  template <typename T>
  sS& Put(T v) {
    memcpy(b + n, &v, sizeof v);
    n += sizeof v;
    return *this;
  }
};
// Builds a payload with a channel word, left at zero, then the flag at byte 4 and data from byte
// 5. Two 32-bit values, as in the property commands, bring it to 13 of the 16 bytes.
struct sM {
  u8 b[16];
  u32 n = 5;
  sM() {
    memset(b, 0, sizeof b);
    b[4] = 1;
  }
  template <typename T>
  sM& Put(T v) {
    memcpy(b + n, &v, sizeof v);
    n += sizeof v;
    return *this;
  }
};
}  // namespace

// Only the address travels in the payload, so the table has to stay in place until Post returns.
// The limits are checked here too, so a bad table is refused before a message is sent.
int CDPCNorrow::StaticDefectsTableSet(void const* table, u32 count) {
  if (count > kDPCStaticMax || (count != 0 && table == nullptr)) {
    LUMO_ERR("%s: static defect table of %u entries refused\n", Name(), (unsigned)count);
    return -1;
  }
  sS p;
  p.Put(u64(uintptr_t(table))).Put(count);
  return Post(3, p.b, p.n);
}
int CDPCNorrow::CtrlValueOverride(int value, bool enable) {
  sS p;
  // Put advances by the size of its argument, so the casts fix the layout: four bytes of value,
  // then one of flag.
  p.Put(i32(value)).Put(u8(enable));
  return Post(8, p.b, p.n);
}
int CDPCNorrow::MaxDynCountOverride(u32 count, bool enable) {
  sS p;
  p.Put(count).Put(u8(enable));
  return Post(9, p.b, p.n);
}
namespace {
// The element type sets the length: 16-bit values give 10 bytes and 8-bit values give 6, which is
// what kCmdBytes asks for these ids. A null array is refused without sending.
template <typename T>
int Four(CDPCNorrow* f, u32 id, T const v[4], u8 enable) {
  if (v == nullptr) return -1;
  sS p;
  for (int i = 0; i < 4; ++i) p.Put(v[i]);
  p.Put(enable);
  return f->Post(id, p.b, p.n);
}
}  // namespace
int CDPCNorrow::DynThreshold0Override(u16 const v[4], u8 e) { return Four(this, 10, v, e); }
int CDPCNorrow::DynThreshold1Override(u16 const v[4], u8 e) { return Four(this, 11, v, e); }
int CDPCNorrow::DespThreshold0Override(u16 const v[4], u8 e) { return Four(this, 12, v, e); }
int CDPCNorrow::DespThreshold1Override(u16 const v[4], u8 e) { return Four(this, 13, v, e); }
int CDPCNorrow::MaxCornerOverride(u8 const v[4], u8 e) { return Four(this, 14, v, e); }
int CDPCNorrow::MaxEdgeOverride(u8 const v[4], u8 e) { return Four(this, 15, v, e); }
int CDPCNorrow::MaxCenterOverride(u8 const v[4], u8 e) { return Four(this, 16, v, e); }
int CDPCNorrow::CorrectionModeSet(u8 mode) {
  sM p;
  p.Put(mode);
  return Post(20, p.b, p.n);
}
int CDPCNorrow::LowLightLuxSet(u16 lux, bool flag) {
  sM p;
  p.Put(lux).Put(u8(flag));
  return Post(23, p.b, p.n);
}
int CDPCNorrow::PropertyWrite(u32 id, u32 value) {
  sM p;
  p.Put(id).Put(value);
  return Post(24, p.b, p.n);
}
// The caller's present value is sent along, so an unknown property or a failed command hands the
// same value back.
int CDPCNorrow::PropertyRead(u32 id, u32* value) {
  sM p;
  p.Put(id).Put(value != nullptr ? *value : 0u);
  int const rc = Post(25, p.b, p.n);
  // Offset 9 is the five leading bytes plus the four-byte id.
  if (value != nullptr) memcpy(value, p.b + 9, 4);
  return rc;
}
