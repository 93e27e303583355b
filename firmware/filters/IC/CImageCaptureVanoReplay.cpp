// Replay of stored frames: the request (command 192), the replay machine and
// the loading of a stored frame's record and raw image, from files the host
// serves or from buffers it hands over.
#include <string.h>

#include "common/framework/CRPCClient.h"
#include "common/misc/IspUtilities.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/IC/CImageCaptureVano.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFormat.h"

namespace {

// Request layout (the argument area of command 192).
enum : u32 {
  kReqFile = 0,      // pointer: base name, or the raw file's name
  kReqCount = 8,     // u64 frames
  kReqLoop = 16,     // u8
  kReqKind = 20,     // u32 source kind
  kReqMetaName = 24, // pointer: the metadata file's name
  kReqRaw = 32,      // CBuffer*: host raw buffer
  kReqMeta = 40,     // CBuffer*: host metadata buffer
};
// Section 0 of a stored record: the raw image's height and row stride, and
// its pixel format, packing, compression flag and second packing field.
enum : u32 { kS0Height = 0x1A, kS0Stride = 0x5E, kS0Need = kS0Stride + 2 };
enum : u32 { kS0Format = 0x44, kS0Pack = 0x46, kS0Compress = 0x294, kS0Pack2 = 0x2F5, kS0FormatNeed = kS0Pack2 + 1 };
enum : u32 { kTagMeta = 0x52504D, kTagRaw = 0x525052 };

template <typename T>
T At(u8 const* a, u32 off) {
  T v;
  memcpy(&v, a + off, sizeof v);
  return v;
}

// A name given by pointer, at most 255 characters; none gives "".
void NameCopy(char* to, u8 const* request, u32 off) {
  char const* from = At<char const*>(request, off);
  to[0] = 0;
  if (from == nullptr) return;
  size_t n = strnlen(from, 255);
  memcpy(to, from, n);
  to[n] = 0;
}

}  // namespace

// The replay machine: a request while one runs waits for that replay's
// frame done; a third is refused by the command.
int CImageCaptureVano::ReplayPost(u8 event) {
  struct sRow {
    u8 state, event, next;
    bool process;
  };
  static sRow const rows[] = {
      {ReplayIdle, ReplayEvRequest, ReplayRunning, true},
      {ReplayRunning, ReplayEvRequest, ReplayQueued, false},
      {ReplayRunning, ReplayEvFrameDone, ReplayIdle, false},
      {ReplayRunning, ReplayEvStop, ReplayIdle, false},
      {ReplayQueued, ReplayEvFrameDone, ReplayRunning, true},
      {ReplayQueued, ReplayEvStop, ReplayIdle, false},
  };
  for (sRow const& r : rows) {
    if (r.state != replayState || r.event != event) continue;
    replayState = r.next;
    if (r.state == ReplayQueued) {
      if (r.process) {
        memcpy(replayRequest, replayQueued, sizeof replayRequest);
      } else {
        ReplayRequestDrop(replayQueued);  // a stop drops the waiting request
      }
      memset(replayQueued, 0, sizeof replayQueued);
    }
    if (!r.process) return 0;
    int const rc = FSMProcessReplayCmd();
    // A replay that lacks its data does not run: it ends here. The buffers
    // of a request refused at once go back with the command's failure.
    if (rc != 0) {
      if (r.state == ReplayIdle) replay.hostRaw = replay.hostMeta = nullptr;
      ReplayEnd();
    }
    return rc;
  }
  return 0;  // events not listed are ignored
}

int CImageCaptureVano::ReplayCmd(u8* a) {
  if (replayState == ReplayRunning && replay.loop != 0) {
    LUMO_ERR("Replay loopback in progress, discard new replay request");
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  }
  if (replayState == ReplayQueued) {
    LUMO_ERR("One replay in progress and one replay in pending, discard new replay request");
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  }
  memcpy(replayState == ReplayIdle ? replayRequest : replayQueued, a, kReplayRequestBytes);
  if (ReplayPost(ReplayEvRequest) != 0) {
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  }
  return 0;
}

// The buffers a request that never ran handed over go back.
void CImageCaptureVano::ReplayRequestDrop(u8 const* request) {
  if (CBuffer* b = At<CBuffer*>(request, kReqRaw)) b->Release();
  if (CBuffer* b = At<CBuffer*>(request, kReqMeta)) b->Release();
}

