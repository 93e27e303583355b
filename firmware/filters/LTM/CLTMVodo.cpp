/*
 * Runs local tone mapping as a filter: statistics buffers come in, result buffers go out, and
 * numbered commands steer it. The public methods pack their arguments and send them by number;
 * CmdHandle checks the size and calls the handler from commandTable, and many handlers hand the
 * request to driver. Frames enter through BufferProcessor; ProcessFrame checks the statistics,
 * builds the input from the metadata, runs the driver and posts the result on output 0. Both paths
 * share driver, bUpdateSuspended and deferredAck, by which a command's acknowledgement can wait
 * for the next processed frame.
 */
#include "filters/LTM/CLTMVodo.h"

#include <string.h>

#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/AWB/AWBFaceGeometry.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoMsg.h"
#include "rtxcapi.h"
#include "service/CROIService.h"

namespace {

enum : u32 { kEventBeginLTM = 0x11A, kEventEndLTM = 0x11B, kEventCreated = 0x11C, kStackArgument = 4608 };

// ArgGet and ArgSet go through memcpy because the byte offsets need not suit the alignment of T.
// Neither checks bounds: the caller must already know that off + sizeof(T) bytes are there.
template <class T>
T ArgGet(u8 const* a, unsigned off) {
  T v;
  memcpy(&v, a + off, sizeof v);
  return v;
}
template <class T>
void ArgSet(u8* a, unsigned off, T v) {
  memcpy(a + off, &v, sizeof v);
}

// A whole, addressable buffer of at least n bytes, else null.
u8* BytesOf(CBuffer* b, u32 n) {
  return b != nullptr && b->address[0] != nullptr && b->size[0] >= n ? static_cast<u8*>(b->address[0]) : nullptr;
}

}  // namespace

// Indexed by command id, so the order must match the numbers the proxies post: FilterStrengthGet
// posts 12 and lands on entry 12. Slot 5 holds a place so that the later entries keep their index.
// A new command needs an entry here, one in commandSize and a larger kCommands.
CLTM::Handler const CLTM::commandTable[kCommands + 1] = {
    &CLTM::CmdReset,               // 0
    &CLTM::CmdUpdateSuspend,       // 1
    &CLTM::CmdUpdateResume,        // 2
    &CLTM::CmdPropertyWrite,       // 3
    &CLTM::CmdPropertyRead,        // 4
    &CLTM::CmdReset,               // 5, never dispatched
    &CLTM::CmdInitParamsSet,       // 6
    &CLTM::CmdModeSet,             // 7
    &CLTM::CmdParamsConfigure,     // 8
    &CLTM::CmdParamsReset,         // 9
    &CLTM::CmdDeInit,              // 10
    &CLTM::CmdFilterStrengthSet,   // 11
    &CLTM::CmdFilterStrengthGet,   // 12
    &CLTM::CmdMSControlEnable,     // 13
    &CLTM::CmdEnableRGBToneCurve,  // 14
    &CLTM::CmdStartRGBToneCurve,   // 15
    &CLTM::CmdStopRGBToneCurve,    // 16
    &CLTM::CmdEnableHLGGammaCurve, // 17
    &CLTM::CmdLtmUpdateSuspend,    // 18
    &CLTM::CmdLtmUpdateResume,     // 19
    &CLTM::CmdLtmUpdateStart,      // 20
    &CLTM::CmdLtmUpdateStop,       // 21
    &CLTM::CmdLtmNShotUpdate,      // 22
};

// The argument bytes each handler reads (the run-now byte and its padding
// included).
u8 const CLTM::commandSize[kCommands + 1] = {1, 1, 1, 12, 12, 1, 12, 8, 6, 8, 1, 8,
                                             8, 5, 5, 1,  1,  5, 1, 1, 1, 1, 6};

CLTM::CLTM(char const* name, CObject* parent, int priority, int inputs, int outputs, int pools)
    : CAFilterBase(name, parent, priority, (unsigned long)inputs, (unsigned long)outputs, (unsigned long)pools) {
  memset(&fdDescr, 0, sizeof fdDescr);
  memset(fdFaces, 0, sizeof fdFaces);
}

