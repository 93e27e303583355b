// The frame history of synchronised cameras: frames of one exposure carry
// the same sync tag, wait in their channel's sync queue until every member
// of the group has arrived, and are then queued and sent together. The
// slave cameras take the white balance of the 3A master.
#include <string.h>

#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"

namespace {
// Taking the pointer by reference lets it null the caller's slot along with the release, so a slot
// dropped twice gives up its reference once.
inline void Drop(CBuffer*& b) {
  if (b) b->Release();
  b = nullptr;
}
// Callers test the result for null: a frame without a host record, or one whose buffer has no
// first plane, just goes without that section's update.
u8* Section(CBuffer* b, u32 s, u32 need) {
  if (!b || !b->address[0]) return nullptr;
  return CHostMetaDirectory::SectionGet(b->address[0], b->size[0], s, need);
}
bool AnyTrigger(sFramevaultFrameMeta const* f) { return f->trigger[0] || f->trigger[1] || f->trigger[2] || f->trigger[3]; }
// Tags count on modulo 2^24: a is before b when b is less than half the
// range ahead of it.
u32 TagsAhead(u32 from, u32 to) { return (to - from) & 0xFFFFFFu; }
// Equal tags are not before each other, and neither are two tags exactly 0x800000 apart. The wrap
// is covered: from 0xFFFFFF to 1 the distance is 2, so 0xFFFFFF counts as before 1.
bool TagBefore(u32 a, u32 b) {
  u32 const d = TagsAhead(a, b);
  return d != 0 && d < 0x800000u;
}
}  // namespace

// A zero frames or requests argument becomes 16. The descriptor pool is shared by the channels'
// sync queues and holds kChannels times the queue depth. Allocation trouble is gathered in
// shortOfMemory and logged once at the end.
CFramevaultVodo::CFramevaultVodo(char const* name, CObject* parent, int priority, u32 frames, u32 requests)
    : CFramevault(name, parent, priority, frames ? frames : 16),
      stillMask(0),
      pendingMask(0),
      multiCamEnabled(0),
      groupMaster(255),
      sessionCount(0),
      channelsInSync(0),
      groupsCompleted(0),
      syncKeep(1),
      syncDepth(requests ? requests : 16),
      syncPool(new CPool((int)(kChannels * (requests ? requests : 16)), sizeof(sMSFrameDescriptor), 8)),
      pairBySyncTag(1) {
  // Zero is a valid channel and a valid session index, so after the clearing the session masters
  // and the channel-to-session bytes are set to kNoSession; otherwise every channel would start
  // out as a member of session 0.
  memset(sync, 0, sizeof sync);
  memset(sessions, 0, sizeof sessions);
  memset(chSession, kNoSession, sizeof chSession);
  memset(groupFrames, 0, sizeof groupFrames);
  memset(groupTaken, 0, sizeof groupTaken);
  for (sSession& s : sessions) s.master = kNoSession;
  for (u32 ch = 0; ch < kChannels; ch++) {
    sync[ch].queue = new CMsgQueue(syncPool, this, syncDepth);
    sync[ch].threeAMaster = 1;
    AWBDefaults(&sync[ch].slaveAWB);
    if (sync[ch].queue == nullptr || !sync[ch].queue->Ready()) shortOfMemory = true;
  }
  if (syncPool == nullptr || !syncPool->Ready()) shortOfMemory = true;
  if (shortOfMemory) LUMO_ERR("%s: no memory for its synchronisation queues", name);
}

// Order matters: waiting entries hold buffer references and belong to syncPool, so each queue is
// emptied before it is deleted and the pool goes last.
CFramevaultVodo::~CFramevaultVodo() {
  for (u32 ch = 0; ch < kChannels; ch++) {
    SyncQueueFlush(ch);
    delete sync[ch].queue;
  }
  delete syncPool;
}

// Gains and matrix are fixed point with 4096 as 1.0, the two multipliers with 16384 as 1.0. The
// matrix rows add up to 4096, 4095 and 4097, so a neutral grey stays neutral. Both gain sets start
// equal, which agrees with multipliers of 1.0.
void CFramevaultVodo::AWBDefaults(sFramevaultAWB* a) {
  static s32 const kCCM[9] = {6876, -2423, -357, -1144, 6600, -1361, 189, -3088, 6996};
  memset(a, 0, sizeof *a);
  a->redMul = a->blueMul = 16384;
  a->cct = 4000;
  a->gains[0] = a->gains2[0] = 7611;
  a->gains[1] = a->gains2[1] = 4096;
  a->gains[2] = a->gains2[2] = 9183;
  memcpy(a->ccm, kCCM, sizeof kCCM);
  a->xy[0] = a->xy[1] = 15.5f;
}

// The slave white balance lives in this class's sync record, outside the base's reset, so it is
// put back to the defaults here; otherwise a restarted slave would begin with the last master's
// gains.
void CFramevaultVodo::ParamReset(unsigned long ch) {
  CFramevault::ParamReset(ch);
  if (ch < kChannels) AWBDefaults(&sync[ch].slaveAWB);
}

int CFramevaultVodo::Info() const {
  CLogger::Print("  sessions=%u in sync=%u still mask=%#x\n", sessionCount, channelsInSync, stillMask);
  return CFramevault::Info();
}

// Goes through every buffer slot, not just the first count of them. That relies on entries being
// zeroed when taken from the pool, and on slots whose reference was handed on being nulled
// beforehand, as SendUnpaired does.
void CFramevaultVodo::SyncEntryRelease(sMSFrameDescriptor* e) {
  if (!e) return;
  for (u64 i = 0; i < CMsgQueue::kMaxBuffers; i++) Drop(e->entry.buffRef.buffers[i]);
  syncPool->Return(e);
}

// Waiting frames are dropped here, not sent. Where they should still reach the output, the queue
// is drained through SendUnpaired instead.
void CFramevaultVodo::SyncQueueFlush(unsigned long ch) {
  if (ch >= kChannels || !sync[ch].queue) return;
  while (sEntry* e = sync[ch].queue->Get(nullptr)) SyncEntryRelease(reinterpret_cast<sMSFrameDescriptor*>(e));
}

// Tells whether the group of a waiting or arriving frame can still fill up. Another active member
// of the session counts when a frame with the tag waits in its queue, or when its last seen tag
// has not gone past this one. The frame itself is the added 1. A channel without a session can
// never complete a group.
bool CFramevaultVodo::GroupCanComplete(u32 ch, sMSFrameDescriptor* e) {
  u8 const s = chSession[ch];
  if (s >= kSessions) return false;
  u32 const tag = FvSyncTag(e->captureStatus), size = FvGroupSize(e->captureStatus);
  u32 available = 0;
  for (u32 y = 0; y < kChannels; y++) {
    if (y == ch || !(sessions[s].channelMask & (1u << y)) || !(sessions[s].activeMask & (1u << y))) continue;
    bool waiting = false;
    CMsgQueue* q = sync[y].queue;
    for (u64 i = 0, n = q->Count(); i < n && !waiting; i++) {
      sEntry* x = q->PeekByIndex(i);
      waiting = x && FvSyncTag(reinterpret_cast<sMSFrameDescriptor*>(x)->captureStatus) == tag;
    }
    // Example for a group of 2 and tag 10: a partner last seen at tag 9 may still deliver, giving
    // 1 + 1 >= 2. A partner last seen at 11 with nothing waiting will not, giving 0 + 1, and the
    // frame must go on alone. A member with no valid last tag gets the benefit of the doubt.
    if (waiting || !lastTagValid[y] || !TagBefore(tag, lastTag[y])) available++;
  }
  return available + 1 >= size;
}

// Takes each entry out once and puts back those that may still be paired. The count is read before
// the loop, so entries put back are not met again, and after a full turn the kept ones stand in
// their old order.
void CFramevaultVodo::SweepUnpaired(u32 s, u32 arriving, u32 status) {
  if (s >= kSessions) return;
  for (u32 x = 0; x < kChannels; x++) {
    if (!(sessions[s].channelMask & (1u << x))) continue;
    CMsgQueue* q = sync[x].queue;
    for (u64 i = 0, n = q->Count(); i < n; i++) {
      sMSFrameDescriptor* e = reinterpret_cast<sMSFrameDescriptor*>(q->Get(nullptr));
      if (!e) break;
      // The arriving channel's own waiting frames are given up once the new tag is 2 or more
      // ahead: a frame of tag 10 still waits when 11 arrives and goes on when 12 does. Status 0
      // carries no tag, so it moves nothing on. A tag that went back, such as 9 after 10, is
      // 0xFFFFFF ahead modulo 2^24 and moves the old frame on too.
      bool const movedOn = x == arriving && status != 0 && TagsAhead(FvSyncTag(e->captureStatus), FvSyncTag(status)) >= 2;
      if (movedOn || !GroupCanComplete(x, e))
        SendUnpaired(x, e);
      else
        q->Put(&e->entry);
    }
  }
}

