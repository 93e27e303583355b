// The exposure filter's commands: the processor (at once or at the next
// frame trigger) and one handler per id. Payload: u64 channel, the run-now
// byte at 8, the command's data from byte 16; results go back in place.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CFlickerDetection/CFlickerDetection.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/AE/CAENorrow.h"
#include "lumo/CLogger.h"

namespace aecmd {
namespace {

// Handlers count from here, so kData + 4 is payload byte 20 and kData + 8 is byte 24.
constexpr unsigned kData = 16;
constexpr unsigned kFlag = 8;
constexpr u32 kHz = 65536;  // 1 Hz in 16.16

template <class T>
T Rd(u8 const* p, unsigned at) {
  // Copied byte by byte because a field's offset need not suit T's alignment, and reading the
  // buffer through a cast pointer would break the aliasing rules. T must be trivially copyable.
  T v;
  memcpy(&v, p + at, sizeof v);
  return v;
}
template <class T>
void Wr(u8* p, unsigned at, T v) {
  memcpy(p + at, &v, sizeof v);
}

// On the CmdProcessor path the masked and clamped channel has been written back to byte 0, so the
// handlers read that value and not the sender's.
u64 Ch(u8 const* p) { return Rd<u64>(p, 0); }

// The channel's core, or null (the infrared use case brings its own).
CAEAFE* Core(CAENorrow* self, u8 const* p) {
  // Two steps can end in null: the channel has no record, or it has a record without a core.
  sCAERec* r = self->Record((unsigned long)Ch(p));
  return r != nullptr ? r->core : nullptr;
}

// Needs parameters called self and p in the calling function and declares c in its scope. It
// expands to several statements, so it cannot be the body of an unbraced if. The -1 becomes a
// refusal when the command runs at once.
#define CORE_OR_FAIL(c)        \
  CAEAFE* c = Core(self, p);   \
  if (c == nullptr) return -1

// A setter taking its u32 by address, and the matching getter.
template <auto kFn>
int Ptr32(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  // Loading v from the payload and storing it afterwards lets one template serve both directions:
  // a setter reads the sent value, a getter overwrites it.
  u32 v = Rd<u32>(p, kData);
  (c->*kFn)(&v);
  // Written back for a setter too, so the sender reads whatever the core left in v.
  Wr<u32>(p, kData, v);
  return 0;
}
// For core setters that take the value itself; the payload is left as it came. The member function
// is a template argument, so each table entry becomes a plain function with the handler signature.
template <auto kFn>
int Val32(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  (c->*kFn)(Rd<u32>(p, kData));
  return 0;
}
// The two arguments lie at payload bytes 16 and 20.
template <auto kFn>
int Two32(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  (c->*kFn)(Rd<u32>(p, kData), Rd<u32>(p, kData + 4));
  return 0;
}
template <auto kFn>
int NoArg(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  (c->*kFn)();
  return 0;
}

// A channel without a core is not refused here; CmdReset fails just for a missing record.
int Reset(CAENorrow* self, unsigned long, unsigned long, u8* p) { return self->CmdReset((unsigned long)Ch(p)); }
int Suspend(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  return self->UpdateSuspendHelper((unsigned long)Ch(p));
}
int Resume(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  self->Unlock((unsigned long)Ch(p), true);
  return 0;
}

// Properties 270, 271 and 273 are held by the filter and need no core. Other ids go to the core,
// and without one they answer -1.
int PropWrite(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  sCAERec* r = self->Record(ch);
  sCAESeqContext* x = self->SeqContext(ch);
  u32 id = Rd<u32>(p, kData), v = Rd<u32>(p, kData + 4);
  switch (id) {
    case 270: r->property270 = v != 0; return 0;
    // The value is in steps of 1/256, so 256 means a scale of 1.0.
    case 271: self->ExposureScaleSet(ch, v); return 0;
    case 273: x->intermediateGainRequest = v != 0; return 0;
    default: return r->core != nullptr ? r->core->PropertyWrite(id, v) : -1;
  }
}
// Answers 270 from the record; other ids, 271 and 273 included, are put to the core. v starts at 0
// and is stored even on failure, so with no core the sender reads 0 along with the -1.
int PropRead(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  sCAERec* r = self->Record((unsigned long)Ch(p));
  u32 id = Rd<u32>(p, kData), v = 0;
  int rc = 0;
  if (id == 270) v = r->property270;
  else rc = r->core != nullptr ? r->core->PropertyRead(id, &v) : -1;
  Wr<u32>(p, kData + 4, v);
  return rc;
}
// The interval belongs to the filter as a whole, so the channel in the payload plays no part.
int FreqSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  self->ProcessingIntervalSet(Rd<u16>(p, kData));
  return 0;
}
int SpeedSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  // The saved pair is set along with the working pair so that the two agree after this command;
  // SpeedGet reads the working pair.
  c->gainConvSpeed[0] = c->savedGainConvSpeed[0] = p[kData];
  c->gainConvSpeed[1] = c->savedGainConvSpeed[1] = p[kData + 1];
  return 0;
}
int SpeedGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  p[kData] = c->gainConvSpeed[0];
  p[kData + 1] = c->gainConvSpeed[1];
  return 0;
}
int BiasSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  sCAERec* r = self->Record(ch);
  if (r->core == nullptr) return -1;
  // The bias fills bytes 16 and 17, and the second word starts at byte 20; the two bytes between
  // are not read.
  u16 bias = Rd<u16>(p, kData);
  u32 v = Rd<u32>(p, kData + 4);
  r->core->SetExposureBias(bias, v, r->locked != 0);
  // Kept because ConvergeAndSave passes this word to the core again when it moves the bias to 256.
  self->SeqContext(ch)->manualExposureBias = v;
  // The change is flagged just while the auto-suspend mask is empty, that is, while no channel is
  // being awaited.
  if (self->AutoSuspendMask() == 0) self->SeqContext(ch)->biasChanged = 1;
  return 0;
}
int BiasGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  u16 b = 0;
  c->GetExposureBias(&b);
  Wr<u16>(p, kData, b);
  return 0;
}
// Answers success without reading the payload or touching the channel.
int Accept(CAENorrow*, unsigned long, unsigned long, u8*) { return 0; }
int VFrameSize(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  sCAERec* r = self->Record((unsigned long)Ch(p));
  if (r->core == nullptr) return -1;
  u32 w = Rd<u32>(p, kData), h = Rd<u32>(p, kData + 4), mh = Rd<u32>(p, kData + 8);
  // The fourth word goes to the core alone; the first three are also kept in the record below.
  r->core->SetVirtualFrameSize(w, h, mh, Rd<u32>(p, kData + 12));
  // The saved parameters' line length and frame lengths.
  Wr<u32>(r->savedParams, 16, w);
  Wr<u32>(r->savedParams, 20, h);
  Wr<u32>(r->savedParams, 24, mh);
  return 0;
}
int MainFlashSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  sCAERec* r = self->Record(ch);
  if (r->core == nullptr) return -1;
  sAEMainFlashParams m;
  memcpy(&m, p + kData, sizeof m);
  // The first four bytes are mirrored into the sequence context, and MainFlashGet takes them from
  // there.
  for (int i = 0; i < 4; ++i) self->SeqContext(ch)->preflashFrameCounts[i] = m.bytes[i];
  r->core->SetMainFlashParamsSet(&m);
  return 0;
}
int MainFlashGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  sCAERec* r = self->Record(ch);
  if (r->core == nullptr) return -1;
  sAEMainFlashParams m;
  // Starts from the sender's bytes, so a field the core does not fill goes back as it came.
  memcpy(&m, p + kData, sizeof m);
  r->core->GetMainFlashParams(&m);
  // The context's frame counts replace whatever the core put in these four bytes, cut to 8 bits
  // each.
  for (int i = 0; i < 4; ++i) m.bytes[i] = (u8)self->SeqContext(ch)->preflashFrameCounts[i];
  memcpy(p + kData, &m, sizeof m);
  return 0;
}
int Configure(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  c->Configure();
  return 0;
}
int EITSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  sCAERec* r = self->Record(ch);
  // An aligned copy at least as long as the record the core takes.
  alignas(8) u8 rec[(size_t)kAEEITParamsBytes > sizeof(sEITParams) ? (size_t)kAEEITParamsBytes : sizeof(sEITParams)] = {};
  // The configuration index is at byte 16 and the record starts at byte 20, which is not a
  // multiple of 8; hence the copy.
  memcpy(rec, p + kData + 4, kAEEITParamsBytes);
  // The mirror runs before the checks, so the channel's sensor settings are updated even when the
  // command then answers -1 for a missing core or an index out of range.
  self->EITBoundariesMirror(ch, rec);
  if (r->core == nullptr) return -1;
  u32 const cfg = Rd<u32>(p, kData);
  if (cfg >= kCSConfigCount) return -1;
  return r->core->SetEITBoundaries((eContextSwitchConfiguration)cfg, reinterpret_cast<sEITParams const*>(rec)) < 0 ? -1 : 0;
}
int EITUpdate(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  CORE_OR_FAIL(c);
  u32 cfg = Rd<u32>(p, kData);
  if (cfg >= kCSConfigCount) return -1;
  sEITParams const* rec = c->GetEITBoundaries((eContextSwitchConfiguration)cfg);
  // The detector follows the timing of the configuration about to be used. Offsets 36 and 4 are
  // the ones EITBoundariesMirror reads as the sensor clock and the width. With no record or no
  // detector this step is skipped and the core is still updated.
  if (rec != nullptr && self->SeqContext(ch)->flicker != nullptr) {
    u8 const* b = reinterpret_cast<u8 const*>(rec);
    self->SeqContext(ch)->flicker->Config(Rd<u32>(b, 36), Rd<u32>(b, 4));
  }
  c->UpdateEITBoundaries((eContextSwitchConfiguration)cfg);
  return 0;
}
int ControlGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  CORE_OR_FAIL(c);
  // The payload carries the address of the sender's structure, and the result is written there
  // instead of into the payload.
  sAEControlParam* out = reinterpret_cast<sAEControlParam*>((uintptr_t)Rd<u64>(p, kData));
  if (out == nullptr) return -1;
  c->GetControlParam(out);
  // Set after the core's fill so that the sender gets the sequence context's frequency, the one
  // FlickerFromHost records when a report is not to be applied.
  out->flickerFreq = self->SeqContext(ch)->flickerFrequency;
  return 0;
}
int LuxSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  sLuxCalcParams rec = {Rd<u32>(p, kData), Rd<u32>(p, kData + 4)};
  c->SetLuxCalcParams(&rec);
  return 0;
}
int BracketSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  sCAERec* r = self->Record(ch);
  u8 frames = p[kData + 16];
  // Outside sequence state 1, or with a frame count of 0, the request is dropped and still
  // answered 0; the record keeps its earlier tables.
  if (self->SequenceStateGet(ch) != 1 || frames == 0) return 0;
  u8 const* t1 = reinterpret_cast<u8 const*>((uintptr_t)Rd<u64>(p, kData + 24));
  u8 const* t2 = reinterpret_cast<u8 const*>((uintptr_t)Rd<u64>(p, kData + 32));
  u8 const* t3 = reinterpret_cast<u8 const*>((uintptr_t)Rd<u64>(p, kData + 40));
  r->bracketingMode = Rd<u32>(p, kData);
  r->legacyWord = Rd<u16>(p, kData + 4);
  r->thirdTableFlag = p[kData + 6];
  r->constraint = Rd<u32>(p, kData + 8);
  r->constraint2 = Rd<u32>(p, kData + 12);
  r->legacyFrameCount = frames;
  // A null address leaves that table as an earlier request set it. The third table also needs its
  // flag, so an address alone does not replace it.
  if (t1 != nullptr) memcpy(r->legacyTables, t1, sizeof r->legacyTables);
  if (t2 != nullptr) memcpy(r->legacyTable2, t2, sizeof r->legacyTable2);
  if (r->thirdTableFlag && t3 != nullptr) memcpy(r->legacyTable3, t3, sizeof r->legacyTable3);
  // Posted last, when the record holds the whole request. UnifiedSet and MultiChSet hand over
  // their requests with the same event.
  self->SequenceEventPost(ch, 8);
  return 0;
}
int ManualFlash(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  sCAERec* r = self->Record((unsigned long)Ch(p));
  // Stored before the core check, so the values stay in the record even if the command answers -1.
  // The core is then given the record's copy, not the payload.
  memcpy(r->manualFlashExposure, p + kData, 16);
  if (r->core == nullptr) return -1;
  r->core->SetManualFlashExposure(reinterpret_cast<sAEFlashManualExposure const*>(r->manualFlashExposure));
  return 0;
}
int ConvergeSave(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  return self->ConvergeAndSave((unsigned long)Ch(p), p[kData] != 0);
}
int IntegrationSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  sCAERec* r = self->Record((unsigned long)Ch(p));
  if (r->core == nullptr) return -1;
  r->core->SetIntegrationTime(Rd<u32>(p, kData), r->stopped != 0);
  return 0;
}
int GainSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  c->SetGain(Rd<u16>(p, kData));
  return 0;
}
// Has its own handler because the core's setter also takes the channel. Unlike Ptr32, it does not
// write the value back.
int GainCapMinSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  u32 v = Rd<u32>(p, kData);
  c->SetGainCapMin((unsigned long)Ch(p), &v);
  return 0;
}
// A longest integration the sensor cannot give (none at all, or shorter than
// its shortest integration: a line, or the least EIT when that is longer)
// would hold every frame at the shortest one and leave the scene dark:
// refused, the limit in force stays.
int MaxIntegrationSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  u32 v = Rd<u32>(p, kData);
  // Both values are in sensor clock ticks, and the longer one is the shortest exposure the sensor
  // can make. The 64-bit type matters below: in 32 bits the product with 1000000 would overflow
  // from 4295 ticks up.
  u64 const ticks = c->minEIT > c->virtFrmWidth ? c->minEIT : c->virtFrmWidth;
  // Ticks to microseconds, rounded up. With 2200 ticks at 74250000 Hz the exact time is 29.63 us,
  // which gives 30, so a limit of 29 is refused and 30 passes. An unknown clock (0) gives 0, and
  // then just a limit of 0 is refused.
  u64 const shortest = c->sensorClockHz != 0 ? (ticks * 1000000u + c->sensorClockHz - 1) / c->sensorClockHz : 0;
  if (v == 0 || v < shortest) {
    CLogger::Error("ERR: ", LUMO_FILE, __LINE__, "%s: integration limit %u us refused: the sensor's shortest integration is %u us\n", self->Name(),
             unsigned(v), unsigned(shortest));
    return -1;
  }
  c->SetMaxIntegrationTime(&v);
  // The setter takes v by address, so the sender gets back the value as the core left it.
  Wr<u32>(p, kData, v);
  return 0;
}

int GainCapInIntGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  Wr<u32>(p, kData, c->maxGainCapInIntegration);
  return 0;
}
int GainCapOffGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  Wr<u32>(p, kData, c->minEITwGainCapInMicroSec);
  return 0;
}
int ModeSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  sCAERec* r = self->Record((unsigned long)Ch(p));
  u32 mode = Rd<u32>(p, kData);
  // The record takes the mode before the core check, so a channel without a core keeps it although
  // the command answers -1.
  r->operationMode = mode;
  if (r->core == nullptr) return -1;
  r->core->aeMode = mode;
  r->core->paramsChanged = true;
  // The window is re-based on the exposure in force at the moment of the command, whichever mode
  // is chosen; PanoLimit sets its high and low ends.
  r->core->evWindowBaseEIT = r->core->currentEIT;
  return 0;
}
int ModeGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  Wr<u32>(p, kData, c->aeMode);
  return 0;
}
int PanoLimit(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  // Signed values, the high end first and the low end second; EVMinusGet returns its pair the
  // other way round.
  c->evWindowHigh = Rd<i16>(p, kData);
  c->evWindowLow = Rd<i16>(p, kData + 2);
  return 0;
}
int EVMinusSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  c->EVMinusMinMaxSet(Rd<u16>(p, kData), Rd<u16>(p, kData + 2));
  return 0;
}
int EVMinusGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  u16 lo = 0, hi = 0;
  c->EVMinusMinMaxGet(lo, hi);
  Wr<u16>(p, kData, lo);
  Wr<u16>(p, kData + 2, hi);
  return 0;
}
int TableSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  u16 count = Rd<u16>(p, kData + 4);
  auto entries = reinterpret_cast<sCAEExpGainEntry const*>((uintptr_t)Rd<u64>(p, kData + 8));
  // The entries stay in the sender's memory and the payload holds their address at byte 24. A
  // count of 0 may come without an address.
  if (count != 0 && entries == nullptr) return -1;
  return c->ExposureGainTableSet(Ch(p), (eCAETableType)Rd<u32>(p, kData), count, entries, p[kData + 6]) < 0 ? -1 : 0;
}
int TableGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  auto entries = reinterpret_cast<sCAEExpGainEntry*>((uintptr_t)Rd<u64>(p, kData + 8));
  if (entries == nullptr) return -1;
  u16 count = 0;
  u8 source = 0;
  int rc = c->ExposureGainTableGet((eCAETableType)Rd<u32>(p, kData), &count, entries, &source);
  // Count and source are stored whatever the core answers; both start at 0, so the sender does not
  // read stale bytes after a failure.
  Wr<u16>(p, kData + 4, count);
  p[kData + 6] = source;
  return rc < 0 ? -1 : 0;
}
int StableGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  bool stable = false, over = false, under = false;
  c->GetStability(&stable, &over, &under);
  p[kData] = stable;
  // The payload order is stable, under, over (bytes 16, 17, 18), while the core hands them out as
  // stable, over, under.
  p[kData + 2] = over;
  p[kData + 1] = under;
  return 0;
}
int SlowSyncSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  c->SetSlowSyncFlash(p[kData] != 0);
  return 0;
}
int SlowSyncGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  bool on = false;
  c->GetSlowSyncFlash(&on);
  p[kData] = on;
  return 0;
}
int StageSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  c->StageDetectEnableSet(p[kData] != 0);
  return 0;
}
int StageGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  bool on = false;
  c->StageDetectEnableGet(&on);
  p[kData] = on;
  return 0;
}
int FdaeWeight(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  c->SetFdaeWeightMultiplier(Rd<i32>(p, kData));
  return 0;
}
int UnifiedSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  sCAERec* r = self->Record(ch);
  u8 const* rec = reinterpret_cast<u8 const*>((uintptr_t)Rd<u64>(p, kData));
  // A null address, a state other than 1 or a zero in byte 6 drops the request with an answer of
  // 0, so the sender cannot tell it from an accepted one.
  if (rec == nullptr || self->SequenceStateGet(ch) != 1 || rec[6] == 0) return 0;
  r->bracketingMode = Rd<u32>(rec, 0);
  memcpy(r->unified, rec, sizeof r->unified);
  self->SequenceEventPost(ch, 8);
  return 0;
}
int ConfigInfo(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  CORE_OR_FAIL(c);
  c->SetSensorBlanking(Rd<u16>(p, kData), 0);
  self->SeqContext(ch)->configurationValue = p[kData + 2];
  return 0;
}
// Sets the session of each channel that has a record, one byte per channel from byte 16, whatever
// channel the payload names.
int Sessions(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  for (unsigned long n = 0; n < kAEMaxChannels; ++n) {
    sCAERec* r = self->Record(n);
    if (r == nullptr) continue;
    r->session = p[kData + n];
    // 255 stands for no session. Clearing the clock as well makes partner() in EITBoundariesMirror
    // pass over this channel when it looks for the lowest frame rate.
    if (r->session == 255) r->sensor.sensorClock = 0;
  }
  return 0;
}
int MultiChSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  sCAERec* r = self->Record(ch);
  u8 const* rec = reinterpret_cast<u8 const*>((uintptr_t)Rd<u64>(p, kData));
  // Both 16-bit counts, at 4 and 6, must be non-zero; otherwise the request is dropped with an
  // answer of 0.
  if (rec == nullptr || self->SequenceStateGet(ch) != 1 || Rd<u16>(rec, 4) == 0 || Rd<u16>(rec, 6) == 0) return 0;
  r->bracketingMode = Rd<u32>(rec, 0);
  memcpy(r->multiCh, rec, sizeof r->multiCh);
  self->SequenceEventPost(ch, 8);
  return 0;
}
int AutoSuspend(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  return self->SuspendAutoResume(Rd<u64>(p, kData), Rd<u64>(p, kData + 8));
}
int MaskGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  p[kData] = self->AutoSuspendMask();
  return 0;
}
int ExposureGain(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  unsigned long ch = (unsigned long)Ch(p);
  // As with the bracketing requests, a manual exposure outside state 1 is dropped and answered 0.
  if (self->SequenceStateGet(ch) != 1) return 0;
  sCAEManualRequest& m = self->Record(ch)->manual;
  m.timeUs = Rd<u32>(p, kData);
  m.analogGain = Rd<u16>(p, kData + 4);
  m.thirdGain = Rd<u16>(p, kData + 6);
  m.digitalGain = Rd<u16>(p, kData + 8);
  m.frameRate = Rd<u32>(p, kData + 12);
  m.resultWord = Rd<u32>(p, kData + 16);
  // Set after the fields above, so they already hold the new request when word0 becomes 1.
  m.word0 = 1;
  return 0;
}
int SceneConfig(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  // Copied into an aligned buffer because the core reads it through a structure pointer, which the
  // payload's bytes need not suit.
  alignas(8) u8 rec[40];
  memcpy(rec, p + kData, sizeof rec);
  c->SetSceneDynamicMeteringParams(reinterpret_cast<sCAESceneDynamicMeteringParams const*>(rec));
  return 0;
}
int TileWeights(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  u8 const* w = reinterpret_cast<u8 const*>((uintptr_t)Rd<u64>(p, kData + 8));
  // A missing address is an error here, unlike in UnifiedSet, where it is quietly ignored.
  if (w == nullptr) return -1;
  c->SetTileWeights(Rd<u32>(p, kData), Rd<u32>(p, kData + 4), w);
  return 0;
}
int WindowWeight(CAENorrow* self, unsigned long, unsigned long, u8*) {
  CLogger::printInternal("CmdWindowWeightSet receuved \n");
  return 0;
}
int Flicker(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  // FlickerFromHost gets the data block, so its offsets count from payload byte 16.
  self->FlickerFromHost((unsigned long)Ch(p), p + kData);
  return 0;
}
int FDSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  alignas(8) u8 rec[24];
  memcpy(rec, p + kData, sizeof rec);
  c->SetFDMeteringParams(reinterpret_cast<sCAEFDExposureParameters const*>(rec));
  return 0;
}
int FDGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  auto out = reinterpret_cast<sCAEFDExposureParameters*>((uintptr_t)Rd<u64>(p, kData));
  if (out == nullptr) return -1;
  c->GetFDMeteringParams(out);
  return 0;
}
int NormSet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  c->SetGainConvergenceNormalization(p[kData]);
  return 0;
}
int NormGet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  u8 v = 0;
  c->GetGainConvergenceNormalization(&v);
  p[kData] = v;
  return 0;
}
int MaxDG(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  // The nominal and the working factor are set together, so the new value holds for both at once.
  c->nominalMaxEITFactor = c->maxEITFactor = Rd<u32>(p, kData);
  return 0;
}
int FlickerTuning(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  // Acts on the channel's flicker detector and not on the core, so it works without a core but
  // answers -1 without a detector.
  CFlickerDetection* f = self->SeqContext((unsigned long)Ch(p))->flicker;
  if (f == nullptr) return -1;
  f->m_nConsecutiveFrameThreshold = (i32)Rd<u32>(p, kData);
  f->m_nToleranceValidFlickerBandCnt = (i32)Rd<u32>(p, kData + 4);
  f->m_bCheckFlickerDataValidForFrameCount = (u8)Rd<u32>(p, kData + 8);
  return 0;
}
int BodySet(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  c->bodyMeteringMode = p[kData];
  return 0;
}
int Pseudo(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  c->SetPseudoYWeight(Rd<u16>(p, kData), Rd<u16>(p, kData + 2), Rd<u16>(p, kData + 4));
  return 0;
}
int ContextSwitch(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  u32 mode = Rd<u32>(p, kData);
  // kCSModeForce1 is the highest mode accepted; a larger number is refused before it is cast to
  // the enum.
  if (mode > kCSModeForce1) return -1;
  c->ConfigureContextSwitch((eContextSwitchMode)mode);
  return 0;
}
int ManualMode(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  c->SetManualMode((eAEManualMode)Rd<u32>(p, kData));
  return 0;
}
int Metering(CAENorrow* self, unsigned long, unsigned long, u8* p) {
  CORE_OR_FAIL(c);
  c->SetMeteringMode((MeteringMode)Rd<u32>(p, kData));
  return 0;
}

}  // namespace
}  // namespace aecmd
using aecmd::kData;
using aecmd::kFlag;
using aecmd::kHz;
using aecmd::Rd;
using aecmd::Wr;
using aecmd::Ch;

