// The white-balance filter's command set on its own task: the dispatcher
// that picks the channel and runs a command at once or at the next frame
// trigger, and the handlers that forward to the channel's core and keep the
// channel configuration the other channels' cores match their colour to.
#include <string.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "common/CmdTable.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

char const kSource[] = "CAWBNorrow";
// The argument record: channel (u64), run-now word (u32), a spare word,
// the command's arguments from byte 16.
enum : u32 { kRunNow = 8, kData = 16 };

// Copies the value out instead of casting the pointer, so any byte offset works whatever its
// alignment and the read breaks no aliasing rule. T has to be trivially copyable, and the caller
// must already know that off + sizeof(T) lies inside the record.
template <typename T>
T At(u8 const* p, u32 off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}
// The mirror of At, used for the clamped channel and for getter results. T decides how many bytes
// are written, so callers name it explicitly: Put<u32> keeps a result at four bytes whatever type
// the expression has.
template <typename T>
void Put(u8* p, u32 off, T v) {
  memcpy(p + off, &v, sizeof v);
}
// A pointer takes eight bytes in the record whatever the target's pointer width, which is why the
// argument after one sits 8 bytes further on. A stored 0 comes back as a null pointer that
// handlers can test for. Only the address is in the record; the data it points to must still be
// valid when the handler runs, which for a queued command is later than the send.
template <typename T>
T const* Ptr(u8 const* p, u32 off) {
  return reinterpret_cast<T const*>(uintptr_t(At<u64>(p, off)));
}

// Gains travel as u32 but the core keeps u16: a larger value saturates
// instead of wrapping to a small gain.
u16 Gain16(u32 v) { return v > 0xFFFF ? 0xFFFF : u16(v); }

}  // namespace

// The callback given to queues.Serve for commands that wait. The context is read back as a
// CAMFBase pointer first and then cast down, so the address is adjusted correctly if that base is
// not at offset 0; whoever supplies the context must supply that same base pointer. The const is
// dropped because CmdHandle writes getter results into the data. The handler's result is not
// passed on from here.
void CAWBNorrow::RunDeferred(void* context, unsigned long id, unsigned long size, void const* data) {
  static_cast<CAWBNorrow*>(static_cast<CAMFBase*>(context))->CmdHandle(id, size, (u8*)data);
}

// Settles the channel, refuses what can be refused at once, then either runs the handler through
// CmdHandle or hands the record to the queues. A refusal is reported twice: as the return value
// and as kRefused in the first byte of the run-now word.
int CAWBNorrow::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  // Without a full 16-byte header there is no channel to read and no status byte to write, so
  // these calls end with 0 and leave the record untouched.
  if ((long)id < 0 || args == nullptr || size < kData) return 0;
  u8* p = static_cast<u8*>(args);
  u64 const sent = At<u64>(p, 0);
  // The top bit of the low word and everything above it are dropped before the clamp. With 4
  // slots, 0x80000001 becomes channel 1 and 9 becomes channel 3. With 0 slots, slots - 1 wraps to
  // the largest u32, nothing is clamped, and Served refuses the channel below.
  u64 ch = sent & 0x7FFFFFFF;
  if (ch > slots - 1) ch = slots - 1;
  // The clamped number has to go back into the record because CmdHandle reads the channel from
  // there again, both now and when the command is run later.
  Put<u64>(p, 0, ch);
  if (!Served(ch)) {
    LUMO_ERROR(DbgLevelGet(), "%s: command (%zu) send to wrong channel %zu, original %zu\n", Name(), size_t(id),
               size_t(ch), size_t(sent));
    p[kRunNow] = C3ACmdQueues::kRefused;
    return -1;
  }
  // An unknown id is turned away before it can be queued; once deferred, its failure would be
  // lost, since RunDeferred returns nothing.
  if (CmdGet(id) == nullptr) {
    p[kRunNow] = C3ACmdQueues::kRefused;
    return -1;
  }
  // The run-now word is read before anything is stored over it: its first byte doubles as the
  // status byte, and kRefused is written only after the handler has finished.
  if (At<u32>(p, kRunNow) != 0) {
    int rc = CmdHandle(id, size, p);
    if (rc != 0) p[kRunNow] = C3ACmdQueues::kRefused;
    return rc;
  }
  // The queues get the address of the status byte along with the record, so they can report
  // through the same place as the refusals above.
  return queues.Serve(id, size, room, args, p + kRunNow, &CAWBNorrow::RunDeferred);
}