// Turns a waiting entry into a group of one and passes it to the base as an ordinary frame. The
// entry is used up in either case: without metadata, or with a bad channel, it is released unsent.
void CFramevaultVodo::SendUnpaired(u32 ch, sMSFrameDescriptor* e) {
  auto& r = e->entry.buffRef;
  unsigned long const count = r.count < kSlots ? r.count : kSlots;
  sMetaData* m = count > 1 ? Meta(r.buffers[1]) : nullptr;
  if (!m || ch >= kChannels) {
    SyncEntryRelease(e);
    return;
  }
  sFramevaultFrameMeta* f = FramevaultFrameMeta(m);
  u32 const tag = FvSyncTag(e->captureStatus);
  // The group size is lowered to 1 in the frame's metadata and in the host record's copy of the
  // status word at offset 504. Both must agree, or a reader of one of them would go on expecting a
  // partner.
  f->captureStatus = FvGroupSizeSet(f->captureStatus, 1);
  f->metadataReady = 1;
  if (u8* s0 = Section(count > 2 ? r.buffers[2] : nullptr, 0, 760)) memcpy(s0 + 504, &f->captureStatus, 4);
  descr[ch].framesMarked = 1;
  unpairedFrames++;
  // One line for the first such frame of the channel and for every 256th.
  if ((unpairedCount[ch]++ & 0xFFu) == 0)
    LUMO_WRN("ch=%u: frame %u of sync tag %#x has no partner frame, sent on alone (%u so far)", ch, m->frameNumber,
             tag, unpairedCount[ch]);
  // The base takes over the entry's references and releases them.
  CBuffer* list[kSlots] = {};
  // The extra bytes are copied to the stack, and the pin and sizes to locals, because the entry
  // returns to the pool before the base is called and may be reused by then.
  u8 extra[CMsgQueue::kMaxExtra];
  unsigned long const extraSize = r.extraSize < sizeof extra ? r.extraSize : sizeof extra;
  unsigned long const pin = r.pin;
  // The references move from the entry to the list. Nulling the entry's slots keeps
  // SyncEntryRelease from releasing what the base is about to take over, and m stays valid because
  // the list still holds its buffer.
  for (unsigned long i = 0; i < count; i++) list[i] = r.buffers[i], r.buffers[i] = nullptr;
  memcpy(extra, r.extra, extraSize);
  SyncEntryRelease(e);
  if (ch <= 1) SlaveAWBProcess(m);
  // The base version is named explicitly: the virtual one would run the sync bookkeeping and the
  // sweep again for a frame that has already been through them.
  CFramevault::BufferProcessor(pin, count, list, extraSize, extra);
  MultiCapWaitStep(ch);
}

// Marks one channel's part of a multi-camera still as done. pendingMask keeps the full request
// until the last bit of stillMask is gone.
void CFramevaultVodo::StillMaskStep(unsigned long ch) {
  stillMask &= ~(1u << ch);
  descr[ch].outputsDone = 0;
  if (stillMask == 0) pendingMask = 0;
}

// Takes a channel out of step with its session but leaves its membership in chSession and
// channelMask, so EnterSync can bring it back. Callers that rebuild the sessions must call this
// first, since it finds the counts to lower through the old chSession.
void CFramevaultVodo::LeaveSync(unsigned long ch) {
  u8 s = chSession[ch];
  lastTagValid[ch] = 0;
  // A still waiting for the next group of this channel's session can no
  // longer get one (its members are no longer all in sync, and a member
  // that comes back starts a new exchange): it is dropped and the machine
  // is idle again, so later stills are served.
  if (multiCapState == 2 && sync[ch].inSync && s < kSessions && groupMaster < kChannels &&
      chSession[groupMaster] == s) {
    LUMO_WRN("ch=%lu left sync: the multi-camera still of ch=%u waiting for a group is dropped", ch,
             (unsigned)groupMaster);
    // The collected frames go first, then the frame the still was started with. That one is
    // released only if it was taken out of its queue; one merely looked at still belongs to the
    // queue.
    GroupRelease();
    if (current && currentTaken) ReleaseOneFrame(current);
    current = nullptr;
    groupMaster = kNoSession;
    multiCapState = 0;
  }
  // The inSync flag guards the counters, so a second call for the same channel changes neither
  // channelsInSync nor the session's activeCount.
  if (sync[ch].inSync) {
    sync[ch].inSync = 0;
    if (channelsInSync) channelsInSync--;
    if (s < kSessions) {
      if (sessions[s].activeMask & (1u << ch)) {
        sessions[s].activeMask &= ~(1u << ch);
        if (sessions[s].activeCount) sessions[s].activeCount--;
      }
      // With the master gone the session has none, and a multi-camera still is refused until a
      // frame of a complete group names a new one in BufferProcessor.
      if (sessions[s].master == ch) sessions[s].master = kNoSession;
    }
  }
  if (groupFrames[ch]) {
    ReleaseOneFrame(groupFrames[ch]);
    groupFrames[ch] = nullptr;
  }
}

// Does nothing for a channel without a session or one already in sync, which keeps the counters in
// line with the flags. channelsInSync counts over all sessions, activeCount over this one.
void CFramevaultVodo::EnterSync(unsigned long ch) {
  u8 s = chSession[ch];
  if (s < kSessions && !sync[ch].inSync) {
    sync[ch].inSync = 1;
    channelsInSync++;
    sessions[s].activeMask |= 1u << ch;
    sessions[s].activeCount++;
    CurrentSyncInfo();
  }
}

// A starting channel counts as its own 3A master from frame 0, so SlaveAWBProcess leaves an
// unlocked frame's own white balance alone until a frame says otherwise. The still masks are
// shared by all channels, so a start also cancels another camera's pending mask.
int CFramevaultVodo::ChannelStarted(unsigned long ch) {
  if (ch >= kChannels) return -1;
  EnterSync(ch);
  sync[ch].threeAMaster = 1;
  sync[ch].riseFrame = 0;
  stillMask = pendingMask = 0;
  return CFramevault::ChannelStarted(ch);
}

// Flushes the queues of the whole session, not just this channel's: the partners' waiting frames
// belong to groups that a stopped channel can no longer fill. The flush and LeaveSync come before
// the base stops the channel.
int CFramevaultVodo::ChannelStopped(unsigned long ch) {
  if (ch >= kChannels) return -1;
  SyncQueueFlush(ch);
  u8 s = chSession[ch];
  if (s < kSessions)
    for (u32 c = 0; c < kChannels; c++)
      if (sessions[s].channelMask & (1u << c)) SyncQueueFlush(c);
  LeaveSync(ch);
  CurrentSyncInfo();
  int r = CFramevault::ChannelStopped(ch);
  sync[ch].threeAMaster = 1;
  sync[ch].riseFrame = 0;
  stillMask = pendingMask = 0;
  return r;
}