CLTM::~CLTM() {
  delete driver;
  driver = nullptr;
}

int CLTM::Info() const {
  int n = CAFilterBase::Info();
  n += infoOutputter("  driver = %p [%s]\n", (void*)driver, driver != nullptr ? driver->Name() : "");
  n += infoOutputter("\t RgbToneCurveEnabled=%d\n", int(rgbToneCurveEnabled));
  return n;
}

int CLTM::DbgLevelSet(int level) {
  int const old = CAFilterBase::DbgLevelSet(level);
  if (driver != nullptr) driver->DbgLevelSet(level);
  return old;
}

// Forgets an acknowledgement marked as owed before this start, so that the first frame does not
// send one nobody is waiting for.
int CLTM::Started() {
  deferredAck = 0;
  return CAFilterBase::Started();
}

// A stopped filter brings no further result to release a deferred acknowledgement, so it is sent
// here; otherwise the requester would go on waiting. The flag is cleared first, so it is sent
// once.
int CLTM::Stopped() {
  if (deferredAck != 0) {
    deferredAck = 0;
    CmdAcknowledge();
  }
  return CAFilterBase::Stopped();
}

// Clears the filter's own state and then the driver's. bUpdateSuspended and the frame counters are
// left alone, so a filter that was suspended stays suspended after a reset.
void CLTM::ResetInternalState() {
  deferredAck = msControl = rgbToneCurveEnabled = 0;
  memset(&fdDescr, 0, sizeof fdDescr);
  memset(fdFaces, 0, sizeof fdFaces);
  if (driver != nullptr) driver->Reset();
}

// ---- commands ----

int CLTM::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  // An id with the top bit set counts as negative and is answered with 0, without a look at the
  // arguments.
  if ((long)id < 0) return 0;
  if (id > kCommands || id == 5) {
    // The first argument byte carries the refusal back, so it can be written only when there are
    // arguments.
    if (args != nullptr) static_cast<u8*>(args)[0] = C3ACmdQueues::kRefused;
    return -1;
  }
  return CAFilterBase::CmdProcessor(id, size, room, args);
}

// The handlers read fixed offsets without checks of their own, so this size test is what keeps
// them inside the argument block. Payload starts at byte 4, after the run-now byte and its
// padding: a u16 payload needs 4 + 2 = 6 bytes, as for command 22.
int CLTM::CmdHandle(unsigned long id, unsigned long size, u8* a) {
  if (id > kCommands || id == 5 || a == nullptr) return -1;
  unsigned const needed = commandSize[id];
  if (size < needed) {
    LUMO_ERR("%s: command %lu with %lu argument bytes, %u needed", Name(), id, size, needed);
    return -1;
  }
  return (this->*commandTable[id])(a);
}

int CLTM::CmdReset(u8*) {
  ResetInternalState();
  return 0;
}
// Holds back the results only: ProcessFrame still runs the driver on each frame, so its state
// keeps following the scene. CmdLtmUpdateSuspend is a different switch, passed to the driver as a
// property.
int CLTM::CmdUpdateSuspend(u8*) {
  bUpdateSuspended = 1;
  return 0;
}
int CLTM::CmdUpdateResume(u8*) {
  bUpdateSuspended = 0;
  return 0;
}

int CLTM::CmdPropertyWrite(u8* a) {
  u32 const id = ArgGet<u32>(a, 4), value = ArgGet<u32>(a, 8);
  // Handled before the null test, so the version can be chosen even when there is no driver. Value
  // 0 picks alternate[0], any other value alternate[1].
  if (id == kPropVersion) {
    // The alternate drivers of other generations; a missing one keeps the
    // current driver.
    CLTMDrv* next = alternate[value == 0 ? 0 : 1];
    if (next != nullptr) driver = next;
    CSystemConfigurator::ltmVersion = value;
    return 0;
  }
  if (driver == nullptr) return -1;
  driver->PropertyWrite(id, value);
  // Only a started filter defers, because a processed frame or Stopped is what settles the debt.
  if (id == kPropStrongSmoothing && IsStarted()) {
    // Acknowledged once the next result is out (or at the stop).
    deferredAck = 1;
    CmdDeferringRequest();
  }
  return 0;
}