// One command being served: the channel's state, core and configuration,
// and the command's data.
struct sAWBNorrowCall {
  CAWBNorrow* self;
  unsigned long id;
  u64 ch;
  sAWBChannelState* s;
  CAWBAFEVodo* core;
  // A reference into the channel state, so what a handler stores here outlives the call.
  SensorConfigAWBParams& cfg;
  // Points at byte 16 of the record. Getters write their results over the same bytes that held the
  // arguments, so a handler must read its arguments before it stores a result.
  u8* d;

  static int Reset(sAWBNorrowCall& k) {
    k.core->MinimalReset();
    return 0;
  }
  // 1 (suspend) and 2 (resume).
  static int UpdateSuspend(sAWBNorrowCall& k) {
    // Both ids share this handler, and anything other than the suspend id means resume. The core
    // and the channel's output slot each keep their own flag, so both are set together here.
    bool const on = k.id == CAWBNorrow::kCmdUpdateSuspend;
    k.core->Suspend(on);
    k.self->output[k.ch]->suspended = on ? 1 : 0;
    return 0;
  }
  static int PropertyWrite(sAWBNorrowCall& k) {
    k.core->PropertyWrite(At<u32>(k.d, 0), At<u32>(k.d, 4));
    return 0;
  }
  static int PropertyRead(sAWBNorrowCall& k) {
    u32 v = At<u32>(k.d, 4);
    k.core->PropertyRead(At<u32>(k.d, 0), &v);
    Put<u32>(k.d, 4, v);
    return 0;
  }
  static int ManualCCTSet(sAWBNorrowCall& k) {
    k.core->SetManualCCT(At<u32>(k.d, 0), At<u32>(k.d, 4));
    return 0;
  }
  static int CurrentCCTGet(sAWBNorrowCall& k) {
    Put<u32>(k.d, 0, k.core->GetCCT());
    return 0;
  }
  static int ManualCCTRangeGet(sAWBNorrowCall& k) {
    u32 lo, hi;
    k.core->GetManualCCTRange(&lo, &hi);
    Put<u32>(k.d, 0, lo), Put<u32>(k.d, 4, hi);
    return 0;
  }
  static int ManualWBGainSet(sAWBNorrowCall& k) {
    u8 const* d = k.d;
    // The three gains saturate, the fourth word is passed whole. A gain of 70000 arrives as 65535;
    // a plain cast would have made it 4464.
    k.core->SetManualWBGain(Gain16(At<u32>(d, 0)), Gain16(At<u32>(d, 4)), Gain16(At<u32>(d, 8)), At<u32>(d, 12));
    return 0;
  }
  static int ManualColorCalGainSet(sAWBNorrowCall& k) {
    // A value beyond u16 is out of the core's range: it falls back to unity
    // there rather than wrapping into it.
    u32 rg = At<u32>(k.d, 0), bg = At<u32>(k.d, 4);
    k.core->SetManualColorCalGain(rg > 0xFFFF ? 0 : u16(rg), bg > 0xFFFF ? 0 : u16(bg));
    return 0;
  }
  static int PreflashRunsSet(sAWBNorrowCall& k) {
    // Kept in the channel state, not passed to the core: byte 0 is the first count and byte 1 the
    // second.
    k.s->preflashRuns[0] = k.d[0], k.s->preflashRuns[1] = k.d[1];
    return 0;
  }
  static int GainsUnderFlashSet(sAWBNorrowCall& k) {
    // The copy length comes from the field while the command table checks for 6 bytes, so the two
    // must be changed together.
    memcpy(k.s->flashGains, k.d, sizeof k.s->flashGains);
    return 0;
  }
  // Accepted with nothing to do: 21, 28, 35, 65.
  static int Nothing(sAWBNorrowCall&) { return 0; }
  static int BracketingParamsSet(sAWBNorrowCall& k) {
    sAWBBracketingParams p;
    memcpy(&p, k.d, sizeof p);
    // A request made while bracketing is already running, or one for zero frames, is ignored but
    // still answers 0. The parameters are stored before the event is posted, so whatever the event
    // sets off finds the new values.
    if (k.self->StateGet(k.ch) != AWBBracketing && p.framesLeft != 0) {
      k.s->bracketing = p;
      k.self->Post(k.s, AWBEvBracketingStart);
    }
    return 0;
  }
  static int Manual2ndGainSet(sAWBNorrowCall& k) {
    // The first word is the on/off switch, so the gains start at byte 4.
    u32 const g[3] = {At<u32>(k.d, 4), At<u32>(k.d, 8), At<u32>(k.d, 12)};
    k.core->SetManual2ndGain(At<u32>(k.d, 0) != 0, g);
    return 0;
  }
  static int Current2ndGainGet(sAWBNorrowCall& k) {
    u32 g[3];
    k.core->Get2ndGain(g);
    memcpy(k.d, g, sizeof g);
    return 0;
  }
  // 26 (suspend) and 27 (resume).
  static int HRUpdateSuspend(sAWBNorrowCall& k) {
    k.s->hrUpdateSuspended = k.id == CAWBNorrow::kCmdHRUpdateSuspend ? 1 : 0;
    return 0;
  }
  // Acts on the whole filter, not just the addressed channel: byte n of the data goes to slot n.
  // The loop runs to kSlotsMax, which may exceed the slots in use, and Served is what keeps it
  // from indexing past them.
  static int MultiCamSessionSet(sAWBNorrowCall& k) {
    // One id per channel slot; 255 = in no session.
    for (u32 n = 0; n < CAWBNorrow::kSlotsMax; n++)
      if (k.self->Served(n)) k.self->state[n]->sessionId = k.d[n];
    return 0;
  }
  static int SensorCalBiasSet(sAWBNorrowCall& k) {
    u8 const* d = k.d;
    // Only the addressed channel's core is told, and the four values are also kept in its
    // configuration. SensorCalBiasChannelSet below instead tells each served core.
    k.core->SensorCalBiasSet(At<u16>(d, 0), At<u16>(d, 2), At<u16>(d, 4), At<u16>(d, 6));
    memcpy(k.cfg.bias, d, sizeof k.cfg.bias);
    return 0;
  }
  static int SchemeSet(sAWBNorrowCall& k) {
    k.core->SetScheme(eAWBScheme(At<u32>(k.d, 0)));
    return 0;
  }
  static int SchemeGet(sAWBNorrowCall& k) {
    Put<u32>(k.d, 0, u32(k.core->GetScheme()));
    return 0;
  }
  static int HistogramWeightSet(sAWBNorrowCall& k) {
    u8 const n = k.d[0];
    auto const* e = Ptr<sCIspCmdNorrowChAWBHistogramWeightEntry>(k.d, 8);
    // The count is checked before anything is copied because lux and maps both have room for
    // exactly kLuxNodes entries. The entry pointer must be non-null even when the count is 0.
    if (e == nullptr || n > CAWBAFE::kLuxNodes) return -1;
    // The core takes the lux nodes and the maps apart.
    u16 lux[CAWBAFE::kLuxNodes];
    auto* maps = static_cast<u8(*)[CAWBAFE::kBins * CAWBAFE::kBins]>(
        _lumoMalloc(CAWBAFE::kLuxNodes * CAWBAFE::kBins * CAWBAFE::kBins));
    if (maps == nullptr) return -1;
    for (u32 i = 0; i < n; ++i) {
      memcpy(&lux[i], &e[i].lux, sizeof lux[i]);
      // The length is that of a destination map, so kBins * kBins must stay equal to the 1024
      // weights of an entry.
      memcpy(maps[i], e[i].weights, sizeof maps[i]);
    }
    int rc = k.core->SetHistogramWeight(n, lux, maps);
    // Freed whether or not the core accepted the table, so SetHistogramWeight must not hold on to
    // the maps pointer after it returns.
    _lumoFree(maps);
    return rc;
  }
  static int CSCConfigUpdate(sAWBNorrowCall& k) {
    sFEStatCSCConfig c;
    memcpy(&c, k.d, sizeof c);
    int rc = k.core->UpdateCSCConfig(&c);
    // The configuration copy is taken from the raw record, whatever the core answered. Offsets 38
    // and 40 on the next line are positions in the layout of sFEStatCSCConfig and must follow any
    // change to that struct.
    memcpy(k.cfg.color.csc, k.d, sizeof k.cfg.color.csc);
    k.cfg.color.x0 = At<i16>(k.d, 38), k.cfg.color.y0 = At<i16>(k.d, 40);
    return rc;
  }
  static int ColorHistConfigUpdate(sAWBNorrowCall& k) {
    sFEStatColorHistConfig c;
    memcpy(&c, k.d, sizeof c);
    int rc = k.core->UpdateColorHistConfig(&c);
    // As with the CSC configuration, 48 and 56 are byte positions in the struct the host sent, so
    // they are tied to the layout of sFEStatColorHistConfig.
    k.cfg.color.scaleX = At<u32>(k.d, 48), k.cfg.color.scaleY = At<u32>(k.d, 56);
    return rc;
  }
  // 37 (the projection points), 38 (daylight) and 72 (snow scene).
  static int ProjectionPointSet(sAWBNorrowCall& k) {
    u32 const n = At<u32>(k.d, 0);
    auto const* pts = Ptr<sAWBPoint>(k.d, 8);
    // A null pointer is accepted with a count of 0, so an empty list can be sent without any
    // storage behind it.
    if (pts == nullptr && n != 0) return -1;
    if (k.id == CAWBNorrow::kCmdSnowSceneProjectionPointSet) {
      k.core->SetSnowSceneProjectionPoint(n, pts);
      return 0;
    }
    if (k.id == CAWBNorrow::kCmdDaylightProjectionPointSet) return k.core->SetDaylightProjectionPoint(n, pts);
    int rc = k.core->SetProjectionPoint(n, pts);
    // Only the plain projection points (37) reach the channel configuration; the daylight and snow
    // lists have returned by now. The copy has room for 30 points, so a longer list goes to the
    // core alone and the configuration keeps its earlier points.
    if (n != 0 && n <= CAWBNorrow::kConfigProjectionPoints) memcpy(k.cfg.color.proj, pts, n * sizeof(sAWBPoint));
    return rc;
  }
  static int HistogramXToCCTLutSet(sAWBNorrowCall& k) {
    u32 const n = At<u32>(k.d, 0);
    auto const* rows = Ptr<sAWBXToCCTEntry>(k.d, 8);
    if (rows == nullptr) return -1;
    int rc = k.core->SetHistogramXToCCTLut(n, rows);
    // Bounds the copy to the 8 rows the configuration has room for; 9 rows would go to the core
    // only. A count of 0 copies nothing, yet unlike the projection points it still needs a
    // non-null pointer.
    if (n <= CAWBNorrow::kConfigXToCCTRows) memcpy(k.cfg.color.x2cct, rows, n * sizeof(sAWBXToCCTEntry));
    return rc;
  }
  static int CCM2DCoefficientSet(sAWBNorrowCall& k) {
    i16 t[6][9];
    for (u32 n = 0; n < 6; ++n) {
      // The record holds six pointers, at bytes 0, 8 and so on to 40, each to nine coefficients.
      // All six tables are gathered in t before the core or the configuration is touched, so a
      // null in any place leaves both as they were.
      i16 const* p = Ptr<i16>(k.d, 8 * n);
      if (p == nullptr) return -1;
      memcpy(t[n], p, sizeof t[n]);
    }
    k.core->SetCCM2DCoefficient(t);
    memcpy(k.cfg.color.terms, t, sizeof k.cfg.color.terms);
    return 0;
  }
  static int PreCCMGainGet(sAWBNorrowCall& k) {
    u32 g[3];
    k.core->GetPreCCMGain(g);
    memcpy(k.d, g, sizeof g);
    return 0;
  }
  static int CCMGet(sAWBNorrowCall& k) {
    int m[9];
    k.core->GetCCM(m);
    memcpy(k.d, m, sizeof m);
    return 0;
  }
  static int TemporalCoherenceFilterSet(sAWBNorrowCall& k) {
    k.core->SetTemporalCoherenceFilter(At<u32>(k.d, 0) != 0);
    return 0;
  }
  static int PostTintParamSet(sAWBNorrowCall& k) {
    // Reading the address as a pointer to i16[4] makes e[i] a whole row of four, the same 8-byte
    // shape as sCIspCmdNorrowChAWBPostTintParamEntry.
    auto const* e = Ptr<i16[4]>(k.d, 8);
    if (e == nullptr) return -1;
    return k.core->SetPostTintParam(At<u32>(k.d, 0), e);
  }
  static int MixLightingXLocSet(sAWBNorrowCall& k) {
    u16 v[3];
    memcpy(v, k.d, sizeof v);
    k.core->SetMixLightingXLoc(v);
    return 0;
  }
  static int MixLightingCCMSet(sAWBNorrowCall& k) {
    i16 v[9];
    memcpy(v, k.d, sizeof v);
    k.core->SetMixLightingCCM(v);
    return 0;
  }
  // 47 (tile statistics) and 48 (ratio space).
  static int YThresholdSet(sAWBNorrowCall& k) {
    u16 v[2];
    memcpy(v, k.d, sizeof v);
    // Both commands carry the same two u16 values, so the id alone decides which threshold pair of
    // the core is set.
    if (k.id == CAWBNorrow::kCmdTileStatsYThresholdSet)
      k.core->SetTileStatsYThreshold(v);
    else
      k.core->SetRatioSpace2ndGainThreshold(v);
    return 0;
  }
  static int HistogramTrimFilterVSet(sAWBNorrowCall& k) {
    u16 v[13];
    memcpy(v, k.d, sizeof v);
    k.core->SetHistogramTrimFilterV(v);
    return 0;
  }
  static int HistogramTrimFilterHSet(sAWBNorrowCall& k) {
    u16 v[3];
    memcpy(v, k.d, sizeof v);
    k.core->SetHistogramTrimFilterH(v);
    return 0;
  }
  static int HistogramTrimScaleProfileSet(sAWBNorrowCall& k) {
    // Unlike the two trim filters, whose values are in the record itself, the profile comes by
    // address. The table's 8 bytes therefore cover just the pointer, and the 64 bytes behind it
    // must be readable.
    u16 const* p = Ptr<u16>(k.d, 0);
    if (p == nullptr) return -1;
    u16 v[32];
    memcpy(v, p, sizeof v);
    k.core->SetHistogramTrimScaleProfile(v);
    return 0;
  }
  static int SensorClockFreqSet(sAWBNorrowCall& k) {
    k.core->SetSensorClockFreq(At<u32>(k.d, 0));
    return 0;
  }
  static int CCMLuxClipSet(sAWBNorrowCall& k) {
    k.core->SetCCMLuxClip(At<u16>(k.d, 0));
    // Stored next to the CSC, projection and CCM terms in the channel configuration, so the copy
    // there stays in step with the core's clip.
    k.cfg.color.luxClip = At<u16>(k.d, 0);
    return 0;
  }
  static int CCMDesatThresholdSet(sAWBNorrowCall& k) {
    k.core->SetCCMDesatThreshold(At<u16>(k.d, 0), At<u16>(k.d, 2), At<u16>(k.d, 4));
    return 0;
  }
  static int PFMixThresholdSet(sAWBNorrowCall& k) {
    k.core->SetPFMixThreshold(At<u16>(k.d, 0), At<u16>(k.d, 2));
    return 0;
  }
  static int FDAWBEnableSet(sAWBNorrowCall& k) {
    k.core->SetFDAWBEnable(At<u32>(k.d, 0) != 0);
    return 0;
  }
  static int SkinToWhiteLutSet(sAWBNorrowCall& k) {
    auto const* rows = Ptr<u16[4]>(k.d, 8);
    if (rows == nullptr) return -1;
    k.core->SetSkinToWhiteLut(At<u32>(k.d, 0), rows);
    return 0;
  }
  static int CalibrationMatrixGet(sAWBNorrowCall& k) {
    u32 c1 = 0, c2 = 0;
    int m1[9] = {}, m2[9] = {};
    // On failure the handler leaves before writing, so the record still holds what the sender put
    // there.
    if (!k.core->GetCalibrationMatrix(&c1, &c2, m1, m2)) return -1;
    Put<u32>(k.d, 0, c1), Put<u32>(k.d, 4, c2);
    // The result is packed without gaps: two u32 temperatures at 0 and 4, the first matrix at 8 to
    // 43, the second at 44 to 79, 80 bytes in all.
    memcpy(k.d + 8, m1, sizeof m1);
    memcpy(k.d + 44, m2, sizeof m2);
    return 0;
  }
  // 59 (low-light white-point blending) and 76 (CCM strength tuning).
  static int NodeTableSet(sAWBNorrowCall& k) {
    // The layout is fixed: 4 bytes of count, 8 keys, then 8 values, which makes the 68 bytes in
    // the command table. All eight of each are copied whatever n says, so a sender with 3 nodes
    // still sends the full record and the values still begin at byte 36.
    u32 n = At<u32>(k.d, 0), x[8], y[8];
    memcpy(x, k.d + 4, sizeof x);
    memcpy(y, k.d + 36, sizeof y);
    return k.id == CAWBNorrow::kCmdLowLightWPBlendingSet ? k.core->SetLowLightWPBlending(n, x, y)
                                                         : k.core->SetCCMStrengthTuningTable(n, x, y);
  }
  static int UnlockWPEnableSet(sAWBNorrowCall& k) {
    k.core->SetUnlockWPEnable(At<u32>(k.d, 0) != 0);
    return 0;
  }
  static int FlashProjectionConfigSet(sAWBNorrowCall& k) {
    auto const* e = Ptr<sCIspCmdNorrowChAWBFlashProjectionConfigSetEntry>(k.d, 0);
    if (e == nullptr) return -1;
    k.core->SetFlashProjectionConfig(e);
    return 0;
  }
  // The core's answer is returned as it is, so a colour space it rejects reaches the sender as a
  // failed command.
  static int RgbColorspaceSet(sAWBNorrowCall& k) { return k.core->SetRgbColorspace(eAWBColorspace(At<u32>(k.d, 0))); }
  static int RgbColorspaceGet(sAWBNorrowCall& k) {
    Put<u32>(k.d, 0, u32(k.core->GetRgbColorspace()));
    return 0;
  }
  static int SlaveCameraColorMatchingModelSet(sAWBNorrowCall& k) {
    auto const* m = Ptr<sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry>(k.d, 0);
    return m ? k.core->SetSlaveCameraColorMatchingModel(m) : -1;
  }
  static int SlaveCameraColorConfigSet(sAWBNorrowCall& k) {
    auto const* c = Ptr<sSlaveCameraColorConfig>(k.d, 0);
    return c ? k.core->SetSlaveCameraColorConfig(c) : -1;
  }
  static int SensorCalBiasChannelSet(sAWBNorrowCall& k) {
    u8 const* d = k.d;
    int rc = 0;
    // Each served core, this channel's own included, is told the values together with k.ch, the
    // channel they belong to. The loop goes on after a failure, and OR-ing the results means one
    // non-zero answer makes the whole command non-zero.
    for (u32 n = 0; n < k.self->slots; ++n)
      if (k.self->Served(n))
        rc |= k.self->state[n]->core->SensorCalBiasChannelSet(u32(k.ch), At<u16>(d, 0), At<u16>(d, 2), At<u16>(d, 4),
                                                              At<u16>(d, 6));
    return rc;
  }
  static int FlickerDetectionResultSet(sAWBNorrowCall& k) {
    // Status, the two chroma values and the value are at bytes 0, 4, 8 and 12. The chroma pair and
    // the value are read as signed, so negative numbers survive.
    int const chroma[2] = {At<i32>(k.d, 4), At<i32>(k.d, 8)};
    k.core->SetFlickerDetectionResult(At<u32>(k.d, 0), chroma, At<i32>(k.d, 12));
    return 0;
  }
  static int SetFileVersionUpdate(sAWBNorrowCall& k) {
    u32 const va = At<u32>(k.d, 0), vb = At<u32>(k.d, 4);
    // Kept for this channel first, then announced to each served core with the channel number,
    // since a core may need the versions of channels other than its own.
    k.cfg.fileVersion[0] = va, k.cfg.fileVersion[1] = vb;
    for (u32 n = 0; n < k.self->slots; ++n)
      if (k.self->Served(n)) k.self->state[n]->core->SetFileVersionUpdate(u8(k.ch), va, vb);
    return 0;
  }
  static int SpatialCCMEnableSet(sAWBNorrowCall& k) {
    k.core->SetSpatialCCMEnable(At<u32>(k.d, 0) != 0);
    return 0;
  }
  static int FlickerAWBEnableSet(sAWBNorrowCall& k) {
    k.core->SetFlickerAWBEnable(At<u32>(k.d, 0) != 0);
    return 0;
  }
  static int MultiSensorColorCalAbsSet(sAWBNorrowCall& k) {
    u16 v[4];
    memcpy(v, k.d, sizeof v);
    memcpy(k.cfg.absolute, v, sizeof k.cfg.absolute);
    // The four values go only to this channel's own core, whereas the ideal values below go to
    // each served core.
    return k.core->MultiSensorColorCalAbsSet(u32(k.ch), v);
  }
  static int StableGet(sAWBNorrowCall& k) {
    // Starts as false, so the answer is "not stable" unless the core says otherwise. Only one byte
    // of the record is written, matching the u8 that StableGet takes.
    bool st = false;
    k.core->GetStability(&st);
    k.d[0] = st ? 1 : 0;
    return 0;
  }
  static int SensorCalIdealChannelSet(sAWBNorrowCall& k) {
    u16 v[4];
    memcpy(v, k.d, sizeof v);
    // The configuration is updated before the cores are told, and it keeps the values even if one
    // of them answers with an error.
    memcpy(k.cfg.ideal, v, sizeof k.cfg.ideal);
    int rc = 0;
    for (u32 n = 0; n < k.self->slots; ++n)
      if (k.self->Served(n)) rc |= k.self->state[n]->core->SensorCalIdealChannelSet(u32(k.ch), v);
    return rc;
  }
  static int CCMDesatForSkinEnableSet(sAWBNorrowCall& k) {
    k.core->SetCCMDesatForSkinEnable(At<u32>(k.d, 0) != 0, At<u16>(k.d, 4));
    return 0;
  }
};