// The command id is the index, so position is everything: an id without a handler needs its
// nullptr, or each later command would shift by one. Id 20, for example, is MaxIntegrationSet,
// which checks the limit where a bare Ptr32 would not. The size must match the 100 tested in
// CmdHandle, CmdProcessor and RunQueued.
CAENorrow::tCmdHandler const CAENorrow::kCmdHandlers[100] = {
    /*0*/ aecmd::Reset, aecmd::Suspend, aecmd::Resume, aecmd::PropWrite, aecmd::PropRead, aecmd::FreqSet, aecmd::SpeedSet, aecmd::SpeedGet, nullptr, nullptr,
    /*10*/ aecmd::Ptr32<&CAEAFE::SetStabilityToUnstable>, aecmd::Ptr32<&CAEAFE::GetStabilityToUnstable>,
    aecmd::Ptr32<&CAEAFE::SetStabilityToStable>, aecmd::Ptr32<&CAEAFE::GetStabilityToStable>, aecmd::Ptr32<&CAEAFE::SetOutlierClipCount>,
    aecmd::Ptr32<&CAEAFE::GetOutlierClipCount>, aecmd::BiasSet, aecmd::BiasGet, aecmd::Ptr32<&CAEAFE::SetPreFrame>, aecmd::Ptr32<&CAEAFE::GetPreFrame>,
    /*20*/ aecmd::MaxIntegrationSet, aecmd::Ptr32<&CAEAFE::GetMaxIntegrationTime>, aecmd::Ptr32<&CAEAFE::SetGainCap>,
    aecmd::Ptr32<&CAEAFE::GetGainCap>, nullptr, aecmd::Ptr32<&CAEAFE::GetAGC>, aecmd::Val32<&CAEAFE::SetInitialEIT>,
    aecmd::Val32<&CAEAFE::SetTargetBrightness>, aecmd::Accept, aecmd::VFrameSize,
    /*30*/ aecmd::Two32<&CAEAFE::SetAGCs>, aecmd::Two32<&CAEAFE::SetVirtualFrameOffsets>, aecmd::Val32<&CAEAFE::SetMinimumEIT>,
    aecmd::Two32<&CAEAFE::SetFlickerDetectionData>, aecmd::MainFlashSet, aecmd::Configure, aecmd::EITSet, aecmd::EITUpdate, aecmd::ControlGet, aecmd::LuxSet,
    /*40*/ aecmd::BracketSet, aecmd::Ptr32<&CAEAFE::GetTargetBrightness>, aecmd::ManualFlash, aecmd::MainFlashGet,
    aecmd::ContextSwitch, aecmd::ConvergeSave, aecmd::IntegrationSet, aecmd::GainSet, aecmd::ManualMode,
    aecmd::GainCapMinSet,
    /*50*/ aecmd::Ptr32<&CAEAFE::GetGainCapMin>, aecmd::Ptr32<&CAEAFE::SetMaxGainCapInIntegration>, aecmd::GainCapInIntGet,
    aecmd::Ptr32<&CAEAFE::SetMinEITwGainCapInMicroSec>, aecmd::GainCapOffGet, aecmd::ModeSet, aecmd::ModeGet, aecmd::PanoLimit, aecmd::EVMinusSet, aecmd::EVMinusGet,
    /*60*/ aecmd::TableSet, aecmd::TableGet, nullptr, nullptr, nullptr, nullptr, aecmd::StableGet, aecmd::SlowSyncSet, aecmd::SlowSyncGet, aecmd::StageSet,
    /*70*/ aecmd::StageGet, aecmd::FdaeWeight, nullptr, aecmd::UnifiedSet, aecmd::ConfigInfo, aecmd::Sessions, aecmd::MultiChSet, aecmd::AutoSuspend, aecmd::MaskGet,
    aecmd::ExposureGain,
    /*80*/ aecmd::SceneConfig, aecmd::NoArg<&CAEAFE::StartSceneDynamicMetering>, aecmd::NoArg<&CAEAFE::StopSceneDynamicMetering>,
    aecmd::TileWeights, aecmd::Metering, aecmd::WindowWeight, aecmd::Flicker, aecmd::Ptr32<&CAEAFE::SetMaxFrameRateGainLimit>,
    aecmd::Ptr32<&CAEAFE::GetMaxFrameRateGainLimit>, aecmd::Val32<&CAEAFE::EnableTilesMatrixMetaData>,
    /*90*/ aecmd::Two32<&CAEAFE::SetBinningGainLuxThreshold>, aecmd::Pseudo, aecmd::FDSet, aecmd::FDGet, aecmd::NormSet, aecmd::NormGet, aecmd::MaxDG, aecmd::FlickerTuning,
    aecmd::Val32<&CAEAFE::SetContextSwitchTransitionPoint>, aecmd::BodySet,
};