int CLTM::CmdPropertyRead(u8* a) {
  u32 const id = ArgGet<u32>(a, 4);
  // Starts from the caller's own value, so a property the driver leaves unwritten comes back
  // unchanged.
  u32 v = ArgGet<u32>(a, 8);
  if (id == kPropVersion)
    v = CSystemConfigurator::ltmVersion;
  else if (driver == nullptr)
    return -1;
  else
    driver->PropertyRead(id, &v);
  ArgSet<u32>(a, 8, v);
  return 0;
}

int CLTM::CmdInitParamsSet(u8* a) {
  return driver != nullptr ? driver->InitParamsSet(ArgGet<u16>(a, 4), ArgGet<u16>(a, 6), eLTMMode(ArgGet<u32>(a, 8)))
                           : -1;
}
int CLTM::CmdModeSet(u8* a) {
  if (driver == nullptr) return -1;
  driver->SetMode(eLTMMode(ArgGet<u32>(a, 4)));
  return 0;
}
// The two parameter bytes are read in place at offset 4, not copied, so the pointer given to
// Configure is good only while this command's arguments are.
int CLTM::CmdParamsConfigure(u8* a) {
  return driver != nullptr ? driver->Configure(reinterpret_cast<sLTMConfigureParams const*>(a + 4)) : -1;
}
int CLTM::CmdParamsReset(u8* a) {
  return driver != nullptr ? driver->ResetParams(ArgGet<u16>(a, 4), ArgGet<u16>(a, 6)) : -1;
}
// Shuts down the driver's work but keeps the object: driver stays non-null, and later commands
// still reach it.
int CLTM::CmdDeInit(u8*) { return driver != nullptr ? driver->DeInit() : -1; }
int CLTM::CmdFilterStrengthSet(u8* a) {
  if (driver == nullptr) return -1;
  driver->SetIIRStrength(ArgGet<u32>(a, 4));
  return 0;
}
// The answer overwrites the argument bytes at offset 4, from where FilterStrengthGet's Post brings
// it back.
int CLTM::CmdFilterStrengthGet(u8* a) {
  if (driver == nullptr) return -1;
  ArgSet<u32>(a, 4, driver->GetIIRStrength());
  return 0;
}
int CLTM::CmdMSControlEnable(u8* a) {
  msControl = a[4];
  return 0;
}
// The flag is kept twice: the filter's copy is what Info prints, the driver's copy is set for the
// driver itself. Start and stop change a separate field, rgbToneCurveState, and leave both copies
// as they are.
int CLTM::CmdEnableRGBToneCurve(u8* a) {
  if (driver == nullptr) return -1;
  rgbToneCurveEnabled = a[4];
  driver->rgbToneCurveGeneration = a[4];
  return 0;
}
int CLTM::CmdStartRGBToneCurve(u8*) {
  if (driver == nullptr) return -1;
  driver->rgbToneCurveState = 1;
  return 0;
}
int CLTM::CmdStopRGBToneCurve(u8*) {
  if (driver == nullptr) return -1;
  driver->rgbToneCurveState = 0;
  return 0;
}
// Shared by the commands that amount to one property write. For the suspend, resume, start and
// stop ids the value is a plain 1, as the id alone tells the driver what is asked.
int CLTM::DriverProperty(u32 id, u32 value) {
  if (driver == nullptr) return -1;
  driver->PropertyWrite(id, value);
  return 0;
}
int CLTM::CmdEnableHLGGammaCurve(u8* a) { return DriverProperty(CLTMDrv::kPropHlg, a[4]); }
int CLTM::CmdLtmUpdateSuspend(u8*) { return DriverProperty(CLTMDrv::kPropUpdateSuspend, 1); }
int CLTM::CmdLtmUpdateResume(u8*) { return DriverProperty(CLTMDrv::kPropUpdateResume, 1); }
int CLTM::CmdLtmUpdateStart(u8*) { return DriverProperty(CLTMDrv::kPropUpdateStart, 1); }
int CLTM::CmdLtmUpdateStop(u8*) { return DriverProperty(CLTMDrv::kPropUpdateStop, 1); }
int CLTM::CmdLtmNShotUpdate(u8* a) { return DriverProperty(CLTMDrv::kPropNShot, ArgGet<u16>(a, 4)); }

