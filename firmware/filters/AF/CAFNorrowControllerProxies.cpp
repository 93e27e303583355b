// The auto-focus filter's own command proxies (ids 26 to 44) and their
// handlers, with the filter-wide switches of ids 12 and 14 to 25.
#include <string.h>

#include "common/controller/target/CIspPlatform.h"
#include "filters/AF/CAFNorrow.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

// Carries auto-focus commands from the caller's side to the filter's state and back. The proxies
// pack their arguments into small byte payloads and hand them to Post with a command id.
// MoreCommands takes the same id and payload, checks length and ranges, then changes the channel's
// state, its search core or the filter-wide switches. Answers are written over the argument bytes,
// except the scan history, which goes straight to addresses the caller supplied. Several handlers
// only leave a request in the channel, such as a pending manual move or a focus trigger.
template <class T>
T Rd(void const* p, unsigned long at) {
  T v;
  memcpy(&v, static_cast<u8 const*>(p) + at, sizeof v);
  return v;
}
// Copies through memcpy so that the target needs no alignment. Score-history records need this:
// they are 2052 bytes long, so the 64-bit scores of window 1 start at byte 2052, which is not a
// multiple of 8.
template <class T>
void Wr(void* p, unsigned long at, T v) {
  memcpy(static_cast<u8*>(p) + at, &v, sizeof v);
}

// A proxy and its case in MoreCommands meet through these ids alone, so the size a proxy gives to
// Post must cover what that case demands with need().
enum : u32 {
  kCmdPeakPredict = 12,
  kCmdFocusNowHintSet = 14,
  kCmdFocusNowHintGet = 15,
  kCmdNewStatsSet = 16,
  kCmdNewStatsGet = 17,
  kCmdNewSearchSet = 18,
  kCmdNewSearchGet = 19,
  kCmdCubrixSet = 20,
  kCmdCubrixGet = 21,
  kCmdRangeModeSet = 22,
  kCmdRangeModeGet = 23,
  kCmdPreFlashGet = 24,
  kCmdHistoryBuffers = 25,
  kCmdPosOverride = 26,
  kCmdPeakTrackingEnable = 27,
  kCmdPeakTrackingStart = 28,
  kCmdFocusModeSet = 29,
  kCmdFocusModeGet = 30,
  kCmdMatrixSet = 31,
  kCmdMatrixGet = 32,
  kCmdMatrixDebug = 33,
  kCmdScanHistory = 34,
  kCmdContinuous = 35,
  kCmdPDAFEnable = 36,
  kCmdFocusHint = 37,
  kCmdBracket = 38,
  kCmdBracketParams = 39,
  kCmdFocusNow = 40,
  kCmdSlavePos = 41,
  kCmdSlaveDist = 42,
  kCmdMultiCam = 43,
  kCmdSpeedTable = 44,
};

// The flag byte of a command's payload, and where the arguments begin.
enum : u32 { kFlagAt = 8, kArgsAt = 16 };

// Platforms whose statistics carry AF tiles, and those with the blur metric.
bool TilePlatform(u32 p) {
  return p == 44 || p == 45 || (p >= 80 && p <= 83) || (p >= 167 && p <= 170) || (p >= 180 && p <= 183) ||
         (p >= 194 && p <= 196);
}
bool BlurPlatform(u32 p) { return p == 172 || p == 173 || p == 175; }

// Command 33's answer: three u16.
enum : u32 { kDebugCounts = 6 };

// One score-history record per window: 256 scores and a valid word.
enum : u32 { kHistoryRecordBytes = 256 * 8 + 4 };

}  // namespace

// ---- proxies ----