// Calls the handler directly and returns its result unchanged. The channel is neither clamped nor
// checked and the run-now byte is not looked at, so the caller must supply a valid channel in the
// payload.
int CAENorrow::CmdHandle(unsigned long id, unsigned long size, u8* p) {
  if (id >= 100 || kCmdHandlers[id] == nullptr) return -1;
  return kCmdHandlers[id](this, id, size, p);
}

// Settles the channel, refuses what cannot be run, then either calls the handler at once or passes
// the command to the queues. Byte 8 carries the run-now request in and, on refusal, kRefused out.
int CAENorrow::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  // An id that is negative as a signed number is answered 0 before the payload is touched.
  if ((long)id < 0) return 0;
  u8* p = static_cast<u8*>(args);
  // The mask drops bit 31 and everything above it, so 0x80000002 means channel 2. A number past
  // the end becomes the last channel: with three channels, 7 becomes 2.
  u64 ch = Ch(p) & 0x7FFFFFFFull;
  if (ch >= channelCount) ch = channelCount - 1;
  // Must come before the handler or the queue, because the handlers read the channel from the
  // payload again.
  Wr<u64>(p, 0, ch);
  if (!ChannelInMF((unsigned long)ch)) {
    LUMO_ERR("%s: command (%zu) send to wrong channel %zu\n", name, (size_t)id, (size_t)ch);
    p[kFlag] = C3ACmdQueues::kRefused;
    return -1;
  }
  // Tested before the queue is reached, so an unknown id is refused now and not at a later frame
  // trigger.
  if (id >= 100 || kCmdHandlers[id] == nullptr) {
    LUMO_ERR("%s: Unknown command (%zu)", name, (size_t)id);
    p[kFlag] = C3ACmdQueues::kRefused;
    return -1;
  }
  if (p[kFlag] != 0) {
    // A handler that cannot act (no core for the channel, a bad address)
    // answers the sender -1 rather than a silent success.
    int rc = kCmdHandlers[id](this, id, size > room ? size : room, p);
    // A non-zero result reaches the sender both as the refusal mark and as -1; on success the flag
    // byte is left as the handler left it.
    if (rc != 0) p[kFlag] = C3ACmdQueues::kRefused;
    return rc != 0 ? -1 : 0;
  }
  // The command waits in the queues, which get RunQueued as the function to call with it.
  return queues.Serve(id, size, room, args, p + kFlag, &CAENorrow::RunQueued);
}