// ---- proxies ----

int CLTM::InitParamsSet(u16 width, u16 height, eLTMMode mode) {
  u8 d[8];
  ArgSet<u16>(d, 0, width), ArgSet<u16>(d, 2, height), ArgSet<u32>(d, 4, u32(mode));
  return Post(6, 1, d, 4, 8);
}
int CLTM::ModeSet(eLTMMode mode) {
  u32 const m = mode;
  return Post(7, 1, &m, 4, 4);
}
// A null params is sent as two zero bytes, so the command still goes out at its full size.
int CLTM::ParamsConfigure(sLTMConfigureParams const* params) {
  u8 d[2] = {0, 0};
  if (params != nullptr) memcpy(d, params, 2);
  return Post(8, 1, d, 4, 2);
}
int CLTM::ParamsReset(u16 width, u16 height) {
  u16 const d[2] = {width, height};
  return Post(9, 1, d, 4, 4);
}
int CLTM::DeInit() { return Post(10, 1, nullptr, 1, 0); }

// Builds by hand the block that Post makes for the other proxies: the run-now byte at 0, the
// strength at 4, where CmdFilterStrengthSet reads it.
int CLTM::FilterStrengthSet(u32 strength, bool apply) {
  // Sent as a copy the filter frees: the caller does not wait.
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  u64 const seq = sequence++;
  c.args[0] = apply ? 1 : 0;
  memcpy(c.args + 4, &strength, sizeof strength);
  // The low 16 bits of the sequence number go to bits 8 to 23, and the byte count to the low byte.
  // Sequence 0x12345 gives 0x234500, and the whole header is 0x0423450C.
  c.header = (u32)((seq << 8) & 0xFFFF00) | 0x04000000u | 12u;  // as a waiting proxy's: 4 + 4 + 4 bytes
  c.id = 11;
  return CmdDetached(&c);
}
// One variable serves as argument and reply. The caller's value is written only on success, so
// after a failure *strength still holds what it held before.
int CLTM::FilterStrengthGet(u32* strength) {
  u32 v = 0;
  int const rc = Post(12, 1, &v, 4, 4, &v, 4, 4);
  if (rc == 0 && strength != nullptr) *strength = v;
  return rc;
}
int CLTM::MSControlEnable(bool on) {
  u8 const v = on ? 1 : 0;
  return Post(13, 1, &v, 4, 1);
}
int CLTM::EnableRGBToneCurve(bool on) {
  u8 const v = on ? 1 : 0;
  return Post(14, 1, &v, 4, 1);
}
int CLTM::StartRGBToneCurve() { return Post(15, 1, nullptr, 1, 0); }
int CLTM::StopRGBToneCurve() { return Post(16, 1, nullptr, 1, 0); }
int CLTM::EnableHLGGammaCurve(bool on) {
  u8 const v = on ? 1 : 0;
  return Post(17, 1, &v, 4, 1);
}
int CLTM::ltmUpdateSuspend() { return Post(18, 1, nullptr, 1, 0); }
int CLTM::ltmUpdateResume() { return Post(19, 1, nullptr, 1, 0); }
int CLTM::ltmUpdateStart() { return Post(20, 1, nullptr, 1, 0); }
int CLTM::ltmUpdateStop() { return Post(21, 1, nullptr, 1, 0); }
int CLTM::ltmNShotUpdate(u16 n) { return Post(22, 1, &n, 4, 2); }

// ---- frames ----