int CImageCaptureVano::FSMProcessReplayCmd() {
  u8 const* q = replayRequest;
  // The previous replay's loaded data stays for reuse; its host buffers go.
  if (replay.hostRaw != nullptr) replay.hostRaw->Release();
  if (replay.hostMeta != nullptr) replay.hostMeta->Release();
  NameCopy(replay.name, q, kReqFile);
  NameCopy(replay.metaName, q, kReqMetaName);
  replay.loop = At<u8>(q, kReqLoop);
  replay.frameCount = At<u64>(q, kReqCount);
  replay.sourceKind = At<u32>(q, kReqKind);
  replay.hostRaw = At<CBuffer*>(q, kReqRaw);
  replay.hostMeta = At<CBuffer*>(q, kReqMeta);
  replay.frameIndex = 0;
  memset(replayRequest, 0, sizeof replayRequest);
  if (replay.sourceKind == 2) {
    if (replay.hostRaw == nullptr) {
      LUMO_ERR("h->replay.pInputRawBuffer != 0");
      return -1;
    }
    if (replay.hostMeta == nullptr) {
      LUMO_ERR("h->replay.pInputHostMetaBuffer != 0");
      return -1;
    }
  } else if (replay.name[0] == 0 || (replay.sourceKind != 0 && replay.metaName[0] == 0)) {
    LUMO_ERR("%s: replay without the names of its files", name);
    return -1;
  }
  if (replay.frameCount == 0) {
    LUMO_ERR("%s: replay of no frames", name);
    return -1;
  }
  // The first frame's data is loaded now: a replay whose data cannot be
  // read is refused rather than run on nothing.
  if (replay.sourceKind == 2) {
    u8 const* m = static_cast<u8 const*>(replay.hostMeta->address[0]);
    u8 const* s0 = m == nullptr ? nullptr
                                : CHostMetaDirectory::SectionGet(const_cast<u8*>(m), (u32)replay.hostMeta->size[0],
                                                                 0, kS0Need);
    if (s0 == nullptr || replay.hostRaw->address[0] == nullptr ||
        (u64)At<u16>(s0, kS0Height) * At<u16>(s0, kS0Stride) > replay.hostRaw->size[0]) {
      LUMO_ERR("%s: replay buffers do not hold a stored frame", name);
      return -1;
    }
    ReplayFormatTake(m, (u32)replay.hostMeta->size[0]);
    return 0;
  }
  if (ReplayReadMetaDataFile() != 0 || ReplayReadRawFile() != 0) return -1;
  replay.loaded = 1;
  replay.loadedIndex = 0;
  ReplayFormatTake(replay.metaBuffer, replay.metaSize);
  return 0;
}

// The stored frame's format, kept for a stream that starts on it; the second
// packing field exists from layout 0x091A on.
void CImageCaptureVano::ReplayFormatTake(u8 const* record, u32 size) {
  u8 const* s0 = CHostMetaDirectory::SectionGet(const_cast<u8*>(record), size, 0, kS0FormatNeed);
  replay.formatValid = s0 != nullptr;
  if (s0 == nullptr) return;
  u16 const version = At<u16>(record, 0);
  replay.pixelFormat = s0[kS0Format];
  replay.packType = At<u16>(s0, kS0Pack) & 0xF;
  replay.compress = s0[kS0Compress] != 0;
  replay.compand = version >= 0x091A ? s0[kS0Pack2] & 0xF : 0;
}

// Command 193: the replay's format, through the four pointers of the request.
int CImageCaptureVano::ReplayPixelFormatCmd(u8* a) {
  u32* format = At<u32*>(a, 0);
  u32* pack = At<u32*>(a, 8);
  bool* compress = At<bool*>(a, 16);
  u32* compand = At<u32*>(a, 24);
  if (!replay.formatValid || format == nullptr || pack == nullptr || compress == nullptr || compand == nullptr) {
    LUMO_ERR("%s: no stored record's format to give", name);
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  }
  *format = replay.pixelFormat;
  *pack = replay.packType;
  *compress = replay.compress != 0;
  *compand = replay.compand;
  return 0;
}