// A static callback, so the filter arrives as the context pointer. The handler's result is
// dropped, so a failure at this point is not passed on from here.
void CAENorrow::RunQueued(void* context, unsigned long id, unsigned long size, void const* data) {
  CAENorrow* self = static_cast<CAENorrow*>(context);
  if (id < 100 && kCmdHandlers[id] != nullptr) kCmdHandlers[id](self, id, size, (u8*)data);
}

int CAENorrow::CmdReset(unsigned long ch) {
  sCAERec* r = Record(ch);
  if (r == nullptr) return -1;
  // The channel's state is reset before its core is initialised. Having no core is not a failure.
  ResetChannel(ch);
  if (r->core != nullptr) r->core->Initialize();
  return 0;
}

int CAENorrow::SuspendAutoResume(u64 owner, u64 awaited) {
  // A channel cannot wait for itself. Such a pair, a channel out of range or an owner without a
  // record is ignored with an answer of 0.
  if (owner == awaited || owner >= kAEMaxChannels || awaited >= kAEMaxChannels || Record((unsigned long)owner) == nullptr)
    return 0;
  autoSuspendOwner = (u8)owner;
  // One bit per awaited channel, added to those already set: awaiting 1 and then 2 gives 0x06. The
  // owner is a single value, so the latest one replaces the one before.
  autoSuspendMask |= (u8)(1u << awaited);
  return UpdateSuspendHelper((unsigned long)owner);
}

