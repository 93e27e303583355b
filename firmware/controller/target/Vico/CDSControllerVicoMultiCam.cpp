// Multi-camera sessions: the session command groups channels for the frame
// history (which pairs their frames), AE and AWB (which follow the session's
// first member) and processing control's master/slave control.
#include <string.h>

#include "common/controller/target/CDSControllerBaseFilters.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/CICBase.h"
#include "lumo/CLogger.h"

using namespace dscfilters;

namespace {

// The session command: a u16 session count at byte 36, then per session 8
// bytes from byte 40 (u16 reserved, u16 channel mask, u32 kind).
constexpr u32 kSessionCountAt = 36, kSessionsAt = 40, kSessionBytes = 8;
constexpr u32 kKindSync = 1;
constexpr u32 kPropFirstMember = 0x535;
constexpr u32 kFvPropMultiCam = 0xD01;
constexpr u8 kSessionTableEntries = 4;  // what AE and AWB take: the session table's form

u16 Read16(u8 const* p, u32 at) {
  u16 v;
  memcpy(&v, p + at, sizeof v);
  return v;
}
u32 Read32(u8 const* p, u32 at) {
  u32 v;
  memcpy(&v, p + at, sizeof v);
  return v;
}

}  // namespace

int CDSControllerVico::EnableMultiCamSession(bool on, void const* session) {
  if (!on) {
    multiCameraSession = 0;
    for (unsigned long c = 0; c < kSyncChannels; c++) {
      if (!(activeChannelMask & (1u << c))) continue;
      if (!SensorAvailableGet(c)) {
        LUMO_WRN("\"\x1b[31mFATAL: ch[%d] sensor not available\x1b[39m\"", (int)c);
        continue;
      }
      if (CAENorrow* ae = AE(imageFlow, c)) ae->MultiCamSessionSet(c, kSessionTableEntries, nullptr);
      if (CAWBNorrow* awb = AWB(imageFlow, c)) awb->MultiCamSessionSet(c, kSessionTableEntries, nullptr);
      StreamFlowPostStop(c);
    }
    if (frameHistory != nullptr) frameHistory->MultiCamSessionsCreate(false, kSyncChannels, syncGroupMasks, syncGroupOfEachChannel);
    // The session's master/slave control ends with it: processing control
    // no longer holds the former members as master and slaves.
    if (processingControl != nullptr) processingControl->MSControlEnable(0);
    syncChannelCount = 0;
    activeChannelMask = 0;
    syncGroupCount = 0;
    for (u8& g : syncGroupOfEachChannel) g = kNoSyncGroup;
    for (u32& m : syncGroupMasks) m = 0;
    faceDetectionOnChannel3 = 0;
    return 0;
  }
  u8 const* cmd = static_cast<u8 const*>(session);
  if (cmd == nullptr) return -1;
  u32 const count = Read16(cmd, kSessionCountAt);
  // The tables hold three sessions of six channels: a command beyond them
  // is refused whole.
  if (count > kSyncGroups) {
    LUMO_ERR("%s: %u multi-camera sessions refused, at most %u", name, count, (u32)kSyncGroups);
    return -1;
  }
  for (u32 s = 0; s < count; s++) {
    u8 const* e = cmd + kSessionsAt + s * kSessionBytes;
    if (Read32(e, 4) == kKindSync && (Read16(e, 2) >> kSyncChannels) != 0) {
      LUMO_ERR("%s: session %u names channels %#x beyond channel %u: refused", name, s, Read16(e, 2),
               (u32)kSyncChannels - 1);
      return -1;
    }
  }
  multiCameraSession = 1;
  for (unsigned long c = 0; c < 4; c++) syncGroupOfEachChannel[c] = kNoSyncGroup;
  syncGroupCount = count;
  for (u32 s = 0; s < count; s++) {
    u8 const* e = cmd + kSessionsAt + s * kSessionBytes;
    u16 const mask = Read16(e, 2);
    u32 const kind = Read32(e, 4);
    syncGroupMasks[s] = 0;
    if (kind != kKindSync) {
      // Another kind configures nothing, but for the single session of the
      // front pair, which moves face detection to channel 3.
      if (count == 1 && mask == 0x0C) faceDetectionOnChannel3 = 1;
      continue;
    }
    bool first = true;
    for (unsigned long c = 0; c < kSyncChannels; c++) {
      if (!(mask & (1u << c))) continue;
      syncGroupOfEachChannel[c] = (u8)s;
      syncGroupMasks[s] |= 1u << c;
      if (first) {
        if (CICBase* ic = IC(imageFlow, c)) ic->PropertyWrite(c, kPropFirstMember, (u32)c);
        first = false;
      }
    }
    for (unsigned long c = 0; c < kSyncChannels; c++) {
      if (!(mask & (1u << c))) continue;
      if (CAENorrow* ae = AE(imageFlow, c)) ae->MultiCamSessionSet(c, kSessionTableEntries, syncGroupOfEachChannel);
      if (CAWBNorrow* awb = AWB(imageFlow, c))
        awb->MultiCamSessionSet(c, kSessionTableEntries, syncGroupOfEachChannel);
    }
  }
  // A: the last session of the back cameras (channels 0, 1 and 4); B: the
  // last of the front pair (2 and 3).
  u32 a = kNoSyncGroup, b = kNoSyncGroup;
  for (u32 s = 0; s < count; s++) {
    if (syncGroupMasks[s] & 0x13) a = s;
    if (syncGroupMasks[s] & 0x0C) b = s;
  }
  bool const found = a != kNoSyncGroup || b != kNoSyncGroup;
  if (frameHistory != nullptr) {
    if (found) {
      // On the first member of the session found.
      u32 const m = syncGroupMasks[a != kNoSyncGroup ? a : b];
      unsigned long ch = 0;
      while (ch < kSyncChannels && !(m & (1u << ch))) ch++;
      frameHistory->PropertyWrite(ch, kFvPropMultiCam, 1);
    }
    // The frame history keeps four channels: the first four of the table.
    frameHistory->MultiCamSessionsCreate(found, count, syncGroupMasks, syncGroupOfEachChannel);
  }
  if (processingControl != nullptr) processingControl->MSControlEnable(a != kNoSyncGroup ? syncGroupMasks[a] : 0);
  return 0;
}