// Loads the stored record of the current frame into the metadata buffer.
int CImageCaptureVano::ReplayReadMetaDataFile() {
  char file[300];
  if (replay.sourceKind == 0) {
    if (replay.frameCount == 1)
      lumo_snprintf(file, sizeof file, "%s.meta", replay.name);
    else
      lumo_snprintf(file, sizeof file, "%s-%llu.meta", replay.name, (unsigned long long)replay.frameIndex);
  } else {
    lumo_snprintf(file, sizeof file, "%s", replay.metaName);
  }
  if (replay.metaBuffer == nullptr) {
    replay.metaBuffer = static_cast<u8*>(CSharedMemory::MallocSynchronous(kReplayRecordBytes, kTagMeta));
    if (replay.metaBuffer == nullptr || ((uintptr_t)replay.metaBuffer & 63) != 0) {
      LUMO_ERR("%s: no room for a stored record (%u bytes)", name, (unsigned)kReplayRecordBytes);
      if (replay.metaBuffer != nullptr) CSharedMemory::FreeSynchronous(replay.metaBuffer);
      replay.metaBuffer = nullptr;
      return -1;
    }
    replay.metaSize = kReplayRecordBytes;
  }
  // A file shorter than the buffer leaves zeros behind it.
  memset(replay.metaBuffer, 0, replay.metaSize);
  CRPCClient* rpc = CRPCClient::instance;
  u32 const rc = rpc != nullptr ? rpc->FileRead(file, (u32)strlen(file), replay.metaBuffer, replay.metaSize, 0) : 1;
  if (rc != 0) {
    LUMO_ERR("%s: Read %s (%p size %zu) failed!", name, file, (void*)replay.metaBuffer, (size_t)replay.metaSize);
    return -1;
  }
  sCIspMetaDataSharedHeader const* h = reinterpret_cast<sCIspMetaDataSharedHeader const*>(replay.metaBuffer);
  if (h->version != kHostMetaVersion && DbgLevelGet() >= 20)
    CLogger::Print("WRN: Metadata version not matching, input(%d), current(%d).\n", (int)h->version,
                   (int)kHostMetaVersion);
  return 0;
}

// Loads the current frame's raw image (height x stride bytes of the stored
// record) into the raw buffer, growing it when needed.
int CImageCaptureVano::ReplayReadRawFile() {
  u8 const* s0 = CHostMetaDirectory::SectionGet(replay.metaBuffer, replay.metaSize, 0, kS0Need);
  u64 const bytes = s0 != nullptr ? (u64)At<u16>(s0, kS0Height) * At<u16>(s0, kS0Stride) : 0;
  if (bytes == 0 || bytes > kReplayRawBytesMax) {
    LUMO_ERR("%s: stored record without a usable raw size (%llu bytes)", name, (unsigned long long)bytes);
    return -1;
  }
  char file[300];
  if (replay.sourceKind == 0) {
    if (replay.frameCount == 1)
      lumo_snprintf(file, sizeof file, "%s.raw", replay.name);
    else
      lumo_snprintf(file, sizeof file, "%s-%llu.raw", replay.name, (unsigned long long)replay.frameIndex);
  } else {
    lumo_snprintf(file, sizeof file, "%s", replay.name);
  }
  if (replay.rawBuffer == nullptr || replay.rawSize < bytes) {
    if (replay.rawBuffer != nullptr) CSharedMemory::FreeSynchronous(replay.rawBuffer);
    replay.rawSize = 0;
    replay.rawBuffer = static_cast<u8*>(CSharedMemory::MallocSynchronous(bytes, kTagRaw));
    if (replay.rawBuffer == nullptr || ((uintptr_t)replay.rawBuffer & 63) != 0) {
      LUMO_ERR("%s: no room for a stored raw image (%llu bytes)", name, (unsigned long long)bytes);
      if (replay.rawBuffer != nullptr) CSharedMemory::FreeSynchronous(replay.rawBuffer);
      replay.rawBuffer = nullptr;
      return -1;
    }
    replay.rawSize = (u32)bytes;
  }
  CRPCClient* rpc = CRPCClient::instance;
  u32 const rc = rpc != nullptr ? rpc->FileRead(file, (u32)strlen(file), replay.rawBuffer, (u32)bytes, 0) : 1;
  if (rc != 0) {
    LUMO_ERR("%s: Read %s (%p size %zu) failed!", name, file, (void*)replay.rawBuffer, (size_t)bytes);
    return -1;
  }
  return 0;
}