void CAENorrow::ExposureScaleSet(unsigned long ch, u32 value) {
  // 256 gives 1.0 and 384 gives 1.5.
  float s = value / 256.0f;
  if (ch != 0) {
    if (sCAERec* r = Record(ch)) r->sensor.baseExposureScale = r->sensor.exposureScale = s;
    return;
  }
  // Channel 0 itself stays at 1.0 and the scale goes to channel 1 instead: 512 sent to channel 0
  // leaves it at 1.0 and sets channel 1 to 2.0. With 256, channel 1 keeps the scale it has.
  if (sCAERec* r = Record(0)) r->sensor.baseExposureScale = r->sensor.exposureScale = 1.0f;
  if (value != 256)
    if (sCAERec* r = Record(1)) r->sensor.baseExposureScale = r->sensor.exposureScale = s;
}

// Copies the sensor's part of an EIT record into the channel, derives the line and frame times,
// then recomputes the sifr line counts for the whole session, since these depend on its lowest
// frame rate. The rec buffer must reach at least byte 73.
void CAENorrow::EITBoundariesMirror(unsigned long ch, u8 const* rec) {
  sCAERec* r = Record(ch);
  if (r == nullptr) return;
  SensorConfigParams& s = r->sensor;
  s.firstChannel = ch == 0;
  s.width = Rd<u32>(rec, 4);
  s.height = Rd<u32>(rec, 8);
  s.sensorClock = Rd<u32>(rec, 36);
  s.rateWord = Rd<u32>(rec, 44);
  s.bytes48[0] = rec[48];
  s.bytes48[1] = rec[49];
  s.sifrAlignment = Rd<u32>(rec, 52);
  s.word56 = Rd<u16>(rec, 56);
  s.words60[0] = Rd<u32>(rec, 60);
  s.words60[1] = Rd<u32>(rec, 64);
  s.sifrEnable = rec[68];
  s.secondLine = rec[69];
  s.secondLineLength = Rd<u16>(rec, 72);
  // Derived times; a clock of 0 gives 0.
  float const clock = (float)s.sensorClock;
  // Microseconds per line, from the low 16 bits of the width: 2200 ticks at 74250000 Hz take 29.63
  // us.
  float const line = clock > 0 ? (s.width & 0xFFFF) * 1e6f / clock : 0.0f;
  s.times[0] = line;
  // The time of a whole frame: 1125 such lines take about 33333 us.
  s.times[1] = line * s.height;
  s.times[2] = 4 * line;
  if (s.secondLine) {
    float const second = clock > 0 ? s.secondLineLength * 1e6f / clock : 0.0f;
    s.times[3] = second;
    // The frame time is the first line's; just the line time and its fourfold are worked out from
    // the second line length.
    s.times[4] = s.times[1];
    s.times[5] = 4 * second;
  } else {
    s.times[3] = s.times[4] = s.times[5] = 0.0f;
  }
  // Frame rate over the session: the lowest maximum rate.
  u32 m = s.rateWord & 0xFFFF;
  auto partner = [&](unsigned long n) {
    sCAERec* o = Record(n);
    // A partner is another channel in the same session with a known clock; session 255 has no
    // partners.
    return n != ch && o != nullptr && r->session != 255 && o->session == r->session && o->sensor.sensorClock != 0;
  };
  for (unsigned long n = 0; n < kAEMaxChannels; ++n)
    if (partner(n) && (Record(n)->sensor.rateWord & 0xFFFF) < m) m = Record(n)->sensor.rateWord & 0xFFFF;
  // Seconds, chosen by the session's lowest rate: 60 (0x3C00) gives 0.0078 and 30 gives 0.016086.
  // With sifr disabled the time is 0, and so are the line counts.
  double const sifrTime = s.sifrEnable == 0 ? 0.0 : ((m >> 8) >= 31 ? 0.0078 : 0.016086);
  auto lines = [&](SensorConfigParams& t) {
    u32 w = t.width & 0xFFFF;
    u32 n = w != 0 ? (u32)(sifrTime * t.sensorClock / w) : 0;
    u32 a = t.sifrAlignment;
    // Rounds up to the alignment, but just for a power of two above 1, as the mask trick needs
    // one. At 0.0078 s, 74250000 Hz and 2200 ticks, 263 whole lines fit, and an alignment of 4
    // makes them 264.
    if (a > 1 && (a & (a - 1)) == 0) n = (n + a - 1) & ~(a - 1);
    t.sifrLines = n;
  };
  lines(s);
  // This channel's new rate may have changed the session's lowest, so the partners' counts are
  // redone with the same time, each with its own clock, width and alignment.
  for (unsigned long n = 0; n < kAEMaxChannels; ++n)
    if (partner(n)) lines(Record(n)->sensor);
}