// A case that returns has answered the command and set the status. A case that breaks hands it
// unchanged to the base, which is how unknown properties and bad channels reach the base's own
// handling.
int CFramevaultVodo::CmdProcessor(unsigned long id, unsigned long size, unsigned long cap, void* args) {
  sFramevaultCmdArgs* a = static_cast<sFramevaultCmdArgs*>(args);
  if (!a) return -1;
  u32 ch = a->channel;
  u8* p = a->p;
  // Read for every command, but these two words mean a property and its value only in the property
  // cases; the other commands lay out the same bytes differently.
  u32 prop, value;
  memcpy(&prop, p, 4);
  memcpy(&value, p + 4, 4);
  switch (id) {
    case kFvCmdPropertyWrite:
      if (ch >= kChannels) break;
      if (prop == kFvPropStillCaptureMask) {
        stillMask = pendingMask = value;
      } else if (prop == kFvPropMultiCamEnable) {
        multiCamEnabled = value != 0;
      } else {
        break;
      }
      a->status = 0;
      return 0;
    case kFvCmdPropertyRead:
      if (ch >= kChannels) break;
      if (prop == kFvPropStillCaptureMask) {
        memcpy(p + 4, &stillMask, 4);
      } else if (prop == kFvPropMultiCamEnable) {
        u32 v = multiCamEnabled;
        memcpy(p + 4, &v, 4);
      } else {
        break;
      }
      a->status = 0;
      return 0;
    case kFvCmdSnapShot: {
      if (ch >= kChannels) break;  // the base refuses it
      sFramevaultSnapShot r;
      memcpy(&r, p, sizeof r);
      // The settings go to every channel, not only the addressed one, because partner frames are
      // later looked up by their own channel's retain flag and sent with these parameters. A
      // request for zero frames leaves the earlier settings in place.
      if (r.frameCount != 0)
        for (u32 c = 0; c < kChannels; c++) {
          descr[c].retain = r.retain != 0;
          descr[c].captureFlags = r.captureFlags;
          descr[c].selectionType = r.selectionType;
          descr[c].outputsDone = 0;
        }
      // Bit 31 of the channel word asks for a multi-camera still; bits 16 to 30 then hold the
      // channel mask. The command itself returns 0 and the outcome travels in the status. Without
      // the bit, a nonzero request falls through to the base's single-camera capture.
      if (r.channelWord & (1u << 31)) {
        a->status = MultiSnapShotProcess(ch, r);
        return 0;
      }
      if (r.frameCount == 0) {
        // Nothing is done; the host learns that nothing was captured.
        LUMO_WRN("ch=%u: number of requested frames is zero while the multi bit is not set", ch);
        a->status = 1;
        return 0;
      }
      break;
    }
    case kFvCmdFlushMasterSlaveSyncFrames: {
      if (ch >= kChannels) {
        LUMO_ERR("%s: command %lu for channel %u refused, no such channel", Name(), id, ch);
        a->status = -1;
        return -1;
      }
      u8 s = chSession[ch];
      if (s < kSessions) {
        for (u32 c = 0; c < kChannels; c++)
          if (sessions[s].channelMask & (1u << c)) FlushFramevault(c);
      } else {
        LUMO_WRN("ch=%u is not in frame history sync, nothing flushed", ch);
      }
      LeaveSync(ch);
      a->status = 0;
      return 0;
    }
    case kFvCmdMSControlEnable: {
      u32 mask = ch & 0xF;  // the mask travels in the channel word
      // Frames waiting for partners of the old sessions go on alone.
      for (u32 c = 0; c < kChannels; c++) {
        while (sEntry* e = sync[c].queue->Get(nullptr)) SendUnpaired(c, reinterpret_cast<sMSFrameDescriptor*>(e));
        lastTagValid[c] = 0;
      }
      // Comes after the loop above, because sending the waiting frames on still works with the old
      // sessions. Afterwards a nonzero mask makes a single session with index 0: mask 5 joins
      // channels 0 and 2, and mask 0 leaves every channel without a session.
      memset(chSession, kNoSession, sizeof chSession);
      for (sSession& s : sessions) s.channelMask = 0;
      sessions[0].channelMask = mask;
      sessionCount = mask ? 1 : 0;
      for (u32 c = 0; c < kChannels; c++)
        if (mask & (1u << c)) chSession[c] = 0;
      a->status = 0;
      return 0;
    }
    case kFvCmdSuspendQueue:
      if (ch >= kChannels || !multiCamEnabled || chSession[ch] >= kSessions) break;
      {
        // The setting goes to every member of the session, so the members' histories stay aligned.
        // It is also noted as suspendByCommand, which keeps a later trigger frame from lifting the
        // suspension in MasterSlaveProcess.
        u16 v;
        memcpy(&v, p, 2);
        for (u32 c = 0; c < kChannels; c++)
          if (sessions[chSession[ch]].channelMask & (1u << c)) descr[c].suspended = descr[c].suspendByCommand = v != 0;
      }
      a->status = 0;
      return 0;
    case kFvCmdReleaseInternalBuffers:
      if (ch >= kChannels) break;
      ReleaseInternalBuffers(ch);
      a->status = 0;
      return 0;
    case kFvCmdEnqueueFrameEnable:
      if (ch >= kChannels) break;
      descr[ch].enqueueEnabled = p[0] != 0;
      a->status = 0;
      return 0;
    case kFvCmdMultiCamSessionsCreate: {
      // Argument layout: the count at byte 0, three channel masks from byte 4, and one session
      // number per channel from byte 16. The channel word serves as the enable flag. Too many
      // sessions are refused before anything changes, so the old sessions go on.
      u32 count, masks[3];
      memcpy(&count, p, 4);
      memcpy(masks, p + 4, 12);
      u8 enable = ch != 0;
      if (enable && count > kSessions) {
        LUMO_ERR("%s: %u multi-camera sessions refused, at most %u", Name(), count, (u32)kSessions);
        a->status = -1;
        return -1;
      }
      // Channels leave the sessions they were in; streaming members of
      // the new sessions are in step from their next frame on.
      for (u32 c = 0; c < kChannels; c++) {
        // Must run before chSession and the sessions are cleared: LeaveSync uses the old session
        // to drop a waiting still and to take the channel out of the counts.
        SyncQueueFlush(c);
        LeaveSync(c);
      }
      multiCamEnabled = enable;
      memset(chSession, kNoSession, sizeof chSession);
      for (sSession& s : sessions) s = sSession{};
      for (sSession& s : sessions) s.master = kNoSession;
      sessionCount = 0;
      if (enable) {
        // A session number not below count means the channel belongs to no session. Membership and
        // masks are filled in before EnterSync runs, since EnterSync ignores a channel without a
        // session.
        for (u32 c = 0; c < kChannels; c++) chSession[c] = p[16 + c] < count ? p[16 + c] : kNoSession;
        sessionCount = count;
        for (u32 s = 0; s < count; s++) sessions[s].channelMask = masks[s] & 0xF;
        for (u32 c = 0; c < kChannels; c++)
          if (ChannelActive(c)) EnterSync(c);
      }
      a->status = 0;
      return 0;
    }
    default: break;
  }
  return CFramevault::CmdProcessor(id, size, cap, args);
}

// ---- Frames ----

int CFramevaultVodo::BufferProcessor(unsigned long in, unsigned long count, CBuffer** buffers,
                                     unsigned long extraSize, void* extra) {
  // The input number packs channel and pin as channel * kInputs + pin. It is packed again below
  // with the source channel, so later steps see the frame on the camera it came from.
  unsigned long ch = in / kInputs, pin = in % kInputs;
  sMetaData* m = count > 1 ? Meta(buffers[1]) : nullptr;
  sFramevaultFrameMeta* f = m ? FramevaultFrameMeta(m) : nullptr;
  // Anything that cannot take part in a group goes straight to the base: another pin, a disabled
  // feature, a channel without a session, a frame without metadata or one marked to bypass. Beyond
  // this point f and m are not null, which the group code relies on.
  if (pin != 0 || ch >= kChannels || !multiCamEnabled || chSession[ch] >= kSessions || !f || f->syncBypass)
    return CFramevault::BufferProcessor(in, count, buffers, extraSize, extra);
  // Everything below works on the channel the frame names as its source, and on the arrival
  // channel only when that number is out of range.
  u32 src = f->sourceChannel < kChannels ? f->sourceChannel : (u32)ch;
  u8 s = chSession[src];
  u32 group = FvGroupSize(f->captureStatus);
  if (f->captureStatus != 0) {
    u32 const tag = FvSyncTag(f->captureStatus);
    // Tags that go back count from the start again (synchronisation was
    // restarted): the members' earlier tags say nothing about the new ones.
    if (lastTagValid[src] && TagBefore(tag, lastTag[src]) && s < kSessions)
      for (u32 c = 0; c < kChannels; c++)
        if (sessions[s].channelMask & (1u << c)) lastTagValid[c] = 0;
    // Must be noted before the sweep, because GroupCanComplete compares waiting tags with lastTag:
    // this frame may be what shows that an older group can no longer fill up.
    lastTag[src] = tag;
    lastTagValid[src] = 1;
  }
  // Waiting frames this one shows can no longer be paired go on first.
  SweepUnpaired(s, src, f->captureStatus);
  // Live frames carry no queue-frame flag: until one names the session's
  // master, the first member's frame of a complete group does (as the group
  // sending takes the first member when no frame has the flag).
  bool const first = s < kSessions && sessions[s].activeMask != 0 && src == (u32)__builtin_ctz(sessions[s].activeMask);
  // First means the lowest active member: with activeMask 6, channel 1. Setting masterChanged
  // makes the next complete group flush the histories of the session's members before it queues
  // its own frames.
  if (!f->queueFrame && group >= 2 && first && sessions[s].master >= kChannels) {
    sessions[s].master = (u8)src;
    sessions[s].masterChanged = 1;
  }
  if (f->queueFrame) {
    if (group >= 2 && s < kSessions && sessions[s].master != src) {
      sessions[s].master = (u8)src;
      sessions[s].masterChanged = 1;
    }
    f->stillMaster = (u8)src;
  } else {
    f->stillMaster = s < kSessions ? sessions[s].master : kNoSession;
  }
  // Only a change is acted on. When the channel becomes 3A master, the frame number is kept as
  // riseFrame, so SlaveAWBProcess goes on using the handed-over white balance until the channel's
  // own statistics reach that frame.
  if (f->threeAMaster != sync[src].threeAMaster) {
    sync[src].threeAMaster = f->threeAMaster;
    if (f->threeAMaster) sync[src].riseFrame = m->frameNumber;
  }
  descr[src].framesMarked = group;
  // Waiting makes sense only with a group of at least 2 and two channels in sync; otherwise no
  // partner would come. MasterSlaveProcess retains whatever it stores, so the references that came
  // with the call are given up here.
  if (group >= 2 && channelsInSync >= 2 && s < kSessions) {
    MasterSlaveProcess(src, src * kInputs + pin, count, buffers, extraSize, extra);
    for (unsigned long i = 0; i < count; i++)
      if (buffers[i]) buffers[i]->Release();
    return 0;
  }
  // The single-frame path. The references pass to the base, so nothing is released here. The frame
  // also counts towards the time a multi-camera still waits for a group.
  if (src <= 1) SlaveAWBProcess(m);
  int const rc = CFramevault::BufferProcessor(src * kInputs + pin, count, buffers, extraSize, extra);
  MultiCapWaitStep(src);
  return rc;
}