// A lens position from the host: a manual move (a position above 255 is
// refused by the handler).
int CAFNorrow::FocusPosOverride(unsigned long ch, u32 position, bool apply) {
  // Clamping before the cast keeps a large position from wrapping into the accepted range: 65541
  // would become 5 and move the lens, whereas 65535 is refused.
  u16 const v = u16(position > 0xFFFF ? 0xFFFF : position);
  return Post(kCmdPosOverride, ch, apply, &v, 2);
}
int CAFNorrow::PeakTrackingEnable(unsigned long ch, bool on, bool apply) {
  u8 d[8] = {};
  d[4] = on ? 1 : 0;
  return Post(kCmdPeakTrackingEnable, ch, apply, d, 8);
}
int CAFNorrow::PeakTrackingStart(unsigned long ch, u32 direction, u32 speed, bool apply) {
  u32 const d[2] = {direction, speed};
  return Post(kCmdPeakTrackingStart, ch, apply, d, 8);
}
int CAFNorrow::FocusModeSet(unsigned long ch, u32 mode, bool apply) {
  // Refused here because the payload holds 16 bits; 65536 would otherwise arrive as mode 0.
  if (mode > 0xFFFF) return -1;
  u16 const v = u16(mode);
  return Post(kCmdFocusModeSet, ch, apply, &v, 2);
}
int CAFNorrow::FocusModeGet(unsigned long ch, u32* mode, bool) {
  if (mode == nullptr) return -1;
  u16 v = 0;
  int const rc = Post(kCmdFocusModeGet, ch, 1, nullptr, 0, &v, 2);
  // The caller's mode is written on success only, so a failed call leaves it as it was.
  if (rc == 0) *mode = v;
  return rc;
}
int CAFNorrow::MatrixModeConfigSet(unsigned long ch, void const* config, bool apply) {
  if (config == nullptr) return -1;
  return Post(kCmdMatrixSet, ch, apply, config, 10);
}
int CAFNorrow::MatrixModeConfigGet(unsigned long ch, void* config, bool) {
  if (config == nullptr) return -1;
  return Post(kCmdMatrixGet, ch, 1, nullptr, 0, config, 10);
}
int CAFNorrow::MatrixModeDebugGet(unsigned long ch, void* debug, bool) {
  if (debug == nullptr) return -1;
  // The handler demands six argument bytes before it writes its answer, so zeros are sent to meet
  // that length.
  u8 const in[kDebugCounts] = {};
  return Post(kCmdMatrixDebug, ch, 1, in, sizeof in, debug, kDebugCounts);
}
int CAFNorrow::ScanHistoryGet(unsigned long ch, u32* count, u16* positions, void* history) {
  if (count == nullptr || positions == nullptr || history == nullptr) return -1;
  // The payload is three addresses, 24 bytes, and the handler writes through them. All three
  // buffers must stay valid until the command has been handled. Positions needs room for
  // kHistorySamples u16 values and history for 16 records, whatever the count turns out to be.
  u64 const d[3] = {u64(uintptr_t(count)), u64(uintptr_t(positions)), u64(uintptr_t(history))};
  return Post(kCmdScanHistory, ch, 1, d, sizeof d);
}
int CAFNorrow::ContinuousFocusEnable(unsigned long ch, void const* record) {
  if (record == nullptr) return -1;
  return Post(kCmdContinuous, ch, 1, record, 2);
}
int CAFNorrow::PDAFEnable(unsigned long ch, bool on) {
  u8 const v = on ? 1 : 0;
  return Post(kCmdPDAFEnable, ch, 1, &v, 1);
}
int CAFNorrow::FocusHint(unsigned long ch) { return Post(kCmdFocusHint, ch, 1); }
int CAFNorrow::FocusAndSuspendForBracket(unsigned long ch, bool param) {
  u8 const v = param ? 1 : 0;
  return Post(kCmdBracket, ch, 1, &v, 1);
}
int CAFNorrow::FocusAndSuspendForBracketParams(unsigned long ch, u32 settleUs) {
  return Post(kCmdBracketParams, ch, 1, &settleUs, 4);
}
int CAFNorrow::FocusNow(unsigned long ch, void const* command) {
  if (command == nullptr) return -1;
  return Post(kCmdFocusNow, ch, 1, command, kFocusNowBytes);
}
int CAFNorrow::FocusSlavePosGet(unsigned long ch, i32* position) {
  if (position == nullptr) return -1;
  return Post(kCmdSlavePos, ch, 1, nullptr, 0, position, 4);
}
int CAFNorrow::FocusSlaveDistGet(unsigned long ch, i32* distance) {
  if (distance == nullptr) return -1;
  return Post(kCmdSlaveDist, ch, 1, nullptr, 0, distance, 4);
}
int CAFNorrow::FocusMultiCamBehaviorSet(unsigned long ch, u32 behaviour) {
  return Post(kCmdMultiCam, ch, 1, &behaviour, 4);
}
// The table is copied on the filter's task while the caller waits.
int CAFNorrow::FocusPeakTrackingSpeedTableSet(unsigned long ch, void const* table) {
  if (table == nullptr) return -1;
  // Only the table's address travels in the payload, so the table must outlive the command's
  // handling.
  u64 const p = u64(uintptr_t(table));
  return Post(kCmdSpeedTable, ch, 1, &p, 8);
}