namespace {
// Takes a 16.16 frequency and compares in double, so a difference below zero does not wrap. Both
// ends count: 49.5 and 50.5 are near 50 within 0.5.
bool Near(u32 f, double hz, double within) { return fabs(f / (double)kHz - hz) <= within; }
}  // namespace

// Takes one flicker report: the core stores it as sent, the scene's brightness decides how far to
// believe it, and then it becomes either a mere hint or the forced flicker frequency.
void CAENorrow::FlickerFromHost(unsigned long ch, u8 const* d) {
  sCAESeqContext* x = SeqContext(ch);
  sCAERec* r = Record(ch);
  u32 status = Rd<u32>(d, 0);
  u16 count = Rd<u16>(d, 4);
  // The arrays below hold two entries.
  if (count > 2) count = 2;
  u32 freq[2] = {Rd<u32>(d, 8), Rd<u32>(d, 12)};
  u16 a[2] = {Rd<u16>(d, 16), Rd<u16>(d, 18)};
  u16 b[2] = {Rd<u16>(d, 20), Rd<u16>(d, 22)};
  bool apply = d[24] != 0;
  // Comes before the brightness test so that the core stores the status as reported, not the one
  // that test may clear.
  if (r->core != nullptr) r->core->StoreFlickerMetaData((eAEPhotometerDataStatus)status, count, freq, a, b);
  if (r->output != nullptr) {
    u32 lux = r->output->Get<u16>(kAESceneLuxOffset);
    u32 const dark = ch == 2 ? 60u : 30u;
    // In a dark scene a frequency below 70 Hz that is not close to 50 or 60 is discounted: at 20
    // lux, 55 Hz clears the status and nothing is forced, while 100 Hz passes this test.
    if (lux < dark && freq[0] < 70 * kHz && !Near(freq[0], 50, 0.5) && !Near(freq[0], 60, 0.5)) status = 0;
    u32 lo = r->lastSceneLux < lux ? r->lastSceneLux : lux;
    u32 hi = r->lastSceneLux < lux ? lux : r->lastSceneLux;
    // Replaced after lo and hi are taken, as they compare this report with the one before.
    r->lastSceneLux = lux;
    // The darker the scene, the larger the jump allowed: a ratio of 4 at 0 lux, 3 at 8 lux, and
    // from 20 lux on a steady 1.5, where the slope ends as well.
    double limit = lo < 20 ? 4 - 0.125 * lo : 1.5;
    // A jump starts a hold-off: from 8 to 30 lux the ratio is 30 / 9 = 3.33, above the limit of 3.
    // The jump's own report and the next three steady ones are then ignored; the fourth brings the
    // count to 0 and can be applied. The + 1 avoids a division by zero in full darkness.
    if ((double)hi / (lo + 1) > limit) r->flickerHysteresis = 4;
    else if (r->flickerHysteresis > 0) --r->flickerHysteresis;
  }
  // The report is just recorded, whatever its status, and the forced frequency stays as it is.
  if (!apply) {
    x->hostFlickerHint = x->flickerFrequency = freq[0];
    return;
  }
  // Status 3 sets the forced value to all ones in place of a frequency, except on the three
  // platform ids listed, where it stays unchanged.
  if (status == 3) {
    u32 id = PlatformId();
    if (id != 160 && id != 161 && id != 162) x->forcedFlickerFrequency = 0xFFFFFFFFu;
    return;
  }
  if (status != 1) return;
  u32 f = freq[0];
  // Snaps to the exact mains value, so a report of 49.8 Hz forces 50 and small drifts do not alter
  // the forced frequency.
  if (Near(f, 50, 0.5)) f = 50 * kHz;
  else if (Near(f, 60, 0.5)) f = 60 * kHz;
  // Reports near 100 Hz, strictly between 108 and 109 Hz, or within the hold-off after a
  // brightness jump leave the earlier forced frequency in force.
  bool ignored = Near(f, 100, 0.5) || (f > 108 * kHz && f < 109 * kHz) || r->flickerHysteresis != 0;
  if (!ignored) x->forcedFlickerFrequency = f;
}