// Decides which members go on as a pair and writes the result as group sizes and ready marks. g is
// indexed by channel, null for an absent member, and every present one must have metadata in
// buffer 1.
void CFramevaultVodo::AssignPairedChannelsForGDE(sMSFrameDescriptor** g, u32 m) {
  if (m >= kChannels || g[m] == nullptr) return;
  auto fm = [&](u32 c) { return FramevaultFrameMeta(Meta(g[c]->entry.buffRef.buffers[1])); };
  auto host = [&](u32 c) { return g[c]->entry.buffRef.count > 2 ? g[c]->entry.buffRef.buffers[2] : nullptr; };
  // The frame's own status word takes the group size as well: processing
  // control hands the video flow a frame of a group above 1 for the depth
  // engine's pair.
  auto status = [&](u32 c, u32 size) {
    u8* s0 = Section(host(c), 0, 760);
    u32 w = FvGroupSizeSet(fm(c)->captureStatus, size);
    fm(c)->captureStatus = w;
    if (s0) memcpy(s0 + 504, &w, 4);
  };
  // The master starts out as a ready frame of its own, and the loop changes that when its depth
  // partner is in the group. Without a host record it stays that way and the other members are not
  // touched.
  descr[m].framesMarked = 1;
  fm(m)->metadataReady = 1;
  if (host(m) == nullptr) return;
  u32 const partner = DepthPartner(m);
  for (u32 c = 0; c < kChannels; c++) {
    if (!g[c] || c == m) continue;
    u32 size = descr[c].framesMarked;
    if (c == partner) {
      // The pair goes to the depth engine together: neither is ready alone.
      fm(m)->metadataReady = 0;
      fm(c)->metadataReady = 0;
      // The pair has size 2, except when the partner has a nonzero slaveProcMode and the master's
      // frame is for preview only: then both say 1. The master takes the same number, so the two
      // frames always agree.
      size = descr[c].slaveProcMode != 0 && g[m]->previewOnly ? 1 : 2;
      descr[m].framesMarked = size;
    } else if (m <= 1) {
      size = 1;
      fm(c)->metadataReady = 1;
    }
    descr[c].framesMarked = size;
    status(c, size);
  }
  // Written last, because the loop may have changed the master's framesMarked; writing it earlier
  // would leave the old size in its status word.
  status(m, descr[m].framesMarked);
}