void CLTM::FrameInputFromMeta(sMetaData const* m, sLTMFrameInput* o) {
  memset(o, 0, sizeof *o);
  o->kind = 1;
  o->sceneLevel = 300;
  o->gainCode = o->thirdGainCode = o->extraGainWord = 256;
  for (u32& t : o->exposureTerms) t = 1;
  o->settleValues[0] = o->settleValues[1] = 1.0f;
  o->flashScale = 1.0f;
  sImageMetaData& im = o->image;
  im.thumbGain = im.headerGain = 256;
  im.wbGainR = im.wbGainGr = im.wbGainGb = im.wbGainB = 4096;
  for (u16& g : im.targetWbGains) g = 4096;
  for (u16& g : im.flashWbGains) g = 4096;
  im.ccm[0] = im.ccm[4] = im.ccm[8] = 4096;
  if (m == nullptr) return;
  sMetaData* mm = const_cast<sMetaData*>(m);
  sAEFrameMeta const* ae = AEFrameMeta(m);
  sAWBFrameMeta const* awb = AWBFrameMeta(mm);
  o->frameNumber = m->frameNumber;
  if (ae->imageCaptureType != 0) o->kind = ae->imageCaptureType;
  // The scene's brightness: its lux where the frame knows it.
  if (awb->lux[0] != 0) o->sceneLevel = awb->lux[0];
  o->gainCode = AWBFrameGainCode(awb);
  o->thirdGainCode = awb->gain[2] != 0 ? awb->gain[2] : 256;
  // Takes bits 8 to 15 of the mode word: 0x1234 gives 0x12.
  o->modeBits = u8((m->modeWord >> 8) & 0xFF);
  o->exposureTerms[0] = m->exposureUs != 0 ? m->exposureUs : 1;
  o->exposureTerms[1] = m->gains[0] != 0 ? m->gains[0] : 256;
  o->exposureTerms[2] = m->gains[1] != 0 ? m->gains[1] : 256;
  // The second gain stands for the whole set: when it is zero, all four keep their default. The
  // flash gains are not taken from the frame in either case.
  if (m->wb.gains[1] != 0) {
    im.wbGainR = m->wb.gains[0], im.wbGainGr = m->wb.gains[1], im.wbGainGb = m->wb.gains[2], im.wbGainB = m->wb.gains[3];
    memcpy(im.targetWbGains, m->wb.gains, sizeof im.targetWbGains);
  }
  if (m->wb.ccmValid != 0) memcpy(im.ccm, m->wb.ccm, sizeof im.ccm);
}

// Halves 64-bin histograms to 32 bins in place, packing the blocks together: block 1 is read from
// index 64 and written from index 32. The write position never passes the read position, so going
// upwards overwrites no unread bin; going downwards would. The pair 40000 and 30000 averages to
// 35000, while its sum of 70000 is held at 65535.
void CLTM::HistogramsTo32(u16* h, u32 blocks, bool average) {
  for (u32 b = 0; b < blocks; ++b) {
    u16 const* in = h + size_t(b) * 64;
    u16* out = h + size_t(b) * 32;
    for (u32 i = 0; i < 32; ++i) {
      u32 const s = u32(in[2 * i]) + in[2 * i + 1];
      out[i] = u16(average ? s >> 1 : (s > 0xFFFF ? 0xFFFF : s));
    }
  }
}