// Ends the replay: the loaded data is freed, the host's buffers go back and
// a waiting request is dropped.
void CImageCaptureVano::ReplayEnd() {
  if (replayState == ReplayQueued) ReplayRequestDrop(replayQueued);
  memset(replayQueued, 0, sizeof replayQueued);
  if (replay.hostRaw != nullptr) replay.hostRaw->Release();
  if (replay.hostMeta != nullptr) replay.hostMeta->Release();
  if (replay.metaBuffer != nullptr) CSharedMemory::FreeSynchronous(replay.metaBuffer);
  if (replay.rawBuffer != nullptr) CSharedMemory::FreeSynchronous(replay.rawBuffer);
  replay = sReplayControl{};
  replayState = ReplayIdle;
}

// ---- the stored frames through the frame loop ----

// The current frame's stored record: the host's buffer, or the file loaded.
u8 const* CImageCaptureVano::ReplayStoredRecord(u32* size) {
  *size = 0;
  if (replay.sourceKind == 2) {
    if (replay.hostMeta == nullptr || replay.hostMeta->address[0] == nullptr) return nullptr;
    *size = (u32)replay.hostMeta->size[0];
    return static_cast<u8 const*>(replay.hostMeta->address[0]);
  }
  *size = replay.metaSize;
  return replay.metaBuffer;
}

// Reads the current frame's files unless the buffers hold them already
// (explicit names and single files are the same for every frame).
int CImageCaptureVano::ReplayFrameLoad() {
  if (replay.sourceKind == 2) return 0;
  bool const sameFiles = replay.sourceKind != 0 || replay.frameCount == 1;
  if (replay.loaded && (sameFiles || replay.loadedIndex == replay.frameIndex)) return 0;
  replay.loaded = 0;
  if (ReplayReadMetaDataFile() != 0 || ReplayReadRawFile() != 0) return -1;
  replay.loaded = 1;
  replay.loadedIndex = replay.frameIndex;
  return 0;
}

// The frame about to be set up takes its capture state from the stored
// record; a frame whose data cannot be had ends the replay, and the frame
// goes on as a live one.
int CImageCaptureVano::ReplayFrameMetaInputSetup(sMetaData* r) {
  u32 size = 0;
  u8 const* stored = ReplayFrameLoad() == 0 ? ReplayStoredRecord(&size) : nullptr;
  if (stored == nullptr || r == nullptr || ReplayHostMetaDataConvert(stored, size, r) != 0) {
    LUMO_ERR("%s: stored frame %llu of the replay cannot be had; the replay ends", name,
             (unsigned long long)replay.frameIndex);
    ReplayStop();
    return -1;
  }
  return 0;
}

namespace {

// Section 0 of a stored record, as far as a replayed frame reads it.
enum : u32 {
  kS0FrameRate = 0x30,
  kS0Black = 0x178,
  kS0Need0 = kS0Pack2 + 1,
};

}  // namespace

// A stored frame's digital gain in 8.8: the scaled gain over its divisor,
// over the range gain (each division 0 when its divisor is 0; a 0 leaves
// the frame at unity, as a gain of 0 reads everywhere).
u16 CImageCaptureVano::StoredDigitalGain(u32 scaled, u32 divisor, u16 rangeGain) {
  u32 const range = rangeGain != 0 ? rangeGain : 0x100;
  u64 const g = divisor != 0 ? ((u64)scaled << 16) / divisor / range : 0;
  return (u16)(g > 0xFFFF ? 0xFFFF : g);
}

void CImageCaptureVano::StoredExposureCopiesWrite(u8* record, u32 size, bool copies) {
  auto* s2 = (sCIspMetaDataSharedAE*)CHostMetaDirectory::SectionGet(record, size, 2, sizeof(sCIspMetaDataSharedAE));
  if (s2 == nullptr) return;
  s2->replayExposureUs = copies ? s2->exposureUs : 0;
  s2->replayGain0 = copies ? s2->gain0 : 0;
  s2->replayDigitalGain = copies ? (u16)s2->digitalGainScaled : 0;
  s2->replayGain1 = copies ? s2->gain1 : 0;
}