// Either parks the arriving frame until its group is full, or completes the group, queues its
// frames in the histories and sends them. It needs what BufferProcessor has checked: metadata in
// buffers[1], a channel with a session and a group size of at least 2. The caller keeps its own
// references.
int CFramevaultVodo::MasterSlaveProcess(unsigned long ch, unsigned long in, unsigned long count, CBuffer** buffers,
                                        unsigned long extraSize, void* extra) {
  sFramevaultFrameMeta* f = FramevaultFrameMeta(Meta(buffers[1]));
  u32 tag = FvSyncTag(f->captureStatus);
  // The arriving frame is one of the group, so a size of 3 leaves 2 partners to find. The search
  // stops as soon as this reaches 0.
  u32 missing = FvGroupSize(f->captureStatus) - 1;
  u32 mask = sessions[chSession[ch]].channelMask;
  sMSFrameDescriptor* partner[kChannels] = {};
  auto entryTag = [](sEntry* e) { return FvSyncTag(reinterpret_cast<sMSFrameDescriptor*>(e)->captureStatus); };
  // Partner search among the session's channels.
  for (u32 c = 0; c < kChannels && missing; c++) {
    CMsgQueue* q = sync[c].queue;
    u64 n = q->Count();
    if (c == ch) {
      // The channel's own queue is turned once just to report a repeated tag. Each entry goes back
      // in, so content and order stay as they were.
      for (u64 i = 0; i < n; i++) {
        sEntry* e = q->Get(nullptr);
        if (entryTag(e) == tag) LUMO_ERR("ch=%ld, received two frames with the same syncTag=%#x!!!", (long)ch, tag);
        q->Put(e);
      }
      continue;
    }
    if (!(mask & (1u << c))) continue;
    for (u64 i = 0; i < n; i++) {
      sEntry* e = q->Get(nullptr);
      if (entryTag(e) == tag) {
        partner[c] = reinterpret_cast<sMSFrameDescriptor*>(e);
        missing--;
        break;
      }
      q->Put(e);
    }
  }
  // The channel keeps only its newest waiting frame (sync keep), and none
  // once its newer frame completes a group: the older ones go on alone,
  // ahead of it.
  while (sync[ch].queue->Count() >= (missing ? syncKeep : 1))
    SendUnpaired((u32)ch, reinterpret_cast<sMSFrameDescriptor*>(sync[ch].queue->Get(nullptr)));
  sMSFrameDescriptor* e = static_cast<sMSFrameDescriptor*>(syncPool->Get());
  // Partners already taken out go back to their queues, otherwise they would be in no queue and
  // never be released. The arriving frame has not been retained yet, so the caller's release lets
  // it go.
  if (!e) {
    LUMO_ERR("ch=%lu: sync pool empty, frame dropped", ch);
    for (u32 c = 0; c < kChannels; c++)
      if (partner[c]) sync[c].queue->Put(&partner[c]->entry);
    return -1;
  }
  // The zeroing is needed: SyncEntryRelease looks at every slot, and slots beyond count must read
  // as null.
  memset(e, 0, sizeof *e);
  e->entry.type = CLIST_MSG_BUFFREF;
  e->entry.buffRef.pin = in;
  e->entry.buffRef.count = count < kSlots ? count : kSlots;
  for (u64 i = 0; i < e->entry.buffRef.count; i++) {
    e->entry.buffRef.buffers[i] = buffers[i];
    if (buffers[i]) buffers[i]->Retain();
  }
  e->entry.buffRef.extraSize = extraSize < CMsgQueue::kMaxExtra ? extraSize : CMsgQueue::kMaxExtra;
  if (extra) memcpy(e->entry.buffRef.extra, extra, e->entry.buffRef.extraSize);
  // A copy in the entry lets the queue searches compare tags without opening each frame's
  // metadata.
  e->captureStatus = f->captureStatus;
  HueMapRefresh(&descr[ch], f, buffers, count);

  // Example for a size of 3: one partner was found, one is still missing, so the found one goes
  // back to wait. This comes before GroupCanComplete is asked, because that counts a partner by
  // the entry waiting in its queue.
  if (missing) {
    for (u32 c = 0; c < kChannels; c++)
      if (partner[c]) sync[c].queue->Put(&partner[c]->entry);
    // A member it needs has already gone past its tag: it would wait for
    // ever.
    if (!GroupCanComplete((u32)ch, e))
      SendUnpaired((u32)ch, e);
    else
      sync[ch].queue->Put(&e->entry);
    return 0;
  }

  // From here the group is complete and its entries are in no queue: g owns them until they are
  // sent or dropped below.
  sMSFrameDescriptor* g[kChannels] = {};
  for (u32 c = 0; c < kChannels; c++) g[c] = partner[c];
  g[ch] = e;
  groupsCompleted++;
  auto fm = [&](u32 c) { return FramevaultFrameMeta(Meta(g[c]->entry.buffRef.buffers[1])); };
  auto host = [&](u32 c) { return g[c]->entry.buffRef.count > 2 ? g[c]->entry.buffRef.buffers[2] : nullptr; };
  u32 master = kNone, threeA = kNone;
  for (u32 c = 0; c < kChannels; c++) {
    if (!g[c]) continue;
    if (fm(c)->queueFrame && master == kNone) master = c;
    if (fm(c)->threeAMaster && threeA == kNone) threeA = c;
  }
  // A group with no frame asking to be queued: the session's master leads,
  // else the lowest member.
  if (master == kNone) {
    u8 sm = sessions[chSession[ch]].master;
    master = sm < kChannels && g[sm] ? sm : kNone;
    for (u32 c = 0; c < kChannels && master == kNone; c++)
      if (g[c]) master = c;
  }
  sFramevaultFrameMeta* mf = fm(master);
  u32 N = 0;
  for (u32 c = 0; c < kChannels; c++) {
    if (!g[c]) continue;
    sFramevaultFrameMeta* cf = fm(c);
    // The values stay in the channel's descriptor, so frames without valid information keep using
    // the last ones received. A frame that asks to be queued turns enqueueing on whatever its
    // information says.
    if (cf->mcInfoValid) {
      descr[c].enqueueEnabled = cf->mcInfoEnqueue || cf->queueFrame;
      for (auto const& i : cf->mcInfo)
        if (i.channel == c) descr[c].slaveProcMode = i.value;
    }
  }
  // Counts the frames that go on as one set: the master and members with slaveProcMode 0, with
  // channels 2 and 3 left out. Master 0 with channel 1 in mode 0 gives 2; in any other mode it
  // gives 1 and both later go on singly.
  for (u32 c = 0; c < kChannels; c++)
    if (g[c] && c != 2 && c != 3 && (c == master || descr[c].slaveProcMode == 0)) N++;
  for (u32 c = 0; c < kChannels; c++) {
    if (!g[c]) continue;
    fm(c)->stillMaster = (u8)master;
    if (c != master && host(master) && host(c) && FvStreamingMode(Meta(g[c]->entry.buffRef.buffers[1])) == 1) {
      u8* s34 = Section(host(master), 34, kHostMetaGroupSectionSize);
      if (s34) {
        // The count is read from the section again for each slave, so entries are appended one
        // after the other. A full section takes no further entry and the count stops at
        // kHostMetaGroupEntries, which keeps the writes inside the table.
        u32 n;
        memcpy(&n, s34 + kHostMetaGroupCountOffset, 4);
        u8* s28 = Section(host(c), 28, 30);
        if (n < kHostMetaGroupEntries && s28) {
          u8* en = s34 + kHostMetaGroupEntrySize * n;
          u16 one = 1, three = 3;
          memcpy(en, &one, 2);
          memcpy(en + 136, s28 + 28, 2);
          memcpy(en + 398, &three, 2);
        }
        if (n < kHostMetaGroupEntries) n++;
        memcpy(s34 + kHostMetaGroupCountOffset, &n, 4);
      }
    }
    if (c != master) fm(c)->partnerTemperature = mf->temperature;
  }
  // Copies the last four bytes of sections 2 and 4 from the 3A master's host record to the other
  // members, so all frames of the exposure carry the same values. A section missing on either side
  // is skipped.
  if (threeA != kNone && host(threeA)) {
    u8* s2 = Section(host(threeA), 2, 1684);
    u8* s4 = Section(host(threeA), 4, 76);
    for (u32 c = 0; c < kChannels; c++) {
      if (!g[c] || c == threeA || !host(c)) continue;
      u8* d2 = Section(host(c), 2, 1684);
      u8* d4 = Section(host(c), 4, 76);
      if (s2 && d2) memcpy(d2 + 1680, s2 + 1680, 4);
      if (s4 && d4) memcpy(d4 + 72, s4 + 72, 4);
    }
  }
  for (u32 c = 0; c < kChannels; c++)
    if (g[c] && c != 2 && c != 3) descr[c].framesMarked = (c == master || descr[c].slaveProcMode == 0) ? N : 1;

  // After a change of master the members' histories hold frames queued under the old one. They are
  // emptied before this group is queued, and the flag is cleared only at the end, once the group
  // has been sent.
  sSession& ss = sessions[chSession[master] < kSessions ? chSession[master] : chSession[ch]];
  if (ss.masterChanged)
    for (u32 c = 0; c < kChannels; c++)
      if (ss.channelMask & (1u << c)) FlushFramevault(c);

  // Queueing.
  bool trigger = AnyTrigger(mf);
  // Per channel: given holds two buffers filled in by the queueing, which the send or the drop
  // below must release. handed holds a descriptor that is in no queue and so must be sent or
  // released here; it is nulled wherever the queue owns it.
  CBuffer* given[kChannels][2] = {};
  sFrameDescriptor* handed[kChannels] = {};
  auto put = [&](u32 c, bool keep1) {
    sEntry const& x = g[c]->entry;
    return PutFrameInFramevault(c, c * kInputs, x.buffRef.count, const_cast<CBuffer**>(x.buffRef.buffers),
                                x.buffRef.extraSize, x.buffRef.extra, &given[c][0], &given[c][1], &handed[c], keep1,
                                !trigger);
  };
  // Such frames are not put in the history: the group is treated as streaming even if another
  // trigger flag is set. With a depth of 0, frames left in the master's queue are flushed in every
  // member.
  if (mf->inputMode == 5 && !mf->trigger[3]) {
    trigger = false;
    if (descr[master].depth == 0 && descr[master].queue->Count())
      for (u32 c = 0; c < kChannels; c++)
        if (g[c]) FlushFramevault(c);
  } else {
    if (trigger) {
      // A capture without retain starts from empty histories, so no older frame can be taken in
      // place of the triggered one. A trigger lifts a suspension, but not one set by command.
      for (u32 c = 0; c < kChannels; c++) {
        if (!g[c]) continue;
        if (!descr[c].retain) FlushFramevault(c);
        if (!descr[c].suspendByCommand) descr[c].suspended = 0;
      }
    }
    if (multiCapState == 2 && !trigger) {
      // A still waits for this group: every member's queue holds this
      // frame alone, whatever its enqueue setting, and the frames are taken
      // out as the group to capture, each with its own host record.
      for (u32 c = 0; c < kChannels; c++)
        if (g[c]) {
          FlushFramevault(c);
          put(c, true);
        }
      for (u32 c = 0; c < kChannels; c++) handed[c] = nullptr;
      MultiCapGroupQueued(master, g);
    } else if (put(master, false) == 1) {
      // Partners are queued only after the master's frame was, so a follower's history does not
      // grow without its master. A trigger queues them even where enqueueing is off.
      for (u32 c = 0; c < kChannels; c++)
        if (g[c] && c != master && (descr[c].enqueueEnabled || trigger)) put(c, true);
    }
    // A descriptor that went into the queue belongs to it, not to the send.
    for (u32 c = 0; c < kChannels; c++)
      if (!trigger) handed[c] = nullptr;
  }

  // White balance of the slaves from the 3A master's blocks.
  if (threeA != kNone)
    for (u32 c = 0; c < kChannels; c++)
      if (g[c] && c != threeA && fm(threeA)->channelAWB[c].valid) sync[c].slaveAWB = fm(threeA)->channelAWB[c];

  // Preview-only marks.
  g[master]->previewOnly = !trigger;
  // Example: the master has a trigger and a slave has neither multiCapture flag, so one frame is a
  // capture and the other a preview. They cannot be delivered as one group, and every member is
  // turned into a ready group of 1.
  bool broken = false;
  for (u32 c = 0; c < kChannels; c++) {
    if (!g[c] || c == master) continue;
    g[c]->previewOnly = (fm(c)->multiCapture[0] || fm(c)->multiCapture[1]) ? g[master]->previewOnly : 1;
    if (g[c]->previewOnly != g[master]->previewOnly) broken = true;
  }
  if (broken)
    for (u32 c = 0; c < kChannels; c++) {
      if (!g[c]) continue;
      fm(c)->captureStatus = FvGroupSizeSet(fm(c)->captureStatus, 1);
      descr[c].framesMarked = 1;
      fm(c)->metadataReady = 1;
    }
  if (descr[master].gdePairing) {
    if (master != 2) AssignPairedChannelsForGDE(g, master);
  } else if (master == 2) {
    // A front colour master: each host record takes its frame's status word
    // (the sync tag) and keeps the group size it already says.
    for (u32 c = 0; c < kChannels; c++) {
      if (!g[c]) continue;
      u8* s0 = Section(host(c), 0, 760);
      if (!s0) continue;
      u32 old;
      memcpy(&old, s0 + 504, 4);
      u32 w = FvGroupSizeSet(fm(c)->captureStatus, FvGroupSize(old));
      memcpy(s0 + 504, &w, 4);
    }
  } else {
    // Without pairing each member is ready at once, and its host record gets the group size worked
    // out above. Only the host copy is rewritten here; the frame's own captureStatus stays as it
    // is.
    for (u32 c = 0; c < kChannels; c++) {
      if (!g[c]) continue;
      fm(c)->metadataReady = 1;
      u8* s0 = Section(host(c), 0, 760);
      u32 w = FvGroupSizeSet(fm(c)->captureStatus, descr[c].framesMarked);
      if (s0) memcpy(s0 + 504, &w, 4);
    }
  }

  // Members outside a captured group are dropped.
  if (!g[master]->previewOnly) {
    for (u32 c = 0; c < kChannels; c++) {
      if (!g[c] || c == master) continue;
      // A zero stillMask restricts nothing. With stillMask 1 and master 0, channel 1 is dropped
      // even if its multiCapture flags are set. Everything held for the member is released before
      // its slot is nulled, so SendInOrder passes over it.
      if ((stillMask && !(stillMask & (1u << c))) || !(fm(c)->multiCapture[0] || fm(c)->multiCapture[1])) {
        if (handed[c]) ReleaseOneFrame(handed[c]);
        handed[c] = nullptr;
        Drop(given[c][0]);
        Drop(given[c][1]);
        SyncEntryRelease(g[c]);
        g[c] = nullptr;
      }
    }
  }

  u8 retain = descr[master].retain;
  bool masterFirst = !descr[master].frontCamera;
  // One exposure, one frame id: the lead camera's. A follower (its frames
  // queued as the lead's are) captures only frames of a group, so taking
  // the lead's count keeps each camera's ids rising.
  auto follower = [&](u32 c) { return fm(c)->mcInfoValid && fm(c)->mcInfoEnqueue; };
  u32 lead = master;
  for (u32 c = 0; c < kChannels && follower(lead); c++)
    if (g[c] && !follower(c)) lead = c;
  groupFrameId = Meta(g[lead]->entry.buffRef.buffers[1])->frameNumber;
  // Type 2 is sent twice: first as type 0 with retain on, so the frames outlive the first pass,
  // then as type 1 with the master's real retain setting, which lets them go.
  if (mf->captureTypeByte == 2) {
    SendInOrder(master, g, given, handed, trigger, masterFirst, 0, 1);
    SendInOrder(master, g, given, handed, trigger, masterFirst, 1, retain);
  } else {
    SendInOrder(master, g, given, handed, trigger, masterFirst, mf->captureTypeByte, retain);
  }
  // The shared frame id holds for this group alone; left set, it would stay in force for the sends
  // that follow.
  groupFrameId = kNone;
  ss.masterChanged = 0;
  return 0;
}

