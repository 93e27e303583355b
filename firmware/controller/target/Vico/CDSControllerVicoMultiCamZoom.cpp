// Zoom of cameras that run together: the host's multi-camera zoom entries
// are gathered into synchronised groups, and each group's crops reach image
// capture in one update so that every member changes at the same frame.
#include <string.h>

#include <initializer_list>

#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/Vico/CDSControllerVicoZoomMath.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CICQueryRecords.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

constexpr u32 kEntriesMax = 6;
constexpr u32 kMembersMax = 4;
constexpr u32 kEntryBytes = 308;
constexpr u32 kApplyNowAt = 296;

void Add(sSyncGroupZoomFactor* g, u16 channel, u16 const factors[3], u8 flag) {
  if (g->count >= kMembersMax) {
    LUMO_ERROR(1, "multi-cam zoom: group full, channel %u left out\n", channel);
    return;
  }
  g->channel[g->count] = channel;
  memcpy(g->factors[g->count], factors, 3 * sizeof(u16));
  g->flags[g->count] = flag;
  g->count++;
}

}  // namespace

int CDSControllerVico::ProcessMulitCamZoomCommand(void* cmd, u8 const* flags) {
  if (cmd == nullptr || flags == nullptr) return -1;
  u8 const* c = static_cast<u8 const*>(cmd);
  u32 count = CIspCmdRead16(c, 8);
  if (count > kEntriesMax) count = kEntriesMax;
  u32 bootArg = 0;
  bool ownGroupFor4 = CEnvironment::instance != nullptr && CEnvironment::instance->BootArg(16, &bootArg) == 0 &&
                      (bootArg & 2) != 0;
  sSyncGroupZoomFactor rest = {}, four = {}, pair = {};
  for (u32 i = 0; i < count; i++) {
    u16 e[4];
    for (u32 k = 0; k < 4; k++) e[k] = CIspCmdRead16(c, 10 + 8 * i + 2 * k);
    for (u32 k = 1; k < 4; k++)
      if (e[k] <= 1024) e[k] = 1024;
    sDSCChannelInfo* r = ChannelRecord(e[0]);
    if (r == nullptr) {
      LUMO_ERR("[%s] multi-cam zoom: no channel %u\n", name, e[0]);
      continue;
    }
    r->multiCamZoomPending = 1;
    memcpy(r->multiCamZoomEntry, e, sizeof e);
    if (r->rawReprocessSelector == 2) r->multiOutputKeep = 0;
    if (e[0] == 2 || e[0] == 3)
      Add(&pair, e[0], e + 1, flags[i]);
    else if (e[0] == 4 && ownGroupFor4)
      Add(&four, e[0], e + 1, flags[i]);
    else
      Add(&rest, e[0], e + 1, flags[i]);
  }
  int result = 0;
  for (sSyncGroupZoomFactor const* g : {&rest, &four, &pair})
    if (g->count != 0) result |= ProcessSyncGroupZoomCommand(g);
  return result;
}

int CDSControllerVico::ProcessSyncGroupZoomCommand(sSyncGroupZoomFactor const* g) {
  if (g == nullptr) return -1;
  u16 const one[2] = {1024, 1024};
  int result = ApplySynchronziedZoomFactor(g, one);
  for (u32 m = 0; m < g->count && m < kMembersMax; m++) {
    sDSCChannelInfo* r = ChannelRecord(g->channel[m]);
    if (r == nullptr) continue;
    if (!r->startedFlag) {
      memcpy(r->zoomFactors.pending, g->factors[m], sizeof r->zoomFactors.pending);
      r->zoomFactors.perOutput = 1;
    }
    Print("[%s] CH = %d  Set multi-cam zoom factor [BES %.2f AUX %.2f YCC %.2f]\n", name, (int)g->channel[m],
          (double)g->factors[m][0] / 1024.0, (double)g->factors[m][1] / 1024.0, (double)g->factors[m][2] / 1024.0);
  }
  return result;
}

int CDSControllerVico::ApplySynchronziedZoomFactor(sSyncGroupZoomFactor const* g, u16 const factors[2]) {
  if (g == nullptr) return -1;
  (void)factors;
  // One 308-byte entry per member: the channel, then its zoom update; the
  // update's byte 292 asks for it at once instead of at the group's frame.
  static_assert(sizeof(sZoomParam) + 4 == kEntryBytes, "multi-camera zoom entry");
  u8* record = static_cast<u8*>(_lumoCalloc(kMembersMax, kEntryBytes));
  if (record == nullptr) return -1;
  bool built[kMembersMax] = {};
  u8 n = 0;
  int result = 0;
  CICBase* ic = nullptr;
  for (u32 m = 0; m < g->count && m < kMembersMax; m++) {
    sDSCChannelInfo* r = ChannelRecord(g->channel[m]);
    if (r == nullptr) continue;
    u8* e = record + n * kEntryBytes;
    sZoomParam p;
    if (ZoomUpdateBuild(g->channel[m], g->factors[m], false, false, true, &p) != 0) {
      result = -1;
      continue;
    }
    e[0] = (u8)g->channel[m];
    memcpy(e + 4, &p, sizeof p);
    e[kApplyNowAt] = g->flags[m];
    built[m] = true;
    n++;
    if (ic == nullptr) ic = static_cast<CICBase*>(r->imageCapture);
  }
  if (n != 0) result |= ic != nullptr ? ic->MultiCamZoomUpdate(n, record) : -1;
  _lumoFree(record);
  // Each member's front scaler takes its zoomed crop, as a single zoom's does.
  for (u32 m = 0; m < g->count && m < kMembersMax; m++)
    if (built[m]) {
      sDSCChannelInfo* r = ChannelRecord(g->channel[m]);
      result |= FESZoomProgram(r);
      StatZoomFollow(r);
    }
  return result;
}