// The stored record into the frame's record: the frame's format, size,
// exposure, gains, black level, lens position, second exposure and colour
// as they were captured. A record without section 0 is not a stored frame.
int CImageCaptureVano::ReplayHostMetaDataConvert(u8 const* stored, u32 size, sMetaData* r) {
  u8* rec = const_cast<u8*>(stored);
  u8 const* s0 = CHostMetaDirectory::SectionGet(rec, size, 0, kS0Need0);
  if (s0 == nullptr) return -1;
  u16 const version = At<u16>(stored, 0);
  if (version != kHostMetaVersion && DbgLevelGet() >= 20)
    CLogger::Print("WRN: Metadata version not matching, input(%d), current(%d).\n", (int)version,
                   (int)kHostMetaVersion);
  // The mosaic's first pixel stays the channel's: the records this system
  // writes do not carry it.
  u32 const format = s0[kS0Format];
  u64 w = r->modeWord & ~(0xFF0000ull | 0xFF00000000ull | (1ull << 48));
  w |= (u64)format << 16;
  w |= (u64)(At<u16>(s0, kS0Pack) & 0xF) << 32 | (u64)(s0[kS0Pack2] & 0xF) << 36 | (u64)(s0[kS0Compress] != 0) << 48;
  r->modeWord = w;
  r->inputSource = 14;
  replay.frameRate = At<u32>(s0, kS0FrameRate);
  // The black level at the raw bit depth, back at 16 bits.
  u32 const bits = RawPixelCountGet(format);
  if (bits != 0) r->blackLevel = (u16)(At<u32>(s0, kS0Black) << (16 - bits));
  if (u8 const* s2 = CHostMetaDirectory::SectionGet(rec, size, 2, 10)) {
    r->exposureUs = At<u32>(s2, 0);
    r->gains[0] = At<u16>(s2, 4);
    r->gains[1] = At<u16>(s2, 8);
    // The digital gain, unscaled by the frame's range gain: older records
    // carry it in the u16 at 6 only, newer ones with its divisor.
    u8 const* whole = CHostMetaDirectory::SectionGet(rec, size, 2, sizeof(sCIspMetaDataSharedAE));
    r->gains[2] = version < 0x091C || whole == nullptr
                      ? StoredDigitalGain(At<u16>(s2, 6), 0x100, r->rangeGain)
                      : StoredDigitalGain(At<u32>(whole, 0x1484), At<u32>(whole, 0x1488), r->rangeGain);
    ProcessingGainsFill(r);
    ColourExposureFill(r);
  }
  // The flicker frequency the stored frame was exposed for (16.16 Hz):
  // exposure takes a replayed frame's flicker from the frame, not from the
  // row sums of a picture that is not the scene's now.
  if (u8 const* s2 = CHostMetaDirectory::SectionGet(rec, size, 2, 0x18))
    AEFrameMeta(r)->flickerFrequency = At<u32>(s2, 0x14);
  if (u8 const* s3 = CHostMetaDirectory::SectionGet(rec, size, 3, 0x1C)) r->focusPosition = At<u16>(s3, 0x1A);
  u8 const* s54 = CHostMetaDirectory::SectionGet(rec, size, 54, sizeof(sCIspMetaDataSharedSecondExposure));
  StoredSecondExposureTake(s54, version, r->rangeGain);
  // The sensor reads its second exposure as the stored frame had it; an
  // option word with bit 31 set and bits 30 and 0 clear keeps it off.
  bool second = s54 != nullptr && At<u16>(s54, 0) != 0;
  if ((optionWord & 0xC0000001u) == 0x80000000u) second = false;
  if (sensor != nullptr) sensor->SifrSkipRatioSet(second ? 1 : 0);
  StoredColourTake(r, rec, size);
  return 0;
}