// The record's thumbnail and histograms, checked against the buffer and the
// core's grid: the thumbnail must hold the core's cells of at least five
// planes, the histograms the core's 8 x 6 blocks, row by row.
bool CLTM::StatisticsLocate(CBuffer* stats, u16** thumbnail, u16** histograms, u32* stride, u32* blocks, u32* bins) {
  u8* r = BytesOf(stats, sLTMStatsRecord::kHeaderBytes);
  CLTMCoreLTM5* core = driver != nullptr ? driver->Core() : nullptr;
  // The thumbnail's size comes from the core's parameters, so until the core is initialised and
  // has its grid nothing can be checked, and the record is refused without a message.
  LTCParams const* p =
      core != nullptr && core->IsInitialised() && core->GridState() != nullptr ? core->Params() : nullptr;
  if (r == nullptr || p == nullptr) return false;
  u32 const size = stats->size[0];
  u32 const planes = ArgGet<u16>(r, sLTMStatsRecord::kPlanes);
  u32 const region = ArgGet<u32>(r, sLTMStatsRecord::kRegion);
  u32 const bw = ArgGet<u16>(r, sLTMStatsRecord::kBlockWidth), bh = ArgGet<u16>(r, sLTMStatsRecord::kBlockHeight);
  u32 const n = ArgGet<u32>(r, sLTMStatsRecord::kBinsPerBlock);
  u32 const thumbAt = ArgGet<u32>(r, sLTMStatsRecord::kThumbOffset), histAt = ArgGet<u32>(r, sLTMStatsRecord::kHistOffset);
  if (bw == 0 || bh == 0 || (n != 32 && n != 64) || planes < 5) {
    LUMO_ERR("%s: statistics record of block %u x %u, %u bins, %u planes refused", Name(), bw, bh, n, planes);
    return false;
  }
  // The region word holds the width in its upper half and the height in its lower half. A region
  // of 1920 x 1080 with blocks of 240 x 180 gives 8 across and 6 down; at 64 bins the histograms
  // then take 8 * 6 * 64 * 2 = 6144 bytes.
  u32 const across = (region >> 16) / bw, down = (region & 0xFFFF) / bh;
  u64 const thumbBytes = u64(p->thumbWidth) * p->thumbHeight * planes * 2;
  u64 const histBytes = u64(across) * down * n * 2;
  // The byte counts are 64-bit, so offset plus length cannot wrap round and slip under size. Both
  // offsets must be even, because the data is read as u16, and must lie beyond the header.
  if (across != CLTMCoreLTM5::kBlocksAcross || down != CLTMCoreLTM5::kBlocksDown || thumbAt < sLTMStatsRecord::kHeaderBytes ||
      histAt < sLTMStatsRecord::kHeaderBytes || thumbAt % 2 != 0 || histAt % 2 != 0 || thumbAt + thumbBytes > size ||
      histAt + histBytes > size) {
    LUMO_ERR("%s: statistics record (%u x %u blocks, thumbnail at %u, histograms at %u) outside its %u bytes",
             Name(), across, down, thumbAt, histAt, size);
    return false;
  }
  *thumbnail = reinterpret_cast<u16*>(r + thumbAt);
  *histograms = reinterpret_cast<u16*>(r + histAt);
  *stride = planes;
  *blocks = across * down;
  *bins = n;
  return true;
}

// Posts one result without taking over the caller's reference, which ProcessFrame releases itself.
// With retry set, a failed post removes one queued message and tries once more; without it, a
// failed post is dropped silently.
void CLTM::PostResult(CBuffer* b, u32 frame, bool retry) {
  CPipe* p = OutputPipe(0);
  lumoMsgBuffRef msg{};
  msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, outSequence++, LUMO_MSG_BUFFREF_BASE);
  msg.count = 1;
  msg.buffers[0] = b;
  int rc = p->Post(reinterpret_cast<lumoMsg const*>(&msg), 0);
  if (rc != 0 && retry) {
    // The oldest result makes room for this one.
    lumoMsg old;
    if (p->Pend(&old, 0) == 0 && lumoMsgKind(old.header) == LUMO_MSG_BUFFREF) {
      // The frame number for the log is read before the releases, since a released buffer may be
      // reused. The message now belongs to this method, so each buffer it names must be released
      // here or its pool would run dry.
      lumoMsgBuffRef* r = reinterpret_cast<lumoMsgBuffRef*>(&old);
      sLTMMetaDataBuffer const* o =
          r->count > 0 ? reinterpret_cast<sLTMMetaDataBuffer const*>(BytesOf(r->buffers[0], sizeof(sLTMMetaDataBuffer)))
                       : nullptr;
      LUMO_ERR("drop ltm buf from frame=%d", o != nullptr ? int(o->record.frameNumber) : -1);
      for (u64 i = 0; i < r->count && i < LUMO_MSG_BUFFREF_MAX; ++i)
        if (r->buffers[i] != nullptr) r->buffers[i]->Release();
      rc = p->Post(reinterpret_cast<lumoMsg const*>(&msg), 0);
    }
  }
  if (rc != 0 && retry) LUMO_ERR("failed to send LTM buffer for frame=%d", int(frame));
}