// ---- handlers ----

int CAFNorrow::MoreCommands(unsigned long ch, unsigned long id, u8* a, unsigned long argBytes) {
  // The channel number is used as an index directly, so it must already be below kChannels.
  sChannel& x = state[ch];
  // Handlers call this before they change anything, so a command that is too short is logged and
  // leaves the state as it was.
  auto need = [&](unsigned long n) {
    if (argBytes >= n) return true;
    LUMO_ERR("%s: command %lu, %lu argument bytes (%lu needed)", name, id, argBytes, n);
    return false;
  };
  switch (id) {
    case kCmdPeakPredict:
      if (!need(1)) return -1;
      x.core.peakPrediction = a[0] != 0;
      return 0;
    case kCmdFocusNowHintSet:
      if (!need(1)) return -1;
      focusNowHintFW = a[0];
      return 0;
    case kCmdFocusNowHintGet: a[0] = focusNowHintFW; return 0;
    case kCmdNewStatsSet: {
      if (!need(1)) return -1;
      u8 const v = a[0];
      u32 const platform = CIspPlatformIDGet();
      // One value drives the statistics switch and the first four search options together; the
      // fifth follows it only on tile platforms and is otherwise cleared. A later command 18
      // overwrites all five options without touching newCBAFStats, so the order of the two
      // commands matters.
      newCBAFStats = searchOptions[0] = searchOptions[1] = searchOptions[2] = searchOptions[3] = v;
      searchOptions[4] = TilePlatform(platform) ? v : 0;
      blurMStats = BlurPlatform(platform) ? v : 0;
      return 0;
    }
    case kCmdNewStatsGet: a[0] = newCBAFStats; return 0;
    case kCmdNewSearchSet:
      if (!need(5)) return -1;
      memcpy(searchOptions, a, 5);
      return 0;
    case kCmdNewSearchGet: memcpy(a, searchOptions, 5); return 0;
    case kCmdCubrixSet:
      if (!need(1)) return -1;
      cubrixEnable = a[0];
      return 0;
    case kCmdCubrixGet: a[0] = cubrixEnable; return 0;
    case kCmdRangeModeSet:
      if (!need(1)) return -1;
      focusRangeRestrictionMode = a[0];
      // The mode is filter-wide, but each channel's core holds its own copy, so all of them are
      // updated whichever channel the command named.
      for (unsigned long c = 0; c < kChannels; ++c) state[c].core.rangeRestriction = a[0];
      return 0;
    case kCmdRangeModeGet: a[0] = focusRangeRestrictionMode; return 0;
    case kCmdPreFlashGet: {
      if (!need(2)) return -1;
      // Phase detection, which could say focus is already known, is not
      // part of this image: the answer is the contrast search's.
      preFlashPartner = a[1];
      // The answer starts as 1 and drops to 0 if a pending focus-now command has its
      // kFocusNowByPdafAt byte set, or if this channel has no history buffers. The partner channel
      // is given the same hint.
      u8 answer = 1;
      if (x.focusNowPending && x.focusNow[kFocusNowByPdafAt] != 0) answer = 0;
      if (x.historyBuffers == 0) answer = 0;
      x.preFlashHint = answer;
      state[Partner(ch)].preFlashHint = answer;
      a[0] = answer;
      return 0;
    }
    case kCmdHistoryBuffers: {
      if (!need(4)) return -1;
      u32 const v = Rd<u32>(a, 0);
      // The buffer is allocated once and then kept: a value of 0 clears historyBuffers but frees
      // nothing, and a later non-zero value reuses the memory with its old contents.
      if (v != 0 && x.windowHistory == nullptr) {
        x.windowHistory = static_cast<u64*>(_lumoMalloc(kHistorySamples * 16 * sizeof(u64)));
        if (x.windowHistory == nullptr) {
          LUMO_ERR("%s: ch %lu, no memory for the focus history", name, ch);
          return -1;
        }
        memset(x.windowHistory, 0, kHistorySamples * 16 * sizeof(u64));
      }
      // The per-band scan tables come with the history buffers.
      if (v != 0 && !ScanTablesAllocate(ch, true)) return -1;
      // Set last, so a failed allocation leaves the previous value in force.
      x.historyBuffers = v;
      return 0;
    }
    case kCmdPosOverride: {
      if (!need(2)) return -1;
      u16 const position = Rd<u16>(a, 0);
      if (position > 255) {
        LUMO_ERR("%s: ch %lu, focus position %u above 255 refused", name, ch, (unsigned)position);
        return -1;
      }
      // The running search and track are stopped and continuous focus is switched off before the
      // move is queued, so that none of them competes with the manual position. The move itself is
      // not made here.
      x.core.Abort();
      x.core.PeakTrackingStop();
      x.cafEnabled = 0;
      x.manualPending = 1;
      x.manualPosition = position;
      return 0;
    }
    case kCmdPeakTrackingEnable: return 0;  // nothing to switch: a track is started by command 28
    case kCmdPeakTrackingStart: {
      if (!need(8)) return -1;
      u32 const direction = Rd<u32>(a, 0), speed = Rd<u32>(a, 4);
      // The limit of 10 applies only when bits 8 to 11 are all clear: 11 is refused, while 0x10B
      // goes on to the core unchanged.
      if ((speed & 0xF00u) == 0 && speed > 10) {
        LUMO_ERR("%s: ch %lu, peak-tracking speed %u refused (0 to 10)", name, ch, speed);
        return -1;
      }
      x.peakTrackingDirection = direction;
      x.peakTrackingSpeed = speed;
      x.peakTrackingRequest = 1;
      x.cafEnabled = 0;
      // Any search in progress is aborted before the track starts, and continuous focus is already
      // off by then.
      x.core.Abort();
      x.core.PeakTrackingStart(x.seen, direction, speed);
      return 0;
    }
    case kCmdFocusModeSet:
      if (!need(2)) return -1;
      x.focusMode = Rd<u16>(a, 0);
      x.core.focusMode = x.focusMode;
      return 0;
    case kCmdFocusModeGet: Wr<u16>(a, 0, x.focusMode); return 0;
    case kCmdMatrixSet: {
      if (!need(10)) return -1;
      u16 v[5];
      memcpy(v, a, sizeof v);
      // Percentile and contrast in percent, a count of at least one, a
      // ratio of 1 to 64 64ths, a position on the lens's scale.
      if (v[0] > 100 || v[1] == 0 || v[2] == 0 || v[2] > 64 || v[3] > 100 || v[4] > 255) {
        LUMO_ERR("%s: ch %lu, matrix mode %u %u %u %u %u refused", name, ch, v[0], v[1], v[2], v[3], v[4]);
        return -1;
      }
      // Two copies are kept in step: the channel's is what command 32 reads back, the core's is
      // the one in its matrix parameters.
      memcpy(x.matrixConfig, v, sizeof v);
      memcpy(x.core.matrixParams.matrixModeConfig, v, sizeof v);
      return 0;
    }
    case kCmdMatrixGet: memcpy(a, x.matrixConfig, sizeof x.matrixConfig); return 0;
    case kCmdMatrixDebug: {
      // The last estimate's final position, window count and position count
      // (three u16); its tables stay with the core (MatrixModeDebugGet).
      if (!need(kDebugCounts)) return -1;
      u16 counts[3];
      // The null arguments leave out the core's tables; only the three counts are fetched.
      x.core.MatrixModeDebugGet(nullptr, nullptr, nullptr, nullptr, nullptr, &counts[0], &counts[1], &counts[2]);
      memcpy(a, counts, sizeof counts);
      return 0;
    }
    case kCmdScanHistory: {
      if (!need(24)) return -1;
      u32* count = reinterpret_cast<u32*>(uintptr_t(Rd<u64>(a, 0)));
      u8* positions = reinterpret_cast<u8*>(uintptr_t(Rd<u64>(a, 8)));
      u8* history = reinterpret_cast<u8*>(uintptr_t(Rd<u64>(a, 16)));
      if (count == nullptr || positions == nullptr || history == nullptr) return -1;
      // The count is capped at the arrays' length, and the slots from n onwards are filled with
      // zeros so that no stale data reaches the caller.
      u32 const n = x.core.scanCount < kHistorySamples ? x.core.scanCount : kHistorySamples;
      Wr<u32>(count, 0, n);
      for (u32 i = 0; i < kHistorySamples; ++i) Wr<u16>(positions, 2 * i, i < n ? x.core.scanPos[i] : 0);
      // Per window its scores, kept while history buffers are allocated;
      // without them no window's row is valid.
      for (u32 w = 0; w < 16; ++w) {
        u8* rec = history + w * kHistoryRecordBytes;
        bool const active = x.windowHistory != nullptr && x.windowActive[w] != 0;
        // Scores are stored by sample, 16 windows to a row, and are turned here into one record
        // per window. Sample 3 of window 2 is read from index 3 * 16 + 2 = 50 and written at byte
        // 24 of the third record.
        for (u32 i = 0; i < kHistorySamples; ++i)
          Wr<u64>(rec, 8 * i, active && i < n ? x.windowHistory[i * 16 + w] : 0);
        Wr<u32>(rec, kHistoryRecordBytes - 4, active ? 1 : 0);
      }
      return 0;
    }
    case kCmdContinuous: {
      if (!need(2)) return -1;
      if (a[1] > 2) {
        LUMO_ERR("%s: ch %lu, continuous-focus variant %u refused (0 to 2)", name, ch, (unsigned)a[1]);
        return -1;
      }
      // Both on and off pass through here, and the reference, the away count and the warm-up all
      // restart, so nothing measured under the earlier setting carries over.
      x.cafEnabled = x.cafRequested = a[0] != 0;
      x.cafVariant = a[1];
      x.peakTrackingSpeed = 3;
      x.peakTrackingRequest = 1;
      x.cafReference = 0;
      x.cafAway = 0;
      x.cafWarmUp = kCafWarmUpFrames;
      x.cafWarmSum = 0;
      return 0;
    }
    case kCmdPDAFEnable:
      if (!need(1)) return -1;
      x.pdafRequested = a[0] != 0;
      x.peakTrackingRequest = 1;
      return 0;
    case kCmdFocusHint:
      // Phase detection is not part of this image, so it never already
      // sees the defocus: a hint triggers a search.
      x.focusTrigger = 1;
      // The partner channel searches too only when the multi-camera behaviour is 1.
      if (multiCamBehavior == 1) state[Partner(ch)].focusTrigger = 1;
      return 0;
    case kCmdBracket: {
      if (!need(1)) return -1;
      sCIOObjectCmd* c = CurrentCmd();
      // The arguments begin kArgsAt bytes into the payload, so stepping back from them must give
      // the payload of the command now being handled. If it does not, there is no command to
      // defer.
      if (c == nullptr || c->args + 0 != a - kArgsAt) {
        // Queued for a frame trigger: no caller waits for it.
        LUMO_ERR("%s: ch %lu, focus-and-suspend must be applied at once", name, ch);
        return -1;
      }
      if (bracketCmd != nullptr) {
        LUMO_ERR("%s: ch %lu, focus-and-suspend already waiting", name, ch);
        return -1;
      }
      bracketPending = 1;
      bracketParam = a[0];
      bracketChannel = ch;
      bracketRequestTime = SystemTimeUsGet();
      // The settle time counts from this request's first frame.
      for (sChannel& y : state) y.bracketSettledSince = 0;
      // Returning 0 does not finish this command: it is held in bracketCmd and deferred, and while
      // it is held a second request is refused.
      bracketCmd = c;
      CmdDeferringRequest();
      return 0;
    }
    case kCmdBracketParams:
      if (!need(4)) return -1;
      bracketSettleTime = Rd<u32>(a, 0);
      // The settle time is capped at the longest wait, so it cannot exceed bracketMaxWait.
      if (bracketSettleTime > bracketMaxWait) bracketSettleTime = bracketMaxWait;
      return 0;
    case kCmdFocusNow: {
      if (!need(kFocusNowBytes)) return -1;
      u64 const now = SystemTimeUsGet();
      u32 const requestId = Rd<u32>(a, kFocusNowBytes - 4);
      unsigned long const both[2] = {ch, Partner(ch)};
      for (unsigned long c : both) {
        sChannel& y = state[c];
        memcpy(y.focusNow, a, kFocusNowBytes);
        // The outgoing id is recorded as done before the new one replaces it, so a request that is
        // overtaken still counts as finished. With id 7 current and 8 arriving, the done id
        // becomes 7 and the current id 8.
        y.focusNowDoneId = y.focusNowId;
        y.focusNowId = requestId;
        y.focusNowTime = now;
        y.focusNowSeen = y.focusNowRestarted = 0;
        // Both channels receive the command's bytes and id, but the partner has it pending only
        // when the multi-camera behaviour is 1.
        y.focusNowPending = c == ch ? 1 : (multiCamBehavior == 1 ? 1 : 0);
        if (focusNowHintFW) y.focusTrigger = 1;
      }
      return 0;
    }
    case kCmdSlavePos: Wr<i32>(a, 0, x.slaveFocusPosition); return 0;
    case kCmdSlaveDist: Wr<i32>(a, 0, x.slaveObjectDistance); return 0;
    case kCmdMultiCam: {
      if (!need(4)) return -1;
      u32 const v = Rd<u32>(a, 0);
      if (v > 1) {
        LUMO_ERR("%s: multi-camera behaviour %u refused (0 or 1)", name, v);
        return -1;
      }
      multiCamBehavior = v;
      // Kept as the inverse of the behaviour: 0 makes the slave independent, 1 does not.
      slaveIndependent = v == 0;
      return 0;
    }
    case kCmdSpeedTable: {
      if (!need(8)) return -1;
      u8 const* t = reinterpret_cast<u8 const*>(uintptr_t(Rd<u64>(a, 0)));
      if (t == nullptr) return -1;
      u32 v[2 * kSpeedEntries];
      // The table is copied before it is checked, so the values tested are the values stored, and
      // a refused table leaves the channel's old one in place. Each entry is a pair of numbers
      // from 1 to 128, which is why the log divides the index by two: value 5 belongs to entry 2.
      memcpy(v, t, sizeof v);
      for (u32 i = 0; i < 2 * kSpeedEntries; ++i)
        if (v[i] == 0 || v[i] > 128) {
          LUMO_ERR("%s: ch %lu, peak-tracking speed table refused (entry %u: %u)", name, ch, i / 2, v[i]);
          return -1;
        }
      memcpy(x.speedTable, v, sizeof v);
      // The core is handed the channel's own checked copy, not the caller's table.
      x.core.SetPeakTrackingSpeedTable(x.speedTable);
      return 0;
    }
    default: return -1;
  }
}