// Finds the frame with the same tag in another channel's history. Ownership depends on retain:
// with it the frame stays in its queue and must not be released by the caller, without it the
// frame is taken out and belongs to the caller. FSMCheckQueue records the difference in
// groupTaken.
sFrameDescriptor* CFramevaultVodo::GetSlaveFrame(unsigned long ch, u32 syncTag) {
  if (ch >= kChannels || descr[ch].queue == nullptr) return nullptr;
  ChFramevaultDescr* c = &descr[ch];
  auto tagOf = [](sFrameDescriptor* d) {
    sMetaData* m = Meta(d);
    return m ? FvSyncTag(FramevaultFrameMeta(m)->captureStatus) : kNone;
  };
  u32 const tag = FvSyncTag(syncTag);
  if (c->retain) {
    u64 const n = c->queue->Count();
    for (u64 i = 0; i < n; i++) {
      sFrameDescriptor* d = reinterpret_cast<sFrameDescriptor*>(c->queue->PeekByIndex(i));
      if (d && tagOf(d) == tag) return d;
    }
    return nullptr;
  }
  // Frames ahead of the match are released. With tags 8, 9 and 10 queued and 9 wanted, 8 is let
  // go, 9 is returned and 10 stays. If nothing matches, the queue ends up empty.
  while (sFrameDescriptor* d = reinterpret_cast<sFrameDescriptor*>(c->queue->Get(nullptr))) {
    if (tagOf(d) == tag) return d;
    ReleaseOneFrame(d);
  }
  return nullptr;
}

// ---- Multi-camera still ----

namespace {
// The multi-capture machine: (state, event) -> next state.
struct sMultiCapTransition {
  u8 state, event, next;
};
// States: 0 idle, 1 collecting the group, 2 waiting for a new group, 3 sending. Events: 0 a still
// starts, 1 the group is there, 2 it is not, 3 it has been sent. A pair not in the table changes
// nothing.
constexpr sMultiCapTransition kMultiCap[] = {{0, 0, 1}, {1, 1, 3}, {1, 2, 2}, {2, 1, 3}, {3, 3, 0}};
}  // namespace

// Starts a still on the session's master, whichever channel was addressed. It returns -1 when
// there is no session or master yet, 1 when the still was refused or found no frame, and 0
// otherwise, including a still now waiting for its group.
int CFramevaultVodo::MultiSnapShotProcess(unsigned long ch, sFramevaultSnapShot const& r) {
  // Example: channel word 0x80030000 gives 0x8003 after the shift and 3 after the mask, so
  // channels 0 and 1. Bit 31, the multi-camera mark, is cut off.
  u32 const mask = (r.channelWord >> 16) & 0x7FFF;
  u8 const s = chSession[ch];
  if (s >= kSessions || sessions[s].master >= kChannels) {
    LUMO_ERR("master channel is not determined yet for ch=%lu", ch);
    return -1;
  }
  sSession const& ss = sessions[s];
  if (mask & ~ss.activeMask)
    LUMO_ERR("channel %u is not valid for still captire channel mask 0x%x\n", (unsigned)ch, mask);
  stillMask = pendingMask = mask;
  // With no frames requested the call just sets the masks for later groups.
  if (r.frameCount == 0) return 0;
  u32 const master = ss.master;
  ChFramevaultDescr* m = Ch(master);
  // Every way out after this point goes through here, so the capture parameters spread over the
  // channels do not linger. Bit 16 of the master's capture flags keeps them, and the masks, in
  // force.
  auto finish = [&](int result) {
    if (!(m->captureFlags & (1u << 16))) {
      for (u32 c = 0; c < kChannels; c++)
        if (descr[c].queue) ResetCaptureParams(&descr[c]);
      stillMask = pendingMask = 0;
    }
    return result;
  };
  // The machine has one set of group slots, so a second still is refused while the first one
  // waits.
  if (channelsInSync < 2 || multiCapState != 0) {
    LUMO_ERR("ch=%lu: multi-camera still refused (%u in sync, machine state %u)", ch, (unsigned)channelsInSync,
             (unsigned)multiCapState);
    return finish(1);
  }
  int result = 0;
  // While set, FramesProcess takes its multi-camera path instead of the base's. It must be cleared
  // before returning, or the next single-camera still would run through the group machine.
  multiRequest = true;
  if (r.explicitList) {
    // Listed on the master's queue; the session's other channels take each
    // entry's retain and requested index, so their partners are found alike.
    result = ListedFramesProcess(master, r, ss.channelMask & ~(1u << master));
    if (result < 0) result = 1;
  } else {
    u32 idx = m->queue->Count() ? PickFramevaultFrame(master, r.timestamp) : kNone;
    if (idx == kNone) {
      result = 1;
    } else {
      // A count of zero or less, or one above maxDepth, is served as one frame. The run ends at
      // the picked frame: index 4 with 3 frames starts at 2, while index 1 with 3 frames would
      // start at -1 and is clamped to 0.
      u32 n = r.frameCount > 0 && r.frameCount <= maxDepth ? r.frameCount : 1;
      int first = (int)idx - (int)n + 1;
      FramesProcess(master, idx, first < 0 ? 0 : first, n, r.bracketingMode, 0);
    }
  }
  multiRequest = false;
  return finish(result);
}

// Walks the master's queue over the requested positions and runs the group machine once for each
// frame found. Without retain the frames are taken out from the oldest on; with retain they are
// looked at by index and stay queued.
void CFramevaultVodo::FramesProcess(unsigned long ch, u32 index, int first, u32 count, u32 mode, u32 type) {
  if (!multiRequest) {
    CFramevault::FramesProcess(ch, index, first, count, mode, type);
    return;
  }
  ChFramevaultDescr* c = Ch(ch);
  u8 const s = chSession[ch];
  u32 const others = s < kSessions ? sessions[s].channelMask & ~(1u << ch) : 0;
  // lo is the last position passed over, hi the last one captured. Index 4 with 3 frames gives lo
  // 1 and hi 4, so 2 to 4 are captured. Index 1 with 3 frames gives lo -1 and hi 2, so the run
  // reaches past the picked frame to make up the count.
  int lo = (int)index - (int)count;
  if (lo < -1) lo = -1;
  int hi = (int)index > (int)count - 1 ? (int)index : (int)count - 1;
  auto mark = [&](sFrameDescriptor* d, int pos) {
    sMetaData* md = Meta(d);
    if (md) {
      sFramevaultFrameMeta* f = FramevaultFrameMeta(md);
      f->bracketMode = mode;
      f->captureTypeByte = (u8)type;
      f->capturedFrameType = type;
      if (mode != kNone) f->bracketingCapture = 1;
    }
    if (mode == kNone || pos != first) return;
    // In a bracketed run the first frame's buffers 8 and 1 are kept in the descriptor. They are
    // retained separately because the frame itself may be released long before they are, and the
    // ones held earlier are dropped first.
    Drop(c->heldLTM);
    Drop(c->heldMeta);
    c->heldLTM = d->entry.buffRef.buffers[8];
    c->heldMeta = d->entry.buffRef.buffers[1];
    if (c->heldLTM) c->heldLTM->Retain();
    if (c->heldMeta) c->heldMeta->Retain();
  };
  auto pick = [&](sFrameDescriptor* d, bool taken, u32 pos) {
    // These members are the machine's input and must be set before event 0 is posted.
    // FSMCheckQueue runs inside that call and takes current over.
    current = d;
    currentTaken = taken;
    currentIndex = pos;
    currentType = type;
    groupMaster = (u8)ch;
    MultiCapPost(0);
  };
  if (!c->retain) {
    for (int pos = 0; pos <= hi; pos++) {
      sFrameDescriptor* d = reinterpret_cast<sFrameDescriptor*>(c->queue->Get(nullptr));
      if (!d) break;
      if (pos <= lo) {
        // The session's queues stay aligned: each loses its oldest too.
        ReleaseOneFrame(d);
        for (u32 o = 0; o < kChannels; o++)
          if (((others >> o) & 1u) && descr[o].queue)
            if (sFrameDescriptor* x = reinterpret_cast<sFrameDescriptor*>(descr[o].queue->Get(nullptr)))
              ReleaseOneFrame(x);
        continue;
      }
      mark(d, pos);
      pick(d, true, (u32)pos);
    }
  } else {
    // Positions are stable in this branch because nothing leaves the queue, so frames up to lo are
    // passed over instead of released.
    for (int pos = lo + 1; pos <= hi; pos++) {
      sFrameDescriptor* d = const_cast<sFrameDescriptor*>(QueuedFrame(ch, (unsigned long)pos));
      if (!d) continue;
      mark(d, pos);
      pick(d, false, (u32)pos);
    }
  }
}

// Runs the machine until it rests. A full still goes from 0 to 1, collects, posts 1, goes to 3,
// sends, posts 3 and is idle again, all within the call. Without a group, event 2 leaves it in
// state 2 and the call returns.
void CFramevaultVodo::MultiCapPost(u32 event) {
  // Entry actions post the next event; they run in order here.
  for (int guard = 0; guard < 8; guard++) {
    u8 next = 255;
    for (sMultiCapTransition const& t : kMultiCap)
      if (t.state == multiCapState && t.event == event) next = t.next;
    // An event the current state does not know is ignored; the state and the collected frames stay
    // as they are.
    if (next == 255) return;
    multiCapState = next;
    if (next == 2) waitFrames = 0;
    if (next == 1) {
      FSMCheckQueue();
    } else if (next == 3) {
      FSMOutputMultiCap();
    } else {
      return;
    }
    // The entry action left its event in `event` through the state it set.
    if (multiCapState == 1) {
      // FSMCheckQueue reports through the group slots: a frame in the master's slot means there is
      // something to send, even if partners are missing.
      event = groupMaster < kChannels && groupFrames[groupMaster] ? 1 : 2;
    } else if (multiCapState == 3) {
      event = 3;
    } else {
      return;
    }
  }
}