namespace {
using K = sAWBNorrowCall;
using N = CAWBNorrow;
}  // namespace

// Bytes of arguments are what each handler reads (pointers as u64);
// results need no check: a waiting sender's record always has the full room.
constexpr sAWBNorrowCmd CAWBNorrow::cmds[] = {
    {N::kCmdReset, 0, &K::Reset},
    {N::kCmdUpdateSuspend, 0, &K::UpdateSuspend},
    {N::kCmdUpdateResume, 0, &K::UpdateSuspend},
    {N::kCmdPropertyWrite, 8, &K::PropertyWrite},
    {N::kCmdPropertyRead, 4, &K::PropertyRead},
    {N::kCmdManualCCTSet, 8, &K::ManualCCTSet},
    {N::kCmdCurrentCCTGet, 0, &K::CurrentCCTGet},
    {N::kCmdManualCCTRangeGet, 0, &K::ManualCCTRangeGet},
    {N::kCmdManualWBGainSet, 16, &K::ManualWBGainSet},
    {N::kCmdManualColorCalGainSet, 8, &K::ManualColorCalGainSet},
    {N::kCmdPreflashRunsSet, 2, &K::PreflashRunsSet},
    {N::kCmdGainsUnderFlashSet, 6, &K::GainsUnderFlashSet},
    {N::kCmdGainBiasSet, 0, &K::Nothing},
    {N::kCmdBracketingParamsSet, sizeof(sAWBBracketingParams), &K::BracketingParamsSet},
    {N::kCmdManual2ndGainSet, 16, &K::Manual2ndGainSet},
    {N::kCmdCurrent2ndGainGet, 0, &K::Current2ndGainGet},
    {N::kCmdHRUpdateSuspend, 0, &K::HRUpdateSuspend},
    {N::kCmdHRUpdateResume, 0, &K::HRUpdateSuspend},
    {N::kCmdHRParamSet, 8, &K::Nothing},
    {N::kCmdMultiCamSessionSet, 8, &K::MultiCamSessionSet},
    {N::kCmdSensorCalBiasSet, 8, &K::SensorCalBiasSet},
    {N::kCmdSchemeSet, 4, &K::SchemeSet},
    {N::kCmdSchemeGet, 0, &K::SchemeGet},
    {N::kCmdHistogramWeightSet, 16, &K::HistogramWeightSet},
    {N::kCmdCSCConfigUpdate, sizeof(sFEStatCSCConfig), &K::CSCConfigUpdate},
    {N::kCmdCSC2ConfigUpdate, sizeof(sFEStatCSC2Config), &K::Nothing},
    {N::kCmdColorHistConfigUpdate, sizeof(sFEStatColorHistConfig), &K::ColorHistConfigUpdate},
    {N::kCmdProjectionPointSet, 16, &K::ProjectionPointSet},
    {N::kCmdDaylightProjectionPointSet, 16, &K::ProjectionPointSet},
    {N::kCmdHistogramXToCCTLutSet, 16, &K::HistogramXToCCTLutSet},
    {N::kCmdCCM2DCoefficientSet, 48, &K::CCM2DCoefficientSet},
    {N::kCmdPreCCMGainGet, 0, &K::PreCCMGainGet},
    {N::kCmdCCMGet, 0, &K::CCMGet},
    {N::kCmdTemporalCoherenceFilterSet, 4, &K::TemporalCoherenceFilterSet},
    {N::kCmdPostTintParamSet, 16, &K::PostTintParamSet},
    {N::kCmdMixLightingXLocSet, 6, &K::MixLightingXLocSet},
    {N::kCmdMixLightingCCMSet, 18, &K::MixLightingCCMSet},
    {N::kCmdTileStatsYThresholdSet, 4, &K::YThresholdSet},
    {N::kCmdRatioSpace2ndGainThresholdSet, 4, &K::YThresholdSet},
    {N::kCmdHistogramTrimFilterVSet, 26, &K::HistogramTrimFilterVSet},
    {N::kCmdHistogramTrimFilterHSet, 6, &K::HistogramTrimFilterHSet},
    {N::kCmdHistogramTrimScaleProfileSet, 8, &K::HistogramTrimScaleProfileSet},
    {N::kCmdSensorClockFreqSet, 4, &K::SensorClockFreqSet},
    {N::kCmdCCMLuxClipSet, 2, &K::CCMLuxClipSet},
    {N::kCmdCCMDesatThresholdSet, 6, &K::CCMDesatThresholdSet},
    {N::kCmdPFMixThresholdSet, 4, &K::PFMixThresholdSet},
    {N::kCmdFDAWBEnableSet, 4, &K::FDAWBEnableSet},
    {N::kCmdSkinToWhiteLutSet, 16, &K::SkinToWhiteLutSet},
    {N::kCmdCalibrationMatrixGet, 0, &K::CalibrationMatrixGet},
    {N::kCmdLowLightWPBlendingSet, 68, &K::NodeTableSet},
    {N::kCmdUnlockWPEnableSet, 4, &K::UnlockWPEnableSet},
    {N::kCmdFlashProjectionConfigSet, 8, &K::FlashProjectionConfigSet},
    {N::kCmdRgbColorspaceSet, 4, &K::RgbColorspaceSet},
    {N::kCmdRgbColorspaceGet, 0, &K::RgbColorspaceGet},
    {N::kCmdSlaveCameraColorMatchingModelSet, 8, &K::SlaveCameraColorMatchingModelSet},
    {N::kCmdSlaveCameraListColorMatchingModelSet, 16, &K::Nothing},
    {N::kCmdSlaveCameraColorConfigSet, 8, &K::SlaveCameraColorConfigSet},
    {N::kCmdSensorCalBiasChannelSet, 8, &K::SensorCalBiasChannelSet},
    {N::kCmdFlickerDetectionResultSet, 28, &K::FlickerDetectionResultSet},
    {N::kCmdSetFileVersionUpdate, 8, &K::SetFileVersionUpdate},
    {N::kCmdSpatialCCMEnableSet, 4, &K::SpatialCCMEnableSet},
    {N::kCmdFlickerAWBEnableSet, 4, &K::FlickerAWBEnableSet},
    {N::kCmdSnowSceneProjectionPointSet, 16, &K::ProjectionPointSet},
    {N::kCmdMultiSensorColorCalAbsSet, 8, &K::MultiSensorColorCalAbsSet},
    {N::kCmdStableGet, 0, &K::StableGet},
    {N::kCmdSensorCalIdealChannelSet, 8, &K::SensorCalIdealChannelSet},
    {N::kCmdCCMStrengthTuningTableSet, 68, &K::NodeTableSet},
    {N::kCmdCCMDesatForSkinEnableSet, 8, &K::CCMDesatForSkinEnableSet},
};