// Runs one frame from statistics to posted result. The incoming buffers stay the caller's to
// release. Missing metadata or shading does not stop the frame: the input then keeps its defaults
// and the driver gets a null shading record. Missing or refused statistics do stop it.
void CLTM::ProcessFrame(unsigned long pin, CBuffer* stats, CBuffer* metaBuffer, CBuffer* shading, bool faces,
                        bool retry) {
  // Nothing to do while nobody takes the results.
  CPipe* out = OutputPipe(0);
  if (out == nullptr || out->Consumer() == nullptr || driver == nullptr) return;
  sMetaData* meta = reinterpret_cast<sMetaData*>(BytesOf(metaBuffer, sizeof(sMetaData)));
  sLensShadingMeta const* ls = reinterpret_cast<sLensShadingMeta const*>(BytesOf(shading, sizeof(sLensShadingMeta)));
  u16* thumbnail = nullptr;
  u16* histograms = nullptr;
  u32 stride = 0, blocks = 0, bins = 0;
  // Must come before StatisticsLocate, which is the first to read the record; otherwise the checks
  // could run on stale cached bytes.
  if (stats != nullptr) stats->Invalidate();
  if (!StatisticsLocate(stats, &thumbnail, &histograms, &stride, &blocks, &bins)) {
    ++statisticsRefused;
    return;
  }
  // Pin 1 averages the pairs of a 64-bin histogram, pin 0 sums them.
  if (bins == 64) HistogramsTo32(histograms, blocks, pin == 1);
  // Faces go to the driver before Process so that they count for this frame. The return value is
  // not needed: if the lookup fails, the frame goes on without new faces.
  if (faces) ProcessFDInput(meta);
  CBufferPool* pool = Pool(0);
  CBuffer* b = pool != nullptr ? pool->Get(0) : nullptr;
  sLTMMetaDataBuffer* result = reinterpret_cast<sLTMMetaDataBuffer*>(BytesOf(b, sizeof(sLTMMetaDataBuffer)));
  if (result == nullptr) {
    if (b != nullptr) b->Release();
    LUMO_ERR("Unable to get LTM buffer!");
    return;
  }
  // Placed after the last early return, so each begin event is matched by the end event at the
  // bottom.
  ImageFlowTracePoint(kEventBeginLTM);
  sLTMFrameInput in;
  FrameInputFromMeta(meta, &in);
  // Without flare statistics the core reads three empty flare histograms:
  // the flare level and its confidence stay at their floor.
  driver->Process(&in, thumbnail, histograms, nullptr, stride, ls, nullptr, result);
  result->record.lensShadingWord = ls != nullptr ? ArgGet<u32>(reinterpret_cast<u8 const*>(ls), 0) : 0;
  b->PayloadSet(sizeof(sLTMMetaDataBuffer));
  // Pushes the finished record out of the cache before another reader gets the buffer, so it must
  // stay after the last write to result.
  b->WriteBack();
  ++framesProcessed;
  // A pending acknowledgement overrides the suspension: the requester is waiting for a result that
  // shows its change, so that frame is posted even while updates are held. The acknowledgement
  // follows the post, so the result is already on its way when the requester wakes.
  if (bUpdateSuspended == 0 || deferredAck != 0) {
    PostResult(b, result->record.frameNumber, retry);
    if (deferredAck != 0) {
      deferredAck = 0;
      CmdAcknowledge();
    }
  }
  // Drops the reference taken from the pool, whether or not the result was posted.
  b->Release();
  ImageFlowTracePoint(kEventEndLTM);
}

// Owns the buffers it is handed: each non-null one is released, including those of a pin it does
// not process. Neither pin uses faces or the drop-oldest retry here, but the pin still decides how
// ProcessFrame folds 64-bin histograms.
int CLTM::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  // Either pin: buffer 0 the statistics, 1 the frame, 3 the lens-shading
  // record (buffer 2, a shared record, is not read by this generation).
  if (buffers != nullptr && pin <= 1)
    ProcessFrame(pin, count > 0 ? buffers[0] : nullptr, count > 1 ? buffers[1] : nullptr,
                 count > 3 ? buffers[3] : nullptr, false, false);
  for (unsigned long i = 0; buffers != nullptr && i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  return 0;
}