// The channels a still collects from: the session's members, narrowed by the still mask when one
// is set. The master always stays in: members 7, still mask 2 and master 0 give 7 & (2 | 1) = 3.
u32 CFramevaultVodo::GroupChannels() const {
  if (groupMaster >= kChannels) return 0;
  u8 const s = chSession[groupMaster];
  u32 m = s < kSessions ? sessions[s].channelMask : 0;
  if (stillMask) m &= stillMask | (1u << groupMaster);
  return m & ((1u << kChannels) - 1u);
}

// Releases only frames taken out of a queue; the others still belong to theirs. Every slot is
// cleared either way, so a second call has nothing to release.
void CFramevaultVodo::GroupRelease() {
  for (u32 c = 0; c < kChannels; c++) {
    if (groupFrames[c] && groupTaken[c]) ReleaseOneFrame(groupFrames[c]);
    groupFrames[c] = nullptr;
    groupTaken[c] = false;
  }
}

// Ends the wait of state 2. MasterSlaveProcess calls it right after emptying the members' queues
// and putting in this group's frames, so the frame taken from each queue is the one of this
// exposure.
void CFramevaultVodo::MultiCapGroupQueued(u32 master, sMSFrameDescriptor* const* group) {
  // The waiting still takes the group just queued: the oldest (the only)
  // frame of every member it captures, out of its queue. A member outside
  // the still mask keeps its frame queued.
  if (master >= kChannels || !group[master]) return;
  // The new group may be led by another channel than the still was started on. GroupChannels and
  // the sending both work from groupMaster, so it is updated before they are used.
  groupMaster = (u8)master;
  u32 const members = GroupChannels();
  memset(groupFrames, 0, sizeof groupFrames);
  memset(groupTaken, 0, sizeof groupTaken);
  for (u32 c = 0; c < kChannels; c++) {
    if (!group[c] || !((members >> c) & 1u) || !descr[c].queue) continue;
    groupFrames[c] = reinterpret_cast<sFrameDescriptor*>(descr[c].queue->Get(nullptr));
    groupTaken[c] = groupFrames[c] != nullptr;
  }
  if (!groupFrames[master]) {
    // The master's frame was not kept (its history is off): nothing to
    // capture, the still waits on.
    GroupRelease();
    MultiCapWaitStep(master);
    return;
  }
  currentType = 0;
  MultiCapPost(1);
}

// Bounds the wait for a group. The order of the tests matters: waitFrames rises only in state 2
// and only for the master's own frames, so partner frames do not shorten the wait. At
// kMultiCapWaitFrames the newest kept frame is captured alone.
void CFramevaultVodo::MultiCapWaitStep(u32 ch) {
  if (multiCapState != 2 || ch != groupMaster || ++waitFrames < kMultiCapWaitFrames) return;
  u32 const master = groupMaster;
  ChFramevaultDescr* mc = Ch(master);
  // Index 0 is the oldest frame, so with 3 queued the newest is at 2. An empty queue gives a null
  // frame, and the still is then dropped below and the machine goes idle.
  u64 const n = mc->queue ? mc->queue->Count() : 0;
  sFrameDescriptor* d = n ? const_cast<sFrameDescriptor*>(QueuedFrame(master, (unsigned long)(n - 1))) : nullptr;
  sMetaData* md = Meta(d);
  GroupRelease();
  if (!md) {
    LUMO_ERR("ch=%u: multi-camera still dropped: no complete group in %u frames and no frame kept", master,
             waitFrames);
    groupMaster = kNoSession;
    multiCapState = 0;
    return;
  }
  LUMO_WRN("ch=%u: no complete group in %u frames, the multi-camera still takes frame %u alone", master, waitFrames,
           md->frameNumber);
  u32 const members = GroupChannels();
  for (u32 c = 0; c < kChannels; c++)
    if (c != master && ((members >> c) & 1u)) LUMO_WRN("no frame in slave channel %zu\n", (size_t)c);
  sFramevaultFrameMeta* f = FramevaultFrameMeta(md);
  f->captureStatus = FvGroupSizeSet(f->captureStatus, 1);
  mc->framesMarked = 1;
  // Looked at, not taken: it stays in its queue as the newest frame.
  groupFrames[master] = d;
  groupTaken[master] = false;
  MultiCapPost(1);
}

// Fills the group slots for the frame in current, or leaves the master's slot null, which
// MultiCapPost reads as no group. A frame not used is released here if it had been taken out of
// its queue.
void CFramevaultVodo::FSMCheckQueue() {
  memset(groupFrames, 0, sizeof groupFrames);
  memset(groupTaken, 0, sizeof groupTaken);
  if (groupMaster >= kChannels) return;  // nothing to collect: waits
  u32 const master = groupMaster;
  ChFramevaultDescr* mc = Ch(master);
  u32 const members = GroupChannels();
  // Takes the frame over and clears the member, so a later LeaveSync cannot release it a second
  // time.
  sFrameDescriptor* cur = current;
  current = nullptr;
  // Waiting starts with empty histories across the session, so the still can only be served by
  // frames that arrive from now on.
  auto waitForNext = [&] {
    u8 const s = chSession[master];
    if (s < kSessions)
      for (u32 c = 0; c < kChannels; c++)
        if (sessions[s].channelMask & (1u << c)) FlushFramevault(c);
  };
  sMetaData* cm = Meta(cur);
  if (!cur || !cm) {
    if (cur && currentTaken) ReleaseOneFrame(cur);
    waitForNext();
    return;
  }
  sFramevaultFrameMeta* cf = FramevaultFrameMeta(cm);
  if (pairBySyncTag) {
    u32 const size = FvGroupSize(cf->captureStatus);
    mc->framesMarked = size;
    // A frame that belongs to no group has no partner to look for. It is given up and the still
    // waits for the next full group.
    if (size < 2) {
      if (currentTaken) ReleaseOneFrame(cur);
      waitForNext();
      return;
    }
    groupFrames[master] = cur;
    groupTaken[master] = currentTaken;
    u32 const tag = FvSyncTag(cf->captureStatus);
    for (u32 c = 0; c < kChannels; c++) {
      if (c == master || !((members >> c) & 1u)) continue;
      // A missing partner does not stop the still here: the size goes down by one, from 3 to 2 for
      // example, and the remaining frames are sent.
      sFrameDescriptor* d = GetSlaveFrame(c, tag);
      if (!d) {
        LUMO_WRN("no frame in slave channel %zu\n", (size_t)c);
        if (mc->framesMarked) mc->framesMarked--;
        continue;
      }
      groupFrames[c] = d;
      groupTaken[c] = !descr[c].retain;
      if (sMetaData* md = Meta(d)) FramevaultFrameMeta(md)->bracketMode = cf->bracketMode;
    }
    // The frames say how many of them come: a missing partner lowers the
    // group size they carry to the host too, not only the count kept here
    // (which reaches the record of a retained frame alone).
    cf->captureStatus = FvGroupSizeSet(cf->captureStatus, mc->framesMarked);
    for (u32 c = 0; c < kChannels; c++)
      if (c != master && groupFrames[c]) {
        descr[c].framesMarked = mc->framesMarked;
        if (sMetaData* md = Meta(groupFrames[c]))
          FramevaultFrameMeta(md)->captureStatus = FvGroupSizeSet(FramevaultFrameMeta(md)->captureStatus, mc->framesMarked);
      }
    return;
  }
  // Pairing by queue position instead of tag: a retained history is looked at by currentIndex, any
  // other gives up its oldest frame. Unlike the tag path this is all or nothing: one missing
  // partner releases the group and the still waits.
  groupFrames[master] = cur;
  groupTaken[master] = currentTaken;
  for (u32 c = 0; c < kChannels; c++) {
    if (c == master || !((members >> c) & 1u)) continue;
    bool const look = descr[c].retain != 0;
    sFrameDescriptor* d = look           ? const_cast<sFrameDescriptor*>(QueuedFrame(c, currentIndex))
                          : descr[c].queue ? reinterpret_cast<sFrameDescriptor*>(descr[c].queue->Get(nullptr))
                                           : nullptr;
    if (!d || !Meta(d)) {
      if (d && !look) ReleaseOneFrame(d);
      // Lowered before GroupRelease, because that may release the master's frame and with it the
      // metadata cf points into.
      u32 size = FvGroupSize(cf->captureStatus);
      if (size >= 2) cf->captureStatus = FvGroupSizeSet(cf->captureStatus, size - 1);
      GroupRelease();
      waitForNext();
      return;
    }
    groupFrames[c] = d;
    groupTaken[c] = !look;
  }
  // Runs only once all partners are found, so each of them can take the master's final group size
  // and bracket mode.
  for (u32 c = 0; c < kChannels; c++) {
    if (c == master || !groupFrames[c]) continue;
    sFramevaultFrameMeta* f = FramevaultFrameMeta(Meta(groupFrames[c]));
    f->captureStatus = FvGroupSizeSet(f->captureStatus, FvGroupSize(cf->captureStatus));
    f->bracketMode = cf->bracketMode;
  }
}