// What the stored record carries forward into the replayed frame's
// outgoing record, section by section, where both records hold the section:
// (section, offset, bytes); sections 35 and 40 only where both copies are of
// the same kind (their first u16).
void CImageCaptureVano::ReplayHostMetaDataConvert(u8 const* stored, u32 storedSize, u8* out, u32 outSize) {
  struct sItem {
    u8 section;
    u16 at, bytes;
  };
  static sItem const items[] = {
      {28, 0, 116},
      {44, 0x1C, 4}, {44, 0x20, 12}, {44, 0x38, 16}, {44, 0x48, 2},
      {35, 0x2424, 8}, {35, 0x2438, 8}, {35, 0x2330, 244}, {35, 0x2448, 12},
      {40, 0x2FC, 208},
      {7, 0x124, 6}, {7, 0x12A, 2}, {7, 0x12C, 12},
      {54, 0x1C, 8},
      {0, 0x1F8, 4}, {0, 0x204, 28}, {0, 0x250, 4}, {0, 0x260, 4}, {0, 0x27C, 4}, {0, 0x298, 12},
      {0, 0x2AC, 12}, {0, 0x2ED, 1}, {0, 0x2F4, 1},
      {2, 0x1468, 2},
  };
  u8* in = const_cast<u8*>(stored);
  for (sItem const& i : items) {
    u32 const need = (u32)i.at + i.bytes;
    u8 const* from = CHostMetaDirectory::SectionGet(in, storedSize, i.section, need);
    u8* to = CHostMetaDirectory::SectionGet(out, outSize, i.section, need);
    if (from == nullptr || to == nullptr) continue;
    if ((i.section == 35 || i.section == 40) && At<u16>(from, 0) != At<u16>(to, 0)) continue;
    memmove(to, from, i.bytes);
  }
  // The flash's exposure word only when the stored frame fired the flash.
  u8 const* s0 = CHostMetaDirectory::SectionGet(in, storedSize, 0, 0x2B);
  u8 const* from = CHostMetaDirectory::SectionGet(in, storedSize, 2, 0xBFC);
  u8* to = CHostMetaDirectory::SectionGet(out, outSize, 2, 0xBFC);
  if (s0 != nullptr && from != nullptr && to != nullptr) {
    u32 const v = s0[0x2A] != 0 ? At<u32>(from, 0xBF8) : 0;
    memcpy(to + 0xBF8, &v, 4);
  }
}

// The raw input set up for the current stored frame, whose raw image the
// interface then writes into the frame's raw buffer as it does a sensor's;
// the replay moves on to its next frame (back to the first with the loop
// flag). A frame that cannot be fed ends the replay.
int CImageCaptureVano::ReplayFrameRawFeed() {
  u32 size = 0;
  u8 const* rec = ReplayStoredRecord(&size);
  u8 const* raw = replay.rawBuffer;
  u32 rawSize = replay.rawSize;
  if (replay.sourceKind == 2) {
    raw = replay.hostRaw != nullptr ? static_cast<u8 const*>(replay.hostRaw->address[0]) : nullptr;
    rawSize = replay.hostRaw != nullptr ? (u32)replay.hostRaw->size[0] : 0;
  }
  if (rec == nullptr || raw == nullptr || ReplayFrameRawInputSetup(rec, size, raw, rawSize) != 0) {
    LUMO_ERR("%s: stored frame %llu cannot be fed to the interface; the replay ends", name,
             (unsigned long long)replay.frameIndex);
    ReplayStop();
    return -1;
  }
  replay.frameIndex++;
  if (replay.frameIndex >= replay.frameCount && replay.loop != 0) replay.frameIndex = 0;
  replayFrame = kReplayFrameFed;
  return 0;
}

// The end of a replayed frame: the replay machine hears it (a waiting
// request takes over from the next frame); after the last frame of a replay
// without its loop flag the channel goes back to its sensor.
void CImageCaptureVano::ReplayFrameDone() {
  if (!ReplayConfigured()) return;
  ReplayPost(ReplayEvFrameDone);
  if (!ReplayConfigured() || replay.frameIndex >= replay.frameCount) ReplayStop();
}

// The stream starts on a configured replay: from its first frame.
void CImageCaptureVano::ReplayStart() {
  if (!ReplayConfigured()) return;
  replay.frameIndex = 0;
}

// The replay ends: the raw input is detached from the interface, the
// loaded data freed and the host's buffers returned.
void CImageCaptureVano::ReplayStop() {
  ReplayInputDetach();
  replayFrame = 0;
  if (ReplayConfigured() || replayState != ReplayIdle) ReplayEnd();
}