int CAENorrow::ConvergeAndSave(unsigned long ch, bool x) {
  sCAESeqContext* c = SeqContext(ch);
  sCAERec* r = Record(ch);
  if (r->core == nullptr) return -1;
  u16 bias = 0;
  r->core->GetExposureBias(&bias);
  // The ambient parameters are stored before the bias is changed below, so they reflect the
  // exposure as it was when the command came.
  r->core->StoreAEParamsAmbient();
  // Nothing to converge: the channel is stopped, or it is unlocked, at bias 256 and x is false.
  // The flash-off parameters are stored at once. An unlocked channel at bias 300 goes on to
  // converge instead.
  if (r->stopped || (!r->locked && !x && bias == 256)) {
    r->core->StoreAEParamsWithFlashOff();
    return 0;
  }
  // The bias is brought to 256 for this convergence, while the word last sent with BiasSet is
  // passed along unchanged.
  r->core->SetExposureBiasInternal(256, c->manualExposureBias, r->locked != 0);
  c->counterA = 0;
  c->counterB = x ? 0 : 4;
  r->core->convergeImmediately = true;
  // The sequence machine acknowledges the sender once it has converged;
  // without one nobody would, so the sender is answered now.
  if (r->fsm == nullptr) return 0;
  SequenceEventPost(ch, 10);
  // Holds back the answer, so it belongs with the event that starts the sequence machine; the
  // return above skips both.
  CmdDeferringRequest();
  return 0;
}