// Sends the collected group and empties the slots. The master goes first, except with a front
// camera as master, where it goes last.
void CFramevaultVodo::FSMOutputMultiCap() {
  u32 const master = groupMaster;
  if (master >= kChannels) return;
  ChFramevaultDescr* mc = Ch(master);
  auto send = [&](u32 c, u32 type) {
    sFrameDescriptor* d = groupFrames[c];
    if (!d) return;
    // Every frame goes out through the master's channel; one taken out of
    // its queue and not sent is released.
    // A frame only looked at stays in its queue: sent as retained.
    u8 const keep = mc->retain;
    if (!groupTaken[c]) mc->retain = 1;
    if (CaptureProcess(mc, d, type, master) < 0 && groupTaken[c]) ReleaseOneFrame(d);
    mc->retain = keep;
  };
  auto sendAll = [&](u32 type) {
    bool const masterFirst = !mc->frontCamera;
    if (masterFirst) send(master, type);
    for (u32 c = 0; c < kChannels; c++)
      if (c != master) send(c, type);
    if (!masterFirst) send(master, type);
  };
  if (groupFrames[master] || mc->frontCamera) {
    sMetaData* mm = Meta(groupFrames[master]);
    // One exposure, one frame id: the partners leave with the master's.
    groupFrameId = mm ? mm->frameNumber : kNone;
    if (mm && FramevaultFrameMeta(mm)->captureTypeByte == 2) {
      // Main and SIFR: every frame as the main frame, kept in its queue for
      // the second pass, then every frame as the SIFR frame.
      u8 keep[kChannels];
      // The first pass must leave the frames alive for the second. So retain is switched on for
      // the members with a frame, and groupTaken is cleared, which keeps a failed send from
      // releasing a frame that is still needed.
      for (u32 c = 0; c < kChannels; c++) keep[c] = descr[c].retain;
      for (u32 c = 0; c < kChannels; c++)
        if (groupFrames[c]) descr[c].retain = 1;
      bool taken[kChannels];
      memcpy(taken, groupTaken, sizeof taken);
      memset(groupTaken, 0, sizeof groupTaken);
      sendAll(0);
      memcpy(groupTaken, taken, sizeof taken);
      // The second pass runs with the master's own retain setting for the whole group and with
      // groupTaken restored, so a frame that cannot be sent is now released.
      for (u32 c = 0; c < kChannels; c++)
        if (groupFrames[c]) descr[c].retain = keep[master];
      sendAll(1);
    } else {
      sendAll(currentType);
    }
    groupFrameId = kNone;
  }
  // The sent frames are no longer this machine's to release, so the slots are cleared without
  // releasing anything.
  memset(groupFrames, 0, sizeof groupFrames);
  memset(groupTaken, 0, sizeof groupTaken);
  groupMaster = kNoSession;
}

void CFramevaultVodo::SendInOrder(u32 master, sMSFrameDescriptor** g, CBuffer* given[][2], sFrameDescriptor** handed,
                                  bool captured, bool masterFirst, u32 type, u8 retain) {
  auto fm = [&](u32 c) { return FramevaultFrameMeta(Meta(g[c]->entry.buffRef.buffers[1])); };
  // The master's flags, read before its entry may leave the group.
  u8 masterTrigger = g[master] ? fm(master)->trigger[3] : 0;
  u8 masterFollowUp = g[master] ? fm(master)->followUpRequest : 0;
  auto one = [&](u32 c) {
    if (!g[c]) return;
    fm(c)->capturedFrameType = type;
    descr[c].retain = retain;
    if (c != master) {
      // A preview frame of a slave with its own processing mode goes without a hue map. Any other
      // slave takes over the master's trigger and follow-up request, so the group is treated alike
      // downstream.
      if (g[c]->previewOnly && descr[c].slaveProcMode != 0) {
        fm(c)->hueMap = 0;
      } else {
        fm(c)->trigger[3] = masterTrigger;
        fm(c)->followUpRequest = masterFollowUp;
      }
    }
    sMSFrameDescriptor* e = g[c];
    // Streamed frames and finished captures leave the group; the main-frame
    // pass of a main-and-SIFR capture keeps its members for the SIFR pass.
    bool stays = !e->previewOnly && fm(c)->captureTypeByte == 2 && type == 0;
    // May return the entry to the pool, which is why the decision whether it stays is made before
    // the call. A nulled slot keeps a later pass from sending the member again.
    SendOneFrInSyncGroup(c, e, e->previewOnly, given[c], &handed[c], master, captured);
    if (!stays) g[c] = nullptr;
  };
  if (masterFirst) one(master);
  for (u32 c = 0; c < kChannels; c++)
    if (c != master) one(c);
  if (!masterFirst) one(master);
}

// Sends one member, as a preview or as a capture, and then releases its entry and the two given
// buffers. The first pass of a type 2 capture is different: it returns early and leaves the entry,
// the buffers and the descriptor for the second pass.
void CFramevaultVodo::SendOneFrInSyncGroup(u32 ch, sMSFrameDescriptor* e, bool streaming, CBuffer** given,
                                           sFrameDescriptor** handed, u32, bool captured) {
  sEntry& x = e->entry;
  sMetaData* m = Meta(x.buffRef.buffers[1]);
  if (m) SlaveAWBProcess(m);
  if (streaming) {
    OutputPreviewFrame(ch, x.buffRef.pin, x.buffRef.count, x.buffRef.buffers, x.buffRef.extraSize, x.buffRef.extra,
                       given[0], given[1]);
    // After a trigger the descriptor belongs to the send and not to the queue, so a member that is
    // only previewed must give it back here.
    if (*handed && captured) ReleaseOneFrame(*handed);
    *handed = nullptr;
  } else {
    sFrameDescriptor* d;
    // Where the frame to capture comes from: a group without a trigger takes it from the queue. A
    // triggered one uses the handed descriptor when retain is on or the queue is empty, and the
    // queue's oldest frame otherwise.
    if (!captured) {
      d = reinterpret_cast<sFrameDescriptor*>(descr[ch].queue->Get(nullptr));
    } else if (descr[ch].retain || descr[ch].queue->Count() == 0) {
      d = *handed;
      *handed = nullptr;
    } else {
      d = reinterpret_cast<sFrameDescriptor*>(descr[ch].queue->Get(nullptr));
    }
    if (d) {
      // Read before CaptureProcess, which may let go of the frame that holds the metadata.
      bool sifrPass = m && FramevaultFrameMeta(m)->captureTypeByte == 2 && FramevaultFrameMeta(m)->capturedFrameType == 0;
      if (CaptureProcess(&descr[ch], d, m ? FramevaultFrameMeta(m)->capturedFrameType : 0, ch) < 0) {
        ReleaseOneFrame(d);  // not sent: its buffers go back rather than stay out of every queue
      } else if (sifrPass) {
        *handed = d;  // kept for the SIFR pass
        return;
      }
    }
  }
  Drop(given[0]);
  Drop(given[1]);
  SyncEntryRelease(e);
}

// Gives a slave's frame the white balance last handed over by the 3A master, or the defaults if
// none came yet. It writes the frame's gains, matrix and normalised gains, and records in
// awbFromMaster which source was used.
void CFramevaultVodo::SlaveAWBProcess(sMetaData* m) {
  sFramevaultFrameMeta* f = FramevaultFrameMeta(m);
  u32 src = f->sourceChannel < kChannels ? f->sourceChannel : 0;
  sSyncRecord& r = sync[src];
  // A master keeps its own result only when that was computed at or after the frame on which it
  // became master, and is not locked. Until then it goes on with the handed-over values, which
  // avoids a jump in colour at the change of master.
  if (f->threeAMaster && r.riseFrame <= f->awbFrameNumber && !f->awbLocked) {
    f->awbFromMaster = 0;
    return;
  }
  sFramevaultAWB const& a = r.slaveAWB;
  sFramevaultFrameAWB& o = f->awb;
  o.cct = a.cct;
  // The record holds three gains, the frame four: the middle one is written twice.
  u16 const g1[4] = {(u16)a.gains[0], (u16)a.gains[1], (u16)a.gains[1], (u16)a.gains[2]};
  u16 const g2[4] = {(u16)a.gains2[0], (u16)a.gains2[1], (u16)a.gains2[1], (u16)a.gains2[2]};
  memcpy(o.gains, g1, sizeof g1);
  memcpy(o.gains2, g2, sizeof g2);
  for (int i = 0; i < 9; i++) o.ccm[i] = (s16)a.ccm[i];
  o.redMul = a.redMul, o.blueMul = a.blueMul;
  o.xy[0] = a.xy[0], o.xy[1] = a.xy[1];
  o.word = a.word;
  // ratio is the largest gain over the smallest with 4096 as 1.0, and dividing by it brings the
  // gains down. With the defaults 7611, 4096 and 9183 the ratio is 9183 and the four results are
  // 3394, 1826, 1826 and 4096. A zero gain makes the ratio and the results 0 instead of dividing
  // by zero.
  u32 lo = a.gains2[0], hi = a.gains2[0];
  for (u32 v : a.gains2) lo = v < lo ? v : lo, hi = v > hi ? v : hi;
  o.ratio = lo ? (u16)((hi << 12) / lo) : 0;
  for (int i = 0; i < 4; i++) o.normGains[i] = o.ratio ? (u16)(((u32)g2[i] << 12) / o.ratio) : 0;
  // A frame with a hue map gets the normalised gains as its applied ones, any other the plain
  // second set.
  memcpy(o.applied, f->hueMap ? o.normGains : g2, sizeof o.applied);
  f->awbFromMaster = 1;
}