// CmdTableFind relies on the rows being in id order, so the order is checked at compile time; a
// new row in the wrong place stops the build. The check sits inside a member function because cmds
// is protected. Gaps in the numbering, such as 11 to 18, come back as null.
sAWBNorrowCmd const* CAWBNorrow::CmdGet(unsigned long id) {
  static_assert(CmdTableInOrder(cmds), "white-balance commands out of id order");
  return CmdTableFind(cmds, id);
}

// The common end of both paths, at once from CmdProcessor or later from RunDeferred, so it repeats
// the channel and id checks instead of relying on the sender's side.
int CAWBNorrow::CmdHandle(unsigned long id, unsigned long size, u8* a) {
  // Has to come first: size - kData below is unsigned and would wrap to a huge number for a short
  // record, which would then pass the length check.
  if (size < kData || !a) return -1;
  u64 const ch = At<u64>(a, 0);
  sAWBNorrowCmd const* row = CmdGet(id);
  if (!Served(ch) || row == nullptr) return -1;
  // The table's byte count excludes the 16-byte header. CCM2DCoefficientSet needs 48, so its
  // record must be at least 64 bytes long; a longer one is accepted.
  if (size - kData < row->argBytes) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: command %lu with %lu bytes of arguments, %u needed", Name(), id,
                   size - kData, u32(row->argBytes));
    return -1;
  }
  sAWBChannelState* s = state[ch];
  // Filled by position, so the order here must match the field order of sAWBNorrowCall. The object
  // lives only for this call, and handlers must not keep its address.
  sAWBNorrowCall k{this, id, ch, s, s->core, s->sensorConfig, a + kData};
  return row->handler(k);
}