// Finds the region record for the frame's timestamp, converts its faces to pixels and passes them
// to the driver. A failed lookup returns the service's code before anything is cleared, so the
// driver keeps the faces it had.
int CLTM::ProcessFDInput(sMetaData* meta) {
  CROIService* roi = CROIService::instance;
  if (roi == nullptr || meta == nullptr || driver == nullptr) return 0;
  u64 lo = 0, hi = 0;
  u8 exact = 0;
  static _sROIInfoNode node;  // on the filter's task only
  u32 const ch = meta->cameraId;
  if (u32 rc = roi->GetIndexByTs(1, meta->frameTimestamp, &lo, &hi, &exact, ch)) return int(rc);
  if (u32 rc = roi->GetByIndex(1, lo, &node, ch, false)) return int(rc);
  sAWBFaceGeometry g;
  AWBFaceGeometryGet(ch, meta->frameNumber, &g);
  memset(&fdDescr, 0, sizeof fdDescr);
  memset(fdFaces, 0, sizeof fdFaces);
  fdDescr.frameId = ArgGet<u32>(node.bytes, 16);
  fdDescr.timeStamp = ArgGet<u64>(node.bytes, 8);
  fdDescr.width = g.width, fdDescr.height = g.height;
  u32 const count = ArgGet<u32>(node.bytes, 20);
  u32 const used = count < kMaxFaces ? count : kMaxFaces;
  fdDescr.faceCount = count;
  fdDescr.largestFace = -1;
  float const W = float(g.width), H = float(g.height);
  // Converting a negative, too large or NaN float to u32 is undefined, so such values become 0.
  // The bound is the largest float below 2^32. A relative x of 0.25 on a width of 1920 gives 480.
  auto toU = [](float v) { return v > 0.0f && v < 4294967040.0f ? u32(v) : 0u; };
  float largest = -1.0f;
  u32 valid = 0;
  for (u32 k = 0; k < 16 && k < used; ++k) {
    u8 const* e = node.bytes + 52 + kROIRecordSize * k;
    if (e[96] == 0) continue;
    float const w = ArgGet<float>(e, 28), h = ArgGet<float>(e, 32);
    // largestFace indexes the packed fdFaces, not the node's entries: if entry 0 is skipped and
    // entries 1 and 2 have areas 0.02 and 0.05, they land in slots 0 and 1 and largestFace is 1.
    // It stays -1 when no entry is accepted, and on a tie the earlier face is kept.
    if (w * h > largest) largest = w * h, fdDescr.largestFace = i32(valid);
    sCIspFDProcFaceDescr& f = fdFaces[valid++];
    f.x = toU(ArgGet<float>(e, 20) * W), f.y = toU(ArgGet<float>(e, 24) * H);
    f.w = toU(w * W), f.h = toU(h * H);
    f.value = toU(ArgGet<float>(e, 56));
    f.valid = 1;
    f.faceId = ArgGet<u32>(e, 0);
  }
  driver->SetFaceData(&fdDescr, fdFaces);
  return 0;
}

// ---- this generation ----

CLTMVodo::CLTMVodo(char const* name, CObject* parent, int priority) : CLTM(name, parent, priority, 2, 1, 1) {
  CSystemConfigurator::ltmVersion = 1;
  char n[64];
  lumo_snprintf(n, sizeof n, "%sDev", name);
  // The driver must exist before Spawn, because the task can then begin to handle commands and
  // frames that use it. Without it the constructor returns early with shortOfMemory set, and no
  // task is started.
  driver = new CLTMDrvLTM5(n, this);
  if (driver == nullptr) {
    LUMO_ERR("%s: no memory for its driver", name);
    shortOfMemory = true;
    return;
  }
  Spawn(kStackArgument, 0, nullptr, false);
  ResetInternalState();
  ImageFlowTracePoint(kEventCreated);
}

CLTMVodo::~CLTMVodo() {}

int CLTMVodo::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  // Pin 1 ("AlgoOutLTM"): faces, and the drop-oldest rule when the result
  // pipe is full; pin 0 neither.
  if (buffers != nullptr && pin <= 1)
    ProcessFrame(pin, count > 0 ? buffers[0] : nullptr, count > 1 ? buffers[1] : nullptr,
                 count > 3 ? buffers[3] : nullptr, pin == 1, pin == 1);
  for (unsigned long i = 0; buffers != nullptr && i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  // Gives other tasks a turn after each set of buffers, once this one's references are released.
  KS_yield();
  return 0;
}
